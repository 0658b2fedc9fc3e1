/*
 * Drives a game program from outside and recognises what it draws. Game owns the child process,
 * while Player holds a separate X connection that finds the window, sends keys and grabs
 * Snapshots. Sheet and Glyphs decode the data files, and Palette turns their colour indexes into
 * the pixel values the window should hold. The reading functions compare these exactly, pixel by
 * pixel, to get text, numbers, tiles and the falling piece. Load the sheet and call look_up_on
 * before reading tiles, and find the window before grabbing.
 */
#include "gamedriver.h"

#include "files.h"
#include "taloxx.h"
#include "xtest_keys.h"

#include <X11/Xutil.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <utility>

namespace gamedriver {

// ---- Data files ---------------------------------------------------------------

// Decodes the way the game's loader does: size from Xmax and Ymax, runs for
// bytes above 192, line ends ignored, bytes past the end read as 255, the
// palette in the last 768 bytes shifted to 6 bits.
bool Sheet::load(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
    // The 128-byte header and the 768-byte palette must both be there; the reads below rely on it.
    if (file.size() < 128 + 768) return false;
    // The header holds the last column and row, low byte first, so the size is one more: bytes 63
    // and 1 give 319, a width of 320.
    width = (file[8] | file[9] << 8) + 1;
    height = (file[10] | file[11] << 8) + 1;
    index.assign(size_t(width) * height, 0);
    size_t pos = 128, out = 0;
    auto next = [&] { return pos < file.size() ? file[pos++] : uint8_t(255); };
    while (out < index.size()) {
        uint8_t b = next();
        int count = 1;
        // Bytes 195, 7 write three pixels of 7. A value of 192 or less stands for itself, and a
        // larger one needs a run of one: 193, 200 writes a single 200.
        if (b > 192) {
            count = b - 192;
            b = next();
        }
        // Runs may cross from one row into the next, but one that reaches past the last pixel is
        // cut there.
        for (; count > 0 && out < index.size(); count--) index[out++] = b;
    }
    for (int i = 0; i < 768; i++) pal6[i] = file[file.size() - 768 + i] >> 2;
    return true;
}

bool Glyphs::load(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
    // A file that starts with the letter S has ten bytes ahead of the glyph rows; otherwise the
    // rows start at once. Bytes after the rows are ignored.
    size_t start = !file.empty() && file[0] == 'S' ? 10 : 0;
    if (file.size() < start + rows.size()) return false;
    std::copy(file.begin() + start, file.begin() + start + rows.size(), rows.begin());
    return true;
}

// ---- Colours ------------------------------------------------------------------

uint32_t truecolor(const uint8_t *rgb6) {
    // Builds the 16-bit component that a colour request would carry and keeps its high byte: 63
    // becomes 64512, then 252, not 255.
    auto c = [](uint8_t v) { return uint32_t(uint16_t(v << 10) >> 8); };
    return c(rgb6[0]) << 16 | c(rgb6[1]) << 8 | c(rgb6[2]);
}

// A null dpy_ means pixels are computed by truecolor; on other visuals the server is asked. The
// cache is emptied because pixel values hold for one display's colormap only.
void Palette::look_up_on(Display *d) {
    const int screen = DefaultScreen(d);
    dpy_ = DefaultVisual(d, screen)->c_class == TrueColor && DefaultDepth(d, screen) == 24 ? nullptr : d;
    pixel_.fill(-1);
}

// The first 16 colours come from the library's own table, even when the sheet has others at those
// indexes. The rest need a loaded sheet and are black without one.
const uint8_t *Palette::rgb6(int n) const {
    n &= 255;
    static const uint8_t black[3] = {0, 0, 0};
    return n < 16 ? tleta + 3 * n : sheet_.loaded() ? sheet_.pal6.data() + 3 * n : black;
}

uint32_t Palette::operator()(int n) const {
    n &= 255;
    const uint8_t *rgb = rgb6(n);
    if (!dpy_) return truecolor(rgb);
    // Each index is requested once, on first use; -1 marks one not asked for yet.
    if (pixel_[n] < 0) {
        XColor c{};
        c.red = uint16_t(rgb[0] << 10);
        c.green = uint16_t(rgb[1] << 10);
        c.blue = uint16_t(rgb[2] << 10);
        c.flags = DoRed | DoGreen | DoBlue;
        // A colour the server cannot give matches no window pixel (Snapshot
        // keeps 24 bits).
        const bool got = XAllocColor(dpy_, DefaultColormap(dpy_, DefaultScreen(dpy_)), &c) != 0;
        pixel_[n] = got ? int64_t(c.pixel) : int64_t(1) << 24;
    }
    return uint32_t(pixel_[n]);
}

// ---- Window contents ----------------------------------------------------------

Snapshot::~Snapshot() {
    if (image_) XDestroyImage(image_);
}

// The image has one owner: the old one is freed and the source is left empty, so its destructor
// does not free the image taken over. Moving onto itself must change nothing.
Snapshot &Snapshot::operator=(Snapshot &&o) noexcept {
    if (this != &o) {
        if (image_) XDestroyImage(image_);
        image_ = o.image_;
        scale_ = o.scale_;
        o.image_ = nullptr;
    }
    return *this;
}

// Takes picture coordinates and reads the top left window pixel of the square: at scale 2, (10, 5)
// reads window pixel (20, 10). The upper bits are masked off so that values compare with the
// palette's.
uint32_t Snapshot::at(int x, int y) const {
    return uint32_t(XGetPixel(image_, scale_ * x, scale_ * y)) & 0xffffff;
}

// Checks each window pixel against the corner of its square, the one pixel that at() reads. At
// scale 3, column 7 is compared with column 6.
bool Snapshot::squares_exact() const {
    for (int y = 0; y < image_->height; y++)
        for (int x = 0; x < image_->width; x++)
            if (XGetPixel(image_, x, y) != XGetPixel(image_, x - x % scale_, y - y % scale_)) return false;
    return true;
}

// Compares the raw image bytes, row padding included. The sizes and row lengths must agree first,
// since as many bytes are read from the second image as from the first. An empty snapshot equals
// nothing, not even another empty one.
bool Snapshot::same(const Snapshot &o) const {
    const XImage *a = image_, *b = o.image_;
    return a && b && a->width == b->width && a->height == b->height && a->bytes_per_line == b->bytes_per_line &&
           std::equal(a->data, a->data + size_t(a->bytes_per_line) * a->height, b->data);
}

// The rectangle is in picture pixels but the comparison covers every window pixel: at scale 2, x
// 10 and w 5 leave out window columns 20 to 29.
bool Snapshot::same_except(const Snapshot &o, int x, int y, int w, int h) const {
    const XImage *a = image_, *b = o.image_;
    if (!a || !b || a->width != b->width || a->height != b->height) return false;
    for (int py = 0; py < a->height; py++)
        for (int px = 0; px < a->width; px++) {
            const int lx = px / scale_, ly = py / scale_;
            if (lx >= x && lx < x + w && ly >= y && ly < y + h) continue;
            if (XGetPixel(image_, px, py) != XGetPixel(o.image_, px, py)) return false;
        }
    return true;
}

// Gives 64000 values row by row, whatever the window's scale, or an empty vector for an invalid
// snapshot.
std::vector<uint32_t> picture_of(const Snapshot &s) {
    std::vector<uint32_t> p;
    if (!s.valid()) return p;
    p.reserve(320 * 200);
    for (int y = 0; y < 200; y++)
        for (int x = 0; x < 320; x++) p.push_back(s.at(x, y));
    return p;
}

static const char kPpmHeader[] = "P6\n320 200\n255\n";

// The header is fixed at 320 x 200, so picture must hold exactly 64000 values for read_ppm to
// accept the file again.
bool write_ppm(const std::string &path, const std::vector<uint32_t> &picture) {
    std::string b = kPpmHeader;
    b.reserve(b.size() + 3 * picture.size());
    for (uint32_t v : picture) b += {char(v >> 16), char(v >> 8), char(v)};
    return talotest::write_file(path, b);
}

std::vector<uint32_t> read_ppm(const std::string &path) {
    const talotest::Bytes b = talotest::read_file(path);
    // The array's closing zero byte is not part of the file, so the header counts 15 bytes and a
    // whole file 192015. Any other length or header text gives an empty picture.
    const size_t head = sizeof kPpmHeader - 1;
    std::vector<uint32_t> p;
    if (b.size() != head + 3 * 320 * 200 || !std::equal(b.begin(), b.begin() + head, kPpmHeader)) return p;
    for (size_t i = head; i < b.size(); i += 3) p.push_back(uint32_t(b[i]) << 16 | b[i + 1] << 8 | b[i + 2]);
    return p;
}

bool shows_block(const Snapshot &s, const Palette &p, const Sheet &sheet, int x, int y, int sx,
                 int sy, int w, int h) {
    for (int r = 0; r < h; r++)
        for (int c = 0; c < w; c++)
            if (s.at(x + c, y + r) != p(sheet.at(sx + c, sy + r))) return false;
    return true;
}

// The paper is checked as well as the ink, so a glyph drawn over anything else does not match.
// Character i starts 8 * i pixels to the right of x.
bool shows_text(const Snapshot &s, const Glyphs &g, int x, int y, const std::string &text,
                uint32_t ink, uint32_t paper) {
    for (size_t i = 0; i < text.size(); i++) {
        // Through unsigned char, codes above 127 stay positive when used as glyph numbers.
        const int code = static_cast<unsigned char>(text[i]);
        for (int r = 0; r < 8; r++)
            for (int c = 0; c < 8; c++)
                if (s.at(x + 8 * int(i) + c, y + r) != (g.bit(code, r, c) ? ink : paper))
                    return false;
    }
    return true;
}

// Reads 8-pixel cells rightwards until one shows no digit or would pass column 320. For 42
// followed by a blank, n goes from -1 to 4 to 42. A first cell without a digit leaves -1, which
// keeps "no number" apart from a shown 0.
long read_number(const Snapshot &s, const Glyphs &g, int x, int y, uint32_t ink, uint32_t paper) {
    long n = -1;
    for (int cell = 0; x + 8 * cell + 8 <= 320; cell++) {
        int digit = 0;
        while (digit <= 9 && !shows_text(s, g, x + 8 * cell, y, std::string(1, char('0' + digit)), ink, paper))
            digit++;
        if (digit > 9) break;
        n = (n < 0 ? 0 : 10 * n) + digit;
    }
    return n;
}

namespace {
// The eight 16 x 16 tile images in window colours: code c at sheet (16 (c - 1), 17).
using TileImages = std::array<std::array<uint32_t, 256>, 9>;
// Looks the colours up once per reading rather than for each cell compared. Code 3 comes from
// sheet (32, 17); pixel 35 of a tile is column 3, row 2. Entry 0 is unused, as code 0 means no
// match.
TileImages tile_images(const Palette &p, const Sheet &sheet) {
    TileImages t{};
    for (int code = 1; code <= 8; code++)
        for (int i = 0; i < 256; i++) t[code][i] = p(sheet.at(16 * (code - 1) + i % 16, 17 + i / 16));
    return t;
}

// All 256 pixels must agree; if two images were alike, the lower code would win. A cell that is
// partly covered or in mid-change gives 0.
int tile_at(const Snapshot &s, const TileImages &t, int x, int y) {
    for (int code = 1; code <= 8; code++) {
        bool same = true;
        for (int i = 0; i < 256 && same; i++) same = s.at(x + i % 16, y + i / 16) == t[code][i];
        if (same) return code;
    }
    return 0;
}
}  // namespace

// Lane 1 starts at x 116 and lane 6 at x 196; the rows run from y 0 to y 176. Without a sheet the
// well comes back as constructed.
Well read_well(const Snapshot &s, const Palette &p, const Sheet &sheet) {
    Well w;
    if (!sheet.loaded()) return w;
    const TileImages t = tile_images(p, sheet);
    for (int lane = 1; lane <= 6; lane++)
        for (int row = 0; row < 12; row++) w.cell[lane][row] = tile_at(s, t, 100 + 16 * lane, 16 * row);
    return w;
}

// Tile 8 is what a lane shows where nothing lies, so this is the base to compare with before any
// piece has landed.
Well empty_well() {
    Well w;
    for (int lane = 1; lane <= 6; lane++) w.cell[lane].fill(8);
    return w;
}

// The three tiles stand one above the other and are returned from top to bottom.
std::array<int, 3> read_preview(const Snapshot &s, const Palette &p, const Sheet &sheet) {
    if (!sheet.loaded()) return {0, 0, 0};
    const TileImages t = tile_images(p, sheet);
    return {tile_at(s, t, 244, 80), tile_at(s, t, 244, 96), tile_at(s, t, 244, 112)};
}

// Collects the cells that differ from the base, lane by lane and downwards. If only rows 4 to 6 of
// lane 3 differ, the piece has lane 3, top 4 and three codes. An unrecognised cell reads 0, so it
// also counts as a difference from a base tile.
Piece find_piece(const Well &now, const Well &without) {
    Piece piece;
    for (int lane = 1; lane <= 6; lane++)
        for (int row = 0; row < 12; row++) {
            if (now.cell[lane][row] == without.cell[lane][row]) continue;
            // Lanes are numbered from 1, so 0 means no differing cell has been met.
            if (piece.lane == 0) {
                piece.lane = lane;
                piece.top = row;
            }
            // A second lane, or a gap in the run: not one piece.
            if (lane != piece.lane || row != piece.top + int(piece.codes.size())) return {};
            piece.codes.push_back(now.cell[lane][row]);
        }
    const size_t n = piece.codes.size();
    // Two tiles are accepted only at the top row, where the third can still be above the well.
    // Every other count gives an empty piece.
    if (n != 3 && !(n == 2 && piece.top == 0)) return {};
    return piece;
}

// ---- The game process ---------------------------------------------------------

Game::Game(const std::string &binary, const std::string &dir, const std::string &display,
           const std::string &out_path, const std::vector<std::string> &args, const std::string &err_path,
           const std::vector<std::string> &env) {
    // The argv pointers lead into these strings, so words must not change or go away before execv.
    std::vector<std::string> words = {binary};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        // Exit status 126 tells of a directory that could not be entered and 127 of a program that
        // could not be run. Relative paths used further down are taken from dir, since the change
        // comes first.
        if (chdir(dir.c_str()) != 0) _exit(126);
        setenv("DISPLAY", display.c_str(), 1);
        for (const std::string &e : env) {
            // Entries without an equals sign are skipped. These come after DISPLAY is set, so an
            // entry of that name takes precedence.
            const size_t eq = e.find('=');
            if (eq != std::string::npos) setenv(e.substr(0, eq).c_str(), e.c_str() + eq + 1, 1);
        }
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out >= 0) dup2(out, 1);
        if (!err_path.empty()) {
            int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (err >= 0) dup2(err, 2);
        }
        execv(binary.c_str(), argv.data());
        _exit(127);
    }
}

