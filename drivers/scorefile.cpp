// scorefile: writes a high-score file from scores and names, for scripts
// that start the game on a table of their choosing.
//
// Usage: scorefile FILE [SCORE[:NAME]]...
//   Up to five entries, best first; missing ones are 0 with no name.
//   e.g. scorefile zafi.pun 900000 900000 900000 900000 900000

#include "files.h"
#include "scorefile.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

int main(int argc, char **argv) {
    if (argc < 2 || argc > 2 + scorefile::kEntries) {
        fprintf(stderr, "usage: scorefile FILE [SCORE[:NAME]]...  (at most %d entries)\n", scorefile::kEntries);
        return 2;
    }
    std::vector<std::pair<int32_t, std::string>> entries;
    for (int i = 2; i < argc; i++) {
        const std::string arg = argv[i];
        const size_t colon = arg.find(':');
        entries.emplace_back(int32_t(atol(arg.substr(0, colon).c_str())),
                             colon == std::string::npos ? "" : arg.substr(colon + 1));
    }
    if (!talotest::write_file(argv[1], scorefile::Table::of(entries).bytes())) {
        fprintf(stderr, "scorefile: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
