// The older build's MCU views: the status record with its one-second loop sampling, the program-counter trace
// and the linear debug log.
#include <string>

#include "hostos/clock/clock.h"
#include "vega/vega_v0.h"
#include "vega_test.h"

namespace {

// Exercises the MCU status query, its printed form, the program-counter trace and the debug log on
// die 0. A test first plants registers, counters, samples or a log through the hostos_retimer
// calls, then runs a query or dump and compares the returned record or the captured text. Output
// is caught by calling capture_buffer before the dump and reading buffer_text after it. The log
// tests share a fixture that plants an info block first, because the dump reports that block's
// address and refuses to go on without it.
class McuStatusV0 : public vegatest::VegaTest {};

TEST_F(McuStatusV0, LoopSamplesOneSecondApart) {
  struct Case {
    uint16_t start;
    uint32_t per_ms;
    uint32_t end, loops, duration_us;
  };
  // The duration is one second divided by the loops: 1000000 / 1000 gives 1000 us, and 1000000 /
  // 64536 gives 15. In the last row the counter goes 65000 + 1000 = 66000, stored as 464, and
  // 65000 - 464 = 64536 is reported as the loop count.
  const Case cases[] = {
      {100, 1, 1100, 1000, 1000},
      {100, 0, 100, 0, 0},  // a stuck counter: no loops, no duration
      // Past the top of the 16-bit counter: the plain difference, no wrap correction.
      {65000, 1, 464, 64536, 15},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.start);
    hostos_retimer_loop_counter(0, c.start, c.per_ms);
    vega_mcu_status_t st{};
    const uint64_t t0 = hostos_clock_mono_ns();
    ASSERT_EQ(vega_mcu_status_query(0, &st), 0);
    // The whole call lasts at least two seconds although the two samples lie one second apart, so
    // a caller must allow for more than the sampling time.
    EXPECT_GE(hostos_clock_mono_ns() - t0, 2000000000u);
    EXPECT_EQ(st.loop_count_start, c.start);
    EXPECT_EQ(st.loop_count_end, c.end);
    EXPECT_EQ(st.num_loops, c.loops);
    EXPECT_EQ(st.loop_duration_us, c.duration_us);
  }
}

TEST_F(McuStatusV0, DumpPrintsTheRecord) {
  // The version words print joined in hex and then split in decimal: 0x010f and 837 (0x345) give
  // 10f0345 = 1.15.837. The two MDIO halves join in the same way, 0x0001 and 0x0002 giving 10002.
  hostos_retimer_poke(0, vreg::fw_major_minor, 0x010f);
  hostos_retimer_poke(0, vreg::fw_build, 837);
  hostos_retimer_poke(0, vreg::api_major_minor, 0x001b);
  hostos_retimer_poke(0, vreg::api_build, 830);
  hostos_retimer_poke(0, vreg::mdio_error_hi, 0x0001);
  hostos_retimer_poke(0, vreg::mdio_error_lo, 0x0002);
  hostos_retimer_loop_counter(0, 10, 0);
  const uint32_t pcs[10] = {0x5ff84000, 0x5ff84004};
  hostos_retimer_pc_samples(0, pcs, 2);
  capture_buffer(8192);
  EXPECT_EQ(vega_mcu_status_query_dump(0), 0);
  const std::string text = buffer_text();
  // rfind with position 0 matches only at the start of the text, so this pins the beginning of the
  // dump and leaves open whatever follows the second program counter.
  EXPECT_EQ(text.rfind("MCU Status (die=0x0)\n=========================\n  Mode:          APPLICATION (ACC0)\n"
                       "  Runstall:      No\n  Application Version:\n    10f0345 = 1.15.837\n  API Version:\n"
                       "    1b033e = 0.27.830\n  MDIO Address Error:\n    10002\n  Loop count:\n    10\n    10\n"
                       "  Loop duration: 0us\n  Number loops:: 0\n  Program Counter:\n    0x5ff84000\n    0x5ff84004\n",
                       0),
            0u)
      << text;

  // A mode value the query does not recognise must come back as mode 0 with its own string, not as
  // the raw 0x1234.
  hostos_retimer_stick(0, vreg::fw_mode, 0x1234);
  vega_mcu_status_t st{};
  vega_mcu_status_query(0, &st);
  EXPECT_EQ(st.mode, 0u);
  EXPECT_STREQ(st.mode_str, "UNKNOWN");
}

