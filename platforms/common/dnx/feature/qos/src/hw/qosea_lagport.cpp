// LAG ports of bundles and remote credits (see qosea_destmap.h). Runs on the event thread only.
#include <stdlib.h>

#include <vector>

#include "hostos/cerr/cerr.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/npuobj/npuobj_kit.h"
#include "hostos/platform/platform.h"
#include "qosea_core.h"
#include "qosea_defq.h"
#include "qosea_destmap.h"
#include "qosea_tp.h"

namespace {

// Writes, reads and deletes the LAG port object of a bundle and keeps the destination maps of its
// members in step with it. Batches are arrays where entry 0 describes the bundle and entries 1
// onward its members, with replies at the same indexes. An update creates the members' destination
// maps first, because the port write takes their system ports from the replies, and drops the maps
// of departed members last. The remaining functions create remote TM interfaces and the credit
// record that goes with them. Nothing is kept here between calls: the old member list is read back
// from the port object itself.
constexpr uint32_t kCreditsNp2 = 6144;
constexpr uint32_t kCredits = 2240;
constexpr uint32_t kLagCreateOpt = 1;
// The trace's choice word: which write a LAG port had.
constexpr uint32_t kLagWriteUpdate = 0;
constexpr uint32_t kLagWriteCreate = 1;

// A LAG port object of the profile's member count, keyed (no object when it cannot be made).
ofa::object<dpa_lagport> lagport_keyed(uint32_t key) {
  // The member count sizes the object when it is made, so the slot loops in this file run to the
  // same max_members.
  ofa::object<dpa_lagport> o(dnx_qosea_lag_profile.max_members);
  if (o) dpa_lagport_set_key(o.get(), key);
  return o;
}

uint64_t trans_id(const dpa_lagport *o) {
  // Used for debug lines and traces; the getter's return code is ignored, so the id starts from 0.
  uint64_t id = 0;
  dpa_lagport_get_trans_id(o, &id);
  return id;
}

// Every slot inactive with weight 0, and without member: the member reads list a slot by its handle, so a
// removed member must not stay listed.
void slots_clear(dpa_lagport *o) {
  for (uint32_t s = 0; s < dnx_qosea_lag_profile.max_members; ++s) {
    dpa_lagport_set_active(o, s, 0);
    dpa_lagport_set_weight(o, s, 0);
    dpa_lagport_set_mifh(o, s, 0);
  }
}

bool member_in(const std::vector<uint32_t> &list, uint32_t ifh) {
  for (uint32_t m : list)
    if (m == ifh) return true;
  return false;
}

// Members and gport of a LAG port; false when it cannot be read.
bool members_read(uint32_t key, uint32_t *gport, std::vector<uint32_t> *members) {
  // The buffer takes max_members entries because the read may fill one per slot; it is cut to the
  // real count afterwards.
  members->assign(dnx_qosea_lag_profile.max_members, 0);
  uint16_t n = 0;
  if (dpa_qosea_lagport_mbrs_get(key, gport, &n, members->data()) != 0) {
    members->clear();
    return false;
  }
  members->resize(n);
  return true;
}

// A failed lookup is only logged, and the caller goes on with the id as it stands, 0 unless the
// lookup wrote one.
uint64_t member_spi_id(uint32_t member, uint32_t bundle) {
  uint64_t spi = 0;
  const uint32_t rc = dpa_qosea_get_spi_id_from_interface(member, bundle, &spi);
  if (rc != 0) QOSEA_DBG(ERR, __LINE__, "spi id lookup failed for ifh 0x%x rc:%s", member, cerr_strerror(rc));
  return spi;
}

}  // namespace

