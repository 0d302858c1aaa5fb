// Interface state: the host tells the agent that interfaces of one type went administratively up or down. A BVI
// turns its l3intf's forwarding on or off, a main interface created as L2 sets its l2intf's admin state; the other
// interfaces of the batch take a placeholder so that every result lands on its own entry.
#include <cstdint>

#include "eakit/sequence.h"
#include "hostos/cerr/cerr.h"
#include "hostos/common/c_entry.h"
#include "hostos/npuobj/npuobj_kit.h"
#include "vlanea_batch.h"
#include "vlanea_internal.h"

using namespace vlanea;

namespace {

constexpr uint32_t kL2intfAdminOnly = 0x80;

uint32_t state_check(eth_ea_plat_conn_h_type conn, uint32_t intf_type, uint32_t batch_size,
                     const uint32_t *status_array, const uint32_t *status_ok_count, const uint32_t *handle_array,
                     const eth_ea_idb_h_type *idb_ptr_array, const uint32_t *if_state_array) {
  if (conn != static_cast<eth_ea_plat_conn_h_type>(&dnx_vlan_ea_plat_conn)) {
    trace<tp::state_foreign_conn>(reinterpret_cast<uintptr_t>(conn),
                                  reinterpret_cast<uintptr_t>(&dnx_vlan_ea_plat_conn));
    return CERR_POSIX_EINVAL;
  }
  if (!dnx_vlan_ea_valid_intfc_type(intf_type)) return trace<tp::state_type_invalid>(intf_type), 95;
  if (status_array == nullptr) return trace<tp::state_no_status>(), 0x4c211400;
  if (batch_size == 0) return trace<tp::state_zero_batch>(), 0x4c211000;
  if (status_ok_count == nullptr) return trace<tp::state_no_ok_count>(), 0x4c211600;
  if (handle_array == nullptr) return trace<tp::state_no_handles>(), 0x4c211800;
  if (idb_ptr_array == nullptr) return trace<tp::state_no_idbs>(), 0x4c211a00;
  if (if_state_array == nullptr) return trace<tp::state_no_states>(), 0x4c211e00;
  return 0;
}

// Created as L2: bit 0 of the platform context the create road left with the interface.
bool created_l2(eth_ea_idb_h_type idb) {
  void *ctx = nullptr;
  if (idb == nullptr || eth_ea_db_get_plat_ctx_ptr(idb, &ctx) != 0 || ctx == nullptr) return false;
  return (static_cast<const uint8_t *>(ctx)[0] & 1) != 0;
}

dpa_l3intf *bvi_fwd_object(uint32_t ifh, uint32_t state) {
  dpa_l3intf *o = dpa_l3intf_ctor();
  if (o == nullptr) return nullptr;
  dpa_l3intf_set_key(o, ifh);
  dpa_l3intf_set_disable_fwd(o, state == 0 ? 1 : 0);
  return o;
}

dpa_l2intf *l2intf_admin_object(uint32_t ifh, uint32_t state) {
  dpa_l2intf *o = dpa_l2intf_ctor();
  if (o == nullptr) return nullptr;
  dpa_l2intf_set_key(o, ifh);
  dpa_l2intf_set_l2_intf_update_op(o, kL2intfAdminOnly);
  dpa_l2intf_set_admin_up(o, static_cast<uint8_t>(state & 0xff));
  return o;
}

uint32_t state_steps(eth_ea_plat_conn_h_type conn, uint32_t intf_type, uint32_t batch_size, uint32_t *status_array,
                     uint32_t *status_ok_count, const uint32_t *handle_array, eth_ea_idb_h_type *idb_ptr_array,
                     const uint32_t *if_state_array) {
  if (const uint32_t rc = state_check(conn, intf_type, batch_size, status_array, status_ok_count, handle_array,
                                      idb_ptr_array, if_state_array);
      rc != 0) {
    trace<tp::state_check_failed>(rc);
    return rc;
  }
  *status_ok_count = batch_size;
  if (intf_type == ETHER_INTF_TYPE_MGMT_ETHER || dnx_eth_plcy_subintf_check(intf_type)) return 0;
  trace<tp::state_start>(intf_type, batch_size, handle_array[0], handle_array[batch_size - 1]);
  {
    // The state applies whatever the entry's status: the host asks for it on interfaces it created.
    batch_builder b(0, handle_array, nullptr, status_array);
    const bool bvi = intf_type == ETHER_INTF_TYPE_BVI;
    for (uint32_t i = 0; i < batch_size; i++) {
      if (bvi)
        b.add(bvi_fwd_object(handle_array[i], if_state_array[i]), OFA_BATCH_OP_UPDATE);
      else if (created_l2(idb_ptr_array[i]))
        b.add(l2intf_admin_object(handle_array[i], if_state_array[i]), OFA_BATCH_OP_UPDATE);
      else
        b.skip(OFA_BATCH_OP_UPDATE);
    }
    b.finish();
  }
  const uint32_t ok = batch_size - eakit::failed_count(status_array, batch_size);
  *status_ok_count = ok;
  trace<tp::state_done>(ok);
  return 0;
}

}  // namespace

uint32_t dnx_eth_ea_state_v2(eth_ea_plat_conn_h_type conn, uint32_t intf_type, uint32_t batch_size,
                             uint32_t *status_array, uint32_t *status_ok_count, const uint32_t *handle_array,
                             eth_ea_idb_h_type *idb_ptr_array, const uint32_t *if_state_array) {
  return hostos::c_entry_or<uint32_t>(CERR_POSIX_ENOMEM, CERR_POSIX_EFAULT, [&] {
    return state_steps(conn, intf_type, batch_size, status_array, status_ok_count, handle_array, idb_ptr_array,
                       if_state_array);
  });
}
