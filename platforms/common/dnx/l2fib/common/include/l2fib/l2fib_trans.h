// Transaction ids of the bridging and cross-connect services, drawn from the common context's counter.
#pragma once

#include <atomic>
#include <cstdint>

#include "hostos/l2fib/l2fib.h"
#include "l2fib/l2fib_types.h"

namespace l2fib {

struct trans_ids {
  uint32_t id;
  uint32_t prev;  // what the PD context held before; 0 on CREATE
};

// Takes the next id (the counter's value before a locked add of 1) and stores it in the PD context's id word,
// keeping the one it replaces for the trace.
inline trans_ids take_trans_id(dnx_l2fib_common_ctx_type *ctx, uint32_t *ctx_word, uint32_t action) {
  const uint32_t id = std::atomic_ref<uint32_t>(ctx->trans_id).fetch_add(1, std::memory_order_relaxed);
  const uint32_t prev = action == ACT_CREATE ? 0 : *ctx_word;
  *ctx_word = id;
  return {id, prev};
}

}  // namespace l2fib
