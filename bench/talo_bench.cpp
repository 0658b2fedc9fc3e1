// Benchmarks of the library's buffer writers and of the copy to the window,
// each next to the physical bound measured in the same run: a memcpy (blits,
// text, redraw) or memset (bar, clear) of the same number of bytes.
//
// Every benchmark runs at the three pixel sizes (depth 8, 16 and 24: 1, 2
// and 4 bytes).  The writers draw into a 320x200 frame buffer in plain
// memory; redraw and the repaint with redraw use a private Xvfb of that
// depth.  Counters:
//   bytes_per_second  bytes written by the subject per second
//   bound_Bps         bytes per second of the bound
//   best_ns           the subject's best time per call (the one the ratios use)
//   ratio             subject time / bound time (best batch of each, measured
//                     one after the other right after the benchmark loop)
//   ratio_lut         blits only: subject time / time of the faster of two
//                     tight loops that translate the same pixel count through
//                     I2COLOR on contiguous memory
//   target            the ratio the subject is meant to stay within
//
// Usage: talo_bench [Google Benchmark flags], e.g.
//   --benchmark_filter=putz --benchmark_counters_tabular=true

#include <benchmark/benchmark.h>

#include "guarded_buffer.h"
#include "taloxx.h"
#include "xvfb.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 320, kHeight = 200;
constexpr int kDepths[] = {8, 16, 24};

using talotest::pixel_bytes;

// Deterministic pseudo-random numbers, so every run draws the same
// pictures; the state is mixed so that the low bits have no short period
// (a branch predictor must not learn where the transparent pixels are).
uint32_t next_random(uint32_t &s) {
    s = s * 1664525u + 1013904223u;
    uint32_t z = s;
    z = (z ^ (z >> 16)) * 0x45d9f3bu;
    z = (z ^ (z >> 16)) * 0x45d9f3bu;
    return z ^ (z >> 16);
}

// ---- The frame buffer in plain memory --------------------------------------

alignas(64) uint32_t memory_frame[kWidth * kHeight];
// Source and destination of the memcpy bounds, as large as the largest frame.
alignas(64) unsigned char bound_source[kWidth * kHeight * 4];
alignas(64) unsigned char bound_target[kWidth * kHeight * 4];

void fill_colour_tables() {
    uint32_t s = 12345;
    for (int n = 0; n < 256; n++) {
        I2COLOR[n] = static_cast<int>(next_random(s) * 2654435761u);
        ICOLOR[n] = static_cast<unsigned>(I2COLOR[n]);
    }
}

void use_memory_screen(int depth) {
    talotest::use_memory_frame(depth, kWidth, kHeight, memory_frame);
    fill_colour_tables();
    SETIM = 0;
    FONTX = 1;
    FONTY = 1;
    INK = 251;
    PAPER = 0;
}

// Block slot 1: a 320x200 record (4-byte header, width and height little-
// endian, then one index per pixel).  A quarter of the pixels, at random
// places, are colour 0, so a transparent blit skips an unpredictable quarter.
void load_test_block() {
    static unsigned char *record = nullptr;
    if (record) return;
    record = static_cast<unsigned char *>(malloc(4 + kWidth * kHeight));
    record[0] = kWidth & 255;
    record[1] = kWidth >> 8;
    record[2] = kHeight & 255;
    record[3] = kHeight >> 8;
    uint32_t s = 777;
    for (int k = 0; k < kWidth * kHeight; k++) {
        const uint32_t r = next_random(s);
        record[4 + k] = (r & 3) == 0 ? 0 : static_cast<unsigned char>(1 + (r >> 2) % 255);
    }
    grafi[1] = record;
}

// Glyphs: random rows, so no bit pattern is favoured.
void load_test_font() {
    uint32_t s = 4242;
    for (unsigned char &b : tabla) b = static_cast<unsigned char>(next_random(s));
}

// ---- Timing of subject against bound ---------------------------------------

using Clock = std::chrono::steady_clock;

// Best time of one call of f in nanoseconds: batches of calls long enough to
// time well, for about 40 ms in all, the fastest batch taken.
double best_ns_per_call(const std::function<void()> &f) {
    int batch = 1;
    for (;;) {
        const auto t0 = Clock::now();
        for (int k = 0; k < batch; k++) f();
        const double ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
        if (ns > 200000 || batch > (1 << 24)) break;
        batch *= 2;
    }
    double best = 1e300;
    const auto end = Clock::now() + std::chrono::milliseconds(40);
    int rounds = 0;
    while (Clock::now() < end || rounds < 5) {
        const auto t0 = Clock::now();
        for (int k = 0; k < batch; k++) f();
        const double ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
        best = std::min(best, ns / batch);
        rounds++;
    }
    return best;
}

void copy_bound(size_t bytes) {
    memcpy(bound_target, bound_source, bytes);
    benchmark::DoNotOptimize(bound_target);
    benchmark::ClobberMemory();
}

void set_bound(size_t bytes) {
    memset(bound_target, 0x5a, bytes);
    benchmark::DoNotOptimize(bound_target);
    benchmark::ClobberMemory();
}

