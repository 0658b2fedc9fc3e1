'use strict';
// A small DevTools-protocol client for the browser tests: it starts
// chromium headless on a pipe (--remote-debugging-pipe: JSON messages ended
// by a NUL, chromium reads fd 3 and writes fd 4) and drives one page or more.
//
//   const browser = await Browser.launch({ profile, args, timeout });
//   const page = await browser.page();          the first tab
//   await page.navigate(url); await page.evaluate('expr');
//   await page.press('ArrowLeft'); await page.canvas();
//   await browser.close();
//
// Every wait has a time-out (options.timeout, else the browser's, 30 s by
// default) and its error says what it waited for; nothing sleeps a fixed
// time.  CHROMIUM names the program when set; otherwise chromium, then
// chromium-browser, is looked for on PATH.
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { keyEvent, dispatchParams } = require('./keys.js');

const DEFAULT_TIMEOUT = 30000;

function findChromium() {
    if (process.env.CHROMIUM) return process.env.CHROMIUM;
    for (const name of ['chromium', 'chromium-browser']) {
        for (const dir of (process.env.PATH || '').split(':')) {
            const file = path.join(dir || '.', name);
            try {
                fs.accessSync(file, fs.constants.X_OK);
                return file;
            } catch { /* next */ }
        }
    }
    throw new Error('chromium not found on PATH (install it, or set CHROMIUM)');
}

// The flags of a quiet, reproducible headless browser: no first-run
// screens, no network of its own (updates, sync, QUIC probes), and no GPU.
function chromiumArgs({ profile, args = [] }) {
    const list = [
        '--headless',
        '--disable-gpu',
        '--disable-quic',
        '--no-first-run',
        '--no-default-browser-check',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
        '--remote-debugging-pipe',
        `--user-data-dir=${profile}`,
        '--window-size=800,600',
    ];
    // Chromium's sandbox refuses to run as root.
    if (process.getuid?.() === 0) list.push('--no-sandbox');
    return list.concat(args, ['about:blank']);
}

function deadline(ms, what, reject) {
    return setTimeout(() => reject(new Error(`timed out after ${ms} ms waiting for ${what}`)), ms);
}

// Processes below pid, each with its chromium --type (browser for pid).
function processTree(rootPid) {
    const children = new Map();
    for (const entry of fs.readdirSync('/proc')) {
        if (!/^\d+$/.test(entry)) continue;
        let stat;
        try {
            stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
        } catch {
            continue;
        }
        const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
        if (!children.has(ppid)) children.set(ppid, []);
        children.get(ppid).push(Number(entry));
    }
    const out = [];
    const walk = (pid) => {
        let type = 'browser';
        try {
            // chromium rewrites its children's titles: the flags are then one
            // string, split at spaces.
            const cmd = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split(/[\0 ]/);
            const flag = cmd.find((a) => a.startsWith('--type='));
            if (flag) type = flag.slice(7);
        } catch {
            return;
        }
        out.push({ pid, type });
        for (const child of children.get(pid) || []) walk(child);
    };
    walk(rootPid);
    return out;
}

// The profile's setting that blocks cookies and site data for every site,
// written before chromium reads it.
function blockSiteData(profile) {
    const dir = path.join(profile, 'Default');
    const file = path.join(dir, 'Preferences');
    fs.mkdirSync(dir, { recursive: true });
    let prefs = {};
    try {
        prefs = JSON.parse(fs.readFileSync(file, 'utf8'));
    } catch { /* a new profile */ }
    prefs.profile = prefs.profile || {};
    prefs.profile.default_content_setting_values = {
        ...prefs.profile.default_content_setting_values,
        cookies: 2,
    };
    fs.writeFileSync(file, JSON.stringify(prefs));
}

let clockTicks = 0;
// Processor time (user + system, seconds) of one process, all its threads.
function cpuSeconds(pid) {
    if (!clockTicks) {
        try {
            clockTicks = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' })) || 100;
        } catch {
            clockTicks = 100;
        }
    }
    try {
        const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
        const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
        return (Number(fields[11]) + Number(fields[12])) / clockTicks;
    } catch {
        return 0;  // gone since the tree was read
    }
}

