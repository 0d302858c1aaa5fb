// The register catalogue against the numbers the chip's other tests and the simulated retimer pin: a row moved or
// renamed in vega_registers.catalogue fails here before it reaches a register access.
#include <stdint.h>

#include <iterator>
#include <vector>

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

// The channel blocks as the register layer has always reported them: id, range, instances, default, stride,
// the offset of channels 8-15, and how a pair shares a block.
TEST(RegisterMap, ChannelBlocksPinnedByTheRegisterTests) {
  using P = rm::Pairs;
  const rm::ChannelBlock pinned[] = {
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
  ASSERT_EQ(rm::channel_block_count, std::size(pinned));
  for (size_t i = 0; i < std::size(pinned); ++i) {
    const rm::ChannelBlock &c = rm::channel_blocks[i], &p = pinned[i];
    SCOPED_TRACE(p.id);
    EXPECT_EQ(c.id, p.id);
    EXPECT_EQ(c.first, p.first);
    EXPECT_EQ(c.last, p.last);
    EXPECT_EQ(c.instances, p.instances);
    EXPECT_EQ(c.default_instance, p.default_instance);
    EXPECT_EQ(c.stride, p.stride);
    EXPECT_EQ(c.copy_offset, p.copy_offset);
    EXPECT_EQ(c.pairs, p.pairs);
    // The register layer hands out the row at both ends of its range.
    for (uint32_t a : {p.first, p.last}) {
      const vega_channel_info_t *info = vega_channel_info(a);
      EXPECT_EQ(info->block_id, static_cast<int>(p.id)) << std::hex << a;
      EXPECT_EQ(info->num_channels, static_cast<int>(p.instances));
      EXPECT_EQ(info->default_channel, static_cast<int>(p.default_instance));
      EXPECT_EQ(info->stride, static_cast<int>(p.stride));
      EXPECT_EQ(info->ingress_offset, p.copy_offset);
    }
  }
  EXPECT_EQ(rm::wiring::first, 0x1e2800u);
  EXPECT_EQ(rm::wiring::last, 0x1e8fffu);
  EXPECT_EQ(rm::wiring::pair_distance, 0x800u);
  const uint8_t order[8] = {6, 7, 4, 5, 2, 3, 0, 1};
  for (int c = 0; c < 8; ++c) EXPECT_EQ(rm::wiring::order[c], order[c]) << c;
  for (int c = 0; c < 8; ++c) EXPECT_EQ(g_vega_ingress_order[c], order[c]) << "the exported order agrees";
}

// The library and the simulated chip decode a channel's register copy alike from the one table: for every block,
// at its first and last address, channels 0-15 and the default.
TEST(RegisterMap, LibraryAndSimulatedChipPlaceEveryChannelAlike) {
  std::vector<uint32_t> channels;
  for (uint32_t c = 0; c < 16; ++c) channels.push_back(c);
  channels.push_back(255);
  for (const rm::ChannelBlock &b : rm::channel_blocks)
    for (uint32_t a : {b.first, b.last})
      for (uint32_t c : channels)
        EXPECT_EQ(vega_reg_channel_addr(0, c, a), hostos_retimer_chip_address(c, a))
            << "block " << b.id << " address " << std::hex << a << std::dec << " channel " << c;
}

}  // namespace
