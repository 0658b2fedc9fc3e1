// The game's globals and routines: what the game's files share, and what
// the programs that call into the game from outside may use (the tests, the
// fuzz target of the score file and the start-up benchmark link the game's
// code with its main renamed).  Every file of the game includes this header,
// so the compiler checks every consumer's view against the definitions.
// Sections follow the files, lowest first: texts.cpp, keys.cpp, files.cpp,
// send.cpp, options.cpp, settings.cpp, screen.cpp, board.cpp, intro.cpp,
// scores.cpp, play.cpp, main.cpp; a file calls only into those above it.
#pragma once

#include "taloxx.h"

#include <initializer_list>
#include <string>

// The program's name in its messages and its window class: xzafi as built,
// zafiruna installed.
#ifndef XZAFI_NAME
#define XZAFI_NAME "xzafi"
#endif

// ---- The player's game and its texts (texts.cpp) ---------------------------------

// True in the player's game (the installed zafiruna, the page), false in
// the game as built; set once at start-up, from the recording in a replay.
extern bool player_game;

// The actions of play that the player's game lets the player bind to keys
// of their own (keys.cpp gives each the character it plays as).
enum Action { ACTION_LEFT, ACTION_RIGHT, ACTION_CYCLE, ACTION_DROP, ACTION_PAUSE, ACTIONS };

// Every text a player reads: on screen (Latin-1, the font's bytes) and on
// standard error (UTF-8); where a text takes values, each %s of it takes
// the next (fill).
struct Texts {
    const char *record, *points, *next, *keys_move, *keys_drop, *keys_quit;   // the play screen
    const char *presents;      // the title
    const char *level;         // "NIVEL ", before the level's digit
    const char *paused;
    const char *game_over;
    const char *entry_top, *entry_name, *save_failed;   // the name entry
    const char *entry_score;   // the score just made and its place (1-5)
    const char *table_title, *table_rule;
    // The help: its heading, the parts' headings, the actions of play (as
    // the Action enum orders them) and the other keys' lines.
    const char *help_title, *help_in_play, *help_on_intro, *help_keypad;
    const char *help_actions[ACTIONS];
    const char *help_sound_off, *help_sound_on, *help_fullscreen, *help_quit;
    const char *help_level_keys, *help_level, *help_start_keys, *help_start, *help_keys;
    const char *help_pad, *help_pad_play[2];   // a pad's buttons in play, on two lines
    const char *help_touch;    // the page's touch controls
    // The key settings: the heading, what they ask, a key refused, and
    // the lines of Escape and Delete.
    const char *keys_title, *keys_press, *keys_taken, *keys_cancel, *keys_reset;
    // The names of keys, in the help and the key settings.
    const char *key_space, *key_return, *key_backspace, *key_delete, *key_home, *key_end, *key_page_up,
        *key_page_down, *key_insert, *key_pause, *key_keypad, *key_shift, *key_control, *key_caps_lock;

    // What each screen shows in words, for a platform that reads them out
    // (UTF-8).
    const char *say_title;     // the level
    const char *say_play;      // the score, the level
    const char *say_paused, *say_game_over, *say_entry, *say_help;
    const char *say_keys;      // the action asked
    const char *demo, *say_demo;   // the demo's mark on the play screen, and in words
    const char *say_table, *say_table_row;   // the heading; a row's score

    const char *usage;         // --help, and after a bad option
    const char *usage_error;   // program, what, argument, usage
    const char *unknown_option, *missing_value, *scale_range, *level_range, *language_values;
    const char *record_and_replay, *fast_alone;
    const char *file_problem;  // program, problem, file, directory
    const char *file_missing, *file_unreadable;
    const char *settings_unreadable, *settings_bad, *settings_unsaved;   // program, file (, line)
    const char *storage_full;   // the page's storage refused the table
#ifdef XZAFI_SENDS
    // zafiruna --enviar (send.cpp): its options' faults; the refusals on
    // standard error, after the program's name; the answer's lines on
    // standard output.
    const char *send_together, *send_alone;
    const char *send_unreadable, *send_too_large;   // the file
    const char *send_bad_url;                       // the address
    const char *send_failed, *send_refused;         // address or status, the reason
    const char *send_nonsense;                      // the answer's start
    const char *send_no_rounds, *send_round;        // name, points, level, place
    const char *send_replay, *send_untimed;         // the replay's address
#endif
};
extern const Texts *texts;
// pattern with each %s taking the next of values.
std::string fill(const char *pattern, std::initializer_list<std::string> values);

