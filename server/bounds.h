// The server's limits, each with the reason for its value.  Every bound on
// what a client may ask of the server is here, so that a reader sees in one
// place how much one request, one address or one verification can cost.
#pragma once

#include <cstddef>
#include <cstdint>

namespace servidor {

// ---- A request ---------------------------------------------------------------------

// The largest recording taken: an hour of busy play records in about
// 0.8 MB; the verifier refuses more itself.
constexpr size_t kMaxRecordingBytes = 1 << 20;
// The longest recorded time taken: a game past 2 hours is not a player's.
constexpr int64_t kMaxRecordingMs = 2 * 60 * 60 * 1000;
// The request line and the headers together: a browser's are under 2 kB;
// past this the request is refused (431) before any more is read.
constexpr size_t kMaxHeaderBytes = 16 * 1024;
// What one request may send in all: its headers and its largest body, with
// room for a chunked body's framing; the connection ends past it.
constexpr size_t kMaxRequestBytes = kMaxHeaderBytes + kMaxRecordingBytes + 64 * 1024;
// From a request's first byte to its last: a 1 MiB body takes 8 s at
// 1 Mbit/s, and a client that trickles bytes must not hold a thread longer.
constexpr int kRequestDeadlineS = 30;
// A read or a write that makes no progress for this long ends the connection.
constexpr int kSocketTimeoutS = 10;
// An idle kept-alive connection holds a thread: it is closed after this.
constexpr int kKeepAliveS = 5;
// Requests served on one connection before it is closed, so that a client
// cannot keep a thread for ever; enough for a page and a table's reads.
constexpr size_t kKeepAliveRequests = 1000;

// A connection closed before its request was read whole (a body refused)
// is drained of what the client still sends, for this long and this much at
// most, so that the client reads the answer instead of a reset.
constexpr int kLingerMs = 2000;
constexpr size_t kLingerBytes = kMaxRequestBytes;

// ---- Connections -------------------------------------------------------------------

// Threads that serve connections, one connection each at a time: reads of
// the table are short, and a submission's thread mostly waits for its
// verifier, so many more than the processors.
constexpr size_t kConnectionThreads = 64;
// Connections the kernel holds before they are accepted: a burst of new
// ones waits there instead of being dropped and tried again a second later.
constexpr int kListenBacklog = 1024;
// Connections accepted and waiting for a thread; past this a new one is
// answered 503 at once rather than queued without end.
constexpr size_t kPendingConnections = 256;

// ---- Verification ------------------------------------------------------------------

// Verifications waiting for a verifier beyond those running: a short queue
// smooths a burst; past it a submission is answered 503.
constexpr size_t kVerifyQueue = 4;
// Processor time of one verification: a 2-hour recording verifies in about
// a second, so a verifier past this is looping on a crafted recording.
constexpr int kVerifyCpuS = 10;
// Wall-clock time of one verification, waiting for a processor included;
// past it the verifier is killed and the submission answered 503.
constexpr int kVerifyWallS = 20;
// Address space of one verifier: the game needs a few MiB; past this its
// allocations fail and it ends.
constexpr uint64_t kVerifyMemoryBytes = 256ull << 20;
// What a verifier may print: one JSON object, about 100 bytes a round.
constexpr size_t kVerifyOutputBytes = 4 << 20;
// The end of a verifier's standard error kept for the server's log when it
// fails: its last message and more.
constexpr size_t kVerifyErrorBytes = 4096;

// ---- Per address ----------------------------------------------------------------

// Submissions an address may make a minute, all at once at most: a round
// lasts minutes, so a player never meets it; each one costs a verification.
constexpr int kSubmissionsPerMinute = 6;
// Game tokens an address may ask for a minute: one a round.
constexpr int kTokensPerMinute = 30;
// Addresses whose buckets are remembered: past this the full ones (those
// that have waited long enough to refill) are forgotten.
constexpr size_t kTrackedAddresses = 100000;

// ---- The database ----------------------------------------------------------------

// Connections one server keeps to its database: requests hold one only
// while their statements run, and PostgreSQL's default of 100 connections
// leaves room for several servers.
constexpr size_t kDatabaseSessions = 16;
// How long an SQLite statement waits for another connection's write.
constexpr int kDatabaseBusyMs = 5000;

// ---- Game tokens -------------------------------------------------------------------

// A token older than this is forgotten: no recording is as long.
constexpr int64_t kTokenLifetimeMs = 24ll * 60 * 60 * 1000;

// ---- The table -------------------------------------------------------------------

// Rows of a table read: the default, and the most one read may ask for.
constexpr int kTableRows = 100;
constexpr int kMaxTableRows = 1000;
// A table read's answer is kept this long and given to the same read again:
// a new row shows on every server within it (on the one that took it, at
// once), and the database sees one read a second of each kind, however
// many players look.
constexpr int kTableCacheMs = 1000;
// Answers kept at once: past this they are all forgotten.
constexpr size_t kCachedTables = 64;

}  // namespace servidor
