// ZAFIRUNA: what every screen shares.  The round's clock, which a pause
// stops; the mute sign in its corner; the pause; and the keys that every
// screen of the player's game answers at once, during the effects' waits
// too.
//
// Index of this file
//   [SECTION] The round's clock
//   [SECTION] The mute sign
//   [SECTION] The pause
//   [SECTION] The keys every screen answers

#include "xzafi.h"

#include <string.h>

#include <string>

// Every screen's centred lines: 8 pixels a character.
void centred(int y, const char *text, int x) { printc(x - 4 * int(strlen(text)), y, text); }

// ============================================================================
// [SECTION] The round's clock
// ============================================================================
// ti1 is when the next gravity step falls due, as a reading of the
// library's centisecond clock; avance takes the step once it is due, and a
// pause moves it on by its length.

unsigned int ti1;

// The longest gravity interval, and the play loop's tick, in centiseconds.
static const unsigned int LONGEST_INTERVAL = 60, TICK = 4;

// Readings are compared modulo the clock range, so a due time set just
// before the clock wraps still comes velo1 centiseconds later; ti1 may lie up
// to velo1 above the highest reading.  Normal running never leaves ti1 more
// than the longest interval (plus a tick to spare) ahead of the clock, so a
// due time farther ahead has passed, or the time of day has jumped (set back,
// or forward past half the range, or a long suspension): the step is taken
// now and avance sets the next due time from the present reading.  ti1 = 0
// is never set from a reading (velo1 is at least 4) and marks a step due at
// once.
bool step_due(unsigned int now) {
    if (ti1 == 0) return true;
    unsigned int ahead = (ti1 % CLOCK_RANGE + CLOCK_RANGE - now % CLOCK_RANGE) % CLOCK_RANGE;
    return ahead > LONGEST_INTERVAL + TICK;
}

void bring_step_forward(unsigned int cs) {
    if (!step_due(cs)) ti1 = cs;
}

void shift_due_time(unsigned int began, unsigned int resumed) {
    if (step_due(began)) {
        ti1 = 0;
        return;
    }
    const unsigned int left = (ti1 % CLOCK_RANGE + CLOCK_RANGE - began % CLOCK_RANGE) % CLOCK_RANGE;
    ti1 = resumed % CLOCK_RANGE + left;
    if (ti1 == 0) ti1 = CLOCK_RANGE;   // 0 would mean due at once
}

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

void apply_sound() { SETSONIDO = !muted && !(REPITE && given.mute) && !DEMO; }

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

// ============================================================================
// [SECTION] The pause
// ============================================================================
// pause_screen holds whatever screen is up with "PAUSA" over it while the
// program sleeps in the library's esperaevento.  P or Pause resumes, and so
// does any key once the focus has come back or the window shows again;
// Escape and a close request end the program; F11 and, in the player's
// game, M act as ever; every other key is dropped.  On resume the picture
// under the text is as it was, and the gravity step keeps the time it had
// left.  A pause in an effect (a flash, a sound, GAME OVER) holds the effect
// where it stands: it goes on after.

