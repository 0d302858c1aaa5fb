// PAM4 histogram and eye monitor against the simulated DSP and firmware: the path by side and level, the info
// exchange and its faults, the direct capture, the plot, the eye scan and the eye file; in the older build, the info
// request's die mapping, the line side's answer on the mapped die and the capture block on the other sides.
#include <math.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "hostos/clock/clock.h"
#include "signal_test.h"

namespace {

using sigtest::host;
using sigtest::line;

using sigtest::at;
using sigtest::peek;
using sigtest::poke;

// The register bases of the two capture blocks. Counting accesses to them, next to counting
// mailbox requests, is how the tests tell whether a histogram came from a direct capture or from
// the firmware.
constexpr uint32_t host_block = vreg::host_histogram, line_block = vreg::line_histogram;
// The count put in the odd bins of a failed histogram. It is 1048570, six below 2^20, so in a plot
// it reaches row 39 and leaves row 40 empty.
constexpr uint32_t fail_odd = 0xFFFFA;

using Hist = std::vector<uint32_t>;

// Shared ground of the histogram tests: model gives the bins a good capture should hold, failure
// gives the pattern a failed one leaves, and get runs the call and returns whatever ended up in
// the buffer. Tests compare whole 160-bin vectors, so a single wrong bin is caught.
class Histogram : public vegatest::VegaTest {
 protected:
  // Interface 0 on every lane, partners at snr_mdb, lanes ready.
  static void bring_up(uint32_t snr_mdb = 20000) { vegatest::all_lanes_up(snr_mdb); }
  // The offset is the distance of the sampling position from the lane's best one. Zero stands for
  // a plain histogram, and the eye tests pass a row's distance from the centre. The sample total
  // is the default, so a test that changes it with hostos_retimer_hist_samples can't compare with
  // this.
  static Hist model(uint32_t snr_mdb, uint32_t offset = 0) {
    Hist h(160);
    hostos_retimer_hist_model(snr_mdb, offset, HOSTOS_RETIMER_HIST_SAMPLES, h.data());
    return h;
  }
  // Even bins are 0 and odd bins fail_odd. The call writes this over the whole buffer when it
  // fails, so a caller who ignores the result sees a comb and not stale data.
  static Hist failure() {
    Hist h(160);
    for (size_t i = 0; i < 160; ++i) h[i] = (i & 1) ? fail_odd : 0;
    return h;
  }
  Hist get(uint32_t ch, vega_intf_t intf, uint32_t error_gen, int *rc, uint32_t fill = 0xdead) {
    // The fill value marks bins the call did not write: after a short answer of 100 bins, bins 100
    // to 159 still hold 0xdead.
    Hist h(160, fill);
    *rc = vega_rx_dsp_get_histogram(0, ch, intf, error_gen, h.data());
    return h;
  }
};

VEGA_CURRENT_TEST_F(Histogram, PathBySideAndLevel) {
  bring_up();
  struct Case {
    vega_intf_t intf;
    uint32_t level;
    bool firmware;
  };
  // The line side goes through the firmware at each level tried. The two host sides change over
  // between 13 and 14: at 13 and below the capture block is used directly, from 14 on the firmware
  // is asked.
  const Case cases[] = {{VEGA_INTF_LRX, 0, true},   {VEGA_INTF_LRX, 13, true},  {VEGA_INTF_LRX, 20, true},
                        {VEGA_INTF_HRX, 0, false},  {VEGA_INTF_HRX, 13, false}, {VEGA_INTF_HRX, 14, true},
                        {VEGA_INTF_HTX, 13, false}, {VEGA_INTF_HTX, 23, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "intf " << c.intf << " level " << c.level);
    hostos_retimer_set_level(0, c.level);
    // Request count and access log are both taken per case, so each case proves one path was used
    // and the other was not. The line block stays untouched either way, even for LRX.
    const size_t requests = sigtest::requests();
    hostos_retimer_log_clear();
    hostos_retimer_log_enable(1);
    int rc = -2;
    const Hist h = get(2, c.intf, 3, &rc);
    hostos_retimer_log_enable(0);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(h, model(20000));
    EXPECT_EQ(sigtest::requests(), requests + (c.firmware ? 1 : 0));
    EXPECT_EQ(sigtest::accesses_to(host_block) > 0, !c.firmware);
    EXPECT_EQ(sigtest::accesses_to(line_block), 0u);
  }
  // The request words: interface, error_gen and channel.
  hostos_retimer_set_level(0, 20);
  // The last request word packs three values: 0x04030005 is 4 for HRX, error_gen 3 and channel 5,
  // and 0x01010002 is 1 for LRX, error_gen 1 and channel 2.
  int rc = -2;
  get(5, VEGA_INTF_HRX, 3, &rc);
  EXPECT_EQ(sigtest::last_request(), (std::vector<uint32_t>{0xDA220003, 0, 0x04030005}));
  get(2, VEGA_INTF_LRX, 1, &rc);
  EXPECT_EQ(sigtest::last_request(), (std::vector<uint32_t>{0xDA220003, 0, 0x01010002}));
}

VEGA_CURRENT_TEST_F(Histogram, InfoResponseHeaders) {
  bring_up();
  struct Case {
    const char *what;
    uint32_t len, id, arg;
    int rc;
    size_t filled;  // bins from the response; the rest keep 0xdead (on success)
    const char *report;
  };
  // Only the channel part of arg has to match: 0x01070005 is taken for channel 5 although its
  // upper half differs, while 0x04030006 is refused. A length up to 160 fills that many bins, and
  // 161 is refused for lack of room. Where a failing case has a null report, only the result, the
  // pattern and the closing log line are checked.
  const Case cases[] = {
      {"matching header", 160, 0, 0x04030005, 0, 160, nullptr},
      {"another interface, same channel", 160, 0, 0x01070005, 0, 160, nullptr},
      {"len 100", 100, 0, 0x04030005, 0, 100, nullptr},
      {"len 0", 0, 0, 0x04030005, 0, 0, nullptr},
      {"wrong channel", 160, 0, 0x04030006, -1, 0,
       "vega_dsp_info_hist_resp_query: [CRITICAL]Failed MCU query, info.id=0, info.arg=0x04030006, channel=0x00000005\n"},
      {"wrong id", 160, 1, 0x04030005, -1, 0, "Failed MCU query, info.id=1,"},
      {"len above the bins", 161, 0, 0x04030005, -1, 0,
       "vega_dsp_info_hist_resp_query: [CRITICAL]hist_data len 160 is too small for the received data of len 161\n"},
      {"len 256", 256, 0, 0x04030005, -1, 0, "too small for the received data of len 256"},
      {"len 257", 257, 0, 0x04030005, -1, 0, nullptr},
      {"len huge", 0xffffffffu - 1, 0, 0x04030005, -1, 0, nullptr},
  };
  const Hist want = model(20000);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    hostos_phyhost_log_clear();
    // Replaces the header of the firmware's answer. A length of UINT32_MAX is what the test passes
    // at its end to take the fault away, which is why the largest length tried is one less.
    hostos_retimer_info_fault(0, c.len, c.id, c.arg);
    int rc = -2;
    const Hist h = get(5, VEGA_INTF_HRX, 3, &rc);
    EXPECT_EQ(rc, c.rc);
    if (c.rc == 0) {
      // On success the bins past the received length must stay as the caller left them; on failure
      // the whole buffer is overwritten by the pattern instead.
      for (size_t i = 0; i < 160; ++i) ASSERT_EQ(h[i], i < c.filled ? want[i] : 0xdeadu) << i;
    } else {
      EXPECT_EQ(h, failure());
      EXPECT_EQ(log_count("vega_rx_dsp_get_histogram: [CRITICAL]Failed querying the histogram data from the h/w\n"), 1u);
    }
    if (c.report) {
      EXPECT_EQ(log_count(c.report), 1u);
    }
  }
  hostos_retimer_info_fault(0, UINT32_MAX, 0, 0);
}

