// TALO: VGA-style graphics, input and timing.  The core: everything that
// is the same on every platform.  It makes no platform call; what it needs
// of the window, the clock, the sleep and the sound it asks of the backend
// built with it (backend.h: x11.cpp, web.cpp or headless.cpp).  The rest of
// the core is in pictures.cpp (image blocks, PCX loading, blitting, the
// icon), text.cpp (the bitmap font and text), both over this file's frame
// buffer (core.h), and recording.cpp (graba, repite and the program's
// inputs), under it: every input the core takes goes through recording.h.
//
// Index of this file
//   [SECTION] Globals shared with programs
//   [SECTION] Pixel formats and frame-buffer helpers
//   [SECTION] Display, window and frame buffer
//   [SECTION] Window identity
//   [SECTION] Palette and colour mapping
//   [SECTION] Drawing primitives
//   [SECTION] Events
//   [SECTION] Keyboard and line input
//   [SECTION] Clock and waits
//   [SECTION] Random numbers
//   [SECTION] Sound
//   [SECTION] Placeholder routines

#include "core.h"
#include "recording.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace core;

//-----------------------------------------------------------------------------
// [SECTION] Globals shared with programs
// Every piece of library state the core keeps, with its start value.
// Programs read and write them directly; the X-typed ones are the X11
// backend's.
//-----------------------------------------------------------------------------

int Midepth = 0;
int Wancho = 0;
int Walto = 0;
int ESCALA = 1;
char *pixmapBuffer = nullptr;
int tamaBuffer = 0;
int nbscreen = 0;
char *pvx = nullptr;
unsigned char *pv = nullptr, *pv1 = nullptr;
unsigned short *pvs = nullptr, *pvs1 = nullptr;
unsigned int *pvi = nullptr, *pvi1 = nullptr;
int SETBUFFER = 0;
int INK = 0;
int PAPER = 0;
unsigned char pal[800] = {};  // 768 palette bytes, the spare byte, and slack the interface gives it
unsigned char tleta[48] = {
    0,  0,  0,  63, 63, 63, 0,  63, 63, 63, 0,  63,  // black, white, cyan, magenta
    0,  0,  63, 63, 63, 0,  0,  63, 0,  63, 0,  0,   // blue, yellow, green, red
    32, 32, 32, 47, 47, 47, 0,  47, 47, 47, 0,  47,  // greys, dark cyan, dark magenta
    0,  0,  47, 47, 47, 0,  0,  47, 0,  47, 0,  0,   // dark blue, yellow, green, red
};
unsigned int ICOLOR[256] = {};
int I2COLOR[256] = {};
unsigned char COLOR[16] = {};
unsigned char tabla[2040] = {};
int FONTX = 1;
int FONTY = 2;
int FONTXX = 0;
int FONTYY = 0;
char VARI[80] = {};
unsigned char *grafi[16] = {};
unsigned char *grafip[16] = {};
int SETIM = 0;
int CX = 0;
int CY = 0;
FILE *pf = nullptr;
char INKEY = 0;
int INKEY2 = 0;
char NINKEY = 0;
int NINKEY2 = 0;
int XMOUSE = 0;
int YMOUSE = 0;
int KMOUSE = 0;
int CMOUSE = 0;
int IMOUSE = 255;
int PMOUSE = 4;
int MOUSE = 1;
int SPEED = 0;
char VARI0[4] = {};

//-----------------------------------------------------------------------------
// [SECTION] Pixel formats and frame-buffer helpers
// The guarded span arithmetic of the buffer writers is in core.h; here the
// one fatal error.
//-----------------------------------------------------------------------------

void core::fail_fatal(const char *message) {
    fputs(message, stderr);
    exit(1);
}

//-----------------------------------------------------------------------------
// [SECTION] Display, window and frame buffer
// mode opens or closes the window (the backend's) and the frame buffer
// (pixmapBuffer, pvx, tamaBuffer, nbscreen); redraw and redrawz show the
// buffer in the window.  Relies on the backend's font and the sound.
//-----------------------------------------------------------------------------

