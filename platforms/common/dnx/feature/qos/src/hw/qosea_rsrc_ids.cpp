// What every step of a record's resource programming shares: the groups of EA interface types, the interfaces a
// record's programming is keyed by, and the port shaper of a TM port (see qosea_rsrc.h).
#include "hostos/cerr/cerr.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/npuobj/npuobj_kit.h"
#include "qosea_core.h"
#include "qosea_rsrc.h"
#include "qosea_voq_attr.h"

bool qosea_ea_is_bundle_kind(uint32_t t) {
  return t == DNX_QOSEA_BUNDLE_IF || t == DNX_QOSEA_BUNDLE_SUB_IF || t == DNX_QOSEA_BUNDLE_MEMBER_IF ||
         t == DNX_QOSEA_L2_BUNDLE_SUB_IF || t == DNX_QOSEA_L2_BUNDLE_IF;
}
// The bundle kinds apart from the member: these interfaces have no port of their own, so program
// stops after the class walk for them.
bool qosea_ea_is_bundle_parent(uint32_t t) { return qosea_ea_is_bundle_kind(t) && t != DNX_QOSEA_BUNDLE_MEMBER_IF; }
bool qosea_ea_is_subif_kind(uint32_t t) {
  return t == DNX_QOSEA_L3_SUB_IF || t == DNX_QOSEA_BUNDLE_SUB_IF || t == DNX_QOSEA_L2_SUB_IF || t == DNX_QOSEA_L2_BUNDLE_SUB_IF;
}
// A bundle appears here only through its members, so it gets queue groups from the member records
// and none from the bundle's own.
bool qosea_ea_is_queue_group_kind(uint32_t t) {
  return t == DNX_QOSEA_L3_SUB_IF || t == DNX_QOSEA_BUNDLE_MEMBER_IF || t == DNX_QOSEA_L2_SUB_IF;
}

uint32_t dpa_qosea_get_spi_ifh_from_if_qos(const if_qos *rec) {
  return qosea_ea_is_bundle_kind(rec->ea_intf_type) ? rec->ul_ifh : rec->parent_ifh;
}

// Computed afresh from the record on each call, so ul_ifh, ifh and parent_ifh must not change
// between programming and removal, or the removal would address other objects.
qosea_rsrc_ids qosea_rsrc_ids_of(const if_qos *rec) {
  qosea_rsrc_ids ids{};
  ids.target = rec->ul_ifh != 0 ? rec->ul_ifh : rec->ifh;
  ids.aggr = dpa_qosea_tm_get_aggr_intf(rec->ifh, rec->ul_ifh != 0);
  ids.spi_ifh = dpa_qosea_get_spi_ifh_from_if_qos(rec);
  return ids;
}

// Builds a TM port object holding just the key, the match flags and the shaper, and sends it as an
// update. A failure is logged here and also returned, so a caller may ignore the result.
uint32_t dnx_qosea_tm_config_port_shaper(uint32_t target, uint32_t aggr, uint32_t rate_kbps) {
  const ofa::object<dpa_tmport> p_owner;
  dpa_tmport *p = p_owner.get();
  if (p == nullptr) return QOSEA_NO_MEMORY;
  dpa_tmport_key k{};
  k.intf = target;
  k.aggr_intf = aggr;
  dpa_tmport_set_key(p, k);
  dpa_tmport_clear_tc_match_flags(p);
  dpa_tmport_set_port_shaper(p, rate_kbps);
  dpa_tmport_set_tc_match_flags(p, QOSEA_TC_MATCH_CLEAR_ALL);
  const uint32_t err = static_cast<uint32_t>(dpa_tmport_update(p));
  if (err != 0)
    QOSEA_DBG(ERR, __LINE__, "dpa_tmport_update for port_shaper_rate failed ifh 0x%x rc:%d (%s)", target, (int)err,
              cerr_strerror(err));
  return err;
}