VEGA_CURRENT_TEST_F(Histogram, ExchangeFailures) {
  bring_up();
  // Not locked: nothing asked of the firmware.
  ASSERT_EQ(hostos_retimer_partner(0, line, 4, nullptr), 0);
  // An all-zero partner replaces the one brought up, so channel 4 loses its lock. The lock check
  // comes before the request, which the unchanged request count shows.
  hostos_retimer_partner_cfg gone{0, 0, 0, 0};
  ASSERT_EQ(hostos_retimer_partner(0, line, 4, &gone), 0);
  const size_t requests = sigtest::requests();
  int rc = 0;
  Hist h = get(4, VEGA_INTF_LRX, 3, &rc);
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(h, failure());
  EXPECT_EQ(sigtest::requests(), requests);
  EXPECT_EQ(log_count("vega_rx_dsp_get_histogram: [CRITICAL]LRX not locked on channel 4, cannot fetch Histogram\n"), 1u);
  hostos_retimer_poke(0, vreg::hrx_word + 6, 0);  // the host lane's firmware word says not locked
  // The word is both written and held, so that the simulation can't set it back to locked before
  // the call reads it. It is released straight after, or later reads of channel 6 would still see
  // it unlocked.
  hostos_retimer_stick(0, vreg::hrx_word + 6, 0);
  h = get(6, VEGA_INTF_HRX, 3, &rc);
  hostos_retimer_unstick(0, vreg::hrx_word + 6);
  EXPECT_EQ(log_count("vega_rx_dsp_get_histogram: [CRITICAL]HRX not locked on channel 6, cannot fetch Histogram\n"), 1u);

  // A bad reply is waited for once more: the second wait finds nothing and fails.
  hostos_retimer_mbox_fault(0, 0x22, HOSTOS_RETIMER_MBOX_STATUS, 0, 1);
  h = get(2, VEGA_INTF_LRX, 3, &rc);
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(h, failure());
  EXPECT_EQ(log_count("vega_mcu_info_wait: ERROR: The ID field in the response does not match the request\n"), 1u);
  EXPECT_EQ(log_count("vega_rx_dsp_get_histogram: [CRITICAL]Failed waiting for the histogram data from the h/w\n"), 1u);
  // The reply type is forced to 0x25, printed in decimal as 37 next to the expected 35. The one
  // fault serves one request, so it has to be set again for each case.
  hostos_retimer_mbox_fault(0, 0x22, HOSTOS_RETIMER_MBOX_WRONG_TYPE, 0x25, 1);
  h = get(2, VEGA_INTF_LRX, 3, &rc);
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(log_count("vega_mcu_info_wait: [CRITICAL]Response message does not match, expect_resp_type = 35, resp_type = 37\n"),
            1u);
  // A reply the first wait misses (late) is taken by the second.
  hostos_retimer_mbox_fault(0, 0x22, HOSTOS_RETIMER_MBOX_SILENCE, 0, 1);
  h = get(2, VEGA_INTF_LRX, 3, &rc);
  EXPECT_EQ(rc, -1);
}

TEST_F(Histogram, DirectCaptureOnTheHostBlock) {
  // Level 13 is the highest of the tried levels at which the host side is captured directly; from
  // 14 on this test would go through the firmware and find no traffic on the block.
  hostos_retimer_set_level(0, 13);
  bring_up(24000);
  hostos_retimer_log_clear();
  hostos_retimer_log_enable(1);
  int rc = -2;
  Hist h = get(3, VEGA_INTF_HRX, 2, &rc);
  hostos_retimer_log_enable(0);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(h, model(24000));
  // HRX channel 3 uses the registers of lane 11, as the host receive channels follow the first
  // eight lanes. The same offset of 8 explains lane 9 for HRX channel 1 in the eye tests.
  EXPECT_EQ(peek(11, vreg::lrx_capture_mode) & 0x40, 0x40);  // (2 - 1) & 1
  EXPECT_EQ(peek(11, vreg::lrx_mode) & 0x8, 0x8);            // error_gen 2 sets the RC bit
  EXPECT_EQ(hostos_retimer_peek(0, host_block) & 0x800, 0);  // capture disabled again
  // The strobe must be raised once and dropped once, in that order; a single write would leave it
  // high.
  EXPECT_EQ(sigtest::writes_to(at(11, vreg::lrx_strobe)), (std::vector<uint16_t>{0x10, 0}));
  // Four peaks where the PAM4 levels are (bin i stands for -5 + i / 16).
  std::vector<size_t> peaks;
  for (size_t i = 1; i + 1 < 160; ++i)
    if (h[i] >= h[i - 1] && h[i] > h[i + 1]) peaks.push_back(i);
  ASSERT_EQ(peaks.size(), 4u);
  // The levels are -3, -1, 1 and 3, and a bin is judged by its middle. Level -3 falls on the edge
  // of bin 32, since -5 + 32 / 16 = -3, so bin 31 (-3.03) and bin 32 (-2.97) both pass.
  for (size_t k = 0; k < 4; ++k) EXPECT_NEAR(-5.0 + (peaks[k] + 0.5) / 16.0, -3.0 + 2.0 * k, 1.0 / 16) << k;

  // The DSP state machine off, and a capture that never finishes.
  poke(11, vreg::lrx_dsp_state, 1);
  h = get(3, VEGA_INTF_HRX, 3, &rc);
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(h, failure());
  EXPECT_EQ(log_count("vega_rx_dsp_get_histogram: [WARNING]RX ch3 DSP_STM not enabled\n"), 1u);
  poke(11, vreg::lrx_dsp_state, 0);
  // With UINT32_MAX the capture never reports done, so the call runs through its whole polling
  // budget: 30000 reads with 20 us each, 600 ms on the simulated clock. The upper limit leaves 20
  // ms for the other accesses.
  hostos_retimer_hist_done_us(0, UINT32_MAX);
  hostos_retimer_log_clear();
  hostos_retimer_log_enable(1);
  const uint64_t t0 = hostos_clock_mono_ns();
  h = get(3, VEGA_INTF_HRX, 3, &rc);
  const uint64_t waited = hostos_clock_mono_ns() - t0;
  hostos_retimer_log_enable(0);
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(h, failure());
  EXPECT_EQ(log_count("vega_rx_dsp_get_histogram: [WARNING]RX ch3 timed out waiting for hist\n"), 1u);
  EXPECT_EQ(sigtest::accesses_to(host_block + 2), 30000u);
  EXPECT_GE(waited, 30000u * 20000u);
  EXPECT_LT(waited, 30000u * 20000u + 20000000u);
  // The capture enable must be cleared on the timeout path too, or the block would be left running
  // for the next caller.
  EXPECT_EQ(hostos_retimer_peek(0, host_block) & 0x800, 0);
}

TEST_F(Histogram, PlotRows) {
  // Rows a bin reaches: 2 log2(bin) >= row.
  struct Case {
    uint32_t bin;
    int top;  // highest row drawn, 0 none
  };
  // A bin of 1 gives 2 log2(1) = 0 and draws nothing, the same as an empty bin. A bin of 3 gives
  // 3.17 and reaches row 3. 1048570 stays just under 40 and stops at row 39, and the largest
  // count, near 64, is cut to the 40 rows there are.
  const Case cases[] = {{0, 0}, {1, 0}, {2, 2}, {3, 3}, {1048570, 39}, {1048575, 39}, {1u << 20, 40}, {0xffffffffu, 40}};
  for (const Case &c : cases) {
    Hist h(160, 0);
    h[17] = c.bin;
    capture_stream();
    ASSERT_EQ(vega_dsp_hist_ascii_plot(0, 1, VEGA_INTF_LRX, h.data()), 0);
    std::istringstream text(stream_text());
    std::string l;
    std::vector<std::string> lines;
    while (std::getline(text, l)) lines.push_back(l);
    ASSERT_EQ(lines.size(), 46u);
    for (int row = 40; row >= 1; --row) {
      const std::string &r = lines[static_cast<size_t>(4 + 40 - row)];
      ASSERT_EQ(r.size(), 7u + 160u);
      EXPECT_EQ(r[7 + 17] == '#', row <= c.top) << c.bin << " row " << row;
    }
  }
}

