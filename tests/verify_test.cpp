// xzafi-verifica, the program, with no display: the round that
// replay.record played through XTest (its recording, and the table the game
// saved and showed), whole and changed in the ways a submission could be;
// and games recorded headless by long_recording, against what the game
// itself had in them.  The verifier runs with DISPLAY unset: it must need
// no X server.

#include <gtest/gtest.h>

#include "files.h"
#include "recording_walk.h"
#include "scorefile.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Json = nlohmann::json;
using talotest::Bytes;
using talotest::read_file;
using talotest::TempDir;
using talotest::Walk;
using talotest::write_file;

std::string text_of(const Bytes &b) { return std::string(b.begin(), b.end()); }

fs::path replay_dir() {
    const char *d = getenv("TALO_REPLAY_DIR");
    return d && *d ? d : REPLAY_DIR;
}

struct Outcome {
    int status = -1;
    std::string out, err;
};

// program with args in dir, DISPLAY unset, standard input from in_path
// when given.
Outcome run(const std::string &program, const std::vector<std::string> &args, const std::string &dir,
            const std::string &in_path = "") {
    TempDir scratch("verify-run");
    const std::string out = scratch / "out", err = scratch / "err";
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    const pid_t pid = fork();
    if (pid == 0) {
        unsetenv("DISPLAY");
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int i = open(in_path.empty() ? "/dev/null" : in_path.c_str(), O_RDONLY);
        if (o < 0 || e < 0 || i < 0 || chdir(dir.c_str()) != 0 || dup2(i, 0) < 0) _exit(126);
        talotest::exec_with_output(argv, o, e, false);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    Outcome r;
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    r.out = text_of(read_file(out));
    r.err = text_of(read_file(err));
    return r;
}

// The verifier's one line of JSON; a null object when it is not one.
Json account(const Outcome &r) {
    if (r.out.empty() || r.out.back() != '\n' || r.out.find('\n') != r.out.size() - 1) return nullptr;
    return Json::parse(r.out, nullptr, false);
}

// The recorded round and what the game showed of it.
struct Round {
    Bytes bytes;
    Walk walk;
    int score = -1;            // ANA's, in the table it saved
    long long played_ms = 0;   // from its start to its end, as the recording test timed it
};

const Round &recorded_round() {
    static const Round r = [] {
        Round r;
        r.bytes = read_file(replay_dir() / "round.rec");
        r.walk = talotest::walk(r.bytes);
        const scorefile::Table table = scorefile::Table::from(read_file(replay_dir() / "round.pun"));
        for (int k = 0; k < scorefile::kEntries; k++)
            if (table.name(k) == "ANA") r.score = table.scores[size_t(k)];
        r.played_ms = atoll(text_of(read_file(replay_dir() / "round.txt")).c_str());
        return r;
    }();
    return r;
}

// The first record of kind from record k on, or the end.
size_t next_of(const Walk &w, size_t k, recording::Kind kind) {
    while (k < w.records.size() && w.records[k].kind != kind) k++;
    return k;
}

Bytes with_header(const std::string &program_line, const std::string &image_line) {
    const std::string h = "TALO-REPETICION 1\n" + program_line + "\n" + image_line + "\n\x48";
    return Bytes(h.begin(), h.end());
}

// ---- The recorded round ----------------------------------------------------

// A submission: the recorded round as it is or changed, the verifier's
// arguments, and what it must say.
struct Case {
    const char *name;
    std::function<Bytes(const Round &)> file;
    std::vector<std::string> args;   // before the file
    bool from_stdin;
    int status;
    std::function<void(const Round &, const Json &)> check;
};

void error_says(const Json &j, const std::string &text) {
    ASSERT_TRUE(j.is_object() && j.size() == 1 && j["error"].is_string()) << j;
    EXPECT_NE(j["error"].get<std::string>().find(text), std::string::npos) << j;
}

// The whole round: every picture equal, the score the table showed, the
// name typed, level 1, in about the time the round was played.
void whole_round(const Round &r, const Json &j) {
    ASSERT_TRUE(j.is_object()) << j;
    EXPECT_EQ(j["programa"], "xzafi");
    EXPECT_EQ(j["version"], XZAFI_VERSION);
    EXPECT_EQ(j["pasos"], r.walk.steps());
    EXPECT_EQ(j["imagenes"], r.walk.frames());
    EXPECT_EQ(j["iguales"], true);
    EXPECT_TRUE(j["diferencia"].is_null());
    ASSERT_EQ(j["partidas"].size(), 1u) << j;
    const Json &p = j["partidas"][0];
    EXPECT_EQ(p["puntos"], r.score);
    EXPECT_EQ(p["nivel"], 1);
    EXPECT_EQ(p["nombre"], "ANA");
    EXPECT_EQ(p["terminada"], true);
    EXPECT_GT(p["duracion_ms"].get<long long>(), 0);
    EXPECT_LT(p["duracion_ms"].get<long long>(), j["duracion_ms"].get<long long>());
    EXPECT_LE(j["duracion_ms"].get<long long>(), r.played_ms);
}

const Case kCases[] = {
    {"the round", [](const Round &r) { return r.bytes; }, {}, false, 0, whole_round},
    {"the round on standard input", [](const Round &r) { return r.bytes; }, {}, true, 0, whole_round},
    {"a picture's hash changed",
     [](const Round &r) {
         Bytes b = r.bytes;
         const size_t k = next_of(r.walk, r.walk.records.size() / 2, recording::kFrame);
         b[r.walk.start(k) + 2] ^= 1;
         return b;
     },
     {}, false, 1,
     [](const Round &r, const Json &j) {
         const size_t k = next_of(r.walk, r.walk.records.size() / 2, recording::kFrame);
         size_t frame = 0;
         for (size_t i = 0; i <= k; i++) frame += r.walk.records[i].kind == recording::kFrame;
         EXPECT_EQ(j["iguales"], false);
         EXPECT_EQ(j["diferencia"]["paso"], k + 1) << j;
         EXPECT_EQ(j["diferencia"]["imagen"], frame) << j;
         EXPECT_EQ(j["diferencia"]["motivo"], "la imagen es otra");
     }},
    {"the first drop made a move to the right",
     [](const Round &r) {
         // The first space pressed and let go, as XTest's taps come in one
         // reading: each event's character byte, after the tag and the
         // count, its kind before it (these keys have no name: tecla takes
         // one byte).
         Bytes b = r.bytes;
         for (size_t k = 0; k < r.walk.records.size(); k++) {
             const auto &events = r.walk.records[k].events;
             if (r.walk.records[k].kind != recording::kEvents || events.empty() || events[0].car != ' ' ||
                 events[0].tipo != TALO_PULSA)
                 continue;
             for (size_t e = 0; e < events.size() && events[e].car == ' '; e++) b[r.walk.start(k) + 3 + 4 * e] = '9';
             return b;
         }
         return Bytes{};
     },
     {}, false, 1,
     [](const Round &, const Json &j) {
         EXPECT_EQ(j["iguales"], false);
         EXPECT_TRUE(j["diferencia"].is_object()) << j;
     }},
    {"the round cut in play",
     [](const Round &r) {
         const size_t k = next_of(r.walk, r.walk.records.size() / 3, recording::kFrame);
         return Bytes(r.bytes.begin(), r.bytes.begin() + long(r.walk.start(k)));
     },
     {}, false, 0,
     [](const Round &, const Json &j) {
         EXPECT_EQ(j["iguales"], true);
         ASSERT_EQ(j["partidas"].size(), 1u) << j;
         EXPECT_EQ(j["partidas"][0]["terminada"], false);
         EXPECT_TRUE(j["partidas"][0]["nombre"].is_null());
     }},
    {"an unknown record",
     [](const Round &r) {
         Bytes b = r.bytes;
         b.insert(b.begin() + long(r.walk.start(r.walk.records.size() / 2)), 0x4a);
         return b;
     },
     {}, false, 2, [](const Round &, const Json &j) { error_says(j, "registro desconocido"); }},
    {"records after the end",
     [](const Round &r) {
         Bytes b = r.bytes;
         b.push_back(0x41);
         return b;
     },
     {}, false, 2, [](const Round &, const Json &j) { error_says(j, "sigue despues de su final"); }},
    {"another program's",
     [](const Round &) { return with_header("programa otro 1.0", "imagen 320x200 24"); }, {}, false, 2,
     [](const Round &, const Json &j) { error_says(j, "es una grabacion de otro, no de xzafi"); }},
    {"another depth's",
     [](const Round &) { return with_header("programa xzafi " XZAFI_VERSION, "imagen 320x200 16"); }, {}, false, 2,
     [](const Round &, const Json &j) { error_says(j, "profundidad 16"); }},
    {"its header cut", [](const Round &r) { return Bytes(r.bytes.begin(), r.bytes.begin() + 30); }, {}, false, 2,
     [](const Round &, const Json &j) { error_says(j, "la cabecera de la grabacion esta cortada o danada"); }},
    {"empty", [](const Round &) { return Bytes{}; }, {}, true, 2,
     [](const Round &, const Json &j) { error_says(j, "no es una grabacion de TALO"); }},
    {"over a mebibyte",
     [](const Round &r) {
         Bytes b = r.bytes;
         b.resize(1048577, 0);
         return b;
     },
     {}, false, 2, [](const Round &, const Json &j) { error_says(j, "pasa de 1048576 bytes"); }},
    {"over two hours: a wait of two hours and a millisecond",
     [](const Round &r) {
         // 0x44: a wait woken after the varint's milliseconds, 7200001.
         Bytes b = r.bytes;
         b.insert(b.end() - 1, {0x44, 0x81, 0xba, 0xb7, 0x03});
         return b;
     },
     {}, false, 2, [](const Round &, const Json &j) { error_says(j, "dura mas de 7200000 ms"); }},
    {"over a limit given", [](const Round &r) { return r.bytes; }, {"--limite-ms", "1000"}, false, 2,
     [](const Round &, const Json &j) { error_says(j, "dura mas de 1000 ms"); }},
    {"a limit that is no number", [](const Round &r) { return r.bytes; }, {"--limite-bytes", "mil"}, false, 3,
     [](const Round &, const Json &j) { error_says(j, "--limite-bytes va con un numero"); }},
};

TEST(Verifier, JudgesTheRecordedRound) {
    const Round &round = recorded_round();
    ASSERT_TRUE(round.walk.opened && round.walk.records.size() > 100)
        << "no recording in " << replay_dir() << ": run the replay.record entry first";
    ASSERT_GT(round.score, 0) << "no score of ANA's in " << replay_dir() / "round.pun";
    TempDir dir("verify");
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        const Bytes file = c.file(round);
        ASSERT_TRUE(c.status == 2 || !file.empty()) << "no such change in the recording";
        ASSERT_TRUE(write_file(dir / "sent.rec", file));
        std::vector<std::string> args = c.args;
        args.push_back(c.from_stdin ? "-" : dir / "sent.rec");
        const Outcome r = run(XZAFI_VERIFICA_PATH, args, dir.path(), c.from_stdin ? dir / "sent.rec" : "");
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        const Json j = account(r);
        ASSERT_FALSE(j.is_null() || j.is_discarded()) << "not one line of JSON: " << r.out;
        c.check(round, j);
    }
    std::vector<std::string> left;
    for (const auto &e : fs::directory_iterator(dir.path())) left.push_back(e.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"sent.rec"}) << "the verifier wrote into its directory";
}

