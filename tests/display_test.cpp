// Opening and closing the library window, the frame buffer that goes with
// it, and the copies of the buffer to the window.
#include "xserver.h"
#include "taloxx.h"

#include <X11/Xutil.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <time.h>
#include <unistd.h>

namespace {

using namespace talotest;

// Puts title into VARI, opens with mode(m) and returns what it printed.
std::string open_window(int m, const char *title) {
    memset(VARI, 0, sizeof VARI);
    strncpy(VARI, title, sizeof VARI - 1);
    testing::internal::CaptureStdout();
    mode(m);
    return testing::internal::GetCapturedStdout();
}

// Closes with mode(m).  The library keeps the image record of the closed
// buffer by design; release it so the leak checker does not count it.
void close_window(int m) {
    XImage *record = offscreenBuffer;
    mode(m);
    XFree(record);
}

// A connection of the test's own, to look at windows from outside.
Display *observer() {
    static Display *d = XOpenDisplay(shared_server().display().c_str());
    return d;
}

bool window_listed(Window w) {
    Display *d = observer();
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n);
    bool found = false;
    for (unsigned k = 0; k < n; k++) found = found || children[k] == w;
    if (children) XFree(children);
    return found;
}

// The server drops a closed client's windows once it reads the hang-up,
// which may be a moment after the close returns.
bool window_gone(Window w) {
    for (int k = 0; k < 500; k++) {
        if (!window_listed(w)) return true;
        usleep(2000);
    }
    return false;
}

// A text property of the window read with get (XFetchName, XGetIconName),
// or missing when it has none.
std::string window_text(Status (*get)(Display *, Window, char **), Window w, const char *missing) {
    char *text = nullptr;
    get(Midisplay, w, &text);
    std::string s = text ? text : missing;
    if (text) XFree(text);
    return s;
}

std::string fetch_name(Window w) { return window_text(XFetchName, w, "<no name>"); }
std::string icon_name(Window w) { return window_text(XGetIconName, w, "<no icon name>"); }

int expected_pixel_bytes(int depth) {
    if (depth == 8) return 1;
    if (depth == 15 || depth == 16) return 2;
    return 4;
}

int host_byte_order() {
    const uint16_t one = 1;
    uint8_t low;
    memcpy(&low, &one, 1);
    return low ? LSBFirst : MSBFirst;
}

TEST(Mode, OpensFixedSizeWindowAndCloses) {
    struct Case {
        int m;
        const char *title;
        int w, h;
        int close_with;
    } cases[] = {
        {13, "ZAFIRUNA", 320, 200, 2}, {0, "", 320, 200, 3},          {1, "una ventana", 320, 200, 2},
        {12, "doce", 320, 200, 3},     {10, "grande", 640, 480, 2},
    };
    const int depth = test_depth();
    const int bytes = expected_pixel_bytes(depth);
    for (const Case &c : cases) {
        SCOPED_TRACE("mode(" + std::to_string(c.m) + ")");
        FONTY = 2;  // the font selection at the end of mode sets it to 1
        const std::string banner = open_window(c.m, c.title);
        XSync(Midisplay, False);

        char want[80];
        snprintf(want, sizeof want, "Libreria TALO \ndepth=%d %dx%d\n", depth, c.w, c.h);
        EXPECT_EQ(banner, want);
        EXPECT_EQ(Midepth, depth);
        EXPECT_EQ(Wancho, c.w);
        EXPECT_EQ(Walto, c.h);
        EXPECT_EQ(nbscreen, bytes);
        EXPECT_EQ(tamaBuffer, bytes * c.w * c.h);
        EXPECT_EQ(FONTX, 1);
        EXPECT_EQ(FONTY, 1);

        // The image describes the buffer as rows of Wancho pixels, unpadded,
        // in the machine's byte order.
        EXPECT_EQ(pvx, pixmapBuffer);
        ASSERT_NE(offscreenBuffer, nullptr);
        EXPECT_EQ(offscreenBuffer->data, pixmapBuffer);
        EXPECT_EQ(offscreenBuffer->width, c.w);
        EXPECT_EQ(offscreenBuffer->height, c.h);
        EXPECT_EQ(offscreenBuffer->depth, depth);
        EXPECT_EQ(offscreenBuffer->format, ZPixmap);
        EXPECT_EQ(offscreenBuffer->bits_per_pixel, 8 * bytes);
        EXPECT_EQ(offscreenBuffer->bytes_per_line, bytes * c.w);
        EXPECT_EQ(offscreenBuffer->byte_order, host_byte_order());

        EXPECT_EQ(fetch_name(Miventana), c.title);
        EXPECT_EQ(icon_name(Miventana), c.title);

        XSizeHints hints{};
        long supplied = 0;
        ASSERT_TRUE(XGetWMNormalHints(Midisplay, Miventana, &hints, &supplied));
        EXPECT_EQ(hints.flags, PMinSize | PMaxSize | PBaseSize);
        EXPECT_EQ(hints.min_width, c.w);
        EXPECT_EQ(hints.max_width, c.w);
        EXPECT_EQ(hints.base_width, c.w);
        EXPECT_EQ(hints.min_height, c.h);
        EXPECT_EQ(hints.max_height, c.h);
        EXPECT_EQ(hints.base_height, c.h);

        XWindowAttributes a;
        ASSERT_TRUE(XGetWindowAttributes(Midisplay, Miventana, &a));
        EXPECT_EQ(a.your_event_mask, 0x1fbff7f);
        EXPECT_EQ(a.x, 16);
        EXPECT_EQ(a.y, 16);
        EXPECT_EQ(a.width, c.w);
        EXPECT_EQ(a.height, c.h);
        EXPECT_EQ(a.border_width, 10);
        EXPECT_EQ(a.map_state, IsViewable);
        EXPECT_EQ(a.root, DefaultRootWindow(Midisplay));

        const Window w = Miventana;
        close_window(c.close_with);
        EXPECT_TRUE(window_gone(w)) << "mode(" << c.close_with << ") left the window";
    }
}

