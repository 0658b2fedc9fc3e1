// The game's screens as a player sees them in its window, and the fixed
// pauses between them, for the programs that play the game from outside.
// Colours are those of a 24-bit TrueColor screen (see gamedriver.h).
#pragma once

#include "gamedriver.h"
#include "sound_capture.h"
#include "scorefile.h"

namespace gamedriver {

// ---- Pauses, in milliseconds ---------------------------------------------------

constexpr int kTableMs = 2800;         // the score table
constexpr int kTitleStepMs = 1600;     // each of the title's three pictures
constexpr int kTitleMs = 3 * kTitleStepMs;
constexpr int kGameOverMs = 1200;      // "GAME OVER" before the score check

// ---- Bounds of the waits on the game ------------------------------------------------

// A wait ends as soon as what it waits for shows, so a long bound costs a
// run nothing: it only has to hold on a machine whose every processor is
// busy, where the game's ticks, drawings and pauses all come late.
// A drawing, a key's effect, or a screen once the pause before it is over.
constexpr int kShowsMs = 10000;
// Play, from the window's appearing: the score table and the title first.
constexpr int kPlayShowsMs = kTableMs + kTitleMs + kShowsMs;

// ---- Which game --------------------------------------------------------------------

// The game as built (xzafi) or the player's game (the installed zafiruna,
// the page), in Spanish: their texts differ ("GAME OVER" against "FIN DE
// LA PARTIDA"...).
enum class Build { kAsBuilt, kPlayer };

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
// "PAUSA" over the well, in colour 251 on black: a paused round.
bool shows_pause(const Snapshot &s, const Palette &p, const Glyphs &g);
// "GAME OVER" over the well, in colour 251 (the player's game: "FIN DE LA"
// centred on it, over "PARTIDA").
bool shows_game_over(const Snapshot &s, const Palette &p, const Glyphs &g, Build build = Build::kAsBuilt);
// The score table holding t: its heading in colour 5, then row i in colour
// i + 2, the eight name cells at x 110 and the score at x 194.  The player's
// game draws its third row in the sheet's colour 255, leaves a row of 0
// points and no name blank (unless it is the row just entered), and shows
// the row highlighted, if any, in black on a bar of its colour.
bool shows_scores(const Snapshot &s, const Palette &p, const Glyphs &g, const scorefile::Table &t,
                  Build build = Build::kAsBuilt, int highlighted = -1);
// The player's game's mute sign in the bottom right corner: the font's
// loudspeaker (code 0x80) at (310, 190), white, struck through in red; or,
// for shown false, that cell black.
bool shows_mute_sign(const Snapshot &s, const Palette &p, const Glyphs &g, bool shown);

// ---- The start level ----------------------------------------------------------------

// Where a screen shows the start level, "NIVEL n": the score table at
// (132, 152) in colour 5, the title at (132, 160) in 251, the play screen at
// (240, 136) in 249.
enum class LevelLine { kTable, kTitle, kPlay };
// The line of level 1-7 in its place, or for level 0 none: its cells black.
bool shows_level(const Snapshot &s, const Palette &p, const Glyphs &g, LevelLine where, int level);

// The score of the round shown in play, in colour 251 under "PUNTOS"; -1
// when none shows.
long shown_score(const Snapshot &s, const Palette &p, const Glyphs &g);

// ---- The falling piece --------------------------------------------------------------

constexpr int kSpawnLane = 3;   // where every piece comes in

// The well the falling piece falls into, as the landings and their
// clearings have left it, into base.  Waits until two looks at the window
// show a piece come one row down in the spawn lane with nothing else in the
// well changed.  Only a falling piece moves so, unless a clearing takes a
// single tile from under three others there: callers keep lines of three
// away from the spawn lane, or name the piece by its tile codes (top first:
// the preview as it showed before the landing that brought it).  False
// when no such piece is seen within ms.
// stop, when given, ends the wait (false) at the first look it accepts.
bool well_under_falling_piece(Player &player, const Palette &p, const Sheet &sheet, Well &base, int ms,
                              const std::vector<int> &codes = {},
                              const std::function<bool(const Snapshot &)> &stop = {});

// ---- Playing ------------------------------------------------------------------------

// The tile code of a matched gem's image, which a clearing's flash shows.
constexpr int kFlashTile = 7;
bool shows_flash(const Snapshot &s, const Palette &p, const Sheet &sheet);

// Plays a round with the simple player of tools/bot, each piece where it
// clears the most, from the round's first piece on (falling in the spawn
// lane, the well empty), and on after each call.
class RoundPlayer {
public:
    RoundPlayer(Player &player, const Palette &p, const Sheet &sheet) : player_(player), p_(p), sheet_(sheet) {}
    // Plays until a clearing's flash shows: true then; false when none
    // comes within ms.
    bool until_flash(int ms);
private:
    Player &player_;
    const Palette &p_;
    const Sheet &sheet_;
    std::array<int, 3> piece_ = {3, 1, 2};   // the falling piece, top first: a round's first
};

// Waits until the game, its sound going to capture, sounds for the first
// time: its first piece does as play begins, whatever the window shows.
// False when ms pass, or the game ends, first.
bool play_sounds(Game &game, const talotest::SoundCapture &capture, int ms = kPlayShowsMs);

// Taps key (space: a drop) and waits until the landing shows: the score
// under "PUNTOS" rises.  False when it does not within ms.
bool drop_piece(Player &player, const Palette &p, const Glyphs &g, KeySym key = XK_space, int ms = kShowsMs);

// Taps space, one press at a time once the last one has shown (so that few
// are left queued), until the round ends: true once GAME OVER or the name
// entry shows, within ms.
bool drop_until_over(Player &player, const Palette &p, const Sheet &sheet, const Glyphs &g,
                     int ms = 60000, Build build = Build::kAsBuilt);

}  // namespace gamedriver
