// startup_steps: the game's own start-up up to its play screen (the game's
// source built a second time, its main renamed), with the fixed pauses of the
// score table, the title and the sound effects taken out by a link-time wrap
// of espera; each step is timed, ending with XSync so the server's part
// counts.  Run from the directory with topaz.fon and zafi.pcx.
//
// With --per-call every palette allocation (paleta, paletapal, getcolors)
// is made with one XAllocColor per colour instead, one round trip each: the
// baseline the library's batched allocation is compared with.
//
// Usage: startup_steps [--per-call]
// Prints one line per step in milliseconds, then the totals.

#include "taloxx.h"
#include "xzafi.h"

#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
void __real_paleta(void);
void __real_paletapal(void);
void __real_getcolors(void);
}

namespace {

using Clock = std::chrono::steady_clock;

bool per_call = false;

// ---- Allocation one colour per request ------------------------------------

unsigned short component(unsigned char v) { return static_cast<unsigned short>(v << 10); }

void alloc_each(const unsigned char *rgb, int n, unsigned long *out) {
    const Colormap cmap = DefaultColormap(Midisplay, Mipantalla);
    Micolor.flags = DoRed | DoGreen | DoBlue;
    for (int k = 0; k < n; k++) {
        Micolor.red = component(rgb[3 * k]);
        Micolor.green = component(rgb[3 * k + 1]);
        Micolor.blue = component(rgb[3 * k + 2]);
        XAllocColor(Midisplay, cmap, &Micolor);
        out[k] = Micolor.pixel;
    }
}

void each_igetcolors() {
    unsigned long pixels[256];
    alloc_each(pal, 256, pixels);
    for (int n = 0; n < 256; n++) {
        ICOLOR[n] = static_cast<unsigned>(pixels[n]);
        I2COLOR[n] = Midepth == 16 ? int(ICOLOR[n] & 0xffff) : int(ICOLOR[n]);
    }
}

void each_getcolors() {
    unsigned long pixels[16];
    alloc_each(tleta, 16, pixels);
    for (int k = 0; k < 16; k++) {
        COLOR[k] = 1;
        if (Midepth == 8) {
            COLOR[k] = static_cast<unsigned char>(pixels[k]);
            continue;
        }
        for (int j = 0; j < 256; j++)
            if (ICOLOR[j] == pixels[k]) {
                COLOR[k] = static_cast<unsigned char>(j);
                break;
            }
    }
}

}  // namespace

// The game's palette calls, batched by the library or one request per colour.
extern "C" {
void __wrap_paleta(void) {
    if (!per_call) return __real_paleta();
    memcpy(pal, tleta, sizeof tleta);
    each_igetcolors();
}
void __wrap_paletapal(void) { per_call ? each_igetcolors() : __real_paletapal(); }
void __wrap_getcolors(void) { per_call ? each_getcolors() : __real_getcolors(); }
// The game's pauses cost no work.
void __wrap_espera(int) {}
int __wrap_esperax(int) { return 0; }
}

int main(int argc, char **argv) {
    per_call = argc > 1 && strcmp(argv[1], "--per-call") == 0;
    struct Step {
        const char *name;
        double ms;
    };
    std::vector<Step> steps;
    auto t = Clock::now();
    auto lap = [&](const char *name) {
        if (Midisplay) XSync(Midisplay, False);
        const auto now = Clock::now();
        steps.push_back({name, std::chrono::duration<double, std::milli>(now - t).count()});
        t = now;
    };

    start_up();
    lap("start-up: mode (until the window shows), paleta, files, getcolors");
    puntuar(0);
    lap("score table (paleta, drawing, redraw): first picture");
    paletapal();
    lap("paletapal");
    title_sequence();
    lap("title screens (drawing, 3 redraws)");
    play_screen();
    lap("play screen (paletapal, drawing, 2 redraws)");

    double total = 0, to_first = 0;
    for (const Step &s : steps) {
        printf("%8.1f ms  %s\n", s.ms, s.name);
        total += s.ms;
        if (strstr(s.name, "first picture")) to_first = total;
    }
    printf("%8.1f ms  to the first picture\n", to_first);
    printf("%8.1f ms  to the play screen\n", total);
    mode(2);
    return 0;
}
