// The rules cache of the port objects, the die and interface of a port, and the FEC type texts.
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <mutex>

#include "glue/port.h"

namespace VEGA_NS {
namespace {

// Bring-up, the updates and disable write the slots while the debug shell may be copying one.
std::mutex g_cache_mutex;
// Null selects malloc in cache_store. It is atomic because set_cache_alloc writes it without
// taking g_cache_mutex.
std::atomic<CacheAllocFn> g_cache_alloc{nullptr};

bool in_range(uint32_t intf) { return intf < ZERUD_INTF_PER_PORT; }

}  // namespace

// Indexed by VEGA_FEC_TYPE, so the order must follow its values 0 to 2.
const char *const fec_type_texts[3] = {"VEGA_FEC_TYPE_FIRECODE", "VEGA_FEC_TYPE_RS528", "VEGA_FEC_TYPE_RS544"};

uint32_t port_die(const zerud_phy_port *port) { return za115050_generate_die(port->instance, port->port); }

// The lowest set bit of host.rx_lanes wins: 0x0C has bits 2 and 3 and gives 2. With no bit set in
// range the result is ZERUD_INTF_PER_PORT, which in_range rejects.
uint32_t port_interface(const zerud_phy_intf_cfg *cfg) {
  for (uint32_t n = 0; n < ZERUD_INTF_PER_PORT; ++n)
    if ((cfg->host.rx_lanes >> n) & 1u) return n;
  return ZERUD_INTF_PER_PORT;
}

void set_cache_alloc(CacheAllocFn fn) { g_cache_alloc.store(fn); }

bool cache_store(zerud_phy_port *port, uint32_t intf, const vega_rules &rules) {
  if (!in_range(intf)) return false;
  std::lock_guard<std::mutex> g(g_cache_mutex);
  vega_rules *&slot = port->rules_cache[intf];
  if (!slot) {
    // Loaded once, so the null test and the call use the same pointer even if set_cache_alloc runs
    // in between.
    CacheAllocFn alloc = g_cache_alloc.load();
    slot = static_cast<vega_rules *>(alloc ? alloc(sizeof(vega_rules)) : malloc(sizeof(vega_rules)));
    if (!slot) return false;
  }
  memcpy(slot, &rules, sizeof rules);
  return true;
}

void cache_refresh(zerud_phy_port *port, uint32_t intf, const vega_rules &rules) {
  if (!in_range(intf)) return;
  std::lock_guard<std::mutex> g(g_cache_mutex);
  if (port->rules_cache[intf]) memcpy(port->rules_cache[intf], &rules, sizeof rules);
}

// Keeps the allocation, so a later cache_copy still succeeds and hands out all-zero rules.
void cache_zero(zerud_phy_port *port, uint32_t intf) {
  if (!in_range(intf)) return;
  std::lock_guard<std::mutex> g(g_cache_mutex);
  if (port->rules_cache[intf]) memset(port->rules_cache[intf], 0, sizeof(vega_rules));
}

// Slots filled through the set_cache_alloc hook are released here too, so the hook must return
// memory that free accepts.
void cache_free_all(zerud_phy_port *port) {
  std::lock_guard<std::mutex> g(g_cache_mutex);
  for (vega_rules *&slot : port->rules_cache) {
    free(slot);
    // Lets a later cache_store allocate afresh and keeps a repeated call from freeing the slot
    // twice.
    slot = nullptr;
  }
}

bool cache_copy(const zerud_phy_port *port, uint32_t intf, vega_rules &out) {
  if (!in_range(intf)) return false;
  std::lock_guard<std::mutex> g(g_cache_mutex);
  if (!port->rules_cache[intf]) return false;
  memcpy(&out, port->rules_cache[intf], sizeof out);
  return true;
}

}  // namespace VEGA_NS

extern "C" const char *za115050_dbg_get_fec_type_str(int type) {
  // A negative type turns into a large value, -1 into 0xFFFFFFFF, so the single upper bound
  // rejects it too.
  const uint32_t t = static_cast<uint32_t>(type);
  return t < 3 ? VEGA_NS::fec_type_texts[t] : VEGA_NS::fec_type_unknown;
}
