// Replay as mark and sweep: the start lists every physical interface the PIDB holds, marked; the host creates again
// what it still has (clearing marks); the end deletes what stayed marked. The delete-all clears the vether server's
// records of a set of NPUs once the server, a resync and the NPU mask have all asked for it, then replays.
#include <cstdlib>
#include <new>
#include <vector>

#include "hostos/cerr/cerr.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/pidb/pidb.h"
#include "hostos/qosclient/qosclient.h"
#include "hostos/vether/vether.h"
#include "mainportea.h"
#include "mainportea_port.h"
#include "portcodes/portcodes.h"
#include "portstats/front.h"

namespace mainportea {

namespace {

// The nodes, root and count live in the agent state, so the tree dpa_vether_ea_trigger_replay
// builds is still there when creates call replay_tree_take and when dpa_vether_ea_replay_end
// sweeps it.
eakit::replay_tree<vee_replay_rec> tree() {
  agent_state &st = state();
  return {st.replay_nodes, st.replay_root, st.replay_count};
}

// The stale interface's vether record, VOQ, statistics, PIDB record and port object; the MAC-port plug-in hears
// nothing of it.
void sweep_one(uint32_t ifh, uint32_t parent) {
  // Read while the PIDB still holds the record, which main_intf_pidb_delete removes further down.
  // If the lookup fails, the zeroed info sends channel 0 and the sweep goes on.
  dpa_pidb_ifinfo info{};
  if (dpa_ifh_2_ifinfo(ifh, 0, 0, &info) != 0) info = dpa_pidb_ifinfo{};
  uint64_t stat_handle = 0;
  (void)ifh_2_ether_stat_handle(ifh, &stat_handle);

  vether_intf_delete_rec rec{};
  rec.ifh = ifh;
  rec.parent_ifh = parent;
  rec.ilkn_channel = static_cast<uint8_t>(info.ilkn_channel);
  // A failure here or in the VOQ and PIDB steps below is logged or traced but does not stop the
  // sweep, so one refusal does not leave the other services holding the stale interface.
  if (int rc = vether_interface_delete(1, &rec); rc != 0) {
    VEE_ERR("vether delete failed for ifh 0x%x, error: %s", ifh, cerr_strerror(static_cast<uint32_t>(rc)));
    trace<tp::sweep_vether_failed>(ifh, static_cast<uint32_t>(rc));
  } else {
    VEE_EVT("vether delete completed for ifh 0x%x:", ifh);
  }
  int32_t result = 0;
  const int voq_rc = dpa_qosea_lib_delete_if_default_voq(&ifh, 1, &result);
  // Two codes come back, the call's own and the one in result; either one counts, so voq_rc 0 with
  // result 5 is traced as a failure.
  if (voq_rc != 0 || result != 0)
    trace<tp::sweep_voq_failed>(ifh, static_cast<uint32_t>(voq_rc), static_cast<uint32_t>(result));
  VEE_EVT("qos delete completed for ifh 0x%x: %s :  %s\n", ifh, cerr_strerror(static_cast<uint32_t>(voq_rc)),
          cerr_strerror(static_cast<uint32_t>(result)));
  vether_plat_intf_stats_delete(1, &ifh, &stat_handle);
  if (cerrno rc = main_intf_pidb_delete(ifh); rc != 0) {
    VEE_ERR("failed to delete pidb for ifh: 0x%x rc 0x%x\n", ifh, rc);
    trace<tp::sweep_pidb_failed>(ifh, rc);
  } else {
    VEE_EVT("pidb delete completed for ifh 0x%x\n", ifh);
  }
  uint8_t unit = 0;
  uint16_t pp_port = 0;
  // Without the unit and PP port, neither the port object nor the table slot can be found, so the
  // sweep ends here; the deletes above stand.
  if (int rc = dpa_fwdlib_get_unit_pp_port_id_from_ifh(ifh, &unit, &pp_port); rc != 0) {
    trace<tp::sweep_unit_failed>(ifh, static_cast<uint32_t>(rc));
    return;
  }
  vee_dpa_port_delete(ifh, unit, pp_port);
  // The bounds are tested before the table is indexed, and the slot is cleared only while it still
  // names this handle: an entry that now belongs to another interface stays.
  if (unit < kUnits && pp_port < kPpPorts && state().ifh_table[unit][pp_port] == ifh)
    state().ifh_table[unit][pp_port] = 0;
}

// Parallel lists: parents[i] belongs to ifhs[i], so both must grow together.
struct stale_list {
  std::vector<uint32_t> ifhs, parents;
};

// A marked node of the walk: its handle and parent join the stale list. 0: go on walking.
int dpa_vether_ea_collect_marked_cb(stale_list &out, const vee_replay_rec &rec) {
  out.ifhs.push_back(rec.ifh);
  out.parents.push_back(rec.parent_ifh);
  return 0;
}

void sweep_delete_interface(const stale_list &stale) {
  VEE_EVT("received request to delete %d main interfaces\n", static_cast<int>(stale.ifhs.size()));
  for (size_t i = 0; i < stale.ifhs.size(); i++) sweep_one(stale.ifhs[i], stale.parents[i]);
}

}  // namespace

// Clearing the mark is what spares an interface from the sweep. The node stays in the tree, so a
// second create of the same handle is answered with held again.
replay_hit replay_tree_take(uint32_t ifh) {
  const auto t = tree();
  if (!t.exists()) return replay_hit::no_tree;
  vee_replay_rec *rec = t.find(ifh);
  if (rec == nullptr) return replay_hit::not_held;
  rec->mark = 0;
  return replay_hit::held;
}

}  // namespace mainportea

