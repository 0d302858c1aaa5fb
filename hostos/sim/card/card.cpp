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

// Placeholders until the simulated card lands; they keep the start-up path linkable.
extern "C" {
int optics_driver_pd_get_admin_evm_thread(void) { return 0; }
int optics_driver_pd_init(const optics_pd_init_input *input, optics_pd_init_output *output) {
  return (input == nullptr || output == nullptr) ? 22 : 95;
}
int optics_driver_controller_pd_init(const optics_pd_init_input *input, optics_pd_init_output *output) {
  return optics_driver_pd_init(input, output);
}
int optics_driver_pd_fpd_init(const optics_pd_fpd_input *input, optics_pd_fpd_output *output) {
  return (input == nullptr || output == nullptr) ? 22 : 0;
}
int optics_driver_pd_chk_optics_present(optics_pd_ctrl_id, uint32_t port, uint32_t *present,
                                        const uint64_t words[3]) {
  if (present == nullptr || words == nullptr || port >= 192) return 22;
  *present = (words[port / 64] >> (port % 64)) & 1u;
  return 0;
}
int optics_driver_lane_display_not_legacy(uint32_t *flag) {
  if (flag == nullptr) return 22;
  *flag = 0;
  return 0;
}
int optics_driver_controller_hal_init(const optics_controller_hal_rec *rec) { return rec ? 0 : 22; }
int optics_driver_secy_init(optics_secy_init_rec) { return 0; }
int optics_driver_dgasp_write(const uint8_t *, uint32_t, uint32_t, uint32_t) { return 0; }
int phy_tmg_lib_init(const phy_tmg_lib_rec *rec, uint32_t *out) { return (rec && out) ? 0 : 22; }
}
