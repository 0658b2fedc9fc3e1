// What the core's drawing files share (core.cpp, pictures.cpp, text.cpp):
// the frame-buffer writers' guarded arithmetic.  Internal to the core: no
// program and no backend includes it.
#pragma once

#include "backend.h"

#include <algorithm>
#include <cstdint>

namespace core {

// The guarded span arithmetic every buffer writer shares: a pixel is stored
// only when its offset lies inside the buffer, before its start as well as
// past its end.  The pixel size comes from pixel_bytes (backend.h).

inline bool buffer_mode() { return SETBUFFER == 1; }

// Value every buffer writer stores for colour index n: its I2COLOR entry
// truncated to the pixel size (the allocated pixel's low byte at depth 8).
// Indexes use their low byte only.
template <class P>
inline P index_value(int n) {
    return P(I2COLOR[n & 255]);
}

// Frame buffer size in pixels of type P.
template <class P>
inline int64_t buffer_pixels() {
    return pvx ? int64_t(tamaBuffer) / int64_t(sizeof(P)) : 0;
}

// The shared cursor and end pointer of pixel type P (pv, pvs, pvi; pv1...).
template <class P> P *&cursor();
template <> inline uint8_t *&cursor<uint8_t>() { return pv; }
template <> inline uint16_t *&cursor<uint16_t>() { return pvs; }
template <> inline uint32_t *&cursor<uint32_t>() { return pvi; }
template <class P> P *&cursor_end();
template <> inline uint8_t *&cursor_end<uint8_t>() { return pv1; }
template <> inline uint16_t *&cursor_end<uint16_t>() { return pvs1; }
template <> inline uint32_t *&cursor_end<uint32_t>() { return pvi1; }

// Sets the end pointer of pixel type P to the first byte after the buffer.
template <class P>
inline void set_buffer_end() {
    cursor_end<P>() = reinterpret_cast<P *>(pvx + (pvx ? tamaBuffer : 0));
}

// Leaves the shared cursor at pixel offset off (only when it is inside).
template <class P>
inline void leave_cursor(int64_t off) {
    if (off >= 0 && off <= buffer_pixels<P>()) cursor<P>() = reinterpret_cast<P *>(pvx) + off;
}

// The part [a, b) of the span [0, len) at buffer offset off that lies in
// the buffer of npix pixels.
struct Span {
    int64_t a, b;
};
inline Span clip_span(int64_t off, int64_t len, int64_t npix) {
    Span s{std::max<int64_t>(0, -off), std::min<int64_t>(len, npix - off)};
    if (s.b < s.a) s.b = s.a;
    return s;
}

}  // namespace core
