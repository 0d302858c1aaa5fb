// Interface state: the argument checks, the types that need nothing, the admin state of L2 main interfaces and
// the forwarding of BVIs, placeholders for everything else and lists split when they run full.
#include <cstdlib>

#include "../unit/builders_fixture.h"
#include "hostos/sim/ethea/ethea_ctl.h"

namespace state_cases {

using vlanea_test::BuildersTest;
using vlanea_test::records_of;
namespace tp = vlanea::tp;

// Calls the interface state slot inside the test process with parallel arrays of handles, records,
// statuses and states. The interface type picks the path: a main interface whose context byte
// marks it as L2 gets its l2intf admin state updated, a BVI gets forwarding switched on its
// l3intf, and the remaining valid types tried here need no object call. Tests prepare records and
// objects through the fixture, make one call, then compare the store, the per-entry statuses, the
// ok count and the trace records. The order of entries matters throughout, since results are
// matched to interfaces by position.
constexpr uint64_t kMask = 0x1;

class State : public BuildersTest {
 protected:
  // The contexts were allocated by the test, so the test frees them, before the base teardown and
  // while the records can still be asked for them. The pointer is cleared after the free so that
  // no record keeps a dangling one.
  void TearDown() override {
    for (auto idb : idbs_) {
      void *ctx = nullptr;
      if (eth_ea_db_get_plat_ctx_ptr(idb, &ctx) == 0 && ctx != nullptr) {
        free(ctx);
        eth_ea_db_set_plat_ctx_ptr(idb, nullptr);
      }
    }
    BuildersTest::TearDown();
  }

  // A main interface in the host's database; ctx < 0 leaves it without platform context, else ctx is byte 0.
  eth_ea_idb_h_type intf(uint32_t ifh, uint32_t type, int ctx) {
    eth_ea_idb_h_type idb = hostos_ethea_db_add(ifh, type, nullptr);
    EXPECT_NE(nullptr, idb);
    // Leaves before the push, so the list that TearDown walks holds no null record.
    if (idb == nullptr) return nullptr;
    idbs_.push_back(idb);
    if (ctx >= 0) {
      // Four zeroed bytes, of which the first carries the L2 marking: 1 for L2, 0 for L3.
      // Ownership stays with the fixture.
      auto *c = static_cast<uint8_t *>(calloc(1, 4));
      c[0] = static_cast<uint8_t>(ctx);
      EXPECT_EQ(0, eth_ea_db_set_plat_ctx_ptr(idb, c));
    }
    return idb;
  }
  // An L2 main interface with its PIDB record and l2intf, admin state up.
  eth_ea_idb_h_type l2_port(uint32_t ifh) {
    // The record and the l2intf are separate steps; a test that wants an L2 interface without an
    // object makes the record and skips the second.
    record(ifh, kMask);
    const uint8_t up = 1;
    EXPECT_EQ(0, hostos_npuobj_ctl_put(DPA_TABLE_ID_L2INTF, &ifh, 4, "admin_up", 0, &up, 1));
    return intf(ifh, 1, 1);
  }
  static uint64_t l2intf(uint32_t ifh, const char *f) { return field(DPA_TABLE_ID_L2INTF, ifh, 4, f); }
  static uint64_t l3intf(uint32_t ifh, const char *f) { return field(DPA_TABLE_ID_L3INTF, ifh, 4, f); }
  static size_t sends() { return hostos_npuobj_ctl_calls(HOSTOS_NPUOBJ_OP(0, HOSTOS_NPUOBJ_BATCH_SEND)); }
  static size_t updates(uint32_t table) { return hostos_npuobj_ctl_calls(HOSTOS_NPUOBJ_OP(table, HOSTOS_NPUOBJ_UPDATE)); }

  uint32_t call(uint32_t type, std::vector<uint32_t> &ifhs, std::vector<eth_ea_idb_h_type> &idbs,
                std::vector<uint32_t> &status, std::vector<uint32_t> &states) {
    // The batch size is taken from ifhs, so the other vectors must be at least as long. The slot
    // writes into status and ok_, and both are left for the caller to inspect.
    return dnx_eth_ea_plat_ops.state(&dnx_vlan_ea_plat_conn, type, static_cast<uint32_t>(ifhs.size()),
                                     status.data(), &ok_, ifhs.data(), idbs.data(), states.data());
  }

