// The update operation itself: its checks with their trace points, what a failed check leaves (no statistics),
// the start and end points, and the statistics of a batch that ran.
#include <cstdlib>

#include "../unit/builders_fixture.h"
#include "hostos/sim/ethea/ethea_ctl.h"

namespace update_slot_cases {

using vlanea_test::BuildersTest;
using vlanea_test::records_of;
namespace tp = vlanea::tp;

constexpr uint32_t kBvi = 0x05000100, kBvi2 = 0x05000200;

// Calls policy_update through the platform ops with two BVIs in every batch. Both start with an
// L3INTF entry whose MTU is 1, so a later read shows whether the update reached the NPU table.
class UpdateSlot : public BuildersTest {
 protected:
  void SetUp() override {
    BuildersTest::SetUp();
    // The tests compare g_op_stats[1].iter with absolute values, 0 after failed checks and 1 after
    // one batch, so the statistics must be initialised before each test body.
    init_interface_action_stats();
    for (uint32_t ifh : {kBvi, kBvi2}) {
      record(ifh, 0x1);
      // No batch here writes 1: an MTU of 9000 ends up as 9014. Reading 1 back therefore proves
      // that the entry was left alone.
      const uint32_t mtu = 1;
      ASSERT_EQ(0, hostos_npuobj_ctl_put(DPA_TABLE_ID_L3INTF, &ifh, 4, "l3a_mtu", 0, &mtu, 4));
      eth_ea_idb_h_type idb = hostos_ethea_db_add(ifh, 10, nullptr);
      ASSERT_NE(nullptr, idb);
      // Pushed in the order of ifhs_, because the call passes handles and records as parallel
      // arrays.
      idbs_.push_back(idb);
    }
  }
  // BVIs whose MTU goes from 1500 to mtu.
  void batch(uint16_t mtu) {
    // d serves as the old policy and n is a copy that differs only in l3_mtu, so the MTU is the
    // one change the update can find.
    hostos::ethea::policy_desc d;
    d.valid = 0xefffd;
    d.intf_type = 10;
    d.l3_mtu = 1500;
    enc_.clear();
    for (int i = 0; i < 2; i++) {
      hostos::ethea::policy_desc n = d;
      n.l3_mtu = mtu;
      enc_.push_back(hostos::ethea::encode(n));
      enc_.push_back(hostos::ethea::encode(d));
    }
    // enc_ holds new, old, new, old, so even slots are the new policies and odd slots the old
    // ones. The pointers are taken only after the last push_back, since a growing vector may move
    // its elements, and enc_ has to stay untouched until the call is over.
    news_ = {enc_[0].policy(), enc_[2].policy()};
    olds_ = {enc_[1].policy(), enc_[3].policy()};
  }
  // Each null flag replaces exactly one argument with nullptr and leaves the others valid, so a
  // row can fail one check at a time. The closing 7 comes back as the last word of the start trace
  // record.
  uint32_t call(void *conn, uint32_t type, uint32_t size, bool null_status = false, bool null_ok = false,
                bool null_ifhs = false, bool null_idbs = false, bool null_new = false, bool null_old = false) {
    return dnx_eth_ea_plat_ops.policy_update(conn, type, size, null_status ? nullptr : status_, null_ok ? nullptr : &ok_,
                                             null_ifhs ? nullptr : ifhs_, null_idbs ? nullptr : idbs_.data(),
                                             null_new ? nullptr : news_.data(), null_old ? nullptr : olds_.data(),
                                             nullptr, nullptr, nullptr, 7);
  }
  static uint64_t l3_mtu(uint32_t ifh) { return field(DPA_TABLE_ID_L3INTF, ifh, 4, "l3a_mtu"); }

