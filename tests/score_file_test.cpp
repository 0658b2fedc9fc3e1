// The score file shared and in unusual places: several games saving into one
// directory at once and starting up beside a save, a directory or a file the
// player may not write, the mode and group a replaced file keeps, links, and
// files that are not regular files.  The save needs no X server, and none is
// started.  Each save runs in a child process, so a save that blocks ends
// with its child; the cases about permissions run it as a user whom the
// permissions bind, since root passes every permission check.

#include <gtest/gtest.h>

#include "files.h"
#include "scorefile.h"
#include "xzafi.h"

#include <grp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using scorefile::Table;
using scorefile::temporaries;
using talotest::read_file;
using talotest::TempDir;
using talotest::write_file;

// The user the permission cases run as: nobody when this runs as root.
constexpr uid_t kNobody = 65534;
uid_t saver_uid() { return geteuid() == 0 ? kNobody : geteuid(); }
gid_t saver_gid() { return geteuid() == 0 ? gid_t(kNobody) : getegid(); }

// Starts f in a child process, which ends after `seconds`.  With
// unprivileged, the child runs as saver_uid, with no supplementary groups
// when it drops from root.
pid_t start_child(const std::function<bool()> &f, bool unprivileged = false, unsigned seconds = 10) {
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(seconds);
        if (unprivileged && geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(saver_gid()) != 0 || setuid(saver_uid()) != 0))
            _exit(2);
        _exit(f() ? 0 : 1);
    }
    return pid;
}

// Whether the child ended by itself with f's true.
bool succeeded(pid_t pid) {
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool in_child(const std::function<bool()> &f, bool unprivileged = false) {
    return succeeded(start_child(f, unprivileged));
}

void set_table(const Table &t) { t.to_game(puntos, nombres); }
Table game_table() { return Table::of_game(puntos, nombres); }

const Table kOld = Table::of({{500, "ANA"}, {400, "BEA"}, {300, "CARLOS"}, {200, "DANI"}, {100, "EVA"}});
const Table kNew = kOld.with(450, "NUEVO");

mode_t mode_of(const fs::path &p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

ino_t inode_of(const fs::path &p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

class ScoreFile : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scratch_.made());
        // The unprivileged saver must reach the directories inside.
        ASSERT_EQ(chown(scratch_.path().c_str(), saver_uid(), saver_gid()), 0);
    }
    // A directory of the scratch one, made for the saver.
    fs::path directory(const std::string &name, mode_t mode = 0755) {
        const fs::path d = fs::path(scratch_.path()) / name;
        fs::create_directory(d);
        EXPECT_EQ(chown(d.c_str(), saver_uid(), saver_gid()), 0);
        EXPECT_EQ(chmod(d.c_str(), mode), 0);
        return d;
    }
    // The old table in d/zafi.pun, the saver's own file.
    static fs::path old_file(const fs::path &d, mode_t mode = 0644) {
        const fs::path f = d / "zafi.pun";
        EXPECT_TRUE(write_file(f, kOld.bytes()));
        EXPECT_EQ(chown(f.c_str(), saver_uid(), saver_gid()), 0);
        EXPECT_EQ(chmod(f.c_str(), mode), 0);
        return f;
    }
    // Saves the new table into d from a child process.
    static bool save(const fs::path &d, bool unprivileged = false) {
        set_table(kNew);
        return in_child([&] { return write_score_file(d.c_str()); }, unprivileged);
    }
    TempDir scratch_{"score_file"};
};

// ---- Games sharing one file ------------------------------------------------------

