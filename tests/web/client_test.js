'use strict';
// The DevTools client's own faults, which the game's tests would not show:
// the keys it sends against what a keyboard sends, a held key, processor
// time busy and idle (the measurement script's), what its waits say when
// they time out, and a chromium that cannot start.  Its focus and
// visibility changes and its canvas reading are the game tests' daily bread.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { serve } = require('../../support/web/serve.js');
const { Browser } = require('../../support/web/browser.js');

const pages = process.env.TALO_WEB_PAGES;
if (!pages) {
    process.stderr.write('TALO_WEB_PAGES is not set: run this through ctest\n');
    process.exit(2);
}

// [name, options, key, code, keyCode, location, shift, ctrl]
const KEYS = [
    ['7', {}, '7', 'Digit7', 55, 0, false, false],
    ['0', {}, '0', 'Digit0', 48, 0, false, false],
    ['a', {}, 'a', 'KeyA', 65, 0, false, false],
    ['A', {}, 'A', 'KeyA', 65, 0, true, false],
    ['z', { shift: true }, 'Z', 'KeyZ', 90, 0, true, false],
    ['ñ', {}, 'ñ', 'Semicolon', 192, 0, false, false],
    ['Ñ', {}, 'Ñ', 'Semicolon', 192, 0, true, false],
    ['á', {}, 'á', 'KeyA', 65, 0, false, false],
    ['é', {}, 'é', 'KeyE', 69, 0, false, false],
    ['Space', {}, ' ', 'Space', 32, 0, false, false],
    ['ArrowLeft', {}, 'ArrowLeft', 'ArrowLeft', 37, 0, false, false],
    ['ArrowRight', {}, 'ArrowRight', 'ArrowRight', 39, 0, false, false],
    ['ArrowUp', {}, 'ArrowUp', 'ArrowUp', 38, 0, false, false],
    ['ArrowDown', {}, 'ArrowDown', 'ArrowDown', 40, 0, false, false],
    ['Numpad7', {}, '7', 'Numpad7', 103, 3, false, false],
    ['Numpad8', {}, '8', 'Numpad8', 104, 3, false, false],
    ['Numpad9', {}, '9', 'Numpad9', 105, 3, false, false],
    ['Numpad7', { numLock: false }, 'Home', 'Numpad7', 36, 3, false, false],
    ['Numpad8', { numLock: false }, 'ArrowUp', 'Numpad8', 38, 3, false, false],
    ['Numpad9', { numLock: false }, 'PageUp', 'Numpad9', 33, 3, false, false],
    ['Numpad4', { numLock: false }, 'ArrowLeft', 'Numpad4', 37, 3, false, false],
    ['Numpad6', { numLock: false }, 'ArrowRight', 'Numpad6', 39, 3, false, false],
    ['Numpad2', { numLock: false }, 'ArrowDown', 'Numpad2', 40, 3, false, false],
    ['Escape', {}, 'Escape', 'Escape', 27, 0, false, false],
    ['Return', {}, 'Enter', 'Enter', 13, 0, false, false],
    ['BackSpace', {}, 'Backspace', 'Backspace', 8, 0, false, false],
    ['p', {}, 'p', 'KeyP', 80, 0, false, false],
    ['Pause', {}, 'Pause', 'Pause', 19, 0, false, false],
    ['m', {}, 'm', 'KeyM', 77, 0, false, false],
    ['F11', {}, 'F11', 'F11', 122, 0, false, false],
    ['Tab', {}, 'Tab', 'Tab', 9, 0, false, false],
    ['l', { ctrl: true }, 'l', 'KeyL', 76, 0, false, true],
    ['R', { ctrl: true }, 'R', 'KeyR', 82, 0, true, true],
];

describe('browser.js', () => {
    const s = {};
    before(async () => {
        s.server = await serve(pages);
        s.browser = await Browser.launch();
        s.page = await s.browser.page();
        await s.page.navigate(s.server.url + 'events.html');
    });
    after(async () => {
        await s.browser.close();
        await s.server.close();
    });

    it('starts chromium headless and reports how long it took', () => {
        assert.match(s.browser.version.product, /Chrome\/\d+/);
        assert.ok(Number.isFinite(s.browser.startupMs) && s.browser.startupMs > 0, `${s.browser.startupMs} ms`);
    });

    it('presses keys the page sees as a keyboard\'s', async () => {
        for (const [name, options, key, code, keyCode, location, shift, ctrl] of KEYS) {
            await s.page.evaluate('keys.length = 0');
            await s.page.press(name, options);
            const seen = (await s.page.evaluate('keys')).filter((k) => k.key !== 'Shift' && k.key !== 'Control');
            assert.deepEqual(seen, [{ key, code, keyCode, location, shift, ctrl, trusted: true }],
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

    // A share of a processor is a measurement, which a loaded machine
    // lowers: the readings are judged against each other, not a bound.
    it('measures the renderer\'s processor time, busy and idle', async () => {
        const task = async (ms) => {
            const before = (await s.page.metrics()).TaskDuration;
            const share = await s.browser.cpuShare(ms);
            return { share, task: ((await s.page.metrics()).TaskDuration - before) / (ms / 1000) };
        };
        await s.page.evaluate('busy = true');
        const busy = await task(1000);
        await s.page.evaluate('busy = false');
        // Idle once the renderer's work of the tests before has ended: the
        // quietest of a few readings.
        let idle = await task(1000);
        for (let i = 0; i < 5 && idle.share > 0; i++) {
            const next = await task(1000);
            if (next.share < idle.share) idle = next;
        }
        for (const [what, v] of Object.entries({ ...busy, idleShare: idle.share, idleTask: idle.task })) {
            assert.ok(Number.isFinite(v) && v >= 0, `${what} ${v}`);
        }
        assert.ok(busy.share > idle.share, `busy renderer ${busy.share}, idle ${idle.share}`);
        assert.ok(busy.task > idle.task, `busy main thread ${busy.task}, idle ${idle.task}`);
    });

    it('says what a wait was for when it times out', async () => {
        await assert.rejects(s.page.waitFor('false', { what: 'a thing that never is', timeout: 200 }),
                             /timed out after 200 ms waiting for a thing that never is/);
        await assert.rejects(s.page.evaluate('no_such_name'), /no_such_name is not defined/);
        const gone = await serve(pages);
        await gone.close();
        await assert.rejects(s.page.navigate(gone.url), /ERR_CONNECTION_REFUSED/);
    });

    it('reports a chromium that cannot be started', async () => {
        await assert.rejects(Browser.launch({ chromium: '/nonexistent/chromium', timeout: 5000 }),
                             /chromium ended \(spawn \/nonexistent\/chromium ENOENT\)/);
    });
});
