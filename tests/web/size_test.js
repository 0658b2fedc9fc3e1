'use strict';
// The page's download: the program's wasm and JavaScript together stay
// within 80 kB gzipped (at gzip's best, as a static host may serve them).
const { it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const zlib = require('node:zlib');
const { gameDir } = require('./game.js');

const LIMIT = 80000;

it(`zafiruna.wasm and zafiruna.js gzip to at most ${LIMIT} bytes`, () => {
    const sizes = Object.fromEntries(['zafiruna.wasm', 'zafiruna.js'].map((f) => {
        const bytes = fs.readFileSync(path.join(gameDir, f));
        return [f, zlib.gzipSync(bytes, { level: 9 }).length];
    }));
    const total = Object.values(sizes).reduce((a, b) => a + b, 0);
    assert.ok(total <= LIMIT, `gzipped: ${JSON.stringify(sizes)}, ${total} bytes in all`);
});
