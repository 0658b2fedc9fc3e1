// The window's picture: a window ESCALA times the frame buffer whose every
// pixel is the unscaled window's pixel of its square, through RENDER and
// through client scaling; the window whole again soon after a window manager
// uncovers or maps it, while the program reads no events; pointer positions
// in frame-buffer pixels; the game's play screen scaled.  The game's code is
// linked in with its main renamed, and its seeding (semilla) wrapped so that its random
// preview is the same on every run.

// gtest first: the X headers define macros (None, Bool...) that clash with it.
#include <gtest/gtest.h>

#include "fbtest.h"
#include "files.h"
#include "gamedriver.h"
#include "taloxx.h"
#include "wm.h"
#include "xserver.h"
#include "xzafi.h"

#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

extern "C" void __real_semilla(unsigned seed);
extern "C" void __wrap_semilla(unsigned) { __real_semilla(1); }

namespace {

using namespace talotest;

// A private server with a screen large enough for a window 8 times 320 x 200.
// It has the visual class of this run's shared server.
std::unique_ptr<xvfb::Server> large_server(std::vector<std::string> extra = {},
                                           const std::string &size = "2600x1700") {
    if (test_visual_class() >= 0) extra.insert(extra.end(), {"-cc", std::to_string(test_visual_class())});
    auto s = std::make_unique<xvfb::Server>(test_depth(), extra, size);
    if (!s->ok()) ADD_FAILURE() << "Xvfb did not start";
    return s;
}

// Servers that take each path of the picture to the window.
struct Path {
    const char *name;
    std::vector<std::string> extra;  // Xvfb arguments
};
const Path kPaths[] = {
    {"RENDER", {}},
    {"client scaling, shared memory", {"-extension", "RENDER"}},
    {"client scaling, plain image", {"-extension", "RENDER", "-extension", "MIT-SHM"}},
};

// Opens the library window on display at scale (ESCALA) with mode(m).
void open_at(const std::string &display, int scale, int m = 13) {
    setenv("DISPLAY", display.c_str(), 1);
    ESCALA = scale;
    memset(VARI, 0, sizeof VARI);
    testing::internal::CaptureStdout();
    mode(m);
    testing::internal::GetCapturedStdout();
    ESCALA = 1;
    XSync(Midisplay, False);
}

// Closes it; the image record the library keeps by design is released here.
void close_library() {
    XImage *record = offscreenBuffer;
    mode(2);
    XFree(record);
}

// A picture made by every kind of window output: a direct-mode clear, copies
// of a patterned frame buffer (in place, moved, cut at the edges) and every
// direct-mode shape and text, all in distinct colours; in the 16 default
// colours only when the colormap must keep room for another client.
void draw_scene(bool all_colours = true) {
    if (all_colours) {
        load_distinct_palette();
    } else {
        memset(pal, 0, sizeof pal);
        paleta();
    }
    const int colours = all_colours ? 256 : 16;
    for (int y = 0; y < Walto; y++)
        for (int x = 0; x < Wancho; x++) set_fb_pixel(x, y, fb_value((x * 7 + y * 13) % colours));
    SETBUFFER = 0;
    // clear sets a colour only when it differs from the last one it set,
    // whichever window that was in: two colours make sure of 5.
    clear(4);
    clear(5);
    redrawz(10, 20, 10, 20, 200, 100);
    redrawz(0, 150, 100, 50, 60, 30);
    redrawz(300, 190, 300, 190, 50, 50);
    INK = 9;
    plot(5, 5);
    plot(319, 199);
    line(0, 199, 319, 120);
    line(-20, 3, 400, 3);
    INK = 11;
    bar(250, 10, 300, 60);
    box(20, 130, 80, 190);
    INK = 12;
    PAPER = 2;
    printc(30, 160, "Hola 123");
    impri(200, 180, 'Z');
    SETBUFFER = 1;
    XSync(Midisplay, False);
}

// Whether a window at scale n shows the scene: a few of its pixels, each
// at both ends of its square.
bool shows_scene(XImage *img, int n) {
    struct Probe {
        int x, y, colour;
    } probes[] = {
        {0, 0, 5},                                 // the clear
        {15, 25, (15 * 7 + 25 * 13) & 255},        // the buffer copied in place
        {2, 155, (102 * 7 + 55 * 13) & 255},       // the buffer moved
        {5, 5, 9},                                 // a point
        {260, 20, 11},                             // the bar
        {319, 199, 9},                             // the last pixel
    };
    for (const Probe &p : probes)
        for (int k : {0, n - 1})
            if (XGetPixel(img, n * p.x + k, n * p.y + k) != window_value(p.colour)) return false;
    return true;
}

XImage *grab(Display *d, Window w) {
    XWindowAttributes a;
    XSync(d, False);
    if (!XGetWindowAttributes(d, w, &a)) return nullptr;
    return XGetImage(d, w, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
}

struct FreeImage {
    void operator()(XImage *i) const { XDestroyImage(i); }
};
using Image = std::unique_ptr<XImage, FreeImage>;
Image grab_library_window() { return Image(grab(Midisplay, Miventana)); }

// Pixels of large that differ from what it should show: small n times
// larger with its corner at (ox, oy), each pixel the pixel of small whose
// square holds it, and border everywhere else.  The first one is described
// in first.
long placed_mismatches(const XImage *small, const XImage *large, int n, int ox, int oy, unsigned long border,
                       std::string *first) {
    long bad = 0;
    for (int y = 0; y < large->height; y++)
        for (int x = 0; x < large->width; x++) {
            const unsigned long got = XGetPixel(const_cast<XImage *>(large), x, y);
            const int sx = x - ox, sy = y - oy;
            const bool in = sx >= 0 && sy >= 0 && sx < n * small->width && sy < n * small->height;
            const unsigned long want = in ? XGetPixel(const_cast<XImage *>(small), sx / n, sy / n) : border;
            if (got != want && bad++ == 0)
                *first = "(" + std::to_string(x) + "," + std::to_string(y) + ") is " + std::to_string(got) +
                         ", want " + std::to_string(want);
        }
    return bad;
}

// The same for a window exactly n times small.
long scaled_mismatches(const XImage *small, const XImage *large, int n, std::string *first) {
    if (large->width != n * small->width || large->height != n * small->height) {
        *first = "window " + std::to_string(large->width) + "x" + std::to_string(large->height);
        return -1;
    }
    return placed_mismatches(small, large, n, 0, 0, 0, first);
}

bool same_image(const XImage *a, const XImage *b) {
    return a && b && a->width == b->width && a->height == b->height && a->bytes_per_line == b->bytes_per_line &&
           memcmp(a->data, b->data, size_t(a->bytes_per_line) * a->height) == 0;
}

TEST(Scale, WindowIsEscalaTimesTheFrameBuffer) {
    struct Case {
        const char *what;
        int escala, m;
        int n;  // scale of the window
    } cases[] = {
        {"1 is today's window", 1, 13, 1},
        {"2", 2, 13, 2},
        {"3", 3, 13, 3},
        {"8 is the largest", 8, 13, 8},
        {"auto on 1024x768 picks 2", TALO_ESCALA_AUTO, 13, 2},
        {"9 is taken as 1", 9, 13, 1},
        {"-3 is taken as 1", -3, 13, 1},
        {"the 640x480 mode scales too", 2, 10, 2},
    };
    const std::string display = shared_server().display();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const int w = c.m == 10 ? 640 : 320, h = c.m == 10 ? 480 : 200;
        open_at(display, c.escala, c.m);
        EXPECT_EQ(Wancho, w);
        EXPECT_EQ(Walto, h);
        EXPECT_EQ(tamaBuffer, nbscreen * w * h);
        XWindowAttributes a;
        ASSERT_TRUE(XGetWindowAttributes(Midisplay, Miventana, &a));
        EXPECT_EQ(a.width, c.n * w);
        EXPECT_EQ(a.height, c.n * h);
        XSizeHints hints{};
        long supplied = 0;
        ASSERT_TRUE(XGetWMNormalHints(Midisplay, Miventana, &hints, &supplied));
        EXPECT_EQ(hints.flags, PMinSize | PMaxSize | PBaseSize);
        for (int v : {hints.min_width, hints.max_width, hints.base_width}) EXPECT_EQ(v, c.n * w);
        for (int v : {hints.min_height, hints.max_height, hints.base_height}) EXPECT_EQ(v, c.n * h);
        close_library();
    }
}

TEST(Scale, AutoTakesTheLargestThatFits85PercentOfTheScreen) {
    struct Case {
        const char *screen;
        int n;
    } cases[] = {
        {"640x480", 1},     // 2 x 320 is more than 85 % of 640
        {"1920x1080", 4},   // 5 x 200 is more than 85 % of 1080
        {"2560x600", 2},    // the height decides
        {"3840x2160", 8},   // at most 8
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.screen);
        auto server = large_server({}, c.screen);
        open_at(server->display(), TALO_ESCALA_AUTO);
        XWindowAttributes a;
        ASSERT_TRUE(XGetWindowAttributes(Midisplay, Miventana, &a));
        EXPECT_EQ(a.width, c.n * 320);
        EXPECT_EQ(a.height, c.n * 200);
        close_library();
    }
}

