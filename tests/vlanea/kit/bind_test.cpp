// The kit's binding to the host: steps run once per library life, and the entry that keeps what the host hands
// over and gives the slot table back.
#include "eakit/host_entry.h"
#include "eakit/life.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace {

std::vector<std::string> kit_ran;
uint32_t kit_fail_b = 0;

const eakit::life_step kKitSteps[] = {
    {[](void *ctx) { return kit_ran.push_back("a" + std::to_string(*static_cast<int *>(ctx))), 0u; }},
    {[](void *) { return kit_ran.push_back("b"), kit_fail_b; }},
    {[](void *) { return kit_ran.push_back("c"), 0u; }},
};

// A step that failed is tried again by the next run, after the steps before it, which are not run twice; a new
// library life runs them all again.
TEST(KitLife, EachStepRunsOnceAndAFailedOneIsTakenUpByTheNextRun) {
  eakit::once_per_life<3> life;
  int ctx = 7;
  kit_ran.clear();
  kit_fail_b = 11;
  EXPECT_EQ(11u, life.run(kKitSteps, &ctx));
  EXPECT_EQ((std::vector<std::string>{"a7", "b"}), kit_ran);
  EXPECT_TRUE(life.done(0));
  EXPECT_FALSE(life.done(1));
  EXPECT_FALSE(life.done(3));  // past the table

  kit_ran.clear();
  kit_fail_b = 0;
  EXPECT_EQ(0u, life.run(kKitSteps, &ctx));
  EXPECT_EQ((std::vector<std::string>{"b", "c"}), kit_ran);
  kit_ran.clear();
  EXPECT_EQ(0u, life.run(kKitSteps, &ctx));
  EXPECT_TRUE(kit_ran.empty());

  life.forget();
  ctx = 8;
  EXPECT_EQ(0u, life.run(kKitSteps, &ctx));
  EXPECT_EQ((std::vector<std::string>{"a8", "b", "c"}), kit_ran);
}

int kit_print(uint64_t, const char *, ...) { return 0; }

TEST(KitHostEntry, KeepsWhatTheHostGaveOrNothingWhenAnArgumentIsMissing) {
  eth_ea_debug_fn_type fn = nullptr;
  void *debug_table = nullptr, *trace_table = nullptr;
  uint64_t bufs[4] = {};
  const eakit::host_keep keep{&fn, &debug_table, &trace_table, {&bufs[0], &bufs[1], &bufs[2], &bufs[3]}};
  const eth_ea_plat_ops_type slots{};
  uint8_t categories[ETH_EA_DEBUG_REC_SIZE] = {};
  uint64_t handles[4] = {0x11, 0x22, 0x33, 0x44};
  int conn = 0;

  struct row {
    const char *missing;
    bool fn, table, trace, conn, out;
  };
  const row rows[] = {{"print function", false, true, true, true, true},
                      {"category table", true, false, true, true, true},
                      {"trace table", true, true, false, true, true},
                      {"connection", true, true, true, false, true},
                      {"slot table's place", true, true, true, true, false}};
  for (const row &r : rows) {
    SCOPED_TRACE(r.missing);
    const eth_ea_plat_ops_type *out = nullptr;
    EXPECT_FALSE(eakit::take_entry(keep, &slots, r.fn ? kit_print : nullptr, r.table ? categories : nullptr,
                                   r.trace ? handles : nullptr, r.conn ? &conn : nullptr, r.out ? &out : nullptr));
    EXPECT_EQ(nullptr, fn);
    EXPECT_EQ(nullptr, debug_table);
    EXPECT_EQ(nullptr, trace_table);
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(0u, bufs[0] | bufs[1] | bufs[2] | bufs[3]);
  }

  const eth_ea_plat_ops_type *out = nullptr;
  ASSERT_TRUE(eakit::take_entry(keep, &slots, kit_print, categories, handles, &conn, &out));
  EXPECT_EQ(&slots, out);
  EXPECT_EQ(&kit_print, fn);
  EXPECT_EQ(static_cast<void *>(categories), debug_table);
  EXPECT_EQ(static_cast<void *>(handles), trace_table);
  EXPECT_EQ((std::vector<uint64_t>{0x11, 0x22, 0x33, 0x44}), std::vector<uint64_t>(bufs, bufs + 4));
}

}  // namespace
