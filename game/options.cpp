// ZAFIRUNA: the command line.
//
// Index of this file
//   [SECTION] Command line

#include "xzafi.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

// ============================================================================
// [SECTION] Command line
// ============================================================================
// parse_options reads the options before the window opens; without any the
// game runs as it always has.  --scale N (1 to 8) or --scale auto (the
// largest that fits the screen) sets the library's ESCALA; --fullscreen its
// COMPLETA; --level N (or --nivel N) the start level; --mute turns
// SETSONIDO off, so the sound device is never opened.  What they set wins
// over the installed game's settings for the run.  --help and --version
// print on stdout and end the program with status 0, with no display;
// anything else prints the usage on stderr and ends it with status 2.  The
// player's game takes --idioma es|en too, first, so that its messages here
// are in that language.  In the installed game, --enviar F --servidor URL
// sends a recording to the world table, prints the answer and ends the
// program (send.cpp).

static void usage_error(const char *what, const char *arg) {
    fputs(fill(texts->usage_error, {XZAFI_NAME, what, arg, texts->usage}).c_str(), stderr);
    exit(2);
}

// Prints text on stdout and ends the program: status 0, or 1 when stdout
// could not take it (a full disk, a closed pipe).
static void print_and_exit(const char *text) {
    const bool ok = fputs(text, stdout) >= 0;
    exit(fclose(stdout) == 0 && ok ? 0 : 1);
}

// A scale from its text: 1 to 8, or auto (TALO_ESCALA_AUTO); -1 for any
// other text.
int scale_value(const char *value) {
    if (strcmp(value, "auto") == 0) return TALO_ESCALA_AUTO;
    if (value[0] < '1' || value[0] > '8' || value[1] != 0) return -1;
    return value[0] - '0';
}

// A level from its text: 1 to 7; -1 for any other text.
int level_value(const char *value) {
    if (value[0] < '1' || value[0] > '0' + LEVELS || value[1] != 0) return -1;
    return value[0] - '0';
}

Given given;

// The options that take a value, as "--name value" or "--name=value".
static bool takes_value(const std::string &name) {
    for (const char *n : {"--scale", "--level", "--nivel", "--record", "--replay", "--idioma"})
        if (name == n) return true;
#ifdef XZAFI_SENDS
    if (name == "--enviar" || name == "--servidor") return true;
#endif
    return false;
}

// An option's name: the argument up to an '=', which gives its value.
static std::string name_of(const char *arg, const char *&value) {
    const char *eq = strchr(arg, '=');
    value = eq ? eq + 1 : nullptr;
    return eq ? std::string(arg, eq) : std::string(arg);
}

// --idioma, before the other options: the language of what they say.  The
// values of the other options are stepped over, whatever they hold.
static void take_language(int argc, char **argv) {
    for (int i = 1; i < argc; i++) {
        const char *value;
        const std::string name = name_of(argv[i], value);
        if (!takes_value(name)) continue;
        if (!value && i + 1 < argc) value = argv[++i];
        if (name != "--idioma" || !value) continue;
        const int lang = language_value(value);
        if (lang < 0) usage_error(texts->language_values, value);
        use_language(lang);
        given.language = true;
    }
}

void parse_options(int argc, char **argv) {
    if (player_game) take_language(argc, argv);
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (strcmp(arg, "--help") == 0) print_and_exit(texts->usage);
        if (strcmp(arg, "--version") == 0) print_and_exit(XZAFI_NAME " (ZAFIRUNA) " XZAFI_VERSION "\n");
        if (strcmp(arg, "--mute") == 0) {
            SETSONIDO = 0;
            given.mute = true;
            continue;
        }
        if (strcmp(arg, "--fullscreen") == 0) {
            COMPLETA = 1;
            given.fullscreen = true;
            continue;
        }
        if (strcmp(arg, "--fast") == 0) {
            given.fast = true;
            continue;
        }
        if (player_game && strcmp(arg, "--tactil") == 0) {   // the page's, on a touch screen
            given.touch = true;
            continue;
        }
        const char *value;
        const std::string name = name_of(arg, value);
        if (!takes_value(name) || (name == "--idioma" && !player_game)) usage_error(texts->unknown_option, arg);
        if (!value) {
            if (i + 1 >= argc) usage_error(texts->missing_value, arg);
            value = argv[++i];
        }
        if (name == "--idioma") {
            // taken before the others
        } else if (name == "--enviar") {
            given.send = value;
        } else if (name == "--servidor") {
            given.server = value;
        } else if (name == "--record") {
            given.record = value;
        } else if (name == "--replay") {
            given.replay = value;
        } else if (name == "--scale") {
            ESCALA = scale_value(value);
            if (ESCALA < 0) usage_error(texts->scale_range, value);
            given.scale = true;
        } else {
            nivel = level_value(value);
            if (nivel < 0) usage_error((name + texts->level_range).c_str(), value);
            given.level = true;
        }
    }
    if (given.record && given.replay) usage_error(texts->record_and_replay, given.record);
    if (given.fast && !given.replay) usage_error(texts->fast_alone, "--fast");
#ifdef XZAFI_SENDS
    if (!given.send != !given.server) usage_error(texts->send_together, given.send ? given.send : given.server);
    if (given.send) {
        if (given.record || given.replay) usage_error(texts->send_alone, given.send);
        exit(send_recording(given.send, given.server));
    }
#endif
}

