// The port-mapper producer "dnx_vlan_ea": one record per interface built from the PIDB, the NPU objects and the
// forwarding identifier library, every record of a call in one message; and the republish a consumer asks for.
#include <algorithm>
#include <cstdlib>
#include <new>
#include <cstring>
#include <memory>
#include <vector>

#include "eakit/pidb_writers.h"
#include "eakit/pm_record.h"
#include "hostos/cerr/cerr.h"
#include "hostos/im/im.h"
#include "hostos/npuobj/npuobj_kit.h"
#include "hostos/platform/platform.h"
#include "hostos/portmapper/portmapper.h"
#include "hostos/syspro/syspro.h"
#include "portcodes/portcodes.h"
#include "vlanea_internal.h"

// Turns interface handles into port-mapper records and sends them to one destination.
// dnx_vlan_ea_pm_producer_send() runs fill() on each handle, and fill() branches on BVI,
// sub-interface, bundle or physical port before the steps common to all four. The resend path
// lists ports by NPU mask, sends them, and reuses the bundles gathered on the way for the bundle
// and sub-interface sends; BVIs follow separately. Most lookup failures are traced and leave a
// field at its default, while a few drop the record. The state kept between calls is this mask,
// which is read here and never written, and the cached SPA mode.
uint64_t pon_done_npu_mask = 0;

