// Entry point for the fuzz targets built without the fuzzing engine: runs
// the target once on every file named on the command line, and on every file
// of every directory named.  Options (arguments starting with '-') are
// accepted and ignored, so a command line written for the engine replays the
// same inputs.

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

static bool run_file(const std::string &path) {
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) {
        fprintf(stderr, "cannot open %s\n", path.c_str());
        return false;
    }
    std::vector<uint8_t> data;
    uint8_t buf[65536];
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) data.insert(data.end(), buf, buf + n);
    fclose(f);
    fprintf(stderr, "running %s (%zu bytes)\n", path.c_str(), data.size());
    LLVMFuzzerTestOneInput(data.data(), data.size());
    return true;
}

int main(int argc, char **argv) {
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    bool ok = true;
    int runs = 0;
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        if (arg.empty() || arg[0] == '-') continue;
        struct stat st;
        if (stat(arg.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            std::vector<std::string> files;
            if (DIR *d = opendir(arg.c_str())) {
                while (dirent *e = readdir(d))
                    if (e->d_name[0] != '.') files.push_back(arg + "/" + e->d_name);
                closedir(d);
            }
            std::sort(files.begin(), files.end());
            for (const std::string &f : files) ok = run_file(f) && ok, runs++;
        } else {
            ok = run_file(arg) && ok;
            runs++;
        }
    }
    fprintf(stderr, "%d inputs run\n", runs);
    return ok ? 0 : 1;
}
