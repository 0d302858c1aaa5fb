// Class trees below an interface record: allocation, the depth-first walk every class operation goes through,
// freeing, extraction by class id and the modify's queueing comparison.
#include "qosea_class.h"

#include <stdlib.h>
#include <string.h>

#include "hostos/cerr/cerr.h"
#include "qosea_codes.h"
#include "qosea_ctx.h"
#include "qosea_ifqos.h"
#include "qosea_log.h"
#include "qosea_tp.h"
#include "qosea_shm.h"

namespace {

// Returning 0 keeps the walk going through the whole tree. The pointer must be cleared after the
// free, because dpa_qosea_tmp_alloc treats a non-null tmp as already allocated and would keep the
// dangling one.
uint32_t tmp_free_cb(class_info *cls, void *) {
  free(cls->tmp);
  cls->tmp = nullptr;
  return 0;
}

// Stores each visited class at the index equal to its class_id. If two classes share an id, the
// one visited later replaces the earlier one, and slots whose id never occurs keep what the caller
// put there.
uint32_t extract_cb(class_info *cls, void *user) {
  auto *w = static_cast<walk_ctx *>(user);
  if (cls == nullptr || w == nullptr) {
    QOSEA_TRC_ERR(qosea::tp::util_err_extract_cb_231, __LINE__, cls, w);
    return QOSEA_INVALID_INPUT;
  }
  // With size 4 the ids 0 to 3 fit and id 4 is refused. The error ends the walk, but slots filled
  // before it stay filled.
  if (w->class_array == nullptr || cls->class_id >= w->size) {
    QOSEA_DBG(ERR, 2994, "Invalid input: walk_ctx->class_array %p class_info->class_id %u walk_ctx->size %u ",
              (void *)w->class_array, cls->class_id, w->size);
    QOSEA_TRC_ERR(qosea::tp::util_err_extract_cb_232, w->class_array, cls->class_id, w->size);
    return QOSEA_INVALID_INPUT;
  }
  w->class_array[cls->class_id] = cls;
  return 0;
}

}  // namespace

// Takes the first free slot, so the order of calls is the order kept: mark_action, then the four
// extra_marks, and a sixth call returns false. A null slot means free, so data must not be null.
bool qosea_class_mark_action_keep(class_info *cls, void *data) {
  if (cls->mark_action == nullptr) {
    cls->mark_action = data;
    return true;
  }
  for (void *&slot : cls->extra_marks)
    if (slot == nullptr) {
      slot = data;
      return true;
    }
  return false;
}

// Writes *out only when everything succeeded, so a caller's pointer is unchanged on failure.
uint32_t dpa_qosea_class_info_alloc(class_info **out, int with_tmp) {
  if (out == nullptr) return QOSEA_INVALID_INPUT;
  void *p = nullptr;
  uint32_t err = dpa_qosea_shmwin_alloc(&p, sizeof(class_info));
  if (err != 0) return err;
  auto *cls = static_cast<class_info *>(p);
  if (with_tmp) {
    err = dpa_qosea_tmp_alloc(cls);
    if (err != 0) {
      // Without this the window block would have no owner, since *out has not been set yet.
      dpa_qosea_shmwin_free(cls);
      return err;
    }
  }
  *out = cls;
  return 0;
}

// The two side blocks go first because their only pointers used here sit in the record. Neither
// the queue link nor the children are handled, so the class must already be dequeued and its child
// list emptied.
void dpa_qosea_class_info_free(class_info *cls) {
  if (cls == nullptr) return;
  if (cls->extra != nullptr) dpa_qosea_shmwin_free(cls->extra);
  cls->extra = nullptr;
  if (cls->stats_blocks != nullptr) dpa_qosea_shmwin_free(cls->stats_blocks);
  cls->stats_blocks = nullptr;
  dpa_qosea_shmwin_free(cls);
}

// Repeated calls are harmless to the contents: an existing transient part is kept as it is, and
// only a missing one is allocated, zero-filled.
uint32_t dpa_qosea_tmp_alloc(class_info *cls) {
  if (cls == nullptr) {
    QOSEA_TRC_ERR(qosea::tp::util_err_dpa_qosea_tmp_alloc_209, __LINE__);
    return QOSEA_INVALID_INPUT;
  }
  if (cls->tmp != nullptr) return 0;
  cls->tmp = calloc(1, QOSEA_CLASS_TMP_SIZE);
  if (cls->tmp == nullptr) {
    QOSEA_DBG(ERR, 1025, "Failed to allocate tmp class info, class_info %p", (void *)cls);
    QOSEA_TRC_ERR(qosea::tp::util_err_dpa_qosea_tmp_alloc_20a, cls);
    return QOSEA_NO_MEMORY;
  }
  return 0;
}

// Clearing tmp first forces a fresh allocation; otherwise dpa_qosea_tmp_alloc would see a non-null
// pointer and return without doing anything.
uint32_t dpa_qosea_tmp_class_info_rebuild(class_info *cls) {
  if (cls == nullptr) {
    QOSEA_TRC_ERR(qosea::tp::util_err_dpa_qosea_tmp_alloc_209, __LINE__);
    return QOSEA_INVALID_INPUT;
  }
  cls->tmp = nullptr;  // the pointer belongs to the process that died
  return dpa_qosea_tmp_alloc(cls);
}

void dpa_qosea_tmp_free(if_qos *rec) {
  if (rec == nullptr) return;
  dpa_qosea_class_list_walk(rec, tmp_free_cb, nullptr);
}

