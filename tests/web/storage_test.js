'use strict';
// A browser storage that refuses the page, two ways: site data blocked in
// the profile (IndexedDB's open fails) and an opaque origin (a sandboxed
// page: open throws).  The game plays on with a table for the session: the
// foot of the page says so once, a round's save enters the name without the
// game's save error, and a reload starts from an empty table again.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { openGame, toPlay, screens } = require('./game.js');

const REFUSED = 'El navegador no guarda datos: lo de esta visita se pierde al cerrarla';

const REFUSING = [
    ['site data blocked', { browser: { blockStorage: true } }],
    ['an opaque origin', {
        server: { headers: { 'Content-Security-Policy': 'sandbox allow-scripts', 'Access-Control-Allow-Origin': '*' } },
    }],
];

for (const [what, options] of REFUSING) {
    describe(`a storage that refuses: ${what}`, () => {
        let game;
        before(async () => {
            game = await openGame(options);
            await toPlay(game);
        });
        after(async () => { await game.close(); });

        it('plays a round to the table, says so once, and keeps the table for the session only', async () => {
            assert.deepEqual(await game.pageState(), { aviso: REFUSED, fin: false });
            await game.dropUntilOver();
            await game.until('the name entry', (s) => screens.entry(s));
            await game.page.type('Ana');
            await game.page.press('Return');
            // A failed save writes its error over the entry for 3 s before
            // the table.
            await game.until('the table with Ana first', (s) => {
                assert.ok(!screens.text(s, 1, 1, 'Error archivo', 1, 4), 'the game\'s save error shows');
                return screens.tableRow(s, 0, 'Ana') > 0;
            });
            assert.deepEqual(await game.pageState(), { aviso: REFUSED, fin: false });
            assert.equal(game.page.logs.filter((l) => l.includes(REFUSED)).length, 1, game.page.logs.join('\n'));
            await game.page.reload();
            await game.until('an empty table after the reload', (s) => screens.tableRow(s, 0, '') === 0);
            assert.deepEqual(game.page.errors, []);
        });
    });
}
