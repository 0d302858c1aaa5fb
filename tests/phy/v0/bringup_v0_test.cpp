// The older interface bring-up: the rules check, the in-service claim, init with and without a record, disable,
// and the wait for link ready that keeps the die through its sleeps.
#include <string.h>

#include "hostos/clock/clock.h"
#include "core/internal.h"
#include "core/variant.h"
#include "vega/vega_v0.h"
#include "vega_test.h"

namespace {

// Drives the older interface calls against simulated die 0 and judges them by return code, log
// text, register contents and elapsed time. The fixture fills rules_ with duplex retimer defaults,
// and each test narrows its channels or changes single fields before the call. The in-service
// registers link the tests: entering an interface sets a bit per channel there, a set bit makes a
// later entry fail, and disabling clears it. Times are taken from the simulated host clock, so
// sleeps can be compared exactly.
constexpr uint32_t in_service_hrx = vreg::in_service_hrx, in_service_htx = vreg::in_service_htx,
                   in_service_lrx = vreg::in_service_lrx;

class BringupV0 : public vegatest::VegaTest {
 protected:
  void SetUp() override {
    // The base SetUp must run first, since it registers the callbacks and adds the die that the
    // rules call names.
    VegaTest::SetUp();
    ASSERT_EQ(vega_interface_rules_set_default(0, VEGA_OPERATIONAL_MODE_DUPLEX_RETIMER, &rules_), 0);
  }
  uint64_t accesses() const { return hostos_retimer_access_count(0, 0) + hostos_retimer_access_count(0, 1); }
  vega_rules rules_{};
};

TEST_F(BringupV0, RefusalsBeforeAnythingIsWritten) {
  // Mask 0x07 holds channels 0 to 2, so interface 3 is outside it. The sum of reads and writes
  // stays the same, which shows that the refusal comes before any register access.
  vega_interface_rules_set_channels(&rules_, 0x07, 0x07, 0x07, 0x07);
  uint64_t before = accesses();
  EXPECT_EQ(vega_interface_enter_operational_state(0, 3, &rules_), -1);
  EXPECT_EQ(accesses(), before);
  EXPECT_EQ(log_count("[CRITICAL]Can't create interface, HRX channel should be part of rules.channels.hrx"), 1u);

  vega_interface_rules_set_channels(&rules_, 0x01, 0x01, 0x01, 0x01);
  hostos_retimer_poke(0, in_service_lrx, 0x0001);
  // Only writes are compared this time, because finding the claimed channel takes reads of the
  // in-service registers.
  before = hostos_retimer_access_count(0, 1);
  EXPECT_EQ(vega_interface_enter_operational_state(0, 0, &rules_), -1);
  EXPECT_EQ(hostos_retimer_access_count(0, 1), before);
  EXPECT_EQ(log_count("[CRITICAL]LRX channel 0 is already in service, disable the current interface first"), 1u);

  // Channels in order, sides of a channel in the order HRX, LRX, HTX, LTX.
  hostos_retimer_poke(0, in_service_lrx, 0);
  // 0x0004 claims HTX channel 2 and 0x0020 claims HRX channel 5. The scan meets channel 2 first
  // and stops there, so channel 5 is never reported, although HRX comes before HTX within a
  // channel.
  hostos_retimer_poke(0, in_service_htx, 0x0004);
  hostos_retimer_poke(0, in_service_hrx, 0x0020);
  vega_interface_rules_set_channels(&rules_, 0xff, 0xff, 0xff, 0xff);
  EXPECT_EQ(vega_interface_enter_operational_state(0, 0, &rules_), -1);
  EXPECT_EQ(log_count("[CRITICAL]HTX channel 2 is already in service"), 1u);
  EXPECT_EQ(log_count("HRX channel 5"), 0u);
}

TEST_F(BringupV0, OneGigabitRulesCheckByRevision) {
  struct Case {
    bool rev_b;
    VEGA_FEC_MODE hrx_mode, ltx_mode;
    int rc;
    const char *text;
  };
  const Case cases[] = {
      {true, VEGA_FEC_MODE_PASSTHROUGH, VEGA_FEC_MODE_BYPASS, 0, nullptr},
      {false, VEGA_FEC_MODE_PASSTHROUGH, VEGA_FEC_MODE_BYPASS, -1, "1G mode does not support FEC/PCS on the Rev A"},
      {true, VEGA_FEC_MODE_BYPASS, VEGA_FEC_MODE_ENCODE, -1, "[CRITICAL]1G mode does not support FEC.\n"},
      {false, VEGA_FEC_MODE_BYPASS, VEGA_FEC_MODE_ENCODE, -1, "1G mode does not support FEC/PCS on the Rev A"},
  };
  // rules_ is carried from case to case, so each round sets every field the cases differ in. The
  // log is cleared as well, which makes the expected count of 1 apply to that case alone.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.rev_b);
    replace_die(c.rev_b);
    hostos_phyhost_log_clear();
    rules_.data_rate = 1250000;
    rules_.hrx.fec.mode = c.hrx_mode;
    rules_.ltx.fec.mode = c.ltx_mode;
    EXPECT_EQ(vega_interface_check_rules(0, &rules_), c.rc);
    if (c.text) {
      EXPECT_EQ(log_count(c.text), 1u);
    }
  }
}

