#include "screens.h"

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

bool shows_game_over(const Snapshot &s, const Palette &p, const Glyphs &g) {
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
    if (top < -1 || top > 9) return false;
    for (int i = 0; i < 3; i++) {
        const int row = top + i;
        if (row < 0) continue;
        int &cell = w.cell[lane][size_t(row)];
        if (cell < 1 || cell > 6 || (!codes.empty() && cell != codes[size_t(i)])) return false;
        cell = 8;
    }
    return true;
}
}  // namespace

bool well_under_falling_piece(Player &player, const Palette &p, const Sheet &sheet, Well &base, int ms,
                              const std::vector<int> &codes) {
    Well before;
    bool looked = false;
    return wait_until(
        [&] {
            const Snapshot s = player.grab();
            if (!s.valid()) return false;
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
        ms, 15);
}

bool play_sounds(Game &game, const talotest::SoundCapture &capture, int ms) {
    wait_until([&] { return capture.sounding_samples() > 0 || !game.running(); }, ms);
    return game.running() && capture.sounding_samples() > 0;
}

bool drop_piece(Player &player, const Palette &p, const Glyphs &g, KeySym key, int ms) {
    const long before = shown_score(player.grab(), p, g);
    player.tap(key);
    return wait_until([&] { return shown_score(player.grab(), p, g) > before; }, ms);
}

bool shows_scores(const Snapshot &s, const Palette &p, const Glyphs &g, const scorefile::Table &t) {
    if (!shows_table(s, p) || !shows_text(s, g, 80, 40, "MAXIMAS PUNTUACIONES", p(5), p(0))) return false;
    for (int i = 0; i < scorefile::kEntries; i++)
        if (!shows_text(s, g, 110, 80 + 8 * i, t.name8(i), p(i + 2), p(0)) ||
            !shows_text(s, g, 194, 80 + 8 * i, std::to_string(t.scores[i]), p(i + 2), p(0)))
            return false;
    return true;
}

bool shows_level(const Snapshot &s, const Palette &p, const Glyphs &g, LevelLine where, int level) {
    static const struct {
        int x, y, ink;
    } at[] = {{132, 152, 5}, {132, 160, 251}, {240, 136, 249}};
    const auto &a = at[int(where)];
    const std::string text = level ? "NIVEL " + std::to_string(level) : std::string(7, ' ');
    return s.valid() && shows_text(s, g, a.x, a.y, text, p(a.ink), p(0));
}

bool drop_until_over(Player &player, const Palette &p, const Sheet &sheet, const Glyphs &g, int ms) {
    auto over = [&](const Snapshot &s) { return shows_game_over(s, p, g) || shows_entry(s, p); };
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
                ended = over(s);
                return ended || !(read_well(s, p, sheet) == well);
            },
            kShowsMs, 15);
        if (ended) return true;
    }
    return false;
}

}  // namespace gamedriver
