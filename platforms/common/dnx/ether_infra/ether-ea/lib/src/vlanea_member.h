// Bundle and PWHE member add and delete, and the NPU updates that follow a member change.
#pragma once

#include <cstdint>

#include "dnx_intf_types.h"
#include "hostos/ethea/ethea.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/pidb/pidb.h"
#include "vlanea_delete.h"

// Must pass before the arrays are read: it rejects null arrays and an empty batch, and returns 0
// or the code of the first failed test. The PIC list is not among its arguments, so it may be
// null.
uint32_t bdl_pwhe_member_sanity_check(eth_ea_plat_conn_h_type conn, uint32_t intf_type, uint32_t batch_size,
                                      const uint32_t *status_array, const uint32_t *status_ok_count,
                                      const uint32_t *handle_array, const eth_ea_idb_h_type *idb_ptr_array,
                                      const eth_ea_ul_mbrs_type *affected_ul_mbrs_array,
                                      const eth_ea_ul_mbrs_type *new_ul_mbrs_array,
                                      const eth_ea_ul_mbrs_type *affected_base_ul_mbrs_array,
                                      const eth_ea_ul_mbrs_type *new_base_ul_mbrs_array);
// status_array goes in and out: an entry that is nonzero on entry is not programmed. A nonzero
// return means the ok count is 0, or was not written if the argument check failed. Failures of
// single interfaces show in status_array with a return of 0.
uint32_t dnx_eth_ea_add_bdl_pwhe_member_v2(eth_ea_plat_conn_h_type conn, uint32_t intf_type, uint32_t batch_size,
                                           uint32_t *status_array, uint32_t *status_ok_count,
                                           const uint32_t *handle_array, eth_ea_idb_h_type *idb_ptr_array,
                                           const eth_ea_ul_mbrs_type *affected_ul_mbrs_array,
                                           const eth_ea_ul_mbrs_type *new_ul_mbrs_array,
                                           const eth_ea_ul_mbrs_type *affected_base_ul_mbrs_array,
                                           const eth_ea_ul_mbrs_type *new_base_ul_mbrs_array, void *unused12,
                                           eth_ea_pic_list_type *pic_list);
// The new lists describe the interface after the ports have left, so a leaving port belongs in the
// affected lists alone. Leaving ports of an interface whose status is already nonzero are still
// released.
uint32_t dnx_eth_ea_delete_bdl_pwhe_member_v2(eth_ea_plat_conn_h_type conn, uint32_t intf_type, uint32_t batch_size,
                                              uint32_t *status_array, uint32_t *status_ok_count,
                                              const uint32_t *handle_array, eth_ea_idb_h_type *idb_ptr_array,
                                              const eth_ea_ul_mbrs_type *affected_ul_mbrs_array,
                                              const eth_ea_ul_mbrs_type *new_ul_mbrs_array,
                                              const eth_ea_ul_mbrs_type *affected_base_ul_mbrs_array,
                                              const eth_ea_ul_mbrs_type *new_base_ul_mbrs_array, void *unused12,
                                              eth_ea_pic_list_type *pic_list);
// NPUs are 0-7: a mask bit beyond is an error wherever masks are computed.
inline constexpr uint32_t VLANEA_MAX_MEMBER_NPU = 7;
// The OR of the members' NPU masks; -1 for a null list or output, else the first failing lookup's code (the
// earlier members' bits stay) or 22 for a member beyond NPU 7.
uint32_t dnx_eth_bdl_pwhe_get_npu_mask(const eth_ea_ul_mbrs_type *list, uint64_t *mask);
// The NPUs where the parent gains its first member (add) or loses its last (delete).
uint32_t dnx_eth_bundle_util_get_mask_change(uint32_t ifh, const eth_ea_ul_mbrs_type *base,
                                             const eth_ea_ul_mbrs_type *changed, uint32_t is_add, uint64_t *mask);
// Same result for a PWHE interface. A changed member whose NPU cannot be looked up fails the call
// on delete too, where the bundle form tries the LAG object.
uint32_t dnx_eth_pwhe_util_get_mask_change(uint32_t ifh, const eth_ea_ul_mbrs_type *base,
                                           const eth_ea_ul_mbrs_type *changed, uint32_t is_add, uint64_t *mask);
// Creates one extlif for each NPU an interface gains. Failures are traced or dropped, not
// returned, and status_array selects interfaces without being written.
void dnx_ether_ea_add_bdl_pwhe_mem_extlif_create(uint32_t intf_type, uint32_t batch_size, const uint32_t *handle_array,
                                                 eth_ea_idb_h_type *idb_ptr_array,
                                                 const eth_ea_ul_mbrs_type *new_base,
                                                 const eth_ea_ul_mbrs_type *affected_base,
                                                 const uint32_t *status_array);
// Deletes the extlifs on the NPUs an interface loses. There is no status argument, so failed
// interfaces are handled as well.
void dnx_ether_ea_del_bdl_pwhe_mem_extlif_delete(uint32_t intf_type, uint32_t batch_size, const uint32_t *handle_array,
                                                 const eth_ea_ul_mbrs_type *new_base,
                                                 const eth_ea_ul_mbrs_type *affected_base);
// Covers L3 interfaces; L2 ones and those without a context are passed over. npu_masks holds the
// new masks by batch position.
void add_del_bdl_mem_fhrp_update(uint32_t batch_size, const uint32_t *handle_array, eth_ea_idb_h_type *idb_ptr_array,
                                 const uint64_t *npu_masks, const uint32_t *status_array);
// Has no result: a failed update is traced and ends the remaining steps for this parent.
void bdl_update(uint32_t ifh, uint32_t is_l2, const bdl_member_update_req *req);
// reqs runs parallel to handle_array. Failures of single interfaces are not reported back; the
// return covers bad arguments, memory and the closing extlif update, which do_extlif turns on.
uint32_t bdl_mem_upd_l2intf_update(uint32_t intf_type, uint32_t batch_size, const uint32_t *handle_array,
                                   const eth_ea_ul_mbrs_type *affected_base, const bdl_member_update_req *reqs,
                                   const uint32_t *status_array, uint32_t do_extlif);
// Unlike the l2intf update, this one writes its batch results into status_array.
void add_del_bdl_mem_upd_l3_sub_fhrp_updt(uint32_t batch_size, const uint32_t *handle_array, const uint64_t *npu_masks,
                                          uint32_t *status_array);
// Adds to pic_list for each interface in turn; a null list makes it do nothing.
void bdl_mem_upd_populate_pic(uint32_t batch_size, const uint32_t *handle_array, const uint64_t *npu_masks,
                              eth_ea_pic_list_type *pic_list);
// Results of single interfaces land in status_array; the return is nonzero for bad arguments or
// lack of memory.
uint32_t bdl_mem_upd_l3intf_update(uint32_t batch_size, const uint32_t *handle_array,
                                   const bdl_member_update_req *reqs, uint32_t *status_array);
