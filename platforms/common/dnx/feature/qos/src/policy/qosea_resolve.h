// Rate resolution: turns a policy's configured rates, bursts and queue limits (percent, ratio, time, packets)
// into kbps and bytes per class, per level and per core, against the interface rate. The results stay in the
// NPU's resolver context, which is also the one-entry cache of that NPU.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "hostos/policy/policy.h"
#include "qosea_core.h"
#include "qosea.h"

struct if_qos;

// A walk step that does nothing (the resolver passes it for the steps it does not need).
inline int qosea_walk_noop(plwkr_walk_stack_t *, uint32_t, void *) { return 0; }

// Unit codes the resolver relies on (the walker converts the byte and bit-rate families itself).
constexpr uint32_t QOSEA_UNIT_BYTES = 1;
constexpr uint32_t QOSEA_UNIT_PPS = 10;
constexpr uint32_t QOSEA_UNIT_US = 11;
constexpr uint32_t QOSEA_UNIT_MS = 12;
constexpr uint32_t QOSEA_UNIT_PACKETS = 14;
constexpr uint32_t QOSEA_UNIT_PERCENT = 16;
constexpr uint32_t QOSEA_UNIT_RATIO = 22;
constexpr uint32_t QOSEA_RATE_UNLIMITED = 0xFFFFFFFFu;

// Class flags of a per-class entry.
constexpr uint32_t QOSEA_CF_LEAF = 0x1;
constexpr uint32_t QOSEA_CF_DEFAULT = 0x2;
constexpr uint32_t QOSEA_CF_FAIR_SHARE = 0x4;
constexpr uint32_t QOSEA_CF_NO_FAIR_SHARE = 0x8;
// Action flags (`mqc_action`) of a per-class entry.
constexpr uint32_t QOSEA_AF_MARK = 0x1;
constexpr uint32_t QOSEA_AF_WRED = 0x2;
constexpr uint32_t QOSEA_AF_PRIORITY = 0x4;
constexpr uint32_t QOSEA_AF_BW_REM = 0x8;
constexpr uint32_t QOSEA_AF_MIN_BW = 0x10;
constexpr uint32_t QOSEA_AF_POLICE = 0x20;
constexpr uint32_t QOSEA_AF_SHAPE = 0x40;
constexpr uint32_t QOSEA_AF_QLIMIT = 0x80;
constexpr uint32_t QOSEA_AF_DROP = 0x400;
constexpr uint32_t QOSEA_AF_DC_QLIMIT = 0x800;
constexpr uint32_t QOSEA_AF_ECN = 0x1000;
constexpr uint32_t QOSEA_AF_TC_MARK_ETM = 0x2000;
// if_qos misc_status_flags: a high-priority class without a policer.
constexpr uint32_t QOSEA_MISC_HP_WITHOUT_POLICER = 0x400;

inline bool qosea_unit_valid(uint32_t unit) { return unit >= 1 && unit <= 23; }
inline uint64_t qosea_pack(dpa_qosea_val_unit p) { return PLWKR_PARAM_PACK(p.value, p.unit); }
inline uint64_t qosea_pack(plwkr_param_t p) { return PLWKR_PARAM_PACK(p.value, p.unit); }

// Label buffers of the parent-reference lookups.
constexpr size_t QOSEA_REF_LABEL_SIZE = 256;

