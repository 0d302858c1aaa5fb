// CMIS data paths and operating modes on the CMIS module simulator.
#include <cstring>

#include "cmis_fixture.h"

namespace cmistest {
namespace {

// Slot i is application code i + 1 for the driver. The lanes byte is host count, then media count,
// so 0x84 is eight host lanes on four media lanes; opts has one bit for each lane a data path may
// start on.
void app(hostos_cmis_desc &d, int i, uint8_t host, uint8_t media, uint8_t lanes, uint8_t opts = 0x01) {
  d.apps[i][0] = host;
  d.apps[i][1] = media;
  d.apps[i][2] = lanes;
  d.apps[i][3] = opts;
}

// Operating mode -> application code, over module advertisements.
struct ModeCase {
  const char *name;
  void (*setup)(hostos_cmis_desc &);
  uint32_t mode;
  int rc;
  uint8_t code;
};

void dr4_breakout(hostos_cmis_desc &d) {
  app(d, 0, 17, 28, 0x84);  // 400G DR4
  app(d, 1, 13, 20, 0x21);  // 100G DR on one media lane
}

// A lookup ends in one of three ways: a code counted from 1, result 0 with code 255 when no
// application fits, or -1 when the mode is refused. On the dr4_breakout module, mode 7 finds slot
// 0 and gives 1, mode 14 finds slot 1 and gives 2, and mode 15 gives 255.
const ModeCase kModes[] = {
    {"fr4_400g_four_lanes", [](hostos_cmis_desc &) {}, 7, 0, 1},
    {"default_mode_is_type_default", [](hostos_cmis_desc &) {}, 0, 0, 1},
    {"dr4_4x100_second_app", dr4_breakout, 14, 0, 2},
    {"dr4_400g_first_app", dr4_breakout, 7, 0, 1},
    {"dr4_2x100_none", dr4_breakout, 15, 0, 255},
    {"lr8_eight_lanes", [](hostos_cmis_desc &d) { app(d, 0, 17, 27, 0x88); }, 7, 0, 1},
    {"sr4_2x100", [](hostos_cmis_desc &d) { d.media_type = 1; app(d, 0, 11, 9, 0x44); }, 15, 0, 1},
    {"aoc_needs_400g", [](hostos_cmis_desc &d) { d.media_type = 4; app(d, 0, 17, 2, 0x88); }, 14, -1, 0},
    {"aoc_400g", [](hostos_cmis_desc &d) { d.media_type = 4; app(d, 0, 17, 2, 0x88); }, 7, 0, 1},
    {"zr_single_lane", [](hostos_cmis_desc &d) { app(d, 0, 17, 62, 0x81); }, 7, 0, 255},
};

class ModeToApp : public CmisTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(ModeToApp, Code) {
  GetParam().setup(desc);
  build();
  create(0, 0);  // warm start: nothing programmed yet
  uint8_t code = 0;
  EXPECT_EQ(qsfp_dd_port_oper_mode_2_app_sel_code(port, GetParam().mode, &code), GetParam().rc);
  if (GetParam().rc == 0) {
    EXPECT_EQ(code, GetParam().code);
  }
}

INSTANTIATE_TEST_SUITE_P(Cmis, ModeToApp, ::testing::ValuesIn(kModes),
                         [](const auto &i) { return std::string(i.param.name); });

TEST_F(CmisTest, EightBy50CopperRule) {
  desc.media_type = 3;
  desc.vendor_name = "TARVO";
  desc.ext_id = 9;  // 197, 8x50G breakout
  app(desc, 0, 29, 1, 0x88);
  app(desc, 1, 8, 1, 0x11);
  build();
  create();
  uint8_t code = 0;
  // The cable type decides here: the 8x50G rule turns 100G down with -1 and a trace, while 50G on
  // one lane gets through.
  EXPECT_EQ(qsfp_dd_port_find_app_sel_code(port, 100, 1, &code), -1);
  EXPECT_TRUE(traced("8x50 Copper cable. media_lane_cnt(1) should be 1. intf speed(100) should be 50G", qsfp::os::kErr));
  EXPECT_EQ(qsfp_dd_port_find_app_sel_code(port, 50, 1, &code), 0);
  EXPECT_EQ(code, 255);  // the 50G candidate's media code 255 is compared literally
}

TEST_F(CmisTest, UnsupportedSpeedRefused) {
  build();
  create();
  uint8_t code = 0;
  EXPECT_EQ(qsfp_dd_port_find_app_sel_code(port, 200, 4, &code), -1);
}

// `lanes` is the bitmap of lanes that end with `status`; the others are accepted. 0x04 with status
// 3 marks lane 3 and gives result 22, whereas status 0x0C on all lanes counts as still in progress
// and runs into the timeout, 62.
struct CfgCase {
  const char *name;
  uint8_t lanes, status;
  uint64_t delay_ms;
  int rc;
  const char *trace;
};
const CfgCase kCfg[] = {
    {"accepted", 0x00, 1, 10, 0, "Config accepted by all lanes"},
    {"accepted_after_in_progress", 0xFF, 1, 40, 0, "Config in process"},
    {"rejected_invalid_code", 0x04, 3, 5, 22,
     "Config Error! Ln 1: ACCEPTED. Ln 2: ACCEPTED. Ln 3: REJECTED INVALID CODE. Ln 4: ACCEPTED"},
    {"rejected_undefined", 0x80, 9, 5, 22, "Ln 8: UNDEFINED"},
    {"stuck_in_progress", 0xFF, 0x0C, 5, 62, "Config Timeout! Ln 1: UNDEFINED"},
};

class DatapathInit : public CmisTest, public ::testing::WithParamInterface<CfgCase> {};

TEST_P(DatapathInit, Outcome) {
  build();
  // Has to sit between build() and create(), because create() itself programs the data paths and
  // waits for this outcome.
  hostos_cmis_set_config_outcome(mod, GetParam().lanes, GetParam().status, GetParam().delay_ms);
  create(GetParam().rc);
  // Errors and normal progress go to separate trace buffers, so the expected result also picks
  // where to look.
  auto buf = GetParam().rc ? qsfp::os::kErr : qsfp::os::kEvt;
  EXPECT_TRUE(traced(GetParam().trace, buf)) << GetParam().trace;
}

INSTANTIATE_TEST_SUITE_P(Cmis, DatapathInit, ::testing::ValuesIn(kCfg),
                         [](const auto &i) { return std::string(i.param.name); });

TEST_F(CmisTest, DatapathInitStagesIdsFromLaneOptions) {
  app(desc, 0, 17, 28, 0x84);
  app(desc, 1, 13, 20, 0x21, 0x55);  // data paths start on lanes 1, 3, 5, 7
  build();
  create();
  ASSERT_EQ(qsfp_dd_port_datapath_init(port, 2, 0), 0);
  // The high nibble is the application code and bits 3-1 are the index of the data path's first
  // lane. Lanes 3 and 4 share the path that starts at index 2, 0x20 | 2 << 1 = 0x24; lanes 7 and 8
  // get 0x20 | 6 << 1 = 0x2C.
  const uint8_t want[8] = {0x20, 0x20, 0x24, 0x24, 0x28, 0x28, 0x2C, 0x2C};
  for (uint32_t l = 0; l < 8; ++l) EXPECT_EQ(peek(0x10, 145 + l), want[l]) << l;
  EXPECT_EQ(qsfp_dd_port_datapath_init(port, 0, 0), 22);
  EXPECT_EQ(qsfp_dd_port_datapath_init(port, 3, 0), 22);  // no host lanes advertised
  EXPECT_EQ(qsfp_dd_port_datapath_init(port, 200, 0), 22);
}

TEST_F(CmisTest, LaneEnableRatioTwoMapsToAllHostLanes) {
  build();
  create();
  clear_log();
  ASSERT_EQ(qsfp_port_admin_state(port, 0, 1, 0x0F), 0);
  // Four media lanes at ratio 2 are all eight host lanes. The Tx disable byte counts media lanes
  // and loses its low four bits; the Rx disable byte counts host lanes and is cleared whole.
  EXPECT_EQ(peek(0x10, 130), 0xF0);
  EXPECT_EQ(peek(0x10, 138), 0x00);
  EXPECT_EQ(peek(0x10, 128), 0x00);  // CMIS 4.0: every lane out of deinit
  // A byte holds the states of two lanes, one per nibble, so four bytes cover the eight lanes.
  for (uint32_t b = 0; b < 4; ++b) EXPECT_EQ(peek(0x11, 128 + b), 0x77) << b;
  EXPECT_TRUE(traced("Host to media lane ratio 2 media_lane_cnt 4 lane_bitmap 0xf rx_lane_bitmap 0xff"));
  EXPECT_TRUE(traced("Datapath bitmap 0xff all activated: 7,7,7,7,7,7,7,7"));
  // Disable writes the outputs off before the data paths.
  clear_log();
  ASSERT_EQ(qsfp_port_admin_state(port, 1, 0, 0x0F), 0);
  EXPECT_EQ(peek(0x10, 130), 0x0F);
  EXPECT_EQ(peek(0x10, 138), 0xFF);
  EXPECT_EQ(peek(0x10, 128), 0xFF);
  std::vector<uint32_t> order;
  for (size_t i = 0; i < hostos_module_log_size(mem()); ++i) {
    hostos_module_access a{};
    hostos_module_log_get(mem(), i, &a);
    // Offset 127 is the page select byte; its writes would stand between the register writes whose
    // order matters here.
    if (a.dir == HOSTOS_MODULE_WRITE && a.page == 0x10 && a.offset != 127) order.push_back(a.offset);
  }
  EXPECT_EQ(order, (std::vector<uint32_t>{138, 130, 128}));
}

TEST_F(CmisTest, PartialLaneEnableReadsAndChangesOnlyItsLanes) {
  app(desc, 0, 17, 28, 0x84);
  app(desc, 1, 13, 20, 0x21);
  desc.revision = 0x30;  // power-control register
  build();
  create(0, 1, 14);
  ASSERT_EQ(qsfp_port_admin_state(port, 0, 1, 0x02), 0);
  // Media lane 2 is bit 1, so 0xFF loses 0x02. Its host lanes 3 and 4 are bits 2 and 3, mask 0x0C:
  // the Rx byte becomes 0xF3, and the power-control byte, where a set bit means powered, becomes
  // 0x0C.
  EXPECT_EQ(peek(0x10, 130), 0xFD);
  EXPECT_EQ(peek(0x10, 138), 0xF3);  // ratio 2: host lanes 3 and 4
  EXPECT_EQ(peek(0x10, 128), 0x0C);
  EXPECT_EQ(peek(0x11, 129), 0x44);
}

TEST_F(CmisTest, EnableWithUnknownDurationPolls61Times) {
  desc.dp_durations = 0x4E;  // init code 14
  build();
  create();
  hostos_cmis_set_dp_delay(mod, HOSTOS_CMIS_NEVER);
  clear_log();
  uint64_t t0 = hostos_clock_mono_ms();
  ASSERT_EQ(qsfp_port_admin_state(port, 0, 1, 0x0F), 0);
  // One read at the start and one after each of the 60 one-second waits, hence 61 reads but 60000
  // ms. The timeout is traced, yet the call answers 0 and goes on to the outputs.
  EXPECT_EQ(reads_of(0x11, 128), 61u);
  EXPECT_EQ(hostos_clock_mono_ms() - t0, 60000u);
  EXPECT_TRUE(traced("NOT all activated", qsfp::os::kErr));
  EXPECT_EQ(peek(0x10, 130), 0xF0);  // outputs still switched on
}

TEST_F(CmisTest, EnableWithoutActiveAppRefused) {
  build();
  // A warm start takes the active code from these bytes, so they must be zeroed before create().
  for (uint32_t l = 0; l < 8; ++l) poke(0x11, 206 + l, 0x00);
  create(0, 0);  // warm start with code 0: nothing programmed
  EXPECT_EQ(qsfp_dd_port_deinit_enable(port, 0x0F, 0), 22);
  EXPECT_TRUE(traced("Module is programmed with invalid app_code(0)", qsfp::os::kErr));
}

TEST_F(CmisTest, SiAppliedOnlyOnDifferences) {
  build();
  create();
  uint32_t applies = hostos_cmis_apply_count(mod);
  const uint8_t post[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_EQ(qsfp_modify_si_values(port, 0, nullptr, 0, nullptr, 0xFF, post, 0, nullptr), 0);
  // Post-cursor bytes 166-169 of page 10h: lane 2k+2 in the high nibble.
  EXPECT_EQ(peek(0x10, 166), 0x21);
  // The last byte pairs lanes 7 and 8: 8 << 4 | 7 = 0x87, just as lanes 1 and 2 gave 2 << 4 | 1 =
  // 0x21.
  EXPECT_EQ(peek(0x10, 169), 0x87);
  EXPECT_EQ(peek(0x10, 162), 0x00);  // pre-cursor untouched
  // The 0x10 staged by create() plus bit 0: application 1 stays in the high nibble while the lane
  // switches to the values written here.
  EXPECT_EQ(peek(0x10, 145), 0x11);  // explicit control
  EXPECT_EQ(hostos_cmis_apply_count(mod), applies + 1);
  clear_log();
  ASSERT_EQ(qsfp_modify_si_values(port, 0, nullptr, 0, nullptr, 0xFF, post, 0, nullptr), 0);
  EXPECT_EQ(write_count(), 0u);
  EXPECT_EQ(hostos_cmis_apply_count(mod), applies + 1);
}

TEST_F(CmisTest, SiNotImplementedKindIsSkipped) {
  desc.si_ctrl[1] = 0x08;  // only pre-cursor
  build();
  create();
  const uint8_t v[8] = {3, 3, 3, 3, 3, 3, 3, 3};
  clear_log();
  // Controls the module does not implement are no error: the call answers 0 and writes nothing. A
  // call that selects no lanes at all is refused with -1.
  ASSERT_EQ(qsfp_modify_si_values(port, 0, nullptr, 0, nullptr, 0xFF, v, 0xFF, v), 0);
  EXPECT_EQ(write_count(), 0u);
  EXPECT_EQ(qsfp_modify_si_values(port, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr), -1);
}

TEST_F(CmisTest, SiRefusedOnPassive) {
  desc.media_type = 3;
  app(desc, 0, 29, 1, 0x88);
  build();
  create();
  const uint8_t v[8] = {};
  EXPECT_EQ(qsfp_modify_si_values(port, 0xFF, v, 0, nullptr, 0, nullptr, 0, nullptr), 95);
}

TEST_F(CmisTest, ModeConfigRules) {
  app(desc, 0, 17, 28, 0x84);
  app(desc, 1, 13, 20, 0x21);
  build();
  create(0, 1, 7);
  clear_log();
  // Mode 7 is refused even while it is current, but 0 stands for the type's default, which is also
  // 7, and passes as no change.
  EXPECT_EQ(qsfp_port_mode_config(port, 7), -1);  // 400G accepts only breakout modes
  EXPECT_EQ(qsfp_port_mode_config(port, 0), 0);   // default 7 is current
  EXPECT_EQ(write_count(), 0u);
  ASSERT_EQ(qsfp_port_mode_config(port, 14), 0);
  EXPECT_EQ(port->oper_mode, 14u);
  for (uint32_t l = 0; l < 8; ++l) EXPECT_EQ(peek(0x11, 206 + l) >> 4, 2) << l;
  EXPECT_TRUE(traced("Current oper mode 7. New oper mode 14"));
  clear_log();
  EXPECT_EQ(qsfp_port_mode_config(port, 14), 0);
  EXPECT_EQ(write_count(), 0u);
}

TEST_F(CmisTest, ModeConfigFromNoModeToDefaultTouchesNothing) {
  app(desc, 0, 17, 28, 0x84);
  app(desc, 1, 13, 20, 0x21);
  build();
  create(0, 1, 0);  // created without a mode: the type's default (7) applied
  clear_log();
  EXPECT_EQ(qsfp_port_mode_config(port, 0), 0);
  EXPECT_EQ(write_count(), 0u);
}

TEST_F(CmisTest, ModeConfigRate200) {
  desc.media_type = 1;
  app(desc, 0, 11, 9, 0x44);
  build();
  create();
  EXPECT_EQ(qsfp_port_mode_config(port, 14), -1);
  EXPECT_TRUE(traced("200G with unsupported mode 14", qsfp::os::kErr));
}

TEST_F(CmisTest, DeactivateWithSameCodeOnlyDisablesOutputs) {
  build();
  create();
  poke(0, 26, 0x10);  // force low power set
  clear_log();
  ASSERT_EQ(qsfp_dd_port_deactivate(port, 7), 0);
  // The active code already matches, so nothing is staged. The three writes are the two
  // output-disable bytes and byte 26 of page 0, where the low-power bits are cleared.
  EXPECT_EQ(writes(0x10, 145), 0u);
  EXPECT_EQ(writes(0x10, 130), 1u);
  EXPECT_EQ(writes(0x10, 138), 1u);
  EXPECT_EQ(peek(0, 26) & 0x18, 0);
  EXPECT_EQ(write_count(), 3u);
}

TEST_F(CmisTest, DeactivateRefusesWrongActiveCode) {
  build();
  create();
  // Offset 209 is 206 + 3, which is lane 4, and 0x90 >> 4 is the code 9 named in the trace.
  poke(0x11, 209, 0x90);
  EXPECT_EQ(qsfp_dd_port_deactivate(port, 7), -1);
  EXPECT_TRUE(traced("Active Set Ln4 has a wrong app code (9)", qsfp::os::kErr));
}

TEST_F(CmisTest, LowPowerBit) {
  build();
  create();
  ASSERT_EQ(qsfp_dd_port_set_low_power(port, 1), 0);
  EXPECT_EQ(peek(0, 26) & 0x40, 0x40);
  ASSERT_EQ(qsfp_dd_port_set_low_power(port, 0), 0);
  EXPECT_EQ(peek(0, 26) & 0x40, 0);
}

TEST(CmisStatusText, Table) {
  EXPECT_STREQ(qsfp_dd_config_status_str(0), "NO STATUS");
  EXPECT_STREQ(qsfp_dd_config_status_str(6), "REJECTED INVALID IN USE");
  // Codes without a text of their own share UNDEFINED, so an unexpected status can still be
  // printed in the lane list.
  EXPECT_STREQ(qsfp_dd_config_status_str(7), "UNDEFINED");
  EXPECT_STREQ(qsfp_dd_config_status_str(0xC), "UNDEFINED");
}

}  // namespace
}  // namespace cmistest