enum { LANGUAGE_ES, LANGUAGE_EN };
extern int language;
// The texts of a language: the player's game's Spanish or English; the
// game as built keeps its own.
void use_language(int lang);
// A language from its text, "es" or "en"; -1 for any other.
int language_value(const char *value);
// The locale's language: LC_ALL, LC_MESSAGES, LANG, the first one set.
int locale_language();

// ---- Keys (keys.cpp) ----------------------------------------------------------------

constexpr char KEY_ESCAPE = 27;

// The character each action plays as.
extern const char ACTION_CHARS[ACTIONS];   // '7', '9', '8', ' ', 'p'
// A key bound to an action, as a press of it comes (codigo 0: the action
// keeps its usual keys: its digit or space or P, the arrows, the keypad).
struct Binding {
    int32_t codigo = 0, car = 0, tecla = 0;
};
extern Binding bindings[ACTIONS];

// The character a key press plays as: a bound key its action's; else its
// text, or for a key without text the key it stands for (the arrows, the
// keypad's cursor keys, Pause as P); 0 for a usual key of an action bound
// to another key.
char key_char(const Evento &e);
// How the help and the key settings name a key: its letter, or a word of
// the language; the usual keys of an action when it has none of its own.
std::string key_label(const Binding &b);
std::string action_label(int action);
// Whether a key press may be bound to action beside the keys of keys: not
// a key every screen keeps (Escape, M, F11, and Delete, the key settings'
// reset), not one of the table's and the title's for the pause, not a key
// another action has in keys, nor, with usual, one of its usual keys while
// it has none.
bool key_free_for(int action, const Evento &e, const Binding keys[ACTIONS], bool usual);
// bindings from the settings' key names: each the key of that name where
// the platform has one and it is free; the usual keys otherwise.
void bind_keys(const std::string names[ACTIONS]);
// Keys pressed and not released, by key code, as the game has taken them.
extern bool held[256];
void forget_held_keys();
// Forgets the keys held: the play loop's event taking starts afresh.
void prepare_key_events();
// Drops every key event that has come, and a key not yet taken.
void discard_queued_keys();

// A pad's event as the key press or release it plays as on a screen, for
// the callers of key_char (tipo 0: it plays as none); pad_repeat the
// repeat of a pad's held direction on the play screen when one is due now.
enum class PadScreen { play, menu };
bool is_pad_event(const Evento &e);
Evento pad_key(const Evento &e, PadScreen screen);
Evento pad_repeat();
// Closes the display and ends the program, as Escape during play does;
// quit_if_closed does so when a close request has been taken.
[[noreturn]] void quit();
void quit_if_closed();

// ---- The game's files on disk (files.cpp) ----------------------------------------

// Where the start-up reads the graphics sheet and the font, and where the
// table is read and saved: both "." as built; the installed program's data
// directory and the player's own score directory ("" when none is known).
extern std::string data_dir, score_dir;
void find_directories();
// The directory of the running program, or "" when the kernel does not say.
std::string program_dir();
// The installed game's directory of one XDG kind ($variable/zafiruna, or
// ~/fallback/zafiruna), made when missing; "" with no home.
std::string user_dir(const char *variable, const char *fallback);
// One line on stderr for each data file (the font, the graphics sheet) that
// dir lacks or cannot give, naming the file and dir as an absolute path.
// The score file is not among them: a first run has none.
void report_missing_files(const char *dir);