// Translations of the same pixel count through I2COLOR on contiguous
// memory, the floor of any blit that maps each index: a four-way unrolled
// scalar loop and one that gathers 16 bytes of pixels per vector store.  The
// faster of the two is the bound.
template <class P>
void translate_scalar(size_t pixels) {
    P *dst = reinterpret_cast<P *>(bound_target);
    const int *lut = I2COLOR;
    size_t i = 0;
    for (; i + 4 <= pixels; i += 4) {
        const P a = P(lut[bound_source[i]]), b = P(lut[bound_source[i + 1]]);
        const P c = P(lut[bound_source[i + 2]]), d = P(lut[bound_source[i + 3]]);
        dst[i] = a;
        dst[i + 1] = b;
        dst[i + 2] = c;
        dst[i + 3] = d;
    }
    for (; i < pixels; i++) dst[i] = P(lut[bound_source[i]]);
    benchmark::DoNotOptimize(bound_target);
    benchmark::ClobberMemory();
}

template <class P>
void translate_vector(size_t pixels) {
    typedef P Pixels __attribute__((vector_size(16)));
    constexpr size_t kLanes = 16 / sizeof(P);
    P *dst = reinterpret_cast<P *>(bound_target);
    const int *lut = I2COLOR;
    size_t i = 0;
    for (; i + kLanes <= pixels; i += kLanes) {
        Pixels v = {};
        for (size_t k = 0; k < kLanes; k++) v[k] = P(lut[bound_source[i + k]]);
        memcpy(dst + i, &v, sizeof v);
    }
    for (; i < pixels; i++) dst[i] = P(lut[bound_source[i]]);
    benchmark::DoNotOptimize(bound_target);
    benchmark::ClobberMemory();
}

double translate_bound_ns(size_t bytes) {
    const int px = nbscreen;
    auto scalar = [bytes, px] {
        px == 1 ? translate_scalar<uint8_t>(bytes)
                : px == 2 ? translate_scalar<uint16_t>(bytes / 2) : translate_scalar<uint32_t>(bytes / 4);
    };
    auto vector = [bytes, px] {
        px == 1 ? translate_vector<uint8_t>(bytes)
                : px == 2 ? translate_vector<uint16_t>(bytes / 2) : translate_vector<uint32_t>(bytes / 4);
    };
    return std::min(best_ns_per_call(scalar), best_ns_per_call(vector));
}

enum class Bound { Copy, Set };

// Runs subject in the benchmark loop, then compares it with the bound of
// the same byte count and sets the counters.  setup restores the globals
// the subject needs; it runs before the loop and before the comparison.
void measure(benchmark::State &state, const std::function<void()> &setup,
             const std::function<void()> &subject, size_t bytes, Bound bound, double target,
             bool translates = false) {
    setup();
    for (auto _ : state) {
        subject();
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));

    const std::function<void()> bound_call = [bytes, bound] {
        bound == Bound::Copy ? copy_bound(bytes) : set_bound(bytes);
    };
    setup();
    const double subject_ns = best_ns_per_call([&] {
        subject();
        benchmark::ClobberMemory();
    });
    const double bound_ns = best_ns_per_call(bound_call);
    state.counters["bound_Bps"] = benchmark::Counter(double(bytes) / bound_ns * 1e9);
    state.counters["best_ns"] = subject_ns;
    state.counters["ratio"] = subject_ns / bound_ns;
    if (translates) {
        state.counters["ratio_lut"] = subject_ns / translate_bound_ns(bytes);
    }
    if (target > 0) state.counters["target"] = target;
}

// ---- The game's drawing ----------------------------------------------------

// A board of the well with every tile code drawn (colours, matched, empty).
int well_code(int row, int lane) { return 1 + (row * 5 + lane * 3) % 8; }

// The game's repaint of the well: 72 tiles of 16x16 from block slot 1.
void repaint_well() {
    for (int i = 0; i <= 11; i++)
        for (int j = 1; j <= 6; j++) putz(1, 100 + 16 * j, 16 * i, 16 * (well_code(i, j) - 1), 17, 16, 16);
}

// ---- Benchmarks on the frame buffer in memory ------------------------------

