// PAM4 histogram and eye monitor against the simulated DSP and firmware: the path by side and level, the info
// exchange and its faults, the direct capture, the plot, the eye scan and the eye file.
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

constexpr uint32_t host_block = 0x1ed709, line_block = 0x1e8709;
constexpr uint32_t fail_odd = 0xFFFFA;

using Hist = std::vector<uint32_t>;

class Histogram : public vegatest::VegaTest {
 protected:
  // Interface 0 on every lane, partners at snr_mdb, lanes ready.
  void bring_up(uint32_t snr_mdb = 20000) {
    for (uint32_t side : {line, host})
      for (uint32_t c = 0; c < 8; ++c) {
        hostos_retimer_partner_cfg p{1, 0, snr_mdb, 0};
        ASSERT_EQ(hostos_retimer_partner(0, side, c, &p), 0);
      }
    vega_rules r;
    vega_interface_rules_set_default(0, VEGA_OPERATIONAL_MODE_DUPLEX_RETIMER, &r);
    vega_interface_rules_set_channels(&r, 0xff, 0xff, 0xff, 0xff);
    ASSERT_EQ(vega_interface_enter_operational_state(0, 0, &r), 0);
    hostos_sleep_ms(HOSTOS_RETIMER_LANE_PLL_MS + HOSTOS_RETIMER_LANE_DSP_MS + HOSTOS_RETIMER_LANE_READY_MS + 1);
  }
  static Hist model(uint32_t snr_mdb, uint32_t offset = 0) {
    Hist h(160);
    hostos_retimer_hist_model(snr_mdb, offset, HOSTOS_RETIMER_HIST_SAMPLES, h.data());
    return h;
  }
  static Hist failure() {
    Hist h(160);
    for (size_t i = 0; i < 160; ++i) h[i] = (i & 1) ? fail_odd : 0;
    return h;
  }
  Hist get(uint32_t ch, vega_intf_t intf, uint32_t error_gen, int *rc, uint32_t fill = 0xdead) {
    Hist h(160, fill);
    *rc = vega_rx_dsp_get_histogram(0, ch, intf, error_gen, h.data());
    return h;
  }
};

