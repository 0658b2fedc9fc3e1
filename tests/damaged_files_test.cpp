// The game program with damaged or missing data files, end to end: each case
// starts the real game in a scratch directory whose files are good copies
// except the damaged one, under this process's own Xvfb.  The game must put
// a picture in its window, keep running into play, and end with status 0
// when Escape is pressed.

#include "xserver.h"

#include "gamedriver.h"
#include "pcxwrite.h"

#include <X11/keysym.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes read_file(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path &p, const Bytes &b) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
}

Bytes random_bytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    Bytes b(n);
    for (uint8_t &v : b) v = uint8_t(gen());
    return b;
}

const fs::path kRunDir = TALO_RUN_DIR;
const fs::path kSheet = "zafi.pcx", kFont = "topaz.fon", kScores = "zafi.pun";

// A sorted table with a name: five little-endian scores, then the names.
Bytes good_table() {
    Bytes t(68, 0);
    const int scores[5] = {500, 400, 300, 200, 100};
    for (int k = 0; k < 5; k++)
        for (int b = 0; b < 4; b++) t[size_t(4 * k + b)] = uint8_t(scores[k] >> (8 * b));
    t[20] = 'A';  // character 0 of entry 0
    return t;
}

struct Case {
    const char *name;
    void (*damage)(const fs::path &dir);  // run on a directory of good files
    bool name_entry;  // the start-up table has a negative fifth score, so it asks for a name
};

const Case kCases[] = {
    {"no_data_files",
     [](const fs::path &d) {
         fs::remove(d / kSheet);
         fs::remove(d / kFont);
         fs::remove(d / kScores);
     },
     false},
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
    {"sheet_is_a_fifo",
     [](const fs::path &d) {
         fs::remove(d / kSheet);
         ASSERT_EQ(mkfifo((d / kSheet).c_str(), 0600), 0);
     },
     false},
    {"font_is_a_fifo",
     [](const fs::path &d) {
         fs::remove(d / kFont);
         ASSERT_EQ(mkfifo((d / kFont).c_str(), 0600), 0);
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
        std::string tmpl = (fs::temp_directory_path() / "damaged_files.XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        fs::copy_file(kRunDir / kSheet, dir_ / kSheet);
        fs::copy_file(kRunDir / kFont, dir_ / kFont);
        write_file(dir_ / kScores, good_table());
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    fs::path dir_;
};

TEST_P(DamagedFiles, GameKeepsPlayingAndEndsOnEscape) {
    const Case &c = GetParam();
    c.damage(dir_);
    if (HasFatalFailure()) return;

    const std::string display = talotest::shared_server().display();
    gamedriver::Game game(XZAFI_PATH, dir_.string(), display, (dir_ / "stdout.txt").string());
    gamedriver::Player player(display);
    ASSERT_TRUE(player.connected());
    ASSERT_NE(player.find_window("ZAFIRUNA", 10000), 0u) << "the game opened no window";
    const long long shown = gamedriver::now_ms();

    EXPECT_TRUE(gamedriver::wait_until([&] { return shows_something(player.grab()); }, 4000, 100))
        << "the window stays one colour";
    if (c.name_entry) {
        player.type("ROTO");
        player.tap(XK_Return);
    }

    // The table (2.8 s), and after a name entry the table again, then the
    // title (4.8 s): play starts about 8 s after the window appears.
    const int play_at = c.name_entry ? 11500 : 9000;
    while (gamedriver::now_ms() - shown < play_at) {
        ASSERT_TRUE(game.running()) << "the game ended by itself, status " << game.wait_exit(0);
        usleep(200000);
    }
    ASSERT_TRUE(game.running());
    // Escape is read only by the play loop; pressed during a pause it waits.
    player.tap(XK_Escape);
    EXPECT_EQ(game.wait_exit(5000), 0) << "Escape did not end the game with status 0";

    if (c.name_entry) {
        // The entry rewrote the file whole: the new score 0 rose to the top.
        const Bytes t = read_file(dir_ / kScores);
        ASSERT_EQ(t.size(), 68u);
        EXPECT_EQ(t[0] | t[1] << 8 | t[2] << 16 | t[3] << 24, 0);
        EXPECT_EQ(std::string({char(t[20]), char(t[26]), char(t[32]), char(t[38])}), "ROTO");
    }
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedFiles, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

}  // namespace
