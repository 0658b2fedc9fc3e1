// Block blitting: what putz and putblock store at each pixel size, where the
// rows go (wrap at the right edge, rows past the bottom or above the top
// dropped), the source clipped to the block, SETIM transparency, and the
// frame buffer as the only target.

// gtest first: Xlib defines None and Bool as macros.
#include <gtest/gtest.h>

#include "fbtest.h"
#include "taloxx.h"
#include "xserver.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

namespace {

using talotest::blit_value;
using talotest::GuardedBuffer;

constexpr int W = 320;  // Wancho in mode 13

// Block slots the tests fill by hand; kEmpty is kept empty.
constexpr int kPattern = 2, kKeyed = 3, kSmall = 4, kEmpty = 9;

struct Block {
    int w, h;
    std::vector<uint8_t> px;
    uint8_t at(int x, int y) const { return px[size_t(y * w + x)]; }
};

Block make_block(int w, int h, uint8_t (*value)(int x, int y)) {
    Block b{w, h, {}};
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) b.px.push_back(value(x, y));
    return b;
}

// 32 x 20, every row distinct and no pixel of colour 128 (see hand_value).
const Block &pattern_block() {
    static const Block b =
        make_block(32, 20, [](int x, int y) { return uint8_t((x * 5 + y * 37 + 1) & 127); });
    return b;
}
// 22 x 2 of the colours the transparency cases pick out: at every pixel
// size a blitter working in 16-byte groups meets keys in a group and in the
// tail after the last group.
const Block &keyed_block() {
    static const Block b{
        22,
        2,
        {0, 44, 255, 5, 44, 0, 5, 255, 1, 44, 0, 255, 7, 0, 44, 9, 255, 44, 0, 6, 44, 0,  //
         44, 0, 5, 255, 0, 44, 255, 5, 44, 2, 3, 0, 0, 0, 44, 44, 8, 255, 0, 44, 255, 44}};
    return b;
}

// 6 x 3, for putblock.
const Block &small_block() {
    static const Block b = make_block(6, 3, [](int x, int y) { return uint8_t((x + 6 * y) * 9 + 3); });
    return b;
}

// Puts a record of exactly w * h + 4 bytes into the slot, so that a read
// past the block trips the sanitizer build.
void install(int slot, const Block &b) {
    free(grafi[slot]);
    auto *rec = static_cast<unsigned char *>(malloc(b.px.size() + 4));
    rec[0] = uint8_t(b.w);
    rec[1] = uint8_t(b.w >> 8);
    rec[2] = uint8_t(b.h);
    rec[3] = uint8_t(b.h >> 8);
    memcpy(rec + 4, b.px.data(), b.px.size());
    grafi[slot] = rec;
}

// Frame-buffer value for index v, set by hand: the low byte is v ^ 0x80, so
// a depth-8 store of the index itself shows, and it is 0 (the untouched
// fill) only for 128, which no test block holds; the upper bytes differ
// per index, so a wrong truncation at 2 bytes shows as well.
int hand_value(int v) { return int((uint32_t(v) * 40503u + 0x3A5C1u) << 8 | uint32_t(v ^ 0x80)); }

// count source pixels of row sy, from column sx on, stored from buffer
// offset dest on.
struct PixelRun {
    int64_t dest;
    int sx, sy, count;
};

// The runs of the w x h rectangle at (sx, sy) copied row by row to (x, y).
std::vector<PixelRun> rect_runs(int x, int y, int sx, int sy, int w, int h) {
    std::vector<PixelRun> runs;
    for (int j = 0; j < h; j++) runs.push_back({int64_t(y + j) * W + x, sx, sy + j, w});
    return runs;
}

