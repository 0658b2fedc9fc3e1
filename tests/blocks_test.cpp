// Image blocks and PCX loading: the run-length decoder, the block and
// palette records, what reaches pal and the colour tables, the files that
// are rejected, failed allocations, and loadpcx at every pixel size.

// gtest first: Xlib defines None and Bool as macros.
#include <gtest/gtest.h>

#include "fbtest.h"
#include "files.h"
#include "malloc_watch.h"
#include "taloxx.h"
#include "xserver.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

// The test is linked with --wrap=malloc: the library's malloc calls go
// through talotest::MallocWatch, so a test can see the sizes asked for and
// make one fail.

namespace {

using Bytes = std::vector<uint8_t>;
using talotest::blit_value;
using talotest::fb_value;
using talotest::GuardedBuffer;

constexpr int W = 320;  // Wancho in mode 13

Bytes repeat(size_t n, uint8_t v) { return Bytes(n, v); }

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Run-length encoding as the loaders read it: runs of up to 63, and every
// value above 192 as a run, since such a byte would start one.
Bytes rle(const Bytes &px) {
    Bytes out;
    for (size_t i = 0; i < px.size();) {
        size_t n = 1;
        while (i + n < px.size() && n < 63 && px[i + n] == px[i]) n++;
        if (n > 1 || px[i] > 0xC0) out.push_back(uint8_t(0xC0 + n));
        out.push_back(px[i]);
        i += n;
    }
    return out;
}

// A w x h picture whose values cover the whole byte range, 192 and the run
// starters included.
Bytes picture(int w, int h) {
    Bytes px;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) px.push_back(uint8_t(x * 3 + y * 7));
    return px;
}

// 768 palette bytes that repeat nowhere in the 768.
Bytes varied_palette() {
    Bytes p;
    for (int i = 0; i < 768; i++) p.push_back(uint8_t(i * 89 + (i >> 8) * 101 + 17));
    return p;
}

// 16 colours, distinct at 5 bits per channel, repeated over the 256 entries:
// few enough that an 8-bit colormap does not fill up.
Bytes colour_palette() {
    Bytes p;
    for (int k = 0; k < 256; k++) {
        p.push_back(uint8_t((k & 3) * 64));
        p.push_back(uint8_t((k >> 2 & 3) * 64));
        p.push_back(0x80);
    }
    return p;
}

// A PCX file: a 128-byte header (the loaders read only Xmax and Ymax; the
// rest is what an 8-bit single-plane file carries), the data, then, unless
// palette is null, the 0x0C marker and the 768 palette bytes.
Bytes pcx_file(unsigned xmax, unsigned ymax, const Bytes &data, const Bytes *palette) {
    Bytes f(128, 0);
    f.reserve(128 + data.size() + 769);  // also keeps GCC's -O3 bounds warning off the inserts
    const unsigned line = (xmax + 2) & ~1u;
    f[0] = 10, f[1] = 5, f[2] = 1, f[3] = 8;
    f[8] = uint8_t(xmax), f[9] = uint8_t(xmax >> 8);
    f[10] = uint8_t(ymax), f[11] = uint8_t(ymax >> 8);
    f[65] = 1, f[66] = uint8_t(line), f[67] = uint8_t(line >> 8);
    f.insert(f.end(), data.begin(), data.end());
    if (palette) {
        f.push_back(0x0C);
        f.insert(f.end(), palette->begin(), palette->end());
    }
    return f;
}

// f with the bytes at the given offsets replaced.
Bytes patched(Bytes f, std::initializer_list<std::pair<size_t, uint8_t>> bytes) {
    for (const auto &[at, v] : bytes) f[at] = v;
    return f;
}

Bytes shifted(const Bytes &b, size_t from, size_t n) {
    Bytes out;
    for (size_t k = from; k < from + n; k++) out.push_back(uint8_t(b[k] >> 2));
    return out;
}

