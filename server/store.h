// The world table's database, behind one narrow interface: what the API
// asks of it, nothing more.  open_store gives the one that a --base names:
// an SQLite file (embedded, the default) or a PostgreSQL database
// (postgresql://..., for several servers on one database).  Both keep the
// same tables, created or migrated at the opening, with the schema's
// version in a table of its own.
#pragma once

#include "bounds.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace servidor {

// The database could not be reached or refused a statement: the request
// that met it is answered 503, and the server goes on.
struct StoreError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A round of a verified recording that entered a name.
struct Round {
    std::string name;   // UTF-8, as entered
    int points = 0, level = 1;
    int64_t length_ms = 0;
};

// A verified recording to keep.
struct Submission {
    std::string bytes;          // the recording as sent
    std::string hash;           // its bytes' SHA-256, in hex: unique in the table
    std::vector<Round> rounds;  // the rounds with a name, in the order played
    int64_t received_ms = 0;    // when it came (ms since 1970)
    std::string token;          // the game token it carried; empty: none
    int64_t played_ms = 0;      // the recorded time of all its rounds, which the token's age must cover
};

// A stored round and where it stands in its listing (the rows in time, or
// for a submission without a token, all of them).
struct Placed {
    std::string name;
    int points = 0, level = 1;
    int64_t rank = 0;
};

struct Stored {
    enum Outcome { kStored, kDuplicate, kUnknownToken, kTooSoon } outcome = kStored;
    int64_t id = 0;               // the recording's id, when stored
    bool in_time = false;         // it carried a token that covered its rounds
    std::vector<Placed> rounds;   // the rounds kept now: those not kept before
};

// A read of the table: one start level (1-7) or all (0); the rows in time
// only, or all of them.
struct TableQuery {
    int level = 0;
    int rows = kTableRows;
    bool all = false;
};

struct TableRow {
    int64_t rank = 0;
    std::string name;
    int points = 0, level = 1;
    int64_t date_ms = 0;
    int64_t id = 0;   // the recording's
    bool in_time = false;
};

class Store {
public:
    virtual ~Store() = default;
    // Keeps a verified recording and those of its rounds not kept already
    // (the same name, points, level and length: the same game in an earlier
    // recording), in one transaction: all of it or nothing.  A token serves
    // any number of submissions until it expires, each of whose rounds it
    // must have had the time to see.
    virtual Stored add(const Submission &s) = 0;
    // Whether a recording with these bytes is kept already.
    virtual bool known(const std::string &hash) = 0;
    virtual std::vector<TableRow> table(const TableQuery &q) = 0;
    // A kept recording's bytes; none when there is no such id or it is hidden.
    virtual std::optional<std::string> recording(int64_t id) = 0;
    // Remembers a game token handed out at now_ms, and forgets the expired ones.
    virtual void add_token(const std::string &token, int64_t now_ms) = 0;
    // Hides a recording and its rounds from every answer; false when there
    // is no such recording.
    virtual bool hide(int64_t id) = 0;
    // Throws StoreError unless the database answers.
    virtual void check() = 0;
};

// The store a --base names: "postgresql://..." or "postgres://..." a
// PostgreSQL database, anything else an SQLite file (made when missing).
// Throws StoreError when it cannot be opened or its schema is newer than
// this server's.
std::unique_ptr<Store> open_store(const std::string &where);

}  // namespace servidor
