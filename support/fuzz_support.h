// Pieces shared by the fuzz targets: the input as a file the loaders can
// open, a frame buffer in plain memory at each pixel size, a private X server
// for the calls that allocate colours, and a check that a drawing call stored
// pixels only inside the rectangle it was given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzz {

// Path of an in-memory file (memfd) holding data; valid until the next call.
const char *input_path(const uint8_t *data, size_t size);

// The pixel sizes of the frame buffer, as Midepth values.
constexpr int kDepths[] = {8, 16, 24};

// A rectangle in frame-buffer pixels; it may lie partly or wholly outside.
struct Rect {
    int64_t x, y, w, h;
};

// A Wancho x Walto frame buffer of exactly tamaBuffer bytes from malloc, so
// the address sanitizer sees any store past its end.  It installs itself in
// the library globals (pvx, tamaBuffer, Wancho, Walto, Midepth, nbscreen)
// and buffer mode, and removes itself again.
class FrameBuffer {
public:
    explicit FrameBuffer(int depth, int width = 320, int height = 200);
    ~FrameBuffer();
    FrameBuffer(const FrameBuffer &) = delete;
    FrameBuffer &operator=(const FrameBuffer &) = delete;

    // Fills the buffer with a marker value, ready for expect_inside.
    void mark();
    // Aborts (a finding) when a pixel differs from the marker outside the
    // rows of r: row j of r covers the linear pixel offsets
    // (r.y + j) * width + r.x up to r.w pixels on, wrapping at the right edge.
    void expect_inside(const Rect &r, const char *what) const;

private:
    int width_, bytes_;
    char *mem_;
    std::vector<char> marker_;
};

// Starts a private Xvfb (killed with this process), points DISPLAY at it and
// opens the library window with mode(13).  False when no server starts.
bool open_private_display();

}  // namespace fuzz
