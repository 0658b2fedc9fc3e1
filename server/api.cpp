// The server's answers (see api.h).
//
// Index of this file
//   [SECTION] Errors
//   [SECTION] Per-address limits
//   [SECTION] Values of a request
//   [SECTION] Routes
//   [SECTION] The table and the recordings
//   [SECTION] Submissions and game tokens

#include "api.h"

#include "bounds.h"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <sys/random.h>
#include <time.h>

#include <cmath>
#include <cstdio>
#include <iostream>

namespace servidor {

using Json = nlohmann::ordered_json;
using httplib::Request;
using httplib::Response;

namespace {

// ============================================================================
// [SECTION] Errors
// ============================================================================
// A route throws an ApiError; guarded turns it, and a database that does
// not answer, into the answer (error_answer, http.cpp).

struct ApiError {
    int status;
    std::string message;
    int retry_after_s = 0;   // Retry-After, for 429 and 503
};

// route may change body_unread while it runs: post clears it once the body has been read whole.
// That is why it is a reference and is looked at only after a throw. Exceptions other than the two
// types caught here pass on to the caller.
template <class F>
void guarded(Response &res, bool &body_unread, F &&route) {
    try {
        route();
        return;
    } catch (const ApiError &e) {
        error_answer(res, e.status, e.message);
        if (e.retry_after_s > 0) res.set_header("Retry-After", std::to_string(e.retry_after_s));
    } catch (const StoreError &e) {
        // The database's own message goes to the log only; the client gets a fixed text.
        std::cerr << "zafiruna-servidor: " << e.what() << std::endl;
        error_answer(res, 503, "la base de datos no responde");
        res.set_header("Retry-After", "5");
    }
    // The rest of a body not read would be taken for the next request.
    if (body_unread) HttpServer::close_after_response(res);
}

// JSON as the API sends it: UTF-8, with <, > and & written as escapes, so
// that a name shown by a careless page cannot become markup.
std::string json_text(const Json &j) {
    // Without the replace handler, dump throws on a string that is not valid UTF-8. The false
    // leaves non-ASCII characters as they are instead of escaping them.
    const std::string plain = j.dump(-1, ' ', false, Json::error_handler_t::replace);
    std::string out;
    out.reserve(plain.size() + 16);
    // Working on the finished text is enough: outside its strings JSON has no <, > or &, and the
    // bytes of a longer UTF-8 sequence are all 0x80 or above, so none of them matches.
    for (const char c : plain) {
        if (c == '<')
            out += "\\u003c";
        else if (c == '>')
            out += "\\u003e";
        else if (c == '&')
            out += "\\u0026";
        else
            out += c;
    }
    return out + "\n";
}

// The length of the UTF-8 sequence at s[at], 0 when it is none (a stray
// continuation byte, an overlong or cut sequence, a surrogate).
size_t utf8_length(const std::string &s, size_t at) {
    const unsigned char c = s[at];
    if (c < 0x80) return 1;
    // 0xc0 and 0xc1 could only begin an overlong pair, and above 0xf4 the code would pass
    // U+10FFFF, so they count as none, like the continuation bytes 0x80 to 0xbf.
    const size_t n = c >= 0xf0 ? (c <= 0xf4 ? 4 : 0) : c >= 0xe0 ? 3 : c >= 0xc2 ? 2 : 0;
    if (n == 0 || at + n > s.size()) return 0;
    // The mask keeps the payload bits of the first byte: 0x1f for two bytes, 0x0f for three, 0x07
    // for four. For c3 b1 this gives 3, and the loop makes it 3 << 6 | 0x31 = 0xf1.
    uint32_t code = c & (0x3f >> (n - 1));
    for (size_t k = 1; k < n; k++) {
        const unsigned char d = s[at + k];
        if ((d & 0xc0) != 0x80) return 0;
        code = code << 6 | (d & 0x3f);
    }
    // Two bytes need no range check, since a first byte of 0xc2 or more already gives at least
    // 0x80. For three, e0 80 80 would give 0 and is refused as overlong; for four, f4 90 80 80
    // would give 0x110000, which is too high.
    const bool shortest = (n == 3 && code >= 0x800) || (n == 4 && code >= 0x10000 && code <= 0x10ffff) || n == 2;
    return shortest && !(code >= 0xd800 && code <= 0xdfff) ? n : 0;
}

// s as a JSON string, as json_text writes one: a byte that is no UTF-8
// as U+FFFD.  The table's rows are written by hand: it is the answer read
// most, and a tree of JSON values per row costs more than the database.
void append_json_string(std::string &out, const std::string &s) {
    static const char hex[] = "0123456789abcdef";
    out += '"';
    for (size_t at = 0; at < s.size();) {
        const unsigned char c = s[at];
        const size_t n = utf8_length(s, at);
        if (n == 0) {
            // Only one byte is skipped, so a good character right after a bad byte is still found.
            // A sequence cut to e2 82 at the end gives two U+FFFD.
            out += "\\ufffd";
            at++;
        } else if (n > 1) {
            out.append(s, at, n);
            at += n;
        } else {
            if (c == '"' || c == '\\') {
                out += '\\';
                out += char(c);
            } else if (c < 0x20 || c == '<' || c == '>' || c == '&') {
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 15];
            } else {
                out += char(c);
            }
            at++;
        }
    }
    out += '"';
}

void send_json(Response &res, int status, const Json &j, const char *cache = "no-cache") {
    res.status = status;
    res.set_header("Cache-Control", cache);
    res.set_content(json_text(j), kJsonType);
}

// Wall-clock time, because it is stored and shown as a date. The limits and the table cache use a
// steady clock instead, which setting the system's time does not move.
int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// ============================================================================
// [SECTION] Per-address limits
// ============================================================================

double Buckets::refilled(const Bucket &b, Clock::time_point now) const {
    // Tokens come back evenly, per_minute_ / 60 a second, up to a full bucket. With 6 a minute, a
    // bucket left at 0.5 holds 2 after 15 s. The bucket itself is not changed here; take writes
    // the result back.
    const double s = std::chrono::duration<double>(now - b.at).count();
    return std::min<double>(per_minute_, b.tokens + s * per_minute_ / 60.0);
}

int Buckets::take(const std::string &address, Clock::time_point now) {
    // Returning here also keeps the division by per_minute_ below away from zero.
    if (per_minute_ <= 0) return 0;
    std::lock_guard<std::mutex> lock(mutex_);
    // The sweep runs only when the map is at its limit, so most of the bookkeeping costs nothing
    // on an ordinary call. It drops the addresses that have been quiet long enough to refill.
    if (buckets_.size() >= kTrackedAddresses) {
        // A full bucket is the same as none.
        for (auto it = buckets_.begin(); it != buckets_.end();)
            it = refilled(it->second, now) >= per_minute_ ? buckets_.erase(it) : std::next(it);
        // When no bucket has refilled, all are dropped: memory stays bounded, and every address
        // starts again with a full bucket.
        if (buckets_.size() >= kTrackedAddresses) buckets_.clear();
    }
    // try_emplace leaves an existing bucket as it is; a new address starts full, so its first
    // request passes.
    auto [it, made] = buckets_.try_emplace(address, Bucket{double(per_minute_), now});
    Bucket &b = it->second;
    // This must come before b.at is set, since refilled measures the time from the old b.at. The
    // fraction of a token stays in b.tokens, so asking again while refused neither loses refill
    // nor lengthens the wait.
    b.tokens = refilled(b, now);
    b.at = now;
    if (b.tokens >= 1) {
        b.tokens -= 1;
        return 0;
    }
    // The time until the bucket holds one whole token, rounded up: with 6 a minute and 0.25 left,
    // 0.75 * 60 / 6 = 7.5, so 8 s. It is at least 1 because 0 means the address may go.
    return std::max(1, int(std::ceil((1 - b.tokens) * 60.0 / per_minute_)));
}

// ============================================================================
// [SECTION] Recent table reads
// ============================================================================

std::shared_ptr<const std::string> TableCache::find(const std::string &key, Clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = kept_.find(key);
    // An expired entry is not erased here; it stays until keep replaces it or the map is cleared.
    if (it == kept_.end() || now - it->second.made >= std::chrono::milliseconds(kTableCacheMs)) return nullptr;
    // The caller shares ownership, so the text outlives a forget or a keep by another thread while
    // it is being sent.
    return it->second.body;
}

void TableCache::keep(const std::string &key, std::shared_ptr<const std::string> body, Clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex_);
    // There is no order of eviction: a full map is emptied whole, which costs only some more reads
    // of the database.
    if (kept_.size() >= kCachedTables) kept_.clear();
    kept_[key] = {std::move(body), now};
}

