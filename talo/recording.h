// The recording of a program's inputs (graba, repite): its format, with the
// reader and the writer the core uses, and that the fuzz target drives;
// and the program's inputs as the core takes them, through the recording.
//
// A recording is a header of three text lines, then a stream of records,
// one for each input the program took, in order:
//
//   TALO-REPETICION 1                 the format and its version
//   programa <name> <version>         the program that made it
//   imagen <width>x<height> <depth>   its frame buffer
//
// Each record is a tag byte and what follows it (a varint: 7 bits a byte,
// low first, the top bit set on all but the last; signed values zigzagged):
//
//   0x00-0x3f  Ctime read: the tag is its rise over the last reading, 0-63 cs
//   0x40       Ctime read: varint, its signed difference from the last one
//              (from 0 for the first reading)
//   0x41       eventos read: no event new since the last reading
//   0x42       eventos read: varint n, then the n events that wait: tipo
//              and car a byte each, tecla a varint, codigo a byte
//   0x49       eventos read: the same for the events new behind those the
//              last reading gave and the program left (a platform adds
//              events only behind the ones that wait)
//   0x43       a wait for events (esperaevento, esperatecla, xinkey) ended
//              at its time
//   0x44       a wait for events ended woken: varint, milliseconds it lasted
//   0x45       esperax ended: varint, the units left; varint, milliseconds
//   0x46       a picture shown (redraw, redrawz): 4 bytes, little-endian, a
//              hash of the whole frame buffer after it
//   0x47       a program's own input (entrada): varint n, then n bytes
//   0x48       the end of the program
//
// The writer flushes what it holds before every wait, so that a program
// killed leaves a recording that replays up to the kill.
//
// A record cut by the end of the file (the last bytes of a program killed
// while writing) ends the stream; anything no writer writes, wherever it
// stands, is damage: a tag of no record, an event of no kind, a key past 16
// bits, a number past the 64 bits it holds (more than 10 bytes), more
// events in one reading than kMostEvents, a program's input longer than
// kMostData.
#pragma once

#include "taloxx.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace recording {

constexpr const char *kMagic = "TALO-REPETICION";
constexpr int kVersion = 1;

// The most one record holds, so that reading one takes bounded memory: the
// events of one reading, the bytes of one input given to entrada.
constexpr uint64_t kMostEvents = 1 << 16;
constexpr uint64_t kMostData = 1 << 20;

enum Kind : uint8_t { kClock, kEvents, kWait, kUnits, kFrame, kData, kEnd };

struct Record {
    Kind kind = kEnd;
    int64_t value = 0;       // kClock: the reading; kEvents: 1 new behind the last, 0 the whole list;
                             // kWait: 1 woken, 0 at its time; kUnits: units left; kFrame: hash
    int64_t waited_ms = 0;   // kWait woken, kUnits: how long the wait lasted
    std::vector<Evento> events;   // kEvents
    std::vector<uint8_t> data;    // kData
};

struct Header {
    std::string program, version;
    int width = 0, height = 0, depth = 0;
};

// Reads a recording record by record, as a stream: from a file through a
// buffer of its own, or from bytes in memory.  What it holds is the buffer
// and one record, whatever the recording's length.  Offsets count bytes
// from the start of the recording (its header's first byte).
//
//     recording::Reader reader;
//     recording::Header header;
//     recording::Record r;
//     std::string why;
//     if (!reader.open(path, header, why)) ...      // not a recording: why
//     int k;
//     while ((k = reader.next(r, why)) == 1) ...    // each record
//     if (k < 0) ...                                // damage at reader.offset(): why
class Reader {
public:
    // buffer_bytes: how much of a file one read takes (at least 1).
    explicit Reader(size_t buffer_bytes = 1 << 16);
    ~Reader();
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    // Opens the file at path (a regular file or a device; a FIFO, a
    // directory or a socket is refused, without blocking) and reads its
    // header.  false, with the reason in why (Spanish, for the player), when
    // it cannot be read or is no recording this library replays: not one at
    // all, cut short in its header, or of a newer format.
    bool open(const char *path, Header &header, std::string &why);
    // The same on a file open for reading, from where it stands; the caller
    // closes it once the reader is done with it.
    bool open(FILE *file, Header &header, std::string &why);
    // The same on size bytes at bytes, which stay there while it reads them.
    bool open(const uint8_t *bytes, size_t size, Header &header, std::string &why);

    // The next record into r: 1 read; 0 at the end of the stream (also
    // within a record cut by the end of the file); -1 for damage or a read
    // error, with what in why (Spanish) and where in offset().  r holds a
    // record only for 1.  Once it has given 0 or -1 it gives the same again.
    int next(Record &r, std::string &why);
    // Puts r back: the next call of next gives it again (one record at most,
    // as a replay that reads a record ahead of its kind needs).
    void unread(Record r);
    // Where the next record starts; after -1, the damaged record; after 0,
    // the end of what was read.
    uint64_t offset() const { return offset_; }

private:
    void reset();
    bool fill();
    bool byte(uint8_t &b);
    bool bytes(size_t n, std::vector<uint8_t> &out);
    bool varint(uint64_t &v);
    bool damaged(const char *what);
    bool line(std::string &out);
    bool read_header(Header &header, std::string &why);
    bool read_record(Record &r);
    uint64_t position() const { return base_ + pos_; }