TEST_F(Histogram, PathBySideAndLevel) {
  bring_up();
  struct Case {
    vega_intf_t intf;
    uint32_t level;
    bool firmware;
  };
  const Case cases[] = {{VEGA_INTF_LRX, 0, true},   {VEGA_INTF_LRX, 13, true},  {VEGA_INTF_LRX, 20, true},
                        {VEGA_INTF_HRX, 0, false},  {VEGA_INTF_HRX, 13, false}, {VEGA_INTF_HRX, 14, true},
                        {VEGA_INTF_HTX, 13, false}, {VEGA_INTF_HTX, 23, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "intf " << c.intf << " level " << c.level);
    hostos_retimer_set_level(0, c.level);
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
  int rc = -2;
  get(5, VEGA_INTF_HRX, 3, &rc);
  EXPECT_EQ(sigtest::last_request(), (std::vector<uint32_t>{0xDA220003, 0, 0x04030005}));
  get(2, VEGA_INTF_LRX, 1, &rc);
  EXPECT_EQ(sigtest::last_request(), (std::vector<uint32_t>{0xDA220003, 0, 0x01010002}));
}

TEST_F(Histogram, InfoResponseHeaders) {
  bring_up();
  struct Case {
    const char *what;
    uint32_t len, id, arg;
    int rc;
    size_t filled;  // bins from the response; the rest keep 0xdead (on success)
    const char *report;
  };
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
    hostos_retimer_info_fault(0, c.len, c.id, c.arg);
    int rc = -2;
    const Hist h = get(5, VEGA_INTF_HRX, 3, &rc);
    EXPECT_EQ(rc, c.rc);
    if (c.rc == 0) {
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

TEST_F(Histogram, ExchangeFailures) {
  bring_up();
  // Not locked: nothing asked of the firmware.
  ASSERT_EQ(hostos_retimer_partner(0, line, 4, nullptr), 0);
  hostos_retimer_partner_cfg gone{0, 0, 0, 0};
  ASSERT_EQ(hostos_retimer_partner(0, line, 4, &gone), 0);
  const size_t requests = sigtest::requests();
  int rc = 0;
  Hist h = get(4, VEGA_INTF_LRX, 3, &rc);
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(h, failure());
  EXPECT_EQ(sigtest::requests(), requests);
  EXPECT_EQ(log_count("vega_rx_dsp_get_histogram: [CRITICAL]LRX not locked on channel 4, cannot fetch Histogram\n"), 1u);
  hostos_retimer_poke(0, 0x1ee072 + 6, 0);  // the host lane's firmware word says not locked
  hostos_retimer_stick(0, 0x1ee072 + 6, 0);
  h = get(6, VEGA_INTF_HRX, 3, &rc);
  hostos_retimer_unstick(0, 0x1ee072 + 6);
  EXPECT_EQ(log_count("vega_rx_dsp_get_histogram: [CRITICAL]HRX not locked on channel 6, cannot fetch Histogram\n"), 1u);

  // A bad reply is waited for once more: the second wait finds nothing and fails.
  hostos_retimer_mbox_fault(0, 0x22, HOSTOS_RETIMER_MBOX_STATUS, 0, 1);
  h = get(2, VEGA_INTF_LRX, 3, &rc);
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(h, failure());
  EXPECT_EQ(log_count("vega_mcu_info_wait: ERROR: The ID field in the response does not match the request\n"), 1u);
  EXPECT_EQ(log_count("vega_rx_dsp_get_histogram: [CRITICAL]Failed waiting for the histogram data from the h/w\n"), 1u);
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
  hostos_retimer_set_level(0, 13);
  bring_up(24000);
  hostos_retimer_log_clear();
  hostos_retimer_log_enable(1);
  int rc = -2;
  Hist h = get(3, VEGA_INTF_HRX, 2, &rc);
  hostos_retimer_log_enable(0);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(h, model(24000));
  EXPECT_EQ(peek(11, 0x1e422b) & 0x40, 0x40);  // (2 - 1) & 1
  EXPECT_EQ(peek(11, 0x1e4202) & 0x8, 0x8);    // error_gen 2 sets the RC bit
  EXPECT_EQ(hostos_retimer_peek(0, host_block) & 0x800, 0);  // capture disabled again
  EXPECT_EQ(sigtest::writes_to(at(11, 0x1e4400)), (std::vector<uint16_t>{0x10, 0}));
  // Four peaks where the PAM4 levels are (bin i stands for -5 + i / 16).
  std::vector<size_t> peaks;
  for (size_t i = 1; i + 1 < 160; ++i)
    if (h[i] >= h[i - 1] && h[i] > h[i + 1]) peaks.push_back(i);
  ASSERT_EQ(peaks.size(), 4u);
  for (size_t k = 0; k < 4; ++k) EXPECT_NEAR(-5.0 + (peaks[k] + 0.5) / 16.0, -3.0 + 2.0 * k, 1.0 / 16) << k;

  // The DSP state machine off, and a capture that never finishes.
  poke(11, 0x1e4256, 1);
  h = get(3, VEGA_INTF_HRX, 3, &rc);
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(h, failure());
  EXPECT_EQ(log_count("vega_rx_dsp_get_histogram: [WARNING]RX ch3 DSP_STM not enabled\n"), 1u);
  poke(11, 0x1e4256, 0);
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
  EXPECT_EQ(hostos_retimer_peek(0, host_block) & 0x800, 0);
}

TEST_F(Histogram, PlotRows) {
  // Rows a bin reaches: 2 log2(bin) >= row.
  struct Case {
    uint32_t bin;
    int top;  // highest row drawn, 0 none
  };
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
    if (row % 4 == 0)
      snprintf(label, sizeof label, "%5s |", ("2^" + std::to_string(row / 2)).c_str());
    else
      snprintf(label, sizeof label, "      |");
    want += label + (row == 40 ? std::string(160, ' ') : comb) + "\n";
  }
  want += "    0 " + border +
          "      |-5              -4              -3              -2              -1              0               1  "
          "             2               3               4               5\n";
  EXPECT_EQ(stream_text(), want);

  // A captured histogram, through the query-and-plot entry point, against the file kept with the tests.
  bring_up(18000);
  hostos_retimer_hist_samples(0, 1u << 20);
  capture_stream();
  ASSERT_EQ(vega_dsp_hist_query_dump(0, 1, VEGA_INTF_LRX, 3), 0);
  std::ifstream golden(std::string(LC_TEST_SOURCE_DIR) + "/golden/hist_plot.txt");
  ASSERT_TRUE(golden.good());
  std::stringstream g;
  g << golden.rdbuf();
  EXPECT_EQ(stream_text(), g.str());
}

class Eye : public Histogram {};

TEST_F(Eye, ScanOrderRowsAndRestore) {
  bring_up(20000);
  const uint32_t lane = 9;  // HRX channel 1
  poke(lane, 0x1e4405, 0x80);  // the lane's own position 0; bit 7 is not part of the field
  poke(lane, 0x1e4401, 0x10);
  hostos_retimer_poke(0, 0x1ee001, 0x40);  // not stalled
  for (uint32_t a : {0x1e420b, 0x1e420a, 0x1e4245}) poke(lane, a, 0xffff);
  std::vector<uint32_t> map(128 * 160, 7);
  auto *eye = reinterpret_cast<uint32_t(*)[160]>(map.data());
  hostos_retimer_log_clear();
  hostos_retimer_log_enable(1);
  ASSERT_EQ(vega_rx_dsp_eyemon_query(0, 1, VEGA_INTF_HRX, 3, eye, 1, 4, 1), 0);
  hostos_retimer_log_enable(0);
  // Position field per capture: own, -1, +1, -2, +2, -3, +3; then restored.
  EXPECT_EQ(sigtest::writes_to(at(lane, 0x1e4405)),
            (std::vector<uint16_t>{0xff, 0x81, 0xfe, 0x82, 0xfd, 0x83, 0x80}));
  // Each capture is started on the host block with the lane selected.
  std::vector<uint16_t> starts;
  for (uint16_t v : sigtest::writes_to(host_block))
    if ((v & 0x1800) == 0x0800 && (v & 0x700) == 0x100) starts.push_back(v);
  for (int r = 0; r < 128; ++r) {
    const bool reached = r >= 61 && r <= 67;
    const uint32_t m = static_cast<uint32_t>(r > 64 ? r - 64 : 64 - r);
    if (reached)
      EXPECT_EQ(Hist(eye[r], eye[r] + 160), model(20000, m)) << r;
    else
      EXPECT_EQ(Hist(eye[r], eye[r] + 160), Hist(160, 0)) << r;
  }
  EXPECT_EQ(peek(lane, 0x1e4405), 0x80);
  EXPECT_EQ(peek(lane, 0x1e4401), 0x10);
  EXPECT_EQ(hostos_retimer_peek(0, 0x1ee001), 0x40);
  EXPECT_EQ(peek(lane, 0x1e420b) & 0xff, 0);  // adaptation stays frozen
  EXPECT_EQ(peek(lane, 0x1e420a) & 0xfff, 0);
  EXPECT_EQ(peek(lane, 0x1e4245) & 0xff, 0);
  // The run-stall bit was set for the scan, and the lane relocked at its end.
  EXPECT_EQ(sigtest::writes_to(0x1ee001).front(), 0x41);
  const std::vector<uint16_t> relock = sigtest::writes_to(at(lane, 0x1e422d));
  ASSERT_EQ(relock.size(), 2u);
  EXPECT_EQ(relock[0] & 0x10, 0x10);
  EXPECT_EQ(relock[1] & 0x10, 0);
}

TEST_F(Eye, ClosesSymmetricallyAwayFromTheCentre) {
  bring_up(22000);
  std::vector<uint32_t> map(128 * 160);
  auto *eye = reinterpret_cast<uint32_t(*)[160]>(map.data());
  ASSERT_EQ(vega_rx_dsp_eyemon_query(0, 2, VEGA_INTF_LRX, 3, eye, 2, 30, 9), 0);
  // Opening: the emptiest count between the levels -1 and 1 (amplitude 0 at bin 80).
  auto floor_of = [&](int row) {
    uint32_t low = UINT32_MAX;
    for (int i = 72; i < 88; ++i) low = std::min(low, eye[row][i]);
    return low;
  };
  uint32_t previous = floor_of(64);
  for (int m : {2, 11, 20, 29}) {
    EXPECT_EQ(Hist(eye[64 - m], eye[64 - m] + 160), Hist(eye[64 + m], eye[64 + m] + 160)) << m;
    EXPECT_GT(floor_of(64 + m), previous) << m;
    previous = floor_of(64 + m);
  }
  // The line block selects the lane in pair order: channel 2 is select 4.
  EXPECT_EQ((hostos_retimer_peek(0, line_block) >> 8) & 7, 4);
}

TEST_F(Eye, StoppedStateMachineCopiesTheEmptyCentre) {
  bring_up(20000);
  poke(8 + 4, 0x1e4256, 1);
  std::vector<uint32_t> map(128 * 160, 9);
  auto *eye = reinterpret_cast<uint32_t(*)[160]>(map.data());
  hostos_retimer_log_clear();
  hostos_retimer_log_enable(1);
  EXPECT_EQ(vega_rx_dsp_eyemon_query(0, 4, VEGA_INTF_HRX, 3, eye, 1, 3, 1), -1);
  hostos_retimer_log_enable(0);
  EXPECT_EQ(map, std::vector<uint32_t>(128 * 160, 0));
  EXPECT_EQ(log_count("vega_rx_dsp_get_histogram_bypass: [WARNING]RX ch4 DSP_STM not enabled\n"), 1u);
  for (uint16_t v : sigtest::writes_to(host_block)) EXPECT_EQ(v & 0x1000, 0) << "a capture was started";
  EXPECT_EQ(peek(12, 0x1e4405), 0);
  EXPECT_EQ(sigtest::writes_to(at(12, 0x1e422d)).size(), 2u);  // relock all the same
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
  for (int r = 1; r < 128; ++r) EXPECT_NE(eye[r][32], 0u) << r;
  EXPECT_EQ(eye[0][32], 0u);
}

TEST_F(Eye, File) {
  bring_up(20000);
  // A sample count whose captures hold a count of 5 somewhere.
  uint32_t samples = 1000;
  for (Hist h(160); samples < 100000; samples += 100) {
    hostos_retimer_hist_model(20000, 0, samples, h.data());
    if (std::find(h.begin(), h.end(), 5u) != h.end()) break;
  }
  hostos_retimer_hist_samples(0, samples);
  const std::string path = std::string(getenv("HOSTOS_ROOT") ? getenv("HOSTOS_ROOT") : "/tmp") + "/eye.txt";
  ASSERT_EQ(vega_rx_dsp_eyemon_query_dump(0, 3, VEGA_INTF_LRX, 3, 1, 3, 1, path.c_str()), 0);
  std::vector<uint32_t> map(128 * 160);
  auto *eye = reinterpret_cast<uint32_t(*)[160]>(map.data());
  ASSERT_EQ(vega_rx_dsp_eyemon_query(0, 3, VEGA_INTF_LRX, 3, eye, 1, 3, 1), 0);
  std::ifstream f(path);
  std::string l;
  size_t lines = 0;
  bool five = false;
  while (std::getline(f, l)) {
    ASSERT_LT(lines, 128u);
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

}  // namespace
