// The policy client's modify callback (see qosea_modify.h): Verify, Apply and Rollback over the local targets of
// one change, their statuses to the client, the changed egress VOQ data to the other nodes, and the put-back of
// the old policy after a failed Apply. A pass keeps its first failure: a later success never hides it.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "hostos/cerr/cerr.h"
#include "hostos/featmgr/featmgr.h"
#include "hostos/policy/policy.h"
#include "hostos/syspro/syspro.h"
#include "qosea_core.h"
#include "qosea_distrib.h"
#include "qosea_hw.h"
#include "qosea_modify.h"
#include "qosea_policy.h"
#include "qosea_tp.h"

namespace {

// Carries one policy change over the client's target list, as a Verify, Apply or Rollback pass
// chosen by the handler at the end. The handler collects the policy data, name and checksum in a
// modify_call, which the passes share and which also carries the client's error string. Each pass
// maps an entry to a pass_target, builds a request, runs it and reports a status. Apply calls the
// rollback pass itself when a target or the notice to the other nodes fails. The handler brackets
// the passes with the feature manager's start and done calls and clears the CEM target counts
// afterwards.
constexpr uint32_t kStrSize = QOS_CLIENT_ERR_STR_SIZE;
constexpr uint32_t kVoqMod = 2;
constexpr uint16_t kAllNodes = 0xFFFF;


// Keeps the earlier failure: (0, 5) gives 5 and (5, 7) gives 5.
uint32_t first_of(uint32_t a, uint32_t b) { return a != 0 ? a : b; }

// What every pass shares: the change and its policy.
struct modify_call {
  uint32_t tid;
  qos_client_target_info *info;
  void *pdatahd;
  const char *policy_name;
  // Taken from the policy data when the handler is entered; the rollback pass works on a copy of
  // the call with a checksum of its own.
  uint8_t checksum[16];
  // The client's buffer of kStrSize bytes, written by Apply and Rollback when a target fails.
  char *error_str;
};

// One target of the pass, with the CEM mapping applied.
struct pass_target {
  // Points into the client's array, so a pass_target must not outlive the callback.
  const qos_client_target_array *entry;
  uint32_t ifh;      // the internal handle of a CEM interface, else the entry's
  uint32_t cem_ifh;  // the entry's handle of a CEM interface, else 0
  uint32_t direction;
};

pass_target target_of(const qos_client_target_array &e) {
  pass_target t{&e, e.ifh, 0, dpa_qosea_client_dir_2_dir(e.client_dir)};
  if (dpa_qosea_is_cem_interface(e.ifh)) {
    t.ifh = dpa_qosea_cem_internal_ifh_get(e.ifh);
    t.cem_ifh = e.ifh;
  }
  return t;
}

// Clears the request first, so a Verify request, filled without checksum, carries zeros there. A
// policy name longer than the field is cut but stays terminated.
void req_fill(modify_req *req, const modify_call &c, const pass_target &t, uint32_t action, bool with_checksum) {
  memset(req, 0, sizeof *req);
  req->action = action;
  req->target.target_type = t.entry->tgt_type;
  req->target.ifh = t.ifh;
  req->target.ma_caps = dpa_qosea_client_dir_2_ma_caps_type(t.entry->client_dir);
  req->pmaphd = c.info->policy_hd;
  req->pdatahd = reinterpret_cast<uintptr_t>(c.pdatahd);
  snprintf(req->policy_name, sizeof req->policy_name, "%s", c.policy_name);
  req->walk_flags = c.info->modify_flags;
  if (with_checksum) memcpy(req->pol_checksum, c.checksum, sizeof req->pol_checksum);
}

void send_status(const modify_call &c, uint32_t flags, const qos_client_status_info &st, uint32_t ifh,
                 uint32_t client_dir, uint32_t action) {
  // A status the client does not accept is logged and traced, but does not change the outcome of
  // the pass: the hardware work it reports is already done.
  const int rc = qos_client_modify_status(c.tid, reinterpret_cast<void *>(static_cast<uintptr_t>(c.info->policy_hd)),
                                          flags, st);
  if (rc == 0) return;
  QOSEA_DBG(ERR, __LINE__,
            "qos_client_modify_status() failed. target #%u status_info.process_error_str: %s, QoS client returned "
            "error: %s",
            st.count, st.process_error_str, cerr_strerror(static_cast<uint32_t>(rc)));
  QOSEA_TRC_ERR(qosea::tp::pmod_err_modify_status, __LINE__, st.count, ifh, client_dir, action, st.status,
                static_cast<uint32_t>(rc));
}

// Used for targets that succeeded; long_text adds the interface and policy names for failures.
void short_text(qos_client_status_info *st, uint32_t ifh, uint32_t client_dir, const char *pass, uint32_t code) {
  snprintf(st->process_error_str, sizeof st->process_error_str, "ifh: 0x%x, dir: %s, %s status: %s", ifh,
           qosea_dir_name(client_dir), pass, cerr_strerror(code));
}

void long_text(qos_client_status_info *st, const char *label, const pass_target &t, const char *policy,
               const char *pass, uint32_t code, uint32_t named_ifh) {
  char name[64] = "";
  // A failed name lookup may leave anything in the buffer, so it is emptied and the text shows
  // just the handle.
  if (dpa_qosea_ifh_name(named_ifh, name, sizeof name) != 0) name[0] = 0;
  snprintf(st->process_error_str, sizeof st->process_error_str, "%s: %s (ifh: 0x%x), dir: %s, policy: %s, %s status: %s",
           label, name, named_ifh, qosea_dir_name(t.entry->client_dir), policy, pass, cerr_strerror(code));
}

// The policy type of an egress target; marking and queueing together are refused only by Verify.
uint32_t policy_type_get(const modify_call &c, modify_req *req, dpa_qosea_pol_type_info *pti) {
  return dpa_qosea_walk_get_policy_type(c.info->policy_hd, &req->target, pti, c.info->modify_flags);
}

uint32_t verify_pass(const modify_call &c) {
  // Done before the targets are counted, so it also runs for an empty list.
  dpa_qosea_par_child_info_prepare_bulk_modify();
  const uint32_t n = c.info->num_targets;
  if (n == 0) return 0;
  // One status block serves the whole pass: its count runs on from target to target, while status
  // and text are rewritten.
  qos_client_status_info st;
  memset(&st, 0, sizeof st);
  uint32_t result = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const pass_target t = target_of(c.info->targets[i]);
    uint32_t local = 0;
    uint32_t err = dpa_qosea_ifh_is_local_interface(t.ifh, &local);
    // Verify has changed nothing yet, so it can stop at once when it cannot tell where an
    // interface lives.
    if (err != 0) return first_of(result, err);
    // Targets of other nodes are left out of the count here, unlike in Apply.
    if (!local) continue;
    modify_req req;
    req_fill(&req, c, t, QOSEA_MOD_VERIFY, false);
    QOSEA_DBG(PMOD, __LINE__, "tgt_type 0x%x ifh 0x%x dir %s", t.entry->tgt_type, t.ifh,
              qosea_dir_name(t.entry->client_dir));
    dpa_qosea_pol_type_info pti;
    memset(&pti, 0, sizeof pti);
    // Direction 1 is egress. The policy type matters to Verify just where marking and queueing
    // policies may be attached side by side.
    if (t.direction == 1 && syspro_qosea_get_is_dual_policy_supported()) {
      if ((err = policy_type_get(c, &req, &pti)) != 0) {
        QOSEA_DBG(ERR, __LINE__, "%s Unable to determing multi policy type for policy %s rc = %s", __func__,
                  c.policy_name, cerr_strerror(err));
        ++st.count;
        // The failure is remembered and the loop goes on, so the remaining targets are still
        // verified.
        result = first_of(result, err);
        continue;
      }
      // Dual support means one marking policy and one queueing policy on the same interface; a
      // single policy that does both fits neither place.
      if (pti.marking && pti.queueing) {
        QOSEA_DBG(ERR, __LINE__,
                  "%s Invalid multi policy type in policy %s.Cannot have both queuing & marking in the same policy",
                  __func__, c.policy_name);
        return QOSEA_MOD_MARK_AND_QUEUE;
      }
      pti.dual_policy = 1;
    }
    // The verify callback is run through the common interface action, which also receives the CEM
    // handle (0 for other interfaces).
    err = dpa_qosea_intf_action(t.ifh, t.cem_ifh, t.direction, 1, dpa_qosea_modify_verify, &req, &pti);
    if (err != 0) return first_of(result, err);
    ++st.count;
    st.status = 0;
    short_text(&st, t.ifh, t.entry->client_dir, "Verify", 0);
    send_status(c, QOS_CLIENT_STATUS_VERIFY, st, t.ifh, t.entry->client_dir, QOSEA_MOD_VERIFY);
  }
  return result;
}

