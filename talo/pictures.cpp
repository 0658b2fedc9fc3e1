// TALO's core: image blocks.  PCX pictures decoded into the 16 block slots
// or straight into the frame buffer, the blocks' palettes, rectangles of a
// block blitted into the frame buffer, and a window icon made from a block.
//
// Index of this file
//   [SECTION] Image blocks and PCX loading
//   [SECTION] Block blitting

#include "core.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace core;

//-----------------------------------------------------------------------------
// [SECTION] Image blocks and PCX loading
// grafi, grafip, CX, CY.  loadblock decodes a 256-colour PCX into a block
// slot, loadpcx straight into the frame buffer, paletablock makes a block's
// palette current.  pal doubles as the header scratch.
//-----------------------------------------------------------------------------

static constexpr int kHeaderBytes = 128;
static constexpr int kPaletteBytes = 768;
// pal and the block palettes move 769 bytes at a time: the 256 triples and
// the spare byte after them, which carries no colour.
static constexpr int kPaletteCopy = 769;
// A block's palette record: the copy and two bytes never used, the size the
// interface gives it.
static constexpr int kPaletteRecord = 771;

static bool valid_slot(int slot) { return slot >= 0 && slot < 16; }

// How a PCX file's pixels lie: the block's size (Xmax + 1 rounded up to
// even, Ymax + 1), the pixels each row of the file holds, and whether they
// are run-length encoded.
struct PcxLayout {
    int64_t width, height;
    int64_t row_pixels;  // the width, or an odd bytes-per-line (below)
    bool raw;            // Encoding 0: every byte is one pixel
    bool fits() const { return width <= 0xffff && height <= 0xffff; }
};
static PcxLayout pcx_layout(const unsigned char *h) {
    auto u16 = [h](int at) { return int64_t(h[at] | h[at + 1] << 8); };
    const int64_t xmin = u16(4), xmax = u16(8), ymax = u16(10), line = u16(66);
    int64_t w = xmax + 1;
    if (w & 1) w++;
    // Many writers give a row of odd width no pad byte and say so in its
    // bytes-per-line: such rows are read at that length, the block's extra
    // column left at index 0.  Any other bytes-per-line is not looked at.
    const bool odd_rows = (line & 1) && line == xmax - xmin + 1;
    return {w, ymax + 1, odd_rows ? line : w, h[2] == 0};
}

// Opens a PCX file and reads its header, rejecting (with error 13) files
// too short to hold the palette, pictures other than 8 bits in one plane,
// and sizes that do not fit 16 bits.  Returns null, with nothing changed,
// when the file is unusable.
static FILE *open_pcx(const char *path, unsigned char *header, PcxLayout &layout) {
    FILE *f = open_data_file(path);
    if (!f) return nullptr;
    long length = -1;
    if (fseek(f, 0, SEEK_END) == 0) length = ftell(f);
    memset(header, 0, kHeaderBytes);
    bool ok = length >= kPaletteBytes && fseek(f, 0, SEEK_SET) == 0;
    if (ok) {
        if (fread(header, 1, kHeaderBytes, f) == 0) ok = false;
        layout = pcx_layout(header);
        ok = ok && header[3] == 8 && header[65] == 1 && layout.fits();
    }
    if (!ok) {
        fclose(f);
        error(13);
        return nullptr;
    }
    return f;
}

// Decodes count pixels from the current file position.  Run-length encoded,
// a byte above 192 starts a run of (byte - 192) copies of the next byte and
// any other byte is one pixel; runs cross row ends and are cut at the end of
// the image.  Raw, every byte is one pixel.  Bytes past the end of the file
// read as 255.
template <class Sink>
static void decode_pixels(FILE *f, bool raw, int64_t count, Sink &&emit) {
    auto next = [f]() {
        const int b = getc(f);
        return b == EOF ? 255 : b;
    };
    while (count > 0) {
        int b = next(), run = 1;
        if (b > 192 && !raw) {
            run = b - 192;
            b = next();
        }
        for (; run > 0 && count > 0; run--, count--) emit(static_cast<unsigned char>(b));
    }
}

// The block's width x height pixels, row by row: each row's pixels from
// the file, then index 0 up to the block's width.
template <class Sink>
static void decode_image(FILE *f, const PcxLayout &l, Sink &&emit) {
    const int64_t pad = l.width - l.row_pixels;
    int64_t col = 0;
    decode_pixels(f, l.raw, l.row_pixels * l.height, [&](unsigned char v) {
        emit(v);
        if (++col < l.row_pixels) return;
        col = 0;
        for (int64_t k = 0; k < pad; k++) emit(0);
    });
}

