// CMIS module driver on the CMIS module simulator: identification, inventory, bring-up, hardware status.
#include <cmath>
#include <cstring>

#include "cmis_fixture.h"

namespace cmistest {
namespace {

void driver_app(hostos_cmis_desc &d, int i, uint8_t host, uint8_t media, uint8_t lanes, uint8_t opts = 0x01) {
  d.apps[i][0] = host;
  d.apps[i][1] = media;
  d.apps[i][2] = lanes;
  d.apps[i][3] = opts;
}

struct IdCase {
  const char *name;
  void (*setup)(hostos_cmis_desc &);
  uint32_t type;
  const char *text;
  const char *pid;  // null: not checked
  uint32_t rate;
};

// Rows change the default FR4 module, so the result shows which source wins. A maker's known
// ext_id beats the applications (7 gives DR4 over the FR4 entry), and an unknown one falls back to
// them. The application search goes past an unknown descriptor but stops at an empty one.
const IdCase kIdCases[] = {
    {"fr4", [](hostos_cmis_desc &) {}, 194, "QSFPDD 400G FR4", "QDD-400G-FR4-S", 400},
    {"dr4", [](hostos_cmis_desc &d) { driver_app(d, 0, 17, 28, 0x84); }, 195, "QSFPDD 400G DR4", "QDD-400G-DR4-S", 400},
    {"dr4_100g_fr",
     [](hostos_cmis_desc &d) {
       // This case and the LR one have the same applications, and the fibre length tells them
       // apart. The top two bits are the unit, 1 km here, and the rest the count: 0x42 is 2 km and
       // gives FR, 0x4A is 10 km and gives LR.
       driver_app(d, 0, 17, 28, 0x84);
       driver_app(d, 1, 13, 20, 0x21);
       d.smf_length = 0x42;
     },
     206,
     "QSFPDD 4x100G FR S", nullptr, 400},
    {"dr4_100g_lr",
     [](hostos_cmis_desc &d) {
       driver_app(d, 0, 17, 28, 0x84);
       driver_app(d, 1, 13, 20, 0x21);
       d.smf_length = 0x4A;
     },
     211,
     "QSFPDD 4x100G LR", "QDD-4X100G-LR-S", 400},
    {"lr8", [](hostos_cmis_desc &d) { driver_app(d, 0, 17, 27, 0x88); }, 199, "QSFPDD 400G LR8", nullptr, 400},
    {"sr4_2x100", [](hostos_cmis_desc &d) { d.media_type = 1; driver_app(d, 0, 11, 9, 0x44); }, 200,
     "QSFPDD 2x100G SR4", nullptr, 200},
    {"psm4_any_media_code",
     [](hostos_cmis_desc &d) {
       driver_app(d, 0, 5, 77, 0x11);
       driver_app(d, 1, 11, 15, 0x44);
     },
     201, "QSFPDD 2x100G PSM4",
     nullptr, 200},
    {"second_descriptor", [](hostos_cmis_desc &d) { driver_app(d, 0, 99, 99, 0x11); driver_app(d, 1, 17, 30, 0x84); }, 209,
     "QSFPDD 400G LR4 S", nullptr, 400},
    {"stops_at_empty_descriptor", [](hostos_cmis_desc &d) { driver_app(d, 0, 99, 99, 0x11); driver_app(d, 2, 17, 30, 0x84); },
     0, "QSFPDD 400G UNKNOWN", "QDD-400G-UNKNOWN", 400},
    {"maker_ext_id", [](hostos_cmis_desc &d) { d.vendor_name = "TARVO"; d.ext_id = 7; d.pid = "TARVO-DR4"; d.vid = "V02"; },
     195, "QSFPDD 400G DR4", "TARVO-DR4", 400},
    {"maker_unknown_ext_id_uses_apps",
     [](hostos_cmis_desc &d) { d.vendor_name = "TARVO"; d.ext_id = 99; d.pid = "TARVO-FR4"; }, 194,
     "QSFPDD 400G FR4", "TARVO-FR4", 400},
    {"multilane_loopback", [](hostos_cmis_desc &d) { d.vendor_name = "MULTILANE"; }, 196,
     "QSFPDD 400G PASSIVE LB", nullptr, 400},
};

class Identify : public CmisTest, public ::testing::WithParamInterface<IdCase> {};

TEST_P(Identify, TypeTextPidAndRate) {
  GetParam().setup(desc);
  build();
  create();
  // Starts from a value that no row expects, so a call that leaves it alone cannot pass.
  uint32_t type = 1234;
  char text[65] = "";
  int32_t qualified = -1, defaulted = -1;
  ASSERT_EQ(qsfp_port_type(port, &type, text, sizeof text, &qualified, &defaulted), 0);
  EXPECT_EQ(type, GetParam().type);
  EXPECT_STREQ(text, GetParam().text);
  qsfp_port_hw_info_rec h{};
  ASSERT_EQ(qsfp_port_hw_info(port, &h), 0);
  EXPECT_EQ(h.qsfp_type, GetParam().type);
  if (GetParam().pid) {
    EXPECT_STREQ(h.pid, GetParam().pid);
  }
  EXPECT_EQ(port->rate, GetParam().rate);
}

INSTANTIATE_TEST_SUITE_P(Cmis, Identify, ::testing::ValuesIn(kIdCases),
                         [](const auto &i) { return std::string(i.param.name); });

// Vendor quirks come from the quirk table: a vendor name anywhere in the name, or a prefix with a revision.
TEST_F(CmisTest, VendorQuirksFromTheTable) {
  struct Row {
    const char *vendor, *rev;
    uint32_t dom;       // DOM support the copper module ends with
  } rows[] = {
      {"ACME OPTICS", "B2", 0x18},        // copper: fixed DOM support
      {"INNOLIGHT TECH", "B2", 0x1F},     // copper: the monitor advertising byte adds the rest
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.vendor);
    // The description keeps the previous row's changes, so it is reset; the applications are wiped
    // below so that the AOC entry is the one left to match.
    hostos_cmis_desc_default(&desc);
    desc.vendor_name = r.vendor;
    desc.vendor_rev = r.rev;
    desc.media_type = 4;
    desc.monitors = 0x07;
    std::memset(desc.apps, 0, sizeof desc.apps);
    driver_app(desc, 0, 17, 3, 0x88);  // 400G AOC
    build();
    create();
    EXPECT_EQ(port->hw_info.qsfp_type, 204u);
    // 0x18 is the fixed part. For the second vendor the monitor byte, set to 0x07 above, adds the
    // lower bits: 0x18 | 0x07 = 0x1F.
    EXPECT_EQ(port->dom_supported, r.dom);
    del();
  }
  // An alpha sample (the platform's vendor text and revision A0) only waits and deinitialises its data paths.
  hostos_cmis_desc_default(&desc);
  desc.vendor_name = "TARVO-AVAGO";
  desc.vendor_rev = "A0";
  build();
  const uint64_t t0 = hostos_clock_mono_ms();
  create();
  EXPECT_GE(hostos_clock_mono_ms() - t0, 5000u);
  EXPECT_EQ(peek(0x10, 128), 0xFF);
  EXPECT_TRUE(traced("TARVO-AVAGO Alpha Module init done"));
}

TEST_F(CmisTest, InventoryFromCmisPositions) {
  desc.clei = "CLEI000001";
  build();
  create();
  qsfp_port_hw_info_rec h{};
  ASSERT_EQ(qsfp_port_hw_info(port, &h), 0);
  EXPECT_STREQ(h.vendor_name, "ACME OPTICS");
  EXPECT_STREQ(h.vendor_pn, "ADD-400G-FR4");
  EXPECT_STREQ(h.vendor_rev, "B2");
  EXPECT_STREQ(h.serial_no, "DD0001234");
  EXPECT_STREQ(h.date_code, "26011500");
  EXPECT_STREQ(h.clei, "CLEI000001");
  EXPECT_EQ(h.vendor_oui[1], 0x1B);
  EXPECT_EQ(h.vendor_oui[2], 0x21);
  EXPECT_EQ(port->dom_supported, 0x1Fu);
  // Thresholds from page 02h.
  qsfp_hw_thresholds_rec t{};
  ASSERT_EQ(qsfp_port_hw_thresholds(port, &t), 0);
  EXPECT_FLOAT_EQ(t.temp_high_alarm, 75.0f);
  EXPECT_FLOAT_EQ(t.temp_low_alarm, -5.0f);
  EXPECT_NEAR(t.vcc_high_alarm, 3.63f, 1e-4);
  EXPECT_NEAR(t.tx_bias_high_alarm, 100.0f, 1e-3);
  // The module holds milliwatts and the record dBm: 3.4673 mW is about 5.4 dBm.
  EXPECT_NEAR(t.rx_pwr_high_alarm, 10.0 * std::log10(3.4673), 1e-3);
}

TEST_F(CmisTest, Revision30ClieOnlyWithItsBit) {
  desc.revision = 0x30;
  desc.clei = "CLEI000002";
  build();
  create();
  EXPECT_STREQ(port->hw_info.clei, "");
  del();
  desc.clei_present = 1;
  build();
  create();
  EXPECT_STREQ(port->hw_info.clei, "CLEI000002");
}

// Revision-specific identification of the older maps, built on the raw bytes.
TEST_F(CmisTest, Revision07MolexCopperAndFallback) {
  build();
  // `up` holds the upper half, so its offsets are module addresses less 128. Byte 147 marks the
  // copper cable and byte 146 is its length in metres, the 2 in CU2M. The two images replace what
  // build() set up, so they go in before create().
  uint8_t lo[128] = {}, up[128] = {};
  lo[0] = 0x18;
  lo[1] = 0x07;
  std::memcpy(up + (148 - 128), "Molex           ", 16);
  up[147 - 128] = 0xA0;
  up[146 - 128] = 2;
  std::memcpy(up + (196 - 128), "MX123           ", 16);
  ASSERT_EQ(hostos_module_poke(mem(), 0, 0, 128, lo), 0);
  ASSERT_EQ(hostos_module_poke(mem(), 0, 128, 128, up), 0);
  create();
  EXPECT_EQ(port->hw_info.qsfp_type, 193u);
  EXPECT_STREQ(port->hw_info.pid, "QDD-400-CU2M");
  EXPECT_STREQ(port->hw_info.vid, "0.7");
  EXPECT_STREQ(port->hw_info.serial_no, "MX123");
  EXPECT_EQ(port->is_copper, 1u);
  EXPECT_EQ(port->flat_mem, 1u);
  del();
  // Same revision, not a copper cable: the unknown fallback.
  up[147 - 128] = 0x00;
  ASSERT_EQ(hostos_module_poke(mem(), 0, 128, 128, up), 0);
  qsfp::os::trace_clear();
  create();
  EXPECT_EQ(port->hw_info.qsfp_type, 0u);
  EXPECT_STREQ(port->hw_info.qsfp_type_str, "QSFPDD 400G UNKNOWN");
  EXPECT_TRUE(traced("Unsupport MSA version.  Assume 400G Copper", qsfp::os::kErr));
}

TEST_F(CmisTest, Revision04PassiveLoopbackThresholds) {
  desc.revision = 0x04;
  build();
  // This map keeps the supply-voltage alarms at page 02h bytes 144-147.
  const uint8_t vcc[4] = {0x8D, 0xCC, 0x74, 0x04};  // 3.63 V, 2.97 V
  // These are big-endian words in units of 100 uV: 0x8DCC = 36300 is 3.63 V and 0x7404 = 29700 is
  // 2.97 V.
  ASSERT_EQ(hostos_module_poke(mem(), 2, 144, 4, vcc), 0);
  create();
  EXPECT_EQ(port->hw_info.qsfp_type, 196u);
  EXPECT_EQ(port->dom_supported, 0x18u);
  EXPECT_EQ(port->passive_lb, 1u);
  EXPECT_STREQ(port->hw_info.vid, "0.4");
  EXPECT_FLOAT_EQ(port->thresholds.temp_high_alarm, 75.0f);
  EXPECT_NEAR(port->thresholds.vcc_low_alarm, 2.97f, 1e-4);
  // The receive power threshold stays at zero for this revision, unlike the temperature and supply
  // ones checked above.
  EXPECT_FLOAT_EQ(port->thresholds.rx_pwr_high_alarm, 0.0f);
}

TEST_F(CmisTest, Revision03CopperByLength) {
  build();
  uint8_t lo[128] = {}, up[128] = {};
  lo[0] = 0x18;
  lo[1] = 0x03;
  lo[34] = 11;
  // Revision 0.3 has the length at 199 and the vendor name at 132, not at the 146 and 148 of
  // revision 0.7, so the offsets of one map cannot be used for the other.
  up[199 - 128] = 3;
  std::memcpy(up + (132 - 128), "CABLECO         ", 16);
  ASSERT_EQ(hostos_module_poke(mem(), 0, 0, 128, lo), 0);
  ASSERT_EQ(hostos_module_poke(mem(), 0, 128, 128, up), 0);
  create();
  EXPECT_EQ(port->hw_info.qsfp_type, 193u);
  EXPECT_STREQ(port->hw_info.pid, "QDD-400-CU3M");
  EXPECT_STREQ(port->hw_info.vendor_name, "CABLECO");
}

// The top two bits choose the unit, 0.1, 1, 10 or 100 m, and the low six are the count: 0x83 is 10
// * 3 = 30 m, 0x05 is 0.1 * 5 = 0.5 m, 0xC3 is 100 * 3 = 300 m.
struct LenCase {
  uint8_t byte;
  const char *pid;
};
class CableLength : public CmisTest, public ::testing::WithParamInterface<LenCase> {};
TEST_P(CableLength, PidEndsInLengthText) {
  desc.media_type = 3;
  driver_app(desc, 0, 29, 1, 0x88);
  desc.cable_length = GetParam().byte;
  build();
  create();
  EXPECT_EQ(port->hw_info.qsfp_type, 193u);
  EXPECT_STREQ(port->hw_info.pid, GetParam().pid);
}
INSTANTIATE_TEST_SUITE_P(Cmis, CableLength,
                         ::testing::Values(LenCase{0x83, "QDD-400-CU30M"}, LenCase{0x05, "QDD-400-CU0.5M"},
                                           LenCase{0xC3, "QDD-400-CU300M"}, LenCase{0x42, "QDD-400-CU2M"}));

TEST_F(CmisTest, ZrHandedToCoherentTableAndZrPlusWins) {
  driver_app(desc, 0, 17, 62, 0x81);
  build();
  create();
  EXPECT_EQ(port->hw_info.qsfp_type, 207u);
  EXPECT_EQ(port->hw_info.cmis_byte, 1);
  EXPECT_EQ(port->fvt.config_update, qsfp_dd_coh_dsp_fvt.config_update);
  del();
  // Slot 0 still holds the ZR application, so taking the first match would give 207 again; the ZR+
  // entry has to be looked for further down the list.
  driver_app(desc, 3, 13, 194, 0x21);  // a ZR+ application further down
  build();
  create();
  EXPECT_EQ(port->hw_info.qsfp_type, 208u);
}

TEST_F(CmisTest, BringUpCmis4ToModuleReadyAndDeactivated) {
  build();
  create(0, 1, 0);
  // Low power released, data paths deinitialised then configured with application 1 on every lane.
  EXPECT_EQ(peek(0, 26) & 0x40, 0);
  // The module state is in bits 3-1, and 3 is ModuleReady.
  EXPECT_EQ((peek(0, 3) >> 1) & 7, 3);
  for (uint32_t l = 0; l < 8; ++l) EXPECT_EQ(peek(0x10, 145 + l), 0x10) << l;
  EXPECT_EQ(peek(0x10, 143), 0xFF);
  for (uint32_t l = 0; l < 8; ++l) EXPECT_EQ(peek(0x11, 206 + l) >> 4, 1) << l;
  EXPECT_EQ(peek(0x10, 130), 0xFF);
  EXPECT_EQ(peek(0x10, 138), 0xFF);
  // CMIS 4.0 has a deinit register, where a clear bit brings a lane up; revision 3.0 has a
  // power-control register with the opposite sense. The enable and disable functions must
  // therefore match the module's revision.
  EXPECT_EQ(port->fvt.enable, qsfp_dd_port_deinit_enable);
  EXPECT_EQ(port->fvt.disable, qsfp_dd_port_deinit_disable);
  EXPECT_TRUE(traced("Config accepted by all lanes"));
}

TEST_F(CmisTest, ModuleNeverReadyGives14) {
  build();
  hostos_cmis_set_ready_delay(mod, HOSTOS_CMIS_NEVER);
  uint64_t t0 = hostos_clock_mono_ms();
  create(14);
  // Power-up code 4: 50 ms, then 50 polls 1 ms apart.
  EXPECT_GE(hostos_clock_mono_ms() - t0, 50u + 49u);
  EXPECT_TRUE(traced("Module is not in ready state", qsfp::os::kErr));
}

TEST_F(CmisTest, UnknownPowerUpCodeWaitsSixtySeconds) {
  // The low nibble, 14, is a code without a defined duration, so the driver polls for about a
  // minute instead. The upper bound below leaves room for one more second and 100 ms of other
  // waits.
  desc.mod_durations = 0x0E;
  build();
  hostos_cmis_set_ready_delay(mod, HOSTOS_CMIS_NEVER);
  uint64_t t0 = hostos_clock_mono_ms();
  create(14);
  uint64_t took = hostos_clock_mono_ms() - t0;
  EXPECT_GE(took, 60000u);
  EXPECT_LE(took, 61000u + 100u);
}

TEST_F(CmisTest, WarmStartWithConsistentAppLeavesModuleAlone) {
  build();
  for (uint32_t l = 0; l < 8; ++l) poke(0x11, 206 + l, 0x10);
  clear_log();
  create(0, 0);
  EXPECT_EQ(write_count(), 0u);
  // Read through the raw state bytes, so moving a field that lies in front of the code breaks this
  // line.
  EXPECT_EQ(port->cmis_state.bytes[1 + 32], 1);  // active application code kept
}

TEST_F(CmisTest, WarmStartCode2SetsFourBy100Mode) {
  driver_app(desc, 0, 17, 28, 0x84);
  driver_app(desc, 1, 13, 20, 0x21);
  build();
  for (uint32_t l = 0; l < 8; ++l) poke(0x11, 206 + l, 0x20);
  // Mode 7 is asked for, but application 2, the breakout one, is running; a warm start takes the
  // mode from the module instead of the argument.
  create(0, 0, 7);
  EXPECT_EQ(port->oper_mode, QSFP_DD_OPER_MODE_4X100);
}

TEST_F(CmisTest, HardwareStatusConvertsAndReadsTwice) {
  desc.rx_power[0] = 0;  // reads as -40 dBm
  build();
  create();
  clear_log();
  qsfp_port_hw_status_rec r{};
  ASSERT_EQ(qsfp_port_hw_status(port, &r), 0);
  EXPECT_EQ(r.module_kind, 4);  // FR4: four lanes
  // Zero milliwatts has no logarithm, so the conversion puts -40 dBm in its place.
  EXPECT_FLOAT_EQ(r.rx_power[0], -40.0f);
  EXPECT_NEAR(r.rx_power[1], 10.0 * std::log10(0.81), 1e-4);
  EXPECT_NEAR(r.tx_power[0], 0.0, 1e-4);
  EXPECT_NEAR(r.tx_bias[2], 6.04, 1e-4);
  EXPECT_FLOAT_EQ(r.rx_power[4], 0.0f);  // beyond the lane count
  EXPECT_FLOAT_EQ(r.temperature, 26.0f);
  EXPECT_NEAR(r.vcc, 3.3f, 1e-4);
  EXPECT_FLOAT_EQ(r.wavelength, 1301.0f);
  EXPECT_EQ(r.tx_disable[0], 1);  // outputs off after the init
  EXPECT_EQ(reads_of(0x11, 186), 2u);
  EXPECT_EQ(r.coh_marker, 0);
  EXPECT_EQ(r.inv_present, 0);
}

TEST_F(CmisTest, HardwareStatusFlags) {
  build();
  create();
  poke(0x11, 147, 0x02);  // Rx LOS lane 2
  poke(0x11, 139, 0x01);  // Tx power high alarm lane 1
  poke(0, 9, 0x21);       // temperature high alarm, voltage low alarm
  hostos_module_set_condition(mem(), 9, 0x21);
  qsfp_port_hw_status_rec r{};
  ASSERT_EQ(qsfp_port_hw_status(port, &r), 0);
  EXPECT_EQ(r.rx_los[1], 1);
  EXPECT_EQ(r.rx_los[0], 0);
  EXPECT_EQ(r.tx_pwr_high_alarm[0], 1);
  EXPECT_EQ(r.temp_flags[0], 0x01);
  // Module flags keep their bit position, 0x21 being split into 0x01 and 0x20, while the lane
  // flags above come out as 0 or 1. Index 0 is the high alarm and index 1 the low alarm.
  EXPECT_EQ(r.vcc_flags[1], 0x20);
  EXPECT_EQ(r.vcc_flags[0], 0);
}

TEST_F(CmisTest, HardwareStatusStopsForAdminNotification) {
  build();
  // Static so that the lambda can use it without a capture and stays convertible to a plain
  // function pointer. It is set anew below because a static outlives one run of the test.
  static uint32_t pending;
  pending = 1;
  auto a = args();
  a.admin_notify_fn = [](uint32_t, uint32_t, uint32_t op, uint32_t *p) {
    if (op == 0 && p) *p = pending;
    return 0;
  };
  // create() is not used because the callback has to be in the arguments, so the handle is stored
  // in `port` by hand.
  ASSERT_EQ(qsfp_port_create(&a, &result), 0);
  port = static_cast<qsfp_port_ctx *>(result.handle);
  qsfp_port_hw_status_rec r{};
  EXPECT_EQ(qsfp_port_hw_status(port, &r), 1);
  EXPECT_TRUE(traced("Admin State Notfn ProcessingReceived for port 3 ctrl 1"));
}

TEST_F(CmisTest, GetTypeNullPointers) {
  build();
  create();
  // The type pointer is required; the text and the two flags may be null, as the second call
  // shows.
  EXPECT_EQ(qsfp_dd_port_get_type(port, nullptr, nullptr, 0, nullptr, nullptr), 22);
  uint32_t t = 0;
  EXPECT_EQ(qsfp_dd_port_get_type(port, &t, nullptr, 0, nullptr, nullptr), 0);
  EXPECT_EQ(t, 194u);
}

TEST_F(CmisTest, RegisterDumpStaysInBuffer) {
  build();
  create();
  char *text = nullptr;
  int32_t len = 0;
  ASSERT_EQ(qsfp_port_phy_reg_decode(port, &text, &len), 0);
  ASSERT_NE(text, nullptr);
  EXPECT_LT(len, 9000);
  EXPECT_NE(std::strstr(text, "MSA Data (Upper Memory Page 11h)"), nullptr);
  // The decoder hands over an allocated text, which the caller has to free.
  free(text);
}

TEST_F(CmisTest, ReadErrorOnLowerPageEndsInit) {
  build();
  hostos_module_inject_fault(mem(), HOSTOS_MODULE_READ, -1, 0, 5, 1, 1);
  create(5);
}

}  // namespace
}  // namespace cmistest
