// The mailbox: requests and replies through the simulated firmware, its waits and bounds, the reply checks and
// their texts, and what bad replies do.
#include <string>
#include <vector>

#include "core/mbox.h"
#include "hostos/clock/clock.h"
#include "vega_test.h"

namespace {

// Drives the mailbox from both ends: library calls send requests, and the simulated firmware
// answers them, properly or with a fault set beforehand. A send checks the firmware mode, drains
// stale replies, then writes the request as 16-bit FIFO entries; the receive side waits for the
// reply and checks its length, id, type and status. The tests compare the recorded requests, the
// log texts, the register traffic and the virtual time spent. Faults and stuck levels have to be
// set before the call they are meant to hit, and several tests end with a normal call to show that
// nothing was left behind.
class Mailbox : public vegatest::VegaTest {
 protected:
  static std::vector<uint32_t> request(size_t i) { return vegatest::completed_mbox_request(i); }
  // Adds up the accesses in both directions at the three FIFO addresses, so 0 shows that no entry
  // went in or out.
  uint64_t fifo_accesses() {
    uint64_t n = 0;
    for (uint32_t a : {0x1ee00bu, 0x1ee400u, 0x1ee800u})
      n += hostos_retimer_addr_count(0, a, 0) + hostos_retimer_addr_count(0, a, 1);
    return n;
  }
  // Milliseconds of the simulated clock, which is what lets the tests demand exact timeouts.
  static uint64_t now_ms() { return hostos_clock_mono_ns() / 1000000u; }
};

TEST_F(Mailbox, ClosedWithoutFirmware) {
  hostos_retimer_poke(0, vreg::fw_mode, 0);
  uint32_t w[4];
  EXPECT_EQ(vega_mcu_memory_get(0, 0x20000000, w, 4), -1);
  EXPECT_EQ(vega_mcu_memory_set(0, 0x20000000, w, 4), -1);
  // The mode has to be checked before the FIFOs are used, so a refused request leaves no trace in
  // them.
  EXPECT_EQ(fifo_accesses(), 0u);
  EXPECT_EQ(log_count("vega_msg_send: [CRITICAL]Not in application or upgrade mode, MCU can't handle messages\n"),
            2u);
  for (uint16_t mode : {0xBCDD, 0xBCEE}) {
    hostos_retimer_poke(0, vreg::fw_mode, mode);
    EXPECT_EQ(vega_mcu_memory_get(0, 0x20000000, w, 4), 0) << std::hex << mode;
  }
}

TEST_F(Mailbox, MemoryRoundTripUpToTheLargestWrite) {
  // One word more than the largest write, for the refusal at the end.
  std::vector<uint32_t> out(253), back(253);
  for (size_t i = 0; i < out.size(); ++i) out[i] = 0x10000u * static_cast<uint32_t>(i) + 7;
  ASSERT_EQ(vega_mcu_memory_set(0, 0x20001000, out.data(), 252), 0);
  ASSERT_EQ(hostos_retimer_mbox_request_count(0), 1u);
  // The 255 words are the header, the address, the byte count and 252 data words. In the header
  // 0xDA0000FF, DA is the message id, the next 00 the type and FF the length in words, the header
  // included.
  std::vector<uint32_t> req = request(0);
  ASSERT_EQ(req.size(), 255u);
  EXPECT_EQ(req[0], 0xDA0000FFu);
  EXPECT_EQ(req[1], 0x20001000u);
  EXPECT_EQ(req[2], 252u * 4);
  EXPECT_EQ(req[254], out[251]);
  ASSERT_EQ(vega_mcu_memory_get(0, 0x20001000, back.data(), 252), 0);
  EXPECT_EQ(request(1), (std::vector<uint32_t>{0xDA020003u, 0x20001000u, 252u * 4}));
  back.resize(252);
  out.resize(252);
  EXPECT_EQ(back, out);
  // 253 words would wrap the 8-bit length: refused before anything is sent.
  out.resize(253);
  // With the header, address and byte count, 253 data words make 256, which is 0 in eight bits.
  EXPECT_EQ(vega_mcu_memory_set(0, 0x20001000, out.data(), 253), -1);
  EXPECT_EQ(hostos_retimer_mbox_request_count(0), 2u);
  EXPECT_EQ(vega_mcu_memory_set(0, 0x20001000, nullptr, 1), -1);
}

TEST_F(Mailbox, OverlongReplyIsRefusedAndDrainedByTheNextSend) {
  // The reply gets one word more than was asked for, so it cannot fit the four slots.
  hostos_retimer_mbox_fault(0, 0x02, HOSTOS_RETIMER_MBOX_EXTRA, 1, 1);
  const uint32_t words[4] = {1, 2, 3, 4};
  ASSERT_EQ(hostos_retimer_mcu_write(0, 0x20000100, words, 4), 0);
  uint32_t got[4] = {};
  EXPECT_EQ(vega_mcu_memory_get(0, 0x20000100, got, 4), -1);
  EXPECT_EQ(log_count("vega_msg_recv: [CRITICAL]Payload is bigger than the allocated response buffer, payload "
                      "size = 4, max = 4\n"),
            1u);
  EXPECT_NE(hostos_retimer_peek(0, vreg::mbox_status), 0xffff);
  // Part of the refused reply is still waiting, and without the drain at the start of this send it
  // would be taken for the new answer.
  EXPECT_EQ(vega_mcu_memory_get(0, 0x20000100, got, 4), 0);
  EXPECT_EQ(std::vector<uint32_t>(got, got + 4), std::vector<uint32_t>(words, words + 4));
}

TEST_F(Mailbox, BufferAddressReplyCarriesNoStatus) {
  // The reply is of type 9, where the words after the header are data at once: the address, then
  // the size. The size comes back as 1024 for the 4096 set here, a quarter of it.
  hostos_retimer_mbox_staging(0, 0x20020000, 4096);
  uint32_t addr = 0;
  uint16_t size = 0;
  EXPECT_EQ(vega_mcu_get_buffer_address(0, 1, &addr, &size), 0);
  EXPECT_EQ(addr, 0x20020000u);
  EXPECT_EQ(size, 1024);
  EXPECT_EQ(request(0), (std::vector<uint32_t>{0xDA080002u, 1u}));
  EXPECT_EQ(vega_mcu_get_buffer_address(0, 1, nullptr, &size), -1);
  EXPECT_EQ(vega_mcu_msg_id(), 0xDAu);
}

TEST_F(Mailbox, ReceiveFillsSlotsAndStatusByReplyType) {
  // The header's low half is the length: 0xDA030006 means a header, a status and four payload
  // words. A type without a status word reports 1 in its place, so both words after 0xDA090003 are
  // payload.
  struct Case {
    std::vector<uint32_t> reply;
    int rc;
    uint32_t status;
    std::vector<uint32_t> payload;
  } cases[] = {
      {{0xDA090003u, 11, 22}, 0, 1, {11, 22}},                  // no status word
      {{0xDA030006u, 1, 5, 6, 7, 8}, 0, 1, {5, 6, 7, 8}},       // status then four words
      {{0xDA1F0001u}, 0, 0, {}},                                // header only: status 0
      {{0xDA100001u}, 0, 1, {}},                                // header only of a status-less type
      {{0xDA150002u, 9}, 0, 1, {9}},
      {{0xDA030000u}, -1, 0, {}},                               // length 0: malformed
  };
  for (const Case &c : cases) {
    // The FIFO carries 16-bit entries, upper half first: 0xDA090003 goes in as 0xDA09 and then
    // 0x0003.
    std::vector<uint16_t> entries;
    for (uint32_t w : c.reply) {
      entries.push_back(static_cast<uint16_t>(w >> 16));
      entries.push_back(static_cast<uint16_t>(w));
    }
    hostos_retimer_mbox_inject(0, entries.data(), entries.size());
    uint32_t slots[8] = {};
    uint8_t id = 0, type = 0;
    uint16_t len = 0;
    // No case expects 99, so a status left unwritten would show, in the malformed case too.
    uint32_t status = 99;
    EXPECT_EQ(vega_cur::vega_msg_recv(0, slots, 8, &id, &type, &len, &status), c.rc) << std::hex << c.reply[0];
    EXPECT_EQ(status, c.status) << std::hex << c.reply[0];
    EXPECT_EQ(std::vector<uint32_t>(slots, slots + c.payload.size()), c.payload);
    EXPECT_EQ(type, static_cast<uint8_t>(c.reply[0] >> 16));
    // Empties the FIFO, so that a reply not read to its end cannot run into the next case.
    EXPECT_EQ(vega_mcu_flush_tx_mailbox(0), 0);
  }
}

TEST_F(Mailbox, SilenceTimesOutAfterEightVirtualSeconds) {
  hostos_retimer_mbox_fault(0, 0x02, HOSTOS_RETIMER_MBOX_SILENCE, 0, 1);
  uint32_t w = 0;
  uint64_t t0 = now_ms();
  EXPECT_EQ(vega_mcu_memory_get(0, 0x20000000, &w, 1), -1);
  // 1,600 sleeps of 5 ms, then the health check (a healthy counter moves within its first 5 ms poll).
  EXPECT_EQ(now_ms() - t0, 8000u + 5u);
  EXPECT_EQ(log_count("vega_mcu_wait_mbox: [CRITICAL]Timed out waiting for MCU to clear mailbox\n"), 1u);
  EXPECT_EQ(log_count("not running ok"), 0u) << "healthy firmware: no dump";
  // The same with a stuck loop counter: the dump comes too.
  hostos_retimer_loop_counter(0, 0x1234, 0);
  hostos_retimer_mbox_fault(0, 0x02, HOSTOS_RETIMER_MBOX_SILENCE, 0, 1);
  t0 = now_ms();
  EXPECT_EQ(vega_mcu_memory_get(0, 0x20000000, &w, 1), -1);
  // The health check watches a counter that does not move for 100 ms before it calls it stuck,
  // against the 5 ms for a moving one.
  EXPECT_EQ(now_ms() - t0, 8000u + 100u);
  EXPECT_EQ(log_count("ERROR: FW on die 0x00000000 not running ok, dumping state:"), 1u);
  EXPECT_EQ(log_count("  - FW loop counter not incrementing, stuck at 0x1234\n"), 1u);
}

TEST_F(Mailbox, LateReplyIsDrainedAsStaleByTheNextSend) {
  // The reply is held back for 9,000 ms, longer than the 8,000 ms wait. The first call gives up at
  // about 8,005 ms, and the advance of 2,000 ms below carries the clock past the reply.
  hostos_retimer_mbox_fault(0, 0x02, HOSTOS_RETIMER_MBOX_DELAY, 9000, 1);
  const uint32_t first = 0x11111111, second = 0x22222222;
  hostos_retimer_mcu_write(0, 0x20000000, &first, 1);
  uint32_t w = 0;
  EXPECT_EQ(vega_mcu_memory_get(0, 0x20000000, &w, 1), -1);
  hostos_clock_advance_ms(2000);  // the late reply is in the receive FIFO now
  // The memory changes between the two reads, so a stale reply would be recognised by its
  // 0x11111111.
  hostos_retimer_mcu_write(0, 0x20000000, &second, 1);
  EXPECT_EQ(vega_mcu_memory_get(0, 0x20000000, &w, 1), 0);
  EXPECT_EQ(w, second) << "its own reply, not the stale one";
}

TEST_F(Mailbox, StandardCheckTexts) {
  uint32_t addr = 0;
  uint16_t size = 0;
  // The report prints ids in decimal: 0xDA is 218 and 0xDB is 219. The reply type is right here,
  // so the id alone fails the check.
  hostos_retimer_mbox_fault(0, 0x08, HOSTOS_RETIMER_MBOX_WRONG_ID, 0xDB, 1);
  EXPECT_EQ(vega_mcu_get_buffer_address(0, 1, &addr, &size), -1);
  EXPECT_EQ(log_count("vega_mcu_get_buffer_address: [CRITICAL]die=0, rc=0x1, status=0, req_id=218, resp_id=219, "
                      "resp_type=9, exp_resp_type=9\n"),
            1u);
  hostos_retimer_mbox_fault(0, 0x08, HOSTOS_RETIMER_MBOX_WRONG_TYPE, 0x0b, 1);
  EXPECT_EQ(vega_mcu_get_buffer_address(0, 1, &addr, &size), -1);
  EXPECT_EQ(log_count("vega_mcu_get_buffer_address: [CRITICAL]Response message does not match, expect_resp_type "
                      "= 9, resp_type = 11\n"),
            1u);
  // A request the firmware does not know is answered with status 0 (0x7e is no request of the catalogue).
  const uint32_t head[2] = {vega_cur::msg_header(0x7e, 2), 0xffffffff};
  vega_cur::Reply r;
  // The name passed in heads the report. The reply type expected is the request type plus one:
  // 0x7e gives 0x7f, printed as 127.
  EXPECT_EQ(vega_cur::exchange(0, "vega_mcu_msg_vega_init", head, 2, nullptr, 0, nullptr, 0, &r), -1);
  EXPECT_EQ(r.status, 0u);
  EXPECT_EQ(log_count("vega_mcu_msg_vega_init: [CRITICAL]die=0, rc=0x0, status=0, req_id=218, resp_id=218, "
                      "resp_type=127, exp_resp_type=127\n"),
            1u);
  EXPECT_EQ(vega_mcu_get_buffer_address(0, 1, &addr, &size), 0) << "nothing left behind";
}

TEST_F(Mailbox, MemoryReplyTexts) {
  uint32_t w = 0;
  // The arg field is what the fault puts into the reply, such as an id, a type or a status, and
  // set chooses between write and read. The same wrong id 0x11 is printed as 17 by the read and as
  // 0x11 by the write.
  struct Case {
    uint32_t type;
    int kind;
    uint32_t arg;
    bool set;
    const char *text;
  } cases[] = {
      {0x02, HOSTOS_RETIMER_MBOX_WRONG_ID, 0x11, false,
       "vega_mcu_memory_get: [CRITICAL]die=0, status=0, req_id=218, resp_id=17, resp_type=3, exp_resp_type=3\n"},
      {0x02, HOSTOS_RETIMER_MBOX_WRONG_TYPE, 0x05, false,
       "vega_mcu_memory_get: [CRITICAL]Response message does not match, expect_resp_type = 3, resp_type = 5\n"},
      {0x02, HOSTOS_RETIMER_MBOX_STATUS, 0x40, false,
       "vega_mcu_memory_get: [CRITICAL]Unexpected return code from memory read rc = 0x40\n"},
      {0x02, HOSTOS_RETIMER_MBOX_SHORT, 0, false,
       "vega_mcu_memory_get: [CRITICAL]Unexpected return code from memory read rc = 0x0\n"},
      {0x00, HOSTOS_RETIMER_MBOX_WRONG_ID, 0x11, true,
       "vega_mcu_memory_set: [CRITICAL]req_id does not equal the resp_id: 0xda != 0x11\n"},
      {0x00, HOSTOS_RETIMER_MBOX_WRONG_TYPE, 0x07, true,
       "vega_mcu_memory_set: [CRITICAL]Response message does not match, expect_resp_type = 1, resp_type = 7\n"},
      {0x00, HOSTOS_RETIMER_MBOX_STATUS, 2, true, "vega_mcu_memory_set: [CRITICAL]error return code from payload: rc = 2\n"},
  };
  for (const Case &c : cases) {
    // Cleared for each case, because the whole log is compared with a single text.
    hostos_phyhost_log_clear();
    hostos_retimer_mbox_fault(0, c.type, c.kind, c.arg, 1);
    EXPECT_EQ(c.set ? vega_mcu_memory_set(0, 0x20000000, &w, 1) : vega_mcu_memory_get(0, 0x20000000, &w, 1), -1);
    EXPECT_EQ(logs(), std::vector<std::string>{c.text});
  }
  // Status 3 has bit 0 set: a memory write judges only that bit.
  hostos_retimer_mbox_fault(0, 0x00, HOSTOS_RETIMER_MBOX_STATUS, 3, 1);
  // Status 2 in the table has bit 0 clear and fails; 3 passes.
  EXPECT_EQ(vega_mcu_memory_set(0, 0x20000000, &w, 1), 0);
}

TEST_F(Mailbox, FlushAndItsBound) {
  uint64_t reads = hostos_retimer_access_count(0, 0);
  EXPECT_EQ(vega_mcu_flush_tx_mailbox(0), 0);
  EXPECT_EQ(hostos_retimer_access_count(0, 0) - reads, 2u) << "two status reads on empty FIFOs";
  // Six entries make three words: the header 0xDA030003 and the two words its length promises.
  const uint16_t stale[6] = {0xDA03, 0x0003, 0, 1, 0, 2};
  hostos_retimer_mbox_inject(0, stale, 6);
  EXPECT_EQ(vega_mcu_flush_tx_mailbox(0), 0);
  EXPECT_EQ(hostos_retimer_peek(0, vreg::mbox_status), 0);
  // The receive level is held at 1, so the FIFO never looks empty and the drain has to give up
  // after a bounded number of tries.
  hostos_retimer_mbox_stick_levels(0, -1, 1);
  EXPECT_EQ(vega_mcu_flush_tx_mailbox(0), -1);
  // The same stuck level stops a send's stale drain.
  uint32_t w = 0;
  EXPECT_EQ(vega_mcu_memory_get(0, 0x20000000, &w, 1), -1);
  EXPECT_EQ(log_count("vega_msg_send: [CRITICAL]Could not drain stale replies from MCU on die 0\n"), 1u);
  // The drain comes before the request, so a failed drain means that nothing was sent.
  EXPECT_EQ(hostos_retimer_mbox_request_count(0), 0u);
}

TEST_F(Mailbox, FullSendFifoSleepsAndNearlyFullRereadsWithinOneBudget) {
  uint32_t w = 0;
  // Level 7 is nearly full and 8 is full. At 7 the sender looks again at once until its tries run
  // out; at 8 it sleeps between tries, 1,600 times 5 ms, and the health check's 5 ms bring the
  // total to 8,005.
  hostos_retimer_mbox_stick_levels(0, 7, -1);
  uint64_t t0 = now_ms();
  EXPECT_EQ(vega_mcu_memory_get(0, 0x20000000, &w, 1), -1);
  EXPECT_EQ(now_ms() - t0, 5u) << "re-reads at level 7 never sleep (the 5 ms are the health check's)";
  EXPECT_EQ(log_count("vega_msg_send: [CRITICAL]Could not send header\n"), 1u);
  EXPECT_EQ(log_count("vega_msg_send: [CRITICAL]Could not flush the send mailbox on die 0\n"), 1u);
  hostos_retimer_mbox_stick_levels(0, 8, -1);
  t0 = now_ms();
  EXPECT_EQ(vega_mcu_memory_set(0, 0x20000000, &w, 1), -1);
  EXPECT_EQ(now_ms() - t0, 8005u);
}

TEST_F(Mailbox, SlowDrainIsWaitedFor) {
  // Two entries per ms: the FIFO fills and the sender sleeps. (Levels stay even: a level of exactly 7 is re-read
  // without sleeping, and virtual time does not pass between reads.)
  hostos_retimer_mbox_drain(0, 2);
  // Forty data words and the three in front of them make 86 entries, which need 43 ms at two per
  // ms, so the limit of 30 below leaves some room.
  std::vector<uint32_t> out(40, 0x5a5a0000u), back(40);
  const uint64_t t0 = now_ms();
  ASSERT_EQ(vega_mcu_memory_set(0, 0x20002000, out.data(), 40), 0);
  EXPECT_GE(now_ms() - t0, 30u) << "86 entries at 2 per ms, less the first FIFO load";
  // Read straight from the simulated memory, so the check does not rest on a second mailbox
  // exchange.
  hostos_retimer_mcu_read(0, 0x20002000, back.data(), 40);
  EXPECT_EQ(back, out);
}

TEST_F(Mailbox, AWordCostsOneStatusReadAndTwoFifoWrites) {
  const uint32_t two_words[2] = {vega_cur::msg_header(0x08, 2), 1};
  const uint32_t three_words[3] = {vega_cur::msg_header(0x02, 3), 0x20000000, 4};
  // Sends one request and returns the register traffic it took. The two requests differ by one
  // word, so subtracting their costs cancels the fixed part and leaves the price of that word.
  auto cost = [&](uint16_t n) {
    vegatest::Traffic t0 = vegatest::traffic();
    EXPECT_EQ(vega_cur::vega_msg_send(0, n == 2 ? two_words : three_words, n, nullptr, 0), 0);
    vegatest::Traffic t1 = vegatest::traffic();
    // The traffic is already recorded, so the flush is not counted. It removes the reply, which
    // the next send would otherwise have to drain at the cost of extra reads.
    EXPECT_EQ(vega_mcu_flush_tx_mailbox(0), 0);
    return vegatest::Traffic{t1.reads - t0.reads, t1.writes - t0.writes};
  };
  const vegatest::Traffic two = cost(2), three = cost(3);
  EXPECT_EQ(three.reads - two.reads, 1u);
  EXPECT_EQ(three.writes - two.writes, 2u);
}

TEST_F(Mailbox, CatalogueHoldsEveryRequestType) {
  EXPECT_EQ(vega_cur::request_catalogue_size, 24u);
  ASSERT_NE(vega_cur::find_request(0x08), nullptr);
  // The stored length counts the header too: request 0x08 is a header and one argument, hence 2.
  EXPECT_EQ(vega_cur::msg_header(0x08, vega_cur::find_request(0x08)->length), 0xDA080002u);
  EXPECT_EQ(vega_cur::msg_header(0x02, vega_cur::find_request(0x02)->length), 0xDA020003u);
  EXPECT_EQ(vega_cur::find_request(0x2c)->length, 5);
  // 0x03 is the reply to request 0x02 and no request itself, so the lookup gives null.
  EXPECT_EQ(vega_cur::find_request(0x03), nullptr);
  // In these replies the first word after the header is data, and reading it as a status would
  // lose it.
  for (uint8_t t : {0x09, 0x10, 0x15}) EXPECT_FALSE(vega_cur::reply_has_status(t));
  EXPECT_TRUE(vega_cur::reply_has_status(0x03));
}

}  // namespace