void TableCache::forget() {
    std::lock_guard<std::mutex> lock(mutex_);
    kept_.clear();
}

// ============================================================================
// [SECTION] Values of a request
// ============================================================================

namespace {

// A whole number of at most 18 digits, no sign, within [low, high]; -1
// for anything else.
int64_t whole_number(const std::string &text, int64_t low, int64_t high) {
    // Eighteen digits stay below 10^18, which fits in an int64_t, so the loop cannot overflow.
    // Leading zeros are accepted: "007" is 7. Since -1 means failure, low must not be negative.
    if (text.empty() || text.size() > 18) return -1;
    int64_t v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return -1;
        v = v * 10 + (c - '0');
    }
    return v >= low && v <= high ? v : -1;
}

// A query parameter given once, or "" when absent; twice is refused.
std::string parameter(const Request &req, const char *name) {
    if (req.get_param_value_count(name) > 1) throw ApiError{400, std::string("el parametro ") + name + " va una vez"};
    // A parameter given with no value, as in "nivel=", also yields "" and so counts as absent to
    // the callers.
    return req.get_param_value(name);
}

// The start levels of the game: 1 to 7.
constexpr int kLevels = 7;
// A game token: 16 random bytes, in hex.
constexpr size_t kTokenBytes = 16;

// Two lower-case digits per byte. submit accepts a token only in this form, so a change here must
// be made there too.
std::string hex(const unsigned char *bytes, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t k = 0; k < n; k++) {
        out += digits[bytes[k] >> 4];
        out += digits[bytes[k] & 15];
    }
    return out;
}

