// ZAFIRUNA: the game's files on disk.  Where the data files, the score
// table and the settings are, and writing a file whole beside the one it
// replaces.
//
// Index of this file
//   [SECTION] Data and score directories
//   [SECTION] Writing files whole

#include "xzafi.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

// ============================================================================
// [SECTION] Data and score directories
// ============================================================================
// find_directories sets data_dir (the graphics sheet and the font) and
// score_dir (the score file) before the start-up.  The game as built runs in
// its run directory and finds both in the current directory; in the browser
// the data files are in the page's current directory and the table in the
// library's storage directory, TALO_ALMACEN.  The installed
// program, built with XZAFI_DATA_FROM_BIN (its data directory relative to
// its own), finds the data beside itself through /proc/self/exe, so that the
// installed tree works under any prefix and wherever it is unpacked, and
// keeps the table per user in $XDG_DATA_HOME/zafiruna.

std::string program_dir() {
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return "";
    path[n] = 0;
    char *slash = strrchr(path, '/');
    if (!slash) return "";
    *slash = 0;
    return path;
}

#ifdef XZAFI_DATA_FROM_BIN
// Makes dir and every missing directory above it, each 0700 as the XDG rules
// ask of a data directory; one already there is left as it is.
static void make_directories(const std::string &dir) {
    for (size_t at = dir.find('/', 1);; at = dir.find('/', at + 1)) {
        mkdir(dir.substr(0, at).c_str(), 0700);
        if (at == std::string::npos) return;
    }
}

// The game's directory of one XDG kind: $variable/zafiruna, or
// ~/fallback/zafiruna when the variable is unset or not absolute (the XDG
// rules ignore a relative one); made when missing; "" with no home.
std::string user_dir(const char *variable, const char *fallback) {
    std::string base;
    const char *xdg = getenv(variable);
    if (xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        const char *home = getenv("HOME");
        if (!home || home[0] != '/') {
            const struct passwd *pw = getpwuid(getuid());
            home = pw ? pw->pw_dir : nullptr;
        }
        if (!home || home[0] != '/') return "";
        base = std::string(home) + "/" + fallback;
    }
    const std::string dir = base + "/zafiruna";
    make_directories(dir);
    return dir;
}
#endif

std::string data_dir = ".", score_dir = ".";

void find_directories() {
#ifdef XZAFI_DATA_FROM_BIN
    const std::string bin = program_dir();
    data_dir = bin.empty() ? XZAFI_DATA_DIR : bin + "/" XZAFI_DATA_FROM_BIN;
    // Without the "games/.." of the relative path, for the messages that name it.
    char resolved[PATH_MAX];
    if (realpath(data_dir.c_str(), resolved)) data_dir = resolved;
    score_dir = user_dir("XDG_DATA_HOME", ".local/share");
#endif
#ifdef TALO_ALMACEN
    // In the browser the table lives in the page's storage.
    score_dir = TALO_ALMACEN;
#endif
}

// dir as an absolute path: resolved when it exists, else joined to the
// working directory.
static std::string absolute_dir(const char *dir) {
    if (char *real = realpath(dir, nullptr)) {
        std::string path = real;
        free(real);
        return path;
    }
    if (dir[0] == '/') return dir;
    char *cwd = getcwd(nullptr, 0);
    std::string path = cwd ? std::string(cwd) + "/" + dir : dir;
    free(cwd);
    return path;
}

void report_missing_files(const char *dir) {
    const std::string where = absolute_dir(dir);
    for (const char *name : {"topaz.fon", "zafi.pcx"}) {
        const std::string path = where + "/" + name;
        // What the library's loaders open: a regular file or a device they
        // may read.  Anything else they take for missing, silently.
        struct stat st;
        const char *problem = nullptr;
        if (stat(path.c_str(), &st) != 0)
            problem = errno == ENOENT || errno == ENOTDIR ? texts->file_missing : texts->file_unreadable;
        else if (!(S_ISREG(st.st_mode) || S_ISCHR(st.st_mode)) || access(path.c_str(), R_OK) != 0)
            problem = texts->file_unreadable;
        if (problem) fputs(fill(texts->file_problem, {XZAFI_NAME, problem, name, where}).c_str(), stderr);
    }
}

// ============================================================================
// [SECTION] Writing files whole
// ============================================================================
// A file is written whole with write_all, into a temporary beside the file
// it replaces (the score file's and the settings' own routines make and
// rename it); remove_temporaries takes away those that killed saves left.

// Writes all of buf to fd; a write that stores nothing or fails is a failure.
bool write_all(int fd, const unsigned char *buf, size_t len) {
    while (len > 0) {
        ssize_t n = write(fd, buf, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        buf += n;
        len -= size_t(n);
    }
    return true;
}

// Whether name is one of our temporaries of a file: the file's name
// ("zafi.pun", "ajustes"), a dot and six letters or digits.
static bool is_temp_file_name(const char *name, const char *file) {
    const size_t n = strlen(file);
    if (strncmp(name, file, n) != 0 || name[n] != '.') return false;
    const char *suffix = name + n + 1;
    if (strlen(suffix) != 6) return false;
    for (const char *c = suffix; *c; c++)
        if (!((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9')))
            return false;
    return true;
}

// Removes the temporaries that killed saves left in dir.  Besides the
// directory's lock, a save holds a lock on its temporary until the rename,
// and the lock dies with the process, so a temporary that can be locked has
// no live owner even where the directory could not be locked.
void remove_temporaries(const char *dir, const char *file) {
    DIR *d = opendir(dir);
    if (!d) return;
    while (struct dirent *e = readdir(d)) {
        if (!is_temp_file_name(e->d_name, file)) continue;
        int fd = openat(dirfd(d), e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st;
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            unlinkat(dirfd(d), e->d_name, 0) == 0) {
            // The browser's storage forgets it too.
            const std::string path = std::string(dir) + "/" + e->d_name;
            guardado(path.c_str());
        }
        close(fd);
    }
    closedir(d);
}
