// Opens the library window with no X server to reach: mode must report it
// on stderr and end the program with status 1 before printing anything.
#include "taloxx.h"

#include <cstdio>

int main() {
    mode(13);
    printf("mode returned\n");
    return 0;
}
