'use strict';
// The canvas program built with emcc, served and driven as the game will
// be: its first picture, keys moving its square, the time from a key to the
// frame, its processor time while it waits, a reload and its end.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { openSite } = require('./harness.js');

const BACKGROUND = [0, 0, 170];
const YELLOW = [255, 255, 85];
const WHITE = [255, 255, 255];
const GREEN = [0, 170, 0];

// The square's left edge and colour, read from the canvas's row 100.
async function square(page) {
    const c = await page.canvas('#screen');
    const at = (x) => [...c.data.subarray((100 * c.width + x) * 4, (100 * c.width + x) * 4 + 3)];
    for (let x = 0; x < c.width; x++) {
        if (at(x).join() !== BACKGROUND.join()) return { x, colour: at(x) };
    }
    return null;
}

async function started(page) {
    return page.waitFor('window.taloFrames && taloFrames.count > 0 && taloFrames.time',
                        { what: 'the program\'s first frame' });
}

describe('the canvas program', () => {
    let s;
    before(async () => {
        s = await openSite();
        await s.page.navigate(s.url('proof.html'));
        await started(s.page);
    });
    after(async () => { await s.close(); });

    it('shows its first picture soon after the navigation', async () => {
        const first = await s.page.evaluate('taloFrames.time');
        // The page clock starts at the navigation.
        assert.ok(first < 5000, `first frame at ${first} ms`);
        assert.deepEqual(await square(s.page), { x: 148, colour: YELLOW });
        assert.deepEqual(s.page.errors, []);
    });

    it('moves and colours the square by the keys it reads', async () => {
        // [key, options, square's x after, colour after]
        const steps = [
            ['ArrowRight', {}, 156, YELLOW],
            ['ArrowRight', {}, 164, YELLOW],
            ['ArrowLeft', {}, 156, YELLOW],
            ['Numpad4', {}, 148, YELLOW],
            ['Numpad6', {}, 156, YELLOW],
            ['Numpad4', { numLock: false }, 148, YELLOW],
            ['Numpad6', { numLock: false }, 156, YELLOW],
            ['Space', {}, 156, WHITE],
            ['Space', {}, 156, GREEN],
        ];
        for (const [key, options, x, colour] of steps) {
            const count = await s.page.evaluate('taloFrames.count');
            await s.page.press(key, options);
            await s.page.waitFor(`taloFrames.count > ${count}`, { what: `the frame after ${key}` });
            assert.deepEqual(await square(s.page), { x, colour }, `${key} ${JSON.stringify(options)}`);
        }
        // A key it does not use reaches it too.
        await s.page.press('a');
        await s.page.waitLog(/^log: key 65$/);
    });

    it('takes a key to the screen within a frame or two', async () => {
        const times = [];
        for (let i = 0; i < 10; i++) {
            times.push(await s.page.keyToFrame(i % 2 ? 'ArrowLeft' : 'ArrowRight', { selector: '#screen' }));
        }
        const worst = Math.max(...times.map((t) => t.ms));
        const worstShown = Math.max(...times.map((t) => t.shownMs));
        assert.ok(worst < 50, `key to drawn, worst of 10: ${worst} ms`);
        assert.ok(worstShown < 100, `key to presented, worst of 10: ${worstShown} ms`);
        assert.ok(times.every((t) => t.frames === 1), 'one frame per key');
    });

    it('uses almost no processor time while it waits for a key', async () => {
        // The renderer compiles the wasm again, optimized, in the seconds
        // after the start: the measure begins once a second passes quiet.
        const shares = [];
        while ((shares.length === 0 || shares[shares.length - 1] >= 0.03) && shares.length < 15) {
            shares.push(await s.browser.cpuShare(1000));
        }
        const share = await s.browser.cpuShare(3000);
        assert.ok(share < 0.03, `renderer at ${(share * 100).toFixed(1)} % of a processor`
                                + ` (the seconds before: ${shares.map((x) => (x * 100).toFixed(1))})`);
    });

    it('starts again from the beginning on a reload', async () => {
        await s.page.press('ArrowRight');
        await s.page.reload();
        await started(s.page);
        assert.deepEqual(await square(s.page), { x: 148, colour: YELLOW });
    });

    it('ends at Escape and draws no more', async () => {
        await s.page.press('Escape');
        await s.page.waitLog(/^log: bye$/);
        const count = await s.page.evaluate('taloFrames.count');
        await s.page.press('ArrowRight');
        await s.page.evaluate('new Promise((r) => setTimeout(r, 200))');
        assert.equal(await s.page.evaluate('taloFrames.count'), count);
    });
});