class Browser {
    // options: profile (a user-data-dir to use and keep; by default a new
    // empty one, removed by close), blockStorage (the profile refuses sites
    // their storage, as when a user blocks site data: IndexedDB's open
    // fails), args (more chromium flags), timeout.
    static async launch(options = {}) {
        const timeout = options.timeout || DEFAULT_TIMEOUT;
        const ownProfile = !options.profile;
        const profile = options.profile || fs.mkdtempSync(path.join(os.tmpdir(), 'talo-chromium-'));
        if (options.blockStorage) blockSiteData(profile);
        const program = options.chromium || findChromium();
        const started = process.hrtime.bigint();
        const proc = spawn(program, chromiumArgs({ profile, args: options.args }), {
            stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'],
            env: options.env || process.env,
        });
        const browser = new Browser(proc, profile, ownProfile, timeout);
        try {
            browser.version = await browser.send('Browser.getVersion', {}, { what: 'chromium to start' });
        } catch (err) {
            await browser.close();
            throw err;
        }
        browser.startupMs = Number(process.hrtime.bigint() - started) / 1e6;
        return browser;
    }

    constructor(proc, profile, ownProfile, timeout) {
        this.proc = proc;
        this.profile = profile;
        this.ownProfile = ownProfile;
        this.timeout = timeout;
        this.nextId = 1;
        this.pending = new Map();
        this.listeners = new Set();
        this.stderr = '';
        this.exited = null;
        this.pages = [];
        let input = Buffer.alloc(0);
        proc.stdio[4].on('data', (chunk) => {
            input = Buffer.concat([input, chunk]);
            let end;
            while ((end = input.indexOf(0)) >= 0) {
                const text = input.subarray(0, end).toString('utf8');
                input = input.subarray(end + 1);
                this.receive(JSON.parse(text));
            }
        });
        proc.stdio[3].on('error', () => { /* reported by the exit */ });
        proc.stderr.on('data', (chunk) => {
            this.stderr = (this.stderr + chunk.toString()).slice(-16384);
        });
        const ended = (why, resolve) => {
            if (this.exited) return;
            this.exited = why;
            for (const { reject, method, timer } of this.pending.values()) {
                clearTimeout(timer);
                reject(new Error(`chromium ended (${why}) before answering ${method}`
                                 + `\n${this.stderrTail()}`));
            }
            this.pending.clear();
            resolve();
        };
        this.exitPromise = new Promise((resolve) => {
            proc.on('exit', (code, signal) => ended(signal || `status ${code}`, resolve));
            // A program that cannot be started: no exit follows.
            proc.on('error', (err) => ended(err.message, resolve));
        });
        this.killOnExit = () => proc.kill('SIGKILL');
        process.on('exit', this.killOnExit);
    }

    stderrTail() {
        return this.stderr.split('\n').slice(-12).join('\n');
    }

    receive(msg) {
        if (msg.id !== undefined) {
            const call = this.pending.get(msg.id);
            if (!call) return;
            this.pending.delete(msg.id);
            clearTimeout(call.timer);
            if (msg.error) {
                call.reject(new Error(`${call.method}: ${msg.error.message}`
                                      + (msg.error.data ? ` (${msg.error.data})` : '')));
            } else {
                call.resolve(msg.result);
            }
            return;
        }
        for (const listener of [...this.listeners]) {
            if (listener.method === msg.method
                && (listener.sessionId === undefined || listener.sessionId === msg.sessionId)) {
                listener.fn(msg.params, msg);
            }
        }
    }

    // One command; sessionId sends it to an attached target.
    send(method, params = {}, { sessionId, timeout, what } = {}) {
        if (this.exited) {
            return Promise.reject(new Error(`chromium has ended; cannot send ${method}`));
        }
        const id = this.nextId++;
        const ms = timeout || this.timeout;
        return new Promise((resolve, reject) => {
            const timer = deadline(ms, what || `the answer to ${method}`, (err) => {
                this.pending.delete(id);
                reject(err);
            });
            this.pending.set(id, { resolve, reject, method, timer });
            const msg = { id, method, params };
            if (sessionId) msg.sessionId = sessionId;
            this.proc.stdio[3].write(JSON.stringify(msg) + '\0');
        });
    }

    // fn(params) for every event of that method (from that session); returns
    // the function that stops listening.
    on(method, fn, sessionId) {
        const listener = { method, fn, sessionId };
        this.listeners.add(listener);
        return () => this.listeners.delete(listener);
    }

