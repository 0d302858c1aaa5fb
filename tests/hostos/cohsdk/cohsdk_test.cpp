// The coherent-module SDK stand-in: records, failure scripts, and register access over the device callbacks.
#include "hostos/sim/cohsdk/cohsdk_ctl.h"

#include <cstring>
#include <map>
#include <vector>

#include "hostos_test.h"

namespace {

// A module behind the device callbacks: page select at 127, upper pages by number.
struct FakeModule {
  uint8_t lower[128] = {};
  // Each page holds registers 128 to 255 at indexes 0 to 127.
  std::map<uint8_t, std::vector<uint8_t>> upper;
  std::vector<uint32_t> reads;
};

int i2c_read(void *p, uint32_t off, uint32_t len, uint8_t *buf) {
  auto *m = static_cast<FakeModule *>(p);
  m->reads.push_back(off);
  for (uint32_t i = 0; i < len; ++i) {
    uint32_t a = off + i;
    // Indexing creates a missing page and the resize fills it with zeros, so a page nobody has
    // written reads as zeros.
    auto &pg = m->upper[m->lower[127]];
    pg.resize(128);
    buf[i] = a < 128 ? m->lower[a] : pg[a - 128];
  }
  return 0;
}
int i2c_write(void *p, uint32_t off, uint32_t len, uint8_t *buf) {
  auto *m = static_cast<FakeModule *>(p);
  for (uint32_t i = 0; i < len; ++i) {
    uint32_t a = off + i;
    // The page is looked up again for each byte, before the store. A two-byte write at offset 127
    // therefore puts the first byte in the page select and the second at index 0 of the newly
    // selected page. The range must end by offset 255, because a page has 128 bytes.
    auto &pg = m->upper[m->lower[127]];
    pg.resize(128);
    if (a < 128) m->lower[a] = buf[i];
    else pg[a - 128] = buf[i];
  }
  return 0;
}
int pin(void *, uint32_t *v) {
  *v = 9;
  return 0;
}
int pin_w(void *, uint32_t) { return 0; }

class CohSdk : public lctest::HostosTest {
 protected:
  void SetUp() override {
    HostosTest::SetUp();
    rec.slot = 44;
    rec.i2c_read = i2c_read;
    rec.i2c_write = i2c_write;
    // The register callbacks cast this pointer back to FakeModule, so both work on the fixture's
    // own module.
    rec.port = &mod;
    rec.read_status_pin = pin;
    rec.read_ctrl_pin = pin;
    rec.write_ctrl_pin = pin_w;
    mod.upper[0x11] = std::vector<uint8_t>(128, 0);
    // Index 10 is register 138, since upper registers start at 128.
    mod.upper[0x11][10] = 0xAB;
  }
  FakeModule mod;
  coh_sdk_device_record rec{};
};

TEST_F(CohSdk, RegisterAccessPagesThroughTheCallbacks) {
  ASSERT_EQ(coh_sdk_device_create(&rec), 0);
  uint8_t v = 0;
  // The last argument picks the direction: 1 reads into v, 0 writes from it.
  ASSERT_EQ(coh_sdk_read_write_reg(44, 0, 0x11, 138, 1, &v, 1), 0);
  EXPECT_EQ(v, 0xAB);
  EXPECT_EQ(mod.lower[127], 0x11);
  v = 0x5C;
  ASSERT_EQ(coh_sdk_read_write_reg(44, 0, 0x10, 130, 1, &v, 0), 0);
  // Register 130 lands at index 2. SetUp never made page 0x10; the write callback creates it on
  // first use.
  EXPECT_EQ(mod.upper[0x10][2], 0x5C);
  // Out-of-range requests and unknown slots are refused.
  EXPECT_NE(coh_sdk_read_write_reg(44, 0, 0x11, 250, 10, &v, 1), 0);
  EXPECT_NE(coh_sdk_read_write_reg(45, 0, 0x11, 130, 1, &v, 1), 0);
  // Of the four requests, the two good ones and the one for unknown slot 45 count. The one for 10
  // bytes from 250 would run to 259, past 255, and is not counted.
  EXPECT_EQ(hostos_cohsdk_ctl_calls(COH_SDK_READ_WRITE_REG), 3u);  // a malformed request never reaches the SDK
}

TEST_F(CohSdk, FailureScriptSkipsAndCounts) {
  // Skip 1 and count 2 let the first call through, fail the next two with 7, then let the fourth
  // through.
  hostos_cohsdk_ctl_fail(COH_SDK_GET_QSFP_TYPE, HOSTOS_CTL_ANY, 7, 1, 2);
  uint32_t t = 0;
  std::vector<int> got;
  for (int i = 0; i < 4; ++i) got.push_back(coh_sdk_get_qsfp_type(1, &t));
  EXPECT_EQ(got, (std::vector<int>{0, 7, 7, 0}));
  int seq[8];
  ASSERT_EQ(coh_sdk_ctl_sequence(seq, 8), 4u);
  EXPECT_EQ(seq[3], COH_SDK_GET_QSFP_TYPE);
}

TEST_F(CohSdk, ScriptedOutputsAndRecords) {
  std::vector<uint8_t> cfg(COH_SDK_CFG_OUT_SIZE, 1), thr(COH_SDK_THR_OUT_SIZE, 2), pm(COH_SDK_PM_SIZE, 3);
  std::vector<uint32_t> a(COH_SDK_ALARM_WORDS, 4), b(COH_SDK_FLAG_WORDS, 5);
  // Each buffer has its own fill value, so a mix-up between the compared outputs would show.
  coh_sdk_ctl_set_hw_pm(cfg.data(), thr.data(), pm.data(), a.data(), b.data());
  std::vector<uint8_t> c2(COH_SDK_CFG_OUT_SIZE), f2(COH_SDK_THR_OUT_SIZE), x2(COH_SDK_EXTRA_OUT_SIZE), p2(COH_SDK_PM_SIZE);
  std::vector<uint32_t> a2(COH_SDK_ALARM_WORDS), b2(COH_SDK_FLAG_WORDS);
  ASSERT_EQ(coh_sdk_get_hw_cfg_alarms_pm_data(1, c2.data(), f2.data(), x2.data(), p2.data(), a2.data(), b2.data()), 0);
  EXPECT_EQ(c2, cfg);
  EXPECT_EQ(p2, pm);
  EXPECT_EQ(a2, a);
  coh_sdk_laser_rec l{44, 2, 2};
  ASSERT_EQ(coh_sdk_module_set_laser(&l), 0);
  uint8_t states[4];
  ASSERT_EQ(coh_sdk_ctl_laser_states(44, states, 4), 1u);
  EXPECT_EQ(states[0], 2);
  coh_sdk_cdb_rec cdb{};
  coh_sdk_ctl_set_cdb_result_len(9);
  ASSERT_EQ(coh_sdk_handle_cdb_cmd(44, &cdb), 0);
  EXPECT_EQ(cdb.result_len, 9u);
  ASSERT_EQ(coh_sdk_device_create(&rec), 0);
  uint32_t s = 0, c = 0;
  EXPECT_EQ(coh_sdk_ctl_pins(44, &s, &c), 0);
  // The 9 comes from the pin callback, so the device has to be created with rec first.
  EXPECT_EQ(s, 9u);
  EXPECT_EQ(coh_sdk_device_delete(44), 0);
  // The first delete removed the slot, so a second one must fail.
  EXPECT_NE(coh_sdk_device_delete(44), 0);
}

}  // namespace
