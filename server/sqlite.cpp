// The store's SQLite session: one connection to the file, in WAL mode (so
// that reads go on beside a write), each statement prepared once and kept.
//
// Index of this file
//   [SECTION] Schema
//   [SECTION] Session

#include "bounds.h"
#include "sql.h"
#include "store.h"

#include <sqlite3.h>

#include <array>
#include <cstdio>
#include <string>

namespace servidor::sql {

namespace {

// ============================================================================
// [SECTION] Schema
// ============================================================================
// The steps of the schema, by the version each makes.  Booleans are 0 or 1;
// times are milliseconds since 1970.

const char *const kMigrations[] = {
    nullptr,
    // 1: recordings, their named rounds, the game tokens handed out (their
    // indexes, the same in both databases, in store.cpp).
    "CREATE TABLE grabaciones ("
    "  id INTEGER PRIMARY KEY,"
    "  huella TEXT NOT NULL UNIQUE,"
    "  datos BLOB NOT NULL,"
    "  recibida_ms INTEGER NOT NULL,"
    "  a_tiempo INTEGER NOT NULL,"
    "  oculta INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE partidas ("
    "  id INTEGER PRIMARY KEY,"
    "  grabacion INTEGER NOT NULL REFERENCES grabaciones (id),"
    "  nombre TEXT NOT NULL,"
    "  puntos INTEGER NOT NULL,"
    "  nivel INTEGER NOT NULL,"
    "  duracion_ms INTEGER NOT NULL,"
    "  fecha_ms INTEGER NOT NULL,"
    "  a_tiempo INTEGER NOT NULL,"
    "  oculta INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE fichas ("
    "  ficha TEXT PRIMARY KEY,"
    "  dada_ms INTEGER NOT NULL);",
};

// ============================================================================
// [SECTION] Session
// ============================================================================

class Columns : public Fields {
public:
    explicit Columns(sqlite3_stmt *s) : s_(s) {}
    int64_t integer(int c) const override { return sqlite3_column_int64(s_, c); }
    std::string text(int c) const override {
        const void *p = sqlite3_column_blob(s_, c);
        return p ? std::string(static_cast<const char *>(p), size_t(sqlite3_column_bytes(s_, c))) : std::string();
    }

private:
    sqlite3_stmt *s_;
};

class SqliteSession : public Session {
public:
    explicit SqliteSession(const std::string &path) {
        const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
        try {
            if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) fail("no se puede abrir " + path);
            sqlite3_busy_timeout(db_, kDatabaseBusyMs);
            // WAL: readers beside the writer; FULL: a row answered 201 is on
            // the disk; the foreign keys checked.
            run_script("PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL; PRAGMA foreign_keys = ON");
        } catch (...) {
            sqlite3_close(db_);   // made even when the opening failed
            throw;
        }
    }
    ~SqliteSession() override {
        for (sqlite3_stmt *s : statements_) sqlite3_finalize(s);
        sqlite3_close(db_);
    }

    // IMMEDIATE: the write lock from the start, so that two writers wait
    // for each other at the begin instead of failing at their first write.
    void begin() override { run_script("BEGIN IMMEDIATE"); }
    void commit() override { run_script("COMMIT"); }
    void rollback() override { run_script("ROLLBACK"); }
    void lock_schema() override {}   // BEGIN IMMEDIATE holds the file's write lock
    const char *migration(int version) override {
        return version > 0 && version < int(std::size(kMigrations)) ? kMigrations[version] : nullptr;
    }
    bool broken() const override { return false; }

    void run_script(const char *statements) override {
        char *why = nullptr;
        if (sqlite3_exec(db_, statements, nullptr, nullptr, &why) != SQLITE_OK) {
            const std::string reason = why ? why : sqlite3_errmsg(db_);
            sqlite3_free(why);
            throw StoreError("SQLite: " + reason);
        }
    }

    void run(Query q, std::initializer_list<Param> params, const EachRow &each) override {
        sqlite3_stmt *s = prepared(q);
        int number = 1;
        for (const Param &p : params) bind(q, s, number++, p);
        const Columns columns(s);
        int status;
        while ((status = sqlite3_step(s)) == SQLITE_ROW)
            if (each) each(columns);
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
        if (status != SQLITE_DONE) fail(text(q));
    }

private:
    [[noreturn]] void fail(const std::string &what) { throw StoreError("SQLite: " + what + ": " + sqlite3_errmsg(db_)); }

    sqlite3_stmt *prepared(Query q) {
        sqlite3_stmt *&s = statements_[size_t(q)];
        if (!s && sqlite3_prepare_v3(db_, text(q), -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK)
            fail(text(q));
        return s;
    }

    // Parameter $n by its name: SQLite numbers them in the order they first
    // appear in the text, which need not be n.
    void bind(Query q, sqlite3_stmt *s, int n, const Param &p) {
        char name[16];
        snprintf(name, sizeof name, "$%d", n);
        const int at = sqlite3_bind_parameter_index(s, name);
        if (at == 0) return;
        int status;
        switch (p.kind) {
        case Param::kInteger: status = sqlite3_bind_int64(s, at, p.integer); break;
        case Param::kText:
            status = sqlite3_bind_text(s, at, p.bytes.data(), int(p.bytes.size()), SQLITE_STATIC);
            break;
        default: status = sqlite3_bind_blob(s, at, p.bytes.data(), int(p.bytes.size()), SQLITE_STATIC); break;
        }
        if (status != SQLITE_OK) fail(text(q));
    }

    sqlite3 *db_ = nullptr;
    std::array<sqlite3_stmt *, size_t(Query::kCount)> statements_{};
};

}  // namespace

std::unique_ptr<Session> open_sqlite(const std::string &path) { return std::make_unique<SqliteSession>(path); }

}  // namespace servidor::sql