// The last 768 bytes of the file into pal (the spare byte keeps its value),
// then all 769 bytes reduced from 8 to 6 bits.
static void read_palette(FILE *f) {
    if (fseek(f, -kPaletteBytes, SEEK_END) == 0) {
        size_t got = fread(pal, 1, kPaletteCopy, f);
        (void)got;  // a short file was rejected on opening
    }
    for (int k = 0; k < kPaletteCopy; k++) pal[k] = static_cast<unsigned char>(pal[k] >> 2);
}

static void empty_slot(int slot) {
    free(grafi[slot]);
    free(grafip[slot]);
    grafi[slot] = nullptr;
    grafip[slot] = nullptr;
}

void loadblock(int slot, const char *path) {
    if (!valid_slot(slot)) return;
    unsigned char header[kHeaderBytes];
    PcxLayout layout{};
    pf = open_pcx(path, header, layout);
    if (!pf) return;
    memcpy(pal, header, kHeaderBytes);

    empty_slot(slot);
    auto *image = static_cast<unsigned char *>(malloc(size_t(layout.width * layout.height + 4)));
    auto *palette = static_cast<unsigned char *>(malloc(kPaletteRecord));
    if (!image || !palette) {
        // Nothing half-loaded stays in the slot.
        free(image);
        free(palette);
        error(8);
        fclose(pf);
        return;
    }
    image[0] = static_cast<unsigned char>(layout.width);
    image[1] = static_cast<unsigned char>(layout.width >> 8);
    image[2] = static_cast<unsigned char>(layout.height);
    image[3] = static_cast<unsigned char>(layout.height >> 8);
    unsigned char *out = image + 4;
    decode_image(pf, layout, [&out](unsigned char v) { *out++ = v; });

    read_palette(pf);
    memcpy(palette, pal, kPaletteCopy);
    palette[769] = palette[770] = 0;
    grafi[slot] = image;
    grafip[slot] = palette;
    fclose(pf);
}

void loadpcx(const char *path) {
    unsigned char header[kHeaderBytes];
    PcxLayout layout{};
    pf = open_pcx(path, header, layout);
    if (!pf) return;
    read_palette(pf);
    paletapal();
    memcpy(pal, header, kHeaderBytes);
    fseek(pf, kHeaderBytes, SEEK_SET);

    const int64_t x0 = CX & 0xffff, y0 = CY & 0xffff;
    with_pixel_type([&]<class P>() {
        set_buffer_end<P>();
        P *fb = reinterpret_cast<P *>(pvx);
        const int64_t npix = buffer_pixels<P>();
        int64_t row = 0, col = 0, off = y0 * Wancho + x0;
        decode_image(pf, layout, [&](unsigned char v) {
            const int64_t at = off + row * Wancho + col;
            if (at >= 0 && at < npix) fb[at] = index_value<P>(v);
            if (++col == layout.width) {
                col = 0;
                row++;
            }
        });
        leave_cursor<P>(off + row * Wancho + col);
    });
    fclose(pf);
}

void paletablock(int slot) {
    if (!valid_slot(slot) || !grafip[slot]) return;
    memcpy(pal, grafip[slot], kPaletteCopy);
    paletapal();
}

//-----------------------------------------------------------------------------
// [SECTION] Block blitting
// putz and putblock copy block pixels into the frame buffer through
// I2COLOR.  One template loop per pixel size and transparency; the source
// is clipped to the block and the destination to the buffer.
//-----------------------------------------------------------------------------

static unsigned block_width(const unsigned char *b) { return b[0] | b[1] << 8; }
static unsigned block_height(const unsigned char *b) { return b[2] | b[3] << 8; }

