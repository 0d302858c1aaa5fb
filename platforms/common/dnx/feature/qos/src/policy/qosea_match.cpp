// Class-map match data: one copy routine per match type into a 104-byte entry of the feature manager's record,
// the walk over a class map's criteria, the record of one class, and the feature manager's start-up.
#include "qosea_match.h"

#include <string.h>

#include "hostos/cerr/cerr.h"
#include "hostos/platform/platform.h"
#include "hostos/syspro/syspro.h"
#include "qosea_core.h"
#include "qosea_resolve.h"
#include "qosea_tp.h"

namespace {

// The highest mode accepted; dpa_qosea_classmap_process refuses larger ones.
constexpr uint32_t kModeMatchAll = 1;
constexpr uint32_t kDropAction = 0x400;  // mqc_action bit of a class that drops


// How one copy routine lays its values out: `src` bytes per value in the walker's list, the first `dst` of them
// copied to the entry from `offset`, at most `limit` values (more: `over`, nothing copied).
struct copy_spec {
  const char *name;  // as the refusal text names the criterion
  // Stride in the walker's list; it may exceed dst when the entry keeps only the front of each
  // value.
  uint32_t src;
  uint32_t dst;
  // Leaves room for the count, which copy_values writes at 0.
  uint32_t offset;
  uint32_t limit;
  // The error returned for too many values; the specs that take a single value use
  // QOSEA_NULL_POINTER here.
  uint32_t over;
  // Trace point that receives the count found and the limit.
  qosea::trace_point<2> tp;
};

constexpr copy_spec kIpv4Dscp{"ipv4_dscp", 2, 2, 4, QOSEA_CMAP_DSCP_RANGES, QOSEA_CMAP_TOO_MANY_VALUES,
                              qosea::tp::cmap_err_ipv4_dscp};
constexpr copy_spec kIpv4Prec{"ipv4_prec", 1, 1, 4, QOSEA_CMAP_BYTE_VALUES, QOSEA_CMAP_TOO_MANY_VALUES,
                              qosea::tp::cmap_err_ipv4_prec};
constexpr copy_spec kIpv6Dscp{"ipv6_dscp", 2, 2, 4, QOSEA_CMAP_DSCP_RANGES, QOSEA_CMAP_TOO_MANY_VALUES,
                              qosea::tp::cmap_err_ipv6_dscp};
constexpr copy_spec kIpv6Prec{"ipv6_prec", 1, 1, 4, QOSEA_CMAP_BYTE_VALUES, QOSEA_CMAP_TOO_MANY_VALUES,
                              qosea::tp::cmap_err_ipv6_prec};
constexpr copy_spec kDscp{"dscp", 2, 2, 4, QOSEA_CMAP_DSCP_RANGES, QOSEA_CMAP_TOO_MANY_VALUES,
                          qosea::tp::cmap_err_dscp};
constexpr copy_spec kPrec{"prec", 1, 1, 4, QOSEA_CMAP_BYTE_VALUES, QOSEA_CMAP_TOO_MANY_VALUES,
                          qosea::tp::cmap_err_prec};
constexpr copy_spec kProto{"proto", 4, 4, 4, QOSEA_CMAP_U16_RANGES, QOSEA_CMAP_TOO_MANY_VALUES,
                           qosea::tp::cmap_err_proto};
constexpr copy_spec kExpTop{"mpls_exp_top", 1, 1, 4, QOSEA_CMAP_BYTE_VALUES, QOSEA_CMAP_TOO_MANY_VALUES,
                            qosea::tp::cmap_err_mpls_exp_top};
constexpr copy_spec kCos{"cos", 1, 1, 4, QOSEA_CMAP_BYTE_VALUES, QOSEA_CMAP_TOO_MANY_VALUES, qosea::tp::cmap_err_cos};
constexpr copy_spec kCosInner{"cos_inr", 1, 1, 4, QOSEA_CMAP_BYTE_VALUES, QOSEA_CMAP_TOO_MANY_VALUES,
                              qosea::tp::cmap_err_cos_inner};
// The walker's VLAN values carry a third 16-bit word that the entry does not keep.
constexpr copy_spec kVlan{"vlan", 6, 4, 4, QOSEA_CMAP_U16_RANGES, QOSEA_CMAP_TOO_MANY_VALUES,
                          qosea::tp::cmap_err_vlan};
// Unlike the outer VLAN, the inner values have no extra word, so source and entry strides are
// equal.
constexpr copy_spec kVlanInner{"vlan_inr", 4, 4, 4, QOSEA_CMAP_U16_RANGES, QOSEA_CMAP_TOO_MANY_VALUES,
                               qosea::tp::cmap_err_vlan_inner};
constexpr copy_spec kDiscard{"discard_class", 1, 1, 4, QOSEA_CMAP_BYTE_VALUES, QOSEA_CMAP_TOO_MANY_VALUES,
                             qosea::tp::cmap_err_disc_cls};
constexpr copy_spec kQosGroupIngress{"qos_group", 4, 4, 4, QOSEA_CMAP_QOS_GROUP_RANGES, QOSEA_CMAP_TOO_MANY_VALUES,
                                     qosea::tp::cmap_err_qos_grp};
// Egress takes one value where ingress takes several ranges, hence the limit of 1 and a different
// error for more.
constexpr copy_spec kQosGroupEgress{"qos_group", 4, 4, 4, 1, QOSEA_NULL_POINTER, qosea::tp::cmap_err_qos_grp};
constexpr copy_spec kTcRanges{"traffic_class", 2, 2, 4, QOSEA_CMAP_TC_RANGES, QOSEA_CMAP_TOO_MANY_VALUES,
                              qosea::tp::cmap_err_traffic_class};
// Keeps just the first byte of the two-byte range, its minimum.
constexpr copy_spec kTcOne{"traffic_class", 2, 1, 4, 1, QOSEA_NULL_POINTER, qosea::tp::cmap_err_traffic_class};
// dpa_qosea_cmap_traffic_class_copy handles zero or one value before it gets here, so a list that
// reaches this spec has at least two values and is refused by the limit of 1.
constexpr copy_spec kTcCentral{"traffic_class", 2, 2, 4, 1, QOSEA_NULL_POINTER, qosea::tp::cmap_err_traffic_class};
constexpr copy_spec kDstIpv4{"dst_addr_ipv4", 8, 8, 4, QOSEA_CMAP_IPV4_ADDRS, QOSEA_CMAP_TOO_MANY_VALUES,
                             qosea::tp::cmap_err_dst_addr_ipv4};
// The values start at 8 instead of 4, which in a 104-byte entry leaves room for four of 24 bytes:
// 8 + 4 * 24 = 104.
constexpr copy_spec kDstIpv6{"dst_addr_ipv6", 24, 24, 8, QOSEA_CMAP_IPV6_ADDRS, QOSEA_CMAP_TOO_MANY_VALUES,
                             qosea::tp::cmap_err_dst_addr_ipv6};

// The first test keeps each read inside its source value, the second keeps the last write inside
// the entry. A spec that passes needs no bounds check at run time beyond its limit.
constexpr bool fits(const copy_spec &s) { return s.dst <= s.src && s.offset + s.limit * s.dst <= DPA_FM_MATCH_ENTRY_SIZE; }
static_assert(fits(kIpv4Dscp) && fits(kIpv4Prec) && fits(kIpv6Dscp) && fits(kIpv6Prec) && fits(kDscp) &&
                  fits(kPrec) && fits(kProto) && fits(kExpTop) && fits(kCos) && fits(kCosInner) && fits(kVlan) &&
                  fits(kVlanInner) && fits(kDiscard) && fits(kQosGroupIngress) && fits(kTcRanges) && fits(kTcOne) &&
                  fits(kDstIpv4) && fits(kDstIpv6),
              "no copy runs past its entry");

// Shared exit for null input: logs, traces and gives the code that the copy routines return.
uint32_t missing_value() {
  QOSEA_DBG(ERR, __LINE__, "Input match_data is NULL");
  QOSEA_TRC_ERR(qosea::tp::cmap_err_no_value);
  return QOSEA_NULL_POINTER;
}

// The count at 0 and the values from spec.offset; the limit is checked before a byte is written.
uint32_t copy_values(const copy_spec &spec, const plwkr_match_values_t *mv, void *entry) {
  if (mv == nullptr || entry == nullptr) return missing_value();
  if (mv->count > spec.limit) {
    QOSEA_DBG(ERR, __LINE__, "%s->num (%d) is > than max allowed (%d)", spec.name, static_cast<int>(mv->count),
              static_cast<int>(spec.limit));
    qosea::trace_rows::write(spec.tp, mv->count, spec.limit);
    return spec.over;
  }
  // An empty list may come without a values pointer; only a positive count needs one.
  if (mv->count > 0 && mv->values == nullptr) return missing_value();
  auto *out = static_cast<uint8_t *>(entry);
  // Written even when it is 0, because after the reset the entry is filled with 0xff and would
  // otherwise show a huge count.
  memcpy(out, &mv->count, sizeof mv->count);
  const auto *in = static_cast<const uint8_t *>(mv->values);
  // For VLAN, value 1 is read from byte 6 of the list and its first 4 bytes go to byte 8 of the
  // entry (4 + 1 * 4). Bytes past the last value keep what the reset left.
  for (uint32_t i = 0; i < mv->count; ++i) memcpy(out + spec.offset + i * spec.dst, in + i * spec.src, spec.dst);
  return 0;
}

// A DEI value is a single byte at 0 with no count before it, so it does not go through
// copy_values.
uint32_t copy_dei(const void *value, void *entry) {
  if (value == nullptr || entry == nullptr) return missing_value();
  static_cast<uint8_t *>(entry)[0] = *static_cast<const uint8_t *>(value);
  return 0;
}

uint32_t too_many_matches() {
  QOSEA_DBG(ERR, __LINE__, "exceeded max matches (%d)", static_cast<int>(DPA_FM_MAX_MATCHES));
  QOSEA_TRC_ERR(qosea::tp::cmap_err_max_matches, DPA_FM_MAX_MATCHES);
  return QOSEA_CMAP_TOO_MANY_MATCHES;
}

uint32_t unexpected_type(uint32_t type) {
  QOSEA_DBG(ERR, __LINE__, "Unexpected MACTH TYPE %d ", static_cast<int>(type));
  QOSEA_TRC_ERR(qosea::tp::cmap_err_match_type, type);
  return QOSEA_CMAP_MATCH_TYPE;
}

// One entry per ACL name from *index on; the names are copied bounded whether or not they end in a NUL.
uint32_t copy_acl(const plwkr_match_values_t *mv, dpa_fm_match_data *md, uint32_t type, uint32_t flags,
                  uint32_t *index) {
  if (mv == nullptr || md == nullptr || index == nullptr) return missing_value();
  if (mv->count > 0 && mv->values == nullptr) return missing_value();
  // The index is tested first so that the subtraction cannot wrap, and comparing with the slots
  // left avoids a sum that could overflow.
  if (*index >= DPA_FM_MAX_MATCHES || mv->count > DPA_FM_MAX_MATCHES - *index) return too_many_matches();
  const auto *names = static_cast<const char *const *>(mv->values);
  // All names are checked before the first write, so a null in the middle of the list does not
  // leave half of the ACLs in the record.
  for (uint32_t k = 0; k < mv->count; ++k)
    if (names[k] == nullptr) return missing_value();
  // *index is the criterion's own slot, so the first name fills it and the others take the slots
  // behind it. An empty list still uses up that one slot, whose type and flags the walk has
  // already written.
  for (uint32_t k = 0; k < mv->count; ++k) {
    const uint32_t i = *index + k;
    md->match_type[i] = type;
    md->match_flags[i] = flags;
    // strnlen stops at the limit when no NUL is found, and the terminator then goes right after
    // the copied bytes. A longer name is cut without an error.
    const size_t len = strnlen(names[k], QOSEA_CMAP_ACL_NAME_MAX);
    memcpy(md->entry[i], names[k], len);
    md->entry[i][len] = 0;
  }
  *index += mv->count > 0 ? mv->count : 1;
  return 0;
}

// Copies a name bounded, NUL after it (the field is zeroed by the reset).
void copy_name(char *field, const char *name) {
  // A null name leaves the field as the reset made it, an empty string.
  if (name == nullptr) return;
  const size_t len = strnlen(name, QOSEA_CMAP_NAME_MAX);
  memcpy(field, name, len);
  field[len] = 0;
}

// The types allowed inside an MPLS disposition match. The list must agree with the cases of
// copy_nested: a type added only here would take a slot and then fail there.
bool nested_type_allowed(uint32_t type) {
  return type == QOSEA_MATCH_IPV4_DSCP || type == QOSEA_MATCH_IPV4_PREC || type == QOSEA_MATCH_IPV6_DSCP || type == QOSEA_MATCH_IPV6_PREC ||
         type == QOSEA_MATCH_DSCP || type == QOSEA_MATCH_PREC;
}

uint32_t copy_nested(uint32_t type, const plwkr_match_values_t *mv, void *entry) {
  switch (type) {
    case QOSEA_MATCH_IPV4_DSCP: return dpa_qosea_cmap_ipv4_dscp_copy(mv, entry);
    case QOSEA_MATCH_IPV4_PREC: return dpa_qosea_cmap_ipv4_prec_copy(mv, entry);
    case QOSEA_MATCH_IPV6_DSCP: return dpa_qosea_cmap_ipv6_dscp_copy(mv, entry);
    case QOSEA_MATCH_IPV6_PREC: return dpa_qosea_cmap_ipv6_prec_copy(mv, entry);
    case QOSEA_MATCH_DSCP: return dpa_qosea_cmap_dscp_copy(mv, entry);
    case QOSEA_MATCH_PREC: return dpa_qosea_cmap_prec_copy(mv, entry);
    default: return unexpected_type(type);
  }
}

// One criterion at entry *index (and, for ACL names and MPLS disposition, the entries after it).
struct criterion {
  // The walker's handle: it is passed back to fetch the next criterion, and an MPLS disposition
  // match uses it to reach its nested class map.
  void *hd;
  uint32_t type;
  uint32_t flags;
  // What it points to depends on the type: a list of values for most, one byte for DEI, twelve raw
  // bytes for the RAW types.
  void *value;
};

// The caller has already stored type and flags at *index and checked that the slot exists. On
// success *index is the next free slot.
uint32_t copy_criterion(const criterion &c, dpa_fm_match_data *md, uint32_t walk_flags, uint32_t direction,
                        class_info *cls, uint32_t *index) {
  const uint32_t i = *index;
  // Only a view of the pointer; the DEI and RAW cases use c.value instead because their data is
  // not a value list.
  auto *mv = static_cast<const plwkr_match_values_t *>(c.value);
  void *entry = md->entry[i];
  // Advanced before the switch, so a case that fills one entry need not touch it.
  ++*index;
  switch (c.type) {
    // The ignored criteria still occupy a slot: the type stays recorded and the entry bytes are
    // left untouched.
    case QOSEA_MATCH_NONE:
      QOSEA_DBG(CMAP, __LINE__, "ignoring match none");
      return 0;
    case QOSEA_MATCH_ANY:
      QOSEA_DBG(CMAP, __LINE__, "ignoring match any internal");
      return 0;
    case QOSEA_MATCH_IPV4_DSCP: return dpa_qosea_cmap_ipv4_dscp_copy(mv, entry);
    case QOSEA_MATCH_IPV4_PREC: return dpa_qosea_cmap_ipv4_prec_copy(mv, entry);
    case QOSEA_MATCH_IPV6_DSCP: return dpa_qosea_cmap_ipv6_dscp_copy(mv, entry);
    case QOSEA_MATCH_IPV6_PREC: return dpa_qosea_cmap_ipv6_prec_copy(mv, entry);
    case QOSEA_MATCH_DSCP: return dpa_qosea_cmap_dscp_copy(mv, entry);
    case QOSEA_MATCH_PREC: return dpa_qosea_cmap_prec_copy(mv, entry);
    case QOSEA_MATCH_PROTO: return dpa_qosea_cmap_proto_copy(mv, entry);
    case QOSEA_MATCH_EXP_TOP: return dpa_qosea_cmap_mpls_exp_top_copy(mv, entry);
    case QOSEA_MATCH_COS: return dpa_qosea_cmap_cos_copy(mv, entry);
    case QOSEA_MATCH_COS_INNER: return dpa_qosea_cmap_cos_inner_copy(mv, entry);
    case QOSEA_MATCH_DEI: return dpa_qosea_cmap_dei_copy(c.value, entry);
    case QOSEA_MATCH_DEI_INNER: return dpa_qosea_cmap_dei_in_copy(c.value, entry);
    case QOSEA_MATCH_VLAN: return dpa_qosea_cmap_vlan_copy(mv, entry);
    case QOSEA_MATCH_VLAN_INNER: return dpa_qosea_cmap_vlan_inner_copy(mv, entry);
    case QOSEA_MATCH_RAW34:
    case QOSEA_MATCH_RAW35:
      // Twelve bytes of the value: its first 8 bytes at 0 and its third u32 at 8.
      if (c.value == nullptr) return missing_value();
      memcpy(entry, c.value, 12);
      return 0;
    case QOSEA_MATCH_QOS_GROUP: return dpa_qosea_cmap_qos_grp_copy(mv, entry, cls, direction);
    case QOSEA_MATCH_TRAFFIC_CLASS:
      // Relies on etm and cmap_mode having been set in md before the walk. The combination is
      // refused only for TCAM-based classification of a non-ETM interface in match-all mode.
      if (oper_ctx.board.tcam_based_classification != 0 && md->etm == 0 && md->cmap_mode == kModeMatchAll) {
        QOSEA_DBG(ERR, __LINE__, "match-type traffic-class not supported with class-map mode match-all");
        QOSEA_TRC_ERR(qosea::tp::cmap_err_tc_match_all);
        return QOSEA_CMAP_TC_MATCH_ALL;
      }
      return dpa_qosea_cmap_traffic_class_copy(mv, entry, cls);
    case QOSEA_MATCH_DISCARD_CLASS:
      // Tested before the copy because the conflict lies between the class's action and the
      // criterion, whatever values it lists.
      if ((cls->mqc_action & kDropAction) != 0) {
        QOSEA_DBG(ERR, __LINE__, "Drop action can not be used in a class that matches on discard-class.");
        QOSEA_TRC_ERR(qosea::tp::cmap_err_drop_discard);
        return QOSEA_CMAP_DROP_DISCARD;
      }
      return dpa_qosea_cmap_disc_cls_copy(mv, entry);
    // The index is set back to the criterion's own slot, since copy_acl counts from the first name
    // and advances it itself. Without this, slot i would stay without a name.
    case QOSEA_MATCH_IPV4_ACL: *index = i; return dpa_qosea_cmap_ipv4_acl_copy(mv, md, c.type, c.flags, index);
    case QOSEA_MATCH_IPV6_ACL: *index = i; return dpa_qosea_cmap_ipv6_acl_copy(mv, md, c.type, c.flags, index);
    case QOSEA_MATCH_DST_IPV4: return dpa_qosea_cmap_dst_addr_ipv4_copy(mv, entry);
    case QOSEA_MATCH_DST_IPV6: return dpa_qosea_cmap_dst_addr_ipv6_copy(mv, entry);
    // The index is not set back here: the disposition match keeps its own slot and the nested
    // criteria follow it.
    case QOSEA_MATCH_MPLS_DISP: return dpa_qosea_cmap_mpls_disp_copy(c.hd, md, walk_flags, cls, index);
    default: return unexpected_type(c.type);
  }
}

// Logs and traces an error and hands the same code back, so it can wrap a return. An error from
// the walk passes through it twice, once in dpa_qosea_cmap_data_copy and once in
// dpa_qosea_classmap_process.
uint32_t cmap_failed(uint32_t err) {
  QOSEA_DBG(ERR, __LINE__, "returns Err=%s", cerr_strerror(err));
  QOSEA_TRC_ERR(qosea::tp::cmap_err_returns, err);
  return err;
}

}  // namespace

