// TALO's X11 backend: the window and its picture on the X server, colour
// allocation, direct-mode drawing and server fonts, the window's events as
// the library's events, the clock, the one sleep, and the tone through ALSA.
// Everything here is the platform's; the core (taloxx.cpp) reaches it only
// through backend.h, and X11 programs through the X-typed globals and calls
// of taloxx.h.
//
// Index of this file
//   [SECTION] X globals
//   [SECTION] Window picture and scaling
//   [SECTION] Display and window
//   [SECTION] Window identity
//   [SECTION] Fullscreen
//   [SECTION] Colour allocation
//   [SECTION] Direct mode and server fonts
//   [SECTION] Events
//   [SECTION] Clock and the one sleep
//   [SECTION] Sound
//   [SECTION] Files
//
// Besides Xlib the backend links libX11-xcb and libxcb: palette allocation
// sends a whole batch of AllocColor requests before reading any reply (each
// XAllocColor waits for its own), and setfont opens a font with one checked
// OpenFont (XLoadQueryFont takes two round trips).

#include "backend.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrender.h>
#include <X11/keysym.h>
#include <alsa/asoundlib.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <numbers>
#include <system_error>
#include <thread>
#include <vector>

#include <poll.h>
#include <pthread.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

using core::Rect;
using core::clip_copy;
using core::corners_box;
using core::fail_fatal;
using core::inside;
using core::wire_coord;
using core::wire_size;
using core::with_pixel_type;

//-----------------------------------------------------------------------------
// [SECTION] X globals
// The X-typed globals of the interface, for X11 programs, with their start
// values.
//-----------------------------------------------------------------------------

Display *Midisplay = nullptr;
int Mipantalla = 0;
Window Miventana = 0;
GC Migc = nullptr;
Visual *Mivisual = nullptr;
static Colormap Mimapa = 0;
XSetWindowAttributes Miattr = {};
unsigned long Mimask = 0;
XImage *offscreenBuffer = nullptr;
XColor Micolor = {};
XGCValues Migcv = {};
Font Mifont = 0;
XEvent *Mievent = nullptr;

static int host_byte_order() {
    const uint16_t one = 1;
    return *reinterpret_cast<const uint8_t *>(&one) ? LSBFirst : MSBFirst;
}

//-----------------------------------------------------------------------------
// [SECTION] Window picture and scaling
// All window output goes to one pixmap of the frame buffer's size, the
// window's picture: redraw and redrawz put the buffer there, direct-mode
// drawing draws there.  The window has it as its background, so the server
// repaints exposures by itself, while the program waits without reading
// events.  At a scale n > 1 the background is a pixmap n times larger, kept
// up to date from the picture: by the server through RENDER (a scaling
// transform with the nearest filter), or, without RENDER, from the client
// in one scaled image, through shared memory when the server can attach it.
// Positions are frame-buffer pixels; only this section and mouse know n.
//-----------------------------------------------------------------------------

struct WindowPicture {
    Display *display = nullptr;     // the connection the pixmaps belong to
    int scale = 1;
    int64_t width = 0, height = 0;  // frame-buffer size
    int64_t ox = 0, oy = 0;         // where the scaled picture starts in the window (fullscreen)
    int64_t window_w = 0, window_h = 0;  // the background's size: the window's
    Pixmap small = 0;               // the picture, 1x
    Pixmap large = 0;               // the scaled background (black around the picture)
    GC gc = nullptr;                // fills: white at first, then direct-mode clear's colour
    Picture from = 0, to = 0;       // RENDER pictures of small and large
    XImage *scaled = nullptr;       // client scaling: the whole scaled picture
    XImage *readback = nullptr;     // client scaling: direct-mode pixels read from small
    XShmSegmentInfo shm{};          // scaled's memory when shared with the server
    bool shared = false;
    bool in_flight = false;         // the server may still be reading shared memory
};
static WindowPicture shown;
// The window's size by the last ConfigureNotify the event reading saw; -1: none.
static int64_t configured_w = -1, configured_h = -1;

// Copies r.w x r.h pixels from src (the first pixel of the rectangle, rows
// src_stride pixels apart) into a picture n times larger at rectangle r
// scaled, each pixel as an n x n square; dst is that picture's first pixel.
template <class P>
static void scale_rect(const P *src, int64_t src_stride, P *dst, int64_t dst_stride, Rect r, int n) {
    for (int64_t j = 0; j < r.h; j++, src += src_stride) {
        P *row = dst + (r.y + j) * n * dst_stride + r.x * n;
        for (int64_t i = 0; i < r.w; i++)
            for (int k = 0; k < n; k++) row[i * n + k] = src[i];
        for (int k = 1; k < n; k++) memcpy(row + k * dst_stride, row, size_t(r.w * n) * sizeof(P));
    }
}

static Drawable picture_drawable() { return shown.small; }

// A RENDER format that carries this screen's pixel values unchanged, or
// null.  An indexed format would translate them through the colormap; at
// depth 8 the alpha-only format keeps the bytes as they are.
static XRenderPictFormat *exact_format() {
    int event_base, error_base;
    if (!XRenderQueryExtension(Midisplay, &event_base, &error_base)) return nullptr;
    XRenderPictFormat *f = XRenderFindVisualFormat(Midisplay, Mivisual);
    if (f && f->type != PictTypeDirect) f = Midepth == 8 ? XRenderFindStandardFormat(Midisplay, PictStandardA8) : nullptr;
    return f && f->depth == Midepth ? f : nullptr;
}

// An image for the client's pixels in the frame buffer's pixel format.
static XImage *client_image(int64_t w, int64_t h) {
    XImage *img = XCreateImage(Midisplay, Mivisual, Midepth, ZPixmap, 0, nullptr, unsigned(w), unsigned(h),
                               Midepth == 8 ? 8 : 32, 0);
    if (!img) return nullptr;
    img->byte_order = host_byte_order();
    XInitImage(img);
    img->data = static_cast<char *>(calloc(size_t(img->bytes_per_line) * size_t(h), 1));
    if (!img->data) {
        XDestroyImage(img);
        return nullptr;
    }
    return img;
}

static bool shm_refused;
static int note_shm_error(Display *, XErrorEvent *) {
    shm_refused = true;
    return 0;
}

// The same in memory shared with the server, or null when the server cannot
// attach it (it runs elsewhere, or has no MIT-SHM).
static XImage *shared_image(int64_t w, int64_t h) {
    if (!XShmQueryExtension(Midisplay)) return nullptr;
    XShmSegmentInfo &seg = shown.shm;
    XImage *img = XShmCreateImage(Midisplay, Mivisual, unsigned(Midepth), ZPixmap, nullptr, &seg, unsigned(w),
                                  unsigned(h));
    if (!img) return nullptr;
    seg.shmid = img->byte_order == host_byte_order()
                    ? shmget(IPC_PRIVATE, size_t(img->bytes_per_line) * size_t(h), IPC_CREAT | 0600)
                    : -1;
    void *at = seg.shmid >= 0 ? shmat(seg.shmid, nullptr, 0) : reinterpret_cast<void *>(-1);
    if (at == reinterpret_cast<void *>(-1)) {
        if (seg.shmid >= 0) shmctl(seg.shmid, IPC_RMID, nullptr);
        XDestroyImage(img);
        return nullptr;
    }
    seg.shmaddr = img->data = static_cast<char *>(at);
    seg.readOnly = False;
    // The attach fails with an error from a server that cannot reach the
    // segment: catch it here instead of ending the program.
    XSync(Midisplay, False);
    shm_refused = false;
    XErrorHandler previous = XSetErrorHandler(note_shm_error);
    XShmAttach(Midisplay, &seg);
    XSync(Midisplay, False);
    XSetErrorHandler(previous);
    shmctl(seg.shmid, IPC_RMID, nullptr);  // goes once both sides have let go
    if (shm_refused) {
        shmdt(at);
        img->data = nullptr;
        XDestroyImage(img);
        return nullptr;
    }
    shown.shared = true;
    return img;
}