// A file in the test's temporary directory, removed at the end of scope.
class TempFile {
public:
    explicit TempFile(const Bytes &content) {
        static int serial = 0;
        path_ = ::testing::TempDir() + "talo_blocks_" + std::to_string(getpid()) + "_" +
                std::to_string(serial++) + ".pcx";
        if (!talotest::write_file(path_, content)) abort();
    }
    // A path in the same place with no file behind it.
    TempFile() { path_ = ::testing::TempDir() + "talo_blocks_missing_" + std::to_string(getpid()); }
    ~TempFile() { unlink(path_.c_str()); }
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
    const char *path() const { return path_.c_str(); }

private:
    std::string path_;
};

// Reports the first byte where got differs from want.
void expect_bytes(const unsigned char *got, const Bytes &want, const char *what) {
    for (size_t k = 0; k < want.size(); k++)
        if (got[k] != want[k]) {
            ADD_FAILURE() << what << ": byte " << k << " is " << int(got[k]) << ", expected "
                          << int(want[k]);
            return;
        }
}

// The pixel the server gives for palette entry k once reduced to 6 bits.
unsigned long server_pixel(const Bytes &palette, int k) {
    XColor c{};
    c.red = uint16_t((palette[size_t(3 * k)] >> 2) << 10);
    c.green = uint16_t((palette[size_t(3 * k + 1)] >> 2) << 10);
    c.blue = uint16_t((palette[size_t(3 * k + 2)] >> 2) << 10);
    c.flags = DoRed | DoGreen | DoBlue;
    EXPECT_NE(XAllocColor(Midisplay, DefaultColormap(Midisplay, Mipantalla), &c), 0);
    return c.pixel;
}

// Everything the loaders may change, to compare before and after a call.
struct Snapshot {
    std::array<unsigned char, sizeof pal> palette;
    std::array<int, 256> i2color;
    std::array<unsigned int, 256> icolor;
    std::array<unsigned char *, 16> images, palettes;
    Snapshot() {
        memcpy(palette.data(), pal, sizeof pal);
        memcpy(i2color.data(), I2COLOR, sizeof I2COLOR);
        memcpy(icolor.data(), ICOLOR, sizeof ICOLOR);
        memcpy(images.data(), grafi, sizeof grafi);
        memcpy(palettes.data(), grafip, sizeof grafip);
    }
    bool operator==(const Snapshot &) const = default;
};

class BlocksTest : public ::testing::Test {
protected:
    void SetUp() override {
        talotest::open_library_window();
        ASSERT_EQ(Wancho, W);
        saved_ = Saved{INK, PAPER, FONTX, FONTY, CX, CY, {}, {}, {}, {}};
        memcpy(saved_.palette, pal, sizeof pal);
        memcpy(saved_.i2color, I2COLOR, sizeof I2COLOR);
        memcpy(saved_.icolor, ICOLOR, sizeof ICOLOR);
        memcpy(saved_.glyphs, tabla, sizeof tabla);
        // Error messages come out as cells of PAPER, 8 x 8 pixels a character.
        memset(tabla, 0, sizeof tabla);
        INK = 7;
        PAPER = 9;
        FONTX = FONTY = 1;
        // Buffer values that differ from the index and from each other, so a
        // store of the wrong one shows.
        for (int v = 0; v < 256; v++) I2COLOR[v] = int(uint32_t(v + 1) * 0x9E3779B1u) | 0x100;
    }
    void TearDown() override {
        INK = saved_.ink, PAPER = saved_.paper, FONTX = saved_.fontx, FONTY = saved_.fonty;
        CX = saved_.cx, CY = saved_.cy;
        memcpy(pal, saved_.palette, sizeof pal);
        memcpy(I2COLOR, saved_.i2color, sizeof I2COLOR);
        memcpy(ICOLOR, saved_.icolor, sizeof ICOLOR);
        memcpy(tabla, saved_.glyphs, sizeof tabla);
        SETBUFFER = 1;
    }

    // True when buf holds an error message of n characters at the top left
    // and nothing else.
    static bool only_message(const GuardedBuffer &buf, int n) {
        for (int64_t off = 0; off < buf.pixels(); off++) {
            const bool in_message = off / W < 8 && off % W < 8 * n;
            if (buf.at(off) != (in_message ? fb_value(PAPER) : buf.untouched())) return false;
        }
        return buf.guards_intact();
    }

private:
    struct Saved {
        int ink, paper, fontx, fonty, cx, cy;
        unsigned char palette[sizeof pal];
        int i2color[256];
        unsigned int icolor[256];
        unsigned char glyphs[sizeof tabla];
    } saved_;
};

