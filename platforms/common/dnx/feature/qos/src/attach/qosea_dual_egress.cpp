// Egress interfaces of dual-policy platforms carry a marking policy and a queueing policy, each in its own record:
// the one- and two-policy attach of a capability add, and the init-data update that adds or drops one kind.
#include <stdlib.h>
#include <string.h>

#include "dnx_intf_types.h"
#include "hostos/cerr/cerr.h"
#include "hostos/im/im.h"
#include "hostos/policy/policy.h"
#include "hostos/qosclient/qosclient.h"
#include "hostos/syspro/syspro.h"
#include "qosea_core.h"
#include "qosea_bndl_caps.h"
#include "qosea_bndl_mbr.h"
#include "qosea_caps.h"
#include "qosea_im.h"
#include "qosea_policy.h"
#include "qosea_tp.h"

namespace {

// Attaches egress marking and queueing policies as separate records and keeps both the client's
// policy references and the other nodes in step. A capability add enters through
// dpa_qosea_single_caps_add or dpa_qosea_multi_caps_add, which work out each policy's kind, refuse
// bad combinations and then attach. An init-data update enters through
// dpa_qosea_process_init_data_update, which walks the batch; each multi-policy entry is then read,
// downloaded, applied and answered, with one update_entry carrying the state between those steps.
// The update compares the kinds attached now with the policies listed, then drops or adds one
// kind. Policies are released by name, so names must stay intact until the release.
void set_name(char *dst, const char *src) {
  // At most 63 characters are kept, which leaves room for the terminator. A null source gives an
  // empty name.
  const size_t n = src != nullptr ? strnlen(src, 63) : 0;
  if (n != 0) memmove(dst, src, n);
  // Fills the rest of the 64 bytes with zeros: "abc" is followed by 61 of them. Every destination
  // must therefore really have 64 bytes.
  memset(dst + n, 0, 64 - n);
}

// An empty or null name means there is nothing to give back, so callers may pass a name that was
// never filled in. A failure is only logged and does not replace the status the caller is about to
// return.
void release(const char *name, qos_client_target *target, char *err_buf) {
  if (name == nullptr || name[0] == 0) return;
  int rc = qos_client_free_policy(name, target, err_buf);
  if (rc != 0)
    QOSEA_DBG(ERR, __LINE__, "qos client free policy failed, error: %s, error str: %s, policy_name: %s, ifh : 0x%x",
              cerr_strerror(static_cast<uint32_t>(rc)), err_buf, name, target->ifh);
}

// The init data takes the second policy's name and accounting.
void take_secondary(uint8_t *init, const qos_client_secondary_policy *s) {
  if (init == nullptr) return;
  char *name = reinterpret_cast<char *>(init + QOSEA_INIT_DATA_POLICY_NAME);
  set_name(name, s->policy_name);
  // Bytes 12 to 15 take the accounting type and 16 to 19 its value. Everything else in the init
  // data stays as the first policy had it.
  memcpy(init + 12, &s->accounting_type, 4);
  memcpy(init + 16, &s->accounting_value, 4);
}

bool l2_subif(uint32_t t) { return t == DNX_QOSEA_L2_SUB_IF || t == DNX_QOSEA_L2_BUNDLE_SUB_IF; }
// Covers the L2 kinds too, so whatever l2_subif accepts is accepted here as well.
bool any_subif(uint32_t t) { return t == DNX_QOSEA_L3_SUB_IF || t == DNX_QOSEA_BUNDLE_SUB_IF || l2_subif(t); }

}  // namespace