// Four games started from one table save a score each at the same moment,
// two of them through a link from another directory: every score lands.
TEST_F(ScoreFile, GamesSavingAtOnceKeepEveryScore) {
    const fs::path here = directory("here"), there = directory("there");
    const Table start = Table::of({{1000, "VIEJO"}});
    fs::create_symlink("../here/zafi.pun", there / "zafi.pun");
    for (int round = 0; round < 10; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(write_file(here / "zafi.pun", start.bytes()));
        set_table(start);   // what each game read at its start
        int go[2];
        ASSERT_EQ(pipe(go), 0);
        std::vector<pid_t> games;
        for (int g = 0; g < 4; g++) {
            const pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                close(go[1]);
                char c;
                if (read(go[0], &c, 1) != 0) _exit(2);   // all start when the pipe closes
                const std::string name = "G" + std::to_string(g);
                const bool saved = save_score((g % 2 ? there : here).c_str(), 10 * (g + 1), name.c_str());
                // The table in memory holds the old entry and this game's own.
                const Table t = game_table();
                const bool own = std::find(t.scores.begin(), t.scores.end(), 10 * (g + 1)) != t.scores.end();
                _exit(saved && own && t.scores[0] == 1000 && t.sorted() ? 0 : 1);
            }
            games.push_back(pid);
        }
        close(go[0]);
        close(go[1]);
        for (const pid_t pid : games) {
            int status = 0;
            waitpid(pid, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "game " << pid;
        }
        const Table got = Table::from(read_file(here / "zafi.pun"));
        EXPECT_EQ(got.scores, (std::array<int32_t, 5>{1000, 40, 30, 20, 10}));
        EXPECT_EQ(got.name(1), "G3");
        EXPECT_EQ(got.name(4), "G0");
        EXPECT_EQ(temporaries(here), 0);
        EXPECT_TRUE(fs::is_symlink(there / "zafi.pun"));
    }
}

// Two games saving over and over while a third keeps starting up (its
// clean-up of killed saves' temporaries): no save fails.
TEST_F(ScoreFile, SavesNeverFailBesideOtherSavesAndStartUps) {
    const fs::path d = directory("shared");
    old_file(d);
    constexpr int kSaves = 400;
    auto saver = [&](const Table &t) {
        return [&, t] {
            set_table(t);
            int failed = 0;
            for (int i = 0; i < kSaves; i++) failed += !write_score_file(d.c_str());
            if (failed) fprintf(stderr, "%d of %d saves failed\n", failed, kSaves);
            return failed == 0;
        };
    };
    const pid_t starter = start_child([&] {
        for (;;) remove_stale_temp_files(d.c_str());
        return true;
    });
    const pid_t one = start_child(saver(kOld), false, 60), two = start_child(saver(kNew), false, 60);
    EXPECT_TRUE(succeeded(one)) << "a save failed beside the other game";
    EXPECT_TRUE(succeeded(two)) << "a save failed beside the other game";
    kill(starter, SIGKILL);
    waitpid(starter, nullptr, 0);
    const scorefile::Bytes got = read_file(d / "zafi.pun");
    EXPECT_TRUE(got == kOld.bytes() || got == kNew.bytes());
    EXPECT_EQ(temporaries(d), 0);
}

// ---- Permissions, mode and group ---------------------------------------------------

TEST_F(ScoreFile, OnlyAFileThePlayerMayWriteIsSaved) {
    const struct {
        const char *name;
        mode_t dir_mode, file_mode;
        bool saved;
    } cases[] = {
        {"a directory the player may not write, holding a file they may: written in place", 0555, 0644, true},
        {"a file the player may not write, in a directory they may: kept", 0755, 0444, false},
        {"neither may be written: kept", 0555, 0444, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path d = directory(std::to_string(c.dir_mode) + "-" + std::to_string(c.file_mode));
        const fs::path f = old_file(d, c.file_mode);
        ASSERT_EQ(chmod(d.c_str(), c.dir_mode), 0);
        const ino_t inode = inode_of(f);
        EXPECT_EQ(save(d, true), c.saved);
        EXPECT_EQ(read_file(f), (c.saved ? kNew : kOld).bytes());
        EXPECT_EQ(mode_of(f), c.file_mode);
        EXPECT_EQ(temporaries(d), 0);
        if (c.dir_mode == 0555) {
            EXPECT_EQ(inode_of(f), inode) << "the same file";
        }
        chmod(d.c_str(), 0755);
    }
}

TEST_F(ScoreFile, AReplacedFileKeepsItsModeAndGroup) {
    // A group other than the saver's own that it may give its files: any for
    // root, else a second group it is in.
    gid_t group = kNobody;
    if (geteuid() != 0) {
        std::vector<gid_t> groups(size_t(getgroups(0, nullptr)));
        groups.resize(size_t(getgroups(int(groups.size()), groups.data())));
        auto other = std::find_if(groups.begin(), groups.end(), [](gid_t g) { return g != getegid(); });
        group = other == groups.end() ? getegid() : *other;
    }
    const fs::path d = directory("games");
    const fs::path f = old_file(d, 0640);
    ASSERT_EQ(chown(f.c_str(), uid_t(-1), group), 0);
    const ino_t inode = inode_of(f);
    ASSERT_TRUE(save(d));
    EXPECT_EQ(read_file(f), kNew.bytes());
    EXPECT_NE(inode_of(f), inode) << "replaced through a temporary";
    EXPECT_EQ(mode_of(f), 0640u);
    struct stat st;
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, group);
    if (group == getegid()) GTEST_SKIP() << "mode checked; group not: this user is in no second group";
}

