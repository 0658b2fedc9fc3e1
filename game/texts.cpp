// ZAFIRUNA: which game runs, and what it says.  The flag that tells the
// player's game from the game as built, and every text a player reads, on
// screen and on standard error, in one table per language.
//
// Index of this file
//   [SECTION] The player's game
//   [SECTION] Texts
//   [SECTION] The language

#include "xzafi.h"

#include <stdlib.h>
#include <string.h>

#include <initializer_list>
#include <string>

// ============================================================================
// [SECTION] The player's game
// ============================================================================
// The installed zafiruna and the page are the player's game: they keep
// settings and add help, the demo, key settings, the mute sign and two
// languages.  The build-tree xzafi is the game as it always was.  The flag
// starts as the build says and is set once at start-up, from the recording
// in a replay, so that a replay plays the game that was recorded.

#if defined(XZAFI_DATA_FROM_BIN) || defined(TALO_ALMACEN)
bool player_game = true;
#else
bool player_game = false;
#endif

// ============================================================================
// [SECTION] Texts
// ============================================================================
// Screen texts are the font's Latin-1 bytes; the texts of standard error
// are UTF-8.  The game as built keeps its own texts, unaccented, whatever
// the language; the player's Spanish is the same with the accents the font
// draws.  Where a text must keep its place and its length for the screen's
// layout, the English one is padded with spaces, which draw as black cells.

// The usage lines every build shares, and the player's game's option.  The
// page has no command line to show them on: it leaves them out.
#ifdef TALO_ALMACEN
#define USAGE_HEAD ""
#define USAGE_TAIL ""
#define USAGE_EN ""
#else
// The installed game's option that sends a recording to the world table.
#ifdef XZAFI_SENDS
#define USAGE_SEND "  --enviar F --servidor URL  envia la partida grabada en F a la tabla mundial\n"
#define USAGE_SEND_EN "  --enviar F --servidor URL  send the game recorded in F to the world table\n"
#else
#define USAGE_SEND ""
#define USAGE_SEND_EN ""
#endif
#define USAGE_HEAD                                                                      \
    "uso: " XZAFI_NAME " [opciones]\n"                                                  \
    "  --scale N     ventana N veces mayor (N de 1 a 8)\n"                              \
    "  --scale auto  la mayor que quepa en la pantalla\n"                               \
    "  --fullscreen  a pantalla completa (F11 la pone y la quita)\n"                    \
    "  --level N     empieza en el nivel N (de 1 a 7); tambien --nivel N\n"             \
    "  --mute        sin sonido\n"
#define USAGE_TAIL                                                                      \
    "  --record F    graba la partida en el fichero F\n"                                \
    "  --replay F    repite la partida grabada en F (con --fast, sin pausas)\n"         \
    USAGE_SEND                                                                          \
    "  --help        muestra esta ayuda y termina\n"                                    \
    "  --version     muestra la version y termina\n"
#define USAGE_EN                                                                                    \
    "usage: " XZAFI_NAME " [options]\n"                                                              \
    "  --scale N     a window N times larger (N from 1 to 8)\n"                                      \
    "  --scale auto  the largest that fits the screen\n"                                             \
    "  --fullscreen  fill the screen (F11 fills it and back)\n"                                      \
    "  --level N     start at level N (1 to 7); also --nivel N\n"                                    \
    "  --mute        no sound\n"                                                                     \
    "  --idioma L    texts in language L: es (Spanish) or en (English)\n"                            \
    "  --record F    record the game into file F\n"                                                  \
    "  --replay F    replay the game recorded in F (with --fast, without its pauses)\n"              \
    USAGE_SEND_EN                                                                                   \
    "  --help        show this help and end\n"                                                       \
    "  --version     show the version and end\n"
#endif

