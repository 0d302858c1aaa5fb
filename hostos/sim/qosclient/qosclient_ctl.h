/* Test control of the QoS client library stand-in.
 *
 * Feature queries answer from a QoS feature profile (named below; "default" after a reset), each overridable by
 * its function name. Named profiles (only the values that differ from "default" are listed):
 *   default   every yes/no query 0; max classmaps 32; policer scale 64000; QoS-group DSCP map 0; queues per
 *             interface 8; statistics model 0; counter group size 8; last reserved VOQ 1023; queue offset stride 1
 *   hqos      hierarchical and physical hierarchical QoS on; policer scale 48000
 *   8p        8P mode; queues per interface 8
 *   tcam      TCAM-based NPU; max classmaps 255; L2 destination-address match
 *   push      statistics model 1; ECN-marking, WRED and shared-policer per-class statistics
 * dpa_qosea_get_queues_offset answers queue id x stride.
 *
 * Messages: recorder mode (the default) answers from the stand-in's own books (scripted per entry by (op, ifh),
 * else plausible outputs: system ports from 0x100, SPA ids from 0x200, gports 0x10000 | n, VOQ bases in steps of 8
 * from 1024 with connection ids from 1) and records every call. Integration mode sends the requests that have a
 * message to the named channel of the QoS agent's event manager and decodes its replies; the recorder still logs
 * the calls, and the calls without a message stay in the recorder. */
#ifndef HOSTOS_SIM_QOSCLIENT_CTL_H
#define HOSTOS_SIM_QOSCLIENT_CTL_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/common/ctl.h"
#include "hostos/common/export.h"
#include "hostos/peer_policy/peer_policy.h"
#include "hostos/sim/qosclient/qosclient.h"
#include "hostos/sim/sysdb/sysdb_ctl.h"

HOSTOS_BEGIN_DECLS

/* ops of hostos_qosclient_ctl_fail / _calls. Keys: FEATURE hostos_ctl_key_name(function name) (an injected
 * query answers 0; err unused); REGISTER hostos_ctl_key_name(client name); the policer-library ops, the default
 * policer ops and BASE_RM_ID the ifh; the batch ops the first entry's ifh; the others HOSTOS_CTL_ANY. A failed
 * batch returns err and writes no results. */
enum hostos_qosclient_op {
  HOSTOS_QOSCLIENT_OP_FEATURE,
  HOSTOS_QOSCLIENT_OP_GROUP_CREATE,
  HOSTOS_QOSCLIENT_OP_GROUP_DELETE,
  HOSTOS_QOSCLIENT_OP_POLICER_CREATE,
  HOSTOS_QOSCLIENT_OP_POLICER_DELETE,
  HOSTOS_QOSCLIENT_OP_REGISTER,
  HOSTOS_QOSCLIENT_OP_DESTMAP_CREATE,
  HOSTOS_QOSCLIENT_OP_DESTINATION,
  HOSTOS_QOSCLIENT_OP_DESTMAP_DELETE,
  HOSTOS_QOSCLIENT_OP_VOQ_CREATE,
  HOSTOS_QOSCLIENT_OP_VOQ_DELETE,
  HOSTOS_QOSCLIENT_OP_DEFAULT_POLICER_DELETE,
  HOSTOS_QOSCLIENT_OP_DEFAULT_POLICER_UPDATE,
  HOSTOS_QOSCLIENT_OP_BASE_RM_ID,
  HOSTOS_QOSCLIENT_OP_FAB_REGISTER,
  HOSTOS_QOSCLIENT_OP_UTIL_REG,
  HOSTOS_QOSCLIENT_OP_STATS_WALK,
  HOSTOS_QOSCLIENT_OP_COUNT
};
HOSTOS_API int hostos_qosclient_ctl_fail(int op, uint64_t key, int err, int skip, int count);
HOSTOS_API uint64_t hostos_qosclient_ctl_calls(int op);
HOSTOS_API void hostos_qosclient_ctl_reset(void);

/* ---- Feature profile ---- */
/* 0, or EINVAL for an unknown profile. Overrides stay. */
HOSTOS_API int hostos_qosclient_ctl_use_profile(const char *name);
/* Overrides one query by its function name (the queue-offset query: its stride). 0, or EINVAL. */
HOSTOS_API int hostos_qosclient_ctl_set_feature(const char *query, uint64_t value);
HOSTOS_API int hostos_qosclient_ctl_clear_feature(const char *query);

/* ---- Policer library books ----
 * As the real library, a group or cascade entry owns the interface's NPU policers in the object store (table
 * "policer", key {ifh, 0, spi_id, npu, offset}; ifh 0 for a shared instance): a group of size n has offsets
 * 0 .. n - 1 with policer ids base + offset, an entry offsets 0 .. the maximum classes per policy (the last the
 * parent's) with ids from the library's own range (0x10000 up per NPU). They are created with the first group or
 * entry that uses their key (a failed create leaves none and no books) and deleted with the last one (the
 * interfaces of one shared instance share them). */
/* 0 with the block's base and size, or ENOENT. */
HOSTOS_API int hostos_qosclient_ctl_policer_group(uint32_t ifh, uint64_t spi_id, uint8_t npu_id, uint32_t *base,
                                                  uint32_t *size);
/* 0 with the cascade entry, or ENOENT. */
HOSTOS_API int hostos_qosclient_ctl_policer_entry(uint32_t ifh, uint64_t spi_id, uint8_t npu_id, uint32_t *entry);
HOSTOS_API size_t hostos_qosclient_ctl_policer_group_count(void);
HOSTOS_API size_t hostos_qosclient_ctl_policer_entry_count(void);

