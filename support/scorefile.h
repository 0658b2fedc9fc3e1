// The high-score file "zafi.pun", written out independently of the game so
// that the tests and drivers can check the game's own reader and writer
// against it.  68 bytes: five little-endian 32-bit scores, best first, then
// the 48 bytes of the game's name matrix, in which character j (0-7) of
// entry k (0-5) is byte 6 j + k.  Entry 5 is the game's swap slot: it is in
// the file but shown nowhere.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace scorefile {

using Bytes = std::vector<uint8_t>;

constexpr size_t kFileBytes = 68;
constexpr int kEntries = 5;     // scores in the file
constexpr size_t kScoreBytes = 4 * kEntries;   // the scores, before the names
constexpr int kNameChars = 8;   // bytes of a name; the game keeps the last one zero

struct Table {
    std::array<int32_t, kEntries> scores{};
    std::array<uint8_t, 48> names{};   // the game's nombres, byte for byte

    // A table of (score, name) pairs from entry 0 on; the rest zero.
    static Table of(const std::vector<std::pair<int32_t, std::string>> &entries);
    // The first 68 bytes of a file; a shorter one fills what it holds, as
    // the game reads it, and the rest stays zero.
    static Table from(const Bytes &file);
    // The game's puntos (its first five) and nombres.
    static Table of_game(const int *puntos, const unsigned char *nombres);
    void to_game(int *puntos, unsigned char *nombres) const;
    Bytes bytes() const;

    // Name k up to its first zero byte; all eight bytes of it.
    std::string name(int k) const;
    std::string name8(int k) const;
    // Name k set to the first eight bytes of s, zero bytes after them.
    void set_name(int k, const std::string &s);

    // What the game's name entry makes of this table with a new score and
    // the typed name: the score replaces entry 4 with the first seven
    // characters of the name, then one pass from entry 3 up swaps it past
    // every lower score, through the swap slot 5, so a tie keeps the older
    // entry above.
    Table with(int32_t score, const std::string &typed) const;
    // The scores best first, as the game keeps them.
    bool sorted() const;

    bool operator==(const Table &) const = default;
};

// Number of the save's temporaries ("zafi.pun." and a suffix) in dir.
int temporaries(const std::string &dir);

}  // namespace scorefile