static constexpr Texts TEXTS_AS_BUILT = {
    .record = "RECORD",
    .points = "PUNTOS",
    .next = "PROXIMO",
    .keys_move = "7<-(8)->9",
    .keys_drop = " Espacio ",
    .keys_quit = "ESC Salir",
    .presents = "PRESENTA",
    .level = "NIVEL ",
    .paused = "PAUSA",
    .game_over = "GAME OVER",
    .entry_top = "ESTAS ENTRE LOS CINCO PRIMEROS",
    .entry_name = "ESCRIBE TU NOMBRE ",
    .save_failed = "Error archivo MAX.PUN",
    .entry_score = "%s PUNTOS: PUESTO %s",
    .table_title = "MAXIMAS PUNTUACIONES",
    .table_rule = "--------------------",
    .help_title = "AYUDA",
    .help_in_play = "EN LA PARTIDA",
    .help_on_intro = "EN LA TABLA Y EL T\xCDTULO",
    .help_keypad = "(TAMBI\xC9N CON EL TECLADO NUM\xC9RICO)",
    .help_actions = {"IZQUIERDA", "DERECHA", "GIRAR LOS COLORES", "BAJAR DEPRISA", "PAUSA"},
    .help_sound_off = "QUITAR EL SONIDO",
    .help_sound_on = "DEVOLVER EL SONIDO",
    .help_fullscreen = "PANTALLA COMPLETA",
    .help_quit = "SALIR",
    .help_level_keys = "1 A 7 <- ->",
    .help_level = "NIVEL",
    .help_start_keys = "ESPACIO",
    .help_start = "EMPEZAR",
    .help_keys = "ELEGIR LAS TECLAS",
    .help_pad = "MANDO",
    .help_pad_play = {"CRUZ: MOVER  SUR: GIRAR", "ESTE: BAJAR START: PAUSA"},
    .help_touch = "O CON LOS BOTONES DE LA PANTALLA",
    .keys_title = "TECLAS",
    .keys_press = "PULSA LA TECLA PARA",
    .keys_taken = "ESA TECLA NO PUEDE SER",
    .keys_cancel = "ESC: DEJARLAS COMO ESTABAN",
    .keys_reset = "SUPR: LAS DE SIEMPRE",
    .key_space = "ESPACIO",
    .key_return = "INTRO",
    .key_backspace = "RETROCESO",
    .key_delete = "SUPR",
    .key_home = "INICIO",
    .key_end = "FIN",
    .key_page_up = "RE PAG",
    .key_page_down = "AV PAG",
    .key_insert = "INSERT",
    .key_pause = "PAUSA",
    .key_keypad = "KP ",
    .key_shift = "MAY\xDAS",
    .key_control = "CTRL",
    .key_caps_lock = "BLOQ MAY\xDAS",
    .say_title = "ZAFIRUNA: empieza con Espacio o Intro, nivel %s",
    .say_play = "Partida: %s puntos, nivel %s",
    .say_paused = "Pausa: P sigue la partida",
    .say_game_over = "GAME OVER",
    .say_entry = "Estas entre los cinco primeros: escribe tu nombre",
    .say_help = "Ayuda: 7 y 9 mueven la pieza, 8 gira sus colores, Espacio la baja, P pausa, M quita el sonido, "
                "F11 llena la pantalla, Escape sale; en la tabla y el titulo, de 1 a 7 el nivel y Espacio empieza",
    .say_keys = "Teclas: pulsa la tecla para %s; Escape las deja como estaban, Suprimir da las de siempre",
    .demo = "DEMOSTRACION",
    .say_demo = "Demostracion: una tecla la deja",
    .say_table = "Maximas puntuaciones:",
    .say_table_row = " %s puntos.",

    .usage = USAGE_HEAD USAGE_TAIL,
    .usage_error = "%s: %s: %s\n%s",
    .unknown_option = "opcion desconocida",
    .missing_value = "falta el valor",
    .scale_range = "--scale va de 1 a 8, o auto",
    .level_range = " va de 1 a 7",
    .language_values = "--idioma es es o en",
    .record_and_replay = "--record y --replay no van juntas",
    .fast_alone = "--fast va con --replay",
    .file_problem = "%s: %s \"%s\" en %s\n",
    .file_missing = "no se encuentra",
    .file_unreadable = "no se puede leer",
    .settings_unreadable = "%s: no se pueden leer los ajustes de %s: se usan los de siempre\n",
    .settings_bad = "%s: los ajustes de %s no valen (linea %s): se usan los de siempre\n",
    .settings_unsaved = "%s: no se pueden guardar los ajustes en %s\n",
    .storage_full = "No cabe en el almacen del navegador: la puntuacion se guarda solo en esta visita\n",
#ifdef XZAFI_SENDS  // the installed game's --enviar
    .send_together = "--enviar y --servidor van juntas",
    .send_alone = "--enviar va sola",
    .send_unreadable = "no se puede leer %s",
    .send_too_large = "%s pasa de 1 MiB: la tabla no lo toma",
    .send_bad_url = "direccion de servidor no valida: %s",
    .send_failed = "no se pudo enviar a %s: %s",
    .send_refused = "la tabla mundial no la acepta (%s): %s",
    .send_nonsense = "respuesta del servidor sin sentido: %s",
    .send_no_rounds = "Guardada en la tabla mundial, sin ninguna partida con nombre.\n",
    .send_round = "%s: %s puntos, nivel %s, puesto %s en la tabla mundial\n",
    .send_replay = "Repeticion: %s\n",
    .send_untimed = "Sin ficha de la partida: figura en la lista de todas (todas=1).\n",
#endif
};

