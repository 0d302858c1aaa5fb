/* Test control of restart memory and shared-memory windows: fault injection, inspection, clean-up. */
#ifndef HOSTOS_SHM_CTL_H
#define HOSTOS_SHM_CTL_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/common/ctl.h"
#include "hostos/common/export.h"

HOSTOS_BEGIN_DECLS

/* Fault points: the ops of hostos_shm_ctl_fail / _calls. */
typedef enum hostos_shm_fault {
  HOSTOS_SHM_FAULT_OPEN = 0,  /* hostos_shm_open fails with err */
  HOSTOS_SHM_FAULT_FSTAT,     /* hostos_shm_fstat fails with err */
  HOSTOS_SHM_FAULT_SIZE,      /* hostos_shm_fstat succeeds but reports the size plus one */
  HOSTOS_SHM_FAULT_FTRUNCATE, /* hostos_shm_ftruncate fails with err */
  HOSTOS_SHM_FAULT_MMAP,      /* hostos_shm_mmap fails with err */
  SHMWIN_FAULT_FSTAT,         /* a window open fails reading its backing file's size */
  SHMWIN_FAULT_SIZE,          /* a window open finds its backing file one byte too long */
  SHMWIN_FAULT_MMAP,          /* a window open fails to map */
  SHMWIN_FAULT_MALLOC,        /* shmwin_malloc fails with err */
  HOSTOS_SHM_FAULT_COUNT
} hostos_shm_fault;

/* Failure injection and pass counts per fault point with the meaning of ctl.h (key: HOSTOS_CTL_ANY). err 0 means
 * EIO; the SIZE faults ignore it. */
HOSTOS_API int hostos_shm_ctl_fail(int op, uint64_t key, int err, int skip, int count);
HOSTOS_API uint64_t hostos_shm_ctl_calls(int op);
/* Unmaps every window, clears injections and counts, and removes this run directory's segments. */
HOSTOS_API void hostos_shm_ctl_reset(void);

/* Remove every segment of the current run directory (the files of its "dev/shm/"). Returns how many. */
HOSTOS_API int hostos_shm_unlink_all(void);

/* The next open of `name` hands out `id` instead of the window's own id (a process that finds another id stored in
 * its window than the one it was given). 0 clears it. */
HOSTOS_API void shmwin_ctl_override_id(const char *name, uint32_t id);

/* Write one byte of a window's backing file at `offset` from the window's base (the service header starts at 0,
 * the user header at the address shmwin_open_win returned). Works whether or not the window is mapped here. */
HOSTOS_API int shmwin_ctl_poke(const char *name, size_t offset, uint8_t value);

/* Remove a window's backing file (next open creates it afresh). 0, or ENOENT. */
HOSTOS_API int shmwin_ctl_remove(const char *name);

/* Unmap every window this process has open, drop its owner locks and the step hook (test teardown). A held window
 * (below) stays mapped with only its hold open. */
HOSTOS_API void shmwin_ctl_close_all(void);

/* Hold (hold != 0) or release a window open in this process. A held window outlives every close and reset: the next
 * open here finds it mapped, with neither the file nor the heap checked again (the holder calls
 * shmwin_ctl_heap_check), so a rig that starts from the same window many times pays its mapping once. A release
 * drops the hold's open. 0, or ENOENT when the window is not open here. */
HOSTOS_API int shmwin_ctl_hold(const char *name, int hold);

/* Called after each store a heap change makes to a window (each entry of its intent record, the record's commit,
 * each word written, its end; a reset's steps too), on the changing thread, so that a test can kill the process
 * at every step. NULL removes it. */
HOSTOS_API void shmwin_ctl_step_hook(void (*hook)(void));

/* Take the window's lock only if it is free: 0, EBUSY, or ENOENT for an id not open here. */
HOSTOS_API int shmwin_ctl_trylock(uint32_t id);

typedef struct shmwin_heap_info {
  size_t heap_bytes;   /* bytes the allocator manages */
  size_t free_bytes;   /* bytes in free blocks, tags included */
  size_t largest_free; /* largest free block, tags included */
  size_t used_blocks;
  size_t free_blocks;
} shmwin_heap_info;

/* Walk the window's heap checking every boundary tag and the free list. 0 and *info filled, EINVAL when the heap
 * is damaged, ENOENT for an id not open here. */
HOSTOS_API int shmwin_ctl_heap_check(uint32_t id, shmwin_heap_info *info);

HOSTOS_END_DECLS

#endif
