/* The restart segments' header and mapping, private to the core (the tests read them too); what start-up uses of
 * the restart memory is in optics_core.h. */
#ifndef OPTICS_SHMEM_INTERNAL_H
#define OPTICS_SHMEM_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Every restart segment (the marker's and the EA segment) carries this header behind its payload: the payload
 * keeps offset 0, where the 8-byte marker and the per-port EA bytes are read, and the header tells a segment made
 * whole by this layout from an empty, torn, foreign or older one. It is written once, when the segment is made,
 * before the payload is used; its check is the CRC-32 (zlib) of its first 12 bytes. The payload is not covered:
 * the marker goes from 0 to the marker value and the EA bytes change while the manager runs, and a kill between
 * such a write and a new check would make a sound segment look damaged. */
#define OPTICS_SHMEM_HDR_MAGIC 0x52534f4fu /* "OOSR" little-endian */
#define OPTICS_SHMEM_HDR_VERSION 1u
typedef struct optics_shmem_hdr {
  uint32_t magic;        /*  0: OPTICS_SHMEM_HDR_MAGIC */
  uint16_t version;      /*  4: OPTICS_SHMEM_HDR_VERSION */
  uint16_t hdr_size;     /*  6: 16 */
  uint32_t payload_size; /*  8: the payload's bytes before the header's place */
  uint32_t check;        /* 12: CRC-32 of bytes 0-11 */
} optics_shmem_hdr;
#ifdef __cplusplus
static_assert(sizeof(optics_shmem_hdr) == 16 && offsetof(optics_shmem_hdr, version) == 4 &&
                  offsetof(optics_shmem_hdr, payload_size) == 8 && offsetof(optics_shmem_hdr, check) == 12,
              "restart segment header");
#endif
/* Where the header of a segment with this payload starts (the payload rounded up to 8), and the segment's length. */
#define OPTICS_SHMEM_HDR_OFF(payload) ((((size_t)(payload)) + 7u) / 8u * 8u)
#define OPTICS_SHMEM_SEG_SIZE(payload) (OPTICS_SHMEM_HDR_OFF(payload) + sizeof(optics_shmem_hdr))

/* Writes the header of a segment of `payload` bytes into seg (OPTICS_SHMEM_SEG_SIZE(payload) bytes). */
void optics_shmem_hdr_fill(void *seg, size_t payload);
/* 1 when the seg_size bytes at seg are a segment of this layout for `payload` bytes; else 0 and why (at most
 * why_size - 1 characters) names what is wrong: the size, no header of ours, another layout version, another
 * payload size, or a header whose check fails (torn or forged). */
int optics_shmem_hdr_check(const void *seg, size_t seg_size, size_t payload, char *why, size_t why_size);
/* Unmaps a mapping optics_shmem_open_or_create made for `payload` bytes (the header with it). */
void optics_shmem_unmap(void *map, size_t payload);

/* The restart marker's descriptor, -1 while it is not open. */
int optics_shmem_restart_fd(void);

#ifdef __cplusplus
}
#endif

#endif
