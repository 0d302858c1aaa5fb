// Operation statistics: the rings of recent operations, the per-table times and the counters.
#pragma once

#include <sys/time.h>
#include <cstdint>

#include "eakit/op_stats.h"

// Exported (libvlanea.map); the library builds with hidden visibility.
#pragma GCC visibility push(default)
extern "C" {
// The rings are the kit's; these are their exported shapes.
inline constexpr unsigned VLANEA_OP_RING = 50;
inline constexpr unsigned VLANEA_OPS = 5;
inline constexpr unsigned VLANEA_PHASES = 7;
using table_entry = eakit::op_phase;
using op_entry = eakit::op_entry_of<VLANEA_PHASES>;
static_assert(sizeof(op_entry) == 132, "op_entry is 132 bytes");
using op_stats_info = eakit::op_ring_of<VLANEA_OP_RING, VLANEA_PHASES>;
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
// The time of a table step, charged to the delete (replacing) or, during a rollback, added to the create.
eakit::step_timer vlanea_step_timer(uint32_t rollback);
