'use strict';
// The DevTools client against a plain page: real key events, the focus and
// visibility changes, pixels, screenshots, processor time and its waits.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { openSite, Browser, serve, site } = require('./harness.js');

// [name, options, key, code, keyCode, location, shift]
const KEYS = [
    ['7', {}, '7', 'Digit7', 55, 0, false],
    ['0', {}, '0', 'Digit0', 48, 0, false],
    ['a', {}, 'a', 'KeyA', 65, 0, false],
    ['A', {}, 'A', 'KeyA', 65, 0, true],
    ['z', { shift: true }, 'Z', 'KeyZ', 90, 0, true],
    ['ñ', {}, 'ñ', 'Semicolon', 192, 0, false],
    ['Ñ', {}, 'Ñ', 'Semicolon', 192, 0, true],
    ['á', {}, 'á', 'KeyA', 65, 0, false],
    ['é', {}, 'é', 'KeyE', 69, 0, false],
    ['Space', {}, ' ', 'Space', 32, 0, false],
    ['ArrowLeft', {}, 'ArrowLeft', 'ArrowLeft', 37, 0, false],
    ['ArrowRight', {}, 'ArrowRight', 'ArrowRight', 39, 0, false],
    ['ArrowUp', {}, 'ArrowUp', 'ArrowUp', 38, 0, false],
    ['ArrowDown', {}, 'ArrowDown', 'ArrowDown', 40, 0, false],
    ['Numpad7', {}, '7', 'Numpad7', 103, 3, false],
    ['Numpad8', {}, '8', 'Numpad8', 104, 3, false],
    ['Numpad9', {}, '9', 'Numpad9', 105, 3, false],
    ['Numpad7', { numLock: false }, 'Home', 'Numpad7', 36, 3, false],
    ['Numpad8', { numLock: false }, 'ArrowUp', 'Numpad8', 38, 3, false],
    ['Numpad9', { numLock: false }, 'PageUp', 'Numpad9', 33, 3, false],
    ['Numpad4', { numLock: false }, 'ArrowLeft', 'Numpad4', 37, 3, false],
    ['Numpad6', { numLock: false }, 'ArrowRight', 'Numpad6', 39, 3, false],
    ['Numpad2', { numLock: false }, 'ArrowDown', 'Numpad2', 40, 3, false],
    ['Escape', {}, 'Escape', 'Escape', 27, 0, false],
    ['Return', {}, 'Enter', 'Enter', 13, 0, false],
    ['BackSpace', {}, 'Backspace', 'Backspace', 8, 0, false],
    ['p', {}, 'p', 'KeyP', 80, 0, false],
    ['Pause', {}, 'Pause', 'Pause', 19, 0, false],
    ['m', {}, 'm', 'KeyM', 77, 0, false],
    ['F11', {}, 'F11', 'F11', 122, 0, false],
    ['Tab', {}, 'Tab', 'Tab', 9, 0, false],
];

