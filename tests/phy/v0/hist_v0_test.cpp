// The older build's DSP histogram: the info request and its die mapping, the wait and the info block read, the
// firmware path on the line side (its answer taken on the mapped die), the capture block on the other sides, the
// plot, and the eye sweep with its file.
#include <stdio.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "hostos/clock/clock.h"
#include "vega/vega_v0.h"
#include "vega_test.h"

namespace {

// Exercises the DSP histogram, info mailbox and eye sweep calls against a simulated retimer,
// comparing return codes, bins, printed text and register traffic. Each test prepares registers,
// firmware bins or an info block, calls the driver, then reads back request counts, the access log
// or the caller's buffer. Line-side histograms travel as a mailbox request, a wait and an info
// block read; the other sides use the capture block and per-lane registers. The eye tests build on
// the same fixture and compare whole map rows with the same reference histograms.
constexpr uint32_t host_block = 0x1ed709;
constexpr uint32_t hist_done = 0x1ed70b;
constexpr uint32_t dsp_state = 0x1e4256;
constexpr uint32_t capture_mode = 0x1e422b;
constexpr uint32_t rx_mode = 0x1e4202;
constexpr uint32_t ready_word = 0x1ee06a;
constexpr uint32_t phase = 0x1e4405;
constexpr uint32_t monitor = 0x1e4401;
constexpr uint32_t mcu_control = 0x1ee001;
// 0xFFFFA is 1048570, six below 2^20, so in the plot test it stops one row short of the top.
constexpr uint32_t fail_odd = 0xFFFFA;

using Hist = std::vector<uint32_t>;

// Access log entries hold chip addresses, so a search for a per-lane register must go through this
// mapping too. host_block, hist_done and mcu_control are used as they stand, without a lane.
uint32_t at(uint32_t lane, uint32_t addr) { return hostos_retimer_chip_address(lane, addr); }
// Works on die 0 only, as does peek; state on another die has to be set with the hostos calls
// directly.
void poke(uint32_t lane, uint32_t addr, uint16_t v) { hostos_retimer_poke(0, at(lane, addr), v); }
uint16_t peek(uint32_t lane, uint32_t addr) { return hostos_retimer_peek(0, at(lane, addr)); }

// The pattern a failed histogram leaves in the caller's buffer: even bins 0, odd bins 0xFFFFA.
// Tests compare all 160 bins, so a failure path that fills only part of the buffer is caught.
Hist failure() {
  Hist h(160);
  for (size_t i = 0; i < 160; ++i) h[i] = (i & 1) ? fail_odd : 0;
  return h;
}
// Bins the firmware holds for a channel: channel * 10000 + i.
Hist firmware_bins(uint32_t channel) {
  // Channel 2 gives 20000 to 20159 and channel 4 gives 40000 to 40159. The ranges do not overlap,
  // so bins from the wrong channel cannot match.
  Hist h(160);
  for (uint32_t i = 0; i < 160; ++i) h[i] = channel * 10000 + i;
  return h;
}
// What the capture block gives a lane of the default partner at a phase offset.
Hist model(uint32_t offset = 0) {
  // The offset is the distance from the partner's best phase, which the model puts at 0; the eye
  // tests pass the distance they expect for each row.
  Hist h(160);
  hostos_retimer_hist_model(HOSTOS_RETIMER_PARTNER_SNR_MDB, offset, HOSTOS_RETIMER_HIST_SAMPLES, h.data());
  return h;
}

class HistV0 : public vegatest::VegaTest {
 protected:
  // Covers the 16 ready words of die 0 only. A test that sticks a ready word on another die has to
  // unstick it itself before it ends.
  void TearDown() override {
    for (uint32_t c = 0; c < 16; ++c) hostos_retimer_unstick(0, at(c, ready_word));
    VegaTest::TearDown();
  }
  // The firmware has to run on an added die for it to answer mailbox requests. The ASSERT leaves
  // only this helper, so after a failure the calling test carries on.
  void add_running_die(uint32_t die) {
    hostos_retimer_die_cfg cfg;
    hostos_retimer_die_cfg_default(&cfg);
    cfg.app_running = 1;
    ASSERT_EQ(hostos_retimer_add_die(die, &cfg), 0);
    hostos_retimer_personality(die, HOSTOS_RETIMER_FW_OLDER);
  }
  // LRX channel c of die reads DSP ready (bit 15 of its word 0x1ee06a + c).
  void lrx_ready(uint32_t die, uint32_t c) { hostos_retimer_stick(die, at(c, ready_word), 0x8000); }
  // Returns an empty vector when request i cannot be read, so callers check the size, or use at(),
  // before relying on a word.
  std::vector<uint32_t> request(uint32_t die, size_t i) {
    std::vector<uint32_t> w(8);
    size_t n = 0;
    if (hostos_retimer_mbox_request_get(die, i, w.data(), w.size(), &n)) return {};
    // n can exceed the eight words of room; the minimum keeps resize from adding zero words that
    // were never part of the request.
    w.resize(std::min(n, w.size()));
    return w;
  }
  std::vector<uint32_t> last_request(uint32_t die) {
    const size_t n = hostos_retimer_mbox_request_count(die);
    // The test for zero keeps n - 1 from wrapping round to a huge index.
    return n ? request(die, n - 1) : std::vector<uint32_t>{};
  }
  // The info block the firmware info table names: len, id, arg, then data.
  void info_block(uint32_t die, uint32_t len, uint32_t id, uint32_t arg, const Hist &data = {}) {
    // len is written as given and is not tied to data.size(), so a case can announce 300 words or
    // 0 whatever data it passes. The data starts 12 bytes in, after the three header words of four
    // bytes each.
    const uint32_t head[3] = {len, id, arg};
    ASSERT_EQ(hostos_retimer_mcu_write(die, HOSTOS_RETIMER_INFO_AREA, head, 3), 0);
    if (!data.empty()) {
      ASSERT_EQ(hostos_retimer_mcu_write(die, HOSTOS_RETIMER_INFO_AREA + 12, data.data(), data.size()), 0);
    }
  }
  Hist get(uint32_t die, uint32_t ch, vega_intf_t intf, uint32_t rc_mode, int *rc) {
    // The filler 0xdead is in neither the failure pattern nor the expected bins, so a bin the
    // driver leaves unwritten fails the comparison.
    Hist h(160, 0xdead);
    *rc = vega_rx_dsp_get_histogram(die, ch, intf, rc_mode, h.data());
    return h;
  }
};

// The caller's die only picks the package: dies 0 to 3 all count from die 0. The channel then
// picks the die in groups of eight.
TEST_F(HistV0, InfoRequestDieMapping) {
  for (uint32_t die : {1u, 2u, 3u}) add_running_die(die);
  struct Case {
    uint32_t caller;
    uint32_t channel;
    uint32_t die;
    uint32_t sent;
  };
  // Channel 17 is (17 - 1) / 8 = 2 with remainder 0, so it goes to die 2 as channel 1. Channel 16
  // is 15 / 8 = 1 with remainder 7, so it goes to die 1 as channel 8. Channel 0 stays 0 on the
  // first die.
  const Case cases[] = {
      {3, 9, 1, 1}, {3, 16, 1, 8}, {3, 17, 2, 1}, {3, 8, 0, 8}, {1, 2, 0, 2}, {2, 0, 0, 0}, {0, 24, 2, 8},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "die " << c.caller << " channel " << c.channel);
    // Counts are taken on all four dies, so the check below shows both that the mapped die got one
    // request and that no other die got any.
    std::vector<size_t> counts;
    for (uint32_t d = 0; d < 4; ++d) counts.push_back(hostos_retimer_mbox_request_count(d));
    // The RC mode sits above bit 16 and the channel in the low half. Only the channel is rewritten
    // by the mapping; the 2 must arrive unchanged.
    ASSERT_EQ(vega_mcu_info_request(c.caller, 2u << 16 | c.channel, 0), 0);
    for (uint32_t d = 0; d < 4; ++d)
      EXPECT_EQ(hostos_retimer_mbox_request_count(d), counts[d] + (d == c.die ? 1 : 0)) << d;
    const std::vector<uint32_t> req = last_request(c.die);
    ASSERT_EQ(req.size(), 3u);
    // The top byte is masked off and left unchecked. 0x22 is also the value the mailbox faults in
    // the later tests are aimed at.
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
  // Clearing this word makes the send fail. It comes last because nothing in the test puts the
  // word back.
  hostos_retimer_poke(0, 0x1ee061, 0);
  EXPECT_EQ(vega_mcu_info_request(0, 1, 0), -1);
  EXPECT_EQ(stream_text(), "Failed calling vega_msg_send\n");
}

TEST_F(HistV0, InfoWaitTexts) {
  // Without bins for channel 1 the reply would carry status 0 and the wait would return -1, as in
  // the mapping test; the good cases need them loaded.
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
    // The fault has to be set before the request it is meant to spoil; kind 0 stands for no fault.
    if (c.kind) hostos_retimer_mbox_fault(0, 0x22, c.kind, c.arg, 1);
    ASSERT_EQ(vega_mcu_info_request(0, 1, 0), 0);
    // Capturing starts after the request, so the text compared is what the wait alone prints.
    capture_stream();
    EXPECT_EQ(vega_mcu_info_wait(0), c.rc);
    EXPECT_EQ(stream_text(), c.printed);
  }
}

