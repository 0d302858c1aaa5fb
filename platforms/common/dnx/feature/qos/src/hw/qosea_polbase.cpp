// Policer base and statistics ids of an ingress record whose policers the SDK does not manage: a block of policer
// and statistics ids (bundle kinds, or policer-statistics resource management), or a policer cascade entry on
// the interface's NPU object (main and sub-interfaces otherwise). Runs on the event thread inside the resource
// programming.
#include <string.h>

#include <initializer_list>

#include "hostos/cerr/cerr.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/npuobj/npuobj_kit.h"
#include "hostos/pidb/pidb.h"
#include "hostos/qosclient/qosclient.h"
#include "hostos/syspro/syspro.h"
#include "portcodes/portcodes.h"
#include "qosea_core.h"
#include "qosea_rsrc.h"

namespace {

// Neutral core value: group_parent starts from it and replaces it only for a physical interface,
// whose real core can be looked up.
constexpr uint8_t kBothCores = 2;
// Operation codes for the object updates in cascade_prepare. The L2port pair goes with the main
// interface object, the Intf pair with both object types used for sub-interfaces, so a code must
// not be moved to the other kind of object.
constexpr uint32_t kL2portAttach = 9, kL2portDetach = 10, kIntfAttach = 16, kIntfDetach = 32;

bool is_main(uint32_t t) { return t == DNX_QOSEA_L3_MAIN_IF || t == DNX_QOSEA_L2_MAIN_IF; }
bool is_sub(uint32_t t) { return t == DNX_QOSEA_L3_SUB_IF || t == DNX_QOSEA_L2_SUB_IF; }

// Bundles use id blocks regardless of the platform setting; other kinds do so only while the
// setting is on for their NPU. The answer is worked out again on each call and not kept in the
// record, so a release undoes the right thing only if it gets the same answer as the create did.
bool group_mechanism(const if_qos *r) {
  return qosea_ea_is_bundle_kind(r->ea_intf_type) ||
         syspro_qosea_get_policer_stats_rm_enabled(dpa_qosea_get_rack(), r->npu_id) != 0;
}
// Excludes group_mechanism first, so a record is never handled by both mechanisms. Kinds that are
// neither main nor sub-interface fail this test too, and the two cascade calls then return 0
// without doing anything.
bool cascade_mechanism(const if_qos *r) {
  return !group_mechanism(r) && (is_main(r->ea_intf_type) || is_sub(r->ea_intf_type));
}
bool centralized() { return syspro_config_get_is_platform_centralized() != 0; }

// The parent interface and core the group is made under. FabIf (neither physical nor virtual) is treated as
// virtual: no parent, both cores.
uint32_t group_parent(const if_qos *r, uint32_t intf, uint32_t *parent, uint8_t *core) {
  *parent = 0;
  *core = kBothCores;
  const uint32_t t = r->ea_intf_type;
  if (qosea_ea_is_bundle_kind(t)) {
    // Only a centralized platform puts a bundle under a parent: a bundle sub-interface goes under
    // parent_ifh, the bundle itself under its own handle. Elsewhere the parent stays 0, and in
    // both cases the group spans both cores.
    if (centralized())
      *parent = (t == DNX_QOSEA_BUNDLE_SUB_IF || t == DNX_QOSEA_L2_BUNDLE_SUB_IF) ? r->parent_ifh : intf;
    return 0;
  }
  uint32_t phys = 0;
  uint32_t err = dpa_qosea_ifh_is_physical(intf, &phys);
  if (err != 0) return err;
  if (phys) {
    *parent = qosea_ea_is_subif_kind(t) ? r->parent_ifh : intf;
    // The core is asked for the parent, so a sub-interface gets its parent's core. The local
    // variable keeps kBothCores in the caller's core when the lookup fails.
    uint8_t c = 0;
    if ((err = static_cast<uint32_t>(dpa_fwdlib_get_core_from_ifh(*parent, &c))) != 0) return err;
    *core = c;
  }
  return 0;
}

// Blocks of 8, then 4, 2 and 1 by the low bits of the class count.
uint32_t peering_cut(uint32_t n, uint32_t sizes[QOSEA_PEERING_POL_BLOCKS]) {
  const uint32_t eights = n / 8;
  // Counting comes before writing, so the sizes array is never overrun. For 13 classes this is 1 +
  // 1 + 0 + 1 = 3 blocks, of sizes 8, 4 and 1. A result of 0 means either no classes or too many
  // blocks; peering_create tells the two apart by num_classes.
  uint32_t count = eights + ((n >> 2) & 1) + ((n >> 1) & 1) + (n & 1);
  if (count > QOSEA_PEERING_POL_BLOCKS) return 0;
  uint32_t k = 0;
  for (uint32_t i = 0; i < eights; ++i) sizes[k++] = 8;
  for (uint32_t b : {4u, 2u, 1u})
    if (n & b) sizes[k++] = b;
  return k;
}

// Gives each class its own policer id, taken from several smaller blocks, and lists the ids in one
// flat table. An error return leaves the table and the blocks made so far in the record, where
// peering_release finds them.
uint32_t peering_create(if_qos *r, uint8_t core) {
  uint32_t sizes[QOSEA_PEERING_POL_BLOCKS];
  const uint32_t blocks = peering_cut(r->num_classes, sizes);
  if (blocks == 0 && r->num_classes != 0) {
    QOSEA_DBG(ERR, __LINE__, "ifh 0x%x: %u classes need more than %u policer blocks", r->ifh, r->num_classes,
              QOSEA_PEERING_POL_BLOCKS);
    return QOSEA_INVALID_INPUT;
  }
  void *mem = nullptr;
  const int aerr = dpa_qosea_shmwin_alloc(&mem, static_cast<size_t>(r->num_classes) * sizeof(uint32_t));
  if (aerr != 0) return static_cast<uint32_t>(aerr);
  if (mem == nullptr) return 0;
  // Entries not reached because a later reservation fails read as 0.
  memset(mem, 0, static_cast<size_t>(r->num_classes) * sizeof(uint32_t));
  // Stored before the first reservation, so that a failure inside the loop still leaves the table
  // where the release can free it.
  r->peering_pol_table = static_cast<dpa_qosea_pol_block *>(mem);  // the stored word holds the id table
  uint32_t *ids = static_cast<uint32_t *>(mem);
  uint32_t filled = 0;
  r->peering_pol_block_count = 0;
  for (uint32_t b = 0; b < blocks; ++b) {
    uint32_t stats_id = 0, pol_id = 0;
    const uint32_t err = dpa_qosea_policer_stats_id_create(r->npu_id, core, sizes[b], &stats_id, &pol_id);
    if (err != 0) return err;  // what was reserved stays recorded for the undo
    // The count grows only after a successful reservation, so it covers exactly the blocks that
    // have to be given back.
    r->peering_pol_blocks[r->peering_pol_block_count++] = {pol_id, sizes[b]};
    // Flattens the blocks into class order. With 12 classes and blocks starting at 100 (size 8)
    // and 200 (size 4), entries 0 to 7 hold 100 to 107 and entries 8 to 11 hold 200 to 203.
    for (uint32_t i = 0; i < sizes[b]; ++i) ids[filled++] = pol_id + i;
  }
  // The blocks need not follow one another, so no single base can describe them; users of the
  // record have to go through the table.
  r->policer_base = r->stats_base = 0;
  return 0;
}

// Undoes a complete or a partial peering_create. A failed group delete is only logged, so the
// blocks and the table are still released; clearing the count and the pointer afterwards makes a
// second call free nothing again.
void peering_release(if_qos *r, uint32_t intf, uint8_t core) {
  const int gerr = dpa_qosea_lib_policer_group_delete(intf, r->spi_id, r->npu_id, r->num_classes);
  if (gerr != 0) QOSEA_DBG(ERR, __LINE__, "policer group delete ifh 0x%x rc:%s", intf, cerr_strerror(gerr));
  for (uint32_t b = 0; b < r->peering_pol_block_count && b < QOSEA_PEERING_POL_BLOCKS; ++b)
    dpa_qosea_policer_stats_id_free(r->npu_id, core, r->peering_pol_blocks[b].first_id);
  r->peering_pol_block_count = 0;
  if (r->peering_pol_table != nullptr) dpa_qosea_shmwin_free(r->peering_pol_table);
  r->peering_pol_table = nullptr;
  r->policer_base = r->stats_base = 0;
}

// The NPU object that carries an interface's cascade entry.
struct cascade_obj {
  // All three start out empty, and cascade_prepare fills just the one that fits the interface.
  // cascade_write relies on this, since it picks the update call by which member is set.
  ofa::object<dpa_l2port> port = ofa::object<dpa_l2port>::adopt(nullptr);
  ofa::object<dpa_l2intf> intf = ofa::object<dpa_l2intf>::adopt(nullptr);
  ofa::object<dpa_extlif> lif = ofa::object<dpa_extlif>::adopt(nullptr);
};

// Reads the object (it must be there) and prepares a fresh write of the given operation.
uint32_t cascade_prepare(const if_qos *r, cascade_obj *o, bool attach) {
  int err = 0;
  if (is_main(r->ea_intf_type)) {
    if (!(o->port = ofa::object<dpa_l2port>())) return QOSEA_NO_MEMORY;
    dpa_l2port_set_key(o->port.get(), r->ifh);
    // The read only proves that the object exists; none of its values are used afterwards.
    if ((err = dpa_l2port_get(o->port.get())) != 0) {
      QOSEA_DBG(ERR, __LINE__, "dpa_l2_port_get failed ifh: (0x%x) rc=%d er=%s", r->ifh, err, cerr_strerror(err));
      return static_cast<uint32_t>(err);
    }
    // The object is initialised again after the read, so the key has to be set a second time
    // before the operation code is added.
    dpa_l2port_init(o->port.get());
    dpa_l2port_set_key(o->port.get(), r->ifh);
    dpa_l2port_set_l2_port_update_op(o->port.get(), attach ? kL2portAttach : kL2portDetach);
  } else if (centralized()) {
    // The interface handle fills the upper 32 bits and the NPU id the lower ones: handle 0x120 on
    // NPU 3 gives 0x0000012000000003. The cast before the shift is needed, as shifting a 32-bit
    // value by 32 is undefined.
    const uint64_t key = (static_cast<uint64_t>(r->ifh) << 32) | r->npu_id;
    if (!(o->lif = ofa::object<dpa_extlif>())) return QOSEA_NO_MEMORY;
    dpa_extlif_set_key(o->lif.get(), key);
    if ((err = dpa_extlif_get(o->lif.get())) != 0) {
      QOSEA_DBG(ERR, __LINE__, "dpa_extlif_get failed IFH(0x%x) spi_id 0x%lxrc=%d er=%s", r->ifh,
                (unsigned long)r->spi_id, err, cerr_strerror(err));
      return static_cast<uint32_t>(err);
    }
    dpa_extlif_init(o->lif.get());
    dpa_extlif_set_key(o->lif.get(), key);
    dpa_extlif_set_l2_intf_update_op(o->lif.get(), attach ? kIntfAttach : kIntfDetach);
  } else {
    if (!(o->intf = ofa::object<dpa_l2intf>())) return QOSEA_NO_MEMORY;
    dpa_l2intf_set_key(o->intf.get(), r->ifh);
    if ((err = dpa_l2intf_get(o->intf.get())) != 0) {
      QOSEA_DBG(ERR, __LINE__, "dpa_l2_port_get failed ifh: (0x%x) spi_id 0x%lx rc=%d er=%s", r->ifh,
                (unsigned long)r->spi_id, err, cerr_strerror(err));
      return static_cast<uint32_t>(err);
    }
    dpa_l2intf_init(o->intf.get());
    dpa_l2intf_set_key(o->intf.get(), r->ifh);
    dpa_l2intf_set_l2_intf_update_op(o->intf.get(), attach ? kIntfAttach : kIntfDetach);
  }
  return 0;
}

// Sends the object that cascade_prepare set up, with the entry added if asked for. If no member is
// set, nothing is written and the result is 0.
uint32_t cascade_write(const if_qos *r, cascade_obj *o, bool with_entry, uint32_t entry) {
  uint64_t tid = 0;
  int err = 0;
  if (o->port.get()) {
    if (with_entry) dpa_l2port_set_policer_cascade_entry(o->port.get(), entry);
    err = dpa_l2port_update(o->port.get());
    // Fetched before the result is checked, because both the error and the success message carry
    // the transaction id.
    dpa_l2port_get_trans_id(o->port.get(), &tid);
    if (err != 0)
      QOSEA_DBG(ERR, __LINE__, "dpa_l2_port_update failed for IFH(0x%x), spi_id 0x%lx, trans_id,%u", r->ifh,
                (unsigned long)r->spi_id, (unsigned)tid);
    else
      QOSEA_DBG(ACTION, __LINE__, "l2port Update key,%#x dpa_trans_id,%u", r->ifh, (unsigned)tid);
  } else if (o->lif.get()) {
    if (with_entry) dpa_extlif_set_policer_cascade_entry(o->lif.get(), entry);
    err = dpa_extlif_update(o->lif.get());
    dpa_extlif_get_trans_id(o->lif.get(), &tid);
    if (err != 0)
      QOSEA_DBG(ERR, __LINE__, "dpa_extlif_update failed for IFH(0x%x) spi_id 0x%lx trans_id,%u", r->ifh,
                (unsigned long)r->spi_id, (unsigned)tid);
    else
      QOSEA_DBG(ACTION, __LINE__, "extlif Update key,%#x dpa_trans_id,%u", r->ifh, (unsigned)tid);
  } else if (o->intf.get()) {
    if (with_entry) dpa_l2intf_set_policer_cascade_entry(o->intf.get(), entry);
    err = dpa_l2intf_update(o->intf.get());
    dpa_l2intf_get_trans_id(o->intf.get(), &tid);
    if (err != 0)
      QOSEA_DBG(ERR, __LINE__, "dpa_l2_intf_update failed for ifh: (0x%x) spi_id 0x%lx trans_id,%u", r->ifh,
                (unsigned long)r->spi_id, (unsigned)tid);
    else
      QOSEA_DBG(ACTION, __LINE__, "l2intf Update key,%#x dpa_trans_id,%u", r->ifh, (unsigned)tid);
  }
  return static_cast<uint32_t>(err);
}

}  // namespace

