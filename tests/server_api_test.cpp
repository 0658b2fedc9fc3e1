// The server's API over HTTP, the server started on a free local port on
// each of its databases (an SQLite file, a PostgreSQL of the test's own),
// with the stand-in verifier (fake_verifier.cpp) giving the verdicts: what
// it stores and lists, how it answers each verdict, bad bodies and bad
// query values, game tokens, names, hiding a recording.

#include "files.h"
#include "servers.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using nlohmann::json;
using namespace servertest;

namespace {

// A TEST_P here runs once per database name, and each run builds its own fixture, so it starts
// with a new server on an empty database and can check exact ranks and row counts. SetUp must have
// the server started before it makes the client, because the client takes its address from the
// running server.
class Api : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.made());
        // The parameter is a C string, so it is wrapped in std::string to compare its text; == on
        // the bare pointers would compare addresses. A value other than "postgresql" takes the
        // SQLite branch.
        if (std::string(GetParam()) == "postgresql") {
            servertest::Postgres &pg = servertest::Postgres::shared();
            if (!pg.available()) GTEST_SKIP() << pg.why();
            base_ = pg.new_database();
        } else {
            base_ = dir_ / "tabla.db";
        }
        // The rate option is 0 so that the many submissions a test sends from one address are
        // judged on their content, not answered 429.
        server_ = std::make_unique<servertest::Server>(
            SERVIDOR_PATH, std::vector<std::string>{"--base", base_, "--verificador", FAKE_VERIFIER_PATH,
                                                    "--envios-por-minuto", "0"});
        ASSERT_TRUE(server_->started()) << server_->errors();
        client_ = std::make_unique<httplib::Client>(server_->url());
    }
    void TearDown() override {
        // GoogleTest calls TearDown even when SetUp failed or skipped, and server_ is still null
        // if that happened before the server was made. Otherwise the exit status is checked too,
        // so a server that ends badly fails a test whose own checks passed.
        if (server_) {
            EXPECT_EQ(server_->stop(), 0) << server_->errors();
        }
    }

    // The query is appended as it is, so it must bring its own "?". The check is an EXPECT because
    // the ASSERT macros return without a value and cannot be used in a function that returns one.
    json table(const std::string &query = "") {
        const httplib::Result r = client_->Get(("/api/tabla" + query).c_str());
        EXPECT_TRUE(r && r->status == 200) << (r ? r->body : "no answer");
        return json_of(r);
    }
    // The names and points of a table read.
    static std::vector<std::pair<std::string, int>> rows(const json &t) {
        std::vector<std::pair<std::string, int>> out;
        // The order of the answer is kept, so comparing the result with a list checks the ranking
        // as well as the contents.
        for (const json &r : t) out.emplace_back(r["nombre"], r["puntos"]);
        return out;
    }

    // Members are destroyed in reverse order, so the client goes first, then the server, and the
    // directory holding the SQLite file last. Keep dir_ above server_.
    talotest::TempDir dir_{"zafi-api"};
    std::string base_;
    std::unique_ptr<servertest::Server> server_;
    std::unique_ptr<httplib::Client> client_;
};

