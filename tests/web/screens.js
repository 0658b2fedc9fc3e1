'use strict';
// The game's screens as the canvas shows them, read the way the X11 tests
// read the window (support/gamedriver.h, support/screens.h): colours from
// the X11 window's own palette (x11screens' colours.txt), tiles from the
// graphics sheet, text from the bitmap font.  A Shot is the canvas's
// 320 x 200 pixels; every reader takes one and looks only at its pixels.
const fs = require('node:fs');
const path = require('node:path');

// ---- Data files --------------------------------------------------------------

// The graphics sheet decoded as the game's loader does it: size from Xmax
// and Ymax, runs for bytes above 192, bytes past the end read as 255.
function loadSheet(file) {
    const b = fs.readFileSync(file);
    const width = b.readUInt16LE(8) + 1, height = b.readUInt16LE(10) + 1;
    const index = new Uint8Array(width * height);
    let pos = 128, out = 0;
    const next = () => (pos < b.length ? b[pos++] : 255);
    while (out < index.length) {
        let v = next(), count = 1;
        if (v > 192) {
            count = v - 192;
            v = next();
        }
        for (; count > 0 && out < index.length; count--) index[out++] = v;
    }
    return { width, height, at: (x, y) => index[y * width + x] };
}

// The 8x8 font: 255 glyphs of 8 rows, bit 7 leftmost, after an optional
// 10-byte header that starts with 'S'.
function loadFont(file) {
    const b = fs.readFileSync(file);
    const rows = b.subarray(b[0] === 0x53 ? 10 : 0);
    return { bit: (code, row, col) => code < 255 && ((rows[code * 8 + row] >> (7 - col)) & 1) === 1 };
}

// "index r g b" lines: the colours of a round as the X11 window shows them.
function loadColours(file) {
    const colours = new Array(256).fill(0);
    for (const line of fs.readFileSync(file, 'utf8').split('\n')) {
        const [n, r, g, b] = line.split(' ').map(Number);
        if (line) colours[n] = (r << 16) | (g << 8) | b;
    }
    return colours;
}

// A binary PPM (P6) of 8-bit components: { width, height, rgb }.
function loadPpm(file) {
    const b = fs.readFileSync(file);
    const header = /^P6\s+(\d+)\s+(\d+)\s+255\s/.exec(b.subarray(0, 32).toString('latin1'));
    if (!header) throw new Error(`${file}: not an 8-bit binary PPM`);
    return { width: Number(header[1]), height: Number(header[2]), rgb: b.subarray(header[0].length) };
}

// ---- The canvas's pixels -----------------------------------------------------

class Shot {
    // canvas: { width, height, data } with data RGBA rows (Page.canvas).
    constructor(canvas) {
        this.width = canvas.width;
        this.height = canvas.height;
        this.data = canvas.data;
    }

    at(x, y) {
        const i = (y * this.width + x) * 4;
        return (this.data[i] << 16) | (this.data[i + 1] << 8) | this.data[i + 2];
    }

    // The pixels that differ from a picture of the same size (RGB): their
    // count and the first one, in rows from the top.
    diff(picture) {
        let count = 0, first = null;
        for (let y = 0; y < this.height; y++) {
            for (let x = 0; x < this.width; x++) {
                const j = (y * picture.width + x) * 3;
                const want = (picture.rgb[j] << 16) | (picture.rgb[j + 1] << 8) | picture.rgb[j + 2];
                const got = this.at(x, y);
                if (got === want) continue;
                if (!first) first = { x, y, got: hex(got), want: hex(want) };
                count++;
            }
        }
        return { count, first };
    }

    // The same pixels as another shot, all of them.
    same(other) {
        return this.data.equals(other.data);
    }
}

const hex = (v) => '#' + v.toString(16).padStart(6, '0');

// ---- What the screens hold ---------------------------------------------------

// Where each screen writes the start level, in which colour.
const LEVEL_LINES = {
    table: { x: 132, y: 152, ink: 5 },
    title: { x: 132, y: 160, ink: 251 },
    play: { x: 240, y: 136, ink: 249 },
};

// The readers of one round's screens, on the data files of a run directory
// and the X11 window's colours.
class Screens {
    constructor({ runDir, x11Dir }) {
        this.sheet = loadSheet(path.join(runDir, 'zafi.pcx'));
        this.font = loadFont(path.join(runDir, 'topaz.fon'));
        this.colours = loadColours(path.join(x11Dir, 'colours.txt'));
        this.x11Dir = x11Dir;
        // The eight 16 x 16 tile images, code c at sheet (16 (c - 1), 17).
        this.tiles = [];
        for (let code = 1; code <= 8; code++) {
            const t = new Int32Array(256);
            for (let i = 0; i < 256; i++) t[i] = this.colour(this.sheet.at(16 * (code - 1) + (i % 16), 17 + (i >> 4)));
            this.tiles[code] = t;
        }
    }

    colour(n) {
        return this.colours[n & 255];
    }

    // The X11 window's picture of a screen (x11screens).
    x11(name) {
        return loadPpm(path.join(this.x11Dir, `${name}.ppm`));
    }

    // The w x h rectangle at (x, y) shows the sheet's at (sx, sy).
    block(s, x, y, sx, sy, w, h) {
        for (let r = 0; r < h; r++) {
            for (let c = 0; c < w; c++) {
                if (s.at(x + c, y + r) !== this.colour(this.sheet.at(sx + c, sy + r))) return false;
            }
        }
        return true;
    }