extern "C" {

// The wrappers from here on each bind one copy_spec, so limits, offsets and errors are changed in
// the specs and not here.
uint32_t dpa_qosea_cmap_ipv4_dscp_copy(const plwkr_match_values_t *value, void *entry) {
  return copy_values(kIpv4Dscp, value, entry);
}
uint32_t dpa_qosea_cmap_ipv4_prec_copy(const plwkr_match_values_t *value, void *entry) {
  return copy_values(kIpv4Prec, value, entry);
}
uint32_t dpa_qosea_cmap_ipv6_dscp_copy(const plwkr_match_values_t *value, void *entry) {
  return copy_values(kIpv6Dscp, value, entry);
}
uint32_t dpa_qosea_cmap_ipv6_prec_copy(const plwkr_match_values_t *value, void *entry) {
  return copy_values(kIpv6Prec, value, entry);
}
uint32_t dpa_qosea_cmap_dscp_copy(const plwkr_match_values_t *value, void *entry) {
  return copy_values(kDscp, value, entry);
}
uint32_t dpa_qosea_cmap_prec_copy(const plwkr_match_values_t *value, void *entry) {
  return copy_values(kPrec, value, entry);
}
uint32_t dpa_qosea_cmap_proto_copy(const plwkr_match_values_t *value, void *entry) {
  return copy_values(kProto, value, entry);
}
uint32_t dpa_qosea_cmap_mpls_exp_top_copy(const plwkr_match_values_t *value, void *entry) {
  return copy_values(kExpTop, value, entry);
}
uint32_t dpa_qosea_cmap_cos_copy(const plwkr_match_values_t *value, void *entry) {
  return copy_values(kCos, value, entry);
}
uint32_t dpa_qosea_cmap_cos_inner_copy(const plwkr_match_values_t *value, void *entry) {
  return copy_values(kCosInner, value, entry);
}
// Outer and inner DEI have the same layout; only the recorded match type tells them apart.
uint32_t dpa_qosea_cmap_dei_copy(const void *value, void *entry) { return copy_dei(value, entry); }
uint32_t dpa_qosea_cmap_dei_in_copy(const void *value, void *entry) { return copy_dei(value, entry); }
uint32_t dpa_qosea_cmap_vlan_copy(const plwkr_match_values_t *value, void *entry) {
  return copy_values(kVlan, value, entry);
}
uint32_t dpa_qosea_cmap_vlan_inner_copy(const plwkr_match_values_t *value, void *entry) {
  return copy_values(kVlanInner, value, entry);
}
uint32_t dpa_qosea_cmap_disc_cls_copy(const plwkr_match_values_t *value, void *entry) {
  return copy_values(kDiscard, value, entry);
}
uint32_t dpa_qosea_cmap_dst_addr_ipv4_copy(const plwkr_match_values_t *value, void *entry) {
  return copy_values(kDstIpv4, value, entry);
}
uint32_t dpa_qosea_cmap_dst_addr_ipv6_copy(const plwkr_match_values_t *value, void *entry) {
  return copy_values(kDstIpv6, value, entry);
}

// Besides filling the entry, this gives the class its group value. The direction picks the limit:
// one value on egress, a list of ranges otherwise.
uint32_t dpa_qosea_cmap_qos_grp_copy(const plwkr_match_values_t *value, void *entry, class_info *cls,
                                     uint32_t direction) {
  if (cls == nullptr) return missing_value();
  if (uint32_t err = copy_values(direction == kEgress ? kQosGroupEgress : kQosGroupIngress, value, entry))
    return err;
  // Only the minimum of the first range is kept in the class; an empty list leaves the earlier
  // value. The copy above has already refused a null value.
  if (value->count > 0) cls->qos_group_val = static_cast<const plwkr_match_u16_range_t *>(value->values)[0].min;
  return 0;
}

// Records the traffic class in one of two forms: a single value in tc_val with is_tc_range 0, or
// several ranges as bits in match_flags with is_tc_range 1.
uint32_t dpa_qosea_cmap_traffic_class_copy(const plwkr_match_values_t *value, void *entry, class_info *cls) {
  if (cls == nullptr) return missing_value();
  // A null value skips this branch and is refused by copy_values further down.
  if (value != nullptr && value->count <= 1) {
    // One value: its minimum is the byte at 4 and the class's traffic class.
    if (uint32_t err = copy_values(kTcOne, value, entry)) return err;
    // An empty list is accepted and sets the class's traffic class to 0.
    cls->tc_val = value->count == 1 ? static_cast<const plwkr_match_u8_range_t *>(value->values)[0].min : 0;
    cls->is_tc_range = 0;
    return 0;
  }
  // On these platforms a list of two or more values ends in an error, as kTcCentral takes just
  // one.
  const bool single = platform_is_centralized() || syspro_qosea_get_is_rm_in_sdk();
  if (single) return copy_values(kTcCentral, value, entry);
  // Looks only at lists that copy_values would accept; a null or too long one falls through so
  // that the usual error is reported there. Running before the copy, a refusal leaves both the
  // entry and the class unchanged.
  if (value != nullptr && value->values != nullptr && value->count <= QOSEA_CMAP_TC_RANGES) {
    // The class's match mask has a bit for classes 0-7 only; a larger minimum would be lost or shift past it.
    const auto *r = static_cast<const plwkr_match_u8_range_t *>(value->values);
    for (uint32_t i = 0; i < value->count; ++i)
      if (r[i].min >= QOSEA_TC_MATCH_BITS) {
        QOSEA_DBG(ERR, __LINE__, "traffic_class value %d out of range", static_cast<int>(r[i].min));
        QOSEA_TRC_ERR(qosea::tp::cmap_err_traffic_class, r[i].min, QOSEA_TC_MATCH_BITS);
        return QOSEA_NULL_POINTER;
      }
  }
  if (uint32_t err = copy_values(kTcRanges, value, entry)) return err;
  const auto *r = static_cast<const plwkr_match_u8_range_t *>(value->values);
  // Starts from the bits already there, so several traffic-class criteria of one class add up.
  uint8_t mask = cls->match_flags;
  // Minima 2 and 5 give 0x04 | 0x20 = 0x24. The upper ends of the ranges are not in the mask, only
  // in the entry.
  for (uint32_t i = 0; i < value->count; ++i) mask = static_cast<uint8_t>(mask | (1u << r[i].min));
  cls->match_flags = mask;
  cls->is_tc_range = 1;
  cls->tc_val = 0;
  return 0;
}

uint32_t dpa_qosea_cmap_ipv4_acl_copy(const plwkr_match_values_t *value, dpa_fm_match_data *md, uint32_t match_type,
                                      uint32_t match_flags, uint32_t *index) {
  return copy_acl(value, md, match_type, match_flags, index);
}

uint32_t dpa_qosea_cmap_ipv6_acl_copy(const plwkr_match_values_t *value, dpa_fm_match_data *md, uint32_t match_type,
                                      uint32_t match_flags, uint32_t *index) {
  return copy_acl(value, md, match_type, match_flags, index);
}

// Copies the criteria of the nested class map into the slots from *index on, as entries of the
// outer class. The slots are shared with the outer walk, so nested criteria lower the number left
// for those that follow.
uint32_t dpa_qosea_cmap_mpls_disp_copy(void *cmatch_hd, dpa_fm_match_data *md, uint32_t walk_flags, class_info *cls,
                                       uint32_t *index) {
  if (md == nullptr || cls == nullptr || index == nullptr) return missing_value();
  // Set before the nested walk, so it holds even if the nested map is empty or the walk fails,
  // unlike md->mpls_disp, which needs at least one nested criterion.
  cls->mpls_disp_match = 1;
  void *nested = nullptr;
  if (int rc = plclnt_cmap_get_chld_data_hd(cmatch_hd, walk_flags, &nested)) {
    QOSEA_DBG(ERR, __LINE__, "plclnt_cmap_get_chld_data_hd failed Err=%s", cerr_strerror(rc));
    QOSEA_TRC_ERR(qosea::tp::cmap_err_nested_cmap, cmatch_hd, rc);
    return static_cast<uint32_t>(rc);
  }
  uint32_t type = 0, flags = 0;
  void *value = nullptr;
  // A null previous handle starts the walk; each later call passes the last handle and refreshes
  // type, value and flags.
  for (void *m = plwkr_cmap_get_next_cmatch_data(nested, nullptr, walk_flags, &type, &value, &flags); m != nullptr;
       m = plwkr_cmap_get_next_cmatch_data(nested, m, walk_flags, &type, &value, &flags)) {
    // Checked for each nested criterion before the slot is written, because the outer walk checks
    // only its own slot.
    if (*index >= DPA_FM_MAX_MATCHES) return too_many_matches();
    if (!nested_type_allowed(type)) return unexpected_type(type);
    const uint32_t i = (*index)++;
    md->match_type[i] = type;
    md->match_flags[i] = flags;
    // Sets these entries apart from top-level ones, which keep the 0xff fill of the reset in this
    // field.
    md->nested[i] = 1;
    md->mpls_disp = 1;
    if (uint32_t err = copy_nested(type, static_cast<const plwkr_match_values_t *>(value), md->entry[i])) return err;
  }
  return 0;
}

}  // extern "C"

