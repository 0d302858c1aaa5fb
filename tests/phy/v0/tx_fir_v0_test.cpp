// The older build's TX FIR: its record and query, the direct 7-tap write, the two firmware messages with their
// request numbers, die words and texts, and the four dumps, against the simulated lanes and older firmware.
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/mbox.h"
#include "core/variant.h"
#include "vega/vega_v0.h"
#include "../signal/signal_test.h"

namespace {

// Sets lane registers of the simulated die or plants mailbox faults, calls the older build's TX
// FIR functions, and checks registers, the access log, request words, log text or printed tables.
// The two sides share one lane numbering: a host channel uses its own number and a line channel
// that number plus 8, so LTX 5 is lane 13. Register calls work out the lane themselves, while
// messages to the firmware carry the channel and side as passed. Where accesses are counted, the
// access log is cleared and switched on just before the call under test, so earlier set-up does
// not count.
constexpr uint32_t tx_control = vreg::htx_fir_control;
constexpr uint32_t tx_precoder = vreg::htx_encoding;
constexpr uint32_t tx_taps = vreg::htx_fir_taps;
constexpr uint32_t lut_control = vreg::htx_lut_control;
constexpr uint32_t coeff_port = vreg::htx_coeff_access;
constexpr uint32_t lut_addr = vreg::htx_lut_addr;
constexpr uint32_t lut_data = vreg::htx_lut_data;

using sigtest::at;
using sigtest::peek;
using sigtest::poke;

// The access log's entries for addr (reads or writes).
std::vector<hostos_retimer_access> accesses(uint32_t addr, int write) {
  std::vector<hostos_retimer_access> out;
  hostos_retimer_access e;
  for (size_t i = 0; hostos_retimer_log_get(i, &e) == 0; ++i)
    if (e.addr == addr && e.write == write) out.push_back(e);
  return out;
}

class TxFirV0 : public vegatest::VegaTest {
 protected:
  static std::vector<uint32_t> request(uint32_t die, size_t i) { return vegatest::mbox_request(die, i); }
  static std::vector<uint32_t> last_request(uint32_t die) { return vegatest::last_mbox_request(die); }
  // A lane's settings: control word, precoder bit, the five tap registers.
  void set_lane(uint32_t lane, uint16_t control, bool precoder, const int16_t taps[5]) {
    poke(lane, tx_control, control);
    // The precoder flag is bit 3 of its own register, not part of the control word; the other bits
    // of that register are written as 0.
    poke(lane, tx_precoder, precoder ? 0x8 : 0);
    for (uint32_t k = 0; k < 5; ++k) poke(lane, tx_taps + k, static_cast<uint16_t>(taps[k]));
  }
};

constexpr char fir_heading[] =
    "  Ch#  | LUT Mode  | Gray Map | Precoder | Invert | Const VPK | Pre Tap | Main Tap | Post Tap | Inner Eye   | "
    "Tx Swing\n  -----+-----------+----------+----------+--------+-----------+---------+----------+----------+------"
    "-------+---------\n";

TEST_F(TxFirV0, RecordLayoutAndQuery) {
  // signalling is the caller's own second member; the flags are bytes.
  EXPECT_EQ(offsetof(vega_tx_fir_t, signalling), 4u);
  // The caller owns the record, so its size and the place of signalling are part of the interface;
  // a moved or resized member would break callers built against it.
  EXPECT_EQ(sizeof(vega_tx_fir_t), 32u);
  struct Case {
    const char *what;
    vega_intf_t intf;
    uint32_t ch;
    uint32_t lane;
    uint16_t control;
    bool precoder;
  };
  // The first control word is 0x835e: shifted right by 7 and masked with 7 it gives swing 6. In
  // the second, 0x7c21 has just bits that belong to no field checked here, so each control field
  // must read 0 despite seven bits being set.
  const Case cases[] = {
      {"HTX, every flag", VEGA_INTF_HTX, 2, 2, 0x8000 | 3 << 1 | 1 << 3 | 1 << 4 | 1 << 6 | 6 << 7, true},
      {"LTX raised by 8, kept bits only", VEGA_INTF_LTX, 5, 13, 0x7c21, false},
      {"HTX, swing 7 and LUT 1", VEGA_INTF_HTX, 7, 7, 1 << 1 | 7 << 7, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const int16_t taps[5] = {-12, 140, -7, 1000, -1};
    set_lane(c.lane, c.control, c.precoder, taps);
    vega_tx_fir_t fir;
    // The 0xee fill makes a field that the query forgets visible, and the separate mark in
    // signalling shows that the query leaves that member as the caller set it.
    memset(&fir, 0xee, sizeof fir);
    fir.signalling = 0x5151a5a5;
    hostos_retimer_log_clear();
    hostos_retimer_log_enable(1);
    ASSERT_EQ(vega_tx_fir_query(0, c.ch, c.intf, &fir), 0);
    hostos_retimer_log_enable(0);
    // The control register is read once per field it gives.
    EXPECT_EQ(accesses(at(c.lane, tx_control), 0).size(), 6u);
    EXPECT_EQ(fir.signalling, 0x5151a5a5u);
    EXPECT_EQ(fir.squelch_lock, c.control >> 15);
    EXPECT_EQ(static_cast<uint32_t>(fir.lut_mode), (c.control >> 1) & 3u);
    EXPECT_EQ(fir.gray_mapping, (c.control >> 3) & 1);
    EXPECT_EQ(fir.precoder_en, c.precoder ? 1 : 0);
    EXPECT_EQ(fir.invert_chan, (c.control >> 4) & 1);
    EXPECT_EQ(fir.const_vpk, (c.control >> 6) & 1);
    EXPECT_EQ(fir.swing, (c.control >> 7) & 7);
    EXPECT_EQ(fir.pre_tap, -12);
    EXPECT_EQ(fir.main_tap, 140);
    EXPECT_EQ(fir.post_tap, -7);
    EXPECT_EQ(fir.inner_eye1, 1000);
    EXPECT_EQ(fir.inner_eye2, 0xffff);
  }

  // A failed lock leaves the record alone.
  vega_tx_fir_t fir;
  memset(&fir, 0xee, sizeof fir);
  // The last argument but one is how many locks to let pass first: 0 fails the query's own lock,
  // before it writes anything to the record.
  hostos_phyhost_ctl_fail(HOSTOS_PHYHOST_OP_LOCK, HOSTOS_PHYHOST_ANY_DIE, 1, 0, 1);
  EXPECT_EQ(vega_tx_fir_query(0, 2, VEGA_INTF_HTX, &fir), -1);
  vega_tx_fir_t untouched;
  memset(&untouched, 0xee, sizeof untouched);
  EXPECT_EQ(memcmp(&fir, &untouched, sizeof fir), 0);
}

TEST_F(TxFirV0, SetWritesTheRecordAndLeavesSignallingOut) {
  // All ones first, so that fields left at zero in the record must be cleared. The bits kept are
  // 0x7c21; with LUT mode 2, invert and swing 3 the result is 0x7c21 + 0x4 + 0x10 + 0x180 =
  // 0x7db5.
  poke(13, tx_control, 0xffff);
  vega_tx_fir_t fir{};
  fir.signalling = 0xffffffff;  // never reaches bit 5
  fir.lut_mode = VEGA_TX_LUT_7TAP_LIN;
  fir.invert_chan = 2;  // any non-zero byte sets the bit
  fir.swing = 3;
  fir.pre_tap = -4;
  fir.inner_eye2 = 2000;
  const size_t before = hostos_retimer_mbox_request_count(0);
  ASSERT_EQ(vega_tx_fir_set(0, 5, VEGA_INTF_LTX, &fir), 0);
  EXPECT_EQ(peek(13, tx_control), 0x7c21 | 2 << 1 | 1 << 4 | 3 << 7);
  EXPECT_EQ(static_cast<int16_t>(peek(13, tx_taps)), -4);
  EXPECT_EQ(peek(13, tx_taps + 4), 2000);
  ASSERT_EQ(hostos_retimer_mbox_request_count(0), before + 1);
  // The registers are written for lane 13, but the firmware is told channel 5 and the side code 2.
  EXPECT_EQ(last_request(0).at(1), 5u << 16 | 2u);
}

TEST_F(TxFirV0, SevenTapScalingAndPacing) {
  struct Case {
    const char *what;
    int16_t taps[7];
    uint16_t coeff[7];
  };
  // A coefficient is tap * 168 / divisor, where the divisor is the sum of the taps' absolute
  // values but at least 1000. So -500 alone gives -500 * 168 / 1000 = -84, stored as 512 - 84 =
  // 0x1ac, and -1 gives -0.168, which becomes 0.
  const Case cases[] = {
      {"1000 alone is full scale", {0, 0, 0, 1000, 0, 0, 0}, {0, 0, 0, 168, 0, 0, 0}},
      {"-1 truncates toward zero", {0, -1, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0}},
      {"2000 alone divides by its own sum", {0, 0, 0, 2000, 0, 0, 0}, {0, 0, 0, 168, 0, 0, 0}},
      {"-500 alone is -84 in nine bits", {0, 0, -500, 0, 0, 0, 0}, {0, 0, 0x1ac, 0, 0, 0, 0}},
      // 70,000 modulo 65,536 is 4,464: 10000 * 168 / 4464 = 376 = 0x178.
      {"the divisor is the sum modulo 65536", {10000, 10000, 10000, 10000, 10000, 10000, 10000},
       {0x178, 0x178, 0x178, 0x178, 0x178, 0x178, 0x178}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    poke(3, lut_control, 0x4);
    hostos_retimer_log_clear();
    hostos_retimer_log_enable(1);
    ASSERT_EQ(vega_tx_fir_7tap_lin_set(0, 3, VEGA_INTF_HTX, c.taps), 0);
    hostos_retimer_log_enable(0);
    const std::vector<hostos_retimer_access> w = accesses(at(3, coeff_port), 1);
    // Two writes go out per coefficient, a zero and then the value with its index and bit 15. For
    // -500 at index 2 the second write is 0x1ac + 0x2000 + 0x8000 = 0xa1ac.
    ASSERT_EQ(w.size(), 14u);
    for (uint32_t k = 0; k < 7; ++k) {
      EXPECT_EQ(w[2 * k].value, 0) << k;
      EXPECT_EQ(w[2 * k + 1].value, c.coeff[k] | k << 12 | 0x8000) << k;
      // Each strobe is followed by a 1 ms wait before the next coefficient goes out.
      if (k) {
        EXPECT_GE(w[2 * k].time_ns - w[2 * k - 1].time_ns, 1000000u) << k;
      }
    }
    EXPECT_EQ(peek(3, lut_control), 0x6);  // path 2, the LUT half bit kept
  }
}

TEST_F(TxFirV0, MessagesGoToTheDieWordAsPassed) {
  add_running_die(1);  // port 1 lives in bit 0 of the die word
  const uint16_t coeffs[7] = {0x0101, 0x0202, 0x0303, 0x0404, 0x0505, 0x0606, 0x0707};
  struct Case {
    uint32_t die;
    uint32_t ch;
    vega_intf_t intf;
  };
  for (const Case &c : {Case{1, 9, VEGA_INTF_LTX}, Case{0, 9, VEGA_INTF_HTX}, Case{1, 3, VEGA_INTF_HTX}}) {
    SCOPED_TRACE(testing::Message() << "die " << c.die << " ch " << c.ch);
    const uint32_t other = c.die ^ 1u;
    // Both dies' counts are taken first, so that a message sent to the wrong die shows up as well
    // as a missing one.
    const size_t mine = hostos_retimer_mbox_request_count(c.die), theirs = hostos_retimer_mbox_request_count(other);
    ASSERT_EQ(vega_tx_fir_7tap_lin_set_taps(c.die, c.ch, c.intf, coeffs, true), 0);
    ASSERT_EQ(hostos_retimer_mbox_request_count(c.die), mine + 2);
    EXPECT_EQ(hostos_retimer_mbox_request_count(other), theirs);
    const std::vector<uint32_t> seven = request(c.die, mine), set = request(c.die, mine + 1);
    // Word 1 holds the side in the top byte, the channel below it and coefficient 0 in the low
    // half. The other six follow two to a word, the lower index in the low half, as in 0x03030202.
    const uint32_t lane_bits = static_cast<uint32_t>(c.intf) << 24 | c.ch << 16;
    ASSERT_EQ(seven.size(), 5u);
    EXPECT_EQ(seven[0] & 0xffffffu, 0x2c0005u);
    EXPECT_EQ(std::vector<uint32_t>(seven.begin() + 1, seven.end()),
              (std::vector<uint32_t>{lane_bits | 0x0101, 0x03030202, 0x05050404, 0x07070606}));
    ASSERT_EQ(set.size(), 2u);
    EXPECT_EQ(set[0] & 0xffffffu, 0x1a0002u);
    // This message packs the side into the low bits, where the seven-tap message has it in the top
    // byte; the two layouts must not be mixed.
    EXPECT_EQ(set[1], c.ch << 16 | static_cast<uint32_t>(c.intf));
    // One number each, taken in turn.
    EXPECT_EQ(set[0] >> 24, ((seven[0] >> 24) + 1) & 0xff);
  }
  EXPECT_EQ(hostos_phyhost_lock_depth(1), 0);
}

TEST_F(TxFirV0, SevenTapReplyFaults) {
  const uint16_t coeffs[7] = {};
  struct Case {
    int kind;
    uint32_t arg;
    const char *text;  // with %u for the request number and, for the id cases, the reply's id
    bool ids;
  };
  // In the status row the reply carries the right id, so both numbers in the text are equal: a
  // status of 0 alone is enough for the refusal. 0x77 is printed as 119 and 0x30 as 48.
  const Case cases[] = {
      {HOSTOS_RETIMER_MBOX_WRONG_ID, 0x77, "Unexpected response from the f/w, req_id = %u, resp_id = 119\n", true},
      {HOSTOS_RETIMER_MBOX_STATUS, 0, "Unexpected response from the f/w, req_id = %u, resp_id = %u\n", true},
      {HOSTOS_RETIMER_MBOX_WRONG_TYPE, 0x30, "Response message does not match, resp_type = 48\n", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    hostos_phyhost_log_clear();
    hostos_retimer_mbox_fault(0, 0x2c, c.kind, c.arg, 1);
    EXPECT_EQ(vega_mcu_msg_7tap_coeffs_set(0, 1, VEGA_INTF_HTX, coeffs), -1);
    const uint32_t n = last_request(0).at(0) >> 24;
    char text[160];
    // The request number is passed twice for the format that prints two; formats with fewer places
    // ignore the surplus, as C allows.
    snprintf(text, sizeof text, c.text, n, n);
    EXPECT_EQ(log_count(std::string("vega_mcu_msg_7tap_coeffs_set: [CRITICAL]") + text), 1u);
  }
  // No firmware to take it: the send step's failure and its own text.
  hostos_phyhost_log_clear();
  // Mode 0 is not the application mode, so the send step gives up before a request reaches the
  // mailbox, which is why the count must stay put.
  hostos_retimer_poke(0, vreg::fw_mode, 0);
  const size_t before = hostos_retimer_mbox_request_count(0);
  EXPECT_EQ(vega_mcu_msg_7tap_coeffs_set(0, 1, VEGA_INTF_HTX, coeffs), -1);
  EXPECT_EQ(log_count("vega_mcu_msg_7tap_coeffs_set: [CRITICAL]Failed sending request to f/w\n"), 1u);
  EXPECT_EQ(hostos_retimer_mbox_request_count(0), before);
}

TEST_F(TxFirV0, SevenTapAllocationFailureUsesANumber) {
  const uint16_t coeffs[7] = {};
  const uint8_t first = vega_v0::next_request_number();
  const size_t before = hostos_retimer_mbox_request_count(0);
  vega_v0::payload_fail_next(1);
  EXPECT_EQ(vega_mcu_msg_7tap_coeffs_set(0, 1, VEGA_INTF_HTX, coeffs), -1);
  EXPECT_EQ(log_count("trvo_allocate_mem: [CRITICAL]malloc failed for g_vega_msg_payload size 360\n"), 1u);
  EXPECT_EQ(hostos_retimer_mbox_request_count(0), before);
  // The call draws its number before the allocation fails, and the number is used up all the same:
  // first above, first + 1 in the failed call, then first + 2 here. The cast keeps the sum in
  // eight bits, so 254 + 2 wraps to 0.
  EXPECT_EQ(vega_v0::next_request_number(), static_cast<uint8_t>(first + 2));
}

TEST_F(TxFirV0, FirSetReplyFaults) {
  struct Case {
    int kind;
    uint32_t arg;
    const char *text;
  };
  // A wrong id and a bad status share one text, and a wrong type has its own. Status 2 is an error
  // here, whereas vega_mcu_msg_vega_init answers 0 to it.
  const Case cases[] = {
      {HOSTOS_RETIMER_MBOX_WRONG_TYPE, 0x1c, "resp_type != VEGA_MCU_MSG_SET_TX_RESPONSE\n"},
      {HOSTOS_RETIMER_MBOX_WRONG_ID, 0x77, "Error sending message to FW\n"},
      {HOSTOS_RETIMER_MBOX_STATUS, 2, "Error sending message to FW\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    hostos_phyhost_log_clear();
    hostos_retimer_mbox_fault(0, 0x1a, c.kind, c.arg, 1);
    EXPECT_EQ(vega_mcu_msg_vega_tx_fir_set(0, 4, VEGA_INTF_HTX), -1);
    EXPECT_EQ(log_count(std::string("vega_mcu_msg_vega_tx_fir_set: [CRITICAL]") + c.text), 1u);
    EXPECT_EQ(logs().size(), 1u);
  }
  hostos_phyhost_log_clear();
  hostos_retimer_poke(0, vreg::fw_mode, 0);
  EXPECT_EQ(vega_mcu_msg_vega_tx_fir_set(0, 4, VEGA_INTF_HTX), -1);
  EXPECT_EQ(log_count("vega_mcu_msg_vega_tx_fir_set: [CRITICAL]Failed calling vega_msg_send\n"), 1u);
}

TEST_F(TxFirV0, SingleChannelDump) {
  const int16_t taps[5] = {-12, 140, -7, 1000, 2000};
  // The swing codes used in these tests print as 60 % plus 10 % per step: 0 is 60 %, this 4 is 100
  // % and the 5 below is 110 %. Code 7 prints as Unknown. LUT mode 2 is the 7-Tap Lin text.
  set_lane(2, 0x8000 | 2 << 1 | 1 << 3 | 1 << 6 | 4 << 7, true, taps);
  set_lane(8 + 2, 1 << 4 | 5 << 7, false, taps);
  capture_stream();
  ASSERT_EQ(vega_tx_fir_query_dump(0, 2, VEGA_INTF_HTX), 0);
  ASSERT_EQ(vega_tx_fir_query_dump(0, 2, VEGA_INTF_LTX), 0);
  // Codes other than 2 are headed "HTX FIR", receiver codes too (HRX reads the raised lane).
  ASSERT_EQ(vega_tx_fir_query_dump(0, 2, VEGA_INTF_HRX), 0);
  const std::string htx =
      "     2 | 7-Tap Lin |     True |     True |  False |      True |     -12 |      140 |       -7 | 1000 | 2000 |"
      "    100 %\n";
  const std::string ltx =
      "     2 | 3-Tap LUT |    False |    False |   True |     False |     -12 |      140 |       -7 | 1000 | 2000 |"
      "    110 %\n";
  EXPECT_EQ(stream_text(), "\nHTX FIR\n" + std::string(fir_heading) + htx + "\nLTX FIR\n" + fir_heading + ltx +
                               "\nHTX FIR\n" + fir_heading + ltx);

  // The nested query's lock fails: the row shows a zeroed record and the dump answers -1.
  capture_stream();
  // Here one lock is let through: the dump takes its own and the query inside it fails. A zeroed
  // record prints as 3-Tap LUT and 60 % because those are the texts of code 0.
  hostos_phyhost_ctl_fail(HOSTOS_PHYHOST_OP_LOCK, HOSTOS_PHYHOST_ANY_DIE, 1, 1, 1);
  EXPECT_EQ(vega_tx_fir_query_dump(0, 2, VEGA_INTF_HTX), -1);
  EXPECT_EQ(stream_text(), "\nHTX FIR\n" + std::string(fir_heading) +
                               "     2 | 3-Tap LUT |    False |    False |  False |     False |       0 |        0 |"
                               "        0 |    0 |    0 |     60 %\n");
}

TEST_F(TxFirV0, AllChannelsDump) {
  // The fifth value goes to the unsigned inner eye member, so the -1 here prints as 65535, while
  // the -1 that opens b is a signed tap and prints as -1.
  const int16_t a[5] = {5, 100, -3, 7, -1};
  const int16_t b[5] = {-1, 0, 1, 65, 66};
  // Lanes 0 and 15 are among the four set, so that a table starting or ending at the wrong lane,
  // or mixing up the sides, puts a row out of place. The other twelve lanes stay at zero.
  set_lane(0, 0x8000 | 3 << 1, false, b);                // HTX 0
  set_lane(6, 1 << 3 | 6 << 7, true, a);                 // HTX 6
  set_lane(8 + 1, 1 << 6 | 2 << 7, false, b);            // LTX 1
  set_lane(8 + 7, 1 << 1 | 1 << 4 | 7 << 7, false, a);  // LTX 7
  capture_stream();
  ASSERT_EQ(vega_tx_fir_query_dump_all(0), 0);
  auto zero = [](int ch) {
    return "     " + std::to_string(ch) +
           " | 3-Tap LUT |    False |    False |  False |     False |       0 |        0 |        0 |    0 |    0 |"
           "     60 %\n";
  };
  // The line side is printed first, although its lanes are the upper eight.
  std::string want = "\nLTX Taps\n" + std::string(fir_heading) + zero(0) +
                     "     1 | 3-Tap LUT |    False |    False |  False |      True |      -1 |        0 |        1 |"
                     "   65 |   66 |     80 %\n";
  for (int ch = 2; ch < 7; ++ch) want += zero(ch);
  want += "     7 |    Bypass |    False |    False |   True |     False |       5 |      100 |       -3 |    7 | "
          "65535 |  Unknown\n";
  want += "\nHTX Taps\n" + std::string(fir_heading) +
          "     0 | 7-Tap LUT |    False |    False |  False |     False |      -1 |        0 |        1 |   65 |   66 "
          "|     60 %\n";
  for (int ch = 1; ch < 6; ++ch) want += zero(ch);
  want += "     6 | 3-Tap LUT |     True |     True |  False |     False |       5 |      100 |       -3 |    7 | 65535 "
          "|    120 %\n";
  want += zero(7);
  EXPECT_EQ(stream_text(), want);
}

TEST_F(TxFirV0, SevenTapTable) {
  struct Coeff {
    uint32_t lane;
    uint32_t index;
    uint16_t value;
  };
  // 0x1ff is -1/168, 0x100 reads as 0, 0x1ac as -84/168.
  const Coeff set[] = {{0, 0, 0x1ff}, {1, 0, 0x100}, {2, 3, 0xa8}, {3, 6, 0x1ac}, {8 + 5, 1, 0x54}};
  for (const Coeff &c : set)
    vega_reg_write(0, at(c.lane, coeff_port), 0x8000u | c.index << 12 | c.value);
  const std::string head =
      "  Coeff | Channels\n"
      "        |    0  |     1 |     2 |     3 |      4|     5 |     6 |     7 \n"
      "  ------+-------+-------+-------+-------+-------+-------+-------+-------\n";
  const std::string z = "|  0.000";
  std::string htx = "HTX 7-TAP LIN Table\n" + head;
  htx += "      0 | -0.006" + z + z + z + z + z + z + z + "\n";
  htx += "      1 " + z + z + z + z + z + z + z + z + "\n";
  htx += "      2 " + z + z + z + z + z + z + z + z + "\n";
  htx += "      3 " + z + z + "|  1.000" + z + z + z + z + z + "\n";
  htx += "      4 " + z + z + z + z + z + z + z + z + "\n";
  htx += "      5 " + z + z + z + z + z + z + z + z + "\n";
  htx += "      6 " + z + z + z + "| -0.500" + z + z + z + z + "\n";
  std::string ltx = "LTX 7-TAP LIN Table\n" + head;
  for (int k = 0; k < 7; ++k) {
    ltx += "      " + std::to_string(k) + " " + z + z + z + z + z + (k == 1 ? "|  0.500" : z) + z + z + "\n";
  }
  capture_stream();
  ASSERT_EQ(vega_tx_fir_7tap_lin_query_dump(0, VEGA_INTF_HTX), 0);
  ASSERT_EQ(vega_tx_fir_7tap_lin_query_dump(0, VEGA_INTF_LTX), 0);
  // Code 1 names the host side, code 4 the line side; a value outside the four codes is refused unprinted.
  ASSERT_EQ(vega_tx_fir_7tap_lin_query_dump(0, VEGA_INTF_LRX), 0);
  ASSERT_EQ(vega_tx_fir_7tap_lin_query_dump(0, VEGA_INTF_HRX), 0);
  ASSERT_EQ(vega_tx_fir_7tap_lin_query_dump(0, static_cast<vega_intf_t>(16)), -1);
  EXPECT_EQ(stream_text(), htx + ltx + htx + ltx);

  // What the direct write stores reads back: -500 and 1000 over their sum of 1500 are -56 and 112 of 168.
  const int16_t taps[7] = {0, 0, -500, 1000, 0, 0, 0};
  ASSERT_EQ(vega_tx_fir_7tap_lin_set(0, 6, VEGA_INTF_HTX, taps), 0);
  capture_stream();
  ASSERT_EQ(vega_tx_fir_7tap_lin_query_dump(0, VEGA_INTF_HTX), 0);
  const std::string text = stream_text();
  EXPECT_NE(text.find("      2 " + z + z + z + z + z + z + "| -0.333" + z + "\n"), std::string::npos);
  // Row 3 still shows lane 2's 1.000 from before: the set call replaced the coefficients of lane 6
  // alone.
  EXPECT_NE(text.find("      3 " + z + z + "|  1.000" + z + z + z + "|  0.667" + z + "\n"), std::string::npos);
}

TEST_F(TxFirV0, ThreeTapTable) {
  uint8_t entries[128];
  // The cast wraps at 256, so the pairs checked below can be worked out: entry 63 is 190 = 0xbe,
  // entry 64 is 193 = 0xc1 and entry 127 is 382 - 256 = 126 = 0x7e.
  for (int e = 0; e < 128; ++e) entries[e] = static_cast<uint8_t>(e * 3 + 1);
  ASSERT_EQ(hostos_retimer_lut3(0, 8, 4, entries), 0);
  struct Case {
    uint16_t control;
    const char *labels;
  };
  // Bit 2 of the LUT control picks the half in use. It changes which column is headed On, not the
  // order in which the halves are printed.
  for (const Case &c : {Case{0x0, "Offset |   On |  Off\n"}, Case{0x4, "Offset |  Off |   On\n"}}) {
    SCOPED_TRACE(c.labels);
    poke(4, lut_control, c.control);
    hostos_retimer_log_clear();
    hostos_retimer_log_enable(1);
    capture_stream();
    vega_tx_fir_3tap_lut_query_dump(0, 4, VEGA_INTF_HTX);
    hostos_retimer_log_enable(0);
    const std::string text = stream_text();
    const std::string head = std::string("HTX 3-Tap LUT Channel 4\n-------+------+------\n") + c.labels +
                             "-------+------+------\n";
    ASSERT_EQ(text.substr(0, head.size()), head);
    // Offset k shows entry k beside entry k + 64.
    EXPECT_NE(text.find("     0 |    1 |   c1\n     1 |    4 |   c4\n"), std::string::npos);
    EXPECT_NE(text.find("    63 |   be |   7e\n\n"), std::string::npos);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4 + 64 + 1);
    // Three register operations per entry: two read-modify-writes of the address and a read of the data.
    EXPECT_EQ(accesses(at(4, lut_addr), 1).size(), 256u);
    EXPECT_EQ(accesses(at(4, lut_addr), 0).size(), 256u);
    EXPECT_EQ(accesses(at(4, lut_data), 0).size(), 128u);
  }
  // The line side's heading; a failed lock is reported and the dump made, with no unlock after it.
  capture_stream();
  hostos_phyhost_ctl_fail(HOSTOS_PHYHOST_OP_LOCK, HOSTOS_PHYHOST_ANY_DIE, 1, 0, 1);
  vega_tx_fir_3tap_lut_query_dump(0, 4, VEGA_INTF_LTX);
  EXPECT_EQ(stream_text().substr(0, 24), "LTX 3-Tap LUT Channel 4\n");
  EXPECT_EQ(log_count("vega_lock: [CRITICAL]Could not obtain lock on die 0\n"), 1u);
  // An unlock without a matching lock would count as an underflow in the host model.
  EXPECT_EQ(hostos_phyhost_underflows(), 0u);
}

TEST_F(TxFirV0, NoUnlockAfterAFailedLock) {
  const int16_t taps[7] = {0, 0, 0, 1000, 0, 0, 0};
  const uint16_t coeffs[7] = {};
  vega_tx_fir_t fir{};
  // The calls capture taps, coeffs and fir by reference, which holds because the list is run
  // before this function returns. A new TX FIR call that takes the die lock belongs in this list.
  const std::vector<vegatest::LockOp> ops = {
      {"vega_tx_fir_query", [&] { vega_tx_fir_query(0, 1, VEGA_INTF_HTX, &fir); }},
      {"vega_tx_fir_set", [&] { vega_tx_fir_set(0, 1, VEGA_INTF_HTX, &fir); }},
      {"vega_tx_fir_7tap_lin_set", [&] { vega_tx_fir_7tap_lin_set(0, 1, VEGA_INTF_HTX, taps); }},
      {"vega_tx_fir_7tap_lin_set_taps", [&] { vega_tx_fir_7tap_lin_set_taps(0, 1, VEGA_INTF_HTX, coeffs, true); }},
      {"vega_tx_fir_query_dump", [] { vega_tx_fir_query_dump(0, 1, VEGA_INTF_LTX); }},
      {"vega_tx_fir_query_dump_all", [] { vega_tx_fir_query_dump_all(0); }},
      {"vega_tx_fir_7tap_lin_query_dump", [] { vega_tx_fir_7tap_lin_query_dump(0, VEGA_INTF_HTX); }},
      {"vega_tx_fir_3tap_lut_query_dump", [] { vega_tx_fir_3tap_lut_query_dump(0, 1, VEGA_INTF_HTX); }},
  };
  ctx_.log_cb = nullptr;
  vegatest::expect_no_unlock_after_failed_lock(ops, [] {});
}

}  // namespace
