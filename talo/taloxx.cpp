// TALO: VGA-style graphics, input and timing on X11.
//
// Index of this file
//   [SECTION] Globals shared with programs
//   [SECTION] Pixel formats and frame-buffer helpers
//   [SECTION] Window picture and scaling
//   [SECTION] Display, window and frame buffer
//   [SECTION] Window identity
//   [SECTION] Palette and colour mapping
//   [SECTION] Drawing primitives
//   [SECTION] Image blocks and PCX loading
//   [SECTION] Block blitting
//   [SECTION] Text output and fonts
//   [SECTION] Keyboard, mouse and line input
//   [SECTION] Clock and waits
//   [SECTION] Sound
//   [SECTION] Error messages and placeholder routines
//
// Besides Xlib the library links libX11-xcb and libxcb: palette allocation
// sends a whole batch of AllocColor requests before reading any reply (each
// XAllocColor waits for its own), and setfont opens a font with one checked
// OpenFont (XLoadQueryFont takes two round trips).

#include "taloxx.h"

#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrender.h>
#include <alsa/asoundlib.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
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

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

//-----------------------------------------------------------------------------
// [SECTION] Globals shared with programs
// Every piece of library state, with its start value.  Programs read and
// write the non-static ones directly.
//-----------------------------------------------------------------------------

Display *Midisplay = nullptr;
int Mipantalla = 0;
Window Miventana = 0;
GC Migc = nullptr;
Visual *Mivisual = nullptr;
int Midepth = 0;
static Colormap Mimapa = 0;
XSetWindowAttributes Miattr = {};
unsigned long Mimask = 0;
int Wancho = 0;
int Walto = 0;
int ESCALA = 1;
char *pixmapBuffer = nullptr;
XImage *offscreenBuffer = nullptr;
int tamaBuffer = 0;
int nbscreen = 0;
char *pvx = nullptr;
unsigned char *pv = nullptr, *pv1 = nullptr;
unsigned short *pvs = nullptr, *pvs1 = nullptr;
unsigned int *pvi = nullptr, *pvi1 = nullptr;
int SETBUFFER = 0;
int INK = 0;
int PAPER = 0;
unsigned char pal[800] = {};  // 768 palette bytes, the spare byte, and slack the interface gives it
unsigned char tleta[48] = {
    0,  0,  0,  63, 63, 63, 0,  63, 63, 63, 0,  63,  // black, white, cyan, magenta
    0,  0,  63, 63, 63, 0,  0,  63, 0,  63, 0,  0,   // blue, yellow, green, red
    32, 32, 32, 47, 47, 47, 0,  47, 47, 47, 0,  47,  // greys, dark cyan, dark magenta
    0,  0,  47, 47, 47, 0,  0,  47, 0,  47, 0,  0,   // dark blue, yellow, green, red
};
unsigned int ICOLOR[256] = {};
int I2COLOR[256] = {};
unsigned char COLOR[16] = {};
XColor Micolor = {};
XGCValues Migcv = {};
unsigned char tabla[2040] = {};
int FONTX = 1;
int FONTY = 2;
int FONTXX = 0;
int FONTYY = 0;
Font Mifont = 0;
char VARI[80] = {};
unsigned char *grafi[16] = {};
unsigned char *grafip[16] = {};
int SETIM = 0;
int CX = 0;
int CY = 0;
FILE *pf = nullptr;
XEvent *Mievent = nullptr;
char INKEY = 0;
int INKEY2 = 0;
char NINKEY = 0;
int NINKEY2 = 0;
int XMOUSE = 0;
int YMOUSE = 0;
int KMOUSE = 0;
int CMOUSE = 0;
int IMOUSE = 255;
int PMOUSE = 4;
int MOUSE = 1;
int SPEED = 0;
char VARI0[4] = {};

//-----------------------------------------------------------------------------
// [SECTION] Pixel formats and frame-buffer helpers
// The one place that maps Midepth to a pixel size, and the guarded span
// arithmetic every buffer writer shares: a pixel is stored only when its
// offset lies inside the buffer, before its start as well as past its end.
//-----------------------------------------------------------------------------

static bool buffer_mode() { return SETBUFFER == 1; }

// Bytes per frame-buffer pixel for the current depth: 1, 2 or 4.
static int pixel_bytes() {
    if (Midepth == 8) return 1;
    if (Midepth == 15 || Midepth == 16) return 2;
    return 4;
}

// Calls f.template operator()<P>() with the pixel type of the current depth.
template <class F>
static void with_pixel_type(F &&f) {
    switch (pixel_bytes()) {
    case 1: f.template operator()<uint8_t>(); break;
    case 2: f.template operator()<uint16_t>(); break;
    default: f.template operator()<uint32_t>(); break;
    }
}

// Value every buffer writer stores for colour index n: its I2COLOR entry
// truncated to the pixel size (the allocated pixel's low byte at depth 8).
// Indexes use their low byte only.
template <class P>
static P index_value(int n) {
    return P(I2COLOR[n & 255]);
}

// Frame buffer size in pixels of type P.
template <class P>
static int64_t buffer_pixels() {
    return pvx ? int64_t(tamaBuffer) / int64_t(sizeof(P)) : 0;
}

// Sets the end pointer of pixel type P to the first byte after the buffer.
template <class P> static P *&cursor();
template <> uint8_t *&cursor<uint8_t>() { return pv; }
template <> uint16_t *&cursor<uint16_t>() { return pvs; }
template <> uint32_t *&cursor<uint32_t>() { return pvi; }
template <class P> static P *&cursor_end();
template <> uint8_t *&cursor_end<uint8_t>() { return pv1; }
template <> uint16_t *&cursor_end<uint16_t>() { return pvs1; }
template <> uint32_t *&cursor_end<uint32_t>() { return pvi1; }

template <class P>
static void set_buffer_end() {
    cursor_end<P>() = reinterpret_cast<P *>(pvx + (pvx ? tamaBuffer : 0));
}

// Leaves the shared cursor at pixel offset off (only when it is inside).
template <class P>
static void leave_cursor(int64_t off) {
    if (off >= 0 && off <= buffer_pixels<P>()) cursor<P>() = reinterpret_cast<P *>(pvx) + off;
}

// The part [a, b) of the span [0, len) at buffer offset off that lies in
// the buffer of npix pixels.
struct Span {
    int64_t a, b;
};
static Span clip_span(int64_t off, int64_t len, int64_t npix) {
    Span s{std::max<int64_t>(0, -off), std::min<int64_t>(len, npix - off)};
    if (s.b < s.a) s.b = s.a;
    return s;
}

// A rectangle of whole pixels: columns [x, x + w), rows [y, y + h).
struct Rect {
    int64_t x = 0, y = 0, w = 0, h = 0;
    bool empty() const { return w <= 0 || h <= 0; }
};

// The part of r inside [0, w) x [0, h).
static Rect inside(Rect r, int64_t w, int64_t h) {
    const int64_t x2 = std::min(r.x + r.w, w), y2 = std::min(r.y + r.h, h);
    r.x = std::max<int64_t>(r.x, 0);
    r.y = std::max<int64_t>(r.y, 0);
    r.w = std::max<int64_t>(x2 - r.x, 0);
    r.h = std::max<int64_t>(y2 - r.y, 0);
    return r;
}

// A copy of the rectangle d.w x d.h at (sx, sy) of a sw x sh source to
// (d.x, d.y) of a dw x dh destination, cut to the part inside both (sx and
// sy follow the cut).  A negative size copies nothing.
static Rect clip_copy(int64_t &sx, int64_t &sy, Rect d, int64_t sw, int64_t sh, int64_t dw, int64_t dh) {
    const Rect src = inside({sx, sy, d.w, d.h}, sw, sh);
    d = {d.x + src.x - sx, d.y + src.y - sy, src.w, src.h};
    const Rect dst = inside(d, dw, dh);
    sx = src.x + dst.x - d.x;
    sy = src.y + dst.y - d.y;
    return dst;
}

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

static int host_byte_order() {
    const uint16_t one = 1;
    return *reinterpret_cast<const uint8_t *>(&one) ? LSBFirst : MSBFirst;
}

static void fail_fatal(const char *message) {
    fputs(message, stderr);
    exit(1);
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
    Pixmap small = 0;               // the picture, 1x
    Pixmap large = 0;               // the scaled background
    GC gc = nullptr;                // fills: white at first, then direct-mode clear's colour
    Picture from = 0, to = 0;       // RENDER pictures of small and large
    XImage *scaled = nullptr;       // client scaling: the whole scaled picture
    XImage *readback = nullptr;     // client scaling: direct-mode pixels read from small
    XShmSegmentInfo shm{};          // scaled's memory when shared with the server
    bool shared = false;
    bool in_flight = false;         // the server may still be reading shared memory
};
static WindowPicture shown;

