// A player's first minutes with the game program as built (xzafi), played
// through XTest: the start level chosen on the score table and the title by
// keys and by --level or --nivel, shown there and on the play screen, and
// the speed it sets; Space and Return starting the round at once, and the
// keys used there kept from the play loop; Escape and a close request
// ending the game at once; the name entry's seven characters; F11 filling
// the screen and back, with and without a window manager.  Each case is
// one ctest entry.

#include "game_test.h"   // gtest before Xlib

#include "files.h"
#include "scorefile.h"
#include "window_props.h"
#include "wm.h"
#include "xtest_keys.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
namespace gd = gamedriver;
using gd::LevelLine;
using scorefile::Table;

namespace {

// Centiseconds a row falls at levels 1 to 7.
constexpr int kIntervalCs[7] = {60, 50, 40, 30, 20, 15, 10};

// A moment not known, for GameTest::wait_timed's since.
constexpr long long kUnknown = std::numeric_limits<long long>::min();

// The line a player reads: "NIVEL n", or none.
std::string line(int level) { return level ? "\"NIVEL " + std::to_string(level) + "\"" : "no level"; }

std::string key_names(const std::vector<KeySym> &keys) {
    std::string s;
    for (KeySym k : keys) s += std::string(s.empty() ? "" : " ") + XKeysymToString(k);
    return s.empty() ? "no key" : s;
}

// The title's picture: 0 the emblem, 1 the word PRESENTA, 2 the logo over
// the word; -1 for another screen.
int title_step(const gd::Snapshot &s, const gd::Palette &p, const gd::Sheet &sheet, const gd::Glyphs &g) {
    if (gd::shows_block(s, p, sheet, 80, 70, 0, 0, 106, 16)) return 2;
    if (gd::shows_text(s, g, 100, 70, "PRESENTA", p(251), p(0))) return 1;
    return gd::shows_block(s, p, sheet, 110, 80, 113, 0, 49, 15) ? 0 : -1;
}

// The names in dir, and below it.
std::vector<std::string> files_under(const fs::path &dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto &e : fs::recursive_directory_iterator(dir, ec)) names.push_back(e.path().string());
    return names;
}

