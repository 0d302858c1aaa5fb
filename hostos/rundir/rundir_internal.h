// Inside libhostos: files under the run directory opened without following links, and bounded reads of files
// named from outside (a path in the environment). The bounded read is exported for the simulated card's library,
// which reads its description and module images (named from outside) the same way.
#pragma once

#include <stddef.h>

#include <string>

#include "hostos/common/export.h"

namespace hostos::rundir {

// hostos_open_file without its mode repair: every component under the run directory resolved without following a
// link (parents created 0700 with O_CREAT), the file ours, regular, with no second link; O_TRUNC applied only after
// those checks. An fd or -1 with errno (EPERM for a link, another type or owner, or a second link).
int open_nofollow(const char *platform_path, int flags);

// Reads the regular file at path, at most cap bytes, into out. Opened without blocking and checked before
// anything is read: 0, or EISDIR (a directory), EINVAL (a FIFO, device or socket), EFBIG (more than cap bytes)
// or the open's errno. out is empty on failure.
HOSTOS_API int read_regular_file(const char *path, size_t cap, std::string &out);

// A short text for a code of read_regular_file.
HOSTOS_API const char *read_error_text(int err);

}  // namespace hostos::rundir