// Entry point for both directions of the id block mechanism; records under the cascade mechanism
// leave at once with 0. It settles interface, parent and core first, then takes the peering path
// with its own blocks or the normal path with one contiguous block. After a failed create the
// caller is expected to call again with create 0, which releases whatever the record still holds.
uint32_t dpa_qosea_policer_base_create(if_qos *r, uint32_t create) {
  if (r == nullptr) return QOSEA_INVALID_INPUT;
  if (!group_mechanism(r)) return 0;
  // The underlying handle wins when there is one. Create and release must arrive at the same
  // handle, since the group is deleted by it.
  const uint32_t intf = r->ul_ifh != 0 ? r->ul_ifh : r->ifh;
  uint32_t parent = 0;
  uint8_t core = kBothCores;
  const uint32_t perr = group_parent(r, intf, &parent, &core);
  if (perr != 0) {
    if (create) return perr;
    parent = 0;  // a release goes on without the parent's facts
  }
  if (dpa_qosea_is_peering_acl_enabled()) {
    if (create) return peering_create(r, core);
    peering_release(r, intf, core);
    return 0;
  }
  const uint32_t block = static_cast<uint32_t>(dpa_qosea_get_max_classmaps_per_policy(0));
  if (create) {
    uint32_t base = 0;
    // Off centralized platforms the statistics block is reserved first and its base is handed to
    // the group create through the same variable. On centralized ones base goes in as 0 and only
    // the group create can fill it.
    if (!centralized()) {
      uint32_t pol_id = 0;
      const uint32_t err = dpa_qosea_policer_stats_id_create(r->npu_id, core, block, &base, &pol_id);
      if (err != 0) return err;
    }
    const int err = dpa_qosea_lib_policer_group_create(intf, r->spi_id, parent, r->npu_id, &base, block + 1,
                                                       static_cast<uint32_t>(dnx_qosea_is_bundle(intf)));
    // Kept on failure too, so that the undo releases the reserved statistics block.
    r->policer_base = r->stats_base = base;
    return static_cast<uint32_t>(err);
  }
  // The size has to be the block + 1 used at creation. A failure is logged and the release carries
  // on, so the record ends up cleared either way.
  const int gerr = dpa_qosea_lib_policer_group_delete(intf, r->spi_id, r->npu_id, block + 1);
  if (gerr != 0) QOSEA_DBG(ERR, __LINE__, "policer group delete ifh 0x%x rc:%s", intf, cerr_strerror(gerr));
  // Mirrors the create: only platforms that are not centralized reserved a statistics block, and a
  // base of 0 means there is none to free.
  if (!centralized() && r->stats_base != 0) dpa_qosea_policer_stats_id_free(r->npu_id, core, r->stats_base);
  r->policer_base = r->stats_base = 0;
  return 0;
}

