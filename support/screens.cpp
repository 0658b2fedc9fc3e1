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

bool shows_game_over(const Snapshot &s, const Palette &p, const Glyphs &g) {
    return s.valid() && shows_text(s, g, 120, 70, "GAME OVER", p(251), p(0));
}

bool shows_title(const Snapshot &s, const Palette &p, const Sheet &sheet, const Glyphs &g) {
    return s.valid() && (shows_block(s, p, sheet, 110, 80, 113, 0, 49, 15) ||
                         shows_text(s, g, 100, 70, "PRESENTA", p(251), p(0)) ||
                         shows_block(s, p, sheet, 80, 70, 0, 0, 106, 16));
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
            500, 15);
        if (ended) return true;
    }
    return false;
}

}  // namespace gamedriver
