// Gamepads on X11, fed as recorded evdev streams (support/pad_stream.h):
// the library's pad events from buttons, the cross and the stick with its
// dead zone, pads plugged in and out, a wait woken by a button, the pads'
// events in order with the keys', borrateclas; and the game as built
// played with a pad alone, recorded and replayed.

#include "game_test.h"   // gtest before Xlib

#include "files.h"
#include "pad_stream.h"
#include "taloxx.h"
#include "xserver.h"

#include <X11/keysym.h>

#include <chrono>
#include <functional>
#include <memory>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace gd = gamedriver;
using talotest::PadStream;

namespace {

// Puts each event's four fields in one string, so a test compares whole lists at once and a
// mismatch prints both in full. An empty list gives "none", which tells "no events" apart from a
// blank message.
std::string describe(const std::vector<Evento> &events) {
    std::string s;
    for (const Evento &e : events)
        s += "{" + std::to_string(e.tipo) + " " + std::to_string(e.car) + " " + std::to_string(e.tecla) + " " +
             std::to_string(e.codigo) + "} ";
    return s.empty() ? "none" : s;
}

// The events a test expects for a press and, below, for a release: no character (0), the button's
// name, then the number of the pad. Left out, the number is 0, that of the fixture's own pad.
Evento down(int button, int pad = 0) { return {TALO_BOTON, 0, button, pad}; }
Evento up(int button, int pad = 0) { return {TALO_BOTON_SUELTA, 0, button, pad}; }

// ---- The library's pad events ----------------------------------------------------

// One pad in the input directory from the start; the window opened with it.
class Pads : public ::testing::Test {
protected:
    // Runs once for the whole suite. The directory, its pad and TALO_ENTRADAS have to be there
    // before the window opens, since the tests count on that pad from the start.
    static void SetUpTestSuite() {
        dir_ = new talotest::TempDir("talo-pads");
        pad_ = new PadStream(dir_->path(), 0);
        setenv("TALO_ENTRADAS", dir_->path().c_str(), 1);
        talotest::open_library_window();
    }
    // Only events are dropped between tests. The pad itself is shared, so a button a test leaves
    // down is still down in the next one; the tests let go what they pressed for that reason.
    void SetUp() override { talotest::discard_events(); }

    // Takes events until n pad events have come (5 s at most), the others
    // dropped; the pad events taken.
    static std::vector<Evento> take_pad_events(size_t n) {
        std::vector<Evento> got;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // Stops at n events and leaves later ones queued, so an event too many shows up in the
        // next call. When time runs out the list comes back short and the caller's comparison
        // fails, instead of the test hanging.
        while (got.size() < n && std::chrono::steady_clock::now() < end) {
            Evento e;
            // With nothing to take, sleeps for at most 100 ms and then looks at the deadline
            // again.
            if (eventos() == 0 || !tomaevento(0, &e)) {
                esperaevento(100);
                continue;
            }
            if (e.tipo == TALO_BOTON || e.tipo == TALO_BOTON_SUELTA) got.push_back(e);
        }
        return got;
    }
    // Reads events until count() holds (5 s at most).
    static bool until(const std::function<bool()> &holds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!holds() && std::chrono::steady_clock::now() < end) {
            // Called so that the library reads its input; the count is not needed. Unlike
            // take_pad_events, this loop takes nothing out, and what arrives stays queued for the
            // test to look at.
            eventos();
            esperaevento(50);
        }
        // Asked once more after the loop, so a change that came during the last wait still counts.
        return holds();
    }
    // Copies of all the queued events, oldest first. They are looked at with miraevento and not
    // taken, so a condition polled by until can call this again and again.
    static std::vector<Evento> waiting() {
        std::vector<Evento> all(static_cast<size_t>(eventos()));
        for (size_t k = 0; k < all.size(); k++) miraevento(int(k), &all[k]);
        return all;
    }

    static talotest::TempDir *dir_;
    static PadStream *pad_;
};
talotest::TempDir *Pads::dir_;
PadStream *Pads::pad_;

