// ZAFIRUNA: a falling-tile puzzle on the TALO library, for X11 and the
// browser.  The start-up and the program's entry: the window, the files
// loaded, and the rounds without end.
//
// Index of this file
//   [SECTION] Start-up and the play loop
//
// The rest of the game is in the files beside this one, by concept:
// board.cpp (the board and its rules), play.cpp (the play screen, its tick
// and the pause), keys.cpp (what a key plays as, and quitting), intro.cpp
// (the table and the title), scores.cpp (the score table and its file),
// settings.cpp, options.cpp (the command line), send.cpp (a recording sent
// to the world table, in the installed game) and files.cpp (where the
// files are, and writing them whole); xzafi.h names what they share.

#include "xzafi.h"

#include <errno.h>
#include <limits.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

// ============================================================================
// [SECTION] Start-up and the play loop
// ============================================================================
// main opens the window, loads the table, the font and the sheet, and plays
// rounds without end: table, title, play screen, play loop, game over and the
// score check.  Escape read during play, on the table or the title, or the
// window manager's close button on any screen, closes the display and ends
// the program with status 0.


// The game's name in its recordings: one for every build of it (as built,
// installed, in the browser), so that a recording made by one replays on
// the others.
const char RECORDED_NAME[] = "xzafi";

// What the player's game decides at start-up from its settings, the
// locale and the options, recorded after the rest for a replay (which
// takes it from there): the language, whether the sound is off, whether
// the page shows touch controls, and the keys of one's own as their presses
// come (so that a replay on another platform plays them alike).
static void player_inputs() {
    struct {
        int32_t language, muted, touch;
        Binding keys[ACTIONS];
    } start{};
    if (!REPITE) bind_keys(settings.keys);   // the window is open: the platform knows its keys
    start.language = language;
    start.muted = muted;
    start.touch = given.touch;
    for (int a = 0; a < ACTIONS; a++) start.keys[a] = bindings[a];
    entrada(&start, sizeof start);
    use_language(start.language);
    muted = start.muted != 0;
    touch_controls = start.touch != 0;
    for (int a = 0; a < ACTIONS; a++) bindings[a] = start.keys[a];
}

// What the game starts a round from besides the library's inputs: the
// level, whether it is the player's game, the settings' name, whether it
// has a home for the table, and the table itself, recorded for a replay
// (which takes them from there).
static void start_inputs() {
    struct {
        int32_t level, shown, used, no_home;
        char name[8];
        unsigned char table[FILE_BYTES];
    } start{};
    start.level = nivel;
    start.used = player_game;
    start.shown = given.level || start.used;
    start.no_home = score_dir.empty();
    snprintf(start.name, sizeof start.name, "%s", settings.name.c_str());
    table_to_bytes(start.table);
    entrada(&start, sizeof start);
    nivel = std::clamp(int(start.level), 1, int(LEVELS));
    level_shown = start.shown != 0;
    player_game = start.used != 0;
    settings.name.assign(start.name, strnlen(start.name, sizeof start.name - 1));
    no_home = start.no_home != 0;   // in a replay, the recorded game's
    table_from_bytes(start.table);
    muted = !SETSONIDO;
    if (player_game) player_inputs();
    use_language(language);   // the game as built keeps its texts
    apply_sound();
}

// The window, the default colours, the score table, the font and the sheet.
void start_up() {
    // mode takes the window title from VARI, whose ninth byte is still zero.
    memcpy(VARI, "ZAFIRUNA", 8);
    INSTANCIA = XZAFI_NAME;
    CLASE = "Zafiruna";
    // A replay reads no settings and no score file: they come from the
    // recording, with the start values.
#ifndef TALO_ALMACEN
    if (!REPITE) use_settings();
#endif
    mode(13);
#ifdef TALO_ALMACEN
    if (!REPITE) use_settings();   // in the browser's storage, open once the window is
#endif
    prepare_key_events();
    SETBUFFER = 1;
    paleta();
    if (!REPITE && !score_dir.empty()) {
        load_score_file((score_dir + "/zafi.pun").c_str());
        remove_stale_temp_files(score_dir.c_str());
    }
    start_inputs();
    if (no_home) error(2);   // no home for the table: it starts empty and is never saved
    report_missing_files(data_dir.c_str());
    loadfont((data_dir + "/topaz.fon").c_str());
    loadblock(1, (data_dir + "/zafi.pcx").c_str());
    // The icon: the blue gem, transparent where it shows the empty cell.
    icono(1, tile_source_x(ICON_GEM), 17, 16, 16, tile_source_x(TILE_EMPTY), 17);
    getcolors();
    pu = 0;
}



