// The mapping of a port's alarm record to faults: edges only, in the table's order, under each row's conditions,
// and the PCS-client counters.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <vector>

#include "faults_fixture.h"
#include "optics_coh_records.h"
#include "optics_coherent.h"

namespace faults_test {
namespace {

// Controller and port are both nonzero, so an index mixed up or left at 0 lands on another port's
// flags.
constexpr uint32_t kCtrl = 1;
constexpr uint32_t kPort = 5;

// The order is the table's, not numeric: 145 to 148 come before 141 to 144, and 277 before 239. A
// change to the table must be mirrored here, since raises and clears are compared position by
// position.
std::vector<uint32_t> table_order() {
  std::vector<uint32_t> o;
  for (uint32_t i = 5; i <= 140; ++i) o.push_back(i);
  for (uint32_t i = 145; i <= 148; ++i) o.push_back(i);
  for (uint32_t i = 141; i <= 144; ++i) o.push_back(i);
  for (uint32_t i = 149; i <= 228; ++i) o.push_back(i);
  for (uint32_t i : {277u, 239u, 242u, 241u, 240u, 243u, 244u}) o.push_back(i);
  for (uint32_t i = 246; i <= 259; ++i) o.push_back(i);
  o.push_back(264);
  for (uint32_t i = 267; i <= 273; ++i) o.push_back(i);
  for (uint32_t i : {278u, 279u, 280u, 302u, 303u, 304u, 326u, 327u, 328u, 350u, 351u, 352u}) o.push_back(i);
  return o;
}

uint64_t tag_of(uint32_t index) {
  uint32_t type = 0;
  uint64_t tag = 0;
  uint16_t level = 0;
  EXPECT_EQ(0, optics_pfm_fault_info_get(index, &type, &tag, &level));
  return tag;
}

// Every source of the record active.
optics_hw_status_alarms all_set() {
  optics_hw_status_alarms r{};
  // Writes one nonzero byte into each four-byte word from rx_los up to lane_count. The value is
  // 0x80 rather than 1, so a row that tested for exactly 1 would not raise.
  uint8_t *b = reinterpret_cast<uint8_t *>(&r);
  for (size_t off = offsetof(optics_hw_status_alarms, rx_los); off < offsetof(optics_hw_status_alarms, lane_count);
       off += 4)
    b[off] = 0x80;
  r.lane_count = 8;
  r.vdm_valid = 1;
  r.vdm_flags[0] = r.vdm_flags[1] = ~0ull;
  r.aux_alarm_bits = 0xff;
  r.aux_alarm_flag = 1;
  r.ntwk_alarms = r.opt_alarms = r.module_alarms = 0xffffffffu;
  // Three bits per lane feed the PCS rows, at index 278 + 24 x lane + bit, so lane 1 bit 2 is 304
  // and lane 3 bit 0 is 350.
  for (uint32_t &w : r.pcs_alarm_bmap) w = 0x7;
  return r;
}

class AlarmMapTest : public FaultsTest {
 protected:
  void SetUp() override {
    FaultsTest::SetUp();
    port_ = &ctx_->card[0].controller[kCtrl].optics[kPort];
    port_->hw_status = &hw_;
    port_->coh_cfg = &coh_;
  }

  int poll(const optics_hw_status_alarms &r) { return optics_pfm_alarm_update(0, kCtrl, kPort, &r, port_); }

  std::set<uint32_t> raised() {
    std::set<uint32_t> s;
    // Reads the flags, not the declarations, so a refused raise does not show. The range also
    // covers indexes that table_order leaves out, which catches a stray raise.
    for (uint32_t i = 1; i <= 406; ++i)
      if (flag(kCtrl, kPort, i).declared) s.insert(i);
    return s;
  }

  // Forgets the raised faults; the flags keep their checkpoint object ids, as after real clears.
  void clear_flags() {
    for (optics_pfm_alarm_flag &f : slice_->port_alarm_flags[kCtrl][kPort]) f.declared = 0;
  }

