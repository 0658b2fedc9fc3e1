// The backend contract: every function a platform (x11.cpp and the files
// beside it, web.cpp, headless.cpp) supplies to the core (core.cpp and its
// files), each with what it promises.  The core
// owns the globals of the interface, the frame buffer, the drawing into it,
// the pictures, the font and the key state; a backend owns its window, its
// events, its clock, its sleep and its sound, as statics of its own file.
// A new backend starts by copying this list.
#pragma once

#include "taloxx.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/time.h>
#include <time.h>

namespace backend {

// ---- Window and frame buffer ------------------------------------------------

// Opens the display and a window of w x h frame-buffer pixels (shown
// ESCALA times larger where the platform scales), titled title, and
// returns once it shows, or after 0.4 s at most.  Ends the program with
// status 1 when there is no display.  Returns the depth that picks the
// frame buffer's pixel size (Midepth).
int open_window(int w, int h, const char *title);
// The core's frame buffer for the window just opened: Wancho x Walto
// pixels of nbscreen bytes at pixels, rows unpadded.  Ends the program with
// status 1 when the platform cannot show such pixels.
void attach_buffer(char *pixels);
// Closes the window and all that was opened with it.
void close_window();
bool window_open();
// The window fills the screen (the picture at the largest whole scale
// that fits, centred on black) or takes its own size again; COMPLETA says
// which.  An opening with COMPLETA set fills the screen from the start.
void fullscreen(bool on);
// Shows the frame buffer's w x h rectangle at (sx, sy) at (dx, dy) of the
// window, cut to both (sizes past INT_MAX copy nothing); the picture is on
// its way when it returns.
void show_buffer(int sx, int sy, int dx, int dy, unsigned w, unsigned h);
// The hash of the frame buffer's bytes as a recording keeps it, the same
// on every backend (recording::frame_hash's): for each picture shown while
// recording or replaying.  The X11 and headless backends keep the last
// pictures and hash only what changed (recording::FrameHasher); the
// browser, whose download counts every byte, hashes it whole.
uint32_t picture_hash(const char *pixels, size_t bytes);
// The window's icon: _NET_WM_ICON's layout (width, height, ARGB pixels, for
// each size), kept for windows opened later.
void set_icon(const std::vector<unsigned long> &icon);

// ---- Colours ----------------------------------------------------------------

// Allocates n colours given as 6-bit triples, in order; out[k] the pixel
// the window shows colour k with (a full colormap: the nearest it holds).
void alloc_colours(const unsigned char *rgb, int n, unsigned long *out);

// The pixel of a 6-bit triple on a 24-bit TrueColor X screen (each
// component v << 10 of 16 bits, its top 8 kept): what a backend without
// a colormap of its own allocates, so that its pictures are X11's at 24.
inline unsigned long truecolour_pixel(const unsigned char *rgb) {
    return static_cast<unsigned long>(rgb[0] & 63) << 18 | static_cast<unsigned long>(rgb[1] & 63) << 10 |
           static_cast<unsigned long>(rgb[2] & 63) << 2;
}

// ---- Direct mode: drawing into the window's picture ------------------------

void direct_colours(unsigned long ink, unsigned long paper);   // setcolor
void direct_point(int x, int y);
void direct_line(int x1, int y1, int x2, int y2);
void direct_fill(int x, int y, unsigned w, unsigned h);        // bar
// The whole picture in pixel; the colour is set anew only when set_colour.
void direct_clear(bool set_colour, unsigned long pixel);
// count characters from (x, y), the top of their cells, in INK on PAPER.
void direct_text(int x, int y, const char *s, int count);
// setfont: the font of direct_text; sets FONTXX, FONTYY, FONTX, FONTY.
void select_font(const char *name);
// What select_font sets on a backend whose direct text is the bitmap
// font's: its 8 x 8 cells, unscaled.
inline void bitmap_font_cells() {
    FONTXX = 8;
    FONTYY = 8;
    FONTX = 1;
    FONTY = 1;
}

// ---- Events -------------------------------------------------------------------

// The events waiting, oldest first, into waiting: reads what has come,
// never waits.  Platform events that are none of these are dropped where
// they stand before the first one reported.
void read_events(std::vector<Evento> &waiting);
// Takes the n-th event of the last read_events (the others keep their
// places); the platform's record of it is left for the X11 calls (Mievent).
void take_event(size_t n);
// Drops every key event that has come, all the server has sent included.
void drop_key_events();
// The platform's name of the key with code code (nombretecla), or null;
// and what a press of the key named name gives without modifiers, false
// when there is none (teclanombre).
const char *key_name(int code);
bool key_of_name(const char *name, Evento &e);
// Sleeps until an event waits that wakes accepts (null: any event of the
// platform, reported or not) or us microseconds pass (us < 0: no limit),
// through the one sleep.  Takes nothing; true when one waits.
bool wait_event(int64_t us, bool (*wakes)(const Evento &));

// The pads connected now.  Their buttons come among the events above, in
// the order they reached the backend with the window's; wait_event wakes
// for them too, at once; drop_key_events drops them with the keys.  No pad
// is read while none is connected.
int pad_count();

// ---- Clock and the one sleep ----------------------------------------------------

// The time of day, for Ctime.
void time_of_day(int64_t &sec, int64_t &usec);
// Nanoseconds on a clock that no change of the time of day moves.
int64_t monotonic_ns();

// The POSIX clocks, which a backend may read for the two above (the
// browser's C library gives them too).
inline void posix_time_of_day(int64_t &sec, int64_t &usec) {
    timeval tv;
    gettimeofday(&tv, nullptr);
    sec = tv.tv_sec;
    usec = tv.tv_usec;
}
inline int64_t posix_monotonic_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}
// Sleeps the calling thread us microseconds, signals aside: the library's
// timed waits and its audio thread.  It and wait_event sleep in one routine
// of the backend.
void sleep_us(int64_t us);

