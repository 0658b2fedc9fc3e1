// TALO: VGA-style graphics, input and timing.  The core: everything that
// is the same on every platform.  It makes no platform call; what it needs
// of the window, the clock, the sleep and the sound it asks of the backend
// built with it (backend.h: x11.cpp or web.cpp).
//
// Index of this file
//   [SECTION] Globals shared with programs
//   [SECTION] Pixel formats and frame-buffer helpers
//   [SECTION] Display, window and frame buffer
//   [SECTION] Window identity
//   [SECTION] Palette and colour mapping
//   [SECTION] Drawing primitives
//   [SECTION] Image blocks and PCX loading
//   [SECTION] Block blitting
//   [SECTION] Text output and fonts
//   [SECTION] Events
//   [SECTION] Keyboard and line input
//   [SECTION] Clock and waits
//   [SECTION] Random numbers
//   [SECTION] Sound
//   [SECTION] Files
//   [SECTION] Recording and replay
//   [SECTION] Error messages and placeholder routines

#include "backend.h"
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

using core::clip_copy;
using core::glyph_rows;
using core::pixel_bytes;
using core::Rect;
using core::with_pixel_type;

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
// The guarded span arithmetic every buffer writer shares: a pixel is stored
// only when its offset lies inside the buffer, before its start as well as
// past its end.  The pixel size comes from core::pixel_bytes (backend.h).
//-----------------------------------------------------------------------------

static bool buffer_mode() { return SETBUFFER == 1; }

// Value every buffer writer stores for colour index n: its I2COLOR entry
// truncated to the pixel size (the allocated pixel's low byte at depth 8).
// Indexes use their low byte only.
template <class P>
static P index_value(int n) {
    return P(I2COLOR[n & 255]);
}

// Frame buffer size in pixels of type P.
template <class P>
static int64_t buffer_pixels() {
    return pvx ? int64_t(tamaBuffer) / int64_t(sizeof(P)) : 0;
}

template <class P> static P *&cursor();
template <> uint8_t *&cursor<uint8_t>() { return pv; }
template <> uint16_t *&cursor<uint16_t>() { return pvs; }
template <> uint32_t *&cursor<uint32_t>() { return pvi; }
template <class P> static P *&cursor_end();
template <> uint8_t *&cursor_end<uint8_t>() { return pv1; }
template <> uint16_t *&cursor_end<uint16_t>() { return pvs1; }
template <> uint32_t *&cursor_end<uint32_t>() { return pvi1; }

// Sets the end pointer of pixel type P to the first byte after the buffer.
template <class P>
static void set_buffer_end() {
    cursor_end<P>() = reinterpret_cast<P *>(pvx + (pvx ? tamaBuffer : 0));
}

// Leaves the shared cursor at pixel offset off (only when it is inside).
template <class P>
static void leave_cursor(int64_t off) {
    if (off >= 0 && off <= buffer_pixels<P>()) cursor<P>() = reinterpret_cast<P *>(pvx) + off;
}

// The part [a, b) of the span [0, len) at buffer offset off that lies in
// the buffer of npix pixels.
struct Span {
    int64_t a, b;
};
static Span clip_span(int64_t off, int64_t len, int64_t npix) {
    Span s{std::max<int64_t>(0, -off), std::min<int64_t>(len, npix - off)};
    if (s.b < s.a) s.b = s.a;
    return s;
}

void core::fail_fatal(const char *message) {
    fputs(message, stderr);
    exit(1);
}

// The program's inputs, through the recording and the replay (Recording and
// replay): each takes the platform's input, or in a replay the recorded one.
static unsigned input_clock();
static void input_events(std::vector<Evento> &waiting);
static bool input_wait(int64_t us, bool (*wakes)(const Evento &));
static int input_units(int n);
static void input_frame();
static void input_window(int depth);
static void input_sleep(int64_t us);
static bool replaying();
static bool fast_replay();

//-----------------------------------------------------------------------------
// [SECTION] Display, window and frame buffer
// mode opens or closes the window (the backend's) and the frame buffer
// (pixmapBuffer, pvx, tamaBuffer, nbscreen); redraw and redrawz show the
// buffer in the window.  Relies on setfont (text) and the sound.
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
    input_window(Midepth);

    printf("Libreria TALO \ndepth=%d %dx%d\n", Midepth, Wancho, Walto);
    nbscreen = pixel_bytes();
    tamaBuffer = nbscreen * Wancho * Walto;
    pixmapBuffer = static_cast<char *>(malloc(tamaBuffer));
    if (!pixmapBuffer) core::fail_fatal("Memoria insuficiente para el frame buffer \n");
    backend::attach_buffer(pixmapBuffer);
    pvx = pixmapBuffer;
    setfont("-");
    if (SETSONIDO) backend::sound_start();
}

int COMPLETA = 0;

void pantallacompleta(int on) {
    COMPLETA = on ? 1 : 0;
    if (backend::window_open()) backend::fullscreen(COMPLETA);
}

void redraw(void) {
    backend::show_buffer(0, 0, 0, 0, Wancho, Walto);
    input_frame();
}

void redrawz(int dx, int dy, int sx, int sy, int w, int h) {
    backend::show_buffer(sx, sy, dx, dy, w, h);
    input_frame();
}

//-----------------------------------------------------------------------------
// [SECTION] Window identity
// CLASE and INSTANCIA name the window an opening mode makes (the backend
// gives them to the window manager); icono makes the window's icon from a
// block, in the layout of _NET_WM_ICON, and hands it to the backend, which
// keeps it for later windows.
//-----------------------------------------------------------------------------

const char *CLASE = nullptr;
const char *INSTANCIA = nullptr;

static bool block_icon(int slot, int sx, int sy, int w, int h, int bx, int by, std::vector<unsigned long> &out);

