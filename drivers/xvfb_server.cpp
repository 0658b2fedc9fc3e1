// xvfb_server: the tests' private Xvfb for shell scripts.  Starts one on a
// free display number, prints that number and the server's process id on
// one line once it accepts connections, and runs until it is killed; the
// server goes with it, however it ends.
//
// Usage: xvfb_server DEPTH [WIDTHxHEIGHT]   (default 1024x768)
// Prints: <display number> <server pid>

#include "xvfb.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv) {
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: xvfb_server DEPTH [WIDTHxHEIGHT]\n");
        return 2;
    }
    const xvfb::Server server(atoi(argv[1]), {}, argc > 2 ? argv[2] : "1024x768");
    if (!server.ok()) {
        fprintf(stderr, "xvfb_server: Xvfb did not start\n");
        return 1;
    }
    printf("%s %d\n", server.display().c_str() + 1, int(server.pid()));
    fflush(stdout);
    for (;;) pause();
}
