// The register catalogue against the numbers the chip's other tests and the simulated retimer pin: a row moved or
// renamed in vega_registers.catalogue fails here before it reaches a register access.
#include <stdint.h>

#include <iterator>
#include <vector>

#include "vega_test.h"

namespace {

// Compares the named constants for register addresses, field masks, side pairs and blocks with
// numbers written out a second time by hand. Most tests are a table of rows, each with a label,
// the constant and its pinned value, and a loop that reports each mismatch under its label. The
// last two tests go further and call the library's channel lookup and address translation, the
// very last against the simulated chip's own decoding. The tests share no state and can run in any
// order. An intended change of the register map has to be made both in the catalogue and here.
TEST(RegisterMap, AddressesPinnedByTheChipTests) {
  struct Row {
    // Free text for the failure message; nothing ties it to the constant beside it, so keep the
    // two in step when adding a row.
    const char *name;
    // The first value comes from the catalogue and the second is typed in. Deriving the pinned one
    // from another constant would make the row pass whatever the catalogue says.
    uint32_t address, pinned;
  } rows[] = {
      {"top_control", vreg::top_control, 0x80000},   {"chip_id_lo", vreg::chip_id_lo, 0x80002},
      {"chip_id_hi", vreg::chip_id_hi, 0x80003},     {"iram_crc_lo", vreg::iram_crc_lo, 0x80007},
      {"package", vreg::package, 0x1e0004},          {"mcu_run", vreg::mcu_run, 0x1ee000},
      {"mcu_control", vreg::mcu_control, 0x1ee001},  {"mcu_scratch_a", vreg::mcu_scratch_a, 0x1ee004},
      {"mcu_scratch_b", vreg::mcu_scratch_b, 0x1ee005}, {"pif_burst", vreg::pif_burst, 0x1ee006},
      {"mbox_status", vreg::mbox_status, 0x1ee00b},  {"pif_ctrl_a", vreg::pif_ctrl_a, 0x1ee033},
      {"pif_ctrl_b", vreg::pif_ctrl_b, 0x1ee034},    {"pif_addr_lo", vreg::pif_addr_lo, 0x1ee035},
      {"pif_addr_hi", vreg::pif_addr_hi, 0x1ee036},  {"pif_wdata", vreg::pif_wdata, 0x1ee037},
      {"pif_wdata_hi", vreg::pif_wdata_hi, 0x1ee038}, {"pif_rdata", vreg::pif_rdata, 0x1ee039},
      {"pif_status", vreg::pif_status, 0x1ee03b},    {"fw_build", vreg::fw_build, 0x1ee052},
      {"fw_major_minor", vreg::fw_major_minor, 0x1ee053}, {"boot_status", vreg::boot_status, 0x1ee054},
      {"api_build", vreg::api_build, 0x1ee05e},      {"api_major_minor", vreg::api_major_minor, 0x1ee05f},
      {"boot_version", vreg::boot_version, 0x1ee060}, {"fw_mode", vreg::fw_mode, 0x1ee061},
      {"boot_config", vreg::boot_config, 0x1ee062},  {"loop_counter", vreg::loop_counter, 0x1ee064},
      {"fw_info_offset", vreg::fw_info_offset, 0x1ee065}, {"fw_status", vreg::fw_status, 0x1ee068},
      {"lrx_word", vreg::lrx_word, 0x1ee06a},        {"hrx_word", vreg::hrx_word, 0x1ee072},
      {"ingress_status", vreg::ingress_status, 0x1ee07a}, {"ingress_source", vreg::ingress_source, 0x1ee082},
      {"egress_status", vreg::egress_status, 0x1ee08a}, {"egress_source", vreg::egress_source, 0x1ee092},
      {"iram_crc_hi", vreg::iram_crc_hi, 0x1ee09a},  {"in_service_hrx", vreg::in_service_hrx, 0x1ee09e},
      {"in_service_htx", vreg::in_service_htx, 0x1ee09f}, {"in_service_lrx", vreg::in_service_lrx, 0x1ee0a0},
      {"in_service_ltx", vreg::in_service_ltx, 0x1ee0a1}, {"pc_lo", vreg::pc_lo, 0x1ee0a2},
      {"pc_hi", vreg::pc_hi, 0x1ee0a3},              {"mbox_send", vreg::mbox_send, 0x1ee400},
      {"mbox_recv", vreg::mbox_recv, 0x1ee800},
  };
  // EXPECT rather than ASSERT lets the loop finish, so one run lists every row that moved.
  for (const Row &r : rows) EXPECT_EQ(r.address, r.pinned) << r.name;
}

// The lane blocks (transmit, receive, FEC/PCS), the pins and clocks, the SPI master and the MCU's other words, as
// the lane, PRBS, FEC, pin, SPI and health tests and the simulated retimer pin them.
TEST(RegisterMap, LaneBlockAddressesPinnedByTheChipTests) {
  // For a register of several words or lanes, the row pins the base address only. The word count
  // and spacing of some registers are checked in the second table of this test, and lane spacing
  // in the channel block test. A new register therefore needs a row here, and one there too if
  // tests reach past its first word.
  struct Row {
    const char *name;
    uint32_t address, pinned;
  } rows[] = {
      {"side_disable", vreg::side_disable, 0x1e000a},
      {"clk_diffpn", vreg::clk_diffpn, 0x1e000e},
      {"clk_gpio4", vreg::clk_gpio4, 0x1e000f},
      {"clk_gpio5", vreg::clk_gpio5, 0x1e0010},
      {"gpio_direction", vreg::gpio_direction, 0x1e0013},
      {"gpio_out", vreg::gpio_out, 0x1e0014},
      {"gpio_source_lo", vreg::gpio_source_lo, 0x1e0016},
      {"gpio_source_hi", vreg::gpio_source_hi, 0x1e0017},
      {"gpio_source_intrn", vreg::gpio_source_intrn, 0x1e0018},
      {"gpio_select", vreg::gpio_select, 0x1e0019},
      {"gpio_mcu_inputs", vreg::gpio_mcu_inputs, 0x1e001a},
      {"gpio_level", vreg::gpio_level, 0x1e001f},
      {"gpio_trigger", vreg::gpio_trigger, 0x1e0020},
      {"monclk_div", vreg::monclk_div, 0x1e0031},
      {"monclk", vreg::monclk, 0x1e0032},
      {"gpio_pin_ctrl", vreg::gpio_pin_ctrl, 0x1e0044},
      {"operational_request", vreg::operational_request, 0x1e005d},
      {"xbar_thru_ltx", vreg::xbar_thru_ltx, 0x1e0096},
      {"xbar_loop_htx", vreg::xbar_loop_htx, 0x1e0098},
      {"xbar_thru_htx", vreg::xbar_thru_htx, 0x1e009a},
      {"xbar_loop_ltx", vreg::xbar_loop_ltx, 0x1e009c},
      {"htx_clock", vreg::htx_clock, 0x1e009e},
      {"ltx_clock", vreg::ltx_clock, 0x1e009f},
      {"ltx_datapath", vreg::ltx_datapath, 0x1e1003},
      {"ltx_gating", vreg::ltx_gating, 0x1e100b},
      {"ltx_encoding", vreg::ltx_encoding, 0x1e1102},
      {"ltx_test_gen", vreg::ltx_test_gen, 0x1e1107},
      {"ltx_squelch", vreg::ltx_squelch, 0x1e1117},
      {"ltx_fir_control", vreg::ltx_fir_control, 0x1e1125},
      {"ltx_fir_taps", vreg::ltx_fir_taps, 0x1e1126},
      {"ltx_word", vreg::ltx_word, 0x1e112b},
      {"ltx_alarm", vreg::ltx_alarm, 0x1e112d},
      {"ltx_pll_gate", vreg::ltx_pll_gate, 0x1e1b00},
      {"ltx_pll_lock", vreg::ltx_pll_lock, 0x1e1b0d},
      {"ltx_pll_lock_detect", vreg::ltx_pll_lock_detect, 0x1e1b0e},
      {"htx_datapath", vreg::htx_datapath, 0x1e2803},
      {"htx_gating", vreg::htx_gating, 0x1e280b},
      {"htx_prbs_path", vreg::htx_prbs_path, 0x1e2900},
      {"htx_prbs_update", vreg::htx_prbs_update, 0x1e2901},
      {"htx_encoding", vreg::htx_encoding, 0x1e2902},
      {"htx_prbs_control", vreg::htx_prbs_control, 0x1e2907},
      {"htx_prbs_fixed_a", vreg::htx_prbs_fixed_a, 0x1e2908},
      {"htx_prbs_fixed_b", vreg::htx_prbs_fixed_b, 0x1e290c},
      {"htx_prbs_commit", vreg::htx_prbs_commit, 0x1e2911},
      {"htx_inject_control", vreg::htx_inject_control, 0x1e2915},
      {"htx_inject_values", vreg::htx_inject_values, 0x1e2916},
      {"htx_squelch", vreg::htx_squelch, 0x1e2917},
      {"htx_lut_control", vreg::htx_lut_control, 0x1e2919},
      {"htx_demap", vreg::htx_demap, 0x1e291a},
      {"htx_coeff_access", vreg::htx_coeff_access, 0x1e291b},
      {"htx_coeff_read", vreg::htx_coeff_read, 0x1e291c},
      {"htx_lut_addr", vreg::htx_lut_addr, 0x1e291d},
      {"htx_lut_data", vreg::htx_lut_data, 0x1e291f},
      {"htx_fir_control", vreg::htx_fir_control, 0x1e2925},
      {"htx_fir_taps", vreg::htx_fir_taps, 0x1e2926},
      {"htx_word", vreg::htx_word, 0x1e292b},
      {"htx_alarm", vreg::htx_alarm, 0x1e292d},
      {"htx_pll_gate", vreg::htx_pll_gate, 0x1e3300},
      {"htx_pll_lock", vreg::htx_pll_lock, 0x1e330d},
      {"htx_pll_lock_detect", vreg::htx_pll_lock_detect, 0x1e330e},
      {"lrx_mode_even", vreg::lrx_mode_even, 0x1e4017},
      {"lrx_mode_odd", vreg::lrx_mode_odd, 0x1e4018},
      {"lrx_pll_gate", vreg::lrx_pll_gate, 0x1e4100},
      {"lrx_pll_lock", vreg::lrx_pll_lock, 0x1e410d},
      {"lrx_pll_lock_detect", vreg::lrx_pll_lock_detect, 0x1e410e},
      {"lrx_afe", vreg::lrx_afe, 0x1e4173},
      {"lrx_prbs_armed", vreg::lrx_prbs_armed, 0x1e4201},
      {"lrx_mode", vreg::lrx_mode, 0x1e4202},
      {"lrx_dsp_status", vreg::lrx_dsp_status, 0x1e4206},
      {"lrx_mu_c", vreg::lrx_mu_c, 0x1e420a},
      {"lrx_mu_b", vreg::lrx_mu_b, 0x1e420b},
      {"lrx_ffe_select", vreg::lrx_ffe_select, 0x1e4217},
      {"lrx_ffe_value", vreg::lrx_ffe_value, 0x1e4218},
      {"lrx_monitor_config", vreg::lrx_monitor_config, 0x1e4229},
      {"lrx_mse", vreg::lrx_mse, 0x1e422a},
      {"lrx_capture_mode", vreg::lrx_capture_mode, 0x1e422b},
      {"lrx_relock", vreg::lrx_relock, 0x1e422d},
      {"lrx_signal", vreg::lrx_signal, 0x1e422e},
      {"lrx_mu_h", vreg::lrx_mu_h, 0x1e423c},
      {"lrx_mu_f", vreg::lrx_mu_f, 0x1e423d},
      {"lrx_eye", vreg::lrx_eye, 0x1e423f},
      {"lrx_mu_d", vreg::lrx_mu_d, 0x1e4245},
      {"lrx_mu_e", vreg::lrx_mu_e, 0x1e424e},
      {"lrx_mu_g", vreg::lrx_mu_g, 0x1e4252},
      {"lrx_demap", vreg::lrx_demap, 0x1e4255},
      {"lrx_dsp_state", vreg::lrx_dsp_state, 0x1e4256},
      {"lrx_ffe_old", vreg::lrx_ffe_old, 0x1e426c},
      {"lrx_prbs_control", vreg::lrx_prbs_control, 0x1e4292},
      {"lrx_prbs_pattern", vreg::lrx_prbs_pattern, 0x1e4293},
      {"lrx_prbs_aux", vreg::lrx_prbs_aux, 0x1e4294},
      {"lrx_prbs_errors_lo", vreg::lrx_prbs_errors_lo, 0x1e4295},
      {"lrx_prbs_errors_hi", vreg::lrx_prbs_errors_hi, 0x1e4296},
      {"lrx_prbs_bits", vreg::lrx_prbs_bits, 0x1e4297},
      {"lrx_prbs_status", vreg::lrx_prbs_status, 0x1e429c},
      {"lrx_mu_a", vreg::lrx_mu_a, 0x1e429d},
      {"lrx_capture_mask_a", vreg::lrx_capture_mask_a, 0x1e42d8},
      {"lrx_capture_mask_b", vreg::lrx_capture_mask_b, 0x1e42d9},
      {"lrx_strobe", vreg::lrx_strobe, 0x1e4400},
      {"lrx_monitor", vreg::lrx_monitor, 0x1e4401},
      {"lrx_afe_older", vreg::lrx_afe_older, 0x1e4402},
      {"lrx_position", vreg::lrx_position, 0x1e4405},
      {"lrx_ctle", vreg::lrx_ctle, 0x1e4507},
      {"line_capture", vreg::line_capture, 0x1e8700},
      {"line_histogram", vreg::line_histogram, 0x1e8709},
      {"line_qc_status", vreg::line_qc_status, 0x1e870e},
      {"fec_reset", vreg::fec_reset, 0x1e8800},
      {"fec_bypass", vreg::fec_bypass, 0x1e8801},
      {"fec_align_latched", vreg::fec_align_latched, 0x1e8805},
      {"fec_lane_up", vreg::fec_lane_up, 0x1e8807},
      {"fec_align_select", vreg::fec_align_select, 0x1e8820},
      {"fec_server0", vreg::fec_server0, 0x1e8825},
      {"fec_server2", vreg::fec_server2, 0x1e8826},
      {"fec_server4", vreg::fec_server4, 0x1e8827},
      {"fec_bip", vreg::fec_bip, 0x1e8828},
      {"fec_block_corrected_a", vreg::fec_block_corrected_a, 0x1e882d},
      {"fec_block_uncorrected_a", vreg::fec_block_uncorrected_a, 0x1e882f},
      {"fec_block_corrected_b", vreg::fec_block_corrected_b, 0x1e8831},
      {"fec_block_uncorrected_b", vreg::fec_block_uncorrected_b, 0x1e8833},
      {"fec_block_codewords_a", vreg::fec_block_codewords_a, 0x1e8835},
      {"fec_block_codewords_b", vreg::fec_block_codewords_b, 0x1e8837},
      {"fec_idle_pair_enable", vreg::fec_idle_pair_enable, 0x1e8980},
      {"fec_idle_block_a", vreg::fec_idle_block_a, 0x1e8985},
      {"fec_snapshot", vreg::fec_snapshot, 0x1e8997},
      {"fec_idle_pair_a", vreg::fec_idle_pair_a, 0x1e89b6},
      {"fec_idle_pair_b", vreg::fec_idle_pair_b, 0x1e89b8},
      {"fec_control", vreg::fec_control, 0x1e89c0},
      {"fec_config", vreg::fec_config, 0x1e89c1},
      {"fec_codewords", vreg::fec_codewords, 0x1e89c7},
      {"fec_corrected", vreg::fec_corrected, 0x1e89c9},
      {"fec_uncorrected", vreg::fec_uncorrected, 0x1e89cb},
      {"fec_bins", vreg::fec_bins, 0x1e89cd},
      {"fec_idle_lane", vreg::fec_idle_lane, 0x1e89dd},
      {"fec_status", vreg::fec_status, 0x1e89e1},
      {"fec_aligned_1g25", vreg::fec_aligned_1g25, 0x1e89e3},
      {"fec_invalid_sh", vreg::fec_invalid_sh, 0x1e89ea},
      {"fec_invalid_bt", vreg::fec_invalid_bt, 0x1e89eb},
      {"fec_bin_index", vreg::fec_bin_index, 0x1e89f0},
      {"fec_bin_data", vreg::fec_bin_data, 0x1e89f1},
      {"fec_idle_lane_b", vreg::fec_idle_lane_b, 0x1e89f2},
      {"hrx_mode_even", vreg::hrx_mode_even, 0x1e9017},
      {"hrx_mode_odd", vreg::hrx_mode_odd, 0x1e9018},
      {"hrx_pll_gate", vreg::hrx_pll_gate, 0x1e9100},
      {"hrx_pll_lock", vreg::hrx_pll_lock, 0x1e910d},
      {"hrx_pll_lock_detect", vreg::hrx_pll_lock_detect, 0x1e910e},
      {"hrx_afe", vreg::hrx_afe, 0x1e9173},
      {"hrx_mode", vreg::hrx_mode, 0x1e9202},
      {"hrx_dsp_status", vreg::hrx_dsp_status, 0x1e9206},
      {"hrx_relock", vreg::hrx_relock, 0x1e922d},
      {"hrx_signal", vreg::hrx_signal, 0x1e922e},
      {"hrx_eye", vreg::hrx_eye, 0x1e923f},
      {"hrx_ffe_old", vreg::hrx_ffe_old, 0x1e926c},
      {"hrx_afe_older", vreg::hrx_afe_older, 0x1e9402},
      {"hrx_ctle", vreg::hrx_ctle, 0x1e9507},
      {"host_capture", vreg::host_capture, 0x1ed700},
      {"host_histogram", vreg::host_histogram, 0x1ed709},
      {"host_qc_status", vreg::host_qc_status, 0x1ed70e},
      {"host_fec_bypass", vreg::host_fec_bypass, 0x1ed801},
      {"host_fec_align_latched", vreg::host_fec_align_latched, 0x1ed805},
      {"host_fec_lane_up", vreg::host_fec_lane_up, 0x1ed807},
      {"host_fec_server0", vreg::host_fec_server0, 0x1ed825},
      {"host_fec_idle_pair_enable", vreg::host_fec_idle_pair_enable, 0x1ed980},
      {"host_fec_idle_block_a", vreg::host_fec_idle_block_a, 0x1ed985},
      {"host_fec_snapshot", vreg::host_fec_snapshot, 0x1ed997},
      {"host_fec_idle_pair_a", vreg::host_fec_idle_pair_a, 0x1ed9b6},
      {"host_fec_idle_pair_b", vreg::host_fec_idle_pair_b, 0x1ed9b8},
      {"host_hmux_fsm", vreg::host_hmux_fsm, 0x1ed9de},
      {"host_fec_status", vreg::host_fec_status, 0x1ed9e1},
      {"host_fec_aligned_1g25", vreg::host_fec_aligned_1g25, 0x1ed9e3},
      {"mdio_error_lo", vreg::mdio_error_lo, 0x1ee02a},
      {"mdio_error_hi", vreg::mdio_error_hi, 0x1ee02b},
      {"health_self", vreg::health_self, 0x1ee04d},
      {"qc_control", vreg::qc_control, 0x1ee04e},
      {"qc_counts", vreg::qc_counts, 0x1ee067},
      {"spi_control", vreg::spi_control, 0x1ef800},
      {"spi_status", vreg::spi_status, 0x1ef802},
      {"spi_setup_a", vreg::spi_setup_a, 0x1ef80a},
      {"spi_setup_dir", vreg::spi_setup_dir, 0x1ef80c},
      {"spi_tx_fifo", vreg::spi_tx_fifo, 0x1ef80e},
      {"spi_rx_fifo", vreg::spi_rx_fifo, 0x1ef810},
      {"spi_setup_len", vreg::spi_setup_len, 0x1ef814},
      {"spi_setup_b", vreg::spi_setup_b, 0x1ef816},
  };
  // A shifted group shows as a run of failures with the same difference, which points to a moved
  // block rather than to a single wrong row.
  for (const Row &r : rows) EXPECT_EQ(r.address, r.pinned) << r.name;
  // Registers of several words: the copies the tests reach past the first.
  struct Copies {
    const char *name;
    // Word n lies at address + n * stride, for n below count. For fec_bins that is 8 words 2
    // apart: from 0x1e89cd the last one starts at 0x1e89db, and the next step, 0x1e89dd, is
    // already fec_idle_lane. A stride of 1 would read between the bins, and a count of 9 would run
    // into that neighbour.
    uint32_t count, stride, pinned_count, pinned_stride;
  } copies[] = {
      {"gpio_mcu_inputs", vreg::gpio_mcu_inputs_count, vreg::gpio_mcu_inputs_stride, 3, 1},
      {"ltx_datapath", vreg::ltx_datapath_count, vreg::ltx_datapath_stride, 8, 1},
      {"htx_prbs_fixed_a", vreg::htx_prbs_fixed_a_count, vreg::htx_prbs_fixed_a_stride, 4, 1},
      {"htx_fir_taps", vreg::htx_fir_taps_count, vreg::htx_fir_taps_stride, 5, 1},
      {"lrx_prbs_bits", vreg::lrx_prbs_bits_count, vreg::lrx_prbs_bits_stride, 3, 1},
      {"fec_bip", vreg::fec_bip_count, vreg::fec_bip_stride, 5, 1},
      {"fec_bins", vreg::fec_bins_count, vreg::fec_bins_stride, 8, 2},
      {"line_capture", vreg::line_capture_count, vreg::line_capture_stride, 8, 1},
      {"spi_rx_fifo", vreg::spi_rx_fifo_count, vreg::spi_rx_fifo_stride, 2, 1},
  };
  for (const Copies &c : copies) {
    // Count and stride are checked separately, so the message tells whether a register lost words
    // or had its words spread differently.
    EXPECT_EQ(c.count, c.pinned_count) << c.name;
    EXPECT_EQ(c.stride, c.pinned_stride) << c.name;
  }
  // The receive copies lie 0x5000 apart, the transmit ones 0x1800, as the register layer's channel blocks say.
  for (vmap::SidePair p : {vside::rx_mode, vside::rx_signal, vside::rx_ctle, vside::fec_status,
                         vside::fec_snapshot, vside::capture})
    EXPECT_EQ(p.host - p.line, 0x5000u) << std::hex << p.line;
  // Both addresses are pinned in the table above (0x1e292b - 0x1e112b = 0x1800). Stating the
  // distance as well records a rule: channel blocks 4 and 11 use +0x1800 and -0x1800 to get from
  // one side to the other, so a register moved on one side alone breaks that step.
  EXPECT_EQ(vreg::htx_word - vreg::ltx_word, 0x1800u);
  EXPECT_EQ(vreg::htx_fir_control - vreg::ltx_fir_control, 0x1800u);
}

// Lane fields the library decodes and the simulated retimer models.
TEST(RegisterMap, LaneFieldsPinnedByTheChipTests) {
  // mask() gives the bits in their place in the 16-bit register, not shifted down to bit 0.
  // lrx_mode.dsp_mode is 0x03c0, that is bits 6-9, directly below nrz at bit 10 and above prbs_arm
  // at bit 4. lrx_ctle.value is 0x003f, so it can hold 0 to 63.
  struct Row {
    const char *name;
    uint16_t mask, pinned;
  } rows[] = {
      {"lrx_mode.rc", vfield::lrx_mode::rc.mask(), 0x0008},
      {"lrx_mode.prbs_arm", vfield::lrx_mode::prbs_arm.mask(), 0x0010},
      {"lrx_mode.dsp_mode", vfield::lrx_mode::dsp_mode.mask(), 0x03c0},
      {"lrx_mode.nrz", vfield::lrx_mode::nrz.mask(), 0x0400},
      {"lrx_signal.detect", vfield::lrx_signal::detect.mask(), 0x0008},
      {"lrx_dsp_status.ready", vfield::lrx_dsp_status::ready.mask(), 0x0002},
      {"lrx_prbs_status.locked", vfield::lrx_prbs_status::locked.mask(), 0x8000},
      {"lrx_ctle.value", vfield::lrx_ctle::value.mask(), 0x003f},
      {"htx_prbs_path.generator", vfield::htx_prbs_path::generator.mask(), 0x0008},
      {"htx_prbs_path.injection", vfield::htx_prbs_path::injection.mask(), 0x0040},
      {"htx_squelch.txd", vfield::htx_squelch::txd.mask(), 0x0001},
      {"fec_bypass.latch_blocks", vfield::fec_bypass::latch_blocks.mask(), 0x0800},
      {"fec_server0.aligned", vfield::fec_server0::aligned.mask(), 0x8000},
      {"fec_status.lane_up", vfield::fec_status::lane_up.mask(), 0x0001},
      {"gpio_source_hi.los_pin", vfield::gpio_source_hi::los_pin.mask(), 0xf000},
      {"monclk.enable", vfield::monclk::enable.mask(), 0x8000},
      {"operational_request.pending", vfield::operational_request::pending.mask(), 0x8000},
      {"mcu_run.spi_master_reset", vfield::mcu_run::spi_master_reset.mask(), 0x0004},
  };
  // A mask pins position and width at once: a field that is moved, widened or narrowed no longer
  // matches.
  for (const Row &r : rows) EXPECT_EQ(r.mask, r.pinned) << r.name;
}

// The AN/LT registers of lane 0 of each side, as the AN tests and the simulated link partner pin them.
TEST(RegisterMap, SidePairsPinnedByTheAnTests) {
  // The distance between the two sides depends on the block a register lies in. an_status,
  // lt_status, lt_state and rx_page are in receive blocks, 0x5000 apart (0x1e4a16 and 0x1e9a16).
  // an_state and tx_page are in transmit blocks, 0x1800 apart (0x1e2213 and 0x1e3a13). Code that
  // needs the host address should take it from the pair and not add one fixed offset.
  struct Row {
    const char *name;
    vmap::SidePair pair;
    uint32_t line, host;
  } rows[] = {
      {"an_status", vside::an_status, 0x1e4a16, 0x1e9a16}, {"lt_status", vside::lt_status, 0x1e4a4a, 0x1e9a4a},
      {"lt_state", vside::lt_state, 0x1e4a4b, 0x1e9a4b},   {"an_state", vside::an_state, 0x1e2213, 0x1e3a13},
      {"rx_page", vside::rx_page, 0x1e4a0d, 0x1e9a0d},     {"tx_page", vside::tx_page, 0x1e220a, 0x1e3a0a},
  };
  for (const Row &r : rows) {
    // Line and host are checked on their own, because a pair whose two sides moved together would
    // still keep the right distance.
    EXPECT_EQ(r.pair.line, r.line) << r.name;
    EXPECT_EQ(r.pair.host, r.host) << r.name;
  }
  // A page takes three words, and the two next-page registers follow at +3 and +6. A different
  // word count would make a loop over the page read into the next-page message or stop short of
  // it.
  EXPECT_EQ(vreg::line_rx_page_count, 3u);
  EXPECT_EQ(vreg::line_rx_np_message, vreg::line_rx_page + 3);
  EXPECT_EQ(vreg::line_rx_np_ext, vreg::line_rx_page + 6);
}

// Fields the library decodes: the firmware level (bits 12-15 are level bits 0-3, bit 11 level bit 4), the MCU
// stall and the PIF busy bit.
TEST(RegisterMap, FieldsPinnedByTheFirmwareTests) {
  // The level is split over two fields that are not in numeric order: bits 12-15 give 0 to 15, and
  // bit 11, below them, adds 16. Moving either mask gives a wrong level and not an error; 0xa800
  // must decode as 10 + 16 = 26.
  EXPECT_EQ(vfield::fw_status::level_low.mask(), 0xf000);
  EXPECT_EQ(vfield::fw_status::level_bit4.mask(), 0x0800);
  // lock and exception are neighbouring bits of the register that also carries the level, so a
  // mask that is one bit off would report one as the other.
  EXPECT_EQ(vfield::fw_status::lock.mask(), 0x0001);
  EXPECT_EQ(vfield::fw_status::exception.mask(), 0x0002);
  // The three mcu_control fields are single bits that don't overlap (bits 0, 12 and 13), so each
  // can be changed by a masked write without touching the others.
  EXPECT_EQ(vfield::mcu_control::stall.mask(), 0x0001);
  EXPECT_EQ(vfield::mcu_control::app_start.mask(), 0x1000);
  EXPECT_EQ(vfield::mcu_control::pc_sample.mask(), 0x2000);
  // Busy is the top bit of the status word, so the remaining bits must be masked off before the
  // word is tested.
  EXPECT_EQ(vfield::pif_status::busy.mask(), 0x8000);
  EXPECT_EQ(vfield::hrx_word::hmux_enabled.mask(), 0x0002);
  EXPECT_EQ(vfield::lrx_word::locked.mask(), 0x8000);
}

// Every register lies in one block, the blocks ascend without overlap.
TEST(RegisterMap, BlocksAscendAndHoldTheRegisters) {
  // Starts at 1 because the first block has no predecessor. The comparison is strict as both ends
  // of a block are inclusive: a block that began at its predecessor's last address would share
  // that address. Gaps between blocks are allowed.
  for (uint32_t i = 1; i < vmap::block_count; ++i) EXPECT_GT(vmap::blocks[i].first, vmap::blocks[i - 1].last);
  // Takes the first block whose inclusive range holds the address. With the ascending order
  // checked above there can be at most one, so the order of the search does not affect the answer.
  auto block_of = [](uint32_t a) -> const char * {
    for (const vmap::Block &b : vmap::blocks)
      if (a >= b.first && a <= b.last) return b.name;
    // An address in a gap gives null, which EXPECT_STREQ reports as a mismatch with the expected
    // name instead of crashing.
    return nullptr;
  };
  EXPECT_STREQ(block_of(vreg::chip_id_lo), "top");
  EXPECT_STREQ(block_of(vreg::fw_status), "mcu");
  // The registers of one function can lie in different blocks: the AN status is in a receive lane
  // block and the AN state in a transmit lane block. This is why their two sides are 0x5000 apart
  // in one case and 0x1800 in the other.
  EXPECT_STREQ(block_of(vreg::line_an_status), "lrx_lane");
  EXPECT_STREQ(block_of(vreg::host_an_state), "htx_lane");
  EXPECT_STREQ(block_of(vreg::lrx_prbs_status), "lrx_lane");
  EXPECT_STREQ(block_of(vreg::hrx_ctle), "hrx_lane");
  EXPECT_STREQ(block_of(vreg::ltx_word), "ltx_lane");
  EXPECT_STREQ(block_of(vreg::fec_status), "line_fec");
  EXPECT_STREQ(block_of(vreg::host_hmux_fsm), "host_fec");
  EXPECT_STREQ(block_of(vreg::gpio_direction), "chip_top");
  EXPECT_STREQ(block_of(vreg::spi_rx_fifo), "spi");
}

// The channel blocks as the register layer has always reported them: id, range, instances, default, stride,
// the offset of channels 8-15, and how a pair shares a block.
TEST(RegisterMap, ChannelBlocksPinnedByTheRegisterTests) {
  using P = vmap::Pairs;
  // The values are positional and follow the member order of vmap::ChannelBlock: id, first, last,
  // instances, default_instance, stride, copy_offset, pairs. The copy offset leads to the matching
  // block of the other side, and that block has the opposite sign to lead back: block 37 starts at
  // 0x1ee06a, and +8 gives 0x1ee072, the start of block 38, whose offset is -8. In the shared
  // blocks 17 and 27, four instances serve eight channels, one for each pair.
  const vmap::ChannelBlock pinned[] = {
      {1, 0x80000, 0x80007, 1, 0, 0, 0, P::none},            {2, 0x1e0002, 0x1e0fff, 1, 0, 0, 0, P::none},
      {3, 0x1e1000, 0x1e10ff, 1, 0, 0, 0x1800, P::none},      {4, 0x1e1100, 0x1e1f7f, 8, 8, 0x80, 0x1800, P::none},
      {5, 0x1e1f80, 0x1e1fff, 4, 0, 0x10, 0x1800, P::none},   {6, 0x1e2000, 0x1e21ff, 8, 0, 0x40, 0x1800, P::none},
      {7, 0x1e2200, 0x1e22ff, 8, 0, 0x20, 0x1800, P::none},   {8, 0x1e2300, 0x1e237f, 8, 0, 0x10, 0x1800, P::none},
      {9, 0x1e2380, 0x1e27ff, 8, 0, 0x8, 0x1800, P::none},    {10, 0x1e2800, 0x1e28ff, 1, 0, 0, -0x1800, P::none},
      {11, 0x1e2900, 0x1e377f, 8, 8, 0x80, -0x1800, P::none}, {12, 0x1e3780, 0x1e37ff, 4, 0, 0x10, -0x1800, P::none},
      {13, 0x1e3800, 0x1e39ff, 8, 0, 0x40, -0x1800, P::none}, {14, 0x1e3a00, 0x1e3aff, 8, 0, 0x20, -0x1800, P::none},
      {15, 0x1e3b00, 0x1e3b7f, 8, 0, 0x10, -0x1800, P::none}, {16, 0x1e3b80, 0x1e3fff, 8, 0, 0x8, -0x1800, P::none},
      {17, 0x1e4000, 0x1e40ff, 4, 0, 0x1000, 0x5000, P::shared},
      {18, 0x1e4100, 0x1e41ff, 8, 0, 0x80, 0x5000, P::interleaved},
      {19, 0x1e4200, 0x1e49ff, 8, 0, 0x400, 0x5000, P::interleaved},
      {20, 0x1e4a00, 0x1e4a3f, 8, 0, 0x20, 0x5000, P::interleaved},
      {21, 0x1e4a40, 0x1e7fff, 8, 0, 0x10, 0x5000, P::interleaved},
      {22, 0x1e8000, 0x1e87ff, 1, 0, 0, 0x5000, P::none},     {23, 0x1e8800, 0x1e881f, 1, 0, 0, 0x5000, P::none},
      {24, 0x1e8820, 0x1e897f, 8, 8, 0x20, 0x5000, P::none},  {25, 0x1e8980, 0x1e89bf, 1, 0, 0, 0x5000, P::none},
      {26, 0x1e89c0, 0x1e8fff, 8, 8, 0x40, 0x5000, P::none},
      {27, 0x1e9000, 0x1e90ff, 4, 0, 0x1000, -0x5000, P::shared},
      {28, 0x1e9100, 0x1e91ff, 8, 0, 0x80, -0x5000, P::interleaved},
      {29, 0x1e9200, 0x1e99ff, 8, 0, 0x400, -0x5000, P::interleaved},
      {30, 0x1e9a00, 0x1e9a3f, 8, 0, 0x20, -0x5000, P::interleaved},
      {31, 0x1e9a40, 0x1ecfff, 8, 0, 0x10, -0x5000, P::interleaved},
      {32, 0x1ed000, 0x1ed7ff, 1, 0, 0, -0x5000, P::none},    {33, 0x1ed800, 0x1ed81f, 1, 0, 0, -0x5000, P::none},
      {34, 0x1ed820, 0x1ed97f, 8, 8, 0x20, -0x5000, P::none}, {35, 0x1ed980, 0x1ed9bf, 1, 0, 0, -0x5000, P::none},
      {36, 0x1ed9c0, 0x1edfff, 8, 8, 0x40, -0x5000, P::none}, {37, 0x1ee06a, 0x1ee071, 8, 0, 1, 8, P::none},
      {38, 0x1ee072, 0x1ee079, 8, 0, 1, -8, P::none},         {39, 0x1ee07a, 0x1ee089, 8, 0, 1, 16, P::none},
      {40, 0x1ee08a, 0x1ee099, 8, 0, 1, -16, P::none},
  };
  // ASSERT and not EXPECT, because the loop below indexes both tables up to the pinned size and
  // would read past the end of a shorter catalogue.
  ASSERT_EQ(vmap::channel_block_count, std::size(pinned));
  for (size_t i = 0; i < std::size(pinned); ++i) {
    // Rows are matched by index and not looked up by id, so the order of the catalogue is pinned
    // along with its contents.
    const vmap::ChannelBlock &c = vmap::channel_blocks[i], &p = pinned[i];
    // The checks below mostly carry no label of their own; the trace adds the block id to each
    // failure.
    SCOPED_TRACE(p.id);
    EXPECT_EQ(c.id, p.id);
    EXPECT_EQ(c.first, p.first);
    EXPECT_EQ(c.last, p.last);
    EXPECT_EQ(c.instances, p.instances);
    EXPECT_EQ(c.default_instance, p.default_instance);
    EXPECT_EQ(c.stride, p.stride);
    // The offset is signed. As an unsigned value, -0x1800 would turn into a huge positive step.
    EXPECT_EQ(c.copy_offset, p.copy_offset);
    EXPECT_EQ(c.pairs, p.pairs);
    // The register layer hands out the row at both ends of its range.
    for (uint32_t a : {p.first, p.last}) {
      // Both ends are asked for because a lookup that is off by one goes wrong there first: block
      // 4 ends at 0x1e1f7f and block 5 begins at 0x1e1f80, with strides of 0x80 and 0x10. The
      // result is used without a null check, so the pinned addresses must be ones the lookup
      // knows.
      const vega_channel_info_t *info = vega_channel_info(a);
      EXPECT_EQ(info->block_id, static_cast<int>(p.id)) << std::hex << a;
      // The public structure holds signed ints, hence the casts, which keep the comparison from
      // mixing signed and unsigned values.
      EXPECT_EQ(info->num_channels, static_cast<int>(p.instances));
      EXPECT_EQ(info->default_channel, static_cast<int>(p.default_instance));
      EXPECT_EQ(info->stride, static_cast<int>(p.stride));
      // The same value under another name: the library's ingress_offset is the table's
      // copy_offset, sign included.
      EXPECT_EQ(info->ingress_offset, p.copy_offset);
    }
  }
  // The rewired range runs from the first address of block 10 to the last address of block 26, so
  // it covers whole blocks and no block is split by it.
  EXPECT_EQ(vwiring::first, 0x1e2800u);
  EXPECT_EQ(vwiring::last, 0x1e8fffu);
  EXPECT_EQ(vwiring::pair_distance, 0x800u);
  // The order reverses the four pairs but keeps the two channels of a pair in sequence: 0 becomes
  // 6, 1 becomes 7, and 6 becomes 0 again. Applying it twice gives the original channel, so the
  // same table serves for both directions. A changed entry would normally break that property as
  // well as the value.
  const uint8_t order[8] = {6, 7, 4, 5, 2, 3, 0, 1};
  for (int c = 0; c < 8; ++c) EXPECT_EQ(vwiring::order[c], order[c]) << c;
  // The exported array is a separate object from vwiring::order, so each is compared with the
  // pinned order; checking one would not show that the other had drifted.
  for (int c = 0; c < 8; ++c) EXPECT_EQ(g_vega_ingress_order[c], order[c]) << "the exported order agrees";
}

// The library and the simulated chip decode a channel's register copy alike from the one table: for every block,
// at its first and last address, channels 0-15 and the default.
TEST(RegisterMap, LibraryAndSimulatedChipPlaceEveryChannelAlike) {
  // Agreement is all this test proves. Both sides decode from the same table, so a wrong row would
  // move them alike and still pass; the pinned rows of the previous test catch that case.
  std::vector<uint32_t> channels;
  // Channels 0-7 stay on the side of the given address and 8-15 take the copy offset, so both
  // halves are needed. Blocks with a single instance are asked for all sixteen as well, which
  // covers channels that have no lane of their own there.
  for (uint32_t c = 0; c < 16; ++c) channels.push_back(c);
  // 255 asks for the default in place of a numbered channel, which makes both decoders use the
  // row's default_instance.
  channels.push_back(255);
  for (const vmap::ChannelBlock &b : vmap::channel_blocks)
    for (uint32_t a : {b.first, b.last})
      for (uint32_t c : channels)
        EXPECT_EQ(vega_reg_channel_addr(0, c, a), hostos_retimer_chip_address(c, a))
            << "block " << b.id << " address " << std::hex << a << std::dec << " channel " << c;
}

}  // namespace
