// The older build's interrupts: the query that pauses the handler itself, the trigger into indirect registers
// 26-33 that restores the paused state it found, and the two dumps.
#include <stdio.h>

#include <string>

#include "vega/vega_v0.h"
#include "vega_test.h"

namespace {

class InterruptsV0 : public vegatest::VegaTest {
 protected:
  static bool paused() { return hostos_retimer_ireg_peek(0, 6) & 1u; }
  static void armed(uint32_t slot, uint32_t bits) { hostos_retimer_ireg_poke(0, 8 + slot, bits); }
  static uint32_t fired(uint32_t slot) { return hostos_retimer_ireg_peek(0, 16 + slot); }
  static uint32_t trigger_word(uint32_t slot) { return hostos_retimer_ireg_peek(0, 26 + slot); }
};

TEST_F(InterruptsV0, QueryPausesUnlessTheCallerSaysItIsPaused) {
  for (uint32_t s = 0; s < 8; ++s) {
    armed(s, 0x100u + s);
    hostos_retimer_ireg_poke(0, 16 + s, 0x200u + s);
  }
  // Both records NULL and flag 0: the handler is paused, nothing else.
  ASSERT_FALSE(paused());
  EXPECT_EQ(vega_interrupts_query(0, nullptr, nullptr, 0), 0);
  EXPECT_TRUE(paused());
  EXPECT_TRUE(vega_interrupts_are_paused(0));

  // Flag 1 leaves the handler alone, running or not.
  ASSERT_EQ(vega_interrupts_pause(0, false), 0);
  vega_interrupt_events_t a{}, f{};
  EXPECT_EQ(vega_interrupts_query(0, &a, &f, 1), 0);
  EXPECT_FALSE(paused());
  for (uint32_t s = 0; s < 8; ++s) {
    EXPECT_EQ(a.events[s], 0x100u + s);
    EXPECT_EQ(f.events[s], 0x200u + s);
  }

  // A handler that never acknowledges: flag 0 fails with the pause's result and reads nothing; flag 1 still reads.
  hostos_retimer_pause_ack_delay(0, HOSTOS_RETIMER_EVENTS_INTERRUPTS, UINT32_MAX);
  vega_interrupt_events_t untouched{};
  untouched.events[0] = 0xdead;
  EXPECT_EQ(vega_interrupts_query(0, &untouched, nullptr, 0), -1);
  EXPECT_EQ(untouched.events[0], 0xdeadu);
  EXPECT_EQ(log_count("[CRITICAL]Cannot query interrupts, f/w interrupt handler not paused"), 1u);
  hostos_retimer_ireg_poke(0, 6, 0);
  EXPECT_EQ(vega_interrupts_query(0, &a, nullptr, 1), 0);
  EXPECT_EQ(a.events[7], 0x107u);
}

TEST_F(InterruptsV0, QueryLockFailures) {
  vega_interrupt_events_t a{};
  hostos_phyhost_ctl_fail(HOSTOS_PHYHOST_OP_LOCK, 0, 3, 0, 1);
  EXPECT_EQ(vega_interrupts_query(0, &a, nullptr, 0), -1);
  EXPECT_FALSE(paused());
  // A failed release turns the result into -1 after the words were read.
  armed(0, 5);
  const uint64_t before = hostos_phyhost_ctl_calls(HOSTOS_PHYHOST_OP_UNLOCK);
  EXPECT_EQ(vega_interrupts_query(0, &a, nullptr, 1), 0);
  const int releases = static_cast<int>(hostos_phyhost_ctl_calls(HOSTOS_PHYHOST_OP_UNLOCK) - before);
  hostos_phyhost_ctl_fail(HOSTOS_PHYHOST_OP_UNLOCK, 0, 3, releases - 1, 1);  // the query's own, the last one
  a.events[0] = 0;
  EXPECT_EQ(vega_interrupts_query(0, &a, nullptr, 1), -1);
  EXPECT_EQ(a.events[0], 5u);
  hostos_phyhost_unlock(0);  // the refused release left the level held
}

TEST_F(InterruptsV0, TriggerOfZerosWritesEveryRequestWord) {
  for (uint32_t s = 0; s < 8; ++s) hostos_retimer_ireg_poke(0, 26 + s, 0);
  hostos_retimer_ireg_poke(0, 24, 0x2424);  // the current firmware's words are not the older one's
  hostos_retimer_ireg_poke(0, 25, 0x2525);
  ASSERT_EQ(vega_interrupts_pause(0, true), 0);  // paused: the firmware moves nothing meanwhile
  for (uint32_t s = 0; s < 8; ++s) hostos_retimer_ireg_poke(0, 26 + s, 0xee00u + s);
  hostos_retimer_log_enable(1);
  const vega_interrupt_events_t zero{};
  EXPECT_EQ(vega_interrupts_trigger(0, &zero), 0);
  for (uint32_t s = 0; s < 8; ++s) EXPECT_EQ(trigger_word(s), 0u) << s;
  EXPECT_EQ(hostos_retimer_ireg_peek(0, 24), 0x2424u);
  EXPECT_EQ(hostos_retimer_ireg_peek(0, 25), 0x2525u);
  EXPECT_TRUE(paused());  // as it was found
  EXPECT_EQ(vega_interrupts_trigger(0, nullptr), -1);
}

TEST_F(InterruptsV0, RequestOfAnEventThatIsNotArmedStopsAtItsInterface) {
  for (bool was_paused : {false, true}) {
    ASSERT_EQ(vega_interrupts_pause(0, was_paused), 0);
    for (uint32_t s = 0; s < 8; ++s) {
      armed(s, 1u << s);
      hostos_retimer_ireg_poke(0, 16 + s, 0);
      hostos_retimer_ireg_poke(0, 26 + s, 0);
    }
    hostos_phyhost_log_clear();
    vega_interrupt_events_t t{};
    t.events[0] = 0x1;
    t.events[1] = 0x2;
    t.events[2] = 0x20;  // HRX 2 has only bit 2 armed
    t.events[3] = 0x8;
    EXPECT_EQ(vega_interrupts_trigger(0, &t), -1) << was_paused;
    EXPECT_EQ(log_count("[CRITICAL]Cannot trigger an interrupt on HRX 2 as the interrupt is not enabled"), 1u);
    EXPECT_EQ(paused(), was_paused);
    if (was_paused) {
      // Still paused: the requests of HRX 0 and 1 wait in their words, the later ones were never written.
      EXPECT_EQ(trigger_word(0), 0x1u);
      EXPECT_EQ(trigger_word(1), 0x2u);
      EXPECT_EQ(trigger_word(2), 0u);
      EXPECT_EQ(trigger_word(3), 0u);
    } else {
      // Resumed: the firmware took the two written requests as fired events.
      EXPECT_EQ(fired(0), 0x1u);
      EXPECT_EQ(fired(1), 0x2u);
      EXPECT_EQ(fired(2), 0u);
      EXPECT_EQ(fired(3), 0u);
      EXPECT_EQ(trigger_word(0), 0u);
    }
  }
  ASSERT_EQ(vega_interrupts_pause(0, false), 0);
}

TEST_F(InterruptsV0, TriggeredEventsFireOnceTheHandlerResumes) {
  armed(3, 0x30);
  vega_interrupt_events_t t{};
  t.events[3] = 0x10;
  ASSERT_FALSE(vega_interrupts_are_asserted(0));
  EXPECT_EQ(vega_interrupts_trigger(0, &t), 0);
  EXPECT_FALSE(paused());
  EXPECT_EQ(fired(3), 0x10u);
  EXPECT_TRUE(vega_interrupts_are_asserted(0));
  // A failed pause: reported, nothing written, the state given back.
  hostos_retimer_pause_ack_delay(0, HOSTOS_RETIMER_EVENTS_INTERRUPTS, UINT32_MAX);
  t.events[3] = 0x20;
  EXPECT_EQ(vega_interrupts_trigger(0, &t), -1);
  EXPECT_EQ(log_count("[CRITICAL]Can't trigger interrupts, failed pausing the interrupt manager"), 1u);
  EXPECT_EQ(trigger_word(3), 0u);
  EXPECT_FALSE(paused());
}

TEST_F(InterruptsV0, TableDump) {
  vega_interrupt_events_t a{}, f{};
  a.events[0] = 1;
  f.events[7] = 0x80000000u;
  a.events[7] = 0x80000000u;
  capture_buffer(16384);
  EXPECT_EQ(vega_interrupts_dump(0x31, &a, &f), 0);
  const std::string rule = "---------------+-------+-------+-------+-------+-------+-------+-------+------\n";
  std::string want = "\nInterrupts (die=0x31)\n" + rule +
                     " HRX Channel   |  0    |  1    |     2 |     3 |     4 |     5 |     6 |     7\n" + rule +
                     "               | A | F | A | F | A | F | A | F | A | F | A | F | A | F | A | F\n"
                     "               | r | i | r | i | r | i | r | i | r | i | r | i | r | i | r | i\n"
                     "               | m | r | m | r | m | r | m | r | m | r | m | r | m | r | m | r\n"
                     " Interrupt     |   | e |   | e |   | e |   | e |   | e |   | e |   | e |   | e\n" +
                     rule;
  for (int bit = 0; bit < 32; ++bit) {
    char head[32];
    snprintf(head, sizeof head, " bitmap[%2d]    ", bit);
    want += head;
    for (int s = 0; s < 8; ++s) {
      const bool arm = (a.events[s] >> bit) & 1u, fire = (f.events[s] >> bit) & 1u;
      want += std::string("| ") + (arm ? 'Y' : '.') + "   " + (fire ? 'Y' : '.') + " ";
    }
    want += "\n";
  }
  want += rule + "Terminology:\n  Arm  = Interrupt is Armed/Enabled\n  Fire = Interrupt is asserted/fired\n\n";
  EXPECT_EQ(buffer_text(), want);
  EXPECT_NE(buffer_text().find(" bitmap[ 0]    | Y   . | .   . "), std::string::npos);
  EXPECT_NE(buffer_text().find("| Y   Y \n"), std::string::npos);  // bit 31 of HRX 7
}

TEST_F(InterruptsV0, InterfaceDump) {
  vega_interrupt_events_t a{}, f{};
  a.events[5] = 0x3;
  f.events[5] = 0x2;
  capture_buffer(8192);
  EXPECT_EQ(vega_interrupts_dump_interface(0x2, 5, &a, &f), 0);
  std::string want = "Interface Interrupts (die=0x2, HRX channel = 0x5)\n"
                     "----------------------------------------------\n"
                     "| Interrupt           | Armed | Fired/Asserted\n"
                     "+---------------------+-------+---------------\n"
                     "| bitmap[ 0]          |   yes |     .\n"
                     "| bitmap[ 1]          |   yes |   yes\n";
  for (int bit = 2; bit < 32; ++bit) {
    char line[64];
    snprintf(line, sizeof line, "| bitmap[%2d]          |     . |     .\n", bit);
    want += line;
  }
  want += "+---------------------+-------+---------------\n";
  EXPECT_EQ(buffer_text(), want);
  // An HRX channel past the eight words prints nothing.
  capture_buffer(8192);
  EXPECT_EQ(vega_interrupts_dump_interface(0, 8, &a, &f), -1);
  EXPECT_EQ(vega_interrupts_dump_interface(0, 0xffffffffu, &a, &f), -1);
  EXPECT_EQ(buffer_text(), "");
}

}  // namespace
