/*
 * Reads window properties as lists of 32-bit items through one helper, from which atom names and
 * icons are then made. A property that is missing or of another type gives an empty list.
 */
#include "window_props.h"

#include <X11/Xatom.h>

namespace talotest {

namespace {

// The 32-bit items of property name of window w, of the given type.
std::vector<uint32_t> items(Display *d, Window w, const char *name, Atom of_type) {
    XSync(d, False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char *data = nullptr;
    std::vector<uint32_t> out;
    // The length limit is in 32-bit units: at most 1048576 items are read.
    if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 1 << 20, False, of_type, &type, &format,
                           &count, &after, &data) == Success &&
        format == 32)
        // Xlib hands 32-bit items over as longs, sign-extended.
        for (unsigned long i = 0; i < count; i++) out.push_back(uint32_t(reinterpret_cast<unsigned long *>(data)[i]));
    XFree(data);
    return out;
}

}  // namespace

std::vector<uint32_t> cardinals(Display *d, Window w, const char *name) { return items(d, w, name, XA_CARDINAL); }

std::vector<std::string> atom_names(Display *d, Window w, const char *name) {
    std::vector<std::string> out;
    for (const uint32_t a : items(d, w, name, XA_ATOM)) {
        char *n = XGetAtomName(d, Atom(a));
        out.push_back(n ? n : "");
        if (n) XFree(n);
    }
    return out;
}

std::vector<IconSquare> icon_squares(Display *d, Window w) {
    const std::vector<uint32_t> v = cardinals(d, w, "_NET_WM_ICON");
    std::vector<IconSquare> out;
    for (size_t i = 0; i + 2 <= v.size();) {
        const size_t n = size_t(v[i]) * v[i + 1];
        // An icon of size 2 takes 2 + 4 items, so the next starts 6 further on. The loop condition
        // keeps the subtraction from wrapping, and n is tested before the copy relies on it.
        if (v[i] != v[i + 1] || n > v.size() - i - 2) break;
        out.push_back({int(v[i]), std::vector<uint32_t>(v.begin() + long(i + 2), v.begin() + long(i + 2 + n))});
        i += 2 + n;
    }
    return out;
}

}  // namespace talotest
