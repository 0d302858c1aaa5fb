// The recorder engine every generated hardware-abstraction call hands its arguments to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

enum hostos_l2hal_arg_kind : uint32_t {
  HOSTOS_L2HAL_ARG_PD = 1,   // a platform context: its PD block is snapshot
  HOSTOS_L2HAL_ARG_REC,      // a record of `size` bytes, snapshot
  HOSTOS_L2HAL_ARG_VAL,      // a scalar
  HOSTOS_L2HAL_ARG_OUT,      // an output of `size` bytes that gets the scripted value
};

struct hostos_l2hal_arg {
  uint32_t kind;
  uint64_t value;
  uint32_t size;
};

struct hostos_l2hal_call_row {
  const char *name;
  uint32_t args;
  uint64_t default_result;
};

extern const hostos_l2hal_call_row hostos_l2hal_calls[];
extern const size_t hostos_l2hal_call_count;

// Records call `index` of the list and answers its result.
uint64_t hostos_l2hal_record(size_t index, const hostos_l2hal_arg *args, size_t n);

// The EVPN split-horizon objects the layer holds, kept from each answered call (l2hal_evpn.cpp).
void hostos_l2hal_evpn_track(const char *name, const std::vector<uint64_t> &args, uint64_t result);
void hostos_l2hal_evpn_reset();
// The hardware state (l2hal_state.cpp): what a call that answered `result` changed, and its reset.
void hostos_l2hal_keep_state(const char *name, const std::vector<uint64_t> &args, uint64_t result);
void hostos_l2hal_forget_state();