void register_memory_benchmarks() {
    for (const int depth : kDepths) {
        const size_t px = size_t(pixel_bytes(depth));
        const std::string d = "/depth:" + std::to_string(depth);
        const size_t screen = px * kWidth * kHeight;
        auto setup_with = [depth](int setim) {
            return [depth, setim] {
                use_memory_screen(depth);
                load_test_block();
                load_test_font();
                SETIM = setim;
            };
        };
        // Blits translate every index through I2COLOR and are also compared
        // with the tightest translating loop (ratio_lut).
        struct Case {
            std::string name;
            int setim;
            std::function<void()> subject;
            size_t bytes;
            Bound bound;
            double target;
            bool translates;
        };
        const auto tile = [] { putz(1, 148, 64, 32, 17, 16, 16); };
        const auto block = [] { putz(1, 0, 0, 0, 0, kWidth, kHeight); };
        const std::vector<Case> cases = {
            {"putz_tile16/opaque", 0, tile, 256 * px, Bound::Copy, 2, true},
            {"putz_tile16/transparent", 256, tile, 256 * px, Bound::Copy, 2, true},
            {"putz_block320x200/opaque", 0, block, screen, Bound::Copy, 2, true},
            {"putz_block320x200/transparent", 256, block, screen, Bound::Copy, 2, true},
            {"repaint_well/72_tiles", 0, repaint_well, 72 * 256 * px, Bound::Copy, 2, true},
            {"bar/full_screen", 0, [] { bar(0, 0, kWidth - 1, kHeight - 1); }, screen, Bound::Set, 2, false},
            {"clear/full_screen", 0, [] { clear(3); }, screen, Bound::Set, 2, false},
            {"impri/8x8", 0, [] { impri(240, 50, 'A'); }, 64 * px, Bound::Copy, 4, false},
            {"printc/20_chars", 0, [] { printc(80, 40, "MAXIMAS PUNTUACIONES"); }, 20 * 64 * px, Bound::Copy,
             4, false},
        };
        for (const Case &c : cases) {
            auto setup = setup_with(c.setim);
            benchmark::RegisterBenchmark((c.name + d).c_str(), [=](benchmark::State &state) {
                measure(state, setup, c.subject, c.bytes, c.bound, c.target, c.translates);
            });
        }
    }
}

// ---- Benchmarks through Xvfb -----------------------------------------------

// The library's globals as an opening mode left them on one server.
struct XScreen {
    std::unique_ptr<xvfb::Server> server;
    Display *display;
    Window window;
    GC gc;
    Visual *visual;
    int depth, nb, size;
    char *buffer;
    XImage *image;
    int i2color[256];
    unsigned icolor[256];
};

std::map<int, XScreen> &x_screens() {
    static std::map<int, XScreen> screens;
    return screens;
}

// Opens the library window on a fresh Xvfb of that depth the first time,
// and puts the library globals back to that window's state.
void use_x_screen(int depth) {
    auto &screens = x_screens();
    auto it = screens.find(depth);
    if (it == screens.end()) {
        XScreen s{};
        s.server = std::make_unique<xvfb::Server>(depth);
        setenv("DISPLAY", s.server->display().c_str(), 1);
        memcpy(VARI, "BENCH", 6);
        mode(13);
        SETBUFFER = 1;
        paleta();
        XSync(Midisplay, False);
        s.display = Midisplay;
        s.window = Miventana;
        s.gc = Migc;
        s.visual = Mivisual;
        s.depth = Midepth;
        s.nb = nbscreen;
        s.size = tamaBuffer;
        s.buffer = pixmapBuffer;
        s.image = offscreenBuffer;
        memcpy(s.i2color, I2COLOR, sizeof I2COLOR);
        memcpy(s.icolor, ICOLOR, sizeof ICOLOR);
        it = screens.emplace(depth, std::move(s)).first;
    }
    const XScreen &s = it->second;
    Midisplay = s.display;
    Miventana = s.window;
    Migc = s.gc;
    Mivisual = s.visual;
    Midepth = s.depth;
    nbscreen = s.nb;
    tamaBuffer = s.size;
    pixmapBuffer = s.buffer;
    pvx = s.buffer;
    offscreenBuffer = s.image;
    Wancho = kWidth;
    Walto = kHeight;
    memcpy(I2COLOR, s.i2color, sizeof I2COLOR);
    memcpy(ICOLOR, s.icolor, sizeof ICOLOR);
    SETBUFFER = 1;
    SETIM = 0;
    load_test_block();
}

void register_x_benchmarks() {
    for (const int depth : kDepths) {
        const size_t px = size_t(pixel_bytes(depth));
        const std::string d = "/depth:" + std::to_string(depth);
        const size_t screen = px * kWidth * kHeight;
        auto setup = [depth] { use_x_screen(depth); };
        // XSync makes the server's side of the copy part of the time.
        auto shown = [] {
            redraw();
            XSync(Midisplay, False);
        };
        auto repaint_shown = [] {
            repaint_well();
            redraw();
            XSync(Midisplay, False);
        };
        benchmark::RegisterBenchmark(("x_redraw/320x200" + d).c_str(), [=](benchmark::State &state) {
            measure(state, setup, shown, screen, Bound::Copy, 0);
        })->UseRealTime();
        benchmark::RegisterBenchmark(("x_repaint_well/with_redraw" + d).c_str(), [=](benchmark::State &state) {
            measure(state, setup, repaint_shown, screen + 72 * 256 * px, Bound::Copy, 0);
        })->UseRealTime();
        benchmark::RegisterBenchmark(("x_repaint_well/without_redraw" + d).c_str(),
                                     [=](benchmark::State &state) {
                                         measure(state, setup, repaint_well, 72 * 256 * px, Bound::Copy, 2, true);
                                     });
    }
}

}  // namespace

int main(int argc, char **argv) {
    for (size_t k = 0; k < sizeof bound_source; k++) bound_source[k] = static_cast<unsigned char>(k * 7);
    register_memory_benchmarks();
    register_x_benchmarks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    x_screens().clear();
    return 0;
}
