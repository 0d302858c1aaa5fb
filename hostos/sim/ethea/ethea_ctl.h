/* Test control of the Ethernet execution-agent host stand-in: the encoded policy form and its builder, the
 * interface database, and the harness that loads a plug-in, calls its entry and its slots on the host's
 * event-manager thread as the real host does (ctl.h for failures, counts and the reset). */
#ifndef HOSTOS_SIM_ETHEA_CTL_H
#define HOSTOS_SIM_ETHEA_CTL_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/common/ctl.h"
#include "hostos/common/export.h"
#include "hostos/sim/ethea/ethea.h"

HOSTOS_BEGIN_DECLS

/* Keys: the encoded policy's address (decode), the record's interface handle (database calls). A failing decode
 * returns err and writes nothing; a failing database call returns err. Compare cannot fail (counted only). */
typedef enum hostos_ethea_op {
  HOSTOS_ETHEA_OP_DECODE = 0,
  HOSTOS_ETHEA_OP_COMPARE,
  HOSTOS_ETHEA_OP_DB_GET_CTX,
  HOSTOS_ETHEA_OP_DB_SET_CTX,
  HOSTOS_ETHEA_OP_DB_COUNT_CHILDREN,
  HOSTOS_ETHEA_OP_DB_ITERATE,
  HOSTOS_ETHEA_OP_COUNT
} hostos_ethea_op;
HOSTOS_API int hostos_ethea_ctl_fail(int op, uint64_t key, int err, int skip, int count);
HOSTOS_API uint64_t hostos_ethea_ctl_calls(int op);
/* Forgets the database, the recorded masks and prints, injections and counts, and the harness's debug settings.
 * A loaded plug-in stays loaded (unload it first) and the host thread keeps running. */
HOSTOS_API void hostos_ethea_ctl_reset(void);

/* ---- Encoded policy ----
 * The stand-in's own form: a 16-byte head, the 376-byte decoded image (range pointers zero, valid mask unmasked),
 * then the outer and then the inner ranges, 4 bytes each. The builder below writes it. */
#define HOSTOS_ETHEA_ENC_MAGIC 0x4c504145u /* "EAPL" */
typedef struct hostos_ethea_enc_head {
  uint32_t magic;
  uint16_t version; /* 1 */
  uint16_t outer_ranges;
  uint16_t inner_ranges;
  uint16_t reserved[3];
} hostos_ethea_enc_head;
ETHEA_ASSERT_(sizeof(hostos_ethea_enc_head) == 16, "encoded policy head");

/* Masks the decodes were asked for since the reset, in order: copies up to max, returns how many there are. */
HOSTOS_API size_t hostos_ethea_decode_masks(uint32_t *out, size_t max);

/* ---- Interface database ---- */

/* Adds a record (parent NULL for a main interface; a child is appended to its parent's children). Returns the
 * record, or NULL when the handle is taken or memory runs out. */
HOSTOS_API eth_ea_idb_h_type hostos_ethea_db_add(uint32_t ifh, uint32_t intf_type, eth_ea_idb_h_type parent);
HOSTOS_API eth_ea_idb_h_type hostos_ethea_db_find(uint32_t ifh);
/* Drops a record (and its place among its parent's children). A record that still holds a context counts as an
 * orphan: the plug-in should have freed and cleared it. 0, ENOENT. */
HOSTOS_API int hostos_ethea_db_remove(eth_ea_idb_h_type idb);
/* The stored pointer (NULL when none) and, when there is one, its four bytes into out. */
HOSTOS_API void *hostos_ethea_db_ctx(eth_ea_idb_h_type idb, uint8_t out[4]);
/* Records that hold a context now, and records dropped with hostos_ethea_db_remove while they still held one
 * (since the reset). */
HOSTOS_API size_t hostos_ethea_db_ctx_held(void);
HOSTOS_API size_t hostos_ethea_db_ctx_orphaned(void);

/* ---- Harness ---- */

/* Loads the plug-in at path (a VLAN agent or a main-port agent: either entry will do) with dlopen, with "NO_DLLMAIN" set in the environment when no_dllmain (and taken out
 * again after the load), and finds its entry. 0, EBUSY (one is loaded), ENOENT (no library or no entry; the text
 * through hostos_ethea_last_error). */
