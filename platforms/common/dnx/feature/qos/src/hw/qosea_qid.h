// Per-port chains of queue and scheduler id records: one 64-byte slot per physical port of an NPU (the NPU
// context's default-queue-id array, in the window), each heading a chain of 64-byte records in the window.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "qosea.h"
#include "qosea_core.h"

extern "C" {

typedef struct dpa_qosea_intf_default_qids {
  uint32_t key;
  uint8_t ids[52];  // the default-queue code's queue and scheduler ids
  struct dpa_qosea_intf_default_qids *next;
} dpa_qosea_intf_default_qids;

}  // extern "C"

static_assert(sizeof(dpa_qosea_intf_default_qids) == 64 && offsetof(dpa_qosea_intf_default_qids, key) == 0 &&
                  offsetof(dpa_qosea_intf_default_qids, next) == 56,
              "queue/scheduler id record: 64 bytes, key first, link at byte 56");

// The chain operations on a slot array of `ports` slots. Create links a zeroed record from `alloc` right after the
// port's slot (0, 0x4f9b8200 for a port past the array or a null argument, or the allocator's code); search finds
// the first record from the slot on whose key equals (0, else 0xFFFFFFFF); delete unlinks, clears and frees the
// first chained record with the key (the slot itself is part of the array and stays).
int qosea_qid_chain_create(dpa_qosea_intf_default_qids *slots, uint32_t ports, uint32_t port,
                           dpa_qosea_mem_alloc_fn alloc, dpa_qosea_intf_default_qids **record);
int qosea_qid_chain_search(dpa_qosea_intf_default_qids *slots, uint32_t ports, uint32_t key, uint32_t port,
                           dpa_qosea_intf_default_qids **record);
void qosea_qid_chain_delete(dpa_qosea_intf_default_qids *slots, uint32_t ports, uint32_t key, uint32_t port,
                            dpa_qosea_mem_free_fn release);
