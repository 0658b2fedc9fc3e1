// The world table's store, the same on both databases: the statements, the
// schema's version and migration, a pool of sessions, and what each call of
// the Store interface does with them.
//
// Index of this file
//   [SECTION] Statements
//   [SECTION] Sessions
//   [SECTION] The store
//   [SECTION] Opening

#include "store.h"

#include "bounds.h"
#include "sql.h"

#include <condition_variable>
#include <mutex>
#include <vector>

namespace servidor {

// ============================================================================
// [SECTION] Statements
// ============================================================================
// One text for both databases.  The table's order is the points, then the
// earlier row: a rank is one more than the rows before it in that order.
// Each of the four listings has a partial index of its own (kCommonSteps),
// which a literal condition lets the planner use.

namespace sql {

#define ROW_COLUMNS "nombre, puntos, nivel, fecha_ms, grabacion, a_tiempo"
#define TABLE_ORDER " ORDER BY puntos DESC, id LIMIT $1"
#define RANK_BEFORE " AND (puntos > $1 OR (puntos = $1 AND id < $2))"

const char *text(Query q) {
    switch (q) {
    case Query::kPing: return "SELECT 1";
    case Query::kSchemaVersion: return "SELECT version FROM esquema";
    case Query::kSetSchemaVersion: return "UPDATE esquema SET version = $1";
    case Query::kHashKnown: return "SELECT id FROM grabaciones WHERE huella = $1";
    case Query::kTokenGiven: return "SELECT dada_ms FROM fichas WHERE ficha = $1 AND dada_ms >= $2";
    case Query::kPutToken: return "INSERT INTO fichas (ficha, dada_ms) VALUES ($1, $2)";
    case Query::kForgetTokens: return "DELETE FROM fichas WHERE dada_ms < $1";
    case Query::kInsertRecording:
        return "INSERT INTO grabaciones (huella, datos, recibida_ms, a_tiempo) VALUES ($1, $2, $3, $4) "
               "ON CONFLICT (huella) DO NOTHING RETURNING id";
    case Query::kInsertRound:
        return "INSERT INTO partidas (grabacion, nombre, puntos, nivel, duracion_ms, fecha_ms, a_tiempo) "
               "VALUES ($1, $2, $3, $4, $5, $6, $7) "
               "ON CONFLICT (nombre, puntos, nivel, duracion_ms) DO NOTHING RETURNING id";
    case Query::kRankInTime:
        return "SELECT count(*) FROM partidas WHERE oculta = 0 AND a_tiempo = 1" RANK_BEFORE;
    case Query::kRankAll: return "SELECT count(*) FROM partidas WHERE oculta = 0" RANK_BEFORE;
    case Query::kTableInTime:
        return "SELECT " ROW_COLUMNS " FROM partidas WHERE oculta = 0 AND a_tiempo = 1" TABLE_ORDER;
    case Query::kTableAll: return "SELECT " ROW_COLUMNS " FROM partidas WHERE oculta = 0" TABLE_ORDER;
    case Query::kTableLevelInTime:
        return "SELECT " ROW_COLUMNS " FROM partidas WHERE nivel = $2 AND oculta = 0 AND a_tiempo = 1" TABLE_ORDER;
    case Query::kTableLevelAll:
        return "SELECT " ROW_COLUMNS " FROM partidas WHERE nivel = $2 AND oculta = 0" TABLE_ORDER;
    case Query::kRecording: return "SELECT datos FROM grabaciones WHERE id = $1 AND oculta = 0";
    case Query::kHideRecording: return "UPDATE grabaciones SET oculta = 1 WHERE id = $1 RETURNING id";
    case Query::kHideRounds: return "UPDATE partidas SET oculta = 1 WHERE grabacion = $1";
    case Query::kCount: break;
    }
    return "";
}

#undef ROW_COLUMNS
#undef TABLE_ORDER
#undef RANK_BEFORE

}  // namespace sql

// ============================================================================
// [SECTION] Sessions
// ============================================================================
// Sessions are made as requests need them, up to kDatabaseSessions, and
// kept for the next; a lease gives one back when it goes, or drops it when
// its connection was lost, so that the next request opens a new one.

namespace {

using Opener = std::unique_ptr<sql::Session> (*)(const std::string &);

class Pool {
public:
    Pool(Opener open, std::string where) : open_(open), where_(std::move(where)) {}