// Each step's records, then the events they must give before the next
// step's; a step that gives none is checked by the next one's coming first.
TEST_F(Pads, ButtonsCrossAndStickComeAsEvents) {
    using R = PadStream::Record;
    // The cross, its buttons and the stick act as one set of directions: a direction is pressed by
    // the first that enters it and let go when the last leaves it. The stick rests at 127 and has
    // two thresholds. At 70, 57 away, a direction already held stays held; at 110, 17 away, it
    // ends; at 80, 47 away, a stick coming from rest presses nothing.
    struct Step {
        const char *what;
        std::vector<R> records;
        std::vector<Evento> events;
    } steps[] = {
        {"south pressed", {{EV_KEY, BTN_SOUTH, 1}}, {down(TALO_MANDO_SUR)}},
        {"south let go", {{EV_KEY, BTN_SOUTH, 0}}, {up(TALO_MANDO_SUR)}},
        {"a button the library names none (Mode)", {{EV_KEY, BTN_MODE, 1}}, {}},
        {"the others at once, in the order of their names",
         {{EV_KEY, BTN_START, 1}, {EV_KEY, BTN_SELECT, 1}, {EV_KEY, BTN_TR, 1}, {EV_KEY, BTN_TL, 1},
          {EV_KEY, BTN_NORTH, 1}, {EV_KEY, BTN_WEST, 1}, {EV_KEY, BTN_EAST, 1}},
         {down(TALO_MANDO_ESTE), down(TALO_MANDO_OESTE), down(TALO_MANDO_NORTE), down(TALO_MANDO_HOMBRO_IZQ),
          down(TALO_MANDO_HOMBRO_DER), down(TALO_MANDO_SELECCION), down(TALO_MANDO_INICIO)}},
        {"releases before presses in one report",
         {{EV_KEY, BTN_START, 0}, {EV_KEY, BTN_SELECT, 0}, {EV_KEY, BTN_TR, 0}, {EV_KEY, BTN_TL, 0},
          {EV_KEY, BTN_NORTH, 0}, {EV_KEY, BTN_WEST, 0}, {EV_KEY, BTN_EAST, 0}, {EV_KEY, BTN_SOUTH, 1}},
         {up(TALO_MANDO_ESTE), up(TALO_MANDO_OESTE), up(TALO_MANDO_NORTE), up(TALO_MANDO_HOMBRO_IZQ),
          up(TALO_MANDO_HOMBRO_DER), up(TALO_MANDO_SELECCION), up(TALO_MANDO_INICIO), down(TALO_MANDO_SUR)}},
        {"the hat left", {{EV_KEY, BTN_SOUTH, 0}, {EV_ABS, ABS_HAT0X, -1}},
         {up(TALO_MANDO_SUR), down(TALO_MANDO_IZQUIERDA)}},
        {"the stick left too: entered already", {{EV_ABS, ABS_X, 0}}, {}},
        {"the hat back: the stick still holds it", {{EV_ABS, ABS_X, 0}, {EV_ABS, ABS_HAT0X, 0}}, {}},
        {"the stick back past a quarter of its travel: still held", {{EV_ABS, ABS_X, 70}}, {}},
        {"the stick within a quarter: left", {{EV_ABS, ABS_X, 110}}, {up(TALO_MANDO_IZQUIERDA)}},
        {"the stick in the dead zone from rest: nothing", {{EV_ABS, ABS_X, 80}}, {}},
        {"the stick to its corner down right", {{EV_ABS, ABS_X, 255}, {EV_ABS, ABS_Y, 255}},
         {down(TALO_MANDO_ABAJO), down(TALO_MANDO_DERECHA)}},
        {"the cross's button up", {{EV_KEY, BTN_DPAD_UP, 1}}, {down(TALO_MANDO_ARRIBA)}},
        {"the cross's buttons down and right: held by the stick already",
         {{EV_KEY, BTN_DPAD_DOWN, 1}, {EV_KEY, BTN_DPAD_RIGHT, 1}}, {}},
        {"everything at rest",
         {{EV_ABS, ABS_X, 127}, {EV_ABS, ABS_Y, 127}, {EV_KEY, BTN_DPAD_UP, 0}, {EV_KEY, BTN_DPAD_DOWN, 0},
          {EV_KEY, BTN_DPAD_RIGHT, 0}},
         {up(TALO_MANDO_ARRIBA), up(TALO_MANDO_ABAJO), up(TALO_MANDO_DERECHA)}},
    };
    std::vector<Evento> want;
    // Names the steps sent since the last check, so that a failure points at the silent ones too.
    // When the stick comes back to 110 it holds four names, from "the stick left too" on. The last
    // step of the table must give events, or silent steps before it would go unchecked.
    std::string since;
    for (const Step &step : steps) {
        pad_->send(step.records);
        since += std::string(since.empty() ? "" : ", then ") + step.what;
        if (step.events.empty()) continue;
        const std::vector<Evento> got = take_pad_events(step.events.size());
        EXPECT_EQ(describe(got), describe(step.events)) << since;
        since.clear();
    }
    EXPECT_EQ(mandos(), 1);
}

