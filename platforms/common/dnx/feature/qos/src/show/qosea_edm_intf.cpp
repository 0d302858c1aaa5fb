// The interface, bundle and class show: interface lists, policy details, bundle members and information, and the
// class get, list and datalist of plain interfaces, bundles and bundle members. Records are read under their NPU
// mutex (the statistics thread writes class fields and a restore rewrites class parameters meanwhile).
#include "qosea_edm_intf.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dnx_intf_types.h"
#include "hostos/cerr/cerr.h"
#include "hostos/platform/platform.h"
#include "portcodes/portcodes.h"
#include "qosea.h"
#include "qosea_core.h"
#include "qosea_attach.h"
#include "qosea_edm.h"
#include "qosea_pfcwd.h"
#include "qosea_hw.h"
#include "qosea_show_bags.h"
#include "qosea_show_class.h"
#include "qosea_tp.h"

namespace {

constexpr uint32_t kBadKey = CERR_SYSDB_INVALID_ARGUMENT;  // 0x40818800
constexpr uint32_t kNotFound = CERR_SYSDB_NOT_FOUND;       // 0x40818600
constexpr uint32_t kOtherSlot = CERR_EDM_INTERNAL_ERROR;   // 0x40828600
// An interface reporting this slot value passes the slot check whatever slot the node itself has.
constexpr uint32_t kSharedSlot = 16;
// Upper bound for the name arrays and for the class levels that get, list and datalist handle.
// Raising it means adding a path form for the new level as well.
constexpr uint32_t kMaxNames = 3;
constexpr size_t kPathLen = 256;
constexpr uint32_t kValueIntfList = static_cast<uint32_t>(-3);  // value type of the plain interface list

// Starts at -1, which no 8-bit interface slot can equal. dpa_qosea_check_ifh_is_present fills it
// on first use, and the test reset puts -1 back.
int64_t g_my_slot = -1;  // this node's slot, read once

// ---- request keys ----

bool key_present(const sysdb_edm_parsed_t *req, uint32_t i) {
  // The bounds on i come first because they protect both the shift and the array read. A set bit
  // in absent means the key was not supplied: absent 0x4 makes key 2 missing even when num_keys is
  // 5.
  return req != nullptr && i < req->num_keys && i < SYSDB_EDM_MAX_KEYS && (req->absent & (1u << i)) == 0 &&
         req->keys[i] != nullptr;
}
// Handlers call this before touching a key, with n covering the keys they read unconditionally.
// That is what lets key32, key8 and text dereference without checks of their own.
bool keys_present(const sysdb_edm_parsed_t *req, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i)
    if (!key_present(req, i)) return false;
  return true;
}
// Reads through the stored pointer, so the key must be present and must hold a 32-bit value. key8
// has the same precondition for one byte, and mixing the two up would read the wrong width.
uint32_t key32(const sysdb_edm_parsed_t *req, uint32_t i) { return *static_cast<const uint32_t *>(req->keys[i]); }
uint8_t key8(const sysdb_edm_parsed_t *req, uint32_t i) { return *static_cast<const uint8_t *>(req->keys[i]); }
const char *text(const sysdb_edm_parsed_t *req, uint32_t i) { return static_cast<const char *>(req->keys[i]); }

// Prefix match: "output", "output_queue" and "output_mark" all start with "output". An empty text
// does not match a non-empty prefix.
bool starts(const char *s, const char *prefix) { return strncmp(s, prefix, strlen(prefix)) == 0; }

// ---- selectors ----

dpa_qosea_pol_type_info queuing_sel() {
  // Value initialisation zeroes the remaining fields, so the selector asks for queueing and leaves
  // marking at 0. marking_sel is its mirror image.
  dpa_qosea_pol_type_info p{};
  p.queueing = 1;
  p.dual_policy = 1;
  return p;
}
dpa_qosea_pol_type_info marking_sel() {
  dpa_qosea_pol_type_info p{};
  p.marking = 1;
  p.dual_policy = 1;
  return p;
}
// These two live as long as the program, so their addresses can be handed to searches and kept in
// selector arrays.
const dpa_qosea_pol_type_info kQueuing = queuing_sel();
const dpa_qosea_pol_type_info kMarking = marking_sel();

bool is_listed_bundle(uint32_t t) { return is_bundle_type(t); }
// Keeps bundles and bundle members out of the plain list. Bundles have their own list, and members
// are listed per bundle and NPU.
bool skip_in_plain_list(uint32_t t) { return is_bundle_type(t) || t == DNX_QOSEA_BUNDLE_MEMBER_IF; }
uint32_t npu_count() { return oper_ctx.num_oper_npu_ctx; }
uint32_t max_depth() { return oper_ctx.board.max_depth_supported; }

// Builds the direction part of a list entry name, which the details and class handlers later take
// apart by prefix and by the word "queue". Queueing is tested first, so a record with both flags
// reads "output_queue", and an ingress marking record falls through to "input".
const char *dir_text_of(const if_qos *r) {
  if (r->queueing != 0) return "output_queue";
  if (r->marking != 0 && r->direction == kEgress) return "output_mark";
  return "input";
}

// One encoded record into a get reply.
template <class T>
uint32_t encode_get(sysdb_edm_reply_t *reply, const T &rec, const bag_desc_t &desc) {
  // The encoder allocates buf, and ownership passes to the reply. The reply's earlier buffer is
  // freed only once encoding has worked, so a failure leaves the reply as it was.
  void *buf = nullptr;
  uint32_t len = 0;
  const int rc = bag_encode(&buf, &len, &rec, &desc);
  if (rc != 0) return static_cast<uint32_t>(rc);
  free(reply->buffer);
  reply->buffer = buf;
  reply->length = len;
  reply->kind = SYSDB_EDM_VALUE_BAG;
  return 0;
}
// One encoded record added to a datalist under name.
template <class T>
uint32_t encode_add(sysdb_edm_datalist_t *list, const char *name, const T &rec, const bag_desc_t &desc,
                    bool *encoded) {
  // Two steps can fail here, and *encoded tells the caller which one so that it can log the right
  // message: false for the encoding, true for the add. The encoded buffer is released here whether
  // or not the add worked.
  void *buf = nullptr;
  uint32_t len = 0;
  *encoded = false;
  const int rc = bag_encode(&buf, &len, &rec, &desc);
  if (rc != 0) return static_cast<uint32_t>(rc);
  *encoded = true;
  const int arc = sysdb_edm_datalist_add(list, name, SYSDB_EDM_VALUE_BAG, 0, buf, len);
  free(buf);
  return static_cast<uint32_t>(arc);
}

// Clearing the handle after the free keeps a failed reply from carrying a dangling datalist.
void drop_datalist(sysdb_edm_reply_t *reply) {
  sysdb_edm_datalist_free(reply->datalist);
  reply->datalist = nullptr;
}
// The count is reset along with the handle so that it never describes a list that is gone.
void drop_list(sysdb_edm_reply_t *reply) {
  sysdb_edm_list_free(reply->list);
  reply->list = nullptr;
  reply->count = 0;
}

