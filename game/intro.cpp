// ZAFIRUNA: the intro before each round.  The level keys and pauses of the
// score table and the title, and the title sequence.
//
// Index of this file
//   [SECTION] Intro: the score table and the title
//   [SECTION] Key settings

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

bool level_shown, round_played, level_chosen, start_now, keys_asked;

bool intro_left() { return start_now || keys_asked; }

bool touch_controls;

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
        } else if (player_game && (e.car == 't' || e.car == 'T')) {
            keys_asked = true;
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
    while (units > 0 && !intro_left()) {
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
    if (intro_left()) return;
    clear(0);
    putz(1, 110, 80, 113, 0, 49, 15);
    putz(1, 120, 50, 179, 10, 28, 22);
    draw_mute_sign();
    redraw();
    describe_title();
    draw_level(line);
    intro_wait(40);
    if (intro_left()) return;

    clear(0);
    INK = 251;
    printc(100, 70, texts->presents);
    draw_mute_sign();
    redraw();
    draw_level(line);
    intro_wait(40);
    if (intro_left()) return;

    putz(1, 80, 70, 0, 0, 106, 16);   // the title logo over the word
    redraw();
    draw_level(line);
    intro_wait(40);
}

// ---- The help ---------------------------------------------------------------------

// Lines of the help: the key at x 24 in white, what it does at x 128 in
// the panel's gold (250); the headings in cyan, the title in 251, centred.
static const int HELP_KEY_X = 24, HELP_WHAT_X = 128;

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
    help_line(160, "T", texts->help_keys);
    // A pad's buttons, while one is connected (the count is recorded, so a
    // replay shows what was shown).
    if (mandos() > 0) {
        help_line(172, texts->help_pad, texts->help_pad_play[0]);
        help_line(182, "", texts->help_pad_play[1]);
    }
    if (touch_controls) {
        INK = 2;
        centred(192, texts->help_touch);
    }
    draw_mute_sign();
    redraw();
    say(texts->say_help);
}

void help_screen() {
    const LevelLine line = {240, 4, 251};
    if (intro_left()) return;
    draw_help();
    draw_level(line);
    intro_wait(HELP_UNITS);
}

// ============================================================================
// [SECTION] Key settings
// ============================================================================
// T on the table, the title or the help brings the player's game to the
// key settings: the keys for left, right, cycle, drop and pause, chosen
// with one press each, in that order.  A key that another action has
// chosen, or that every screen keeps, is refused, said on the screen, and
// the same action asked again.  Escape leaves the keys as they were,
// Delete gives the usual ones back; the five chosen, or the usual ones,
// are kept by the settings.  F11 fills the screen and back meanwhile.

static const int KEYS_ACTION_X = 40, KEYS_KEY_X = 200;

static void draw_key_settings(const Binding chosen[ACTIONS], int asked, const char *refused) {
    clear(0);
    PAPER = 0;
    INK = 251;
    centred(16, texts->keys_title);
    for (int a = 0; a < ACTIONS; a++) {
        const int y = 40 + 12 * a;
        INK = a == asked ? 2 : 250;
        printc(KEYS_ACTION_X, y, texts->help_actions[a]);
        if (a == asked) printc(KEYS_ACTION_X - 16, y, ">");
        INK = 1;
        const std::string key = a < asked ? key_label(chosen[a]) : a == asked ? "?" : action_label(a);
        printc(KEYS_KEY_X, y, key.c_str());
    }
    INK = 2;
    centred(112, texts->keys_press);
    centred(122, texts->help_actions[asked]);
    if (refused) {
        INK = 7;
        centred(138, refused);
    }
    INK = 250;
    centred(160, texts->keys_cancel);
    centred(172, texts->keys_reset);
    draw_mute_sign();
    redraw();
    say(fill(texts->say_keys, {texts->help_actions[asked]}).c_str());
}

// The chosen keys into the settings, by the platform's names.
static void keep_keys() {
    for (int a = 0; a < ACTIONS; a++) {
        const char *name = bindings[a].codigo && !settings_file.empty() ? nombretecla(bindings[a].codigo) : nullptr;
        settings.keys[a] = name ? name : "";
    }
    save_settings();
}

void key_settings() {
    keys_asked = false;
    Binding chosen[ACTIONS] = {};
    int asked = 0;
    const char *refused = nullptr;
    discard_queued_keys();   // T's repeats are not a key chosen
    for (;;) {
        draw_key_settings(chosen, asked, refused);
        Evento e;
        for (;;) {
            if (eventos() == 0 || !tomaevento(0, &e)) {
                esperatecla(-1);
                continue;
            }
            if (CIERRE) quit();
            const int key = e.codigo & 255;
            if (e.tipo == TALO_SUELTA) held[key] = false;
            if (e.tipo != TALO_PULSA || held[key]) continue;   // a held key repeating
            held[key] = true;
            break;
        }
        if (e.tecla == TALO_F(11)) {
            toggle_fullscreen();
            continue;
        }
        if (e.car == KEY_ESCAPE) return;
        if (e.car == 127) {   // Delete: the usual keys
            for (Binding &b : bindings) b = {};
            keep_keys();
            return;
        }
        refused = key_free_for(asked, e, chosen, false) ? nullptr : texts->keys_taken;
        if (refused) continue;
        chosen[asked] = {e.codigo, e.car, e.tecla};
        if (++asked == ACTIONS) {
            for (int a = 0; a < ACTIONS; a++) bindings[a] = chosen[a];
            keep_keys();
            return;
        }
    }
}
