// ZAFIRUNA: a falling-tile puzzle on the TALO library, for X11 and the browser.
//
// Index of this file
//   [SECTION] Game state
//   [SECTION] Board and drawing
//   [SECTION] Spawning and gravity
//   [SECTION] Matching
//   [SECTION] Taking events
//   [SECTION] Pause
//   [SECTION] Intro: the score table and the title
//   [SECTION] High scores
//   [SECTION] Command line
//   [SECTION] Data and score directories
//   [SECTION] Settings
//   [SECTION] Start-up and the play loop
//
// Everything lives in plain globals; the routines take small integers and
// leave their effects in those globals and on the screen.  All drawing goes
// into the library's frame buffer (SETBUFFER 1) and reaches the window with
// redraw (whole picture) or redrawz (the piece's 16 x 48 rectangle).
//
// <math.h> must stay out of this file: it declares a function y1, and y1 is
// the game's name for the row a gravity step started from.

#include "xzafi.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <dirent.h>
#include <limits.h>
#include <pwd.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

// ============================================================================
// [SECTION] Game state
// ============================================================================
// The board, the piece, the timing and the score, all zero at program start;
// the play screen of main sets the start values of each round.  Board cell
// (cx, cy) is cu[cx][cy], byte 16 cx + cy.  Tile codes: 1-6 colours,
// 7 matched, 8 empty, 15 wall and floor.

enum { TILE_MATCHED = 7, TILE_EMPTY = 8, TILE_WALL = 15 };
// The gem of the window's icon: the blue one, a sapphire (zafiro).
enum { ICON_GEM = 3 };

signed char cu[12][16];     // the board: 12 columns of 16 cells
signed char cu1[12][16];    // match marks of the current pass (1: marked)
int x, y;                   // piece position; it covers cells (x+2, y+1..y+3)
int xx, yy;                 // where the piece stands in the board and on screen
int y1;                     // y at the start of the latest gravity step; 300 after a spawn
int pi, pi1, pi2;           // tile codes of the piece: middle, bottom, top
int zpi, zpi1, zpi2;        // the next piece (preview): middle, bottom, top
unsigned int ti;            // clock reading of the latest gravity check
unsigned int ti1;           // clock reading after which the next step is due; 0: at once
int velo1;                  // gravity interval, centiseconds per row
int pu;                     // score of the round
int nivel = 1;              // the start level, 1-7: the round's slowest interval is row nivel of the speeds

int puntos[6];              // best scores, best first; entry 5 is the swap slot
unsigned char nombres[48];  // names: byte 6 j + k is character j of entry k

int t;                      // key read in the latest tick (0: none)
int z;                      // scratch
int zz;                     // 1 when the piece was rotated in this tick

// The player's settings as the installed game keeps them (Settings).
struct Settings {
    int escala = TALO_ESCALA_AUTO;
    bool fullscreen = false, sound = true;
    int level = 1;
    std::string name;   // Latin-1 bytes, at most 7
};
static Settings settings;
static bool no_home;   // no place for the score file: the table is never saved
static std::string settings_file;   // "" while no settings are kept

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
static int tile_source_x(int code) { return 16 * (code - 1); }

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

// A preview colour: 0-255 in six bands of 43 (the last one 41 wide).
static int random_colour() { return (azar() & 255) / 43 + 1; }

// Pieces spawned so far: the play loop tells by it a tick whose step landed
// the piece from one that moved it.
static unsigned pieces_spawned;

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

// The clock counts centiseconds and falls back to 0 after this many.
static const unsigned int CLOCK_RANGE = 4096 * 100;

// The longest gravity interval, and the play loop's tick, in centiseconds.
static const unsigned int LONGEST_INTERVAL = 60, TICK = 4;

// Whether the gravity step set to fall due at ti1 is due at clock reading
// now.  Readings are compared modulo the clock range, so a due time set just
// before the clock wraps still comes velo1 centiseconds later; ti1 may lie up
// to velo1 above the highest reading.  Normal running never leaves ti1 more
// than the longest interval (plus a tick to spare) ahead of the clock, so a
// due time farther ahead has passed, or the time of day has jumped (set back,
// or forward past half the range, or a long suspension): the step is taken
// now and avance sets the next due time from the present reading.  ti1 = 0
// is never set from a reading (velo1 is at least 4) and marks a step due at
// once.
static bool step_due(unsigned int now) {
    if (ti1 == 0) return true;
    unsigned int ahead = (ti1 % CLOCK_RANGE + CLOCK_RANGE - now % CLOCK_RANGE) % CLOCK_RANGE;
    return ahead > LONGEST_INTERVAL + TICK;
}

// Makes the next gravity step due at clock reading cs, unless it falls due
// sooner already.
static void bring_step_forward(unsigned int cs) {
    if (!step_due(cs)) ti1 = cs;
}

// The speeds: gravity intervals in centiseconds per row, row k reached by
// the score above 10000 (k + 1) (row 0 up to 20000 points), and the levels
// 1 to 7 that a round may start at.
enum { LEVELS = 7 };
static const int SPEEDS[LEVELS] = {60, 50, 40, 30, 20, 15, 10};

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

void fxsound(int n) {
    unsigned short tone;
    switch (n) {
    case 1:
        for (tone = 3000; tone > 200; tone -= 200) { Sbeep(tone); espera(1); }
        break;
    case 2:
        for (tone = 200; tone < 3000; tone += 200) { Sbeep(tone); espera(1); }
        break;
    case 3:
        for (tone = 2000; tone > 1000; tone -= 500) { Sbeep(tone); espera(1); }
        break;
    case 4:
        for (tone = 1000; tone < 1200; tone += 100) { Sbeep(tone); espera(1); }
        break;
    default:
        return;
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
            espera(10);
            set_marked(TILE_EMPTY);
            repintar();
            espera(10);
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
                    for (int n = cy; n >= 1; n--) cu[cx][n] = cu[cx][n - 1];
                }
            }
        }
        repintar();
    } while (found);
}

// ============================================================================
// [SECTION] Taking events
// ============================================================================
// take_event hands the play loop at most one key press a tick, out of the
// library's events that wait.  An Escape press is taken first, wherever it
// waits; key releases, focus and other events never use up the tick; a
// repeat of a held key is dropped while another event of that key waits
// behind it, so a held key acts at most once a tick and nothing acts for it
// once its release has come.  A held key comes as repeated presses alone
// (the library asks for that).  discard_queued_keys drops every key event
// waiting.  To give another event a tick, add its case to take_event; to
// take another one before everything else, test for it where Escape is
// looked for.  Keys without text play as the key they stand for (key_char:
// the arrows, the keypad's cursor keys with Num Lock off, Pause as P).  A
// focus loss or a hidden window that no later event waiting undoes asks for
// a pause (pause_asked); taking a close request sets the library's CIERRE,
// and quit_if_closed ends the program on it where the game has waited
// without reading events.

static const char KEY_ESCAPE = 27;