// The digest of the raw bytes, as 64 hex digits. submit uses it to recognise a recording that was
// sent before.
std::string sha256(const std::string &bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (!EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_sha256(), nullptr))
        throw ApiError{500, "no se pudo calcular la huella de la grabacion"};
    return hex(digest, n);
}

// ISO 8601 in UTC, to the second.
std::string iso_date(int64_t ms) {
    // The milliseconds are dropped, not rounded: 1999 gives 1970-01-01T00:00:01Z.
    const time_t s = time_t(ms / 1000);
    tm g;
    gmtime_r(&s, &g);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &g);
    return text;
}

}  // namespace

// The client's address: the peer's, or behind the balancer named by
// --proxy, the last one its X-Forwarded-For adds.
std::string Api::client(const Request &req) const {
    // The header counts only when the peer is the balancer itself; otherwise a client could choose
    // the address its limit is counted under. The comparison is of text, so the option must be
    // spelled as httplib gives remote_addr.
    if (options_.proxy.empty() || req.remote_addr != options_.proxy || !req.has_header("X-Forwarded-For"))
        return req.remote_addr;
    std::string forwarded = req.get_header_value("X-Forwarded-For");
    // With no comma, find_last_of gives npos and npos + 1 is 0, so the whole value is kept. From
    // "a, b" this leaves " b", and the next two lines trim it to "b". A value of blanks ends up
    // empty and falls back to the peer.
    forwarded = forwarded.substr(forwarded.find_last_of(',') + 1);
    forwarded.erase(0, forwarded.find_first_not_of(" \t"));
    forwarded.erase(forwarded.find_last_not_of(" \t") + 1);
    return forwarded.empty() ? req.remote_addr : forwarded;
}

// Passing the check spends a token, whatever becomes of the request afterwards. The wait goes out
// both in the message and as Retry-After.
void Api::limit(Buckets &buckets, const Request &req) {
    const int wait_s = buckets.take(client(req), Buckets::Clock::now());
    if (wait_s > 0)
        throw ApiError{429, "demasiadas peticiones desde esta direccion: vuelve a intentarlo en " +
                                std::to_string(wait_s) + " s",
                       wait_s};
}

// ============================================================================
// [SECTION] Routes
// ============================================================================
// Every path that is not the API's is the page's.  POST bodies are read
// here, as they come, so that none grows past kMaxRecordingBytes.

Api::Api(Store &store, Verifiers &verifiers, Page &page, const ApiOptions &options)
    : store_(store), verifiers_(verifiers), page_(page), options_(options),
      submissions_(options.submissions_per_minute), tokens_(options.tokens_per_minute) {}

