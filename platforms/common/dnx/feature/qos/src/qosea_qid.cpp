// Queue and scheduler id chains.
#include "qosea_qid.h"

#include <string.h>

#include "qosea_debug.h"

// Keeps one singly linked chain of queue id records per port. Each entry of slots is itself the
// head record of its chain: create links a zeroed record right behind the head, search starts at
// the head, and delete unlinks only records after it. The new record's key is 0 until the caller
// sets it.
int qosea_qid_chain_create(dpa_qosea_intf_default_qids *slots, uint32_t ports, uint32_t port,
                           dpa_qosea_mem_alloc_fn alloc, dpa_qosea_intf_default_qids **record) {
  if (!slots || port >= ports || !alloc || !record) {
    QOSEA_DBG(ERR, __LINE__, "Invalid input: slots %p port %u of %u record %p", static_cast<void *>(slots), port,
              ports, static_cast<void *>(record));
    return QOSEA_ERR_INVALID_INPUT;
  }
  void *block = nullptr;
  if (int rc = alloc(&block, sizeof(dpa_qosea_intf_default_qids))) return rc;
  if (!block) return QOSEA_ERR_SHMWIN_ALLOC;
  auto *rec = static_cast<dpa_qosea_intf_default_qids *>(block);
  memset(static_cast<void *>(rec), 0, sizeof *rec);
  // The newest record goes first: head, A becomes head, B, A.
  rec->next = slots[port].next;
  slots[port].next = rec;
  *record = rec;
  return 0;
}

int qosea_qid_chain_search(dpa_qosea_intf_default_qids *slots, uint32_t ports, uint32_t key, uint32_t port,
                           dpa_qosea_intf_default_qids **record) {
  if (!slots || port >= ports || !record) return static_cast<int>(0xFFFFFFFFu);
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
  // Walking by predecessor lets the match be unlinked in one step. The head lies inside the array,
  // so it is never passed to release.
  for (dpa_qosea_intf_default_qids *prev = &slots[port]; prev->next; prev = prev->next) {
    dpa_qosea_intf_default_qids *r = prev->next;
    if (r->key != key) continue;
    // The link must be read before the memset clears it.
    prev->next = r->next;
    memset(static_cast<void *>(r), 0, sizeof *r);
    release(r);
    return;
  }
}
