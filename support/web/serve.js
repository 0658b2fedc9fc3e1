'use strict';
// A static file server for the browser build and its tests: one folder on
// 127.0.0.1, at a given port or a free one, with the MIME types the browser
// checks (a .wasm must be application/wasm for streaming compilation) and no
// caching, so that a reload always loads the files just built.
//
//   node serve.js DIR [PORT]        prints "http://127.0.0.1:PORT/" and serves
//                                   until killed
//   const { serve } = require('./serve.js');
//   const server = await serve(dir, { port, headers });
//   server.url, server.port, await server.close()
//
// headers: extra response headers for every file, or a function of the
// file's path in the folder ("index.html" for "/") returning them, e.g. a Content-Security-Policy sandbox that makes the page's
// origin opaque (no IndexedDB), or the two isolation headers threads need.
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');

const TYPES = {
    '.html': 'text/html; charset=utf-8',
    '.js': 'text/javascript; charset=utf-8',
    '.mjs': 'text/javascript; charset=utf-8',
    '.wasm': 'application/wasm',
    '.data': 'application/octet-stream',
    '.json': 'application/json',
    '.css': 'text/css; charset=utf-8',
    '.png': 'image/png',
    '.pcx': 'application/octet-stream',
    '.fon': 'application/octet-stream',
    '.ico': 'image/x-icon',
    '.txt': 'text/plain; charset=utf-8',
    '.map': 'application/json',
};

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

function serve(dir, { port = 0, host = '127.0.0.1', headers = {}, log = null } = {}) {
    const root = fs.realpathSync(dir);
    const server = http.createServer((req, res) => {
        const base = {
            'Cache-Control': 'no-store',
            'X-Content-Type-Options': 'nosniff',
        };
        const send = (status, body, extra = {}) => {
            res.writeHead(status, { ...base, 'Content-Type': 'text/plain; charset=utf-8', ...extra });
            res.end(req.method === 'HEAD' ? undefined : body);
        };
        if (req.method !== 'GET' && req.method !== 'HEAD') {
            send(405, 'method not allowed\n', { Allow: 'GET, HEAD' });
            return;
        }
        const urlPath = new URL(req.url, 'http://localhost').pathname;
        let file = resolveInside(root, urlPath);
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
            send(404, `not found: ${urlPath}\n`);
            return;
        }
        if (!stat.isFile()) {
            send(404, `not found: ${urlPath}\n`);
            return;
        }
        const extra = typeof headers === 'function' ? headers(path.relative(root, file)) : headers;
        res.writeHead(200, {
            ...base,
            'Content-Type': contentType(file),
            'Content-Length': stat.size,
            ...extra,
        });
        if (log) log(`${req.method} ${urlPath} 200`);
        if (req.method === 'HEAD') {
            res.end();
            return;
        }
        fs.createReadStream(file).on('error', () => res.destroy()).pipe(res);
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

module.exports = { serve, contentType };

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
