// error's choice of message, read back from the frame buffer through a font
// whose glyphs spell their own codes, and the placeholder routines' output.
#include "xserver.h"
#include "taloxx.h"

#include <X11/Xutil.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

namespace {

using namespace talotest;

constexpr int kInk = 9, kPaper = 4;

class Error : public ::testing::Test {
protected:
    void SetUp() override {
        open_library_window();
        // Distinct values for ink and paper, neither equal to the zeroed buffer.
        use_ink_and_paper(kInk, 0x00fedcba, kPaper, 0x00135791);
        // Every row of glyph c is the byte c.
        for (int c = 0; c < 255; c++) memset(tabla + 8 * c, c, 8);
    }
};

// Reads back the cells drawn from (0, 0) rightwards: each row of a cell
// gives the code back, bit 7 leftmost.  The text ends at the first cell
// that holds neither ink nor paper; a cell whose rows disagree reads '?'.
std::string drawn_text() {
    std::string s;
    for (int cell = 0; cell < Wancho / 8; cell++) {
        int code = -1;
        for (int r = 0; r < 8; r++) {
            int row = 0;
            for (int b = 0; b < 8; b++) {
                const uint32_t v = fb_pixel(8 * cell + b, r);
                if (v == fb_value(kInk))
                    row |= 0x80 >> b;
                else if (v != fb_value(kPaper))
                    return s;
            }
            code = r == 0 || row == code ? row : '?';
        }
        s += char(code);
    }
    return s;
}

bool row_untouched(int y) {
    for (int x = 0; x < Wancho; x++)
        if (fb_pixel(x, y) != 0) return false;
    return true;
}

TEST_F(Error, CodeChoosesTheMessageDrawnAtTheTopLeft) {
    struct Case {
        int code;
        const char *message;
    } cases[] = {
        {2, "Fichero no encontrado"}, {8, "Memoria insuficiente"}, {13, "Dato invalido"},
        {0, "Error desconocido"},     {-1, "Error desconocido"},   {99, "Error desconocido"},
    };
    XImage *before = grab_window(0, 0, Wancho, 16);
    for (const Case &c : cases) {
        SCOPED_TRACE("error(" + std::to_string(c.code) + ")");
        memset(pvx, 0, tamaBuffer);
        error(c.code);
        EXPECT_EQ(drawn_text(), c.message);
        EXPECT_TRUE(row_untouched(8)) << "drawn below the first cell row";
    }
    // In buffer mode only the frame buffer changes.
    XImage *after = grab_window(0, 0, Wancho, 16);
    EXPECT_EQ(memcmp(before->data, after->data, size_t(before->bytes_per_line) * 16), 0)
        << "the window changed";
    XDestroyImage(before);
    XDestroyImage(after);
}

TEST(Placeholders, PrintTheirNoticeOrNothing) {
    struct Case {
        const char *what;
        std::function<void()> call;
        const char *printed;
    } cases[] = {
        {"getz twice", [] { getz(); getz(); },
         "rutina de getz no implementada rutina de getz no implementada "},
        {"getblock", [] { getblock(); }, "rutina de getblock no implementada "},
        {"mouses", [] { mouses(); }, "rutina mouses no implementada"},
        {"fade", [] { fade(); }, ""},
        {"sonido", [] { sonido(); }, ""},
        {"Sbeep", [] { Sbeep(3000); Sbeep(0); }, ""},
    };
    for (const Case &c : cases) {
        testing::internal::CaptureStdout();
        c.call();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.what;
    }
}

}  // namespace
