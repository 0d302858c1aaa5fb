// The batch send engine and the builder of its lists.
#include "vlanea_batch.h"

#include <cstring>

#include "hostos/fwd/fwd.h"
#include "portcodes/portcodes.h"
#include "vlanea_internal.h"

namespace {

using namespace vlanea;

// The service-tag TPID of IEEE 802.1ad. The create path compares it before raising the parent's
// dot1ad count and the delete path before lowering it, so both must go on using this one value.
constexpr uint16_t kTpid8021ad = 0x88A8;
// An l2intf of this type gets kTagTypeForced as the tag of its VLAN reference, whatever TPID its
// match list holds.
constexpr uint32_t kL2intfTypeTagged = 3;
constexpr uint16_t kTagTypeForced = 6;
// The code of an entry whose result the object client did not give back in step.
constexpr uint32_t kNoResult = 5;

// One result of the walk.
struct walk_entry {
  uint32_t index;
  uint32_t ifh;  // the caller's handle of the entry
  // Null when the road passed no policies, so follow-ups test it before reading.
  const eth_intf_policy_ext_type *plcy;
  // Already holds rc when a follow-up runs. A follow-up writes here just when a step of its own
  // fails, which turns the client's 0 into that step's code.
  uint32_t *result;
  uint32_t rc;
  uint32_t op;
  ofa_client_base *base;
};

// First VLAN and TPID of a match list (entries {u16 low, u16 high, u32 range, u32 TPID}).
void first_match(const l2intf_match_encap_list &l, uint16_t *vlan, uint16_t *tpid) {
  // The TPID is a 32-bit field at byte 8, so it is copied whole and then narrowed to 16 bits. The
  // memcpy calls avoid alignment assumptions about the byte buffer. A zeroed list yields VLAN 0
  // and TPID 0.
  uint32_t t = 0;
  memcpy(vlan, &l.entries[0], sizeof *vlan);
  memcpy(&t, &l.entries[8], sizeof t);
  *tpid = static_cast<uint16_t>(t);
}

// The L2 LIF record of an l2intf: gport LIF, encap id, physical gport id and the local out-LIF on its NPU.
uint32_t set_l2_lif(uint32_t ifh, const dpa_l2intf *o) {
  // The getters' return codes are not looked at; starting from zero means that a field its getter
  // leaves unwritten goes into the record as 0 and not as stack garbage.
  uint32_t gport = 0, encap = 0, phy = 0, npu = 0, out_lif = 0;
  uint8_t out_lifs[256] = {};
  dpa_l2intf_get_gport_lif(o, &gport);
  dpa_l2intf_get_encap_id(o, &encap);
  dpa_l2intf_get_phy_gport_id(o, &phy);
  dpa_l2intf_get_npu_id(o, &npu);
  dpa_l2intf_get_local_out_lif(o, out_lifs, sizeof out_lifs);
  // The 256 bytes hold 64 out-LIFs of 4 bytes, indexed by NPU: NPU 2 reads bytes 8 to 11. An NPU
  // id of 64 or more would read past the buffer, so out_lif stays 0 for it.
  if (npu < sizeof out_lifs / 4) memcpy(&out_lif, &out_lifs[npu * 4], 4);
  return static_cast<uint32_t>(dpa_pidb_set_l2_lif(ifh, gport, encap, phy, out_lif));
}

// Only create and delete have a follow-up here; for an update the client's code that row() stored
// is the whole outcome.
void l2port_result(const walk_entry &e) {
  const dpa_l2port *o = ofa_l2port_get_obj_from_base(e.base);
  uint32_t ifh = 0;
  if (o) dpa_l2port_get_key(o, &ifh);
  const uint64_t trans = trans_of(o, dpa_l2port_get_trans_id);
  if (e.op == OFA_BATCH_OP_CREATE) {
    if (e.rc != 0) {
      failed_create_l2port_number_update();
      trace<tp::batch_l2port_create_failed>(ifh, trans, e.rc);
      return;
    }
    uint32_t lif = 0;
    if (o) dpa_l2port_get_lif(o, &lif);
    // The client has accepted the port by now, so a failure here reports the entry as failed
    // although the object exists there.
    const uint32_t rc = static_cast<uint32_t>(dpa_pidb_set_lif(ifh, lif));
    if (rc != 0) {
      trace<tp::batch_pidb_lif_failed>(ifh, rc);
      *e.result = rc;
    }
  } else if (e.op == OFA_BATCH_OP_DELETE) {
    if (e.rc != 0) {
      failed_delete_l2port_number_update();
      trace<tp::batch_l2port_delete_failed>(ifh, trans, e.rc);
    } else {
      successful_delete_l2port_number_update();
    }
  }
}

// The PIDB records of a created l2intf; the first failing step's code, else 0.
uint32_t l2intf_created(const walk_entry &e, const dpa_l2intf *o, uint32_t ifh) {
  // An entry without a policy, or whose type is not a subinterface, has no VLAN match to record:
  // the LIF record is its only step.
  if (!e.plcy || !dnx_eth_plcy_subintf_check(e.plcy->intf_type)) {
    const uint32_t rc = set_l2_lif(ifh, o);
    if (rc != 0) trace<tp::batch_create_l2_lif_failed>(ifh, rc);
    return rc;
  }
  uint32_t parent = 0, l2_type = 0;
  l2intf_match_encap_list outer{}, inner{};
  ofa_rewrite_info rewrite{};
  dpa_l2intf_get_parent_intf(o, &parent);
  dpa_l2intf_get_l2_intf_type(o, &l2_type);
  dpa_l2intf_get_match_encap_list(o, &outer);
  dpa_l2intf_get_match_encap_list_inner(o, &inner);
  dpa_l2intf_get_rewrite_info_ingress(o, &rewrite);
  uint16_t outer_vlan = 0, outer_tpid = 0, inner_vlan = 0, inner_tpid = 0;
  first_match(outer, &outer_vlan, &outer_tpid);
  first_match(inner, &inner_vlan, &inner_tpid);
  uint32_t rc = 0;
  // The increment sits behind the TPID test, so rc stays 0 and nothing is counted for other TPIDs.
  // The count belongs to the parent interface, not to the subinterface being created.
  if (outer_tpid == kTpid8021ad && (rc = static_cast<uint32_t>(dpa_pidb_incr_dot1ad_subs(parent))) != 0) {
    trace<tp::batch_dot1ad_incr_failed>(ifh, rc);
    return rc;
  }
  // With l2_type 3 and outer TPID 0x8100 the tag is 6; with another type and the same TPID it is
  // 0x8100 itself.
  const uint16_t tag = l2_type == kL2intfTypeTagged ? kTagTypeForced : outer_tpid;
  if ((rc = dnx_ether_ea_bcmdpa_set_pidb_vlan_ref(ifh, outer_vlan, inner_vlan, tag, nullptr)) != 0) {
    trace<tp::batch_vlan_ref_failed>(ifh, rc);
    return rc;
  }
  if ((rc = dnx_ether_ea_set_pidb_vlan_rewrite(ifh, &rewrite)) != 0) {
    trace<tp::batch_vlan_rewrite_failed>(ifh, rc);
    return rc;
  }
  if ((rc = set_l2_lif(ifh, o)) != 0) trace<tp::batch_create_l2_lif_failed>(ifh, rc);
  return rc;
}

void l2intf_result(const walk_entry &e) {
  const dpa_l2intf *o = ofa_l2intf_get_obj_from_base(e.base);
  uint32_t ifh = 0;
  if (o) dpa_l2intf_get_key(o, &ifh);
  const uint64_t trans = trans_of(o, dpa_l2intf_get_trans_id);
  switch (e.op) {
    case OFA_BATCH_OP_UPDATE:
      if (e.rc != 0) {
        failed_update_l2intf_number_update();
        trace<tp::batch_l2intf_update_failed>(ifh, trans, e.rc);
        return;
      }
      successful_update_l2intf_number_update();
      // An update rewrites the LIF record alone; the VLAN reference, the rewrite and the dot1ad
      // count keep what the create stored. Without an object there is nothing to write, and the
      // entry stays successful.
      if (const uint32_t rc = o ? set_l2_lif(ifh, o) : 0; rc != 0) {
        trace<tp::batch_update_l2_lif_failed>(ifh, rc);
        *e.result = rc;
      }
      return;
    case OFA_BATCH_OP_DELETE: {
      if (e.rc != 0) {
        failed_delete_l2intf_number_update();
        trace<tp::batch_l2intf_delete_failed>(ifh, trans, e.rc);
        return;
      }
      successful_delete_l2intf_number_update();
      // Best effort: the interface is gone whatever the PIDB says.
      const pidb_vlan_rewrite rw{};
      const pidb_subif_flags flags{};
      // The records are cleared under the caller's handle, not the key read from the object. The
      // return codes are dropped, so the entry's result stays 0.
      dnx_ether_ea_bcmdpa_set_pidb_vlan_ref(e.ifh, 0, 0, 0, nullptr);
      dpa_pidb_set_vlan_rewrite(e.ifh, &rw);
      dpa_pidb_set_subif_flags(e.ifh, &flags);
      // Counterpart of the increment on create, with the TPID and the parent taken from the
      // caller's policy and not from the object. A zero valid_mask keeps tags[0] from being
      // consulted.
      if (e.plcy && e.plcy->valid_mask != 0 && e.plcy->tags[0].tpid == kTpid8021ad)
        dpa_pidb_decr_dot1ad_subs(e.plcy->parent);
      return;
    }
    case OFA_BATCH_OP_CREATE:
      if (e.rc != 0) {
        failed_create_l2intf_number_update();
        trace<tp::batch_l2intf_create_failed>(ifh, trans, e.rc);
        return;
      }
      successful_create_l2intf_number_update();
      if (!o) return;
      if (const uint32_t rc = l2intf_created(e, o, ifh); rc != 0) *e.result = rc;
      return;
    default:
      return;
  }
}

// RIF of a created L3 interface and, for a BVI, its local port id in the PIDB and at the forwarder.
uint32_t l3intf_created(const dpa_l3intf *o, uint32_t ifh) {
  uint32_t l3a = 0;
  uint8_t bvi = 0;
  dpa_l3intf_get_l3a_intf_id(o, &l3a);
  // Every L3 interface gets its RIF record first; the steps below are for a BVI alone.
  uint32_t rc = static_cast<uint32_t>(dpa_pidb_set_rif(ifh, l3a));
  if (rc != 0) {
    trace<tp::batch_rif_failed>(ifh, rc);
    return rc;
  }
  // A getter that fails counts as "not a BVI": the entry succeeds with just its RIF record.
  if (dpa_l3intf_get_is_bvi_l3(o, &bvi) != 0 || bvi == 0) return 0;
  uint16_t local_port = 0;
  // The port id is derived from the L3 interface id and has to exist before the two steps below,
  // which hand the same value to the PIDB and to the forwarder. The first failure ends the chain
  // and becomes the entry's result.
  if ((rc = static_cast<uint32_t>(
           dpa_fwdlib_construct_local_port_id('N', 0, 0, static_cast<uint16_t>(l3a), &local_port))) != 0) {
    trace<tp::batch_local_port_id_failed>(ifh, rc);
    return rc;
  }
  if ((rc = static_cast<uint32_t>(dpa_pidb_set_local_port_id(ifh, local_port))) != 0) {
    trace<tp::batch_pidb_local_port_failed>(ifh, rc);
    return rc;
  }
  if ((rc = static_cast<uint32_t>(fwd_specify_plim_interface(ifh, local_port, 0))) != 0)
    trace<tp::batch_plim_failed>(ifh, rc);
  return rc;
}

// Updates and deletes only move counters and leave traces; a successful create alone goes on to
// the PIDB.
void l3intf_result(const walk_entry &e) {
  const dpa_l3intf *o = ofa_l3intf_get_obj_from_base(e.base);
  uint32_t ifh = 0;
  if (o) dpa_l3intf_get_key(o, &ifh);
  const uint64_t trans = trans_of(o, dpa_l3intf_get_trans_id);
  switch (e.op) {
    case OFA_BATCH_OP_UPDATE:
      if (e.rc != 0) {
        failed_update_l3intf_number_update();
        trace<tp::batch_l3intf_update_failed>(ifh, trans, e.rc);
      } else {
        successful_update_l3intf_number_update();
      }
      return;
    case OFA_BATCH_OP_DELETE:
      if (e.rc != 0) {
        failed_delete_l3intf_number_update();
        trace<tp::batch_l3intf_delete_failed>(ifh, trans, e.rc);
      } else {
        successful_delete_l3intf_number_update();
      }
      return;
    case OFA_BATCH_OP_CREATE:
      if (e.rc != 0) {
        failed_create_l3intf_number_update();
        trace<tp::batch_l3intf_create_failed>(ifh, trans, e.rc);
        return;
      }
      successful_create_l3intf_number_update();
      if (!o) return;
      if (const uint32_t rc = l3intf_created(o, ifh); rc != 0) *e.result = rc;
      return;
    default:
      return;
  }
}

// Only a failed update leaves a trace; anything else returns before the object is looked up, and
// no counter is kept for this table.
void lagport_result(const walk_entry &e) {
  if (e.rc == 0 || e.op != OFA_BATCH_OP_UPDATE) return;
  const dpa_lagport *o = ofa_lagport_get_obj_from_base(e.base);
  uint32_t ifh = 0;
  if (o) dpa_lagport_get_key(o, &ifh);
  trace<tp::batch_lagport_update_failed>(ifh, trans_of(o, dpa_lagport_get_trans_id), e.rc);
}

// Counters and traces only: the entry's result remains the client's code.
void fhrp_result(const walk_entry &e) {
  const dpa_fhrp *o = ofa_fhrp_get_obj_from_base(e.base);
  uint32_t ifh = 0;
  if (o) dpa_fhrp_get_key(o, &ifh);
  const uint64_t trans = trans_of(o, dpa_fhrp_get_trans_id);
  switch (e.op) {
    case OFA_BATCH_OP_CREATE:
      if (e.rc != 0) {
        failed_create_fhrp_number_update();
        trace<tp::batch_fhrp_create_failed>(ifh, trans, e.rc);
      } else {
        successful_create_fhrp_number_update();
      }
      return;
    case OFA_BATCH_OP_UPDATE:
      if (e.rc != 0) {
        failed_update_fhrp_number_update();
        trace<tp::batch_fhrp_update_failed>(ifh, trans, e.rc);
      } else {
        successful_update_fhrp_number_update();
      }
      return;
    case OFA_BATCH_OP_DELETE:
      if (e.rc != 0) {
        failed_delete_fhrp_number_update();
        trace<tp::batch_fhrp_delete_failed>(ifh, trans, e.rc);
      } else {
        successful_delete_fhrp_number_update();
      }
      return;
    default:
      return;
  }
}

// One result of the walk as the table's follow-up reads it; the entry's slot holds the client's code first.
template <void (*follow)(const walk_entry &)>
void row(void *ctx, const ofa::batch_result &r) {
  // The result is stored before the follow-up runs; the other order would overwrite a PIDB failure
  // with the client's 0. The index is the entry's number in the whole batch, not its position in
  // the list, so the arrays are read without an offset.
  const auto &b = *static_cast<const batch_entries *>(ctx);
  const uint32_t i = r.slot.entry;
  b.results[i] = r.rc;
  follow(walk_entry{i, b.ifhs ? b.ifhs[i] : 0, b.plcys ? &b.plcys[i] : nullptr, &b.results[i], r.rc, r.op, r.base});
}

// Pairs a table id with its follow-up. A further table needs its own row for its follow-up to run.
const ofa::batch_follow_ups::row kRows[] = {
    {ofa::traits<dpa_l2port>::table_id, row<l2port_result>}, {ofa::traits<dpa_l2intf>::table_id, row<l2intf_result>},
    {ofa::traits<dpa_l3intf>::table_id, row<l3intf_result>}, {ofa::traits<dpa_lagport>::table_id, row<lagport_result>},
    {ofa::traits<dpa_fhrp>::table_id, row<fhrp_result>},
};

// Gives the traces a handle, 0 when the road passed none.
uint32_t ifh_of(const batch_entries &b, uint32_t i) { return b.ifhs ? b.ifhs[i] : 0; }

// The client's results are outside answers: one that does not fit the list is refused and the walk goes on.
void other_table(void *ctx, const ofa::batch_result &r) {
  const auto &b = *static_cast<const batch_entries *>(ctx);
  b.results[r.slot.entry] = kNoResult;
  trace<tp::batch_bad_table_id>(r.slot.entry, ifh_of(b, r.slot.entry), r.table);
}
// An extra result has no entry of its own, so it is traced and no result slot is touched.
void extra_result(void *, const ofa::batch_result &r) { trace<tp::batch_extra_result>(r.slot.entry, r.table, r.rc); }
void missing_result(void *ctx, const ofa::batch_result &r) {
  const auto &b = *static_cast<const batch_entries *>(ctx);
  b.results[r.slot.entry] = kNoResult;
  trace<tp::batch_missing_result>(r.slot.entry, ifh_of(b, r.slot.entry));
}
void refused(void *ctx, const ofa::batch_slot &s, uint32_t code, bool placeholder) {
  const auto &b = *static_cast<const batch_entries *>(ctx);
  trace<tp::batch_enq_refused>(s.entry, ifh_of(b, s.entry), code);
  // A placeholder's entry failed before; its slot keeps the caller's code.
  if (!placeholder) b.results[s.entry] = code;
}

// One object per entry, and a refusal closes the list: the entries of a list run on without a gap.
void send_list(void *ctx, ofa_batch_list *list, const ofa::batch_slot *slots, uint32_t held) {
  // The range is inclusive: a first slot at entry 10 with 4 held objects sends entries 10 to 13.
  const auto &b = *static_cast<const batch_entries *>(ctx);
  dnx_ether_ea_batch_send(list, slots[0].entry, slots[0].entry + held - 1, b.ifhs, b.plcys, b.results);
}

}  // namespace

// The callbacks cast their context to batch_entries, so whoever passes these follow-ups to the kit
// must pass a batch_entries as context and keep it alive while results are walked.
const ofa::batch_follow_ups vlanea::road_follow_ups{
    kRows, sizeof kRows / sizeof kRows[0], other_table, extra_result, missing_result, refused, send_list};

void dnx_ether_ea_batch_send(ofa_batch_list *list, uint32_t first, uint32_t last, const uint32_t *ifhs,
                             const eth_intf_policy_ext_type *plcys, uint32_t *results) {
  // The callbacks write results without a null test, hence the refusal here, while ifhs and plcys
  // may be null. The range test keeps last - first + 1 from wrapping around in unsigned
  // arithmetic.
  if (list == nullptr || results == nullptr || last < first) return;
  // The arrays are those of the whole batch, not shifted by first: with first 10 and last 13, four
  // slots are made and k = 3 maps to entry 13.
  batch_entries b{ifhs, plcys, results};
  ofa::batch_send(
      list, last - first + 1, [first](uint32_t k) { return ofa::batch_slot{first + k, 0}; }, road_follow_ups, &b);
}
