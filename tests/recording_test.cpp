// The recording's picture hash, on the headless library (no server): the
// hash of a recording's format, and the fast path that hashes a picture
// again only from where it changed, which must give the same hash as the
// whole picture hashed anew, whatever the changes.

#include <gtest/gtest.h>

#include "recording.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using Picture = std::vector<char>;

Picture pattern(size_t n) {
    Picture p(n);
    for (size_t i = 0; i < n; i++) p[i] = char(i * 37 + (i >> 8));
    return p;
}

// Hashes of the format's recordings: a change here makes every recording
// already made part from its replays.
TEST(FrameHash, IsTheFormatsHash) {
    const struct {
        size_t bytes;
        uint32_t hash;
    } cases[] = {{0, 0x531d5eabu},    {1, 0x91666695u},    {31, 0x8c749453u},    {32, 0x35372d6fu},
                 {100, 0x67ffb92cu},  {1027, 0xa62ddd67u}, {256000, 0x14b555a2u}};
    for (const auto &c : cases) {
        const Picture p = pattern(c.bytes);
        EXPECT_EQ(recording::frame_hash(p.data(), p.size()), c.hash) << c.bytes << " bytes";
    }
}

// A picture changed from the last one, or from one the hasher still keeps.
struct Change {
    const char *name;
    void (*apply)(Picture &p, std::mt19937 &random);
};

void set_byte(Picture &p, size_t at) {
    if (at < p.size()) p[at] = char(p[at] + 1);
}

// A 16 x 48 sprite of 4-byte pixels at a random place of a 320-pixel-wide
// picture, as the game draws a piece.
void sprite(Picture &p, std::mt19937 &random, char value) {
    const size_t row = 1280, rows = p.size() / row;
    if (rows < 48) return set_byte(p, 0);
    const size_t x = random() % (row - 64), y = random() % (rows - 47);
    for (size_t r = 0; r < 48; r++)
        for (size_t k = 0; k < 64; k++) p[(y + r) * row + x + k] = value;
}

const Change kChanges[] = {
    {"none", [](Picture &, std::mt19937 &) {}},
    {"the first byte", [](Picture &p, std::mt19937 &) { set_byte(p, 0); }},
    {"the last byte", [](Picture &p, std::mt19937 &) { set_byte(p, p.size() - 1); }},
    {"the last byte of a chunk", [](Picture &p, std::mt19937 &) { set_byte(p, 1023); }},
    {"the first byte of a chunk", [](Picture &p, std::mt19937 &) { set_byte(p, 1024); }},
    {"one byte anywhere", [](Picture &p, std::mt19937 &r) { set_byte(p, r() % (p.size() + 1)); }},
    {"two bytes far apart", [](Picture &p, std::mt19937 &r) {
         set_byte(p, r() % (p.size() / 4 + 1));
         set_byte(p, p.size() - 1 - r() % (p.size() / 4 + 1));
     }},
    {"a sprite drawn", [](Picture &p, std::mt19937 &r) { sprite(p, r, char(r())); }},
    {"every byte", [](Picture &p, std::mt19937 &r) {
         for (char &c : p) c = char(r());
     }},
};

// Pictures of several sizes (a 320 x 200 frame buffer at 4, 2 and 1 bytes a
// pixel, less than a chunk, bytes past the last whole block), each a run of
// random changes, and between them the pictures kept coming back: a sprite
// erased (the picture before it) and drawn again elsewhere, as the play
// loop shows a move, and an older picture than the two last.
TEST(FrameHasher, GivesTheWholeHashOfEveryPicture) {
    std::mt19937 random(7);
    recording::FrameHasher hasher;
    for (size_t bytes : {256000u, 128000u, 64000u, 1000u, 1027u, 0u, 256000u}) {
        Picture p = pattern(bytes);
        std::vector<Picture> shown;
        for (int step = 0; step < 400; step++) {
            const Change &c = kChanges[random() % std::size(kChanges)];
            const int how = int(random() % 4);
            Picture next = p;
            if (how == 0 && shown.size() >= 2) {
                next = shown[shown.size() - 2];   // erased again
            } else if (how == 1 && shown.size() >= 5) {
                next = shown[random() % shown.size()];   // an older one
            } else {
                c.apply(next, random);
            }
            p = next;
            shown.push_back(p);
            ASSERT_EQ(hasher.hash(p.data(), p.size()), recording::frame_hash(p.data(), p.size()))
                << bytes << " bytes, step " << step << ": " << (how < 2 ? "a picture shown before" : c.name);
        }
    }
}

}  // namespace