// The NPU of a request: the key's for the bundle types, else the interface's.
uint32_t npu_of(uint32_t ifh, uint32_t ea_type, uint8_t key_npu, uint8_t *npu, npu_ctx **ctx) {
  // For a bundle the NPU has to come from the request key. For other types key_npu is ignored,
  // which is why the plain handlers can pass 0.
  if (is_bundle_type(ea_type)) {
    *npu = key_npu;
    return dpa_qosea_npu_context_get(key_npu, ctx);
  }
  return dpa_qosea_ifh_2_npu_id_and_npu_ctx(ifh, npu, ctx);
}

// The NPU context of a class get or list.
uint32_t class_npu(uint32_t ifh, uint8_t key_npu, npu_ctx **ctx) {
  // A failed type lookup is returned before the NPU is resolved, because the type decides where
  // the NPU comes from. The resolved NPU id is dropped, as these callers need just the context.
  uint32_t type = 0;
  const uint32_t err = dpa_qosea_ifh_2_ea_intf_type(ifh, &type);
  uint8_t npu = 0;
  return err != 0 ? err : npu_of(ifh, type, key_npu, &npu, ctx);
}

// The bundle context of a handle: the plain one, else the marking policy's.
uint32_t bundle_ctx_of(uint32_t ifh, dpa_qosea_bndl_ctx **out) {
  // A lookup that answers 0 with a null context counts as a miss and leads to the second search.
  // That second result is returned unchecked, so callers test both the code and the pointer.
  if (dpa_qosea_bndl_ctx_find(ifh, out, nullptr) == 0 && *out != nullptr) return 0;
  return dpa_qosea_bndl_ctx_find(ifh, out, &kMarking);
}

// ---- policy details ----

struct details_req {
  // One details request as it passes down the walk. cem_ifh is nonzero just for a CEM interface,
  // in which case ifh is the internal handle. ul_ifh is nonzero when a bundle member is asked for.
  // Exactly one of get and datalist is set, and that choice also decides between a single record
  // and a full walk.
  uint32_t ifh, cem_ifh, ul_ifh, ea_type, direction;
  sysdb_edm_reply_t *get;
  sysdb_edm_reply_t *datalist;
};

// Picks the bandwidth by interface kind: bundle, CEM, or the value stored in the record. Lookup
// failures are logged and shown as 0, so a missing rate does not fail the whole reply.
uint64_t details_bandwidth(const details_req &q, const if_qos *r) {
  if (is_bundle_type(q.ea_type)) {
    dpa_qosea_bndl_ctx *b = nullptr;
    const uint32_t err = bundle_ctx_of(q.ifh, &b);
    if (err != 0 || b == nullptr) {
      QOSEA_DBG_AS(ERR, "dpa_qosea_fill_show_bag_ifqos", 2354, "dpa_qosea_bndl_ctx_find failed rc: %d, reason: %s", static_cast<int>(err),
                cerr_strerror(err));
      QOSEA_TRC_ERR(qosea::tp::bndl_err_show_bndl_ctx_find, 2354, q.ifh);
      return 0;
    }
    // A bundle request without a member shows 0 on an NPU that holds no members. With num_mbrs 2,
    // or when the request names a member, the record's intf_kbps is shown.
    const bundle_npu_ctx *e = dpa_qosea_bndl_npu_entry_get(b, r->npu_id);
    return q.ul_ifh != 0 || (e != nullptr && e->num_mbrs != 0) ? r->intf_kbps : 0;
  }
  if (q.cem_ifh != 0) {
    uint64_t bw = 0;
    const int rc = dpa_fwdlib_get_bw_from_ifh(q.cem_ifh, &bw);
    if (rc != 0) {
      QOSEA_DBG_AS(ERR, "dpa_qosea_fill_show_bag_ifqos", 2383, "dpa_fwdlib_get_bw_from_ifh failed: ifh: 0x%x, rc: %s (%d)", q.cem_ifh,
                cerr_strerror(static_cast<uint32_t>(rc)), rc);
      QOSEA_TRC_ERR(qosea::tp::actn_err_show_cem_bw, 2383, q.cem_ifh, rc);
      return 0;
    }
    return bw;
  }
  return r->intf_kbps;
}

// Produces the record of one NPU, for one selector, under that NPU's mutex. The mutex is held to
// the end because the record is read, marked and encoded in one go.
uint32_t details_one(const details_req &q, uint8_t npu, const dpa_qosea_pol_type_info *sel) {
  npu_ctx *ctx = nullptr;
  uint32_t err = dpa_qosea_npu_context_get(npu, &ctx);
  if (err != 0) return err;
  qosea_npu_lock lock(ctx);
  if_qos *r = nullptr;
  err = dpa_qosea_if_qos_search(ctx, q.ifh, q.cem_ifh, q.ul_ifh, q.direction, &r, sel);
  if (err != 0 || r == nullptr) {
    QOSEA_DBG_AS(EDM, "dpa_qosea_fill_show_bag_ifqos", 2324, "Couldn't find interface (ifh 0x%x) ", q.ifh);
    // Whatever code the search gave, a miss is reported as "no policy". details_walk stops on it,
    // so one NPU without the policy ends the whole request.
    return QOSEA_NO_POLICY;
  }
  // Several fields of info point at the locals below, so the encoding has to happen before this
  // function returns.
  dpa_qosea_show_if_qos_info_st info{};
  char name[64] = {};
  // Copies a fixed 63 bytes into a zeroed 64-byte buffer, so the last byte stays 0 and the name is
  // terminated even when it fills the field.
  memcpy(name, r->policy_name, sizeof name - 1);
  uint32_t voq = r->voq_base, status = 1;
  uint64_t stats_handle = 0;
  info.NPU_ID = r->npu_id;
  // A member's record is shown under the member's handle, not under the bundle's.
  info.InterfaceHandle = r->ul_ifh != 0 ? r->ul_ifh : r->ifh;
  info.InterfaceBandwidthkbps = details_bandwidth(q, r);
  info.PolicyName = name;
  info.SPI_Id = r->spi_id;
  info.TotalNumberOfClasses = static_cast<uint16_t>(r->num_classes);
  // The VOQ pointers stay null for ingress and for bundle records.
  if (r->direction == kEgress && !is_bundle_type(r->ea_intf_type)) {
    info.VOQ_BaseAddress = &voq;
    info.VOQStatsHandle = &stats_handle;
  }
  info.StatsAccountingType = r->accounting_type;
  // Takes bit 2 alone: flags 0x4 or 0x7 give 1, flags 0x3 give 0.
  info.PolicyStatus = (r->misc_status_flags >> 2) & 1u;
  if (r->ul_ifh != 0) {
    // InterfaceStatus is set only when the lookup worked and answered state 0. A failed lookup
    // leaves the field null instead of reporting a state that is not known.
    uint32_t state = 1;
    if (dpa_qosea_mbr_intf_state_get(r->ifh, r->ul_ifh, r->npu_id, &state) == 0 && state == 0)
      info.InterfaceStatus = &status;
  }
  info.PFC = static_cast<uint8_t>(dpa_qosea_get_pfc_mode_for_ifh(q.ul_ifh != 0 ? q.ul_ifh : q.ifh));
  // Leaves a note for dpa_qosea_fill_show_bag: a later class request for plain "output" looks at
  // this mark to choose the marking policy. It is written under the NPU mutex, which the reader
  // holds too.
  r->show_mark = 1;
  if (q.get != nullptr) {
    err = encode_get(q.get, info, dpa_qosea_show_if_qos_info_st_bag);
    if (err != 0) QOSEA_DBG_AS(ERR, "dpa_qosea_fill_show_bag_ifqos", 2726, "Failed to encode show information for target info, error: %s", cerr_strerror(err));
    return err;
  }
  bool encoded = false;
  // Records go in under an empty name, so a reader tells them apart by the NPU id and policy name
  // inside them.
  err = encode_add(q.datalist->datalist, "", info, dpa_qosea_show_if_qos_info_st_bag, &encoded);
  if (err != 0 && !encoded)
    QOSEA_DBG_AS(ERR, "dpa_qosea_fill_show_bag_ifqos", 2726, "Failed to encode show information for target info, error: %s", cerr_strerror(err));
  else if (err != 0)
    QOSEA_DBG_AS(ERR, "dpa_qosea_fill_show_bag_ifqos", 2737, "sysdb_edm_datalist_add() failed, error %s", cerr_strerror(err));
  return err;
}

