/*
 * Turns keysyms and plain text into fake key events on the caller's connection. Single presses and
 * releases end in an XSync each, while taps queues its events and synchronises once.
 */
#include "xtest_keys.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace xtest {

static void fake_key(Display *d, KeySym ks, bool down) {
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, ks), down, CurrentTime);
    XSync(d, False);
}

void press(Display *d, KeySym ks) { fake_key(d, ks, true); }
void release(Display *d, KeySym ks) { fake_key(d, ks, false); }

void tap(Display *d, KeySym ks) {
    press(d, ks);
    release(d, ks);
}

void taps(Display *d, KeySym ks, int n) {
    const KeyCode code = XKeysymToKeycode(d, ks);
    for (int i = 0; i < n; i++) {
        XTestFakeKeyEvent(d, code, True, CurrentTime);
        XTestFakeKeyEvent(d, code, False, CurrentTime);
    }
    XSync(d, False);
}

void type(Display *d, const std::string &text) {
    for (char c : text) {
        const bool upper = c >= 'A' && c <= 'Z';
        // Latin-1 keysyms equal their character codes, so '7' passes through as it is; 'B' becomes
        // the keysym of 'b', typed with Shift held.
        const KeySym ks = c == ' ' ? XK_space : KeySym(upper ? c - 'A' + 'a' : c);
        if (upper) press(d, XK_Shift_L);
        tap(d, ks);
        if (upper) release(d, XK_Shift_L);
    }
}

bool set_num_lock(Display *d, bool on) {
    const unsigned mask = XkbKeysymToModifiers(d, XK_Num_Lock);
    const auto is_on = [&] {
        XkbStateRec st{};
        XkbGetState(d, XkbUseCoreKbd, &st);
        return bool(st.locked_mods & mask);
    };
    // The key toggles, so it is tapped only when the state differs. With Num Lock bound to no
    // modifier the mask is 0, and asking for on returns false.
    if (is_on() != on) tap(d, XK_Num_Lock);
    return is_on() == on;
}

}  // namespace xtest
