// ZAFIRUNA: the intro before each round.  The level keys and pauses of the
// score table and the title, and the title sequence.
//
// Index of this file
//   [SECTION] Intro: the score table and the title

#include "xzafi.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>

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

bool level_shown, round_played, level_chosen, start_now;

static LevelLine level_line;   // where the screen now showing puts it

// How long the help shows, left alone: 8 s, in units of 4 cs.
static const int HELP_UNITS = 200;

// "NIVEL n" for the start level at (x, y) in ink, on black.
void print_level(int x, int y, int ink) {
    INK = ink;
    PAPER = 0;
    printc(x, y, (texts->level + std::to_string(nivel)).c_str());
}

// "NIVEL n" at the screen's place for it, shown at once.
void draw_level(const LevelLine &at) {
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
        if (is_pad_event(e)) e = pad_key(e, PadScreen::menu);
        if (e.tipo != TALO_PULSA) continue;
        if (e.car == ' ' || e.car == 13) {
            start_now = true;
        } else if (answer_key(e, ON_INTRO)) {
            // Escape, F11, and in the player's game M and the pause
        } else if (const int level = level_asked(e)) {
            nivel = level;
            level_shown = level_chosen = true;
            draw_level(level_line);
        }
    }
    keep_fullscreen();
}

// A pause of the intro: units of 4 cs, or until the player starts the round.
void intro_wait(int units) {
    while (units > 0 && !start_now) {
        // The library's waits take at most 125 units at a time.
        const int part = std::min(units, 125);
        units -= part - esperax(part);
        take_intro_keys();
    }
    quit_if_closed();
}

// The title in words, for a platform that reads them out.
static void describe_title() {
    say(fill(texts->say_title, {std::to_string(nivel)}).c_str());
}

void title_sequence() {
    const LevelLine line = {132, 160, 251};
    if (start_now) return;
    clear(0);
    putz(1, 110, 80, 113, 0, 49, 15);
    putz(1, 120, 50, 179, 10, 28, 22);
    draw_mute_sign();
    redraw();
    describe_title();
    draw_level(line);
    intro_wait(40);
    if (start_now) return;

    clear(0);
    INK = 251;
    printc(100, 70, texts->presents);
    draw_mute_sign();
    redraw();
    draw_level(line);
    intro_wait(40);
    if (start_now) return;

    putz(1, 80, 70, 0, 0, 106, 16);   // the title logo over the word
    redraw();
    draw_level(line);
    intro_wait(40);
}

// ---- The help ---------------------------------------------------------------------

// Lines of the help: the key at x 24 in white, what it does at x 128 in
// the panel's gold (250); the headings in cyan, the title in 251, centred.
static const int HELP_KEY_X = 24, HELP_WHAT_X = 128;

static void centred(int y, const char *text) { printc(160 - 4 * int(strlen(text)), y, text); }

static void help_line(int y, const std::string &key, const char *what) {
    INK = 1;
    printc(HELP_KEY_X, y, key.c_str());
    INK = 250;
    printc(HELP_WHAT_X, y, what);
}

// The line of M says what a press of it does now.
static const int HELP_SOUND_Y = 82;

static void draw_help() {
    clear(0);
    PAPER = 0;
    INK = 251;
    centred(4, texts->help_title);
    INK = 2;
    printc(8, 18, texts->help_in_play);
    int y = 30;
    for (int a = 0; a < ACTIONS; a++, y += 10) help_line(y, action_label(a), texts->help_actions[a]);
    help_line(HELP_SOUND_Y, "M", muted ? texts->help_sound_on : texts->help_sound_off);
    help_line(92, "F11", texts->help_fullscreen);
    help_line(102, "ESC", texts->help_quit);
    INK = 250;
    printc(HELP_KEY_X, 114, texts->help_keypad);
    INK = 2;
    printc(8, 128, texts->help_on_intro);
    help_line(140, texts->help_level_keys, texts->help_level);
    help_line(150, texts->help_start_keys, texts->help_start);
    // The pad's buttons go from y 164, as the keys' lines above, while a pad
    // is connected; the page adds its touch hint below them.
    draw_mute_sign();
    redraw();
    say(texts->say_help);
}

void help_screen() {
    const LevelLine line = {132, 186, 251};
    if (start_now) return;
    draw_help();
    draw_level(line);
    intro_wait(HELP_UNITS);
}
