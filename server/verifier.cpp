// Verification (see verifier.h).
//
// Index of this file
//   [SECTION] One verifier process
//   [SECTION] Its verdict
//   [SECTION] The pool

#include "verifier.h"

#include "bounds.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace servidor {

// ============================================================================
// [SECTION] One verifier process
// ============================================================================
// The recording goes in on the verifier's standard input, its JSON comes
// back on its standard output; the end of its standard error goes into the
// server's log when it fails.  The
// child gets its limits before it runs: processor time and address space
// (the kernel ends it past them), no file it could write, no core; it dies
// with the thread that started it.

namespace {

// A sanitizer's shadow memory is terabytes of address space: a build with
// one (whose verifier has one too) cannot bound its children's.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kBoundAddressSpace = false;
#else
constexpr bool kBoundAddressSpace = true;
#endif

struct Finished {
    int status = -1;         // waitpid's
    bool killed = false;     // by us, at the wall-clock limit or for its output
    bool too_much = false;   // its output passed kVerifyOutputBytes
    std::string out, err;    // its standard output; the end of its standard error
};

void limit(int resource, rlim_t value) {
    const rlimit r{value, value};
    setrlimit(resource, &r);
}

// In the child, between fork and exec: only system calls.
[[noreturn]] void become_verifier(const char *program, char *const argv[], int in, int out, int err, pid_t parent) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Soft and hard the same: SIGKILL at the limit, rather than a SIGXCPU
    // the program might catch.
    limit(RLIMIT_CPU, kVerifyCpuS);
    if (kBoundAddressSpace) limit(RLIMIT_AS, kVerifyMemoryBytes);
    limit(RLIMIT_FSIZE, 0);
    limit(RLIMIT_CORE, 0);
    execv(program, argv);
    _exit(127);
}