describe('browser.js', () => {
    let s;
    before(async () => {
        s = await openSite();
        await s.page.navigate(s.url('events.html'));
    });
    after(async () => { await s.close(); });

    it('starts chromium headless and reports how long it took', () => {
        assert.match(s.browser.version.product, /Chrome\/\d+/);
        assert.ok(s.browser.startupMs > 0 && s.browser.startupMs < 30000);
    });

    it('presses keys the page sees as a keyboard\'s', async () => {
        for (const [name, options, key, code, keyCode, location, shift] of KEYS) {
            await s.page.evaluate('keys.length = 0');
            await s.page.press(name, options);
            const seen = (await s.page.evaluate('keys')).filter((k) => k.key !== 'Shift');
            assert.deepEqual(seen, [{ key, code, keyCode, location, shift, trusted: true }],
                             `${name} ${JSON.stringify(options)}`);
        }
    });

    it('holds a key down until it is released', async () => {
        await s.page.evaluate(`window.ups = 0; addEventListener('keyup', () => ups++); keys.length = 0`);
        await s.page.keyDown('ArrowLeft');
        await s.page.keyDown('ArrowLeft', { autoRepeat: true });
        assert.equal(await s.page.evaluate('keys.length + "/" + ups'), '2/0');
        await s.page.keyUp('ArrowLeft');
        assert.equal(await s.page.evaluate('ups'), 1);
    });

    // The page's focus and visibility events through each way of taking the
    // page away and bringing it back, after keys as in a game.  The two
    // events of each change come in either order.
    for (const [away, back] of [['hide', 'show'], ['switchAway', 'switchBack']]) {
        it(`${away} and ${back} fire blur, visibilitychange and focus`, async () => {
            await s.page.press('a');
            const events = async () => (await s.page.evaluate('events.splice(0)'))
                .map((e) => (e.startsWith('visibilitychange') ? e : e.split(' ')[0]));
            await events();
            for (let round = 0; round < 2; round++) {
                await s.page[away]();
                assert.equal(await s.page.evaluate('document.hidden'), true);
                assert.deepEqual((await events()).sort(), ['blur', 'visibilitychange hidden']);
                await s.page[back]();
                assert.deepEqual((await events()).sort(), ['focus', 'visibilitychange visible']);
            }
            await s.page.evaluate('keys.length = 0');
            await s.page.press('b');
            assert.equal(await s.page.evaluate('keys.length'), 1);
        });
    }

    it('reads a canvas\'s pixels and takes a screenshot', async () => {
        const c = await s.page.canvas();
        const at = (x, y) => [...c.data.subarray((y * c.width + x) * 4, (y * c.width + x) * 4 + 4)];
        assert.equal(c.width, 320);
        assert.equal(c.height, 200);
        assert.deepEqual(at(10, 20), [255, 255, 85, 255]);
        assert.deepEqual(at(39, 59), [255, 255, 85, 255]);
        assert.deepEqual(at(40, 20), [0, 0, 170, 255]);
        assert.deepEqual(at(9, 59), [0, 0, 170, 255]);
        const png = await s.page.screenshot();
        assert.equal(png.subarray(1, 4).toString(), 'PNG');
        // The header's size: the page's viewport.
        assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)],
                         await s.page.evaluate('[innerWidth, innerHeight]'));
    });

    it('measures the renderer\'s processor time, busy and idle', async () => {
        const task = async (ms) => {
            const before = (await s.page.metrics()).TaskDuration;
            const share = await s.browser.cpuShare(ms);
            return { share, task: ((await s.page.metrics()).TaskDuration - before) / (ms / 1000) };
        };
        await s.page.evaluate('busy = true');
        const busy = await task(1000);
        await s.page.evaluate('busy = false');
        // Idle, once the renderer's work of the tests before has ended.
        let idle;
        for (let i = 0; i < 10 && !(idle && idle.share < 0.03); i++) idle = await task(1000);
        assert.ok(busy.share > 0.2, `busy renderer ${busy.share}`);
        assert.ok(busy.task > 0.2, `busy main thread ${busy.task}`);
        assert.ok(idle.share < 0.03, `idle renderer ${idle.share}`);
        assert.ok(idle.task < 0.03, `idle main thread ${idle.task}`);
    });

    it('says what a wait was for when it times out', async () => {
        await assert.rejects(s.page.waitFor('false', { what: 'a thing that never is', timeout: 200 }),
                             /timed out after 200 ms waiting for a thing that never is/);
        await assert.rejects(s.page.evaluate('no_such_name'), /no_such_name is not defined/);
        const gone = await serve(site);
        await gone.close();
        await assert.rejects(s.page.navigate(gone.url), /ERR_CONNECTION_REFUSED/);
    });

    it('reports a chromium that cannot be started', async () => {
        await assert.rejects(Browser.launch({ chromium: '/nonexistent/chromium', timeout: 5000 }),
                             /chromium ended \(spawn \/nonexistent\/chromium ENOENT\)/);
    });
});
