// The push model's record table and the registrations with the statistics collector: records per interface
// direction and origin in a table per NPU of the window, their reference counts, the collector registration they
// share, the answer with the statistics types, and the rebuild of everything process-local after a restart.
#include "qosea_statsd_db.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "hostos/cerr/cerr.h"
#include "hostos/qosclient/qosclient.h"
#include "hostos/shm/shm.h"
#include "hostos/syspro/syspro.h"
#include "qosea_core.h"
#include "qosea_distrib.h"
#include "qosea_hw.h"
#include "qosea_tp.h"
#include "qosea_policy.h"
#include "qosea_scol.h"

namespace {

// The last argument of scol_call. kOpUnregister is used for a bundle or virtual interface, unless
// its policy carries QOSEA_MISC_MODIFY_IN_PROGRESS; that case and a plain interface send
// kOpUnregisterPlain.
constexpr uint32_t kOpRegister = 1, kOpUnregister = 2, kOpUnregisterPlain = 0x402;
// The restart re-registration's answer for a record that exists.
constexpr uint32_t kReRegistered = 16;

// Written once by the collector's answer (the statistics thread), read by attach and the remote tree.
std::atomic<bool> g_types_known{false};

const char *input_or_output(uint32_t dir) { return dir == kIngress ? "Input" : "Output"; }

// The table a record lives in: NPU 0 for virtual, aggregate and remote records, else the policy's NPU.
uint8_t home_npu(const if_qos *rec, uint32_t is_bundle, bool is_virtual) {
  // The is_bundle argument here means the aggregate record of a bundle, not a member: view_of
  // passes 1 only when ul_ifh is 0. A local member's record therefore lives in the table of its
  // own policy's NPU, while the aggregate lives in NPU 0's.
  if (is_virtual || is_bundle != 0 || rec == nullptr) return 0;
  return rec->npu_id;
}

// Insert, search and remove must all build their key here, since the table finds a record only
// when every byte agrees. The key does not say which table is meant: the npu field is 0 in each of
// them, and the caller picks the table by its NPU.
dpa_qosea_stats_key make_key(uint32_t ifh, uint32_t ul_ifh, uint32_t direction, uint32_t is_local) {
  dpa_qosea_stats_key k;
  // Clears the padding between the fields too. The table hashes and compares the key as raw bytes,
  // so leftover stack bytes would make two equal keys differ and a record could not be found
  // again.
  memset(&k, 0, sizeof k);
  k.ifh = ifh;
  k.ul_ifh = ul_ifh;
  k.direction = direction;
  k.dir_code = direction == kEgress ? 0 : 2;
  k.npu = 0;  // virtual interfaces too: one record for every NPU they have a policy on
  k.is_local = is_local;
  return k;
}

// Writes *ctx_out only on success, so a caller may use the context, and the table in it, once the
// answer is 0. The insertion flag changes nothing but the wording of the log line.
uint32_t table_of(uint8_t npu_id, npu_ctx **ctx_out, bool insertion) {
  npu_ctx *ctx = nullptr;
  uint32_t err = dpa_qosea_npu_context_get(npu_id, &ctx);
  if (err != 0) {
    QOSEA_DBG(ERR, __LINE__, "didn't find NPU context");
    return err;
  }
  if (ctx == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "Invalid input: npu_ctx 0x%lx ", 0ul);
    return QOSEA_INVALID_INPUT;
  }
  if (ctx->stats_hash_table == nullptr) {
    if (insertion)
      QOSEA_DBG(ERR, __LINE__, "npu_ctx->stats_hash_tale NULL npu_id %d", npu_id);
    else
      QOSEA_DBG(ERR, __LINE__, "npu_ctx->stats_hash_table NULL npu_id %d", npu_id);
    return QOSEA_INCONSISTENT_DB;
  }
  *ctx_out = ctx;
  return 0;
}

// The table a record is inserted into or removed from, and its key.
uint32_t home_table(uint32_t ifh, bool is_virtual, uint32_t ul_ifh, uint32_t direction, uint32_t is_bundle,
                    if_qos *rec, uint8_t *npu, npu_ctx **ctx, dpa_qosea_stats_key *key) {
  *npu = rec == nullptr ? 0 : home_npu(rec, is_bundle, is_virtual);
  *key = make_key(ifh, ul_ifh, direction, rec != nullptr ? 1 : 0);
  return table_of(*npu, ctx, true);
}

// The handle and type a registration of this interface names.
void handle_of(uint32_t direction, bool bundle_or_virtual, scol_cb_handle **cbh, uint32_t *type_id) {
  // Index 0 is ingress and index 1 the other direction, the same order in which
  // dpa_qosea_scol_stats_type_reg_cb_func stores the ids. A bundle or virtual interface uses one
  // handle for both directions and is told apart by the type id alone.
  const dpa_qosea_oper_ctx *o = dpa_qosea_oper_context_get();
  *type_id = o->qos_stats_type_id[direction == kIngress ? 0 : 1];
  if (bundle_or_virtual)
    *cbh = o->scol_cb_handle_be_in_out;
  else
    *cbh = direction == kIngress ? o->scol_cb_handle_in : o->scol_cb_handle_out;
}

// The collector's key is the interface handle alone: neither ul_ifh nor the record's origin goes
// into it. The local and the remote record of one egress bundle would thus name the same
// registration, which is why the callers read the reference counts before they register or
// unregister.
int scol_call(uint32_t ifh, uint32_t direction, bool bundle_or_virtual, uint32_t op, uint32_t *type_out) {
  scol_cb_handle *cbh = nullptr;
  uint32_t type_id = 0;
  handle_of(direction, bundle_or_virtual, &cbh, &type_id);
  if (type_out != nullptr) *type_out = type_id;
  const uint32_t key = ifh;
  return scol_register_id(dpa_qosea_oper_context_get()->scol_hdl, cbh, 1, &type_id, QOSEA_SCOL_ID_IFH, 1, &key, op);
}

// The interface as a registration sees it.
struct reg_view {
  // member and aggregate split the bundle case by ul_ifh and are never both set; a plain or purely
  // virtual interface has neither. A remote interface counts as a bundle only when ul_ifh is not
  // 0, so it is a member or plain, and an aggregate view is always a local one.
  uint32_t direction;
  uint32_t is_local;
  bool bundle;   // a bundle (local) or a per-member remote interface
  bool is_virtual;
  bool member;
  bool aggregate;
  uint8_t npu;   // the table it lives in
};

uint32_t view_of(const dpa_qosea_intf_view &iv, uint32_t ul_ifh, if_qos *rec, reg_view *v) {
  const uint32_t ifh = iv.ifh;
  v->is_local = rec != nullptr ? 1 : 0;
  // Without a policy record the interface is remote, and a remote interface has egress statistics
  // only.
  v->direction = rec != nullptr ? rec->direction : kEgress;
  // A local record's bundle flag and the virtual flag, asked of core in one step.
  uint32_t flag = 0;
  const uint32_t err = dpa_qosea_view_kind(iv, rec != nullptr, &flag, &v->is_virtual);
  if (err != 0) {
    QOSEA_DBG(ERR, __LINE__, "dpa_qosea_ifh_is_bundle failed ifh 0x%x", ifh);
    return err;
  }
  v->bundle = rec != nullptr ? flag != 0 : ul_ifh != 0;
  v->member = v->bundle && ul_ifh != 0;
  v->aggregate = v->bundle && ul_ifh == 0;
  // Has to give the same NPU as home_table does for this record, because the callers lock and
  // search the table named here while insert_record works out its own. Both go through home_npu
  // with the same aggregate and virtual flags.
  v->npu = rec == nullptr ? 0 : home_npu(rec, v->aggregate ? 1 : 0, v->is_virtual);
  return 0;
}