// Closes the display and ends the program, as Escape during play does.
[[noreturn]] static void quit() {
    mode(2);
    exit(0);
}

static void quit_if_closed() {
    if (cierre()) quit();
}

// Set by take_event when the window lost the focus or was hidden.
static bool pause_asked;

// Keys pressed and not released, by key code, as the play loop has taken them.
static bool held[256];

static void forget_held_keys() { memset(held, 0, sizeof held); }

void prepare_key_events() { forget_held_keys(); }

// The character a key press plays as: its text, or for a key without text
// the key it stands for.  The keypad gives digits with Num Lock on, its
// cursor keys with it off.
static char key_char(const Evento &e) {
    if (e.car) return char(e.car);
    switch (e.tecla) {
    case TALO_IZQUIERDA:
    case TALO_KP + TALO_IZQUIERDA:
    case TALO_KP + TALO_INICIO:
        return '7';
    case TALO_DERECHA:
    case TALO_KP + TALO_DERECHA:
    case TALO_KP + TALO_REPAG:
        return '9';
    case TALO_ARRIBA:
    case TALO_KP + TALO_ARRIBA:
        return '8';
    case TALO_ABAJO:
    case TALO_KP + TALO_ABAJO:
        return ' ';
    case TALO_PAUSA:
        return 'p';
    default:
        return 0;
    }
}

static void toggle_fullscreen();

// A key press taken: its character as the tick's key; F11 fills the screen
// or stops filling it, and takes the tick.
static void take_press(const Evento &e) {
    held[e.codigo & 255] = true;
    INKEY = key_char(e);
    if (e.tecla == TALO_F(11)) toggle_fullscreen();
}

// Whether an event of type waits after position n of waiting.
static bool waits_behind(const std::vector<Evento> &waiting, int type, size_t n) {
    for (size_t i = n + 1; i < waiting.size(); i++)
        if (waiting[i].tipo == type) return true;
    return false;
}

static void take_event() {
    const int count = eventos();
    std::vector<Evento> waiting(size_t(count > 0 ? count : 0));
    for (size_t i = 0; i < waiting.size(); i++) miraevento(int(i), &waiting[i]);
    Evento e;
    for (size_t i = 0; i < waiting.size(); i++)
        if (waiting[i].tipo == TALO_PULSA && key_char(waiting[i]) == KEY_ESCAPE) {
            tomaevento(int(i), &e);
            take_press(e);
            return;
        }
    // Where the last event of each key waits.
    std::array<size_t, 256> last{};
    for (size_t i = 0; i < waiting.size(); i++)
        if (waiting[i].tipo == TALO_PULSA || waiting[i].tipo == TALO_SUELTA) last[waiting[i].codigo & 255] = i;
    // Only the events that had come are taken, oldest first, so the tick
    // never waits.
    for (size_t i = 0; i < waiting.size() && tomaevento(0, &e); i++) {
        const int key = e.codigo & 255;
        switch (e.tipo) {
        case TALO_PULSA:
            if (held[key] && last[key] > i) break;   // a repeat, more of it behind
            take_press(e);
            return;
        case TALO_SUELTA:
            held[key] = false;
            INKEY = 0;   // as the library's key state takes a release
            break;
        case TALO_FOCO:
            forget_held_keys();   // releases may go to another window meanwhile
            break;
        case TALO_FOCO_FUERA:
            forget_held_keys();
            if (!waits_behind(waiting, TALO_FOCO, i)) {
                pause_asked = true;
                return;
            }
            break;
        case TALO_OCULTA:   // iconified
            if (!waits_behind(waiting, TALO_VISIBLE, i)) {
                pause_asked = true;
                return;
            }
            break;
        default:   // a close request sets CIERRE as it is taken
            break;
        }
    }
}

// Drops every key event that has come, and a key not yet taken.
static void discard_queued_keys() {
    borrateclas();
    inkey();
    forget_held_keys();
}

// ============================================================================
// [SECTION] Pause
// ============================================================================
// pause_round holds the round with "PAUSA" over the middle of the well while
// the program sleeps in the library's esperaevento.  P or Pause resumes, and
// so does any key once the focus has come back or the window shows again;
// Escape and a close request end the pause for the program to end; every
// other key is dropped.  On resume the gravity step keeps the time it had
// left and the well is drawn again as it was.

static const int PAUSE_X = 144, PAUSE_Y = 92;   // "PAUSA", 40 x 8, centred on the well's tiles

void shift_due_time(unsigned int began, unsigned int resumed) {
    if (step_due(began)) {
        ti1 = 0;
        return;
    }
    const unsigned int left = (ti1 % CLOCK_RANGE + CLOCK_RANGE - began % CLOCK_RANGE) % CLOCK_RANGE;
    ti1 = resumed % CLOCK_RANGE + left;
    if (ti1 == 0) ti1 = CLOCK_RANGE;   // 0 would mean due at once
}

void pause_round() {
    const unsigned int began = Ctime();
    INK = 251;
    PAPER = 0;
    printc(PAUSE_X, PAUSE_Y, "PAUSA");
    redrawz(PAUSE_X, PAUSE_Y, PAUSE_X, PAUSE_Y, 40, 8);
    t = 0;
    bool focus_back = false, resume = false;
    while (!resume && t != KEY_ESCAPE && !CIERRE) {
        Evento e;
        if (eventos() == 0 || !tomaevento(0, &e)) {
            esperaevento(-1);
            continue;
        }
        const int key = e.codigo & 255;
        switch (e.tipo) {
        case TALO_PULSA: {
            if (held[key]) break;   // a held key repeating
            held[key] = true;
            const char c = key_char(e);
            if (e.tecla == TALO_F(11))
                toggle_fullscreen();
            else if (c == KEY_ESCAPE)
                t = KEY_ESCAPE;
            else
                resume = c == 'p' || c == 'P' || focus_back;
            break;
        }
        case TALO_SUELTA:
            held[key] = false;
            break;
        case TALO_FOCO:
        case TALO_VISIBLE:
            focus_back = true;
            break;
        case TALO_FOCO_FUERA:
            forget_held_keys();
            focus_back = false;
            break;
        case TALO_OCULTA:
            focus_back = false;
            break;
        default:   // a close request sets CIERRE as it is taken
            break;
        }
    }
    if (!resume) return;   // the program ends
    shift_due_time(began, Ctime());
    repintar();
}

// ============================================================================
// [SECTION] Intro: the score table and the title
// ============================================================================
// The table and the title wait for the player as well as for the time: the
// arrows, the keypad and the digits 1 to 7 choose the start level, Space
// and Return start the round at once, Escape and a close request end the
// game at once, F11 fills the screen and back; every other key is dropped,
// and no key taken here reaches the play loop.  The level shows on these
// screens once it has been chosen, given by --level, or kept by the
// settings; left alone, each screen keeps its usual pause.