// Every output path at 1x, then scaled: each window pixel must be the 1x
// pixel of its square.
TEST(Scale, ScaledWindowIsTheUnscaledOneScaled) {
    for (const Path &path : kPaths) {
        SCOPED_TRACE(path.name);
        auto server = large_server(path.extra);
        open_at(server->display(), 1);
        draw_scene();
        const Image one = grab_library_window();
        ASSERT_TRUE(one);
        close_library();
        // The RENDER transform rounds 1/n: the smallest and largest scales
        // show whether the rounding ever picks a neighbour.
        const std::vector<int> scales = path.extra.empty() ? std::vector<int>{2, 3, 7, 8} : std::vector<int>{3};
        for (int n : scales) {
            SCOPED_TRACE("scale " + std::to_string(n));
            open_at(server->display(), n);
            draw_scene();
            const Image big = grab_library_window();
            ASSERT_TRUE(big);
            std::string first;
            EXPECT_EQ(0, scaled_mismatches(one.get(), big.get(), n, &first)) << "first: " << first;
            close_library();
        }
    }
}

// Under a window manager the window is covered whole, covered in part and
// iconified; each time it must show its picture again at the first look once
// the server has uncovered or mapped it, though nothing reads the library's
// events: the server repaints it by itself.
TEST(Repaint, WindowIsWholeAgainAfterCoverAndIconify) {
    struct Case {
        int n;
        const Path &path;
    } cases[] = {{1, kPaths[0]}, {3, kPaths[0]}, {3, kPaths[1]}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.path.name) + ", scale " + std::to_string(c.n));
        // No backing store: covered pixels are lost and must be repainted.
        std::vector<std::string> extra = c.path.extra;
        extra.push_back("-bs");
        auto server = large_server(extra);
        WindowManager wm(server->display());
        ASSERT_TRUE(wm.ok()) << "twm did not start";
        open_at(server->display(), c.n);
        Display *d = XOpenDisplay(server->display().c_str());
        ASSERT_NE(d, nullptr);
        const Window w = Miventana;
        ASSERT_TRUE(wait_managed(d, w)) << "twm did not take the window";
        draw_scene();
        const Image want(grab(d, w));
        ASSERT_TRUE(want);
        ASSERT_TRUE(shows_scene(want.get(), c.n)) << "the window does not show what was drawn";
        const int ww = want->width, wh = want->height;

        auto whole_again = [&] {
            const Image now(grab(d, w));
            return same_image(now.get(), want.get());
        };
        struct Cover {
            const char *what;
            int x, y, cw, ch;
        } covers[] = {{"covered whole", 0, 0, ww, wh}, {"covered in part", ww / 3, wh / 4, ww / 2, wh / 2}};
        for (const Cover &k : covers) {
            const Window cover = cover_window(d, w, k.x, k.y, k.cw, k.ch, WhitePixel(d, DefaultScreen(d)));
            const Image hidden(grab(d, w));
            EXPECT_FALSE(same_image(hidden.get(), want.get())) << k.what << ": the cover does not show";
            remove_cover(d, cover);
            EXPECT_TRUE(whole_again()) << k.what << ": not whole again";
        }
        ASSERT_TRUE(iconify(d, w));
        ASSERT_TRUE(deiconify(d, w));
        EXPECT_TRUE(whole_again()) << "iconified: not whole again";
        XCloseDisplay(d);
        close_library();
    }
}

