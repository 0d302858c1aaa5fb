// CFM maintenance points kept in step with the L2 interfaces they hang off. The points belong to the CFM feature;
// the agent only tells them about their l2intf and reads back which exist.
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "hostos/cerr/cerr.h"
#include "hostos/im/im.h"
#include "hostos/npuobj/npuobj_kit.h"
#include "vlanea_internal.h"

namespace {

using namespace vlanea;

constexpr uint32_t kCfmCaps = 0xb00028;
constexpr uint32_t kLevels = 8;
constexpr uint8_t kMep = 1;
constexpr uint8_t kMip = 0;

// The level is at most 7 and fills bits 32-34, so it can't run into the direction at bit 40.
// Handle 0x20 at level 3, direction 1 gives 0x10300000020. The casts come before the shifts
// because shifting a 32-bit value by 32 or more is undefined.
uint64_t mp_key(uint32_t ifh, uint32_t level, uint32_t dir) {
  return (static_cast<uint64_t>(level) << 32) | (static_cast<uint64_t>(dir) << 40) | ifh;
}
// In the l2intf bitmap, bits 0-7 are the MEPs of direction 0 and bits 8-15 those of direction 1:
// level 3, direction 1 is bit 11, 0x800.
uint32_t mep_bit(uint32_t level, uint32_t dir) { return 1u << (level + 8 * dir); }
// MIPs have one bit per level whatever the direction, in bits 16-23: level 3 is bit 19, 0x80000.
uint32_t mip_bit(uint32_t level) { return 1u << (16 + level); }

// Shortens a transaction id to the 32 bits that the messages and traces print. The getter's result
// is ignored; id starts at 0 so that a getter that writes nothing yields 0.
template <class T>
uint32_t trans_low32(const T *o, int (*get)(const T *, uint64_t *)) {
  uint64_t id = 0;
  get(o, &id);
  return static_cast<uint32_t>(id);
}

// Every key of an interface, level by level, direction 0 before 1.
template <class F>
void each_key(F &&f) {
  for (uint32_t level = 0; level < kLevels; level++)
    for (uint32_t dir = 0; dir < 2; dir++) f(level, dir);
}

// Probes with an object of its own. A failed allocation and any failed read both count as absent,
// so callers skip the key instead of updating a point they could not confirm.
bool lmep_exists(uint64_t key) {
  ofa::object<dpa_cfmofflmep> scratch;
  if (!scratch) return false;
  dpa_cfmofflmep_set_key(scratch.get(), key);
  return dpa_cfmofflmep_get(scratch.get()) == 0;
}

// Every offloaded MEP of the interface that exists: set() adds its fields, the deleted-by-L2 flag is always set,
// and done() reports each update.
template <class Set, class Done>
void each_lmep(uint32_t ifh, Set &&set, Done &&done) {
  each_key([&](uint32_t level, uint32_t dir) {
    const uint64_t key = mp_key(ifh, level, dir);
    // Leaves the lambda only: the walk goes on with the next key, and done() is not called for
    // this one.
    if (!lmep_exists(key)) return;
    // A fresh object, so the update holds just the key, the fields from set() and the flag, and
    // nothing the probe read.
    ofa::object<dpa_cfmofflmep> mep;
    if (!mep) return;
    dpa_cfmofflmep_set_key(mep.get(), key);
    set(mep.get());
    dpa_cfmofflmep_set_deleted_by_l2(mep.get(), 1);
    const int rc = dpa_cfmofflmep_update(mep.get());
    // Runs after failed updates too, so the callback has to look at rc. The transaction id is read
    // once the update has been issued.
    done(level, dir, rc, trans_low32(mep.get(), dpa_cfmofflmep_get_trans_id));
  });
}

}  // namespace

// Sets found[i] to 1 where the query's code for handle i is 0, and to 0 otherwise. found is
// written only when the query as a whole succeeds; on any error the caller's array keeps its old
// content. Codes 0, 0, 7, 0 give 1, 1, 0, 1, and the trace shows 4 asked, 3 found, 1 not.
uint32_t dnx_ether_ea_get_cfm_caps_bulk(const uint32_t *ifhs, uint32_t count, uint32_t *found) {
  if (ifhs == nullptr || found == nullptr || count == 0) return CERR_POSIX_EINVAL;
  std::unique_ptr<imc_state_query_rec, decltype(&free)> recs(
      static_cast<imc_state_query_rec *>(calloc(count, sizeof(imc_state_query_rec))), &free);
  // The query takes this array for its output, but only the codes are used here.
  std::unique_ptr<uint32_t, decltype(&free)> states(static_cast<uint32_t *>(calloc(count, sizeof(uint32_t))), &free);
  std::unique_ptr<int32_t, decltype(&free)> codes(static_cast<int32_t *>(calloc(count, sizeof(int32_t))), &free);
  if (!recs || !states || !codes) return CERR_POSIX_ENOMEM;
  for (uint32_t i = 0; i < count; i++) recs.get()[i] = {ifhs[i], kCfmCaps};
  const int rc = imc_state_query(g_imc_conn_ctx, recs.get(), count, states.get(), codes.get());
  uint32_t yes = 0;
  if (rc == 0) {
    for (uint32_t i = 0; i < count; i++) {
      found[i] = codes.get()[i] == 0 ? 1 : 0;
      yes += found[i];
    }
  }
  trace<tp::cfm_caps_query>(count, yes, rc == 0 ? count - yes : 0);
  return static_cast<uint32_t>(rc);
}

