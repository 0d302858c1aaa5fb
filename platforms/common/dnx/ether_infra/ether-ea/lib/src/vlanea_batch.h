// The batch lists of every road that programs the NPU: one object per interface of the host's batch, in batch
// order, so that the k-th result of a list that starts at entry s belongs to entry s + k; the engine that sends a
// list and walks its results; the builder that keeps the order through full lists and refusals.
#pragma once

#include <cstdint>

#include "hostos/ethea/ethea.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/npuobj/npuobj_kit.h"

// Sends the list and walks its results: result[i] for entries first..last (inclusive) and the PIDB follow-ups of
// successful creates, updates and deletes. The caller owns the list and its objects before and after.
void dnx_ether_ea_batch_send(ofa_batch_list *list, uint32_t first, uint32_t last, const uint32_t *ifhs,
                             const eth_intf_policy_ext_type *plcys, uint32_t *results);

namespace vlanea {

// The entries of one road's batch, as its follow-ups read and write them.
struct batch_entries {
  const uint32_t *ifhs;
  const eth_intf_policy_ext_type *plcys;
  uint32_t *results;
};
// The follow-ups of the road's results: the PIDB records, counters and traces of each table, and the code of an
// entry whose result does not fit (5) or whose object was refused (the enqueue's code, 12 for what cannot be made).
extern const ofa::batch_follow_ups road_follow_ups;

// Fills the lists of one road, entry by entry from `first`, and hands them to the engine (the kit's builder: full
// lists go out and the refused entry starts the next one, any other refusal fails that entry and closes the list,
// placeholders alone are released unsent). Every result lands on its entry.
class batch_builder {
 public:
  batch_builder(uint32_t first, const uint32_t *ifhs, const eth_intf_policy_ext_type *plcys, uint32_t *results)
      : entries_{ifhs, plcys, results}, b_(road_follow_ups, &entries_, first) {}

  // The next entry's object with its operation (OFA_BATCH_OP_*); the builder owns it from here on (null: the
  // object could not be made, the entry fails with 12).
  template <class T>
  void add(T *obj, uint32_t op) {
    b_.add(obj, op);
  }
  // A placeholder for the next entry, which takes no part (its result slot keeps the caller's value), enqueued
  // with the operation of the list's real objects.
  void skip(uint32_t op = OFA_BATCH_OP_CREATE) { b_.skip(op); }
  // Sends what the last list holds; the builder can be used no further for this batch.
  void finish() { b_.finish(); }

  uint32_t next_index() const { return b_.next_entry(); }
  uint32_t lists_sent() const { return b_.lists_sent(); }

 private:
  batch_entries entries_;
  ofa::batch_builder b_;
};

}  // namespace vlanea