void mode(int m) {
    if (m == 2 || m == 3) {
        backend::sound_stop();
        backend::close_window();
        free(pixmapBuffer);
        pixmapBuffer = pvx = nullptr;   // nothing is drawn into the freed buffer
        return;
    }
    const int w = m == 10 ? 640 : 320, h = m == 10 ? 480 : 200;
    Wancho = w;
    Walto = h;
    // VARI need not be terminated within its 80 bytes.
    char title[sizeof VARI + 1];
    memcpy(title, VARI, sizeof VARI);
    title[sizeof VARI] = 0;
    Midepth = backend::open_window(w, h, title);
    CIERRE = 0;
    input_window(w, h, Midepth);

    printf("Libreria TALO \ndepth=%d %dx%d\n", Midepth, Wancho, Walto);
    nbscreen = pixel_bytes();
    tamaBuffer = nbscreen * Wancho * Walto;
    pixmapBuffer = static_cast<char *>(malloc(tamaBuffer));
    if (!pixmapBuffer) core::fail_fatal("Memoria insuficiente para el frame buffer \n");
    backend::attach_buffer(pixmapBuffer);
    pvx = pixmapBuffer;
    backend::select_font("-");   // setfont("-")
    if (SETSONIDO) backend::sound_start();
}

int COMPLETA = 0;

void pantallacompleta(int on) {
    COMPLETA = on ? 1 : 0;
    if (backend::window_open()) backend::fullscreen(COMPLETA);
}

// The frame buffer as a recording hashes it.
static void frame_shown() { input_frame(pvx, pvx ? size_t(tamaBuffer) : 0); }

void redraw(void) {
    backend::show_buffer(0, 0, 0, 0, Wancho, Walto);
    frame_shown();
}

void redrawz(int dx, int dy, int sx, int sy, int w, int h) {
    backend::show_buffer(sx, sy, dx, dy, w, h);
    frame_shown();
}

//-----------------------------------------------------------------------------
// [SECTION] Window identity
// CLASE and INSTANCIA name the window an opening mode makes (the backend
// gives them to the window manager); rotulo says in words what the window
// shows.  icono, which makes the window's icon from a block, is in
// pictures.cpp.
//-----------------------------------------------------------------------------

const char *CLASE = nullptr;
const char *INSTANCIA = nullptr;

void rotulo(const char *texto) { backend::describe(texto ? texto : ""); }


//-----------------------------------------------------------------------------
// [SECTION] Palette and colour mapping
// pal, ICOLOR, I2COLOR, COLOR.  The backend allocates the colours (on X11
// in the default colormap, a whole palette in one round trip); every depth
// draws with the allocated pixels, direct mode included.
//-----------------------------------------------------------------------------

void igetcolors(void) {
    unsigned long pixels[256];
    backend::alloc_colours(pal, 256, pixels);
    for (int n = 0; n < 256; n++) {
        ICOLOR[n] = static_cast<unsigned int>(pixels[n]);
        I2COLOR[n] = Midepth == 16 ? int(ICOLOR[n] & 0xffff) : int(ICOLOR[n]);
    }
}

void paleta(void) {
    memcpy(pal, tleta, sizeof tleta);
    igetcolors();
}

void paletapal(void) { igetcolors(); }

void getcolors(void) {
    unsigned long pixels[16];
    backend::alloc_colours(tleta, 16, pixels);
    for (int k = 0; k < 16; k++) {
        if (Midepth == 8) {
            COLOR[k] = static_cast<unsigned char>(pixels[k]);
            continue;
        }
        COLOR[k] = 1;
        for (int j = 0; j < 256; j++)
            if (ICOLOR[j] == pixels[k]) {
                COLOR[k] = static_cast<unsigned char>(j);
                break;
            }
    }
}

int getcolorblock(int c) {
    const signed char n = static_cast<signed char>(c);
    if (n < 0 || n > 15) return 255;  // only the 16 default colours exist
    const unsigned char *want = tleta + 3 * n;
    for (int j = 0; j < 256; j++)
        if (memcmp(pal + 3 * j, want, 3) == 0) return j;
    return 255;
}

void setcolor(void) {
    static unsigned char i = 0, p = 0;  // the INK and PAPER last sent
    if (PAPER == p && INK == i) return;
    if (!backend::window_open()) return;
    backend::direct_colours(ICOLOR[INK & 255], ICOLOR[PAPER & 255]);
    p = static_cast<unsigned char>(PAPER);
    i = static_cast<unsigned char>(INK);
}

