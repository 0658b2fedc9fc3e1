// TALO's browser backend (emscripten, Asyncify): the window is a canvas of
// the page, its picture an RGBA copy kept here; the page's keys, focus and
// visibility are the events; the one sleep yields to the browser's event
// loop; the tone is WebAudio's; saved files go to the page's storage
// (IndexedDB).  Everything here is the platform's; the core (core.cpp)
// reaches it only through backend.h.
//
// Index of this file
//   [SECTION] The page: canvas, keys, focus, storage
//   [SECTION] Window and its picture
//   [SECTION] Colours
//   [SECTION] Direct mode and the bitmap font
//   [SECTION] Events
//   [SECTION] Clock and the one sleep
//   [SECTION] Sound
//   [SECTION] Files
//
// The JavaScript lives in the EM_JS functions beside the C++ that calls
// them, and keeps its state in Module.talo.  The canvas is the page's
// element with id "talo" (one is made at the end of the body when there is
// none); it shows the picture in its parent element's box (the whole window
// for the body) at the largest whole scale that fits, every pixel an exact
// square of device pixels, centred, or at the scale that fits when not
// even a whole one does.  The page's storage is mounted at TALO_ALMACEN
// (IDBFS) by the opening mode, before the program reads its files; a file
// saved goes to it alone, in one transaction, and a file held (reserva)
// is locked between the page's tabs (Web Locks).
//
// What a page may use besides the canvas: Module.talo.key(key, code, down)
// presses or releases a key as the keyboard would (KeyboardEvent's key and
// code: on-screen controls); the canvas gets the event "talolinea" with
// detail the most characters of a line the program reads, 0 when it has
// stopped (a page may bring up a text field); its aria-label says what the
// program shows (rotulo); Module.talo.store(path) puts a file of the
// storage's directory into the storage (a promise of whether it took it).  Keys typed into the page's own controls
// (buttons, fields) stay theirs.  Module.talo.frames ({count, time}:
// pictures put on the canvas and performance.now() of the last), .waits
// (event waits begun) and .sleeps (timed sleeps) let a page measure the
// program from outside.

#include "backend.h"
#include "recording.h"

#include <emscripten.h>

#include <algorithm>
#include <cstring>
#include <vector>

using core::clip_copy;
using core::inside;
using core::Rect;

//-----------------------------------------------------------------------------
// [SECTION] The page: canvas, keys, focus, storage
// The page's listeners turn its key, focus and visibility events into the
// library's (tipo, car, tecla, codigo), queued in Module.talo.events, and
// note the pads connected; a
// sleep that waits for events is woken through Module.talo.wake.  Keys the
// library names are kept from the page (no scrolling on space or the
// arrows); with Ctrl, Alt or Meta held, and for Tab and the function keys,
// the browser's own shortcuts keep working.
//-----------------------------------------------------------------------------

