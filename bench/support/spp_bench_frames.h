// What the slow-path benchmarks do between passes: a node's next frames emptied as their nodes would empty them.
#pragma once

#include "hostos/spp/spp.h"

namespace sppbench {

inline void drain(const spp_node *node, spp_node_main *rt) {
  for (uint32_t k = 0; k < node->n_next; k++) {
    spp_frame &f = rt->frames[node->next[k]];
    f.count = 0;
    f.pending = 0;
  }
  rt->ring_head = rt->ring_tail = 0;
  for (uint64_t &w : rt->runnable) w = 0;
}

}  // namespace sppbench
