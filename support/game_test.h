// A GoogleTest fixture for the suites that play a game program as a player
// would: the program started in a scratch directory on this process's
// server (or on a display of the test's own), its window found and given
// the focus, and read back in the colours and font of the run directory's
// data files (data_dir()).  Keys go through the player's connection.
#pragma once

#include "xserver.h"   // gtest before Xlib; the private server

#include "files.h"
#include "gamedriver.h"
#include "screens.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace talotest {

class GameTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts binary with args_ and env_ in dir_, with copies of the data
    // files there unless told otherwise, and finds its window unless told
    // not to look (a game on a display without a server, or one that ends
    // before any window).
    void start(const std::string &binary, bool data_files = true, bool find_window = true);
    // Ends the game if it still runs, and the player's connection.
    void stop();
    // The display the game runs on: display_, or this process's server.
    std::string display() const;

    gamedriver::Snapshot grab() { return player_->grab(); }
    // Grabs the window until test accepts a snapshot (kept in *shown when
    // given) or ms have passed.
    bool wait_for(const std::function<bool(const gamedriver::Snapshot &)> &test, int ms = gamedriver::kShowsMs,
                  gamedriver::Snapshot *shown = nullptr);
    // When the window came to pass a test, in gamedriver::now_ms(): after
    // `after` and by `by`; `start`, when the grab that passed began.  True
    // bounds however late the grabs come.
    struct Moment {
        long long after, by, start;
    };
    // As wait_for, and sets at: after the start of the last grab that
    // failed test (since, a moment known to come before, when the first
    // grab passes), by the end of the grab that passed.
    bool wait_timed(const std::function<bool(const gamedriver::Snapshot &)> &test, int ms, long long since,
                    Moment &at);
    // The falling piece in s, found against base: the well without it.
    gamedriver::Piece piece_in(const gamedriver::Snapshot &s,
                               const gamedriver::Well &base = gamedriver::empty_well()) const;
    bool shows_level(const gamedriver::Snapshot &s, gamedriver::LevelLine where, int level) const {
        return gamedriver::shows_level(s, palette_, font_, where, level);
    }
    // The falling piece in the window, found against base.
    gamedriver::Piece piece(const gamedriver::Well &base = gamedriver::empty_well());
    // The window's width and height; 0, 0 once it is gone.
    std::pair<int, int> window_size();
    // The picture of a window that fills the screen: the 320 x 200 picture
    // at the largest whole scale that fits, centred.  Invalid unless the
    // window has the screen's size and is black all around the picture.
    gamedriver::Snapshot filled_picture();
    // Where the game's standard output and standard error go, and what it
    // has written there.
    std::string stdout_path() const { return root_ / "stdout"; }
    std::string stderr_path() const { return root_ / "stderr"; }
    std::string game_stdout() const;
    std::string game_stderr() const;
    // Whether the game runs the library's audio thread, which an opening
    // mode starts when the sound is on.
    bool sound_thread_runs() const;

    std::string display_;             // empty: this process's server
    std::vector<std::string> args_;   // the game's arguments
    std::vector<std::string> env_;    // "NAME=value" entries added to its environment
    TempDir root_{"zafi-game"};
    std::filesystem::path dir_;       // where the game runs
    gamedriver::Sheet sheet_;
    gamedriver::Glyphs font_;
    gamedriver::Palette palette_{sheet_};
    std::unique_ptr<gamedriver::Game> game_;
    std::unique_ptr<gamedriver::Player> player_;
};

// The installed game, zafiruna, laid out as it is installed
// (games/zafiruna beside share/games/zafiruna) in a scratch tree, with HOME,
// XDG_CONFIG_HOME and XDG_DATA_HOME of its own and a Spanish locale.  The
// binary is ZAFIRUNA_PATH, which the suite defines.
class InstalledGameTest : public GameTest {
protected:
    void SetUp() override;
    // Copies binary into the tree as games/zafiruna.
    void lay_out(const std::string &binary);

    std::filesystem::path tree() const { return root_ / "tree"; }
    std::string settings_path() const { return root_ / "config/zafiruna/ajustes"; }
    std::string table_path() const { return root_ / "data/zafiruna/zafi.pun"; }
    void start_installed() { start(tree() / "games/zafiruna", false); }
    // Escape on the table (once it shows: keys pressed before it are not
    // for it), the title or in play: the game ends with status 0.
    void escape();
    bool table(const gamedriver::Snapshot &s) const { return gamedriver::shows_table(s, palette_); }
    bool play(const gamedriver::Snapshot &s) const { return gamedriver::shows_play(s, palette_); }
};

}  // namespace talotest