// The pointer in the window at scale 3, read from key releases through the
// real input path, comes in frame-buffer pixels: the pixel whose square
// holds it, left of and above the window too.
TEST(Scale, PointerPositionsInFrameBufferPixels) {
    open_at(shared_server().display(), 3);
    focus_library_window();
    struct Case {
        int wx, wy;  // window pixel
        int x, y;    // XMOUSE, YMOUSE
    } cases[] = {{0, 0, 0, 0}, {152, 61, 50, 20}, {959, 599, 319, 199}, {2, 3, 0, 1}, {-1, -4, -1, -2}};
    for (const Case &c : cases) {
        SCOPED_TRACE("window (" + std::to_string(c.wx) + ", " + std::to_string(c.wy) + ")");
        move_pointer(c.wx, c.wy);
        discard_events();
        tap_key(XK_a);
        ASSERT_TRUE(dispatch_until_key(true));
        mouse(KeyRelease);
        EXPECT_EQ(XMOUSE, c.x);
        EXPECT_EQ(YMOUSE, c.y);
    }
    close_library();
}

// The window's pixels, or null while it cannot be read: a window being
// moved, resized or framed by its manager may lie partly off the screen for
// a moment, which XGetImage refuses.
int ignore_x_error(Display *, XErrorEvent *) { return 0; }
XImage *grab_if_shown(Display *d, Window w) {
    XSync(d, False);
    XErrorHandler previous = XSetErrorHandler(ignore_x_error);
    XImage *img = grab(d, w);
    XSync(d, False);
    XSetErrorHandler(previous);
    return img;
}

