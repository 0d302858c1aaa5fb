// The kit's create-sequence table and rollback: the row of a type, the entries a rollback takes back, and the
// codes a whole-batch rollback gives the entries still counted good.
#include "eakit/sequence.h"

#include <vector>

#include "gtest/gtest.h"

namespace {

struct kit_row {
  uint32_t intf_type;
  int sequence;
};
constexpr kit_row kKitRows[] = {{1, 10}, {5, 50}, {9, 90}};

TEST(KitSequence, TheRowOfATypeOrNone) {
  for (uint32_t t : {1u, 5u, 9u}) {
    const kit_row *r = eakit::sequence_of<kit_row>(kKitRows, t);
    ASSERT_NE(nullptr, r) << t;
    EXPECT_EQ(static_cast<int>(t) * 10, r->sequence);
  }
  EXPECT_EQ(nullptr, eakit::sequence_of<kit_row>(kKitRows, 2));
  EXPECT_EQ(nullptr, eakit::sequence_of<kit_row>({}, 1));
}

TEST(KitSequence, ARollbackTakesBackTheFailedEntriesOrTheWholeBatch) {
  uint32_t status[] = {0, 7, 0, 0, 3};
  EXPECT_EQ(2u, eakit::failed_count(status, 5));
  EXPECT_EQ((std::vector<uint32_t>{1, 4}), eakit::rollback_entries(status, 5, false));
  EXPECT_TRUE(eakit::rollback_entries(status, 0, true).empty());
  const std::vector<uint32_t> all = eakit::rollback_entries(status, 5, true);
  EXPECT_EQ((std::vector<uint32_t>{0, 1, 2, 3, 4}), all);
  // A whole-batch rollback: the good ones take the failing step's code, the failed keep their own.
  eakit::fail_the_good(status, all, 0x99);
  EXPECT_EQ((std::vector<uint32_t>{0x99, 7, 0x99, 0x99, 3}), std::vector<uint32_t>(status, status + 5));
  EXPECT_EQ(5u, eakit::failed_count(status, 5));
}

}  // namespace
