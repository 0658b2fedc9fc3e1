// Text output and fonts: loadfont's two file forms, impri's cells against a
// reference renderer (scaling, code 255, the guards at both ends of the
// buffer), printc and printn, direct-mode strings and setfont's table.
// gtest first: Xlib's macros (None, Bool) clash with its names.
#include <gtest/gtest.h>

#include "fbtest.h"
#include "files.h"
#include "taloxx.h"
#include "xserver.h"

#include <X11/Xutil.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace talotest;

namespace {

constexpr int kInk = 251, kPaper = 3;

// The glyph of 'A' used by the cell tests: a 0x81 row first, then rows
// that make every column and every bit position differ.
constexpr unsigned char kGlyphA[8] = {0x81, 0xff, 0x00, 0x55, 0xaa, 0x18, 0x3c, 0x7e};

class Text : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        open_library_window();
        load_distinct_palette();
    }
    void SetUp() override {
        open_library_window();
        memcpy(saved_tabla_, tabla, sizeof tabla);
        memcpy(saved_vari_, VARI, sizeof VARI);
        saved_fx_ = FONTX;
        saved_fy_ = FONTY;
        // Every glyph different; 'A' known.
        uint32_t r = 12345;
        for (unsigned char &b : tabla) b = static_cast<unsigned char>((r = r * 1103515245 + 12345) >> 16);
        memcpy(tabla + 8 * 'A', kGlyphA, 8);
        INK = kInk;
        PAPER = kPaper;
        FONTX = FONTY = 1;
    }
    void TearDown() override {
        memcpy(tabla, saved_tabla_, sizeof tabla);
        memcpy(VARI, saved_vari_, sizeof VARI);
        FONTX = saved_fx_;
        FONTY = saved_fy_;
        SETBUFFER = 1;
    }

    unsigned char saved_tabla_[sizeof tabla];
    char saved_vari_[sizeof VARI];
    int saved_fx_ = 1, saved_fy_ = 1;
};

// What impri(x, y, code) must leave in the pixels px: every pixel of the
// cell at linear offset y * Wancho + x, bits fx wide and rows fy tall, stored
// only when its offset lies inside the buffer.  Code 255 has no glyph and
// draws PAPER.
void reference_cell(std::vector<uint32_t> &px, int x, int y, int code, int fx, int fy) {
    static const unsigned char blank[8] = {};
    const unsigned char c = static_cast<unsigned char>(code);
    const unsigned char *rows = c == 255 ? blank : tabla + 8 * c;
    const int64_t base = int64_t(y) * Wancho + x, npix = int64_t(px.size());
    for (int r = 0; r < 8 * fy; r++)
        for (int col = 0; col < 8 * fx; col++) {
            const int64_t at = base + int64_t(r) * Wancho + col;
            if (at < 0 || at >= npix) continue;
            const bool set = rows[r / fy] & (0x80 >> (col / fx));
            px[at] = set ? fb_value(INK) : fb_value(PAPER);
        }
}

// Number of pixels that differ, and where the first one is, for messages.
std::string compare(const std::vector<uint32_t> &got, const std::vector<uint32_t> &want) {
    size_t bad = 0, first = 0;
    for (size_t i = 0; i < got.size(); i++)
        if (got[i] != want[i] && !bad++) first = i;
    if (!bad) return "";
    return std::to_string(bad) + " pixels differ, first at (" + std::to_string(first % Wancho) + ", " +
           std::to_string(first / Wancho) + ")";
}

