// The server's answers: the API under /api/ (JSON, UTF-8, errors as
// {"error": "..."} in Spanish), and the game's page for every other path.
//
//   POST /api/partidas[?ficha=F]   a recording (application/octet-stream):
//                                  verified, kept, 201 with its rounds' ranks
//   GET  /api/tabla[?nivel=N][&n=K][&todas=1]   the best rounds
//   GET  /api/partidas/ID          a kept recording, to replay
//   POST /api/fichas               a game token, for a round that starts
//   GET  /api/salud                200 while the database answers
#pragma once

#include "http.h"
#include "page.h"
#include "store.h"
#include "verifier.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace servidor {

// Per-address token buckets: each address may take per_minute requests a
// minute, as many at once; 0 takes no limit.
class Buckets {
public:
    using Clock = std::chrono::steady_clock;
    explicit Buckets(int per_minute) : per_minute_(per_minute) {}
    // 0 when the address may go now (it takes a token), else the whole
    // seconds until it may.
    int take(const std::string &address, Clock::time_point now);

private:
    struct Bucket {
        double tokens;
        Clock::time_point at;
    };
    double refilled(const Bucket &b, Clock::time_point now) const;
    const int per_minute_;
    std::mutex mutex_;
    std::unordered_map<std::string, Bucket> buckets_;
};

// The answers of recent table reads, by what they asked (see
// kTableCacheMs); forgotten at once when this server changes the table.
class TableCache {
public:
    using Clock = std::chrono::steady_clock;
    // The answer kept for key, if it is recent enough and the table has not
    // changed here since.
    std::shared_ptr<const std::string> find(const std::string &key, Clock::time_point now);
    void keep(const std::string &key, std::shared_ptr<const std::string> body, Clock::time_point now);
    void forget();

private:
    struct Kept {
        std::shared_ptr<const std::string> body;
        Clock::time_point made;
    };
    std::mutex mutex_;
    std::unordered_map<std::string, Kept> kept_;
};

struct ApiOptions {
    int submissions_per_minute;   // per address; 0: no limit
    int tokens_per_minute;
    std::string proxy;            // a balancer's address, whose X-Forwarded-For names the client
};

class Api {
public:
    Api(Store &store, Verifiers &verifiers, Page &page, const ApiOptions &options);
    void install(HttpServer &server);

private:
    void get(const httplib::Request &req, httplib::Response &res);
    void post(const httplib::Request &req, httplib::Response &res, const httplib::ContentReader &reader);
    void table(const httplib::Request &req, httplib::Response &res);
    void recording(const std::string &id, httplib::Response &res);
    void health(httplib::Response &res);
    void submit(const httplib::Request &req, httplib::Response &res, const std::string &body);
    void token(const httplib::Request &req, httplib::Response &res);
    std::string client(const httplib::Request &req) const;
    void limit(Buckets &buckets, const httplib::Request &req);

    Store &store_;
    Verifiers &verifiers_;
    Page &page_;
    const ApiOptions options_;
    Buckets submissions_, tokens_;
    TableCache tables_;
};

}  // namespace servidor
