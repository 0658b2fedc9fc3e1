'use strict';
// The settings the page's game keeps in the page's storage, on one profile
// from a first visit on: none until something is chosen; the level chosen
// on the table, M and a name typed written; ?nivel= and ?mute winning for
// one visit and leaving the file as it was; everything read back after a
// reload, a blank name entry taking the last name; a damaged file giving
// the defaults, one line at the foot and the score table kept.  The name
// entry refuses the 8th character.  F11 takes the page to fullscreen, the
// canvas at the largest whole scale of the screen, and F11 or Escape (the
// browser's own there) back, kept in the settings both ways.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { openGame, toPlay, assertPlaced, screens } = require('./game.js');

// Counts, in every page the browser loads, the tones that start (a gain
// set above 0), whatever the game's audio graph.
const COUNT_TONES = `window.tones = 0;
{
    const set = AudioParam.prototype.setTargetAtTime;
    AudioParam.prototype.setTargetAtTime = function (v, ...rest) {
        if (v > 0) window.tones++;
        return set.call(this, v, ...rest);
    };
}`;

// The settings' value of name in text, null when it has none.
const value = (text, name) => text?.match(new RegExp(`^${name} = (.*)$`, 'm'))?.[1] ?? null;
const values = (text, ...names) => names.map((n) => value(text, n));

describe('the settings in the page\'s storage', () => {
    let game, profile;
    before(async () => {
        profile = fs.mkdtempSync(path.join(os.tmpdir(), 'zafi-web-settings-'));
        game = await openGame({
            browser: { profile },
            prepare: (page) => page.send('Page.addScriptToEvaluateOnNewDocument', { source: COUNT_TONES }),
        });
    });
    after(async () => {
        await game.close();
        fs.rmSync(profile, { recursive: true, force: true });
    });

    const visit = (query) => game.page.navigate(`${game.server.url}index.html${query}`);
    // Whether the game sounds: 8 rotates the piece with two tones, taken
    // before the move that follows it shows.
    const sounding = async () => {
        const lane = game.piece(await game.until('a falling piece', (s) => game.piece(s)?.lane > 0)).lane;
        const key = lane > 1 ? '7' : '9';
        await game.page.press('8');
        await game.page.press(key);
        await game.until(`the piece moved by ${key}`, (s) => game.piece(s)?.lane === (lane > 1 ? lane - 1 : 2));
        return game.page.evaluate('window.tones > 0');
    };
    // Plays to the name entry and enters name typed (keys by keys.js).
    const enter = async (typed) => {
        await game.dropUntilOver();
        await game.until('the name entry', (s) => screens.entry(s));
        await typed();
        await game.page.press('Return');
    };

    it('keeps none at first, then the level chosen once its round starts', async () => {
        await game.until('the table at level 1', (s) => screens.table(s) && screens.level(s, 'table') === 1);
        assert.equal(await game.ajustes(), null, 'settings before anything was chosen');
        await game.page.press('4');
        await game.until('the table at level 4', (s) => screens.table(s) && screens.level(s, 'table') === 4);
        await toPlay(game);
        const text = await game.ajustesUntil('to keep level 4', (t) => value(t, 'nivel') === '4');
        assert.deepEqual(values(text, 'sonido', 'pantalla_completa', 'nombre'), ['si', 'no', '']);
    });

    it('?nivel= and ?mute win for the visit and leave the file as it is', async () => {
        const kept = await game.ajustes();
        await visit('?nivel=6&mute');
        await game.until('the table at level 6', (s) => screens.table(s) && screens.level(s, 'table') === 6);
        const play = await toPlay(game);
        assert.equal(screens.level(play, 'play'), 6);
        assert.equal(await sounding(), false, 'sound at a ?mute visit');
        assert.equal(await game.ajustes(), kept, 'the address\'s level and sound were kept');
        await visit('');
        await game.until('the kept level 4 on the table', (s) => screens.table(s) && screens.level(s, 'table') === 4);
        await toPlay(game);
        assert.equal(await sounding(), true, 'no sound after the ?mute visit');
    });

    it('keeps M and the name typed, seven characters of it', async () => {
        await game.page.press('m');
        await game.ajustesUntil('to keep the sound off', (t) => value(t, 'sonido') === 'no');
        await enter(async () => {
            // BackSpace after eleven characters takes the seventh off when
            // the eighth to the eleventh were refused.
            await game.page.type('Maximiliano');
            await game.page.press('BackSpace');
            await game.until('">Maximi" and nothing after it',
                             (s) => screens.text(s, 90, 75, '>Maximi ', 1, 4));
            await game.page.type('l');
        });
        await game.until('the table with Maximil first', (s) => screens.tableRow(s, 0, 'Maximil') > 0);
        assert.equal(value(await game.ajustesUntil('to keep the name', (t) => value(t, 'nombre') === 'Maximil'),
                           'nivel'), '4');
    });

    it('reads them back after a reload: the level, the sound off, the last name for a blank entry', async () => {
        await game.page.reload();
        await game.until('the kept level 4 on the table', (s) => screens.table(s) && screens.level(s, 'table') === 4);
        const play = await toPlay(game);
        assert.equal(screens.level(play, 'play'), 4);
        assert.equal(await sounding(), false, 'sound with the sound kept off');
        await enter(() => game.page.type('  '));
        await game.until('the table with Maximil twice',
                         (s) => screens.tableRow(s, 0, 'Maximil') > 0 && screens.tableRow(s, 1, 'Maximil') > 0);
        assert.deepEqual(await game.pageState(), { aviso: '', fin: false });
    });

    // [what the file holds, the line at the foot]
    const DAMAGED = [
        ['escala = 3\nnivel = 5\ncolor = rojo\n',
         'zafiruna: los ajustes de /almacen/ajustes no valen (linea 3): se usan los de siempre'],
        ['\u0000\u0001PK\u0003\u0004 not settings',
         'zafiruna: los ajustes de /almacen/ajustes no valen (linea 1): se usan los de siempre'],
    ];
    for (const [text, said] of DAMAGED) {
        it(`a damaged file ${JSON.stringify(text.slice(0, 12))}: the defaults, one line, the table kept`, async () => {
            await game.writeAjustes(text);
            await game.page.reload();
            await game.until('the table at level 1 with Maximil twice', (s) => screens.level(s, 'table') === 1
                             && screens.tableRow(s, 0, 'Maximil') > 0 && screens.tableRow(s, 1, 'Maximil') > 0);
            await toPlay(game);
            assert.equal(await sounding(), true, 'no sound with the defaults');
            assert.deepEqual(await game.pageState(), { aviso: said, fin: false });
            assert.deepEqual(game.page.errors, []);
        });
    }
});

