/* Restart memory and shared-memory windows.
 *
 * Segments. The platform names its segments like "/dev/optics_%d_shmem" and maps them as POSIX shared memory. A
 * POSIX name lives in /dev/shm, where any local user can create it first (with the wrong size, mode or owner)
 * and so decide what the next start finds. Here a segment is a file in the run directory, which only its user can
 * add names to, mapped shared: it outlives the process like a POSIX segment and is gone when removed by name.
 * hostos_shm_name() is the one place that maps a platform name to its file:
 *
 *     "<run directory>/dev/shm/<body>"
 *
 * <body> is the platform name without its leading slashes and without a leading "dev/", with every further '/'
 * replaced by '_'. So "/dev/optics_0_shmem" and "dev/optics_0_shmem" both give ".../dev/shm/optics_0_shmem", and
 * processes with different $HOSTOS_ROOT (parallel tests) never share a segment. Segments are created 0600 and
 * exclusively, whatever mode the caller asks for, and reached without following any link.
 *
 * Windows. A window is a named region mapped at the same fixed address in every process and every incarnation,
 * so records inside it keep raw pointers. The address and the maximum size of each window come from the one table
 * below; windows are files under "<run directory>/dev/shmwin/" mapped shared, never over another mapping. Each
 * window carries a service header, a user header (zeroed when the window is created), an allocator and a
 * process-shared robust lock. Every open checks the file (a private regular file of this user, reached through no
 * link, of the table's size), the service header and the whole heap. The allocator records each change whole
 * before it writes any of it, so a process killed part-way leaves the heap as it was or a change the next holder
 * of the heap lock finishes. A process that touches a window whose file was cut short under it ends with
 * SHMWIN_EXIT_CUT_SHORT and a line naming the window, never with SIGBUS. An owner lock per window lets one
 * process at a time own it. Return codes are 0 or an errno value.
 */
#ifndef HOSTOS_SHM_H
#define HOSTOS_SHM_H

#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "hostos/common/export.h"

HOSTOS_BEGIN_DECLS

/* ---- Restart memory (segments) ---- */

/* Map a platform segment name to its file (format above). 0, or -1 with errno EINVAL (null, empty or only
 * "/dev/"), ENAMETOOLONG (a body over NAME_MAX, or a result that does not fit outlen) or the run directory's
 * error. */
HOSTOS_API int hostos_shm_name(const char *platform_name, char *out, size_t outlen);

/* Open the segment's file read-write or read-only (oflag's access mode). With O_CREAT the segment is created
 * exclusively (O_EXCL is added: an existing segment gives EEXIST) with mode 0600 (the mode argument is ignored).
 * An existing segment must be a regular file of this user with one link, reached through no link, and writable by
 * nobody else (else EPERM, with a line on standard error); group or other read bits found on it are removed.
 * Returns an fd (close-on-exec) or -1. */
HOSTOS_API int hostos_shm_open(const char *platform_name, int oflag, mode_t mode);
HOSTOS_API int hostos_shm_unlink(const char *platform_name);

/* fstat, ftruncate and mmap for segment descriptors; the same as the libc calls, with test-injectable faults. */
HOSTOS_API int hostos_shm_fstat(int fd, struct stat *st);
HOSTOS_API int hostos_shm_ftruncate(int fd, off_t length);
HOSTOS_API void *hostos_shm_mmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset);

/* ---- Shared-memory windows ---- */

/* The window address table: name, fixed base address, maximum size. Slots are 1 GiB apart from 0x7e8000000000:
 * below the lowest place the kernel puts its mmap base (0x7eff... with 28 bits of randomisation; default mappings
 * grow down from there), far above the executable and heap (0x55...-0x56...), and inside the application range of
 * the address and thread sanitizers. The range is reserved by nothing, so a collision means someone else mapped
 * there; the open then fails. A new window gets the next slot. The QoS agent's window holds the statistics records
 * of the largest interface count its profiles allow (8,192 of 24 KB, with their policy records) beside its other
 * records: 512 MB, sparse. */
#define SHMWIN_TABLE(X)                                       \
  X("dpa_qosea_shm", 0x7e8000000000ULL, 512ULL * 1024 * 1024) \
  X("ether_stats", 0x7e8040000000ULL, 16ULL * 1024 * 1024)    \
  X("l2fib_brg_shm", 0x7e8080000000ULL, 64ULL * 1024 * 1024)  \
  X("hostos_test_a", 0x7e80c0000000ULL, 4ULL * 1024 * 1024)   \
  X("hostos_test_b", 0x7e8100000000ULL, 1ULL * 1024 * 1024)   \
  X("hostos_test_small", 0x7e8140000000ULL, 64ULL * 1024)

/* Longest window name, without the NUL. */
#define SHMWIN_NAME_MAX 31

/* Open option bits. 16: the window is shared between processes of the card (always so here; accepted for the
 * callers that pass it). Any other bit gives EINVAL. */
#define SHMWIN_OPT_SHARED 0x10u

/* shmwin_close flags: 0 detaches and keeps the window for the next open; SHMWIN_CLOSE_REMOVE also removes its
 * backing file once this process has no other open of it. */