// Has to run before a record is filled: the copy routines write only the bytes they own and leave
// the rest as set here.
uint32_t dpa_qosea_match_data_reset(dpa_fm_match_data *md) {
  if (md == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "Invalid input: dpa_fm_match_data is NULL ");
    return QOSEA_NULL_POINTER;
  }
  // Everything starts as all ones, so a field that no one writes reads as 0xff bytes, not as 0.
  // The names are then zeroed to read as empty strings, and the match types so that unused slots
  // read as type 0.
  memset(md, 0xff, sizeof *md);
  memset(md->policy_name, 0, sizeof md->policy_name);
  memset(md->class_name, 0, sizeof md->class_name);
  memset(md->match_type, 0, sizeof md->match_type);
  return 0;
}

// Walks the criteria of a class map and copies each into the record, updating cls on the way. The
// first error ends the walk, with earlier entries and class changes kept.
uint32_t dpa_qosea_cmap_data_copy(void *chd, dpa_fm_match_data *md, uint32_t walk_flags, uint32_t direction,
                                  class_info *cls) {
  if (chd == nullptr || md == nullptr || cls == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "Invalid input: chd %p dpa_fm_match_data %p ", chd, static_cast<void *>(md));
    QOSEA_TRC_ERR(qosea::tp::cmap_err_data_copy_input, chd, md);
    return QOSEA_NULL_POINTER;
  }
  // Comes before the walk so that a traffic-class criterion can still replace the 0.
  if (direction == kEgress && (cls->class_flags & QOSEA_CF_LEAF) != 0 && (cls->class_flags & QOSEA_CF_DEFAULT) != 0)
    cls->tc_val = 0;
  uint32_t index = 0;
  criterion c{};
  for (c.hd = plwkr_cmap_get_next_cmatch_data(chd, nullptr, walk_flags, &c.type, &c.value, &c.flags); c.hd != nullptr;
       c.hd = plwkr_cmap_get_next_cmatch_data(chd, c.hd, walk_flags, &c.type, &c.value, &c.flags)) {
    // Needed on each round, since one ACL or MPLS disposition criterion can use many slots and
    // leave the index at the limit.
    if (index >= DPA_FM_MAX_MATCHES) return cmap_failed(too_many_matches());
    md->match_type[index] = c.type;
    md->match_flags[index] = c.flags;
    if (uint32_t err = copy_criterion(c, md, walk_flags, direction, cls, &index)) return cmap_failed(err);
  }
  return 0;
}

