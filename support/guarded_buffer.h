// Frame buffers in plain memory for the library's buffer writers: the pixel
// size of a screen depth, a frame installed in the library's globals without
// any X server, and a buffer with guards on both sides.
#pragma once

#include "backend.h"   // pixel_bytes
#include "taloxx.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace talotest {

// Bytes per frame-buffer pixel at a screen depth, as the library's writers
// store them.
using core::pixel_bytes;

// Makes pixels (width x height at that depth) the library's frame buffer,
// in buffer mode, as an opening mode would leave the globals without a
// window.
inline void use_memory_frame(int depth, int width, int height, void *pixels) {
    Midepth = depth;
    Wancho = width;
    Walto = height;
    nbscreen = pixel_bytes(depth);
    tamaBuffer = nbscreen * width * height;
    pvx = static_cast<char *>(pixels);
    SETBUFFER = 1;
}

// Points the library at a frame buffer of its own surrounded by guard
// bytes, so that a test sees every store a writer makes, also one before
// the start or past the end (the sanitizer build catches any beyond the
// guards).  The previous buffer (pvx, tamaBuffer) comes back when the
// object goes.
class GuardedBuffer {
public:
    static constexpr unsigned char kGuard = 0xa5;

    // The library's buffer size (tamaBuffer bytes), zeroed, between guards
    // of 64 KiB of kGuard.
    GuardedBuffer() : GuardedBuffer(tamaBuffer, 0, 64 * 1024, kGuard) {}
    // rows full rows of Wancho pixels at the current pixel size (nbscreen)
    // with guard pixels before and after, every byte set to fill.
    explicit GuardedBuffer(int rows, uint8_t fill = 0, int guard = 1024)
        : GuardedBuffer(int64_t(rows) * Wancho * nbscreen, fill, int64_t(guard) * nbscreen, fill) {}
    ~GuardedBuffer() {
        pvx = saved_pvx_;
        tamaBuffer = saved_size_;
    }
    GuardedBuffer(const GuardedBuffer &) = delete;
    GuardedBuffer &operator=(const GuardedBuffer &) = delete;

    int64_t pixels() const { return size_ / bytes_; }

    // Pixel at offset off from pvx; offsets outside [0, pixels()) read the guards.
    uint32_t at(int64_t off) const {
        const unsigned char *p = bytes() + guard_ + off * bytes_;
        switch (bytes_) {
        case 1: return *p;
        case 2: {
            uint16_t v;
            memcpy(&v, p, 2);
            return v;
        }
        default: {
            uint32_t v;
            memcpy(&v, p, 4);
            return v;
        }
        }
    }

    // What a pixel nobody wrote holds.
    uint32_t untouched() const {
        uint32_t v = 0;
        memset(&v, fill_, size_t(bytes_));
        return v;
    }

    // Offset (in bytes) of the first guard byte that was overwritten, or -1.
    // Offsets before the buffer are negative and below -1.
    int64_t first_bad_guard() const {
        const unsigned char *b = bytes();
        for (int64_t i = 0; i < guard_; i++)
            if (b[i] != guard_fill_) return i - guard_ - 1;
        for (int64_t i = guard_ + size_; i < 2 * guard_ + size_; i++)
            if (b[i] != guard_fill_) return i - guard_;
        return -1;
    }
    // True when no byte before or after the buffer was written.
    bool guards_intact() const { return first_bad_guard() == -1; }

private:
    GuardedBuffer(int64_t size, uint8_t fill, int64_t guard, uint8_t guard_fill)
        : bytes_(nbscreen > 0 ? nbscreen : 1), guard_(guard), size_(size), fill_(fill),
          guard_fill_(guard_fill), saved_pvx_(pvx), saved_size_(tamaBuffer),
          words_(size_t((2 * guard + size + 3) / 4)) {
        memset(words_.data(), guard_fill_, words_.size() * 4);
        memset(bytes() + guard_, fill_, size_t(size_));
        pvx = reinterpret_cast<char *>(bytes() + guard_);
        tamaBuffer = int(size_);
    }
    unsigned char *bytes() { return reinterpret_cast<unsigned char *>(words_.data()); }
    const unsigned char *bytes() const { return reinterpret_cast<const unsigned char *>(words_.data()); }

    int bytes_;
    int64_t guard_, size_;
    uint8_t fill_, guard_fill_;
    char *saved_pvx_;
    int saved_size_;
    std::vector<uint32_t> words_;  // 32-bit storage keeps every pixel size aligned
};

// No frame buffer at all (pvx null, tamaBuffer 0), as before the first mode.
class NoBuffer {
public:
    NoBuffer() : saved_pvx_(pvx), saved_size_(tamaBuffer) {
        pvx = nullptr;
        tamaBuffer = 0;
    }
    ~NoBuffer() {
        pvx = saved_pvx_;
        tamaBuffer = saved_size_;
    }
    NoBuffer(const NoBuffer &) = delete;
    NoBuffer &operator=(const NoBuffer &) = delete;

private:
    char *saved_pvx_;
    int saved_size_;
};

}  // namespace talotest