#define SHMWIN_CLOSE_REMOVE 0x1u

/* Exit status of a process that touched a page of a window whose backing file was cut short under it (sysexits'
 * EX_IOERR), after a line on standard error naming the window. */
#define SHMWIN_EXIT_CUT_SHORT 74

/* Fixed base address and maximum size of a window. Outputs may be null. ENOENT for a name not in the table. */
HOSTOS_API int shmwin_platform_info(const char *name, void **base, size_t *max_size);

/* Open a window, creating it on first use (user header zeroed). base must be the table's address (or null),
 * size at most the table's maximum (0: the maximum); header_size is the caller's header, fixed when the window is
 * created (a re-open with another size gives EINVAL). header_out receives the user header's address, id_out the
 * window id (a stable hash of the name: the same in every process and on every re-open). Either output may be
 * null. A second open in the same process returns the same window. A heap change a killed process left is
 * finished before the heap is walked. Refusals say why on standard error and in shmwin_last_refusal(): EEXIST
 * when the address range is taken by another mapping (nothing is mapped over it); EINVAL for a bad argument, a
 * backing file of the wrong size, a damaged service header or heap (a window that cannot be used: its owner moves
 * it aside); EPERM when the name holds a link, directory, FIFO, another user's file or one others may write (never
 * followed or mapped); an errno of the file's open otherwise. */
HOSTOS_API int shmwin_open_win(const char *name, uint32_t option, void *base, size_t size, size_t header_size,
                               void **header_out, uint32_t *id_out);
/* The same for windows meant to outlive the process (every window here lives as long as its run directory). */
HOSTOS_API int shmwin_open_persist(const char *name, uint32_t option, void *base, size_t size, size_t header_size,
                                   void **header_out, uint32_t *id_out);

/* Why this thread's last open, shmwin_own or shmwin_move_aside was refused: a short text, "" after a success. */
HOSTOS_API const char *shmwin_last_refusal(void);

/* The window's owner lock: one process at a time owns a window (the one that builds, checks and rebuilds it).
 * Taken before the window is touched and held until shmwin_disown or the end of the process; taking it again in
 * the owning process is 0. EBUSY while another process holds it (its pid is named on standard error and in
 * shmwin_last_refusal()), ENOENT for a name not in the table, or the lock file's errno. The lock is a file beside
 * the window's, "<name>.owner", holding the owner's pid. shmwin_disown: 0, or ENOENT when this process holds no
 * owner lock of the window. */
HOSTOS_API int shmwin_own(const char *name);
HOSTOS_API int shmwin_disown(const char *name);

/* Move a window that cannot be used out of the way: whatever sits at its name (a file, link, FIFO or directory,
 * never opened or followed) is renamed to "<name>.damaged" beside it, replacing an earlier one, or removed when it
 * cannot be renamed. The next open creates the window afresh. moved_to (may be null) receives the new path, ""
 * when the entry was removed. 0; ENOENT when nothing is there; EBUSY while this process has the window open or
 * another process owns it (shmwin_own); or the removal's errno. */
HOSTOS_API int shmwin_move_aside(const char *name, char *moved_to, size_t len);

/* Allocate size bytes (16-byte aligned, not cleared) from the window; the address goes to *out. ENOENT for an id
 * not open in this process, ENOMEM when no free block is large enough, EINVAL for size 0, a null out or a damaged
 * heap. */
HOSTOS_API int shmwin_malloc(uint32_t id, size_t size, void **out);
/* Return a block to its window. EINVAL for an address that is not a live block of an open window. */
HOSTOS_API int shmwin_free(void *ptr);
/* Whether ptr is where a live block of an open window starts: 0 and the bytes usable there in *size (may be
 * null), else EINVAL. For an owner checking the addresses it finds stored in a window before it follows them. */
HOSTOS_API int shmwin_block_size(const void *ptr, size_t *size);

/* The window's lock, shared by every process that opens it. A holder that died leaves the lock to the next
 * caller (the lock is taken and 0 returned). Relocking from the holding thread gives EDEADLK, unlocking a lock
 * not held EPERM. A caller waits as long as a live holder keeps it; a lock whose state no holder can have made
 * (its word naming no live thread of a process that has the window mapped, or a thread of this one that neither
 * holds nor waits for it) is damage: EINVAL, with the reason in shmwin_last_refusal(), and an open refuses such a
 * window as damaged. The heap calls judge the heap lock the same way (EINVAL: a damaged heap). */
HOSTOS_API int shmwin_lock(uint32_t id);
HOSTOS_API int shmwin_unlock(uint32_t id);

/* Make the window fresh and unbuilt: user header zeroed, every block freed (a reset a killed process left is
 * finished by the next holder of the heap lock). Callers hold the window's lock. */
HOSTOS_API int shmwin_reset(uint32_t id);

/* Drop this process's open (see the flags above); the mapping goes with the last open. */
HOSTOS_API int shmwin_close(uint32_t id, uint32_t flags);

HOSTOS_END_DECLS

#endif