// The NPU mutexes of the tables a registration reads and changes (NPU 0's, which holds the aggregate, virtual and
// remote records, and the record's own NPU's), taken in NPU order as a poll takes them: a poll walks the tables
// under them, and the statistics pass fills the records of its NPU under its own.
class tables_lock {
 public:
  // NPU 0 is taken in every case, also for a plain interface of NPU 2, which then holds 0 and 2.
  // For a record of NPU 0 the second step is left out, so that the same mutex is not taken twice.
  explicit tables_lock(uint8_t npu) {
    take(0);
    if (npu != 0) take(npu);
  }
  ~tables_lock() {
    while (count_ > 0) dpa_qosea_npu_ctx_unlock(held_[--count_]);
  }
  tables_lock(const tables_lock &) = delete;
  tables_lock &operator=(const tables_lock &) = delete;

 private:
  void take(uint8_t npu) {
    npu_ctx *ctx = nullptr;
    if (dpa_qosea_npu_context_get(npu, &ctx) != 0 || ctx == nullptr) return;
    // Only a mutex that was really taken is noted, so the destructor gives back exactly those, the
    // last one first.
    if (dpa_qosea_npu_ctx_lock(ctx) == 0) held_[count_++] = ctx;
  }
  // Two slots are enough, as the constructor makes at most two calls to take. A registration that
  // needed a third table would need a larger array here.
  npu_ctx *held_[2] = {};
  int count_ = 0;
};

// Registration, unregistration and the restart path all ask this first and answer 0 when it holds.
// The three must agree: a policy skipped on the way in has no record, hence no count to give back
// on the way out.
bool egress_marking(const if_qos *rec) { return rec != nullptr && rec->direction == kEgress && rec->marking != 0; }

void trace_reg(qosea::trace_point<4> point, uint32_t direction, uint32_t ifh, uint32_t ul_ifh, uint32_t type_id) {
  qosea::trace_rows::write(point, direction, ifh, ul_ifh, type_id);
}

// ---- window copies of the origin (aggregate and virtual records) ----

void free_if_qos_copy(if_qos *copy) {
  // Takes the classes off the list and frees each as a single block, which works because
  // copy_if_qos cleared the pointers a class had into the original. A copy that got only some of
  // its classes, or none, is freed the same way.
  if (copy == nullptr) return;
  class_info *cls = nullptr;
  while ((cls = static_cast<class_info *>(queue_dequeue(&copy->class_list))) != nullptr) dpa_qosea_shmwin_free(cls);
  dpa_qosea_shmwin_free(copy);
}

void free_if_info_copy(if_info *copy) {
  // The union is read as remote_info without a check, since such a copy is made from a remote
  // interface only, when there is no policy record.
  if (copy == nullptr) return;
  if (copy->u.remote_info.rclass_array != nullptr) dpa_qosea_shmwin_free(copy->u.remote_info.rclass_array);
  dpa_qosea_shmwin_free(copy);
}

// A flat copy of the policy record and its classes; pointers into what the original owns are cleared. A class
// that cannot be copied is logged and left out.
uint32_t copy_if_qos(if_qos *src, if_qos **out) {
  if_qos *copy = nullptr;
  uint32_t err = dpa_qosea_if_qos_alloc(&copy);
  if (err != 0 || copy == nullptr) return err != 0 ? err : QOSEA_NO_MEMORY;
  // The raw copy also brings over the original's list links and class list. They must be reset
  // before the copy is handed out, or freeing it would walk and release classes that still belong
  // to the live policy.
  memcpy(copy, src, sizeof *copy);
  copy->ll_prev = copy->ll_next = nullptr;
  copy->direct_class_default = nullptr;
  copy->peering_pol_table = nullptr;
  queue_init(&copy->class_list, 0);
  *out = copy;
  // From here on a failure costs classes, not the copy: *out is already set and the answer stays
  // 0. The array has one slot more than num_classes because classes are found by index, 0 to n;
  // with 3 classes it has 4 slots, and an empty slot is passed over.
  const uint32_t n = src->num_classes;
  auto **arr = static_cast<class_info **>(calloc(static_cast<size_t>(n) + 1, sizeof(class_info *)));
  if (arr == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "calloc failed for size %d", static_cast<int>((n + 1) * sizeof(class_info *)));
    return 0;
  }
  err = dpa_qosea_classes_extract(src, arr, n + 1);
  if (err != 0) QOSEA_DBG(ERR, __LINE__, "dpa_qosea_classes_extract failed %x", err);
  for (uint32_t c = 0; err == 0 && c <= n; ++c) {
    if (arr[c] == nullptr) continue;
    void *p = nullptr;
    if (dpa_qosea_shmwin_alloc(&p, sizeof(class_info)) != 0 || p == nullptr) {
      QOSEA_DBG(ERR, __LINE__, "shmwin alloc failed for class_info ");
      continue;
    }
    auto *cc = static_cast<class_info *>(p);
    // The class is copied whole and then cut loose from its owner. Its actions, policer slot and
    // statistics blocks belong to the original, which may be gone while this copy is still in the
    // window. With parent and child_list reset as well, the copied classes form one flat list on
    // the copy.
    memcpy(cc, arr[c], sizeof *cc);
    cc->next = nullptr;
    cc->parent = nullptr;
    queue_init(&cc->child_list, 0);
    cc->mark_action = cc->police_action = nullptr;
    for (void *&m : cc->extra_marks) m = nullptr;
    cc->policer_id_slot = nullptr;
    cc->extra = nullptr;
    cc->stats_blocks = nullptr;
    cc->tmp = nullptr;
    queue_enqueue(&copy->class_list, cc);
  }
  free(arr);
  return 0;
}

// The remote interface as its bundle: the bundle handle as ifh, no bundle or aggregate handle, its class slots.
uint32_t copy_if_info(const if_info *src, if_info **out) {
  void *p = nullptr;
  uint32_t err = dpa_qosea_shmwin_alloc(&p, sizeof(if_info));
  if (err != 0 || p == nullptr) return err != 0 ? err : QOSEA_NO_MEMORY;
  auto *copy = static_cast<if_info *>(p);
  memcpy(copy, src, sizeof *copy);
  // The caller passes one member's interface, but the record stands for the whole bundle, so the
  // copy takes the bundle's handle as its own.
  copy->ifh = src->bndl_ifh;
  copy->bndl_ifh = 0;
  copy->aggr_ifh = 0;
  // Cleared before the array is allocated. If that allocation fails, the copy is still returned,
  // and free_if_info_copy would otherwise free the array of the live interface.
  copy->u.remote_info.rclass_array = nullptr;
  *out = copy;
  const dpa_qosea_remote_info &ri = src->u.remote_info;
  if (ri.rclass_array == nullptr) return 0;
  // Slots are indexed by class number and slot 0 exists too, so 4 classes need 5 slots. The
  // capacity loop reads up to and including num_classes and relies on this extra slot.
  const size_t bytes = (static_cast<size_t>(ri.num_classes) + 1) * sizeof(dpa_qosea_rclass);
  void *arr = nullptr;
  if (dpa_qosea_shmwin_alloc(&arr, bytes) != 0 || arr == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "shmwin alloc failed for rclass_info ");
    return 0;
  }
  memcpy(arr, ri.rclass_array, bytes);
  copy->u.remote_info.rclass_array = static_cast<dpa_qosea_rclass *>(arr);
  return 0;
}

// Two allocators meet here: the copies and the record belong to the window, the descriptor to this
// process's heap. The record must be out of its table, or never have got in. The restart walk has
// to have replaced a descriptor pointer left by an earlier process before a record may come here.
void free_record(stats_data *sd) {
  free_if_qos_copy(sd->if_qos_copy);
  free_if_info_copy(sd->if_info_copy);
  dpa_qosea_free_stats_mem(sd->stats_type_td_ptr);
  dpa_qosea_shmwin_free(sd);
}

