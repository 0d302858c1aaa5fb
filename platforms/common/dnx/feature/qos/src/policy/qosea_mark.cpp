// Mark actions of a leaf class and the mark-type tables.
#include "qosea_mark.h"

#include <string.h>

#include "hostos/platform/platform.h"
#include "hostos/policy/policy.h"
#include "qosea_core.h"
#include "qosea_resolve.h"
#include "qosea_tp.h"

namespace {

// Policy mark type -> names and PD type; types past the table are unknown.
struct mark_type_row {
  // The upper-case name goes to the error trace when apply_entry refuses a type.
  const char *upper;
  const char *lower;
  int32_t pd;
};
// The row position is the policy mark type itself, so a row inserted or removed shifts every type
// after it. A pd of 0 means the platform cannot apply the mark. Type 16 has no name of its own but
// still resolves to PD type 13, which kPdNames prints as FORWARD_CLASS.
constexpr mark_type_row kMarkTypes[] = {
    {"NONE", "none ", 0},
    {"DSCP", "dscp ", 1},
    {"PREC", "prec ", 2},
    {"MPLS_EXP_TOPMOST", "mpls top ", 3},
    {"MPLS_EXP_IMPOSITION", "mpls imp ", 4},
    {"QOS_GROUP", "qos group ", 5},
    {"DISCARD_CLASS", "discard class ", 6},
    {"COS", "cos ", 7},
    {"COS_INNER", "cos inner ", 8},
    {"UNKNOWN", "unknown ", 0},
    {"UNKNOWN", "unknown ", 0},
    {"UNKNOWN", "unknown ", 0},
    {"DSCP_TUNNEL", "dscp tunnel ", 9},
    {"PREC_TUNNEL", "prec tunnel ", 10},
    {"DEI", "dei ", 11},
    {"UNKNOWN", "unknown ", 0},
    {"UNKNOWN", "unknown ", 13},
    {"UNKNOWN", "unknown ", 0},
    {"TRAFFIC_CLASS", "traffic class ", 12},
};
constexpr int32_t kMarkTypeCount = static_cast<int32_t>(sizeof(kMarkTypes) / sizeof(kMarkTypes[0]));

// Indexed by PD mark type, in the order of the pd column above; the assert below checks the count,
// not the order.
constexpr const char *kPdNames[] = {"NONE",    "DSCP",      "PREC",        "EXP_TOPMOST", "EXP_IMPOSITION",
                                    "QOS_GROUP", "DISCARD_CLASS", "COS",   "COS_INNER",   "DSCP_TUNNEL",
                                    "PREC_TUNNEL", "DEI",       "TRAFFIC_CLASS", "FORWARD_CLASS"};
static_assert(sizeof(kPdNames) / sizeof(kPdNames[0]) == QOSEA_PD_MARK_TYPES, "one name per PD mark type");

bool is_cdef(const class_info *c) { return strcmp(c->class_name, "class-default") == 0; }

// What one visited class's mark set says for the native-mode rule.
struct native_marks {
  // -1 stands for "not marked by this class", so a marked value of 0 still takes part in the
  // native-mode comparison.
  int32_t dscp = -1;
  int32_t qos_group = -1;
};

// Applies one policy mark to the leaf. The walk starts at the leaf and climbs, so the first value
// stored for a PD type is the nearest class's. An unsupported type returns an error, and marks
// applied before it stay in the record.
uint32_t apply_entry(class_info *leaf, const plwkr_mark_entry_t &e, native_marks &nm) {
  const int32_t type = static_cast<int32_t>(e.type);
  const int32_t pd = type < 0 ? 0 : dpa_qosea_mark_type_to_pd(type);
  if (pd == 0) {
    QOSEA_DBG(ACTION, __LINE__, "Unsupported PI Mark (%d)", type);
    QOSEA_STRC_ERR(qosea::tp::actn_err_mark_entry_set_321, leaf->class_name, dpa_qosea_mark_type_to_str(type));
    return QOSEA_RES_MARK_TYPE;
  }
  dpa_qosea_mark_entry &ent = leaf->mark_rec.entries[pd];
  // Read before dpa_qosea_mark_entry_set changes it; it tells a first mark from one that a child
  // or an earlier entry has already made.
  const bool was_set = ent.is_set != 0;
  // The visited class's own values are noted even when a child has already claimed the record
  // entry, because the native-mode rule judges each class by itself. DSCP and precedence share one
  // field, so the later of the two counts.
  if (type == PLWKR_MARK_DSCP || type == PLWKR_MARK_PREC) nm.dscp = e.value;
  if (type == PLWKR_MARK_QOS_GROUP) nm.qos_group = e.value;
  if (!was_set && type == PLWKR_MARK_QOS_GROUP) leaf->qos_group_val = e.value;
  if (!was_set && type == PLWKR_MARK_TRAFFIC_CLASS) leaf->tc_val = e.value;
  if (leaf->is_ple != 0) {
    // A PLE class takes the last EXP and traffic class met: the farthest ancestor's.
    if (type == PLWKR_MARK_MPLS_EXP_TOPMOST) leaf->ple_exp = static_cast<uint8_t>(e.value);
    // The record and tc_val can differ here: with 3 marked in the leaf and 5 in its parent, the
    // record entry keeps 3 while tc_val ends as 5.
    if (type == PLWKR_MARK_TRAFFIC_CLASS) leaf->tc_val = e.value;
  }
  // Must follow both tc_val updates above, since the queue is taken from the value they leave.
  if (leaf->is_etm_enabled != 0 && type == PLWKR_MARK_TRAFFIC_CLASS) {
    QOSEA_DBG(ACTION, __LINE__, "Mark Traffic-Class present and ETM enabled");
    leaf->etm_queue = static_cast<uint32_t>(leaf->tc_val);
  }
  dpa_qosea_mark_entry_set(leaf, static_cast<uint32_t>(pd), e.value);
  return 0;
}

// Merges the marks of one visited class v, the leaf itself or an ancestor, into the leaf.
uint32_t mark_action_copy(class_info *leaf, class_info *v) {
  if (v != leaf && leaf->is_etm_enabled != 0) {
    // This looks at the ancestor's own mark record, not at its policy action.
    if (v->mark_rec.entries[QOSEA_PD_MARK_TRAFFIC_CLASS].is_set != 0) {
      QOSEA_DBG(ERR, __LINE__, "class %s: traffic-class mark in parent %s of an ETM class", leaf->class_name,
                v->class_name);
      return QOSEA_MARK_ETM_PARENT_TC;
    }
    // Done before the mark-action test below, so it also reaches ancestors that mark nothing.
    if (is_cdef(leaf)) v->etm_queue = 0xFFFFFFFFu;
  }
  if ((v->mqc_action & QOSEA_AF_MARK) == 0) return 0;
  QOSEA_DBG(ACTION, __LINE__, "Unconditional mark action in %s", v->class_name);
  leaf->mark_rec.uncond_mark = 1;
  native_marks nm;
  // Every mark action of the class, in the policy's order.
  const void *actions[1 + QOSEA_CLASS_EXTRA_MARKS] = {v->mark_action};
  // Slot 0 holds the main mark action and the extra ones follow; empty slots are passed over by
  // the zero count below.
  for (size_t k = 0; k < QOSEA_CLASS_EXTRA_MARKS; ++k) actions[k + 1] = v->extra_marks[k];
  for (const void *a : actions) {
    const auto *set = static_cast<const plwkr_mark_data_t *>(a);
    const uint32_t n = set != nullptr && set->entries != nullptr ? set->count : 0;
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t err = apply_entry(leaf, set->entries[i], nm);
      if (err != 0) return err;
    }
  }
  if (platform_is_npu_in_native_mode() == 1) {
    // A leaf with qos_group_set counts as group 0 when this class marks no group: DSCP 10 is then
    // refused against 0, while DSCP 0 passes. A DSCP in the leaf and a group in its parent are not
    // compared, as nm starts afresh for each class.
    if (nm.qos_group < 0 && leaf->qos_group_set != 0) nm.qos_group = 0;
    if (nm.dscp >= 0 && nm.qos_group >= 0 && nm.dscp != nm.qos_group) {
      QOSEA_DBG(ERR, __LINE__, "class %s: DSCP/PREC %d and qos-group %d differ in native mode", v->class_name,
                (int)nm.dscp, (int)nm.qos_group);
      return QOSEA_MARK_NATIVE_DSCP_QOSG;
    }
  }
  return 0;
}

}  // namespace

