// keylatency: what a player feels of the game's keys, measured from outside
// through the real X input path.  Starts the game program on a private Xvfb
// (under twm with --wm), taps keys through XTest at random moments while a
// piece falls, and follows the window's damage reports (the Damage
// extension) until its pixels show the key's effect: the time is that of the
// first report after which they do.
//
// Usage: keylatency <game> <data dir> <mode> <samples> [--depth D] [--scale N] [--wm] [--installed]
//   <game>      the game program; <data dir> holds its topaz.fon and zafi.pcx;
//               with --installed, the player's game (zafiruna), laid out
//               as installed, with settings and a table of its own
//   move        a 7 or 9 tap, until the piece shows in its new lane
//   drop        a space tap, until the piece shows a row lower
//   fast        7 or 9 taps while the piece drops fast after a space, when
//               most ticks make a gravity step
//   ref         the same taps of 7 and 9 to the reference client <game>
//               (drivers/keyref), which redraws at once: the floor of the
//               method
//   flash-p     (the player's game) a P tap during a clearing's flash,
//               which the simple player of tools/bot makes, until "PAUSA"
//               shows over the well; P again resumes
//   flash-m     an M tap during a flash, until the mute sign shows or goes
//   table-p     a P tap on the score table, until "PAUSA" shows on it; P
//               again resumes
// A tap whose effect does not show within a second (300 ms in fast) is lost.
// Prints one line: mode, scale, samples, lost taps, and the median, 90th
// percentile and largest time from the press to the window, in ms.

#include "files.h"
#include "gamedriver.h"
#include "scorefile.h"
#include "screens.h"
#include "wm.h"
#include "xvfb.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/keysym.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
namespace gd = gamedriver;

namespace {

constexpr int kEmpty = 8;   // the empty tile's code

// The game's window read back: the well as tile codes, and single lanes as
// raw pixels for the timed waits.
class GameWindow {
public:
    GameWindow(gd::Player &player, const gd::Sheet &sheet, gd::Palette &palette)
        : player_(player), sheet_(sheet), palette_(palette) {}

    // The reference client shows no play screen: its window is read as is.
    void read_plain() { scale_ = std::max(1, player_.grab().scale()); }
    // Reads the whole window; false when it does not show the play screen.
    bool read() {
        gd::Snapshot s = player_.grab();
        if (!s.valid() || !gd::shows_play(s, palette_)) return false;
        scale_ = s.scale();
        well_ = gd::read_well(s, palette_, sheet_);
        return true;
    }
    int scale() const { return scale_; }
    int cell(int lane, int row) const { return row > 11 ? 15 : well_.cell[lane][row]; }
    // Rows from..to of lane all empty (rows below the well count as taken).
    bool empty(int lane, int from, int to) const {
        for (int r = from; r <= to; r++)
            if (cell(lane, r) != kEmpty) return false;
        return true;
    }

    // The pixels of rows from..to of lane as the window shows them now.
    std::vector<char> lane_pixels(int lane, int from, int to) const {
        to = std::min(to, 11);
        const int n = scale_;
        XImage *img = XGetImage(player_.display(), player_.window(), n * (100 + 16 * lane), n * 16 * from,
                                unsigned(n * 16), unsigned(n * 16 * (to - from + 1)), AllPlanes, ZPixmap);
        if (!img) return {};
        std::vector<char> px(img->data, img->data + size_t(img->bytes_per_line) * size_t(img->height));
        XDestroyImage(img);
        return px;
    }

private:
    gd::Player &player_;
    const gd::Sheet &sheet_;
    gd::Palette &palette_;
    gd::Well well_;
    int scale_ = 1;
};

// The falling piece as the driver follows it: its lane and its three tile
// codes from the top.  A new piece is first seen in lane 3 with its top in
// row 0, where the tick of its spawn draws it.
struct Piece {
    int lane = 0;   // 0: none followed
    int codes[3] = {};
    int top = 0;    // row of its top tile at the last read

