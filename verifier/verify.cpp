// xzafi-verifica: replays a recording of the game on the headless library,
// as fast as it goes, and says in one JSON object on stdout whether the
// game, given the recorded inputs, showed every recorded picture, and what
// each of its rounds scored.  The game is the game's own code (its main
// renamed); this file adds the command line, the checks a whole recording
// must pass before it is replayed, and the account at the end.
//
//   xzafi-verifica [--limite-bytes N] [--limite-ms N] FILE|-
//
// Status 0: every picture equal; 1: the game parts from the recording; 2:
// not a whole recording of this game (then {"error": ...}); 3: the verifier
// cannot work (its usage, its data files).  It reads no score file and no
// settings (the recorded game's table comes from the recording), opens no
// window, plays no sound and reads no clock.
//
// Index of this file
//   [SECTION] Limits and the command line
//   [SECTION] The recording's time
//   [SECTION] Checks before the replay
//   [SECTION] The rounds and the account

#include "bounds.h"
#include "recording.h"
#include "xzafi.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

int xzafi_main(int argc, char **argv);

namespace {

using Json = nlohmann::ordered_json;
using recording::Record;

// ============================================================================
// [SECTION] Limits and the command line
// ============================================================================
// The limits are the server's: a recording larger or longer than it takes
// is refused before it is replayed, so that no submission costs more than
// replaying one of the longest games it takes.

constexpr int64_t kDefaultBytes = servidor::kMaxRecordingBytes;
constexpr int64_t kDefaultMs = servidor::kMaxRecordingMs;
const char kUsage[] = "uso: xzafi-verifica [--limite-bytes N] [--limite-ms N] FICHERO|-\n";

int json_fd = -1;   // the real standard output: only the account goes there

// Writes the one JSON object and ends the program with status.
[[noreturn]] void answer(const Json &j, int status) {
    const std::string text = j.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    if (!write_all(json_fd, reinterpret_cast<const unsigned char *>(text.data()), text.size())) _exit(3);
    fflush(stderr);
    _exit(status);
}

[[noreturn]] void refuse(const std::string &why) { answer(Json{{"error", why}}, 2); }

[[noreturn]] void cannot_work(const std::string &why) {
    fprintf(stderr, "xzafi-verifica: %s\n", why.c_str());
    answer(Json{{"error", why}}, 3);
}

struct Options {
    int64_t bytes = kDefaultBytes, ms = kDefaultMs;
    const char *file = nullptr;
};

// A limit's value: digits, 1 up to 2^53 (what a JSON number keeps whole).
std::optional<int64_t> limit_value(const char *text) {
    if (!*text || strspn(text, "0123456789") != strlen(text) || strlen(text) > 16) return std::nullopt;
    const int64_t v = strtoll(text, nullptr, 10);
    if (v < 1 || v > (int64_t(1) << 53)) return std::nullopt;
    return v;
}

Options parse(int argc, char **argv) {
    Options o;
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        if (arg == "--limite-bytes" || arg == "--limite-ms") {
            const auto v = i + 1 < argc ? limit_value(argv[++i]) : std::nullopt;
            if (!v) cannot_work(arg + " va con un numero de 1 en adelante\n" + kUsage);
            (arg == "--limite-bytes" ? o.bytes : o.ms) = *v;
        } else if ((arg.size() > 1 && arg[0] == '-') || o.file) {
            cannot_work("opcion desconocida: " + arg + "\n" + kUsage);
        } else {
            o.file = argv[i];
        }
    }
    if (!o.file) cannot_work(std::string("falta la grabacion\n") + kUsage);
    return o;
}

// The file's bytes, or standard input's for "-", up to one byte past limit.
std::vector<uint8_t> read_input(const char *file, int64_t limit) {
    const bool in = strcmp(file, "-") == 0;
    const int fd = in ? 0 : open(file, O_RDONLY | O_CLOEXEC);
    if (fd < 0) refuse(std::string("no se puede leer ") + file + ": " + strerror(errno));
    std::vector<uint8_t> bytes;
    uint8_t buf[65536];
    while (int64_t(bytes.size()) <= limit) {
        const ssize_t n = read(fd, buf, size_t(std::min<int64_t>(sizeof buf, limit + 1 - int64_t(bytes.size()))));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) refuse(std::string("no se puede leer ") + file + ": " + strerror(errno));
        if (n == 0) break;
        bytes.insert(bytes.end(), buf, buf + n);
    }
    if (!in) close(fd);
    if (int64_t(bytes.size()) > limit)
        refuse("la grabacion pasa de " + std::to_string(limit) + " bytes, lo mas que se admite");
    return bytes;
}

