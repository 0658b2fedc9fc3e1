// A plain-memory frame buffer with guard pixels on both sides, put in place of
// the library's own (pvx, tamaBuffer) for the life of the object.  A test sees
// every store a writer makes, including any before or after the buffer, and
// the sanitizer build catches any that go past the guards.
#pragma once

#include "taloxx.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace talotest {

class GuardedBuffer {
public:
    // rows full rows of Wancho pixels at the current pixel size (nbscreen),
    // every byte set to fill, with guard pixels before and after.
    explicit GuardedBuffer(int rows, uint8_t fill = 0, int guard = 1024)
        : bytes_(nbscreen), guard_(int64_t(guard) * nbscreen),
          size_(int64_t(rows) * Wancho * nbscreen), fill_(fill),
          mem_(size_t(2 * guard_ + size_), fill), old_pvx_(pvx), old_size_(tamaBuffer) {
        pvx = reinterpret_cast<char *>(mem_.data() + guard_);
        tamaBuffer = int(size_);
    }
    ~GuardedBuffer() {
        pvx = old_pvx_;
        tamaBuffer = old_size_;
    }
    GuardedBuffer(const GuardedBuffer &) = delete;
    GuardedBuffer &operator=(const GuardedBuffer &) = delete;

    int64_t pixels() const { return size_ / bytes_; }

    // Pixel at offset off from pvx; offsets outside [0, pixels()) read the guards.
    uint32_t at(int64_t off) const {
        const uint8_t *p = mem_.data() + guard_ + off * bytes_;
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

    // True when no byte before or after the buffer was written.
    bool guards_intact() const {
        for (int64_t k = 0; k < guard_; k++)
            if (mem_[size_t(k)] != fill_ || mem_[size_t(guard_ + size_ + k)] != fill_) return false;
        return true;
    }

private:
    int bytes_;
    int64_t guard_, size_;
    uint8_t fill_;
    std::vector<uint8_t> mem_;
    char *old_pvx_;
    int old_size_;
};

// No frame buffer at all (pvx null, tamaBuffer 0), as before the first mode.
class NoBuffer {
public:
    NoBuffer() : old_pvx_(pvx), old_size_(tamaBuffer) {
        pvx = nullptr;
        tamaBuffer = 0;
    }
    ~NoBuffer() {
        pvx = old_pvx_;
        tamaBuffer = old_size_;
    }
    NoBuffer(const NoBuffer &) = delete;
    NoBuffer &operator=(const NoBuffer &) = delete;

private:
    char *old_pvx_;
    int old_size_;
};

}  // namespace talotest