// Creates a policer for the interface and writes its cascade entry to the NPU object. The steps
// that can fail without leaving anything behind, reading the object and finding the parent, come
// before the policer is made.
uint32_t dpa_qosea_policer_base_stat_id_create(if_qos *r) {
  if (r == nullptr) return QOSEA_INVALID_INPUT;
  if (!cascade_mechanism(r)) return 0;
  cascade_obj o;
  uint32_t err = cascade_prepare(r, &o, true);
  if (err != 0) return err;
  // A main interface is its own parent; only a sub-interface needs the lookup.
  uint32_t parent = r->ifh;
  if (is_sub(r->ea_intf_type)) {
    const uint32_t perr = dpa_qosea_get_parent_ifh(r->ifh, &parent);
    if (perr != 0) {
      QOSEA_DBG(ERR, __LINE__, "unable to fetch parent_ifg forifh = 0x%x, spi_id = 0x%lx, err = %s\n", r->ifh,
                (unsigned long)r->spi_id, cerr_strerror(perr));
      return perr;
    }
  }
  uint32_t entry = 0;
  err = static_cast<uint32_t>(dpa_qosea_lib_policer_create(r->ifh, r->spi_id, r->npu_id, 0, 0, parent, &entry));
  if (err != 0) {
    QOSEA_DBG(ERR, __LINE__, "dpa_qosea_lib_policer_create failed for IFH(0x%x) spi_id 0x%lx", r->ifh,
              (unsigned long)r->spi_id);
  } else {
    r->policer_cascade_entry = entry;
    err = cascade_write(r, &o, true, entry);
  }
  // Reached when the policer create or the object update failed; it removes the policer so that
  // none stays without an object pointing to it.
  if (err != 0) dpa_qosea_lib_policer_delete(r->ifh, r->spi_id, r->npu_id);
  return err;
}

// Best effort: the result is 0 in every case, and failures to delete show up only in the log.
uint32_t dpa_qosea_policer_base_stat_id_delete(if_qos *r) {
  if (r == nullptr || !cascade_mechanism(r)) return 0;
  const int err = dpa_qosea_lib_policer_delete(r->ifh, r->spi_id, r->npu_id);
  // The policer still exists then, so the object and the recorded entry are left as they are.
  if (err != 0) {
    QOSEA_DBG(ERR, __LINE__, "dpa_qosea_lib_policer_delete failed for IFH(0x%x) spi_id 0x%lx", r->ifh,
              (unsigned long)r->spi_id);
    return 0;
  }
  // The detach also gives the object back its entry of before the attach: none.
  cascade_obj o;
  // An object that cannot be read any more is skipped, and the recorded entry is cleared all the
  // same.
  if (cascade_prepare(r, &o, false) == 0) cascade_write(r, &o, true, 0);
  r->policer_cascade_entry = 0;
  return 0;
}
