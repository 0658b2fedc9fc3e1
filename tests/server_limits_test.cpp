// The server's limits, on an SQLite file with the stand-in verifier: the
// per-address rate of submissions (behind a balancer too), a full pool of
// verifiers, headers and bodies past their bounds, connections past the
// queue; and each verifier process's own limits.

#include "bounds.h"
#include "files.h"
#include "servers.h"
#include "verifier.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace servidor;
using nlohmann::json;
using namespace servertest;

namespace {

class Limits : public ::testing::Test {
protected:
    void start(std::vector<std::string> options) {
        ASSERT_TRUE(dir_.made());
        options.insert(options.end(), {"--base", dir_ / "tabla.db", "--verificador", FAKE_VERIFIER_PATH});
        server_ = std::make_unique<servertest::Server>(SERVIDOR_PATH, options);
        ASSERT_TRUE(server_->started()) << server_->errors();
        client_ = std::make_unique<httplib::Client>(server_->url());
    }
    void TearDown() override {
        if (server_) {
            EXPECT_EQ(server_->stop(), 0) << server_->errors();
        }
    }

    // A connection of its own to the server.
    int connect_raw() const {
        const int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(server_->port()));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        return s;
    }
    // Sends bytes on a connection of its own and reads the answer to its end.
    std::string exchange(const std::string &bytes) const {
        const int s = connect_raw();
        for (size_t at = 0; at < bytes.size();) {
            const ssize_t n = send(s, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            if (n <= 0) break;   // the server stopped reading: its answer is waiting
            at += size_t(n);
        }
        shutdown(s, SHUT_WR);
        std::string answer;
        char buf[4096];
        for (ssize_t n; (n = recv(s, buf, sizeof buf, 0)) > 0;) answer.append(buf, size_t(n));
        close(s);
        return answer;
    }

    talotest::TempDir dir_{"zafi-limits"};
    std::unique_ptr<servertest::Server> server_;
    std::unique_ptr<httplib::Client> client_;
};

// Each address may submit as often as --envios-por-minuto says, whatever
// the verdict; past it 429 with Retry-After, while game tokens have a
// bucket of their own.
TEST_F(Limits, SubmissionsPerAddressAreRateLimited) {
    start({"--envios-por-minuto", "2"});
    for (int k = 0; k < 2; k++) EXPECT_EQ(post_recording(*client_, "no es una grabacion")->status, 422);
    const httplib::Result r = post_recording(*client_, fake_body(fake_verdict({{"ANA", 1, 1, 1}})));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 429) << r->body;
    const int retry = atoi(r->get_header_value("Retry-After").c_str());
    EXPECT_GE(retry, 1);
    EXPECT_LE(retry, 30) << "2 a minute: one every 30 s";
    EXPECT_NE(json_of(r).value("error", "").find("demasiadas"), std::string::npos) << r->body;
    EXPECT_EQ(client_->Post("/api/fichas", "", "application/octet-stream")->status, 201);
}

// Behind a balancer (--proxy), each client is the address its
// X-Forwarded-For adds last, with a bucket of its own; a request from
// anywhere else is its own address, whatever it says.
class Forwarded : public Limits, public ::testing::WithParamInterface<bool> {
protected:
    int post_from(const std::string &forwarded) {
        const httplib::Result r =
            client_->Post("/api/partidas", {{"X-Forwarded-For", forwarded}}, "x", "application/octet-stream");
        return r ? r->status : -1;
    }
};

TEST_P(Forwarded, EachClientHasItsOwnLimitBehindTheBalancerOnly) {
    const bool from_balancer = GetParam();
    start({"--envios-por-minuto", "1", "--proxy", from_balancer ? "127.0.0.1" : "192.0.2.1"});
    EXPECT_EQ(post_from("203.0.113.7"), 422);
    EXPECT_EQ(post_from("198.51.100.1, 203.0.113.8"), from_balancer ? 422 : 429);
    EXPECT_EQ(post_from("203.0.113.8, 203.0.113.7"), 429) << "the last address added is the client";
}

INSTANTIATE_TEST_SUITE_P(Balancer, Forwarded, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &i) { return i.param ? "from_it" : "from_elsewhere"; });

// With one verifier busy and the queue behind it full, a submission is
// answered 503 at once; the held ones are all verified once let go.
TEST_F(Limits, FullPoolOfVerifiersAnswers503) {
    start({"--verificadores", "1", "--envios-por-minuto", "0"});
    const std::string started = dir_ / "started", go = dir_ / "go";
    const size_t held = 1 + kVerifyQueue;
    std::vector<int> statuses(held, 0);
    std::vector<std::thread> clients;
    // However the test ends, the held verifiers are let go and their
    // clients joined.
    struct Release {
        const std::string &go;
        std::vector<std::thread> &clients;
        ~Release() {
            talotest::write_file(go, "ya");
            for (std::thread &t : clients) t.join();
        }
    } release{go, clients};
    for (size_t k = 0; k < held; k++) {
        json act = fake_verdict({{"ANA", int(k), 1, 1}});
        act["espera"] = go;
        if (k == 0) act["marca"] = started;
        clients.emplace_back([&, k, body = fake_body(act, std::to_string(k))] {
            httplib::Client c(server_->url());
            c.set_read_timeout(60);
            const httplib::Result r = post_recording(c, body);
            statuses[k] = r ? r->status : -1;
        });
        // The first one running before the others queue behind it.
        if (k == 0) {
            ASSERT_TRUE(gamedriver::wait_until([&] { return fs::exists(started); }, 20000));
        }
    }
    ASSERT_TRUE(gamedriver::wait_until(
        [&] { return json_of(client_->Get("/api/salud")).value("en_espera", size_t(0)) == kVerifyQueue; }, 20000))
        << "the queue never filled: " << client_->Get("/api/salud")->body << server_->errors();
    const httplib::Result full = post_recording(*client_, fake_body(fake_verdict({{"BEA", 1, 1, 1}})));
    ASSERT_TRUE(full);
    EXPECT_EQ(full->status, 503) << full->body;
    EXPECT_FALSE(full->get_header_value("Retry-After").empty());
    ASSERT_TRUE(talotest::write_file(go, "ya"));
    for (std::thread &t : clients) t.join();
    clients.clear();
    EXPECT_EQ(statuses, std::vector<int>(held, 201));
}

