// Sensor entities through the poller against the simulated inventory service: registration once per set of ids,
// the bulk notification byte for byte for a fixture record, status changes, the record's lane count clamped, the
// fan threshold, saturated conversions, removal, and coherent ports served from their stored status.
#include <gtest/gtest.h>
#include <math.h>

#include <climits>

#include "env_fixture.h"
#include "optics_coh_records.h"

namespace {

using envtest::EnvTest;
using envtest::PortIds;
using envtest::text;

// Port 1 of controller 0 with a module whose ids were handed in, DOM ticks started.
class SensorTest : public EnvTest {
 protected:
  // Order matters here: the DOM timer start needs the context that init_env makes, and a poll
  // reads the module only once the port's ids are known. Each test then starts with an
  // unregistered port whose record it can alter through pf_->dom[1].
  void SetUp() override {
    EnvTest::SetUp();
    init_env();
    ASSERT_EQ(0, optics_env_port_timer_start(0));
    port(0, 1).state = OPTICS_STATE_PRESENT;
    ids_.hand_in(0, 0, 1);
    fixture_record(pf_->dom[1]);
  }
  // Two lanes (lane 1 masked), extended parameters present, thresholds 1.0 + k at byte 140 + 4k.
  static void fixture_record(optics_hw_status_alarms &d) {
    d = optics_hw_status_alarms{};
    d.lane_count = 2;
    d.vdm_valid = 1;
    d.lane_tx_bias[0] = 6.5f;
    d.lane_tx_bias[1] = 7.25f;
    d.lane_tx_power[0] = 0.5f;
    d.lane_tx_power[1] = 0.75f;
    d.lane_rx_power[0] = 0.25f;
    d.lane_rx_power[1] = 0.125f;
    d.lane_mask[1] = 1;
    // Each threshold has its own value, so an expected number names the field it came from. Byte
    // 160 is k = (160 - 140) / 4 = 5, so 6.0, which a bias sensor reports as 6000.
    for (int k = 0; k < 20; ++k) d.thresholds[k] = 1.0f + (float)k;
    d.tx_bias_high_alarm[0] = d.tx_bias_high_warn[0] = 1;  // the first flag wins: high alarm
    d.tx_bias_high_alarm[1] = 1;                           // masked lane
    d.tx_power_low_warn[0] = 1;
    d.rx_power_low_alarm[0] = d.rx_power_high_warn[0] = 1;  // high warning before low alarm
    d.temperature = 35.5f;
    d.temp_high_warn = 1;
    d.voltage = 3.25f;
    d.vcc_low_alarm = 1;
    d.vdm_value[0] = 1.5f;
    d.vdm_value[2] = 2.0f;
    d.vdm_value[6] = 0.5f;
    d.vdm_value[8] = 2.5f;
    d.vdm_thresh[0][0] = 1.0f;
    d.vdm_thresh[0][1] = 2.0f;
    d.vdm_thresh[0][2] = 3.0f;
    d.vdm_thresh[0][3] = 4.0f;
    // Each parameter has four bits, so parameter 1 starts at bit 4 and 0x80 is its fourth bit. The
    // second word starts at parameter 16. Bits 32 to 39 would fall to parameters 8 and 9 by that
    // count, and the test expects both to stay at status 0.
    d.vdm_flags[0] = 0x1u | 0x80u | (0xfull << 32);  // parameter 0 high alarm, 1 low warning; high bits ignored
    d.vdm_flags[1] = 0x2u;                           // parameter 16 low alarm
  }
  hostos_cpmi_sensor sensor(const morl_eid &id) {
    hostos_cpmi_sensor s{};
    EXPECT_EQ(0, hostos_cpmi_sensor_get(text(id).c_str(), &s)) << text(id);
    return s;
  }
  void poll() { optics_lib_env_inv_poller(0, 0, 1); }