// Two separate refusals are told apart here. A bad table stops the query before the record is
// touched, while a bad length is found only after len, id and arg have been stored, and then no
// data follows.
TEST_F(HistV0, InfoQueryTableAndBlock) {
  struct Case {
    const char *what;
    uint16_t offset;
    uint32_t table_bytes;
    uint32_t len;
    int rc;
  };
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
  // 300 words are really present in the block, so the refusals of 257 and 300 come from the
  // announced length and not from missing data.
  Hist data(300);
  for (uint32_t i = 0; i < 300; ++i) data[i] = 0x1000 + i;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The case without a table still installs one at 0x100 and then zeroes 0x1ee065. The order
    // matters: the zero must be the last thing written.
    hostos_retimer_fw_info_set(0, c.offset ? c.offset : 0x100, c.table_bytes);
    if (!c.offset) hostos_retimer_poke(0, 0x1ee065, 0);
    info_block(0, c.len, 7, 0x30002, data);
    static vega_mcu_info_t info;
    // Each pass starts from 0xcc bytes, so a word the query did not write reads back as
    // 0xcccccccc.
    memset(&info, 0xcc, sizeof info);
    EXPECT_EQ(vega_mcu_info_query(0, &info), c.rc);
    if (c.table_bytes < 12 || c.table_bytes > 16 || !c.offset) {
      EXPECT_EQ(info.len, 0xccccccccu);  // nothing read into the record
      continue;
    }
    EXPECT_EQ(info.len, c.len);
    EXPECT_EQ(info.id, 7u);
    EXPECT_EQ(info.arg, 0x30002u);
    if (c.rc == 0) {
      for (uint32_t i = 0; i < c.len; ++i) ASSERT_EQ(info.data[i], 0x1000 + i) << i;
      // The word after the last one must stay untouched. This is checked only below 256, the
      // longest length accepted.
      if (c.len < 256) {
        EXPECT_EQ(info.data[c.len], 0xccccccccu);
      }
    } else {
      // An oversized block must not be copied in part either; the first data word still holds the
      // filler.
      EXPECT_EQ(info.data[0], 0xccccccccu);
    }
  }
}

