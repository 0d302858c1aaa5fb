// Autonegotiation and link training at run time: the firmware requests, the partner's RX parameters and pages,
// and the status of the AN master lane.
#include <string.h>

#include "core/fields.h"
#include "core/request.h"
#include "core/internal.h"
#include "vega/vega_interface.h"
#include "vega/vega_kran.h"
#include "vega/vega_rules.h"
#ifdef VEGA_BUILD_V0
#include "vega/vega_v0.h"  // its declaration exports the older build's AN enable getter defined here
#endif

namespace VEGA_NS {
namespace {

constexpr uint32_t an_level = 17;
constexpr uint32_t pages_level = 22;

// Registers of one side's lane block (line, host).
struct SideRegs {
  uint32_t an_status;
  uint32_t lt_status;
  uint32_t lt_state;
  uint32_t an_state;
  uint32_t rx_page;  // low word; middle +1, high +2
  uint32_t tx_page;
};
constexpr SideRegs line_regs{0x1e4a16, 0x1e4a4a, 0x1e4a4b, 0x1e2213, 0x1e4a0d, 0x1e220a};
constexpr SideRegs host_regs{0x1e9a16, 0x1e9a4a, 0x1e9a4b, 0x1e3a13, 0x1e9a0d, 0x1e3a0a};

const SideRegs &regs_of(vega_intf_t intf) { return intf == VEGA_INTF_LRX ? line_regs : host_regs; }

#ifdef VEGA_BUILD_V0
// A status register of the channel itself: HRX and LTX read the ingress copy (channel + 8).
uint16_t status_read(uint32_t die, uint32_t channel, vega_intf_t intf, uint32_t SideRegs::*which) {
  return vega_reg_channel_read(die, vega_channel_rebase_to_ingress(channel, intf), regs_of(intf).*which);
}
#else
const vega_kran_side_rules_t &side_of(const vega_rules &r, vega_intf_t intf) {
  return intf == VEGA_INTF_LRX ? r.kran.line : r.kran.host;
}

// The rules of interface hrx (zeroed when the query refuses) and its result.
int rules_of(uint32_t die, uint32_t hrx, vega_rules *r) {
  memset(r, 0, sizeof *r);
  return vega_interface_rules_query(die, hrx, r);
}

// A register of the side's AN master lane.
uint16_t master_read(uint32_t die, uint32_t hrx, vega_intf_t intf, uint32_t SideRegs::*which) {
  vega_rules r;
  rules_of(die, hrx, &r);
  return vega_reg_channel_read(die, side_of(r, intf).an.master, regs_of(intf).*which);
}
#endif

// A firmware request of its level: 0 below it; else the exchange under the lock.
int leveled_request(uint32_t die, uint32_t level, const char *name, uint8_t type, uint32_t word, uint32_t *reply,
                    uint16_t capacity) {
  if (fw_level(die) < level) return 0;
  DieLock lock(die);
  if (!lock.held()) return -1;
  int rc = signal_request(die, name, SendText::sending_request, type, &word, 1, reply, capacity);
  if (lock.release()) rc = -1;
  return rc;
}

}  // namespace
}  // namespace VEGA_NS

using namespace VEGA_NS;