// ---- capacity: the entry build's own predicate, class by class ----

struct class_view {
  // What the entry count needs from a class, in a form that both a local class and a remote class
  // slot can fill. The number of profiles is already capped at QOSEA_WRED_MAX_PROFILES by the
  // caller.
  uint32_t mask;
  uint32_t profiles;
};

// Gives an upper bound of the counter entries one class can produce. An egress class with mask 0
// counts 2 + 1 = 3, an ingress one just 2. Mask 0x22 with 3 profiles counts 2 + 3 + 1 + (2 * 3 +
// 2) = 14. An entry added to the build of the entries must be added here too, since the counter
// buffer is sized from this sum.
uint32_t entries_of_class(const class_view &c, uint32_t direction, bool remote, uint32_t levels, uint32_t slot) {
  uint32_t n = 2;
  if (c.mask & 0x20) n += 3;
  const bool voq = (c.mask & 0xdc) != 0 || (c.mask & 0x02) != 0 || (remote && levels >= 2 && slot == 1) ||
                   (c.mask == 0 && direction == kEgress);
  if (voq) n += 1;
  // Whether ECN statistics or the router type lets the WRED entries through is the platform's: count them.
  if (c.mask & 0x02) n += 2 * c.profiles + 2;
  return n;
}

}  // namespace

// ---- table callbacks ----

uint32_t dpa_qosea_stats_hash_cb(const void *key, uint32_t length, uint32_t mask) {
  // The mask cuts the hash down to a bucket index. This callback, the comparison and the copy work
  // on the key as plain bytes of the given length, with no knowledge of its fields.
  return dpa_qosea_hash_calculate(key, static_cast<int>(length)) & mask;
}
// Answers just equal (0) or different (1), with no order between keys.
int dpa_qosea_stats_compare_cb(const void *a, const void *b, uint32_t length) {
  return memcmp(a, b, length) == 0 ? 0 : 1;
}
void dpa_qosea_stats_copy_cb(void *dst, const void *src, uint32_t length) { memcpy(dst, src, length); }

uint32_t dpa_qosea_stats_hash_table_buckets(uint32_t max_intfs, int dual_policy) {
  // Room for two records per interface. The doubling is done in 64 bits, so 0x80000000 interfaces
  // give 0x100000000 and do not wrap to 0.
  return dpa_qosea_hash_table_buckets(2ull * max_intfs, dual_policy);
}

uint32_t dpa_qosea_stats_max_intfs(int dual_policy) {
  // The inverse of the doubling in dpa_qosea_stats_hash_table_buckets: a largest count of 7
  // records allows 3 interfaces, rounded down so that twice the answer never exceeds the count.
  // The result is capped to fit 32 bits.
  const uint64_t m = dpa_qosea_hash_table_max_count(dual_policy) / 2;
  return m < UINT32_MAX ? static_cast<uint32_t>(m) : UINT32_MAX;
}

uint32_t dpa_qosea_stats_hash_table_create(uint32_t max_intfs, dpa_qosea_htable **table) {
  const int dual = syspro_qosea_get_is_dual_policy_supported() ? 1 : 0;
  if (max_intfs == 0 || max_intfs > dpa_qosea_stats_max_intfs(dual) || table == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "Invalid input: max_intfs 0x%x hash_table 0x%lx ", max_intfs,
              (unsigned long)(uintptr_t)table);
    QOSEA_TRC_ERR(qosea::tp::util_err_if_qos_table_input, 0, table);
    return QOSEA_INVALID_INPUT;
  }
  const uint32_t buckets = dpa_qosea_stats_hash_table_buckets(max_intfs, dual);
  // With the window's allocator the table lies in shared memory and outlives the process. The
  // callback addresses stored with it do not, so dpa_qosea_stats_init sets them again after a
  // restart.
  int rc = dpa_qosea_hash_new(buckets, dpa_qosea_stats_hash_cb, dpa_qosea_stats_compare_cb, dpa_qosea_stats_copy_cb,
                              dpa_qosea_shmwin_alloc, dpa_qosea_shmwin_free, table);
  if (rc == 0) QOSEA_TRC_EVT(qosea::tp::util_if_qos_table_created, *table, buckets);
  return static_cast<uint32_t>(rc);
}

// The acquire load pairs with the release store at the end of the type callback: a thread that
// sees true here also sees the two type ids written before it.
bool dpa_qosea_stats_types_known(void) { return g_types_known.load(std::memory_order_acquire); }

// ---- records ----

uint32_t dpa_qosea_stats_alloc(stats_data **out) {
  if (out == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "Invalid input: stats_data is NULL");
    return QOSEA_NULL_POINTER;
  }
  void *p = nullptr;
  int rc = dpa_qosea_shmwin_alloc(&p, sizeof(stats_data));
  if (rc != 0) {
    QOSEA_DBG(ERR, __LINE__, "shmwin_alloc failed Err:%d", rc);
    QOSEA_TRC_ERR(qosea::tp::stats_v2_err_shmwin_alloc, rc);
    return static_cast<uint32_t>(rc);
  }
  if (p == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "stats_alloc failed");
    return QOSEA_NO_MEMORY;
  }
  // Callers count on the zeroes: a new record has refcount 0, no flags and null pointers, so
  // free_record can take it at any stage of being filled.
  memset(p, 0, sizeof(stats_data));
  *out = static_cast<stats_data *>(p);
  return 0;
}

// Adds up entries_of_class over the classes, from the policy record if there is one, else from the
// remote interface. Class numbers start at 1, so slot 0 is not counted, and classes above
// QOSEA_STATSD_MAX_CLASS are left out. The answer 0 stands both for nothing to count and for a
// failure to read the classes.
uint32_t dpa_qosea_stats_capacity(if_qos *rec, if_info *info) {
  uint32_t total = 0;
  if (rec != nullptr) {
    const uint32_t n = rec->num_classes;
    auto **arr = static_cast<class_info **>(calloc(static_cast<size_t>(n) + 1, sizeof(class_info *)));
    if (arr == nullptr) {
      QOSEA_DBG(ERR, __LINE__, "calloc failed for size %d", static_cast<int>((n + 1) * sizeof(class_info *)));
      return 0;
    }
    uint32_t err = dpa_qosea_classes_extract(rec, arr, n + 1);
    if (err != 0) QOSEA_DBG(ERR, __LINE__, "dpa_qosea_classes_extract failed %x", err);
    for (uint32_t c = 1; err == 0 && c <= n && c <= QOSEA_STATSD_MAX_CLASS; ++c) {
      if (arr[c] == nullptr) continue;
      const cfg_wred *w = dpa_qosea_class_cfg_wred(arr[c]);
      const class_view v{arr[c]->mqc_action, w->num_profiles < QOSEA_WRED_MAX_PROFILES ? w->num_profiles
                                                                                         : QOSEA_WRED_MAX_PROFILES};
      const uint32_t e = entries_of_class(v, rec->direction, false, rec->max_hierarchy, c);
      if (v.mask & 0x02) QOSEA_DBG(STATS, __LINE__, "number of wred profile %d", static_cast<int>(2 * v.profiles + 2));
      total += e;
    }
    free(arr);
    return total;
  }
  if (info == nullptr) return 0;
  const dpa_qosea_remote_info &ri = info->u.remote_info;
  if (ri.rclass_array == nullptr) return 0;
  for (uint32_t c = 1; c <= ri.num_classes && c <= QOSEA_STATSD_MAX_CLASS; ++c) {
    const auto *w = reinterpret_cast<const cfg_wred *>(ri.rclass_array[c].cfg_wred);
    // A remote interface has no direction of its own in this model and is counted as egress. Here
    // the number of levels and the slot matter as well: with two or more levels, slot 1 gets the
    // extra entry whatever its mask.
    const class_view v{ri.rclass_array[c].mqc_action,
                       w->num_profiles < QOSEA_WRED_MAX_PROFILES ? w->num_profiles : QOSEA_WRED_MAX_PROFILES};
    total += entries_of_class(v, kEgress, true, ri.max_levels, c);
  }
  return total;
}