// Headers past kMaxHeaderBytes: 431 before the rest is read; a body past
// the limits, declared or chunked: 413; one cut short of its length: 400,
// never verified; the server serves on.
TEST_F(Limits, HeadersAndBodiesPastTheirBounds) {
    start({});
    std::string many = "GET /api/salud HTTP/1.1\r\nHost: x\r\n";
    while (many.size() <= kMaxHeaderBytes) many += "X-Relleno: " + std::string(100, 'r') + "\r\n";
    const std::string long_line = "GET /api/tabla?x=" + std::string(kMaxHeaderBytes, 'x') + " HTTP/1.1\r\n\r\n";
    std::string chunked = "POST /api/partidas HTTP/1.1\r\nHost: x\r\nContent-Type: application/octet-stream\r\n"
                          "Transfer-Encoding: chunked\r\n\r\n";
    const std::string chunk = std::string(65536, 'z');
    for (size_t sent = 0; sent <= kMaxRecordingBytes; sent += chunk.size()) chunked += "10000\r\n" + chunk + "\r\n";
    chunked += "0\r\n\r\n";
    const std::string declared = "POST /api/partidas HTTP/1.1\r\nHost: x\r\nContent-Type: application/octet-stream\r\n"
                                 "Content-Length: 99999999999\r\n\r\n" + std::string(1000, 'x');
    const std::string cut = "POST /api/partidas HTTP/1.1\r\nHost: x\r\nContent-Type: application/octet-stream\r\n"
                            "Content-Length: 1000\r\n\r\n" + std::string(500, 'x');
    const struct {
        const char *name;
        const std::string &request;
        const char *status;
    } cases[] = {
        {"many headers", many, "HTTP/1.1 431 "},
        {"a body cut short of its length", cut, "HTTP/1.1 400 "},
        {"a long request line", long_line, "HTTP/1.1 431 "},
        {"a chunked body past 1 MiB", chunked, "HTTP/1.1 413 "},
        {"a body declared past 1 MiB", declared, "HTTP/1.1 413 "},
    };
    for (const auto &c : cases) {
        const std::string answer = exchange(c.request);
        EXPECT_EQ(answer.rfind(c.status, 0), 0u) << c.name << ": " << answer.substr(0, 200);
        EXPECT_NE(answer.find("{\"error\":"), std::string::npos) << c.name << ": " << answer;
    }
    EXPECT_EQ(client_->Get("/api/salud")->status, 200);
}

// Connections past the threads and the queue behind them are answered 503
// at once rather than queued without end.
TEST_F(Limits, ConnectionsPastTheQueueAnswered503) {
    start({});
    std::vector<int> idle;
    for (size_t k = 0; k < kConnectionThreads + kPendingConnections; k++) idle.push_back(connect_raw());
    const std::string answer = exchange("GET /api/salud HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(answer.rfind("HTTP/1.1 503 ", 0), 0u) << answer;
    for (int s : idle) close(s);
    EXPECT_TRUE(gamedriver::wait_until([&] {
        const httplib::Result r = client_->Get("/api/salud");
        return r && r->status == 200;
    }, 20000)) << "the server did not serve again once the connections went";
}

// The limits a verifier process runs under, as it reads them itself; one
// that outlives its wall-clock time is killed; one that cannot run fails.
TEST(VerifierProcess, RunsWithinItsLimits) {
    const Verdict v = run_verifier(FAKE_VERIFIER_PATH, fake_body({{"limites", true}}));
    ASSERT_EQ(v.kind, Verdict::kEqual) << v.reason;
    EXPECT_EQ(v.report["cpu"], kVerifyCpuS);
    EXPECT_EQ(v.report["fichero"], 0);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    EXPECT_EQ(v.report["memoria"], (long long)kVerifyMemoryBytes);
#endif

    talotest::TempDir dir("zafi-verifier");
    const Verdict late = run_verifier(FAKE_VERIFIER_PATH, fake_body({{"espera", dir / "never"}}), 1);
    EXPECT_EQ(late.kind, Verdict::kTimedOut) << late.reason;

    EXPECT_EQ(run_verifier(dir / "missing", "x").kind, Verdict::kFailed);
}

}  // namespace