// Chooses which policies to show and runs details_one for the NPUs in the mask. The first failure
// ends the walk, and the caller then throws away what was collected.
uint32_t details_walk(const details_req &q, uint64_t npus, const char *dir_text) {
  dpa_qosea_pol_type_info k1{}, k0{};
  qos_ea_get_policy_type_and_info(q.ifh, q.cem_ifh, q.direction, &k1, &k0);
  const bool has1 = k1.marking != 0 || k1.queueing != 0, has0 = k0.marking != 0 || k0.queueing != 0;
  if (!has1 && !has0) {
    QOSEA_DBG_AS(ERR, "dpa_qosea_fill_show_bag_ifqos", 2691, "qos_ea_get_policy_type_and_info could not find any police on ifh 0x%x dir %d", q.ifh,
              static_cast<int>(q.direction));
    return QOSEA_NO_POLICY;
  }
  const dpa_qosea_pol_type_info *sels[2] = {nullptr, nullptr};
  // A get takes its selector from the direction text: "output_queue" gives queuing, while
  // "output_mark" and bare "output" give marking.
  if (q.get != nullptr) {
    if (starts(dir_text, "output")) sels[0] = strstr(dir_text, "queue") != nullptr ? &kQueuing : &kMarking;
    // An input get searches without a selector; sels[0] stays null and the loop below runs it once.
  } else {
    uint32_t n = 0;
    // The kinds found are packed to the front, so for a datalist sels[0] is set and a null sels[1]
    // means there is one round.
    if (has1) sels[n++] = &k1;
    if (has0) sels[n++] = &k0;
  }
  const uint32_t rounds = q.get != nullptr ? 1 : (sels[1] != nullptr ? 2 : 1);
  // The mask has 64 bits, and a shift by 64 or more would be undefined, so the NPU count is capped
  // here.
  const uint32_t count = npu_count() < 64 ? npu_count() : 64;
  // Policies are the outer loop. With both kinds present and mask 0x5, the datalist order is k1 on
  // NPU 0, k1 on NPU 2, k0 on NPU 0, k0 on NPU 2.
  for (uint32_t s = 0; s < rounds; ++s) {
    for (uint32_t npu = 0; npu < count; ++npu) {
      if ((npus & (1ull << npu)) == 0) continue;
      const uint32_t err = details_one(q, static_cast<uint8_t>(npu), sels[s]);
      // A get holds one record, so it ends after the first NPU in the mask, whether that worked or
      // not.
      if (err != 0 || q.get != nullptr) return err;
    }
  }
  // A mask with no bit set below count also ends here, with 0 and no record written.
  return 0;
}

// ---- class walks ----

struct class_walk {
  // State handed to the three class visitors through their void pointer. names keeps the latest
  // class name seen at each level. target, want and done serve the get visitor, and sched stays
  // null when there are no scheduler values to show.
  if_qos *rec = nullptr;
  const dpa_qosea_sched_params *sched = nullptr;
  uint32_t target = 0;
  const char *const *want = nullptr;
  const char *names[kMaxNames] = {};
  sysdb_edm_reply_t *reply = nullptr;
  bool done = false;
};

// Visitor that finds one class by its full path. It depends on a parent being visited before its
// children, since the ancestors' names come from earlier visits. For target 2 and want "a","b",
// visiting "a" only stores the name, and visiting "b" below it compares both levels and encodes.
uint32_t dpa_qosea_edm_fill_target_class_bag(class_info *cls, void *user) {
  auto *w = static_cast<class_walk *>(user);
  // A class deeper than the name array is skipped without an error, because a requested path has
  // at most kMaxNames levels and could not match it.
  if (w->done || cls->level >= kMaxNames) return 0;
  w->names[cls->level] = cls->class_name;
  if (cls->level + 1 != w->target) return 0;
  for (uint32_t i = 0; i < w->target; ++i)
    if (w->names[i] == nullptr || strcmp(w->names[i], w->want[i]) != 0) return 0;
  dpa_qosea_show_class_st rec{};
  uint32_t err = dpa_qosea_fill_show_bag_for_class(w->rec, cls, nullptr, &rec, w->sched);
  if (err == 0) {
    err = encode_get(w->reply, rec, dpa_qosea_show_class_st_bag);
    if (err != 0) QOSEA_DBG(ERR, 2997, "Failed to encode class bag, error %s", cerr_strerror(err));
  }
  // Runs after the encoding, which reads rec, and also on the failure path so that anything the
  // fill attached to rec is released.
  dpa_qosea_show_class_free(&rec);
  if (err != 0) return err;
  // The caller needs both signals: done says the class was encoded, and the stop code ends the
  // walk early.
  w->done = true;
  return QOSEA_WALK_STOP;
}