namespace {

using namespace vlanea;

// One more than the largest value of the ten-bit id in the low part of a record's spa word, so
// that id can index an array of this size directly.
constexpr uint32_t kSpaIds = 1024;
constexpr uint32_t kRecordOutLifNpus = 32;
// Inclusive limit for ports and sub-interfaces of ports: NPU 30 still gets an out-LIF, NPU 31 does
// not. Bundles go by kRecordOutLifNpus instead and may use 31.
constexpr uint32_t kMaxPortNpu = 30;
// The values are compared as a range as well: dnx_vlan_ea_pm_producer_send() reads its member list
// for everything from kOperMembers to kOperMemberDel, so 6 is included without having a name here.
constexpr uint8_t kOperPort = 1, kOperBundle = 2, kOperBvi = 3, kOperSub = 4, kOperMembers = 5, kOperMemberDel = 7;
constexpr const char *kSend = "dnx_vlan_ea_pm_producer_send";

// The BVI's bridge-domain data (interface-manager attribute 4133, 32 bytes): the bridge-domain port, the ingress
// multicast id and the recycle LIF lead.
struct bvi_bd_attr {
  uint32_t port_ifh;
  uint32_t ing_mc_id;
  uint32_t recycle_lif;
  uint8_t rest[20];
};
// fill() passes sizeof attr as the length of the attribute query, so a change of size would ask
// for a different amount of data than the 32 bytes expected.
static_assert(sizeof(bvi_bd_attr) == 32);

// The SPA mode of the NPU global object, read until one read succeeds and then kept (0 until then).
struct spa_mode_cache {
  // A separate flag is needed because 0 is also a valid mode; testing the mode itself would read
  // the NPU again on every record.
  bool known = false;
  uint16_t mode = 0;
} g_spa;

uint16_t spa_mode() {
  if (g_spa.known) return g_spa.mode;
  ofa::object<dpa_global> g;
  if (!g) return 0;
  dpa_global_set_key(g.get(), 0);
  uint32_t trunks = 0;
  if (dpa_global_get(g.get()) != 0 || dpa_global_get_max_trunks(g.get(), &trunks) != 0) return 0;
  // The mode follows from the trunk limit: 1024 gives 2, 512 gives 1 and anything else gives 0.
  // Failed reads return before this point, so their 0 is not cached and the next record tries
  // again.
  g_spa.mode = trunks == 1024 ? 2 : trunks == 512 ? 1 : 0;
  g_spa.known = true;
  return g_spa.mode;
}

using eakit::pm_is_bundle;
using eakit::pm_is_bvi;
using eakit::pm_is_l2;
using eakit::pm_is_sub;

// The L2 interface object's NPU mask and local out-LIFs (per NPU); false when it cannot be read.
struct l2intf_lifs {
  uint64_t mask = 0;
  uint32_t gport_lif = 0;
  // Indexed by NPU number, one entry for each bit the 64-bit mask can hold.
  uint32_t out[64] = {};
};
bool read_l2intf(uint32_t ifh, l2intf_lifs &out) {
  ofa::object<dpa_l2intf> o;
  if (!o) return false;
  dpa_l2intf_set_key(o.get(), ifh);
  if (dpa_l2intf_get(o.get()) != 0) {
    VLANEA_DEBUG(VLANEA_DBG_FAIL, "%s: dpa_l2intf_get failed", kSend);
    return false;
  }
  dpa_l2intf_get_npu_mask(o.get(), &out.mask);
  dpa_l2intf_get_gport_lif(o.get(), &out.gport_lif);
  dpa_l2intf_get_local_out_lif(o.get(), reinterpret_cast<uint8_t *>(out.out), sizeof out.out);
  return true;
}

// The zero test comes first because __builtin_ctzll is undefined for 0. Mask 0b1100 gives 2;
// callers take -1 as "no NPU".
int lowest_npu(uint64_t mask) { return mask == 0 ? -1 : __builtin_ctzll(mask); }

// Out-LIFs of every NPU of the mask; the record holds NPUs 0-31 only.
template <uint64_t Tp>
void all_out_lifs(dpa_pm_producer_rec &r, uint32_t ifh, const l2intf_lifs &l) {
  // Each round clears the lowest set bit, so mask 0b1010 visits NPU 1, then NPU 3, and stops. An
  // NPU past the record's range is skipped without ending the walk.
  for (uint64_t m = l.mask; m != 0; m &= m - 1) {
    const uint32_t npu = static_cast<uint32_t>(__builtin_ctzll(m));
    if (npu >= kRecordOutLifNpus) {
      trace<tp::pm_npu_beyond_outlifs>(ifh, npu);
      continue;
    }
    r.out_lifs[npu] = l.out[npu];
    trace<Tp>(ifh, npu, l.out[npu]);
  }
}

// Rack, slot, unit, core and PP port of a port (or of a physical sub-interface's parent); each lookup that fails
// is traced and leaves its default.
eakit::pm_location locate(uint32_t ifh, uint32_t of, bool parent) {
  // With parent set, of is the parent port and the traces name it; otherwise they name ifh. The
  // location is returned even when some lookups failed, so the caller still gets the parts that
  // worked.
  const eakit::pm_location l = eakit::pm_locate(of);
  if (const int rc = l.rc.unit_pp; rc != 0) {
    if (parent)
      trace<tp::pm_parent_unit_pp_failed>(of, rc);
    else
      trace<tp::pm_unit_pp_failed>(ifh, rc);
  }
  if (const int rc = l.rc.rack_slot; rc != 0) {
    if (parent)
      trace<tp::pm_parent_rack_slot_failed>(of, rc);
    else
      trace<tp::pm_rack_slot_failed>(ifh, rc);
  }
  if (const int rc = l.rc.core; rc != 0) {
    if (parent)
      trace<tp::pm_parent_core_failed>(of, rc);
    else
      trace<tp::pm_core_failed>(ifh, rc);
  }
  return l;
}

// The LIF the record announces: the L2 interface's gport LIF of a sub-interface, the L2 port's LIF otherwise.
void replace_lif(dpa_pm_producer_rec &r, uint32_t ifh, bool sub) {
  uint32_t lif = 0;
  int rc;
  if (sub) {
    ofa::object<dpa_l2intf> o;
    if (!o) return;
    dpa_l2intf_set_key(o.get(), ifh);
    if ((rc = dpa_l2intf_get(o.get())) == 0) dpa_l2intf_get_gport_lif(o.get(), &lif);
  } else {
    ofa::object<dpa_l2port> o;
    if (!o) return;
    dpa_l2port_set_key(o.get(), ifh);
    if ((rc = dpa_l2port_get(o.get())) == 0) dpa_l2port_get_lif(o.get(), &lif);
  }
  if (rc != 0) {
    trace<tp::pm_lif_object_failed>(ifh, rc);
    return;
  }
  trace<tp::pm_lif_replaced>(lif, r.lif, ifh);
  r.lif = lif;
}

// Member bookkeeping: the first member that belongs to a bundle becomes its local member unless the bundle's
// local member is that one or one after it in the list.
void keep_local_member(const uint32_t *members, uint32_t count) {
  uint32_t bundle = 0, k = 0;
  for (; k < count; k++)
    if (ifh_2_bundle_parent(members[k], &bundle) == 0 && bundle != 0) break;
  if (k == count) {
    trace<tp::pm_member_not_set>(count, 0, 0, 2);
    return;
  }
  uint32_t local = 0;
  if (ifh_2_local_member(bundle, &local) == 0)
    for (uint32_t j = k; j < count; j++)
      if (members[j] == local) return;
  if (int rc = dpa_pidb_set_local_member(bundle, members[k]); rc != 0) {
    trace<tp::pm_member_not_set>(count, members[k], bundle, rc);
    return;
  }
  trace<tp::pm_local_member_set>(count, members[k], bundle);
}

// One record; false when the interface gives none.
bool fill(dpa_pm_producer_rec &r, uint8_t oper, uint32_t ifh, uint32_t count) {
  dpa_pidb_ifinfo info{}, parent{};
  if (int rc = dpa_ifh_2_ifinfo(ifh, 0, 0, &info); rc != 0) {
    trace<tp::pm_ifinfo_failed>(ifh, oper, rc);
    return false;
  }
  const bool sub = pm_is_sub(info);
  if (sub) {
    if (dpa_ifh_2_ifinfo(info.parent_ifh, 0, 0, &parent) != 0) return false;
    // A routed sub-interface without a routing interface yet yields no record; an L2 one is
    // announced whatever its rif is.
    if (!pm_is_l2(info) && info.rif == 0) {
      trace<tp::pm_sub_not_l2_no_rif>(ifh, oper);
      return false;
    }
  }
  r.oper = oper;
  r.flags = 1;
  l2intf_lifs lifs;
  eakit::pm_location loc;
  // Parent is only looked up for sub-interfaces, so sub has to be tested before the parent's type
  // means anything.
  const bool bundle_sub = sub && pm_is_bundle(parent);
  if (pm_is_bvi(info)) {
    bvi_bd_attr attr{};
    if (int rc = imc_s_attr_query(g_imc_conn_ctx, ifh, IMC_ATTR_GROUP_PLAIN, IMC_ATTR_BVI_DATA, 1, sizeof attr, &attr); rc != 0) {
      VLANEA_DEBUG(VLANEA_DBG_FAIL, "%s: imc_s_attr_query failed for ifh: 0x%x, value:%p, rc: %d (%s)", kSend, ifh,
                   static_cast<void *>(&attr), rc, cerr_strerror(rc));
      VLANEA_DEBUG(VLANEA_DBG_FAIL, "[%s][IFH 0x%lx][failed to fetch BD attr]", kSend, static_cast<unsigned long>(ifh));
      trace<tp::pm_bvi_attr_failed>(ifh, rc);
      // The BVI is still announced when its bridge-domain data cannot be read: its own handle
      // stands in for the bridge-domain port, and the multicast id and recycle LIF are not set.
      r.port_ifh = ifh;
    } else {
      r.port_ifh = attr.port_ifh;
      r.ing_mc_id = attr.ing_mc_id;
      r.recycle_lif = attr.recycle_lif;
      trace<tp::pm_bvi_attr>(ifh, attr.port_ifh, attr.ing_mc_id, attr.recycle_lif);
    }
    // For a BVI the voq field carries the fgid. The later VOQ step excludes BVIs, which keeps this
    // value from being overwritten.
    r.voq = info.fgid;
    r.pidb_intf_type = static_cast<uint16_t>(info.intf_type);
  } else if (sub) {
    r.sub_ifh = ifh;
    const bool have = read_l2intf(ifh, lifs);
    if (bundle_sub) {
      r.bundle_ifh = info.parent_ifh;
      if (have) all_out_lifs<tp::pm_bundle_sub_outlif>(r, ifh, lifs);
    } else {
      r.port_ifh = info.parent_ifh;
      // A sub-interface of a port takes one out-LIF, from the lowest NPU of its mask, unlike a
      // bundle's, which takes one per NPU. An unreadable object gives -1 and leaves the out-LIFs
      // alone.
      const int npu = have ? lowest_npu(lifs.mask) : -1;
      if (npu > static_cast<int>(kMaxPortNpu))
        trace<tp::pm_sub_npu_above_30>(ifh, npu, info.parent_ifh);
      else if (npu >= 0)
        r.out_lifs[npu] = lifs.out[npu];
      loc = locate(ifh, info.parent_ifh, true);
    }
    eakit::pm_sub_words(r, info);
  } else if (pm_is_bundle(info)) {
    r.bundle_ifh = ifh;
    r.encap = pm_is_l2(info);
    if (read_l2intf(ifh, lifs)) all_out_lifs<tp::pm_bundle_outlif>(r, ifh, lifs);
  } else {
    r.port_ifh = ifh;
    // A port that the PIDB lists as its own bundle is treated as belonging to none.
    r.bundle_ifh = info.bundle_ifh == ifh ? 0 : info.bundle_ifh;
    uint16_t l2 = pm_is_l2(info);
    if (r.bundle_ifh != 0) {
      dpa_pidb_ifinfo b{};
      if (int rc = dpa_ifh_2_ifinfo(r.bundle_ifh, 0, 0, &b); rc != 0) {
        trace<tp::pm_bundle_info_failed>(ifh, rc);
        return false;
      }
      // A bundle member's L2 flag comes from the bundle and replaces the port's own. If the bundle
      // cannot be read there is no reliable flag, hence no record.
      l2 = pm_is_l2(b);
    }
    // Bit 0 is the L2 flag and bits 1-3 are the TPID code: an L2 port with code 2 gives 1 | (2 <<
    // 1) = 5.
    r.encap = static_cast<uint16_t>(l2 | ((eakit::tpid_code(info.etype) & 0x7u) << 1));
    if (read_l2intf(ifh, lifs)) {
      const int npu = lowest_npu(lifs.mask);
      if (npu >= 0 && npu <= static_cast<int>(kMaxPortNpu)) {
        r.out_lifs[npu] = lifs.out[npu];
        trace<tp::pm_port_outlif>(ifh, npu, lifs.out[npu]);
      }
    }
    loc = locate(ifh, ifh, false);
  }

  // Common fields.
  eakit::pm_ids(r, info, parent, sub, bundle_sub, loc);
  r.spa_mode = spa_mode();
  r.nodeid = dnx_vlan_ea_plat_conn.nodeid;
  // A sub-interface is announced with its parent's MAC. A failed query is only traced and the
  // record still goes out.
  if (uint32_t rc = dnx_ether_ea_get_ifh_mac(sub ? info.parent_ifh : ifh, r.src_mac); rc != 0)
    trace<tp::pm_mac_failed>(ifh, rc);
  r.is_high_scale = dnx_vlan_ea_high_scale() ? 1 : 0;
  r.node_slot = dnx_vlan_ea_node_slot();
  // VOQ and unit MAC belong to physical ports and routed sub-interfaces; a bundle or a BVI has neither.
  if (sub ? !pm_is_l2(info) : !pm_is_bvi(info) && !pm_is_bundle(info)) {
    // Runs after the type branches, so this VOQ is the one that stays. r.unit must already be
    // filled in, because the MAC is looked up by node and unit.
    r.voq = dpa_ifinfo_voq(&info);
    platform_get_amba_mac(r.nodeid, r.unit, r.unit_mac, 0);
  }
  replace_lif(r, ifh, sub);

  VLANEA_DEBUG(VLANEA_DBG_PROGRESS,
               "%s():oper,%d,ifh,%#x,bundle_ifh,%#x,is_phy,%d,is_bundle,%d,local_port_id,%#x,system_port_id,%#x,lif,%#x,"
               "rif,%#x,spa_id,%d,spa_member_id,%dnodeid,%#x,voq,%#x,AmbaMAC,%02x%02x%02x",
               kSend, oper, ifh, r.bundle_ifh, !sub && !pm_is_bundle(info) && !pm_is_bvi(info) ? 1 : 0,
               pm_is_bundle(info) ? 1 : 0, r.local_port_id, r.dst_sys_port, r.lif, r.rif, r.spa & 0x3ffu, r.spa >> 10,
               r.nodeid, r.voq, r.unit_mac[3], r.unit_mac[4], r.unit_mac[5]);
  trace<tp::pm_rec_ids>(ifh, count, oper, r.bundle_ifh, !sub && !pm_is_bundle(info) && !pm_is_bvi(info) ? 1 : 0,
                        pm_is_bundle(info) ? 1 : 0, sub ? 1 : 0);
  // The spa word is split in two, the id in the low ten bits and the member id above them: 0xC05
  // reads as id 5, member 3.
  trace<tp::pm_rec_ports>(r.local_port_id, r.dst_sys_port, r.lif, r.rif, r.spa & 0x3ffu, r.spa >> 10, r.nodeid);
  trace<tp::pm_rec_spa>(r.voq, r.unit, r.node_slot, r.unit_mac[3], r.unit_mac[4], r.unit_mac[5]);
  trace<tp::pm_rec_made>(ifh, oper, r.port_ifh, r.sub_ifh, r.bundle_ifh, r.lif, r.rif);
  return true;
}

template <class T>
struct free_deleter {
  // The arrays come from calloc, so they must go back through free; unique_ptr's default delete[]
  // would not match.
  void operator()(T *p) const { free(p); }
};
template <class T>
using c_array = std::unique_ptr<T[], free_deleter<T>>;
template <class T>
c_array<T> c_alloc(size_t n) {
  // calloc may return null for zero elements. Asking for at least one makes a null result mean a
  // failed allocation and nothing else.
  return c_array<T>(static_cast<T *>(calloc(n == 0 ? 1 : n, sizeof(T))));
}

}  // namespace

