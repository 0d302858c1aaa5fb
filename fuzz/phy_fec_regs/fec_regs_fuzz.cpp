// FEC/PCS, status, checker and health registers filled by the fuzzer: the statistics query and its dumps, the
// interface and die-wide status, the health walk over fuzzer-chosen sections and channels, and the PRBS status
// and print run over them, within a bounded virtual time and leaving no die lock held; the sanitizers watch the
// rest (lanes 8-15 in source words, all-ones counters, any server-lane ID or checker status word).
//
// Input: [0] flags (bit 0 revision A, bit 1 bring interface 0 up first, bit 2 a PRBS31 partner on LRX 0),
// [1] health sections, [2] first channel, [3] last channel (0xff: 0xFFFFFFFF), [4] HRX interface and PRBS channel
// (low 3 bits each), then 4-byte records: a little-endian 16-bit register selector (an index into the registers
// below) and the 16-bit value the register then always reads.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/phy_common/phy_fuzz.h"
#include "tests/phy/support/fec_bringup.h"
#include "vega/vega.h"

namespace {

constexpr uint64_t budget_ns = 60ull * 1000000000ull;
// A stuck mailbox status word makes every request wait its whole time-out, as the library must: each such wait
// it reports widens the budget by that much, so only time no time-out explains counts against it.
constexpr uint64_t mailbox_timeout_ns = 1600ull * 5 * 1000000ull;

uint64_t mailbox_timeouts() {
  uint64_t n = 0;
  char name[64], text[16];
  for (size_t i = 0; i < hostos_phyhost_log_count(); ++i)
    if (hostos_phyhost_log_get(i, name, sizeof name, text, sizeof text) == 0 && strcmp(name, "vega_mcu_wait_mbox") == 0)
      ++n;
  return n;
}

using phyfuzz::check;
using phyfuzz::ctx;

std::vector<char> print_buffer(1 << 18);

// The registers the fuzzer may fill: firmware words, both FEC/PCS blocks, their lanes (both copies), the
// checkers and the PMD words the health check reads. A seed picks a register by its index here: keep the order.
// A name + 1 is the second word of a 32-bit pair the catalogue names by its first.
std::vector<uint32_t> build_registers() {
  std::vector<uint32_t> r;
  // Status, source and in-service words.
  for (uint32_t a = vreg::lrx_word; a <= vreg::in_service_ltx; ++a) r.push_back(a);
  for (uint32_t a : {vreg::fw_mode, vreg::fw_build, vreg::fw_major_minor, vreg::api_build, vreg::api_major_minor,
                     vreg::loop_counter, vreg::mcu_control, vreg::mbox_status, vreg::fw_status, vreg::chip_id_lo,
                     vreg::chip_id_hi})
    r.push_back(a);
  // Each FEC/PCS block's own words, the line block's address plus the host block's distance.
  const uint32_t host_fec = vreg::host_fec_bypass - vreg::fec_bypass;
  for (uint32_t side : {0u, host_fec})
    for (uint32_t a : {vreg::fec_reset, vreg::fec_bypass, vreg::fec_align_latched, vreg::fec_lane_up,
                       vreg::fec_snapshot, vreg::fec_idle_pair_enable, vreg::fec_idle_block_a, vreg::fec_idle_pair_a,
                       vreg::fec_idle_pair_a + 1, vreg::fec_idle_pair_b, vreg::fec_idle_pair_b + 1})
      r.push_back(side + a);
  const uint32_t lane_regs[] = {vreg::fec_align_select,          vreg::fec_server0,   vreg::fec_server2,
                                vreg::fec_server4,               vreg::fec_bip,       vreg::fec_block_corrected_a,
                                vreg::fec_block_corrected_a + 1, vreg::fec_block_codewords_a,
                                vreg::fec_block_codewords_a + 1, vreg::fec_control,   vreg::fec_config,
                                vreg::fec_codewords,             vreg::fec_codewords + 1,
                                vreg::fec_bins,                  vreg::fec_bins + 1,  vreg::fec_idle_lane,
                                vreg::fec_status,                vreg::fec_aligned_1g25,
                                vreg::fec_invalid_sh,            vreg::fec_invalid_bt, vreg::fec_bin_data,
                                vreg::fec_idle_lane_b,           vreg::fec_idle_lane_b + 1};
  const uint32_t chk_regs[] = {vreg::lrx_mode,          vreg::lrx_signal,         vreg::lrx_prbs_control,
                               vreg::lrx_prbs_errors_lo, vreg::lrx_prbs_errors_hi, vreg::lrx_prbs_bits,
                               vreg::lrx_prbs_bits + 1,  vreg::lrx_prbs_bits + 2,  vreg::lrx_prbs_status,
                               vreg::lrx_dsp_status,    vreg::lrx_pll_lock,       vreg::htx_pll_lock,
                               vreg::htx_word,          vreg::htx_encoding,       vreg::htx_alarm};
  for (uint32_t ch = 0; ch < 16; ++ch) {
    for (uint32_t base : lane_regs) r.push_back(vega_reg_channel_addr(0, ch, base));
    for (uint32_t base : chk_regs) r.push_back(vega_reg_channel_addr(0, ch, base));
  }
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 5) return 0;
  phyfuzz::attach_once();
  static const std::vector<uint32_t> registers = build_registers();
  hostos_retimer_die_cfg cfg = phyfuzz::fresh_die_cfg();
  cfg.rev_b = !(data[0] & 1);
  hostos_retimer_add_die(0, &cfg);
  phyfuzz::print_into(print_buffer.data(), print_buffer.size());
  if (data[0] & 2) vegatest::bring_up_fec(0, 1, VEGA_FEC_TYPE_RS544);
  if (data[0] & 4) hostos_retimer_partner_prbs(0, VEGA_INTF_LRX, 0, 7, 0);
  for (size_t i = 5; i + 4 <= size; i += 4) {
    const uint32_t sel = (data[i] | data[i + 1] << 8) % registers.size();
    hostos_retimer_stick(0, registers[sel], static_cast<uint16_t>(data[i + 2] | data[i + 3] << 8));
  }
  const uint32_t first = data[2], last = data[3] == 0xff ? 0xFFFFFFFFu : data[3];
  const uint32_t hrx = data[4] & 7u, ch = (data[4] >> 3) & 7u;

