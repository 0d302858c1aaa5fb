// State of the L2 forwarding core stand-in, shared by its sources.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "hostos/common/ctl_kit.h"
#include "hostos/sim/l2fib/l2fib_ctl.h"

namespace hostos::l2fib::internal {

struct field_value {
  uint32_t kind = 0;
  uint64_t word = 0;
  std::vector<uint8_t> block;
};

struct object {
  uint32_t type = 0;
  uint32_t id = 0;
  std::map<uint32_t, field_value> fields;
  std::map<uint32_t, object *> parents;  // by type
  std::vector<object *> parent_order;
  std::vector<object *> children;
  object *seg1 = nullptr;
  std::unique_ptr<uint8_t[]> pd;
  uint32_t pd_size = 0;
  bool pd_empty = false;  // the core has no block for it yet: its read answers 0 and a null pointer
};

struct bundle_rec {
  l2fib_bundle rec{};
  std::vector<member> members;
};

struct state {
  std::recursive_mutex mu;
  hostos::ctl::control ctl{HOSTOS_L2FIB_OP_COUNT};
  std::vector<std::unique_ptr<object>> objects;
  std::unordered_set<const object *> live;  // the handles of `objects`, for lookups at scale
  std::map<uint64_t, object *> by_id;  // type << 32 | id
  std::map<uint32_t, object *> by_subifh;
  std::map<const uint8_t *, object *> by_pd;  // PD block start -> its object, for a pointer's block
  std::map<uint32_t, uint32_t> size_override;
  std::vector<uint32_t> walk_answers;
  captured rec;
  void (*throttle)(uint32_t) = nullptr;
  uint32_t node_id = 0x100;
  std::map<uint32_t, uint32_t> efp_answers;  // xcid -> what the validation answers
  std::map<uint32_t, std::unique_ptr<bundle_rec>> bundles;
};

state &st();
// Drops this process's open of the window (its contents stay in the run directory).
void close_window();
object *find(void *handle);

}  // namespace hostos::l2fib::internal