// The next record built after this reads the trunk limit from the NPU again.
void dnx_vlan_ea_pm_forget(void) { g_spa = spa_mode_cache{}; }

// With hint 3 and five sub-interfaces, the first call fails with PIDB_ERR_BAD_ARG and got = 5, and
// the second asks with room for five. On any failure out is left empty.
int dnx_ether_ea_list_sub_ints(uint32_t parent, uint32_t hint, std::vector<uint32_t> &out) {
  // The listing holds every sub-interface of the parent, which may be more than the L2 ones counted: a short list
  // is told how many there are and asked once more.
  for (int attempt = 0; attempt < 2; attempt++) {
    try {
      out.assign(hint == 0 ? 1 : hint, 0);
    } catch (const std::bad_alloc &) {
      out.clear();
      return CERR_POSIX_ENOMEM;
    }
    uint32_t got = static_cast<uint32_t>(out.size());
    const int rc = ifh_2_all_sub_ints(parent, out.data(), &got);
    if (rc == 0) {
      // got may be smaller than the room offered, so the unused zero entries are cut off; the min
      // keeps a larger count from adding entries that were never written.
      out.resize(std::min<size_t>(got, out.size()));
      return 0;
    }
    // Another attempt makes sense only if the PIDB reported more entries than were asked for; any
    // other code, or a count no larger, would fail the same way.
    if (rc != PIDB_ERR_BAD_ARG || got <= hint) {
      out.clear();
      return rc;
    }
    hint = got;
  }
  out.clear();
  return PIDB_ERR_BAD_ARG;
}