// Fetches the port and lists its members packed together, without their slot numbers. Each output
// may be null; with all three null the call only tests whether the port can be read, as the update
// does. A non-null members array needs room for max_members handles.
uint32_t dpa_qosea_lagport_mbrs_get(uint32_t lag_key, uint32_t *gport, uint16_t *count, uint32_t *members) {
  ofa::object<dpa_lagport> l = lagport_keyed(lag_key);
  if (l.get() == nullptr) return QOSEA_NO_MEMORY;
  const uint32_t rc = static_cast<uint32_t>(dpa_lagport_get(l.get()));
  if (rc != 0) return rc;
  if (gport != nullptr) dpa_lagport_get_gport(l.get(), gport);
  uint16_t n = 0;
  for (uint32_t s = 0; s < dnx_qosea_lag_profile.max_members; ++s) {
    uint32_t m = 0;
    // Handle 0 marks an empty slot. With handles in slots 0, 2 and 5 only, members[0] to
    // members[2] are filled and the count is 3.
    if (dpa_lagport_get_mifh(l.get(), s, &m) != 0 || m == 0) continue;
    if (members != nullptr) members[n] = m;
    ++n;
  }
  if (count != nullptr) *count = n;
  return 0;
}

// A port that cannot be read gives 0, the same answer as a port without this member.
int dpa_qosea_check_mbr_in_lagport(uint32_t lag_key, uint32_t mbr_ifh) {
  std::vector<uint32_t> members;
  uint32_t gport = 0;
  return members_read(lag_key, &gport, &members) && member_in(members, mbr_ifh) ? 1 : 0;
}

// Both arrays need mbr_count + 1 places, and r[1] onward must already hold the members' system
// ports. The batch is the complete member list: slots it does not name are written as inactive and
// empty.
uint32_t dpa_qosea_lagport_create_update(void *entries, uint32_t create, uint32_t mbr_count, void *replies) {
  if (entries == nullptr || replies == nullptr) return QOSEA_INVALID_INPUT;
  const auto *e = static_cast<const dpa_qosea_bulk_dest_entry *>(entries);
  auto *r = static_cast<dpa_qosea_bulk_dest_reply *>(replies);
  const uint32_t max_members = dnx_qosea_lag_profile.max_members;
  // A slot beyond the profile refuses the whole batch before anything is written.
  for (uint32_t k = 1; k <= mbr_count; ++k)
    if (e[k].mbr_index >= max_members) {
      QOSEA_DBG(ERR, __LINE__, "LAG member slot %u of ifh 0x%x beyond %u members", e[k].mbr_index, e[k].ifh,
                max_members);
      return QOSEA_LAG_SLOT_RANGE;
    }
  const uint32_t bundle = e[0].aggr_intf;
  ofa::object<dpa_lagport> l = lagport_keyed(bundle);
  // This object is keyed but never fetched; it only names the main interface's port for the
  // reference set below.
  ofa::object<dpa_lagport> ref = lagport_keyed(e[0].main_ifh);
  if (l.get() == nullptr || ref.get() == nullptr) return QOSEA_NO_MEMORY;
  // Clearing comes before the loop, since the loop touches only the slots named by mbr_index and
  // the rest must not carry a member.
  slots_clear(l.get());
  for (uint32_t k = 1; k <= mbr_count; ++k) {
    const uint32_t slot = e[k].mbr_index;
    dpa_lagport_set_active(l.get(), slot, 1);
    dpa_lagport_set_mifh(l.get(), slot, e[k].ifh);
    dpa_lagport_set_sys_port(l.get(), slot, r[k].sys_port);
    dpa_lagport_set_mbr_npu_id(l.get(), slot, e[k].npu_id);
    dpa_lagport_set_weight(l.get(), slot, e[k].weight);
  }
  dpa_lagport_set_is_main(l.get(), 0);
  ofa_lagport_set_main_intf_lagport_refkey(l.get(), ref.get());

  // A second object does the reading, so the values prepared in l are not overwritten by a fetch.
  ofa::object<dpa_lagport> probe = lagport_keyed(bundle);
  if (probe.get() == nullptr) return QOSEA_NO_MEMORY;
  uint32_t rc = 0;
  // On create, a successful fetch means the port exists: nothing is written, and the fetched probe
  // supplies the reply. On update the fetch is not tried here, because of the short circuit.
  if (create != 0 && dpa_lagport_get(probe.get()) == 0) {
    // The port is there already: it is reported as it is.
  } else {
    dpa_lagport_set_lag_id_rid_level(l.get(), dnx_qosea_lag_profile.lag_id_level);
    if (create != 0) dpa_lagport_set_create_opt(l.get(), kLagCreateOpt);
    rc = static_cast<uint32_t>(create != 0 ? dpa_lagport_create(l.get()) : dpa_lagport_update(l.get()));
    if (rc != 0) {
      QOSEA_DBG(ERR, __LINE__, "dpa_lagport_%s for ifh 0x%x dpa_trans_id: %llu rc:%s", create ? "create" : "update",
                bundle, (unsigned long long)trans_id(l.get()), cerr_strerror(rc));
      if (create != 0)
        QOSEA_TRC_ERR(qosea::tp::int_err_lagport_create, bundle, trans_id(l.get()), rc);
      else
        QOSEA_TRC_ERR(qosea::tp::int_err_lagport_update, bundle, trans_id(l.get()), rc);
      return rc;
    }
    QOSEA_TRC_EVT(qosea::tp::int_lagport_write, create != 0 ? kLagWriteCreate : kLagWriteUpdate, bundle,
                  trans_id(l.get()));
    // The LAG id and gport are read back after the write, so the reply carries what the stored
    // port holds.
    rc = static_cast<uint32_t>(dpa_lagport_get(probe.get()));
    if (rc != 0) return rc;
  }
  uint16_t lag_id = 0;
  uint32_t gport = 0;
  dpa_lagport_get_lag_id(probe.get(), &lag_id);
  dpa_lagport_get_gport(probe.get(), &gport);
  // The bundle's own reply carries the LAG id in the field that holds a system port in the member
  // replies.
  r[0].sys_port = lag_id;
  r[0].gport = gport;
  QOSEA_DBG(INT, __LINE__, "LAGPORT ifh 0x%x lag_id %u gport 0x%x", bundle, lag_id, gport);
  return 0;
}