//-----------------------------------------------------------------------------
// [SECTION] Drawing primitives
// plot, point, line, box, bar, clear in both drawing targets.  Buffer mode
// stays inside the buffer by clipping and clamping; direct mode hands the
// shape to the backend after setcolor, which draws it into the window's
// picture and shows it.
//-----------------------------------------------------------------------------

void plot(int x, int y) {
    if (x < 0 || x >= Wancho || y < 0 || y >= Walto) return;
    if (!buffer_mode()) {
        setcolor();
        backend::direct_point(x, y);
        return;
    }
    const int64_t off = int64_t(y) * Wancho + x;
    with_pixel_type([&]<class P>() {
        if (off >= buffer_pixels<P>()) return;
        P *at = reinterpret_cast<P *>(pvx) + off;
        *at = index_value<P>(INK);
        cursor<P>() = at;
    });
}

void point(void) {}

void line(int x1, int y1, int x2, int y2) {
    if (!buffer_mode()) {
        setcolor();
        backend::direct_line(x1, y1, x2, y2);
        return;
    }
    // A vertical or horizontal line: its run, from either end, cut to the
    // frame (and one past it, which plot drops).
    const auto straight = [](int a, int b, int limit, auto plot_at) {
        if (a > b) std::swap(a, b);
        for (int k = std::max(a, 0); k <= std::min(b, limit); k++) plot_at(k);
    };
    if (x1 == x2) {
        straight(y1, y2, Walto, [&](int y) { plot(x1, y); });
        return;
    }
    if (y1 == y2) {
        straight(x1, x2, Wancho, [&](int x) { plot(x, y1); });
        return;
    }
    if (y1 > y2) {
        std::swap(x1, x2);
        std::swap(y1, y2);
    }
    // Differences, error term and counter are 16-bit, as in the original
    // stepping: the shorter axis steps as late as possible.
    const uint16_t dx = static_cast<uint16_t>(x2 > x1 ? int64_t(x2) - x1 : int64_t(x1) - x2);
    const uint16_t dy = static_cast<uint16_t>(int64_t(y2) - y1);
    const int sx = x2 > x1 ? 1 : -1;
    uint16_t e = 0;
    int x = x1, y = y1;
    plot(x, y);
    if (dx > dy) {
        for (uint16_t k = 0; k < dx; k++) {
            x += sx;
            e = static_cast<uint16_t>(e + dy);
            if (e >= dx) {
                e = static_cast<uint16_t>(e - dx);
                y++;
            }
            plot(x, y);
        }
    } else {
        for (uint16_t k = 0; k < dy; k++) {
            y++;
            e = static_cast<uint16_t>(e + dx);
            if (e >= dy) {
                e = static_cast<uint16_t>(e - dy);
                x += sx;
            }
            plot(x, y);
        }
    }
}

void box(int x1, int y1, int x2, int y2) {
    setcolor();
    line(x1, y1, x2, y1);
    line(x2, y1, x2, y2);
    line(x2, y2, x1, y2);
    line(x1, y2, x1, y1);
}

// Stores n copies of value from p.  A value whose bytes are all equal is a
// memset; any other goes out in 16-byte vector stores from an aligned start.
template <class P>
static void fill_pixels(P *p, int64_t n, P value) {
    if (n <= 0) return;
    if (value == P(uint8_t(value) * (P(~P(0)) / 0xff))) {
        memset(p, uint8_t(value), size_t(n) * sizeof(P));
        return;
    }
    if constexpr (sizeof(P) > 1) {
        typedef P Pixels __attribute__((vector_size(16)));
        constexpr int kLanes = 16 / sizeof(P);
        const Pixels v = Pixels{} + value;
        for (; n > 0 && reinterpret_cast<uintptr_t>(p) % 16 != 0; n--) *p++ = value;
        for (; n >= 4 * kLanes; n -= 4 * kLanes, p += 4 * kLanes) {
            memcpy(p, &v, 16);
            memcpy(p + kLanes, &v, 16);
            memcpy(p + 2 * kLanes, &v, 16);
            memcpy(p + 3 * kLanes, &v, 16);
        }
        for (; n >= kLanes; n -= kLanes, p += kLanes) memcpy(p, &v, 16);
        for (; n > 0; n--) *p++ = value;
    }
}

