// The start level's speeds, on the game's own code (its main renamed): the
// gravity interval a round starts with at each level, and the interval a
// landing sets from the level and the score.  At level N the fall is never
// slower than row N of the speeds; the score speeds it up further by the
// same rows; level 1 is the game as it always was.

#include "xserver.h"   // gtest before Xlib; the private server

#include "taloxx.h"
#include "xzafi.h"

#include <string>

namespace {

class Levels : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        SETSONIDO = 0;
        talotest::open_library_window();
    }
    void TearDown() override { nivel = 1; }
};

// The play screen at each level: the first interval is the level's row, and
// the first gravity step, due at once, sets the next one that far ahead.
TEST_F(Levels, ARoundStartsAtTheLevelsInterval) {
    const int interval[] = {60, 50, 40, 30, 20, 15, 10};
    for (int level = 1; level <= 7; level++) {
        SCOPED_TRACE("level " + std::to_string(level));
        nivel = level;
        play_screen();
        EXPECT_EQ(velo1, interval[level - 1]);
        EXPECT_EQ(ti1, 0u) << "the first step is not due at once";
        avance();
        EXPECT_EQ(y, 1) << "no first step";
        EXPECT_GE(ti1 - ti, unsigned(interval[level - 1]));
        EXPECT_LE(ti1 - ti, unsigned(interval[level - 1]) + 2) << "the next step is not one interval ahead";
    }
}

// A piece resting on the floor locks through avance, 10 points on the score
// it had, after a fast drop (velo1 4): the interval for the level and the
// new score.
TEST_F(Levels, ALandingSetsTheIntervalOfTheLevelAndTheScore) {
    const struct {
        int level, before, velo1;
    } cases[] = {
        // Level 1: the score's rows alone, 0.60 s up to 20000 points.
        {1, 0, 60}, {1, 19990, 60}, {1, 19991, 50}, {1, 69991, 10},
        // A level's row until the score passes it, then the score's.
        {2, 0, 50}, {2, 19991, 50}, {2, 29991, 40},
        {3, 0, 40}, {3, 29991, 40}, {3, 39991, 30},
        {4, 0, 30}, {4, 49990, 30}, {4, 49991, 20},
        {5, 0, 20}, {5, 59991, 15},
        {6, 0, 15}, {6, 69990, 15}, {6, 69991, 10},
        {7, 0, 10}, {7, 99990, 10},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("level " + std::to_string(c.level) + ", score " + std::to_string(c.before) + " before the landing");
        nivel = c.level;
        inicializar();
        pi = 1;
        pi1 = 2;
        pi2 = 3;
        x = xx = 1;
        y = yy = game_y1 = 10;   // resting on the floor
        ppieza(x, y, pi, pi1, pi2);
        pu = c.before;
        velo1 = 4;
        ti1 = 0;
        avance();
        ASSERT_EQ(pu, c.before + 10) << "the piece did not land";
        EXPECT_EQ(velo1, c.velo1);
    }
}

}  // namespace
