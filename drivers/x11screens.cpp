// x11screens: the X11 player's game's window as it shows the screens that
// need no keys, for the browser tests to compare the page's canvas with.
// Runs zafiruna, laid out as installed in a scratch tree with copies of the
// data files, no settings and no score file and a Spanish locale, on a
// private Xvfb at depth 24, and writes each screen's window pixels once it
// shows:
//
//   x11screens ZAFIRUNA DATA_DIR OUT_DIR
//
//   OUT_DIR/table.ppm     the score table: five empty names, 0 points
//   OUT_DIR/emblem.ppm    the title's first picture, the emblem
//   OUT_DIR/presenta.ppm  its second, the word PRESENTA
//   OUT_DIR/logo.ppm      its third, the title logo over the word
//   OUT_DIR/colours.txt   the 256 colours of a round as the window shows
//                         them, "index r g b" a line
//
// The pictures are binary PPM (P6), 320 x 200, 8 bits a component.  Each is
// taken when the screen's parts show and two grabs in a row agree; a screen
// that does not come within its time-out is named on stderr and the status
// is 1.  The game ends with the program.

#include "files.h"
#include "gamedriver.h"
#include "screens.h"
#include "xvfb.h"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <vector>
#include <string>

namespace fs = std::filesystem;
namespace gd = gamedriver;

namespace {

const char *kUsage = "usage: x11screens ZAFIRUNA DATA_DIR OUT_DIR\n";

bool write_colours(const std::string &path, const gd::Palette &p) {
    std::string text;
    for (int n = 0; n < 256; n++) {
        const uint32_t c = p(n);
        text += std::to_string(n) + " " + std::to_string(c >> 16) + " " + std::to_string(c >> 8 & 255) + " " +
                std::to_string(c & 255) + "\n";
    }
    return talotest::write_file(path, text);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        fputs(kUsage, stderr);
        return 2;
    }
    const std::string binary = fs::absolute(argv[1]).string(), data = argv[2], out = argv[3];
    gd::Sheet sheet;
    gd::Glyphs font;
    if (!sheet.load(data + "/zafi.pcx") || !font.load(data + "/topaz.fon")) {
        fprintf(stderr, "x11screens: cannot read zafi.pcx and topaz.fon in %s\n", data.c_str());
        return 1;
    }
    std::error_code ec;
    fs::create_directories(out, ec);
    const xvfb::Server server(24, {}, "640x480");
    const talotest::TempDir dir("zafi-x11screens");
    if (!server.ok() || !dir.made()) {
        fputs("x11screens: no Xvfb or no scratch directory\n", stderr);
        return 1;
    }
    // Laid out as installed; with its sound on, as the page starts: muted,
    // it would show the mute sign.  ctest gives it ALSA's null device.
    const std::vector<std::string> env =
        talotest::lay_out_installed(dir.path(), binary, data, {"topaz.fon", "zafi.pcx"});
    if (env.empty()) {
        fputs("x11screens: the game could not be laid out\n", stderr);
        return 1;
    }
    gd::Game game(talotest::installed_game(dir.path()), dir.path(), server.display(), dir / "stdout", {"--scale", "1"},
                  "", env);
    gd::Player player(server.display());
    if (!player.connected() || !player.find_window("ZAFIRUNA", 10000)) {
        fputs("x11screens: no game window\n", stderr);
        return 1;
    }
    gd::Palette palette(sheet);
    palette.look_up_on(player.display());
    auto block = [&](const gd::Snapshot &s, int x, int y, int sx, int sy, int w, int h) {
        return gd::shows_block(s, palette, sheet, x, y, sx, sy, w, h);
    };
    auto text = [&](const gd::Snapshot &s, int x, int y, const std::string &t, int ink) {
        return gd::shows_text(s, font, x, y, t, palette(ink), palette(0));
    };
    // The table of a first run: every name eight zero bytes, every score 0.
    auto empty_table = [&](const gd::Snapshot &s) {
        return gd::shows_scores(s, palette, font, scorefile::Table{}, gd::Build::kPlayer);
    };
    struct Screen {
        const char *name;
        std::function<bool(const gd::Snapshot &)> shows;
        int ms;   // from the screen before
    };
    const Screen screens[] = {
        {"table", empty_table, 15000},
        {"emblem", [&](const gd::Snapshot &s) {
             return block(s, 110, 80, 113, 0, 49, 15) && block(s, 120, 50, 179, 10, 28, 22);
         }, gd::kTableMs + 10000},
        {"presenta", [&](const gd::Snapshot &s) {
             return text(s, 100, 70, "PRESENTA", 251) && !block(s, 80, 70, 0, 0, 106, 16);
         }, gd::kTitleStepMs + 10000},
        {"logo", [&](const gd::Snapshot &s) { return block(s, 80, 70, 0, 0, 106, 16); }, gd::kTitleStepMs + 10000},
    };
    for (const Screen &screen : screens) {
        gd::Snapshot last;
        const bool shown = gd::wait_until(
            [&] {
                gd::Snapshot s = player.grab();
                if (!s.valid() || !screen.shows(s)) return false;
                const bool stable = last.valid() && last.same(s);
                last = std::move(s);
                return stable;
            },
            screen.ms, 10);
        if (!shown) {
            fprintf(stderr, "x11screens: the %s did not show\n", screen.name);
            return 1;
        }
        if (!gd::write_ppm(out + "/" + screen.name + ".ppm", gd::picture_of(last))) {
            fprintf(stderr, "x11screens: cannot write %s/%s.ppm\n", out.c_str(), screen.name);
            return 1;
        }
    }
    if (!write_colours(out + "/colours.txt", palette)) {
        fprintf(stderr, "x11screens: cannot write %s/colours.txt\n", out.c_str());
        return 1;
    }
    return 0;
}
