'use strict';
// Lighthouse's four categories for the browser game, on the mobile and the
// desktop presets: the site served by support/web/serve.js on a free port,
// audited by the lighthouse CLI given (with the system's chromium), one run
// a preset.  Prints a line a preset with the scores (0-100), the metrics
// that make up performance, and the bytes the first visit transferred; the
// failing audits of each category below 100, named.
//
//   node scripts/lighthouse.js LIGHTHOUSE_BIN SITE_DIR [REPORT_DIR]
const { execFile } = require('node:child_process');
const { promisify } = require('node:util');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { serve } = require('../support/web/serve.js');
const { findChromium } = require('../support/web/browser.js');

const [bin, site, reports = fs.mkdtempSync(path.join(os.tmpdir(), 'lighthouse-'))] = process.argv.slice(2);
if (reports) fs.mkdirSync(reports, { recursive: true });
if (!bin || !site) {
    process.stderr.write('usage: lighthouse.js LIGHTHOUSE_BIN SITE_DIR [REPORT_DIR]\n');
    process.exit(2);
}

const METRICS = [
    ['first-contentful-paint', 'FCP', 'ms'], ['largest-contentful-paint', 'LCP', 'ms'],
    ['total-blocking-time', 'TBT', 'ms'], ['cumulative-layout-shift', 'CLS', ''], ['speed-index', 'SI', 'ms'],
];

(async () => {
    const server = await serve(site);
    try {
        for (const preset of ['mobile', 'desktop']) {
            const out = path.join(reports, `${preset}.json`);
            const args = [server.url, '--output=json', `--output-path=${out}`, '--quiet',
                          '--chrome-flags=--headless --disable-gpu' + (process.getuid?.() === 0 ? ' --no-sandbox' : '')];
            if (preset === 'desktop') args.push('--preset=desktop');
            // Not a synchronous child: this process serves the site meanwhile.
            await promisify(execFile)(bin, args, { env: { ...process.env, CHROME_PATH: findChromium() } });
            const lhr = JSON.parse(fs.readFileSync(out, 'utf8'));
            const scores = Object.values(lhr.categories).map((c) => `${c.title} ${Math.round(c.score * 100)}`);
            const metrics = METRICS.map(([id, name, unit]) => {
                const v = lhr.audits[id].numericValue;
                return `${name} ${unit ? Math.round(v) + ' ' + unit : v.toFixed(3)}`;
            });
            const bytes = lhr.audits['total-byte-weight'].numericValue;
            console.log(`${preset}: ${scores.join(', ')}; ${metrics.join(', ')}; transferred ${bytes} bytes`);
            for (const c of Object.values(lhr.categories)) {
                if (c.score === 1) continue;
                const failing = c.auditRefs.map((r) => lhr.audits[r.id])
                    .filter((a) => a.score !== null && a.score < 1 && a.scoreDisplayMode !== 'informative'
                            && a.scoreDisplayMode !== 'manual' && a.scoreDisplayMode !== 'notApplicable');
                console.log(`  ${c.title}: ${failing.map((a) => `${a.id} (${a.score})`).join(', ')}`);
            }
        }
        // Every file of the site, as the server sends it to chromium.
        let visit = 0;
        const sizes = [];
        for (const file of fs.readdirSync(site)) {
            const res = await fetch(server.url + file, { headers: { 'Accept-Encoding': 'gzip, deflate, br, zstd' } });
            const bytes = Number(res.headers.get('content-length'));
            await res.arrayBuffer();
            visit += bytes;
            sizes.push(`${file} ${bytes}${res.headers.get('content-encoding') ? ' ' + res.headers.get('content-encoding') : ''}`);
        }
        console.log(`first visit, as sent: ${visit} bytes (${sizes.join(', ')})`);
        console.log(`reports in ${reports}`);
    } finally {
        await server.close();
    }
})().catch((err) => {
    process.stderr.write(`lighthouse.js: ${err.message}\n`);
    process.exit(1);
});
