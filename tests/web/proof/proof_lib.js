// The page's side of proof.c: the canvas the frame is shown on, the queue of
// keys the program reads, and the sleep a key cuts short.
mergeInto(LibraryManager.library, {
    $proof: {
        keys: [],
        wake: null,
        image: null,
        init: function () {
            var canvas = document.getElementById('screen');
            proof.image = canvas.getContext('2d').createImageData(320, 200);
            // Frames shown: count, and the page's clock when the last one was
            // drawn (time) and first presented (shown, from the next animation
            // frame); tests time keys against them.
            window.taloFrames = { count: 0, time: 0, shown: 0 };
            window.addEventListener('keydown', function (e) {
                proof.keys.push(e.keyCode);
                e.preventDefault();
                if (proof.wake) proof.wake();
            });
        },
    },
    proof_present__deps: ['$proof'],
    proof_present: function (pixels, palette) {
        if (!proof.image) proof.init();
        var rgba = proof.image.data;
        for (var i = 0, n = 320 * 200; i < n; i++) {
            var c = HEAPU8[pixels + i] * 3;
            rgba[i * 4] = HEAPU8[palette + c];
            rgba[i * 4 + 1] = HEAPU8[palette + c + 1];
            rgba[i * 4 + 2] = HEAPU8[palette + c + 2];
            rgba[i * 4 + 3] = 255;
        }
        document.getElementById('screen').getContext('2d').putImageData(proof.image, 0, 0);
        var frames = window.taloFrames;
        frames.count++;
        frames.time = performance.now();
        requestAnimationFrame(function () { frames.shown = performance.now(); });
    },
    proof_next_key__deps: ['$proof'],
    proof_next_key: function () {
        if (!proof.image) proof.init();
        return proof.keys.length ? proof.keys.shift() : -1;
    },
    // Asyncify unwinds the program here and rewinds it when the timer or a
    // key calls wakeUp (it must be listed in ASYNCIFY_IMPORTS).
    proof_wait__deps: ['$proof'],
    proof_wait: function (ms) {
        Asyncify.handleSleep(function (wakeUp) {
            if (proof.keys.length) {
                wakeUp();
                return;
            }
            var timer = setTimeout(done, ms);
            function done() {
                clearTimeout(timer);
                proof.wake = null;
                wakeUp();
            }
            proof.wake = done;
        });
    },
});