Game::~Game() {
    // A signal from outside (a shared machine's stray kill) explains the
    // failures it caused.
    if (!running()) {
        // Values above 128 are how wait_exit records a signal: 143 is 128 + 15, SIGTERM.
        if (status_ > 128)
            fprintf(stderr, "the game (process %d) was ended by signal %d before the test ended it\n", int(pid_),
                    status_ - 128);
        return;
    }
    // The game gets two seconds to end by itself before it is killed. The wait after SIGKILL also
    // collects the child, so that no zombie is left.
    kill(pid_, SIGTERM);
    if (wait_exit(2000) < 0) {
        kill(pid_, SIGKILL);
        wait_exit(2000);
    }
}

// A zero wait is a single poll, and it also collects a child that has just ended.
bool Game::running() { return wait_exit(0) < 0; }

// The system reports a child's end only once, so the status is kept and later calls return it at
// once. The result is -1 while the game still runs at the deadline; a normal exit gives its code
// and SIGKILL gives 137.
int Game::wait_exit(int ms) {
    if (status_ >= 0 || pid_ <= 0) return status_;
    for (long long end = now_ms() + ms;;) {
        int st;
        if (waitpid(pid_, &st, WNOHANG) == pid_) {
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            return status_;
        }
        if (now_ms() >= end) return -1;
        usleep(5000);
    }
}