static bool level_shown;    // the level line on the table and title
static bool round_played;   // a round has been played since the table last showed
static bool level_chosen;   // a key chose it: the settings keep it
static bool start_now;      // Space or Return: the round starts without the rest of the intro

static void save_settings();

// The settings keep whether the screen is filled, when the player changes
// it: by F11, or some other way that the library reports by clearing
// COMPLETA (a browser's Escape or F11 in a page), seen at the next events
// taken.  What the start set (--fullscreen, the settings) is not a change.
static int fullscreen_seen;

static void keep_fullscreen() {
    if (COMPLETA == fullscreen_seen) return;
    fullscreen_seen = COMPLETA;
    settings.fullscreen = COMPLETA != 0;
    save_settings();
}

// Fills the screen or stops filling it, and the settings keep it.
static void toggle_fullscreen() {
    pantallacompleta(!COMPLETA);
    keep_fullscreen();
}

// Where the screen now showing puts the level line, in which colour.
struct LevelLine {
    int x, y, ink;
};
static LevelLine level_line;

// "NIVEL n" for the start level at (x, y) in ink, on black.
static void print_level(int x, int y, int ink) {
    char text[] = "NIVEL 1";
    text[6] = char('0' + nivel);
    INK = ink;
    PAPER = 0;
    printc(x, y, text);
}

// "NIVEL n" at the screen's place for it, shown at once.
static void draw_level(const LevelLine &at) {
    level_line = at;
    if (!level_shown) return;
    print_level(at.x, at.y, at.ink);
    redrawz(at.x, at.y, at.x, at.y, 8 * 7, 8);
}

// The level a key asks for on the intro: 1 to 7 from its digit, one more or
// one less from an arrow; 0 for a key that chooses none.
static int level_asked(const Evento &e) {
    if (e.car >= '1' && e.car <= '0' + LEVELS) return e.car - '0';
    switch (e.tecla & ~TALO_KP) {
    case TALO_ARRIBA:
    case TALO_DERECHA:
        return std::min(nivel + 1, int(LEVELS));
    case TALO_ABAJO:
    case TALO_IZQUIERDA:
        return std::max(nivel - 1, 1);
    default:
        return 0;
    }
}

// Takes every event that has come and does what the intro does with it.
static void take_intro_keys() {
    Evento e;
    while (eventos() > 0 && tomaevento(0, &e)) {
        if (CIERRE) quit();
        if (e.tipo != TALO_PULSA) continue;
        if (e.car == KEY_ESCAPE) quit();
        if (e.car == ' ' || e.car == 13) {
            start_now = true;
        } else if (e.tecla == TALO_F(11)) {
            toggle_fullscreen();
        } else if (const int level = level_asked(e)) {
            nivel = level;
            level_shown = level_chosen = true;
            draw_level(level_line);
        }
    }
    keep_fullscreen();
}

// A pause of the intro: units of 4 cs, or until the player starts the round.
static void intro_wait(int units) {
    while (units > 0 && !start_now) {
        units = esperax(units);
        take_intro_keys();
    }
    quit_if_closed();
}

// ============================================================================
// [SECTION] High scores
// ============================================================================
// puntos and nombres hold the five best scores and their names.  The file
// "zafi.pun" is 68 bytes: five little-endian 32-bit scores, then the 48 bytes
// of nombres as they stand.  load_score_file reads it at start-up through the
// library's pf; puntuar shows the table and takes a new name, and save_score
// puts the new entry into the table as the file holds it then and writes it.
//
// Several games may share the file.  Every save, and the start-up's reading
// and clean-up, hold an exclusive lock on the directory that holds the file
// (links followed), so a save reads what another game saved before it and
// the clean-up never takes a live save's temporary.  The directory carries
// the lock, not the file, because a save replaces the file: a saver waiting
// on the old one would be granted a lock on a file no longer in place, and
// before the first save there is no file at all.

enum { SCORE_BYTES = 20, NAME_BYTES = 48, FILE_BYTES = SCORE_BYTES + NAME_BYTES };

// Byte of character j (0-7) of name entry k (0-5).
static unsigned char &name_char(int j, int k) { return nombres[j * 6 + k]; }

// The table as the file holds it: scores little-endian, then the names.
static void table_to_bytes(unsigned char *bytes) {
    for (int k = 0; k < 5; k++) {
        unsigned int v = (unsigned int)(puntos[k]);
        for (int b = 0; b < 4; b++) bytes[4 * k + b] = (unsigned char)(v >> (8 * b));
    }
    memcpy(bytes + SCORE_BYTES, nombres, NAME_BYTES);
}

static void table_from_bytes(const unsigned char *bytes) {
    for (int k = 0; k < 5; k++) {
        unsigned int v = 0;
        for (int b = 0; b < 4; b++) v |= (unsigned int)(bytes[4 * k + b]) << (8 * b);
        puntos[k] = int(v);
    }
    memcpy(nombres, bytes + SCORE_BYTES, NAME_BYTES);
}

// Where the score file is: the file itself, symbolic links followed (it may
// not exist yet), and the directory that holds it, where a save makes its
// temporary and takes its lock.
struct ScorePath {
    char file[4096];
    char dir[4096];
};

// Follows path through symbolic links, so that a save replaces the file a
// link names and not the link.  After 40 links (a loop) or a target too long
// the last link is kept, which no save then writes.
static void locate_score_file(const char *path, ScorePath &p) {
    snprintf(p.file, sizeof p.file, "%s", path);
    for (int hops = 0; hops < 40; hops++) {
        char target[sizeof p.file];
        const ssize_t n = readlink(p.file, target, sizeof target);
        if (n < 0 || n == ssize_t(sizeof target)) break;   // not a link, or missing
        target[n] = 0;
        // A relative target names a file beside the link.
        const char *slash = strrchr(p.file, '/');
        const int keep = target[0] == '/' || !slash ? 0 : int(slash - p.file) + 1;
        char next[sizeof p.file];
        if (snprintf(next, sizeof next, "%.*s%s", keep, p.file, target) >= int(sizeof next)) break;
        memcpy(p.file, next, sizeof next);
    }
    const char *slash = strrchr(p.file, '/');
    if (!slash) snprintf(p.dir, sizeof p.dir, ".");
    else if (slash == p.file) snprintf(p.dir, sizeof p.dir, "/");
    else snprintf(p.dir, sizeof p.dir, "%.*s", int(slash - p.file), p.file);
}

// Calls f(p) for the score file at path, links followed, while holding the
// exclusive lock of its directory; returns f's result.  The wait for the
// lock has no limit: a holder keeps it only for the few milliseconds of a
// save.  Where no lock can be had (a directory that cannot be opened for
// reading, a file system without locks) f runs without one.
template <class F>
static bool with_score_lock(const char *path, F f) {
    ScorePath p;
    locate_score_file(path, p);
    int lock = open(p.dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lock >= 0) {
        int r;
        while ((r = flock(lock, LOCK_EX)) != 0 && errno == EINTR) {}
        if (r != 0) {
            close(lock);
            lock = -1;
        }
    }
    const bool ok = f(p);
    if (lock >= 0) close(lock);
    return ok;
}

