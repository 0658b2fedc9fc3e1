'use strict';
// IndexedDB through emscripten's IDBFS: a file written and synced is read
// back after a reload and after chromium restarts on the same profile; a
// context of its own starts empty; a storage that refuses leaves a table for
// the session, said once.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { openSite, Browser } = require('./harness.js');

async function loaded(page) {
    return page.waitFor('window.storeState && storeState.count >= 0 && storeState',
                        { what: 'the program to load its folder' });
}

async function save(page) {
    const saves = await page.evaluate('storeState.saves');
    await page.press('S');
    return page.waitFor(`storeState.saves > ${saves} && storeState`, { what: 'a save' });
}

describe('IDBFS', () => {
    let s, profile;
    before(async () => {
        profile = fs.mkdtempSync(path.join(os.tmpdir(), 'talo-profile-'));
        s = await openSite({ browser: { profile } });
        await s.page.navigate(s.url('store.html'));
    });
    after(async () => {
        await s.close();
        fs.rmSync(profile, { recursive: true, force: true });
    });

    it('starts with no file, and keeps what it saves across a reload', async () => {
        assert.deepEqual(await loaded(s.page), { count: 0, persistent: 1, saves: 0, messages: [] });
        await save(s.page);
        assert.equal((await save(s.page)).count, 2);
        await s.page.reload();
        assert.deepEqual(await loaded(s.page), { count: 2, persistent: 1, saves: 0, messages: [] });
    });

    it('keeps it on disk, across a restart of chromium on the same profile', async () => {
        await s.browser.close();
        s.browser = await Browser.launch({ profile });
        s.page = await s.browser.page();
        await s.page.navigate(s.url('store.html'));
        assert.equal((await loaded(s.page)).count, 2);
    });

    it('starts empty in a browser context of its own, and keeps it there', async () => {
        const context = await s.browser.newContext();
        const page = await s.browser.page({ browserContextId: context });
        await page.navigate(s.url('store.html'));
        assert.equal((await loaded(page)).count, 0);
        await save(page);
        await page.reload();
        assert.deepEqual(await loaded(page), { count: 1, persistent: 1, saves: 0, messages: [] });
    });
});

// Two storages that refuse: site data blocked in the profile (IndexedDB's
// open fails), and an opaque origin (a sandboxed page: open throws).
const REFUSING = [
    ['site data blocked', { browser: { blockStorage: true } }],
    ['an opaque origin', {
        server: { headers: { 'Content-Security-Policy': 'sandbox allow-scripts',
                             'Access-Control-Allow-Origin': '*' } },
    }],
];
for (const [name, options] of REFUSING) {
    describe(`IDBFS with ${name}`, () => {
        let s;
        before(async () => {
            s = await openSite(options);
            await s.page.navigate(s.url('store.html'));
        });
        after(async () => { await s.close(); });

        it('plays on with a table for the session and says so once', async () => {
            const first = await loaded(s.page);
            assert.equal(first.persistent, 0);
            await save(s.page);
            await save(s.page);
            assert.deepEqual(await save(s.page), {
                count: 3, persistent: 0, saves: 3,
                messages: ['the scores are kept for this session only'],
            });
            await s.page.reload();
            assert.equal((await loaded(s.page)).count, 0);
        });
    });
}