uint32_t rollback_pass(const modify_call &c, uint32_t count, bool after_apply);

uint32_t apply_pass(const modify_call &c) {
  const uint32_t n = c.info->num_targets;
  std::vector<uint32_t> ifhs, types;
  try {
    // Room for all targets is reserved before the first change. The later push_back calls then
    // need no memory and cannot throw halfway through an Apply.
    ifhs.reserve(n);
    types.reserve(n);
  } catch (...) {
    QOSEA_DBG(ERR, __LINE__, "unable to allocate memory for arrays");
    return QOSEA_NO_MEMORY;
  }
  // The client's array is read through another struct type, so the two layouts must stay
  // identical.
  const auto *cem_targets = reinterpret_cast<const dpa_qosea_pmod_target *>(c.info->targets);
  // Comes before any target is touched, so a failure here can return without a rollback.
  int rc = dpa_qosea_ple_update_cem_targets(cem_targets, n);
  if (rc != 0) return static_cast<uint32_t>(rc);
  if (n == 0) return 0;
  qos_client_status_info st;
  memset(&st, 0, sizeof st);
  uint32_t result = 0;
  uint32_t to_roll_back = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const pass_target t = target_of(c.info->targets[i]);
    uint32_t local = 0;
    if (dpa_qosea_ifh_is_local_interface(t.ifh, &local) != 0 || !local) {
      // Each turn of the loop adds one to the count, even for a skipped target, so the count stays
      // equal to i + 1. The rollback range below depends on that.
      ++st.count;
      continue;
    }
    modify_req req;
    req_fill(&req, c, t, QOSEA_MOD_APPLY, true);
    dpa_qosea_pol_type_info pti;
    memset(&pti, 0, sizeof pti);
    if (t.direction == 1 && syspro_qosea_get_is_dual_policy_supported()) {
      const uint32_t err = policy_type_get(c, &req, &pti);
      if (err != 0) {
        QOSEA_DBG(ERR, __LINE__, "%s Unable to determing multi policy type for policy %s rc = %s", __func__,
                  c.policy_name, cerr_strerror(err));
        ++st.count;
        continue;
      }
      pti.dual_policy = 1;
    }
    const uint32_t err = dpa_qosea_policy_modify(t.ifh, t.cem_ifh, t.direction, &req, &pti);
    ++st.count;
    st.status = err;
    if (err != 0) {
      long_text(&st, "if", t, c.policy_name, "Apply", err, t.ifh);
      QOSEA_DBG(ERR, __LINE__, "Failed when processing target #%u status_info.process_error_str: %s", st.count,
                st.process_error_str);
      // Left in the client's string before the rollback, which appends its own first failure to
      // it.
      snprintf(c.error_str, kStrSize, "%s", st.process_error_str);
    } else {
      short_text(&st, t.ifh, t.entry->client_dir, "Apply", 0);
    }
    send_status(c, QOS_CLIENT_STATUS_APPLY, st, t.ifh, t.entry->client_dir, QOSEA_MOD_APPLY);
    if (err != 0) {
      // Contexts resolved while the new policy was being applied are dropped before the rollback
      // resolves the old one.
      dpa_qosea_resolver_context_invalidate_all();
      result = err;
      // The failed target is included, since it may be partly changed. If target 0 succeeds, 1 is
      // remote and 2 fails, the count is 3 and the rollback covers targets 0 to 2.
      to_roll_back = st.count;
      break;
    }
    // The other nodes need the VOQ data of egress interfaces; only successfully applied ones get
    // this far.
    if (t.direction == 1) {
      uint32_t type = 0;
      dpa_qosea_ifh_2_ea_intf_type(t.ifh, &type);
      ifhs.push_back(t.ifh);
      types.push_back(type);
    }
  }
  // Also reached after a failed target: the interfaces applied before it are announced now, and
  // the rollback announces the restored data afterwards.
  if (!ifhs.empty()) {
    const uint32_t nerr = dpa_qosea_policy_mod_notify_remote(static_cast<uint32_t>(ifhs.size()), ifhs.data(), types.data());
    if (nerr != 0) {
      // The other nodes may hold either policy now: everything goes back.
      to_roll_back = n;
      // An Apply failure found earlier keeps its place as the returned code.
      result = first_of(result, nerr);
    }
  }
  // The rollback's own code is not returned: the caller gets the reason why Apply failed, and a
  // rollback failure shows in the error string and the statuses.
  if (result != 0) rollback_pass(c, to_roll_back, true);
  return result;
}

