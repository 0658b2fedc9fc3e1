// ZAFIRUNA: keys.  What a key press plays as, the keys held, the two ways
// out of the game that every screen shares, the keys of one's own and their
// names, and what a pad's buttons play as.
//
// Index of this file
//   [SECTION] Keys
//   [SECTION] Keys of one's own and their names
//   [SECTION] Pads

#include "xzafi.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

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

// The character a key press plays as by the usual keys: its text, or for a
// key without text the key it stands for.  The keypad gives digits with Num
// Lock on, its cursor keys with it off.
static char usual_char(const Evento &e) {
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

// The action a key plays as by the usual keys; -1 for none.
static int usual_action(const Evento &e) {
    const char c = usual_char(e);
    for (int a = 0; a < ACTIONS; a++)
        if (c == ACTION_CHARS[a] || (a == ACTION_PAUSE && c == 'P')) return a;
    return -1;
}

// A pad's buttons (key codes below the keys', 8) play as ever.
char key_char(const Evento &e) {
    for (int a = 0; a < ACTIONS; a++)
        if (bindings[a].codigo && e.codigo == bindings[a].codigo) return ACTION_CHARS[a];
    if (e.codigo >= 8)
        if (const int a = usual_action(e); a >= 0 && bindings[a].codigo) return 0;   // bound elsewhere
    return usual_char(e);
}

// Drops every key event that has come (the pads' too), and a key not yet taken.
void discard_queued_keys() {
    borrateclas();
    inkey();
    forget_held_keys();
}

// ============================================================================
// [SECTION] Keys of one's own and their names
// ============================================================================
// The player's game binds left, right, cycle, drop and pause to keys the
// player chooses (bindings; the key settings screen and the settings file
// set them).  A bound key plays as its action, and the action's usual keys
// then play as nothing.  key_label names a key for the help and the key
// settings from what a press of it gives, which a recording holds, so that
// a replay on another platform shows the same names.

const char ACTION_CHARS[ACTIONS] = {'7', '9', '8', ' ', 'p'};
Binding bindings[ACTIONS];

// The keys that give no text, by tecla, as the help writes them.
static std::string named_key(int tecla) {
    const char *name = nullptr;
    switch (tecla & ~TALO_KP) {
    case TALO_IZQUIERDA: name = "<-"; break;
    case TALO_DERECHA: name = "->"; break;
    case TALO_ARRIBA: name = "^"; break;
    case TALO_ABAJO: name = "v"; break;
    case TALO_INICIO: name = texts->key_home; break;
    case TALO_FIN: name = texts->key_end; break;
    case TALO_REPAG: name = texts->key_page_up; break;
    case TALO_AVPAG: name = texts->key_page_down; break;
    case TALO_INSERTAR: name = texts->key_insert; break;
    case TALO_SUPRIMIR: name = texts->key_delete; break;
    case TALO_CENTRO: name = "5"; break;
    case TALO_PAUSA: return texts->key_pause;
    default: break;
    }
    // Put together by snprintf: GCC 12 at -O3 warns falsely (-Wrestrict) on
    // a std::string built of two pieces here.
    char text[32];
    if (name)
        snprintf(text, sizeof text, "%s%s", tecla & TALO_KP ? texts->key_keypad : "", name);
    else if (tecla >= TALO_F(1) && tecla <= TALO_F(24))
        snprintf(text, sizeof text, "F%d", tecla - TALO_F(0));
    else
        text[0] = 0;
    return text;
}

// The keys that give neither a text nor a name, by their code, which both
// platforms take from the PC keyboard's: the modifiers.
static std::string modifier_key(int codigo) {
    switch (codigo) {
    case 50: case 62: return texts->key_shift;
    case 37: case 105: return texts->key_control;
    case 64: return "ALT";
    case 108: return "ALT GR";
    case 66: return texts->key_caps_lock;
    default: {
        char text[16];
        snprintf(text, sizeof text, "#%d", codigo);
        return text;
    }
    }
}

std::string key_label(const Binding &b) {
    const unsigned char c = (unsigned char)(b.car);
    switch (c) {
    case ' ': return texts->key_space;
    case 13: return texts->key_return;
    case 8: return texts->key_backspace;
    case 9: return "TAB";
    case 127: return texts->key_delete;
    default: break;
    }
    if (c > ' ') {
        // Letters in capitals, as the font draws the game's texts.
        const bool lower = (c >= 'a' && c <= 'z') || (c >= 0xe0 && c != 0xf7 && c != 0xff);
        return std::string(1, char(lower ? c - 0x20 : c));
    }
    if (b.tecla) return named_key(b.tecla);
    return modifier_key(b.codigo);
}

// The keys that no action may take: those every screen answers (Escape,
// M, F11), the key settings' reset (Delete), and for the pause, which the
// table and the title answer before their own keys, theirs (the digits 1
// to 7, the arrows, Space, Return, T).
static bool kept_key(int action, const Evento &e) {
    const int c = e.car;
    if (c == KEY_ESCAPE || c == 'm' || c == 'M' || c == 127 || e.tecla == TALO_F(11)) return true;
    if (action != ACTION_PAUSE) return false;
    const int arrow = e.tecla & ~TALO_KP;
    return (c >= '1' && c <= '7') || c == ' ' || c == 13 || c == 't' || c == 'T' ||
           (arrow >= TALO_IZQUIERDA && arrow <= TALO_ABAJO);
}

bool key_free_for(int action, const Evento &e, const Binding keys[ACTIONS], bool usual) {
    if (e.codigo < 8 || kept_key(action, e)) return false;   // a pad's buttons are not keys
    for (int a = 0; a < ACTIONS; a++) {
        if (a == action) continue;
        if (keys[a].codigo ? keys[a].codigo == e.codigo : usual && usual_action(e) == a) return false;
    }
    return true;
}

void bind_keys(const std::string names[ACTIONS]) {
    for (Binding &b : bindings) b = {};
    for (int a = 0; a < ACTIONS; a++) {
        Evento e;
        if (names[a].empty() || !teclanombre(names[a].c_str(), &e) || !key_free_for(a, e, bindings, true)) continue;
        bindings[a] = {e.codigo, e.car, e.tecla};
    }
}

std::string action_label(int action) {
    if (bindings[action].codigo) return key_label(bindings[action]);
    static const char *const usual[ACTIONS] = {"7 <-", "9 ->", "8 ^", nullptr, "P"};
    if (action == ACTION_DROP) return std::string(texts->key_space) + " v";
    return usual[action];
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
