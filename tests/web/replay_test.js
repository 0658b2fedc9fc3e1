'use strict';
// Replays in the page, against the X11 game: the round that replay.record
// played through XTest with --record (round.rec in TALO_REPLAY_DIR, with
// its duration and the X11 window's picture of its last table), served
// with the page and played by ?replay=round.rec, fast (every picture equal
// to the recorded one, the account at the foot of the page, then the end)
// and at its pace (ending on the recorded table, in about the recorded
// time); a round played in the page by keys, saved from the page after the
// round and at the end, and replayed by the X11 game with every picture
// equal; and files that are no recording of this game, or that another
// site holds, said at the foot of the page with no game started.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { serve } = require('../../support/web/serve.js');
const { loadPpm } = require('./screens.js');
const { openGame, withGame, toPlay, screens, gameDir, setting, WAIT_MS } = require('./game.js');
const { walkRecording, account } = require('./recording.js');
const { Xvfb, runX11Game } = require('./x11.js');

const replayDir = setting('TALO_REPLAY_DIR');
const round = fs.readFileSync(path.join(replayDir, 'round.rec'));
const recorded = walkRecording(round);

// The game's files and the recordings of the cases, served as one site.
let site;
before(() => {
    site = fs.mkdtempSync(path.join(os.tmpdir(), 'zafi-web-replay-'));
    for (const f of fs.readdirSync(gameDir)) fs.copyFileSync(path.join(gameDir, f), path.join(site, f));
    fs.writeFileSync(path.join(site, 'round.rec'), round);
    fs.writeFileSync(path.join(site, 'otro.rec'), 'TALO-REPETICION 1\nprograma otro 1.0\nimagen 320x200 24\n\x48');
    fs.writeFileSync(path.join(site, 'cortada.rec'), round.subarray(0, 30));
});
after(() => fs.rmSync(site, { recursive: true, force: true }));

const endText = (game) => game.page.evaluate(`[...document.querySelectorAll('#fin div, #fin button')]
                                              .map((e) => e.textContent)`);

describe('the X11 round replayed in the page', () => {
    it('fast: every picture as recorded, the account at the foot, then the end', async () => {
        await withGame({ dir: site, query: '?replay=round.rec&fast' }, async (game) => {
            await game.ended();
            const said = account(recorded);
            assert.deepEqual(await game.pageState(), { aviso: said, fin: true });
            assert.ok(game.page.logs.includes(`log: ${said}`), game.page.logs.join('\n'));
            assert.deepEqual(await endText(game), ['Fin de la repeticion', 'Verla otra vez']);
            assert.deepEqual(game.page.errors, []);
        });
    });

    it('at its pace: ends on the recorded table, in about the recorded time', async () => {
        const recordedMs = Number(fs.readFileSync(path.join(replayDir, 'round.txt'), 'utf8'));
        const started = Date.now();
        await withGame({ dir: site, query: '?replay=round.rec' }, async (game) => {
            await game.ended({ timeout: 2 * recordedMs + WAIT_MS });
            const ms = Date.now() - started;
            await game.shows(loadPpm(path.join(replayDir, 'new-table.ppm')), 'the recorded table', { timeout: 0 });
            assert.equal((await game.pageState()).aviso, account(recorded));
            assert.ok(ms > 0.8 * recordedMs, `the replay took ${ms} ms, the recorded round ${recordedMs} ms`);
        });
    });
});

describe('a round played in the page', () => {
    let game, x11;
    before(async () => {
        [game, x11] = await Promise.all([openGame(), Xvfb.start()]);
    });
    after(async () => {
        await Promise.all([game.close(), x11.close()]);
    });

    // The X11 game replays a recording fast through every picture, equal.
    const replaysOnX11 = async (bytes, what) => {
        const walk = walkRecording(bytes);
        assert.deepEqual([walk.program, walk.width, walk.height, walk.depth], ['xzafi', 320, 200, 24], what);
        const file = path.join(site, 'guardada.rec');
        fs.writeFileSync(file, bytes);
        const run = await runX11Game(['--replay', file, '--fast'], { display: x11.display });
        assert.equal(run.status, 0, `${what}: ${run.stderr}`);
        assert.ok(run.stdout.endsWith(`${account(walk)}\n`), `${what}: ${run.stdout}`);
        assert.ok(!run.stderr.includes('repeticion'), `${what}: ${run.stderr}`);
        return walk;
    };

    it('saved after the round and at the end, replays on X11 with every picture equal', async () => {
        await toPlay(game);
        await game.until('the first piece in lane 3', (s) => game.piece(s)?.lane === 3);
        for (const [key, lane] of [['7', 2], ['9', 3], ['9', 4]]) {
            await game.page.press(key);
            await game.until(`the piece in lane ${lane}`, (s) => game.piece(s)?.lane === lane);
        }
        await game.page.press('8');
        await game.dropUntilOver();
        await game.until('the name entry', (s) => screens.entry(s));
        await game.page.type('Ana');
        await game.until('">Ana" typed', (s) => screens.text(s, 90, 75, '>Ana', 1, 4));
        await game.page.press('Return');
        await game.until('the table with Ana first', (s) => screens.tableRow(s, 0, 'Ana') > 0);

        const afterRound = await replaysOnX11(await game.download('#guardar'), 'saved after the round');
        assert.equal(afterRound.ended, false, 'the game goes on');
        await game.page.press('Escape');
        await game.ended();
        const atEnd = await replaysOnX11(await game.download('#guardar-fin'), 'saved at the end');
        assert.ok(atEnd.ended && atEnd.steps > afterRound.steps && atEnd.frames >= afterRound.frames,
                  `${JSON.stringify(afterRound)} after the round, ${JSON.stringify(atEnd)} at the end`);
        assert.deepEqual(game.page.errors, []);
    });
});

describe('a file that is no recording to replay', () => {
    let other;
    before(async () => { other = await serve(site); });
    after(async () => { await other.close(); });

    // [what, the query, what the foot of the page says]; {other} is another
    // site's address, the same files on another port.
    const CASES = [
        ['the game\'s own program', '?replay=zafiruna.wasm',
         'repeticion: /repeticion/zafiruna.wasm: no es una grabacion de TALO'],
        ['another program\'s', '?replay=otro.rec&fast',
         'repeticion: /repeticion/otro.rec es una grabacion de otro, no de xzafi'],
        ['a header cut short', '?replay=cortada.rec',
         'repeticion: /repeticion/cortada.rec: la cabecera de la grabacion esta cortada o danada'],
        ['a missing file', '?replay=ninguna.rec', 'No se pudo traer la repeticion ninguna.rec: 404 Not Found'],
        ['another site\'s', '?replay={other}round.rec',
         'La repeticion ha de ser un fichero de este sitio: {other}round.rec no lo es'],
    ];
    for (const [what, query, said] of CASES) {
        it(`says so for ${what}, and starts no game`, async () => {
            await withGame({ dir: site, query: query.replace('{other}', other.url) }, async (game) => {
                await game.page.waitFor(`document.getElementById('aviso').textContent !== ''`,
                                        { what: 'a line at the foot', timeout: WAIT_MS });
                assert.deepEqual(await game.pageState(), { aviso: said.replace('{other}', other.url), fin: false });
                assert.equal(await game.page.evaluate('!!(window.Module && Module.talo)'), false, 'a window opened');
                assert.ok((await game.shot()).data.every((b) => b === 0), 'the canvas was drawn');
                assert.deepEqual(game.page.errors, []);
            });
        });
    }
});