// Here count includes the bundle entry, so count 3 means two members. The order matters: read the
// old members, create the new destination maps, write the port, then delete the maps of members
// that left. Reading later would show the new list and hide the departed ones.
uint32_t dpa_qosea_lagport_update(void *entries, uint32_t count, void *replies) {
  if (entries == nullptr || replies == nullptr || count == 0) return QOSEA_INVALID_INPUT;
  const auto *e = static_cast<const dpa_qosea_bulk_dest_entry *>(entries);
  auto *r = static_cast<dpa_qosea_bulk_dest_reply *>(replies);
  const uint32_t bundle = e[0].aggr_intf;
  // The new member list has max_members places: a longer batch cannot be a LAG port.
  if (count - 1 > dnx_qosea_lag_profile.max_members) {
    QOSEA_DBG(ERR, __LINE__, "LAG update of ifh 0x%x with %u members beyond %u", bundle, count - 1,
              dnx_qosea_lag_profile.max_members);
    return QOSEA_LAG_SLOT_RANGE;
  }
  std::vector<uint32_t> fresh;
  for (uint32_t k = 1; k < count; ++k) fresh.push_back(e[k].ifh);

  // The result decides later between creating and updating the port. A batch with no members never
  // creates a missing port; it returns the read error instead.
  const uint32_t bundle_rc = dpa_qosea_lagport_mbrs_get(bundle, nullptr, nullptr, nullptr);
  if (bundle_rc != 0 && count < 2) return bundle_rc;
  std::vector<uint32_t> old;
  uint32_t old_gport = 0;
  // The main interface's port is asked first and the bundle's own port is the fallback. If neither
  // can be read, the old list is empty and no map is deleted below.
  if (!members_read(e[0].main_ifh, &old_gport, &old)) {
    members_read(bundle, &old_gport, &old);
  }

  for (uint32_t k = 1; k < count; ++k) {
    dpa_qosea_destmap_entry dm{e[k].ifh, bundle, e[k].ifh, 0, member_spi_id(e[k].ifh, bundle)};
    uint16_t sys_port = 0;
    const uint32_t rc = dpa_qosea_destmap_create(&dm, &sys_port, 0);
    r[k].code = rc;
    r[k].sys_port = sys_port;
    // System port 0 counts as a failure even with return code 0. The call then ends before the
    // port is written, so its member list stays as it was.
    if (rc != 0 || sys_port == 0) {
      QOSEA_DBG(ERR, __LINE__, "destmap create failed for member ifh 0x%x bundle 0x%x rc:%s", e[k].ifh, bundle,
                cerr_strerror(rc));
      QOSEA_TRC_ERR(qosea::tp::int_err_lag_mbr_destmap, e[k].ifh, bundle, rc);
      return QOSEA_LAG_MBR_DESTMAP_FAILED;
    }
    r[k].gport = old_gport;
  }

  const uint32_t result = dpa_qosea_lagport_create_update(entries, bundle_rc != 0 ? 1 : 0, count - 1, replies);

  for (uint32_t m : old) {
    // Members in both lists keep their map: with old {A, B} and new {B, C}, only A's map is
    // deleted.
    if (member_in(fresh, m)) continue;
    dpa_qosea_destmap_del_entry del{m, bundle, member_spi_id(m, bundle)};
    const uint32_t rc = dpa_qosea_destmap_delete(&del);
    if (rc != 0)
      QOSEA_DBG(ERR, __LINE__, "destmap delete failed for old member ifh 0x%x bundle 0x%x rc:%s", m, bundle,
                cerr_strerror(rc));
  }
  return result;
}

