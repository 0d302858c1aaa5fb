// Coherent hardware status: the alarm bitmaps of a status, the network-word mask, the store and read-back under
// the hardware-status mutex (with the mutex monitor when it is busy), the counters handed out, stats clear and
// the PM/alarm port recovery.
#include <sched.h>

#include <climits>
#include <cmath>

#include <cstring>
#include <thread>

#include "coh_fixture.h"
#include "hostos/thread/thread_ctl.h"
#include "optics_coh_records.h"

namespace cohtest {
namespace {

using Status = CohTest;

// Each row but the last drives one input and gives the bits expected in the CoherentDSP and Optics
// bitmaps. Optics bit 0x20 shows up in both, as 0x1 and 0x10; network bits 0x2, 0x400 and 0x1000
// fold into the one bit 0x2000. The last row's bits have no mapping and must leave both bitmaps at
// zero.
TEST_F(Status, BitmapsFromTheOpticsAndNetworkWords) {
  struct Case {
    uint32_t m, n;
    uint64_t fec_uncorr;
    uint64_t coh, opt;
  } cases[] = {
      {0x20, 0, 0, 0x1, 0x10},      {0x800, 0, 0, 0, 0x100},   {0x80, 0, 0, 0, 0x200},
      {0x100, 0, 0, 0, 0x400},      {0x2, 0, 0, 0, 0x800},     {0x4, 0, 0, 0, 0x1000},
      {0x8000, 0, 0, 0, 0x8000},    {0, 0x2, 0, 0x2000, 0},    {0, 0x1000, 0, 0x2000, 0},
      {0, 0x800, 0, 0x4000, 0},   {0, 0x400, 0, 0x2000, 0},     {0, 0, 7, 0x1000, 0},      {0x10, 0x1, 0, 0, 0},
  };
  build_coh("0");
  optics_ctx *p = port(0, 0);
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.m << " " << c.n);
    optics_hw_status_alarms st{};
    st.opt_alarms = c.m;
    st.ntwk_alarms = c.n;
    st.fec_uncorrected_words = c.fec_uncorr;
    // All rows share this port, so the zeros also prove that a store replaces the bitmaps: the
    // second row expects 0 in the CoherentDSP bitmap where the first left 0x1.
    optics_set_coh_hw_status_alarms_pme_counters(p, &st, OPTICS_COH_STORE_BITMAPS);
    EXPECT_EQ(c.coh, sd(p).coh_dsp_alarm_bmp);
    EXPECT_EQ(c.opt, sd(p).optics_alarm_bmp);
  }
  // The trace masks the lesser network alarms under a line or optics loss.
  struct Mask {
    // Optics bit 0x20, or network bit 0x800 or 0x400, removes network bits 0x6: 0x806 becomes
    // 0x800. With none of them set, 0x6 passes unchanged.
    uint32_t m, n, after;
  } masks[] = {{0x20, 0x6, 0}, {0, 0x806, 0x800}, {0, 0x406, 0x400}, {0, 0x6, 0x6}};
  for (const Mask &k : masks) {
    optics_hw_status_alarms st{};
    st.opt_alarms = k.m;
    st.ntwk_alarms = k.n;
    // The trace edits the status it is given, so the caller's network word is the result to check.
    optics_coh_alarm_bmap_trace(p, &st);
    EXPECT_EQ(k.after, st.ntwk_alarms);
  }
}

