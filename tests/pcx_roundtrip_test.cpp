// Pictures written by pcx::encode, in every layout it offers, come back from
// loadblock pixel for pixel, odd widths with their pad column, palettes
// reduced to 6 bits; the encoded file keeps the layout other PCX readers
// expect; the game's sheet decodes to its pinned block and within the
// palette rules the game relies on.
#include "files.h"
#include "pcxwrite.h"
#include "xserver.h"

#include <taloxx.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

struct Picture {
    int w, h;
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> palette;
};

Picture make_picture(int w, int h, const std::function<int(int, int)> &pixel) {
    Picture p{w, h, std::vector<uint8_t>(size_t(w) * h), std::vector<uint8_t>(768)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p.pixels[size_t(y) * w + x] = uint8_t(pixel(x, y));
    // Every byte value appears, low bits included, so the 6-bit reduction shows.
    for (int i = 0; i < 768; ++i) p.palette[i] = uint8_t(i * 37 + 11);
    return p;
}

std::vector<uint8_t> encode(const Picture &p) {
    return pcx::encode(p.w, p.h, p.pixels.data(), p.palette.data());
}

struct Case {
    const char *name;
    Picture picture;
};

std::vector<Case> cases() {
    uint32_t seed = 12345;
    auto noise = [&seed](int, int) {  // runs of random length and value
        seed = seed * 1103515245u + 12345u;
        return int(seed >> 29) == 0 ? int(seed >> 16 & 0xFF) : -1;
    };
    int last = 0;
    return {
        {"a single pixel of an escaped value", make_picture(1, 1, [](int, int) { return 0xC0; })},
        {"an odd width, padded by one pixel a line",
         make_picture(5, 3, [](int x, int y) { return x * 16 + y + 1; })},
        {"a run longer than 63 pixels, split", make_picture(200, 2, [](int, int) { return 7; })},
        {"runs of exactly 63 and 64 pixels in an odd width",
         make_picture(127, 2, [](int x, int) { return x < 63 ? 9 : 10; })},
        {"values from 0xC0 up, single and in runs",
         make_picture(131, 4, [](int x, int y) {
             return x < 70 ? 0xC0 + (x / (1 + y)) % 64 : (x < 100 ? 0xFF : 0xBF + x % 2);
         })},
        {"every value once", make_picture(256, 1, [](int x, int) { return x; })},
        {"a screen of random runs", make_picture(320, 200, [&](int x, int y) {
             const int v = noise(x, y);
             if (v >= 0) last = v;
             return last;
         })},
    };
}

// Writes every case in the given layout and loads it back into slot 3.
void expect_cases_read_back(pcx::Layout layout) {
    const std::string path = "pcx_roundtrip.pcx";
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.name);
        const Picture &p = c.picture;
        ASSERT_TRUE(pcx::write(path, p.w, p.h, p.pixels.data(), p.palette.data(), layout));
        loadblock(3, path.c_str());
        std::remove(path.c_str());
        ASSERT_NE(grafi[3], nullptr);
        ASSERT_NE(grafip[3], nullptr);

        const int bw = p.w + (p.w & 1);
        const unsigned char *rec = grafi[3];
        EXPECT_EQ(rec[0] | rec[1] << 8, bw);
        EXPECT_EQ(rec[2] | rec[3] << 8, p.h);
        int wrong = 0;
        for (int y = 0; y < p.h; ++y)
            for (int x = 0; x < bw; ++x) {
                const int want = x < p.w ? p.pixels[size_t(y) * p.w + x] : 0;  // pad pixel 0
                if (rec[4 + size_t(y) * bw + x] != want && wrong++ < 5)
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ") is "
                                  << int(rec[4 + size_t(y) * bw + x]) << ", want " << want;
            }
        EXPECT_EQ(wrong, 0);
        for (int i = 0; i < 768; ++i)
            ASSERT_EQ(grafip[3][i], p.palette[i] >> 2) << "palette byte " << i;
    }
}

TEST(PcxRoundTrip, LoadblockReadsBackWhatTheWriterEncoded) { expect_cases_read_back({}); }

// Lines of odd width without their pad byte, raw pixels, and both: the
// block is the same as from the format's own layout.
TEST(PcxRoundTrip, OtherWritersLayoutsReadBackAlike) {
    const struct {
        const char *name;
        pcx::Layout layout;
    } layouts[] = {
        {"odd lines unpadded", {false, true}},
        {"raw pixels", {true, false}},
        {"raw pixels, odd lines unpadded", {false, false}},
    };
    for (const auto &l : layouts) {
        SCOPED_TRACE(l.name);
        expect_cases_read_back(l.layout);
    }
}

