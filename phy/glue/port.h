// Shared pieces of the port operations: the port message, the interface and die of a port, the rules cache with
// its lock and the FEC type texts.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "core/internal.h"

namespace VEGA_NS {

// Prints through the port's own log callback, nothing without one; fmt carries the port prefix (PORT_MSG).
template <typename... Args>
void port_message(const zerud_phy_port *port, const char *name, const char *fmt, Args... args) {
  if (port->log_cb) port->log_cb(fmt, name, static_cast<int>(port->instance), static_cast<int>(port->port), args...);
}

uint32_t port_die(const zerud_phy_port *port);
// Lowest set bit of host.rx_lanes, or ZERUD_INTF_PER_PORT when it is empty.
uint32_t port_interface(const zerud_phy_intf_cfg *cfg);

// The rules cache of every port object. Each write, zeroing and free of a slot holds one lock, which the debug
// shell also takes while it copies a slot; slots past 7 are never touched.
// Allocates the slot when it is empty and copies rules in. false when the allocation failed (slot stays empty).
bool cache_store(zerud_phy_port *port, uint32_t intf, const vega_rules &rules);
// Copies rules in only when the slot is allocated.
void cache_refresh(zerud_phy_port *port, uint32_t intf, const vega_rules &rules);
// Zeroes an allocated slot; it stays allocated.
void cache_zero(zerud_phy_port *port, uint32_t intf);
// Frees all eight slots.
void cache_free_all(zerud_phy_port *port);
// Copies an allocated slot out. false when the slot is empty or out of range.
bool cache_copy(const zerud_phy_port *port, uint32_t intf, vega_rules &out);
// The allocation behind cache_store; tests put a failing one in. NULL restores malloc.
using CacheAllocFn = void *(*)(size_t);
void set_cache_alloc(CacheAllocFn fn);

// FEC type texts by VEGA_FEC_TYPE, shared with the rules report.
extern const char *const fec_type_texts[3];
inline constexpr const char *fec_type_unknown = "VEGA_FEC_TYPE_UNKNOWN";

// Data rates of the port modes (kHz).
inline constexpr uint32_t rate_26g = 26562500;
inline constexpr uint32_t rate_25g = 25781250;
inline constexpr uint32_t rate_10g = 10312500;

}  // namespace VEGA_NS

// A port operation's message: the port prefix in front of fmt, the compiler checking the arguments.
#define PORT_MSG(port, name, fmt, ...)                                                                       \
  do {                                                                                                       \
    if (false) ::VEGA_NS::check_format("%s: EVT Inst %d, Port %d:" fmt, name, 0, 0 __VA_OPT__(, ) __VA_ARGS__); \
    ::VEGA_NS::port_message(port, name, "%s: EVT Inst %d, Port %d:" fmt __VA_OPT__(, ) __VA_ARGS__);          \
  } while (0)
