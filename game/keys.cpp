// ZAFIRUNA: keys.  What a key press plays as, the keys held, and the two
// ways out of the game that every screen shares.
//
// Index of this file
//   [SECTION] Keys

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

// Closes the display and ends the program, as Escape during play does.
[[noreturn]] void quit() {
    mode(2);
    exit(0);
}

void quit_if_closed() {
    if (cierre()) quit();
}

// Keys pressed and not released, by key code, as the play loop has taken them.
bool held[256];

void forget_held_keys() { memset(held, 0, sizeof held); }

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

// Drops every key event that has come, and a key not yet taken.
void discard_queued_keys() {
    borrateclas();
    inkey();
    forget_held_keys();
}