    // Finds the piece in w: where it was, or a new one at the spawn place.
    bool find(const GameWindow &w) {
        if (lane && at(w, lane)) return true;
        lane = 0;
        for (int i = 0; i < 3; i++) {
            codes[i] = w.cell(3, i);
            if (codes[i] < 1 || codes[i] > 6) return false;
        }
        lane = 3;
        top = 0;
        return true;
    }
    // Whether lane's highest tiles are the piece's, and where.
    bool at(const GameWindow &w, int l) {
        int r = 0;
        while (r < 12 && w.cell(l, r) == kEmpty) r++;
        if (r > 9) return false;
        for (int i = 0; i < 3; i++)
            if (w.cell(l, r + i) != codes[i]) return false;
        top = r;
        return true;
    }
    // Free rows under the piece in its lane.
    int room_below(const GameWindow &w) const {
        int n = 0;
        while (w.cell(lane, top + 3 + n) == kEmpty) n++;
        return n;
    }
};

struct Figures {
    std::vector<double> ms;
    int lost = 0;
    int unclear = 0;   // the window showed something else (a landing, a clearing)

    static double percentile(std::vector<double> v, double p) {
        if (v.empty()) return 0;
        std::sort(v.begin(), v.end());
        const size_t i = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
        return v[i];
    }
    void print(const char *mode, int scale) const {
        printf("%s scale %d: samples %zu lost %d unclear %d", mode, scale, ms.size(), lost, unclear);
        if (!ms.empty())
            printf(" median %.1f p90 %.1f max %.1f ms", percentile(ms, 0.5), percentile(ms, 0.9),
                   *std::max_element(ms.begin(), ms.end()));
        printf("\n");
    }
};

double now_exact_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// The window's damage reports on the driver's connection: each rectangle of
// the window whose pixels the server has changed, as it changes them, so
// that a change is seen when it happens and not when a polling read comes.
class DamageReports {
public:
    DamageReports(Display *d, Window w) : d_(d) {
        int error_base;
        if (!XDamageQueryExtension(d, &event_base_, &error_base)) return;
        damage_ = XDamageCreate(d, w, XDamageReportRawRectangles);
        XSync(d, False);
    }
    ~DamageReports() {
        if (damage_) XDamageDestroy(d_, damage_);
    }
    bool ok() const { return damage_ != 0; }
    // Drops the reports that have come.
    void drop() {
        XSync(d_, False);
        while (XPending(d_)) {
            XEvent e;
            XNextEvent(d_, &e);
        }
    }
    // Waits until a report of a change overlapping r (window pixels) comes,
    // or until the clock reads until_ms; true when one came.
    bool wait(const XRectangle &r, double until_ms) {
        for (;;) {
            bool hit = false;
            while (XPending(d_)) {
                XEvent e;
                XNextEvent(d_, &e);
                if (e.type != event_base_ + XDamageNotify) continue;
                const XRectangle &a = reinterpret_cast<const XDamageNotifyEvent &>(e).area;
                hit = hit || (a.x < r.x + r.width && r.x < a.x + a.width && a.y < r.y + r.height && r.y < a.y + a.height);
            }
            if (hit) return true;
            const double left = until_ms - now_exact_ms();
            if (left <= 0) return false;
            pollfd p{ConnectionNumber(d_), POLLIN, 0};
            poll(&p, 1, int(left) + 1);
        }
    }

private:
    Display *d_;
    int event_base_ = 0;
    Damage damage_ = 0;
};

class Driver {
public:
    Driver(gd::Player &player, GameWindow &window, DamageReports &damage, unsigned seed)
        : player_(player), w_(window), damage_(damage), random_(seed) {}

    // Taps ks as a player does, holding it until the window shows the press
    // or for 100 ms at most, and returns the milliseconds from the press
    // until the damage report after which rows from..to of lane differ from
    // before; -1 when they do not within limit_ms.
    double tap_until_changed(KeySym ks, int lane, int from, int to, const std::vector<char> &before,
                             double limit_ms) {
        Display *d = player_.display();
        const KeyCode kc = XKeysymToKeycode(d, ks);
        const int n = w_.scale();
        const XRectangle area{short(n * (100 + 16 * lane)), short(n * 16 * from), static_cast<unsigned short>(n * 16),
                              static_cast<unsigned short>(n * 16 * (std::min(to, 11) - from + 1))};
        damage_.drop();
        const double t0 = now_exact_ms();
        XTestFakeKeyEvent(d, kc, True, CurrentTime);
        XFlush(d);
        bool held = true;
        for (;;) {
            const double until = held ? t0 + 100 : t0 + limit_ms;
            if (damage_.wait(area, until)) {
                const double t = now_exact_ms();
                const std::vector<char> now = w_.lane_pixels(lane, from, to);
                if (!now.empty() && now != before) {
                    if (held) release(kc);
                    return t - t0;
                }
            }
            if (held && now_exact_ms() - t0 >= 100) {
                release(kc);
                held = false;
            }
            if (now_exact_ms() - t0 > limit_ms) {
                if (held) release(kc);
                return -1;
            }
        }
    }