TEST(PcxRoundTrip, EncodedFileKeepsTheStandardLayout) {
    const Picture p = make_picture(131, 3, [](int x, int y) { return x < 90 ? y : 0xC0 + x % 3 * 16; });
    const std::vector<uint8_t> f = encode(p);
    auto u16 = [&f](size_t at) { return f[at] | f[at + 1] << 8; };
    EXPECT_EQ(f[0], 10);        // manufacturer
    EXPECT_EQ(f[1], 5);         // version with a 256-colour palette
    EXPECT_EQ(f[2], 1);         // run-length encoded
    EXPECT_EQ(f[3], 8);         // bits per pixel
    EXPECT_EQ(u16(4), 0);       // Xmin
    EXPECT_EQ(u16(6), 0);       // Ymin
    EXPECT_EQ(u16(8), 130);     // Xmax
    EXPECT_EQ(u16(10), 2);      // Ymax
    EXPECT_EQ(f[65], 1);        // planes
    EXPECT_EQ(u16(66), 132);    // bytes per line, even
    ASSERT_GT(f.size(), 128u + 769u);
    EXPECT_EQ(f[f.size() - 769], 0x0C);
    EXPECT_TRUE(std::equal(p.palette.begin(), p.palette.end(), f.end() - 768));

    // Decoded the usual way, every scan line ends exactly at a run's end.
    size_t at = 128;
    for (int y = 0; y < p.h; ++y) {
        int n = 0;
        while (n < 132) {
            const uint8_t b = f[at++];
            if (b >= 0xC0) {
                EXPECT_GT(b, 0xC0) << "a run of no pixels";
                n += b & 0x3F;
                ++at;
            } else {
                ++n;
            }
        }
        EXPECT_EQ(n, 132) << "line " << y << " runs on into the next";
    }
    EXPECT_EQ(at, f.size() - 769);
}

// The sheet decodes to the same block record and palette as before the
// reader learned other writers' layouts.  A deliberate change of the sheet's
// art changes this value with it.
TEST(GameSheet, DecodesToThePinnedBlock) {
    loadblock(1, (talotest::data_dir() + "/zafi.pcx").c_str());
    ASSERT_NE(grafi[1], nullptr);
    const unsigned char *rec = grafi[1];
    const size_t record = size_t(rec[0] | rec[1] << 8) * size_t(rec[2] | rec[3] << 8) + 4;
    uint64_t hash = 0xcbf29ce484222325u;  // 64-bit FNV-1a over the record, then the palette
    auto add = [&hash](const unsigned char *p, size_t n) {
        for (size_t i = 0; i < n; i++) hash = (hash ^ p[i]) * 0x100000001b3u;
    };
    add(rec, record);
    add(grafip[1], 769);
    EXPECT_EQ(record, 320u * 200u + 4u);
    EXPECT_EQ(hash, 0x2e8a6f8baf827f0dU);
}

// The sheet as the game loads it: the entries 0..15 are replaced by the
// default colours, so the sheet must not draw with them, and the whole
// palette must fit an 8-bit colormap beside those defaults.
TEST(GameSheet, DecodesWithinThePaletteRules) {
    const std::string path = talotest::data_dir() + "/zafi.pcx";
    FILE *f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr) << path << " is missing";
    std::fclose(f);
    loadblock(1, path.c_str());
    ASSERT_NE(grafi[1], nullptr);

    const unsigned char *rec = grafi[1];
    const int w = rec[0] | rec[1] << 8, h = rec[2] | rec[3] << 8;
    EXPECT_GE(w, 208);  // the emblem's lower piece ends at x 206
    EXPECT_GE(h, 33);   // the tiles end at y 32
    std::set<int> low;
    for (int i = 0; i < w * h; ++i)
        if (rec[4 + i] >= 1 && rec[4 + i] <= 15) low.insert(rec[4 + i]);
    EXPECT_TRUE(low.empty()) << "pixels use entries the default colours replace";

    std::vector<unsigned char> colours(grafip[1], grafip[1] + 768);
    std::copy(tleta, tleta + 48, colours.begin());
    std::set<std::vector<unsigned char>> distinct;
    for (int i = 0; i < 256; ++i)
        distinct.insert({colours[3 * i], colours[3 * i + 1], colours[3 * i + 2]});
    EXPECT_LE(distinct.size(), 200u);

    // Text drawn on black in these entries must stand out from it.
    for (int i : {249, 250, 251, 254}) {
        const unsigned char *c = &colours[3 * i];
        EXPECT_GE(30 * c[0] + 59 * c[1] + 11 * c[2], 100 * 24) << "entry " << i << " too dark";
    }
}

}  // namespace
