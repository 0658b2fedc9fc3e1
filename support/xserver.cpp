/*
 * Runs the library under test against one Xvfb per process and lets tests drive its window and
 * read back pixels and events. Two X connections are at work: Midisplay, which carries the
 * library's drawing and events, and a separate one that sends keys, motion and buttons through
 * XTest. The server keeps order only within a connection, so XSync on one comes before work on the
 * other that depends on it. The shared server has to run before a display is opened, and the
 * library window has to be open before helpers that use Miventana or pvx.
 */
#include "xserver.h"

#include <gtest/gtest-spi.h>

#include "gamedriver.h"
#include "taloxx.h"
#include "xtest_keys.h"

#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <unistd.h>

namespace talotest {

void best_of(int takes, const std::function<void()> &take) {
    // Only the first takes - 1 runs are held back: with takes = 3, runs 1 and 2 go through the
    // loop and the third reports straight to gtest. With takes of 1 or less, take runs once,
    // unheld.
    for (int k = 1; k < takes; k++) {
        ::testing::TestPartResultArray failures;
        {
            // Holds failures raised on this thread only; those from other threads still reach
            // gtest. The inner scope restores normal reporting before the next take.
            const ::testing::ScopedFakeTestPartResultReporter held(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
            take();
        }
        if (failures.size() == 0) return;
        const ::testing::TestPartResult &first = failures.GetTestPartResult(0);
        printf("take %d of %d failed at %s:%d; taken again\n", k, takes, first.file_name() ? first.file_name() : "?",
               first.line_number());
    }
    take();
}

int test_depth() {
    const char *d = getenv("TALO_TEST_DEPTH");
    return d && *d ? atoi(d) : 24;
}

Xserver::Xserver(int depth, const std::vector<std::string> &extra) : xvfb::Server(depth, extra) {
    if (!ok()) {
        fprintf(stderr, "Xvfb did not start\n");
        abort();
    }
}

int test_visual_class() {
    const char *c = getenv("TALO_TEST_VISUAL_CLASS");
    return c && *c ? atoi(c) : -1;
}

Xserver &shared_server() {
    // The static keeps only a pointer, so the server ends when ServerEnvironment deletes it, not
    // at static destruction. Nothing may call shared_server() after that.
    static Xserver *server = [] {
        std::vector<std::string> extra;
        if (test_visual_class() >= 0) extra = {"-cc", std::to_string(test_visual_class())};
        auto *s = new Xserver(test_depth(), extra);
        s->make_default();
        return s;
    }();
    return *server;
}

namespace {
// Starts the shared server before the first test and stops it after the last.
class ServerEnvironment : public ::testing::Environment {
public:
    void SetUp() override { shared_server(); }
    void TearDown() override { delete &shared_server(); }
};
// Registered during static initialisation, before main runs the tests; gtest takes ownership of
// the environment.
const auto *registered = ::testing::AddGlobalTestEnvironment(new ServerEnvironment);
}  // namespace

void open_library_window(int m) {
    static bool opened = false;
    if (!opened) {
        // Sets DISPLAY before mode(m) opens the library's connection. As only the first call gets
        // here, m has no effect on later ones.
        shared_server();
        mode(m);
        opened = true;
        XSync(Midisplay, False);
    }
    SETBUFFER = 1;
    memset(pvx, 0, tamaBuffer);
}

void use_ink_and_paper(int ink, int ink_value, int paper, int paper_value) {
    I2COLOR[ink] = ink_value;
    I2COLOR[paper] = paper_value;
    INK = ink;
    PAPER = paper;
    FONTX = FONTY = 1;
}

XImage *grab_window(int x, int y, int w, int h) {
    XSync(Midisplay, False);
    // The window must be viewable and the rectangle inside it and on the screen, or the server
    // answers with a BadMatch error.
    return XGetImage(Midisplay, Miventana, x, y, w, h, AllPlanes, ZPixmap);
}

unsigned long window_pixel(int x, int y) {
    XImage *img = grab_window(x, y, 1, 1);
    unsigned long v = XGetPixel(img, 0, 0);
    XDestroyImage(img);
    return v;
}

uint32_t fb_pixel(int x, int y) {
    // Counted in pixels, not bytes, as the casts below scale it: with Wancho 640, pixel (3, 2) is
    // at 1283. The point must lie inside the buffer.
    size_t off = size_t(y) * Wancho + x;
    switch (nbscreen) {
    case 1: return reinterpret_cast<uint8_t *>(pvx)[off];
    case 2: return reinterpret_cast<uint16_t *>(pvx)[off];
    default: return reinterpret_cast<uint32_t *>(pvx)[off];
    }
}

void set_fb_pixel(int x, int y, uint32_t v) {
    const size_t off = size_t(y) * Wancho + x;
    switch (nbscreen) {
    case 1: reinterpret_cast<uint8_t *>(pvx)[off] = uint8_t(v); break;
    case 2: reinterpret_cast<uint16_t *>(pvx)[off] = uint16_t(v); break;
    default: reinterpret_cast<uint32_t *>(pvx)[off] = v; break;
    }
}

uint32_t fb_value(int n) {
    // The index wraps to 0-255, and the mask cuts the colour to what a pixel of this depth stores,
    // so the result compares equal to fb_pixel.
    if (Midepth == 8) return uint32_t(I2COLOR[n & 0xff]) & 0xff;
    if (Midepth == 15 || Midepth == 16) return uint32_t(I2COLOR[n & 0xff]) & 0xffff;
    return uint32_t(I2COLOR[n & 0xff]);
}

uint32_t blit_value(int n) { return fb_value(n); }

unsigned long window_value(int n) { return ICOLOR[n & 0xff]; }

ColormapFiller::ColormapFiller(int leave) {
    dpy_ = XOpenDisplay(shared_server().display().c_str());
    if (!dpy_) return;
    const int cls = DefaultVisual(dpy_, DefaultScreen(dpy_))->c_class;
    if (cls != PseudoColor && cls != GrayScale) return;
    const Colormap cmap = DefaultColormap(dpy_, DefaultScreen(dpy_));
    for (int k = 0; k < 125; k++) {
        XColor c{};
        // Steps are 0, 16384, 32768, 49152 and 65535. Without the limit the last, 65536, would
        // wrap to 0 in 16 bits.
        auto level = [](int i) { return static_cast<unsigned short>(std::min(65535, i * 0x4000)); };
        // k is read as a three-digit number in base 5, red lowest: k = 37 gives red 2, green 2,
        // blue 1.
        c.red = level(k % 5);
        c.green = level(k / 5 % 5);
        c.blue = level(k / 25);
        c.flags = DoRed | DoGreen | DoBlue;
        if (XAllocColor(dpy_, cmap, &c)) taken_++;
    }
    std::vector<XColor> ramp;
    // Asks for one cell at a time until the server refuses, since a larger request fails whole
    // when too few cells are left.
    for (unsigned long cell; XAllocColorCells(dpy_, cmap, False, nullptr, 0, &cell, 1);) {
        XColor c{};
        c.pixel = cell;
        c.flags = DoRed | DoGreen | DoBlue;
        ramp.push_back(c);
    }
    // Dividing by size + 1 keeps the ramp off pure black and white: three cells get 16383, 32767
    // and 49151.
    for (size_t k = 0; k < ramp.size(); k++)
        ramp[k].red = ramp[k].green = ramp[k].blue =
            static_cast<unsigned short>(65535 * (k + 1) / (ramp.size() + 1));
    if (!ramp.empty()) XStoreColors(dpy_, cmap, ramp.data(), int(ramp.size()));
    // At most the whole ramp is given back, from its bright end; the cube's colours stay
    // allocated.
    const int freed = std::min<int>(leave, int(ramp.size()));
    std::vector<unsigned long> back;
    for (int k = 0; k < freed; k++) back.push_back(ramp[ramp.size() - 1 - size_t(k)].pixel);
    if (!back.empty()) XFreeColors(dpy_, cmap, back.data(), int(back.size()), 0);
    taken_ += int(ramp.size()) - freed;
    XSync(dpy_, False);
}

ColormapFiller::~ColormapFiller() {
    // Closing the connection makes the server release the cells it allocated.
    if (dpy_) XCloseDisplay(dpy_);
}

static Display *input_display() {
    static Display *d = XOpenDisplay(shared_server().display().c_str());
    return d;
}

void focus_library_window() {
    Display *d = input_display();
    // Gets the library's pending map request to the server before the other connection asks about
    // the window.
    XSync(Midisplay, False);
    // The window must be viewable before it can take the focus.
    for (int i = 0; i < 200; i++) {
        XWindowAttributes a;
        XGetWindowAttributes(d, Miventana, &a);
        if (a.map_state == IsViewable) break;
        // 200 tries 5 ms apart give the window about a second to show.
        usleep(5000);
    }
    XSetInputFocus(d, Miventana, RevertToPointerRoot, CurrentTime);
    XSync(d, False);
}

void press_key(KeySym ks) { xtest::press(input_display(), ks); }
void release_key(KeySym ks) { xtest::release(input_display(), ks); }
void tap_key(KeySym ks) { xtest::tap(input_display(), ks); }
void type_text(const std::string &text) { xtest::type(input_display(), text); }

void tap_with(KeySym modifier, KeySym ks) {
    press_key(modifier);
    tap_key(ks);
    release_key(modifier);
}

void move_pointer(int x, int y) {
    Display *d = input_display();
    int rx, ry;
    Window child;
    XSync(Midisplay, False);
    // XTest places the pointer in root coordinates, so the window's position is added first; the
    // XSync above lets pending library requests take effect before it is asked for.
    XTranslateCoordinates(d, Miventana, DefaultRootWindow(d), x, y, &rx, &ry, &child);
    XTestFakeMotionEvent(d, DefaultScreen(d), rx, ry, CurrentTime);
    XSync(d, False);
}

static void fake_button(unsigned button, bool down) {
    Display *d = input_display();
    XTestFakeButtonEvent(d, button, down, CurrentTime);
    XSync(d, False);
}

void press_button(unsigned button) { fake_button(button, true); }
void release_button(unsigned button) { fake_button(button, false); }

void discard_events() {
    // Events from XTest on the other connection were sent before its XSync
    // returned, so one round trip here has them all in the queue.
    XSync(Midisplay, True);
}

bool wait_for_event(int ms) {
    return gamedriver::wait_until([] { return XPending(Midisplay) > 0; }, ms, 2);
}

int queued_presses(KeySym ks) {
    struct Count {
        KeyCode code;
        // Looked up beforehand because an XCheckIfEvent predicate must not call Xlib. Keysyms on
        // the same key, such as a and A, count together.
        int n;
    } count{XKeysymToKeycode(Midisplay, ks), 0};
    XSync(Midisplay, False);
    XEvent unused;
    // A predicate that takes nothing sees every queued event once.
    XCheckIfEvent(
        Midisplay, &unused,
        [](Display *, XEvent *e, XPointer arg) {
            auto *c = reinterpret_cast<Count *>(arg);
            if (e->type == KeyPress && e->xkey.keycode == c->code) c->n++;
            return False;
        },
        reinterpret_cast<XPointer>(&count));
    return count.n;
}

// Takes the events queued on Midisplay into ev, handing each to take, until
// take accepts one (true) or ms pass without one (false).
static bool take_events_until(XEvent &ev, const std::function<bool(XEvent &)> &take, int ms) {
    return gamedriver::wait_until(
        [&] {
            // Refused events are lost, while those behind the accepted one stay queued for the
            // next call.
            while (XPending(Midisplay) > 0) {
                XNextEvent(Midisplay, &ev);
                if (take(ev)) return true;
            }
            return false;
        },
        ms, 2);
}

bool next_event(int type, XEvent &ev, int ms) {
    return take_events_until(ev, [type](XEvent &e) { return e.type == type; }, ms);
}

// Presses and releases both go to their handlers, whichever is awaited; other events are dropped.
// After a tap, a call for the press leaves the release queued, while a call for the release
// handles both.
bool dispatch_until_key(bool want_release, int ms) {
    static XEvent ev;  // Mievent points here after the call
    return take_events_until(
        ev,
        [want_release](XEvent &e) {
            Mievent = &e;
            if (e.type == KeyPress) {
                do_KeyPress();
                return !want_release;
            }
            if (e.type == KeyRelease) {
                do_KeyRelease();
                return want_release;
            }
            return false;
        },
        ms);
}

}  // namespace talotest
