'use strict';
// The page against the X11 window: from an empty storage, the score table
// (five empty names, 0 points) and the title's three pictures equal the X11
// build's window at depth 24 pixel for pixel, in the order the game shows
// them; and the page loads nothing from any other host.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { openGame } = require('./game.js');

describe('the first screens', () => {
    let game;
    const requests = [];
    before(async () => {
        game = await openGame({
            prepare: async (page) => {
                page.on('Network.requestWillBeSent', ({ request }) => requests.push(request.url));
                await page.send('Network.enable');
            },
        });
    });
    after(async () => { await game.close(); });

    it('shows the table and the title as the X11 window does', async () => {
        for (const name of ['table', 'emblem', 'presenta', 'logo']) await game.showsX11(name);
        assert.deepEqual(game.page.errors, []);
    });

    it('loads nothing from another host', () => {
        const others = requests.filter((u) => !u.startsWith(game.server.url) && !u.startsWith('data:'));
        assert.deepEqual(others, []);
        // The game's files under their version (?v=), the page's as they are.
        const paths = requests.map((u) => new URL(u).pathname);
        for (const file of ['index.html', 'zafiruna.js', 'zafiruna.wasm', 'zafiruna.data', 'manifest.webmanifest']) {
            assert.ok(paths.includes('/' + file), `${file} loaded (${requests.join(' ')})`);
        }
    });
});
