// TALO's X11 backend: the window's events.  X events as the library's
// events, and the calls of X11 programs on the event at Mievent.
//
// Index of this file
//   [SECTION] Events

#include "x11.h"

#include "evdev.h"

#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstdint>
#include <vector>

using namespace x11;

//-----------------------------------------------------------------------------
// [SECTION] Events
// The window's X events as the library's events: key presses (repeats
// come as presses: detectable autorepeat) and releases with the key's text
// and, for a key without text, its name; focus changes that moved the
// keyboard (not a window manager's grab, not between the window and a
// child, not following the pointer); the window unmapped and mapped; the
// window manager's close request; and the pads' buttons (evdev.cpp), in
// the order they came with the window's events.  Pointer motion, exposures and the rest
// are not reported: the picture repaints the window by itself.  The events
// stay in Xlib's queue until taken, so the X11 calls below (do_KeyPress,
// mouse...) and a program's own Xlib calls see the same queue.
//-----------------------------------------------------------------------------

// First byte of a key event's text, 0 when it gives none, and its keysym.
// XLookupString applies Num Lock: the keypad's 7 is KP_7 ("7") with it on,
// KP_Home with it off.
static unsigned char key_text(XKeyEvent key, KeySym &sym) {
    char text[256] = {};
    sym = NoSymbol;
    const int n = XLookupString(&key, text, sizeof text, &sym, nullptr);
    return n > 0 ? static_cast<unsigned char>(text[0]) : 0;
}

// The library's name of a key without text (0: none of them).
static int key_name(KeySym sym) {
    switch (sym) {
    case XK_Left: return TALO_IZQUIERDA;
    case XK_Right: return TALO_DERECHA;
    case XK_Up: return TALO_ARRIBA;
    case XK_Down: return TALO_ABAJO;
    case XK_Home: return TALO_INICIO;
    case XK_End: return TALO_FIN;
    case XK_Prior: return TALO_REPAG;
    case XK_Next: return TALO_AVPAG;
    case XK_Insert: return TALO_INSERTAR;
    case XK_Delete: return TALO_SUPRIMIR;
    case XK_Pause: return TALO_PAUSA;
    case XK_KP_Left: return TALO_KP + TALO_IZQUIERDA;
    case XK_KP_Right: return TALO_KP + TALO_DERECHA;
    case XK_KP_Up: return TALO_KP + TALO_ARRIBA;
    case XK_KP_Down: return TALO_KP + TALO_ABAJO;
    case XK_KP_Home: return TALO_KP + TALO_INICIO;
    case XK_KP_End: return TALO_KP + TALO_FIN;
    case XK_KP_Prior: return TALO_KP + TALO_REPAG;
    case XK_KP_Next: return TALO_KP + TALO_AVPAG;
    case XK_KP_Insert: return TALO_KP + TALO_INSERTAR;
    case XK_KP_Delete: return TALO_KP + TALO_SUPRIMIR;
    case XK_KP_Begin: return TALO_KP + TALO_CENTRO;
    default: return sym >= XK_F1 && sym <= XK_F24 ? TALO_F(int(sym - XK_F1) + 1) : 0;
    }
}

// A key event as the library's event.
static Evento key_event(const XKeyEvent &key, int type) {
    KeySym sym;
    const unsigned char c = key_text(key, sym);
    return {type, c, c ? 0 : key_name(sym), int(key.keycode & 255)};
}

// Whether a focus event moved the keyboard to or from the window: not a
// keyboard grab's (a window manager's key binding), nor one between the
// window and a child, nor one that only follows the pointer.
static bool focus_moved(const XFocusChangeEvent &f) {
    return f.mode != NotifyGrab && f.mode != NotifyUngrab && f.detail != NotifyInferior && f.detail != NotifyPointer;
}

