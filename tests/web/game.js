'use strict';
// What the game's browser tests share: the browser build's game
// (TALO_WEB_GAME: <build>/web/run) served on a local port and played in
// headless chromium, and the readers of its canvas (screens.js) on the host
// build's data files (TALO_RUN_DIR) and the X11 window's pictures of the
// same screens (TALO_X11_SCREENS, written by drivers/x11screens).  ctest
// sets all three.
//
// The game's state is read from the canvas only.  Every wait polls it until
// it shows what is waited for, with a generous time-out, and says on
// failure what it waited for.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { serve } = require('../../support/web/serve.js');
const { Browser } = require('../../support/web/browser.js');
const { Shot, Screens, emptyWell, findPiece } = require('./screens.js');

function setting(name) {
    if (!process.env[name]) {
        process.stderr.write(`${name} is not set: run this through ctest\n`);
        process.exit(2);
    }
    return process.env[name];
}

const gameDir = setting('TALO_WEB_GAME');
const screens = new Screens({ runDir: setting('TALO_RUN_DIR'), x11Dir: setting('TALO_X11_SCREENS') });

// The longest any wait waits: a loaded machine may run many browsers.
const WAIT_MS = 60000;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

class Game {
    constructor(server, browser, page, query) {
        this.server = server;
        this.browser = browser;
        this.page = page;
        this.query = query;
    }

    get url() {
        return `${this.server.url}index.html${this.query}`;
    }

    async shot() {
        return new Shot(await this.page.canvas('#talo'));
    }

    // The first shot that test accepts; what names the wait in the error.
    async until(what, test, { timeout = WAIT_MS } = {}) {
        const end = Date.now() + timeout;
        for (;;) {
            const s = await this.shot();
            if (test(s)) return s;
            if (Date.now() > end) throw new Error(`timed out after ${timeout} ms waiting for ${what}`);
            await sleep(15);
        }
    }

    // The same, also saying when the canvas came to pass test, on
    // Date.now()'s clock: after `after` (the start of the last shot that
    // failed it; since, a moment known to come before, when the first shot
    // passes) and by `by` (the end of the shot that passed, which began at
    // `start`).  The bounds hold however slowly the shots come.
    async untilTimed(what, test, { since = -Infinity, timeout = WAIT_MS } = {}) {
        const end = Date.now() + timeout;
        for (let after = since; ;) {
            const start = Date.now(), s = await this.shot(), by = Date.now();
            if (test(s)) return { shot: s, after, by, start };
            if (by > end) throw new Error(`timed out after ${timeout} ms waiting for ${what}`);
            after = start;
            await sleep(15);
        }
    }

    // Waits until the canvas equals the X11 window's picture of a screen,
    // pixel for pixel (RGB); the error says how many differ and where the
    // first one is, in the last shot before the time-out.
    async showsX11(name, options) {
        await this.shows(screens.x11(name), `the X11 window's ${name}`, options);
    }

    // The same for a picture ({ width, height, rgb }) that what names.
    async shows(picture, what, { timeout = WAIT_MS } = {}) {
        const end = Date.now() + timeout;
        for (;;) {
            const d = (await this.shot()).diff(picture);
            if (d.count === 0) return;
            if (Date.now() > end) {
                throw new Error(`the canvas did not show ${what} within ${timeout} ms: `
                                + `${d.count} pixels differ, the first at (${d.first.x}, ${d.first.y}), `
                                + `${d.first.got} where it shows ${d.first.want}`);
            }
            await sleep(15);
        }
    }

    // Checks that the canvas stays as it is for ms: a pause holds.  The
    // wait is the length of the check, not a guess at when something ends.
    async holds(ms) {
        const before = await this.shot();
        await sleep(ms);
        return before.same(await this.shot());
    }

    // The falling piece over the well without it (emptyWell by default).
    piece(s, without = emptyWell()) {
        return findPiece(screens.well(s), without);
    }

    // Taps space, one press at a time once the last one has shown (the well
    // changed), until GAME OVER or the name entry shows.
    async dropUntilOver() {
        const over = (s) => screens.gameOver(s) || screens.entry(s);
        const end = Date.now() + WAIT_MS;
        while (Date.now() < end) {
            const before = await this.shot();
            if (over(before)) return;
            const well = JSON.stringify(screens.well(before));
            await this.page.press('Space');
            const changeEnd = Date.now() + 2000;
            while (Date.now() < changeEnd) {
                const s = await this.shot();
                if (over(s)) return;
                if (JSON.stringify(screens.well(s)) !== well) break;
                await sleep(15);
            }
        }
        throw new Error(`no GAME OVER within ${WAIT_MS} ms of spaces`);
    }

    // The page's own text: the messages at its foot, a line each, and
    // whether the end shows.
    async pageState() {
        return this.page.evaluate(`({
            aviso: [...document.getElementById('aviso').children].map((e) => e.textContent).join('\\n'),
            fin: getComputedStyle(document.getElementById('fin')).display !== 'none',
        })`);
    }

    // Waits until the end shows over the picture.
    async ended({ timeout = WAIT_MS } = {}) {
        await this.page.waitFor(`getComputedStyle(document.getElementById('fin')).display !== 'none'`,
                                { what: 'the end to show', timeout });
    }

    // The canvas on the screen in device pixels ({ x, y, w, h } from the
    // top left of its room, the page's box for the picture, and the room's
    // vw, vh), and the largest whole scale of the room.
    async placement() {
        return this.page.evaluate(`(() => {
            const c = document.getElementById('talo'), k = devicePixelRatio;
            const r = c.getBoundingClientRect(), room = c.parentElement.getBoundingClientRect();
            const vw = room.width * k, vh = room.height * k;
            return { x: (r.left - room.left) * k, y: (r.top - room.top) * k, w: r.width * k, h: r.height * k, vw, vh,
                     largest: Math.max(1, Math.floor(Math.min(vw / 320, vh / 200))) };
        })()`);
    }

