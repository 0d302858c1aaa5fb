// The older build's MCU memory requests, the info block read, and the histogram and crossbar requests.
#include <string>
#include <vector>

#include "vega/vega_v0.h"
#include "vega_test.h"

namespace {

// Checks the mailbox messages of the MCU calls by looking at both ends: the words that reached a
// die, and what the caller got back in return codes, output arrays and printed or logged text.
// Requests are kept per die and read by index, so tests either count them first or start from
// none. A request's first word holds the word count in its low byte, the message type in bits 16
// to 23 and the request id in the top byte. Failures are produced by arming a mailbox fault just
// before the call under test.
class MessagesV0 : public vegatest::VegaTest {
 protected:
  static std::vector<uint32_t> request(uint32_t die, size_t i) { return vegatest::mbox_request(die, i); }
};

TEST_F(MessagesV0, MemorySetAndGet) {
  const uint32_t out[3] = {0x11, 0x22, 0x33};
  ASSERT_EQ(vega_mcu_memory_set(0, 0x20001000, out, 3), 0);
  std::vector<uint32_t> req = request(0, 0);
  ASSERT_EQ(req.size(), 6u);
  // The top byte is masked off because it carries the request id. What remains is type 0 and six
  // words: three ahead of the data plus the three data words.
  EXPECT_EQ(req[0] & 0x00ffffffu, 0x000006u);
  // The length travels in bytes, so three words are sent as 12.
  EXPECT_EQ(req[2], 12u);
  uint32_t back[3] = {};
  ASSERT_EQ(vega_mcu_memory_get(0, 0x20001000, back, 3), 0);
  EXPECT_EQ(std::vector<uint32_t>(back, back + 3), std::vector<uint32_t>(out, out + 3));
  EXPECT_EQ(request(0, 1).at(0) & 0x00ffffffu, 0x020003u);

  // 253 words would wrap the header's 8-bit count: refused, nothing sent.
  std::vector<uint32_t> many(253, 1);
  // The three leading words bring 253 data words to 256, which an 8-bit count would hold as 0. The
  // request count stays at the two sent above.
  EXPECT_EQ(vega_mcu_memory_set(0, 0x20001000, many.data(), 253), -1);
  EXPECT_EQ(hostos_retimer_mbox_request_count(0), 2u);
}

// One armed fault and the log line it must cause. The type chooses both the message to disturb and
// the call to make, 0x02 being the read and 0x00 the write; arg is the false id, false type or
// status, depending on kind.
struct FailCase {
  uint8_t type;
  int kind;
  uint32_t arg;
  std::string text;
};

TEST_F(MessagesV0, MemoryFailureTexts) {
  const std::vector<FailCase> cases = {
      {0x02, HOSTOS_RETIMER_MBOX_WRONG_ID, 0x99, "vega_mcu_memory_get: [CRITICAL]Memory read returned error\n"},
      {0x02, HOSTOS_RETIMER_MBOX_STATUS, 0, "vega_mcu_memory_get: [CRITICAL]Unexpected return code from memory read\n"},
      {0x02, HOSTOS_RETIMER_MBOX_WRONG_TYPE, 0x05, "vega_mcu_memory_get: [CRITICAL]Invalid response from memory read\n"},
      {0x00, HOSTOS_RETIMER_MBOX_WRONG_TYPE, 0x05,
       "vega_mcu_memory_set: [CRITICAL]resp_type != MSG_WRITE_MEMORY: resp_type = 5\n"},
      {0x00, HOSTOS_RETIMER_MBOX_STATUS, 2, "vega_mcu_memory_set: [CRITICAL]error return code from payload: rc = 2\n"},
  };
  for (const FailCase &c : cases) {
    SCOPED_TRACE(c.text);
    // Clearing the log for each case keeps the count of 1 tied to this call alone.
    hostos_phyhost_log_clear();
    hostos_retimer_mbox_fault(0, c.type, c.kind, c.arg, 1);
    uint32_t w[2] = {1, 2};
    const int rc = c.type == 0x02 ? vega_mcu_memory_get(0, 0x20001000, w, 2) : vega_mcu_memory_set(0, 0x20001000, w, 2);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(log_count(c.text), 1u);
  }
  hostos_phyhost_log_clear();
  hostos_retimer_mbox_fault(0, 0x00, HOSTOS_RETIMER_MBOX_WRONG_ID, 0x99, 1);
  uint32_t w[1] = {1};
  EXPECT_EQ(vega_mcu_memory_set(0, 0x20001000, w, 1), -1);
  // The log line quotes the id that was sent, which the test does not know beforehand, so it is
  // taken from the top byte of the newest request.
  const uint32_t n = request(0, hostos_retimer_mbox_request_count(0) - 1).at(0) >> 24;
  char text[128];
  snprintf(text, sizeof text, "vega_mcu_memory_set: [CRITICAL]req_id does not equal the resp_id: 0x%x != 0x99\n", n);
  EXPECT_EQ(log_count(text), 1u);
}

TEST_F(MessagesV0, InfoBlockSizes) {
  struct Case {
    uint32_t size;
    int rc;
    bool zeroed;
  };
  // Sizes 12 and 16 are accepted, as the size word and two addresses fill 12 bytes. Of the refused
  // sizes, 8 and 4 clear the output while 20 and 2 leave it alone, so a caller cannot rely on
  // zeros after a failure.
  for (const Case &c : {Case{16, 0, false}, Case{12, 0, false}, Case{20, -1, false}, Case{8, -1, true},
                        Case{4, -1, true}, Case{2, -1, false}}) {
    hostos_retimer_fw_info_set(0, 0x0100, c.size);
    const uint32_t block[3] = {c.size, 0x2003c000, 0x2003e000};
    // The block is written after the size has been set, so that its first three words are known:
    // the size itself and the two addresses expected back.
    ASSERT_EQ(hostos_retimer_mcu_write(0, 0x5ff80100, block, 3), 0);
    // The sevens tell an untouched output apart from a zeroed one.
    uint32_t out[2] = {7, 7};
    EXPECT_EQ(vega_mcu_fw_info_query(0, out), c.rc) << c.size;
    if (c.rc == 0) {
      EXPECT_EQ(out[0], 0x2003c000u);
      EXPECT_EQ(out[1], 0x2003e000u);
    } else {
      EXPECT_EQ(out[0], c.zeroed ? 0u : 7u) << c.size;
      EXPECT_EQ(out[1], c.zeroed ? 0u : 7u) << c.size;
    }
  }
  hostos_retimer_poke(0, vreg::fw_info_offset, 0);
  uint32_t out[2] = {7, 7};
  EXPECT_EQ(vega_mcu_fw_info_query(0, out), -1);
  EXPECT_EQ(out[0], 7u);
}

TEST_F(MessagesV0, HistogramChannelsGoToTheirDies) {
  // The requests below land on dies 1 and 2 as well, so both must be running first.
  for (uint32_t die : {1u, 2u}) add_running_die(die);
  struct Case {
    uint32_t channel, die, sent_channel;
  };
  // Channels count from 1 with eight to a die: 12 becomes channel 4 of die 1, 17 becomes channel 1
  // of die 2, and 8 is still channel 8 of die 0. The call names die 2 in each case, so the channel
  // decides where the request goes.
  for (const Case &c : {Case{12, 1, 4}, Case{8, 0, 8}, Case{17, 2, 1}}) {
    uint32_t bins[160] = {};
    const size_t before = hostos_retimer_mbox_request_count(c.die);
    ASSERT_EQ(vega_mcu_dsp_get_histogram(2, c.channel, 0, 0xabc, bins), 0) << c.channel;
    ASSERT_EQ(hostos_retimer_mbox_request_count(c.die), before + 1) << c.channel;
    const std::vector<uint32_t> req = request(c.die, before);
    ASSERT_EQ(req.size(), 3u);
    EXPECT_EQ(req[0] & 0x00ffffffu, 0x180003u);
    EXPECT_EQ(req[1], c.sent_channel);
    EXPECT_EQ(req[2], 0xabcu);
  }
}

TEST_F(MessagesV0, HistogramScalesTheBinsItGot) {
  const uint32_t got[7] = {1, 2, 3, 4, 5, 6, 7};
  hostos_retimer_hist_bins(0, 3, 0, got, 7);  // word count 10: header, status, return code, seven bins
  std::vector<uint32_t> bins(160, 0xfeed);
  ASSERT_EQ(vega_mcu_dsp_get_histogram(0, 3, 0, 0, bins.data()), 0);
  // Each bin comes back times 16, so the seventh, 7, is returned as 112.
  for (uint32_t k = 0; k < 7; ++k) EXPECT_EQ(bins[k], 16 * got[k]) << k;
  // Ten entries are written, as many as the reply has words, though only seven hold bins. The
  // remaining three are zeroed, and the 0xfeed marks from entry 10 on must survive.
  for (uint32_t k = 7; k < 10; ++k) EXPECT_EQ(bins[k], 0u) << k;
  for (uint32_t k = 10; k < 160; ++k) EXPECT_EQ(bins[k], 0xfeedu) << k;

  capture_buffer(4096);
  // A nonzero return code in the payload, here 5, is only reported in the text; the call still
  // returns 0. The three failures after it return -1.
  hostos_retimer_hist_bins(0, 3, 5, got, 2);
  EXPECT_EQ(vega_mcu_dsp_get_histogram(0, 3, 0, 0, bins.data()), 0);
  // Answering with the request's own type 0x18 is a mismatch too, since the reply is expected to
  // carry a different type.
  hostos_retimer_mbox_fault(0, 0x18, HOSTOS_RETIMER_MBOX_WRONG_TYPE, 0x18, 1);
  EXPECT_EQ(vega_mcu_dsp_get_histogram(0, 3, 0, 0, bins.data()), -1);
  hostos_retimer_mbox_fault(0, 0x18, HOSTOS_RETIMER_MBOX_WRONG_ID, 0x99, 1);
  EXPECT_EQ(vega_mcu_dsp_get_histogram(0, 3, 0, 0, bins.data()), -1);
  hostos_retimer_poke(0, vreg::fw_mode, 0xBCDD);
  EXPECT_EQ(vega_mcu_dsp_get_histogram(0, 3, 0, 0, bins.data()), -1);
  EXPECT_EQ(buffer_text(),
            "Payload return code is not ZERUD_OK\nResponse type does not match expected resp_type\n"
            "Response ID does not match request\nFW must be in Application mode\n");
}

TEST_F(MessagesV0, CrossbarMapsAndTheirDie) {
  add_running_die(1);
  const uint8_t a[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const uint8_t b[8] = {9, 10, 11, 12, 13, 14, 15, 16};
  ASSERT_EQ(vega_mcu_msg_xbar_set(0, a, b), 0);
  uint32_t map_a = 0, map_b = 0;
  ASSERT_EQ(hostos_retimer_xbar_maps(1, &map_a, &map_b), 0);
  // Each lane takes four bits, lane 0 lowest. Both arrays give the same map because the second
  // one's sources 9 to 16 are stored as 1 to 8.
  EXPECT_EQ(map_a, 0x87654321u);
  EXPECT_EQ(map_b, 0x87654321u);
  // The call names die 0, yet the message belongs to die 1, and die 0 must see no request.
  EXPECT_EQ(hostos_retimer_mbox_request_count(0), 0u);
  // The reply was read: nothing waits in the receive FIFO.
  uint16_t level = 0xffff;
  ASSERT_EQ(hostos_retimer_reg_read(1, vreg::mbox_status, &level), 0);
  EXPECT_EQ(level >> 8 & 0x1f, 0);

  hostos_retimer_poke(0, vreg::package, 0x0001);  // half-lane package: lanes 0-3 stay 0
  ASSERT_EQ(vega_mcu_msg_xbar_set(0, a, b), 0);
  ASSERT_EQ(hostos_retimer_xbar_maps(1, &map_a, &map_b), 0);
  EXPECT_EQ(map_a, 0x87650000u);
  EXPECT_EQ(map_b, 0x87650000u);
}

}  // namespace
