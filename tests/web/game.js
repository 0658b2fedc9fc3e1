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

    // Waits until the canvas equals the X11 window's picture of a screen,
    // pixel for pixel (RGB); the error says how many differ and where the
    // first one is, in the last shot before the time-out.
    async showsX11(name, { timeout = WAIT_MS } = {}) {
        const picture = screens.x11(name);
        const end = Date.now() + timeout;
        for (;;) {
            const d = (await this.shot()).diff(picture);
            if (d.count === 0) return;
            if (Date.now() > end) {
                throw new Error(`the canvas did not show the X11 window's ${name} within ${timeout} ms: `
                                + `${d.count} pixels differ, the first at (${d.first.x}, ${d.first.y}), `
                                + `${d.first.got} where X11 shows ${d.first.want}`);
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

    // The page's own text: the message at its foot, and whether the end
    // shows.
    async pageState() {
        return this.page.evaluate(`({
            aviso: document.getElementById('aviso').textContent,
            fin: getComputedStyle(document.getElementById('fin')).display !== 'none',
        })`);
    }

    async close() {
        await this.browser.close();
        await this.server.close();
    }
}

// The game served and loaded in a new chromium.  options: browser (for
// Browser.launch: profile, blockStorage, args), server (for serve), query
// (after index.html, e.g. "?mute"), prepare (called with the page before
// the game loads).
async function openGame({ browser = {}, server = {}, query = '', prepare } = {}) {
    const srv = await serve(gameDir, server);
    let b;
    try {
        b = await Browser.launch({ timeout: WAIT_MS, ...browser });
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

// Waits through the table and the title to the play screen.
async function toPlay(game) {
    return game.until('the play screen', (s) => screens.play(s));
}

module.exports = { openGame, toPlay, screens, emptyWell, WAIT_MS, sleep };