// The window filling the screen and back, without a window manager (the
// library sizes the window) and under one that offers the fullscreen state
// (openbox): the picture at the largest whole scale that fits, 3 on
// 1024 x 768, centred on black; back in its own size, the picture as before.
// The program reads its events meanwhile, as the game's ticks do.
TEST(Fullscreen, PictureFillsTheScreenCentredOnBlackAndComesBack) {
    for (const bool managed : {false, true}) {
        SCOPED_TRACE(managed ? "under openbox" : "without a window manager");
        auto server = large_server({}, "1024x768");
        std::unique_ptr<WindowManager> wm;
        if (managed) {
            wm = std::make_unique<WindowManager>(server->display(), WindowManager::kOpenbox);
            ASSERT_TRUE(wm->ok()) << "openbox did not start";
        }
        open_at(server->display(), 1);
        Display *d = XOpenDisplay(server->display().c_str());
        ASSERT_NE(d, nullptr);
        const Window w = Miventana;
        if (managed) {
            ASSERT_TRUE(wait_managed(d, w)) << "openbox did not take the window";
        }
        // openbox, which fails when the colormap is full, decorates and
        // undecorates the window with colours of its own.
        draw_scene(!managed);
        const Image want(grab(d, w));
        ASSERT_TRUE(want);
        const unsigned long black = BlackPixel(d, DefaultScreen(d));

        pantallacompleta(1);
        EXPECT_EQ(COMPLETA, 1);
        long bad = -1;
        std::string first;
        gamedriver::wait_until(
            [&] {
                eventos();
                const Image now(grab_if_shown(d, w));
                if (now && (now->width != 1024 || now->height != 768))
                    first = "window " + std::to_string(now->width) + "x" + std::to_string(now->height);
                bad = now && now->width == 1024 && now->height == 768
                          ? placed_mismatches(want.get(), now.get(), 3, 32, 84, black, &first)
                          : -1;
                return bad == 0;
            },
            10000);
        EXPECT_EQ(bad, 0) << "first: " << first;
        // Drawing goes on in frame-buffer pixels.
        set_fb_pixel(0, 0, fb_value(9));
        redrawz(0, 0, 0, 0, 1, 1);
        const Image drawn(grab_if_shown(d, w));
        ASSERT_TRUE(drawn);
        EXPECT_EQ(XGetPixel(drawn.get(), 32, 84), window_value(9));
        EXPECT_EQ(XGetPixel(drawn.get(), 34, 86), window_value(9));
        EXPECT_EQ(XGetPixel(drawn.get(), 31, 84), black);

        pantallacompleta(0);
        EXPECT_EQ(COMPLETA, 0);
        set_fb_pixel(0, 0, XGetPixel(want.get(), 0, 0));
        redrawz(0, 0, 0, 0, 1, 1);
        EXPECT_TRUE(gamedriver::wait_until(
            [&] {
                eventos();
                return same_image(Image(grab_if_shown(d, w)).get(), want.get());
            },
            10000))
            << "the window did not take its own size and picture again";
        XWindowAttributes a;
        ASSERT_TRUE(XGetWindowAttributes(d, w, &a));
        if (!managed) {
            EXPECT_EQ(a.border_width, 10) << "the window's border";
        }
        close_library();
        XCloseDisplay(d);
    }
}

// The game's start-up and play screen at 1x and at 3x: the same picture,
// each pixel a 3 x 3 square.
TEST(Scale, GamePlayScreenIsTheUnscaledOneScaled) {
    const TempDir dir("talo-picture");
    ASSERT_TRUE(dir.made());
    const std::filesystem::path back = std::filesystem::current_path();
    talotest::copy_data_files(dir.path());
    std::filesystem::current_path(dir.path());
    setenv("DISPLAY", shared_server().display().c_str(), 1);

    // The second window opens while the first is still open, so that at
    // depth 8 the same colours get the same colormap cells.
    Image screens[2];
    Display *first_display = nullptr;
    char *first_buffer = nullptr;
    XImage *first_image = nullptr;
    for (int k = 0; k < 2; k++) {
        ESCALA = k == 0 ? 1 : 3;
        testing::internal::CaptureStdout();
        start_up();
        play_screen();
        testing::internal::GetCapturedStdout();
        screens[k] = grab_library_window();
        ASSERT_TRUE(screens[k]);
        if (k == 0) {
            first_display = Midisplay;
            first_buffer = pixmapBuffer;
            first_image = offscreenBuffer;
        }
    }
    close_library();
    XCloseDisplay(first_display);
    free(first_buffer);
    XFree(first_image);
    ESCALA = 1;
    std::string first;
    EXPECT_EQ(0, scaled_mismatches(screens[0].get(), screens[1].get(), 3, &first)) << "first: " << first;
    std::filesystem::current_path(back);
}

}  // namespace
