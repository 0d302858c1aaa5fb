// Extended LIFs.
#pragma once

#include <cstdint>

#include "dnx_intf_types.h"
#include "hostos/ethea/ethea.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/npuobj/npuobj_kit.h"
#include "hostos/pidb/pidb.h"

uint32_t dnx_ether_ea_sub_intf_extlif_update(uint32_t count, const uint32_t *ifhs, uint32_t *status,
                                             const uint64_t *npu_masks, const ofa_rewrite_info *ingress);
// Sends an extlif list of k objects (slots[j] names the interface and NPU of the j-th) and writes each failure
// into status of the object's interface.
void dnx_ether_ea_extlif_batch_send(ofa_batch_list *list, uint32_t k, const ofa::batch_slot *slots,
                                    const uint32_t *ifhs, uint32_t *status);
// Extended-LIF lists being filled, one object per NPU of an interface: full lists are sent, and a refused object
// fails its interface's entry of status (when still 0) with its code and a trace.
class extlif_lists {
 public:
  extlif_lists(const uint32_t *ifhs, uint32_t *status) : entries_{ifhs, status}, b_(follow_ups, &entries_) {}
  // The object of interface i on NPU npu (null: it could not be made); the lists own it from here on.
  void add(uint32_t i, uint32_t npu, dpa_extlif *o, uint32_t op) { b_.add(i, npu, o, op); }
  // Sends what the last list holds.
  void send() { b_.finish(); }

  struct entries {
    const uint32_t *ifhs;
    uint32_t *status;
  };
  static const ofa::batch_follow_ups follow_ups;

 private:
  entries entries_;
  ofa::batch_builder b_;
};
void extlif_data_collect(uint32_t intf_type, uint32_t count, const uint32_t *ifhs,
                         const eth_intf_policy_ext_type *plcys, uint64_t *masks, uint32_t *status);
uint32_t dnx_ether_ea_extlif_create(uint32_t intf_type, uint32_t count, const uint32_t *ifhs,
                                    const eth_intf_policy_ext_type *plcys, uint32_t *status);
