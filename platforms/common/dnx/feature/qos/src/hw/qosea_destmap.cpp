// Destination maps and the kept inheritance record (see qosea_destmap.h). Runs on the event thread only.
#include "qosea_destmap.h"

#include <stdlib.h>
#include <string.h>

#include "hostos/cerr/cerr.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/npuobj/npuobj_kit.h"
#include "hostos/pidb/pidb.h"
#include "qosea_core.h"
#include "qosea_tp.h"
#include "qosea_voq_attr.h"

extern "C" {
// Heap copy made by dpa_qosea_dist_sub_ifhs_keep; null means that no record is kept. There is room
// for one record only, and it is freed when dropped, when replaced or once apply_kept_record has
// used it.
sub_ifhs_data *dist_sub_ifhs_data;
}

namespace {

// The interface pair the kept record was received for; it applies to that destination map only.
uint32_t g_dist_tgt_ifh;
// Both handles have a meaning only while dist_sub_ifhs_data is not null: using up the record
// leaves them as they were, so test the pointer before comparing the pair.
uint32_t g_dist_aggr_intf;


// The two "exists" codes count as success, so repeating a create for a map that is already there
// does no harm.
bool created(uint32_t rc) { return rc == 0 || rc == DPA_RC_EXISTS || rc == DPA_RC_EXISTS_ALT; }

// The rack of the TM port that owns the VOQs; this card's rack when that port cannot be read.
uint32_t voq_owner_rack(uint32_t voq_ifh) {
  uint32_t rack = 0;
  const ofa::object<dpa_tmport> p_owner;
  dpa_tmport *p = p_owner.get();
  dpa_tmport_key key{};
  key.intf = voq_ifh;
  // The key holds the interface alone, with aggregate and SPI id zero. A failure at any step, from
  // a missing object to an unreadable rack, falls through to the local rack instead of failing the
  // create.
  if (p != nullptr && dpa_tmport_set_key(p, key) == 0 && dpa_tmport_get(p) == 0 && dpa_tmport_get_rack(p, &rack) == 0) {
    return rack;
  }
  const ofa_global_ctx *g = ofa_get_global_ctx();
  // Without a global context the rack becomes 0.
  return g != nullptr ? g->rack : 0;
}

// The write both creations share: with update the flags are marked for the inheritance to set, else the map is
// created (an existing one is success) with the given system port, or one from the pool when none is given.
uint32_t destmap_write(dpa_destmap *d, uint32_t ifh, uint32_t aggr_intf, uint32_t default_voq, uint64_t spi_id,
                       uint32_t rack, uint32_t update, const uint16_t *sys_port) {
  // The key must be set before the update or create, as it selects the map. For example ifh 0x10
  // with aggr_intf 0x20 gives 0x0000002000000010.
  dpa_destmap_set_key(d, destmap_key(ifh, aggr_intf));
  dpa_destmap_set_default_voq_intf_or_spi_intf(d, default_voq);
  dpa_destmap_set_spi_id(d, spi_id);
  dpa_destmap_set_rack(d, rack);
  uint32_t rc = 0;
  if (update != 0) {
    dpa_destmap_set_tc_match_flags(d, QOSEA_TC_MATCH_CLEAR_ALL);
    rc = static_cast<uint32_t>(dpa_destmap_update(d));
  } else {
    // With a null sys_port the id stays unset here, and dpa_qosea_destmap_create reads the chosen
    // one back afterwards. An update ignores the argument altogether.
    if (sys_port != nullptr) dpa_destmap_set_sys_port_id(d, *sys_port);
    rc = static_cast<uint32_t>(dpa_destmap_create(d));
  }
  if (created(rc)) return 0;
  QOSEA_DBG(ERR, __LINE__, "dpa_destmap_%s failed ifh 0x%x aggr_intf 0x%x rc:%s", update ? "update" : "create", ifh,
            aggr_intf, cerr_strerror(rc));
  QOSEA_TRC_ERR(qosea::tp::int_err_destmap_create, ifh, aggr_intf, rc);
  return rc;
}

// A failed query is logged and answered with false, so the caller carries on as if the interface
// were not of that kind.
bool query(int (*q)(uint32_t, uint32_t *), uint32_t ifh) {
  uint32_t v = 0;
  const int rc = q(ifh, &v);
  if (rc != 0) QOSEA_DBG(ERR, __LINE__, "interface query failed for ifh 0x%x rc:%s", ifh, cerr_strerror(rc));
  return rc == 0 && v != 0;
}

// Sub-interface destinations inherit the TC match flags of their policy owner's parent.
void local_destmap_inherit(const dpa_qosea_destmap_entry &e, bool *stop) {
  const bool is_mem = query(ifh_is_bundle_member, e.ifh);
  const bool is_sub = query(ifh_is_subinterface, e.ifh);
  const bool is_bun_sub = e.aggr_intf != 0 && query(ifh_is_subinterface, e.aggr_intf);
  uint32_t owner = 0, ul_ifh = 0;
  // Membership is tested first, so a member paired with a bundle sub-interface takes this branch
  // and not the next one.
  if (is_mem) {
    owner = e.aggr_intf;
    ul_ifh = e.ifh;
  } else if (is_sub || is_bun_sub) {
    owner = e.ifh;
  } else {
    return;
  }
  uint8_t npu = 0;
  npu_ctx *ctx = nullptr;
  const uint32_t err = dpa_qosea_ifh_2_npu_id_and_npu_ctx(owner, &npu, &ctx);
  if (err != 0) {
    QOSEA_DBG(ERR, __LINE__, "npu ctx lookup failed for ifh 0x%x rc:%s", owner, cerr_strerror(err));
    *stop = true;
    // This is the one failure that also holds back the kept record, which then stays stored for a
    // later create of the same pair.
    return;
  }
  if_qos *q = nullptr;
  // A failed search is treated like an owner without an egress policy, so the inheritance below
  // still runs.
  if (dpa_qosea_if_qos_search(ctx, owner, 0, ul_ifh, kEgress, &q, nullptr) != 0) q = nullptr;
  // An owner with an egress policy of its own ends the matter here, unless the entry's interface
  // is itself a sub-interface.
  if (q != nullptr && !is_sub) return;
  const uint32_t rc =
      dpa_qosea_cos_tc_inherit(e.ifh, e.aggr_intf, 0, QOSEA_TC_MATCH_FROM_PARENT, ul_ifh, nullptr, 0);
  if (rc != 0) QOSEA_DBG(ERR, __LINE__, "cos_tc_inherit failed for ifh 0x%x rc:%s", e.ifh, cerr_strerror(rc));
}

// A kept record applies to the destination map it was received for.
void apply_kept_record(const dpa_qosea_destmap_entry &e) {
  // A record for another pair is left in place, waiting for its own destination map.
  if (dist_sub_ifhs_data == nullptr || g_dist_tgt_ifh != e.ifh || g_dist_aggr_intf != e.aggr_intf) return;
  sub_ifhs_data *rec = dist_sub_ifhs_data;
  // Taking the pointer out before the call makes this function the sole owner: a drop or a
  // replacement during the call cannot free rec, and the record is used once even when the call
  // fails.
  dist_sub_ifhs_data = nullptr;
  const uint32_t rc = dpa_qosea_distrib_cos_tc_inherit(e.ifh, e.aggr_intf, rec->match, e.ifh, rec);
  if (rc != 0) QOSEA_DBG(ERR, __LINE__, "distrib_cos_tc_inherit failed for ifh 0x%x rc:%s", e.ifh, cerr_strerror(rc));
  free(rec);
}

}  // namespace