// bundles, when given, needs room for up to count entries, since every port could belong to a
// different bundle. A failure on one interface does not hold back the others, and a failed send is
// only logged.
uint32_t dnx_vlan_ea_pm_producer_send(uint16_t dest, uint8_t oper, const uint32_t *ifhs, uint32_t count,
                                      uint32_t *bundles, uint32_t *bundle_count, const uint32_t *members,
                                      uint32_t member_count) {
  // Cleared before the early returns, so a caller that reads the count after an empty or failed
  // call sees 0 bundles.
  if (bundle_count != nullptr) *bundle_count = 0;
  if (ifhs == nullptr || count == 0 || oper == 0) {
    trace<tp::pm_nothing_asked>(oper, count, reinterpret_cast<uintptr_t>(ifhs));
    return 0;
  }
  eakit::pm_records recs(count);
  if (!recs) {
    VLANEA_DEBUG(VLANEA_DBG_FAIL, "%s: Failed to calloc msg array", kSend);
    return 0;
  }
  // Done before the records are built, so they are filled after the local member has been updated.
  if (oper >= kOperMembers && oper <= kOperMemberDel && members != nullptr && member_count != 0)
    keep_local_member(members, member_count);
  c_array<uint8_t> seen;
  uint32_t collected = 0;
  for (uint32_t i = 0; i < count; i++) {
    if (ifhs[i] == 0) continue;
    dpa_pm_producer_rec &r = *recs.slot();
    if (!fill(r, oper, ifhs[i], count)) continue;
    recs.keep();
    // In fill() only the physical-port branch sets both port_ifh and bundle_ifh without a sub_ifh,
    // so this picks out ports that are bundle members.
    if (bundles == nullptr || r.sub_ifh != 0 || r.port_ifh == 0 || r.bundle_ifh == 0) continue;
    if (!seen && !(seen = c_alloc<uint8_t>(kSpaIds))) {
      VLANEA_DEBUG(VLANEA_DBG_FAIL, "%s: Failed to calloc bundle insert", kSend);
      continue;
    }
    // Bundles are told apart by their SPA id, not their handle: of three ports whose ids are 5, 5
    // and 9, the first and third add a bundle. The mask keeps the index below kSpaIds.
    const uint32_t spa = r.spa & 0x3ffu;
    if (seen[spa] != 0) continue;
    seen[spa] = 1;
    bundles[collected++] = r.bundle_ifh;
  }
  if (recs.made() == 0) {
    trace<tp::pm_nothing_sent>();
  } else if (int rc = recs.send(dest); rc != 0) {
    VLANEA_DEBUG(VLANEA_DBG_FAIL, "%s: PM producer send failed: %s", kSend, cerr_strerror(rc));
  }
  if (bundle_count != nullptr) *bundle_count = collected;
  return 0;
}