// With destination maps requested, the member list is taken first, then the port is emptied by an
// update and deleted, and the maps go last. Without them only the port is deleted, since the
// member list stays empty. The first error is the one returned.
uint32_t dpa_qosea_lagport_delete(void *entry, uint32_t with_destmaps) {
  if (entry == nullptr) return QOSEA_INVALID_INPUT;
  const auto &e = *static_cast<const dpa_qosea_bulk_dest_entry *>(entry);
  const uint32_t bundle = e.aggr_intf;
  uint32_t result = 0;
  std::vector<uint32_t> members;
  if (with_destmaps != 0) {
    uint32_t gport = 0;
    // With neither port readable there is no member list to work from, and the call ends with
    // success.
    if (!members_read(e.main_ifh, &gport, &members) && !members_read(bundle, &gport, &members)) return 0;
    ofa::object<dpa_lagport> l = lagport_keyed(bundle);
    if (l.get() == nullptr) return QOSEA_NO_MEMORY;
    slots_clear(l.get());
    dpa_lagport_set_is_main(l.get(), 0);
    const uint32_t rc = static_cast<uint32_t>(dpa_lagport_update(l.get()));
    if (rc != 0) {
      QOSEA_DBG(ERR, __LINE__, "dpa_lagport_update for ifh 0x%x dpa_trans_id: %llu rc:%s", bundle,
                (unsigned long long)trans_id(l.get()), cerr_strerror(rc));
      QOSEA_TRC_ERR(qosea::tp::int_err_lagport_update, bundle, trans_id(l.get()), rc);
      // A failed emptying is remembered but does not stop the deletion.
      result = rc;
    }
  }
  {
    ofa::object<dpa_lagport> l = lagport_keyed(bundle);
    if (l.get() == nullptr) return QOSEA_NO_MEMORY;
    const uint32_t rc = static_cast<uint32_t>(dpa_lagport_delete(l.get()));
    // A port already gone counts as deleted.
    if (rc == DPA_RC_LAGPORT_NOT_FOUND) {
      QOSEA_DBG(ERR, __LINE__, "dpa_lagport_delete for ifh 0x%x rc:%s", bundle, cerr_strerror(rc));
      return 0;
    }
    if (rc != 0) {
      QOSEA_DBG(ERR, __LINE__, "dpa_lagport_delete for ifh 0x%x dpa_trans_id: %llu rc:%s", bundle,
                (unsigned long long)trans_id(l.get()), cerr_strerror(rc));
      QOSEA_TRC_ERR(qosea::tp::int_err_lagport_delete, bundle, trans_id(l.get()), rc);
      if (result == 0) result = rc;
    } else {
      QOSEA_TRC_EVT(qosea::tp::int_lagport_deleted, bundle, trans_id(l.get()));
    }
  }
  for (uint32_t m : members) {
    // Each map is deleted with the SPI id given in the entry; the update path looks it up per
    // member instead.
    dpa_qosea_destmap_del_entry del{m, bundle, e.spi_id};
    const uint32_t rc = dpa_qosea_destmap_delete(&del);
    if (rc != 0 && result == 0) result = rc;
  }
  return result;
}