  PortIds ids_{1};
};

template <typename T>
void put(uint8_t *raw, size_t at, T v) {
  // The copy works at any offset, aligned or not, and writes in host byte order. The caller must
  // keep at + sizeof v inside the buffer.
  memcpy(raw + at, &v, sizeof v);
}

TEST_F(SensorTest, FirstPollRegistersTheSensorsAndSendsOneBulkNotification) {
  poll();
  // 2 + 3 x 2 lanes + 22 extended ids: flag 0xff for temperature and voltage, bit 0 for the others.
  EXPECT_EQ(30u, hostos_cpmi_requests(HOSTOS_CPMI_REQ_REGISTER_SENSOR));
  EXPECT_EQ(30u, hostos_cpmi_sensors_registered());
  EXPECT_EQ(0xff, hostos_cpmi_sensor_flag(text(ids_.temp).c_str()));
  EXPECT_EQ(0xff, hostos_cpmi_sensor_flag(text(ids_.volt).c_str()));
  // Lane 1 is masked, yet its bias and receive power ids are registered: the lane count decides
  // which ids go out, not the mask. Lane 2 lies beyond the record's two lanes, so its id stays
  // unknown to the service.
  EXPECT_EQ(1, hostos_cpmi_sensor_flag(text(ids_.bias[1]).c_str()));
  EXPECT_EQ(1, hostos_cpmi_sensor_flag(text(ids_.power[3]).c_str()));
  EXPECT_EQ(1, hostos_cpmi_sensor_flag(text(ids_.ext[21]).c_str()));
  EXPECT_EQ(-1, hostos_cpmi_sensor_flag(text(ids_.bias[2]).c_str()));
  EXPECT_EQ(1u, rec(0, 1).registered);

  hostos_cpmi_bulk b{};
  ASSERT_EQ(0, hostos_cpmi_last_bulk(&b));
  EXPECT_EQ(2u, b.bias_count);
  EXPECT_EQ(4u, b.power_count);
  EXPECT_EQ(1u, b.temp_count);
  EXPECT_EQ(1u, b.volt_count);
  EXPECT_EQ(22u, b.ext_count);
  EXPECT_EQ(0, b.ext_null);
  EXPECT_EQ(30u, b.hdr_count);
  // Bit 0 goes with the extended block: a record with vdm_valid 0 yields 0x3e in
  // LaneCountsAndExtendedParametersDecideTheIds.
  EXPECT_EQ(0x3f, b.present);
  EXPECT_EQ(0u, b.reserved[0] | b.reserved[1]);
  // Headers: bias, transmit, receive (power ids 2 and 3: the record's two lanes, whatever the poller counted),
  // temperature, voltage, extended.
  std::vector<std::string> want = {text(ids_.bias[0]),  text(ids_.bias[1]),  text(ids_.power[0]),
                                   text(ids_.power[1]), text(ids_.power[2]), text(ids_.power[3]),
                                   text(ids_.temp),     text(ids_.volt)};
  for (const morl_eid &e : ids_.ext) want.push_back(text(e));
  for (uint32_t i = 0; i < 30; ++i) EXPECT_EQ(want[i], hostos_cpmi_last_bulk_hdr(i)) << i;

  // The timestamp counts units of 10 ms. Reading the clock after the poll still gives the poll's
  // own time, because nothing has advanced the virtual clock since.
  const uint64_t ts = hostos_clock_mono_ns() / 10000000ull;
  // Bias lane 0, byte for byte.
  uint8_t lane[96] = {};
  put<int32_t>(lane, 40, 6500);
  put<uint64_t>(lane, 48, ts);
  lane[56] = 1;
  const int32_t bias_th[4] = {6000, 5000, 16000, 15000};  // bytes 160, 156, 200, 196
  memcpy(lane + 68, bias_th, sizeof bias_th);
  lane[87] = 0x7f;
  lane[92] = 0x0e;
  hostos_cpmi_sensor s = sensor(ids_.bias[0]);
  ASSERT_EQ(96u, s.raw_size);
  EXPECT_EQ(0, memcmp(lane, s.raw, 96));
  // Status codes as the fixture's flags show them: 1 low warning, 2 high warning, 3 low alarm, 4
  // high alarm. Lane 0 has both high flags set and gets 4, the alarm.
  EXPECT_EQ(4u, rec(0, 1).bias_status[0]);
  EXPECT_EQ(0u, sensor(ids_.bias[1]).changed) << "a masked lane is not evaluated";
  EXPECT_EQ(0u, rec(0, 1).bias_status[1]);
  EXPECT_EQ(7250, sensor(ids_.bias[1]).value);

  struct Lane {
    const morl_eid *id;
    int32_t value;
    int32_t th[4];
    uint32_t status;
  };
  // Power is scaled by 100000: 0.5 becomes 50000, and byte 152 is threshold k = 3, so 4.0 becomes
  // 400000. Receive lane 0 is power[2], since the ids hold the record's two transmit lanes first.
  const Lane lanes[] = {
      {&ids_.power[0], 50000, {400000, 300000, 1400000, 1300000}, 1},  // 152, 148, 192, 188
      {&ids_.power[2], 25000, {200000, 100000, 1200000, 1100000}, 2},  // 144, 140, 184, 180
  };
  for (const Lane &l : lanes) {
    const hostos_cpmi_sensor x = sensor(*l.id);
    EXPECT_EQ(l.value, x.value);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(l.th[k], x.thresh[k]) << k;
    EXPECT_EQ(1u, x.changed);
    EXPECT_EQ(ts, x.timestamp);
    EXPECT_EQ(1u, x.oper_state) << "oper state 0 maps to 1";
  }
  EXPECT_EQ(1u, rec(0, 1).tx_status[0]);
  EXPECT_EQ(2u, rec(0, 1).rx_status[0]);

  // Temperature, byte for byte.
  uint8_t temp[120] = {};
  put<int32_t>(temp, 40, 35500);
  put<uint64_t>(temp, 48, ts);
  put<uint32_t>(temp, 56, 1);
  put<uint32_t>(temp, 60, 1);
  put<uint32_t>(temp, 64, 10);
  temp[68] = 1;
  const int32_t temp_th[4] = {10000, 9000, 20000, 19000};  // 176, 172, 216, 212
  memcpy(temp + 80, temp_th, sizeof temp_th);
  temp[99] = 0x7f;
  // Bit 12 is clear while the temperature offset is off; the fan threshold test expects 0x10fe
  // with it on.
  put<uint16_t>(temp, 116, 0xfe);
  s = sensor(ids_.temp);
  ASSERT_EQ(120u, s.raw_size);
  EXPECT_EQ(0, memcmp(temp, s.raw, 120));
  EXPECT_EQ(2u, rec(0, 1).temp_status);

  // Voltage, byte for byte.
  uint8_t volt[104] = {};
  // Voltage is scaled by 10000000: 3.25 becomes 32500000, and byte 168 is threshold k = 7, so 8.0
  // becomes 80000000. The largest threshold here, 18.0, still fits an int32_t.
  put<int32_t>(volt, 40, 32500000);
  put<uint64_t>(volt, 48, ts);
  volt[60] = 1;
  const int32_t volt_th[4] = {80000000, 70000000, 180000000, 170000000};  // 168, 164, 208, 204
  memcpy(volt + 72, volt_th, sizeof volt_th);
  volt[91] = 0x7f;
  volt[96] = 0x16;
  s = sensor(ids_.volt);
  ASSERT_EQ(104u, s.raw_size);
  EXPECT_EQ(0, memcmp(volt, s.raw, 104));
  EXPECT_EQ(3u, rec(0, 1).volt_status);

  // Extended parameter 0, byte for byte; then the scaling and flags of the others.
  uint8_t ext[112] = {};
  put<uint64_t>(ext, 40, ts);
  ext[48] = 1;
  const int32_t ext_th[4] = {200, 100, 400, 300};  // group 0 in the order 1, 0, 3, 2
  memcpy(ext + 60, ext_th, sizeof ext_th);
  ext[79] = 0x7f;
  put<int32_t>(ext, 96, 150);
  put<uint32_t>(ext, 100, 1);
  put<uint16_t>(ext, 104, 0x186);
  s = sensor(ids_.ext[0]);
  ASSERT_EQ(112u, s.raw_size);
  EXPECT_EQ(0, memcmp(ext, s.raw, 112));
  float two = 2.0f;
  int32_t raw_two;
  memcpy(&raw_two, &two, sizeof raw_two);
  EXPECT_EQ(raw_two, sensor(ids_.ext[2]).value) << "parameters 2-5 are copied raw";
  EXPECT_EQ(5000000, sensor(ids_.ext[6]).value);
  EXPECT_EQ(250, sensor(ids_.ext[8]).value);
  const uint32_t ext_status[22] = {4, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0};
  for (int i = 0; i < 22; ++i) EXPECT_EQ(ext_status[i], rec(0, 1).ext_status[i]) << i;
}

TEST_F(SensorTest, StatusChangesOnlyWhenTheStatusDoes) {
  poll();
  poll();
  EXPECT_EQ(30u, hostos_cpmi_requests(HOSTOS_CPMI_REQ_REGISTER_SENSOR)) << "registered once";
  EXPECT_EQ(2u, hostos_cpmi_requests(HOSTOS_CPMI_REQ_SENSOR_BULK));
  for (const morl_eid *id : {&ids_.bias[0], &ids_.power[0], &ids_.power[2], &ids_.temp, &ids_.volt, &ids_.ext[0]})
    EXPECT_EQ(0u, sensor(*id).changed) << text(*id);
  EXPECT_EQ(4u, rec(0, 1).bias_status[0]);

  // No lane valid: temperature, voltage and extended keep their status without a change.
  pf_->dom[1].lane_mask[0] = 1;
  // With lane 0 masked too, both lanes are off. The temperature flag moves from high warning to
  // high alarm, which would be status 4, but the record must hold 2 until a lane is valid again.
  pf_->dom[1].temp_high_warn = 0;
  pf_->dom[1].temp_high_alarm = 1;
  poll();
  EXPECT_EQ(0u, sensor(ids_.temp).changed);
  EXPECT_EQ(2u, rec(0, 1).temp_status);
  EXPECT_EQ(4u, rec(0, 1).bias_status[0]) << "the masked lane keeps its status";
  pf_->dom[1].lane_mask[0] = 0;
  poll();
  EXPECT_EQ(1u, sensor(ids_.temp).changed);
  EXPECT_EQ(4u, rec(0, 1).temp_status);

  // New ids force a new registration on the next poll.
  PortIds again(1, 1);
  // Replacing only the power ids clears registered, and the next poll registers the whole set
  // again, which takes the count from 30 to 60.
  ASSERT_EQ(0, optics_env_set_power_eids(again.power, 0, 0, 1));
  EXPECT_EQ(0u, rec(0, 1).registered);
  poll();
  EXPECT_EQ(60u, hostos_cpmi_requests(HOSTOS_CPMI_REQ_REGISTER_SENSOR));
  EXPECT_EQ(1, hostos_cpmi_sensor_flag(text(again.power[3]).c_str()));

  // Removal: every id of the record, then a zeroed record.
  ASSERT_EQ(0, optics_env_port_release(h_, 0, 0, 1));
  EXPECT_EQ(30u, hostos_cpmi_last_unregister_count());
  EXPECT_EQ(0xff, hostos_cpmi_last_unregister_flag());
  EXPECT_EQ(0u, rec(0, 1).ids_known);
  EXPECT_EQ(0u, rec(0, 1).bias_status[0]);
  EXPECT_EQ(1u, rec(0, 1).port);
  const uint64_t bulks = hostos_cpmi_requests(HOSTOS_CPMI_REQ_SENSOR_BULK);
  const size_t reads = pf_->reads.size();
  poll();
  EXPECT_EQ(reads, pf_->reads.size()) << "ids unknown: no read";
  EXPECT_EQ(bulks, hostos_cpmi_requests(HOSTOS_CPMI_REQ_SENSOR_BULK));
}

TEST_F(SensorTest, LaneCountsAndExtendedParametersDecideTheIds) {
  struct Row {
    uint8_t lanes;
    uint32_t vdm;
    uint32_t ids, bias, hdrs;
    uint8_t present;
  };
  // The id count is 2 + 3 x lanes, plus 22 with extended parameters. Nine lanes are cut to 8: 2 +
  // 24 + 22 = 48; 255 lanes without the block give 26; zero lanes still give temperature, voltage
  // and the block, 24.
  const Row rows[] = {{2, 0, 8, 2, 8, 0x3e}, {9, 1, 48, 8, 48, 0x3f}, {255, 0, 26, 8, 26, 0x3e}, {0, 1, 24, 0, 24, 0x3f}};
  for (const Row &r : rows) {
    SCOPED_TRACE(std::to_string(r.lanes) + " lanes, vdm " + std::to_string(r.vdm));
    hostos_cpmi_ctl_reset();
    ids_.hand_in(0, 0, 1);
    pf_->dom[1].lane_count = r.lanes;
    pf_->dom[1].vdm_valid = r.vdm;
    poll();
    EXPECT_EQ(r.ids, hostos_cpmi_sensors_registered());
    hostos_cpmi_bulk b{};
    ASSERT_EQ(0, hostos_cpmi_last_bulk(&b));
    EXPECT_EQ(r.bias, b.bias_count);
    EXPECT_EQ(2 * r.bias, b.power_count);
    EXPECT_EQ(r.hdrs, b.hdr_count);
    EXPECT_EQ(r.present, b.present);
    EXPECT_EQ(r.vdm == 0 ? 1 : 0, b.ext_null);
    // Receive ids follow the transmit ids, so receive lane 0 is power[bias], after bias + bias
    // headers: with 8 lanes, power[8] at header 16. With zero lanes there is no such header.
    if (r.bias > 0) {
      EXPECT_EQ(text(ids_.power[r.bias]), hostos_cpmi_last_bulk_hdr(2 * r.bias)) << "receive lane 0";
    }
    ASSERT_EQ(0, optics_env_unregister_sensor_eids(h_, &rec(0, 1)));
    EXPECT_EQ(r.ids, hostos_cpmi_last_unregister_count());
  }
}

TEST_F(SensorTest, ConversionsSaturateAndTheFanThresholdComparesUnsigned) {
  optics_env_port_ctx &r = rec(0, 1);
  optics_hw_status_alarms &d = pf_->dom[1];
  poll();  // registered
  struct Row {
    float bias;
    int32_t want;
  };
  // Converting a float outside the integer's range is undefined in C++, so the value has to be
  // clamped before the cast. NaN has no nearest limit and becomes 0; 1e30 ends at INT32_MAX.
  for (const Row &row : {Row{NAN, 0}, Row{1e30f, INT32_MAX}, Row{-1e30f, INT32_MIN}, Row{INFINITY, INT32_MAX}}) {
    d.lane_tx_bias[0] = row.bias;
    d.temperature = row.bias;
    ASSERT_EQ(0, optics_env_build_bulk(h_, &r, &d, 1, 2));
    EXPECT_EQ(row.want, sensor(ids_.bias[0]).value);
    EXPECT_EQ(row.want, sensor(ids_.temp).value);
  }

  struct Fan {
    float thresh;
    uint8_t offset;
    uint32_t rate, want;
  };
  // The threshold is cut to whole units, then the offset is taken off, then the rate if it fits:
  // 75 - 5 - 10 = 60, sent as 60000. A rate of 80 exceeds 70 and is left out, an offset of 80
  // exceeds 75 and gives 0, and 75.9 with offset 75 gives 0, not 900.
  const Fan fans[] = {{75.0f, 5, 10, 60000}, {75.0f, 5, 80, 70000}, {75.0f, 80, 10, 0}, {75.9f, 75, 0, 0},
                      {NAN, 0, 0, 0}};
  d.temperature = 30.0f;
  r.temp_offset_enabled = 1;
  for (const Fan &f : fans) {
    SCOPED_TRACE(std::to_string(f.thresh) + " offset " + std::to_string(f.offset) + " rate " +
                 std::to_string(f.rate));
    d.thresholds[18] = f.thresh;  // byte 212
    r.temp_offset = f.offset;
    ctx_->fan_ctrl_offset = f.rate;
    ASSERT_EQ(0, optics_env_build_bulk(h_, &r, &d, 1, 2));
    const hostos_cpmi_sensor s = sensor(ids_.temp);
    uint32_t fan;
    uint16_t present;
    memcpy(&fan, s.raw + 112, sizeof fan);
    memcpy(&present, s.raw + 116, sizeof present);
    EXPECT_EQ(f.want, fan);
    EXPECT_EQ(0x10fe, present);
  }

  // The poller copies the port's offset settings before each notification; the test value adds to the reading.
  port(0, 1).temp_offset_enable = 0;
  ASSERT_EQ(0, optics_env_set_test_val(0, 1, 0, 2));
  d.temperature = 35.5f;
  poll();
  EXPECT_EQ(37500, sensor(ids_.temp).value);
  EXPECT_EQ(0u, r.temp_offset_enabled);
}

TEST_F(SensorTest, CoherentPortsAreServedFromTheirStoredStatus) {
  optics_ctx &p = port(0, 1);
  optics_hw_status hw{};
  p.hw_status = &hw;
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  // An error-checking mutex reports a second lock by the same thread instead of hanging, and
  // refuses an unlock by a thread that does not hold it.
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
  pthread_mutex_init(&p.hw_status_lock, &attr);
  pthread_mutexattr_destroy(&attr);
  optics_hw_status_alarms stored = pf_->dom[1];
  // The stored status says 40.0 and the module's record 35.5, so the reported temperature tells
  // which source the poller used.
  stored.temperature = 40.0f;
  memcpy(hw.status, &stored, sizeof stored);
  for (uint32_t type : {207u, 208u}) {
    p.optics_type = type;
    poll();
    EXPECT_TRUE(pf_->reads.empty()) << type;
    EXPECT_EQ(40000, sensor(ids_.temp).value) << type;
  }
  // 220 only while the stored status holds coherent data; a failed read clears that.
  p.optics_type = 220;
  hw.coh_data_valid = 1;
  poll();
  EXPECT_TRUE(pf_->reads.empty());
  hw.coh_data_valid = 0;
  poll();
  EXPECT_EQ(1u, pf_->reads.size());
  EXPECT_EQ(35500, sensor(ids_.temp).value);
  p.optics_type = 0;
  hw.coh_data_valid = 1;
  pf_->read_rc = 5;
  const uint64_t bulks = hostos_cpmi_requests(HOSTOS_CPMI_REQ_SENSOR_BULK);
  poll();
  EXPECT_EQ(0, hw.coh_data_valid);
  EXPECT_EQ(bulks, hostos_cpmi_requests(HOSTOS_CPMI_REQ_SENSOR_BULK));
  EXPECT_EQ(1u, envtest::traced_count("optics_env_err", "optics lib env dom read failed for port 1, rc 5"));
  // A running module firmware upgrade refuses the read as busy.
  pf_->read_rc = 0;
  p.fw_upgrade_in_progress = 1;
  poll();
  EXPECT_EQ(1u, envtest::traced_count("optics_env_err", "optics lib env dom read failed for port 1, rc 16"));
  pthread_mutex_destroy(&p.hw_status_lock);
  // The status lives on this test's stack, so the port must let go of it before the test returns.
  p.hw_status = nullptr;
}

TEST_F(SensorTest, ARefusedNotificationIsTracedAndTheNextPollSendsAgain) {
  hostos_cpmi_ctl_fail(HOSTOS_CPMI_REQ_SENSOR_BULK, HOSTOS_CTL_ANY, 7, 0, 1);
  poll();
  EXPECT_EQ(1u, envtest::traced_count("optics_env_err", "cpmi Notify bulk sensor data req fail"));
  EXPECT_EQ(1u, envtest::traced_count("optics_env_err", "Failed to notify bulk sensor data for port 1"));
  EXPECT_EQ(1u, envtest::traced_count("optics_env_err", "optics_lib_env_notify_sensor_data failed for port 1"));
  poll();
  // The refused request is not counted: two polls were made, and only the second one's
  // notification got through.
  EXPECT_EQ(1u, hostos_cpmi_requests(HOSTOS_CPMI_REQ_SENSOR_BULK));

  // A refused registration is not retried until new ids arrive; its result fails that poll's read.
  PortIds again(1, 2);
  again.hand_in(0, 0, 1);
  // The refusal hits one id, the last of the 22 extended ones, and its rc 9 comes back as the
  // poll's read result.
  hostos_cpmi_ctl_fail(HOSTOS_CPMI_REQ_REGISTER_SENSOR, hostos_ctl_key_name(text(again.ext[21]).c_str()), 9, 0, 1);
  poll();
  EXPECT_EQ(1u, envtest::traced_count("optics_env_err", "Extended sensor eid reg failed for port 1"));
  EXPECT_EQ(1u, envtest::traced_count("optics_env_err", "optics lib env dom read failed for port 1, rc 9"));
  const uint64_t regs = hostos_cpmi_requests(HOSTOS_CPMI_REQ_REGISTER_SENSOR);
  poll();
  EXPECT_EQ(regs, hostos_cpmi_requests(HOSTOS_CPMI_REQ_REGISTER_SENSOR));
}

}  // namespace
