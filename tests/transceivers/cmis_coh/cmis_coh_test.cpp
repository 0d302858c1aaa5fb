// Coherent QSFP-DD modules: the CMIS handover, the SDK records, translations and failures.
#include <fenv.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "../cmis/cmis_fixture.h"
#include "hostos/sim/cohsdk/cohsdk_ctl.h"

namespace cmistest {
namespace {

// Runs the port driver against a simulated coherent module and a simulated vendor SDK, and checks
// both what the driver returns and what reached the SDK. A test may first change the module
// description or script the SDK's answers; it then calls build() and create(), runs a public qsfp
// call and reads back the last SDK record, the call sequence or the laser history. The scripted
// hardware buffers start zeroed, so a test sets just the fields it looks at. Injected SDK failures
// are expected back as the driver's own return code. The failing SDK start runs in a child
// process.
class CohTest : public CmisTest {
 protected:
  // The description is changed after the base set-up and ahead of each test's build(). CohType
  // relies on the same order to swap in another vendor name.
  void SetUp() override {
    CmisTest::SetUp();
    desc.apps[0][0] = 17;
    desc.apps[0][1] = 62;
    desc.apps[0][2] = 0x81;
    desc.vendor_name = "OSTREL PHOTONICS";
  }
  // The slot under which the SDK simulator knows the fixture's port: 10 + 3 + 60 = 73, the row for
  // controller 1 and port 3 in CohSlot. Writing the sum out keeps the expected value independent
  // of the driver's own calculation.
  uint32_t slot() { return 1 * 10 + 3 + 60; }
  // Returns the SDK calls in the order they were made. The buffer starts with 1024 entries and is
  // cut to the count the simulator reports, so back() is the latest call.
  std::vector<int> sequence() {
    std::vector<int> v(1024);
    v.resize(coh_sdk_ctl_sequence(v.data(), v.size()));
    return v;
  }
  // Returns the laser states sent for this slot, oldest first. State 1 is off and 2 is on.
  std::vector<uint8_t> lasers() {
    std::vector<uint8_t> v(64);
    v.resize(coh_sdk_ctl_laser_states(slot(), v.data(), v.size()));
    return v;
  }
  // Passes bare pointers without sizes, so each vector must keep the full length its COH_SDK
  // constant gives. Call it after the last put() and before the status read that should see the
  // values.
  void pm_script(const std::vector<uint8_t> &cfg, const std::vector<uint8_t> &thr, const std::vector<uint8_t> &pm,
                 const std::vector<uint32_t> &a, const std::vector<uint32_t> &b) {
    coh_sdk_ctl_set_hw_pm(cfg.data(), thr.data(), pm.data(), a.data(), b.data());
  }
  // These are addressed by byte offset through put().
  std::vector<uint8_t> C = std::vector<uint8_t>(COH_SDK_CFG_OUT_SIZE), F = std::vector<uint8_t>(COH_SDK_THR_OUT_SIZE),
                       P = std::vector<uint8_t>(COH_SDK_PM_SIZE);
  // These are indexed by 32-bit word, unlike the byte records above: A[34] starts at byte 136.
  std::vector<uint32_t> A = std::vector<uint32_t>(COH_SDK_ALARM_WORDS), B = std::vector<uint32_t>(COH_SDK_FLAG_WORDS);
};

// Writes x at a byte offset in host byte order. The copy allows offsets that are not aligned for
// T. Nothing checks the bounds, so off + sizeof x must stay inside the vector, and callers spell T
// out because it fixes how many bytes are written.
template <typename T>
void put(std::vector<uint8_t> &v, size_t off, T x) {
  std::memcpy(v.data() + off, &x, sizeof x);
}
// Counterpart of put() for raw records. A cast would read misaligned data, since the device record
// holds pointers at odd offsets such as 21.
template <typename T>
T get(const void *rec, size_t off) {
  T x;
  std::memcpy(&x, static_cast<const uint8_t *>(rec) + off, sizeof x);
  return x;
}

// The rows pin the formula down. Controller 2, port 5 gives 2 * 10 + 5 + 60 = 85, while controller
// 0 gets no 60, so port 7 stays 7. Port 300 gives 300 - 256 = 44, so the result keeps eight bits.
TEST(CohSlot, FromControllerAndPort) {
  qsfp_port_ctx c{};
  struct {
    uint32_t ctrl, port, slot;
  } cases[] = {{0, 300, 44}, {2, 5, 85}, {1, 3, 73}, {0, 7, 7}};
  for (auto &k : cases) {
    c.controller = k.ctrl;
    c.port = k.port;
    EXPECT_EQ(coherent_calculate_RSIP_slot(&c), k.slot) << k.ctrl << "/" << k.port;
  }
}

TEST_F(CohTest, DeviceRecordBytes) {
  build();
  create();
  uint8_t rec[80] = {};
  // The record is packed: the last pointer starts at 65 and takes eight bytes, and the flag at 73
  // ends it at 74. The buffer is larger than that, so the returned length shows the record's real
  // size.
  ASSERT_EQ(coh_sdk_ctl_last(COH_SDK_DEVICE_CREATE, rec, sizeof rec), 74u);
  EXPECT_EQ(get<uint32_t>(rec, 0), 1u);
  EXPECT_EQ(get<uint32_t>(rec, 4), 1u);
  EXPECT_EQ(get<uint32_t>(rec, 8), 1u);
  EXPECT_EQ(get<uint32_t>(rec, 12), 0u);
  EXPECT_EQ(get<uint32_t>(rec, 16), 1u);  // ZR
  EXPECT_EQ(rec[20], 1);                  // hw_init
  EXPECT_EQ(get<void *>(rec, 21), reinterpret_cast<void *>(&coherent_module_i2c_write));
  EXPECT_EQ(get<void *>(rec, 29), reinterpret_cast<void *>(&coherent_module_i2c_read));
  EXPECT_EQ(get<void *>(rec, 37), static_cast<void *>(port));
  EXPECT_EQ(get<uint32_t>(rec, 45), slot());
  EXPECT_EQ(get<void *>(rec, 49), reinterpret_cast<void *>(&coherent_module_read_status_pin));
  EXPECT_EQ(get<void *>(rec, 57), reinterpret_cast<void *>(&coherent_module_read_ctrl_pin));
  EXPECT_EQ(get<void *>(rec, 65), reinterpret_cast<void *>(&coherent_module_write_ctrl_pin));
  EXPECT_EQ(rec[73], 1);  // "Ostrel" in any case
  EXPECT_EQ(lasers(), std::vector<uint8_t>{1});  // laser off after a hardware init
  EXPECT_EQ(port->hw_info.cmis_byte, 1);
  uint32_t st = 0, ctl = 0;
  EXPECT_EQ(coh_sdk_ctl_pins(slot(), &st, &ctl), 0);
  EXPECT_EQ(st, 5u);
  EXPECT_EQ(ctl, 4u);
}

// Ties a vendor name and the type the SDK reports to the driver's type number and show text. SDK
// type 2 gives 208 for the matching vendor but 207 for another one, so the SDK's answer counts
// just for that vendor; the unmapped 9 also ends at 207.
struct TypeCase {
  const char *vendor;
  uint32_t sdk_type;
  uint32_t type;
  const char *text;
};
class CohType : public CohTest, public ::testing::WithParamInterface<TypeCase> {};
TEST_P(CohType, FromSdk) {
  // Vendor and SDK type are in place before build() and create(), because the type is read
  // straight after creation.
  desc.vendor_name = GetParam().vendor;
  coh_sdk_ctl_set_qsfp_type(GetParam().sdk_type);
  build();
  create();
  uint32_t t = 0;
  char text[65];
  ASSERT_EQ(qsfp_port_type(port, &t, text, sizeof text, nullptr, nullptr), 0);
  EXPECT_EQ(t, GetParam().type);
  EXPECT_STREQ(text, GetParam().text);
}
// The lower-case name in the first row shows that the vendor comparison ignores case.
INSTANTIATE_TEST_SUITE_P(Coh, CohType,
                         ::testing::Values(TypeCase{"ostrel", 2, 208, "QSDD 400G ZRP"},
                                           TypeCase{"Ostrel", 3, 220, "QDD 400G KRV ZRP"},
                                           TypeCase{"Ostrel", 9, 207, "QSFPDD 400G ZR S"},
                                           TypeCase{"ACME", 2, 207, "QSFPDD 400G ZR S"}));

// Order is the point here: switching off comes before the update and switching on comes after it,
// so the laser is dark while the settings change.
TEST_F(CohTest, LaserAroundConfigurationUpdate) {
  build();
  create();
  qsfp_coh_module_cfg cfg{};
  cfg.tx_power = -10;
  cfg.frequency = 1935000;
  cfg.flags = 0xFFFFFFFF;  // laser change asked
  cfg.laser_state = 0;
  qsfp_coh_thresholds_cfg thr{};
  thr.osnr_low_th = 17;
  thr.flags = 0xFFFFFFFF;
  ASSERT_EQ(qsfp_module_config_update(port, &cfg, &thr), 0);
  auto seq = sequence();
  ASSERT_GE(seq.size(), 2u);
  EXPECT_EQ(seq[seq.size() - 2], COH_SDK_SET_LASER);
  EXPECT_EQ(seq.back(), COH_SDK_CFG_THR_UPDATE);
  EXPECT_EQ(lasers().back(), 1);
  uint8_t both[160];
  // One record carries both blocks, 112 bytes of configuration and then 48 of thresholds, so
  // threshold offsets are written as 112 plus the field's own offset.
  ASSERT_EQ(coh_sdk_ctl_last(COH_SDK_CFG_THR_UPDATE, both, sizeof both), 160u);
  EXPECT_EQ(get<int32_t>(both, 0), -10);
  EXPECT_EQ(get<uint32_t>(both, 12), 1935000u);
  // The requested 0xFFFFFFFF is cut to bits 1 to 8 here and to bits 1 to 9 for the thresholds. Bit
  // 0 does not reach the SDK in either mask.
  EXPECT_EQ(get<uint32_t>(both, 108), 0x1FEu);
  EXPECT_EQ(get<int32_t>(both, 112 + 28), 17);
  EXPECT_EQ(get<uint32_t>(both, 112 + 36), 0x3FEu);
  cfg.laser_state = 1;
  // A null threshold block is accepted, so the configuration can be updated alone; the update row
  // of kFails does the reverse.
  ASSERT_EQ(qsfp_module_config_update(port, &cfg, nullptr), 0);
  // sequence() returns a snapshot, so it has to be fetched again after the second update.
  seq = sequence();
  EXPECT_EQ(seq[seq.size() - 2], COH_SDK_CFG_THR_UPDATE);
  EXPECT_EQ(seq.back(), COH_SDK_SET_LASER);
  EXPECT_EQ(lasers().back(), 2);
  // A failed update is reported even when the laser went on afterwards.
  hostos_cohsdk_ctl_fail(COH_SDK_CFG_THR_UPDATE, HOSTOS_CTL_ANY, 71, 0, 1);
  EXPECT_EQ(qsfp_module_config_update(port, &cfg, nullptr), 71);
  EXPECT_EQ(lasers().back(), 2);
}

TEST_F(CohTest, EnableDisableDriveTheLaser) {
  build();
  create();
  // Arguments 0, 1 switch the laser on and 1, 0 switch it off. In the expected list the first 1
  // comes from create(), the 2 and the last 1 from these two calls.
  ASSERT_EQ(qsfp_port_admin_state(port, 0, 1, 0xFF), 0);
  ASSERT_EQ(qsfp_port_admin_state(port, 1, 0, 0xFF), 0);
  EXPECT_EQ(lasers(), (std::vector<uint8_t>{1, 2, 1}));
  EXPECT_EQ(qsfp_port_mode_config(port, 14), 0);
}

// The name becomes the test's suffix, so it must be unique and hold only letters, digits and
// underscores. The operation is a plain function pointer: the lambdas below convert to it because
// they capture nothing, and a capture would stop them compiling.
struct FailCase {
  const char *name;
  int call;
  int (*op)(qsfp_port_ctx *);
};
// Each row pairs an SDK call number with a public driver call that ends in it. A new row must also
// succeed with no failure injected, because SdkErrorSurfaces runs it that way first.
const FailCase kFails[] = {
    {"traffic", COH_SDK_CONFIG_TRAFFIC,
     [](qsfp_port_ctx *p) {
       qsfp_coh_traffic_cfg t{};
       return qsfp_module_config_traffic(p, &t);
     }},
    {"perf_mon", COH_SDK_CONFIG_PERF_MON,
     [](qsfp_port_ctx *p) {
       qsfp_coh_perf_mon_cfg t{};
       return qsfp_module_config_perf_mon(p, &t);
     }},
    {"update", COH_SDK_CFG_THR_UPDATE,
     [](qsfp_port_ctx *p) {
       qsfp_coh_thresholds_cfg t{};
       return qsfp_module_config_update(p, nullptr, &t);
     }},
    {"cdb", COH_SDK_HANDLE_CDB,
     [](qsfp_port_ctx *p) {
       cdb_cmd_info i{};
       return qsfp_module_cdb_cmd_execute(p, &i);
     }},
    {"register", COH_SDK_READ_WRITE_REG,
     [](qsfp_port_ctx *p) {
       uint8_t b[4];
       // The offset comes before the page: four bytes from byte 128 of page 0x11.
       return qsfp_port_read(p, 128, 0x11, 4, b);
     }},
    {"inventory", COH_SDK_GET_INVENTORY,
     [](qsfp_port_ctx *p) {
       qsfp_port_hw_info_rec h{};
       return qsfp_port_hw_info(p, &h);
     }},
    {"hw_status", COH_SDK_GET_HW_PM,
     [](qsfp_port_ctx *p) {
       qsfp_port_hw_status_rec r{};
       return qsfp_port_hw_status(p, &r);
     }},
    {"sim_alarms", COH_SDK_SET_SIM_ALARMS,
     [](qsfp_port_ctx *p) {
       qsfp_port_hw_status_rec r{};
       return qsfp_port_set_sim_alarms(p, &r);
     }},
    {"fw_progress", COH_SDK_FW_PROGRESS, [](qsfp_port_ctx *p) { return qsfp_port_get_firmware_update_progress(p, nullptr, nullptr, nullptr); }},
    {"debug", COH_SDK_GET_DEBUG_INFO,
     [](qsfp_port_ctx *p) {
       char buf[8000];
       int32_t len = 0;
       return qsfp_module_get_debug_info(p, buf, sizeof buf, &len);
     }},
};

class CohFail : public CohTest, public ::testing::WithParamInterface<FailCase> {};
TEST_P(CohFail, SdkErrorSurfaces) {
  build();
  create();
  // This run shows that the call works in the present state, so the 93 after it comes from the
  // injected failure and was passed on unchanged.
  EXPECT_EQ(GetParam().op(port), 0);
  hostos_cohsdk_ctl_fail(GetParam().call, HOSTOS_CTL_ANY, 93, 0, 1);
  EXPECT_EQ(GetParam().op(port), 93);
}
INSTANTIATE_TEST_SUITE_P(Coh, CohFail, ::testing::ValuesIn(kFails),
                         [](const auto &i) { return std::string(i.param.name); });

// The injected 61 must come out of the creation itself, and the failure must also be traced at
// error level.
TEST_F(CohTest, DeviceCreateFailureFailsTheInit) {
  build();
  hostos_cohsdk_ctl_fail(COH_SDK_DEVICE_CREATE, HOSTOS_CTL_ANY, 61, 0, 1);
  create(61);
  EXPECT_TRUE(traced("coh-sdk port init FAILED", qsfp::os::kErr));
}

TEST_F(CohTest, DeleteRemovesDevice) {
  build();
  create();
  // The lookup answers 0 while a device exists at the slot. Without this check a device that was
  // never created would pass as deleted.
  EXPECT_EQ(coh_sdk_ctl_device(slot(), nullptr), 0);
  del();
  EXPECT_NE(coh_sdk_ctl_device(slot(), nullptr), 0);
}

TEST_F(CohTest, HardwareStatusCoherentBlock) {
  build();
  create();
  // The unit is 100 MHz, and 299792.458 / 193.5 gives the 1549.32 nm expected below.
  put<uint32_t>(F, 12, 1935000);  // 193.5 THz
  put<uint32_t>(F, 16, 0xABCD);
  put<uint32_t>(F, 4, 11);
  put<uint32_t>(F, 8, 22);
  put<uint32_t>(C, 12, 4);  // three groups, six lane flags
  put<uint32_t>(C, 4, 0x1234);
  put<int32_t>(P, 24, 5);
  // Signed steps of 1/256: 40 * 256 = 10240 is read back as 40.0.
  put<int16_t>(P, 12, int16_t(40 * 256));
  put<int32_t>(P, 16, 1000);          // bias -> 2 mA
  // Powers are signed hundredths of a dBm, so -1234 becomes -12.34 and 150 becomes 1.5.
  put<int32_t>(P, 112 + 64, -1234);   // record 1324: Rx power
  put<int32_t>(P, 112 + 60, 150);     // record 1320: Tx power
  P[COH_SDK_PM_SIZE - 1] = 0x5A;
  // Words 0 and 1 share the record word at 1544. Word 0 moves up five bits, so 0x09 becomes 0x120,
  // stored as bytes 0x20 and 0x01; word 1 adds its 0x10 in place, which makes the first byte 0x30.
  A[0] = 0x09;         // 1544 0x20, 1545 0x01
  A[1] = 0x10;         // 1544 0x10
  A[2] = 0x1001;       // group 0: 0x01 | 0x40
  A[4] = 0x40;         // group 2: 1557 0x01
  // Groups take four bytes each from 1548, so group 3 would land at 1560. Byte 1561 staying 0
  // shows that it was skipped.
  A[5] = 0x40;         // group 3 is past the count
  A[26] = 0x02;        // lane flag 0
  // Lane flags take four bytes each from 1564, so flag 6 would land at 1564 + 24 = 1588, which
  // must stay 0.
  A[32] = 0x01;        // lane flag 6 is past the count
  // Bit 28 turns into 0x20 at 1596, so that byte ends as 0x20 and not 0x60.
  A[34] = 0x10000040;  // 0x40 dropped when 0x10000000 is set
  // Bit 8 keeps its place and bit 17 moves down to bit 14, which gives 0x01 | 0x40 = 0x41 in byte
  // 1601.
  A[35] = 0x20100;
  B[0] = 1;
  B[4] = 7;
  B[9] = 1;
  pm_script(C, F, P, A, B);
  qsfp_port_hw_status_rec r{};
  ASSERT_EQ(qsfp_port_hw_status(port, &r), 0);
  const uint8_t *b = reinterpret_cast<const uint8_t *>(&r);
  EXPECT_NEAR(r.wavelength, 1549.32, 0.01);
  EXPECT_EQ(get<uint32_t>(b, 1168), 0xABCDu);
  EXPECT_EQ(b[1172], 1);
  EXPECT_EQ(b[1173], 0x5A);
  EXPECT_EQ(get<int32_t>(b, 1176), 5);
  EXPECT_FLOAT_EQ(get<float>(b, 1344), 40.0f);
  EXPECT_EQ(get<uint32_t>(b, 1496), 0x1234u);
  EXPECT_EQ(get<uint32_t>(b, 1528), 1935000u);
  EXPECT_EQ(get<uint32_t>(b, 1532), 11u);
  EXPECT_EQ(b[1540], 0x03);
  EXPECT_EQ(b[1541], 0x02);
  EXPECT_EQ(b[1544], 0x30);
  EXPECT_EQ(b[1545], 0x01);
  EXPECT_EQ(b[1548], 0x41);
  EXPECT_EQ(b[1557], 0x01);
  EXPECT_EQ(b[1561], 0x00);
  EXPECT_EQ(b[1564], 0x02);
  EXPECT_EQ(b[1588], 0x00);
  EXPECT_EQ(b[1596], 0x20);
  EXPECT_EQ(b[1600], 0x00);
  EXPECT_EQ(b[1601], 0x41);
  EXPECT_FLOAT_EQ(r.rx_power[0], -12.34f);
  EXPECT_FLOAT_EQ(r.tx_power[0], 1.5f);
  EXPECT_FLOAT_EQ(r.tx_bias[0], 2.0f);
  EXPECT_FLOAT_EQ(r.temperature, 26.0f);  // through the SDK's register access
  EXPECT_EQ(r.module_kind, 1);
  EXPECT_EQ(r.coh_marker, 1);
}

TEST_F(CohTest, ZeroFrequencyGivesZeroWavelengthWithoutTrap) {
  build();
  create();
  pm_script(C, F, P, A, B);
  // From here a floating-point division by zero raises a signal and ends the process, so a
  // division whose result is thrown away later is caught as well.
  feenableexcept(FE_DIVBYZERO | FE_INVALID);
  qsfp_port_hw_status_rec r{};
  int rc = qsfp_port_hw_status(port, &r);
  // The traps go off again before the expectations, so that they cover the driver call alone.
  fedisableexcept(FE_DIVBYZERO | FE_INVALID);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(r.wavelength, 0.0f);
}

TEST_F(CohTest, ThresholdsFromSdkWhenFlagged) {
  build();
  create();
  // This byte makes the driver take its thresholds from the SDK record.
  F[26] = 1;
  // The hundredths are divided as integers, which cuts toward zero: 399 / 100 = 3 and -1850 / 100
  // = -18.
  put<int16_t>(F, 28, 399);   // 3.99 dBm -> 3
  put<int16_t>(F, 38, -1850); // Rx low alarm -> -18
  put<int16_t>(F, 58, int16_t(80 * 256));
  pm_script(C, F, P, A, B);
  qsfp_port_hw_status_rec r{};
  ASSERT_EQ(qsfp_port_hw_status(port, &r), 0);
  EXPECT_FLOAT_EQ(r.thresholds.tx_pwr_high_alarm, 3.0f);
  EXPECT_FLOAT_EQ(r.thresholds.rx_pwr_low_alarm, -18.0f);
  EXPECT_FLOAT_EQ(r.thresholds.temp_high_alarm, 80.0f);
}

TEST_F(CohTest, SimulatedAlarmTranslation) {
  build();
  create();
  qsfp_port_hw_status_rec r{};
  uint8_t *b = reinterpret_cast<uint8_t *>(&r);
  // This is the reverse of the mapping in HardwareStatusCoherentBlock. In 0x402, bit 10 moves down
  // five to 0x20 in word 0 and bit 1 stays as 0x02 in word 1. In the next value 0x20 returns to
  // 0x10000000, with 0x40 kept beside it this time. In 0x8004, bit 15 moves up to bit 18, giving
  // 0x40004.
  uint32_t net = 0x402, opt = 0x20 | 0x40 | 0x800, mod = 0x8004;
  std::memcpy(b + 1544, &net, 4);
  std::memcpy(b + 1596, &opt, 4);
  std::memcpy(b + 1600, &mod, 4);
  ASSERT_EQ(qsfp_port_set_sim_alarms(port, &r), 0);
  uint32_t out[41] = {};
  ASSERT_EQ(coh_sdk_ctl_last(COH_SDK_SET_SIM_ALARMS, out, sizeof out), 164u);
  EXPECT_EQ(out[0], 0x20u);
  EXPECT_EQ(out[1], 0x02u);
  EXPECT_EQ(out[34], 0x10000000u | 0x40u | 0x800u);
  EXPECT_EQ(out[35], 0x40004u);
}

TEST_F(CohTest, CdbCommandsMapToSdk) {
  build();
  create();
  coh_sdk_ctl_set_cdb_result_len(17);
  uint32_t len = 0;
  char text[64];
  cdb_cmd_info i{};
  i.command = 400;
  i.file_name = "fw.bin";
  i.result = text;
  i.result_size = sizeof text;
  i.result_len = &len;
  ASSERT_EQ(qsfp_module_cdb_cmd_execute(port, &i), 0);
  EXPECT_EQ(len, 17u);
  uint8_t rec[40];
  ASSERT_EQ(coh_sdk_ctl_last(COH_SDK_HANDLE_CDB, rec, sizeof rec), 40u);
  // The driver's command 400 is 2 in the SDK's numbering.
  EXPECT_EQ(get<uint32_t>(rec, 0), 2u);
  // This compares addresses, not text: the SDK receives the caller's own pointer, so the name must
  // stay valid for the whole call.
  EXPECT_EQ(get<const char *>(rec, 16), i.file_name);
  EXPECT_EQ(get<uint32_t>(rec, 32), uint32_t(sizeof text));
  // Counted after the accepted command. An unchanged count shows that the unknown 401 and the null
  // request are refused with 22 (EINVAL) before the SDK is reached.
  uint32_t before = hostos_cohsdk_ctl_calls(COH_SDK_HANDLE_CDB);
  i.command = 401;
  EXPECT_EQ(qsfp_module_cdb_cmd_execute(port, &i), 22);
  EXPECT_EQ(qsfp_module_cdb_cmd_execute(port, nullptr), 22);
  EXPECT_EQ(hostos_cohsdk_ctl_calls(COH_SDK_HANDLE_CDB), before);
}

TEST_F(CohTest, InventoryFromSdk) {
  build();
  create();
  // Zero filled, so the ten characters copied to offset 60 are followed by a terminator.
  std::vector<uint8_t> inv(COH_SDK_INVENTORY_SIZE);
  std::memcpy(inv.data() + 60, "COHCLEI123", 10);
  // Five different values tell the source fields apart. The one at 218, 0x0708, shows up twice in
  // the result, as cmis_val1 and cmis_val4.
  put<uint16_t>(inv, 212, 0x0102);
  put<uint16_t>(inv, 214, 0x0304);
  put<uint16_t>(inv, 216, 0x0506);
  put<uint16_t>(inv, 218, 0x0708);
  put<uint16_t>(inv, 220, 0x090A);
  coh_sdk_ctl_set_inventory(inv.data());
  qsfp_port_hw_info_rec h{};
  ASSERT_EQ(qsfp_port_hw_info(port, &h), 0);
  EXPECT_STREQ(h.clei, "COHCLEI123");
  EXPECT_EQ(h.vendor_rev_num, 0x0102u);
  EXPECT_EQ(h.ext_value, 0x0304u);
  EXPECT_EQ(h.cmis_val1, 0x0708u);
  EXPECT_EQ(h.cmis_val4, 0x0708u);
  EXPECT_EQ(h.cmis_val2, 0x0506);
  EXPECT_EQ(h.cmis_val3, 0x090A);
  qsfp_port_hw_status_rec r{};
  ASSERT_EQ(qsfp_port_hw_status(port, &r), 0);
  // The status record repeats two of the inventory values, those from offsets 214 and 218.
  EXPECT_EQ(r.inv_val1, 0x0304u);
  EXPECT_EQ(r.inv_val2, 0x0708u);
  EXPECT_EQ(r.inv_present, 0);
}

TEST_F(CohTest, RegisterAccessAndDebugThroughSdk) {
  build();
  create();
  uint8_t b[8], want[8];
  ASSERT_EQ(qsfp_port_read(port, 154, 0x11, 8, b), 0);
  // Reads the simulated module directly, past driver and SDK. It takes the page before the offset,
  // the other way round from qsfp_port_read.
  ASSERT_EQ(hostos_module_peek(mem(), 0x11, 154, 8, want), 0);
  EXPECT_EQ(0, std::memcmp(b, want, 8));
  std::vector<char> buf(12000);
  int32_t len = 0;
  ASSERT_EQ(qsfp_module_get_debug_info(port, buf.data(), uint32_t(buf.size()), &len), 0);
  EXPECT_LT(size_t(len), buf.size());
  EXPECT_NE(std::strstr(buf.data(), "coherent sdk debug"), nullptr);
  EXPECT_NE(std::strstr(buf.data(), "Page = 17"), nullptr);
  // A small buffer stays terminated and in bounds.
  char small[300];
  ASSERT_EQ(qsfp_module_get_debug_info(port, small, sizeof small, &len), 0);
  EXPECT_LT(len, 300);
  // The reported length leaves out the terminator.
  EXPECT_EQ(std::strlen(small), size_t(len));
}

TEST_F(CohTest, PrintGoesToBufferByLevel) {
  build();
  create();
  // Level 1 ends up in the error trace and level 0 in the event trace; no port is named in the
  // call.
  coh_sdk_ctl_print(1, "sdk says error");
  coh_sdk_ctl_print(0, "sdk says event");
  EXPECT_TRUE(traced("sdk says error", qsfp::os::kErr));
  EXPECT_TRUE(traced("sdk says event", qsfp::os::kEvt));
}

// The SDK is started once per process: its failure is seen by the first coherent port only, in a fresh process.
LC_CHILD(sdk_init_fails) {
  hostos_clock_set_virtual(1);
  hostos_cohsdk_ctl_reset();
  // Set after the reset and before the first creation, which is what starts the SDK. It strikes
  // once, so the second creation can succeed.
  hostos_cohsdk_ctl_fail(COH_SDK_INIT, HOSTOS_CTL_ANY, 42, 0, 1);
  hostos_cmis_desc d;
  hostos_cmis_desc_default(&d);
  // The child does not run CohTest::SetUp, so the same application row is repeated here.
  d.apps[0][0] = 17;
  d.apps[0][1] = 62;
  d.apps[0][2] = 0x81;
  hostos_cmis_module *m = hostos_cmis_new(&d);
  pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
  qsfp_port_create_args a{};
  a.opaque = m;
  a.evm = event_manager_create(0, "coh_child", 0, nullptr);
  a.read_fn = hostos_cmis_cb_read;
  a.write_fn = hostos_cmis_cb_write;
  a.lock = &mu;
  a.hw_init = 1;
  qsfp_port_create_result r{};
  int rc = qsfp_port_create(&a, &r);
  // Exit code 1 means that the first creation did not return 42, or went on to create a device
  // after the failed start.
  if (rc != 42 || hostos_cohsdk_ctl_calls(COH_SDK_DEVICE_CREATE) != 0) return 1;
  // The next creation retries the SDK start.
  qsfp_port_delete(r.handle);
  rc = qsfp_port_create(&a, &r);
  // The two INIT calls are the failed one and the retry. Exit code 2 means that the retry did not
  // work.
  return rc == 0 && hostos_cohsdk_ctl_calls(COH_SDK_INIT) == 2 ? 0 : 2;
}

TEST_F(CohTest, SdkInitFailureSurfaces) { EXPECT_EQ(lctest::run_child("sdk_init_fails"), 0); }

}  // namespace
}  // namespace cmistest
