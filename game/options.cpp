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
// anything else prints the usage on stderr and ends it with status 2.  In
// the installed game, --enviar F --servidor URL sends a recording to the
// world table, prints the answer and ends the program (send.cpp).

#ifdef XZAFI_SENDS
#define SEND_USAGE "  --enviar F --servidor URL  envia la partida grabada en F a la tabla mundial\n"
#else
#define SEND_USAGE ""
#endif

static const char USAGE[] = "uso: " XZAFI_NAME " [opciones]\n"
                            "  --scale N     ventana N veces mayor (N de 1 a 8)\n"
                            "  --scale auto  la mayor que quepa en la pantalla\n"
                            "  --fullscreen  a pantalla completa (F11 la pone y la quita)\n"
                            "  --level N     empieza en el nivel N (de 1 a 7); tambien --nivel N\n"
                            "  --mute        sin sonido\n"
                            "  --record F    graba la partida en el fichero F\n"
                            "  --replay F    repite la partida grabada en F (con --fast, sin pausas)\n"
                            SEND_USAGE
                            "  --help        muestra esta ayuda y termina\n"
                            "  --version     muestra la version y termina\n";

static void usage_error(const char *what, const char *arg) {
    fprintf(stderr, XZAFI_NAME ": %s: %s\n%s", what, arg, USAGE);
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

void parse_options(int argc, char **argv) {
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (strcmp(arg, "--help") == 0) print_and_exit(USAGE);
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
        // The options that take a value, as "--name value" or "--name=value".
        const char *value = nullptr;
        std::string name = arg;
        if (const char *eq = strchr(arg, '=')) {
            name.assign(arg, eq);
            value = eq + 1;
        }
        const bool sends = name == "--enviar" || name == "--servidor";
#ifndef XZAFI_SENDS
        if (sends) usage_error("opcion desconocida", arg);
#endif
        if (name != "--scale" && name != "--level" && name != "--nivel" && name != "--record" && name != "--replay" &&
            !sends)
            usage_error("opcion desconocida", arg);
        if (!value) {
            if (i + 1 >= argc) usage_error("falta el valor", arg);
            value = argv[++i];
        }
        if (name == "--enviar") {
            given.send = value;
        } else if (name == "--servidor") {
            given.server = value;
        } else if (name == "--record") {
            given.record = value;
        } else if (name == "--replay") {
            given.replay = value;
        } else if (name == "--scale") {
            ESCALA = scale_value(value);
            if (ESCALA < 0) usage_error("--scale va de 1 a 8, o auto", value);
            given.scale = true;
        } else {
            nivel = level_value(value);
            if (nivel < 0) usage_error((name + " va de 1 a 7").c_str(), value);
            given.level = true;
        }
    }
    if (given.record && given.replay) usage_error("--record y --replay no van juntas", given.record);
    if (given.fast && !given.replay) usage_error("--fast va con --replay", "--fast");
    if (!given.send != !given.server) usage_error("--enviar y --servidor van juntas", given.send ? given.send : given.server);
#ifdef XZAFI_SENDS
    if (given.send) {
        if (given.record || given.replay) usage_error("--enviar va sola", given.send);
        exit(send_recording(given.send, given.server));
    }
#endif
}

