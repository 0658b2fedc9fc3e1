// keysend: plays the game with real key presses through XTest: gives the
// game window the input focus and taps the play keys (7, 8, 9, space) at a
// steady rate in a fixed pseudo-random order, for a number of seconds; or,
// given a key's name (as XStringToKeysym reads it: p, Pause, Escape), that
// key alone; or, given "pointer", moves the pointer to and fro over the
// window at that rate instead.
//
// Usage: keysend <display> <seconds> <keys per second> [key | pointer]

#include "gamedriver.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

// The game window: a child of the root named ZAFIRUNA.
Window find_window(Display *d) { return gamedriver::top_window_named(d, "ZAFIRUNA", false); }

int ignore_errors(Display *, XErrorEvent *) { return 0; }

}  // namespace

int main(int argc, char **argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: %s <display> <seconds> <keys per second> [key | pointer]\n", argv[0]);
        return 2;
    }
    Display *d = XOpenDisplay(argv[1]);
    if (!d) return 1;
    XSetErrorHandler(ignore_errors);
    const double seconds = atof(argv[2]), rate = atof(argv[3]);
    Window w = 0;
    for (int tries = 0; tries < 500 && !w; tries++) {
        w = find_window(d);
        if (!w) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!w) {
        fprintf(stderr, "no game window\n");
        return 1;
    }
    XSetInputFocus(d, w, RevertToPointerRoot, CurrentTime);
    XSync(d, False);

    // Moves most often, some rotations, a fast drop now and then.
    const KeySym keys[] = {XK_7, XK_9, XK_7, XK_9, XK_8, XK_8, XK_space};
    const bool pointer = argc > 4 && strcmp(argv[4], "pointer") == 0;
    const KeySym only = argc > 4 && !pointer ? XStringToKeysym(argv[4]) : NoSymbol;
    if (argc > 4 && !pointer && only == NoSymbol) {
        fprintf(stderr, "no key named %s\n", argv[4]);
        return 2;
    }
    unsigned seed = 2024;
    const auto start = std::chrono::steady_clock::now();
    const auto step = std::chrono::duration<double>(1.0 / rate);
    long sent = 0;
    for (;;) {
        const auto due = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(step * sent);
        if (std::chrono::duration<double>(due - start).count() >= seconds) break;
        std::this_thread::sleep_until(due);
        if (pointer) {
            // Across the middle of the window and back, 4 pixels a move.
            int x, y;
            Window child;
            const int k = int(sent % 140), step = k < 70 ? k : 140 - k;
            XTranslateCoordinates(d, w, DefaultRootWindow(d), 20 + 4 * step, 100, &x, &y, &child);
            XTestFakeMotionEvent(d, DefaultScreen(d), x, y, CurrentTime);
            XFlush(d);
            sent++;
            continue;
        }
        seed = seed * 1103515245u + 12345u;
        const KeyCode kc = XKeysymToKeycode(d, only != NoSymbol ? only : keys[(seed >> 16) % 7]);
        XTestFakeKeyEvent(d, kc, True, CurrentTime);
        XTestFakeKeyEvent(d, kc, False, CurrentTime);
        XFlush(d);
        sent++;
    }
    XSync(d, False);
    printf("%s %ld\n", pointer ? "moves" : "keys", sent);
    XCloseDisplay(d);
    return 0;
}
