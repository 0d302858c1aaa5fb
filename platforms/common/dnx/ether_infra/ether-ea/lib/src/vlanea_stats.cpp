// Operation statistics: the object counters and, per batch operation, a ring of the last fifty batches with
// their timed phases. Written on the host thread only.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "vlanea_internal.h"

extern "C" {

op_stats_info g_op_stats[VLANEA_OPS];

#define VLANEA_COUNTER_DEF(table, op)                                                     \
  uint32_t successful_##table##_##op##s = 0;                                              \
  uint32_t failed_##table##_##op##s = 0;                                                  \
  void successful_##op##_##table##_number_update(void) { successful_##table##_##op##s++; } \
  void failed_##op##_##table##_number_update(void) { failed_##table##_##op##s++; }
VLANEA_FOR_EACH_COUNTER(VLANEA_COUNTER_DEF)
#undef VLANEA_COUNTER_DEF

void init_interface_action_stats(void) {
  std::memset(g_op_stats, 0, sizeof g_op_stats);
#define VLANEA_COUNTER_CLEAR(table, op) \
  successful_##table##_##op##s = 0;     \
  failed_##table##_##op##s = 0;
  VLANEA_FOR_EACH_COUNTER(VLANEA_COUNTER_CLEAR)
#undef VLANEA_COUNTER_CLEAR
}

}  // extern "C"

uint32_t dnx_ether_ea_time_diff_ms(const struct timeval *start, const struct timeval *end) {
  const int64_t ms = (static_cast<int64_t>(end->tv_sec) - start->tv_sec) * 1000 + end->tv_usec / 1000 -
                     start->tv_usec / 1000;
  return static_cast<uint32_t>(ms);
}

void dnx_ether_ea_update_op_stats(uint32_t op, uint32_t intf_type, uint32_t batch_size, const struct timeval *start,
                                  const struct timeval *end) {
  if (op >= VLANEA_OPS || start == nullptr || end == nullptr) return;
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
  op_stats_info &s = g_op_stats[op];
  table_entry &t = s.op[s.iter % VLANEA_OP_RING].table[phase];
  const uint32_t ms = dnx_ether_ea_time_diff_ms(start, end);
  t.table_type = static_cast<uint8_t>(phase);
  t.processing_time = accumulate != 0 ? t.processing_time + ms : ms;
  t.valid = true;
}

void dnx_ether_ea_clear_table_stats(uint32_t op) {
  if (op >= VLANEA_OPS) return;
  op_stats_info &s = g_op_stats[op];
  std::memset(s.op[s.iter % VLANEA_OP_RING].table, 0, sizeof s.op[0].table);
}