// ---- Sending a recording to the world table (send.cpp) ---------------------------

// Sends the recording in file to the server at url (http://host[:port]),
// printing its answer: the program's exit status, 0 when it was kept.  Only
// the installed game has it (XZAFI_SENDS).
int send_recording(const char *file, const char *url);

// ---- Command line (options.cpp) -------------------------------------------------

// What the command line set, which the installed game's settings do not
// change for the run.
struct Given {
    bool scale = false, fullscreen = false, level = false, mute = false, language = false;
    bool touch = false;   // --tactil: the page's touch controls show, and the help speaks of them
    const char *record = nullptr, *replay = nullptr;   // --record, --replay
    bool fast = false;                                  // --fast: a replay without its pauses
    const char *send = nullptr, *server = nullptr;      // --enviar, --servidor (the installed game)
};
extern Given given;
void parse_options(int argc, char **argv);
// A scale from its text: 1 to 8, or auto (TALO_ESCALA_AUTO); -1 for any
// other text.
int scale_value(const char *value);
// A level from its text: 1 to 7; -1 for any other text.
int level_value(const char *value);

// ---- Settings (settings.cpp) ------------------------------------------------------

// The player's settings as the installed game and the page keep them.
struct Settings {
    int escala = TALO_ESCALA_AUTO;
    bool fullscreen = false, sound = true;
    int level = 1;
    std::string name;   // Latin-1 bytes, at most 7
    int language = -1;  // LANGUAGE_ES, LANGUAGE_EN; -1: the locale's
    // The platform's names of the keys of one's own (nombretecla), by
    // action; "" for the usual keys.
    std::string keys[ACTIONS];
};
// The settings' names of the keys' lines, by action.
extern const char *const KEY_SETTINGS[ACTIONS];
extern Settings settings;
extern std::string settings_file;   // "" while no settings are kept

// Latin-1 bytes (the game's text, a name) as UTF-8.
std::string utf8_of(const std::string &latin1);

// Where the settings are kept, and those of the file where the command line
// sets nothing; the settings into the file.
void use_settings();
void save_settings();
// The settings as the file's text, and back: 0, or the number of the first
// line that is not such a file's (out then as it was).
std::string settings_text(const Settings &v);
int parse_settings(const std::string &text, Settings &out);

// Whether the screen was filled when the settings last kept it.
extern int fullscreen_seen;
// The settings keep a change of COMPLETA the library reports; F11's toggle.
void keep_fullscreen();
void toggle_fullscreen();

// ---- What every screen shares (screen.cpp) ------------------------------------------

// The round's clock: the clock counts centiseconds and falls back to 0
// after CLOCK_RANGE; ti1 is the reading after which the next gravity step
// is due (0: at once).
constexpr unsigned int CLOCK_RANGE = 4096 * 100;
extern unsigned int ti1;
// Whether the gravity step set to fall due at ti1 is due at clock reading now.
bool step_due(unsigned int now);
// Makes the next gravity step due at clock reading cs, unless it falls due
// sooner already.
void bring_step_forward(unsigned int cs);
// Moves the gravity step's due time ti1 on by a pause from clock reading
// began to resumed (modulo the clock's range): the step keeps the time it
// had left; one due already stays due.
void shift_due_time(unsigned int began, unsigned int resumed);

// The sound switched off by M or --mute, or by the settings: the player's
// game then shows the mute sign in the bottom right corner of every screen.
extern bool muted;
// SETSONIDO as muted says (a replay given --mute stays silent, and a demo).
void apply_sound();
// text printed with printc centred on x (the screen's middle by default).
void centred(int y, const char *text, int x = 160);
// The mute sign into the frame buffer, when it shows: each screen draws it
// before it shows its picture.
void draw_mute_sign();
// M: the sound off or on, kept by the settings, and the sign shown or taken
// away at once.
void toggle_sound();

