#include "hostos/sim/card/card_ctl.h"

#include <map>
#include <mutex>
#include <utility>

namespace {

struct CardState {
  std::mutex mu;
  std::map<uint32_t, std::pair<uint8_t, uint8_t>> slot_inst_rules;
};

CardState &state() {
  static CardState s;
  return s;
}

}  // namespace

extern "C" {

void optics_driver_pd_overwrite_slot_inst(uint32_t speed, uint8_t *slot, uint8_t *instance) {
  auto &s = state();
  std::lock_guard lk(s.mu);
  auto it = s.slot_inst_rules.find(speed);
  if (it == s.slot_inst_rules.end()) return;
  if (slot) *slot = it->second.first;
  if (instance) *instance = it->second.second;
}

void hostos_card_set_slot_inst_rule(uint32_t speed, uint8_t slot, uint8_t instance) {
  auto &s = state();
  std::lock_guard lk(s.mu);
  s.slot_inst_rules[speed] = {slot, instance};
}

void hostos_card_reset(void) {
  auto &s = state();
  std::lock_guard lk(s.mu);
  s.slot_inst_rules.clear();
}

}  // extern "C"