void icono(int slot, int sx, int sy, int w, int h, int bx, int by) {
    std::vector<unsigned long> icon;
    if (block_icon(slot, sx, sy, w, h, bx, by, icon)) backend::set_icon(icon);
}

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
    if (x1 == x2) {
        if (y1 > y2) std::swap(y1, y2);
        y1 = std::max(y1, 0);
        y2 = std::min(y2, Walto);
        for (int y = y1; y <= y2; y++) plot(x1, y);
        return;
    }
    if (y1 == y2) {
        if (x1 > x2) std::swap(x1, x2);
        x1 = std::max(x1, 0);
        x2 = std::min(x2, Wancho);
        for (int x = x1; x <= x2; x++) plot(x, y1);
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
// [SECTION] Image blocks and PCX loading
// grafi, grafip, CX, CY.  loadblock decodes a 256-colour PCX into a block
// slot, loadpcx straight into the frame buffer, paletablock makes a block's
// palette current.  pal doubles as the header scratch.
//-----------------------------------------------------------------------------

static constexpr int kHeaderBytes = 128;
static constexpr int kPaletteBytes = 768;
// pal and the block palettes move 769 bytes at a time: the 256 triples and
// the spare byte after them, which carries no colour.
static constexpr int kPaletteCopy = 769;
// A block's palette record: the copy and two bytes never used, the size the
// interface gives it.
static constexpr int kPaletteRecord = 771;

static bool valid_slot(int slot) { return slot >= 0 && slot < 16; }

// How a PCX file's pixels lie: the block's size (Xmax + 1 rounded up to
// even, Ymax + 1), the pixels each row of the file holds, and whether they
// are run-length encoded.
struct PcxLayout {
    int64_t width, height;
    int64_t row_pixels;  // the width, or an odd bytes-per-line (below)
    bool raw;            // Encoding 0: every byte is one pixel
    bool fits() const { return width <= 0xffff && height <= 0xffff; }
};
static PcxLayout pcx_layout(const unsigned char *h) {
    auto u16 = [h](int at) { return int64_t(h[at] | h[at + 1] << 8); };
    const int64_t xmin = u16(4), xmax = u16(8), ymax = u16(10), line = u16(66);
    int64_t w = xmax + 1;
    if (w & 1) w++;
    // Many writers give a row of odd width no pad byte and say so in its
    // bytes-per-line: such rows are read at that length, the block's extra
    // column left at index 0.  Any other bytes-per-line is not looked at.
    const bool odd_rows = (line & 1) && line == xmax - xmin + 1;
    return {w, ymax + 1, odd_rows ? line : w, h[2] == 0};
}

// Opens a data file for reading without blocking (a FIFO would hold open()
// until a writer came) and keeps it only when it is a regular file or a
// character device: a FIFO, a directory or a socket is a file that cannot
// be opened.  The PCX and font loaders open their files through it, and
// programs may too for files of their own.
FILE *open_data_file(const char *path) {
    const int fd = open(path, O_RDONLY | O_NONBLOCK);
    if (fd < 0) return nullptr;
    struct stat st;
    FILE *f = nullptr;
    if (fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISCHR(st.st_mode))) f = fdopen(fd, "rb");
    if (!f) close(fd);
    return f;
}

// Opens a PCX file and reads its header, rejecting (with error 13) files
// too short to hold the palette, pictures other than 8 bits in one plane,
// and sizes that do not fit 16 bits.  Returns null, with nothing changed,
// when the file is unusable.
static FILE *open_pcx(const char *path, unsigned char *header, PcxLayout &layout) {
    FILE *f = open_data_file(path);
    if (!f) return nullptr;
    long length = -1;
    if (fseek(f, 0, SEEK_END) == 0) length = ftell(f);
    memset(header, 0, kHeaderBytes);
    bool ok = length >= kPaletteBytes && fseek(f, 0, SEEK_SET) == 0;
    if (ok) {
        if (fread(header, 1, kHeaderBytes, f) == 0) ok = false;
        layout = pcx_layout(header);
        ok = ok && header[3] == 8 && header[65] == 1 && layout.fits();
    }
    if (!ok) {
        fclose(f);
        error(13);
        return nullptr;
    }
    return f;
}

// Decodes count pixels from the current file position.  Run-length encoded,
// a byte above 192 starts a run of (byte - 192) copies of the next byte and
// any other byte is one pixel; runs cross row ends and are cut at the end of
// the image.  Raw, every byte is one pixel.  Bytes past the end of the file
// read as 255.
template <class Sink>
static void decode_pixels(FILE *f, bool raw, int64_t count, Sink &&emit) {
    auto next = [f]() {
        const int b = getc(f);
        return b == EOF ? 255 : b;
    };
    while (count > 0) {
        int b = next(), run = 1;
        if (b > 192 && !raw) {
            run = b - 192;
            b = next();
        }
        for (; run > 0 && count > 0; run--, count--) emit(static_cast<unsigned char>(b));
    }
}

// The block's width x height pixels, row by row: each row's pixels from
// the file, then index 0 up to the block's width.
template <class Sink>
static void decode_image(FILE *f, const PcxLayout &l, Sink &&emit) {
    const int64_t pad = l.width - l.row_pixels;
    int64_t col = 0;
    decode_pixels(f, l.raw, l.row_pixels * l.height, [&](unsigned char v) {
        emit(v);
        if (++col < l.row_pixels) return;
        col = 0;
        for (int64_t k = 0; k < pad; k++) emit(0);
    });
}

// The last 768 bytes of the file into pal (the spare byte keeps its value),
// then all 769 bytes reduced from 8 to 6 bits.
static void read_palette(FILE *f) {
    if (fseek(f, -kPaletteBytes, SEEK_END) == 0) {
        size_t got = fread(pal, 1, kPaletteCopy, f);
        (void)got;  // a short file was rejected on opening
    }
    for (int k = 0; k < kPaletteCopy; k++) pal[k] = static_cast<unsigned char>(pal[k] >> 2);
}

static void empty_slot(int slot) {
    free(grafi[slot]);
    free(grafip[slot]);
    grafi[slot] = nullptr;
    grafip[slot] = nullptr;
}

void loadblock(int slot, const char *path) {
    if (!valid_slot(slot)) return;
    unsigned char header[kHeaderBytes];
    PcxLayout layout{};
    pf = open_pcx(path, header, layout);
    if (!pf) return;
    memcpy(pal, header, kHeaderBytes);

    empty_slot(slot);
    auto *image = static_cast<unsigned char *>(malloc(size_t(layout.width * layout.height + 4)));
    auto *palette = static_cast<unsigned char *>(malloc(kPaletteRecord));
    if (!image || !palette) {
        // Nothing half-loaded stays in the slot.
        free(image);
        free(palette);
        error(8);
        fclose(pf);
        return;
    }
    image[0] = static_cast<unsigned char>(layout.width);
    image[1] = static_cast<unsigned char>(layout.width >> 8);
    image[2] = static_cast<unsigned char>(layout.height);
    image[3] = static_cast<unsigned char>(layout.height >> 8);
    unsigned char *out = image + 4;
    decode_image(pf, layout, [&out](unsigned char v) { *out++ = v; });

    read_palette(pf);
    memcpy(palette, pal, kPaletteCopy);
    palette[769] = palette[770] = 0;
    grafi[slot] = image;
    grafip[slot] = palette;
    fclose(pf);
}

void loadpcx(const char *path) {
    unsigned char header[kHeaderBytes];
    PcxLayout layout{};
    pf = open_pcx(path, header, layout);
    if (!pf) return;
    read_palette(pf);
    paletapal();
    memcpy(pal, header, kHeaderBytes);
    fseek(pf, kHeaderBytes, SEEK_SET);

    const int64_t x0 = CX & 0xffff, y0 = CY & 0xffff;
    with_pixel_type([&]<class P>() {
        set_buffer_end<P>();
        P *fb = reinterpret_cast<P *>(pvx);
        const int64_t npix = buffer_pixels<P>();
        int64_t row = 0, col = 0, off = y0 * Wancho + x0;
        decode_image(pf, layout, [&](unsigned char v) {
            const int64_t at = off + row * Wancho + col;
            if (at >= 0 && at < npix) fb[at] = index_value<P>(v);
            if (++col == layout.width) {
                col = 0;
                row++;
            }
        });
        leave_cursor<P>(off + row * Wancho + col);
    });
    fclose(pf);
}

void paletablock(int slot) {
    if (!valid_slot(slot) || !grafip[slot]) return;
    memcpy(pal, grafip[slot], kPaletteCopy);
    paletapal();
}

//-----------------------------------------------------------------------------
// [SECTION] Block blitting
// putz and putblock copy block pixels into the frame buffer through
// I2COLOR.  One template loop per pixel size and transparency; the source
// is clipped to the block and the destination to the buffer.
//-----------------------------------------------------------------------------