TEST_F(Pads, PadsPluggedInAndOutAreCountedAndNumbered) {
    EXPECT_EQ(mandos(), 1) << "the pad there at the start";
    // The 3 here and the 4 further down do not set the pad's number: both pads come out as number
    // 1, the lowest one free.
    auto second = std::make_unique<PadStream>(dir_->path(), 3);
    ASSERT_TRUE(until([] { return mandos() == 2; })) << "the pad plugged in is not counted";
    second->button(BTN_EAST, true);
    EXPECT_EQ(describe(take_pad_events(1)), describe({down(TALO_MANDO_ESTE, 1)})) << "the second pad is number 1";
    // The same button as on the second pad, so the two events differ in nothing but the pad's
    // number.
    pad_->button(BTN_EAST, true);
    EXPECT_EQ(describe(take_pad_events(1)), describe({down(TALO_MANDO_ESTE, 0)}));
    pad_->button(BTN_EAST, false);
    // Takes the release of pad 0 out of the way; the next event has to be the one caused by the
    // unplugging.
    take_pad_events(1);
    second.reset();   // unplugged with its button held
    EXPECT_EQ(describe(take_pad_events(1)), describe({up(TALO_MANDO_ESTE, 1)})) << "the held button let go";
    EXPECT_EQ(mandos(), 1);
    // The next pad takes the number set free.
    second = std::make_unique<PadStream>(dir_->path(), 4);
    ASSERT_TRUE(until([] { return mandos() == 2; }));
    second->button(BTN_SOUTH, true);
    EXPECT_EQ(describe(take_pad_events(1)), describe({down(TALO_MANDO_SUR, 1)}));
    second.reset();
    // Unplugged with south held, the pad gives a release again. It is taken here so the test ends
    // with an empty queue and one pad.
    take_pad_events(1);
}

TEST_F(Pads, AButtonWakesAWaitForKeysAndAReleaseDoesNot) {
    // The 200 ms give the main thread time to be asleep in esperatecla before the button goes
    // down.
    std::thread later([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        pad_->button(BTN_NORTH, true);
    });
    // Not woken, the wait would last its minute and return 0.
    EXPECT_EQ(esperatecla(60000), 1) << "the sleep did not wake for the pad";
    // The wait above is checked with EXPECT, not ASSERT: returning before this join would destroy
    // a running thread object, which ends the whole program.
    later.join();
    // The wait reported the press without taking it, so it is still in the queue.
    EXPECT_EQ(describe(take_pad_events(1)), describe({down(TALO_MANDO_NORTE)}));
    pad_->button(BTN_NORTH, false);
    EXPECT_EQ(esperatecla(300), 0) << "a release woke the wait for keys";
    EXPECT_EQ(describe(waiting()), describe({up(TALO_MANDO_NORTE)})) << "the release waits all the same";
    take_pad_events(1);
}

