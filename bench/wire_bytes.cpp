// wire_bytes: what the game sends the X server for its picture, counted by
// running it through latency_proxy.  The game's code (its main renamed) runs
// with its pauses wrapped away: start-up and play screen at the given scale,
// then the given number of whole redraws and of piece moves (the play loop's
// erase at the old place and draw at the new one, each a 16 x 48 redrawz),
// then the display is closed.  The difference of two runs' byte counts over
// the difference of their counts is the cost of one redraw or one move.  Run
// from the directory with topaz.fon and zafi.pcx.
//
// Usage: wire_bytes <scale> <redraws> <moves>

#include "xzafi.h"

#include <cstdio>
#include <cstdlib>

extern "C" void __wrap_espera(int) {}
extern "C" int __wrap_esperax(int) { return 0; }

int main(int argc, char **argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: %s <scale> <redraws> <moves>\n", argv[0]);
        return 2;
    }
    ESCALA = atoi(argv[1]);
    const int redraws = atoi(argv[2]), moves = atoi(argv[3]);
    start_up();
    play_screen();
    for (int k = 0; k < redraws; k++) redraw();
    // Left and right between lanes 3 and 4 on row 5, as the play loop moves it.
    for (int k = 0; k < moves; k++) {
        const int from = 3 + k % 2, to = 4 - k % 2;
        ppieza(from, 5, 8, 8, 8);
        ppieza(to, 5, static_cast<signed char>(pi), static_cast<signed char>(pi1), static_cast<signed char>(pi2));
    }
    XSync(Midisplay, False);
    mode(2);
    return 0;
}