void bar(int x1, int y1, int x2, int y2) {
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    setcolor();
    if (!buffer_mode()) {
        backend::direct_fill(x1, y1, static_cast<unsigned>(x2 - x1), static_cast<unsigned>(y2 - y1));
        return;
    }
    auto clamp = [](int v, int limit) { return v < 0 ? 0 : v >= limit ? limit - 1 : v; };
    x1 = clamp(x1, Wancho);
    x2 = clamp(x2, Wancho);
    y1 = clamp(y1, Walto);
    y2 = clamp(y2, Walto);
    with_pixel_type([&]<class P>() {
        const P value = index_value<P>(INK);
        const int64_t npix = buffer_pixels<P>(), width = x2 - x1 + 1;
        P *fb = reinterpret_cast<P *>(pvx);
        const int64_t first = int64_t(y1) * Wancho + x1, last = int64_t(y2) * Wancho + x1;
        if (Wancho > 0 && first >= 0 && last + width <= npix) {
            // Wholly inside the buffer: full-width rows are one run.
            if (width == Wancho) {
                fill_pixels(fb + first, last + width - first, value);
            } else {
                for (int64_t off = first; off <= last; off += Wancho) fill_pixels(fb + off, width, value);
            }
            cursor<P>() = fb + last + width;
            return;
        }
        for (int y = y1; y <= y2; y++) {
            const int64_t off = int64_t(y) * Wancho + x1;
            const Span s = clip_span(off, width, npix);
            fill_pixels(fb + off + s.a, s.b - s.a, value);  // off >= 0 after clamping
            leave_cursor<P>(off + s.b);
        }
    });
}

// Fills the whole buffer with 32-bit or 16-bit words of one value.
template <class W>
static void fill_words(W value) {
    W *w = reinterpret_cast<W *>(pvx);
    W *end = w + tamaBuffer / int(sizeof(W));
    fill_pixels(w, end - w, value);
    if constexpr (sizeof(W) == 2)
        pvs = reinterpret_cast<uint16_t *>(end);
    else
        pvi = reinterpret_cast<uint32_t *>(end);
}

void clear(int c) {
    static unsigned char cc = 100;  // colour of the last direct-mode clear
    const unsigned char k = static_cast<unsigned char>(c);
    if (buffer_mode()) {
        if (!pvx) return;
        switch (pixel_bytes()) {
        case 1: fill_words<uint16_t>(static_cast<uint16_t>(index_value<uint8_t>(k) * 257)); break;
        case 2: {
            const uint32_t e = uint32_t(I2COLOR[k]) & 0xffff;
            fill_words<uint32_t>(e << 16 | e);
            break;
        }
        default: fill_words<uint32_t>(uint32_t(I2COLOR[k])); break;
        }
        return;
    }
    // The fill colour, like a window background, changes only when asked.
    backend::direct_clear(k != cc, ICOLOR[k]);
    cc = k;
}

//-----------------------------------------------------------------------------
// [SECTION] Events
// eventos, miraevento, tomaevento and borrateclas over the backend's
// events.  eventos reads what has come into a list of the waiting events;
// the other two work on that list, which a take keeps in step with the
// backend's.  Taking a close request sets CIERRE.
//-----------------------------------------------------------------------------

// The events waiting, as eventos last read them, less those taken since.
static std::vector<Evento> waiting;

int eventos(void) {
    input_events(waiting);
    return int(waiting.size());
}

int miraevento(int n, Evento *e) {
    if (n < 0 || size_t(n) >= waiting.size()) return 0;
    if (e) *e = waiting[size_t(n)];
    return 1;
}

int tomaevento(int n, Evento *e) {
    if (n < 0 || size_t(n) >= waiting.size()) return 0;
    const Evento taken = waiting[size_t(n)];
    if (!replaying()) backend::take_event(size_t(n));
    waiting.erase(waiting.begin() + n);
    if (taken.tipo == TALO_CIERRE) CIERRE = 1;
    if (e) *e = taken;
    return 1;
}

