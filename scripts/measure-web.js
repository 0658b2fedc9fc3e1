'use strict';
// The browser game's figures, measured in headless chromium on a local
// server (scripts/measure-web.sh runs it after the builds):
//   - the sizes of the page's files, plain and gzipped (-9);
//   - the first picture: from the navigation's start to the first put on
//     the canvas after which it shows the score table, on the page's clock,
//     over several loads;
//   - the tick rate while playing: the program's event waits (the tick's
//     sleep, Module.talo.waits) counted over unattended play, second by
//     second;
//   - key to canvas: a 7 or 9 pressed at a random moment beside a falling
//     piece, from the keydown's time stamp to the first put on the canvas
//     after which the lane it moves to has changed, both on the page's
//     clock; a press whose move does not show within a second is lost;
//   - the processor time of chromium's renderer processes (and of all its
//     processes) from /proc, in play, paused by P and paused by a hidden
//     page.
//
//   node scripts/measure-web.js GAME_DIR RUN_DIR COLOURS_DIR [samples] [loads] [seconds]
//
// GAME_DIR is the browser build's run directory (index.html, zafiruna.*),
// RUN_DIR a host build's (zafi.pcx, topaz.fon: the canvas is read with
// them), COLOURS_DIR holds x11screens' colours.txt.
const fs = require('node:fs');
const path = require('node:path');
const zlib = require('node:zlib');
const { serve } = require('../support/web/serve.js');
const { Browser, cpuSeconds } = require('../support/web/browser.js');
const { Shot, Screens } = require('../tests/web/screens.js');

const [gameDir, runDir, coloursDir] = process.argv.slice(2, 5);
const samples = Number(process.argv[5] || 100);
const loads = Number(process.argv[6] || 15);
const seconds = Number(process.argv[7] || 10);
if (!coloursDir) {
    process.stderr.write('usage: measure-web.js GAME_DIR RUN_DIR COLOURS_DIR [samples] [loads] [seconds]\n');
    process.exit(2);
}
const screens = new Screens({ runDir, x11Dir: coloursDir });
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const EMPTY = 8;

function percentile(values, p) {
    const v = [...values].sort((a, b) => a - b);
    return v.length ? v[Math.min(v.length - 1, Math.round(p * (v.length - 1)))] : NaN;
}
const ms = (v) => v.toFixed(1);

function sizes() {
    console.log('Sizes (bytes, plain / gzip -9):');
    let total = 0;
    for (const name of ['zafiruna.wasm', 'zafiruna.js', 'zafiruna.data', 'index.html']) {
        const bytes = fs.readFileSync(path.join(gameDir, name));
        const gz = zlib.gzipSync(bytes, { level: 9 }).length;
        if (name !== 'zafiruna.data' && name !== 'index.html') total += gz;
        console.log(`  ${name}: ${bytes.length} / ${gz}`);
    }
    console.log(`  wasm + js gzipped: ${total} (${(total / 1024).toFixed(1)} KiB)`);
}

// Before the page's scripts: every put on a 320x200 canvas checked for the
// score table (its frame's sides in one colour, black inside), the time of
// the first one that shows it kept.
const WATCH_TABLE = `(() => {
    const put = CanvasRenderingContext2D.prototype.putImageData;
    const same = (a, b) => a[0] === b[0] && a[1] === b[1] && a[2] === b[2];
    CanvasRenderingContext2D.prototype.putImageData = function (...args) {
        put.apply(this, args);
        if (window.__table || this.canvas.width !== 320) return;
        const at = (x, y) => this.getImageData(x, y, 1, 1).data;
        const left = at(20, 100), right = at(300, 100), inside = at(21, 100);
        if (same(left, right) && left.some((v) => v) && !inside[0] && !inside[1] && !inside[2])
            window.__table = performance.now();
    };
})();`;

