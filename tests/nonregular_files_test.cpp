// A FIFO or a directory in place of a data file: loadblock, loadpcx and
// loadfont return at once and leave everything as a missing file leaves it.
// A FIFO with no writer used to hold open() for ever, so each call runs
// under a time limit, after which the test unblocks it by opening the FIFO
// for writing.

#include "pcxwrite.h"
#include "xserver.h"

#include <taloxx.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Everything the three loaders may change.
struct State {
    Bytes palette, i2color, icolor, glyphs, vari, frame, slot_image, slot_palette;
    const unsigned char *image = nullptr, *image_palette = nullptr;
    bool operator==(const State &) const = default;

    static Bytes bytes(const void *p, size_t n) {
        const auto *b = static_cast<const uint8_t *>(p);
        return Bytes(b, b + n);
    }
    static State now(int slot) {
        State s;
        s.palette = bytes(pal, sizeof pal);
        s.i2color = bytes(I2COLOR, sizeof I2COLOR);
        s.icolor = bytes(ICOLOR, sizeof ICOLOR);
        s.glyphs = bytes(tabla, sizeof tabla);
        s.vari = bytes(VARI, sizeof VARI);
        s.frame = bytes(pvx, size_t(tamaBuffer));
        s.image = grafi[slot];
        s.image_palette = grafip[slot];
        if (const unsigned char *b = grafi[slot]) s.slot_image = bytes(b, 4 + size_t(b[0] | b[1] << 8) * (b[2] | b[3] << 8));
        if (grafip[slot]) s.slot_palette = bytes(grafip[slot], 769);
        return s;
    }
};

constexpr int kSlot = 4;

const struct {
    const char *name;
    void (*load)(const char *path);
} kLoaders[] = {
    {"loadblock", [](const char *path) { loadblock(kSlot, path); }},
    {"loadpcx",
     [](const char *path) {
         CX = CY = 0;
         loadpcx(path);
     }},
    {"loadfont", loadfont},
};

class SpecialFiles : public ::testing::Test {
protected:
    void SetUp() override {
        talotest::open_library_window();
        SETBUFFER = 1;
        dir_ = ::testing::TempDir() + "talo_special_" + std::to_string(getpid());
        ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
        fifo_ = dir_ + "/fifo";
        ASSERT_EQ(mkfifo(fifo_.c_str(), 0600), 0);
        ASSERT_EQ(mkdir((dir_ + "/directory").c_str(), 0700), 0);

        // A block in the slot, glyphs, text and a picture that a load would change.
        Bytes pixels(6 * 4), colours(768);
        for (size_t i = 0; i < pixels.size(); i++) pixels[i] = uint8_t(20 + i);
        for (size_t i = 0; i < colours.size(); i++) colours[i] = uint8_t(i * 5);
        const std::string block = dir_ + "/block.pcx";
        ASSERT_TRUE(pcx::write(block, 6, 4, pixels.data(), colours.data()));
        loadblock(kSlot, block.c_str());
        unlink(block.c_str());
        ASSERT_NE(grafi[kSlot], nullptr);
        for (size_t i = 0; i < sizeof tabla; i++) tabla[i] = uint8_t(i * 3);
        memset(VARI, 'v', sizeof VARI);
        // Buffer values distinct for every index, so that a message shows.
        for (int v = 0; v < 256; v++) I2COLOR[v] = int(uint32_t(v + 1) * 0x9E3779B1u) | 0x100;
        INK = 1;
        PAPER = 2;
        clear(5);
    }
    void TearDown() override {
        unlink(fifo_.c_str());
        rmdir((dir_ + "/directory").c_str());
        rmdir(dir_.c_str());
    }

    // Runs load(path); false when it was still inside after the limit.
    bool returns_at_once(void (*load)(const char *), const std::string &path) {
        auto call = std::async(std::launch::async, load, path.c_str());
        if (call.wait_for(std::chrono::seconds(2)) == std::future_status::ready) return true;
        // A writer lets a blocked open() go on; closing it gives end of file.
        const int w = open(fifo_.c_str(), O_WRONLY | O_NONBLOCK);
        if (w >= 0) close(w);
        call.wait();
        return false;
    }

    std::string dir_, fifo_;
};

TEST_F(SpecialFiles, LoadersTreatThemAsMissingFiles) {
    const std::string missing = dir_ + "/missing";
    for (const auto &l : kLoaders)
        for (const char *kind : {"fifo", "directory"}) {
            SCOPED_TRACE(std::string(l.name) + " of a " + kind);
            clear(5);  // no message left by an earlier case
            l.load(missing.c_str());
            const State as_missing = State::now(kSlot);
            EXPECT_TRUE(returns_at_once(l.load, dir_ + "/" + kind)) << "still blocked after 2 s";
            EXPECT_TRUE(State::now(kSlot) == as_missing) << "it changed what a missing file leaves";
        }
}

// Character devices stay readable: the glyphs of /dev/zero are all blank.
TEST_F(SpecialFiles, LoadfontStillReadsACharacterDevice) {
    loadfont("/dev/zero");
    EXPECT_EQ(VARI[0], 0);
    for (size_t i = 0; i < sizeof tabla; i++) ASSERT_EQ(tabla[i], 0) << "glyph byte " << i;
}

}  // namespace
