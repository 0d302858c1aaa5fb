// The simulated retimer driven by raw register sequences: storage, identity, the window, the mailbox with its
// timing, the controls for failures, sticking, logging and counting.
#include <errno.h>

#include <vector>

#include "hostos/clock/clock.h"
#include "hostos/sim/retimer/retimer_ctl.h"
#include "hostos_test.h"

namespace {

// Each test starts with exactly one die, 0x100, set up with a null configuration, and talks to it
// through 16-bit register reads and writes that must return 0. Tests that expect an error call the
// hostos_retimer functions directly, because rd and wr would report it as a test failure.
class Retimer : public lctest::HostosTest {
 protected:
  void SetUp() override {
    HostosTest::SetUp();
    // The reset forgets every die, so it has to come before the add; the other way round each
    // access to 0x100 would return 5, the status of an unknown die.
    hostos_retimer_ctl_reset();
    ASSERT_EQ(hostos_retimer_add_die(0x100, nullptr), 0);
  }
  void TearDown() override {
    hostos_retimer_ctl_reset();
    HostosTest::TearDown();
  }
  static uint16_t rd(uint32_t addr, uint32_t die = 0x100) {
    // A failing read leaves the value alone, so 0xdead in a later message points to a read that
    // did not happen. EXPECT is used because ASSERT cannot return from a function that has a
    // result.
    uint16_t v = 0xdead;
    EXPECT_EQ(hostos_retimer_reg_read(die, addr, &v), 0) << std::hex << addr;
    return v;
  }
  static void wr(uint32_t addr, uint16_t v, uint32_t die = 0x100) {
    EXPECT_EQ(hostos_retimer_reg_write(die, addr, v), 0) << std::hex << addr;
  }
  // Mailbox words go high half first, so 0xDA080002 is pushed as 0xDA08 and then 0x0002. Each word
  // therefore adds two entries to the send FIFO level.
  static void send_word(uint32_t w) {
    wr(0x1ee400, static_cast<uint16_t>(w >> 16));
    wr(0x1ee400, static_cast<uint16_t>(w));
  }
  static uint32_t recv_word() {
    // Every read pops an entry, so the high half gets a statement of its own: the operands of one
    // | expression could be evaluated in either order and swap the halves.
    uint32_t hi = rd(0x1ee800);
    return hi << 16 | rd(0x1ee800);
  }
};

TEST_F(Retimer, StorageIdentityAndUnknownDies) {
  EXPECT_EQ(rd(0x1e1234), 0) << "never written reads 0";
  wr(0x1e1234, 0x4321);
  EXPECT_EQ(rd(0x1e1234), 0x4321);
  EXPECT_EQ(rd(0x80003), 0x7650);
  EXPECT_EQ(rd(0x80002), 0x0210);
  wr(0x80003, 0x1111);
  EXPECT_EQ(rd(0x80003), 0x7650) << "identity is read-only";
  EXPECT_EQ(rd(0x1e0004), 0x100);
  // 0x1f0 with bits 4-7 cleared is 0x100, so this reads the fixture's die. 0x101 below differs in
  // bit 0 and is a die of its own.
  EXPECT_EQ(rd(0x1e1234, 0x1f0), 0x4321) << "die bits 4-7 are not part of the key";
  uint16_t v = 0x77;
  EXPECT_EQ(hostos_retimer_reg_read(0x200, 0x1e1234, &v), 5);
  EXPECT_EQ(v, 0x77);
  EXPECT_EQ(hostos_retimer_reg_write(0x200, 0x1e1234, 1), 5);
  hostos_retimer_die_cfg cfg;
  hostos_retimer_die_cfg_default(&cfg);
  cfg.rev_b = 0;
  cfg.package = 0x101;
  cfg.fw_level = 32;
  EXPECT_EQ(hostos_retimer_add_die(0x101, &cfg), -1) << "level out of range";
  // The refused add did not take the id, so 0x101 can still be added once the level is in range.
  cfg.fw_level = 3;
  ASSERT_EQ(hostos_retimer_add_die(0x101, &cfg), 0);
  EXPECT_EQ(rd(0x80003, 0x101), 0x7640);
  EXPECT_EQ(rd(0x1e0004, 0x101), 0x101);
  EXPECT_EQ(rd(0x1e1234, 0x101), 0) << "one state per die";
}

TEST_F(Retimer, SoftResetClearsItselfAndCounts) {
  // Bit 15 asks for the reset and drops out of the stored value, while the low bits stay: 0x8005
  // reads back as 0x0005.
  wr(0x80000, 0x8005);
  EXPECT_EQ(rd(0x80000), 0x0005);
  EXPECT_EQ(hostos_retimer_soft_resets(0x100), 1u);
}

TEST_F(Retimer, WindowStreamsWordsBothWays) {
  // Write burst: control A with bit 7, control B with bit 10, address, then low and high halves.
  wr(0x1ee033, 0xc081);
  wr(0x1ee034, 0x0400);
  // The address is given low half first: 0x0000 and 0x2000 make 0x20000000, where the direct read
  // below looks for the words.
  wr(0x1ee035, 0x0000);
  wr(0x1ee036, 0x2000);
  const uint32_t words[3] = {0x11112222, 0x33334444, 0x55556666};
  for (uint32_t w : words) {
    // The window takes the low half of a word first, the opposite of the mailbox. The address
    // moves on by itself after each full word, so it is set only once for the burst.
    wr(0x1ee037, static_cast<uint16_t>(w));
    wr(0x1ee037, static_cast<uint16_t>(w >> 16));
  }
  uint32_t back[3] = {};
  ASSERT_EQ(hostos_retimer_mcu_read(0x100, 0x20000000, back, 3), 0);
  EXPECT_EQ(std::vector<uint32_t>(back, back + 3), std::vector<uint32_t>(words, words + 3));
  // Read burst from the second word.
  wr(0x1ee033, 0xc001);
  wr(0x1ee034, 0x8200);
  // Addresses count bytes, so 0x20000004 is the second word, 0x33334444, and it streams as 0x4444
  // and then 0x3333.
  wr(0x1ee035, 0x0004);
  wr(0x1ee036, 0x2000);
  EXPECT_EQ(rd(0x1ee039), 0x4444);
  EXPECT_EQ(rd(0x1ee039), 0x3333);
  EXPECT_EQ(rd(0x1ee039), 0x6666);
  EXPECT_EQ(rd(0x1ee039), 0x5555);
  wr(0x1ee034, 0x0200);  // end of transfer: nothing streams any more
  EXPECT_EQ(rd(0x1ee039), 0);
  // Data writes outside a write transfer change nothing.
  wr(0x1ee037, 0x9999);
  wr(0x1ee037, 0x9999);
  ASSERT_EQ(hostos_retimer_mcu_read(0x100, 0x20000008, back, 1), 0);
  EXPECT_EQ(back[0], 0x55556666u);
  EXPECT_EQ(hostos_retimer_mcu_faults(0x100), 0u);
}

TEST_F(Retimer, UnmappedMcuMemoryReadsTheFillAndCounts) {
  wr(0x1ee033, 0xc001);
  wr(0x1ee034, 0x8200);
  wr(0x1ee035, 0x0000);
  wr(0x1ee036, 0x4000);  // 0x40000000: nothing there
  EXPECT_EQ(rd(0x1ee039), 0xa5a5);
  EXPECT_EQ(rd(0x1ee039), 0xa5a5);
  // Two half reads make up one 32-bit word, so the fault count rises by one and not by two.
  EXPECT_EQ(hostos_retimer_mcu_faults(0x100), 1u);
  const uint32_t w = 1;
  EXPECT_EQ(hostos_retimer_mcu_write(0x100, 0x40000000, &w, 1), -1);
}

TEST_F(Retimer, WindowBusyForAFewReadsOrForEver) {
  // The count is used up by reads of the status register: two show bit 15 set and the third shows
  // it clear. UINT32_MAX never runs out.
  hostos_retimer_pif_busy(0x100, 2);
  EXPECT_TRUE(rd(0x1ee03b) & 0x8000);
  EXPECT_TRUE(rd(0x1ee03b) & 0x8000);
  EXPECT_FALSE(rd(0x1ee03b) & 0x8000);
  hostos_retimer_pif_busy(0x100, UINT32_MAX);
  for (int i = 0; i < 5000; ++i) ASSERT_TRUE(rd(0x1ee03b) & 0x8000);
}

TEST_F(Retimer, FirmwareStateAndLoopCounter) {
  EXPECT_EQ(rd(0x1ee061), 0) << "no firmware by default";
  // Without firmware the loop counter stands still even though the clock moves.
  const uint16_t frozen = rd(0x1ee064);
  hostos_clock_advance_ms(10);
  EXPECT_EQ(rd(0x1ee064), frozen);
  hostos_retimer_run_application(0x100, 26);
  EXPECT_EQ(rd(0x1ee061), 0xACC0);
  EXPECT_EQ(rd(0x1ee068) & 0xf800, 0xa800);
  EXPECT_EQ(rd(0x1ee065), HOSTOS_RETIMER_INFO_OFFSET);
  // The counter starts at 100 and gains 3 per millisecond, so 10 ms bring it to 130. Time spent
  // stalled is not made up later: 1 ms after the release it reads 133, not 163.
  hostos_retimer_loop_counter(0x100, 100, 3);
  hostos_clock_advance_ms(10);
  EXPECT_EQ(rd(0x1ee064), 130);
  wr(0x1ee001, 1);  // stall: the counter stops where it is
  hostos_clock_advance_ms(10);
  EXPECT_EQ(rd(0x1ee064), 130);
  wr(0x1ee001, 0);
  hostos_clock_advance_ms(1);
  EXPECT_EQ(rd(0x1ee064), 133);
  hostos_retimer_set_exception(0x100, 1);
  EXPECT_EQ(rd(0x1ee068) & 2, 2);
  uint32_t info[5];
  // The block lies at the base plus the offset that register 0x1ee065 reports. Its fifth word
  // holds the address of the ireg array, whose entries are 32 bits wide, so entry 7 is at byte 28.
  ASSERT_EQ(hostos_retimer_mcu_read(0x100, HOSTOS_RETIMER_INFO_BASE + HOSTOS_RETIMER_INFO_OFFSET, info, 5), 0);
  EXPECT_EQ(info[0], 16u);
  EXPECT_EQ(info[4], HOSTOS_RETIMER_IREG_ARRAY);
  hostos_retimer_ireg_poke(0x100, 7, 0xabc);
  uint32_t ireg = 0;
  ASSERT_EQ(hostos_retimer_mcu_read(0x100, HOSTOS_RETIMER_IREG_ARRAY + 28, &ireg, 1), 0);
  EXPECT_EQ(ireg, 0xabcu);
  EXPECT_EQ(hostos_retimer_ireg_peek(0x100, 7), 0xabcu);
}

TEST_F(Retimer, MailboxServesRequestsOnlyWithFirmware) {
  // The low half of a header counts the words of the message with the header included: this
  // request has 2, its reply 3. The reply's type is the request's plus one, 0x08 giving 0x09.
  send_word(0xDA080002);
  send_word(1);
  EXPECT_EQ(rd(0x1ee00b), 0) << "taken, no reply without firmware";
  EXPECT_EQ(hostos_retimer_mbox_request_count(0x100), 1u);
  hostos_retimer_run_application(0x100, 20);
  send_word(0xDA080002);
  send_word(1);
  // Bits 8 and up hold the level of the receive FIFO in 16-bit entries: three reply words make 6.
  // It also shows that the request taken before the firmware ran got no late answer.
  EXPECT_EQ(rd(0x1ee00b), 6u << 8);
  EXPECT_EQ(recv_word(), 0xDA090003u);
  EXPECT_EQ(recv_word(), 0x20010000u);
  EXPECT_EQ(recv_word(), 4096u);
  // Unknown requests get status 0.
  send_word(0xDA770001);
  EXPECT_EQ(recv_word(), 0xDA780002u);
  EXPECT_EQ(recv_word(), 0u);
  EXPECT_EQ(rd(0x1ee800), 0) << "empty FIFO reads 0";
}

TEST_F(Retimer, MailboxTiming) {
  hostos_retimer_run_application(0x100, 20);
  // The latency is in microseconds and the drain in entries per millisecond. Four entries are gone
  // after 4 ms, and the reply follows 3 ms after the last of them, at 7 ms.
  hostos_retimer_mbox_latency(0x100, 3000);
  hostos_retimer_mbox_drain(0x100, 1);
  send_word(0xDA080002);
  send_word(1);
  EXPECT_EQ(rd(0x1ee00b), 4) << "nothing taken yet";
  hostos_clock_advance_ms(2);
  EXPECT_EQ(rd(0x1ee00b), 2);
  hostos_clock_advance_ms(2);
  EXPECT_EQ(rd(0x1ee00b), 0) << "all taken; the reply is 3 ms away";
  hostos_clock_advance_ms(2);
  EXPECT_EQ(rd(0x1ee00b), 0);
  hostos_clock_advance_ms(1);
  EXPECT_EQ(rd(0x1ee00b), 6u << 8);
  // Reads of the send window empty it.
  send_word(0x12345678);
  EXPECT_EQ(rd(0x1ee400), 0x1234);
  // One of the two entries was read back, so one is left. The mask keeps out the six entries of
  // the unread reply in the upper byte.
  EXPECT_EQ(rd(0x1ee00b) & 0x1f, 1);
}

TEST_F(Retimer, MailboxFaultsScriptsAndInjection) {
  hostos_retimer_run_application(0x100, 20);
  // The fault holds for one request of type 0x08 and replaces the reply's type with 0x33.
  hostos_retimer_mbox_fault(0x100, 0x08, HOSTOS_RETIMER_MBOX_WRONG_TYPE, 0x33, 1);
  send_word(0xDA080002);
  send_word(1);
  const uint32_t header = recv_word();
  EXPECT_EQ(header, 0xDA330004u) << "a type with a status word: status, address, size";
  // The rest of the reply must be taken out of the FIFO, or the next recv_word would return one of
  // these words instead of a header. The count starts at 1 because the header is already read.
  for (uint32_t i = 1; i < (header & 0xffff); ++i) recv_word();
  const uint32_t script[2] = {0xDA090002, 0xfeed};
  // The script is sent word for word in place of the normal reply, and -1 keeps it in force until
  // the null script below removes it.
  hostos_retimer_mbox_script(0x100, 0x08, script, 2, -1);
  for (int i = 0; i < 2; ++i) {
    send_word(0xDA080002);
    send_word(1);
    EXPECT_EQ(recv_word(), 0xDA090002u);
    EXPECT_EQ(recv_word(), 0xfeedu);
  }
  hostos_retimer_mbox_script(0x100, 0x08, nullptr, 0, 0);
  // UINT32_MAX matches any request type. The short reply is cut to its header, which says 1 word,
  // so the FIFO is empty once that is read.
  hostos_retimer_mbox_fault(0x100, UINT32_MAX, HOSTOS_RETIMER_MBOX_SHORT, 0, 1);
  send_word(0xDA080002);
  send_word(1);
  EXPECT_EQ(recv_word(), 0xDA090001u);
  EXPECT_EQ(rd(0x1ee00b), 0);
  const uint16_t entries[3] = {1, 2, 3};
  hostos_retimer_mbox_inject(0x100, entries, 3);
  // Stuck levels hide the real ones: 9 in the low byte and 1 in the high byte give 0x0109. With -1
  // the three injected entries show again as 0x0300.
  hostos_retimer_mbox_stick_levels(0x100, 9, 1);
  EXPECT_EQ(rd(0x1ee00b), 0x0109);
  hostos_retimer_mbox_stick_levels(0x100, -1, -1);
  EXPECT_EQ(rd(0x1ee00b), 0x0300);
  uint32_t req[4];
  size_t n = 0;
  ASSERT_EQ(hostos_retimer_mbox_request_get(0x100, 0, req, 4, &n), 0);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(req[0], 0xDA080002u);
  EXPECT_EQ(hostos_retimer_mbox_request_get(0x100, 99, req, 4, &n), -1);
}

TEST_F(Retimer, ControlKitCountsRefusesUnknownOpsAndResets) {
  // Differences are compared, so calls made before this point do not matter.
  const uint64_t reads = hostos_retimer_ctl_calls(HOSTOS_RETIMER_OP_READ);
  const uint64_t writes = hostos_retimer_ctl_calls(HOSTOS_RETIMER_OP_WRITE);
  rd(0x1e2000);
  rd(0x1e2000);
  wr(0x1e2000, 1);
  EXPECT_EQ(hostos_retimer_ctl_calls(HOSTOS_RETIMER_OP_READ) - reads, 2u);
  EXPECT_EQ(hostos_retimer_ctl_calls(HOSTOS_RETIMER_OP_WRITE) - writes, 1u);
  // An op that does not exist and a negative skip count are refused. A times value of -1 is valid
  // and means until cleared.
  EXPECT_EQ(hostos_retimer_ctl_fail(7, HOSTOS_CTL_ANY, 5, 0, 1), EINVAL);
  EXPECT_EQ(hostos_retimer_ctl_fail(HOSTOS_RETIMER_OP_READ, HOSTOS_CTL_ANY, 5, -2, 1), EINVAL);
  EXPECT_EQ(hostos_retimer_ctl_fail(HOSTOS_RETIMER_OP_READ, HOSTOS_CTL_ANY, 5, 0, -1), 0);
  uint16_t v = 0;
  EXPECT_EQ(hostos_retimer_reg_read(0x100, 0x1e2000, &v), 5);
  hostos_ctl_reset_all();  // the registered reset forgets injections, counts and dies
  EXPECT_EQ(hostos_retimer_ctl_calls(HOSTOS_RETIMER_OP_READ), 0u);
  ASSERT_EQ(hostos_retimer_add_die(0x100, nullptr), 0);
  EXPECT_EQ(hostos_retimer_reg_read(0x100, 0x1e2000, &v), 0);
}

TEST_F(Retimer, FailuresStickingLoggingAndCounting) {
  hostos_retimer_log_enable(1);
  wr(0x1e2000, 0x1111);
  // A read failing on any die at this address, after one good read, twice.
  hostos_retimer_ctl_fail(HOSTOS_RETIMER_OP_READ, 0xffffffff00000000ull | 0x1e2000, 9, 1, 2);
  uint16_t v = 0;
  EXPECT_EQ(hostos_retimer_reg_read(0x100, 0x1e2000, &v), 0);
  v = 0x77;
  EXPECT_EQ(hostos_retimer_reg_read(0x100, 0x1e2000, &v), 9);
  EXPECT_EQ(v, 0x77) << "a failing read leaves the value";
  EXPECT_EQ(hostos_retimer_reg_read(0x100, 0x1e2000, &v), 9);
  EXPECT_EQ(hostos_retimer_reg_read(0x100, 0x1e2000, &v), 0);
  // Writes to any address of this die fail until cleared.
  hostos_retimer_ctl_fail(HOSTOS_RETIMER_OP_WRITE, 0x100ull << 32 | 0xffffffff, 4, 0, -1);
  EXPECT_EQ(hostos_retimer_reg_write(0x100, 0x1e2000, 0x2222), 4);
  // peek looks at the stored value without counting as an access; 0x1111 shows that the failed
  // write stored nothing.
  EXPECT_EQ(hostos_retimer_peek(0x100, 0x1e2000), 0x1111);
  hostos_retimer_ctl_fail(HOSTOS_RETIMER_OP_WRITE, 0x100ull << 32 | 0xffffffff, 0, 0, 0);
  wr(0x1e2000, 0x2222);
  hostos_retimer_stick(0x100, 0x1e2000, 0x5555);
  EXPECT_EQ(rd(0x1e2000), 0x5555);
  wr(0x1e2000, 0x3333);
  hostos_retimer_unstick(0x100, 0x1e2000);
  EXPECT_EQ(rd(0x1e2000), 0x2222) << "writes were dropped while stuck";
  hostos_retimer_access e{};
  // Entry 0 is the first write and entry 1 the good read, so entry 2 is the first read that
  // failed.
  ASSERT_EQ(hostos_retimer_log_get(2, &e), 0);
  EXPECT_EQ(e.status, 9);
  EXPECT_EQ(e.write, 0);
  EXPECT_EQ(e.addr, 0x1e2000u);
  EXPECT_EQ(hostos_retimer_addr_count(0x100, 0x1e2000, 1), 4u) << "failed and dropped writes count too";
  // Four direct reads and two through rd. The four writes above are 0x1111, the failed 0x2222, the
  // good 0x2222 and the dropped 0x3333.
  EXPECT_EQ(hostos_retimer_access_count(0x100, 0), 6u);
  // The log is a bounded ring of the newest entries; the counters are not bounded.
  for (int i = 0; i < HOSTOS_RETIMER_LOG_CAPACITY + 10; ++i) hostos_retimer_reg_write(0x100, 0x1e0100, 0);
  EXPECT_EQ(hostos_retimer_log_size(), static_cast<size_t>(HOSTOS_RETIMER_LOG_CAPACITY));
  ASSERT_EQ(hostos_retimer_log_get(HOSTOS_RETIMER_LOG_CAPACITY - 1, &e), 0);
  EXPECT_EQ(e.addr, 0x1e0100u);
  EXPECT_EQ(hostos_retimer_addr_count(0x100, 0x1e0100, 1), HOSTOS_RETIMER_LOG_CAPACITY + 10u);
  hostos_retimer_ctl_reset();
  EXPECT_EQ(hostos_retimer_log_size(), 0u);
  EXPECT_EQ(hostos_retimer_reg_read(0x100, 0x1e2000, &v), 5) << "reset forgets every die";
}

}  // namespace