static unsigned block_width(const unsigned char *b) { return b[0] | b[1] << 8; }
static unsigned block_height(const unsigned char *b) { return b[2] | b[3] << 8; }

// Translates n source indexes through I2COLOR into dst, 16 bytes of pixels
// at a time: the lookups of a group are independent and its store is one
// vector.  A transparent pixel keeps the value under it; that is a select
// on a vector compare, not a branch, since such pixels come at unpredictable
// places.
template <class P, bool Transparent>
static inline void blit_row(P *dst, const unsigned char *src, int64_t n, unsigned char key) {
    constexpr int kLanes = 16 / sizeof(P);
    typedef P Pixels __attribute__((vector_size(16)));
    typedef unsigned char Indexes __attribute__((vector_size(kLanes)));
    const int *lut = I2COLOR;
    int64_t i = 0;
    for (; i + kLanes <= n; i += kLanes) {
        const unsigned char *s = src + i;
        Pixels value = {};
        for (int k = 0; k < kLanes; k++) value[k] = P(lut[s[k]]);
        if constexpr (Transparent) {
            Indexes idx;
            Pixels under;
            memcpy(&idx, s, sizeof idx);
            memcpy(&under, dst + i, sizeof under);
            const Pixels keep = Pixels(__builtin_convertvector(idx, Pixels) == P(key));  // ones on the key
            value = (under & keep) | (value & ~keep);
        }
        memcpy(dst + i, &value, sizeof value);
    }
    for (; i < n; i++) {
        const unsigned char c = src[i];
        if (!Transparent || c != key) dst[i] = P(lut[c]);
    }
}

// Copies source columns [i0, i1) of rows [j0, j1) of the block rectangle at
// (sx, sy) to the buffer rectangle at (x, y).  Destination rows continue on
// the next buffer row when they pass the right edge.
template <class P, bool Transparent>
static void blit(const unsigned char *block, int64_t sx, int64_t sy, int64_t x, int64_t y,
                 int64_t i0, int64_t i1, int64_t j0, int64_t j1, unsigned char key) {
    set_buffer_end<P>();
    const int64_t bw = block_width(block);
    const unsigned char *pixels = block + 4;
    P *fb = reinterpret_cast<P *>(pvx);
    const int64_t npix = buffer_pixels<P>();
    const int64_t stride = Wancho;
    // The common case: every row lies wholly inside the buffer (rows start
    // further on as j grows), so no row needs clipping.
    const int64_t first = (y + j0) * stride + x + i0, end = (y + j1 - 1) * stride + x + i1;
    if (i1 > i0 && j1 > j0 && stride > 0 && first >= 0 && end <= npix) {
        const unsigned char *src = pixels + (sy + j0) * bw + sx + i0;
        P *dst = fb + first;
        for (int64_t j = j0; j < j1; j++, src += bw, dst += stride)
            blit_row<P, Transparent>(dst, src, i1 - i0, key);
        cursor<P>() = fb + end;
        return;
    }
    for (int64_t j = j0; j < j1; j++) {
        const unsigned char *src = pixels + (sy + j) * bw + sx;
        const int64_t off = (y + j) * stride + x;
        Span s = clip_span(off, i1, npix);
        s.a = std::max(s.a, i0);
        if (s.b <= s.a) continue;
        blit_row<P, Transparent>(fb + off + s.a, src + s.a, s.b - s.a, key);
        leave_cursor<P>(off + s.b);
    }
}

template <class P>
static void blit_any(bool transparent, const unsigned char *block, int64_t sx, int64_t sy,
                     int64_t x, int64_t y, int64_t i0, int64_t i1, int64_t j0, int64_t j1,
                     unsigned char key) {
    if (transparent)
        blit<P, true>(block, sx, sy, x, y, i0, i1, j0, j1, key);
    else
        blit<P, false>(block, sx, sy, x, y, i0, i1, j0, j1, key);
}

// Destination coordinates are taken as signed, so a position left of or
// above the buffer drops its pixels instead of wrapping into it.
static int64_t signed_coord(unsigned v) { return static_cast<int>(v); }

void putz(int slot, unsigned x, unsigned y, int sx, int sy, unsigned w, unsigned h) {
    if (!valid_slot(slot) || !grafi[slot]) return;
    const unsigned char *block = grafi[slot];
    const int64_t bw = block_width(block), bh = block_height(block);
    // Only the part of the source rectangle inside the block is copied.
    const int64_t i0 = std::max<int64_t>(0, -int64_t(sx));
    const int64_t i1 = std::min<int64_t>(w, bw - sx);
    const int64_t j0 = std::max<int64_t>(0, -int64_t(sy));
    const int64_t j1 = std::min<int64_t>(h, bh - sy);
    if (i1 <= i0 || j1 <= j0) return;
    const bool transparent = SETIM > 255;
    const auto key = static_cast<unsigned char>(SETIM & 255);
    with_pixel_type([&]<class P>() {
        blit_any<P>(transparent, block, sx, sy, signed_coord(x), signed_coord(y), i0, i1, j0, j1,
                    key);
    });
}

void putblock(int slot, unsigned x, unsigned y) {
    if (!valid_slot(slot) || !grafi[slot]) return;
    const unsigned char *block = grafi[slot];
    const unsigned bw = block_width(block), bh = block_height(block);
    // The loop bounds x + bw and y + bh are 16-bit: a block whose far edge
    // wraps past 65535 draws nothing in that direction.
    const uint16_t x16 = static_cast<uint16_t>(x), y16 = static_cast<uint16_t>(y);
    const int64_t cols = std::max(0, static_cast<uint16_t>(x16 + bw) - int(x16));
    const int64_t rows = std::max(0, static_cast<uint16_t>(y16 + bh) - int(y16));
    with_pixel_type([&]<class P>() {
        blit<P, false>(block, 0, 0, signed_coord(x), signed_coord(y), 0, cols, 0, rows, 0);
    });
}

// The icon's pixels: w x h art pixels (rows stride bytes apart) as a size x
// size square of 32-bit ARGB values (0: transparent) appended to out, the
// colours from a block palette.  Art that fits is scaled by the largest
// whole factor, larger art down to fit, each icon pixel taking the art pixel
// under its centre; the art is centred, the rest of the square transparent.
// background, when not null, is what the art was drawn on (the same layout):
// where the two agree the icon is transparent, as it is on key when keyed.
static void icon_square(const unsigned char *art, const unsigned char *background, int64_t stride, int64_t w,
                        int64_t h, const unsigned char *palette, bool keyed, unsigned char key, int size,
                        std::vector<unsigned long> &out) {
    const int64_t longest = std::max(w, h);
    // The scale num / den: a whole factor, or size / longest.
    const int64_t num = longest <= size ? size / longest : size, den = longest <= size ? 1 : longest;
    const int64_t iw = std::max<int64_t>(1, w * num / den), ih = std::max<int64_t>(1, h * num / den);
    const int64_t ox = (size - iw) / 2, oy = (size - ih) / 2;
    out.push_back(unsigned(size));
    out.push_back(unsigned(size));
    const size_t first = out.size();
    out.resize(first + size_t(size) * size_t(size), 0);
    auto wide = [](unsigned char v6) { return unsigned(v6 << 2 | v6 >> 4); };  // 6 bits to 8
    for (int64_t j = 0; j < ih; j++) {
        const int64_t y = std::min(h - 1, (2 * j + 1) * den / (2 * num));
        for (int64_t i = 0; i < iw; i++) {
            const int64_t x = std::min(w - 1, (2 * i + 1) * den / (2 * num));
            const unsigned char c = art[y * stride + x];
            if ((background && c == background[y * stride + x]) || (keyed && c == key)) continue;
            const unsigned char *rgb = palette + 3 * c;
            out[first + size_t((oy + j) * size + ox + i)] =
                0xff000000u | wide(rgb[0]) << 16 | wide(rgb[1]) << 8 | wide(rgb[2]);
        }
    }
}