// A verified recording: 201 with each named round's rank, kept whole, its
// rows in the listing of all (it carried no token), not in the table of
// rounds in time; the same bytes again: 409.
TEST_P(Api, KeepsAVerifiedRecordingAndItsNamedRounds) {
    // The second round has no name. It is part of the recording but gets no row and no rank, so
    // BEA with 900 comes second, right after ANA with 1200.
    const std::string body =
        fake_body(fake_verdict({{"ANA", 1200, 2, 60000}, {std::nullopt, 300, 2, 5000}, {"BEA", 900, 1, 30000}}));
    const httplib::Result r = post_recording(*client_, body);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 201) << r->body;
    const json answer = json_of(r);
    EXPECT_EQ(answer["partidas"], json::parse(R"([{"nombre": "ANA", "puntos": 1200, "nivel": 2, "puesto": 1},
                                                  {"nombre": "BEA", "puntos": 900, "nivel": 1, "puesto": 2}])"));
    EXPECT_EQ(answer["a_tiempo"], false);
    const long long id = answer["id"];
    EXPECT_EQ(r->get_header_value("Location"), "/api/partidas/" + std::to_string(id));

    const json all = table("?todas=1");
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]["puesto"], 1);
    EXPECT_EQ(all[0]["id"], id);
    EXPECT_EQ(all[0]["a_tiempo"], false);
    EXPECT_EQ(all[1]["nivel"], 1);
    EXPECT_EQ(all[1]["fecha"].get<std::string>().size(), 20u) << all[1]["fecha"];   // 2025-01-01T00:00:00Z
    EXPECT_TRUE(table().empty()) << "a recording without a token listed among those in time";
    EXPECT_EQ(rows(table("?todas=1&nivel=1")), (std::vector<std::pair<std::string, int>>{{"BEA", 900}}));

    const httplib::Result stored = client_->Get(("/api/partidas/" + std::to_string(id)).c_str());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->status, 200);
    // Compared byte for byte with what was posted: the server must hand back the submission
    // itself, not something rebuilt from the rounds it read.
    EXPECT_EQ(stored->body, body);
    EXPECT_EQ(stored->get_header_value("Content-Type"), "application/octet-stream");

    const httplib::Result again = post_recording(*client_, body);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 409) << again->body;
    EXPECT_EQ(table("?todas=1").size(), 2u);

    // The same game sent again, grown by a round: only the new round is kept.
    const httplib::Result grown = post_recording(
        *client_, fake_body(fake_verdict({{"ANA", 1200, 2, 60000}, {std::nullopt, 300, 2, 5000}, {"BEA", 900, 1, 30000},
                                          {"ANA", 1500, 2, 70000}})));
    ASSERT_TRUE(grown);
    ASSERT_EQ(grown->status, 201) << grown->body;
    EXPECT_EQ(json_of(grown)["partidas"],
              json::parse(R"([{"nombre": "ANA", "puntos": 1500, "nivel": 2, "puesto": 1}])"));
    // Two rows were there and one is new, which makes 3. Had the named rounds sent before been
    // stored again with the new one, there would be 5.
    EXPECT_EQ(table("?todas=1").size(), 3u);
}

struct VerdictCase {
    const char *name;
    json act;
    int status;
    const char *says;   // a part of the error
};

// Each verdict of the verifier as the API answers it; nothing is kept.
TEST_P(Api, AnswersEachVerdict) {
    // Statuses 1 and 2 put the fault in the recording: 422, with the verifier's reason passed on,
    // so paso 305 and imagen 67 reappear as "en el paso 305 (imagen 67)". A status 0 whose output
    // is not JSON, names another program or lacks a round's fields, and the unknown status 7, put
    // it in the verification: 500.
    const VerdictCase cases[] = {
        {"parts", {{"estado", 1}, {"salida", {{"iguales", false}, {"diferencia", {{"paso", 305}, {"imagen", 67}, {"motivo", "la imagen es otra"}}}}}},
         422, "en el paso 305 (imagen 67): la imagen es otra"},
        {"damaged", {{"estado", 2}, {"salida", {{"error", "la grabacion esta danada en el byte 90"}}}}, 422,
         "danada en el byte 90"},
        {"equal_of_another_program", {{"estado", 0}, {"salida", {{"programa", "otro"}, {"iguales", true}, {"partidas", json::array()}}}},
         500, "no se pudo verificar"},
        {"unknown_status", {{"estado", 7}}, 500, "no se pudo verificar"},
        {"no_json", {{"estado", 0}, {"salida", "hola"}}, 500, "no se pudo verificar"},
        {"rounds_without_sense", {{"estado", 0}, {"salida", {{"programa", "xzafi"}, {"iguales", true}, {"partidas", {{{"nombre", "X"}}}}}}},
         500, "sin sentido"},
    };
    for (const VerdictCase &c : cases) {
        const httplib::Result r = post_recording(*client_, fake_body(c.act, c.name));
        ASSERT_TRUE(r) << c.name;
        EXPECT_EQ(r->status, c.status) << c.name << ": " << r->body;
        // If "error" is absent, value gives an empty string, where the text is not found, so the
        // check fails with the case's name instead of throwing.
        EXPECT_NE(json_of(r).value("error", "").find(c.says), std::string::npos) << c.name << ": " << r->body;
    }
    // The literal is split after \x7f because E is a hexadecimal digit and would be read as part
    // of the escape. The 7 counts the bytes without the closing null: the start of an ELF
    // executable.
    const httplib::Result foreign = post_recording(*client_, std::string("\x7f" "ELF\x02\x01\x01", 7));
    ASSERT_TRUE(foreign);
    EXPECT_EQ(foreign->status, 422) << foreign->body;
    // The cases share one database, so this single look at the end shows that none of them left a
    // row.
    EXPECT_TRUE(table("?todas=1").empty());
}