    // Taps of 7 and 9 to the reference client, which moves its block a lane
    // at once: like move_sample, without a game to read.
    void ref_sample(Figures &f, int &lane) {
        random_pause(80);
        const int to = lane == 6 ? 5 : lane == 1 ? 2 : lane + (random_() % 2 ? 1 : -1);
        const std::vector<char> before = w_.lane_pixels(to, 0, 2);
        const double ms = tap_until_changed(to < lane ? XK_7 : XK_9, to, 0, 2, before, 1000);
        if (ms < 0) {
            f.lost++;
            return;
        }
        f.ms.push_back(ms);
        lane = to;
    }

    // Reads the window until it shows the play screen with a piece followed;
    // false when none shows within 30 s (a round's end takes 9).
    bool find_piece() {
        for (const long long end = gd::now_ms() + 30000; gd::now_ms() < end; usleep(5000))
            if (w_.read() && piece_.find(w_)) return true;
        gave_up_ = true;
        return false;
    }
    // No piece was found for 30 s: the window does not show the play screen
    // as this driver reads it.
    bool gave_up() const { return gave_up_; }

    // A pause of a random length, so that presses fall at every moment of
    // the game's tick.
    void random_pause(int max_ms) {
        std::uniform_int_distribution<int> us(0, max_ms * 1000);
        usleep(useconds_t(us(random_)));
    }

    // One tap of 7 or 9 beside a falling piece with room_needed free rows
    // under it and room in the next lane, after a pause of up to pause_ms;
    // adds to f.  Returns false when no move could be tried.
    bool move_sample(Figures &f, int pause_ms, double limit_ms, int room_needed) {
        if (!find_piece()) return false;
        const int l = piece_.lane, r = piece_.top;
        if (piece_.room_below(w_) < room_needed) {
            piece_.lane = 0;   // it lands soon: wait for the next one
            return false;
        }
        // Towards this piece's side of the well, then to and fro there.
        const int side = pieces_ % 2 ? 6 : 1;
        int to = l == side ? (side == 1 ? 2 : 5) : (l < side ? l + 1 : l - 1);
        const int last = std::min(r + 2 + room_needed, 11);
        if (!w_.empty(to, r, last)) to = 2 * l - to;
        if (to < 1 || to > 6 || !w_.empty(to, r, last)) {
            piece_.lane = 0;
            return false;
        }
        random_pause(pause_ms);
        const std::vector<char> before = w_.lane_pixels(to, r, last);
        const double ms = tap_until_changed(to < l ? XK_7 : XK_9, to, r, last, before, limit_ms);
        usleep(2000);
        w_.read();
        if (ms >= 0 && piece_.at(w_, to)) {
            f.ms.push_back(ms);
            piece_.lane = to;
        } else if (ms < 0 && piece_.at(w_, l)) {
            f.lost++;
        } else {
            f.unclear++;
            piece_.lane = 0;
        }
        return true;
    }

    // A space tap over a falling piece, moved to the side first: the time
    // until it shows a row lower.
    bool drop_sample(Figures &f) {
        Figures moves;
        for (int i = 0; i < 2; i++) move_sample(moves, 0, 1000, 3);
        if (!find_piece()) return false;
        if (piece_.room_below(w_) < 3) {
            piece_.lane = 0;
            return false;
        }
        random_pause(80);
        const int l = piece_.lane, r = piece_.top;
        const std::vector<char> before = w_.lane_pixels(l, r, r + 3);
        const double ms = tap_until_changed(XK_space, l, r, r + 3, before, 1500);
        if (ms >= 0)
            f.ms.push_back(ms);
        else
            f.lost++;
        piece_.lane = 0;   // it drops to the bottom: wait for the next one
        next_piece();
        return true;
    }