// Every pixel of buf holds what the runs put there, source pixels of colour
// skip excepted; every other pixel and both guards are untouched.
void expect_runs(const GuardedBuffer &buf, const Block &src, const std::vector<PixelRun> &runs,
                 int skip = -1) {
    std::vector<int64_t> want(size_t(buf.pixels()), -1);
    for (const PixelRun &r : runs)
        for (int k = 0; k < r.count; k++) {
            const int64_t d = r.dest + k;
            ASSERT_TRUE(d >= 0 && d < buf.pixels()) << "test run leaves the buffer";
            const uint8_t v = src.at(r.sx + k, r.sy);
            if (v != skip) want[size_t(d)] = blit_value(v);
        }
    int wrong = 0;
    for (int64_t off = 0; off < buf.pixels(); off++) {
        const int64_t w = want[size_t(off)];
        const uint32_t expected = w < 0 ? buf.untouched() : uint32_t(w);
        if (buf.at(off) != expected && wrong++ < 8)
            ADD_FAILURE() << "pixel (" << off % W << ", " << off / W << ") holds 0x" << std::hex
                          << buf.at(off) << ", expected 0x" << expected
                          << (w < 0 ? " (untouched)" : "");
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_TRUE(buf.guards_intact()) << "a store landed outside the buffer";
}

class BlitTest : public ::testing::Test {
protected:
    void SetUp() override {
        talotest::open_library_window();
        ASSERT_EQ(Wancho, W);
        memcpy(saved_i2color_, I2COLOR, sizeof I2COLOR);
        saved_setim_ = SETIM;
        for (int v = 0; v < 256; v++) I2COLOR[v] = hand_value(v);
        install(kPattern, pattern_block());
        install(kKeyed, keyed_block());
        install(kSmall, small_block());
        free(grafi[kEmpty]);
        grafi[kEmpty] = nullptr;
    }
    void TearDown() override {
        memcpy(I2COLOR, saved_i2color_, sizeof I2COLOR);
        SETIM = saved_setim_;
        SETBUFFER = 1;
    }

private:
    int saved_i2color_[256];
    int saved_setim_;
};

struct BlitCase {
    const char *name;
    std::function<void()> draw;
    const Block &src;
    std::vector<PixelRun> runs;
};

// Each case drawn into an 8-row buffer of its own.
void run_cases(const std::vector<BlitCase> &cases) {
    for (const BlitCase &c : cases) {
        SCOPED_TRACE(c.name);
        GuardedBuffer buf(8);
        c.draw();
        expect_runs(buf, c.src, c.runs);
    }
}

TEST_F(BlitTest, PutzStoresTheRectangleWhereItFalls) {
    const unsigned minus3 = unsigned(-3), minus2 = unsigned(-2);
    const std::vector<BlitCase> cases = {
        {"copies the rectangle at (sx, sy) to (x, y)", [] { putz(kPattern, 3, 2, 4, 5, 6, 3); },
         pattern_block(), rect_runs(3, 2, 4, 5, 6, 3)},
        {"a row past the right edge goes on at the start of the next row",
         [] { putz(kPattern, 310, 0, 0, 0, 16, 1); }, pattern_block(),
         {{310, 0, 0, 10}, {W, 10, 0, 6}}},
        {"rows past the bottom are dropped", [] { putz(kPattern, 100, 6, 0, 0, 8, 4); },
         pattern_block(), rect_runs(100, 6, 0, 0, 8, 2)},
        {"nothing is stored at or after the buffer end", [] { putz(kPattern, 316, 7, 0, 0, 8, 2); },
         pattern_block(), {{7 * W + 316, 0, 0, 4}}},
        {"a row reaching one pixel past the end loses that pixel",
         [] { putz(kPattern, 313, 7, 0, 0, 8, 1); }, pattern_block(), {{7 * W + 313, 0, 0, 7}}},
        {"pixels before the buffer start are dropped", [=] { putz(kPattern, minus3, 0, 0, 0, 8, 2); },
         pattern_block(), {{0, 3, 0, 5}, {W - 3, 0, 1, 8}}},
        {"rows above the buffer are dropped", [=] { putz(kPattern, 10, minus2, 0, 0, 4, 3); },
         pattern_block(), {{10, 0, 2, 4}}},
        // 13421773 * 320 is 2^32 + 64: a 32-bit offset would land on pixel 64.
        {"a row offset beyond 32 bits stores nothing", [] { putz(kPattern, 0, 13421773, 0, 0, 4, 1); },
         pattern_block(), {}},
        {"source columns past the block's right edge are cut",
         [] { putz(kPattern, 0, 0, 28, 0, 10, 2); }, pattern_block(), rect_runs(0, 0, 28, 0, 4, 2)},
        {"source rows past the block's bottom are cut", [] { putz(kPattern, 0, 0, 0, 18, 2, 5); },
         pattern_block(), rect_runs(0, 0, 0, 18, 2, 2)},
        {"a source origin above and left of the block is cut",
         [] { putz(kPattern, 10, 1, -2, -1, 4, 3); }, pattern_block(), rect_runs(12, 2, 0, 0, 2, 2)},
        {"the largest rectangle is cut to the block",
         [] { putz(kPattern, 0, 0, 0, 0, ~0u, ~0u); }, pattern_block(), rect_runs(0, 0, 0, 0, 32, 8)},
        {"a rectangle wholly outside the block stores nothing",
         [] {
             putz(kPattern, 0, 0, 32, 0, 4, 4);
             putz(kPattern, 0, 0, 0, 20, 4, 4);
             putz(kPattern, 0, 0, -4, 0, 4, 4);
         },
         pattern_block(), {}},
        {"an empty slot stores nothing", [] { putz(kEmpty, 0, 0, 0, 0, 4, 4); }, pattern_block(), {}},
        {"slot -1 stores nothing", [] { putz(-1, 0, 0, 0, 0, 4, 4); }, pattern_block(), {}},
        {"slot 16 stores nothing", [] { putz(16, 0, 0, 0, 0, 4, 4); }, pattern_block(), {}},
    };
    run_cases(cases);
}

TEST_F(BlitTest, PutblockStoresTheWholeBlock) {
    const unsigned minus2 = unsigned(-2), minus1 = unsigned(-1);
    const std::vector<BlitCase> cases = {
        {"copies the block to (x, y)", [] { putblock(kSmall, 5, 1); }, small_block(),
         rect_runs(5, 1, 0, 0, 6, 3)},
        {"rows past the right edge go on at the start of the next row",
         [] { putblock(kSmall, 317, 0); }, small_block(), rect_runs(317, 0, 0, 0, 6, 3)},
        {"rows past the bottom are dropped", [] { putblock(kSmall, 0, 6); }, small_block(),
         rect_runs(0, 6, 0, 0, 6, 2)},
        // The loop bounds x + width and y + height are 16-bit: from a start
        // left of or above the buffer they wrap below the start.
        {"a block starting left of the buffer stores nothing", [=] { putblock(kSmall, minus2, 0); },
         small_block(), {}},
        {"a block starting above the buffer stores nothing", [=] { putblock(kSmall, 0, minus1); },
         small_block(), {}},
        {"an empty slot stores nothing", [] { putblock(kEmpty, 0, 0); }, small_block(), {}},
        {"slot -1 stores nothing", [] { putblock(-1, 0, 0); }, small_block(), {}},
        {"slot 16 stores nothing", [] { putblock(16, 0, 0); }, small_block(), {}},
    };
    run_cases(cases);
}

TEST_F(BlitTest, SetimAbove255SkipsItsLowByte) {
    const unsigned minus4 = unsigned(-4);
    const std::vector<PixelRun> whole = rect_runs(0, 0, 0, 0, 22, 2);
    const struct {
        const char *name;
        int setim, skipped;
        std::function<void()> draw;
        std::vector<PixelRun> runs;
    } cases[] = {
        {"SETIM 0 draws colour 0", 0, -1, [] { putz(kKeyed, 0, 0, 0, 0, 22, 2); }, whole},
        {"SETIM 255 skips nothing", 255, -1, [] { putz(kKeyed, 0, 0, 0, 0, 22, 2); }, whole},
        {"SETIM 256 skips colour 0", 256, 0, [] { putz(kKeyed, 0, 0, 0, 0, 22, 2); }, whole},
        {"SETIM 300 skips colour 44", 300, 44, [] { putz(kKeyed, 0, 0, 0, 0, 22, 2); }, whole},
        {"SETIM 511 skips colour 255", 511, 255, [] { putz(kKeyed, 0, 0, 0, 0, 22, 2); }, whole},
        {"a row cut at the buffer start skips as well", 256, 0,
         [=] { putz(kKeyed, minus4, 0, 0, 0, 22, 2); }, {{0, 4, 0, 18}, {W - 4, 0, 1, 22}}},
        {"putblock does not look at SETIM", 256, -1, [] { putblock(kKeyed, 0, 0); }, whole},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        GuardedBuffer buf(4);
        SETIM = c.setim;
        c.draw();
        expect_runs(buf, keyed_block(), c.runs, c.skipped);
    }
}

TEST_F(BlitTest, SkippedPixelsKeepWhatWasThere) {
    GuardedBuffer buf(4);
    putz(kPattern, 0, 0, 0, 0, 22, 2);
    SETIM = 256 + 44;
    putz(kKeyed, 0, 0, 0, 0, 22, 2);
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 22; x++) {
            const uint8_t v = keyed_block().at(x, y);
            const uint8_t under = pattern_block().at(x, y);
            EXPECT_EQ(buf.at(y * W + x), blit_value(v == 44 ? under : v)) << x << ", " << y;
        }
}

