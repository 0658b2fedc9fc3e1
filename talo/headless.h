// What a program that drives the headless backend (headless.cpp) may give
// it: key and window events at moments of its clock, as a player would send
// them (a benchmark's scripted player).  A replay needs none: its events
// come from the recording.  Only programs linked with the headless library
// include it.
#pragma once

#include "backend.h"

#include <cstdint>

namespace headless {

// The event comes at microsecond at_us of the backend's clock (now, for a
// moment already past): from then on it waits to be read, and it ends a
// wait for events.
void send_event(int64_t at_us, const Evento &e);
// The backend's clock: microseconds the program has waited since it began.
int64_t now_us();

}  // namespace headless