    // Space over a new piece, then taps beside it while it drops fast.
    void fast_samples(Figures &f, size_t samples) {
        if (!find_piece()) return;
        if (piece_.top > 1 || piece_.room_below(w_) < 7) {
            piece_.lane = 0;
            return;
        }
        const int l = piece_.lane, r = piece_.top;
        const std::vector<char> before = w_.lane_pixels(l, r, r + 3);
        if (tap_until_changed(XK_space, l, r, r + 3, before, 1500) < 0) return;
        // Pauses of up to four ticks, so that presses fall as often in ticks
        // with a step as in ticks without one.
        while (f.ms.size() + size_t(f.lost) < samples && move_sample(f, 160, 300, 4)) {
        }
        piece_.lane = 0;
        next_piece();
    }

    // Counts pieces, so that each goes to the other side of the well.
    void next_piece() { pieces_++; }
    bool following() const { return piece_.lane != 0; }

    // Taps ks and returns the milliseconds from the press until the damage
    // report after which the w x h rectangle at (x, y) of the 320 x 200
    // picture differs from before; -1 when it does not within limit_ms.
    double tap_until_area_changed(KeySym ks, int x, int y, int w, int h, double limit_ms) {
        Display *d = player_.display();
        const int n = w_.scale();
        const XRectangle area{short(n * x), short(n * y), static_cast<unsigned short>(n * w),
                              static_cast<unsigned short>(n * h)};
        const auto pixels = [&] {
            XImage *img = XGetImage(d, player_.window(), area.x, area.y, area.width, area.height, AllPlanes, ZPixmap);
            if (!img) return std::vector<char>();
            std::vector<char> px(img->data, img->data + size_t(img->bytes_per_line) * size_t(img->height));
            XDestroyImage(img);
            return px;
        };
        const std::vector<char> before = pixels();
        const KeyCode kc = XKeysymToKeycode(d, ks);
        damage_.drop();
        const double t0 = now_exact_ms();
        XTestFakeKeyEvent(d, kc, True, CurrentTime);
        XTestFakeKeyEvent(d, kc, False, CurrentTime);
        XFlush(d);
        while (damage_.wait(area, t0 + limit_ms)) {
            const double t = now_exact_ms();
            const std::vector<char> now = pixels();
            if (!now.empty() && now != before) return t - t0;
        }
        return -1;
    }

    // One tap of key during a clearing's flash (P or M) or on the table
    // (P), timed until the picture shows it at (x, y); a P is undone by
    // another.  False when no flash or table came.
    bool effect_sample(Figures &f, gd::RoundPlayer *bot, const gd::Palette &palette, KeySym key, int x, int y, int w,
                       int h) {
        if (!bot) {   // on the table
            if (!player_.wait_for([&](const gd::Snapshot &s) { return gd::shows_table(s, palette); }, 30000))
                return false;
        } else if (!bot->until_flash(60000)) {
            return false;
        }
        random_pause(bot ? 150 : 1000);
        const double ms = tap_until_area_changed(key, x, y, w, h, 1000);
        if (ms < 0)
            f.lost++;
        else
            f.ms.push_back(ms);
        if (key == XK_p) tap_until_area_changed(XK_p, x, y, w, h, 1000);
        return true;
    }

private:
    void release(KeyCode kc) {
        XTestFakeKeyEvent(player_.display(), kc, False, CurrentTime);
        XFlush(player_.display());
    }

