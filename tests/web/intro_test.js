'use strict';
// A player's first minutes in the page, read from the canvas: the start
// level chosen on the table and the title by keys (the digits, the arrows,
// the keypad with Num Lock on and off), shown there and on the play
// screen and kept in the settings; the level given by ?nivel= or ?level=,
// shown from the start, and the first piece's fall at its speed; Space,
// Return and the keypad's Enter starting the round at once, the keys
// pressed before them kept from play; Escape ending the game at once on
// the table and the title.
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { openGame, toPlay, screens } = require('./game.js');

// Centiseconds a row falls at levels 1 to 7.
const INTERVAL_CS = [60, 50, 40, 30, 20, 15, 10];

// A key to press: its name, or [name, options] (keys.js).
const press = (game, key) => (Array.isArray(key) ? game.page.press(...key) : game.page.press(key));
const names = (keys) => keys.map((k) => (Array.isArray(k) ? `${k[0]} ${JSON.stringify(k[1])}` : k)).join(' ') || 'no key';

// Opens the game and waits for a screen of the intro: the table (-1) or a
// picture of the title (screens.titleStep).
async function openOn(screen, options) {
    const game = await openGame(options);
    try {
        await game.until(screen < 0 ? 'the table' : `the title's picture ${screen}`,
                         (s) => (screen < 0 ? screens.table(s) : screens.titleStep(s) === screen));
        return game;
    } catch (err) {
        await game.close();
        throw err;
    }
}

// The first piece's fall from the first row it is seen whole in to six
// rows on: the least and the most milliseconds a row that the shots allow.
async function msARow(game) {
    const whole = (s) => {
        const p = game.piece(s);
        return p && p.lane === 3 && p.codes.length === 3 && p.top >= 1 ? p.top : -1;
    };
    let from = await game.untilTimed('the first piece whole', (s) => whole(s) > 0);
    // When it came to a row is known only once a shot has shown it above.
    while (from.after === -Infinity) {
        const row = whole(from.shot);
        from = await game.untilTimed(`the first piece below row ${row}`, (s) => whole(s) > row, { since: from.start });
    }
    const first = whole(from.shot);
    const to = await game.untilTimed('the first piece six rows on', (s) => whole(s) >= first + 6,
                                     { since: from.start });
    const rows = whole(to.shot) - first;
    return { least: (to.after - from.by) / rows, most: (to.by - from.after) / rows };
}

describe('the start level chosen by keys', () => {
    // [what, keys on the table, the level the table shows then, keys on the
    // title, the level the title and the round take]
    const CASES = [
        ['the digits', ['3'], 3, ['5'], 5],
        ['the arrows', ['ArrowUp', 'ArrowUp', 'ArrowRight'], 4, ['ArrowDown', 'ArrowLeft'], 2],
        ['the keypad with Num Lock off', [['Numpad8', { numLock: false }], ['Numpad6', { numLock: false }]], 3,
         [['Numpad2', { numLock: false }], ['Numpad4', { numLock: false }]], 1],
        // With Num Lock on the keypad gives digits: 8, 9 and 0 are no level.
        ['the keypad with Num Lock on', ['Numpad6'], 6, ['Numpad8', 'Numpad9', 'Numpad0', 'Numpad2'], 2],
        ['keys held at 7 and 1', ['7', 'ArrowUp', 'ArrowRight'], 7, ['1', 'ArrowDown', 'ArrowLeft'], 1],
    ];
    for (const [what, onTable, tableLevel, onTitle, titleLevel] of CASES) {
        it(`with ${what}: shown on the table, the title and in play, and kept`, async () => {
            const game = await openOn(-1);
            try {
                assert.equal(screens.level(await game.shot(), 'table'), 1, 'the table shows the kept level first');
                for (const k of onTable) await press(game, k);
                await game.until(`the table showing level ${tableLevel} after ${names(onTable)}`,
                                 (s) => screens.table(s) && screens.level(s, 'table') === tableLevel);
                await game.until(`the title showing level ${tableLevel}`,
                                 (s) => screens.titleStep(s) === 0 && screens.level(s, 'title') === tableLevel);
                for (const k of onTitle) await press(game, k);
                await game.until(`the title showing level ${titleLevel} after ${names(onTitle)}`,
                                 (s) => screens.titleStep(s) >= 0 && screens.level(s, 'title') === titleLevel);
                const play = await toPlay(game);
                assert.equal(screens.level(play, 'play'), titleLevel > 1 ? titleLevel : 0, 'the play screen\'s level');
                // The settings keep a level other than the first when the
                // round starts at it; level 1 is what they keep without a file.
                await game.ajustesUntil(`to keep level ${titleLevel}`,
                                        (t) => (titleLevel === 1 ? t === null : t?.includes(`\nnivel = ${titleLevel}\n`)));
            } finally {
                await game.close();
            }
        });
    }
});

