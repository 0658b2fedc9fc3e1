// ZAFIRUNA: the high-score table.  Its file "zafi.pun", shared by every
// game run in one directory, the table on screen and the entry of a new
// name.
//
// Index of this file
//   [SECTION] High scores

#include "xzafi.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>

// ============================================================================
// [SECTION] High scores
// ============================================================================
// puntos and nombres hold the five best scores and their names.  The file
// "zafi.pun" is 68 bytes: five little-endian 32-bit scores, then the 48 bytes
// of nombres as they stand.  load_score_file reads it at start-up through the
// library's pf; puntuar shows the table and takes a new name, and save_score
// puts the new entry into the table as the file holds it then and writes it.
//
// Several games may share the file.  Every save, and the start-up's reading
// and clean-up, hold an exclusive lock on the directory that holds the file
// (links followed), so a save reads what another game saved before it and
// the clean-up never takes a live save's temporary.  The directory carries
// the lock, not the file, because a save replaces the file: a saver waiting
// on the old one would be granted a lock on a file no longer in place, and
// before the first save there is no file at all.

bool no_home;

void (*watch_round)(RoundMoment moment);

// Byte of character j (0-7) of name entry k (0-5).
unsigned char &name_char(int j, int k) { return nombres[j * 6 + k]; }

// The table as the file holds it: scores little-endian, then the names.
void table_to_bytes(unsigned char *bytes) {
    for (int k = 0; k < 5; k++) {
        unsigned int v = (unsigned int)(puntos[k]);
        for (int b = 0; b < 4; b++) bytes[4 * k + b] = (unsigned char)(v >> (8 * b));
    }
    memcpy(bytes + SCORE_BYTES, nombres, NAME_BYTES);
}

void table_from_bytes(const unsigned char *bytes) {
    for (int k = 0; k < 5; k++) {
        unsigned int v = 0;
        for (int b = 0; b < 4; b++) v |= (unsigned int)(bytes[4 * k + b]) << (8 * b);
        puntos[k] = int(v);
    }
    memcpy(nombres, bytes + SCORE_BYTES, NAME_BYTES);
}

// Where the score file is: the file itself, symbolic links followed (it may
// not exist yet), and the directory that holds it, where a save makes its
// temporary and takes its lock.
struct ScorePath {
    char file[4096];
    char dir[4096];
};

// Follows path through symbolic links, so that a save replaces the file a
// link names and not the link.  After 40 links (a loop) or a target too long
// the last link is kept, which no save then writes.
static void locate_score_file(const char *path, ScorePath &p) {
    snprintf(p.file, sizeof p.file, "%s", path);
    for (int hops = 0; hops < 40; hops++) {
        char target[sizeof p.file];
        const ssize_t n = readlink(p.file, target, sizeof target);
        if (n < 0 || n == ssize_t(sizeof target)) break;   // not a link, or missing
        target[n] = 0;
        // A relative target names a file beside the link.
        const char *slash = strrchr(p.file, '/');
        const int keep = target[0] == '/' || !slash ? 0 : int(slash - p.file) + 1;
        char next[sizeof p.file];
        if (snprintf(next, sizeof next, "%.*s%s", keep, p.file, target) >= int(sizeof next)) break;
        memcpy(p.file, next, sizeof next);
    }
    const char *slash = strrchr(p.file, '/');
    if (!slash) snprintf(p.dir, sizeof p.dir, ".");
    else if (slash == p.file) snprintf(p.dir, sizeof p.dir, "/");
    else snprintf(p.dir, sizeof p.dir, "%.*s", int(slash - p.file), p.file);
}

// Calls f(p) for the score file at path, links followed, while holding the
// exclusive lock of its directory and the library's hold of the file (the
// browser's tabs share its storage, not its directory); returns f's result.
// The wait for the lock has no limit: a holder keeps it only for the few
// milliseconds of a save.  Where no lock can be had (a directory that cannot
// be opened for reading, a file system without locks) f runs without one.
template <class F>
static bool with_score_lock(const char *path, F f) {
    ScorePath p;
    locate_score_file(path, p);
    int lock = open(p.dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lock >= 0) {
        int r;
        while ((r = flock(lock, LOCK_EX)) != 0 && errno == EINTR) {}
        if (r != 0) {
            close(lock);
            lock = -1;
        }
    }
    reserva(p.file);
    const bool ok = f(p);
    libera(p.file);
    if (lock >= 0) close(lock);
    return ok;
}

