// Palette and colour mapping: pal and the default colours, the pixels the
// server gives for each entry, getcolorblock, COLOR and the GC colours set by
// setcolor.
// gtest first: Xlib's macros (None, Bool) clash with its names.
#include <gtest/gtest.h>

#include "fbtest.h"
#include "taloxx.h"
#include "xserver.h"

#include <X11/Xlib-xcb.h>
#include <X11/Xutil.h>
#include <xcb/xcb.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

using namespace talotest;

namespace {

// The setcolor tests use made-up ICOLOR entries rather than allocating a
// palette, so that an 8-bit colormap keeps room for the allocation tests in
// any order.
class Palette : public ::testing::Test {
protected:
    void SetUp() override {
        open_library_window();
        memcpy(saved_pal_, pal, sizeof pal);
        memcpy(saved_icolor_, ICOLOR, sizeof ICOLOR);
        for (int n = 0; n < 256; n++) ICOLOR[n] = 0x100 + 3 * n;
    }
    void TearDown() override {
        memcpy(pal, saved_pal_, sizeof pal);
        memcpy(ICOLOR, saved_icolor_, sizeof ICOLOR);
        INK = PAPER = 0;
    }
    unsigned char saved_pal_[sizeof pal];
    unsigned saved_icolor_[256];
};

// The 16-bit component asked of the server for a palette byte.
unsigned short component(unsigned v) { return static_cast<unsigned short>(v << 10); }

// Allocates the first n entries of rgb one XAllocColor at a time on the
// library's connection, reusing one record as the library does: a failed
// allocation leaves the previous pixel in it.  ok[k] tells which succeeded.
std::vector<unsigned long> per_call_pixels(const unsigned char *rgb, int n, unsigned long start,
                                           std::vector<bool> *ok = nullptr) {
    const Colormap cmap = DefaultColormap(Midisplay, Mipantalla);
    XColor c{};
    c.pixel = start;
    c.flags = DoRed | DoGreen | DoBlue;
    std::vector<unsigned long> out(n);
    if (ok) ok->assign(n, false);
    for (int k = 0; k < n; k++) {
        c.red = component(rgb[3 * k]);
        c.green = component(rgb[3 * k + 1]);
        c.blue = component(rgb[3 * k + 2]);
        const bool got = XAllocColor(Midisplay, cmap, &c) != 0;
        if (ok) (*ok)[k] = got;
        out[k] = c.pixel;
    }
    return out;
}

unsigned long alloc_grey(unsigned short level) {
    XColor c{};
    c.red = c.green = c.blue = level;
    c.flags = DoRed | DoGreen | DoBlue;
    XAllocColor(Midisplay, DefaultColormap(Midisplay, Mipantalla), &c);
    return c.pixel;
}

bool colormap_is_writable() {
    const int cls = DefaultVisual(Midisplay, Mipantalla)->c_class;
    return cls == PseudoColor || cls == GrayScale || cls == DirectColor;
}

// The cell of the colormap nearest to a colour, the lowest one on a tie:
// by the squared distance of the components, or on a grey visual of the
// levels the server gives (30 % red, 59 % green, 11 % blue).
unsigned long nearest_cell(const std::vector<XColor> &cells, const unsigned char *rgb6) {
    const int cls = DefaultVisual(Midisplay, Mipantalla)->c_class;
    const bool grey = cls == GrayScale || cls == StaticGray;
    auto level = [](long long r, long long g, long long b) { return (30 * r + 59 * g + 11 * b) / 100; };
    const long long r = component(rgb6[0]), g = component(rgb6[1]), b = component(rgb6[2]);
    unsigned long best = 0;
    long long best_d = -1;
    for (const XColor &c : cells) {
        const long long dr = r - c.red, dg = g - c.green, db = b - c.blue;
        const long long dl = level(r, g, b) - level(c.red, c.green, c.blue);
        const long long d = grey ? dl * dl : dr * dr + dg * dg + db * db;
        if (best_d < 0 || d < best_d) {
            best = c.pixel;
            best_d = d;
        }
    }
    return best;
}

// Requests sent on the library's connection between two calls of this
// (the call's own no-op not counted).
unsigned requests_since(unsigned &mark) {
    const unsigned now = xcb_no_operation(XGetXCBConnection(Midisplay)).sequence;
    const unsigned n = now - mark - 1;
    mark = now;
    return n;
}

TEST_F(Palette, PaletaCopiesTheDefaultsAndKeepsTheRest) {
    // Five colours repeating, offset from the default ones byte by byte.
    for (size_t b = 0; b < sizeof pal; b++) pal[b] = static_cast<unsigned char>(10 * (b % 5) + 1);
    unsigned char before[sizeof pal];
    memcpy(before, pal, sizeof pal);
    paleta();
    EXPECT_EQ(0, memcmp(pal, tleta, sizeof tleta)) << "entries 0..15 are the default colours";
    EXPECT_EQ(0, memcmp(pal + 48, before + 48, sizeof pal - 48)) << "bytes from entry 16 on untouched";
}

// Every entry is allocated as a per-call XAllocColor of (v << 10) in 16 bits
// would be: full-scale 63 is 64512, values above 63 lose their high bits.
TEST_F(Palette, AllocationMatchesTheServersAnswers) {
    const std::array<std::array<unsigned char, 3>, 8> fixed = {{
        {63, 63, 63}, {32, 32, 32}, {0, 0, 0}, {63, 0, 0},
        {0, 63, 0}, {0, 0, 63}, {69, 128 + 7, 255}, {5, 7, 63},
    }};
    // The fixed cases, every grey level, a red-blue ramp, then repeats: few
    // enough colours that an 8-bit colormap does not run out.
    for (size_t k = 0; k < fixed.size(); k++) memcpy(pal + 3 * k, fixed[k].data(), 3);
    for (int v = 0; v < 64; v++) {
        memset(pal + 3 * (8 + v), v, 3);
        pal[3 * (72 + v)] = static_cast<unsigned char>(v);
        pal[3 * (72 + v) + 1] = 0;
        pal[3 * (72 + v) + 2] = static_cast<unsigned char>(63 - v);
    }
    for (int n = 136; n < 256; n++) memcpy(pal + 3 * n, pal + 3 * (n - 128), 3);
    const unsigned long start = Micolor.pixel;
    unsigned mark = 0;
    requests_since(mark);
    paletapal();
    EXPECT_EQ(256u, requests_since(mark)) << "one allocation per entry and nothing more";

    const std::vector<unsigned long> want = per_call_pixels(pal, 256, start);
    for (int n = 0; n < 256; n++) {
        EXPECT_EQ(want[n], ICOLOR[n]) << "entry " << n;
        const unsigned expect2 = Midepth == 16 ? ICOLOR[n] & 0xffff : ICOLOR[n];
        EXPECT_EQ(expect2, unsigned(I2COLOR[n])) << "I2COLOR entry " << n;
    }
    EXPECT_EQ(alloc_grey(64512), ICOLOR[0]) << "63 is asked as 64512";
    // Only 15- and 16-bit visuals and the coarse 8-bit colour cube cannot
    // tell 64512 from full scale.
    if (Midepth != 15 && Midepth != 16 && DefaultVisual(Midisplay, Mipantalla)->c_class != StaticColor) {
        EXPECT_NE(alloc_grey(65535), ICOLOR[0]) << "63 must not be scaled to 65535";
    }
    EXPECT_EQ(alloc_grey(32768), ICOLOR[1]);
}

// With every free cell of the colormap taken by another client, which
// stores its own colours in them, a colour that cannot be allocated takes
// the nearest colour the colormap holds; one that can be (a shared default
// colour) is allocated as before.  The colormap is read once, in one
// request after the allocations.
TEST_F(Palette, FullColormapTakesTheNearestColour) {
    if (!colormap_is_writable()) GTEST_SKIP() << "a static visual has no cells to take";
    paleta();  // the default colours now have shared cells on this connection

    Display *hog = XOpenDisplay(shared_server().display().c_str());
    ASSERT_NE(nullptr, hog);
    const Colormap cmap = DefaultColormap(hog, DefaultScreen(hog));
    std::vector<XColor> taken;
    for (unsigned long cell; XAllocColorCells(hog, cmap, False, nullptr, 0, &cell, 1);) {
        XColor c{};
        c.pixel = cell;
        const unsigned k = unsigned(taken.size());
        c.red = static_cast<unsigned short>(k * 40503u);
        c.green = static_cast<unsigned short>(k * 21011u + 7777u);
        c.blue = static_cast<unsigned short>(k * 9973u + 30000u);
        c.flags = DoRed | DoGreen | DoBlue;
        taken.push_back(c);
    }
    XStoreColors(hog, cmap, taken.data(), int(taken.size()));
    XSync(hog, False);
    ASSERT_FALSE(taken.empty()) << "no free cell to take";

    // Odd components that no other test asks for: these cannot be shared.
    auto fresh = [](int n, unsigned char *rgb) {
        rgb[0] = 61;
        rgb[1] = static_cast<unsigned char>(1 + 2 * (n % 31));
        rgb[2] = static_cast<unsigned char>(3 + 2 * (n / 31 % 30));
    };
    for (int n = 0; n < 256; n++) {
        if (n % 3 == 1)
            memcpy(pal + 3 * n, tleta + 3 * (n / 3 % 16), 3);
        else
            fresh(n, pal + 3 * n);
    }
    unsigned mark = 0;
    requests_since(mark);
    paletapal();
    EXPECT_EQ(257u, requests_since(mark)) << "256 allocations and one read of the colormap";

    std::vector<XColor> cells(size_t(DefaultVisual(Midisplay, Mipantalla)->map_entries));
    for (size_t j = 0; j < cells.size(); j++) cells[j].pixel = j;
    XQueryColors(Midisplay, DefaultColormap(Midisplay, Mipantalla), cells.data(), int(cells.size()));
    std::vector<bool> ok;
    const std::vector<unsigned long> allocated = per_call_pixels(pal, 256, 0, &ok);
    XCloseDisplay(hog);

    // On a grey visual a fresh colour may share the level of a cell already
    // allocated; most must fail.
    int failed = 0;
    for (int n = 0; n < 256; n += 3) failed += !ok[n];
    EXPECT_GT(failed, 40) << "the fresh colours must fail (took " << taken.size() << " cells)";
    EXPECT_TRUE(ok[1]) << "the default colours are shared and must succeed";
    for (int n = 0; n < 256; n++) {
        const unsigned long want = ok[n] ? allocated[n] : nearest_cell(cells, pal + 3 * n);
        EXPECT_EQ(want, ICOLOR[n]) << "entry " << n << (ok[n] ? " (allocated)" : " (nearest)");
        EXPECT_EQ(ICOLOR[n], unsigned(I2COLOR[n])) << "I2COLOR entry " << n;
    }
    const XColor &last = cells[ICOLOR[255]];
    EXPECT_EQ(ICOLOR[255], Micolor.pixel) << "Micolor ends as the last colour came out";
    EXPECT_EQ(last.red, Micolor.red);
    EXPECT_EQ(last.green, Micolor.green);
    EXPECT_EQ(last.blue, Micolor.blue);
}

TEST_F(Palette, GetcolorblockFindsTheLowestEqualEntry) {
    struct Case {
        const char *name;
        std::vector<std::pair<int, int>> entries;  // (pal index, tleta colour) over zeros
        bool defaults;                             // tleta copied to entries 0..15 first
        int arg, want;
    };
    const Case cases[] = {
        {"default palette finds white at 1", {}, true, 1, 1},
        {"default palette finds black at 0", {}, true, 0, 0},
        {"no white anywhere gives 255", {}, false, 1, 255},
        {"blue at 4 and 9 gives 4", {{4, 4}, {9, 4}}, false, 4, 4},
        {"blue only at 9 gives 9", {{9, 4}}, false, 4, 9},
        {"white only at 255 gives 255", {{255, 1}}, false, 1, 255},
        {"white at 254 gives 254", {{254, 1}}, false, 1, 254},
        {"only the low byte of the argument counts", {{9, 4}}, false, 256 + 4, 9},
    };
    for (const Case &c : cases) {
        memset(pal, 0, sizeof pal);
        if (c.defaults) memcpy(pal, tleta, sizeof tleta);
        for (auto [at, colour] : c.entries) memcpy(pal + 3 * at, tleta + 3 * colour, 3);
        EXPECT_EQ(c.want, getcolorblock(c.arg)) << c.name;
    }
}

TEST_F(Palette, GetcolorsFillsColor) {
    // A filler colour no default colour shares a pixel with, even at 5 bits.
    for (int n = 0; n < 256; n++) {
        pal[3 * n] = 20;
        pal[3 * n + 1] = 40;
        pal[3 * n + 2] = 10;
    }
    memcpy(pal + 3 * 37, tleta + 3 * 5, 3);
    memcpy(pal + 3 * 200, tleta + 3 * 6, 3);
    memcpy(pal + 3 * 201, tleta + 3 * 6, 3);
    paletapal();
    getcolors();
    if (Midepth == 8) {
        const std::vector<unsigned long> want = per_call_pixels(tleta, 16, Micolor.pixel);
        for (int k = 0; k < 16; k++) EXPECT_EQ(want[k] & 0xff, COLOR[k]) << "default colour " << k;
        return;
    }
    EXPECT_EQ(37, COLOR[5]) << "yellow lies only at 37";
    EXPECT_EQ(200, COLOR[6]) << "green at 200 and 201: the lowest";
    for (int k : {0, 1, 7, 15}) EXPECT_EQ(1, COLOR[k]) << "default colour " << k << " is absent";
}

struct GcColours {
    unsigned long fg, bg;
};
GcColours gc_colours() {
    XGCValues v;
    XGetGCValues(Midisplay, Migc, GCForeground | GCBackground, &v);
    return {v.foreground, v.background};
}

TEST_F(Palette, SetcolorPutsInkAndPaperIntoTheGc) {
    ICOLOR[251] = 7;  // every depth, 8 included, must send the entry
    struct Case {
        int ink, paper;
    };
    const Case cases[] = {{5, 3}, {251, 3}, {251, 17}, {256 + 5, 251}, {0, 0}};
    for (const Case &c : cases) {
        INK = c.ink;
        PAPER = c.paper;
        setcolor();
        auto want = [](int n) -> unsigned long { return ICOLOR[n & 255]; };
        const GcColours gc = gc_colours();
        EXPECT_EQ(want(c.ink), gc.fg) << "INK " << c.ink;
        EXPECT_EQ(want(c.paper), gc.bg) << "PAPER " << c.paper;
    }
}

// setcolor remembers the indexes: with INK and PAPER unchanged it must not
// touch the GC, so a foreground changed behind its back stays.
TEST_F(Palette, SetcolorSendsOnlyWhenAnIndexChanged) {
    INK = 9;
    PAPER = 10;
    setcolor();
    XFlushGC(Midisplay, Migc);
    XSetForeground(Midisplay, Migc, 0x55);
    XFlushGC(Midisplay, Migc);

    unsigned long before = XNextRequest(Midisplay);
    setcolor();
    XFlushGC(Midisplay, Migc);
    EXPECT_EQ(before, XNextRequest(Midisplay)) << "unchanged INK and PAPER send nothing";
    EXPECT_EQ(0x55u, gc_colours().fg);

    PAPER = 11;
    before = XNextRequest(Midisplay);
    setcolor();
    XFlushGC(Midisplay, Migc);
    EXPECT_EQ(before + 1, XNextRequest(Midisplay)) << "a new PAPER sends one GC change";
    const GcColours gc = gc_colours();
    EXPECT_EQ(window_value(9), gc.fg) << "both colours are sent again";
    EXPECT_EQ(window_value(11), gc.bg);
}

}  // namespace
