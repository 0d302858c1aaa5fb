// The kit's replay engine with a record of its own (a main port's shape: handle, parent, mark): the tree built
// over handles, marks cleared by the roads, the stale ones walked in handle order, the per-type sweep, the windows.
#include "eakit/replay.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace {

struct port_rec {
  uint32_t ifh;
  uint32_t parent;
  uint8_t mark;
};
eakit::replay_node<port_rec> *kit_nodes = nullptr;
avl_node *kit_root = nullptr;
uint32_t kit_count = 0;

class KitReplay : public ::testing::Test {
 protected:
  void TearDown() override { tree.release(); }
  std::vector<uint32_t> stale() const {
    std::vector<uint32_t> out;
    tree.walk_marked([&out](const port_rec &r) {
      out.push_back(r.ifh);
      return 0;
    });
    return out;
  }
  eakit::replay_tree<port_rec> tree{kit_nodes, kit_root, kit_count};
};

TEST_F(KitReplay, EveryHandleStartsMarkedAndWhatTheRoadsSendAgainIsNotStale) {
  const uint32_t ifhs[] = {0x300, 0x100, 0x500, 0x200};
  const auto fill = [](port_rec &r) { r.parent = r.ifh + 1; };
  ASSERT_EQ(eakit::replay_build::built, tree.build(ifhs, 4, fill, [](uint32_t, int) { return false; }));
  EXPECT_EQ(4u, kit_count);
  ASSERT_NE(nullptr, kit_root);
  ASSERT_NE(nullptr, tree.find(0x500));
  EXPECT_EQ(0x501u, tree.find(0x500)->parent);
  EXPECT_EQ(nullptr, tree.find(0x400));
  EXPECT_EQ((std::vector<uint32_t>{0x100, 0x200, 0x300, 0x500}), stale());  // handle order

  const uint32_t again[] = {0x200, 0x999, 0x500};  // a handle the tree never had changes nothing
  tree.clear_marks(3, again);
  EXPECT_EQ((std::vector<uint32_t>{0x100, 0x300}), stale());
  // A walk ends at the first non-zero answer.
  std::vector<uint32_t> first;
  tree.walk_marked([&first](const port_rec &r) {
    first.push_back(r.ifh);
    return 1;
  });
  EXPECT_EQ((std::vector<uint32_t>{0x100}), first);

  tree.release();
  EXPECT_EQ(nullptr, kit_root);
  EXPECT_EQ(nullptr, kit_nodes);
  EXPECT_EQ(0u, kit_count);
  tree.clear_marks(3, again);  // no tree: nothing to do
  EXPECT_TRUE(stale().empty());
}

// A handle listed twice: the agent chooses to skip the second entry or to give up the tree.
TEST_F(KitReplay, AFailedInsertSkipsItsHandleOrGivesUpTheTree) {
  const uint32_t ifhs[] = {0x10, 0x20, 0x10, 0x30};
  std::vector<uint32_t> failed;
  const auto skip = [&failed](uint32_t ifh, int rc) {
    failed.push_back(ifh);
    EXPECT_NE(0, rc);
    return true;
  };
  ASSERT_EQ(eakit::replay_build::built, tree.build(ifhs, 4, [](port_rec &) {}, skip));
  EXPECT_EQ((std::vector<uint32_t>{0x10}), failed);
  EXPECT_EQ(3u, kit_count);
  EXPECT_EQ((std::vector<uint32_t>{0x10, 0x20, 0x30}), stale());

  EXPECT_EQ(eakit::replay_build::abandoned,
            tree.build(ifhs, 4, [](port_rec &) {}, [](uint32_t, int) { return false; }));
  EXPECT_EQ(nullptr, kit_root);
  EXPECT_EQ(0u, kit_count);
}

std::vector<std::string> kit_log;

TEST(KitReplaySweep, EachStaleRecordGoesToItsTypesHookOrTheOtherOne) {
  struct rec {
    uint32_t ifh, type;
  };
  static const eakit::sweep_row<rec> rows[] = {
      {2, [](const rec &r) { kit_log.push_back("sub " + std::to_string(r.ifh)); }},
      {5, [](const rec &r) { kit_log.push_back("sub " + std::to_string(r.ifh)); }},
      {10, [](const rec &r) { kit_log.push_back("bvi " + std::to_string(r.ifh)); }},
  };
  const eakit::sweep_hooks<rec> hooks{[](const rec &r) { return r.type; }, rows,
                                      [](const rec &r) { kit_log.push_back("port " + std::to_string(r.ifh)); }};
  kit_log.clear();
  for (const rec &r : {rec{1, 2}, rec{2, 10}, rec{3, 1}, rec{4, 5}, rec{5, 4}}) eakit::sweep_by_type(hooks, r);
  EXPECT_EQ((std::vector<std::string>{"sub 1", "bvi 2", "port 3", "sub 4", "port 5"}), kit_log);
  // Without an `other` hook a type with no row is left alone.
  const eakit::sweep_hooks<rec> only_rows{hooks.type_of, rows, nullptr};
  kit_log.clear();
  eakit::sweep_by_type(only_rows, rec{6, 1});
  EXPECT_TRUE(kit_log.empty());
}

TEST(KitReplaySweep, WindowsOpenAndCloseInTableOrder) {
  static const eakit::replay_window windows[] = {
      {[] { return kit_log.push_back("+a"), 0; }, [] { return kit_log.push_back("-a"), 0; }},
      {[] { return kit_log.push_back("+b"), 5; }, [] { return kit_log.push_back("-b"), 5; }},  // answers ignored
      {[] { return kit_log.push_back("+c"), 0; }, [] { return kit_log.push_back("-c"), 0; }},
  };
  kit_log.clear();
  eakit::open_windows(windows);
  eakit::close_windows(windows);
  EXPECT_EQ((std::vector<std::string>{"+a", "+b", "+c", "-a", "-b", "-c"}), kit_log);
}

}  // namespace
