'use strict';
// The page as an installed web app: chromium's installability check finds
// nothing wanting; with the service worker in charge, a reload with the
// server gone plays the game, its table kept; and a new version of the site
// replaces the old one at the next visit, its cache the only one left.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { serve } = require('../../support/web/serve.js');
const { openGame, toPlay, screens, gameDir } = require('./game.js');

// The service worker in charge of the page (its first visit's ends with
// clients.claim).
const CONTROLLED = 'navigator.serviceWorker.ready.then(() => !!navigator.serviceWorker.controller)';
const CACHES = 'caches.keys()';

describe('installed and offline', () => {
    let game, site;
    before(async () => {
        // A copy of the site, which the last case changes as a new build would.
        site = fs.mkdtempSync(path.join(os.tmpdir(), 'zafi-web-site-'));
        fs.cpSync(gameDir, site, { recursive: true });
        game = await openGame({ dir: site });
        await game.until('the table', (s) => screens.table(s));
        await game.page.waitFor(CONTROLLED, { what: 'the service worker in charge' });
    });
    after(async () => {
        await game.close();
        fs.rmSync(site, { recursive: true, force: true });
    });

    it('can be installed', async () => {
        const { installabilityErrors } = await game.page.send('Page.getInstallabilityErrors');
        assert.deepEqual(installabilityErrors, []);
        const manifest = await game.page.send('Page.getAppManifest');
        assert.deepEqual(manifest.errors, []);
    });

    it('plays a reload with no server, the table as the storage keeps it', async () => {
        await toPlay(game);
        const port = game.server.port;
        await game.server.close();
        try {
            await game.page.reload({ cached: true });
            await game.showsX11('table');
            await toPlay(game);
            assert.deepEqual(game.page.errors, []);
        } finally {
            game.server = await serve(site, { port });
        }
    });

    it('takes a new version at the next visit, and drops the old one\'s cache', async () => {
        const [old] = await game.page.evaluate(CACHES);
        assert.match(old, /^zafiruna-[0-9a-f]{12}$/);
        const version = old.slice('zafiruna-'.length), next = 'f'.repeat(12);
        for (const file of ['index.html', 'sw.js']) {
            const at = path.join(site, file);
            fs.writeFileSync(at, fs.readFileSync(at, 'utf8').replaceAll(version, next));
        }
        await game.page.reload({ cached: true });
        await game.page.waitFor(`${CACHES}.then((k) => k.join() === 'zafiruna-${next}')`,
                                { what: 'the new version\'s cache alone' });
        await game.page.reload({ cached: true });
        assert.equal(await game.page.evaluate('VERSION'), next);
        await game.until('the table', (s) => screens.table(s));
    });
});
