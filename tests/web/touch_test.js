'use strict';
// Touch play: on a phone of 390 x 844 CSS pixels with touch emulation the
// six controls show under the picture, each a button named for its action,
// at least 48 x 48, nothing overflowing or covering the picture; a round is
// played by them (the first piece moved and turned, a held "Bajar"
// repeating as a held key does) to the name entry, whose name comes from a
// real text field, and the table keeps it after a reload.  A desktop shows
// no controls unless the address asks for them (?tactil).
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { openGame, withGame, toPlay, screens } = require('./game.js');

const LABELS = ['Izquierda', 'Derecha', 'Cambiar colores', 'Bajar', 'Pausa', 'Empezar'];
const button = (label) => `#mandos button[aria-label="${label}"]`;

// The boxes of the canvas, the foot and each control, and the page's size.
const LAYOUT = `(() => {
    const box = (e) => { const r = e.getBoundingClientRect(); return { x: r.left, y: r.top, w: r.width, h: r.height }; };
    return {
        canvas: box(document.getElementById('talo')), foot: box(document.getElementById('pie')),
        buttons: [...document.querySelectorAll('#mandos button')].map((b) => ({ label: b.getAttribute('aria-label'), ...box(b) })),
        width: innerWidth, height: innerHeight,
        scroll: [document.documentElement.scrollWidth, document.documentElement.scrollHeight],
    };
})()`;
const overlaps = (a, b) => a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;

describe('touch play on a phone', () => {
    let game, profile;
    before(async () => {
        profile = fs.mkdtempSync(path.join(os.tmpdir(), 'zafi-web-touch-'));
        game = await openGame({ browser: { profile }, prepare: (page) => page.emulateTouch(390, 844) });
        await game.until('the table', (s) => screens.table(s));
    });
    after(async () => {
        await game.close();
        fs.rmSync(profile, { recursive: true, force: true });
    });

    it('shows the six controls under the picture, large enough, covering nothing', async () => {
        const layout = await game.page.evaluate(LAYOUT);
        assert.deepEqual(layout.buttons.map((b) => b.label).sort(), [...LABELS].sort());
        assert.deepEqual(layout.scroll, [layout.width, layout.height], 'the page scrolls');
        for (const b of layout.buttons) {
            assert.ok(b.w >= 48 && b.h >= 48, `${b.label}: ${b.w} x ${b.h}`);
            assert.ok(b.y >= layout.canvas.y + layout.canvas.h, `${b.label} under the picture`);
            assert.ok(!overlaps(b, layout.foot) && b.x >= 0 && b.x + b.w <= layout.width, `${b.label} in its place`);
        }
        assert.ok(!overlaps(layout.canvas, layout.foot), 'the foot covers the picture');
    });

    it('plays a round by the buttons to the name entry, and the name typed into the field is kept', async () => {
        await game.page.tap(button('Empezar'));
        await toPlay(game);
        await game.until('the first piece in lane 3', (s) => game.piece(s)?.lane === 3);
        for (const [label, lane] of [['Izquierda', 2], ['Derecha', 3]]) {
            await game.page.tap(button(label));
            await game.until(`the piece in lane ${lane} after "${label}"`, (s) => game.piece(s)?.lane === lane);
        }
        const tiles = game.piece(await game.until('the whole first piece', (s) => game.piece(s)?.codes.length === 3)).codes;
        await game.page.tap(button('Cambiar colores'));
        const turned = [tiles[1], tiles[2], tiles[0]].join();
        await game.until(`the colours ${turned}`, (s) => game.piece(s)?.codes.join() === turned);

        // Held, "Bajar" drops the first piece and, repeating, the next one:
        // each press adds 2 points to the landing's 10 (and 100 a tile it
        // clears), where a single press would leave the next piece to fall
        // by itself for 10.
        const score = async () => screens.score(await game.shot()) ?? 0;
        let last = await score();
        const deltas = [];
        await game.page.touch(button('Bajar'), 'touchStart');
        while (deltas.length < 2) {
            const s = await game.until('a landing', (shot) => (screens.score(shot) ?? 0) !== last || screens.gameOver(shot)
                                                              || screens.entry(shot));
            if (screens.gameOver(s) || screens.entry(s)) break;
            deltas.push(screens.score(s) - last);
            last = screens.score(s);
        }
        await game.page.touch(button('Bajar'), 'touchEnd');
        assert.equal(deltas.length, 2, `two landings while held (${deltas})`);
        assert.ok(deltas[1] % 100 >= 12, `the second landing's points ${deltas[1]}: "Bajar" repeated`);

        const over = (s) => screens.gameOver(s) || screens.entry(s);
        while (!over(await game.shot())) {
            const well = JSON.stringify(screens.well(await game.shot()));
            await game.page.tap(button('Bajar'));
            await game.until('the well to change or the round to end',
                             (s) => over(s) || JSON.stringify(screens.well(s)) !== well);
        }
        await game.until('the name entry', (s) => screens.entry(s));
        await game.page.waitFor(`!document.getElementById('nombre').hidden
                                 && document.activeElement === document.getElementById('nombre-texto')`,
                                { what: 'the name field, focused' });
        assert.equal(await game.page.evaluate(`document.getElementById('nombre-texto').maxLength`), 7);
        // As a phone's keyboard gives it: text inserted, one letter taken back.
        await game.page.send('Input.insertText', { text: 'Anax' });
        await game.until('">Anax" typed', (s) => screens.text(s, 90, 75, '>Anax', 1, 4));
        await game.page.evaluate(`(() => { const f = document.getElementById('nombre-texto');
            f.value = 'Ana'; f.dispatchEvent(new Event('input')); })()`);
        await game.until('">Ana" after the letter taken back', (s) => screens.text(s, 90, 75, '>Ana ', 1, 4));
        await game.page.tap('#nombre button');
        await game.until('the table with Ana first', (s) => screens.tableRow(s, 0, 'Ana') > 0);
        assert.equal(await game.page.evaluate(`document.getElementById('nombre').hidden`), true);
        await game.page.reload();
        await game.until('Ana first after the reload', (s) => screens.tableRow(s, 0, 'Ana') > 0);
        assert.deepEqual(game.page.errors, []);
    });
});

describe('the controls on a desktop', () => {
    // [address, whether the controls show]
    for (const [query, shown] of [['', false], ['?tactil', true]]) {
        it(`${shown ? 'shows' : 'hides'} them at index.html${query}`, async () => {
            await withGame({ query }, async (game) => {
                await game.until('the table', (s) => screens.table(s));
                const { buttons } = await game.page.evaluate(LAYOUT);
                assert.equal(buttons.every((b) => b.w >= 48 && b.h >= 48), shown, JSON.stringify(buttons));
                assert.equal(buttons.every((b) => b.w === 0 && b.h === 0), !shown, JSON.stringify(buttons));
            });
        });
    }
});
