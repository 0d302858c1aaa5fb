// The kit's port-mapper record builder: a sub-interface's packed words, and the records of one call sent in one
// message.
#include "eakit/pm_record.h"

#include <vector>

#include "hostos/evm/evm.h"
#include "hostos/sim/portmapper/portmapper_ctl.h"
#include "hostos_test.h"

namespace {

TEST(KitPmRecord, SubInterfaceWordsArePackedFromThePidbRecord) {
  dpa_pidb_ifinfo i{};
  i.flags = PIDB_IF_SUB | PIDB_IF_L2 | PIDB_IF_UNTAGGED;
  i.vlan_id_outer = 0x1234;         // twelve bits kept
  i.vlan_id_inner = 0x2000 | 0x56;  // TPID code 2 above the inner VLAN
  i.rw_num_tag_psh = 1;
  i.rw_num_tag_pop = 2;
  i.rw_outer_etype = 0x3;
  i.rw_outer_vlan = 0x789;
  i.rw_inner_vlan = 0xabc;
  dpa_pm_producer_rec r{};
  eakit::pm_sub_words(r, i);
  EXPECT_EQ(0x2345u, r.encap);  // L2, TPID code 2, outer VLAN 0x234
  EXPECT_EQ(0x565u, r.sub_word);  // set, untagged, inner VLAN 0x56
  EXPECT_EQ(1u | (2u << 2) | (3u << 4) | (0x789u << 8) | (0xabcu << 20), r.rewrite);
  EXPECT_TRUE(eakit::pm_is_sub(i));
  EXPECT_FALSE(eakit::pm_is_bundle(i));
  i.flags = PIDB_IF_BUNDLE;
  EXPECT_TRUE(eakit::pm_is_bundle(i));
  EXPECT_EQ(0u, eakit::pm_is_l2(i));
}

using KitPmRecords = lctest::HostosTest;

// Slots come zeroed; only the ones kept are sent, all in one message, and a call that kept none sends nothing.
TEST_F(KitPmRecords, TheKeptRecordsGoInOneMessage) {
  void *evm = hostos_evm_new("kit_pm");
  ASSERT_NE(nullptr, evm);
  const dpa_port_mapper_producer_info info{"kit", evm, [](uint16_t, uint64_t, void *) {}, nullptr};
  ASSERT_EQ(0, dpa_port_mapper_producer_init(&info));
  {
    eakit::pm_records none(2);
    ASSERT_TRUE(none);
    none.slot()->oper = 9;  // taken, not kept
    EXPECT_EQ(0, none.send(0xffff));
    EXPECT_EQ(0u, hostos_portmapper_sent());
  }
  eakit::pm_records recs(2);
  ASSERT_TRUE(recs);
  dpa_pm_producer_rec *a = recs.slot();
  a->oper = 4;
  a->sub_ifh = 0x111;
  dpa_pm_producer_rec *dropped = recs.slot();
  EXPECT_EQ(a, dropped);  // not kept yet: the same slot, zeroed again
  EXPECT_EQ(0u, dropped->sub_ifh);
  *dropped = dpa_pm_producer_rec{};
  dropped->oper = 4;
  dropped->flags = 1;
  dropped->sub_ifh = 0x222;
  recs.keep();
  dpa_pm_producer_rec *b = recs.slot();
  *b = dpa_pm_producer_rec{};
  b->oper = 4;
  b->flags = 1;
  b->sub_ifh = 0x333;
  recs.keep();
  EXPECT_EQ(nullptr, recs.slot());  // full
  EXPECT_EQ(2u, recs.made());
  ASSERT_EQ(0, recs.send(7));
  ASSERT_EQ(1u, hostos_portmapper_sent());
  std::vector<dpa_pm_producer_rec> got(3);
  uint16_t dest = 0;
  ASSERT_EQ(static_cast<int64_t>(2 * PM_PRODUCER_REC_SIZE),
            hostos_portmapper_sent_get(0, &dest, got.data(), got.size() * sizeof got[0]));
  EXPECT_EQ(7u, dest);
  EXPECT_EQ(0x222u, got[0].sub_ifh);
  EXPECT_EQ(0x333u, got[1].sub_ifh);
  event_manager_destroy(evm);
}

}  // namespace
