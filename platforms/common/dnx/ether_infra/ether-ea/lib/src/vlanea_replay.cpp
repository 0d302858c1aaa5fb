// Replay after a restart of the host or of the object client: the kit's mark and sweep. The start marks every
// interface the PIDB knows, the roads unmark what the host sends again, and the end deletes what is still marked.
// The object client's replay windows are opened and closed around it whatever happens here, and nothing in it may
// stop the process: without a tree the end simply finds nothing stale.
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "hostos/avl/avl.h"
#include "hostos/common/c_entry.h"
#include "hostos/im/im.h"
#include "hostos/npuobj/npuobj_kit.h"
#include "hostos/qosclient/qosclient.h"
#include "hostos/syspro/syspro.h"
#include "vlanea_internal.h"

using namespace vlanea;

extern "C" {
// Set to 1 before the tree is built and back to 0 before the stale interfaces are deleted, so the
// sweep itself runs with the flag already down. It is a plain flag and not a count: a second start
// leaves it at 1, and one end clears it.
uint32_t REPLAY_FLAG = 0;
}

// These three are the storage behind the tree object below. Their constant initial values are in
// place before that object's constructor runs.
replay_node *dnx_ether_ea_replay_nodes = nullptr;
avl_node *dnx_ether_ea_replay_root = nullptr;
uint32_t dnx_ether_ea_replay_count = 0;