    // The next event of that method that predicate accepts.  The promise's
    // cancel() stops the wait (and its timer) when it is no longer wanted.
    waitEvent(method, { sessionId, predicate = () => true, timeout, what } = {}) {
        const ms = timeout || this.timeout;
        let off = () => {};
        let timer = null;
        const promise = new Promise((resolve, reject) => {
            timer = deadline(ms, what || `the event ${method}`, (err) => {
                off();
                reject(err);
            });
            off = this.on(method, (params) => {
                if (!predicate(params)) return;
                off();
                clearTimeout(timer);
                resolve(params);
            }, sessionId);
        });
        promise.cancel = () => {
            off();
            clearTimeout(timer);
        };
        return promise;
    }

    // The first tab, or a new one (in browserContextId when given, in a
    // window of its own: see newContext; newWindow: a window of its own in
    // this profile).  The page is brought to front, so a new tab in the same
    // window hides the ones before it.
    async page({ newTab = false, newWindow = false, browserContextId } = {}) {
        let targetId;
        if (!newTab && !newWindow && !browserContextId) {
            const { targetInfos } = await this.send('Target.getTargets');
            const first = targetInfos.find((t) => t.type === 'page'
                && !this.pages.some((p) => p.targetId === t.targetId));
            if (first) targetId = first.targetId;
        }
        if (!targetId) {
            const params = { url: 'about:blank' };
            if (browserContextId) params.browserContextId = browserContextId;
            if (newWindow) params.newWindow = true;
            ({ targetId } = await this.send('Target.createTarget', params));
        }
        const { sessionId } = await this.send('Target.attachToTarget', { targetId, flatten: true });
        const page = new Page(this, targetId, sessionId);
        await page.init();
        this.pages.push(page);
        return page;
    }

    // A new browser context: a profile of its own kept in memory, as an
    // incognito window's.
    async newContext() {
        const { browserContextId } = await this.send('Target.createBrowserContext', {});
        return browserContextId;
    }

    // chromium's processes: [{ pid, type }] with type browser, zygote,
    // renderer, gpu-process, utility...
    processes() {
        return processTree(this.proc.pid);
    }

    // Processor seconds used so far, by process type, summed over the
    // processes of that type, and all of them together.
    cpu() {
        const times = { all: 0 };
        for (const { pid, type } of this.processes()) {
            const s = cpuSeconds(pid);
            times[type] = (times[type] || 0) + s;
            times.all += s;
        }
        return times;
    }

    // The share of one processor that processes of a type (renderer by
    // default) used over the next ms milliseconds: 1 is a whole core.
    async cpuShare(ms, type = 'renderer') {
        const before = this.cpu()[type] || 0;
        const start = process.hrtime.bigint();
        await new Promise((r) => setTimeout(r, ms));
        const seconds = Number(process.hrtime.bigint() - start) / 1e9;
        return ((this.cpu()[type] || 0) - before) / seconds;
    }

    async close() {
        process.off('exit', this.killOnExit);
        if (!this.exited) {
            this.send('Browser.close', {}, { timeout: 5000 }).catch(() => {});
            const timer = setTimeout(() => this.proc.kill('SIGKILL'), 5000);
            await this.exitPromise;
            clearTimeout(timer);
        }
        if (this.ownProfile) fs.rmSync(this.profile, { recursive: true, force: true });
    }
}

class Page {
    constructor(browser, targetId, sessionId) {
        this.browser = browser;
        this.targetId = targetId;
        this.sessionId = sessionId;
        this.logs = [];      // console messages: "type: text"
        this.errors = [];    // uncaught exceptions
    }

    send(method, params = {}, options = {}) {
        return this.browser.send(method, params, { sessionId: this.sessionId, ...options });
    }

    waitEvent(method, options = {}) {
        return this.browser.waitEvent(method, { sessionId: this.sessionId, ...options });
    }

    on(method, fn) {
        return this.browser.on(method, fn, this.sessionId);
    }

