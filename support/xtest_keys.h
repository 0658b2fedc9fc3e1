// Real key presses through the XTest extension, on a connection of the
// caller's own: each event is synchronised, so it has reached the server
// when the call returns.
#pragma once

#include <X11/Xlib.h>

#include <string>

namespace xtest {

void press(Display *d, KeySym ks);
void release(Display *d, KeySym ks);
void tap(Display *d, KeySym ks);   // press and release
// n taps of ks sent together and synchronised once, so that they reach the
// server within one round trip.
void taps(Display *d, KeySym ks, int n);
// Letters (upper case through Shift), digits and spaces.
void type(Display *d, const std::string &text);
// Num Lock set on or off through the keyboard, as a player sets it; false
// when the keyboard's state does not follow.
bool set_num_lock(Display *d, bool on);

}  // namespace xtest
