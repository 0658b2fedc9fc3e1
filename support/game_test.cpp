/*
 * Runs a game program for a test and reads its window back. SetUp makes the scratch directory and
 * loads the sheet and font; start launches the game, connects a player and points the palette at
 * that display. The waiting and piece functions then judge grabs from player_, so they need a
 * start that looked for the window. TearDown calls stop, which ends the game before root_ and its
 * files are removed. The installed variant builds a tree and an environment first, then uses the
 * same path.
 */
#include "game_test.h"

#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstdlib>

namespace fs = std::filesystem;
namespace gd = gamedriver;

namespace talotest {

// The game runs in a subdirectory, so its captured output, which lies directly in root_, stays
// apart from the files it finds in its working directory.
void GameTest::SetUp() {
    ASSERT_TRUE(root_.made());
    dir_ = root_ / "game";
    fs::create_directory(dir_);
    ASSERT_TRUE(sheet_.load(data_dir() + "/zafi.pcx")) << "no zafi.pcx in " << data_dir();
    ASSERT_TRUE(font_.load(data_dir() + "/topaz.fon")) << "no topaz.fon in " << data_dir();
}

void GameTest::TearDown() { stop(); }

void InstalledGameTest::SetUp() {
    GameTest::SetUp();
    fs::create_directories(tree() / "games");
    fs::create_directories(tree() / "share/games/zafiruna");
    for (const char *f : {"topaz.fon", "zafi.pcx", "demo.rec"})
        fs::copy_file(data_dir() + "/" + f, tree() / "share/games/zafiruna" / f);
    for (const char *d : {"home", "config/zafiruna", "data/zafiruna"}) fs::create_directories(root_ / d);
    // Set in the test process itself: the game inherits this environment when it is forked, and
    // entries in env_ are applied later and can override these.
    setenv("HOME", (root_ / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    setenv("LC_ALL", "es_ES.UTF-8", 1);   // the game in Spanish, whatever the machine's locale
}

void InstalledGameTest::lay_out(const std::string &binary) {
    // A copy, not a link: the program finds its data from its own path.
    fs::copy_file(binary, tree() / "games/zafiruna", fs::copy_options::overwrite_existing);
}

void InstalledGameTest::escape() {
    player_->tap(XK_Escape);
    EXPECT_EQ(game_->wait_exit(gd::kShowsMs), 0) << "Escape did not end the game";
    stop();
}

std::string GameTest::display() const { return display_.empty() ? shared_server().display() : display_; }

// With find_window false, player_ stays null, so just the process and its output can be examined,
// not the window.
void GameTest::start(const std::string &binary, bool data_files, bool find_window) {
    if (data_files) copy_data_files(dir_);
    game_ = std::make_unique<gd::Game>(binary, dir_.string(), display(), stdout_path(), args_, stderr_path(), env_);
    if (!find_window) return;
    player_ = std::make_unique<gd::Player>(display());
    ASSERT_TRUE(player_->connected());
    palette_.look_up_on(player_->display());
    ASSERT_NE(player_->find_window("ZAFIRUNA", gd::kShowsMs), Window(0)) << "no window named ZAFIRUNA";
}

// The player's connection closes first; destroying game_ then ends the process and waits for it.
void GameTest::stop() {
    player_.reset();
    game_.reset();
}

bool GameTest::wait_for(const std::function<bool(const gd::Snapshot &)> &test, int ms, gd::Snapshot *shown) {
    return player_->wait_for(test, ms, shown);
}

bool GameTest::wait_timed(const std::function<bool(const gd::Snapshot &)> &test, int ms, long long since,
                          Moment &at) {
    // Example: a grab begun at 100 fails and one begun at 115 passes, ending at 118. The result is
    // after 100, by 118, start 115, since the change may have come just after the failed grab
    // began.
    long long failed = since;   // the start of the last grab that failed
    return gd::wait_until(
        [&] {
            const long long start = gd::now_ms();
            const gd::Snapshot s = player_->grab();
            if (s.valid() && test(s)) {
                at = {failed, gd::now_ms(), start};
                return true;
            }
            failed = start;
            return false;
        },
        ms, 15);
}

// The check comes before read_well, which reads pixels without asking whether the snapshot holds
// an image.
gd::Piece GameTest::piece_in(const gd::Snapshot &s, const gd::Well &base) const {
    if (!s.valid()) return {};
    return gd::find_piece(gd::read_well(s, palette_, sheet_), base);
}

gd::Piece GameTest::piece(const gd::Well &base) { return piece_in(player_->grab(), base); }

std::pair<int, int> GameTest::window_size() {
    XWindowAttributes a;
    if (!XGetWindowAttributes(player_->display(), player_->window(), &a)) return {0, 0};
    return {a.width, a.height};
}

gd::Snapshot GameTest::filled_picture() { return player_->grab_filled(); }

std::string GameTest::game_stdout() const { return read_text(stdout_path()); }

std::string GameTest::game_stderr() const { return read_text(stderr_path()); }

// Linux lists each thread of a process under task, and its comm file ends in a newline, hence the
// one in the comparison. With ec, a process already gone gives an empty listing and false instead
// of an exception.
bool GameTest::sound_thread_runs() const {
    std::error_code ec;
    for (const auto &task : fs::directory_iterator("/proc/" + std::to_string(game_->pid()) + "/task", ec)) {
        const Bytes comm = read_file(task.path() / "comm");
        if (std::string(comm.begin(), comm.end()) == "talo-sonido\n") return true;
    }
    return false;
}

}  // namespace talotest