TEST_F(McuStatusV0, PcTraceHeadingsAlone) {
  // A negative sample count has to behave like zero: headings, no rows and a return of 0.
  for (int samples : {0, -3}) {
    capture_buffer(1024);
    EXPECT_EQ(vega_mcu_pc_log_query_dump(0, samples), 0);
    EXPECT_EQ(buffer_text(), "MCU PC Trace:\n=============\n");
  }
  // The trace prints bare hex without prefix or padding, so 0xabc shows as abc, unlike the status
  // dump, which puts 0x before its counters.
  const uint32_t pcs[2] = {0xabc, 0x12345678};
  hostos_retimer_pc_samples(0, pcs, 2);
  capture_buffer(1024);
  EXPECT_EQ(vega_mcu_pc_log_query_dump(0, 2), 0);
  EXPECT_EQ(buffer_text(), "MCU PC Trace:\n=============\n  abc\n  12345678\n");
}

class DebugLogV0 : public vegatest::VegaTest {
 protected:
  void SetUp() override {
    VegaTest::SetUp();
    // The offset 0x0100 is what makes the heading show the info block at 5ff80100.
    hostos_retimer_fw_info_set(0, 0x0100, 16);
  }
  std::string dump(int *rc) {
    capture_buffer(1 << 20);
    *rc = vega_mcu_debug_log_query_dump(0);
    return buffer_text();
  }
  // Offset and length go through int because the heading prints them signed: 0xffffffff appears as
  // -1 and 0x80000000 as -2147483648.
  static std::string head(uint32_t offset, uint32_t length, uint32_t filter) {
    char text[256];
    snprintf(text, sizeof text,
             "MCU Debug Log\n=============\naddr.fwinfo: 5ff80100\naddr.log:    %x\noffset:      %d\nlength:      %d\n"
             "filter:      %x\nlog:\n\n",
             HOSTOS_RETIMER_LOG_AREA, static_cast<int>(offset), static_cast<int>(length), filter);
    return text;
  }
};

TEST_F(DebugLogV0, LinearTextUpToTheOffset) {
  // Eight bytes are stored but the offset is 5, so the text ends after abcde, and the dump adds
  // the newline itself.
  hostos_retimer_debug_log_set(0, 0x7, 5, 64, "abcdefgh", 8, 0, 0);
  int rc = -1;
  EXPECT_EQ(dump(&rc), head(5, 64, 7) + "abcde\n");
  EXPECT_EQ(rc, 0);

  // A header past any sane size prints a bounded text with the lock released.
  for (uint32_t big : {0x80000000u, 0xffffffffu}) {
    hostos_retimer_debug_log_set(0, 0, big, 0x80000000u, "xy", 2, 0, 0);
    const std::string text = dump(&rc);
    EXPECT_LE(text.size(), head(big, 0x80000000u, 0).size() + 65536 + 1);
    EXPECT_EQ(hostos_phyhost_lock_depth(0), 0);
  }
}

TEST_F(DebugLogV0, ErasedInfoBlockRestoresTheStallBit) {
  // An info offset of 0 counts as erased. The stall bit is set beforehand so that the check after
  // the dump shows it is put back on this early exit too.
  hostos_retimer_poke(0, vreg::fw_info_offset, 0);
  hostos_retimer_poke(0, vreg::mcu_control, 0x0001);
  int rc = 0;
  EXPECT_EQ(dump(&rc), "");
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(hostos_retimer_peek(0, vreg::mcu_control) & 1, 1);
  EXPECT_EQ(log_count("vega_mcu_debug_log_query_dump: [CRITICAL]FW info spare has been erased, not fetching the "
                      "log\n"),
            1u);
}

}  // namespace