// clang-format off
EM_JS(void, page_open, (int w, int h, const char *title), {
    const t = Module.talo = Module.talo ||
        { events: [], wake: null, storage: null, frames: { count: 0, time: 0 }, waits: 0, sleeps: 0,
          held: {}, failed: {} };
    t.active = true;
    document.title = UTF8ToString(title);
    let canvas = document.getElementById('talo');
    if (!canvas) {
        canvas = document.createElement('canvas');
        canvas.id = 'talo';
        document.body.appendChild(canvas);
    }
    canvas.width = w;
    canvas.height = h;
    canvas.style.imageRendering = 'pixelated';
    canvas.style.position = 'fixed';
    canvas.style.margin = '0';
    t.canvas = canvas;
    t.ctx = canvas.getContext('2d', { alpha: false });
    t.width = w;
    t.height = h;
    // The largest whole scale of device pixels that fits the canvas's room
    // (its parent's box; the window for the body), placed on whole device
    // pixels, so that every picture pixel is an n x n square of them;
    // centred.  A room smaller than the picture takes it at the scale that
    // fits.  Shown once placed, so that the page's layout never shifts.
    t.fit = () => {
        const ratio = window.devicePixelRatio || 1;
        const parent = canvas.parentElement;
        const room = !parent || parent === document.body
            ? { left: 0, top: 0, width: window.innerWidth, height: window.innerHeight }
            : parent.getBoundingClientRect();
        const dw = Math.round(room.width * ratio), dh = Math.round(room.height * ratio);
        const fits = Math.min(dw / w, dh / h);
        const n = fits >= 1 ? Math.floor(fits) : Math.max(fits, 1 / w);
        const x = Math.round(room.left * ratio) + Math.max(0, Math.floor((dw - n * w) / 2));
        const y = Math.round(room.top * ratio) + Math.max(0, Math.floor((dh - n * h) / 2));
        canvas.style.width = (n * w / ratio) + 'px';
        canvas.style.height = (n * h / ratio) + 'px';
        canvas.style.left = (x / ratio) + 'px';
        canvas.style.top = (y / ratio) + 'px';
        canvas.style.visibility = 'visible';
        t.scale = n;
    };
    t.fit();
    if (t.listening) return;
    t.listening = true;
    window.addEventListener('resize', t.fit);
    // The room may change without the window: the page's controls or foot.
    if (window.ResizeObserver && canvas.parentElement) new ResizeObserver(t.fit).observe(canvas.parentElement);
    // A new device pixel ratio (a zoom, another screen) need not resize the
    // window: its media query says so.
    const watch_ratio = () => {
        const query = window.matchMedia(`(resolution: ${window.devicePixelRatio || 1}dppx)`);
        query.addEventListener('change', () => {
            t.fit();
            watch_ratio();
        }, { once: true });
    };
    if (window.matchMedia) watch_ratio();
    const push = (e) => {
        if (!t.active) return;
        t.events.push(e);
        if (t.wake) t.wake();
    };
    // X11's codes of the keys (evdev's numbers plus 8), so that a key has
    // the same code on both backends; keys not listed get codes from 200 up.
    const codes = {
        Escape: 9, Digit1: 10, Digit2: 11, Digit3: 12, Digit4: 13, Digit5: 14, Digit6: 15, Digit7: 16,
        Digit8: 17, Digit9: 18, Digit0: 19, Minus: 20, Equal: 21, Backspace: 22, Tab: 23, KeyQ: 24,
        KeyW: 25, KeyE: 26, KeyR: 27, KeyT: 28, KeyY: 29, KeyU: 30, KeyI: 31, KeyO: 32, KeyP: 33,
        BracketLeft: 34, BracketRight: 35, Enter: 36, ControlLeft: 37, KeyA: 38, KeyS: 39, KeyD: 40,
        KeyF: 41, KeyG: 42, KeyH: 43, KeyJ: 44, KeyK: 45, KeyL: 46, Semicolon: 47, Quote: 48,
        Backquote: 49, ShiftLeft: 50, Backslash: 51, KeyZ: 52, KeyX: 53, KeyC: 54, KeyV: 55, KeyB: 56,
        KeyN: 57, KeyM: 58, Comma: 59, Period: 60, Slash: 61, ShiftRight: 62, NumpadMultiply: 63,
        AltLeft: 64, Space: 65, CapsLock: 66, F1: 67, F2: 68, F3: 69, F4: 70, F5: 71, F6: 72, F7: 73,
        F8: 74, F9: 75, F10: 76, NumLock: 77, ScrollLock: 78, Numpad7: 79, Numpad8: 80, Numpad9: 81,
        NumpadSubtract: 82, Numpad4: 83, Numpad5: 84, Numpad6: 85, NumpadAdd: 86, Numpad1: 87,
        Numpad2: 88, Numpad3: 89, Numpad0: 90, NumpadDecimal: 91, IntlBackslash: 94, F11: 95, F12: 96,
        NumpadEnter: 104, ControlRight: 105, NumpadDivide: 106, PrintScreen: 107, AltRight: 108,
        Home: 110, ArrowUp: 111, PageUp: 112, ArrowLeft: 113, ArrowRight: 114, End: 115, ArrowDown: 116,
        PageDown: 117, Insert: 118, Delete: 119, Pause: 127, MetaLeft: 133, MetaRight: 134,
        ContextMenu: 135,
    };
    let next_code = 200;
    const code_of = (c) => {
        if (!(c in codes)) codes[c] = next_code < 255 ? next_code++ : 255;
        return codes[c];
    };
    // The library's names of keys without text; the keypad's with TALO_KP
    // (0x100) added.
    const names = {
        ArrowLeft: 1, ArrowRight: 2, ArrowUp: 3, ArrowDown: 4, Home: 5, End: 6, PageUp: 7, PageDown: 8,
        Insert: 9, Clear: 11, Pause: 12,
    };
    // The text X11 gives keys without a printable character.
    const texts = { Enter: 13, Backspace: 8, Escape: 27, Tab: 9, Delete: 127 };
    // A key's name (KeyboardEvent.code) as a press of it gives it without
    // modifiers, with a US keyboard's characters: [car, tecla, codigo]
    // (teclanombre); null for a name that is none.
    const us = { Space: 32, Minus: 45, Equal: 61, BracketLeft: 91, BracketRight: 93, Semicolon: 59, Quote: 39,
                 Backquote: 96, Backslash: 92, Comma: 44, Period: 46, Slash: 47, IntlBackslash: 60,
                 NumpadMultiply: 42, NumpadSubtract: 45, NumpadAdd: 43, NumpadDivide: 47, NumpadEnter: 13 };
    // The keypad's keys with Num Lock off, as X11 gives them unmodified.
    const keypad = { 4: 1, 6: 2, 8: 3, 2: 4, 7: 5, 1: 6, 9: 7, 3: 8, 0: 9, Decimal: 10, 5: 11 };
    t.key_of = (name) => {
        if (!/^[A-Za-z0-9]+$/.test(name)) return null;
        let car = 0, tecla = 0, m;
        if ((m = /^(Key|Digit)(.)$/.exec(name))) car = m[2].toLowerCase().charCodeAt(0);
        else if (name in us) car = us[name];
        else if (name in texts) car = texts[name];
        else if (name in names) tecla = names[name];
        else if ((m = /^Numpad(.+)$/.exec(name)) && m[1] in keypad) tecla = 0x100 + keypad[m[1]];
        else if ((m = /^F([0-9]+)$/.exec(name))) tecla = 0x40 + Number(m[1]);
        return [car, tecla, code_of(name)];
    };
    t.name_of = (code) => Object.keys(codes).find((name) => codes[name] === code) ?? null;
    const key_event = (e, tipo) => {
        let car = 0, tecla = 0;
        if (e.key.length === 1 && e.key.charCodeAt(0) <= 255) {
            car = e.key.charCodeAt(0);
            // Ctrl and a letter: its control character, as X11 gives it.
            if (e.ctrlKey && /[a-z]/i.test(e.key)) car &= 0x1f;
        } else if (e.key in texts) {
            car = texts[e.key];
        } else if (e.key in names) {
            tecla = names[e.key] + (e.code.startsWith('Numpad') ? 0x100 : 0);
        } else if (/^F[0-9]+$/.test(e.key)) {
            tecla = 0x40 + Number(e.key.slice(1));
        }
        return [tipo, car, tecla, code_of(e.code || e.key)];
    };
    // Whether the page keeps a key from the browser: not while no program
    // runs, and never the browser's shortcuts, Tab, the function keys or a
    // dead key (the accent it starts must reach the next key).  F11 is the
    // program's way to fill the screen (pantallacompleta): left to the
    // browser, its own F11 would undo at once the fullscreen the program
    // asks for.
    const kept = (e) => t.active && !(e.ctrlKey || e.altKey || e.metaKey) && e.key !== 'Tab' && e.key !== 'Dead' &&
                        (e.key === 'F11' || !/^F[0-9]+$/.test(e.key));
    // A key typed into the page's own controls (a focused button, a field)
    // is theirs: Enter and Space press the button, not the program's keys.
    const theirs = (e) => e.target instanceof Element && e.target.closest('button, input, textarea, select, a[href]');
    // A key is the gesture after which a page may sound, and fill the screen.
    const gesture = () => {
        if (t.active && t.sound_wanted) t.sound_ready();
        if (t.active && t.want_fullscreen) t.go_fullscreen();
    };
    window.addEventListener('keydown', (e) => {
        gesture();
        if (theirs(e)) return;
        if (kept(e)) e.preventDefault();
        push(key_event(e, 1));
    });
    window.addEventListener('keyup', (e) => {
        if (theirs(e)) return;
        if (kept(e)) e.preventDefault();
        push(key_event(e, 2));
    });
    t.key = (key, code, down) => {
        if (down) gesture();
        push(key_event({ key, code, ctrlKey: false }, down ? 1 : 2));
    };
    // Fullscreen needs a gesture: asked for without one, it waits for the
    // next key.
    t.go_fullscreen = () => {
        t.want_fullscreen = false;
        const root = document.documentElement;
        if (!document.fullscreenElement && root.requestFullscreen)
            root.requestFullscreen().catch(() => { t.want_fullscreen = true; });
    };
    document.addEventListener('fullscreenchange', () => {
        if (!document.fullscreenElement) t.left_fullscreen = true;
        t.fit();
    });
    // The pads the page has seen, by their index: the Gamepad API is read
    // only while one is connected (t.pads.size), and a new one wakes a
    // wait so that reading starts.
    t.pads = new Set();
    window.addEventListener('gamepadconnected', (e) => {
        t.pads.add(e.gamepad.index);
        if (t.wake) t.wake();
    });
    window.addEventListener('gamepaddisconnected', (e) => {
        t.pads.delete(e.gamepad.index);
        if (t.wake) t.wake();
    });
    window.addEventListener('blur', () => push([3, 0, 0, 0]));
    window.addEventListener('focus', () => push([4, 0, 0, 0]));
    document.addEventListener('visibilitychange', () => push([document.hidden ? 5 : 6, 0, 0, 0]));
});