// ---- Sound ----------------------------------------------------------------------

// Starts the tone's player (an opening mode, the first tone), unless it
// runs; stops it and closes its device.
void sound_start();
void sound_stop();
// The tone in Hz, 0 for silence; returns at once.
void tone(uint32_t hz);

// ---- Files ----------------------------------------------------------------------

// A program wrote path and closed it, or removed it (guardado).  May wait
// until the platform's storage has it (5 s at most); false when the storage
// refused it (full), true when it took it or there is no storage apart
// from the files.
bool file_saved(const char *path);
// A program is about to read path and save it again (reserva): waits until
// no other copy of the program holds it (5 s at most), then holds it and
// reads path again as the platform's storage keeps it, unless the last
// save of it failed (the program's copy is then the newer).  file_release
// ends the hold.  Where the files are the storage, nothing to do.
void file_hold(const char *path);
void file_release(const char *path);
// Opens path to write a program's recording into (graba), at its start
// and emptied: a new file, or one that is empty or begins with head; never
// blocking (a FIFO), following no link, and emptying nothing before it is
// known to be such a file.  Null, with the reason in why (Spanish), for
// anything else, left as it is.  Where the files are the program's own (the
// browser's), a plain creation.
FILE *open_recording(const char *path, const char *head, std::string &why);

// ---- Words for what shows -------------------------------------------------------

// The program reads a line of at most most characters (0: it has stopped):
// a platform whose keyboard shows only when asked for brings it up.
void line_input(int most);
// What the window shows, in words, for a platform that reads it out to
// the player; may do nothing.
void describe(const char *text);

}  // namespace backend