struct BodyCase {
    const char *name;
    std::string body;
    const char *type;
    int status;
};

// Bodies refused before any verification: none, past 1 MiB, not a
// recording's type.
TEST_P(Api, RefusesBadBodies) {
    // A body good in itself, so the 415 answers below can only come from the content type sent
    // with it.
    const std::string ok = fake_body(fake_verdict({{"ANA", 1, 1, 1}}));
    // 1 << 20 is 1048576 bytes, so the second case, at 1048577, is the smallest body over the
    // limit.
    const BodyCase cases[] = {
        {"empty", "", "application/octet-stream", 400},
        {"past_1_MiB", std::string((1 << 20) + 1, 'x'), "application/octet-stream", 413},
        {"form", ok, "application/x-www-form-urlencoded", 415},
        {"json", ok, "application/json", 415},
    };
    for (const BodyCase &c : cases) {
        const httplib::Result r = client_->Post("/api/partidas", c.body, c.type);
        ASSERT_TRUE(r) << c.name;
        EXPECT_EQ(r->status, c.status) << c.name << ": " << r->body;
        EXPECT_TRUE(json_of(r).contains("error")) << c.name << ": " << r->body;
    }
    // Exactly 1 MiB is taken (and refused by the verifier as no recording).
    const httplib::Result limit = post_recording(*client_, std::string(1 << 20, 'x'));
    ASSERT_TRUE(limit);
    EXPECT_EQ(limit->status, 422) << limit->body;
}

// Query values and paths outside what the API takes: 400, 404 or 405 with
// a Spanish reason, never a table.
TEST_P(Api, RefusesBadQueriesAndPaths) {
    // The values sit just outside the ranges: nivel runs from 1 to 7 and n from 1 to 1000. %2B1
    // decodes to "+1", refused for its sign, and the twenty nines overflow 64 bits. A repeated
    // parameter is refused rather than one of its values chosen. An id in good form that is not
    // stored gives 404, a malformed one 400.
    const struct {
        const char *method, *target;
        int status;
    } cases[] = {
        {"GET", "/api/tabla?nivel=0", 400},   {"GET", "/api/tabla?nivel=8", 400},
        {"GET", "/api/tabla?nivel=uno", 400}, {"GET", "/api/tabla?nivel=%2B1", 400},
        {"GET", "/api/tabla?n=0", 400},       {"GET", "/api/tabla?n=1001", 400},
        {"GET", "/api/tabla?n=-5", 400},      {"GET", "/api/tabla?n=1e3", 400},
        {"GET", "/api/tabla?n=99999999999999999999", 400},
        {"GET", "/api/tabla?todas=si", 400},  {"GET", "/api/tabla?nivel=1&nivel=2", 400},
        {"GET", "/api/partidas/abc", 400},    {"GET", "/api/partidas/-1", 400},
        {"GET", "/api/partidas/0", 400},      {"GET", "/api/partidas/123456", 404},
        {"GET", "/api/partidas/1/2", 400},    {"GET", "/api/nada", 404},
        {"GET", "/api/fichas", 405},          {"GET", "/api/partidas", 405},
        {"POST", "/api/tabla", 405},          {"DELETE", "/api/tabla", 405},
        {"PUT", "/api/partidas", 405},        {"POST", "/index.html", 405},
    };
    for (const auto &c : cases) {
        // Building the request by hand lets one loop send GET, POST, PUT and DELETE, with the
        // query left inside the path.
        httplib::Request req;
        req.method = c.method;
        req.path = c.target;
        const httplib::Result r = client_->send(req);
        ASSERT_TRUE(r) << c.method << " " << c.target;
        EXPECT_EQ(r->status, c.status) << c.method << " " << c.target << ": " << r->body;
        EXPECT_TRUE(json_of(r).value("error", "").size() > 0) << c.method << " " << c.target << ": " << r->body;
        // HTTP requires a 405 answer to list the permitted methods in Allow.
        if (c.status == 405) {
            EXPECT_FALSE(r->get_header_value("Allow").empty()) << c.target;
        }
    }
    // The upper bounds themselves, 7 and 1000, are accepted, and a parameter the API does not know
    // is ignored.
    for (const char *good : {"/api/tabla?nivel=7&n=1000&todas=0", "/api/tabla?n=1&otro=x"})
        EXPECT_EQ(client_->Get(good)->status, 200) << good;
}