TEST_F(Text, ImpriCellsMatchTheReference) {
    struct Case {
        const char *name;
        int x, y, fx, fy, code;
    };
    const Case cases[] = {
        {"unscaled cell", 10, 20, 1, 1, 'A'},
        {"unscaled cell running past the right edge", 316, 20, 1, 1, 'A'},
        {"double width", 10, 20, 2, 1, 'A'},
        {"double height", 10, 20, 1, 2, 'A'},
        {"triple scale running past the right edge", 310, 20, 3, 3, 'A'},
        {"unscaled cell over the buffer end", 100, 196, 1, 1, 'A'},
        {"cell at the last pixel", 319, 199, 1, 1, 'A'},
        {"scaled cell over the buffer end", 0, 190, 2, 2, 'A'},
        {"cell starting left of the buffer", -4, 0, 1, 1, 'A'},
        {"cell starting above the buffer", 0, -3, 1, 1, 'A'},
        {"scaled cell starting above the buffer", 5, -5, 2, 2, 'A'},
        {"cell wholly before the buffer", -8, -8, 1, 1, 'A'},
        {"FONTX 0 draws nothing", 10, 10, 0, 1, 'A'},
        {"FONTY 0 draws nothing", 10, 10, 1, 0, 'A'},
        {"code 255 is a cell of PAPER", 10, 10, 1, 1, 255},
        {"code 255 scaled", 10, 10, 2, 2, 255},
        {"code 254 is the last glyph", 10, 10, 1, 1, 254},
        {"code 0", 10, 10, 1, 1, 0},
        {"only the low 8 bits of the code count", 10, 10, 1, 1, 256 + 'A'},
    };
    for (const Case &c : cases) {
        GuardedBuffer guarded;
        FONTX = c.fx;
        FONTY = c.fy;
        std::vector<uint32_t> want = fb_pixels();
        reference_cell(want, c.x, c.y, c.code, c.fx, c.fy);
        impri(c.x, c.y, c.code);
        EXPECT_EQ("", compare(fb_pixels(), want)) << c.name;
        EXPECT_EQ(-1, guarded.first_bad_guard()) << c.name << ": wrote outside the buffer";
    }
}

TEST_F(Text, ImpriStoresInkForSetBitsAndPaperForClearOnes) {
    // Colours above 255 count by their low byte.
    for (int high : {0, 256, 512}) {
        INK = kInk + high;
        PAPER = kPaper + high;
        memset(pvx, 0, tamaBuffer);
        impri(0, 0, 'A');  // row 0 is 0x81
        EXPECT_EQ(fb_value(kInk), fb_pixel(0, 0)) << "colours + " << high;
        for (int x = 1; x < 7; x++) EXPECT_EQ(fb_value(kPaper), fb_pixel(x, 0)) << "x " << x << ", colours + " << high;
        EXPECT_EQ(fb_value(kInk), fb_pixel(7, 0)) << "colours + " << high;
    }
    if (Midepth == 8) {
        EXPECT_EQ(ICOLOR[251] & 0xff, fb_pixel(0, 0)) << "depth 8 stores the allocated pixel";
    }
}

// Before the first mode there is no buffer: the calls must store nothing,
// neither through the null pointer nor into the buffer the cursors last
// pointed into.
TEST_F(Text, NoFrameBufferStoresNothing) {
    GuardedBuffer seen;
    impri(0, 0, 'A');
    const std::vector<uint32_t> before = fb_pixels();
    {
        NoBuffer none;
        impri(16, 8, 'A');
        FONTX = 2;
        printc(40, 20, "AB");
    }
    EXPECT_TRUE(before == fb_pixels()) << "a store landed in the buffer last drawn into";
    EXPECT_EQ(-1, seen.first_bad_guard()) << "a store landed outside it";
}

TEST_F(Text, PrintcStepsByTheCellWidth) {
    struct Case {
        const char *name;
        int fx, fy;
        const char *s;
    };
    const Case cases[] = {
        {"unscaled steps 8", 1, 1, "AB\x7f"},
        {"FONTX 2 steps 16", 2, 1, "AB\x7f"},
        {"FONTY 2 keeps the step", 1, 2, "AB"},
        {"FONTX 0 draws nothing", 0, 1, "AB"},
        {"a char of code 255 is a PAPER cell", 1, 1, "A\xff" "B"},
        {"high codes are unsigned", 1, 1, "\xc1\xfe"},
    };
    for (const Case &c : cases) {
        GuardedBuffer guarded;
        FONTX = c.fx;
        FONTY = c.fy;
        std::vector<uint32_t> want = fb_pixels();
        for (int k = 0; c.s[k]; k++)
            reference_cell(want, 4 + 8 * c.fx * k, 30, static_cast<unsigned char>(c.s[k]), c.fx, c.fy);
        printc(4, 30, c.s);
        EXPECT_EQ("", compare(fb_pixels(), want)) << c.name;
    }
}

