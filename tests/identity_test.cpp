// The window's identity as a window manager reads it: WM_CLASS from CLASE
// and INSTANCIA, the process and machine every window names, and the icon
// icono makes from a block (sizes, scaling, centring, transparency, colours,
// rectangles outside the block), kept for windows opened later.  Each test
// opens and closes its own windows.

#include "xserver.h"   // gtest before Xlib; the private server

#include "taloxx.h"
#include "window_props.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Closes the library with mode(2), releasing the image record the closed
// buffer keeps by design, so the leak checker does not count it.
void close_library() {
    XImage *record = offscreenBuffer;
    mode(2);
    XFree(record);
}

void open_library() {
    talotest::shared_server();
    mode(13);
}

std::vector<uint32_t> property32(const char *name) { return talotest::cardinals(Midisplay, Miventana, name); }

// ---- Class, process and machine ------------------------------------------------

TEST(WindowIdentity, ClassProcessAndMachine) {
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    struct Case {
        const char *what;
        const char *clase, *instancia;
        const char *resource_name;   // RESOURCE_NAME, or null for none
        const char *want_instance;   // null: no WM_CLASS at all
    } cases[] = {
        {"no class named: none", nullptr, nullptr, nullptr, nullptr},
        {"both named", "Prueba", "talo", nullptr, "talo"},
        {"instance from the program's name", "Prueba", nullptr, nullptr, program_invocation_short_name},
        {"instance from RESOURCE_NAME", "Prueba", nullptr, "recurso", "recurso"},
        {"a named instance before RESOURCE_NAME", "Prueba", "talo", "recurso", "talo"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CLASE = c.clase;
        INSTANCIA = c.instancia;
        if (c.resource_name)
            setenv("RESOURCE_NAME", c.resource_name, 1);
        else
            unsetenv("RESOURCE_NAME");
        open_library();
        XClassHint hint{};
        const bool has_class = XGetClassHint(Midisplay, Miventana, &hint);
        EXPECT_EQ(has_class, c.want_instance != nullptr);
        if (has_class && c.want_instance) {
            EXPECT_STREQ(hint.res_name, c.want_instance);
            EXPECT_STREQ(hint.res_class, c.clase);
        }
        XFree(hint.res_name);
        XFree(hint.res_class);

        EXPECT_EQ(property32("_NET_WM_PID"), std::vector<uint32_t>{uint32_t(getpid())});
        XTextProperty machine{};
        ASSERT_TRUE(XGetWMClientMachine(Midisplay, Miventana, &machine));
        EXPECT_EQ(std::string(reinterpret_cast<char *>(machine.value), machine.nitems), host);
        XFree(machine.value);
        // No icon before a program asks for one (icono has not run yet in
        // this process: this test comes first).
        EXPECT_TRUE(property32("_NET_WM_ICON").empty());
        close_library();
    }
    CLASE = INSTANCIA = nullptr;
    unsetenv("RESOURCE_NAME");
}

// ---- The icon ----------------------------------------------------------------------

// A block of w x h colour indexes and the palette record beside it, in a
// slot, records of exactly the sizes loadblock allocates.
void install(int slot, int w, int h, const std::vector<unsigned char> &px, const std::vector<unsigned char> &rgb6) {
    free(grafi[slot]);
    free(grafip[slot]);
    auto *rec = static_cast<unsigned char *>(malloc(px.size() + 4));
    rec[0] = static_cast<unsigned char>(w);
    rec[1] = static_cast<unsigned char>(w >> 8);
    rec[2] = static_cast<unsigned char>(h);
    rec[3] = static_cast<unsigned char>(h >> 8);
    memcpy(rec + 4, px.data(), px.size());
    grafi[slot] = rec;
    auto *palette = static_cast<unsigned char *>(calloc(771, 1));
    memcpy(palette, rgb6.data(), rgb6.size());
    grafip[slot] = palette;
}

void empty(int slot) {
    free(grafi[slot]);
    free(grafip[slot]);
    grafi[slot] = grafip[slot] = nullptr;
}

// The colours of the fixtures, 6-bit, and the ARGB each icon pixel must
// carry: 6 bits widened to 8 so that 63 is full (v << 2 | v >> 4), opaque.
// Colour 4 is opaque black, which must not read as transparent.
const std::vector<unsigned char> kRgb6 = {0, 0, 0, 63, 0, 32, 0, 63, 1, 21, 42, 63, 0, 0, 0, 5, 5, 5};
const uint32_t kArgb[] = {0xff000000, 0xffff0082, 0xff00ff04, 0xff55aaff, 0xff000000, 0xff141414};

// Slot kSmall, 12 x 2: the art 3 x 2 at (0, 0), what it was drawn on at
// (4, 0), other pixels at (8, 0).  Only the art's pixel (1, 0) matches the
// background at its place; colour 5 of the background also lies at (2, 1)
// of the art, where it must stay opaque.
constexpr int kSmall = 6, kLarge = 7, kEmpty = 8;
const std::vector<unsigned char> kSmallPixels = {
    1, 5, 3, /**/ 0, /**/ 5, 5, 4, /**/ 0, /**/ 2, 1, 3, 0,  //
    4, 2, 5, /**/ 0, /**/ 1, 1, 1, /**/ 0, /**/ 3, 3, 3, 0,
};
// Slot kLarge, 50 x 20, larger than every icon size: colour 1 + column % 5.
std::vector<unsigned char> large_pixels() {
    std::vector<unsigned char> px;
    for (int y = 0; y < 20; y++)
        for (int x = 0; x < 50; x++) px.push_back(static_cast<unsigned char>(1 + x % 5));
    return px;
}

using talotest::IconSquare;

std::vector<IconSquare> icon_now() { return talotest::icon_squares(Midisplay, Miventana); }

// The icon art of w x h pixels from px (rows stride apart) must give: every
// icon pixel of the art's k x k square its colour, or transparent where
// clear(x, y) says, and transparent margins round the centred art.
void expect_scaled(const IconSquare &s, const unsigned char *px, int stride, int w, int h,
                   bool (*clear)(int x, int y)) {
    const int k = s.size / std::max(w, h), ox = (s.size - k * w) / 2, oy = (s.size - k * h) / 2;
    int wrong = 0;
    for (int y = 0; y < s.size; y++)
        for (int x = 0; x < s.size; x++) {
            const int ax = (x - ox) / k, ay = (y - oy) / k;
            const bool in = x >= ox && y >= oy && ax < w && ay < h;
            const uint32_t want = in && !clear(ax, ay) ? kArgb[px[ay * stride + ax]] : 0;
            if (s.at(x, y) != want && wrong++ < 5)
                ADD_FAILURE() << "size " << s.size << ", pixel (" << x << ", " << y << "): " << std::hex
                              << s.at(x, y) << ", want " << want;
        }
}

class WindowIcon : public ::testing::Test {
protected:
    void SetUp() override {
        install(kSmall, 12, 2, kSmallPixels, kRgb6);
        install(kLarge, 50, 20, large_pixels(), kRgb6);
        empty(kEmpty);
        SETIM = 0;
    }
    void TearDown() override {
        SETIM = 0;
        empty(kSmall);
        empty(kLarge);
    }
};

TEST_F(WindowIcon, ScaledCentredAndTransparentWhereAsked) {
    open_library();
    struct Case {
        const char *what;
        int bx, by, setim;
        bool (*clear)(int x, int y);   // art pixels that must be transparent
    } cases[] = {
        {"opaque", -1, 0, 0, [](int, int) { return false; }},
        {"no background when by is negative", 4, -1, 0, [](int, int) { return false; }},
        {"background: only where it agrees at the same place", 4, 0, 0,
         [](int x, int y) { return x == 1 && y == 0; }},
        {"colour key 5 with SETIM 256 + 5", -1, 0, 256 + 5,
         [](int x, int y) { return (x == 1 && y == 0) || (x == 2 && y == 1); }},
        {"no key while SETIM is 255 or less", -1, 0, 5, [](int, int) { return false; }},
        {"background and key together", 4, 0, 256 + 3,
         [](int x, int y) { return (x == 1 || x == 2) && y == 0; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SETIM = c.setim;
        icono(kSmall, 0, 0, 3, 2, c.bx, c.by);
        const std::vector<IconSquare> icon = icon_now();
        ASSERT_EQ(icon.size(), 3u);
        for (size_t i = 0; i < icon.size(); i++) {
            EXPECT_EQ(icon[i].size, 16 * int(i + 1));
            expect_scaled(icon[i], kSmallPixels.data(), 12, 3, 2, c.clear);
        }
    }
    close_library();
}

TEST_F(WindowIcon, LargerArtTakesThePixelUnderEachCentre) {
    open_library();
    icono(kLarge, 0, 0, 50, 20, -1, 0);
    const std::vector<IconSquare> icon = icon_now();
    ASSERT_EQ(icon.size(), 3u);
    for (const IconSquare &s : icon) {
        SCOPED_TRACE("size " + std::to_string(s.size));
        // Fitted to the width: s.size wide, 20 * s.size / 50 tall, centred.
        const int ih = 20 * s.size / 50, oy = (s.size - ih) / 2;
        int wrong = 0;
        for (int y = 0; y < s.size; y++)
            for (int x = 0; x < s.size; x++) {
                const int column = int(std::floor((x + 0.5) * 50 / s.size));
                const uint32_t want = y >= oy && y < oy + ih ? kArgb[1 + column % 5] : 0;
                if (s.at(x, y) != want && wrong++ < 5)
                    ADD_FAILURE() << "pixel (" << x << ", " << y << "): " << std::hex << s.at(x, y) << ", want "
                                  << want;
            }
    }
    close_library();
}

TEST_F(WindowIcon, RectanglesOutsideTheBlockChangeNothing) {
    open_library();
    icono(kSmall, 0, 0, 3, 2, -1, 0);
    const std::vector<uint32_t> before = property32("_NET_WM_ICON");
    ASSERT_FALSE(before.empty());
    struct Case {
        const char *what;
        int slot, sx, sy, w, h, bx, by;
    } cases[] = {
        {"an empty slot", kEmpty, 0, 0, 3, 2, -1, 0},
        {"a slot out of range", 16, 0, 0, 3, 2, -1, 0},
        {"art past the right edge", kSmall, 10, 0, 3, 2, -1, 0},
        {"art past the bottom", kSmall, 0, 1, 3, 2, -1, 0},
        {"art left of the block", kSmall, -1, 0, 3, 2, -1, 0},
        {"no pixels", kSmall, 0, 0, 0, 2, -1, 0},
        {"a background past the edge", kSmall, 0, 0, 3, 2, 10, 0},
    };
    for (const Case &c : cases) {
        icono(c.slot, c.sx, c.sy, c.w, c.h, c.bx, c.by);
        EXPECT_EQ(property32("_NET_WM_ICON"), before) << c.what;
    }
    close_library();
}

TEST_F(WindowIcon, SetBeforeOpeningAndKeptForTheNextWindow) {
    icono(kSmall, 0, 0, 3, 2, -1, 0);   // no window open
    for (int window = 0; window < 2; window++) {
        open_library();
        const std::vector<IconSquare> icon = icon_now();
        ASSERT_EQ(icon.size(), 3u) << "window " << window;
        expect_scaled(icon[0], kSmallPixels.data(), 12, 3, 2, [](int, int) { return false; });
        close_library();
    }
}

}  // namespace