HOSTOS_API int hostos_ethea_load(const char *path, int no_dllmain);
/* dlclose inside hostos_loader_set_in_dlclose(1), so the unload hook sees __in_dlclose true; "NO_DLLMAIN" as for
 * the load. 0, ENOENT (nothing loaded), or EIO (dlclose failed). */
HOSTOS_API int hostos_ethea_unload(int no_dllmain);
HOSTOS_API const char *hostos_ethea_last_error(void);
/* A symbol of the loaded plug-in (NULL when none). */
HOSTOS_API void *hostos_ethea_sym(const char *name);

/* Calls the entry on the host thread. null_mask bit i passes argument i (0 print function, 1 debug table, 2 trace
 * table, 3 connection object, 4 out table pointer) as NULL; low_table passes a debug table at an address below
 * 4096. Returns the entry's result; the table pointer it wrote is hostos_ethea_ops() (HOSTOS_ETHEA_OPS_UNSET when
 * it wrote none). */
#define HOSTOS_ETHEA_OPS_UNSET ((const eth_ea_plat_ops_type *)(uintptr_t)1)
HOSTOS_API uint32_t hostos_ethea_init(uint32_t null_mask, int low_table);
HOSTOS_API const eth_ea_plat_ops_type *hostos_ethea_ops(void);
/* The trace table's four handles the harness hands in (0x1111, 0x2222, 0x3333, 0x4444 by default). */
HOSTOS_API void hostos_ethea_set_trace_table(const uint64_t handles[4]);
/* Debug categories 0-15 of the harness's table: enabled when on (second word non-zero). All off after a reset. */
HOSTOS_API void hostos_ethea_debug_enable(uint32_t category, int on);

/* Prints the plug-in made through the host's print function since the reset: index -> category and text (copied
 * up to cap). Returns the text's length, or -1 for a bad index. */
HOSTOS_API size_t hostos_ethea_prints(void);
HOSTOS_API int hostos_ethea_print_get(size_t index, uint64_t *category, char *text, size_t cap);

/* The host's event manager ("/dev/ethea_host"), run by the harness's own thread from the first use to the end of
 * the process. */
HOSTOS_API void *hostos_ethea_host_evm(void);
/* Runs fn(ctx) on the host thread and waits for it. 0, or EIO when the host thread could not take it. */
HOSTOS_API int hostos_ethea_on_host(void (*fn)(void *ctx), void *ctx);
/* Whether the calling thread is the host thread. */
HOSTOS_API int hostos_ethea_is_host_thread(void);

/* ---- Slot drivers: bundle and PWHE member add (slot 7) and delete (slot 8) ----
 * The thirteen arguments as the host passes them. The harness hands the plug-in its own PIC list output (count 0,
 * no array) unless no_pic_list is set; after the call it copies what the plug-in put there into pics (up to
 * pic_cap, the count into pic_count) and frees the array, as the host does. */
typedef struct hostos_ethea_member_args {
  eth_ea_plat_conn_h_type conn;
  uint32_t intf_type;
  uint32_t batch_size;
  uint32_t *status_array;
  uint32_t *status_ok_count;
  const uint32_t *handle_array;
  eth_ea_idb_h_type *idb_ptr_array;
  const eth_ea_ul_mbrs_type *affected_ul_mbrs;
  const eth_ea_ul_mbrs_type *new_ul_mbrs;
  const eth_ea_ul_mbrs_type *affected_base_ul_mbrs;
  const eth_ea_ul_mbrs_type *new_base_ul_mbrs;
  void *unused12;
  int no_pic_list;
  uint64_t *pics;
  uint32_t pic_cap;
  uint32_t pic_count; /* out: the PICs the plug-in gave (may exceed pic_cap) */
} hostos_ethea_member_args;
/* Calls the slot on the host thread and returns its result: ENOENT when no table is loaded or the slot is empty,
 * EIO when the host thread could not take the call. */
HOSTOS_API uint32_t hostos_ethea_member_add(hostos_ethea_member_args *args);
HOSTOS_API uint32_t hostos_ethea_member_delete(hostos_ethea_member_args *args);


/* ---- Create and delete slots ----
 * One batch as the host hands it to slots 4 (create) and 6 (delete); the drivers call the slot of the table the
 * entry handed back, on the host thread. */
