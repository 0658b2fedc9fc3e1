// shotdriver: plays one round of the game on a private Xvfb and takes the
// README pictures of its window: the score table, the title logo, the play
// screen at the flash of a clearing, the round paused, and the name entry.
//
//   shotdriver XZAFI DATA_DIR OUT_DIR [DEPTH [MODE]]
//
// XZAFI is the game program, DATA_DIR holds topaz.fon and zafi.pcx, DEPTH is
// the server's screen depth (24, TrueColor, unless given).  The game runs in
// a temporary directory with copies of them and a made-up score table.  Each
// picture is OUT_DIR/<name>.png, the window without its border scaled to
// 200 %, taken with xwd and /usr/bin/convert.  A MODE takes one picture:
// SCALE (a number) runs the game with --scale SCALE and takes the play
// screen as it shows, OUT_DIR/play-x<SCALE>.png; "level" runs it with
// --level 3 and takes the title showing the level, OUT_DIR/title-level.png;
// "fullscreen" runs it with --fullscreen on the 1024 x 768 screen and takes
// the play screen filling it, scaled to 50 %, OUT_DIR/fullscreen.png.
// "player" takes XZAFI for the player's game (zafiruna), laid out as
// installed with the run's data files and the demo: OUT_DIR/help.png (the
// help), demo.png (the demo scoring), keys.png (the key settings, left
// chosen) and, in English, table-en.png.

#include "bot.h"
#include "files.h"
#include "gamedriver.h"
#include "scorefile.h"
#include "screens.h"
#include "xvfb.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
namespace gd = gamedriver;

namespace {

const char *kUsage = "usage: shotdriver XZAFI DATA_DIR OUT_DIR [DEPTH [SCALE|level|fullscreen|player]]\n";

// A piece as three tile codes, top first.
using Tiles = std::array<int, 3>;

// The key "8": every colour moves up one cell, the top one to the bottom.
Tiles rotated(const Tiles &t) { return {t[1], t[2], t[0]}; }

// ---- Planning -------------------------------------------------------------------
// The driver looks ahead one piece with the simple player of tools/bot.

struct Plan {
    int lane = 3, turns = 0;
};

Plan plan(const gd::Well &settled, const Tiles &piece) {
    bot::Well w;
    for (int lane = 1; lane <= 6; lane++)
        for (int row = 0; row < 12; row++) {
            const int c = settled.cell[lane][row];
            w.cell[size_t(lane)][size_t(row)] = c >= 1 && c <= 6 ? c : 0;
        }
    const bot::Move m = bot::choose(w, piece);
    return {m.lane, m.turns};
}

// ---- Playing --------------------------------------------------------------------

// What a run takes: every picture, or only one under a name of its own.
struct Shots {
    std::string only;            // the one picture taken; empty: every one
    std::string file;            // its file name
    std::string resize = "200%";   // convert's -scale; empty: as the window shows
    bool filled = false;         // the window fills the screen
    std::vector<std::string> args;   // the game's options
};

class Session {
public:
    Session(gd::Player &player, const gd::Sheet &sheet, const gd::Glyphs &font, const std::string &out_dir,
            const Shots &shots)
        : player_(player), sheet_(sheet), font_(font), palette_(sheet), out_dir_(out_dir), shots_(shots) {
        palette_.look_up_on(player.display());
    }

    // The 320 x 200 picture; in a window that fills the screen, at the
    // largest whole scale that fits, centred.
    gd::Snapshot grab() { return shots_.filled ? player_.grab_filled(false) : player_.grab(); }
    gd::Well well(const gd::Snapshot &s) const { return gd::read_well(s, palette_, sheet_); }
    Tiles preview(const gd::Snapshot &s) const { return gd::read_preview(s, palette_, sheet_); }
    bool block(const gd::Snapshot &s, int x, int y, int sx, int sy, int w, int h) const {
        return gd::shows_block(s, palette_, sheet_, x, y, sx, sy, w, h);
    }

    bool wait_for(const std::function<bool(const gd::Snapshot &)> &test, int ms) {
        return gd::wait_until(
            [&] {
                gd::Snapshot s = grab();
                return s.valid() && test(s);
            },
            ms, 10);
    }

    // Until test accepts the picture and two grabs in a row are the same:
    // a screen drawn whole, not one caught while it is being drawn.
    bool wait_steady(const std::function<bool(const gd::Snapshot &)> &test, int ms) {
        gd::Snapshot last;
        return gd::wait_until(
            [&] {
                gd::Snapshot s = grab();
                if (!s.valid() || !test(s)) return false;
                const bool same = last.valid() && s.same(last);
                last = std::move(s);
                return same;
            },
            ms, 50);
    }

