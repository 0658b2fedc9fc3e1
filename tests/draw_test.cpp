// Drawing primitives: the values plot, bar and clear store per depth, the
// pixels of line, box and bar in the frame buffer, and the same calls drawn
// straight into the window.
// gtest first: Xlib's macros (None, Bool) clash with its names.
#include <gtest/gtest.h>

#include "fbtest.h"
#include "taloxx.h"
#include "xserver.h"

#include <X11/Xutil.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace talotest;

namespace {

constexpr int kInk = 5;

class Draw : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        open_library_window();
        load_distinct_palette();
    }
    void SetUp() override {
        open_library_window();  // buffer mode, buffer zeroed
        INK = kInk;
        PAPER = 0;
    }
    void TearDown() override { SETBUFFER = 1; }

    // Pixels of the frame buffer in INK; no pixel may hold anything but INK
    // or the zeroed background.
    static PointSet drawn_in_buffer() {
        bool stray;
        PointSet s = fb_points(fb_value(kInk), 0, &stray);
        EXPECT_FALSE(stray) << "a pixel holds neither INK nor the background";
        return s;
    }

    // Switches to direct mode with the window showing the zeroed buffer.
    static void direct_on_blank_window() {
        memset(pvx, 0, tamaBuffer);
        redraw();
        SETBUFFER = 0;
    }
    static PointSet drawn_in_window() {
        bool stray;
        PointSet s = window_points(window_value(kInk), 0, &stray);
        EXPECT_FALSE(stray) << "a window pixel holds neither INK nor the background";
        return s;
    }
};

PointSet points(std::initializer_list<Point> l) { return PointSet(l); }

// Points (x0 + k * sx, y0 + floor(k * minor / major)) along a line.
PointSet stepped(int x0, int y0, int x1, int y1) {
    PointSet s;
    const int dx = std::abs(x1 - x0), dy = y1 - y0, sx = x1 > x0 ? 1 : -1;
    if (dx > dy)
        for (int k = 0; k <= dx; k++) s.insert({x0 + sx * k, y0 + k * dy / dx});
    else
        for (int k = 0; k <= dy; k++) s.insert({x0 + sx * (k * dx / dy), y0 + k});
    return s;
}

TEST_F(Draw, StoredValuesFollowThePixelFormat) {
    struct Case {
        const char *name;
        std::function<void()> draw;
        int colour;
        PointSet where;  // empty: every pixel
    };
    const std::vector<Case> cases = {
        {"plot the last pixel with INK 5", [] { INK = 5; plot(319, 199); }, 5, points({{319, 199}})},
        {"plot with INK 251", [] { INK = 251; plot(7, 3); }, 251, points({{7, 3}})},
        {"plot with INK 256 + 9 uses 9", [] { INK = 256 + 9; plot(8, 3); }, 9, points({{8, 3}})},
        {"bar with INK 251", [] { INK = 251; bar(2, 2, 4, 3); }, 251, rect_points(2, 2, 4, 3)},
        {"clear 7 fills every pixel", [] { clear(7); }, 7, {}},
        {"clear 251", [] { clear(251); }, 251, {}},
        {"clear 356 acts as 100", [] { clear(356); }, 100, {}},
    };
    for (const Case &c : cases) {
        memset(pvx, 0, tamaBuffer);
        c.draw();
        const std::vector<uint32_t> px = fb_pixels();
        size_t wrong = 0, first = 0;
        for (size_t i = 0; i < px.size(); i++) {
            const bool in = c.where.empty() || c.where.count({int(i % Wancho), int(i / Wancho)});
            if (px[i] != (in ? fb_value(c.colour) : 0u) && !wrong++) first = i;
        }
        EXPECT_EQ(0u, wrong) << c.name << ": first wrong pixel at offset " << first;
    }
}

TEST_F(Draw, PlotDropsPointsOutsideTheBuffer) {
    for (Point p : {Point{320, 0}, Point{0, 200}, Point{-1, 0}, Point{0, -1}, Point{-1, 200}}) plot(p.first, p.second);
    EXPECT_TRUE(drawn_in_buffer().empty());
    GuardedBuffer guarded;
    for (Point p : {Point{320, 199}, Point{0, 200}, Point{-1, 0}, Point{0, -1}}) plot(p.first, p.second);
    EXPECT_EQ(-1, guarded.first_bad_guard());
}

struct Shape {
    const char *name;
    int x1, y1, x2, y2;
    PointSet want;
};