// ---- The player's connection --------------------------------------------------

namespace {
// A window that has gone away answers with an error; the caller sees a failed
// request instead of the default handler ending the process.
int ignore_error(Display *, XErrorEvent *) { return 0; }
}  // namespace

Player::Player(const std::string &display) {
    // Xlib has one error handler for the whole process, so this also covers other connections in
    // the test.
    XSetErrorHandler(ignore_error);
    dpy_ = XOpenDisplay(display.c_str());
}

Player::~Player() {
    if (dpy_) XCloseDisplay(dpy_);
}

namespace {
// The window titled name among the children of parent and, levels deep,
// theirs.
Window child_named(Display *d, Window parent, const std::string &name, bool viewable_only, int levels) {
    Window root, up, *children = nullptr, found = 0;
    unsigned n = 0;
    if (!XQueryTree(d, parent, &root, &up, &children, &n)) return 0;
    // The whole level is tried before going deeper, so a nearer window wins over a nested one of
    // the same name. A window that closes during the search fails its request and is passed over.
    for (unsigned i = 0; i < n && !found; i++) {
        char *title = nullptr;
        XWindowAttributes a;
        if (XFetchName(d, children[i], &title) && title && name == title &&
            (!viewable_only || (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable)))
            found = children[i];
        if (title) XFree(title);
    }
    for (unsigned i = 0; i < n && !found && levels > 0; i++)
        found = child_named(d, children[i], name, viewable_only, levels - 1);
    if (children) XFree(children);
    return found;
}
}  // namespace