// Whether a FocusOut that moved the focus left it elsewhere: the focus is
// not back by now.  Asked once for each FocusOut (by its serial), as the
// queue is read again and again while it waits.
static bool focus_still_gone(const XFocusChangeEvent &f) {
    static unsigned long asked_serial = 0;
    static bool gone = true;
    if (f.serial != asked_serial || asked_serial == 0) {
        Window focus;
        int revert;
        XGetInputFocus(Midisplay, &focus, &revert);
        asked_serial = f.serial;
        gone = focus != Miventana;
    }
    return gone;
}

// The library's event for an X event; false for one it does not report.
static bool reported(const XEvent &e, Evento &out) {
    switch (e.type) {
    case KeyPress: out = key_event(e.xkey, TALO_PULSA); return true;
    case KeyRelease: out = key_event(e.xkey, TALO_SUELTA); return true;
    case FocusIn:
        out = {TALO_FOCO, 0, 0, 0};
        return focus_moved(e.xfocus);
    case FocusOut:
        out = {TALO_FOCO_FUERA, 0, 0, 0};
        return focus_moved(e.xfocus) && focus_still_gone(e.xfocus);
    case UnmapNotify:
        out = {TALO_OCULTA, 0, 0, 0};
        return e.xunmap.window == Miventana;
    case MapNotify:
        out = {TALO_VISIBLE, 0, 0, 0};
        return e.xmap.window == Miventana;
    case ClientMessage:
        out = {TALO_CIERRE, 0, 0, 0};
        return is_close_request(e);
    default: return false;
    }
}

// The pads' events read and not yet taken, each with the number of events
// of Xlib's queue that came before it, so that the two sources keep the
// order in which they came.
struct PadEvent {
    Evento event;
    size_t behind;
};
static std::vector<PadEvent> pad_events;

// Where each event of the last read_events stands: in Xlib's queue, or
// among the pads' events.
struct Place {
    bool pad;
    size_t at;
};
static std::vector<Place> positions;
// The event taken last, where Mievent points after a take.
static XEvent taken;

// Reads what the pads have sent, behind the queued events of Xlib's queue.
static void read_pads(size_t queued) {
    std::vector<Evento> fresh;
    evdev::read(fresh);
    for (const Evento &e : fresh) pad_events.push_back({e, queued});
}

// An event left Xlib's queue from place at: the pads' events behind it move up.
static void left_queue(size_t at) {
    for (PadEvent &p : pad_events)
        if (p.behind > at) p.behind--;
}