// What the screen shows, in words (the library's rotulo), kept so that the
// pause says it again as it ends.
void say(const char *text);

// Where a screen shows "PAUSA": over the well in play (and its effects and
// GAME OVER), low in the middle on the table, the title and the help.
struct Spot {
    int x, y;
};
constexpr Spot OVER_WELL{144, 92}, ON_INTRO{140, 172};
// Holds the game until P, Pause, or any key once the focus has come back;
// F11 fills the screen and back, M (the player's game) switches the sound,
// and Escape or a close request end the program; other keys are dropped.
void hold_pause();
// The pause of any screen: "PAUSA" at spot over the picture, held, then the
// picture as it was; the gravity step keeps the time it had left.
void pause_screen(Spot spot);
// P, Pause, M, F11 and Escape as every screen of the player's game answers
// them: true when e is one of them, answered.
bool answer_key(const Evento &e, Spot spot);
// The waits of the effects (sounds, the flash, GAME OVER): units of 4 cs.
// The player's game answers the keys of answer_key meanwhile, at once, and
// leaves every other event waiting for the play loop; the game as built
// waits without looking (espera).
void effect_wait(int units);

// ---- Game state (board.cpp) -----------------------------------------------------

extern signed char cu[12][16];     // the board: cell (cx, cy) at byte 16 cx + cy
extern signed char cu1[12][16];    // match marks of the current pass
extern int x, y;                   // piece position; it covers cells (x+2, y+1..y+3)
extern int xx, yy;                 // where the piece stands in the board and on screen
// y at the start of the latest gravity step (300 after a spawn).  The game
// calls it y1, a name <math.h> gives a Bessel function, so code that sees
// <math.h> reaches the variable through this second name of the symbol.
extern int game_y1 __asm__("y1");
extern int pi, pi1, pi2;           // tile codes of the piece: middle, bottom, top
extern int zpi, zpi1, zpi2;        // the next piece: middle, bottom, top
extern unsigned int ti;            // clock reading of the latest gravity check
extern int velo1;                  // gravity interval, centiseconds per row
extern int nivel;                  // the start level, 1-7
extern int pu;                     // score of the round
extern int puntos[6];              // best scores, best first; entry 5 is the swap slot
extern unsigned char nombres[48];  // names: byte 6 j + k is character j of entry k
extern int t;                      // key read in the latest tick (0: none)
extern int z;                      // scratch
extern int zz;                     // 1 when the piece was rotated in this tick

// The middle of the well's tiles, x 116 to 211: where texts over it centre.
constexpr int WELL_CENTRE_X = 164;

// Tile codes: 1-6 colours, then these.
enum { TILE_MATCHED = 7, TILE_EMPTY = 8, TILE_WALL = 15 };
// The gem of the window's icon: the blue one, a sapphire (zafiro).
enum { ICON_GEM = 3 };

// ---- Board and drawing -----------------------------------------------------------

void inicializar();
void repintar();
void describe_play();   // the play screen in words (rotulo)
signed char gpieza(int px, int py);
void ipieza(int px, int py, signed char mid, signed char bottom, signed char top);
void ppieza(int px, int py, signed char mid, signed char bottom, signed char top);
// Source x of a tile code's image in the graphics sheet.
int tile_source_x(int code);

// ---- Spawning, gravity and matching ---------------------------------------------

void npieza();
void avance();
void fxsound(int n);
void blinea();

// Pieces spawned so far: the play loop tells by it a tick whose step landed
// the piece from one that moved it.
extern unsigned pieces_spawned;


// The speeds: gravity intervals in centiseconds per row, row k reached by
// the score above 10000 (k + 1) (row 0 up to 20000 points), and the levels
// 1 to 7 that a round may start at.
enum { LEVELS = 7 };
extern const int SPEEDS[LEVELS];

// ---- Intro: the score table and the title (intro.cpp) -----------------------------

