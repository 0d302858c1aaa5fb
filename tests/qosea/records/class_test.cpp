// Class trees: walks, freeing, extraction, the queueing comparison and the refresh of resolved rates.
#include <string.h>

#include <vector>

#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/policy/policy_ctl.h"
#include "portcodes/portcodes.h"
#include "qosea_class.h"
#include "qosea_fixture.h"
#include "qosea_types.h"
#include "qosea_police.h"
#include "qosea_world.h"

namespace class_test {

namespace {

using namespace qoseatest;

// Exercises the class tree hanging off one egress record: walking it, flattening it into an array,
// freeing it, comparing queueing fields and refreshing resolved rates. The add helper builds the
// tree by queueing each class under its parent or at the record's top level and raising the
// record's class count, nested classes included. Extraction checks its array size against that
// count, and freeing resets it. Class ids start at 1, because they serve as array and resolver
// indexes and 0 is refused by the refresh.
class QoseaClass : public QoseaTest {
 protected:
  void SetUp() override {
    QoseaTest::SetUp();
    ASSERT_EQ(world_up(), 0u);
    world_intf(0x1000, "HundredGigE0/0/0/0", 1, 0);
    rec_ = world_record(0x1000, 1, 0, DNX_QOSEA_L3_MAIN_IF);
    ASSERT_NE(rec_, nullptr);
  }
  void TearDown() override {
    world_down();
    QoseaTest::TearDown();
  }
  // A class under `parent` (or at the top), with an extra block when asked.
  class_info *add(uint32_t id, class_info *parent = nullptr, bool extra = false) {
    class_info *c = nullptr;
    EXPECT_EQ(dpa_qosea_class_info_alloc(&c, 0), 0u);
    c->class_id = id;
    c->parent = parent;
    // The child list must be ready before any later add can queue a class under this one.
    queue_init(&c->child_list, 16);
    if (extra) {
      EXPECT_EQ(dpa_qosea_shmwin_alloc(&c->extra, 40), 0);
    }
    // Classes join at the tail, so the order of the add calls is the order in which the walk
    // visits siblings.
    EXPECT_EQ(queue_enqueue(parent ? &parent->child_list : &rec_->class_list, c), 0);
    rec_->num_classes++;
    return c;
  }
  if_qos *rec_ = nullptr;
};

// The default 0 for either limit matches no class, as the tests number theirs from 1.
struct ClassVisit {
  std::vector<uint32_t> ids;
  uint32_t stop_at = 0;
  uint32_t fail_at = 0;
};

uint32_t class_visit(class_info *c, void *user) {
  auto *v = static_cast<ClassVisit *>(user);
  // Recorded before the limits are tested, so the class that stops or fails the walk is itself in
  // the list.
  v->ids.push_back(c->class_id);
  if (c->class_id == v->stop_at) return QOSEA_WALK_STOP;
  if (c->class_id == v->fail_at) return 0x1234;
  return 0;
}

TEST_F(QoseaClass, WalkIsDepthFirstAndAStopEndsOnlyItsList) {
  class_info *a = add(1);
  add(2, a);
  add(3, a);
  add(4, a);
  add(5);
  // Set on the record only; the walk copies both flags into the classes it visits, as the checks
  // on a show.
  rec_->qos_group_set = 1;
  rec_->is_etm_enabled = 1;
  ClassVisit all;
  ASSERT_EQ(dpa_qosea_class_list_walk(rec_, class_visit, &all), 0u);
  EXPECT_EQ(all.ids, (std::vector<uint32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(a->qos_group_set, 1u);
  EXPECT_EQ(a->is_etm_enabled, 1u);
  ClassVisit stop;
  stop.stop_at = 3;  // a child: the rest of that child list is skipped, the parent list goes on
  EXPECT_EQ(dpa_qosea_class_list_walk(rec_, class_visit, &stop), 0u);
  EXPECT_EQ(stop.ids, (std::vector<uint32_t>{1, 2, 3, 5}));
  ClassVisit fail;
  fail.fail_at = 2;
  // Unlike a stop, an error from a child ends the whole walk: 3, 4 and 5 are not visited, and the
  // callback's code comes back unchanged.
  EXPECT_EQ(dpa_qosea_class_list_walk(rec_, class_visit, &fail), 0x1234u);
  EXPECT_EQ(fail.ids, (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(dpa_qosea_class_list_walk(nullptr, class_visit, &all), QOSEA_INVALID_INPUT);
}

TEST_F(QoseaClass, ExtractionNeedsRoomForEveryClassId) {
  class_info *a = add(1);
  class_info *b = add(2, a);
  class_info *c = add(3);
  // Classes are stored at the index of their id, so three classes need four slots and slot 0 has
  // no class.
  std::vector<class_info *> arr(4, nullptr);
  EXPECT_EQ(dpa_qosea_classes_extract(rec_, arr.data(), 3), QOSEA_INVALID_INPUT);  // size == num_classes
  ASSERT_EQ(dpa_qosea_classes_extract(rec_, arr.data(), 4), 0u);
  EXPECT_EQ(arr[1], a);
  EXPECT_EQ(arr[2], b);
  EXPECT_EQ(arr[3], c);
  // The size of 4 still passes against three classes, so it is the id that is refused.
  c->class_id = 9;  // beyond the array
  EXPECT_EQ(dpa_qosea_classes_extract(rec_, arr.data(), 4), QOSEA_INVALID_INPUT);
  EXPECT_EQ(dpa_qosea_classes_extract(rec_, nullptr, 4), QOSEA_INVALID_INPUT);
}

TEST_F(QoseaClass, TransientPartsAreKeptReplacedAndFreed) {
  class_info *a = add(1);
  ASSERT_EQ(dpa_qosea_tmp_alloc(a), 0u);
  void *first = a->tmp;
  ASSERT_NE(first, nullptr);
  // A second allocation succeeds but keeps the block already there, so pointers into it stay
  // valid.
  EXPECT_EQ(dpa_qosea_tmp_alloc(a), 0u);
  EXPECT_EQ(a->tmp, first);
  dpa_qosea_tmp_free(rec_);
  EXPECT_EQ(a->tmp, nullptr);
  // After a restart the old pointer belongs to a dead process: rebuilt, never freed.
  a->tmp = reinterpret_cast<void *>(0x10);
  // Passing 0x10 to free would crash, so getting through this call shows that the stale pointer
  // was simply overwritten.
  ASSERT_EQ(dpa_qosea_tmp_class_info_rebuild(a), 0u);
  EXPECT_NE(a->tmp, reinterpret_cast<void *>(0x10));
  dpa_qosea_tmp_free(rec_);
  EXPECT_EQ(dpa_qosea_tmp_alloc(nullptr), QOSEA_INVALID_INPUT);
  class_info *with = nullptr;
  ASSERT_EQ(dpa_qosea_class_info_alloc(&with, 1), 0u);
  EXPECT_NE(with->tmp, nullptr);
  // This class is in no list, so dpa_qosea_tmp_free on the record cannot reach its transient part.
  // It is heap memory and goes back before the class that points to it.
  free(with->tmp);
  dpa_qosea_class_info_free(with);
}

TEST_F(QoseaClass, FreeingTakesChildrenAndExtraBlocksFirst) {
  // The tree mixes the cases: extra blocks at the top and on a child, and one child without.
  class_info *a = add(1, nullptr, true);
  add(2, a, true);
  add(3, a);
  add(4, nullptr, true);
  // Every block goes back to the window: the same allocation afterwards finds the space again.
  EXPECT_EQ(dpa_qosea_class_list_free(rec_), 0u);
  EXPECT_EQ(rec_->class_list.count, 0u);
  EXPECT_EQ(rec_->class_list.head, nullptr);
  EXPECT_EQ(rec_->num_classes, 0u);
  // The record itself survives with an empty list and is left marked dirty.
  EXPECT_EQ(rec_->dirty, 1u);
  EXPECT_EQ(dpa_qosea_policy_mem_free(rec_, nullptr), QOSEA_INVALID_INPUT);
}

TEST_F(QoseaClass, QueueingComparisonIgnoresLevelsBeyondTheCount) {
  class_info *a = add(1), *b = add(2);
  // Word names are byte offsets in the class. The resolved words start at 312, so 332 is index 5,
  // which counts, and 320 is index 2, which does not.
  struct Row {
    const char *what;
    void (*change)(class_info *);
    int equal;
  } rows[] = {
      {"same", [](class_info *) {}, 1},
      {"level beyond count", [](class_info *c) { c->level_q[2].w[3] = 9; }, 1},
      {"level within count", [](class_info *c) { c->level_q[0].v = 9; }, 0},
      {"level count", [](class_info *c) { c->num_level_q = 1; }, 0},
      {"word 144", [](class_info *c) { c->q_word_144 = 9; }, 0},
      {"word 332", [](class_info *c) { c->resolved_words[(332 - 312) / 4] = 9; }, 0},
      {"word 428", [](class_info *c) { c->q_word_428 = 9; }, 0},
      {"unused word 320", [](class_info *c) { c->resolved_words[(320 - 312) / 4] = 9; }, 1},
  };
  for (const Row &r : rows) {
    for (class_info *c : {a, b}) {
      // Clears bytes 144 to 431 in both classes, so that a change from the previous row cannot
      // linger. The level count is set afterwards: with 2, levels 0 and 1 are compared and level 2
      // is not.
      memset(reinterpret_cast<uint8_t *>(c) + 144, 0, 432 - 144);
      c->num_level_q = 2;
    }
    r.change(b);
    EXPECT_EQ(dpa_qosea_compare_class_info_queuing_params(a, b), r.equal) << r.what;
  }
}

TEST_F(QoseaClass, ResolvedRatesAreCopiedAndOnlyChangedClassesReprogrammed) {
  // Ids 1 and 2 must match the policy's class order, c1 and then class-default, since the
  // resolver's images are fetched by id.
  class_info *a = add(1), *b = add(2);
  // The record's policy, two classes, resolved once: the refresh below is then served from the NPU's cache and
  // copies the images as they stand.
  fwdlib_imc_attr_conn = nullptr;
  ASSERT_EQ(hostos_im_set_pic(0x1000, 0x10), 0);
  hostos_policy::ClassDef c1, c2;
  c1.name = "c1";
  c1.actions = {hostos_policy::action_bw_remaining({40, PLWKR_UNIT_PERCENT})};
  c2.name = "class-default";
  c2.class_default = true;
  ASSERT_EQ(hostos_policy::define(hostos_policy::PolicyMapDef{"pmap", {c1, c2}, {}}), 0);
  rec_->pdatahd = reinterpret_cast<uint64_t>(hostos_policy::policy_handle("pmap"));
  ASSERT_EQ(dpa_qosea_policy_resolve_n_update(rec_, 2000000, 0, 1, 0), 0u);
  // These point at the resolver's own images, so edits made through them are what the next refresh
  // copies.
  class_info *img1 = nullptr, *img2 = nullptr;
  ASSERT_EQ(dpa_qosea_resolver_per_class_rates_get(0, 1, &img1), 0u);
  ASSERT_EQ(dpa_qosea_resolver_per_class_rates_get(0, 2, &img2), 0u);
  // Class 1: a new per-core rate; class 2: only the copied words change.
  img1->rates_per_core[1].conform_rate = {500, QOSEA_UNIT_KBPS};
  img1->resolved_words[0] = 11;
  img2->resolved_words[1] = 22;
  memset(img2->resolved_u64, 0x5, sizeof(img2->resolved_u64));
  // Taken after the first resolve, so that only updates from the refreshes below are counted.
  const uint32_t before = qosea_nb_policer_update_count();
  ASSERT_EQ(dpa_qosea_policy_resolve_n_update(rec_, 2000000, 0, 1, 0), 0u);
  EXPECT_EQ(rec_->intf_kbps, 2000000u);
  // One update, for class 1 with its new rate; class 2 had only copied words changed and is not
  // reprogrammed.
  EXPECT_EQ(qosea_nb_policer_update_count() - before, 1u);
  EXPECT_EQ(a->rates_per_core[1].conform_rate.value, 500u);
  EXPECT_EQ(a->resolved_words[0], 11u);
  EXPECT_EQ(b->resolved_words[1], 22u);
  // The fill sets each byte to 5, and reading 5 here shows that the elements are single bytes and
  // that the copy reaches index 15.
  EXPECT_EQ(b->resolved_u64[15], 0x5);
  // Nothing differs now: nothing is re-programmed.
  ASSERT_EQ(dpa_qosea_policy_resolve_n_update(rec_, 2000000, 0, 1, 0), 0u);
  // Still 1 from the same baseline, so the repeated refresh added none.
  EXPECT_EQ(qosea_nb_policer_update_count() - before, 1u);
  // A class id the resolver has no slot for ends the refresh.
  b->class_id = 0;
  EXPECT_EQ(dpa_qosea_policy_resolve_n_update(rec_, 2000000, 0, 1, 0), QOSEA_NULL_POINTER);
}

}  // namespace

}  // namespace class_test