// Tells the interface's maintenance points about their l2intf. On deletion that is all. Otherwise
// each point updated is read back, and its kind is merged into the l2intf's bitmap, which a later
// deletion uses to choose the keys.
void dnx_cfmnonoff_update_mp_entries(uint32_t ifh, uint32_t deleted_by_l2) {
  static constexpr const char *kFn = "dnx_cfmnonoff_update_mp_entries";
  uint32_t old_bm = 0;
  {
    ofa::object<dpa_l2intf> l2;
    // Stands as the result when no object could be made, so that case takes the same path as a
    // failed read.
    int rc = ENOMEM;
    if (l2) {
      dpa_l2intf_set_key(l2.get(), ifh);
      rc = dpa_l2intf_get(l2.get());
    }
    if (rc != 0) {
      trace<tp::cfm_l2intf_read_failed>(ifh, deleted_by_l2, rc);
      return;
    }
    dpa_l2intf_get_cfm_mp_bm(l2.get(), &old_bm);
  }
  uint32_t recorded = 0;
  each_key([&](uint32_t level, uint32_t dir) {
    // On deletion only keys recorded in the bitmap are touched; otherwise all 16 are tried. A MIP
    // bit admits both directions: 0x80000 alone selects level 3 under direction 0 and direction 1.
    if (deleted_by_l2 != 0 && !(old_bm & (mip_bit(level) | mep_bit(level, dir)))) return;
    const uint64_t key = mp_key(ifh, level, dir);
    ofa::object<dpa_cfmnonoff> mp;
    if (!mp) return;
    dpa_cfmnonoff_set_key(mp.get(), key);
    dpa_cfmnonoff_set_deleted_by_l2(mp.get(), static_cast<uint8_t>(deleted_by_l2));
    dpa_cfmnonoff_set_l2intf_update_done(mp.get(), 1);
    const int rc = dpa_cfmnonoff_update(mp.get());
    if (rc != 0) {
      VLANEA_DEBUG(VLANEA_DBG_FAIL, "%s: Failed NONOFF Update ifh=0x%x, level=%d, dir=%d rc=0x%x\ndpa_trans_id,%u", kFn,
                   ifh, level, dir, rc, trans_low32(mp.get(), dpa_cfmnonoff_get_trans_id));
      return;
    }
    if (deleted_by_l2 != 0) return;
    // A second object, so the type comes from the stored entry and not from the object just sent.
    // If it can't be read, the point is left out of the bitmap and the walk goes on.
    ofa::object<dpa_cfmnonoff> back;
    if (!back) return;
    dpa_cfmnonoff_set_key(back.get(), key);
    uint32_t type = 0;
    if (dpa_cfmnonoff_get(back.get()) != 0 || dpa_cfmnonoff_get_type(back.get(), &type) != 0) return;
    // Any type other than MIP is recorded as a MEP. A MIP found under both directions sets the
    // same bit twice, which does no harm.
    recorded |= type == kMip ? mip_bit(level) : mep_bit(level, dir);
  });
  if (deleted_by_l2 != 0) return;
  ofa::object<dpa_l2intf> upd;
  int rc = ENOMEM;
  if (upd) {
    dpa_l2intf_set_key(upd.get(), ifh);
    // The OR only adds bits: old 0x1 with a MEP found at level 2, direction 1 (0x400) gives 0x401.
    // A point that was not found this time keeps its old bit.
    dpa_l2intf_set_cfm_mp_bm(upd.get(), old_bm | recorded);
    rc = dpa_l2intf_update(upd.get());
  }
  if (rc != 0) {
    const uint32_t trans = upd ? trans_low32(upd.get(), dpa_l2intf_get_trans_id) : 0;
    VLANEA_DEBUG(VLANEA_DBG_FAIL, "%s: Failed to Update CFM Bitmapifh=0x%x, level=%d, dir=%d rc=0x%x\n dpa_trans_id,%u",
                 kFn, ifh, 8, 2, rc, trans);
    trace<tp::cfm_bitmap_update_failed>(ifh, trans, rc);
  }
}