TEST_F(BringupV0, InitWaitsAndChecksTheVersionAsAsked) {
  hostos_retimer_set_versions(0, 0x00010002, 0);  // not the version this build expects
  const uint64_t t0 = hostos_clock_mono_ns();
  EXPECT_EQ(vega_interface_init(0, 0, nullptr), 0);
  EXPECT_GE(hostos_clock_mono_ns() - t0, 100000000u);  // 100 ms after 0x1e000a is cleared
  EXPECT_EQ(log_count("[WARNING]MCU Firmware may not be compatible with API"), 1u);

  rules_.fw_warn_if_mismatched = false;
  EXPECT_EQ(vega_interface_init(0, 0, &rules_), 0);
  // The count is still 1 from the first init, so this second call added no warning although the
  // versions still differ.
  EXPECT_EQ(log_count("[WARNING]MCU Firmware may not be compatible with API"), 1u);

  // Without the application running no init request goes out.
  hostos_retimer_set_exception(0, 0);
  hostos_retimer_poke(0, vreg::fw_mode, 0xbcee);
  // A timeout of 0 leaves no time to wait for the firmware, so the call goes on to the mode check
  // and fails there.
  rules_.fw_dwld_timeout = 0;
  EXPECT_NE(vega_interface_init(0, 0, &rules_), 0);
  EXPECT_EQ(log_count("[CRITICAL]Cannot run vega_init unless the device is in application FW mode"), 1u);
}

TEST_F(BringupV0, InServiceBitsAreClaimedEvenAfterAFailedRequest) {
  // The arguments run HRX, LTX, LRX, HTX, so HTX holds 0x10 and LTX 0x04. The four masks differ,
  // and a claim written to the wrong side's register would be noticed.
  vega_interface_rules_set_channels(&rules_, 0x02, 0x04, 0x08, 0x10);
  vega_v0::payload_fail_next(1);
  EXPECT_EQ(vega_interface_enter_operational_state(0, 1, &rules_), -1);
  EXPECT_EQ(hostos_retimer_peek(0, in_service_hrx), 0x02);
  EXPECT_EQ(hostos_retimer_peek(0, in_service_htx), 0x10);
  EXPECT_EQ(hostos_retimer_peek(0, in_service_lrx), 0x08);
  EXPECT_EQ(hostos_retimer_peek(0, vreg::in_service_ltx), 0x04);
  // A second attempt meets its own claim.
  EXPECT_EQ(vega_interface_enter_operational_state(0, 1, &rules_), -1);
  // The failed request did not take the claim back: HRX channel 1, the 0x02 bit, now blocks the
  // same interface.
  EXPECT_EQ(log_count("[CRITICAL]HRX channel 1 is already in service"), 1u);
}

TEST_F(BringupV0, EnterThenDisable) {
  vega_interface_rules_set_channels(&rules_, 0x01, 0x01, 0x01, 0x01);
  rules_.show_debug_info = true;
  capture_stream();
  ASSERT_EQ(vega_interface_enter_operational_state(0, 0, &rules_), 0);
  EXPECT_NE(stream_text().find("Interface Initialization Rules"), std::string::npos);
  EXPECT_EQ(hostos_retimer_peek(0, in_service_hrx), 0x01);
  vega_rules back;
  ASSERT_EQ(vega_interface_rules_query(0, 0, &back), 0);
  EXPECT_EQ(back.channels.hrx, 0x01);
  // Disable: the read-back's record (timeout 0, no version check) goes to init, which frees the channels.
  hostos_retimer_set_versions(0, 0x00010002, 0);
  EXPECT_EQ(vega_interface_disable(0, 0), 0);
  // The version was made to differ just before the disable, so a version check on the way would
  // have logged this warning.
  EXPECT_EQ(log_count("[WARNING]MCU Firmware may not be compatible with API"), 0u);
  EXPECT_EQ(hostos_retimer_peek(0, in_service_hrx), 0x00);
  EXPECT_EQ(vega_interface_enable(0, 0, 0), -1);
  EXPECT_EQ(vega_interface_restart(0, 0, 0), -1);
}

TEST_F(BringupV0, LinkReadyWaitCountsItsSleeps) {
  // No interface: the warning and -1, whatever the timeout.
  EXPECT_EQ(vega_interface_wait_for_link_ready_with_mask(0, 0, 0, 15), -1);
  EXPECT_EQ(log_count("[WARNING]Interface is not active, can't wait for link ready"), 1u);

  vega_interface_rules_set_channels(&rules_, 0x01, 0x01, 0x01, 0x01);
  ASSERT_EQ(vega_interface_enter_operational_state(0, 0, &rules_), 0);
  // The lanes are not up: each failed pass sleeps 1000 us until the timeout's microseconds are spent.
  struct Case {
    int32_t timeout;
    uint64_t slept_us;
  };
  // Sleeps come in whole steps of 1000 us, so a timeout is rounded up: 1 costs one sleep, 4500
  // costs five, and 0 returns after the first pass without sleeping.
  for (const Case &c : {Case{0, 0}, Case{1, 1000}, Case{5000, 5000}, Case{4500, 5000}}) {
    SCOPED_TRACE(c.timeout);
    hostos_retimer_poke(0, vreg::hrx_word, 0);
    const uint64_t t0 = hostos_clock_mono_ns();
    EXPECT_EQ(vega_interface_wait_for_link_ready_with_mask(0, 0, c.timeout, 15), -1);
    // The clock counts nanoseconds, so the division gives microseconds. Equality, not a lower
    // bound, also catches one sleep too many.
    EXPECT_EQ((hostos_clock_mono_ns() - t0) / 1000, c.slept_us);
  }
  EXPECT_EQ(vega_interface_wait_for_link_ready_with_mask(0, 0, -1, 15), -1);
}

}  // namespace
