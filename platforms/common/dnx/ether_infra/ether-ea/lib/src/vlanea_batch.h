// The batch lists of every road that programs the NPU: one object per interface of the host's batch, in batch
// order, so that the k-th result of a list that starts at entry s belongs to entry s + k; the engine that sends a
// list and walks its results; the builder that keeps the order through full lists and refusals.
#pragma once

#include <cstdint>

#include "hostos/ethea/ethea.h"
#include "hostos/npuobj/npuobj.h"

// Sends the list and walks its results: result[i] for entries first..last (inclusive) and the PIDB follow-ups of
// successful creates, updates and deletes. The caller owns the list and its objects before and after.
void dnx_ether_ea_batch_send(ofa_batch_list *list, uint32_t first, uint32_t last, const uint32_t *ifhs,
                             const eth_intf_policy_ext_type *plcys, uint32_t *results);

namespace vlanea {

// How the builder enqueues and releases an object of a batch table.
template <class T>
struct batch_table;
#define VLANEA_BATCH_TABLE(name)                                                                           \
  template <>                                                                                              \
  struct batch_table<dpa_##name> {                                                                         \
    static int enq(ofa_batch_list *l, void *o, uint32_t op) {                                              \
      return ofa_client_##name##_batch_enq(l, static_cast<dpa_##name *>(o), op);                           \
    }                                                                                                      \
    static void dtor(void *o) { dpa_##name##_dtor(static_cast<dpa_##name *>(o)); }                         \
  };
VLANEA_BATCH_TABLE(l2port)
VLANEA_BATCH_TABLE(l2intf)
VLANEA_BATCH_TABLE(l3intf)
VLANEA_BATCH_TABLE(extlif)
VLANEA_BATCH_TABLE(fhrp)
VLANEA_BATCH_TABLE(lagport)
VLANEA_BATCH_TABLE(dummytable)
#undef VLANEA_BATCH_TABLE

// Fills the lists of one road, entry by entry from `first`, and hands them to the engine. A list is sent only
// when it holds a real object (placeholders alone are destroyed unsent). A full list is sent up to the refused
// entry and that entry goes again into a fresh list. Any other refusal, a refusal by a list that holds nothing, or
// an object or list that cannot be made fails that entry with the code (12 for what cannot be made), closes the
// list and goes on with the next entry on a fresh one: no object is sent twice and every result lands on its
// entry. Every object and list is released on every path.
class batch_builder {
 public:
  batch_builder(uint32_t first, const uint32_t *ifhs, const eth_intf_policy_ext_type *plcys, uint32_t *results)
      : first_(first), next_(first), ifhs_(ifhs), plcys_(plcys), results_(results) {}
  ~batch_builder();
  batch_builder(const batch_builder &) = delete;
  batch_builder &operator=(const batch_builder &) = delete;

  // The next entry's object with its operation (1 create, 2 delete, 4 update); the builder owns it from here on
  // (null: the object could not be made, the entry fails with 12).
  template <class T>
  void add(T *obj, uint32_t op) {
    put(obj, &batch_table<T>::enq, &batch_table<T>::dtor, op, true);
  }
  // A placeholder for the next entry, which takes no part (its result slot keeps the caller's value).
  void skip();
  // The same, enqueued with the operation of the list's real objects.
  void skip(uint32_t op);
  // Sends what the last list holds; the builder can be used no further for this batch.
  void finish();

  uint32_t next_index() const { return next_; }
  uint32_t lists_sent() const { return sent_; }

 private:
  using enq_fn = int (*)(ofa_batch_list *, void *, uint32_t);
  using dtor_fn = void (*)(void *);
  void put(void *obj, enq_fn enq, dtor_fn dtor, uint32_t op, bool real);
  void refuse(uint32_t index, uint32_t code, bool real);
  void flush();

  ofa_batch_list *list_ = nullptr;
  uint32_t first_;  // entry of the current list's first object
  uint32_t next_;   // entry the next object belongs to
  uint32_t held_ = 0;
  uint32_t real_ = 0;
  uint32_t sent_ = 0;
  const uint32_t *ifhs_;
  const eth_intf_policy_ext_type *plcys_;
  uint32_t *results_;
};

}  // namespace vlanea
