// What an attach costs on the policy stand-in: a whole walk reading every class's actions, and a batch of 64
// downloads with their releases.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "hostos/common/ctl.h"
#include "hostos/sim/policy/policy_ctl.h"

namespace {

namespace hp = hostos_policy;

// Eight top-level classes, each with a shaper and a child policy of eight queuing classes.
hp::PolicyMapDef attach_policy() {
  // The child is filled in completely before the loop below puts it into each parent class. In
  // total that defines 8 + 8 * 8 = 72 classes with two actions each.
  hp::PolicyMapDef child{"child", {}, {}};
  for (int i = 0; i < 8; i++)
    child.classes.push_back(hp::ClassDef{"q" + std::to_string(i), false, 0, 0,
                                         {hp::match_bytes(27, {static_cast<uint8_t>(i)})},
                                         {hp::action_bw_remaining({10, PLWKR_UNIT_PERCENT}),
                                          hp::action_queue_limit({{1, {10, PLWKR_UNIT_MS}, false, 0}})}});
  hp::PolicyMapDef top{"parent", {}, {}};
  for (int i = 0; i < 8; i++)
    top.classes.push_back(hp::ClassDef{"p" + std::to_string(i), false, 0, 0, {},
                                       {hp::action_shape({1000, PLWKR_UNIT_MBPS}, {}),
                                        hp::action_service_policy(child)}});
  return top;
}

// Walk callback: ctx must point to a uint64_t, which goes up by one for each action of the class
// at depth d. A null previous action starts the iteration, each returned handle is passed back in
// to get the next, and a null return ends it. The type and data are fetched as a reader would, but
// not looked at.
int read_class(plwkr_walk_stack_t *st, uint32_t d, void *ctx) {
  uint32_t type = 0;
  void *data = nullptr;
  for (void *a = plwkr_pclass_get_next_paction_data(st->level[d].pclass_hd, nullptr, 0, &type, &data, nullptr);
       a != nullptr; a = plwkr_pclass_get_next_paction_data(st->level[d].pclass_hd, a, 0, &type, &data, nullptr))
    ++*static_cast<uint64_t *>(ctx);
  return 0;
}

void BM_walk_and_read_actions(benchmark::State &state) {
  // The library may call this function several times while it settles on an iteration count, so
  // each call resets the state before it defines the policy again.
  hostos_policy_ctl_reset();
  hp::define(attach_policy());
  void *data = qos_client_get_policy_data(hp::policy_handle("parent"));
  uint64_t actions = 0;
  for (auto _ : state) plwkr_policy_map_do_for_all_classes(data, nullptr, read_class, nullptr, &actions, 0);
  state.SetItemsProcessed(state.iterations() * 72);  // classes walked
  // Marks the total as used, so the compiler cannot discard the counting.
  benchmark::DoNotOptimize(actions);
}
BENCHMARK(BM_walk_and_read_actions);

void BM_download_and_release_64(benchmark::State &state) {
  hostos_policy_ctl_reset();
  hp::define(attach_policy());
  constexpr uint32_t kCount = 64;
  // Each buffer starts zeroed and stays owned by init. ptrs keeps raw pointers into these buffers,
  // so they must not be resized or destroyed while the loop runs.
  std::vector<std::vector<uint8_t>> init(kCount, std::vector<uint8_t>(176));
  std::vector<void *> ptrs;
  std::vector<qos_client_target> targets(kCount);
  for (uint32_t i = 0; i < kCount; i++) {
    strcpy(reinterpret_cast<char *>(init[i].data()) + QOS_CLIENT_INIT_DATA_POLICY_NAME_OFFSET, "parent");
    ptrs.push_back(init[i].data());
    // Gives every target its own ifh, from 0x1000 to 0x103f.
    targets[i].ifh = 0x1000 + i;
  }
  uint32_t status[kCount];
  for (auto _ : state) {
    // The result starts empty on every pass, because the pointers left from the previous pass have
    // already been freed.
    qos_client_init_data_result r{};
    // The status array is the caller's own stack memory, so unlike the other result arrays it is
    // not freed below.
    r.status_array = status;
    qos_client_process_init_data(ptrs.data(), nullptr, targets.data(), kCount, 0, &r);
    // Elements go before the arrays that hold them: once policy_names or multi_policy is freed,
    // the pointers inside can no longer be reached.
    for (uint32_t i = 0; i < kCount; i++) {
      qos_client_free_policy("parent", &targets[i], nullptr);
      free(r.policy_names[i]);
      free(r.multi_policy[i].policies);
    }
    free(r.pmaphd);
    free(r.policy_names);
    free(r.multi_policy);
  }
  // One item is a download together with its release, so 10 iterations count as 640 items.
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_download_and_release_64);

}  // namespace

BENCHMARK_MAIN();
