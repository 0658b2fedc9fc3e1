// The HTTP server's connections (see http.h).
//
// Index of this file
//   [SECTION] Error answers
//   [SECTION] The connection's stream
//   [SECTION] The threads and their queue
//   [SECTION] Serving a connection

#include "http.h"

#include "bounds.h"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace servidor {

// ============================================================================
// [SECTION] Error answers
// ============================================================================
// Every error of the server, the API's, the page's and the connection's,
// ends here: JSON, UTF-8, never cached.

static std::string error_body(const std::string &message) {
    return nlohmann::json{{"error", message}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

void error_answer(httplib::Response &res, int status, const std::string &message) {
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(error_body(message), kJsonType);
}

// The reason phrases of the statuses answered before httplib has a request.
static const char *reason(int status) {
    switch (status) {
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    default: return "Bad Request";
    }
}

std::string raw_error_answer(int status, const std::string &message) {
    const std::string body = error_body(message);
    return "HTTP/1.1 " + std::to_string(status) + " " + reason(status) +
           "\r\nContent-Type: " + kJsonType + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
}

// ============================================================================
// [SECTION] The connection's stream
// ============================================================================
// httplib reads a request through a Stream: this one over the socket, with
// a read buffer (httplib reads the headers a byte at a time), that fails
// every read once the request passes one of its limits and says which.

namespace {

using Clock = std::chrono::steady_clock;

enum class Overflow { kNone, kHeaders, kRequest, kDeadline };

// What the serving of the present request knows beyond httplib: which
// limit it passed, whether it must be the connection's last.
struct Connection {
    Overflow overflow = Overflow::kNone;
    bool close_after = false;
    size_t written = 0;   // bytes of the response written
};
thread_local Connection *current = nullptr;
// Set while the queue runs a connection on the accepting thread to refuse it.
thread_local bool refusing = false;

// Waits up to ms for the socket to be readable (POLLIN) or writable.
bool ready(int sock, short events, int ms) {
    pollfd p{sock, events, 0};
    int n;
    while ((n = poll(&p, 1, ms)) < 0 && errno == EINTR) {
    }
    return n > 0;
}

class LimitedStream : public httplib::Stream {
public:
    explicit LimitedStream(int sock) : sock_(sock) {}

    // A new request starts with its first byte: its limits start afresh.
    void start_request(Connection &c) {
        c_ = &c;
        header_bytes_ = request_bytes_ = 0;
        line_end_ = 0;
        in_body_ = false;
        deadline_ = Clock::now() + std::chrono::seconds(kRequestDeadlineS);
    }
    bool has_buffered() const { return at_ < held_; }

    bool is_readable() const override { return has_buffered() || ready(sock_, POLLIN, wait_ms()); }
    bool is_writable() const override { return ready(sock_, POLLOUT, kSocketTimeoutS * 1000); }

    ssize_t read(char *ptr, size_t size) override {
        if (c_->overflow != Overflow::kNone) return -1;
        if (!has_buffered()) {
            if (Clock::now() >= deadline_) return fail(Overflow::kDeadline);
            // What has come already, without a poll first; else a wait for more.
            ssize_t n = recv(sock_, buffer_, sizeof buffer_, MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (!ready(sock_, POLLIN, wait_ms())) return Clock::now() >= deadline_ ? fail(Overflow::kDeadline) : -1;
                n = recv(sock_, buffer_, sizeof buffer_, MSG_DONTWAIT);
            }
            if (n <= 0) return n;
            at_ = 0;
            held_ = size_t(n);
        }
        size_t n = std::min(size, held_ - at_);
        if (!in_body_) n = header_bytes(n);
        if (request_bytes_ + n > kMaxRequestBytes) return fail(Overflow::kRequest);
        request_bytes_ += n;
        memcpy(ptr, buffer_ + at_, n);
        at_ += n;
        return ssize_t(n);
    }

    ssize_t write(const char *ptr, size_t size) override {
        ssize_t n = send(sock_, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!is_writable()) return -1;
            n = send(sock_, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        if (n > 0 && c_) c_->written += size_t(n);
        return n;
    }

    void get_remote_ip_and_port(std::string &ip, int &port) const override { address(getpeername, ip, port); }
    void get_local_ip_and_port(std::string &ip, int &port) const override { address(getsockname, ip, port); }
    socket_t socket() const override { return sock_; }

private:
    // A read within the headers: up to their end at most (the blank line
    // after them), counted against kMaxHeaderBytes.  Returns how many of n
    // buffered bytes to hand over; 0 after setting the overflow.
    size_t header_bytes(size_t n) {
        for (size_t k = 0; k < n; k++) {
            if (++header_bytes_ > kMaxHeaderBytes) {
                fail(Overflow::kHeaders);
                return 0;
            }
            const char c = buffer_[at_ + k];
            // line_end_: 1 after a line's end, 2 after a CR that may start the blank line
            if (c == '\n') {
                if (line_end_ != 0) {
                    in_body_ = true;
                    return k + 1;
                }
                line_end_ = 1;
            } else if (c == '\r') {
                if (line_end_ == 1) line_end_ = 2;
            } else {
                line_end_ = 0;
            }
        }
        return n;
    }

    ssize_t fail(Overflow why) {
        c_->overflow = why;
        return -1;
    }

    int wait_ms() const {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
        return int(std::clamp<long long>(left, 0, kSocketTimeoutS * 1000));
    }

    using NameOf = int (*)(int, sockaddr *, socklen_t *);
    void address(NameOf name_of, std::string &ip, int &port) const {
        sockaddr_storage a{};
        socklen_t len = sizeof a;
        ip.clear();
        port = 0;
        if (name_of(sock_, reinterpret_cast<sockaddr *>(&a), &len) != 0) return;
        char text[INET6_ADDRSTRLEN] = "";
        if (a.ss_family == AF_INET) {
            const auto *v4 = reinterpret_cast<const sockaddr_in *>(&a);
            inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
            port = ntohs(v4->sin_port);
        } else if (a.ss_family == AF_INET6) {
            const auto *v6 = reinterpret_cast<const sockaddr_in6 *>(&a);
            inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
            port = ntohs(v6->sin6_port);
        }
        ip = text;
    }

    int sock_;
    Connection *c_ = nullptr;
    char buffer_[4096];
    size_t at_ = 0, held_ = 0;
    size_t header_bytes_ = 0, request_bytes_ = 0;
    int line_end_ = 0;
    bool in_body_ = false;
    Clock::time_point deadline_{};
};

// ============================================================================
// [SECTION] The threads and their queue
// ============================================================================
// kConnectionThreads serve connections; at most kPendingConnections wait
// for one.  A connection past those is served at once on the accepting
// thread, with refusing set: it is answered 503 without a read.

class Threads : public httplib::TaskQueue {
public:
    Threads() {
        for (size_t k = 0; k < kConnectionThreads; k++) threads_.emplace_back([this] { work(); });
    }

    void enqueue(std::function<void()> fn) override {
        std::unique_lock<std::mutex> lock(mutex_);
        if (waiting_.size() >= kPendingConnections) {
            lock.unlock();
            refusing = true;
            fn();
            refusing = false;
            return;
        }
        waiting_.push_back(std::move(fn));
        ready_.notify_one();
    }

    void shutdown() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        ready_.notify_all();
        for (std::thread &t : threads_) t.join();
    }

private:
    // Runs connections until shutdown, finishing those queued.
    void work() {
        for (;;) {
            std::function<void()> fn;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                ready_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
                if (waiting_.empty()) return;
                fn = std::move(waiting_.front());
                waiting_.pop_front();
            }
            fn();
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> waiting_;
    std::vector<std::thread> threads_;
    bool stopping_ = false;
};

const char *overflow_message(Overflow o, int &status) {
    switch (o) {
    case Overflow::kHeaders: status = 431; return "cabeceras demasiado grandes";
    case Overflow::kRequest: status = 413; return "peticion demasiado grande";
    case Overflow::kDeadline: status = 408; return "peticion demasiado lenta";
    case Overflow::kNone: break;
    }
    status = 400;
    return "peticion mal formada";
}

// Reads and drops what the client still sends, after the answer, until it
// closes or kLingerMs or kLingerBytes have passed.
void drain(int sock) {
    const auto until = Clock::now() + std::chrono::milliseconds(kLingerMs);
    size_t dropped = 0;
    char sink[16384];
    while (dropped < kLingerBytes) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0 || !ready(sock, POLLIN, int(left))) return;
        const ssize_t n = recv(sock, sink, sizeof sink, 0);
        if (n <= 0) return;
        dropped += size_t(n);
    }
}

void send_all(int sock, const std::string &bytes) {
    for (size_t at = 0; at < bytes.size();) {
        if (!ready(sock, POLLOUT, kSocketTimeoutS * 1000)) return;
        const ssize_t n = send(sock, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return;
        at += size_t(n);
    }
}

}  // namespace

// ============================================================================
// [SECTION] Serving a connection
// ============================================================================

HttpServer::HttpServer() {
    new_task_queue = [] { return new Threads; };
    // httplib's own answers to what it cannot parse, in the server's form;
    // answers that have their body already pass through.
    set_error_handler(HandlerWithResponse([](const httplib::Request &, httplib::Response &res) {
        if (!res.body.empty()) return HandlerResponse::Unhandled;
        int status = res.status;
        const char *message = nullptr;
        if (current && current->overflow != Overflow::kNone) {
            message = overflow_message(current->overflow, status);
        } else {
            switch (status) {
            case 400: message = "peticion mal formada"; break;
            case 404: message = "no encontrado"; break;
            case 413: message = "cuerpo demasiado grande"; break;
            case 414: message = "direccion demasiado larga"; break;
            default: message = "error del servidor"; break;
            }
        }
        error_answer(res, status, message);
        if (current) current->close_after = true;
        return HandlerResponse::Handled;
    }));
    set_exception_handler([](const httplib::Request &, httplib::Response &res, std::exception_ptr) {
        error_answer(res, 500, "error del servidor");
    });
}

void HttpServer::close_after_response(httplib::Response &res) {
    res.set_header("Connection", "close");
    if (current) current->close_after = true;
}

void HttpServer::widen_backlog() { ::listen(svr_sock_, kListenBacklog); }

bool HttpServer::process_and_close_socket(socket_t sock) {
    bool unread = true;   // whether the client may still be sending a request
    if (refusing) {
        send_all(sock, raw_error_answer(503, "servidor ocupado: vuelve a intentarlo en un momento"));
    } else {
        unread = false;
        // httplib writes the headers and the body apart: without this the
        // body would wait for the client's delayed acknowledgement (40 ms).
        const int on = 1;
        setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        LimitedStream stream(sock);
        for (size_t served = 0; served < kKeepAliveRequests && is_running(); served++) {
            // The first request may take its time to come; a kept-alive
            // connection waits kKeepAliveS for the next.
            const int idle_ms = (served == 0 ? kSocketTimeoutS : kKeepAliveS) * 1000;
            if (!stream.has_buffered() && !ready(sock, POLLIN, idle_ms)) break;
            Connection c;
            current = &c;
            stream.start_request(c);
            bool closed = false;
            const bool ok = process_request(stream, served + 1 == kKeepAliveRequests, closed, nullptr);
            current = nullptr;
            if (c.overflow != Overflow::kNone && c.written == 0) {
                // httplib gave up before answering (a request line past the
                // limits): the answer is this one.
                int status;
                const char *message = overflow_message(c.overflow, status);
                send_all(sock, raw_error_answer(status, message));
            }
            unread = c.close_after || c.overflow != Overflow::kNone;
            if (!ok || closed || unread) break;
        }
    }
    shutdown(sock, SHUT_WR);
    if (unread) drain(sock);
    close(sock);
    return true;
}

}  // namespace servidor
