// ZAFIRUNA: the board and its rules.  The well with its falling piece, the
// gravity step with landing, locking and the speed rule, and the clearing
// of matched lines, with the game state they share.
//
// Index of this file
//   [SECTION] Game state
//   [SECTION] Board and drawing
//   [SECTION] Spawning and gravity
//   [SECTION] Matching
//
// Everything lives in plain globals; the routines take small integers and
// leave their effects in those globals and on the screen.  All drawing goes
// into the library's frame buffer (SETBUFFER 1) and reaches the window with
// redraw (whole picture) or redrawz (the piece's 16 x 48 rectangle).
//
// <math.h> must stay out of this file: it declares a function y1, and y1 is
// the game's name for the row a gravity step started from.

#include "xzafi.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

// ============================================================================
// [SECTION] Game state
// ============================================================================
// The board, the piece, the timing and the score, all zero at program start;
// the play screen of main sets the start values of each round.  Board cell
// (cx, cy) is cu[cx][cy], byte 16 cx + cy.  Tile codes: 1-6 colours,
// 7 matched, 8 empty, 15 wall and floor.

signed char cu[12][16];     // the board: 12 columns of 16 cells
signed char cu1[12][16];    // match marks of the current pass (1: marked)
int x, y;                   // piece position; it covers cells (x+2, y+1..y+3)
int xx, yy;                 // where the piece stands in the board and on screen
int y1;                     // y at the start of the latest gravity step; 300 after a spawn
int pi, pi1, pi2;           // tile codes of the piece: middle, bottom, top
int zpi, zpi1, zpi2;        // the next piece (preview): middle, bottom, top
unsigned int ti;            // clock reading of the latest gravity check (ti1, the next step's due time: screen.cpp)
int velo1;                  // gravity interval, centiseconds per row
int pu;                     // score of the round
int nivel = 1;              // the start level, 1-7: the round's slowest interval is row nivel of the speeds

int puntos[6];              // best scores, best first; entry 5 is the swap slot
unsigned char nombres[48];  // names: byte 6 j + k is character j of entry k

int t;                      // key read in the latest tick (0: none)
int z;                      // scratch
int zz;                     // 1 when the piece was rotated in this tick

// The header's second name for y1 must name the same kind of object.
static_assert(__is_same(decltype(game_y1), decltype(y1)));

// ============================================================================
// [SECTION] Board and drawing
// ============================================================================
// inicializar lays out the well; repintar draws its 72 cells; gpieza tests a
// piece position; ipieza draws a piece, ppieza draws it and writes it into
// the board.  Tiles are 16 x 16 images of block slot 1 at source
// (16 (code - 1), 17); an empty slot 1 simply draws nothing.

// Source x of a tile code's image in the graphics sheet.
int tile_source_x(int code) { return 16 * (code - 1); }

void inicializar() {
    memset(cu, TILE_EMPTY, sizeof cu);
    for (int cy = 2; cy <= 13; cy++) {
        cu[2][cy] = TILE_WALL;
        cu[9][cy] = TILE_WALL;
    }
    for (int cx = 2; cx <= 9; cx++) cu[cx][14] = TILE_WALL;
    // Seven nested bars, colours 254 down to 248, sharing the top edge: once
    // the tiles cover the inside, a frame open at the top is left.
    for (int i = 1; i <= 7; i++) {
        INK = 255 - i;
        bar(108 + i, 0, 220 - i, 199 - i);
    }
    repintar();
}

// The play screen in words, for a platform that reads them out.
void describe_play() {
    say(fill(texts->say_play, {std::to_string(pu), std::to_string(nivel)}).c_str());
}

void repintar() {
    PAPER = 0;
    for (int i = 0; i <= 11; i++)
        for (int j = 1; j <= 6; j++)
            putz(1, 100 + 16 * j, 16 * i, tile_source_x(cu[j + 2][i + 2]), 17, 16, 16);
    redraw();
}

