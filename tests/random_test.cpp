// semilla and azar against the C library's own srandom and rand (glibc's),
// whose sequence they give on every backend: from a range of seeds, large
// ones and 0 among them, before any seed, and when reseeded midway.

// The portable interface only: no X headers, whose macros clash with gtest.
#define TALO_PORTABLE
#include "taloxx.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

TEST(Random, AzarGivesGlibcsSequenceForEverySeed) {
    // Before any seed both behave as seeded with 1.
    for (int k = 0; k < 50; k++) ASSERT_EQ(azar(), rand()) << "number " << k << " before any seed";
    const unsigned seeds[] = {0, 1, 2, 3, 42, 12345, 409599, 127773, 2147483646u, 2147483647u,
                              2147483648u, 3000000000u, 4294967295u};
    for (unsigned seed : seeds) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        semilla(seed);
        srandom(seed);
        for (int k = 0; k < 2000; k++) ASSERT_EQ(azar(), rand()) << "number " << k;
    }
    // Reseeding in the middle of a sequence starts it afresh.
    semilla(7);
    srandom(7);
    for (int k = 0; k < 5; k++) azar();
    semilla(7);
    for (int k = 0; k < 100; k++) ASSERT_EQ(azar(), rand()) << "number " << k << " after reseeding";
}

}  // namespace
