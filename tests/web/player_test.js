'use strict';
// The player's game in the page: English by the browser's language and by
// the address (?idioma=en), Spanish by ?idioma=es over an English browser,
// the page's lang and texts following; the help's hint of the touch
// controls on a touch screen; the demo left alone, marked, left by a key
// for the title; a key rebound and kept in the page's storage by its
// KeyboardEvent.code.
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { withGame, screens } = require('./game.js');

const HEADINGS = { es: 'M\u00c1XIMAS PUNTUACIONES', en: '   HIGHEST SCORES' };
const heading = (s, lang) => screens.table(s) && screens.text(s, 80, 40, HEADINGS[lang], 5);
const centred = (s, y, text, ink) => screens.text(s, 160 - 4 * text.length, y, text, ink);
const help = (s) => centred(s, 4, 'AYUDA', 251);

describe('the language', () => {
    // [what, the browser's languages, the address, the game's language]
    const CASES = [
        ['an English browser', 'en-GB,en', '', 'en'],
        ['a browser of neither, English its second', 'fr-FR,en', '', 'en'],
        ['?idioma=en in a Spanish browser', 'es-ES,es', '?idioma=en', 'en'],
        ['?idioma=es in an English browser', 'en-US,en', '?idioma=es', 'es'],
    ];
    for (const [what, languages, query, lang] of CASES) {
        it(`with ${what}: the game, the page and its lang in ${lang}`, async () => {
            await withGame({ query, browser: { args: [`--accept-lang=${languages}`] } }, async (game) => {
                await game.until(`the table in ${lang}`, (s) => heading(s, lang));
                const page = await game.page.evaluate(`[document.documentElement.lang,
                    document.getElementById('guardar').textContent]`);
                assert.deepEqual(page, [lang, lang === 'en' ? 'Save the game' : 'Guardar la partida']);
            });
        });
    }
});

describe('the help on a touch screen', () => {
    it('speaks of the buttons beside the picture', async () => {
        await withGame({ query: '?tactil' }, async (game) => {
            await game.until('the help with the touch hint',
                             (s) => help(s) && centred(s, 192, 'O CON LOS BOTONES DE LA PANTALLA', 2));
        });
    });
});

describe('the demo', () => {
    it('plays left alone, marked, and a key leaves it for the title', async () => {
        await withGame({}, async (game) => {
            await game.until('the demo scoring', (s) => screens.demo(s) && screens.score(s) > 0);
            await game.page.press('x');
            await game.until('the title', (s) => screens.titleStep(s) === 0);
        });
    });
});

describe('keys of one\'s own', () => {
    it('are chosen on T and kept by their KeyboardEvent.code', async () => {
        await withGame({}, async (game) => {
            await game.until('the table', (s) => screens.table(s));
            await game.page.press('t');
            await game.until('the key settings', (s) => centred(s, 16, 'TECLAS', 251));
            for (const key of ['a', 'd', 'w', 's', 'q']) await game.page.press(key);
            const text = await game.ajustesUntil('to keep the keys', (t) => t?.includes('tecla_pausa'));
            for (const line of ['tecla_izquierda = KeyA', 'tecla_derecha = KeyD', 'tecla_girar = KeyW',
                                'tecla_bajar = KeyS', 'tecla_pausa = KeyQ']) {
                assert.ok(text.includes(`\n${line}\n`), `${line} in\n${text}`);
            }
            await game.until('the help showing A for left', (s) => help(s) && screens.text(s, 24, 30, 'A', 1));
        });
    });
});
