// The agent's four trace buffers and its syslog catalogue.
#include <iterator>

#include "hostos/cerr/cerr.h"
#include "vlanea_internal.h"

extern "C" {
ltrace_handle_t dnx_ether_ea_trace_err = nullptr;
ltrace_handle_t dnx_ether_ea_trace_event = nullptr;
ltrace_handle_t dnx_ether_ea_trace_warn = nullptr;
ltrace_handle_t dnx_ether_ea_trace_info = nullptr;
}

namespace {

// What syslog says of a buffer that cannot be opened, by row of vlanea::kTraceBuffers.
const char *const kOpenFailure[] = {
    "%s: Failed to initiate err ltrace buffer: %s",
    "%s: Failed to initiate event ltrace buffer: %s",
    "%s: Failed to initiate warning ltrace buffer: %s",
    "%s: Failed to initiate info ltrace buffer: %s",
};
static_assert(std::size(kOpenFailure) == std::size(vlanea::kTraceBuffers));

}  // namespace

uint32_t dnx_ether_ea_ltrace_init(void) {
  // A buffer that cannot be opened costs its own traces only: the ones after it are opened all the same.
  return static_cast<uint32_t>(hostos::trace_rows::open(vlanea::kTraceBuffers, [](size_t row, int rc) {
    kq_syslog(0, kOpenFailure[row], "dnx_ether_ea_ltrace_init", cerr_strerror(rc));
  }));
}

void dnx_ether_ea_ltrace_close(void) { hostos::trace_rows::close(vlanea::kTraceBuffers); }

extern "C" {

ltrace_handle_t dnx_ether_ea_get_error_ltrace(void) { return hostos::trace_rows::handle(vlanea::kTraceBuffers[0]); }
ltrace_handle_t dnx_ether_ea_get_eve_ltrace(void) { return hostos::trace_rows::handle(vlanea::kTraceBuffers[1]); }
ltrace_handle_t dnx_ether_ea_get_warn_ltrace(void) { return hostos::trace_rows::handle(vlanea::kTraceBuffers[2]); }
ltrace_handle_t dnx_ether_ea_get_info_ltrace(void) { return hostos::trace_rows::handle(vlanea::kTraceBuffers[3]); }

// Syslog catalogue: one limit record (one second apart) per message.
#define VLANEA_MSG(name, mnemonic, id, format)                                                           \
  eqo_msg_limit_type eqo_msg_limit_dnx_vlan_ea_##name = {1, 0, 0, 0, 0};                               \
  eqo_msg_rec_type eqo_msg_rec_dnx_vlan_ea_##name = {0,          format, &eqo_msg_limit_dnx_vlan_ea_##name, \
                                                     "DNX_VLAN_EA", "PLATFORM", mnemonic,               \
                                                     3ull << 16, 0,      id};                           \
  eqo_msg_rec_type *eqo_msg_rec_dnx_vlan_ea_##name##_getfn(void) { return &eqo_msg_rec_dnx_vlan_ea_##name; } \
  eqo_msg_limit_type *eqo_msg_limit_dnx_vlan_ea_##name##_getfn(void) { return &eqo_msg_limit_dnx_vlan_ea_##name; }

VLANEA_MSG(config_error, "CONFIG_ERROR", 0x18420000, "%s")
VLANEA_MSG(error, "ERROR", 0x18420001, "DNX VLAN-EA: Error: %s 0x%x %s")
VLANEA_MSG(hsrp_no_support, "HSRP_NO_SUPPORT", 0x18420002, "HSRP is not supported on this platform")
VLANEA_MSG(hsrp_support, "HSRP_SUPPORT", 0x18420003, "configure - hw-module vrrpscale enable - to support HSRP")
VLANEA_MSG(max_vrrp, "MAX_VRRP", 0x18420004,
           "Only %d VRRP sessions can be configured under a main interface %s (%#x).")
VLANEA_MSG(vrrp_hsrp, "VRRP_HSRP", 0x18420005,
           "Same ID for VRRP & HSRP not supported for intf. ID:%d already configured for interface %s (%#x). ")

#undef VLANEA_MSG

}  // extern "C"
