// Extended LIFs.
#pragma once

#include <cstdint>
#include <vector>

#include "dnx_intf_types.h"
#include "hostos/ethea/ethea.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/pidb/pidb.h"

uint32_t dnx_ether_ea_sub_intf_extlif_update(uint32_t count, const uint32_t *ifhs, uint32_t *status,
                                             const uint64_t *npu_masks, const ofa_rewrite_info *ingress);
// Sends an extlif list of k objects and writes each failure into status[index[j]] of the object's interface.
void dnx_ether_ea_extlif_batch_send(ofa_batch_list *list, uint32_t k, const uint32_t *index, const uint32_t *ifhs,
                                    uint32_t *status);
// Extended-LIF lists being filled: the interface of each object (index), full lists sent and a refused object
// failing its interface's entry of status (when still 0) with its code and a trace. index is sized by the user.
struct extlif_lists {
  const uint32_t *ifhs;
  uint32_t *status;
  std::vector<uint32_t> index;
  ofa_batch_list *list = nullptr;
  uint32_t k = 0;

  ~extlif_lists();
  bool fresh();
  void send();
  void add(uint32_t i, uint32_t npu, dpa_extlif *o, uint32_t op);
  void refuse(uint32_t i, uint32_t npu, dpa_extlif *o, uint32_t rc);
};
void extlif_data_collect(uint32_t intf_type, uint32_t count, const uint32_t *ifhs,
                         const eth_intf_policy_ext_type *plcys, uint64_t *masks, uint32_t *status);
uint32_t dnx_ether_ea_extlif_create(uint32_t intf_type, uint32_t count, const uint32_t *ifhs,
                                    const eth_intf_policy_ext_type *plcys, uint32_t *status);
