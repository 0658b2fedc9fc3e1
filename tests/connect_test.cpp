// Opening the display through a server that accepts the connection and never
// answers, and through a slow but live link.  Each case runs the probe
// program (mode(13), then "mode returned") with DISPLAY pointing there.

#include "xserver.h"

#include "files.h"

#include <taloxx.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::string read_text(const std::string &path) {
    const talotest::Bytes b = talotest::read_file(path);
    return std::string(b.begin(), b.end());
}

// A program started with DISPLAY set, its output going to files.
class Program {
public:
    Program(const std::vector<std::string> &argv, const std::string &display, const std::string &out,
            const std::string &err, int stdout_pipe = -1) {
        pid_ = fork();
        if (pid_ != 0) return;
        setenv("DISPLAY", display.c_str(), 1);
        const int o = stdout_pipe >= 0 ? stdout_pipe : open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        talotest::exec_with_output(argv, o, open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), false);
    }
    ~Program() {
        if (pid_ > 0 && status_ < 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;

    // The exit status once it has ended, or -1 while it runs.
    int poll_exit() {
        int st;
        if (status_ < 0 && waitpid(pid_, &st, WNOHANG) == pid_) status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128;
        return status_;
    }

private:
    pid_t pid_ = -1;
    int status_ = -1;
};

std::string scratch(const char *name) {
    return ::testing::TempDir() + "talo_connect_" + std::to_string(getpid()) + "_" + name;
}

// Listens on the abstract socket name of a free display number, which the
// X library tries first, and says nothing to whoever connects.
class SilentServer {
public:
    SilentServer() {
        for (int n = 3000 + getpid() % 2000; n < 6000 && fd_ < 0; n++) {
            const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un a{};
            a.sun_family = AF_UNIX;
            const std::string name = "/tmp/.X11-unix/X" + std::to_string(n);
            memcpy(a.sun_path + 1, name.data(), name.size());
            const auto len = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
            if (bind(fd, reinterpret_cast<sockaddr *>(&a), len) == 0 && listen(fd, 8) == 0) {
                fd_ = fd;
                display_ = ":" + std::to_string(n);
            } else {
                close(fd);
            }
        }
    }
    ~SilentServer() {
        for (int c : clients_) close(c);
        if (fd_ >= 0) close(fd_);
    }
    const std::string &display() const { return display_; }
    // Takes the connections that came in the next ms milliseconds.
    void accept_for(int ms) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, ms) > 0) {
            const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) clients_.push_back(c);
        }
    }
    size_t clients() const { return clients_.size(); }

private:
    int fd_ = -1;
    std::string display_;
    std::vector<int> clients_;
};

TEST(Connect, ASilentServerIsGivenUpAfterTenSeconds) {
    SilentServer server;
    ASSERT_FALSE(server.display().empty());
    const std::string out = scratch("silent.out"), err = scratch("silent.err");
    const auto start = Clock::now();
    int status = -1;
    {
        Program probe({PROBE_PATH}, server.display(), out, err);
        while ((status = probe.poll_exit()) < 0 && Clock::now() - start < std::chrono::seconds(20))
            server.accept_for(50);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_EQ(server.clients(), 1u) << "the probe never connected";
    ASSERT_GE(status, 0) << "still waiting after 20 s";
    EXPECT_EQ(status, 1);
    EXPECT_EQ(read_text(err), "Imposible abrir display \n");
    EXPECT_EQ(read_text(out), "");
    EXPECT_GE(seconds, 9.9);
    EXPECT_LT(seconds, 12.0);
    std::printf("gave up after %.2f s\n", seconds);
    unlink(out.c_str());
    unlink(err.c_str());
}

// The proxy on a free display number, 100 ms added each way.
TEST(Connect, ASlowLinkStillOpens) {
    const std::string real = talotest::shared_server().display();
    ASSERT_FALSE(real.empty());
    const std::string out = scratch("slow.out"), err = scratch("slow.err"), perr = scratch("proxy.err");
    std::unique_ptr<Program> proxy;
    std::string fake;
    for (int n = 6000 + getpid() % 2000; n < 8100 && fake.empty(); n++) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        proxy = std::make_unique<Program>(
            std::vector<std::string>{PROXY_PATH, std::to_string(n), real.substr(1), "100", "60"}, real, "",
            perr, ready[1]);
        close(ready[1]);
        char line[16] = {};
        const ssize_t got = read(ready[0], line, sizeof line - 1);  // "ready", or nothing when it ended
        close(ready[0]);
        if (got > 0 && strncmp(line, "ready", 5) == 0) fake = ":" + std::to_string(n);
    }
    ASSERT_FALSE(fake.empty()) << read_text(perr);

    const auto start = Clock::now();
    int status = -1;
    {
        Program probe({PROBE_PATH}, fake, out, err);
        while ((status = probe.poll_exit()) < 0 && Clock::now() - start < std::chrono::seconds(30)) usleep(20000);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_EQ(status, 0) << read_text(err);
    EXPECT_EQ(read_text(out), "Libreria TALO \ndepth=24 320x200\nmode returned\n");
    std::printf("opened over the slow link in %.2f s\n", seconds);
    unlink(out.c_str());
    unlink(err.c_str());
    unlink(perr.c_str());
}

volatile sig_atomic_t g_alarms = 0;

// The time limit borrows SIGALRM: the program's own action, mask and pending
// alarm are as they were once the display is open.
TEST(Connect, OpeningKeepsTheProgramsAlarm) {
    struct sigaction mine = {}, saved;
    mine.sa_handler = [](int) { g_alarms = g_alarms + 1; };
    sigemptyset(&mine.sa_mask);
    ASSERT_EQ(sigaction(SIGALRM, &mine, &saved), 0);
    sigset_t blocked, before_mask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGALRM);
    sigprocmask(SIG_BLOCK, &blocked, &before_mask);
    alarm(300);

    mode(13);

    const unsigned left = alarm(0);
    sigset_t after_mask;
    sigprocmask(SIG_SETMASK, &before_mask, &after_mask);
    struct sigaction now;
    sigaction(SIGALRM, &saved, &now);
    mode(2);
    EXPECT_GE(left, 298u);
    EXPECT_LE(left, 300u);
    EXPECT_EQ(now.sa_handler, mine.sa_handler);
    EXPECT_EQ(sigismember(&after_mask, SIGALRM), 1) << "SIGALRM no longer blocked";
    EXPECT_EQ(g_alarms, 0);
}

}  // namespace