    // (x, y) onward shows text's characters (Latin-1 bytes, a zero byte
    // included) as 8x8 cells, ink on paper (colour indexes).
    text(s, x, y, text, ink, paper = 0) {
        const inkRgb = this.colour(ink), paperRgb = this.colour(paper);
        for (let i = 0; i < text.length; i++) {
            const code = text.charCodeAt(i);
            for (let r = 0; r < 8; r++) {
                for (let c = 0; c < 8; c++) {
                    const want = this.font.bit(code, r, c) ? inkRgb : paperRgb;
                    if (s.at(x + 8 * i + c, y + r) !== want) return false;
                }
            }
        }
        return true;
    }

    // The decimal number written from (x, y) in ink on paper, as printn
    // writes it; null when the first cell is no digit.
    number(s, x, y, ink, paper = 0) {
        let digits = '';
        for (let cx = x; cx + 8 <= s.width; cx += 8) {
            const d = [...'0123456789'].find((ch) => this.text(s, cx, y, ch, ink, paper));
            if (d === undefined) break;
            digits += d;
        }
        return digits ? Number(digits) : null;
    }

    // The score table: its frame in colour 5, black inside.
    table(s) {
        return s.at(20, 100) === this.colour(5) && s.at(300, 100) === this.colour(5) && s.at(21, 100) === this.colour(0);
    }

    // The score of row i of the table when the row's name is name (its
    // eight cells, zero bytes after it), in the row's colour (i + 2; the
    // sheet's 255 for the third), or in black on it for the row just
    // entered; 0 for an empty row, which shows nothing; else null.
    tableRow(s, i, name) {
        if (!this.table(s)) return null;
        const ink = i === 2 ? 255 : i + 2, y = 80 + 8 * i, cells = name.padEnd(8, '\0');
        if (name === '' && this.text(s, 110, y, cells, 0) && this.text(s, 194, y, '\0', 0)) return 0;
        for (const [fore, back] of [[ink, 0], [0, ink]]) {
            if (this.text(s, 110, y, cells, fore, back)) return this.number(s, 194, y, fore, back);
        }
        return null;
    }

    // The name entry: its upper band in colour 2, lower band in 4, frame in 7.
    entry(s) {
        return s.at(8, 14) === this.colour(2) && s.at(8, 140) === this.colour(4) && s.at(3, 100) === this.colour(7);
    }

    // The play screen: the well's outer frame bars and the preview frame.
    play(s) {
        return s.at(109, 100) === this.colour(254) && s.at(110, 100) === this.colour(253)
            && s.at(241, 77) === this.colour(247) && !this.table(s);
    }

    // The demo's play screen, marked "DEMOSTRACIÓN" at the top left.
    demo(s) {
        return this.text(s, 4, 8, 'DEMOSTRACI\u00d3N', 254);
    }

    // "FIN DE LA PARTIDA" centred over the well, on two lines.
    gameOver(s) {
        return this.text(s, 128, 70, 'FIN DE LA', 251) && this.text(s, 136, 80, 'PARTIDA', 251);
    }

    // "PAUSA" over the middle of the well.
    paused(s) {
        return this.text(s, 144, 92, 'PAUSA', 251);
    }

    // The start level that a screen's "NIVEL n" says, at the place that
    // screen (table, title or play) gives it; 0 when it says none.
    level(s, where) {
        const { x, y, ink } = LEVEL_LINES[where];
        for (let n = 1; n <= 7; n++) if (this.text(s, x, y, `NIVEL ${n}`, ink)) return n;
        return 0;
    }

    // The title's picture: 0 the emblem, 1 the word PRESENTA, 2 the logo
    // over the word; -1 for another screen.
    titleStep(s) {
        if (this.block(s, 80, 70, 0, 0, 106, 16)) return 2;
        if (this.text(s, 100, 70, 'PRESENTA', 251)) return 1;
        return this.block(s, 110, 80, 113, 0, 49, 15) ? 0 : -1;
    }

    // The round's score, beside the well.
    score(s) {
        return this.number(s, 240, 50, 251);
    }

    tileAt(s, x, y) {
        for (let code = 1; code <= 8; code++) {
            const t = this.tiles[code];
            let same = true;
            for (let i = 0; i < 256 && same; i++) same = s.at(x + (i % 16), y + (i >> 4)) === t[i];
            if (same) return code;
        }
        return 0;
    }

    // The well: cell[lane][row] for lanes 1-6 and rows 0-11 from the top,
    // each the tile code 1-8 it shows, 0 for none.
    well(s) {
        const cell = [null];
        for (let lane = 1; lane <= 6; lane++) {
            cell.push([]);
            for (let row = 0; row < 12; row++) cell[lane].push(this.tileAt(s, 100 + 16 * lane, 16 * row));
        }
        return cell;
    }
}

// The well with every cell empty (tile 8).
function emptyWell() {
    return [null, ...Array.from({ length: 6 }, () => new Array(12).fill(8))];
}

// The falling piece, as the cells in which a well differs from the well
// without it: one lane, one unbroken run of three cells, or of two at the
// top while its top tile is above the window.  { lane, top, codes } or null.
function findPiece(now, without) {
    let piece = null;
    for (let lane = 1; lane <= 6; lane++) {
        for (let row = 0; row < 12; row++) {
            if (now[lane][row] === without[lane][row]) continue;
            if (!piece) piece = { lane, top: row, codes: [] };
            if (lane !== piece.lane || row !== piece.top + piece.codes.length) return null;
            piece.codes.push(now[lane][row]);
        }
    }
    if (!piece) return null;
    const n = piece.codes.length;
    return n === 3 || (n === 2 && piece.top === 0) ? piece : null;
}

module.exports = { Shot, Screens, emptyWell, findPiece, loadPpm };