TEST_F(Status, StoreAndGetUnderTheMutexAndTheCountersHandedOut) {
  build_coh("0");
  optics_ctx *p = port(0, 0);
  optics_hw_status_alarms st{};
  st.pcs_alarm_bmap[2] = 0x11;
  st.host_alarm_bmap[7] = 0x22;
  st.coh_value800 = 0xabc;
  optics_set_coh_hw_status_alarms_pme_counters(p, &st, OPTICS_COH_STORE_STATUS);
  EXPECT_EQ(0x11u, p->hw_status->pcs_alarm_bmap[2]) << "copied for the dump and the trace";
  EXPECT_EQ(0x22u, p->hw_status->host_alarm_bmap[7]);
  EXPECT_EQ(1u, p->hw_status->coh_data_valid);
  // A changed bitmap is traced against the stored one.
  optics_hw_status_alarms next = st;
  // Only client 2's word differs from what the store above left, so the line must show 0x11 as old
  // and 0x13 as new.
  next.pcs_alarm_bmap[2] = 0x13;
  optics_coh_alarm_bmap_trace(p, &next);
  EXPECT_TRUE(optest::has_trace_line("optics_alarms_pm", "Inst 0 Port 0 pcs client 2, old pcs_alarm_bmap [0x11], new [0x13] "));

  p->hw_status->optics_bmap = 0x1122334455667788ull;
  p->hw_status->lane_counters[82] = 0x99;
  std::vector<uint8_t> info(8064, 0);
  optics_hw_status_alarms out{};
  hostos_ptd_log_clear();
  // Busy mutex: the wait is announced to the monitor and closed once the lock is held.
  std::atomic<bool> held{false}, release{false};
  // The holder locks and unlocks on its own thread, since a mutex must be unlocked by the thread
  // that locked it. The wait on held below makes sure the reader finds it busy.
  std::thread holder([&] {
    pthread_mutex_lock(&p->hw_status_lock);
    held = true;
    while (!release) sched_yield();
    pthread_mutex_unlock(&p->hw_status_lock);
  });
  while (!held) sched_yield();
  // The getter blocks, so it needs a thread of its own. Release comes only after the monitor
  // reports an open block; released earlier, the reader could take the free mutex unannounced and
  // the loop below would never end.
  std::thread reader([&] { optics_get_coh_hw_status_alarms(&out, reinterpret_cast<optics_hw_info_rec *>(info.data()), p); });
  while (hostos_ptd_open_blocks() == 0) sched_yield();
  release = true;
  reader.join();
  holder.join();
  EXPECT_EQ(0, hostos_ptd_open_blocks());
  EXPECT_EQ(0, hostos_ptd_unbalanced());
  hostos_ptd_record log[8];
  ASSERT_EQ(2u, hostos_ptd_log(log, 8));
  EXPECT_EQ(HOSTOS_PTD_MUTEX_SET, log[0].kind);
  EXPECT_STREQ("optics_get_coh_hw_status_alarms", log[0].fn);
  EXPECT_EQ(HOSTOS_PTD_MUTEX_UNSET, log[1].kind);
  EXPECT_EQ(0xabcu, out.coh_value800);
  uint64_t bmap = 0;
  memcpy(&bmap, info.data() + 864, 8);
  EXPECT_EQ(0x1122334455667788ull, bmap);
  uint32_t last = 0;
  memcpy(&last, info.data() + 0x370 + 4 * 82, 4);
  EXPECT_EQ(0x99u, last);
  // Uncontended: no announcement.
  hostos_ptd_log_clear();
  optics_get_coh_hw_status_alarms(&out, nullptr, p);
  EXPECT_EQ(0u, hostos_ptd_log(log, 8));
}

TEST_F(Status, StatsClearPerLayer) {
  build_coh("0");
  optics_ctx *p = port(0, 0);
  create_dsp(p);
  struct Case {
    uint32_t layer;
    bool fec_cleared, lanes_cleared;
  } cases[] = {{1, true, false}, {0, false, true}, {2, false, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.layer);
    // Refilled for every row, or zeros left by an earlier clear would pass for this row's. Setting
    // every byte to 1 makes each counter non-zero, whatever its width.
    memset(p->hw_status->fec_counters, 1, sizeof p->hw_status->fec_counters);
    p->hw_status->fec_counter_word = 1;
    p->hw_status->lane_counters[0] = 1;
    hostos_ptah_port before{}, after{};
    hostos_ptah_port_get(kOptIfh, &before);
    optics_coh_stats_clear(p, kOptIfh, c.layer);
    hostos_ptah_port_get(kOptIfh, &after);
    // The alarm port's count rises by one in every row, also for layer 2, which clears neither
    // group of counters.
    EXPECT_EQ(before.stats_clears + 1, after.stats_clears);
    EXPECT_EQ(c.fec_cleared, p->hw_status->fec_counters[71] == 0 && p->hw_status->fec_counter_word == 0);
    EXPECT_EQ(c.lanes_cleared, p->hw_status->lane_counters[0] == 0);
  }
}