// "GAME OVER" over the well; the player's game centres its lines on it.
static void print_game_over() {
    INK = 251;
    if (!player_game) {
        printc(120, 70, texts->game_over);
        return;
    }
    const char *line = texts->game_over;
    for (int y = 70; *line; y += 10) {
        const char *end = strchr(line, '\n');
        const int n = end ? int(end - line) : int(strlen(line));
        char text[32];
        snprintf(text, sizeof text, "%.*s", n, line);
        centred(y, text, WELL_CENTRE_X);
        line += end ? n + 1 : n;
    }
}

// ---- The demo -----------------------------------------------------------------

// The demo's round, which the player's game shows from the recording
// shipped with it (data_dir/demo.rec), made by tools/mkdemo of this same
// code: the play screen marked as a demo, at DEMO_LEVEL, with the usual
// keys, played tick by tick as the recording says (player, when given, is
// called before each tick: the maker's simple player), and GAME OVER.  The
// game's level, keys and keys held are put back after it.
void demo_round(void (*player)()) {
    const int level = nivel;
    Binding own[ACTIONS];
    bool keys_held[sizeof held];
    memcpy(own, bindings, sizeof own);
    memcpy(keys_held, held, sizeof held);
    const int key = t;
    nivel = DEMO_LEVEL;
    for (Binding &b : bindings) b = {};
    forget_held_keys();
    t = 0;
    play_screen(true);
    say(texts->say_demo);
    bool over = false;
    while (player || DEMO) {
        if (player) player();
        if (t == KEY_ESCAPE || cierre()) quit();
        if ((over = !play_tick())) break;
    }
    if (over && (player || DEMO)) {
        print_game_over();
        redraw();
        effect_wait(30);
    }
    nivel = level;
    memcpy(bindings, own, sizeof own);
    memcpy(held, keys_held, sizeof held);
    t = key;
    inkey();
}

// The demo, when the player has left the table, the title and the help
// alone: 1 when a key or button ended it (the title comes next), 2 when it
// played to its end (the table), 0 when there is none to show.  Its inputs
// are the recording's, not the platform's: a recording of the game keeps
// only how it went, and a replay shows none and takes that.
static int demo() {
    int32_t how = 0;
    if (!REPITE && demostracion((data_dir + "/demo.rec").c_str(), RECORDED_NAME)) {
        apply_sound();   // silent while it plays
        demo_round(nullptr);
        how = demostracion(nullptr, nullptr);
        apply_sound();
    }
    entrada(&how, sizeof how);
    return how;
}

// The screens before a round: the table (unless the player's game has just
// shown it after the round) and the title; in the player's game the help
// after them, the key settings when T asks for them, then the title again,
// and the demo when left alone, then the title or the table again.
static void before_round(bool table) {
    for (;;) {
        if (table) {
            puntuar(0);
            paletapal();
        }
        title_sequence();
        if (player_game) help_screen();
        table = false;
        if (keys_asked) {
            key_settings();
        } else if (!player_game || start_now) {
            return;
        } else if (const int how = demo()) {
            table = how == 2;
        } else {
            return;   // no demo to show: the round starts by itself, as ever
        }
    }
}

int main(int argc, char **argv) {
    use_language(locale_language());
    parse_options(argc, argv);
    if (given.replay && !repite(given.replay, RECORDED_NAME, XZAFI_VERSION, given.fast)) exit(2);
    if (given.record && !graba(given.record, RECORDED_NAME, XZAFI_VERSION)) exit(2);
    find_directories();
    start_up();
    for (bool table = true;; table = !player_game) {
        before_round(table);
        play_screen();
        if (watch_round) watch_round(RoundMoment::started);
        for (;;) {
            // Escape read in the previous tick, or a close request, ends
            // the program.
            if (t == KEY_ESCAPE || cierre()) quit();
            if (!play_tick()) break;
        }
        if (watch_round) watch_round(RoundMoment::over);
        print_game_over();
        say(texts->say_game_over);
        redraw();
        effect_wait(30);
        quit_if_closed();
        puntuar(pu);
    }
}
