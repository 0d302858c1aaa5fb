// Operation statistics: the object counters and, per batch operation, the kit's ring of the last fifty batches
// with their timed phases. Written on the host thread; the debug thread's statistics dump reads them: counters are
// advanced and read atomically (relaxed: each is a count of its own), ring entries are written and copied under
// one small lock.
#include <cstring>

#include "vlanea_internal.h"

extern "C" {
// Holds the operation statistics behind the interface agent and copies them out on request.
// Recording calls pass straight to rings, which keeps its entries in g_op_stats, while the
// snapshot reads g_op_stats directly, so both sides depend on the one mutex that rings owns. The
// counters stay outside that mutex and are handled with relaxed atomics. A snapshot is therefore
// consistent within the rings but not between rings and counters.
op_stats_info g_op_stats[VLANEA_OPS];
}

namespace {
// Works on the exported array instead of storage of its own, so code that reads g_op_stats
// directly must hold rings.mutex().
eakit::op_stats<VLANEA_OPS, VLANEA_OP_RING, VLANEA_PHASES> rings(g_op_stats);
}  // namespace

extern "C" {

#define VLANEA_COUNTER_DEF(table, op)                                                     \
  uint32_t successful_##table##_##op##s = 0;                                              \
  uint32_t failed_##table##_##op##s = 0;                                                  \
  void successful_##op##_##table##_number_update(void) {                                  \
    __atomic_fetch_add(&successful_##table##_##op##s, 1u, __ATOMIC_RELAXED);               \
  }                                                                                         \
  void failed_##op##_##table##_number_update(void) {                                      \
    __atomic_fetch_add(&failed_##table##_##op##s, 1u, __ATOMIC_RELAXED);                   \
  }
// Twelve table and operation pairs give 24 counters. The snapshot exports 18 of them, leaving out
// the six of fhrp.
VLANEA_FOR_EACH_COUNTER(VLANEA_COUNTER_DEF)
#undef VLANEA_COUNTER_DEF

void init_interface_action_stats(void) {
  rings.reset();
#define VLANEA_COUNTER_CLEAR(table, op)                                  \
  __atomic_store_n(&successful_##table##_##op##s, 0u, __ATOMIC_RELAXED); \
  __atomic_store_n(&failed_##table##_##op##s, 0u, __ATOMIC_RELAXED);
  // Each counter is cleared on its own, so a reader running at the same time can see some at zero
  // and others still at their old count.
  VLANEA_FOR_EACH_COUNTER(VLANEA_COUNTER_CLEAR)
#undef VLANEA_COUNTER_CLEAR
}

}  // extern "C"

std::mutex &dnx_ether_ea_stats_mutex() { return rings.mutex(); }

void dnx_ether_ea_stats_snapshot(vlanea_dbg_stats_rec *out) {
  if (out == nullptr) return;
  *out = vlanea_dbg_stats_rec{};
  {
    // Covers the whole ring copy, so no entry is caught half written. The scope ends before the
    // counters, which need no lock.
    std::lock_guard lock(dnx_ether_ea_stats_mutex());
    for (unsigned o = 0; o < VLANEA_OPS; ++o) {
      const op_stats_info &from = g_op_stats[o];
      vlanea_dbg_op_stats_rec &to = out->op_stats[o];
      to.iter = from.iter;
      for (unsigned i = 0; i < VLANEA_OP_RING; ++i) {
        const op_entry &e = from.op[i];
        vlanea_dbg_op_rec &r = to.op[i];
        std::memcpy(r.time_stamp, e.time_stamp, sizeof r.time_stamp);
        r.op_type = e.op_type;
        r.intf_type = e.intf_type;
        r.batch_size = e.batch_size;
        r.processing_time = e.processing_time;
        r.valid = e.valid ? 1u : 0u;
        for (unsigned t = 0; t < VLANEA_PHASES; ++t) {
          r.table[t].table_type = e.table[t].table_type;
          r.table[t].processing_time = e.table[t].processing_time;
          r.table[t].valid = e.table[t].valid ? 1u : 0u;
        }
      }
    }
  }
  // The position in this array is the index in out->counters, so the order is part of the record's
  // meaning. It is not uniform: l3intf goes create, update, delete, while l2port and l2intf put
  // update first. Index 0 is failed_l3intf_creates and index 6 is failed_l2port_updates.
  const uint32_t *const order[VLANEA_DBG_COUNTERS] = {
      &failed_l3intf_creates,     &failed_l3intf_updates,     &failed_l3intf_deletes,
      &successful_l3intf_creates, &successful_l3intf_updates, &successful_l3intf_deletes,
      &failed_l2port_updates,     &failed_l2port_creates,     &failed_l2port_deletes,
      &successful_l2port_updates, &successful_l2port_creates, &successful_l2port_deletes,
      &failed_l2intf_updates,     &failed_l2intf_creates,     &failed_l2intf_deletes,
      &successful_l2intf_updates, &successful_l2intf_creates, &successful_l2intf_deletes};
  for (unsigned i = 0; i < VLANEA_DBG_COUNTERS; ++i) out->counters[i] = __atomic_load_n(order[i], __ATOMIC_RELAXED);
}

void dnx_ether_ea_update_op_stats(uint32_t op, uint32_t intf_type, uint32_t batch_size, const struct timeval *start,
                                  const struct timeval *end) {
  rings.record_op(op, intf_type, batch_size, start, end);
}

void dnx_ether_ea_update_table_stats(uint32_t op, uint32_t phase, const struct timeval *start,
                                     const struct timeval *end, int accumulate) {
  rings.record_phase(op, phase, start, end, accumulate != 0);
}

void dnx_ether_ea_clear_table_stats(uint32_t op) { rings.clear_phases(op); }

// A nonzero rollback selects operation 0 with accumulation, and zero selects operation 2 without
// it.
eakit::step_timer vlanea_step_timer(uint32_t rollback) {
  return eakit::step_timer(dnx_ether_ea_update_table_stats, rollback != 0 ? 0 : 2, rollback != 0);
}
