// The world table's store through its interface, the same cases on both of
// its databases: an SQLite file and a PostgreSQL of the test's own (skipped,
// and said so, when PostgreSQL is not installed).

#include "bounds.h"
#include "files.h"
#include "servers.h"
#include "store.h"

#include <gtest/gtest.h>
#include <pqxx/pqxx>
#include <sqlite3.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace servidor;

namespace {

constexpr int64_t kT0 = 1700000000000;   // a submission's time, ms since 1970

Submission submission(const std::string &hash, std::vector<Round> rounds, int64_t at = kT0) {
    Submission s;
    s.bytes = "grabacion " + hash + std::string(1, '\0') + "\xff";
    s.hash = hash;
    s.rounds = std::move(rounds);
    s.received_ms = at;
    for (const Round &r : s.rounds) s.played_ms += r.length_ms;
    return s;
}

std::vector<std::pair<std::string, int>> names_and_points(const std::vector<TableRow> &rows) {
    std::vector<std::pair<std::string, int>> out;
    for (const TableRow &r : rows) out.emplace_back(r.name, r.points);
    return out;
}

class Stores : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override {
        if (postgres()) {
            servertest::Postgres &pg = servertest::Postgres::shared();
            if (!pg.available()) GTEST_SKIP() << pg.why();
            where_ = pg.new_database();
        } else {
            ASSERT_TRUE(dir_.made());
            where_ = dir_ / "tabla.db";
        }
        store_ = open_store(where_);
    }
    bool postgres() const { return std::string(GetParam()) == "postgresql"; }

