// startup_steps: the game's start-up up to its play screen, made of the same
// library calls in the same order but without the fixed pauses of the score
// table and the title, each step timed (ending with XSync so the server's
// part counts).  Run from the directory with topaz.fon and zafi.pcx.
//
// With --per-call every palette allocation (paleta, paletapal, getcolors)
// is made with one XAllocColor per colour instead, one round trip each: the
// baseline the library's batched allocation is compared with.
//
// Usage: startup_steps [--per-call]
// Prints one line per step in milliseconds, then the totals.

#include "taloxx.h"

#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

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

void do_paleta() {
    if (!per_call) return paleta();
    memcpy(pal, tleta, sizeof tleta);
    each_igetcolors();
}
void do_paletapal() { per_call ? each_igetcolors() : paletapal(); }
void do_getcolors() { per_call ? each_getcolors() : getcolors(); }

// ---- The game's screens, without their pauses -------------------------------

void score_table() {
    do_paleta();
    FONTX = 1;
    FONTY = 1;
    clear(0);
    PAPER = 0;
    INK = 5;
    box(20, 20, 300, 180);
    printc(80, 40, "MAXIMAS PUNTUACIONES");
    printc(80, 48, "--------------------");
    for (int i = 0; i <= 4; i++) {
        INK = i + 2;
        for (int j = 0; j <= 7; j++) impri(110 + 8 * j, 80 + 8 * i, 0);
        printn(194, 80 + 8 * i, 0);
    }
    redraw();
}

void title() {
    clear(0);
    putz(1, 110, 80, 113, 0, 49, 15);
    putz(1, 120, 50, 179, 10, 28, 22);
    redraw();
    clear(0);
    INK = 251;
    printc(100, 70, "PRESENTA");
    redraw();
    putz(1, 80, 70, 0, 0, 106, 16);
    redraw();
}

void play_screen() {
    clear(0);
    do_paletapal();
    putz(1, 0, 30, 0, 0, 106, 16);
    putz(1, 30, 120, 113, 0, 49, 15);
    putz(1, 40, 140, 179, 10, 28, 22);
    INK = 254;
    PAPER = 0;
    printc(240, 0, "RECORD");
    printc(240, 40, "PUNTOS");
    INK = 249;
    printc(230, 66, "PROXIMO");
    INK = 250;
    printc(230, 152, "7<-(8)->9");
    printc(230, 160, " Espacio ");
    printc(230, 168, "ESC Salir");
    INK = 251;
    printn(240, 8, 0);
    for (int i = 0; i <= 7; i++) impri(240 + 8 * i, 16, 0);
    for (int i = 1; i <= 7; i++) {
        INK = 255 - i;
        bar(108 + i, 0, 220 - i, 199 - i);
    }
    for (int i = 0; i <= 11; i++)
        for (int j = 1; j <= 6; j++) putz(1, 100 + 16 * j, 16 * i, 112, 17, 16, 16);
    redraw();
    for (int k = 1; k <= 3; k++) {
        INK = 248 - k;
        bar(240 + k, 76 + k, 263 - k, 131 - k);
    }
    redraw();
}

}  // namespace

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

    // The pause mode makes after mapping (espera(10)), timed on its own so it
    // can be taken out of the totals.
    const auto p0 = Clock::now();
    espera(10);
    const double pause_ms = std::chrono::duration<double, std::milli>(Clock::now() - p0).count();
    t = Clock::now();

    memcpy(VARI, "ZAFIRUNA", 8);
    mode(13);
    lap("mode (with its pause after mapping)");
    SETBUFFER = 1;
    do_paleta();
    lap("paleta");
    loadfont("topaz.fon");
    loadblock(1, "zafi.pcx");
    lap("loadfont + loadblock");
    do_getcolors();
    lap("getcolors");
    score_table();
    lap("score table (paleta, drawing, redraw): first picture");
    do_paletapal();
    lap("paletapal");
    title();
    lap("title screens (drawing, 3 redraws)");
    play_screen();
    lap("play screen (paletapal, drawing, 2 redraws)");

    double total = 0, to_first = 0;
    for (const Step &s : steps) {
        printf("%8.1f ms  %s\n", s.ms, s.name);
        total += s.ms;
        if (strstr(s.name, "first picture")) to_first = total;
    }
    printf("%8.1f ms  pause after mapping (espera(10), timed alone)\n", pause_ms);
    printf("%8.1f ms  to the first picture, that pause taken out\n", to_first - pause_ms);
    printf("%8.1f ms  to the play screen, that pause taken out\n", total - pause_ms);
    mode(2);
    return 0;
}