// Writes the map, reads its system port back and only then runs the inheritance, which needs the
// map to exist. Once the map is written and read, inheritance problems are only logged and the
// result is 0.
uint32_t dpa_qosea_destmap_create(void *entry, void *sys_port, uint32_t update) {
  if (entry == nullptr) return QOSEA_INVALID_INPUT;
  const auto &e = *static_cast<const dpa_qosea_destmap_entry *>(entry);
  const uint32_t rack = voq_owner_rack(e.default_voq_ifh_or_spi_ifh);
  uint32_t port = 0;
  {
    ofa::object<dpa_destmap> d;
    if (d.get() == nullptr) return QOSEA_NO_MEMORY;
    uint32_t rc =
        destmap_write(d.get(), e.ifh, e.aggr_intf, e.default_voq_ifh_or_spi_ifh, e.spi_id, rack, update, nullptr);
    if (rc != 0) return rc;
    // The object is reused for reading, so it is reset and keyed again. The read is needed because
    // the port may come from the pool, or belong to a map that existed before this call.
    dpa_destmap_init(d.get());
    dpa_destmap_set_key(d.get(), destmap_key(e.ifh, e.aggr_intf));
    rc = static_cast<uint32_t>(dpa_destmap_get(d.get()));
    if (rc != 0) {
      QOSEA_DBG(ERR, __LINE__, "dpa_destmap_get failed ifh 0x%x aggr_intf 0x%x rc:%s", e.ifh, e.aggr_intf,
                cerr_strerror(rc));
      return rc;
    }
    dpa_destmap_get_sys_port_id(d.get(), &port);
  }
  // Handed over before the inheritance, so the caller has the port whatever happens there. The
  // output is optional and keeps the low 16 bits.
  if (sys_port != nullptr) *static_cast<uint16_t *>(sys_port) = static_cast<uint16_t>(port);
  bool stop = false;
  local_destmap_inherit(e, &stop);
  if (!stop) apply_kept_record(e);
  return 0;
}