TEST_F(BlitTest, NothingIsStoredWithoutAFrameBuffer) {
    // Before the first mode there is no buffer: the calls must store nothing,
    // neither through the null pointer nor into the buffer the cursors last
    // pointed into.
    GuardedBuffer seen(8, 0x5a);
    putz(kPattern, 0, 0, 0, 0, 1, 1);
    {
        talotest::NoBuffer none;
        putz(kPattern, 0, 0, 0, 0, 32, 20);
        putz(kPattern, 5, 5, 0, 0, 8, 8);
        putblock(kSmall, 0, 0);
    }
    expect_runs(seen, pattern_block(), rect_runs(0, 0, 0, 0, 1, 1));
}

TEST_F(BlitTest, DirectModeDrawsIntoTheBufferAndNotTheWindow) {
    // Values the window can show unchanged: within the depth's bits, not 0.
    const uint32_t mask = Midepth >= 32 ? ~0u : (1u << Midepth) - 1;
    for (int v = 0; v < 256; v++) I2COLOR[v] = int(((uint32_t(v) * 0x9E3779B1u) >> 7 & mask) | 1);
    const struct {
        const char *name;
        void (*draw)();
        const Block &src;
    } writers[] = {
        {"putz", [] { putz(kPattern, 40, 30, 0, 0, 8, 4); }, pattern_block()},
        {"putblock", [] { putblock(kSmall, 40, 30); }, small_block()},
    };
    for (const auto &w : writers) {
        SCOPED_TRACE(w.name);
        memset(pvx, 0, size_t(tamaBuffer));
        redraw();
        const unsigned long before = talotest::window_pixel(41, 31);
        SETBUFFER = 0;
        w.draw();
        EXPECT_EQ(talotest::fb_pixel(41, 31), blit_value(w.src.at(1, 1)));
        EXPECT_EQ(talotest::window_pixel(41, 31), before);
        ASSERT_NE(talotest::fb_pixel(41, 31), before);
        redraw();
        EXPECT_EQ(talotest::window_pixel(41, 31), talotest::fb_pixel(41, 31));
        SETBUFFER = 1;
    }
}

}  // namespace
