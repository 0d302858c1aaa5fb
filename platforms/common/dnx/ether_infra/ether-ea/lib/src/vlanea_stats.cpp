// Operation statistics: the object counters and, per batch operation, a ring of the last fifty batches with
// their timed phases. Written on the host thread; the debug thread's statistics dump reads them: counters are
// advanced and read atomically (relaxed: each is a count of its own), ring entries are written and copied under
// one small lock.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "vlanea_internal.h"

extern "C" {

op_stats_info g_op_stats[VLANEA_OPS];

#define VLANEA_COUNTER_DEF(table, op)                                                     \
  uint32_t successful_##table##_##op##s = 0;                                              \
  uint32_t failed_##table##_##op##s = 0;                                                  \
  void successful_##op##_##table##_number_update(void) {                                  \
    __atomic_fetch_add(&successful_##table##_##op##s, 1u, __ATOMIC_RELAXED);               \
  }                                                                                         \
  void failed_##op##_##table##_number_update(void) {                                      \
    __atomic_fetch_add(&failed_##table##_##op##s, 1u, __ATOMIC_RELAXED);                   \
  }
VLANEA_FOR_EACH_COUNTER(VLANEA_COUNTER_DEF)
#undef VLANEA_COUNTER_DEF

void init_interface_action_stats(void) {
  std::lock_guard lock(dnx_ether_ea_stats_mutex());
  std::memset(g_op_stats, 0, sizeof g_op_stats);
#define VLANEA_COUNTER_CLEAR(table, op)                                  \
  __atomic_store_n(&successful_##table##_##op##s, 0u, __ATOMIC_RELAXED); \
  __atomic_store_n(&failed_##table##_##op##s, 0u, __ATOMIC_RELAXED);
  VLANEA_FOR_EACH_COUNTER(VLANEA_COUNTER_CLEAR)
#undef VLANEA_COUNTER_CLEAR
}

}  // extern "C"

std::mutex &dnx_ether_ea_stats_mutex() {
  static std::mutex mu;
  return mu;
}

void dnx_ether_ea_stats_snapshot(vlanea_dbg_stats_rec *out) {
  if (out == nullptr) return;
  *out = vlanea_dbg_stats_rec{};
  {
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
  const uint32_t *const order[VLANEA_DBG_COUNTERS] = {
      &failed_l3intf_creates,     &failed_l3intf_updates,     &failed_l3intf_deletes,
      &successful_l3intf_creates, &successful_l3intf_updates, &successful_l3intf_deletes,
      &failed_l2port_updates,     &failed_l2port_creates,     &failed_l2port_deletes,
      &successful_l2port_updates, &successful_l2port_creates, &successful_l2port_deletes,
      &failed_l2intf_updates,     &failed_l2intf_creates,     &failed_l2intf_deletes,
      &successful_l2intf_updates, &successful_l2intf_creates, &successful_l2intf_deletes};
  for (unsigned i = 0; i < VLANEA_DBG_COUNTERS; ++i) out->counters[i] = __atomic_load_n(order[i], __ATOMIC_RELAXED);
}

uint32_t dnx_ether_ea_time_diff_ms(const struct timeval *start, const struct timeval *end) {
  const int64_t ms = (static_cast<int64_t>(end->tv_sec) - start->tv_sec) * 1000 + end->tv_usec / 1000 -
                     start->tv_usec / 1000;
  return static_cast<uint32_t>(ms);
}

void dnx_ether_ea_update_op_stats(uint32_t op, uint32_t intf_type, uint32_t batch_size, const struct timeval *start,
                                  const struct timeval *end) {
  if (op >= VLANEA_OPS || start == nullptr || end == nullptr) return;
  std::lock_guard lock(dnx_ether_ea_stats_mutex());
  op_stats_info &s = g_op_stats[op];
  op_entry &e = s.op[s.iter % VLANEA_OP_RING];
  const time_t secs = start->tv_sec;
  struct tm tm_local;
  char when[24] = "";
  if (localtime_r(&secs, &tm_local) != nullptr) std::strftime(when, sizeof when, "%b %d %H:%M:%S", &tm_local);
  std::snprintf(e.time_stamp, sizeof e.time_stamp, "%s.%03d", when, static_cast<int>(start->tv_usec / 1000));
  e.op_type = static_cast<uint8_t>(op);
  e.intf_type = static_cast<uint8_t>(intf_type);
  e.batch_size = batch_size;
  e.processing_time = dnx_ether_ea_time_diff_ms(start, end);
  e.valid = true;
  s.iter = static_cast<uint8_t>((s.iter + 1) % VLANEA_OP_RING);
}

void dnx_ether_ea_update_table_stats(uint32_t op, uint32_t phase, const struct timeval *start,
                                     const struct timeval *end, int accumulate) {
  if (op >= VLANEA_OPS || phase >= VLANEA_PHASES || start == nullptr || end == nullptr) return;
  std::lock_guard lock(dnx_ether_ea_stats_mutex());
  op_stats_info &s = g_op_stats[op];
  table_entry &t = s.op[s.iter % VLANEA_OP_RING].table[phase];
  const uint32_t ms = dnx_ether_ea_time_diff_ms(start, end);
  t.table_type = static_cast<uint8_t>(phase);
  t.processing_time = accumulate != 0 ? t.processing_time + ms : ms;
  t.valid = true;
}

void dnx_ether_ea_clear_table_stats(uint32_t op) {
  if (op >= VLANEA_OPS) return;
  std::lock_guard lock(dnx_ether_ea_stats_mutex());
  op_stats_info &s = g_op_stats[op];
  std::memset(s.op[s.iter % VLANEA_OP_RING].table, 0, sizeof s.op[0].table);
}
