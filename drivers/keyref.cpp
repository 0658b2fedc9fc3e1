// keyref: the reference client of keylatency's ref mode.  A plain Xlib window
// named keyref, 320 x 200, that sleeps in XNextEvent and at every press of 7
// or 9 moves a 16 x 48 block one lane left or right at once, where the game
// shows its piece (lane l at x 100 + 16 l, lanes 1 to 6), and flushes; Escape
// ends it.  What it takes from a press to its pixels is the floor of the
// measuring method, for a client that does nothing else.
//
// Usage: keyref

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <cstdio>

int main() {
    Display *d = XOpenDisplay(nullptr);
    if (!d) {
        fprintf(stderr, "keyref: no display\n");
        return 1;
    }
    const int screen = DefaultScreen(d);
    const Window w = XCreateSimpleWindow(d, RootWindow(d, screen), 16, 16, 320, 200, 0, BlackPixel(d, screen),
                                         BlackPixel(d, screen));
    XStoreName(d, w, "keyref");
    XSelectInput(d, w, KeyPressMask | ExposureMask);
    XMapWindow(d, w);
    const GC gc = XCreateGC(d, w, 0, nullptr);
    int lane = 3;
    const auto draw = [&](unsigned long pixel) {
        XSetForeground(d, gc, pixel);
        XFillRectangle(d, w, gc, 100 + 16 * lane, 0, 16, 48);
    };
    for (;;) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == Expose) draw(WhitePixel(d, screen));
        if (e.type != KeyPress) continue;
        const KeySym ks = XLookupKeysym(&e.xkey, 0);
        if (ks == XK_Escape) break;
        const int to = ks == XK_7 ? lane - 1 : ks == XK_9 ? lane + 1 : lane;
        if (to < 1 || to > 6 || to == lane) continue;
        draw(BlackPixel(d, screen));
        lane = to;
        draw(WhitePixel(d, screen));
        XFlush(d);
    }
    XCloseDisplay(d);
    return 0;
}