typedef struct hostos_ethea_batch {
  eth_ea_plat_conn_h_type conn;
  uint32_t intf_type;
  uint32_t batch_size;
  uint32_t *status_array;
  uint32_t *status_ok_count;
  const uint32_t *handle_array;
  eth_ea_idb_h_type *idb_ptr_array;
  const eth_if_plcy_enc_type *const *policy_array;
  const eth_ea_ul_mbrs_type *ul_mbrs_array;
  const eth_ea_ul_mbrs_type *base_ul_mbrs_array;
  uint32_t options;
} hostos_ethea_batch;
/* What the drivers answer when no table was handed back, or it has no such slot. */
#define HOSTOS_ETHEA_NO_SLOT 0xFFFFFFFFu
/* Slot 4 with its fifteen arguments. with_pic_lists: the host's PIC list array (one zeroed 16-byte entry per
 * interface) is passed, else NULL. attr_counts and attr_lists (48-byte records) are passed as given. After the
 * call the driver keeps a copy of each PIC list the plug-in filled and frees the arrays as the host does. */
HOSTOS_API uint32_t hostos_ethea_create(const hostos_ethea_batch *b, int with_pic_lists, const uint32_t *attr_counts,
                                        const eth_ea_attr_type *const *attr_lists);
/* Slot 6 with its eleven arguments. Afterwards every record of the batch that still holds a platform context is
 * counted as left unfreed (the delete must have freed and cleared them all). */
HOSTOS_API uint32_t hostos_ethea_delete(const hostos_ethea_batch *b);
/* The PIC list the last create handed for interface index: copies up to max PICs into out and returns how many
 * the plug-in gave (0 for none), or -1 for an index outside that batch or a create without PIC lists. */
HOSTOS_API int64_t hostos_ethea_pic_list(size_t index, uint64_t *out, size_t max);
/* Since the reset: PIC arrays the driver freed for the host, and contexts a delete left behind. */
HOSTOS_API size_t hostos_ethea_pic_arrays_freed(void);
HOSTOS_API size_t hostos_ethea_ctx_unfreed(void);

/* ---- Slot drivers: state ----
 * Slot 9 of the loaded plug-in's table called on the host thread with the arguments as given; its result into
 * *result. 0, ENOENT (no table, no slot 9 or result NULL) or EIO (the host thread could not take the call). */
HOSTOS_API int hostos_ethea_state(eth_ea_plat_conn_h_type conn, uint32_t intf_type, uint32_t batch_size,
                                  uint32_t *status_array, uint32_t *status_ok_count, const uint32_t *handle_array,
                                  eth_ea_idb_h_type *idb_ptr_array, const uint32_t *if_state_array,
                                  uint32_t *result);

HOSTOS_END_DECLS

#ifdef __cplusplus
#include <array>
#include <cstring>
#include <utility>
#include <vector>

namespace hostos::ethea {

// One interface's configuration, field by field, for encode().
struct policy_desc {
  uint32_t valid = 0;
  uint32_t intf_type = 0;
  uint8_t flags = 0;
  std::array<uint8_t, 6> mac{};
  uint32_t xconnect_id = 0;
  uint8_t l2_proto = 0;
  uint8_t encap = 0;
  uint8_t tag_count = 0;
  uint8_t pops = 0;
  uint8_t pushes = 0;
  eth_vlan_tag_type outer{};
  eth_vlan_tag_type inner{};
  eth_vlan_tag_type push1{};
  eth_vlan_tag_type push2{};
  std::vector<eth_vlan_range_type> outer_ranges;
  std::vector<eth_vlan_range_type> inner_ranges;
  uint32_t parent = 0;
  uint8_t admin_up = 0;
  uint16_t tunnel_etype = 0;
  uint16_t l3_mtu = 0;
};

// An encoded policy; policy() is what the host hands the plug-in.
class encoded {
 public:
  explicit encoded(std::vector<uint64_t> words) : words_(std::move(words)) {}
  const eth_if_plcy_enc_type *policy() const { return reinterpret_cast<const eth_if_plcy_enc_type *>(words_.data()); }

