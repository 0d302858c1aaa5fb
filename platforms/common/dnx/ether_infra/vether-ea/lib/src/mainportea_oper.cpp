// Show requests answered by the show-controller plug-in, and the fabric state of the ports of an NPU that came up
// or went down, reported to the vether server.
#include <dlfcn.h>

#include "hostos/cerr/cerr.h"
#include "hostos/npuobj/npuobj_kit.h"
#include "hostos/pidb/pidb.h"
#include "hostos/procmgr/procmgr.h"
#include "hostos/vether/vether.h"
#include "mainportea.h"
#include "mainportea_port.h"

namespace mainportea {

namespace {

using fill_fn = uint32_t (*)(void *req, void *pd, void *evm, void *a4, void *a5);

// The plug-in is loaded once, by absolute path from the plug-in folder, and kept: every later request reuses it.
// A request it cannot serve is answered with kShowUnavailable.
uint32_t fill(const char *symbol, void *req, void *a4, void *a5) {
  agent_state &st = state();
  if (st.show_lib == nullptr) {
    int why = 0;
    st.show_lib = open_plugin(kShowLib, 2, &why);  // says why in the debug output when it cannot
    if (st.show_lib == nullptr) return kShowUnavailable;
  }
  auto fn = reinterpret_cast<fill_fn>(dlsym(st.show_lib, symbol));
  if (fn == nullptr) {
    VEE_ERR("dlsym_failed for %s", symbol);
    return kShowUnavailable;
  }
  return fn(req, vee_pd_hdl, st.evm, a4, a5);
}

}  // namespace

}  // namespace mainportea

extern "C" {

// The host's second and third words are its own; the plug-in gets the platform handle and the manager there.
uint32_t dpa_vether_ea_get_oper_data(void *req, void *, void *, void *a4, void *a5) {
  return mainportea::fill("dnx_vether_ea_fill_oper_data", req, a4, a5);
}

uint32_t dpa_vether_ea_get_pfc_mib_data(void *req, void *, void *, void *a4, void *a5) {
  return mainportea::fill("dnx_vether_ea_fill_pfc_mib_data", req, a4, a5);
}

int dpa_vee_fia_update_intf(uint32_t ifh, uint8_t fia_state) {
  using namespace mainportea;
  dpa_pidb_ifinfo info{};
  if (int rc = dpa_ifh_2_ifinfo(ifh, 0, 0, &info); rc != 0) {
    VEE_ERR("Failed to retrieve ifinfo for ifh: 0x%x, error: %s", ifh, cerr_strerror(static_cast<uint32_t>(rc)));
    info = dpa_pidb_ifinfo{};
  }
  vee_modify_rec rec{};
  rec.ifh = ifh;
  rec.ilkn_channel = static_cast<uint8_t>(info.ilkn_channel);
  rec.new_settings.fia_state = fia_state;
  rec.change_flags = ETH_INTF_EA_CHG_FIA_STATE;
  (void)vether_interface_modify(1, &rec);
  VEE_EVT("fia_state updated ifh 0x%x state %d ilkn %d", ifh, fia_state, static_cast<int>(rec.ilkn_channel));
  return 0;
}

void dpa_vether_npu_notify_handler(uint8_t npu, uint8_t up) {
  using namespace mainportea;
  ofa::object<dpa_l1port> walk;
  if (!walk) return;
  for (int rc = dpa_l1port_get_first(walk.get()); rc == 0; rc = dpa_l1port_get_next(walk.get())) {
    uint8_t device = 0;
    dpa_l1port_get_device(walk.get(), &device);
    if (device != npu) continue;
    uint32_t ifh = 0;
    dpa_l1port_get_intf(walk.get(), &ifh);
    uint8_t fia = 0;
    if (up != 0) {
      dpa_l1port_get_fia_state(walk.get(), &fia);
      int role = 0;
      if (int r = sysmgr_get_node_role(&role); r != 0) {
        trace<tp::npu_role_failed>(ifh, static_cast<uint32_t>(r));
        return;
      }
      if (role == 2) fia = 1;
    }
    dpa_vee_fia_update_intf(ifh, fia);
    VEE_EVT("ifh 0x%x state %d NPU %s", ifh, fia, up != 0 ? "UP" : "DOWN");
  }
}

}  // extern "C"