const char *dpa_qosea_mark_type_to_str(int32_t type) {
  return type >= 0 && type < kMarkTypeCount ? kMarkTypes[type].upper : "UNKNOWN";
}
const char *dpa_qosea_mark_type_to_lower_str(int32_t type) {
  return type >= 0 && type < kMarkTypeCount ? kMarkTypes[type].lower : "unknown ";
}
// Type 0 gives the same 0 as an unknown type, so callers treat "none" as unsupported.
int32_t dpa_qosea_mark_type_to_pd(int32_t type) {
  return type >= 1 && type < kMarkTypeCount ? kMarkTypes[type].pd : 0;
}
const char *dpa_qosea_pd_mark_type_2_str(int32_t pd_type) {
  return pd_type >= 0 && pd_type < static_cast<int32_t>(QOSEA_PD_MARK_TYPES) ? kPdNames[pd_type] : "UNKNOWN";
}

// The first writer wins: a later call for the same PD type leaves the value as it is. A null leaf
// or a PD type past the record is ignored silently.
void dpa_qosea_mark_entry_set(class_info *leaf, uint32_t pd_type, uint32_t value) {
  if (leaf == nullptr || pd_type >= QOSEA_PD_MARK_TYPES) return;
  dpa_qosea_mark_entry &e = leaf->mark_rec.entries[pd_type];
  if (e.is_set == 1) {
    QOSEA_DBG(ACTION, __LINE__, "pd_mark_type (%d) is already set by child to %d", (int)pd_type, (int)e.value);
    return;
  }
  e.is_set = 1;
  e.value = value;
  QOSEA_DBG(ACTION, __LINE__, "pd_mark_type %d (%s) set to value %u", (int)pd_type,
            dpa_qosea_pd_mark_type_2_str(static_cast<int32_t>(pd_type)), value);
}