// Buffer mode draws at most 80 characters: a blank glyph for the first ones
// and a solid one after them shows whether the 80th and 81st were drawn.
TEST_F(Text, PrintcCutsAt80CharactersInBufferMode) {
    memset(tabla + 8 * 'a', 0x00, 8);
    memset(tabla + 8 * 'b', 0xff, 8);
    struct Case {
        int blanks, solids;
        bool ink;
    };
    for (const Case c : {Case{80, 20, false}, Case{79, 21, true}, Case{79, 1, true}}) {
        memset(pvx, 0, tamaBuffer);
        const std::string s = std::string(c.blanks, 'a') + std::string(c.solids, 'b');
        printc(0, 0, s.c_str());
        bool stray;
        const PointSet ink = fb_points(fb_value(kInk), 0, &stray);
        EXPECT_EQ(c.ink, !ink.empty()) << c.blanks << " blank then " << c.solids << " solid";
    }
}

// Direct mode sends the whole string: started far enough left, only the
// characters after the 80th land in the window.
TEST_F(Text, DirectPrintcDrawsTheWholeString) {
    XFontStruct *font = XQueryFont(Midisplay, Mifont);
    ASSERT_NE(nullptr, font);
    const int width = font->max_bounds.width;
    XFreeFontInfo(nullptr, font, 1);
    memset(pvx, 0, tamaBuffer);
    redraw();
    SETBUFFER = 0;
    const std::string s = std::string(80, ' ') + std::string(20, 'M');
    printc(-80 * width, 40, s.c_str());
    bool stray;
    const PointSet ink = window_points(window_value(kInk), 0, &stray);
    ASSERT_FALSE(ink.empty()) << "characters 81 to 100 are drawn";
    for (const Point &p : ink) {
        EXPECT_LT(p.first, 20 * width);
        EXPECT_GE(p.second, 40);
    }
}

// A font whose glyph k holds k in its top row and a solid second row, so
// drawn text can be read back from the frame buffer.
std::string read_back_text(int x, int y) {
    std::string out;
    for (int cell = x; cell + 8 <= Wancho; cell += 8) {
        if (fb_pixel(cell, y + 1) != fb_value(kInk)) break;  // not drawn
        int code = 0;
        for (int b = 0; b < 8; b++)
            if (fb_pixel(cell + b, y) == fb_value(kInk)) code |= 0x80 >> b;
        out += static_cast<char>(code);
    }
    return out;
}

TEST_F(Text, PrintnWritesDecimalText) {
    for (int k = 0; k < 255; k++) {
        tabla[8 * k] = static_cast<unsigned char>(k);
        memset(tabla + 8 * k + 1, 0xff, 7);
    }
    struct Case {
        int n;
        const char *text;
    };
    const Case cases[] = {{-42, "-42"}, {0, "0"}, {1234567, "1234567"}, {INT_MIN, "-2147483648"}};
    for (const Case &c : cases) {
        clear(9);  // buffer mode: undrawn cells show colour 9
        memset(VARI, 'x', sizeof VARI);
        printn(8, 16, c.n);
        EXPECT_EQ(c.text, read_back_text(8, 16)) << c.n;
        EXPECT_STREQ(c.text, VARI);
        const size_t len = strlen(c.text);
        for (size_t i = len; i < sizeof VARI; i++) EXPECT_EQ(0, VARI[i]) << "VARI[" << i << "] after " << c.n;
    }
}

class FontFile : public Text {
protected:
    std::string write(const std::string &name, const std::vector<unsigned char> &bytes) {
        const std::string path = dir_ / name;
        write_file(path, bytes);
        return path;
    }
    TempDir dir_{"talo_font"};
};

std::vector<unsigned char> pattern(size_t n, unsigned seed) {
    std::vector<unsigned char> v(n);
    for (size_t i = 0; i < n; i++) v[i] = static_cast<unsigned char>(seed + 7 * i + (i >> 8));
    return v;
}

