// A plug-in's entry from its Ethernet host: what the host hands over is kept where the plug-in's exported globals
// are, and the plug-in's slot table goes back.
#pragma once

#include <cstdint>

#include "hostos/ethea/ethea.h"

namespace eakit {

// Where the plug-in keeps what its host gave.
struct host_keep {
  eth_ea_debug_fn_type *debug_fn;
  void **debug_table;
  void **trace_table;
  uint64_t *trace_bufs[4];  // the handles of the event, detail, periodic and unbulked buffers, the table's order
};

// Keeps the host's print function, category table and trace table with its four handles, and hands the slot
// table back: true. false, keeping nothing, when any argument is missing.
inline bool take_entry(const host_keep &keep, const eth_ea_plat_ops_type *slots, eth_ea_debug_fn_type debug_fn,
                       void *debug_table, void *trace_table, void *conn, const eth_ea_plat_ops_type **ops_out) {
  if (debug_fn == nullptr || debug_table == nullptr || trace_table == nullptr || conn == nullptr ||
      ops_out == nullptr)
    return false;
  *keep.debug_fn = debug_fn;
  *keep.debug_table = debug_table;
  *keep.trace_table = trace_table;
  *ops_out = slots;
  const auto *handles = static_cast<const uint64_t *>(trace_table);
  for (int i = 0; i < 4; i++) *keep.trace_bufs[i] = handles[i];
  return true;
}

}  // namespace eakit
