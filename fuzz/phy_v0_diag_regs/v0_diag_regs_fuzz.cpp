// The older build's dumps and pin, PRBS and interrupt operations over registers the fuzzer fills: crossbar
// selectors of any byte, firmware states, GPIO and clock-output fields, checker words, with fuzzer-chosen
// channels, pins, modes, table bounds and interface numbers. Each run ends within a bounded virtual time, never
// writes past the print buffer or the caller's arrays and leaves no die lock held; the sanitizers watch the rest.
//
// Input: [0] flags (bit 0 revision A, bit 1 a PRBS31 partner on the chosen receive channel, bit 2 the interrupt
// handler never acknowledges a pause, bit 3 the query says the handler is paused), [1] channel (bits 0-2), side
// (bit 3: HRX, else LRX; bit 4: crossbar dump of LTX first), [2] first and [3] last channel of the summary, [4]
// GPIO pin, [5-6] GPIO mode (little-endian), [7] HRX channel of the interface dump, [8] clock output, then 4-byte
// records: a little-endian 16-bit register selector (an index into the registers below) and the 16-bit value the
// register then always reads.
#include <cstdint>
#include <vector>

#include "fuzz/phy_common/phy_fuzz.h"
#include "vega/vega_v0.h"

namespace {

constexpr uint64_t budget_ns = 600ull * 1000000000ull;
constexpr size_t header = 9;

using phyfuzz::check;
using phyfuzz::ctx;

std::vector<char> print_buffer(1 << 18);

std::vector<uint32_t> build_registers() {
  std::vector<uint32_t> r;
  // A seed picks a register by its index here: keep the order.
  for (uint32_t a = vreg::xbar_thru_ltx; a <= vreg::ltx_clock; ++a) r.push_back(a);  // crossbar selects, clocks
  for (uint32_t k = 0; k < vreg::ltx_datapath_count; ++k) {
    r.push_back(vreg::ltx_datapath + k);
    r.push_back(vreg::htx_datapath + k);
  }
  for (uint32_t a : {vreg::ltx_gating, vreg::htx_gating, vreg::side_disable, vreg::package, vreg::clk_diffpn,
                     vreg::clk_gpio4, vreg::clk_gpio5, vreg::monclk_div, vreg::monclk, vreg::gpio_level,
                     vreg::gpio_pin_ctrl, vreg::chip_id_lo, vreg::chip_id_hi, vreg::fw_mode})
    r.push_back(a);
  const uint32_t gpio_last = vreg::gpio_mcu_inputs + vreg::gpio_mcu_inputs_count - 1;
  for (uint32_t a = vreg::gpio_direction; a <= gpio_last; ++a) r.push_back(a);  // GPIO fields
  const uint32_t states_last = vreg::hrx_word + vreg::hrx_word_count - 1;
  for (uint32_t a = vreg::lrx_word; a <= states_last; ++a) r.push_back(a);  // firmware states
  const uint32_t lane_regs[] = {vreg::lrx_prbs_control,   vreg::lrx_prbs_pattern,   vreg::lrx_prbs_aux,
                                vreg::lrx_signal,         vreg::lrx_prbs_status,    vreg::lrx_prbs_errors_lo,
                                vreg::lrx_prbs_errors_hi, vreg::lrx_prbs_bits,      vreg::lrx_prbs_bits + 1,
                                vreg::lrx_prbs_bits + 2,  vreg::htx_alarm,          vreg::ltx_alarm,
                                vreg::htx_prbs_control,   vreg::htx_squelch};
  for (uint32_t ch = 0; ch < 16; ++ch)
    for (uint32_t base : lane_regs) r.push_back(vega_reg_channel_addr(0, ch, base));
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < header) return 0;
  phyfuzz::attach_once();
  static const std::vector<uint32_t> registers = build_registers();
  hostos_retimer_die_cfg cfg = phyfuzz::fresh_die_cfg();
  cfg.rev_b = !(data[0] & 1);
  phyfuzz::add_die(cfg);
  phyfuzz::print_into(print_buffer.data(), print_buffer.size());
  const uint32_t ch = data[1] & 7u;
  const uint32_t rx = (data[1] & 8u) ? VEGA_INTF_HRX : VEGA_INTF_LRX;
  if (data[0] & 2) hostos_retimer_partner_prbs(0, rx, ch, 7, 0);
  if (data[0] & 4) hostos_retimer_pause_ack_delay(0, HOSTOS_RETIMER_EVENTS_INTERRUPTS, UINT32_MAX);
  vega_interrupt_events_t trig{};
  size_t records = 0;
  for (size_t i = header; i + 4 <= size; i += 4, ++records) {
    const uint32_t sel = (data[i] | data[i + 1] << 8) % registers.size();
    const uint16_t value = static_cast<uint16_t>(data[i + 2] | data[i + 3] << 8);
    hostos_retimer_stick(0, registers[sel], value);
    if (records < 8) trig.events[records] = value | static_cast<uint32_t>(value) << 16;
  }
  const uint32_t mode = data[5] | data[6] << 8;

  const uint64_t t0 = hostos_clock_mono_ns();
  vega_dbg_xbar_dump(0, (data[1] & 0x10u) ? VEGA_INTF_LTX : VEGA_INTF_HTX);
  vega_dbg_xbar_dump(0, (data[1] & 0x10u) ? VEGA_INTF_HTX : VEGA_INTF_LTX);
  vega_link_status_query_dump(0);
  vega_clkout_squelch(0, data[8], data[8] & 0x80u);
  vega_clkout_query_dump(0);
  ctx.print_buf_used = 0;
  vega_gpio_configure(0, data[4], mode);
  vega_gpio_query_dump(0);
  vega_prbs_chk_status_t status[8] = {};
  vega_rx_prbs_chk_status(0, ch, rx, &status[ch]);
  vega_rx_prbs_chk_status_print(0, ch, rx, &status[ch]);
  vega_rx_prbs_chk_summary_dump(0, rx, status, data[2], data[3]);
  ctx.print_buf_used = 0;
  vega_interrupt_events_t armed{}, fired{};
  vega_interrupts_query(0, &armed, &fired, data[0] & 8u ? 1 : 0);
  vega_interrupts_dump_interface(0, data[7], &armed, &fired);
  vega_interrupts_trigger(0, &trig);
  vega_dbg_fsm_query_dump(0);
  check(ctx.print_buf_used <= ctx.print_buf_size);
  check(hostos_clock_mono_ns() - t0 < budget_ns);
  check(hostos_phyhost_total_depth() == 0);
  check(hostos_phyhost_underflows() == 0);
  ctx.print_buf = nullptr;
  return 0;
}