// Builds the descriptor on this process's heap: the descriptor, its set of blocks, the time stamp
// and, if the capacity is not 0, the counter entries. *out is null on each failure. Since all
// parts start zeroed, dpa_qosea_free_stats_mem can release a half-built descriptor.
uint32_t dpa_qosea_allocate_stats_mem(if_qos *rec, if_info *info, stats_type_td **out) {
  if (out == nullptr) return QOSEA_NULL_POINTER;
  *out = nullptr;
  if (rec == nullptr && info == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "if_qos & if_info are NULL");
    return QOSEA_INVALID_INPUT;
  }
  auto *td = static_cast<stats_type_td *>(calloc(1, sizeof(stats_type_td)));
  if (td == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "calloc failed for stats_type_td");
    return QOSEA_NO_MEMORY;
  }
  auto *blocks = static_cast<dpa_qosea_stats_block_set *>(calloc(1, sizeof(dpa_qosea_stats_block_set)));
  if (blocks == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "calloc failed for stats_block_td");
    free(td);
    return QOSEA_NO_MEMORY;
  }
  // The descriptor points at the first block, and dpa_qosea_free_stats_mem casts that pointer back
  // to the whole set. The ts block must therefore stay at the very start of
  // dpa_qosea_stats_block_set.
  td->blocks = &blocks->ts;
  auto *ts = static_cast<uint64_t *>(calloc(1, sizeof(uint64_t)));
  if (ts == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "calloc failed for ifstats_block_data_qos");
    dpa_qosea_free_stats_mem(td);
    return QOSEA_NO_MEMORY;
  }
  blocks->ts.data = ts;
  const uint32_t cap = dpa_qosea_stats_capacity(rec, info);
  if (cap != 0) {
    blocks->counters.data = calloc(cap, sizeof(stats_counter_entry));
    if (blocks->counters.data == nullptr) {
      QOSEA_DBG(ERR, __LINE__, "calloc failed for ifstats_block_data_qos ");
      dpa_qosea_free_stats_mem(td);
      return QOSEA_NO_MEMORY;
    }
  }
  // The counter block reports nothing until the first fill; the capacity stays in the private header.
  blocks->capacity.count = cap;
  *out = td;
  return 0;
}

void dpa_qosea_free_stats_mem(stats_type_td *td) {
  if (td == nullptr) return;
  if (td->blocks != nullptr) {
    auto *blocks = reinterpret_cast<dpa_qosea_stats_block_set *>(td->blocks);
    free(blocks->counters.data);
    free(blocks->ts.data);
    free(blocks);
  }
  free(td);
}

// A record that is not there is no error: the answer is 0 and *out is null, so callers have to
// test the pointer. A nonzero answer means that the NPU's table could not be reached.
uint32_t dpa_qosea_stats_search_in_db(uint32_t ifh, uint32_t ul_ifh, uint32_t direction, uint8_t npu_id,
                                      uint32_t is_local, stats_data **out) {
  if (out == nullptr) return QOSEA_NULL_POINTER;
  *out = nullptr;
  npu_ctx *ctx = nullptr;
  uint32_t err = table_of(npu_id, &ctx, false);
  if (err != 0) return err;
  const dpa_qosea_stats_key k = make_key(ifh, ul_ifh, direction, is_local);
  void *data = nullptr;
  if (dpa_qosea_hash_search(ctx->stats_hash_table, &k, sizeof k, &data) == 0) *out = static_cast<stats_data *>(data);
  return 0;
}

uint32_t dpa_qosea_stats_insert_to_db(uint32_t ifh, uint32_t ul_ifh, uint32_t direction, uint32_t is_bundle,
                                      if_qos *rec, if_info *info) {
  return dpa_qosea_stats_insert_to_db_view(dpa_qosea_intf_view_bare(ifh), ul_ifh, direction, is_bundle, rec, info);
}

namespace {

// The insert with the virtual flag already known (a registration read it with the bundle flag).
uint32_t insert_record(uint32_t ifh, bool is_virtual, uint32_t ul_ifh, uint32_t direction, uint32_t is_bundle,
                       if_qos *rec, if_info *info) {
  // Finds the table before it allocates anything, then fills the record completely and inserts it
  // last, so that a walk of the table never meets a half-filled one. The new record has count 0;
  // the caller takes the first reference itself.
  uint8_t npu = 0;
  npu_ctx *ctx = nullptr;
  dpa_qosea_stats_key k;
  uint32_t err = home_table(ifh, is_virtual, ul_ifh, direction, is_bundle, rec, &npu, &ctx, &k);
  if (err != 0) return err;
  stats_data *sd = nullptr;
  err = dpa_qosea_stats_alloc(&sd);
  if (err != 0) return err;
  // The answer is not needed: without memory for the descriptor the record still goes in and keeps
  // its reference count, and the missing QOSEA_STATSD_TD_PRESENT tells that there is none.
  dpa_qosea_allocate_stats_mem(rec, info, &sd->stats_type_td_ptr);
  // Aggregate and virtual records serve several registrations and can outlive the policy or member
  // that created them, so they keep a window copy of their origin. The restart walk rebuilds the
  // descriptor from it. Other records have no copy and are looked up by their handles instead.
  if (is_virtual || is_bundle != 0) {
    if (rec != nullptr)
      err = copy_if_qos(rec, &sd->if_qos_copy);
    else if (info != nullptr)
      err = copy_if_info(info, &sd->if_info_copy);
    if (err != 0) {
      free_record(sd);
      return err;
    }
  }
  if (sd->stats_type_td_ptr != nullptr) sd->flags |= QOSEA_STATSD_TD_PRESENT;
  sd->ifh = ifh;
  sd->ul_ifh = ul_ifh;
  sd->direction = direction;
  sd->is_local = rec != nullptr ? 1 : 0;
  sd->is_bundle = is_bundle;
  sd->is_virtual = is_virtual ? 1 : 0;
  // The table keeps the pointer to the record, not a copy of it, and so owns it from here on. The
  // record goes back to free_record when dpa_qosea_stats_remove_from_db takes it out.
  int rc = dpa_qosea_hash_insert(ctx->stats_hash_table, &k, sizeof k, sd);
  if (rc != 0) {
    QOSEA_DBG(ERR, __LINE__,
              "Insert failed: npu_id %d ifh 0x%x, ul_ifh 0x%x, dir %d is_local %d stats_data 0x%lx ", npu, ifh,
              ul_ifh, direction, sd->is_local, (unsigned long)(uintptr_t)sd);
    // Nothing refers to the record: it goes with the failure.
    free_record(sd);
    return static_cast<uint32_t>(rc);
  }
  sd->flags |= QOSEA_STATSD_IN_TABLE;
  return 0;
}

}  // namespace

uint32_t dpa_qosea_stats_insert_to_db_view(const dpa_qosea_intf_view &view, uint32_t ul_ifh, uint32_t direction,
                                           uint32_t is_bundle, if_qos *rec, if_info *info) {
  return insert_record(view.ifh, dpa_qosea_view_is_virtual(view) != 0, ul_ifh, direction, is_bundle, rec, info);
}

