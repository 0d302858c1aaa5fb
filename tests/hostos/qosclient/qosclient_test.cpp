// The QoS client library stand-in: feature profiles, the policer library's books, the recorder and the messages
// to the QoS agent in integration mode, the registered callbacks and the CEM driver test library.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "hostos/common/ctl.h"
#include "hostos/evm/evm.h"
#include "hostos/msg/msg.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "hostos/sim/policy/policy_ctl.h"
#include "hostos/sim/qosclient/qosclient_ctl.h"
#include "hostos_test.h"

namespace {

class QosClientTest : public lctest::HostosTest {
 protected:
  void SetUp() override {
    HostosTest::SetUp();
    // The integration test addresses the agent by this same name, so the two strings must agree.
    evm_ = hostos_evm_new("/dev/qosea_test");
  }
  void TearDown() override {
    // The reset comes before the manager is destroyed, because registrations and integration
    // settings made by a test refer to evm_ and would otherwise outlive it.
    hostos_ctl_reset_all();
    event_manager_destroy(evm_);
    HostosTest::TearDown();
  }
  void *evm_ = nullptr;
};

TEST_F(QosClientTest, FeatureQueriesFollowTheProfileAndOverrides) {
  // One row per profile. Two columns stand for several queries: tcam is compared with two of them
  // and ecn with three, so those queries must move together when a profile changes.
  struct Row {
    const char *profile;
    int hqos, phys, p8, tcam, ecn;
    uint32_t scale, classmaps, model;
  } rows[] = {
      {"default", 0, 0, 0, 0, 0, 64000, 32, 0},
      {"hqos", 1, 1, 0, 0, 0, 48000, 32, 0},
      {"8p", 0, 0, 1, 0, 0, 64000, 32, 0},
      {"tcam", 0, 0, 0, 1, 0, 64000, 255, 0},
      {"push", 0, 0, 0, 0, 1, 64000, 32, 1},
  };
  for (const Row &r : rows) {
    ASSERT_EQ(0, hostos_qosclient_ctl_use_profile(r.profile));
    SCOPED_TRACE(r.profile);
    EXPECT_EQ(r.hqos, dpa_is_hqos_enabled());
    EXPECT_EQ(r.phys, dpa_is_physical_hqos_enabled());
    EXPECT_EQ(r.p8, dpa_qosea_is_8p_mode());
    EXPECT_EQ(r.tcam, dpa_qosea_is_tcam_based_npu());
    EXPECT_EQ(r.tcam, dpa_qosea_is_l2_match_dest_addr_v4v6_enabled());
    EXPECT_EQ(r.ecn, dpa_is_ecn_marking_stats_enabled());
    EXPECT_EQ(r.ecn, dpa_is_wred_stats_enabled());
    EXPECT_EQ(r.ecn, dpa_is_sha_pol_per_class_stats_enabled());
    EXPECT_EQ(r.scale, dpa_qosea_get_max_qos_policer_scale());
    EXPECT_EQ(r.classmaps, dpa_qosea_get_max_classmaps_per_policy(0));
    EXPECT_EQ(r.model, dpa_get_qos_stats_model());
    EXPECT_EQ(8u, dpa_qosea_get_queues_per_intf());
  }
  EXPECT_EQ(EINVAL, hostos_qosclient_ctl_use_profile("nope"));
  // The overrides start from the default profile, whose scale is 64000, so clearing the 12345
  // override at the end must bring 64000 back.
  ASSERT_EQ(0, hostos_qosclient_ctl_use_profile("default"));
  ASSERT_EQ(0, hostos_qosclient_ctl_set_feature("dpa_qosea_get_max_qos_policer_scale", 12345));
  // Bits 63 and 0 are both set, so a value cut to 32 bits anywhere on the way would come back as 1
  // and fail.
  ASSERT_EQ(0, hostos_qosclient_ctl_set_feature("dpa_qosea_get_qosg_dscp_mark_map", 0x8000000000000001ull));
  ASSERT_EQ(0, hostos_qosclient_ctl_set_feature("dpa_qosea_get_queues_offset", 2));
  EXPECT_EQ(12345u, dpa_qosea_get_max_qos_policer_scale());
  EXPECT_EQ(0x8000000000000001ull, dpa_qosea_get_qosg_dscp_mark_map());
  // With the override at 2, asking for 3 gives 6: the stored value acts as a factor on the
  // argument and is not returned as it stands.
  EXPECT_EQ(6u, dpa_qosea_get_queues_offset(3));
  EXPECT_EQ(EINVAL, hostos_qosclient_ctl_set_feature("dpa_qosea_no_such_query", 1));
  ASSERT_EQ(0, hostos_qosclient_ctl_set_feature("dpa_is_hqos_enabled", 1));
  EXPECT_EQ(1, dpa_is_hqos_enabled());
  // The scripted failure is keyed by the query's name and is used up by one call: the first query
  // answers 0 although the override is 1, the second answers 1 again.
  hostos_qosclient_ctl_fail(HOSTOS_QOSCLIENT_OP_FEATURE, hostos_ctl_key_name("dpa_is_hqos_enabled"), 1, 0, 1);
  EXPECT_EQ(0, dpa_is_hqos_enabled()) << "an unanswered query gives 0";
  EXPECT_EQ(1, dpa_is_hqos_enabled());
  ASSERT_EQ(0, hostos_qosclient_ctl_clear_feature("dpa_qosea_get_max_qos_policer_scale"));
  EXPECT_EQ(64000u, dpa_qosea_get_max_qos_policer_scale());
}

TEST_F(QosClientTest, PolicerLibraryKeepsBlocksAndCascadeEntries) {
  // The base is both input and output: zero asks the library for a range, while a non-zero value
  // such as the 40 below is kept.
  uint32_t base = 0;
  ASSERT_EQ(0, dpa_qosea_lib_policer_group_create(0x100, 7, 0x10, 0, &base, 9, 0));
  EXPECT_NE(0u, base) << "allocated when the caller reserved none";
  uint32_t given = 40;
  ASSERT_EQ(0, dpa_qosea_lib_policer_group_create(0x200, 0, 0x10, 0, &given, 5, 1));
  EXPECT_EQ(40u, given);
  uint32_t other = 0;
  ASSERT_EQ(0, dpa_qosea_lib_policer_group_create(0x300, 0, 0x10, 0, &other, 4, 0));
  // The first block holds 9 policers, base to base + 8, so the next allocated block may start at
  // base + 9 at the earliest. The check relies on allocation going upward.
  EXPECT_GE(other, base + 9) << "blocks do not overlap";
  uint32_t again = 0;
  // The NPU is part of the key: repeating the same ids on NPU 0 is a duplicate, while changing
  // just the NPU to 1 makes a new group.
  EXPECT_EQ(EEXIST, dpa_qosea_lib_policer_group_create(0x100, 7, 0x10, 0, &again, 9, 0));
  EXPECT_EQ(0, dpa_qosea_lib_policer_group_create(0x100, 7, 0x10, 1, &again, 9, 0)) << "another NPU";
  // The null base pointer is what gets refused; the other zero arguments are accepted elsewhere.
  EXPECT_EQ(EINVAL, dpa_qosea_lib_policer_group_create(0x400, 0, 0, 0, nullptr, 9, 0));
  uint32_t b = 0, size = 0;
  ASSERT_EQ(0, hostos_qosclient_ctl_policer_group(0x200, 0, 0, &b, &size));
  EXPECT_EQ(40u, b);
  EXPECT_EQ(5u, size);
  // A delete has to give the size used at creation. The wrong size 6 leaves the group in place,
  // which is why the delete with 5 that follows still finds it.
  EXPECT_EQ(EINVAL, dpa_qosea_lib_policer_group_delete(0x200, 0, 0, 6)) << "another size";
  EXPECT_EQ(0, dpa_qosea_lib_policer_group_delete(0x200, 0, 0, 5));
  EXPECT_EQ(ENOENT, dpa_qosea_lib_policer_group_delete(0x200, 0, 0, 5));
  // Four creates succeeded (0x100 on two NPUs, 0x200 and 0x300) and one group was deleted, which
  // leaves 3; refused creates add nothing.
  EXPECT_EQ(3u, hostos_qosclient_ctl_policer_group_count());

  uint32_t e1 = 0, e2 = 0, e3 = 0;
  ASSERT_EQ(0, dpa_qosea_lib_policer_create(0x500, 0, 0, 0, 0, 0x10, &e1));
  ASSERT_EQ(0, dpa_qosea_lib_policer_create(0x501, 0, 0, 0, 0, 0x10, &e2));
  EXPECT_EQ(EEXIST, dpa_qosea_lib_policer_create(0x500, 0, 0, 0, 0, 0x10, &e3));
  EXPECT_NE(0u, e1);
  EXPECT_NE(e1, e2);
  ASSERT_EQ(0, dpa_qosea_lib_policer_delete(0x500, 0, 0));
  EXPECT_EQ(ENOENT, dpa_qosea_lib_policer_delete(0x500, 0, 0));
  // The new entry has a different handle, 0x502, so getting e1 back shows that the value freed by
  // 0x500 returned to a common pool.
  ASSERT_EQ(0, dpa_qosea_lib_policer_create(0x502, 0, 0, 0, 0, 0x10, &e3));
  EXPECT_EQ(e1, e3) << "a released entry is handed out again";
  EXPECT_EQ(2u, hostos_qosclient_ctl_policer_entry_count());
  // The failure is scripted for handle 0x503 alone. Its code must come back unchanged, the output
  // must keep its marker 99, and no entry may be left in the books.
  hostos_qosclient_ctl_fail(HOSTOS_QOSCLIENT_OP_POLICER_CREATE, 0x503, 0x4f9b9600, 0, 1);
  uint32_t e4 = 99;
  EXPECT_EQ(0x4f9b9600, dpa_qosea_lib_policer_create(0x503, 0, 0, 0, 0, 0x10, &e4));
  EXPECT_EQ(99u, e4);
  EXPECT_EQ(ENOENT, hostos_qosclient_ctl_policer_entry(0x503, 0, 0, nullptr));
}

// What the agent reads and updates: the NPU policers a group or entry owns, made with it and gone with it.
TEST_F(QosClientTest, GroupsAndEntriesOwnTheirNpuPolicers) {
  const uint32_t table = hostos_npuobj_ctl_table_id("policer");
  ASSERT_NE(0u, table);
  // Looks up the policer id stored for one offset and gives -1 when the table has no such object,
  // so presence and value can be checked in one comparison.
  auto id_at = [&](uint32_t ifh, uint64_t spi, uint8_t npu, uint32_t offset) -> int64_t {
    const dpa_policer_key k{ifh, 0, spi, npu, offset};
    uint64_t v = 0;
    return hostos_npuobj_ctl_get(table, &k, sizeof k, "policer_id", 0, 0, &v) == 0 ? static_cast<int64_t>(v) : -1;
  };
  // A group of 33 with the caller's base on NPU 2; a shared instance's group is keyed by its id alone.
  uint32_t base = 700, spi_base = 0;
  ASSERT_EQ(0, dpa_qosea_lib_policer_group_create(0x100, 0, 0x10, 2, &base, 33, 0));
  ASSERT_EQ(0, dpa_qosea_lib_policer_group_create(0x200, 0x50001, 0x10, 2, &spi_base, 33, 0));
  // An entry: one policer per class slot (32 by default) and the parent's.
  uint32_t entry = 0;
  ASSERT_EQ(0, dpa_qosea_lib_policer_create(0x300, 0, 1, 0, 0, 0x10, &entry));
  // Each of the three owners has offsets 0 to 32, so the table holds 99 objects.
  EXPECT_EQ(33u + 33u + 33u, hostos_npuobj_ctl_count(table));
  // The first, a middle and the last offset are sampled. For the group based at 700 they must hold
  // ids 700, 707 and 732.
  for (uint32_t off : {0u, 7u, 32u}) {
    SCOPED_TRACE(off);
    EXPECT_EQ(700 + off, id_at(0x100, 0, 2, off));
    EXPECT_EQ(spi_base + off, id_at(0, 0x50001, 2, off));
    EXPECT_GT(id_at(0x300, 0, 1, off), 0);
  }
  // Offset 33 is one past the last policer of the group.
  EXPECT_EQ(-1, id_at(0x100, 0, 2, 33));
  // The group with a non-zero shared id was stored under handle 0, so a lookup with its own handle
  // 0x200 must find nothing.
  EXPECT_EQ(-1, id_at(0x200, 0x50001, 2, 0));
  // A failed create of one of them leaves neither books nor policers.
  const dpa_policer_key clash{0x400, 0, 0, 0, 5};
  const uint32_t one = 1;
  // Occupies offset 5 of the group that is created next. A create of 9 needs offsets 0 to 8, so it
  // collides partway and has to undo whatever it had already made.
  ASSERT_EQ(0, hostos_npuobj_ctl_put(table, &clash, sizeof clash, "policer_id", 0, &one, sizeof one));
  uint32_t b4 = 0;
  EXPECT_NE(0, dpa_qosea_lib_policer_group_create(0x400, 0, 0x10, 0, &b4, 9, 0));
  EXPECT_EQ(ENOENT, hostos_qosclient_ctl_policer_group(0x400, 0, 0, nullptr, nullptr));
  EXPECT_EQ(-1, id_at(0x400, 0, 0, 0));
  EXPECT_EQ(1, id_at(0x400, 0, 0, 5)) << "what the library did not make stays";
  // Deletes take them away.
  ASSERT_EQ(0, dpa_qosea_lib_policer_group_delete(0x100, 0, 2, 33));
  ASSERT_EQ(0, dpa_qosea_lib_policer_group_delete(0x200, 0x50001, 2, 33));
  ASSERT_EQ(0, dpa_qosea_lib_policer_delete(0x300, 0, 1));
  // The object placed by hand at offset 5 belongs to no group, so it is the one that remains.
  EXPECT_EQ(1u, hostos_npuobj_ctl_count(table));
}

// The notifier receives just a status and no context pointer, so the value travels through this
// global. Clear it before each notification that is checked.
uint32_t g_notified = 0;
int notifier(uint32_t status) {
  g_notified = status;
  return 0;
}

TEST_F(QosClientTest, RecorderScriptsEntriesAndKeepsItsBooks) {
  // Registration answers are scripted by client name: this one gets 11, while the unscripted
  // "Eth_EA" gets 0.
  ASSERT_EQ(0, hostos_qosclient_ctl_set_register_result("Bdl_Adj", 11));
  EXPECT_EQ(11, dpa_qosea_lib_register("Bdl_Adj", evm_, notifier, nullptr));
  EXPECT_EQ(0, dpa_qosea_lib_register("Eth_EA", evm_, notifier, nullptr));
  EXPECT_EQ(1, hostos_qosclient_ctl_registered("Eth_EA"));
  g_notified = 0;
  ASSERT_EQ(0, hostos_qosclient_ctl_notify("Eth_EA", 0x55));
  EXPECT_EQ(0u, g_notified) << "the notifier runs on the registration's manager";
  hostos_evm_run_until_idle(evm_);
  EXPECT_EQ(0x55u, g_notified);

  dpa_qosea_destmap_req reqs[3] = {{0x10, 0, 0x1, 0, 0}, {0x20, 0, 0x1, 0, 0}, {0x30, 0, 0x1, 0, 0}};
  // The script is keyed by the handle 0x20, so it hits the middle entry of the batch, with one
  // good entry on either side.
  ASSERT_EQ(0, hostos_qosclient_ctl_set_result(HOSTOS_QOSCLIENT_OP_DESTMAP_CREATE, 0x20, 0x4f9c1400, 0, 0));
  dpa_qosea_lib_result res[3] = {};
  // The call returns 0 although its second entry fails: creates report per entry and carry on, so
  // 0x30 is still made after 0x20 was refused. A caller has to look at every rc.
  ASSERT_EQ(0, dpa_qosea_lib_create_destmap(reqs, 3, res));
  EXPECT_EQ(0, res[0].rc);
  EXPECT_EQ(0x4f9c1400, res[1].rc);
  EXPECT_EQ(0, res[2].rc);
  EXPECT_NE(res[0].out1, res[2].out1) << "system ports differ";
  uint32_t port = 0;
  EXPECT_EQ(1, hostos_qosclient_ctl_destmap(0x30, &port));
  EXPECT_EQ(res[2].out1, port);
  EXPECT_EQ(0, hostos_qosclient_ctl_destmap(0x20, nullptr)) << "a failed entry leaves nothing";
  dpa_qosea_destmap_req seen[3];
  // The recorder returns the byte count of the last request, which must cover all three entries,
  // including the one that failed.
  ASSERT_EQ(sizeof reqs, hostos_qosclient_ctl_last_request(HOSTOS_QOSCLIENT_OP_DESTMAP_CREATE, seen, sizeof seen));
  EXPECT_EQ(0, memcmp(reqs, seen, sizeof reqs));

  // Deletes stop at the first failure, like the agent's batches.
  dpa_qosea_destmap_del dels[2] = {{0x10, 0, 0}, {0x30, 0, 0}};
  ASSERT_EQ(0, hostos_qosclient_ctl_set_result(HOSTOS_QOSCLIENT_OP_DESTMAP_DELETE, 0x30, 0x4f9b8200, 0, 0));
  // The codes start at -1, so a 0 in the first slot proves that the delete wrote it.
  int32_t codes[2] = {-1, -1};
  // The return value is the failing entry's code. There is no rollback: 0x10 was deleted before
  // the failure and stays gone, while 0x30 stays in place.
  EXPECT_EQ(0x4f9b8200, dpa_qosea_lib_delete_destmap(dels, 2, codes));
  EXPECT_EQ(0, codes[0]);
  EXPECT_EQ(0, hostos_qosclient_ctl_destmap(0x10, nullptr));
  EXPECT_EQ(1, hostos_qosclient_ctl_destmap(0x30, nullptr));

  dpa_qosea_voq_create_req voq{};
  voq.ifh = 0x40;
  dpa_qosea_lib_result vr{};
  ASSERT_EQ(0, dpa_qosea_lib_create_if_default_voq(&voq, 1, &vr));
  EXPECT_EQ(0u, vr.out1 % 8) << "VOQ bases are multiples of 8";
  uint32_t vb = 0, conn = 0;
  // The books must agree with what the create handed out: the VOQ base in out1 and the connection
  // in out2.
  ASSERT_EQ(1, hostos_qosclient_ctl_default_voq(0x40, &vb, &conn));
  EXPECT_EQ(vr.out1, vb);
  EXPECT_EQ(vr.out2, conn);
  int32_t dr = -1;
  const uint32_t ifh = 0x40;
  ASSERT_EQ(0, dpa_qosea_lib_delete_if_default_voq(&ifh, 1, &dr));
  EXPECT_EQ(0, hostos_qosclient_ctl_default_voq(0x40, nullptr, nullptr));

  EXPECT_EQ(0, dpa_qosea_lib_default_policer_update(0x50, 0x3));
  EXPECT_EQ(0, dpa_qosea_lib_default_policer_delete(0x50));
  uint32_t mask = 0, deletes = 0;
  // The record outlives the delete: the mask 3 from the update can still be read, next to a delete
  // count of 1.
  ASSERT_EQ(1, hostos_qosclient_ctl_default_policer(0x50, &mask, &deletes));
  EXPECT_EQ(3u, mask);
  EXPECT_EQ(1u, deletes);
  uint32_t rm = 99;
  // The id is scripted for the full set of three arguments. Changing just the last one from 1 to 0
  // finds nothing, which is answered with success and an id of 0 rather than an error.
  ASSERT_EQ(0, hostos_qosclient_ctl_set_base_rm_id(0x50, 9, 1, 0x777));
  ASSERT_EQ(0, dpa_qosea_lib_policer_get_base_rm_id(0x50, 9, 1, &rm));
  EXPECT_EQ(0x777u, rm);
  ASSERT_EQ(0, dpa_qosea_lib_policer_get_base_rm_id(0x50, 9, 0, &rm));
  EXPECT_EQ(0u, rm);

  EXPECT_EQ(EINVAL, dpa_qosea_lib_create_destmap(nullptr, 1, res));
  EXPECT_EQ(EINVAL, dpa_qosea_lib_create_destmap(reqs, 1, nullptr));
  EXPECT_EQ(EINVAL, dpa_qosea_lib_create_delete_destination(nullptr, 1, res));
  EXPECT_EQ(EINVAL, dpa_qosea_lib_delete_if_default_voq(&ifh, 0, &dr));
  // The count has to be refused before the entries are touched, because voq is a single object and
  // a walk of that length would run far past it.
  EXPECT_EQ(EINVAL, dpa_qosea_lib_create_if_default_voq(&voq, 0x7fffffff, &vr)) << "more than a message carries";
  EXPECT_EQ(EINVAL, dpa_qosea_lib_register(nullptr, evm_, notifier, nullptr));
  EXPECT_EQ(EINVAL, dpa_qosea_lib_register("x", nullptr, notifier, nullptr));
}

// ---- Integration mode: the QoS agent's side is a test handler on a named manager ----

struct AgentSide {
  // Bodies are kept in arrival order, which the test relies on: 0 is the registration, 1 the bulk
  // create, 2 and 3 the deletes.
  std::vector<std::vector<uint8_t>> requests;  // from byte 20 (after the message layer's header)
  // A non-zero value makes on_intf_delete reply with this status and no body.
  int32_t delete_status = 0;
};
// The handlers are attached with a null context, so they reach the test's state through this
// pointer. It has to be set before the first message arrives.
AgentSide *g_agent = nullptr;

std::vector<uint8_t> body_of(event_msg_t *m) {
  // The message must be at least MSG_HDR_SIZE long, as otherwise the range would end before it
  // starts.
  const auto *p = static_cast<const uint8_t *>(m->data);
  return std::vector<uint8_t>(p + MSG_HDR_SIZE, p + m->len);
}

int on_register(event_msg_t *m, void *) {
  g_agent->requests.push_back(body_of(m));
  // The answer travels in the reply body while the reply status stays 0, so the 11 that the client
  // returns can come from the body alone.
  const int32_t answer = 11;
  msg_reply(m->clinfo, 0, &answer, sizeof answer);
  return 0;
}

int on_intf_create(event_msg_t *m, void *) {
  g_agent->requests.push_back(body_of(m));
  uint32_t n = 0;
  // The count sits at the body offset and the entries follow from byte 44, 48 bytes apart, so the
  // handle of entry 2 is read from byte 140. Echoing that handle in the result lets the test
  // detect a wrong stride.
  memcpy(&n, static_cast<uint8_t *>(m->data) + DPA_QOSEA_MSG_BODY_OFFSET, 4);
  std::vector<dpa_qosea_lib_result> slots(n);
  for (uint32_t i = 0; i < n; i++) {
    uint32_t ifh = 0;
    memcpy(&ifh, static_cast<uint8_t *>(m->data) + 44 + 48 * i, 4);
    // The second entry carries an error while the reply as a whole succeeds. The bases are 1024,
    // 1032 and 1040 for entries 0, 1 and 2.
    slots[i] = dpa_qosea_lib_result{i == 1 ? 0x4f9b9600 : 0, 1024 + 8 * i, ifh};
  }
  msg_reply(m->clinfo, 0, slots.data(), slots.size() * sizeof slots[0]);
  return 0;
}

int on_intf_delete(event_msg_t *m, void *) {
  g_agent->requests.push_back(body_of(m));
  if (g_agent->delete_status != 0) return msg_reply(m->clinfo, g_agent->delete_status, nullptr, 0);
  // The success reply holds a single code, so it fits a delete of one interface.
  const int32_t zero = 0;
  return msg_reply(m->clinfo, 0, &zero, sizeof zero);
}

TEST_F(QosClientTest, IntegrationModeCarriesTheMessagesToTheAgent) {
  AgentSide agent;
  g_agent = &agent;
  ASSERT_EQ(0, event_message_attach(evm_, DPA_QOSEA_MSG_REGISTER, on_register, nullptr));
  ASSERT_EQ(0, event_message_attach(evm_, DPA_QOSEA_MSG_BULK_INTF_CREATE, on_intf_create, nullptr));
  ASSERT_EQ(0, event_message_attach(evm_, DPA_QOSEA_MSG_BULK_INTF_DELETE, on_intf_delete, nullptr));
  // From here on the library calls become messages to the manager named in SetUp. The three
  // handlers are attached first; the destination map message is left without one for the check at
  // the end.
  ASSERT_EQ(0, hostos_qosclient_ctl_set_integration("/dev/qosea_test", evm_, 5000));

  EXPECT_EQ(11, dpa_qosea_lib_register("Bdl_Adj", evm_, notifier, nullptr)) << "the agent's answer";
  ASSERT_EQ(1u, agent.requests.size());
  const std::vector<uint8_t> &reg = agent.requests[0];
  // The stored body starts after the message layer's header: 20 bytes of library header, then
  // seven letters and a terminator.
  ASSERT_EQ(20u + 8u, reg.size());
  dpa_qosea_lib_hdr hdr{};
  memcpy(&hdr, reg.data(), sizeof hdr);
  EXPECT_EQ(DPA_QOSEA_LIB_MAGIC, hdr.magic);
  EXPECT_EQ(DPA_QOSEA_MSG_REGISTER, hdr.msg_id);
  EXPECT_EQ(0, memcmp(reg.data() + 20, "Bdl_Adj\0", 8)) << "the name from byte 40, terminated";

  // The array is later compared byte by byte with the message, so fields that the loop does not
  // set need the fixed value zero.
  dpa_qosea_voq_create_req reqs[3] = {};
  for (uint32_t i = 0; i < 3; i++) {
    reqs[i].ifh = 0x1000 + i;
    reqs[i].parent_ifh = 0x900;
    reqs[i].max_bw_kbps = 100000;
    reqs[i].sys_port = static_cast<uint16_t>(7 + i);
  }
  dpa_qosea_lib_result res[3] = {};
  ASSERT_EQ(0, dpa_qosea_lib_create_if_default_voq(reqs, 3, res));
  ASSERT_EQ(2u, agent.requests.size());
  const std::vector<uint8_t> &bulk = agent.requests[1];
  ASSERT_EQ(20u + 4u + sizeof reqs, bulk.size());
  uint32_t n = 0;
  memcpy(&n, bulk.data() + 20, 4);
  EXPECT_EQ(3u, n);
  EXPECT_EQ(0, memcmp(bulk.data() + 24, reqs, sizeof reqs)) << "the entries from byte 44, as passed";
  EXPECT_EQ(0, res[0].rc);
  EXPECT_EQ(0x4f9b9600, res[1].rc);
  // Entry 2 gets 1024 + 8 * 2 = 1040, and its second output is the handle 0x1000 + 2 that the
  // handler read from the message.
  EXPECT_EQ(1040u, res[2].out1);
  EXPECT_EQ(0x1002u, res[2].out2);
  EXPECT_EQ(0, hostos_qosclient_ctl_default_voq(0x1000, nullptr, nullptr)) << "the agent's books, not ours";

  const uint32_t ifh = 0x1000;
  int32_t dr = -1;
  ASSERT_EQ(0, dpa_qosea_lib_delete_if_default_voq(&ifh, 1, &dr));
  EXPECT_EQ(0, dr);
  agent.delete_status = 0x4f9c1400;
  // Set back to -1 because the first delete wrote 0. A failing status comes without a body, so the
  // output must stay untouched.
  dr = -1;
  EXPECT_EQ(0x4f9c1400, dpa_qosea_lib_delete_if_default_voq(&ifh, 1, &dr)) << "a failing delete's status";
  EXPECT_EQ(-1, dr);
  ASSERT_EQ(4u, agent.requests.size());
  // The handle follows 20 bytes of library header and the 4-byte count.
  EXPECT_EQ(0, memcmp(agent.requests[3].data() + 24, &ifh, 4));

  // Without a handler the transport's refusal comes back; the recorder keeps the calls either way.
  dpa_qosea_destmap_req dm{0x10, 0, 0x1, 0, 0};
  dpa_qosea_lib_result dres{};
  EXPECT_NE(0, dpa_qosea_lib_create_destmap(&dm, 1, &dres));
  EXPECT_EQ(1u, hostos_qosclient_ctl_calls(HOSTOS_QOSCLIENT_OP_DESTMAP_CREATE));
  ASSERT_EQ(0, hostos_qosclient_ctl_set_integration(nullptr, nullptr, 0));
  EXPECT_EQ(0, dpa_qosea_lib_create_destmap(&dm, 1, &dres)) << "back to the recorder";
  // The agent is a local of this test, so the pointer must not outlive it.
  g_agent = nullptr;
}

// ---- Registered callbacks ----

int fab_cb(void *arg, char *text) {
  // The printed pointer varies between platforms, so the test compares just the 13 characters
  // before it. The limit of 256 matches the buffer the test reads into.
  snprintf(text, 256, "***Stub EA*** %p", arg);
  return 0;
}

int util_stats(qos_client_util_req *req) {
  // Each status becomes its own handle, so a 6 in the second slot shows that the whole batch was
  // visited.
  for (uint32_t i = 0; i < req->util_batch_size; i++)
    req->util_status_array[i] = static_cast<int32_t>(req->util_ifh_arr[i]);
  return 0;
}
// A fixed failure code tells this entry apart from util_stats and shows that a callback's code
// reaches the result unchanged.
int util_clear(qos_client_util_req *) { return 0x4f9b8200; }

// Counts the classes and names each class element after its class map, with the depth as its flags.
int count_classes(plwkr_walk_stack_t *stack, uint32_t depth, void *arg) {
  auto *a = static_cast<qos_stats_walk_arg *>(arg);
  ++*static_cast<int *>(a->ctx);
  a->cbag->class_name = strdup(plwkr_cmap_get_name(stack->level[depth].cmap_hd, 0));
  a->cbag->flags = depth;
  // The count doubles as a trigger: a test that starts it at 98 gets a refusal with 7 on the first
  // class visited.
  return *static_cast<int *>(a->ctx) == 99 ? 7 : 0;
}
int stamp_bag(plwkr_walk_stack_t *, uint32_t depth, void *arg) {
  auto *a = static_cast<qos_stats_walk_arg *>(arg);
  if (depth == 0) a->bag->timestamp = 1234;
  // A class element passed here would turn the result into 5, so the walk's expected 0 also checks
  // that the end of a level comes without one.
  return a->cbag == nullptr ? 0 : 5;
}

TEST_F(QosClientTest, RegisteredCallbacksRunOnTheirManager) {
  ASSERT_EQ(0, qos_client_fab_register(evm_, fab_cb, nullptr));
  ASSERT_EQ(0, hostos_qosclient_ctl_fab_call());
  // The call has been queued but the manager has not run, so there is no result yet.
  EXPECT_EQ(0, hostos_qosclient_ctl_fab_result(nullptr, nullptr, 0));
  hostos_evm_run_until_idle(evm_);
  int rc = -1;
  char text[256];
  ASSERT_EQ(1, hostos_qosclient_ctl_fab_result(&rc, text, sizeof text));
  EXPECT_EQ(0, rc);
  EXPECT_EQ(0, strncmp(text, "***Stub EA***", 13));

  // The first field is the type that a call is dispatched on. Types 0 and 1 have entries, so a
  // call of type 2 gives ENOENT.
  const qos_client_util_entry table[2] = {{0, 0, util_stats, 0}, {1, 0, util_clear, 0}};
  ASSERT_EQ(0, qos_client_util_reg(evm_, table, 2));
  uint32_t ifhs[2] = {5, 6};
  int32_t status[2] = {};
  qos_client_util_req req{};
  req.util_ifh_arr = ifhs;
  req.util_batch_size = 2;
  req.util_status_array = status;
  ASSERT_EQ(0, hostos_qosclient_ctl_util_call(0, &req));
  ASSERT_EQ(0, hostos_qosclient_ctl_util_call(1, &req));
  EXPECT_EQ(ENOENT, hostos_qosclient_ctl_util_call(2, &req));
  hostos_evm_run_until_idle(evm_);
  ASSERT_EQ(1, hostos_qosclient_ctl_util_result(0, &rc));
  EXPECT_EQ(0, rc);
  EXPECT_EQ(6, status[1]);
  ASSERT_EQ(1, hostos_qosclient_ctl_util_result(1, &rc));
  EXPECT_EQ(0x4f9b8200, rc);

  namespace hp = hostos_policy;
  // Policy S holds t, which nests policy c with class x, and then class-default. The walk goes
  // into the nested policy before the next sibling, so it visits t at depth 0, x at depth 1 and
  // class-default at depth 0.
  hp::PolicyMapDef child{"c", {hp::ClassDef{"x", false, 0, 0, {}, {}}}, {}};
  hp::ClassDef top{"t", false, 0, 0, {}, {hp::action_service_policy(child)}};
  ASSERT_EQ(0, hp::define(hp::PolicyMapDef{"S", {top, hp::ClassDef{"class-default", false, 0, 0, {}, {}}}, {}}));
  int classes = 0;
  // Both outputs start with recognisable junk, so the walk has to overwrite them; the pointer must
  // not be dereferenced before that.
  void *bag = reinterpret_cast<void *>(1);
  uint32_t len = 9;
  int key = 0;
  ASSERT_EQ(0, qos_client_stats_do_for_all_classes_2(qos_client_get_policy_data(hp::policy_handle("S")), &key,
                                                     nullptr, count_classes, stamp_bag, &bag, &len, &classes));
  EXPECT_EQ(3, classes);
  EXPECT_EQ(&key, hostos_qosclient_ctl_last_walk_key());
  // The bag holds one class element per class, in walk order, and what the end of the top level set.
  ASSERT_NE(nullptr, bag);
  std::vector<hostos_sysdb_bag_field> f(64);
  const long n = hostos_qosclient_ctl_stats_bag_decode(bag, len, f.data(), f.size());
  // The caller owns the encoded bag and releases it with free. The decoded fields are read
  // afterwards, so they must not point into it.
  free(bag);
  ASSERT_GT(n, 0);
  std::map<std::string, hostos_sysdb_bag_field> by;
  for (long i = 0; i < n; i++) by[f[i].name] = f[i];
  EXPECT_EQ(1234u, by["Timestamp"].value);
  EXPECT_EQ(3u, by["Classes.count"].value);
  const char *names[] = {"t", "x", "class-default"};
  const uint64_t depths[] = {0, 1, 0};
  for (int i = 0; i < 3; i++) {
    const std::string c = "Classes[" + std::to_string(i) + "].";
    EXPECT_STREQ(names[i], by[c + "ClassName"].text) << i;
    EXPECT_EQ(depths[i], by[c + "Flags"].value) << i;
    EXPECT_EQ(0u, by[c + "Queue.count"].value) << i;
  }
  // A callback's refusal ends the walk with its code and no bag.
  classes = 98;
  bag = reinterpret_cast<void *>(1);
  EXPECT_EQ(7, qos_client_stats_do_for_all_classes_2(qos_client_get_policy_data(hp::policy_handle("S")), &key, nullptr,
                                                     count_classes, nullptr, &bag, &len, &classes));
  EXPECT_EQ(nullptr, bag);
  EXPECT_EQ(0u, len);
}

TEST_F(QosClientTest, UtilityRequestersAreDecidedByThePeerPolicy) {
  const qos_client_util_entry table[2] = {{0, 0, util_stats, 0}, {1, 0, util_clear, 0}};
  ASSERT_EQ(0, qos_client_util_reg(evm_, table, 2));
  uint32_t ifhs[2] = {5, 6};
  int32_t status[2] = {};
  qos_client_util_req req{};
  req.util_ifh_arr = ifhs;
  req.util_batch_size = 2;
  req.util_status_array = status;
  const peer_identity_t me{PEER_LOCAL, static_cast<uint32_t>(geteuid()), 1, 0};
  // Differs from the process's own identity in the user id alone, so that field is what decides
  // the refusals.
  const peer_identity_t stranger{PEER_LOCAL, static_cast<uint32_t>(geteuid()) + 4242, 1, 0};
  // The refused calls run first, while no result has been recorded for either type, so the check
  // that they leave none is meaningful.
  struct row {
    const peer_identity_t *peer;
    uint32_t type;
    int want;
  } rows[] = {{&stranger, 0, EPERM}, {&stranger, 1, EPERM}, {&me, 0, 0}, {&me, 1, 0}};
  for (const row &r : rows) {
    EXPECT_EQ(r.want, hostos_qosclient_ctl_util_call_as(r.type, &req, r.peer)) << r.type;
    hostos_evm_run_until_idle(evm_);
    int rc = -1;
    // An admitted call leaves a result even where its callback fails, as util_clear does; a
    // refused one leaves none after the manager has run.
    EXPECT_EQ(r.want == 0 ? 1 : 0, hostos_qosclient_ctl_util_result(r.type, &rc)) << r.type;
  }
}

// ---- The CEM driver test library ----

std::string cem_lib(const char *variant) {
  return std::string(LC_CEM_QOS_CLIENT_DIR) + "/libcem_qos_client" + variant + ".so";
}

TEST_F(QosClientTest, TheCemDriverClientFillsTheAgentsTable) {
  void *h = dlopen(cem_lib("").c_str(), RTLD_LAZY);
  ASSERT_NE(nullptr, h) << dlerror();
  auto init = reinterpret_cast<qos_client_cem_driver_init_fn>(dlsym(h, QOS_CLIENT_CEM_DRIVER_INIT_SYM));
  ASSERT_NE(nullptr, init);
  qos_client_cem_driver_ops ops{};
  ASSERT_EQ(0, init(&ops));
  ASSERT_NE(nullptr, ops.start);
  ASSERT_NE(nullptr, ops.exp_set);
  ASSERT_NE(nullptr, ops.internal_ifh);
  // Only instance 2, port 5 is scripted. The unscripted pair 1 and 4 gives 0x4000104, which
  // matches 0x4000000 with the instance in the second byte and the port in the lowest.
  hostos_qosclient_ctl_set_cem_internal_ifh(2, 5, 0x7777);
  ops.start();
  EXPECT_EQ(0, ops.exp_set(0x100, 3, 0, 1, 2, 5));
  EXPECT_EQ(0x7777u, ops.internal_ifh(2, 5));
  EXPECT_EQ(0x4000104u, ops.internal_ifh(1, 4));
  // One start, one exp_set and two internal_ifh calls, kept in call order.
  ASSERT_EQ(4u, hostos_qosclient_ctl_cem_count());
  char call[32];
  uint32_t args[6] = {};
  // The getter returns the number of recorded arguments: 0 for start and 6 for exp_set.
  EXPECT_EQ(0, hostos_qosclient_ctl_cem_get(0, call, sizeof call, args));
  EXPECT_STREQ("start", call);
  ASSERT_EQ(6, hostos_qosclient_ctl_cem_get(1, call, sizeof call, args));
  EXPECT_STREQ("exp_set", call);
  EXPECT_EQ((std::vector<uint32_t>{0x100, 3, 0, 1, 2, 5}), std::vector<uint32_t>(args, args + 6));
  dlclose(h);

  h = dlopen(cem_lib("_noinit").c_str(), RTLD_LAZY);
  ASSERT_NE(nullptr, h) << dlerror();
  // The library itself loads; the lookup of the entry point is what fails, so a loader has to
  // check the two separately.
  EXPECT_EQ(nullptr, dlsym(h, QOS_CLIENT_CEM_DRIVER_INIT_SYM));
  dlclose(h);

  h = dlopen(cem_lib("_startonly").c_str(), RTLD_LAZY);
  ASSERT_NE(nullptr, h) << dlerror();
  init = reinterpret_cast<qos_client_cem_driver_init_fn>(dlsym(h, QOS_CLIENT_CEM_DRIVER_INIT_SYM));
  ASSERT_NE(nullptr, init);
  // The table still points into the library closed above, and this variant writes just the start
  // slot. Without clearing, the null checks on the other two would see stale pointers.
  ops = qos_client_cem_driver_ops{};
  ASSERT_EQ(0, init(&ops));
  EXPECT_NE(nullptr, ops.start);
  EXPECT_EQ(nullptr, ops.exp_set);
  EXPECT_EQ(nullptr, ops.internal_ifh);
  dlclose(h);
}

}  // namespace