namespace {

constexpr uint32_t kAllConsumers = 0xffff;
// Entry statuses that dnx_eth_ea_sub_intf_pidb_delete takes as success, because the entry is
// already gone.
constexpr uint32_t kPidbGone = 17, kPidbGoneAlt = 0x26F61011;
// Match criteria of a deleted sub-interface that call for an update of its parent port: 2 leads to
// field 5, 8 to field 7.
constexpr uint32_t kCriteriaUntagged = 2, kCriteriaDefault = 8;
constexpr uint32_t kFieldNoUntagged = 5, kFieldNoDefault = 7;
constexpr const char *kSubSweep = "dnx_ether_ea_bcmdpa_sub_intf_sweep_delete";
constexpr const char *kPortSweep = "dnx_ether_ea_dpa_port_delete";
constexpr const char *kPidbDelete = "dnx_eth_ea_sub_intf_pidb_delete";

// What could not be allocated, as the no-memory trace names it.
enum replay_alloc : uint32_t { kAllocTree, kAllocList, kAllocIfh, kAllocParent, kAllocType, kAllocIsL2 };

// The object client's replay windows, opened and closed in this order.
constexpr eakit::replay_window kWindows[] = {
    {dpa_extlif_replay_start, dpa_extlif_replay_end}, {dpa_l2port_replay_start, dpa_l2port_replay_end},
    {dpa_l2intf_replay_start, dpa_l2intf_replay_end}, {dpa_l3intf_replay_start, dpa_l3intf_replay_end},
    {dpa_fhrp_replay_start, dpa_fhrp_replay_end},
};

template <class T>
T *nothrow_array(size_t n) {
  // A request for 0 elements still allocates one, so a null result can only mean that memory ran
  // out. The trailing parentheses zero the elements.
  return new (std::nothrow) T[n == 0 ? 1 : n]();
}

eakit::replay_tree<replay_rec> tree(dnx_ether_ea_replay_nodes, dnx_ether_ea_replay_root, dnx_ether_ea_replay_count);

// Reads the PIDB's handles; false (traced) when it has none to give or the listing failed.
bool pidb_handles(std::unique_ptr<uint32_t[]> &list, uint32_t &count) {
  // Cleared first, so that each false return leaves the caller with a count of 0.
  count = 0;
  uint32_t n = 0;
  if (const int rc = pidb_get_cnt_all_ifh(&n); rc != 0) {
    VLANEA_DEBUG(VLANEA_DBG_FAIL, "eth ea replay: PIDB count failed, rc %d\n", rc);
    trace<tp::replay_pidb_count_failed>(rc);
    return false;
  }
  // An empty PIDB is no error: it returns false without a message, and the replay goes on without
  // a tree.
  if (n == 0) return false;
  list.reset(nothrow_array<uint32_t>(n));
  if (!list) {
    VLANEA_DEBUG(VLANEA_DBG_FAIL, "eth ea replay: ENOMEM for %u PIDB handles\n", n);
    trace<tp::replay_no_memory>(kAllocList, n);
    return false;
  }
  // Goes in as the room in the array and is read back as the number of handles listed. With n =
  // 10, a result of 8 is accepted and count becomes 8, while 11 is refused because the array holds
  // only 10.
  uint32_t got = n;
  if (const int rc = pidb_get_all_ifh(list.get(), &got); rc != 0 || got > n) {
    VLANEA_DEBUG(VLANEA_DBG_FAIL, "eth ea replay: PIDB listing failed, rc %d\n", rc);
    trace<tp::replay_pidb_list_failed>(rc, got);
    return false;
  }
  count = got;
  return true;
}

void build_tree() {
  std::unique_ptr<uint32_t[]> list;
  uint32_t n = 0;
  const bool listed = pidb_handles(list, n);
  // Released before the listing's result is looked at, so a start that follows another start
  // without an end never keeps the earlier tree, even when the new listing failed.
  tree.release();
  if (!listed) return;
  const auto fill = [](replay_rec &rec) {
    pidb_port_attrs attrs{};
    // The callback returns nothing and so cannot reject a record: when the attributes cannot be
    // read, type, parent and L2 flag stay as they were handed in.
    if (ifh_2_port_attrs(rec.ifh, &attrs) != 0) return;
    rec.intf_type = attrs.intf_type;
    rec.parent = attrs.parent;
    rec.is_l2 = attrs.is_l2 != 0 ? 1 : 0;
  };
  // A tree that misses interfaces is no sound account of the card: the replay goes on without one.
  const auto insert_failed = [](uint32_t ifh, int rc) {
    VLANEA_DEBUG(VLANEA_DBG_FAIL, "eth ea replay: tree insert of ifh 0x%x failed, rc %d\n", ifh, rc);
    trace<tp::replay_tree_insert_failed>(ifh, rc);
    return false;
  };
  // Only the memory failure is reported here; a failed insert has already been traced by the
  // callback.
  if (tree.build(list.get(), n, fill, insert_failed) == eakit::replay_build::no_memory) {
    VLANEA_DEBUG(VLANEA_DBG_FAIL, "eth ea replay: ENOMEM for %u tree nodes\n", n);
    trace<tp::replay_no_memory>(kAllocTree, n);
  }
}

void replay_start() {
  VLANEA_DEBUG(VLANEA_DBG_PROGRESS, "eth ea replay started\n");
  REPLAY_FLAG = 1;
  // Whatever the build ran into, the object client's windows open.
  const bool built = hostos::c_entry_or(false, false, [] { return build_tree(), true; });
  if (!built) tree.release();
  eakit::open_windows(kWindows);
}

// The stale list: four arrays of the node count, filled in key order.
struct stale_list {
  // Index i names the same interface in all four arrays. The deletes work from this copy after the
  // walk has finished, so the tree is not being walked while interfaces are deleted.
  std::unique_ptr<uint32_t[]> ifh, parent, type;
  std::unique_ptr<uint8_t[]> is_l2;
  uint32_t count = 0, capacity = 0;
};

// Takes one stale record; 1 (the walk ends) when the list is full: more nodes than the tree counted.
int collect_stale(stale_list &s, const replay_rec &rec) {
  // Tested before the write: with a capacity of 3, the fourth record ends the walk and nothing is
  // stored past the arrays.
  if (s.count == s.capacity) return 1;
  s.ifh[s.count] = rec.ifh;
  s.parent[s.count] = rec.parent;
  s.type[s.count] = rec.intf_type;
  s.is_l2[s.count] = rec.is_l2;
  s.count++;
  return 0;
}

// Allocates the stale list; false (with the message of the array that failed) when memory runs out.
bool make_stale_list(stale_list &s, uint32_t n) {
  struct part {
    bool ok;
    const char *text;
    replay_alloc what;
  };
  s.ifh.reset(nothrow_array<uint32_t>(n));
  s.parent.reset(nothrow_array<uint32_t>(n));
  s.type.reset(nothrow_array<uint32_t>(n));
  s.is_l2.reset(nothrow_array<uint8_t>(n));
  // Holds the requested count, not the allocated one: for n = 0 each array has one element but the
  // capacity stays 0, so no record is taken.
  s.capacity = n;
  const part parts[] = {
      {bool(s.ifh), "ETHER-EA : ENOMEM for del_req ifh", kAllocIfh},
      {bool(s.parent), "ETHER-EA : ENOMEM for del_req parent", kAllocParent},
      {bool(s.type), "ETHER-EA : ENOMEM for del_req itnf_type", kAllocType},
      {bool(s.is_l2), "ETHER-EA : ENOMEM for del_req is_l2", kAllocIsL2},
  };
  // Reports only the first array that failed, in the order ifh, parent, type, is_l2. The arrays
  // that did succeed belong to the list and are freed with it.
  for (const part &p : parts) {
    if (p.ok) continue;
    VLANEA_DEBUG(VLANEA_DBG_FAIL, "%s", p.text);
    trace<tp::replay_no_memory>(p.what, n);
    return false;
  }
  return true;
}

// Picks the operation code of the delete message by interface class. Main ports give 12, a bundle
// 13, a BVI 14 and the four sub-interface types 15; another type gives 0, and sweep_one still
// sends the message with it.
uint8_t pm_delete_oper(uint32_t type) {
  switch (type) {
    case ETHER_INTF_TYPE_PHYSICAL:
    case ETHER_INTF_TYPE_CPRIOE:
    case ETHER_INTF_TYPE_CEMO_HUNDRED_GIGE:
      return 12;
    case ETHER_INTF_TYPE_BUNDLE:
      return 13;
    case ETHER_INTF_TYPE_L2_SUBIF_PHYSICAL:
    case ETHER_INTF_TYPE_L3_SUBIF_PHYSICAL:
    case ETHER_INTF_TYPE_L2_SUBIF_BUNDLE:
    case ETHER_INTF_TYPE_L3_SUBIF_BUNDLE:
      return 15;
    case ETHER_INTF_TYPE_BVI:
      return 14;
    default:
      return 0;
  }
}

// The sweep of a stale interface by its type.
void sweep_l2_sub(const replay_rec &r) {
  // The type says L2 but the record does not, so the interface is left alone. swept() applies the
  // same rule, which keeps sweep_owned away from it too.
  if (r.is_l2 == 0) {
    trace<tp::replay_sub_not_l2>(r.ifh);
    return;
  }
  dnx_ether_ea_bcmdpa_sub_intf_sweep_delete(r.ifh, r.parent, r.intf_type);
}
// Left to the host: an L3 sub-interface is never swept.
void keep_l3_sub(const replay_rec &) { trace<tp::replay_l3_sub_kept>(); }
void sweep_bvi(const replay_rec &r) {
  ofa::object<dpa_l3intf> o;
  if (!o) {
    trace<tp::replay_bvi_delete_failed>(r.ifh);
    return;
  }
  dpa_l3intf_set_key(o.get(), r.ifh);
  // An l3intf that is already missing comes back as 0 and is not traced as a failure here.
  if (const uint32_t rc = dnx_ether_ea_l3intf_delete(o.get(), r.ifh); rc != 0)
    trace<tp::replay_bvi_delete_failed>(r.ifh);
}
void sweep_port(const replay_rec &r) { dnx_ether_ea_dpa_port_delete(r.ifh, r.intf_type); }

// Types without a row, such as physical ports and bundles, go to sweep_port, which deletes them by
// their L2 port. A new type that must not be handled that way needs its own row.
constexpr eakit::sweep_row<replay_rec> kSweepRows[] = {
    {ETHER_INTF_TYPE_L2_SUBIF_PHYSICAL, sweep_l2_sub}, {ETHER_INTF_TYPE_L2_SUBIF_BUNDLE, sweep_l2_sub},
    {ETHER_INTF_TYPE_L3_SUBIF_PHYSICAL, keep_l3_sub},  {ETHER_INTF_TYPE_L3_SUBIF_BUNDLE, keep_l3_sub},
    {ETHER_INTF_TYPE_BVI, sweep_bvi},
};
constexpr eakit::sweep_hooks<replay_rec> kSweeps{[](const replay_rec &r) { return r.intf_type; }, kSweepRows,
                                                 sweep_port};

// Every consumer of the port mapper hears of the delete first.
void sweep_one(const replay_rec &r) {
  const uint32_t ifh = r.ifh;
  // Sent for each stale record, whatever the sweep by type then does with it.
  dnx_vlan_ea_pm_producer_send(kAllConsumers, pm_delete_oper(r.intf_type), &ifh, 1, nullptr, nullptr, nullptr, 0);
  VLANEA_DEBUG(VLANEA_DBG_PROGRESS, "deleting vlan interface 0x%08x\n", ifh);
  eakit::sweep_by_type(kSweeps, r);
}

// The stale L2 sub-interfaces, whose sweep takes their VLAN ranges along.
bool swept_with_ranges(uint32_t type, uint8_t is_l2) { return dnx_eth_plcy_l2_subintf_check(type) && is_l2 != 0; }

// Whether the sweep took a stale interface: the object its delete ends with is gone (an L2 sub-interface's
// l2intf, a BVI's l3intf, anything else's l2port). An L3 sub-interface and an L2 one without its flag are never
// swept.
bool swept(uint32_t ifh, uint32_t type, uint8_t is_l2) {
  // The sweep functions return nothing, so the outcome is found by reading the object back. This
  // line settles the types that are never deleted before any object is read.
  if (dnx_eth_plcy_l3_subintf_check(type) || (dnx_eth_plcy_l2_subintf_check(type) && is_l2 == 0)) return false;
  int rc = 0;
  if (dnx_eth_plcy_l2_subintf_check(type)) {
    ofa::object<dpa_l2intf> o;
    if (!o) return false;
    dpa_l2intf_set_key(o.get(), ifh);
    rc = dpa_l2intf_get(o.get());
  } else if (type == ETHER_INTF_TYPE_BVI) {
    ofa::object<dpa_l3intf> o;
    if (!o) return false;
    dpa_l3intf_set_key(o.get(), ifh);
    rc = dpa_l3intf_get(o.get());
  } else {
    ofa::object<dpa_l2port> o;
    if (!o) return false;
    dpa_l2port_set_key(o.get(), ifh);
    rc = dpa_l2port_get(o.get());
  }
  // Only a clear "not found" counts as swept. A successful read means the object is still there,
  // and another error proves nothing, so in both cases the interface keeps its extended LIFs and
  // ranges.
  return static_cast<uint32_t>(rc) == DPA_RC_NOT_FOUND;
}

// What else a swept interface owns on the NPU goes with it: its extended LIFs (one per NPU of the interface, or
// of its parent) and an L2 sub-interface's VLAN ranges. One the sweep could not take keeps them.
void sweep_owned(uint32_t ifh, uint32_t parent, uint32_t type, uint8_t is_l2,
                 const std::vector<vlanea_range_ref> &ranges) {
  // Must run after sweep_one for the same interface, since it judges by what that delete left
  // behind.
  if (!swept(ifh, type, is_l2)) return;
  // The host sends no policy for a stale interface, so a minimal one is put together from the
  // tree's record: type, parent and the L2 flag, with the valid mask set to match.
  eth_intf_policy_ext_type p{};
  p.valid_mask = ETH_PLCY_DECODE_MASK;
  p.intf_type = type;
  p.flags = is_l2 != 0 ? VLANEA_PLCY_FLAG_L2 : 0;
  p.parent = parent;
  uint32_t status = 0;
  // The outcome is not looked at: the VLAN ranges are released next whether or not the extended
  // LIFs went.
  dnx_ether_ea_extlif_delete(type, 1, &ifh, &p, &status);
  if (swept_with_ranges(type, is_l2)) vlanea_range_release(ifh, ranges, {});
}

// Clears the flag, copies the records that are still marked, deletes them one by one, then closes
// the windows and drops the tree. An end without a start finds no tree and goes straight to
// closing the windows.
void replay_end() {
  VLANEA_DEBUG(VLANEA_DBG_PROGRESS, "eth ea replay ended\n");
  REPLAY_FLAG = 0;
  stale_list stale;
  if (tree.exists() && make_stale_list(stale, tree.count())) {
    tree.walk_marked([&stale](const replay_rec &rec) { return collect_stale(stale, rec); });
    // The range objects are listed once for all stale interfaces: a swept L2 sub-interface takes its own along.
    std::vector<vlanea_range_ref> ranges;
    // Looks for the first stale interface that can own ranges, lists the range objects once for it
    // and stops. If there is none, the listing is skipped altogether.
    for (uint32_t i = 0; i < stale.count; i++) {
      if (!swept_with_ranges(stale.type[i], stale.is_l2[i])) continue;
      // Guarded on its own, so a failed listing does not keep the stale interfaces from being
      // deleted.
      hostos::c_entry([&] { vlanea_range_objects(ranges); });
      break;
    }
    // A failure inside one interface's delete ends that interface only.
    for (uint32_t i = 0; i < stale.count; i++)
      hostos::c_entry([&] {
        // The values follow the field order of replay_rec, where is_l2 comes before intf_type. The
        // final 1 is the mark, which each collected record carried.
        sweep_one(replay_rec{stale.ifh[i], stale.parent[i], stale.is_l2[i], stale.type[i], 1});
        sweep_owned(stale.ifh[i], stale.parent[i], stale.type[i], stale.is_l2[i], ranges);
      });
  }
  // Outside the branch above, so the windows opened at the start are closed even when there was no
  // tree or no memory for the list.
  eakit::close_windows(kWindows);
  tree.release();
}

uint64_t trans_id_l2port(const dpa_l2port *o) {
  // Starts at 0, which is what the traces show if the getter writes nothing. The two functions
  // below do the same for their object types.
  uint64_t t = 0;
  dpa_l2port_get_trans_id(o, &t);
  return t;
}
uint64_t trans_id_l2intf(const dpa_l2intf *o) {
  uint64_t t = 0;
  dpa_l2intf_get_trans_id(o, &t);
  return t;
}
uint64_t trans_id_l3intf(const dpa_l3intf *o) {
  uint64_t t = 0;
  dpa_l3intf_get_trans_id(o, &t);
  return t;
}

// The main-interface L2 flag (the attribute, absent reading as 0) and the created-as-L2 flag; false when either
// cannot be read.
bool port_is_l2(uint32_t ifh, bool &l2) {
  uint32_t main_flag = 0;
  if (const int rc =
          imc_s_attr_query(g_imc_conn_ctx, ifh, IMC_ATTR_GROUP_L2, IMC_ATTR_L2_MAIN, 1, sizeof main_flag, &main_flag);
      rc != 0 && rc != IMC_ERR_ABSENT) {  // absent: the flag was never set
    VLANEA_DEBUG(VLANEA_DBG_FAIL, "%s: Failed to check if interface 0x%x is L2 ", kPortSweep, ifh);
    trace<tp::replay_port_l2_query_failed>(ifh);
    return false;
  } else if (rc != 0) {
    // An absent attribute is a valid answer and reads as "not L2", whatever the query left in the
    // variable.
    main_flag = 0;
  }
  uint8_t created = 0;
  if (const int rc = imc_ifhandle_created_as_l2(ifh, &created); rc != 0) {
    VLANEA_DEBUG(VLANEA_DBG_FAIL, "imc_ifhandle_created_as_l2 failed ifh %#x, rc %d, %s", ifh, rc,
                 cerr_strerror(static_cast<uint32_t>(rc)));
    trace<tp::replay_port_created_l2_failed>(ifh, main_flag, rc);
    return false;
  }
  trace<tp::replay_port_l2_flags>(ifh, main_flag, created, 0);
  // Either flag is enough: main_flag 0 with created 1 still gives an L2 port. l2 is written only
  // on this path, so the caller must not use it after a false return.
  l2 = main_flag != 0 || created != 0;
  return true;
}

}  // namespace

