// soakdriver: runs the game program under a private Xvfb for a long time
// with random input, or over and over killed around its save, and checks it
// from outside.
//
//   soakdriver soak SECONDS GAME DIR
//       Starts GAME in DIR and sends random keys (7, 8, 9, space, letters,
//       BackSpace, Return; never Escape) in taps, bursts and holds, and
//       pointer motion over the window, for SECONDS.  Every 200 ms it checks
//       that the game runs and that DIR/zafi.pun is a 68-byte table with its
//       scores in order; every second it samples VmRSS.  At the end Escape
//       ends the game.  Fails when the game dies, the table is ever invalid,
//       or the resident memory grows after the first minute by more than
//       the allowance.  Samples go to DIR/soak-samples.txt.
//
//   soakdriver kill RUNS GAME DIR [SEED]
//       RUNS times: writes a table whose fifth score is 0 to DIR/zafi.pun,
//       starts GAME in DIR, drops pieces with space until the name entry
//       shows, types a name and presses Return, and SIGKILLs the game: in a
//       third of the runs a random 0-6 ms after that key press, in the
//       others when the directory shows the save's temporary, at once or up
//       to 1.5 ms later.  Then the file must be exactly the old table or
//       the old table with the new entry sorted in.  The directory's events
//       tell whether the kill came before the save, during it (temporary
//       made, not yet renamed) or after it.  Temporaries "zafi.pun.*" left
//       by killed saves are counted and kept, so the next runs start beside
//       them.
//
// Both print one summary line and exit 0 when every check held, 1 if not.

#include "files.h"
#include "gamedriver.h"
#include "scorefile.h"
#include "screens.h"
#include "xvfb.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using gamedriver::now_ms;
using Bytes = std::vector<uint8_t>;

// ---- Processes -------------------------------------------------------------

// A private Xvfb at depth 24 that goes when this program goes.  Returns its
// display name, or "" when none starts.
std::string start_xvfb() {
    static xvfb::Server *server = new xvfb::Server(24);
    return server->display();
}