// Each refusal and a failed attach fall through to the release at the end, so the policy goes back
// to the client exactly when an error is returned. Success leaves early and keeps it.
uint32_t dpa_qosea_single_caps_add(uint32_t ifh, uint32_t msg_ifh, uint32_t ea_intf_type, void *init_data,
                                   qos_client_target *target, uint64_t pmaphd, mbr_info *info, uint32_t *marking,
                                   char *err_buf) {
  dpa_qosea_pol_type_info pti{};
  const char *name = static_cast<const char *>(init_data) + QOSEA_INIT_DATA_POLICY_NAME;
  uint32_t err = 0;
  if (dpa_qosea_is_cem_interface(ifh)) {
    QOSEA_DBG(ERR, __LINE__, "Egress policy-map is not supported on cem interface ifh: 0x%x", ifh);
    err = QOSEA_CEM_EGRESS;
  } else if ((err = dpa_qosea_walk_get_policy_type(pmaphd, target, &pti, 0)) != 0) {
    QOSEA_DBG(ERR, __LINE__, "Unable to determing multi policy type for policy %s rc = %s", name, cerr_strerror(err));
  } else if (pti.marking != 0 && pti.queueing != 0) {
    QOSEA_DBG(ERR, __LINE__,
              "Invalid multi policy type in policy %s.Cannot have both queuing & marking in the same policy", name);
    err = QOSEA_MOD_MARK_AND_QUEUE;
  } else {
    // Marks the attach as one half of a possible pair, and the name is stored with it.
    pti.dual_policy = 1;
    set_name(pti.policy_name, name);
    const bool centralized = syspro_config_get_is_platform_centralized() != 0;
    // Only queueing is restricted, and only without H-QoS and off an ETM port. A centralized
    // platform then refuses L2 subinterfaces but lets an L3 one through, while a distributed
    // platform refuses both.
    if (pti.queueing != 0 && dpa_is_hqos_enabled() == 0 && dpa_qosea_is_etm_port(ifh) == 0 &&
        (centralized ? l2_subif(ea_intf_type) : any_subif(ea_intf_type))) {
      QOSEA_DBG(ERR, __LINE__, "SUBIF not supported for this platform: ifh 0x%x ea_intf_type %s direction %s", ifh,
                dpa_qosea_ea_intf_type_str(ea_intf_type), dpa_qosea_dir_str(1));
      err = QOSEA_SUBIF_UNSUPPORTED;
    } else {
      err = dpa_qosea_caps_add(ifh, 0, ea_intf_type, 1, init_data, target, pmaphd, info, &pti);
      if (err == 0) {
        // The flag is only ever raised here, so the caller must clear it beforehand.
        if (marking != nullptr && pti.marking != 0) *marking = 1;
        return 0;
      }
      QOSEA_DBG(ERR, __LINE__, "CAPS ADD failed for policy %s marking %d queuing %d rc = %s", name, (int)pti.marking,
                (int)pti.queueing, cerr_strerror(err));
    }
  }
  (void)msg_ifh;
  release(name, target, err_buf);
  return err;
}

// Either both policies end up attached or neither is meant to stay: the kinds of both are known
// before the first attach, and a failure of the second undoes the first. init_data is changed on
// the way and carries the second policy's name and accounting afterwards.
uint32_t dpa_qosea_multi_caps_add(uint32_t ifh, uint32_t msg_ifh, uint32_t ea_intf_type, void *init_data,
                                  uint8_t *init_copy, uint32_t ma_caps, uint64_t pmaphd, const char *policy_name,
                                  const void *secondary, mbr_info *info, char *err_buf) {
  const auto *sec = static_cast<const qos_client_secondary_policy *>(secondary);
  // One local target serves both attaches, the undo and the releases, so they all name the same
  // interface and capability.
  qos_client_target local{};
  local.ifh = ifh;
  local.ma_caps = ma_caps;
  char name1[64], name2[64];
  // The names are copied up front because init_data is overwritten between the two attaches, while
  // an undo still needs the first name.
  set_name(name1,
           policy_name != nullptr ? policy_name : static_cast<const char *>(init_data) + QOSEA_INIT_DATA_POLICY_NAME);
  set_name(name2, sec->policy_name);
  dpa_qosea_pol_type_info a{}, b{};
  uint32_t err = 0;
  bool released = false;
  const bool centralized = syspro_config_get_is_platform_centralized() != 0;
  // The first test that fails settles err and skips the rest. The two branches with empty bodies
  // have already stored the error inside their condition.
  if (dpa_qosea_is_cem_interface(msg_ifh)) {
    err = QOSEA_CEM_EGRESS;
  } else if (centralized
                 ? (l2_subif(ea_intf_type) && dpa_is_hqos_enabled() == 0)
                 : (any_subif(ea_intf_type) && dpa_qosea_is_etm_enabled(ifh) == 0 && dpa_is_hqos_enabled() == 0)) {
    err = QOSEA_SUBIF_UNSUPPORTED;
  } else if ((err = dpa_qosea_walk_get_policy_type(pmaphd, &local, &a, 0)) != 0) {
  } else if (a.marking != 0 && a.queueing != 0) {
    err = QOSEA_MOD_MARK_AND_QUEUE;
  } else if ((err = dpa_qosea_walk_get_policy_type(reinterpret_cast<uint64_t>(sec->pmaphd), &local, &b, 0)) != 0) {
  } else if (b.marking != 0 && b.queueing != 0) {
    err = QOSEA_MOD_MARK_AND_QUEUE;
  } else if ((a.marking != 0 && b.marking != 0) || (a.queueing != 0 && b.queueing != 0)) {
    QOSEA_DBG(ERR, __LINE__, "Invalid multi policy type.Both policies %s & %s cannot be of the same type", name1,
              name2);
    QOSEA_STRC_ERR(qosea::tp::caps_err_multi_policy_same_kind, "multi_caps_add", name1, name2);
    err = QOSEA_MOD_SAME_KIND;
  } else {
    a.dual_policy = b.dual_policy = 1;
    set_name(a.policy_name, name1);
    err = dpa_qosea_caps_add(ifh, 0, ea_intf_type, 1, init_data, &local, pmaphd, info, &a);
    if (err == 0) {
      set_name(b.policy_name, name2);
      // Has to wait until the first attach is done, since both attaches read the same init_data.
      take_secondary(static_cast<uint8_t *>(init_data), sec);
      err = dpa_qosea_caps_add(ifh, 0, ea_intf_type, 1, init_data, &local, reinterpret_cast<uint64_t>(sec->pmaphd),
                               info, &b);
      if (err != 0) {
        // The detach gives policy 1 back to the client; only policy 2 is still to release.
        dpa_qosea_pol_type_info undo = a;
        // Works on a copy of the first policy's type info, so a stays as it was attached.
        dpa_qosea_caps_remove(name1, nullptr, ifh, 0, 1, ea_intf_type, &local, &undo);
        release(name2, &local, err_buf);
        released = true;
      }
    }
  }
  // If the first policy queues, its name goes into the copy, else the second's. A marking policy
  // named M and a queueing policy named Q therefore leave Q there, whichever came first.
  if (err == 0) {
    // The other nodes are told about the queueing policy.
    if (init_copy != nullptr)
      set_name(reinterpret_cast<char *>(init_copy + QOSEA_INIT_DATA_POLICY_NAME), a.queueing != 0 ? name1 : name2);
    return 0;
  }
  // Skipped after an undo, where the first policy has already gone back and releasing it again
  // would give up a reference twice.
  if (!released) {
    release(name1, &local, err_buf);
    release(name2, &local, err_buf);
  }
  return err;
}