// The page's storage mounted at dir and read in, once; false, and the
// directory plain memory, when the browser refuses it.  Once read, the
// mount's own write-back (the C library's fsync, FS.syncfs) does nothing: it
// would copy the whole directory, a save's temporary included and the files
// another tab saved since taken away, and it never answers when the
// storage is full.  A file goes to the storage when the program names it
// (guardado: storage_put).  A refused storage
// is unmounted again: left mounted, every fsync under it would try the
// database and fail.  A browser that never answers counts as refusing after
// 5 s.
EM_ASYNC_JS(int, storage_open, (const char *dir), {
    const t = Module.talo;
    if (t.storage !== null) return t.storage;
    const path = UTF8ToString(dir);
    try {
        FS.mkdir(path);
    } catch (e) { /* there already */ }
    t.storage_dir = path;
    t.storage = await new Promise((resolve) => {
        let mounted = false, settled = false;
        const settle = (ok) => {
            if (settled) return;
            settled = true;
            clearTimeout(timer);
            if (!ok && mounted) {
                try {
                    FS.unmount(path);
                } catch (e) { /* not mounted after all */ }
            }
            resolve(ok ? 1 : 0);
        };
        const timer = setTimeout(() => settle(false), 5000);
        try {
            FS.mount(IDBFS, {}, path);
            mounted = true;
            FS.syncfs(true, (err) => {
                const read = IDBFS.syncfs;
                IDBFS.syncfs = (mount, populate, callback) => (populate ? read(mount, populate, callback) : callback(null));
                settle(!err);
            });
        } catch (e) {
            settle(false);
        }
    });
    return t.storage;
});

