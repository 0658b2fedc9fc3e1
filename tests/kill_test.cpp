// The game's save, killed at random moments: a child process saves the high
// score table over and over with the game's own write_score_file (what
// puntuar does after a name entry) and is sent SIGKILL after a random number
// of microseconds.  Each time "zafi.pun" must then hold exactly the table it
// held before or one of the two the child was writing: never a mix of them, a
// short file or no file.

#include <gtest/gtest.h>

#include "files.h"
#include "scorefile.h"
#include "xzafi.h"

#include <fcntl.h>
#include <sys/file.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Table = std::vector<uint8_t>;
using scorefile::temporaries;
using talotest::read_file;

// A table that no other run writes: its scores and names carry the run
// number and the variant.
Table make_table(int run, int variant) {
    scorefile::Table t;
    for (int k = 0; k < 5; k++) t.scores[size_t(k)] = int32_t(run * 1000 + variant * 100 + 5 - k);
    for (size_t i = 0; i < t.names.size(); i++) t.names[i] = uint8_t('A' + (run + variant + int(i)) % 26);
    return t.bytes();
}

void set_table(const Table &t) { scorefile::Table::from(t).to_game(puntos, nombres); }

long long now_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

class KilledSave : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scratch_.made());
        dir_ = scratch_.path();
    }
    // On the same file system as the build, so the fsync is a real one.
    talotest::TempDir scratch_{"kill_test", fs::current_path()};
    fs::path dir_;
};

TEST_F(KilledSave, LeavesTheOldOrTheNewTableWhole) {
    constexpr int kRuns = 300;
    const fs::path file = dir_ / "zafi.pun";

    // One save's duration sets the range of the kill times: up to three
    // saves, so kills land before, inside and between saves.
    set_table(make_table(-1, 0));
    const long long start = now_us();
    for (int i = 0; i < 10; i++) ASSERT_TRUE(write_score_file(dir_.c_str()));
    const long long save_us = std::max(1LL, (now_us() - start) / 10);

    std::mt19937 gen(12345);
    std::uniform_int_distribution<long long> delay(0, 3 * save_us);
    int old_kept = 0;
    for (int run = 0; run < kRuns; run++) {
        const Table before = read_file(file);
        const Table a = make_table(run, 1), b = make_table(run, 2);
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            close(ready[0]);
            if (write(ready[1], "x", 1) != 1) _exit(1);
            for (;;) {
                set_table(a);
                write_score_file(dir_.c_str());
                set_table(b);
                write_score_file(dir_.c_str());
            }
        }
        close(ready[1]);
        char c;
        ASSERT_EQ(read(ready[0], &c, 1), 1);
        close(ready[0]);
        const long long wait = delay(gen);
        const timespec ts{time_t(wait / 1000000), long(wait % 1000000) * 1000};
        nanosleep(&ts, nullptr);
        kill(pid, SIGKILL);
        int status;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);

        const Table after = read_file(file);
        ASSERT_EQ(after.size(), 68u) << "run " << run << ", killed after " << wait << " us";
        ASSERT_TRUE(after == before || after == a || after == b)
            << "run " << run << ": the file holds a table nobody wrote";
        if (after == before) old_kept++;
    }

    // The stale temporaries of killed saves do not disturb reading or saving.
    const Table last = make_table(kRuns, 0);
    set_table(last);
    ASSERT_TRUE(write_score_file(dir_.c_str()));
    memset(puntos, 0, sizeof puntos);
    memset(nombres, 0, sizeof nombres);
    load_score_file(file.c_str());
    EXPECT_EQ(scorefile::Table::of_game(puntos, nombres).bytes(), last);

    // A save killed between creating and renaming its temporary leaves it
    // behind; the next save removes such leftovers, so none pile up.
    EXPECT_EQ(temporaries(dir_), 0);
    std::cout << kRuns << " kills within " << 3 * save_us << " us of the first save (one save: " << save_us
              << " us); old table kept " << old_kept << " times; " << temporaries(dir_)
              << " temporaries left after the last save\n";
    RecordProperty("stale_temporaries", temporaries(dir_));
}

// Only temporaries with no live save are removed: one whose lock is held
// stays, and so do links and names outside the temporaries' pattern.
TEST_F(KilledSave, StaleTemporariesGoLiveOnesStay) {
    auto touch = [&](const char *name) { std::ofstream(dir_ / name) << "x"; };
    touch("zafi.pun.dead01");
    touch("zafi.pun.live02");
    touch("zafi.pun.other");
    fs::create_symlink(dir_ / "zafi.pun.other", dir_ / "zafi.pun.link03");
    const int live = open((dir_ / "zafi.pun.live02").c_str(), O_RDONLY);
    ASSERT_GE(live, 0);
    ASSERT_EQ(flock(live, LOCK_EX), 0);

    remove_stale_temp_files(dir_.c_str());
    EXPECT_FALSE(fs::exists(dir_ / "zafi.pun.dead01"));
    EXPECT_TRUE(fs::exists(dir_ / "zafi.pun.live02"));
    EXPECT_TRUE(fs::exists(dir_ / "zafi.pun.other"));
    EXPECT_TRUE(fs::is_symlink(dir_ / "zafi.pun.link03"));
    close(live);
}

}  // namespace
