// A simple player of the game for the project's own tools: given the well
// and the falling piece, where to put it so that it clears the most (and
// chains), else so that it stacks low and beside its colours.  The demo's
// maker plays a round with it, and the tests with it make a clearing.
#pragma once

#include <array>

namespace bot {

// The well as the player sees it: lanes 1 to 6 (index 0 unused), rows 0 to
// 11 from the top; 0 an empty cell, 1 to 6 a gem of that colour.
struct Well {
    std::array<std::array<int, 12>, 7> cell{};
};
// A piece's colours, top first: top, middle, bottom.
using Piece = std::array<int, 3>;

// A place for the piece: its lane (1 to 6) and how many presses of the
// cycle key (8) first, each of which moves every colour up one cell and
// the top one to the bottom.
struct Move {
    int lane = 3, turns = 0;
};

// The piece after n presses of the cycle key.
Piece turned(Piece p, int n);

// The best place for piece in w, reachable from the spawn lane 3 while the
// piece is still at the top.
Move choose(const Well &w, const Piece &piece);

// Drops piece at m into w and clears what it matches, pass after pass, as
// the game does; the points the clearing scores (100 a gem), or -1 when the
// lane has no room for it.  passes, when given, gets the number of passes
// that cleared something (2 or more: a chain).
int land(Well &w, const Piece &piece, const Move &m, int *passes = nullptr);

}  // namespace bot