  uint32_t ifhs_[2] = {kBvi, kBvi2};
  // The starting values 0x77 and 0x55 are results no call here produces, so finding them
  // afterwards shows that the outputs were not written.
  uint32_t status_[2] = {0x77, 0x77};
  uint32_t ok_ = 0x55;
  std::vector<eth_ea_idb_h_type> idbs_;
  std::vector<hostos::ethea::encoded> enc_;
  std::vector<const eth_if_plcy_enc_type *> news_, olds_;
};

TEST_F(UpdateSlot, ChecksTraceTheirPointAndLeaveNoStatistics) {
  batch(9000);
  void *const good = &dnx_vlan_ea_plat_conn;
  // Only its address matters: a non-null pointer that differs from the agent's connection.
  static int foreign;
  struct row {
    const char *name;
    void *conn;
    uint32_t type, size;
    int null_at;  // 0 none, 1 status, 2 ok, 3 handles, 4 records, 5 new, 6 old
    uint32_t code;
    uint64_t tp;
  };
  // The return code alone does not identify every check. Missing new and missing old policies both
  // give 0x4c211c00 and differ only in their trace point, while a foreign and a null connection
  // share code and point.
  const row rows[] = {
      {"foreign connection", &foreign, 10, 2, 0, 22, tp::update_foreign_conn},
      {"null connection", nullptr, 10, 2, 0, 22, tp::update_foreign_conn},
      {"satellite type", good, 16, 2, 0, 95, tp::update_type_invalid},
      {"no status", good, 10, 2, 1, 0x4c211400, tp::update_no_status},
      {"empty batch", good, 10, 0, 0, 0x4c211000, tp::update_zero_batch},
      {"no ok count", good, 10, 2, 2, 0x4c211600, tp::update_no_ok_count},
      {"no handles", good, 10, 2, 3, 0x4c211800, tp::update_no_handles},
      {"no records", good, 10, 2, 4, 0x4c211a00, tp::update_no_idbs},
      {"no new policies", good, 10, 2, 5, 0x4c211c00, tp::update_no_new_policies},
      {"no old policies", good, 10, 2, 6, 0x4c211c00, tp::update_no_old_policies},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    // Trace records pile up from row to row, so each row compares with the count taken just before
    // its call. The null connection row, for example, already finds the record left by the foreign
    // connection row.
    const size_t own = records_of("ether_ea/error", r.tp).size();
    const size_t checks = records_of("ether_ea/error", tp::update_check_failed).size();
    EXPECT_EQ(r.code, call(r.conn, r.type, r.size, r.null_at == 1, r.null_at == 2, r.null_at == 3, r.null_at == 4,
                           r.null_at == 5, r.null_at == 6));
    EXPECT_EQ(0x77u, status_[0]);
    EXPECT_EQ(0x55u, ok_);
    EXPECT_EQ(1u, l3_mtu(kBvi));
    EXPECT_EQ(own + 1, records_of("ether_ea/error", r.tp).size());
    // A failed check leaves two records, one at its own point and one at the common point, whose
    // first word is the returned code.
    const auto failed = records_of("ether_ea/error", tp::update_check_failed);
    ASSERT_EQ(checks + 1, failed.size());
    EXPECT_EQ(r.code, failed.back().words[0]);
    // Checked after every row, so no failed check may use up an iteration or mark the first
    // operation entry as valid.
    EXPECT_EQ(0, g_op_stats[1].iter);
    EXPECT_FALSE(g_op_stats[1].op[0].valid);
  }
}

TEST_F(UpdateSlot, ABatchThatRanIsTracedAndCounted) {
  batch(9000);
  ASSERT_EQ(0u, call(&dnx_vlan_ea_plat_conn, 10, 2));
  EXPECT_EQ(0u, status_[0]);
  EXPECT_EQ(0u, status_[1]);
  EXPECT_EQ(2u, ok_);
  // The table holds the policy MTU plus 14: 9000 becomes 9014.
  EXPECT_EQ(9014u, l3_mtu(kBvi));
  EXPECT_EQ(9014u, l3_mtu(kBvi2));
  const auto start = records_of("ether_ea/event", tp::update_start);
  ASSERT_EQ(1u, start.size());
  // The words are the interface type, the batch size, each handle in batch order and the last
  // argument of the call.
  EXPECT_EQ((std::vector<uint64_t>{10, 2, kBvi, kBvi2, 7}), start[0].words);
  const auto done = records_of("ether_ea/event", tp::update_done);
  ASSERT_EQ(1u, done.size());
  EXPECT_EQ(2u, done[0].words[0]);
  // The statistics were just initialised, so the first batch lands in entry 0 and iter moves on to
  // 1.
  const op_entry &e = g_op_stats[1].op[0];
  EXPECT_TRUE(e.valid);
  EXPECT_EQ(1, e.op_type);
  EXPECT_EQ(10, e.intf_type);
  EXPECT_EQ(2u, e.batch_size);
  EXPECT_TRUE(e.table[3].valid) << "the BVI's l3intf time";
  EXPECT_EQ(1, g_op_stats[1].iter);
  // Management interfaces are not the agent's: nothing traced, nothing counted.
  ok_ = 0x55;
  EXPECT_EQ(0u, call(&dnx_vlan_ea_plat_conn, 20, 2));
  // ok_ was set back to 0x55 before this call. Otherwise the 2 from the first batch would hide
  // whether the count was written again.
  EXPECT_EQ(0x55u, ok_);
  EXPECT_EQ(1u, records_of("ether_ea/event", tp::update_start).size());
  EXPECT_EQ(1, g_op_stats[1].iter);
}

}  // namespace update_slot_cases