TEST_F(FontFile, LoadfontReadsBothForms) {
    ASSERT_TRUE(dir_.made());
    const std::vector<unsigned char> header = {'S', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
    const std::vector<unsigned char> glyphs = pattern(2040, 1);  // first byte 1, not 'S'
    auto cat = [](std::vector<unsigned char> a, const std::vector<unsigned char> &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    std::vector<unsigned char> s_glyphs = glyphs;  // headerless glyphs that start with 'S'
    s_glyphs[0] = 'S';

    struct Case {
        const char *name;
        std::vector<unsigned char> file;  // empty name below: no file at all
        bool exists;
        size_t glyph_from, glyph_count;   // file bytes that become tabla[0..]
        size_t vari_count;                // file bytes that become VARI[0..]
    };
    const Case cases[] = {
        {"header then glyphs", cat(header, glyphs), true, 10, 2040, 10},
        {"header, glyphs and trailing bytes", cat(cat(header, glyphs), pattern(50, 9)), true, 10, 2040, 10},
        {"headerless glyphs", glyphs, true, 0, 2040, 1},
        {"headerless glyphs starting with S read as a header", s_glyphs, true, 10, 2030, 10},
        {"short headerless file", pattern(100, 2), true, 0, 100, 1},
        {"short header", {'S', 'x', 'y'}, true, 0, 0, 3},
        {"header and half the glyphs", cat(header, pattern(1000, 3)), true, 10, 1000, 10},
        {"empty file", {}, true, 0, 0, 0},
        {"missing file", {}, false, 0, 0, 0},
    };
    int n = 0;
    for (const Case &c : cases) {
        memset(tabla, 0xee, sizeof tabla);
        memset(VARI, 'q', sizeof VARI);
        const std::string path =
            c.exists ? write("font" + std::to_string(n++), c.file) : dir_ / "does-not-exist.fon";
        loadfont(path.c_str());

        std::vector<unsigned char> want_tabla(sizeof tabla, 0xee);
        std::copy_n(c.file.begin() + std::min(c.glyph_from, c.file.size()), c.glyph_count, want_tabla.begin());
        std::vector<char> want_vari(sizeof VARI, 'q');
        std::copy_n(c.file.begin(), c.vari_count, want_vari.begin());
        EXPECT_EQ(0, memcmp(want_tabla.data(), tabla, sizeof tabla)) << c.name << ": glyph table";
        EXPECT_EQ(0, memcmp(want_vari.data(), VARI, sizeof VARI)) << c.name << ": VARI";
    }
}

TEST_F(Text, SetfontFollowsItsTable) {
    struct Case {
        const char *name;
        int xx, yy, fx, fy;
        int height;  // ascent + descent of the loaded font, 0: not checked
    };
    const Case cases[] = {
        {"8x16", 8, 16, 1, 2, 16}, {"9x15", 9, 15, 1, 2, 15}, {"6x10", 6, 10, 1, 2, 10},
        {"7x14", 7, 14, 1, 2, 14}, {"8X16", 6, 8, 1, 1, 0},   {"-", 6, 8, 1, 1, 0},
        {"", 6, 8, 1, 1, 0},       {"8x16 ", 6, 8, 1, 1, 0},
    };
    for (const Case &c : cases) {
        FONTX = FONTY = FONTXX = FONTYY = 99;
        Mifont = 0;
        setfont(c.name);
        XSync(Midisplay, False);
        EXPECT_EQ(c.xx, FONTXX) << '"' << c.name << '"';
        EXPECT_EQ(c.yy, FONTYY) << '"' << c.name << '"';
        EXPECT_EQ(c.fx, FONTX) << '"' << c.name << '"';
        EXPECT_EQ(c.fy, FONTY) << '"' << c.name << '"';
        ASSERT_NE(0u, Mifont) << '"' << c.name << '"';
        XGCValues v;
        XGetGCValues(Midisplay, Migc, GCFont, &v);
        EXPECT_EQ(Mifont, v.font) << '"' << c.name << "\" is the GC's font";
        XFontStruct *f = XQueryFont(Midisplay, Mifont);
        ASSERT_NE(nullptr, f);
        EXPECT_EQ(c.xx, f->max_bounds.width) << '"' << c.name << '"';
        if (c.height) {
            EXPECT_EQ(c.height, f->ascent + f->descent) << '"' << c.name << '"';
        }
        XFreeFontInfo(nullptr, f, 1);
    }
    setfont("-");
}

}  // namespace