// The icon of icono at sizes 16, 32 and 48, as _NET_WM_ICON lists them
// (width, height, pixels; again for each size); false, with out as it was,
// when a rectangle does not lie inside the block.
static bool block_icon(int slot, int sx, int sy, int w, int h, int bx, int by, std::vector<unsigned long> &out) {
    if (!valid_slot(slot) || !grafi[slot] || !grafip[slot] || w <= 0 || h <= 0) return false;
    const unsigned char *block = grafi[slot];
    const int64_t bw = block_width(block), bh = block_height(block);
    auto fits = [&](int64_t x, int64_t y) { return x >= 0 && y >= 0 && x + w <= bw && y + h <= bh; };
    const bool has_background = bx >= 0 && by >= 0;
    if (!fits(sx, sy) || (has_background && !fits(bx, by))) return false;
    const unsigned char *pixels = block + 4;
    const unsigned char *background = has_background ? pixels + by * bw + bx : nullptr;
    std::vector<unsigned long> icon;
    for (int size : {16, 32, 48})
        icon_square(pixels + sy * bw + sx, background, bw, w, h, grafip[slot], SETIM > 255,
                    static_cast<unsigned char>(SETIM & 255), size, icon);
    out = std::move(icon);
    return true;
}

//-----------------------------------------------------------------------------
// [SECTION] Text output and fonts
// tabla, FONTX, FONTY, FONTXX, FONTYY.  Buffer mode draws 8x8 cells from
// the glyph table, scaled by FONTX x FONTY; direct mode draws with the
// backend's font chosen by setfont (a server font on X11).
//-----------------------------------------------------------------------------

static constexpr int kGlyphBytes = 2040;

void loadfont(const char *path) {
    pf = open_data_file(path);
    if (!pf) return;  // the glyph table stays as it was
    if (fread(VARI, 1, 1, pf) == 1) {
        size_t got;
        if (VARI[0] == 'S') {
            got = fread(VARI + 1, 1, 9, pf);
            got = fread(tabla, 1, kGlyphBytes, pf);
        } else {
            tabla[0] = static_cast<unsigned char>(VARI[0]);
            got = fread(tabla + 1, 1, kGlyphBytes - 1, pf);
        }
        (void)got;  // glyph bytes a short file lacks keep their values
    }
    fclose(pf);
}

// Draws one glyph cell (8 rows of 8 bits) at buffer offset off, each bit
// sx pixels wide and each row sy pixels tall.  The unscaled case walks one
// cursor along each row; the scaled one computes a running offset.
template <class P, bool Scaled>
static void draw_glyph(const unsigned char *rows, int64_t off, int sx, int sy) {
    set_buffer_end<P>();
    P *fb = reinterpret_cast<P *>(pvx);
    const int64_t npix = buffer_pixels<P>();
    const P ink = index_value<P>(INK), paper = index_value<P>(PAPER);
    const int64_t width = Scaled ? 8 * int64_t(sx) : 8;
    for (int r = 0; r < 8; r++) {
        for (int rep = 0; rep < (Scaled ? sy : 1); rep++, off += Wancho) {
            const Span s = clip_span(off, width, npix);
            if (!Scaled) {
                for (int64_t i = s.a; i < s.b; i++) fb[off + i] = (rows[r] << i) & 0x80 ? ink : paper;
            } else {
                for (int64_t i = s.a; i < s.b; i++)
                    fb[off + i] = (rows[r] << (i / sx)) & 0x80 ? ink : paper;
            }
            if (s.b > s.a) leave_cursor<P>(off + s.b);
        }
    }
}

static const unsigned char kBlankGlyph[8] = {};

// The word one store of glyph pixels writes: 8 bytes for 1-byte pixels
// (a whole glyph row), else 16 (a row of 2-byte pixels, half a row of 4-byte
// ones).
template <int Bytes> struct StoreWord;
template <> struct StoreWord<8> {
    using type = uint64_t;
};
template <> struct StoreWord<16> {
    typedef uint64_t type __attribute__((vector_size(16)));
};

// Masks that spread glyph bits over the pixels of one store word: entry e
// has all bits set in the pixels whose bit of e is 1, the first pixel in
// memory taking e's highest bit (the glyph's leftmost).
template <class P>
struct GlyphMasks {
    static constexpr int kBytes = sizeof(P) == 1 ? 8 : 16;
    static constexpr int kPixels = kBytes / sizeof(P);  // pixels per store: 8, 8 or 4
    static constexpr int kStores = 8 / kPixels;         // stores per glyph row
    using Word = typename StoreWord<kBytes>::type;
    uint64_t word[1 << kPixels][kBytes / 8];
    constexpr GlyphMasks() : word{} {
        constexpr int per_half = 8 / sizeof(P);
        for (int e = 0; e < (1 << kPixels); e++)
            for (int h = 0; h < kBytes / 8; h++) {
                std::array<P, per_half> lanes{};
                for (int j = 0; j < per_half; j++)
                    lanes[j] = (e >> (kPixels - 1 - h * per_half - j)) & 1 ? P(~P(0)) : P(0);
                word[e][h] = __builtin_bit_cast(uint64_t, lanes);  // constexpr on every compiler the library builds with
            }
    }
};
template <class P>
static constexpr GlyphMasks<P> kGlyphMasks{};

// A store word of pixels all equal to value.
template <class P>
static typename GlyphMasks<P>::Word pixel_word(P value) {
    std::array<P, GlyphMasks<P>::kPixels> lanes;
    lanes.fill(value);
    typename GlyphMasks<P>::Word w;
    memcpy(&w, lanes.data(), sizeof w);
    return w;
}

// An unscaled cell wholly inside the buffer: each glyph row is one or two
// stores of paper with the ink bits (diff = ink ^ paper) put in by the mask.
template <class P>
static void draw_cell(P *at, const unsigned char *rows, int64_t stride, typename GlyphMasks<P>::Word paper,
                      typename GlyphMasks<P>::Word diff) {
    using M = GlyphMasks<P>;
    // A private copy of the rows: the frame-buffer stores cannot touch it,
    // so its reads need not wait for them.
    unsigned char glyph[8];
    memcpy(glyph, rows, sizeof glyph);
    for (int r = 0; r < 8; r++, at += stride) {
        const unsigned bits = glyph[r];
        for (int w = 0; w < M::kStores; w++) {
            typename M::Word m;
            memcpy(&m, kGlyphMasks<P>.word[(bits >> (8 - M::kPixels * (w + 1))) & ((1u << M::kPixels) - 1)],
                   sizeof m);
            const typename M::Word v = paper ^ (diff & m);
            memcpy(at + w * M::kPixels, &v, sizeof v);
        }
    }
}