// The page fills the screen (on) or leaves it; whether it left it by itself
// (the browser's own key) since last asked.
EM_JS(void, page_fullscreen, (int on), {
    const t = Module.talo;
    t.left_fullscreen = false;
    if (on) {
        t.go_fullscreen();
    } else {
        t.want_fullscreen = false;
        if (document.fullscreenElement && document.exitFullscreen) document.exitFullscreen().catch(() => {});
    }
});

EM_JS(int, page_left_fullscreen, (), {
    const t = Module.talo;
    const left = !!(t && t.left_fullscreen);
    if (t) t.left_fullscreen = false;
    return left;
});

// One transaction on the storage's file store (IDBFS's database, where its
// mount keeps the files), fn(store) making its requests: true once it has
// committed, false at once when it fails or aborts (a full storage aborts
// it at the commit), or after 5 s without an answer.
EM_JS(void, storage_define, (), {
    const t = Module.talo;
    t.transaction = (mode, fn) => new Promise((resolve) => {
        const timer = setTimeout(() => resolve(false), 5000);
        const done = (ok) => {
            clearTimeout(timer);
            resolve(ok);
        };
        IDBFS.getDB(t.storage_dir, (err, db) => {
            if (err) return done(false);
            try {
                const tx = db.transaction([IDBFS.DB_STORE_NAME], mode);
                tx.oncomplete = () => done(true);
                tx.onabort = () => done(false);
                tx.onerror = (e) => e.preventDefault();   // the abort follows
                fn(tx.objectStore(IDBFS.DB_STORE_NAME));
            } catch (e) {
                done(false);
            }
        });
    });
});

// The file at path as the program's files hold it now, written to the
// page's storage, or forgotten there when it is gone; false when the
// storage refused it.  Only that file: another tab's files stay as they are.
// Module.talo.store(path) is the same for a page's own files.
EM_JS(void, storage_define_store, (), {
    const t = Module.talo;
    t.store = async (path) => {
        t.saving = true;   // while the file goes to the storage
        const ok = await t.transaction('readwrite', (store) => {
            if (!FS.analyzePath(path).exists) {
                store.delete(path);
                return;
            }
            const stat = FS.stat(path);
            store.put({ timestamp: stat.mtime, mode: stat.mode, contents: FS.readFile(path) }, path);
        });
        t.failed[path] = !ok;
        t.saving = false;
        return ok;
    };
});

EM_ASYNC_JS(int, storage_put, (const char *file), {
    const t = Module.talo;
    if (!t || !t.storage) return 1;
    return (await t.store(UTF8ToString(file))) ? 1 : 0;
});

// Holds path against the page's other tabs (a Web Lock of its name, 5 s of
// waiting at most: a tab that never lets go does not stop this one), then
// reads it again as the storage keeps it, unless the last save of it
// failed: the program's copy is then the newer.
EM_ASYNC_JS(void, storage_hold, (const char *file), {
    const t = Module.talo;
    if (!t || !t.storage) return;
    const path = UTF8ToString(file);
    if (navigator.locks) {
        await new Promise((granted) => {
            let given = false;
            const give = () => {
                if (given) return false;
                given = true;
                clearTimeout(timer);
                granted();
                return true;
            };
            const timer = setTimeout(give, 5000);
            navigator.locks.request('talo:' + path, () => {
                if (!give()) return undefined;   // come too late: let go at once
                return new Promise((release) => { t.held[path] = release; });
            }).catch(give);
        });
    }
    if (t.failed[path]) return;
    let stored = null;
    await t.transaction('readonly', (store) => {
        const request = store.get(path);
        request.onsuccess = () => { stored = request.result; };
    });
    if (stored && stored.contents) {
        try {
            FS.writeFile(path, stored.contents);
            FS.utime(path, stored.timestamp, stored.timestamp);
        } catch (e) { /* kept as the program's files have it */ }
    }
});

EM_JS(void, storage_release, (const char *file), {
    const t = Module.talo;
    const path = UTF8ToString(file);
    if (t && t.held[path]) t.held[path]();
    if (t) delete t.held[path];
});

// The canvas's words: its label, and the line the program reads.
EM_JS(void, page_describe, (const char *text), {
    const t = Module.talo;
    const label = UTF8ToString(text);
    if (t && t.canvas && t.canvas.getAttribute('aria-label') !== label) t.canvas.setAttribute('aria-label', label);
});

EM_JS(void, page_line, (int most), {
    const t = Module.talo;
    if (t && t.canvas) t.canvas.dispatchEvent(new CustomEvent('talolinea', { detail: most }));
});

