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

#include <algorithm>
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

// Unpacks the package of that name into root (dpkg -x); its .deb file, or
// empty when there is none or it does not unpack.
std::string unpack(const std::string &package, const std::string &root) {
    const std::string deb = talotest::package_file(PACKAGE_DIR, package);
    if (deb.empty()) return "";
    const talotest::CommandResult r = talotest::run_command("dpkg -x " + quoted(deb) + " " + quoted(root));
    EXPECT_EQ(r.status, 0) << r.output;
    return r.status == 0 ? deb : "";
}

// The words of text split at any of the separators, empty ones dropped.
std::vector<std::string> words(const std::string &text, const char *separators) {
    std::vector<std::string> out;
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find_first_of(separators, at), text.size());
        if (end > at) out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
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
    ASSERT_FALSE(unpack("zafiruna", root).empty()) << "no zafiruna package in " << PACKAGE_DIR;

    const std::string data = root + "/usr/share/games/zafiruna";
    gd::Sheet sheet;
    gd::Glyphs font;
    ASSERT_TRUE(sheet.load(data + "/zafi.pcx")) << "no graphics sheet in " << data;
    ASSERT_TRUE(font.load(data + "/topaz.fon")) << "no font in " << data;

    setenv("XDG_DATA_HOME", xdg.c_str(), 1);
    setenv("LC_ALL", "es_ES.UTF-8", 1);   // the game in Spanish, whatever the machine's locale
    const std::string display = talotest::shared_server().display();
    gd::Game game(root + "/usr/games/zafiruna", cwd, display, work / "stdout");
    gd::Player player(display);
    ASSERT_TRUE(player.connected());
    ASSERT_NE(player.find_window("ZAFIRUNA", gd::kShowsMs), Window(0)) << "no window named ZAFIRUNA";
    gd::Palette palette(sheet);
    palette.look_up_on(player.display());

    // Space on the table starts the round (left alone, the demo would play).
    ASSERT_TRUE(player.wait_for([&](const gd::Snapshot &s) { return gd::shows_table(s, palette); }, gd::kShowsMs))
        << "no score table";
    player.tap(XK_space);
    // The play screen with the sheet's pictures and the font's labels.
    ASSERT_TRUE(player.wait_for(
        [&](const gd::Snapshot &s) {
            return gd::shows_play(s, palette) && gd::shows_block(s, palette, sheet, 0, 30, 0, 0, 106, 16) &&
                   gd::shows_block(s, palette, sheet, 40, 140, 179, 10, 28, 22) &&
                   gd::shows_text(s, font, 240, 40, "PUNTOS", palette(254), palette(0));
        },
        gd::kPlayShowsMs))
        << "no play screen drawn from the installed graphics sheet and font";

    ASSERT_TRUE(gd::drop_until_over(player, palette, sheet, font, 60000, gd::Build::kPlayer)) << "no GAME OVER within 60 s";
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

// libtalo-dev as a programmer installs it: its talo.pc, from the tree the
// package unpacks, links the example the package holds with pkg-config
// alone, and the package depends on the one that holds each module talo.pc
// requires, without which pkg-config knows no talo at all.
TEST(DevPackage, LinksItsExampleAndDependsOnWhatTaloPcRequires) {
    talotest::TempDir work("talo-dev-package");
    ASSERT_TRUE(work.made());
    const std::string root = work / "root";
    const std::string deb = unpack("libtalo-dev", root);
    ASSERT_FALSE(deb.empty()) << "no libtalo-dev package in " << PACKAGE_DIR;
    const std::string pc_dir = [&] {
        for (const auto &e : fs::recursive_directory_iterator(root + "/usr/lib"))
            if (e.path().filename() == "talo.pc") return e.path().parent_path().string();
        return std::string();
    }();
    ASSERT_FALSE(pc_dir.empty()) << "no talo.pc in the package";
    const std::string pkg_config = "PKG_CONFIG_PATH=" + quoted(pc_dir) + " pkg-config";

    const std::string binary = work / "first";
    const talotest::CommandResult built = talotest::run_command(
        quoted(C_COMPILER) + " " + quoted(root + "/usr/share/doc/libtalo-dev/examples/first.c") + " $(" +
        pkg_config + " --cflags --libs talo) -o " + quoted(binary));
    ASSERT_EQ(built.status, 0) << built.output;
    const talotest::CommandResult usage = talotest::run_command("env -u DISPLAY " + quoted(binary));
    EXPECT_EQ(usage.status, 2) << usage.output;

    const talotest::CommandResult depends = talotest::run_command("dpkg-deb -f " + quoted(deb) + " Depends");
    ASSERT_EQ(depends.status, 0) << depends.output;
    std::vector<std::string> depended;   // the names, without their versions
    for (const std::string &d : words(depends.output, ",\n")) depended.push_back(words(d, " (")[0]);
    const talotest::CommandResult required = talotest::run_command(pkg_config + " --print-requires talo");
    ASSERT_EQ(required.status, 0) << required.output;
    const std::vector<std::string> modules = words(required.output, " \n");
    EXPECT_FALSE(modules.empty()) << "talo.pc requires nothing";
    for (const std::string &m : modules) {
        const talotest::CommandResult owner = talotest::run_command(
            "dpkg-query -S \"$(pkg-config --variable=pcfiledir " + m + ")/" + m + ".pc\"");
        ASSERT_EQ(owner.status, 0) << m << ": " << owner.output;
        const std::string package = words(owner.output, ":")[0];
        const bool named = std::find(depended.begin(), depended.end(), package) != depended.end();
        EXPECT_TRUE(named) << "libtalo-dev does not depend on " << package << ", which holds " << m
                           << ".pc; it depends on " << depends.output;
    }
}

}  // namespace
