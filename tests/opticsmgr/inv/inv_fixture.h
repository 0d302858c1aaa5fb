// Fixture of the inventory suites: card 0 (slot 1, rack 2) with controller 0 of eight ports, the inventory trace
// buffers open, and the description text helpers. The entity ids the parses convert are released at the end.
#pragma once

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "hostos/cpmi/cpmi.h"
#include "hostos/ctrace/ctrace.h"
#include "hostos/ctrace/ctrace_ctl.h"
#include "hostos/evm/evm.h"
#include "hostos/sim/invparser/invparser_ctl.h"
#include "optics_inventory.h"
#include "opticsmgr_test.h"
#include "tagged_eid.h"

namespace invtest {

inline constexpr uint32_t kPi = 0x11, kPd = 0x22;

// One description line: "type subtype third | name | desc | owner | 0 | 0 | port | levels".
inline std::string line(uint32_t type, uint32_t sub, uint32_t third, const std::string &name, uint32_t owner,
                        uint32_t port, const std::string &levels) {
  char head[64];
  snprintf(head, sizeof head, "%u %u 0x%x", type, sub, third);
  return std::string(head) + " | " + name + " | d | " + std::to_string(owner) + " | 0 | 0 | " +
         std::to_string(port) + " | " + levels + "\n";
}

// Two levels that say where an id came from: (tag, n).
inline std::string tagged(uint32_t tag, uint32_t n) {
  char b[48];
  snprintf(b, sizeof b, "0x%x,0x%x", tag, n << 8);
  return b;
}
// The tag and n of an id written by tagged(); {0, 0} for an id with other than two levels.
struct Tag {
  uint32_t tag, n;
  bool operator==(const Tag &) const = default;
};
inline Tag tag_of(const inv_eid &e) {
  if (e.level_count != 2) return {0, 0};
  auto word = [&](int i) {
    return (uint32_t)e.level[i][0] << 24 | (uint32_t)e.level[i][1] << 16 | (uint32_t)e.level[i][2] << 8 |
           e.level[i][3];
  };
  return {word(0), word(1) >> 8};
}

class InvTest : public optest::OpticsMgrTest {
 protected:
  void SetUp() override {
    OpticsMgrTest::SetUp();
    ASSERT_EQ(0, ctrace_open_internal(&ctx_->trace[OPTICS_TRACE_INV], "optics_inv", 1 << 20, 0xb02,
                                      "optics_driver_ctrace_dir", optest::kTraceFmt, 0));
    ASSERT_EQ(0, ctrace_open_internal(&ctx_->trace[OPTICS_TRACE_INV_ERR], "optics_inv_err", 1 << 20, 0xb02,
                                      "optics_driver_ctrace_dir", optest::kTraceFmt, 0));
    card_ = &ctx_->card[0];
    card_->present = 1;
    card_->slot = 1;
    card_->rack = 2;
    card_->board_type = 0x3e8;
    card_->board_rev = 3u << 16 | 4u;
    card_->num_controllers = 2;
    for (uint32_t c = 0; c < 2; ++c) {
      Optics_Ctrl_ctx &ctl = card_->controller[c];
      ctl.idx = (uint8_t)c;
      ctl.card = card_;
      ctl.num_ports = 8;
      ctl.pi_hw_type = kPi;
      ctl.pd_hw_type = kPd;
      for (uint32_t j = 0; j < OPTICS_MAX_PORTS; ++j) {
        ctl.optics[j].port = (uint8_t)j;
        ctl.optics[j].controller = &ctl;
      }
    }
    ctrl_ = &card_->controller[0];
  }

  void TearDown() override {
    for (Optics_Ctrl_ctx &ctl : card_->controller) {
      for (optics_ctx &p : ctl.optics) release_port_ids(p);
      for (morl_eid &m : ctl.led_eid) inv_util_free_morl_tsi(&m);
      for (optics_phy_temp_sensor &s : ctl.phy_temp_sensor) inv_util_free_morl_tsi(&s.eid);
    }
    OpticsMgrTest::TearDown();
  }

  static void release_port_ids(optics_ctx &p) {
    for (morl_eid *m : {&p.container_eid, &p.module_eid, &p.idprom_eid, &p.voltage_eid, &p.temp_eid})
      inv_util_free_morl_tsi(m);
    for (morl_eid &m : p.bias_eid) inv_util_free_morl_tsi(&m);
    for (morl_eid &m : p.power_eid) inv_util_free_morl_tsi(&m);
    for (morl_eid &m : p.ext_param_eid) inv_util_free_morl_tsi(&m);
  }

  void describe(const std::string &text, uint32_t pi = kPi, uint32_t pd = kPd, const char *pid = nullptr) {
    char err[128];
    ASSERT_EQ(0, hostos_invparser_add_text(pi, pd, pid, text.data(), text.size(), err, sizeof err)) << err;
  }

