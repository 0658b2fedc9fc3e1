// The simple player: every place the piece can go (six lanes, three turns)
// is tried on a copy of the well with the game's rules (lines of three or
// more of one colour across, down and along both diagonals; what is above
// drops; again until nothing matches), and the one that scores most wins;
// between places that score alike, the one that leaves the well lowest and
// the piece's colours beside their like.

#include "bot.h"

#include <algorithm>

namespace bot {

Piece turned(Piece p, int n) {
    for (; n > 0; n--) p = {p[1], p[2], p[0]};
    return p;
}

namespace {

constexpr int kRows = 12;

bool gem(const Well &w, int lane, int row) {
    return lane >= 1 && lane <= 6 && row >= 0 && row < kRows && w.cell[size_t(lane)][size_t(row)] != 0;
}

// The four directions of a line: across, down and the two diagonals.
constexpr int kDirections[4][2] = {{1, 0}, {0, 1}, {1, 1}, {-1, 1}};

// One pass: marks every gem in a line of three or more, removes them and
// lets the gems above drop.  The number of gems removed.
int clear_pass(Well &w) {
    bool mark[7][kRows] = {};
    for (int lane = 1; lane <= 6; lane++)
        for (int row = 0; row < kRows; row++) {
            const int c = w.cell[size_t(lane)][size_t(row)];
            if (c == 0) continue;
            for (const auto &d : kDirections) {
                const int l0 = lane - d[0], r0 = row - d[1], l1 = lane + d[0], r1 = row + d[1];
                if (gem(w, l0, r0) && gem(w, l1, r1) && w.cell[size_t(l0)][size_t(r0)] == c &&
                    w.cell[size_t(l1)][size_t(r1)] == c)
                    mark[lane][row] = mark[l0][r0] = mark[l1][r1] = true;
            }
        }
    int removed = 0;
    for (int lane = 1; lane <= 6; lane++) {
        std::array<int, kRows> kept{};
        int at = kRows - 1;
        for (int row = kRows - 1; row >= 0; row--) {
            if (mark[lane][row]) {
                removed++;
                continue;
            }
            if (w.cell[size_t(lane)][size_t(row)] != 0) kept[size_t(at--)] = w.cell[size_t(lane)][size_t(row)];
        }
        w.cell[size_t(lane)] = kept;
    }
    return removed;
}

// The highest filled row of a lane; kRows when it is empty.
int top_of(const Well &w, int lane) {
    int row = 0;
    while (row < kRows && w.cell[size_t(lane)][size_t(row)] == 0) row++;
    return row;
}

// The piece passes over a lane on its way while it is at the top: rows 0
// to 2 free there.
bool passable(const Well &w, int lane) { return top_of(w, lane) >= 3; }

// Gems of the same colour next to each gem of the well, counted once a
// pair: what a later piece may complete.
int likes(const Well &w) {
    int n = 0;
    for (int lane = 1; lane <= 6; lane++)
        for (int row = 0; row < kRows; row++) {
            const int c = w.cell[size_t(lane)][size_t(row)];
            if (c == 0) continue;
            for (const auto &d : kDirections)
                if (gem(w, lane + d[0], row + d[1]) && w.cell[size_t(lane + d[0])][size_t(row + d[1])] == c) n++;
        }
    return n;
}

}  // namespace

int land(Well &w, const Piece &piece, const Move &m, int *passes) {
    const int top = top_of(w, m.lane);
    if (top < 3) return -1;
    const Piece p = turned(piece, m.turns);
    for (int i = 0; i < 3; i++) w.cell[size_t(m.lane)][size_t(top - 3 + i)] = p[size_t(i)];
    int points = 0, n = 0;
    for (int removed; (removed = clear_pass(w)) > 0; n++) points += 100 * removed;
    if (passes) *passes = n;
    return points;
}

Move choose(const Well &w, const Piece &piece) {
    Move best;
    long best_score = -1000000000;
    for (int lane = 1; lane <= 6; lane++) {
        // Every lane between the spawn lane and this one must let it by.
        bool reachable = true;
        for (int l = std::min(lane, 3); l <= std::max(lane, 3); l++) reachable = reachable && passable(w, l);
        if (!reachable) continue;
        for (int turns = 0; turns < 3; turns++) {
            Well after = w;
            int passes = 0;
            const int points = land(after, piece, {lane, turns}, &passes);
            if (points < 0) continue;
            int height = 0;
            for (int l = 1; l <= 6; l++) height = std::max(height, kRows - top_of(after, l));
            // Points first, a chain above all; then a low well, then likes;
            // the spawn lane last, as the round ends when it fills.
            const long score = long(points) * 100 + long(passes > 1) * 50000 - height * 40 + likes(after) * 10 -
                               (lane == 3 ? 5 : 0);
            if (score > best_score) {
                best_score = score;
                best = {lane, turns};
            }
        }
    }
    return best;
}

}  // namespace bot