    // The settings file in the page's storage as the game left it in the
    // program's files; null while there is none.
    async ajustes() {
        return this.page.evaluate(`(() => {
            const FS = Module.FS;
            return FS.analyzePath('/almacen/ajustes').exists ? FS.readFile('/almacen/ajustes', { encoding: 'utf8' }) : null;
        })()`);
    }

    // Waits until the settings file passes test (given null while there is
    // none) and the page's storage holds what the game wrote; returns its
    // text.
    async ajustesUntil(what, test) {
        const end = Date.now() + WAIT_MS;
        for (;;) {
            const text = await this.ajustes();
            if (test(text) && !(await this.page.evaluate('Module.talo?.saving'))) return text;
            if (Date.now() > end) throw new Error(`timed out waiting for the settings ${what}; they hold ${text}`);
            await sleep(15);
        }
    }

    // Writes text as the settings file, into the page's storage too.
    async writeAjustes(text) {
        await this.page.evaluate(`(async () => {
            Module.FS.writeFile('/almacen/ajustes', ${JSON.stringify(text)});
            if (!(await Module.talo.store('/almacen/ajustes'))) throw new Error('the storage refused the settings');
            return 0;
        })()`);
    }

    // Clicks the page's element that saves the game's recording (or does
    // what act does), and returns what the browser downloaded.
    async download(selector, act = () => this.page.click(selector)) {
        if (!this.downloads) {
            this.downloads = fs.mkdtempSync(path.join(os.tmpdir(), 'zafi-web-downloads-'));
            await this.browser.send('Browser.setDownloadBehavior',
                                    { behavior: 'allowAndName', downloadPath: this.downloads, eventsEnabled: true });
        }
        const done = this.browser.waitEvent('Browser.downloadProgress', {
            predicate: (p) => p.state !== 'inProgress', what: `the download by ${selector}`, timeout: WAIT_MS,
        });
        await act();
        const { state, guid } = await done;
        assert.equal(state, 'completed', `the download by ${selector}`);
        return fs.readFileSync(path.join(this.downloads, guid));
    }

    // The game loaded in another window of the same browser and profile,
    // which closes with this one.
    async another() {
        const page = await this.browser.page({ newWindow: true });
        const other = new Game(this.server, this.browser, page, this.query);
        await page.navigate(other.url);
        return other;
    }

    // The keys of the page's storage (the files IndexedDB keeps).
    async storedFiles() {
        return this.page.evaluate(`new Promise((resolve, reject) => {
            const open = indexedDB.open('/almacen');
            open.onerror = () => reject(open.error);
            open.onsuccess = () => {
                const keys = open.result.transaction('FILE_DATA').objectStore('FILE_DATA').getAllKeys();
                keys.onsuccess = () => { open.result.close(); resolve(keys.result); };
                keys.onerror = () => reject(keys.error);
            };
        })`);
    }

    async close() {
        await this.browser.close();
        await this.server.close();
        if (this.downloads) fs.rmSync(this.downloads, { recursive: true, force: true });
    }
}

// The game served and loaded in a new chromium.  options: browser (for
// Browser.launch: profile, blockStorage, args), server (for serve), dir
// (the folder served, the game's by default), host (a server already
// serving it: { url, close }, instead of serve), query (after index.html,
// e.g. "?mute"), prepare (called with the page before the game loads).
async function openGame({ browser = {}, server = {}, dir = gameDir, host, query = '', prepare } = {}) {
    const srv = host || await serve(dir, server);
    let b;
    try {
        // A browser whose language is Spanish, the game's own, unless the
        // test says another.
        b = await Browser.launch({ timeout: WAIT_MS, ...browser, args: ['--accept-lang=es-ES,es', ...(browser.args || [])] });
        const page = await b.page();
        const game = new Game(srv, b, page, query);
        if (prepare) await prepare(page);
        await page.navigate(game.url);
        return game;
    } catch (err) {
        if (b) await b.close();
        await srv.close();
        throw err;
    }
}

// The canvas placed as placement() read it shows each picture pixel as a
// scale x scale square of device pixels, centred in its room.
function assertPlaced(where, scale) {
    assert.deepEqual([where.w, where.h].map(Math.round), [320 * scale, 200 * scale], 'the canvas\'s size');
    for (const [at, room, size] of [[where.x, where.vw, where.w], [where.y, where.vh, where.h]]) {
        assert.ok(Math.abs(at - (room - size) / 2) <= 1, `placed at ${at} of ${room}`);
    }
}

// Starts a round from the table, the title or the help (where Space
// starts one) and waits for its play screen: the game left alone shows a
// demo instead, which Space leaves for the title first.
async function toPlay(game) {
    let pressed = 0;
    return game.until('the play screen', (s) => {
        if (screens.play(s) && !screens.demo(s)) return true;
        if (Date.now() - pressed > 500) {
            pressed = Date.now();
            game.page.press('Space').catch(() => {});
        }
        return false;
    });
}

// A game opened as openGame opens it and brought to the play screen.
async function openInPlay(options) {
    const game = await openGame(options);
    try {
        await toPlay(game);
    } catch (err) {
        await game.close();
        throw err;
    }
    return game;
}

// Runs play(game) on a game opened as openGame opens it, closing it after.
async function withGame(options, play) {
    const game = await openGame(options);
    try {
        return await play(game);
    } finally {
        await game.close();
    }
}

module.exports = { openGame, withGame, openInPlay, toPlay, assertPlaced, screens, emptyWell, gameDir, setting, WAIT_MS, sleep };