// The arguments must lead to the same table and key as at the insert. An aggregate put in with
// is_bundle 1 is in NPU 0's table; asked for with 0 it would be sought in the policy's NPU. Of rec
// only its presence, as the local flag, and its NPU are used.
uint32_t dpa_qosea_stats_remove_from_db(uint32_t ifh, uint32_t ul_ifh, uint32_t direction, uint32_t is_bundle,
                                        if_qos *rec) {
  uint8_t npu = 0;
  npu_ctx *ctx = nullptr;
  dpa_qosea_stats_key k;
  uint32_t err =
      home_table(ifh, dpa_qosea_ifh_is_virtual(ifh) != 0, ul_ifh, direction, is_bundle, rec, &npu, &ctx, &k);
  if (err != 0) return err;
  void *data = nullptr;
  int rc = dpa_qosea_hash_remove(ctx->stats_hash_table, &k, sizeof k, &data);
  if (rc != 0) {
    QOSEA_DBG(ERR, __LINE__, "Remove failed: npu_id %d ifh 0x%x, ul_ifh 0x%x, dir %d", npu, ifh, ul_ifh, direction);
    return static_cast<uint32_t>(rc);
  }
  // The reference count is not looked at: once out of the table, the record is freed with its
  // copies and descriptor. The caller must have decided that nobody uses it any more, and must
  // drop its own pointers to it.
  if (data != nullptr) free_record(static_cast<stats_data *>(data));
  return 0;
}

int32_t dpa_qosea_statsd_ifh_refcount(uint32_t ifh, uint32_t ul_ifh, uint32_t direction, uint8_t npu_id,
                                      uint32_t is_local, uint32_t op, stats_data **out) {
  // The one place that changes a reference count. It answers the count after the operation, or -1
  // if there is no record, so a caller can tell an absent record from one left at 0. The count is
  // a plain integer, and callers that change it hold the table's mutex.
  stats_data *sd = nullptr;
  dpa_qosea_stats_search_in_db(ifh, ul_ifh, direction, npu_id, is_local, &sd);
  // Set before the operation, so the caller gets the record even when a decrement is refused.
  if (out != nullptr) *out = sd;
  const char *name = op == QOSEA_STATSD_INC ? "INC" : op == QOSEA_STATSD_DEC ? "DEC" : op == QOSEA_STATSD_GET ? "GET" : "-NA";
  if (sd == nullptr) {
    QOSEA_DBG(SCOL, __LINE__, "%s ifh 0x%x ul_ifh 0x%x dir %d: no stats_data", name, ifh, ul_ifh, direction);
    return -1;
  }
  if (op == QOSEA_STATSD_INC) {
    sd->refcount++;
  } else if (op == QOSEA_STATSD_DEC) {
    // A count never goes below 0: a decrement of 0 answers -1 and changes nothing.
    if (sd->refcount <= 0) return -1;
    sd->refcount--;
  }
  QOSEA_DBG(SCOL, __LINE__, "%s ifh 0x%x ul_ifh 0x%x dir %d refcount %d", name, ifh, ul_ifh, direction, sd->refcount);
  return sd->refcount;
}

// ---- registration ----

uint32_t dpa_qosea_statsd_register_ifh(uint32_t ifh, uint32_t ul_ifh, if_qos *rec, void *info_arg) {
  return dpa_qosea_statsd_register_ifh_view(dpa_qosea_intf_view_bare(ifh), ul_ifh, rec, info_arg);
}

uint32_t dpa_qosea_statsd_register_ifh_view(const dpa_qosea_intf_view &view, uint32_t ul_ifh, if_qos *rec,
                                            void *info_arg) {
  const uint32_t ifh = view.ifh;
  auto *info = static_cast<if_info *>(info_arg);
  if (egress_marking(rec)) {
    QOSEA_DBG(SCOL, __LINE__, "Don't register for egress marking policy");
    return 0;
  }
  reg_view v{};
  uint32_t err = view_of(view, ul_ifh, rec, &v);
  if (err != 0) return err;
  // Held until the function returns. The counts read below decide whether to insert and to
  // register; if another thread changed them in between, a record could go in twice.
  tables_lock lock(v.npu);

  bool insert = false, reg = false;
  int32_t counterpart = -1;
  // Settles two questions from the counts before anything changes: whether a record must be
  // inserted, and whether the collector must be told. A member gets a record of its own and leaves
  // reg false.
  if (v.member) {
    insert = true;
  } else if (v.aggregate) {
    // A count of -1 means there is no such record, so own < 0 asks for an insert and a record left
    // at 0 is taken up again.
    const int32_t own = dpa_qosea_statsd_ifh_refcount(ifh, ul_ifh, v.direction, 0, v.is_local, QOSEA_STATSD_GET, nullptr);
    insert = own < 0;
    if (v.direction == kEgress) {
      counterpart =
          dpa_qosea_statsd_ifh_refcount(ifh, ul_ifh, v.direction, 0, v.is_local ^ 1, QOSEA_STATSD_GET, nullptr);
      // Local and remote egress aggregates share one collector registration. With neither present
      // the sum is -1 + -1 = -2, and the interface is registered. With no local record and a
      // remote one at count 1 it is -1 + 1 = 0, and the existing registration serves both.
      reg = own + counterpart < 0;
    } else {
      reg = own <= 0;
    }
  } else {
    const int32_t own =
        dpa_qosea_statsd_ifh_refcount(ifh, ul_ifh, v.direction, v.npu, v.is_local, QOSEA_STATSD_GET, nullptr);
    // A record left at count 0 is used again rather than inserted twice.
    insert = own < 0;
    reg = own <= 0;
  }

  if (!v.is_local && v.member) {
    // A remote member also holds a reference on its bundle's remote aggregate, kept under ul_ifh
    // 0. The first member finds none, inserts it with count 0 and increments again; after three
    // members the count is 3. Unregistering gives these references back one by one.
    if (dpa_qosea_statsd_ifh_refcount(ifh, 0, kEgress, 0, 0, QOSEA_STATSD_INC, nullptr) < 0) {
      err = insert_record(ifh, v.is_virtual, 0, kEgress, 1, nullptr, info);
      if (err != 0) {
        QOSEA_DBG(ERR, __LINE__, "dpa_qosea_stats_insert_to_db failed. Err=%s", cerr_strerror(err));
        QOSEA_TRC_ERR(qosea::tp::stats_v2_err_insert_bundle, err);
        return err;
      }
      dpa_qosea_statsd_ifh_refcount(ifh, 0, kEgress, 0, 0, QOSEA_STATSD_INC, nullptr);
    }
  }
  if (insert) {
    err = insert_record(ifh, v.is_virtual, ul_ifh, v.direction, v.aggregate ? 1 : 0, rec, info);
    if (err != 0) {
      QOSEA_DBG(ERR, __LINE__, "dpa_qosea_stats_insert_to_db failed. Err=%s", cerr_strerror(err));
      QOSEA_TRC_ERR(qosea::tp::stats_v2_err_insert_physical, err);
      return err;
    }
  }
  stats_data *sd = nullptr;
  // Takes the reference for this registration: a record just inserted goes from 0 to 1, and one
  // found at count 2 goes to 3. The record is fetched in the same step, as the flags below are set
  // on it.
  dpa_qosea_statsd_ifh_refcount(ifh, ul_ifh, v.direction, v.aggregate ? 0 : v.npu, v.is_local, QOSEA_STATSD_INC, &sd);
  if (sd == nullptr) return QOSEA_NO_MBR_IF_QOS;

  // A local aggregate that joins a remote one in use starts from that record's baseline, so both
  // count from the same point. When the local one goes, dpa_qosea_statsd_unregister_ifh copies the
  // baseline back.
  if (v.is_local && v.aggregate && v.direction == kEgress && counterpart > 0) {
    stats_data *cp = nullptr;
    dpa_qosea_stats_search_in_db(ifh, ul_ifh, v.direction, 0, 0, &cp);
    if (cp != nullptr) memcpy(sd->baseline, cp->baseline, sizeof sd->baseline);
  }
  // Before the collector has answered with the types there is no id to register with. The record
  // is then left without QOSEA_STATSD_REGISTERED, and the type callback later registers the
  // records it finds without that flag.
  if (reg && dpa_qosea_stats_types_known()) {
    uint32_t type_id = 0;
    const int rc = scol_call(ifh, v.direction, v.bundle || v.is_virtual, kOpRegister, &type_id);
    if (rc != 0) {
      QOSEA_DBG(ERR, __LINE__, "scol_register_id failed. Err=%s", cerr_strerror(rc));
      QOSEA_TRC_ERR(qosea::tp::stats_v2_err_register, rc);
      return static_cast<uint32_t>(rc);
    }
    sd->flags |= QOSEA_STATSD_REGISTERED;
    trace_reg(qosea::tp::stats_v2_registered, v.direction, ifh, ul_ifh, type_id);
    QOSEA_DBG(SCOL, __LINE__, "SUCCESS reg %s ifh 0x%x ul_ifh 0x%x qos_stats_type_id %d", input_or_output(v.direction), ifh,
              ul_ifh, type_id);
  }
  sd->flags |= QOSEA_STATSD_REG_DONE;
  return 0;
}