// Frees the scaled background and what makes it; the 1x picture stays.
static void release_background() {
    if (shown.scaled) {
        if (shown.in_flight) XSync(shown.display, False);
        if (shown.shared) {
            XShmDetach(shown.display, &shown.shm);
            shmdt(shown.shm.shmaddr);
            shown.scaled->data = nullptr;
        }
        XDestroyImage(shown.scaled);
    }
    if (shown.readback) XDestroyImage(shown.readback);
    if (shown.to) XRenderFreePicture(shown.display, shown.to);
    if (shown.from) XRenderFreePicture(shown.display, shown.from);
    if (shown.large) XFreePixmap(shown.display, shown.large);
    shown.scaled = shown.readback = nullptr;
    shown.to = shown.from = 0;
    shown.large = 0;
    shown.shared = shown.in_flight = false;
}

static void release_picture() {
    if (!shown.display) return;
    release_background();
    if (shown.gc) XFreeGC(shown.display, shown.gc);
    shown = WindowPicture{};
}

static void show(Rect r, const char *src, int64_t stride);

// Gives the window of window_w x window_h pixels its background: the
// picture itself at scale 1 in a window of its size, else a pixmap of the
// window's size with the picture n times larger at (ox, oy), black around
// it, kept from the picture by the server (RENDER) or the client.
static void scale_picture(int n, int64_t window_w, int64_t window_h) {
    release_background();
    shown.scale = n;
    shown.window_w = window_w;
    shown.window_h = window_h;
    shown.ox = (window_w - n * shown.width) / 2;
    shown.oy = (window_h - n * shown.height) / 2;
    const unsigned depth = unsigned(Midepth);
    if (n == 1 && window_w == shown.width && window_h == shown.height) {
        XSetWindowBackgroundPixmap(Midisplay, Miventana, shown.small);
        XClearArea(Midisplay, Miventana, 0, 0, 0, 0, False);
        return;
    }
    shown.large = XCreatePixmap(Midisplay, Miventana, unsigned(window_w), unsigned(window_h), depth);
    XGCValues v{};
    v.foreground = BlackPixel(Midisplay, Mipantalla);
    v.graphics_exposures = False;
    const GC black = XCreateGC(Midisplay, shown.large, GCForeground | GCGraphicsExposures, &v);
    XFillRectangle(Midisplay, shown.large, black, 0, 0, unsigned(window_w), unsigned(window_h));
    XFreeGC(Midisplay, black);
    if (XRenderPictFormat *f = exact_format()) {
        shown.from = XRenderCreatePicture(Midisplay, shown.small, f, 0, nullptr);
        shown.to = XRenderCreatePicture(Midisplay, shown.large, f, 0, nullptr);
        // Destination pixel centres map to source (x + 1/2) / n, whose
        // nearest pixel is x / n: 1/n rounded down stays inside it.
        XTransform t = {{{XDoubleToFixed(1.0 / n), 0, 0}, {0, XDoubleToFixed(1.0 / n), 0}, {0, 0, XDoubleToFixed(1)}}};
        XRenderSetPictureTransform(Midisplay, shown.from, &t);
        XRenderSetPictureFilter(Midisplay, shown.from, FilterNearest, nullptr, 0);
    } else {
        shown.scaled = shared_image(n * shown.width, n * shown.height);
        if (!shown.scaled) shown.scaled = client_image(n * shown.width, n * shown.height);
        shown.readback = client_image(shown.width, shown.height);
        if (!shown.scaled || !shown.readback) fail_fatal("Memoria insuficiente para la imagen de la ventana \n");
    }
    XSetWindowBackgroundPixmap(Midisplay, Miventana, shown.large);
    show({0, 0, shown.width, shown.height}, nullptr, 0);
    XClearArea(Midisplay, Miventana, 0, 0, 0, 0, False);
}

// Makes the picture of a window opened at scale n, white as the window's
// own background, and gives it to the window.
static void open_picture(int n) {
    release_picture();
    shown.display = Midisplay;
    shown.width = Wancho;
    shown.height = Walto;
    const unsigned w = unsigned(Wancho), h = unsigned(Walto), depth = unsigned(Midepth);
    shown.small = XCreatePixmap(Midisplay, Miventana, w, h, depth);
    XGCValues v{};
    v.foreground = WhitePixel(Midisplay, Mipantalla);
    v.graphics_exposures = False;
    shown.gc = XCreateGC(Midisplay, shown.small, GCForeground | GCGraphicsExposures, &v);
    XFillRectangle(Midisplay, shown.small, shown.gc, 0, 0, w, h);
    configured_w = configured_h = -1;
    scale_picture(n, n * Wancho, n * Walto);
}

// Scales rectangle r of the picture from src (its first pixel, rows
// stride bytes apart) into the scaled background.
static void put_scaled(Rect r, const char *src, int64_t stride) {
    const int n = shown.scale;
    XImage *img = shown.scaled;
    // The server may still be reading the shared image from the last put.
    if (shown.in_flight) XSync(Midisplay, False);
    with_pixel_type([&]<class P>() {
        scale_rect(reinterpret_cast<const P *>(src), stride / int64_t(sizeof(P)), reinterpret_cast<P *>(img->data),
                   img->bytes_per_line / int64_t(sizeof(P)), r, n);
    });
    const int x = int(n * r.x), y = int(n * r.y), dx = int(shown.ox) + x, dy = int(shown.oy) + y;
    const unsigned w = unsigned(n * r.w), h = unsigned(n * r.h);
    if (shown.shared) {
        XShmPutImage(Midisplay, shown.large, shown.gc, img, x, y, dx, dy, w, h, False);
        shown.in_flight = true;
    } else {
        XPutImage(Midisplay, shown.large, shown.gc, img, x, y, dx, dy, w, h);
    }
}

// Shows rectangle r of the picture, which has just changed, in the window.
// src, when not null, holds the new pixels (rows stride bytes apart), which
// spares client scaling a read-back.
static void show(Rect r, const char *src, int64_t stride) {
    if (r.empty()) return;
    const int n = shown.scale, ox = int(shown.ox), oy = int(shown.oy);
    if (shown.to) {
        XRenderComposite(Midisplay, PictOpSrc, shown.from, None, shown.to, int(n * r.x), int(n * r.y), 0, 0,
                         ox + int(n * r.x), oy + int(n * r.y), unsigned(n * r.w), unsigned(n * r.h));
    } else if (shown.scaled) {
        if (!src) {
            XImage *b = shown.readback;
            XGetSubImage(Midisplay, shown.small, int(r.x), int(r.y), unsigned(r.w), unsigned(r.h), AllPlanes, ZPixmap,
                         b, int(r.x), int(r.y));
            src = b->data + r.y * b->bytes_per_line + r.x * (b->bits_per_pixel / 8);
            stride = b->bytes_per_line;
        }
        put_scaled(r, src, stride);
    }
    XClearArea(Midisplay, Miventana, ox + int(n * r.x), oy + int(n * r.y), unsigned(n * r.w), unsigned(n * r.h), False);
}

// Shows what direct-mode drawing changed within r.
static void show_drawn(Rect r) { show(inside(r, shown.width, shown.height), nullptr, 0); }

