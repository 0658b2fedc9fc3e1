// The installed game.  ScoreDirectory: where the installed program keeps
// the score table (XDG_DATA_HOME, or ~/.local/share), run with no display,
// which it leaves with status 1 once the directory is made.  Package: the
// zafiruna package unpacked into a scratch root (dpkg -x), its command
// started from an empty directory under this process's Xvfb and played
// through a round to the name entry: the installed graphics and font come
// up, the table lands in $XDG_DATA_HOME/zafiruna, and the current directory
// stays empty.

#include "xserver.h"   // gtest before Xlib; the private server

#include "files.h"
#include "gamedriver.h"
#include "scorefile.h"
#include "screens.h"

#include <X11/keysym.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
namespace gd = gamedriver;

namespace {

std::string quoted(const std::string &s) { return "'" + s + "'"; }

// Permission bits of path, or -1 when it is not a directory.
int directory_mode(const std::string &path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return -1;
    return int(st.st_mode & 07777);
}

// The names in dir; none when there is no such directory.
std::vector<std::string> entries(const std::string &dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
    return names;
}

// The game's package among those scripts/package.sh made.
std::string game_package() {
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(PACKAGE_DIR, ec)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("zafiruna_", 0) == 0 && e.path().extension() == ".deb") return e.path().string();
    }
    return "";
}

struct DirectoryCase {
    const char *name;
    const char *xdg;        // XDG_DATA_HOME: nullptr unset; "@" the scratch directory's "xdg"
    const char *expected;   // the score directory, under the scratch directory
};

class ScoreDirectory : public ::testing::TestWithParam<DirectoryCase> {};

TEST_P(ScoreDirectory, IsMadeWithMode0700AndNothingInTheCurrentDirectory) {
    const DirectoryCase &c = GetParam();
    talotest::TempDir work("zafi-dirs");
    ASSERT_TRUE(work.made());
    const std::string cwd = work / "cwd";
    fs::create_directory(cwd);
    std::string env = "env -i HOME=" + quoted(work / "home") + " DISPLAY=:59998";
    if (c.xdg) {
        const std::string xdg = std::string(c.xdg) == "@" ? work / "xdg" : c.xdg;
        env += " XDG_DATA_HOME=" + quoted(xdg);
    }
    const talotest::CommandResult r =
        talotest::run_command("cd " + quoted(cwd) + " && " + env + " " + quoted(ZAFIRUNA_PATH));
    EXPECT_EQ(r.status, 1) << r.output;
    const std::string dir = work / c.expected;
    EXPECT_EQ(directory_mode(dir), 0700) << dir;
    EXPECT_EQ(directory_mode(fs::path(dir).parent_path().string()), 0700) << "its parent, made too";
    EXPECT_TRUE(entries(dir).empty()) << "no score file before a score is saved";
    EXPECT_TRUE(entries(cwd).empty()) << "the current directory was written";
}

INSTANTIATE_TEST_SUITE_P(
    Xdg, ScoreDirectory,
    ::testing::Values(DirectoryCase{"set", "@", "xdg/zafiruna"},
                      DirectoryCase{"unset", nullptr, "home/.local/share/zafiruna"},
                      DirectoryCase{"empty", "", "home/.local/share/zafiruna"},
                      DirectoryCase{"relative", "data", "home/.local/share/zafiruna"}),
    [](const ::testing::TestParamInfo<DirectoryCase> &i) { return std::string(i.param.name); });

TEST(Package, PlaysARoundFromAnEmptyDirectory) {
    talotest::TempDir work("zafi-package");
    ASSERT_TRUE(work.made());
    const std::string root = work / "root", cwd = work / "cwd", xdg = work / "xdg";
    fs::create_directory(cwd);
    const std::string package = game_package();
    ASSERT_FALSE(package.empty()) << "no zafiruna package in " << PACKAGE_DIR;
    const talotest::CommandResult unpacked =
        talotest::run_command("dpkg -x " + quoted(package) + " " + quoted(root));
    ASSERT_EQ(unpacked.status, 0) << unpacked.output;

    const std::string data = root + "/usr/share/games/zafiruna";
    gd::Sheet sheet;
    gd::Glyphs font;
    ASSERT_TRUE(sheet.load(data + "/zafi.pcx")) << "no graphics sheet in " << data;
    ASSERT_TRUE(font.load(data + "/topaz.fon")) << "no font in " << data;

    setenv("XDG_DATA_HOME", xdg.c_str(), 1);
    const std::string display = talotest::shared_server().display();
    gd::Game game(root + "/usr/games/zafiruna", cwd, display, work / "stdout");
    gd::Player player(display);
    ASSERT_TRUE(player.connected());
    ASSERT_NE(player.find_window("ZAFIRUNA", gd::kShowsMs), Window(0)) << "no window named ZAFIRUNA";
    gd::Palette palette(sheet);
    palette.look_up_on(player.display());

    // The play screen with the sheet's pictures and the font's labels.
    ASSERT_TRUE(player.wait_for(
        [&](const gd::Snapshot &s) {
            return gd::shows_play(s, palette) && gd::shows_block(s, palette, sheet, 0, 30, 0, 0, 106, 16) &&
                   gd::shows_block(s, palette, sheet, 40, 140, 179, 10, 28, 22) &&
                   gd::shows_text(s, font, 240, 40, "PUNTOS", palette(254), palette(0));
        },
        gd::kPlayShowsMs))
        << "no play screen drawn from the installed graphics sheet and font";

    ASSERT_TRUE(gd::drop_until_over(player, palette, sheet, font)) << "no GAME OVER within 60 s";
    ASSERT_TRUE(player.wait_for([&](const gd::Snapshot &s) { return gd::shows_entry(s, palette); },
                                gd::kGameOverMs + gd::kShowsMs))
        << "no name entry";
    for (int i = 0; i < 10; i++) player.tap(XK_BackSpace);   // spaces still queued from the drop
    player.type("PAQUETE");
    player.tap(XK_Return);
    ASSERT_TRUE(player.wait_for([&](const gd::Snapshot &s) { return gd::shows_table(s, palette); }, gd::kShowsMs))
        << "no table after the name";

    EXPECT_EQ(directory_mode(xdg + "/zafiruna"), 0700);
    const talotest::Bytes saved = talotest::read_file(xdg + "/zafiruna/zafi.pun");
    ASSERT_EQ(saved.size(), 68u) << "no table saved in $XDG_DATA_HOME/zafiruna";
    const scorefile::Table table = scorefile::Table::from(saved);
    EXPECT_EQ(table.name(0), "PAQUETE");
    EXPECT_GT(table.scores[0], 0);
    EXPECT_TRUE(entries(cwd).empty()) << "the current directory was written";
    EXPECT_TRUE(game.running());
}

}  // namespace
