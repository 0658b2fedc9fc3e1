// TALO's X11 backend: the gamepads, through the Linux evdev interface
// (/dev/input/event*, read with libevdev).  Each pad's buttons, cross and
// left stick as the library's pad events (TALO_BOTON, TALO_BOTON_SUELTA);
// the state here is this file's own.
//
// Index of this file
//   [SECTION] Pads and their buttons
//   [SECTION] Finding pads: at the start and when plugged in
//   [SECTION] Reading
//
// The input directory is /dev/input, or the one TALO_ENTRADAS names.  A
// FIFO named event* there is read as a recorded stream of struct
// input_event from a standard pad (the one stream_device describes): the
// way tests feed a pad to the library on machines that cannot make one.

#include "evdev.h"

#include <libevdev/libevdev.h>
#include <linux/input.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using core::pad_bit;
using core::PadButtons;

//-----------------------------------------------------------------------------
// [SECTION] Pads and their buttons
// A pad is a device with a pad's south button (BTN_SOUTH): keyboards, mice
// and joysticks without one are left alone.  Its state is kept from its
// events, and compared at each report (SYN_REPORT) with what was reported
// last: a direction is held while the cross (as a hat or as buttons) or the
// stick holds it.
//-----------------------------------------------------------------------------

namespace {

struct Axis {
    int low = 0, high = 0, value = 0;
    // The value in [-1, 1] from the middle of the range.
    double centred() const { return high > low ? 2.0 * (value - low) / (high - low) - 1.0 : 0.0; }
};

struct Pad {
    std::string name;             // its file in the input directory
    int fd = -1;
    // What it has: read from the device, or a stream's description.
    std::unique_ptr<libevdev, void (*)(libevdev *)> dev{nullptr, libevdev_free};
    bool stream = false;          // a recorded stream (a FIFO) rather than a device
    std::vector<uint8_t> partial; // a stream's bytes short of a whole record
    int number = 0;               // codigo of its events
    PadButtons keys = 0;          // held by EV_KEY: the buttons and the cross's buttons
    int hat_x = 0, hat_y = 0;     // the cross as a hat: -1, 0, 1
    Axis stick_x, stick_y;
    PadButtons stick = 0;         // the stick's directions, with their dead zone
    PadButtons reported = 0;
};

std::vector<Pad> pads;
int watch = -1;   // inotify on the input directory
std::string directory;
std::vector<Evento> held_at_start;   // what the pads found at the start hold

// The library's button for an EV_KEY code; 0 for one it does not report.
int button_of(unsigned code) {
    switch (code) {
    case BTN_SOUTH: return TALO_MANDO_SUR;
    case BTN_EAST: return TALO_MANDO_ESTE;
    case BTN_WEST: return TALO_MANDO_OESTE;
    case BTN_NORTH: return TALO_MANDO_NORTE;
    case BTN_TL: return TALO_MANDO_HOMBRO_IZQ;
    case BTN_TR: return TALO_MANDO_HOMBRO_DER;
    case BTN_SELECT: return TALO_MANDO_SELECCION;
    case BTN_START: return TALO_MANDO_INICIO;
    case BTN_DPAD_UP: return TALO_MANDO_ARRIBA;
    case BTN_DPAD_DOWN: return TALO_MANDO_ABAJO;
    case BTN_DPAD_LEFT: return TALO_MANDO_IZQUIERDA;
    case BTN_DPAD_RIGHT: return TALO_MANDO_DERECHA;
    default: return 0;
    }
}

PadButtons hat_directions(const Pad &p) {
    return (p.hat_x < 0 ? pad_bit(TALO_MANDO_IZQUIERDA) : 0) | (p.hat_x > 0 ? pad_bit(TALO_MANDO_DERECHA) : 0) |
           (p.hat_y < 0 ? pad_bit(TALO_MANDO_ARRIBA) : 0) | (p.hat_y > 0 ? pad_bit(TALO_MANDO_ABAJO) : 0);
}

// The pad's buttons now, reported as events where they changed.
void report(Pad &p, std::vector<Evento> &out) {
    p.stick = core::stick_directions(p.stick_x.centred(), p.stick_y.centred(), p.stick);
    const PadButtons now = p.keys | hat_directions(p) | p.stick;
    core::pad_changes(p.number, p.reported, now, out);
    p.reported = now;
}

void apply(Pad &p, const input_event &ev, std::vector<Evento> &out) {
    switch (ev.type) {
    case EV_KEY:
        if (const int b = button_of(ev.code)) p.keys = ev.value ? p.keys | pad_bit(b) : p.keys & ~pad_bit(b);
        break;
    case EV_ABS:
        if (ev.code == ABS_HAT0X) p.hat_x = ev.value;
        if (ev.code == ABS_HAT0Y) p.hat_y = ev.value;
        if (ev.code == ABS_X) p.stick_x.value = ev.value;
        if (ev.code == ABS_Y) p.stick_y.value = ev.value;
        break;
    case EV_SYN:
        if (ev.code == SYN_REPORT) report(p, out);
        break;
    default: break;
    }
}

// The stick's range and the state the device has now (a stream starts at rest).
void take_state(Pad &p) {
    const auto axis = [&](unsigned code, Axis &a) {
        if (const input_absinfo *info = libevdev_get_abs_info(p.dev.get(), code)) a = {info->minimum, info->maximum, info->value};
    };
    axis(ABS_X, p.stick_x);
    axis(ABS_Y, p.stick_y);
    int v = 0;
    if (libevdev_fetch_event_value(p.dev.get(), EV_ABS, ABS_HAT0X, &v)) p.hat_x = v;
    if (libevdev_fetch_event_value(p.dev.get(), EV_ABS, ABS_HAT0Y, &v)) p.hat_y = v;
    for (unsigned code = BTN_SOUTH; code <= BTN_DPAD_RIGHT; code++)
        if (button_of(code) && libevdev_fetch_event_value(p.dev.get(), EV_KEY, code, &v) && v) p.keys |= pad_bit(button_of(code));
}

// A recorded stream's pad: the four face buttons, the shoulders, Select and
// Start, the cross as a hat and as buttons, a stick of range 0..255.
libevdev *stream_device() {
    libevdev *dev = libevdev_new();
    libevdev_set_name(dev, "TALO recorded pad");
    for (unsigned code : {BTN_SOUTH, BTN_EAST, BTN_WEST, BTN_NORTH, BTN_TL, BTN_TR, BTN_SELECT, BTN_START, BTN_DPAD_UP,
                          BTN_DPAD_DOWN, BTN_DPAD_LEFT, BTN_DPAD_RIGHT})
        libevdev_enable_event_code(dev, EV_KEY, code, nullptr);
    const input_absinfo stick{127, 0, 255, 0, 0, 0}, hat{0, -1, 1, 0, 0, 0};
    libevdev_enable_event_code(dev, EV_ABS, ABS_X, &stick);
    libevdev_enable_event_code(dev, EV_ABS, ABS_Y, &stick);
    libevdev_enable_event_code(dev, EV_ABS, ABS_HAT0X, &hat);
    libevdev_enable_event_code(dev, EV_ABS, ABS_HAT0Y, &hat);
    return dev;
}

void close_pad(Pad &p) {
    p.dev.reset();
    close(p.fd);
}

//-----------------------------------------------------------------------------
// [SECTION] Finding pads: at the start and when plugged in
// Every event* of the input directory is opened once, at the start or when
// the watch says it appeared or changed its permissions (udev gives a new
// device its group after making it); one the program cannot read, or that
// is no pad, is closed again at once, without a word.  A pad takes the
// lowest number no connected pad has.
//-----------------------------------------------------------------------------

int free_number() {
    int n = 0;
    while (std::any_of(pads.begin(), pads.end(), [n](const Pad &p) { return p.number == n; })) n++;
    return n;
}

void open_pad(const std::string &name, std::vector<Evento> &out) {
    if (name.compare(0, 5, "event") != 0) return;
    if (std::any_of(pads.begin(), pads.end(), [&](const Pad &p) { return p.name == name; })) return;
    const std::string path = directory + "/" + name;
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !(S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) return;
    Pad p;
    p.name = name;
    p.stream = S_ISFIFO(st.st_mode);
    p.fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (p.fd < 0) return;
    libevdev *dev = nullptr;
    if (p.stream)
        dev = stream_device();
    else if (libevdev_new_from_fd(p.fd, &dev) != 0)
        dev = nullptr;
    p.dev.reset(dev);
    if (!dev || !libevdev_has_event_code(dev, EV_KEY, BTN_SOUTH)) {
        close_pad(p);
        return;
    }
    p.number = free_number();
    take_state(p);
    report(p, out);
    pads.push_back(std::move(p));
}

// What the watch has seen: names made, moved in or given new permissions.
void read_watch(std::vector<Evento> &out) {
    alignas(inotify_event) char buffer[4096];
    ssize_t n;
    while ((n = ::read(watch, buffer, sizeof buffer)) > 0)
        for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= n;) {
            const auto *e = reinterpret_cast<const inotify_event *>(buffer + at);
            if (e->len) open_pad(e->name, out);
            at += ssize_t(sizeof(inotify_event) + e->len);
        }
}

}  // namespace

