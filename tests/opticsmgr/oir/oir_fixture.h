// Module insertion and removal on the simulated card with the real client library over the interface-manager
// simulator: a card of four 100G ports on controller 0 whose ports start empty (state 0) while their cages hold the
// described modules, and readers of what the handler told the interface manager, the clients and the syslog.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "optics_events.h"
#include "tests/opticsmgr/done/done_fixture.h"

namespace oirtest {

using queuetest::G;
using queuetest::kSlot;

class OirTest : public donetest::DoneTest {
 protected:
  // Builds the card (module lines after the port lines) and empties every port's record.
  void begin(const std::string &lines = "", const std::string &card_words = "", const std::string &ctrl_words = "");
  int insert(uint32_t q, optics_oir_type_t kind = OPTICS_OIR_REGULAR, uint32_t sim_speed = 0, int from_config = 0) {
    return optics_oir_disable_filter(0, 0, q, 1, kind, sim_speed, from_config);
  }
  int remove(uint32_t q, int from_config = 0) {
    return optics_oir_disable_filter(0, 0, q, 0, OPTICS_OIR_REGULAR, 0, from_config);
  }
  // The port carries n interface handles 0x100 + 0x10 * port + i.
  void handles(uint32_t q, uint8_t n);
  // Block A of the module in the cage: its power (watts at 268) and mode word (260).
  static void block_a(uint32_t q, float power, uint32_t mode_word = 0, const char *serial = "SN-A");
  // Syslog messages of one mnemonic ("TRANSCEIVER_INSERTED", ...), their texts in order.
  static std::vector<std::string> messages(const char *mnemonic);
  // Insertion events a registered client heard since begin (or forget_heard): (port, speed changed, inserted,
  // event type) per event.
  struct Notice {
    uint32_t port, speed_changed, inserted, event_type;
  };
  std::vector<Notice> notices();
  // Handles of each update sent to the interface manager, in order.
  static std::vector<std::vector<uint32_t>> updates();
};

}  // namespace oirtest