/* ---- Messages ---- */
/* Integration mode: channel is the registered name of the QoS agent's event manager; pump_evm a manager the
 * calling thread dispatches itself while it waits (the agent in the same thread), or NULL. channel NULL: back to
 * the recorder. Each call opens, uses and closes its own connection. 0, or EINVAL. */
HOSTOS_API int hostos_qosclient_ctl_set_integration(const char *channel, void *pump_evm, int timeout_ms);
/* The result an entry of a batch op (DESTMAP_CREATE, DESTINATION, DESTMAP_DELETE, VOQ_CREATE, VOQ_DELETE) answers
 * in recorder mode, by its ifh; a non-zero rc leaves the books as they were. */
HOSTOS_API int hostos_qosclient_ctl_set_result(int op, uint32_t ifh, int32_t rc, uint32_t out1, uint32_t out2);
/* The answer of dpa_qosea_lib_register for a client name in recorder mode (0 by default). */
HOSTOS_API int hostos_qosclient_ctl_set_register_result(const char *name, int code);
/* 1 when the client registered (recorder or integration), else 0. */
HOSTOS_API int hostos_qosclient_ctl_registered(const char *name);
/* Posts the registration's notifier with status onto its event manager. 0, or ENOENT. */
HOSTOS_API int hostos_qosclient_ctl_notify(const char *name, uint32_t status);
/* The recorder's books: 1 with the system port / VOQ base and connection id, or 0 when absent. */
HOSTOS_API int hostos_qosclient_ctl_destmap(uint32_t ifh, uint32_t *sys_port);
HOSTOS_API int hostos_qosclient_ctl_default_voq(uint32_t ifh, uint32_t *voq_base, uint32_t *conn);
/* Default policer of an interface: the last update's mask and the deletes so far. 1 when touched, else 0. */
HOSTOS_API int hostos_qosclient_ctl_default_policer(uint32_t ifh, uint32_t *mask, uint32_t *deletes);
HOSTOS_API int hostos_qosclient_ctl_set_base_rm_id(uint32_t ifh, uint64_t spi_id, uint8_t npu_id, uint32_t base);
/* The entries of the last call of a batch op as the caller passed them: copies up to cap bytes, returns the full
 * size (0 when none). */
HOSTOS_API size_t hostos_qosclient_ctl_last_request(int op, void *buf, size_t cap);

/* ---- Registered callbacks ---- */
/* Posts the fabric-policy callback onto its manager with a 256-byte buffer. 0, or ENOENT. */
HOSTOS_API int hostos_qosclient_ctl_fab_call(void);
/* 1 when a posted call ran: its result and the buffer's text. */
HOSTOS_API int hostos_qosclient_ctl_fab_result(int *rc, char *text, size_t len);
/* Posts the utility callback of `type` with req (alive until it ran) onto its manager. 0, or ENOENT. */
HOSTOS_API int hostos_qosclient_ctl_util_call(uint32_t type, qos_client_util_req *req);
/* 1 when the last posted call of `type` ran, with its result. */
HOSTOS_API int hostos_qosclient_ctl_util_result(uint32_t type, int *rc);
/* The walk key the last statistics walk was given. */
HOSTOS_API void *hostos_qosclient_ctl_last_walk_key(void);

/* ---- CEM driver QoS client test library ---- */
/* The hook the test library's operations call: one recorded call (name, up to 6 arguments). */
HOSTOS_API void hostos_qosclient_cem_note(const char *call, const uint32_t *args, size_t n);
/* The internal handle the library answers for (instance, port): scripted, else 0x4000000 | instance << 8 | port. */
HOSTOS_API uint32_t hostos_qosclient_cem_internal_ifh(uint32_t instance, uint32_t port);
HOSTOS_API void hostos_qosclient_ctl_set_cem_internal_ifh(uint32_t instance, uint32_t port, uint32_t ifh);
/* Recorded calls: their count, and call i's name and arguments (returns the argument count, -1 past the end). */
HOSTOS_API size_t hostos_qosclient_ctl_cem_count(void);
HOSTOS_API int hostos_qosclient_ctl_cem_get(size_t i, char *call, size_t len, uint32_t *args);

/* ---- Statistics bag and utility requesters ---- */
/* The statistics walk behind qos_client_stats_do_for_all_classes_2 (no failure injection, no walk key). */
HOSTOS_API int hostos_qosclient_stats_walk(void *policy_data, plwkr_walk_fn sol, plwkr_walk_fn class_fn,
                                           plwkr_walk_fn eol, void **bag, uint32_t *bag_len, void *ctx);
/* As hostos_qosclient_ctl_util_call for a requester: the peer policy decides first (service "qos_client_util",
 * class "read" for type 0, "clear" otherwise); a refused requester gets EPERM and nothing is posted. */
HOSTOS_API int hostos_qosclient_ctl_util_call_as(uint32_t type, qos_client_util_req *req, const peer_identity_t *peer);
/* Decodes a statistics bag with the library's descriptor (hostos_sysdb_ctl_bag_decode): "Timestamp",
 * "Classes.count", "Classes[i].Flags", "Classes[i].ClassName", "Classes[i].General.TxPkts",
 * "Classes[i].Queue[0].QueueLimit[1].Limit[0].Value", "Classes[i].WRED[j].Name", ... */
HOSTOS_API long hostos_qosclient_ctl_stats_bag_decode(const void *buf, uint32_t len, hostos_sysdb_bag_field *out,
                                                      size_t max);

HOSTOS_END_DECLS

#endif