void Api::install(HttpServer &server) {
    server.set_payload_max_length(kMaxRecordingBytes);
    // httplib sends HEAD requests through the Get handlers too.
    server.Get(".*", [this](const Request &req, Response &res) { get(req, res); });
    server.Post(".*", [this](const Request &req, Response &res, const httplib::ContentReader &reader) {
        post(req, res, reader);
    });
    // Other methods have no route: 405, their body left unread.
    const auto refuse = [](const Request &req, Response &res, const httplib::ContentReader &) {
        // Always true, so guarded closes the connection after each of these refusals, whether or
        // not there was a body.
        bool unread = true;
        guarded(res, unread, [&] {
            const bool api = req.path.rfind("/api/", 0) == 0;
            res.set_header("Allow", api ? "GET, POST" : "GET, HEAD");
            throw ApiError{405, "metodo no admitido: " + req.method};
        });
    };
    server.Put(".*", refuse);
    server.Patch(".*", refuse);
    server.Delete(".*", refuse);
    // httplib's Options takes no handler with a content reader, so an empty one is passed; refuse
    // never calls it.
    server.Options(".*", [refuse](const Request &req, Response &res) { refuse(req, res, {nullptr, nullptr}); });
}

void Api::get(const Request &req, Response &res) {
    bool unread = false;
    guarded(res, unread, [&] {
        const std::string &p = req.path;
        if (p.rfind("/api/", 0) != 0) return page_.serve(req, res);
        if (p == "/api/tabla") return table(req, res);
        if (p == "/api/salud") return health(res);
        // 14 is the length of "/api/partidas/". An empty ID is left to recording, which answers
        // 400.
        if (p.rfind("/api/partidas/", 0) == 0) return recording(p.substr(14), res);
        if (p == "/api/partidas" || p == "/api/fichas") {
            res.set_header("Allow", "POST");
            throw ApiError{405, "a " + p + " se le envia con POST"};
        }
        throw ApiError{404, "no hay tal cosa en la API: " + p};
    });
}

void Api::post(const Request &req, Response &res, const httplib::ContentReader &reader) {
    // A body without a length and not chunked is none (httplib would read
    // it until the connection closed).
    const uint64_t declared = req.get_header_value<uint64_t>("Content-Length");
    const bool has_body = declared > 0 || req.has_header("Transfer-Encoding");
    bool unread = has_body;
    guarded(res, unread, [&] {
        const std::string &p = req.path;
        if (p != "/api/partidas" && p != "/api/fichas") {
            res.set_header("Allow", p.rfind("/api/", 0) == 0 ? "GET" : "GET, HEAD");
            throw ApiError{405, "a " + p + " no se le envia con POST"};
        }
        Buckets &buckets = p == "/api/partidas" ? submissions_ : tokens_;
        // The limit comes before the body is read, so an address over it does not make the server
        // take in a recording. unread is still true for a request with a body, and guarded then
        // closes the connection.
        limit(buckets, req);
        if (p == "/api/fichas") return token(req, res);
        const std::string type = req.get_header_value("Content-Type");
        // Only the start is compared, so parameters after the type are accepted.
        if (type.rfind("application/octet-stream", 0) != 0)
            throw ApiError{415, "la grabacion se envia como application/octet-stream"};
        // A declared length is refused before anything is read. A chunked body declares none, so
        // the reader below has to count as well.
        if (declared > kMaxRecordingBytes) throw ApiError{413, "la grabacion pasa de 1 MiB"};
        std::string body;
        bool too_big = false;
        if (has_body) {
            const bool whole = reader([&](const char *data, size_t n) {
                // Checked before the append, so body never holds more than kMaxRecordingBytes.
                // Returning false stops the reader, which then reports that the body was not read
                // whole.
                too_big = body.size() + n > kMaxRecordingBytes;
                if (!too_big) body.append(data, n);
                return !too_big;
            });
            unread = !whole;
            // A reading that stopped has two causes: the size, answered with 413 below, or a body
            // that broke off, answered here.
            if (!whole && !too_big) throw ApiError{400, "la grabacion llego cortada"};
        }
        if (too_big) throw ApiError{413, "la grabacion pasa de 1 MiB"};
        submit(req, res, body);
    });
}

// ============================================================================
// [SECTION] The table and the recordings
// ============================================================================

