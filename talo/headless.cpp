// TALO's headless backend: no window, no sound and no clock of its own.
// The frame buffer lives in memory and nothing shows it; the clock is a
// count of the program's waits, which all return at once; the events are
// those a driving program hands over (headless.h), none otherwise.  A
// replay gives a program its clock readings and events from the recording,
// so on this backend it runs as fast as the processor goes and computes
// what it computed when it was recorded (the game's verifier).  Everything
// here is the platform's; the core reaches it only through backend.h.
//
// Index of this file
//   [SECTION] Window and frame buffer
//   [SECTION] Colours
//   [SECTION] Direct mode and the bitmap font
//   [SECTION] Events
//   [SECTION] Clock and the one sleep
//   [SECTION] Sound, files and words

#include "headless.h"
#include "recording.h"

#include <deque>
#include <vector>

//-----------------------------------------------------------------------------
// [SECTION] Window and frame buffer
// A window is only a flag: the frame buffer is the picture, and showing it
// is nothing to do.  Its depth is 24, the depth of every recording the
// browser makes and of a TrueColor X screen.
//-----------------------------------------------------------------------------

static bool opened = false;

namespace backend {

int open_window(int, int, const char *) {
    opened = true;
    return 24;
}

void attach_buffer(char *) {}

void close_window() { opened = false; }

bool window_open() { return opened; }

void fullscreen(bool) {}

void show_buffer(int, int, int, int, unsigned, unsigned) {}

// A replay here is most often one as fast as it goes: the pictures are
// hashed only where they changed.
uint32_t picture_hash(const char *pixels, size_t bytes) {
    static recording::FrameHasher hasher;
    return hasher.hash(pixels, bytes);
}

void set_icon(const std::vector<unsigned long> &) {}

//-----------------------------------------------------------------------------
// [SECTION] Colours
// The pixels of a 24-bit TrueColor screen, as the browser's canvas takes
// them too: a recording made on either compares equal here.
//-----------------------------------------------------------------------------

void alloc_colours(const unsigned char *rgb, int n, unsigned long *out) {
    for (int k = 0; k < n; k++) out[k] = truecolour_pixel(rgb + 3 * k);
}

//-----------------------------------------------------------------------------
// [SECTION] Direct mode and the bitmap font
// Direct mode draws into the window's picture, which this backend has not:
// it draws nothing.  Its font has the bitmap font's 8 x 8 cells, as the
// browser's.
//-----------------------------------------------------------------------------

void direct_colours(unsigned long, unsigned long) {}
void direct_point(int, int) {}
void direct_line(int, int, int, int) {}
void direct_fill(int, int, unsigned, unsigned) {}
void direct_clear(bool, unsigned long) {}
void direct_text(int, int, const char *, int) {}

void select_font(const char *) { bitmap_font_cells(); }

}  // namespace backend

//-----------------------------------------------------------------------------
// [SECTION] Events
// The events a driver sent, each at its moment of the clock: one that has
// come waits (in arrived) until the program takes it; a wait for events
// moves the clock on to the next one to come.
//-----------------------------------------------------------------------------

namespace {

struct Timed {
    int64_t at_us;
    Evento event;
};
std::deque<Timed> to_come;      // sent, in the order of their moments
std::vector<Evento> arrived;    // come and not taken, oldest first
int64_t clock_us = 0;           // the clock: microseconds the program has waited

void arrive() {
    while (!to_come.empty() && to_come.front().at_us <= clock_us) {
        arrived.push_back(to_come.front().event);
        to_come.pop_front();
    }
}

}  // namespace

void headless::send_event(int64_t at_us, const Evento &e) {
    // Kept in order of their moments; one sent for a moment past is due now.
    auto at = to_come.end();
    while (at != to_come.begin() && std::prev(at)->at_us > at_us) --at;
    to_come.insert(at, {std::max(at_us, clock_us), e});
}

int64_t headless::now_us() { return clock_us; }

namespace backend {

void read_events(std::vector<Evento> &waiting) {
    arrive();
    waiting = arrived;
}

void take_event(size_t n) {
    if (n < arrived.size()) arrived.erase(arrived.begin() + long(n));
}

void drop_key_events() {
    arrive();
    std::erase_if(arrived, core::is_key_event);
}

// No keyboard to name keys of: a driver sends what a press gives.
const char *key_name(int) { return nullptr; }
bool key_of_name(const char *, Evento &) { return false; }

// No pads are connected; a driver may still send their buttons' events.
int pad_count() { return 0; }

bool wait_event(int64_t us, bool (*wakes)(const Evento &)) {
    const int64_t until = clock_us + std::max<int64_t>(us, 0);
    for (;;) {
        arrive();
        for (const Evento &e : arrived)
            if (!wakes || wakes(e)) return true;
        if (to_come.empty() || (us >= 0 && to_come.front().at_us > until)) break;
        clock_us = to_come.front().at_us;
    }
    // Nothing can come any more: a wait without a limit would never end.
    if (us < 0) core::fail_fatal("headless: el programa espera un evento que no puede llegar\n");
    clock_us = until;
    return false;
}

//-----------------------------------------------------------------------------
// [SECTION] Clock and the one sleep
// The time of day starts at 0 and moves only as the program waits: every
// sleep returns at once, the clock moved on by its length.
//-----------------------------------------------------------------------------

void time_of_day(int64_t &sec, int64_t &usec) {
    sec = clock_us / 1000000;
    usec = clock_us % 1000000;
}

int64_t monotonic_ns() { return clock_us * 1000; }

void sleep_us(int64_t us) {
    if (us > 0) clock_us += us;
}

//-----------------------------------------------------------------------------
// [SECTION] Sound, files and words
// No sound device; no storage beyond the file system's; no keyboard to
// bring up, and no one to read the window out to.
//-----------------------------------------------------------------------------

void sound_start() {}
void sound_stop() {}
void tone(uint32_t) {}

bool file_saved(const char *) { return true; }
void file_hold(const char *) {}
void file_release(const char *) {}

void line_input(int) {}
void describe(const char *) {}

}  // namespace backend