    gd::Player &player_;
    GameWindow &w_;
    DamageReports &damage_;
    std::mt19937 random_;
    Piece piece_;
    int pieces_ = 0;
    bool gave_up_ = false;
};

int usage() {
    fprintf(stderr, "usage: keylatency <game> <data dir> move|drop|fast|ref|flash-p|flash-m|table-p <samples> "
                    "[--depth D] [--scale N] [--wm] [--installed]\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 5) return usage();
    const std::string game = fs::absolute(argv[1]), data = argv[2], mode = argv[3];
    const size_t samples = size_t(atoi(argv[4]));
    int depth = 24, scale = 1;
    bool wm = false, installed = false;
    for (int i = 5; i < argc; i++) {
        if (!strcmp(argv[i], "--depth") && i + 1 < argc)
            depth = atoi(argv[++i]);
        else if (!strcmp(argv[i], "--scale") && i + 1 < argc)
            scale = atoi(argv[++i]);
        else if (!strcmp(argv[i], "--wm"))
            wm = true;
        else if (!strcmp(argv[i], "--installed"))
            installed = true;
        else
            return usage();
    }
    const bool effects = mode == "flash-p" || mode == "flash-m" || mode == "table-p";
    if (mode != "move" && mode != "drop" && mode != "fast" && mode != "ref" && !effects) return usage();

    const talotest::Desktop server(depth, "1280x1024", wm);
    if (!server.ok()) {
        fprintf(stderr, "keylatency: %s\n", server.failure());
        return 1;
    }
    // The game in a directory of its own, with a table no round reaches, so
    // that every round ends in the table and not in a name entry.
    talotest::TempDir dir("keylatency");
    const scorefile::Table table = scorefile::Table::of(
        {{900000, "A"}, {900000, "B"}, {900000, "C"}, {900000, "D"}, {900000, "E"}});
    std::vector<std::string> args = {"--scale", std::to_string(scale)}, env;
    std::string program = game;
    if (installed) {
        // The program finds its data from its own path; its settings and
        // table are the scratch directory's.
        env = talotest::lay_out_installed(dir.path(), game, data, {"topaz.fon", "zafi.pcx"});
        program = talotest::installed_game(dir.path());
        talotest::write_file(dir / "data/zafiruna/zafi.pun", table.bytes());
    } else {
        for (const char *f : {"topaz.fon", "zafi.pcx"}) fs::copy_file(data + "/" + f, dir / f);
        talotest::write_file(dir / "zafi.pun", table.bytes());
    }
    gd::Game process(program, dir.path(), server.display(), dir / "stdout", args, "", env);
    gd::Player player(server.display());
    gd::Sheet sheet;
    if (!player.connected() || !sheet.load(data + "/zafi.pcx")) {
        fprintf(stderr, "keylatency: no connection or no zafi.pcx in %s\n", data.c_str());
        return 1;
    }
    gd::Palette palette(sheet);
    palette.look_up_on(player.display());
    const bool ref = mode == "ref";
    if (!player.find_window(ref ? "keyref" : "ZAFIRUNA", 5000)) {
        fprintf(stderr, "keylatency: no game window\n");
        return 1;
    }
    DamageReports damage(player.display(), player.window());
    if (!damage.ok()) {
        fprintf(stderr, "keylatency: the server has no Damage extension\n");
        return 1;
    }
    GameWindow window(player, sheet, palette);
    Driver driver(player, window, damage, 2024);

    Figures f;
    int ref_lane = 3;
    if (ref || effects) window.read_plain();
    while (ref && f.ms.size() + size_t(f.lost) < samples) driver.ref_sample(f, ref_lane);
    // The effects: rounds started by Space on the table, played by the
    // simple player; "PAUSA" over the well or low on the table, the mute
    // sign in its corner.
    while (effects && f.ms.size() + size_t(f.lost) < samples) {
        if (!process.running()) {
            fprintf(stderr, "keylatency: the game ended\n");
            return 1;
        }
        const bool table_p = mode == "table-p";
        if (!player.wait_for([&](const gd::Snapshot &s) { return gd::shows_table(s, palette); }, 60000)) {
            fprintf(stderr, "keylatency: no score table for a minute\n");
            return 1;
        }
        if (table_p) {
            driver.effect_sample(f, nullptr, palette, XK_p, 140, 172, 40, 8);
            continue;
        }
        player.tap(XK_space);
        gd::RoundPlayer bot(player, palette, sheet);
        while (f.ms.size() + size_t(f.lost) < samples &&
               (mode == "flash-p" ? driver.effect_sample(f, &bot, palette, XK_p, 144, 92, 40, 8)
                                  : driver.effect_sample(f, &bot, palette, XK_m, 310, 190, 8, 8))) {
        }
    }
    while (f.ms.size() + size_t(f.lost) < samples) {
        if (!process.running()) {
            fprintf(stderr, "keylatency: the game ended\n");
            return 1;
        }
        if (driver.gave_up()) {
            fprintf(stderr, "keylatency: no falling piece seen on the play screen for 30 s\n");
            return 1;
        }
        if (mode == "move") {
            const bool followed = driver.following();
            if (!driver.move_sample(f, 80, 1000, 1) && followed) driver.next_piece();
        } else if (mode == "drop") {
            driver.drop_sample(f);
        } else {
            driver.fast_samples(f, samples);
        }
    }
    f.print(mode.c_str(), window.scale());
    player.tap(XK_Escape);
    process.wait_exit(3000);
    return 0;
}