// An answer is accepted when its id is 0 and the low half of its arg matches the channel asked
// for: 0x20003 passes for channel 3, while 4 does not. The length must also fit the capacity
// passed in.
TEST_F(HistV0, HistogramAnswerChecks) {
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
    // The table uses only channels 3 and 9, and channel 9 is channel 1 of the next die, so its
    // block has to be placed on die 1.
    const uint32_t target = c.channel >= 9 ? 1 : 0;
    info_block(target, c.len, c.id, c.arg, data);
    info_block(target ^ 1, 5, 9, 9, data);  // the other die's block never answers
    // One word more than the capacity of 160, so that a write past the caller's room, such as from
    // the 161-word answer, shows in the last element.
    Hist out(161, 0xbeef);
    EXPECT_EQ(vega_dsp_info_hist_resp_query(c.die, c.channel, out.data(), c.capacity), c.rc);
    if (c.report) {
      EXPECT_EQ(log_count(std::string("vega_dsp_info_hist_resp_query: [CRITICAL]") + c.report), 1u);
    } else {
      EXPECT_EQ(logs().size(), 0u);
    }
    // A refused answer must store nothing at all, while a short one of 10 words leaves bins 10 and
    // up as they were.
    const uint32_t stored = c.rc == 0 ? c.len : 0;
    for (uint32_t i = 0; i < 161; ++i) ASSERT_EQ(out[i], i < stored ? data[i] : 0xbeefu) << i;
  }
}