namespace {

// One entry of an init-data update: its interface (classified once), the kinds attached now, the download of the
// policies it lists and the kind that changes.
struct update_entry {
  const uint8_t *bytes = nullptr;
  dpa_qosea_intf_view view{};
  uint16_t caps = 0;
  uint32_t dir = 0, ma = 0;
  uint32_t status = 0;
  // A private copy, so that swapping in the second policy's name and accounting does not write
  // into the sender's data.
  uint8_t init[QOSEA_INIT_DATA_SIZE] = {};
  qos_client_target target{};
  dpa_qosea_pol_type_info marking{}, queueing{};  // the kinds attached now
  dpa_qosea_pol_type_info change{};               // the kind this update attaches or drops
  // Holds arrays filled in by the client library and freed in the destructor. Its status and
  // error-text pointers are aimed at members of this same object, so the object must not be copied
  // or moved after the download.
  qos_client_init_data_result dl{};
  uint32_t entry_status = 0;
  char err_buf[QOS_CLIENT_ERR_STR_SIZE] = {};
  mbr_info mbrs{};
  // Stays null unless the entry asks for member information, in which case it points at mbrs.
  mbr_info *info = nullptr;
  // Frees only the memory of the download; the policies themselves go back through release, which
  // must happen earlier because it needs these names. Partly filled results are allowed for, as
  // each array is tested before its elements are visited.
  ~update_entry() {
    dpa_qosea_mbr_info_free(&mbrs);
    if (dl.policy_names != nullptr)
      for (uint32_t i = 0; i < dl.count; ++i) free(dl.policy_names[i]);
    free(dl.policy_names);
    free(dl.pmaphd);
    if (dl.multi_policy != nullptr) {
      // Only element 0 is walked, because the download is requested for a single entry.
      for (uint16_t k = 0; dl.multi_policy[0].policies != nullptr && k < dl.multi_policy[0].count; ++k)
        free(dl.multi_policy[0].policies[k].policy_name);
      free(dl.multi_policy[0].policies);
    }
    free(dl.multi_policy);
  }
  uint32_t ifh() const { return view.ifh; }
  // The first listed policy's name: the client's, else the init data's.
  const char *name1() const {
    return dl.policy_names != nullptr && dl.policy_names[0] != nullptr
               ? dl.policy_names[0]
               : reinterpret_cast<const char *>(init + QOSEA_INIT_DATA_POLICY_NAME);
  }
};

// Parse: the entry's handle, capability, init data and interface type; the entry's status.
uint32_t update_read(update_entry &u) {
  u.view.msg_ifh = u.view.ifh = qosea_caps_u32(u.bytes, QOSEA_CAPS_IFH_AT);
  u.caps = qosea_caps_u16(u.bytes, QOSEA_CAPS_ID_AT);
  const void *src = nullptr;
  memcpy(&src, u.bytes + QOSEA_CAPS_INIT_DATA_AT, sizeof src);
  // Without a pointer in the entry the init data stays all zeros, and the policy name is empty.
  if (src != nullptr) {
    memcpy(u.init, src, sizeof u.init);
    // Puts a terminator in the last byte before the SPI name and in the last byte of the buffer,
    // so that a string filling its space up to either point still ends there.
    u.init[QOSEA_INIT_DATA_SPI_NAME - 1] = 0;
    u.init[QOSEA_INIT_DATA_SIZE - 1] = 0;
  }
  uint32_t status = dpa_qosea_im_caps_2_dir(u.caps, &u.dir);
  if (status == 0) status = dpa_qosea_im_caps_2_ma_caps_type(u.caps, &u.ma);
  if (status == 0) status = dpa_qosea_intf_view_classify(&u.view);
  return status;
}

// The kinds attached now, then one download of what the entry lists; the download's status.
uint32_t update_download(update_entry &u) {
  u.target.ifh = u.ifh();
  u.target.ma_caps = u.ma;
  // Read before anything is changed, because the choice of which kind to add or drop rests on what
  // is attached at this moment.
  qos_ea_get_policy_type_and_info(u.ifh(), 0, u.dir, &u.marking, &u.queueing);
  // The client call takes arrays; with a count of 1, the addresses of these two locals stand in
  // for them.
  void *init_ptr = u.init;
  void *ref = nullptr;
  memcpy(&ref, u.bytes + QOSEA_CAPS_POLICY_REF_AT, sizeof ref);
  u.dl.status_array = &u.entry_status;
  u.dl.err_buf = u.err_buf;
  const int rc = qos_client_process_init_data(&init_ptr, &ref, &u.target, 1, 0, &u.dl);
  // A zero return is not enough: the entry's own status must be 0 and at least one policy handle
  // must be there, since the steps that follow read pmaphd[0] without testing it.
  if (rc == 0 && u.entry_status == 0 && u.dl.pmaphd != nullptr && u.dl.count >= 1) return 0;
  // The call's own error wins, then the entry's. If both are 0 but no handle arrived, the
  // null-pointer code is reported so that the failure cannot pass as success.
  const uint32_t status =
      rc != 0 ? static_cast<uint32_t>(rc) : u.entry_status != 0 ? u.entry_status : QOSEA_NULL_POINTER;
  QOSEA_DBG(ERR, __LINE__, "qos_client_process_init_data () failed: %s", cerr_strerror(status));
  return status;
}

// One policy listed: it stays attached as it was, and the kind it is not is detached.
uint32_t update_listed_one(update_entry &u) {
  uint32_t ifh = u.ifh(), dir = u.dir, type = u.view.ea_intf_type;
  dpa_qosea_pol_type_info p{};
  uint32_t status =
      dpa_qosea_walk_get_policy_type(reinterpret_cast<uint64_t>(u.dl.pmaphd[0]), &u.target, &p, 0);
  if (status == 0) {
    u.change.dual_policy = 1;
    const char *drop = nullptr;
    // If the listed policy marks, the queueing policy is the one that goes, and otherwise the
    // marking one. With M and Q attached and only M listed, Q is detached.
    if (p.marking != 0) {
      u.change.queueing = 1;
      uint32_t st = 0;
      // The other nodes are told only when queueing goes, and before the local detach; dropping a
      // marking policy stays local.
      dpa_qosea_caps_rem_notify_remote(1, &ifh, &st, &dir, &type);
      drop = u.queueing.policy_name;
    } else {
      u.change.marking = 1;
      drop = u.marking.policy_name;
    }
    char drop_name[64];
    set_name(drop_name, drop);
    status = dpa_qosea_caps_remove(drop_name, nullptr, ifh, 0, dir, type, &u.target, &u.change);
    set_name(u.change.policy_name, drop_name);
  }
  // The listed policy stays attached as it was; this download of it goes back.
  release(u.name1(), &u.target, u.err_buf);
  return status;
}

// The refusals of a listed pair, then the attach of the kind that is not attached yet.
uint32_t update_pair_attach(update_entry &u, const dpa_qosea_pol_type_info &a, const dpa_qosea_pol_type_info &b,
                            uint64_t chosen) {
  const uint32_t type = u.view.ea_intf_type;
  uint32_t status = 0;
  // A refusal leaves status set, which skips the attach below. The resolver contexts are
  // invalidated only once every refusal has been passed, and an error there stops the attach too.
  if ((a.marking != 0 && a.queueing != 0) || (b.marking != 0 && b.queueing != 0))
    status = QOSEA_MOD_MARK_AND_QUEUE;
  else if ((a.marking != 0 && b.marking != 0) || (a.queueing != 0 && b.queueing != 0))
    status = QOSEA_MOD_SAME_KIND;
  else if (l2_subif(type) && dpa_is_hqos_enabled() == 0 && dpa_qosea_is_etm_port(u.ifh()) == 0)
    status = QOSEA_SUBIF_UNSUPPORTED;
  else
    status = dpa_qosea_resolver_context_invalidate_all();
  if (status == 0) status = dpa_qosea_caps_add(u.ifh(), 0, type, u.dir, u.init, &u.target, chosen, u.info, &u.change);
  // Marking stays local to this node, so only an added queueing policy is announced.
  if (status == 0 && u.change.queueing != 0) {
    uint32_t ifh = u.ifh(), dir = u.dir, st = 0, cem = 0, mk = u.change.marking, t = type;
    uint8_t copy[1][176];
    // Reads 176 bytes from init, so QOSEA_INIT_DATA_SIZE must not be smaller. By now init carries
    // the second policy's name if that one was chosen.
    memcpy(copy[0], u.init, sizeof copy[0]);
    dpa_qosea_caps_add_notify_remote(1, &ifh, &cem, &st, &dir, &t, copy, &u.target, &mk);
    status = st;
  }
  return status;
}

// Two policies listed: the one of the kind not attached now is attached; the other's download goes back.
uint32_t update_listed_two(update_entry &u) {
  const qos_client_secondary_policy *sec = &u.dl.multi_policy[0].policies[0];
  const uint64_t p1 = reinterpret_cast<uint64_t>(u.dl.pmaphd[0]);
  dpa_qosea_pol_type_info a{}, b{};
  u.change.dual_policy = 1;
  uint32_t status = dpa_qosea_walk_get_policy_type(p1, &u.target, &a, 0);
  if (status != 0) {
    set_name(u.change.policy_name, u.name1());
    return status;
  }
  status = dpa_qosea_walk_get_policy_type(reinterpret_cast<uint64_t>(sec->pmaphd), &u.target, &b, 0);
  if (status != 0) {
    set_name(u.change.policy_name, sec->policy_name);
    return status;
  }
  bool take2 = false;
  // The kind to add is the one missing now. With marking attached and the list holding M then Q,
  // the first policy does not queue, so take2 is true: Q is attached and M's new download is given
  // back. If the list is Q then M, take2 is false and Q is still chosen.
  if (u.marking.marking != 0) {
    u.change.queueing = 1;
    take2 = a.queueing == 0;
  } else {
    u.change.marking = 1;
    take2 = a.marking == 0;
  }
  const uint64_t chosen = take2 ? reinterpret_cast<uint64_t>(sec->pmaphd) : p1;
  // Stored before the attach, so that update_apply can release the chosen policy by this name if
  // anything below fails.
  set_name(u.change.policy_name, take2 ? sec->policy_name : u.name1());
  // Must come before the attach, which reads the name and accounting from init.
  if (take2) take_secondary(u.init, sec);
  status = update_pair_attach(u, a, b, chosen);
  // The kind already attached keeps its own download; this one of it goes back.
  release(take2 ? u.name1() : sec->policy_name, &u.target, u.err_buf);
  return status;
}

// What the download lists decides: one policy, two, or more (refused, every download given back).
uint32_t update_apply(update_entry &u) {
  uint32_t status = 0;
  // Only replication type 1 brings member information, which the attach then receives through
  // u.info; for other types that pointer stays null.
  if (qosea_caps_u32(u.bytes, QOSEA_CAPS_REPL_TYPE_AT) == 1) {
    status = dpa_qosea_mbr_info_process(u.ifh(), u.bytes, 0, nullptr, &u.mbrs, nullptr);
    u.info = &u.mbrs;
  }
  // Counts the policies beyond the first: 0 means one is listed and 1 means a pair.
  const uint16_t secondaries = u.dl.multi_policy != nullptr ? u.dl.multi_policy[0].count : 0;
  if (status != 0) {
    set_name(u.change.policy_name, u.name1());
  } else if (secondaries == 0) {
    status = update_listed_one(u);
  } else if (secondaries == 1 && u.dl.multi_policy[0].policies != nullptr) {
    status = update_listed_two(u);
  } else {
    QOSEA_DBG(ERR, __LINE__,
              "invalid number of multi-policy in init-data output (expected 1 but got %d) for  ifh : %x",
              (int)secondaries, u.ifh());
    status = QOSEA_NULL_POINTER;
    set_name(u.change.policy_name, u.name1());
    // Reached only with a nonzero count, so multi_policy is known to be non-null here, though its
    // policies array may still be null.
    for (uint16_t k = 0; u.dl.multi_policy[0].policies != nullptr && k < secondaries; ++k)
      release(u.dl.multi_policy[0].policies[k].policy_name, &u.target, u.err_buf);
  }
  // On success the chosen policy stays attached and keeps its reference; only a failure releases
  // it. An empty name makes this do nothing.
  if (status != 0) release(u.change.policy_name, &u.target, u.err_buf);
  return status;
}

}  // namespace

