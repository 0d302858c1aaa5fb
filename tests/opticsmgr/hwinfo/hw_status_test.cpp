// The hardware-information records of the status display, through the get-hardware-information callback: one
// platform read per port, lanes per interface, the record's layout byte by byte, FEC, LED and identity rules.
#include <cmath>
#include <cstring>
#include <limits>

#include "hostos/ctrace/ctrace_ctl.h"
#include "hwinfo_fixture.h"
#include "optics_hw_status_alarms.h"

namespace hwinfotest {
namespace {

using Status = HwInfoTest;

// Each test builds the card with make(), plants a status with set_status() and, where texts
// matter, an identity block with set_identity(), then asks for records through get() and compares
// single fields or the whole record. make() comes first because it rebuilds the card and resets
// the ports' main handles and types. Values planted in a status are floats, and the records show
// them as integers times 100, so most expectations are the planted value scaled. calls() counts
// platform operations with the code below, which shows whether a request reached the platform or
// was answered without it.
constexpr int kGetHwStatus = OPTICS_PD_OP_HW_STATUS_GET;

TEST_F(Status, ABreakoutPortIsReadOnceForItsMainAndLaneHandles) {
  make("", "led_state=5");
  lanes(0, OPTICS_BO_4X10, 4);
  optics_hw_status_alarms s{};
  s.lane_count = 4;
  // A different power on each lane makes a mix-up visible: lane l holds -1.5 - l, so lane 3 holds
  // -4.5 and must show as -450.
  for (int l = 0; l < 4; ++l) s.lane_rx_power[l] = -1.5f - static_cast<float>(l);
  set_status(0, s);
  const auto recs = get({ifh(0), ifh(0, 0), ifh(0, 1), ifh(0, 2), ifh(0, 3)});
  EXPECT_EQ(1u, calls(HOSTOS_CARD_PORT_OP, kGetHwStatus)) << "the lanes reuse the first read";
  EXPECT_EQ(1u, calls(HOSTOS_CARD_CTRL_OP, OPTICS_CTRL_OP_LED_STATE_GET)) << "the lanes copy the first LED state";
  EXPECT_TRUE(optest::has_trace_line("optics", "Retrieve hw info for 5 ports, poll cnt 1 "));
  EXPECT_EQ(4u, recs[0].lane_count);
  for (uint32_t k = 0; k < 5; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(1u, recs[k].optics_type_valid);
    EXPECT_STREQ("QSFP28 100G TYPE0", recs[k].optics_type_str);
    EXPECT_EQ(1u, recs[k].led_valid);
    EXPECT_EQ(5u, recs[k].led_status);
  }
  // The main handle came first in the request, so record k belongs to lane k - 1. A lane's data
  // sits at index 0 of its own record, while the lane field keeps the position within the module:
  // k = 3 gives lane 2 and -350.
  for (uint32_t k = 1; k < 5; ++k) {
    EXPECT_EQ(1u, recs[k].lane_count) << "a 4x10 lane is one lane";
    EXPECT_EQ(k - 1, recs[k].lanes[0].lane);
    EXPECT_EQ(-150 - 100 * static_cast<int>(k - 1), recs[k].lanes[0].rx_power_x100);
  }
}

// Each case sets one condition under which port 1 must not be read. The planted 3.3 V would show
// up in the record if the status were read after all.
TEST_F(Status, ABusyPortOrAnUpgradeGivesAnAllZeroRecord) {
  make();
  optics_hw_status_alarms s{};
  s.lane_count = 4;
  s.module_voltage = 3.3f;
  set_status(1, s);
  // This request only makes op_list non-null. It lives on the stack, so the port has to be
  // restored before drain() runs at tear-down, which would otherwise try to remove it from the
  // list.
  port_op_req queued{};
  struct Case {
    const char *name;
    void (*set)(optics_ctx *, optics_driver_ctx *, port_op_req *);
    bool reads;
  } cases[] = {
      {"operation queued", [](optics_ctx *p, optics_driver_ctx *, port_op_req *q) { p->op_list = q; }, false},
      {"breakout in progress", [](optics_ctx *p, optics_driver_ctx *, port_op_req *) { p->breakout_in_progress = 1; },
       false},
      {"bulk breakout", [](optics_ctx *, optics_driver_ctx *c, port_op_req *) { c->breakout_bulk_cfg_in_progress = 1; },
       false},
      {"firmware upgrade", [](optics_ctx *p, optics_driver_ctx *, port_op_req *) { p->fw_upgrade_in_progress = 1; },
       false},
      {"no module", [](optics_ctx *p, optics_driver_ctx *, port_op_req *) { p->state = OPTICS_STATE_XCVR_DISABLED; },
       false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Copying the whole port undoes whichever field a case changes. The bulk breakout flag belongs
    // to the driver context rather than the port, so it is saved separately.
    optics_ctx saved = *port(0, 1);
    const uint32_t bulk = ctx_->breakout_bulk_cfg_in_progress;
    c.set(port(0, 1), ctx_, &queued);
    // Clearing the log here makes the count below cover this one request.
    hostos_card_log_clear();
    const auto recs = get({ifh(1)});
    EXPECT_TRUE(all_zero(recs[0]));
    EXPECT_EQ(0u, calls(HOSTOS_CARD_PORT_OP, kGetHwStatus));
    *port(0, 1) = saved;
    ctx_->breakout_bulk_cfg_in_progress = bulk;
  }
  // Both traces come from earlier rounds of the loop. The second one fits the queued-operation
  // case alone: op_list is set while both breakout flags are 0.
  EXPECT_TRUE(optest::has_trace_line("optics_periodic", "Optics FW upgrade inprogress,skip hw status read "));
  EXPECT_TRUE(optest::has_trace_line("optics_periodic",
                                     "HW_STATUS bypassed port:1, breakout_in_progress:0 op_list:yes, ifh_cnt: 1, "
                                     "breakout_bulk_cfg_in_progress:0"));
  // The same port without any of them reads and fills.
  EXPECT_EQ(330, get({ifh(1)})[0].voltage_x100);
}

// The lanes of a module are shared out among its breakout interfaces. Eight lanes split as 2x100
// give four each, so the second interface starts at module lane 1 * 4 = 4; four lanes split as
// 4x25 give one each, so the third is lane 2. A main handle reports what the module claims, cut to
// eight.
TEST_F(Status, LanesReportedPerInterface) {
  struct Case {
    const char *name;
    uint32_t bo, handles;  // handles: lane handles made (0: main only)
    int lane_handle;       // -1: the main handle is asked for
    uint8_t module_lanes;
    uint32_t want_count, want_first;
  } cases[] = {
      {"main of a 4-lane module", OPTICS_BO_NONE, 0, -1, 4, 4, 0},
      {"main of a module claiming 9 lanes", OPTICS_BO_NONE, 0, -1, 9, 8, 0},
      {"main of a module claiming 255 lanes", OPTICS_BO_NONE, 0, -1, 255, 8, 0},
      {"second lane of a 2x100", OPTICS_BO_2X100, 2, 1, 8, 4, 4},
      {"third lane of a 4x25", OPTICS_BO_4X25, 4, 2, 4, 1, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    make();
    lanes(2, c.bo, c.handles);
    optics_hw_status_alarms s{};
    s.lane_count = c.module_lanes;
    // All eight lanes are filled even when the module claims four, so reading at a wrong offset
    // gives a wrong number rather than a zero. Module lane 4 holds bias 5.0 and mask 0x14.
    for (int l = 0; l < 8; ++l) {
      s.lane_tx_bias[l] = static_cast<float>(l + 1);
      s.lane_mask[l] = 0x10u + static_cast<uint32_t>(l);
    }
    set_status(2, s);
    const auto r = get({ifh(2, c.lane_handle)})[0];
    ASSERT_EQ(c.want_count, r.lane_count);
    // The index i counts within the record, while the lane number counts within the module. For
    // the second lane of a 2x100, i = 0 expects lane 4, bias 500 and mask 0x14.
    for (uint32_t i = 0; i < c.want_count; ++i) {
      EXPECT_EQ(c.want_first + i, r.lanes[i].lane);
      EXPECT_EQ(100 * static_cast<int>(c.want_first + i + 1), r.lanes[i].tx_bias_x100);
      EXPECT_EQ(0x10u + c.want_first + i, r.lane_tx_disable[i]);
    }
    // The entry after the last reported lane must stay zero. With a full eight lanes there is no
    // next entry to look at.
    if (c.want_count < 8) {
      EXPECT_EQ(0u, r.lanes[c.want_count].lane + r.lane_tx_disable[c.want_count]);
    }
  }
}

TEST_F(Status, ALaneOfAPortWithoutLaneCountYieldsNoData) {
  for (uint32_t bo : {1u, 255u}) {
    SCOPED_TRACE(bo);
    make();
    lanes(3, bo, 2);
    optics_hw_status_alarms s{};
    s.lane_count = 4;
    set_status(3, s);
    // The failing lane handle stands before the main handle, which would be filled if asked alone.
    // The order is what shows that the request stops at the first failure.
    const auto recs = get({ifh(3, 1), ifh(3)});
    EXPECT_TRUE(all_zero(recs[0]));
    EXPECT_TRUE(all_zero(recs[1])) << "the lookup failure ends the request";
    EXPECT_FALSE(optest::has_trace_line("optics", "Retrieve hw info for 2 ports, poll cnt 0 "));
  }
}

// The fixture's main handles run from 0x3000 to 0x3030, so 0x7777 matches no port. The valid
// handle behind it stays unfilled and no platform read is made.
TEST_F(Status, AFirstHandleOfNoPortFillsNothingAndSkipsTheFinalTrace) {
  make();
  const auto recs = get({0x7777, ifh(0)});
  EXPECT_TRUE(all_zero(recs[0]));
  EXPECT_TRUE(all_zero(recs[1]));
  EXPECT_EQ(0u, calls(HOSTOS_CARD_PORT_OP, kGetHwStatus));
  for (const std::string &l : optest::trace_lines("optics")) EXPECT_EQ(std::string::npos, l.find("Retrieve hw info"));
  // Refused arguments.
  std::vector<uint32_t> h{ifh(0)};
  // This call has two faults, a zero count and a null record array. The trace expected for it is
  // the one about parameters, and the count is reported only once the pointers are good.
  optics_retrieve_hw_info_cb(0, h.data(), nullptr);
  EXPECT_TRUE(optest::has_trace_line("optics_err", "Invalid i/p params in retrieve hw info cb fn"));
  optics_hw_info_rec r{};
  optics_retrieve_hw_info_cb(0, h.data(), &r);
  EXPECT_TRUE(optest::has_trace_line("optics_err", "Invalid count 0 in retrieve hw cb"));
}

// The sources have a fixed priority. A FEC read from the platform decides first, 1 giving 16 and 0
// giving 32, even against a set cache byte. Without it a set cache byte gives 16, then a
// FEC-capable port that reports FEC gives 32, and otherwise the state is 0.
TEST_F(Status, FecStateByOperationCacheAndFlag) {
  struct Case {
    const char *name, *words;
    uint8_t cache;
    uint32_t supported, want;
  } cases[] = {
      {"no operation, no cache, no flag", "", 0, 0, 0},
      {"no operation, cache byte", "", 1, 0, 16},
      {"no operation, FEC-capable port", "", 0, 1, 32},
      {"no operation, FEC-capable port without a FEC report", "fec_report=0", 0, 1, 0},
      {"operation: enabled", "fec_state=1", 0, 0, 16},
      {"operation: disabled", "fec_state=0", 1, 1, 32},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Without the port line's word the platform offers no FEC read for the status display.
    hostos_card_ctl_reset();
    // The cases differ in whether the platform has the read at all, so the reset just above must
    // come first: it brings back the operation that an earlier case took away.
    if (strstr(c.words, "fec_state") == nullptr) {
      ASSERT_EQ(0, hostos_card_null_op(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_LANE_FEC, -1, -1));
    }
    make("", c.words);
    hw_id_block b = identity();
    b.fec_cache[0] = c.cache;
    set_identity(port(0, 0), b);
    port(0, 0)->fec_supported = c.supported;
    optics_hw_status_alarms s{};
    set_status(0, s);
    EXPECT_EQ(c.want, get({ifh(0)})[0].fec_state);
  }
  // A failing FEC read falls back to the cache byte of the subport.
  hostos_card_ctl_reset();
  make("", "fec_state=0");
  hw_id_block b = identity();
  b.fec_cache[0] = 1;
  set_identity(port(0, 0), b);
  set_status(0, optics_hw_status_alarms{});
  // The failure is set after make(), so it meets the status request and not the bring-up. The
  // platform would have answered 0, shown as 32, so the 16 below can only come from the cache
  // byte.
  hostos_card_ctl_fail(HOSTOS_CARD_OP(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_LANE_FEC), HOSTOS_CTL_ANY, 5, 0, 1);
  EXPECT_EQ(16u, get({ifh(0)})[0].fec_state);
  EXPECT_TRUE(optest::has_trace_line("optics_err", "Optics get fec failed 0x5 "));
}

// One unprintable character turns the whole field into N/A. An empty product id is replaced by the
// part number, and a product id starting with BASIC gives the part number as pid and the revision
// as vid.
TEST_F(Status, IdentityTextsShowNAForUnprintableOrEmptyFields) {
  make();
  struct Case {
    const char *name;
    hw_id_block block;
    const char *vendor, *pid, *vid;
  } cases[] = {
      {"plain", identity(), "ACME OPTICS", "QSFP-100G-SR4", "V02"},
      {"control character in the name", identity("ACME\x01OPT"), "N/A", "QSFP-100G-SR4", "V02"},
      {"empty product id: the part number", identity("ACME", ""), "ACME", "PN-4711", "V02"},
      {"BASIC module: part number and revision", identity("ACME", "BASIC-ZR"), "ACME", "PN-4711", "A1"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    set_identity(port(0, 0), c.block);
    set_status(0, optics_hw_status_alarms{});
    const auto r = get({ifh(0)})[0];
    EXPECT_STREQ(c.vendor, r.vendor_name);
    EXPECT_STREQ(c.pid, r.pid);
    EXPECT_STREQ(c.vid, r.vid);
    EXPECT_STREQ("00.1b.c5", r.vendor_oui);
    EXPECT_STREQ("2026021", r.date_code) << "at most seven characters";
  }
  // ACME takes positions 0 to 3, so the control character is met at position 4.
  EXPECT_TRUE(optest::has_trace_line("optics_err", "Optics hw info field is not printable pos = 4, val = \x01"));
}

// ---- the whole record ----

float nan_f() { return std::numeric_limits<float>::quiet_NaN(); }

// A status with every field the record reads set to a distinct value, some out of range.
optics_hw_status_alarms golden_status() {
  optics_hw_status_alarms s{};
  // The values are multiples of a quarter, which binary floats hold exactly, so times 100 gives
  // whole numbers and the record can be compared without tolerance. Receive power on lane 3 is
  // 0.75 and becomes 75.
  for (int l = 0; l < 8; ++l) {
    s.lane_rx_power[l] = -2.25f + static_cast<float>(l);
    s.lane_tx_power[l] = 1.5f + static_cast<float>(l);
    s.lane_tx_bias[l] = 6.75f * static_cast<float>(l + 1);
    s.lane_mask[l] = l == 6 ? 1u : 0u;
  }
  // Converting a NaN or an out-of-range float to an integer is undefined in C++, so the record
  // needs defined results here: NaN becomes 0, and values too large or too small stop at the
  // integer limits.
  s.lane_tx_bias[2] = nan_f();
  s.lane_tx_power[3] = 1e30f;
  s.lane_rx_power[4] = -1e30f;
  s.module_voltage = 3.25f;
  s.module_temperature = 41.5f;
  s.module_value = -0.5f;
  s.lane_count = 8;
  s.module_state = 0x42;
  s.tx_disabled = 1;
  // Lanes 0 to 3 go to the main alarm word and lanes 4 to 7 to the high word, in blocks of four
  // bits per alarm kind. Low receive power on lane 0 is bit 24, and on lane 7 it is bit 4 + 3 = 7
  // of the high word.
  s.rx_power_high_alarm[1] = 1;  // bit 21
  s.rx_power_low_alarm[0] = 1;   // bit 24
  s.tx_power_high_alarm[3] = 1;  // bit 31
  s.tx_power_low_alarm[2] = 1;   // bit 34
  s.tx_bias_high_alarm[0] = 1;   // bit 36
  s.tx_bias_low_alarm[3] = 1;    // bit 43
  s.rx_power_high_alarm[4] = 1;  // high word bit 0
  s.rx_power_low_alarm[7] = 1;   // high word bit 7
  s.tx_power_high_alarm[5] = 1;  // high word bit 9
  s.tx_power_low_alarm[6] = 1;   // high word bit 14
  s.tx_bias_high_alarm[7] = 1;   // high word bit 19
  s.tx_bias_low_alarm[4] = 1;    // high word bit 20
  // Unlike the power and bias alarms, loss of signal on lane 5 still lands in the main word.
  s.rx_los[5] = 1;               // 44
  s.tx_lol[0] = 1;               // 47
  s.temp_low_alarm = 1;          // 49
  s.vcc_high_alarm = 1;          // 52
  s.vdm_valid = 1;
  for (int i = 0; i < OPTICS_HW_VDM_PARAMS; ++i) s.vdm_value[i] = 0.125f * static_cast<float>(i + 1);
  s.vdm_value[6] = 0x1p-16f;
  s.vdm_value[7] = nan_f();
  s.vdm_value[14] = 1e30f;
  // The whole part of a threshold names its group and the fraction its place in the group, so a
  // swapped entry can be recognised: group 5, entry 2 is 5.5.
  for (int g = 0; g < OPTICS_HW_VDM_GROUPS; ++g)
    for (int k = 0; k < 4; ++k) s.vdm_thresh[g][k] = static_cast<float>(g) + 0.25f * static_cast<float>(k);
  // These six bits come out at six other positions in the record's single flag word, so copying
  // the words unchanged would fail the comparison.
  s.vdm_flags[0] = (1ull << 1) | (1ull << 44) | (1ull << 56) | (1ull << 28);
  s.vdm_flags[1] = (1u << 4) | (1u << 20);
  return s;
}

TEST_F(Status, AKnownStatusGivesTheExactRecord) {
  make("", "fec_state=1 led_state=3");
  const optics_hw_status_alarms s = golden_status();
  set_status(0, s);
  hw_id_block b = identity();
  set_identity(port(0, 0), b);
  port(0, 0)->hw_info_flag = 1;
  const auto got = get({ifh(0)})[0];

  // The expectation is written out member by member, independently of the conversion code's tables.
  optics_hw_info_rec want{};
  want.led_valid = 1;
  want.led_status = 3;
  want.tx_disabled = 1;
  want.module_state_byte = 0x42;
  want.voltage_x100 = 325;
  want.temperature_x100 = 4150;
  want.module_value_x100 = -50;
  want.lane_count = 8;
  const int32_t rx[8] = {-225, -125, -25, 75, INT32_MIN, 275, 375, 475};
  const int32_t tx[8] = {150, 250, 350, INT32_MAX, 550, 650, 750, 850};
  const int32_t bias[8] = {675, 1350, 0, 2700, 3375, 4050, 4725, 5400};
  for (uint32_t l = 0; l < 8; ++l) {
    want.lanes[l].rx_power_x100 = rx[l];
    want.lanes[l].tx_power_x100 = tx[l];
    want.lanes[l].tx_bias_x100 = bias[l];
    want.lanes[l].lane = l;
  }
  want.lane_tx_disable[6] = 1;
  want.alarm_bmap = 1ull << 21 | 1ull << 24 | 1ull << 31 | 1ull << 34 | 1ull << 36 | 1ull << 43 | 1ull << 44 |
                    1ull << 47 | 1ull << 49 | 1ull << 52;
  want.alarm_bmap_hi = 1ull << 0 | 1ull << 7 | 1ull << 9 | 1ull << 14 | 1ull << 19 | 1ull << 20;
  want.ext_mon_valid = 1;
  want.ext_mon_a[0] = 12;  // 0.125 x 100, truncated
  want.ext_mon_a[1] = 25;
  // Four floats, values 2 to 5, are passed on as raw bytes without scaling. The values after them
  // go on in order: 6 and 7, 8 to 11, 12 and 13, then 14 to 21.
  memcpy(want.ext_mon_raw_a, &s.vdm_value[2], 16);
  want.ext_mon_ber_a[0] = 152;  // 2^-16 x 10^7, truncated
  want.ext_mon_ber_a[1] = 0;    // NaN
  const int32_t b4[4] = {112, 125, 137, 150};
  memcpy(want.ext_mon_b, b4, sizeof b4);
  want.ext_mon_c[0] = 162;
  want.ext_mon_c[1] = 175;
  want.ext_mon_ber_b[0] = INT64_MAX;
  // Entry i comes from value 14 + i, which is 0.125 * (15 + i): i = 1 gives 2.0 and so 20000000.
  // Entry 0 had 1e30 and stops at the 64-bit limit.
  for (int i = 1; i < 8; ++i) want.ext_mon_ber_b[i] = static_cast<int64_t>(0.125 * (15 + i) * 1e7);
  const int32_t d4[4] = {0, 25, 50, 75};
  memcpy(want.ext_mon_d, d4, sizeof d4);
  memcpy(want.ext_mon_raw_b, s.vdm_thresh[1], 16);
  memcpy(want.ext_mon_raw_c, s.vdm_thresh[2], 16);
  // Integer division picks the threshold group and the remainder the entry in it. Here i = 5 means
  // group 4, entry 1, which is 4.25 and so 42500000; the next two loops continue with groups 5 to
  // 7 and 8 to 15.
  for (int i = 0; i < 8; ++i) want.ext_mon_ber_c[i] = static_cast<int64_t>((3 + i / 4 + 0.25 * (i % 4)) * 1e7);
  for (int i = 0; i < 12; ++i) want.ext_mon_e[i] = (5 + i / 4) * 100 + 25 * (i % 4);
  for (int i = 0; i < 32; ++i) want.ext_mon_ber_d[i] = static_cast<int64_t>((8 + i / 4 + 0.25 * (i % 4)) * 1e7);
  want.ext_mon_flags = 1ull << 0 | 1ull << 19 | 1ull << 21 | 1ull << 25 | 1ull << 24 | 1ull << 29;
  want.fec_state = 16;
  want.port_flags_byte = 1;
  want.optics_type_valid = 1;
  snprintf(want.optics_type_str, sizeof want.optics_type_str, "QSFP28 100G TYPE0");
  snprintf(want.vendor_info_text, sizeof want.vendor_info_text,
           "\t Adapter type \t\t: QSFP28\n\t Name \t\t\t: ACME OPTICS\n\t OUI Number \t\t: 00.1b.c5\n"
           "\t Part Number \t\t: PN-4711\n\t Rev Number \t\t: A1\n\t Serial Number \t\t: SN0042\n"
           "\t PID \t\t\t: QSFP-100G-SR4\n\t VID \t\t\t: V02\n");
  snprintf(want.part_number, sizeof want.part_number, "PN-4711");
  snprintf(want.revision, sizeof want.revision, "A1");
  snprintf(want.serial_number, sizeof want.serial_number, "SN0042");
  snprintf(want.adapter_type, sizeof want.adapter_type, "QSFP28");
  snprintf(want.vendor_name, sizeof want.vendor_name, "ACME OPTICS");
  snprintf(want.vendor_oui, sizeof want.vendor_oui, "00.1b.c5");
  snprintf(want.pid, sizeof want.pid, "QSFP-100G-SR4");
  snprintf(want.vid, sizeof want.vid, "V02");
  memcpy(want.date_code, "2026021", 8);

  const auto *g = reinterpret_cast<const uint8_t *>(&got);
  const auto *w = reinterpret_cast<const uint8_t *>(&want);
  // Comparing bytes also covers the space behind each text's terminator, which get() zeroed before
  // the call. The assertion stops at the first difference, whose offset identifies the member.
  for (size_t i = 0; i < sizeof want; ++i)
    ASSERT_EQ(w[i], g[i]) << "first difference at record byte " << i;
  // The checkpoint carries the status as read.
  EXPECT_TRUE(optest::has_trace_line("optics", " ICPE HW status success for controller 0 and port 0 ln_index 255"));
}

}  // namespace
}  // namespace hwinfotest