// Resolves the marks of the leaf and all its ancestors, stopping at the first error with the
// record partly filled.
uint32_t dpa_qosea_mark_action_process(class_info *leaf) {
  if (leaf == nullptr) return QOSEA_NULL_POINTER;
  QOSEA_DBG(ACTION, __LINE__, "processing leaf class %s", leaf->class_name);
  QOSEA_STRC_EVT(qosea::tp::actn_mark_actn_process, leaf->class_name);
  // Entries left set by an earlier run would count as a child's marks and block the new values.
  // Only the flag is cleared, so a value means something only while is_set is 1.
  for (dpa_qosea_mark_entry &e : leaf->mark_rec.entries) e.is_set = 0;
  for (class_info *v = leaf; v != nullptr; v = v->parent) {
    const uint32_t err = mark_action_copy(leaf, v);
    if (err != 0) return err;
  }
  // Can be judged only after the whole walk. An ETM leaf without a traffic-class mark is an error,
  // except class-default, which falls back to queue 0.
  if (leaf->is_etm_enabled != 0 && leaf->mark_rec.entries[QOSEA_PD_MARK_TRAFFIC_CLASS].is_set == 0) {
    if (!is_cdef(leaf)) {
      QOSEA_DBG(ERR, __LINE__, "class %s: ETM enabled and no traffic-class mark", leaf->class_name);
      return QOSEA_MARK_ETM_NO_TC;
    }
    leaf->etm_queue = 0;
  }
  return 0;
}