// Translates n source indexes through I2COLOR into dst, 16 bytes of pixels
// at a time: the lookups of a group are independent and its store is one
// vector.  A transparent pixel keeps the value under it; that is a select
// on a vector compare, not a branch, since such pixels come at unpredictable
// places.
template <class P, bool Transparent>
static inline void blit_row(P *dst, const unsigned char *src, int64_t n, unsigned char key) {
    constexpr int kLanes = 16 / sizeof(P);
    typedef P Pixels __attribute__((vector_size(16)));
    typedef unsigned char Indexes __attribute__((vector_size(kLanes)));
    const int *lut = I2COLOR;
    int64_t i = 0;
    for (; i + kLanes <= n; i += kLanes) {
        const unsigned char *s = src + i;
        Pixels value = {};
        for (int k = 0; k < kLanes; k++) value[k] = P(lut[s[k]]);
        if constexpr (Transparent) {
            Indexes idx;
            Pixels under;
            memcpy(&idx, s, sizeof idx);
            memcpy(&under, dst + i, sizeof under);
            const Pixels keep = Pixels(__builtin_convertvector(idx, Pixels) == P(key));  // ones on the key
            value = (under & keep) | (value & ~keep);
        }
        memcpy(dst + i, &value, sizeof value);
    }
    for (; i < n; i++) {
        const unsigned char c = src[i];
        if (!Transparent || c != key) dst[i] = P(lut[c]);
    }
}

// Copies source columns [i0, i1) of rows [j0, j1) of the block rectangle at
// (sx, sy) to the buffer rectangle at (x, y).  Destination rows continue on
// the next buffer row when they pass the right edge.
template <class P, bool Transparent>
static void blit(const unsigned char *block, int64_t sx, int64_t sy, int64_t x, int64_t y,
                 int64_t i0, int64_t i1, int64_t j0, int64_t j1, unsigned char key) {
    set_buffer_end<P>();
    const int64_t bw = block_width(block);
    const unsigned char *pixels = block + 4;
    P *fb = reinterpret_cast<P *>(pvx);
    const int64_t npix = buffer_pixels<P>();
    const int64_t stride = Wancho;
    // The common case: every row lies wholly inside the buffer (rows start
    // further on as j grows), so no row needs clipping.
    const int64_t first = (y + j0) * stride + x + i0, end = (y + j1 - 1) * stride + x + i1;
    if (i1 > i0 && j1 > j0 && stride > 0 && first >= 0 && end <= npix) {
        const unsigned char *src = pixels + (sy + j0) * bw + sx + i0;
        P *dst = fb + first;
        for (int64_t j = j0; j < j1; j++, src += bw, dst += stride)
            blit_row<P, Transparent>(dst, src, i1 - i0, key);
        cursor<P>() = fb + end;
        return;
    }
    for (int64_t j = j0; j < j1; j++) {
        const unsigned char *src = pixels + (sy + j) * bw + sx;
        const int64_t off = (y + j) * stride + x;
        Span s = clip_span(off, i1, npix);
        s.a = std::max(s.a, i0);
        if (s.b <= s.a) continue;
        blit_row<P, Transparent>(fb + off + s.a, src + s.a, s.b - s.a, key);
        leave_cursor<P>(off + s.b);
    }
}

template <class P>
static void blit_any(bool transparent, const unsigned char *block, int64_t sx, int64_t sy,
                     int64_t x, int64_t y, int64_t i0, int64_t i1, int64_t j0, int64_t j1,
                     unsigned char key) {
    if (transparent)
        blit<P, true>(block, sx, sy, x, y, i0, i1, j0, j1, key);
    else
        blit<P, false>(block, sx, sy, x, y, i0, i1, j0, j1, key);
}

// Destination coordinates are taken as signed, so a position left of or
// above the buffer drops its pixels instead of wrapping into it.
static int64_t signed_coord(unsigned v) { return static_cast<int>(v); }

void putz(int slot, unsigned x, unsigned y, int sx, int sy, unsigned w, unsigned h) {
    if (!valid_slot(slot) || !grafi[slot]) return;
    const unsigned char *block = grafi[slot];
    const int64_t bw = block_width(block), bh = block_height(block);
    // Only the part of the source rectangle inside the block is copied.
    const int64_t i0 = std::max<int64_t>(0, -int64_t(sx));
    const int64_t i1 = std::min<int64_t>(w, bw - sx);
    const int64_t j0 = std::max<int64_t>(0, -int64_t(sy));
    const int64_t j1 = std::min<int64_t>(h, bh - sy);
    if (i1 <= i0 || j1 <= j0) return;
    const bool transparent = SETIM > 255;
    const auto key = static_cast<unsigned char>(SETIM & 255);
    with_pixel_type([&]<class P>() {
        blit_any<P>(transparent, block, sx, sy, signed_coord(x), signed_coord(y), i0, i1, j0, j1,
                    key);
    });
}