// ============================================================================
// [SECTION] The recording's time
// ============================================================================
// A recording's time is the clock the game read where it read it (its
// centiseconds, wrapping every 4096 s), and where it did not (the intro,
// the name entry), the lengths of the waits that ended woken or by
// esperax; a timed wait's length the next reading shows.  A reading that
// moved more than a minute beyond what the waits since the last one
// account for is the time of day set forward or back: the waits count.

class Timeline {
public:
    void take(const Record &r) {
        if (r.kind == recording::kWait || r.kind == recording::kUnits) {
            waited_ += r.waited_ms;
            return;
        }
        if (r.kind != recording::kClock) return;
        const int64_t cs = (r.value % kWrapCs + kWrapCs) % kWrapCs;
        if (read_) {
            int64_t ms = (cs - last_cs_ + kWrapCs) % kWrapCs * 10;
            // A pause longer than the clock's wrap: the waits tell its turns.
            if (waited_ > ms + kWrapMs / 2) ms += (waited_ - ms + kWrapMs / 2) / kWrapMs * kWrapMs;
            at_ += ms > waited_ + kJumpMs ? waited_ : ms;
        } else {
            at_ += waited_;
        }
        read_ = true;
        last_cs_ = cs;
        waited_ = 0;
    }
    int64_t now_ms() const { return at_ + waited_; }

private:
    static constexpr int64_t kWrapCs = CLOCK_RANGE, kWrapMs = kWrapCs * 10, kJumpMs = 60000;
    bool read_ = false;      // the clock has been read
    int64_t last_cs_ = 0;    // its last reading
    int64_t at_ = 0;         // the time then, ms
    int64_t waited_ = 0;     // ms the waits since then lasted
};

// ============================================================================
// [SECTION] Checks before the replay
// ============================================================================
// A whole recording of this game: its header readable, of xzafi, of the
// game's 320 x 200 picture at the depth the headless library shows (24,
// the browser's and a TrueColor X screen's); every record readable, none
// after the end record; within the time limit.  A stream that ends without
// its end record, or in the middle of a record, is a recording as it
// stands (the page's, a killed game's): it replays up to where it ends.

struct Scanned {
    recording::Header header;
    int64_t ms = 0;   // its recorded time
};

Scanned scan(const std::vector<uint8_t> &bytes, int64_t limit_ms) {
    Scanned s;
    recording::Reader reader;
    std::string why;
    if (!reader.open(bytes.data(), bytes.size(), s.header, why)) refuse(why);
    const recording::Header &h = s.header;
    if (h.program != RECORDED_NAME) refuse("es una grabacion de " + h.program + ", no de " + RECORDED_NAME);
    if (h.width != 320 || h.height != 200)
        refuse("la grabacion es de una imagen de " + std::to_string(h.width) + "x" + std::to_string(h.height) +
               ", no de 320x200");
    if (h.depth != 24)
        refuse("la grabacion es de profundidad " + std::to_string(h.depth) +
               ": aqui solo se comparan las imagenes de profundidad 24");
    Timeline time;
    Record r;
    bool ended = false;
    for (int read; (read = reader.next(r, why)) != 0;) {
        if (read < 0) refuse("grabacion danada en el byte " + std::to_string(reader.offset()) + ": " + why);
        if (ended) refuse("la grabacion sigue despues de su final, en el byte " + std::to_string(reader.offset()));
        ended = r.kind == recording::kEnd;
        time.take(r);
        if (time.now_ms() > limit_ms)
            refuse("la grabacion dura mas de " + std::to_string(limit_ms) + " ms, lo mas que se admite");
    }
    s.ms = time.now_ms();
    return s;
}

// ============================================================================
// [SECTION] The rounds and the account
// ============================================================================
// The game tells each round's start, GAME OVER and name (watch_round); a
// second reader walks the recording in step with the replay, for the time
// at each.  At the end, however it comes (the recording's end, the game's
// own), the account goes out and the program ends with its status.

struct Round {
    int level = 0, score = 0;
    std::optional<std::string> name;   // UTF-8
    uint64_t start_step = 0;
    std::optional<int64_t> start_ms, end_ms;   // the round's first clock reading; GAME OVER
    bool over = false;
};

struct Verification {
    std::vector<uint8_t> bytes;   // the recording, which both readers read where it is
    Scanned scanned;
    std::vector<Round> rounds;
    recording::Reader walker;   // the second reader
    Timeline time;
    uint64_t walked = 0;        // records it has read
} verification;

