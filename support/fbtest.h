// Helpers for the tests of the library's writers: a palette whose entries
// give distinct pixels at every depth, the guarded frame buffer
// (guarded_buffer.h), and pixels read back from the frame buffer or the window.
#pragma once

#include "xserver.h"  // gtest before Xlib

#include "guarded_buffer.h"
#include "taloxx.h"

#include <X11/Xutil.h>

#include <cstdint>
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
