// Properties a window manager reads from a window, read back for the tests:
// CARDINAL lists such as _NET_WM_PID, and the icons of _NET_WM_ICON.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace talotest {

// The 32-bit items of the CARDINAL property name of window w (XSync first);
// empty when the window has none.
std::vector<uint32_t> cardinals(Display *d, Window w, const char *name);

// The names of the atoms in the ATOM list property name of window w (XSync
// first), such as _NET_WM_STATE's; empty when the window has none.
std::vector<std::string> atom_names(Display *d, Window w, const char *name);

// One icon of _NET_WM_ICON: size x size ARGB values, rows from the top.
struct IconSquare {
    int size = 0;
    std::vector<uint32_t> px;
    uint32_t at(int x, int y) const { return px[size_t(y) * size_t(size) + size_t(x)]; }
};

// The square icons _NET_WM_ICON lists, in its order; the list ends at an
// entry that is not square or runs past the property.
std::vector<IconSquare> icon_squares(Display *d, Window w);

}  // namespace talotest
