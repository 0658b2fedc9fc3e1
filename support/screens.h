// The game's screens as a player sees them in its window, and the fixed
// pauses between them, for the programs that play the game from outside.
// Colours are those of a 24-bit TrueColor screen (see gamedriver.h).
#pragma once

#include "gamedriver.h"
#include "scorefile.h"

namespace gamedriver {

// ---- Pauses, in milliseconds ---------------------------------------------------

constexpr int kMapPauseMs = 400;       // mode's pause after mapping the window
constexpr int kTableMs = 2800;         // the score table
constexpr int kTitleStepMs = 1600;     // each of the title's three pictures
constexpr int kTitleMs = 3 * kTitleStepMs;
constexpr int kGameOverMs = 1200;      // "GAME OVER" before the score check
// From the window's appearing until play surely runs: the pause after
// mapping, the table and the title, and a second to spare.
constexpr int kPlayRunsMs = kMapPauseMs + kTableMs + kTitleMs + 1000;
// The same when the game starts in the name entry (its table asks for a
// name): typing the name, then the table and the title.
constexpr int kPlayRunsAfterEntryMs = kPlayRunsMs + 2500;

// ---- Which screen is up ----------------------------------------------------------

// The score table: its frame in default colour 5, black inside.
bool shows_table(const Snapshot &s, const Palette &p);
// The name entry: its upper band in colour 2, lower band in colour 4 and
// frame in colour 7.
bool shows_entry(const Snapshot &s, const Palette &p);
// The play screen: the well's outer frame bars in colours 254 and 253 and
// the preview frame in 247 (and not the table, should those colours be
// black for want of a sheet).
bool shows_play(const Snapshot &s, const Palette &p);
// "GAME OVER" over the well, in colour 251.
bool shows_game_over(const Snapshot &s, const Palette &p, const Glyphs &g);
// The title in any of its three pictures: the emblem, the word PRESENTA in
// colour 251, the logo over the word.
bool shows_title(const Snapshot &s, const Palette &p, const Sheet &sheet, const Glyphs &g);
// The score table holding t: its heading in colour 5, then row i in colour
// i + 2, the eight name cells at x 110 and the score at x 194.
bool shows_scores(const Snapshot &s, const Palette &p, const Glyphs &g, const scorefile::Table &t);

// ---- The start level ----------------------------------------------------------------

// Where a screen shows the start level, "NIVEL n": the score table at
// (132, 152) in colour 5, the title at (132, 160) in 251, the play screen at
// (240, 136) in 249.
enum class LevelLine { kTable, kTitle, kPlay };
// The line of level 1-7 in its place, or for level 0 none: its cells black.
bool shows_level(const Snapshot &s, const Palette &p, const Glyphs &g, LevelLine where, int level);

// ---- Playing ------------------------------------------------------------------------

// Taps space, one press at a time once the last one has shown (so that few
// are left queued), until the round ends: true once GAME OVER or the name
// entry shows, within ms.
bool drop_until_over(Player &player, const Palette &p, const Sheet &sheet, const Glyphs &g,
                     int ms = 60000);

}  // namespace gamedriver