// The player's Spanish: the game's texts with their accents.
static constexpr Texts TEXTS_ES = [] {
    Texts t = TEXTS_AS_BUILT;
    t.next = "PR\xD3XIMO";
    t.game_over = "FIN DE LA\nPARTIDA";
    t.entry_top = "EST\xC1S ENTRE LOS CINCO PRIMEROS";
    t.table_title = "M\xC1XIMAS PUNTUACIONES";
#ifndef TALO_ALMACEN
    t.usage = USAGE_HEAD "  --idioma L    los textos en el idioma L: es (espanol) o en (ingles)\n" USAGE_TAIL;
#endif
    t.say_game_over = "Fin de la partida";
    t.say_entry = "Est\u00e1s entre los cinco primeros: escribe tu nombre";
    t.say_help = "Ayuda: 7 y 9 mueven la pieza, 8 gira sus colores, Espacio la baja, P pausa, M quita el sonido, "
                 "F11 llena la pantalla, Escape sale; en la tabla y el t\u00edtulo, de 1 a 7 el nivel y Espacio empieza";
    t.say_table = "M\u00e1ximas puntuaciones:";
    t.demo = "DEMOSTRACI\xD3N";
    t.say_demo = "Demostraci\u00f3n: una tecla la deja";
    return t;
}();

static constexpr Texts TEXTS_EN = {
    .record = "BEST",
    .points = "SCORE",
    .next = "NEXT",
    .keys_move = "7<-(8)->9",
    .keys_drop = "  Space  ",
    .keys_quit = "ESC Quit",
    .presents = "PRESENTS",
    .level = "LEVEL ",
    .paused = "PAUSE",
    .game_over = "GAME OVER",
    .entry_top = "   YOU ARE AMONG THE TOP FIVE",
    .entry_name = "TYPE YOUR NAME ",
    .save_failed = "Error: score file not saved",
    .entry_score = "%s POINTS: PLACE %s",
    .table_title = "   HIGHEST SCORES",
    .table_rule = "--------------------",
    .help_title = "HELP",
    .help_in_play = "IN PLAY",
    .help_on_intro = "ON THE TABLE AND THE TITLE",
    .help_keypad = "(THE KEYPAD TOO)",
    .help_actions = {"LEFT", "RIGHT", "CYCLE THE COLOURS", "DROP FAST", "PAUSE"},
    .help_sound_off = "SOUND OFF",
    .help_sound_on = "SOUND BACK ON",
    .help_fullscreen = "FULL SCREEN",
    .help_quit = "QUIT",
    .help_level_keys = "1 TO 7 <- ->",
    .help_level = "LEVEL",
    .help_start_keys = "SPACE",
    .help_start = "START",
    .help_keys = "CHOOSE THE KEYS",
    .help_pad = "PAD",
    .help_pad_play = {"CROSS: MOVE  SOUTH: TURN", "EAST: DROP  START: PAUSE"},
    .help_touch = "OR WITH THE BUTTONS ON THE SCREEN",
    .keys_title = "KEYS",
    .keys_press = "PRESS THE KEY FOR",
    .keys_taken = "THAT KEY CANNOT BE",
    .keys_cancel = "ESC: KEEP THEM AS THEY WERE",
    .keys_reset = "DEL: THE USUAL ONES",
    .key_space = "SPACE",
    .key_return = "RETURN",
    .key_backspace = "BACKSPACE",
    .key_delete = "DEL",
    .key_home = "HOME",
    .key_end = "END",
    .key_page_up = "PG UP",
    .key_page_down = "PG DN",
    .key_insert = "INS",
    .key_pause = "PAUSE",
    .key_keypad = "KP ",
    .key_shift = "SHIFT",
    .key_control = "CTRL",
    .key_caps_lock = "CAPS LOCK",
    .say_title = "ZAFIRUNA: start with Space or Return, level %s",
    .say_play = "Playing: %s points, level %s",
    .say_paused = "Paused: P goes on",
    .say_game_over = "Game over",
    .say_entry = "You are among the top five: type your name",
    .say_help = "Help: 7 and 9 move the piece, 8 cycles its colours, Space drops it, P pauses, M turns the sound off, "
                "F11 fills the screen, Escape quits; on the table and the title, 1 to 7 choose the level and Space starts",
    .say_keys = "Keys: press the key for %s; Escape keeps them as they were, Delete gives the usual ones",
    .demo = "DEMO",
    .say_demo = "Demo: any key leaves it",
    .say_table = "Highest scores:",
    .say_table_row = " %s points.",

    .usage = USAGE_EN,
    .usage_error = "%s: %s: %s\n%s",
    .unknown_option = "unknown option",
    .missing_value = "missing value",
    .scale_range = "--scale is 1 to 8, or auto",
    .level_range = " is 1 to 7",
    .language_values = "--idioma is es or en",
    .record_and_replay = "--record and --replay do not go together",
    .fast_alone = "--fast goes with --replay",
    .file_problem = "%s: %s \"%s\" in %s\n",
    .file_missing = "cannot find",
    .file_unreadable = "cannot read",
    .settings_unreadable = "%s: cannot read the settings in %s: using the defaults\n",
    .settings_bad = "%s: the settings in %s are not valid (line %s): using the defaults\n",
    .settings_unsaved = "%s: cannot save the settings in %s\n",
    .storage_full = "The browser's storage is full: the score is kept for this visit only\n",
#ifdef XZAFI_SENDS  // the installed game's --enviar
    .send_together = "--enviar and --servidor go together",
    .send_alone = "--enviar goes alone",
    .send_unreadable = "cannot read %s",
    .send_too_large = "%s is over 1 MiB: the table does not take it",
    .send_bad_url = "not a valid server address: %s",
    .send_failed = "could not send to %s: %s",
    .send_refused = "the world table does not take it (%s): %s",
    .send_nonsense = "the server's answer makes no sense: %s",
    .send_no_rounds = "Kept in the world table, with no round that has a name.\n",
    .send_round = "%s: %s points, level %s, place %s in the world table\n",
    .send_replay = "Replay: %s\n",
    .send_untimed = "No token for the game: it is listed among all of them (todas=1).\n",
#endif
};

