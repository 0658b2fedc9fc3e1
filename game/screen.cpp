// ZAFIRUNA: what every screen shares.  The mute sign in its corner.
//
// Index of this file
//   [SECTION] The mute sign

#include "xzafi.h"

// ============================================================================
// [SECTION] The mute sign
// ============================================================================
// While the sound is off, the player's game shows a struck loudspeaker in
// the bottom right corner of every screen, a corner that every screen leaves
// black: the font's loudspeaker (code 0x80) in white, a red stroke across
// it.  Each screen draws it with its picture; M draws it or takes it away at
// once.  The game as built shows none.

bool muted;

static const int SIGN_X = 310, SIGN_Y = 190;   // an 8 x 8 cell, 2 pixels in from the corner
static const unsigned char LOUDSPEAKER = 0x80;

void apply_sound() { SETSONIDO = !muted && !(REPITE && given.mute); }

void draw_mute_sign() {
    if (!player_game || !muted) return;
    INK = 1;   // white, a default colour on every screen
    PAPER = 0;
    impri(SIGN_X, SIGN_Y, LOUDSPEAKER);
    INK = 7;   // red, corner to corner
    line(SIGN_X + 7, SIGN_Y, SIGN_X, SIGN_Y + 7);
}

// The sign drawn, or its cell black again, and shown at once.
static void show_mute_sign() {
    if (!player_game) return;
    INK = 0;
    bar(SIGN_X, SIGN_Y, SIGN_X + 7, SIGN_Y + 7);
    draw_mute_sign();
    redrawz(SIGN_X, SIGN_Y, SIGN_X, SIGN_Y, 8, 8);
}

void toggle_sound() {
    const int ink = INK, paper = PAPER;
    muted = !muted;
    apply_sound();
    settings.sound = !muted;
    save_settings();
    show_mute_sign();
    INK = ink;   // the screen's colours stay as they were
    PAPER = paper;
}