static Drawable picture_drawable() { return shown.small; }

// Coordinates and sizes as a drawing request carries them (16 bits).
static int64_t wire_coord(int v) { return static_cast<int16_t>(v); }
static int64_t wire_size(unsigned v) { return static_cast<uint16_t>(v); }

// The box with both corners included, whatever their order.
static Rect corners_box(int64_t x1, int64_t y1, int64_t x2, int64_t y2) {
    return {std::min(x1, x2), std::min(y1, y2), std::abs(x2 - x1) + 1, std::abs(y2 - y1) + 1};
}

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

// Frees the client's part of the picture; the server's goes with the
// connection.
static void release_picture() {
    if (shown.gc) XFreeGC(shown.display, shown.gc);
    if (shown.scaled) {
        if (shown.shared) {
            XShmDetach(shown.display, &shown.shm);
            shmdt(shown.shm.shmaddr);
            shown.scaled->data = nullptr;
        }
        XDestroyImage(shown.scaled);
    }
    if (shown.readback) XDestroyImage(shown.readback);
    shown = WindowPicture{};
}

// Makes the picture of a window opened at scale n, white as the window's
// own background, and gives it to the window.
static void open_picture(int n) {
    release_picture();
    shown.display = Midisplay;
    shown.scale = n;
    shown.width = Wancho;
    shown.height = Walto;
    const unsigned w = unsigned(Wancho), h = unsigned(Walto), depth = unsigned(Midepth);
    shown.small = XCreatePixmap(Midisplay, Miventana, w, h, depth);
    XGCValues v{};
    v.foreground = WhitePixel(Midisplay, Mipantalla);
    v.graphics_exposures = False;
    shown.gc = XCreateGC(Midisplay, shown.small, GCForeground | GCGraphicsExposures, &v);
    XFillRectangle(Midisplay, shown.small, shown.gc, 0, 0, w, h);
    Pixmap background = shown.small;
    if (n > 1) {
        shown.large = XCreatePixmap(Midisplay, Miventana, n * w, n * h, depth);
        XFillRectangle(Midisplay, shown.large, shown.gc, 0, 0, n * w, n * h);
        background = shown.large;
        if (XRenderPictFormat *f = exact_format()) {
            shown.from = XRenderCreatePicture(Midisplay, shown.small, f, 0, nullptr);
            shown.to = XRenderCreatePicture(Midisplay, shown.large, f, 0, nullptr);
            // Destination pixel centres map to source (x + 1/2) / n, whose
            // nearest pixel is x / n: 1/n rounded down stays inside it.
            XTransform t = {{{XDoubleToFixed(1.0 / n), 0, 0}, {0, XDoubleToFixed(1.0 / n), 0}, {0, 0, XDoubleToFixed(1)}}};
            XRenderSetPictureTransform(Midisplay, shown.from, &t);
            XRenderSetPictureFilter(Midisplay, shown.from, FilterNearest, nullptr, 0);
        } else {
            shown.scaled = shared_image(n * Wancho, n * Walto);
            if (!shown.scaled) shown.scaled = client_image(n * Wancho, n * Walto);
            shown.readback = client_image(Wancho, Walto);
            if (!shown.scaled || !shown.readback) fail_fatal("Memoria insuficiente para la imagen de la ventana \n");
        }
    }
    XSetWindowBackgroundPixmap(Midisplay, Miventana, background);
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
    const int x = int(n * r.x), y = int(n * r.y);
    const unsigned w = unsigned(n * r.w), h = unsigned(n * r.h);
    if (shown.shared) {
        XShmPutImage(Midisplay, shown.large, shown.gc, img, x, y, x, y, w, h, False);
        shown.in_flight = true;
    } else {
        XPutImage(Midisplay, shown.large, shown.gc, img, x, y, x, y, w, h);
    }
}