TEST_F(Pads, PadEventsKeepTheirPlaceAmongTheKeys) {
    talotest::focus_library_window();
    talotest::discard_events();
    // Makes a condition for until: at least n events queued, of whatever kind. Keys come through
    // the server and buttons through the pad's stream, so each event is waited for before the next
    // is sent; otherwise their order would not be settled.
    const auto pressed = [](size_t n) { return [n] { return waiting().size() >= n; }; };
    talotest::press_key(XK_a);
    ASSERT_TRUE(until(pressed(1)));
    pad_->button(BTN_WEST, true);
    ASSERT_TRUE(until(pressed(2)));
    talotest::press_key(XK_b);
    ASSERT_TRUE(until(pressed(3)));
    std::vector<Evento> all = waiting();
    ASSERT_EQ(all.size(), 3u) << describe(all);
    EXPECT_EQ(all[0].car, 'a');
    EXPECT_EQ(describe({all[1]}), describe({down(TALO_MANDO_OESTE)}));
    EXPECT_EQ(all[2].car, 'b');
    // Taken from the middle, the others keep their order; taking a key
    // leaves the pad's event in its place.
    Evento e;
    // Leaves a and b. The release of the button then queues third and the release of the a key
    // fourth, which is the order checked below.
    ASSERT_TRUE(tomaevento(1, &e));
    EXPECT_EQ(describe({e}), describe({down(TALO_MANDO_OESTE)}));
    pad_->button(BTN_WEST, false);
    ASSERT_TRUE(until(pressed(3)));
    talotest::release_key(XK_a);
    ASSERT_TRUE(until(pressed(4)));
    all = waiting();
    ASSERT_EQ(all.size(), 4u) << describe(all);
    EXPECT_EQ(all[0].car, 'a');
    EXPECT_EQ(all[1].car, 'b');
    EXPECT_EQ(describe({all[2]}), describe({up(TALO_MANDO_OESTE)}));
    EXPECT_EQ(all[3].tipo, TALO_SUELTA);
    // Takes the a key's press without asking for a copy. The pad's release moves up from place 2
    // to place 1, still behind b.
    ASSERT_TRUE(tomaevento(0, nullptr));
    all = waiting();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(describe({all[1]}), describe({up(TALO_MANDO_OESTE)}));
    talotest::release_key(XK_b);
    borrateclas();
}

TEST_F(Pads, BorrateclasDropsThePadsButtons) {
    pad_->button(BTN_SOUTH, true);
    ASSERT_TRUE(until([] { return !waiting().empty(); }));
    pad_->button(BTN_EAST, true);   // sent, perhaps not read yet
    borrateclas();
    // Reads once more after the clearing, so a press of east that had not been read in time would
    // show up here.
    eventos();
    EXPECT_EQ(describe(waiting()), "none");
    // borrateclas drops queued events but not the record of which buttons are down. Had it
    // forgotten them, these releases would give no events.
    pad_->button(BTN_SOUTH, false);
    pad_->button(BTN_EAST, false);
    EXPECT_EQ(describe(take_pad_events(2)), describe({up(TALO_MANDO_SUR), up(TALO_MANDO_ESTE)}))
        << "the state goes on: the releases come";
}

// ---- The game played with a pad ----------------------------------------------------------

class PadGame : public talotest::GameTest {
protected:
    // The pad exists before the game starts, and env_ tells the game its directory, so a test
    // calls start only after this.
    void SetUp() override {
        GameTest::SetUp();
        pads_ = std::make_unique<talotest::TempDir>("zafi-pads");
        pad_ = std::make_unique<PadStream>(pads_->path(), 0);
        env_ = {"TALO_ENTRADAS=" + pads_->path()};
    }
    bool play(const gd::Snapshot &s) const { return gd::shows_play(s, palette_); }
    // Presses and lets go a button.
    void tap(unsigned short code) {
        pad_->button(code, true);
        pad_->button(code, false);
    }
    // Polls the falling piece until it is in that lane; false when it does not get there within
    // kShowsMs.
    bool lane_becomes(int lane) { return gd::wait_until([&] { return piece().lane == lane; }, gd::kShowsMs); }
    bool paused(const gd::Snapshot &s) const { return gd::shows_text(s, font_, 144, 92, "PAUSA", palette_(251), palette_(0)); }

    std::unique_ptr<talotest::TempDir> pads_;
    std::unique_ptr<PadStream> pad_;
};

