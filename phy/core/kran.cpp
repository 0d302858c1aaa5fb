// Autonegotiation and link training at run time: the firmware requests and the partner's RX parameters and pages
// (each build's AN and LT status getters are in its own folder).
#include <string.h>

#include "core/intf_arg.h"
#include "core/fields.h"
#include "core/request.h"
#include "core/internal.h"
#include "core/kran_regs.h"
#include "vega/vega_interface.h"
#include "vega/vega_kran.h"
#include "vega/vega_rules.h"

namespace VEGA_NS {
namespace {

// Levels as fw_level_of builds them: 17 is level bit 4 plus 1 (status 0x1800), 22 is level bit 4
// plus 6 (status 0x6800). Below its level a gated call answers 0 and does nothing.
constexpr uint32_t an_level = 17;
constexpr uint32_t pages_level = 22;

// A firmware request of its level: 0 below it; else the exchange under the lock.
int leveled_request(uint32_t die, uint32_t level, const char *name, uint8_t type, uint32_t word, uint32_t *reply,
                    uint16_t capacity) {
  // The 0 for a firmware too old is the same as the 0 for success, so the caller cannot tell a
  // skipped request from a sent one.
  if (fw_level(die) < level) return 0;
  return with_die_lock(die, [&] {
    return signal_request(die, name, SendText::sending_request, type, &word, 1, reply, capacity);
  });
}

}  // namespace
}  // namespace VEGA_NS

using namespace VEGA_NS;

extern "C" {

int vega_mcu_msg_an_params_set(uint32_t die, uint32_t ch, vega_intf_t intf, uint16_t value) {
  VEGA_INTF_GUARD(intf, -1);
  // value is 16 bits wide, so the OR can touch only the low half of the lane word. No level check
  // is made here, unlike in vega_an_set_tx_params.
  const uint32_t word = lane_word(intf, ch) | value;
  uint32_t reply[2] = {};
  return signal_request(die, "vega_mcu_msg_an_params_set", SendText::sending_request, 0x3e, &word, 1, reply, 2);
}

int vega_mcu_msg_an_port_shut_set(uint32_t die, uint32_t ch, vega_intf_t intf, uint8_t shut) {
  VEGA_INTF_GUARD(intf, -1);
  // shut goes out as passed, not reduced to 0 or 1.
  const uint32_t word = lane_word(intf, ch) | shut;
  uint32_t reply[2] = {};
  return signal_request(die, "vega_mcu_msg_an_port_shut_set", SendText::sending_request, 0x40, &word, 1, reply, 2);
}

int vega_an_set_tx_params(uint32_t die, uint32_t ch, vega_intf_t intf, uint16_t value) {
  VEGA_INTF_GUARD(intf, -1);
  uint32_t reply[2] = {};
  // The name handed on is the direct sender's, not this function's. The reply words land in a
  // local and are dropped.
  return leveled_request(die, an_level, "vega_mcu_msg_an_params_set", 0x3e, lane_word(intf, ch) | value, reply, 2);
}

int vega_an_set_port_shut(uint32_t die, uint32_t ch, vega_intf_t intf, uint8_t shut) {
  VEGA_INTF_GUARD(intf, -1);
  uint32_t reply[2] = {};
  return leveled_request(die, an_level, "vega_mcu_msg_an_port_shut_set", 0x40, lane_word(intf, ch) | shut, reply, 2);
}

int vega_an_get_lp_rx_params(uint32_t die, uint32_t ch, vega_intf_t intf, uint16_t *params) {
  VEGA_INTF_GUARD(intf, -1);
  // Both reads below use line_regs whatever side was named, so the channel is rebased first.
  const uint32_t c = vega_channel_rebase_to_ingress(ch, intf);
  // Leaves *params untouched while answering 0, so the caller should preset it.
  if (fw_level(die) < an_level) return 0;
  DieLock lock(die);
  if (!lock.held()) return -1;
  // Bit 13 becomes result bit 0 and bits 10-11 become result bits 1-2: a register value of 0x2400
  // gives fault 1 and pause 1, so *params is 3.
  const uint16_t fault = (vega_reg_channel_read(die, c, line_regs.rx_page) >> 13) & 1u;
  const uint16_t pause = (vega_reg_channel_read(die, c, line_regs.rx_page) >> 10) & 3u;
  *params = static_cast<uint16_t>(pause << 1 | fault);
  // A failed release answers -1 although *params has already been written.
  return lock.release() ? -1 : 0;
}

int vega_mcu_an_query_rx_lp_num_pages(uint32_t die, uint32_t ch, vega_intf_t intf, uint32_t *count) {
  VEGA_INTF_GUARD(intf, -1);
  // Side in the high half, channel in the low: LRX (1) with channel 3 gives 0x00010003.
  const uint32_t word = (static_cast<uint32_t>(intf) & 0xffffu) << 16 | (ch & 0xffffu);
  uint32_t reply[3] = {};
  const int rc =
      signal_request(die, "vega_mcu_an_query_rx_lp_num_pages", SendText::sending_request, 0x42, &word, 1, reply, 3);
  if (rc == 0) *count = reply[0];
  return rc;
}

int vega_mcu_an_query_rx_lp_page(uint32_t die, uint32_t ch, vega_intf_t intf, uint32_t page, uint32_t *first,
                                 uint32_t *second) {
  VEGA_INTF_GUARD(intf, -1);
  // Here the side has only 8 bits, to make room for the page on top: page 2, LTX (2), channel 5
  // gives 0x02020005.
  const uint32_t word = (page & 0xffu) << 24 | (static_cast<uint32_t>(intf) & 0xffu) << 16 | (ch & 0xffffu);
  uint32_t reply[4] = {};
  const int rc =
      signal_request(die, "vega_mcu_an_query_rx_lp_page", SendText::sending_request, 0x44, &word, 1, reply, 4);
  // The reply carries the pair in reverse, so its second word goes to *first. On failure neither
  // output is written.
  if (rc == 0) {
    *first = reply[1];
    *second = reply[0];
  }
  return rc;
}

int vega_an_query_rx_lp_num_pages(uint32_t die, uint32_t ch, vega_intf_t intf, uint32_t *count) {
  VEGA_INTF_GUARD(intf, -1);
  // Answers 0 without setting *count.
  if (fw_level(die) < pages_level) return 0;
  return with_die_lock(die, [&] { return vega_mcu_an_query_rx_lp_num_pages(die, ch, intf, count); });
}

int vega_an_query_rx_lp_page(uint32_t die, uint32_t ch, vega_intf_t intf, uint32_t page, uint32_t *first,
                             uint32_t *second) {
  VEGA_INTF_GUARD(intf, -1);
  // Both outputs stay as they were in this case too.
  if (fw_level(die) < pages_level) return 0;
  return with_die_lock(die, [&] { return vega_mcu_an_query_rx_lp_page(die, ch, intf, page, first, second); });
}

// Answers -1 for every die and reads no register.
int vega_kran_status_summary_query_dump(uint32_t) { return -1; }

}  // extern "C"