void evdev::start() {
    stop();
    const char *given = getenv("TALO_ENTRADAS");
    directory = given && *given ? given : "/dev/input";
    watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch >= 0 && inotify_add_watch(watch, directory.c_str(), IN_CREATE | IN_ATTRIB | IN_MOVED_TO) < 0) {
        close(watch);   // no such directory: nothing to watch
        watch = -1;
    }
    // Buttons held already come as presses at the first reading, as they
    // do for a pad plugged in later.
    if (DIR *d = opendir(directory.c_str())) {
        std::vector<std::string> names;
        while (const dirent *e = readdir(d)) names.push_back(e->d_name);
        closedir(d);
        std::sort(names.begin(), names.end());
        for (const std::string &name : names) open_pad(name, held_at_start);
    }
}

void evdev::stop() {
    for (Pad &p : pads) close_pad(p);
    pads.clear();
    held_at_start.clear();
    if (watch >= 0) close(watch);
    watch = -1;
}

int backend::pad_count() { return int(pads.size()); }

//-----------------------------------------------------------------------------
// [SECTION] Reading
// Each pad's records, as far as they have come: a device's through
// libevdev, which after an overflow (SYN_DROPPED) gives the state anew; a
// stream's as whole struct input_event records.  A device gone (ENODEV) or
// a stream ended lets its held buttons go, and is closed.
//-----------------------------------------------------------------------------