namespace {

// Makes the fixture's SetUp and TearDown callable and supplies the body that gtest requires, so
// one test can run two fixture lives by hand.
struct QosClientCase : lctest::HostosTest {
  void TestBody() override {}
  using HostosTest::SetUp;
  using HostosTest::TearDown;
};

TEST(QosClientReset, TheFixtureResetsTheQosClientStandIn) {
  {
    QosClientCase first;
    first.SetUp();
    ASSERT_EQ(0, hostos_qosclient_ctl_use_profile("hqos"));
    // Nothing attends this name, so if the setting survived the first life, the destination map
    // create in the second would not be answered by the recorder.
    ASSERT_EQ(0, hostos_qosclient_ctl_set_integration("/dev/nowhere", nullptr, 10));
    uint32_t base = 0;
    // Leaves a group and a recorded call behind, both of which must be gone in the second life. It
    // succeeds although integration mode is on.
    ASSERT_EQ(0, dpa_qosea_lib_policer_group_create(1, 0, 0, 0, &base, 4, 0));
    first.TearDown();
  }
  QosClientCase second;
  second.SetUp();
  EXPECT_EQ(0, dpa_is_hqos_enabled());
  EXPECT_EQ(0u, hostos_qosclient_ctl_policer_group_count());
  EXPECT_EQ(0u, hostos_qosclient_ctl_calls(HOSTOS_QOSCLIENT_OP_GROUP_CREATE));
  dpa_qosea_destmap_req dm{0x10, 0, 0x1, 0, 0};
  dpa_qosea_lib_result r{};
  EXPECT_EQ(0, dpa_qosea_lib_create_destmap(&dm, 1, &r)) << "the recorder again";
  second.TearDown();
}

}  // namespace
