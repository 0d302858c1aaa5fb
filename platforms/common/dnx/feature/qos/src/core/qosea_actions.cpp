/*
 * Finds out whether a policy marks a QoS group: the policy walker calls back for each class, and
 * the callback scans that class's actions for a mark entry of that kind. Both sides share the
 * caller's int through a small context, so the answer travels in the flag while the return value
 * carries errors.
 */
#include "qosea_actions.h"

#include "qosea_codes.h"

namespace {

struct gos_walk {
  int *flag;
};

int gos_class(plwkr_walk_stack_t *stack, uint32_t depth, void *p) {
  auto *w = static_cast<gos_walk *>(p);
  if (stack == nullptr || w == nullptr || w->flag == nullptr || depth >= PLWKR_WALK_MAX_DEPTH)
    return static_cast<int>(QOSEA_NULL_POINTER);
  // Once the flag is 1, later classes skip the scan; a flag already 1 on entry would therefore
  // hide the real answer.
  if (*w->flag == 1) return 0;
  qosea_for_each_action(stack->level[depth].pclass_hd, 0, [&](uint32_t type, void *data, uint32_t) -> uint32_t {
    if (type != PLWKR_ACTION_MARK || data == nullptr) return 0;
    const auto *set = static_cast<const plwkr_mark_data_t *>(data);
    for (uint32_t i = 0; set->entries != nullptr && i < set->count; ++i)
      if (plwkr_get_var_uint32_val(set->entries[i].type, stack, depth) == PLWKR_MARK_QOS_GROUP) *w->flag = 1;
    return 0;
  });
  return 0;
}

}  // namespace

int dpa_qosea_walk_get_is_gos_group_set(uint64_t pmaphd, void *target, int *flag, void *walk_arg) {
  if (flag == nullptr) return static_cast<int>(QOSEA_NULL_POINTER);
  const uint32_t walk_flags = walk_arg != nullptr ? *static_cast<const uint32_t *>(walk_arg) : 0;
  gos_walk w{flag};
  return plwkr_policy_map_do_for_all_classes2(reinterpret_cast<void *>(pmaphd), nullptr, gos_class, nullptr,
                                              static_cast<qos_client_target *>(target), &w,
                                              walk_flags | QOSEA_WALK_LEVELS);
}
