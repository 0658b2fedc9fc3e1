// latency_proxy: a display connection with added delay, for measuring how
// the game behaves over a slow link.
//
// Listens on the Unix socket /tmp/.X11-unix/X<N> of a display number N that
// no server uses, takes one client, connects it to a real X server's socket
// and forwards the bytes both ways, holding each chunk back for the delay
// (20 ms by default) in each direction.  Chunks leave in the order they came.
// The proxy ends when the client (or the server) disconnects, or after the
// time limit, and removes its socket.
//
// Usage: latency_proxy <fake display number> <real display number> [delay ms] [limit s]
//   e.g. latency_proxy 93 5 20 600, then DISPLAY=:93 for the client.
// Prints "ready" on standard output once it listens, and when it ends the
// bytes it forwarded each way: "bytes client-to-server N server-to-client M".

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Bytes queued in one direction are capped; past that the proxy stops
// reading from that side until the queue drains.
constexpr size_t kQueueLimit = 64u << 20;
constexpr size_t kChunk = 64 * 1024;

std::string socket_path(int display) { return "/tmp/.X11-unix/X" + std::to_string(display); }

sockaddr_un unix_address(const std::string &path) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    return a;
}

int connect_unix(const std::string &path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const sockaddr_un a = unix_address(path);
    if (connect(fd, reinterpret_cast<const sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Whether a server already answers on the abstract name Xlib tries first.
bool abstract_name_taken(int display) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const std::string name = socket_path(display);
    memcpy(a.sun_path + 1, name.data(), name.size());
    const socklen_t len = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    const bool taken = connect(fd, reinterpret_cast<const sockaddr *>(&a), len) == 0;
    close(fd);
    return taken;
}

std::string listen_path;
void remove_socket() {
    if (!listen_path.empty()) unlink(listen_path.c_str());
}
void on_signal(int) {
    remove_socket();
    _exit(1);
}

// One direction: chunks read from `from`, each due `delay` after it came,
// written to `to` in order.
struct Direction {
    Direction(int from_fd, int to_fd) : from(from_fd), to(to_fd) {}
    int from, to;
    struct Chunk {
        Clock::time_point due;
        std::vector<char> bytes;
        size_t sent = 0;
    };
    std::deque<Chunk> queue;
    size_t queued = 0;
    unsigned long long forwarded = 0;  // bytes written to `to`
    bool eof = false;  // `from` has closed; flush the queue, then stop

    bool can_read() const { return !eof && queued < kQueueLimit; }
    bool due(Clock::time_point now) const { return !queue.empty() && queue.front().due <= now; }

    // Reads what is there; false when `from` failed.
    bool read_chunk(Clock::time_point now, Clock::duration delay) {
        std::vector<char> buf(kChunk);
        const ssize_t n = read(from, buf.data(), buf.size());
        if (n < 0) return errno == EINTR || errno == EAGAIN;
        if (n == 0) {
            eof = true;
            return true;
        }
        buf.resize(size_t(n));
        queued += buf.size();
        queue.push_back(Chunk{now + delay, std::move(buf), 0});
        return true;
    }

    // Writes due chunks until one would block; false when `to` failed.
    bool write_due(Clock::time_point now) {
        while (due(now)) {
            Chunk &c = queue.front();
            const ssize_t n = write(to, c.bytes.data() + c.sent, c.bytes.size() - c.sent);
            if (n < 0) return errno == EINTR || errno == EAGAIN;
            c.sent += size_t(n);
            forwarded += size_t(n);
            if (c.sent < c.bytes.size()) return true;
            queued -= c.bytes.size();
            queue.pop_front();
        }
        return true;
    }
};

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s <fake display> <real display> [delay ms] [limit s]\n", argv[0]);
        return 2;
    }
    const int fake = atoi(argv[1]), real = atoi(argv[2]);
    const auto delay = std::chrono::milliseconds(argc > 3 ? atoi(argv[3]) : 20);
    const auto limit = std::chrono::seconds(argc > 4 ? atoi(argv[4]) : 600);
    signal(SIGPIPE, SIG_IGN);

    // The fake number must be free, on the path and on the abstract name.
    const std::string path = socket_path(fake);
    if (abstract_name_taken(fake)) {
        fprintf(stderr, "display :%d is in use\n", fake);
        return 1;
    }
    if (const int probe = connect_unix(path); probe >= 0) {
        close(probe);
        fprintf(stderr, "display :%d is in use\n", fake);
        return 1;
    }
    unlink(path.c_str());  // a socket nobody answers on
    mkdir("/tmp/.X11-unix", 01777);

    const int lfd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un la = unix_address(path);
    if (lfd < 0 || bind(lfd, reinterpret_cast<const sockaddr *>(&la), sizeof la) != 0 || listen(lfd, 1) != 0) {
        fprintf(stderr, "cannot listen on %s: %s\n", path.c_str(), strerror(errno));
        return 1;
    }
    listen_path = path;
    atexit(remove_socket);
    signal(SIGTERM, on_signal);
    signal(SIGINT, on_signal);
    printf("ready\n");
    fflush(stdout);

    const auto deadline = Clock::now() + limit;
    pollfd lp{lfd, POLLIN, 0};
    int client = -1;
    while (client < 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return 1;
        if (poll(&lp, 1, int(std::min<long long>(left, 1000))) > 0) client = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
    }
    close(lfd);
    remove_socket();
    listen_path.clear();

    const int server = connect_unix(socket_path(real));
    if (server < 0) {
        fprintf(stderr, "cannot reach display :%d\n", real);
        return 1;
    }
    fcntl(client, F_SETFL, O_NONBLOCK);
    fcntl(server, F_SETFL, O_NONBLOCK);

    Direction up(client, server), down(server, client);
    Direction *dirs[2] = {&up, &down};
    for (;;) {
        const auto now = Clock::now();
        if (now >= deadline) break;
        bool ok = true;
        for (Direction *d : dirs) ok = ok && d->write_due(now);
        if (!ok) break;
        // Done once a side has closed and everything it sent is delivered.
        if ((up.eof && up.queue.empty()) || (down.eof && down.queue.empty())) break;

        pollfd p[2] = {{client, 0, 0}, {server, 0, 0}};
        for (Direction *d : dirs) {
            pollfd &from = d->from == client ? p[0] : p[1];
            pollfd &to = d->to == client ? p[0] : p[1];
            if (d->can_read()) from.events |= POLLIN;
            if (d->due(now)) to.events |= POLLOUT;
        }
        // Sleep until the next chunk falls due, or until something happens.
        int timeout = 1000;
        for (Direction *d : dirs)
            if (!d->queue.empty()) {
                const auto wait = std::chrono::ceil<std::chrono::milliseconds>(d->queue.front().due - now).count();
                timeout = std::min<int>(timeout, int(std::max<long long>(0, wait)));
            }
        if (poll(p, 2, timeout) < 0 && errno != EINTR) break;
        const auto later = Clock::now();
        for (Direction *d : dirs) {
            const pollfd &from = d->from == client ? p[0] : p[1];
            if ((from.revents & (POLLIN | POLLHUP | POLLERR)) && d->can_read() && !d->read_chunk(later, delay)) ok = false;
        }
        if (!ok) break;
    }
    close(client);
    close(server);
    printf("bytes client-to-server %llu server-to-client %llu\n", up.forwarded, down.forwarded);
    return 0;
}