void borrateclas(void) {
    if (!replaying()) backend::drop_key_events();
    std::erase_if(waiting, is_key_event);
}

// The count is an input of the program: recorded, and in a replay the
// recorded one.
int mandos(void) {
    unsigned char n = static_cast<unsigned char>(std::min(backend::pad_count(), 255));
    entrada(&n, 1);
    return n;
}

//-----------------------------------------------------------------------------
// [SECTION] Keyboard and line input
// INKEY, INKEY2, NINKEY, NINKEY2, from the key events xinkey takes (and
// from the X11 calls do_KeyPress and do_KeyRelease); inputc/inputn, which
// read a line with echo, are in text.cpp.  CIERRE notes the window
// manager's request to close the window.
//-----------------------------------------------------------------------------

void core::key_state(const Evento &e) {
    const char c = static_cast<char>(e.car);
    if (e.tipo == TALO_PULSA) {
        INKEY = c;
        INKEY2 = e.codigo;
        NINKEY = 0;
        NINKEY2 = 0;
    } else if (e.tipo == TALO_SUELTA) {
        NINKEY = c;
        NINKEY2 = e.codigo;
        INKEY = 0;
        INKEY2 = 0;
    }
}

int inkey(void) {
    const signed char c = static_cast<signed char>(INKEY);
    INKEY = 0;
    return c;
}

int inkey2(void) {
    const int k = INKEY2;
    INKEY2 = 0;
    return k;
}

int CIERRE = 0;

const char *nombretecla(int codigo) { return backend::key_name(codigo); }

int teclanombre(const char *nombre, Evento *e) {
    Evento key{};
    if (!nombre || !backend::key_of_name(nombre, key)) return 0;
    if (e) *e = key;
    return 1;
}

static bool any_event(const Evento &) { return true; }

int cierre(void) {
    if (CIERRE || !backend::window_open()) return CIERRE;
    const int n = eventos();
    for (int k = 0; k < n; k++)
        if (waiting[size_t(k)].tipo == TALO_CIERRE) {
            tomaevento(k, nullptr);
            break;
        }
    return CIERRE;
}

int xinkey(void) {
    while (eventos() == 0) input_wait(-1, any_event);
    Evento e;
    tomaevento(0, &e);
    core::key_state(e);
    return inkey();
}

//-----------------------------------------------------------------------------
// [SECTION] Clock and waits
// A centisecond clock from the time of day that wraps every 4096 s, and
// waits in units of 4 cs.  The waits sleep between readings instead of
// spinning and measure elapsed time modulo the wrap.  Every sleep goes
// through the backend's one sleep; the event waits through its wait_event,
// which sleeps there too.
//-----------------------------------------------------------------------------

static constexpr unsigned kClockWrap = 4096 * 100;  // centiseconds
static constexpr unsigned kLongestWait = 500;        // centiseconds

struct ClockReading {
    unsigned cs;     // the Ctime value
    long usec_left;  // microseconds until the next centisecond step
};

static ClockReading read_clock() {
    int64_t sec, usec;
    backend::time_of_day(sec, usec);
    return {static_cast<unsigned>(sec & 0xfff) * 100 + static_cast<unsigned>(usec / 10000), long(10000 - usec % 10000)};
}

// In a replay the platform's reading goes unused: the recorded one is taken.
unsigned int Ctime(void) { return input_clock(read_clock().cs) % kClockWrap; }

static unsigned elapsed_since(unsigned start, unsigned now) {
    return (now + kClockWrap - start) % kClockWrap;
}

static bool wakes_for_keys(const Evento &e);

// Waits n units of 4 cs by the clock; with keys, only until a reported
// event other than a key release waits.  Returns the units left then,
// rounded up (0: the whole time has passed).
static int wait_units(int n, bool keys) {
    if (fast_replay()) return 0;
    const unsigned start = read_clock().cs;
    const unsigned length = 4u * static_cast<unsigned>(n);  // wraps for negative n
    if (length - elapsed_since(start, read_clock().cs) > kLongestWait) return 0;
    for (;;) {
        const ClockReading now = read_clock();
        const unsigned done = elapsed_since(start, now.cs);
        if (done >= length) return 0;
        // Sleep towards the target, a few ms at a time at most (a clock set
        // on, or a test's faster one, is noticed soon); a wait that a key
        // ends sleeps a tick at a time.
        const long left = std::min(long(length - done - 1) * 10000 + now.usec_left, keys ? 40000L : 4000L);
        if (!keys)
            input_sleep(left);
        else if (backend::wait_event(left, wakes_for_keys))
            return int((length - done + 3) / 4);
    }
}

