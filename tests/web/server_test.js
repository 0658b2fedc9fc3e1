'use strict';
// The static server: types, caching, what it refuses, and its command line.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { serve } = require('../../support/web/serve.js');

function request(url, method = 'GET') {
    return new Promise((resolve, reject) => {
        const req = http.request(url, { method }, (res) => {
            const chunks = [];
            res.on('data', (c) => chunks.push(c));
            res.on('end', () => resolve({ status: res.statusCode, headers: res.headers,
                                          body: Buffer.concat(chunks) }));
        });
        req.on('error', reject);
        req.end();
    });
}

describe('serve.js', () => {
    let dir, outside, server;
    before(async () => {
        dir = fs.mkdtempSync(path.join(os.tmpdir(), 'talo-serve-'));
        outside = fs.mkdtempSync(path.join(os.tmpdir(), 'talo-outside-'));
        for (const f of ['index.html', 'game.js', 'game.wasm', 'game.data', 'zafi.pcx', 'notes']) {
            fs.writeFileSync(path.join(dir, f), `content of ${f}`);
        }
        fs.mkdirSync(path.join(dir, 'sub'));
        fs.writeFileSync(path.join(outside, 'secret'), 'secret');
        fs.symlinkSync(path.join(outside, 'secret'), path.join(dir, 'link-out'));
        fs.symlinkSync(path.join(dir, 'game.js'), path.join(dir, 'link-in.js'));
        server = await serve(dir);
    });
    after(async () => {
        await server.close();
        fs.rmSync(dir, { recursive: true });
        fs.rmSync(outside, { recursive: true });
    });

    it('serves on 127.0.0.1 at a free port', () => {
        assert.match(server.url, /^http:\/\/127\.0\.0\.1:\d+\/$/);
        assert.ok(server.port > 0);
    });

    const cases = [
        // [path, status, content type or null, body or null]
        ['/', 200, 'text/html; charset=utf-8', 'content of index.html'],
        ['/game.js', 200, 'text/javascript; charset=utf-8', 'content of game.js'],
        ['/game.wasm', 200, 'application/wasm', 'content of game.wasm'],
        ['/game.data', 200, 'application/octet-stream', 'content of game.data'],
        ['/notes', 200, 'application/octet-stream', 'content of notes'],
        ['/link-in.js', 200, 'text/javascript; charset=utf-8', 'content of game.js'],
        ['/game.js?v=2', 200, 'text/javascript; charset=utf-8', 'content of game.js'],
        ['/missing.js', 404, null, null],
        ['/sub/', 404, null, null],
        ['/link-out', 403, null, null],
        ['/%2e%2e/%2e%2e/etc/passwd', 404, null, null],
        ['/%ZZ', 403, null, null],
    ];
    for (const [file, status, type, body] of cases) {
        it(`answers GET ${file} with ${status}`, async () => {
            const res = await request(server.url.replace(/\/$/, '') + file);
            assert.equal(res.status, status);
            assert.equal(res.headers['cache-control'], 'no-store');
            if (type) assert.equal(res.headers['content-type'], type);
            if (body) assert.equal(res.body.toString(), body);
            if (status !== 200) assert.doesNotMatch(res.body.toString(), /secret/);
        });
    }

    it('answers HEAD with the headers only, and refuses other methods', async () => {
        const head = await request(server.url + 'game.wasm', 'HEAD');
        assert.equal(head.status, 200);
        assert.equal(head.headers['content-length'], String('content of game.wasm'.length));
        assert.equal(head.body.length, 0);
        const post = await request(server.url + 'game.wasm', 'POST');
        assert.equal(post.status, 405);
    });

    it('adds the headers it is given, per path when a function', async () => {
        const extra = await serve(dir, {
            headers: (p) => (p.endsWith('.html') ? { 'Content-Security-Policy': 'sandbox allow-scripts' } : {}),
        });
        try {
            assert.equal((await request(extra.url)).headers['content-security-policy'], 'sandbox allow-scripts');
            assert.equal((await request(extra.url + 'game.js')).headers['content-security-policy'], undefined);
        } finally {
            await extra.close();
        }
    });

    it('prints its address from the command line and serves there', async () => {
        const child = spawn(process.execPath, [path.join(__dirname, '../../support/web/serve.js'), dir],
                            { stdio: ['ignore', 'pipe', 'inherit'] });
        try {
            const url = await new Promise((resolve, reject) => {
                let out = '';
                const timer = setTimeout(() => reject(new Error('timed out waiting for the address')), 10000);
                child.stdout.on('data', (c) => {
                    out += c;
                    if (out.includes('\n')) {
                        clearTimeout(timer);
                        resolve(out.trim());
                    }
                });
                child.on('exit', (code) => reject(new Error(`serve.js ended with ${code}`)));
            });
            assert.match(url, /^http:\/\/127\.0\.0\.1:\d+\/$/);
            assert.equal((await request(url + 'game.js')).body.toString(), 'content of game.js');
        } finally {
            child.kill();
        }
    });

    it('refuses a bad command line and a port in use', async () => {
        const run = (args) => new Promise((resolve) => {
            const child = spawn(process.execPath, [path.join(__dirname, '../../support/web/serve.js'), ...args],
                                { stdio: ['ignore', 'ignore', 'pipe'] });
            let err = '';
            child.stderr.on('data', (c) => { err += c; });
            child.on('exit', (code) => resolve({ code, err }));
        });
        assert.equal((await run([])).code, 2);
        assert.equal((await run([dir, 'eighty'])).code, 2);
        const busy = await run([dir, String(server.port)]);
        assert.equal(busy.code, 1);
        assert.match(busy.err, /EADDRINUSE/);
    });
});
