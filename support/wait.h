// Waiting on what a program shows, for every test and driver: no X11 here,
// so that the server's tests (whose HTTP library clashes with Xlib's
// macros) wait the same way.
#pragma once

#include <functional>

namespace gamedriver {

// Calls test every step ms until it returns true or ms have passed.
bool wait_until(const std::function<bool()> &test, int ms, int step = 10);

// Milliseconds on a monotonic clock.
long long now_ms();

}  // namespace gamedriver
