// What x11.cpp (the connection, the window, its picture and identity, the
// clock and the one sleep) offers the X11 backend's other files:
// x11_events.cpp (the window's events) and x11_direct.cpp (direct mode).
// Internal to the backend.
#pragma once

#include "backend.h"

#include <X11/Xlib.h>

#include <cstdint>
#include <vector>

namespace x11 {

// ---- The window (x11.cpp) ---------------------------------------------------------

// Notes the window's size from a ConfigureNotify; called on every event the
// reading looks at.
void note_configure(const XEvent &e);
// The picture for the window's size as last configured.
void follow_size();
// Whether e is the window manager's request to close the library's window.
bool is_close_request(const XEvent &e);
// A window position in frame-buffer pixels: the pixel whose square holds it.
int picture_x(int window_x);
int picture_y(int window_y);

// Direct mode draws into the window's picture, then shows what it changed
// within r; clear fills the whole picture, with the colour set anew only
// when set_colour.
Drawable picture_drawable();
void show_drawn(core::Rect r);
void clear_picture(bool set_colour, unsigned long pixel);

// ---- The connection's queue ---------------------------------------------------

// Every event in Xlib's queue, in order, copied, once what the connection
// has brought is read.
void copy_queue(std::vector<XEvent> &out);
// Sleeps until an X event that wanted accepts is queued, reading what the
// connection brings, or pad_wanted (asked again whenever the sleep wakes)
// says a pad's event it wants waits, or us microseconds pass (us < 0: no
// limit).  Takes no event.  True when one waits.
bool wait_for_queued(int64_t us, bool (*wanted)(const XEvent &, void *), void *arg,
                     bool (*pad_wanted)(void *) = nullptr);

}  // namespace x11
