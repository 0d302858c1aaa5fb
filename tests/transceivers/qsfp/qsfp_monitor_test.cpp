// SFF-8636 monitoring: status record conversions, flags, extended parameters, reports.
#include <cmath>
#include <cstring>

#include "qsfp_fixture.h"

namespace qsfptest {
namespace {

class Monitor : public QsfpTest {};

// Stores a word high byte first, the order in which the module's memory holds its 16-bit values:
// 0x1980 becomes 0x19, 0x80.
void put16(uint8_t *p, uint16_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}

TEST_F(Monitor, StatusRecordConversions) {
  // Temperature is a signed count of 1/256 degree: -0x0C80 is -3200, and -3200 / 256 = -12.5.
  desc.temp = uint16_t(-0x0C80);  // -12.5 C
  desc.rx_power[0] = 0;           // no light: -40 dBm
  // Power is counted in steps of 0.0001 mW, so 10000 is 1 mW, which is 0 dBm.
  desc.rx_power[1] = 10000;       // 1 mW
  desc.rx_power[2] = 2;           // 0.0002 mW
  // Bias is counted in steps of 0.002 mA, so the largest raw value gives 65535 * 0.002 = 131.07
  // mA. It also shows that the word is taken as unsigned.
  desc.tx_bias[3] = 65535;        // 131.07 mA
  desc.tx_power[0] = 6000;
  load();
  create(0, 0);
  qsfp_port_hw_status_rec r;
  // The record is filled with a non-zero pattern, so the fields expected to be 0 below pass only
  // if the call writes them.
  std::memset(&r, 0xA5, sizeof r);
  // Bits 0 and 2 disable lanes 1 and 3.
  uint8_t tx_dis = 0x05;
  hostos_module_poke(mod, 0, 86, 1, &tx_dis);
  ASSERT_EQ(qsfp_port_hw_status(port, &r), 0);
  EXPECT_FLOAT_EQ(r.temperature, -12.5f);
  EXPECT_FLOAT_EQ(r.vcc, 3.3f);
  EXPECT_FLOAT_EQ(r.rx_power[0], -40.0f);
  EXPECT_NEAR(r.rx_power[1], 0.0f, 1e-6);
  EXPECT_NEAR(r.rx_power[2], -36.9897f, 1e-3);
  EXPECT_NEAR(r.rx_power[3], 10 * std::log10(0.53), 1e-4);
  EXPECT_NEAR(r.tx_bias[0], 40.0f, 1e-4);
  EXPECT_NEAR(r.tx_bias[3], 131.07f, 1e-3);
  EXPECT_NEAR(r.tx_power[0], 10 * std::log10(0.6), 1e-4);
  EXPECT_FLOAT_EQ(r.wavelength, 1310.0f);
  EXPECT_EQ(r.tx_disable[0], 1);
  EXPECT_EQ(r.tx_disable[1], 0);
  EXPECT_EQ(r.tx_disable[2], 1);
  EXPECT_EQ(r.tx_disable[4], 0);  // lanes 5-8 stay clear
  EXPECT_EQ(r.module_kind, 4);
  EXPECT_EQ(r.ext_monitoring, 0);
  EXPECT_EQ(r.coh_marker, 0);
  // Thresholds cached at init: page 3 words converted.
  EXPECT_FLOAT_EQ(r.thresholds.temp_high_alarm, 75.0f);
  EXPECT_FLOAT_EQ(r.thresholds.temp_low_alarm, -5.0f);
  EXPECT_NEAR(r.thresholds.vcc_high_alarm, 3.63f, 1e-5);
  EXPECT_NEAR(r.thresholds.tx_bias_high_alarm, 100.0f, 1e-4);
  EXPECT_NEAR(r.thresholds.rx_pwr_high_alarm, 10 * std::log10(3.4673), 1e-4);
  EXPECT_NEAR(r.thresholds.tx_pwr_low_warn, 10 * std::log10(0.1148), 1e-4);
  EXPECT_TRUE(std::isinf(r.thresholds.temp_low_warn) == false);
  qsfp_hw_thresholds_rec t{};
  ASSERT_EQ(qsfp_port_hw_thresholds(port, &t), 0);
  // The separate thresholds call must return the same bytes as the copy inside the status record.
  EXPECT_EQ(std::memcmp(&t, &r.thresholds, sizeof t), 0);
}

TEST_F(Monitor, ZeroPowerThresholdIsMinusInfinity) {
  // Index 1 is the low alarm. A threshold of zero is converted by a plain logarithm and becomes
  // minus infinity, whereas a measured receive power of zero is reported as -40 dBm.
  desc.th_rx_power[1] = 0;
  load();
  create(0, 0);
  EXPECT_TRUE(std::isinf(port->thresholds.rx_pwr_low_alarm));
  EXPECT_LT(port->thresholds.rx_pwr_low_alarm, 0);
}

TEST_F(Monitor, LatchedFlagsLandInTheRecord) {
  load();
  create(0, 0);
  // In this byte the low four bits are the Rx lanes and the high four the Tx lanes: 0x21 sets bit
  // 0 for Rx1 and bit 5 for Tx2.
  hostos_module_set_condition(mod, 3, 0x21);   // Rx1 LOS, Tx2 LOS
  hostos_module_set_condition(mod, 4, 0x08);   // Tx4 fault
  hostos_module_set_condition(mod, 5, 0x42);   // Rx2 LOL, Tx3 LOL
  hostos_module_set_condition(mod, 6, 0x80);   // temperature high alarm
  hostos_module_set_condition(mod, 7, 0x10);   // Vcc low warning
  // A power flag byte serves two lanes, the odd lane in the high nibble and the even one in the
  // low. Within a nibble, 8 is high alarm, 4 low alarm, 2 high warning and 1 low warning, so 0x41
  // is Rx1 low alarm and Rx2 low warning.
  hostos_module_set_condition(mod, 9, 0x41);   // Rx1 low alarm, Rx2 low warning
  hostos_module_set_condition(mod, 14, 0x20);  // Tx3 power high warning
  qsfp_port_hw_status_rec r{};
  ASSERT_EQ(qsfp_port_hw_status(port, &r), 0);
  EXPECT_EQ(r.rx_los[0], 1);
  EXPECT_EQ(r.tx_los[1], 1);
  EXPECT_EQ(r.tx_los[0], 0);
  EXPECT_EQ(r.tx_fault[3], 1);
  EXPECT_EQ(r.rx_cdr_lol[1], 1);
  EXPECT_EQ(r.tx_cdr_lol[2], 1);
  // The alarm fields keep the bit as it stood in the module's byte, not 1 as the LOS, fault and
  // LOL fields do. Code using them should test for non-zero.
  EXPECT_EQ(r.temp_flags[0], 0x80);
  // Index 3 is the low warning; the order is high alarm, low alarm, high warning, low warning.
  EXPECT_EQ(r.vcc_flags[3], 0x10);
  EXPECT_EQ(r.rx_pwr_low_alarm[0], 0x40);
  EXPECT_EQ(r.rx_pwr_low_warn[1], 0x01);
  EXPECT_EQ(r.tx_pwr_high_warn[2], 0x20);
  EXPECT_EQ(r.tx_pwr_high_warn[3], 0);
}

TEST_F(Monitor, ModuleKindByType) {
  const struct {
    uint8_t b192, b142;
    uint8_t kind;
  } cases[] = {{0x25, 10, 1}, {0x26, 10, 1}, {0x27, 25, 1}, {0x1A, 10, 2}, {0x03, 10, 4}};
  for (const auto &c : cases) {
    desc.ext_compliance = c.b192;
    desc.length[0] = c.b142;
    load();
    create(0, 0);
    qsfp_port_hw_status_rec r{};
    ASSERT_EQ(qsfp_port_hw_status(port, &r), 0);
    EXPECT_EQ(r.module_kind, c.kind) << int(c.b192);
    // Without this the next create would return the existing handle and skip the device init, so
    // the new identification bytes would not be read.
    del();
  }
}

TEST_F(Monitor, FlatModuleGetsOnlyTxDisableKindAndWavelength) {
  desc.flat = 1;
  load();
  create(0, 0);
  // Creation does read the module, so the log is cleared to leave only what the status call does.
  hostos_module_log_clear(mod);
  qsfp_port_hw_status_rec r{};
  ASSERT_EQ(qsfp_port_hw_status(port, &r), 0);
  EXPECT_FLOAT_EQ(r.wavelength, 1310.0f);
  EXPECT_EQ(r.module_kind, 4);
  // Nothing is read for the temperature, so it keeps the zero of the initialised record.
  EXPECT_EQ(r.temperature, 0.0f);
  ASSERT_EQ(log().size(), 1u);  // byte 86 only
  EXPECT_EQ(log()[0].offset, 86u);
}

// A copper cable's bytes 186-187 are its attenuation (5 and 8 dB here), not a wavelength.
TEST_F(Monitor, CopperCableHasNoWavelength) {
  desc.flat = 1;
  desc.dev_tech = 0xA0;  // copper cable unequalized
  // As a wavelength in steps of 0.05 nm this word, 1288, would come out as 64.4 nm; the cable type
  // has to suppress that conversion.
  desc.wavelength = 0x0508;
  load();
  create(0, 0);
  qsfp_port_hw_status_rec r{};
  ASSERT_EQ(qsfp_port_hw_status(port, &r), 0);
  EXPECT_EQ(r.wavelength, 0.0f);
}

TEST_F(Monitor, DataNeverReadyGivesRetry) {
  load();
  create(0, 0);
  // Holds bit 0 of byte 2, the data-not-ready bit, set for good, so the status call can end only
  // by its own time limit.
  hostos_module_schedule_bits(mod, 2, 0x01, 0x01, 0x00, UINT64_MAX);
  uint64_t t0 = hostos_clock_mono_ms();
  qsfp_port_hw_status_rec r{};
  EXPECT_EQ(qsfp_port_hw_status(port, &r), 11);
  // The limit is measured on the simulated host's clock, which must have moved by exactly 2000 ms.
  EXPECT_EQ(hostos_clock_mono_ms() - t0, 2000u);
  EXPECT_TRUE(traced("QSFP Tx is not data ready \n", qsfp::os::kErr));
  // Late but within the 2 s: fine.
  hostos_module_schedule_bits(mod, 2, 0x01, 0x01, 0x00, 1500);
  EXPECT_EQ(qsfp_port_hw_status(port, &r), 0);
}

TEST_F(Monitor, AdminStateHandlingStopsThePolls) {
  load();
  create(0, 0);
  // The admin callback hands this value to the driver when it is asked, and the status call then
  // gives up with 1.
  admin_pending = 1;
  qsfp_port_hw_status_rec r{};
  EXPECT_EQ(qsfp_port_hw_status(port, &r), 1);
  char buf[4096] = "unchanged";
  hostos_module_log_clear(mod);
  EXPECT_EQ(qsfp_port_dom_info(port, buf, 0, sizeof buf), 1);
  // A report that is stopped must leave the caller's buffer as it was, without even an empty
  // string written to it.
  EXPECT_STREQ(buf, "unchanged");
  ASSERT_EQ(log().size(), 1u);  // only the first flag read
  admin_pending = 0;
  EXPECT_EQ(qsfp_port_dom_info(port, buf, 0, sizeof buf), 0);
}

TEST_F(Monitor, StatusReadFailuresEndTheCall) {
  load();
  create(0, 0);
  qsfp_port_hw_status_rec r{};
  // The injected codes differ from one read to the next, so each result shows which read failed
  // and that its code is passed on unchanged.
  hostos_module_inject_fault(mod, HOSTOS_MODULE_READ, -1, 40, 71, 0, 1);
  EXPECT_EQ(qsfp_port_hw_status(port, &r), 71);
  hostos_module_inject_fault(mod, HOSTOS_MODULE_READ, -1, 10, 72, 0, 1);
  EXPECT_EQ(qsfp_port_hw_status(port, &r), 72);
  EXPECT_EQ(qsfp_port_hw_status(port, nullptr), 22);
  // Tx-disable read failure: fatal except for AOC/AEC types.
  hostos_module_inject_fault(mod, HOSTOS_MODULE_READ, -1, 86, 73, 0, 1);
  EXPECT_EQ(qsfp_port_hw_status(port, &r), 73);
  // Type 1 is one of the cable types for which a failed read of byte 86 is tolerated, so the same
  // fault now ends in 0.
  port->hw_info.qsfp_type = 1;
  hostos_module_inject_fault(mod, HOSTOS_MODULE_READ, -1, 86, 73, 0, 1);
  EXPECT_EQ(qsfp_port_hw_status(port, &r), 0);
}

// Pages 20h/21h of a 100G DWDM module: descriptors, values, flag nibbles with masks, thresholds by type.
class ExtMonitor : public Monitor {
 protected:
  void SetUp() override {
    Monitor::SetUp();
    // The base SetUp has just reset the descriptor, so these changes must follow it and come
    // before load().
    desc.ext_compliance = 0x1A;  // DWDM2: pages 20h and 21h
    desc.enh_options = 0x20;
    load();
    std::memset(p20, 0, sizeof p20);
    std::memset(p21, 0, sizeof p21);
  }
  // Parameter u: type, lane (1-4), raw value, module flag nibble.
  void param(int u, uint8_t type, int lane, uint16_t value, uint8_t nibble) {
    // Parameter u uses three places on page 20h: two descriptor bytes from 200 + 2u, a value word
    // from 152 + 2u, and half of byte 128 + u / 2. For u = 3 these are bytes 206-207, bytes
    // 158-159 and the low nibble of byte 129. The array begins at page byte 128, hence the
    // subtraction.
    p20[200 + 2 * u - 128] = uint8_t(0x04 | (lane - 1));
    p20[201 + 2 * u - 128] = type;
    put16(p20 + (152 + 2 * u - 128), value);
    uint8_t &f = p20[128 + u / 2 - 128];
    // Even parameters own the high nibble and odd ones the low. Only that half is replaced, so a
    // neighbour set earlier keeps its flags.
    f = uint8_t(u % 2 == 0 ? (f & 0x0F) | (nibble << 4) : (f & 0xF0) | nibble);
  }
  void thresholds(uint8_t type, uint16_t ah, uint16_t al, uint16_t wh, uint16_t wl) {
    // Each type has eight bytes on page 21h, in the order high alarm, low alarm, high warning, low
    // warning. Type 4 starts at offset 24; the type must lie in 1 to 16 to stay inside the array.
    uint8_t *t = p21 + 8 * (type - 1);
    put16(t, ah);
    put16(t + 2, al);
    put16(t + 4, wh);
    put16(t + 6, wl);
  }
  int status(qsfp_port_hw_status_rec *r) {
    // The pages are copied in on each call, so a test can change parameters and ask again. They
    // are in place before the first creation, and later calls reuse that port.
    hostos_module_set_page(mod, 0x20, p20);
    hostos_module_set_page(mod, 0x21, p21);
    if (!port) create(0, 0);
    return qsfp_port_hw_status(port, r);
  }
  uint8_t p20[128], p21[128];
};

TEST_F(ExtMonitor, ParametersByType) {
  param(0, 1, 1, 0x1980, 0x8);   // 25.5, alarm high
  param(1, 1, 2, 0x0100, 0x1);   // 1.0, warning low
  param(2, 2, 1, 0xFFFE, 0x4);   // -2, alarm low
  param(3, 3, 2, 40000, 0x0);
  // The top five bits are a power of ten offset by 24 and the low eleven the number itself: 25
  // gives 7 * 10^1, 24 gives 3 * 10^0 for type 11, and 22 gives 5 * 10^-2 for type 16.
  param(4, 4, 1, uint16_t((25 << 11) | 7), 0x2);  // 7 x 10^1 = 70, warning high
  // Type 6 counts in tenths, while types 7 and 8 count in hundredths; types 6 and 8 are signed
  // here.
  param(5, 6, 2, uint16_t(-15), 0x0);             // -1.5
  param(6, 7, 1, 250, 0x0);                       // 2.5
  param(7, 8, 2, uint16_t(-5), 0xF);              // -0.05, no flag slot
  param(8, 11, 1, uint16_t((24 << 11) | 3), 0x8); // 3, flag word B nibble 0
  param(9, 16, 1, uint16_t((22 << 11) | 5), 0x0); // 0.05
  thresholds(1, 0x4B00, 0x0000, 0x4600, 0x0500);
  thresholds(2, 10, uint16_t(-10), 5, uint16_t(-5));
  thresholds(4, uint16_t((24 << 11) | 100), 0, 0, 0);
  qsfp_port_hw_status_rec r{};
  ASSERT_EQ(status(&r), 0);
  EXPECT_EQ(r.ext_monitoring, 1);
  EXPECT_FLOAT_EQ(r.ext.t1[0], 25.5f);
  EXPECT_FLOAT_EQ(r.ext.t1[1], 1.0f);
  EXPECT_EQ(r.ext.t2[0], -2);
  EXPECT_EQ(r.ext.t3[1], 40000u);
  EXPECT_FLOAT_EQ(r.ext.t4, 70.0f);
  EXPECT_NEAR(r.ext.t6[1], -1.5f, 1e-6);
  EXPECT_NEAR(r.ext.t7[0], 2.5f, 1e-6);
  EXPECT_NEAR(r.ext.t8[1], -0.05f, 1e-6);
  EXPECT_FLOAT_EQ(r.ext.t11, 3.0f);
  EXPECT_NEAR(r.ext.t16, 0.05f, 1e-7);
  // Type 1 thresholds use the same 1/256 scale as its values: 0x4B00 / 256 = 75 and 0x0500 / 256 =
  // 5.
  EXPECT_FLOAT_EQ(r.ext_thresholds.t1[0], 75.0f);
  EXPECT_FLOAT_EQ(r.ext_thresholds.t1[3], 5.0f);
  EXPECT_EQ(r.ext_thresholds.t2[1], -10);
  EXPECT_FLOAT_EQ(r.ext_thresholds.t4[0], 100.0f);
  // Record nibbles: bit 0 alarm high, 1 alarm low, 2 warning high, 3 warning low.
  EXPECT_EQ(r.ext_flags_a & 0xF, 0x1u);          // type 1 lane 1: alarm high
  EXPECT_EQ((r.ext_flags_a >> 4) & 0xF, 0x8u);   // type 1 lane 2: warning low
  EXPECT_EQ((r.ext_flags_a >> 8) & 0xF, 0x2u);   // type 2 lane 1: alarm low
  EXPECT_EQ((r.ext_flags_a >> 24) & 0xF, 0x4u);  // type 4: warning high
  EXPECT_EQ(r.ext_flags_b & 0xF, 0x1u);          // type 11
  EXPECT_EQ(r.ext_flags_a >> 48, 0u);            // type 8 has no slot
}

TEST_F(ExtMonitor, MaskedFlagsAreDropped) {
  // 0xC raises both alarms, high and low.
  param(0, 1, 1, 0x1980, 0xC);
  // Mask bytes are laid out like the flag bytes, so parameter 0 is the high nibble of byte 140.
  // Masking 0x4 out of 0xC leaves 0x8, which the record shows as 0x1.
  p20[140 - 128] = 0x40;  // mask parameter 0's alarm low
  qsfp_port_hw_status_rec r{};
  ASSERT_EQ(status(&r), 0);
  EXPECT_EQ(r.ext_flags_a & 0xF, 0x1u);
}

TEST_F(ExtMonitor, BadParameterFailsOnlyWhenLast) {
  param(0, 1, 1, 0x1980, 0);
  // Type 17 is not supported, but the call goes on, and the parameters after it replace the error;
  // type 3 behind it is still filled in.
  param(1, 17, 1, 1, 0);
  param(2, 3, 1, 5, 0);
  qsfp_port_hw_status_rec r{};
  EXPECT_EQ(status(&r), 0);
  EXPECT_EQ(r.ext.t3[0], 5u);
  // Parameter 23 is the last one, so nothing after it replaces its error and 95 becomes the result
  // of the call.
  param(23, 17, 1, 1, 0);
  EXPECT_EQ(status(&r), 95);
  EXPECT_FLOAT_EQ(r.ext.t1[0], 25.5f);  // the others were filled
  param(23, 2, 3, 1, 0);                // lane 3 of a two-lane type
  EXPECT_EQ(status(&r), 22);
}

TEST_F(Monitor, ReportTexts) {
  desc.temp = uint16_t(-0x0C80);
  desc.rx_power[0] = 0;
  load();
  create(0, 0);
  hostos_module_set_condition(mod, 3, 0x01);
  char buf[8192];
  int32_t len = 0;
  ASSERT_EQ(qsfp_dom_chan_intr_flags(port, buf, &len, sizeof buf), 0);
  std::string t(buf);
  EXPECT_EQ(size_t(len), t.size());
  // Searching backwards from position 0 can match only at the start, so this checks that the
  // report begins with the header.
  EXPECT_EQ(t.rfind("\n\tQSFP Port = 7 & Controller = 1 \n\tQSFP Type = QSFP28 100G LR4 \n", 0), 0u);
  EXPECT_NE(t.find("L-RX1 LOS     \t\t\t   YES\n"), std::string::npos);
  EXPECT_NE(t.find("L-RX2 LOS     \t\t\t   NO\n"), std::string::npos);
  EXPECT_NE(t.find("L-TX2 FAULT    \t\t\t   NO\n"), std::string::npos);
  EXPECT_NE(t.find("L-TX4 power low warning  \t   NO\n"), std::string::npos);
  ASSERT_EQ(qsfp_dom_module_monitor(port, buf, &len, sizeof buf), 0);
  EXPECT_NE(std::string(buf).find("Temperature       \t\t -12.50 C  \n"), std::string::npos);
  EXPECT_NE(std::string(buf).find("Supply voltage     \t\t 3.3000 V  \n"), std::string::npos);
  ASSERT_EQ(qsfp_dom_channel_monitor(port, buf, &len, sizeof buf), 0);
  // The report prints -inf for zero power, unlike the status record, which uses -40 dBm.
  EXPECT_NE(std::string(buf).find("RX1 power          \t\t 0.0000 mW \t [ -inf dBm ]\n"), std::string::npos);
  // 0.51 mW is 10 * log10(0.51) = -2.9243 dBm.
  EXPECT_NE(std::string(buf).find("RX2 power          \t\t 0.5100 mW \t [ -2.9243 dBm ] \n"), std::string::npos);
  EXPECT_NE(std::string(buf).find("TX1 bias current   \t\t 40.0000 mA \n"), std::string::npos);
  ASSERT_EQ(qsfp_dom_alarm_warn_monitor(port, buf, &len, sizeof buf), 0);
  EXPECT_NE(std::string(buf).find("Temperature low alarm   \t -5.00 C\n"), std::string::npos);
  EXPECT_NE(std::string(buf).find("Voltage high alarm    \t\t 3.6300 V  \n"), std::string::npos);
  EXPECT_NE(std::string(buf).find("TX bias current high alarm   \t 100.0000 mA \n"), std::string::npos);
  // Here the low nibble holds the Tx lanes and the high one the Rx lanes, the opposite of the LOS
  // byte: bit 0 is TX1 and bit 5 is RX2.
  uint8_t sq = 0x21;
  hostos_module_poke(mod, 3, 240, 1, &sq);
  ASSERT_EQ(qsfp_dom_channel_ctrl_monitor_mask(port, buf, &len, sizeof buf), 0);
  EXPECT_NE(std::string(buf).find("TX1    SQ disable  \t\t   YES\n"), std::string::npos);
  EXPECT_NE(std::string(buf).find("RX2    SQ disable  \t\t   YES\n"), std::string::npos);
  EXPECT_NE(std::string(buf).find("TX2    SQ disable  \t\t   NO\n"), std::string::npos);
  ASSERT_EQ(qsfp_dom_channel_alarm_warn(port, buf, &len, sizeof buf), 0);
  EXPECT_NE(std::string(buf).find("\t\t|Tx1=40.0000 \t|"), std::string::npos);
  EXPECT_EQ(qsfp_dom_module_monitor(port, nullptr, &len, 10), 22);
}

// A small output buffer cuts every report, keeps it terminated and never writes past it.
TEST_F(Monitor, ReportsNeverOverrunASmallBuffer) {
  load();
  create(0, 0);
  using Slot = int (*)(qsfp_port_ctx *, char *, int32_t *, uint32_t);
  // The six report functions share one signature, so a single loop can put each through the same
  // limit.
  const Slot slots[] = {qsfp_dom_chan_intr_flags, qsfp_dom_module_monitor, qsfp_dom_channel_monitor,
                        qsfp_dom_alarm_warn_monitor, qsfp_dom_channel_ctrl_monitor_mask, qsfp_dom_channel_alarm_warn};
  for (Slot s : slots) {
    // The reports are told of 64 bytes; the 32 behind them are a guard whose pattern must survive.
    char area[64 + 32];
    std::memset(area, 0x7E, sizeof area);
    int32_t len = -1;
    ASSERT_EQ(s(port, area, &len, 64), 0);
    EXPECT_EQ(area[63], '\0');
    // A length of exactly 63 shows that the text was really cut at the limit and not merely short.
    EXPECT_EQ(std::strlen(area), 63u);
    EXPECT_EQ(len, 63);
    for (size_t i = 64; i < sizeof area; ++i) ASSERT_EQ(area[i], 0x7E);
  }
  char area[64 + 32];
  std::memset(area, 0x7E, sizeof area);
  // Kind 6 joins several reports in one buffer, so the limit must hold for their total and not
  // start afresh for each one.
  ASSERT_EQ(qsfp_port_dom_info(port, area, 6, 64), 0);
  EXPECT_EQ(std::strlen(area), 63u);
  for (size_t i = 64; i < sizeof area; ++i) ASSERT_EQ(area[i], 0x7E);
}

}  // namespace
}  // namespace qsfptest
