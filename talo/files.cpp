// TALO's core: files.  Data files opened for reading without blocking, and
// a program's saved file handed to the platform.
//
// Index of this file
//   [SECTION] Files

#include "backend.h"

#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

//-----------------------------------------------------------------------------
// [SECTION] Files
// guardado: a program's saved file, handed to the backend (the browser's
// storage keeps it); reserva and libera: the hold of a file that copies of
// the program share while one of them reads it and saves it again.
//-----------------------------------------------------------------------------

int guardado(const char *path) { return backend::file_saved(path) ? 1 : 0; }

void reserva(const char *path) { backend::file_hold(path); }

void libera(const char *path) { backend::file_release(path); }

// Opens a data file for reading without blocking (a FIFO would hold open()
// until a writer came) and keeps it only when it is a regular file or a
// character device: a FIFO, a directory or a socket is a file that cannot
// be opened.  The PCX and font loaders open their files through it, and
// programs may too for files of their own.
FILE *open_data_file(const char *path) {
    const int fd = open(path, O_RDONLY | O_NONBLOCK);
    if (fd < 0) return nullptr;
    struct stat st;
    FILE *f = nullptr;
    if (fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISCHR(st.st_mode))) f = fdopen(fd, "rb");
    if (!f) close(fd);
    return f;
}