    async init() {
        this.on('Runtime.consoleAPICalled', ({ type, args }) => {
            this.logs.push(`${type}: ${args.map((a) => a.value ?? a.description ?? '').join(' ')}`);
        });
        this.on('Runtime.exceptionThrown', ({ exceptionDetails: d }) => {
            this.errors.push(d.exception?.description || d.text);
        });
        await this.send('Page.enable');
        await this.send('Runtime.enable');
        const { windowId } = await this.browser.send('Browser.getWindowForTarget',
                                                     { targetId: this.targetId });
        this.windowId = windowId;
        // A page starts in front with the keyboard focus, as a window just
        // opened.  This focus is the one hide and switchAway can take away
        // (Emulation.setFocusEmulationEnabled fakes one that a key's
        // dispatch replaces with a real one for good).
        await this.send('Page.bringToFront');
        await this.waitFor('document.hasFocus()', { what: 'the page to have the focus' });
    }

    // The page hidden and shown again, as by minimizing its window and
    // restoring it: blur and visibilitychange (hidden), then visibilitychange
    // (visible) and focus.
    async hide() {
        await this.browser.send('Browser.setWindowBounds',
                                { windowId: this.windowId, bounds: { windowState: 'minimized' } });
        await this.waitFor('document.visibilityState === "hidden" && !document.hasFocus()',
                           { what: 'the page to be hidden, without the focus' });
    }

    async show() {
        await this.browser.send('Browser.setWindowBounds',
                                { windowId: this.windowId, bounds: { windowState: 'normal' } });
        await this.waitFor('document.visibilityState === "visible" && document.hasFocus()',
                           { what: 'the page to be visible, with the focus' });
    }

    // The keyboard focus taken by another tab of the window brought to front,
    // and given back by bringing this one to front again: the same events as
    // hide and show.  Headless chromium has no way to take the focus alone
    // from a page that has had a key: another window's focus, focus
    // emulation turned off and another tab's keys all leave it focused.
    async switchAway() {
        if (!this.other) {
            const { targetInfo } = await this.browser.send('Target.getTargetInfo',
                                                           { targetId: this.targetId });
            const { targetId } = await this.browser.send('Target.createTarget', {
                url: 'about:blank', background: true, browserContextId: targetInfo.browserContextId,
            });
            this.other = targetId;
        }
        await this.browser.send('Target.activateTarget', { targetId: this.other });
        await this.waitFor('document.visibilityState === "hidden" && !document.hasFocus()',
                           { what: 'the page to be behind another tab, without the focus' });
    }

    async switchBack() {
        await this.send('Page.bringToFront');
        await this.waitFor('document.visibilityState === "visible" && document.hasFocus()',
                           { what: 'the page to be in front, with the focus' });
    }

    // Loads url and waits for its load event.
    async navigate(url, { timeout } = {}) {
        const loaded = this.waitEvent('Page.loadEventFired', { timeout, what: `the load of ${url}` });
        const result = await this.send('Page.navigate', { url });
        if (result.errorText) {
            loaded.cancel();
            throw new Error(`navigate to ${url}: ${result.errorText}`);
        }
        await loaded;
    }

    // A reload past every cache, or (cached) as a plain reload goes, through
    // the page's service worker.
    async reload({ timeout, cached = false } = {}) {
        const loaded = this.waitEvent('Page.loadEventFired', { timeout, what: 'the reload' });
        await this.send('Page.reload', { ignoreCache: !cached });
        await loaded;
    }

    // The value of a JavaScript expression in the page, a promise awaited.
    async evaluate(expression, { timeout } = {}) {
        const { result, exceptionDetails } = await this.send('Runtime.evaluate', {
            expression,
            awaitPromise: true,
            returnByValue: true,
        }, { timeout, what: `the page to evaluate ${expression.slice(0, 80)}` });
        if (exceptionDetails) {
            const text = exceptionDetails.exception?.description || exceptionDetails.text;
            throw new Error(`in the page, ${expression.slice(0, 80)}: ${text}`);
        }
        return result.value;
    }

    // Waits until expression is truthy, asking the page every few
    // milliseconds; returns its value.  what names the wait in a time-out.
    async waitFor(expression, { what, timeout, interval = 5 } = {}) {
        const ms = timeout || this.browser.timeout;
        const end = Date.now() + ms;
        let last;
        for (;;) {
            last = await this.evaluate(expression);
            if (last) return last;
            if (Date.now() > end) {
                throw new Error(`timed out after ${ms} ms waiting for ${what || expression}`
                                + ` (last value ${JSON.stringify(last)})`
                                + (this.errors.length ? `; page errors: ${this.errors.join('; ')}` : ''));
            }
            await new Promise((r) => setTimeout(r, interval));
        }
    }

