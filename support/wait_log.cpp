// The sleep half of WaitLog (fake_clock.h): clock_nanosleep wrapped at link
// time logs the length of each sleep asked, then sleeps as asked.  Only a
// binary that uses WaitLog pulls this file in, and it must link with
// -Wl,--wrap=clock_nanosleep.
#include "fake_clock.h"

#include <time.h>

#include <numeric>

extern "C" int __real_clock_nanosleep(clockid_t clock, int flags, const timespec *request, timespec *remain);

namespace talotest {

WaitLog::WaitLog() {
    reading_log = &readings_;
    sleep_log = &sleeps_;
}

WaitLog::~WaitLog() {
    reading_log = nullptr;
    sleep_log = nullptr;
}

int64_t WaitLog::slept_ns() const { return std::accumulate(sleeps_.begin(), sleeps_.end(), int64_t(0)); }

}  // namespace talotest

extern "C" int __wrap_clock_nanosleep(clockid_t clock, int flags, const timespec *request, timespec *remain) {
    if (talotest::sleep_log) {
        int64_t ns = int64_t(request->tv_sec) * 1000000000 + request->tv_nsec;
        if (flags & TIMER_ABSTIME) {
            timespec now;
            clock_gettime(clock, &now);
            ns -= int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
        }
        talotest::sleep_log->push_back(ns);
    }
    return __real_clock_nanosleep(clock, flags, request, remain);
}