// Glyph rows of a character code.  Code 255 has no glyph in the table: it
// draws a cell of PAPER.
const unsigned char *core::glyph_rows(unsigned char c) { return c < 255 ? tabla + 8 * c : kBlankGlyph; }

// Draws count character cells from (x, y), 8 x FONTX pixels apart; the
// pixel size is chosen once for them all.  Unscaled cells that lie wholly
// inside the buffer take the word-store path, the others the guarded one.
template <class P>
static void draw_text(int64_t x, int64_t y, const unsigned char *codes, int count) {
    set_buffer_end<P>();
    P *fb = reinterpret_cast<P *>(pvx);
    const int64_t npix = buffer_pixels<P>(), stride = Wancho;
    if (FONTX != 1 || FONTY != 1) {
        for (int k = 0; k < count; k++, x += 8 * int64_t(FONTX))
            draw_glyph<P, true>(glyph_rows(codes[k]), y * stride + x, FONTX, FONTY);
        return;
    }
    const auto paper = pixel_word(index_value<P>(PAPER));
    const auto diff = pixel_word(index_value<P>(INK)) ^ paper;
    // The whole string inside the buffer: no test per cell.
    const int64_t first = y * stride + x, last_end = first + 8 * int64_t(count - 1) + 7 * stride + 8;
    if (count > 0 && stride > 0 && first >= 0 && last_end <= npix) {
        for (int k = 0; k < count; k++) draw_cell<P>(fb + first + 8 * k, glyph_rows(codes[k]), stride, paper, diff);
        cursor<P>() = fb + last_end;
        return;
    }
    for (int k = 0; k < count; k++, x += 8) {
        const int64_t off = y * stride + x, end = off + 7 * stride + 8;
        if (stride > 0 && off >= 0 && end <= npix) {
            draw_cell<P>(fb + off, glyph_rows(codes[k]), stride, paper, diff);
            cursor<P>() = fb + end;
        } else {
            draw_glyph<P, false>(glyph_rows(codes[k]), off, 1, 1);
        }
    }
}

void impri(int x, int y, int code) {
    const unsigned char c = static_cast<unsigned char>(code);
    if (!buffer_mode()) {
        setcolor();
        const char ch = static_cast<char>(c);
        backend::direct_text(x, y, &ch, 1);
        return;
    }
    if (FONTX <= 0 || FONTY <= 0) return;
    with_pixel_type([&]<class P>() { draw_text<P>(x, y, &c, 1); });
}

void printc(int x, int y, const char *s) {
    setcolor();
    if (!buffer_mode()) {
        backend::direct_text(x, y, s, static_cast<int>(strlen(s)));
        return;
    }
    // At most the first 80 characters, each as impri would draw it.
    if (FONTX <= 0 || FONTY <= 0) return;
    int count = 0;
    while (count < 80 && s[count]) count++;
    const auto *codes = reinterpret_cast<const unsigned char *>(s);
    with_pixel_type([&]<class P>() { draw_text<P>(x, y, codes, count); });
}

void printn(int x, int y, int n) {
    memset(VARI, 0, sizeof VARI);
    snprintf(VARI, sizeof VARI, "%d", n);
    printc(x, y, VARI);
}

void setfont(const char *name) { backend::select_font(name); }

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
    waiting.erase(std::remove_if(waiting.begin(), waiting.end(),
                                 [](const Evento &e) { return e.tipo == TALO_PULSA || e.tipo == TALO_SUELTA; }),
                  waiting.end());
}

//-----------------------------------------------------------------------------
// [SECTION] Keyboard and line input
// INKEY, INKEY2, NINKEY, NINKEY2, from the key events xinkey takes (and
// from the X11 calls do_KeyPress and do_KeyRelease); inputc/inputn read a
// line into VARI with echo.  CIERRE notes the window manager's request to
// close the window.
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

int LIMITE = 0;

void inputc(int x, int y, const char *prompt) {
    // The longest line kept, by the interface's rule: VARI keeps its end
    // zero and room to spare.  Without LIMITE keys past it still echo.
    static constexpr int kMaxStored = 38;
    const int most = LIMITE > 0 ? std::min(LIMITE, kMaxStored) : kMaxStored;
    printc(x, y, prompt);
    const int len = static_cast<int>(strnlen(prompt, 79));
    int cx = x + len * FONTXX, n = 0, k = 0;
    const int closing = CIERRE;
    while (k != 10) {
        k = xinkey();
        // A close request ends the line as Return does.
        if (k == 13 || k == 27 || CIERRE != closing) break;
        if (k == 0) continue;
        if (k == 8) {
            if (n > 0) {
                cx -= FONTXX;
                n--;
                impri(cx, y, ' ');
            }
            continue;
        }
        if (LIMITE > 0 && n >= most) continue;   // a full line takes no more keys
        impri(cx, y, k & 255);
        if (n < most) {
            cx += FONTXX;
            VARI[n++] = static_cast<char>(k);
        }
    }
    VARI[n] = 0;
}

