// Helpers for the palette, drawing and text tests: a palette whose entries
// give distinct pixels at every depth, a frame buffer with guard margins, and
// pixel sets read back from the frame buffer or the window.
#pragma once

#include "taloxx.h"
#include "xserver.h"

#include <X11/Xutil.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

namespace talotest {

using Point = std::pair<int, int>;  // (x, y)
using PointSet = std::set<Point>;

// 6-bit triple of entry n of the distinct palette: every component is a
// multiple of 9 or 21, so the entries stay distinct even with 5 bits per
// component (depth 15 and 16).
inline void distinct_rgb(int n, unsigned char *rgb) {
    rgb[0] = static_cast<unsigned char>(9 * (n & 7));
    rgb[1] = static_cast<unsigned char>(9 * ((n >> 3) & 7));
    rgb[2] = static_cast<unsigned char>(21 * ((n >> 6) & 3));
}

// Puts the distinct palette into pal and allocates it.
inline void load_distinct_palette() {
    for (int n = 0; n < 256; n++) distinct_rgb(n, pal + 3 * n);
    paletapal();
}

// Points the library at a frame buffer of its own size surrounded by guard
// bytes, so that a test can see a store before the start or past the end.
// The real buffer comes back when the object goes.
class GuardedBuffer {
public:
    static constexpr unsigned char kGuard = 0xa5;

    explicit GuardedBuffer(int margin_bytes = 64 * 1024)
        : margin_(margin_bytes), size_(tamaBuffer), saved_pvx_(pvx),
          words_((2 * size_t(margin_bytes) + size_t(size_) + 3) / 4) {
        memset(words_.data(), kGuard, words_.size() * 4);
        memset(inner(), 0, size_);
        pvx = inner();
    }
    ~GuardedBuffer() {
        pvx = saved_pvx_;
        tamaBuffer = size_;
    }
    GuardedBuffer(const GuardedBuffer &) = delete;
    GuardedBuffer &operator=(const GuardedBuffer &) = delete;

    // Offset (in bytes) of the first guard byte that was overwritten, or -1.
    // Offsets before the buffer are negative and below -1.
    long first_bad_guard() const {
        const unsigned char *b = bytes();
        for (long i = 0; i < margin_; i++)
            if (b[i] != kGuard) return i - margin_ - 1;
        for (long i = margin_ + size_; i < 2 * margin_ + size_; i++)
            if (b[i] != kGuard) return i - margin_;
        return -1;
    }

private:
    char *inner() { return reinterpret_cast<char *>(words_.data()) + margin_; }
    const unsigned char *bytes() const { return reinterpret_cast<const unsigned char *>(words_.data()); }

    int margin_;
    int size_;
    char *saved_pvx_;
    std::vector<uint32_t> words_;  // 32-bit storage keeps every pixel size aligned
};

// All pixels of the frame buffer at pvx, each widened to 32 bits.
inline std::vector<uint32_t> fb_pixels() {
    const size_t n = size_t(tamaBuffer) / nbscreen;
    std::vector<uint32_t> out(n);
    for (size_t i = 0; i < n; i++) {
        switch (nbscreen) {
        case 1: out[i] = reinterpret_cast<uint8_t *>(pvx)[i]; break;
        case 2: out[i] = reinterpret_cast<uint16_t *>(pvx)[i]; break;
        default: out[i] = reinterpret_cast<uint32_t *>(pvx)[i]; break;
        }
    }
    return out;
}

// Frame-buffer positions holding value v; stray is set when a pixel holds
// anything other than v or background.
inline PointSet fb_points(uint32_t v, uint32_t background, bool *stray) {
    PointSet s;
    const std::vector<uint32_t> px = fb_pixels();
    *stray = false;
    for (size_t i = 0; i < px.size(); i++) {
        if (px[i] == v)
            s.insert({int(i % Wancho), int(i / Wancho)});
        else if (px[i] != background)
            *stray = true;
    }
    return s;
}

// Window positions showing pixel v; stray as in fb_points.
inline PointSet window_points(unsigned long v, unsigned long background, bool *stray) {
    PointSet s;
    XImage *img = grab_window(0, 0, Wancho, Walto);
    *stray = false;
    for (int y = 0; y < Walto; y++)
        for (int x = 0; x < Wancho; x++) {
            const unsigned long p = XGetPixel(img, x, y);
            if (p == v)
                s.insert({x, y});
            else if (p != background)
                *stray = true;
        }
    XDestroyImage(img);
    return s;
}

// Every point of the rectangle x1..x2, y1..y2 (inclusive).
inline PointSet rect_points(int x1, int y1, int x2, int y2) {
    PointSet s;
    for (int y = y1; y <= y2; y++)
        for (int x = x1; x <= x2; x++) s.insert({x, y});
    return s;
}

}  // namespace talotest
