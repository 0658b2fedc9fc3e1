// A private Xvfb for the project's test, benchmark and driver programs:
// started with -displayfd so it picks a free display number, stopped with
// SIGTERM when the object goes, and also when the process that started it
// dies, even by a crash or a kill.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace xvfb {

class Server {
public:
    // One screen of size ("WxH") and depth, plus any extra arguments.
    explicit Server(int depth, const std::vector<std::string> &extra = {},
                    const std::string &size = "1024x768");
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    bool ok() const { return !name_.empty(); }
    const std::string &display() const { return name_; }  // ":N", empty if it did not start
    pid_t pid() const { return pid_; }                     // the server process
    void make_default() const;                             // setenv DISPLAY

private:
    pid_t pid_ = -1;
    std::string name_;
};

}  // namespace xvfb
