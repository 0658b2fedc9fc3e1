// A private Xvfb for the benchmark programs: started with -displayfd so it
// picks a free display number, stopped (SIGTERM) when the object goes.
#pragma once

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace talobench {

// The constructor returns only once the server has reported its display number, so display() can
// be used at once; a failed start aborts the program.
class Xvfb {
public:
    explicit Xvfb(int depth) {
        int fds[2];
        if (pipe(fds) != 0) abort();
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            std::string screen = "1024x768x" + std::to_string(depth);
            // pipe() sets no close-on-exec flag, so this descriptor stays open in the server under
            // the same number.
            std::string fd = std::to_string(fds[1]);
            std::vector<std::string> args = {"Xvfb", "-displayfd", fd, "-screen", "0", screen,
                                             "-nolisten", "tcp", "-noreset"};
            std::vector<char *> argv;
            for (auto &a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            const int devnull = open("/dev/null", O_WRONLY);
            if (devnull >= 0) {
                dup2(devnull, 1);
                dup2(devnull, 2);
            }
            execvp("Xvfb", argv.data());
            // _exit leaves the parent's copied stdio buffers unflushed; the exit closes the pipe,
            // which the parent reads as end of file.
            _exit(127);
        }
        // While the parent held this end open, a dead child would give no end of file, only the 20
        // s timeout.
        close(fds[1]);
        std::string num;
        char c;
        // The timeout applies to each byte; "12" and a newline give ":12".
        pollfd p{fds[0], POLLIN, 0};
        while (poll(&p, 1, 20000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') num += c;
        close(fds[0]);
        if (num.empty()) {
            fprintf(stderr, "Xvfb did not start\n");
            abort();
        }
        name_ = ":" + num;
    }
    ~Xvfb() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            // Reaps the child, so no zombie remains.
            waitpid(pid_, nullptr, 0);
        }
    }
    Xvfb(const Xvfb &) = delete;
    Xvfb &operator=(const Xvfb &) = delete;
    const std::string &display() const { return name_; }  // ":N"

private:
    pid_t pid_ = -1;
    std::string name_;
};

}  // namespace talobench