Finished run_child(const std::string &program, const std::string &bytes, int wall_s) {
    // A verifier that ends before it has read everything makes the write
    // fail with EPIPE, rather than end the server with SIGPIPE.
    static const bool sigpipe_ignored = signal(SIGPIPE, SIG_IGN) != SIG_ERR;
    (void)sigpipe_ignored;
    Finished f;
    const std::string max_bytes = std::to_string(kMaxRecordingBytes), max_ms = std::to_string(kMaxRecordingMs);
    const char *argv[] = {program.c_str(), "--limite-bytes", max_bytes.c_str(), "--limite-ms", max_ms.c_str(), "-",
                          nullptr};
    // Its standard input, output and error, each a pipe: the server's own
    // standard error may be a file, which the verifier may not write.
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    const auto close_all = [&] {
        for (int *p : {in, out, err})
            for (int k = 0; k < 2; k++)
                if (p[k] >= 0) close(p[k]);
    };
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        close_all();
        return f;
    }
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) become_verifier(program.c_str(), const_cast<char *const *>(argv), in[0], out[1], err[1], parent);
    for (int *end : {&in[0], &out[1], &err[1]}) {
        close(*end);
        *end = -1;
    }
    if (pid < 0) {
        close_all();
        return f;
    }
    fcntl(in[1], F_SETFL, O_NONBLOCK);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(wall_s);
    size_t sent = 0;
    // Until it has closed its output and its error, or its time is out.
    while (out[0] >= 0 || err[0] >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            f.killed = true;
            break;
        }
        pollfd p[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
        if (poll(p, 3, int(left.count())) < 0 && errno != EINTR) break;
        if (in[1] >= 0 && (p[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t w = write(in[1], bytes.data() + sent, bytes.size() - sent);
            if (w > 0) sent += size_t(w);
            if (w < 0 && errno != EAGAIN && errno != EINTR) sent = bytes.size();   // it stopped reading
            if (sent == bytes.size()) {
                close(in[1]);
                in[1] = -1;
            }
        }
        for (int k = 0; k < 2; k++) {
            int &fd = k == 0 ? out[0] : err[0];
            if (fd < 0 || !(p[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char chunk[65536];
            const ssize_t r = read(fd, chunk, sizeof chunk);
            if (r == 0 || (r < 0 && errno != EINTR && errno != EAGAIN)) {
                close(fd);
                fd = -1;
            } else if (r > 0 && k == 0) {
                f.out.append(chunk, size_t(r));
            } else if (r > 0) {
                // Its last words only, for the server's log.
                f.err.append(chunk, size_t(r));
                if (f.err.size() > kVerifyErrorBytes) f.err.erase(0, f.err.size() - kVerifyErrorBytes);
            }
        }
        if (f.out.size() > kVerifyOutputBytes) {
            f.killed = f.too_much = true;
            break;
        }
    }
    if (f.killed) kill(pid, SIGKILL);
    close_all();
    while (waitpid(pid, &f.status, 0) < 0 && errno == EINTR) {
    }
    return f;
}

// ============================================================================
// [SECTION] Its verdict
// ============================================================================
// The contract's statuses: 0 every picture equal, 1 parted, 2 not a whole
// recording (or past the limits); the object on standard output says more.

}  // namespace

Verdict run_verifier(const std::string &program, const std::string &bytes, int wall_s) {
    const Finished f = run_child(program, bytes, wall_s);
    const auto failed = [&](const std::string &why) {
        return Verdict{Verdict::kFailed, f.err.empty() ? why : why + "; su error: " + f.err, {}};
    };
    if (f.too_much) return {Verdict::kTooCostly, "la verificacion dio demasiada salida", {}};
    if (f.killed) return {Verdict::kTimedOut, "la verificacion no termino a tiempo", {}};
    if (WIFSIGNALED(f.status)) {
        const int signal = WTERMSIG(f.status);
        if (signal == SIGKILL || signal == SIGXCPU)   // the processor time's limit
            return {Verdict::kTooCostly, "la verificacion paso de su limite de tiempo", {}};
        return failed("el verificador termino por la senal " + std::to_string(signal));
    }
    if (!WIFEXITED(f.status)) return failed("no se pudo ejecutar el verificador");
    const int status = WEXITSTATUS(f.status);
    nlohmann::json report = nlohmann::json::parse(f.out, nullptr, false);
    if (status == 127 && report.is_discarded()) return failed("no se pudo ejecutar el verificador");
    if (!report.is_object()) return failed("el verificador no dio un objeto JSON (estado " + std::to_string(status) + ")");
    const auto text = [&](const char *key) {
        const auto it = report.find(key);
        return it != report.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    switch (status) {
    case 0:
        if (report.value("iguales", false) && text("programa") == "xzafi")
            return {Verdict::kEqual, "", std::move(report)};
        return failed("el verificador dio estado 0 sin una repeticion igual del juego");
    case 1: {
        std::string why = "la repeticion se aparta de la grabacion";
        const auto d = report.find("diferencia");
        if (d != report.end() && d->is_object()) {
            if (d->contains("paso") && (*d)["paso"].is_number())
                why += " en el paso " + std::to_string((*d)["paso"].get<long long>());
            if (d->contains("imagen") && (*d)["imagen"].is_number())
                why += " (imagen " + std::to_string((*d)["imagen"].get<long long>()) + ")";
            if (d->contains("motivo") && (*d)["motivo"].is_string()) why += ": " + (*d)["motivo"].get<std::string>();
        }
        return {Verdict::kParts, why, {}};
    }
    case 2: {
        const std::string why = text("error");
        return {Verdict::kRefused, why.empty() ? "no es una grabacion entera del juego" : why, {}};
    }
    default: return failed("el verificador termino con el estado " + std::to_string(status));
    }
}

// ============================================================================
// [SECTION] The pool
// ============================================================================

Verifiers::Verifiers(std::string program, size_t workers) : program_(std::move(program)) {
    for (size_t k = 0; k < std::max<size_t>(workers, 1); k++) workers_.emplace_back([this] { work(); });
}

Verifiers::~Verifiers() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    ready_.notify_all();
    for (std::thread &t : workers_) t.join();
}

std::optional<std::future<Verdict>> Verifiers::verify(std::string bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A worker free takes it at once; otherwise it waits, if there is room.
    if (waiting_.size() >= idle_ + kVerifyQueue) return std::nullopt;
    waiting_.push_back({std::move(bytes), {}});
    std::future<Verdict> verdict = waiting_.back().verdict.get_future();
    ready_.notify_one();
    return verdict;
}

size_t Verifiers::running() {
    std::lock_guard<std::mutex> lock(mutex_);
    return workers_.size() - idle_;
}

size_t Verifiers::waiting() {
    std::lock_guard<std::mutex> lock(mutex_);
    return waiting_.size();
}

void Verifiers::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        idle_++;
        ready_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
        idle_--;
        if (waiting_.empty()) return;
        Job job = std::move(waiting_.front());
        waiting_.pop_front();
        lock.unlock();
        job.verdict.set_value(run_verifier(program_, job.bytes));
        lock.lock();
    }
}

}  // namespace servidor
