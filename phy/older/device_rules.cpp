// The device record of the older build: its defaults, and the two device-level calls that start a die and bring
// all of its channels up from one record.
#include <string.h>

#include "core/fields.h"
#include "core/internal.h"
#include "older/device_rules.h"
#include "vega/vega_v0.h"

namespace VEGA_NS {
namespace {

constexpr uint32_t side_disable = reg::side_disable;
constexpr uint32_t side_disable_settle_ms = 100;
constexpr uint32_t all_interfaces = 0xffffffffu;
constexpr uint32_t device_interface = 0;
constexpr uint16_t package_code_mask = 0x3f;

// Package code from the package register: codes 0-2 name packages 1-3, any other code none.
uint32_t package_of(uint16_t v) {
  const uint32_t code = v & package_code_mask;
  return code <= 2 ? code + 1 : 0;
}

void rx_entry_defaults(vega_rx_chan_rules_v0 &rx) {
  rx.gray_mapping = true;
  rx.ctle_code = 2;
  rx.afe_trim = VEGA_AFE_TRIM_NEG_4dB;
  rx.vga_tracking_en = true;
}

void tx_entry_defaults(vega_tx_chan_rules_v0 &tx) {
  tx.lut_mode = VEGA_TX_LUT_7TAP_LIN;
  tx.gray_mapping = true;
  tx.swing = 4;
  tx.main_tap = 1000;
  tx.inner_eye1 = 1000;
  tx.inner_eye2 = 2000;
}

// Enumerations and flags are copied as the bytes the caller left in them (any value passes on).

// One receive side of the interface record: the side's scalars from entry first, the CTLE code of that entry for
// every channel, the inversion bits from every entry.
void convert_rx(const vega_rx_chan_rules_v0 (&src)[device_channels], uint32_t first, vega_interface_rx_rules_t &rx) {
  const vega_rx_chan_rules_v0 &e = src[first];
  set_raw(rx.signalling, raw(e.signalling));
  set_raw(rx.dsp_mode, raw(e.dsp_mode));
  rx.gray_mapping = flag(e.gray_mapping);
  rx.dfe_precoder_en = flag(e.dfe_precoder_en);
  set_raw(rx.afe_trim, raw(e.afe_trim));
  rx.vga_tracking_en = flag(e.vga_tracking_en);
  rx.ac_coupling_bypass = flag(e.ac_coupling_bypass);
  rx.fec = e.fec;
  rx.invert_chan = 0;
  for (uint32_t k = 0; k < device_channels; ++k) {
    rx.ctle[k] = static_cast<uint8_t>(e.ctle_code);
    if (flag(src[k].invert)) rx.invert_chan |= static_cast<uint8_t>(1u << k);
  }
}

// One transmit side: scalars from entry first, squelch lock from the last channel, per-channel swing and taps.
void convert_tx(const vega_tx_chan_rules_v0 (&src)[device_channels], uint32_t first, vega_interface_tx_rules_t &tx) {
  const vega_tx_chan_rules_v0 &e = src[first];
  set_raw(tx.signalling, raw(e.signalling));
  set_raw(tx.lut_mode, raw(e.lut_mode));
  tx.gray_mapping = flag(e.gray_mapping);
  tx.precoder_en = flag(e.precoder_en);
  tx.const_vpk = flag(e.const_vpk);
  tx.fec = e.fec;
  tx.squelch_lock = flag(src[device_channels - 1].squelch_lock);
  tx.invert_chan = 0;
  for (uint32_t k = 0; k < device_channels; ++k) {
    const vega_tx_chan_rules_v0 &c = src[k];
    if (flag(c.invert)) tx.invert_chan |= static_cast<uint8_t>(1u << k);
    tx.swing[k] = static_cast<int16_t>(c.swing & 0xffffu);
    tx.pre_tap[k] = c.pre_tap;
    tx.main_tap[k] = c.main_tap;
    tx.post_tap[k] = c.post_tap;
    tx.inner_eye1[k] = c.inner_eye1;
    tx.inner_eye2[k] = c.inner_eye2;
  }
}

// The interface record of all channels that carries the device record. The quality check and the advanced words
// go with it, and the host sides take their scalars from the first channel the package bonds: entry 0 of a
// reverse gearbox's host side holds no rules.
void convert(const vega_device_rules_v0 &d, vega_rules &r) {
  memset(&r, 0, sizeof r);
  r.channels = vega_channels_t{0xff, 0xff, 0xff, 0xff};
  set_raw(r.operational_mode, raw(d.operational_mode));
  r.ref_clk = d.ref_clk;
  r.data_rate = d.data_rate;
  r.vddr_tx = d.vddr_tx;
  r.ieee_demap = flag(d.ieee_demap);
  r.lrx_qc = d.lrx_qc;
  r.advanced = d.advanced;
  r.xbar = d.xbar;
  const uint32_t host = device_first_host_channel(d);
  convert_rx(d.lrx, 0, r.lrx);
  convert_rx(d.hrx, host, r.hrx);
  convert_tx(d.htx, host, r.htx);
  convert_tx(d.ltx, 0, r.ltx);
  set_raw(r.hmux.mode, raw(d.hmux.mode));
  set_raw(r.hmux.default_position, raw(d.hmux.default_position));
  r.hmux.broadcast_enable = flag(d.hmux.broadcast_enable);
  set_raw(r.hmux.pattern_sel, raw(d.hmux.pattern_sel));
}

}  // namespace
}  // namespace VEGA_NS