int inputn(int x, int y, const char *prompt) {
    inputc(x, y, prompt);
    return static_cast<int>(atol(VARI));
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

unsigned int Ctime(void) { return input_clock(); }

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

int esperax(int n) { return input_units(n); }

void espera(int n) { waitx(n); }

void waits(int s) { waitx(static_cast<int>(25u * static_cast<unsigned>(s))); }

void waitm(int us) {
    if (!fast_replay()) input_sleep(us);
}

int esperaevento(int ms) { return input_wait(ms < 0 ? -1 : int64_t(ms) * 1000, nullptr); }

// A key let go asks nothing of a program waiting for keys.
static bool wakes_for_keys(const Evento &e) { return e.tipo != TALO_SUELTA; }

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
// [SECTION] Files
// guardado: a program's saved file, handed to the backend (the browser's
// storage keeps it).
//-----------------------------------------------------------------------------

void guardado(const char *path) { backend::file_saved(path); }

//-----------------------------------------------------------------------------
// [SECTION] Recording and replay
// graba records the program's inputs as it takes them (its clock readings,
// the events it reads, how its waits for events end, and its own inputs
// given to entrada) with a hash of the frame buffer at every picture shown;
// repite hands them back instead of the clock and the window, so that the
// program computes what it computed then, and says on stderr at which step
// it first parted from the recording.  The waits last as they did (none in
// a fast replay); drawing and sound happen as usual.  Escape or a close
// request in the window ends a replay at once; the end of the recording
// ends the program with status 0.  The format: recording.h.
//-----------------------------------------------------------------------------

// ---- The format ---------------------------------------------------------------

namespace recording {

enum Tag : uint8_t {
    kTagClockBig = 0x40,
    kTagNoEvents,
    kTagEvents,
    kTagWaitTimed,
    kTagWaitWoken,
    kTagUnits,
    kTagFrame,
    kTagData,
    kTagEnd,
    kTagNewEvents,
};

static uint64_t zigzag(int64_t v) { return (uint64_t(v) << 1) ^ uint64_t(v >> 63); }
static int64_t unzigzag(uint64_t v) { return int64_t(v >> 1) ^ -int64_t(v & 1); }

// Every picture of a recording or a replay is hashed whole, so the hash
// goes at memory speed: four lanes of 64-bit little-endian words, each word
// mixed in by a rotation and a multiply (which carry every bit of it up and
// down the lane), then the lanes and the bytes past the last 32 folded
// together.  Backends are little-endian, so all of them give the same hash.
uint32_t frame_hash(const char *pixels, size_t bytes) {
    constexpr uint64_t kOdd = 0x9e3779b97f4a7c15ull;
    const auto mix = [](uint64_t h, uint64_t w) {
        h ^= w;
        return ((h << 31) | (h >> 33)) * kOdd;
    };
    uint64_t lane[4] = {1, 2, 3, 4};
    size_t k = 0;
    for (; k + 32 <= bytes; k += 32)
        for (int j = 0; j < 4; j++) {
            uint64_t w;
            memcpy(&w, pixels + k + 8 * j, 8);
            lane[j] = mix(lane[j], w);
        }
    uint64_t h = mix(mix(mix(mix(bytes, lane[0]), lane[1]), lane[2]), lane[3]);
    for (; k < bytes; k++) h = mix(h, uint8_t(pixels[k]));
    h ^= h >> 29;
    return uint32_t(h ^ (h >> 32));
}

// The two words after keyword in line, each at most 63 bytes, with
// anything after them ignored.
static bool words_after(const std::string &line, const char *keyword, std::string &a, std::string &b) {
    const size_t k = strlen(keyword);
    if (line.compare(0, k, keyword) != 0 || line.size() == k || !isspace(uint8_t(line[k]))) return false;
    size_t at = k;
    for (std::string *word : {&a, &b}) {
        at = line.find_first_not_of(" \t", at);
        if (at == std::string::npos) return false;
        const size_t end = std::min(line.find_first_of(" \t", at), line.size());
        if (end - at > 63) return false;
        *word = line.substr(at, end - at);
        at = end;
    }
    return true;
}

// "imagen WxH DEPTH": its three numbers, with anything after a space
// following the depth ignored.
static bool image_line(const std::string &line, long &w, long &h, long &d) {
    const char *p = line.c_str();
    if (strncmp(p, "imagen ", 7) != 0) return false;
    p += 7;
    // Digits, then the character after them (0: the line's end or a space).
    const auto number = [&p](long &v, char after) {
        if (!isdigit(uint8_t(*p))) return false;
        char *end = nullptr;
        v = strtol(p, &end, 10);
        p = end;
        if (after ? *p != after : *p != 0 && !isspace(uint8_t(*p))) return false;
        p++;
        return true;
    };
    return number(w, 'x') && number(h, ' ') && number(d, 0);
}

bool Reader::open(std::vector<uint8_t> bytes, Header &header, std::string &error) {
    bytes_ = std::move(bytes);
    at_ = 0;
    clock_ = 0;
    // One header line, up to its end; false when there is none, or when it
    // holds a zero byte (the header is text, written with printf).
    const auto line = [&](std::string &out) {
        out.clear();
        while (at_ < bytes_.size() && bytes_[at_] != '\n' && bytes_[at_] != 0 && out.size() < 200)
            out += char(bytes_[at_++]);
        if (at_ >= bytes_.size() || bytes_[at_] != '\n') return false;
        at_++;
        return true;
    };
    std::string first, program, image;
    if (!line(first) || first.rfind(std::string(kMagic) + " ", 0) != 0) {
        error = "no es una grabacion de TALO";
        return false;
    }
    const char *digits = first.c_str() + strlen(kMagic) + 1;
    char *end = nullptr;
    const long version = strtol(digits, &end, 10);
    if (version < 1 || !isdigit(uint8_t(*digits)) || *end != 0) {
        error = "no es una grabacion de TALO";
        return false;
    }
    if (version > kVersion) {
        error = "la grabacion es de una version posterior del formato (" + std::to_string(version) +
                "); esta lee la " + std::to_string(kVersion);
        return false;
    }
    // "programa NAME VERSION" and "imagen WxH DEPTH", read by hand: the
    // scanf family would cost the page 15 kB of code.
    std::string name, ver;
    long w = 0, h = 0, d = 0;
    const bool ok = line(program) && words_after(program, "programa", name, ver) && line(image) &&
                    image_line(image, w, h, d) && w >= 1 && w <= 4096 && h >= 1 && h <= 4096 && d >= 1 && d <= 32;
    if (!ok) {
        error = "la cabecera de la grabacion esta cortada o danada";
        return false;
    }
    header = {name, ver, int(w), int(h), int(d)};
    return true;
}

bool Reader::varint(uint64_t &v) {
    v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        if (at_ >= bytes_.size()) return false;
        const uint8_t b = bytes_[at_++];
        v |= uint64_t(b & 0x7f) << shift;
        if (!(b & 0x80)) return true;
    }
    return false;
}

int Reader::peek(Record &r, std::string &error) {
    const size_t at = at_;
    const int64_t clock = clock_;
    const int k = next(r, error);
    at_ = at;
    clock_ = clock;
    return k;
}

int Reader::next(Record &r, std::string &error) {
    if (at_ >= bytes_.size()) return 0;
    const size_t start = at_;
    const uint8_t tag = bytes_[at_++];
    r = Record{};
    uint64_t a = 0, b = 0;
    // A record cut short at the end of the file: the program was killed.
    const auto cut = [&] {
        at_ = bytes_.size();
        return 0;
    };
    if (tag < kTagClockBig || tag == kTagClockBig) {
        if (tag == kTagClockBig && !varint(a)) return cut();
        // Wrapping, as the writer's differences do: a damaged file may hold any.
        clock_ = int64_t(uint64_t(clock_) + (tag == kTagClockBig ? uint64_t(unzigzag(a)) : uint64_t(tag)));
        r.kind = kClock;
        r.value = clock_;
        return 1;
    }
    switch (tag) {
    case kTagNoEvents:
        r.kind = kEvents;
        r.value = 1;   // nothing new
        return 1;
    case kTagEvents:
    case kTagNewEvents:
        if (!varint(a)) return cut();
        // More events than bytes left: the list is cut short, as below.
        if (a > bytes_.size() - at_) return cut();
        r.kind = kEvents;
        r.value = tag == kTagNewEvents;
        for (uint64_t k = 0; k < a; k++) {
            Evento e{};
            if (at_ + 2 > bytes_.size()) return cut();
            e.tipo = bytes_[at_++];
            e.car = bytes_[at_++];
            if (!varint(b)) return cut();
            e.tecla = int(b & 0xffff);
            if (at_ >= bytes_.size()) return cut();
            e.codigo = bytes_[at_++];
            if (e.tipo < TALO_PULSA || e.tipo > TALO_CIERRE || b > 0xffff) {
                error = "evento danado";
                at_ = start;
                return -1;
            }
            r.events.push_back(e);
        }
        return 1;
    case kTagWaitTimed:
        r.kind = kWait;
        return 1;
    case kTagWaitWoken:
        if (!varint(a)) return cut();
        r.kind = kWait;
        r.value = 1;
        r.waited_ms = int64_t(std::min<uint64_t>(a, 1u << 30));
        return 1;
    case kTagUnits:
        if (!varint(a) || !varint(b)) return cut();
        r.kind = kUnits;
        r.value = int64_t(std::min<uint64_t>(a, 1u << 30));
        r.waited_ms = int64_t(std::min<uint64_t>(b, 1u << 30));
        return 1;
    case kTagFrame:
        if (at_ + 4 > bytes_.size()) return cut();
        r.kind = kFrame;
        r.value = int64_t(bytes_[at_] | bytes_[at_ + 1] << 8 | bytes_[at_ + 2] << 16 | uint32_t(bytes_[at_ + 3]) << 24);
        at_ += 4;
        return 1;
    case kTagData:
        if (!varint(a)) return cut();
        if (a > bytes_.size() - at_) return cut();
        r.kind = kData;
        r.data.assign(bytes_.begin() + long(at_), bytes_.begin() + long(at_ + a));
        at_ += size_t(a);
        return 1;
    case kTagEnd:
        r.kind = kEnd;
        return 1;
    default:
        break;
    }
    error = "registro desconocido";
    at_ = start;
    return -1;
}

bool Writer::open(const char *path, const Header &header) {
    close();
    file_ = fopen(path, "wb");
    if (!file_) return false;
    clock_ = 0;
    fprintf(file_, "%s %d\nprograma %s %s\nimagen %dx%d %d\n", kMagic, kVersion, header.program.c_str(),
            header.version.c_str(), header.width, header.height, header.depth);
    return true;
}

void Writer::varint(uint64_t v) {
    for (; v >= 0x80; v >>= 7) byte(uint8_t(v | 0x80));
    byte(uint8_t(v));
}

void Writer::put(const Record &r) {
    if (!file_) return;
    switch (r.kind) {
    case kClock: {
        const int64_t d = int64_t(uint64_t(r.value) - uint64_t(clock_));
        clock_ = r.value;
        if (d >= 0 && d < kTagClockBig) {
            byte(uint8_t(d));
        } else {
            byte(kTagClockBig);
            varint(zigzag(d));
        }
        break;
    }
    case kEvents:
        if (r.value && r.events.empty()) {
            byte(kTagNoEvents);
            break;
        }
        byte(r.value ? kTagNewEvents : kTagEvents);
        varint(r.events.size());
        for (const Evento &e : r.events) {
            byte(uint8_t(e.tipo));
            byte(uint8_t(e.car));
            varint(uint64_t(e.tecla & 0xffff));
            byte(uint8_t(e.codigo));
        }
        break;
    case kWait:
        if (!r.value) {
            byte(kTagWaitTimed);
        } else {
            byte(kTagWaitWoken);
            varint(uint64_t(std::max<int64_t>(r.waited_ms, 0)));
        }
        break;
    case kUnits:
        byte(kTagUnits);
        varint(uint64_t(std::max<int64_t>(r.value, 0)));
        varint(uint64_t(std::max<int64_t>(r.waited_ms, 0)));
        break;
    case kFrame:
        byte(kTagFrame);
        for (int k = 0; k < 4; k++) byte(uint8_t(uint64_t(r.value) >> (8 * k)));
        break;
    case kData:
        byte(kTagData);
        varint(r.data.size());
        fwrite(r.data.data(), 1, r.data.size(), file_);
        break;
    case kEnd:
        byte(kTagEnd);
        break;
    }
}

void Writer::flush() {
    if (file_) fflush(file_);
}

void Writer::close() {
    if (file_) fclose(file_);
    file_ = nullptr;
}

}  // namespace recording

