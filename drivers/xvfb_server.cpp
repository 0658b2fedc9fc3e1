// xvfb_server: the tests' private Xvfb for shell scripts.  Starts one on a
// free display number (with twm managing it when asked), prints that number
// and the server's process id on one line once it accepts connections, and
// runs until it is killed; the server and the window manager go with it,
// however it ends.
//
// Usage: xvfb_server DEPTH [WIDTHxHEIGHT] [--wm]   (default 1024x768)
// Prints: <display number> <server pid>

#include "wm.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv) {
    bool wm = false;
    if (argc > 2 && strcmp(argv[argc - 1], "--wm") == 0) {
        wm = true;
        argc--;
    }
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: xvfb_server DEPTH [WIDTHxHEIGHT] [--wm]\n");
        return 2;
    }
    const talotest::Desktop desktop(atoi(argv[1]), argc > 2 ? argv[2] : "1024x768", wm);
    if (!desktop.ok()) {
        fprintf(stderr, "xvfb_server: %s\n", desktop.failure());
        return 1;
    }
    const xvfb::Server &server = desktop.server();
    printf("%s %d\n", server.display().c_str() + 1, int(server.pid()));
    fflush(stdout);
    for (;;) pause();
}
