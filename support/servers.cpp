/*
 * Gives tests a scratch PostgreSQL, child server processes, and the JSON and HTTP pieces for
 * talking to them. The one Postgres is built on the first call of shared(); available() turns true
 * only after initdb and pg_ctl start have both succeeded, and new_database() needs that. A Server
 * forks its program, reads the port from the child's first line of output and keeps the pid until
 * stop() or kill9() has reaped it. Setup failures stay in the object's state, so callers ask
 * available() or started() before going on.
 */
#include "servers.h"

#include "files.h"
#include "scorefile.h"

#include <pqxx/pqxx>


#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;

namespace servertest {

std::string fake_body(const nlohmann::json &act, const std::string &pad) {
    return nlohmann::json{{"falso", act}, {"relleno", pad}}.dump();
}

// The total time is the rounds' sum plus 500 ms: two rounds of the default 1000 ms give 2500. The
// list starts as an array, so no rounds come out as [] and not as null; a round without a name
// keeps its key, with null.
nlohmann::json fake_verdict(const std::vector<FakeRound> &rounds) {
    nlohmann::json list = nlohmann::json::array();
    long long total = 0;
    for (const FakeRound &r : rounds) {
        list.push_back({{"puntos", r.points},
                        {"nivel", r.level},
                        {"nombre", r.name ? nlohmann::json(*r.name) : nlohmann::json(nullptr)},
                        {"duracion_ms", r.ms},
                        {"terminada", true}});
        total += r.ms;
    }
    return {{"estado", 0},
            {"salida",
             {{"programa", "xzafi"},
              {"version", "1.0.0"},
              {"pasos", 100},
              {"imagenes", 10},
              {"iguales", true},
              {"diferencia", nullptr},
              {"partidas", list},
              {"duracion_ms", total + 500}}}};
}

// The query is appended as it stands, so the caller must have percent-encoded it.
httplib::Result post_recording(httplib::Client &c, const std::string &body, const std::string &query) {
    return c.Post(("/api/partidas" + (query.empty() ? "" : "?" + query)).c_str(), body, "application/octet-stream");
}

// Parsing with exceptions off turns bad JSON into a discarded value, and a request that got no
// answer gives the same, so callers can test is_discarded() alone.
nlohmann::json json_of(const httplib::Result &r) {
    return r ? nlohmann::json::parse(r->body, nullptr, false) : nlohmann::json(nlohmann::json::value_t::discarded);
}

namespace {

// Runs argv to its end: its status, with its output in *output.
int run(const std::vector<std::string> &argv, std::string *output) {
    std::string command;
    // The quotes keep an argument with spaces whole, such as pg_ctl's -o string. Quotes inside an
    // argument are not escaped: the '' after listen_addresses= only closes and reopens the
    // quoting, which still leaves an empty value.
    for (const std::string &a : argv) command += "'" + a + "' ";
    const talotest::CommandResult r = talotest::run_command(command);
    if (output) *output = r.output;
    return r.status;
}

// The newest installed PostgreSQL's programs; "" when there is none.
std::string postgres_bin() {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator("/usr/lib/postgresql", ec))
        if (fs::exists(e.path() / "bin" / "initdb")) found.push_back((e.path() / "bin").string());
    // Versions compare as numbers, since as text "9" would sort after "15". The number is the
    // directory above bin, so /usr/lib/postgresql/15/bin gives 15.
    std::sort(found.begin(), found.end(), [](const std::string &a, const std::string &b) {
        return std::stoi(fs::path(a).parent_path().filename().string()) <
               std::stoi(fs::path(b).parent_path().filename().string());
    });
    return found.empty() ? "" : found.back();
}

}  // namespace

// ---- PostgreSQL ---------------------------------------------------------------------

// PostgreSQL's programs run by the owner of its directory: nobody when
// this process is root.
std::vector<std::string> Postgres::as_owner(std::vector<std::string> argv) {
    if (geteuid() == 0) argv.insert(argv.begin(), {"runuser", "-u", "nobody", "--"});
    return argv;
}

Postgres &Postgres::shared() {
    static Postgres p;
    return p;
}

