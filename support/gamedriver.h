// Drives the game program from outside, as a player would: starts xzafi in a
// directory of its own, finds its window by name, sends keys through XTest on
// a connection of the driver's own, and reads the window back as colours,
// tiles and 8x8 text.  Used by the end-to-end tests and the drivers; the
// game's screens and pauses are in screens.h.
//
// Pixel values are computed for a 24-bit TrueColor screen, where a 16-bit X
// colour component c shows as c >> 8 in its byte of the pixel; on any other
// screen they are looked up through the server's colormap.
#pragma once

#include "wait.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace gamedriver {

// The top-level window titled name (only a viewable one when asked), or 0:
// a child of the root, or under a window manager a child of its frame.
Window top_window_named(Display *d, const std::string &name, bool viewable_only);

// ---- Data files ---------------------------------------------------------------

// The graphics sheet as the game decodes it: one colour index per pixel and
// the palette reduced to 6-bit values.
struct Sheet {
    int width = 0, height = 0;
    std::vector<uint8_t> index;   // width x height, rows from the top
    std::array<uint8_t, 768> pal6{};
    bool load(const std::string &path);
    bool loaded() const { return width > 0; }
    int at(int x, int y) const { return index[size_t(y) * width + x]; }
};

// An 8x8 font file: 255 glyphs of 8 rows, bit 7 leftmost; an optional
// 10-byte header starts with 'S'.
struct Glyphs {
    std::array<uint8_t, 2040> rows{};
    bool load(const std::string &path);
    bool bit(int code, int row, int col) const {
        return code < 255 && (rows[size_t(code) * 8 + row] >> (7 - col) & 1);
    }
};

// ---- Colours ------------------------------------------------------------------

// Pixel of a 6-bit RGB triple on a 24-bit TrueColor screen: each value goes
// to X as v << 10, which shows as (v << 10) >> 8.
uint32_t truecolor(const uint8_t *rgb6);

// The colours of a round: entries 0-15 the library's default colours, the
// others the sheet's palette (all zero, black, without a sheet).
class Palette {
public:
    explicit Palette(const Sheet &sheet) : sheet_(sheet) { pixel_.fill(-1); }
    // The screen the game draws on.  Unless it is 24-bit TrueColor, each
    // colour is then the pixel the server gives for it in the default
    // colormap, asked once on d: the cell the game shares on a writable
    // colormap, the server's closest on a static one.
    void look_up_on(Display *d);
    uint32_t operator()(int n) const;
    const uint8_t *rgb6(int n) const;   // the 6-bit triple of entry n
private:
    const Sheet &sheet_;
    Display *dpy_ = nullptr;
    mutable std::array<int64_t, 256> pixel_;   // -1 until looked up
};

// ---- Window contents ----------------------------------------------------------

// A copy of the window's pixels.  The window may be scaled: at() takes
// 320 x 200 positions and reads the first pixel of that position's square.
class Snapshot {
public:
    Snapshot() = default;
    explicit Snapshot(XImage *image) : image_(image), scale_(image && image->width >= 320 ? image->width / 320 : 1) {}
    ~Snapshot();
    Snapshot(Snapshot &&o) noexcept : image_(o.image_), scale_(o.scale_) { o.image_ = nullptr; }
    Snapshot &operator=(Snapshot &&o) noexcept;
    Snapshot(const Snapshot &) = delete;
    Snapshot &operator=(const Snapshot &) = delete;
    bool valid() const { return image_ != nullptr; }
    uint32_t at(int x, int y) const;
    int scale() const { return scale_; }
    // Every pixel of every square equals the square's first pixel.
    bool squares_exact() const;
    // The same pixels as o, all of them.
    bool same(const Snapshot &o) const;
    // The same pixels as o outside the w x h rectangle at (x, y) (320 x 200
    // positions).
    bool same_except(const Snapshot &o, int x, int y, int w, int h) const;
private:
    XImage *image_ = nullptr;
    int scale_ = 1;
};

// The 320 x 200 positions of s, rows from the top (empty when s is
// invalid), and such a picture kept as a binary PPM file, 8 bits a
// component (the pixels of a 24-bit TrueColor screen); read_ppm gives an
// empty picture for any other file.
std::vector<uint32_t> picture_of(const Snapshot &s);
bool write_ppm(const std::string &path, const std::vector<uint32_t> &picture);
std::vector<uint32_t> read_ppm(const std::string &path);