void putblock(int slot, unsigned x, unsigned y) {
    if (!valid_slot(slot) || !grafi[slot]) return;
    const unsigned char *block = grafi[slot];
    const unsigned bw = block_width(block), bh = block_height(block);
    // The loop bounds x + bw and y + bh are 16-bit: a block whose far edge
    // wraps past 65535 draws nothing in that direction.
    const uint16_t x16 = static_cast<uint16_t>(x), y16 = static_cast<uint16_t>(y);
    const int64_t cols = std::max(0, static_cast<uint16_t>(x16 + bw) - int(x16));
    const int64_t rows = std::max(0, static_cast<uint16_t>(y16 + bh) - int(y16));
    with_pixel_type([&]<class P>() {
        blit<P, false>(block, 0, 0, signed_coord(x), signed_coord(y), 0, cols, 0, rows, 0);
    });
}

// The icon's pixels: w x h art pixels (rows stride bytes apart) as a size x
// size square of 32-bit ARGB values (0: transparent) appended to out, the
// colours from a block palette.  Art that fits is scaled by the largest
// whole factor, larger art down to fit, each icon pixel taking the art pixel
// under its centre; the art is centred, the rest of the square transparent.
// background, when not null, is what the art was drawn on (the same layout):
// where the two agree the icon is transparent, as it is on key when keyed.
static void icon_square(const unsigned char *art, const unsigned char *background, int64_t stride, int64_t w,
                        int64_t h, const unsigned char *palette, bool keyed, unsigned char key, int size,
                        std::vector<unsigned long> &out) {
    const int64_t longest = std::max(w, h);
    // The scale num / den: a whole factor, or size / longest.
    const int64_t num = longest <= size ? size / longest : size, den = longest <= size ? 1 : longest;
    const int64_t iw = std::max<int64_t>(1, w * num / den), ih = std::max<int64_t>(1, h * num / den);
    const int64_t ox = (size - iw) / 2, oy = (size - ih) / 2;
    out.push_back(unsigned(size));
    out.push_back(unsigned(size));
    const size_t first = out.size();
    out.resize(first + size_t(size) * size_t(size), 0);
    auto wide = [](unsigned char v6) { return unsigned(v6 << 2 | v6 >> 4); };  // 6 bits to 8
    for (int64_t j = 0; j < ih; j++) {
        const int64_t y = std::min(h - 1, (2 * j + 1) * den / (2 * num));
        for (int64_t i = 0; i < iw; i++) {
            const int64_t x = std::min(w - 1, (2 * i + 1) * den / (2 * num));
            const unsigned char c = art[y * stride + x];
            if ((background && c == background[y * stride + x]) || (keyed && c == key)) continue;
            const unsigned char *rgb = palette + 3 * c;
            out[first + size_t((oy + j) * size + ox + i)] =
                0xff000000u | wide(rgb[0]) << 16 | wide(rgb[1]) << 8 | wide(rgb[2]);
        }
    }
}

// The icon of icono at sizes 16, 32 and 48, as _NET_WM_ICON lists them
// (width, height, pixels; again for each size); false, with out as it was,
// when a rectangle does not lie inside the block.
static bool block_icon(int slot, int sx, int sy, int w, int h, int bx, int by, std::vector<unsigned long> &out) {
    if (!valid_slot(slot) || !grafi[slot] || !grafip[slot] || w <= 0 || h <= 0) return false;
    const unsigned char *block = grafi[slot];
    const int64_t bw = block_width(block), bh = block_height(block);
    auto fits = [&](int64_t x, int64_t y) { return x >= 0 && y >= 0 && x + w <= bw && y + h <= bh; };
    const bool has_background = bx >= 0 && by >= 0;
    if (!fits(sx, sy) || (has_background && !fits(bx, by))) return false;
    const unsigned char *pixels = block + 4;
    const unsigned char *background = has_background ? pixels + by * bw + bx : nullptr;
    std::vector<unsigned long> icon;
    for (int size : {16, 32, 48})
        icon_square(pixels + sy * bw + sx, background, bw, w, h, grafip[slot], SETIM > 255,
                    static_cast<unsigned char>(SETIM & 255), size, icon);
    out = std::move(icon);
    return true;
}

void icono(int slot, int sx, int sy, int w, int h, int bx, int by) {
    std::vector<unsigned long> icon;
    if (block_icon(slot, sx, sy, w, h, bx, by, icon)) backend::set_icon(icon);
}