namespace {

// Reads what has come; false once the pad is gone.
bool read_device(Pad &p, std::vector<Evento> &out) {
    unsigned flag = LIBEVDEV_READ_FLAG_NORMAL;
    for (;;) {
        input_event ev;
        const int rc = libevdev_next_event(p.dev.get(), flag, &ev);
        if (rc == LIBEVDEV_READ_STATUS_SUCCESS || rc == LIBEVDEV_READ_STATUS_SYNC) {
            // After SYN_DROPPED the events that bring the state up to date,
            // until -EAGAIN ends them; then reading goes on as before.
            if (rc == LIBEVDEV_READ_STATUS_SYNC) flag = LIBEVDEV_READ_FLAG_SYNC;
            if (ev.type != EV_SYN || ev.code != SYN_DROPPED) apply(p, ev, out);
            continue;
        }
        if (rc != -EAGAIN) return false;
        if (flag == LIBEVDEV_READ_FLAG_NORMAL) return true;
        flag = LIBEVDEV_READ_FLAG_NORMAL;
        report(p, out);
    }
}

bool read_stream(Pad &p, std::vector<Evento> &out) {
    uint8_t buffer[64 * sizeof(input_event)];
    for (;;) {
        const ssize_t n = ::read(p.fd, buffer, sizeof buffer);
        if (n == 0) return false;   // the writer has closed it
        if (n < 0) return errno == EAGAIN || errno == EINTR;
        p.partial.insert(p.partial.end(), buffer, buffer + n);
        size_t at = 0;
        for (; at + sizeof(input_event) <= p.partial.size(); at += sizeof(input_event)) {
            input_event ev;
            memcpy(&ev, p.partial.data() + at, sizeof ev);
            apply(p, ev, out);
        }
        p.partial.erase(p.partial.begin(), p.partial.begin() + long(at));
    }
}

}  // namespace

void evdev::read(std::vector<Evento> &out) {
    out.insert(out.end(), held_at_start.begin(), held_at_start.end());
    held_at_start.clear();
    if (watch >= 0) read_watch(out);
    for (size_t k = 0; k < pads.size();) {
        Pad &p = pads[k];
        if (p.stream ? read_stream(p, out) : read_device(p, out)) {
            k++;
            continue;
        }
        core::pad_changes(p.number, p.reported, 0, out);
        close_pad(p);
        pads.erase(pads.begin() + long(k));
    }
}

void evdev::add_descriptors(std::vector<pollfd> &fds) {
    if (watch >= 0) fds.push_back({watch, POLLIN, 0});
    for (const Pad &p : pads) fds.push_back({p.fd, POLLIN, 0});
}