// Walks the second reader up to the replay's step.
void walk_to(uint64_t step) {
    Verification &v = verification;
    Record r;
    std::string why;
    while (v.walked < step && v.walker.next(r, why) == 1) {
        v.walked++;
        v.time.take(r);
        if (r.kind == recording::kClock && !v.rounds.empty() && !v.rounds.back().start_ms &&
            v.walked > v.rounds.back().start_step)
            v.rounds.back().start_ms = v.time.now_ms();
    }
}

void on_round(RoundMoment moment) {
    std::vector<Round> &rounds = verification.rounds;
    walk_to(core::replay_account().steps);
    switch (moment) {
    case RoundMoment::started: {
        Round r;
        r.level = nivel;
        r.start_step = core::replay_account().steps;
        rounds.push_back(r);
        break;
    }
    case RoundMoment::over:
        if (rounds.empty()) break;
        rounds.back().score = pu;
        rounds.back().over = true;
        rounds.back().end_ms = verification.time.now_ms();
        break;
    case RoundMoment::named:
        // The entry takes the name of the round just over, the 7 bytes the table keeps.
        if (!rounds.empty() && rounds.back().over && !rounds.back().name)
            rounds.back().name = utf8_of(std::string(VARI, strnlen(VARI, 7)));
        break;
    }
}

// How the replay stands at the end: parted (with where, and how), or not.
void judge_end(core::ReplayAccount &a) {
    Verification &v = verification;
    walk_to(a.steps);
    Record next;
    std::string why;
    const int read = v.walker.next(next, why);
    const auto part = [&](const char *what) {
        if (a.parted) return;
        a.parted = true;
        a.parted_step = a.steps;
        a.parted_frame = a.frames;
        a.parted_why = what;
    };
    if (a.end == core::ReplayAccount::kEndRecord)
        part("pide una entrada despues del final de la grabacion");
    else if (a.end == core::ReplayAccount::kRunning && read == 1 && next.kind != recording::kEnd)
        part("termina antes que la grabacion");
}

void account_at_exit() {
    core::ReplayAccount a = core::replay_account();
    // What the checks before the replay let through, the replay takes.
    if (a.end == core::ReplayAccount::kRefused) refuse("la grabacion no se puede repetir");
    judge_end(a);
    const int64_t end_ms = verification.time.now_ms();
    Json rounds = Json::array();
    for (Round &r : verification.rounds) {
        if (!r.over) r.score = pu;   // the round the recording ends in
        const int64_t from = r.start_ms.value_or(end_ms), to = r.end_ms.value_or(end_ms);
        rounds.push_back(Json{{"puntos", r.score},
                              {"nivel", r.level},
                              {"nombre", r.name ? Json(*r.name) : Json(nullptr)},
                              {"duracion_ms", std::max<int64_t>(to - from, 0)},
                              {"terminada", r.over}});
    }
    const recording::Header &h = verification.scanned.header;
    Json difference = nullptr;
    if (a.parted)
        difference = Json{{"paso", a.parted_step}, {"imagen", a.parted_frame}, {"motivo", a.parted_why}};
    answer(Json{{"programa", h.program},
                {"version", h.version},
                {"pasos", a.steps},
                {"imagenes", a.frames},
                {"iguales", !a.parted},
                {"diferencia", difference},
                {"partidas", rounds},
                {"duracion_ms", verification.scanned.ms}},
           a.parted ? 1 : 0);
}

}  // namespace

int main(int argc, char **argv) {
    // Standard output takes the account alone: what the library and the
    // game print there goes nowhere.
    json_fd = dup(1);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (json_fd < 0 || null < 0 || dup2(null, 1) < 0) return 3;
    close(null);

    const Options options = parse(argc, argv);
    const std::string dir = program_dir();
    for (const char *name : {"topaz.fon", "zafi.pcx"}) {
        FILE *f = open_data_file((dir + "/" + name).c_str());
        if (!f) cannot_work("falta " + std::string(name) + " en " + (dir.empty() ? "?" : dir));
        fclose(f);
    }
    Verification &v = verification;
    v.bytes = read_input(options.file, options.bytes);
    v.scanned = scan(v.bytes, options.ms);
    std::string why;
    recording::Header header;
    if (!v.walker.open(v.bytes.data(), v.bytes.size(), header, why) ||
        !core::replay_bytes(v.bytes.data(), v.bytes.size(), true, why))
        refuse(why);

    // The game as built, with its data files beside this program and no
    // home for a score file.
    data_dir = dir;
    score_dir = "";
    watch_round = on_round;
    atexit(account_at_exit);
    char name[] = "xzafi-verifica";
    char *args[] = {name, nullptr};
    return xzafi_main(1, args);
}