Postgres::Postgres() {
    bin_ = postgres_bin();
    if (bin_.empty()) {
        why_ = "PostgreSQL is not installed (no /usr/lib/postgresql/*/bin/initdb): scripts/setup-deps.sh installs it";
        return;
    }
    std::string tmpl = (fs::temp_directory_path() / "zafi-pg.XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
        why_ = "no temporary directory";
        return;
    }
    // Set only once the directory exists: the destructor takes an empty dir_ to mean there is
    // nothing to remove.
    dir_ = tmpl;
    // mkdtemp opens the directory to its creator alone, so root must hand it over before initdb
    // runs as nobody.
    if (geteuid() == 0) {
        const passwd *nobody = getpwnam("nobody");
        if (!nobody || chown(dir_.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
            why_ = "cannot give " + dir_ + " to the user nobody";
            return;
        }
    }
    const std::vector<std::string> init = as_owner(
        {bin_ + "/initdb", "-D", dir_ + "/data", "-U", "zafiruna", "--auth=trust", "-E", "UTF8", "--no-sync"});
    // Only the socket, and no waiting for the disk: a test's data need
    // not outlive a crash of the machine.
    const std::vector<std::string> start =
        as_owner({bin_ + "/pg_ctl", "-D", dir_ + "/data", "-l", dir_ + "/log", "-w", "-o",
                  "-k " + dir_ + " -c listen_addresses='' -c fsync=off", "start"});
    std::string out;
    if (run(init, &out) != 0) {
        why_ = "initdb failed: " + out;
        return;
    }
    // With -w, pg_ctl returns once the server accepts connections, so new_database() can connect
    // at once.
    if (run(start, &out) != 0) {
        why_ = "pg_ctl start failed: " + out + talotest::read_text(dir_ + "/log");
        return;
    }
    // The empty host between the slashes leaves the host= parameter to name the socket's
    // directory.
    url_base_ = "postgresql:///";
}

Postgres::~Postgres() {
    if (dir_.empty()) return;
    // An immediate stop skips the shutdown checkpoint, which is no loss as the data is deleted
    // next.
    if (available()) run(as_owner({bin_ + "/pg_ctl", "-D", dir_ + "/data", "-m", "immediate", "-w", "stop"}), nullptr);
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

// CREATE DATABASE cannot run inside a transaction block, hence the nontransaction. The counter
// goes up first, so the names run zafiruna_1, zafiruna_2 and so on.
std::string Postgres::new_database() {
    const std::string name = "zafiruna_" + std::to_string(++databases_);
    pqxx::connection c(url_base_ + "postgres?host=" + dir_ + "&user=zafiruna");
    pqxx::nontransaction(c).exec("CREATE DATABASE " + name);
    return url_base_ + name + "?host=" + dir_ + "&user=zafiruna";
}

int Postgres::check(const std::string &url, std::string *output) const {
    const size_t from = url.find("///") + 3;
    const std::string name = url.substr(from, url.find('?') - from);
    return run({bin_ + "/pg_amcheck", "-h", dir_, "-U", "zafiruna", "--install-missing", "--heapallindexed",
                "--parent-check", name},
               output);
}

// ---- The server -----------------------------------------------------------------------

Server::Server(const std::string &program, const std::vector<std::string> &options) {
    std::string tmpl = (fs::temp_directory_path() / "zafi-servidor-err.XXXXXX").string();
    const int err = mkstemp(tmpl.data());
    err_path_ = tmpl;
    int out[2];
    if (err < 0 || pipe2(out, O_CLOEXEC) != 0) return;
    std::vector<std::string> argv = {program, "--puerto", "0", "--direccion", "127.0.0.1"};
    argv.insert(argv.end(), options.begin(), options.end());
    // The client writes to connections the server may close (a body it
    // refused): a failed write, not the end of the test.
    signal(SIGPIPE, SIG_IGN);
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        // The server goes with the test, however the test ends.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl took effect, its death signal would never come; a
        // changed parent pid shows that.
        if (getppid() != parent) _exit(127);
        talotest::exec_with_output(argv, out[1], err, false);
    }
    // With the parent's write end closed, a child that exits early makes read() return 0, and the
    // loop below ends without waiting out its 30 seconds.
    close(out[1]);
    close(err);
    // Its first line says where it listens.
    std::string line;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char c[256];
        const ssize_t n = read(out[0], c, sizeof c);
        if (n <= 0) break;
        line.append(c, size_t(n));
    }
    close(out[0]);
    // The prefix is 17 characters long, so atoi starts at the port's first digit and stops after
    // its last. Without a match port_ stays 0 and started() is false, but pid_ is kept for the
    // destructor to stop.
    const size_t at = line.find("http://127.0.0.1:");
    if (at != std::string::npos) port_ = atoi(line.c_str() + at + 17);
}

Server::~Server() {
    if (pid_ > 0) stop();
    unlink(err_path_.c_str());
}

std::string Server::errors() const { return talotest::read_text(err_path_); }

int Server::stop(int timeout_ms) {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    for (int waited = 0; waited < timeout_ms; waited += 10) {
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            // A death by signal is told as a shell does: SIGTERM, 15, gives 143.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Past the timeout the process is killed and reaped too, so pid_ is -1 on either way out and a
    // later stop() does nothing.
    kill9();
    return -1;
}

void Server::kill9() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

RecordedRound recorded_round(const std::string &dir) {
    RecordedRound r;
    const char *d = getenv("TALO_REPLAY_DIR");
    // A variable that is set but empty counts as unset.
    r.dir = d && *d ? d : dir;
    r.bytes = talotest::read_text(r.dir + "/round.rec");
    const scorefile::Table table = scorefile::Table::from(talotest::read_file(r.dir + "/round.pun"));
    // Without an ANA row the score stays -1; with several, the last one counts.
    for (int k = 0; k < scorefile::kEntries; k++)
        if (table.name(k) == "ANA") r.score = table.scores[size_t(k)];
    return r;
}

}  // namespace servertest
