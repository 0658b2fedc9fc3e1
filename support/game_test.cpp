#include "game_test.h"

#include <X11/Xutil.h>

#include <algorithm>
#include <cstdlib>

namespace fs = std::filesystem;
namespace gd = gamedriver;

namespace talotest {

namespace {

std::string data_dir() {
    const char *d = getenv("TALO_DATA_DIR");
    return d ? d : ".";
}

}  // namespace

void GameTest::SetUp() {
    ASSERT_TRUE(root_.made());
    dir_ = root_ / "game";
    fs::create_directory(dir_);
    ASSERT_TRUE(sheet_.load(data_dir() + "/zafi.pcx")) << "no zafi.pcx in " << data_dir();
    ASSERT_TRUE(font_.load(data_dir() + "/topaz.fon")) << "no topaz.fon in " << data_dir();
}

void GameTest::TearDown() { stop(); }

std::string GameTest::display() const { return display_.empty() ? shared_server().display() : display_; }

void GameTest::start(const std::string &binary, bool data_files) {
    if (data_files)
        for (const char *f : {"topaz.fon", "zafi.pcx"})
            fs::copy_file(data_dir() + "/" + f, dir_ / f, fs::copy_options::overwrite_existing);
    game_ = std::make_unique<gd::Game>(binary, dir_.string(), display(), root_ / "stdout", args_, root_ / "stderr", env_);
    player_ = std::make_unique<gd::Player>(display());
    ASSERT_TRUE(player_->connected());
    palette_.look_up_on(player_->display());
    ASSERT_NE(player_->find_window("ZAFIRUNA", gd::kShowsMs), Window(0)) << "no window named ZAFIRUNA";
}

void GameTest::stop() {
    player_.reset();
    game_.reset();
}

bool GameTest::wait_for(const std::function<bool(const gd::Snapshot &)> &test, int ms) {
    return player_->wait_for(test, ms);
}

bool GameTest::wait_timed(const std::function<bool(const gd::Snapshot &)> &test, int ms, long long since,
                          Moment &at) {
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

gd::Piece GameTest::piece_in(const gd::Snapshot &s) const {
    if (!s.valid()) return {};
    return gd::find_piece(gd::read_well(s, palette_, sheet_), gd::empty_well());
}

gd::Piece GameTest::piece() { return piece_in(player_->grab()); }

std::pair<int, int> GameTest::window_size() {
    XWindowAttributes a;
    if (!XGetWindowAttributes(player_->display(), player_->window(), &a)) return {0, 0};
    return {a.width, a.height};
}

gd::Snapshot GameTest::filled_picture() {
    Display *d = player_->display();
    const Window w = player_->window();
    const int sw = DisplayWidth(d, DefaultScreen(d)), sh = DisplayHeight(d, DefaultScreen(d));
    if (window_size() != std::make_pair(sw, sh)) return {};
    const int n = std::min(sw / 320, sh / 200), x = (sw - 320 * n) / 2, y = (sh - 200 * n) / 2;
    XImage *whole = XGetImage(d, w, 0, 0, unsigned(sw), unsigned(sh), AllPlanes, ZPixmap);
    if (!whole) return {};
    const unsigned long black = BlackPixel(d, DefaultScreen(d));
    bool around = true;
    for (int r = 0; r < sh && around; r++)
        for (int c = 0; c < sw && around; c++)
            if (r < y || r >= y + 200 * n || c < x || c >= x + 320 * n) around = XGetPixel(whole, c, r) == black;
    XDestroyImage(whole);
    if (!around) return {};
    return gd::Snapshot(XGetImage(d, w, x, y, unsigned(320 * n), unsigned(200 * n), AllPlanes, ZPixmap));
}

std::string GameTest::game_stderr() const {
    const Bytes b = read_file(root_ / "stderr");
    return std::string(b.begin(), b.end());
}

bool GameTest::sound_thread_runs() const {
    std::error_code ec;
    for (const auto &task : fs::directory_iterator("/proc/" + std::to_string(game_->pid()) + "/task", ec)) {
        const Bytes comm = read_file(task.path() / "comm");
        if (std::string(comm.begin(), comm.end()) == "talo-sonido\n") return true;
    }
    return false;
}

}  // namespace talotest
