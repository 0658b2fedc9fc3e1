'use strict';
// The page served by the world table's server (zafiruna-servidor as built,
// on a free local port, with an SQLite file of its own and its real
// verifier): a round played by keys to the name entry is sent only when the
// player asks, and the server keeps it, in time, with the score the game
// showed; the table's view by the keyboard and by touch lists it, and its
// link replays it in the page with every picture equal.  Served by the
// static server alone, the page shows neither.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { openGame, withGame, toPlay, screens, gameDir, setting, WAIT_MS } = require('./game.js');

const SERVER = setting('ZAFIRUNA_SERVIDOR');

// The server on a free port of 127.0.0.1, serving the browser build: the
// host that openGame takes.
async function startServer(dir) {
    const child = spawn(SERVER, ['--puerto', '0', '--direccion', '127.0.0.1', '--base', path.join(dir, 'tabla.db'),
                                 '--web', gameDir], { stdio: ['ignore', 'pipe', 'inherit'] });
    const url = await new Promise((resolve, reject) => {
        let out = '';
        child.stdout.on('data', (d) => {
            out += d;
            const m = out.match(/http:\/\/127\.0\.0\.1:\d+\//);
            if (m) resolve(m[0]);
        });
        child.on('exit', (status) => reject(new Error(`the server ended with status ${status}: ${out}`)));
    });
    return {
        url,
        close: () => new Promise((done) => {
            if (child.exitCode !== null) return done();
            child.on('exit', done);
            child.kill('SIGTERM');
        }),
    };
}

const get = async (url) => {
    const r = await fetch(url);
    assert.equal(r.status, 200, `${url}: ${r.status}`);
    return r.json();
};

const hidden = (id) => `document.getElementById('${id}').hidden`;

describe('the world table in the page', () => {
    let dir, host, game, score, row;
    before(async () => {
        dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zafi-web-world-'));
        host = await startServer(dir);
        game = await openGame({ host, browser: { profile: path.join(dir, 'perfil') } });
        assert.equal(await game.page.evaluate('window.tablaMundial'), true, 'the page has no world table');
    });
    after(async () => {
        if (game) await game.close();
        else if (host) await host.close();
        fs.rmSync(dir, { recursive: true, force: true });
    });

    it('sends a round with a name only when asked, and the server keeps the score the game showed', async () => {
        await toPlay(game);
        await game.dropUntilOver();
        await game.until('the name entry', (s) => screens.entry(s));
        assert.equal(await game.page.evaluate(hidden('enviar')), true, 'offered before a name was entered');
        await game.page.type('WEB');
        await game.page.press('Return');
        const table = await game.until('the table with WEB first', (s) => screens.tableRow(s, 0, 'WEB') !== null);
        score = screens.tableRow(table, 0, 'WEB');
        await game.page.waitFor(`!${hidden('enviar')}`, { what: '"Enviar a la tabla mundial" to show', timeout: WAIT_MS });
        assert.deepEqual(await get(`${host.url}api/tabla?todas=1`), [], 'sent before the player asked');

        await game.page.click('#enviar');
        const said = `WEB: ${score} puntos, puesto 1 en la tabla mundial`;
        await game.page.waitFor(`document.getElementById('aviso').textContent.includes(${JSON.stringify(said)})`,
                                { what: `the foot to say "${said}"`, timeout: WAIT_MS });
        assert.equal(await game.page.evaluate(hidden('enviar')), true, 'still offered once sent');
        // The token asked for at the round's start covered it: in time.
        [row] = await get(`${host.url}api/tabla`);
        assert.deepEqual({ ...row, fecha: undefined, id: undefined },
                         { puesto: 1, nombre: 'WEB', puntos: score, nivel: 1, fecha: undefined, id: undefined });
    });

    it('lists it in the table\'s view, by the keyboard, with a link that replays it', async () => {
        assert.ok(row, 'no round was kept');
        await game.page.evaluate(`document.getElementById('ver-mundial').focus()`);
        await game.page.press('Return');
        await game.page.waitFor(`document.querySelectorAll('#mundial-filas tr').length === 1`,
                                { what: 'the view to list the round', timeout: WAIT_MS });
        const shown = await game.page.evaluate(`(() => {
            const cells = [...document.querySelectorAll('#mundial-filas td')];
            return { cells: cells.slice(0, 4).map((c) => c.textContent), link: cells[5].querySelector('a').getAttribute('href'),
                     focus: document.activeElement.id };
        })()`);
        assert.deepEqual(shown, { cells: ['1', 'WEB', String(score), '1'], link: `?replay=/api/partidas/${row.id}`,
                                  focus: 'mundial-cerrar' });
        // Tab goes round the view's controls; Escape closes it and gives the
        // focus back to the button that opened it.
        const stops = [];
        for (let k = 0; k < 4; k++) {
            await game.page.press('Tab');
            stops.push(await game.page.evaluate('document.activeElement.id || document.activeElement.tagName'));
        }
        assert.deepEqual(stops, ['mundial-nivel', 'mundial-todas', 'A', 'mundial-cerrar']);
        await game.page.press('Escape');
        assert.deepEqual(await game.page.evaluate(`[${hidden('mundial')}, document.activeElement.id]`),
                         [true, 'ver-mundial']);

        const replay = await game.browser.page();
        await replay.navigate(`${host.url}index.html${shown.link}&fast`);
        await replay.waitFor(`document.getElementById('aviso').textContent.includes('todas iguales')`,
                             { what: 'the replay to compare every picture equal', timeout: WAIT_MS });
        await replay.waitFor(`document.getElementById('fin-texto').textContent === 'Fin de la repeticion'`,
                             { what: 'the replay\'s end', timeout: WAIT_MS });
    });

    it('opens and closes the view by touch on a phone', async () => {
        const phone = await game.browser.page();
        await phone.emulateTouch(390, 844);
        await phone.navigate(`${host.url}index.html`);
        await phone.waitFor(`!${hidden('ver-mundial')}`, { what: '"Tabla mundial" to show', timeout: WAIT_MS });
        await phone.tap('#ver-mundial');
        await phone.waitFor(`document.querySelectorAll('#mundial-filas tr').length === 1`,
                            { what: 'the view to list the round', timeout: WAIT_MS });
        const layout = await phone.evaluate(`(() => {
            const sizes = [...document.querySelectorAll('#mundial select, #mundial button, #mundial label')]
                .map((e) => e.getBoundingClientRect().height);
            return { smallest: Math.min(...sizes), scroll: document.documentElement.scrollWidth, width: innerWidth };
        })()`);
        assert.ok(layout.smallest >= 44, `a control ${layout.smallest} px high`);
        assert.equal(layout.scroll, layout.width, 'the page scrolls sideways');
        await phone.tap('#mundial-cerrar');
        assert.equal(await phone.evaluate(hidden('mundial')), true);
    });
});

describe('the world table in an English page', () => {
    it('speaks English, and asks for a token when a round starts', async () => {
        const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zafi-web-world-en-'));
        try {
            const host = await startServer(dir);
            await withGame({ host, query: '?idioma=en' }, async (game) => {
                const texts = `['ver-mundial', 'enviar', 'mundial-titulo', 'mundial-cerrar']
                    .map((id) => document.getElementById(id).textContent)`;
                assert.deepEqual(await game.page.evaluate(texts),
                                 ['World table', 'Send to the world table', 'World table', 'Close']);
                await toPlay(game);
                await game.page.waitFor(`performance.getEntriesByType('resource').some((e) => e.name.endsWith('/api/fichas'))`,
                                        { what: 'a token asked for', timeout: WAIT_MS });
            });
        } finally {
            fs.rmSync(dir, { recursive: true, force: true });
        }
    });
});

describe('the page on a static host', () => {
    it('shows neither the sending nor the table', async () => {
        await withGame({}, async (game) => {
            await game.until('the table', (s) => screens.table(s));
            assert.deepEqual(await game.page.evaluate(`[window.tablaMundial === true, document.getElementById('ver-mundial'),
                                                         document.getElementById('enviar')]`), [false, null, null]);
        });
    });
});