// Reads the table from path through the library's pf, over the table as it
// stands, so a short file fills what it holds (scores first, then names) and
// the rest keep their values.  False, with nothing read, when the file
// cannot be opened or is not one to read (a FIFO, a directory).
static bool read_table(const char *path) {
    pf = open_data_file(path);
    if (!pf) return false;
    unsigned char bytes[FILE_BYTES];
    table_to_bytes(bytes);
    z = int(fread(bytes, 1, FILE_BYTES, pf));
    fclose(pf);
    table_from_bytes(bytes);
    return true;
}

void load_score_file(const char *path) {
    if (!with_score_lock(path, [&](const ScorePath &) { return read_table(path); })) error(2);
}

// Writes all of buf to fd; a write that stores nothing or fails is a failure.
static bool write_all(int fd, const unsigned char *buf, size_t len) {
    while (len > 0) {
        ssize_t n = write(fd, buf, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        buf += n;
        len -= size_t(n);
    }
    return true;
}

// Creates a new file named dir/zafi.pun.XXXXXX, exclusively and never through
// a link, and leaves its name in path.  Returns the descriptor, or -1.
static int create_temp_file(const char *dir, char *path, size_t size) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    struct timeval now;
    gettimeofday(&now, nullptr);
    unsigned long long v = (unsigned long long)(now.tv_sec) * 1000003u ^
                           (unsigned long long)(now.tv_usec) ^
                           (unsigned long long)(getpid()) << 24;
    for (int attempt = 0; attempt < 100; attempt++) {
        v = v * 6364136223846793005ull + 1442695040888963407ull;
        unsigned long long r = v >> 16;
        char suffix[7];
        for (int i = 0; i < 6; i++, r /= 62) suffix[i] = letters[r % 62];
        suffix[6] = 0;
        if (snprintf(path, size, "%s/zafi.pun.%s", dir, suffix) >= int(size)) return -1;
        int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// Whether name is one of our temporaries of a file: the file's name
// ("zafi.pun", "ajustes"), a dot and six letters or digits.
static bool is_temp_file_name(const char *name, const char *file) {
    const size_t n = strlen(file);
    if (strncmp(name, file, n) != 0 || name[n] != '.') return false;
    const char *suffix = name + n + 1;
    if (strlen(suffix) != 6) return false;
    for (const char *c = suffix; *c; c++)
        if (!((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9')))
            return false;
    return true;
}

// Removes the temporaries that killed saves left in dir.  Besides the
// directory's lock, a save holds a lock on its temporary until the rename,
// and the lock dies with the process, so a temporary that can be locked has
// no live owner even where the directory could not be locked.
static void remove_temporaries(const char *dir, const char *file = "zafi.pun") {
    DIR *d = opendir(dir);
    if (!d) return;
    while (struct dirent *e = readdir(d)) {
        if (!is_temp_file_name(e->d_name, file)) continue;
        int fd = openat(dirfd(d), e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st;
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0)
            unlinkat(dirfd(d), e->d_name, 0);
        close(fd);
    }
    closedir(d);
}

void remove_stale_temp_files(const char *dir) {
    char path[4096];
    if (snprintf(path, sizeof path, "%s/zafi.pun", dir) >= int(sizeof path)) return;
    with_score_lock(path, [](const ScorePath &p) {
        remove_temporaries(p.dir);
        return true;
    });
}

// Writes bytes into the temporary fd and renames it over p.file, which is
// replaced only once the new file is whole on disk.  The new file takes the
// mode and, where the process may set it, the group of the one it replaces
// (old; null when there is none).  The temporary is gone either way.
static bool replace_file(int fd, const char *temp_path, const ScorePath &p, const struct stat *old,
                         const unsigned char *bytes) {
    // Marks the temporary as in use until it is renamed or removed.
    bool ok = flock(fd, LOCK_EX) == 0;
    if (ok && old) {
        // The group first, as changing it may clear the set-id bits of the
        // mode.  Only its owner or a member may give a file a group; for
        // anyone else the saver's own group stays.
        if (fchown(fd, uid_t(-1), old->st_gid) != 0) {}
        ok = fchmod(fd, old->st_mode & 07777) == 0;
    }
    ok = ok && write_all(fd, bytes, FILE_BYTES) && fsync(fd) == 0;
    if (close(fd) != 0) ok = false;
    if (ok && rename(temp_path, p.file) != 0) ok = false;
    if (!ok) {
        unlink(temp_path);
        return false;
    }
    // Make the rename itself durable; the table is saved either way.
    int dfd = open(p.dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return true;
}

// Writes the table to the score file at p, with its lock held.  Only a
// regular file that the process may write is replaced, through a temporary
// beside it; where no temporary can be made there (a directory the player
// may not write, holding a file they may), the table goes into the file in
// place, in one write.  A file that does not exist yet is created.
static bool store_table(const ScorePath &p) {
    unsigned char bytes[FILE_BYTES];
    table_to_bytes(bytes);
    struct stat old;
    const bool exists = lstat(p.file, &old) == 0;
    if (!exists && errno != ENOENT) return false;
    int file_fd = -1;
    if (exists) {
        if (!S_ISREG(old.st_mode)) return false;
        file_fd = open(p.file, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (file_fd < 0) return false;
    }
    remove_temporaries(p.dir);
    // A file size limit would end the program with SIGXFSZ; ignored, it makes
    // the write fail instead, and the table survives in memory.
    struct sigaction ignore = {}, old_action;
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &old_action);
    char temp_path[4096];
    const int fd = create_temp_file(p.dir, temp_path, sizeof temp_path);
    bool ok;
    if (fd >= 0)
        ok = replace_file(fd, temp_path, p, exists ? &old : nullptr, bytes);
    else
        ok = file_fd >= 0 && pwrite(file_fd, bytes, FILE_BYTES, 0) == FILE_BYTES && fsync(file_fd) == 0;
    sigaction(SIGXFSZ, &old_action, nullptr);
    if (file_fd >= 0) close(file_fd);
    return ok;
}

bool write_score_file(const char *dir) {
    char path[4096];
    if (snprintf(path, sizeof path, "%s/zafi.pun", dir) >= int(sizeof path)) return false;
    return with_score_lock(path, store_table);
}

// Swaps table entries k and k + 1 through the swap slot 5.
static void swap_entries(int k) {
    puntos[5] = puntos[k];
    puntos[k] = puntos[k + 1];
    puntos[k + 1] = puntos[5];
    for (int j = 0; j < 8; j++) {
        name_char(j, 5) = name_char(j, k);
        name_char(j, k) = name_char(j, k + 1);
        name_char(j, k + 1) = name_char(j, 5);
    }
}

// Puts a score into the table with the first 7 bytes typed as its name: it
// replaces the fifth entry and rises in one pass upward with no early stop;
// on a tie the older entry stays above.  A score not above the fifth does
// not enter.  True when it entered.
static bool insert_entry(int score, const char *typed) {
    if (score <= puntos[4]) return false;
    puntos[4] = score;
    for (int j = 0; j < 8; j++) name_char(j, 4) = 0;
    for (int j = 0; j < 8 && typed[j] != 0; j++) name_char(j, 4) = (unsigned char)(typed[j]);
    name_char(7, 4) = 0;
    for (int k = 3; k >= 0; k--)
        if (puntos[k] < puntos[k + 1]) swap_entries(k);
    return true;
}

// The table as the game has just read it, through the library's record of
// the program's inputs: a replay gets the recorded one.
static void table_input() {
    unsigned char bytes[FILE_BYTES];
    table_to_bytes(bytes);
    entrada(bytes, FILE_BYTES);
    table_from_bytes(bytes);
}

// The save itself; a replay writes nothing, and takes the table the
// recorded save read.
static bool store_score(const char *dir, int score, const char *typed) {
    char path[4096];
    if (REPITE || snprintf(path, sizeof path, "%s/zafi.pun", dir) >= int(sizeof path)) {
        table_input();
        insert_entry(score, typed);
        return REPITE != 0;
    }
    return with_score_lock(path, [&](const ScorePath &p) {
        // Another game may have saved since this one read the file.  A score
        // for which its table has no room left is not entered, and nothing
        // is written.
        read_table(p.file);
        table_input();
        if (!insert_entry(score, typed)) return true;
        if (!store_table(p)) return false;
        guardado(p.file);   // the browser's storage keeps it
        return true;
    });
}

bool save_score(const char *dir, int score, const char *typed) {
    int32_t saved = store_score(dir, score, typed);
    entrada(&saved, sizeof saved);   // a replay shows what the recorded save did
    return saved != 0;
}

// The name typed into VARI, kept by the settings; a name left empty or only
// blanks is the last one kept, when there is one.
static bool settings_used;   // the settings are kept (or were, in the recording replayed)

static void remember_name() {
    if (!settings_used) return;
    const std::string typed(VARI, strnlen(VARI, 7));
    if (typed.find_first_not_of(' ') == std::string::npos) {
        if (!settings.name.empty()) snprintf(VARI, sizeof VARI, "%s", settings.name.c_str());
        return;
    }
    settings.name = typed;
    save_settings();
}

// The entry screen: the player types a name, and the new score is saved into
// the table.
static void enter_new_score(int score) {
    clear(0);
    INK = 4;
    bar(3, 96, 317, 150);
    INK = 2;
    bar(3, 10, 317, 50);
    INK = 7;
    box(3, 10, 317, 150);
    // Keys pressed before the screen shows are not the name.
    discard_queued_keys();
    redraw();

    // Direct mode, so the prompt and the typing show at once.
    SETBUFFER = 0;
    PAPER = 4;
    INK = 1;
    printc(32, 24, "ESTAS ENTRE LOS CINCO PRIMEROS");
    printc(70, 40, "ESCRIBE TU NOMBRE ");
    // The line takes the 7 characters a name keeps, no more.
    LIMITE = 7;
    inputc(90, 75, ">");
    LIMITE = 0;
    SETBUFFER = 1;
    remember_name();

    if (no_home || !save_score(score_dir.c_str(), score, VARI)) {
        printc(1, 1, "Error archivo MAX.PUN");
        redraw();
        waits(3);
    }
    // A close request ended the typing: the name so far is saved, and the
    // program ends.
    quit_if_closed();
}

void puntuar(int score) {
    paleta();
    FONTX = 1;
    FONTY = 1;
    if (score > puntos[4]) enter_new_score(score);

    clear(0);
    PAPER = 0;
    INK = 5;
    box(20, 20, 300, 180);
    printc(80, 40, "MAXIMAS PUNTUACIONES");
    printc(80, 48, "--------------------");
    for (int i = 0; i <= 4; i++) {
        INK = i + 2;
        // All eight cells, the zero bytes after the name too.
        for (int j = 0; j <= 7; j++) impri(110 + 8 * j, 80 + 8 * i, name_char(j, i));
        printn(194, 80 + 8 * i, puntos[i]);
    }
    redraw();
    // Keys pressed before the table shows, during GAME OVER, are not for it
    // (at start-up none can wait: the window has just opened).
    if (round_played) discard_queued_keys();
    round_played = false;
    draw_level({132, 152, 5});
    intro_wait(70);
}

// ============================================================================
// [SECTION] Command line
// ============================================================================
// parse_options reads the options before the window opens; without any the
// game runs as it always has.  --scale N (1 to 8) or --scale auto (the
// largest that fits the screen) sets the library's ESCALA; --fullscreen its
// COMPLETA; --level N (or --nivel N) the start level; --mute turns
// SETSONIDO off, so the sound device is never opened.  What they set wins
// over the installed game's settings for the run.  --help and --version
// print on stdout and end the program with status 0, with no display;
// anything else prints the usage on stderr and ends it with status 2.

// The program's name in its messages and its window class: xzafi as built,
// zafiruna installed.
#ifndef XZAFI_NAME
#define XZAFI_NAME "xzafi"
#endif

static const char USAGE[] = "uso: " XZAFI_NAME " [opciones]\n"
                            "  --scale N     ventana N veces mayor (N de 1 a 8)\n"
                            "  --scale auto  la mayor que quepa en la pantalla\n"
                            "  --fullscreen  a pantalla completa (F11 la pone y la quita)\n"
                            "  --level N     empieza en el nivel N (de 1 a 7); tambien --nivel N\n"
                            "  --mute        sin sonido\n"
                            "  --record F    graba la partida en el fichero F\n"
                            "  --replay F    repite la partida grabada en F (con --fast, sin pausas)\n"
                            "  --help        muestra esta ayuda y termina\n"
                            "  --version     muestra la version y termina\n";

static void usage_error(const char *what, const char *arg) {
    fprintf(stderr, XZAFI_NAME ": %s: %s\n%s", what, arg, USAGE);
    exit(2);
}

// Prints text on stdout and ends the program: status 0, or 1 when stdout
// could not take it (a full disk, a closed pipe).
static void print_and_exit(const char *text) {
    const bool ok = fputs(text, stdout) >= 0;
    exit(fclose(stdout) == 0 && ok ? 0 : 1);
}

// A scale from its text: 1 to 8, or auto (TALO_ESCALA_AUTO); -1 for any
// other text.
static int scale_value(const char *value) {
    if (strcmp(value, "auto") == 0) return TALO_ESCALA_AUTO;
    if (value[0] < '1' || value[0] > '8' || value[1] != 0) return -1;
    return value[0] - '0';
}

// A level from its text: 1 to 7; -1 for any other text.
static int level_value(const char *value) {
    if (value[0] < '1' || value[0] > '0' + LEVELS || value[1] != 0) return -1;
    return value[0] - '0';
}

// What the command line set, which the installed game's settings do not
// change for the run.
struct Given {
    bool scale = false, fullscreen = false, level = false, mute = false;
    const char *record = nullptr, *replay = nullptr;   // --record, --replay
    bool fast = false;                                  // --fast: a replay without its pauses
};
static Given given;

static void parse_options(int argc, char **argv) {
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (strcmp(arg, "--help") == 0) print_and_exit(USAGE);
        if (strcmp(arg, "--version") == 0) print_and_exit(XZAFI_NAME " (ZAFIRUNA) " XZAFI_VERSION "\n");
        if (strcmp(arg, "--mute") == 0) {
            SETSONIDO = 0;
            given.mute = true;
            continue;
        }
        if (strcmp(arg, "--fullscreen") == 0) {
            COMPLETA = 1;
            given.fullscreen = true;
            continue;
        }
        if (strcmp(arg, "--fast") == 0) {
            given.fast = true;
            continue;
        }
        // The options that take a value, as "--name value" or "--name=value".
        const char *value = nullptr;
        std::string name = arg;
        if (const char *eq = strchr(arg, '=')) {
            name.assign(arg, eq);
            value = eq + 1;
        }
        if (name != "--scale" && name != "--level" && name != "--nivel" && name != "--record" && name != "--replay")
            usage_error("opcion desconocida", arg);
        if (!value) {
            if (i + 1 >= argc) usage_error("falta el valor", arg);
            value = argv[++i];
        }
        if (name == "--record") {
            given.record = value;
        } else if (name == "--replay") {
            given.replay = value;
        } else if (name == "--scale") {
            ESCALA = scale_value(value);
            if (ESCALA < 0) usage_error("--scale va de 1 a 8, o auto", value);
            given.scale = true;
        } else {
            nivel = level_value(value);
            if (nivel < 0) usage_error((name + " va de 1 a 7").c_str(), value);
            given.level = true;
        }
    }
    if (given.record && given.replay) usage_error("--record y --replay no van juntas", given.record);
    if (given.fast && !given.replay) usage_error("--fast va con --replay", "--fast");
}

// ============================================================================
// [SECTION] Data and score directories
// ============================================================================
// find_directories sets data_dir (the graphics sheet and the font) and
// score_dir (the score file) before the start-up.  The game as built runs in
// its run directory and finds both in the current directory; in the browser
// the data files are in the page's current directory and the table in the
// library's storage directory, TALO_ALMACEN.  The installed
// program, built with XZAFI_DATA_FROM_BIN (its data directory relative to
// its own), finds the data beside itself through /proc/self/exe, so that the
// installed tree works under any prefix and wherever it is unpacked, and
// keeps the table per user in $XDG_DATA_HOME/zafiruna.

#ifdef XZAFI_DATA_FROM_BIN
// The directory of the running program, or "" when the kernel does not say.
static std::string program_dir() {
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return "";
    path[n] = 0;
    char *slash = strrchr(path, '/');
    if (!slash) return "";
    *slash = 0;
    return path;
}

// Makes dir and every missing directory above it, each 0700 as the XDG rules
// ask of a data directory; one already there is left as it is.
static void make_directories(const std::string &dir) {
    for (size_t at = dir.find('/', 1);; at = dir.find('/', at + 1)) {
        mkdir(dir.substr(0, at).c_str(), 0700);
        if (at == std::string::npos) return;
    }
}

// The game's directory of one XDG kind: $variable/zafiruna, or
// ~/fallback/zafiruna when the variable is unset or not absolute (the XDG
// rules ignore a relative one); made when missing; "" with no home.
static std::string user_dir(const char *variable, const char *fallback) {
    std::string base;
    const char *xdg = getenv(variable);
    if (xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        const char *home = getenv("HOME");
        if (!home || home[0] != '/') {
            const struct passwd *pw = getpwuid(getuid());
            home = pw ? pw->pw_dir : nullptr;
        }
        if (!home || home[0] != '/') return "";
        base = std::string(home) + "/" + fallback;
    }
    const std::string dir = base + "/zafiruna";
    make_directories(dir);
    return dir;
}
#endif

std::string data_dir = ".", score_dir = ".";

void find_directories() {
#ifdef XZAFI_DATA_FROM_BIN
    const std::string bin = program_dir();
    data_dir = bin.empty() ? XZAFI_DATA_DIR : bin + "/" XZAFI_DATA_FROM_BIN;
    // Without the "games/.." of the relative path, for the messages that name it.
    char resolved[PATH_MAX];
    if (realpath(data_dir.c_str(), resolved)) data_dir = resolved;
    score_dir = user_dir("XDG_DATA_HOME", ".local/share");
#endif
#ifdef TALO_ALMACEN
    // In the browser the table lives in the page's storage.
    score_dir = TALO_ALMACEN;
#endif
}

// ============================================================================
// [SECTION] Settings
// ============================================================================
// The installed game and the browser's keep the player's settings: the
// scale, fullscreen, the sound, the start level and the last name entered,
// in "ajustes", a plain text file a person may read and edit, in
// $XDG_CONFIG_HOME/zafiruna (~/.config/zafiruna by default; in the browser
// the library's storage directory).  The game as built keeps none.  What
// the command line sets wins for the run; what the player changes in the
// game (M, F11, a level chosen, a name) is written at once, the file
// replaced whole.  A file that cannot be read, or is not such a file, gives
// the defaults and one line on standard error.


static const char *yes_no(bool v) { return v ? "si" : "no"; }

// Latin-1 bytes as UTF-8, and back; false for text with a character past
// Latin-1 or bytes that are not UTF-8.
static std::string utf8_of(const std::string &latin1) {
    std::string out;
    for (unsigned char c : latin1) {
        if (c < 0x80) {
            out += char(c);
        } else {
            out += char(0xc0 | c >> 6);
            out += char(0x80 | (c & 0x3f));
        }
    }
    return out;
}
static bool latin1_of(const std::string &utf8, std::string &out) {
    out.clear();
    for (size_t i = 0; i < utf8.size(); i++) {
        const unsigned char c = utf8[i];
        if (c < 0x80) {
            out += char(c);
        } else if ((c == 0xc2 || c == 0xc3) && i + 1 < utf8.size() && (utf8[i + 1] & 0xc0) == 0x80) {
            out += char((c & 0x03) << 6 | (utf8[++i] & 0x3f));
        } else {
            return false;
        }
    }
    return true;
}

static std::string settings_text(const Settings &v) {
    std::string scale = v.escala == TALO_ESCALA_AUTO ? "auto" : std::to_string(v.escala);
    return "# ZAFIRUNA: ajustes del juego, que se pueden cambiar a mano.\n"
           "# escala: auto o de 1 a 8; pantalla_completa y sonido: si o no;\n"
           "# nivel: de 1 a 7; nombre: el ultimo escrito, hasta 7 letras.\n"
           "escala = " + scale + "\n" +
           "pantalla_completa = " + yes_no(v.fullscreen) + "\n" +
           "sonido = " + yes_no(v.sound) + "\n" +
           "nivel = " + std::to_string(v.level) + "\n" +
           "nombre = " + utf8_of(v.name) + "\n";
}

// Reads settings from text: lines "name = value", blank lines and
// comments (#); a name missing keeps its default.  0 when the text is such
// a file, else the number of the first line that is not.
static int parse_settings(const std::string &text, Settings &out) {
    Settings v;
    int line_number = 0;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        line_number++;
        const auto trim = [](std::string t) {
            const size_t a = t.find_first_not_of(" \t\r"), b = t.find_last_not_of(" \t\r");
            return a == std::string::npos ? std::string() : t.substr(a, b - a + 1);
        };
        line = trim(line);
        if (line.empty() || line[0] == '#') continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) return line_number;
        const std::string name = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
        bool ok = true;
        if (name == "escala") {
            v.escala = scale_value(value.c_str());
            ok = v.escala >= 0;
        } else if (name == "pantalla_completa" || name == "sonido") {
            ok = value == "si" || value == "no";
            (name == "sonido" ? v.sound : v.fullscreen) = value == "si";
        } else if (name == "nivel") {
            v.level = level_value(value.c_str());
            ok = v.level > 0;
        } else if (name == "nombre") {
            ok = latin1_of(value, v.name) && v.name.size() <= 7;
        } else {
            ok = false;
        }
        if (!ok) return line_number;
    }
    out = v;
    return 0;
}

// The settings from the file, or the defaults when there is none or it is
// unusable (said on stderr).
static void load_settings() {
    if (settings_file.empty()) return;
    struct stat st;
    if (stat(settings_file.c_str(), &st) != 0 && errno == ENOENT) return;   // a first run
    FILE *f = open_data_file(settings_file.c_str());
    std::string text;
    bool ok = f != nullptr;
    if (f) {
        char buf[4096];
        const size_t n = fread(buf, 1, sizeof buf, f);
        ok = !ferror(f) && n < sizeof buf;   // longer than any such file: another file
        text.assign(buf, n);
        fclose(f);
    }
    if (!ok) {
        fprintf(stderr, XZAFI_NAME ": no se pueden leer los ajustes de %s: se usan los de siempre\n",
                settings_file.c_str());
        return;
    }
    if (const int bad = parse_settings(text, settings))
        fprintf(stderr, XZAFI_NAME ": los ajustes de %s no valen (linea %d): se usan los de siempre\n",
                settings_file.c_str(), bad);
}

// The settings into the file: a new file beside it, renamed over it once
// whole, so that a reader sees the old file or the new one.
static void save_settings() {
    if (settings_file.empty()) return;
    const std::string text = settings_text(settings);
    std::string temp = settings_file + ".XXXXXX";
    const int fd = mkstemp(temp.data());
    // Locked until the rename, so that another copy's start leaves it.
    if (fd >= 0) flock(fd, LOCK_EX);
    const bool ok = fd >= 0 && write_all(fd, reinterpret_cast<const unsigned char *>(text.data()), text.size()) &&
                    fsync(fd) == 0 && rename(temp.c_str(), settings_file.c_str()) == 0;
    if (fd >= 0) close(fd);   // after fsync, its result tells nothing more
    if (ok) {
        guardado(settings_file.c_str());
        return;
    }
    if (fd >= 0) unlink(temp.c_str());
    static bool said = false;
    if (!said) fprintf(stderr, XZAFI_NAME ": no se pueden guardar los ajustes en %s\n", settings_file.c_str());
    said = true;
}

// Where the settings are kept, and those of the file where the command line
// sets nothing.  The browser's storage is there once the window is open.
static void use_settings() {
#if defined(XZAFI_DATA_FROM_BIN)
    const std::string dir = user_dir("XDG_CONFIG_HOME", ".config");
    if (!dir.empty()) settings_file = dir + "/ajustes";
#elif defined(TALO_ALMACEN)
    settings_file = TALO_ALMACEN "/ajustes";
#endif
    load_settings();
    if (settings_file.empty()) return;
    // The temporaries of saves killed before their rename.
    remove_temporaries(settings_file.substr(0, settings_file.rfind('/')).c_str(), "ajustes");
    if (!given.scale) ESCALA = settings.escala;
    if (!given.mute) SETSONIDO = settings.sound;
    if (!given.level) nivel = settings.level;
    if (!given.fullscreen) pantallacompleta(settings.fullscreen);
    fullscreen_seen = COMPLETA;
}

// ============================================================================
// [SECTION] Start-up and the play loop
// ============================================================================
// main opens the window, loads the table, the font and the sheet, and plays
// rounds without end: table, title, play screen, play loop, game over and the
// score check.  Escape read during play, on the table or the title, or the
// window manager's close button on any screen, closes the display and ends
// the program with status 0.

void title_sequence() {
    const LevelLine line = {132, 160, 251};
    if (start_now) return;
    clear(0);
    putz(1, 110, 80, 113, 0, 49, 15);
    putz(1, 120, 50, 179, 10, 28, 22);
    redraw();
    draw_level(line);
    intro_wait(40);
    if (start_now) return;

    clear(0);
    INK = 251;
    printc(100, 70, "PRESENTA");
    redraw();
    draw_level(line);
    intro_wait(40);
    if (start_now) return;

    putz(1, 80, 70, 0, 0, 106, 16);   // the title logo over the word
    redraw();
    draw_level(line);
    intro_wait(40);
}

void play_screen() {
    clear(0);
    paletapal();
    putz(1, 0, 30, 0, 0, 106, 16);
    putz(1, 30, 120, 113, 0, 49, 15);
    putz(1, 40, 140, 179, 10, 28, 22);

    INK = 254;
    PAPER = 0;
    printc(240, 0, "RECORD");
    printc(240, 40, "PUNTOS");
    INK = 249;
    printc(230, 66, "PROXIMO");
    INK = 250;
    printc(230, 152, "7<-(8)->9");
    printc(230, 160, " Espacio ");
    printc(230, 168, "ESC Salir");
    INK = 251;
    printn(240, 8, puntos[0]);
    for (int i = 0; i <= 7; i++) impri(240 + 8 * i, 16, name_char(i, 0));
    if (nivel > 1) print_level(240, 136, 249);   // under the preview, where the panel has room
    start_now = false;
    round_played = true;
    if (level_chosen && settings.level != nivel) {
        settings.level = nivel;
        save_settings();
    }

    inicializar();

    // Preview frame: three nested bars, 247 outside to 245 inside.
    for (int k = 1; k <= 3; k++) {
        INK = 248 - k;
        bar(240 + k, 76 + k, 263 - k, 131 - k);
    }
    redraw();

    zpi = 1;
    zpi1 = 2;
    zpi2 = 3;
    npieza();
    velo1 = SPEEDS[nivel - 1];
    ti1 = 0;    // the first gravity step is due in the first tick
    pu = 0;
}

// One tick of the play loop after the Escape test: one event, the key, the
// gravity step, the player's move and the redraw of the piece, then up to 40 ms
// of sleep, which a key press ends.  Returns false when the round is over.
bool play_tick() {
    take_event();
    keep_fullscreen();
    t = inkey();
    // P, Pause, a focus loss or an iconify: the tick ends with the pause.
    if (t == 'p' || t == 'P' || pause_asked) {
        pause_asked = false;
        pause_round();
        return true;
    }
    const unsigned spawned = pieces_spawned;
    avance();
    zz = 0;
    // Moves and rotations act on the piece the key was meant for: not after
    // a step that landed it and brought the next one.
    if (pieces_spawned == spawned) {
        switch (t) {
        case '8':
            zz = 1;
            fxsound(3);
            z = pi;
            pi = pi1;
            pi1 = pi2;
            pi2 = z;
            break;
        case '7':
            x = x - 1;
            break;
        case '9':
            x = x + 1;
            break;
        default:
            break;
        }
    }
    if (t == ' ') {
        fxsound(4);
        pu = pu + 2;
        velo1 = 4;
    }
    if (t == 'm' || t == 'M') {   // the sound off and on
        SETSONIDO = !SETSONIDO;
        settings.sound = SETSONIDO;
        save_settings();
    }
    // A new piece that could not make its first step down ends the round.
    if (y == 0 && y1 != 300) return false;
    if (xx != x || y != yy || zz != 0) {
        ppieza(xx, yy, TILE_EMPTY, TILE_EMPTY, TILE_EMPTY);
        // The gravity step first, then the move from the row it reached; each
        // is undone alone when blocked.
        if (y != yy && gpieza(xx, y) == 1) y = yy;
        if (x != xx && gpieza(x, y) == 1) x = xx;
        ppieza(x, y, pi, pi1, pi2);
    }
    xx = x;
    yy = y;
    // Space starts the drop of a falling piece in the next tick.  A resting
    // piece keeps its rest, so a new piece that cannot fall still ends the
    // round instead of being locked over the top of the well.
    if (t == ' ' && y1 != y) bring_step_forward(ti + 4);
    // The tick's drawing is on its way (redrawz sends it); the sleep ends
    // at once for a key press, which the next tick takes.  A tick woken
    // early sleeps the whole interval after it again.
    esperatecla(40);
    return true;
}

// dir as an absolute path: resolved when it exists, else joined to the
// working directory.
static std::string absolute_dir(const char *dir) {
    if (char *real = realpath(dir, nullptr)) {
        std::string path = real;
        free(real);
        return path;
    }
    if (dir[0] == '/') return dir;
    char *cwd = getcwd(nullptr, 0);
    std::string path = cwd ? std::string(cwd) + "/" + dir : dir;
    free(cwd);
    return path;
}

void report_missing_files(const char *dir) {
    const std::string where = absolute_dir(dir);
    for (const char *name : {"topaz.fon", "zafi.pcx"}) {
        const std::string path = where + "/" + name;
        // What the library's loaders open: a regular file or a device they
        // may read.  Anything else they take for missing, silently.
        struct stat st;
        const char *problem = nullptr;
        if (stat(path.c_str(), &st) != 0)
            problem = errno == ENOENT || errno == ENOTDIR ? "no se encuentra" : "no se puede leer";
        else if (!(S_ISREG(st.st_mode) || S_ISCHR(st.st_mode)) || access(path.c_str(), R_OK) != 0)
            problem = "no se puede leer";
        if (problem) fprintf(stderr, XZAFI_NAME ": %s \"%s\" en %s\n", problem, name, where.c_str());
    }
}

// What the game starts a round from besides the library's inputs: the
// level, the settings' name, whether it has a home for the table, and the
// table itself, recorded for a replay (which takes them from there).
static void start_inputs() {
    struct {
        int32_t level, shown, used, no_home;
        char name[8];
        unsigned char table[FILE_BYTES];
    } start{};
    start.level = nivel;
    start.used = !settings_file.empty();
    start.shown = given.level || start.used;
    start.no_home = score_dir.empty();
    snprintf(start.name, sizeof start.name, "%s", settings.name.c_str());
    table_to_bytes(start.table);
    entrada(&start, sizeof start);
    nivel = std::clamp(int(start.level), 1, int(LEVELS));
    level_shown = start.shown != 0;
    settings_used = start.used != 0;
    settings.name.assign(start.name, strnlen(start.name, sizeof start.name - 1));
    no_home = start.no_home != 0;   // in a replay, the recorded game's
    table_from_bytes(start.table);
}

// The window, the default colours, the score table, the font and the sheet.
void start_up() {
    // mode takes the window title from VARI, whose ninth byte is still zero.
    memcpy(VARI, "ZAFIRUNA", 8);
    INSTANCIA = XZAFI_NAME;
    CLASE = "Zafiruna";
    // A replay reads no settings and no score file: they come from the
    // recording, with the start values.
#ifndef TALO_ALMACEN
    if (!REPITE) use_settings();
#endif
    mode(13);
#ifdef TALO_ALMACEN
    if (!REPITE) use_settings();   // in the browser's storage, open once the window is
#endif
    prepare_key_events();
    SETBUFFER = 1;
    paleta();
    if (!REPITE && !score_dir.empty()) {
        load_score_file((score_dir + "/zafi.pun").c_str());
        remove_stale_temp_files(score_dir.c_str());
    }
    start_inputs();
    if (no_home) error(2);   // no home for the table: it starts empty and is never saved
    report_missing_files(data_dir.c_str());
    loadfont((data_dir + "/topaz.fon").c_str());
    loadblock(1, (data_dir + "/zafi.pcx").c_str());
    // The icon: the blue gem, transparent where it shows the empty cell.
    icono(1, tile_source_x(ICON_GEM), 17, 16, 16, tile_source_x(TILE_EMPTY), 17);
    getcolors();
    pu = 0;
}

// The game's name in its recordings: one for every build of it (as built,
// installed, in the browser), so that a recording made by one replays on
// the others.
static const char RECORDED_NAME[] = "xzafi";

int main(int argc, char **argv) {
    parse_options(argc, argv);
    if (given.replay && !repite(given.replay, RECORDED_NAME, XZAFI_VERSION, given.fast)) exit(2);
    if (given.record && !graba(given.record, RECORDED_NAME, XZAFI_VERSION)) exit(2);
    find_directories();
    start_up();
    for (;;) {
        puntuar(0);
        paletapal();
        title_sequence();
        play_screen();
        for (;;) {
            // Escape read in the previous tick, or a close request, ends
            // the program.
            if (t == KEY_ESCAPE || cierre()) quit();
            if (!play_tick()) break;
        }
        INK = 251;
        printc(120, 70, "GAME OVER");
        redraw();
        espera(30);
        quit_if_closed();
        puntuar(pu);
    }
}
