/*
 * Answers the time of day as a straight line through an anchor: a real instant, the reading given
 * to it, and a rate. Setting the time or its rate lays a new anchor, and a jump adds an offset
 * once its real instant has come. All of this works on one shared struct without a lock.
 */
#include "fake_clock.h"

#include <sys/time.h>

extern "C" int __real_gettimeofday(struct timeval *tv, void *tz);

namespace talotest {
namespace {

// While on, the faked time in microseconds is
// anchor_virtual + (real - anchor_real) * rate, plus jump_by from the real
// time jump_at on (jump_at 0: no jump).
struct Clock {
    bool on = false;
    int64_t anchor_real = 0, anchor_virtual = 0, rate = 1;
    int64_t jump_at = 0, jump_by = 0;
} fake;

int64_t real_us() {
    timeval tv;
    __real_gettimeofday(&tv, nullptr);
    return int64_t(tv.tv_sec) * 1000000 + tv.tv_usec;
}

void anchor(int64_t at_us, int rate) {
    fake.anchor_virtual = at_us;
    fake.anchor_real = real_us();
    fake.rate = rate;
    fake.jump_at = 0;
    fake.on = true;
}

}  // namespace

void fake_time(double at, int rate) { anchor(int64_t(at * 1e6 + 0.5), rate); }

int64_t fake_time_us() {
    const int64_t now = real_us();
    if (!fake.on) return now;
    const int64_t jump = fake.jump_at != 0 && now >= fake.jump_at ? fake.jump_by : 0;
    // Anchored at 10 s with rate 50, the clock reads 110 s two real seconds later; with rate 0 it
    // stays at 10 s.
    return fake.anchor_virtual + (now - fake.anchor_real) * fake.rate + jump;
}

// The present reading is taken before re-anchoring, so a jump already made stays in the new
// anchor.
void fake_time_rate(int rate) { anchor(fake_time_us(), rate); }

void fake_time_jump(double after, double by) {
    if (!fake.on) anchor(real_us(), 1);
    fake.jump_at = real_us() + int64_t(after * 1e6);
    fake.jump_by = int64_t(by * 1e6);
}

void real_time() { fake.on = false; }

std::vector<int64_t> *reading_log = nullptr, *sleep_log = nullptr;

}  // namespace talotest

extern "C" int __wrap_gettimeofday(struct timeval *tv, void *tz) {
    if (talotest::fake.on) {
        const int64_t v = talotest::fake_time_us();
        tv->tv_sec = time_t(v / 1000000);
        tv->tv_usec = suseconds_t(v % 1000000);
    } else if (__real_gettimeofday(tv, tz) != 0) {
        return -1;
    }
    if (talotest::reading_log) talotest::reading_log->push_back(int64_t(tv->tv_sec) * 1000000 + tv->tv_usec);
    return 0;
}
