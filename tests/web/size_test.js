'use strict';
// The page's download: the program's wasm and JavaScript together stay
// within 80 kB gzipped (at gzip's best, as a static host may serve them),
// and everything a first visit transfers (every file of the site: the page,
// the game's files, the manifest, the service worker that keeps them all,
// the icons) within 72 kB as the page's server sends it to chromium.
const { it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const zlib = require('node:zlib');
const { serve } = require('../../support/web/serve.js');
const { gameDir } = require('./game.js');

const GAME_LIMIT = 80000;
const VISIT_LIMIT = 72000;

it(`zafiruna.wasm and zafiruna.js gzip to at most ${GAME_LIMIT} bytes`, () => {
    const sizes = Object.fromEntries(['zafiruna.wasm', 'zafiruna.js'].map((f) => {
        const bytes = fs.readFileSync(path.join(gameDir, f));
        return [f, zlib.gzipSync(bytes, { level: 9 }).length];
    }));
    const total = Object.values(sizes).reduce((a, b) => a + b, 0);
    assert.ok(total <= GAME_LIMIT, `gzipped: ${JSON.stringify(sizes)}, ${total} bytes in all`);
});

it(`a first visit transfers at most ${VISIT_LIMIT} bytes`, async () => {
    const server = await serve(gameDir);
    try {
        const sizes = {};
        for (const file of fs.readdirSync(gameDir)) {
            sizes[file] = await new Promise((resolve, reject) => {
                http.get(server.url + file, { headers: { 'Accept-Encoding': 'gzip, deflate, br, zstd' } }, (res) => {
                    let n = 0;
                    res.on('data', (c) => { n += c.length; });
                    res.on('end', () => resolve(n));
                }).on('error', reject);
            });
        }
        const total = Object.values(sizes).reduce((a, b) => a + b, 0);
        assert.ok(total <= VISIT_LIMIT, `as sent: ${JSON.stringify(sizes)}, ${total} bytes in all`);
    } finally {
        await server.close();
    }
});
