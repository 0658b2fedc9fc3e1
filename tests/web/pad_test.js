'use strict';
// A gamepad in the page: navigator.getGamepads scripted before the page
// loads (a pad of the standard layout that shows once "connected").  Not
// read while no pad is connected; once one is, south starts the round from
// the table, the cross and the stick move the piece, a held direction
// repeats to the wall, south cycles and Start pauses and resumes; a pad
// gone is read no more.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { openGame, screens } = require('./game.js');

// The scripted pad: window.__pad.set(button, on), .connect(),
// .disconnect(); .tap(button, n) presses a button, and .push(k, v, n) moves
// an axis, for the next n readings only, so that a tap is as long in the
// game's readings however slowly the test itself runs (a held direction
// repeats); window.__pad.reads counts the API's readings.
const PAD = `(() => {
    const pad = { index: 0, id: 'scripted pad', connected: true, mapping: 'standard', timestamp: 0,
                  buttons: Array.from({ length: 17 }, () => ({ pressed: false, touched: false, value: 0 })),
                  axes: [0, 0, 0, 0] };
    let shown = false;
    const taps = [];   // [readings left, what undoes it] for the coming readings
    const button = (on) => ({ pressed: on, touched: on, value: on ? 1 : 0 });
    const announce = (type) => {
        const e = new Event(type);
        e.gamepad = pad;
        window.dispatchEvent(e);
    };
    window.__pad = {
        reads: 0,
        set: (k, on) => { pad.buttons[k] = button(on); },
        tap: (k, n) => { pad.buttons[k] = button(true); taps.push([n, () => { pad.buttons[k] = button(false); }]); },
        push: (k, v, n) => { pad.axes[k] = v; taps.push([n, () => { pad.axes[k] = 0; }]); },
        connect: () => { shown = true; announce('gamepadconnected'); },
        disconnect: () => { shown = false; pad.connected = false; announce('gamepaddisconnected'); },
    };
    Object.defineProperty(navigator, 'getGamepads', {
        value: () => {
            window.__pad.reads++;
            if (!shown) return [null, null, null, null];
            const read = { ...pad, buttons: pad.buttons.map((b) => ({ ...b })), axes: [...pad.axes] };
            for (const t of taps) if (--t[0] === 0) t[1]();
            taps.splice(0, taps.length, ...taps.filter((t) => t[0] > 0));
            return [read, null, null, null];
        },
    });
})();`;

// The standard layout's buttons.
const SOUTH = 0, START = 9, RIGHT = 15;

describe('a gamepad in the page', () => {
    let game;
    before(async () => {
        game = await openGame({
            prepare: (page) => page.send('Page.addScriptToEvaluateOnNewDocument', { source: PAD }),
        });
    });
    after(async () => {
        await game.close();
    });

    const reads = () => game.page.evaluate('window.__pad.reads');
    // Sets a button and waits until the game has read the pad
    // twice since: a reading saw it.
    const change = async (expression) => {
        const from = await reads();
        await game.page.evaluate(expression);
        await game.page.waitFor(`window.__pad.reads >= ${from + 2}`, { what: 'the pad read' });
    };
    // A tap (window.__pad.tap or .push) seen by two readings, then its end
    // by the next.
    const brief = async (expression) => {
        const from = await game.page.evaluate(`${expression}, window.__pad.reads`);
        await game.page.waitFor(`window.__pad.reads >= ${from + 3}`, { what: 'the tap read' });
    };
    const tap = (button) => brief(`window.__pad.tap(${button}, 2)`);
    const lane = (n) => game.until(`the piece in lane ${n}`, (s) => game.piece(s)?.lane === n);

    it('reads no pad while none is connected', async () => {
        await game.until('the score table', (s) => screens.table(s));
        await game.until('the title', (s) => screens.titleStep(s) === 0);
        assert.equal(await reads(), 0);
    });

    it('starts the round with south and plays it', async () => {
        await game.page.evaluate('window.__pad.connect()');
        await tap(SOUTH);
        await game.until('the play screen', (s) => screens.play(s) && !screens.demo(s));
        await game.until('the whole first piece in lane 3',
                         (s) => game.piece(s)?.lane === 3 && game.piece(s).codes.length === 3);
        const tiles = game.piece(await game.shot()).codes;
        await tap(SOUTH);
        const want = [tiles[1], tiles[2], tiles[0]].join();
        await game.until(`the colours ${want}`, (s) => game.piece(s)?.codes.join() === want);
        await tap(14);   // the cross left
        await lane(2);
        await brief('window.__pad.push(0, 0.9, 2)');
        await lane(3);
        await change(`window.__pad.set(${RIGHT}, true)`);
        await lane(6);
        await change(`window.__pad.set(${RIGHT}, false)`);
        await tap(START);
        await game.until('PAUSA', (s) => screens.paused(s));
        await tap(START);
        await game.until('the round going on', (s) => screens.play(s) && !screens.paused(s));
    });

    it('reads the pad no more once it is gone', async () => {
        await game.page.evaluate('window.__pad.disconnect()');
        const gone = await reads();
        const top = game.piece(await game.until('a falling piece', (s) => game.piece(s))).top;
        await game.until('the piece two rows lower', (s) => game.piece(s)?.top >= top + 2);
        assert.ok(await reads() <= gone + 1, 'the pad read after it went');
    });
});
