'use strict';
// The page on a phone held upright (390 x 844 CSS pixels, ratio 2, touch),
// a round started by its "Empezar" button and played a moment by its
// controls, as a PNG: node scripts/phone-shot.js SITE_DIR OUT.png
const { serve } = require('../support/web/serve.js');
const { Browser } = require('../support/web/browser.js');

const [site, out] = process.argv.slice(2);
(async () => {
    const server = await serve(site);
    const browser = await Browser.launch({ args: ['--accept-lang=es-ES,es'] });   // the game's own language
    try {
        const page = await browser.page();
        await page.emulateTouch(390, 844, 2);
        await page.navigate(`${server.url}index.html?mute`);
        await page.waitFor('window.Module && Module.talo && Module.talo.frames.count > 0', { what: 'the game' });
        await page.tap('#mandos button[aria-label="Empezar"]');
        await page.waitFor(`/^Partida/.test(document.getElementById('talo').getAttribute('aria-label'))`,
                           { what: 'the play screen' });
        // Two pieces dropped, the third left falling.
        for (const label of ['Izquierda', 'Bajar', 'Derecha', 'Bajar']) {
            const before = await page.evaluate('Module.talo.frames.count');
            await page.tap(`#mandos button[aria-label="${label}"]`);
            await page.waitFor(`/ [1-9][0-9]* puntos/.test(document.getElementById('talo').getAttribute('aria-label'))
                                || Module.talo.frames.count > ${before} + 20`, { what: `the picture after ${label}` });
        }
        await page.screenshot(out);
    } finally {
        await browser.close();
        await server.close();
    }
})().catch((err) => {
    process.stderr.write(`phone-shot.js: ${err.message}\n`);
    process.exit(1);
});
