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
