// The older build's numbered mailbox: request numbers, the receive step's bounds and texts, the buffer-address
// request and the request payload buffer.
#include <string>
#include <vector>

#include "core/mbox.h"
#include "hostos/clock/clock.h"
#include "core/variant.h"
#include "vega/vega_v0.h"
#include "vega_test.h"

namespace {

// A fresh process: the counter starts at 0 with the library, so the first request carries 0 and the 257th too.
LC_CHILD(v0_request_numbers) {
  // The exit code tells the parent which step failed: 2 for the start, 3 for a request, 10 to 13
  // for a wrong header.
  zerud_sdk_ctx ctx{};
  if (vegatest::start_older_die_in_child(ctx)) return 2;
  // The number is eight bits wide, so 257 requests are the fewest that show it wrap: the last has
  // index 256, and 256 & 0xff is 0.
  for (int i = 0; i < 257; ++i) {
    uint32_t addr = 0;
    uint16_t size = 0;
    if (vega_mcu_get_buffer_address(0, 1, &addr, &size) != 0) return 3;
  }
  // The first two numbers, the last before the wrap and the first after it.
  for (size_t i : {size_t{0}, size_t{1}, size_t{255}, size_t{256}}) {
    const std::vector<uint32_t> req = vegatest::mbox_request(0, i);
    // A header holds the number in its top byte, then the type 0x08, then the length in words with
    // the header counted. Index 255 gives 0xff080002 and index 256 gives 0x00080002. The size is
    // tested first, so a missing request is never indexed.
    if (req.size() != 2 || req[0] != ((i & 0xffu) << 24 | 0x08u << 16 | 2u)) return 10 + static_cast<int>(i & 3);
  }
  zerud_sdk_register_cb(nullptr, nullptr, nullptr);
  return 0;
}

class MailboxV0 : public vegatest::VegaTest {
 protected:
  void inject(std::initializer_list<uint16_t> entries) {
    const std::vector<uint16_t> v(entries);
    hostos_retimer_mbox_inject(0, v.data(), v.size());
  }
  // Fractions are cut off, yet a span of at least 8000 ms still measures at least 8000, so the
  // lower bound in the time-out test holds.
  static uint64_t now_ms() { return hostos_clock_mono_ns() / 1000000u; }
};

// Needs its own process because the counter belongs to the library and other tests in this one may
// have advanced it.
TEST_F(MailboxV0, RequestNumbersStartAtZeroAndWrapInAFreshProcess) {
  EXPECT_EQ(lctest::run_child("v0_request_numbers"), 0);
}

TEST_F(MailboxV0, EveryRequestTakesTheNextNumber) {
  uint32_t addr = 0;
  uint16_t size = 0;
  ASSERT_EQ(vega_mcu_get_buffer_address(0, 1, &addr, &size), 0);
  ASSERT_EQ(vega_mcu_get_buffer_address(0, 1, &addr, &size), 0);
  // The starting number depends on what ran before, so only the step is checked. The mask covers
  // 255 followed by 0.
  const uint32_t first = vegatest::mbox_request(0, 0).at(0) >> 24;
  EXPECT_EQ(vegatest::mbox_request(0, 1).at(0) >> 24, (first + 1) & 0xffu);
}

// One message and its expected outcome. Entries are 16-bit halves, high half first, so 0xaaaa,
// 0x0001 makes 0xaaaa0001. In the first pair 0x1203 is id 0x12 and type 0x03, and the second entry
// counts words including header and status: 4 means two payload words.
struct RecvCase {
  const char *what;
  std::vector<uint16_t> entries;  // what the FIFO holds
  uint16_t capacity;
  int rc;
  uint32_t status;
  std::vector<uint32_t> payload;  // buffer contents afterwards (from index 0)
  std::vector<std::string> texts;
};

TEST_F(MailboxV0, ReceiveStep) {
  // Type 0x03 carries a status word and yields 0 when the message is too short to hold one; types
  // 0x09, 0x10 and 0x15 carry none and yield 1. In the over-capacity case, 5 words less header and
  // status leave three for a buffer of two, so 33 is dropped but status 1 stands.
  const std::vector<RecvCase> cases = {
      {"count 0", {0x1203, 0}, 4, 0, 0, {0, 0}, {}},
      {"count 1", {0x1203, 1}, 4, 0, 0, {0, 0}, {}},
      {"count 1 without status word", {0x1209, 1}, 4, 0, 1, {0, 0}, {}},
      {"type 0x10", {0x1210, 1}, 4, 0, 1, {0, 0}, {}},
      {"type 0x15", {0x1215, 0}, 4, 0, 1, {0, 0}, {}},
      {"status and two words", {0x1203, 4, 0, 1, 0xaaaa, 0x0001, 0xbbbb, 0x0002}, 4, 0, 1, {0xaaaa0001, 0xbbbb0002},
       {}},
      {"no status word for 0x09", {0x1209, 3, 0x2001, 0, 0, 0x400}, 4, 0, 1, {0x20010000, 0x400}, {}},
      {"over capacity keeps what fitted",
       {0x1203, 5, 0, 1, 0, 11, 0, 22, 0, 33},
       2,
       -1,
       1,
       {11, 22},
       {"vega_msg_recv: [CRITICAL]Payload is bigger than the allocated response buffer\n"}},
      {"a later word never comes",
       {0x1203, 4, 0, 1, 0, 11},
       4,
       -1,
       1,
       {11, 0},
       {"vega_mcu_wait_mbox: [CRITICAL]Timed out waiting for MCU to clear mailbox\n",
        "vega_msg_recv: [CRITICAL]Failed receiving messave from MCU\n"}},
  };
  for (const RecvCase &c : cases) {
    SCOPED_TRACE(c.what);
    hostos_phyhost_log_clear();
    hostos_retimer_mbox_inject(0, c.entries.data(), c.entries.size());
    // Zeroed so that a zero in the expected payload shows the word was not written. No case may
    // have a capacity above these four words.
    uint32_t words[4] = {};
    uint8_t id = 0, type = 0;
    uint16_t length = 0;
    // No case expects 99, so a match proves that the receive step set the status, even for a
    // message without one.
    uint32_t status = 99;
    EXPECT_EQ(vega_v0::vega_msg_recv(0, words, c.capacity, &id, &type, &length, &status), c.rc);
    EXPECT_EQ(id, 0x12);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(std::vector<uint32_t>(words, words + c.payload.size()), c.payload);
    for (const std::string &t : c.texts) EXPECT_EQ(log_count(t), 1u) << t;
    if (c.texts.empty()) {
      EXPECT_TRUE(logs().empty());
    }
    // Entries left behind by a failed case would otherwise be taken for the next case's header.
    vega_mcu_flush_tx_mailbox(0);
  }
}

TEST_F(MailboxV0, HeaderTimeOutAfterTheBudgetWithTheHealthReport) {
  hostos_retimer_loop_counter(0, 5, 0);  // a stuck firmware: the health check reports it
  uint32_t words[2] = {};
  uint8_t id = 0, type = 0;
  uint16_t length = 0;
  uint32_t status = 7;
  const uint64_t t0 = now_ms();
  EXPECT_EQ(vega_v0::vega_msg_recv(0, words, 2, &id, &type, &length, &status), -1);
  // The budget is 1600 polls of 5 ms, 8000 ms in all, and the upper bound allows 1000 ms more.
  EXPECT_GE(now_ms() - t0, 1600u * 5);
  EXPECT_LT(now_ms() - t0, 1600u * 5 + 1000);  // the health check's own polls on top
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(log_count("vega_mcu_wait_mbox: [CRITICAL]Timed out waiting for MCU to clear mailbox\n"), 1u);
  EXPECT_EQ(log_count("not running ok"), 1u);
  // A missing header is reported by the wait alone; the receive step adds its own text only when a
  // later word fails to arrive.
  EXPECT_EQ(log_count("Failed receiving"), 0u);
}

TEST_F(MailboxV0, LevelStuckAtOneFailsWithinTheBudget) {
  hostos_retimer_mbox_stick_levels(0, -1, 1);
  uint32_t words[2] = {};
  uint8_t id = 0, type = 0;
  uint16_t length = 0;
  uint32_t status = 0;
  // The read count is cumulative, so the test takes a difference. It bounds polls instead of time:
  // at most 1700, which a wait that restarted its budget would exceed.
  const uint64_t reads0 = hostos_retimer_addr_count(0, vreg::mbox_status, 0);
  EXPECT_EQ(vega_v0::vega_msg_recv(0, words, 2, &id, &type, &length, &status), -1);
  EXPECT_LE(hostos_retimer_addr_count(0, vreg::mbox_status, 0) - reads0, 1600u + 100);
  EXPECT_EQ(log_count("Timed out waiting for MCU to clear mailbox"), 1u);
}

TEST_F(MailboxV0, BufferAddress) {
  hostos_retimer_mbox_staging(0, 0x20010000, 1024);
  uint32_t addr = 0;
  uint16_t size = 0;
  ASSERT_EQ(vega_mcu_get_buffer_address(0, 1, &addr, &size), 0);
  EXPECT_EQ(addr, 0x20010000u);
  // The 1024 bytes of staging come back as 256 words of four bytes.
  EXPECT_EQ(size, 256u);

  struct Bad {
    int kind;
    uint32_t arg;
  };
  for (const Bad &b : {Bad{HOSTOS_RETIMER_MBOX_WRONG_ID, 0x77}, Bad{HOSTOS_RETIMER_MBOX_WRONG_TYPE, 0x03},
                       Bad{HOSTOS_RETIMER_MBOX_SILENCE, 0}}) {
    SCOPED_TRACE(b.kind);
    hostos_phyhost_log_clear();
    // Arms one fault for type 0x08, the buffer-address request, so each pass meets a single bad
    // answer.
    hostos_retimer_mbox_fault(0, 0x08, b.kind, b.arg, 1);
    // Marker values: a failed request must leave both outputs as the caller had them.
    addr = 0xdead;
    size = 0xbeef;
    EXPECT_EQ(vega_mcu_get_buffer_address(0, 1, &addr, &size), -1);
    EXPECT_EQ(addr, 0xdeadu);
    EXPECT_EQ(size, 0xbeefu);
    if (b.kind != HOSTOS_RETIMER_MBOX_SILENCE) {
      EXPECT_TRUE(logs().empty());  // the older request fails silently
    }
  }
  // Without a log callback a time-out is silent too.
  hostos_phyhost_log_clear();
  ctx_.log_cb = nullptr;
  hostos_retimer_mbox_fault(0, 0x08, HOSTOS_RETIMER_MBOX_SILENCE, 0, 1);
  EXPECT_EQ(vega_mcu_get_buffer_address(0, 1, &addr, &size), -1);
  EXPECT_EQ(hostos_phyhost_log_count(), 0u);
}

TEST_F(MailboxV0, PayloadBufferIsZeroedAndAFailedAllocationIsReported) {
  {
    // The inner scope releases this buffer before the failure is armed. The null check has to stop
    // the test, since the loop reads through the pointer.
    vega_v0::PayloadBuffer buf;
    ASSERT_NE(buf.words(), nullptr);
    for (uint16_t i = 0; i < vega_v0::PayloadBuffer::capacity; ++i) EXPECT_EQ(buf.words()[i], 0u) << i;
  }
  vega_v0::payload_fail_next(1);
  {
    vega_v0::PayloadBuffer buf;
    // A null words() is how a caller learns of the failure; the constructor itself does not throw.
    EXPECT_EQ(buf.words(), nullptr);
  }
  EXPECT_EQ(log_count("trvo_allocate_mem: [CRITICAL]malloc failed for g_vega_msg_payload size 360\n"), 1u);
  vega_v0::PayloadBuffer again;
  // The armed failure covered one allocation, so the next one succeeds.
  EXPECT_NE(again.words(), nullptr);
}

}  // namespace
