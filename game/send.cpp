// ZAFIRUNA: sending a recording to the world score table (--enviar).
//
// Index of this file
//   [SECTION] Sending a recording
//
// Only the installed game has it (XZAFI_SENDS), and it is the game's only
// use of the network: nothing here runs unless --enviar asks for it.

#include "xzafi.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <stdio.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

// ============================================================================
// [SECTION] Sending a recording
// ============================================================================
// send_recording posts the file to the server's POST /api/partidas and
// prints its answer: each round kept, with its points, level and rank, on
// stdout; a refusal or a failure, with the reason, on stderr.

namespace {

// The largest recording the table takes: 1 MiB.  A larger file is not read
// whole, nor sent.
constexpr size_t kMaxRecordingBytes = 1 << 20;
// How long the answer may take: the server verifies the recording first.
constexpr int kAnswerTimeoutS = 60;

int refused(const std::string &why) {
    std::cerr << XZAFI_NAME ": " << why << "\n";
    return 1;
}

}  // namespace

int send_recording(const char *file, const char *server) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return refused(fill(texts->send_unreadable, {file}));
    std::string bytes;
    bytes.resize(kMaxRecordingBytes + 1);
    in.read(bytes.data(), std::streamsize(bytes.size()));
    bytes.resize(size_t(in.gcount()));
    if (bytes.size() > kMaxRecordingBytes) return refused(fill(texts->send_too_large, {file}));

    // scheme://host[:port], then the path the server's API hangs from.
    const std::string url = server;
    const size_t host = url.find("://");
    const size_t path = host == std::string::npos ? std::string::npos : url.find('/', host + 3);
    const std::string origin = url.substr(0, path);
    std::string prefix = path == std::string::npos ? "" : url.substr(path);
    while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();

    // A server that closes the connection mid-body is a failed send, not
    // the end of the program.
    signal(SIGPIPE, SIG_IGN);
    httplib::Client client(origin);
    if (!client.is_valid()) return refused(fill(texts->send_bad_url, {url}));
    client.set_read_timeout(kAnswerTimeoutS);
    const httplib::Result r = client.Post((prefix + "/api/partidas").c_str(), bytes, "application/octet-stream");
    if (!r) return refused(fill(texts->send_failed, {url, httplib::to_string(r.error())}));
    const nlohmann::json answer = nlohmann::json::parse(r->body, nullptr, false);
    if (r->status != 201) {
        const std::string why = answer.is_object() && answer.value("error", "") != "" ? answer.value("error", "")
                                                                                         : r->reason;
        return refused(fill(texts->send_refused, {std::to_string(r->status), why}));
    }
    if (!answer.is_object() || !answer.contains("partidas") || !answer["partidas"].is_array())
        return refused(fill(texts->send_nonsense, {r->body.substr(0, 200)}));
    const auto &rounds = answer["partidas"];
    if (rounds.empty()) std::cout << texts->send_no_rounds;
    for (const auto &p : rounds)
        std::cout << fill(texts->send_round, {p.value("nombre", ""), std::to_string(p.value("puntos", 0)),
                                              std::to_string(p.value("nivel", 0)), std::to_string(p.value("puesto", 0))});
    if (answer.contains("id") && answer["id"].is_number())
        std::cout << fill(texts->send_replay, {origin + prefix + "/?replay=" + prefix + "/api/partidas/" +
                                               std::to_string(answer["id"].get<long long>())});
    if (!answer.value("a_tiempo", false))
        std::cout << texts->send_untimed;
    return 0;
}
