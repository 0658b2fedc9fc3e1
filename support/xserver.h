// Test harness shared by every test binary: a private Xvfb per process,
// read-back of window and frame-buffer pixels, and real key presses via XTest.
#pragma once

// gtest comes before Xlib, whose None/Bool/Status macros break its headers.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "xvfb.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace talotest {

// Runs take up to takes times, until a run records no failure, and reports
// the failures of the last run alone.  For checks of real-time behaviour (a
// tone heard within milliseconds of its call): a busy machine may hold a
// thread up in one run, while a fault shows in every run.  Each run must
// start afresh.
void best_of(int takes, const std::function<void()> &take);

// Screen depth of this test run (TALO_TEST_DEPTH, default 24).
int test_depth();

// Visual class of the default visual asked of this test run's server
// (TALO_TEST_VISUAL_CLASS, an X visual class number as Xvfb's -cc takes it),
// or -1 for the server's own choice.
int test_visual_class();

// A private Xvfb on a free display number; aborts the test process when the
// server cannot be started.
class Xserver : public xvfb::Server {
public:
    Xserver(int depth, const std::vector<std::string> &extra = {});
};

// The server the whole test process shares, started on first use at
// test_depth() (and test_visual_class()) and made the default DISPLAY.  The environment below starts it
// before any test runs.
Xserver &shared_server();

// Opens the library window (mode(m)) once per process and returns; later
// calls only make sure SETBUFFER is as requested.  Clears the frame buffer.
void open_library_window(int m = 13);

// Without a palette: INK and PAPER at colour indexes ink and paper, whose
// frame-buffer values (I2COLOR) are ink_value and paper_value, and the
// bitmap font unscaled.
void use_ink_and_paper(int ink, int ink_value, int paper, int paper_value);

// Window pixel read back from the server (XSync first).
unsigned long window_pixel(int x, int y);
// Whole rectangle of the window; caller frees with XDestroyImage.
XImage *grab_window(int x, int y, int w, int h);

// Frame-buffer pixel (x, y) in the buffer's own pixel size.
uint32_t fb_pixel(int x, int y);
// Stores v, cut to the buffer's pixel size, at frame-buffer pixel (x, y).
void set_fb_pixel(int x, int y, uint32_t v);
// Value a primitive/text writer stores for colour index n at this depth.
uint32_t fb_value(int n);
// Value a block blit stores for colour index n at this depth.
uint32_t blit_value(int n);
// Pixel value the window shows for colour index n (its ICOLOR entry).
unsigned long window_value(int n);

// Another client filling the shared server's default colormap as a program
// with many colours would: a 5 x 5 x 5 colour cube of shared colours, then
// private cells holding a grey ramp, until only `leave` cells are free (on
// a writable colormap; a static one is left as it is).  It holds them until
// it goes.
class ColormapFiller {
public:
    explicit ColormapFiller(int leave);
    ~ColormapFiller();
    ColormapFiller(const ColormapFiller &) = delete;
    ColormapFiller &operator=(const ColormapFiller &) = delete;
    int cells_taken() const { return taken_; }
private:
    Display *dpy_ = nullptr;
    int taken_ = 0;
};

// Real key input through XTest on a separate connection.  The library window
// gets the input focus first.
void focus_library_window();
void press_key(KeySym ks);
void release_key(KeySym ks);
void tap_key(KeySym ks);                 // press and release
void type_text(const std::string &text); // letters, digits, space; uppercase with Shift
void tap_with(KeySym modifier, KeySym ks); // ks pressed while modifier is held (Ctrl+J...)
// Pointer through XTest: moves to window pixel (x, y); presses/releases a button.
void move_pointer(int x, int y);
void press_button(unsigned button);
void release_button(unsigned button);
// Drops every event the library connection has received so far.
void discard_events();
// Waits until the library connection has an event queued (up to ms).
bool wait_for_event(int ms = 2000);
// The presses of ks queued on the library connection, left in the queue.
int queued_presses(KeySym ks);
// Takes events from Midisplay until one of the given type arrives, into ev;
// false after ms.
bool next_event(int type, XEvent &ev, int ms = 2000);
// Takes events from Midisplay into the library handlers until a KeyPress (or
// KeyRelease when want_release) was handled; false on timeout.
bool dispatch_until_key(bool want_release = false, int ms = 2000);

}  // namespace talotest