// True when the w x h rectangle at window (x, y) shows the sheet's rectangle
// at (sx, sy) in the palette's colours.
bool shows_block(const Snapshot &s, const Palette &p, const Sheet &sheet, int x, int y, int sx,
                 int sy, int w, int h);

// True when window (x, y) onward shows the characters of text as 8x8 cells,
// set bits in ink and clear bits in paper.  Text is taken byte by byte, a
// zero byte included, so a stored name can be compared cell for cell.
bool shows_text(const Snapshot &s, const Glyphs &g, int x, int y, const std::string &text,
                uint32_t ink, uint32_t paper);

// The number shown from window (x, y) onward as 8x8 digit cells in ink on
// paper, up to the first cell that is no digit; -1 when the first is none.
long read_number(const Snapshot &s, const Glyphs &g, int x, int y, uint32_t ink, uint32_t paper);

// The well as the window shows it: lanes 1-6 (the piece's x), rows 0-11 from
// the top (board rows 2-13).  Each cell is the tile code 1-8 whose image it
// shows, or 0 when it matches none.
struct Well {
    std::array<std::array<int, 12>, 7> cell{};   // [lane][row], lane 0 unused
    bool operator==(const Well &) const = default;
};
Well read_well(const Snapshot &s, const Palette &p, const Sheet &sheet);
Well empty_well();   // every cell 8

// The falling piece, found as the cells in which a well differs from the
// well without it: one lane, one unbroken run from its top row down.  Its
// top tile is off the window while the piece stands at its spawn height, so
// the run may hold two cells.
struct Piece {
    int lane = 0;                 // 0: no single run of 2 or 3 cells differs
    int top = 0;                  // window row of the first cell of the run
    std::vector<int> codes;       // tile codes of the run, from the top
};
Piece find_piece(const Well &now, const Well &without);

// Tile codes of the preview piece, top, middle and bottom (0: none matches).
std::array<int, 3> read_preview(const Snapshot &s, const Palette &p, const Sheet &sheet);

// ---- The game process ---------------------------------------------------------

// The game program started in dir on the given display, standard output into
// out_path (and standard error into err_path, when given), with env's
// "NAME=value" entries added to its environment.  The destructor ends a game
// that still runs, and says so on standard error when a signal ended it.
class Game {
public:
    Game(const std::string &binary, const std::string &dir, const std::string &display,
         const std::string &out_path, const std::vector<std::string> &args = {},
         const std::string &err_path = "", const std::vector<std::string> &env = {});
    ~Game();
    Game(const Game &) = delete;
    Game &operator=(const Game &) = delete;
    bool running();
    // Waits up to ms for the program to end.  Its exit status, 128 + the
    // signal that ended it, or -1 while it still runs.
    int wait_exit(int ms);
    pid_t pid() const { return pid_; }
private:
    pid_t pid_ = -1;
    int status_ = -1;
};

// ---- The player's connection --------------------------------------------------

class Player {
public:
    explicit Player(const std::string &display);
    ~Player();
    Player(const Player &) = delete;
    Player &operator=(const Player &) = delete;
    bool connected() const { return dpy_ != nullptr; }
    // Looks among the top-level windows for a viewable one of that name for
    // up to ms, then gives it the input focus.  Returns it, or 0.
    Window find_window(const std::string &name, int ms);
    Window window() const { return win_; }
    Display *display() const { return dpy_; }
    // Gives the window found the input focus again.
    void focus();
    bool window_exists();
    Snapshot grab();
    // The picture of a window that fills the screen: the 320 x 200 picture
    // at the largest whole scale that fits, centred.  When checked, invalid
    // unless the window has the screen's size and is black all around it.
    Snapshot grab_filled(bool checked = true);
    // Grabs the window until test accepts a snapshot (kept in *shown when
    // given) or ms have passed.
    bool wait_for(const std::function<bool(const Snapshot &)> &test, int ms, Snapshot *shown = nullptr);
    void press(KeySym ks);
    void release(KeySym ks);
    // times taps of ks, sent at once.
    void tap(KeySym ks, int times = 1);
    // Letters (upper case through Shift), digits and spaces.
    void type(const std::string &text);
private:
    Display *dpy_ = nullptr;
    Window win_ = 0;
};

}  // namespace gamedriver
