// Fixture of the environment suites: card 0 (slot 3) with controller 0 of eight ports and controller 1 of two, the
// main event manager on the virtual clock, the environment trace buffers, and the simulated inventory service
// behind the environment context. The platform's port and controller operations are small functions of this
// fixture that answer from its tables and log their calls.
#pragma once

#include <string.h>

#include <mutex>
#include <string>
#include <vector>

#include "hostos/clock/clock.h"
#include "hostos/cpmi/cpmi.h"
#include "hostos/ctrace/ctrace.h"
#include "hostos/evm/evm.h"
#include "hostos/evm/evm_ctl.h"
#include "hostos/sim/cpmi/cpmi_ctl.h"
#include "optics_hw_status_alarms.h"
#include "optics_inventory.h"
#include "opticsmgr_test.h"
#include "tagged_eid.h"

namespace envtest {

struct Call {
  uint32_t ctrl, port;
  bool operator==(const Call &) const = default;
};

// What the platform answers, and what it was asked.
struct Platform {
  optics_hw_status_alarms dom[OPTICS_MAX_PORTS];
  int read_rc = 0;
  int gate_rc = 0;
  uint32_t gate_answer = 1;
  uint32_t led_state[OPTICS_MAX_PORTS];
  std::vector<Call> gates, reads, periodic;
  std::mutex mu;  // pollers on several threads record their calls
};
inline Platform *g_pf;

inline Call call_of(optics_pd_ctrl_id key, uint32_t port) { return {(uint32_t)(key >> 32), port}; }
inline void note(std::vector<Call> &log, Call c) {
  std::lock_guard<std::mutex> lk(g_pf->mu);
  log.push_back(c);
}
inline int gate_op(optics_pd_ctrl_id key, uint32_t port, uint32_t *poll) {
  note(g_pf->gates, call_of(key, port));
  *poll = g_pf->gate_answer;
  return g_pf->gate_rc;
}
inline int read_op(optics_pd_ctrl_id key, uint32_t port, void *out, uint32_t) {
  note(g_pf->reads, call_of(key, port));
  if (g_pf->read_rc != 0) return g_pf->read_rc;
  memcpy(out, &g_pf->dom[port], sizeof(optics_hw_status_alarms));
  return 0;
}
inline int periodic_op(optics_pd_ctrl_id key, uint32_t port) {
  note(g_pf->periodic, call_of(key, port));
  return 0;
}
inline int led_op(optics_pd_ctrl_id, uint32_t port, uint32_t *state) {
  *state = g_pf->led_state[port];
  return 0;
}

// An admin-plane id that says where it came from: (tag, n).
inline morl_eid make_id(uint32_t tag, uint32_t n) { return optest::tagged_morl_eid(tag, n); }
inline std::string text(const morl_eid &m) { return inv_util_dump_morl_eid_to_string(&m); }

// The sensor ids of one port: voltage, temperature, 16 bias, 16 power, 22 extended (tags 0x71..0x75).
struct PortIds {
  morl_eid volt, temp, bias[16], power[16], ext[22];
  explicit PortIds(uint32_t port, uint32_t gen = 0) {
    volt = make_id(0x71, port * 100 + gen);
    temp = make_id(0x72, port * 100 + gen);
    for (uint32_t i = 0; i < 16; ++i) bias[i] = make_id(0x73, port * 100 + i + gen * 50);
    for (uint32_t i = 0; i < 16; ++i) power[i] = make_id(0x74, port * 100 + i + gen * 50);
    for (uint32_t i = 0; i < 22; ++i) ext[i] = make_id(0x75, port * 100 + i + gen * 50);
  }
  ~PortIds() {
    for (morl_eid *m : {&volt, &temp}) inv_util_free_morl_tsi(m);
    for (morl_eid &m : bias) inv_util_free_morl_tsi(&m);
    for (morl_eid &m : power) inv_util_free_morl_tsi(&m);
    for (morl_eid &m : ext) inv_util_free_morl_tsi(&m);
  }
  PortIds(const PortIds &) = delete;
  void hand_in(uint32_t card, uint32_t ctrl, uint32_t port) const {
    optics_env_set_voltage_eid(&volt, card, ctrl, port);
    optics_env_set_temp_eid(&temp, card, ctrl, port);
    optics_env_set_bias_eids(bias, card, ctrl, port);
    optics_env_set_power_eids(power, card, ctrl, port);
    optics_env_set_ext_eids(ext, card, ctrl, port);
  }
};

class EnvTest : public optest::OpticsMgrTest {
 protected:
  void SetUp() override {
    OpticsMgrTest::SetUp();
    for (int b : {OPTICS_TRACE_ENV, OPTICS_TRACE_ENV_ERR})
      ASSERT_EQ(0, ctrace_open_internal(&ctx_->trace[b], b == OPTICS_TRACE_ENV ? "optics_env" : "optics_env_err",
                                        1 << 20, 0xb02, "optics_driver_ctrace_dir", optest::kTraceFmt, 0));
    pf_ = new Platform{};
    g_pf = pf_;
    ASSERT_NE(nullptr, ctx_->evh = event_manager_create(0, "env_main", 0, nullptr));
    ctx_->initialized = 1;
    card_ = &ctx_->card[0];
    card_->idx = 0;
    card_->present = 1;
    card_->slot = 3;
    card_->num_controllers = 2;
    const uint8_t ports[2] = {8, 2};
    for (uint32_t c = 0; c < 2; ++c) {
      Optics_Ctrl_ctx &ctl = card_->controller[c];
      ctl.idx = (uint8_t)c;
      ctl.card = card_;
      ctl.num_ports = ports[c];
      for (uint32_t j = 0; j < OPTICS_MAX_PORTS; ++j) {
        optics_ctx &p = ctl.optics[j];
        p.port = (uint8_t)j;
        p.controller = &ctl;
        p.pd_port_ops[OPTICS_PORT_OP_GET_ALARMS_PM] = reinterpret_cast<optics_pd_fn>(read_op);
        p.alarm_flags = &flags_[(c * OPTICS_MAX_PORTS + j) * OPTICS_MAX_FAULTS];
      }
    }
    ASSERT_NE(nullptr, levm_ = levm_create("env_cpmi"));
    ASSERT_EQ(0, cpmi_handle_create(&h_, levm_, 0));
  }
  void TearDown() override {
    hostos_evm_run_until_idle(hostos_evm_of(levm_));
    optics_env_reset();
    event_manager_destroy(ctx_->evh);
    ctx_->evh = nullptr;
    levm_destroy(levm_);
    g_pf = nullptr;
    delete pf_;
    OpticsMgrTest::TearDown();
  }
  // Both controllers' contexts and the card's tree; the inventory client of the context.
  void init_env() {
    optics_env_init(0, 0);
    optics_env_init(0, 1);
    ASSERT_NE(nullptr, env());
    ASSERT_EQ(0, optics_env_set_cpmi_handle(0, (uint64_t)(uintptr_t)h_));
  }
  optics_env_ctx *env() { return optics_env_ctx_of(0); }
  optics_ctx &port(uint32_t c, uint32_t j) { return card_->controller[c].optics[j]; }
  optics_env_port_ctx &rec(uint32_t c, uint32_t j) { return env()->ctrl[c].ports[j]; }
  // Leaves of the main manager.
  std::vector<hostos_evm_leaf_info_t> leaves() {
    hostos_evm_leaf_info_t buf[16];
    const int n = hostos_evm_ctl_leaves(ctx_->evh, buf, 16);
    return std::vector<hostos_evm_leaf_info_t>(buf, buf + (n < 16 ? n : 16));
  }
  void advance_ms(uint64_t ms) {
    hostos_clock_advance_ms(ms);
    hostos_evm_run_until_idle(ctx_->evh);
  }

  Platform *pf_ = nullptr;
  std::vector<optics_pfm_alarm_flag> flags_ = std::vector<optics_pfm_alarm_flag>(2 * OPTICS_MAX_PORTS * OPTICS_MAX_FAULTS);
  optics_card_ctx *card_ = nullptr;
  void *levm_ = nullptr;
  void *h_ = nullptr;
};

inline size_t traced_count(const char *buf, const std::string &t) {
  size_t n = 0;
  for (const std::string &l : optest::trace_lines(buf)) n += l.find(t) != std::string::npos;
  return n;
}

}  // namespace envtest
