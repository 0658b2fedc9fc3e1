// long_recording: records a game of a given length without a display or a
// clock: the game's own code (its main renamed) with --record, on the
// headless library, played by a scripted player whose keys come at moments
// of the headless clock.  The player taps left (the keypad's 7 with Num
// Lock off, which on the table and the title chooses no level), 9, 8,
// space and now and then Return (which also ends a name entry and starts a
// round from the table), a given number of keys a second on average (2.5 by
// default; the gaps uniform from 0.4 to 1.6 times their mean), a tap a 60 ms
// press; at the given length Escape ends the game.  So every round starts
// at level 1 and speeds up with its score, as a player's.  The score table
// starts empty in a scratch directory, so every round's score enters it
// and the player's keys type a name.  Seeded: the same arguments make the
// same recording.
//
// Usage: long_recording MINUTES FILE [SEED [KEYS_A_SECOND]]
// Run in the directory with topaz.fon and zafi.pcx (the run directory).
// Prints on stdout, per round the game played, its level, score and name,
// as the game had them, for the verifier's account to be held against.

#include "headless.h"
#include "xzafi.h"

#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

int xzafi_main(int argc, char **argv);

namespace {

struct Key {
    int car, tecla, code;   // its character or name, and X11's key code, as the backends give them
};
constexpr Key kLeft{0, TALO_KP + TALO_INICIO, 79}, kNine{'9', 0, 18}, kEight{'8', 0, 17}, kSpace{' ', 0, 65},
    kReturn{13, 0, 36}, kEscape{27, 0, 9};

void tap(int64_t at_us, Key k) {
    headless::send_event(at_us, {TALO_PULSA, k.car, k.tecla, k.code});
    headless::send_event(at_us + 60000, {TALO_SUELTA, k.car, k.tecla, k.code});
}

// The keys of the whole game, sent at once: the headless clock hands each
// over at its moment.
void script(double minutes, unsigned seed, double keys_a_second) {
    std::mt19937 random(seed);
    const double mean_us = 1e6 / keys_a_second;
    std::uniform_real_distribution<double> gap_us(0.4 * mean_us, 1.6 * mean_us);
    std::uniform_int_distribution<int> which(0, 99);
    const int64_t end_us = int64_t(minutes * 60e6);
    for (int64_t at = 2000000; at < end_us; at += std::max<int64_t>(int64_t(gap_us(random)), 70000)) {
        const int w = which(random);
        tap(at, w < 30 ? kLeft : w < 60 ? kNine : w < 85 ? kEight : w < 97 ? kSpace : kReturn);
    }
    // Escape ends the game on any screen; a second one ends a name entry first.
    for (int k = 0; k < 3; k++) tap(end_us + k * 500000, kEscape);
}

std::filesystem::path scratch;

void remove_scratch() { std::filesystem::remove_all(scratch); }

void print_round(RoundMoment moment) {
    if (moment == RoundMoment::started) printf("ronda nivel %d", nivel);
    if (moment == RoundMoment::over) printf(" puntos %d\n", pu);
    if (moment == RoundMoment::named) printf("nombre %.7s\n", VARI);
}

}  // namespace

int main(int argc, char **argv) {
    const double keys = argc > 4 ? atof(argv[4]) : 2.5;
    if (argc < 3 || atof(argv[1]) <= 0 || keys <= 0 || keys > 14) {
        fprintf(stderr, "uso: long_recording MINUTOS FICHERO [SEMILLA [TECLAS_POR_SEGUNDO]]\n");
        return 2;
    }
    script(atof(argv[1]), argc > 3 ? unsigned(atol(argv[3])) : 1, keys);
    char dir[] = "/tmp/long_recording.XXXXXX";
    if (!mkdtemp(dir)) return 1;
    scratch = dir;
    atexit(remove_scratch);
    score_dir = dir;
    watch_round = print_round;
    char name[] = "xzafi", record[] = "--record";
    char *args[] = {name, record, argv[2], nullptr};
    return xzafi_main(3, args);
}