TEST_F(Status, RecoverOnlyWithTheControllerCreatedAndNoOperationRunning) {
  build_coh("0");
  optics_ctx *p = port(0, 0);
  create_dsp(p);
  ASSERT_EQ(0, optics_pm_ptah_port_create_delete(p, 0, 3));
  // The counts are unsigned, so a zero sum means both simulators are empty; the refused recoveries
  // below must leave them so.
  ASSERT_EQ(0u, hostos_ptah_ports() + hostos_pm_ports());
  p->coh_cfg->port_oper_inprogress = 1;
  optics_pm_ptah_port_recover(p);
  EXPECT_EQ(0u, hostos_ptah_ports() + hostos_pm_ports()) << "an operation is running";
  p->coh_cfg->port_oper_inprogress = 0;
  p->dsp_cfg->create_del_state = OPTICS_DSP_DELETE_REQ;
  optics_pm_ptah_port_recover(p);
  EXPECT_EQ(0u, hostos_ptah_ports() + hostos_pm_ports()) << "not in state 2";
  p->dsp_cfg->create_del_state = OPTICS_DSP_CREATED;
  optics_pm_ptah_port_recover(p);
  EXPECT_EQ(2u, hostos_ptah_ports());
  EXPECT_EQ(2u, hostos_pm_ports());
}

