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

/* One interface described once, for both readers: the punt entry under its key and the mapper record under ifh
 * (port key, sub-interface and bundle words, LIF, and the interface values the injection side reads: source
 * system port @40, PP port @46, ITMH version @54, VOQ @64, unit MAC @74-79, unit @80, rack @81, slot @82, the
 * recycle flag @100), so that a punt lookup and a handle lookup agree. 0, or EINVAL for a NULL description or a
 * handle of 0. */
typedef struct hostos_pm_intf {
  uint32_t ifh;        /* the interface: a port, or a sub-interface of port_ifh */
  uint32_t port_ifh;   /* its port (0: ifh is the port) */
  uint32_t bundle_ifh; /* its bundle, 0 when none */
  dpa_pmdb_punt_key key;
  uint16_t kind, vlan;
  uint32_t fwd_domain;
  uint32_t handles[2];
  uint32_t table_ids[2];
  uint32_t lif;
  uint16_t src_sys_port, pp_port;
  uint8_t itmh_version;
  uint32_t voq;
  uint8_t unit_mac[6];
  uint8_t unit, rack, slot;
  uint8_t recycle;
} hostos_pm_intf;
HOSTOS_API int hostos_portmapper_seed_intf(const hostos_pm_intf *desc);

/* The punt lookups since the reset, each with the arguments it was asked with (dpa_punt_mapper,
 * dpa_2x_punt_mapper, dpa_punt_mapper_oam; a and b only for the OAM form, double_header only for the 2x form).
 * The log keeps the first HOSTOS_PM_LOOKUP_LOG_MAX; hostos_portmapper_lookups counts them all. */
#define HOSTOS_PM_LOOKUP_LOG_MAX 4096u
typedef struct hostos_pm_lookup {
  int op; /* HOSTOS_PORTMAPPER_OP_PUNT, _PUNT_2X or _PUNT_OAM */
  uint32_t slot, sysport;
  uint16_t lif, rif;
  uint32_t pkt_type, double_header;
  uint32_t unit, a, b;
} hostos_pm_lookup;
HOSTOS_API size_t hostos_portmapper_lookups(void);
/* 0, or ENOENT past the end of the log. */
HOSTOS_API int hostos_portmapper_lookup_at(size_t index, hostos_pm_lookup *out);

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