// ---- The program's inputs ----------------------------------------------------------

int REPITE = 0;

namespace {

using recording::Record;

// What graba and repite set up.
struct Session {
    recording::Header header;            // the program's (graba) or the recording's (repite)
    recording::Writer writer;
    std::vector<Record> early;           // records before the window opened, written with the header
    bool recording = false, header_written = false;
    std::string path;
    recording::Reader reader;            // repite's recording
    bool compare_frames = true;          // the depth of the replay is the recording's
    uint64_t step = 0;                   // records replayed
    uint64_t frames = 0;                 // pictures compared
    bool diverged = false;
};
Session session;

int64_t now_ms() { return backend::monotonic_ns() / 1000000; }

// A record of kind with its numbers.
Record record_of(recording::Kind kind, int64_t value = 0, int64_t waited_ms = 0) {
    Record r;
    r.kind = kind;
    r.value = value;
    r.waited_ms = waited_ms;
    return r;
}

void put(const Record &r) {
    if (!session.recording) return;
    if (!session.header_written) {
        session.early.push_back(r);
        return;
    }
    session.writer.put(r);
}

// The end of a replay: the window closed, a line on stdout, the program ended.
[[noreturn]] void end_replay(int status) {
    if (backend::window_open()) mode(2);
    exit(status);
}

// Says once at which step the replay parted from the recording.
void diverge(const char *what) {
    if (session.diverged) return;
    session.diverged = true;
    fprintf(stderr,
            "repeticion: el programa se separa de la grabacion en el paso %llu (imagen %llu): %s; "
            "el programa ha cambiado, o la grabacion es de otra version\n",
            (unsigned long long)session.step, (unsigned long long)session.frames, what);
}

// Escape or a close request in the window ends a replay; the window's other
// events are dropped.
bool stops_replay(const Evento &e) { return e.tipo == TALO_CIERRE || (e.tipo == TALO_PULSA && e.car == 27); }

void watch_window() {
    std::vector<Evento> real;
    backend::read_events(real);
    for (size_t k = 0; k < real.size(); k++)
        if (stops_replay(real[k])) end_replay(0);
    for (size_t k = real.size(); k > 0; k--) backend::take_event(k - 1);
}

// A replay's wait of ms milliseconds, as the recording's lasted; Escape or
// a close request ends it.
void replay_pause(int64_t ms) {
    if (REPITE == 2 || ms <= 0) return;
    if (backend::wait_event(ms * 1000, stops_replay)) watch_window();
}

}  // namespace

// A sleep of the program's own (waitx, waitm): in a replay Escape or a close
// request ends it, and the replay, at once.
static void input_sleep(int64_t us) {
    if (!replaying()) return backend::sleep_us(us);
    if (backend::wait_event(us, stops_replay)) watch_window();
}

namespace {

// What the reader said of the next record: the end of the stream ends the
// replay there, with status 0; a damaged record with its offset, status 2.
void ends_replay(int read, const std::string &error) {
    if (read == 0) end_replay(0);
    if (read > 0) return;
    fprintf(stderr, "repeticion: grabacion danada en el byte %zu: %s\n", session.reader.offset(), error.c_str());
    end_replay(2);
}

// The next record of the kind the program asks for.  A record of another
// kind means the program has parted from the recording: it is said, and
// the replay goes on from the next record of that kind.
Record next_record(recording::Kind want) {
    watch_window();
    Record r;
    std::string error;
    for (;;) {
        ends_replay(session.reader.next(r, error), error);
        session.step++;
        if (r.kind == want) return r;
        if (r.kind == recording::kEnd) end_replay(0);
        if (r.kind != recording::kFrame) diverge("pide otra entrada");
        else diverge("no muestra la imagen grabada");
    }
}

}  // namespace

static bool replaying() { return REPITE != 0; }
static bool fast_replay() { return REPITE == 2; }

static unsigned input_clock() {
    if (replaying()) return unsigned(next_record(recording::kClock).value) % kClockWrap;
    const unsigned cs = read_clock().cs;
    put(record_of(recording::kClock, cs));
    return cs;
}

static bool same_event(const Evento &a, const Evento &b) {
    return a.tipo == b.tipo && a.car == b.car && a.tecla == b.tecla && a.codigo == b.codigo;
}

