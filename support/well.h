// The game's well as the tests of its rules see it (the game's code linked
// in, xzafi_game or xzafi_game_headless): the board as text, a board set
// from text, and a round's ticks driven from outside.
#pragma once

#include "xzafi.h"

#include <string>
#include <vector>

namespace well {

// The well as text: one string per row from row 1 (above the well) to row 13,
// one character per lane 3 to 8: '.' empty, '1'-'7' that code.
constexpr int kFirstRow = 1, kRows = 13;

inline std::vector<std::string> well_rows() {
    std::vector<std::string> rows;
    for (int cy = kFirstRow; cy <= 13; cy++) {
        std::string r;
        for (int cx = 3; cx <= 8; cx++) r += cu[cx][cy] == 8 ? '.' : char('0' + cu[cx][cy]);
        rows.push_back(r);
    }
    return rows;
}

// A picture of the lowest rows, padded with empty rows above.
inline std::vector<std::string> bottom(std::vector<std::string> rows) {
    rows.insert(rows.begin(), kRows - rows.size(), "......");
    return rows;
}

// A picture of the highest rows from row 1, padded with empty rows below.
inline std::vector<std::string> top(std::vector<std::string> rows) {
    rows.resize(kRows, "......");
    return rows;
}

inline void set_well(const std::vector<std::string> &rows) {
    for (int i = 0; i < kRows; i++)
        for (int j = 0; j < 6; j++)
            cu[3 + j][kFirstRow + i] = rows[i][j] == '.' ? 8 : rows[i][j] - '0';
}

// Fills lane cx from row top down to row 13 with colours 4 and 5 by turns,
// which never make a line.
inline void stack_lane(int cx, int top) {
    for (int cy = top; cy <= 13; cy++) cu[cx][cy] = (cy % 2) ? 4 : 5;
}

// The state of a round's first tick: the game's play screen, with its
// empty well and the piece 1/2/3 spawned, and no key read yet.
inline void start_round() {
    play_screen();
    t = 0;
}

// One tick with or without a gravity step due, the key already pressed.
// Not due: a full interval ahead, the farthest that normal running sets.
inline bool tick(bool gravity_due, char key = 0) {
    ti1 = gravity_due ? 0 : Ctime() + 60;
    INKEY = key;
    return play_tick();
}

}  // namespace well
