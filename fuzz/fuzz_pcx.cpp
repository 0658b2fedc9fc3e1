// Fuzz target for the PCX readers.  The input is the picture file: loadblock
// reads it into block slot 1, then every blit the game makes from its sheet
// and whole-block blits at edge destinations draw it into a frame buffer;
// loadpcx then decodes it straight into the buffer at three destinations.
// Every call must store pixels only inside its destination rectangle.  The
// pixel size (1, 2 or 4 bytes) is the input's length modulo 3, so the seeds
// and the mutations cover all three.
//
// Header bytes that do not decide the block's size steer the harness: Xmin
// and Ymin (bytes 4-7) are one of the loadpcx destinations, and bytes 16-27
// of the header palette give one more putz rectangle (signed destination and
// source corners, unsigned size, 16 bits each).
//
// loadpcx allocates the picture's colours, so the target opens the library
// window on a private Xvfb once; without one it leaves loadpcx out.

#include "fuzz_support.h"
#include "taloxx.h"

#include <cstdio>
#include <cstdlib>

namespace {

// A header may declare up to 65534 x 65535 pixels (4 GB), which loadblock
// allocates and decodes whatever the file holds.  The harness leaves such
// inputs out; the bound is the fuzzer's, not the library's.
constexpr int64_t kMaxPixels = 4 << 20;

struct Point {
    int x, y;
};
// Whole-block destinations: a corner, past the right and bottom edges,
// above and left of the buffer (reaching the blitters as large unsigned
// values), the last row, and far outside.
constexpr Point kDests[] = {{0, 0}, {310, 190}, {-8, -8}, {-100, 50}, {0, 199}, {1000, 1000}};

// The pictures the game cuts out of its sheet, at the places it puts them.
struct Region {
    int sx, sy, w, h, x, y;
};
constexpr Region kRegions[] = {
    {0, 0, 106, 16, 0, 30},     {0, 0, 106, 16, 80, 70},     // title logo
    {113, 0, 49, 15, 30, 120},  {113, 0, 49, 15, 110, 80},   // emblem, upper piece
    {179, 10, 28, 22, 40, 140}, {179, 10, 28, 22, 120, 50},  // emblem, lower piece
};
// Tiles: a cell of the well, its bottom right cell, the preview, an edge.
constexpr Point kTileDests[] = {{116, 0}, {196, 176}, {244, 96}, {310, 190}};

bool have_display = false;

int16_t s16(const uint8_t *p) { return int16_t(p[0] | p[1] << 8); }
uint16_t u16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }

// The size a header declares and whether the loaders take the file.
struct Declared {
    int64_t w = 0, h = 0;
    bool accepted = false;
};
Declared declared(const uint8_t *data, size_t size) {
    Declared d;
    if (size < 12) return d;
    d.w = u16(data + 8) + 1;
    if (d.w & 1) d.w++;
    d.h = u16(data + 10) + 1;
    d.accepted = size >= 768 && data[3] == 8 && data[65] == 1 && d.w <= 0xffff && d.h <= 0xffff;
    return d;
}

// Where error() prints its longest message: 21 cells of 8 x 8 at (0, 0).
constexpr fuzz::Rect kErrorText{0, 0, 21 * 8, 8};

[[noreturn]] void finding(const char *what) {
    fprintf(stderr, "fuzz_pcx: %s\n", what);
    abort();
}

void putz_checked(fuzz::FrameBuffer &fb, int x, int y, int sx, int sy, int64_t w, int64_t h,
                  const char *what) {
    fb.mark();
    putz(1, unsigned(x), unsigned(y), sx, sy, unsigned(w), unsigned(h));
    fb.expect_inside({x, y, w, h}, what);
}

void draw_block(fuzz::FrameBuffer &fb, const uint8_t *data, size_t size) {
    const unsigned char *block = grafi[1];
    const int64_t bw = block[0] | block[1] << 8, bh = block[2] | block[3] << 8;
    for (const Point &d : kDests) {
        fb.mark();
        putblock(1, unsigned(d.x), unsigned(d.y));
        fb.expect_inside({d.x, d.y, bw, bh}, "putblock");
        SETIM = 0;
        putz_checked(fb, d.x, d.y, 0, 0, bw, bh, "putz of the whole block");
        SETIM = 256 + block[4];  // the first pixel's colour transparent
        putz_checked(fb, d.x, d.y, 0, 0, bw, bh, "transparent putz of the whole block");
        SETIM = 0;
    }
    for (const Region &r : kRegions) putz_checked(fb, r.x, r.y, r.sx, r.sy, r.w, r.h, "putz of a region");
    for (const Point &d : kTileDests)
        for (int k = 0; k < 8; k++) putz_checked(fb, d.x, d.y, 16 * k, 17, 16, 16, "putz of a tile");
    if (size >= 28) {
        const uint8_t *p = data + 16;
        putz_checked(fb, s16(p), s16(p + 2), s16(p + 4), s16(p + 6), u16(p + 8), u16(p + 10),
                     "putz of the header's rectangle");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    have_display = fuzz::open_private_display();
    if (!have_display) fprintf(stderr, "fuzz_pcx: no X server, loadpcx is left out\n");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const Declared decl = declared(data, size);
    if (decl.w * decl.h > kMaxPixels) return 0;
    const char *path = fuzz::input_path(data, size);
    free(grafi[1]);
    free(grafip[1]);
    grafi[1] = grafip[1] = nullptr;
    FONTX = FONTY = 1;
    fuzz::FrameBuffer fb(fuzz::kDepths[size % 3]);
    for (int n = 0; n < 256; n++) I2COLOR[n] = int(0x01000193u * unsigned(n + 1));

    // Loading draws nothing but a message.
    fb.mark();
    loadblock(1, path);
    fb.expect_inside(kErrorText, "loadblock");
    if (decl.accepted != (grafi[1] != nullptr) || (grafi[1] != nullptr) != (grafip[1] != nullptr))
        finding("loadblock: the slot does not match the header's verdict");
    if (grafi[1] && ((grafi[1][0] | grafi[1][1] << 8) != decl.w || (grafi[1][2] | grafi[1][3] << 8) != decl.h))
        finding("loadblock: the block's size differs from the declared one");
    if (grafi[1]) draw_block(fb, data, size);
    if (!have_display) return 0;

    // The corner, the header's Xmin/Ymin, and past the right and bottom edges.
    const Point at[] = {{0, 0}, {size >= 8 ? u16(data + 4) : 0, size >= 8 ? u16(data + 6) : 0}, {311, 190}};
    for (const Point &p : at) {
        CX = p.x;
        CY = p.y;
        fb.mark();
        loadpcx(path);
        fb.expect_inside(decl.accepted ? fuzz::Rect{CX & 0xffff, CY & 0xffff, decl.w, decl.h} : kErrorText,
                         "loadpcx");
    }
    return 0;
}