TEST_F(Status, ReplyConversionsPerLayer) {
  build_coh("0");
  optics_ctx *p = port(0, 0);
  optics_hw_status_alarms st{};
  st.laser_bias = -13;
  st.tx_power = 0x11;
  st.rx_power = 0x22;
  st.rx_sig_pow = 1000;
  st.low_sig_freq_off = 9;
  st.coh_value1860 = 1.5f;
  st.coh_value136 = NAN;
  st.coh_value132 = 1e30f;
  st.dac_rate = -1;
  st.mode_word = 2;
  st.osnr = 4;
  st.pcr = 0xffffffffu;
  st.lane_value[7] = 2.5f;
  st.fec_mode = 2;
  st.pre_fec_ber = 0.5f;
  st.q_factor = 4;
  // Lanes run from first up to but not including end, and stop at eight: 6 to 9 gives lanes 6 and
  // 7, and 9 to 12 gives none. The row without lanes still expects osnr, which is not a lane
  // value. With pm at 0 the rx signal power, pcr and osnr read 0.
  struct Case {
    uint8_t pm;
    uint32_t first, end, lanes, rx_sig, osnr_x10;
  } cases[] = {{1, 6, 9, 2, 100000, 40}, {0, 0, 8, 8, 0, 0}, {1, 9, 12, 0, 0, 40}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.first);
    sd(p).optics_pm_enable = c.pm;
    optics_hw_info_rec r{};
    optics_coh_fill_hw_status(&st, &r, p, c.first, c.end, 0);
    ASSERT_EQ(c.lanes, r.lane_count) << "at most the eight lanes";
    if (c.lanes > 0) {
      const optics_hw_info_lane &l = r.lanes[0];
      EXPECT_EQ(c.first + 1, l.lane);
      // -13 / 5 is -2.6, and truncation gives -2 where rounding would give -3.
      EXPECT_EQ(-2, l.coh_laser_bias) << "divided by 5, toward zero";
      EXPECT_EQ(0x22u, l.coh_power[0]) << "halves swapped";
      EXPECT_EQ(0x11u, l.coh_power[1]);
      EXPECT_EQ(c.rx_sig, l.coh_rx_sig_pow);
      EXPECT_EQ(150, l.coh_value_x100);
      EXPECT_STREQ("unknown", l.coh_dac_rate);
    }
    if (c.first == 6) {
      // The reply counts these from first, so status lane 7 lands at index 7 - 6 = 1.
      EXPECT_FLOAT_EQ(2.5f, r.coh.lane_value[1]);
    }
    EXPECT_EQ(773u, r.coh.code773);
    EXPECT_EQ(83u, r.coh.code83);
    EXPECT_EQ(3u, r.coh.mode);
    EXPECT_EQ(0, r.coh.value136_x100) << "NaN";
    EXPECT_EQ(INT32_MAX, r.coh.value132_x100) << "saturated";
    // 0xffffffff times 100000 does not fit in 32 bits, so the value stops at the maximum instead
    // of wrapping.
    EXPECT_EQ(c.pm ? UINT32_MAX : 0u, r.coh.pcr_x100000);
    EXPECT_EQ(c.pm ? c.osnr_x10 : 0u, r.coh.osnr_x10);
  }
  p->hw_status->alarm_flags = 0x2001;
  p->hw_status->fec_counters[0] = 7;
  optics_hw_info_rec r{};
  optics_coh_fill_hw_status(&st, &r, p, 0, 8, 1);
  EXPECT_EQ(0x2000u, r.dsp.dsp_fec);
  // 0.5 scaled by 10^15, which lets an integer field carry very small error rates.
  EXPECT_EQ(500000000000000ull, r.dsp.pre_fec_ber);
  EXPECT_EQ(0ull, r.dsp.post_fec_ber);
  EXPECT_EQ(40u, r.dsp.q_factor_x10);
  EXPECT_EQ(1u, r.dsp.alarms[0].raised);
  EXPECT_EQ(7u, r.dsp.alarms[0].counter);
  EXPECT_EQ(0u, r.dsp.alarms[1].raised);
  EXPECT_EQ(1u, r.dsp.alarms[2].raised);
  EXPECT_EQ(0u, r.lane_count) << "the CoherentDSP fill leaves the Optics members alone";
  st.fec_mode = 1;
  optics_coh_fill_hw_status(&st, &r, p, 0, 8, 1);
  EXPECT_EQ(0x4000u, r.dsp.dsp_fec);
  // The CoherentDSP values are what a client of the CoherentDSP controller gets: the record's 504 bytes at 7136.
  uint32_t fec_at = 0;
  // Read by byte offset and not by member, so a shift in the record's layout fails here even
  // though the code still compiles.
  memcpy(&fec_at, reinterpret_cast<const uint8_t *>(&r) + 7136, 4);
  EXPECT_EQ(0x4000u, fec_at);
}

TEST_F(Status, FecAndDacRateTexts) {
  EXPECT_EQ(0x2000u, opt_convert_optics_fec_to_coh_dsp_fec(0x40000));
  EXPECT_EQ(0x4000u, opt_convert_optics_fec_to_coh_dsp_fec(0x80000));
  EXPECT_EQ(0x2u, opt_convert_optics_fec_to_coh_dsp_fec(0x100000));
  // A value without a mapping gives 0; it is not passed through.
  EXPECT_EQ(0u, opt_convert_optics_fec_to_coh_dsp_fec(0x3));
  EXPECT_STREQ("1x1.25", optics_coh_dac_rate_str(1));
  EXPECT_STREQ("1x2", optics_coh_dac_rate_str(4));
  EXPECT_STREQ("unknown", optics_coh_dac_rate_str(5));
  EXPECT_STREQ("unknown", optics_coh_dac_rate_str(-1));
}

}  // namespace
}  // namespace cohtest
