// Die temperature through the firmware and from the sampled indirect register.
#include <gtest/gtest.h>

#include "vega_test.h"

namespace {

using vegatest::VegaTest;

class TemperatureTest : public VegaTest {};

// Seven is taken off readings up to 254, so 254 is reported as 247 while 255 stays 255. The limit
// compares as signed: -3 becomes -10, though as an unsigned value it would be far above 254. The
// raw message call returns the reading without the offset.
TEST_F(TemperatureTest, OffsetAppliesToReadingsUpTo254) {
  struct Case {
    uint32_t raw;
    int32_t reported;
  };
  const Case cases[] = {{255, 255}, {254, 247}, {0, -7}, {static_cast<uint32_t>(-3), -10}, {300, 300}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.raw);
    hostos_retimer_set_temperature(0, c.raw);
    // 12345 is no row's result, so a query that stores nothing is caught.
    int32_t t = 12345, s = 12345, raw = 0;
    EXPECT_EQ(vega_diags_temperature_query(0, &t), 0);
    EXPECT_EQ(t, c.reported);
    EXPECT_EQ(vega_diags_sampled_temperature_query(0, &s), 0);
    EXPECT_EQ(s, c.reported);
    EXPECT_EQ(vega_mcu_msg_vega_query_temperature(0, &raw), 0);
    EXPECT_EQ(raw, static_cast<int32_t>(c.raw));
  }
  uint32_t req = 0;
  size_t n = 0;
  hostos_retimer_mbox_request_get(0, 0, &req, 1, &n);
  EXPECT_EQ(req, 0xDA340001u);
}

// With the reading at 40 a successful query would store 33, so 999 surviving proves that nothing
// was written. The hexadecimal fault arguments come back in decimal in the log: 0xDB is 219 and
// 0x37 is 55.
TEST_F(TemperatureTest, FailedReadingLeavesTheValueUntouched) {
  struct Case {
    const char *name;
    int kind;
    uint32_t arg;
    const char *log;
  };
  const Case cases[] = {
      {"status", HOSTOS_RETIMER_MBOX_STATUS, 0, "exp_resp_type=53"},
      {"id", HOSTOS_RETIMER_MBOX_WRONG_ID, 0xDB, "resp_id=219"},
      {"type", HOSTOS_RETIMER_MBOX_WRONG_TYPE, 0x37, "expect_resp_type = 53, resp_type = 55"},
      {"silence", HOSTOS_RETIMER_MBOX_SILENCE, 0, "Timed out waiting for MCU"},
  };
  hostos_retimer_set_temperature(0, 40);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    hostos_phyhost_ctl_reset();
    hostos_retimer_mbox_fault(0, 0x34, c.kind, c.arg, 1);
    int32_t t = 999;
    EXPECT_EQ(vega_diags_temperature_query(0, &t), -1);
    EXPECT_EQ(t, 999);
    EXPECT_GE(log_count(c.log), 1u);
  }
  // A refused lock: nothing sent, nothing stored.
  hostos_phyhost_ctl_fail(HOSTOS_PHYHOST_OP_LOCK, 0, -1, 0, 2);
  int32_t t = 999;
  EXPECT_EQ(vega_diags_temperature_query(0, &t), -1);
  EXPECT_EQ(vega_diags_sampled_temperature_query(0, &t), -1);
  EXPECT_EQ(t, 999);
}

}  // namespace
