'use strict';
// What the browser tests share: the folder of built pages (TALO_WEB_SITE,
// set by ctest), a server on it, and chromium.
const path = require('node:path');
const { serve } = require('../../support/web/serve.js');
const { Browser } = require('../../support/web/browser.js');

const site = process.env.TALO_WEB_SITE;
if (!site) {
    process.stderr.write('TALO_WEB_SITE is not set: run this through ctest\n');
    process.exit(2);
}

// A server on the site and a browser with one page, for a describe's
// before; close() ends both (the browser it holds then, which a test may
// have replaced).
async function openSite(options = {}) {
    const server = await serve(site, options.server);
    const browser = await Browser.launch(options.browser);
    const page = await browser.page();
    return {
        server, browser, page,
        url: (file) => server.url + file,
        async close() {
            await this.browser.close();
            await server.close();
        },
    };
}

module.exports = { site, openSite, serve, Browser, path };