// The game started in dir, standard output and error into dir/stdout.txt.
pid_t start_game(const std::string &game, const std::string &dir, const std::string &display) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        setenv("DISPLAY", display.c_str(), 1);
        const int out = open("stdout.txt", O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        execl(game.c_str(), game.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    return pid;
}

// Exit status of pid if it has ended (128 + signal when killed), else -1.
int ended(pid_t pid) {
    int st;
    if (waitpid(pid, &st, WNOHANG) != pid) return -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

long rss_kb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return atol(line.c_str() + 6);
    return -1;
}

// ---- Files -----------------------------------------------------------------

using scorefile::Table;
using talotest::read_file;

// A table as the game leaves it: 68 bytes, the five scores best first.
bool valid_table(const Bytes &t) { return t.size() == scorefile::kFileBytes && Table::from(t).sorted(); }

// Where in the save a kill came, from the directory's events: 0 before the
// temporary was made, 1 after that but before the rename over zafi.pun,
// 2 after the rename.
class SaveWatch {
public:
    explicit SaveWatch(const std::string &dir) : fd_(inotify_init1(IN_NONBLOCK)) {
        if (fd_ >= 0) inotify_add_watch(fd_, dir.c_str(), IN_CREATE | IN_MOVED_TO);
    }
    ~SaveWatch() {
        if (fd_ >= 0) close(fd_);
    }
    // Forgets the events so far (the writing of the start table).
    void reset() {
        read_events();
        stage_ = 0;
    }
    // Waits up to ms for the save to make its temporary.
    bool wait_for_temporary(int ms) {
        for (const long long end = now_ms() + ms; stage_ < 1 && now_ms() < end;) {
            pollfd p{fd_, POLLIN, 0};
            poll(&p, 1, 10);
            read_events();
        }
        return stage_ >= 1;
    }
    int stage() {
        read_events();
        return stage_;
    }
private:
    void read_events() {
        alignas(inotify_event) char buf[4096];
        for (ssize_t n; fd_ >= 0 && (n = read(fd_, buf, sizeof buf)) > 0;) {
            for (char *p = buf; p < buf + n;) {
                const auto *e = reinterpret_cast<const inotify_event *>(p);
                const std::string name = e->len ? e->name : "";
                if ((e->mask & IN_CREATE) && name.rfind("zafi.pun.", 0) == 0) stage_ = std::max(stage_, 1);
                if ((e->mask & IN_MOVED_TO) && name == "zafi.pun") stage_ = 2;
                p += sizeof(inotify_event) + e->len;
            }
        }
    }
    int fd_;
    int stage_ = 0;
};

// ---- Soak ------------------------------------------------------------------

// Pointer moves on a connection of their own: the driver's player
// connection offers keys only.
class Pointer {
public:
    explicit Pointer(const std::string &display) : dpy_(XOpenDisplay(display.c_str())) {}
    ~Pointer() {
        if (dpy_) XCloseDisplay(dpy_);
    }
    void move_over(Window w, int x, int y) {
        int rx, ry;
        Window child;
        if (!XTranslateCoordinates(dpy_, w, DefaultRootWindow(dpy_), x, y, &rx, &ry, &child)) return;
        XTestFakeMotionEvent(dpy_, DefaultScreen(dpy_), rx, ry, CurrentTime);
        XSync(dpy_, False);
    }
private:
    Display *dpy_;
};

void pause_ms(int ms) { usleep(useconds_t(ms) * 1000); }

int soak(int seconds, const std::string &game, const std::string &dir) {
    const std::string display = start_xvfb();
    if (display.empty()) {
        fprintf(stderr, "soak: no Xvfb\n");
        return 1;
    }
    if (!valid_table(read_file(dir + "/zafi.pun"))) {
        fprintf(stderr, "soak: %s/zafi.pun must be a valid table at the start\n", dir.c_str());
        return 1;
    }
    gamedriver::Sheet sheet;
    sheet.load(dir + "/zafi.pcx");
    const gamedriver::Palette palette(sheet);
    const pid_t pid = start_game(game, dir, display);
    gamedriver::Player player(display);
    Pointer pointer(display);
    const Window win = player.connected() ? player.find_window("ZAFIRUNA", 10000) : 0;
    if (!win) {
        fprintf(stderr, "soak: the game shows no window\n");
        return 1;
    }

    std::mt19937 gen{unsigned(now_ms())};
    auto pick = [&](int n) { return int(gen() % unsigned(n)); };
    const KeySym play_keys[] = {XK_7, XK_8, XK_9, XK_space};
    FILE *samples = fopen((dir + "/soak-samples.txt").c_str(), "w");
    if (samples) fprintf(samples, "# seconds rss_kb\n");

    const long long start = now_ms(), end = start + 1000LL * seconds;
    long long next_sample = start, next_check = start, next_look = start;
    long first_rss = -1, baseline = -1, peak_after = 0, last_rss = -1;
    int rounds = 0, saves = 0, bad_tables = 0;
    bool on_table = false;
    ino_t last_inode = 0;
    int died = -1;
    // The checks, run whenever they are due, also while the driver waits.
    auto checks = [&] {
        const long long now = now_ms();
        if (now >= next_check) {
            next_check = now + 200;
            if ((died = ended(pid)) >= 0) return;
            const Bytes t = read_file(dir + "/zafi.pun");
            if (!valid_table(t)) {
                bad_tables++;
                fprintf(stderr, "soak: at %lld s zafi.pun is not a valid table (%zu bytes)\n",
                        (now - start) / 1000, t.size());
            }
            struct stat st;
            if (stat((dir + "/zafi.pun").c_str(), &st) == 0 && st.st_ino != last_inode) {
                if (last_inode) saves++;  // each save renames a new file over it
                last_inode = st.st_ino;
            }
        }
        if (now >= next_look) {
            next_look = now + 500;
            const bool table = gamedriver::shows_table(player.grab(), palette);
            if (table && !on_table) rounds++;
            on_table = table;
        }
        if (now >= next_sample) {
            next_sample = now + 1000;
            last_rss = rss_kb(pid);
            if (first_rss < 0) first_rss = last_rss;
            // The first minute covers start-up and the first round.
            if (now - start <= 60000)
                baseline = std::max(baseline, last_rss);
            else
                peak_after = std::max(peak_after, last_rss);
            if (samples) fprintf(samples, "%lld %ld\n", (now - start) / 1000, last_rss);
        }
    };
    auto wait = [&](int ms) {
        for (const long long until = now_ms() + ms; now_ms() < until && died < 0;) {
            checks();
            pause_ms(std::min<long long>(20, until - now_ms()));
        }
    };

    while (now_ms() < end && died < 0) {
        // One random action.  The play loop takes one event per tick of 40 ms
        // or more (a space or an 8 adds 80 ms of sound pause) and none during
        // the screens' pauses, so after each action the driver waits 250 ms
        // per key event sent: the game's queue drains instead of growing.
        int events = 0;
        const int a = pick(100);
        if (a < 40) {
            player.tap(play_keys[pick(4)]);
            events = 2;
        } else if (a < 50) {
            for (int n = 3 + pick(10); n > 0; n--, events += 2) {
                player.tap(play_keys[pick(4)]);
                pause_ms(pick(20));
            }
        } else if (a < 60) {
            // Held past the server's autorepeat delay, a key repeats.
            const KeySym k = play_keys[pick(4)];
            const int held = 100 + pick(1200);
            player.press(k);
            pause_ms(held);
            player.release(k);
            events = 2 + 2 * std::max(0, held - 500) / 40;
        } else if (a < 75) {
            for (int n = 1 + pick(10); n > 0; n--) {
                pointer.move_over(win, pick(320), pick(200));
                pause_ms(pick(30));
            }
        } else if (a < 85) {
            std::string letters;
            for (int n = 1 + pick(5); n > 0; n--) letters += char((pick(2) ? 'a' : 'A') + pick(26));
            player.type(letters);
            events = 4 * int(letters.size());
        } else if (a < 90) {
            player.tap(XK_Return);
            events = 2;
        } else if (a < 95) {
            player.tap(XK_BackSpace);
            events = 2;
        }
        wait(10 + pick(140) + 250 * events);
    }
    if (samples) fclose(samples);
    if (died >= 0) {
        printf("FAIL soak: the game died after %lld s with status %d\n", (now_ms() - start) / 1000, died);
        return 1;
    }

    // Escape is read in play only: keep pressing it (an Escape in the name
    // entry ends the entry) until the game ends.
    int status = -1;
    gamedriver::wait_until(
        [&] {
            player.tap(XK_Escape);
            return (status = ended(pid)) >= 0;
        },
        60000, 1000);
    if (status < 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }

    constexpr long kAllowanceKb = 512;
    const bool grew = peak_after > baseline + kAllowanceKb;
    const bool ok = bad_tables == 0 && !grew && status == 0;
    printf("%s soak: %d s, %d table screens (rounds), %d saves; VmRSS start %ld kB, first minute peak %ld kB, "
           "later peak %ld kB, end %ld kB; invalid tables %d; exit status %d\n",
           ok ? "ok" : "FAIL", seconds, rounds, saves, first_rss, baseline, peak_after, last_rss, bad_tables,
           status);
    return ok ? 0 : 1;
}

// ---- Kill around the save --------------------------------------------------

// The table each run starts with: fifth score 0, so any score qualifies.
Table start_table() { return Table::of({{5000, "ANA"}, {4000, "BEA"}, {3000, "CRIS"}, {2000, "DANI"}, {0, "EVA"}}); }

// Whether t is old with one new entry sorted in, whichever it is.
bool old_plus_one(const Table &old, const Bytes &file) {
    if (file.size() != scorefile::kFileBytes) return false;
    const Table t = Table::from(file);
    for (int k = 0; k < scorefile::kEntries; k++)
        if (t.scores[k] > old.scores[4] && old.with(t.scores[k], t.name8(k)) == t) return true;
    return false;
}

int kill_runs(int runs, const std::string &game, const std::string &dir, unsigned seed) {
    const std::string display = start_xvfb();
    if (display.empty()) {
        fprintf(stderr, "kill: no Xvfb\n");
        return 1;
    }
    gamedriver::Sheet sheet;
    sheet.load(dir + "/zafi.pcx");
    const gamedriver::Palette palette(sheet);
    std::mt19937 gen(seed);
    const Table old = start_table();
    int kept_old = 0, got_new = 0, bad = 0, stuck = 0;
    int stages[3] = {};
    SaveWatch watch(dir);
    for (int run = 0; run < runs; run++) {
        if (!talotest::write_file(dir + "/zafi.pun", old.bytes())) return 1;
        const pid_t pid = start_game(game, dir, display);
        gamedriver::Player player(display);
        if (!player.connected() || !player.find_window("ZAFIRUNA", 10000)) {
            fprintf(stderr, "kill: run %d: no window\n", run);
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            stuck++;
            continue;
        }
        // Space only once play runs: taps during the pauses would queue.
        bool entry = gamedriver::wait_until([&] { return gamedriver::shows_play(player.grab(), palette); }, 15000, 100);
        if (entry) {
            entry = gamedriver::wait_until(
                [&] {
                    if (gamedriver::shows_entry(player.grab(), palette)) return true;
                    player.tap(XK_space);
                    return false;
                },
                90000, 200);
        }
        if (!entry) {
            fprintf(stderr, "kill: run %d: no name entry came\n", run);
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            stuck++;
            continue;
        }
        player.type(std::string("K") + char('A' + run % 26));
        watch.reset();
        player.press(XK_Return);
        // A third of the kills come 0-6 ms after the key press, mostly
        // before the save; the others when the save has made its temporary,
        // at once or up to 1.5 ms later, inside the save or just after it.
        const unsigned how = gen() % 3;
        if (how == 0) {
            usleep(useconds_t(gen() % 6000));
        } else if (watch.wait_for_temporary(3000) && how == 2) {
            usleep(useconds_t(gen() % 1500));
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        stages[watch.stage()]++;

        const Bytes t = read_file(dir + "/zafi.pun");
        if (t == old.bytes()) {
            kept_old++;
        } else if (old_plus_one(old, t)) {
            got_new++;
        } else {
            bad++;
            fprintf(stderr, "kill: run %d: zafi.pun (%zu bytes) is neither the old nor the new table\n", run,
                    t.size());
        }
    }
    const int temps = scorefile::temporaries(dir);
    // Each start-up and save removes the temporaries of earlier killed saves,
    // so at most the last run's is left.
    const bool ok = bad == 0 && stuck == 0 && temps <= 1;
    printf("%s kill: %d runs, killed before the save %d, during it %d, after it %d; file: old table %d, "
           "new table %d, other %d; runs without a name entry %d; %d stale temporaries in %s\n",
           ok ? "ok" : "FAIL", runs, stages[0], stages[1], stages[2], kept_old, got_new, bad, stuck, temps,
           dir.c_str());
    return ok ? 0 : 1;
}

int usage() {
    fprintf(stderr, "usage: soakdriver soak SECONDS GAME DIR\n"
                    "       soakdriver kill RUNS GAME DIR [SEED]\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 5) return usage();
    const std::string what = argv[1];
    const int n = atoi(argv[2]);
    if (what == "soak") return soak(n, argv[3], argv[4]);
    if (what == "kill") return kill_runs(n, argv[3], argv[4], argc > 5 ? unsigned(atol(argv[5])) : 1u);
    return usage();
}
