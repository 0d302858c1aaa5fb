// The older build over a chip whose registers the fuzzer fills: the rules read-back (with its dump) and the six
// FEC/PCS dumps. Whatever the registers say (server lane ID 31, FEC states above 7, firmware states above 15,
// all-ones counters, a stuck mailbox), every text comes from inside its table (the sanitizers watch the reads),
// each dump's output stays within a fixed bound, the run ends within a bounded virtual time and no die lock is
// left held or released unheld.
//
// With bit 2 of the flags the health walk follows over the same registers, with one section of the host-writable
// check table edited first (section [1] % 8 takes field count [2] and every column width [1]; the table is put
// back afterwards) and channels [2] >> 3 to [2] & 31, or to 0xFFFFFFFF with bit 3: the walk keeps every check
// inside its cell and the columns inside the table, and ends.
//
// Input: [0] flags (bit 0 revision A, bit 1 bring interface 0 up on channels 0-1 first), [1] interface of the
// read-back and of the interface status, [2] channel of the record dump, then 4-byte records: a register kind
// (an index into the lists below), a channel 0-15, and the little-endian 16-bit value the register then always
// reads.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/phy_common/phy_fuzz.h"
#include "tests/phy/support/fec_bringup.h"
#include "vega/vega_v0.h"

namespace {

using phyfuzz::check;
using phyfuzz::ctx;

constexpr uint64_t budget_ns = 60ull * 1000000000ull;
// Each dump prints a fixed number of rows (the status table at most 16 with four server-lane rows each): none
// may print more than this, whatever the registers hold.
constexpr uint32_t dump_bound = 16384;

std::vector<char> print_buffer(1 << 18);

// Registers of a channel, addressed through the channel's rebase (channels 8-15 reach the other copy): FEC/PCS
// lanes, the PMD words of the status table and the lane registers the rules read-back reads. A seed picks a
// register by its index in these lists: keep the order. A name + 1 is the second word of a 32-bit pair the
// catalogue names by its first; the host FEC block's reset word is the line block's at the host block's distance.
constexpr uint32_t channel_regs[] = {
    vreg::fec_align_select, vreg::fec_server0,      vreg::fec_server2,       vreg::fec_server4,
    vreg::fec_bip,          vreg::fec_bip + 4,      vreg::fec_control,       vreg::fec_config,
    vreg::fec_codewords,    vreg::fec_codewords + 1, vreg::fec_corrected,    vreg::fec_uncorrected,
    vreg::fec_bins,         vreg::fec_bins + 1,     vreg::fec_idle_lane,     vreg::fec_aligned_1g25,
    vreg::fec_bin_data,     vreg::fec_idle_lane_b,  vreg::fec_idle_lane_b + 1, vreg::lrx_word,
    vreg::ingress_status,   vreg::lrx_signal,       vreg::lrx_dsp_status,    vreg::lrx_pll_lock,
    vreg::lrx_mode,         vreg::htx_pll_lock,     vreg::htx_word,          vreg::htx_encoding,
    vreg::htx_squelch,      vreg::htx_fir_control,  vreg::htx_fir_taps,      vreg::htx_fir_taps + 4,
    vreg::ltx_fir_control,  vreg::ltx_encoding,     vreg::ltx_fir_taps,      vreg::hrx_mode,
    vreg::hrx_ctle,         vreg::hrx_afe_older,    vreg::lrx_ctle,          vreg::lrx_afe_older,
};
// Registers of the die: firmware words (base + channel 0-7), the block registers of both directions, identity,
// status, mailbox level.
constexpr uint32_t word_regs[] = {vreg::ingress_source, vreg::egress_source, vreg::egress_status, vreg::hrx_word};
constexpr uint32_t host_fec = vreg::host_fec_bypass - vreg::fec_bypass;
constexpr uint32_t die_regs[] = {
    vreg::fec_reset,                vreg::fec_bypass,          vreg::fec_align_latched,   vreg::fec_idle_pair_enable,
    vreg::fec_idle_block_a,         vreg::fec_idle_pair_a,     vreg::fec_idle_pair_a + 1, vreg::fec_idle_pair_b,
    vreg::fec_idle_pair_b + 1,      vreg::fec_reset + host_fec, vreg::host_fec_bypass,   vreg::host_fec_align_latched,
    vreg::host_fec_idle_pair_enable, vreg::host_fec_idle_block_a, vreg::host_fec_idle_pair_a,
    vreg::host_fec_idle_pair_b + 1, vreg::chip_id_lo,          vreg::chip_id_hi,          vreg::fw_status,
    vreg::mbox_status,              vreg::fw_mode};

constexpr size_t n_channel = sizeof channel_regs / sizeof channel_regs[0];
constexpr size_t n_word = sizeof word_regs / sizeof word_regs[0];
constexpr size_t n_die = sizeof die_regs / sizeof die_regs[0];

uint32_t register_of(uint8_t kind, uint8_t channel) {
  const size_t k = kind % (n_channel + n_word + n_die);
  if (k < n_channel) return vega_reg_channel_addr(0, channel & 15u, channel_regs[k]);
  if (k < n_channel + n_word) return word_regs[k - n_channel] + (channel & 7u);
  return die_regs[k - n_channel - n_word];
}

// Runs one dump and checks its output stayed within the bound.
template <class F>
void bounded(F dump) {
  ctx.print_buf_used = 0;
  dump();
  check(ctx.print_buf_used <= dump_bound);
}

// The health walk over an edited check table, which is restored whatever the walk did.
void health_walk(uint8_t flags, uint8_t edit, uint8_t channels) {
  static const std::vector<vega_diag_section_t> saved(g_vega_diag_fields, g_vega_diag_fields + VEGA_DIAG_SECTIONS);
  vega_diag_section_t &sec = g_vega_diag_fields[edit % VEGA_DIAG_SECTIONS];
  sec.field_count = channels;
  for (vega_diag_field_t &f : sec.fields) f.width = edit;
  const uint32_t first = channels >> 3, last = (flags & 8) ? 0xFFFFFFFFu : channels & 31u;
  ctx.print_buf_used = 0;
  vega_diags_check_status(0, first, last, 0xff, true);
  check(ctx.print_buf_used <= ctx.print_buf_size);
  std::copy(saved.begin(), saved.end(), g_vega_diag_fields);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3) return 0;
  phyfuzz::attach_once();
  hostos_retimer_die_cfg cfg = phyfuzz::fresh_die_cfg();
  cfg.rev_b = !(data[0] & 1);
  phyfuzz::add_die(cfg);
  phyfuzz::print_into(print_buffer.data(), print_buffer.size());
  if (data[0] & 2) vegatest::bring_up_fec(0, 0x03, VEGA_FEC_TYPE_RS528);
  for (size_t i = 3; i + 4 <= size; i += 4)
    hostos_retimer_stick(0, register_of(data[i], data[i + 1]), static_cast<uint16_t>(data[i + 2] | data[i + 3] << 8));
  const uint32_t hrx = data[1], ch = data[2] & 7u;

