// The agent's four trace buffers and its syslog catalogue.
#include <atomic>

#include "hostos/cerr/cerr.h"
#include "vlanea_internal.h"

extern "C" {
ltrace_handle_t dnx_ether_ea_trace_err = nullptr;
ltrace_handle_t dnx_ether_ea_trace_event = nullptr;
ltrace_handle_t dnx_ether_ea_trace_warn = nullptr;
ltrace_handle_t dnx_ether_ea_trace_info = nullptr;
}

namespace {

struct buffer_row {
  const char *name;
  ltrace_handle_t *handle;
  uint32_t entries;
  uint32_t bytes;
  const char *failure;
};

// In the order they open and in the catalogue's buffer order.
const buffer_row buffers[] = {
    {"ether_ea/error", &dnx_ether_ea_trace_err, 65536, 5242880, "%s: Failed to initiate err ltrace buffer: %s"},
    {"ether_ea/event", &dnx_ether_ea_trace_event, 98304, 7864320, "%s: Failed to initiate event ltrace buffer: %s"},
    {"ether_ea/warn", &dnx_ether_ea_trace_warn, 16384, 1310720, "%s: Failed to initiate warning ltrace buffer: %s"},
    {"ether_ea/info", &dnx_ether_ea_trace_info, 16384, 1310720, "%s: Failed to initiate info ltrace buffer: %s"},
};

// The forwarder thread traces while the host thread opens and closes the buffers.
std::atomic_ref<ltrace_handle_t> handle_ref(ltrace_handle_t *h) { return std::atomic_ref<ltrace_handle_t>(*h); }

}  // namespace

ltrace_handle_t vlanea::trace_handle(int buffer) {
  if (buffer < 0 || buffer > 3) return nullptr;
  return handle_ref(buffers[buffer].handle).load(std::memory_order_acquire);
}

uint32_t dnx_ether_ea_ltrace_init(void) {
  // A buffer that cannot be opened costs its own traces only: the ones after it are opened all the same.
  uint32_t first = 0;
  for (const buffer_row &b : buffers) {
    if (handle_ref(b.handle).load(std::memory_order_acquire) != nullptr) continue;  // still open from a bind before
    ltrace_handle_t h = nullptr;
    const int rc = ltrace_init2(b.name, 64, 5120, b.entries, b.bytes, 0, &h);
    if (rc != 0) {
      kq_syslog(0, b.failure, "dnx_ether_ea_ltrace_init", cerr_strerror(rc));
      if (first == 0) first = static_cast<uint32_t>(rc);
      continue;
    }
    handle_ref(b.handle).store(h, std::memory_order_release);
  }
  return first;
}

void dnx_ether_ea_ltrace_close(void) {
  for (const buffer_row &b : buffers) {
    ltrace_handle_t h = handle_ref(b.handle).exchange(nullptr, std::memory_order_acq_rel);
    if (h != nullptr) ltrace_close(h);
  }
}

extern "C" {

ltrace_handle_t dnx_ether_ea_get_error_ltrace(void) { return vlanea::trace_handle(0); }
ltrace_handle_t dnx_ether_ea_get_eve_ltrace(void) { return vlanea::trace_handle(1); }
ltrace_handle_t dnx_ether_ea_get_warn_ltrace(void) { return vlanea::trace_handle(2); }
ltrace_handle_t dnx_ether_ea_get_info_ltrace(void) { return vlanea::trace_handle(3); }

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
