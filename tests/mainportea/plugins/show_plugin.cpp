// The show-controller test plug-in: both fillers report their arguments to the harness and answer what the test
// scripted. SHOW_NO_PFC leaves out the PFC MIB filler.
#include <cstdint>

#include "hostos/sim/ethea/ethea_ctl.h"

namespace {

uint32_t report(int hook, void *req, void *pd, void *evm, void *a4, void *a5) {
  void *const words[] = {req, pd, evm, a4, a5};
  return hostos_ethea_mp_plugin_call(hook, words, sizeof words);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) uint32_t dnx_vether_ea_fill_oper_data(void *req, void *pd, void *evm,
                                                                                       void *a4, void *a5) {
  return report(6, req, pd, evm, a4, a5);
}

#ifndef SHOW_NO_PFC
extern "C" __attribute__((visibility("default"))) uint32_t dnx_vether_ea_fill_pfc_mib_data(void *req, void *pd,
                                                                                          void *evm, void *a4,
                                                                                          void *a5) {
  return report(7, req, pd, evm, a4, a5);
}
#endif
