// Prints a trace of the buffer writers' results: a fixed pseudo-random
// sequence of putz, putblock, bar, clear, plot, line, box, impri and printc
// calls (in the buffer and across its edges, at the three pixel sizes, with
// and without transparency and font scaling), and after each call a hash of
// the frame buffer and the offsets of the shared cursors and end pointers.
//
// Two builds of the library that must draw the same pixels give the same
// trace: build this program against each and compare the outputs, e.g.
//   pixel_trace > new.txt; (reference build) pixel_trace > old.txt; cmp old.txt new.txt
//
// pixel_trace --digest prints one line per run instead (the depth, the size,
// the number of trace lines and a hash of them): the form kept in
// bench/pixel_trace.golden, which a test compares on every run.
//
// Usage: pixel_trace [--digest] [steps per run, default 4000]

#include "guarded_buffer.h"
#include "taloxx.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

uint32_t seed = 1;
uint32_t next_random() {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
}
int pick(int lo, int hi) { return lo + int(next_random() % uint32_t(hi - lo + 1)); }

// Positions mostly inside, sometimes at or across the edges, sometimes far out.
int coord(int limit) {
    switch (next_random() % 8) {
    case 0: return pick(-40, 0);
    case 1: return pick(limit - 20, limit + 20);
    case 2: return pick(-100000, 100000);
    default: return pick(0, limit - 1);
    }
}

// Two corners, drawn one after the other (argument order is unspecified).
struct Rect {
    int x1, y1, x2, y2;
};
Rect random_rect(int width, int height) {
    Rect r;
    r.x1 = coord(width);
    r.y1 = coord(height);
    r.x2 = coord(width);
    r.y2 = coord(height);
    return r;
}

// FNV-1a over the bytes, taken eight at a time (then the rest one by one)
// so that hashing the whole frame buffer after every call stays cheap.
uint64_t hash_bytes(const void *p, size_t n, uint64_t h = 1469598103934665603ull) {
    const auto *b = static_cast<const unsigned char *>(p);
    size_t k = 0;
    for (; k + 8 <= n; k += 8) {
        uint64_t w;
        memcpy(&w, b + k, 8);
        h = (h ^ w) * 1099511628211ull;
    }
    for (; k < n; k++) h = (h ^ b[k]) * 1099511628211ull;
    return h;
}

// The output: every line of a run as it is, or with --digest one line per
// run that counts and hashes them.
struct Output {
    bool digest = false;
    std::string run;   // the run's title
    long lines = 0;
    uint64_t hash = hash_bytes(nullptr, 0);

    // A run begins; titled runs print their title in the full form.
    void begin(const std::string &title, bool print_title) {
        run = title;
        lines = 0;
        hash = hash_bytes(nullptr, 0);
        if (print_title && !digest) printf("%s\n", title.c_str());
    }
    void line(const char *text) {
        if (!digest) {
            fputs(text, stdout);
            return;
        }
        lines++;
        hash = hash_bytes(text, strlen(text), hash);
    }
    void end() const {
        if (digest) printf("%s: %ld lines, hash %016llx\n", run.c_str(), lines, static_cast<unsigned long long>(hash));
    }
} out;

long long offset_of(const void *p) {
    if (!p) return -1;
    return static_cast<const char *>(p) - pvx;
}

std::vector<unsigned char *> blocks;

unsigned char *make_block(int w, int h) {
    auto *r = static_cast<unsigned char *>(malloc(size_t(4 + w * h)));
    r[0] = static_cast<unsigned char>(w);
    r[1] = static_cast<unsigned char>(w >> 8);
    r[2] = static_cast<unsigned char>(h);
    r[3] = static_cast<unsigned char>(h >> 8);
    for (int k = 0; k < w * h; k++) r[4 + k] = static_cast<unsigned char>(next_random() % 5 == 0 ? 0 : next_random());
    return r;
}

void report(int step, const char *what) {
    const uint64_t h = pvx ? hash_bytes(pvx, size_t(tamaBuffer)) : 0;
    char text[200];
    snprintf(text, sizeof text, "%d %s %016llx pv=%lld pvs=%lld pvi=%lld pv1=%lld pvs1=%lld pvi1=%lld\n", step,
             what, static_cast<unsigned long long>(h), offset_of(pv), offset_of(pvs), offset_of(pvi),
             offset_of(pv1), offset_of(pvs1), offset_of(pvi1));
    out.line(text);
}

// A shape between two random corners, then the trace line of step.
void shape(void (*draw)(int, int, int, int), int width, int height, int step, const char *what) {
    const Rect r = random_rect(width, height);
    draw(r.x1, r.y1, r.x2, r.y2);
    report(step, what);
}

