'use strict';
// The page around the game: the keys it keeps from the browser and those it
// leaves to it; Escape's end, a dialog that keeps the focus, with its way to
// play again; the words for a screen reader, and the page's buttons by
// keyboard while a round runs; the canvas on the
// screen at the largest whole scale, every pixel an exact square, centred,
// after a resize and at a fractional pixel ratio; and a browser without
// WebAssembly.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { decodePng } = require('../../support/web/png.js');
const { openGame, withGame, openInPlay, toPlay, assertPlaced } = require('./game.js');

// The keydowns the page saw, with defaultPrevented as the game's listener
// left it: a listener on the window registered after the game's.
const RECORD_KEYS = `window.seen = [];
    addEventListener('keydown', (e) => seen.push({ key: e.key, kept: e.defaultPrevented })); 0`;

describe('the keys', () => {
    let game;
    const record = async () => {
        await game.page.waitFor('window.Module && Module.talo && Module.talo.listening', { what: 'the game\'s listeners' });
        if (!(await game.page.evaluate('!!window.seen'))) await game.page.evaluate(RECORD_KEYS);
    };
    before(async () => { game = await openGame(); });
    after(async () => { await game.close(); });

    // [key, options, what becomes of it]: kept from the browser, left to it,
    // or left to it as the shortcut that reloads the page.  F11 is the
    // game's fullscreen.
    const KEYS = [
        ['7', {}, 'kept'], ['8', {}, 'kept'], ['9', {}, 'kept'], ['Space', {}, 'kept'],
        ['ArrowLeft', {}, 'kept'], ['ArrowRight', {}, 'kept'], ['ArrowUp', {}, 'kept'], ['ArrowDown', {}, 'kept'],
        ['Numpad7', { numLock: false }, 'kept'], ['Numpad2', {}, 'kept'], ['p', {}, 'kept'], ['Pause', {}, 'kept'],
        ['m', {}, 'kept'], ['ñ', {}, 'kept'], ['Return', {}, 'kept'], ['BackSpace', {}, 'kept'], ['F11', {}, 'kept'],
        ['l', { ctrl: true }, 'left'], ['Tab', {}, 'left'], ['F2', {}, 'left'],
        ['r', { ctrl: true }, 'reload'], ['F5', {}, 'reload'],
    ];
    it('keeps the keys the game uses from the browser and leaves it its shortcuts', async () => {
        for (const [key, options, what] of KEYS) {
            await record();
            const name = `${key} ${JSON.stringify(options)}`;
            if (what === 'reload') {
                const loaded = game.page.waitEvent('Page.loadEventFired', { what: `the reload by ${name}` });
                await game.page.press(key, options);
                await loaded;
                continue;
            }
            await game.page.press(key, options);
            const seen = (await game.page.evaluate('seen.splice(0)')).filter((k) => k.key !== 'Control');
            assert.deepEqual(seen.map((k) => k.kept), [what === 'kept'], name);
        }
    });
});

describe('the end', () => {
    let game;
    before(async () => { game = await openInPlay(); });
    after(async () => { await game.close(); });

    it('shows that the game ended at Escape, and leaves the keys to the page', async () => {
        await game.page.press('Escape');
        await game.ended();
        // A dialog that keeps the focus: Tab goes round its buttons only.
        for (let i = 0; i < 4; i++) {
            assert.equal(await game.page.evaluate(`document.activeElement.closest('[role=dialog]')?.id`), 'fin',
                         `the focus after ${i} Tab`);
            await game.page.press('Tab');
        }
        assert.deepEqual(await game.page.evaluate(`[...document.querySelectorAll('#fin div, #fin button')]
                                                   .map((e) => e.textContent)`),
                         ['Fin de la partida', 'Jugar otra vez', 'Guardar la partida']);
        await game.page.evaluate(RECORD_KEYS);
        await game.page.press('ArrowDown');
        assert.deepEqual(await game.page.evaluate('seen'), [{ key: 'ArrowDown', kept: false }]);
        assert.deepEqual(game.page.errors, []);
    });

    it('starts the game again when "Jugar otra vez" is clicked', async () => {
        const loaded = game.page.waitEvent('Page.loadEventFired', { what: 'the page to load again' });
        await game.page.click('#otra');
        await loaded;
        await game.showsX11('table');
        await toPlay(game);
        assert.equal((await game.pageState()).fin, false);
    });
});