uint32_t dpa_qosea_stats_attach_register(uint32_t ifh, uint32_t ul_ifh, if_qos *rec, bool restored) {
  return dpa_qosea_stats_attach_register_view(dpa_qosea_intf_view_bare(ifh), ul_ifh, rec, restored);
}

uint32_t dpa_qosea_stats_attach_register_view(const dpa_qosea_intf_view &view, uint32_t ul_ifh, if_qos *rec,
                                              bool restored) {
  if (dpa_qosea_oper_context_get()->qos_stats_model != 1) return 0;
  // On a fresh attach the result of the registration is dropped on purpose of the return value:
  // the attach goes on without statistics. A restored policy does pass its error on, with
  // kReRegistered turned into 0 because it means success.
  if (!restored) {
    dpa_qosea_statsd_register_ifh_view(view, ul_ifh, rec, nullptr);
    return 0;
  }
  const uint32_t err = dpa_qosea_ifh_register_after_process_restart_view(view, ul_ifh, rec);
  return err == kReRegistered ? 0 : err;
}

uint32_t dpa_qosea_statsd_unregister_ifh(uint32_t ifh, uint32_t ul_ifh, if_qos *rec, void *) {
  if (egress_marking(rec)) return 0;
  reg_view v{};
  uint32_t err = view_of(dpa_qosea_intf_view_bare(ifh), ul_ifh, rec, &v);
  if (err != 0) return err;
  tables_lock lock(v.npu);
  const uint8_t table = v.aggregate ? 0 : v.npu;
  const int32_t left = dpa_qosea_statsd_ifh_refcount(ifh, ul_ifh, v.direction, table, v.is_local, QOSEA_STATSD_DEC, nullptr);
  // No record, or a count already at 0: there is nothing to give back, and neither the collector
  // nor the table is touched.
  if (left < 0) return 0;

  bool remove = false, unreg = false;
  int32_t counterpart = -1;
  if (v.member) {
    // A member's record belongs to that one member and goes at once, whatever count is left. The
    // collector is not called for it.
    remove = true;
  } else if (v.aggregate) {
    remove = left == 0;
    if (v.direction == kEgress) {
      counterpart =
          dpa_qosea_statsd_ifh_refcount(ifh, ul_ifh, v.direction, 0, v.is_local ^ 1, QOSEA_STATSD_GET, nullptr);
      // The registration is shared with the other origin's aggregate, so it ends only when that
      // record is gone too. With left 0 and a remote aggregate at count 2, the local record is
      // removed and the registration stays for the remote one.
      unreg = left == 0 && counterpart < 0;
    } else {
      unreg = left == 0;
    }
  } else if (v.is_virtual) {
    // A virtual interface has one record for all NPUs on which it has a policy. With policies on
    // two NPUs the count is 2; the first detach leaves 1 and changes nothing else, the second
    // removes the record and the registration.
    remove = unreg = left == 0;
  } else {
    remove = unreg = true;
  }

  if (!v.is_local && v.member) {
    // Gives back the reference this member took on the remote aggregate when it registered. The
    // aggregate is removed only when the answer is exactly 0; the -1 of an absent record must not
    // lead to a removal.
    if (dpa_qosea_statsd_ifh_refcount(ifh, 0, kEgress, 0, 0, QOSEA_STATSD_DEC, nullptr) == 0) {
      err = dpa_qosea_stats_remove_from_db(ifh, 0, kEgress, 1, nullptr);
      if (err != 0) {
        QOSEA_DBG(ERR, __LINE__, "dpa_qosea_stats_remove_from_db failed. Err=%s", cerr_strerror(err));
        QOSEA_TRC_ERR(qosea::tp::stats_v2_err_remove_bundle, err);
        return err;
      }
    }
  }
  if (unreg && dpa_qosea_stats_types_known()) {
    const bool shared = v.bundle || v.is_virtual;
    uint32_t op = kOpUnregisterPlain;
    if (shared)
      op = rec != nullptr && (rec->misc_status_flags & QOSEA_MISC_MODIFY_IN_PROGRESS) ? kOpUnregisterPlain
                                                                                      : kOpUnregister;
    const int rc = scol_call(ifh, v.direction, shared, op, nullptr);
    if (rc != 0) {
      QOSEA_DBG(ERR, __LINE__, "scol_register_id failed. Err=%s", cerr_strerror(rc));
      QOSEA_TRC_ERR(qosea::tp::stats_v2_err_unregister, rc);
      return static_cast<uint32_t>(rc);
    }
    QOSEA_TRC_EVT(qosea::tp::stats_v2_unregistered, v.direction, ifh, ul_ifh);
    QOSEA_DBG(SCOL, __LINE__, "SUCCESS unreg %s ifh 0x%x ul_ifh 0x%x ", input_or_output(v.direction), ifh, ul_ifh);
  }
  if (remove) {
    // Hands the baseline on to the remote aggregate that stays behind. It has to happen before the
    // removal below, which frees the local record.
    if (v.is_local && v.aggregate && v.direction == kEgress && counterpart > 0) {
      stats_data *own = nullptr, *cp = nullptr;
      dpa_qosea_stats_search_in_db(ifh, ul_ifh, v.direction, 0, 1, &own);
      dpa_qosea_stats_search_in_db(ifh, ul_ifh, v.direction, 0, 0, &cp);
      if (own != nullptr && cp != nullptr) memcpy(cp->baseline, own->baseline, sizeof cp->baseline);
    }
    err = dpa_qosea_stats_remove_from_db(ifh, ul_ifh, v.direction, v.aggregate ? 1 : 0, rec);
    if (err != 0) {
      QOSEA_DBG(ERR, __LINE__, "dpa_qosea_stats_remove_from_db failed. Err=%s", cerr_strerror(err));
      QOSEA_TRC_ERR(qosea::tp::stats_v2_err_remove_physical, err);
      return err;
    }
  }
  return 0;
}

uint32_t dpa_qosea_ifh_register_after_process_restart(uint32_t ifh, uint32_t ul_ifh, if_qos *rec, void *) {
  return dpa_qosea_ifh_register_after_process_restart_view(dpa_qosea_intf_view_bare(ifh), ul_ifh, rec);
}