describe('the start level given by the address', () => {
    // [query, the level, the line at the foot]
    const CASES = [
        ['?nivel=7', 7, ''],
        ['?level=4', 4, ''],
        ['', 1, ''],
        ['?nivel=9', 1, 'El nivel va de 1 a 7, no "9": se empieza en el de siempre'],
    ];
    for (const [query, level, said] of CASES) {
        it(`${query || 'none'}: level ${level} from the start, and its speed`, async () => {
            const game = await openOn(-1, { query });
            try {
                assert.equal(screens.level(await game.shot(), 'table'), level, 'the table\'s first level');
                await game.until(`the title showing level ${level}`,
                                 (s) => screens.titleStep(s) === 0 && screens.level(s, 'title') === level);
                const play = await toPlay(game);
                assert.equal(screens.level(play, 'play'), level > 1 ? level : 0, 'the play screen\'s level');
                // Within what the play loop's ticks and a busy machine add
                // to each row; above level 1, well faster than level 1.
                const ms = await msARow(game), want = 10 * INTERVAL_CS[level - 1];
                const slowest = level > 1 ? Math.min(want + 300, 10 * INTERVAL_CS[0] - 100) : want + 300;
                assert.ok(ms.most >= want - 30 && ms.least < slowest,
                          `a row every ${ms.least} to ${ms.most} ms at level ${level}, not ${want} ms`);
                assert.deepEqual(await game.pageState(), { aviso: said, fin: false });
            } finally {
                await game.close();
            }
        });
    }
});

describe('Space and Return on the table and the title', () => {
    // [what, the screen (-1 the table, else the title's picture), keys that
    // play in a round pressed first, the key that starts it, the level
    // those keys choose]
    const CASES = [
        ['Space on the table', -1, ['ArrowLeft', 'ArrowDown', '9', '8', 'ArrowUp'], 'Space', 2],
        ['Return on PRESENTA', 1, ['ArrowUp'], 'Return', 2],
        ['the keypad\'s Enter on the emblem', 0, [['Numpad4', { numLock: false }]], 'NumpadEnter', 1],
    ];
    for (const [what, screen, before, key, level] of CASES) {
        it(`${what}: the round at once, its first piece unmoved and falling at its pace`, async () => {
            const game = await openOn(screen);
            try {
                for (const k of before) await press(game, k);
                const pressed = Date.now();
                await game.page.press(key);
                let latest = screen;   // the latest title picture seen since
                const { shot: play, after: shown } = await game.untilTimed('the play screen', (s) => {
                    latest = Math.max(latest, screens.titleStep(s));
                    return screens.play(s);
                }, { since: pressed });
                assert.equal(latest, screen, `the title went on to its picture ${latest}`);
                assert.equal(screens.level(play, 'play'), level > 1 ? level : 0, 'the play screen\'s level');
                // The first step comes at once, the next ones an interval apart.
                const down = await game.untilTimed('the first piece two rows down', (s) => game.piece(s)?.top >= 2);
                const p = game.piece(down.shot);
                assert.deepEqual([p.lane, p.codes], [3, [3, 1, 2]], 'a key of the intro moved or turned the first piece');
                assert.ok(down.by - shown >= 2 * 10 * INTERVAL_CS[level - 1] - 150,
                          'the first piece fell two rows at once: a key of the intro dropped it');
            } finally {
                await game.close();
            }
        });
    }
});

describe('Escape on the table and the title', () => {
    for (const [what, screen] of [['the table', -1], ['the emblem', 0], ['PRESENTA', 1]]) {
        it(`on ${what}: the game ends at once, showing nothing after it`, async () => {
            const game = await openOn(screen);
            try {
                await game.page.press('Escape');
                await game.ended();
                const s = await game.shot();
                assert.ok(screen < 0 ? screens.table(s) : screens.titleStep(s) === screen, 'the canvas went on');
                assert.equal(await game.page.evaluate('Module.talo.active'), false, 'the page still runs the game');
                assert.deepEqual(game.page.errors, []);
            } finally {
                await game.close();
            }
        });
    }
});
