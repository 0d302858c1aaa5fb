// Operation statistics: the ring of batches, the timed phases and the counters (the millisecond difference is the
// kit's: tests/vlanea/kit/op_stats_test.cpp).
#include <cstring>
#include <ctime>

#include "vlanea_fixture.h"

namespace {

using vlanea_test::VlaneaTest;
using OpStats = VlaneaTest;

timeval tv(time_t s, suseconds_t us) { return timeval{s, us}; }

TEST_F(OpStats, RingWrapsAtFiftyAndTheFiftyFirstBatchOverwritesTheFirst) {
  const timeval start = tv(1000, 0), end = tv(1000, 5000);
  // Batch sizes 1 to 50 fill slots 0 to 49, so slot i holds size i + 1. After the fiftieth the
  // index is back at 0.
  for (uint32_t b = 0; b < 50; b++) dnx_ether_ea_update_op_stats(2, 3, b + 1, &start, &end);
  EXPECT_EQ(0u, g_op_stats[2].iter);
  EXPECT_EQ(1u, g_op_stats[2].op[0].batch_size);
  EXPECT_EQ(50u, g_op_stats[2].op[49].batch_size);
  const timeval later = tv(1001, 0);
  // The next batch lands in slot 0, replaces size 1 with 99 and moves the index to 1.
  dnx_ether_ea_update_op_stats(2, 6, 99, &later, &later);
  EXPECT_EQ(1u, g_op_stats[2].iter);
  EXPECT_EQ(99u, g_op_stats[2].op[0].batch_size);
  EXPECT_EQ(6u, g_op_stats[2].op[0].intf_type);
  EXPECT_EQ(2u, g_op_stats[2].op[0].op_type);
  EXPECT_TRUE(g_op_stats[2].op[0].valid);
  EXPECT_EQ(0u, g_op_stats[0].iter);  // other operations untouched
}

TEST_F(OpStats, TimeStampIsTheLocalStartTimeWithMilliseconds) {
  const time_t secs = 1700000000;
  // 123999 microseconds show as ".123": the fraction is cut, not rounded. The processing time
  // works on whole milliseconds too: 1000 - 123 = 877, although the exact distance is 876.001 ms.
  const timeval start = tv(secs, 123999), end = tv(secs + 1, 0);
  dnx_ether_ea_update_op_stats(0, 1, 4, &start, &end);
  // The expected text is built with the local time zone as well, so the test does not depend on
  // the machine's setting.
  struct tm tm_local;
  localtime_r(&secs, &tm_local);
  char expect[32];
  const size_t n = std::strftime(expect, sizeof expect, "%b %d %H:%M:%S", &tm_local);
  std::snprintf(expect + n, sizeof expect - n, ".123");
  EXPECT_STREQ(expect, g_op_stats[0].op[0].time_stamp);
  EXPECT_EQ(877u, g_op_stats[0].op[0].processing_time);
}

TEST_F(OpStats, PhasesAccumulateInTheEntryTheBatchWillFillAndBadIndexesChangeNothing) {
  const timeval a = tv(10, 0), b = tv(10, 7000), c = tv(10, 10000);
  // Moves the index to 1, so the phases below go to slot 1, the one the next batch will fill.
  dnx_ether_ea_update_op_stats(1, 1, 1, &a, &a);  // iter 1 now
  dnx_ether_ea_clear_table_stats(1);
  // The last argument chooses between starting over (0) and adding (1): 7 ms, then 3 ms more, make
  // 10. The later call with 0 brings it back to 7.
  dnx_ether_ea_update_table_stats(1, 4, &a, &b, 0);
  dnx_ether_ea_update_table_stats(1, 4, &b, &c, 1);
  // A reference into the global table, so the checks after later calls see the new values.
  const table_entry &t = g_op_stats[1].op[1].table[4];
  EXPECT_EQ(4u, t.table_type);
  EXPECT_EQ(10u, t.processing_time);
  EXPECT_TRUE(t.valid);
  dnx_ether_ea_update_table_stats(1, 4, &a, &b, 0);
  EXPECT_EQ(7u, t.processing_time);

  op_stats_info before[VLANEA_OPS];
  std::memcpy(before, g_op_stats, sizeof before);
  // Phase index 7 and operation index 5 are out of range. The byte comparison shows that nothing
  // was written for them anywhere in the statistics.
  dnx_ether_ea_update_table_stats(1, 7, &a, &b, 0);
  dnx_ether_ea_update_table_stats(5, 0, &a, &b, 0);
  dnx_ether_ea_update_op_stats(5, 1, 1, &a, &b);
  dnx_ether_ea_clear_table_stats(5);
  EXPECT_EQ(0, std::memcmp(before, g_op_stats, sizeof before));

  dnx_ether_ea_clear_table_stats(1);
  EXPECT_FALSE(g_op_stats[1].op[1].table[4].valid);
  EXPECT_EQ(0u, g_op_stats[1].op[1].table[4].processing_time);
}

TEST_F(OpStats, CountersAdvanceByOneAndInitClearsEverything) {
  successful_create_l2intf_number_update();
  successful_create_l2intf_number_update();
  failed_delete_fhrp_number_update();
  successful_update_l3intf_number_update();
  failed_create_l2port_number_update();
  EXPECT_EQ(2u, successful_l2intf_creates);
  EXPECT_EQ(1u, failed_fhrp_deletes);
  EXPECT_EQ(1u, successful_l3intf_updates);
  EXPECT_EQ(1u, failed_l2port_creates);
  // A counter next to the ones advanced above, to show that an update does not spill over.
  EXPECT_EQ(0u, successful_l2intf_updates);
  const timeval a = tv(1, 0);
  dnx_ether_ea_update_op_stats(3, 4, 2, &a, &a);
  init_interface_action_stats();
  EXPECT_EQ(0u, successful_l2intf_creates);
  EXPECT_EQ(0u, failed_fhrp_deletes);
  EXPECT_EQ(0u, successful_l3intf_updates);
  EXPECT_EQ(0u, failed_l2port_creates);
  // One call clears both the counters and the ring, including its index and the phases.
  op_stats_info zero[VLANEA_OPS];
  std::memset(zero, 0, sizeof zero);
  EXPECT_EQ(0, std::memcmp(zero, g_op_stats, sizeof zero));
  EXPECT_EQ(5u * sizeof(op_stats_info), sizeof g_op_stats);
}

}  // namespace
