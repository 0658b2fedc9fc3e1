// Writer for 8-bit, single-plane, run-length encoded PCX pictures with a
// 256-colour palette: the format the library's loadblock and loadpcx read.
// Used by the data tools, the tests and the fuzz seed generators.
#ifndef PCXWRITE_H
#define PCXWRITE_H

#include <cstdint>
#include <string>
#include <vector>

namespace pcx {

// How the lines are stored. The default is the format's own: lines of an
// even number of bytes, run-length encoded. Many other writers give lines of
// an odd width no pad byte, and some store the pixels raw; these options
// write the same header fields and data, for testing readers against them.
struct Layout {
    bool pad_odd_lines = true;  // false: bytes per line is the width itself
    bool compress = true;       // false: Encoding 0, one byte per pixel
};

// Encodes a width x height picture of colour indexes (row by row, no padding)
// with its palette (256 RGB triples of 8-bit values, 768 bytes). Odd widths
// get one pad pixel of index 0 per line, since PCX lines hold an even number
// of bytes, unless the layout says otherwise. Width and height must be 1 to
// 65535.
std::vector<uint8_t> encode(int width, int height, const uint8_t *pixels,
                            const uint8_t *palette, Layout layout = {});

// encode() written to `path`; false when the file cannot be written.
bool write(const std::string &path, int width, int height,
           const uint8_t *pixels, const uint8_t *palette, Layout layout = {});

}  // namespace pcx

#endif  // PCXWRITE_H
