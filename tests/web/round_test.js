'use strict';
// A round played by keys through the DevTools protocol, read from the
// canvas only: the first piece moved with 7/9, the arrows and the keypad
// (Num Lock on and off) and rotated with 8, Up and the keypad's 8; two
// pieces dropped with space and Down; P and Pause pause it and resume it;
// a hidden page and a page behind another tab pause it until it shows again
// and a key comes; then spaces until GAME OVER, a name with Latin-1 letters
// typed in the entry (BackSpace once), Return, and the table shows it with
// the round's score, also after a reload on the same profile.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { openInPlay, screens, emptyWell } = require('./game.js');

// A second and a half: more than two gravity steps at the slowest speed.
const HOLD_MS = 1500;

describe('a round by keys', () => {
    let game, profile;
    let settled = emptyWell();   // the well without the falling piece
    before(async () => {
        profile = fs.mkdtempSync(path.join(os.tmpdir(), 'zafi-web-round-'));
        game = await openInPlay({ browser: { profile } });
    });
    after(async () => {
        await game.close();
        fs.rmSync(profile, { recursive: true, force: true });
    });

    const piece = async () => game.piece(await game.shot(), settled);
    // Presses key and waits until the falling piece satisfies test.
    const steer = async (key, options, what, test) => {
        await game.page.press(key, options);
        await game.until(`${what} after ${key} ${JSON.stringify(options)}`, (s) => {
            const p = game.piece(s, settled);
            return p && test(p);
        });
    };

    it('moves the first piece with 7/9, the arrows and the keypad', async () => {
        // [key, options, lanes to move]
        const moves = [
            ['7', {}, -1], ['9', {}, +1], ['ArrowLeft', {}, -1], ['ArrowRight', {}, +1],
            ['Numpad7', {}, -1], ['Numpad9', {}, +1],
            ['Numpad7', { numLock: false }, -1], ['Numpad9', { numLock: false }, +1],
            ['Numpad4', { numLock: false }, -1], ['Numpad6', { numLock: false }, +1],
        ];
        await game.until('the first piece in lane 3', (s) => game.piece(s)?.lane === 3);
        for (const [key, options, by] of moves) {
            const from = (await piece()).lane;
            await steer(key, options, `the piece in lane ${from + by}`, (p) => p.lane === from + by);
        }
    });

    it('rotates it with 8, Up and the keypad\'s 8', async () => {
        // The first piece's three tiles differ (codes 3, 1 and 2 from the
        // top), all showing once it has made a step.
        let tiles = game.piece(await game.until('the whole first piece',
                                                (s) => game.piece(s)?.codes.length === 3)).codes;
        assert.equal(new Set(tiles).size, 3, `the first piece's tiles ${tiles}`);
        for (const [key, options] of [['8', {}], ['ArrowUp', {}], ['Numpad8', {}], ['Numpad8', { numLock: false }]]) {
            const want = [tiles[1], tiles[2], tiles[0]];
            await steer(key, options, `the colours ${want}`, (p) => p.codes.join() === want.slice(-p.codes.length).join());
            tiles = want;
        }
    });

    // Each drop ends in a landing that adds 10 points, and the fast drop's
    // key 2 more (and 100 a tile should the landing clear a line).
    for (const [key, lane] of [['Space', 3], ['ArrowDown', 1]]) {
        it(`drops a piece with ${key}`, async () => {
            const s0 = await game.until('a falling piece', (s) => game.piece(s, settled));
            const before = screens.score(s0) ?? 0;
            let p = game.piece(s0, settled);
            while (p.lane !== lane) {
                const by = lane < p.lane ? -1 : 1;
                const to = p.lane + by;
                await steer(by < 0 ? '7' : '9', {}, `the piece in lane ${to}`, (q) => q.lane === to);
                p = await piece();
            }
            await game.page.press(key);
            const landed = await game.until(`the landing after ${key}`, (s) => {
                const score = screens.score(s);
                return score !== null && score > before;
            });
            const score = screens.score(landed);
            assert.equal((score - before) % 100, 12, `score ${before} -> ${score}`);
            // The new piece starts in lane 3 at the top: the rest is settled.
            settled = screens.well(landed);
            for (let row = 0; row < 3; row++) settled[3][row] = 8;
        });
    }

    // [what, pause, resume]: P or Pause, or the page taken away and given
    // back, then a key.
    const PAUSES = [
        ['P then Pause', (g) => g.page.press('p'), (g) => g.page.press('Pause')],
        ['Pause then P', (g) => g.page.press('Pause'), (g) => g.page.press('p')],
        ['a hidden page', (g) => g.page.hide(), async (g) => { await g.page.show(); await g.page.press('a'); }],
        ['another tab in front', (g) => g.page.switchAway(),
         async (g) => { await g.page.switchBack(); await g.page.press('a'); }],
    ];
    for (const [what, pause, resume] of PAUSES) {
        it(`pauses for ${what}: PAUSA shows, the well holds, and play resumes`, async () => {
            await pause(game);
            await game.until('PAUSA', (s) => screens.paused(s));
            assert.ok(await game.holds(HOLD_MS), 'the canvas changed during the pause');
            const held = JSON.stringify(screens.well(await game.shot()));
            await resume(game);
            await game.until('PAUSA to go and the well to move on',
                             (s) => !screens.paused(s) && JSON.stringify(screens.well(s)) !== held);
        });
    }

    it('ends in GAME OVER after spaces, takes a Latin-1 name and shows it in the table', async () => {
        await game.dropUntilOver();
        const over = await game.until('GAME OVER', (s) => screens.gameOver(s));
        const score = screens.score(over);
        assert.ok(score > 0, `a score at GAME OVER (${score})`);
        await game.until('the name entry', (s) => screens.entry(s));
        // Direct mode writes the prompt and the typing in the bitmap font,
        // white on the lower band's blue, and BackSpace takes the x back.
        await game.page.type('Ñandx');
        await game.until('">Ñandx" typed', (s) => screens.text(s, 90, 75, '>Ñandx', 1, 4));
        await game.page.press('BackSpace');
        await game.page.press('ú');
        await game.until('">Ñandú" typed', (s) => screens.text(s, 90, 75, '>Ñandú', 1, 4));
        await game.page.press('Return');
        // The table's score is the round's: the one shown at GAME OVER and
        // the 2 points of any space taken after its last landing.
        const table = await game.until('the table with Ñandú first', (s) => screens.tableRow(s, 0, 'Ñandú') !== null);
        const saved = screens.tableRow(table, 0, 'Ñandú');
        assert.ok(saved >= score && (saved - score) % 2 === 0, `score ${saved} in the table, ${score} at GAME OVER`);
        assert.deepEqual(await game.pageState(), { aviso: '', fin: false });
        await game.page.reload();
        await game.until(`the table after the reload with Ñandú and ${saved} first`,
                         (s) => screens.tableRow(s, 0, 'Ñandú') === saved && screens.tableRow(s, 1, '') === 0);
        assert.deepEqual(game.page.errors, []);
    });
});