// Every path reaches the reply, including a failed read or download, so the sender always gets the
// entry's status. The entry must already have passed the batch check, as its fields are read at
// fixed offsets without a length.
uint32_t qos_ea_process_init_data_multi_policy(const void *entry) {
  update_entry u;
  u.bytes = static_cast<const uint8_t *>(entry);
  u.status = update_read(u);
  if (u.status == 0) {
    // Below here nothing asks again what the interface is: the view answers.
    dpa_qosea_intf_view_scope scope(&u.view);
    // The view scope ends with this block, so it no longer applies when the reply is built. A
    // failed download skips the apply step and keeps its own status.
    if ((u.status = update_download(u)) == 0) u.status = update_apply(u);
  }
  // The update answers for its one entry with the entry's capability, no word @24, and the command it carried.
  uint32_t ifh = u.view.ifh;
  imc_ea_notif_reply_rec reply = dpa_qosea_caps_reply(QOSEA_IM_MSG_INIT_DATA_UPDATE, &ifh, &u.status, u.bytes);
  reply.w16 = 0;
  reply.cmd = QOSEA_CAPS_INIT_DATA_CMD_MULTI;
  // A reply that cannot be sent is logged, but the returned status still describes the update
  // itself.
  int rc = dpa_qosea_caps_reply_send(reply, 1);
  if (rc != 0)
    QOSEA_DBG(ERR, __LINE__, "%s:imc_ea_dpc failed : %s \n", __func__, cerr_strerror(static_cast<uint32_t>(rc)));
  return u.status;
}

