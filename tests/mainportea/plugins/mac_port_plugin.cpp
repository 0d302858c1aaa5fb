// The MAC-port test plug-in: every hook reports its event to the harness and answers what the test scripted. Its
// variants: no entry symbol (MP_NO_ENTRY), an init that fills two hooks and then fails (MP_INIT_FAILS), an init
// that fills no hook (MP_NULL_HOOKS).
#include "hostos/sim/ethea/ethea_ctl.h"
#include "mainportea/mac_port.h"

namespace {

uint32_t event_hook(int hook, const vee_mac_port_event_type &ev) { return hostos_ethea_mp_plugin_call(hook, &ev, sizeof ev); }
[[maybe_unused]] uint32_t on_create(vee_mac_port_event_type ev) { return event_hook(0, ev); }
[[maybe_unused]] uint32_t on_update(vee_mac_port_event_type ev) { return event_hook(1, ev); }
[[maybe_unused]] uint32_t on_delete(vee_mac_port_event_type ev) { return event_hook(2, ev); }
[[maybe_unused]] uint32_t on_replay_start() { return hostos_ethea_mp_plugin_call(3, nullptr, 0); }
[[maybe_unused]] uint32_t on_replay_end() { return hostos_ethea_mp_plugin_call(4, nullptr, 0); }

}  // namespace

#ifndef MP_NO_ENTRY
extern "C" __attribute__((visibility("default"))) uint32_t dnx_vether_ea_plat_mac_port_init(vee_mac_port_in_type *in,
                                                                                           vee_mac_port_ops_type *ops) {
  hostos_ethea_mp_plugin_keep_replay(in->replay_cb);
#if defined(MP_INIT_FAILS)
  ops->intf_create = on_create;
  ops->intf_delete = on_delete;
  hostos_ethea_mp_plugin_call(5, in, sizeof *in);
  return 0x4c208001;
#elif defined(MP_NULL_HOOKS)
  (void)ops;
  return hostos_ethea_mp_plugin_call(5, in, sizeof *in);
#else
  *ops = vee_mac_port_ops_type{on_create, on_update, on_delete, on_replay_start, on_replay_end};
  return hostos_ethea_mp_plugin_call(5, in, sizeof *in);
#endif
}
#endif
