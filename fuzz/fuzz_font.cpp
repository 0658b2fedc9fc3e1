// Fuzz target for the font reader.  The input is the font file: loadfont
// reads it, then impri draws every code 0 to 255 and printc, printn and error
// draw text at positions inside, on the edges of and outside a frame buffer,
// unscaled and scaled.  Every call must store pixels only inside its cells.
//
// The last input byte picks the scale (FONTX and FONTY 1 to 4), the two
// before it INK and PAPER; loadfont takes at most 2050 bytes, so in a longer
// input these bytes are not glyphs.  Characters from byte 2050 on, if any,
// are one more string for printc.  The pixel size (1, 2 or 4 bytes) is the
// input's length modulo 3.

#include "fuzz_support.h"
#include "taloxx.h"

#include <climits>
#include <cstring>
#include <string>

namespace {

struct Point {
    int x, y;
};
// Every code is drawn at a corner, across the buffer end and across the
// start; a few codes at the other edges, outside and far away.
constexpr Point kEveryCode[] = {{0, 0}, {316, 196}, {-4, -4}};
constexpr Point kSomeCodes[] = {{312, 192}, {319, 0},     {0, 199},       {-8, 100},
                                {100, -30}, {400, 10},    {10, 300},      {INT_MIN, 0},
                                {0, INT_MIN}, {INT_MAX, INT_MAX}};
constexpr int kFewCodes[] = {0, 'A', 254, 255};

// Cell size in pixels at the current scale.
int64_t cell_w() { return 8 * int64_t(FONTX); }
int64_t cell_h() { return 8 * int64_t(FONTY); }

void text_checked(fuzz::FrameBuffer &fb, const Point &p, const char *s) {
    fb.mark();
    printc(p.x, p.y, s);
    // Buffer mode draws at most 80 characters, side by side on one row.
    const int64_t n = int64_t(strnlen(s, 80));
    fb.expect_inside({p.x, p.y, n * cell_w(), cell_h()}, "printc");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    memset(tabla, 0, sizeof tabla);
    loadfont(fuzz::input_path(data, size));
    const uint8_t last = size ? data[size - 1] : 0;
    const int scale_x = 1 + (last & 3), scale_y = 1 + (last >> 2 & 3);
    const int ink = size >= 2 ? data[size - 2] : 1, paper = size >= 3 ? data[size - 3] : 0;
    std::string extra;
    if (size > 2050) extra.assign(reinterpret_cast<const char *>(data) + 2050, size - 2050);

    fuzz::FrameBuffer fb(fuzz::kDepths[size % 3]);
    for (int n = 0; n < 256; n++) I2COLOR[n] = int(0x01000193u * unsigned(n + 1));
    INK = ink;
    PAPER = paper;
    for (int scaled = 0; scaled < 2; scaled++) {
        FONTX = scaled ? scale_x : 1;
        FONTY = scaled ? scale_y : 1;
        for (const Point &p : kEveryCode) {
            // Scaled cells are up to 16 times larger: every code only where
            // the cell crosses the buffer end.
            const bool every = !scaled || (p.x == 316 && p.y == 196);
            fb.mark();
            if (every)
                for (int code = 0; code < 256; code++) impri(p.x, p.y, code);
            else
                for (int code : kFewCodes) impri(p.x, p.y, code);
            fb.expect_inside({p.x, p.y, cell_w(), cell_h()}, "impri");
        }
        for (const Point &p : kSomeCodes) {
            fb.mark();
            for (int code : kFewCodes) impri(p.x, p.y, code);
            fb.expect_inside({p.x, p.y, cell_w(), cell_h()}, "impri");
        }
        text_checked(fb, {0, 0}, "MAXIMAS PUNTUACIONES");
        text_checked(fb, {300, 196}, "GAME OVER");
        // 100 characters: only 80 may be drawn.
        text_checked(fb, {-16, 50}, std::string(100, 'M').c_str());
        if (!extra.empty()) text_checked(fb, {8, 8}, extra.c_str());

        fb.mark();
        printn(230, 190, -2147483647 - 1);
        fb.expect_inside({230, 190, 11 * cell_w(), cell_h()}, "printn");
        fb.mark();
        error(size ? int(data[0]) - 128 : 2);
        fb.expect_inside({0, 0, 21 * cell_w(), cell_h()}, "error");
    }
    FONTX = FONTY = 1;
    return 0;
}
