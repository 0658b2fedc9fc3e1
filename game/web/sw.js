'use strict';
// The page's service worker: the game's files kept in a cache named by their
// version, so that a visit with no network plays as usual.  The page itself
// comes from the network while there is one (a new version shows at once)
// and from the cache without; the other files, whose addresses carry their
// version, from the cache first.  A new version (new bytes of this file)
// takes over at once, and its first visit's end drops the old caches.
const VERSION = '@TALO_WEB_VERSION@';
const CACHE = `zafiruna-${VERSION}`;
const FILES = ['./', `zafiruna.js?v=${VERSION}`, `zafiruna.wasm?v=${VERSION}`, `zafiruna.data?v=${VERSION}`,
               'manifest.webmanifest', 'icono-32.png', 'icono-192.png', 'icono-512.png'];

self.addEventListener('install', (e) => {
    e.waitUntil(caches.open(CACHE).then((cache) => cache.addAll(FILES)).then(() => self.skipWaiting()));
});

self.addEventListener('activate', (e) => {
    e.waitUntil(caches.keys()
        .then((names) => Promise.all(names.filter((n) => n.startsWith('zafiruna-') && n !== CACHE)
            .map((n) => caches.delete(n))))
        .then(() => self.clients.claim()));
});

self.addEventListener('fetch', (e) => {
    const request = e.request;
    if (request.method !== 'GET' || new URL(request.url).origin !== location.origin) return;
    if (request.mode === 'navigate') {
        e.respondWith(fetch(request).catch(() => caches.match('./', { cacheName: CACHE })));
        return;
    }
    e.respondWith(caches.match(request, { cacheName: CACHE }).then((kept) => kept || fetch(request)));
});
