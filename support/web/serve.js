'use strict';
// A static file server for the browser build and its tests: one folder on
// 127.0.0.1, at a given port or a free one, with the MIME types the browser
// checks (a .wasm must be application/wasm for streaming compilation).
//
//   node serve.js DIR [PORT]        prints "http://127.0.0.1:PORT/" and serves
//                                   until killed
//   const { serve } = require('./serve.js');
//   const server = await serve(dir, { port, headers, log });
//   server.url, server.port, await server.close()
//
// What it sends as a static host should:
// - gzip or brotli (brotli first) when the request accepts it, for the types
//   that shrink (not PNG); the compressed bodies are kept in memory while the
//   file stays the same.
// - an ETag and Last-Modified for every file, and 304 for a request whose
//   If-None-Match (or, without one, If-Modified-Since) still matches.
// - Cache-Control: an address with a version (?v=...) never changes, so the
//   browser keeps it for a year; the page, the service worker and every
//   address without a version are checked again at each use (no-cache).
// - 400 for a request line that names no path of the folder, 414 for one
//   longer than MAX_URL, and no end of the server on any request.
//
// headers: extra response headers for every file, or a function of the
// file's path in the folder ("index.html" for "/") returning them, e.g. a
// Content-Security-Policy sandbox that makes the page's origin opaque (no
// IndexedDB), or the two isolation headers threads need.
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const zlib = require('node:zlib');

// The longest request target answered: far beyond any address of the site.
const MAX_URL = 2048;
// A year, the longest a browser is asked to keep a file.
const YEAR_S = 31536000;

const TYPES = {
    '.html': 'text/html; charset=utf-8',
    '.js': 'text/javascript; charset=utf-8',
    '.mjs': 'text/javascript; charset=utf-8',
    '.wasm': 'application/wasm',
    '.data': 'application/octet-stream',
    '.json': 'application/json',
    '.webmanifest': 'application/manifest+json',
    '.css': 'text/css; charset=utf-8',
    '.png': 'image/png',
    '.pcx': 'application/octet-stream',
    '.fon': 'application/octet-stream',
    '.ico': 'image/x-icon',
    '.txt': 'text/plain; charset=utf-8',
    '.map': 'application/json',
};
// The types worth compressing: PNG is compressed already.
const PLAIN = new Set(['.html', '.js', '.mjs', '.wasm', '.data', '.json', '.webmanifest', '.css', '.pcx', '.fon',
                       '.txt', '.map', '.rec', '']);

function contentType(file) {
    return TYPES[path.extname(file).toLowerCase()] || 'application/octet-stream';
}

// The file a request path names inside root, or null when it leaves root
// (a "..", an encoded one, or a symbolic link pointing out).
function resolveInside(root, urlPath) {
    let decoded;
    try {
        decoded = decodeURIComponent(urlPath);
    } catch {
        return null;
    }
    if (decoded.includes('\0')) return null;
    const file = path.resolve(root, '.' + path.posix.normalize('/' + decoded));
    let real;
    try {
        real = fs.realpathSync(file);
    } catch {
        return file;  // missing: answered 404 by the caller
    }
    return real === root || real.startsWith(root + path.sep) ? real : null;
}

// The codings a request's Accept-Encoding allows, among br and gzip, in the
// order they are preferred; "*" allows both, q=0 refuses one.
function acceptedCodings(header = '') {
    const allowed = new Map();
    for (const part of header.split(',')) {
        const [name, ...params] = part.trim().toLowerCase().split(';');
        const q = params.map((p) => p.trim()).find((p) => p.startsWith('q='));
        allowed.set(name, !(q && Number(q.slice(2)) === 0));
    }
    return ['br', 'gzip'].filter((c) => allowed.get(c) ?? allowed.get('*') ?? false);
}

// Compressed bodies by file, coding, size and time of change.
const compressed = new Map();
function compress(file, stat, coding) {
    const key = `${file}\0${coding}\0${stat.size}\0${stat.mtimeMs}`;
    if (!compressed.has(key)) {
        const bytes = fs.readFileSync(file);
        compressed.set(key, coding === 'br'
            ? zlib.brotliCompressSync(bytes, { params: {
                [zlib.constants.BROTLI_PARAM_QUALITY]: zlib.constants.BROTLI_MAX_QUALITY,
                [zlib.constants.BROTLI_PARAM_SIZE_HINT]: bytes.length } })
            : zlib.gzipSync(bytes, { level: 9 }));
    }
    return compressed.get(key);
}

