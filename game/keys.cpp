// ZAFIRUNA: keys.  What a key press plays as, the keys held, the two ways
// out of the game that every screen shares, and what a pad's buttons play as.
//
// Index of this file
//   [SECTION] Keys
//   [SECTION] Pads

#include "xzafi.h"

#include <stdlib.h>
#include <string.h>

// ============================================================================
// [SECTION] Keys
// ============================================================================
// key_char gives a key press the character it plays as; held keeps the keys
// the game has taken and not seen released, so that a held key's repeats
// act as the play loop and the pause allow; discard_queued_keys drops what
// waits.  quit ends the program, as Escape does; quit_if_closed does when a
// close request has been taken.

// Closes the display and ends the program, as Escape during play does:
// status 0, or 2 when --record could not write the whole recording.
[[noreturn]] void quit() {
    mode(2);
    exit(grabado() ? 0 : 2);
}

void quit_if_closed() {
    if (cierre()) quit();
}

// Keys pressed and not released, by key code, as the play loop has taken them.
bool held[256];

static void forget_pad_hold();

void forget_held_keys() {
    memset(held, 0, sizeof held);
    forget_pad_hold();
}

void prepare_key_events() { forget_held_keys(); }

// The character a key press plays as: its text, or for a key without text
// the key it stands for.  The keypad gives digits with Num Lock on, its
// cursor keys with it off.
char key_char(const Evento &e) {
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

// Drops every key event that has come (the pads' too), and a key not yet taken.
void discard_queued_keys() {
    borrateclas();
    inkey();
    forget_held_keys();
}

// ============================================================================
// [SECTION] Pads
// ============================================================================
// A pad's button plays as a key, so that the screens take it where they take
// keys.  On the play screen: the cross and the left stick left and right
// move the piece ('7', '9'), south cycles it ('8'), east and down drop it
// (Space), Start pauses and resumes (P).  On the table and the title: the
// cross chooses the level as the arrows do (up and right one more, down and
// left one less), so do the shoulders (right one more, left one less),
// south and Start start the round (Space), Select/Back leaves (Escape).  A
// pad's buttons take key codes 1 to 6, which no key has (X11's key codes
// begin at 8, the page's at 9), so that held tells them from the keys.  A
// direction held on the play screen repeats as a held key does with the X
// server's default auto-repeat: first after 660 ms, then 25 times a second.
// Without a pad, none of this runs: no event of a pad comes.

namespace {

// The key codes of the pad's buttons on the play screen (the menu's keep none).
int pad_code(int button) {
    switch (button) {
    case TALO_MANDO_IZQUIERDA: return 1;
    case TALO_MANDO_DERECHA: return 2;
    case TALO_MANDO_SUR: return 3;
    case TALO_MANDO_ESTE: return 4;
    case TALO_MANDO_ABAJO: return 5;
    case TALO_MANDO_INICIO: return 6;
    default: return 7;
    }
}

// What a button plays as: a character, or for the menu's arrows a key name.
Evento play_as(int button, PadScreen screen) {
    if (screen == PadScreen::play) {
        switch (button) {
        case TALO_MANDO_IZQUIERDA: return {TALO_PULSA, '7', 0, 0};
        case TALO_MANDO_DERECHA: return {TALO_PULSA, '9', 0, 0};
        case TALO_MANDO_SUR: return {TALO_PULSA, '8', 0, 0};
        case TALO_MANDO_ESTE:
        case TALO_MANDO_ABAJO: return {TALO_PULSA, ' ', 0, 0};
        case TALO_MANDO_INICIO: return {TALO_PULSA, 'p', 0, 0};
        default: return {};
        }
    }
    switch (button) {
    case TALO_MANDO_ARRIBA:
    case TALO_MANDO_DERECHA:
    case TALO_MANDO_HOMBRO_DER: return {TALO_PULSA, 0, TALO_ARRIBA, 0};
    case TALO_MANDO_ABAJO:
    case TALO_MANDO_IZQUIERDA:
    case TALO_MANDO_HOMBRO_IZQ: return {TALO_PULSA, 0, TALO_ABAJO, 0};
    case TALO_MANDO_SUR:
    case TALO_MANDO_INICIO: return {TALO_PULSA, ' ', 0, 0};
    case TALO_MANDO_SELECCION: return {TALO_PULSA, KEY_ESCAPE, 0, 0};
    default: return {};
    }
}

// The direction held on the play screen, and when it repeats next
// (centiseconds, on the game's clock).
constexpr unsigned PAD_REPEAT_DELAY = 66, PAD_REPEAT_EVERY = 4;
struct {
    int button = 0, pad = 0;
    unsigned due = 0;
} pad_hold;

bool repeats(int button) {
    return button == TALO_MANDO_IZQUIERDA || button == TALO_MANDO_DERECHA || button == TALO_MANDO_ABAJO;
}

}  // namespace

static void forget_pad_hold() { pad_hold.button = 0; }

bool is_pad_event(const Evento &e) { return e.tipo == TALO_BOTON || e.tipo == TALO_BOTON_SUELTA; }

Evento pad_key(const Evento &e, PadScreen screen) {
    Evento key = play_as(e.tecla, screen);
    if (!key.tipo) return key;
    key.codigo = pad_code(e.tecla);
    const bool pressed = e.tipo == TALO_BOTON;
    if (!pressed) key.tipo = TALO_SUELTA;
    if (screen == PadScreen::play && repeats(e.tecla)) {
        if (pressed)
            pad_hold = {e.tecla, e.codigo, Ctime() + PAD_REPEAT_DELAY};
        else if (pad_hold.button == e.tecla && pad_hold.pad == e.codigo)
            pad_hold.button = 0;
    }
    return key;
}

Evento pad_repeat() {
    if (!pad_hold.button) return {};
    const unsigned now = Ctime();
    // Due once the clock has reached due (it wraps at CLOCK_RANGE).
    if ((now + CLOCK_RANGE - pad_hold.due % CLOCK_RANGE) % CLOCK_RANGE > CLOCK_RANGE / 2) return {};
    pad_hold.due = now + PAD_REPEAT_EVERY;
    Evento key = play_as(pad_hold.button, PadScreen::play);
    key.codigo = pad_code(pad_hold.button);
    return key;
}