    // Waits for a console message matching pattern (a RegExp), seen since
    // the page was opened; returns it.
    async waitLog(pattern, { timeout } = {}) {
        const found = this.logs.find((l) => pattern.test(l));
        if (found) return found;
        const { type, args } = await this.waitEvent('Runtime.consoleAPICalled', {
            timeout,
            what: `a console message matching ${pattern}`,
            predicate: (e) => pattern.test(`${e.type}: ${e.args.map((a) => a.value ?? a.description ?? '').join(' ')}`),
        });
        return `${type}: ${args.map((a) => a.value ?? a.description ?? '').join(' ')}`;
    }

    // Presses (down), releases (up) or strokes (press) a key named as in
    // keys.js; options: shift, ctrl, numLock, autoRepeat.  A shifted key
    // sends the Shift key around it, and one with ctrl the Control key, as a
    // keyboard does.
    async keyDown(name, options = {}) {
        const ev = keyEvent(name, options);
        await this.send('Input.dispatchKeyEvent', dispatchParams(ev, 'down', options));
        return ev;
    }

    async keyUp(name, options = {}) {
        const ev = keyEvent(name, options);
        await this.send('Input.dispatchKeyEvent', dispatchParams(ev, 'up', options));
        return ev;
    }

    async press(name, options = {}) {
        const ev = keyEvent(name, options);
        const around = [];
        if (ev.ctrl) around.push(keyEvent('ControlLeft', { ctrl: true }));
        if (ev.shift) around.push(keyEvent('ShiftLeft', { ctrl: ev.ctrl }));
        for (const m of around) await this.send('Input.dispatchKeyEvent', dispatchParams(m, 'down'));
        await this.send('Input.dispatchKeyEvent', dispatchParams(ev, 'down', options));
        await this.send('Input.dispatchKeyEvent', dispatchParams(ev, 'up', options));
        for (const m of around.reverse()) await this.send('Input.dispatchKeyEvent', dispatchParams(m, 'up'));
        return ev;
    }

    // A click of the left button at the middle of the element selector
    // names, as the pointer gives it.
    async click(selector) {
        const at = await this.evaluate(`(() => {
            const e = document.querySelector(${JSON.stringify(selector)});
            if (!e) return null;
            const r = e.getBoundingClientRect();
            return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
        })()`);
        if (!at) throw new Error(`no element matches ${selector}`);
        for (const type of ['mouseMoved', 'mousePressed', 'mouseReleased']) {
            await this.send('Input.dispatchMouseEvent', { type, ...at, button: type === 'mouseMoved' ? 'none' : 'left',
                                                          clickCount: type === 'mouseMoved' ? 0 : 1 });
        }
    }

    // A touch screen of width x height CSS pixels (a phone's, ratio 3 by
    // default), its touches firing pointer events of type touch.
    async emulateTouch(width, height, ratio = 3) {
        await this.send('Emulation.setDeviceMetricsOverride',
                        { width, height, deviceScaleFactor: ratio, mobile: true });
        await this.send('Emulation.setTouchEmulationEnabled', { enabled: true, maxTouchPoints: 5 });
    }

    // A finger put down (touchStart) or lifted (touchEnd) at the middle of
    // the element selector names; tap does both.
    async touch(selector, type) {
        const at = type === 'touchEnd' ? null : await this.evaluate(`(() => {
            const e = document.querySelector(${JSON.stringify(selector)});
            if (!e) return null;
            const r = e.getBoundingClientRect();
            return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
        })()`);
        if (type !== 'touchEnd' && !at) throw new Error(`no element matches ${selector}`);
        await this.send('Input.dispatchTouchEvent', { type, touchPoints: at ? [at] : [] });
    }

    async tap(selector) {
        await this.touch(selector, 'touchStart');
        await this.touch(selector, 'touchEnd');
    }

    // Strokes each character of text in turn.
    async type(text) {
        for (const ch of text) await this.press(ch);
    }

