/* Test control of the port-interface database stand-in: its records, what the open calls asked, failure
 * injection (per call, per handle, per entry of a bulk call) and call counts with the meaning of ctl.h.
 *
 * Records are keyed by interface handle. The handle helpers read the interface manager's table (im_ctl.h:
 * type, parent, bundle members, NPU, spa id, local port, remote flag) and these records (LIFs, VLAN data, etype,
 * counters); a record made by a bulk call or by hostos_pidb_seed takes its topology from the table. The records
 * outlive a killed process: a later process of the same run directory finds them. */
#ifndef HOSTOS_SIM_PIDB_CTL_H
#define HOSTOS_SIM_PIDB_CTL_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/common/ctl.h"
#include "hostos/common/export.h"
#include "hostos/sim/pidb/pidb.h"

HOSTOS_BEGIN_DECLS

/* Ops of hostos_pidb_ctl_fail / _calls. Key: the interface handle (the bundle for the local-member calls, the
 * parent for the sub-interface listings); the bulk calls as a whole and the listings have no key. An entry op
 * fails that entry alone (its result is the error, the call answers 0). */
typedef enum hostos_pidb_op {
  HOSTOS_PIDB_OP_OPEN = 0,
  HOSTOS_PIDB_OP_IFINFO,
  HOSTOS_PIDB_OP_BULK_CREATE,
  HOSTOS_PIDB_OP_BULK_CREATE_ENTRY,
  HOSTOS_PIDB_OP_BULK_ADD,
  HOSTOS_PIDB_OP_BULK_ADD_ENTRY,
  HOSTOS_PIDB_OP_BULK_DELETE,
  HOSTOS_PIDB_OP_BULK_DELETE_ENTRY,
  HOSTOS_PIDB_OP_MARK_DELETE_PENDING,
  HOSTOS_PIDB_OP_SET, /* every dpa_pidb_set_* and the dot1ad counters */
  HOSTOS_PIDB_OP_LIST,
  HOSTOS_PIDB_OP_LOCAL_PARENT_IFH,
  HOSTOS_PIDB_OP_BUNDLE_PARENT,
  HOSTOS_PIDB_OP_INTERFACE_TYPE,
  HOSTOS_PIDB_OP_PORT_ID,
  HOSTOS_PIDB_OP_SPA_ID,
  HOSTOS_PIDB_OP_NPU_ID,
  HOSTOS_PIDB_OP_NPU_MASK,
  HOSTOS_PIDB_OP_VLAN_REF,
  HOSTOS_PIDB_OP_ALL_SUB_INTS,
  HOSTOS_PIDB_OP_CNT_L2_SUB_INTS,
  HOSTOS_PIDB_OP_LOCAL_MEMBER,
  HOSTOS_PIDB_OP_DOT1AD_SUBS_COUNT,
  HOSTOS_PIDB_OP_ETYPE,
  HOSTOS_PIDB_OP_L2_LIF,
  HOSTOS_PIDB_OP_LIF,
  HOSTOS_PIDB_OP_PORT_ATTRS,
  HOSTOS_PIDB_OP_ETHER_STAT_HANDLE,
  HOSTOS_PIDB_OP_IS_SUBINTERFACE,
  HOSTOS_PIDB_OP_IS_BUNDLE_MEMBER,
  HOSTOS_PIDB_OP_IS_LOCAL_INTERFACE,
  HOSTOS_PIDB_OP_INTERFACE_NAME, /* ifh_2_interface_name */
  HOSTOS_PIDB_OP_COUNT
} hostos_pidb_op;

/* err is never 0 (EINVAL). */
HOSTOS_API int hostos_pidb_ctl_fail(int op, uint64_t key, int err, int skip, int count);
HOSTOS_API uint64_t hostos_pidb_ctl_calls(int op);
/* Forgets every record (its journal too), open, injection and count. */
HOSTOS_API void hostos_pidb_ctl_reset(void);
/* Forgets the records held in memory, as a new process would start: the next call reloads them from the run
 * directory's journal, where every change of a record is kept. */
HOSTOS_API void hostos_pidb_ctl_restart(void);

/* One record with what the setters keep beside the 120-byte ifinfo. */
typedef struct hostos_pidb_entry {
  dpa_pidb_ifinfo info;
  pidb_vlan_ref vlan_ref;
  uint8_t has_vlan_ref;
  pidb_subif_flags subif_flags;
  uint32_t etype_kind;
  uint32_t l2_lif;        /* 0xffffffff until set */
  uint32_t l2_encap_id;
  uint32_t l2_phy_gport;
  uint32_t local_member;  /* a bundle's local member */
  uint64_t ether_stat_handle;
  uint32_t pidb_id;       /* handed back by dpa_pidb_bulk_create */
  uint8_t unit;           /* the create request's unit */
  uint32_t dplx;
  char name[IMC_IFNAME_SIZE];
  uint8_t outer_vlan0;    /* the VLAN agent's bulk add: the sub-interface's outer VLAN is 0 */
  uint8_t bvi_mac[6];     /* the VLAN agent's bulk add: the BVI's MAC (zeros when the policy had none) */
  /* The VLAN agent's interface type ifh_2_port_attrs answers; 0: read from the record (sub-interface flags with
   * L2 and bundle-sub: 2, 3, 5, 6; BVI 10; bundle 4; CPRI 25; any other 1). */
  uint32_t port_type;
} hostos_pidb_entry;

/* A fresh record for ifh with the interface manager's topology (2 when the table has no such handle, 17 when a
 * record is there). */
HOSTOS_API int hostos_pidb_seed(uint32_t ifh);
/* pidb_get_cnt_phy_ifh and pidb_get_all_phy_ifh answer the n handles given, as given (repeats too), while on is
 * non-zero; on 0 they list the physical records again. */
HOSTOS_API void hostos_pidb_ctl_script_phy(const uint32_t *ifhs, size_t n, int on);
/* Adds or replaces a whole record (keyed by e->info.ifh; 22 for NULL or handle 0). */
HOSTOS_API int hostos_pidb_put(const hostos_pidb_entry *e);
/* 0, or 2 when absent. */
HOSTOS_API int hostos_pidb_get(uint32_t ifh, hostos_pidb_entry *out);
HOSTOS_API int hostos_pidb_remove(uint32_t ifh);
HOSTOS_API size_t hostos_pidb_count(void);
/* Successful opens since the reset and the mode and manager of the last one. */
HOSTOS_API uint64_t hostos_pidb_opens(uint32_t *last_mode, void **last_evm);

HOSTOS_END_DECLS

#endif
