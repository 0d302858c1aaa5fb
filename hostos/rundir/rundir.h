/* The run directory: every absolute platform path ("/dev/...", "/tmp/...", "/misc/...", "/pkg/...", "/opt/...")
 * lives under $HOSTOS_ROOT (default: a per-user directory created 0700), resolved by one function. */
#ifndef HOSTOS_RUNDIR_H
#define HOSTOS_RUNDIR_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "hostos/common/export.h"

HOSTOS_BEGIN_DECLS

/* The run directory (created 0700 on first use). NULL if it cannot be made safely; errno says why (EPERM for an
 * existing one that is a symbolic link, not a directory, owned by another user or writable by others). A private
 * directory of this user that others may read or search is made 0700. */
HOSTOS_API const char *hostos_root(void);

/* Why the last hostos_root() gave NULL: "<root> <reason>" (for example "/tmp/r is owned by uid 12345, not by this
 * user (uid 1000)"), at most len - 1 characters; "" while the root is usable or was never asked for. */
HOSTOS_API void hostos_root_problem(char *buf, size_t len);

/* Forget the cached root so the next call re-reads $HOSTOS_ROOT (tests give each case a fresh root). */
HOSTOS_API void hostos_root_reset(void);

/* Resolve a platform path to its place under the run directory. Relative paths are taken from the root too.
 * A ".." component is refused (EINVAL); a result longer than outlen is refused (ENAMETOOLONG). 0 or -1. */
HOSTOS_API int hostos_path(const char *platform_path, char *out, size_t outlen);

/* Like hostos_path, and creates the missing parent directories (0700). */
HOSTOS_API int hostos_path_mkparents(const char *platform_path, char *out, size_t outlen);

/* Open a platform path for the product: every component under the run directory is resolved without following
 * a link (a symlinked directory on the way gives EPERM), close-on-exec, created 0600 with the parents 0700; the
 * result must be a regular file owned by this user with a single link (else EPERM, nothing written or truncated).
 * The open itself never blocks on a FIFO. Returns an fd or -1 (ENOMEM out of memory: nothing opened, no file
 * made). */
HOSTOS_API int hostos_open_file(const char *platform_path, int flags);

/* Reads a platform path whole into memory the caller owns, for files the product must never read in place (a
 * firmware image another process may rewrite during a long download): opened as hostos_open_file opens it (no
 * link followed, the open never blocks on a FIFO) and checked before anything is read, then read whole and
 * compared with the file as it stood at the open. 0 with *data (malloc'd; the caller frees it) and *len, or an
 * errno with *data NULL and *len 0: ELOOP the name is a symbolic link, EINVAL not a regular file (a FIFO, device
 * or socket; also bad arguments), EISDIR a directory, EPERM another user's file, one with a second link or a
 * link or foreign directory on the way, ENODATA fewer than min bytes, EFBIG more than cap bytes, EAGAIN the file
 * changed while it was read, ENOMEM, or the open's errno (ENOENT ...). Thread-safe. */
HOSTOS_API int hostos_read_file(const char *platform_path, size_t min, size_t cap, void **data, size_t *len);
/* A few words for a code of hostos_read_file ("a symbolic link", "not a regular file", ...): a static text. */
HOSTOS_API const char *hostos_read_file_error(int err);

/* Append to a file opened above without letting it grow past cap bytes: what does not fit is dropped.
 * Returns the bytes written, or -1 with errno (EFBIG when the file is already full). */
HOSTOS_API ssize_t hostos_write_capped(int fd, const void *buf, size_t len, uint64_t cap);

/* flock(fd, op) without blocking: op is LOCK_EX or LOCK_SH; while another process holds the lock, retried every
 * 10 ms on the hostos clock for at most wait_ms. 0, or -1 with errno (EWOULDBLOCK once the wait is over). */
HOSTOS_API int hostos_flock_bounded(int fd, int op, uint64_t wait_ms);

HOSTOS_END_DECLS

#endif