 private:
  std::vector<uint64_t> words_;  // 8-aligned storage for the image's pointers
};

inline encoded encode(const policy_desc &d) {
  eth_intf_policy_ext_type img;
  std::memset(&img, 0, sizeof img);
  img.valid_mask = d.valid;
  img.intf_type = d.intf_type;
  img.flags = d.flags;
  std::memcpy(img.mac, d.mac.data(), 6);
  img.xconnect_id = d.xconnect_id;
  img.l2_proto = d.l2_proto;
  img.encap = d.encap;
  img.tag_count = d.tag_count;
  img.rewrite_pops = d.pops;
  img.rewrite_pushes = d.pushes;
  img.tags[0] = d.outer;
  img.tags[1] = d.inner;
  img.push_tags[0] = d.push1;
  img.push_tags[1] = d.push2;
  img.parent = d.parent;
  img.admin_up = d.admin_up;
  img.tunnel_etype = d.tunnel_etype;
  img.l3_mtu = d.l3_mtu;
  const size_t ranges = d.outer_ranges.size() + d.inner_ranges.size();
  const size_t bytes = sizeof(hostos_ethea_enc_head) + sizeof img + ranges * sizeof(eth_vlan_range_type);
  std::vector<uint64_t> words((bytes + 7) / 8, 0);
  auto *p = reinterpret_cast<uint8_t *>(words.data());
  hostos_ethea_enc_head head{HOSTOS_ETHEA_ENC_MAGIC, 1, static_cast<uint16_t>(d.outer_ranges.size()),
                             static_cast<uint16_t>(d.inner_ranges.size()), {0, 0, 0}};
  std::memcpy(p, &head, sizeof head);
  std::memcpy(p + sizeof head, &img, sizeof img);
  size_t at = sizeof head + sizeof img;
  for (const auto *v : {&d.outer_ranges, &d.inner_ranges}) {
    if (!v->empty()) std::memcpy(p + at, v->data(), v->size() * sizeof(eth_vlan_range_type));
    at += v->size() * sizeof(eth_vlan_range_type);
  }
  return encoded(std::move(words));
}

}  // namespace hostos::ethea
#endif

#endif

/* ---- Interface MAC update slot ---- */
#ifndef HOSTOS_SIM_ETHEA_MAC_CTL_H
#define HOSTOS_SIM_ETHEA_MAC_CTL_H
HOSTOS_BEGIN_DECLS
/* Calls slot 17 (intf_mac_update) of the loaded plug-in on the host thread with the twelve arguments as given
 * (lists: per interface a count and a pointer to its 7-byte entries, MAC then permit flag) and returns its
 * result, or HOSTOS_ETHEA_NO_SLOT when no plug-in table with the slot is loaded or the host thread cannot take
 * the call. */
HOSTOS_API uint32_t hostos_ethea_mac_update(eth_ea_plat_conn_h_type conn, uint32_t intf_type, uint32_t batch_size,
                                            uint32_t *status_array, uint32_t *status_ok_count,
                                            const uint32_t *handle_array, eth_ea_idb_h_type *idb_ptr_array,
                                            const uint32_t *new_counts, const uint8_t *const *new_lists,
                                            const uint32_t *old_counts, const uint8_t *const *old_lists,
                                            uint32_t best_effort);
HOSTOS_END_DECLS
#endif

/* ---- Interface update slot ---- */
#ifndef HOSTOS_SIM_ETHEA_UPDATE_CTL_H
#define HOSTOS_SIM_ETHEA_UPDATE_CTL_H
HOSTOS_BEGIN_DECLS
/* One batch as the host hands it to slot 5 (policy_update): the create and delete batch with the old policies
 * beside the new ones (b->policy_array holds the new ones). */
typedef struct hostos_ethea_update_batch {
  hostos_ethea_batch b;
  const eth_if_plcy_enc_type *const *old_policy_array;
  void *unused12;
} hostos_ethea_update_batch;
/* Calls slot 5 of the loaded plug-in on the host thread with its thirteen arguments and returns its result, or
 * HOSTOS_ETHEA_NO_SLOT when no plug-in table with the slot is loaded or the host thread cannot take the call. */
HOSTOS_API uint32_t hostos_ethea_update(const hostos_ethea_update_batch *u);
HOSTOS_END_DECLS
#endif