// Here the system port and the rack come from the caller, so nothing is looked up or read back.
// The kept record is not consulted either.
uint32_t dpa_qosea_destmap_remote_create(uint32_t tgt_ifh, uint32_t aggr_intf, uint64_t spi_id,
                                         uint32_t default_voq_ifh, uint16_t sys_port, uint32_t rack, int32_t update) {
  uint32_t rc = 0;
  {
    ofa::object<dpa_destmap> d;
    if (d.get() == nullptr) return QOSEA_NO_MEMORY;
    rc = destmap_write(d.get(), tgt_ifh, aggr_intf, default_voq_ifh, spi_id, rack, static_cast<uint32_t>(update),
                       &sys_port);
  }
  if (rc != 0) return rc;
  // Unlike the local create, this does not look for an egress policy first: sub-interfaces, bundle
  // members and members of bundle sub-interfaces all ask for the parent's flags.
  if (query(ifh_is_subinterface, tgt_ifh) || query(ifh_is_bundle_member, tgt_ifh) ||
      (aggr_intf != 0 && query(ifh_is_subinterface, aggr_intf))) {
    const uint32_t err =
        dpa_qosea_cos_tc_inherit(tgt_ifh, aggr_intf, 0, QOSEA_TC_MATCH_FROM_PARENT, tgt_ifh, nullptr, 0);
    if (err != 0) QOSEA_DBG(ERR, __LINE__, "cos_tc_inherit failed for ifh 0x%x rc:%s", tgt_ifh, cerr_strerror(err));
  }
  return 0;
}

// Stores the destination's place (system port, VOQ base, PP port, slot, unit, core, rack) directly
// from the arguments. No default VOQ interface or SPI id is set and no TC flags are inherited.
uint32_t dpa_qosea_destmap_remote_create_from_pic(uint32_t ifh, uint32_t aggr_intf, uint32_t sys_port,
                                                  uint32_t voq_base, uint32_t pp_port, uint32_t slot, uint32_t unit,
                                                  uint32_t core, uint32_t rack) {
  ofa::object<dpa_destmap> d;
  if (d.get() == nullptr) return QOSEA_NO_MEMORY;
  dpa_destmap_set_key(d.get(), destmap_key(ifh, aggr_intf));
  dpa_destmap_set_sys_port_id(d.get(), sys_port);
  dpa_destmap_set_voq_base(d.get(), voq_base);
  dpa_destmap_set_pp_port(d.get(), pp_port);
  dpa_destmap_set_slot(d.get(), slot);
  dpa_destmap_set_unit(d.get(), unit);
  dpa_destmap_set_core(d.get(), core);
  dpa_destmap_set_rack(d.get(), rack);
  const uint32_t rc = static_cast<uint32_t>(dpa_destmap_create(d.get()));
  if (created(rc)) return 0;
  QOSEA_DBG(ERR, __LINE__, "Remote destmap_create from PIC failed for ifh 0x%x rc:%d (%s)", ifh, (int)rc,
            cerr_strerror(rc));
  return rc;
}