void Api::table(const Request &req, Response &res) {
    TableQuery q;
    const std::string level = parameter(req, "nivel"), rows = parameter(req, "n"), all = parameter(req, "todas");
    // The assignment is part of the test: whole_number gives -1 for bad text or a level out of
    // range. An absent parameter leaves the default of TableQuery.
    if (!level.empty() && (q.level = int(whole_number(level, 1, kLevels))) < 0)
        throw ApiError{400, "nivel va de 1 a " + std::to_string(kLevels) + ", no " + level};
    if (!rows.empty() && (q.rows = int(whole_number(rows, 1, kMaxTableRows))) < 0)
        throw ApiError{400, "n va de 1 a " + std::to_string(kMaxTableRows) + ", no " + rows};
    if (!all.empty() && all != "0" && all != "1") throw ApiError{400, "todas es 1 o 0, no " + all};
    q.all = all == "1";
    // Built from the parsed values, so n=5 and n=05 share an entry. Level 3, 20 rows and no todas
    // give "3/20/0"; the slashes keep different numbers from running together.
    const std::string key = std::to_string(q.level) + "/" + std::to_string(q.rows) + "/" + std::to_string(q.all);
    // Taken before the database is read, so the age of a kept answer includes the time of the
    // read.
    const auto now = TableCache::Clock::now();
    std::shared_ptr<const std::string> body = tables_.find(key, now);
    if (!body) {
        const std::vector<TableRow> rows = store_.table(q);
        std::string out = "[";
        out.reserve(rows.size() * 112 + 2);
        for (const TableRow &r : rows) {
            // Past the opening bracket there is already a row, so a comma is due.
            if (out.size() > 1) out += ',';
            out += "{\"puesto\":" + std::to_string(r.rank) + ",\"nombre\":";
            append_json_string(out, r.name);
            out += ",\"puntos\":" + std::to_string(r.points) + ",\"nivel\":" + std::to_string(r.level) +
                   ",\"fecha\":\"" + iso_date(r.date_ms) + "\",\"id\":" + std::to_string(r.id);
            // The field is present only with todas=1.
            if (q.all) out += r.in_time ? ",\"a_tiempo\":true" : ",\"a_tiempo\":false";
            out += '}';
        }
        out += "]\n";
        body = std::make_shared<const std::string>(std::move(out));
        tables_.keep(key, body, now);
    }
    res.status = 200;
    res.set_header("Cache-Control", "no-cache");
    res.set_content(*body, kJsonType);
}

void Api::recording(const std::string &id, Response &res) {
    // The limit of 18 digits in whole_number is reached long before INT64_MAX, so here the range
    // only excludes 0.
    const int64_t number = whole_number(id, 1, INT64_MAX);
    if (number < 0) throw ApiError{400, "el id de una partida es un numero: no " + id};
    std::optional<std::string> bytes = store_.recording(number);
    if (!bytes) throw ApiError{404, "no hay partida " + id};
    res.status = 200;
    // A kept recording never changes.
    res.set_header("Cache-Control", "public, max-age=86400");
    // id can go into the header unescaped because whole_number has let through nothing but digits.
    res.set_header("Content-Disposition", "attachment; filename=\"partida-" + id + ".rec\"");
    res.set_content(std::move(*bytes), "application/octet-stream");
}

void Api::health(Response &res) {
    // A StoreError from here becomes the 503 of guarded, so the 200 below is sent only if the
    // check returns.
    store_.check();
    send_json(res, 200,
              {{"estado", "bien"},
               {"verificando", verifiers_.running()},
               {"en_espera", verifiers_.waiting()}},
              "no-store");
}

// ============================================================================
// [SECTION] Submissions and game tokens
// ============================================================================

namespace {

// The named rounds of a verifier's report, and the recorded time of all.
Submission rounds_of(const nlohmann::json &report) {
    Submission s;
    const auto rounds = report.find("partidas");
    if (rounds == report.end() || !rounds->is_array()) throw ApiError{500, "el verificador no dio las partidas"};
    try {
        for (const auto &r : *rounds) {
            const int64_t length = r.at("duracion_ms").get<int64_t>();
            // Counted before the name is looked at, so unnamed rounds add to played_ms too. A
            // named round of 60000 ms and an unnamed one of 30000 give 90000 and one entry in
            // rounds. A negative length adds nothing.
            s.played_ms += std::max<int64_t>(length, 0);
            const auto name = r.find("nombre");
            if (name == r.end() || !name->is_string() || name->get<std::string>().empty()) continue;
            s.rounds.push_back({name->get<std::string>(), r.at("puntos").get<int>(), r.at("nivel").get<int>(), length});
        }
    } catch (const nlohmann::json::exception &) {
        // A missing or mistyped field is answered with 500, not 4xx, because the report comes from
        // the verifier and not from the client.
        throw ApiError{500, "el verificador dio partidas sin sentido"};
    }
    return s;
}

}  // namespace

