'use strict';
// The page's storage.  One that refuses the page, two ways: site data
// blocked in the profile (IndexedDB's open fails) and an opaque origin (a
// sandboxed page: open throws): the game plays on with a table for the
// session, the foot of the page says so once, a round's save enters the
// name without the game's save error, and a reload starts from an empty
// table again.  Two windows of one profile saving in turn keep both scores
// and both windows' settings; a storage that fills up after the load ends
// the save at once with a word at the foot; a reload at the moment of a
// save leaves the table whole and no temporary behind.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { openGame, openInPlay, toPlay, screens } = require('./game.js');

const REFUSED = 'El navegador no guarda datos: lo de esta visita se pierde al cerrarla';
const FULL = 'No cabe en el almacen del navegador: la puntuacion se guarda solo en esta visita';
const game_table = (game) => game.until('the table', (s) => screens.table(s));

const REFUSING = [
    ['site data blocked', { browser: { blockStorage: true } }],
    ['an opaque origin', {
        server: { headers: { 'Content-Security-Policy': 'sandbox allow-scripts', 'Access-Control-Allow-Origin': '*' } },
    }],
];

for (const [what, options] of REFUSING) {
    describe(`a storage that refuses: ${what}`, () => {
        let game;
        before(async () => { game = await openInPlay(options); });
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

// A table row's name anywhere in the table: its score, or null.
const rowOf = (s, name) => {
    for (let i = 0; i < 5; i++) {
        const score = screens.tableRow(s, i, name);
        if (score) return score;
    }
    return null;
};

// Plays a round to the name entry and enters name.
const enter = async (game, name) => {
    await game.dropUntilOver();
    await game.until('the name entry', (s) => screens.entry(s));
    await game.page.type(name);
    await game.page.press('Return');
};

describe('two windows of one profile', () => {
    let a, b;
    before(async () => {
        a = await openGame();
        await game_table(a);
        // The level chosen in one window, the name typed in the other: the
        // settings keep both.
        await a.page.press('3');
        b = await a.another();
        await game_table(b);
        await a.page.switchBack();
    });
    after(async () => { await a.close(); });

    it('keeps both scores, each saved over the table the other saved, and both settings', async () => {
        await toPlay(a);
        await enter(a, 'Ana');
        await a.until('the table with Ana', (s) => rowOf(s, 'Ana'));
        await b.page.switchBack();
        await enter(b, 'Bea');
        await b.until('the table with Bea and Ana', (s) => rowOf(s, 'Bea') && rowOf(s, 'Ana'));
        const text = await b.ajustesUntil('to hold Bea', (t) => /^nombre = Bea$/m.test(t ?? ''));
        assert.match(text, /^nivel = 3$/m);
        await a.page.reload();
        await a.until('both names after a reload', (s) => rowOf(s, 'Bea') && rowOf(s, 'Ana'));
        assert.deepEqual([...a.page.errors, ...b.page.errors], []);
    });
});

describe('a storage that fills up after the load', () => {
    let game;
    before(async () => {
        game = await openInPlay();
        const origin = game.server.url.replace(/\/$/, '');
        const { usage } = await game.page.send('Storage.getUsageAndQuota', { origin });
        await game.page.send('Storage.overrideQuotaForOrigin', { origin, quotaSize: usage });
    });
    after(async () => { await game.close(); });

    it('ends the save at once, says so at the foot, and plays on with the table of the visit', async () => {
        await enter(game, 'Ana');
        await game.until('the table with Ana', (s) => rowOf(s, 'Ana'));
        await game.page.waitFor(`document.getElementById('aviso').textContent.includes(${JSON.stringify(FULL)})`,
                                { what: 'the foot to say that the storage is full' });
        await toPlay(game);
        await game.page.reload();
        await game.until('the table the storage kept, without Ana', (s) => screens.tableRow(s, 0, '') === 0);
        assert.deepEqual(game.page.errors, []);
    });
});

describe('a reload at the moment of a save', () => {
    let game;
    before(async () => { game = await openInPlay(); });
    after(async () => { await game.close(); });

    it('leaves the table whole, and the next start takes away a temporary a killed save left', async () => {
        // A temporary as a save killed before its rename leaves it.
        await game.page.evaluate(`new Promise((resolve, reject) => {
            const open = indexedDB.open('/almacen');
            open.onsuccess = () => {
                const tx = open.result.transaction('FILE_DATA', 'readwrite');
                tx.objectStore('FILE_DATA').put({ timestamp: new Date(), mode: 33206, contents: new Uint8Array(68) },
                                                '/almacen/zafi.pun.Ab12Cd');
                tx.oncomplete = () => { open.result.close(); resolve(0); };
                tx.onabort = () => reject(tx.error);
            };
        })`);
        await game.dropUntilOver();
        await game.until('the name entry', (s) => screens.entry(s));
        await game.page.type('Ana');
        const loaded = game.page.waitEvent('Page.loadEventFired', { what: 'the reload' });
        await Promise.all([game.page.press('Return'), game.page.send('Page.reload', {})]);
        await loaded;
        await game.until('the table, with Ana or as it was',
                         (s) => screens.tableRow(s, 0, 'Ana') > 0 || screens.tableRow(s, 0, '') === 0);
        await game.page.waitFor(`Module.talo && !Module.talo.saving`, { what: 'the start-up\'s saves' });
        const temporaries = (await game.storedFiles()).filter((k) => /\.[A-Za-z0-9]{6}$/.test(k));
        assert.deepEqual(temporaries, []);
    });
});