void run(int depth, int width, int height, int steps) {
    static std::vector<uint32_t> store;
    store.assign(size_t(width) * height + 16, 0);
    talotest::use_memory_frame(depth, width, height, store.data());
    pv = nullptr;
    pv1 = nullptr;
    pvs = nullptr;
    pvs1 = nullptr;
    pvi = nullptr;
    pvi1 = nullptr;
    for (int n = 0; n < 256; n++) I2COLOR[n] = static_cast<int>(next_random() * 2654435761u);
    for (unsigned char &b : tabla) b = static_cast<unsigned char>(next_random());
    out.begin("depth " + std::to_string(depth) + " " + std::to_string(width) + "x" + std::to_string(height),
              true);
    clear(0);
    for (int s = 0; s < steps; s++) {
        INK = pick(0, 255);
        PAPER = pick(0, 255);
        switch (next_random() % 9) {
        case 0: {
            grafi[1] = blocks[next_random() % blocks.size()];
            const int bw = grafi[1][0] | grafi[1][1] << 8, bh = grafi[1][2] | grafi[1][3] << 8;
            const int setims[] = {0, 255, 256, 300, 511, -5};
            SETIM = setims[next_random() % 6];
            int sx = pick(0, bw - 1);
            int sy = pick(0, bh - 1);
            int w = pick(0, bw - sx);
            int h = pick(0, bh - sy);
            if (next_random() % 6 == 0) sx = pick(-20, bw + 20);
            if (next_random() % 6 == 0) w = pick(0, 2 * bw);
            if (next_random() % 6 == 0) h = pick(0, 2 * bh);
            if (next_random() % 4 == 0) w = 16, h = 16;
            const int x = coord(width), y = coord(height);
            putz(1, unsigned(x), unsigned(y), sx, sy, unsigned(w), unsigned(h));
            report(s, "putz");
            break;
        }
        case 1: {
            grafi[2] = blocks[next_random() % blocks.size()];
            const int x = coord(width), y = coord(height);
            putblock(2, unsigned(x), unsigned(y));
            report(s, "putblock");
            break;
        }
        case 2: shape(bar, width, height, s, "bar"); break;
        case 3:
            if (next_random() % 4 == 0) {
                const int y1 = pick(0, height - 1), y2 = pick(0, height - 1);
                bar(0, y1, width - 1, y2);
            } else {
                clear(pick(0, 511));
            }
            report(s, "clear");
            break;
        case 4: {
            const int x = coord(width), y = coord(height);
            plot(x, y);
            report(s, "plot");
            break;
        }
        case 5: shape(line, width, height, s, "line"); break;
        case 6: shape(box, width, height, s, "box"); break;
        case 7: {
            FONTX = next_random() % 3 ? 1 : pick(0, 3);
            FONTY = next_random() % 3 ? 1 : pick(0, 3);
            const int x = coord(width), y = coord(height), code = pick(-300, 600);
            impri(x, y, code);
            report(s, "impri");
            break;
        }
        default: {
            FONTX = next_random() % 3 ? 1 : pick(0, 3);
            FONTY = next_random() % 3 ? 1 : pick(0, 3);
            char text[120];
            const int n = pick(0, 110);
            for (int k = 0; k < n; k++) text[k] = static_cast<char>(pick(1, 255));
            text[n] = 0;
            const int x = coord(width), y = coord(height);
            printc(x, y, text);
            report(s, "printc");
            break;
        }
        }
    }
    out.end();
}

}  // namespace

int main(int argc, char **argv) {
    int arg = 1;
    if (arg < argc && strcmp(argv[arg], "--digest") == 0) {
        out.digest = true;
        arg++;
    }
    const int steps = arg < argc ? atoi(argv[arg]) : 4000;
    const int sizes[][2] = {{1, 1}, {16, 16}, {320, 200}, {90, 3}, {640, 40}, {7, 300}};
    for (const auto &s : sizes) blocks.push_back(make_block(s[0], s[1]));
    for (const int depth : {8, 16, 24})
        for (const auto &size : {std::pair{320, 200}, std::pair{640, 480}}) run(depth, size.first, size.second, steps);
    // No frame buffer yet: nothing may be stored.
    out.begin("no frame buffer", false);
    pvx = nullptr;
    tamaBuffer = 0;
    grafi[1] = blocks[2];
    putz(1, 0, 0, 0, 0, 16, 16);
    putblock(1, 0, 0);
    impri(0, 0, 'A');
    printc(0, 0, "AB");
    bar(0, 0, 10, 10);
    report(-1, "null");
    out.end();
    for (unsigned char *b : blocks) free(b);
    return 0;
}