    class Lease {
    public:
        Lease(Pool &pool, std::unique_ptr<sql::Session> s) : pool_(pool), session_(std::move(s)) {}
        ~Lease() { pool_.give_back(std::move(session_)); }
        Lease(const Lease &) = delete;
        Lease &operator=(const Lease &) = delete;
        sql::Session *operator->() const { return session_.get(); }
        sql::Session &operator*() const { return *session_; }

    private:
        Pool &pool_;
        std::unique_ptr<sql::Session> session_;
    };

    Lease take() {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [&] { return !idle_.empty() || made_ < kDatabaseSessions; });
        if (!idle_.empty()) {
            std::unique_ptr<sql::Session> s = std::move(idle_.back());
            idle_.pop_back();
            return Lease(*this, std::move(s));
        }
        made_++;
        lock.unlock();
        try {
            return Lease(*this, open_(where_));
        } catch (...) {
            lock.lock();
            made_--;
            ready_.notify_one();
            throw;
        }
    }

private:
    void give_back(std::unique_ptr<sql::Session> s) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (s && !s->broken())
            idle_.push_back(std::move(s));
        else
            made_--;
        ready_.notify_one();
    }

    Opener open_;
    std::string where_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<std::unique_ptr<sql::Session>> idle_;
    size_t made_ = 0;
};

// A transaction of begin that rolls back unless committed.
class Transaction {
public:
    explicit Transaction(sql::Session &s) : s_(s) { s_.begin(); }
    ~Transaction() {
        if (open_) try {
                s_.rollback();
            } catch (...) {
                // A rollback that fails leaves the connection broken; the pool drops it.
            }
    }
    void commit() {
        s_.commit();
        open_ = false;
    }

private:
    sql::Session &s_;
    bool open_ = true;
};

// ============================================================================
// [SECTION] The store
// ============================================================================

using sql::Param;
using sql::Query;

// The schema this server writes: 1, the first.
constexpr int kSchemaVersion = 1;
// What each version adds after its tables (Session::migration), in words
// both databases take alike: the indexes.
const char *const kCommonSteps[kSchemaVersion + 1] = {
    nullptr,
    "CREATE INDEX partidas_grabacion ON partidas (grabacion);"
    // A round is kept once: the same game sent again, in a longer
    // recording, brings the same name, points, level and length.
    "CREATE UNIQUE INDEX partidas_una_vez ON partidas (nombre, puntos, nivel, duracion_ms);"
    "CREATE INDEX partidas_a_tiempo ON partidas (puntos DESC, id) WHERE oculta = 0 AND a_tiempo = 1;"
    "CREATE INDEX partidas_todas ON partidas (puntos DESC, id) WHERE oculta = 0;"
    "CREATE INDEX partidas_nivel_a_tiempo ON partidas (nivel, puntos DESC, id) WHERE oculta = 0 AND a_tiempo = 1;"
    "CREATE INDEX partidas_nivel_todas ON partidas (nivel, puntos DESC, id) WHERE oculta = 0;"
    "CREATE INDEX fichas_dada ON fichas (dada_ms);",
};

Stored refused(Stored::Outcome why) {
    Stored s;
    s.outcome = why;
    return s;
}

class SqlStore : public Store {
public:
    SqlStore(Opener open, const std::string &where) : pool_(open, where) { migrate(); }