TEST_F(Histogram, FailurePatternPlotAndCapturedPlotAsText) {
  const Hist f = failure();
  capture_stream();
  ASSERT_EQ(vega_dsp_hist_ascii_plot(0x103, 7, VEGA_INTF_LRX, f.data()), 0);
  std::string comb;
  for (int i = 0; i < 160; ++i) comb += (i & 1) ? '#' : ' ';
  const std::string border = "|+---------------+---------------+---------------+---------------+---------------+-------"
                             "--------+---------------+---------------+---------------+---------------+\n";
  std::string want = "\nPAM Histogram\nDie: 0x103  channel: 7\n      " + border;
  for (int row = 40; row >= 1; --row) {
    char label[8];
    // Rows are half powers of two, and each fourth one is labelled: row 40 as 2^20, row 36 as
    // 2^18, down to row 4 as 2^2.
    if (row % 4 == 0)
      snprintf(label, sizeof label, "%5s |", ("2^" + std::to_string(row / 2)).c_str());
    else
      snprintf(label, sizeof label, "      |");
    // Row 40 is blank because the failure count lies just below 2^20; from row 39 down the comb is
    // the same in each row.
    want += label + (row == 40 ? std::string(160, ' ') : comb) + "\n";
  }
  want += "    0 " + border +
          "      |-5              -4              -3              -2              -1              0               1  "
          "             2               3               4               5\n";
  EXPECT_EQ(stream_text(), want);

  // A captured histogram, through the query-and-plot entry point, against the file kept with the tests.
  bring_up(18000);
  // The kept file belongs to this exact set-up: partner at 18000, 2^20 samples, line channel 1,
  // die 0. A change to any of them, to the model or to the plot's layout calls for a new file.
  hostos_retimer_hist_samples(0, 1u << 20);
  capture_stream();
  ASSERT_EQ(vega_dsp_hist_query_dump(0, 1, VEGA_INTF_LRX, 3), 0);
  std::ifstream golden(std::string(LC_TEST_SOURCE_DIR) + "/signal/golden/hist_plot.txt");
  ASSERT_TRUE(golden.good());
  std::stringstream g;
  g << golden.rdbuf();
  EXPECT_EQ(stream_text(), g.str());
}

// Adds nothing to the fixture and only gives the scan tests their own suite name. The map has 128
// rows of 160 bins, row 64 is the lane's own position, and an offset m fills rows 64 - m and 64 +
// m.
class Eye : public Histogram {};

VEGA_CURRENT_TEST_F(Eye, ScanOrderRowsAndRestore) {
  bring_up(20000);
  const uint32_t lane = 9;  // HRX channel 1
  poke(lane, vreg::lrx_position, 0x80);  // the lane's own position 0; bit 7 is not part of the field
  poke(lane, vreg::lrx_monitor, 0x10);
  hostos_retimer_poke(0, vreg::mcu_control, 0x40);  // not stalled
  // All ones beforehand make the freeze visible: the scan has to clear the step fields, and they
  // are expected to stay cleared after it.
  for (uint32_t a : {vreg::lrx_mu_b, vreg::lrx_mu_c, vreg::lrx_mu_d}) poke(lane, a, 0xffff);
  // A filler of 7 shows that the scan clears the rows it does not reach, as those are expected to
  // be 0 and not 7.
  std::vector<uint32_t> map(128 * 160, 7);
  auto *eye = reinterpret_cast<uint32_t(*)[160]>(map.data());
  hostos_retimer_log_clear();
  hostos_retimer_log_enable(1);
  // Start 1, stop 4, step 1 gives offsets 1, 2 and 3, the stop itself being left out. The centre
  // is captured without a position write, so seven captures make six moves and one restore. Bit 7
  // is carried along, which is why -1 is written as 0xff and +1 as 0x81.
  ASSERT_EQ(vega_rx_dsp_eyemon_query(0, 1, VEGA_INTF_HRX, 3, eye, 1, 4, 1), 0);
  hostos_retimer_log_enable(0);
  // Position field per capture: own, -1, +1, -2, +2, -3, +3; then restored.
  EXPECT_EQ(sigtest::writes_to(at(lane, vreg::lrx_position)),
            (std::vector<uint16_t>{0xff, 0x81, 0xfe, 0x82, 0xfd, 0x83, 0x80}));
  // Each capture is started on the host block with the lane selected.
  std::vector<uint16_t> starts;
  for (uint16_t v : sigtest::writes_to(host_block))
    if ((v & 0x1800) == 0x0800 && (v & 0x700) == 0x100) starts.push_back(v);
  for (int r = 0; r < 128; ++r) {
    const bool reached = r >= 61 && r <= 67;
    // Distance from the centre row, the same on both sides: rows 61 and 67 both give 3 and are
    // compared with the model at offset 3.
    const uint32_t m = static_cast<uint32_t>(r > 64 ? r - 64 : 64 - r);
    if (reached)
      EXPECT_EQ(Hist(eye[r], eye[r] + 160), model(20000, m)) << r;
    else
      EXPECT_EQ(Hist(eye[r], eye[r] + 160), Hist(160, 0)) << r;
  }
  EXPECT_EQ(peek(lane, vreg::lrx_position), 0x80);
  EXPECT_EQ(peek(lane, vreg::lrx_monitor), 0x10);
  EXPECT_EQ(hostos_retimer_peek(0, vreg::mcu_control), 0x40);
  EXPECT_EQ(peek(lane, vreg::lrx_mu_b) & 0xff, 0);  // adaptation stays frozen
  EXPECT_EQ(peek(lane, vreg::lrx_mu_c) & 0xfff, 0);
  EXPECT_EQ(peek(lane, vreg::lrx_mu_d) & 0xff, 0);
  // The run-stall bit was set for the scan, and the lane relocked at its end.
  EXPECT_EQ(sigtest::writes_to(vreg::mcu_control).front(), 0x41);
  // The relock is a pulse of bit 4, set by the first write and cleared by the second.
  const std::vector<uint16_t> relock = sigtest::writes_to(at(lane, vreg::lrx_relock));
  ASSERT_EQ(relock.size(), 2u);
  EXPECT_EQ(relock[0] & 0x10, 0x10);
  EXPECT_EQ(relock[1] & 0x10, 0);
}

VEGA_CURRENT_TEST_F(Eye, ClosesSymmetricallyAwayFromTheCentre) {
  bring_up(22000);
  std::vector<uint32_t> map(128 * 160);
  auto *eye = reinterpret_cast<uint32_t(*)[160]>(map.data());
  ASSERT_EQ(vega_rx_dsp_eyemon_query(0, 2, VEGA_INTF_LRX, 3, eye, 2, 30, 9), 0);
  // Opening: the emptiest count between the levels -1 and 1 (amplitude 0 at bin 80).
  auto floor_of = [&](int row) {
    // Bins 72 to 87 cover -0.5 up to 0.5, the gap around amplitude 0. The smallest count there is
    // near nothing in an open eye and grows as the eye closes, so the loop below expects it to
    // rise with each step outwards.
    uint32_t low = UINT32_MAX;
    for (int i = 72; i < 88; ++i) low = std::min(low, eye[row][i]);
    return low;
  };
  uint32_t previous = floor_of(64);
  // Start 2, stop 30, step 9 reaches 2, 11, 20 and 29; the next, 38, is past the stop. The first
  // comparison is with the centre row, which is captured although the sweep starts at 2.
  for (int m : {2, 11, 20, 29}) {
    EXPECT_EQ(Hist(eye[64 - m], eye[64 - m] + 160), Hist(eye[64 + m], eye[64 + m] + 160)) << m;
    EXPECT_GT(floor_of(64 + m), previous) << m;
    previous = floor_of(64 + m);
  }
  // The line block selects the lane in pair order: channel 2 is select 4.
  EXPECT_EQ((hostos_retimer_peek(0, line_block) >> 8) & 7, 4);
}

VEGA_CURRENT_TEST_F(Eye, StoppedStateMachineCopiesTheEmptyCentre) {
  bring_up(20000);
  // HRX channel 4 uses lane 12, and a state of 1 counts as stopped. The centre capture is then
  // refused and leaves zeros, which are copied to the later rows, so the map ends as all 0 with
  // none of the filler 9 left. This differs from a failed plain histogram, which leaves the comb.
  poke(8 + 4, vreg::lrx_dsp_state, 1);
  std::vector<uint32_t> map(128 * 160, 9);
  auto *eye = reinterpret_cast<uint32_t(*)[160]>(map.data());
  hostos_retimer_log_clear();
  hostos_retimer_log_enable(1);
  EXPECT_EQ(vega_rx_dsp_eyemon_query(0, 4, VEGA_INTF_HRX, 3, eye, 1, 3, 1), -1);
  hostos_retimer_log_enable(0);
  EXPECT_EQ(map, std::vector<uint32_t>(128 * 160, 0));
  EXPECT_EQ(log_count("vega_rx_dsp_get_histogram_bypass: [WARNING]RX ch4 DSP_STM not enabled\n"), 1u);
  // No start bit may have been written at all: the state is checked before the capture block is
  // started.
  for (uint16_t v : sigtest::writes_to(host_block)) EXPECT_EQ(v & 0x1000, 0) << "a capture was started";
  EXPECT_EQ(peek(12, vreg::lrx_position), 0);
  EXPECT_EQ(sigtest::writes_to(at(12, vreg::lrx_relock)).size(), 2u);  // relock all the same
}

