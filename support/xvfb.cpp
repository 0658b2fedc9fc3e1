/*
 * Starts Xvfb as a child process and learns its display number through a pipe. The child inherits
 * the write end as its -displayfd, and the parent reads digits up to the line end; on failure
 * name_ stays empty and ok() is false.
 */
#include "xvfb.h"

#include <csignal>
#include <cstdlib>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace xvfb {

Server::Server(int depth, const std::vector<std::string> &extra, const std::string &size) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ < 0) {
        close(fds[0]);
        close(fds[1]);
        return;
    }
    if (pid_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        close(fds[0]);
        std::vector<std::string> args = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                         size + "x" + std::to_string(depth), "-nolisten", "tcp",
                                         "-noreset"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char *> argv;
        for (auto &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) {
            dup2(devnull, 1);
            dup2(devnull, 2);
        }
        execvp("Xvfb", argv.data());
        // Leaves without running the exit handlers or flushing the stdio buffers copied from the
        // parent.
        _exit(127);
    }
    // With this copy open, the read below would never see end of file if the child died early.
    close(fds[1]);
    // The server writes its display number and a line end once it is ready.
    std::string num;
    char c;
    pollfd p{fds[0], POLLIN, 0};
    while (poll(&p, 1, 20000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') num += c;
    close(fds[0]);
    if (!num.empty()) name_ = ":" + num;
}

Server::~Server() {
    // pid_ is -1 when no child was started, and kill(-1) would signal every process it may. The
    // wait reaps the child.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

void Server::make_default() const { setenv("DISPLAY", name_.c_str(), 1); }

}  // namespace xvfb