  optics_ctx *port_ = nullptr;
  optics_hw_status hw_{};
  optics_coh_cfg coh_{};
};

TEST_F(AlarmMapTest, EveryRowRaisesInTableOrderThenClearsOnlyOnTheEdge) {
  port_->is_host_pm_supported = 1;
  EXPECT_EQ(0, poll(optics_hw_status_alarms{}));
  EXPECT_EQ(0u, hostos_fm_declared_count()) << "nothing set, nothing active: no declaration";

  EXPECT_EQ(0, poll(all_set()));
  const std::vector<uint32_t> order = table_order();
  ASSERT_EQ(265u, order.size());
  ASSERT_EQ(order.size(), hostos_fm_declared_count()) << ::testing::PrintToString(raised());
  for (size_t i = 0; i < order.size(); ++i) {
    const hostos_fm_fault f = declared(i);
    EXPECT_EQ(tag_of(order[i]), f.fault_tag) << "position " << i << " index " << order[i];
    EXPECT_EQ(1, f.raised);
  }
  EXPECT_EQ(0, poll(all_set()));
  EXPECT_EQ(order.size(), hostos_fm_declared_count()) << "levels are not declared again";

  hostos_fm_declared_clear();
  // The lane count is 0 in this record, under which rows that need a lane could not raise; their
  // clears must come through all the same.
  optics_hw_status_alarms quiet{};
  quiet.vdm_valid = 1;  // the monitor block is evaluated, so its faults clear too
  EXPECT_EQ(0, poll(quiet));
  ASSERT_EQ(order.size(), hostos_fm_declared_count());
  for (size_t i = 0; i < order.size(); ++i) {
    EXPECT_EQ(tag_of(order[i]), declared(i).fault_tag) << i;
    EXPECT_EQ(0, declared(i).raised);
  }
  EXPECT_TRUE(raised().empty());
}

using RecordSetup = std::function<void(optics_hw_status_alarms &, optics_ctx &, optics_coh_cfg &)>;

// A coherent port with the given PTAH admin state, a lane alarm, a monitor flag and a module alarm.
RecordSetup coherent(uint8_t admin) {
  return [admin](optics_hw_status_alarms &r, optics_ctx &p, optics_coh_cfg &c) {
    // With dsp_present 0 the admin state does not hold anything back, as in
    // ResultAndRefusedRaises, where fault 246 rises with a zeroed coh_.
    p.dsp_present = 1;
    c.optics_ptah_admin_state = admin;
    r.lane_count = 4;
    r.rx_los[0] = 1;
    r.vdm_valid = 1;
    r.vdm_flags[0] = 1;
    r.module_alarms = 1u << 15;
  };
}

TEST_F(AlarmMapTest, RowConditions) {
  struct Case {
    const char *what;
    RecordSetup setup;
    std::set<uint32_t> want;
  } cases[] = {
      {"masked lane 2 leaves lane 0 alone",
       [](optics_hw_status_alarms &r, optics_ctx &, optics_coh_cfg &) {
         r.lane_count = 4;
         r.rx_los[0] = r.rx_los[2] = 1;
         r.lane_mask[2] = 1;
       },
       {5}},
      {"lane count 0: no row with A",
       [](optics_hw_status_alarms &r, optics_ctx &, optics_coh_cfg &) {
         // Temperature, voltage, monitor and auxiliary sources are active, but these rows need at
         // least one unmasked lane below the lane count (A), and with count 0 there is none.
         r.temp_high_alarm = r.vcc_low_warn = 1;
         r.vdm_valid = 1;
         r.vdm_flags[0] = 1ull << 24 | 1ull << 56;
         r.vdm_flags[1] = 1;
         r.aux_alarm_flag = 1;
       },
       {}},
      {"lane count 2, lane 0 masked: A holds, T(0) does not",
       [](optics_hw_status_alarms &r, optics_ctx &, optics_coh_cfg &) {
         r.lane_count = 2;
         r.lane_mask[0] = 1;
         r.temp_high_alarm = 1;
         r.rx_los[0] = 1;
         r.vdm_valid = 1;
         // Monitor bit n is index 149 + n here: bits 0, 4 and 24 are 149, 153 and 173. Bit 0 is
         // missing from the result because its row needs lane 0, which is masked.
         r.vdm_flags[0] = 1ull << 0 | 1ull << 4 | 1ull << 24;
       },
       {145, 153, 173}},
      {"lane counts above 8 read as 8 (all eight masked)",
       [](optics_hw_status_alarms &r, optics_ctx &, optics_coh_cfg &) {
         // Eight masks are set; without the cut to 8 a ninth lane would be looked up beyond them.
         r.lane_count = 9;
         for (uint32_t &m : r.lane_mask) m = 1;
         r.temp_high_alarm = 1;
       },
       {}},
      {"lane count 255 with lane 7 unmasked",
       [](optics_hw_status_alarms &r, optics_ctx &, optics_coh_cfg &) {
         r.lane_count = 255;
         for (uint32_t &m : r.lane_mask) m = 1;
         r.lane_mask[7] = 0;
         r.temp_high_alarm = 1;
       },
       {145}},
      {"coherent port, PTAH admin state not 1: only the monitor rows", coherent(2), {149}},
      {"coherent port in service", coherent(1), {5, 149, 246}},
      {"positions no row reads raise nothing",
       [](optics_hw_status_alarms &r, optics_ctx &, optics_coh_cfg &) {
         r.lane_count = 4;
         r.vdm_valid = 1;
         r.vdm_flags[0] = 0xffull << 48;
         r.vdm_flags[1] = ~0ull << 24;
         r.aux_alarm_bits = 0xc0;
         r.module_alarms = 0xffff03fcu;
         r.opt_alarms = 0xffff07feu;
         r.ntwk_alarms = 0xfffffc06u;
         r.host_alarm_bmap[0] = ~0u;
       },
       {}},
  };
  for (const Case &c : cases) {
    // The flags carry over between polls, so without this a fault raised by an earlier case would
    // still count. Assigning to coh_ keeps its address, and port_->coh_cfg stays valid.
    clear_flags();
    port_->dsp_present = 0;
    coh_ = optics_coh_cfg{};
    optics_hw_status_alarms r{};
    c.setup(r, *port_, coh_);
    EXPECT_EQ(0, poll(r)) << c.what;
    EXPECT_EQ(c.want, raised()) << c.what;
  }
}

TEST_F(AlarmMapTest, GatedBlocksKeepTheirFaultsAndClearsIgnoreTheConditions) {
  // These are marked as raised by hand: 149 belongs to the monitor block, 277 to the presence
  // block, and 7 to lane 2 of rx_los (5 + 2).
  flag(kCtrl, kPort, 149).declared = 1;
  flag(kCtrl, kPort, 277).declared = 1;
  flag(kCtrl, kPort, 7).declared = 1;
  port_->state = OPTICS_STATE_NO_MODULE;
  optics_hw_status_alarms r{};
  r.lane_count = 4;
  r.rx_los[2] = 1;
  r.lane_mask[2] = 1;  // inactive through its mask: cleared
  EXPECT_EQ(0, poll(r));
  EXPECT_EQ((std::set<uint32_t>{149, 277}), raised()) << "monitor block off (vdm_valid 0), presence block off";
  port_->state = OPTICS_STATE_PRESENT_INIT;
  r.vdm_valid = 1;
  EXPECT_EQ(0, poll(r));
  EXPECT_TRUE(raised().empty());
}

TEST_F(AlarmMapTest, PcsClientCounters) {
  port_->is_host_pm_supported = 1;
  port_->dsp_present = 1;
  coh_.optics_ptah_admin_state = 0;  // P false
  optics_hw_status_alarms r{};
  r.pcs_alarm_bmap[1] = 1u << 2;
  // The raise is held back by the admin state, so the fault stays clear and the counter grows with
  // each poll that finds the bit set.
  for (int i = 0; i < 3; ++i) poll(r);
  EXPECT_EQ(3u, hw_.lf_counter[1]) << "one per poll while the fault stays clear";
  EXPECT_EQ(0, flag(kCtrl, kPort, 304).declared);
  EXPECT_TRUE(traced("optics", "Optics Driver host alarm updatefor port 5 lane: 1 lf_counter: 3\n"));

  coh_.optics_ptah_admin_state = 1;
  r.pcs_alarm_bmap[3] = 1u << 0;
  // The first poll raises 304 and 350 and counts once more: lf_counter goes from 3 to 4,
  // fdd_counter from 0 to 1. The second finds both declared and counts nothing.
  poll(r);
  poll(r);
  EXPECT_EQ(4u, hw_.lf_counter[1]) << "grows on the poll that raises, then stops";
  EXPECT_EQ(1u, hw_.fdd_counter[3]);
  EXPECT_EQ((std::set<uint32_t>{304, 350}), raised());

  port_->is_host_pm_supported = 0;
  poll(optics_hw_status_alarms{});
  EXPECT_EQ((std::set<uint32_t>{304, 350}), raised()) << "PCS rows off: kept";
}

TEST_F(AlarmMapTest, ResultAndRefusedRaises) {
  ASSERT_EQ(0, optics_pfm_alarm_init(0, evm_));
  optics_hw_status_alarms r{};
  r.lane_count = 4;
  r.rx_los[0] = 1;
  r.module_alarms = 1u << 15;
  // Each raise is refused once: 5 as a lane row, whose code becomes the result, and 246 as a
  // coherent row, whose code does not. Since the flags are put back, the next poll sees a fresh
  // edge.
  hostos_fm_ctl_fail(HOSTOS_FM_OP_DECLARE, HOSTOS_FM_KEY(50, tag_of(5)), 0x300, 0, 1);
  hostos_fm_ctl_fail(HOSTOS_FM_OP_DECLARE, HOSTOS_FM_KEY(50, tag_of(246)), 0x400, 0, 1);
  EXPECT_EQ(0x300, poll(r)) << "coherent rows are traced only";
  EXPECT_TRUE(traced("optics_err", "Optics Driver Update PFM Alarm failedfor port 5 with rc 0x300\n"));
  EXPECT_TRUE(traced("optics_err", "Optics Driver Update PFM Alarm failedfor port 5 with rc 0x400\n"));
  EXPECT_TRUE(raised().empty()) << "refused raises put back";
  EXPECT_EQ(0, poll(r));
  EXPECT_EQ((std::set<uint32_t>{5, 246}), raised()) << "declared again on the next poll";
  EXPECT_EQ(1, fm_port_state(5, kPort));
}

TEST_F(AlarmMapTest, NullRecordsAreRefused) {
  optics_hw_status_alarms r{};
  // Either pointer being null is enough for 22, even when the other one is valid.
  EXPECT_EQ(22, optics_pfm_alarm_update(0, kCtrl, kPort, nullptr, port_));
  EXPECT_EQ(22, optics_pfm_alarm_update(0, kCtrl, kPort, &r, nullptr));
}

}  // namespace
}  // namespace faults_test