async function firstPicture(url) {
    // A browser of its own: the pages it leaves behind stay out of the
    // processor figures.
    const browser = await Browser.launch({ timeout: 60000 });
    const page = await browser.page();
    await page.send('Page.addScriptToEvaluateOnNewDocument', { source: WATCH_TABLE });
    const times = [], loadsAt = [];
    for (let i = 0; i < loads; i++) {
        await page.navigate('about:blank');
        await page.navigate(url);
        times.push(await page.waitFor('window.__table', { what: 'the score table' }));
        loadsAt.push(await page.evaluate('performance.getEntriesByType("navigation")[0].loadEventEnd'));
    }
    await browser.close();
    console.log(`First picture (navigation start to the table's pixels on the canvas), ${loads} loads:`);
    console.log(`  first load ${ms(times[0])} ms; all: median ${ms(percentile(times, 0.5))}, `
                + `min ${ms(Math.min(...times))}, max ${ms(Math.max(...times))} ms`);
    console.log(`  load event: median ${ms(percentile(loadsAt, 0.5))} ms`);
}

// The canvas as the measurement reads it.
class Play {
    constructor(page) {
        this.page = page;
    }

    async shot() {
        return new Shot(await this.page.canvas('#talo'));
    }

    async until(what, test, timeout = 60000) {
        const end = Date.now() + timeout;
        for (;;) {
            const s = await this.shot();
            if (test(s)) return s;
            if (Date.now() > end) throw new Error(`no ${what} within ${timeout} ms`);
            await sleep(10);
        }
    }
}

// The piece followed: its lane, its three tile codes from the top and the
// row of its top tile.  A new one is found in lane 3 once its three tiles
// show, after its first step.
class Piece {
    constructor() {
        this.lane = 0;
    }

    find(well) {
        if (this.lane && this.at(well, this.lane)) return true;
        this.lane = 0;
        const codes = [0, 1, 2].map((r) => well[3][r]);
        if (!codes.every((c) => c >= 1 && c <= 6)) return false;
        this.codes = codes;
        this.lane = 3;
        this.top = 0;
        return true;
    }

    // Whether lane's highest tiles are the piece's, and where.
    at(well, lane) {
        let r = 0;
        while (r < 12 && well[lane][r] === EMPTY) r++;
        if (r > 9 || [0, 1, 2].some((i) => well[lane][r + i] !== this.codes[i])) return false;
        this.top = r;
        return true;
    }

    roomBelow(well) {
        let n = 0;
        while (this.top + 3 + n < 12 && well[this.lane][this.top + 3 + n] === EMPTY) n++;
        return n;
    }
}

// In the page: the keydown's time stamp, and the first put after which the
// watched rectangle of the canvas differs from what it held when armed.
const WATCH_KEYS = `(() => {
    const t = Module.talo, put = t.ctx.putImageData.bind(t.ctx);
    window.__key = null;
    window.__watch = null;
    addEventListener('keydown', (e) => { window.__key = e.timeStamp; }, true);
    const rect = (w) => t.ctx.getImageData(w.x, w.y, w.w, w.h).data;
    t.ctx.putImageData = (...args) => {
        put(...args);
        const w = window.__watch;
        if (!w || w.at) return;
        const now = rect(w);
        for (let i = 0; i < now.length; i++) {
            if (now[i] !== w.before[i]) {
                w.at = performance.now();
                return;
            }
        }
    };
    window.__arm = (x, y, w, h) => {
        window.__key = null;
        window.__watch = { x, y, w, h, at: 0 };
        window.__watch.before = rect(window.__watch);
    };
})(); 0`;

