// Shared between the segment and window halves of the service.
#pragma once

#include "hostos/shm/shm_ctl.h"

namespace hostos_shm {

// Counts a pass through the fault point; the errno to fail with when an injection fires there, else 0.
int fault_take(hostos_shm_fault fault);

// FNV-1a, 64 and 32 bits: stable across processes and builds.
uint64_t fnv1a64(const char *s);
uint32_t fnv1a32(const char *s);

}  // namespace hostos_shm
