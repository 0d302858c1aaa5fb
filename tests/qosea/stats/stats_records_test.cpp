// Layouts of the statistics records: the class counter block, the gathered entry, the raw sets the NPU gives and
// the policer statistics record inside a class. Printed so that a change of layout shows in the test log.
#include <gtest/gtest.h>
#include <stddef.h>
#include <stdio.h>

#include "qosea_class.h"
#include "qosea_stats_common.h"

namespace stats_records_test {

namespace {

// Compares the sizes and member offsets the compiler gives the statistics structures with byte
// counts written out by hand. Each row pairs a measured value with its expected one, and a single
// loop prints and checks them all. A last check ties two class_info offsets to the separate
// policer record type, whose layout that part of the class has to match.
struct layout_row {
  const char *what;
  size_t got, want;
};

// The expected numbers are literals, so inserting, resizing or reordering a member fails here even
// when the code still compiles. The last check works out as 1736 - 1728 = 8, which must also be
// the offset of key in the policer record.
TEST(QoseaStatsRecords, LayoutsAreTheStoredFormats) {
  // Neighbouring rows support each other: the WRED groups start at 200, 248 and 296, so each takes
  // 48 bytes and the third ends at 344, the size of class_info_stats. That is also where
  // class_word starts in platform_stats_entry, and two 4-byte steps later the entry ends at 352.
  // The third queue limit (172) lies before the second (176).
  const layout_row rows[] = {
      {"class_info_stats size", sizeof(class_info_stats), 344},
      {"  matched packets", offsetof(class_info_stats, match_pkts), 16},
      {"  tail-drop packets", offsetof(class_info_stats, tail_drop_pkts), 48},
      {"  parent-police-drop bytes", offsetof(class_info_stats, parent_police_drop_bytes), 136},
      {"  transmit rate", offsetof(class_info_stats, tx_rate), 144},
      {"  violate rate", offsetof(class_info_stats, violate_rate), 164},
      {"  first queue limit", offsetof(class_info_stats, qlimit_first), 168},
      {"  third queue limit", offsetof(class_info_stats, qlimit_third), 172},
      {"  second queue limit", offsetof(class_info_stats, qlimit_second), 176},
      {"  hardware queue limit", offsetof(class_info_stats, qlimit_hw), 180},
      {"  policer timestamp", offsetof(class_info_stats, policer_ts), 184},
      {"  queue timestamp", offsetof(class_info_stats, queue_ts), 192},
      {"  WRED discard class 0", offsetof(class_info_stats, wred[0]), 200},
      {"  WRED discard class 1", offsetof(class_info_stats, wred[1]), 248},
      {"  WRED discard class 2", offsetof(class_info_stats, wred[2]), 296},
      {"platform_stats entry size", sizeof(platform_stats_entry), 352},
      {"  class word", offsetof(platform_stats_entry, class_word), 344},
      {"  VOQ", offsetof(platform_stats_entry, voq), 348},
      {"raw VOQ set size", sizeof(dpa_qosea_voq_raw_stats), 96},
      {"  drop packets", offsetof(dpa_qosea_voq_raw_stats, drop_pkts), 24},
      {"  drop precedence 1", offsetof(dpa_qosea_voq_raw_stats, dp1_tx_bytes), 32},
      {"  drop precedence 2", offsetof(dpa_qosea_voq_raw_stats, dp2_tx_bytes), 64},
      {"raw policer set size", sizeof(dpa_qosea_policer_raw_stats), 32},
      {"  drop bytes", offsetof(dpa_qosea_policer_raw_stats, drop_bytes), 16},
      {"policer statistics key size", sizeof(srm_policer_stats_key), 32},
      {"  SPI id", offsetof(srm_policer_stats_key, spi_id), 8},
      {"  NPU", offsetof(srm_policer_stats_key, npu_id), 16},
      {"  statistics type", offsetof(srm_policer_stats_key, stats_type), 20},
      {"  counter id", offsetof(srm_policer_stats_key, counter_id), 24},
      {"class_info: counter blocks pointer", offsetof(class_info, stats_blocks), 1624},
      {"class_info: policer id", offsetof(class_info, policer_id), 1728},
      {"class_info: policer statistics key", offsetof(class_info, pol_stats_key), 1736},
      {"class_info size", sizeof(class_info), 1864},
  };
  for (const layout_row &r : rows) {
    // Printed before the comparison, so the log holds the measured value of passing rows too.
    printf("%-40s %5zu\n", r.what, r.got);
    // EXPECT rather than ASSERT lets the loop go on after a mismatch, so one run shows every
    // member that a layout change has moved.
    EXPECT_EQ(r.got, r.want) << r.what;
  }
  // The class's policer statistics record is the policer id its slot points at, then the key.
  EXPECT_EQ(offsetof(class_info, pol_stats_key) - offsetof(class_info, policer_id),
            offsetof(dpa_qosea_policer_stats_rec, key));
}

}  // namespace

}  // namespace stats_records_test