// Visitor that adds one entry name for each class. Unlike the get visitor it treats a level that
// is too deep as a broken database and fails the whole list.
uint32_t dpa_qosea_edm_fill_class_list(class_info *cls, void *user) {
  auto *w = static_cast<class_walk *>(user);
  if (cls->level >= max_depth() || cls->level >= kMaxNames) return QOSEA_INCONSISTENT_DB;
  // A sibling overwrites the name at its own level. Deeper names left from an earlier branch do no
  // harm, as the path is built from levels 0 to cls->level only.
  w->names[cls->level] = cls->class_name;
  // A gap means that a class arrived before its ancestors, and no correct path could be built for
  // it.
  for (uint32_t i = 0; i < cls->level; ++i)
    if (w->names[i] == nullptr) return QOSEA_INCONSISTENT_DB;
  char path[kPathLen];
  uint32_t err = dpa_qosea_sysdb_class_path_build(cls->level, w->names, path, sizeof path);
  if (err != 0) return err;
  err = static_cast<uint32_t>(sysdb_edm_list_add(w->reply->list, path, SYSDB_EDM_VALUE_BAG, 0));
  if (err != 0) {
    QOSEA_DBG(ERR, 3473, "sysdb_edm_list_add failed. list_handle %p : %s", static_cast<void *>(w->reply->list),
              cerr_strerror(err));
    return err;
  }
  // Counted only after a successful add, so count matches the entries in the list.
  ++w->reply->count;
  return 0;
}

// Visitor that encodes each class into the datalist. It takes the path from the parent pointers,
// so it does not depend on the order of the walk.
uint32_t dpa_qosea_fill_show_bag_internal(class_info *cls, void *user) {
  auto *w = static_cast<class_walk *>(user);
  const char *names[kMaxNames] = {};
  // The names from the class up to its top-level ancestor, by level.
  uint32_t level = cls->level;
  if (level >= max_depth() || level >= kMaxNames) {
    QOSEA_DBG(ERR, 1987, "inconsistent DB: class (%s) level (%u),  oper_ctx->maxt_depth_supported %u", cls->class_name,
              level, max_depth());
    return QOSEA_INCONSISTENT_DB;
  }
  const class_info *c = cls;
  // Fills the names from the class upwards. For level 2, names[2] is the class, names[1] its
  // parent and names[0] its grandparent. A chain that ends before level 0 contradicts the stored
  // level and is refused.
  for (int32_t l = static_cast<int32_t>(level); l >= 0; --l) {
    if (c == nullptr) return QOSEA_INCONSISTENT_DB;
    names[l] = c->class_name;
    c = c->parent;
  }
  dpa_qosea_show_class_st rec{};
  uint32_t err = dpa_qosea_fill_show_bag_for_class(w->rec, cls, nullptr, &rec, w->sched);
  if (err == 0) {
    char path[kPathLen];
    void *buf = nullptr;
    uint32_t len = 0;
    err = static_cast<uint32_t>(bag_encode(&buf, &len, &rec, &dpa_qosea_show_class_st_bag));
    if (err != 0) {
      QOSEA_DBG(ERR, 1967, "Failed to encode show information, error %s", cerr_strerror(err));
    } else {
      // buf already exists at this point, so a path failure must not return directly: it falls
      // through to the free below.
      err = dpa_qosea_sysdb_class_path_build(level, names, path, sizeof path);
      if (err == 0) {
        err = static_cast<uint32_t>(sysdb_edm_datalist_add(w->reply->datalist, path, SYSDB_EDM_VALUE_BAG, 0, buf, len));
        if (err != 0) QOSEA_DBG(ERR, 2012, "sysdb_edm_datalist_add() failed, error %s", cerr_strerror(err));
      }
      free(buf);
    }
  }
  dpa_qosea_show_class_free(&rec);
  return err;
}

// The record of a class get or list, searched without and then with the marking selector (caller holds the NPU
// mutex).
uint32_t class_record(npu_ctx *ctx, uint32_t ifh, uint32_t ul_ifh, uint32_t direction, bool for_list,
                      if_qos **out) {
  // Shared by class get and class list. The pointer is set back to null after a failed search, so
  // the tests below need to look at r alone. *out is written only on success, and a record without
  // classes is answered like a missing one.
  if_qos *r = nullptr;
  if (dpa_qosea_if_qos_search(ctx, ifh, 0, ul_ifh, direction, &r, nullptr) != 0) r = nullptr;
  if (r == nullptr && dpa_qosea_if_qos_search(ctx, ifh, 0, ul_ifh, direction, &r, &kMarking) != 0) r = nullptr;
  if (r == nullptr) {
    if (for_list)
      QOSEA_DBG_AS(EDM, "dpa_qosea_edm_list_class_internal", 3545, "Couldn't find interface (ifh 0x%x ul_ifh 0x%x) ",
                   ifh, ul_ifh);
    else
      QOSEA_DBG_AS(EDM, "dpa_qosea_edm_get_class_internal", 3090, "Couldn't find interface (ifh 0x%x ul_ifh 0x%x) ",
                   ifh, ul_ifh);
    return kNotFound;
  }
  if (r->num_classes == 0) {
    if (for_list)
      QOSEA_DBG_AS(EDM, "dpa_qosea_edm_list_class_internal", 3551, "No classes to send");
    else
      QOSEA_DBG_AS(EDM, "dpa_qosea_edm_get_class_internal", 3096, "No classes to send");
    return kNotFound;
  }
  *out = r;
  return 0;
}

// Reads the scheduler values for the member when the record has one, else for the interface
// itself.
uint32_t sched_read(const if_qos *r, dpa_qosea_sched_params *p) {
  const uint32_t target = r->ul_ifh != 0 ? r->ul_ifh : r->ifh;
  return dpa_qosea_tm_scheduler_get(target, dpa_qosea_tm_get_aggr_intf(r->ifh, r->ul_ifh), r->spi_id,
                                    dpa_qosea_get_spi_ifh_from_if_qos(r), p);
}
// Gate for sched_read. Ingress and bundle records have no scheduler read, and their classes are
// filled with a null sched.
bool reads_sched(const if_qos *r) { return r->direction == kEgress && !is_bundle_type(r->ea_intf_type); }

// The names of a class get: how many are present in order, from key index first.
uint32_t names_of(const sysdb_edm_parsed_t *req, uint32_t first, const char **names) {
  // Stops at the first missing key, so names after a gap are ignored: with first 3, keys 3 and 5
  // present and key 4 absent, the result is 1. The limit of kMaxNames protects the caller's array.
  uint32_t n = 0;
  while (n < kMaxNames && key_present(req, first + n)) {
    names[n] = text(req, first + n);
    ++n;
  }
  return n;
}

// The target level against the supported depth; which: 0 plain, 1 bundle, 2 member handler.
uint32_t depth_check(uint32_t level, int which) {
  // level is a count of names, not an index, so a level equal to the maximum is valid: with depth
  // 3, three names address a class at level 2.
  if (level <= max_depth()) return 0;
  if (which == 0)
    QOSEA_DBG_AS(ERR, "dpa_qosea_edm_get_class", 3216, "target level (%u) is greater than max_depth_supported (%u)",
                 level, max_depth());
  else if (which == 1)
    QOSEA_DBG_AS(ERR, "dpa_qosea_edm_get_bndl_class", 3302,
                 "target level (%u) is greater than max_depth_supported (%u)", level, max_depth());
  else
    QOSEA_DBG_AS(ERR, "dpa_qosea_edm_get_mbr_class", 3391,
                 "target level (%u) is greater than max_depth_supported (%u)", level, max_depth());
  return kBadKey;
}