  optics_card_ctx *card_ = nullptr;
  Optics_Ctrl_ctx *ctrl_ = nullptr;
};

inline inv_eid make_eid(uint32_t tag, uint32_t n) { return optest::tagged_inv_eid(tag, n); }
using optest::morl_text;

// The card's running-speed answer for every port, for the tests that name ports by speed.
inline uint32_t g_speed_answer = 100000000;
inline int speed_op(optics_pd_ctrl_id, uint32_t, uint32_t *out) {
  *out = g_speed_answer;
  return 0;
}


// Card operation 26's answer per port.
inline uint32_t g_card_speed[OPTICS_MAX_PORTS];
inline uint32_t card_speed(optics_pd_ctrl_id, uint8_t port) { return g_card_speed[port]; }

// The inventory fixture with a service handle on a lightweight manager the test dispatches, the answer callbacks
// of registrations set, the main manager for the retry timer, and every port of controller 0 given tagged
// entity ids, a container, logical slot 100 + port and 100G.
class CpmiTest : public InvTest {
 protected:
  void SetUp() override {
    InvTest::SetUp();
    ASSERT_NE(nullptr, levm_ = levm_create("inv_reg_test"));
    new_handle();
    ctx_->cpmi_connected = 1;
    ASSERT_NE(nullptr, ctx_->evh = event_manager_create(0, "inv_reg_main", 0, nullptr));
    for (uint32_t j = 0; j < OPTICS_MAX_PORTS; ++j) fill_port(j);
    card_->card_ops2[0] = reinterpret_cast<optics_pd_fn>(card_speed);
    for (uint32_t &s : g_card_speed) s = 100000000;
  }
  void TearDown() override {
    pump();
    hostos_evm_run_until_idle(ctx_->evh);
    pump();
    levm_destroy(levm_);
    event_manager_destroy(ctx_->evh);
    ctx_->evh = nullptr;
    optics_inv_eid_retry_reset();
    InvTest::TearDown();
  }
  void fill_port(uint32_t j) {
    optics_ctx &p = ctrl_->optics[j];
    for (uint32_t k = 0; k < OPTICS_INV_PORT_EIDS; ++k) *optics_port_eid(&p, k) = make_eid(0x300 + k, j);
    inv_util_free_morl_tsi(&p.container_eid);
    const inv_eid c = make_eid(0x21, j);
    ASSERT_EQ(INV_UTIL_OK, inv_util_convert_eid_to_morl_eid(&c, &p.container_eid));
    p.logical_slot = 100 + j;
    p.if_speed = 100000000;
  }
  // A handle of its own with the answer callbacks set (the service's deliveries go to the newest handle).
  void new_handle() {
    ASSERT_EQ(0, cpmi_handle_create(&h_, levm_, 0));
    set_callbacks();
    ctx_->cpmi_handle = (uint64_t)(uintptr_t)h_;
  }
  virtual void set_callbacks() {
    cpmi_set_resp_register_eid_callback(h_, optics_inv_cpmi_resp_register_eid_cb);
    cpmi_set_resp_register_container_eid_callback(h_, optics_inv_cpmi_resp_register_container_eid_cb);
    cpmi_set_resp_register_fru_type_callback(h_, optics_inv_cpmi_resp_register_fru_type_cb);
    cpmi_set_resp_unregister_fru_type_callback(h_, optics_inv_cpmi_resp_unregister_fru_type_cb);
  }
  // Every stand-in back to its start; the service then knows no handle, so the test takes a new one.
  void reset_all() {
    hostos_ctl_reset_all();
    new_handle();
  }
  int pump() { return hostos_evm_run_until_idle(hostos_evm_of(levm_)); }
  void insert_module(optics_ctx &p, const char *pid, const char *serial) {
    p.state = OPTICS_STATE_PRESENT;
    memset(p.hw_info, 0, sizeof p.hw_info);
    memcpy(p.hw_info + offsetof(hw_id_block, pid), pid, strlen(pid));
    memcpy(p.hw_info + offsetof(hw_id_block, serial), serial, strlen(serial));
  }

  void *levm_ = nullptr;
  void *h_ = nullptr;
};

// Whether any line of a trace buffer contains the text.
inline bool traced(const char *buf, const std::string &text) {
  for (const std::string &l : optest::trace_lines(buf))
    if (l.find(text) != std::string::npos) return true;
  return false;
}
inline size_t traced_count(const char *buf, const std::string &text) {
  size_t n = 0;
  for (const std::string &l : optest::trace_lines(buf))
    if (l.find(text) != std::string::npos) n++;
  return n;
}

}  // namespace invtest