int dnx_ether_ea_replay_tree_compare(const void *a, const void *b) { return eakit::replay_compare<replay_rec>(a, b); }

// Called with the handles the host has sent again. A record unmarked here is passed over by the
// walk in replay_end and so survives the sweep.
extern "C" void dnx_ether_ea_clear_mark(uint32_t count, const uint32_t *ifhs) { tree.clear_marks(count, ifhs); }

uint32_t dnx_eth_ea_plat_replay_notif(eth_ea_plat_conn_h_type, uint32_t flags, void *, uint32_t) {
  hostos::c_entry([flags] {
    VLANEA_DEBUG(VLANEA_DBG_PROGRESS, "enter %s, replay_flags 0x%x\n", "dnx_eth_ea_plat_replay_notif", flags);
  });
  // Start is tested before end, so a call that carries both, such as flags 0x3, opens the windows
  // before it closes them. Flags 0x4 only ends a replay, and flags without any of these bits do
  // nothing but write the debug line.
  if (flags & VLANEA_REPLAY_START) replay_start();
  if (flags & VLANEA_REPLAY_END) replay_end();
  return 0;
}

// The caller owns obj and must have set its key; ifh serves only the messages. A delete that
// returns an error is counted and traced as failed even when the code means "not found", and only
// then does ofa::delete_rc turn that code into 0.
uint32_t dnx_ether_ea_l3intf_delete(dpa_l3intf *obj, uint32_t ifh) {
  const int rc = dpa_l3intf_delete(obj);
  // Read from the object after the delete and before the result is checked, so that both the
  // success and the failure trace can carry it.
  const uint64_t trans = trans_id_l3intf(obj);
  if (rc != 0) {
    failed_delete_l3intf_number_update();
    VLANEA_DEBUG(VLANEA_DBG_FAIL, "bcmdpa l3 intf  delete failed ifh: (0x%x) %s dpa_trans_id,%u", ifh,
                 cerr_strerror(static_cast<uint32_t>(rc)), static_cast<unsigned>(trans));
    trace<tp::replay_l3intf_delete_failed>(ifh, rc, trans);
    return ofa::delete_rc(static_cast<uint32_t>(rc));
  }
  successful_delete_l3intf_number_update();
  VLANEA_DEBUG(VLANEA_DBG_PROGRESS, "bcmdpa l3 intf delete ifh: (0x%x) response =Success ", ifh);
  trace<tp::replay_l3intf_deleted>(ifh, trans);
  return 0;
}