TEST_F(Eye, FullScanCost) {
  bring_up(20000);
  std::vector<uint32_t> map(128 * 160);
  auto *eye = reinterpret_cast<uint32_t(*)[160]>(map.data());
  const vegatest::Traffic t0 = vegatest::traffic();
  const uint64_t ns0 = hostos_clock_mono_ns();
  ASSERT_EQ(vega_rx_dsp_eyemon_query(0, 0, VEGA_INTF_HRX, 3, eye, 1, 64, 1), 0);
  const vegatest::Traffic t1 = vegatest::traffic();
  const uint64_t accesses = (t1.reads - t0.reads) + (t1.writes - t0.writes);
  const uint64_t us = (hostos_clock_mono_ns() - ns0) / 1000;
  RecordProperty("eye_scan_accesses", std::to_string(accesses));
  RecordProperty("eye_scan_virtual_us", std::to_string(us));
  printf("eye scan 1..63: %llu host accesses, %llu us of virtual time\n", static_cast<unsigned long long>(accesses),
         static_cast<unsigned long long>(us));
  // 127 captures: each about 160 bins of 4 accesses and its start, plus the setup and restore.
  EXPECT_GT(accesses, 127u * 640u);
  EXPECT_LT(accesses, 127u * 720u);
  // Bin 32 lies at the level -3, where a good capture has counts at any offset. Row 0 would need
  // an offset of 64, which a stop of 64 leaves out, so it stays empty.
  for (int r = 1; r < 128; ++r) EXPECT_NE(eye[r][32], 0u) << r;
  EXPECT_EQ(eye[0][32], 0u);
}

VEGA_CURRENT_TEST_F(Eye, File) {
  bring_up(20000);
  // A sample count whose captures hold a count of 5 somewhere.
  uint32_t samples = 1000;
  // Looks for a sample total that puts a count of exactly 5 in some bin of the centre row, because
  // a one-digit count is what shows the zero padding in the file. If no total below 100000 did so,
  // the check of five at the end would fail and not pass unnoticed.
  for (Hist h(160); samples < 100000; samples += 100) {
    hostos_retimer_hist_model(20000, 0, samples, h.data());
    if (std::find(h.begin(), h.end(), 5u) != h.end()) break;
  }
  hostos_retimer_hist_samples(0, samples);
  const std::string path = std::string(getenv("HOSTOS_ROOT") ? getenv("HOSTOS_ROOT") : "/tmp") + "/eye.txt";
  ASSERT_EQ(vega_rx_dsp_eyemon_query_dump(0, 3, VEGA_INTF_LRX, 3, 1, 3, 1, path.c_str()), 0);
  std::vector<uint32_t> map(128 * 160);
  auto *eye = reinterpret_cast<uint32_t(*)[160]>(map.data());
  // The same scan is made a second time into memory. The model gives equal bins for equal
  // settings, so the file from the first scan can be compared with the map of the second.
  ASSERT_EQ(vega_rx_dsp_eyemon_query(0, 3, VEGA_INTF_LRX, 3, eye, 1, 3, 1), 0);
  std::ifstream f(path);
  std::string l;
  size_t lines = 0;
  bool five = false;
  while (std::getline(f, l)) {
    ASSERT_LT(lines, 128u);
    // Each bin takes 8 digits and a space, so a line has 1440 characters. The digits are read back
    // as decimal, and the padding does not change their value.
    ASSERT_EQ(l.size(), 160u * 9u) << lines;
    for (size_t i = 0; i < 160; ++i) {
      const std::string field = l.substr(9 * i, 9);
      EXPECT_EQ(field[8], ' ');
      EXPECT_EQ(std::stoul(field.substr(0, 8)), eye[lines][i]);
      if (eye[lines][i] == 5) {
        EXPECT_EQ(field, "00000005 ");
        five = true;
      }
    }
    ++lines;
  }
  EXPECT_EQ(lines, 128u);
  EXPECT_TRUE(five);
  EXPECT_EQ(vega_rx_dsp_eyemon_query_dump(0, 3, VEGA_INTF_LRX, 3, 1, 3, 1, "/nonexistent/dir/eye.txt"), -1);
}

constexpr uint32_t hist_done = vreg::host_histogram + 2;
constexpr uint32_t dsp_state = vreg::lrx_dsp_state;
constexpr uint32_t capture_mode = vreg::lrx_capture_mode;
using sigtest::rx_mode;
constexpr uint32_t phase = vreg::lrx_position;
constexpr uint32_t monitor = vreg::lrx_monitor;
// Bins the firmware holds for a channel: channel * 10000 + i.
Hist firmware_bins(uint32_t channel) {
  Hist h(160);
  // Channel 2 bin 5 holds 20005. Such values differ between channels and look nothing like the
  // capture model, so a result shows both which channel answered and that the firmware was the
  // source.
  for (uint32_t i = 0; i < 160; ++i) h[i] = channel * 10000 + i;
  return h;
}

// The older build's firmware path: the info request mapped to a die, the line side's answer on that die, the
// capture block on the other sides.
class HistDies : public Histogram {
 protected:
  // Releases the held lane words before the base class closes down, but on die 0 only. A test that
  // holds a word on another die has to release it itself, as FirmwareAnswerOnTheMappedDie and
  // NoUnlockAfterAFailedLock do.
  void TearDown() override {
    for (uint32_t c = 0; c < 16; ++c) hostos_retimer_unstick(0, at(c, vreg::lrx_word));
    Histogram::TearDown();
  }
  // LRX channel c of die reads DSP ready (bit 15 of its firmware word).
  void lrx_ready(uint32_t die, uint32_t c) { hostos_retimer_stick(die, at(c, vreg::lrx_word), 0x8000); }
  static std::vector<uint32_t> last_request(uint32_t die) { return vegatest::last_mbox_request(die); }
  // The info block the firmware info table names: len, id, arg, then data.
  void info_block(uint32_t die, uint32_t len, uint32_t id, uint32_t arg, const Hist &data = {}) {
    // The data begin 12 bytes in, right after the three header words. They are written at their
    // own size whatever len says, so a test can claim more or less than is there. A failed ASSERT
    // here ends only this helper, not the calling test.
    const uint32_t head[3] = {len, id, arg};
    ASSERT_EQ(hostos_retimer_mcu_write(die, HOSTOS_RETIMER_INFO_AREA, head, 3), 0);
    if (!data.empty()) {
      ASSERT_EQ(hostos_retimer_mcu_write(die, HOSTOS_RETIMER_INFO_AREA + 12, data.data(), data.size()), 0);
    }
  }
  // Hides the get of Histogram and adds the die. The filler is fixed at 0xdead, so bins left
  // unwritten still stand out.
  Hist get(uint32_t die, uint32_t ch, vega_intf_t intf, uint32_t rc_mode, int *rc) {
    Hist h(160, 0xdead);
    *rc = vega_rx_dsp_get_histogram(die, ch, intf, rc_mode, h.data());
    return h;
  }
};

VEGA_OLDER_TEST_F(HistDies, InfoRequestDieMapping) {
  for (uint32_t die : {1u, 2u, 3u}) add_running_die(die);
  struct Case {
    uint32_t caller;
    uint32_t channel;
    uint32_t die;
    uint32_t sent;
  };
  // Channels count from 1 in groups of eight: the die is (channel - 1) / 8 and the channel sent is
  // (channel - 1) % 8 + 1. Channel 17 gives die 2 and channel 1, and channel 24 gives die 2 and
  // channel 8. Channel 0 stays 0 on die 0. The caller's own die has no effect, as caller 3 with
  // channel 8 goes to die 0.
  const Case cases[] = {
      {3, 9, 1, 1}, {3, 16, 1, 8}, {3, 17, 2, 1}, {3, 8, 0, 8}, {1, 2, 0, 2}, {2, 0, 0, 0}, {0, 24, 2, 8},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "die " << c.caller << " channel " << c.channel);
    // The counts of all four dies are kept, so that a request is seen on the mapped die and also
    // shown to be absent from the other three.
    std::vector<size_t> counts;
    for (uint32_t d = 0; d < 4; ++d) counts.push_back(hostos_retimer_mbox_request_count(d));
    ASSERT_EQ(vega_mcu_info_request(c.caller, 2u << 16 | c.channel, 0), 0);
    for (uint32_t d = 0; d < 4; ++d)
      EXPECT_EQ(hostos_retimer_mbox_request_count(d), counts[d] + (d == c.die ? 1 : 0)) << d;
    const std::vector<uint32_t> req = last_request(c.die);
    ASSERT_EQ(req.size(), 3u);
    // The top byte of the first word is masked off before comparing. In the last word the upper
    // half is passed on as given and only the channel below it is remapped.
    EXPECT_EQ(req[0] & 0xffffffu, 0x220003u);
    EXPECT_EQ(req[1], 0u);
    EXPECT_EQ(req[2], 2u << 16 | c.sent);
    // The reply waits on the mapped die; take it so it does not linger.
    EXPECT_EQ(vega_mcu_info_wait(c.die), -1);  // no bins set there: status 0
  }

  // A non-zero selector sends nothing.
  const size_t before = hostos_retimer_mbox_request_count(0);
  EXPECT_EQ(vega_mcu_info_request(0, 1, 1), -1);
  EXPECT_EQ(hostos_retimer_mbox_request_count(0), before);
  EXPECT_EQ(log_count("vega_mcu_info_request: [CRITICAL]Info request only available from the HRX/LRX interfaces\n"),
            1u);
  // A failed send prints its line and returns the send's result.
  capture_stream();
  hostos_retimer_poke(0, vreg::fw_mode, 0);
  EXPECT_EQ(vega_mcu_info_request(0, 1, 0), -1);
  EXPECT_EQ(stream_text(), "Failed calling vega_msg_send\n");
}

