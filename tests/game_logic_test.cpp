// Logic of the game module on X11: the board and its drawing, the play
// loop's keys and its clock, and the high-score table with its file (the
// rules that need neither, spawning, landing and matching, are
// game_rules_test's, on the headless library).  The game's code is linked
// into this binary with its main renamed; the time of day is wrapped
// (-Wl,--wrap=gettimeofday) so that the tests can set the centisecond clock
// and make the game's pauses run fast.

// gtest first: the X headers define macros (None, Bool...) that clash with it.
#include <gtest/gtest.h>

#include "fake_clock.h"
#include "gamedriver.h"
#include "files.h"
#include "scorefile.h"
#include "taloxx.h"
#include "well.h"
#include "xserver.h"
#include "xzafi.h"

#include <X11/keysym.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

// ---- The clock -------------------------------------------------------------------

namespace {

using talotest::FastClock;

// Moves the time of day so that Ctime() reads cs for the next 9 ms; the
// clock keeps its pace, or with rate 0 stands still.
void set_clock(unsigned cs, int rate = 1) {
    const int64_t cycle = 4096LL * 1000000, now = talotest::fake_time_us();
    talotest::fake_time(double(now - now % cycle + int64_t(cs) * 10000 + 1000) / 1e6, rate);
}

// Moves the time of day by seconds (back when negative).
void move_clock(double seconds) { talotest::fake_time(double(talotest::fake_time_us()) / 1e6 + seconds, 1); }

}  // namespace

// ---- Fixture -----------------------------------------------------------------