// error_str after a failed Apply: the Apply text, then ", " and the first rollback failure's text.
void error_str_append(char *error_str, const char *text) {
  // Bounded search, so that the result lies inside the buffer even if no terminator is found.
  size_t len = strnlen(error_str, kStrSize - 1);
  for (const char *part : {", ", text}) {
    if (len > 254) break;
    // Leaves the last byte for the terminator. With 10 characters of room, the separator takes 2
    // and the text is cut to 8.
    const size_t n = std::min(strnlen(part, kStrSize), kStrSize - 1 - len);
    memcpy(error_str + len, part, n);
    len += n;
    error_str[len] = 0;
  }
}

// Works on the first count entries of the list: all of them for a client's Rollback, or the part
// Apply reached. It carries on after a failing target, so that as many as possible get the old
// policy back.
uint32_t rollback_pass(const modify_call &c, uint32_t count, bool after_apply) {
  QOSEA_DBG(PMOD, __LINE__,
            "Performing rollback of modify policy on %u targets walk_flags 0x%x rollback_due_to_apply_failure %u", count,
            c.info->modify_flags, after_apply ? 1u : 0u);
  QOSEA_TRC_EVT(qosea::tp::pmod_modify_apply_rollback, count, c.info->modify_flags, after_apply ? 1 : 0);
  std::vector<uint32_t> ifhs, types;
  try {
    ifhs.reserve(count);
    types.reserve(count);
  } catch (...) {
    QOSEA_DBG(ERR, __LINE__, "unable to allocate memory for arrays");
    return QOSEA_NO_MEMORY;
  }
  uint8_t checksum[16] = {};
  // Computed anew, because the policy data now has to describe the definition being restored, not
  // the one the handler was entered for.
  int crc = plwkr_pmap_get_chk_sum_dep_obj(c.pdatahd, checksum, c.info->modify_flags);
  if (crc != 0) {
    QOSEA_DBG(ERR, __LINE__, "Could not compute checksum for policy %s, error: %s", c.policy_name,
              cerr_strerror(static_cast<uint32_t>(crc)));
    return static_cast<uint32_t>(crc);
  }
  // A copy, so the caller's checksum stays as it was; the error string and target pointers are
  // still shared.
  modify_call rc_call = c;
  memcpy(rc_call.checksum, checksum, sizeof checksum);
  qos_client_status_info st;
  memset(&st, 0, sizeof st);
  const auto *cem_targets = reinterpret_cast<const dpa_qosea_pmod_target *>(c.info->targets);
  if (count == 0) {
    dpa_qosea_ple_reset_cem_targets_count(cem_targets, 0);
    return 0;
  }
  // The reset must precede the update: these targets may have been counted by Apply already, and
  // the restore has to start from fresh counts.
  int cerr = dpa_qosea_ple_reset_cem_targets_count(cem_targets, count);
  if (cerr == 0) cerr = dpa_qosea_ple_update_cem_targets(cem_targets, count);
  // Without the counts the CEM checks of the restore would refuse wrongly: nothing is put back, and it says so.
  if (cerr != 0) return static_cast<uint32_t>(cerr);
  uint32_t result = 0;
  bool first_failure = true;
  for (uint32_t i = 0; i < count; ++i) {
    const pass_target t = target_of(c.info->targets[i]);
    uint32_t local = 0;
    uint32_t err = dpa_qosea_ifh_is_local_interface(t.ifh, &local);
    if (err != 0) {
      // Apply skips a target whose location cannot be determined; here the code is kept as well,
      // because that target may not have been restored.
      result = first_of(result, err);
      continue;
    }
    if (!local) continue;
    modify_req req;
    req_fill(&req, rc_call, t, QOSEA_MOD_ROLLBACK, true);
    dpa_qosea_pol_type_info pti;
    memset(&pti, 0, sizeof pti);
    // The type is fetched for each egress target, also without dual policy support; only the dual
    // flag depends on the platform. Marking together with queueing is not refused here.
    if (t.direction == 1) {
      if ((err = policy_type_get(c, &req, &pti)) != 0) {
        QOSEA_DBG(ERR, __LINE__, "%s Unable to determing policy type for policy %s rc = %s", __func__, c.policy_name,
                  cerr_strerror(err));
        result = first_of(result, err);
        continue;
      }
      if (syspro_qosea_get_is_dual_policy_supported()) pti.dual_policy = 1;
    }
    // The client holds the old definition again: a modify puts it back.
    err = dpa_qosea_policy_modify(t.ifh, t.cem_ifh, t.direction, &req, &pti);
    // Counts the targets actually attempted. Remote ones are skipped before this point, so it is
    // not an index into the list.
    ++st.count;
    st.status = err;
    if (err == 0) {
      short_text(&st, t.ifh, t.entry->client_dir, "Rollback", 0);
    } else {
      long_text(&st, "if_name", t, c.policy_name, "Rollback", err, t.ifh);
      QOSEA_DBG(ERR, __LINE__, "Failed when processing target #%u  status_info.process_error_str: %s", st.count,
                st.process_error_str);
      // Runs the error handler for a target that did not take the old policy back. It is given the
      // entry's own handle, which differs from t.ifh for a CEM interface.
      const uint32_t herr = dpa_qosea_intf_action(t.entry->ifh, t.cem_ifh, t.direction, 0,
                                                  dpa_qosea_modify_rollback_err_hndlr, &req, &pti);
      char name[64] = "";
      if (dpa_qosea_ifh_name(t.ifh, name, sizeof name) != 0) name[0] = 0;
      QOSEA_SYSLOG(rollback_failure_during_modify, name, t.ifh, qosea_dir_name(t.entry->client_dir),
                   cerr_strerror(herr));
      // Only the first failure reaches the client's string. After an Apply it is appended, so the
      // original cause stays readable; for a Rollback the client asked for, it is the whole text.
      if (first_failure) {
        if (after_apply)
          error_str_append(c.error_str, st.process_error_str);
        else
          snprintf(c.error_str, kStrSize, "%s", st.process_error_str);
        first_failure = false;
      }
      result = first_of(result, err);
    }
    send_status(c, QOS_CLIENT_STATUS_ROLLBACK, st, t.ifh, t.entry->client_dir, QOSEA_MOD_ROLLBACK);
    // Recorded whether or not the restore succeeded, since the other nodes may hold data of the
    // withdrawn policy either way.
    if (t.direction == 1) {
      uint32_t type = 0;
      dpa_qosea_ifh_2_ea_intf_type(t.entry->ifh, &type);
      ifhs.push_back(t.entry->ifh);
      types.push_back(type);
    }
  }
  // The counts served the checks of the restore and are cleared once the last target is done.
  dpa_qosea_ple_reset_cem_targets_count(cem_targets, count);
  if (!ifhs.empty()) {
    const uint32_t nerr = dpa_qosea_policy_mod_notify_remote(static_cast<uint32_t>(ifhs.size()), ifhs.data(), types.data());
    // A failed notice becomes the result only if all targets went back without error.
    result = first_of(result, nerr);
  }
  return result;
}

}  // namespace

