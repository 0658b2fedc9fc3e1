// Watching and failing allocations.  A test binary linked with
// -Wl,--wrap=malloc sends every malloc call of its own objects (the
// library's among them, not those made inside shared libraries) here.
#pragma once

#include <cstddef>

namespace talotest {

// While one lives, malloc calls are counted, the sizes of the first four
// are kept, and the call numbered fail_at (from 1) returns null; with
// kEvery every call does.
class MallocWatch {
public:
    static constexpr int kEvery = -1;
    explicit MallocWatch(int fail_at = 0);
    ~MallocWatch();
    MallocWatch(const MallocWatch &) = delete;
    MallocWatch &operator=(const MallocWatch &) = delete;

    // Of the latest watch, also once it has gone: its number of calls, and
    // the bytes asked for by its call 1 to 4 (0 for another).
    static int calls();
    static size_t size(int call);
};

}  // namespace talotest
