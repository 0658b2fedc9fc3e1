// The colours the window shows.  Frames, labels and a score table drawn as
// the game draws them, in buffer and in direct mode, and clear, show every
// colour index as the pixel the server itself gives for its palette colour
// (its cell on a writable colormap, the server's closest on a static or
// grey one).
// gtest first: Xlib's macros (None, Bool) clash with its names.
#include <gtest/gtest.h>

#include "fbtest.h"
#include "taloxx.h"
#include "xserver.h"

#include <X11/Xutil.h>

#include <cstring>
#include <vector>

using namespace talotest;

namespace {

// A second connection, as another program on the same screen.
Display *other_client() {
    static Display *d = XOpenDisplay(shared_server().display().c_str());
    return d;
}

// The pixel the server gives for the palette colour of index n.
unsigned long server_pixel(int n) {
    Display *d = other_client();
    XColor c{};
    c.red = static_cast<unsigned short>(pal[3 * n] << 10);
    c.green = static_cast<unsigned short>(pal[3 * n + 1] << 10);
    c.blue = static_cast<unsigned short>(pal[3 * n + 2] << 10);
    c.flags = DoRed | DoGreen | DoBlue;
    EXPECT_NE(0, XAllocColor(d, DefaultColormap(d, DefaultScreen(d)), &c)) << "colour " << n;
    return c.pixel;
}

// The game's frame and label colours as its graphics sheet holds them.
constexpr unsigned char kGameColours[][4] = {
    {245, 22, 14, 4}, {246, 63, 60, 50}, {247, 54, 40, 16}, {248, 22, 14, 4},  {249, 48, 34, 12},
    {250, 56, 46, 20}, {251, 63, 60, 50}, {252, 60, 54, 32}, {253, 54, 40, 16}, {254, 42, 28, 8},
};

// Glyph used for every label: the left half of each row set, so a cell
// shows INK at its x + 0..3 and PAPER at x + 4..7.
constexpr unsigned char kHalfGlyph = 0xf0;

class ScreenColours : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        open_library_window();
        memset(pal, 0, sizeof pal);
        for (const auto &c : kGameColours) memcpy(pal + 3 * c[0], c + 1, 3);
        paleta();
        memset(tabla + 8 * 'X', kHalfGlyph, 8);
        FONTX = FONTY = 1;
    }
    void SetUp() override {
        open_library_window();
        PAPER = 0;
    }
    void TearDown() override { SETBUFFER = 1; }
};

struct Probe {
    const char *what;
    int x, y, colour;
};

// The play screen's well frame and labels and the score table's frame and
// rows, as the game draws them.  The probes lie where both modes draw the
// same colour (direct-mode bars leave out their right and bottom edges).
void draw_game_screen() {
    clear(0);
    for (int i = 1; i <= 7; i++) {
        INK = 255 - i;
        bar(108 + i, 0, 220 - i, 199 - i);
    }
    INK = 254;
    printc(240, 0, "XXXXXX");
    INK = 249;
    printc(230, 66, "XXXXXXX");
    INK = 5;
    box(20, 20, 300, 180);
    for (int i = 0; i <= 4; i++) {
        INK = i + 2;
        printc(30, 80 + 8 * i, "XXX");
    }
}

const std::vector<Probe> &frame_probes() {
    static const std::vector<Probe> probes = {
        {"well frame outside", 109, 100, 254}, {"well frame inside", 115, 100, 248},
        {"well frame right", 212, 100, 248},   {"well floor", 160, 191, 248},
        {"table frame left", 20, 100, 5},       {"table frame top", 150, 20, 5},
        {"table frame right", 300, 60, 5},      {"table frame bottom", 150, 180, 5},
        {"cleared background", 60, 190, 0},
    };
    return probes;
}

struct Label {
    int x, y, length, colour;
};
const Label kLabels[] = {{240, 0, 6, 254}, {230, 66, 7, 249}, {30, 80, 3, 2},  {30, 88, 3, 3},
                         {30, 96, 3, 4},   {30, 104, 3, 5},   {30, 112, 3, 6}};

void expect_probes(const std::vector<Probe> &probes, const char *mode) {
    for (const Probe &p : probes)
        EXPECT_EQ(server_pixel(p.colour), window_pixel(p.x, p.y)) << mode << ": " << p.what << " in colour " << p.colour;
}

TEST_F(ScreenColours, GameScreenInBufferMode) {
    draw_game_screen();
    redraw();
    expect_probes(frame_probes(), "buffer mode");
    for (const Label &l : kLabels) {
        const unsigned long ink = server_pixel(l.colour), paper = server_pixel(0);
        XImage *img = grab_window(l.x, l.y, 8 * l.length, 8);
        int wrong = 0;
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8 * l.length; x++) wrong += XGetPixel(img, x, y) != (x % 8 < 4 ? ink : paper);
        XDestroyImage(img);
        EXPECT_EQ(0, wrong) << "label in colour " << l.colour << " at (" << l.x << ", " << l.y << ")";
    }
}

// Direct mode draws labels in the server's font, so each label's box must
// show its ink somewhere and nothing but ink and paper.
TEST_F(ScreenColours, GameScreenInDirectMode) {
    SETBUFFER = 0;
    draw_game_screen();
    expect_probes(frame_probes(), "direct mode");
    for (const Label &l : kLabels) {
        const unsigned long ink = server_pixel(l.colour), paper = server_pixel(0);
        XImage *img = grab_window(l.x, l.y, FONTXX * l.length, FONTYY);
        int inked = 0, other = 0;
        for (int y = 0; y < FONTYY; y++)
            for (int x = 0; x < FONTXX * l.length; x++) {
                const unsigned long v = XGetPixel(img, x, y);
                inked += v == ink;
                other += v != ink && v != paper;
            }
        XDestroyImage(img);
        EXPECT_GT(inked, 0) << "label in colour " << l.colour << " shows no ink";
        EXPECT_EQ(0, other) << "label in colour " << l.colour << " shows other colours";
    }
}

TEST_F(ScreenColours, ClearShowsItsColourEverywhere) {
    for (const bool buffer : {true, false})
        for (const int k : {5, 251, 0}) {
            SETBUFFER = buffer ? 1 : 0;
            clear(k);
            if (buffer) redraw();
            bool stray;
            const unsigned long want = server_pixel(k);
            const PointSet shown = window_points(want, want, &stray);
            EXPECT_EQ(size_t(Wancho) * Walto, shown.size())
                << (buffer ? "buffer" : "direct") << " mode clear(" << k << ")";
        }
}

}  // namespace