/* ---- Slot driver: replay notification ---- */
#ifndef HOSTOS_SIM_ETHEA_REPLAY_CTL_H
#define HOSTOS_SIM_ETHEA_REPLAY_CTL_H
HOSTOS_BEGIN_DECLS
/* Replay flags of slot 2: bit 0 the host starts its replay, bit 1 (or 2) it has ended; both may come in one call. */
#define HOSTOS_ETHEA_REPLAY_START 0x1u
#define HOSTOS_ETHEA_REPLAY_END 0x2u
#define HOSTOS_ETHEA_REPLAY_END_ALT 0x4u
/* Slot 2 (replay_notif) of the loaded plug-in called on the host thread with the flags and options as given (no
 * context); its result into *result. 0, ENOENT (no table, no slot 2 or result NULL) or EIO (the host thread could
 * not take the call). */
HOSTOS_API int hostos_ethea_replay_notif(eth_ea_plat_conn_h_type conn, uint32_t flags, uint32_t options,
                                         uint32_t *result);
HOSTOS_END_DECLS
#endif

/* ---- The main-port host ----
 * Drives a loaded main-port agent (hostos_ethea_load finds eth_intf_ea_plat_init) as its host does: the entry and
 * every slot on the host thread, batches built from the interfaces given. The harness keeps its own list of the
 * interfaces it created (handle, name, settings; a successful create adds or replaces, a delete drops them), which
 * eth_intf_ea_replay creates again. */
#ifndef HOSTOS_SIM_ETHEA_MAINPORT_CTL_H
#define HOSTOS_SIM_ETHEA_MAINPORT_CTL_H
HOSTOS_BEGIN_DECLS
/* The main-port entry of the loaded plug-in, NULL when it has none. */
HOSTOS_API eth_intf_ea_plat_init_fn hostos_ethea_mp_entry(void);

/* The platform handle the harness hands the entry and expects back from eth_intf_ea_replay. */
#define HOSTOS_ETHEA_MP_PD_HDL ((void *)(uintptr_t)0x5eed0001u)
/* Calls the entry on the host thread with {host manager, HOSTOS_ETHEA_MP_PD_HDL} and the harness's operations
 * record, first set to *prefill (NULL: zeroed). null_mask bit 0 passes the handles record as NULL, bit 1 the
 * operations record. 0, or ENOENT (no main-port entry loaded), EIO (host thread). */
HOSTOS_API int hostos_ethea_mp_init(const eth_intf_ea_plat_ops_type *prefill, uint32_t null_mask);
/* A copy of the harness's operations record as the agent left it. */
HOSTOS_API void hostos_ethea_mp_ops(eth_intf_ea_plat_ops_type *out);

/* One interface of a batch. */
typedef struct hostos_ethea_mp_intf {
  uint32_t ifh;
  char name[64]; /* copied into the batch's 64-byte slot as it is (need not end in a NUL) */
  eth_intf_ea_plat_port_cfg_type settings;
} hostos_ethea_mp_intf;

/* Arrays of a batch passed as NULL. */
#define HOSTOS_ETHEA_MP_NULL_HANDLES 0x1u
#define HOSTOS_ETHEA_MP_NULL_NAMES 0x2u
#define HOSTOS_ETHEA_MP_NULL_SETTINGS 0x4u
#define HOSTOS_ETHEA_MP_NULL_PICS 0x8u
#define HOSTOS_ETHEA_MP_NULL_STATUS 0x10u
#define HOSTOS_ETHEA_MP_NULL_LOCAL_PORTS 0x20u
#define HOSTOS_ETHEA_MP_NULL_REQUEST 0x40u

/* Outputs of one interface; statuses start at 0xdeadbeef, PICs and local ports at all ones, so that what the agent
 * leaves unwritten shows. */
typedef struct hostos_ethea_mp_result {
  uint32_t status;
  uint32_t local_port;
  uint64_t pic;
} hostos_ethea_mp_result;
#define HOSTOS_ETHEA_MP_UNWRITTEN 0xdeadbeefu

/* A create batch of `count` interfaces (the count as given, arrays of max(count, 0) elements; intfs may be NULL when
 * count <= 0) through the intf_create slot; results into out (max(count, 0) of them; may be NULL). 0, ENOENT (no
 * slot), EIO. */
HOSTOS_API int hostos_ethea_mp_create(const hostos_ethea_mp_intf *intfs, int32_t count, uint32_t null_mask,
                                      hostos_ethea_mp_result *out);
