// What evdev.cpp (the gamepads, through the Linux evdev interface) offers
// the X11 backend's other files: x11.cpp starts and stops it with the
// window and sleeps on its descriptors; x11_events.cpp reads its events.
// Internal to the backend.
#pragma once

#include "backend.h"

#include <poll.h>

#include <vector>

namespace evdev {

// Opens the pads of the input directory that the program can read and
// watches the directory for pads plugged in later.  Says nothing when there
// is no such directory or no pad in it.
void start();
// Closes every pad and the watch.
void stop();
// What the pads have sent since the last reading, as the library's events,
// behind what out holds; a pad plugged in since is opened, one gone closed
// (its held buttons let go).  Never waits.
void read(std::vector<Evento> &out);
// Adds the descriptors whose input read takes: a sleep wakes for them.
void add_descriptors(std::vector<pollfd> &fds);

}  // namespace evdev
