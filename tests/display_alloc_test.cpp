// mode when the frame buffer or its image cannot be had.  This binary links
// with --wrap=malloc and --wrap=XCreateImage, so the library's calls of both
// pass through talotest::MallocWatch and the wrapper below and can be made
// to fail.
#include "xserver.h"
#include "malloc_watch.h"
#include "taloxx.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {
bool fail_image = false;
}  // namespace

extern "C" {
XImage *__real_XCreateImage(Display *, Visual *, unsigned, int, int, char *, unsigned, unsigned, int,
                            int);

XImage *__wrap_XCreateImage(Display *d, Visual *v, unsigned depth, int format, int offset, char *data,
                            unsigned w, unsigned h, int pad, int bytes_per_line) {
    if (fail_image) return nullptr;
    return __real_XCreateImage(d, v, depth, format, offset, data, w, h, pad, bytes_per_line);
}
}

namespace {

TEST(ModeDeathTest, NoFrameBufferEndsWithStatus1) {
    talotest::shared_server();
    EXPECT_EXIT(
        {
            talotest::MallocWatch fail(talotest::MallocWatch::kEvery);
            mode(13);
        },
        testing::ExitedWithCode(1), "Memoria insuficiente");
}

TEST(ModeDeathTest, NoImageEndsWithStatus1) {
    talotest::shared_server();
    EXPECT_EXIT(
        {
            fail_image = true;
            mode(13);
        },
        testing::ExitedWithCode(1), "imagen");
}

}  // namespace