void hold_pause() {
    bool focus_back = false, resume = false;
    while (!resume) {
        Evento e;
        if (eventos() == 0 || !tomaevento(0, &e)) {
            esperaevento(-1);
            continue;
        }
        if (is_pad_event(e)) e = pad_key(e, PadScreen::play);   // Start resumes as P does
        const int key = e.codigo & 255;
        switch (e.tipo) {
        case TALO_PULSA: {
            if (held[key]) break;   // a held key repeating
            held[key] = true;
            const char c = key_char(e);
            if (e.tecla == TALO_F(11))
                toggle_fullscreen();
            else if (c == KEY_ESCAPE)
                quit();
            else if (player_game && (c == 'm' || c == 'M'))
                toggle_sound();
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
        case TALO_CIERRE:   // taking it set CIERRE
            quit();
        default:
            break;
        }
    }
}

// The frame buffer's pixels under "PAUSA" (8 cells of 8 x 8 at most, of
// 4 bytes), copied out (save true) or back.  False when they do not lie
// inside the frame buffer.
static char under_text[8 * 8 * 8 * 4];

static bool copy_under(int x, int y, int w, int h, bool save) {
    const size_t row = size_t(w) * size_t(nbscreen);
    if (!pvx || x < 0 || y < 0 || x + w > Wancho || y + h > Walto || row * size_t(h) > sizeof under_text) return false;
    for (int r = 0; r < h; r++) {
        char *at = pvx + (size_t(y + r) * size_t(Wancho) + size_t(x)) * size_t(nbscreen);
        char *saved = under_text + row * size_t(r);
        save ? memcpy(saved, at, row) : memcpy(at, saved, row);
    }
    return true;
}

// What the screen said in words before the pause.
static std::string said;

void say(const char *text) {
    said = text;
    rotulo(text);
}

void pause_screen(Spot spot) {
    const std::string before = said;
    const unsigned int began = Ctime();
    const int w = 8 * int(strlen(texts->paused)), h = 8;
    const bool saved = copy_under(spot.x, spot.y, w, h, true);
    INK = 251;
    PAPER = 0;
    printc(spot.x, spot.y, texts->paused);
    say(texts->say_paused);
    redrawz(spot.x, spot.y, spot.x, spot.y, w, h);
    t = 0;
    hold_pause();
    shift_due_time(began, Ctime());
    if (saved) copy_under(spot.x, spot.y, w, h, false);
    redrawz(spot.x, spot.y, spot.x, spot.y, w, h);
    say(before.c_str());
}

// ============================================================================
// [SECTION] The keys every screen answers
// ============================================================================
// P (or the key bound to pause), Pause, M, F11 and Escape take effect at
// once on every screen of the player's game: the play loop takes them in
// its tick, the table and the title as they wait, and the effects' waits
// look for them every 4 cs, leaving every other event where it waits, so
// that a key pressed during an effect reaches the play loop once, after it.

// Whether a press is one of those keys: Escape and F11 on every game, M
// and the pause's in the player's game.
static bool screen_key(const Evento &e) {
    if (e.tipo != TALO_PULSA) return false;
    const char c = key_char(e);
    return c == KEY_ESCAPE || e.tecla == TALO_F(11) || (player_game && (c == 'm' || c == 'M' || c == 'p' || c == 'P'));
}

bool answer_key(const Evento &e, Spot spot) {
    if (!screen_key(e)) return false;
    const char c = key_char(e);
    if (c == KEY_ESCAPE) quit();
    if (e.tecla == TALO_F(11))
        toggle_fullscreen();
    else if (c == 'p' || c == 'P')
        pause_screen(spot);
    else
        toggle_sound();
    return true;
}

// Answers the keys of answer_key that wait, each once: a press of a key
// held is its repeat, which the play loop drops, unless a release of it
// waits before.
static void answer_waiting_keys() {
    bool down[256];
    memcpy(down, held, sizeof down);
    const int n = eventos();
    for (int i = 0; i < n; i++) {
        Evento e;
        miraevento(i, &e);
        // A pad's Start pauses as P does; its other buttons wait for play.
        if (is_pad_event(e)) e = e.tecla == TALO_MANDO_INICIO ? pad_key(e, PadScreen::play) : Evento{};
        const int key = e.codigo & 255;
        if (e.tipo == TALO_CIERRE) quit();   // quit takes it
        if (e.tipo == TALO_SUELTA) down[key] = false;
        if (e.tipo != TALO_PULSA || down[key]) continue;
        down[key] = true;
        if (!screen_key(e)) continue;
        tomaevento(i, nullptr);
        held[key] = true;
        answer_key(e, OVER_WELL);
        return answer_waiting_keys();   // what waits has changed: a pause takes events
    }
}

void effect_wait(int units) {
    if (!player_game) {
        espera(units);
        return;
    }
    for (; units > 0; units--) {
        espera(1);
        answer_waiting_keys();
    }
}