// Two results have to be checked: rc tells whether the bulk call itself worked, status what became
// of the one entry in it. A call that returns 0 can still carry a failed entry.
uint32_t dnx_eth_ea_sub_intf_pidb_delete(uint32_t ifh) {
  uint32_t status = 0, left = 1;
  if (const int rc = dpa_pidb_if_entry_bulk_delete(&ifh, 1, &status, &left); rc != 0) {
    VLANEA_DEBUG(VLANEA_DBG_FAIL, "[%s][pidb delete failed for 0x%lx][rc = %d]", kPidbDelete,
                 static_cast<unsigned long>(ifh), rc);
    trace<tp::replay_sub_pidb_call_failed>(ifh, rc);
    return static_cast<uint32_t>(rc);
  }
  if (status == 0) return 0;
  VLANEA_DEBUG(VLANEA_DBG_FAIL, "[%s][pidb delete failed for 0x%lx][status = %d]", kPidbDelete,
               static_cast<unsigned long>(ifh), static_cast<int>(status));
  if (status == kPidbGone || status == kPidbGoneAlt) return 0;  // nothing left to delete
  trace<tp::replay_sub_pidb_entry_failed>(ifh, status);
  return status;
}

// Runs from lookups to deletes: both LIFs must be found and the l2intf read before anything
// changes. The PIDB entry goes near the end, so an early return leaves it in place and a later
// replay start can list the interface again. Nothing is returned; swept() reads the l2intf back to
// learn the outcome.
void dnx_ether_ea_bcmdpa_sub_intf_sweep_delete(uint32_t ifh, uint32_t parent, uint32_t intf_type) {
  const auto lifh = static_cast<unsigned long>(ifh);
  // Preset to the "no LIF" value, so a lookup that succeeds without delivering a handle is still
  // caught by the second check.
  uint32_t l2_lif = kNoLif;
  if (const int rc = ifh_2_l2_lif(ifh, &l2_lif); rc != 0) {
    VLANEA_DEBUG(VLANEA_DBG_FAIL, "[%s][IFH 0x%lx][failed to get subif data]", kSubSweep, lifh);
    trace<tp::replay_sub_no_l2_lif>(ifh, rc);
    return;
  }
  if (l2_lif == kNoLif) {
    VLANEA_DEBUG(VLANEA_DBG_FAIL, "[%s][IFH 0x%lx][NULL obj handle]", kSubSweep, lifh);
    return;
  }
  // Only the success of this lookup matters: a parent without a LIF ends the sweep while the
  // sub-interface is still untouched.
  uint32_t parent_lif = 0;
  if (const int rc = ifh_2_lif(parent, &parent_lif); rc != 0) {
    VLANEA_DEBUG(VLANEA_DBG_FAIL, "[%s][IFH 0x%lx][failed to get lif and l2_port_obj_lh]", kSubSweep, lifh);
    trace<tp::replay_sub_no_parent_lif>(ifh, rc);
    return;
  }
  uint32_t npu = 0;
  if (ifh_2_npu_id(ifh, &npu) != 0)
    VLANEA_DEBUG(VLANEA_DBG_FAIL, "[%s][IFH 0x%lx][failed to get npu details]", kSubSweep, lifh);

  ofa::object<dpa_l2intf> o;
  if (!o) return;
  dpa_l2intf_set_key(o.get(), ifh);
  // Fills the object that the delete later uses, and makes the match criteria readable. They have
  // to be fetched now, because the parent's port field is updated from them once the l2intf is
  // gone.
  if (dpa_l2intf_get(o.get()) != 0) return;
  uint32_t criteria = 0;
  dpa_l2intf_get_match_criteria(o.get(), &criteria);

  // Writes an all-zero rewrite over the interface's PIDB record. A failure is traced but does not
  // stop the delete.
  const pidb_vlan_rewrite none{};
  if (const int rc = dpa_pidb_set_vlan_rewrite(ifh, &none); rc != 0) trace<tp::replay_sub_rewrite_failed>(ifh, rc);

  // The level depends on what the sub-interface sits on: a physical parent and a bundle have
  // separate settings. dnx_ether_ea_dpa_port_delete makes the same choice for L2 main interfaces.
  dpa_l2intf_set_gport_id_lif_rid_level(o.get(), intf_type == ETHER_INTF_TYPE_L2_SUBIF_PHYSICAL
                                                     ? syspro_grid_get_l2_intf_subintf_lif_rid_level()
                                                     : syspro_grid_get_bdl_lif_rid_level());
  dpa_l2intf_set_free_grid_res(o.get(), 1);
  dnx_cfmnonoff_update_mp_entries(ifh, 1);
  dnx_cfm_mark_lmep_deleted(ifh);

  const int rc = dpa_l2intf_delete(o.get());
  const uint64_t trans = trans_id_l2intf(o.get());
  if (rc != 0) {
    failed_delete_l2intf_number_update();
    VLANEA_DEBUG(VLANEA_DBG_FAIL, "[%s][IFH 0x%lx][subif delete failed]", kSubSweep, lifh);
    trace<tp::replay_sub_delete_failed>(ifh, rc, trans);
    // Stops here so that the QoS destination and the PIDB entry outlive an l2intf that could not
    // be deleted.
    return;
  }
  successful_delete_l2intf_number_update();
  VLANEA_DEBUG(VLANEA_DBG_PROGRESS, "[%s][IFH 0x%lx][subif delete passed] [dpa_trans_id,%u]", kSubSweep, lifh,
               static_cast<unsigned>(trans));
  trace<tp::replay_sub_deleted>(ifh, trans);

  if (intf_type == ETHER_INTF_TYPE_L2_SUBIF_PHYSICAL) {
    if (dpa_is_hqos_enabled()) {
      dpa_qosea_destmap_del rec{};
      rec.ifh = ifh;
      int32_t result = 0;
      int drc = dpa_qosea_lib_delete_destmap(&rec, 1, &result);
      // The call's own code and the code for the single record are folded into one: the record's
      // result counts only when the call returned 0.
      if (drc == 0) drc = result;
      if (drc != 0) {
        VLANEA_DEBUG(VLANEA_DBG_FAIL, "qosea destmap delete failed ifh: (0x%x) %s", ifh,
                     cerr_strerror(static_cast<uint32_t>(drc)));
        trace<tp::replay_sub_destmap_failed>(ifh, drc);
        VLANEA_DEBUG(VLANEA_DBG_FAIL, "[%s][IFH 0x%lx][failed to delete destination]", kSubSweep, lifh);
        // The l2intf is already gone at this point, but the PIDB entry and the parent's port field
        // stay as they are.
        return;
      }
      VLANEA_DEBUG(VLANEA_DBG_PROGRESS, "qosea destmap delete succeeded ifh: (0x%x) %s", ifh, cerr_strerror(0));
    } else {
      VLANEA_DEBUG(VLANEA_DBG_PROGRESS,
                   "HQoS mode not enabled. Ignoring DSP deletion for physical sub-interface");
    }
  } else {
    uint16_t lag_id = 0;
    // The id itself is not used further; a parent whose LAG id cannot be found ends the sweep
    // before the PIDB delete.
    if (dnx_ether_ea_is_j2() && dnx_eth_ea_get_parent_lag_id(ifh, &lag_id) != 0) return;
    if (!dpa_is_hqos_enabled())
      VLANEA_DEBUG(VLANEA_DBG_PROGRESS, "HQoS mode not enabled. Ignoring DSPA %s for bundle sub-interface",
                   "deletion");
  }

  // A failure here is traced only, because the parent's port field still has to follow the l2intf
  // that was deleted.
  if (const uint32_t rc = dnx_eth_ea_sub_intf_pidb_delete(ifh); rc != 0) {
    VLANEA_DEBUG(VLANEA_DBG_FAIL, "[%s][IFH 0x%lx][pidb delete failed]", kSubSweep, lifh);
    trace<tp::replay_sub_pidb_failed>(ifh, rc);
  }
  // An untagged (2) or default (8) sub-interface has its own field on the parent port, which is
  // updated now that the sub-interface is gone. Other criteria leave the parent alone.
  if (criteria == kCriteriaUntagged)
    dnx_ether_ea_bcmdpa_update_port_field(parent, kFieldNoUntagged);
  else if (criteria == kCriteriaDefault)
    dnx_ether_ea_bcmdpa_update_port_field(parent, kFieldNoDefault);
}