    // A canvas's pixels: { width, height, data } with data a Buffer of RGBA
    // rows, read with getImageData in the page.
    async canvas(selector = 'canvas') {
        const value = await this.evaluate(`(() => {
            const c = document.querySelector(${JSON.stringify(selector)});
            if (!c) return null;
            const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
            let s = '';
            for (let i = 0; i < d.length; i += 0x8000) {
                s += String.fromCharCode.apply(null, d.subarray(i, i + 0x8000));
            }
            return { width: c.width, height: c.height, data: btoa(s) };
        })()`);
        if (!value) throw new Error(`no canvas matches ${selector}`);
        return { width: value.width, height: value.height, data: Buffer.from(value.data, 'base64') };
    }

    // The page as a PNG (a Buffer), written to file when one is given.
    async screenshot(file) {
        const { data } = await this.send('Page.captureScreenshot', { format: 'png' });
        const png = Buffer.from(data, 'base64');
        if (file) fs.writeFileSync(file, png);
        return png;
    }

    // The process of the renderer that runs this page: the one whose
    // processor time grows while the page keeps its main thread busy for a
    // moment (the browser's own pages, such as its omnibox popup, have
    // renderers of their own).
    async rendererPid() {
        const renderers = this.browser.processes().filter((p) => p.type === 'renderer');
        const before = renderers.map((p) => cpuSeconds(p.pid));
        await this.evaluate('for (const end = performance.now() + 300; performance.now() < end;); 0');
        const grew = renderers.map((p, i) => cpuSeconds(p.pid) - before[i]);
        return renderers[grew.indexOf(Math.max(...grew))].pid;
    }

    // The renderer's own counters (Performance.getMetrics) as an object:
    // TaskDuration and ScriptDuration in seconds of its main thread, ...
    async metrics() {
        await this.send('Performance.enable', {});
        const { metrics } = await this.send('Performance.getMetrics');
        return Object.fromEntries(metrics.map((m) => [m.name, m.value]));
    }

    // The time from a key's press to the first frame drawn after it that
    // changed the canvas.  The page keeps a record of the frames it draws
    // (frames: an expression for { count, time, shown }, performance.now()
    // of the last frame's drawing and of its first animation frame); the
    // key's own event timestamp is read in the page, so both ends are on
    // the page's clock and the polling from here only finds the frame.
    // Returns { ms: press to drawn, shownMs: press to presented (when the
    // page records it), wallMs: from before the dispatch until seen here,
    // frames: how many were drawn meanwhile }.  The key is released after.
    async keyToFrame(name, { frames = 'window.taloFrames', selector = 'canvas', timeout,
                             ...keyOptions } = {}) {
        const hash = `(() => {
            const c = document.querySelector(${JSON.stringify(selector)});
            const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
            let h = 2166136261;
            for (let i = 0; i < d.length; i++) h = Math.imul(h ^ d[i], 16777619);
            return h >>> 0;
        })()`;
        const before = await this.evaluate(`({ count: (${frames}).count, hash: ${hash} })`);
        await this.evaluate(`window.__taloKeyStamp = null;
            addEventListener('keydown', (e) => { window.__taloKeyStamp = e.timeStamp; },
                             { once: true, capture: true }); 0`);
        const t0 = process.hrtime.bigint();
        await this.keyDown(name, keyOptions);
        // Frames that leave the picture as it was (a timer's redraw) do not count.
        let frame = before;
        while (frame.hash === before.hash) {
            frame = await this.waitFor(`(() => {
                const f = ${frames};
                if (f.count === ${frame.count}) return null;
                return { count: f.count, time: f.time, hash: ${hash}, key: window.__taloKeyStamp };
            })()`, { what: `a frame drawn after ${name} that changes ${selector}`, timeout });
        }
        const wallMs = Number(process.hrtime.bigint() - t0) / 1e6;
        await this.keyUp(name, keyOptions);
        let shownMs = null;
        if ((await this.evaluate(`'shown' in (${frames})`))) {
            const shown = await this.waitFor(`(${frames}).shown >= ${frame.time} && (${frames}).shown`,
                                             { what: `the frame after ${name} to be presented`, timeout });
            shownMs = shown - frame.key;
        }
        return { ms: frame.time - frame.key, shownMs, wallMs, frames: frame.count - before.count };
    }

    async close() {
        await this.browser.send('Target.closeTarget', { targetId: this.targetId });
        this.browser.pages = this.browser.pages.filter((p) => p !== this);
    }
}

module.exports = { Browser, Page, findChromium, chromiumArgs, cpuSeconds };
