/* Test control of the port-mapper stand-in: the mapper table (fed by producer records or seeded), the punt
 * tables, captured producer messages, resend requests, failure injection and call counts (ctl.h). */
#ifndef HOSTOS_SIM_PORTMAPPER_CTL_H
#define HOSTOS_SIM_PORTMAPPER_CTL_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/common/ctl.h"
#include "hostos/common/export.h"
#include "hostos/sim/portmapper/portmapper.h"

HOSTOS_BEGIN_DECLS

/* Key: the handle (ifh mapper), the destination (send), the system port (punt lookups), the LIF (OAM lookup);
 * the others have none. err is never 0 (EINVAL). */
typedef enum hostos_portmapper_op {
  HOSTOS_PORTMAPPER_OP_PRODUCER_INIT = 0,
  HOSTOS_PORTMAPPER_OP_PRODUCER_SEND,
  HOSTOS_PORTMAPPER_OP_INIT_MAPPER,
  HOSTOS_PORTMAPPER_OP_IFH_MAPPER,
  HOSTOS_PORTMAPPER_OP_PUNT,
  HOSTOS_PORTMAPPER_OP_PUNT_2X,
  HOSTOS_PORTMAPPER_OP_PUNT_OAM,
  HOSTOS_PORTMAPPER_OP_PMDB,
  HOSTOS_PORTMAPPER_OP_COUNT
} hostos_portmapper_op;
HOSTOS_API int hostos_portmapper_ctl_fail(int op, uint64_t key, int err, int skip, int count);
HOSTOS_API uint64_t hostos_portmapper_ctl_calls(int op);
/* Forgets the producer, the tables, the captures, injections and counts. */
HOSTOS_API void hostos_portmapper_ctl_reset(void);

/* Mapper records, seeded directly (replacing what is there) and read back. */
HOSTOS_API int hostos_portmapper_set(uint32_t ifh, const dpa_pm_ifh_rec *rec);
HOSTOS_API int hostos_portmapper_get(uint32_t ifh, dpa_pm_ifh_rec *rec); /* 2 when absent */
/* The remote-bundle flag word (@94) of a held record, which producer records never change; 2 when absent. */
HOSTOS_API int hostos_portmapper_set_remote_bundle(uint32_t ifh, uint16_t flag);
HOSTOS_API int hostos_portmapper_remove(uint32_t ifh);
HOSTOS_API size_t hostos_portmapper_count(void);
/* The member list of a bundle as operations 5 and 7 keep it: copies at most cap members in ascending order and
 * returns how many there are. */
HOSTOS_API size_t hostos_portmapper_members(uint32_t bundle, uint32_t *out, size_t cap);

/* Punt entries (double_header in the key picks the double-header table) and OAM entries. */
HOSTOS_API int hostos_portmapper_punt_add(const dpa_pmdb_punt_entry *entry);
HOSTOS_API int hostos_portmapper_oam_add(uint32_t slot, uint32_t unit, uint16_t lif, const dpa_punt_map_result *res);

/* Producer messages sent since the reset, whole: index, destination, bytes (copies up to cap; returns the
 * message's length, or -1 for a bad index). */
HOSTOS_API size_t hostos_portmapper_sent(void);
HOSTOS_API int64_t hostos_portmapper_sent_get(size_t index, uint16_t *dest, void *buf, size_t cap);
/* The initialised producer's name (copied up to cap) and manager; 2 before any init. */
HOSTOS_API int hostos_portmapper_producer(char *name, size_t cap, void **evm);
/* Posts the producer's resend callback onto its manager (dest, npu_mask). 2 before any init. */
HOSTOS_API int hostos_portmapper_request_resend(uint16_t dest, uint64_t npu_mask);

HOSTOS_END_DECLS

#endif
