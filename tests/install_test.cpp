// The library as a programmer receives it: installed with cmake --install
// into a scratch prefix, which is then moved, and the example program built
// against that tree as a CMake project of its own (find_package) and with
// pkg-config alone: as C and as C++, with and without --static.  Each build
// runs under this process's Xvfb: its window must show the frame, the
// picture and the text it draws, and a key pressed through XTest must end
// it.  Started without its files, the example says so and opens no window;
// linked with the headless library, it needs no display.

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
using talotest::data_dir;

namespace {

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

    // The example compiled in one command by compiler (with the language,
    // when it is not the file's) with the flags of pkg-config's query.
    static talotest::CommandResult build_with_pkg_config(const std::string &compiler, const std::string &query,
                                                         const std::string &binary) {
        return talotest::run_command(
            "export PKG_CONFIG_PATH=" + quoted(prefix() + "/" TALO_LIBDIR "/pkgconfig") + " && " + compiler +
            " " + EXAMPLE_FLAGS + " " + quoted(std::string(EXAMPLES_DIR) + "/first.c") + " $(pkg-config " +
            query + ") -o " + quoted(binary));
    }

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

// Started without its files or with one it cannot open, the example ends
// before it opens a window (there is no DISPLAY to open): the usage with
// status 2, or each file it cannot open named with status 1.
TEST_F(InstalledLibrary, ExampleNamesTheFilesItNeeds) {
    const std::string binary = *work_ / "first-messages";
    const talotest::CommandResult built =
        build_with_pkg_config(quoted(C_COMPILER), "--cflags --libs talo", binary);
    ASSERT_EQ(built.status, 0) << built.output;
    const std::string pcx = data_dir() + "/zafi.pcx", fon = data_dir() + "/topaz.fon";
    const std::string usage = "uso: first <imagen.pcx> <fuente.fon>\n";
    const auto cannot_open = [](const std::string &f) { return "first: no se puede abrir \"" + f + "\"\n"; };
    struct Case {
        const char *what;
        std::string args;
        int status;
        std::string err;
    };
    const std::string missing_pcx = *work_ / "missing.pcx", missing_fon = *work_ / "missing.fon";
    const Case cases[] = {
        {"no files", "", 2, usage},
        {"only the picture", quoted(pcx), 2, usage},
        {"a third argument", quoted(pcx) + " " + quoted(fon) + " x", 2, usage},
        {"a missing picture", quoted(missing_pcx) + " " + quoted(fon), 1, cannot_open(missing_pcx)},
        {"a directory for the font", quoted(pcx) + " " + quoted(work_->path()), 1, cannot_open(work_->path())},
        {"both missing", quoted(missing_pcx) + " " + quoted(missing_fon), 1,
         cannot_open(missing_pcx) + cannot_open(missing_fon)},
    };
    const std::string err_file = *work_ / "stderr";
    for (const Case &c : cases) {
        const talotest::CommandResult r = talotest::run_command(
            "(env -u DISPLAY " + quoted(binary) + " " + c.args + " 2>" + quoted(err_file) + ")");
        const talotest::Bytes err = talotest::read_file(err_file);
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.output, "") << c.what << ": nothing on stdout";
        EXPECT_EQ(std::string(err.begin(), err.end()), c.err) << c.what;
    }
}

// Linked with the headless library through its pkg-config file, the
// example needs no display: it draws, and then its wait for a key, which
// no event can end there, ends it with status 1 and a message.
TEST_F(InstalledLibrary, ExampleLinksTheHeadlessLibrary) {
    const std::string binary = *work_ / "first-headless";
    const talotest::CommandResult built =
        build_with_pkg_config(quoted(C_COMPILER), "--cflags --libs talo-headless", binary);
    ASSERT_EQ(built.status, 0) << built.output;
    const std::string err_file = *work_ / "stderr";
    const talotest::CommandResult r =
        talotest::run_command("(env -u DISPLAY " + quoted(binary) + " " + quoted(data_dir() + "/zafi.pcx") + " " +
                              quoted(data_dir() + "/topaz.fon") + " 2>" + quoted(err_file) + ")");
    const talotest::Bytes err = talotest::read_file(err_file);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, "Libreria TALO \ndepth=24 320x200\n");
    EXPECT_EQ(std::string(err.begin(), err.end()), "headless: el programa espera un evento que no puede llegar\n");
}

struct PkgConfigBuild {
    const char *name;
    const char *compiler;
    const char *query;
};

void PrintTo(const PkgConfigBuild &b, std::ostream *os) { *os << b.compiler << " ... $(pkg-config " << b.query << ")"; }

class PkgConfigExample : public InstalledLibrary, public ::testing::WithParamInterface<PkgConfigBuild> {};

TEST_P(PkgConfigExample, LinksAndRuns) {
    const std::string binary = *work_ / (std::string("first-") + GetParam().name);
    const talotest::CommandResult built = build_with_pkg_config(GetParam().compiler, GetParam().query, binary);
    ASSERT_EQ(built.status, 0) << built.output;
    expect_example_runs(binary);
}

INSTANTIATE_TEST_SUITE_P(
    Installed, PkgConfigExample,
    ::testing::Values(PkgConfigBuild{"c", "'" C_COMPILER "'", "--cflags --libs talo"},
                      PkgConfigBuild{"c_static", "'" C_COMPILER "'", "--cflags --libs --static talo"},
                      PkgConfigBuild{"cxx", "'" CXX_COMPILER "' -x c++", "--cflags --libs talo"}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
