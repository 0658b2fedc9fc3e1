// startup_watch: starts the game and times, from just before its exec, when
// its window is mapped, when the first picture shows in it and when the play
// screen shows.  It watches over its own connection to the real server while
// the game may talk to that server through another display (the latency
// proxy).
//
// The first picture is the first poll at which window pixel (5, 5) no longer
// shows the window's background (the screen's white pixel): the score table
// clears it to black.  The play screen is the first poll at which pixel
// (109, 100), the outermost column of the well frame (colour index 254), shows
// that colour of the graphics sheet's palette; it is black on the table and
// title screens.  In a scaled window (wider than 320) the same pixels are
// read at their squares.
//
// Usage: startup_watch <watch display> <game display> <sheet.pcx> <timeout s> <command> [args...]
// Prints: mapped <s> first_picture <s> play_screen <s>  (-1 when not seen).

#include "gamedriver.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

int ignore_errors(Display *, XErrorEvent *) { return 0; }

// The game window: a child of the root named ZAFIRUNA.
Window find_window(Display *d) { return gamedriver::top_window_named(d, "ZAFIRUNA", false); }

// Palette entry n of a 256-colour PCX file (the last 768 bytes), as the
// library reduces it: 8 to 6 bits, then shifted left by 10.
bool sheet_colour(const char *path, int n, XColor &c) {
    FILE *f = fopen(path, "rb");
    if (!f) return false;
    unsigned char rgb[3];
    const bool ok = fseek(f, -768 + 3 * n, SEEK_END) == 0 && fread(rgb, 1, 3, f) == 3;
    fclose(f);
    if (!ok) return false;
    c.red = static_cast<unsigned short>((rgb[0] >> 2) << 10);
    c.green = static_cast<unsigned short>((rgb[1] >> 2) << 10);
    c.blue = static_cast<unsigned short>((rgb[2] >> 2) << 10);
    c.flags = DoRed | DoGreen | DoBlue;
    return true;
}

bool pixel_at(Display *d, Window w, int x, int y, unsigned long &out) {
    XImage *img = XGetImage(d, w, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!img) return false;
    out = XGetPixel(img, 0, 0);
    XDestroyImage(img);
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 6) {
        fprintf(stderr, "usage: %s <watch display> <game display> <sheet.pcx> <timeout s> <command> [args...]\n",
                argv[0]);
        return 2;
    }
    Display *d = XOpenDisplay(argv[1]);
    if (!d) {
        fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
    XSetErrorHandler(ignore_errors);
    const int screen = DefaultScreen(d);
    const unsigned long white = WhitePixel(d, screen);
    // The pixel the frame colour gets on this server: allocating the same
    // colour in the same default colormap gives the same pixel.
    XColor frame{};
    const bool have_frame = sheet_colour(argv[3], 254, frame) && XAllocColor(d, DefaultColormap(d, screen), &frame);
    const double timeout = atof(argv[4]);

    const auto t0 = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        setenv("DISPLAY", argv[2], 1);
        const int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) dup2(devnull, 1);
        execvp(argv[5], argv + 5);
        _exit(127);
    }
    auto since = [t0] { return std::chrono::duration<double>(Clock::now() - t0).count(); };

    double mapped = -1, first = -1, play = -1;
    Window w = 0;
    while (play < 0 && since() < timeout) {
        int status;
        if (waitpid(child, &status, WNOHANG) == child) break;
        if (!w) w = find_window(d);
        if (w) {
            XWindowAttributes a;
            if (XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable) {
                if (mapped < 0) mapped = since();
                const int n = std::max(1, a.width / 320);
                unsigned long p;
                if (first < 0 && pixel_at(d, w, 5 * n, 5 * n, p) && p != white) first = since();
                if (first >= 0 && pixel_at(d, w, 109 * n, 100 * n, p) &&
                    (have_frame ? p == frame.pixel : p != white && p != BlackPixel(d, screen)))
                    play = since();
            }
        }
        usleep(2000);
    }
    printf("mapped %.3f first_picture %.3f play_screen %.3f\n", mapped, first, play);
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    XCloseDisplay(d);
    return play >= 0 ? 0 : 1;
}
