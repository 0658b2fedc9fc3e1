// The server killed with SIGKILL while 100 submissions come at once, on
// each database: what is left passes the database's own integrity check,
// holds only whole recordings (each with all its rounds, no round without
// its recording), holds every recording that was answered 201, and serves
// again.  The stand-in verifier gives each of the 100 three named rounds,
// after a pause of its own, so that the kill falls among them.

#include "files.h"
#include "servers.h"

#include <gtest/gtest.h>
#include <pqxx/pqxx>
#include <sqlite3.h>

#include <atomic>
#include <map>
#include <memory>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using nlohmann::json;
using namespace servertest;

namespace {

constexpr int kSubmissions = 100, kRoundsEach = 3;

// What a database holds after the kill: the rounds of each recording by
// its id, and the rounds whose recording is missing.
struct Left {
    std::map<long long, int> rounds_of;
    long long orphans = 0;
    std::string integrity;   // "ok", or what the check found
};

const char kRounds[] = "SELECT g.id, count(p.id) FROM grabaciones g LEFT JOIN partidas p ON p.grabacion = g.id GROUP BY g.id";
const char kOrphans[] = "SELECT count(*) FROM partidas p WHERE NOT EXISTS (SELECT 1 FROM grabaciones g WHERE g.id = p.grabacion)";

Left left_in_sqlite(const std::string &path) {
    Left left;
    sqlite3 *db = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    const auto each = [&](const char *sql, const std::function<void(sqlite3_stmt *)> &row) {
        sqlite3_stmt *s = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &s, nullptr), SQLITE_OK) << sql;
        while (sqlite3_step(s) == SQLITE_ROW) row(s);
        sqlite3_finalize(s);
    };
    left.integrity.clear();
    each("PRAGMA integrity_check", [&](sqlite3_stmt *s) { left.integrity += (const char *)sqlite3_column_text(s, 0); });
    each("PRAGMA foreign_key_check", [&](sqlite3_stmt *) { left.integrity += " foreign key broken"; });
    each(kRounds, [&](sqlite3_stmt *s) { left.rounds_of[sqlite3_column_int64(s, 0)] = sqlite3_column_int(s, 1); });
    each(kOrphans, [&](sqlite3_stmt *s) { left.orphans = sqlite3_column_int64(s, 0); });
    sqlite3_close(db);
    return left;
}

Left left_in_postgres(const std::string &url) {
    Left left;
    std::string found;
    left.integrity = servertest::Postgres::shared().check(url, &found) == 0 ? "ok" : "pg_amcheck: " + found;
    pqxx::connection c(url);
    pqxx::nontransaction t(c);
    for (const auto &row : t.exec(kRounds)) left.rounds_of[row[0].as<long long>()] = row[1].as<int>();
    left.orphans = t.exec(kOrphans)[0][0].as<long long>();
    return left;
}

class Killed : public ::testing::TestWithParam<const char *> {};

TEST_P(Killed, DuringSubmissionsLeavesOnlyWholeRows) {
    talotest::TempDir dir("zafi-kill");
    ASSERT_TRUE(dir.made());
    const bool postgres = std::string(GetParam()) == "postgresql";
    std::string base = dir / "tabla.db";
    if (postgres) {
        servertest::Postgres &pg = servertest::Postgres::shared();
        if (!pg.available()) GTEST_SKIP() << pg.why();
        base = pg.new_database();
    }
    // A verifier for each submission, so that none is refused as busy.
    const std::vector<std::string> options = {"--base", base, "--verificador", FAKE_VERIFIER_PATH,
                                              "--envios-por-minuto", "0", "--verificadores", std::to_string(kSubmissions)};
    auto server = std::make_unique<servertest::Server>(SERVIDOR_PATH, options);
    ASSERT_TRUE(server->started()) << server->errors();

    std::vector<long long> answered(kSubmissions, 0);   // the id of each answered 201
    std::atomic<int> stored{0};
    std::vector<std::thread> clients;
    for (int k = 0; k < kSubmissions; k++) {
        json act = fake_verdict({{"ANA", k, 1, 10}, {"BEA", 2 * k, 2, 10}, {"CID", 3 * k, 3, 10}});
        act["duerme_ms"] = (k * 37) % 400;   // spread over 0.4 s
        clients.emplace_back([&, k, body = fake_body(act, std::to_string(k))] {
            httplib::Client c(server->url());
            const httplib::Result r = post_recording(c, body);
            if (r && r->status == 201) {
                answered[size_t(k)] = json_of(r)["id"];
                stored++;
            }
        });
    }
    ASSERT_TRUE(gamedriver::wait_until([&] { return stored >= 10; }, 30000)) << server->errors();
    server->kill9();
    for (std::thread &t : clients) t.join();
    EXPECT_LT(stored, kSubmissions) << "every submission was answered before the kill";

    const Left left = postgres ? left_in_postgres(base) : left_in_sqlite(base);
    EXPECT_EQ(left.integrity, "ok");
    EXPECT_EQ(left.orphans, 0);
    for (const auto &[id, rounds] : left.rounds_of) EXPECT_EQ(rounds, kRoundsEach) << "recording " << id;
    for (long long id : answered) {
        if (id) {
            EXPECT_EQ(left.rounds_of.count(id), 1u) << "recording " << id << " was answered 201 and lost";
        }
    }

    // It starts again on what was left, and serves it.
    server = std::make_unique<servertest::Server>(SERVIDOR_PATH, options);
    ASSERT_TRUE(server->started()) << server->errors();
    httplib::Client c(server->url());
    const httplib::Result table = c.Get("/api/tabla?todas=1&n=1000");
    ASSERT_TRUE(table);
    EXPECT_EQ(json_of(table).size(), left.rounds_of.size() * kRoundsEach);
    EXPECT_EQ(server->stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Both, Killed, ::testing::Values("sqlite", "postgresql"),
                         [](const ::testing::TestParamInfo<const char *> &i) { return std::string(i.param); });

}  // namespace
