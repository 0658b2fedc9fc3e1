// The default colormap filled by another client before the library
// allocates its colours, as the game does: the gems of the game's sheet keep
// colours near their own and distinct from each other.  Each case needs a
// colormap no other test has allocated in, so each runs as a process of
// its own (one ctest entry per case, see tests/CMakeLists.txt).
// gtest first: Xlib's macros (None, Bool) clash with its names.
#include <gtest/gtest.h>

#include "files.h"
#include "taloxx.h"
#include "xserver.h"

#include <X11/Xutil.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace talotest;

namespace {

constexpr int kTileCodes = 6;

// Tile code c (1..6) of the game's sheet: 16 x 16 pixels at (16 (c - 1), 17).
unsigned char tile_index(int code, int x, int y) {
    const unsigned char *b = grafi[1];
    const int w = b[0] | b[1] << 8;
    return b[4 + (17 + y) * w + 16 * (code - 1) + x];
}

// The colour a gem is known by: the index most of its pixels have among
// those no other gem uses.
int body_index(int code) {
    std::map<int, int> count;
    std::set<int> elsewhere;
    for (int c = 1; c <= kTileCodes; c++)
        for (int i = 0; i < 256; i++) {
            const int index = tile_index(c, i % 16, i / 16);
            if (c == code)
                count[index]++;
            else
                elsewhere.insert(index);
        }
    int best = -1;
    for (auto [index, n] : count)
        if (!elsewhere.count(index) && (best < 0 || n > count[best])) best = index;
    return best;
}

// 16-bit components of the colours of every cell of the default colormap.
std::vector<XColor> colormap_cells() {
    std::vector<XColor> cells(size_t(DefaultVisual(Midisplay, Mipantalla)->map_entries));
    for (size_t j = 0; j < cells.size(); j++) cells[j].pixel = j;
    XQueryColors(Midisplay, DefaultColormap(Midisplay, Mipantalla), cells.data(), int(cells.size()));
    return cells;
}

// How far a shown colour is from the palette colour wanted: the largest
// component difference, or on a grey visual the difference of the levels.
long colour_error(const XColor &shown, const unsigned char *rgb6, bool grey) {
    const long r = rgb6[0] << 10, g = rgb6[1] << 10, b = rgb6[2] << 10;
    if (grey) return labs((30 * r + 59 * g + 11 * b) / 100 - (30L * shown.red + 59L * shown.green + 11L * shown.blue) / 100);
    return std::max({labs(r - shown.red), labs(g - shown.green), labs(b - shown.blue)});
}

class FullColormap : public ::testing::TestWithParam<int> {};

TEST_P(FullColormap, GemsKeepDistinctNearColours) {
    const ColormapFiller filler(GetParam());
    open_library_window();
    const int cls = DefaultVisual(Midisplay, Mipantalla)->c_class;
    if (cls != PseudoColor && cls != GrayScale) GTEST_SKIP() << "a static colormap cannot fill up";

    // The game's allocations: the default colours, the sheet loaded, the
    // default colours again over the sheet's palette, then the round's.
    paleta();
    loadblock(1, (talotest::data_dir() + "/zafi.pcx").c_str());
    ASSERT_NE(nullptr, grafi[1]);
    getcolors();
    paleta();
    paletapal();

    for (int c = 1; c <= kTileCodes; c++) putz(1, 20 * c, 20, 16 * (c - 1), 17, 16, 16);
    redraw();
    const std::vector<XColor> cells = colormap_cells();
    XImage *img = grab_window(0, 0, Wancho, Walto);
    const bool grey = cls == GrayScale;
    // The 5-level cube leaves each component at most 0x2000 from one of its
    // colours; the grey ramp is finer.
    constexpr long kNear = 0x2200;
    std::set<unsigned long> bodies;
    for (int c = 1; c <= kTileCodes; c++) {
        long worst = 0;
        for (int i = 0; i < 256; i++) {
            const unsigned char index = tile_index(c, i % 16, i / 16);
            const XColor &shown = cells[XGetPixel(img, 20 * c + i % 16, 20 + i / 16)];
            worst = std::max(worst, colour_error(shown, pal + 3 * index, grey));
        }
        EXPECT_LE(worst, kNear) << "gem " << c << " strays from its colours (" << filler.cells_taken()
                                << " cells taken by the other client)";
        const int body = body_index(c);
        ASSERT_GE(body, 0);
        for (int i = 0; i < 256; i++)
            if (tile_index(c, i % 16, i / 16) == body) {
                bodies.insert(XGetPixel(img, 20 * c + i % 16, 20 + i / 16));
                break;
            }
    }
    XDestroyImage(img);
    EXPECT_EQ(size_t(kTileCodes), bodies.size()) << "two gems show their colour in the same pixel";
}

INSTANTIATE_TEST_SUITE_P(Free, FullColormap, ::testing::Values(0, 10),
                         [](const auto &info) { return "free" + std::to_string(info.param); });

}  // namespace