// Creates the credit record of the FAP found at this rack, slot and unit. An existing record is
// left untouched, so a different credit argument does not change it.
uint32_t dpa_qosea_tm_remote_credit_set(uint32_t rack, uint32_t slot, uint32_t unit, uint32_t remote_credit_np2) {
  uint32_t fap = 0;
  const int frc = fia_hal_get_fapid(rack, slot, unit, &fap);
  if (frc != 0) {
    QOSEA_DBG(ERR, __LINE__, "fia_hal_get_fapid failed rack %u slot %u unit %u rc:%s", rack, slot, unit,
              cerr_strerror(frc));
    return static_cast<uint32_t>(frc);
  }
  const ofa::object<dpa_tmremotecredit> c_owner;
  dpa_tmremotecredit *c = c_owner.get();
  if (c == nullptr) return QOSEA_NO_MEMORY;
  dpa_tmremotecredit_set_key(c, fap);
  uint32_t rc = 0;
  if (dpa_tmremotecredit_get(c) != 0) {
    dpa_tmremotecredit_init(c);
    // The key is set again because the init call comes after the first setting.
    dpa_tmremotecredit_set_key(c, fap);
    // The argument is only a switch: any nonzero value selects 6144 and 0 selects 2240.
    dpa_tmremotecredit_set_remote_credits(c, remote_credit_np2 != 0 ? kCreditsNp2 : kCredits);
    dpa_tmremotecredit_set_fap_id(c, fap);
    dpa_tmremotecredit_set_slot(c, slot);
    dpa_tmremotecredit_set_rack(c, rack);
    dpa_tmremotecredit_set_unit(c, unit);
    rc = static_cast<uint32_t>(dpa_tmremotecredit_create(c));
    // Both codes mean the record is there, which is all the caller needs.
    if (rc == DPA_RC_EXISTS || rc == DPA_RC_EXISTS_ALT) rc = 0;
    if (rc != 0)
      QOSEA_DBG(ERR, __LINE__, "dpa_tmremotecredit_create failed fap %u rc:%s", fap, cerr_strerror(rc));
  }
  return rc;
}

uint32_t dpa_qosea_tm_set_remote_credit_size(const dpa_qosea_voq_create_req *req) {
  if (req == nullptr) return QOSEA_INVALID_INPUT;
  return dpa_qosea_tm_remote_credit_set(req->rack, req->slot, req->npu, req->credit_size);
}

uint32_t dpa_qosea_tm_remote_intf_create(const dpa_qosea_voq_create_req *req, uint32_t voq_base, uint32_t conn_map,
                                         uint64_t spi_id, int32_t first_instance) {
  // The call below takes both values by address; local copies keep anything it writes there from
  // reaching the caller.
  uint32_t conn = conn_map;
  uint32_t base = voq_base;
  const uint32_t rc = dpa_qosea_tm_intf_create(req, 0, &conn, &base, spi_id, first_instance, 0, 0);
  // Code 17 is accepted like success, so the credit step runs for it too.
  if (rc != 0 && rc != 17) {
    QOSEA_TRC_ERR(qosea::tp::int_err_tm_remote_intf_create, req != nullptr ? req->ifh : 0, spi_id, rc);
    return rc;
  }
  // The port stands whatever the credit answers; a credit failure is only traced.
  const uint32_t credit = dpa_qosea_tm_set_remote_credit_size(req);
  if (credit != 0) QOSEA_TRC_ERR(qosea::tp::int_err_tm_remote_credit, req->ifh, credit);
  return 0;
}
