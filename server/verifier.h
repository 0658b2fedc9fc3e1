// Verification: the recording replayed by the verifier program
// (xzafi-verifica), never on a request's thread.  A bounded pool of
// workers each runs one verifier at a time as a child process, with the
// limits of bounds.h on its processor time, memory and wall-clock time;
// past the workers and a short queue, a verification is refused at once.
#pragma once

#include "bounds.h"

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace servidor {

struct Verdict {
    enum Kind {
        kEqual,       // replayed with every picture equal: report holds its rounds
        kParts,       // the replay parts from the recording, where in reason
        kRefused,     // not a whole recording of the game, too long or too large
        kTooCostly,   // the verifier passed its processor time or output
        kTimedOut,    // the verifier passed its wall-clock time (a busy machine)
        kFailed,      // the verifier could not run, or ended in a way the contract does not know
    } kind = kFailed;
    std::string reason;       // Spanish, for the player
    nlohmann::json report;    // the verifier's object, for kEqual
};

// Runs the verifier program on a recording in the calling thread, killing
// it after wall_s seconds.
Verdict run_verifier(const std::string &program, const std::string &bytes, int wall_s = kVerifyWallS);

class Verifiers {
public:
    Verifiers(std::string program, size_t workers);
    ~Verifiers();
    Verifiers(const Verifiers &) = delete;
    Verifiers &operator=(const Verifiers &) = delete;

    // The verdict to come on a recording; none when every worker is busy
    // and the queue is full.
    std::optional<std::future<Verdict>> verify(std::string bytes);
    // Verifications running, and waiting for a worker.
    size_t running();
    size_t waiting();

private:
    struct Job {
        std::string bytes;
        std::promise<Verdict> verdict;
    };
    void work();

    const std::string program_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Job> waiting_;
    size_t idle_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace servidor
