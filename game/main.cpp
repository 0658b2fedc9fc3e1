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


// What the game starts a round from besides the library's inputs: the
// level, the settings' name, whether it has a home for the table, and the
// table itself, recorded for a replay (which takes them from there).
static void start_inputs() {
    struct {
        int32_t level, shown, used, no_home;
        char name[8];
        unsigned char table[FILE_BYTES];
    } start{};
    start.level = nivel;
    start.used = !settings_file.empty();
    start.shown = given.level || start.used;
    start.no_home = score_dir.empty();
    snprintf(start.name, sizeof start.name, "%s", settings.name.c_str());
    table_to_bytes(start.table);
    entrada(&start, sizeof start);
    nivel = std::clamp(int(start.level), 1, int(LEVELS));
    level_shown = start.shown != 0;
    settings_used = start.used != 0;
    settings.name.assign(start.name, strnlen(start.name, sizeof start.name - 1));
    no_home = start.no_home != 0;   // in a replay, the recorded game's
    table_from_bytes(start.table);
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

// The game's name in its recordings: one for every build of it (as built,
// installed, in the browser), so that a recording made by one replays on
// the others.
static const char RECORDED_NAME[] = "xzafi";

int main(int argc, char **argv) {
    parse_options(argc, argv);
    if (given.replay && !repite(given.replay, RECORDED_NAME, XZAFI_VERSION, given.fast)) exit(2);
    if (given.record && !graba(given.record, RECORDED_NAME, XZAFI_VERSION)) exit(2);
    find_directories();
    start_up();
    for (;;) {
        puntuar(0);
        paletapal();
        title_sequence();
        play_screen();
        if (watch_round) watch_round(RoundMoment::started);
        for (;;) {
            // Escape read in the previous tick, or a close request, ends
            // the program.
            if (t == KEY_ESCAPE || cierre()) quit();
            if (!play_tick()) break;
        }
        if (watch_round) watch_round(RoundMoment::over);
        INK = 251;
        printc(120, 70, "GAME OVER");
        rotulo("GAME OVER");
        redraw();
        espera(30);
        quit_if_closed();
        puntuar(pu);
    }
}