// ---- Games recorded headless ----------------------------------------------------

// A 10-minute game of many rounds by the scripted player: the verifier finds
// every picture equal, and for each round the level, the score and the name
// the game had.
TEST(Verifier, AgreesWithTheGameOnEveryRoundOfALongGame) {
    TempDir dir("verify-long");
    const Outcome made = run(LONG_RECORDING_PATH, {"10", dir / "long.rec", "3"}, TALO_RUN_DIR);
    ASSERT_EQ(made.status, 0) << made.err;
    // "ronda nivel N puntos P" per round, "nombre X" after one that took a name.
    std::vector<Json> rounds;
    std::istringstream lines(made.out);
    std::smatch m;
    for (std::string line; std::getline(lines, line);) {
        if (std::regex_match(line, m, std::regex("ronda nivel (\\d+)(?: puntos (\\d+))?")))
            rounds.push_back({{"nivel", std::stoi(m[1])}, {"puntos", m[2].matched ? std::stoi(m[2]) : -1},
                              {"nombre", nullptr}, {"terminada", m[2].matched}});
        else if (line.rfind("nombre ", 0) == 0 && !rounds.empty())
            rounds.back()["nombre"] = line.substr(7);
    }
    ASSERT_GT(rounds.size(), 3u) << made.out;

    const Outcome r = run(XZAFI_VERIFICA_PATH, {dir / "long.rec"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    const Json j = account(r);
    ASSERT_TRUE(j.is_object()) << r.out;
    EXPECT_EQ(j["iguales"], true);
    EXPECT_EQ(j["duracion_ms"].get<long long>() / 60000, 10);
    ASSERT_EQ(j["partidas"].size(), rounds.size()) << j;
    for (size_t k = 0; k < rounds.size(); k++) {
        SCOPED_TRACE("round " + std::to_string(k));
        Json p = j["partidas"][k];
        EXPECT_GT(p["duracion_ms"].get<long long>(), 0);
        p.erase("duracion_ms");
        if (!rounds[k]["terminada"]) p.erase("puntos"), rounds[k].erase("puntos");
        EXPECT_EQ(p, rounds[k]);
    }
}

}  // namespace
