// The two databases as the store drives them: a session is one connection
// that runs the store's statements, each named by a Query and given its
// values as parameters (never spliced into the text), and that applies
// the schema's steps in its own dialect.  sqlite.cpp and postgres.cpp are
// the two implementations; store.cpp holds everything they share.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

namespace servidor::sql {

// The statements of the store (their texts in store.cpp, the same for both
// databases: parameters $1, $2...).
enum class Query {
    kPing,
    kSchemaVersion,
    kSetSchemaVersion,
    kHashKnown,
    kTokenGiven,
    kPutToken,
    kForgetTokens,
    kInsertRecording,
    kInsertRound,
    kRankInTime,
    kRankAll,
    kTableInTime,
    kTableAll,
    kTableLevelInTime,
    kTableLevelAll,
    kRecording,
    kHideRecording,
    kHideRounds,
    kCount
};
const char *text(Query q);

// A parameter: an integer, a text or the bytes of a blob.
struct Param {
    enum Kind { kInteger, kText, kBlob } kind;
    int64_t integer = 0;
    std::string_view bytes;
    Param(int64_t v) : kind(kInteger), integer(v) {}
    Param(int v) : kind(kInteger), integer(v) {}
    Param(std::string_view v, Kind k = kText) : kind(k), bytes(v) {}
    Param(const std::string &v) : kind(kText), bytes(v) {}
    static Param blob(std::string_view v) { return Param(v, kBlob); }
};

// The columns of one row of a result, by position from 0.
class Fields {
public:
    virtual ~Fields() = default;
    virtual int64_t integer(int column) const = 0;
    virtual std::string text(int column) const = 0;   // a text's or a blob's bytes
};
using EachRow = std::function<void(const Fields &)>;

class Session {
public:
    virtual ~Session() = default;
    // A transaction that writes; commit or rollback ends it.
    virtual void begin() = 0;
    virtual void commit() = 0;
    virtual void rollback() = 0;
    // Runs q with its parameters, handing each row of its result to each.
    virtual void run(Query q, std::initializer_list<Param> params, const EachRow &each = nullptr) = 0;
    // The schema's steps, inside a transaction of begin: the lock that keeps
    // two servers starting on one database from migrating it at once; the
    // statements that make the tables of version from the one before (none
    // past the newest), in this database's types; any statements.
    virtual void lock_schema() = 0;
    virtual const char *migration(int version) = 0;
    virtual void run_script(const char *statements) = 0;
    // Whether the connection is lost: the pool then drops it.
    virtual bool broken() const = 0;
};

// Both open the database, or throw StoreError.
std::unique_ptr<Session> open_sqlite(const std::string &path);
std::unique_ptr<Session> open_postgres(const std::string &url);

}  // namespace servidor::sql
