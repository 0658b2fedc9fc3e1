// ZAFIRUNA: the intro before each round.  The level keys and pauses of the
// score table and the title, and the title sequence.
//
// Index of this file
//   [SECTION] Intro: the score table and the title

#include "xzafi.h"

#include <stdio.h>

#include <algorithm>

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

// "NIVEL n" for the start level at (x, y) in ink, on black.
void print_level(int x, int y, int ink) {
    char text[] = "NIVEL 1";
    text[6] = char('0' + nivel);
    INK = ink;
    PAPER = 0;
    printc(x, y, text);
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
void intro_wait(int units) {
    while (units > 0 && !start_now) {
        units = esperax(units);
        take_intro_keys();
    }
    quit_if_closed();
}

// The title in words, for a platform that reads them out.
static void describe_title() {
    char text[64];
    snprintf(text, sizeof text, "ZAFIRUNA: empieza con Espacio o Intro, nivel %d", nivel);
    rotulo(text);
}

void title_sequence() {
    const LevelLine line = {132, 160, 251};
    if (start_now) return;
    clear(0);
    putz(1, 110, 80, 113, 0, 49, 15);
    putz(1, 120, 50, 179, 10, 28, 22);
    redraw();
    describe_title();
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
