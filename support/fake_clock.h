// A time of day the tests can set, stop and speed up.  A test binary linked
// with -Wl,--wrap=gettimeofday sends every gettimeofday call of its own
// objects (the library's and the game's among them) here; until the first
// fake_time the real time of day passes through.
#pragma once

#include <cstdint>
#include <vector>

namespace talotest {

// From now on the time of day reads `at` seconds and runs `rate` times as
// fast as real time (0 stops it).
void fake_time(double at, int rate);
// The time of day as it now reads, in microseconds.
int64_t fake_time_us();
// Keeps the present reading and runs on at rate from it.
void fake_time_rate(int rate);
// After `after` real seconds the time of day jumps by `by` seconds (back
// when negative), as when the system time is set or the machine wakes from
// a suspension; setting the clock again drops a jump still to come.
void fake_time_jump(double after, double by);
// The real time of day again.
void real_time();

// How the library waits, for a test that looks at what a wait does rather
// than timing it on a busy machine: while a WaitLog lives, every time of
// day read (through the fake clock) and every sleep asked of
// clock_nanosleep, in binaries linked with -Wl,--wrap=clock_nanosleep too.
// One thread's log: only the thread that made it may wait meanwhile.
class WaitLog {
public:
    WaitLog();
    ~WaitLog();
    WaitLog(const WaitLog &) = delete;
    WaitLog &operator=(const WaitLog &) = delete;
    // The times of day read, in microseconds as read, oldest first.
    const std::vector<int64_t> &readings() const { return readings_; }
    // The length of each sleep asked, in nanoseconds, oldest first.
    const std::vector<int64_t> &sleeps() const { return sleeps_; }
    int64_t slept_ns() const;

private:
    std::vector<int64_t> readings_, sleeps_;
};

// Where the fake clock and the sleep wrapper log to (null: nowhere).
extern std::vector<int64_t> *reading_log, *sleep_log;

// Runs the time of day `rate` times as fast for the life of the object, from
// its reading when made, so the pauses of the library and the game pass
// quickly; then at the real pace again from where it got to.
class FastClock {
public:
    explicit FastClock(int rate = 50) { fake_time_rate(rate); }
    ~FastClock() { fake_time_rate(1); }
    FastClock(const FastClock &) = delete;
    FastClock &operator=(const FastClock &) = delete;
};

}  // namespace talotest