signed char gpieza(int px, int py) {
    return cu[px + 2][py + 2] != TILE_EMPTY || cu[px + 2][py + 1] != TILE_EMPTY ||
           cu[px + 2][py + 3] != TILE_EMPTY;
}

void ipieza(int px, int py, signed char mid, signed char bottom, signed char top) {
    int left = 100 + 16 * px;
    putz(1, left, 16 * py, tile_source_x(mid), 17, 16, 16);
    putz(1, left, 16 * py + 16, tile_source_x(bottom), 17, 16, 16);
    // At the spawn height the top tile lies above the window.
    if (16 * py - 16 >= 0) putz(1, left, 16 * py - 16, tile_source_x(top), 17, 16, 16);
    // Copy the piece's 16 x 48 rectangle, cut to the part inside the window.
    int top_y = 16 * py - 16, h = 48;
    if (top_y < 0) {
        h += top_y;
        top_y = 0;
    }
    if (top_y + h > Walto) h = Walto - top_y;
    if (h > 0) redrawz(left, top_y, left, top_y, 16, h);
}

void ppieza(int px, int py, signed char mid, signed char bottom, signed char top) {
    ipieza(px, py, mid, bottom, top);
    cu[px + 2][py + 2] = mid;
    cu[px + 2][py + 3] = bottom;
    cu[px + 2][py + 1] = top;
}

// ============================================================================
// [SECTION] Spawning and gravity
// ============================================================================
// npieza turns the preview into the falling piece and draws a new preview;
// avance, called every tick, makes the gravity step when it is due, with
// resting, landing, locking, clearing and the speed rule; fxsound is the
// sound effects, which with the library's silent tone are timed pauses.
// The effects wait through effect_wait, which in the player's game answers
// P, M, F11 and Escape meanwhile.

// A preview colour: 0-255 in six bands of 43 (the last one 41 wide).
static int random_colour() { return (azar() & 255) / 43 + 1; }

// Pieces spawned so far: the play loop tells by it a tick whose step landed
// the piece from one that moved it.
unsigned pieces_spawned;

void npieza() {
    pieces_spawned++;
    semilla(Ctime());
    x = 3;
    xx = 3;
    y = 0;
    yy = 0;
    y1 = 300;
    pi = zpi;
    pi1 = zpi1;
    pi2 = zpi2;
    zpi = random_colour();
    zpi1 = random_colour();
    zpi2 = random_colour();
    ipieza(9, 6, zpi, zpi1, zpi2);   // inside the preview frame, not in the board
    fxsound(3);
}

const int SPEEDS[LEVELS] = {60, 50, 40, 30, 20, 15, 10};

// Gravity interval for a score at the start level: the score's row of the
// speeds, never slower than the level's.
static int speed_for_score(int score) {
    int row = 0;
    while (row < LEVELS - 1 && score > 20000 + 10000 * row) row++;
    return std::min(SPEEDS[row], SPEEDS[nivel - 1]);
}

// The points of a landing.  A test build changes them, so that a replay of
// its recording by this build parts from it at the first landing.
#ifndef XZAFI_LANDING_POINTS
#define XZAFI_LANDING_POINTS 10
#endif

void avance() {
    ti = Ctime();
    if (!step_due(ti)) return;
    if (y1 == y) {
        // The previous step down was refused: the piece rests.  It lands when
        // the row below is still taken, else it falls on.
        ppieza(x, y, TILE_EMPTY, TILE_EMPTY, TILE_EMPTY);
        if (gpieza(x, y + 1) == 1) {
            ppieza(x, y, pi, pi1, pi2);
            npieza();
            pu = pu + XZAFI_LANDING_POINTS;
            INK = 251;
            printn(240, 50, pu);
            describe_play();
            blinea();
            velo1 = speed_for_score(pu);
        }
        // The resting piece goes back, or after a landing the new one is
        // written at (3, 0) over whatever lies there.
        ppieza(x, y, pi, pi1, pi2);
    }
    ti1 = Ctime() + velo1;
    y1 = y;
    y = y + 1;   // the play loop moves the piece and undoes the move if blocked
}

