// The agents' object kit on the store: owners, the batch builder's lists (full lists, refusals, several objects per
// entry, placeholders), the result walk's hooks for answers that do not fit, and the delete that finds nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "hostos/common/ctl.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/npuobj/npuobj_kit.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "hostos_test.h"

// A named namespace: the program is built as one unit with other suites.
namespace npuobj_kit_test {

class NpuObjKit : public lctest::HostosTest {};

constexpr uint32_t kFail = 0x4f9c2200;

int op(const char *table, int oper) { return HOSTOS_NPUOBJ_OP(hostos_npuobj_ctl_table_id(table), oper); }
uint64_t fhrp_key(uint32_t ifh) { return hostos_npuobj_ctl_key(DPA_TABLE_ID_FHRP, &ifh, sizeof ifh); }

dpa_fhrp *fhrp(uint32_t ifh) {
  dpa_fhrp *o = dpa_fhrp_ctor();
  dpa_fhrp_set_key(o, ifh);
  return o;
}
dpa_extlif *extlif(uint32_t ifh, uint32_t npu) {
  dpa_extlif *o = dpa_extlif_ctor();
  dpa_extlif_set_key(o, (static_cast<uint64_t>(ifh) << 32) | npu);
  return o;
}

// What the follow-ups and hooks saw, in order.
struct seen {
  struct call {
    char kind;  // 'r' row, 'o' other table, 'x' extra, 'm' missing, 'f' refused, 'p' refused placeholder
    uint32_t entry, part, code, answered;
    bool operator==(const call &) const = default;
  };
  std::vector<call> calls;
};
void on_row(void *ctx, const ofa::batch_result &r) {
  static_cast<seen *>(ctx)->calls.push_back({'r', r.slot.entry, r.slot.part, r.rc, r.answered});
}
void on_other(void *ctx, const ofa::batch_result &r) {
  static_cast<seen *>(ctx)->calls.push_back({'o', r.slot.entry, r.slot.part, r.table, r.answered});
}
void on_extra(void *ctx, const ofa::batch_result &r) {
  static_cast<seen *>(ctx)->calls.push_back({'x', r.slot.entry, r.slot.part, r.rc, r.answered});
}
void on_missing(void *ctx, const ofa::batch_result &r) {
  static_cast<seen *>(ctx)->calls.push_back({'m', r.slot.entry, r.slot.part, r.rc, r.answered});
}
void on_refused(void *ctx, const ofa::batch_slot &s, uint32_t code, bool placeholder) {
  static_cast<seen *>(ctx)->calls.push_back({placeholder ? 'p' : 'f', s.entry, s.part, code, 0});
}
const ofa::batch_follow_ups::row kRows[] = {{DPA_TABLE_ID_FHRP, on_row}, {DPA_TABLE_ID_EXTLIF, on_row}};
const ofa::batch_follow_ups kFollowUps{kRows, 2, on_other, on_extra, on_missing, on_refused, nullptr};

TEST_F(NpuObjKit, OwnersReleaseAndHandOnTheirObjects) {
  ofa::object<dpa_lagport> lag(64);  // a table whose objects take a slot count
  ASSERT_TRUE(lag);
  EXPECT_EQ(0, dpa_lagport_set_key(lag.get(), 0x400));
  ofa::object<dpa_lagport> moved(std::move(lag));
  EXPECT_FALSE(lag);
  EXPECT_EQ(0, dpa_lagport_set_key(moved.get(), 0x401));

  // Adopted and released: the object outlives its owner and is the caller's to release.
  ofa::object<dpa_fhrp> f = ofa::object<dpa_fhrp>::adopt(fhrp(0x10));
  ASSERT_EQ(0, dpa_fhrp_create(f.get()));
  dpa_fhrp *kept = f.release();
  EXPECT_FALSE(f);
  uint32_t key = 0;
  EXPECT_EQ(0, dpa_fhrp_get_key(kept, &key));
  EXPECT_EQ(0x10u, key);
  dpa_fhrp_dtor(kept);
  EXPECT_FALSE(ofa::object<dpa_fhrp>::adopt(nullptr));

  ofa::batch_list list;
  ASSERT_TRUE(list);
  ofa::object<dpa_fhrp> queued(std::move(f));
  queued = ofa::object<dpa_fhrp>::adopt(fhrp(0x11));
  ASSERT_EQ(0, ofa::traits<dpa_fhrp>::batch_enq(list.get(), queued.release(), OFA_BATCH_OP_CREATE));
  ASSERT_EQ(0, ofa_batch_list_send(list.get()));
  ofa_client_base *base = ofa_batch_list_iterate(list.get());
  ASSERT_NE(nullptr, base);
  EXPECT_EQ(ofa::traits<dpa_fhrp>::table_id, ofa_client_base_get_table_id(base));
  ASSERT_NE(nullptr, ofa::traits<dpa_fhrp>::from_base(base));
  EXPECT_EQ(nullptr, ofa::traits<dpa_extlif>::from_base(base));
  EXPECT_EQ(2u, hostos_npuobj_ctl_count(DPA_TABLE_ID_FHRP));
}

// Each table's own "found nothing" answer of a delete counts as done; another table's does not.
TEST_F(NpuObjKit, ADeleteThatFindsNothingIsDoneOnEachTablesOwnCode) {
  ofa::object<dpa_lagport> lag(64);
  dpa_lagport_set_key(lag.get(), 0x400);
  const auto lag_rc = static_cast<uint32_t>(dpa_lagport_delete(lag.get()));
  EXPECT_EQ(DPA_RC_LAGPORT_NOT_FOUND, lag_rc);
  EXPECT_EQ(DPA_RC_OK, ofa::delete_rc<dpa_lagport>(lag_rc));
  EXPECT_EQ(lag_rc, ofa::delete_rc<dpa_fhrp>(lag_rc));
  EXPECT_EQ(lag_rc, ofa::delete_rc(lag_rc));

  ofa::object<dpa_fhrp> f;
  dpa_fhrp_set_key(f.get(), 0x20);
  const auto fhrp_rc = static_cast<uint32_t>(dpa_fhrp_delete(f.get()));
  EXPECT_EQ(DPA_RC_DEL_NOT_FOUND, fhrp_rc);
  EXPECT_EQ(DPA_RC_OK, ofa::delete_rc<dpa_fhrp>(fhrp_rc));
  EXPECT_EQ(DPA_RC_OK, ofa::delete_rc(fhrp_rc));
  EXPECT_EQ(fhrp_rc, ofa::delete_rc<dpa_lagport>(fhrp_rc));
  EXPECT_EQ(ofa::traits<dpa_destmap>::delete_missing, DPA_RC_DESTMAP_NOT_FOUND);
  EXPECT_EQ(kFail, ofa::delete_rc<dpa_fhrp>(kFail));
}

// Entries of two objects each (one per NPU) on lists of two: a full list goes out and the refused object starts the
// next one; another refusal closes its list; an object that could not be made is refused with no memory. Every
// result reaches its own entry and part, and no object is sent twice.
TEST_F(NpuObjKit, TheBuilderKeepsEachObjectsOwnerThroughFullListsAndRefusals) {
  ASSERT_EQ(0, hostos_npuobj_ctl_set_batch_capacity(2));
  // The fifth extlif enqueue (counting the full refusals) is refused with another code: entry 1 part 1.
  ASSERT_EQ(0, hostos_npuobj_ctl_fail(op("extlif", HOSTOS_NPUOBJ_BATCH_ENQ), HOSTOS_CTL_ANY, kFail, 4, 1));
  seen s;
  ofa::batch_builder b(kFollowUps, &s);
  for (uint32_t entry = 0; entry < 3; entry++)
    for (uint32_t npu = 0; npu < 2; npu++)
      b.add(entry, npu, entry == 2 && npu == 0 ? nullptr : extlif(0x100 + entry, npu), OFA_BATCH_OP_CREATE);
  b.finish();
  // Lists: {0/0, 0/1}, then 1/0 refused as full, {1/0} closed by the refusal of 1/1, 2/0 never made, {2/1}.
  const std::vector<seen::call> want{{'r', 0, 0, 0, 1}, {'r', 0, 1, 0, 2}, {'f', 1, 1, kFail, 0},
                                     {'r', 1, 0, 0, 1}, {'f', 2, 0, CERR_POSIX_ENOMEM, 0}, {'r', 2, 1, 0, 1}};
  EXPECT_EQ(want, s.calls);
  EXPECT_EQ(3u, b.lists_sent());
  EXPECT_EQ(4u, hostos_npuobj_ctl_count(DPA_TABLE_ID_EXTLIF));
  EXPECT_EQ(3u, b.next_entry());
}

// A road that sends its lists itself gets each filled list with the owner of every object it holds.
std::vector<std::vector<uint32_t>> sent_lists;
void own_send(void *ctx, ofa_batch_list *list, const ofa::batch_slot *slots, uint32_t held) {
  sent_lists.emplace_back();
  for (uint32_t k = 0; k < held; k++) sent_lists.back().push_back(slots[k].entry * 10 + slots[k].part);
  ofa::batch_send(list, held, [slots](uint32_t k) { return slots[k]; }, kFollowUps, ctx);
}

TEST_F(NpuObjKit, ARoadsOwnSendGetsEachFilledListWithItsSlots) {
  ASSERT_EQ(0, hostos_npuobj_ctl_set_batch_capacity(2));
  ofa::batch_follow_ups f = kFollowUps;
  f.send = own_send;
  sent_lists.clear();
  seen s;
  ofa::batch_builder b(f, &s, 4);
  b.add(fhrp(0x50), OFA_BATCH_OP_CREATE);
  b.add(5, 1, fhrp(0x51), OFA_BATCH_OP_CREATE);
  b.add(fhrp(0x52), OFA_BATCH_OP_CREATE);
  b.finish();
  EXPECT_EQ((std::vector<std::vector<uint32_t>>{{40, 51}, {60}}), sent_lists);
  const std::vector<seen::call> want{{'r', 4, 0, 0, 1}, {'r', 5, 1, 0, 2}, {'r', 6, 0, 0, 1}};
  EXPECT_EQ(want, s.calls);
  EXPECT_EQ(2u, b.lists_sent());
}

// A list that refuses its very first object as full cannot go out first: the object is refused with that code.
// Placeholders alone are released unsent; beside real objects they take their place but reach no follow-up.
TEST_F(NpuObjKit, PlaceholdersAndAFirstObjectRefusedAsFull) {
  const int enq = op("fhrp", HOSTOS_NPUOBJ_BATCH_ENQ);
  ASSERT_EQ(0, hostos_npuobj_ctl_fail(enq, HOSTOS_CTL_ANY, static_cast<int>(DPA_RC_BATCH_FULL), 0, 1));
  ASSERT_EQ(0, hostos_npuobj_ctl_fail(op("fhrp", HOSTOS_NPUOBJ_CREATE), fhrp_key(0x32), kFail, 0, 1));
  seen s;
  {
    ofa::batch_builder b(kFollowUps, &s, 10);
    b.add(fhrp(0x30), OFA_BATCH_OP_CREATE);
    b.skip();
    b.add(fhrp(0x32), OFA_BATCH_OP_CREATE);
    b.finish();
    EXPECT_EQ(1u, b.lists_sent());
  }
  const std::vector<seen::call> want{{'f', 10, 0, DPA_RC_BATCH_FULL, 0}, {'r', 12, 0, kFail, 2}};
  EXPECT_EQ(want, s.calls);

  const uint64_t sends = hostos_npuobj_ctl_calls(HOSTOS_NPUOBJ_OP(0, HOSTOS_NPUOBJ_BATCH_SEND));
  seen none;
  {
    ofa::batch_builder b(kFollowUps, &none);
    b.skip();
    b.skip(OFA_BATCH_OP_DELETE);
  }  // never finished: the builder releases what it holds
  EXPECT_EQ(sends, hostos_npuobj_ctl_calls(HOSTOS_NPUOBJ_OP(0, HOSTOS_NPUOBJ_BATCH_SEND)));
  EXPECT_TRUE(none.calls.empty());
}

// The client's answers are outside input: a result of a table without a row, a missing result and one result too
// many each reach their hook with the slot they concern, and the walk goes on.
TEST_F(NpuObjKit, ResultsThatDoNotFitTheListReachTheirHooks) {
  const struct {
    int mode;
    std::vector<seen::call> want;
  } cases[] = {
      // Every result names a table that is not the object's.
      {1, {{'o', 0, 0, DPA_TABLE_ID_FHRP ^ 0x8000u, 1}, {'o', 1, 0, DPA_TABLE_ID_FHRP ^ 0x8000u, 2}}},
      {2, {{'r', 0, 0, 0, 1}, {'m', 1, 0, 0, 1}}},
      {3, {{'r', 0, 0, 0, 1}, {'r', 1, 0, 0, 2}, {'x', 1, 0, 0, 3}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mode);
    hostos_ctl_reset_all();
    ASSERT_EQ(0, hostos_npuobj_ctl_batch_misbehave(c.mode));
    seen s;
    ofa::batch_builder b(kFollowUps, &s);
    b.add(fhrp(0x40), OFA_BATCH_OP_CREATE);
    b.add(fhrp(0x41), OFA_BATCH_OP_CREATE);
    b.finish();
    EXPECT_EQ(c.want, s.calls);
  }
}

}  // namespace npuobj_kit_test