namespace backend {

void read_events(std::vector<Evento> &waiting) {
    waiting.clear();
    positions.clear();
    if (!Midisplay) return;
    std::vector<XEvent> queue;
    copy_queue(queue);
    // A program's own Xlib calls may have taken events meanwhile.
    for (PadEvent &p : pad_events) p.behind = std::min(p.behind, queue.size());
    read_pads(queue.size());
    size_t pad = 0;
    const auto pads_up_to = [&](size_t k) {
        for (; pad < pad_events.size() && pad_events[pad].behind <= k; pad++) {
            waiting.push_back(pad_events[pad].event);
            positions.push_back({true, pad});
        }
    };
    for (size_t k = 0; k < queue.size(); k++) {
        pads_up_to(k);
        note_configure(queue[k]);
        Evento ev;
        if (reported(queue[k], ev)) {
            waiting.push_back(ev);
            positions.push_back({false, k});
        }
    }
    pads_up_to(SIZE_MAX);
    follow_size();
    // The unreported events before the first reported one go: a wait would
    // otherwise wake for them again and again.
    size_t ahead = queue.size();
    for (const Place &p : positions)
        if (!p.pad) {
            ahead = p.at;
            break;
        }
    XEvent unused;
    for (size_t k = 0; k < ahead; k++) XNextEvent(Midisplay, &unused);
    for (Place &p : positions)
        if (!p.pad) p.at -= ahead;
    for (PadEvent &p : pad_events) p.behind -= std::min(p.behind, ahead);
}

void take_event(size_t n) {
    if (n >= positions.size()) return;
    const Place place = positions[n];
    positions.erase(positions.begin() + long(n));
    if (place.pad) {
        pad_events.erase(pad_events.begin() + long(place.at));
        for (Place &p : positions)
            if (p.pad && p.at > place.at) p.at--;
        return;
    }
    size_t before = place.at;
    const auto is_nth = [](Display *, XEvent *, XPointer arg) -> Bool {
        size_t &left = *reinterpret_cast<size_t *>(arg);
        return left-- == 0;
    };
    if (XCheckIfEvent(Midisplay, &taken, is_nth, reinterpret_cast<XPointer>(&before))) Mievent = &taken;
    for (Place &p : positions)
        if (!p.pad && p.at > place.at) p.at--;
    left_queue(place.at);
}

const char *key_name(int code) {
    if (!Midisplay || code < 8 || code > 255) return nullptr;
    const KeySym sym = XkbKeycodeToKeysym(Midisplay, KeyCode(code), 0, 0);
    return sym == NoSymbol ? nullptr : XKeysymToString(sym);
}

bool key_of_name(const char *name, Evento &e) {
    if (!Midisplay) return false;
    const KeySym sym = XStringToKeysym(name);
    const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(Midisplay, sym);
    if (!code) return false;
    // A press of it with no modifier, as the server would send it.
    XKeyEvent key{};
    key.type = KeyPress;
    key.display = Midisplay;
    key.window = Miventana;
    key.keycode = code;
    e = key_event(key, TALO_PULSA);
    return true;
}

void drop_key_events() {
    if (!Midisplay) return;
    XSync(Midisplay, False);
    XEvent e;
    while (XCheckMaskEvent(Midisplay, KeyPressMask | KeyReleaseMask, &e)) {
    }
    // A pad's buttons are dropped with the keys, those the pads have sent
    // by now included.
    read_pads(0);
    pad_events.clear();
    positions.clear();
}

// What a wait is woken by: accepts, or any event when null.
struct Wakes {
    bool (*accepts)(const Evento &);
};

bool wait_event(int64_t us, bool (*wakes)(const Evento &)) {
    Wakes w{wakes};
    return wait_for_queued(
        us,
        [](const XEvent &e, void *arg) {
            Evento ev;
            const auto accepts = static_cast<Wakes *>(arg)->accepts;
            if (!accepts) return true;   // any event of the platform, reported or not
            return reported(e, ev) && accepts(ev);
        },
        &w,
        [](void *arg) {
            const auto accepts = static_cast<Wakes *>(arg)->accepts;
            read_pads(size_t(XQLength(Midisplay)));
            for (const PadEvent &p : pad_events)
                if (!accepts || accepts(p.event)) return true;
            return false;
        });
}

}  // namespace backend

// ---- The calls of X11 programs, on the event at Mievent ---------------------

void do_KeyPress(void) { core::key_state(key_event(Mievent->xkey, TALO_PULSA)); }

void do_KeyRelease(void) { core::key_state(key_event(Mievent->xkey, TALO_SUELTA)); }

void do_ClientMessage(void) {
    if (is_close_request(*Mievent)) CIERRE = 1;
}

void mouse(int type) {
    static int MX = 0, MY = 0, MK = 0;
    switch (type) {
    case 3:  // KeyRelease: the key event's position, in frame-buffer pixels
        XMOUSE = picture_x(Mievent->xkey.x);
        YMOUSE = picture_y(Mievent->xkey.y);
        CMOUSE = 0;
        break;
    case 9:  // FocusIn carries no position: the position stays
        CMOUSE = 0;
        break;
    case 4:  // ButtonPress
        KMOUSE = static_cast<int>(Mievent->xbutton.button);
        if (KMOUSE == 3) KMOUSE = 2;
        CMOUSE = 0;
        break;
    case 5:  // ButtonRelease
        CMOUSE = 0;
        KMOUSE = 0;
        break;
    default: break;
    }
    if (XMOUSE != MX || YMOUSE != MY || KMOUSE != MK) CMOUSE = 1;
    MX = XMOUSE;
    MY = YMOUSE;
    MK = KMOUSE;
}