// "input" -> 0, "output" -> 1, else refused (the bundle and member handlers).
bool strict_direction(const char *t, uint32_t *dir) {
  // Only the prefix counts, so "output_mark" gives egress. *dir is left alone when the text is
  // refused.
  if (starts(t, "input")) {
    *dir = kIngress;
    return true;
  }
  if (starts(t, "output")) {
    *dir = kEgress;
    return true;
  }
  return false;
}

// The internal codes are unsigned while the handlers return int. The cast keeps the bits, so the
// database sees the same code.
int result(uint32_t rc) { return static_cast<int>(rc); }

}  // namespace

// ---- slot check ----

uint32_t dpa_qosea_check_ifh_is_present(uint32_t ifh) {
  // Answers 0 when the interface may be shown from this node. If the type cannot be read the check
  // lets the request pass, and the later lookups decide its outcome. Only the two main interface
  // types are compared by slot.
  uint32_t type = 0;
  uint32_t err = dpa_qosea_ifh_2_ea_intf_type(ifh, &type);
  if (err != 0) {
    QOSEA_DBG(ERR, 2050,
              "dpa_qosea_check_ifh_is_present unable to complete check, failed to get intf_type for ifh 0x%x with rc %s",
              ifh, cerr_strerror(err));
    return 0;
  }
  if (type != DNX_QOSEA_L3_MAIN_IF && type != DNX_QOSEA_L2_MAIN_IF) return 0;
  uint8_t slot = 0;
  const int rc = dpa_fwdlib_get_rack_slot_from_ifh(ifh, nullptr, &slot, nullptr, nullptr);
  if (rc != 0) {
    QOSEA_DBG(ERR, 2063, "dpa_fwdlib_get_rack_slot_from_ifh for ifh 0x%x with rc %s", ifh,
              cerr_strerror(static_cast<uint32_t>(rc)));
    return kOtherSlot;
  }
  // Read once and kept, since the value is needed on each check. A route processor counts as slot
  // 0.
  if (g_my_slot < 0) g_my_slot = platform_am_i_rp() != 0 ? 0 : static_cast<int32_t>(platform_get_my_slot());
  // With own slot 3, an interface on slot 3 or 16 passes and one on slot 5 is refused.
  if (static_cast<int64_t>(slot) == g_my_slot || slot == kSharedSlot) return 0;
  QOSEA_DBG(ERR, 2083, "My slot %d does not match if slot %d", static_cast<int>(g_my_slot), static_cast<int>(slot));
  return kOtherSlot;
}

void qosea_edm_intf_reset_for_test(void) { g_my_slot = -1; }

// ---- policy details ----

uint32_t dpa_qosea_fill_show_bag_ifqos(uint32_t ifh, uint32_t ul_ifh, uint8_t npu_id, const char *dir_text,
                                       sysdb_edm_reply_t *get, sysdb_edm_reply_t *datalist) {
  // The two null tests are equal when both replies are given or neither is, and both cases are
  // refused. The rest of the function can then tell get from datalist by a single pointer.
  if (dir_text == nullptr || (get == nullptr) == (datalist == nullptr)) return kBadKey;
  details_req q{ifh, 0, ul_ifh, 0, 0, get, datalist};
  if (!strict_direction(dir_text, &q.direction)) {
    QOSEA_DBG(ERR, 2636, "Invalid direction string");
    return kBadKey;
  }
  // Uses the handle as the caller gave it, before a CEM handle is swapped for its internal one
  // below.
  uint32_t err = dpa_qosea_check_ifh_is_present(ifh);
  if (err != 0) {
    QOSEA_DBG(ERR, 2642, "Interface not found, returning rc=0x%x", err);
    return err;
  }
  if (datalist != nullptr) {
    // From here on a failure has to release the datalist. The returns above leave the reply
    // untouched.
    err = static_cast<uint32_t>(sysdb_edm_datalist_create(&datalist->datalist));
    if (err != 0) {
      QOSEA_DBG(ERR, 2653, "sysdb_edm_datalist_create failed");
      datalist->datalist = nullptr;
      return err;
    }
  }
  // The record is searched with the internal handle, while the original one is kept in cem_ifh for
  // the search and the bandwidth lookup.
  if (dpa_qosea_is_cem_interface(ifh) != 0) {
    q.cem_ifh = ifh;
    q.ifh = dpa_qosea_cem_internal_ifh_get(ifh);
  }
  uint64_t npus = 0;
  err = dpa_qosea_ifh_2_ea_intf_type(q.ifh, &q.ea_type);
  if (err == 0) {
    if (is_bundle_type(q.ea_type))
      npus = npu_id < 64 ? 1ull << npu_id : 0;
    else
      err = dpa_qosea_ifh_2_npu_mask(ul_ifh != 0 ? ul_ifh : q.ifh, &npus);
  }
  if (err == 0) err = details_walk(q, npus, dir_text);
  // A partly filled datalist is not returned: one failing NPU drops the records of the others too.
  if (err != 0 && datalist != nullptr) drop_datalist(datalist);
  if (err != 0 && get != nullptr) {
    free(get->buffer);
    get->buffer = nullptr;
    get->length = 0;
  }
  return err;
}

int dpa_qosea_edm_get_ifqos_details(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *req) {
  // Key 0 is the interface handle and key 1 the direction text. The bundle handlers below have the
  // NPU between them, so there the direction is key 2.
  if (!keys_present(req, 2)) return result(kBadKey);
  return result(dpa_qosea_fill_show_bag_ifqos(key32(req, 0), 0, 0, text(req, 1), reply, nullptr));
}
int dpa_qosea_edm_datalist_ifqos_details(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *req) {
  if (!keys_present(req, 2)) return result(kBadKey);
  return result(dpa_qosea_fill_show_bag_ifqos(key32(req, 0), 0, 0, text(req, 1), nullptr, reply));
}
int dpa_qosea_edm_get_bndl_ifqos_details(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *req) {
  if (!keys_present(req, 3)) return result(kBadKey);
  return result(dpa_qosea_fill_show_bag_ifqos(key32(req, 0), 0, key8(req, 1), text(req, 2), reply, nullptr));
}
int dpa_qosea_edm_datalist_bndl_ifqos_details(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *req) {
  if (!keys_present(req, 3)) return result(kBadKey);
  return result(dpa_qosea_fill_show_bag_ifqos(key32(req, 0), 0, key8(req, 1), text(req, 2), nullptr, reply));
}
int dpa_qosea_edm_get_mbr_ifqos_details(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *req) {
  if (!keys_present(req, 4)) return result(kBadKey);
  return result(
      dpa_qosea_fill_show_bag_ifqos(key32(req, 0), key32(req, 3), key8(req, 1), text(req, 2), nullptr, reply));
}

// ---- interface, bundle and member lists ----