// Headless chromium's fullscreen is its window's whole viewport, taller
// than the page's: a window of 800x480 shows the picture at x1, its
// fullscreen at x2.
describe('fullscreen by F11', () => {
    let game;
    before(async () => {
        game = await openGame({ browser: { args: ['--window-size=800,480'] } });
        await game.until('the table', (s) => screens.table(s));
    });
    after(async () => { await game.close(); });

    const fullscreen = (on) => game.page.waitFor(`${on ? '' : '!'}document.fullscreenElement`,
                                                 { what: `the page ${on ? 'in' : 'out of'} fullscreen` });
    // The canvas placed at scale once the page has followed the viewport.
    const placedAt = async (scale) => {
        await game.page.waitFor(`Math.round(document.getElementById('talo').getBoundingClientRect().width
                                            * devicePixelRatio) === ${320 * scale}`,
                                { what: `the canvas at x${scale}` });
        const where = await game.placement();
        assertPlaced(where, scale);
        assert.equal(where.largest, scale, 'the largest whole scale of the picture\'s room');
        return where;
    };
    const kept = (on) => game.ajustesUntil(`to keep fullscreen ${on ? 'on' : 'off'}`,
                                           (t) => value(t, 'pantalla_completa') === (on ? 'si' : 'no'));

    // The browser itself takes F11 and Escape from a page in fullscreen:
    // the game does not end, and its settings follow.
    for (const leave of ['F11', 'Escape']) {
        it(`fills the screen at a larger whole scale, and ${leave} gives the window back`, async () => {
            const windowed = await placedAt(1);
            await game.page.press('F11');
            await fullscreen(true);
            await kept(true);
            await placedAt(2);
            await game.page.press(leave);
            await fullscreen(false);
            await kept(false);
            assert.deepEqual(await placedAt(1), windowed, 'the canvas out of fullscreen');
            await game.until('the table or the title on', (s) => screens.table(s) || screens.titleStep(s) >= 0);
            assert.equal(await game.page.evaluate('Module.talo.active'), true, `${leave} ended the game`);
        });
    }
});
