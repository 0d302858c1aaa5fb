// STAND-IN for the breakout and speed items' apply handlers until their code lands (that code deletes this file):
// every apply returns 22, so nothing is half-applied through a registration that already exists.
#include "optics_sysdb_cfg.h"

extern "C" {

// The breakout and speed items' verify handlers are real; their apply handlers are still refused here.
#define OPTICS_CFG_APPLY_STAND_IN_(name)                                               \
  int optics_cfg_##name##_apply(sysdb_vrfn_item_t *item, void *unused, void **keys) { \
    (void)item;                                                                       \
    (void)unused;                                                                     \
    (void)keys;                                                                       \
    return OPTICS_EINVAL;                                                             \
  }
OPTICS_CFG_APPLY_STAND_IN_(breakout)
OPTICS_CFG_APPLY_STAND_IN_(speed)
OPTICS_CFG_APPLY_STAND_IN_(speed_bo)
#undef OPTICS_CFG_APPLY_STAND_IN_

}  // extern "C"
