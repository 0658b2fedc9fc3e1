// The world table's server and its databases as the tests run them: a
// PostgreSQL of the test's own, and zafiruna-servidor on a free local port.
#pragma once

#include <sys/types.h>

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
    // A program of the installation (psql, pg_amcheck) run on the URL's
    // database: its status and output.
    int run_tool(const std::string &tool, const std::vector<std::string> &args, std::string &output) const;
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

// The paths the tests find in their environment: the server as built
// (ZAFIRUNA_SERVIDOR), the stand-in verifier (FAKE_VERIFIER).
std::string env_or(const char *name, const char *fallback);

}  // namespace servertest