// redraw and redrawz: the frame buffer's rectangle w x h at (sx, sy) into
// the picture at (dx, dy), and into the window.
static void put_buffer(int sx, int sy, int dx, int dy, unsigned w, unsigned h) {
    XPutImage(Midisplay, shown.small, Migc, offscreenBuffer, sx, sy, dx, dy, w, h);
    // Sizes as Xlib takes them: past INT_MAX they are negative, no copy.
    int64_t x = sx, y = sy;
    const Rect r = clip_copy(x, y, {dx, dy, int(w), int(h)}, offscreenBuffer->width, offscreenBuffer->height,
                             shown.width, shown.height);
    const int64_t stride = offscreenBuffer->bytes_per_line;
    show(r, offscreenBuffer->data + y * stride + x * (offscreenBuffer->bits_per_pixel / 8), stride);
    // The picture shows with the small requests after the image, which
    // would otherwise wait in Xlib's buffer through a pause of the program.
    XFlush(Midisplay);
}

// clear in direct mode: the whole picture in the fill colour, set anew
// only when set_colour.
static void clear_picture(bool set_colour, unsigned long pixel) {
    if (set_colour) XSetForeground(Midisplay, shown.gc, pixel);
    const int n = shown.scale;
    const unsigned w = unsigned(shown.width), h = unsigned(shown.height);
    XFillRectangle(Midisplay, shown.small, shown.gc, 0, 0, w, h);
    if (shown.large) XFillRectangle(Midisplay, shown.large, shown.gc, int(shown.ox), int(shown.oy), n * w, n * h);
    XClearArea(Midisplay, Miventana, int(shown.ox), int(shown.oy), n * w, n * h, False);
}

// A window position in frame-buffer pixels: the pixel whose square holds
// it, the picture starting at offset in the window.
static int picture_coord(int v, int64_t offset) {
    const int n = shown.scale;
    v -= int(offset);
    return v >= 0 ? v / n : -((-(v + 1)) / n) - 1;
}

//-----------------------------------------------------------------------------
// [SECTION] Display and window
// open_window opens the connection and the window at the scale ESCALA asks
// for, and waits for it to show; attach_buffer wraps the core's frame
// buffer in offscreenBuffer and gives the window its picture.  An opening
// asks the server for detectable autorepeat: a held key comes as repeated
// presses alone.
//-----------------------------------------------------------------------------

// The window identity's atoms, asked for before mapping (Window identity).
struct AtomRequests {
    xcb_intern_atom_cookie_t pid, icon, protocols, delete_window, supported, state, fullscreen;
};
static AtomRequests name_window();
static void finish_identity(const AtomRequests &asked);
static void forget_identity();

// Connection set-up gets this long: a server that accepts and never answers
// (a dead forwarded link) would otherwise hold XOpenDisplay for ever.
static constexpr unsigned kConnectLimit = 10;  // seconds

static void give_up_connecting(int) {
    static const char message[] = "Imposible abrir display \n";
    // Only async-signal-safe calls: the signal may come inside Xlib.
    const ssize_t written = write(STDERR_FILENO, message, sizeof message - 1);
    (void)written;
    _exit(1);
}

// XOpenDisplay under a one-shot alarm whose handler ends the program as a
// failed open does.  Xlib's blocking read takes no time limit, and a signal
// is what bounds it with one thread and one connection.  The program's own
// SIGALRM action, mask and pending alarm come back afterwards.
static Display *open_connection() {
    struct sigaction give_up = {}, saved_action;
    give_up.sa_handler = give_up_connecting;
    sigemptyset(&give_up.sa_mask);
    sigaction(SIGALRM, &give_up, &saved_action);
    sigset_t alarm_signal, saved_mask;
    sigemptyset(&alarm_signal);
    sigaddset(&alarm_signal, SIGALRM);
    sigprocmask(SIG_UNBLOCK, &alarm_signal, &saved_mask);
    const unsigned saved_alarm = alarm(kConnectLimit);

    Display *d = XOpenDisplay(nullptr);

    alarm(0);
    sigprocmask(SIG_SETMASK, &saved_mask, nullptr);
    sigaction(SIGALRM, &saved_action, nullptr);
    if (saved_alarm) alarm(saved_alarm);
    return d;
}

static constexpr int kMaxScale = 8;

// The longest wait for the window to show after mapping it.
static constexpr int64_t kMapLimitUs = 400000;

static bool wait_for_queued(int64_t us, bool (*wanted)(const XEvent &, void *), void *arg);

// Whether e tells that the library's window shows on the screen.
static bool window_shown(const XEvent &e, void *) {
    return (e.type == MapNotify && e.xmap.window == Miventana) ||
           (e.type == Expose && e.xexpose.window == Miventana);
}

// The window scale for a request: 1 to 8 as asked; auto the largest whose
// w x h window fits within 85 % of a sw x sh screen, at least 1; any other
// value 1.
static int window_scale(int request, int w, int h, int sw, int sh) {
    if (request >= 1 && request <= kMaxScale) return request;
    if (request != TALO_ESCALA_AUTO) return 1;
    int n = kMaxScale;
    while (n > 1 && (100LL * n * w > 85LL * sw || 100LL * n * h > 85LL * sh)) n--;
    return n;
}

// The scale of the window open_window made, for attach_buffer.
static int opened_scale = 1;

// The window's size hints: fixed at n times w x h, or, filling the screen,
// free (a window manager may refuse the fullscreen state to a window whose
// size is fixed).
static void set_size_hints(int n, int w, int h, bool fixed) {
    if (XSizeHints *hints = XAllocSizeHints()) {
        hints->min_width = hints->base_width = n * w;
        hints->min_height = hints->base_height = n * h;
        hints->max_width = n * w;
        hints->max_height = n * h;
        hints->flags = fixed ? PMinSize | PMaxSize | PBaseSize : PBaseSize;
        XSetWMNormalHints(Midisplay, Miventana, hints);
        XFree(hints);
    }
}

static void fill_screen(bool on);
static void follow_size();

namespace backend {

int open_window(int w, int h, const char *title) {
    Midisplay = open_connection();
    if (!Midisplay) fail_fatal("Imposible abrir display \n");
    Mipantalla = DefaultScreen(Midisplay);

    // Every event mask bit but PointerMotionHint (motion would come as
    // hints) and ResizeRedirect (others' resizes would come to the program
    // instead of taking effect).
    Miattr.event_mask = 0x1fbff7f;
    Miattr.background_pixel = WhitePixel(Midisplay, Mipantalla);
    Miattr.border_pixel = BlackPixel(Midisplay, Mipantalla);
    Mimask |= CWBackPixel | CWBorderPixel | CWEventMask;

    const int n = window_scale(ESCALA, w, h, DisplayWidth(Midisplay, Mipantalla),
                               DisplayHeight(Midisplay, Mipantalla));
    opened_scale = n;
    Miventana = XCreateWindow(Midisplay, RootWindow(Midisplay, Mipantalla), 100, 100, n * w, n * h, 10,
                              CopyFromParent, InputOutput, CopyFromParent, Mimask, &Miattr);

    set_size_hints(n, w, h, true);

    XSetStandardProperties(Midisplay, Miventana, title, title, None, nullptr, 0, nullptr);
    const AtomRequests asked = name_window();
    XMapWindow(Midisplay, Miventana);
    // The program's first picture must not be drawn before the window
    // shows: wait for its MapNotify or first Expose, at most 0.4 s (a window
    // manager that never maps it).  The atoms' replies come before either.
    wait_for_queued(kMapLimitUs, window_shown, nullptr);
    finish_identity(asked);
    XkbSetDetectableAutoRepeat(Midisplay, True, nullptr);

    Migc = DefaultGC(Midisplay, Mipantalla);
    Mivisual = DefaultVisual(Midisplay, Mipantalla);
    Mimapa = DefaultColormap(Midisplay, Mipantalla);
    XMoveWindow(Midisplay, Miventana, 16, 16);
    return DefaultDepth(Midisplay, Mipantalla);
}

void attach_buffer(char *pixels) {
    offscreenBuffer = XCreateImage(Midisplay, Mivisual, Midepth, ZPixmap, 0, pixels, Wancho, Walto,
                                   Midepth == 8 ? 8 : 32, 0);
    // The writers store nbscreen bytes a pixel; an image whose pixels take
    // another size (a server with packed 24-bit pixels) cannot show them.
    if (!offscreenBuffer || offscreenBuffer->bits_per_pixel != 8 * nbscreen)
        fail_fatal("Imposible crear la imagen del frame buffer \n");
    // The writers store pixels in the machine's byte order; saying so lets
    // Xlib convert for a server of the other order.
    if (offscreenBuffer->byte_order != host_byte_order()) {
        offscreenBuffer->byte_order = host_byte_order();
        XInitImage(offscreenBuffer);
    }
    open_picture(opened_scale);
    if (COMPLETA) fill_screen(true);
}

void close_window() {
    forget_identity();
    release_picture();
    XCloseDisplay(Midisplay);
    Midisplay = nullptr;   // window_open() says so
}

bool window_open() { return Midisplay != nullptr; }

void fullscreen(bool on) {
    if (Midisplay && shown.display == Midisplay) fill_screen(on);
}

void show_buffer(int sx, int sy, int dx, int dy, unsigned w, unsigned h) { put_buffer(sx, sy, dx, dy, w, h); }

}  // namespace backend