void dnx_vlan_ea_replicate_subifs(const uint32_t *ifhs, uint32_t count, uint16_t dest) {
  if (ifhs == nullptr || count == 0) {
    trace<tp::pm_replicate_nothing>(reinterpret_cast<uintptr_t>(ifhs), count);
    return;
  }
  for (uint32_t i = 0; i < count; i++) {
    uint32_t n = 0;
    // A failed count is treated as zero and the parent is skipped. One parent's failure does not
    // stop the rest, and each parent with sub-interfaces gets a message of its own.
    if (ifh_cnt_l2_sub_ints(ifhs[i], &n) != 0) n = 0;
    trace<tp::pm_replicate_count>(ifhs[i], n);
    if (n == 0) continue;
    std::vector<uint32_t> subs;
    if (int rc = dnx_ether_ea_list_sub_ints(ifhs[i], n, subs); rc != 0) {
      trace<tp::pm_replicate_list_failed>(ifhs[i], rc);
      continue;
    }
    dnx_vlan_ea_pm_producer_send(dest, kOperSub, subs.data(), static_cast<uint32_t>(subs.size()), nullptr, nullptr,
                                 nullptr, 0);
  }
}

// Ports and BVIs are handled independently, so a failure on one side does not stop the other.
void dnx_vlan_ea_pm_producer_send_specific_npus(uint16_t dest) {
  static constexpr const char *kFn = "dnx_vlan_ea_pm_producer_send_specific_npus";
  const uint64_t mask = pon_done_npu_mask != 0 ? pon_done_npu_mask : syspro_config_get_all_npu_mask();
  uint32_t nports = 0;
  if (int rc = pidb_get_cnt_phy_ifh_specific_npus(mask, &nports); rc != 0 || nports == 0) {
    trace<tp::pm_resend_no_ports>(dest, rc, mask);
    nports = 0;
  } else {
    trace<tp::pm_resend_ports>(dest, nports, mask);
  }
  // Without a list the resend goes on with what it has: no list is written through a failed allocation.
  auto ports = c_alloc<uint32_t>(nports);
  if (!ports) VLANEA_DEBUG(VLANEA_DBG_FAIL, "%s: Failed to calloc port ifh array", kFn);
  auto port_bundles = c_alloc<uint32_t>(nports);
  if (!port_bundles) VLANEA_DEBUG(VLANEA_DBG_FAIL, "%s: Failed to calloc bundle ifh array", kFn);
  uint32_t nbvis = 0;
  if (int rc = pidb_get_cnt_bvi_ifh(&nbvis); rc == 0) {
    VLANEA_DEBUG(VLANEA_DBG_PROGRESS, "pidb get count bvi ifh count %x rc  %s", nbvis, cerr_strerror(rc));
  } else {
    VLANEA_DEBUG(VLANEA_DBG_PROGRESS, "pidb get count bvi ifh count 0 %s", cerr_strerror(rc));
    nbvis = 0;
  }
  auto bvis = c_alloc<uint32_t>(nbvis);
  if (!bvis) VLANEA_DEBUG(VLANEA_DBG_FAIL, "%s: Failed to calloc bvi ifh array", kFn);

  if (nports != 0 && ports) {
    // Goes in as the capacity and comes back as the number written; the sends below use the
    // returned value, not the earlier count.
    uint32_t got = nports;
    if (int rc = pidb_get_phy_ifh_specific_npus(mask, ports.get(), &got); rc != 0) {
      trace<tp::pm_resend_ports_failed>(dest, rc);
    } else {
      uint32_t nbundles = 0;
      // Has to be the first send, because it fills port_bundles for the bundle and sub-interface
      // sends below. Without that array nbundles stays 0 and both are skipped.
      dnx_vlan_ea_pm_producer_send(dest, kOperPort, ports.get(), got, port_bundles.get(), &nbundles, nullptr, 0);
      if (nbundles != 0)
        dnx_vlan_ea_pm_producer_send(dest, kOperBundle, port_bundles.get(), nbundles, nullptr, nullptr, nullptr, 0);
      // The ports serve as records and as member list at once, so this send may also set a
      // bundle's local member.
      dnx_vlan_ea_pm_producer_send(dest, kOperMembers, ports.get(), got, nullptr, nullptr, ports.get(), got);
      dnx_vlan_ea_replicate_subifs(ports.get(), got, dest);
      if (nbundles != 0) dnx_vlan_ea_replicate_subifs(port_bundles.get(), nbundles, dest);
    }
  }
  if (nbvis != 0 && bvis) {
    uint32_t got = nbvis;
    if (int rc = pidb_get_all_bvi_ifh(bvis.get(), &got); rc != 0) {
      trace<tp::pm_resend_bvis_failed>(rc);
      VLANEA_DEBUG(VLANEA_DBG_FAIL, "pidb_get_all_bvi_ifh failed %s\n", cerr_strerror(rc));
    } else {
      dnx_vlan_ea_pm_producer_send(dest, kOperBvi, bvis.get(), got, nullptr, nullptr, nullptr, 0);
    }
  }
}

void dnx_vlan_ea_pm_producer_cb(uint16_t dest, uint64_t, void *) { dnx_vlan_ea_pm_producer_send_specific_npus(dest); }