// The events that wait, read anew over the list as it stood (the events
// the program had seen less those it took): a platform only adds events
// behind them, so the recording keeps the new ones alone (value 1), or the
// whole list when the platform changed it otherwise (value 0).
static void input_events(std::vector<Evento> &waiting) {
    if (replaying()) {
        const Record r = next_record(recording::kEvents);
        if (!r.value) waiting.clear();
        waiting.insert(waiting.end(), r.events.begin(), r.events.end());
        return;
    }
    const std::vector<Evento> before = waiting;
    backend::read_events(waiting);
    if (!session.recording) return;
    Record r = record_of(recording::kEvents, 1);
    const bool kept = waiting.size() >= before.size() &&
                      std::equal(before.begin(), before.end(), waiting.begin(), same_event);
    r.value = kept;
    r.events.assign(waiting.begin() + (kept ? long(before.size()) : 0), waiting.end());
    put(r);
}

static bool input_wait(int64_t us, bool (*wakes)(const Evento &)) {
    if (replaying()) {
        const Record r = next_record(recording::kWait);
        replay_pause(r.value ? r.waited_ms : us / 1000);
        return r.value != 0;
    }
    // What was recorded so far is on disk before the program sleeps.
    if (session.recording) session.writer.flush();
    const int64_t t0 = now_ms();
    const bool woken = backend::wait_event(us, wakes);
    put(record_of(recording::kWait, woken, woken ? now_ms() - t0 : 0));
    return woken;
}

static int input_units(int n) {
    if (replaying()) {
        const Record r = next_record(recording::kUnits);
        replay_pause(r.waited_ms);
        return int(r.value);
    }
    if (session.recording) session.writer.flush();
    const int64_t t0 = now_ms();
    const int left = wait_units(n, true);
    put(record_of(recording::kUnits, left, now_ms() - t0));
    return left;
}

static void input_frame() {
    if (!session.recording && !replaying()) return;
    const uint32_t hash = pvx ? recording::frame_hash(pvx, size_t(tamaBuffer)) : 0;
    if (session.recording) put(record_of(recording::kFrame, hash));
    if (!replaying()) return;
    Record r;
    std::string error;
    ends_replay(session.reader.peek(r, error), error);
    if (r.kind != recording::kFrame) {
        diverge("muestra una imagen que la grabacion no tiene");
        return;
    }
    session.reader.next(r, error);
    session.step++;
    if (!session.compare_frames) return;
    session.frames++;
    if (uint32_t(r.value) != hash) diverge("la imagen es otra");
}

// At an opening mode: the recording's header gets the frame buffer's size
// and depth; a replay checks them.
static void input_window(int depth) {
    if (session.recording && !session.header_written) {
        session.header.width = Wancho;
        session.header.height = Walto;
        session.header.depth = depth;
        if (!session.writer.open(session.path.c_str(), session.header)) {
            fprintf(stderr, "graba: no se puede escribir %s\n", session.path.c_str());
            session.recording = false;
            return;
        }
        session.header_written = true;
        for (const Record &r : session.early) session.writer.put(r);
        session.early.clear();
        session.writer.flush();
    }
    if (replaying() && (session.header.width != Wancho || session.header.height != Walto)) {
        fprintf(stderr, "repeticion: la grabacion es de una imagen de %dx%d, no de %dx%d\n", session.header.width,
                session.header.height, Wancho, Walto);
        end_replay(2);
    }
    if (replaying() && session.header.depth != depth) {
        session.compare_frames = false;
        fprintf(stderr, "repeticion: la grabacion es de profundidad %d y esta pantalla de %d: no se comparan las imagenes\n",
                session.header.depth, depth);
    }
}

static void end_recording() {
    put(record_of(recording::kEnd));
    session.writer.close();
}

int graba(const char *path, const char *programa, const char *version) {
    session = Session{};
    session.path = path;
    session.header.program = programa;
    session.header.version = version;
    // Made now, so that a path that cannot be written is said before the
    // window opens; the header follows at the opening mode.
    FILE *f = fopen(path, "wb");
    if (!f) {
        fprintf(stderr, "graba: no se puede escribir %s\n", path);
        return 0;
    }
    fclose(f);
    session.recording = true;
    static const bool closes_at_exit = atexit(end_recording) == 0;
    (void)closes_at_exit;
    return 1;
}

static void replay_account();

int repite(const char *path, const char *programa, const char *version, int rapido) {
    session = Session{};
    FILE *f = open_data_file(path);
    if (!f) {
        fprintf(stderr, "repeticion: no se puede leer %s\n", path);
        return 0;
    }
    // The header is read first, so that a file that is no recording (a
    // device that never ends among them) is told before the rest is read.
    std::vector<uint8_t> bytes;
    uint8_t buf[65536];
    std::string error;
    bool header_read = false;
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) {
        bytes.insert(bytes.end(), buf, buf + n);
        if (header_read || bytes.size() < 4096) continue;   // a header's lines take 603 bytes at most
        if (!session.reader.open(bytes, session.header, error)) break;
        header_read = true;
    }
    fclose(f);
    if (!session.reader.open(std::move(bytes), session.header, error)) {
        fprintf(stderr, "repeticion: %s: %s\n", path, error.c_str());
        return 0;
    }
    if (session.header.program != programa) {
        fprintf(stderr, "repeticion: %s es una grabacion de %s, no de %s\n", path, session.header.program.c_str(),
                programa);
        return 0;
    }
    if (session.header.version != version)
        fprintf(stderr, "repeticion: %s es de la version %s de %s; esta es la %s\n", path,
                session.header.version.c_str(), programa, version);
    REPITE = rapido ? 2 : 1;
    static const bool accounts_at_exit = atexit(replay_account) == 0;
    (void)accounts_at_exit;
    return 1;
}

// A replay's account at the end, however the program ends.
static void replay_account() {
    if (!replaying()) return;
    printf("repeticion: %llu pasos, %llu imagenes comparadas%s\n", (unsigned long long)session.step,
           (unsigned long long)session.frames, session.diverged ? ", con diferencias" : ", todas iguales");
    fflush(stdout);
    REPITE = 0;
}

void entrada(void *datos, int n) {
    if (n <= 0 || !datos) return;
    auto *bytes = static_cast<uint8_t *>(datos);
    if (replaying()) {
        const Record r = next_record(recording::kData);
        if (r.data.size() != size_t(n)) diverge("sus datos tienen otro tamano");
        memcpy(bytes, r.data.data(), std::min(r.data.size(), size_t(n)));
        return;
    }
    Record r = record_of(recording::kData);
    r.data.assign(bytes, bytes + n);
    put(r);
}

//-----------------------------------------------------------------------------
// [SECTION] Error messages and placeholder routines
// error draws a Spanish message at (0, 0); the rest are interface routines
// that do nothing or say they are not implemented.
//-----------------------------------------------------------------------------

void error(int code) {
    const char *message = code == 2    ? "Fichero no encontrado"
                          : code == 8  ? "Memoria insuficiente"
                          : code == 13 ? "Dato invalido"
                                       : "Error desconocido";
    printc(0, 0, message);
}

void fade(void) {}
void sonido(void) {}
void getz(void) { printf("rutina de getz no implementada "); }
void getblock(void) { printf("rutina de getblock no implementada "); }
void mouses(void) { printf("rutina mouses no implementada"); }