// A token handed out covers the submissions whose rounds it had time to
// see; those are listed in time.  Sooner, unknown or malformed: refused.
TEST_P(Api, GameTokensTimeTheRounds) {
    const auto new_token = [&] {
        const httplib::Result r = client_->Post("/api/fichas", "", "application/octet-stream");
        EXPECT_TRUE(r && r->status == 201) << (r ? r->body : "no answer");
        return json_of(r).value("ficha", "");
    };
    const std::string token = new_token();
    EXPECT_EQ(token.size(), 32u) << token;
    EXPECT_NE(new_token(), token);

    // The last number of a round is the time it needs since the token was handed out. With 0 a
    // brand new token already covers it, so the test need not wait.
    const httplib::Result timed = post_recording(*client_, fake_body(fake_verdict({{"ANA", 50, 1, 0}})), "ficha=" + token);
    ASSERT_TRUE(timed);
    ASSERT_EQ(timed->status, 201) << timed->body;
    EXPECT_EQ(json_of(timed)["a_tiempo"], true);

    // The same token serves a second, different submission: using it once does not spend it.
    const httplib::Result again =
        post_recording(*client_, fake_body(fake_verdict({{"ANA", 60, 1, 0}}), "again"), "ficha=" + token);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 201) << again->body;
    const httplib::Result unknown = post_recording(
        *client_, fake_body(fake_verdict({{"ANA", 70, 1, 0}}), "unknown"), "ficha=0123456789abcdef0123456789abcdef");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 422) << unknown->body;

    // The round needs 600000 and its token was made a moment ago, so it cannot have been played
    // since then.
    const httplib::Result soon = post_recording(*client_, fake_body(fake_verdict({{"BEA", 70, 1, 600000}})),
                                                "ficha=" + new_token());
    ASSERT_TRUE(soon);
    EXPECT_EQ(soon->status, 422) << soon->body;
    EXPECT_NE(json_of(soon).value("error", "").find("antes de lo que dura"), std::string::npos) << soon->body;

    // The second value has the right 32 characters but starts with ZZ, which is not hexadecimal.
    // Bad form gives 400, while the well-formed but unknown token above gave 422.
    for (const char *bad : {"ficha=corta", "ficha=ZZ0123456789abcdef0123456789abcd", "ficha=a&ficha=b"}) {
        const httplib::Result r = post_recording(*client_, fake_body(fake_verdict({{"CID", 1, 1, 0}}), bad), bad);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 400) << bad << ": " << r->body;
    }
    // Higher points come first, so 60 precedes 50. The listing of all has the same two rows, so
    // refused submissions were not stored as untimed ones either.
    EXPECT_EQ(rows(table()), (std::vector<std::pair<std::string, int>>{{"ANA", 60}, {"ANA", 50}}));
    EXPECT_EQ(table("?todas=1").size(), 2u);
}

// A name is kept and given back as entered, with the characters that make
// markup escaped in the JSON text itself.
TEST_P(Api, NamesComeBackAsEnteredAndEscaped) {
    const std::string name = "<img src=x onerror=alert(1)>&\"ÑÜ\\";
    ASSERT_EQ(post_recording(*client_, fake_body(fake_verdict({{name, 10, 1, 1}})))->status, 201);
    const httplib::Result r = client_->Get("/api/tabla?todas=1");
    ASSERT_TRUE(r);
    // The raw text is searched before parsing, because the parser turns the escapes back into the
    // characters and would hide a missing one.
    EXPECT_EQ(r->body.find_first_of("<>&"), std::string::npos) << r->body;
    EXPECT_EQ(json_of(r)[0]["nombre"], name);
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/json; charset=utf-8");
}