  const uint64_t t0 = hostos_clock_mono_ns();
  vega_fpcs_fec_stats_t s;
  for (uint32_t c = 0; c < 8; ++c)
    for (uint32_t intf : {1u, 4u}) {
      vega_fpcs_stats_snapshot(0, c, intf);
      vega_fpcs_fec_stats_query(0, c, intf, &s);
    }
  vega_fpcs_fec_stats_dump(0, ch, VEGA_INTF_LRX, &s);
  vega_fpcs_fec_stats_query_dump(0);
  vega_fpcs_bip_counters_query_dump(0);
  vega_fpcs_idle_monitor_status_query_dump(0);
  vega_interface_fpcs_status_query_dump(0, hrx);
  vega_interface_fpcs_check_for_loss_of_alignment(0, hrx);
  vega_fpcs_status_query_dump(0);
  ctx.print_buf_used = 0;
  vega_diags_check_status(0, first, last, data[1], true);
  vega_prbs_chk_status_t st;
  vega_rx_prbs_chk_status(0, ch, VEGA_INTF_LRX, &st);
  vega_rx_prbs_chk_status_print(0, ch, VEGA_INTF_LRX, &st);
  double a, b;
  vega_rx_prbs_ber(&st, &a, &b);
  check(hostos_clock_mono_ns() - t0 < budget_ns + mailbox_timeouts() * mailbox_timeout_ns);
  check(hostos_phyhost_total_depth() == 0);
  check(hostos_phyhost_underflows() == 0);
  ctx.print_buf = nullptr;
  return 0;
}
