/* Process-local side of the restart memory, for start-up and tests. */
#ifndef OPTICS_SHMEM_INTERNAL_H
#define OPTICS_SHMEM_INTERNAL_H

#ifdef __cplusplus
extern "C" {
#endif

/* Unmaps both segments, closes the marker's descriptor and frees the restart data block; the segments stay. */
void optics_shmem_release_local(void);
/* A clean stop's removal of the EA segment: unmapped and removed by name (the marker goes with
 * optics_shmem_delete). */
void optics_shmem_remove_ea(void);
/* Zeroes the driver records as at process start (nothing is freed). */
void optics_driver_ctx_reset_records(void);
/* 1 when optics_shmem_init found a segment of ours damaged (empty, of the wrong size, unmappable, or a marker
 * segment holding neither 0 nor the marker): moved aside as "<segment>.damaged" (else removed), made afresh, and
 * the start counted a first start; 0 otherwise. */
int optics_shmem_damaged(void);
/* The restart marker's descriptor, -1 while it is not open. */
int optics_shmem_restart_fd(void);

#ifdef __cplusplus
}
#endif

#endif
