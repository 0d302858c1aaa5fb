// The kit's operation statistics: the millisecond difference the rings keep, and the step timer charging a phase
// on the platform's clock.
#include "eakit/op_stats.h"

#include "hostos/clock/clock.h"
#include "hostos_test.h"

namespace {

timeval kit_tv(time_t s, suseconds_t us) { return timeval{s, us}; }

TEST(KitOpStats, MillisecondDifferenceTruncatesEachSide) {
  const struct {
    timeval start, end;
    uint32_t ms;
  } rows[] = {
      {kit_tv(1, 999999), kit_tv(2, 0), 1},      // 1.999 s -> 2.000 s
      {kit_tv(5, 1500), kit_tv(5, 2499), 1},     // 1 ms - 2 ms truncated
      {kit_tv(5, 0), kit_tv(5, 999), 0},
      {kit_tv(10, 0), kit_tv(13, 250000), 3250},
  };
  for (const auto &r : rows) EXPECT_EQ(r.ms, eakit::time_diff_ms(&r.start, &r.end));
}

// Two operations, rings of three batches, two phases.
eakit::op_ring_of<3, 2> kit_rings[2];
eakit::op_stats<2, 3, 2> kit_stats(kit_rings);
void charge(uint32_t op, uint32_t phase, const timeval *start, const timeval *end, int accumulate) {
  kit_stats.record_phase(op, phase, start, end, accumulate != 0);
}

using KitStepTimer = lctest::HostosTest;

// A step's time replaces its phase's; an undo's steps (accumulate) add to it; the batch that ends takes the entry
// its phases were written into and the ring moves on.
TEST_F(KitStepTimer, ChargesThePhaseOfTheRunningBatchOnThePlatformClock) {
  kit_stats.reset();
  const eakit::step_timer step(charge, 1, false);
  hostos_clock_advance_ms(7);
  step.done(1);
  const eakit::step_timer undo(charge, 1, true);
  hostos_clock_advance_ms(5);
  undo.done(1);
  EXPECT_EQ(12u, kit_rings[1].op[0].table[1].processing_time);
  EXPECT_TRUE(kit_rings[1].op[0].table[1].valid);
  const eakit::step_timer again(charge, 1, false);
  hostos_clock_advance_ms(2);
  again.done(1);
  EXPECT_EQ(2u, kit_rings[1].op[0].table[1].processing_time);
  EXPECT_FALSE(kit_rings[0].op[0].table[1].valid);  // the other operation's ring is untouched

  const timeval start = eakit::now();
  hostos_clock_advance_ms(30);
  const timeval end = eakit::now();
  kit_stats.record_op(1, 4, 9, &start, &end);
  EXPECT_EQ(1u, kit_rings[1].iter);
  EXPECT_EQ(30u, kit_rings[1].op[0].processing_time);
  EXPECT_EQ(2u, kit_rings[1].op[0].table[1].processing_time);  // the batch keeps its phases
  kit_stats.clear_phases(1);
  EXPECT_FALSE(kit_rings[1].op[1].table[1].valid);  // the next batch starts with none timed
}

}  // namespace