namespace {

// A stand-in sheet with the tile row only: tile code c (1-8) is a 16 x 16
// square of colour index 100 + c at (16 (c - 1), 17).
void install_test_sheet() {
    const int w = 128, h = 33;
    auto *b = static_cast<unsigned char *>(malloc(4 + w * h));
    b[0] = w;
    b[1] = 0;
    b[2] = h;
    b[3] = 0;
    for (int r = 0; r < h; r++)
        for (int c = 0; c < w; c++) b[4 + r * w + c] = r >= 17 ? 100 + c / 16 + 1 : 0;
    free(grafi[1]);
    grafi[1] = b;
    for (int c = 1; c <= 8; c++) {   // eight clearly different colours
        pal[3 * (100 + c)] = static_cast<unsigned char>(c * 7);
        pal[3 * (100 + c) + 1] = static_cast<unsigned char>(63 - c * 7);
        pal[3 * (100 + c) + 2] = static_cast<unsigned char>((c % 3) * 30);
    }
    paletapal();
}

uint32_t tile_value(int code) { return talotest::blit_value(100 + code); }

// Drops every event queued on the library connection, the key taken and the
// keys the play loop saw held.
void drain_events() {
    talotest::discard_events();
    INKEY = 0;
    prepare_key_events();
}

using namespace well;

using scorefile::Table;
using talotest::read_file;
using talotest::TempDir;
using talotest::write_file;

std::vector<std::string> list_dir(const std::string &dir) {
    std::vector<std::string> names;
    for (auto &e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// The table as the score file holds it.
talotest::Bytes table_bytes(const int *scores, const unsigned char *names) {
    return Table::of_game(scores, names).bytes();
}

// The game's table as the codec reads it.
Table game_table() { return Table::of_game(puntos, nombres); }

void set_table(const std::vector<std::pair<int, std::string>> &entries) {
    puntos[5] = 0;
    Table::of(entries).to_game(puntos, nombres);
}

class Game : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        talotest::open_library_window();
        paleta();
        install_test_sheet();
    }
    void SetUp() override {
        talotest::open_library_window();
        FONTX = 1;
        FONTY = 1;
        drain_events();
    }

    // A falling piece (middle 1, bottom 2, top 3) at (px, py) in an empty well.
    void falling_piece(int px, int py) {
        inicializar();
        pi = 1;
        pi1 = 2;
        pi2 = 3;
        x = xx = px;
        y = yy = py;
        game_y1 = py - 1;
        velo1 = 60;
        pu = 0;
        ppieza(x, y, pi, pi1, pi2);
    }

};

// ---- Board and drawing ---------------------------------------------------------

TEST_F(Game, InicializarLaysOutTheWellAndDrawsItsFrameAndEmptyTiles) {
    inicializar();
    static const char *layout[16] = {   // rows y 0-15, columns x 0-11
        "............", "............", "..#......#..", "..#......#..",
        "..#......#..", "..#......#..", "..#......#..", "..#......#..",
        "..#......#..", "..#......#..", "..#......#..", "..#......#..",
        "..#......#..", "..#......#..", "..########..", "............"};
    for (int cy = 0; cy < 16; cy++)
        for (int cx = 0; cx < 12; cx++)
            EXPECT_EQ(cu[cx][cy], layout[cy][cx] == '#' ? 15 : 8) << "cell " << cx << "," << cy;

    // The frame, outside in: left 254..248, bottom 254..248 upward, right
    // 248 twice then up to 254 outward.
    for (int i = 0; i < 7; i++) {
        EXPECT_EQ(talotest::fb_pixel(109 + i, 100), talotest::fb_value(254 - i)) << "left " << i;
        EXPECT_EQ(talotest::fb_pixel(150, 198 - i), talotest::fb_value(254 - i)) << "bottom " << i;
    }
    const int right[8] = {248, 248, 249, 250, 251, 252, 253, 254};
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(talotest::fb_pixel(212 + i, 100), talotest::fb_value(right[i])) << "right " << i;
    // Every well cell shows the empty tile, also in the window.
    EXPECT_EQ(talotest::fb_pixel(116, 0), tile_value(8));
    EXPECT_EQ(talotest::fb_pixel(211, 191), tile_value(8));
    EXPECT_EQ(talotest::window_pixel(160, 100), talotest::window_value(108));
}

TEST_F(Game, PpiezaWritesAndDrawsThePieceAndGpiezaSeesEveryTakenCell) {
    inicializar();
    ppieza(3, 4, 1, 2, 3);   // middle 1, bottom 2, top 3
    EXPECT_EQ(cu[5][5], 3);
    EXPECT_EQ(cu[5][6], 1);
    EXPECT_EQ(cu[5][7], 2);
    EXPECT_EQ(talotest::fb_pixel(148, 48), tile_value(3));
    EXPECT_EQ(talotest::fb_pixel(163, 79), tile_value(1));
    EXPECT_EQ(talotest::fb_pixel(148, 95), tile_value(2));
    EXPECT_EQ(talotest::window_pixel(150, 70), talotest::window_value(101));

    cu[7][9] = 7;   // a matched tile counts as taken
    const struct {
        const char *name;
        int px, py;
        int blocked;
    } cases[] = {
        {"the piece's own place", 3, 4, 1},
        {"just above it, touching its top", 3, 2, 1},
        {"above it with a free row between", 3, 1, 0},
        {"just below it, touching its bottom", 3, 6, 1},
        {"against the left wall", 0, 3, 1},
        {"against the right wall", 7, 3, 1},
        {"on the floor", 1, 11, 1},
        {"resting on the floor", 1, 10, 0},
        {"over a matched tile", 5, 6, 1},
        {"in a free lane", 2, 0, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(gpieza(c.px, c.py), c.blocked) << c.name;

    ppieza(3, 4, 8, 8, 8);
    EXPECT_EQ(cu[5][5], 8);
    EXPECT_EQ(cu[5][6], 8);
    EXPECT_EQ(cu[5][7], 8);
    EXPECT_EQ(talotest::fb_pixel(150, 70), tile_value(8));
}

TEST_F(Game, APieceAtTheSpawnHeightDrawsItsLowerTwoTilesOnly) {
    inicializar();
    ipieza(3, 0, 4, 5, 6);
    EXPECT_EQ(talotest::window_pixel(150, 5), talotest::window_value(104));
    EXPECT_EQ(talotest::window_pixel(150, 20), talotest::window_value(105));
    EXPECT_EQ(talotest::window_pixel(150, 40), talotest::window_value(108));
    EXPECT_EQ(cu[5][2], 8) << "ipieza leaves the board alone";
}

// ---- Spawning and gravity ------------------------------------------------------

TEST_F(Game, NpiezaTurnsThePreviewIntoThePieceAndDrawsANewPreview) {
    FastClock fast;
    inicializar();
    x = y = xx = yy = 5;
    zpi = 1;
    zpi1 = 2;
    zpi2 = 3;
    npieza();
    EXPECT_EQ(x, 3);
    EXPECT_EQ(xx, 3);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(yy, 0);
    EXPECT_EQ(game_y1, 300);
    EXPECT_EQ(pi, 1);
    EXPECT_EQ(pi1, 2);
    EXPECT_EQ(pi2, 3);
    for (int c : {zpi, zpi1, zpi2}) {
        EXPECT_GE(c, 1);
        EXPECT_LE(c, 6);
    }
    EXPECT_EQ(talotest::fb_pixel(250, 85), tile_value(zpi2));
    EXPECT_EQ(talotest::fb_pixel(250, 100), tile_value(zpi));
    EXPECT_EQ(talotest::fb_pixel(250, 120), tile_value(zpi1));
    for (int cy = 1; cy <= 3; cy++) EXPECT_EQ(cu[5][cy], 8) << "the new piece is not in the board";
}

TEST_F(Game, KeysOfOneTick) {
    const struct {
        const char *name;
        int start_x, start_y;
        bool gravity;
        char key;
        int x, y;
        int pi, pi1, pi2;
        int pu, velo1;
    } cases[] = {
        {"7 moves one lane left", 3, 5, false, '7', 2, 5, 1, 2, 3, 0, 60},
        {"9 moves one lane right", 3, 5, false, '9', 4, 5, 1, 2, 3, 0, 60},
        {"8 moves every colour up, the top one to the bottom", 3, 5, false, '8', 3, 5, 2, 3, 1, 0, 60},
        {"space drops fast for 2 points", 3, 5, false, ' ', 3, 5, 1, 2, 3, 2, 4},
        {"another key does nothing", 3, 5, false, 'a', 3, 5, 1, 2, 3, 0, 60},
        {"7 into the left wall is undone", 1, 5, false, '7', 1, 5, 1, 2, 3, 0, 60},
        {"9 into the right wall is undone", 6, 5, false, '9', 6, 5, 1, 2, 3, 0, 60},
        {"7 in a tick with a gravity step moves from the new row", 3, 5, true, '7', 2, 6, 1, 2, 3, 0, 60},
        {"8 in a tick with a gravity step rotates at the new row", 3, 5, true, '8', 3, 6, 2, 3, 1, 0, 60},
        {"9 into the wall in a tick with a gravity step keeps the step", 6, 5, true, '9', 6, 6, 1, 2, 3, 0, 60},
        {"7 in a tick whose step the floor refuses moves at the same row", 3, 10, true, '7', 2, 10, 1, 2, 3, 0, 60},
        {"space in a tick with a gravity step counts", 3, 5, true, ' ', 3, 6, 1, 2, 3, 2, 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        falling_piece(c.start_x, c.start_y);
        ASSERT_TRUE(tick(c.gravity, c.key));
        EXPECT_EQ(t, c.key);
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
        EXPECT_EQ(xx, c.x);
        EXPECT_EQ(yy, c.y);
        EXPECT_EQ(pi, c.pi);
        EXPECT_EQ(pi1, c.pi1);
        EXPECT_EQ(pi2, c.pi2);
        EXPECT_EQ(pu, c.pu);
        EXPECT_EQ(velo1, c.velo1);
        // The board holds the piece where it now stands.
        EXPECT_EQ(cu[c.x + 2][c.y + 1], c.pi2);
        EXPECT_EQ(cu[c.x + 2][c.y + 2], c.pi);
        EXPECT_EQ(cu[c.x + 2][c.y + 3], c.pi1);
    }
}

TEST_F(Game, PointerMotionDoesNotDelayAKeyPress) {
    falling_piece(3, 5);
    talotest::focus_library_window();
    Display *d = XOpenDisplay(talotest::shared_server().display().c_str());
    ASSERT_NE(d, nullptr);
    for (int i = 0; i < 6; i++) {
        XWarpPointer(d, None, Miventana, 0, 0, 0, 0, 20 + 10 * i, 30 + 5 * i);
        XSync(d, False);
    }
    talotest::tap_key(XK_9);
    XCloseDisplay(d);
    // The server sent every event before tap_key's round trip ended: one
    // round trip here reads them all into the queue.
    XSync(Midisplay, False);
    ASSERT_GT(XEventsQueued(Midisplay, QueuedAlready), 2);

    INKEY = 0;
    ASSERT_TRUE(tick(false));
    EXPECT_EQ(t, '9');
    EXPECT_EQ(x, 4);
    drain_events();
}

// Keys read in ticks with a gravity step at the top speed, one tap a tick
// through the real key path: every one acts on the piece at the row the
// step brought it to.
TEST_F(Game, KeysReadInGravityTicksAtTheTopSpeedAllTakeEffect) {
    falling_piece(3, 1);
    velo1 = 10;
    talotest::focus_library_window();
    const struct {
        KeySym key;
        int x, top;   // the piece's lane and top colour after the tick
    } taps[] = {
        {XK_9, 4, 3}, {XK_7, 3, 3}, {XK_8, 3, 1}, {XK_9, 4, 1}, {XK_9, 5, 1},
        {XK_9, 6, 1}, {XK_9, 6, 1} /* into the wall */, {XK_7, 5, 1}, {XK_8, 5, 2},
    };
    for (const auto &tap : taps) {
        SCOPED_TRACE("tap " + std::to_string(&tap - taps) + " from row " + std::to_string(y));
        const int row = y;
        talotest::tap_key(tap.key);
        XSync(Midisplay, False);   // the press has come
        ASSERT_TRUE(tick(true));
        EXPECT_EQ(y, row + 1) << "the step";
        EXPECT_EQ(x, tap.x);
        EXPECT_EQ(pi2, tap.top);
        EXPECT_EQ(cu[x + 2][y + 1], pi2) << "the board holds the piece where it is drawn";
        EXPECT_EQ(cu[x + 2][y + 3], pi1);
    }
    drain_events();
}

// Space brings the next step forward: the fast drop starts in the next tick,
// not when the interval set before it would have ended.
TEST_F(Game, SpaceStartsTheFastDropInTheNextTick) {
    falling_piece(3, 2);
    talotest::focus_library_window();
    talotest::tap_key(XK_space);
    XSync(Midisplay, False);
    ASSERT_TRUE(tick(false));   // the next step is 10 s away
    EXPECT_EQ(t, ' ');
    EXPECT_EQ(y, 2);
    EXPECT_EQ(velo1, 4);
    EXPECT_EQ(pu, 2);
    ASSERT_TRUE(play_tick());
    EXPECT_EQ(y, 3) << "no step in the tick after the space";
    drain_events();
}

// What each tick takes of the keys waiting, pressed and released through the
// real key path: a release takes no tick, an Escape press goes before what
// waits ahead of it, and a repeat of a held key is dropped while more of that
// key waits behind it, so a held key acts once a tick at most and not at all
// once its release waits.
TEST_F(Game, TheKeyEachTickTakes) {
    struct Key {
        char action;   // 'p' press, 'r' release, 't' tap, 'h' held until the server has repeated it
        KeySym key;
    };
    std::vector<Key> flood(30, {'t', XK_a});
    flood.push_back({'t', XK_Escape});
    const struct {
        const char *name;
        std::vector<Key> keys;
        std::string ticks;   // the key of each tick in turn; '_': none
    } cases[] = {
        {"each tap in a tick of its own, its release in none", {{'t', XK_7}, {'t', XK_9}}, "79_"},
        {"Escape before the keys waiting ahead of it", flood, "\x1b"},
        {"a held key acts no more once its release waits, a new tap does",
         {{'p', XK_7}, {'h', XK_7}, {'r', XK_7}, {'t', XK_9}}, "79_"},
        {"a key still held acts again", {{'p', XK_9}, {'h', XK_9}}, "99"},
        // The server repeats only the key pressed last: space repeats no
        // more once 7 is pressed.
        {"a key pressed while another is held takes its turn",
         {{'p', XK_space}, {'h', XK_space}, {'t', XK_7}, {'r', XK_space}}, " 7_"},
    };
    talotest::focus_library_window();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        falling_piece(3, 5);
        for (const Key &k : c.keys) {
            if (k.action == 'p' || k.action == 't') talotest::press_key(k.key);
            if (k.action == 'r' || k.action == 't') talotest::release_key(k.key);
            // The first repeat comes 660 ms after the press; the bound is
            // for a busy machine.
            if (k.action == 'h') {
                const int before = talotest::queued_presses(k.key);
                ASSERT_TRUE(gamedriver::wait_until([&] { return talotest::queued_presses(k.key) > before; }, 10000))
                    << "the server did not repeat the held key";
            }
        }
        XSync(Midisplay, False);
        std::string taken;
        for (size_t i = 0; i < c.ticks.size(); i++) {
            ASSERT_TRUE(tick(false));
            taken += t ? char(t) : '_';
        }
        EXPECT_EQ(taken, c.ticks);
        for (KeySym k : {XK_7, XK_9, XK_space}) talotest::release_key(k);
        drain_events();
    }
}

TEST_F(Game, AGravityStepFallsDueVelo1CentisecondsAfterItWasSetAcrossTheClockWrap) {
    const struct {
        const char *name;
        unsigned set_at, check_at;
        bool due;
    } cases[] = {
        {"40 cs after a step it is not due", 1000, 1040, false},
        {"70 cs after a step it is due", 1000, 1070, true},
        {"set 10 cs before the wrap, 40 cs later it is not due", 409590, 30, false},
        {"set 10 cs before the wrap, 70 cs later it is due", 409590, 60, true},
        {"due exactly at the wrap, 5 cs after it", 409540, 5, true},
        {"set 1 cs before the wrap, 65 cs later", 409599, 64, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        x = 3;
        y = 5;
        game_y1 = 4;   // falling, not resting: a due step only moves it down
        velo1 = 60;
        ti1 = 0;
        set_clock(c.set_at);
        avance();
        ASSERT_EQ(y, 6);
        EXPECT_GE(ti1, c.set_at + 60) << "ti1 holds the reading plus velo1";
        EXPECT_LE(ti1, c.set_at + 61);
        set_clock(c.check_at);
        avance();
        EXPECT_EQ(y, c.due ? 7 : 6);
    }
    talotest::real_time();
}

// A pause through the real key path that spans the clock's wrap: P pressed
// in play, 7 pressed in the pause and dropped, P again resumes.  The clock
// stands at 409620 when the pause begins and jumps to 2000 (1980 cs on)
// within it.  The piece holds, "PAUSA" leaves the well as it was, and the
// step falls due as long after the resume as it had left: a step due at
// 409650 comes at 2030; one due before the pause began comes at once.
TEST_F(Game, APauseMovesTheStepOnByItsLengthAcrossTheClockWrap) {
    const struct {
        const char *name;
        unsigned due_at;       // ti1 when the pause begins
        unsigned not_due_at;   // after the resume: a reading where it is not due (0: none)
        unsigned due_by;       // and the first where it is
    } cases[] = {
        {"a step due in 30 cs is due 30 cs after the resume", 409650, 2029, 2031},
        {"a step due in 1 cs is due 1 cs after the resume", 409621, 0, 2002},
        {"a step due before the pause is due at once", 409610, 0, 2000},
    };
    talotest::focus_library_window();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        falling_piece(3, 5);
        drain_events();
        set_clock(409620, 0);
        ti1 = c.due_at;
        talotest::fake_time_jump(0.2, 19.8);
        std::thread player([] {
            usleep(100000);
            talotest::tap_key(XK_7);
            usleep(300000);
            talotest::tap_key(XK_p);
        });
        pause_screen(OVER_WELL);
        player.join();
        EXPECT_EQ(Ctime(), 2000u) << "the pause ended before the clock's jump";
        EXPECT_EQ(x, 3) << "the 7 of the pause moved the piece";
        EXPECT_EQ(y, 5);
        // The tiles under the text are drawn again: the piece's middle tile
        // in lane 3, an empty cell in lane 4.
        EXPECT_EQ(talotest::fb_pixel(150, 95), tile_value(1));
        EXPECT_EQ(talotest::fb_pixel(170, 95), tile_value(8));
        if (c.not_due_at) {
            set_clock(c.not_due_at, 0);
            avance();
            EXPECT_EQ(y, 5) << "a step before its time";
        }
        set_clock(c.due_by, 0);
        avance();
        EXPECT_EQ(y, 6) << "no step when due";
    }
    talotest::real_time();
    drain_events();
}

TEST_F(Game, APieceKeepsFallingWhenTheTimeOfDayJumps) {
    const struct {
        const char *name;
        double jump;   // seconds
    } cases[] = {
        {"set forward 2100 s, or a suspension of 35 minutes", 2100},
        {"set back 60 s", -60},
        {"set back 1 s", -1},
        {"set forward 60 s", 60},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        x = 3;
        y = 2;
        game_y1 = 1;   // falling: a due step only moves it down
        velo1 = 60;
        ti1 = 0;
        set_clock(1000);
        avance();
        ASSERT_EQ(y, 3);
        move_clock(c.jump);
        avance();
        EXPECT_EQ(y, 4) << "the step is taken at once";
        const unsigned now = Ctime();
        EXPECT_GE(ti1, now + 59) << "the next one is due velo1 after the present reading";
        EXPECT_LE(ti1, now + 60);
        // From there on the steps come velo1 apart again.
        move_clock(0.3);
        avance();
        EXPECT_EQ(y, 4);
        move_clock(0.35);
        avance();
        EXPECT_EQ(y, 5);
    }
    talotest::real_time();
}

// The play screen at each start level: the first interval is the level's
// speed, and the first gravity step, due at once, sets the next one that
// far ahead.
// ---- High scores -------------------------------------------------------------------

// The name entry's keys, typed once it reads them: the game links with its
// calls of inputc sent here (-Wl,--wrap=inputc), since keys that wait before
// the entry opens are not the name.
namespace {
std::string entry_typed;
KeySym entry_end = XK_Return;
}  // namespace

extern "C" void __real_inputc(int x, int y, const char *prompt);
extern "C" void __wrap_inputc(int x, int y, const char *prompt) {
    talotest::type_text(entry_typed);
    talotest::tap_key(entry_end);
    __real_inputc(x, y, prompt);
}

TEST_F(Game, APlayerTypesANameAndTheNewScoreTakesItsPlace) {
    FastClock fast;
    using Table = std::vector<std::pair<int, std::string>>;
    const Table five = {{500, "ANA"}, {400, "BEA"}, {300, "CARLOS"}, {200, "DANI"}, {100, "EVA"}};
    const struct {
        const char *name;
        Table table;
        int score;
        std::string typed;
        KeySym end;
        bool qualifies;
        Table expected;
        std::string waiting = "";   // keys pressed before the entry opens, then Return
    } cases[] = {
        {"equal to the fifth does not qualify", five, 100, "", XK_Return, false, five},
        {"equal to the best goes second", five, 500, "NEW", XK_Return, true,
         {{500, "ANA"}, {500, "NEW"}, {400, "BEA"}, {300, "CARLOS"}, {200, "DANI"}}},
        {"350 goes third and the fifth drops out", five, 350, "PEPE", XK_Return, true,
         {{500, "ANA"}, {400, "BEA"}, {350, "PEPE"}, {300, "CARLOS"}, {200, "DANI"}}},
        {"a name of 10 characters keeps 7", five, 1000, "ABCDEFGHIJ", XK_Return, true,
         {{1000, "ABCDEFG"}, {500, "ANA"}, {400, "BEA"}, {300, "CARLOS"}, {200, "DANI"}}},
        {"Escape ends a name like Return", five, 150, "ZOE", XK_Escape, true,
         {{500, "ANA"}, {400, "BEA"}, {300, "CARLOS"}, {200, "DANI"}, {150, "ZOE"}}},
        {"any score above 0 enters an empty table", {}, 10, "UNO", XK_Return, true,
         {{10, "UNO"}, {0, ""}, {0, ""}, {0, ""}, {0, ""}}},
        {"keys pressed before the entry opens are not the name", five, 600, "LUZ", XK_Return, true,
         {{600, "LUZ"}, {500, "ANA"}, {400, "BEA"}, {300, "CARLOS"}, {200, "DANI"}}, "   X  "},
    };
    char home[4096];
    ASSERT_NE(getcwd(home, sizeof home), nullptr);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir("zafi-test");
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
        set_table(c.table);
        entry_typed = c.typed;
        entry_end = c.end;
        talotest::focus_library_window();
        if (!c.waiting.empty()) {
            talotest::type_text(c.waiting);
            talotest::tap_key(XK_Return);
        }
        puntuar(c.score);
        ASSERT_EQ(chdir(home), 0);

        for (int k = 0; k < 5; k++) {
            EXPECT_EQ(puntos[k], c.expected[k].first) << "entry " << k;
            EXPECT_EQ(game_table().name(k), c.expected[k].second) << "entry " << k;
            EXPECT_EQ(game_table().name8(k)[7], 0) << "character 7 ends every name";
        }
        EXPECT_EQ(SETBUFFER, 1);
        if (c.qualifies) {
            // 20 bytes of little-endian scores, then nombres byte for byte.
            int scores[5];
            for (int k = 0; k < 5; k++) scores[k] = c.expected[k].first;
            EXPECT_EQ(read_file(dir / "zafi.pun"), table_bytes(scores, nombres));
            EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"zafi.pun"});
        } else {
            EXPECT_TRUE(list_dir(dir.path()).empty()) << "no write without a new entry";
        }
        drain_events();
    }
}