// The opening waits until the window shows, reading what the connection
// brings meanwhile into the queue, where the program finds it.  A window
// manager that never maps the window holds the opening 0.4 s, no longer
// than that.
TEST(Mode, WaitsForTheWindowToShow) {
    open_window(13, "mapeada");
    XWindowAttributes a;
    ASSERT_TRUE(XGetWindowAttributes(Midisplay, Miventana, &a));
    EXPECT_EQ(a.map_state, IsViewable);
    XEvent e;
    EXPECT_TRUE(XCheckTypedWindowEvent(Midisplay, Miventana, MapNotify, &e)) << "the MapNotify was taken";
    close_window(2);

    // A client that holds the redirection of the root's children and never
    // maps them: the opening's map request goes to it.
    Display *manager = XOpenDisplay(shared_server().display().c_str());
    ASSERT_NE(manager, nullptr);
    XSelectInput(manager, DefaultRootWindow(manager), SubstructureRedirectMask);
    XSync(manager, False);
    timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    open_window(13, "sin mapear");
    clock_gettime(CLOCK_MONOTONIC, &t1);
    const double ms = (t1.tv_sec - t0.tv_sec) * 1000.0 + (t1.tv_nsec - t0.tv_nsec) / 1e6;
    EXPECT_GE(ms, 399.0) << "the opening did not wait for the window";
    EXPECT_LT(ms, 30000.0) << "the opening waited on for a window never mapped";
    ASSERT_TRUE(XGetWindowAttributes(Midisplay, Miventana, &a));
    EXPECT_EQ(a.map_state, IsUnmapped);
    close_window(2);
    XCloseDisplay(manager);
}

TEST(Mode, SecondOpeningLeavesTheFirstWindowOpen) {
    open_window(13, "primera");
    Display *const first = Midisplay;
    const Window first_window = Miventana;
    char *const first_buffer = pixmapBuffer;
    XImage *const first_image = offscreenBuffer;

    open_window(13, "segunda");
    EXPECT_NE(Midisplay, first);
    EXPECT_NE(Miventana, first_window);
    EXPECT_NE(pixmapBuffer, first_buffer);
    EXPECT_TRUE(window_listed(first_window));
    EXPECT_TRUE(window_listed(Miventana));

    // Closing closes only the newer connection.
    const Window second_window = Miventana;
    close_window(3);
    EXPECT_TRUE(window_gone(second_window));
    EXPECT_TRUE(window_listed(first_window));

    XCloseDisplay(first);
    free(first_buffer);
    XFree(first_image);
    EXPECT_TRUE(window_gone(first_window));
}

// A pixel value that differs between neighbours and fits the depth.
uint32_t pattern(int x, int y) {
    const int depth = test_depth();
    const uint32_t mask = depth >= 32 ? 0xffffffffu : (1u << depth) - 1;
    return (uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u ^ uint32_t(x + y)) & mask;
}

void fill_pattern() {
    for (int y = 0; y < Walto; y++)
        for (int x = 0; x < Wancho; x++) set_fb_pixel(x, y, pattern(x, y));
}

TEST(Redraw, CopiesTheBufferOrARectangleOfIt) {
    open_window(13, "copias");
    struct Case {
        const char *what;
        bool whole;
        int dx, dy, sx, sy, w, h;
    } cases[] = {
        {"redraw copies everything", true, 0, 0, 0, 0, 320, 200},
        {"redrawz in place", false, 10, 20, 10, 20, 16, 48},
        {"redrawz from (100,50) to the top left", false, 0, 0, 100, 50, 10, 10},
        {"redrawz from the top left to (200,150)", false, 200, 150, 5, 5, 30, 20},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        memset(pvx, 0, tamaBuffer);
        redraw();
        fill_pattern();
        if (c.whole)
            redraw();
        else
            redrawz(c.dx, c.dy, c.sx, c.sy, c.w, c.h);

        XImage *img = grab_window(0, 0, Wancho, Walto);
        ASSERT_NE(img, nullptr);
        int wrong = 0;
        for (int y = 0; y < Walto; y++)
            for (int x = 0; x < Wancho; x++) {
                const bool inside = x >= c.dx && x < c.dx + c.w && y >= c.dy && y < c.dy + c.h;
                const unsigned long want = inside ? pattern(x - c.dx + c.sx, y - c.dy + c.sy) : 0;
                const unsigned long got = XGetPixel(img, x, y);
                if (got != want && wrong++ == 0)
                    ADD_FAILURE() << "window (" << x << "," << y << ") is " << got << ", want " << want;
            }
        EXPECT_EQ(wrong, 0) << "pixels wrong";
        XDestroyImage(img);
    }
    close_window(2);
}

}  // namespace