constexpr int kDatoInvalido = 13, kMemoriaInsuficiente = 20;  // message lengths

TEST_F(BlocksTest, LoadblockDecodesRunLengthData) {
    const Bytes varied = varied_palette();
    const struct {
        const char *name;
        unsigned xmax, ymax;
        Bytes data;
        bool with_palette;
        std::array<uint8_t, 4> header;
        Bytes pixels;
    } cases[] = {
        {"0xC0 is one pixel of colour 192", 1, 0, {0xC0, 5}, true, {2, 0, 1, 0}, {192, 5}},
        {"0xC1 0xC0 is one pixel of colour 192", 1, 0, {0xC1, 0xC0, 5}, true, {2, 0, 1, 0}, {192, 5}},
        {"0xFF 7 is 63 pixels of colour 7", 63, 0, {0xFF, 7, 9}, true, {64, 0, 1, 0},
         cat({repeat(63, 7), {9}})},
        {"Xmax 48 rounds the width up to 50", 48, 1, {0xF2, 1, 0xF2, 2}, true, {50, 0, 2, 0},
         cat({repeat(50, 1), repeat(50, 2)})},
        {"Xmax 49 gives width 50 as well", 49, 1, {0xF2, 1, 0xF2, 2}, true, {50, 0, 2, 0},
         cat({repeat(50, 1), repeat(50, 2)})},
        {"a run across a line end fills the start of the next line", 3, 1, {0xC6, 3, 4, 5}, true,
         {4, 0, 2, 0}, {3, 3, 3, 3, 3, 3, 4, 5}},
        {"a run past the image end is cut and the rest ignored", 3, 0, {1, 0xCA, 6, 9, 9}, true,
         {4, 0, 1, 0}, {1, 6, 6, 6}},
        // 128 + 640 bytes: just long enough to hold a "palette", which is then
        // the whole file.
        {"data missing at the end of the file read as colour 255", 39, 39, repeat(640, 5), false,
         {40, 0, 40, 0}, cat({repeat(640, 5), repeat(960, 255)})},
        {"Xmax 255, Ymax 255 give 256 x 256", 255, 255, rle(picture(256, 256)), true, {0, 1, 0, 1},
         picture(256, 256)},
        {"Xmax 319, Ymax 199 give 320 x 200", 319, 199, rle(picture(320, 200)), true,
         {0x40, 1, 0xC8, 0}, picture(320, 200)},
        {"the widest block that fits 16 bits", 65533, 0, rle(picture(65534, 1)), true,
         {0xFE, 0xFF, 1, 0}, picture(65534, 1)},
        {"the tallest block that fits 16 bits", 0, 65534, rle(picture(2, 65535)), true,
         {2, 0, 0xFF, 0xFF}, picture(2, 65535)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = pcx_file(c.xmax, c.ymax, c.data, c.with_palette ? &varied : nullptr);
        TempFile f(file);
        {
            talotest::MallocWatch watch;
            loadblock(5, f.path());
        }
        ASSERT_NE(grafi[5], nullptr);
        ASSERT_NE(grafip[5], nullptr);
        EXPECT_EQ(talotest::MallocWatch::size(1), c.pixels.size() + 4) << "image record size";
        expect_bytes(grafi[5], Bytes(c.header.begin(), c.header.end()), "header");
        expect_bytes(grafi[5] + 4, c.pixels, "pixels");
        // The palette is the last 768 bytes, whatever they are.
        expect_bytes(pal, shifted(file, file.size() - 768, 768), "pal");
    }
}

// Header bytes 2 (encoding), 4-5 (Xmin) and 66-67 (bytes per line) as
// other writers set them.
TEST_F(BlocksTest, LoadblockReadsOddLinesAndRawPixels) {
    const Bytes varied = varied_palette();
    const struct {
        const char *name;
        Bytes file;
        Bytes pixels;  // the 4 x 2 block
    } cases[] = {
        {"lines of 3 bytes: the 4th column is index 0",
         patched(pcx_file(2, 1, {1, 2, 3, 4, 5, 6}, &varied), {{66, 3}}), {1, 2, 3, 0, 4, 5, 6, 0}},
        {"a run across the end of an odd line goes on after the pad",
         patched(pcx_file(2, 1, {0xC4, 7, 8, 9}, &varied), {{66, 3}}), {7, 7, 7, 0, 7, 8, 9, 0}},
        {"lines of 3 bytes from Xmin 1 to Xmax 3",
         patched(pcx_file(3, 1, {1, 2, 3, 4, 5, 6}, &varied), {{4, 1}, {66, 3}}), {1, 2, 3, 0, 4, 5, 6, 0}},
        {"an odd bytes-per-line other than the width is not looked at",
         patched(pcx_file(2, 1, {1, 2, 3, 4, 5, 6, 7, 8}, &varied), {{66, 5}}), {1, 2, 3, 4, 5, 6, 7, 8}},
        {"Encoding 0: bytes above 192 are pixels",
         patched(pcx_file(3, 1, {0xC1, 0xFF, 0xC0, 3, 4, 0xD0, 5, 6}, &varied), {{2, 0}}),
         {0xC1, 0xFF, 0xC0, 3, 4, 0xD0, 5, 6}},
        {"Encoding 0 with lines of 3 bytes",
         patched(pcx_file(2, 1, {0xC1, 0xFF, 9, 0xC8, 1, 2}, &varied), {{2, 0}, {66, 3}}),
         {0xC1, 0xFF, 9, 0, 0xC8, 1, 2, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempFile f(c.file);
        loadblock(5, f.path());
        ASSERT_NE(grafi[5], nullptr);
        expect_bytes(grafi[5], cat({{4, 0, 2, 0}, c.pixels}), "record");
    }
}

TEST_F(BlocksTest, LoadblockSetsPalButAllocatesNoColours) {
    const Bytes varied = varied_palette();
    TempFile f(pcx_file(7, 3, rle(picture(8, 4)), &varied));
    pal[768] = 0x80;  // the spare byte after the 256 triples
    const Snapshot before;
    loadblock(6, f.path());
    expect_bytes(pal, shifted(varied, 0, 768), "pal");
    EXPECT_EQ(pal[768], 0x20) << "the spare byte keeps its value, reduced like the rest";
    ASSERT_NE(grafip[6], nullptr);
    expect_bytes(grafip[6], Bytes(pal, pal + 769), "block palette");
    const Snapshot after;
    EXPECT_EQ(after.i2color, before.i2color);
    EXPECT_EQ(after.icolor, before.icolor);
}

// Under the sanitizer build the leak check at exit shows whether the
// replaced records were freed.
TEST_F(BlocksTest, ReloadingASlotReplacesItsRecords) {
    const Bytes varied = varied_palette(), colours = colour_palette();
    TempFile big(pcx_file(63, 39, rle(picture(64, 40)), &varied));
    TempFile small(pcx_file(3, 1, {1, 2, 3, 4, 5, 6, 7, 8}, &colours));
    loadblock(7, big.path());
    loadblock(7, big.path());
    loadblock(7, small.path());
    ASSERT_NE(grafi[7], nullptr);
    expect_bytes(grafi[7], {4, 0, 2, 0, 1, 2, 3, 4, 5, 6, 7, 8}, "record");
    expect_bytes(grafip[7], shifted(colours, 0, 768), "block palette");
}

TEST_F(BlocksTest, FailedAllocationLeavesTheSlotEmpty) {
    const Bytes colours = colour_palette();
    TempFile good(pcx_file(3, 1, {1, 2, 3, 4, 5, 6, 7, 8}, &colours));
    // 65534 x 65535 + 4 bytes is past the int range.
    TempFile huge(pcx_file(65533, 65534, {1, 2, 3}, &colours));
    const struct {
        const char *name;
        const TempFile &file;
        int failing_call;
        size_t image_size;
    } cases[] = {
        {"the image record", huge, 1, 65534ul * 65535ul + 4},
        {"the palette record", good, 2, 4 * 2 + 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        loadblock(8, good.path());
        ASSERT_NE(grafi[8], nullptr);
        GuardedBuffer buf(16);
        {
            talotest::MallocWatch watch(c.failing_call);
            loadblock(8, c.file.path());
        }
        EXPECT_EQ(talotest::MallocWatch::size(1), c.image_size);
        EXPECT_EQ(grafi[8], nullptr);
        EXPECT_EQ(grafip[8], nullptr);
        EXPECT_TRUE(only_message(buf, kMemoriaInsuficiente));
        // The empty slot neither draws nor lends a palette.
        GuardedBuffer clean(16);
        putz(8, 0, 0, 0, 0, 4, 2);
        putblock(8, 0, 0);
        EXPECT_TRUE(only_message(clean, 0));
        const Snapshot before;
        paletablock(8);
        EXPECT_TRUE(Snapshot() == before);
    }
}

TEST_F(BlocksTest, RejectedAndMissingFilesChangeNothing) {
    const Bytes colours = colour_palette();
    const Bytes short_file = pcx_file(3, 1, repeat(8, 1), nullptr);
    const Bytes good_file = pcx_file(3, 1, {1, 2, 3, 4, 5, 6, 7, 8}, &colours);
    const struct {
        const char *name;
        Bytes file;
        bool exists;
        int message;
    } cases[] = {
        {"a width that rounds up to 65536", pcx_file(65534, 0, {1}, &colours), true, kDatoInvalido},
        {"a width of 65536", pcx_file(65535, 0, {1}, &colours), true, kDatoInvalido},
        {"a height of 65536", pcx_file(0, 65535, {1}, &colours), true, kDatoInvalido},
        {"a file of 767 bytes", cat({short_file, repeat(767 - short_file.size(), 0)}), true,
         kDatoInvalido},
        {"an empty file", {}, true, kDatoInvalido},
        {"1 bit per pixel", patched(good_file, {{3, 1}}), true, kDatoInvalido},
        {"4 bits per pixel", patched(good_file, {{3, 4}}), true, kDatoInvalido},
        {"three planes", patched(good_file, {{65, 3}}), true, kDatoInvalido},
        {"no plane", patched(good_file, {{65, 0}}), true, kDatoInvalido},
        {"a missing file", {}, false, 0},
    };
    TempFile good(good_file);
    loadblock(10, good.path());
    const Bytes record(grafi[10], grafi[10] + 12), palette(grafip[10], grafip[10] + 769);
    const struct {
        const char *name;
        void (*load)(const char *path);
    } loaders[] = {
        {"loadblock", [](const char *path) { loadblock(10, path); }},
        {"loadpcx", loadpcx},
    };
    for (const auto &l : loaders)
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(l.name) + ": " + c.name);
            const auto file = c.exists ? std::make_unique<TempFile>(c.file) : std::make_unique<TempFile>();
            GuardedBuffer buf(16);
            CX = CY = 0;
            const Snapshot before;
            l.load(file->path());
            EXPECT_TRUE(Snapshot() == before) << "pal, colour tables or slots changed";
            expect_bytes(grafi[10], record, "block record");
            expect_bytes(grafip[10], palette, "block palette");
            EXPECT_TRUE(only_message(buf, c.message));
        }
}

TEST_F(BlocksTest, SlotsOutsideTheTableDoNothing) {
    const Bytes colours = colour_palette();
    TempFile good(pcx_file(3, 1, {1, 2, 3, 4, 5, 6, 7, 8}, &colours));
    for (int slot : {-1, 16}) {
        SCOPED_TRACE(slot);
        GuardedBuffer buf(16);
        const Snapshot before;
        loadblock(slot, good.path());
        paletablock(slot);
        EXPECT_TRUE(Snapshot() == before);
        EXPECT_TRUE(only_message(buf, 0));
    }
}

TEST_F(BlocksTest, PaletablockMakesTheBlockPaletteCurrent) {
    const Bytes colours = colour_palette();
    TempFile f(pcx_file(3, 1, {1, 2, 3, 4, 5, 6, 7, 8}, &colours));
    loadblock(11, f.path());
    ASSERT_NE(grafip[11], nullptr);
    memset(pal, 0x3F, sizeof pal);
    for (int &v : I2COLOR) v = -1;  // no allocation gives this pixel
    paletablock(11);
    expect_bytes(pal, Bytes(grafip[11], grafip[11] + 769), "pal");
    EXPECT_EQ(pal[769], 0x3F) << "only 769 bytes are copied";
    for (int k = 0; k < 256; k++) ASSERT_NE(I2COLOR[k], -1) << "entry " << k << " not allocated";
    for (int k = 0; k < 16; k++) EXPECT_EQ(ICOLOR[k], server_pixel(colours, k)) << "entry " << k;

    // A slot that was never loaded has no palette to give.
    ASSERT_EQ(grafip[14], nullptr);
    const Snapshot before;
    paletablock(14);
    EXPECT_TRUE(Snapshot() == before);
}

TEST_F(BlocksTest, LoadpcxDecodesIntoTheBufferAtCxCy) {
    constexpr int w = 50, h = 20;  // Xmax 48 rounds up to 50
    Bytes px;
    for (int k = 0; k < w * h; k++) px.push_back(uint8_t(k / 7 % 16));  // runs cross line ends
    const Bytes colours = colour_palette();
    const Bytes file = pcx_file(48, h - 1, rle(px), &colours);
    TempFile f(file);
    unsigned long expected_pixel[16];
    for (int k = 0; k < 16; k++) expected_pixel[k] = server_pixel(colours, k);

    const struct {
        const char *name;
        int cx, cy;
        int64_t x0, y0;
    } cases[] = {
        {"at (0, 0)", 0, 0, 0, 0},
        {"at (37, 11)", 37, 11, 37, 11},
        {"rows past the right edge go on in the next row", 300, 3, 300, 3},
        {"rows past the bottom are dropped", 0, 25, 0, 25},  // row 40 starts at the end
        {"CX and CY count with their low 16 bits", 0x10005, 0x20002, 5, 2},
        {"CX and CY of -1 are 65535: nothing is stored", -1, -1, 65535, 65535},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        GuardedBuffer buf(40);
        memset(pal, 0x2A, sizeof pal);
        for (int &v : I2COLOR) v = -1;
        CX = c.cx;
        CY = c.cy;
        loadpcx(f.path());

        expect_bytes(pal, Bytes(file.begin(), file.begin() + 128), "header in pal");
        expect_bytes(pal + 128, shifted(colours, 128, 640), "palette in pal");
        for (int k = 0; k < 256; k++) ASSERT_NE(I2COLOR[k], -1) << "entry " << k << " not allocated";
        for (int k = 0; k < 16; k++) EXPECT_EQ(ICOLOR[k], expected_pixel[k]) << "entry " << k;

        std::vector<int64_t> want(size_t(buf.pixels()), -1);
        for (int r = 0; r < h; r++)
            for (int col = 0; col < w; col++) {
                const int64_t off = (c.y0 + r) * W + c.x0 + col;
                if (off < buf.pixels()) want[size_t(off)] = blit_value(px[size_t(r * w + col)]);
            }
        int wrong = 0;
        for (int64_t off = 0; off < buf.pixels(); off++) {
            const uint32_t expected = want[size_t(off)] < 0 ? buf.untouched() : uint32_t(want[size_t(off)]);
            if (buf.at(off) != expected && wrong++ < 8)
                ADD_FAILURE() << "pixel (" << off % W << ", " << off / W << ") holds 0x" << std::hex
                              << buf.at(off) << ", expected 0x" << expected;
        }
        EXPECT_EQ(wrong, 0);
        EXPECT_TRUE(buf.guards_intact());
    }
}

TEST_F(BlocksTest, LoadpcxDrawsIntoTheBufferInDirectMode) {
    const Bytes colours = colour_palette();
    TempFile f(pcx_file(3, 1, {1, 2, 3, 4, 5, 6, 7, 8}, &colours));
    redraw();
    const unsigned long before = talotest::window_pixel(41, 31);
    SETBUFFER = 0;
    CX = 40;
    CY = 30;
    loadpcx(f.path());
    EXPECT_EQ(talotest::fb_pixel(41, 31), blit_value(6));
    EXPECT_EQ(talotest::window_pixel(41, 31), before);
    ASSERT_NE(talotest::fb_pixel(41, 31), before);
    redraw();
    EXPECT_EQ(talotest::window_pixel(41, 31), talotest::fb_pixel(41, 31));
}

}  // namespace
