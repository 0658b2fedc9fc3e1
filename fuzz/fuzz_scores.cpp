// Fuzz target for the game's score file.  The input is the file "zafi.pun":
// the start-up reads it with load_score_file, then puntuar(0) draws the table
// screen, and when the fifth score is negative first takes a name and saves
// the table.  Bytes after the 68 of the table are the name typed.
//
// The game is built a second time for this target with its main renamed.
// The calls that need a window or take time are replaced at link time
// (--wrap): paleta only sets the default colours, redraw, espera and waits
// return at once, inputc "types" the input's name, and printc draws only in
// buffer mode.  Everything else is the game's and the library's own code,
// the saving included, in a scratch directory on tmpfs.

#include "files.h"
#include "fuzz_support.h"
#include "scorefile.h"
#include "taloxx.h"
#include "xzafi.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using scorefile::kFileBytes;
std::string typed_name;

[[noreturn]] void finding(const char *what) {
    fprintf(stderr, "fuzz_scores: %s\n", what);
    abort();
}

// The table as the file holds it.
scorefile::Bytes table_bytes() { return scorefile::Table::of_game(puntos, nombres).bytes(); }

// After a save the file must hold exactly the table, with no temporary left.
void expect_saved_table() {
    const scorefile::Bytes got = talotest::read_file("zafi.pun");
    if (got.empty()) finding("the saved file is missing");
    if (got != table_bytes()) finding("the saved file differs from the table");
    if (scorefile::temporaries(".") != 0) finding("a temporary file was left behind");
}

}  // namespace

extern "C" {
void __real_printc(int x, int y, const char *s);
void __wrap_printc(int x, int y, const char *s) {
    if (SETBUFFER == 1) __real_printc(x, y, s);
}
void __wrap_paleta(void) { memcpy(pal, tleta, sizeof tleta); }
void __wrap_redraw(void) {}
void __wrap_espera(int) {}
int __wrap_esperax(int) { return 0; }
void __wrap_waits(int) {}
void __wrap_inputc(int, int, const char *) {
    // What the line input leaves: at most 38 characters, then a zero.
    const size_t n = std::min<size_t>(typed_name.size(), 38);
    memcpy(VARI, typed_name.data(), n);
    VARI[n] = 0;
}
}

// The target works in a scratch directory, so paths on the command line (the
// corpus, the artifact prefix) are made absolute first; the engine reads its
// options after this call.
static void absolute_paths(int *argc, char ***argv) {
    static std::vector<std::string> args;
    static std::vector<char *> pointers;
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) abort();
    const std::string here = std::string(cwd) + "/";
    bool prefix_given = false;
    for (int i = 0; i < *argc; i++) {
        std::string a = (*argv)[i];
        const std::string prefix = "-artifact_prefix=";
        if (a.compare(0, prefix.size(), prefix) == 0) {
            prefix_given = true;
            if (a.size() > prefix.size() && a[prefix.size()] != '/') a.insert(prefix.size(), here);
        } else if (i > 0 && !a.empty() && a[0] != '-' && a[0] != '/') {
            a.insert(0, here);
        }
        args.push_back(a);
    }
    if (!prefix_given) args.push_back("-artifact_prefix=" + here);
    for (std::string &a : args) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    *argc = int(args.size());
    *argv = pointers.data();
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    absolute_paths(argc, argv);
    char dir[] = "/dev/shm/fuzz_scores.XXXXXX";
    char fallback[] = "/tmp/fuzz_scores.XXXXXX";
    const char *made = mkdtemp(dir);
    if (!made) made = mkdtemp(fallback);
    if (!made || chdir(made) != 0) abort();
    static std::string scratch = made;
    atexit([] {
        // The files of the scratch directory: zafi.pun, at most a temporary.
        if (DIR *d = opendir(scratch.c_str())) {
            while (dirent *e = readdir(d))
                if (e->d_name[0] != '.') unlink((scratch + "/" + e->d_name).c_str());
            closedir(d);
        }
        rmdir(scratch.c_str());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FILE *f = fopen("zafi.pun", "wb");
    if (!f) abort();
    if (size && fwrite(data, 1, size, f) != size) abort();
    fclose(f);
    typed_name.assign(reinterpret_cast<const char *>(data) + std::min(size, kFileBytes),
                      size - std::min(size, kFileBytes));

    fuzz::FrameBuffer fb(fuzz::kDepths[size % 3]);
    memset(puntos, 0, sizeof puntos);
    memset(nombres, 0, sizeof nombres);
    load_score_file("zafi.pun");

    // A short file fills the table from the start; the rest stays zero.
    const scorefile::Bytes table = table_bytes();
    for (size_t i = 0; i < kFileBytes; i++)
        if (table[i] != (i < size ? data[i] : 0)) finding("the table read differs from the file");

    const bool qualifies = 0 > puntos[4];
    puntuar(0);
    if (qualifies) expect_saved_table();
    if (SETBUFFER != 1 || FONTX != 1 || FONTY != 1) finding("puntuar left the drawing state changed");
    return 0;
}
