// Card 0 built from a small card description the way start-up builds it (the simulated card answers the
// operations), the manager active with its checkpoint tables registered, syslog rate limits off.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hostos/sim/card/card_ctl.h"
#include "optics_core.h"
#include "optics_ha.h"
#include "opticsmgr_test.h"

namespace porttest {

constexpr uint32_t kSlot = 3;
constexpr uint32_t kRack = 0;
constexpr uint32_t G = 1000000;  // kbit/s

// One recorded syslog message.
struct Syslog {
  std::string mnemonic, text;
  int severity;
  uint64_t id;
};

// A card in slot 3 with controller 0 of four 100G ports: card words, words for all four ports, then further lines.
std::string small_card(const std::string &card_words, const std::string &port_words, const std::string &lines);

class PortTest : public optest::OpticsMgrTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Builds card 0 from the description (slot 3); ports whose cage holds a module start in state 2.
  void build(const std::string &text);
  optics_ctx *port(uint32_t ctrl, uint32_t p) { return &ctx_->card[0].controller[ctrl].optics[p]; }
  optics_card_ctx *card() { return &ctx_->card[0]; }
  static bool declared(const optics_ctx *p, uint32_t fault) { return p->alarm_flags[fault].declared != 0; }
  // Every fault index raised on the port.
  static std::vector<uint32_t> raised(const optics_ctx *p);
  static std::vector<Syslog> syslogs();
  // The port's record in the HA checkpoint table; false when the port was never checkpointed.
  static bool checkpointed(const optics_ctx *p, optics_chkpt_ha_port_rec *rec = nullptr);
  // Calls of a simulated-card operation on controller/port (-1 any) since the last log clear.
  static size_t calls(int kind, int op, int ctrl = -1, int p = -1) { return hostos_card_log_count(kind, op, ctrl, p); }
  // The port's status record with the twenty readings in place.
  static void set_readings(uint32_t ctrl, uint32_t p, const float (&r)[OPTICS_PD_HW_READINGS]);
  // The boot-time trace lines (channel 1) since the start of the test.
  static std::vector<std::string> boot_lines();

  std::unique_ptr<optics_pd_init_output> out_;
  optics_restart_data *restart_ = nullptr;
};

}  // namespace porttest