Window top_window_named(Display *d, const std::string &name, bool viewable_only) {
    // One level below the root's children is searched too, because a window manager may put the
    // game's window inside a frame of its own.
    return child_named(d, DefaultRootWindow(d), name, viewable_only, 1);
}

Window Player::find_window(const std::string &name, int ms) {
    // Cleared first, so that a failed search does not leave an earlier window in use.
    win_ = 0;
    // Only a viewable window will do, because X refuses the input focus to any other.
    wait_until([&] { return (win_ = top_window_named(dpy_, name, true)) != 0; }, ms, 20);
    if (win_) focus();
    return win_;
}

void Player::focus() {
    XSetInputFocus(dpy_, win_, RevertToPointerRoot, CurrentTime);
    // Waits until the server has handled the focus change, so keys sent afterwards find it in
    // place.
    XSync(dpy_, False);
}

// win_ keeps its number after the window closes, so the server has to be asked.
bool Player::window_exists() {
    XWindowAttributes a;
    return win_ && XGetWindowAttributes(dpy_, win_, &a) != 0;
}

// The size is asked for at every grab, so the image follows a window that has been resized.
Snapshot Player::grab() {
    XWindowAttributes a;
    if (!win_ || !XGetWindowAttributes(dpy_, win_, &a)) return Snapshot();
    return Snapshot(XGetImage(dpy_, win_, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap));
}