extern "C" {

// Resolves the policy (pmap: the walker's handle) on the record against intf_kbps; see docs/qosea.md for the
// cache rules. 0 or the first refusal.
uint32_t dpa_qosea_policy_resolve(if_qos *rec, uint64_t intf_kbps, uint64_t pmap, uint32_t update_if_qos,
                                  uint32_t keep_bw_used, uint32_t subif_accumulate, uint32_t walk_flags,
                                  uint32_t keep_walk_flags);
// The NPU's resolver set up for one resolution of the policy on the record: every per-class and per-level area
// emptied, the record's interface facts taken.
uint32_t dpa_qosea_resolver_context_prep(resolver_ctx *resolver, const char *policy_name, uint32_t ea_intf_type,
                                         dpa_qosea_if_bw if_bw, uint32_t direction, uint32_t num_levels,
                                         uint32_t num_classes, if_qos *rec);
// Empties the cache of every NPU; stops at the first failure.
uint32_t dpa_qosea_resolver_context_invalidate_all(void);
// Converts param (packed) into out->unit (preset), against ref (packed): time, packets and packets per second
// here, the rest by the walker. packets_128: 128 bytes a packet, else 256.
uint32_t dpa_qosea_params_convert(uint64_t param, uint64_t ref, plwkr_param_t *out, int packets_128);
// The walker's conversion (output second, reference last); its status unchanged.
uint32_t dpa_qosea_param_2_new_unit(uint64_t param, uint64_t ref, plwkr_param_t *out);

// Walk callbacks of the two passes; ctx is the NPU's resolver_ctx.
int dpa_qosea_resolve_initial_class(plwkr_walk_stack_t *stack, uint32_t depth, void *ctx);
int dpa_qosea_resolve_sol(plwkr_walk_stack_t *stack, uint32_t depth, void *ctx);
int dpa_qosea_resolve_class(plwkr_walk_stack_t *stack, uint32_t depth, void *ctx);
int dpa_qosea_same_level_class(plwkr_walk_stack_t *stack, uint32_t depth, void *ctx);

// The class's policer record from its police action; core_kbps 0 and core 0xFF for the whole interface.
uint32_t dpa_qosea_policer_rates_get(resolver_ctx *r, const char *pname, const char *cname,
                                     const plwkr_police_data_t *police, plwkr_walk_stack_t *stack, uint32_t depth,
                                     dpa_qosea_policer_rates *out, uint64_t core_kbps, uint8_t core);

// Parent references of the class at depth (ancestors depth-1 .. 0, else the interface rate); label gets the
// chosen ancestor's description (QOSEA_REF_LABEL_SIZE bytes, may be null).
uint32_t dpa_qosea_parent_max_ref_rate_get(resolver_ctx *r, plwkr_walk_stack_t *stack, uint32_t depth,
                                           dpa_qosea_val_unit *out, char *label);
void dpa_qosea_parent_min_ref_bw_get(resolver_ctx *r, plwkr_walk_stack_t *stack, uint32_t depth,
                                     dpa_qosea_val_unit *out, char *label);
void dpa_qosea_parent_service_rate_get(resolver_ctx *r, plwkr_walk_stack_t *stack, uint32_t depth,
                                       dpa_qosea_val_unit *out, char *label);
// 1 and the class id of the level's traffic-class-range class (0: none); 0 and 255 when the SDK manages it.
int dpa_qosea_is_tc_range(resolver_ctx *r, uint32_t *class_id);

// The platform's hierarchy rules for one class of the first pass (refusals: qosea_resolve_codes.h).
uint32_t dpa_qosea_verify_actions_in_hierarchy(plwkr_walk_stack_t *stack, uint32_t depth, uint32_t walk_flags,
                                               uint32_t direction, uint32_t ea_intf_type, dpa_qosea_hier_ctx *tally,
                                               uint32_t etm_egress, uint32_t etm_port, uint32_t cem);

}  // extern "C"

// The per-class entry of the class at depth of the walk, or null when its id has no slot or is above the count
// of classes seen so far.
class_info *qosea_resolve_class_entry(resolver_ctx *r, const plwkr_walk_stack_t *stack, uint32_t depth);
// Names of the policy and class at depth ("" when the walker has none).
const char *qosea_resolve_pname(const plwkr_walk_stack_t *stack, uint32_t depth, uint32_t walk_flags);
const char *qosea_resolve_cname(const plwkr_walk_stack_t *stack, uint32_t depth, uint32_t walk_flags);
// A 64-bit kbps value as the 32-bit value of a pair: saturated at 0xFFFFFFFF (traced), never wrapped.
uint32_t qosea_kbps_u32(uint64_t kbps);
// Test hook: forget the rack read once per process.
void qosea_resolve_forget_rack(void);