// Three kinds of answer: kReRegistered when the record exists and is settled, 0 when there is no
// record or the policy is an egress marking one, and anything else as an error. A caller that
// knows only 0 as success must map the first, as the attach does.
uint32_t dpa_qosea_ifh_register_after_process_restart_view(const dpa_qosea_intf_view &view, uint32_t ul_ifh,
                                                           if_qos *rec) {
  const uint32_t ifh = view.ifh;
  if (egress_marking(rec)) {
    QOSEA_DBG(SCOL, __LINE__, "Don't register for egress marking policy");
    return 0;
  }
  reg_view v{};
  uint32_t err = view_of(view, ul_ifh, rec, &v);
  if (err != 0) return err;
  tables_lock lock(v.npu);
  stats_data *sd = nullptr;
  err = dpa_qosea_stats_search_in_db(ifh, ul_ifh, v.direction, v.aggregate ? 0 : v.npu, v.is_local, &sd);
  if (err != 0) return err;
  if (sd == nullptr) return 0;
  // Both bits are cleared wherever this mask is used and QOSEA_STATSD_REG_DONE is then added. As
  // its bit has just been cleared, the addition cannot carry into another flag and sets that one
  // bit.
  const uint32_t done = QOSEA_STATSD_RESTART_PENDING | QOSEA_STATSD_REG_DONE;
  // Set by the restart walk. A record without it was settled before, so a repeated call makes no
  // second collector call and simply answers kReRegistered.
  if (sd->flags & QOSEA_STATSD_RESTART_PENDING) {
    // A local member or a local virtual interface makes no collector call of its own here; its
    // record is only marked as done below.
    const bool local_shared = v.is_local && (v.member || v.is_virtual) && !v.aggregate;
    if (!local_shared) {
      // The remote aggregate of the bundle has no caller of its own on this path, so it is settled
      // along with the member. Left pending, it would be passed over by the type callback.
      if (!v.is_local && (v.member || v.is_virtual)) {
        stats_data *agg = nullptr;
        dpa_qosea_stats_search_in_db(ifh, 0, kEgress, 0, 0, &agg);
        if (agg != nullptr) agg->flags = (agg->flags & ~done) + QOSEA_STATSD_REG_DONE;
      }
      uint32_t type_id = 0;
      const int rc = scol_call(ifh, v.direction, v.bundle || v.is_virtual, kOpRegister, &type_id);
      // The return below leaves QOSEA_STATSD_RESTART_PENDING set on this record, so a later call
      // tries the collector again.
      if (rc != 0) {
        QOSEA_DBG(ERR, __LINE__, "scol_register_id failed. Err=%s", cerr_strerror(rc));
        QOSEA_TRC_ERR(qosea::tp::stats_v2_err_restart_register, rc);
        // The collector's EBUSY is our success answer: its refusal must not pass for a re-registration.
        return static_cast<uint32_t>(rc) == kReRegistered ? static_cast<uint32_t>(EAGAIN) : static_cast<uint32_t>(rc);
      }
      trace_reg(qosea::tp::stats_v2_restart_registered, v.direction, ifh, ul_ifh, type_id);
      QOSEA_DBG(SCOL, __LINE__, "SUCCESS reg %s ifh 0x%x ul_ifh 0x%x qos_stats_type_id %d", input_or_output(v.direction),
                ifh, ul_ifh, type_id);
    }
  }
  sd->flags = (sd->flags & ~done) + QOSEA_STATSD_REG_DONE;
  return kReRegistered;
}

// ---- the collector's answer with the statistics types ----

namespace {

// The field comes from the collector and may lack its terminating zero, so that is checked before
// anything else. Then the lengths must match as well as the bytes: a name that merely starts with
// the wanted one is refused.
bool named(const char (&field)[32], const char *want) {
  const size_t n = strlen(want);
  return memchr(field, '\0', sizeof field) != nullptr && strnlen(field, sizeof field) == n && memcmp(field, want, n) == 0;
}

}  // namespace

int dpa_qosea_stats_type_cb_reg_ifh_func(void *data, void *) {
  auto *sd = static_cast<stats_data *>(data);
  // Records that already have their registration are skipped, so a second answer from the
  // collector does not register them again. Those still pending from a restart are left to
  // dpa_qosea_ifh_register_after_process_restart_view.
  if (sd == nullptr || (sd->flags & (QOSEA_STATSD_REGISTERED | QOSEA_STATSD_RESTART_PENDING)) != 0) return 0;
  const bool shared = sd->is_bundle != 0 || sd->is_virtual != 0;
  uint32_t type_id = 0;
  const int rc = scol_call(sd->ifh, sd->direction, shared, kOpRegister, &type_id);
  if (rc != 0) {
    QOSEA_DBG(ERR, __LINE__, "scol_register_id failed. Err=%s", cerr_strerror(rc));
    QOSEA_TRC_ERR(qosea::tp::stats_v2_err_type_cb_register, rc);
    return rc;
  }
  sd->flags |= QOSEA_STATSD_REGISTERED;
  trace_reg(qosea::tp::stats_v2_type_cb_registered, sd->direction, sd->ifh, sd->ul_ifh, type_id);
  return 0;
}

void dpa_qosea_scol_stats_type_reg_cb_func(void *ctx, uint32_t count, scol_stats_type *types) {
  QOSEA_DBG(SCOL, __LINE__, "stats type callback: count %u", count);
  auto *o = static_cast<dpa_qosea_oper_ctx *>(ctx);
  // Both entries are needed; an answer with fewer is not read past its end.
  if (o == nullptr || types == nullptr || count < 2 ||
      !((named(types[0].daemon, "qos_statsd") && named(types[0].type, "qos_stats_ingress")) ||
        (named(types[1].daemon, "qos_statsd") && named(types[1].type, "qos_stats_egr_voq")))) {
    QOSEA_DBG(ERR, __LINE__, "Error: stats_type not valid");
    return;
  }
  // The ids must be stored before the walk below, because scol_call reads them from the
  // operational context for each record it registers.
  o->qos_stats_type_id[0] = types[0].id;
  o->qos_stats_type_id[1] = types[1].id;
  dpa_qosea_shmwin_hdr *h = dpa_qosea_shmwin_context_get();
  const uint32_t npus = h != nullptr ? h->npu_count : 0;
  for (uint32_t n = 0; n < npus; ++n) {
    npu_ctx *nc = nullptr;
    if (dpa_qosea_npu_context_get(static_cast<uint8_t>(n), &nc) != 0 || nc == nullptr ||
        nc->stats_hash_table == nullptr)
      continue;
    dpa_qosea_pthread_mutex_lock(&nc->mutex.m);
    dpa_qosea_hash_walk(nc->stats_hash_table, dpa_qosea_stats_type_cb_reg_ifh_func, o);
    dpa_qosea_pthread_mutex_unlock(&nc->mutex.m);
  }
  // Set last, after the ids are stored and the waiting records have been walked. From now on a
  // registration calls the collector itself.
  g_types_known.store(true, std::memory_order_release);
}

// ---- start-up ----