  const uint64_t t0 = hostos_clock_mono_ns();
  vega_rules rules;
  vega_interface_rules_query(0, hrx, &rules);
  bounded([&] { vega_interface_rules_query_dump(0, hrx); });
  vega_fpcs_fec_stats_t s;
  memset(&s, 0, sizeof s);
  vega_fpcs_fec_stats_query(0, ch, VEGA_INTF_LRX, &s);
  bounded([&] { vega_fpcs_fec_stats_dump(0, ch, VEGA_INTF_LRX, &s); });
  bounded([] { vega_fpcs_fec_stats_query_dump(0); });
  bounded([] { vega_fpcs_status_query_dump(0); });
  bounded([] { vega_fpcs_bip_counters_query_dump(0); });
  bounded([] { vega_fpcs_idle_monitor_status_query_dump(0); });
  vega_fpcs_status_t st;
  bounded([&] { vega_interface_fpcs_status_dump(0, hrx, &st); });
  vega_interface_fpcs_check_for_loss_of_alignment(0, hrx);
  vega_interface_fpcs_clear_alignment_interrupts(0, hrx);
  if (data[0] & 4) health_walk(data[0], data[1], data[2]);
  check(hostos_clock_mono_ns() - t0 < budget_ns);
  check(hostos_phyhost_total_depth() == 0);
  check(hostos_phyhost_underflows() == 0);
  ctx.print_buf = nullptr;
  return 0;
}