async function keyToCanvas(play) {
    const page = play.page;
    await page.evaluate(WATCH_KEYS);
    const times = [];
    let lost = 0, unclear = 0, pieces = 0;
    const piece = new Piece();
    const end = Date.now() + 20 * 60000;
    let lastPlay = Date.now();
    while (times.length + lost < samples && Date.now() < end) {
        const s = await play.shot();
        if (!screens.play(s)) {
            // The table, the title or a name entry (an empty Return ends it).
            if (Date.now() - lastPlay > 1000 && screens.entry(s)) await page.press('Return');
            await sleep(20);
            continue;
        }
        lastPlay = Date.now();
        const well = screens.well(s);
        if (!piece.find(well)) {
            await sleep(5);
            continue;
        }
        if (piece.roomBelow(well) < 2) {
            piece.lane = 0;   // it lands soon: the next one
            pieces++;
            continue;
        }
        const l = piece.lane, r = piece.top, last = Math.min(r + 4, 11);
        const free = (lane) => lane >= 1 && lane <= 6 && [...Array(last - r + 1).keys()].every((i) => well[lane][r + i] === EMPTY);
        // Towards this piece's side of the well, then to and fro there.
        const side = pieces % 2 ? 6 : 1;
        let to = l === side ? (side === 1 ? 2 : 5) : l < side ? l + 1 : l - 1;
        if (!free(to)) to = 2 * l - to;
        if (!free(to)) {
            piece.lane = 0;
            pieces++;
            continue;
        }
        await sleep(Math.random() * 80);
        await page.evaluate(`__arm(${100 + 16 * to}, ${16 * r}, 16, ${16 * (last - r + 1)})`);
        const key = to < l ? '7' : '9';
        await page.keyDown(key);
        let seen = null;
        const t0 = Date.now();
        let held = true;
        while (Date.now() - t0 < 1000) {
            seen = await page.evaluate('__watch.at && __key !== null ? __watch.at - __key : null');
            if (seen !== null) break;
            if (held && Date.now() - t0 >= 100) {
                await page.keyUp(key);
                held = false;
            }
            await sleep(5);
        }
        if (held) await page.keyUp(key);
        const after = screens.well(await play.shot());
        if (seen !== null && piece.at(after, to)) {
            times.push(seen);
            piece.lane = to;
        } else if (seen === null && piece.at(after, l)) {
            lost++;
        } else {
            unclear++;
            piece.lane = 0;
        }
    }
    console.log(`Key to canvas (7 or 9 beside a falling piece, keydown to the put that shows the move), `
                + `${times.length} presses:`);
    console.log(`  median ${ms(percentile(times, 0.5))}, p90 ${ms(percentile(times, 0.9))}, `
                + `max ${ms(Math.max(...times))} ms; lost ${lost}; unclear ${unclear}`);
}

// Processor seconds now: of the page's renderer process, of its main
// thread (TaskDuration), and of chromium's processes by type.  The main
// thread's counter is asked for outside the interval (before its start,
// after its end): the asking is work of the renderer's.
async function cpuNow(browser, page, end = false) {
    if (!page.pid) page.pid = await page.rendererPid();
    const task = end ? null : (await page.metrics()).TaskDuration;
    const now = { page: cpuSeconds(page.pid), ns: runtimeNs(page.pid), by: browser.cpu(), at: process.hrtime.bigint(),
                  task };
    if (end) now.task = (await page.metrics()).TaskDuration;
    return now;
}

// Nanoseconds run by all of a process's threads (schedstat): finer than
// the clock ticks of its stat.
function runtimeNs(pid) {
    let ns = 0;
    for (const task of fs.readdirSync(`/proc/${pid}/task`)) {
        try {
            ns += Number(fs.readFileSync(`/proc/${pid}/task/${task}/schedstat`, 'utf8').split(' ')[0]);
        } catch { /* a thread gone meanwhile */ }
    }
    return ns;
}

function cpuLine(what, from, to, audio) {
    const s = Number(to.at - from.at) / 1e9;
    const pc = (v) => (v / s * 100).toFixed(2);
    const share = (type) => pc((to.by[type] || 0) - (from.by[type] || 0));
    return `  ${what}: the page's renderer ${pc(to.page - from.page)} % of a core, `
           + `${pc((to.ns - from.ns) / 1e9)} % by schedstat (${((to.ns - from.ns) / 1e6).toFixed(1)} ms)`
           + ` (its main thread ${pc(to.task - from.task)} %); all of chromium ${share('all')} % `
           + `(browser ${share('browser')}, renderers ${share('renderer')}, gpu ${share('gpu-process')}, `
           + `utility ${share('utility')}); audio context ${audio}`;
}