VEGA_OLDER_TEST_F(HistDies, InfoWaitTexts) {
  // Gives channel 1 an answer to return, so the plain request succeeds. Without these bins the
  // wait would fail by itself, as it does in InfoRequestDieMapping, and the faulted cases would
  // prove nothing.
  hostos_retimer_hist_bins(0, 1, 0, firmware_bins(1).data(), 160);
  struct Case {
    int kind;
    uint32_t arg;
    int rc;
    const char *printed;
  };
  const Case cases[] = {
      {0, 0, 0, ""},
      // The reply's number is never compared with the request's.
      {HOSTOS_RETIMER_MBOX_WRONG_ID, 0x55, 0, ""},
      {HOSTOS_RETIMER_MBOX_STATUS, 2, -1, "ERROR: The ID field in the response does not match the request\n"},
      {HOSTOS_RETIMER_MBOX_WRONG_TYPE, 0x25, -1, "ERROR: Did not get the correct response back from the MCU\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.kind);
    if (c.kind) hostos_retimer_mbox_fault(0, 0x22, c.kind, c.arg, 1);
    ASSERT_EQ(vega_mcu_info_request(0, 1, 0), 0);
    capture_stream();
    EXPECT_EQ(vega_mcu_info_wait(0), c.rc);
    EXPECT_EQ(stream_text(), c.printed);
  }
}

VEGA_OLDER_TEST_F(HistDies, InfoQueryTableAndBlock) {
  struct Case {
    const char *what;
    uint16_t offset;
    uint32_t table_bytes;
    uint32_t len;
    int rc;
  };
  // The table is accepted at 12 and 16 bytes and refused at 11 and below and at 20. The block's
  // len is accepted up to 256, including 0, and refused from 257.
  const Case cases[] = {
      {"no table", 0, 16, 3, -1},
      {"table of 3 bytes", 0x100, 3, 3, -1},
      {"table of 20 bytes", 0x100, 20, 3, -1},
      // Tables of 4 to 11 bytes have no third word: refused, nothing read from a word never read.
      {"table of 4 bytes", 0x100, 4, 3, -1},
      {"table of 11 bytes", 0x100, 11, 3, -1},
      {"table of 12 bytes", 0x100, 12, 3, 0},
      {"table of 16 bytes", 0x200, 16, 3, 0},
      {"len 256", 0x100, 16, 256, 0},
      {"len 257", 0x100, 16, 257, -1},
      {"len 300", 0x100, 16, 300, -1},
      {"len 0", 0x100, 16, 0, 0},
  };
  Hist data(300);
  for (uint32_t i = 0; i < 300; ++i) data[i] = 0x1000 + i;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // For the case without a table, a valid one is set up first and only the offset register is
    // then cleared, so the refusal can only come from the zero offset.
    hostos_retimer_fw_info_set(0, c.offset ? c.offset : 0x100, c.table_bytes);
    if (!c.offset) hostos_retimer_poke(0, vreg::fw_info_offset, 0);
    info_block(0, c.len, 7, 0x30002, data);
    static vega_mcu_info_t info;
    // Refills the record before each case, since it is static and would otherwise carry over the
    // values of the case before. A word still reading 0xcccccccc was not written.
    memset(&info, 0xcc, sizeof info);
    EXPECT_EQ(vega_mcu_info_query(0, &info), c.rc);
    // These are the cases refused on the table alone, before the block is read. A bad len is found
    // later, so there the three header words have been filled in although the call fails, and only
    // data stays untouched.
    if (c.table_bytes < 12 || c.table_bytes > 16 || !c.offset) {
      EXPECT_EQ(info.len, 0xccccccccu);  // nothing read into the record
      continue;
    }
    EXPECT_EQ(info.len, c.len);
    EXPECT_EQ(info.id, 7u);
    EXPECT_EQ(info.arg, 0x30002u);
    if (c.rc == 0) {
      for (uint32_t i = 0; i < c.len; ++i) ASSERT_EQ(info.data[i], 0x1000 + i) << i;
      // The word after the last one received must still hold the filler. A len of 256 is the
      // longest block accepted, so it has no such word to look at.
      if (c.len < 256) {
        EXPECT_EQ(info.data[c.len], 0xccccccccu);
      }
    } else {
      EXPECT_EQ(info.data[0], 0xccccccccu);
    }
  }
}

