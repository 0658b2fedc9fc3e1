// The centisecond clock and the waits.  This binary links with
// --wrap=gettimeofday, so the library's time of day passes through the
// support library's fake clock and can be moved, stopped or sped up.
#include "xserver.h"
#include "fake_clock.h"
#include "taloxx.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <ctime>
#include <functional>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

using talotest::fake_time;

namespace {

// Seconds since the epoch at a wrap of the clock: a multiple of 4096.
constexpr double kWrap = 4096.0 * 415039;

double seconds_taken(const std::function<void()> &f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// What one call did: its clock readings (microseconds of the time of day)
// and sleeps, and how long it took.  The tests judge a wait by these, not
// by its length on the wall, which a busy machine stretches: a wait that
// sleeps as asked, towards its end and no further, and looks at the clock
// after each sleep, ends when its time comes however late a sleep returns.
struct Waited {
    std::vector<int64_t> readings, sleeps;
    int64_t slept_ns = 0;
    double seconds = 0;
};

Waited watch(const std::function<void()> &f) {
    talotest::WaitLog log;
    const double seconds = seconds_taken(f);
    return {log.readings(), log.sleeps(), log.slept_ns(), seconds};
}

// Centiseconds from reading a to reading b on Ctime's clock, which wraps
// every 4096 s.
int64_t cs_between(int64_t a, int64_t b) {
    constexpr int64_t kWrapCs = 4096 * 100;
    const int64_t ca = a / 10000 % kWrapCs, cb = b / 10000 % kWrapCs;
    return (cb - ca + kWrapCs) % kWrapCs;
}

// A wait of cs centiseconds, by what it did: it slept between its clock
// readings instead of spinning (the two before its loop aside), and ended
// at the first reading that found its length gone by.
void expect_ended_at_its_length(const Waited &w, int64_t cs) {
    ASSERT_GE(w.readings.size(), 2u);
    EXPECT_LE(w.readings.size(), w.sleeps.size() + 3) << "it read the clock without sleeping between";
    EXPECT_GE(cs_between(w.readings.front(), w.readings.back()), cs) << "it ended before its length";
    EXPECT_LT(cs_between(w.readings.front(), w.readings[w.readings.size() - 2]), cs)
        << "it read on after its length had gone by";
}

class Clock : public ::testing::Test {
protected:
    // A wait that misses its end would hang the run; end it instead.
    void SetUp() override { alarm(20); }
    void TearDown() override {
        alarm(0);
        talotest::real_time();
    }
};

TEST_F(Clock, CtimeCountsCentisecondsModulo4096Seconds) {
    struct Case {
        double at;  // time of day, seconds
        unsigned cs;
    } cases[] = {
        {0.0, 0},
        {0.009999, 0},
        {0.01, 1},
        {1.5, 150},
        {4095.99, 409599},
        {4095.995, 409599},
        {4096.0, 0},
        {4096.005, 0},
        {kWrap + 4095.995, 409599},
        {kWrap + 4096.0, 0},
        {1700000000.123456, 25612},
    };
    for (const Case &c : cases) {
        fake_time(c.at, 0);
        EXPECT_EQ(Ctime(), c.cs) << "at " << std::fixed << c.at << " s";
    }
}

TEST_F(Clock, OutOfRangeWaitsReturnAtOnce) {
    struct Case {
        const char *what;
        std::function<void()> call;
    } cases[] = {
        {"waitx(0)", [] { waitx(0); }},
        {"waitx(-1)", [] { waitx(-1); }},
        {"waitx(126)", [] { waitx(126); }},
        {"waitx(INT_MIN)", [] { waitx(INT_MIN); }},
        {"waitx(INT_MAX)", [] { waitx(INT_MAX); }},
        {"espera(-1)", [] { espera(-1); }},
        {"espera(126)", [] { espera(126); }},
        {"waits(0)", [] { waits(0); }},
        {"waits(6)", [] { waits(6); }},
        {"waits(-1)", [] { waits(-1); }},
        {"waitm(0)", [] { waitm(0); }},
        {"waitm(-5)", [] { waitm(-5); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Waited w = watch(c.call);
        EXPECT_TRUE(w.sleeps.empty()) << "it slept";
        EXPECT_LE(w.readings.size(), 3u) << "it watched the clock";
    }
}

TEST_F(Clock, WaitsLastTheirLengthAndSleep) {
    struct Case {
        const char *what;
        std::function<void()> call;
        double shortest, longest;  // seconds, before a late wake-up
        int cs;                    // its length on Ctime's clock; 0: it reads no clock
    } cases[] = {
        {"waitx(1)", [] { waitx(1); }, 0.03, 0.04, 4},
        {"espera(5)", [] { espera(5); }, 0.19, 0.20, 20},
        {"waits(1)", [] { waits(1); }, 0.99, 1.00, 100},
        {"waitm(150000)", [] { waitm(150000); }, 0.15, 0.15, 0},
        {"waitm(1050000), over a second", [] { waitm(1050000); }, 1.05, 1.05, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Waited w = watch(c.call);
        EXPECT_GE(w.seconds, c.shortest - 0.0005);
        // Its sleeps, laid end to end, reach no further than its end.
        EXPECT_LE(double(w.slept_ns) * 1e-9, c.longest + 0.0005) << "it slept past its end";
        if (c.cs) {
            expect_ended_at_its_length(w, c.cs);
        } else {
            EXPECT_TRUE(w.readings.empty());
            EXPECT_GE(double(w.slept_ns) * 1e-9, c.shortest - 0.0005) << "it asked for too short a sleep";
        }
    }
}

TEST_F(Clock, WaitsEndAfterTheirLengthAcrossTheWrap) {
    struct Case {
        const char *what;
        double start;  // time of day when the wait begins, seconds
        int rate;      // speed of the faked clock
        std::function<void()> call;
        int length;    // centiseconds
    } cases[] = {
        {"waitx(10) from 0.1 s before the wrap", kWrap - 0.1, 1, [] { waitx(10); }, 40},
        {"waitx(1) from 5 ms before the wrap", kWrap - 0.005, 1, [] { waitx(1); }, 4},
        {"waitx(1) in the last centisecond", kWrap - 0.0001, 1, [] { waitx(1); }, 4},
        {"waitx(125), the longest, waits", kWrap + 1000, 20, [] { waitx(125); }, 500},
        {"waits(5) from 1 s before the wrap", kWrap - 1, 20, [] { waits(5); }, 500},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fake_time(c.start, c.rate);
        const Waited w = watch(c.call);
        talotest::real_time();
        EXPECT_GE(w.seconds * c.rate, (c.length - 1) * 0.01 - 0.0005);
        expect_ended_at_its_length(w, c.length);
    }
}

// A wait whose target the time of day jumps past, or back from, ends at the
// jump instead of waiting out the distance: at the first reading after it.
TEST_F(Clock, WaitsEndWhenTheTimeOfDayJumps) {
    for (double by : {-60.0, -1.0, 60.0, 2100.0}) {
        SCOPED_TRACE("the time of day moved by " + std::to_string(by) + " s");
        fake_time(kWrap + 1000, 1);
        talotest::fake_time_jump(0.1, by);
        const Waited w = watch([] { waitx(100); });   // 4 s
        ASSERT_GE(w.readings.size(), 2u);
        size_t jumped = 0;   // the first reading after the jump
        for (size_t k = 1; k < w.readings.size() && !jumped; k++)
            if (std::llabs(w.readings[k] - w.readings[k - 1] - int64_t(by * 1e6)) < 500000) jumped = k;
        EXPECT_EQ(jumped, w.readings.size() - 1) << "it did not end at the first reading after the jump";
    }
}

}  // namespace
