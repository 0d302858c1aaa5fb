// Operation statistics: the rings of recent operations, the per-table times and the counters.
#pragma once

#include <sys/time.h>
#include <cstdint>

// Exported (libvlanea.map); the library builds with hidden visibility.
#pragma GCC visibility push(default)
extern "C" {
struct table_entry {
  uint8_t table_type;
  uint32_t processing_time;
  bool valid;
};
struct op_entry {
  char time_stamp[32];
  uint8_t op_type;
  uint8_t intf_type;
  uint32_t batch_size;
  uint32_t processing_time;
  bool valid;
  table_entry table[7];
};
static_assert(sizeof(op_entry) == 132, "op_entry is 132 bytes");
inline constexpr unsigned VLANEA_OP_RING = 50;
inline constexpr unsigned VLANEA_OPS = 5;
inline constexpr unsigned VLANEA_PHASES = 7;
struct op_stats_info {
  op_entry op[VLANEA_OP_RING];
  uint8_t iter;
};
extern op_stats_info g_op_stats[VLANEA_OPS];
void init_interface_action_stats(void);

// Every operation counter: X(table, operation) gives successful_<table>_<operation>s and failed_..., advanced by
// successful_<operation>_<table>_number_update and failed_....
#define VLANEA_FOR_EACH_COUNTER(X)                                                                     \
  X(l2intf, create) X(l2intf, update) X(l2intf, delete) X(l3intf, create) X(l3intf, update)           \
  X(l3intf, delete) X(l2port, create) X(l2port, update) X(l2port, delete) X(fhrp, create) X(fhrp, update) \
  X(fhrp, delete)
#define VLANEA_COUNTER_DECL(table, op)                \
  extern uint32_t successful_##table##_##op##s;       \
  extern uint32_t failed_##table##_##op##s;           \
  void successful_##op##_##table##_number_update(void); \
  void failed_##op##_##table##_number_update(void);
VLANEA_FOR_EACH_COUNTER(VLANEA_COUNTER_DECL)
#undef VLANEA_COUNTER_DECL
}  // extern "C"
#pragma GCC visibility pop

void dnx_ether_ea_update_op_stats(uint32_t op, uint32_t intf_type, uint32_t batch_size, const struct timeval *start,
                                  const struct timeval *end);
void dnx_ether_ea_update_table_stats(uint32_t op, uint32_t phase, const struct timeval *start,
                                     const struct timeval *end, int accumulate);
void dnx_ether_ea_clear_table_stats(uint32_t op);
uint32_t dnx_ether_ea_time_diff_ms(const struct timeval *start, const struct timeval *end);

// The time of a table step, charged to the delete (replacing) or, during a rollback, added to the create.
class vlanea_step_timer {
 public:
  explicit vlanea_step_timer(uint32_t rollback);
  void done(uint32_t phase);

 private:
  uint32_t rollback_;
  struct timeval start_;
};
struct timeval vlanea_now(void);