// Deletes a main interface in an order set by its mode. An L2 port loses its l2port first and its
// l2intf second. An L3 port loses its l3intf before the l2port on an OFA-compliant platform, and
// after it elsewhere.
void dnx_ether_ea_dpa_port_delete(uint32_t ifh, uint32_t intf_type) {
  // All four are allocated up front, so running out of memory ends the call before anything has
  // been deleted. One l2port object takes the read, while the other carries just the key and the
  // level into the delete.
  ofa::object<dpa_l2port> read, del;
  ofa::object<dpa_l2intf> l2;
  ofa::object<dpa_l3intf> l3;
  if (!read || !del || !l2 || !l3) return;
  dpa_l2port_set_key(read.get(), ifh);
  // Without an l2port there is nothing to sweep, so a repeated call ends here.
  if (dpa_l2port_get(read.get()) != 0) return;
  uint32_t npu = 0;
  if (ifh_2_npu_id(ifh, &npu) != 0)
    VLANEA_DEBUG(VLANEA_DBG_FAIL, "[%s][ifh: (0x%x)][failed to get npu details]", kPortSweep, ifh);
  bool l2_mode = false;
  if (!port_is_l2(ifh, l2_mode)) return;

  // Stays 0 for an L2 interface that is neither a bundle nor one of the three port types below.
  uint32_t rid = 0;
  if (l2_mode) {
    dpa_l2intf_set_key(l2.get(), ifh);
    if (intf_type == ETHER_INTF_TYPE_BUNDLE)
      rid = syspro_grid_get_bdl_lif_rid_level();
    else if (intf_type == ETHER_INTF_TYPE_PHYSICAL || intf_type == ETHER_INTF_TYPE_CPRIOE ||
             intf_type == ETHER_INTF_TYPE_CEMO_HUNDRED_GIGE)
      rid = syspro_grid_get_l2_intf_subintf_lif_rid_level();
  } else {
    dpa_l3intf_set_key(l3.get(), ifh);
    rid = syspro_grid_get_l2_lif_rid_level();
  }
  // The level goes on the object read and on the one the delete carries.
  dpa_l2port_set_lif_rid_level(read.get(), rid);
  dpa_l2port_set_key(del.get(), ifh);
  dpa_l2port_set_lif_rid_level(del.get(), rid);

  // The default policer is deleted here only for non-bundle interfaces, and only while both the
  // policer statistics setting and dynamic policer allocation read 0.
  if (intf_type != ETHER_INTF_TYPE_BUNDLE && syspro_qosea_get_policer_stats_rm_enabled(dnx_ether_ea_get_rack(), npu) == 0 &&
      syspro_qosea_get_dynamic_policer_allocation() == 0) {
    if (const int rc = dpa_qosea_lib_default_policer_delete(ifh); rc != 0) {
      VLANEA_DEBUG(VLANEA_DBG_FAIL, "dpa_qosea_lib_default_policer_delete failed ifh: (0x%x) %s", ifh,
                   cerr_strerror(static_cast<uint32_t>(rc)));
      trace<tp::replay_port_policer_failed>(ifh, rc);
      // A policer that is already missing maps to 0 and the delete goes on; another error stops it
      // with the l2port still in place.
      if (ofa::delete_rc(static_cast<uint32_t>(rc)) != 0) return;
    } else {
      VLANEA_DEBUG(VLANEA_DBG_PROGRESS, "dpa_qosea_lib_default_policer_delete ifh: (0x%x)  successful", ifh);
    }
  }

  const bool ofa_compliant = syspro_config_get_is_platform_ofa_compliant() != 0;
  // The tests run left to right, so the l3intf delete is attempted only for an L3 port on a
  // compliant platform. If it fails, the l2port is kept.
  if (!l2_mode && ofa_compliant && dnx_ether_ea_l3intf_delete(l3.get(), ifh) != 0) return;

  const int rc = dpa_l2port_delete(del.get());
  const uint64_t trans = trans_id_l2port(del.get());
  if (rc != 0) {
    VLANEA_DEBUG(VLANEA_DBG_FAIL, "bcmdpa l2 port delete failed ifh: (0x%x) %sdpa_trans_id,%u", ifh,
                 cerr_strerror(static_cast<uint32_t>(rc)), static_cast<unsigned>(trans));
    trace<tp::replay_port_l2port_failed>(ifh, rc, trans);
    failed_delete_l2port_number_update();
    // A missing l2port is counted as a failed delete, yet the rest of the cleanup still runs.
    // Another error ends it here.
    if (ofa::delete_rc(static_cast<uint32_t>(rc)) != 0) return;
  } else {
    successful_delete_l2port_number_update();
    VLANEA_DEBUG(VLANEA_DBG_PROGRESS, "bcmdpa l2 port delete ifh: (0x%x)response= dpa_trans_id,%u", ifh,
                 static_cast<unsigned>(trans));
  }
  trace<tp::replay_port_l2port_deleted>(ifh, trans);

  if (!l2_mode) {
    // On a compliant platform the l3intf went before the l2port, so only the trace is left to
    // write. Elsewhere it is deleted now, and the final trace appears only if that worked.
    if (ofa_compliant)
      trace<tp::replay_port_deleted>(ifh, trans);
    else if (dnx_ether_ea_l3intf_delete(l3.get(), ifh) == 0)
      trace<tp::replay_port_deleted>(ifh, trans);
    return;
  }
  uint32_t l2_lif = kNoLif;
  if (const int lrc = ifh_2_l2_lif(ifh, &l2_lif); lrc != 0) {
    VLANEA_DEBUG(VLANEA_DBG_FAIL, "%s: get lif failed ifh: (0x%x) %s", kPortSweep, ifh,
                 cerr_strerror(static_cast<uint32_t>(lrc)));
    return;
  }
  // Without an L2 LIF no l2intf delete is tried, although the l2port is already gone by now.
  if (l2_lif == kNoLif) {
    VLANEA_DEBUG(VLANEA_DBG_FAIL, "[%s][IFH 0x%lx][NULL obj handle]", kPortSweep, static_cast<unsigned long>(ifh));
    return;
  }
  dnx_cfmnonoff_update_mp_entries(ifh, 1);
  dnx_cfm_mark_lmep_deleted(ifh);
  const int drc = dpa_l2intf_delete(l2.get());
  if (drc != 0) {
    VLANEA_DEBUG(VLANEA_DBG_FAIL, "%s: dpa_l2intf_delete failed ifh: (0x%x) %sdpa_trans_id,%u", kPortSweep, ifh,
                 cerr_strerror(static_cast<uint32_t>(drc)), static_cast<unsigned>(trans_id_l2intf(l2.get())));
    failed_delete_l2intf_number_update();
    return;
  }
  successful_delete_l2intf_number_update();
  // Carries the transaction id of the l2port delete, not that of the l2intf.
  trace<tp::replay_port_deleted>(ifh, trans);
}
