'use strict';
// The static server: types, compression, caching and conditional answers,
// what it refuses (bad request lines among them, after which it serves on),
// and its command line.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');
const { serve, acceptedCodings } = require('../../support/web/serve.js');

function request(url, method = 'GET', headers = {}) {
    return new Promise((resolve, reject) => {
        const req = http.request(url, { method, headers }, (res) => {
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
        for (const f of ['index.html', 'game.js', 'game.wasm', 'game.data', 'zafi.pcx', 'notes', 'sw.js', 'icon.png']) {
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
        ['/game.js?x=2', 200, 'text/javascript; charset=utf-8', 'content of game.js'],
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
            assert.equal(res.headers['cache-control'], status === 200 ? 'no-cache' : 'no-store');
            if (type) assert.equal(res.headers['content-type'], type);
            if (body) assert.equal(res.body.toString(), body);
            if (status !== 200) assert.doesNotMatch(res.body.toString(), /secret/);
        });
    }

    // A request line sent as it stands, and the status line of the answer.
    const raw = (text) => new Promise((resolve, reject) => {
        const socket = net.connect(server.port, '127.0.0.1', () => socket.write(text));
        let got = '';
        socket.on('data', (c) => {
            got += c;
            if (!got.includes('\r\n')) return;
            resolve(got.split('\r\n')[0]);
            socket.destroy();
        });
        socket.on('close', () => resolve(got));
        socket.on('error', reject);
    });
    // [request, status]: paths a URL parser takes for a host, other forms of
    // target, no request line at all, and lines past the server's limits.
    const BAD = [
        ['GET // HTTP/1.1', 400], ['GET //[ HTTP/1.1', 400], ['GET //:99999 HTTP/1.1', 400], ['GET //% HTTP/1.1', 400],
        ['GET http://127.0.0.1/ HTTP/1.1', 400], ['GET * HTTP/1.1', 400], ['GARBAGE', 400],
        [`GET /${'a'.repeat(3000)} HTTP/1.1`, 414], [`GET /${'a'.repeat(20000)} HTTP/1.1`, 414],
    ];
    it('answers bad and long request lines with 400 and 414, and serves on', async () => {
        for (const [line, status] of BAD) {
            assert.match(await raw(`${line}\r\nHost: 127.0.0.1\r\n\r\n`), new RegExp(`^HTTP/1.1 ${status} `),
                         line.slice(0, 40));
            assert.equal((await request(server.url + 'game.js')).body.toString(), 'content of game.js');
        }
    });

    it('compresses with brotli or gzip as the request accepts, and never a PNG', async () => {
        const big = 'zafiruna '.repeat(2000);
        fs.writeFileSync(path.join(dir, 'big.wasm'), big);
        fs.writeFileSync(path.join(dir, 'big.png'), big);
        const unpack = { br: zlib.brotliDecompressSync, gzip: zlib.gunzipSync, undefined: (b) => b };
        // [file, Accept-Encoding, coding sent]
        const CODINGS = [
            ['big.wasm', 'gzip, deflate, br, zstd', 'br'], ['big.wasm', 'gzip, deflate', 'gzip'],
            ['big.wasm', 'br;q=0, gzip;q=0.5', 'gzip'], ['big.wasm', '*', 'br'], ['big.wasm', '', undefined],
            ['big.wasm', 'identity', undefined], ['big.png', 'gzip, br', undefined],
        ];
        for (const [file, accept, coding] of CODINGS) {
            const res = await request(server.url + file, 'GET', { 'Accept-Encoding': accept });
            const what = `${file} for "${accept}"`;
            assert.equal(res.headers['content-encoding'], coding, what);
            assert.equal(unpack[coding](res.body).toString(), big, what);
            assert.equal(Number(res.headers['content-length']), res.body.length, what);
            if (coding) assert.ok(res.body.length < big.length / 10, `${what}: ${res.body.length} bytes`);
        }
        assert.deepEqual(acceptedCodings('gzip;q=1.0, br;q=0.0'), ['gzip']);
    });

    it('answers 304 while the ETag or the time of change still matches, and lets a versioned file be kept', async () => {
        const first = await request(server.url + 'game.js?v=1', 'GET', { 'Accept-Encoding': 'br' });
        const { etag } = first.headers;
        assert.match(etag, /^".+-br"$/);
        assert.equal(first.headers['cache-control'], 'public, max-age=31536000, immutable');
        const again = (headers, file = 'game.js?v=1') => request(server.url + file, 'GET',
                                                                 { 'Accept-Encoding': 'br', ...headers });
        // [request headers, status]
        const CONDITIONS = [
            [{ 'If-None-Match': etag }, 304], [{ 'If-None-Match': `W/${etag}` }, 304],
            [{ 'If-None-Match': `"other", ${etag}` }, 304], [{ 'If-None-Match': '"other"' }, 200],
            [{ 'If-Modified-Since': first.headers['last-modified'] }, 304],
            [{ 'If-Modified-Since': new Date(0).toUTCString() }, 200],
            [{ 'If-None-Match': '"other"', 'If-Modified-Since': first.headers['last-modified'] }, 200],
        ];
        for (const [headers, status] of CONDITIONS) {
            const res = await again(headers);
            assert.equal(res.status, status, JSON.stringify(headers));
            if (status === 304) assert.equal(res.body.length, 0);
        }
        // The same file under another coding is another representation.
        assert.equal((await request(server.url + 'game.js', 'GET', { 'If-None-Match': etag })).status, 200);
        // A change of the file changes its tag.
        fs.writeFileSync(path.join(dir, 'notes'), 'new notes');
        fs.utimesSync(path.join(dir, 'notes'), new Date(), new Date(Date.now() + 5000));
        const before = (await request(server.url + 'notes')).headers.etag;
        fs.utimesSync(path.join(dir, 'notes'), new Date(), new Date(Date.now() + 10000));
        assert.equal((await request(server.url + 'notes', 'GET', { 'If-None-Match': before })).status, 200);
        // The page and the service worker are checked at every use, version or not.
        for (const file of ['index.html?v=1', 'sw.js?v=1', 'game.wasm', 'icon.png']) {
            assert.equal((await request(server.url + file)).headers['cache-control'], 'no-cache', file);
        }
    });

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