// Whether a request's validators say that its copy is the one at hand.
function unchanged(req, etag, mtime) {
    const match = req.headers['if-none-match'];
    if (match !== undefined) {
        // The weak comparison: W/ aside, any of the list, or "*".
        return match.split(',').some((t) => {
            t = t.trim();
            return t === '*' || t.replace(/^W\//, '') === etag;
        });
    }
    const since = Date.parse(req.headers['if-modified-since'] || '');
    return !Number.isNaN(since) && Math.floor(mtime / 1000) * 1000 <= since;
}

// The request target split into its path and whether it names a version;
// null when it is no path of this site (an absolute or authority form, "*",
// or a path starting "//", which a URL parser takes for a host).
function parseTarget(target) {
    if (!target.startsWith('/') || target.startsWith('//')) return null;
    const at = target.search(/[?#]/);
    const pathname = at < 0 ? target : target.slice(0, at);
    const query = at < 0 || target[at] === '#' ? '' : target.slice(at + 1).split('#')[0];
    return { pathname, versioned: new URLSearchParams(query).has('v') };
}

function serve(dir, { port = 0, host = '127.0.0.1', headers = {}, log = null } = {}) {
    const root = fs.realpathSync(dir);
    const server = http.createServer((req, res) => {
        const base = { 'X-Content-Type-Options': 'nosniff' };
        const send = (status, body, extra = {}) => {
            res.writeHead(status, { ...base, 'Cache-Control': 'no-store', 'Content-Type': 'text/plain; charset=utf-8',
                                    ...extra });
            res.end(req.method === 'HEAD' ? undefined : body);
            if (log) log(`${req.method} ${req.url.slice(0, 200)} ${status}`);
        };
        if (req.url.length > MAX_URL) {
            send(414, 'address too long\n');
            return;
        }
        if (req.method !== 'GET' && req.method !== 'HEAD') {
            send(405, 'method not allowed\n', { Allow: 'GET, HEAD' });
            return;
        }
        const target = parseTarget(req.url);
        if (!target) {
            send(400, 'bad request\n');
            return;
        }
        let file = resolveInside(root, target.pathname);
        if (file === null) {
            send(403, 'outside the served folder\n');
            return;
        }
        let stat;
        try {
            stat = fs.statSync(file);
            if (stat.isDirectory()) {
                file = path.join(file, 'index.html');
                stat = fs.statSync(file);
            }
        } catch {
            send(404, `not found: ${target.pathname}\n`);
            return;
        }
        if (!stat.isFile()) {
            send(404, `not found: ${target.pathname}\n`);
            return;
        }
        const name = path.relative(root, file);
        const extra = typeof headers === 'function' ? headers(name) : headers;
        const ext = path.extname(file).toLowerCase();
        const coding = PLAIN.has(ext) ? acceptedCodings(req.headers['accept-encoding'])[0] : undefined;
        // One tag a representation: the compressed ones differ from the file.
        const etag = `"${stat.size.toString(16)}-${Math.floor(stat.mtimeMs).toString(16)}${coding ? '-' + coding : ''}"`;
        const keep = target.versioned && ext !== '.html' && name !== 'sw.js';
        const answer = {
            ...base,
            'Cache-Control': keep ? `public, max-age=${YEAR_S}, immutable` : 'no-cache',
            ETag: etag,
            'Last-Modified': stat.mtime.toUTCString(),
            ...(PLAIN.has(ext) ? { Vary: 'Accept-Encoding' } : {}),
        };
        if (unchanged(req, etag, stat.mtimeMs)) {
            res.writeHead(304, { ...answer, ...extra });
            res.end();
            if (log) log(`${req.method} ${target.pathname} 304`);
            return;
        }
        let body = null;
        if (coding) {
            try {
                body = compress(file, stat, coding);
            } catch {
                send(404, `not found: ${target.pathname}\n`);
                return;
            }
            answer['Content-Encoding'] = coding;
        }
        res.writeHead(200, {
            ...answer,
            'Content-Type': contentType(file),
            'Content-Length': body ? body.length : stat.size,
            ...extra,
        });
        if (log) log(`${req.method} ${target.pathname} 200${coding ? ' ' + coding : ''}`);
        if (req.method === 'HEAD') {
            res.end();
        } else if (body) {
            res.end(body);
        } else {
            fs.createReadStream(file).on('error', () => res.destroy()).pipe(res);
        }
    });
    // A request the parser refuses: 414 for a request line past MAX_URL
    // (or not ended within the parser's limit), 431 for headers past it, 400
    // for the rest; the connection then ends, the server lives on.
    server.on('clientError', (err, socket) => {
        if (!socket.writable || err.code === 'ECONNRESET') {
            socket.destroy();
            return;
        }
        let status = '400 Bad Request';
        if (err.code === 'HPE_HEADER_OVERFLOW') {
            const raw = err.rawPacket ? err.rawPacket.toString('latin1') : '';
            const line = raw.indexOf('\r\n');
            status = line >= 0 && line <= MAX_URL ? '431 Request Header Fields Too Large' : '414 URI Too Long';
        }
        socket.end(`HTTP/1.1 ${status}\r\nConnection: close\r\nContent-Length: 0\r\n\r\n`);
    });
    return new Promise((resolve, reject) => {
        server.once('error', reject);
        server.listen(port, host, () => {
            server.off('error', reject);
            const actual = server.address().port;
            resolve({
                port: actual,
                url: `http://${host}:${actual}/`,
                close: () => new Promise((done) => {
                    server.close(() => done());
                    server.closeAllConnections();
                }),
            });
        });
    });
}

module.exports = { serve, contentType, acceptedCodings };

if (require.main === module) {
    const [dir, portArg] = process.argv.slice(2);
    if (!dir || (portArg !== undefined && !/^\d+$/.test(portArg))) {
        process.stderr.write('usage: serve.js DIR [PORT]\n');
        process.exit(2);
    }
    serve(dir, { port: Number(portArg || 0) }).then((server) => {
        process.stdout.write(server.url + '\n');
    }, (err) => {
        process.stderr.write(`serve.js: ${err.message}\n`);
        process.exit(1);
    });
}
