/*
 * Counts mallocs and makes chosen ones return null: the linker's wrapper consults one static
 * state, which a watch object resets and arms, then only disarms, so the figures outlive it.
 */
#include "malloc_watch.h"

extern "C" void *__real_malloc(size_t size);

namespace talotest {
namespace {

struct State {
    bool armed = false;
    int calls = 0;
    int fail_at = 0;
    size_t sizes[4] = {};
} watch;

}  // namespace

MallocWatch::MallocWatch(int fail_at) {
    watch = State{};
    watch.fail_at = fail_at;
    watch.armed = true;
}

MallocWatch::~MallocWatch() { watch.armed = false; }

int MallocWatch::calls() { return watch.calls; }

size_t MallocWatch::size(int call) { return call >= 1 && call <= 4 ? watch.sizes[call - 1] : 0; }

}  // namespace talotest

extern "C" void *__wrap_malloc(size_t size) {
    using talotest::watch;
    if (!watch.armed) return __real_malloc(size);
    // Counting before the test numbers calls from 1, so the default fail_at of 0 matches none.
    const int call = ++watch.calls;
    if (call <= 4) watch.sizes[call - 1] = size;
    const bool fail = watch.fail_at == talotest::MallocWatch::kEvery || call == watch.fail_at;
    return fail ? nullptr : __real_malloc(size);
}