//-----------------------------------------------------------------------------
// [SECTION] Window identity
// What the window tells a window manager and task bars about itself: its
// WM_CLASS (CLASE, INSTANCIA), the process and machine it belongs to
// (_NET_WM_PID, WM_CLIENT_MACHINE), the icon icono makes from a block
// (_NET_WM_ICON) and that its close button asks the program to end
// (WM_DELETE_WINDOW in WM_PROTOCOLS; Events reports the request).  An opening mode names the window before mapping it and
// asks for the atoms then; their replies come during the pause after
// mapping, so they cost no round trip of their own.
//-----------------------------------------------------------------------------

// The atoms of the open window's connection; display is null once it closed.
struct WindowIdentity {
    Display *display = nullptr;
    Atom pid = None, icon = None, protocols = None, delete_window = None;
    Atom supported = None, state = None, fullscreen = None;   // of the fullscreen state
};
static WindowIdentity identity;
// The latest icon of icono, for the open window and every later one.
static std::vector<unsigned long> icon_property;

static xcb_intern_atom_cookie_t ask_atom(xcb_connection_t *c, const char *name) {
    return xcb_intern_atom(c, 0, static_cast<uint16_t>(strlen(name)), name);
}

static Atom take_atom(xcb_connection_t *c, xcb_intern_atom_cookie_t cookie) {
    xcb_intern_atom_reply_t *r = xcb_intern_atom_reply(c, cookie, nullptr);
    const Atom a = r ? r->atom : None;
    free(r);
    return a;
}

// The instance name ICCCM gives a program that names none: RESOURCE_NAME,
// else the name it was started by.
static const char *program_name() {
    const char *env = getenv("RESOURCE_NAME");
    return env && *env ? env : program_invocation_short_name;
}

// Before mapping: WM_CLASS and WM_CLIENT_MACHINE, which need no atom of
// their own, and the requests for the two atoms, sent at once.
static AtomRequests name_window() {
    if (CLASE) {
        XClassHint hint{const_cast<char *>(INSTANCIA ? INSTANCIA : program_name()), const_cast<char *>(CLASE)};
        XSetClassHint(Midisplay, Miventana, &hint);
    }
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) == 0) {
        char *names[] = {host};
        XTextProperty text;
        if (XStringListToTextProperty(names, 1, &text)) {
            XSetWMClientMachine(Midisplay, Miventana, &text);
            XFree(text.value);
        }
    }
    xcb_connection_t *c = XGetXCBConnection(Midisplay);
    const AtomRequests asked{ask_atom(c, "_NET_WM_PID"),      ask_atom(c, "_NET_WM_ICON"),
                             ask_atom(c, "WM_PROTOCOLS"),     ask_atom(c, "WM_DELETE_WINDOW"),
                             ask_atom(c, "_NET_SUPPORTED"),   ask_atom(c, "_NET_WM_STATE"),
                             ask_atom(c, "_NET_WM_STATE_FULLSCREEN")};
    xcb_flush(c);
    return asked;
}

static void set_icon_property() {
    if (!identity.display || identity.display != Midisplay || identity.icon == None || icon_property.empty()) return;
    XChangeProperty(Midisplay, Miventana, identity.icon, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(icon_property.data()), int(icon_property.size()));
    XFlush(Midisplay);
}

// After the pause: the atoms, the close protocol, the process id and the
// icon kept from icono.  WM_PROTOCOLS is set by hand: XSetWMProtocols would
// ask for its atom again, a round trip.
static void finish_identity(const AtomRequests &asked) {
    xcb_connection_t *c = XGetXCBConnection(Midisplay);
    identity = {Midisplay,
                take_atom(c, asked.pid),
                take_atom(c, asked.icon),
                take_atom(c, asked.protocols),
                take_atom(c, asked.delete_window),
                take_atom(c, asked.supported),
                take_atom(c, asked.state),
                take_atom(c, asked.fullscreen)};
    if (identity.protocols != None && identity.delete_window != None)
        XChangeProperty(Midisplay, Miventana, identity.protocols, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(&identity.delete_window), 1);
    if (identity.pid != None) {
        const unsigned long pid = static_cast<unsigned long>(getpid());
        XChangeProperty(Midisplay, Miventana, identity.pid, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(&pid), 1);
    }
    set_icon_property();
}

static void forget_identity() { identity = {}; }

void backend::set_icon(const std::vector<unsigned long> &icon) {
    icon_property = icon;
    set_icon_property();
}

//-----------------------------------------------------------------------------
// [SECTION] Fullscreen
// The window fills the screen while COMPLETA is set: through the window
// manager's fullscreen state where it offers one (_NET_WM_STATE_FULLSCREEN
// in _NET_SUPPORTED), else by moving and sizing the window itself over the
// screen.  The window's new size comes back as a ConfigureNotify, which the
// event reading notes: follow_size then gives the picture the largest whole
// scale that fits the window, centred on black, or its own scale again.
// Programs go on drawing in frame-buffer pixels; the server scales.
//-----------------------------------------------------------------------------

// Whether the window manager offers the fullscreen state.
static bool manager_has_fullscreen() {
    if (identity.supported == None || identity.fullscreen == None) return false;
    Atom type;
    int format;
    unsigned long n = 0, after;
    unsigned char *data = nullptr;
    bool found = false;
    if (XGetWindowProperty(Midisplay, RootWindow(Midisplay, Mipantalla), identity.supported, 0, 4096, False, XA_ATOM,
                           &type, &format, &n, &after, &data) == Success &&
        data && format == 32) {
        const long *atoms = reinterpret_cast<const long *>(data);   // format 32 comes as longs
        for (unsigned long k = 0; k < n && !found; k++) found = Atom(atoms[k]) == identity.fullscreen;
    }
    if (data) XFree(data);
    return found;
}

static bool by_manager = false;   // the window manager holds the fullscreen state

