// TALO's X11 backend: the window and its picture on the X server, colour
// allocation, the clock and the one sleep.  The window's events are in
// x11_events.cpp, direct-mode drawing and server fonts in x11_direct.cpp,
// the tone through ALSA in alsa.cpp: each of them over this file, which
// x11.h names for them.  The gamepads are in evdev.cpp, under this file.  Everything here is
// the platform's; the core (core.cpp) reaches it only through backend.h,
// and X11 programs through the X-typed globals and calls of taloxx.h.
//
// Index of this file
//   [SECTION] X globals
//   [SECTION] Window picture and scaling
//   [SECTION] Display and window
//   [SECTION] Window identity
//   [SECTION] Fullscreen
//   [SECTION] Colour allocation
//   [SECTION] Clock, the one sleep and the connection's queue
//   [SECTION] Files
//
// Besides Xlib the backend links libX11-xcb and libxcb: palette allocation
// sends a whole batch of AllocColor requests before reading any reply (each
// XAllocColor waits for its own), and setfont opens a font with one checked
// OpenFont (XLoadQueryFont takes two round trips).

#include "x11.h"

#include "evdev.h"
#include "recording.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrender.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>   // program_invocation_short_name
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

using core::Rect;
using core::clip_copy;
using core::fail_fatal;
using core::inside;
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

Drawable x11::picture_drawable() { return shown.small; }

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
void x11::show_drawn(Rect r) { show(inside(r, shown.width, shown.height), nullptr, 0); }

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
void x11::clear_picture(bool set_colour, unsigned long pixel) {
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
int x11::picture_x(int v) { return picture_coord(v, shown.ox); }
int x11::picture_y(int v) { return picture_coord(v, shown.oy); }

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
    x11::wait_for_queued(kMapLimitUs, window_shown, nullptr);
    finish_identity(asked);
    XkbSetDetectableAutoRepeat(Midisplay, True, nullptr);
    evdev::start();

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
    evdev::stop();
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

uint32_t picture_hash(const char *pixels, size_t bytes) {
    static recording::FrameHasher hasher;
    return hasher.hash(pixels, bytes);
}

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

// Whether e is the window manager's request to close the library's window.
bool x11::is_close_request(const XEvent &e) {
    return e.type == ClientMessage && identity.display == Midisplay && identity.protocols != None &&
           e.xclient.window == Miventana && e.xclient.message_type == identity.protocols &&
           e.xclient.format == 32 && Atom(e.xclient.data.l[0]) == identity.delete_window;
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
void x11::note_configure(const XEvent &e) {
    if (e.type != ConfigureNotify || e.xconfigure.window != Miventana) return;
    configured_w = e.xconfigure.width;
    configured_h = e.xconfigure.height;
}

// The picture for the window's size as last configured.
void x11::follow_size() {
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
    x11::follow_size();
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
// [SECTION] Clock, the one sleep and the connection's queue
// The time of day for Ctime, the monotonic clock for the waits, and
// sleep_for, the one sleep of every wait of the library and its audio
// thread; it can also wake for the display connection and the pads, and so
// the waits for what they bring (wait_for_queued) sleep there too.
//-----------------------------------------------------------------------------

// Sleeps the calling thread for us microseconds, to the end even when a
// signal interrupts it.  With descriptors, it wakes as soon as one has
// something to read, and us < 0 sets no time limit; true when it woke so.
static bool sleep_for(int64_t us, std::vector<pollfd> *wake) {
    if (!wake && us <= 0) return false;
    const int64_t until = backend::monotonic_ns() + us * 1000;
    if (!wake) {
        const timespec ts{time_t(until / 1000000000), long(until % 1000000000)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
        }
        return false;
    }
    for (;;) {
        timespec left{}, *limit = nullptr;
        if (us >= 0) {
            const int64_t ns = std::max<int64_t>(until - backend::monotonic_ns(), 0);
            left = {time_t(ns / 1000000000), long(ns % 1000000000)};
            limit = &left;
        }
        const int n = ppoll(wake->data(), wake->size(), limit, nullptr);
        if (n > 0) return true;   // readable, or the connection has ended
        if (n == 0 || errno != EINTR) return false;
    }
}

// The connection, and with pads the pads, wake the sleep (only the
// program's thread sleeps here, so one list serves).
static bool sleep_on_connection(int64_t us, bool pads) {
    static std::vector<pollfd> wake;
    wake.assign(1, {ConnectionNumber(Midisplay), POLLIN, 0});
    if (pads) evdev::add_descriptors(wake);
    return sleep_for(us, &wake);
}

namespace backend {

void time_of_day(int64_t &sec, int64_t &usec) { posix_time_of_day(sec, usec); }

int64_t monotonic_ns() { return posix_monotonic_ns(); }

void sleep_us(int64_t us) { sleep_for(us, nullptr); }

}  // namespace backend

// Every event in Xlib's queue, in order, copied, once what the connection
// has brought is read: XCheckIfEvent sends what is buffered, reads what has
// come and shows each queued event once to a predicate, which takes none
// and makes no Xlib call (the events are looked at afterwards, as looking
// may ask the server).
void x11::copy_queue(std::vector<XEvent> &out) {
    out.clear();
    const auto copy = [](Display *, XEvent *e, XPointer p) -> Bool {
        reinterpret_cast<std::vector<XEvent> *>(p)->push_back(*e);
        return False;
    };
    XEvent unused;
    XCheckIfEvent(Midisplay, &unused, copy, reinterpret_cast<XPointer>(&out));
}

// Sleeps until an X event that wanted accepts is queued, reading what the
// connection brings, or pad_wanted says a pad's event it wants waits, or
// us microseconds pass (us < 0: no limit).  Takes no event.  True when one
// waits.
bool x11::wait_for_queued(int64_t us, bool (*wanted)(const XEvent &, void *), void *arg,
                          bool (*pad_wanted)(void *)) {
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
        if (found || (pad_wanted && pad_wanted(arg))) return true;
        // A reply that wanted waited for may have brought events along:
        // they are queued already, and the connection will not wake for them.
        if (XQLength(Midisplay) > int(queue.size())) continue;
        const int64_t left_us = us < 0 ? -1 : (until - backend::monotonic_ns()) / 1000;
        if (us >= 0 && left_us <= 0) return false;
        // What comes may be a reply, part of an event or an event not
        // wanted: look again, then sleep on.
        if (!sleep_on_connection(left_us, pad_wanted != nullptr)) return false;
    }
}

//-----------------------------------------------------------------------------
// [SECTION] Files
// A file a program saved is on its disk already.
//-----------------------------------------------------------------------------

// The files are the storage, which programs lock themselves; nothing reads
// the screen's words out.
bool backend::file_saved(const char *) { return true; }
void backend::file_hold(const char *) {}
void backend::file_release(const char *) {}
void backend::line_input(int) {}
void backend::describe(const char *) {}