/* A delete batch through the intf_delete slot (only handles and settings are arrays of a delete). */
HOSTOS_API int hostos_ethea_mp_delete(const hostos_ethea_mp_intf *intfs, uint32_t count, uint32_t null_mask);
/* One interface of an update batch: its new settings in intf, its old ones and the change word. */
typedef struct hostos_ethea_mp_change {
  hostos_ethea_mp_intf intf;
  eth_intf_ea_plat_port_cfg_type old_settings;
  uint64_t change_flags;
} hostos_ethea_mp_change;
/* Array of an update passed as NULL besides HOSTOS_ETHEA_MP_NULL_HANDLES, _SETTINGS (the new ones), _STATUS and
 * _REQUEST. */
#define HOSTOS_ETHEA_MP_NULL_OLD 0x80u
#define HOSTOS_ETHEA_MP_NULL_FLAGS 0x100u
/* An update batch through the intf_update slot; statuses into status (max(count, 0) of them, starting at
 * HOSTOS_ETHEA_MP_UNWRITTEN; may be NULL). An interface updated with status 0 is held with its new settings. 0,
 * ENOENT (no slot), EIO. */
HOSTOS_API int hostos_ethea_mp_update(const hostos_ethea_mp_change *changes, int32_t count, uint32_t null_mask,
                                      uint32_t *status);
/* Which interfaces the harness holds: it forgets ifh (for a test that decides what a replay re-creates). */
HOSTOS_API void hostos_ethea_mp_forget(uint32_t ifh);
/* The harness holds intf as if it had created it (a host that kept its configuration while the agent's process was
 * replaced): the next eth_intf_ea_replay creates it. 0, or EINVAL for NULL. */
HOSTOS_API int hostos_ethea_mp_hold(const hostos_ethea_mp_intf *intf);
/* The slots that take the host's own request: get_oper_data (which 0) or get_pfc_mib_data (which 1), called on the
 * host thread with (req, a2, a3, a4, a5); its answer into *result. 0, ENOENT (slot not filled), EIO. */
HOSTOS_API int hostos_ethea_mp_oper(int which, void *req, void *a2, void *a3, void *a4, void *a5, uint32_t *result);
/* Interfaces the harness holds. */
HOSTOS_API size_t hostos_ethea_mp_held(void);
/* Batch size of the creates of eth_intf_ea_replay (default 16). */
HOSTOS_API void hostos_ethea_mp_set_replay_batch(uint32_t size);
/* The result eth_intf_ea_replay answers with instead of replaying (0: replays). */
HOSTOS_API void hostos_ethea_mp_fail_replay(uint32_t code);
/* Replays eth_intf_ea_replay ran (since the reset) and the results of the creates they made, in order. */
HOSTOS_API size_t hostos_ethea_mp_replays(void);
HOSTOS_API size_t hostos_ethea_mp_replay_results(hostos_ethea_mp_result *out, size_t max);
/* ---- The test plug-ins' side ----
 * The MAC-port and show-controller test plug-ins report each call here and answer what the test scripted. Hooks:
 * 0-4 the MAC-port hooks in table order, 5 the MAC-port init, 6 fill_oper_data, 7 fill_pfc_mib_data. */
#define HOSTOS_ETHEA_MP_HOOKS 8
/* Records one call of hook (its argument bytes; events by value) and answers the hook's scripted result (0 unless
 * scripted). */
HOSTOS_API uint32_t hostos_ethea_mp_plugin_call(int hook, const void *bytes, size_t len);
/* The hook answers result for count calls after skip calls, as ctl.h's skip and count say. 0, or EINVAL. */
HOSTOS_API int hostos_ethea_mp_plugin_script(int hook, uint32_t result, int skip, int count);
/* Calls of a hook since the reset; the bytes of call index (copied up to cap). -1 for a bad index. */
HOSTOS_API size_t hostos_ethea_mp_plugin_calls(int hook);
HOSTOS_API int64_t hostos_ethea_mp_plugin_call_get(int hook, size_t index, void *buf, size_t cap);
/* The MAC-port plug-in keeps the agent's replay callback here; hostos_ethea_mp_plugin_replay runs it on the host
 * thread (0, ENOENT when none was kept, EIO). */
HOSTOS_API void hostos_ethea_mp_plugin_keep_replay(void (*replay)(void *));
HOSTOS_API int hostos_ethea_mp_plugin_replay(void);
HOSTOS_END_DECLS
#endif