void dpa_cfm_lmep_reconfig_on_encap_chg(uint32_t ifh, uint16_t outer_vlan, uint16_t outer_tpid, uint16_t inner_vlan,
                                        uint16_t inner_tpid) {
  // With no outer VLAN there is no encapsulation to pass on, so the MEPs are left untouched.
  if (outer_vlan == 0) return;
  each_lmep(
      ifh,
      [&](dpa_cfmofflmep *mep) {
        dpa_cfmofflmep_set_outer_vlan(mep, outer_vlan);
        dpa_cfmofflmep_set_outer_tpid(mep, outer_tpid);
        dpa_cfmofflmep_set_inner_vlan(mep, inner_vlan);
        dpa_cfmofflmep_set_inner_tpid(mep, inner_tpid);
      },
      [&](uint32_t level, uint32_t dir, int rc, uint32_t trans) {
        if (rc != 0)
          VLANEA_DEBUG(VLANEA_DBG_FAIL, "%s: Failed OFF update ifh=0x%x, level=%d, dir=%d rc=0x%x\ndpa_trans_id,%u",
                       "dpa_cfm_lmep_reconfig_on_encap_chg", ifh, level, dir, rc, trans);
        // Traced for success and failure alike; only the debug message above is limited to
        // failures.
        trace<tp::cfm_lmep_reconfig>(ifh, trans, rc);
      });
}

// Adds no fields of its own: the flag that each_lmep() sets on every update is the whole change.
void dnx_cfm_mark_lmep_deleted(uint32_t ifh) {
  each_lmep(
      ifh, [](dpa_cfmofflmep *) {},
      [&](uint32_t level, uint32_t dir, int rc, uint32_t trans) {
        if (rc != 0)
          VLANEA_DEBUG(VLANEA_DBG_FAIL, "%s: Failed NONOFF Delete ifh=0x%x, level=%d, dir=%d rc=0x%x\ndpa_trans_id,%u",
                       "dnx_cfm_mark_lmep_deleted", ifh, level, dir, rc, trans);
        trace<tp::cfm_lmep_deleted>(ifh, trans, rc);
      });
}

// mp_bm decides which entries are updated, with no check that they exist. With 0x80400, the MEP at
// level 2, direction 1 gets one update and the MIP at level 3 gets two, one per direction. When
// mask_valid is 0, npu_mask is left out of the update. A failed update is logged and the walk
// continues.
void dnx_cfm_update_npu_mask_nonoff_bdl(uint32_t ifh, uint64_t npu_mask, uint32_t mp_bm, uint8_t l2intf_update_done,
                                        uint32_t mask_valid) {
  static constexpr const char *kFn = "dnx_cfm_update_npu_mask_nonoff_bdl";
  // A MIP answers to both directions, so it is updated under both keys of its level.
  each_key([&](uint32_t level, uint32_t dir) {
    const uint64_t key = mp_key(ifh, level, dir);
    if (mp_bm & mep_bit(level, dir)) {
      ofa::object<dpa_cfmnonoff> mep;
      if (mep) {
        dpa_cfmnonoff_set_key(mep.get(), key);
        dpa_cfmnonoff_set_type(mep.get(), kMep);
        if (mask_valid != 0) dpa_cfmnonoff_set_npu_mask(mep.get(), npu_mask);
        dpa_cfmnonoff_set_l2intf_update_done(mep.get(), l2intf_update_done);
        if (const int rc = dpa_cfmnonoff_update(mep.get()); rc != 0)
          VLANEA_DEBUG(VLANEA_DBG_FAIL, "%s: Failed NONOFF Update ifh=0x%x, level=%d,dir=%d rc=0x%x\ndpa_trans_id,%u",
                       kFn, ifh, level, dir, rc, trans_low32(mep.get(), dpa_cfmnonoff_get_trans_id));
      }
    }
    // Not an else: with both bits set, the same key gets the MEP update first and then the MIP
    // one.
    if (mp_bm & mip_bit(level)) {
      ofa::object<dpa_cfmnonoff> mip;
      if (mip) {
        dpa_cfmnonoff_set_key(mip.get(), key);
        if (mask_valid != 0) dpa_cfmnonoff_set_npu_mask(mip.get(), npu_mask);
        dpa_cfmnonoff_set_type(mip.get(), kMip);
        if (const int rc = dpa_cfmnonoff_update(mip.get()); rc != 0)
          VLANEA_DEBUG(VLANEA_DBG_FAIL, "%s: Failed MIP Update ifh=0x%x, level=%d, dir=%d rc=0x%x\n dpa_trans_id,%u",
                       kFn, ifh, level, dir, rc, trans_low32(mip.get(), dpa_cfmnonoff_get_trans_id));
      }
    }
  });
}