Snapshot Player::grab_filled(bool checked) {
    const int sw = DisplayWidth(dpy_, DefaultScreen(dpy_)), sh = DisplayHeight(dpy_, DefaultScreen(dpy_));
    // On a 1280 x 1024 screen n is min(4, 5) = 4, so the picture is 1280 x 800 and starts at (0,
    // 112).
    const int n = std::min(sw / 320, sh / 200), x = (sw - 320 * n) / 2, y = (sh - 200 * n) / 2;
    // The border can only be judged on the whole window, so this takes a grab of its own; the
    // picture returned comes from a second one.
    if (checked) {
        XWindowAttributes a;
        if (!win_ || !XGetWindowAttributes(dpy_, win_, &a) || a.width != sw || a.height != sh) return Snapshot();
        XImage *whole = XGetImage(dpy_, win_, 0, 0, unsigned(sw), unsigned(sh), AllPlanes, ZPixmap);
        if (!whole) return Snapshot();
        const unsigned long black = BlackPixel(dpy_, DefaultScreen(dpy_));
        bool around = true;
        for (int r = 0; r < sh && around; r++)
            for (int c = 0; c < sw && around; c++)
                if (r < y || r >= y + 200 * n || c < x || c >= x + 320 * n) around = XGetPixel(whole, c, r) == black;
        XDestroyImage(whole);
        if (!around) return Snapshot();
    }
    return Snapshot(XGetImage(dpy_, win_, x, y, unsigned(320 * n), unsigned(200 * n), AllPlanes, ZPixmap));
}

bool Player::wait_for(const std::function<bool(const Snapshot &)> &test, int ms, Snapshot *shown) {
    return wait_until(
        [&] {
            Snapshot s = grab();
            // A grab that fails counts as not yet, so polling goes on until the time is up.
            if (!s.valid() || !test(s)) return false;
            if (shown) *shown = std::move(s);
            return true;
        },
        ms, 15);
}

// None of the key functions names a window: the keys go wherever the focus is, which find_window
// has set.
void Player::press(KeySym ks) { xtest::press(dpy_, ks); }
void Player::release(KeySym ks) { xtest::release(dpy_, ks); }
void Player::tap(KeySym ks, int times) { xtest::taps(dpy_, ks, times); }
void Player::type(const std::string &text) { xtest::type(dpy_, text); }

// The test runs at least once, even with ms 0, and once more after a sleep that passes the
// deadline, so a late success still counts. The call can therefore last longer than ms.
bool wait_until(const std::function<bool()> &test, int ms, int step) {
    for (long long end = now_ms() + ms;;) {
        if (test()) return true;
        if (now_ms() >= end) return false;
        usleep(useconds_t(step) * 1000);
    }
}

// Uses the monotonic clock, which setting the system time does not move, so only differences mean
// anything. For example, 5 s and 250000000 ns give 5250.
long long now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

}  // namespace gamedriver