using namespace mainportea;

extern "C" {

int dpa_vether_ea_ifh_compare(const void *a, const void *b) { return eakit::replay_compare<vee_replay_rec>(a, b); }

// On success the caller owns *ifhs and frees it. On failure the outputs stay 0 and null, so there
// is nothing to free.
cerrno dpa_vether_ea_fetch_all_phy_idbs(int32_t *count, uint32_t **ifhs) {
  *count = 0;
  *ifhs = nullptr;
  uint32_t n = 0;
  const int rc = pidb_get_cnt_phy_ifh(&n);
  VEE_EVT("phy_intf_count = %d", static_cast<int>(n));
  // Two cases share this return: a failed count gives its code, while an empty PIDB gives 0 with a
  // null list, which callers must accept as success.
  if (rc != 0 || n == 0) return static_cast<cerrno>(rc);
  auto *list = static_cast<uint32_t *>(std::calloc(n, sizeof(uint32_t)));
  if (list == nullptr) {
    VEE_ERR("Failed to calloc for phy_intf_array");
    return CERR_POSIX_ENOMEM;
  }
  // n goes in by address and is read again afterwards, so the count handed out is the one this
  // call leaves, not the earlier one.
  if (int r = pidb_get_all_phy_ifh(list, &n); r != 0) {
    VEE_ERR("pidb_get_all_phy_ifh failed");
    std::free(list);
    return static_cast<cerrno>(r);
  }
  *count = static_cast<int32_t>(n);
  *ifhs = list;
  return 0;
}

// Borrows ifhs; the caller frees it. The tree, the statistics marks and the port replay start all
// come before the host is asked to replay, because the creates that follow look their handles up
// in the tree.
void dpa_vether_ea_trigger_replay(int32_t count, const uint32_t *ifhs) {
  VEE_EVT("enter \n");
  trace<tp::replay_enter>(static_cast<uint32_t>(count));
  auto t = tree();
  // Leftovers come from a replay whose end, which releases the tree, never ran. Building on top of
  // them would mix old marks with new ones.
  if (t.exists() || state().replay_nodes != nullptr) {
    VEE_EVT("found stale data..removing it");
    t.release();
  }
  // With an empty list no tree is built and creates get no_tree, yet the host is still asked to
  // replay.
  if (count > 0 && ifhs != nullptr) {
    const auto built = t.build(
        ifhs, static_cast<uint32_t>(count),
        [](vee_replay_rec &rec) {
          pidb_port_attrs attrs{};
          if (ifh_2_port_attrs(rec.ifh, &attrs) == 0) rec.parent_ifh = attrs.parent;
        },
        [](uint32_t ifh, int) {
          // The PIDB listed a handle twice: the first entry stands.
          trace<tp::replay_duplicate_ifh>(ifh);
          return true;
        });
    if (built == eakit::replay_build::no_memory) {
      // No tree and nobody told: the next replay tries again.
      VEE_ERR("ENOMEM for ifh_node_array");
      trace<tp::replay_no_memory>(static_cast<uint32_t>(count));
      return;
    }
  }
  // A failure here returns before the host is asked to replay, whereas a failed port replay start
  // below is only logged.
  if (cerrno rc = vether_stats_mark_all_idbs(); rc != 0) {
    VEE_ERR("Mark all vether stats idb failed with error: %s", cerr_strerror(rc));
    return;
  }
  if (int rc = dpa_l1port_replay_start(); rc != 0) VEE_ERR("dpa_dpa_l1_port_replay_start failed..rc = %d", rc);
  // The entry runs its first replay before mac_port_load fills mac_ops, so a missing hook is
  // normal.
  if (vee_mac_port_replay_hook_fn hook = state().mac_ops.replay_start; hook != nullptr)
    trace<tp::replay_mac_start_result>(hook());
  const uint32_t rc = eth_intf_ea_replay(vee_pd_hdl);
  if (rc != 0)
    VEE_ERR("eth_intf_ea_replay failed");
  else
    VEE_EVT("eth_intf_ea_replay successful");
  trace<tp::replay_host_result>(rc);
}

void dpa_vether_ea_replay_cb(void *) {
  int32_t count = 0;
  uint32_t *ifhs = nullptr;
  if (dpa_vether_ea_fetch_all_phy_idbs(&count, &ifhs) != 0) {
    VEE_ERR("Failed to fetch IDBs");
    return;
  }
  dpa_vether_ea_trigger_replay(count, ifhs);
  std::free(ifhs);
}

void dpa_vether_ea_replay_end(void *arg) {
  VEE_EVT("enter \n");
  if (arg == nullptr) {
    VEE_ERR(" Null args Pointer Encountered.");
    return;
  }
  // Closes the gate in dpa_vether_ea_delete_all_interface_svr until a notification brings a
  // nonzero mask.
  state().npu_mask = 0;
  auto t = tree();
  stale_list stale;
  stale.ifhs.reserve(t.count());
  stale.parents.reserve(t.count());
  // Marked nodes are copied out first, so nothing is deleted during the walk. If the tree held A,
  // B and C and the host created A and C again, only B is listed.
  t.walk_marked([&stale](const vee_replay_rec &rec) { return dpa_vether_ea_collect_marked_cb(stale, rec); });
  sweep_delete_interface(stale);
  t.release();

  if (vether_replay_end() != 0) VEE_ERR("replay end failed");
  if (int rc = dpa_l1port_replay_end(); rc != 0) VEE_ERR("dpa_dpa_l1_port_replay_end failed..rc = %d", rc);
  if (vether_stats_sweep_all_idbs() != 0) VEE_ERR("vether_sweep_all_idbs failed");
  VEE_EVT("vee replay end");
  trace<tp::replay_end>(static_cast<uint32_t>(stale.ifhs.size()));
  if (vee_mac_port_replay_hook_fn hook = state().mac_ops.replay_end; hook != nullptr)
    trace<tp::replay_mac_end_result>(hook());
}

void dpa_vether_ea_delete_all_interface_svr(void) {
  agent_state &st = state();
  // Each of the three triggers calls this, in whatever order they come, and the last one passes.
  // For example, the server's request and a resync both wait, then a mask of 0x3 lets the delete
  // run.
  if (st.npu_mask == 0 || !st.resync_pending || !st.npu_mask_rcvd || !st.svr_delete_all_req) {
    trace<tp::delete_all_waiting>(st.npu_mask);
    return;
  }
  int32_t count = 0;
  uint32_t *ifhs = nullptr;
  if (dpa_vether_ea_fetch_all_phy_idbs(&count, &ifhs) != 0) {
    VEE_DBG_IN(err, "dpa_vether_ea_issu_delete_interfaces", "Failed to fetch IDBs");
    return;
  }
  for (int32_t i = 0; i < count; i++) {
    const uint32_t ifh = ifhs[i];
    dpa_pidb_ifinfo info{};
    if (int rc = dpa_ifh_2_ifinfo(ifh, 0, 0, &info); rc != 0) {
      VEE_ERR("PIDB entry of IFH(0x%x) has returned cerrno 0x%x: %s", ifh, static_cast<uint32_t>(rc),
              cerr_strerror(static_cast<uint32_t>(rc)));
      continue;
    }
    // With a notified mask of 0x2, an interface on 0x1 gives 0 and is kept; one on 0x3 gives 0x2
    // and is deleted.
    if ((info.npu_mask & st.npu_mask) == 0) {
      trace<tp::delete_all_kept>(ifh);
      continue;
    }
    vether_intf_delete_rec rec{};
    rec.ifh = ifh;
    rec.parent_ifh = info.parent_ifh;
    rec.ilkn_channel = static_cast<uint8_t>(info.ilkn_channel);
    // Only the vether record goes; the PIDB record and port object stay, and the replay below
    // marks the same handles.
    const int rc = vether_interface_delete(1, &rec);
    if (rc != 0) {
      VEE_ERR("delete failed for ifh 0x%x ,parent ifh 0x%x rc %s", ifh, info.parent_ifh,
              cerr_strerror(static_cast<uint32_t>(rc)));
      trace<tp::delete_all_failed>(ifh, info.parent_ifh, static_cast<uint32_t>(rc));
    } else {
      VEE_EVT("delete for ifh 0x%x ,parent ifh 0x%x rc %s", ifh, info.parent_ifh, cerr_strerror(0));
      trace<tp::delete_all_done>(ifh, info.parent_ifh, 0u);
    }
  }
  // Uses up the resync, so a later mask or server request waits for a new one. The replay gets the
  // whole list, kept and skipped interfaces included.
  st.resync_pending = false;
  dpa_vether_ea_trigger_replay(count, ifhs);
  std::free(ifhs);
}

void dpa_vether_ea_svr_delete_all_cb(void *) {
  state().svr_delete_all_req = true;
  dpa_vether_ea_delete_all_interface_svr();
}

void dpa_vether_ea_dpa_cb(void *, const dpa_notify_msg *msg) {
  if (msg == nullptr) return;
  const uint32_t type = msg->type;
  VEE_EVT("received notification[%d] from DPA", static_cast<int>(type));
  switch (type) {
    case DPA_NOTIFY_RESYNC:
      state().resync_pending = true;
      trace<tp::resync_notif>();
      dpa_vether_ea_delete_all_interface_svr();
      break;
    case DPA_NOTIFY_NPU_MASK:
      state().npu_mask = static_cast<uint32_t>(dpa_notify_msg_get_npu_mask(msg));
      trace<tp::npu_mask_notif>(state().npu_mask);
      // Mask and flag are both set before the gate is tried, since it checks both.
      state().npu_mask_rcvd = true;
      dpa_vether_ea_delete_all_interface_svr();
      break;
    case DPA_NOTIFY_NPU_UP:
    case DPA_NOTIFY_NPU_DOWN: {
      const uint32_t npu = dpa_notify_msg_get_npu_id(msg);
      if (type == DPA_NOTIFY_NPU_UP)
        trace<tp::npu_up_notif>(npu);
      else
        trace<tp::npu_down_notif>(npu);
      // Ports compare the low 8 bits of their device: an id of 8 or more matches none.
      if (npu <= 0xff) dpa_vether_npu_notify_handler(static_cast<uint8_t>(npu), type == DPA_NOTIFY_NPU_UP ? 1 : 0);
      break;
    }
    case DPA_NOTIFY_21:
      trace<tp::npu_21_notif>(dpa_notify_msg_get_npu_id(msg));
      break;
    default:
      break;
  }
}

}  // extern "C"
