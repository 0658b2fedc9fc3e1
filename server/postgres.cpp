// The store's PostgreSQL session: one connection (libpqxx), each statement
// prepared once on it; reads outside a transaction, writes inside one.
//
// Index of this file
//   [SECTION] Schema
//   [SECTION] Session

#include "sql.h"
#include "store.h"

#include <pqxx/pqxx>

#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace servidor::sql {

namespace {

// ============================================================================
// [SECTION] Schema
// ============================================================================
// The same tables as SQLite's, in PostgreSQL's types.

const char *const kMigrations[] = {
    nullptr,
    // 1: recordings, their named rounds, the game tokens handed out (their
    // indexes, the same in both databases, in store.cpp).
    "CREATE TABLE grabaciones ("
    "  id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
    "  huella TEXT NOT NULL UNIQUE,"
    "  datos BYTEA NOT NULL,"
    "  recibida_ms BIGINT NOT NULL,"
    "  a_tiempo SMALLINT NOT NULL,"
    "  oculta SMALLINT NOT NULL DEFAULT 0);"
    "CREATE TABLE partidas ("
    "  id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
    "  grabacion BIGINT NOT NULL REFERENCES grabaciones (id),"
    "  nombre TEXT NOT NULL,"
    "  puntos INTEGER NOT NULL,"
    "  nivel SMALLINT NOT NULL,"
    "  duracion_ms BIGINT NOT NULL,"
    "  fecha_ms BIGINT NOT NULL,"
    "  a_tiempo SMALLINT NOT NULL,"
    "  oculta SMALLINT NOT NULL DEFAULT 0);"
    "CREATE TABLE fichas ("
    "  ficha TEXT PRIMARY KEY,"
    "  dada_ms BIGINT NOT NULL);",
};

// The advisory lock that the servers starting on one database take while
// they look at its schema.
constexpr int64_t kSchemaLock = 8330;

// ============================================================================
// [SECTION] Session
// ============================================================================

constexpr pqxx::oid kByteaType = 17;

class Columns : public Fields {
public:
    explicit Columns(const pqxx::row &r) : r_(r) {}
    int64_t integer(int c) const override { return r_[c].as<int64_t>(); }
    std::string text(int c) const override {
        const pqxx::field f = r_[c];
        if (f.is_null()) return {};
        if (f.type() == kByteaType) return pqxx::binarystring(f).str();
        return std::string(f.c_str(), f.size());
    }

private:
    const pqxx::row &r_;
};

const char hex_digits[] = "0123456789abcdef";

// A parameter as PostgreSQL's text form takes it: a blob in bytea's hex form.
std::string text_form(const Param &p) {
    switch (p.kind) {
    case Param::kInteger: return std::to_string(p.integer);
    case Param::kText: return std::string(p.bytes);
    default: break;
    }
    std::string hex = "\\x";
    hex.reserve(2 + 2 * p.bytes.size());
    for (const unsigned char c : p.bytes) {
        hex += hex_digits[c >> 4];
        hex += hex_digits[c & 15];
    }
    return hex;
}

class PostgresSession : public Session {
public:
    explicit PostgresSession(const std::string &url) : connection_(connect(url)) {}

    void begin() override {
        guarded([&] { work_.emplace(*connection_); });
    }
    void commit() override {
        guarded([&] {
            work_->commit();
            work_.reset();
        });
    }
    void rollback() override { work_.reset(); }   // a work not committed aborts as it goes
    void lock_schema() override {
        guarded([&] { work_->exec_params("SELECT pg_advisory_xact_lock($1)", kSchemaLock); });
    }
    const char *migration(int version) override {
        return version > 0 && version < int(std::size(kMigrations)) ? kMigrations[version] : nullptr;
    }
    bool broken() const override { return broken_ || !connection_->is_open(); }

    void run_script(const char *statements) override {
        guarded([&] { work_->exec(statements); });
    }

    void run(Query q, std::initializer_list<Param> params, const EachRow &each) override {
        std::vector<std::string> texts;
        texts.reserve(params.size());
        for (const Param &p : params) texts.push_back(text_form(p));
        char name[16];
        snprintf(name, sizeof name, "q%d", int(q));
        guarded([&] {
            if (!prepared_[size_t(q)]) {
                connection_->prepare(name, text(q));
                prepared_[size_t(q)] = true;
            }
            const auto values = pqxx::prepare::make_dynamic_params(texts);
            const pqxx::result r =
                work_ ? work_->exec_prepared(name, values) : pqxx::nontransaction(*connection_).exec_prepared(name, values);
            if (each)
                for (const pqxx::row &row : r) each(Columns(row));
        });
    }

private:
    static std::unique_ptr<pqxx::connection> connect(const std::string &url) {
        try {
            return std::make_unique<pqxx::connection>(url);
        } catch (const std::exception &e) {
            throw StoreError(std::string("PostgreSQL: ") + e.what());
        }
    }

    // Runs f, turning libpqxx's errors into StoreError; a lost connection
    // marks the session broken.
    template <class F>
    void guarded(F &&f) {
        try {
            f();
        } catch (const pqxx::broken_connection &e) {
            broken_ = true;
            work_.reset();
            throw StoreError(std::string("PostgreSQL: ") + e.what());
        } catch (const StoreError &) {
            throw;
        } catch (const std::exception &e) {
            throw StoreError(std::string("PostgreSQL: ") + e.what());
        }
    }

    std::unique_ptr<pqxx::connection> connection_;
    std::optional<pqxx::work> work_;
    std::array<bool, size_t(Query::kCount)> prepared_{};
    bool broken_ = false;
};

}  // namespace

std::unique_ptr<Session> open_postgres(const std::string &url) { return std::make_unique<PostgresSession>(url); }

}  // namespace servidor::sql
