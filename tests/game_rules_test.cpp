// The game's rules, on the headless library (no server): a round's ticks,
// resting and landing, the speeds of the levels and the score, and the
// matching of lines.  The game's code is linked in with its main renamed;
// the headless clock moves only as the game waits, so the flashes of a
// match and the sound effects' pauses take no time.

#include <gtest/gtest.h>

#include "taloxx.h"
#include "well.h"
#include "xzafi.h"

#include <string>
#include <vector>

namespace {

using namespace well;

class Rules : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        mode(13);
        SETBUFFER = 1;
        paleta();
    }
    void SetUp() override { nivel = 1; }
};

// ---- Spawning, gravity and landing ------------------------------------------------

TEST_F(Rules, TheFirstPieceFallsRestsOnTheFloorLocksAndTheNextOneSpawns) {
    start_round();
    // The first step is due at once: the piece shows at (3, 1) after one tick.
    ASSERT_TRUE(play_tick());
    EXPECT_EQ(y, 1);
    EXPECT_EQ(game_y1, 0);
    EXPECT_EQ(well_rows()[1], "..3...");
    EXPECT_EQ(well_rows()[3], "..2...");

    for (int n = 0; n < 20 && game_y1 != y; n++) ASSERT_TRUE(tick(true));
    EXPECT_EQ(y, 10) << "rests with its bottom tile on the floor";
    EXPECT_EQ(game_y1, 10);
    EXPECT_EQ(pu, 0);

    const int next[3] = {zpi, zpi1, zpi2};
    // A move read in the tick that lands the piece was not meant for the next one.
    ASSERT_TRUE(tick(true, '7'));
    EXPECT_EQ(pu, 10);
    EXPECT_EQ(velo1, 60);
    EXPECT_EQ(pi, next[0]);
    EXPECT_EQ(pi1, next[1]);
    EXPECT_EQ(pi2, next[2]);
    EXPECT_EQ(x, 3);
    EXPECT_EQ(y, 1) << "the new piece made its first step";
    auto rows = well_rows();
    EXPECT_EQ(rows[10], "..3...");
    EXPECT_EQ(rows[11], "..1...");
    EXPECT_EQ(rows[12], "..2...");
}

TEST_F(Rules, ARestingPieceSlidOverAGapFallsOnInsteadOfLocking) {
    start_round();
    stack_lane(5, 8);
    for (int n = 0; n < 20 && game_y1 != y; n++) ASSERT_TRUE(tick(true));
    ASSERT_EQ(y, 4) << "rests on the stack";

    ASSERT_TRUE(tick(false, '9'));
    EXPECT_EQ(x, 4);
    EXPECT_EQ(cu[5][6], 8) << "the old lane is free again";
    EXPECT_EQ(cu[6][6], 1);

    ASSERT_TRUE(tick(true));
    EXPECT_EQ(y, 5) << "falls on";
    EXPECT_EQ(pu, 0) << "no landing";
    EXPECT_EQ(pi, 1);
}

TEST_F(Rules, ANewPieceThatCannotFallEndsTheRound) {
    for (const char key : {'\0', ' '}) {
        SCOPED_TRACE(key ? "space read as the first step is refused" : "no key");
        start_round();
        stack_lane(5, 4);
        EXPECT_TRUE(tick(false)) << "before the first step y1 = 300 keeps the round going";
        ti1 = 0;
        INKEY = key;
        EXPECT_TRUE(play_tick()) << "the refused step is only found in the next tick";
        EXPECT_EQ(y, 0);
        EXPECT_FALSE(play_tick()) << "the round goes on";
        auto rows = well_rows();
        EXPECT_EQ(rows[0], "..3...") << "the piece stays written over the top of the stack";
        EXPECT_EQ(rows[1], "..1...");
        EXPECT_EQ(rows[2], "..2...");
        EXPECT_EQ(rows[3], "..5...");
    }
}


TEST_F(Rules, ARoundStartsAtTheIntervalOfItsLevel) {
    const int interval[] = {60, 50, 40, 30, 20, 15, 10};
    for (int level = 1; level <= 7; level++) {
        SCOPED_TRACE("level " + std::to_string(level));
        nivel = level;
        start_round();
        EXPECT_EQ(velo1, interval[level - 1]);
        EXPECT_EQ(ti1, 0u) << "the first step is not due at once";
        avance();
        EXPECT_EQ(y, 1) << "no first step";
        EXPECT_GE(ti1 - ti, unsigned(interval[level - 1]));
        EXPECT_LE(ti1 - ti, unsigned(interval[level - 1]) + 2) << "the next step is not one interval ahead";
    }
    nivel = 1;
}

