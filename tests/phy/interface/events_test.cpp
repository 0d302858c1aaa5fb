// The firmware's interrupt and LOL event queues against the simulated firmware, and the lane functions.
#include <stdio.h>

#include <string>
#include <vector>

#include "vega_test.h"

namespace {

// Tests count accesses to this register, with 1 as the last argument, before and after a call. An
// unchanged count is their evidence that the call wrote no indirect register.
constexpr uint32_t pif_wdata = vreg::pif_wdata;

// The two families through one face, so each behaviour is tested once for both.
struct Family {
  // Goes into SCOPED_TRACE, so a failure inside a shared loop tells which of the two families was
  // running.
  const char *name;
  // The simulator's selector for the family. It picks the queue whose acknowledgement is delayed,
  // and in the trigger test it also picks which enable function to call.
  int sim;
  // Indirect register indexes, apart from slots, which is a count. The armed, fired and trigger
  // fields each name the first of slots consecutive words, so interrupts use 8-15, 16-23 and
  // 24-31, and lols use 48-63, 64-79 and 80-95.
  uint32_t control, slots, armed, fired, trigger;
  // Masks, not bit positions, for the fw_status word that Events::status() returns.
  uint16_t asserted_bit, ack_bit;
  int (*pause)(uint32_t, bool);
  // Takes the words to arm first and the words to clear second. Either pointer may be null to
  // leave that half out, and a non-null one must reach slots words.
  int (*update)(uint32_t, const uint32_t *, const uint32_t *);
  int (*trigger_fn)(uint32_t, const uint32_t *);
  bool (*asserted)(uint32_t);
  // Exact log texts, including the newline, because they are compared whole. slot_text is a printf
  // format whose %d takes the slot number.
  const char *timeout_text, *update_text, *trigger_text, *slot_text;
};

// Turns plain word arrays into the library's record type so both families share one signature. A
// null array is passed on as a null record rather than a zeroed one, which keeps "not given"
// distinct from "given, all zero". Each non-null array must hold 8 words.
int irq_update(uint32_t die, const uint32_t *a, const uint32_t *c) {
  vega_interrupt_events_t arm{}, clr{};
  for (int i = 0; i < 8; ++i) {
    if (a) arm.events[i] = a[i];
    if (c) clr.events[i] = c[i];
  }
  return vega_interrupts_update(die, a ? &arm : nullptr, c ? &clr : nullptr);
}
// Unlike the update adapter this one has no null case: t is read for all 8 words.
int irq_trigger(uint32_t die, const uint32_t *t) {
  vega_interrupt_events_t ev{};
  for (int i = 0; i < 8; ++i) ev.events[i] = t[i];
  return vega_interrupts_trigger(die, &ev);
}
// The same adaptation as irq_update, but lol records have 16 words, so arrays sized for interrupts
// would be read past their end. Callers size them from Family::slots.
int lol_update(uint32_t die, const uint32_t *a, const uint32_t *c) {
  vega_lol_events_t arm{}, clr{};
  for (int i = 0; i < 16; ++i) {
    if (a) arm.events[i] = a[i];
    if (c) clr.events[i] = c[i];
  }
  return vega_lols_update(die, a ? &arm : nullptr, c ? &clr : nullptr);
}
// Reads 16 words from t without a null check.
int lol_trigger(uint32_t die, const uint32_t *t) {
  vega_lol_events_t ev{};
  for (int i = 0; i < 16; ++i) ev.events[i] = t[i];
  return vega_lols_trigger(die, &ev);
}

// The initialisers are positional, so a field added to or moved within Family must be changed here
// in both rows. Neighbouring numbers have the same type and a swap would still compile.
const Family families[] = {
    {"interrupts", HOSTOS_RETIMER_EVENTS_INTERRUPTS, 6, 8, 8, 16, 24, 0x4, 0x8, vega_interrupts_pause, irq_update,
     irq_trigger, vega_interrupts_are_asserted,
     "vega_interrupts_pause: [CRITICAL]Timed out waiting for the f/w to pause interrupt queue\n",
     "vega_interrupts_update: [CRITICAL]Interrupt handling not paused, cannot clear interrupts\n",
     "vega_interrupts_trigger: [CRITICAL]Can't trigger interrupts, interrupt acknowledgements not paused\n",
     "vega_interrupts_trigger: [CRITICAL]Cannot trigger an interrupt on HRX %d as the interrupt is not enabled\n"},
    {"lols", HOSTOS_RETIMER_EVENTS_LOL, 188, 16, 48, 64, 80, 0x10, 0x20, vega_lols_pause, lol_update, lol_trigger,
     vega_lols_are_asserted, "vega_lols_pause: [CRITICAL]Timed out waiting for the f/w to pause lol queue\n",
     "vega_lols_update: [CRITICAL]LOL handling not paused, cannot clear lols\n",
     "vega_lols_trigger: [CRITICAL]Can't trigger lols, lol acknowledgements not paused\n",
     "vega_lols_trigger: [CRITICAL]Cannot trigger an lol on HRX %d as the lol is not enabled\n"},
};

// Helpers for looking at and preparing die 0 directly in the simulator, so expectations about
// register contents do not depend on the library calls under test.
class Events : public vegatest::VegaTest {
 protected:
  // Returns n consecutive indirect registers as a vector, so a whole armed, fired or trigger block
  // can be compared in one expectation.
  std::vector<uint32_t> words(uint32_t first, uint32_t n) {
    std::vector<uint32_t> v;
    for (uint32_t i = 0; i < n; ++i) v.push_back(hostos_retimer_ireg_peek(0, first + i));
    return v;
  }
  void fill(uint32_t first, uint32_t n, uint32_t value) {
    for (uint32_t i = 0; i < n; ++i) hostos_retimer_ireg_poke(0, first + i, value);
  }
  // v starts at 0, so a read that stored nothing would show as no status bits set.
  uint16_t status() {
    uint16_t v = 0;
    hostos_retimer_reg_read(0, vreg::fw_status, &v);
    return v;
  }
};

// Covers the pause request and its acknowledgement: the shortcut when the queue is already paused,
// then the time limit on waiting for the firmware.
TEST_F(Events, PauseHandshake) {
  for (const Family &f : families) {
    SCOPED_TRACE(f.name);
    // Already paused and acknowledged: the control word is read, nothing written.
    hostos_retimer_ireg_poke(0, f.control, 1);
    // Setting bit 0 of the control word is enough for the simulated firmware to acknowledge, which
    // is the state the shortcut below needs.
    EXPECT_NE(status() & f.ack_bit, 0);
    const uint64_t writes = hostos_retimer_addr_count(0, pif_wdata, 1);
    EXPECT_EQ(f.pause(0, true), 0);
    EXPECT_EQ(hostos_retimer_addr_count(0, pif_wdata, 1), writes);

    struct Case {
      uint32_t delay_us;
      int want;
    };
    // Reads are 100 us apart: a delay of 4800 us shows on read 49, 4900 on read 50 and 5000 on read 51, both
    // too late.
    const Case cases[] = {{0, 0}, {4800, 0}, {4900, -1}, {5000, -1}, {UINT32_MAX, -1}};
    for (const Case &c : cases) {
      SCOPED_TRACE(c.delay_us);
      hostos_phyhost_log_clear();
      // The delay must return to 0 before the resume. Otherwise the previous case's delay, up to
      // UINT32_MAX, would still apply while the queue is being brought back to running.
      hostos_retimer_pause_ack_delay(0, f.sim, 0);
      ASSERT_EQ(f.pause(0, false), 0);  // start from a running, acknowledged queue
      hostos_retimer_pause_ack_delay(0, f.sim, c.delay_us);
      EXPECT_EQ(f.pause(0, true), c.want);
      EXPECT_EQ(hostos_retimer_ireg_peek(0, f.control) & 1u, 1u);  // the request stands
      // A timeout is reported exactly once, and a pause that succeeds, even on the last useful
      // read, must not log it.
      EXPECT_EQ(log_count(f.timeout_text), c.want ? 1u : 0u);
    }
  }
}

// No pause is requested here, so both calls must be refused before they write a register.
TEST_F(Events, RunningQueueRefusesUpdateAndTrigger) {
  for (const Family &f : families) {
    SCOPED_TRACE(f.name);
    hostos_phyhost_log_clear();
    fill(f.armed, f.slots, 0x0f);
    fill(f.fired, f.slots, 0x01);
    // All ones differ from the 0x0f placed in the armed words, so an update that wrote despite the
    // refusal would change them.
    const std::vector<uint32_t> ones(f.slots, 0xffffffffu);
    const uint64_t writes = hostos_retimer_addr_count(0, pif_wdata, 1);
    EXPECT_EQ(f.update(0, ones.data(), ones.data()), -1);
    EXPECT_EQ(f.trigger_fn(0, ones.data()), -1);
    EXPECT_EQ(hostos_retimer_addr_count(0, pif_wdata, 1), writes);
    EXPECT_EQ(words(f.armed, f.slots), std::vector<uint32_t>(f.slots, 0x0f));
    // Compares the entire log since the clear, so it also proves the order, update before trigger,
    // and that nothing else was reported.
    EXPECT_EQ(logs(), (std::vector<std::string>{f.update_text, f.trigger_text}));
  }
}

// An update on a paused queue clears, arms and then resumes by itself, which is why each update
// here has its own pause before it.
TEST_F(Events, ClearArmAndResume) {
  for (const Family &f : families) {
    SCOPED_TRACE(f.name);
    fill(f.armed, f.slots, 0xff);
    fill(f.fired, f.slots, 0xa5);
    ASSERT_EQ(f.pause(0, true), 0);
    const std::vector<uint32_t> zeros(f.slots, 0), ones(f.slots, 0xffffffffu);
    // Clearing works by mask: a zero word selects no bits, so every fired word keeps its 0xa5. The
    // null first argument leaves arming out of this update.
    EXPECT_EQ(f.update(0, nullptr, zeros.data()), 0);
    EXPECT_EQ(words(f.fired, f.slots), std::vector<uint32_t>(f.slots, 0xa5));
    EXPECT_EQ(hostos_retimer_ireg_peek(0, f.control) & 1u, 0u);  // resumed
    EXPECT_TRUE(f.asserted(0));

    ASSERT_EQ(f.pause(0, true), 0);
    std::vector<uint32_t> arm(f.slots);
    // Gives every slot a different bit, from 0x1 in slot 0 to 0x80 in slot 7 or 0x8000 in slot 15,
    // so a swapped or shifted slot would show.
    for (uint32_t s = 0; s < f.slots; ++s) arm[s] = 1u << s;
    EXPECT_EQ(f.update(0, arm.data(), ones.data()), 0);
    EXPECT_EQ(words(f.fired, f.slots), zeros);
    // The new masks replace the old ones instead of being merged: slot 0 goes from 0xff to 0x1,
    // not to 0xff again.
    EXPECT_EQ(words(f.armed, f.slots), arm);
    EXPECT_EQ(hostos_retimer_ireg_peek(0, f.control) & 1u, 0u);
    EXPECT_FALSE(f.asserted(0));
  }
}

// Follows a trigger through its stages: checked against the armed words, held while paused, then
// turned into fired events by the resume.
TEST_F(Events, TriggerNeedsArmedBitsAndFiresOnResume) {
  for (const Family &f : families) {
    SCOPED_TRACE(f.name);
    hostos_phyhost_log_clear();
    fill(f.armed, f.slots, 0x2);
    // Stale nonzero words make the all-zero trigger visible: it must overwrite them, not skip
    // them.
    fill(f.trigger, f.slots, 0x77);
    ASSERT_EQ(f.pause(0, true), 0);
    const std::vector<uint32_t> zeros(f.slots, 0);
    // A zero word asks for nothing, so it passes the armed check in every slot.
    EXPECT_EQ(f.trigger_fn(0, zeros.data()), 0);
    EXPECT_EQ(words(f.trigger, f.slots), zeros);

    // Every slot is armed with 0x2. Slot 0 passes because 0x3 & 0x2 is 0x2, while slot 2 fails
    // because 0x4 & 0x2 is 0.
    std::vector<uint32_t> t(f.slots, 0);
    t[0] = 0x3;  // one shared bit suffices
    t[2] = 0x4;  // none shared: refused at slot 2
    t[3] = 0x2;
    EXPECT_EQ(f.trigger_fn(0, t.data()), -1);
    // Slots are handled in order, so a refusal is not undone: slot 0 already holds its new 0x3,
    // and slot 2 still has the 0 from the earlier trigger.
    EXPECT_EQ(hostos_retimer_ireg_peek(0, f.trigger + 0), 0x3u);
    EXPECT_EQ(hostos_retimer_ireg_peek(0, f.trigger + 2), 0u);
    char text[160];
    // Builds the expected report for slot 2, the first slot that shares no bit with its armed
    // word.
    snprintf(text, sizeof text, f.slot_text, 2);
    EXPECT_EQ(log_count(text), 1u);
    EXPECT_EQ(hostos_retimer_ireg_peek(0, f.control) & 1u, 1u);  // still paused

    // Without the offending word the same request is accepted. Slots 0 and 3 are left as the ones
    // that should fire.
    t[2] = 0;
    ASSERT_EQ(f.trigger_fn(0, t.data()), 0);
    EXPECT_FALSE(f.asserted(0));  // the paused firmware moves nothing
    EXPECT_EQ(words(f.fired, f.slots), zeros);
    // The resume makes the firmware take the trigger words, mask them with the armed words, store
    // the result as fired and zero the trigger words. Slot 0 ends with 0x3 & 0x2 = 0x2.
    ASSERT_EQ(f.pause(0, false), 0);
    EXPECT_TRUE(f.asserted(0));
    EXPECT_NE(status() & f.asserted_bit, 0);
    EXPECT_EQ(hostos_retimer_ireg_peek(0, f.fired + 0), 0x2u);  // armed bits only
    EXPECT_EQ(hostos_retimer_ireg_peek(0, f.fired + 3), 0x2u);
    EXPECT_EQ(words(f.trigger, f.slots), zeros);

    // Disabled family: fired events no longer assert.
    if (f.sim == HOSTOS_RETIMER_EVENTS_INTERRUPTS) {
      // Family has no pointer for the enable call, so the two branches call it by name.
      EXPECT_EQ(vega_interrupts_enable(0, false), 0);
      EXPECT_FALSE(vega_interrupts_are_asserted(0));
      EXPECT_EQ(vega_interrupts_enable(0, true), 0);
    } else {
      EXPECT_EQ(vega_lols_enable(0, false), 0);
      EXPECT_FALSE(vega_lols_are_asserted(0));
      EXPECT_EQ(vega_lols_enable(0, true), 0);
    }
    // Disabling hid the fired events without dropping them, so enabling brings the assertion back
    // with no new trigger.
    EXPECT_TRUE(f.asserted(0));
    // Cleanup for the next family: clear what fired.
    ASSERT_EQ(f.pause(0, true), 0);
    const std::vector<uint32_t> ones(f.slots, 0xffffffffu);
    ASSERT_EQ(f.update(0, nullptr, ones.data()), 0);
  }
}

// Uses the separate interrupt calls (arm, clear, query) instead of the combined update, with
// events injected by the simulator rather than triggered through the library.
TEST_F(Events, InjectedEventsRaiseOnlyWhileRunning) {
  vega_interrupt_events_t arm{};
  arm.events[4] = 0x10;
  ASSERT_EQ(vega_interrupts_pause(0, true), 0);
  ASSERT_EQ(vega_interrupts_arm(0, &arm), 0);
  // Arming has set the queue running again, so the event lands at once. Of the raised 0x11 only
  // 0x10 is armed, and that is all that gets recorded.
  hostos_retimer_event_raise(0, HOSTOS_RETIMER_EVENTS_INTERRUPTS, 4, 0x11);
  vega_interrupt_events_t fired{};
  ASSERT_EQ(vega_interrupts_query_fired_events(0, &fired), 0);
  EXPECT_EQ(fired.events[4], 0x10u);
  EXPECT_TRUE(vega_interrupts_are_asserted(0));

  vega_interrupt_events_t ones;
  for (uint32_t &w : ones.events) w = 0xffffffffu;
  ASSERT_EQ(vega_interrupts_pause(0, true), 0);
  ASSERT_EQ(vega_interrupts_clear(0, &ones), 0);
  // The clear needed a pause of its own. Pausing again afterwards makes sure that the next event
  // meets a stopped queue.
  ASSERT_EQ(vega_interrupts_pause(0, true), 0);
  hostos_retimer_event_raise(0, HOSTOS_RETIMER_EVENTS_INTERRUPTS, 4, 0x10);  // waits for the resume
  // A null arm record is accepted and leaves that half of the query out.
  ASSERT_EQ(vega_interrupts_query(0, nullptr, &fired), 0);
  EXPECT_EQ(fired.events[4], 0u);
  EXPECT_FALSE(vega_interrupts_are_asserted(0));
  ASSERT_EQ(vega_interrupts_pause(0, false), 0);
  // After the resume the waiting event appears as fired. This query fills both records, arm first
  // and fired second, and shows that the clear left the arming in place.
  ASSERT_EQ(vega_interrupts_query(0, &arm, &fired), 0);
  EXPECT_EQ(fired.events[4], 0x10u);
  EXPECT_EQ(arm.events[4], 0x10u);
  EXPECT_TRUE(vega_interrupts_are_asserted(0));

  EXPECT_FALSE(vega_interrupts_are_paused(0));
  // The mode sits in bits 4-5 of the returned word, so mode 2 gives 2 << 4 = 0x20.
  EXPECT_EQ(vega_interrupts_set_mode(0, 2) & 0x30u, 0x20u);
  EXPECT_EQ(vega_interrupts_get_mode(0), 2u);
  // Larger values lose their upper bits: 7 & 3 is 3, which gives 0x30 in the word and 3 when read
  // back.
  EXPECT_EQ(vega_lols_set_mode(0, 7) & 0x30u, 0x30u);  // two bits
  EXPECT_EQ(vega_lols_get_mode(0), 3u);
  // The record is left uninitialised except for word 9, which gets a nonzero value so that the
  // default call has something to clear.
  vega_lol_events_t lol;
  lol.events[9] = 5;
  vega_lols_default(&lol);
  EXPECT_EQ(lol.events[9], 0u);
}

// Builds the whole expected interrupt table from the two records, with one row per bit and one
// armed/fired column pair per slot. Spacing matters, since the result is compared as one string.
std::string irq_dump_text(const vega_interrupt_events_t &a, const vega_interrupt_events_t &f) {
  const std::string rule = "---------------+-------+-------+-------+-------+-------+-------+-------+------\n";
  std::string t = "\nInterrupts (die=0x0)\n";
  t += rule;
  t += " HRX Channel   |   0   |   1   |   2   |   3   |   4   |   5   |   6   |   7\n";
  t += rule;
  t += "               | A | F | A | F | A | F | A | F | A | F | A | F | A | F | A | F\n";
  t += "               | r | i | r | i | r | i | r | i | r | i | r | i | r | i | r | i\n";
  t += "               | m | r | m | r | m | r | m | r | m | r | m | r | m | r | m | r\n";
  t += " Interrupt     |   | e |   | e |   | e |   | e |   | e |   | e |   | e |   | e\n";
  t += rule;
  for (int bit = 0; bit < 32; ++bit) {
    char label[32];
    snprintf(label, sizeof label, " bitmap[%2d]    ", bit);
    t += label;
    for (int s = 0; s < 8; ++s) {
      t += "| ";
      // The & binds tighter than ?: and += takes the whole conditional, so the tested bit picks
      // the letter that is appended.
      t += (a.events[s] >> bit) & 1 ? "Y" : ".";
      t += "   ";
      t += (f.events[s] >> bit) & 1 ? "Y" : ".";
      t += " ";
    }
    t += "\n";
  }
  t += rule;
  t += "Terminology:\n  Arm  = Interrupt is Armed/Enabled\n  Fire = Interrupt is asserted/fired\n\n";
  return t;
}

// The set bits cover the edges of the table: bits 0 and 31, slots 0 and 7, plus one event that is
// fired but not armed in slot 3.
TEST_F(Events, InterruptDumps) {
  vega_interrupt_events_t a{}, f{};
  a.events[0] = 0x80000001u;
  f.events[0] = 0x00000001u;
  a.events[7] = 0x00010000u;
  f.events[3] = 0x00000004u;
  capture_stream();
  EXPECT_EQ(vega_interrupts_dump(0, &a, &f), 0);
  const std::string t = stream_text();
  EXPECT_EQ(t, irq_dump_text(a, f));
  // These two rows are written out by hand so that the layout is also checked without relying on
  // irq_dump_text. Bit 16 comes from 0x00010000 in slot 7.
  EXPECT_NE(t.find(" bitmap[ 0]    | Y   Y | .   . | .   . | .   . | .   . | .   . | .   . | .   . \n"), std::string::npos);
  EXPECT_NE(t.find(" bitmap[16]    | .   . | .   . | .   . | .   . | .   . | .   . | .   . | Y   . \n"), std::string::npos);

  capture_stream();
  EXPECT_EQ(vega_interrupts_dump_interface(0, 7, &a, &f), 0);  // the last slot
  std::string want =
      "Interface Interrupts (die=0x0, HRX channel = 0x7)\n"
      "----------------------------------------------\n"
      "| Interrupt           | Armed | Fired/Asserted\n"
      "+---------------------+-------+---------------\n";
  for (int bit = 0; bit < 32; ++bit) {
    char row[80];
    // In slot 7 only bit 16 is armed and nothing is fired, so one row says "yes" and the last
    // column is a dot throughout.
    snprintf(row, sizeof row, "| bitmap[%2d]          |   %3s |   %3s\n", bit, bit == 16 ? "yes" : ".", ".");
    want += row;
  }
  want += "+---------------------+-------+---------------\n";
  EXPECT_EQ(stream_text(), want);
  EXPECT_NE(want.find("| bitmap[16]          |   yes |     .\n"), std::string::npos);

  capture_stream();
  EXPECT_EQ(vega_interrupts_dump_interface(0, 8, &a, &f), -1);  // one past the record
  // The channel check comes before any printing, so a refused call leaves no partial table.
  EXPECT_EQ(stream_text(), "");
}

// Slots 0-7 are printed as LRX channels 0-7 and slots 8-15 as HRX channels 0-7. Bits 0, 1 and 2 of
// a word are the three columns from left to right.
TEST_F(Events, LolDumps) {
  vega_lol_events_t a{}, f{};
  a.events[0] = 0x7;
  f.events[0] = 0x5;
  a.events[9] = 0x2;
  f.events[9] = 0x3;
  a.events[15] = 0x4;
  const std::string rule = "  ------+---+---+---+---+---+---+---+---+---\n";
  const std::string head = " |chan  |  dsp_fail | rx_qc snr | rx_qc hist\n";
  const std::string terms =
      "Terminology:\n  Y  = LOL event Enabled & fired \n  N  = LOL event Enabled & not fired\n"
      "  _  = LOL event not enabled \n";
  const std::string blank = " |     _     |     _     |     _    \n";
  std::string want = "\n LOL Event Enable/Status, die = 0x0\n LRX \n" + rule + head + rule;
  // Armed 0x7 with fired 0x5 (binary 101) reads Y, N, Y: all three are enabled and the middle one
  // has not fired.
  want += " |  0   |     Y     |     N     |     Y    \n";
  for (int c = 1; c < 8; ++c) want += " |  " + std::to_string(c) + "  " + blank;
  want += rule + " HRX \n" + rule + head + rule;
  for (int c = 0; c < 8; ++c) {
    // Slot 9 is HRX channel 1. It has fired 0x3 but is armed with 0x2, so its fired bit 0 still
    // prints "_", because an event that is not enabled never shows as fired.
    if (c == 1)
      want += " |  1   |     _     |     Y     |     _    \n";
    else if (c == 7)
      want += " |  7   |     _     |     _     |     N    \n";
    else
      want += " |  " + std::to_string(c) + "  " + blank;
  }
  want += rule + terms;
  capture_stream();
  EXPECT_EQ(vega_lols_dump(0, &a, &f), 0);
  EXPECT_EQ(stream_text(), want);

  capture_stream();
  // The interface dump takes the slot number, not the channel: 9 is printed as HRX channel 9 - 8 =
  // 1.
  EXPECT_EQ(vega_lols_dump_interface(0, 9, &a, &f), 0);
  EXPECT_EQ(stream_text(), "\n LOL Event Enable/Status, die = 0x0\n Intf HRX \n" + rule + head + rule +
                               " |  1   |     _     |     Y     |     _    \n\n" +
                               "  ---------------+-------+-------+-------+---\n" + terms);
  capture_stream();
  // 15 is the last valid slot, and 16 below must fail without output.
  EXPECT_EQ(vega_lols_dump_interface(0, 15, &a, &f), 0);
  EXPECT_NE(stream_text().find(" Intf HRX \n"), std::string::npos);
  capture_stream();
  EXPECT_EQ(vega_lols_dump_interface(0, 16, &a, &f), -1);
  EXPECT_EQ(stream_text(), "");
}

// Checks the per-lane helpers by poking the registers they read, covering both the result and the
// printed text.
TEST_F(Events, LaneFunctions) {
  // One case for the lane-down check: for this side and channel, the given bit of the given
  // latched register must mean "down".
  struct Down {
    uint32_t side, channel;
    uint32_t reg;
    uint16_t bit;
  };
  const Down downs[] = {{1, 0, vreg::fec_align_latched, 14},
                        {2, 0, vreg::fec_align_latched, 8},
                        {8, 2, vreg::fec_align_latched, 12},
                        {4, 3, vreg::host_fec_align_latched, 11}};
  for (const Down &d : downs) {
    SCOPED_TRACE(testing::Message() << d.side << "/" << d.channel);
    // Both registers are zeroed for every case, so a bit left by the previous one cannot be taken
    // for this lane's.
    hostos_retimer_poke(0, vreg::fec_align_latched, 0);
    hostos_retimer_poke(0, vreg::host_fec_align_latched, 0);
    capture_stream();
    EXPECT_FALSE(vega_interrupts_check_lane_down(0, d.channel, d.side));
    hostos_retimer_poke(0, d.reg, static_cast<uint16_t>(1u << d.bit));
    EXPECT_TRUE(vega_interrupts_check_lane_down(0, d.channel, d.side));
    // Both calls print into one capture and add no newline, so the "No" of the first runs straight
    // into the "ch#" of the second.
    EXPECT_EQ(stream_text(), "ch#" + std::to_string(d.channel) + " Lane down Noch#" + std::to_string(d.channel) +
                                 " Lane down Yes");
  }

  // FEC bypassed (bits 8-11 of the channel's FEC mode word 0): up whatever the lane bit.
  hostos_retimer_poke(0, vreg::fec_lane_up, 0);
  // 0x0031 has bits 8-11 clear, which counts as bypassed even though lower bits are set. 0x0200
  // further down puts 2 in that field, so the lane bit decides again.
  hostos_retimer_poke(0, vreg::ingress_source + 1, 0x0031);
  capture_stream();
  EXPECT_TRUE(vega_interrupts_check_lane_up(0, 1, 1));
  EXPECT_EQ(stream_text(), "\nFEC is bypassed...Don't care about FP interrupt!!!");
  hostos_retimer_poke(0, vreg::ingress_source + 1, 0x0200);
  capture_stream();
  EXPECT_FALSE(vega_interrupts_check_lane_up(0, 1, 1));
  hostos_retimer_poke(0, vreg::fec_lane_up, 1u << 7);  // ingress order maps 1 to 7
  EXPECT_TRUE(vega_interrupts_check_lane_up(0, 1, 1));
  EXPECT_EQ(stream_text(), "ch#1 Lane up Noch#1 Lane up Yes");

  const uint32_t fp = vega_reg_channel_addr(0, 2, vreg::fec_status);
  // Sets bits 0, 5, 10 and 15, one in each nibble, so a clear that reached only part of the word
  // would leave something behind.
  hostos_retimer_poke(0, fp, 0x8421);
  EXPECT_EQ(vega_interrupts_fp_clear(0, 2), 0);
  EXPECT_EQ(hostos_retimer_peek(0, fp), 0);  // write 1 to clear
  // Alignment is bit 0 of the status word. Side 4 reads the host register, where only that bit is
  // set, while side 1 reads the other one, where 0xfffe sets every bit except it.
  hostos_retimer_poke(0, vega_reg_channel_addr(0, 2, vreg::host_fec_status), 1);
  EXPECT_TRUE(vega_interrupts_check_alignment(0, 2, 4));
  hostos_retimer_poke(0, fp, 0xfffe);
  EXPECT_FALSE(vega_interrupts_check_alignment(0, 2, 1));
}

}  // namespace
