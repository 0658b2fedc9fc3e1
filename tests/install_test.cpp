// The library as a programmer receives it: installed with cmake --install
// into a scratch prefix, which is then moved, and the example program built
// against that tree as a CMake project of its own (find_package) and with
// pkg-config alone.  Each build runs under this process's Xvfb: its window
// must show the frame, the picture and the text it draws, and a key pressed
// through XTest must end it.

#include "xserver.h"   // gtest before Xlib; the private server

#include "files.h"
#include "gamedriver.h"
#include "screens.h"

#include <X11/keysym.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;
namespace gd = gamedriver;

namespace {

std::string data_dir() {
    const char *d = getenv("TALO_DATA_DIR");
    return d ? d : ".";
}

std::string quoted(const std::string &s) { return "'" + s + "'"; }

class InstalledLibrary : public ::testing::Test {
protected:
    // The library installed once for the process, then moved: nothing in
    // the tree may name the directory it was installed into.
    static void SetUpTestSuite() {
        work_ = new talotest::TempDir("talo-install");
        const std::string staged = *work_ / "staged";
        installed_ = talotest::run_command("cmake --install " + quoted(BUILD_DIR) + " --prefix " +
                                           quoted(staged) + " --component dev");
        if (installed_.status == 0) fs::rename(staged, prefix());
    }
    static void TearDownTestSuite() {
        delete work_;
        work_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(work_->made());
        ASSERT_EQ(installed_.status, 0) << installed_.output;
    }

    static std::string prefix() { return *work_ / "prefix"; }

    // Runs the example program built at binary with the build tree's data
    // files and checks its window, then ends it with a key.
    void expect_example_runs(const std::string &binary) {
        gd::Sheet sheet;
        gd::Glyphs font;
        ASSERT_TRUE(sheet.load(data_dir() + "/zafi.pcx"));
        ASSERT_TRUE(font.load(data_dir() + "/topaz.fon"));
        const std::string display = talotest::shared_server().display();
        const std::string out = *work_ / "stdout";
        gd::Game example(binary, work_->path(), display, out,
                         {data_dir() + "/zafi.pcx", data_dir() + "/topaz.fon"});
        gd::Player player(display);
        ASSERT_TRUE(player.connected());
        ASSERT_NE(player.find_window("TALO", gd::kShowsMs), Window(0)) << "no window named TALO";
        gd::Palette palette(sheet);
        palette.look_up_on(player.display());
        const bool drawn = player.wait_for(
            [&](const gd::Snapshot &s) {
                return s.at(4, 4) == palette(5) && s.at(315, 195) == palette(5) &&
                       gd::shows_block(s, palette, sheet, 10, 10, 0, 0, 300, 150) &&
                       gd::shows_text(s, font, 10, 172, "Pulsa una tecla", palette(1), palette(4));
            },
            gd::kShowsMs);
        EXPECT_TRUE(drawn) << "the window does not show the frame, the picture and the text";
        player.tap(XK_a);
        EXPECT_EQ(example.wait_exit(gd::kShowsMs), 0) << "a key did not end the example";
    }

    static talotest::TempDir *work_;
    static talotest::CommandResult installed_;
};

talotest::TempDir *InstalledLibrary::work_ = nullptr;
talotest::CommandResult InstalledLibrary::installed_;

TEST_F(InstalledLibrary, ExampleBuiltWithFindPackage) {
    const std::string build = *work_ / "cmake-build";
    const talotest::CommandResult configured = talotest::run_command(
        "cmake -S " + quoted(EXAMPLES_DIR) + " -B " + quoted(build) + " -G Ninja" +
        " -DCMAKE_PREFIX_PATH=" + quoted(prefix()) + " -DCMAKE_C_COMPILER=" + quoted(C_COMPILER) +
        " -DCMAKE_CXX_COMPILER=" + quoted(CXX_COMPILER) + " -DCMAKE_C_FLAGS=" + quoted(EXAMPLE_FLAGS) +
        " -DCMAKE_EXE_LINKER_FLAGS=" + quoted(EXAMPLE_FLAGS));
    ASSERT_EQ(configured.status, 0) << configured.output;
    const talotest::Bytes cache_bytes = talotest::read_file(build + "/CMakeCache.txt");
    const std::string cache(cache_bytes.begin(), cache_bytes.end());
    EXPECT_NE(cache.find("talo_DIR:PATH=" + prefix() + "/"), std::string::npos)
        << "find_package did not take the installed tree";
    const talotest::CommandResult built = talotest::run_command("cmake --build " + quoted(build));
    ASSERT_EQ(built.status, 0) << built.output;
    expect_example_runs(build + "/first");
}

TEST_F(InstalledLibrary, ExampleBuiltWithPkgConfig) {
    const std::string binary = *work_ / "first-pkg-config";
    const talotest::CommandResult built = talotest::run_command(
        "export PKG_CONFIG_PATH=" + quoted(prefix() + "/" TALO_LIBDIR "/pkgconfig") + " && " +
        quoted(C_COMPILER) + " " + EXAMPLE_FLAGS + " " + quoted(std::string(EXAMPLES_DIR) + "/first.c") +
        " $(pkg-config --cflags --libs --static talo) -o " + quoted(binary));
    ASSERT_EQ(built.status, 0) << built.output;
    expect_example_runs(binary);
}

}  // namespace
