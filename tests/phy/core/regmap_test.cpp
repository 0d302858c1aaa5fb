// The register catalogue against the numbers the chip's other tests and the simulated retimer pin: a row moved or
// renamed in vega_registers.catalogue fails here before it reaches a register access.
#include <stdint.h>

#include "vega_regmap.h"
#include "vega_test.h"

namespace {

namespace rm = vega_regmap;

TEST(RegisterMap, AddressesPinnedByTheChipTests) {
  struct Row {
    const char *name;
    uint32_t address, pinned;
  } rows[] = {
      {"top_control", rm::reg::top_control, 0x80000},   {"chip_id_lo", rm::reg::chip_id_lo, 0x80002},
      {"chip_id_hi", rm::reg::chip_id_hi, 0x80003},     {"iram_crc_lo", rm::reg::iram_crc_lo, 0x80007},
      {"package", rm::reg::package, 0x1e0004},          {"mcu_run", rm::reg::mcu_run, 0x1ee000},
      {"mcu_control", rm::reg::mcu_control, 0x1ee001},  {"mcu_scratch_a", rm::reg::mcu_scratch_a, 0x1ee004},
      {"mcu_scratch_b", rm::reg::mcu_scratch_b, 0x1ee005}, {"pif_burst", rm::reg::pif_burst, 0x1ee006},
      {"mbox_status", rm::reg::mbox_status, 0x1ee00b},  {"pif_ctrl_a", rm::reg::pif_ctrl_a, 0x1ee033},
      {"pif_ctrl_b", rm::reg::pif_ctrl_b, 0x1ee034},    {"pif_addr_lo", rm::reg::pif_addr_lo, 0x1ee035},
      {"pif_addr_hi", rm::reg::pif_addr_hi, 0x1ee036},  {"pif_wdata", rm::reg::pif_wdata, 0x1ee037},
      {"pif_wdata_hi", rm::reg::pif_wdata_hi, 0x1ee038}, {"pif_rdata", rm::reg::pif_rdata, 0x1ee039},
      {"pif_status", rm::reg::pif_status, 0x1ee03b},    {"fw_build", rm::reg::fw_build, 0x1ee052},
      {"fw_major_minor", rm::reg::fw_major_minor, 0x1ee053}, {"boot_status", rm::reg::boot_status, 0x1ee054},
      {"api_build", rm::reg::api_build, 0x1ee05e},      {"api_major_minor", rm::reg::api_major_minor, 0x1ee05f},
      {"boot_version", rm::reg::boot_version, 0x1ee060}, {"fw_mode", rm::reg::fw_mode, 0x1ee061},
      {"boot_config", rm::reg::boot_config, 0x1ee062},  {"loop_counter", rm::reg::loop_counter, 0x1ee064},
      {"fw_info_offset", rm::reg::fw_info_offset, 0x1ee065}, {"fw_status", rm::reg::fw_status, 0x1ee068},
      {"lrx_word", rm::reg::lrx_word, 0x1ee06a},        {"hrx_word", rm::reg::hrx_word, 0x1ee072},
      {"ingress_status", rm::reg::ingress_status, 0x1ee07a}, {"ingress_source", rm::reg::ingress_source, 0x1ee082},
      {"egress_status", rm::reg::egress_status, 0x1ee08a}, {"egress_source", rm::reg::egress_source, 0x1ee092},
      {"iram_crc_hi", rm::reg::iram_crc_hi, 0x1ee09a},  {"in_service_hrx", rm::reg::in_service_hrx, 0x1ee09e},
      {"in_service_htx", rm::reg::in_service_htx, 0x1ee09f}, {"in_service_lrx", rm::reg::in_service_lrx, 0x1ee0a0},
      {"in_service_ltx", rm::reg::in_service_ltx, 0x1ee0a1}, {"pc_lo", rm::reg::pc_lo, 0x1ee0a2},
      {"pc_hi", rm::reg::pc_hi, 0x1ee0a3},              {"mbox_send", rm::reg::mbox_send, 0x1ee400},
      {"mbox_recv", rm::reg::mbox_recv, 0x1ee800},
  };
  for (const Row &r : rows) EXPECT_EQ(r.address, r.pinned) << r.name;
}

// The AN/LT registers of lane 0 of each side, as the AN tests and the simulated link partner pin them.
TEST(RegisterMap, SidePairsPinnedByTheAnTests) {
  struct Row {
    const char *name;
    rm::SidePair pair;
    uint32_t line, host;
  } rows[] = {
      {"an_status", rm::side::an_status, 0x1e4a16, 0x1e9a16}, {"lt_status", rm::side::lt_status, 0x1e4a4a, 0x1e9a4a},
      {"lt_state", rm::side::lt_state, 0x1e4a4b, 0x1e9a4b},   {"an_state", rm::side::an_state, 0x1e2213, 0x1e3a13},
      {"rx_page", rm::side::rx_page, 0x1e4a0d, 0x1e9a0d},     {"tx_page", rm::side::tx_page, 0x1e220a, 0x1e3a0a},
  };
  for (const Row &r : rows) {
    EXPECT_EQ(r.pair.line, r.line) << r.name;
    EXPECT_EQ(r.pair.host, r.host) << r.name;
  }
  EXPECT_EQ(rm::reg::line_rx_page_count, 3u);
  EXPECT_EQ(rm::reg::line_rx_np_message, rm::reg::line_rx_page + 3);
  EXPECT_EQ(rm::reg::line_rx_np_ext, rm::reg::line_rx_page + 6);
}

// Fields the library decodes: the firmware level (bits 12-15 are level bits 0-3, bit 11 level bit 4), the MCU
// stall and the PIF busy bit.
TEST(RegisterMap, FieldsPinnedByTheFirmwareTests) {
  EXPECT_EQ(rm::field::fw_status::level_low.mask(), 0xf000);
  EXPECT_EQ(rm::field::fw_status::level_bit4.mask(), 0x0800);
  EXPECT_EQ(rm::field::fw_status::lock.mask(), 0x0001);
  EXPECT_EQ(rm::field::fw_status::exception.mask(), 0x0002);
  EXPECT_EQ(rm::field::mcu_control::stall.mask(), 0x0001);
  EXPECT_EQ(rm::field::mcu_control::app_start.mask(), 0x1000);
  EXPECT_EQ(rm::field::mcu_control::pc_sample.mask(), 0x2000);
  EXPECT_EQ(rm::field::pif_status::busy.mask(), 0x8000);
  EXPECT_EQ(rm::field::hrx_word::hmux_enabled.mask(), 0x0002);
  EXPECT_EQ(rm::field::lrx_word::locked.mask(), 0x8000);
}

// Every register lies in one block, the blocks ascend without overlap.
TEST(RegisterMap, BlocksAscendAndHoldTheRegisters) {
  for (uint32_t i = 1; i < rm::block_count; ++i) EXPECT_GT(rm::blocks[i].first, rm::blocks[i - 1].last);
  auto block_of = [](uint32_t a) -> const char * {
    for (const rm::Block &b : rm::blocks)
      if (a >= b.first && a <= b.last) return b.name;
    return nullptr;
  };
  EXPECT_STREQ(block_of(rm::reg::chip_id_lo), "top");
  EXPECT_STREQ(block_of(rm::reg::fw_status), "mcu");
  EXPECT_STREQ(block_of(rm::reg::line_an_status), "lrx_lane");
  EXPECT_STREQ(block_of(rm::reg::host_an_state), "htx_lane");
}

}  // namespace
