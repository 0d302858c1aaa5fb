// End of the interface manager's resync after a restart: every record the manager did not confirm loses its policy,
// then the PFC watchdog's table is brought in line.
#include <string.h>

#include <memory>
#include <new>
#include <unordered_set>

#include "hostos/cerr/cerr.h"
#include "qosea_caps.h"
#include "qosea_core.h"
#include "qosea_pfcwd.h"
#include "qosea_program.h"
#include "qosea_tp.h"

namespace {

// Removes the policies of records that the resync left unconfirmed, one NPU at a time. Candidates
// are gathered from the NPU's linked list and then from its hash table, which also yields records
// missing from the list, into one bounded array. Removal starts only after both walks, since it
// unlinks and frees the records that they step through.
constexpr uint32_t kUnconfirmed = 0x01;

// The array is borrowed from the handler and reused for each NPU, while the count and the set
// start empty each time.
struct collect_vector {
  if_qos **array;
  uint32_t capacity;
  uint32_t count;
  std::unordered_set<const if_qos *> *seen;  // membership of the array, so the walk stays linear
};

}  // namespace

uint32_t dpa_qosea_check_if_qos_in_hash(void *record, void *vector) {
  auto *rec = static_cast<if_qos *>(record);
  auto *v = static_cast<collect_vector *>(vector);
  if (rec == nullptr || v == nullptr || (rec->misc_status_flags & kUnconfirmed) == 0) return 0;
  // A record reached through both the list and the hash table must be stored once, or it would be
  // freed twice.
  if (v->seen->count(rec) != 0 || v->count >= v->capacity) return 0;
  v->array[v->count++] = rec;
  v->seen->insert(rec);
  return 0;
}

void dpa_qosea_resync_end_handler(void) {
  dpa_qosea_oper_ctx *o = dpa_qosea_oper_context_get();
  const uint32_t capacity = o->max_intfs_with_policies;
  // A capacity of 0 still allocates one element. The nothrow form turns a failed allocation into
  // the null tested below.
  std::unique_ptr<if_qos *[]> array(new (std::nothrow) if_qos *[capacity == 0 ? 1 : capacity]);
  if (array == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "Unable to allocate space for dirty_if_qos_ptr_array, size 0x%lx bytes",
              (unsigned long)(capacity * sizeof(if_qos *)));
    QOSEA_TRC_ERR(qosea::tp::caps_err_resync_end_handler_44, capacity);
    return;
  }
  for (uint32_t npu = 0; npu < o->num_local_npus; ++npu) {
    if_qos *head = dpa_qosea_first_if_qos_get_by_npu_id(static_cast<uint8_t>(npu));
    npu_ctx *ctx = nullptr;
    // A failed context lookup ends the loop for later NPUs too, but the watchdog step still runs.
    if (dpa_qosea_npu_context_get(static_cast<uint8_t>(npu), &ctx) != 0) break;
    std::unordered_set<const if_qos *> seen;
    collect_vector v{array.get(), capacity, 0, &seen};
    for (if_qos *r = head; r != nullptr && v.count < capacity; r = r->ll_next) {
      if ((r->misc_status_flags & kUnconfirmed) == 0 || seen.count(r) != 0) continue;
      v.array[v.count++] = r;
      seen.insert(r);
    }
    dpa_qosea_hash_walk(
        ctx->if_qos_hash_table,
        [](void *rec, void *user) -> int { return static_cast<int>(dpa_qosea_check_if_qos_in_hash(rec, user)); }, &v);
    if (v.count == 0) continue;
    QOSEA_DBG(CAPS, __LINE__, "Found %u if_qos that are NOT synced with IM, removing policy on them ", v.count);
    QOSEA_TRC_EVT(qosea::tp::caps_resync_end_found, npu, v.count);
    for (uint32_t i = 0; i < v.count; ++i) {
      if_qos *r = v.array[i];
      // Copied first, because the removal frees the record and the error log still needs both
      // values.
      const uint32_t ifh = r->ifh, dir = r->direction;
      // A dirty record's class list cannot be trusted: it goes without touching its classes.
      const uint32_t err = r->dirty == 1 ? dpa_qosea_dirty_if_qos_remove(ctx, r) : dpa_qosea_policy_remove(ctx, r, 0);
      if (err != 0) {
        QOSEA_DBG(ERR, __LINE__, "During IM resync, failed to remove policy for ifh 0x%x dir %d Err=%s", ifh, (int)dir,
                  cerr_strerror(err));
        QOSEA_TRC_ERR(qosea::tp::caps_err_resync_end_handler_46, ifh, dir, err);
      }
    }
  }
  array.reset();
  dpa_qosea_resync_pfcwd_db();
  QOSEA_DBG(CAPS, __LINE__, "Done with IM re-sync");
}
