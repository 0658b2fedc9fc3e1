// ZAFIRUNA: the play screen and its loop.  The round's screen, one tick of
// the play loop, the events a tick takes and the pause.
//
// Index of this file
//   [SECTION] Taking events
//   [SECTION] The play screen and its tick

#include "xzafi.h"

#include <stdlib.h>
#include <string.h>

#include <array>
#include <vector>

// The row a gravity step started from, by the game's own name: this file
// keeps <math.h> out, as board.cpp does.
extern int y1;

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
// the arrows, the keypad's cursor keys with Num Lock off, Pause as P), and
// a pad's buttons as the keys they play as (pad_key, with the repeat of a
// held direction when no press took the tick: pad_repeat).  A
// focus loss or a hidden window that no later event waiting undoes asks for
// a pause (pause_asked); taking a close request sets the library's CIERRE,
// and quit_if_closed ends the program on it where the game has waited
// without reading events.

// Set by take_event when the window lost the focus or was hidden.
static bool pause_asked;

// A key press taken: its character as the tick's key; F11 fills the screen
// or stops filling it, and takes the tick.
static void take_press(const Evento &e) {
    held[e.codigo & 255] = true;
    INKEY = key_char(e);
    if (e.tecla == TALO_F(11)) toggle_fullscreen();
}

// A pad's event as the key it plays as here; other events as they are.
static Evento as_key(const Evento &e) { return is_pad_event(e) ? pad_key(e, PadScreen::play) : e; }

// Whether an event of type waits after position n of waiting.
static bool waits_behind(const std::vector<Evento> &waiting, int type, size_t n) {
    for (size_t i = n + 1; i < waiting.size(); i++)
        if (waiting[i].tipo == type) return true;
    return false;
}

static void take_event() {
    const int count = eventos();
    std::vector<Evento> waiting(size_t(count > 0 ? count : 0));
    for (size_t i = 0; i < waiting.size(); i++) {
        miraevento(int(i), &waiting[i]);
        if (is_pad_event(waiting[i])) waiting[i] = {};   // a pad's plays as it is taken (pad_key)
    }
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
        e = as_key(e);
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
    // No press took the tick: a pad's held direction may repeat.
    if (const Evento repeat = pad_repeat(); repeat.tipo) take_press(repeat);
}

// ============================================================================
// [SECTION] The play screen and its tick
// ============================================================================
// play_screen draws the round's screen and sets the round's start values;
// play_tick is one tick of the play loop that main runs until the round
// is over.


// The labels of the panel beside the well, each in its ink on black.
static const struct {
    int x, y, ink;
    const char *Texts::*text;
} kPanelLabels[] = {
    {240, 0, 254, &Texts::record},       {240, 40, 254, &Texts::points},     {230, 66, 249, &Texts::next},
    {230, 152, 250, &Texts::keys_move}, {230, 160, 250, &Texts::keys_drop}, {230, 168, 250, &Texts::keys_quit},
};

void play_screen(bool demo) {
    clear(0);
    paletapal();
    putz(1, 0, 30, 0, 0, 106, 16);
    putz(1, 30, 120, 113, 0, 49, 15);
    putz(1, 40, 140, 179, 10, 28, 22);

    PAPER = 0;
    for (const auto &label : kPanelLabels) {
        INK = label.ink;
        printc(label.x, label.y, texts->*label.text);
    }
    INK = 251;
    printn(240, 8, puntos[0]);
    for (int i = 0; i <= 7; i++) impri(240 + 8 * i, 16, name_char(i, 0));
    if (nivel > 1) print_level(240, 136, 249);   // under the preview, where the panel has room
    if (demo) {
        // Over the logo's place, in the panel's gold: the round is no one's.
        INK = 254;
        printc(4, 8, texts->demo);
    } else {
        start_now = false;
        round_played = true;
        if (level_chosen && settings.level != nivel) {
            settings.level = nivel;
            save_settings();
        }
    }

    draw_mute_sign();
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
    describe_play();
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
        pause_screen(OVER_WELL);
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
    if (t == 'm' || t == 'M') toggle_sound();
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