VEGA_OLDER_TEST_F(HistDies, HistogramAnswerChecks) {
  add_running_die(1);
  const Hist data = firmware_bins(3);
  struct Case {
    const char *what;
    uint32_t die;
    uint32_t channel;
    uint32_t len;
    uint32_t id;
    uint32_t arg;
    uint32_t capacity;
    int rc;
    const char *report;
  };
  // In the good case arg is 0x20003: the upper half is ignored and the low half must equal the
  // channel. With len 300 the read itself is refused, yet the report shows the id and arg that had
  // already been read.
  const Case cases[] = {
      {"good", 0, 3, 160, 0, 0x20003, 160, 0, nullptr},
      {"another id", 0, 3, 160, 1, 3, 160, -1,
       "Failed MCU query, info.id=1, info.arg=0x00000003, channel=0x00000003\n"},
      {"another channel", 0, 3, 160, 0, 4, 160, -1,
       "Failed MCU query, info.id=0, info.arg=0x00000004, channel=0x00000003\n"},
      {"a refused read shows what it read", 0, 3, 300, 0, 3, 160, -1,
       "Failed MCU query, info.id=0, info.arg=0x00000003, channel=0x00000003\n"},
      {"longer than the caller's room", 0, 3, 161, 0, 3, 160, -1,
       "hist_data len 160 is too small for the received data of len 161\n"},
      {"shorter fills its part", 0, 3, 10, 0, 3, 160, 0, nullptr},
      {"channel 9 reads the next die as channel 1", 0, 9, 20, 0, 1, 160, 0, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    hostos_phyhost_log_clear();
    // Channel 9 is read from die 1 as channel 1, so its block goes there with arg 1. The other die
    // gets id 9 and arg 9, which would be refused, so reading the wrong die can't pass by luck.
    const uint32_t target = c.channel >= 9 ? 1 : 0;
    info_block(target, c.len, c.id, c.arg, data);
    info_block(target ^ 1, 5, 9, 9, data);  // the other die's block never answers
    // One word more than the 160 the call is told about, so a write past the capacity would
    // overwrite the last 0xbeef. A failing query stores nothing; the comb is put in by
    // vega_rx_dsp_get_histogram and not here.
    Hist out(161, 0xbeef);
    EXPECT_EQ(vega_dsp_info_hist_resp_query(c.die, c.channel, out.data(), c.capacity), c.rc);
    if (c.report) {
      EXPECT_EQ(log_count(std::string("vega_dsp_info_hist_resp_query: [CRITICAL]") + c.report), 1u);
    } else {
      EXPECT_EQ(logs().size(), 0u);
    }
    const uint32_t stored = c.rc == 0 ? c.len : 0;
    for (uint32_t i = 0; i < 161; ++i) ASSERT_EQ(out[i], i < stored ? data[i] : 0xbeefu) << i;
  }
}

VEGA_OLDER_TEST_F(HistDies, FirmwarePathOnTheLine) {
  // Bins are set for channel 2 before the first call, so its failure comes from the missing lock
  // and not from a lack of data.
  hostos_retimer_hist_bins(0, 2, 0, firmware_bins(2).data(), 160);
  int rc = -2;
  // Not locked: the report and the failure pattern, nothing asked.
  size_t before = hostos_retimer_mbox_request_count(0);
  Hist h = get(0, 2, VEGA_INTF_LRX, 3, &rc);
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(h, failure());
  EXPECT_EQ(log_count("vega_rx_dsp_get_histogram: [CRITICAL]LRX not locked on channel 2, cannot fetch Histogram\n"), 1u);
  EXPECT_EQ(hostos_retimer_mbox_request_count(0), before);

  // From here on the channel counts as locked, until TearDown releases the word.
  lrx_ready(0, 2);
  h = get(0, 2, VEGA_INTF_LRX, 2, &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(h, firmware_bins(2));
  EXPECT_EQ(last_request(0).at(2), 2u << 16 | 2u);  // the RC mode as given, no interface code

  // The first wait fails (the answer comes late), the second takes it.
  hostos_retimer_mbox_fault(0, 0x22, HOSTOS_RETIMER_MBOX_DELAY, 9000, 1);
  h = get(0, 2, VEGA_INTF_LRX, 3, &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(h, firmware_bins(2));

  struct Case {
    const char *what;
    int kind;
    uint32_t arg;
    const char *report;
  };
  // Both faults leave nothing for the second wait to take, so they end in the same report. The
  // three report texts tell the stages apart: sending the request, waiting for the answer and
  // querying the data.
  const Case cases[] = {
      {"no answer", HOSTOS_RETIMER_MBOX_SILENCE, 0, "Failed waiting for the histogram data from the h/w\n"},
      {"a refused answer", HOSTOS_RETIMER_MBOX_STATUS, 0, "Failed waiting for the histogram data from the h/w\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    hostos_phyhost_log_clear();
    hostos_retimer_mbox_fault(0, 0x22, c.kind, c.arg, 1);
    h = get(0, 2, VEGA_INTF_LRX, 3, &rc);
    EXPECT_NE(rc, 0);
    EXPECT_EQ(h, failure());
    EXPECT_EQ(log_count(std::string("vega_rx_dsp_get_histogram: [CRITICAL]") + c.report), 1u);
  }
  // An answer for another channel.
  hostos_phyhost_log_clear();
  // The answer names channel 5 where 2 was asked for. The wait succeeds and the query refuses the
  // block, hence the third text.
  hostos_retimer_info_fault(0, 160, 0, 5);
  h = get(0, 2, VEGA_INTF_LRX, 3, &rc);
  hostos_retimer_info_fault(0, UINT32_MAX, 0, 0);
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(h, failure());
  EXPECT_EQ(log_count("vega_rx_dsp_get_histogram: [CRITICAL]Failed querying the histogram data from the h/w\n"), 1u);
  // No firmware to send to.
  hostos_phyhost_log_clear();
  hostos_retimer_poke(0, vreg::fw_mode, 0);
  h = get(0, 2, VEGA_INTF_LRX, 3, &rc);
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(log_count("vega_rx_dsp_get_histogram: [CRITICAL]Failed sending the info request for the histogram data "
                      "to the h/w\n"),
            1u);
}

VEGA_OLDER_TEST_F(HistDies, FirmwareAnswerOnTheMappedDie) {
  // Port 1's die word (bit 0 set): the request, the wait and the read all go to the package's first die, under
  // its lock, taken inside the caller's.
  add_running_die(1);
  // The ready bit is held on die 1 because the lock check reads the caller's die, while the bins
  // are set on die 0, where the request goes. Leaving out either one would make the call fail.
  lrx_ready(1, 4);
  hostos_retimer_hist_bins(0, 4, 0, firmware_bins(4).data(), 160);
  const uint64_t locks0 = hostos_phyhost_lock_calls(0);
  int rc = -2;
  const Hist h = get(1, 4, VEGA_INTF_LRX, 3, &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(h, firmware_bins(4));
  EXPECT_GT(hostos_phyhost_lock_calls(0), locks0);
  EXPECT_EQ(hostos_retimer_mbox_request_count(1), 0u);
  // Both dies must be back at depth 0, since the lock of die 0 was taken while that of die 1 was
  // held.
  EXPECT_EQ(hostos_phyhost_lock_depth(0), 0);
  EXPECT_EQ(hostos_phyhost_lock_depth(1), 0);
  hostos_retimer_unstick(1, at(4, vreg::lrx_word));

  // The mapped die's lock refused: nothing sent, the failure pattern.
  lrx_ready(1, 4);
  const size_t before = hostos_retimer_mbox_request_count(0);
  // Makes the lock of die 0 fail while the caller's own lock on die 1 still works, so the refusal
  // happens at the inner lock.
  hostos_phyhost_ctl_fail(HOSTOS_PHYHOST_OP_LOCK, 0, 1, 0, 1);
  const Hist refused = get(1, 4, VEGA_INTF_LRX, 3, &rc);
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(refused, failure());
  EXPECT_EQ(hostos_retimer_mbox_request_count(0), before);
  hostos_retimer_unstick(1, at(4, vreg::lrx_word));
}

VEGA_OLDER_TEST_F(HistDies, CaptureBlockOnTheOtherSides) {
  struct Case {
    const char *what;
    vega_intf_t intf;
    uint32_t ch;
    uint32_t lane;  // the per-channel copy
  };
  for (const Case &c : {Case{"HRX 3 uses channel 11", VEGA_INTF_HRX, 3, 11}, Case{"HTX 5 its own", VEGA_INTF_HTX, 5, 5}}) {
    SCOPED_TRACE(c.what);
    // The RC bit is set beforehand, so the later check shows that mode 3 clears it and does not
    // merely leave it alone.
    poke(c.lane, capture_mode, 0x0040);
    poke(c.lane, rx_mode, 0);
    hostos_retimer_log_clear();
    hostos_retimer_log_enable(1);
    int rc = -2;
    const Hist h = get(0, c.ch, c.intf, 3, &rc);
    hostos_retimer_log_enable(0);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(hostos_retimer_mbox_request_count(0), 0u);
    const std::vector<uint16_t> sel = vegatest::writes_to(host_block);
    ASSERT_FALSE(sel.empty());
    // Bits 8 to 10 select the channel. For HRX 3 this is 3 although its own registers are those of
    // lane 11, so the two numbers must not be mixed up. The last write has to drop the enable bit.
    EXPECT_EQ((sel.front() >> 8) & 7u, c.ch);  // the channel itself selects the capture
    EXPECT_EQ(sel.back() & 0x800, 0);          // capture enable cleared at the end
    EXPECT_EQ(peek(c.lane, capture_mode) & 0x40, 0);  // RC mode 3 counts as none
    EXPECT_EQ(peek(c.lane, rx_mode), 0);
    if (c.intf == VEGA_INTF_HRX) {
      EXPECT_EQ(h, model(HOSTOS_RETIMER_PARTNER_SNR_MDB));
    }
  }
  // RC mode 2: the capture and the lane both in post mode.
  int rc = -2;
  get(0, 3, VEGA_INTF_HRX, 2, &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(peek(11, capture_mode) & 0x40, 0x40);
  EXPECT_EQ(peek(11, rx_mode) & 0x8, 0x8);

  // DSP_STM not enabled.
  poke(11, dsp_state, 1);
  hostos_retimer_log_clear();
  hostos_retimer_log_enable(1);
  Hist h = get(0, 3, VEGA_INTF_HRX, 3, &rc);
  hostos_retimer_log_enable(0);
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(h, failure());
  EXPECT_EQ(log_count("vega_rx_dsp_get_histogram: [WARNING]RX ch3 DSP_STM not enabled\n"), 1u);
  const std::vector<uint16_t> closing = vegatest::writes_to(host_block);  // only the closing clear
  ASSERT_EQ(closing.size(), 1u);
  EXPECT_EQ(closing[0] & 0x800, 0);
  poke(11, dsp_state, 0);

  // A capture that never completes: 30,000 polls 20 us apart, then the warning.
  hostos_retimer_hist_done_us(0, UINT32_MAX);
  hostos_retimer_log_clear();
  hostos_retimer_log_enable(1);
  const uint64_t t0 = hostos_clock_mono_ns();
  h = get(0, 3, VEGA_INTF_HRX, 3, &rc);
  const uint64_t spent = hostos_clock_mono_ns() - t0;
  hostos_retimer_log_enable(0);
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(h, failure());
  EXPECT_EQ(log_count("vega_rx_dsp_get_histogram: [WARNING]RX ch3 timed out waiting for hist\n"), 1u);
  size_t polls = 0;
  hostos_retimer_access e;
  // Walks the access log until no entry is left and counts only reads of the done register, so
  // writes to the block do not disturb the number.
  for (size_t i = 0; hostos_retimer_log_get(i, &e) == 0; ++i) polls += !e.write && e.addr == hist_done;
  EXPECT_EQ(polls, 30000u);
  // The lower limit is one interval short of 600 ms, because 30000 polls have only 29999 gaps
  // between them.
  EXPECT_GE(spent, 30000ull * 20000ull - 20000ull);
  EXPECT_EQ(vegatest::writes_to(host_block).back() & 0x800, 0);
}

VEGA_OLDER_TEST_F(HistDies, Plot) {
  Hist h(160, 0);
  // Four neighbouring columns cover a middle height, a count too small to draw, the full height
  // and the failure count one row short of it. All other bins are 0 and stay blank.
  h[0] = 16;        // 2 log2 16 = 8: rows 1-8
  h[1] = 1;         // 0: no row
  h[2] = 1u << 20;  // 40: every row
  h[3] = 0xFFFFA;   // just below 2^20: rows 1-39
  capture_stream();
  EXPECT_EQ(vega_dsp_hist_ascii_plot(0x2, 5, VEGA_INTF_LRX, h.data()), 0);
  std::stringstream text(stream_text());
  std::vector<std::string> lines;
  for (std::string l; std::getline(text, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 1u + 1 + 1 + 1 + 40 + 1 + 1);
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], "PAM Histogram");
  EXPECT_EQ(lines[2], "Die: 0x2  channel: 5");
  for (int j = 40; j >= 1; --j) {
    SCOPED_TRACE(j);
    const std::string &row = lines[4 + (40 - j)];
    ASSERT_EQ(row.size(), 7u + 160u);
    std::string want(160, ' ');
    want[0] = j <= 8 ? '#' : ' ';
    want[2] = '#';
    want[3] = j <= 39 ? '#' : ' ';
    EXPECT_EQ(row.substr(7), want);
  }
  EXPECT_EQ(lines[4].substr(0, 7), " 2^20 |");
  EXPECT_EQ(lines[4 + 36].substr(0, 7), "  2^2 |");
  EXPECT_EQ(lines[4 + 1].substr(0, 7), "      |");

  // Through the log callback: labels, borders and line ends, never a bin character.
  hostos_phyhost_log_clear();
  // With neither a print file nor a print buffer the plot goes to the log callback, where each
  // printed piece arrives as its own entry behind the function's name. A bare newline thus shows
  // up as an entry of its own.
  ctx_.print_file = nullptr;
  ctx_.print_buf = nullptr;
  EXPECT_EQ(vega_dsp_hist_ascii_plot(0x2, 5, VEGA_INTF_LRX, h.data()), 0);
  const std::vector<std::string> got = logs();
  EXPECT_EQ(std::count(got.begin(), got.end(), "vega_dsp_hist_ascii_plot: \n"), 1 + 40);
  EXPECT_EQ(std::count(got.begin(), got.end(), "vega_dsp_hist_ascii_plot:  2^20 |"), 1);
  // Of the 40 rows, 10 carry a power of two, which leaves 30 blank labels.
  EXPECT_EQ(std::count(got.begin(), got.end(), "vega_dsp_hist_ascii_plot:       |"), 30);
  for (const std::string &l : got) EXPECT_EQ(l.find('#'), std::string::npos) << l;
}

class EyeDies : public HistDies {
 protected:
  static constexpr uint32_t lane_ = 9;  // HRX channel 1
};

VEGA_OLDER_TEST_F(EyeDies, SweepRowsPhasesAndRestore) {
  // A start two below the top of the 7-bit range makes the sweep pass the end: 126 + 3 is 129,
  // which wraps to 1.
  poke(lane_, phase, 126);
  poke(lane_, monitor, 0x10);
  hostos_retimer_poke(0, vreg::mcu_control, 0x40);  // running
  for (uint32_t a : {vreg::lrx_mu_b, vreg::lrx_mu_c, vreg::lrx_mu_d}) poke(lane_, a, 0xffff);
  std::vector<uint32_t> map(128 * 160, 7);
  auto *eye = reinterpret_cast<uint32_t(*)[160]>(map.data());
  hostos_retimer_log_clear();
  hostos_retimer_log_enable(1);
  // Start 0, stop 4, step 3 gives offsets 0 and 3. Offset 0 is captured as minus and as plus, so
  // row 64 is filled again and phase 126 is written twice before the moves.
  ASSERT_EQ(vega_rx_dsp_eyemon_query(0, 1, VEGA_INTF_HRX, 3, eye, 0, 4, 3), 0);
  hostos_retimer_log_enable(0);
  // Offsets 0 and 3: phase 126 -/+ 0, then 123 and 1 (modulo 128), then restored.
  std::vector<uint16_t> phases;
  for (uint16_t v : vegatest::writes_to(at(lane_, phase))) phases.push_back(v & 0x7f);
  EXPECT_EQ(phases, (std::vector<uint16_t>{126, 126, 123, 1, 126}));
  for (int r = 0; r < 128; ++r) {
    SCOPED_TRACE(r);
    const bool filled = r == 64 || r == 61 || r == 67;
    EXPECT_EQ(Hist(eye[r], eye[r] + 160) == Hist(160, 0), !filled);
  }
  // The model's own position is 0: phase 126 lies 2 from it, 123 lies 5 and 1 lies 1.
  EXPECT_EQ(Hist(eye[64], eye[64] + 160), model(HOSTOS_RETIMER_PARTNER_SNR_MDB, 2));
  EXPECT_EQ(Hist(eye[61], eye[61] + 160), model(HOSTOS_RETIMER_PARTNER_SNR_MDB, 5));
  EXPECT_EQ(Hist(eye[67], eye[67] + 160), model(HOSTOS_RETIMER_PARTNER_SNR_MDB, 1));
  // The MCU is released first, then the phase, then the monitor bit; the adaptation stays frozen.
  EXPECT_EQ(hostos_retimer_peek(0, vreg::mcu_control), 0x40);
  EXPECT_EQ(peek(lane_, phase), 126);
  EXPECT_EQ(peek(lane_, monitor), 0x10);
  for (uint32_t a : {vreg::lrx_mu_b, vreg::lrx_mu_c, vreg::lrx_mu_d})
    EXPECT_NE(peek(lane_, a), 0xffff) << std::hex << a;
  // Collects the log positions of writes to the MCU control, phase and monitor registers only. The
  // last three must be the restore, in that order; the number and order of the earlier ones is
  // left open.
  std::vector<size_t> order;
  hostos_retimer_access e;
  for (size_t i = 0; hostos_retimer_log_get(i, &e) == 0; ++i)
    if (e.write && (e.addr == vreg::mcu_control || e.addr == at(lane_, phase) || e.addr == at(lane_, monitor)))
      order.push_back(i);
  ASSERT_GE(order.size(), 3u);
  hostos_retimer_access a, b, c;
  hostos_retimer_log_get(order[order.size() - 3], &a);
  hostos_retimer_log_get(order[order.size() - 2], &b);
  hostos_retimer_log_get(order[order.size() - 1], &c);
  EXPECT_EQ(a.addr, vreg::mcu_control);
  EXPECT_EQ(b.addr, at(lane_, phase));
  EXPECT_EQ(c.addr, at(lane_, monitor));
}

VEGA_OLDER_TEST_F(EyeDies, LineSweepAsksTheFirmware) {
  // Rows are histograms like any other: on the line side the firmware's answers, not the line capture block.
  lrx_ready(0, 2);
  hostos_retimer_hist_bins(0, 2, 0, firmware_bins(2).data(), 160);
  std::vector<uint32_t> map(128 * 160, 7);
  auto *eye = reinterpret_cast<uint32_t(*)[160]>(map.data());
  const size_t before = hostos_retimer_mbox_request_count(0);
  ASSERT_EQ(vega_rx_dsp_eyemon_query(0, 2, VEGA_INTF_LRX, 2, eye, 0, 2, 1), 0);
  // Five requests: one for the centre, then two each for offsets 0 and 1.
  EXPECT_EQ(hostos_retimer_mbox_request_count(0), before + 5);
  // The answer set for the channel does not depend on the phase, so the three rows are equal here;
  // on the host side they would differ.
  for (int r : {63, 64, 65}) EXPECT_EQ(Hist(eye[r], eye[r] + 160), firmware_bins(2)) << r;
  EXPECT_EQ(Hist(eye[62], eye[62] + 160), Hist(160, 0));
}

VEGA_OLDER_TEST_F(EyeDies, SmallSweepFillsFiveRows) {
  poke(lane_, phase, 0);
  std::vector<uint32_t> map(128 * 160, 7);
  auto *eye = reinterpret_cast<uint32_t(*)[160]>(map.data());
  // Offsets 0, 1 and 2 reach rows 62 to 66. Offset 0 adds no row of its own, as it lands on the
  // centre twice.
  ASSERT_EQ(vega_rx_dsp_eyemon_query(0, 1, VEGA_INTF_HRX, 3, eye, 0, 3, 1), 0);
  for (int r = 0; r < 128; ++r) {
    SCOPED_TRACE(r);
    const int m = r > 64 ? r - 64 : 64 - r;
    if (m <= 2)
      EXPECT_EQ(Hist(eye[r], eye[r] + 160), model(HOSTOS_RETIMER_PARTNER_SNR_MDB, static_cast<uint32_t>(m)));
    else
      EXPECT_EQ(Hist(eye[r], eye[r] + 160), Hist(160, 0));
  }
}

VEGA_OLDER_TEST_F(EyeDies, OutOfRangeSweepsTouchNothing) {
  struct Case {
    int start, stop, step;
  };
  // Start may not go below -63, stop may not exceed 64 and step must be positive. An offset of 64
  // would need row 128, one past the end of the map, and so would -64. The entry 5, 3, 0 shows
  // that a zero step is refused even when start is already past stop.
  const Case refused[] = {{-64, 0, 1}, {0, 65, 1}, {0, 3, 0}, {0, 3, -1}, {5, 3, 0}, {-100, 100, 10}};
  std::vector<uint32_t> map(128 * 160, 7);
  auto *eye = reinterpret_cast<uint32_t(*)[160]>(map.data());
  for (const Case &c : refused) {
    SCOPED_TRACE(testing::Message() << c.start << " " << c.stop << " " << c.step);
    const vegatest::Traffic t0 = vegatest::traffic();
    const uint64_t locks = hostos_phyhost_lock_calls(0);
    EXPECT_EQ(vega_rx_dsp_eyemon_query(0, 1, VEGA_INTF_HRX, 3, eye, c.start, c.stop, c.step), -1);
    EXPECT_EQ(vega_rx_dsp_eyemon_query_dump(0, 1, VEGA_INTF_HRX, 3, c.start, c.stop, c.step, "/nonexistent/x"), -1);
    const vegatest::Traffic t1 = vegatest::traffic();
    EXPECT_EQ(t1.reads + t1.writes, t0.reads + t0.writes);
    // The arguments are checked before the lock is taken. The dump is given a path that can't be
    // opened, yet it makes no access either, so its arguments too are checked before the sweep.
    EXPECT_EQ(hostos_phyhost_lock_calls(0), locks);
  }
  // A refused call does not even clear the map, unlike an accepted one, which zeroes the rows it
  // does not reach.
  EXPECT_EQ(map, std::vector<uint32_t>(128 * 160, 7));
  // The widest sweep allowed reaches rows 1 and 127.
  poke(lane_, phase, 0);
  ASSERT_EQ(vega_rx_dsp_eyemon_query(0, 1, VEGA_INTF_HRX, 3, eye, 63, 64, 1), 0);
  EXPECT_NE(Hist(eye[1], eye[1] + 160), Hist(160, 0));
  EXPECT_NE(Hist(eye[127], eye[127] + 160), Hist(160, 0));
  EXPECT_EQ(Hist(eye[0], eye[0] + 160), Hist(160, 0));
}

VEGA_OLDER_TEST_F(EyeDies, FileAndAFailedCapture) {
  poke(lane_, phase, 0);
  const std::string path = root() + "/eye.txt";
  ASSERT_EQ(vega_rx_dsp_eyemon_query_dump(0, 1, VEGA_INTF_HRX, 3, 0, 2, 1, path.c_str()), 0);
  std::ifstream f(path);
  std::vector<std::string> lines;
  for (std::string l; std::getline(f, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 128u);
  const Hist centre = model(HOSTOS_RETIMER_PARTNER_SNR_MDB, 0);
  std::string want;
  // In this build counts are written as plain decimals without padding, each followed by a space.
  // The space after the last one is why each line holds 160 of them.
  for (uint32_t v : centre) want += std::to_string(v) + " ";
  EXPECT_EQ(lines[64], want);
  for (const std::string &l : lines) EXPECT_EQ(std::count(l.begin(), l.end(), ' '), 160);
  EXPECT_EQ(lines[0], [] {
    std::string z;
    for (int i = 0; i < 160; ++i) z += "0 ";
    return z;
  }());

  // An unopenable path: the sweep is made, then -1.
  const vegatest::Traffic t0 = vegatest::traffic();
  EXPECT_EQ(vega_rx_dsp_eyemon_query_dump(0, 1, VEGA_INTF_HRX, 3, 0, 2, 1, "/nonexistent/dir/eye.txt"), -1);
  // The file is opened only after the sweep, so a bad path costs a full sweep and then returns -1.
  EXPECT_GT(vegatest::traffic().reads, t0.reads);

  // A capture that fails: every later row repeats the centre (the failure pattern), the last result returned.
  poke(lane_, dsp_state, 1);
  std::vector<uint32_t> map(128 * 160, 7);
  auto *eye = reinterpret_cast<uint32_t(*)[160]>(map.data());
  EXPECT_EQ(vega_rx_dsp_eyemon_query(0, 1, VEGA_INTF_HRX, 3, eye, 1, 3, 1), -1);
  // Offsets 1 and 2 reach rows 62 to 66. The centre fails first and holds the comb, the later rows
  // copy it, and row 61 is cleared as usual.
  for (int r : {62, 63, 64, 65, 66}) EXPECT_EQ(Hist(eye[r], eye[r] + 160), failure()) << r;
  EXPECT_EQ(Hist(eye[61], eye[61] + 160), Hist(160, 0));
}

VEGA_OLDER_TEST_F(HistDies, NoUnlockAfterAFailedLock) {
  uint32_t bins[160] = {};
  // Static, so that the closure without a capture list can use it; bins is a local and needs [&].
  static uint32_t eye[128][160];
  const std::vector<vegatest::LockOp> ops = {
      {"vega_rx_dsp_get_histogram lrx", [&] { vega_rx_dsp_get_histogram(0, 1, VEGA_INTF_LRX, 3, bins); }},
      {"vega_rx_dsp_get_histogram port 1", [&] { vega_rx_dsp_get_histogram(1, 1, VEGA_INTF_LRX, 3, bins); }},
      {"vega_rx_dsp_get_histogram hrx", [&] { vega_rx_dsp_get_histogram(0, 1, VEGA_INTF_HRX, 3, bins); }},
      {"vega_dsp_hist_query_dump", [] { vega_dsp_hist_query_dump(0, 1, VEGA_INTF_LRX, 3); }},
      {"vega_rx_dsp_eyemon_query", [] { vega_rx_dsp_eyemon_query(0, 1, VEGA_INTF_HRX, 3, eye, 0, 2, 1); }},
      {"vega_mcu_info_request", [] { vega_mcu_info_request(0, 1, 0); }},
      {"vega_mcu_info_query", [] {
         static vega_mcu_info_t info;
         vega_mcu_info_query(0, &info);
       }},
  };
  ctx_.log_cb = nullptr;
  // Both dies get a ready channel 1, and die 0 an answer for it, so that the port 1 operation gets
  // as far as the lock it takes on die 0 inside its own. With an unlocked channel it would stop
  // earlier and that inner lock would not be tried.
  vegatest::expect_no_unlock_after_failed_lock(ops, [this] {
    add_running_die(1);
    lrx_ready(0, 1);
    lrx_ready(1, 1);
    hostos_retimer_hist_bins(0, 1, 0, firmware_bins(1).data(), 160);
  });
  // TearDown releases held words on die 0 only, so the one on die 1 is released here.
  hostos_retimer_unstick(1, at(1, vreg::lrx_word));
}

}  // namespace
