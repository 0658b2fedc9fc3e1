// The world table's server and its databases as the tests run them: a
// PostgreSQL of the test's own, and zafiruna-servidor on a free local port.
#pragma once

#include "wait.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace servertest {

// A PostgreSQL server of this process (Debian's postgresql package), made
// with initdb in a temporary directory and listening only on a socket
// there; its superuser is "zafiruna", with trust on that socket (whose
// directory only its owner may enter).  PostgreSQL refuses to run as root:
// a test run as root runs its programs as the user nobody (runuser), who
// owns the directory.  Started at the first use, stopped at the end.
class Postgres {
public:
    // The process's one server; available() false when the binaries are
    // absent (why() says so) or it would not start.
    static Postgres &shared();
    bool available() const { return !url_base_.empty(); }
    const std::string &why() const { return why_; }
    // A new empty database, and its URL.
    std::string new_database();
    // pg_amcheck on the database of a URL new_database gave, its tables
    // and every index checked whole: its status, with what it found in
    // *output.
    int check(const std::string &url, std::string *output) const;
    ~Postgres();

private:
    Postgres();
    static std::vector<std::string> as_owner(std::vector<std::string> argv);
    std::string bin_, dir_, url_base_, why_;
    int databases_ = 0;
};

// zafiruna-servidor started with the given options and --puerto 0
// --direccion 127.0.0.1: url() is where it listens, once started() is true.
class Server {
public:
    Server(const std::string &program, const std::vector<std::string> &options);
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;
    bool started() const { return port_ > 0; }
    int port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // What it wrote on stderr, and on stdout after its first line.
    std::string errors() const;
    // SIGTERM and the exit status, or -1 when it outlives timeout_ms.
    int stop(int timeout_ms = 20000);
    void kill9();

private:
    pid_t pid_ = -1;
    int port_ = 0;
    std::string err_path_;
};

// ---- The stand-in verifier (tests/fake_verifier.cpp) ------------------------------

// A body that the stand-in answers as act says; pad makes bodies differ.
std::string fake_body(const nlohmann::json &act, const std::string &pad = "");
// A round of its verdict: the name (none for a round without one), the
// points, the start level and the round's recorded time.
struct FakeRound {
    std::optional<std::string> name;
    int points = 0, level = 1;
    long long ms = 1000;
};
// The act of a verdict of status 0 with these rounds.
nlohmann::json fake_verdict(const std::vector<FakeRound> &rounds);

// The X11 round that replay.record leaves (in $TALO_REPLAY_DIR, else in
// dir): its recording, and ANA's score in it as the table it saved holds
// it; bytes empty when there is none.
struct RecordedRound {
    std::string dir, bytes;
    int score = -1;
};
RecordedRound recorded_round(const std::string &dir);

// ---- Requests ------------------------------------------------------------------------

// POST /api/partidas[?query] with body as a recording.
httplib::Result post_recording(httplib::Client &c, const std::string &body, const std::string &query = "");
// The JSON of an answer's body; discarded when it is none.
nlohmann::json json_of(const httplib::Result &r);

}  // namespace servertest