// Walks the line-side steps in turn: lock check, request, wait with one retry, read. Each failure
// has its own log line, and the bins are checked against the failure pattern wherever the test
// compares them.
TEST_F(HistV0, FirmwarePathOnTheLine) {
  hostos_retimer_hist_bins(0, 2, 0, firmware_bins(2).data(), 160);
  int rc = -2;
  // Not locked: the report and the failure pattern, nothing asked.
  size_t before = hostos_retimer_mbox_request_count(0);
  Hist h = get(0, 2, VEGA_INTF_LRX, 3, &rc);
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(h, failure());
  EXPECT_EQ(log_count("vega_rx_dsp_get_histogram: [CRITICAL]LRX not locked on channel 2, cannot fetch Histogram\n"), 1u);
  EXPECT_EQ(hostos_retimer_mbox_request_count(0), before);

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
  // The block answers with length 160, id 0 and arg 5 while channel 2 was asked for, so the
  // mailbox exchange succeeds and only the comparison of the block's arg refuses it.
  hostos_retimer_info_fault(0, 160, 0, 5);
  h = get(0, 2, VEGA_INTF_LRX, 3, &rc);
  // Cleared straight after the call so that the send failure below is the only fault left.
  hostos_retimer_info_fault(0, UINT32_MAX, 0, 0);
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(h, failure());
  EXPECT_EQ(log_count("vega_rx_dsp_get_histogram: [CRITICAL]Failed querying the histogram data from the h/w\n"), 1u);
  // No firmware to send to.
  hostos_phyhost_log_clear();
  // The send fails as in the mapping test, so the report must name the sending step and not the
  // wait or the read.
  hostos_retimer_poke(0, 0x1ee061, 0);
  h = get(0, 2, VEGA_INTF_LRX, 3, &rc);
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(log_count("vega_rx_dsp_get_histogram: [CRITICAL]Failed sending the info request for the histogram data "
                      "to the h/w\n"),
            1u);
}