const audioState = (page) => page.evaluate('Module.talo.audio ? Module.talo.audio.state : "none"');

// Unattended play from the play screen on: the event waits a second and
// the processor use over the same seconds.
async function playing(browser, play) {
    await play.until('the play screen', (s) => screens.play(s));
    // A key first, as a player's: the sound's context then exists.
    await play.page.press('a');
    const counts = [];
    const from = await cpuNow(browser, play.page);
    let before = await play.page.evaluate('Module.talo.waits'), t0 = Date.now();
    for (let i = 0; i < seconds; i++) {
        await sleep(1000);
        const now = await play.page.evaluate('Module.talo.waits'), t = Date.now();
        counts.push((now - before) / ((t - t0) / 1000));
        before = now;
        t0 = t;
    }
    const to = await cpuNow(browser, play.page, true);
    const mean = counts.reduce((a, b) => a + b, 0) / counts.length;
    console.log(`Tick rate (event waits a second, ${seconds} s of unattended play): mean ${mean.toFixed(2)}, `
                + `each second ${counts.map((c) => c.toFixed(1)).join(' ')}`);
    console.log(`Processor use (${seconds} s each, ${require('node:os').cpus().length} processors):`);
    console.log(cpuLine('in play, unattended (the same seconds)', from, to, await audioState(play.page)));
}

// Processor use over seconds of a pause.  The canvas reads of the
// measurements before leave the page garbage that the renderer would
// collect meanwhile: it is collected first, and the measure starts once a
// second has passed with the renderer under 1 % (it may also still be
// compiling the wasm again).
async function paused(browser, page, what) {
    await page.send('HeapProfiler.collectGarbage');
    if (!page.pid) page.pid = await page.rendererPid();
    for (let i = 0; i < 20; i++) {
        const a = cpuSeconds(page.pid);
        await sleep(1000);
        if (cpuSeconds(page.pid) - a < 0.01) break;
    }
    const counters = 'JSON.stringify([Module.talo.waits, Module.talo.sleeps, Module.talo.frames.count])';
    const before = JSON.parse(await page.evaluate(counters));
    const from = await cpuNow(browser, page);
    await sleep(seconds * 1000);
    const to = await cpuNow(browser, page, true);
    const after = JSON.parse(await page.evaluate(counters));
    console.log(cpuLine(what, from, to, await audioState(page)));
    const [waits, sleeps, frames] = after.map((n, i) => n - before[i]);
    console.log(`    the program meanwhile: ${waits} event waits begun, ${sleeps} sleeps, ${frames} pictures put`);
}

// The play screen with a falling piece, through any table and title, and a
// name entry that an empty Return ends.
async function backToPlay(play) {
    const end = Date.now() + 60000;
    while (Date.now() < end) {
        const s = await play.shot();
        if (screens.play(s) && new Piece().find(screens.well(s))) return;
        if (screens.entry(s)) await play.page.press('Return');
        await sleep(50);
    }
    throw new Error('no play screen within 60 s');
}

async function main() {
    sizes();
    const server = await serve(gameDir);
    const url = server.url + 'index.html';
    await firstPicture(url);
    const browser = await Browser.launch({ timeout: 60000 });
    try {
        const page = await browser.page();
        await page.navigate(url);
        const play = new Play(page);
        await playing(browser, play);
        await keyToCanvas(play);
        await backToPlay(play);
        await page.press('p');
        await play.until('PAUSA', (s) => screens.paused(s));
        await paused(browser, page, 'paused by P');
        await page.press('p');
        await play.until('play again', (s) => !screens.paused(s));
        await page.hide();
        await play.until('PAUSA', (s) => screens.paused(s));
        await paused(browser, page, 'paused by a hidden page');
        await page.show();
    } finally {
        await browser.close();
        await server.close();
    }
}

main().catch((err) => {
    console.error(err);
    process.exit(1);
});
