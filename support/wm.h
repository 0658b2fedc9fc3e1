// A real window manager (twm, reparenting) on a test display, and the moves a
// desktop makes on a program's window: covering it with another window and
// iconifying it, each undone again, and asking it to close.
#pragma once

#include "files.h"
#include "xvfb.h"

#include <X11/Xlib.h>

#include <sys/types.h>

#include <memory>
#include <string>

namespace talotest {

class WindowManager {
public:
    // twm, a reparenting manager without the desktop's newer hints; openbox,
    // one that offers them (the fullscreen state among them).
    enum Kind { kTwm, kOpenbox };
    // Starts the manager on display and waits until it manages the screen.
    // Under twm F12 pressed in a window asks it to close, as its close
    // button does.
    explicit WindowManager(const std::string &display, Kind kind = kTwm);
    ~WindowManager();
    WindowManager(const WindowManager &) = delete;
    WindowManager &operator=(const WindowManager &) = delete;
    bool ok() const { return ok_; }

private:
    TempDir config_dir_{"talo-twm"};   // its configuration file
    pid_t pid_ = -1;
    bool ok_ = false;
};

// A private Xvfb at depth and size, managed by twm when asked: what the
// drivers run the game on.  When either does not start, failure() says
// which.
class Desktop {
public:
    Desktop(int depth, const std::string &size, bool managed);
    bool ok() const { return failure_ == nullptr; }
    const char *failure() const { return failure_; }
    const xvfb::Server &server() const { return server_; }
    const std::string &display() const { return server_.display(); }

private:
    xvfb::Server server_;
    std::unique_ptr<WindowManager> manager_;
    const char *failure_ = nullptr;
};

// Waits (up to 5 s) until the window manager has framed win and win is
// viewable.  False on a timeout.
bool wait_managed(Display *d, Window win);

// Maps an unmanaged window of a solid pixel over the part x, y, w, h of win
// (in win's pixels) and returns it once the server has drawn it.
Window cover_window(Display *d, Window win, int x, int y, int w, int h, unsigned long pixel);
// Unmaps and destroys the cover; returns once the server has done it.
void remove_cover(Display *d, Window cover);
// Asks the window manager to iconify win, then to map it again; each waits
// (up to 5 s) until win is unmapped, then viewable.  False on a timeout.
bool iconify(Display *d, Window win);
bool deiconify(Display *d, Window win);
// Sends win the message a window manager's close button sends
// (WM_DELETE_WINDOW in WM_PROTOCOLS) and returns once the server has it.
void send_close_request(Display *d, Window win);

}  // namespace talotest