describe('the page for a screen reader and the keyboard', () => {
    let game;
    before(async () => { game = await openGame(); });
    after(async () => { await game.close(); });

    const label = () => game.page.evaluate(`document.getElementById('talo').getAttribute('aria-label')`);
    it('says what the picture shows, and announces the foot', async () => {
        assert.deepEqual(await game.page.evaluate(`['talo', 'aviso'].map((id) => {
            const e = document.getElementById(id);
            return [e.getAttribute('role'), e.getAttribute('aria-live')];
        })`), [['img', null], ['status', 'polite']]);
        // [screen, what its words say]
        const SCREENS = [
            ['the table', /^Máximas puntuaciones: 1,\s+0 puntos\./, () => {}],
            ['the play screen', /^Partida: 0 puntos, nivel 1$/, () => toPlay(game)],
            ['the pause', /^Pausa/, () => game.page.press('p')],
        ];
        for (const [what, words, show] of SCREENS) {
            await show();
            await game.page.waitFor(`${words}.test(document.getElementById('talo').getAttribute('aria-label'))`,
                                    { what: `the words of ${what} (${await label()})` });
        }
        await game.page.press('p');
    });

    // A focused button of the page takes Enter and Space while a round runs.
    for (const key of ['Return', 'Space']) {
        it(`lets ${key} press the focused "Guardar la partida" during play`, async () => {
            await toPlay(game);
            await game.page.evaluate(`document.getElementById('guardar').focus();
                                      if (window.seen) seen.length = 0; else { ${RECORD_KEYS} }`);
            const rec = await game.download('#guardar', () => game.page.press(key));
            assert.ok(rec.length > 0, 'the recording downloaded');
            assert.deepEqual((await game.page.evaluate('seen')).map((k) => k.kept), [false]);
            assert.equal(await game.page.evaluate(`document.activeElement.id`), 'guardar');
            await game.page.evaluate('document.activeElement.blur()');
        });
    }
});

describe('the canvas on the screen', () => {
    // [chromium flags, window size or null, device pixels a picture pixel]:
    // the viewport is 800 x 457 at first, 1100 x 657 after the resize, the
    // picture's room 48 px less high (the foot).
    const CASES = [
        [[], null, 2],
        [[], { width: 1100, height: 800 }, 3],
        [['--force-device-scale-factor=1.5'], null, 3],
        [['--force-device-scale-factor=1.5'], { width: 1100, height: 800 }, 4],
    ];
    for (const [args, size, scale] of CASES) {
        it(`shows each pixel as a ${scale} x ${scale} square, centred (${args.join(' ') || 'ratio 1'}, `
           + `${size ? 'resized' : 'as opened'})`, async () => {
            await withGame({ browser: { args } }, async (game) => {
                await game.showsX11('table');
                if (size) {
                    await game.browser.send('Browser.setWindowBounds', { windowId: game.page.windowId, bounds: size });
                    await game.page.waitFor(`Module.talo.scale === ${scale}`, { what: `the scale ${scale}` });
                }
                const where = await game.placement();
                assertPlaced(where, scale);
                // The foot, with its messages and "Guardar la partida", below the picture.
                assert.ok(await game.page.evaluate(`document.getElementById('pie').getBoundingClientRect().top
                                                    >= document.getElementById('talo').getBoundingClientRect().bottom`),
                          'the foot covers the picture');
                const shot = await game.shot();
                const png = decodePng(await game.page.screenshot());
                const x0 = Math.round(where.x), y0 = Math.round(where.y);
                let wrong = 0, first = null;
                for (let y = 0; y < 200 * scale; y++) {
                    for (let x = 0; x < 320 * scale; x++) {
                        const i = ((y0 + y) * png.width + x0 + x) * 4;
                        const got = (png.data[i] << 16) | (png.data[i + 1] << 8) | png.data[i + 2];
                        if (got === shot.at(Math.floor(x / scale), Math.floor(y / scale))) continue;
                        wrong++;
                        first = first || [x, y];
                    }
                }
                assert.equal(wrong, 0, `screen pixels off their squares, the first at ${first}`);
            });
        });
    }
});

describe('a browser without WebAssembly', () => {
    let game;
    before(async () => {
        game = await openGame({
            prepare: (page) => page.send('Page.addScriptToEvaluateOnNewDocument', { source: 'delete window.WebAssembly;' }),
        });
    });
    after(async () => { await game.close(); });

    it('says so in plain words', async () => {
        assert.deepEqual(await game.pageState(),
                         { aviso: 'Este navegador no tiene WebAssembly: el juego no puede funcionar en él.', fin: false });
        assert.deepEqual(game.page.errors, []);
    });
});
