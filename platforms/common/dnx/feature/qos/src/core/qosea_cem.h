// The EXP-to-traffic-class mapping of pseudowire-emulated (CEM) interfaces: one map per NPU, kept in the NPU's
// operational context, and the CEM interface-name parse shared with the CEM driver client exchange.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "qosea_codes.h"

// MPLS EXP has three bits.
#define QOSEA_CEM_EXP_COUNT 8
// Interface names are at most this long and need not end inside it.
#define QOSEA_IFNAME_MAX 64

extern "C" {

// Per NPU (process memory, rebuilt at start): the CEM targets of a policy modify still to be referenced and still
// to be checked, then per EXP value its traffic class (-1 when none) and reference count.
typedef struct dpa_qosea_ple_exp_tc_map {
  uint32_t pmod_cem_tgts;
  uint32_t pmod_cem_tgts_tm;
  struct {
    int32_t tc;
    uint32_t ref_cnt;
  } mapping[QOSEA_CEM_EXP_COUNT];
} dpa_qosea_ple_exp_tc_map;

// One entry of a policy modify's target list; the target's interface handle at byte 4.
typedef struct dpa_qosea_pmod_target {
  uint32_t reserved0;
  uint32_t ifh;
  uint32_t reserved[3];
} dpa_qosea_pmod_target;

}  // extern "C"

static_assert(sizeof(dpa_qosea_ple_exp_tc_map) == 72 && offsetof(dpa_qosea_ple_exp_tc_map, pmod_cem_tgts_tm) == 4 &&
                  offsetof(dpa_qosea_ple_exp_tc_map, mapping) == 8,
              "CEM map: two counts, then eight {tc, ref_cnt}");
static_assert(sizeof(dpa_qosea_pmod_target) == 20 && offsetof(dpa_qosea_pmod_target, ifh) == 4,
              "policy modify target: 20 bytes, handle at byte 4");

// Every EXP unmapped, no counts.
void qosea_ple_map_init(dpa_qosea_ple_exp_tc_map *map);
// May `exp` map to `tc`: the same traffic class, or references that the modify in progress will release cover
// the existing one (each check consumes one pmod_cem_tgts_tm). 0, 0x4f84e400, or 22 for an EXP of 8 or more.
int qosea_ple_map_check(dpa_qosea_ple_exp_tc_map *map, uint32_t exp, uint32_t tc);
// Adds references (all counted modify targets at once, else one); outside the checks of a modify only. Returns
// 0 or 22; *ref_cnt (when given) gets the count after the call.
int qosea_ple_map_set(dpa_qosea_ple_exp_tc_map *map, uint32_t exp, uint32_t tc, uint32_t *ref_cnt);
// Drops one reference when `exp` maps to `tc`; the last one unmaps it. 0 or 22.
int qosea_ple_map_clear(dpa_qosea_ple_exp_tc_map *map, uint32_t exp, uint32_t tc, uint32_t *ref_cnt);

// Whether a name (at most QOSEA_IFNAME_MAX bytes read) is a CEM interface's: it begins with "Cemo" or "CEM".
bool qosea_is_cem_name(const char *name);
// Rack, slot, instance and port of a CEM name: the alphabetic prefix skipped, then four decimal numbers joined
// by '_' (each at most 32 bits). 0, or -1 when the name does not carry all four.
int qosea_cem_name_parse(const char *name, uint32_t numbers[4]);

extern "C" {

// The map of the interface's NPU (the unit of ifh_2_port_id): check, set and clear as above, traced; a failed
// NPU lookup is returned.
int dpa_qosea_check_ple_exp_tc_mapping(uint32_t ifh, uint32_t exp, uint32_t tc);
int dpa_qosea_set_ple_exp_tc_mapping(uint32_t ifh, uint32_t exp, uint32_t tc);
int dpa_qosea_clear_ple_exp_tc_mapping(uint32_t ifh, uint32_t exp, uint32_t tc);
// Counts each CEM target of a policy modify on its NPU (both counts + 1); the first failure ends the list.
int dpa_qosea_ple_update_cem_targets(const dpa_qosea_pmod_target *targets, uint32_t count);
// Sets both counts of each CEM target's NPU to 0; a failing entry is reported and the list goes on; the first
// failure is the result.
int dpa_qosea_ple_reset_cem_targets_count(const dpa_qosea_pmod_target *targets, uint32_t count);
// The CEM driver client's internal handle of a CEM interface; 0 when the name does not parse or the client has no
// such operation.
uint32_t dpa_qosea_cem_internal_ifh_get(uint32_t ifh);
// Hands an EXP value of a CEM interface to the CEM driver client; nothing is sent for a name that does not parse.
void dpa_qosea_cem_exp_value_set(uint32_t ifh, uint32_t exp);

}  // extern "C"
