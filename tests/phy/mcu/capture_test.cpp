// The raw capture run of a receive channel: arming sequence, reading by address, and the restore by post.
#include <algorithm>
#include <string>
#include <vector>

#include "vega_test.h"

namespace {

using vegatest::VegaTest;

// Drives capture runs on a simulated die and judges them by state the tests share: register
// values, the access log and the die lock depth. vega_diag_debug_mem_pre takes the lock, saves and
// clears a channel register, sets bit 0 of the MCU control register and arms the capture. Reads
// then go address by address, and vega_diag_debug_mem_post puts the saved values back and releases
// the lock. Post is due even after a pre that failed because the capture never completed.
class CaptureTest : public VegaTest {
 protected:
  // Values written to addr, in order, from the access log.
  static std::vector<uint16_t> writes_to(uint32_t addr) {
    std::vector<uint16_t> out;
    for (size_t i = 0; i < hostos_retimer_log_size(); ++i) {
      hostos_retimer_access e{};
      hostos_retimer_log_get(i, &e);
      if (e.write && e.addr == addr) out.push_back(e.value);
    }
    return out;
  }
};

TEST_F(CaptureTest, RunArmsReadsAndRestores) {
  struct Case {
    const char *name;
    uint32_t side;
    uint32_t channel;
    uint32_t base;
    uint32_t lane;
    uint32_t reg_channel;  // channel of the channel registers
  };
  const Case cases[] = {
      {"LRX uses the ingress lane order", 1, 2, vreg::line_capture, 4, 2},
      {"other sides use the channel and channel + 8", 8, 3, vreg::host_capture, 3, 11},
  };
  const std::vector<uint16_t> data = {0x1111, 0x2222, 0x3333};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    hostos_retimer_log_clear();
    hostos_retimer_log_enable(1);
    const uint32_t saved_addr = vega_reg_channel_addr(0, c.reg_channel, vreg::lrx_dsp_state);
    hostos_retimer_poke(0, saved_addr, 0xbeef);
    hostos_retimer_poke(0, c.base + 2, 0x1fff);  // settings from an earlier run
    hostos_retimer_capture_data(0, c.side, data.data(), data.size(), 500);
    uint16_t stall = 9, saved = 0;
    ASSERT_EQ(vega_diag_debug_mem_pre(0, c.channel, c.side, 0x15, 0x0a, &stall, &saved), 0);
    EXPECT_EQ(hostos_phyhost_lock_depth(0), 1);
    EXPECT_EQ(stall, 0);
    EXPECT_EQ(saved, 0xbeef);
    EXPECT_EQ(hostos_retimer_peek(0, vreg::mcu_control) & 1, 1);
    EXPECT_EQ(hostos_retimer_peek(0, saved_addr), 0);
    EXPECT_EQ(hostos_retimer_peek(0, vega_reg_channel_addr(0, c.reg_channel, vreg::lrx_capture_mask_a)), 0xffff);
    EXPECT_EQ(hostos_retimer_peek(0, vega_reg_channel_addr(0, c.reg_channel, vreg::lrx_capture_mask_b)), 0xffff);

    const auto a = writes_to(c.base + 2);
    // The whole register value is compared, so no stale bit of 0x1fff may survive. Lane 4 gives
    // 0xaa95 for arming and 0xca82 for reading; lane 3 gives 0xaa75 and 0xca62.
    const uint16_t armed = static_cast<uint16_t>(0xa000 | 0x0a << 8 | c.lane << 5 | 0x15);
    EXPECT_NE(std::find(a.begin(), a.end(), armed), a.end()) << std::hex << armed;
    const uint16_t reading = static_cast<uint16_t>(0xc000 | 0x0a << 8 | c.lane << 5 | 0x02);
    EXPECT_EQ(a.back(), reading);
    EXPECT_EQ(writes_to(c.base + 3).back(), 0x2c00);
    EXPECT_EQ(writes_to(c.base + 0), (std::vector<uint16_t>{0x0010, 0x0000}));

    uint16_t words[5] = {};
    EXPECT_EQ(vega_diag_debug_mem_read_1x(0, c.side, 0, 0, words), 0);
    EXPECT_EQ(writes_to(c.base + 5).size(), 0u);  // count 0 reads nothing
    EXPECT_EQ(vega_diag_debug_mem_read_1x(0, c.side, 1, 3, words), 0);
    EXPECT_EQ(words[0], 0x2222);
    EXPECT_EQ(words[1], 0x3333);
    // The read starts at address 1, so its third word is address 3, one past the three supplied.
    // 10 is expected there, not a repeat of the last word.
    EXPECT_EQ(words[2], 3 * 3 + 1);
    // A start near the top wraps to 0.
    EXPECT_EQ(vega_diag_debug_mem_read_1x(0, c.side, 0xfffe, 3, words), 0);
    // The log still holds the earlier read of 1 to 3, and the call with count 0 added nothing
    // before it.
    EXPECT_EQ(writes_to(c.base + 5), (std::vector<uint16_t>{1, 2, 3, 0xfffe, 0xffff, 0}));
    EXPECT_EQ(words[2], 0x1111);

    EXPECT_EQ(vega_diag_debug_mem_post(0, c.channel, c.side, stall, saved), 0);
    EXPECT_EQ(hostos_phyhost_lock_depth(0), 0);
    EXPECT_EQ(hostos_retimer_peek(0, saved_addr), 0xbeef);
    EXPECT_EQ(hostos_retimer_peek(0, vreg::mcu_control) & 1, 0);
    // The mask covers bit 14 and the low five bits, which the reading word had set through 0xc000
    // and 0x02.
    EXPECT_EQ(hostos_retimer_peek(0, c.base + 2) & 0x401f, 0);  // reading ended
  }
}