// A landing sets the interval afresh (after a space key's 4 cs): the
// score's speed, never slower than the start level's.  At level 1, the
// game as it always was: 0.60 s up to 20000 points, faster above.
TEST_F(Rules, ALandingLocksThePieceSpawnsTheNextAndSetsTheSpeedFromTheScore) {
    const struct {
        int level, before, velo1;
    } cases[] = {
        {1, 0, 60}, {1, 19990, 60}, {1, 19992, 50}, {1, 29990, 50}, {1, 29991, 40}, {1, 49991, 20},
        {1, 59991, 15}, {1, 69990, 15}, {1, 69991, 10},
        // A level's speed until the score passes it, then the score's.
        {2, 0, 50}, {2, 19991, 50}, {2, 29991, 40},
        {3, 0, 40}, {3, 29991, 40}, {3, 39991, 30},
        {4, 0, 30}, {4, 49990, 30}, {4, 49991, 20},
        {5, 0, 20}, {5, 59991, 15},
        {6, 0, 15}, {6, 69990, 15}, {6, 69991, 10},
        {7, 0, 10}, {7, 99990, 10},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("level " + std::to_string(c.level) + ", score before the landing " + std::to_string(c.before));
        nivel = c.level;
        inicializar();
        pi = 1;
        pi1 = 2;
        pi2 = 3;
        x = xx = 1;
        y = yy = game_y1 = 10;   // resting on the floor
        ppieza(x, y, pi, pi1, pi2);
        zpi = 4;
        zpi1 = 5;
        zpi2 = 6;
        pu = c.before;
        velo1 = 4;   // as after a space key; a landing sets the speed afresh
        ti1 = 0;
        avance();
        EXPECT_EQ(pu, c.before + 10);
        EXPECT_EQ(velo1, c.velo1);
        EXPECT_EQ(pi, 4);
        EXPECT_EQ(pi1, 5);
        EXPECT_EQ(pi2, 6);
        EXPECT_EQ(x, 3);
        EXPECT_EQ(game_y1, 0);
        EXPECT_EQ(y, 1);
        auto rows = well_rows();
        EXPECT_EQ(rows[0], "..6...") << "the new piece is written at (3, 0)";
        EXPECT_EQ(rows[1], "..4...");
        EXPECT_EQ(rows[2], "..5...");
        EXPECT_EQ(rows[10], "3.....") << "the old one is locked";
        EXPECT_EQ(rows[11], "1.....");
        EXPECT_EQ(rows[12], "2.....");
    }
    nivel = 1;
}

// ---- Matching --------------------------------------------------------------------

TEST_F(Rules, BlineaRemovesEveryLineOfThreeAndDropsWhatLiesAbove) {
    const struct {
        const char *name;
        std::vector<std::string> before, after;   // rows 1 to 13
        int points;
    } cases[] = {
        {"three in a row", bottom({"111..."}), bottom({}), 300},
        {"three in a lane", bottom({"2.....", "2.....", "2....."}), bottom({}), 300},
        {"a diagonal down to the right; the rest of each lane stays",
         bottom({"1.....", "21....", "321..."}), bottom({"2.....", "32...."}), 300},
        {"a diagonal down to the left",
         bottom({".....1", "....12", "...123"}), bottom({".....2", "....23"}), 300},
        {"four in a row", bottom({"4444.5"}), bottom({".....5"}), 400},
        {"six in a row", bottom({"666666"}), bottom({}), 600},
        {"a plus counts its centre once", bottom({".3....", "333...", ".3...."}), bottom({}), 500},
        {"two lines in one pass", bottom({"111222"}), bottom({}), 600},
        {"tiles above drop one row per removed tile",
         bottom({"5.....", "4.....", "1.....", "1.....", "1....."}), bottom({"5.....", "4....."}), 300},
        {"pairs against the wall, the floor and a gap stay",
         bottom({"1.1..2", "11...2"}), bottom({"1.1..2", "11...2"}), 0},
        {"a collapse that makes a line starts a pass of its own",
         bottom({"2.....", "1.....", "1.....", "122..."}), bottom({}), 600},
        {"a line in row 2 takes in the tile above the well",
         top({"..3...", "444...", "5....."}), top({"......", "..3...", "5....."}), 300},
        {"no line changes nothing", bottom({"12....", "21...."}), bottom({"12....", "21...."}), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        inicializar();
        set_well(c.before);
        pu = 1000;
        blinea();
        EXPECT_EQ(well_rows(), c.after);
        EXPECT_EQ(pu, 1000 + c.points);
    }
}

}  // namespace
