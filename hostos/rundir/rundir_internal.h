// Inside libhostos: files under the run directory opened without following links, and bounded reads of files
// named from outside (a path in the environment). The bounded read is exported for the simulated card's library,
// which reads its description and module images (named from outside) the same way.
#pragma once

#include <stddef.h>
#include <sys/stat.h>

#include <string>

#include "hostos/common/export.h"

namespace hostos::rundir {

// hostos_open_file without its mode repair: every component under the run directory resolved without following a
// link (parents created 0700 with O_CREAT), the file ours, regular, with no second link; O_TRUNC applied only after
// those checks. An fd or -1 with errno (EPERM for a link, another type or owner, or a second link). precise
// tells the refusals of the name itself apart instead: ELOOP a link, EISDIR a directory, EINVAL a FIFO, device or
// socket, EPERM another owner or a second link (a link or foreign directory on the way stays EPERM).
int open_nofollow(const char *platform_path, int flags, bool precise = false);

// Reads the regular file at path, at most cap bytes, into out. Opened without blocking and checked before
// anything is read: 0, or EISDIR (a directory), EINVAL (a FIFO, device or socket), EFBIG (more than cap bytes)
// or the open's errno. out is empty on failure.
HOSTOS_API int read_regular_file(const char *path, size_t cap, std::string &out);

// Reads the st.st_size bytes of the regular file open at fd (st its fstat) into dst, and makes sure they are its
// whole content as it stood at st: one that grew, shrank or was written meanwhile gives EAGAIN. 0 or an errno.
int read_exact(int fd, const struct stat &st, void *dst);

// A short text for a code of read_regular_file and hostos_read_file.
HOSTOS_API const char *read_error_text(int err);

}  // namespace hostos::rundir