extern bool level_shown;    // the level line on the table and title
extern bool round_played;   // a round has been played since the table last showed
extern bool level_chosen;   // a key chose it: the settings keep it
extern bool start_now;      // Space or Return: the round starts without the rest of the intro
extern bool keys_asked;     // T in the player's game: the key settings come next
// Whether a key has ended the intro's screens: start_now or keys_asked.
bool intro_left();

// Where a screen puts the level line, in which colour.
struct LevelLine {
    int x, y, ink;
};
// "NIVEL n" for the start level at (x, y) in ink, on black.
void print_level(int x, int y, int ink);
// "NIVEL n" at the screen's place for it, shown at once when it shows at all.
void draw_level(const LevelLine &at);
// A pause of the intro: units of 4 cs, or until the player starts the round.
void intro_wait(int units);
void title_sequence();
// The help, after the title in the player's game: the keys of play, of the
// table and the title, and the pad's buttons when one is connected.
void help_screen();
// The page's touch controls show: the help speaks of them (recorded at
// start-up).
extern bool touch_controls;
// The key settings, until the five keys are chosen, Escape or Delete.
void key_settings();

// ---- High scores (scores.cpp) ---------------------------------------------------

void puntuar(int score);
// The score file dir/zafi.pun is shared by every game run there: these
// routines hold the exclusive lock of the directory that holds it (links
// followed) while they read, write or clean up.
//
// Puts score, named with the first 7 bytes typed, into the table as the file
// holds it now and writes the table; the table in memory is then the one
// written.  False when the file could not take it: the entry is then in the
// table in memory only.
bool save_score(const char *dir, int score, const char *typed);
// Replaces dir/zafi.pun whole with the table, or leaves it as it was; true
// when the new table is in place.  A file the process may not write, or one
// that is not a regular file, is left as it is; where no temporary can be
// made beside it, the table is written into the file in place.
bool write_score_file(const char *dir);
// Reads the table from path through the library's pf; a short file fills
// what it holds, a missing one, or one that is not a regular file or a
// character device, changes nothing (and shows error 2).
void load_score_file(const char *path);
// Removes the temporaries of killed saves from the directory that holds
// dir/zafi.pun.
void remove_stale_temp_files(const char *dir);

// The file "zafi.pun": five little-endian 32-bit scores, then the 48 bytes
// of nombres.
enum { SCORE_BYTES = 20, NAME_BYTES = 48, FILE_BYTES = SCORE_BYTES + NAME_BYTES };
void table_to_bytes(unsigned char *bytes);
void table_from_bytes(const unsigned char *bytes);
// Byte of character j (0-7) of name entry k (0-5).
unsigned char &name_char(int j, int k);

extern bool no_home;         // no place for the score file: the table is never saved

// What a program that runs the game to judge a recording (the verifier)
// learns of each round, with the game's globals as they stand then: its
// start (play_screen done: nivel), its GAME OVER (pu) and the name the
// entry took (VARI), called by main and the entry.  Null in the game
// itself, where it changes nothing.
enum class RoundMoment { started, over, named };
extern void (*watch_round)(RoundMoment moment);

// Writes all of buf to fd; a write that stores nothing or fails is a failure.
bool write_all(int fd, const unsigned char *buf, size_t len);
// Removes the temporaries that killed saves of file ("zafi.pun", "ajustes")
// left in dir.
void remove_temporaries(const char *dir, const char *file = "zafi.pun");

// ---- The pause and the play loop (play.cpp) ------------------------------------------

// The play screen and the round's start values; a demo's is marked so and
// keeps nothing in the settings.
void play_screen(bool demo = false);
// One tick of the play loop after the Escape test; false when the round is over.
bool play_tick();

// ---- Start-up (main.cpp) ------------------------------------------------------------

void start_up();
// The game's name in its recordings, on every build.
extern const char RECORDED_NAME[];
// The level a demo plays at.
constexpr int DEMO_LEVEL = 1;
// The demo's round: player, when given, plays it (called before each tick);
// else the demo that plays (demostracion) does.
void demo_round(void (*player)());