void dpa_qosea_process_init_data_update(void *batch, uint32_t len) {
  uint32_t count = 0;
  // The check must come first, as the loop below trusts the count and each entry's length. A batch
  // with no entries is dropped the same way as a malformed one, without a reply.
  if (dpa_qosea_caps_batch_check(batch, len, QOSEA_CAPS_INIT_UPD_ENTRY_MIN, QOSEA_CAPS_INIT_UPD_ENTRY_MIN, &count) !=
          0 ||
      count == 0) {
    QOSEA_DBG(ERR, __LINE__, "malformed init data update message of %u bytes", len);
    return;
  }
  const auto *e = static_cast<const uint8_t *>(batch);
  // Entries vary in size and begin with their own length, so that word is the step to the next
  // one: an entry of length 200 at offset 0 puts the next at 200. The step is taken before i
  // increases, while e still points at the current entry.
  for (uint32_t i = 0; i < count; e += qosea_caps_u32(e, 0), ++i) {
    const uint32_t cmd = qosea_caps_u32(e, QOSEA_CAPS_CMD_AT);
    QOSEA_DBG(CAPS, __LINE__, "%s[%d]: index %d caps:%d cmd:%d", __func__, __LINE__, (int)i,
              (int)qosea_caps_u16(e, QOSEA_CAPS_ID_AT), (int)cmd);
    // Other commands are logged and passed over. The returned status can be ignored, because the
    // call has already answered for its entry, and a failed entry does not stop the ones after it.
    if (cmd == QOSEA_CAPS_INIT_DATA_CMD_MULTI) qos_ea_process_init_data_multi_policy(e);
  }
}
