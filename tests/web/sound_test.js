'use strict';
// The tone: an AnalyserNode that the test connects to the game's gain node
// (Module.talo.gain) hears the game's effects at their pitch, sampled in the
// page every few milliseconds: 8 rotates with 2000 then 1500 Hz, space
// drops with 1000 then 1100 Hz, 40 ms each.  M silences the effects and
// brings them back; a game started muted (?mute, as --mute) makes no sound
// and no audio context until M.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { openGame, toPlay, WAIT_MS } = require('./game.js');

// listen(ms, effect): what the analyser hears, a sample every few ms: the
// loudest bin's frequency (refined by a parabola through it and its
// neighbours) and level.  The bins are wide enough to follow 40 ms tones.
// It listens for ms, and with effect on until the game has sounded a tone
// (Module.talo.tone) and been silent for 100 ms since, however late the
// key is taken.
const LISTEN = `window.listen = (ms, effect) => new Promise((resolve) => {
    const t = Module.talo, analyser = t.audio.createAnalyser();
    analyser.fftSize = 1024;
    analyser.smoothingTimeConstant = 0;
    t.gain.connect(analyser);
    const bins = new Float32Array(analyser.frequencyBinCount), binHz = t.audio.sampleRate / analyser.fftSize;
    const heard = [], end = performance.now() + ms;
    let toned = false, quiet = 0;   // a tone has sounded; when the last one ended
    const more = () => {
        const now = performance.now();
        if (t.tone) {
            toned = true;
            quiet = 0;
        } else if (toned && !quiet) {
            quiet = now;
        }
        return now < end || (effect && (!toned || now < quiet + 100) && now < end + ${WAIT_MS / 2});
    };
    const sample = () => {
        analyser.getFloatFrequencyData(bins);
        let k = 1;
        for (let i = 2; i < bins.length - 1; i++) if (bins[i] > bins[k]) k = i;
        const [a, b, c] = [bins[k - 1], bins[k], bins[k + 1]];
        const bend = a - 2 * b + c;
        heard.push({ hz: (k + (bend ? (a - c) / (2 * bend) : 0)) * binHz, db: Number.isFinite(b) ? b : -1000 });
        if (more()) {
            setTimeout(sample, 0);
        } else {
            t.gain.disconnect(analyser);
            resolve({ heard, binHz });
        }
    };
    sample();
}); 0`;

// The tones heard, in order: runs of loud samples within a bin of the run's
// first, as their median frequency.
function tones({ heard, binHz }) {
    const runs = [];
    for (const { hz, db } of heard) {
        if (db < -60) continue;
        const last = runs[runs.length - 1];
        if (last && Math.abs(hz - last[0]) < binHz) last.push(hz);
        else runs.push([hz]);
    }
    return runs.map((r) => r.sort((a, b) => a - b)[r.length >> 1]);
}

// Presses key while listening, once the effect before has ended: until its
// effect has sounded and ended (for 600 ms when none is to come); the
// tones heard.
async function hear(game, key, { effect = true } = {}) {
    await game.page.waitFor('Module.talo.tone === 0', { what: 'the effects before to end' });
    await game.page.evaluate(`window.heard = listen(600, ${effect}); 0`);
    await game.page.press(key);
    const result = await game.page.evaluate('heard');
    return { tones: tones(result), binHz: result.binHz };
}

// The tones heard hold expected's in order, each within a bin.  A sample
// whose window holds the end of one tone and the start of the next may
// peak between them, and a spawn's effect may come before or after.
function assertTones({ tones: got, binHz }, expected, what) {
    let k = 0;
    for (const hz of got) if (k < expected.length && Math.abs(hz - expected[k]) < binHz) k++;
    assert.equal(k, expected.length, `${what}: heard ${got.map((hz) => hz.toFixed(0)).join(', ') || 'nothing'} Hz,`
                                     + ` expected ${expected.join(', ')} (bins of ${binHz.toFixed(1)} Hz)`);
}

describe('the tone', () => {
    let game;
    before(async () => {
        game = await openGame();
        await toPlay(game);
        // A key the game does not use: the gesture after which it may sound.
        await game.page.press('a');
        await game.page.waitFor('Module.talo.audio && Module.talo.gain', { what: 'the audio context' });
        await game.page.evaluate(LISTEN);
    });
    after(async () => { await game.close(); });

    it('sounds the rotation and the drop at their pitch', async () => {
        assertTones(await hear(game, '8'), [2000, 1500], '8');
        assertTones(await hear(game, 'Space'), [1000, 1100], 'space');
    });

    it('goes silent at M and sounds again at the next M', async () => {
        await game.page.press('m');
        assert.deepEqual((await hear(game, '8', { effect: false })).tones, [], 'a rotation after M');
        await game.page.press('m');
        assertTones(await hear(game, '8'), [2000, 1500], '8 after the second M');
    });
});

describe('a muted start', () => {
    let game;
    before(async () => {
        game = await openGame({ query: '?mute' });
        await toPlay(game);
    });
    after(async () => { await game.close(); });

    it('makes no audio context until M, then sounds', async () => {
        await game.page.press('a');
        await game.page.press('8');
        await game.page.press('9');
        // The moves are taken once the piece shows them: then the keys have been.
        await game.until('the piece moved', (s) => game.piece(s)?.lane === 4);
        assert.equal(await game.page.evaluate('!!Module.talo.audio'), false, 'an audio context while muted');
        await game.page.press('m');
        await game.page.press('8');
        await game.page.waitFor('Module.talo.audio && Module.talo.gain', { what: 'the audio context after M' });
        await game.page.evaluate(LISTEN);
        assertTones(await hear(game, '8'), [2000, 1500], '8 after M');
    });
});
