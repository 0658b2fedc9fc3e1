// setfont on a server that has only its built-in fonts: the known names are
// missing there, so each takes the fallback row and the program goes on.
// gtest first: Xlib's macros (None, Bool) clash with its names.
#include <gtest/gtest.h>

#include "taloxx.h"
#include "xserver.h"

#include <X11/Xutil.h>

using namespace talotest;

namespace {

// The library's display is a server started with "-fp built-ins" (fonts
// "6x13", "fixed" and "cursor" only), made the default before mode runs.
class BuiltinFontsServer : public ::testing::Environment {
public:
    void SetUp() override {
        server_ = new Xserver(test_depth(), {"-fp", "built-ins"});
        server_->make_default();
        mode(13);
        XSync(Midisplay, False);
    }
    void TearDown() override {
        mode(2);
        delete server_;
    }

private:
    Xserver *server_ = nullptr;
};
const auto *registered = ::testing::AddGlobalTestEnvironment(new BuiltinFontsServer);

void expect_fallback(const char *name) {
    EXPECT_EQ(6, FONTXX) << name;
    EXPECT_EQ(8, FONTYY) << name;
    EXPECT_EQ(1, FONTX) << name;
    EXPECT_EQ(1, FONTY) << name;
    ASSERT_NE(0u, Mifont) << name;
    XGCValues v;
    XGetGCValues(Midisplay, Migc, GCFont, &v);
    EXPECT_EQ(Mifont, v.font) << name << ": the fallback is the GC's font";
}

TEST(FontFallback, ModeLoadsThePatternFont) { expect_fallback("-"); }

TEST(FontFallback, MissingKnownFontsTakeTheFallbackRow) {
    XFontStruct *real = XLoadQueryFont(Midisplay, "8x16");
    ASSERT_EQ(nullptr, real) << "the server must lack the known fonts";
    for (const char *name : {"8x16", "9x15", "6x10", "7x14"}) {
        FONTX = FONTY = FONTXX = FONTYY = 99;
        Mifont = 0;
        setfont(name);
        XSync(Midisplay, False);  // an unreported font error would end the process here
        expect_fallback(name);
    }
}

// Direct-mode text still shows with the fallback font: its two cells of 6 x
// FONTYY pixels hold ink and paper.
TEST(FontFallback, DirectTextShowsInTheFallbackFont) {
    setfont("8x16");
    expect_fallback("8x16");
    paleta();
    SETBUFFER = 0;
    INK = 4;
    PAPER = 7;
    printc(0, 0, "OK");
    SETBUFFER = 1;
    XImage *img = grab_window(0, 0, 2 * FONTXX, FONTYY);
    int ink = 0, paper = 0;
    for (int y = 0; y < FONTYY; y++)
        for (int x = 0; x < 2 * FONTXX; x++) {
            const unsigned long p = XGetPixel(img, x, y);
            ink += p == window_value(INK);
            paper += p == window_value(PAPER);
        }
    XDestroyImage(img);
    EXPECT_GT(ink, 0) << "no ink in the text's cells";
    EXPECT_GT(paper, 0) << "no paper in the text's cells";
}

}  // namespace
