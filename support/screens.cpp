/*
 * Recognises the game's screens from probe pixels, tiles or 8x8 text at fixed 320 x 200 positions,
 * and plays by sending keys and grabbing the window until the effect shows.
 * well_under_falling_piece tells the falling piece from the settled well by comparing consecutive
 * grabs; until_flash builds on it to choose and drop one piece after another.
 */
#include "screens.h"

#include "bot.h"

#include <cstdlib>

namespace gamedriver {

bool shows_table(const Snapshot &s, const Palette &p) {
    return s.valid() && s.at(20, 100) == p(5) && s.at(300, 100) == p(5) && s.at(21, 100) == p(0);
}

bool shows_entry(const Snapshot &s, const Palette &p) {
    return s.valid() && s.at(8, 14) == p(2) && s.at(8, 140) == p(4) && s.at(3, 100) == p(7);
}

bool shows_play(const Snapshot &s, const Palette &p) {
    return s.valid() && s.at(109, 100) == p(254) && s.at(110, 100) == p(253) && s.at(241, 77) == p(247) &&
           !shows_table(s, p);
}

bool shows_pause(const Snapshot &s, const Palette &p, const Glyphs &g) {
    return shows_text(s, g, 144, 92, "PAUSA", p(251), p(0));
}

bool shows_game_over(const Snapshot &s, const Palette &p, const Glyphs &g, Build build) {
    if (build == Build::kPlayer)
        return s.valid() && shows_text(s, g, 128, 70, "FIN DE LA", p(251), p(0)) &&
               shows_text(s, g, 136, 80, "PARTIDA", p(251), p(0));
    return s.valid() && shows_text(s, g, 120, 70, "GAME OVER", p(251), p(0));
}

long shown_score(const Snapshot &s, const Palette &p, const Glyphs &g) {
    return s.valid() ? read_number(s, g, 240, 50, p(251), p(0)) : -1;
}

namespace {
// Empties the cells of lane, rows top to top + 2, that lie in the window
// (two at the least), when each holds a gem (tile codes 1-6), or codes[i]
// when codes are given.
bool take_piece_out(Well &w, int lane, int top, const std::vector<int> &codes) {
    // At top -1 the first tile is above the window, so only rows 0 and 1 are tested; top 9 ends at
    // row 11, the last one.
    if (top < -1 || top > 9) return false;
    for (int i = 0; i < 3; i++) {
        const int row = top + i;
        if (row < 0) continue;
        int &cell = w.cell[lane][size_t(row)];
        if (cell < 1 || cell > 6 || (!codes.empty() && cell != codes[size_t(i)])) return false;
        // 8 is the empty cell. A later mismatch leaves the cells above it already emptied, so
        // callers pass a copy.
        cell = 8;
    }
    return true;
}
}  // namespace

// Looks for a fall of exactly one row in the spawn lane between two grabs: a piece at rows 2-4
// before and 3-5 now, taken out of both, must leave equal wells. base is written only then. After
// any other change the newer grab becomes the one to compare with, and the wait goes on.
bool well_under_falling_piece(Player &player, const Palette &p, const Sheet &sheet, Well &base, int ms,
                              const std::vector<int> &codes, const std::function<bool(const Snapshot &)> &stop) {
    Well before;
    bool looked = false, stopped = false;
    return wait_until(
        [&] {
            const Snapshot s = player.grab();
            if (!s.valid()) return false;
            // Ends the wait at once; the test of stopped after wait_until then turns the result
            // into false.
            if (stop && stop(s)) return stopped = true;
            const Well now = read_well(s, p, sheet);
            if (looked && !(now == before))
                for (int top = -1; top <= 8; top++) {
                    Well a = before, b = now;
                    if (take_piece_out(a, kSpawnLane, top, codes) && take_piece_out(b, kSpawnLane, top + 1, codes) &&
                        a == b) {
                        base = a;
                        return true;
                    }
                }
            before = now;
            looked = true;
            return false;
        },
        ms, 15) && !stopped;
}

bool shows_flash(const Snapshot &s, const Palette &p, const Sheet &sheet) {
    if (!s.valid()) return false;
    const Well w = read_well(s, p, sheet);
    for (int lane = 1; lane <= 6; lane++)
        for (int row = 0; row < 12; row++)
            if (w.cell[size_t(lane)][size_t(row)] == kFlashTile) return true;
    return false;
}

bool RoundPlayer::until_flash(int ms) {
    bool seen = false;
    // Keeps the answer in seen, because a false from well_under_falling_piece can mean either a
    // flash or the time running out.
    const auto flash = [&](const Snapshot &s) { return seen = shows_flash(s, p_, sheet_); };
    for (long long end = now_ms() + ms; now_ms() < end;) {
        Well base;
        const std::vector<int> codes(piece_.begin(), piece_.end());
        if (!well_under_falling_piece(player_, p_, sheet_, base, int(end - now_ms()), codes, flash)) return seen;
        // The preview must be read before the drop, while it still shows the piece after this one;
        // it becomes piece_ once the keys are sent.
        const std::array<int, 3> next = read_preview(player_.grab(), p_, sheet_);
        bot::Well w;
        for (int lane = 1; lane <= 6; lane++)
            for (int row = 0; row < 12; row++) {
                const int c = base.cell[size_t(lane)][size_t(row)];
                // The bot gets gems 1-6 as they are and every other code, the empty 8 included, as
                // 0.
                w.cell[size_t(lane)][size_t(row)] = c >= 1 && c <= 6 ? c : 0;
            }
        const bot::Move m = bot::choose(w, piece_);
        player_.tap(XK_8, m.turns);
        // One tap for each lane of distance: two lanes right of the spawn lane gives two taps of
        // XK_9.
        if (m.lane != kSpawnLane) player_.tap(m.lane < kSpawnLane ? XK_7 : XK_9, std::abs(m.lane - kSpawnLane));
        player_.tap(XK_space);
        piece_ = next;
    }
    return false;
}

bool play_sounds(Game &game, const talotest::SoundCapture &capture, int ms) {
    wait_until([&] { return capture.sounding_samples() > 0 || !game.running(); }, ms);
    return game.running() && capture.sounding_samples() > 0;
}

bool drop_piece(Player &player, const Palette &p, const Glyphs &g, KeySym key, int ms) {
    // Read before the key goes out, or the points of this drop could already be in the number
    // compared against.
    const long before = shown_score(player.grab(), p, g);
    player.tap(key);
    return wait_until([&] { return shown_score(player.grab(), p, g) > before; }, ms);
}

bool shows_scores(const Snapshot &s, const Palette &p, const Glyphs &g, const scorefile::Table &t, Build build,
                  int highlighted) {
    const bool player = build == Build::kPlayer;
    const char *title = player ? "M\xC1XIMAS PUNTUACIONES" : "MAXIMAS PUNTUACIONES";
    if (!shows_table(s, p) || !shows_text(s, g, 80, 40, title, p(5), p(0))) return false;
    for (int i = 0; i < scorefile::kEntries; i++) {
        const int y = 80 + 8 * i;
        // Row i is drawn in entry i + 2, so entries 2 to 6 from the top, except that the player
        // build has 255 instead of 4 in the third row.
        uint32_t ink = p(player && i == 2 ? 255 : i + 2), paper = p(0);
        // A blank row is expected to show one space where the score 0 would stand; the highlighted
        // row shows its number even when it is 0.
        const bool blank = player && t.scores[i] == 0 && t.name(i).empty() && i != highlighted;   // an empty row
        const std::string name = t.name8(i), score = blank ? std::string(1, ' ') : std::to_string(t.scores[i]);
        if (i == highlighted) std::swap(ink, paper);
        if (!shows_text(s, g, 110, y, name, ink, paper) || !shows_text(s, g, 194, y, score, ink, paper)) return false;
    }
    return true;
}

bool shows_mute_sign(const Snapshot &s, const Palette &p, const Glyphs &g, bool shown) {
    if (!s.valid()) return false;
    for (int r = 0; r < 8; r++)
        for (int c = 0; c < 8; c++) {
            // The stroke runs from the cell's top right corner to its bottom left.
            const uint32_t want = !shown ? p(0) : r + c == 7 ? p(7) : g.bit(0x80, r, c) ? p(1) : p(0);
            if (s.at(310 + c, 190 + r) != want) return false;
        }
    return true;
}

bool shows_level(const Snapshot &s, const Palette &p, const Glyphs &g, LevelLine where, int level) {
    static const struct {
        int x, y, ink;
    } at[] = {{132, 152, 5}, {132, 160, 251}, {240, 136, 249}};
    const auto &a = at[int(where)];
    // Level 0 expects the line cleared: seven spaces cover "NIVEL " and one digit.
    const std::string text = level ? "NIVEL " + std::to_string(level) : std::string(7, ' ');
    return s.valid() && shows_text(s, g, a.x, a.y, text, p(a.ink), p(0));
}

// Sends one space at a time and waits for the well to differ from the grab taken before it, or for
// an end screen. ms is checked only between drops, so the last wait may run past it by up to
// kShowsMs.
bool drop_until_over(Player &player, const Palette &p, const Sheet &sheet, const Glyphs &g, int ms, Build build) {
    auto over = [&](const Snapshot &s) { return shows_game_over(s, p, g, build) || shows_entry(s, p); };
    for (long long end = now_ms() + ms; now_ms() < end;) {
        const Snapshot before = player.grab();
        if (over(before)) return true;
        const Well well = read_well(before, p, sheet);
        player.tap(XK_space);
        bool ended = false;
        wait_until(
            [&] {
                const Snapshot s = player.grab();
                if (!s.valid()) return false;
                // Kept apart from the wait's result, which is also true when only the well has
                // changed.
                ended = over(s);
                return ended || !(read_well(s, p, sheet) == well);
            },
            kShowsMs, 15);
        if (ended) return true;
    }
    return false;
}

}  // namespace gamedriver
