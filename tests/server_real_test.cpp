// The world table's server with its real verifier (xzafi-verifica, beside
// it as built) on a real recording: the round that replay.record plays
// through XTest (the fixture leaves it with the table the game saved and
// showed), kept with that score on each database, and refused once changed
// in any way that matters; the installed game sending it.

// GoogleTest and httplib before recording.h, whose Xlib macros (None,
// Success) their names use.
#include <gtest/gtest.h>

#include "servers.h"

#include "files.h"
#include "recording.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using nlohmann::json;
using servertest::json_of;
using servertest::post_recording;

namespace {

using Round = servertest::RecordedRound;
Round recorded_round() { return servertest::recorded_round(REPLAY_DIR); }

// The recording with f applied to its records, written anew.
template <class F>
std::string rewritten(const std::string &bytes, F f) {
    recording::Reader reader;
    recording::Header header;
    std::string why;
    EXPECT_TRUE(reader.open(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), header, why)) << why;
    std::vector<recording::Record> records;
    recording::Record r;
    while (reader.next(r, why) == 1) records.push_back(r);
    f(records);
    talotest::TempDir dir("zafi-rewrite");
    const std::string path = dir / "r.rec";
    {
        recording::Writer w;
        EXPECT_TRUE(w.open(path.c_str(), why)) << why;
        w.start(header);
        for (const recording::Record &k : records) w.put(k);
        EXPECT_TRUE(w.finish());
    }
    return talotest::read_text(path);
}

// The first key press of the game's 9 turned into a 7: the piece goes
// the other way, and every picture after it differs.
std::string nine_pressed_as_seven(const std::string &bytes) {
    return rewritten(bytes, [](std::vector<recording::Record> &records) {
        for (recording::Record &r : records)
            for (Evento &e : r.events)
                if (e.tipo == TALO_PULSA && e.car == '9') {
                    e.car = '7';
                    e.codigo = 16;   // the 7's key on a PC keyboard, as X11 numbers it
                    return;
                }
        ADD_FAILURE() << "no 9 in the recording";
    });
}

// One byte changed: the last byte of the hash of the recording's hundredth
// picture.
std::string one_byte_changed(const std::string &bytes) {
    recording::Reader reader;
    recording::Header header;
    std::string why;
    EXPECT_TRUE(reader.open(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), header, why)) << why;
    recording::Record r;
    for (int frames = 0; reader.next(r, why) == 1;)
        if (r.kind == recording::kFrame && ++frames == 100) {
            std::string changed = bytes;
            changed[reader.offset() - 1] ^= 0x5a;
            return changed;
        }
    ADD_FAILURE() << "fewer than 100 pictures in the recording";
    return bytes;
}

class RealRecording : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.made());
        round_ = recorded_round();
        ASSERT_FALSE(round_.bytes.empty()) << "no recording in " << round_.dir << ": run replay.record first";
        ASSERT_GT(round_.score, 0);
        std::string base = dir_ / "tabla.db";
        if (std::string(GetParam()) == "postgresql") {
            servertest::Postgres &pg = servertest::Postgres::shared();
            if (!pg.available()) GTEST_SKIP() << pg.why();
            base = pg.new_database();
        }
        server_ = std::make_unique<servertest::Server>(SERVIDOR_PATH,
                                                       std::vector<std::string>{"--base", base, "--envios-por-minuto", "0"});
        ASSERT_TRUE(server_->started()) << server_->errors();
        client_ = std::make_unique<httplib::Client>(server_->url());
    }
    void TearDown() override {
        if (server_) {
            EXPECT_EQ(server_->stop(), 0) << server_->errors();
        }
    }

    talotest::TempDir dir_{"zafi-real"};
    Round round_;
    std::unique_ptr<servertest::Server> server_;
    std::unique_ptr<httplib::Client> client_;
};

// The round played through XTest: kept with the score its table showed, as
// ANA at level 1, its recording given back whole; the same bytes again 409.
TEST_P(RealRecording, KeptWithTheScoreTheGameShowed) {
    const httplib::Result r = post_recording(*client_, round_.bytes);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 201) << r->body;
    const json answer = json_of(r);
    EXPECT_EQ(answer["partidas"], json::array({{{"nombre", "ANA"}, {"puntos", round_.score}, {"nivel", 1}, {"puesto", 1}}}));
    EXPECT_EQ(client_->Get(("/api/partidas/" + std::to_string(answer["id"].get<long long>())).c_str())->body,
              round_.bytes);
    EXPECT_EQ(json_of(client_->Get("/api/tabla?todas=1"))[0]["puntos"], round_.score);
    EXPECT_EQ(post_recording(*client_, round_.bytes)->status, 409);
}

// Changed in any way that matters, the recording is refused with the
// verifier's reason, and nothing is kept; cut in play, it is the game up to
// the cut: kept, with no round that entered a name.
TEST_P(RealRecording, RefusedOnceChanged) {
    std::string other_program = round_.bytes;
    other_program.replace(other_program.find("programa xzafi"), 14, "programa xzafj");
    const struct {
        const char *name;
        std::string body;
        int status;
        const char *says;
    } cases[] = {
        {"one byte changed", one_byte_changed(round_.bytes), 422, "se aparta"},
        {"a key edited", nine_pressed_as_seven(round_.bytes), 422, "se aparta"},
        {"another program", other_program, 422, "xzafj"},
        {"cut in its header", round_.bytes.substr(0, 20), 422, ""},
        {"foreign", "\x89PNG\r\n\x1a\n" + std::string(200, 'x'), 422, ""},
    };
    for (const auto &c : cases) {
        const httplib::Result r = post_recording(*client_, c.body);
        ASSERT_TRUE(r) << c.name;
        EXPECT_EQ(r->status, c.status) << c.name << ": " << r->body << server_->errors();
        EXPECT_NE(json_of(r).value("error", "").find(c.says), std::string::npos) << c.name << ": " << r->body;
    }
    EXPECT_TRUE(json_of(client_->Get("/api/tabla?todas=1")).empty());

    const httplib::Result cut = post_recording(*client_, round_.bytes.substr(0, round_.bytes.size() / 3));
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->status, 201) << cut->body;
    EXPECT_TRUE(json_of(cut)["partidas"].empty()) << cut->body;
}

INSTANTIATE_TEST_SUITE_P(Both, RealRecording, ::testing::Values("sqlite", "postgresql"),
                         [](const ::testing::TestParamInfo<const char *> &i) { return std::string(i.param); });

// The installed game sends the recording and prints the rank it got.
TEST(InstalledGame, SendsTheRecordedRound) {
    const Round round = recorded_round();
    ASSERT_FALSE(round.bytes.empty()) << "run replay.record first";
    talotest::TempDir dir("zafi-real-enviar");
    servertest::Server server(SERVIDOR_PATH, {"--base", dir / "t.db"});
    ASSERT_TRUE(server.started()) << server.errors();
    const talotest::CommandResult r = talotest::run_command(
        "env -u DISPLAY '" ZAFIRUNA_PATH "' --enviar '" + round.dir + "/round.rec" + "' --servidor " +
        server.url());
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("ANA: " + std::to_string(round.score) + " puntos, nivel 1, puesto 1 en la tabla mundial"),
              std::string::npos)
        << r.output;
}

}  // namespace
