// TALO's X11 backend: its files.  A recording's file is opened with care,
// as the files here are the user's, shared with every other program: a path
// given may name a FIFO, a device, a link or someone else's file.
//
// Index of this file
//   [SECTION] Files

#include "backend.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

//-----------------------------------------------------------------------------
// [SECTION] Files
// open_recording: graba's file, refused unless it is new or holds a
// recording, and never truncated before that is known.
//-----------------------------------------------------------------------------

static const char LINK[] = "es un enlace simbolico, que no se sigue";
static const char NOT_A_FILE[] = "no es un fichero normal";

FILE *backend::open_recording(const char *path, const char *head, std::string &why) {
    why.clear();
    // Looked at before it is opened, so that no device or FIFO is opened at
    // all; and again once open, on what was opened.
    struct stat st;
    if (lstat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
        why = S_ISLNK(st.st_mode) ? LINK : NOT_A_FILE;
        return nullptr;
    }
    // Without O_TRUNC: an existing file is emptied only once it is known to
    // be a recording; and following no link, should one have come since.
    const int fd = open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == ELOOP) why = LINK;
        return nullptr;
    }
    const size_t n = strlen(head);
    char start[64];
    FILE *f = nullptr;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        why = NOT_A_FILE;
    else if (st.st_size > 0 && (n > sizeof start || pread(fd, start, n, 0) != ssize_t(n) || memcmp(start, head, n) != 0))
        why = "ya existe y no es una grabacion: se deja como esta";
    else if (ftruncate(fd, 0) == 0)
        f = fdopen(fd, "wb");
    if (!f) {
        const int err = errno;   // the reason, when why has none
        close(fd);
        errno = err;
    }
    return f;
}