namespace {
// One walk serves both lists. The flag picks which records are taken, how entries are named and
// which value type they carry.
uint32_t list_records(sysdb_edm_reply_t *reply, bool bundles) {
  uint32_t err = static_cast<uint32_t>(sysdb_edm_list_create(&reply->list));
  if (err != 0) {
    if (bundles)
      QOSEA_DBG_AS(ERR, "dpa_qosea_edm_list_bndl_interface", 4567, "sysdb_edm_list_create failed");
    else
      QOSEA_DBG_AS(ERR, "dpa_qosea_edm_list_interface", 4473, "sysdb_edm_list_create failed");
    reply->list = nullptr;
    return err;
  }
  reply->count = 0;
  for (uint32_t npu = 0; npu < npu_count(); ++npu) {
    npu_ctx *ctx = nullptr;
    // ctx is not used further. The lookup serves to end the list with an error when an NPU has no
    // usable context.
    err = dpa_qosea_npu_context_get(static_cast<uint8_t>(npu), &ctx);
    if (err != 0) break;
    for (if_qos *r = dpa_qosea_first_if_qos_get_by_npu_id(static_cast<uint8_t>(npu)); r != nullptr; r = r->ll_next) {
      if (bundles ? !is_listed_bundle(r->ea_intf_type) : skip_in_plain_list(r->ea_intf_type)) continue;
      char name[64];
      // For handle 0x20 on NPU 1 with a queueing policy the bundle entry is
      // "0x20,0x1,output_queue/" and the plain one "0x20,output_queue/". The longest possible name
      // has 35 characters and fits the buffer.
      if (bundles)
        snprintf(name, sizeof name, "0x%x,0x%x,%s/", r->ifh, npu, dir_text_of(r));
      else
        snprintf(name, sizeof name, "0x%x,%s/", r->ifh, dir_text_of(r));
      err = static_cast<uint32_t>(sysdb_edm_list_add(reply->list, name, bundles ? SYSDB_EDM_VALUE_BAG : kValueIntfList, 0));
      if (err != 0) {
        if (bundles)
          QOSEA_DBG_AS(ERR, "dpa_qosea_edm_list_bndl_interface", 4616, "sysdb_edm_list_add failed. Err = %s",
                       cerr_strerror(err));
        else
          QOSEA_DBG_AS(ERR, "dpa_qosea_edm_list_interface", 4523, "sysdb_edm_list_add failed. Err = %s",
                       cerr_strerror(err));
        // Leaves the record loop only. The check after that loop ends the NPU loop, and the
        // partial list is then dropped.
        break;
      }
      ++reply->count;
    }
    if (err != 0) break;
  }
  if (err != 0) drop_list(reply);
  return err;
}
}  // namespace

int dpa_qosea_edm_list_interface(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *) {
  return result(list_records(reply, false));
}
int dpa_qosea_edm_list_bndl_interface(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *) {
  return result(list_records(reply, true));
}

int dpa_qosea_edm_list_mbr_interface(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *req) {
  if (!keys_present(req, 3)) return result(kBadKey);
  const uint32_t ifh = key32(req, 0);
  const uint8_t npu = key8(req, 1);
  QOSEA_DBG(EDM, __LINE__, "bundle ifh 0x%x npu %u dir %s", ifh, npu, text(req, 2));
  // The NPU comes from the request, so it is checked against the real count before it is used to
  // look up an entry.
  if (npu >= npu_count()) return result(kBadKey);
  dpa_qosea_bndl_ctx *b = nullptr;
  uint32_t err = bundle_ctx_of(ifh, &b);
  if (err != 0 || b == nullptr) return result(err != 0 ? err : QOSEA_BUNDLE_NO_CTX);
  err = static_cast<uint32_t>(sysdb_edm_list_create(&reply->list));
  if (err != 0) {
    QOSEA_DBG(ERR, 4690, "sysdb_edm_list_create failed. Err = %s", cerr_strerror(err));
    reply->list = nullptr;
    return result(err);
  }
  reply->count = 0;
  const bundle_npu_ctx *e = dpa_qosea_bndl_npu_entry_get(b, npu);
  // An NPU without an entry or member array gives an empty list and 0, not an error.
  for (uint32_t i = 0; e != nullptr && e->member_array != nullptr && i < e->max_mbr_idx; ++i) {
    const uint32_t m = e->member_array[i].mbr_ifh;
    // The array can have holes: a zero handle marks a slot without a member and is skipped.
    if (m == 0) continue;
    char name[16];
    snprintf(name, sizeof name, "0x%x/", m);
    err = static_cast<uint32_t>(sysdb_edm_list_add(reply->list, name, SYSDB_EDM_VALUE_BAG, 0));
    if (err != 0) {
      drop_list(reply);
      return result(err);
    }
    ++reply->count;
  }
  return 0;
}

// ---- bundle information ----

int dpa_qosea_edm_get_bndlinfo(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *req) {
  if (!keys_present(req, 1)) return result(kBadKey);
  const uint32_t ifh = key32(req, 0);
  // Created before the bundle lookup, so later failures all leave through the single drop at the
  // end.
  uint32_t err = static_cast<uint32_t>(sysdb_edm_datalist_create(&reply->datalist));
  if (err != 0) {
    QOSEA_DBG(ERR, 2492, "sysdb_edm_datalist_create failed");
    reply->datalist = nullptr;
    return result(err);
  }
  dpa_qosea_bndl_ctx *b = nullptr;
  err = bundle_ctx_of(ifh, &b);
  // Without this a lookup answering 0 with a null context would enter the loop and dereference b.
  if (err == 0 && b == nullptr) err = QOSEA_BUNDLE_NO_CTX;
  const uint32_t count = npu_count() < 64 ? npu_count() : 64;
  // The err test in the condition does two jobs: it keeps the loop from starting after a failed
  // lookup, when b may be null, and it ends the loop after a failed add.
  for (uint32_t npu = 0; err == 0 && npu < count; ++npu) {
    if ((b->npu_mask & (1ull << npu)) == 0) continue;
    const bundle_npu_ctx *e = dpa_qosea_bndl_npu_entry_get(b, static_cast<uint8_t>(npu));
    if (e == nullptr) continue;
    dpa_qosea_bundle_info_st info{};
    info.NPU_ID = npu;
    uint32_t *members = nullptr;
    // An NPU without members allocates nothing and is still shown, with a count of 0 and a null
    // array.
    if (e->num_mbrs != 0) {
      members = static_cast<uint32_t *>(qosea_show_zalloc(__func__, 2529, e->num_mbrs * sizeof(uint32_t)));
      if (members == nullptr) {
        err = QOSEA_NO_MEMORY;
        break;
      }
    }
    // The array holds the entry's member count; more filled slots than that are not shown.
    for (uint32_t i = 0; e->member_array != nullptr && i < e->max_mbr_idx && info.MemberList.count < e->num_mbrs; ++i)
      if (e->member_array[i].mbr_ifh != 0) members[info.MemberList.count++] = e->member_array[i].mbr_ifh;
    info.MemberList.elems = members;
    bool encoded = false;
    err = encode_add(reply->datalist, "", info, dpa_qosea_bundle_info_st_bag, &encoded);
    if (err != 0 && !encoded) QOSEA_DBG(ERR, 2547, "Failed to encode show information, error %s", cerr_strerror(err));
    if (err != 0 && encoded) QOSEA_DBG(ERR, 2556, "sysdb_edm_datalist_add() failed, error %s", cerr_strerror(err));
    // The array is needed only until the record is encoded, and freeing a null pointer is
    // harmless.
    free(members);
  }
  if (err != 0) drop_datalist(reply);
  return result(err);
}

