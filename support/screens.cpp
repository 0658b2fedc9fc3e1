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

}  // namespace gamedriver
