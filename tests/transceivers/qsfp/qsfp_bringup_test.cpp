// The SFF-8636 bring-up as a state machine: each transition driven on its own against the module simulator,
// with the waits measured on the virtual clock and register failures injected.
#include <gtest/gtest.h>

#include <functional>

#include "qsfp_fixture.h"
#include "qsfp_priv.h"

namespace qsfptest {
namespace {

using qsfp::bringup_state;
using S = bringup_state;

// Lets a test enter the bring-up at a chosen state. The tests fill desc first, since load() and
// create() build the module and port from it, and then work on port, mod and the record b.
class Bringup : public QsfpTest {
 protected:
  // A port classified without hardware init, and a bring-up record over the module's image as it is now.
  void prepare() {
    load();
    ASSERT_NE(create(0, 0), nullptr);
    // The rows share one fixture object, so rc, cool_ms and eq_ms from the previous row would
    // otherwise still be in the record.
    b = qsfp::bringup{};
    b.c = port;
    // The port was created without hardware init, but the record asks for it, so that classify
    // goes on to squelch; the row that expects done clears the flag again.
    b.hw_init = 1;
    ASSERT_EQ(qsfp::read_image(port, b.img), 0);
  }
  // Runs one state; returns the next and how long it waited on the clock.
  S step(S from, uint64_t *waited_ms) {
    // Only time spent inside the step counts. A cool time that the step merely stores in cool_ms
    // leaves the result at 0.
    const uint64_t t0 = hostos_clock_mono_ms();
    S next = qsfp::bringup_step(b, from);
    *waited_ms = hostos_clock_mono_ms() - t0;
    return next;
  }
  qsfp::bringup b{};
};

// One transition: module edits the description before the port exists, before adjusts the prepared
// port and record, and check looks at what the step left behind.
struct Row {
  const char *what;
  std::function<void(hostos_sff8636_desc &)> module;    // changes to the default 100G LR4
  // Runs after prepare(); a fault armed sooner would already be in place for the reads that create
  // the port and fill the image.
  std::function<void(hostos_module *, qsfp::bringup &)> before;  // faults, flags, record state
  S from, to;
  uint64_t waited_ms;
  std::function<void(const qsfp::bringup &, hostos_module *)> check;
};

// Indexes the timing table by the enum value, so the table entries must stay in enum order.
uint32_t ms(qsfp::bringup_wait w) { return qsfp::kBringupTimings[w].ms; }

TEST_F(Bringup, EveryTransition) {
  // Takes arguments of any type and number, so the same lambda fits all three callback signatures
  // in Row.
  auto none = [](auto &&...) {};
  // Rows do not build on each other. What an earlier state would have left, such as tec_present or
  // cool_ms, is set by hand in before.
  const Row rows[] = {
      {"status read", none, none, S::read_status, S::read_image, 0, none},
      {"status read fails", none,
       [](hostos_module *m, qsfp::bringup &) { hostos_module_inject_fault(m, HOSTOS_MODULE_READ, -1, 2, 5, 0, 1); },
       S::read_status, S::failed, 0, [](const qsfp::bringup &r, hostos_module *) { EXPECT_EQ(r.rc, 5); }},
      {"image read", none, none, S::read_image, S::classify, 0, none},
      {"page 03h read fails", none,
       [](hostos_module *m, qsfp::bringup &) { hostos_module_inject_fault(m, HOSTOS_MODULE_READ, 3, 200, 5, 0, 1); },
       S::read_image, S::failed, 0, [](const qsfp::bringup &r, hostos_module *) { EXPECT_EQ(r.rc, 5); }},
      {"classified, hardware init next", none, none, S::classify, S::squelch, 0, none},
      {"classified without hardware init", none, [](hostos_module *, qsfp::bringup &r) { r.hw_init = 0; },
       S::classify, S::done, 0, [](const qsfp::bringup &r, hostos_module *) { EXPECT_EQ(r.c->cool_done, 1u); }},
      {"PSM4 squelch waits", [](hostos_sff8636_desc &d) { d.ext_compliance = 0x07; d.options[1] |= 0x0A; }, none,
       S::squelch, S::tx_disable, ms(qsfp::kWaitPsm4Squelch),
       [](const qsfp::bringup &, hostos_module *m) {
         uint8_t v = 0;
         hostos_module_peek(m, 3, 240, 1, &v);
         // The whole byte is compared: the low four bits must be set and the upper four clear.
         EXPECT_EQ(v, 0x0F);
       }},
      {"no squelch on LR4", none, none, S::squelch, S::tx_disable, 0, none},
      {"Tx disable waits", none, none, S::tx_disable, S::rx_output, ms(qsfp::kWaitTxDisable),
       [](const qsfp::bringup &, hostos_module *m) {
         uint8_t v = 0;
         hostos_module_peek(m, 0, 86, 1, &v);
         // Only the four Tx disable bits, one per lane, are compared; the upper half of the byte
         // may hold anything.
         EXPECT_EQ(v & 0x0F, 0x0F);
       }},
      {"no Tx disable control", [](hostos_sff8636_desc &d) { d.options[2] &= uint8_t(~0x10); }, none,
       S::tx_disable, S::rx_output, 0, none},
      {"Rx outputs", none, none, S::rx_output, S::tec_mask, 0, none},
      {"TEC present: its interrupt masked", [](hostos_sff8636_desc &d) { d.tec = 1; }, none, S::tec_mask,
       S::power_class, 0,
       [](const qsfp::bringup &r, hostos_module *m) {
         // The cool_time state depends on this flag: the rows below that set it by hand poll the
         // TEC before settling the cool time.
         EXPECT_EQ(r.c->tec_present, 1u);
         uint8_t v = 0;
         hostos_module_peek(m, 0, 107, 1, &v);
         EXPECT_EQ(v & 0x01, 0x01);
       }},
      {"power class, then the module leaves low power", none, none, S::power_class, S::cool_time,
       ms(qsfp::kWaitPowerMode),
       [](const qsfp::bringup &, hostos_module *m) {
         uint8_t v = 0;
         hostos_module_peek(m, 0, 93, 1, &v);
         // Bit 0 (override) must be set and bit 1 (low power) clear. Bit 2, the high power class
         // enable, is masked out: 05h & 03h gives 01h and passes, while 03h fails.
         EXPECT_EQ(v & 0x03, 0x01);
       }},
      {"uncooled: no cool time", none, none, S::cool_time, S::equalisers, 0,
       [](const qsfp::bringup &r, hostos_module *) { EXPECT_EQ(r.cool_ms, 0u); }},
      {"cooled outside vendor: default cool time", [](hostos_sff8636_desc &d) { d.dev_tech = 0x44; }, none,
       S::cool_time, S::equalisers, 0,
       [](const qsfp::bringup &r, hostos_module *) { EXPECT_EQ(r.cool_ms, ms(qsfp::kWaitCoolDefault)); }},
      {"TEC never ready: polls time out, cool time follows", [](hostos_sff8636_desc &d) { d.dev_tech = 0x44; },
       [](hostos_module *, qsfp::bringup &r) { r.c->tec_present = 1; }, S::cool_time, S::equalisers,
       qsfp::kTecPolls * ms(qsfp::kWaitTecPoll),
       [](const qsfp::bringup &r, hostos_module *) { EXPECT_EQ(r.cool_ms, ms(qsfp::kWaitCoolDefault)); }},
      {"TEC ready at once: no cool time", [](hostos_sff8636_desc &d) { d.dev_tech = 0x44; },
       [](hostos_module *m, qsfp::bringup &r) {
         r.c->tec_present = 1;
         // Without this the step would behave as in the row above: kTecPolls waits, then the
         // default cool time.
         hostos_module_schedule_bits(m, 8, 0x01, 0x01, 0x01, 0);
       },
       S::cool_time, S::equalisers, 0, [](const qsfp::bringup &r, hostos_module *) { EXPECT_EQ(r.cool_ms, 0u); }},
      {"fixed Tx equalisers settle", none, none, S::equalisers, S::rx_si, 0,
       [](const qsfp::bringup &r, hostos_module *m) {
         // The settling time is stored in the record and not waited for here, which is why this
         // row expects 0 ms on the clock.
         EXPECT_EQ(r.eq_ms, ms(qsfp::kWaitCtle));
         uint8_t v = 0;
         hostos_module_peek(m, 3, 234, 1, &v);
         EXPECT_EQ(v, 0x33);
       }},
      {"Rx signal integrity", none, none, S::rx_si, S::timers, 0, none},
      {"cool time on the port timer", none, [](hostos_module *, qsfp::bringup &r) { r.cool_ms = 2000; },
       S::timers, S::rate_select, 0, [](const qsfp::bringup &r, hostos_module *) { EXPECT_EQ(r.c->cool_done, 0u); }},
      {"nothing to wait for", none, none, S::timers, S::rate_select, 0,
       [](const qsfp::bringup &r, hostos_module *) { EXPECT_EQ(r.c->cool_done, 1u); }},
      {"rate select", none, none, S::rate_select, S::multirate, 0, none},
      {"not multirate", none, none, S::multirate, S::done, 0, none},
      {"multirate speed write fails",
       [](hostos_sff8636_desc &d) {
         // These bits make the module multirate. With the default description the state goes
         // straight to done, as in the row above, and the injected write fault would not show.
         d.options[2] |= 0x20;
         d.enh_options = 0x08;
       },
       [](hostos_module *m, qsfp::bringup &) { hostos_module_inject_fault(m, HOSTOS_MODULE_WRITE, -1, 87, 5, 0, 1); },
       S::multirate, S::failed, 0, [](const qsfp::bringup &r, hostos_module *) { EXPECT_EQ(r.rc, 5); }},
      {"an end state stays", none, none, S::done, S::done, 0, none},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    // Edits made by the previous row must not carry over, so each row starts again from the
    // default LR4.
    hostos_sff8636_desc_default(&desc);
    r.module(desc);
    prepare();
    r.before(mod, b);
    uint64_t waited = 0;
    // Names make a failure readable. EXPECT_EQ compares the pointers, so bringup_state_name must
    // return the same pointer each time for a given state.
    EXPECT_EQ(qsfp::bringup_state_name(step(r.from, &waited)), qsfp::bringup_state_name(r.to));
    EXPECT_EQ(waited, r.waited_ms);
    // Must come before del(), because several checks read the port through r.c.
    r.check(b, mod);
    hostos_module_clear_faults(mod);
    del();
  }
}

// The cool time ends on the clock: the port's timer fires once it has passed, not before.
TEST_F(Bringup, CoolTimeEndsOnTheVirtualClock) {
  desc.dev_tech = 0x44;
  load();
  // Creation with hardware init returns while the cool time is still running, so cool_done is 0 on
  // the next line.
  ASSERT_NE(create(0), nullptr);
  EXPECT_EQ(port->cool_done, 0u);
  // Stops one millisecond short of the cool time; the single millisecond added afterwards must be
  // the one that fires the timer.
  advance_and_fire(ms(qsfp::kWaitCoolDefault) - 1);
  EXPECT_EQ(port->cool_done, 0u);
  advance_and_fire(1);
  EXPECT_EQ(port->cool_done, 1u);
  // Completion is reported once, not again for each advance of the clock.
  EXPECT_EQ(init_done_calls, 1);
}

// A zero entry would make the rows that expect a wait pass even if the state did not wait at all.
TEST_F(Bringup, EveryWaitSaysWhy) {
  for (const auto &t : qsfp::kBringupTimings) {
    EXPECT_GT(t.ms, 0u) << t.name;
    EXPECT_GT(std::string(t.why).size(), 10u) << t.name;
  }
  EXPECT_STREQ(qsfp::bringup_state_name(S::failed), "failed");
}

}  // namespace
}  // namespace qsfptest