// ---- class get ----

uint32_t dpa_qosea_edm_get_class_internal(uint32_t ifh, uint32_t ul_ifh, uint8_t npu_id, uint32_t direction,
                                          uint32_t level, const char *const *names, sysdb_edm_reply_t *reply) {
  // level sizes the reads of names in the visitor, so it must lie between 1 and kMaxNames before
  // the walk starts.
  if (names == nullptr || reply == nullptr || level == 0 || level > kMaxNames) return kBadKey;
  npu_ctx *ctx = nullptr;
  uint32_t err = class_npu(ifh, npu_id, &ctx);
  if (err != 0) return err;
  // Taken before class_record, which expects the mutex to be held, and kept until the class is
  // encoded.
  qosea_npu_lock lock(ctx);
  if_qos *r = nullptr;
  err = class_record(ctx, ifh, ul_ifh, direction, false, &r);
  if (err != 0) return err;
  dpa_qosea_sched_params sched{};
  // A get fails when the scheduler values cannot be read. The datalist in dpa_qosea_fill_show_bag
  // goes on without them.
  if (reads_sched(r)) {
    err = sched_read(r, &sched);
    if (err != 0) {
      QOSEA_DBG(EDM, 3125, "Could not get tm scheduler parameters");
      return err;
    }
  }
  class_walk w;
  w.rec = r;
  w.sched = reads_sched(r) ? &sched : nullptr;
  w.target = level;
  w.want = names;
  w.reply = reply;
  err = dpa_qosea_class_list_walk(r, dpa_qosea_edm_fill_target_class_bag, &w);
  // Success needs a clean walk, a matched class and an encoded buffer. Anything else is answered
  // as not found, including an error from the fill or the encoding, so the original code is lost
  // to the caller.
  if (err != 0 || !w.done || reply->buffer == nullptr) {
    free(reply->buffer);
    reply->buffer = nullptr;
    reply->length = 0;
    return kNotFound;
  }
  if (level == 1) QOSEA_DBG(EDM, 3147, "Found the target class. path: %s", names[0]);
  if (level == 2) QOSEA_DBG(EDM, 3151, "Found the target class. path: %s,%s", names[0], names[1]);
  if (level == 3) QOSEA_DBG(EDM, 3156, "Found the target class. path: %s,%s,%s", names[0], names[1], names[2]);
  return 0;
}

int dpa_qosea_edm_get_class(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *req) {
  // Three keys cover the handle, the direction and the first class name, so names_of finds at
  // least one name and level cannot be 0 here.
  if (!keys_present(req, 3)) return result(kBadKey);
  const char *names[kMaxNames] = {};
  const uint32_t level = names_of(req, 2, names);
  const uint32_t err = depth_check(level, 0);
  if (err != 0) return result(err);
  // Any text that does not start with "input" is taken as egress, whereas the bundle and member
  // gets refuse an unknown text.
  const uint32_t dir = starts(text(req, 1), "input") ? kIngress : kEgress;
  return result(dpa_qosea_edm_get_class_internal(key32(req, 0), 0, 0, dir, level, names, reply));
}

int dpa_qosea_edm_get_bndl_class(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *req) {
  if (!keys_present(req, 4)) return result(kBadKey);
  const char *names[kMaxNames] = {};
  const uint32_t level = names_of(req, 3, names);
  uint32_t err = depth_check(level, 1);
  if (err != 0) return result(err);
  uint32_t dir = 0;
  if (!strict_direction(text(req, 2), &dir)) return result(kBadKey);
  return result(dpa_qosea_edm_get_class_internal(key32(req, 0), 0, key8(req, 1), dir, level, names, reply));
}

int dpa_qosea_edm_get_mbr_class(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *req) {
  // Keys are the bundle handle, the NPU, the direction, the member handle and then the class names
  // from index 4.
  if (!keys_present(req, 5)) return result(kBadKey);
  const char *names[kMaxNames] = {};
  const uint32_t level = names_of(req, 4, names);
  uint32_t err = depth_check(level, 2);
  if (err != 0) return result(err);
  uint32_t dir = 0;
  if (!strict_direction(text(req, 2), &dir)) return result(kBadKey);
  return result(dpa_qosea_edm_get_class_internal(key32(req, 0), key32(req, 3), key8(req, 1), dir, level, names, reply));
}

// ---- class list ----

uint32_t dpa_qosea_edm_list_class_internal(uint32_t ifh, uint32_t ul_ifh, uint8_t npu_id, uint32_t direction,
                                           sysdb_edm_reply_t *reply) {
  npu_ctx *ctx = nullptr;
  uint32_t err = class_npu(ifh, npu_id, &ctx);
  if (err != 0) return err;
  qosea_npu_lock lock(ctx);
  if_qos *r = nullptr;
  // The record is looked up before the list is created, so a missing interface leaves the reply
  // without a list to release.
  err = class_record(ctx, ifh, ul_ifh, direction, true, &r);
  if (err != 0) return err;
  err = static_cast<uint32_t>(sysdb_edm_list_create(&reply->list));
  if (err != 0) {
    QOSEA_DBG(ERR, 3559, "sysdb_edm_list_create failed: %s", cerr_strerror(err));
    reply->list = nullptr;
    return err;
  }
  reply->count = 0;
  // target, want and sched keep their defaults, since the list visitor builds names and encodes no
  // class data.
  class_walk w;
  w.rec = r;
  w.reply = reply;
  err = dpa_qosea_class_list_walk(r, dpa_qosea_edm_fill_class_list, &w);
  if (err != 0) drop_list(reply);
  return err;
}

int dpa_qosea_edm_list_class(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *req) {
  if (!keys_present(req, 2)) return result(kBadKey);
  const uint32_t dir = starts(text(req, 1), "input") ? kIngress : kEgress;
  return result(dpa_qosea_edm_list_class_internal(key32(req, 0), 0, 0, dir, reply));
}
int dpa_qosea_edm_list_bndl_class(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *req) {
  if (!keys_present(req, 3)) return result(kBadKey);
  uint32_t dir = 0;
  if (!strict_direction(text(req, 2), &dir)) return result(kBadKey);
  return result(dpa_qosea_edm_list_class_internal(key32(req, 0), 0, key8(req, 1), dir, reply));
}
int dpa_qosea_edm_list_mbr_class(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *req) {
  if (!keys_present(req, 4)) return result(kBadKey);
  // Here the default is the other way round from the plain list: a text that does not start with
  // "output" counts as ingress.
  const uint32_t dir = starts(text(req, 2), "output") ? kEgress : kIngress;
  return result(dpa_qosea_edm_list_class_internal(key32(req, 0), key32(req, 3), key8(req, 1), dir, reply));
}