extern "C" {

int vega_mcu_msg_an_params_set(uint32_t die, uint32_t ch, vega_intf_t intf, uint16_t value) {
  const uint32_t word = lane_word(intf, ch) | value;
  uint32_t reply[2] = {};
  return signal_request(die, "vega_mcu_msg_an_params_set", SendText::sending_request, 0x3e, &word, 1, reply, 2);
}

int vega_mcu_msg_an_port_shut_set(uint32_t die, uint32_t ch, vega_intf_t intf, uint8_t shut) {
  const uint32_t word = lane_word(intf, ch) | shut;
  uint32_t reply[2] = {};
  return signal_request(die, "vega_mcu_msg_an_port_shut_set", SendText::sending_request, 0x40, &word, 1, reply, 2);
}

int vega_an_set_tx_params(uint32_t die, uint32_t ch, vega_intf_t intf, uint16_t value) {
  uint32_t reply[2] = {};
  return leveled_request(die, an_level, "vega_mcu_msg_an_params_set", 0x3e, lane_word(intf, ch) | value, reply, 2);
}

int vega_an_set_port_shut(uint32_t die, uint32_t ch, vega_intf_t intf, uint8_t shut) {
  uint32_t reply[2] = {};
  return leveled_request(die, an_level, "vega_mcu_msg_an_port_shut_set", 0x40, lane_word(intf, ch) | shut, reply, 2);
}

int vega_an_get_lp_rx_params(uint32_t die, uint32_t ch, vega_intf_t intf, uint16_t *params) {
  const uint32_t c = vega_channel_rebase_to_ingress(ch, intf);
  if (fw_level(die) < an_level) return 0;
  DieLock lock(die);
  if (!lock.held()) return -1;
  const uint16_t fault = (vega_reg_channel_read(die, c, line_regs.rx_page) >> 13) & 1u;
  const uint16_t pause = (vega_reg_channel_read(die, c, line_regs.rx_page) >> 10) & 3u;
  *params = static_cast<uint16_t>(pause << 1 | fault);
  return lock.release() ? -1 : 0;
}

int vega_mcu_an_query_rx_lp_num_pages(uint32_t die, uint32_t ch, vega_intf_t intf, uint32_t *count) {
  const uint32_t word = (static_cast<uint32_t>(intf) & 0xffffu) << 16 | (ch & 0xffffu);
  uint32_t reply[3] = {};
  const int rc =
      signal_request(die, "vega_mcu_an_query_rx_lp_num_pages", SendText::sending_request, 0x42, &word, 1, reply, 3);
  if (rc == 0) *count = reply[0];
  return rc;
}

int vega_mcu_an_query_rx_lp_page(uint32_t die, uint32_t ch, vega_intf_t intf, uint32_t page, uint32_t *first,
                                 uint32_t *second) {
  const uint32_t word = (page & 0xffu) << 24 | (static_cast<uint32_t>(intf) & 0xffu) << 16 | (ch & 0xffffu);
  uint32_t reply[4] = {};
  const int rc =
      signal_request(die, "vega_mcu_an_query_rx_lp_page", SendText::sending_request, 0x44, &word, 1, reply, 4);
  if (rc == 0) {
    *first = reply[1];
    *second = reply[0];
  }
  return rc;
}

int vega_an_query_rx_lp_num_pages(uint32_t die, uint32_t ch, vega_intf_t intf, uint32_t *count) {
  if (fw_level(die) < pages_level) return 0;
  DieLock lock(die);
  if (!lock.held()) return -1;
  int rc = vega_mcu_an_query_rx_lp_num_pages(die, ch, intf, count);
  if (lock.release()) rc = -1;
  return rc;
}

int vega_an_query_rx_lp_page(uint32_t die, uint32_t ch, vega_intf_t intf, uint32_t page, uint32_t *first,
                             uint32_t *second) {
  if (fw_level(die) < pages_level) return 0;
  DieLock lock(die);
  if (!lock.held()) return -1;
  int rc = vega_mcu_an_query_rx_lp_page(die, ch, intf, page, first, second);
  if (lock.release()) rc = -1;
  return rc;
}

#ifdef VEGA_BUILD_V0
int vega_kran_get_an_result(uint32_t die, uint32_t channel, vega_intf_t intf, uint32_t result[2]) {
  const uint16_t v = status_read(die, channel, intf, &SideRegs::an_status);
  result[0] = (v >> 6) & 0xfu;
  result[1] = (v >> 4) & 3u;
  return 0;
}

uint32_t vega_kran_get_an_status(uint32_t die, uint32_t channel, vega_intf_t intf) {
  return (status_read(die, channel, intf, &SideRegs::an_status) & 0x0c00u) != 0 ? 1u : 0u;
}

int vega_kran_get_an_ability(uint32_t, uint32_t side, const vega_rules *rules, uint8_t abilities[8]) {
  const auto &an = (side == 1 ? rules->kran.line : rules->kran.host).an;
  if (raw(an.mode) != 0) return 0;
  const vega_kran_an_capability_t *slots[8] = {&an.an_10gbase_kr,  &an.an_25gbase_kr,   &an.an_40gbase_kr4,
                                               &an.an_40gbase_cr4, &an.an_50gbase_kr,   &an.an_100gbase_kr2,
                                               &an.an_100gbase_kr4, &an.an_200gbase_kr4};
  for (uint32_t i = 0; i < 8; ++i) abilities[i] = flag(slots[i]->advertize) ? 1 : 0;
  return 0;
}

uint32_t vega_kran_get_lt_enable_status(uint32_t die, uint32_t channel, vega_intf_t intf) {
  return (status_read(die, channel, intf, &SideRegs::lt_status) >> 15) & 1u;
}

uint32_t vega_kran_get_lt_status(uint32_t die, uint32_t channel, vega_intf_t intf) {
  return (status_read(die, channel, intf, &SideRegs::lt_status) >> 13) & 3u;
}

uint32_t vega_kran_get_an_enable_status(uint32_t die, uint32_t channel, vega_intf_t intf) {
  return (status_read(die, channel, intf, &SideRegs::an_status) >> 15) & 1u;
}
#else
int vega_kran_get_an_result(uint32_t die, uint32_t hrx, vega_intf_t intf, uint32_t *technology, uint32_t *fec) {
  if (hrx > 7) {
    ZERUD_LOG("vega_kran_get_an_result", "%s: [CRITICAL]hrx_channel cannot exceed maximum number of channels.\n");
    return -1;
  }
  vega_rules r;
  const int rc = rules_of(die, hrx, &r);
  const uint16_t v = vega_reg_channel_read(die, side_of(r, intf).an.master, regs_of(intf).an_status);
  *technology = (v >> 6) & 0xfu;
  *fec = (v >> 4) & 3u;
  return rc;
}

uint32_t vega_kran_get_an_status(uint32_t die, uint32_t hrx, vega_intf_t intf) {
  return (master_read(die, hrx, intf, &SideRegs::an_status) >> 10) & 7u;
}

int vega_kran_get_an_ability(uint32_t die, uint32_t hrx, vega_intf_t intf, uint8_t abilities[11]) {
  if (hrx > 7) {
    ZERUD_LOG("vega_kran_get_an_ability", "%s: [CRITICAL]hrx_channel cannot exceed maximum number of channels.\n");
    return -1;
  }
  vega_rules r;
  const int rc = rules_of(die, hrx, &r);
  const vega_kran_an_rules_t &an = side_of(r, intf).an;
  const vega_kran_an_capability_t *slots[11] = {
      &an.an_10gbase_kr,   &an.an_25gbase_kr,   &an.an_40gbase_kr4,  &an.an_40gbase_cr4,
      &an.an_50gbase_kr,   &an.an_50gbase_kr2,  &an.an_100gbase_kr2, &an.an_100gbase_kr4,
      &an.an_100gbase_cr4, &an.an_200gbase_kr4, &an.an_400gbase_kr8};
  const uint32_t mode = raw(an.mode);
  for (uint32_t i = 0; i < 11; ++i) {
    const bool named = mode == 0 ? i != 5 : mode == 1 ? (i == 1 || i == 5) : i == 10;
    if (named) abilities[i] = flag(slots[i]->advertize) ? 1 : 0;
  }
  return rc;
}

uint32_t vega_kran_get_lt_enable_status(uint32_t die, uint32_t hrx, vega_intf_t intf) {
  return (master_read(die, hrx, intf, &SideRegs::lt_status) >> 15) & 1u;
}

uint32_t vega_kran_get_lt_status(uint32_t die, uint32_t hrx, vega_intf_t intf) {
  return (master_read(die, hrx, intf, &SideRegs::lt_status) >> 13) & 3u;
}

#endif

// The state machines and the partner's base page are read only by the current build.
#ifndef VEGA_BUILD_V0
uint16_t vega_kran_get_an_fsm_state(uint32_t die, uint32_t ch, vega_intf_t intf) {
  return vega_reg_channel_read(die, ch, regs_of(intf).an_state);
}

uint16_t vega_kran_get_lt_fsm_state(uint32_t die, uint32_t ch, vega_intf_t intf) {
  return vega_reg_channel_read(die, ch, regs_of(intf).lt_state);
}

uint64_t vega_kran_get_base_page_codeword(uint32_t die, uint32_t hrx, vega_intf_t intf) {
  vega_rules r;
  rules_of(die, hrx, &r);
  const bool line = intf == VEGA_INTF_LRX || intf == VEGA_INTF_LTX;
  const bool rx = intf == VEGA_INTF_LRX || intf == VEGA_INTF_HRX;
  if (!line && !rx && intf != VEGA_INTF_HTX) return 0;
  const SideRegs &s = line ? line_regs : host_regs;
  const uint32_t low = rx ? s.rx_page : s.tx_page;
  const uint32_t m = (line ? r.kran.line : r.kran.host).an.master;
  const uint64_t high = vega_reg_channel_read(die, m, low + 2);
  const uint64_t middle = vega_reg_channel_read(die, m, low + 1);
  return high << 32 | middle << 16 | vega_reg_channel_read(die, m, low);
}

#endif

int vega_kran_status_summary_query_dump(uint32_t) { return -1; }

}  // extern "C"
