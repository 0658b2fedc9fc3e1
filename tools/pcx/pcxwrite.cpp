#include "pcxwrite.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace pcx {

namespace {

void put16(std::vector<uint8_t> &out, size_t at, unsigned v) {
    out[at] = uint8_t(v & 0xFF);
    out[at + 1] = uint8_t(v >> 8);
}

// A byte below 0xC0 stands for itself; every run longer than one and every
// value from 0xC0 up needs a count byte (0xC0 | count, count 1..63) first.
void put_run(std::vector<uint8_t> &out, uint8_t value, int count) {
    if (count == 1 && value < 0xC0) {
        out.push_back(value);
        return;
    }
    out.push_back(uint8_t(0xC0 | count));
    out.push_back(value);
}

}  // namespace

std::vector<uint8_t> encode(int width, int height, const uint8_t *pixels,
                            const uint8_t *palette, Layout layout) {
    if (width < 1 || width > 65535 || height < 1 || height > 65535)
        throw std::invalid_argument("pcx::encode: size out of range");
    const int line_bytes = layout.pad_odd_lines ? width + (width & 1) : width;

    std::vector<uint8_t> out(128, 0);
    out[0] = 10;  // manufacturer
    out[1] = 5;   // version: 256-colour palette at the end
    out[2] = layout.compress;  // encoding: 1 run-length, 0 raw
    out[3] = 8;   // bits per pixel per plane
    put16(out, 4, 0);            // Xmin
    put16(out, 6, 0);            // Ymin
    put16(out, 8, width - 1);    // Xmax
    put16(out, 10, height - 1);  // Ymax
    put16(out, 12, 72);          // horizontal resolution, dpi
    put16(out, 14, 72);          // vertical resolution, dpi
    out[65] = 1;                 // planes
    put16(out, 66, line_bytes);  // bytes per line
    put16(out, 68, 1);           // palette holds colours, not grey levels

    // Runs never cross a line end, as readers of the format expect.
    std::vector<uint8_t> line(line_bytes, 0);
    for (int y = 0; y < height; ++y) {
        const uint8_t *row = pixels + size_t(y) * width;
        std::copy(row, row + width, line.begin());
        if (!layout.compress) {
            out.insert(out.end(), line.begin(), line.end());
            continue;
        }
        for (int x = 0; x < line_bytes;) {
            const uint8_t v = line[x];
            int n = 1;
            while (x + n < line_bytes && line[x + n] == v && n < 63) ++n;
            put_run(out, v, n);
            x += n;
        }
    }

    out.push_back(0x0C);  // marker before the 256-colour palette
    out.insert(out.end(), palette, palette + 768);
    return out;
}

bool write(const std::string &path, int width, int height,
           const uint8_t *pixels, const uint8_t *palette, Layout layout) {
    const std::vector<uint8_t> bytes = encode(width, height, pixels, palette, layout);
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace pcx