// The four effects as tone sweeps, a tone every 4 cs from `from` towards
// `to` (not reaching it) in steps of `step` Hz.
static const struct {
    int from, to, step;
} kEffects[] = {{3000, 200, -200}, {200, 3000, 200}, {2000, 1000, -500}, {1000, 1200, 100}};

void fxsound(int n) {
    if (n < 1 || n > 4) return;
    const auto &e = kEffects[n - 1];
    for (int tone = e.from; e.step < 0 ? tone > e.to : tone < e.to; tone += e.step) {
        Sbeep(static_cast<unsigned short>(tone));
        effect_wait(1);
    }
    Sbeep(0);
}

// ============================================================================
// [SECTION] Matching
// ============================================================================
// blinea, called at every landing with the piece locked into cu: marks every
// tile in a line of three or more of one colour in cu1, flashes the marked
// tiles, removes them for 100 points each, drops what lies above, and repeats
// until a pass finds nothing.  Marks go into cu1 only, so a whole pass reads
// the board as it was when the pass began.

// Marks (cx, cy) and its two neighbours at (cx - dx, cy - dy) and
// (cx + dx, cy + dy) when both neighbours hold code k.
static void mark_line(int cx, int cy, int dx, int dy, int k) {
    if (cu[cx - dx][cy - dy] == k && cu[cx + dx][cy + dy] == k) {
        cu1[cx][cy] = 1;
        cu1[cx - dx][cy - dy] = 1;
        cu1[cx + dx][cy + dy] = 1;
    }
}

// Sets every marked cell of the well to code.
static void set_marked(signed char code) {
    for (int cx = 3; cx <= 8; cx++)
        for (int cy = 2; cy <= 13; cy++)
            if (cu1[cx][cy]) cu[cx][cy] = code;
}

void blinea() {
    bool found;
    do {
        for (int cx = 3; cx <= 8; cx++)
            for (int cy = 2; cy <= 13; cy++) cu1[cx][cy] = 0;

        // Every cell of a line is the centre of three of its tiles, so longer
        // lines are marked whole.  Empty centres are skipped; walls lie
        // outside the well and so are never a centre, hence never match.
        for (int cy = 2; cy <= 13; cy++) {
            for (int cx = 3; cx <= 8; cx++) {
                int k = cu[cx][cy];
                if (k == TILE_EMPTY) continue;
                mark_line(cx, cy, 1, 0, k);    // row
                mark_line(cx, cy, 0, 1, k);    // lane
                mark_line(cx, cy, 1, 1, k);    // diagonal down to the right
                mark_line(cx, cy, -1, 1, k);   // diagonal down to the left
            }
        }

        found = false;
        for (int cx = 3; cx <= 8; cx++)
            for (int cy = 2; cy <= 13; cy++)
                if (cu1[cx][cy]) {
                    found = true;
                    cu[cx][cy] = TILE_MATCHED;
                }
        repintar();

        if (found) {
            // The flash: matched image, empty, then matched again for removal.
            set_marked(TILE_MATCHED);
            repintar();
            effect_wait(10);
            set_marked(TILE_EMPTY);
            repintar();
            effect_wait(10);
            set_marked(TILE_MATCHED);
        }

        // Remove matched tiles lane by lane from the bottom; everything above,
        // row 0 included, drops one row per removed tile.  Row 0 keeps its
        // code, which is empty, so each run of matched tiles ends.
        for (int cx = 3; cx <= 8; cx++) {
            for (int cy = 13; cy >= 2; cy--) {
                while (cu[cx][cy] == TILE_MATCHED) {
                    fxsound(4);
                    pu = pu + 100;
                    INK = 251;
                    printn(240, 50, pu);
                    describe_play();
                    for (int n = cy; n >= 1; n--) cu[cx][n] = cu[cx][n - 1];
                }
            }
        }
        repintar();
    } while (found);
}

