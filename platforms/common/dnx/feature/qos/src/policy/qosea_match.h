// Class-map match data: the 1080-byte record (`dpa_fm_match_data`, hostos/featmgr/featmgr.h) that describes one
// class's match criteria to the feature manager, filled from the policy walker's class map, one copy routine per
// match type (exported, declared in qosea.h); and the feature manager's start-up. Event thread only.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "hostos/featmgr/featmgr.h"
#include "hostos/policy/policy.h"
#include "qosea.h"

// The policy client's match types (its codes).
enum qosea_match_type : uint32_t {
  QOSEA_MATCH_NONE = 0,
  QOSEA_MATCH_IPV4_DSCP = 1,
  QOSEA_MATCH_IPV4_PREC = 2,
  QOSEA_MATCH_IPV6_DSCP = 3,
  QOSEA_MATCH_IPV6_PREC = 12,
  QOSEA_MATCH_DSCP = 15,
  QOSEA_MATCH_PREC = 16,
  QOSEA_MATCH_PROTO = 17,
  QOSEA_MATCH_EXP_TOP = 20,
  QOSEA_MATCH_MPLS_DISP = 24,
  QOSEA_MATCH_COS = 27,
  QOSEA_MATCH_COS_INNER = 28,
  QOSEA_MATCH_DEI = 29,
  QOSEA_MATCH_DEI_INNER = 30,
  QOSEA_MATCH_VLAN = 31,
  QOSEA_MATCH_VLAN_INNER = 32,
  QOSEA_MATCH_RAW34 = 34,
  QOSEA_MATCH_RAW35 = 35,
  QOSEA_MATCH_QOS_GROUP = 39,
  QOSEA_MATCH_TRAFFIC_CLASS = 40,
  QOSEA_MATCH_DISCARD_CLASS = 41,
  QOSEA_MATCH_IPV4_ACL = 47,
  QOSEA_MATCH_IPV6_ACL = 48,
  QOSEA_MATCH_DST_IPV4 = 63,
  QOSEA_MATCH_DST_IPV6 = 65,
  QOSEA_MATCH_ANY = 98,
};

struct if_qos;
struct class_info;
struct dpa_qosea_oper_ctx;

static_assert(offsetof(dpa_fm_match_data, policy_name) == 0 && sizeof(dpa_fm_match_data::policy_name) == 64 &&
                  sizeof(dpa_fm_match_data::class_name) == 64 && offsetof(dpa_fm_match_data, unused128) == 128 &&
                  offsetof(dpa_fm_match_data, unused130) == 130 && sizeof(dpa_fm_match_data::entry[0]) == 104,
              "dpa_fm_match_data names and entries");

// What one 104-byte entry holds: values beyond these would run into the next entry.
constexpr uint32_t QOSEA_TC_MATCH_BITS = 8;  // a traffic-class match has one bit per class below this
constexpr uint32_t QOSEA_CMAP_DSCP_RANGES = 50;       // {u8 min, u8 max} from 4
constexpr uint32_t QOSEA_CMAP_BYTE_VALUES = 8;        // precedence, EXP, COS, discard class
constexpr uint32_t QOSEA_CMAP_U16_RANGES = 8;         // protocol, VLAN
constexpr uint32_t QOSEA_CMAP_QOS_GROUP_RANGES = 25;  // {u16 min, u16 max} from 4
constexpr uint32_t QOSEA_CMAP_TC_RANGES = 50;         // {u8 min, u8 max} from 4
constexpr uint32_t QOSEA_CMAP_IPV4_ADDRS = 12;        // {u32 address, u32 mask} from 4
constexpr uint32_t QOSEA_CMAP_IPV6_ADDRS = 4;         // {16-byte address, 8-byte mask} from 8
constexpr uint32_t QOSEA_CMAP_ACL_NAME_MAX = 64;      // characters of an ACL name, NUL after them
constexpr uint32_t QOSEA_CMAP_NAME_MAX = 63;          // characters of the policy and class names
static_assert(4 + 2 * QOSEA_CMAP_DSCP_RANGES <= DPA_FM_MATCH_ENTRY_SIZE &&
                  4 + 4 * QOSEA_CMAP_QOS_GROUP_RANGES <= DPA_FM_MATCH_ENTRY_SIZE &&
                  4 + 2 * QOSEA_CMAP_TC_RANGES <= DPA_FM_MATCH_ENTRY_SIZE &&
                  4 + 8 * QOSEA_CMAP_IPV4_ADDRS <= DPA_FM_MATCH_ENTRY_SIZE &&
                  8 + 24 * QOSEA_CMAP_IPV6_ADDRS <= DPA_FM_MATCH_ENTRY_SIZE &&
                  QOSEA_CMAP_ACL_NAME_MAX + 1 <= DPA_FM_MATCH_ENTRY_SIZE,
              "every limit fits its entry");

// Every byte 0xff, then the eight match types 0 and both names empty (zeroed). 0, or 0x4f9ba000 without a record.
uint32_t dpa_qosea_match_data_reset(dpa_fm_match_data *md);
// The criteria of class map chd into md, one entry each from entry 0 (ACL names and the nested criteria of an
// MPLS-disposition match take one entry each): 0 or the first refusal.
uint32_t dpa_qosea_cmap_data_copy(void *chd, dpa_fm_match_data *md, uint32_t walk_flags, uint32_t direction,
                                  class_info *cls);
// 1 when every criterion of a match-all class map is COS or DEI (what classification without TCAM takes).
int dpa_qosea_cmap_match_all_supported(void *chd, uint32_t walk_flags);
// One class: its record built and, with add_to_fm, handed to the feature manager. 0 or the first refusal.
uint32_t dpa_qosea_classmap_process(void *chd, if_qos *rec, class_info *cls, uint32_t walk_flags, uint32_t add_to_fm);
// The feature manager's start-up: init as client 1 "DNX_QOSEA_FM", then the lookup types 7, 8, 9, 10, 11, 6, 13.
// 0, 0x4f9ba000 without a context, or the first failing call's code.
uint32_t dpa_qosea_fm_lib_init(dpa_qosea_oper_ctx *octx);