    bool level_shown(const gd::Snapshot &s, gd::LevelLine where, int level) const {
        return gd::shows_level(s, palette_, font_, where, level);
    }

    bool capture(const std::string &name) {
        if (!shots_.only.empty() && name != shots_.only) return true;
        const std::string file = shots_.only.empty() ? name : shots_.file;
        const std::string cmd = "xwd -silent -nobdrs -id " + std::to_string(player_.window()) +
                                " | /usr/bin/convert xwd:- " +
                                (shots_.resize.empty() ? "" : "-scale " + shots_.resize + " ") + out_dir_ + "/" +
                                file + ".png";
        const bool ok = system(cmd.c_str()) == 0;
        fprintf(stderr, "shotdriver: %s %s\n", name.c_str(), ok ? "taken" : "FAILED");
        return ok;
    }

    static bool has_flash(const gd::Well &w) {
        for (int lane = 1; lane <= 6; lane++)
            for (int row = 0; row < 12; row++)
                if (w.cell[lane][row] == 7) return true;
        return false;
    }

    bool game_over(const gd::Snapshot &s) const { return gd::shows_entry(s, palette_); }
    bool table(const gd::Snapshot &s) const { return gd::shows_table(s, palette_); }
    bool play_screen(const gd::Snapshot &s) const { return gd::shows_play(s, palette_); }
    bool paused(const gd::Snapshot &s) const { return gd::shows_pause(s, palette_, font_); }

    gd::Piece piece() {
        gd::Snapshot s = grab();
        return s.valid() ? gd::find_piece(well(s), settled_) : gd::Piece{};
    }

    // Taps key until test holds, again when a tap was lost in a gravity tick.
    bool press_until(KeySym key, const std::function<bool()> &test) {
        for (int tries = 0; tries < 6; tries++) {
            player_.tap(key);
            if (gd::wait_until(test, 400)) return true;
        }
        return false;
    }