class Intro : public talotest::GameTest {
protected:
    void SetUp() override {
        GameTest::SetUp();
        // The game as built keeps no settings: none may appear here.
        for (const char *d : {"home", "config", "data"}) fs::create_directory(root_ / d);
        setenv("HOME", (root_ / "home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    }

    int step(const gd::Snapshot &s) const { return title_step(s, palette_, sheet_, font_); }
    bool table(const gd::Snapshot &s) const { return gd::shows_table(s, palette_); }
    bool play(const gd::Snapshot &s) const { return gd::shows_play(s, palette_); }

    // Starts the game and waits for a screen of the intro: the table (-1)
    // or a picture of the title (title_step).
    void start_on(int screen) {
        ASSERT_NO_FATAL_FAILURE(start(XZAFI_PATH));
        ASSERT_TRUE(wait_for([&](const gd::Snapshot &s) { return screen < 0 ? table(s) : step(s) == screen; },
                             screen < 0 ? gd::kShowsMs : gd::kTableMs + gd::kTitleMs + gd::kShowsMs))
            << "the " << (screen < 0 ? "table" : "title picture " + std::to_string(screen)) << " did not come";
    }

    // Ends the game with Escape in play: status 0.
    void escape() {
        player_->tap(XK_Escape);
        EXPECT_EQ(game_->wait_exit(gd::kShowsMs), 0) << "Escape did not end the game";
    }

    // The first piece's fall from a row it is seen coming to whole, six
    // rows on: the least and the most milliseconds a row that the grabs'
    // times allow; -1, -1 when it does not fall so far.
    std::pair<double, double> ms_a_row() {
        const auto whole = [&](const gd::Snapshot &s) {
            const gd::Piece p = piece_in(s);
            return p.lane == 3 && p.codes.size() == 3 && p.top >= 1 ? p.top : -1;
        };
        int first = -1, last = -1;
        Moment from{}, to{};
        if (!wait_timed([&](const gd::Snapshot &s) { return (first = whole(s)) > 0; }, gd::kShowsMs, kUnknown, from))
            return {-1, -1};
        // When it came to a row is known only once a grab has shown it above.
        while (from.after == kUnknown) {
            const int row = first;
            if (!wait_timed([&](const gd::Snapshot &s) { return (first = whole(s)) > row; }, gd::kShowsMs, from.start,
                            from))
                return {-1, -1};
        }
        if (!wait_timed([&](const gd::Snapshot &s) { return (last = whole(s)) >= first + 6; }, gd::kShowsMs,
                        from.start, to))
            return {-1, -1};
        return {double(to.after - from.by) / (last - first), double(to.by - from.after) / (last - first)};
    }

    // The piece falls a row every interval of level, within what the play
    // loop's ticks and a busy machine add to each; above level 1, well
    // faster than at level 1.  (game_logic has the exact speed of every
    // level and score.)
    void expect_speed_of(int level) {
        const auto [least, most] = ms_a_row();
        const int want = 10 * kIntervalCs[level - 1];
        const int slowest = level > 1 ? std::min(want + 300, 10 * kIntervalCs[0] - 100) : want + 300;
        EXPECT_GE(most, want - 15) << "the piece falls a row every " << least << " to " << most << " ms at level "
                                   << level << ", faster than its " << want << " ms";
        EXPECT_LT(least, slowest) << "the piece falls a row every " << least << " to " << most << " ms at level "
                                  << level << ", not its " << want << " ms";
    }
};

// ---- The level chosen by keys ------------------------------------------------------

struct KeysCase {
    const char *name;
    bool num_lock;
    std::vector<KeySym> on_table;
    int table_level;   // the level the table shows after them; 0: no line
    std::vector<KeySym> on_title;
    int title_level;   // the level of the title and the round after them
};

class LevelKeys : public Intro, public ::testing::WithParamInterface<KeysCase> {};

// The keys pressed on the table, then on the title, which is then left
// alone: each screen shows the level chosen so far, the round starts by
// itself at the last one, and the play screen shows it when above 1.  The
// game as built stays at scale 1 and writes no settings, M in play
// included.
TEST_P(LevelKeys, ChooseTheLevelShownOnTheTableTheTitleAndThePlayScreen) {
    const KeysCase &c = GetParam();
    start(XZAFI_PATH);
    ASSERT_TRUE(xtest::set_num_lock(player_->display(), c.num_lock)) << "Num Lock not set";
    EXPECT_EQ(window_size(), std::make_pair(320, 200)) << "the game as built opens at scale 1";
    ASSERT_TRUE(wait_for([&](const gd::Snapshot &s) { return table(s); }, gd::kShowsMs)) << "no score table";
    EXPECT_TRUE(shows_level(grab(), LevelLine::kTable, 0)) << "the table shows a level before any key";
    for (KeySym k : c.on_table) player_->tap(k);
    EXPECT_TRUE(wait_for(
        [&](const gd::Snapshot &s) { return table(s) && shows_level(s, LevelLine::kTable, c.table_level); }, gd::kShowsMs))
        << "after " << key_names(c.on_table) << " the table does not show " << line(c.table_level);

    ASSERT_TRUE(wait_for(
        [&](const gd::Snapshot &s) { return step(s) == 0 && shows_level(s, LevelLine::kTitle, c.table_level); },
        gd::kShowsMs))
        << "no title showing " << line(c.table_level) << " chosen on the table";
    for (KeySym k : c.on_title) player_->tap(k);
    EXPECT_TRUE(wait_for(
        [&](const gd::Snapshot &s) { return step(s) >= 0 && shows_level(s, LevelLine::kTitle, c.title_level); },
        gd::kShowsMs))
        << "after " << key_names(c.on_title) << " the title does not show " << line(c.title_level);

    ASSERT_TRUE(wait_for([&](const gd::Snapshot &s) { return play(s); }, gd::kTitleMs + gd::kShowsMs))
        << "the round does not start by itself after the title";
    const int shown = c.title_level > 1 ? c.title_level : 0;
    EXPECT_TRUE(wait_for([&](const gd::Snapshot &s) { return shows_level(s, LevelLine::kPlay, shown); }, gd::kShowsMs))
        << "the play screen does not show " << line(shown);
    xtest::set_num_lock(player_->display(), false);
    player_->tap(XK_m);
    escape();
    EXPECT_EQ(files_under(root_ / "config"), std::vector<std::string>{}) << "the game as built wrote settings";
    EXPECT_EQ(files_under(root_ / "home"), std::vector<std::string>{}) << "the game as built wrote settings";
}

INSTANTIATE_TEST_SUITE_P(
    Keys, LevelKeys,
    ::testing::Values(
        KeysCase{"digits", false, {XK_3}, 3, {XK_5}, 5},
        KeysCase{"arrows", false, {XK_Up, XK_Up, XK_Right}, 4, {XK_Down, XK_Left}, 2},
        KeysCase{"keypad_num_lock_off", false, {XK_KP_Up, XK_KP_Right, XK_KP_Right}, 4,
                 {XK_KP_Down, XK_KP_Left, XK_KP_Left}, 1},
        // With Num Lock on the keypad gives digits: 8, 9 and 0 are no level.
        KeysCase{"keypad_num_lock_on", true, {XK_KP_6}, 6, {XK_KP_8, XK_KP_9, XK_KP_0, XK_KP_2}, 2},
        KeysCase{"held_at_1_and_7", false, {XK_7, XK_Up, XK_Right, XK_KP_Up}, 7, {XK_1, XK_Down, XK_Left}, 1},
        // Keys that choose nothing show nothing; an arrow then counts from 1.
        KeysCase{"other_keys", false, {XK_a, XK_8, XK_9, XK_0, XK_Home, XK_Tab, XK_F1}, 0, {XK_Up}, 2}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- The level given on the command line ---------------------------------------------

struct OptionCase {
    const char *name;
    std::vector<std::string> args;
    int level;
};

class LevelOption : public Intro, public ::testing::WithParamInterface<OptionCase> {};

// The level given shows from the start on the table and the title, the
// round starts by itself at it, and the first piece falls at its speed.
TEST_P(LevelOption, ShowsTheLevelAndPlaysAtItsSpeed) {
    const OptionCase &c = GetParam();
    args_ = c.args;
    start(XZAFI_PATH);
    EXPECT_TRUE(wait_for([&](const gd::Snapshot &s) { return table(s) && shows_level(s, LevelLine::kTable, c.level); },
                         gd::kShowsMs))
        << "the table does not show " << line(c.level);
    EXPECT_TRUE(wait_for([&](const gd::Snapshot &s) { return step(s) == 0 && shows_level(s, LevelLine::kTitle, c.level); },
                         gd::kTableMs + gd::kShowsMs))
        << "the title does not show " << line(c.level);
    ASSERT_TRUE(wait_for([&](const gd::Snapshot &s) { return play(s); }, gd::kTitleMs + gd::kShowsMs)) << "no play screen";
    const int shown = c.level > 1 ? c.level : 0;
    EXPECT_TRUE(shows_level(grab(), LevelLine::kPlay, shown)) << "the play screen does not show " << line(shown);
    expect_speed_of(c.level);
    escape();
}

INSTANTIATE_TEST_SUITE_P(Options, LevelOption,
                         ::testing::Values(OptionCase{"level_1", {"--level=1"}, 1},
                                           OptionCase{"level_4", {"--level", "4"}, 4},
                                           OptionCase{"nivel_7", {"--nivel=7"}, 7}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- Starting and ending on the intro --------------------------------------------------

struct StartCase {
    const char *name;
    int screen;                   // -1 the table, else the title's picture (title_step)
    std::vector<KeySym> before;   // keys that play in a round, and choose the level here
    KeySym start;
    int level;                    // the level those keys choose
};

class StartKey : public Intro, public ::testing::WithParamInterface<StartCase> {};

// Keys that move, turn and drop the piece in play, pressed on the intro
// before Space or Return: the round starts at once, without the rest of
// the intro, and its first piece comes unmoved and unturned in lane 3 and
// falls at the level's pace, not dropped.
TEST_P(StartKey, StartsTheRoundAtOnceAndItsKeysNeverReachPlay) {
    const StartCase &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(start_on(c.screen));
    for (KeySym k : c.before) player_->tap(k);
    const long long pressed = gd::now_ms();
    player_->tap(c.start);
    int latest = c.screen;   // the latest title picture seen since
    Moment shown{};
    ASSERT_TRUE(wait_timed(
        [&](const gd::Snapshot &s) {
            latest = std::max(latest, step(s));
            return play(s);
        },
        gd::kShowsMs, pressed, shown));
    EXPECT_EQ(latest, c.screen) << "the title went on to picture " << latest << " after " << XKeysymToString(c.start);
    EXPECT_LE(shown.after - pressed, 1500) << "the play screen came over " << shown.after - pressed << " ms after "
                                           << XKeysymToString(c.start);
    EXPECT_TRUE(shows_level(grab(), LevelLine::kPlay, c.level > 1 ? c.level : 0));

    // The first step comes at once, the next ones an interval apart.
    gd::Piece p;
    Moment down{};
    ASSERT_TRUE(wait_timed([&](const gd::Snapshot &s) { return (p = piece_in(s)).top >= 2; }, gd::kShowsMs,
                           shown.start, down))
        << "the first piece does not fall";
    EXPECT_EQ(p.lane, 3) << "a key of the intro moved the first piece";
    EXPECT_EQ(p.codes, (std::vector<int>{3, 1, 2})) << "a key of the intro turned the first piece";
    EXPECT_GE(down.by - shown.after, 2 * 10 * kIntervalCs[c.level - 1] - 150)
        << "the first piece fell two rows at once: a key of the intro dropped it";
    escape();
}

INSTANTIATE_TEST_SUITE_P(
    Keys, StartKey,
    ::testing::Values(StartCase{"space_on_the_table", -1, {XK_Left, XK_Down, XK_9, XK_8, XK_Up}, XK_space, 2},
                      StartCase{"return_on_the_table", -1, {}, XK_Return, 1},
                      StartCase{"space_on_the_emblem", 0, {XK_Right, XK_Left, XK_Left}, XK_space, 1},
                      StartCase{"return_on_presenta", 1, {XK_Up}, XK_Return, 2},
                      StartCase{"keypad_enter_on_the_logo", 2, {XK_KP_Left}, XK_KP_Enter, 1}),
    [](const auto &info) { return std::string(info.param.name); });

struct EndCase {
    const char *name;
    int screen;   // -1 the table, 0 the title's emblem
    bool close;   // the window manager's close request instead of Escape
};

class EndKey : public Intro, public ::testing::WithParamInterface<EndCase> {};

// Escape, or the close request, as soon as the screen shows: the game ends
// with status 0 well before the screen's pause would, and shows nothing
// after it.
TEST_P(EndKey, EndsTheGameAtOnce) {
    const EndCase &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(start_on(c.screen));
    if (c.close)
        talotest::send_close_request(player_->display(), player_->window());
    else
        player_->tap(XK_Escape);
    const long long asked = gd::now_ms();
    int latest = c.screen;
    long long running = asked;   // the start of the last look that found the game running
    gd::wait_until(
        [&] {
            const long long start = gd::now_ms();
            const gd::Snapshot s = grab();
            if (s.valid()) latest = std::max(latest, play(s) ? 3 : step(s));
            if (!game_->running()) return true;
            running = start;
            return false;
        },
        gd::kShowsMs, 5);
    EXPECT_EQ(game_->wait_exit(0), 0) << "the game did not end with status 0";
    EXPECT_EQ(latest, c.screen) << "the game went on to another screen (" << latest << ")";
    EXPECT_LE(running - asked, 1000) << "the game ran on over " << running - asked << " ms after";
}

INSTANTIATE_TEST_SUITE_P(Screens, EndKey,
                         ::testing::Values(EndCase{"escape_on_the_table", -1, false},
                                           EndCase{"escape_on_the_title", 0, false},
                                           EndCase{"close_on_the_table", -1, true},
                                           EndCase{"close_on_the_title", 0, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- The name entry ----------------------------------------------------------------------

// The rectangle in which two snapshots of the window differ; empty when
// they do not.
struct Box {
    int x0 = 320, y0 = 200, x1 = -1, y1 = -1;
    bool empty() const { return x1 < 0; }
    bool inside(const Box &o) const { return empty() || (x0 >= o.x0 && y0 >= o.y0 && x1 <= o.x1 && y1 <= o.y1); }
};
Box changed(const gd::Snapshot &a, const gd::Snapshot &b) {
    Box box;
    for (int y = 0; y < 200; y++)
        for (int x = 0; x < 320; x++)
            if (a.at(x, y) != b.at(x, y)) box = {std::min(box.x0, x), std::min(box.y0, y), std::max(box.x1, x), std::max(box.y1, y)};
    return box;
}

// Seven characters typed one at a time, each shown; three more, which the
// line refuses, then BackSpace, which takes the seventh off, and an X in
// its place: the name saved and shown in the table is the six and the X.
TEST_F(Intro, TheNameEntryRefusesAnEighthCharacter) {
    // A fifth score below 0: the first table asks for a name for 0 points.
    const Table seed = Table::of({{500, "UNO"}, {400, "DOS"}, {300, "TRES"}, {200, "CUATRO"}, {-1, "CINCO"}});
    ASSERT_TRUE(talotest::write_file(dir_ / "zafi.pun", seed.bytes()));
    start(XZAFI_PATH);
    ASSERT_TRUE(wait_for([&](const gd::Snapshot &s) { return gd::shows_entry(s, palette_); }, gd::kShowsMs))
        << "no name entry";
    // Each key typed once the last one shows.
    const auto type_shown = [&](const std::string &text) {
        gd::Snapshot before = grab();
        for (char ch : text) {
            player_->type(std::string(1, ch));
            EXPECT_TRUE(wait_for([&](const gd::Snapshot &s) { return !s.same(before); }, gd::kShowsMs))
                << "typing " << ch << " changed nothing";
            before = grab();
        }
        return before;
    };
    const gd::Snapshot six = type_shown("ABCDEF"), seven = type_shown("G");
    const Box seventh = changed(six, seven);
    ASSERT_FALSE(seventh.empty());

    player_->type("HIJ");
    player_->tap(XK_BackSpace);
    ASSERT_TRUE(wait_for([&](const gd::Snapshot &s) { return !s.same(seven); }, gd::kShowsMs)) << "BackSpace changed nothing";
    const Box after = changed(seven, grab());
    EXPECT_TRUE(after.inside(seventh)) << "the line showed characters past the seventh (changed at x " << after.x0
                                       << " to " << after.x1 << ", the seventh at " << seventh.x0 << " to "
                                       << seventh.x1 << ")";
    type_shown("X");
    player_->tap(XK_Return);

    const Table want = seed.with(0, "ABCDEFX");
    EXPECT_TRUE(wait_for([&](const gd::Snapshot &s) { return gd::shows_scores(s, palette_, font_, want); }, gd::kShowsMs))
        << "the table does not show ABCDEFX";
    EXPECT_EQ(Table::from(talotest::read_file(dir_ / "zafi.pun")).name(4), "ABCDEFX");
    player_->tap(XK_Escape);
    EXPECT_EQ(game_->wait_exit(gd::kShowsMs), 0);
}

// ---- Fullscreen ----------------------------------------------------------------------------

class Fullscreen : public Intro, public ::testing::WithParamInterface<bool> {
protected:
    // Whether the window manager holds the window in its fullscreen state.
    bool in_fullscreen_state() {
        const std::vector<std::string> state =
            talotest::atom_names(player_->display(), player_->window(), "_NET_WM_STATE");
        return std::find(state.begin(), state.end(), "_NET_WM_STATE_FULLSCREEN") != state.end();
    }

    // The window fills the 1024 x 768 screen with the picture at scale 3,
    // each pixel an exact square, centred on black, showing what accepts;
    // under openbox in its fullscreen state.
    void expect_filled(const std::function<bool(const gd::Snapshot &)> &accepts, const char *what) {
        bool squares = false;
        EXPECT_TRUE(gd::wait_until(
            [&] {
                const gd::Snapshot s = filled_picture();
                squares = s.valid() && s.squares_exact();
                return s.valid() && accepts(s);
            },
            10000))
            << "the window does not fill the screen with " << what << " at scale 3 centred on black; it is "
            << window_size().first << "x" << window_size().second;
        EXPECT_TRUE(squares) << "a pixel of the picture is not an exact 3 x 3 square";
        if (GetParam()) {
            EXPECT_TRUE(in_fullscreen_state()) << "openbox does not hold the window fullscreen";
        }
    }

    // The window back at its own size, 320 x 200, showing the play screen.
    void expect_own_size() {
        EXPECT_TRUE(wait_for([&](const gd::Snapshot &s) { return window_size() == std::make_pair(320, 200) && play(s); },
                             10000))
            << "the window does not take its own size with the play screen again; it is " << window_size().first
            << "x" << window_size().second;
        if (GetParam()) {
            EXPECT_FALSE(in_fullscreen_state()) << "openbox still holds the window fullscreen";
        }
    }
};

// F11 on the score table fills the screen; Space starts the round there;
// F11 in play gives the window its own size again, and F11 once more fills
// the screen again.  Without a window manager (false) and under openbox.
TEST_P(Fullscreen, F11FillsTheScreenAndGivesTheWindowItsSizeAgain) {
    xvfb::Server server(24, {}, "1024x768");
    ASSERT_TRUE(server.ok());
    std::unique_ptr<talotest::WindowManager> wm;
    if (GetParam()) {
        wm = std::make_unique<talotest::WindowManager>(server.display(), talotest::WindowManager::kOpenbox);
        ASSERT_TRUE(wm->ok()) << "openbox did not start";
    }
    display_ = server.display();
    start(XZAFI_PATH);
    ASSERT_TRUE(wait_for([&](const gd::Snapshot &s) { return table(s); }, gd::kShowsMs)) << "no score table";
    player_->tap(XK_F11);
    expect_filled([&](const gd::Snapshot &s) { return table(s) || step(s) >= 0; }, "the table or the title");
    player_->tap(XK_space);
    expect_filled([&](const gd::Snapshot &s) { return play(s); }, "the play screen");
    player_->tap(XK_F11);
    expect_own_size();
    player_->tap(XK_F11);
    expect_filled([&](const gd::Snapshot &s) { return play(s); }, "the play screen");
    escape();
    stop();
}

INSTANTIATE_TEST_SUITE_P(Managers, Fullscreen, ::testing::Values(false, true),
                         [](const auto &info) { return std::string(info.param ? "openbox" : "no_manager"); });

}  // namespace