const Texts *texts = &TEXTS_AS_BUILT;

// Each %s of pattern in turn takes the next of values.  Not printf: a
// format that is not a literal would bring printf's whole (floating-point)
// machinery into the page's download.
std::string fill(const char *pattern, std::initializer_list<std::string> values) {
    std::string out;
    auto value = values.begin();
    for (const char *p = pattern; *p; p++) {
        if (p[0] == '%' && p[1] == 's' && value != values.end()) {
            out += *value++;
            p++;
        } else {
            out += *p;
        }
    }
    return out;
}

// ============================================================================
// [SECTION] The language
// ============================================================================
// The player's game speaks Spanish or English: the option --idioma, else the
// setting idioma, else the locale (LC_ALL, LC_MESSAGES, LANG: the first one
// set; English for a locale of English, else Spanish).  The game as built
// keeps its texts.  The start-up records the language, so that a replay
// shows the texts that were shown.

int language = LANGUAGE_ES;

void use_language(int lang) {
    language = lang == LANGUAGE_EN ? LANGUAGE_EN : LANGUAGE_ES;
    texts = !player_game ? &TEXTS_AS_BUILT : language == LANGUAGE_EN ? &TEXTS_EN : &TEXTS_ES;
    // The library's messages follow, but in a replay those of the person
    // who replays it: the recorded language leaves them as they were.
    const int idioma = player_game && language == LANGUAGE_EN ? 1 : 0;
    if (!REPITE && IDIOMA != idioma) IDIOMA = idioma;
}

int language_value(const char *value) {
    if (strcmp(value, "es") == 0) return LANGUAGE_ES;
    if (strcmp(value, "en") == 0) return LANGUAGE_EN;
    return -1;
}

int locale_language() {
    for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char *value = getenv(name);
        if (value && *value) return strncmp(value, "en", 2) == 0 ? LANGUAGE_EN : LANGUAGE_ES;
    }
    return LANGUAGE_ES;
}