void waitx(int n) { wait_units(n, false); }

static int wait_units_for_keys(int n) { return wait_units(n, true); }

// A lambda, not the function itself: the wait stays a direct call.
int esperax(int n) { return input_units(n, [](int units) { return wait_units_for_keys(units); }); }

void espera(int n) { waitx(n); }

void waits(int s) { waitx(static_cast<int>(25u * static_cast<unsigned>(s))); }

void waitm(int us) {
    if (!fast_replay()) input_sleep(us);
}

int esperaevento(int ms) { return input_wait(ms < 0 ? -1 : int64_t(ms) * 1000, nullptr); }

// A key or a pad's button let go asks nothing of a program waiting for keys.
static bool wakes_for_keys(const Evento &e) { return e.tipo != TALO_SUELTA && e.tipo != TALO_BOTON_SUELTA; }

int esperatecla(int ms) { return input_wait(ms < 0 ? -1 : int64_t(ms) * 1000, wakes_for_keys); }

//-----------------------------------------------------------------------------
// [SECTION] Random numbers
// semilla and azar: the additive generator of the C library's random(), the
// sequence glibc's srandom and rand give, so that a seed gives the same
// numbers on every backend.  Its state: 34 words seeded by a
// multiplicative generator, 310 numbers thrown away, then each number the
// sum of the words 3 and 31 back, halved.
//-----------------------------------------------------------------------------

static uint32_t random_words[34];
static int random_at = -1;   // -1 until seeded

void semilla(unsigned int seed) {
    if (seed == 0) seed = 1;
    random_words[0] = seed;
    // Each word 16807 times the last modulo 2^31 - 1 (Schrage's method), on
    // a signed 32-bit word as glibc keeps it: a seed from 2^31 up starts
    // negative, and a product past 31 bits wraps.
    int32_t word = int32_t(seed);
    for (int i = 1; i < 31; i++) {
        const int64_t hi = word / 127773, lo = word % 127773;
        word = int32_t(uint32_t(int64_t(16807) * lo - 2836 * hi));
        if (word < 0) word += 2147483647;
        random_words[i] = uint32_t(word);
    }
    for (int i = 31; i < 34; i++) random_words[i] = random_words[i - 31];
    random_at = 0;
    for (int i = 34; i < 344; i++) azar();
}

int azar(void) {
    if (random_at < 0) semilla(1);
    // random_words is a ring of the last 34 words; word i is at i % 34.
    const int i = random_at + 34;
    const uint32_t v = random_words[(i - 31) % 34] + random_words[(i - 3) % 34];
    random_words[i % 34] = v;
    random_at = (random_at + 1) % 34;
    return int(v >> 1);
}

//-----------------------------------------------------------------------------
// [SECTION] Sound
// Sbeep hands the tone to the backend's player (on X11 an audio thread over
// ALSA, in the browser WebAudio); SETSONIDO switches it off and on.  It
// never waits for the device.
//-----------------------------------------------------------------------------

int SETSONIDO = 1;

static constexpr unsigned kHighestTone = 20000;  // Hz; above it a tone is inaudible and would alias

void Sbeep(unsigned short frequency) {
    const uint32_t tone = SETSONIDO && frequency <= kHighestTone ? frequency : 0;
    if (tone) backend::sound_start();
    backend::tone(tone);
}

//-----------------------------------------------------------------------------
// [SECTION] Placeholder routines
// Interface routines that do nothing or say they are not implemented
// (error, which draws its message, is in text.cpp).
//-----------------------------------------------------------------------------

void fade(void) {}
void sonido(void) {}
void getz(void) { printf("rutina de getz no implementada "); }
void getblock(void) { printf("rutina de getblock no implementada "); }
void mouses(void) { printf("rutina mouses no implementada"); }