// Visits a class before its children and recurses once per tree level, so stack use grows with the
// depth of the policy.
uint32_t dpa_qosea_class_list_walk_internal(queue_type *q, dpa_qosea_class_cb cb, void *user, uint32_t qos_group_set,
                                            uint32_t is_etm_enabled) {
  if (q == nullptr || cb == nullptr) {
    QOSEA_TRC_ERR(qosea::tp::util_err_dpa_qosea_class_list_walk_internal_20b, __LINE__);
    return QOSEA_INVALID_INPUT;
  }
  for (class_info *cls = static_cast<class_info *>(queue_get_next(q, nullptr)); cls != nullptr;) {
    // The callback may unlink or free the class: take its successor first.
    class_info *next = static_cast<class_info *>(queue_get_next(q, cls));
    // Stamped before the callback runs, so the callback already sees the interface's current
    // values in the class.
    cls->qos_group_set = qos_group_set;
    cls->is_etm_enabled = is_etm_enabled;
    queue_type *children = &cls->child_list;
    uint32_t rc = cb(cls, user);
    if (rc == QOSEA_WALK_STOP) return 0;
    if (rc != 0) return rc;
    // The list head is read after the callback, so children the callback has just added are
    // visited as well.
    if (children->head != nullptr) {
      rc = dpa_qosea_class_list_walk_internal(children, cb, user, qos_group_set, is_etm_enabled);
      if (rc != 0) {
        QOSEA_DBG(ERR, 1168, "Failed with Err=%s", cerr_strerror(rc));
        QOSEA_TRC_ERR(qosea::tp::util_err_dpa_qosea_class_list_walk_internal_20c, rc);
        return rc;
      }
    }
    cls = next;
  }
  return 0;
}

uint32_t dpa_qosea_class_list_walk(if_qos *rec, dpa_qosea_class_cb cb, void *user) {
  if (rec == nullptr) {
    QOSEA_TRC_ERR(qosea::tp::util_err_dpa_qosea_class_list_walk_203, __LINE__);
    return QOSEA_INVALID_INPUT;
  }
  return dpa_qosea_class_list_walk_internal(&rec->class_list, cb, user, rec->qos_group_set, rec->is_etm_enabled);
}

// Empties the queue from the head and frees children before their parent, because the child list's
// head is stored inside the parent's record.
uint32_t dpa_qosea_policy_mem_free(if_qos *rec, queue_type *q) {
  (void)rec;
  if (q == nullptr) {
    QOSEA_TRC_ERR(qosea::tp::util_err_dpa_qosea_policy_mem_free_215);
    return QOSEA_INVALID_INPUT;
  }
  class_info *cls = nullptr;
  while ((cls = static_cast<class_info *>(queue_dequeue(q))) != nullptr) {
    if (cls->child_list.count != 0) dpa_qosea_policy_mem_free(rec, &cls->child_list);
    dpa_qosea_class_info_free(cls);
  }
  return 0;
}

uint32_t dpa_qosea_classes_extract(if_qos *rec, class_info **class_array, uint32_t size) {
  if (rec == nullptr || class_array == nullptr) {
    QOSEA_TRC_ERR(qosea::tp::util_err_dpa_qosea_classes_extract_22e, rec, class_array);
    return QOSEA_INVALID_INPUT;
  }
  // Index num_classes must be valid too: 4 classes need an array of at least 5 slots.
  if (size <= rec->num_classes) {
    QOSEA_DBG(ERR, 3032, "invalid input: input array size %u has to be at least 1 larger than if_qos->num_classes %u ",
              size, rec->num_classes);
    QOSEA_TRC_ERR(qosea::tp::util_err_dpa_qosea_classes_extract_22f, size, rec->num_classes);
    return QOSEA_INVALID_INPUT;
  }
  walk_ctx w{size, class_array};
  uint32_t err = dpa_qosea_class_list_walk(rec, extract_cb, &w);
  if (err != 0) {
    QOSEA_DBG(ERR, 3048, "ifh 0x%x ul_ifh 0x%x: err=%s", rec->ifh, rec->ul_ifh, cerr_strerror(err));
    QOSEA_TRC_ERR(qosea::tp::util_err_dpa_qosea_classes_extract_230, rec->ifh, rec->ul_ifh, err);
  }
  return err;
}

// Returns 1 for equal and 0 for different; a null argument counts as different.
int dpa_qosea_compare_class_info_queuing_params(const class_info *a, const class_info *b) {
  if (a == nullptr || b == nullptr) return 0;
  if (a->num_level_q != b->num_level_q) return 0;
  // num_level_q comes from the stored record, while level_q has only three entries, so the count
  // is capped.
  const uint32_t n = a->num_level_q < 3 ? a->num_level_q : 3;
  for (uint32_t i = 0; i < n; ++i) {
    const dpa_qosea_level_q &x = a->level_q[i], &y = b->level_q[i];
    // The pad and rsvd bytes are left out, so stray values there cannot make equal entries differ.
    if (x.w0 != y.w0 || x.v != y.v || memcmp(x.w, y.w, sizeof(x.w)) != 0) return 0;
  }
  // The sixteen queueing words, by their offsets in the stored record.
  static constexpr size_t kWords[] = {144, 272, 276, 312, 316, 332, 336, 348, 352, 356, 360, 380, 384, 396, 400, 428};
  const auto *pa = reinterpret_cast<const uint8_t *>(a);
  const auto *pb = reinterpret_cast<const uint8_t *>(b);
  // The offsets must follow any change of the record layout; for example, 332 is
  // resolved_words[5], as that array starts at 312.
  for (size_t off : kWords) {
    uint32_t wa, wb;
    memcpy(&wa, pa + off, sizeof(wa));
    memcpy(&wb, pb + off, sizeof(wb));
    if (wa != wb) return 0;
  }
  return 1;
}