    Stored add(const Submission &s) override {
        Pool::Lease session = pool_.take();
        Transaction t(*session);
        Stored out;
        if (!s.token.empty()) {
            int64_t given = -1;
            session->run(Query::kTokenGiven, {s.token, s.received_ms - kTokenLifetimeMs},
                         [&](const sql::Fields &f) { given = f.integer(0); });
            if (given < 0) return refused(Stored::kUnknownToken);
            // The rounds cannot have been played in less time than they last.
            if (s.received_ms - given < s.played_ms) return refused(Stored::kTooSoon);
            out.in_time = true;
        }
        session->run(Query::kInsertRecording,
                     {s.hash, Param::blob(s.bytes), s.received_ms, int(out.in_time)},
                     [&](const sql::Fields &f) { out.id = f.integer(0); });
        if (out.id == 0) return refused(Stored::kDuplicate);
        for (const Round &r : s.rounds) {
            int64_t row = 0;
            session->run(Query::kInsertRound,
                         {out.id, r.name, r.points, r.level, r.length_ms, s.received_ms, int(out.in_time)},
                         [&](const sql::Fields &f) { row = f.integer(0); });
            if (row == 0) continue;   // kept already, from an earlier recording of the same game
            int64_t before = 0;
            session->run(out.in_time ? Query::kRankInTime : Query::kRankAll, {r.points, row},
                         [&](const sql::Fields &f) { before = f.integer(0); });
            out.rounds.push_back({r.name, r.points, r.level, before + 1});
        }
        t.commit();
        return out;
    }

    bool known(const std::string &hash) override {
        bool found = false;
        pool_.take()->run(Query::kHashKnown, {hash}, [&](const sql::Fields &) { found = true; });
        return found;
    }

    std::vector<TableRow> table(const TableQuery &q) override {
        std::vector<TableRow> rows;
        rows.reserve(size_t(q.rows));
        const auto each = [&](const sql::Fields &f) {
            rows.push_back({int64_t(rows.size()) + 1, f.text(0), int(f.integer(1)), int(f.integer(2)), f.integer(3),
                            f.integer(4), f.integer(5) != 0});
        };
        Pool::Lease session = pool_.take();
        if (q.level == 0)
            session->run(q.all ? Query::kTableAll : Query::kTableInTime, {q.rows}, each);
        else
            session->run(q.all ? Query::kTableLevelAll : Query::kTableLevelInTime, {q.rows, q.level}, each);
        return rows;
    }

    std::optional<std::string> recording(int64_t id) override {
        std::optional<std::string> bytes;
        pool_.take()->run(Query::kRecording, {id}, [&](const sql::Fields &f) { bytes = f.text(0); });
        return bytes;
    }

    void add_token(const std::string &token, int64_t now_ms) override {
        Pool::Lease session = pool_.take();
        Transaction t(*session);
        session->run(Query::kForgetTokens, {now_ms - kTokenLifetimeMs});
        session->run(Query::kPutToken, {token, now_ms});
        t.commit();
    }

    bool hide(int64_t id) override {
        Pool::Lease session = pool_.take();
        Transaction t(*session);
        bool found = false;
        session->run(Query::kHideRecording, {id}, [&](const sql::Fields &) { found = true; });
        session->run(Query::kHideRounds, {id});
        t.commit();
        return found;
    }

    void check() override { pool_.take()->run(Query::kPing, {}); }

private:
    // Brings the schema to kSchemaVersion, step by step from the one the
    // database has (0 for a new one), in one transaction.
    void migrate() {
        Pool::Lease session = pool_.take();
        Transaction t(*session);
        session->lock_schema();
        session->run_script("CREATE TABLE IF NOT EXISTS esquema (version INTEGER NOT NULL)");
        int version = -1;
        session->run(Query::kSchemaVersion, {}, [&](const sql::Fields &f) { version = int(f.integer(0)); });
        if (version < 0) {
            session->run_script("INSERT INTO esquema (version) VALUES (0)");
            version = 0;
        }
        if (version > kSchemaVersion)
            throw StoreError("la base es de la version " + std::to_string(version) +
                             " del esquema, mas nueva que la de este servidor (" + std::to_string(kSchemaVersion) +
                             ")");
        for (int v = version + 1; v <= kSchemaVersion; v++) {
            session->run_script(session->migration(v));
            session->run_script(kCommonSteps[v]);
        }
        if (version != kSchemaVersion) session->run(Query::kSetSchemaVersion, {kSchemaVersion});
        t.commit();
    }

    Pool pool_;
};

}  // namespace

// ============================================================================
// [SECTION] Opening
// ============================================================================

std::unique_ptr<Store> open_store(const std::string &where) {
    const bool postgres = where.rfind("postgresql://", 0) == 0 || where.rfind("postgres://", 0) == 0;
    return std::make_unique<SqlStore>(postgres ? sql::open_postgres : sql::open_sqlite, where);
}

}  // namespace servidor