    // Plays pieces until the flash of a clearing after at least min_landed
    // landings has been captured, or max_pieces have fallen; then lets the
    // well fill up to the end of the round.
    void play(int min_landed, int max_pieces) {
        settled_ = gd::empty_well();
        piece_ = {3, 1, 2};   // every round starts with this piece
        {
            gd::Snapshot s = grab();
            next_ = preview(s);
        }
        bool shot = false, paused = false;
        for (int landed = 0; landed < 40; landed++) {
            // Once the play picture is taken, the next piece is shown paused.
            if (shot && !paused) {
                paused = true;
                player_.tap(XK_p);
                wait_steady([&](const gd::Snapshot &g) { return this->paused(g); }, gd::kShowsMs);
                capture("pause");
                player_.tap(XK_p);
                wait_for([&](const gd::Snapshot &g) { return !this->paused(g); }, gd::kShowsMs);
            }
            const bool filling = shot || landed >= max_pieces;
            fprintf(stderr, "shotdriver: piece %d %d %d, next %d %d %d", piece_[0], piece_[1], piece_[2],
                    next_[0], next_[1], next_[2]);
            if (!filling) {
                const Plan p = plan(settled_, piece_);
                fprintf(stderr, " to lane %d, %d turns", p.lane, p.turns);
                Tiles want = piece_;
                for (int i = 0; i < p.turns; i++) {
                    want = rotated(want);
                    press_until(XK_8, [&] {
                        gd::Piece now = piece();
                        return now.codes.size() == 3 && Tiles{now.codes[0], now.codes[1], now.codes[2]} == want;
                    });
                }
                while (piece().lane != 0 && piece().lane != p.lane) {
                    const int lane = piece().lane;
                    const int to = lane + (p.lane > lane ? 1 : -1);
                    if (!press_until(p.lane > lane ? XK_9 : XK_7, [&] { return piece().lane == to; })) break;
                }
            }
            fputc('\n', stderr);
            // Space, one press at a time until the preview shows that the
            // piece has locked and the next one has come.
            for (long long end = gd::now_ms() + 20000; gd::now_ms() < end;) {
                gd::Snapshot before = grab();
                if (game_over(before)) return;
                if (preview(before) != next_) break;
                const gd::Well w = well(before);
                player_.tap(XK_space);
                wait_for([&](const gd::Snapshot &s) { return preview(s) != next_ || !(well(s) == w); }, 500);
            }
            // The clearing's flash, if any, comes now.
            const Tiles coming = next_;
            wait_for(
                [&](const gd::Snapshot &s) {
                    if (game_over(s)) return true;
                    gd::Well w = well(s);
                    if (has_flash(w) && !shot && landed + 1 >= min_landed) shot = capture("play");
                    // Settled: no flash, and the new piece in the top rows of
                    // the spawn lane, where the landing's gravity step has
                    // already moved it.
                    if (has_flash(w)) return false;
                    for (int i = 0; i < 3; i++)
                        if (w.cell[3][i] != coming[i]) return false;
                    settled_ = w;
                    for (int i = 0; i < 3; i++) settled_.cell[3][i] = 8;
                    next_ = preview(s);
                    return true;
                },
                3000);
            piece_ = coming;
            if (!shot && landed + 1 >= max_pieces) shot = capture("play");
        }
    }

private:
    gd::Player &player_;
    const gd::Sheet &sheet_;
    const gd::Glyphs &font_;
    gd::Palette palette_;
    std::string out_dir_;
    Shots shots_;
    gd::Well settled_;
    Tiles piece_{}, next_{};
};

bool write_table(const std::string &path) {
    const auto t = scorefile::Table::of(
        {{4210, "MARTA"}, {2980, "ISMAEL"}, {1750, "LUCIA"}, {920, "PABLO"}, {180, "NURIA"}});
    return talotest::write_file(path, t.bytes());
}

// The run a MODE asks for (see the top of the file).
Shots shots_of(const std::string &mode) {
    if (mode.empty()) return {};
    if (mode == "level") return {"title", "title-level", "200%", false, {"--level", "3"}};
    if (mode == "fullscreen") return {"play", "fullscreen", "50%", true, {"--fullscreen"}};
    return {"play", "play-x" + mode, "", false, {"--scale", mode}};
}

// The player's game's screens: the help, the demo, the key settings, and
// the table in English; 0 when every one was taken.
int player_shots(const std::string &binary, const std::string &data, const std::string &out,
                 const std::string &display, const gd::Sheet &sheet, const gd::Glyphs &font) {
    const talotest::TempDir dir("zafi-shots-player");
    std::vector<std::string> env =
        talotest::lay_out_installed(dir.path(), binary, data, {"topaz.fon", "zafi.pcx", "demo.rec"});
    if (env.empty() || !write_table(dir / "data/zafiruna/zafi.pun")) return 1;
    int failures = 0;
    for (const char *lang : {"es_ES.UTF-8", "en_GB.UTF-8"}) {
        const bool english = lang[0] == 'e' && lang[1] == 'n';
        env.back() = std::string("LC_ALL=") + lang;
        gd::Game game(talotest::installed_game(dir.path()), dir.path(), display, dir / "stdout", {"--scale", "1"}, "",
                      env);
        gd::Player player(display);
        if (!player.connected() || !player.find_window("ZAFIRUNA", 5000)) {
            fputs("shotdriver: no game window\n", stderr);
            return 1;
        }
        Session s(player, sheet, font, out, {});
        gd::Palette palette(sheet);
        palette.look_up_on(player.display());
        const auto text = [&](const gd::Snapshot &g, int x, int y, const std::string &t, int ink) {
            return gd::shows_text(g, font, x, y, t, palette(ink), palette(0));
        };
        const auto shot = [&](const char *what, const char *name, const std::function<bool(const gd::Snapshot &)> &test,
                              int ms) {
            const bool ok = s.wait_for(test, ms);
            if (!ok) fprintf(stderr, "shotdriver: no %s\n", what);
            failures += !ok || !s.capture(name);
            return ok;
        };
        if (english) {
            shot("English table", "table-en", [&](const gd::Snapshot &g) {
                return s.table(g) && text(g, 80, 40, "   HIGHEST SCORES", 5);
            }, 5000);
        } else {
            shot("help", "help", [&](const gd::Snapshot &g) { return text(g, 140, 4, "AYUDA", 251); }, 20000);
            // The demo once it has scored, at a clearing's flash when one comes.
            const auto demo = [&](const gd::Snapshot &g) {
                return s.play_screen(g) && text(g, 4, 8, "DEMOSTRACI\xD3N", 254) &&
                       gd::shown_score(g, palette, font) > 0;
            };
            if (s.wait_for(demo, 20000)) s.wait_for([&](const gd::Snapshot &g) { return demo(g) && Session::has_flash(s.well(g)); }, 30000);
            shot("demo", "demo", demo, 1000);
            player.tap(XK_x);
            s.wait_for([&](const gd::Snapshot &g) { return !s.play_screen(g); }, 5000);
            player.tap(XK_t);
            s.wait_for([&](const gd::Snapshot &g) { return text(g, 136, 16, "TECLAS", 251); }, 5000);
            player.tap(XK_a);
            shot("key settings", "keys", [&](const gd::Snapshot &g) {
                return text(g, 136, 16, "TECLAS", 251) && text(g, 200, 40, "A", 1);
            }, 5000);
            player.tap(XK_Escape);   // the keys as they were
            s.wait_for([&](const gd::Snapshot &g) { return !text(g, 136, 16, "TECLAS", 251); }, 5000);
        }
        player.tap(XK_Escape);
        if (game.wait_exit(5000) != 0) failures++;
    }
    return failures ? 1 : 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 4 || argc > 6) {
        fputs(kUsage, stderr);
        return 2;
    }
    const std::string binary = fs::absolute(argv[1]).string(), data = argv[2], out = fs::absolute(argv[3]).string();
    const xvfb::Server server(argc > 4 ? atoi(argv[4]) : 24);
    if (!server.ok()) {
        fputs("shotdriver: no Xvfb\n", stderr);
        return 1;
    }
    server.make_default();   // for xwd
    const std::string display = server.display();
    gd::Sheet sheet;
    gd::Glyphs font;
    if (!sheet.load(data + "/zafi.pcx") || !font.load(data + "/topaz.fon")) {
        fprintf(stderr, "shotdriver: cannot read %s/zafi.pcx and topaz.fon\n", data.c_str());
        return 1;
    }
    if (argc > 5 && std::string(argv[5]) == "player") return player_shots(binary, data, out, display, sheet, font);
    const talotest::TempDir dir("zafi-shots");
    if (!dir.made()) return 1;
    for (const char *f : {"topaz.fon", "zafi.pcx"}) fs::copy_file(data + "/" + f, dir / f);
    if (!write_table(dir / "zafi.pun")) return 1;

