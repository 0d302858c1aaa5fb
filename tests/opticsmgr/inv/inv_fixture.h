// Fixture of the inventory suites: card 0 (slot 1, rack 2) with controller 0 of eight ports, the inventory trace
// buffers open, and the description text helpers. The entity ids the parses convert are released at the end.
#pragma once

#include <stdio.h>

#include <string>
#include <vector>

#include "hostos/ctrace/ctrace.h"
#include "hostos/ctrace/ctrace_ctl.h"
#include "hostos/sim/invparser/invparser_ctl.h"
#include "opticsmgr_test.h"
#include "optics_parse_xml.h"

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