// ---- class datalist ----

uint32_t dpa_qosea_fill_show_bag(uint32_t ifh, uint32_t ul_ifh, uint8_t npu_id, const char *dir_text,
                                 sysdb_edm_reply_t *reply) {
  if (dir_text == nullptr || reply == nullptr) return kBadKey;
  uint32_t direction = 0;
  const dpa_qosea_pol_type_info *sel = nullptr;
  // Plain "output" does not say which of two egress policies is meant, so it is remembered for the
  // second search below.
  const bool exact_output = strcmp(dir_text, "output") == 0;
  if (starts(dir_text, "input")) {
    direction = kIngress;
  } else if (starts(dir_text, "output")) {
    direction = kEgress;
    // "output_queue" and plain "output" search for the queuing policy first, and other texts
    // starting with "output" search for marking. Input searches without a selector.
    sel = strstr(dir_text, "queue") != nullptr || exact_output ? &kQueuing : &kMarking;
  } else {
    QOSEA_DBG(ERR, 2130, "Invalid direction string");
    return kBadKey;
  }
  uint32_t err = dpa_qosea_check_ifh_is_present(ifh);
  if (err != 0) {
    QOSEA_DBG(ERR, 2136, "Interface not found, returning rc=0x%x", err);
    return err;
  }
  uint32_t cem_ifh = 0;
  if (dpa_qosea_is_cem_interface(ifh) != 0) {
    // From here ifh is the internal handle, and the original one goes to the search as cem_ifh.
    cem_ifh = ifh;
    ifh = dpa_qosea_cem_internal_ifh_get(ifh);
  }
  err = static_cast<uint32_t>(sysdb_edm_datalist_create(&reply->datalist));
  if (err != 0) {
    QOSEA_DBG(ERR, 2156, "sysdb_edm_datalist_create failed");
    reply->datalist = nullptr;
    return err;
  }
  uint32_t type = 0;
  uint8_t npu = 0;
  npu_ctx *ctx = nullptr;
  err = dpa_qosea_ifh_2_ea_intf_type(ifh, &type);
  // The interface type decides whether npu_id or the interface's own NPU is used, so it has to be
  // read first.
  if (err == 0) err = npu_of(ifh, type, npu_id, &npu, &ctx);
  if (err != 0) {
    drop_datalist(reply);
    return err;
  }
  // Held until return: the record search, the class walk and the update of show_mark all work on
  // data guarded by this mutex.
  qosea_npu_lock lock(ctx);
  if_qos *r = nullptr;
  if (dpa_qosea_if_qos_search(ctx, ifh, cem_ifh, ul_ifh, direction, &r, sel) != 0) r = nullptr;
  if (exact_output && (r == nullptr || r->dual_policy != 0)) {
    // A plain "output" shows the marking policy of a two-policy direction when the details show marked it.
    if_qos *m = nullptr;
    // The marking record replaces r only when the search finds it and its show_mark is set.
    // Otherwise r stays what the queuing search gave, which may be null.
    if (dpa_qosea_if_qos_search(ctx, ifh, cem_ifh, ul_ifh, direction, &m, &kMarking) == 0 && m != nullptr &&
        m->show_mark != 0)
      r = m;
  }
  if (r == nullptr) {
    QOSEA_DBG(EDM, 2224, "Couldn't find interface (ifh 0x%x) ", ifh);
    drop_datalist(reply);
    return kNotFound;
  }
  if (r->num_classes == 0) {
    QOSEA_DBG(EDM, 2230, "No classes to send");
    drop_datalist(reply);
    return kNotFound;
  }
  dpa_qosea_sched_params sched{};
  // A failed scheduler read is logged and the classes are still shown, with a null sched in place
  // of half-read values.
  bool have_sched = false;
  if (reads_sched(r)) {
    err = sched_read(r, &sched);
    if (err != 0)
      QOSEA_DBG(EDM, 2265, "Could not get tm scheduler parameters rc:%d (%s)", static_cast<int>(err), cerr_strerror(err));
    else
      have_sched = true;
  }
  class_walk w;
  w.rec = r;
  w.sched = have_sched ? &sched : nullptr;
  w.reply = reply;
  err = dpa_qosea_class_list_walk(r, dpa_qosea_fill_show_bag_internal, &w);
  if (err != 0) {
    drop_datalist(reply);
    return err;
  }
  // Uses up the mark after a complete reply. The next plain "output" request goes back to the
  // queuing policy unless the details show has marked the marking record again. A failed walk
  // returns earlier and keeps the mark.
  r->show_mark = 0;
  return 0;
}

namespace {
// The number of keys stands for the kind of request: 2 for an interface, 3 for a bundle with its
// NPU, 4 for a bundle member. keys_present has checked exactly the keys that the chosen branch
// reads.
uint32_t datalist_class(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *req, uint32_t nkeys) {
  if (!keys_present(req, nkeys)) return kBadKey;
  switch (nkeys) {
    case 2:
      return dpa_qosea_fill_show_bag(key32(req, 0), 0, 0, text(req, 1), reply);
    case 3:
      return dpa_qosea_fill_show_bag(key32(req, 0), 0, key8(req, 1), text(req, 2), reply);
    default:
      return dpa_qosea_fill_show_bag(key32(req, 0), key32(req, 3), key8(req, 1), text(req, 2), reply);
  }
}
}  // namespace

int dpa_qosea_edm_datalist_class(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *req) {
  return result(datalist_class(reply, req, 2));
}
int dpa_qosea_edm_datalist_bndl_class(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *req) {
  return result(datalist_class(reply, req, 3));
}
int dpa_qosea_edm_datalist_mbr_class(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *req) {
  return result(datalist_class(reply, req, 4));
}

extern "C" {
// These three have C linkage, so they can be reached under their plain names. Each answers with
// the same class datalist as its dpa_qosea_edm_datalist counterpart and fills reply->datalist, not
// a single value.
int dpa_qosea_edm_get_interface(struct sysdb_edm_reply *reply, const struct sysdb_edm_parsed *req) {
  return result(datalist_class(reply, req, 2));
}
int dpa_qosea_edm_get_bndl_interface(struct sysdb_edm_reply *reply, const struct sysdb_edm_parsed *req) {
  return result(datalist_class(reply, req, 3));
}
int dpa_qosea_edm_get_mbr_interface(struct sysdb_edm_reply *reply, const struct sysdb_edm_parsed *req) {
  return result(datalist_class(reply, req, 4));
}
}