TEST_F(HistV0, FirmwareAnswerOnTheMappedDie) {
  // Port 1's die word (bit 0 set): the request, the wait and the read all go to the package's first die, under
  // its lock, taken inside the caller's.
  add_running_die(1);
  // Readiness is taken from the caller's die and the histogram from the mapped one: the ready word
  // is set on die 1, the bins are loaded on die 0 only.
  lrx_ready(1, 4);
  hostos_retimer_hist_bins(0, 4, 0, firmware_bins(4).data(), 160);
  const uint64_t locks0 = hostos_phyhost_lock_calls(0);
  int rc = -2;
  const Hist h = get(1, 4, VEGA_INTF_LRX, 3, &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(h, firmware_bins(4));
  EXPECT_GT(hostos_phyhost_lock_calls(0), locks0);
  // Together with the bins from die 0, a count of zero shows that the caller's die was never
  // asked.
  EXPECT_EQ(hostos_retimer_mbox_request_count(1), 0u);
  // Both depths must return to zero, since the mapped die's lock is taken while the caller's is
  // held.
  EXPECT_EQ(hostos_phyhost_lock_depth(0), 0);
  EXPECT_EQ(hostos_phyhost_lock_depth(1), 0);
  // TearDown does not reach die 1, so the ready word is released here by hand.
  hostos_retimer_unstick(1, at(4, ready_word));

  // The mapped die's lock refused: nothing sent, the failure pattern.
  lrx_ready(1, 4);
  const size_t before = hostos_retimer_mbox_request_count(0);
  hostos_phyhost_ctl_fail(HOSTOS_PHYHOST_OP_LOCK, 0, 1, 0, 1);
  const Hist refused = get(1, 4, VEGA_INTF_LRX, 3, &rc);
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(refused, failure());
  EXPECT_EQ(hostos_retimer_mbox_request_count(0), before);
  hostos_retimer_unstick(1, at(4, ready_word));
}

// Two numberings meet in this path. HRX channel n keeps its lane registers at n + 8, so channel 3
// uses lane 11, while HTX channel 5 uses lane 5. The capture block is selected by the plain
// channel in both cases.
TEST_F(HistV0, CaptureBlockOnTheOtherSides) {
  struct Case {
    const char *what;
    vega_intf_t intf;
    uint32_t ch;
    uint32_t lane;  // the per-channel copy
  };
  for (const Case &c : {Case{"HRX 3 uses channel 11", VEGA_INTF_HRX, 3, 11}, Case{"HTX 5 its own", VEGA_INTF_HTX, 5, 5}}) {
    SCOPED_TRACE(c.what);
    // Bit 6 is set beforehand so that the check after the call proves the driver cleared it;
    // starting from 0 would prove nothing.
    poke(c.lane, capture_mode, 0x0040);
    poke(c.lane, rx_mode, 0);
    hostos_retimer_log_clear();
    hostos_retimer_log_enable(1);
    int rc = -2;
    const Hist h = get(0, c.ch, c.intf, 3, &rc);
    hostos_retimer_log_enable(0);
    EXPECT_EQ(rc, 0);
    // No mailbox request may be sent on these sides; the bins come from registers alone.
    EXPECT_EQ(hostos_retimer_mbox_request_count(0), 0u);
    const std::vector<uint16_t> sel = vegatest::writes_to(host_block);
    ASSERT_FALSE(sel.empty());
    // Bits 8 to 10 of the first write hold the channel: channel 5 gives 0x500, which shifts down
    // to 5.
    EXPECT_EQ((sel.front() >> 8) & 7u, c.ch);  // the channel itself selects the capture
    EXPECT_EQ(sel.back() & 0x800, 0);          // capture enable cleared at the end
    EXPECT_EQ(peek(c.lane, capture_mode) & 0x40, 0);  // RC mode 3 counts as none
    EXPECT_EQ(peek(c.lane, rx_mode), 0);
    if (c.intf == VEGA_INTF_HRX) {
      EXPECT_EQ(h, model());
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
  // Put back to 0, or the timeout case below would stop at the state check and never poll.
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
  // Only reads of the done word count; the comparison gives 0 or 1 and is added directly. A
  // non-zero return from the log marks its end.
  for (size_t i = 0; hostos_retimer_log_get(i, &e) == 0; ++i) polls += !e.write && e.addr == hist_done;
  EXPECT_EQ(polls, 30000u);
  // 30,000 polls of 20,000 ns make 600 ms. One interval is allowed off, giving 599,980,000 ns,
  // because a wait after the last poll is not required.
  EXPECT_GE(spent, 30000ull * 20000ull - 20000ull);
  // The capture enable, bit 11, must also be cleared after a timeout.
  EXPECT_EQ(vegatest::writes_to(host_block).back() & 0x800, 0);
}

// A bin is drawn in row j when twice its base-2 logarithm reaches j. A bin of 0 draws nothing,
// which the other 156 bins check.
TEST_F(HistV0, Plot) {
  Hist h(160, 0);
  h[0] = 16;        // 2 log2 16 = 8: rows 1-8
  h[1] = 1;         // 0: no row
  h[2] = 1u << 20;  // 40: every row
  h[3] = 0xFFFFA;   // just below 2^20: rows 1-39
  capture_stream();
  EXPECT_EQ(vega_dsp_hist_ascii_plot(0x2, 5, VEGA_INTF_LRX, h.data()), 0);
  std::stringstream text(stream_text());
  std::vector<std::string> lines;
  for (std::string l; std::getline(text, l);) lines.push_back(l);
  // One empty line, the title, the die line and a border come before the 40 rows, and two lines
  // follow them, 46 in all.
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
  // With both print targets cleared, the plot's text goes to the log callback.
  ctx_.print_file = nullptr;
  ctx_.print_buf = nullptr;
  EXPECT_EQ(vega_dsp_hist_ascii_plot(0x2, 5, VEGA_INTF_LRX, h.data()), 0);
  const std::vector<std::string> got = logs();
  // One line end for the empty first line and one for each of the 40 rows.
  EXPECT_EQ(std::count(got.begin(), got.end(), "vega_dsp_hist_ascii_plot: \n"), 1 + 40);
  EXPECT_EQ(std::count(got.begin(), got.end(), "vega_dsp_hist_ascii_plot:  2^20 |"), 1);
  // 40 rows less 30 blank labels leaves ten that carry a power of two.
  EXPECT_EQ(std::count(got.begin(), got.end(), "vega_dsp_hist_ascii_plot:       |"), 30);
  for (const std::string &l : got) EXPECT_EQ(l.find('#'), std::string::npos) << l;
}

// Adds only the lane number to the histogram fixture. A sweep with HRX channel 1 moves the phase
// of lane 1 + 8 = 9, so tests prepare and check the registers there.
class EyeV0 : public HistV0 {
 protected:
  static constexpr uint32_t lane_ = 9;  // HRX channel 1
};

// Offset k fills row 64 - k from the phase k steps below the start and row 64 + k from the phase k
// steps above it. The stop value is exclusive, so 0, 4, 3 visits offsets 0 and 3.
TEST_F(EyeV0, SweepRowsPhasesAndRestore) {
  // Starting at 126 forces a wrap: 126 + 3 = 129, which is 1 modulo 128.
  poke(lane_, phase, 126);
  poke(lane_, monitor, 0x10);
  hostos_retimer_poke(0, mcu_control, 0x40);  // running
  // All bits are set so that the freeze, which changes these words, can be seen after the sweep.
  for (uint32_t a : {0x1e420b, 0x1e420a, 0x1e4245}) poke(lane_, a, 0xffff);
  // The filler 7 shows that the sweep clears the rows it does not measure: they must read 0
  // afterwards, not 7.
  std::vector<uint32_t> map(128 * 160, 7);
  auto *eye = reinterpret_cast<uint32_t(*)[160]>(map.data());
  hostos_retimer_log_clear();
  hostos_retimer_log_enable(1);
  ASSERT_EQ(vega_rx_dsp_eyemon_query(0, 1, VEGA_INTF_HRX, 3, eye, 0, 4, 3), 0);
  hostos_retimer_log_enable(0);
  // Offsets 0 and 3: phase 126 -/+ 0, then 123 and 1 (modulo 128), then restored.
  std::vector<uint16_t> phases;
  for (uint16_t v : vegatest::writes_to(at(lane_, phase))) phases.push_back(v & 0x7f);
  EXPECT_EQ(phases, (std::vector<uint16_t>{126, 126, 123, 1, 126}));
  for (int r = 0; r < 128; ++r) {
    SCOPED_TRACE(r);
    // Row 61 is offset -3 and row 67 is offset +3; the centre row is 64.
    const bool filled = r == 64 || r == 61 || r == 67;
    EXPECT_EQ(Hist(eye[r], eye[r] + 160) == Hist(160, 0), !filled);
  }
  // The model's own position is 0: phase 126 lies 2 from it, 123 lies 5 and 1 lies 1.
  EXPECT_EQ(Hist(eye[64], eye[64] + 160), model(2));
  EXPECT_EQ(Hist(eye[61], eye[61] + 160), model(5));
  EXPECT_EQ(Hist(eye[67], eye[67] + 160), model(1));
  // The MCU is released first, then the phase, then the monitor bit; the adaptation stays frozen.
  EXPECT_EQ(hostos_retimer_peek(0, mcu_control), 0x40);
  EXPECT_EQ(peek(lane_, phase), 126);
  EXPECT_EQ(peek(lane_, monitor), 0x10);
  for (uint32_t a : {0x1e420b, 0x1e420a, 0x1e4245}) EXPECT_NE(peek(lane_, a), 0xffff) << std::hex << a;
  // The log covers only the driver call, so its last three writes to these registers are the
  // restore steps, and their positions give the order.
  std::vector<size_t> order;
  hostos_retimer_access e;
  for (size_t i = 0; hostos_retimer_log_get(i, &e) == 0; ++i)
    if (e.write && (e.addr == mcu_control || e.addr == at(lane_, phase) || e.addr == at(lane_, monitor)))
      order.push_back(i);
  ASSERT_GE(order.size(), 3u);
  hostos_retimer_access a, b, c;
  hostos_retimer_log_get(order[order.size() - 3], &a);
  hostos_retimer_log_get(order[order.size() - 2], &b);
  hostos_retimer_log_get(order[order.size() - 1], &c);
  EXPECT_EQ(a.addr, mcu_control);
  EXPECT_EQ(b.addr, at(lane_, phase));
  EXPECT_EQ(c.addr, at(lane_, monitor));
}

TEST_F(EyeV0, LineSweepAsksTheFirmware) {
  // Rows are histograms like any other: on the line side the firmware's answers, not the line capture block.
  lrx_ready(0, 2);
  hostos_retimer_hist_bins(0, 2, 0, firmware_bins(2).data(), 160);
  std::vector<uint32_t> map(128 * 160, 7);
  auto *eye = reinterpret_cast<uint32_t(*)[160]>(map.data());
  const size_t before = hostos_retimer_mbox_request_count(0);
  ASSERT_EQ(vega_rx_dsp_eyemon_query(0, 2, VEGA_INTF_LRX, 2, eye, 0, 2, 1), 0);
  // One capture for the centre comes first, then two for each offset: 1 + 2 * 2 = 5 requests for
  // offsets 0 and 1.
  EXPECT_EQ(hostos_retimer_mbox_request_count(0), before + 5);
  for (int r : {63, 64, 65}) EXPECT_EQ(Hist(eye[r], eye[r] + 160), firmware_bins(2)) << r;
  EXPECT_EQ(Hist(eye[62], eye[62] + 160), Hist(160, 0));
}

TEST_F(EyeV0, SmallSweepFillsFiveRows) {
  poke(lane_, phase, 0);
  std::vector<uint32_t> map(128 * 160, 7);
  auto *eye = reinterpret_cast<uint32_t(*)[160]>(map.data());
  ASSERT_EQ(vega_rx_dsp_eyemon_query(0, 1, VEGA_INTF_HRX, 3, eye, 0, 3, 1), 0);
  for (int r = 0; r < 128; ++r) {
    SCOPED_TRACE(r);
    // From phase 0, row 62 is measured at phase 126 and row 66 at phase 2. Both lie 2 from the
    // model's position, so the distance from row 64 gives the expected offset.
    const int m = r > 64 ? r - 64 : 64 - r;
    if (m <= 2)
      EXPECT_EQ(Hist(eye[r], eye[r] + 160), model(static_cast<uint32_t>(m)));
    else
      EXPECT_EQ(Hist(eye[r], eye[r] + 160), Hist(160, 0));
  }
}

TEST_F(EyeV0, OutOfRangeSweepsTouchNothing) {
  struct Case {
    int start, stop, step;
  };
  // Offsets must stay within -63 to 63, since 64 + 64 would be row 128 of a map that ends at 127.
  // A stop of 64 is allowed because it is exclusive, 65 is not. A step of zero or less is refused
  // even where the range is empty, as in 5, 3, 0.
  const Case refused[] = {{-64, 0, 1}, {0, 65, 1}, {0, 3, 0}, {0, 3, -1}, {5, 3, 0}, {-100, 100, 10}};
  std::vector<uint32_t> map(128 * 160, 7);
  auto *eye = reinterpret_cast<uint32_t(*)[160]>(map.data());
  for (const Case &c : refused) {
    SCOPED_TRACE(testing::Message() << c.start << " " << c.stop << " " << c.step);
    const vegatest::Traffic t0 = vegatest::traffic();
    const uint64_t locks = hostos_phyhost_lock_calls(0);
    EXPECT_EQ(vega_rx_dsp_eyemon_query(0, 1, VEGA_INTF_HRX, 3, eye, c.start, c.stop, c.step), -1);
    // The range is checked before anything else, so the unusable path must not matter and the
    // histogram registers stay unread.
    EXPECT_EQ(vega_rx_dsp_eyemon_query_dump(0, 1, VEGA_INTF_HRX, 3, c.start, c.stop, c.step, "/nonexistent/x"), -1);
    const vegatest::Traffic t1 = vegatest::traffic();
    EXPECT_EQ(t1.reads + t1.writes, t0.reads + t0.writes);
    EXPECT_EQ(hostos_phyhost_lock_calls(0), locks);
  }
  // A refused sweep must not even clear the map; every word still holds the filler.
  EXPECT_EQ(map, std::vector<uint32_t>(128 * 160, 7));
  // The widest sweep allowed reaches rows 1 and 127.
  poke(lane_, phase, 0);
  // The single offset 63 gives rows 64 - 63 = 1 and 64 + 63 = 127. No allowed sweep reaches row 0,
  // which stays zero.
  ASSERT_EQ(vega_rx_dsp_eyemon_query(0, 1, VEGA_INTF_HRX, 3, eye, 63, 64, 1), 0);
  EXPECT_NE(Hist(eye[1], eye[1] + 160), Hist(160, 0));
  EXPECT_NE(Hist(eye[127], eye[127] + 160), Hist(160, 0));
  EXPECT_EQ(Hist(eye[0], eye[0] + 160), Hist(160, 0));
}

TEST_F(EyeV0, FileAndAFailedCapture) {
  poke(lane_, phase, 0);
  const std::string path = root() + "/eye.txt";
  ASSERT_EQ(vega_rx_dsp_eyemon_query_dump(0, 1, VEGA_INTF_HRX, 3, 0, 2, 1, path.c_str()), 0);
  std::ifstream f(path);
  std::vector<std::string> lines;
  for (std::string l; std::getline(f, l);) lines.push_back(l);
  // One line for each map row, rows of zeros included.
  ASSERT_EQ(lines.size(), 128u);
  const Hist centre = model(0);
  std::string want;
  for (uint32_t v : centre) want += std::to_string(v) + " ";
  EXPECT_EQ(lines[64], want);
  // Every value is followed by a space, the last one too, so each line has 160 of them.
  for (const std::string &l : lines) EXPECT_EQ(std::count(l.begin(), l.end(), ' '), 160);
  EXPECT_EQ(lines[0], [] {
    std::string z;
    for (int i = 0; i < 160; ++i) z += "0 ";
    return z;
  }());

  // An unopenable path: the sweep is made, then -1.
  const vegatest::Traffic t0 = vegatest::traffic();
  EXPECT_EQ(vega_rx_dsp_eyemon_query_dump(0, 1, VEGA_INTF_HRX, 3, 0, 2, 1, "/nonexistent/dir/eye.txt"), -1);
  EXPECT_GT(vegatest::traffic().reads, t0.reads);

  // A capture that fails: every later row repeats the centre (the failure pattern), the last result returned.
  poke(lane_, dsp_state, 1);
  std::vector<uint32_t> map(128 * 160, 7);
  auto *eye = reinterpret_cast<uint32_t(*)[160]>(map.data());
  // Offsets 1 and 2 give rows 62, 63, 65 and 66. Row 64 is filled as well although the sweep does
  // not start at 0, because the centre is captured first.
  EXPECT_EQ(vega_rx_dsp_eyemon_query(0, 1, VEGA_INTF_HRX, 3, eye, 1, 3, 1), -1);
  for (int r : {62, 63, 64, 65, 66}) EXPECT_EQ(Hist(eye[r], eye[r] + 160), failure()) << r;
  EXPECT_EQ(Hist(eye[61], eye[61] + 160), Hist(160, 0));
}

// Makes lock calls fail under each listed call and checks that no unlock follows a lock that was
// refused. The port 1 entry covers the nested case, where the mapped die's lock is taken inside
// the caller's.
TEST_F(HistV0, NoUnlockAfterAFailedLock) {
  uint32_t bins[160] = {};
  // Static storage lets the lambdas use the map without capturing it; bins is a local and is
  // captured by reference, which is sound because the calls run before this function returns.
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
  // The setup makes both dies ready and loads the bins, so that the line-side calls get past the
  // lock check and reach their inner locks.
  vegatest::expect_no_unlock_after_failed_lock(ops, [this] {
    add_running_die(1);
    lrx_ready(0, 1);
    lrx_ready(1, 1);
    hostos_retimer_hist_bins(0, 1, 0, firmware_bins(1).data(), 160);
  });
  // Die 1 is outside what TearDown releases.
  hostos_retimer_unstick(1, at(1, ready_word));
}

}  // namespace
