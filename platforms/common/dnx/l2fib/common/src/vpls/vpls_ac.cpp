// Attachment circuits of bridges: the AC routines the bridge-port copy uses (port properties, interface type).
#include "hostos/common/c_entry.h"
#include "hostos/im/im.h"
#include "hostos/l2hal/l2hal.h"
#include "l2fib/l2fib_types.h"
#include "vpls_bport.h"
#include "vpls_internal.h"

namespace {

using namespace l2fib;

}  // namespace

extern "C" {

uint32_t dnx_l2fib_vpls_ac_set_properties(uint32_t action, dnx_l2fib_bport_ctx_type *bp, dnx_l2fib_ac_ctx_type *ac,
                                          void *obj, uint32_t ifh, dnx_l2fib_brg_ctx_type *brg, uint32_t trans_id) {
  return hostos::c_entry([&]() -> uint32_t {
    (void)trans_id;
    if (bp == nullptr) return ERR_ARG_OR_STATE;
    if (brg != nullptr) brg->flags &= ~BRG_F_AC_PROPS_PENDING;
    // A BIND starts the port's membership afresh; any other action moves on from what was programmed.
    bp->old_npu_mask = action == ACT_BIND ? 0 : bp->new_npu_mask;
    bp->old_slots[0] = action == ACT_BIND ? 0 : bp->new_slots[0];
    bp->old_slots[1] = action == ACT_BIND ? 0 : bp->new_slots[1];
    if ((bp->flags & BP_F_BUNDLE) != 0) return 0;
    if ((bp->flags & BP_F_PWHE) != 0) return dnx_l2fib_hal_vpls_pwhe_set_properties(action, bp, ac, brg, obj);
    return dnx_l2fib_hal_vpls_phy_set_properties(action, bp, ac, ifh, obj);
  });
}

uint32_t dnx_l2fib_vpls_get_iftype_from_imc(void *conn, uint32_t ifh, uint16_t *type) {
  return hostos::c_entry([&]() -> uint32_t {
    if (type == nullptr) return ERR_ARG_OR_STATE;
    const char *fn = "dnx_l2fib_vpls_get_iftype_from_imc";
    uint32_t status = 0;
    uint16_t t = 0;
    const imc_ifh_key key{&ifh};
    imc_type_result res{&status, &t};
    if (int rc = imc_interface_get_type(static_cast<imc_conn *>(conn), 1, &key, 0, &res); rc != 0) {
      VPLS_DEBUG(vpls::DBG_ERROR, "\n%s: imc_interface_get_type fails. rc = 0x%x %s\n", fn, static_cast<uint32_t>(rc),
                 "error");
      return static_cast<uint32_t>(rc);
    }
    if (status != 0) {
      VPLS_DEBUG(vpls::DBG_ERROR, "\n%s: imc_interface_get_type fails. l_status = 0x%x %s inft_handle: 0x%x\n", fn,
                 status, "error", ifh);
      return status;
    }
    *type = t;
    return 0;
  });
}

}  // extern "C"