using namespace VEGA_NS;

extern "C" {

int vega_rules_set_default(uint32_t die, vega_operational_mode mode, vega_device_rules_v0 *rules) {
  if (!rules) {
    ZERUD_LOG("vega_rules_set_default", "%s: [CRITICAL]rules cannot be NULL!\n");
    return -1;
  }
  memset(rules, 0, sizeof *rules);
  rules->package = package_of(vega_reg_read(die, reg::package));
  rules->operational_mode = mode;
  rules->ref_clk_mode = 0;
  rules->ref_clk = 156250;
  rules->data_rate = 26562500;
  rules->lrx_qc.dis = true;
  rules->lrx_qc.ber_threshold = 6;  // 1e-2
  rules->lrx_qc.snr_threshold = 17000;
  rules->lrx_qc.slicer_err_limit = 80;
  rules->show_debug_info = true;
  rules->fw_dwld_timeout = 5000;
  rules->ieee_demap = true;
  rules->fw_warn_if_mismatched = true;
  const uint32_t host = device_first_host_channel(*rules);
  for (uint32_t k = 0; k < device_channels; ++k) rx_entry_defaults(rules->lrx[k]);
  for (uint32_t k = host; k < device_channels; ++k) rx_entry_defaults(rules->hrx[k]);
  for (uint32_t k = 0; k < device_channels; ++k) tx_entry_defaults(rules->ltx[k]);
  for (uint32_t k = host; k < device_channels; ++k) tx_entry_defaults(rules->htx[k]);
  rules->advanced.lrx_timeout = 1024;
  rules->advanced.lrx_threshold = 12;
  return 0;
}

int vega_init(uint32_t die, const vega_device_rules_v0 *rules) {
  static const char *const name = "vega_init";
  if (!rules) {
    ZERUD_LOG(name, "%s: [CRITICAL]rules cannot be NULL!\n");
    return -1;
  }
  vega_init_api_version(die);
  DieLock lock(die);
  if (!lock.held()) return -1;
  vega_reg_write(die, side_disable, 0);
  ZERUD_MDELAY(side_disable_settle_ms);
  int rc = vega_mcu_block_application_mode(die, static_cast<int32_t>(rules->fw_dwld_timeout));
  if (rc) {
    ZERUD_LOG(name, "%s: [CRITICAL]Cannot run vega_init unless the device %d is in application FW mode\n",
              static_cast<int>(die));
  } else {
    if (flag(rules->fw_warn_if_mismatched)) vega_check_firmware_version(die);
    rc = vega_mcu_msg_vega_init(die, all_interfaces);
  }
  if (lock.release()) rc = -1;
  return rc;
}

int vega_enter_operational_state(uint32_t die, const vega_device_rules_v0 *rules) {
  if (!rules) {
    ZERUD_LOG("vega_enter_operational_state", "%s: [CRITICAL]rules cannot be NULL!\n");
    return -1;
  }
  vega_rules r;
  convert(*rules, r);
  if (flag(rules->show_debug_info)) vega_dbg_dump_rules(die, rules);
  DieLock lock(die);
  if (!lock.held()) return -1;
  const int r1 = vega_rules_send(die, &r);
  const int r2 = vega_mcu_msg_vega_enter_operational_state(die, device_interface, &r);
  if (lock.release()) return -1;
  return r1 | r2;
}

}  // extern "C"