uint32_t dpa_qosea_policy_mod_notify_remote(uint32_t count, const uint32_t *ifh, const uint32_t *ea_intf_type) {
  QOSEA_DBG(PMOD, __LINE__, "Input num of interfaces %u", count);
  QOSEA_TRC_EVT(qosea::tp::pmod_policy_mod_notify_remote, count);
  // Checked before the buffer is allocated, so this return has nothing to free. From the
  // allocation on, each exit must release it.
  if (ifh == nullptr || ea_intf_type == nullptr) return QOSEA_INVALID_INPUT;
  dpa_qosea_gbuf g{};
  uint32_t err = dpa_qosea_alloc_gbuf_mem(&g, count, ea_intf_type);
  if (err != 0) return err;
  std::vector<uint32_t> results;
  try {
    // Allocation failure is turned into a code here, because this function is called from C-style
    // code paths that report by return value.
    results.assign(count, 0);
  } catch (...) {
    QOSEA_DBG(ERR, __LINE__, "unable to allocate memory for arrays");
    dpa_qosea_free_gbuf_mem(&g);
    return QOSEA_NO_MEMORY;
  }
  // Bundles are replaced by their members, so g.count can differ from count: one bundle with four
  // local members may become four entries.
  err = dpa_qosea_expand_interfaces(count, ifh, ea_intf_type, nullptr, results.data(), &g, nullptr);
  uint32_t result = 0;
  // An expansion that succeeds but yields no interfaces sends nothing and returns 0.
  if (err == 0 && g.count > 0) {
    QOSEA_DBG(PMOD, __LINE__, "Sending info of %u interfaces (bundles represented as mbrs) to the remote LCs", g.count);
    QOSEA_TRC_EVT(qosea::tp::pmod_policy_mod_notify_remote_send, g.count);
    dpa_qosea_distrib_producer_replicate(g.count, g.in_ifh, g.mbr_ifh, g.result, kVoqMod, kAllNodes);
    // Results come back per interface in g.result. The first nonzero one becomes the return value
    // and later ones are not looked at.
    for (uint32_t i = 0; i < g.count; ++i) {
      if (g.result[i] == 0) continue;
      QOSEA_DBG(ERR, __LINE__, "First error: gbuf.count=%u gbuf.status_array[%u]=%s", g.count, i,
                cerr_strerror(g.result[i]));
      QOSEA_TRC_ERR(qosea::tp::pmod_err_policy_mod_notify_remote, g.count, i, g.result[i]);
      result = g.result[i];
      break;
    }
  } else if (err != 0) {
    result = err;
  }
  dpa_qosea_free_gbuf_mem(&g);
  return result;
}

