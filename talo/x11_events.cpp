// TALO's X11 backend: the window's events.  X events as the library's
// events, and the calls of X11 programs on the event at Mievent.
//
// Index of this file
//   [SECTION] Events

#include "x11.h"

#include <X11/Xutil.h>
#include <X11/keysym.h>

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
// window manager's close request.  Pointer motion, exposures and the rest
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

// Where each event of the last read_events stands in Xlib's queue.
static std::vector<size_t> positions;
// The event taken last, where Mievent points after a take.
static XEvent taken;

namespace backend {

void read_events(std::vector<Evento> &waiting) {
    waiting.clear();
    positions.clear();
    if (!Midisplay) return;
    std::vector<XEvent> queue;
    copy_queue(queue);
    for (size_t k = 0; k < queue.size(); k++) {
        note_configure(queue[k]);
        Evento ev;
        if (reported(queue[k], ev)) {
            waiting.push_back(ev);
            positions.push_back(k);
        }
    }
    follow_size();
    // The unreported events before the first reported one go: a wait would
    // otherwise wake for them again and again.
    const size_t ahead = positions.empty() ? queue.size() : positions.front();
    XEvent unused;
    for (size_t k = 0; k < ahead; k++) XNextEvent(Midisplay, &unused);
    for (size_t &p : positions) p -= ahead;
}

void take_event(size_t n) {
    if (n >= positions.size()) return;
    size_t before = positions[n];
    const auto is_nth = [](Display *, XEvent *, XPointer arg) -> Bool {
        size_t &left = *reinterpret_cast<size_t *>(arg);
        return left-- == 0;
    };
    if (XCheckIfEvent(Midisplay, &taken, is_nth, reinterpret_cast<XPointer>(&before))) Mievent = &taken;
    positions.erase(positions.begin() + long(n));
    for (size_t k = n; k < positions.size(); k++) positions[k]--;
}

void drop_key_events() {
    if (!Midisplay) return;
    XSync(Midisplay, False);
    XEvent e;
    while (XCheckMaskEvent(Midisplay, KeyPressMask | KeyReleaseMask, &e)) {
    }
    positions.clear();
}

bool wait_event(int64_t us, bool (*wakes)(const Evento &)) {
    if (!wakes) return wait_for_queued(us, [](const XEvent &, void *) { return true; }, nullptr);
    return wait_for_queued(
        us,
        [](const XEvent &e, void *arg) {
            Evento ev;
            return reported(e, ev) && (*static_cast<bool (**)(const Evento &)>(arg))(ev);
        },
        &wakes);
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

