// The actions of a policy class, read the one way every pass reads them, and the one question the interface record
// asks of a policy at its own floor: does any class mark a QoS group.
#pragma once

#include <stdint.h>

#include "hostos/policy/policy.h"

// Walk flag: descend into child policies.
constexpr uint32_t QOSEA_WALK_LEVELS = 2;

// Calls fn(type, data, flags word) for each action of a policy class in the walker's order; the first non-zero
// result ends the scan and is returned.
template <class Fn>
inline uint32_t qosea_for_each_action(void *pclass, uint32_t walk_flags, Fn fn) {
  void *prev = nullptr, *data = nullptr;
  uint32_t type = 0, flags = 0;
  while ((prev = plwkr_pclass_get_next_paction_data(pclass, prev, walk_flags, &type, &data, &flags)) != nullptr) {
    if (const uint32_t err = fn(type, data, flags); err != 0) return err;
  }
  return 0;
}

// flag: 0 on entry, 1 when a class marks a QoS group; walk_arg points to the walk flags (or is null).
int dpa_qosea_walk_get_is_gos_group_set(uint64_t pmaphd, void *target, int *flag, void *walk_arg);