// The page no longer runs a program: its keys go to the browser again.
EM_JS(void, page_close, (), {
    if (Module.talo) Module.talo.active = false;
});
// clang-format on

//-----------------------------------------------------------------------------
// [SECTION] Window and its picture
// The window's picture is an RGBA copy of what the canvas shows, kept here:
// show_buffer and direct mode change it and put the changed rectangle on
// the canvas at once.
//-----------------------------------------------------------------------------

// clang-format off
EM_JS(void, page_put, (const unsigned char *rgba, int x, int y, int w, int h), {
    const t = Module.talo;
    const image = new ImageData(new Uint8ClampedArray(HEAPU8.buffer, rgba, t.width * t.height * 4), t.width, t.height);
    t.ctx.putImageData(image, 0, 0, x, y, w, h);
    t.frames.count++;
    t.frames.time = performance.now();
});

EM_JS(void, page_icon, (const unsigned char *rgba, int size), {
    const c = document.createElement('canvas');
    c.width = c.height = size;
    const data = new ImageData(new Uint8ClampedArray(HEAPU8.buffer, rgba, size * size * 4).slice(), size, size);
    c.getContext('2d').putImageData(data, 0, 0);
    let link = document.querySelector('link[rel=icon]');
    if (!link) {
        link = document.createElement('link');
        link.rel = 'icon';
        document.head.appendChild(link);
    }
    link.href = c.toDataURL('image/png');
});
// clang-format on

static std::vector<unsigned char> picture;   // Wancho x Walto RGBA
static bool opened = false;
static char *frame = nullptr;                // the core's frame buffer

// Puts r of the picture on the canvas.
static void present(Rect r) {
    r = inside(r, Wancho, Walto);
    if (!r.empty()) page_put(picture.data(), int(r.x), int(r.y), int(r.w), int(r.h));
}

static void set_rgba(int64_t x, int64_t y, unsigned long pixel) {
    unsigned char *p = &picture[size_t(4 * (y * Wancho + x))];
    p[0] = static_cast<unsigned char>(pixel >> 16);
    p[1] = static_cast<unsigned char>(pixel >> 8);
    p[2] = static_cast<unsigned char>(pixel);
    p[3] = 255;
}

static void fill_rgba(Rect r, unsigned long pixel) {
    r = inside(r, Wancho, Walto);
    for (int64_t y = r.y; y < r.y + r.h; y++)
        for (int64_t x = r.x; x < r.x + r.w; x++) set_rgba(x, y, pixel);
}