  std::vector<eth_ea_idb_h_type> idbs_;
  // Starts at a value no batch here can produce, so a count that was never written is
  // recognisable.
  uint32_t ok_ = 0xdead;
};

TEST_F(State, ArgumentChecksReturnTheirCodeAndTouchNothing) {
  uint32_t ifh = 0x01000100, status = 0x77, ok = 0x55, st = 1;
  eth_ea_idb_h_type idb = intf(ifh, 1, 1);
  struct row {
    const char *name;
    void *conn;
    uint32_t type, batch;
    bool null_status, null_ok, null_ifh, null_idb, null_state;
    uint32_t code;
    uint64_t tp;
  };
  void *const good = &dnx_vlan_ea_plat_conn;
  // Only its address is used: a valid pointer that differs from the agent's connection.
  static int foreign;
  // Each row spoils one argument and keeps the others good, so the returned code can be tied to a
  // single check.
  const row rows[] = {
      {"foreign connection", &foreign, 1, 1, false, false, false, false, false, 22, tp::state_foreign_conn},
      {"null connection", nullptr, 1, 1, false, false, false, false, false, 22, tp::state_foreign_conn},
      {"satellite type", good, 16, 1, false, false, false, false, false, 95, tp::state_type_invalid},
      {"type 0", good, 0, 1, false, false, false, false, false, 95, tp::state_type_invalid},
      {"no status", good, 1, 1, true, false, false, false, false, 0x4c211400, tp::state_no_status},
      {"empty batch", good, 1, 0, false, false, false, false, false, 0x4c211000, tp::state_zero_batch},
      {"no ok count", good, 1, 1, false, true, false, false, false, 0x4c211600, tp::state_no_ok_count},
      {"no handles", good, 1, 1, false, false, true, false, false, 0x4c211800, tp::state_no_handles},
      {"no records", good, 1, 1, false, false, false, true, false, 0x4c211a00, tp::state_no_idbs},
      {"no states", good, 1, 1, false, false, false, false, true, 0x4c211e00, tp::state_no_states},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    // Counted before the call because the trace buffer keeps earlier rows' records; the two
    // invalid types, for example, share one trace point.
    const size_t own = records_of("ether_ea/error", r.tp).size();
    const size_t checks = records_of("ether_ea/error", tp::state_check_failed).size();
    const size_t before = hostos_npuobj_ctl_log_size();
    EXPECT_EQ(r.code, dnx_eth_ea_state_v2(r.conn, r.type, r.batch, r.null_status ? nullptr : &status,
                                          r.null_ok ? nullptr : &ok, r.null_ifh ? nullptr : &ifh,
                                          r.null_idb ? nullptr : &idb, r.null_state ? nullptr : &st));
    EXPECT_EQ(0x77u, status);
    EXPECT_EQ(0x55u, ok);
    // An unchanged log length means no object call of any kind was made, not merely that no update
    // succeeded.
    EXPECT_EQ(before, hostos_npuobj_ctl_log_size());
    EXPECT_EQ(own + 1, records_of("ether_ea/error", r.tp).size());
    const auto failed = records_of("ether_ea/error", tp::state_check_failed);
    // Must be an ASSERT: back() on an empty list is undefined.
    ASSERT_EQ(checks + 1, failed.size());
    EXPECT_EQ(r.code, failed.back().words[0]);
  }
}

TEST_F(State, SubInterfacesAndManagementNeedNothing) {
  for (uint32_t type : {2u, 3u, 5u, 6u, 20u}) {
    SCOPED_TRACE(type);
    std::vector<uint32_t> ifhs{0x03000100, 0x03000200}, status{0, 9}, states{1, 0};
    // The records are null, so these types have to be answered without looking at them.
    std::vector<eth_ea_idb_h_type> idbs{nullptr, nullptr};
    const size_t before = hostos_npuobj_ctl_log_size();
    // Reset in each round, so the count of 2 comes from this call and not from the previous type.
    ok_ = 0;
    EXPECT_EQ(0u, call(type, ifhs, idbs, status, states));
    EXPECT_EQ(2u, ok_) << "the batch size, the failed entry included";
    EXPECT_EQ(9u, status[1]);
    EXPECT_EQ(before, hostos_npuobj_ctl_log_size());
  }
}

TEST_F(State, L2MainInterfacesTakeTheLowByteOfTheirStateOthersAPlaceholder) {
  const uint32_t l2a = 0x01000100, l3 = 0x01000200, bare = 0x01000300, l2b = 0x01000400;
  // The batch mixes the cases: L2 at both ends, then an L3 interface with context byte 0 and one
  // with no context between them.
  std::vector<uint32_t> ifhs{l2a, l3, bare, l2b};
  std::vector<eth_ea_idb_h_type> idbs{l2_port(l2a), intf(l3, 1, 0), intf(bare, 1, -1), l2_port(l2b)};
  // The L3 entry came failed and keeps its code; the L2 entry that came failed is programmed all the same and
  // takes the result of its update.
  std::vector<uint32_t> status{0, 0x4c211400, 0, 5}, states{0x100, 1, 1, 0x2a01};
  ASSERT_EQ(0u, call(1, ifhs, idbs, status, states));
  // State 0x100 is non-zero as a whole, but its low byte is 0, so the port goes down.
  EXPECT_EQ(0u, l2intf(l2a, "admin_up"));
  EXPECT_EQ(0x80u, l2intf(l2a, "l2_intf_update_op"));
  EXPECT_EQ(1u, l2intf(l2b, "admin_up"));
  // The port was seeded as up and 0x2a01 has low byte 1, so admin_up alone cannot show that an
  // update happened; the operation word does.
  EXPECT_EQ(0x80u, l2intf(l2b, "l2_intf_update_op"));
  EXPECT_EQ(~0ull, l2intf(l3, "admin_up"));
  EXPECT_EQ(~0ull, l2intf(bare, "admin_up"));
  EXPECT_EQ((std::vector<uint32_t>{0, 0x4c211400, 0, 0}), status);
  // Counts the entries whose final status is 0: l2a, bare and l2b. An interface without context
  // thus counts as a success.
  EXPECT_EQ(3u, ok_);
  EXPECT_EQ(2u, updates(DPA_TABLE_ID_L2INTF));
  const auto start = records_of("ether_ea/event", tp::state_start);
  ASSERT_EQ(1u, start.size());
  // Type, batch size, then the handles l2a and l2b, which are also the first and last of this
  // batch.
  EXPECT_EQ((std::vector<uint64_t>{1, 4, l2a, l2b}), start[0].words);
  const auto done = records_of("ether_ea/event", tp::state_done);
  ASSERT_EQ(1u, done.size());
  EXPECT_EQ(3u, done[0].words[0]);
}

TEST_F(State, AFailedUpdateLandsOnItsOwnEntry) {
  const uint32_t a = 0x01000100, missing = 0x01000200, b = 0x01000300;
  std::vector<uint32_t> ifhs{a, missing, b};
  // Has a PIDB record and an L2 context but no l2intf, so the failure comes from the object update
  // itself. Its place in the middle would expose a result written to the wrong index.
  record(missing, kMask);
  std::vector<eth_ea_idb_h_type> idbs{l2_port(a), intf(missing, 1, 1), l2_port(b)};
  std::vector<uint32_t> status{0, 0, 0}, states{1, 1, 1};
  ASSERT_EQ(0u, call(1, ifhs, idbs, status, states));
  EXPECT_EQ(0u, status[0]);
  EXPECT_EQ(DPA_RC_NOT_FOUND, status[1]);
  EXPECT_EQ(0u, status[2]);
  EXPECT_EQ(2u, ok_);
}

TEST_F(State, L3MainInterfacesSendNothing) {
  std::vector<uint32_t> ifhs{0x01000100, 0x01000200}, status{0, 0x16}, states{1, 0};
  std::vector<eth_ea_idb_h_type> idbs{intf(ifhs[0], 1, 0), intf(ifhs[1], 1, 0)};
  // Taken after the interfaces are made, so the comparison covers the slot call alone.
  const size_t sent = sends();
  ASSERT_EQ(0u, call(1, ifhs, idbs, status, states));
  EXPECT_EQ(sent, sends());
  EXPECT_EQ((std::vector<uint32_t>{0, 0x16}), status);
  EXPECT_EQ(1u, ok_);
}

TEST_F(State, BviForwardingFollowsTheState) {
  const uint32_t down = 0x05000100, up = 0x05000200, two = 0x05000300;
  std::vector<uint32_t> ifhs{down, up, two}, status{0, 0, 0}, states{0, 1, 2};
  // The field disables forwarding, so 0 means on and 1 means off. Each interface is seeded with
  // the opposite of what its state should give, which makes a skipped update visible.
  const uint8_t on = 0, off = 1;
  ASSERT_EQ(0, hostos_npuobj_ctl_put(DPA_TABLE_ID_L3INTF, &down, 4, "disable_fwd", 0, &on, 1));
  ASSERT_EQ(0, hostos_npuobj_ctl_put(DPA_TABLE_ID_L3INTF, &up, 4, "disable_fwd", 0, &off, 1));
  ASSERT_EQ(0, hostos_npuobj_ctl_put(DPA_TABLE_ID_L3INTF, &two, 4, "disable_fwd", 0, &off, 1));
  // No platform context needed: a BVI is programmed by its type.
  std::vector<eth_ea_idb_h_type> idbs{intf(down, 10, -1), intf(up, 10, 0), intf(two, 10, 0)};
  ASSERT_EQ(0u, call(10, ifhs, idbs, status, states));
  EXPECT_EQ(1u, l3intf(down, "disable_fwd"));
  EXPECT_EQ(0u, l3intf(up, "disable_fwd"));
  EXPECT_EQ(0u, l3intf(two, "disable_fwd")) << "any state but 0 is up";
  EXPECT_EQ(3u, ok_);
}

TEST_F(State, AFullListIsSplitWithoutLosingOrRepeatingAnEntry) {
  // Two entries per list force the slot to send and start again in the middle of the batch.
  ASSERT_EQ(0, hostos_npuobj_ctl_set_batch_capacity(2));
  std::vector<uint32_t> ifhs, status, states;
  std::vector<eth_ea_idb_h_type> idbs;
  for (uint32_t i = 0; i < 7; i++) {
    // Handles run from 0x01000100 to 0x01000700 in steps of 0x100.
    const uint32_t ifh = 0x01000100 + (i << 8);
    ifhs.push_back(ifh);
    // Every third interface is L3: placeholders sit between and at the edges of the lists.
    idbs.push_back(i % 3 == 1 ? intf(ifh, 1, 0) : l2_port(ifh));
    status.push_back(0);
    states.push_back(i % 2);
  }
  ASSERT_EQ(0u, call(1, ifhs, idbs, status, states));
  for (uint32_t i = 0; i < 7; i++) {
    SCOPED_TRACE(i);
    // Entries 1 and 4 are L3 and have no l2intf, which reads as all ones. Of the L2 ones, 0, 2 and
    // 6 go down while 3 and 5 stay up as seeded, so for those two the update count below is the
    // real evidence.
    EXPECT_EQ(i % 3 == 1 ? ~0ull : i % 2, l2intf(ifhs[i], "admin_up"));
  }
  EXPECT_EQ(5u, updates(DPA_TABLE_ID_L2INTF)) << "each L2 interface once";
  EXPECT_EQ(std::vector<uint32_t>(7, 0), status);
  EXPECT_EQ(7u, ok_);
  // Five updates at two per list need at least three sends; more are accepted, since the split may
  // fall elsewhere.
  EXPECT_GE(sends(), 3u);
}

}  // namespace state_cases