// Reads the table from path through the library's pf, over the table as it
// stands, so a short file fills what it holds (scores first, then names) and
// the rest keep their values.  False, with nothing read, when the file
// cannot be opened or is not one to read (a FIFO, a directory).
static bool read_table(const char *path) {
    pf = open_data_file(path);
    if (!pf) return false;
    unsigned char bytes[FILE_BYTES];
    table_to_bytes(bytes);
    z = int(fread(bytes, 1, FILE_BYTES, pf));
    fclose(pf);
    table_from_bytes(bytes);
    return true;
}

void load_score_file(const char *path) {
    if (!with_score_lock(path, [&](const ScorePath &) { return read_table(path); })) error(2);
}

// Creates a new file named dir/zafi.pun.XXXXXX, exclusively and never through
// a link, and leaves its name in path.  Returns the descriptor, or -1.
static int create_temp_file(const char *dir, char *path, size_t size) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    struct timeval now;
    gettimeofday(&now, nullptr);
    unsigned long long v = (unsigned long long)(now.tv_sec) * 1000003u ^
                           (unsigned long long)(now.tv_usec) ^
                           (unsigned long long)(getpid()) << 24;
    for (int attempt = 0; attempt < 100; attempt++) {
        v = v * 6364136223846793005ull + 1442695040888963407ull;
        unsigned long long r = v >> 16;
        char suffix[7];
        for (int i = 0; i < 6; i++, r /= 62) suffix[i] = letters[r % 62];
        suffix[6] = 0;
        if (snprintf(path, size, "%s/zafi.pun.%s", dir, suffix) >= int(size)) return -1;
        int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

void remove_stale_temp_files(const char *dir) {
    char path[4096];
    if (snprintf(path, sizeof path, "%s/zafi.pun", dir) >= int(sizeof path)) return;
    with_score_lock(path, [](const ScorePath &p) {
        remove_temporaries(p.dir);
        return true;
    });
}

// Writes bytes into the temporary fd and renames it over p.file, which is
// replaced only once the new file is whole on disk.  The new file takes the
// mode and, where the process may set it, the group of the one it replaces
// (old; null when there is none).  The temporary is gone either way.
static bool replace_file(int fd, const char *temp_path, const ScorePath &p, const struct stat *old,
                         const unsigned char *bytes) {
    // Marks the temporary as in use until it is renamed or removed.
    bool ok = flock(fd, LOCK_EX) == 0;
    if (ok && old) {
        // The group first, as changing it may clear the set-id bits of the
        // mode.  Only its owner or a member may give a file a group; for
        // anyone else the saver's own group stays.
        if (fchown(fd, uid_t(-1), old->st_gid) != 0) {}
        ok = fchmod(fd, old->st_mode & 07777) == 0;
    }
    ok = ok && write_all(fd, bytes, FILE_BYTES) && fsync(fd) == 0;
    if (close(fd) != 0) ok = false;
    if (ok && rename(temp_path, p.file) != 0) ok = false;
    if (!ok) {
        unlink(temp_path);
        return false;
    }
    // Make the rename itself durable; the table is saved either way.
    int dfd = open(p.dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return true;
}

// Writes the table to the score file at p, with its lock held.  Only a
// regular file that the process may write is replaced, through a temporary
// beside it; where no temporary can be made there (a directory the player
// may not write, holding a file they may), the table goes into the file in
// place, in one write.  A file that does not exist yet is created.
static bool store_table(const ScorePath &p) {
    unsigned char bytes[FILE_BYTES];
    table_to_bytes(bytes);
    struct stat old;
    const bool exists = lstat(p.file, &old) == 0;
    if (!exists && errno != ENOENT) return false;
    int file_fd = -1;
    if (exists) {
        if (!S_ISREG(old.st_mode)) return false;
        file_fd = open(p.file, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (file_fd < 0) return false;
    }
    remove_temporaries(p.dir);
    // A file size limit would end the program with SIGXFSZ; ignored, it makes
    // the write fail instead, and the table survives in memory.
    struct sigaction ignore = {}, old_action;
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &old_action);
    char temp_path[4096];
    const int fd = create_temp_file(p.dir, temp_path, sizeof temp_path);
    bool ok;
    if (fd >= 0)
        ok = replace_file(fd, temp_path, p, exists ? &old : nullptr, bytes);
    else
        ok = file_fd >= 0 && pwrite(file_fd, bytes, FILE_BYTES, 0) == FILE_BYTES && fsync(file_fd) == 0;
    sigaction(SIGXFSZ, &old_action, nullptr);
    if (file_fd >= 0) close(file_fd);
    return ok;
}

bool write_score_file(const char *dir) {
    char path[4096];
    if (snprintf(path, sizeof path, "%s/zafi.pun", dir) >= int(sizeof path)) return false;
    // A lambda: a save may wait for the browser, which needs direct calls.
    return with_score_lock(path, [](const ScorePath &p) { return store_table(p); });
}

// Swaps table entries k and k + 1 through the swap slot 5.
static void swap_entries(int k) {
    puntos[5] = puntos[k];
    puntos[k] = puntos[k + 1];
    puntos[k + 1] = puntos[5];
    for (int j = 0; j < 8; j++) {
        name_char(j, 5) = name_char(j, k);
        name_char(j, k) = name_char(j, k + 1);
        name_char(j, k + 1) = name_char(j, 5);
    }
}

// Puts a score into the table with the first 7 bytes typed as its name: it
// replaces the fifth entry and rises in one pass upward with no early stop;
// on a tie the older entry stays above.  A score not above the fifth does
// not enter.  True when it entered; new_row is then its row.
static int new_row = -1;   // the row of the entry just made, while the table shows it; -1: none

static bool insert_entry(int score, const char *typed) {
    if (score <= puntos[4]) return false;
    puntos[4] = score;
    for (int j = 0; j < 8; j++) name_char(j, 4) = 0;
    for (int j = 0; j < 8 && typed[j] != 0; j++) name_char(j, 4) = (unsigned char)(typed[j]);
    name_char(7, 4) = 0;
    new_row = 4;
    for (int k = 3; k >= 0; k--)
        if (puntos[k] < puntos[k + 1]) {
            swap_entries(k);
            // A table read damaged may swap other rows too.
            if (new_row == k + 1) new_row = k;
            else if (new_row == k) new_row = k + 1;
        }
    return true;
}

// The row a score would take in the table as it stands: below every
// score as high, as the entry's rise leaves it.
static int place_of(int score) {
    int row = 0;
    while (row < 4 && puntos[row] >= score) row++;
    return row;
}

// The table as the game has just read it, through the library's record of
// the program's inputs: a replay gets the recorded one.
static void table_input() {
    unsigned char bytes[FILE_BYTES];
    table_to_bytes(bytes);
    entrada(bytes, FILE_BYTES);
    table_from_bytes(bytes);
}

// The save itself; a replay writes nothing, and takes the table the
// recorded save read.
static bool store_score(const char *dir, int score, const char *typed) {
    char path[4096];
    if (REPITE || snprintf(path, sizeof path, "%s/zafi.pun", dir) >= int(sizeof path)) {
        table_input();
        insert_entry(score, typed);
        return REPITE != 0;
    }
    return with_score_lock(path, [&](const ScorePath &p) {
        // Another game may have saved since this one read the file.  A score
        // for which its table has no room left is not entered, and nothing
        // is written.
        read_table(p.file);
        table_input();
        if (!insert_entry(score, typed)) return true;
        if (!store_table(p)) return false;
        // The browser's storage keeps it; a full one leaves the table to
        // this visit, which goes on with it.
        if (!guardado(p.file))
            fputs(texts->storage_full, stderr);
        return true;
    });
}

bool save_score(const char *dir, int score, const char *typed) {
    int32_t saved = store_score(dir, score, typed);
    entrada(&saved, sizeof saved);   // a replay shows what the recorded save did
    return saved != 0;
}

// The name typed into VARI, kept by the settings; a name left empty or only
// blanks is the last one kept, when there is one.
static void remember_name() {
    if (!player_game) return;
    const std::string typed(VARI, strnlen(VARI, 7));
    if (typed.find_first_not_of(' ') == std::string::npos) {
        if (!settings.name.empty()) snprintf(VARI, sizeof VARI, "%s", settings.name.c_str());
        return;
    }
    settings.name = typed;
    save_settings();
}

// The entry screen: the player types a name, and the new score is saved into
// the table.
static void enter_new_score(int score) {
    clear(0);
    INK = 4;
    bar(3, 96, 317, 150);
    INK = 2;
    bar(3, 10, 317, 50);
    INK = 7;
    box(3, 10, 317, 150);
    if (player_game) {   // the score just made and the place it takes, in the lower band
        const std::string text = fill(texts->entry_score, {std::to_string(score), std::to_string(place_of(score) + 1)});
        INK = 1;
        PAPER = 4;
        centred(119, text.c_str());
    }
    draw_mute_sign();
    // Keys pressed before the screen shows are not the name.
    discard_queued_keys();
    redraw();

    // Direct mode, so the prompt and the typing show at once.
    SETBUFFER = 0;
    PAPER = 4;
    INK = 1;
    printc(32, 24, texts->entry_top);
    printc(70, 40, texts->entry_name);
    say(texts->say_entry);
    // The line takes the 7 characters a name keeps, no more.
    LIMITE = 7;
    inputc(90, 75, ">");
    LIMITE = 0;
    SETBUFFER = 1;
    remember_name();
    if (watch_round) watch_round(RoundMoment::named);

    if (no_home || !save_score(score_dir.c_str(), score, VARI)) {
        printc(1, 1, texts->save_failed);
        redraw();
        waits(3);
    }
    // A close request ended the typing: the name so far is saved, and the
    // program ends.
    quit_if_closed();
}

// The colour of row i of the table: default colours 2 to 6 from the top.
// The player's game takes for the third a blue that reads on black (the
// sheet's entry 255) instead of the default blue, which does not.
static int row_ink(int i) { return player_game && i == 2 ? 255 : i + 2; }

// Whether row i is empty, a first run's: no name and 0 points.
static bool empty_row(int i) {
    for (int j = 0; j < 8; j++)
        if (name_char(j, i) != 0) return false;
    return puntos[i] == 0;
}

// Row i of the table.  The player's game leaves an empty row blank and
// shows the row just entered highlighted, its colour behind black text.
static void draw_row(int i) {
    const int y = 80 + 8 * i;
    if (player_game && empty_row(i) && i != new_row) return;
    INK = row_ink(i);
    PAPER = 0;
    if (player_game && i == new_row) {
        bar(106, y, 261, y + 7);
        PAPER = INK;
        INK = 0;
    }
    // All eight cells, the zero bytes after the name too.
    for (int j = 0; j <= 7; j++) impri(110 + 8 * j, y, name_char(j, i));
    printn(194, y, puntos[i]);
}

// The table in words, for a platform that reads them out.
static void describe_table() {
    std::string text = texts->say_table;
    for (int i = 0; i <= 4; i++) {
        char row[32];
        snprintf(row, sizeof row, " %d, ", i + 1);
        text += row;
        std::string name;
        for (int j = 0; j < 7 && name_char(j, i); j++) name += char(name_char(j, i));
        text += utf8_of(name) + fill(texts->say_table_row, {std::to_string(puntos[i])});
    }
    say(text.c_str());
}

void puntuar(int score) {
    paleta();
    FONTX = 1;
    FONTY = 1;
    if (score > puntos[4]) enter_new_score(score);

    clear(0);
    PAPER = 0;
    INK = 5;
    box(20, 20, 300, 180);
    printc(80, 40, texts->table_title);
    printc(80, 48, texts->table_rule);
    for (int i = 0; i <= 4; i++) draw_row(i);
    PAPER = 0;
    INK = 6;   // as the last row leaves them
    draw_mute_sign();
    redraw();
    describe_table();
    // Keys pressed before the table shows, during GAME OVER, are not for it
    // (at start-up none can wait: the window has just opened).
    if (round_played) discard_queued_keys();
    round_played = false;
    draw_level({132, 152, 5});
    intro_wait(70);
    new_row = -1;
}