TEST_F(Game, TheScoreFileFillsWhatItHolds) {
    unsigned char names[48];
    for (int i = 0; i < 48; i++) names[i] = static_cast<unsigned char>(i == 40 ? 255 : 'A' + i % 26);
    const int scores[5] = {123456, -5, 70000, 258, 1};
    const talotest::Bytes image = table_bytes(scores, names);
    TempDir dir("zafi-test");
    const std::string path = dir / "zafi.pun";
    for (size_t len : {size_t(0), size_t(3), size_t(10), size_t(20), size_t(30), size_t(68)}) {
        SCOPED_TRACE("a file of " + std::to_string(len) + " bytes");
        talotest::Bytes head(image.begin(), image.begin() + long(len));
        write_file(path, head);
        memset(puntos, 0, sizeof(int) * 6);
        memset(nombres, 0, 48);
        load_score_file(path.c_str());
        head.resize(68, 0);
        EXPECT_EQ(table_bytes(puntos, nombres), head);
    }
    talotest::Bytes longer = image;
    for (char c : std::string("extra")) longer.push_back(uint8_t(c));
    write_file(path, longer);
    load_score_file(path.c_str());
    EXPECT_EQ(puntos[0], 123456);
    EXPECT_EQ(puntos[1], -5);
    EXPECT_EQ(nombres[40], 255);

    set_table({{7, "X"}});
    load_score_file((dir / "missing").c_str());
    EXPECT_EQ(puntos[0], 7) << "a missing file changes nothing";
}