// Returns 1 when every criterion is COS or DEI, which includes a class map without criteria, and 0
// at the first other type.
int dpa_qosea_cmap_match_all_supported(void *chd, uint32_t walk_flags) {
  uint32_t type = 0, flags = 0;
  void *value = nullptr;
  for (void *m = plwkr_cmap_get_next_cmatch_data(chd, nullptr, walk_flags, &type, &value, &flags); m != nullptr;
       m = plwkr_cmap_get_next_cmatch_data(chd, m, walk_flags, &type, &value, &flags))
    if (type != QOSEA_MATCH_COS && type != QOSEA_MATCH_DEI) {
      QOSEA_DBG(ERR, __LINE__, "Unexpected MACTH TYPE %d for match-all", static_cast<int>(type));
      QOSEA_TRC_ERR(qosea::tp::cmap_err_match_all_type, type);
      return 0;
    }
  return 1;
}

// Builds the record of one class, checks its mode, copies its criteria and, on request, hands it
// to the feature manager. The record lives on the stack for this call only.
uint32_t dpa_qosea_classmap_process(void *chd, if_qos *rec, class_info *cls, uint32_t walk_flags,
                                    uint32_t add_to_fm) {
  // cls->tmp is not used below, but a class without it is refused like a null argument.
  if (chd == nullptr || rec == nullptr || cls == nullptr || cls->tmp == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "Invalid input: chd %p if_qos %p class_info %p", chd, static_cast<void *>(rec),
              static_cast<void *>(cls));
    QOSEA_TRC_ERR(qosea::tp::cmap_err_process_input, chd, rec, cls);
    return cmap_failed(QOSEA_NULL_POINTER);
  }
  QOSEA_DBG(CMAP, __LINE__, "chd %p, if_qos %p, class_info %p ", chd, static_cast<void *>(rec),
            static_cast<void *>(cls));
  QOSEA_TRC_EVT(qosea::tp::cmap_classmap_process, chd, rec, cls, walk_flags);
  dpa_fm_match_data md;
  dpa_qosea_match_data_reset(&md);
  copy_name(md.policy_name, rec->policy_name);
  copy_name(md.class_name, cls->class_name);
  md.level = static_cast<uint8_t>(cls->level);
  // Written as an explicit 1 or 0, because the reset has left 0xff in these fields and a skipped 0
  // would read as set.
  md.leaf = (cls->class_flags & QOSEA_CF_LEAF) != 0 ? 1 : 0;
  md.is_default = (cls->class_flags & QOSEA_CF_DEFAULT) != 0 ? 1 : 0;
  md.mpls_disp = 0;
  // Both this and cmap_mode must be in place before the criteria are copied, as the traffic-class
  // case reads them.
  md.etm = rec->is_etm_enabled;
  const uint32_t mode = plwkr_cmap_get_mode(chd, walk_flags);
  if (mode > kModeMatchAll) {
    QOSEA_DBG(ERR, __LINE__, "Policy: %s Class %s Error unknown cmap-mode %u", md.policy_name, md.class_name, mode);
    QOSEA_STRC_ERR(qosea::tp::cmap_err_mode, md.policy_name, md.class_name, mode);
    return cmap_failed(QOSEA_CMAP_MODE);
  }
  md.cmap_mode = mode;
  // With TCAM-based classification match-all takes any mix of criteria at this point, and the
  // extra walk is skipped. Otherwise the whole map is checked before the first entry is copied, so
  // a COS plus DSCP map is refused here.
  if (mode == kModeMatchAll && !syspro_qosea_get_tcam_based_classification(dpa_qosea_get_rack(), rec->npu_id) &&
      !dpa_qosea_cmap_match_all_supported(chd, walk_flags)) {
    QOSEA_DBG(ERR, __LINE__, "Policy: %s Class %s Error cmap-mode %u (match-all) not supported for this combination",
              md.policy_name, md.class_name, mode);
    QOSEA_STRC_ERR(qosea::tp::cmap_err_match_all, md.policy_name, md.class_name, mode);
    return cmap_failed(QOSEA_CMAP_MATCH_ALL);
  }
  if (uint32_t err = dpa_qosea_cmap_data_copy(chd, &md, walk_flags, rec->direction, cls)) return cmap_failed(err);
  // With 0 the criteria are still checked and the class fields still updated; only the hand-over
  // is left out.
  if (add_to_fm != 0) {
    if (int rc = dpa_fm_add_class(&md, walk_flags)) {
      const uint32_t err = static_cast<uint32_t>(rc);
      QOSEA_DBG(ERR, __LINE__, "dpa_fm_add_class() failed for Policy: %s Class %s cmap-mode %u. Err=%s",
                md.policy_name, md.class_name, mode, cerr_strerror(err));
      QOSEA_STRC_ERR(qosea::tp::cmap_err_add_class, md.policy_name, md.class_name, mode, err);
      return cmap_failed(err);
    }
  }
  return 0;
}