// Called on every event the reading looks at.
static void note_configure(const XEvent &e) {
    if (e.type != ConfigureNotify || e.xconfigure.window != Miventana) return;
    configured_w = e.xconfigure.width;
    configured_h = e.xconfigure.height;
}

// The picture for the window's size as last configured.
static void follow_size() {
    if (shown.display != Midisplay || !shown.small) return;   // no picture yet
    if (configured_w <= 0 || (configured_w == shown.window_w && configured_h == shown.window_h)) return;
    int n = opened_scale;
    if (COMPLETA) n = int(std::max<int64_t>(1, std::min(configured_w / shown.width, configured_h / shown.height)));
    scale_picture(n, configured_w, configured_h);
}

static void fill_screen(bool on) {
    const int n = opened_scale, w = int(shown.width), h = int(shown.height);
    if (on) by_manager = manager_has_fullscreen();
    if (by_manager) {
        set_size_hints(n, w, h, !on);
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = Miventana;
        e.xclient.message_type = identity.state;
        e.xclient.format = 32;
        e.xclient.data.l[0] = on ? 1 : 0;   // _NET_WM_STATE_ADD, _NET_WM_STATE_REMOVE
        e.xclient.data.l[1] = long(identity.fullscreen);
        e.xclient.data.l[3] = 1;            // asked by an application
        XSendEvent(Midisplay, RootWindow(Midisplay, Mipantalla), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &e);
    } else if (on) {
        const int sw = DisplayWidth(Midisplay, Mipantalla), sh = DisplayHeight(Midisplay, Mipantalla);
        set_size_hints(n, w, h, false);
        XSetWindowBorderWidth(Midisplay, Miventana, 0);
        XMoveResizeWindow(Midisplay, Miventana, 0, 0, unsigned(sw), unsigned(sh));
        XRaiseWindow(Midisplay, Miventana);
        configured_w = sw;   // no manager to ask: the window takes it at once
        configured_h = sh;
    } else {
        XSetWindowBorderWidth(Midisplay, Miventana, 10);
        XMoveResizeWindow(Midisplay, Miventana, 16, 16, unsigned(n * w), unsigned(n * h));
        set_size_hints(n, w, h, true);
        configured_w = n * w;
        configured_h = n * h;
    }
    follow_size();
    XFlush(Midisplay);
}

//-----------------------------------------------------------------------------
// [SECTION] Colour allocation
// Colours are allocated in the default colormap; a batch of allocations is
// sent before any reply is read, so a whole palette costs one round trip and
// not 256.  Micolor keeps the last colour as allocated.
//-----------------------------------------------------------------------------

// 6-bit palette value to a 16-bit X component, computed in 16 bits.
static unsigned short component(unsigned char v) { return static_cast<unsigned short>(v << 10); }

// Distance from a wanted colour to a colormap cell's.  A grey visual holds
// one level per cell, so there the colour counts by the level the server
// gives it when allocating (30 % red, 59 % green, 11 % blue).
static int64_t colour_distance(const XColor &want, const xcb_rgb_t &cell, bool grey) {
    if (grey) {
        auto level = [](int64_t r, int64_t g, int64_t b) { return (30 * r + 59 * g + 11 * b) / 100; };
        const int64_t d = level(want.red, want.green, want.blue) - level(cell.red, cell.green, cell.blue);
        return d * d;
    }
    const int64_t r = int64_t(want.red) - cell.red, g = int64_t(want.green) - cell.green,
                  b = int64_t(want.blue) - cell.blue;
    return r * r + g * g + b * b;
}

// Gives each colour not yet got (got[k] false) the nearest colour the
// colormap already holds, its lowest cell on a tie, reading every cell in
// one request.  Only where pixels are colormap indexes; a DirectColor or
// TrueColor pixel is no cell number.
static void take_nearest_cells(xcb_connection_t *c, XColor *colours, bool *got, int n) {
    const int cls = Mivisual->c_class;
    if (cls != StaticGray && cls != GrayScale && cls != StaticColor && cls != PseudoColor) return;
    std::vector<uint32_t> pixels(size_t(std::max(Mivisual->map_entries, 0)));
    for (size_t j = 0; j < pixels.size(); j++) pixels[j] = uint32_t(j);
    xcb_generic_error_t *err = nullptr;
    xcb_query_colors_reply_t *r = xcb_query_colors_reply(
        c, xcb_query_colors(c, Mimapa, uint32_t(pixels.size()), pixels.data()), &err);
    free(err);
    if (!r) return;
    const xcb_rgb_t *cells = xcb_query_colors_colors(r);
    const int count = xcb_query_colors_colors_length(r);
    const bool grey = cls == StaticGray || cls == GrayScale;
    for (int k = 0; k < n; k++) {
        if (got[k]) continue;
        int best = -1;
        int64_t best_distance = 0;
        for (int j = 0; j < count; j++) {
            const int64_t d = colour_distance(colours[k], cells[j], grey);
            if (best < 0 || d < best_distance) {
                best = j;
                best_distance = d;
            }
        }
        if (best < 0) continue;
        colours[k].pixel = pixels[size_t(best)];
        colours[k].red = cells[best].red;
        colours[k].green = cells[best].green;
        colours[k].blue = cells[best].blue;
        got[k] = true;
    }
    free(r);
}

// Allocates n colours given as 6-bit triples, in order, and stores each
// resulting pixel in out.  A colour the colormap has no room for takes the
// nearest one it holds, so a full colormap gives a coarser picture instead
// of a wrong one; only when even that cannot be read does an entry keep the
// pixel of the one before it.  Micolor ends as the last colour came out: its
// pixel and its colour as the colormap holds it.  One round trip, and one
// more when some colour could not be allocated.
void backend::alloc_colours(const unsigned char *rgb, int n, unsigned long *out) {
    Micolor.flags = DoRed | DoGreen | DoBlue;
    xcb_connection_t *c = XGetXCBConnection(Midisplay);
    xcb_alloc_color_cookie_t cookies[256];
    XColor colours[256];
    bool got[256];
    for (int k = 0; k < n; k++) {
        colours[k].red = component(rgb[3 * k]);
        colours[k].green = component(rgb[3 * k + 1]);
        colours[k].blue = component(rgb[3 * k + 2]);
        cookies[k] = xcb_alloc_color(c, Mimapa, colours[k].red, colours[k].green, colours[k].blue);
    }
    bool all_got = true;
    for (int k = 0; k < n; k++) {
        xcb_generic_error_t *err = nullptr;
        xcb_alloc_color_reply_t *r = xcb_alloc_color_reply(c, cookies[k], &err);
        free(err);
        got[k] = r != nullptr;
        all_got = all_got && got[k];
        if (!r) continue;
        colours[k].pixel = r->pixel;
        colours[k].red = r->red;
        colours[k].green = r->green;
        colours[k].blue = r->blue;
        free(r);
    }
    if (!all_got) take_nearest_cells(c, colours, got, n);
    unsigned long previous = Micolor.pixel;
    for (int k = 0; k < n; k++) {
        if (!got[k]) colours[k].pixel = previous;
        previous = out[k] = colours[k].pixel;
    }
    if (n > 0) {
        Micolor.pixel = colours[n - 1].pixel;
        Micolor.red = colours[n - 1].red;
        Micolor.green = colours[n - 1].green;
        Micolor.blue = colours[n - 1].blue;
    }
}

//-----------------------------------------------------------------------------
// [SECTION] Direct mode and server fonts
// Direct-mode drawing goes to the window's picture through Migc, and the
// picture shows what changed; text is drawn in the server font setfont
// chose (Mifont, FONTXX x FONTYY).
//-----------------------------------------------------------------------------