// Shows rectangle r of the picture, which has just changed, in the window.
// src, when not null, holds the new pixels (rows stride bytes apart), which
// spares client scaling a read-back.
static void show(Rect r, const char *src, int64_t stride) {
    if (r.empty()) return;
    const int n = shown.scale;
    if (shown.to) {
        XRenderComposite(Midisplay, PictOpSrc, shown.from, None, shown.to, int(n * r.x), int(n * r.y), 0, 0,
                         int(n * r.x), int(n * r.y), unsigned(n * r.w), unsigned(n * r.h));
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
    XClearArea(Midisplay, Miventana, int(n * r.x), int(n * r.y), unsigned(n * r.w), unsigned(n * r.h), False);
}

// Shows what direct-mode drawing changed within r.
static void show_drawn(Rect r) { show(inside(r, shown.width, shown.height), nullptr, 0); }

// redraw and redrawz: the frame buffer's rectangle w x h at (sx, sy) into
// the picture at (dx, dy), and into the window.
static void show_buffer(int sx, int sy, int dx, int dy, unsigned w, unsigned h) {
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
    if (shown.large) XFillRectangle(Midisplay, shown.large, shown.gc, 0, 0, n * w, n * h);
    XClearArea(Midisplay, Miventana, 0, 0, n * w, n * h, False);
}

// A window position in frame-buffer pixels: the pixel whose square holds it.
static int picture_coord(int v) {
    const int n = shown.scale;
    return v >= 0 ? v / n : -((-(v + 1)) / n) - 1;
}

//-----------------------------------------------------------------------------
// [SECTION] Display, window and frame buffer
// mode opens or closes the connection, the window and the frame buffer
// (Midisplay ... offscreenBuffer) at the scale ESCALA asks for; redraw and
// redrawz copy the buffer to the window's picture.  Relies on the window
// picture, espera (clock) and setfont (text).
//-----------------------------------------------------------------------------

// The window identity's atoms, asked for before mapping (Window identity).
struct AtomRequests {
    xcb_intern_atom_cookie_t pid, icon, protocols, delete_window;
};
static AtomRequests name_window();
static void finish_identity(const AtomRequests &asked);
static void forget_identity();

static void close_display() {
    forget_identity();
    release_picture();
    XCloseDisplay(Midisplay);
    free(pixmapBuffer);
}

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

static bool wait_for_queued(int64_t us, bool (*wanted)(const XEvent &));

// Whether e tells that the library's window shows on the screen.
static bool window_shown(const XEvent &e) {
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

static void open_display(int m) {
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

    const int w = m == 10 ? 640 : 320, h = m == 10 ? 480 : 200;
    const int n = window_scale(ESCALA, w, h, DisplayWidth(Midisplay, Mipantalla),
                               DisplayHeight(Midisplay, Mipantalla));
    Miventana = XCreateWindow(Midisplay, RootWindow(Midisplay, Mipantalla), 100, 100, n * w, n * h, 10,
                              CopyFromParent, InputOutput, CopyFromParent, Mimask, &Miattr);
    Wancho = w;
    Walto = h;

    if (XSizeHints *hints = XAllocSizeHints()) {
        hints->min_width = hints->max_width = hints->base_width = n * Wancho;
        hints->min_height = hints->max_height = hints->base_height = n * Walto;
        hints->flags = PMinSize | PMaxSize | PBaseSize;
        XSetWMNormalHints(Midisplay, Miventana, hints);
        XFree(hints);
    }

    // VARI need not be terminated within its 80 bytes.
    char title[sizeof VARI + 1];
    memcpy(title, VARI, sizeof VARI);
    title[sizeof VARI] = 0;
    XSetStandardProperties(Midisplay, Miventana, title, title, None, nullptr, 0, nullptr);
    const AtomRequests asked = name_window();
    XMapWindow(Midisplay, Miventana);
    // The program's first picture must not be drawn before the window
    // shows: wait for its MapNotify or first Expose, at most 0.4 s (a window
    // manager that never maps it).  The atoms' replies come before either.
    wait_for_queued(kMapLimitUs, window_shown);
    finish_identity(asked);

    Migc = DefaultGC(Midisplay, Mipantalla);
    Mivisual = DefaultVisual(Midisplay, Mipantalla);
    Midepth = DefaultDepth(Midisplay, Mipantalla);
    Mimapa = DefaultColormap(Midisplay, Mipantalla);

    printf("Libreria TALO \ndepth=%d %dx%d\n", Midepth, Wancho, Walto);
    XMoveWindow(Midisplay, Miventana, 16, 16);

    nbscreen = pixel_bytes();
    tamaBuffer = nbscreen * Wancho * Walto;
    pixmapBuffer = static_cast<char *>(malloc(tamaBuffer));
    if (!pixmapBuffer) fail_fatal("Memoria insuficiente para el frame buffer \n");
    offscreenBuffer = XCreateImage(Midisplay, Mivisual, Midepth, ZPixmap, 0, pixmapBuffer, Wancho,
                                   Walto, Midepth == 8 ? 8 : 32, 0);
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
    pvx = pixmapBuffer;
    open_picture(n);
    setfont("-");
}

static void start_sound();
static void stop_sound();

void mode(int m) {
    if (m == 2 || m == 3) {
        stop_sound();
        close_display();
    } else {
        open_display(m);
        start_sound();
    }
}

void redraw(void) { show_buffer(0, 0, 0, 0, Wancho, Walto); }

void redrawz(int dx, int dy, int sx, int sy, int w, int h) { show_buffer(sx, sy, dx, dy, w, h); }

//-----------------------------------------------------------------------------
// [SECTION] Window identity
// What the window tells a window manager and task bars about itself: its
// WM_CLASS (CLASE, INSTANCIA), the process and machine it belongs to
// (_NET_WM_PID, WM_CLIENT_MACHINE), the icon icono makes from a block
// (_NET_WM_ICON) and that its close button asks the program to end
// (WM_DELETE_WINDOW in WM_PROTOCOLS; Keyboard, mouse and line input reads
// the request).  An opening mode names the window before mapping it and
// asks for the atoms then; their replies come during the pause after
// mapping, so they cost no round trip of their own.
//-----------------------------------------------------------------------------

const char *CLASE = nullptr;
const char *INSTANCIA = nullptr;

// The atoms of the open window's connection; display is null once it closed.
struct WindowIdentity {
    Display *display = nullptr;
    Atom pid = None, icon = None, protocols = None, delete_window = None;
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
    const AtomRequests asked{ask_atom(c, "_NET_WM_PID"), ask_atom(c, "_NET_WM_ICON"), ask_atom(c, "WM_PROTOCOLS"),
                             ask_atom(c, "WM_DELETE_WINDOW")};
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
    identity = {Midisplay, take_atom(c, asked.pid), take_atom(c, asked.icon), take_atom(c, asked.protocols),
                take_atom(c, asked.delete_window)};
    CIERRE = 0;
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

static bool block_icon(int slot, int sx, int sy, int w, int h, int bx, int by, std::vector<unsigned long> &out);

void icono(int slot, int sx, int sy, int w, int h, int bx, int by) {
    if (block_icon(slot, sx, sy, w, h, bx, by, icon_property)) set_icon_property();
}

//-----------------------------------------------------------------------------
// [SECTION] Palette and colour mapping
// pal, ICOLOR, I2COLOR, COLOR, Micolor, Migcv.  Colours are allocated in the
// default colormap; a batch of allocations is sent before any reply is read,
// so a whole palette costs one round trip and not 256.  Every depth draws
// with the allocated pixels, the graphics context and the window background
// included.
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
static void alloc_colors(const unsigned char *rgb, int n, unsigned long *out) {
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

void igetcolors(void) {
    Micolor.flags = DoRed | DoGreen | DoBlue;
    unsigned long pixels[256];
    alloc_colors(pal, 256, pixels);
    for (int n = 0; n < 256; n++) {
        ICOLOR[n] = static_cast<unsigned int>(pixels[n]);
        I2COLOR[n] = Midepth == 16 ? int(ICOLOR[n] & 0xffff) : int(ICOLOR[n]);
    }
}

void paleta(void) {
    memcpy(pal, tleta, sizeof tleta);
    igetcolors();
}

void paletapal(void) { igetcolors(); }

void getcolors(void) {
    unsigned long pixels[16];
    alloc_colors(tleta, 16, pixels);
    for (int k = 0; k < 16; k++) {
        if (Midepth == 8) {
            COLOR[k] = static_cast<unsigned char>(pixels[k]);
            continue;
        }
        COLOR[k] = 1;
        for (int j = 0; j < 256; j++)
            if (ICOLOR[j] == pixels[k]) {
                COLOR[k] = static_cast<unsigned char>(j);
                break;
            }
    }
}

int getcolorblock(int c) {
    const signed char n = static_cast<signed char>(c);
    if (n < 0 || n > 15) return 255;  // only the 16 default colours exist
    const unsigned char *want = tleta + 3 * n;
    for (int j = 0; j < 256; j++)
        if (memcmp(pal + 3 * j, want, 3) == 0) return j;
    return 255;
}

void setcolor(void) {
    static unsigned char i = 0, p = 0;  // the INK and PAPER last sent
    if (PAPER == p && INK == i) return;
    if (!Midisplay) return;
    Migcv.foreground = ICOLOR[INK & 255];
    Migcv.background = ICOLOR[PAPER & 255];
    XChangeGC(Midisplay, Migc, GCForeground | GCBackground, &Migcv);
    p = static_cast<unsigned char>(PAPER);
    i = static_cast<unsigned char>(INK);
}

//-----------------------------------------------------------------------------
// [SECTION] Drawing primitives
// plot, point, line, box, bar, clear in both drawing targets.  Buffer mode
// stays inside the buffer by clipping and clamping; direct mode sends the
// shape through Migc after setcolor to the window's picture and shows it.
//-----------------------------------------------------------------------------

void plot(int x, int y) {
    if (x < 0 || x >= Wancho || y < 0 || y >= Walto) return;
    if (!buffer_mode()) {
        setcolor();
        XDrawPoint(Midisplay, picture_drawable(), Migc, x, y);
        show_drawn({x, y, 1, 1});
        return;
    }
    const int64_t off = int64_t(y) * Wancho + x;
    with_pixel_type([&]<class P>() {
        if (off >= buffer_pixels<P>()) return;
        P *at = reinterpret_cast<P *>(pvx) + off;
        *at = index_value<P>(INK);
        cursor<P>() = at;
    });
}

void point(void) {}

void line(int x1, int y1, int x2, int y2) {
    if (!buffer_mode()) {
        setcolor();
        XDrawLine(Midisplay, picture_drawable(), Migc, x1, y1, x2, y2);
        show_drawn(corners_box(wire_coord(x1), wire_coord(y1), wire_coord(x2), wire_coord(y2)));
        return;
    }
    if (x1 == x2) {
        if (y1 > y2) std::swap(y1, y2);
        y1 = std::max(y1, 0);
        y2 = std::min(y2, Walto);
        for (int y = y1; y <= y2; y++) plot(x1, y);
        return;
    }
    if (y1 == y2) {
        if (x1 > x2) std::swap(x1, x2);
        x1 = std::max(x1, 0);
        x2 = std::min(x2, Wancho);
        for (int x = x1; x <= x2; x++) plot(x, y1);
        return;
    }
    if (y1 > y2) {
        std::swap(x1, x2);
        std::swap(y1, y2);
    }
    // Differences, error term and counter are 16-bit, as in the original
    // stepping: the shorter axis steps as late as possible.
    const uint16_t dx = static_cast<uint16_t>(x2 > x1 ? int64_t(x2) - x1 : int64_t(x1) - x2);
    const uint16_t dy = static_cast<uint16_t>(int64_t(y2) - y1);
    const int sx = x2 > x1 ? 1 : -1;
    uint16_t e = 0;
    int x = x1, y = y1;
    plot(x, y);
    if (dx > dy) {
        for (uint16_t k = 0; k < dx; k++) {
            x += sx;
            e = static_cast<uint16_t>(e + dy);
            if (e >= dx) {
                e = static_cast<uint16_t>(e - dx);
                y++;
            }
            plot(x, y);
        }
    } else {
        for (uint16_t k = 0; k < dy; k++) {
            y++;
            e = static_cast<uint16_t>(e + dx);
            if (e >= dy) {
                e = static_cast<uint16_t>(e - dy);
                x += sx;
            }
            plot(x, y);
        }
    }
}

void box(int x1, int y1, int x2, int y2) {
    setcolor();
    line(x1, y1, x2, y1);
    line(x2, y1, x2, y2);
    line(x2, y2, x1, y2);
    line(x1, y2, x1, y1);
}

// Stores n copies of value from p.  A value whose bytes are all equal is a
// memset; any other goes out in 16-byte vector stores from an aligned start.
template <class P>
static void fill_pixels(P *p, int64_t n, P value) {
    if (n <= 0) return;
    if (value == P(uint8_t(value) * (P(~P(0)) / 0xff))) {
        memset(p, uint8_t(value), size_t(n) * sizeof(P));
        return;
    }
    if constexpr (sizeof(P) > 1) {
        typedef P Pixels __attribute__((vector_size(16)));
        constexpr int kLanes = 16 / sizeof(P);
        const Pixels v = Pixels{} + value;
        for (; n > 0 && reinterpret_cast<uintptr_t>(p) % 16 != 0; n--) *p++ = value;
        for (; n >= 4 * kLanes; n -= 4 * kLanes, p += 4 * kLanes) {
            memcpy(p, &v, 16);
            memcpy(p + kLanes, &v, 16);
            memcpy(p + 2 * kLanes, &v, 16);
            memcpy(p + 3 * kLanes, &v, 16);
        }
        for (; n >= kLanes; n -= kLanes, p += kLanes) memcpy(p, &v, 16);
        for (; n > 0; n--) *p++ = value;
    }
}

void bar(int x1, int y1, int x2, int y2) {
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    setcolor();
    if (!buffer_mode()) {
        const unsigned w = static_cast<unsigned>(x2 - x1), h = static_cast<unsigned>(y2 - y1);
        XFillRectangle(Midisplay, picture_drawable(), Migc, x1, y1, w, h);
        show_drawn({wire_coord(x1), wire_coord(y1), wire_size(w), wire_size(h)});
        return;
    }
    auto clamp = [](int v, int limit) { return v < 0 ? 0 : v >= limit ? limit - 1 : v; };
    x1 = clamp(x1, Wancho);
    x2 = clamp(x2, Wancho);
    y1 = clamp(y1, Walto);
    y2 = clamp(y2, Walto);
    with_pixel_type([&]<class P>() {
        const P value = index_value<P>(INK);
        const int64_t npix = buffer_pixels<P>(), width = x2 - x1 + 1;
        P *fb = reinterpret_cast<P *>(pvx);
        const int64_t first = int64_t(y1) * Wancho + x1, last = int64_t(y2) * Wancho + x1;
        if (Wancho > 0 && first >= 0 && last + width <= npix) {
            // Wholly inside the buffer: full-width rows are one run.
            if (width == Wancho) {
                fill_pixels(fb + first, last + width - first, value);
            } else {
                for (int64_t off = first; off <= last; off += Wancho) fill_pixels(fb + off, width, value);
            }
            cursor<P>() = fb + last + width;
            return;
        }
        for (int y = y1; y <= y2; y++) {
            const int64_t off = int64_t(y) * Wancho + x1;
            const Span s = clip_span(off, width, npix);
            fill_pixels(fb + off + s.a, s.b - s.a, value);  // off >= 0 after clamping
            leave_cursor<P>(off + s.b);
        }
    });
}

// Fills the whole buffer with 32-bit or 16-bit words of one value.
template <class W>
static void fill_words(W value) {
    W *w = reinterpret_cast<W *>(pvx);
    W *end = w + tamaBuffer / int(sizeof(W));
    fill_pixels(w, end - w, value);
    if constexpr (sizeof(W) == 2)
        pvs = reinterpret_cast<uint16_t *>(end);
    else
        pvi = reinterpret_cast<uint32_t *>(end);
}

void clear(int c) {
    static unsigned char cc = 100;  // colour of the last direct-mode clear
    const unsigned char k = static_cast<unsigned char>(c);
    if (buffer_mode()) {
        if (!pvx) return;
        switch (pixel_bytes()) {
        case 1: fill_words<uint16_t>(static_cast<uint16_t>(index_value<uint8_t>(k) * 257)); break;
        case 2: {
            const uint32_t e = uint32_t(I2COLOR[k]) & 0xffff;
            fill_words<uint32_t>(e << 16 | e);
            break;
        }
        default: fill_words<uint32_t>(uint32_t(I2COLOR[k])); break;
        }
        return;
    }
    // The fill colour, like a window background, changes only when asked.
    clear_picture(k != cc, ICOLOR[k]);
    cc = k;
}

//-----------------------------------------------------------------------------
// [SECTION] Image blocks and PCX loading
// grafi, grafip, CX, CY.  loadblock decodes a 256-colour PCX into a block
// slot, loadpcx straight into the frame buffer, paletablock makes a block's
// palette current.  pal doubles as the header scratch.
//-----------------------------------------------------------------------------

static constexpr int kHeaderBytes = 128;
static constexpr int kPaletteBytes = 768;
// pal and the block palettes move 769 bytes at a time: the 256 triples and
// the spare byte after them, which carries no colour.
static constexpr int kPaletteCopy = 769;
// A block's palette record: the copy and two bytes never used, the size the
// interface gives it.
static constexpr int kPaletteRecord = 771;

static bool valid_slot(int slot) { return slot >= 0 && slot < 16; }

// How a PCX file's pixels lie: the block's size (Xmax + 1 rounded up to
// even, Ymax + 1), the pixels each row of the file holds, and whether they
// are run-length encoded.
struct PcxLayout {
    int64_t width, height;
    int64_t row_pixels;  // the width, or an odd bytes-per-line (below)
    bool raw;            // Encoding 0: every byte is one pixel
    bool fits() const { return width <= 0xffff && height <= 0xffff; }
};
static PcxLayout pcx_layout(const unsigned char *h) {
    auto u16 = [h](int at) { return int64_t(h[at] | h[at + 1] << 8); };
    const int64_t xmin = u16(4), xmax = u16(8), ymax = u16(10), line = u16(66);
    int64_t w = xmax + 1;
    if (w & 1) w++;
    // Many writers give a row of odd width no pad byte and say so in its
    // bytes-per-line: such rows are read at that length, the block's extra
    // column left at index 0.  Any other bytes-per-line is not looked at.
    const bool odd_rows = (line & 1) && line == xmax - xmin + 1;
    return {w, ymax + 1, odd_rows ? line : w, h[2] == 0};
}

// Opens a data file for reading without blocking (a FIFO would hold open()
// until a writer came) and keeps it only when it is a regular file or a
// character device: a FIFO, a directory or a socket is a file that cannot
// be opened.  The PCX and font loaders open their files through it, and
// programs may too for files of their own.
FILE *open_data_file(const char *path) {
    const int fd = open(path, O_RDONLY | O_NONBLOCK);
    if (fd < 0) return nullptr;
    struct stat st;
    FILE *f = nullptr;
    if (fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISCHR(st.st_mode))) f = fdopen(fd, "rb");
    if (!f) close(fd);
    return f;
}

// Opens a PCX file and reads its header, rejecting (with error 13) files
// too short to hold the palette, pictures other than 8 bits in one plane,
// and sizes that do not fit 16 bits.  Returns null, with nothing changed,
// when the file is unusable.
static FILE *open_pcx(const char *path, unsigned char *header, PcxLayout &layout) {
    FILE *f = open_data_file(path);
    if (!f) return nullptr;
    long length = -1;
    if (fseek(f, 0, SEEK_END) == 0) length = ftell(f);
    memset(header, 0, kHeaderBytes);
    bool ok = length >= kPaletteBytes && fseek(f, 0, SEEK_SET) == 0;
    if (ok) {
        if (fread(header, 1, kHeaderBytes, f) == 0) ok = false;
        layout = pcx_layout(header);
        ok = ok && header[3] == 8 && header[65] == 1 && layout.fits();
    }
    if (!ok) {
        fclose(f);
        error(13);
        return nullptr;
    }
    return f;
}

// Decodes count pixels from the current file position.  Run-length encoded,
// a byte above 192 starts a run of (byte - 192) copies of the next byte and
// any other byte is one pixel; runs cross row ends and are cut at the end of
// the image.  Raw, every byte is one pixel.  Bytes past the end of the file
// read as 255.
template <class Sink>
static void decode_pixels(FILE *f, bool raw, int64_t count, Sink &&emit) {
    auto next = [f]() {
        const int b = getc(f);
        return b == EOF ? 255 : b;
    };
    while (count > 0) {
        int b = next(), run = 1;
        if (b > 192 && !raw) {
            run = b - 192;
            b = next();
        }
        for (; run > 0 && count > 0; run--, count--) emit(static_cast<unsigned char>(b));
    }
}

// The block's width x height pixels, row by row: each row's pixels from
// the file, then index 0 up to the block's width.
template <class Sink>
static void decode_image(FILE *f, const PcxLayout &l, Sink &&emit) {
    const int64_t pad = l.width - l.row_pixels;
    int64_t col = 0;
    decode_pixels(f, l.raw, l.row_pixels * l.height, [&](unsigned char v) {
        emit(v);
        if (++col < l.row_pixels) return;
        col = 0;
        for (int64_t k = 0; k < pad; k++) emit(0);
    });
}

// The last 768 bytes of the file into pal (the spare byte keeps its value),
// then all 769 bytes reduced from 8 to 6 bits.
static void read_palette(FILE *f) {
    if (fseek(f, -kPaletteBytes, SEEK_END) == 0) {
        size_t got = fread(pal, 1, kPaletteCopy, f);
        (void)got;  // a short file was rejected on opening
    }
    for (int k = 0; k < kPaletteCopy; k++) pal[k] = static_cast<unsigned char>(pal[k] >> 2);
}

static void empty_slot(int slot) {
    free(grafi[slot]);
    free(grafip[slot]);
    grafi[slot] = nullptr;
    grafip[slot] = nullptr;
}

void loadblock(int slot, const char *path) {
    if (!valid_slot(slot)) return;
    unsigned char header[kHeaderBytes];
    PcxLayout layout{};
    pf = open_pcx(path, header, layout);
    if (!pf) return;
    memcpy(pal, header, kHeaderBytes);

    empty_slot(slot);
    auto *image = static_cast<unsigned char *>(malloc(size_t(layout.width * layout.height + 4)));
    auto *palette = static_cast<unsigned char *>(malloc(kPaletteRecord));
    if (!image || !palette) {
        // Nothing half-loaded stays in the slot.
        free(image);
        free(palette);
        error(8);
        fclose(pf);
        return;
    }
    image[0] = static_cast<unsigned char>(layout.width);
    image[1] = static_cast<unsigned char>(layout.width >> 8);
    image[2] = static_cast<unsigned char>(layout.height);
    image[3] = static_cast<unsigned char>(layout.height >> 8);
    unsigned char *out = image + 4;
    decode_image(pf, layout, [&out](unsigned char v) { *out++ = v; });

    read_palette(pf);
    memcpy(palette, pal, kPaletteCopy);
    palette[769] = palette[770] = 0;
    grafi[slot] = image;
    grafip[slot] = palette;
    fclose(pf);
}

void loadpcx(const char *path) {
    unsigned char header[kHeaderBytes];
    PcxLayout layout{};
    pf = open_pcx(path, header, layout);
    if (!pf) return;
    read_palette(pf);
    paletapal();
    memcpy(pal, header, kHeaderBytes);
    fseek(pf, kHeaderBytes, SEEK_SET);

    const int64_t x0 = CX & 0xffff, y0 = CY & 0xffff;
    with_pixel_type([&]<class P>() {
        set_buffer_end<P>();
        P *fb = reinterpret_cast<P *>(pvx);
        const int64_t npix = buffer_pixels<P>();
        int64_t row = 0, col = 0, off = y0 * Wancho + x0;
        decode_image(pf, layout, [&](unsigned char v) {
            const int64_t at = off + row * Wancho + col;
            if (at >= 0 && at < npix) fb[at] = index_value<P>(v);
            if (++col == layout.width) {
                col = 0;
                row++;
            }
        });
        leave_cursor<P>(off + row * Wancho + col);
    });
    fclose(pf);
}

void paletablock(int slot) {
    if (!valid_slot(slot) || !grafip[slot]) return;
    memcpy(pal, grafip[slot], kPaletteCopy);
    paletapal();
}

//-----------------------------------------------------------------------------
// [SECTION] Block blitting
// putz and putblock copy block pixels into the frame buffer through
// I2COLOR.  One template loop per pixel size and transparency; the source
// is clipped to the block and the destination to the buffer.
//-----------------------------------------------------------------------------

static unsigned block_width(const unsigned char *b) { return b[0] | b[1] << 8; }
static unsigned block_height(const unsigned char *b) { return b[2] | b[3] << 8; }

// Translates n source indexes through I2COLOR into dst, 16 bytes of pixels
// at a time: the lookups of a group are independent and its store is one
// vector.  A transparent pixel keeps the value under it; that is a select
// on a vector compare, not a branch, since such pixels come at unpredictable
// places.
template <class P, bool Transparent>
static inline void blit_row(P *dst, const unsigned char *src, int64_t n, unsigned char key) {
    constexpr int kLanes = 16 / sizeof(P);
    typedef P Pixels __attribute__((vector_size(16)));
    typedef unsigned char Indexes __attribute__((vector_size(kLanes)));
    const int *lut = I2COLOR;
    int64_t i = 0;
    for (; i + kLanes <= n; i += kLanes) {
        const unsigned char *s = src + i;
        Pixels value = {};
        for (int k = 0; k < kLanes; k++) value[k] = P(lut[s[k]]);
        if constexpr (Transparent) {
            Indexes idx;
            Pixels under;
            memcpy(&idx, s, sizeof idx);
            memcpy(&under, dst + i, sizeof under);
            const Pixels keep = Pixels(__builtin_convertvector(idx, Pixels) == P(key));  // ones on the key
            value = (under & keep) | (value & ~keep);
        }
        memcpy(dst + i, &value, sizeof value);
    }
    for (; i < n; i++) {
        const unsigned char c = src[i];
        if (!Transparent || c != key) dst[i] = P(lut[c]);
    }
}

// Copies source columns [i0, i1) of rows [j0, j1) of the block rectangle at
// (sx, sy) to the buffer rectangle at (x, y).  Destination rows continue on
// the next buffer row when they pass the right edge.
template <class P, bool Transparent>
static void blit(const unsigned char *block, int64_t sx, int64_t sy, int64_t x, int64_t y,
                 int64_t i0, int64_t i1, int64_t j0, int64_t j1, unsigned char key) {
    set_buffer_end<P>();
    const int64_t bw = block_width(block);
    const unsigned char *pixels = block + 4;
    P *fb = reinterpret_cast<P *>(pvx);
    const int64_t npix = buffer_pixels<P>();
    const int64_t stride = Wancho;
    // The common case: every row lies wholly inside the buffer (rows start
    // further on as j grows), so no row needs clipping.
    const int64_t first = (y + j0) * stride + x + i0, end = (y + j1 - 1) * stride + x + i1;
    if (i1 > i0 && j1 > j0 && stride > 0 && first >= 0 && end <= npix) {
        const unsigned char *src = pixels + (sy + j0) * bw + sx + i0;
        P *dst = fb + first;
        for (int64_t j = j0; j < j1; j++, src += bw, dst += stride)
            blit_row<P, Transparent>(dst, src, i1 - i0, key);
        cursor<P>() = fb + end;
        return;
    }
    for (int64_t j = j0; j < j1; j++) {
        const unsigned char *src = pixels + (sy + j) * bw + sx;
        const int64_t off = (y + j) * stride + x;
        Span s = clip_span(off, i1, npix);
        s.a = std::max(s.a, i0);
        if (s.b <= s.a) continue;
        blit_row<P, Transparent>(fb + off + s.a, src + s.a, s.b - s.a, key);
        leave_cursor<P>(off + s.b);
    }
}

template <class P>
static void blit_any(bool transparent, const unsigned char *block, int64_t sx, int64_t sy,
                     int64_t x, int64_t y, int64_t i0, int64_t i1, int64_t j0, int64_t j1,
                     unsigned char key) {
    if (transparent)
        blit<P, true>(block, sx, sy, x, y, i0, i1, j0, j1, key);
    else
        blit<P, false>(block, sx, sy, x, y, i0, i1, j0, j1, key);
}

// Destination coordinates are taken as signed, so a position left of or
// above the buffer drops its pixels instead of wrapping into it.
static int64_t signed_coord(unsigned v) { return static_cast<int>(v); }

void putz(int slot, unsigned x, unsigned y, int sx, int sy, unsigned w, unsigned h) {
    if (!valid_slot(slot) || !grafi[slot]) return;
    const unsigned char *block = grafi[slot];
    const int64_t bw = block_width(block), bh = block_height(block);
    // Only the part of the source rectangle inside the block is copied.
    const int64_t i0 = std::max<int64_t>(0, -int64_t(sx));
    const int64_t i1 = std::min<int64_t>(w, bw - sx);
    const int64_t j0 = std::max<int64_t>(0, -int64_t(sy));
    const int64_t j1 = std::min<int64_t>(h, bh - sy);
    if (i1 <= i0 || j1 <= j0) return;
    const bool transparent = SETIM > 255;
    const auto key = static_cast<unsigned char>(SETIM & 255);
    with_pixel_type([&]<class P>() {
        blit_any<P>(transparent, block, sx, sy, signed_coord(x), signed_coord(y), i0, i1, j0, j1,
                    key);
    });
}

void putblock(int slot, unsigned x, unsigned y) {
    if (!valid_slot(slot) || !grafi[slot]) return;
    const unsigned char *block = grafi[slot];
    const unsigned bw = block_width(block), bh = block_height(block);
    // The loop bounds x + bw and y + bh are 16-bit: a block whose far edge
    // wraps past 65535 draws nothing in that direction.
    const uint16_t x16 = static_cast<uint16_t>(x), y16 = static_cast<uint16_t>(y);
    const int64_t cols = std::max(0, static_cast<uint16_t>(x16 + bw) - int(x16));
    const int64_t rows = std::max(0, static_cast<uint16_t>(y16 + bh) - int(y16));
    with_pixel_type([&]<class P>() {
        blit<P, false>(block, 0, 0, signed_coord(x), signed_coord(y), 0, cols, 0, rows, 0);
    });
}

// The icon's pixels: w x h art pixels (rows stride bytes apart) as a size x
// size square of 32-bit ARGB values (0: transparent) appended to out, the
// colours from a block palette.  Art that fits is scaled by the largest
// whole factor, larger art down to fit, each icon pixel taking the art pixel
// under its centre; the art is centred, the rest of the square transparent.
// background, when not null, is what the art was drawn on (the same layout):
// where the two agree the icon is transparent, as it is on key when keyed.
static void icon_square(const unsigned char *art, const unsigned char *background, int64_t stride, int64_t w,
                        int64_t h, const unsigned char *palette, bool keyed, unsigned char key, int size,
                        std::vector<unsigned long> &out) {
    const int64_t longest = std::max(w, h);
    // The scale num / den: a whole factor, or size / longest.
    const int64_t num = longest <= size ? size / longest : size, den = longest <= size ? 1 : longest;
    const int64_t iw = std::max<int64_t>(1, w * num / den), ih = std::max<int64_t>(1, h * num / den);
    const int64_t ox = (size - iw) / 2, oy = (size - ih) / 2;
    out.push_back(unsigned(size));
    out.push_back(unsigned(size));
    const size_t first = out.size();
    out.resize(first + size_t(size) * size_t(size), 0);
    auto wide = [](unsigned char v6) { return unsigned(v6 << 2 | v6 >> 4); };  // 6 bits to 8
    for (int64_t j = 0; j < ih; j++) {
        const int64_t y = std::min(h - 1, (2 * j + 1) * den / (2 * num));
        for (int64_t i = 0; i < iw; i++) {
            const int64_t x = std::min(w - 1, (2 * i + 1) * den / (2 * num));
            const unsigned char c = art[y * stride + x];
            if ((background && c == background[y * stride + x]) || (keyed && c == key)) continue;
            const unsigned char *rgb = palette + 3 * c;
            out[first + size_t((oy + j) * size + ox + i)] =
                0xff000000u | wide(rgb[0]) << 16 | wide(rgb[1]) << 8 | wide(rgb[2]);
        }
    }
}

// The icon of icono at sizes 16, 32 and 48, as _NET_WM_ICON lists them
// (width, height, pixels; again for each size); false, with out as it was,
// when a rectangle does not lie inside the block.
static bool block_icon(int slot, int sx, int sy, int w, int h, int bx, int by, std::vector<unsigned long> &out) {
    if (!valid_slot(slot) || !grafi[slot] || !grafip[slot] || w <= 0 || h <= 0) return false;
    const unsigned char *block = grafi[slot];
    const int64_t bw = block_width(block), bh = block_height(block);
    auto fits = [&](int64_t x, int64_t y) { return x >= 0 && y >= 0 && x + w <= bw && y + h <= bh; };
    const bool has_background = bx >= 0 && by >= 0;
    if (!fits(sx, sy) || (has_background && !fits(bx, by))) return false;
    const unsigned char *pixels = block + 4;
    const unsigned char *background = has_background ? pixels + by * bw + bx : nullptr;
    std::vector<unsigned long> icon;
    for (int size : {16, 32, 48})
        icon_square(pixels + sy * bw + sx, background, bw, w, h, grafip[slot], SETIM > 255,
                    static_cast<unsigned char>(SETIM & 255), size, icon);
    out = std::move(icon);
    return true;
}

//-----------------------------------------------------------------------------
// [SECTION] Text output and fonts
// tabla, FONTX, FONTY, FONTXX, FONTYY, Mifont.  Buffer mode draws 8x8 cells
// from the glyph table, scaled by FONTX x FONTY; direct mode draws with the
// server font chosen by setfont.
//-----------------------------------------------------------------------------

static constexpr int kGlyphBytes = 2040;

void loadfont(const char *path) {
    pf = open_data_file(path);
    if (!pf) return;  // the glyph table stays as it was
    if (fread(VARI, 1, 1, pf) == 1) {
        size_t got;
        if (VARI[0] == 'S') {
            got = fread(VARI + 1, 1, 9, pf);
            got = fread(tabla, 1, kGlyphBytes, pf);
        } else {
            tabla[0] = static_cast<unsigned char>(VARI[0]);
            got = fread(tabla + 1, 1, kGlyphBytes - 1, pf);
        }
        (void)got;  // glyph bytes a short file lacks keep their values
    }
    fclose(pf);
}

// Draws one glyph cell (8 rows of 8 bits) at buffer offset off, each bit
// sx pixels wide and each row sy pixels tall.  The unscaled case walks one
// cursor along each row; the scaled one computes a running offset.
template <class P, bool Scaled>
static void draw_glyph(const unsigned char *rows, int64_t off, int sx, int sy) {
    set_buffer_end<P>();
    P *fb = reinterpret_cast<P *>(pvx);
    const int64_t npix = buffer_pixels<P>();
    const P ink = index_value<P>(INK), paper = index_value<P>(PAPER);
    const int64_t width = Scaled ? 8 * int64_t(sx) : 8;
    for (int r = 0; r < 8; r++) {
        for (int rep = 0; rep < (Scaled ? sy : 1); rep++, off += Wancho) {
            const Span s = clip_span(off, width, npix);
            if (!Scaled) {
                for (int64_t i = s.a; i < s.b; i++) fb[off + i] = (rows[r] << i) & 0x80 ? ink : paper;
            } else {
                for (int64_t i = s.a; i < s.b; i++)
                    fb[off + i] = (rows[r] << (i / sx)) & 0x80 ? ink : paper;
            }
            if (s.b > s.a) leave_cursor<P>(off + s.b);
        }
    }
}

static const unsigned char kBlankGlyph[8] = {};

// The word one store of glyph pixels writes: 8 bytes for 1-byte pixels
// (a whole glyph row), else 16 (a row of 2-byte pixels, half a row of 4-byte
// ones).
template <int Bytes> struct StoreWord;
template <> struct StoreWord<8> {
    using type = uint64_t;
};
template <> struct StoreWord<16> {
    typedef uint64_t type __attribute__((vector_size(16)));
};

// Masks that spread glyph bits over the pixels of one store word: entry e
// has all bits set in the pixels whose bit of e is 1, the first pixel in
// memory taking e's highest bit (the glyph's leftmost).
template <class P>
struct GlyphMasks {
    static constexpr int kBytes = sizeof(P) == 1 ? 8 : 16;
    static constexpr int kPixels = kBytes / sizeof(P);  // pixels per store: 8, 8 or 4
    static constexpr int kStores = 8 / kPixels;         // stores per glyph row
    using Word = typename StoreWord<kBytes>::type;
    uint64_t word[1 << kPixels][kBytes / 8];
    constexpr GlyphMasks() : word{} {
        constexpr int per_half = 8 / sizeof(P);
        for (int e = 0; e < (1 << kPixels); e++)
            for (int h = 0; h < kBytes / 8; h++) {
                std::array<P, per_half> lanes{};
                for (int j = 0; j < per_half; j++)
                    lanes[j] = (e >> (kPixels - 1 - h * per_half - j)) & 1 ? P(~P(0)) : P(0);
                word[e][h] = std::bit_cast<uint64_t>(lanes);
            }
    }
};
template <class P>
static constexpr GlyphMasks<P> kGlyphMasks{};

// A store word of pixels all equal to value.
template <class P>
static typename GlyphMasks<P>::Word pixel_word(P value) {
    std::array<P, GlyphMasks<P>::kPixels> lanes;
    lanes.fill(value);
    typename GlyphMasks<P>::Word w;
    memcpy(&w, lanes.data(), sizeof w);
    return w;
}

// An unscaled cell wholly inside the buffer: each glyph row is one or two
// stores of paper with the ink bits (diff = ink ^ paper) put in by the mask.
template <class P>
static void draw_cell(P *at, const unsigned char *rows, int64_t stride, typename GlyphMasks<P>::Word paper,
                      typename GlyphMasks<P>::Word diff) {
    using M = GlyphMasks<P>;
    // A private copy of the rows: the frame-buffer stores cannot touch it,
    // so its reads need not wait for them.
    unsigned char glyph[8];
    memcpy(glyph, rows, sizeof glyph);
    for (int r = 0; r < 8; r++, at += stride) {
        const unsigned bits = glyph[r];
        for (int w = 0; w < M::kStores; w++) {
            typename M::Word m;
            memcpy(&m, kGlyphMasks<P>.word[(bits >> (8 - M::kPixels * (w + 1))) & ((1u << M::kPixels) - 1)],
                   sizeof m);
            const typename M::Word v = paper ^ (diff & m);
            memcpy(at + w * M::kPixels, &v, sizeof v);
        }
    }
}

// Glyph rows of a character code.  Code 255 has no glyph in the table: it
// draws a cell of PAPER.
static const unsigned char *glyph_rows(unsigned char c) { return c < 255 ? tabla + 8 * c : kBlankGlyph; }

// Draws count character cells from (x, y), 8 x FONTX pixels apart; the
// pixel size is chosen once for them all.  Unscaled cells that lie wholly
// inside the buffer take the word-store path, the others the guarded one.
template <class P>
static void draw_text(int64_t x, int64_t y, const unsigned char *codes, int count) {
    set_buffer_end<P>();
    P *fb = reinterpret_cast<P *>(pvx);
    const int64_t npix = buffer_pixels<P>(), stride = Wancho;
    if (FONTX != 1 || FONTY != 1) {
        for (int k = 0; k < count; k++, x += 8 * int64_t(FONTX))
            draw_glyph<P, true>(glyph_rows(codes[k]), y * stride + x, FONTX, FONTY);
        return;
    }
    const auto paper = pixel_word(index_value<P>(PAPER));
    const auto diff = pixel_word(index_value<P>(INK)) ^ paper;
    // The whole string inside the buffer: no test per cell.
    const int64_t first = y * stride + x, last_end = first + 8 * int64_t(count - 1) + 7 * stride + 8;
    if (count > 0 && stride > 0 && first >= 0 && last_end <= npix) {
        for (int k = 0; k < count; k++) draw_cell<P>(fb + first + 8 * k, glyph_rows(codes[k]), stride, paper, diff);
        cursor<P>() = fb + last_end;
        return;
    }
    for (int k = 0; k < count; k++, x += 8) {
        const int64_t off = y * stride + x, end = off + 7 * stride + 8;
        if (stride > 0 && off >= 0 && end <= npix) {
            draw_cell<P>(fb + off, glyph_rows(codes[k]), stride, paper, diff);
            cursor<P>() = fb + end;
        } else {
            draw_glyph<P, false>(glyph_rows(codes[k]), off, 1, 1);
        }
    }
}

// The cell of the server font in pixels, from the font's own extents:
// advance, ink left and right of the origin, ascent and descent.
struct ServerCell {
    int width = 6, left = 0, right = 6, ascent = 8, descent = 2;
};
static ServerCell server_cell;

// Draws count characters of the server font at (x, y) in the picture and
// shows the box they may cover: the image-text cells, and any ink beyond.
static void draw_server_text(int x, int y, const char *s, int count) {
    XDrawImageString(Midisplay, picture_drawable(), Migc, x, y + FONTYY, s, count);
    if (count <= 0) return;
    const ServerCell &c = server_cell;
    const int64_t left = wire_coord(x), base = wire_coord(y + FONTYY);
    const int64_t x1 = left + std::min(0, c.left), x2 = left + int64_t(count - 1) * c.width + std::max(c.width, c.right);
    show_drawn({x1, base - c.ascent, x2 - x1, int64_t(c.ascent) + c.descent});
}

void impri(int x, int y, int code) {
    const unsigned char c = static_cast<unsigned char>(code);
    if (!buffer_mode()) {
        setcolor();
        const char ch = static_cast<char>(c);
        draw_server_text(x, y, &ch, 1);
        return;
    }
    if (FONTX <= 0 || FONTY <= 0) return;
    with_pixel_type([&]<class P>() { draw_text<P>(x, y, &c, 1); });
}

void printc(int x, int y, const char *s) {
    setcolor();
    if (!buffer_mode()) {
        draw_server_text(x, y, s, static_cast<int>(strlen(s)));
        return;
    }
    // At most the first 80 characters, each as impri would draw it.
    if (FONTX <= 0 || FONTY <= 0) return;
    int count = 0;
    while (count < 80 && s[count]) count++;
    const auto *codes = reinterpret_cast<const unsigned char *>(s);
    with_pixel_type([&]<class P>() { draw_text<P>(x, y, codes, count); });
}

void printn(int x, int y, int n) {
    memset(VARI, 0, sizeof VARI);
    snprintf(VARI, sizeof VARI, "%d", n);
    printc(x, y, VARI);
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

void setfont(const char *name) {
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
// [SECTION] Keyboard, mouse and line input
// INKEY, INKEY2, NINKEY, NINKEY2 and the pointer globals, filled from the
// event at Mievent; inputc/inputn read a line into VARI with echo.  CIERRE
// notes the window manager's request to close the window (the protocol
// Window identity sets up).
//-----------------------------------------------------------------------------

// First byte of the key's text, 0 when it gives none.
static char key_text() {
    char text[256] = {};
    KeySym sym;
    const int n = XLookupString(&Mievent->xkey, text, sizeof text, &sym, nullptr);
    return n > 0 ? text[0] : 0;
}

void do_KeyPress(void) {
    INKEY = key_text();
    INKEY2 = static_cast<int>(Mievent->xkey.keycode);
    NINKEY = 0;
    NINKEY2 = 0;
}

void do_KeyRelease(void) {
    NINKEY = key_text();
    NINKEY2 = static_cast<int>(Mievent->xkey.keycode);
    INKEY = 0;
    INKEY2 = 0;
}

int inkey(void) {
    const signed char c = static_cast<signed char>(INKEY);
    INKEY = 0;
    return c;
}

int inkey2(void) {
    const int k = INKEY2;
    INKEY2 = 0;
    return k;
}

int CIERRE = 0;

// Whether e is the window manager's request to close the library's window.
static bool is_close_request(const XEvent &e) {
    return e.type == ClientMessage && identity.display == Midisplay && identity.protocols != None &&
           e.xclient.window == Miventana && e.xclient.message_type == identity.protocols &&
           e.xclient.format == 32 && Atom(e.xclient.data.l[0]) == identity.delete_window;
}

void do_ClientMessage(void) {
    if (is_close_request(*Mievent)) CIERRE = 1;
}

static Bool close_request_predicate(Display *, XEvent *e, XPointer) { return is_close_request(*e); }

int cierre(void) {
    XEvent e;
    if (!CIERRE && Midisplay && XCheckIfEvent(Midisplay, &e, close_request_predicate, nullptr)) CIERRE = 1;
    return CIERRE;
}

int xinkey(void) {
    static XEvent event;
    XNextEvent(Midisplay, &event);
    Mievent = &event;
    if (event.type == KeyPress)
        do_KeyPress();
    else if (event.type == KeyRelease)
        do_KeyRelease();
    else if (event.type == ClientMessage)
        do_ClientMessage();
    return inkey();
}

void mouse(int type) {
    static int MX = 0, MY = 0, MK = 0;
    switch (type) {
    case 3:  // KeyRelease: the key event's position, in frame-buffer pixels
        XMOUSE = picture_coord(Mievent->xkey.x);
        YMOUSE = picture_coord(Mievent->xkey.y);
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

void inputc(int x, int y, const char *prompt) {
    // The longest line kept, by the interface's rule: VARI keeps its end
    // zero and room to spare.
    static constexpr int kMaxStored = 38;
    printc(x, y, prompt);
    const int len = static_cast<int>(strnlen(prompt, 79));
    int cx = x + len * FONTXX, n = 0, k = 0;
    const int closing = CIERRE;
    while (k != 10) {
        k = xinkey();
        // A close request ends the line as Return does.
        if (k == 13 || k == 27 || CIERRE != closing) break;
        if (k == 0) continue;
        if (k == 8) {
            if (n > 0) {
                cx -= FONTXX;
                n--;
                impri(cx, y, ' ');
            }
            continue;
        }
        impri(cx, y, k & 255);
        if (n < kMaxStored) {
            cx += FONTXX;
            VARI[n++] = static_cast<char>(k);
        }
    }
    VARI[n] = 0;
}

int inputn(int x, int y, const char *prompt) {
    inputc(x, y, prompt);
    return static_cast<int>(atol(VARI));
}

//-----------------------------------------------------------------------------
// [SECTION] Clock and waits
// A centisecond clock from the time of day that wraps every 4096 s, and
// waits in units of 4 cs.  The waits sleep between readings instead of
// spinning and measure elapsed time modulo the wrap.  Every sleep of the
// library, the audio thread's included, goes through sleep_us, which can
// also wake for the display connection (esperaevento).
//-----------------------------------------------------------------------------

// Nanoseconds on the monotonic clock, which no change of the time of day moves.
static int64_t monotonic_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Sleeps the calling thread for us microseconds, to the end even when a
// signal interrupts it.  With a descriptor, it wakes as soon as that has
// something to read, and us < 0 sets no time limit; true when it woke so.
static bool sleep_us(int64_t us, int wake_fd = -1) {
    if (wake_fd < 0 && us <= 0) return false;
    const int64_t until = monotonic_ns() + us * 1000;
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
            const int64_t ns = std::max<int64_t>(until - monotonic_ns(), 0);
            left = {time_t(ns / 1000000000), long(ns % 1000000000)};
            limit = &left;
        }
        const int n = ppoll(&p, 1, limit, nullptr);
        if (n > 0) return true;   // readable, or the connection has ended
        if (n == 0 || errno != EINTR) return false;
    }
}

static constexpr unsigned kClockWrap = 4096 * 100;  // centiseconds
static constexpr unsigned kLongestWait = 500;        // centiseconds

struct ClockReading {
    unsigned cs;     // the Ctime value
    long usec_left;  // microseconds until the next centisecond step
};
static ClockReading read_clock() {
    timeval tv;
    gettimeofday(&tv, nullptr);
    return {static_cast<unsigned>(tv.tv_sec & 0xfff) * 100 + static_cast<unsigned>(tv.tv_usec / 10000),
            10000 - tv.tv_usec % 10000};
}

unsigned int Ctime(void) { return read_clock().cs; }

static unsigned elapsed_since(unsigned start, unsigned now) {
    return (now + kClockWrap - start) % kClockWrap;
}

void waitx(int n) {
    const unsigned start = Ctime();
    const unsigned length = 4u * static_cast<unsigned>(n);  // wraps for negative n
    if (length - elapsed_since(start, Ctime()) > kLongestWait) return;
    for (;;) {
        const ClockReading now = read_clock();
        const unsigned done = elapsed_since(start, now.cs);
        if (done >= length) return;
        // Sleep towards the target, a few ms at a time at most.
        const long left = long(length - done - 1) * 10000 + now.usec_left;
        sleep_us(std::min(left, 4000L));
    }
}

void espera(int n) { waitx(n); }

void waits(int s) { waitx(static_cast<int>(25u * static_cast<unsigned>(s))); }

void waitm(int us) { sleep_us(us); }

// Sleeps until the queue holds an event that wanted accepts, reading what
// the connection brings, or us microseconds pass (us < 0: no limit).  Takes
// no event: the caller takes what came, as it would have without waiting.
// True when one is queued.
static bool wait_for_queued(int64_t us, bool (*wanted)(const XEvent &)) {
    struct Search {
        bool (*wanted)(const XEvent &);
        bool found;
    } search{wanted, false};
    // A predicate that takes nothing: XCheckIfEvent sends what is buffered,
    // reads what has come and shows every queued event once.
    const auto look = [](Display *, XEvent *e, XPointer arg) -> Bool {
        Search &s = *reinterpret_cast<Search *>(arg);
        s.found = s.found || s.wanted(*e);
        return False;
    };
    const int64_t until = monotonic_ns() + us * 1000;
    for (;;) {
        XEvent unused;
        search.found = false;
        XCheckIfEvent(Midisplay, &unused, look, reinterpret_cast<XPointer>(&search));
        if (search.found) return true;
        const int64_t left_us = us < 0 ? -1 : (until - monotonic_ns()) / 1000;
        if (us >= 0 && left_us <= 0) return false;
        // What comes may be a reply, part of an event or an event not
        // wanted: look again, then sleep on.
        if (!sleep_us(left_us, ConnectionNumber(Midisplay))) return false;
    }
}

static bool any_event(const XEvent &) { return true; }

int esperaevento(int ms) { return wait_for_queued(ms < 0 ? -1 : int64_t(ms) * 1000, any_event); }

// Events that ask nothing of a program waiting for keys: a key let go, the
// pointer moving over the window.
static bool wakes_for_keys(const XEvent &e) { return e.type != KeyRelease && e.type != MotionNotify; }

int esperatecla(int ms) { return wait_for_queued(ms < 0 ? -1 : int64_t(ms) * 1000, wakes_for_keys); }

//-----------------------------------------------------------------------------
// [SECTION] Sound
// Sbeep sets the tone of a square-wave beeper that a small audio thread
// plays through ALSA's "default" device; SETSONIDO switches it off and on.
// Sbeep only stores the tone and wakes the thread, so it never waits for the
// device.  The thread opens the device when it starts (at an opening mode,
// or at the first tone), keeps a few ms of samples queued while a tone
// sounds (by the device's fill, or by the monotonic clock for a device that
// takes samples at once), and sleeps with the stream stopped when nothing
// sounds.  A closing mode ends it.
// The ALSA calls live in AlsaOut alone.  Relies on the clock's sleep_us.
//-----------------------------------------------------------------------------

int SETSONIDO = 1;

namespace {

constexpr unsigned kRate = 48000;                  // samples per second
constexpr double kPeak = 0.125 * 32767;            // square-wave level: -18 dB of full scale
constexpr int kRampFrames = kRate * 2 / 1000;      // 2 ms fade at each start and stop
constexpr unsigned kHighestTone = 20000;           // Hz; above it a tone is inaudible and would alias
constexpr int64_t kLeadFrames = kRate * 6 / 1000;  // written ahead of the clock, 6 ms...
constexpr int64_t kMaxLeadFrames = kRate / 50;     // ...raised on underruns up to 20 ms
constexpr int64_t kLowFrames = kRate * 3 / 1000;   // the thread tops up when 3 ms are left
constexpr unsigned kBufferUs = 10000;              // the device buffer asked for: all that is ever queued
constexpr int64_t kPlayOutNs = 50000000;           // longest wait for a device to play out
constexpr uint32_t kQuit = 0x10000;                // request: close the device, end the thread

// The tone asked for (Hz, 0: silence) or kQuit.  Sbeep writes it, the audio
// thread reads it.
std::atomic<uint32_t> sound_request{0};
// The audio thread while it runs, and the process that started it: a child
// made by fork has no audio thread to stop.  On the heap, so that nothing
// destroys it at exit before stop_sound has ended it.
std::thread *sound_thread = nullptr;
pid_t sound_process = 0;
std::atomic<bool> sound_reported{false};  // the one line on stderr has been printed

void report_no_sound(const char *why) {
    if (!sound_reported.exchange(true)) fprintf(stderr, "Sonido no disponible: %s\n", why);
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
    int64_t start = monotonic_ns(), written = 0;
    int64_t end_of_tone = 0;  // clock time the fade-out ended being written, 0 while sounding
    int64_t tail = 0;         // frames of silence written since then
    int64_t left = -1;        // frames the device held when the thread last looked, -1: none yet
    const auto ran_dry = [&] {
        if (pacing.holds)
            pacing.fill = std::min(pacing.fill + out.period(), out.buffer());
        else
            pacing.clock_lead = std::min(pacing.clock_lead + kRate * 4 / 1000, kMaxLeadFrames);
        start = monotonic_ns();
        written = 0;
        left = -1;
    };
    for (;;) {
        const uint32_t request = sound_request.load(std::memory_order_acquire);
        const uint32_t tone = request == kQuit ? 0 : request;
        const int64_t now = monotonic_ns();
        const int64_t queued = out.queued();
        if (queued == AlsaOut::kUnderrun) {
            ran_dry();
            continue;
        }
        if (queued < 0) {
            report_no_sound(snd_strerror(int(queued)));
            return false;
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
                sleep_us(2000);
                continue;
            }
        } else {
            end_of_tone = 0;
        }
        if (ahead < goal) {
            const int64_t n =
                tone || faded ? goal - ahead : std::min(goal - ahead, beeper.fade_frames());
            const long k = out.write(beeper, n, tone);
            if (k == AlsaOut::kUnderrun) {
                ran_dry();
                continue;
            }
            if (k < 0) {
                report_no_sound(snd_strerror(int(k)));
                return false;
            }
            written += k;
            ahead += k;
            if (faded) tail += k;
        }
        left = pacing.holds ? ahead : -1;
        if (pacing.holds)
            sleep_us(std::clamp<int64_t>(out.period() * 500000 / kRate, 1000, 5000));
        else
            sleep_us(std::max<int64_t>(ahead - kLowFrames, kRate / 1000) * 1000000 / kRate);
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

// Stops any tone, closes the device and ends the audio thread.
static void stop_sound() {
    if (!sound_thread || sound_process != getpid()) return;
    sound_request.store(kQuit, std::memory_order_release);
    sound_request.notify_one();
    sound_thread->join();
    delete sound_thread;
    sound_thread = nullptr;
    sound_request.store(0);
}

// Starts the audio thread, which opens the device, unless it runs already
// or sound is switched off.
static void start_sound() {
    if (!SETSONIDO || sound_thread) return;
    static const bool stop_at_exit = atexit(stop_sound) == 0;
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

void Sbeep(unsigned short frequency) {
    const uint32_t tone = SETSONIDO && frequency <= kHighestTone ? frequency : 0;
    if (tone) start_sound();
    sound_request.store(tone, std::memory_order_release);
    sound_request.notify_one();
}

//-----------------------------------------------------------------------------
// [SECTION] Error messages and placeholder routines
// error draws a Spanish message at (0, 0); the rest are interface routines
// that do nothing or say they are not implemented.
//-----------------------------------------------------------------------------

void error(int code) {
    const char *message = code == 2    ? "Fichero no encontrado"
                          : code == 8  ? "Memoria insuficiente"
                          : code == 13 ? "Dato invalido"
                                       : "Error desconocido";
    printc(0, 0, message);
}

void fade(void) {}
void sonido(void) {}
void getz(void) { printf("rutina de getz no implementada "); }
void getblock(void) { printf("rutina de getblock no implementada "); }
void mouses(void) { printf("rutina mouses no implementada"); }