    FILE *file_ = nullptr;
    bool owns_file_ = false;
    bool read_failed_ = false;      // a read of the file failed
    size_t buffer_bytes_;
    std::vector<uint8_t> buffer_;   // a file's bytes read last
    const uint8_t *data_ = nullptr; // the bytes at hand: buffer_, or the memory read
    size_t size_ = 0, pos_ = 0;     // how many are at hand, and how many taken
    uint64_t base_ = 0;             // the offset of data_[0]
    uint64_t offset_ = 0;
    int64_t clock_ = 0;             // the last reading
    int ended_ = 1;                 // 0 or -1 once next has given it
    const char *ended_why_ = "";
    const char *damage_ = nullptr;  // what read_record found damaged
    bool unread_ = false;           // held: a record put back
    Record held_;
};

// Writes a recording into a file as the records come, checking every
// write and the close: the first that fails (a full disk, a file too
// large, a record past the reader's bounds) ends the writing, and failed()
// and why() say so.
class Writer {
public:
    ~Writer() { finish(); }
    // Opens path to record into, without blocking: a new file, or one that
    // holds a recording or nothing, which is emptied.  Refused, with the
    // reason in why (Spanish): a symbolic link (not followed: it may lead
    // anywhere), a FIFO, a device, a directory, any other existing file
    // (left as it is), a path that cannot be written.
    bool open(const char *path, std::string &why);
    // The header, the file's first lines; then put the records.
    void start(const Header &header);
    void put(const Record &r);
    void flush();
    // Closes the file: true when every write and the close went through.
    bool finish();
    bool is_open() const { return file_ != nullptr; }
    bool failed() const { return why_ != nullptr; }
    const char *why() const { return why_; }   // the first failure, or null

private:
    void fail(const char *why);
    void byte(uint8_t b);
    void varint(uint64_t v);
    FILE *file_ = nullptr;
    int64_t clock_ = 0;
    const char *why_ = nullptr;
};

// A hash of the frame buffer's bytes, as the recording keeps it.
uint32_t frame_hash(const char *pixels, size_t bytes);

// The hash's four lanes, as they stand after some of the bytes.
struct HashLanes {
    uint64_t v[4] = {1, 2, 3, 4};
};

// Hashes the successive pictures of a frame buffer, each to what
// frame_hash gives, faster.  It keeps the last two distinct pictures, each
// with the lanes at the start of every chunk of it, and hashes a new one
// only from the first chunk where it differs from the closer of the two:
// not at all when it is one of them.  Two, because a program that moves a
// sprite shows it erased and then drawn anew, and the erased picture
// repeats until something else changes.
class FrameHasher {
public:
    uint32_t hash(const char *pixels, size_t bytes);

private:
    static constexpr size_t kChunk = 1024;   // bytes: a whole number of the hash's 32-byte blocks
    struct Kept {
        std::vector<char> pixels;
        std::vector<HashLanes> lanes;        // lanes[c]: the lanes before chunk c
        uint32_t hash = 0;
        uint64_t used = 0;                   // when it was last hashed or found again
    };
    Kept kept_[2];
    size_t shared_ = 0;                      // chunks the two share from the start
    uint64_t clock_ = 0;
};

}  // namespace recording

// The program's inputs, as the core (core.cpp) takes them: each takes the
// platform's input, recording it when graba asked for it, or in a replay
// hands back the recorded one.
namespace core {

// A clock reading: now, the platform's, or the recorded one.
unsigned input_clock(unsigned now);
void input_events(std::vector<Evento> &events);
bool input_wait(int64_t us, bool (*wakes)(const Evento &));
// esperax's wait of n units: wait(n) gives the units left, or the recorded
// count does.  The wait is called directly, never through a pointer: the
// browser's build unwinds its sleeps only along direct calls.
bool replayed_units(int &left, int64_t &t0);   // in a replay, the recorded count
void recorded_units(int left, int64_t t0);     // the count of a wait begun at t0
template <class Wait>
int input_units(int n, Wait wait) {
    int left = 0;
    int64_t t0 = 0;
    if (replayed_units(left, t0)) return left;
    left = wait(n);
    recorded_units(left, t0);
    return left;
}
// A picture shown: the frame buffer's bytes after it.
void input_frame(const char *pixels, size_t bytes);
// An opening mode's window of w x h pixels at depth.
void input_window(int w, int h, int depth);
// A sleep of the program's own (waitx, waitm).
void input_sleep(int64_t us);
bool replaying();
bool fast_replay();   // a replay without its pauses

// ---- A replay judged from outside ---------------------------------------------
// What a program that judges recordings (the game's verifier) asks of a
// replay: the recording handed over in memory, and the replay's account.

// Replays the recording in the size bytes at bytes, which stay there for
// the replay, as repite does a file, whatever program made it; false, with
// the reason in why, when its header cannot be read.
bool replay_bytes(const uint8_t *bytes, size_t size, bool fast, std::string &why);

struct ReplayAccount {
    uint64_t steps = 0;            // records replayed
    uint64_t frames = 0;           // pictures compared
    bool parted = false;           // the program parted from the recording
    uint64_t parted_step = 0;      // where it first did: the step and the picture
    uint64_t parted_frame = 0;
    std::string parted_why;        // how, in Spanish
    // How the replay ended when the library ended it: not (the program ended
    // by itself, or has not yet), at the end of the stream, at the end record
    // with the program asking for more, Escape or a close request in the
    // window, or on a recording it could not go on with (said on stderr).
    enum End { kRunning, kStreamEnd, kEndRecord, kStopped, kRefused } end = kRunning;
};
const ReplayAccount &replay_account();

}  // namespace core