// ---- Links and special files -------------------------------------------------------------

TEST_F(ScoreFile, ALinkIsSavedThroughToTheFileItNames) {
    const struct {
        const char *name;
        std::vector<std::pair<std::string, std::string>> links;   // link, target
        std::string file;   // the file the save must write, relative to the scratch directory
        bool exists;        // it holds the old table before the save
    } cases[] = {
        {"a relative link into another directory", {{"game/zafi.pun", "../store/scores"}}, "store/scores", true},
        {"an absolute link", {{"game/zafi.pun", "@/store/scores"}}, "store/scores", true},
        {"a link to a link", {{"game/zafi.pun", "../store/link"}, {"store/link", "scores"}}, "store/scores", true},
        {"a link to a file not made yet", {{"game/zafi.pun", "../store/scores"}}, "store/scores", false},
    };
    const fs::path root = scratch_.path();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path game = directory("game"), store = directory("store");
        if (c.exists) {
            ASSERT_TRUE(write_file(root / c.file, kOld.bytes()));
        }
        for (const auto &[link, target] : c.links)
            fs::create_symlink(target[0] == '@' ? root.string() + target.substr(1) : target, root / link);
        ASSERT_TRUE(save(game));
        EXPECT_EQ(read_file(root / c.file), kNew.bytes());
        for (const auto &l : c.links) EXPECT_TRUE(fs::is_symlink(root / l.first)) << l.first;
        EXPECT_EQ(temporaries(game), 0);
        EXPECT_EQ(temporaries(store), 0);
        fs::remove_all(game);
        fs::remove_all(store);
    }
}

TEST_F(ScoreFile, AFileThatIsNotARegularFileIsNeitherWrittenNorReplaced) {
    const struct {
        const char *name;
        void (*make)(const fs::path &file);
        fs::file_type type;
    } cases[] = {
        {"a FIFO", [](const fs::path &f) { ASSERT_EQ(mkfifo(f.c_str(), 0644), 0); }, fs::file_type::fifo},
        {"a socket",
         [](const fs::path &f) {
             const int s = socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un a{};
             a.sun_family = AF_UNIX;
             snprintf(a.sun_path, sizeof a.sun_path, "%s", f.c_str());
             ASSERT_EQ(bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
             close(s);
         },
         fs::file_type::socket},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path d = directory("special");
        c.make(d / "zafi.pun");
        if (HasFatalFailure()) return;
        EXPECT_FALSE(save(d)) << "saved, or still blocked after 10 s";
        EXPECT_EQ(fs::symlink_status(d / "zafi.pun").type(), c.type);
        EXPECT_EQ(temporaries(d), 0);
        // The game's save keeps the new entry in memory all the same.
        set_table(kOld);
        EXPECT_TRUE(in_child([&] { return !save_score(d.c_str(), 450, "NUEVO") && game_table() == kNew; }));
        fs::remove_all(d);
    }
}

}  // namespace
