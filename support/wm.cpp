#include "wm.h"

#include "files.h"
#include "gamedriver.h"

#include <X11/Xutil.h>

#include <csignal>
#include <unistd.h>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>

namespace talotest {

namespace {

// Tests every 2 ms until the test holds, for up to ms.
bool wait_for(const std::function<bool()> &test, int ms) { return gamedriver::wait_until(test, ms, 2); }

int map_state(Display *d, Window w) {
    XWindowAttributes a;
    return XGetWindowAttributes(d, w, &a) ? a.map_state : -1;
}

}  // namespace

WindowManager::WindowManager(const std::string &display, Kind kind) {
    // Windows are placed without asking the user to place them; the fonts
    // are ones every X server has (without them twm manages no window).
    // F12 in a window is its close button (f.delete: WM_DELETE_WINDOW when
    // the window takes it).  openbox runs on its own defaults, with no
    // session and its files in the scratch directory.
    const std::string config = config_dir_ / "twmrc";
    if (!config_dir_.made() ||
        (kind == kTwm && !write_file(config, "RandomPlacement\nNoGrabServer\n"
                                             "TitleFont \"fixed\"\nResizeFont \"fixed\"\nMenuFont \"fixed\"\n"
                                             "IconFont \"fixed\"\nIconManagerFont \"fixed\"\n"
                                             "\"F12\" = : window : f.delete\n")))
        return;
    pid_ = fork();
    if (pid_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        const int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) {
            dup2(devnull, 1);
            dup2(devnull, 2);
        }
        if (kind == kOpenbox) {
            setenv("DISPLAY", display.c_str(), 1);
            setenv("XDG_CONFIG_HOME", config_dir_.path().c_str(), 1);
            setenv("XDG_CACHE_HOME", config_dir_.path().c_str(), 1);
            execlp("openbox", "openbox", "--sm-disable", static_cast<char *>(nullptr));
        } else {
            execlp("twm", "twm", "-display", display.c_str(), "-f", config.c_str(), static_cast<char *>(nullptr));
        }
        _exit(127);
    }
    if (pid_ < 0) return;
    // Managing means holding the redirection of the root window's children.
    Display *d = XOpenDisplay(display.c_str());
    if (!d) return;
    ok_ = wait_for(
        [&] {
            XWindowAttributes a;
            return XGetWindowAttributes(d, DefaultRootWindow(d), &a) && (a.all_event_masks & SubstructureRedirectMask);
        },
        5000);
    XCloseDisplay(d);
}

WindowManager::~WindowManager() {
    if (pid_ > 0) {
        // twm acts on SIGTERM only when an X event wakes it: give it a
        // moment, then end it.
        kill(pid_, SIGTERM);
        if (!wait_for([&] { return waitpid(pid_, nullptr, WNOHANG) == pid_; }, 500)) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
}

Desktop::Desktop(int depth, const std::string &size, bool managed) : server_(depth, {}, size) {
    if (!server_.ok()) {
        failure_ = "Xvfb did not start";
        return;
    }
    if (!managed) return;
    manager_ = std::make_unique<WindowManager>(server_.display());
    if (!manager_->ok()) failure_ = "twm did not start";
}

bool wait_managed(Display *d, Window win) {
    return wait_for(
        [&] {
            Window root, parent, *children = nullptr;
            unsigned n = 0;
            if (!XQueryTree(d, win, &root, &parent, &children, &n)) return false;
            if (children) XFree(children);
            return parent != root && map_state(d, win) == IsViewable;
        },
        5000);
}

Window cover_window(Display *d, Window win, int x, int y, int w, int h, unsigned long pixel) {
    int rx, ry;
    Window child;
    XTranslateCoordinates(d, win, DefaultRootWindow(d), x, y, &rx, &ry, &child);
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = pixel;
    const Window cover = XCreateWindow(d, DefaultRootWindow(d), rx, ry, unsigned(w), unsigned(h), 0, CopyFromParent,
                                       InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
    XMapRaised(d, cover);
    XSync(d, False);
    return cover;
}

void remove_cover(Display *d, Window cover) {
    XUnmapWindow(d, cover);
    XDestroyWindow(d, cover);
    XSync(d, False);
}

bool iconify(Display *d, Window win) {
    XIconifyWindow(d, win, DefaultScreen(d));
    XSync(d, False);
    return wait_for([&] { return map_state(d, win) == IsUnmapped; }, 5000);
}

bool deiconify(Display *d, Window win) {
    XMapWindow(d, win);
    XSync(d, False);
    return wait_for([&] { return map_state(d, win) == IsViewable; }, 5000);
}

void send_close_request(Display *d, Window win) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = win;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, win, False, NoEventMask, &e);
    XSync(d, False);
}

}  // namespace talotest