// An administrator hides a recording with --ocultar: it leaves the table
// and can no longer be fetched.
TEST_P(Api, HiddenByTheAdministrator) {
    const httplib::Result kept = post_recording(*client_, fake_body(fake_verdict({{"MAL", 99999, 1, 1}})));
    ASSERT_TRUE(kept);
    ASSERT_EQ(kept->status, 201);
    const long long id = json_of(kept)["id"];
    // The command goes through a shell, hence the single quotes; base_ must not contain one
    // itself. SERVIDOR_PATH has to be a string literal to join its neighbours, and the final space
    // separates the id.
    const std::string hide = "'" SERVIDOR_PATH "' --base '" + base_ + "' --ocultar ";
    // A second process changes the database while the server runs, so the next reads must show it
    // without a restart.
    const talotest::CommandResult hidden = talotest::run_command(hide + std::to_string(id));
    EXPECT_EQ(hidden.status, 0) << hidden.output;
    EXPECT_TRUE(table("?todas=1").empty());
    EXPECT_EQ(client_->Get(("/api/partidas/" + std::to_string(id)).c_str())->status, 404);
    // The database holds a single recording, so this id matches nothing, which the command must
    // report with status 1.
    const talotest::CommandResult none = talotest::run_command(hide + std::to_string(id + 1000));
    EXPECT_EQ(none.status, 1) << none.output;
}

TEST_P(Api, HealthSaysTheDatabaseAnswers) {
    const httplib::Result r = client_->Get("/api/salud");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(json_of(r)["estado"], "bien");
}

// The lambda makes the parameter part of the test's name, where GoogleTest allows only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Both, Api, ::testing::Values("sqlite", "postgresql"),
                         [](const ::testing::TestParamInfo<const char *> &i) { return std::string(i.param); });

}  // namespace

namespace {

// The installed game's --enviar: the answer printed, status 0 when kept
// and 1 when refused or not sent; with no server named, the usage.
TEST(InstalledGame, SendsARecordingAndPrintsTheAnswer) {
    talotest::TempDir dir("zafi-enviar");
    ASSERT_TRUE(dir.made());
    servertest::Server server(SERVIDOR_PATH, {"--base", dir / "t.db", "--verificador", FAKE_VERIFIER_PATH});
    ASSERT_TRUE(server.started()) << server.errors();
    const std::string game = "'" ZAFIRUNA_PATH "' ";
    ASSERT_TRUE(talotest::write_file(dir / "buena.rec", fake_body(fake_verdict({{"ANA", 1200, 2, 1000}}))));
    ASSERT_TRUE(talotest::write_file(dir / "ajena.rec", "no es una grabacion"));
    // The order matters: the first case stores buena.rec, which is why the second gets 409, and
    // its trailing slash shows that such an address works too. In these expressions / binds
    // tighter than +, so the path is joined before the text around it. Status 2 marks a wrong
    // combination of options.
    const struct {
        std::string args;
        int status;
        const char *says;
    } cases[] = {
        {"--enviar " + dir / "buena.rec" + " --servidor " + server.url(), 0,
         "ANA: 1200 puntos, nivel 2, puesto 1 en la tabla mundial"},
        {"--enviar " + dir / "buena.rec" + " --servidor " + server.url() + "/", 1, "(409)"},
        {"--enviar " + dir / "ajena.rec" + " --servidor " + server.url(), 1, "no la acepta (422): no es una grabacion"},
        {"--enviar " + dir / "no-hay.rec" + " --servidor " + server.url(), 1, "no se puede leer"},
        {"--enviar " + dir / "buena.rec" + " --servidor http://127.0.0.1:1", 1, "no se pudo enviar"},
        {"--enviar " + dir / "buena.rec", 2, "--enviar y --servidor van juntas"},
        {"--enviar " + dir / "buena.rec" + " --servidor " + server.url() + " --record x.rec", 2, "--enviar va sola"},
    };
    for (const auto &c : cases) {
        // DISPLAY is removed so that sending has to work where there is no X display to open a
        // window on.
        const talotest::CommandResult r = talotest::run_command("env -u DISPLAY " + game + c.args);
        EXPECT_EQ(r.status, c.status) << c.args << ": " << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << c.args << ": " << r.output;
    }
}

}  // namespace