namespace backend {

// Says once that the page's storage keeps nothing.
static void storage_refused() {
    static bool said = false;
    if (!said) fputs(core::say("El navegador no guarda datos: lo de esta visita se pierde al cerrarla\n"), stderr);
    said = true;
}

int open_window(int w, int h, const char *title) {
    page_open(w, h, title);
    storage_define();
    storage_define_store();
    if (!storage_open(TALO_ALMACEN)) storage_refused();
    return 24;   // the canvas takes 8 bits a component
}

void attach_buffer(char *pixels) {
    frame = pixels;
    picture.assign(size_t(4) * size_t(Wancho) * size_t(Walto), 255);   // white, as a new window
    opened = true;
    present({0, 0, Wancho, Walto});
    if (COMPLETA) page_fullscreen(1);
}

void close_window() {
    opened = false;
    page_close();
}

void fullscreen(bool on) { page_fullscreen(on); }

bool window_open() { return opened; }

void show_buffer(int sx, int sy, int dx, int dy, unsigned w, unsigned h) {
    int64_t x = sx, y = sy;
    // Sizes as the interface takes them: past INT_MAX they are negative, no copy.
    const Rect r = clip_copy(x, y, {dx, dy, int(w), int(h)}, Wancho, Walto, Wancho, Walto);
    const uint32_t *src = reinterpret_cast<const uint32_t *>(frame);
    for (int64_t j = 0; j < r.h; j++)
        for (int64_t i = 0; i < r.w; i++) set_rgba(r.x + i, r.y + j, src[(y + j) * Wancho + x + i]);
    present(r);
}

uint32_t picture_hash(const char *pixels, size_t bytes) { return recording::frame_hash(pixels, bytes); }

void set_icon(const std::vector<unsigned long> &icon) {
    // The largest square of _NET_WM_ICON's list: width, height, pixels.
    size_t best = 0, at = 0;
    unsigned long size = 0;
    for (size_t k = 0; k + 2 <= icon.size(); k += 2 + icon[k] * icon[k + 1])
        if (icon[k] >= size) {
            size = icon[k];
            best = k;
            at = k + 2;
        }
    if (size == 0 || at + size * size > icon.size() || icon[best + 1] != size) return;
    std::vector<unsigned char> rgba(size * size * 4);
    for (size_t i = 0; i < size * size; i++) {
        const unsigned long argb = icon[at + i];
        rgba[4 * i] = static_cast<unsigned char>(argb >> 16);
        rgba[4 * i + 1] = static_cast<unsigned char>(argb >> 8);
        rgba[4 * i + 2] = static_cast<unsigned char>(argb);
        rgba[4 * i + 3] = static_cast<unsigned char>(argb >> 24);
    }
    page_icon(rgba.data(), int(size));
}

//-----------------------------------------------------------------------------
// [SECTION] Colours
// A colour is the canvas's 8-bit components of the 6-bit ones, as a 24-bit
// TrueColor X server shows them: the same pixels as the X11 build at depth
// 24.
//-----------------------------------------------------------------------------

void alloc_colours(const unsigned char *rgb, int n, unsigned long *out) {
    for (int k = 0; k < n; k++) out[k] = truecolour_pixel(rgb + 3 * k);
}

//-----------------------------------------------------------------------------
// [SECTION] Direct mode and the bitmap font
// Direct mode draws into the picture, as X11's server does: points, lines
// with both ends, rectangles, clears, and text in the bitmap font, 8 x 8
// cells of ink on paper (where X11 uses a server font).
//-----------------------------------------------------------------------------

static unsigned long ink_pixel = 0, paper_pixel = 0;

void direct_colours(unsigned long ink, unsigned long paper) {
    ink_pixel = ink;
    paper_pixel = paper;
}

void direct_point(int x, int y) {
    fill_rgba({x, y, 1, 1}, ink_pixel);
    present({x, y, 1, 1});
}

void direct_line(int x1, int y1, int x2, int y2) {
    const int64_t ax = core::wire_coord(x1), ay = core::wire_coord(y1), bx = core::wire_coord(x2),
                  by = core::wire_coord(y2);
    const int64_t dx = std::abs(bx - ax), dy = -std::abs(by - ay), sx = ax < bx ? 1 : -1, sy = ay < by ? 1 : -1;
    int64_t err = dx + dy, x = ax, y = ay;
    for (;;) {
        fill_rgba({x, y, 1, 1}, ink_pixel);
        if (x == bx && y == by) break;
        const int64_t e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
    present(core::corners_box(ax, ay, bx, by));
}

void direct_fill(int x, int y, unsigned w, unsigned h) {
    const Rect r{core::wire_coord(x), core::wire_coord(y), core::wire_size(w), core::wire_size(h)};
    fill_rgba(r, ink_pixel);
    present(r);
}

void direct_clear(bool set_colour, unsigned long pixel) {
    static unsigned long fill = 0xffffff;   // white at first, as the window's background
    if (set_colour) fill = pixel;
    fill_rgba({0, 0, Wancho, Walto}, fill);
    present({0, 0, Wancho, Walto});
}

void direct_text(int x, int y, const char *s, int count) {
    for (int k = 0; k < count; k++) {
        const unsigned char c = static_cast<unsigned char>(s[k]);
        for (int row = 0; row < 8; row++) {
            const unsigned bits = core::glyph_rows(c)[row];
            for (int col = 0; col < 8; col++)
                fill_rgba({x + 8 * k + col, y + row, 1, 1}, (bits << col) & 0x80 ? ink_pixel : paper_pixel);
        }
    }
    present({x, y, 8 * int64_t(count > 0 ? count : 0), 8});
}

void select_font(const char *) { bitmap_font_cells(); }

}  // namespace backend

//-----------------------------------------------------------------------------
// [SECTION] Events
// The page's events as Module.talo.events left them: read, taken and
// dropped there; the pads' (the Gamepad API) are read into it at each
// reading of the events and, while a pad is connected, every 16 ms of a
// wait.  A wait sleeps on a promise that a new event or the time settles,
// so a waiting page with no pad takes no processor time.
//-----------------------------------------------------------------------------

// clang-format off
EM_JS(int, page_events, (int *out, int max), {
    const list = Module.talo ? Module.talo.events : [];
    const n = Math.min(list.length, max);
    for (let i = 0; i < n; i++)
        for (let k = 0; k < 4; k++) HEAP32[(out >> 2) + 4 * i + k] = list[i][k];
    return list.length;
});

EM_JS(void, page_take, (int n), {
    if (Module.talo) Module.talo.events.splice(n, 1);
});

// A key's name by its code into out (size bytes); 0 when no key has it.
EM_JS(int, page_key_name, (int code, char *out, int size), {
    const name = Module.talo && Module.talo.name_of ? Module.talo.name_of(code) : null;
    if (name === null) return 0;
    stringToUTF8(name, out, size);
    return 1;
});

// What a press of the key named name gives, into out[0..2]; 0 for none.
EM_JS(int, page_key_of_name, (const char *name, int *out), {
    const key = Module.talo && Module.talo.key_of ? Module.talo.key_of(UTF8ToString(name)) : null;
    if (!key) return 0;
    HEAP32.set(key, out >> 2);
    return 1;
});

EM_JS(void, page_drop_keys, (), {
    // Keys (1, 2) and the pads' buttons (8, 9).
    if (Module.talo) Module.talo.events = Module.talo.events.filter((e) => ![1, 2, 8, 9].includes(e[0]));
});

EM_JS(void, page_count_wait, (), {
    if (Module.talo) Module.talo.waits++;
});

// The pads connected, as the page's events have said.
EM_JS(int, page_pad_count, (), {
    return Module.talo && Module.talo.pads ? Module.talo.pads.size : 0;
});

// Each connected pad's state into out, 4 ints a pad: its index, the
// pressed buttons of the standard layout (bit k for button k, 0..16) and its
// left stick's axes in millionths; returns how many.
EM_JS(int, page_pads, (int *out, int max), {
    const pads = navigator.getGamepads ? navigator.getGamepads() : [];
    let n = 0;
    for (const pad of pads) {
        if (!pad || !pad.connected || n >= max) continue;
        let pressed = 0;
        pad.buttons.forEach((b, k) => { if (k < 17 && (b.pressed || b.value > 0.5)) pressed |= 1 << k; });
        const axis = (k) => Math.round(1e6 * Math.max(-1, Math.min(1, pad.axes[k] || 0)));
        HEAP32.set([pad.index, pressed, axis(0), axis(1)], (out >> 2) + 4 * n++);
    }
    return n;
});

// A pad's event queued behind the page's others.
EM_JS(void, page_push, (int tipo, int tecla, int pad), {
    if (Module.talo) Module.talo.events.push([tipo, 0, tecla, pad]);
});

// The one sleep: ms milliseconds, or until an event comes when wake is set.
EM_ASYNC_JS(void, page_sleep, (double ms, int wake), {
    const t = Module.talo || {};
    if (!wake) t.sleeps++;
    await new Promise((resolve) => {
        let timer = null;
        const done = () => {
            if (timer !== null) clearTimeout(timer);
            if (t.wake === done) t.wake = null;
            resolve();
        };
        if (ms >= 0) timer = setTimeout(done, ms);
        if (wake) t.wake = done;
    });
});
// clang-format on

// The pads' state as last read, by the page's index, turned into events
// where it changed: the standard layout's buttons as the library's, the
// cross and the left stick as its directions.  A pad gone lets its buttons go.
namespace {

struct PadSeen {
    int index;
    core::PadButtons buttons, stick;
};
std::vector<PadSeen> pads_seen;

// The library's button for each button of the standard layout (0: none).
constexpr int kStandardButtons[17] = {
    TALO_MANDO_SUR, TALO_MANDO_ESTE, TALO_MANDO_OESTE, TALO_MANDO_NORTE, TALO_MANDO_HOMBRO_IZQ,
    TALO_MANDO_HOMBRO_DER, 0, 0, TALO_MANDO_SELECCION, TALO_MANDO_INICIO, 0, 0,
    TALO_MANDO_ARRIBA, TALO_MANDO_ABAJO, TALO_MANDO_IZQUIERDA, TALO_MANDO_DERECHA, 0,
};

void read_pads() {
    if (pads_seen.empty() && page_pad_count() == 0) return;
    int raw[4 * 16];
    const int n = page_pads(raw, 16);
    std::vector<PadSeen> now;
    std::vector<Evento> changes;
    for (int i = 0; i < n; i++) {
        const int *r = raw + 4 * i;
        const auto was = std::find_if(pads_seen.begin(), pads_seen.end(), [&](const PadSeen &p) { return p.index == r[0]; });
        PadSeen p{r[0], 0, was == pads_seen.end() ? 0 : was->stick};
        for (int k = 0; k < 17; k++)
            if ((r[1] >> k & 1) && kStandardButtons[k]) p.buttons |= core::pad_bit(kStandardButtons[k]);
        p.stick = core::stick_directions(r[2] / 1e6, r[3] / 1e6, p.stick);
        core::pad_changes(p.index, was == pads_seen.end() ? 0 : was->buttons | was->stick, p.buttons | p.stick, changes);
        now.push_back(p);
    }
    for (const PadSeen &p : pads_seen)
        if (std::none_of(now.begin(), now.end(), [&](const PadSeen &q) { return q.index == p.index; }))
            core::pad_changes(p.index, p.buttons | p.stick, 0, changes);
    pads_seen = std::move(now);
    for (const Evento &e : changes) page_push(e.tipo, e.tecla, e.codigo);
}

// While a pad is connected a wait reads the pads this often, milliseconds
// (about a display frame): the Gamepad API brings no events of its own.
constexpr int64_t kPadPollMs = 16;

}  // namespace

namespace backend {

int pad_count() { return page_pad_count(); }

void read_events(std::vector<Evento> &waiting) {
    if (page_left_fullscreen()) COMPLETA = 0;
    read_pads();
    std::vector<int> raw(4 * 64);
    int n = page_events(raw.data(), 64);
    if (n > 64) {
        raw.resize(4 * size_t(n));
        n = page_events(raw.data(), n);
    }
    waiting.resize(size_t(n));
    for (int i = 0; i < n; i++) waiting[size_t(i)] = {raw[4 * i], raw[4 * i + 1], raw[4 * i + 2], raw[4 * i + 3]};
}

void take_event(size_t n) { page_take(int(n)); }

// What the pads have sent by now goes with the keys.
void drop_key_events() {
    read_pads();
    page_drop_keys();
}

const char *key_name(int code) {
    static char name[32];
    return page_key_name(code, name, sizeof name) ? name : nullptr;
}

bool key_of_name(const char *name, Evento &e) {
    int key[3];
    if (!page_key_of_name(name, key)) return false;
    e = {TALO_PULSA, key[0], key[1], key[2]};
    return true;
}

bool wait_event(int64_t us, bool (*wakes)(const Evento &)) {
    page_count_wait();
    const int64_t until = monotonic_ns() + us * 1000;
    std::vector<Evento> waiting;
    for (;;) {
        read_events(waiting);
        for (const Evento &e : waiting)
            if (!wakes || wakes(e)) return true;
        int64_t left = us < 0 ? -1 : until - monotonic_ns();
        if (us >= 0 && left <= 0) return false;
        if (page_pad_count() > 0 && (left < 0 || left > kPadPollMs * 1000000)) left = kPadPollMs * 1000000;
        page_sleep(left < 0 ? -1.0 : double(left) / 1e6, 1);
    }
}

//-----------------------------------------------------------------------------
// [SECTION] Clock and the one sleep
//-----------------------------------------------------------------------------

void time_of_day(int64_t &sec, int64_t &usec) { posix_time_of_day(sec, usec); }

int64_t monotonic_ns() { return posix_monotonic_ns(); }

void sleep_us(int64_t us) {
    if (us > 0) page_sleep(double(us) / 1000.0, 0);
}

}  // namespace backend

//-----------------------------------------------------------------------------
// [SECTION] Sound
// A square-wave oscillator through WebAudio at -18 dB, as X11's beeper,
// with 2 ms fades.  A page may sound only after a gesture: the context is
// made once sound is asked for and the page has had a key (at that key when
// it comes later); tones before it are silent.  With nothing sounding for a
// second the context is suspended, so that a silent page costs no
// processor time, and the next tone resumes it.
//-----------------------------------------------------------------------------

// clang-format off
EM_JS(void, page_sound, (int on), {
    const t = Module.talo;
    if (!t) return;
    // A context's resume, suspend and close answer with promises that a
    // close while they wait rejects: nothing to report then.
    const quietly = (promise) => promise.catch(() => {});
    if (!on) {
        if (t.audio) quietly(t.audio.close());
        clearTimeout(t.idle);
        t.audio = t.osc = t.gain = null;
        t.sound_wanted = false;
        return;
    }
    t.sound_wanted = true;
    t.sound_ready = t.sound_ready || (() => {
        if (t.audio) {
            if (t.audio.state === 'suspended' && t.tone) quietly(t.audio.resume());
            return;
        }
        const AC = window.AudioContext || window.webkitAudioContext;
        if (!AC) return;
        const audio = new AC();
        const osc = audio.createOscillator();
        const gain = audio.createGain();
        osc.type = 'square';
        gain.gain.value = 0;
        osc.connect(gain);
        gain.connect(audio.destination);
        osc.start();
        t.audio = audio;
        t.osc = osc;
        t.gain = gain;
        t.set_tone(t.tone || 0);
    });
    t.set_tone = t.set_tone || ((hz) => {
        t.tone = hz;
        if (!t.audio) return;
        clearTimeout(t.idle);
        if (hz) {
            if (t.audio.state === 'suspended') quietly(t.audio.resume());
        } else {
            t.idle = setTimeout(() => { if (t.audio && !t.tone) quietly(t.audio.suspend()); }, 1000);
        }
        const now = t.audio.currentTime;
        if (hz) t.osc.frequency.setValueAtTime(hz, now);
        t.gain.gain.cancelScheduledValues(now);
        t.gain.gain.setTargetAtTime(hz ? 0.125 : 0, now, 0.0007);
    });
    if (navigator.userActivation && navigator.userActivation.hasBeenActive) t.sound_ready();
});

EM_JS(void, page_tone, (int hz), {
    const t = Module.talo;
    if (t && t.set_tone) t.set_tone(hz);
});
// clang-format on

namespace backend {

void sound_start() { page_sound(1); }
void sound_stop() { page_sound(0); }
void tone(uint32_t hz) { page_tone(int(hz)); }

//-----------------------------------------------------------------------------
// [SECTION] Files
// A file saved under TALO_ALMACEN goes to the page's storage, and one held
// is held against the page's other tabs.
//-----------------------------------------------------------------------------

static bool stored(const char *path) { return strncmp(path, TALO_ALMACEN "/", sizeof TALO_ALMACEN) == 0; }

bool file_saved(const char *path) { return !stored(path) || storage_put(path); }

// The page's files are its own, in its memory: a recording goes to the new
// file the page names.
FILE *open_recording(const char *path, const char *, std::string &why) {
    why.clear();
    return fopen(path, "wb");
}

void file_hold(const char *path) {
    if (stored(path)) storage_hold(path);
}

void file_release(const char *path) {
    if (stored(path)) storage_release(path);
}

void line_input(int most) { page_line(most); }

void describe(const char *text) { page_describe(text); }

}  // namespace backend
