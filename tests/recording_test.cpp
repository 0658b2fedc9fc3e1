// The recording layer (recording.h) with no window, on the headless
// library: the reader and the writer, on streams of records read from
// memory and from a file through buffers of several sizes, where each ends
// (a record cut by the end of the file) or is damaged (with its offset),
// and the writer's bounds and failures; and the pictures' hash, the
// format's, and the fast path that hashes a picture again only from where
// it changed, which must give the same hash as the whole picture hashed
// anew, whatever the changes.

#include <gtest/gtest.h>   // before Xlib, which taloxx.h brings

#include "files.h"
#include "recording.h"

#include <signal.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

using talotest::Bytes;
using namespace std::string_literals;

const std::string kHeader = "TALO-REPETICION 1\nprograma xzafi 1.0.0\nimagen 320x200 24\n";

Bytes operator+(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
Bytes repeat(uint8_t b, size_t n) { return Bytes(n, b); }

// What one reader made of a stream: the kinds it read, how it ended, where
// and why.
struct Reading {
    std::vector<recording::Kind> kinds;
    int end = 1;
    uint64_t offset = 0;
    std::string why;
    bool operator==(const Reading &) const = default;
};

void PrintTo(const Reading &r, std::ostream *os) {
    *os << r.kinds.size() << " records, then " << r.end << " at " << r.offset << " (" << r.why << ")";
}

// Reads to the end; the end or the damage is asked for twice, as it must
// stay.
Reading read_all(recording::Reader &reader) {
    Reading got;
    recording::Record r;
    std::string why;
    for (;;) {
        const int k = reader.next(r, why);
        if (k != 1) {
            got.end = k;
            got.offset = reader.offset();
            got.why = why;
            EXPECT_EQ(reader.next(r, why), k) << "the end did not stay";
            EXPECT_EQ(reader.offset(), got.offset);
            return got;
        }
        got.kinds.push_back(r.kind);
    }
}

struct StreamCase {
    const char *name;
    Bytes records;   // after the header
    std::vector<recording::Kind> kinds;
    int end;              // 0 the end, -1 damage
    long damage_at;       // offset after the header of the damaged record; -1: the end of the file
    const char *why;
};

void PrintTo(const StreamCase &c, std::ostream *os) { *os << c.name; }

class Streams : public ::testing::TestWithParam<StreamCase> {};

// The same reading from memory and from a file through buffers of 1, 3 and
// 65536 bytes (records crossing every refill).
TEST_P(Streams, EndOrDamageWhereTheyAre) {
    const StreamCase &c = GetParam();
    const Bytes file = Bytes(kHeader.begin(), kHeader.end()) + c.records;
    const Reading want{c.kinds, c.end, c.damage_at < 0 ? file.size() : kHeader.size() + size_t(c.damage_at),
                       c.why};
    recording::Header header;
    std::string why;
    {
        recording::Reader reader;
        ASSERT_TRUE(reader.open(file.data(), file.size(), header, why)) << why;
        EXPECT_EQ(header.program, "xzafi");
        EXPECT_EQ(read_all(reader), want) << "from memory";
    }
    talotest::TempDir dir("recording");
    const std::string path = dir / "r.rec";
    ASSERT_TRUE(talotest::write_file(path, file));
    for (size_t buffer : {size_t(1), size_t(3), size_t(65536)}) {
        recording::Reader reader(buffer);
        ASSERT_TRUE(reader.open(path.c_str(), header, why)) << why;
        EXPECT_EQ(read_all(reader), want) << "from the file, through a buffer of " << buffer;
    }
}

using recording::kClock, recording::kEvents, recording::kWait, recording::kFrame, recording::kData,
    recording::kEnd, recording::kUnits;

INSTANTIATE_TEST_SUITE_P(
    Reader, Streams,
    ::testing::Values(
        StreamCase{"whole", {0x05, 0x41, 0x42, 1, TALO_PULSA, '7', 0, 10, 0x44, 0x80, 0x01, 0x45, 3, 0x90, 0x4e,
                             0x46, 1, 2, 3, 4, 0x47, 2, 'a', 'b', 0x43, 0x48},
                   {kClock, kEvents, kEvents, kWait, kUnits, kFrame, kData, kWait, kEnd}, 0, -1, ""},
        StreamCase{"cut_in_a_number", {0x05, 0x40, 0xff, 0xff}, {kClock}, 0, -1, ""},
        StreamCase{"cut_in_a_picture", {0x05, 0x46, 1, 2}, {kClock}, 0, -1, ""},
        StreamCase{"input_longer_than_the_file", {0x05, 0x47, 100, 'a', 'b'}, {kClock}, 0, -1, ""},
        StreamCase{"events_more_than_the_file_holds", {0x42, 3, TALO_PULSA, '7', 0, 10}, {}, 0, -1, ""},
        // A varint of 20 bytes where the file goes on: damage, not the end.
        StreamCase{"number_of_twenty_bytes", Bytes{0x05, 0x47} + repeat(0xff, 19) + Bytes{0x01} + repeat(0, 2000),
                   {kClock}, -1, 1, "numero danado"},
        StreamCase{"number_past_64_bits_at_the_end", Bytes{0x40} + repeat(0xff, 9) + Bytes{0x02}, {}, -1, 0,
                   "numero danado"},
        StreamCase{"number_of_eleven_bytes_at_the_end", Bytes{0x40} + repeat(0xff, 11), {}, -1, 0, "numero danado"},
        StreamCase{"the_largest_difference", Bytes{0x40} + repeat(0xff, 9) + Bytes{0x01}, {kClock}, 0, -1, ""},
        // Judged as it comes: an event of no kind is damage though cut after it.
        StreamCase{"event_of_no_kind_then_the_end", {0x05, 0x42, 2, 0x7f}, {kClock}, -1, 1, "evento danado"},
        StreamCase{"key_past_16_bits", {0x42, 1, TALO_PULSA, 0, 0x80, 0x80, 0x04, 10}, {}, -1, 0, "evento danado"},
        StreamCase{"events_past_the_bound", {0x05, 0x42, 0x81, 0x80, 0x04}, {kClock}, -1, 1, "demasiados eventos"},
        StreamCase{"input_past_the_bound", {0x05, 0x47, 0x81, 0x80, 0x40}, {kClock}, -1, 1, "datos demasiado largos"},
        StreamCase{"unknown_tag", {0x05, 0x4a, 0x48}, {kClock}, -1, 1, "registro desconocido"}),
    [](const ::testing::TestParamInfo<StreamCase> &i) { return std::string(i.param.name); });

// A header that is no recording, or none of this format, gives no stream.
TEST(Reader, RefusesWhatIsNoRecording) {
    const struct {
        std::string bytes;
        const char *why;
    } cases[] = {
        {"", "no es una grabacion de TALO"},
        {"TALO-REPETICION 2\n", "posterior"},
        {"TALO-REPETICION 1\nprograma xzafi 1.0.0\nimagen 320x200", "cortada o danada"},
        {"TALO-REPETICION 1\nprograma xz\0fi 1.0\nimagen 320x200 24\n"s, "cortada o danada"},
    };
    for (const auto &c : cases) {
        recording::Reader reader;
        recording::Header header;
        std::string why;
        EXPECT_FALSE(reader.open(reinterpret_cast<const uint8_t *>(c.bytes.data()), c.bytes.size(), header, why));
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
    recording::Reader reader;
    recording::Header header;
    std::string why;
    EXPECT_FALSE(reader.open("/nonexistent/r.rec", header, why));
    EXPECT_NE(why.find("no se puede leer"), std::string::npos) << why;
}

// The writer refuses a record the reader would take as damage, and a file
// that cannot take its bytes: the first failure ends the writing, and
// finish says so.
TEST(Writer, FailsOnWhatTheFileCannotHold) {
    talotest::TempDir dir("recording");
    const std::string path = dir / "w.rec";
    struct Case {
        const char *name;
        recording::Record record;
        const char *why;
    };
    recording::Record data, events;
    data.kind = recording::kData;
    data.data.resize(recording::kMostData + 1);
    events.kind = recording::kEvents;
    events.events.resize(recording::kMostEvents + 1, Evento{TALO_PULSA, 'a', 0, 38});
    for (const Case &c : {Case{"input_past_the_bound", data, "datos demasiado largos"}, Case{"events_past_the_bound", events, "demasiados eventos"}}) {
        SCOPED_TRACE(c.name);
        recording::Writer w;
        std::string why;
        ASSERT_TRUE(w.open(path.c_str(), why)) << why;
        w.start({"xzafi", "1.0.0", 320, 200, 24});
        w.put(c.record);
        EXPECT_TRUE(w.failed());
        EXPECT_STREQ(w.why(), c.why);
        EXPECT_FALSE(w.finish());
    }

    // A file size limit, as a full disk: the write past it fails (EFBIG,
    // with SIGXFSZ ignored), and so does the writer.
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
    const struct rlimit small = {100, old.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    recording::Writer w;
    std::string why;
    const bool opened = w.open(path.c_str(), why);
    w.start({"xzafi", "1.0.0", 320, 200, 24});
    recording::Record r;
    r.kind = recording::kData;
    r.data.resize(200);
    w.put(r);
    w.flush();
    const bool failed = w.failed();
    const bool finished = w.finish();
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, old_handler);
    ASSERT_TRUE(opened) << why;
    EXPECT_TRUE(failed);
    EXPECT_FALSE(finished);
    EXPECT_STREQ(w.why(), "el fichero no puede crecer mas");
    EXPECT_EQ(talotest::read_file(path).size(), 100u);
}

// ---- The pictures' hash ---------------------------------------------------------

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