TEST_F(CaptureTest, CaptureThatNeverCompletesKeepsTheLockUntilPost) {
  hostos_retimer_capture_data(0, 1, nullptr, 0, UINT32_MAX);
  const uint32_t saved_addr = vega_reg_channel_addr(0, 0, vreg::lrx_dsp_state);
  hostos_retimer_poke(0, saved_addr, 0x1234);
  const uint64_t polls_before = hostos_retimer_addr_count(0, vreg::line_capture + 4, 0);
  uint16_t stall = 0, saved = 0;
  EXPECT_EQ(vega_diag_debug_mem_pre(0, 0, 1, 1, 1, &stall, &saved), -1);
  // Status polling gives up after 1000 reads; the difference from polls_before keeps other polls
  // out of the count.
  EXPECT_EQ(hostos_retimer_addr_count(0, vreg::line_capture + 4, 0) - polls_before, 1000u);
  EXPECT_EQ(hostos_phyhost_lock_depth(0), 1);
  EXPECT_EQ(hostos_retimer_peek(0, vreg::mcu_control) & 1, 1);
  // Pre returned -1 yet left the lock held and the MCU control bit set, so skipping post here
  // would leave both behind.
  EXPECT_EQ(vega_diag_debug_mem_post(0, 0, 1, stall, saved), 0);
  EXPECT_EQ(hostos_phyhost_lock_depth(0), 0);
  EXPECT_EQ(hostos_retimer_peek(0, vreg::mcu_control) & 1, 0);
  EXPECT_EQ(hostos_retimer_peek(0, saved_addr), 0x1234);
  EXPECT_EQ(vega_diag_debug_mem_poll_status(0, 1), -1);
}

TEST_F(CaptureTest, RefusedLockDoesNothing) {
  hostos_phyhost_ctl_fail(HOSTOS_PHYHOST_OP_LOCK, 0, 1, 0, 1);
  // Logging must be on before the call, or the empty log below would prove nothing. A refused lock
  // also returns -1, but no register was touched and stall keeps its 7.
  hostos_retimer_log_enable(1);
  uint16_t stall = 7, saved = 7;
  EXPECT_EQ(vega_diag_debug_mem_pre(0, 0, 1, 1, 1, &stall, &saved), -1);
  EXPECT_EQ(hostos_retimer_log_size(), 0u);
  EXPECT_EQ(stall, 7);
  EXPECT_EQ(log_count("Could not obtain lock on die 0"), 1u);
}

}  // namespace
