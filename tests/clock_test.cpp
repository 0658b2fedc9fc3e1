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

using talotest::fake_time;

namespace {

// Seconds since the epoch at a wrap of the clock: a multiple of 4096.
constexpr double kWrap = 4096.0 * 415039;

double seconds_taken(const std::function<void()> &f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double cpu_seconds() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Scheduling may end a wait late, never early.
constexpr double kSlack = 0.05;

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
    for (const Case &c : cases) EXPECT_LT(seconds_taken(c.call), 0.02) << c.what;
}

TEST_F(Clock, WaitsLastTheirLengthAndSleep) {
    struct Case {
        const char *what;
        std::function<void()> call;
        double shortest, longest;  // seconds, before scheduling slack
    } cases[] = {
        {"waitx(1)", [] { waitx(1); }, 0.03, 0.04},
        {"espera(5)", [] { espera(5); }, 0.19, 0.20},
        {"waits(1)", [] { waits(1); }, 0.99, 1.00},
        {"waitm(150000)", [] { waitm(150000); }, 0.15, 0.15},
        {"waitm(1050000), over a second", [] { waitm(1050000); }, 1.05, 1.05},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const double cpu0 = cpu_seconds();
        const double took = seconds_taken(c.call);
        const double cpu = cpu_seconds() - cpu0;
        EXPECT_GE(took, c.shortest - 0.0005);
        EXPECT_LE(took, c.longest + kSlack);
        // The waits sleep between clock readings instead of spinning.
        EXPECT_LT(cpu, 0.1 * c.longest + 0.005) << "processor time " << cpu << " s";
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
        const double took = seconds_taken(c.call) * c.rate;  // faked seconds
        talotest::real_time();
        EXPECT_GE(took, (c.length - 1) * 0.01 - 0.0005);
        EXPECT_LE(took, c.length * 0.01 + kSlack * c.rate);
    }
}

// A wait whose target the time of day jumps past, or back from, ends at the
// jump instead of waiting out the distance.
TEST_F(Clock, WaitsEndWhenTheTimeOfDayJumps) {
    for (double by : {-60.0, -1.0, 60.0, 2100.0}) {
        SCOPED_TRACE("the time of day moved by " + std::to_string(by) + " s");
        fake_time(kWrap + 1000, 1);
        talotest::fake_time_jump(0.1, by);
        EXPECT_LT(seconds_taken([] { waitx(100); }), 0.1 + kSlack) << "a wait of 4 s";
    }
}

}  // namespace
