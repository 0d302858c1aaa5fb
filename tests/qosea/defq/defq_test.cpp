// Default queues of an interface: the hierarchies they build in the NPU object store, the answers of a repeated or
// refused creation, and their removal (the store diffs empty against the snapshot taken before).
#include <stdint.h>
#include <string.h>

#include "defq_fixture.h"
#include "qosea_destmap.h"
#include "qosea_sched.h"

namespace defq_test {

namespace {

using namespace defqtest;

// Drives the create and delete calls of default queues and checks the outcome in the object store
// rather than by return codes alone. A create leaves a tmport object, eight tmcos objects per port
// and references to shared rate profiles, and a delete has to take back the same set. Failures are
// armed on one key and one operation before the call under test, so each case shows which objects
// survive an error. Queue numbers come in groups of eight: callers see the stored voq_base times
// 8.
TEST_F(DefqTest, PlainCreateBuildsPortSchedulersAndReportsBaseAndConnection) {
  dpa_qosea_voq_create_req req = request(kMain, 40000);
  uint32_t voq = 0, conn = 0;
  ASSERT_EQ(dpa_qosea_default_queue_create(&req, &voq, &conn, 0, 1), 0u);
  const dpa_tmport_key pk = port_key(kMain);
  ASSERT_TRUE(tm_exists("tmport", pk));
  // The port stores the base in units of eight queues, while the caller gets the number of the
  // first queue.
  EXPECT_EQ(voq, tm_field("tmport", pk, "voq_base") * 8);
  EXPECT_NE(voq, 0u);
  // The caller gets the stored connection map divided by the maximum FAP id; the repeated create
  // further down hands back the undivided value.
  EXPECT_EQ(conn, tm_field("tmport", pk, "conn_map") / fia_hal_get_max_fapid());
  // 0xC0 has bits 6 and 7 set, one bit per class, so the two highest classes are marked as
  // priority.
  EXPECT_EQ(tm_field("tmport", pk, "cos_prio_bmap"), 0xC0u);
  EXPECT_EQ(tm_field("tmport", pk, "grid_alloc"), 1u);
  EXPECT_EQ(tm_field("tmport", pk, "ifh"), kMain);
  EXPECT_EQ(tm_field("tmport", pk, "system_port"), 77u);
  EXPECT_EQ(tm_field("tmport", pk, "port_speed"), 40000u);
  EXPECT_EQ(tm_field("tmport", pk, "l1port_refkey"), kMain);
  EXPECT_EQ(tm_count("tmcos"), 8u);
  EXPECT_EQ(tm_field("tmcos", cos_key(kMain, 7), "priority_level"), 1u);
  EXPECT_EQ(tm_count("schedtree"), 0u);  // no HQoS, no local switching
}

// One request yields two ports for the same interface, told apart by the last argument of
// port_key: 0 for the local-switching port and 1 for the recycle port.
TEST_F(DefqTest, LocalSwitchingOnAMainInterfaceAddsTheRecycleHierarchy) {
  ASSERT_EQ(hostos_syspro_set("qosea_get_local_sys_pointer_start", 0x3000), 0);
  dpa_qosea_voq_create_req req = request(kMain);
  req.core = 1;
  req.local_voq_switching = 1;
  // The two ports carry different system ports and pp_ports, yet the caller's request has to come
  // back byte for byte unchanged; the copy is there for the memcmp.
  const dpa_qosea_voq_create_req before = req;
  uint32_t voq = 0, conn = 0;
  ASSERT_EQ(dpa_qosea_default_queue_create(&req, &voq, &conn, 0, 1), 0u);
  EXPECT_EQ(memcmp(&req, &before, sizeof req), 0);
  const dpa_tmport_key lk = port_key(kMain), rk = port_key(kMain, 0, 0, 1);
  // 0x3008 matches the configured start 0x3000 plus the request's pp_port 8. The recycle port
  // keeps the request's own system port 77.
  EXPECT_EQ(tm_field("tmport", lk, "system_port"), 0x3008u);
  EXPECT_EQ(tm_field("tmport", lk, "local_voq_switching"), 1u);
  EXPECT_EQ(tm_field("tmport", lk, "grid_alloc"), 0u);
  // The local port holds no queue base of its own; all ones marks that.
  EXPECT_EQ(tm_field("tmport", lk, "voq_base"), 0xFFFFFFFFu);
  // pp_port 8 on core 1 maps to recycle port 157, as in the table of the RecyclePpPorts case.
  EXPECT_EQ(tm_field("tmport", rk, "pp_port"), 157u);
  EXPECT_EQ(tm_field("tmport", rk, "for_etm_rcy"), 1u);
  EXPECT_EQ(tm_field("tmport", rk, "system_port"), 77u);
  EXPECT_TRUE(tm_exists("schedtree", lk));
  EXPECT_TRUE(tm_exists("schedtree", rk));
  // Eight classes for each of the two ports.
  EXPECT_EQ(tm_count("tmcos"), 16u);
  EXPECT_EQ(tm_field("tmcos", cos_key(kMain, 0, 0, 0, 1), "pp_port"), 157u);
  // The same on a sub-interface builds the local-switching hierarchy only.
  dpa_qosea_voq_create_req sub = request(kSub);
  sub.local_voq_switching = 1;
  ASSERT_EQ(dpa_qosea_default_queue_create(&sub, &voq, &conn, 0, 1), 0u);
  EXPECT_TRUE(tm_exists("tmport", port_key(kSub)));
  EXPECT_FALSE(tm_exists("tmport", port_key(kSub, 0, 0, 1)));
  // The two ports of kMain plus the single one of kSub.
  EXPECT_EQ(tm_count("tmport"), 3u);
}

// The rows fit 154 plus the core, plus 2 for ports 8 and 0x18: port 8 on core 1 gives 154 + 1 + 2
// = 157, while port 7 on core 1 stays at 155.
TEST_F(DefqTest, RecyclePpPorts) {
  const struct {
    uint16_t pp;
    uint8_t core;
    uint16_t rcy;
  } rows[] = {{0, 0, 154}, {1, 1, 155}, {8, 0, 156}, {8, 1, 157}, {0x18, 1, 157}, {7, 1, 155}};
  // The unary plus prints the uint8_t core as a number instead of a character.
  for (const auto &r : rows) EXPECT_EQ(dpa_qosea_recycle_pp_port(r.pp, r.core), r.rcy) << r.pp << " " << +r.core;
}

// Answer 17 is not a plain failure: the outputs are still filled from the stored port, so a caller
// can go on with them. The use count must stay put, or the profile would outlive the one delete
// that follows.
TEST_F(DefqTest, ASecondCreateAnswers17WithTheStoredBaseAndTakesNoProfileUse) {
  dpa_qosea_voq_create_req req = request(kMain);
  uint32_t voq = 0, conn = 0;
  ASSERT_EQ(dpa_qosea_default_queue_create(&req, &voq, &conn, 0, 1), 0u);
  const uint64_t h0 = ref(kMain, 0);
  const uint32_t uses = profile_uses(h0);
  uint32_t voq2 = 0, conn2 = 0;
  EXPECT_EQ(dpa_qosea_default_queue_create(&req, &voq2, &conn2, 0, 1), 17u);
  EXPECT_EQ(voq2, voq);
  EXPECT_EQ(conn2, tm_field("tmport", port_key(kMain), "conn_map"));  // the raw connection map
  EXPECT_EQ(profile_uses(h0), uses);
}

// The first create with a shared policy id builds the instance under the parent kMain. Later
// members reuse its queues and get only a destination map entry that leads to it, so the port and
// class counts must not move.
TEST_F(DefqTest, ASharedPolicysSecondInstanceMakesOnlyTheEtmDestinationMap) {
  constexpr uint64_t kSpi = 0x10005;
  dpa_qosea_voq_create_req first = request(kSub);
  uint32_t voq = 0, conn = 0;
  ASSERT_EQ(dpa_qosea_default_queue_create(&first, &voq, &conn, kSpi, 1), 0u);
  const dpa_tmport_key sk = port_key(kMain, 0, kSpi);  // the instance lives under the parent
  ASSERT_TRUE(tm_exists("tmport", sk));
  // The instance belongs to no single member, so its ifh is 0 although kSub caused its creation.
  EXPECT_EQ(tm_field("tmport", sk, "ifh"), 0u);
  const size_t ports = tm_count("tmport"), classes = tm_count("tmcos");
  dpa_qosea_voq_create_req second = request(kSub2);
  second.npu = 0;
  second.core = 1;
  second.local_voq_switching = 1;
  ASSERT_EQ(dpa_qosea_default_queue_create_common(&second, &voq, &conn, kSpi, 0, 0, 1), 0u);
  EXPECT_EQ(tm_count("tmport"), ports);
  EXPECT_EQ(tm_count("tmcos"), classes);
  EXPECT_EQ(destmap_field(kSub2, 0, "for_etm_spi"), 1u);
  EXPECT_EQ(destmap_field(kSub2, 0, "default_voq_intf_or_spi_intf"), kMain);
  // The destination map holds the queue number itself, eight times the port's stored base.
  EXPECT_EQ(destmap_field(kSub2, 0, "voq_base"), tm_field("tmport", sk, "voq_base") * 8);
  EXPECT_EQ(destmap_field(kSub2, 0, "core"), 1u);
  // Without local switching the second instance only points its destination map at the instance; a missing one
  // is the answer.
  dpa_qosea_voq_create_req third = request(kSub2);
  // The handle is changed after request() has run, because request() fills in the parent for kSub
  // and kSub2 only, and the instance is found through the parent.
  third.ifh = 0x3003;
  EXPECT_EQ(dpa_qosea_default_queue_create(&third, &voq, &conn, kSpi, 0), DPA_RC_NOT_FOUND);
  // The destination map key holds the aggregate's handle in the upper 32 bits and the interface's
  // in the lower 32.
  const uint64_t dk = (0ull << 32) | 0x3003;
  // A nonzero value, so that the 0 read after the create proves that the create cleared the flags.
  const uint32_t flags = 0x3c;
  ASSERT_EQ(hostos_npuobj_ctl_put(tm_table("destmap"), &dk, sizeof dk, "tc_match_flags", 0, &flags, sizeof flags), 0);
  ASSERT_EQ(dpa_qosea_default_queue_create(&third, &voq, &conn, kSpi, 0), 0u);
  EXPECT_EQ(tm_count("tmport"), ports);
  EXPECT_EQ(destmap_field(0x3003, 0, "tc_match_flags"), 0u);
  EXPECT_EQ(destmap_field(0x3003, 0, "default_voq_intf_or_spi_intf"), kMain);
  EXPECT_EQ(destmap_field(0x3003, 0, "spi_id"), kSpi);
  EXPECT_EQ(destmap_field(0x3003, 0, "for_etm_spi"), 0u);
}

// The caller passes queue 800, which is base 100, but the store is set to grant base 200. The call
// succeeds, hands back 200 * 8 = 1600 and sets orphan_flag on the port.
TEST_F(DefqTest, ARemotePortGrantedAnotherBaseStillSucceeds) {
  dpa_qosea_voq_create_req req = request(kMain2);
  hostos_npuobj_ctl_grant_voq(200);
  uint32_t voq = 800, conn = 3 * fia_hal_get_max_fapid();
  ASSERT_EQ(dpa_qosea_tm_intf_create(&req, 0, &conn, &voq, 0, 1, 0, 0), 0u);
  EXPECT_EQ(voq, 1600u);
  const dpa_tmport_key pk = port_key(kMain2);
  EXPECT_EQ(tm_field("tmport", pk, "orphan_flag"), 1u);
  EXPECT_EQ(tm_field("tmport", pk, "is_local"), 0u);
  EXPECT_EQ(tm_field("tmport", pk, "pp_port"), 8u);
}

TEST_F(DefqTest, ARemoteInterfaceGetsItsPortThenItsCardsCredit) {
  dpa_qosea_voq_create_req req = request(kMain2);
  req.npu = 1;
  req.credit_size = 1;
  uint32_t fap = 0;
  // Credit objects are keyed by the FAP id of the remote rack, slot and NPU, not by interface, so
  // the interfaces of one card share an object.
  ASSERT_EQ(fia_hal_get_fapid(req.rack, req.slot, req.npu, &fap), 0);
  hostos_npuobj_ctl_grant_voq(100);
  // The base is passed here in stored units: 100 goes in and voq_base reads 100, whereas
  // dpa_qosea_tm_intf_create takes and returns the number times 8.
  ASSERT_EQ(dpa_qosea_tm_remote_intf_create(&req, 100, 3 * fia_hal_get_max_fapid(), 0, 1), 0u);
  const dpa_tmport_key pk = port_key(kMain2);
  EXPECT_EQ(tm_field("tmport", pk, "is_local"), 0u);
  EXPECT_EQ(tm_field("tmport", pk, "voq_base"), 100u);
  uint64_t credits = 0;
  ASSERT_EQ(hostos_npuobj_ctl_get(tm_table("tmremotecredit"), &fap, sizeof fap, "remote_credits", 0, 0, &credits), 0);
  EXPECT_EQ(credits, 6144u);
  // The port already stands: still a success, nothing made twice.
  EXPECT_EQ(dpa_qosea_tm_remote_intf_create(&req, 100, 3 * fia_hal_get_max_fapid(), 0, 1), 0u);
  EXPECT_EQ(hostos_npuobj_ctl_count(tm_table("tmremotecredit")), 1u);

  // A port that cannot be made is the answer, and its card gets no credit object.
  dpa_qosea_voq_create_req other = request(kMain);
  // Slot 4 is another card than slot 3 above, so a credit object made for it would raise the count
  // to 2.
  other.slot = 4;
  fail("tmport", HOSTOS_NPUOBJ_CREATE, port_key(kMain), 0x4f9c2400u);
  EXPECT_EQ(dpa_qosea_tm_remote_intf_create(&other, 200, 3 * fia_hal_get_max_fapid(), 0, 1), 0x4f9c2400u);
  EXPECT_EQ(hostos_npuobj_ctl_count(tm_table("tmremotecredit")), 1u);
}

// The store's 0x4f9c2200 is translated to 0x4f9af600 for the caller, while 0x4f9c2400 passes
// through unchanged. Either way the profile uses taken before the port was attempted must be given
// back.
TEST_F(DefqTest, APortWithoutRoomIsReportedAndReleasesItsProfiles) {
  fail("tmport", HOSTOS_NPUOBJ_CREATE, port_key(kMain), 0x4f9c2200u);
  dpa_qosea_voq_create_req req = request(kMain);
  uint32_t voq = 0, conn = 0;
  EXPECT_EQ(dpa_qosea_default_queue_create(&req, &voq, &conn, 0, 1), 0x4f9af600u);
  EXPECT_EQ(tm_count("tmrateprofile"), 0u);
  EXPECT_EQ(tm_count("tmcos"), 0u);
  fail("tmport", HOSTOS_NPUOBJ_CREATE, port_key(kMain), 0x4f9c2400u);
  EXPECT_EQ(dpa_qosea_default_queue_create(&req, &voq, &conn, 0, 1), 0x4f9c2400u);
  EXPECT_EQ(tm_count("tmrateprofile"), 0u);
}

// Class 5 is refused while the port already stands, so the create has to undo the port, the
// classes already made and the profile references.
TEST_F(DefqTest, AFailedSchedulerCreationRemovesThePort) {
  const dpa_tmcos_key k = cos_key(kMain, 5);
  fail("tmcos", HOSTOS_NPUOBJ_CREATE, k, 0x4f9c2400u);
  dpa_qosea_voq_create_req req = request(kMain);
  uint32_t voq = 0, conn = 0;
  EXPECT_EQ(dpa_qosea_default_queue_create(&req, &voq, &conn, 0, 1), 0x4f9c2400u);
  EXPECT_EQ(tm_count("tmport"), 0u);
  EXPECT_EQ(tm_count("tmcos"), 0u);
  EXPECT_EQ(tm_count("tmrateprofile"), 0u);  // the port's profiles go with it
}

TEST_F(DefqTest, CreateAndDeleteLeaveTheStoreAsItWas) {
  ASSERT_EQ(hostos_syspro_set("qosea_get_local_sys_pointer_start", 0x3000), 0);
  // Another interface shares the default profiles: its uses must come back unchanged too.
  dpa_qosea_voq_create_req other = request(kMain2);
  uint32_t voq = 0, conn = 0;
  ASSERT_EQ(dpa_qosea_default_queue_create(&other, &voq, &conn, 0, 1), 0u);
  const uint64_t shared = ref(kMain2, 0);
  const uint32_t uses = profile_uses(shared);
  for (uint32_t lvs : {0u, 1u}) {
    // Taken anew in each round and after kMain2 exists, so the diff covers just the create and
    // delete of kMain.
    const int snap = hostos_npuobj_ctl_snapshot();
    dpa_qosea_voq_create_req req = request(kMain);
    req.local_voq_switching = lvs;
    ASSERT_EQ(dpa_qosea_default_queue_create(&req, &voq, &conn, 0, 1), 0u);
    // Each hierarchy adds one use per class: 8 without local switching, 16 with it.
    EXPECT_EQ(profile_uses(shared), uses + 8 * (lvs ? 2 : 1)) << lvs;  // equal sizes: one profile
    EXPECT_EQ(dpa_qosea_default_queue_del(kMain, 0, 0, 0, 1), 0u);
    EXPECT_EQ(store_diff(snap), "") << lvs;
    EXPECT_EQ(profile_uses(shared), uses);
  }
}

// The delete answers 0 although the port stays, so its return value does not tell whether the port
// is gone. Schedulers must stay with a port that stays, or it would be left without its classes.
TEST_F(DefqTest, ADeleteOfAnUnreadablePortLeavesPortAndSchedulers) {
  dpa_qosea_voq_create_req req = request(kMain);
  uint32_t voq = 0, conn = 0;
  ASSERT_EQ(dpa_qosea_default_queue_create(&req, &voq, &conn, 0, 1), 0u);
  fail("tmport", HOSTOS_NPUOBJ_GET, port_key(kMain), 0x4f9c2400u);
  EXPECT_EQ(dpa_qosea_default_queue_del(kMain, 0, 0, 0, 1), 0u);
  EXPECT_TRUE(tm_exists("tmport", port_key(kMain)));
  EXPECT_EQ(tm_count("tmcos"), 8u);
  EXPECT_EQ(tm_field("tmport", port_key(kMain), "drain_voq"), 1u);  // drained all the same
}

// Two destination map entries under different aggregates are planted beside the port. The delete
// treats only the one whose voq_base equals the port's own queue base; the other, one group of
// eight further on, must keep its value.
TEST_F(DefqTest, ARefusedDeleteUnderHqosCleansTheDestinationMapsOfItsQueues) {
  ASSERT_EQ(hostos_qosclient_ctl_use_profile("hqos"), 0);
  dpa_qosea_voq_create_req req = request(kMain);
  uint32_t voq = 0, conn = 0;
  ASSERT_EQ(dpa_qosea_default_queue_create(&req, &voq, &conn, 0, 1), 0u);
  EXPECT_TRUE(tm_exists("schedtree", port_key(kMain)));
  auto put_destmap = [](uint32_t aggr, uint32_t base) {
    const uint64_t key = (static_cast<uint64_t>(aggr) << 32) | kMain;
    const uint32_t intf = kMain;
    ASSERT_EQ(hostos_npuobj_ctl_put(tm_table("destmap"), &key, sizeof key, "intf", 0, &intf, sizeof intf), 0);
    ASSERT_EQ(hostos_npuobj_ctl_put(tm_table("destmap"), &key, sizeof key, "aggr_intf", 0, &aggr, sizeof aggr), 0);
    ASSERT_EQ(hostos_npuobj_ctl_put(tm_table("destmap"), &key, sizeof key, "voq_base", 0, &base, sizeof base), 0);
  };
  put_destmap(0x5001, voq);
  put_destmap(0x5002, voq + 8);
  EXPECT_EQ(dpa_qosea_default_queue_del(kMain, 0, 0, 0, 1), 0u);
  EXPECT_FALSE(tm_exists("tmport", port_key(kMain)));
  // All ones is what a read gives once the entry no longer holds a base.
  EXPECT_EQ(destmap_field(kMain, 0x5001, "voq_base"), ~0ull);
  EXPECT_EQ(destmap_field(kMain, 0x5002, "voq_base"), voq + 8u);
  EXPECT_EQ(tm_count("schedtree"), 0u);
  EXPECT_EQ(tm_count("tmcos"), 0u);
  EXPECT_EQ(tm_count("tmrateprofile"), 0u);
}

// The second port has the same interface but aggregate 0x7100 in its key. Deleting kMain with
// aggregate 0 must remove it too, together with its classes and profile uses.
TEST_F(DefqTest, PerLagQueuesOfAMainPortGoWithIt) {
  ASSERT_EQ(hostos_qosclient_ctl_use_profile("hqos"), 0);
  dpa_qosea_voq_create_req req = request(kMain);
  uint32_t voq = 0, conn = 0;
  ASSERT_EQ(dpa_qosea_default_queue_create(&req, &voq, &conn, 0, 1), 0u);
  dpa_qosea_voq_create_req lag = request(kMain);
  lag.agg_ifh = 0x7100;
  ASSERT_EQ(dpa_qosea_default_queue_create(&lag, &voq, &conn, 0, 1), 0u);
  const uint32_t lag_key = 0x7100;
  const uint8_t one = 1;
  // Put straight into the store: the aggregate's lagport object, keyed by its handle alone, with
  // is_main set.
  ASSERT_EQ(hostos_npuobj_ctl_put(tm_table("lagport"), &lag_key, sizeof lag_key, "is_main", 0, &one, sizeof one), 0);
  EXPECT_EQ(dpa_qosea_default_queue_del(kMain, 0, 0, 0, 1), 0u);
  EXPECT_EQ(tm_count("tmport"), 0u);
  EXPECT_EQ(tm_count("tmcos"), 0u);
  EXPECT_EQ(tm_count("tmrateprofile"), 0u);
}

}  // namespace

namespace {

using namespace defqtest;

// An interface record keeps its own copy of the queue base. It follows the port only while
// phys_as_virtual is set, on a fresh create as well as on one answered with 17.
TEST_F(DefqTest, ASubInterfacesRecordFollowsItsVoqBaseWhenPortsAreVirtual) {
  if_qos *rec = world_record(kSub, 1, 0, DNX_QOSEA_L3_SUB_IF);
  ASSERT_NE(rec, nullptr);
  ASSERT_EQ(dpa_qosea_if_qos_insert_to_db(world_npu(0), rec), 0u);
  // An arbitrary mark that no create here should produce by chance; if it is still there, the
  // record was not written.
  rec->voq_base = 12345;
  dpa_qosea_voq_create_req req = request(kSub);
  uint32_t voq = 0, conn = 0;
  // Physical ports as ports: the record is left alone.
  ASSERT_EQ(dpa_qosea_default_queue_create(&req, &voq, &conn, 0, 1), 0u);
  EXPECT_EQ(rec->voq_base, 12345u);
  ASSERT_EQ(dpa_qosea_default_queue_del(kSub, 0, 0, 0, 1), 0u);
  ASSERT_EQ(hostos_platform_set("phys_as_virtual", "1"), 0);
  ASSERT_EQ(dpa_qosea_default_queue_create(&req, &voq, &conn, 0, 1), 0u);
  EXPECT_EQ(rec->voq_base, voq);
  // A repeated create reads the stored base back, never a value the failed create left.
  rec->voq_base = 1;
  EXPECT_EQ(dpa_qosea_default_queue_create(&req, &voq, &conn, 0, 1), 17u);
  EXPECT_EQ(rec->voq_base, voq);
  EXPECT_NE(voq, 0u);
}

}  // namespace

}  // namespace defq_test