int dpa_qosea_modify_policy_handler(uint32_t tid, qos_client_target_info *info, uint32_t action, char *error_str) {
  // Must be settled here: the switch below sends whatever is neither Verify nor Apply to the
  // rollback pass.
  if (action > QOSEA_MOD_ROLLBACK || action == 1) {
    QOSEA_DBG(ERR, __LINE__, "Modify policy handler called with unknown action: %u, tid: %u", action, tid);
    QOSEA_TRC_ERR(qosea::tp::pmod_err_handler_action, action, tid);
    return static_cast<int>(QOSEA_INVALID_INPUT);
  }
  // The target array must be present even when the number of targets is 0.
  if (info == nullptr || error_str == nullptr || info->targets == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "Invalid input: target info %p error_str %p targets %p", (void *)info, (void *)error_str,
              info != nullptr ? (void *)info->targets : nullptr);
    QOSEA_TRC_ERR(qosea::tp::pmod_err_handler_input, info, static_cast<void *>(error_str),
                  info != nullptr ? info->targets : nullptr);
    return static_cast<int>(QOSEA_INVALID_INPUT);
  }
  modify_call c{};
  c.tid = tid;
  c.info = info;
  c.error_str = error_str;
  c.pdatahd = qos_client_get_policy_data(reinterpret_cast<void *>(static_cast<uintptr_t>(info->policy_hd)));
  if (c.pdatahd == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "qos_client_get_policy_data() failed");
    QOSEA_TRC_ERR(qosea::tp::pmod_err_handler_no_data);
    return static_cast<int>(QOSEA_MOD_NO_POLICY_DATA);
  }
  // Cleared so that the append after a failed Apply and the closing log find a terminated string.
  // The returns above leave the buffer untouched.
  memset(error_str, 0, kStrSize);
  const char *name = plwkr_pmap_get_name(c.pdatahd, info->modify_flags);
  // The name is printed and handed to the feature manager as a string, so a missing one becomes an
  // empty string instead of a null pointer.
  c.policy_name = name != nullptr ? name : "";
  const uint32_t levels = plwkr_pmap_get_max_hierarchy(c.pdatahd, info->modify_flags);
  QOSEA_TRC_EVT(qosea::tp::pmod_modify_policy_handler, tid, action, info->num_targets);
  QOSEA_STRC_EVT(qosea::tp::pmod_modify_policy_handler_8, c.policy_name, tid, action, info->num_targets, levels);
  // Requests of the Verify pass do not carry the checksum, yet a failure to compute it stops all
  // three actions before anything is started.
  int rc = plwkr_pmap_get_chk_sum_dep_obj(c.pdatahd, c.checksum, info->modify_flags);
  if (rc != 0) {
    QOSEA_DBG(ERR, __LINE__, "Could not compute checksum for policy %s, error: %s", c.policy_name,
              cerr_strerror(static_cast<uint32_t>(rc)));
    QOSEA_STRC_ERR(qosea::tp::pmod_err_handler_checksum, c.policy_name, rc);
    return rc;
  }
  // The feature manager is told of a modify only for a policy map it already holds. This is the
  // last place that may return directly: from here on, the closing steps at the end must be
  // reached.
  if (dpa_fm_get_policymap_handle(c.policy_name, info->modify_flags) != 0) {
    rc = dpa_fm_policymap_modify_start(c.policy_name);
    if (rc != 0) {
      QOSEA_DBG(ERR, __LINE__, "dpa_fm_policymap_modify_start failed: policy_name %s Err=%s", c.policy_name,
                cerr_strerror(static_cast<uint32_t>(rc)));
      QOSEA_STRC_ERR(qosea::tp::pmod_err_handler_fm_start, c.policy_name, rc);
      return rc;
    }
  }
  // The targets are added again with the changed policy: its shared map takes the new class list first.
  if (action != QOSEA_MOD_VERIFY) qosea_fm_rebuild_begin(c.policy_name);
  // Drops what was resolved from the previous definition, so each pass resolves the policy afresh.
  // If that fails the pass is skipped, but the closing steps still run.
  uint32_t result = dpa_qosea_resolver_context_invalidate_all();
  if (result == 0) {
    switch (action) {
      case QOSEA_MOD_VERIFY: result = verify_pass(c); break;
      case QOSEA_MOD_APPLY: result = apply_pass(c); break;
      default: result = rollback_pass(c, info->num_targets, false); break;
    }
  } else {
    QOSEA_TRC_ERR(qosea::tp::pmod_err_handler_line, __LINE__);
  }
  if (result != 0) {
    QOSEA_DBG(ERR, __LINE__,
              "policy: %s tid: %u, action: %s, num targets: %u, modify flags: 0x%x with error: %s, error str:%s",
              c.policy_name, tid, dpa_qosea_modify_action_str(action), info->num_targets, info->modify_flags,
              cerr_strerror(result), error_str);
    QOSEA_STRC_ERR(qosea::tp::pmod_err_modify_policy_handler, c.policy_name, tid, action, info->num_targets,
                   info->modify_flags, result, error_str);
  }
  // Runs after each of the three actions, successful or not, so the counts of this change do not
  // leak into the next one.
  dpa_qosea_ple_reset_cem_targets_count(reinterpret_cast<const dpa_qosea_pmod_target *>(info->targets),
                                        info->num_targets);
  qosea_fm_rebuild_end();
  // Closes what the start call opened. The handle is looked up again instead of being remembered
  // from before the pass.
  if (dpa_fm_get_policymap_handle(c.policy_name, info->modify_flags) != 0) dpa_fm_policymap_modify_done(c.policy_name);
  return static_cast<int>(result);
}
