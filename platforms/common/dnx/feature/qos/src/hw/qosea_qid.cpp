// Queue and scheduler id chains.
#include "qosea_qid.h"

#include <string.h>

#include "qosea_core.h"

// Keeps singly linked chains of id records, one chain per port, whose heads are the elements of a
// slot array. The chain functions take the array, its length and the allocator as arguments, while
// the extern "C" functions take these from an NPU context and the shared window. New records go in
// right behind the slot, so the newest is found first. They start zeroed, so the caller has to
// fill in the key before search or delete can find them by it. No locking is done here.
int qosea_qid_chain_create(dpa_qosea_intf_default_qids *slots, uint32_t ports, uint32_t port,
                           dpa_qosea_mem_alloc_fn alloc, dpa_qosea_intf_default_qids **record) {
  if (!slots || port >= ports || !alloc || !record) {
    QOSEA_DBG(ERR, __LINE__, "Invalid input: slots %p port %u of %u record %p", static_cast<void *>(slots), port,
              ports, static_cast<void *>(record));
    return QOSEA_INVALID_INPUT;
  }
  void *block = nullptr;
  if (int rc = alloc(&block, sizeof(dpa_qosea_intf_default_qids))) return rc;
  if (!block) return QOSEA_SHMWIN_ALLOC_FAILED;
  auto *rec = static_cast<dpa_qosea_intf_default_qids *>(block);
  memset(static_cast<void *>(rec), 0, sizeof *rec);
  // The new record takes over the rest of the chain before the slot points at it; the other order
  // would lose the older records.
  rec->next = slots[port].next;
  slots[port].next = rec;
  *record = rec;
  return 0;
}

int qosea_qid_chain_search(dpa_qosea_intf_default_qids *slots, uint32_t ports, uint32_t key, uint32_t port,
                           dpa_qosea_intf_default_qids **record) {
  if (!slots || port >= ports || !record) return static_cast<int>(0xFFFFFFFFu);
  // Starts at the slot itself, which can therefore match as well. With equal keys, the one nearest
  // the slot wins.
  for (dpa_qosea_intf_default_qids *r = &slots[port]; r; r = r->next) {
    if (r->key == key) {
      *record = r;
      return 0;
    }
  }
  return static_cast<int>(0xFFFFFFFFu);
}

void qosea_qid_chain_delete(dpa_qosea_intf_default_qids *slots, uint32_t ports, uint32_t key, uint32_t port,
                            dpa_qosea_mem_free_fn release) {
  if (!slots || port >= ports || !release) return;
  // Walks with the predecessor, because unlinking changes the predecessor's link. Starting at the
  // slot means that only records behind it are compared, so array memory is never handed to
  // release.
  for (dpa_qosea_intf_default_qids *prev = &slots[port]; prev->next; prev = prev->next) {
    dpa_qosea_intf_default_qids *r = prev->next;
    if (r->key != key) continue;
    prev->next = r->next;
    memset(static_cast<void *>(r), 0, sizeof *r);
    release(r);
    return;
  }
}

namespace {

// The slot array of an NPU context and its length (the NPU's physical-port count); false without either.
bool slots_of(npu_ctx *ctx, dpa_qosea_intf_default_qids **slots, uint32_t *ports) {
  oper_npu_ctx *octx = nullptr;
  // The length comes from the operational context, so a failed lookup there counts as having no
  // slots: without a length, a port could not be checked.
  if (!ctx || !ctx->intf_default_qids || dpa_qosea_oper_npu_context_get(ctx->npu_id, &octx) != 0) return false;
  *slots = static_cast<dpa_qosea_intf_default_qids *>(ctx->intf_default_qids);
  *ports = octx->max_phy_ports_cnt;
  return true;
}

}  // namespace

extern "C" {

int dpa_qosea_interface_qid_schid_create(npu_ctx *ctx, uint32_t port, dpa_qosea_intf_default_qids **record) {
  dpa_qosea_intf_default_qids *slots = nullptr;
  uint32_t ports = 0;
  if (!slots_of(ctx, &slots, &ports)) return QOSEA_INVALID_INPUT;
  return qosea_qid_chain_create(slots, ports, port, dpa_qosea_shmwin_alloc, record);
}

// An unusable context gives the same 0xFFFFFFFF as a key that is not found, so callers cannot tell
// the two apart.
int dpa_qosea_interface_qid_schid_search(npu_ctx *ctx, uint32_t key, uint32_t port,
                                         dpa_qosea_intf_default_qids **record) {
  dpa_qosea_intf_default_qids *slots = nullptr;
  uint32_t ports = 0;
  if (!slots_of(ctx, &slots, &ports)) return static_cast<int>(0xFFFFFFFFu);
  return qosea_qid_chain_search(slots, ports, key, port, record);
}

void dpa_qosea_interface_qid_schid_delete(npu_ctx *ctx, uint32_t key, uint32_t port) {
  dpa_qosea_intf_default_qids *slots = nullptr;
  uint32_t ports = 0;
  if (slots_of(ctx, &slots, &ports)) qosea_qid_chain_delete(slots, ports, key, port, dpa_qosea_shmwin_free);
}

}  // extern "C"