    // Sets the schema's version behind the store's back.
    void set_schema_version(int v) {
        const std::string sql = "UPDATE esquema SET version = " + std::to_string(v);
        if (postgres()) {
            pqxx::connection c(where_);
            pqxx::nontransaction(c).exec(sql);
            return;
        }
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(where_.c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }

    talotest::TempDir dir_{"zafi-store"};
    std::string where_;
    std::unique_ptr<Store> store_;
};

// Points first, the earlier row first among equal points; each stored
// round's rank is its place in that order; a level, or a count, narrows it.
TEST_P(Stores, OrdersRanksAndNarrowsTheTable) {
    const Stored a = store_->add(submission("a", {{"ANA", 500, 1, 1000}, {"ANA", 900, 2, 1000}}));
    ASSERT_EQ(a.outcome, Stored::kStored);
    const Stored b = store_->add(submission("b", {{"<b>&\"ÑU\"", 900, 1, 1000}}));
    const Stored c = store_->add(submission("c", {{"CID", 100, 1, 1000}, {"DOT", 1000, 3, 1000}}));
    ASSERT_EQ(b.outcome, Stored::kStored);
    ASSERT_EQ(c.outcome, Stored::kStored);
    EXPECT_NE(a.id, b.id);

    // The rank each got when it came: b's 900 ties a's, which was first.
    std::vector<int64_t> ranks;
    for (const Stored *s : {&a, &b, &c})
        for (const Placed &p : s->rounds) ranks.push_back(p.rank);
    EXPECT_EQ(ranks, (std::vector<int64_t>{1, 1, 2, 4, 1}));

    TableQuery all_levels;
    all_levels.all = true;
    const std::vector<TableRow> rows = store_->table(all_levels);
    EXPECT_EQ(names_and_points(rows), (std::vector<std::pair<std::string, int>>{
                                          {"DOT", 1000}, {"ANA", 900}, {"<b>&\"ÑU\"", 900}, {"ANA", 500}, {"CID", 100}}));
    for (size_t k = 0; k < rows.size(); k++) EXPECT_EQ(rows[k].rank, int64_t(k) + 1);
    EXPECT_EQ(rows[0].id, c.id);
    EXPECT_EQ(rows[0].level, 3);
    EXPECT_EQ(rows[0].date_ms, kT0);

    TableQuery level1 = all_levels;
    level1.level = 1;
    level1.rows = 2;
    EXPECT_EQ(names_and_points(store_->table(level1)),
              (std::vector<std::pair<std::string, int>>{{"<b>&\"ÑU\"", 900}, {"ANA", 500}}));
    EXPECT_EQ(*store_->recording(b.id), submission("b", {}).bytes) << "the bytes as sent, NUL and 0xff included";
    EXPECT_FALSE(store_->recording(c.id + 100).has_value());
}

TEST_P(Stores, KeepsOneCopyOfARecording) {
    ASSERT_EQ(store_->add(submission("same", {{"ANA", 10, 1, 10}})).outcome, Stored::kStored);
    EXPECT_TRUE(store_->known("same"));
    EXPECT_FALSE(store_->known("other"));
    EXPECT_EQ(store_->add(submission("same", {{"ANA", 10, 1, 10}})).outcome, Stored::kDuplicate);
    TableQuery q;
    q.all = true;
    EXPECT_EQ(store_->table(q).size(), 1u) << "the duplicate's rounds were kept";
}

// A token covers the submissions whose rounds had time to be played since
// it was handed out (a page sends one game again and again as it grows);
// without one a submission is kept but listed apart.
TEST_P(Stores, TokensTimeTheirRounds) {
    store_->add_token("f1", kT0);
    store_->add_token("old", kT0 - kTokenLifetimeMs - 1);
    Submission s = submission("timed", {{"ANA", 700, 1, 60000}}, kT0 + 59999);
    s.token = "f1";
    EXPECT_EQ(store_->add(s).outcome, Stored::kTooSoon);
    s.received_ms = kT0 + 60000;
    const Stored timed = store_->add(s);
    ASSERT_EQ(timed.outcome, Stored::kStored);
    EXPECT_TRUE(timed.in_time);

    Submission longer = submission("longer", {{"ANA", 700, 1, 60000}, {"ANA", 300, 1, 30000}}, kT0 + 89999);
    longer.token = "f1";
    EXPECT_EQ(store_->add(longer).outcome, Stored::kTooSoon) << "the token's age covers all the rounds";
    longer.received_ms = kT0 + 90000;
    EXPECT_EQ(store_->add(longer).outcome, Stored::kStored) << "a token serves again";

    s.hash = "again";
    s.token = "never";
    EXPECT_EQ(store_->add(s).outcome, Stored::kUnknownToken);
    s.token = "old";
    EXPECT_EQ(store_->add(s).outcome, Stored::kUnknownToken) << "an expired token";

    const Stored untimed = store_->add(submission("untimed", {{"BEA", 800, 1, 1000}}));
    ASSERT_EQ(untimed.outcome, Stored::kStored);
    EXPECT_FALSE(untimed.in_time);
    EXPECT_EQ(untimed.rounds[0].rank, 1) << "ranked among all rows";
    TableQuery in_time, all;
    all.all = true;
    EXPECT_EQ(names_and_points(store_->table(in_time)),
              (std::vector<std::pair<std::string, int>>{{"ANA", 700}, {"ANA", 300}}));
    const std::vector<TableRow> listed = store_->table(all);
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_FALSE(listed[0].in_time);
    EXPECT_TRUE(listed[1].in_time);
}

// A game sent again in a longer recording: its rounds kept before are kept
// once, the new ones added; a round of another game that differs in
// anything is a round of its own.
TEST_P(Stores, KeepsEachRoundOnce) {
    ASSERT_EQ(store_->add(submission("first", {{"ANA", 700, 1, 60000}})).rounds.size(), 1u);
    const Stored longer = store_->add(submission("longer", {{"ANA", 700, 1, 60000}, {"ANA", 300, 1, 30000}}));
    ASSERT_EQ(longer.outcome, Stored::kStored);
    ASSERT_EQ(longer.rounds.size(), 1u);
    EXPECT_EQ(longer.rounds[0].points, 300);
    EXPECT_EQ(longer.rounds[0].rank, 2);
    EXPECT_EQ(store_->add(submission("other", {{"ANA", 700, 1, 60001}})).rounds.size(), 1u);
    TableQuery all;
    all.all = true;
    EXPECT_EQ(store_->table(all).size(), 3u);
}

TEST_P(Stores, HiddenRecordingLeavesEveryAnswer) {
    const Stored a = store_->add(submission("a", {{"ANA", 5, 1, 10}, {"ANA", 6, 1, 10}}));
    const Stored b = store_->add(submission("b", {{"BEA", 4, 1, 10}}));
    EXPECT_TRUE(store_->hide(a.id));
    EXPECT_FALSE(store_->hide(b.id + 1000));
    EXPECT_FALSE(store_->recording(a.id).has_value());
    TableQuery q;
    q.all = true;
    EXPECT_EQ(names_and_points(store_->table(q)), (std::vector<std::pair<std::string, int>>{{"BEA", 4}}));
    EXPECT_EQ(store_->add(submission("c", {{"CID", 1, 1, 10}})).rounds[0].rank, 2) << "the hidden rows are not counted";
}

// The schema is made once and kept; a database whose schema is newer than
// the server's is refused rather than written.
TEST_P(Stores, SchemaIsKeptAndANewerOneRefused) {
    ASSERT_EQ(store_->add(submission("a", {{"ANA", 5, 1, 10}})).outcome, Stored::kStored);
    store_.reset();
    store_ = open_store(where_);
    EXPECT_TRUE(store_->known("a"));
    store_.reset();
    set_schema_version(99);
    try {
        open_store(where_);
        ADD_FAILURE() << "a schema of version 99 was opened";
    } catch (const StoreError &e) {
        EXPECT_NE(std::string(e.what()).find("99"), std::string::npos) << e.what();
    }
}

// Writers on many threads at once: every submission kept whole, with ids
// of their own.
TEST_P(Stores, ConcurrentSubmissionsAreAllKept) {
    constexpr int kThreads = 8, kEach = 10;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    std::vector<std::vector<int64_t>> ids(kThreads);
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([&, t] {
            for (int k = 0; k < kEach; k++) {
                try {
                    const Stored s = store_->add(
                        submission(std::to_string(t) + "-" + std::to_string(k), {{"T", t * 100 + k, 1, 1}, {"U", t * 100 + k, 2, 1}}));
                    if (s.outcome != Stored::kStored) failures++;
                    ids[size_t(t)].push_back(s.id);
                } catch (const StoreError &) {
                    failures++;
                }
            }
        });
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(failures, 0);
    std::set<int64_t> unique;
    for (const auto &v : ids) unique.insert(v.begin(), v.end());
    EXPECT_EQ(unique.size(), size_t(kThreads * kEach));
    TableQuery q;
    q.all = true;
    q.rows = kMaxTableRows;
    EXPECT_EQ(store_->table(q).size(), size_t(2 * kThreads * kEach));
}

INSTANTIATE_TEST_SUITE_P(Both, Stores, ::testing::Values("sqlite", "postgresql"),
                         [](const ::testing::TestParamInfo<const char *> &i) { return std::string(i.param); });

}  // namespace
