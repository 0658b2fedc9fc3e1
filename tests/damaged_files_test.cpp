// The game program with damaged or missing data files, end to end: each case
// starts the real game in a scratch directory whose files are good copies
// except the damaged one, under this process's own Xvfb.  The game must put
// a picture in its window, keep running into play, and end with status 0
// when Escape is pressed.  Play is told by its first piece's sound, which
// does not depend on the data files as the window's picture does.

#include "xserver.h"

#include "files.h"
#include "gamedriver.h"
#include "pcxwrite.h"
#include "scorefile.h"
#include "screens.h"

#include <X11/keysym.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using talotest::Bytes;
using talotest::read_file;
using talotest::write_file;

Bytes random_bytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    Bytes b(n);
    for (uint8_t &v : b) v = uint8_t(gen());
    return b;
}

const fs::path kRunDir = TALO_RUN_DIR;
const fs::path kSheet = "zafi.pcx", kFont = "topaz.fon", kScores = "zafi.pun";

// A sorted table with a name.
Bytes good_table() { return scorefile::Table::of({{500, "A"}, {400, ""}, {300, ""}, {200, ""}, {100, ""}}).bytes(); }

// Replaces the file with a FIFO of that name.
void fifo_in_place_of(const fs::path &f) {
    fs::remove(f);
    ASSERT_EQ(mkfifo(f.c_str(), 0600), 0);
}

struct Case {
    const char *name;
    void (*damage)(const fs::path &dir);  // run on a directory of good files
    bool name_entry;  // the start-up table has a negative fifth score, so it asks for a name
};

// No data files at all is e2e_test's GameRun.NoDataFiles.
const Case kCases[] = {
    // Random bytes with their declared size kept under 1024 x 1024 (the high
    // bytes of Xmax and Ymax below 4), so that the case costs what a real
    // sheet might; declared sizes up to 4 GB are the fuzzer's business.
    {"random_sheet",
     [](const fs::path &d) {
         Bytes b = random_bytes(6000, 7);
         b[9] &= 3;
         b[11] &= 3;
         write_file(d / kSheet, b);
     },
     false},
    {"truncated_sheet",
     [](const fs::path &d) {
         Bytes b = read_file(d / kSheet);
         b.resize(b.size() / 2);  // pixels cut, the palette read from pixel data
         write_file(d / kSheet, b);
     },
     false},
    {"sheet_shorter_than_its_palette",
     [](const fs::path &d) {
         Bytes b = read_file(d / kSheet);
         b.resize(500);
         write_file(d / kSheet, b);
     },
     false},
    // A good picture of 40 x 12: every region the game cuts out reaches past it.
    {"sheet_smaller_than_its_regions",
     [](const fs::path &d) {
         Bytes pixels(40 * 12), palette(768);
         for (size_t i = 0; i < pixels.size(); i++) pixels[i] = uint8_t(16 + i % 200);
         for (size_t i = 0; i < palette.size(); i++) palette[i] = uint8_t(i * 7);
         ASSERT_TRUE(pcx::write((d / kSheet).string(), 40, 12, pixels.data(), palette.data()));
     },
     false},
    {"sheet_header_too_wide_for_16_bits",
     [](const fs::path &d) {
         Bytes b = read_file(d / kSheet);
         b[8] = b[9] = 0xff;  // Xmax 65535: width 65536
         write_file(d / kSheet, b);
     },
     false},
    {"random_font", [](const fs::path &d) { write_file(d / kFont, random_bytes(2040, 11)); }, false},
    {"font_of_5_bytes", [](const fs::path &d) { write_file(d / kFont, {'S', 1, 2, 3, 4}); }, false},
    {"score_file_of_7_bytes",
     [](const fs::path &d) {
         Bytes t = good_table();
         t.resize(7);
         write_file(d / kScores, t);
     },
     false},
    {"score_file_of_68_ff_bytes", [](const fs::path &d) { write_file(d / kScores, Bytes(68, 0xff)); }, true},
    // A FIFO nobody writes to: opening it for reading the usual way waits for ever.
    {"sheet_is_a_fifo", [](const fs::path &d) { fifo_in_place_of(d / kSheet); }, false},
    {"font_is_a_fifo", [](const fs::path &d) { fifo_in_place_of(d / kFont); }, false},
    {"score_file_is_a_fifo", [](const fs::path &d) { fifo_in_place_of(d / kScores); }, false},
    {"every_data_file_is_a_fifo",
     [](const fs::path &d) {
         for (const fs::path &f : {kScores, kFont, kSheet}) fifo_in_place_of(d / f);
     },
     false},
    {"score_file_is_a_directory",
     [](const fs::path &d) {
         fs::remove(d / kScores);
         fs::create_directory(d / kScores);
     },
     false},
};

// More than one colour in the window: the score table's frame (default colour
// 5) shows whatever the data files hold, and so do the entry screen's bands.
bool shows_something(const gamedriver::Snapshot &s) {
    if (!s.valid()) return false;
    const uint32_t first = s.at(0, 0);
    for (int y = 0; y < 200; y++)
        for (int x = 0; x < 320; x++)
            if (s.at(x, y) != first) return true;
    return false;
}

class DamagedFiles : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        ASSERT_TRUE(scratch_.made());
        dir_ = scratch_.path();
        fs::copy_file(kRunDir / kSheet, dir_ / kSheet);
        fs::copy_file(kRunDir / kFont, dir_ / kFont);
        write_file(dir_ / kScores, good_table());
    }
    talotest::TempDir scratch_{"damaged_files"};
    fs::path dir_;
    talotest::SoundCapture capture_;
};

TEST_P(DamagedFiles, GameKeepsPlayingAndEndsOnEscape) {
    const Case &c = GetParam();
    c.damage(dir_);
    if (HasFatalFailure()) return;

    ASSERT_TRUE(capture_.made());
    const std::string display = talotest::shared_server().display();
    gamedriver::Game game(XZAFI_PATH, dir_.string(), display, (dir_ / "stdout.txt").string(), {}, "",
                          {capture_.environment()});
    gamedriver::Player player(display);
    ASSERT_TRUE(player.connected());
    ASSERT_NE(player.find_window("ZAFIRUNA", gamedriver::kShowsMs), 0u) << "the game opened no window";

    // The entry drops the keys pressed before it shows: typed once it does.
    EXPECT_TRUE(player.wait_for(shows_something, gamedriver::kShowsMs)) << "the window stays one colour";
    if (c.name_entry) {
        player.type("ROTO");
        player.tap(XK_Return);
    }

    const bool played = gamedriver::play_sounds(game, capture_);
    ASSERT_TRUE(game.running()) << "the game ended by itself, status " << game.wait_exit(0);
    ASSERT_TRUE(played) << "play did not come: its first piece did not sound";
    player.tap(XK_Escape);
    EXPECT_EQ(game.wait_exit(gamedriver::kShowsMs), 0) << "Escape did not end the game with status 0";

    if (c.name_entry) {
        // The entry rewrote the file whole: the new score 0 rose to the top.
        const Bytes file = read_file(dir_ / kScores);
        ASSERT_EQ(file.size(), scorefile::kFileBytes);
        const scorefile::Table t = scorefile::Table::from(file);
        EXPECT_EQ(t.scores[0], 0);
        EXPECT_EQ(t.name8(0).substr(0, 4), "ROTO");
    }
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedFiles, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

}  // namespace