int dpa_qosea_stats_hash_data_reinit_cb_func(void *data, void *npu) {
  auto *sd = static_cast<stats_data *>(data);
  auto *ctx = static_cast<npu_ctx *>(npu);
  if (sd == nullptr) return 0;
  // Starts the flags afresh: what they said about the descriptor and the registration held for the
  // process that is gone. The reference count and the baseline are left as the window has them.
  sd->flags = QOSEA_STATSD_RESTART_PENDING;
  sd->is_virtual = dpa_qosea_ifh_is_virtual(sd->ifh) != 0 ? 1 : 0;
  // The descriptor was the dead process's heap.
  sd->stats_type_td_ptr = nullptr;
  // Aggregate and virtual records bring their origin along as a copy. Only when neither copy is
  // there does the lookup below search for the live policy or interface.
  if_qos *rec = sd->if_qos_copy;
  if_info *info = sd->if_info_copy;
  if (rec == nullptr && info == nullptr) {
    if (sd->is_local != 0) {
      if (ctx != nullptr) dpa_qosea_if_qos_search(ctx, sd->ifh, 0, sd->ul_ifh, sd->direction, &rec, nullptr);
    } else {
      // A remote member is found under its own handle, ul_ifh; a plain remote interface has ul_ifh
      // 0 and is found under ifh.
      const uint32_t h = sd->ul_ifh != 0 ? sd->ul_ifh : sd->ifh;
      void *found = nullptr;
      dpa_qosea_if_tree_interface_lookup(h, dpa_qosea_tm_get_aggr_intf(h, 1), 0, &found);
      info = static_cast<if_info *>(found);
    }
  }
  // Without its origin the record cannot be sized. It stays in the table, still pending and
  // without a descriptor.
  if (rec == nullptr && info == nullptr) {
    if (sd->is_local != 0)
      QOSEA_DBG(ERR, __LINE__, "(shouldn't happen) didn't find if_qos ifh 0x%x ul_ifh 0x%x ", sd->ifh, sd->ul_ifh);
    else
      QOSEA_DBG(ERR, __LINE__, "(shouldn't happen) didn't find if_info ifh 0x%x ul_ifh 0x%x ", sd->ifh, sd->ul_ifh);
    return 0;
  }
  dpa_qosea_allocate_stats_mem(rec, info, &sd->stats_type_td_ptr);
  if (sd->stats_type_td_ptr != nullptr) sd->flags |= QOSEA_STATSD_TD_PRESENT;
  return 0;
}

namespace {

// A limit whose tables (one per NPU) the window cannot hold is refused before any is made, with what it needs.
uint32_t check_table_limit(uint32_t max_intfs, uint32_t npus) {
  // No interface at all is the table's own refusal.
  if (max_intfs == 0) return 0;
  const int dual = syspro_qosea_get_is_dual_policy_supported() ? 1 : 0;
  size_t window = 0;
  // If the window's size cannot be read it counts as 0 bytes, so the limit is refused rather than
  // tried.
  if (shmwin_platform_info(QOSEA_SHMWIN_NAME, nullptr, &window) != 0) window = 0;
  // 0 buckets is the answer for a limit too large for a single table. It is tested on its own,
  // since the bytes worked out from it would say nothing about the limit, and it gets its own
  // message.
  const uint32_t buckets = dpa_qosea_stats_hash_table_buckets(max_intfs, dual);
  // At most 255 NPUs of at most 2^32 - 1 buckets of 24 bytes: 64 bits hold it.
  const uint64_t need = static_cast<uint64_t>(npus) * dpa_qosea_htable_bytes(buckets);
  if (buckets != 0 && need <= window) return 0;
  char reason[160];
  if (buckets == 0)
    snprintf(reason, sizeof reason, "Statistics tables of %u interfaces exceed the largest table, of %u", max_intfs,
             dpa_qosea_stats_max_intfs(dual));
  else
    snprintf(reason, sizeof reason, "Statistics tables of %u interfaces need %llu bytes, the window holds %zu",
             max_intfs, static_cast<unsigned long long>(need), window);
  QOSEA_DBG(ERR, __LINE__, "%s", reason);
  QOSEA_TRC_ERR(qosea::tp::stats_v2_err_table_limit, max_intfs, need, window);
  qosea_syslog_init_error(reason, QOSEA_NO_MEMORY);
  return QOSEA_NO_MEMORY;
}

}  // namespace

uint32_t dpa_qosea_stats_init(dpa_qosea_oper_ctx *octx) {
  if (octx == nullptr) return QOSEA_INVALID_INPUT;
  static constexpr dpa_qosea_if_tree_stats_ops kRemoteRegistration = {
      dpa_qosea_ifh_register_after_process_restart, dpa_qosea_statsd_register_ifh, dpa_qosea_statsd_unregister_ifh};
  // Comes before the test of the model, so the interface tree gets these functions under either
  // model. The structure is static because its address is passed on and must stay valid after this
  // function returns.
  dpa_qosea_if_tree_stats_subscribe(&kRemoteRegistration);
  // Read once here; everything after tests for exactly 1.
  octx->qos_stats_model = dpa_get_qos_stats_model() == 1 ? 1 : 0;
  QOSEA_TRC_EVT(qosea::tp::stats_v2_model, octx->qos_stats_model);
  if (octx->qos_stats_model != 1) return 0;
  dpa_qosea_shmwin_hdr *h = dpa_qosea_shmwin_context_get();
  const uint32_t npus = h != nullptr ? h->npu_count : 0;
  // Asked only on a fresh start, when the tables are about to be made. After a restart they are
  // already in the window.
  if (octx->is_restart == 0) {
    const uint32_t err = check_table_limit(octx->max_intfs_with_policies, npus);
    if (err != 0) return err;
  }
  for (uint32_t n = 0; n < npus; ++n) {
    npu_ctx *ctx = nullptr;
    uint32_t err = dpa_qosea_npu_context_get(static_cast<uint8_t>(n), &ctx);
    if (err != 0 || ctx == nullptr) continue;
    if (octx->is_restart == 0) {
      err = dpa_qosea_stats_hash_table_create(octx->max_intfs_with_policies, &ctx->stats_hash_table);
      if (err != 0) return err;
      continue;
    }
    // A table still marked dirty was being changed when the process ended. Recovery is tried
    // first; if there is no table even after that, the NPU is passed over.
    if (ctx->stats_hash_table == nullptr || ctx->stats_hash_table->dirty == 1) {
      QOSEA_DBG(ERR, __LINE__, "dirty or NULL stats hash table on NPU%d", static_cast<int>(n));
      QOSEA_TRC_ERR(qosea::tp::stats_v2_err_dirty_table, n);
      dpa_qosea_npu_ctx_recover(ctx);
    }
    if (ctx->stats_hash_table == nullptr) continue;
    // The callback addresses in the table are those of the earlier process. They must be replaced
    // before the table is used here, so this comes ahead of the walk that rebuilds the records.
    int rc = dpa_qosea_hash_table_cb_reinit(ctx->stats_hash_table, dpa_qosea_stats_hash_cb, dpa_qosea_stats_compare_cb,
                                            dpa_qosea_stats_copy_cb, dpa_qosea_shmwin_alloc, dpa_qosea_shmwin_free);
    if (rc != 0) return static_cast<uint32_t>(rc);
    dpa_qosea_hash_walk(ctx->stats_hash_table, dpa_qosea_stats_hash_data_reinit_cb_func, ctx);
  }
  return 0;
}

void qosea_statsd_db_reset_for_test(void) {
  g_types_known.store(false, std::memory_order_release);
  // The descriptors are this process's heap; the records stay with the window.
  dpa_qosea_shmwin_hdr *h = dpa_qosea_shmwin_context_get();
  // The NPU count is used only if the window has been initialized; otherwise no table is visited.
  const uint32_t npus = h != nullptr && h->initialized ? h->npu_count : 0;
  for (uint32_t n = 0; n < npus; ++n) {
    npu_ctx *ctx = nullptr;
    if (dpa_qosea_npu_context_get(static_cast<uint8_t>(n), &ctx) != 0 || ctx == nullptr ||
        ctx->stats_hash_table == nullptr)
      continue;
    // Frees the descriptors but keeps the records, which leaves the tables much as a restart would
    // find them. Pointer and flag are cleared together, so a second reset finds nothing to free.
    dpa_qosea_hash_walk(ctx->stats_hash_table, [](void *data, void *) -> int {
      auto *sd = static_cast<stats_data *>(data);
      if (sd != nullptr && (sd->flags & QOSEA_STATSD_TD_PRESENT) != 0) dpa_qosea_free_stats_mem(sd->stats_type_td_ptr);
      if (sd != nullptr) {
        sd->stats_type_td_ptr = nullptr;
        sd->flags &= ~QOSEA_STATSD_TD_PRESENT;
      }
      return 0;
    }, nullptr);
  }
}