// What the core offers the backends.
namespace core {

// Prints message on stderr and ends the program with status 1.
[[noreturn]] void fail_fatal(const char *message);

// A key's or a pad button's press or release: what borrateclas drops.
inline bool is_key_event(const Evento &e) {
    return e.tipo == TALO_PULSA || e.tipo == TALO_SUELTA || e.tipo == TALO_BOTON || e.tipo == TALO_BOTON_SUELTA;
}

// A message of the library's, given in Spanish, in the language IDIOMA
// names (say_in: in the language idioma names, for a thread that must not
// read IDIOMA while the program may set it): the Spanish itself, or its
// English.
const char *say(const char *spanish);
const char *say_in(const char *spanish, int idioma);

// The 8 rows of the bitmap font's glyph for c (255: a blank cell).
const unsigned char *glyph_rows(unsigned char c);

// Bytes per frame-buffer pixel at a screen depth: 1, 2 or 4.  The one
// place that maps a depth to a pixel size (the tests' memory frames too).
// Inlined always: the page's build inlines no function of its own accord
// (-Oz), and a call here in every pixel writer's choice of size took 8 kB
// more of its download.
[[gnu::always_inline]] constexpr int pixel_bytes(int depth) {
    return depth == 8 ? 1 : depth == 15 || depth == 16 ? 2 : 4;
}
// The pixel size of the current depth, Midepth.
inline int pixel_bytes() { return pixel_bytes(Midepth); }

// Calls f.template operator()<P>() with the pixel type of the current depth.
template <class F>
inline void with_pixel_type(F &&f) {
    switch (pixel_bytes()) {
    case 1: f.template operator()<uint8_t>(); break;
    case 2: f.template operator()<uint16_t>(); break;
    default: f.template operator()<uint32_t>(); break;
    }
}

// A rectangle of whole pixels: columns [x, x + w), rows [y, y + h).
struct Rect {
    int64_t x = 0, y = 0, w = 0, h = 0;
    bool empty() const { return w <= 0 || h <= 0; }
};

// The part of r inside [0, w) x [0, h).
inline Rect inside(Rect r, int64_t w, int64_t h) {
    const int64_t x2 = std::min(r.x + r.w, w), y2 = std::min(r.y + r.h, h);
    r.x = std::max<int64_t>(r.x, 0);
    r.y = std::max<int64_t>(r.y, 0);
    r.w = std::max<int64_t>(x2 - r.x, 0);
    r.h = std::max<int64_t>(y2 - r.y, 0);
    return r;
}

// A copy of the rectangle d.w x d.h at (sx, sy) of a sw x sh source to
// (d.x, d.y) of a dw x dh destination, cut to the part inside both (sx and
// sy follow the cut).  A negative size copies nothing.
inline Rect clip_copy(int64_t &sx, int64_t &sy, Rect d, int64_t sw, int64_t sh, int64_t dw, int64_t dh) {
    const Rect src = inside({sx, sy, d.w, d.h}, sw, sh);
    d = {d.x + src.x - sx, d.y + src.y - sy, src.w, src.h};
    const Rect dst = inside(d, dw, dh);
    sx = src.x + dst.x - d.x;
    sy = src.y + dst.y - d.y;
    return dst;
}

// The box with both corners included, whatever their order.
inline Rect corners_box(int64_t x1, int64_t y1, int64_t x2, int64_t y2) {
    return {std::min(x1, x2), std::min(y1, y2), std::abs(x2 - x1) + 1, std::abs(y2 - y1) + 1};
}

// Coordinates and sizes as an X drawing request carries them (16 bits):
// direct mode draws what such a request would draw, on every backend.
inline int64_t wire_coord(int v) { return static_cast<int16_t>(v); }
inline int64_t wire_size(unsigned v) { return static_cast<uint16_t>(v); }

// A pad's buttons as bits: bit b - 1 is held for button b (TALO_MANDO_*).
using PadButtons = uint32_t;
constexpr PadButtons pad_bit(int button) { return PadButtons(1) << (button - 1); }
constexpr PadButtons kPadDirections = pad_bit(TALO_MANDO_ARRIBA) | pad_bit(TALO_MANDO_ABAJO) |
                                      pad_bit(TALO_MANDO_IZQUIERDA) | pad_bit(TALO_MANDO_DERECHA);

// The events of pad number pad going from buttons was to now: releases
// first, then presses, each in button order, behind what out holds.
inline void pad_changes(int pad, PadButtons was, PadButtons now, std::vector<Evento> &out) {
    for (int pass = 0; pass < 2; pass++)
        for (int b = TALO_MANDO_ARRIBA; b <= TALO_MANDO_INICIO; b++) {
            const bool down = (now & pad_bit(b)) != 0;
            if (down != ((was & pad_bit(b)) != 0) && down == (pass == 1))
                out.push_back({down ? TALO_BOTON : TALO_BOTON_SUELTA, 0, b, pad});
        }
}

// The directions a stick holds at (x, y), each in [-1, 1] from its centre
// (y down), given those it held: a direction is entered past half the
// travel and left within a quarter, as taloxx.h says.
inline PadButtons stick_directions(double x, double y, PadButtons held) {
    const auto axis = [held](double v, int low, int high) -> PadButtons {
        const auto one = [&](double toward, int b) {
            const double limit = (held & pad_bit(b)) ? 0.25 : 0.5;
            return toward > limit ? pad_bit(b) : 0;
        };
        return one(-v, low) | one(v, high);
    };
    return axis(x, TALO_MANDO_IZQUIERDA, TALO_MANDO_DERECHA) | axis(y, TALO_MANDO_ARRIBA, TALO_MANDO_ABAJO);
}

// A key press or release into the key state (INKEY, INKEY2, NINKEY,
// NINKEY2), as do_KeyPress and do_KeyRelease leave it.
void key_state(const Evento &e);

}  // namespace core
