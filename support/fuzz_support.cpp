#include "fuzz_support.h"

#include "guarded_buffer.h"
#include "taloxx.h"
#include "xvfb.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace fuzz {

const char *input_path(const uint8_t *data, size_t size) {
    static int fd = -1;
    static char path[64];
    if (fd < 0) {
        fd = memfd_create("fuzz-input", 0);
        if (fd < 0) abort();
        snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    }
    if (ftruncate(fd, 0) != 0) abort();
    for (size_t done = 0; done < size;) {
        const ssize_t n = pwrite(fd, data + done, size - done, off_t(done));
        if (n <= 0) abort();
        done += size_t(n);
    }
    return path;
}

FrameBuffer::FrameBuffer(int depth, int width, int height)
    : width_(width), bytes_(talotest::pixel_bytes(depth)) {
    const size_t size = size_t(width) * size_t(height) * size_t(bytes_);
    mem_ = static_cast<char *>(malloc(size));
    if (!mem_) abort();
    marker_.assign(size, 0);
    // A marker no 8-bit index pattern and no usual X pixel takes.
    for (size_t i = 0; i < size; i++) marker_[i] = char(0x5a ^ (i % 7));
    memcpy(mem_, marker_.data(), size);
    talotest::use_memory_frame(depth, width, height, mem_);
}

FrameBuffer::~FrameBuffer() {
    pvx = nullptr;
    tamaBuffer = 0;
    pv = pv1 = nullptr;
    pvs = pvs1 = nullptr;
    pvi = pvi1 = nullptr;
    free(mem_);
}

void FrameBuffer::mark() { memcpy(mem_, marker_.data(), marker_.size()); }

// Floor division for a possibly negative numerator.
static int64_t floor_div(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Whether n bytes at a and b are equal.  A loop of its own: memcmp would be
// traced by the engine's comparison hooks, which costs more than the drawing.
__attribute__((no_sanitize("address"))) static bool same(const char *a, const char *b, size_t n) {
    uint64_t diff = 0;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t x, y;
        memcpy(&x, a + i, 8);
        memcpy(&y, b + i, 8);
        diff |= x ^ y;
    }
    for (; i < n; i++) diff |= uint64_t(uint8_t(a[i]) ^ uint8_t(b[i]));
    return diff == 0;
}

void FrameBuffer::expect_inside(const Rect &r, const char *what) const {
    const int64_t npix = int64_t(marker_.size()) / bytes_;
    // Compare only the stretches between the rows of r, which are sorted by
    // their start and merged where a row longer than the buffer is wide
    // reaches into the next.
    int64_t pos = 0;  // first pixel not yet checked or allowed
    auto check_until = [&](int64_t end) {
        if (end <= pos) return;
        const size_t a = size_t(pos) * size_t(bytes_), n = size_t(end - pos) * size_t(bytes_);
        if (same(mem_ + a, marker_.data() + a, n)) return;
        int64_t p = pos;
        while (same(mem_ + size_t(p) * size_t(bytes_), marker_.data() + size_t(p) * size_t(bytes_),
                    size_t(bytes_)))
            p++;
        fprintf(stderr, "%s: pixel (%lld, %lld) written outside %lldx%lld at (%lld, %lld), %d-byte pixels\n",
                what, (long long)(p % width_), (long long)(p / width_), (long long)r.w, (long long)r.h,
                (long long)r.x, (long long)r.y, bytes_);
        abort();
    };
    if (r.w > 0 && r.h > 0) {
        const int64_t base = r.y * width_ + r.x;
        // Rows that end after pixel 0 and start before the buffer end.
        const int64_t jlo = std::max<int64_t>(0, floor_div(-base - r.w, width_) + 1);
        const int64_t jhi = std::min(r.h - 1, floor_div(npix - 1 - base, width_));
        for (int64_t j = jlo; j <= jhi; j++) {
            const int64_t start = base + j * width_;
            check_until(std::max<int64_t>(0, start));
            pos = std::max(pos, std::min(npix, start + r.w));
        }
    }
    check_until(npix);
}

bool open_private_display() {
    // Lives as long as the fuzzer; it also goes when the fuzzer is killed.
    static xvfb::Server *server = new xvfb::Server(24, {}, "640x480");
    if (!server->ok()) return false;
    server->make_default();
    mode(13);
    return true;
}

}  // namespace fuzz