// Starts the feature manager with the board's limits, then enables its lookup types one by one.
// The first failure is returned at once and the remaining types are not tried.
uint32_t dpa_qosea_fm_lib_init(dpa_qosea_oper_ctx *octx) {
  if (octx == nullptr) return QOSEA_NULL_POINTER;
  dpa_fm_init_params params{};
  // The record's limits are 16-bit: a larger limit is the largest it can say, not what wraps.
  params.max_classes_per_policy = static_cast<uint16_t>(
      octx->board.max_classes_per_policy > UINT16_MAX ? UINT16_MAX : octx->board.max_classes_per_policy);
  // A limit of 70000 becomes 65535 here; a plain cast would have made it 4464.
  params.max_intfs_with_policy =
      static_cast<uint16_t>(octx->max_intfs_with_policies > UINT16_MAX ? UINT16_MAX : octx->max_intfs_with_policies);
  params.word0 = 0;
  params.word1 = 1;
  if (int rc = dpa_fm_init(1, "DNX_QOSEA_FM", octx->evm, &params)) {
    const uint32_t err = static_cast<uint32_t>(rc);
    QOSEA_DBG(ERR, __LINE__, "dpa_fm_init failed rc: %s", cerr_strerror(err));
    QOSEA_TRC_ERR(qosea::tp::int_err_fm_init, err);
    return err;
  }
  static constexpr uint32_t kLookupTypes[] = {7, 8, 9, 10, 11, 6, 13};
  // count is the position in the table, not the type: a failure for type 11 is reported with count
  // 4.
  for (uint32_t count = 0; count < sizeof kLookupTypes / sizeof kLookupTypes[0]; ++count) {
    const uint32_t type = kLookupTypes[count];
    // Made anew for each type, so the word set for types 7 to 10 does not carry over to 11, 6 and
    // 13.
    dpa_fm_lookup_opts opts{};
    if (type >= 7 && type <= 10) opts.word[4] = 1;
    if (int rc = dpa_fm_enable_lookup_type(type, &opts)) {
      const uint32_t err = static_cast<uint32_t>(rc);
      QOSEA_DBG(ERR, __LINE__, "dpa_fm_enable_lookup_type() failed.  count %u fm_lkup_type %u Error = %s", count, type,
                cerr_strerror(err));
      QOSEA_TRC_ERR(qosea::tp::int_err_fm_enable_lookup, count, type, err);
      return err;
    }
  }
  QOSEA_DBG(INT, __LINE__, "Feature Manager Initialized");
  QOSEA_TRC_EVT(qosea::tp::int_fm_initialized);
  return 0;
}