TEST_F(Game, SavingNeverLosesTheOldFile) {
    set_table({{900, "NUEVO"}, {800, "B"}});
    const struct {
        const char *name;
        void (*prepare)(const std::string &dir);
        std::string target;   // directory handed to the save, relative to dir
        bool size_limit;      // files may grow to 30 bytes only
    } cases[] = {
        {"the directory is a regular file",
         [](const std::string &d) { write_file(d + "/notadir", "keep"); }, "/notadir", false},
        {"zafi.pun is a directory",
         [](const std::string &d) {
             mkdir((d + "/zafi.pun").c_str(), 0755);
             write_file(d + "/zafi.pun/inside", "keep");
         },
         "", false},
        {"a short write at the file size limit",
         [](const std::string &d) { write_file(d + "/zafi.pun", std::string(68, 'o')); }, "", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir("zafi-test");
        c.prepare(dir.path());
        const auto names_before = list_dir(dir.path());
        const talotest::Bytes file_before = read_file(dir / "zafi.pun");

        // A file size limit binds root too.
        rlimit old_limit;
        getrlimit(RLIMIT_FSIZE, &old_limit);
        if (c.size_limit) {
            rlimit small = old_limit;
            small.rlim_cur = 30;
            setrlimit(RLIMIT_FSIZE, &small);
        }
        bool saved = write_score_file((dir.path() + c.target).c_str());
        setrlimit(RLIMIT_FSIZE, &old_limit);

        EXPECT_FALSE(saved);
        EXPECT_EQ(list_dir(dir.path()), names_before) << "no temporary file is left";
        EXPECT_EQ(read_file(dir / "zafi.pun"), file_before);
    }
}

// Another game run from the same directory saved after this one read the
// file: the save puts the new score into the table as the file holds it now.
TEST_F(Game, ASaveKeepsWhatAnotherGameSavedMeanwhile) {
    FastClock fast;
    using Entries = std::vector<std::pair<int, std::string>>;
    const Entries five = {{500, "ANA"}, {400, "BEA"}, {300, "CARLOS"}, {200, "DANI"}, {100, "EVA"}};
    const struct {
        const char *name;
        Entries at_start, saved_meanwhile;
        int score;
        std::string typed;
        Entries expected;
    } cases[] = {
        {"both scores land", {}, {{118, "UNO"}}, 88, "DOS", {{118, "UNO"}, {88, "DOS"}}},
        {"on a tie the other game's entry stays above", {{100, "A"}}, {{100, "A"}, {90, "UNO"}}, 90, "DOS",
         {{100, "A"}, {90, "UNO"}, {90, "DOS"}}},
        {"a score the other game pushed out of the table does not enter", {}, five, 50, "DOS", five},
    };
    char home[4096];
    ASSERT_NE(getcwd(home, sizeof home), nullptr);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir("zafi-test");
        write_file(dir / "zafi.pun", Table::of(c.saved_meanwhile).bytes());
        set_table(c.at_start);
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
        talotest::focus_library_window();
        entry_typed = c.typed;
        entry_end = XK_Return;
        puntuar(c.score);
        ASSERT_EQ(chdir(home), 0);
        const Table file = Table::from(read_file(dir / "zafi.pun"));
        EXPECT_EQ(file.scores, Table::of(c.expected).scores);
        for (int k = 0; k < 5; k++) EXPECT_EQ(file.name(k), Table::of(c.expected).name(k)) << "entry " << k;
        EXPECT_EQ(game_table(), file) << "the table shown is the one saved";
        drain_events();
    }
}

TEST_F(Game, AFailedSaveKeepsTheNewEntryInMemoryAndTheOldFileInPlace) {
    FastClock fast;
    TempDir dir("zafi-test");
    mkdir((dir / "zafi.pun").c_str(), 0755);
    set_table({{500, "ANA"}});
    char home[4096];
    ASSERT_NE(getcwd(home, sizeof home), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    talotest::focus_library_window();
    entry_typed = "LUIS";
    entry_end = XK_Return;
    puntuar(600);
    ASSERT_EQ(chdir(home), 0);
    EXPECT_EQ(puntos[0], 600);
    EXPECT_EQ(game_table().name(0), "LUIS");
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"zafi.pun"});
    drain_events();
}

}  // namespace