namespace backend {

void direct_colours(unsigned long ink, unsigned long paper) {
    Migcv.foreground = ink;
    Migcv.background = paper;
    XChangeGC(Midisplay, Migc, GCForeground | GCBackground, &Migcv);
}

void direct_point(int x, int y) {
    XDrawPoint(Midisplay, picture_drawable(), Migc, x, y);
    show_drawn({x, y, 1, 1});
}

void direct_line(int x1, int y1, int x2, int y2) {
    XDrawLine(Midisplay, picture_drawable(), Migc, x1, y1, x2, y2);
    show_drawn(corners_box(wire_coord(x1), wire_coord(y1), wire_coord(x2), wire_coord(y2)));
}

void direct_fill(int x, int y, unsigned w, unsigned h) {
    XFillRectangle(Midisplay, picture_drawable(), Migc, x, y, w, h);
    show_drawn({wire_coord(x), wire_coord(y), wire_size(w), wire_size(h)});
}

void direct_clear(bool set_colour, unsigned long pixel) { clear_picture(set_colour, pixel); }

}  // namespace backend

// The cell of the server font in pixels, from the font's own extents:
// advance, ink left and right of the origin, ascent and descent.
struct ServerCell {
    int width = 6, left = 0, right = 6, ascent = 8, descent = 2;
};
static ServerCell server_cell;

// Draws count characters of the server font at (x, y) in the picture and
// shows the box they may cover: the image-text cells, and any ink beyond.
void backend::direct_text(int x, int y, const char *s, int count) {
    XDrawImageString(Midisplay, picture_drawable(), Migc, x, y + FONTYY, s, count);
    if (count <= 0) return;
    const ServerCell &c = server_cell;
    const int64_t left = wire_coord(x), base = wire_coord(y + FONTYY);
    const int64_t x1 = left + std::min(0, c.left), x2 = left + int64_t(count - 1) * c.width + std::max(c.width, c.right);
    show_drawn({x1, base - c.ascent, x2 - x1, int64_t(c.ascent) + c.descent});
}

// Loads a server font and checks synchronously that it exists: a missing
// font must not reach Xlib's default error handler, which would exit.  A
// checked OpenFont takes one round trip; XLoadQueryFont would take two (an
// extension query first) and fetch every glyph's metrics.  The extents of
// one wide glyph come back in the same round trip and give server_cell.
static Font load_font(const char *name) {
    xcb_connection_t *c = XGetXCBConnection(Midisplay);
    const uint32_t f = xcb_generate_id(c);
    const xcb_void_cookie_t opened = xcb_open_font_checked(c, f, static_cast<uint16_t>(strlen(name)), name);
    const xcb_char2b_t wide = {0, 'M'};
    const xcb_query_text_extents_cookie_t asked = xcb_query_text_extents(c, f, 1, &wide);
    xcb_generic_error_t *err = xcb_request_check(c, opened);
    xcb_generic_error_t *extents_err = nullptr;
    xcb_query_text_extents_reply_t *e = xcb_query_text_extents_reply(c, asked, &extents_err);
    if (e && !err)
        server_cell = {e->overall_width, e->overall_left, e->overall_right, std::max(e->font_ascent, e->overall_ascent),
                       std::max(e->font_descent, e->overall_descent)};
    free(e);
    free(extents_err);
    if (err) {
        free(err);
        return 0;
    }
    return f;
}

void backend::select_font(const char *name) {
    struct Known {
        const char *name;
        int xx, yy;
    };
    static constexpr Known known[] = {{"8x16", 8, 16}, {"9x15", 9, 15}, {"6x10", 6, 10}, {"7x14", 7, 14}};
    for (const Known &k : known) {
        if (strcmp(name, k.name) != 0) continue;
        if (const Font f = load_font(k.name)) {
            Mifont = f;
            XSetFont(Midisplay, Migc, Mifont);
            FONTXX = k.xx;
            FONTYY = k.yy;
            FONTX = 1;
            FONTY = 2;
            return;
        }
        break;
    }
    Mifont = load_font("6x*");
    if (Mifont) XSetFont(Midisplay, Migc, Mifont);
    FONTXX = 6;
    FONTYY = 8;
    FONTX = 1;
    FONTY = 1;
}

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

