// STAND-IN for the breakout, speed, port-mode, quad and operating-mode item handlers until their configuration
// code lands (that code deletes this file): every verify refuses with 22 and every apply returns 22, so nothing is
// half-applied through a registration that already exists.
#include "optics_sysdb_cfg.h"

namespace {

int refuse_item(char **message, uint32_t *accepted) {
  if (message != nullptr) *message = nullptr;
  if (accepted != nullptr) *accepted = 0;
  return OPTICS_EINVAL;
}

}  // namespace

extern "C" {

#define OPTICS_CFG_ITEM_STAND_IN_(name)                                                                     \
  int optics_cfg_##name##_verify(sysdb_vrfn_item_t *item, char **message, uint32_t *accepted, void *unused, \
                                 void **keys) {                                                            \
    (void)item;                                                                                            \
    (void)unused;                                                                                          \
    (void)keys;                                                                                            \
    return refuse_item(message, accepted);                                                                 \
  }                                                                                                        \
  int optics_cfg_##name##_apply(sysdb_vrfn_item_t *item, void *unused, void **keys) {                      \
    (void)item;                                                                                            \
    (void)unused;                                                                                          \
    (void)keys;                                                                                            \
    return OPTICS_EINVAL;                                                                                  \
  }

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
OPTICS_CFG_ITEM_STAND_IN_(port_mode)
OPTICS_CFG_ITEM_STAND_IN_(opermode)
OPTICS_CFG_ITEM_STAND_IN_(quad)
#undef OPTICS_CFG_ITEM_STAND_IN_

}  // extern "C"