    int failures = 0;
    {
        const Shots shots = shots_of(argc > 5 ? argv[5] : "");
        gd::Game game(binary, dir.path(), display, dir / "stdout", shots.args);
        gd::Player player(display);
        if (!player.connected() || !player.find_window("ZAFIRUNA", 5000)) {
            fputs("shotdriver: no game window\n", stderr);
            return 1;
        }
        Session s(player, sheet, font, out, shots);
        auto step = [&](const char *what, bool ok) {
            if (!ok) {
                fprintf(stderr, "shotdriver: %s\n", what);
                failures++;
            }
            return ok;
        };

        if (step("no score table", s.wait_steady([&](const gd::Snapshot &g) { return s.table(g); }, gd::kShowsMs)))
            failures += !s.capture("table");
        // The logo, and with --level the level under it.
        const int level = shots.only == "title" ? 3 : 0;
        if (step("no title logo", s.wait_for(
                                      [&](const gd::Snapshot &g) {
                                          return s.block(g, 80, 70, 0, 0, 106, 16) &&
                                                 s.level_shown(g, gd::LevelLine::kTitle, level);
                                      },
                                      gd::kTableMs + gd::kShowsMs)))
            failures += !s.capture("title");
        if (shots.only == "title") {
            // Escape on the title ends the game at once.
            player.tap(XK_Escape);
            step("the game did not end with status 0", game.wait_exit(gd::kShowsMs) == 0);
            return failures ? 1 : 0;
        }
        step("no play screen", s.wait_steady([&](const gd::Snapshot &g) { return s.play_screen(g); },
                                             gd::kTitleMs + gd::kShowsMs));
        s.play(4, 12);
        if (step("no name entry", s.wait_for([&](const gd::Snapshot &g) { return s.game_over(g); }, gd::kShowsMs))) {
            for (int i = 0; i < 10; i++) player.tap(XK_BackSpace);   // spaces left queued by the drop
            // A letter at a time, each once the one before it has shown (the
            // entry draws straight into the window, after the BackSpaces).
            for (const char c : std::string("ANA")) {
                const gd::Snapshot before = s.grab();
                player.type(std::string(1, c));
                step("a letter of the name does not show",
                     s.wait_for([&](const gd::Snapshot &g) { return !g.same(before); }, gd::kShowsMs));
            }
            failures += !s.capture("entry");
            player.tap(XK_Return);
        }
        // Escape on the table ends the game at once.
        s.wait_for([&](const gd::Snapshot &g) { return s.table(g); }, gd::kShowsMs);
        player.tap(XK_Escape);
        step("the game did not end with status 0", game.wait_exit(gd::kShowsMs) == 0);
    }
    return failures ? 1 : 0;
}