// Whether e is the window manager's request to close the library's window.
static bool is_close_request(const XEvent &e) {
    return e.type == ClientMessage && identity.display == Midisplay && identity.protocols != None &&
           e.xclient.window == Miventana && e.xclient.message_type == identity.protocols &&
           e.xclient.format == 32 && Atom(e.xclient.data.l[0]) == identity.delete_window;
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

static bool sleep_on_connection(int64_t us);

// Every event in Xlib's queue, in order, copied, once what the connection
// has brought is read: XCheckIfEvent sends what is buffered, reads what has
// come and shows each queued event once to a predicate, which takes none
// and makes no Xlib call (the events are looked at afterwards, as looking
// may ask the server).
static void copy_queue(std::vector<XEvent> &out) {
    out.clear();
    const auto copy = [](Display *, XEvent *e, XPointer p) -> Bool {
        reinterpret_cast<std::vector<XEvent> *>(p)->push_back(*e);
        return False;
    };
    XEvent unused;
    XCheckIfEvent(Midisplay, &unused, copy, reinterpret_cast<XPointer>(&out));
}

// Sleeps until an X event that wanted accepts is queued, reading what the
// connection brings, or us microseconds pass (us < 0: no limit).  Takes no
// event.  True when one is queued.
static bool wait_for_queued(int64_t us, bool (*wanted)(const XEvent &, void *), void *arg) {
    const int64_t until = backend::monotonic_ns() + us * 1000;
    std::vector<XEvent> queue;
    for (;;) {
        copy_queue(queue);
        bool found = false;
        for (const XEvent &e : queue) {
            note_configure(e);
            found = found || wanted(e, arg);
        }
        follow_size();
        if (found) return true;
        // A reply that wanted waited for may have brought events along:
        // they are queued already, and the connection will not wake for them.
        if (XQLength(Midisplay) > int(queue.size())) continue;
        const int64_t left_us = us < 0 ? -1 : (until - backend::monotonic_ns()) / 1000;
        if (us >= 0 && left_us <= 0) return false;
        // What comes may be a reply, part of an event or an event not
        // wanted: look again, then sleep on.
        if (!sleep_on_connection(left_us)) return false;
    }
}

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
        XMOUSE = picture_coord(Mievent->xkey.x, shown.ox);
        YMOUSE = picture_coord(Mievent->xkey.y, shown.oy);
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

//-----------------------------------------------------------------------------
// [SECTION] Clock and the one sleep
// The time of day for Ctime, the monotonic clock for the waits, and
// sleep_for, the one sleep of every wait of the library and its audio
// thread; it can also wake for the display connection (the event waits).
//-----------------------------------------------------------------------------

// Sleeps the calling thread for us microseconds, to the end even when a
// signal interrupts it.  With a descriptor, it wakes as soon as that has
// something to read, and us < 0 sets no time limit; true when it woke so.
static bool sleep_for(int64_t us, int wake_fd) {
    if (wake_fd < 0 && us <= 0) return false;
    const int64_t until = backend::monotonic_ns() + us * 1000;
    if (wake_fd < 0) {
        const timespec ts{time_t(until / 1000000000), long(until % 1000000000)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
        }
        return false;
    }
    for (;;) {
        pollfd p{wake_fd, POLLIN, 0};
        timespec left{}, *limit = nullptr;
        if (us >= 0) {
            const int64_t ns = std::max<int64_t>(until - backend::monotonic_ns(), 0);
            left = {time_t(ns / 1000000000), long(ns % 1000000000)};
            limit = &left;
        }
        const int n = ppoll(&p, 1, limit, nullptr);
        if (n > 0) return true;   // readable, or the connection has ended
        if (n == 0 || errno != EINTR) return false;
    }
}

static bool sleep_on_connection(int64_t us) { return sleep_for(us, ConnectionNumber(Midisplay)); }

namespace backend {

void time_of_day(int64_t &sec, int64_t &usec) { posix_time_of_day(sec, usec); }

int64_t monotonic_ns() { return posix_monotonic_ns(); }

void sleep_us(int64_t us) { sleep_for(us, -1); }

}  // namespace backend

//-----------------------------------------------------------------------------
// [SECTION] Sound
// tone sets the tone of a square-wave beeper that a small audio thread
// plays through ALSA's "default" device.  It only stores the tone and wakes
// the thread, so it never waits for the device.  The thread opens the
// device when it starts (at an opening mode, or at the first tone), keeps a
// few ms of samples queued while a tone sounds (by the device's fill, or by
// the monotonic clock for a device that takes samples at once), and sleeps
// with the stream stopped when nothing sounds.  A closing mode ends it.
// The ALSA calls live in AlsaOut alone.  Its sleeps go through sleep_us.
//-----------------------------------------------------------------------------

namespace {

constexpr unsigned kRate = 48000;                  // samples per second
constexpr double kPeak = 0.125 * 32767;            // square-wave level: -18 dB of full scale
constexpr int kRampFrames = kRate * 2 / 1000;      // 2 ms fade at each start and stop
constexpr int64_t kLeadFrames = kRate * 6 / 1000;  // written ahead of the clock, 6 ms...
constexpr int64_t kMaxLeadFrames = kRate / 50;     // ...raised on underruns up to 20 ms
constexpr int64_t kLowFrames = kRate * 3 / 1000;   // the thread tops up when 3 ms are left
constexpr unsigned kBufferUs = 10000;              // the device buffer asked for: all that is ever queued
constexpr int64_t kPlayOutNs = 50000000;           // longest wait for a device to play out
constexpr uint32_t kQuit = 0x10000;                // request: close the device, end the thread

// The tone asked for (Hz, 0: silence) or kQuit.  tone writes it, the audio
// thread reads it.
std::atomic<uint32_t> sound_request{0};
// The audio thread while it runs, and the process that started it: a child
// made by fork has no audio thread to stop.  On the heap, so that nothing
// destroys it at exit before stop_sound has ended it.
std::thread *sound_thread = nullptr;
pid_t sound_process = 0;
std::atomic<bool> sound_reported{false};  // the one line on stderr has been printed

// why: ALSA's reason, after the plain words.
void report_no_sound(const char *why) {
    if (!sound_reported.exchange(true))
        fprintf(stderr, "Sin sonido: no se encuentra un dispositivo de sonido (%s)\n", why);
}

// A band-limited square wave: the naive wave with each edge smoothed over a
// sample either side (polyBLEP), so that high tones keep a clean pitch.  It
// fades in at a start and out at a stop, keeping its phase across changes of
// tone as a beeper does.
class Beeper {
public:
    void render(int16_t *out, int64_t n, uint32_t tone) {
        if (tone) step_ = double(tone) / kRate;
        for (int64_t i = 0; i < n; i++) {
            ramp_ = tone ? std::min(ramp_ + 1, kRampFrames) : std::max(ramp_ - 1, 0);
            if (ramp_ == 0) {
                out[i] = 0;
                phase_ = 0;  // the next tone starts at a zero crossing
                continue;
            }
            const double fade = 0.5 - 0.5 * std::cos(std::numbers::pi * ramp_ / kRampFrames);
            out[i] = int16_t(std::lround(kPeak * fade * square()));
            phase_ += step_;
            if (phase_ >= 1) phase_ -= 1;
        }
    }
    bool silent() const { return ramp_ == 0; }
    int64_t fade_frames() const { return ramp_; }  // samples until a fade-out ends

private:
    // Correction near an edge at phase t = 0 (polyBLEP, one sample each side).
    double edge(double t) const {
        if (t < step_) {
            t /= step_;
            return t + t - t * t - 1;
        }
        if (t > 1 - step_) {
            t = (t - 1) / step_;
            return t * t + t + t + 1;
        }
        return 0;
    }
    double square() const {
        const double half = phase_ < 0.5 ? phase_ + 0.5 : phase_ - 0.5;
        return (phase_ < 0.5 ? 1 : -1) + edge(phase_) - edge(half);
    }

    double phase_ = 0;  // position in the period, 0 to 1
    double step_ = 0;   // phase advance per sample of the latest tone
    int ramp_ = 0;      // fade position, 0 (silent) to kRampFrames (full level)
};

void ignore_alsa_message(const char *, int, const char *, int, const char *, ...) {}

// The playback device: 16-bit mono at kRate, non-blocking.
class AlsaOut {
public:
    ~AlsaOut() {
        if (pcm_) snd_pcm_close(pcm_);
    }
    // 0, or a negative ALSA error code.
    int open() {
        // ALSA's own messages would print several lines per failed open.
        snd_lib_error_set_handler(ignore_alsa_message);
        int err = snd_pcm_open(&pcm_, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
        if (err < 0) {
            pcm_ = nullptr;
            return err;
        }
        err = snd_pcm_set_params(pcm_, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1, kRate,
                                 1, kBufferUs);
        snd_pcm_uframes_t buffer = 0, period = 0;
        if (err >= 0) err = snd_pcm_get_params(pcm_, &buffer, &period);
        buffer_ = int64_t(buffer);
        period_ = std::max<int64_t>(int64_t(period), 1);
        // Start at the first sample written, not when the buffer is full.
        snd_pcm_sw_params_t *sw;
        snd_pcm_sw_params_alloca(&sw);
        if (err >= 0) err = snd_pcm_sw_params_current(pcm_, sw);
        if (err >= 0) err = snd_pcm_sw_params_set_start_threshold(pcm_, sw, 1);
        if (err >= 0) err = snd_pcm_sw_params(pcm_, sw);
        // Started and stopped once: until then PipeWire's plugin keeps its
        // stream running, the server mixing silence for it and a thread of
        // the plugin waking at every cycle.
        if (err >= 0) {
            snd_pcm_start(pcm_);
            snd_pcm_drop(pcm_);
            err = snd_pcm_prepare(pcm_);
        }
        return err;
    }
    // Writes up to n frames; returns those taken, kUnderrun after the device
    // ran dry (it is ready again), or another negative error.
    static constexpr long kUnderrun = -1000000;
    long write(Beeper &beeper, int64_t n, uint32_t tone) {
        snd_pcm_sframes_t room = snd_pcm_avail_update(pcm_);
        if (room < 0) return recover(int(room));
        int16_t samples[kMaxLeadFrames];
        n = std::min<int64_t>({n, room, kMaxLeadFrames});
        beeper.render(samples, n, tone);
        const snd_pcm_sframes_t k = snd_pcm_writei(pcm_, samples, snd_pcm_uframes_t(n));
        if (k == -EAGAIN) return 0;
        return k < 0 ? recover(int(k)) : long(k);
    }
    // Frames written that the device has not taken yet: 0 for a device that
    // takes samples at once; kUnderrun after it ran dry (it is ready again),
    // or another negative error.
    int64_t queued() {
        const snd_pcm_sframes_t room = snd_pcm_avail_update(pcm_);
        if (room < 0) return recover(int(room));
        return std::max<int64_t>(buffer_ - room, 0);
    }
    int64_t buffer() const { return buffer_; }
    int64_t period() const { return period_; }
    // Frames the device still holds before the next one written is heard;
    // 0 for devices that take samples at once.
    int64_t held() {
        snd_pcm_sframes_t d = 0;
        return snd_pcm_delay(pcm_, &d) < 0 ? 0 : std::max<int64_t>(d, 0);
    }
    bool running() { return snd_pcm_state(pcm_) == SND_PCM_STATE_RUNNING; }
    // Ends the stream and makes the device ready for the next one.
    void stop() {
        snd_pcm_drop(pcm_);
        snd_pcm_prepare(pcm_);
    }

private:
    long recover(int err) {
        const bool dry = err == -EPIPE || err == -ESTRPIPE;
        err = snd_pcm_recover(pcm_, err, 1);
        return err < 0 ? err : dry ? kUnderrun : 0;
    }
    snd_pcm_t *pcm_ = nullptr;
    int64_t buffer_ = 0, period_ = 1;  // frames
};

// How the thread paces its writes, kept from stream to stream.
struct Pacing {
    bool holds = false;                // the device holds what it is given
    int64_t fill = 0;                  // frames kept in such a device
    int64_t clock_lead = kLeadFrames;  // frames kept ahead of the clock otherwise
};

// One stream: from a tone's start to the end of its fade.
// A device that holds what it is given (hardware, a sound server) is kept
// filled to pacing.fill, checked twice a period.  It takes its samples a
// block at a time (a period; a server, one cycle of its own) and plays
// silence unless the next block is in place when it takes it.  So the fill
// starts at two periods (6 ms at least), and rises to the largest block seen
// taken at once plus a period, and by a period each time the device runs
// dry (reported, or seen empty), up to its buffer.  The device's poll
// descriptors are no help here: the server plugins report them ready
// whenever there is room, which is always at this fill.
// A device that takes samples at once (ALSA's null and file plugins) is
// paced by the monotonic clock instead: the thread keeps between kLowFrames
// and pacing.clock_lead frames ahead of it, 4 ms more after an underrun.
// Returns false when the device failed.
bool play_stream(AlsaOut &out, Beeper &beeper, Pacing &pacing) {
    int64_t start = backend::monotonic_ns(), written = 0;
    int64_t end_of_tone = 0;  // clock time the fade-out ended being written, 0 while sounding
    int64_t tail = 0;         // frames of silence written since then
    int64_t left = -1;        // frames the device held when the thread last looked, -1: none yet
    const auto ran_dry = [&] {
        if (pacing.holds)
            pacing.fill = std::min(pacing.fill + out.period(), out.buffer());
        else
            pacing.clock_lead = std::min(pacing.clock_lead + kRate * 4 / 1000, kMaxLeadFrames);
        start = backend::monotonic_ns();
        written = 0;
        left = -1;
    };
    // What a device call's negative result means for the stream: after an
    // underrun it starts again (kAgain), after an error it ends (kFailed).
    enum Trouble { kNone, kAgain, kFailed };
    const auto trouble = [&](int64_t result) {
        if (result == AlsaOut::kUnderrun) {
            ran_dry();
            return kAgain;
        }
        if (result >= 0) return kNone;
        report_no_sound(snd_strerror(int(result)));
        return kFailed;
    };
    for (;;) {
        const uint32_t request = sound_request.load(std::memory_order_acquire);
        const uint32_t tone = request == kQuit ? 0 : request;
        const int64_t now = backend::monotonic_ns();
        const int64_t queued = out.queued();
        if (const Trouble t = trouble(queued)) {
            if (t == kFailed) return false;
            continue;
        }
        if (queued > 0) pacing.holds = true;
        if (pacing.holds && queued == 0 && written > 0 && tone && out.running()) {
            ran_dry();  // a sound server may play silence without reporting it
            continue;
        }
        if (pacing.holds && left > queued)
            pacing.fill = std::max(pacing.fill, std::min(left - queued + out.period(), out.buffer()));
        int64_t ahead = queued;
        if (!pacing.holds) {
            ahead = written - (now - start) * kRate / 1000000000;
            if (ahead < 0) {
                // The thread was late: the clock starts again from now, with
                // no burst to catch up.
                start = now - written * 1000000000 / kRate;
                ahead = 0;
            }
        }
        // A server takes more than a cycle's worth at a stream's start: the
        // first write holds a period more.
        const int64_t goal =
            pacing.holds ? pacing.fill + (written == 0 ? out.period() : 0) : pacing.clock_lead;

        const bool faded = tone == 0 && beeper.silent();
        if (faded) {
            // The fade is written.  A device that holds samples gets silence
            // behind it until all it has yet to play, by its delay and a
            // buffer to spare, is silence: stopping drops all that a server
            // still holds, and would cut the fade short.
            if (!end_of_tone) {
                end_of_tone = now;
                tail = 0;
            }
            const bool played = pacing.holds ? out.held() + out.buffer() <= tail
                                             : ahead == 0 && out.held() == 0;
            if (played || !out.running() || now - end_of_tone > kPlayOutNs) {
                out.stop();
                return true;
            }
            if (!pacing.holds) {
                backend::sleep_us(2000);
                continue;
            }
        } else {
            end_of_tone = 0;
        }
        if (ahead < goal) {
            const int64_t n =
                tone || faded ? goal - ahead : std::min(goal - ahead, beeper.fade_frames());
            const long k = out.write(beeper, n, tone);
            if (const Trouble t = trouble(k)) {
                if (t == kFailed) return false;
                continue;
            }
            written += k;
            ahead += k;
            if (faded) tail += k;
        }
        left = pacing.holds ? ahead : -1;
        if (pacing.holds)
            backend::sleep_us(std::clamp<int64_t>(out.period() * 500000 / kRate, 1000, 5000));
        else
            backend::sleep_us(std::max<int64_t>(ahead - kLowFrames, kRate / 1000) * 1000000 / kRate);
    }
}

void run_sound() {
    pthread_setname_np(pthread_self(), "talo-sonido");
    AlsaOut out;
    if (const int err = out.open(); err < 0) {
        report_no_sound(snd_strerror(err));
        return;
    }
    Beeper beeper;
    Pacing pacing;
    pacing.fill = std::min(std::max(2 * out.period(), kLeadFrames), out.buffer());
    for (;;) {
        const uint32_t request = sound_request.load(std::memory_order_acquire);
        if (request == kQuit) return;
        if (request == 0) {
            sound_request.wait(0);  // nothing sounds: sleep until Sbeep
            continue;
        }
        if (!play_stream(out, beeper, pacing)) return;
    }
}

}  // namespace

namespace backend {

// Stops any tone, closes the device and ends the audio thread.
void sound_stop() {
    if (!sound_thread || sound_process != getpid()) return;
    sound_request.store(kQuit, std::memory_order_release);
    sound_request.notify_one();
    sound_thread->join();
    delete sound_thread;
    sound_thread = nullptr;
    sound_request.store(0);
}

// Starts the audio thread, which opens the device, unless it runs already.
void sound_start() {
    if (sound_thread) return;
    static const bool stop_at_exit = atexit(sound_stop) == 0;
    (void)stop_at_exit;
    // The thread takes no signals: the program's own go to its own threads.
    sigset_t all, saved;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &saved);
    try {
        sound_thread = new std::thread(run_sound);
        sound_process = getpid();
    } catch (const std::system_error &) {
        report_no_sound("no se puede crear el hilo de audio");
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

void tone(uint32_t hz) {
    sound_request.store(hz, std::memory_order_release);
    sound_request.notify_one();
}

}  // namespace backend

//-----------------------------------------------------------------------------
// [SECTION] Files
// A file a program saved is on its disk already.
//-----------------------------------------------------------------------------

void backend::file_saved(const char *) {}