TEST_F(Draw, LinePixels) {
    PointSet row7, col10;
    for (int x = 0; x < 320; x++) row7.insert({x, 7});
    for (int y = 0; y <= 5; y++) col10.insert({10, y});
    const Shape cases[] = {
        {"shallow line ends late on the short axis", 0, 0, 4, 1, points({{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 1}})},
        {"the same line given backwards", 4, 1, 0, 0, points({{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 1}})},
        {"a line rising to the right starts at the top", 0, 1, 4, 0, points({{4, 0}, {3, 0}, {2, 0}, {1, 0}, {0, 1}})},
        {"steep line", 0, 0, 1, 4, points({{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 4}})},
        {"steep line backwards", 1, 4, 0, 0, points({{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 4}})},
        {"diagonal", 2, 2, 5, 5, points({{2, 2}, {3, 3}, {4, 4}, {5, 5}})},
        {"single point", 10, 5, 10, 5, points({{10, 5}})},
        {"vertical from above the buffer", 10, -20, 10, 5, col10},
        {"vertical upwards from inside", 10, 5, 10, -20, col10},
        {"vertical wholly above", 10, -20, 10, -5, {}},
        {"vertical past the bottom", 3, 190, 3, 250, rect_points(3, 190, 3, 199)},
        {"vertical left of the buffer", -1, 0, -1, 50, {}},
        {"horizontal across the whole width", -5, 7, 400, 7, row7},
        {"horizontal backwards", 400, 7, -5, 7, row7},
        {"horizontal below the buffer", 0, 200, 50, 200, {}},
        {"diagonal into the buffer", -2, -2, 2, 2, points({{0, 0}, {1, 1}, {2, 2}})},
        {"corner to corner", 0, 0, 319, 199, stepped(0, 0, 319, 199)},
        {"shallow leftwards", 10, 0, 0, 3, stepped(10, 0, 0, 3)},
        {"steep leftwards given bottom first", 0, 30, 7, 0, stepped(7, 0, 0, 30)},
    };
    for (const Shape &c : cases) {
        memset(pvx, 0, tamaBuffer);
        line(c.x1, c.y1, c.x2, c.y2);
        EXPECT_EQ(c.want, drawn_in_buffer()) << c.name;
    }
}

TEST_F(Draw, BoxAndBarPixels) {
    PointSet frame = rect_points(3, 10, 317, 10);
    for (const PointSet &side : {rect_points(3, 150, 317, 150), rect_points(3, 10, 3, 150), rect_points(317, 10, 317, 150)})
        frame.insert(side.begin(), side.end());
    PointSet clipped = rect_points(0, 5, 100, 5);
    const PointSet right = rect_points(100, 5, 100, 199);
    clipped.insert(right.begin(), right.end());

    const Shape boxes[] = {
        {"box outline", 3, 10, 317, 150, frame},
        {"box from the opposite corner", 317, 150, 3, 10, frame},
        {"flat box is a line", 5, 5, 5, 20, rect_points(5, 5, 5, 20)},
        {"box partly outside keeps its inner sides", -10, 5, 100, 300, clipped},
    };
    for (const Shape &c : boxes) {
        memset(pvx, 0, tamaBuffer);
        box(c.x1, c.y1, c.x2, c.y2);
        EXPECT_EQ(c.want, drawn_in_buffer()) << c.name;
    }

    const Shape bars[] = {
        {"bar covers both corners", 3, 96, 317, 150, rect_points(3, 96, 317, 150)},
        {"bar from the opposite corners", 317, 150, 3, 96, rect_points(3, 96, 317, 150)},
        {"one-pixel bar", 5, 5, 5, 5, points({{5, 5}})},
        {"bar left of the buffer is pulled onto column 0", -10, 20, -5, 30, rect_points(0, 20, 0, 30)},
        {"bar right of the buffer is pulled onto column 319", 400, 10, 500, 20, rect_points(319, 10, 319, 20)},
        {"bar below is pulled onto row 199", 10, 250, 20, 300, rect_points(10, 199, 20, 199)},
        {"bar over everything fills the buffer", -5, -5, 400, 300, rect_points(0, 0, 319, 199)},
    };
    for (const Shape &c : bars) {
        memset(pvx, 0, tamaBuffer);
        bar(c.x1, c.y1, c.x2, c.y2);
        EXPECT_EQ(c.want, drawn_in_buffer()) << c.name;
    }
}

