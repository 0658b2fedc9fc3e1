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
#pragma once

#include "taloxx.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace recording {

constexpr const char *kMagic = "TALO-REPETICION";
constexpr int kVersion = 1;

enum Kind : uint8_t { kClock, kEvents, kWait, kUnits, kFrame, kData, kEnd };

struct Record {
    Kind kind = kEnd;
    int64_t value = 0;       // kClock: the reading; kWait: 1 woken, 0 at its time; kUnits: units left; kFrame: hash
    int64_t waited_ms = 0;   // kWait woken, kUnits: how long the wait lasted
    std::vector<Evento> events;   // kEvents
    std::vector<uint8_t> data;    // kData
};

struct Header {
    std::string program, version;
    int width = 0, height = 0, depth = 0;
};

// A recording held in memory, read record by record.
class Reader {
public:
    // Takes the file's bytes and reads its header; false, with the reason in
    // why (Spanish, for the player), when it is no recording this library
    // replays: not one at all, cut short, or of a newer format.
    bool read_header(std::vector<uint8_t> bytes, Header &header, std::string &why);
    // The next record into r: 1 read, 0 at the end of the stream (a stream
    // cut in the middle of a record ends there too, as a killed program
    // leaves it), -1 for a damaged one, with where in why.
    int next(Record &r, std::string &why);
    // The same without moving on.
    int peek(Record &r, std::string &why);
    size_t offset() const { return at_; }

private:
    bool varint(uint64_t &v);
    std::vector<uint8_t> bytes_;
    size_t at_ = 0;
    int64_t clock_ = 0;   // the last reading
};

// Writes a recording to a file as the records come.
class Writer {
public:
    ~Writer() { finish(); }
    bool create(const char *path, const Header &header);
    void put(const Record &r);
    void flush();
    void finish();
    bool is_open() const { return file_ != nullptr; }

private:
    void byte(uint8_t b) { putc(b, file_); }
    void varint(uint64_t v);
    FILE *file_ = nullptr;
    int64_t clock_ = 0;
};

// A hash of the frame buffer's bytes, as the recording keeps it.
uint32_t frame_hash(const char *pixels, size_t bytes);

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

}  // namespace core