// South starts the round from the table; the cross, the stick, south,
// Start and a held direction play it; the recording of it replays.
TEST_F(PadGame, APadPlaysARoundThatReplays) {
    const std::string recording = root_ / "pad.rec";
    args_ = {"--record", recording};
    start(XZAFI_PATH);
    ASSERT_TRUE(wait_for([&](const gd::Snapshot &s) { return gd::shows_table(s, palette_); }, gd::kShowsMs));
    tap(BTN_SOUTH);
    ASSERT_TRUE(wait_for([&](const gd::Snapshot &s) { return play(s); }, gd::kShowsMs)) << "south did not start";
    // Waits for a complete piece of three in the starting lane, since the steps below count lanes
    // from 3 and compare exact codes.
    ASSERT_TRUE(gd::wait_until([&] { return piece().lane == 3 && piece().codes.size() == 3; }, gd::kShowsMs));
    EXPECT_EQ(piece().codes, (std::vector<int>{3, 1, 2}));

    tap(BTN_SOUTH);
    // One cycle moves the first code to the end: 3, 1, 2 becomes 1, 2, 3.
    EXPECT_TRUE(gd::wait_until([&] { return piece().codes == std::vector<int>{1, 2, 3}; }, gd::kShowsMs))
        << "south did not cycle the piece";
    // Out and back at once makes a single step, from lane 3 to lane 2; the stick then does the
    // same to the right, back to 3.
    pad_->axis(ABS_HAT0X, -1);
    pad_->axis(ABS_HAT0X, 0);
    EXPECT_TRUE(lane_becomes(2)) << "the cross left";
    pad_->axis(ABS_X, 255);
    pad_->axis(ABS_X, 127);
    EXPECT_TRUE(lane_becomes(3)) << "the stick right";
    pad_->button(BTN_DPAD_RIGHT, true);   // held: repeats to the wall
    // From lane 3 to lane 6 is three steps from one press, so the last two can only come from
    // repeating.
    EXPECT_TRUE(lane_becomes(6)) << "a held direction does not repeat";
    pad_->button(BTN_DPAD_RIGHT, false);

    tap(BTN_START);
    EXPECT_TRUE(wait_for([&](const gd::Snapshot &s) { return paused(s); }, gd::kShowsMs)) << "Start did not pause";
    tap(BTN_START);
    // Both are asked for, because a screen without PAUSA need not be the play screen.
    EXPECT_TRUE(wait_for([&](const gd::Snapshot &s) { return play(s) && !paused(s); }, gd::kShowsMs))
        << "Start did not resume";
    player_->tap(XK_Escape);
    // An ASSERT, because the replay below needs the recording of a game that ended normally.
    ASSERT_EQ(game_->wait_exit(gd::kShowsMs), 0);
    stop();

    args_ = {"--replay", recording, "--fast"};
    env_.clear();
    // Built directly and not through start, with no pad directory handed over: the moves have to
    // come from the recording. Its errors go to a file of their own, which is searched below.
    game_ = std::make_unique<gd::Game>(XZAFI_PATH, dir_.string(), display(), root_ / "replay.out", args_,
                                       root_ / "replay.err");
    EXPECT_EQ(game_->wait_exit(gd::kPlayShowsMs), 0);
    const auto err = talotest::read_file(root_ / "replay.err");
    // The exit status alone is not relied on; the replay's messages must not contain this word
    // either.
    EXPECT_EQ(std::string(err.begin(), err.end()).find("repeticion"), std::string::npos)
        << "the replay parted from the recording, or found it damaged";
}

// On the table and the title: the shoulders and the cross choose the level,
// Select leaves.
TEST_F(PadGame, OnTheTableShouldersAndCrossChooseTheLevelAndSelectLeaves) {
    start(XZAFI_PATH);
    ASSERT_TRUE(wait_for([&](const gd::Snapshot &s) { return gd::shows_table(s, palette_); }, gd::kShowsMs));
    // Waits until the table's level line shows n. The checks go 2, 3, 2, each different from the
    // one before, so a press that did nothing cannot pass on the number already on the screen.
    const auto level = [&](int n) {
        return wait_for([&](const gd::Snapshot &s) { return shows_level(s, gd::LevelLine::kTable, n); }, gd::kShowsMs);
    };
    tap(BTN_TR);
    EXPECT_TRUE(level(2)) << "the right shoulder";
    pad_->axis(ABS_HAT0Y, -1);
    pad_->axis(ABS_HAT0Y, 0);
    EXPECT_TRUE(level(3)) << "the cross up";
    tap(BTN_TL);
    EXPECT_TRUE(level(2)) << "the left shoulder";
    tap(BTN_SELECT);
    EXPECT_EQ(game_->wait_exit(gd::kShowsMs), 0) << "Select did not end the game";
}

}  // namespace
