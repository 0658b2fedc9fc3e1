/*
 * Converts the score table between file bytes, the game's arrays and a form that tests can build
 * and compare, and replays the insertion of a new score. The names stay in the game's interleaved
 * matrix throughout: conversions copy its 48 bytes whole, and work on single names goes through
 * one index helper.
 */
#include "scorefile.h"

#include <dirent.h>

#include <algorithm>
#include <cstring>

namespace scorefile {

// Character j of name k in the name matrix.
template <class Names>
static auto &char_of(Names &names, int j, int k) {
    // Character 2 of name 3 is byte 6 * 2 + 3 = 15; j = 7 with k = 5 gives the last, 47.
    return names[size_t(6 * j + k)];
}

Table Table::of(const std::vector<std::pair<int32_t, std::string>> &entries) {
    Table t;
    for (size_t k = 0; k < entries.size() && k < size_t(kEntries); k++) {
        t.scores[k] = entries[k].first;
        t.set_name(int(k), entries[k].second);
    }
    return t;
}

Table Table::from(const Bytes &file) {
    Bytes b = file;
    // Pads a short file and cuts a long one, so the fixed offsets below stay in range.
    b.resize(kFileBytes, 0);
    Table t;
    for (int k = 0; k < kEntries; k++) {
        uint32_t v = 0;
        // Bytes 10 27 00 00 (hex) give 0x2710, 10000.
        for (int i = 0; i < 4; i++) v |= uint32_t(b[size_t(4 * k + i)]) << (8 * i);
        t.scores[size_t(k)] = int32_t(v);
    }
    memcpy(t.names.data(), b.data() + kScoreBytes, t.names.size());
    return t;
}

Table Table::of_game(const int *puntos, const unsigned char *nombres) {
    Table t;
    for (int k = 0; k < kEntries; k++) t.scores[size_t(k)] = puntos[k];
    memcpy(t.names.data(), nombres, t.names.size());
    return t;
}

void Table::to_game(int *puntos, unsigned char *nombres) const {
    for (int k = 0; k < kEntries; k++) puntos[k] = scores[size_t(k)];
    memcpy(nombres, names.data(), names.size());
}

Bytes Table::bytes() const {
    Bytes b(kFileBytes, 0);
    for (int k = 0; k < kEntries; k++)
        for (int i = 0; i < 4; i++) b[size_t(4 * k + i)] = uint8_t(uint32_t(scores[size_t(k)]) >> (8 * i));
    memcpy(b.data() + kScoreBytes, names.data(), names.size());
    return b;
}

std::string Table::name(int k) const {
    const std::string all = name8(k);
    // With no zero byte find gives npos, and substr then returns all eight characters.
    return all.substr(0, all.find('\0'));
}

std::string Table::name8(int k) const {
    std::string s(kNameChars, '\0');
    for (int j = 0; j < kNameChars; j++) s[size_t(j)] = char(char_of(names, j, k));
    return s;
}

void Table::set_name(int k, const std::string &s) {
    for (int j = 0; j < kNameChars; j++) char_of(names, j, k) = j < int(s.size()) ? uint8_t(s[size_t(j)]) : 0;
}

Table Table::with(int32_t score, const std::string &typed) const {
    Table t = *this;
    int32_t p[6];
    std::copy(t.scores.begin(), t.scores.end(), p);
    p[4] = score;
    // Without a zero byte in typed, find gives npos and the limit of 7 wins, so the name's last
    // byte stays zero.
    const std::string name = typed.substr(0, std::min(typed.find('\0'), size_t(kNameChars - 1)));
    t.set_name(4, name);
    for (int k = 3; k >= 0; k--) {
        // With 50 40 30 20 10 and a new 35, the 35 replaces 10, passes 20 and 30, and stops under
        // 40.
        if (p[k] >= p[k + 1]) continue;
        p[5] = p[k];
        p[k] = p[k + 1];
        p[k + 1] = p[5];
        for (int j = 0; j < kNameChars; j++) {
            // Slot 5 keeps the last name moved down, and bytes() writes it out, so swapping
            // through another buffer would change the file.
            char_of(t.names, j, 5) = char_of(t.names, j, k);
            char_of(t.names, j, k) = char_of(t.names, j, k + 1);
            char_of(t.names, j, k + 1) = char_of(t.names, j, 5);
        }
    }
    std::copy(p, p + kEntries, t.scores.begin());
    return t;
}

bool Table::sorted() const {
    for (int k = 0; k + 1 < kEntries; k++)
        if (scores[size_t(k)] < scores[size_t(k + 1)]) return false;
    return true;
}

int temporaries(const std::string &dir) {
    int n = 0;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (strncmp(e->d_name, "zafi.pun.", 9) == 0) n++;
        closedir(d);
    }
    return n;
}

}  // namespace scorefile
