// The MCU views: status snapshot and its dump, the program-counter trace and the firmware's debug log.
#include <string.h>

#include <string>

#include "hostos/clock/clock.h"
#include "vega_test.h"

namespace {

using vegatest::VegaTest;

// Sets up the simulated MCU through the hostos_retimer calls, runs the vega_mcu views on die 0 and
// compares both the returned values and the printed text. Printed output is collected between
// capture_stream and stream_text, so capture_stream comes before each dump whose text is checked.
// Several tests also read mcu_control back, because the views use bits of that register and the
// stall bit must end up as it was found.
class McuStatusTest : public VegaTest {};

// A mask, not a bit number: bit 13 of mcu_control, separate from the stall bit, which is bit 0.
constexpr uint32_t pc_control_bit = 0x2000;

TEST_F(McuStatusTest, StatusSnapshotAndDump) {
  // Three samples feed a trace of ten entries, so the simulated counter repeats them: entry 9 is
  // samples[9 % 3], the first one again.
  const uint32_t samples[] = {0x5ffa0100, 0x5ffa0104, 0x5ffa0108};
  hostos_retimer_pc_samples(0, samples, 3);
  // The error address is split over two registers: 0x0001 as the high half and 0x1234 as the low
  // half give 0x11234.
  hostos_retimer_poke(0, vreg::mdio_error_lo, 0x1234);
  hostos_retimer_poke(0, vreg::mdio_error_hi, 0x0001);
  // At 3 loops per ms the expected difference of 300 means the two readings lie 100 ms apart. The
  // duration is 1000000 / 300, cut to 3333.
  hostos_retimer_loop_counter(0, 1000, 3);
  const uint64_t t0 = hostos_clock_mono_ns();
  vega_mcu_status_t st{};
  EXPECT_EQ(vega_mcu_status_query(0, &st), 0);
  EXPECT_GE(hostos_clock_mono_ns() - t0, 200000000u);
  EXPECT_EQ(st.fw_mode, 1u);
  EXPECT_STREQ(st.mode_text, "APPLICATION (ACC0)");
  EXPECT_EQ(st.runstall, 0);
  EXPECT_EQ(st.loop_measured, 1);
  EXPECT_EQ(st.loop_count_end - st.loop_count_start, 300u);
  EXPECT_EQ(st.loop_delta, 300u);
  EXPECT_EQ(st.loop_duration_us, 3333u);
  EXPECT_EQ(st.mdio_addr_error, 0x11234u);
  // The version word splits into the top byte, the next byte and the low 16 bits: 0x13f0826 gives
  // 1, 0x3f and 0x826, which the dump prints in decimal as 1.63.2086.
  EXPECT_EQ(st.app_version, 0x13f0826u);
  EXPECT_EQ(st.app_major, 1);
  EXPECT_EQ(st.app_minor, 0x3f);
  EXPECT_EQ(st.app_build, 0x826);
  EXPECT_EQ(st.api_version, 0x13f0751u);  // the API registers read 0
  EXPECT_EQ(st.api_major, 1);
  EXPECT_EQ(st.api_minor, 63);
  EXPECT_EQ(st.api_build, 1873);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(st.pc_trace[i], samples[i % 3]);

  capture_stream();
  EXPECT_EQ(vega_mcu_status_dump(0, &st), 0);
  // The two loop counts depend on how much time had passed when they were read, so the expected
  // text takes them from st; the rest is fixed.
  EXPECT_EQ(stream_text(),
            "MCU Status (die=0x0)\n=========================\n  Mode:          APPLICATION (ACC0)\n"
            "  Runstall:      No\n  Application Version:\n    13f0826 = 1.63.2086\n  API Version:\n"
            "    13f0751 = 1.63.1873\n  MDIO Address Error:\n    11234\n  Loop count:\n    " +
                std::to_string(st.loop_count_start) + "\n    " + std::to_string(st.loop_count_end) +
                "\n  Loop duration: 3333us\n  Number loops:  300\n  Program Counter:\n"
                "    0x5ffa0100\n    0x5ffa0104\n    0x5ffa0108\n    0x5ffa0100\n    0x5ffa0104\n    0x5ffa0108\n"
                "    0x5ffa0100\n    0x5ffa0104\n    0x5ffa0108\n    0x5ffa0100\n\n");
}

TEST_F(McuStatusTest, LoopCounterCases) {
  struct Case {
    const char *name;
    uint8_t measure;
    uint16_t start;
    uint32_t per_ms;
    uint32_t delta;
    uint32_t duration;
  };
  // In the wrapping case the counter starts at 65520 and moves on by 100 to 65620, which reads
  // back as 84 in 16 bits. The delta is the larger reading minus the smaller, 65436, and the
  // duration 1000000 / 65436 = 15. A stuck counter has delta 0 and must report duration 0 rather
  // than divide by it.
  const Case cases[] = {
      {"not measured", 0, 5, 1, 0, 0},
      {"stuck", 1, 5, 0, 0, 0},
      // No wrap correction: a counter passing 0xFFFF gives a large delta.
      {"wraps", 1, 0xfff0, 1, 0xfff0 - 84, 1000000 / (0xfff0 - 84)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    hostos_retimer_loop_counter(0, c.start, c.per_ms);
    vega_mcu_status_t st{};
    EXPECT_EQ(vega_mcu_status_query_ex(0, c.measure, &st), 0);
    EXPECT_EQ(st.loop_delta, c.delta);
    EXPECT_EQ(st.loop_duration_us, c.duration);
    if (!c.measure) {
      EXPECT_EQ(st.loop_count_start, 0u);
      EXPECT_EQ(st.loop_count_end, 0u);
    }
    capture_stream();
    vega_mcu_status_dump(0, &st);
    const std::string out = stream_text();
    EXPECT_EQ(out.find("Loop duration") != std::string::npos, c.measure != 0);
    if (c.measure) {
      EXPECT_NE(out.find("  Number loops:  " + std::to_string(c.delta) + "\n"), std::string::npos);
    }
  }
}

TEST_F(McuStatusTest, ProgramCounterTrace) {
  const uint32_t samples[] = {0x00012345, 0xabcd0000};
  // The samples are replayed in turn across calls. The query for none uses up no sample, the query
  // for three takes first, second, first, and so the dump of two starts with the second, abcd0000.
  hostos_retimer_pc_samples(0, samples, 2);
  EXPECT_EQ(vega_mcu_pc_log_query(0, nullptr, 0), 0);  // no samples, but the sampling bit is set
  EXPECT_EQ(hostos_retimer_peek(0, vreg::mcu_control) & pc_control_bit, pc_control_bit);
  uint32_t got[3] = {};
  EXPECT_EQ(vega_mcu_pc_log_query(0, got, 3), 0);
  EXPECT_EQ(got[0], 0x00012345u);
  EXPECT_EQ(got[1], 0xabcd0000u);
  EXPECT_EQ(got[2], 0x00012345u);
  capture_stream();
  EXPECT_EQ(vega_mcu_pc_log_query_dump(0, 2), 0);
  EXPECT_EQ(stream_text(), "MCU PC Trace:\n=============\n  abcd0000\n  12345\n");
}

// The dump reads two registers an entry under the die lock: a count past the debug shell's bound is refused as the
// shell refuses it, before any register access; the bound itself is served.
TEST_F(McuStatusTest, ProgramCounterDumpIsBounded) {
  const uint32_t samples[] = {0x00012345};
  hostos_retimer_pc_samples(0, samples, 1);
  // One past the bound and a far larger count; equal traffic before and after shows that the
  // refusal came before any register was read or written.
  for (int count : {1025, 1 << 16}) {
    const vegatest::Traffic before = vegatest::traffic();
    capture_stream();
    EXPECT_EQ(vega_mcu_pc_log_query_dump(0, count), -1) << count;
    EXPECT_EQ(stream_text(), "ERR: entries " + std::to_string(count) + " out of range 0..1024\n") << count;
    const vegatest::Traffic after = vegatest::traffic();
    EXPECT_EQ(after.reads, before.reads) << count;
    EXPECT_EQ(after.writes, before.writes) << count;
  }
  capture_stream();
  EXPECT_EQ(vega_mcu_pc_log_query_dump(0, 1024), 0);
  const std::string text = stream_text();
  EXPECT_EQ(text.rfind("MCU PC Trace:\n=============\n", 0), 0u);
  // Each entry is 8 characters, so 1024 of them after the 28 characters of heading make 8220.
  EXPECT_EQ(text.size(), std::string("MCU PC Trace:\n=============\n").size() + 1024 * std::string("  12345\n").size());
}

// Builds the heading the dump should print. Filter and mask are in hex, while offset, length and
// the continuous flag go through %d, hence the casts to int.
std::string log_header(uint32_t filter, uint32_t offset, uint32_t length, uint32_t continuous, uint32_t mask) {
  char buf[512];
  snprintf(buf, sizeof buf,
           "MCU Debug Log\n=============\naddr.fwinfo: 5ff80100\naddr.log:    2003c000\nfilter:       %x\n"
           "offset:       %d\nlength:       %d\ncontinuous capture: %d\nchannel_mask:   0x%08x\nlog:\n\n",
           filter, static_cast<int>(offset), static_cast<int>(length), static_cast<int>(continuous), mask);
  return buf;
}

TEST_F(McuStatusTest, DebugLogPrintsTheOldestByteFirst) {
  struct Case {
    const char *name;
    uint32_t offset;
    uint32_t length;
    std::string text;
    std::string shown;
  };
  // The offset is where the oldest byte lies once the log has wrapped. With offset 10 and length
  // 16, bytes 10 to 15 come first and 0 to 9 follow. The zero byte at index 12 is shown as a
  // slash, and the explicit length 16 keeps it from ending the string early.
  const Case cases[] = {
      {"empty", 0, 0, "", ""},
      {"wrapped", 10, 16, std::string("0123456789ab\0def", 16), "ab/def0123456789"},
      {"from the start", 0, 5, "hello", "hello"},
      {"longer than one burst", 70, 80, std::string(70, 'x') + std::string(10, 'y'), "yyyyyyyyyy" + std::string(70, 'x')},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    hostos_retimer_debug_log_set(0, 0x11, c.offset, c.length, c.text.data(), c.text.size(), 1, 0xf0);
    // Starts with the stall bit clear, so the check after the dump shows that it was put back;
    // ErasedInfoBlockRefusesEveryLogOperation starts with it set.
    hostos_retimer_poke(0, vreg::mcu_control, 0);
    capture_stream();
    EXPECT_EQ(vega_mcu_debug_log_query_dump(0), 0);
    EXPECT_EQ(stream_text(), log_header(0x11, c.offset, c.length, 1, 0xf0) + c.shown + "\n");
    EXPECT_EQ(hostos_retimer_peek(0, vreg::mcu_control) & 1, 0);  // the stall bit as it was
  }
}

// A header the firmware got wrong gives a bounded dump, and the lock is released (checked after the test).
TEST_F(McuStatusTest, DebugLogDumpIsBoundedWhateverTheHeaderSays) {
  struct Case {
    const char *name;
    uint32_t offset;
    uint32_t length;
    size_t shown;
  };
  // An offset of 100 in a log of 16 still prints 16 bytes, and a length of 2^31 is cut to 65536.
  // The size check adds one for the closing newline.
  const Case cases[] = {{"offset past the length", 100, 16, 16}, {"length 2^31", 5, 0x80000000u, 65536}};
  const std::string text(8192, 'z');
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    hostos_retimer_debug_log_set(0, 0, c.offset, c.length, text.data(), text.size(), 0, 0);
    capture_stream();
    vega_mcu_debug_log_query_dump(0);
    const std::string out = stream_text();
    const size_t start = out.find("log:\n\n") + 6;
    EXPECT_EQ(out.size() - start, c.shown + 1);
  }
}

TEST_F(McuStatusTest, FilterAndChannelMaskRoundTrip) {
  // The length of 64 fixes where the mask lies: 16 bytes of header, 64 bytes of log, then the mask
  // word. Reading both words raw shows that the setters wrote to those places, which a set and get
  // alone would not.
  hostos_retimer_debug_log_set(0, 0, 0, 64, "", 0, 0, 0);
  EXPECT_EQ(vega_mcu_debug_log_filter_set(0, 0xdeadbeef), 0);
  EXPECT_EQ(vega_mcu_debug_log_channel_mask_set(0, 0x00ff00ff), 0);
  EXPECT_EQ(vega_mcu_debug_log_filter_get(0), 0xdeadbeefu);
  EXPECT_EQ(vega_mcu_debug_log_channel_mask_get(0), 0x00ff00ffu);
  uint32_t raw[2] = {};
  ASSERT_EQ(hostos_retimer_mcu_read(0, HOSTOS_RETIMER_LOG_AREA, raw, 1), 0);
  ASSERT_EQ(hostos_retimer_mcu_read(0, HOSTOS_RETIMER_LOG_AREA + 16 + 64, raw + 1, 1), 0);
  EXPECT_EQ(raw[0], 0xdeadbeefu);
  EXPECT_EQ(raw[1], 0x00ff00ffu);
}

TEST_F(McuStatusTest, ErasedInfoBlockRefusesEveryLogOperation) {
  // An info offset of 0 counts as erased. The getters then return 0xffffffff, the same value a
  // mask with all bits set would give, so a caller can't tell the two apart by the result.
  hostos_retimer_poke(0, vreg::fw_info_offset, 0);
  hostos_retimer_poke(0, vreg::mcu_control, 1);
  EXPECT_EQ(vega_mcu_debug_log_query_dump(0), -1);
  EXPECT_EQ(hostos_retimer_peek(0, vreg::mcu_control) & 1, 1);
  EXPECT_EQ(vega_mcu_debug_log_filter_get(0), 0xffffffffu);
  EXPECT_EQ(vega_mcu_debug_log_filter_set(0, 1), -1);
  EXPECT_EQ(vega_mcu_debug_log_channel_mask_get(0), 0xffffffffu);
  EXPECT_EQ(vega_mcu_debug_log_channel_mask_set(0, 1), -1);
  const auto l = logs();
  // The whole log is compared, so each of the five calls must report exactly once, in call order.
  // Only the dump's line ends in a newline.
  const std::vector<std::string> expected = {
      "vega_mcu_debug_log_query_dump: [CRITICAL]FW info spare has been erased, not fetching the log\n",
      "vega_mcu_debug_log_filter_get: [CRITICAL]FW info spare has been erased, can't fetch the log fitler",
      "vega_mcu_debug_log_filter_set: [CRITICAL]FW info spare has been erased, can't set the log fitler",
      "vega_mcu_debug_log_channel_mask_get: [CRITICAL]FW info spare has been erased, can't set the log fitler",
      "vega_mcu_debug_log_channel_mask_set: [CRITICAL]FW info spare has been erased, can't set the log fitler",
  };
  EXPECT_EQ(l, expected);
}

}  // namespace