// The cheap checks come first and the verifier last before storing: form, token, hash, a look in
// the store, then the verification. Every refusal is a throw, so the code after each step can rely
// on it.
void Api::submit(const Request &req, Response &res, const std::string &body) {
    if (body.empty()) throw ApiError{400, "falta la grabacion"};
    const std::string token = parameter(req, "ficha");
    if (!token.empty() && (token.size() != 2 * kTokenBytes || token.find_first_not_of("0123456789abcdef") != std::string::npos))
        throw ApiError{400, "ficha no valida: " + token.substr(0, 64)};
    const std::string hash = sha256(body);
    // This spares the verification of a known recording. The same one may still arrive in another
    // request while this one is verified, so the outcome of add is checked for a duplicate again.
    if (store_.known(hash)) throw ApiError{409, "esta grabacion ya esta en la tabla"};

    std::optional<std::future<Verdict>> coming = verifiers_.verify(body);
    if (!coming) throw ApiError{503, "todos los verificadores estan ocupados: vuelve a intentarlo en un momento", 5};
    // Blocks the thread of this request until the verdict is there.
    const Verdict v = coming->get();
    // Only kEqual goes on to be stored. The verifier's reason is shown to the client in the 422
    // and 503 cases; for kFailed it goes to the log.
    switch (v.kind) {
    case Verdict::kEqual: break;
    case Verdict::kParts:
    case Verdict::kRefused:
    case Verdict::kTooCostly: throw ApiError{422, v.reason};
    case Verdict::kTimedOut: throw ApiError{503, v.reason + ": vuelve a intentarlo en un momento", 5};
    case Verdict::kFailed:
        std::cerr << "zafiruna-servidor: " << v.reason << std::endl;
        throw ApiError{500, "no se pudo verificar la grabacion"};
    }

    Submission s = rounds_of(v.report);
    s.bytes = body;
    s.hash = hash;
    s.received_ms = now_ms();
    s.token = token;
    const Stored stored = store_.add(s);
    // Done only when a row was really added; the next read of the table then goes to the database.
    if (stored.outcome == Stored::kStored) tables_.forget();
    switch (stored.outcome) {
    case Stored::kStored: break;
    case Stored::kDuplicate: throw ApiError{409, "esta grabacion ya esta en la tabla"};
    case Stored::kUnknownToken: throw ApiError{422, "ficha desconocida o caducada"};
    case Stored::kTooSoon:
        // Rounded up to whole seconds: 61001 ms is shown as 62 s.
        throw ApiError{422, "la partida llega antes de lo que dura: la ficha se dio hace menos de " +
                                std::to_string((s.played_ms + 999) / 1000) + " s"};
    }
    Json rounds = Json::array();
    // The nested braces make a JSON object, because each inner pair begins with a string.
    for (const Placed &p : stored.rounds)
        rounds.push_back({{"nombre", p.name}, {"puntos", p.points}, {"nivel", p.level}, {"puesto", p.rank}});
    res.set_header("Location", "/api/partidas/" + std::to_string(stored.id));
    send_json(res, 201, {{"id", stored.id}, {"partidas", rounds}, {"a_tiempo", stored.in_time}}, "no-store");
}

void Api::token(const Request &, Response &res) {
    unsigned char bytes[kTokenBytes];
    // Fewer bytes than asked for count as failure too, so a token is never made from a partly
    // filled buffer.
    if (getrandom(bytes, sizeof bytes, 0) != ssize_t(sizeof bytes)) throw ApiError{500, "no hay azar para una ficha"};
    const std::string token = hex(bytes, sizeof bytes);
    // Stored before it is sent: if the store throws, the client gets an error instead of a token
    // that was not recorded.
    store_.add_token(token, now_ms());
    send_json(res, 201, {{"ficha", token}}, "no-store");
}

}  // namespace servidor