// Direct mode hands the shapes to the server: bars lose their right and
// bottom edges, lines keep their coordinates and the server clips them.
TEST_F(Draw, DirectModeShapesInTheWindow) {
    PointSet row7;
    for (int x = 0; x < 320; x++) row7.insert({x, 7});
    const Shape bars[] = {
        {"bar leaves out its right and bottom edges", 3, 96, 317, 150, rect_points(3, 96, 316, 149)},
        {"bar from the opposite corners", 317, 150, 3, 96, rect_points(3, 96, 316, 149)},
        {"one-pixel bar fills nothing", 5, 5, 5, 5, {}},
    };
    const Shape lines[] = {
        {"horizontal line clipped by the server", -5, 7, 400, 7, row7},
        {"vertical line from above", 10, -20, 10, 5, rect_points(10, 0, 10, 5)},
        {"diagonal", 2, 2, 5, 5, points({{2, 2}, {3, 3}, {4, 4}, {5, 5}})},
    };
    for (const Shape &c : bars) {
        direct_on_blank_window();
        bar(c.x1, c.y1, c.x2, c.y2);
        EXPECT_EQ(c.want, drawn_in_window()) << c.name;
    }
    for (const Shape &c : lines) {
        direct_on_blank_window();
        line(c.x1, c.y1, c.x2, c.y2);
        EXPECT_EQ(c.want, drawn_in_window()) << c.name;
    }
    direct_on_blank_window();
    box(3, 10, 30, 40);
    PointSet frame = rect_points(3, 10, 30, 10);
    for (const PointSet &side : {rect_points(3, 40, 30, 40), rect_points(3, 10, 3, 40), rect_points(30, 10, 30, 40)})
        frame.insert(side.begin(), side.end());
    EXPECT_EQ(frame, drawn_in_window()) << "box";
}

TEST_F(Draw, DirectPlotSendsOnlyPointsInside) {
    direct_on_blank_window();
    plot(319, 199);  // also brings the GC up to date
    XSync(Midisplay, False);
    for (Point p : {Point{320, 0}, Point{0, 200}, Point{-1, 0}, Point{0, -1}}) {
        const unsigned long before = XNextRequest(Midisplay);
        plot(p.first, p.second);
        EXPECT_EQ(before, XNextRequest(Midisplay)) << "plot(" << p.first << ", " << p.second << ")";
    }
    EXPECT_EQ(points({{319, 199}}), drawn_in_window());
}

// clear in direct mode fills the window with a colour that, like a window
// background, is set anew only when the colour index differs from the one
// it last set, which starts as 100: a first clear with 100 shows the white
// the window was created with.  An index whose palette entry was allocated
// again keeps the pixel it was set with until another index comes between,
// which shows whether a new colour was sent.  No other test clears in
// direct mode; the white step holds only on the first run in a process.
TEST_F(Draw, DirectClearCachesTheColour) {
    static bool first_run = true;
    const unsigned long white = WhitePixel(Midisplay, Mipantalla), old7 = window_value(7);
    auto pixel_of = [](int n) { return [n] { return window_value(n); }; };
    auto fixed = [](unsigned long p) { return [p] { return p; }; };
    struct Step {
        const char *name;
        int colour;
        bool reallocate;                      // entry 7 is allocated anew first
        std::function<unsigned long()> shows; // pixel the whole window then shows
    };
    std::vector<Step> steps;
    if (first_run) steps.push_back({"a first clear with 100 keeps the window's white", 100, false, fixed(white)});
    first_run = false;
    const Step rest[] = {
        {"clear 0 sets a new colour", 0, false, pixel_of(0)},
        {"clear 0 again", 0, false, pixel_of(0)},
        {"clear 7 sets one", 7, false, fixed(old7)},
        {"clear 263 is clear 7 and keeps the colour it set", 263, true, fixed(old7)},
        {"clear 0 between", 0, false, pixel_of(0)},
        {"clear 7 then sets the new pixel", 7, false, pixel_of(7)},
        {"clear 100 after 7 sets one", 100, false, pixel_of(100)},
    };
    steps.insert(steps.end(), std::begin(rest), std::end(rest));
    SETBUFFER = 0;
    for (const Step &s : steps) {
        if (s.reallocate) {
            // Another colour for entry 7, so another pixel.
            pal[21] = static_cast<unsigned char>(63 - pal[21]);
            paletapal();
        }
        clear(s.colour);
        const unsigned long want = s.shows();
        bool stray;
        EXPECT_EQ(size_t(Wancho) * Walto, window_points(want, want + 1, &stray).size()) << s.name;
    }
    EXPECT_NE(old7, window_value(7)) << "entry 7 was not given a new pixel";
    load_distinct_palette();
}

}  // namespace