namespace {

// Shared by the local and the remote delete. A map that is not found counts as removed, but the
// deletion event is traced only when one really went.
uint32_t destmap_remove(uint32_t ifh, uint32_t aggr_intf) {
  ofa::object<dpa_destmap> d;
  if (d.get() == nullptr) return QOSEA_NO_MEMORY;
  dpa_destmap_set_key(d.get(), destmap_key(ifh, aggr_intf));
  const uint32_t rc = static_cast<uint32_t>(dpa_destmap_delete(d.get()));
  if (rc == 0) QOSEA_TRC_EVT(qosea::tp::int_destmap_deleted, ifh, aggr_intf);
  if (rc == 0 || rc == DPA_RC_DESTMAP_NOT_FOUND) return 0;
  QOSEA_DBG(ERR, __LINE__, "dpa_destmap_delete failed ifh 0x%x aggr_intf 0x%x rc:%s", ifh, aggr_intf,
            cerr_strerror(rc));
  QOSEA_TRC_ERR(qosea::tp::int_err_destmap_delete, ifh, aggr_intf, rc);
  return rc;
}

}  // namespace

uint32_t dpa_qosea_destmap_delete(void *entry) {
  if (entry == nullptr) return QOSEA_INVALID_INPUT;
  const auto &e = *static_cast<const dpa_qosea_destmap_del_entry *>(entry);
  // With no aggregate the check is skipped and the map is removed straight away.
  if (e.aggr_intf != 0) {
    // The pair's own TM port still sends through this map.
    const ofa::object<dpa_tmport> p_owner;
    dpa_tmport *p = p_owner.get();
    if (p == nullptr) return QOSEA_NO_MEMORY;
    dpa_tmport_key key{};
    key.intf = e.ifh;
    // The TM port is looked up by SPI id or by aggregate, never by both: a nonzero SPI id leaves
    // the key's aggregate at zero.
    if (e.spi_id != 0)
      key.spi_id = e.spi_id;
    else
      key.aggr_intf = e.aggr_intf;
    dpa_tmport_set_key(p, key);
    // Any failed read counts as "no TM port", so the map is then removed.
    const int in_use = dpa_tmport_get(p) == 0;
    if (in_use) return 0;
  }
  return destmap_remove(e.ifh, e.aggr_intf);
}

// Removes the map without asking whether a TM port uses it, unlike dpa_qosea_destmap_delete.
uint32_t dpa_qosea_destmap_remote_delete(uint32_t tgt_ifh, uint32_t aggr_intf) {
  return destmap_remove(tgt_ifh, aggr_intf);
}

uint32_t dpa_qosea_dist_sub_ifhs_keep(const sub_ifhs_data *rec, uint32_t tgt_ifh, uint32_t aggr_intf) {
  if (rec == nullptr) return QOSEA_INVALID_INPUT;
  // The copy is made before the old record is dropped, so running out of memory leaves the older
  // record and its pair untouched.
  auto *copy = static_cast<sub_ifhs_data *>(malloc(sizeof(sub_ifhs_data)));
  if (copy == nullptr) return QOSEA_NO_MEMORY;
  memcpy(copy, rec, sizeof(*copy));
  // Must come before the three assignments below, since it clears the same variables.
  dpa_qosea_dist_sub_ifhs_drop();
  dist_sub_ifhs_data = copy;
  g_dist_tgt_ifh = tgt_ifh;
  g_dist_aggr_intf = aggr_intf;
  return 0;
}

// May be called with nothing kept, because free accepts null.
void dpa_qosea_dist_sub_ifhs_drop(void) {
  free(dist_sub_ifhs_data);
  dist_sub_ifhs_data = nullptr;
  g_dist_tgt_ifh = 0;
  g_dist_aggr_intf = 0;
}
