// Remote-interface show: the record of one interface of another node (class names from its policy, queue values
// from the node and its rate profiles), the list and datalist walks with their 64-entry pages and continuation, and
// the refusals.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "edmmisc_support.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "qosea_edm_misc.h"

namespace remote_show_test {

namespace {

using namespace qoseatest;

std::string hex(uint32_t v) {
  char b[16];
  snprintf(b, sizeof b, "0x%x", v);
  return b;
}

class RemoteShowTest : public EdmMiscTest {};

TEST_F(RemoteShowTest, GetShowsClassNamesQueueValuesAndRateProfilesPerElement) {
  const uint32_t ifh = remote_handle(0x10);
  flat_policy("pq", {"gold", "silver", "class-default"});
  remote_node n(ifh, "pq", 3, 1);
  n.add();
  remote_queues(ifh, 3);

  int rc = -1;
  const decoded d = get_record("remote_interfaces/" + hex(ifh), dpa_qosea_show_remote_if_info_st_bag, &rc);
  ASSERT_EQ(rc, 0);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.text.at("PolicyName"), "pq");
  EXPECT_EQ(d.at("VirtualOutputQueueStatisticsHandle"), 0u);
  EXPECT_EQ(d.at("InterfaceHandle"), ifh);
  EXPECT_EQ(d.at("NumberOfVirtualOutputQueues"), 3u);
  EXPECT_EQ(d.at("NumberOfClasses"), 3u);
  EXPECT_EQ(d.at("PFC"), 1u);
  ASSERT_EQ(d.at("RemoteClasses.count"), 4u);
  // Element 0 stands for no class: no name, nothing else.
  EXPECT_EQ(d.text.at("RemoteClasses[0].ClassName"), "<null>");
  EXPECT_EQ(d.at("RemoteClasses[0].COS_Q") + d.at("RemoteClasses[0].HardwareQueueLimit"), 0u);
  const char *names[] = {"", "gold", "silver", "class-default"};
  for (uint32_t i = 1; i <= 3; ++i) {
    SCOPED_TRACE(i);
    const std::string e = "RemoteClasses[" + std::to_string(i) + "].";
    EXPECT_EQ(d.text.at(e + "ClassName"), names[i]);
    EXPECT_EQ(d.at(e + "ClassID"), i);
    EXPECT_EQ(d.at(e + "COS_Q"), i - 1);
    EXPECT_EQ(d.at(e + "QueueLimit"), 1000 * (i + 1));
    EXPECT_EQ(d.at(e + "HardwareQueueLimit"), 5000 * i);
    for (uint32_t k = 0; k < 4; ++k) {
      const std::string w = e + "wred[" + std::to_string(k) + "].", hw = e + "hw_wred[" + std::to_string(k) + "].";
      EXPECT_EQ(d.at(w + "MinThreshold"), i * 10 + k);
      EXPECT_EQ(d.at(w + "MaxThreshold"), i * 10 + k + 1);
      EXPECT_EQ(d.at(w + "DropProbability"), k + 2);
      EXPECT_EQ(d.at(hw + "MinThreshold"), 100 * (i - 1) + k);
      EXPECT_EQ(d.at(hw + "MaxThreshold"), 100 * (i - 1) + k + 50);
      EXPECT_EQ(d.at(hw + "DropProbability"), k);
    }
  }
}

TEST_F(RemoteShowTest, GetRefusesWhatItCannotShow) {
  const uint32_t local = 0x01000010, bare = remote_handle(0x20), orphan = remote_handle(0x30),
                 narrow = remote_handle(0x40), noprof = remote_handle(0x50);
  world_intf(local, "HundredGigE0/0/0/0", 1, 0);
  flat_policy("pq", {"gold", "class-default"});
  flat_policy("wide", {"a", "b", "c", "class-default"});
  remote_node{local, "pq", 2}.add();  // even recorded, an interface of this card is no remote one
  remote_node{bare, "pq", 0}.add();
  remote_node{orphan, "nosuch", 2}.add();
  remote_node{narrow, "wide", 2}.add();  // the policy names class ids beyond the node's classes
  remote_node{noprof, "pq", 2}.add();    // no TM port, so no rate profile
  remote_queues(orphan, 2);
  remote_queues(narrow, 2);

  struct refusal {
    const char *what;
    std::string path;
    uint32_t missing;
    int rc;
  } cases[] = {
      {"no key", "remote_interfaces/0x1", 1, static_cast<int>(CERR_SYSDB_INVALID_ARGUMENT)},
      {"this card's interface", "remote_interfaces/" + hex(local), 0, 0x4f9acc00},
      {"not recorded", "remote_interfaces/" + hex(remote_handle(0x99)), 0, static_cast<int>(CERR_SYSDB_NOT_FOUND)},
      {"no classes", "remote_interfaces/" + hex(bare), 0, static_cast<int>(CERR_SYSDB_NOT_FOUND)},
      {"policy unknown", "remote_interfaces/" + hex(orphan), 0, static_cast<int>(QOS_CLIENT_ERR_NO_POLICY)},
      {"class id out of range", "remote_interfaces/" + hex(narrow), 0, 0x4f9ba000},
  };
  for (const refusal &c : cases) {
    SCOPED_TRACE(c.what);
    const show_answer a = show(HOSTOS_SYSDB_SHOW_GET, c.path, 0, nullptr, c.missing);
    EXPECT_EQ(a.rc, c.rc);
    EXPECT_TRUE(a.value.empty());
  }
  EXPECT_TRUE(printed("class_id 3 is out of range. Array size is 3"));
  EXPECT_TRUE(printed("EDM: dpa_qosea_fill_show_remote_if_bag:4086:No voqs to send"));
  const show_answer a = show(HOSTOS_SYSDB_SHOW_GET, "remote_interfaces/" + hex(noprof));
  EXPECT_NE(a.rc, 0);
  EXPECT_TRUE(a.value.empty());
  EXPECT_TRUE(printed("Couldn't read rate_profile: class_id:1, cosq:0"));
}

// 100 interfaces: pages of 64 names in handle order with the more flag; a continuation keyed with the last name
// starts at that handle again; the request's own limit cuts earlier.
TEST_F(RemoteShowTest, ListPagesOf64FromTheKeyedHandle) {
  for (uint32_t i = 0; i < 100; ++i) remote_node{remote_handle(static_cast<uint16_t>(0x100 + i)), "pq", 1}.add();
  std::vector<std::string> all;
  for (uint32_t i = 0; i < 100; ++i) all.push_back(hex(remote_handle(static_cast<uint16_t>(0x100 + i))));

  const show_answer first = show(HOSTOS_SYSDB_SHOW_LIST, "remote_interfaces");
  ASSERT_EQ(first.rc, 0);
  EXPECT_EQ(first.names(), std::vector<std::string>(all.begin(), all.begin() + 64));
  EXPECT_EQ(first.more, 1);

  const show_answer next =
      show(HOSTOS_SYSDB_SHOW_LIST, "remote_interfaces/" + all[63], SYSDB_EDM_REQ_CONTINUE, all[63].c_str());
  ASSERT_EQ(next.rc, 0);
  EXPECT_EQ(next.names(), std::vector<std::string>(all.begin() + 63, all.end()));
  EXPECT_EQ(next.more, 0);

  const show_answer limited = show(HOSTOS_SYSDB_SHOW_LIST, "remote_interfaces", 0, nullptr, 0, 10);
  ASSERT_EQ(limited.rc, 0);
  EXPECT_EQ(limited.names(), std::vector<std::string>(all.begin(), all.begin() + 10));
  EXPECT_EQ(limited.more, 1);

  const show_answer beyond = show(HOSTOS_SYSDB_SHOW_LIST, "remote_interfaces/" + hex(remote_handle(0x7000)));
  ASSERT_EQ(beyond.rc, 0);
  EXPECT_TRUE(beyond.entries.empty());
  EXPECT_EQ(beyond.more, 0);
}

TEST_F(RemoteShowTest, DatalistServesOnlyAContinuationAndCarriesEachRecord) {
  flat_policy("pq", {"gold", "class-default"});
  const uint32_t a = remote_handle(0x10), b = remote_handle(0x11);
  for (uint32_t ifh : {a, b}) {
    remote_node{ifh, "pq", 2}.add();
    remote_queues(ifh, 2);
  }
  for (uint32_t flags : {0u, SYSDB_EDM_REQ_CONTINUE}) {
    SCOPED_TRACE(flags);
    const show_answer d = show(HOSTOS_SYSDB_SHOW_DATALIST, "remote_interfaces", flags);
    ASSERT_EQ(d.rc, 0);
    ASSERT_EQ(d.names(), (std::vector<std::string>{hex(a), hex(b)}));
    for (size_t i = 0; i < 2; ++i) {
      const decoded r = decode(d.entries[i].value.data(), static_cast<uint32_t>(d.entries[i].value.size()),
                               dpa_qosea_show_remote_if_info_st_bag);
      ASSERT_TRUE(r.ok);
      EXPECT_EQ(r.at("InterfaceHandle"), i == 0 ? a : b);
      EXPECT_EQ(r.text.at("RemoteClasses[1].ClassName"), "gold");
      EXPECT_EQ(r.at("RemoteClasses[2].HardwareQueueLimit"), 10000u);
    }
  }
  for (uint32_t flags : {0x1u, 0x21u, 0x40u, 0x80u}) {
    SCOPED_TRACE(flags);
    const show_answer d = show(HOSTOS_SYSDB_SHOW_DATALIST, "remote_interfaces", flags);
    EXPECT_EQ(d.rc, static_cast<int>(CERR_EDM_NO_DATA));
    EXPECT_TRUE(d.entries.empty());
  }
  // Other flags do not matter to a list.
  EXPECT_EQ(show(HOSTOS_SYSDB_SHOW_LIST, "remote_interfaces", 0x40).names().size(), 2u);
}

// An entry that cannot be filled ends the datalist with its code and leaves no datalist behind.
TEST_F(RemoteShowTest, DatalistEndsAtAnEntryItCannotFill) {
  flat_policy("pq", {"gold", "class-default"});
  remote_node{remote_handle(0x10), "pq", 2}.add();
  remote_queues(remote_handle(0x10), 2);
  remote_node{remote_handle(0x11), "pq", 0}.add();
  const show_answer d = show(HOSTOS_SYSDB_SHOW_DATALIST, "remote_interfaces");
  EXPECT_EQ(d.rc, static_cast<int>(CERR_SYSDB_NOT_FOUND));
  EXPECT_TRUE(d.entries.empty());
  EXPECT_TRUE(printed("EDM: dpa_qosea_remote_interface_datal_add:4226:No class to send"));
  // Keyed past it, the walk is served.
  const show_answer keyed = show(HOSTOS_SYSDB_SHOW_DATALIST, "remote_interfaces/" + hex(remote_handle(0x12)));
  EXPECT_EQ(keyed.rc, 0);
  EXPECT_TRUE(keyed.entries.empty());

  ASSERT_EQ(hostos_sysdb_ctl_fail(HOSTOS_SYSDB_OP_EDM_LIST_ADD, hostos_ctl_key_name(hex(remote_handle(0x10)).c_str()),
                                  ENOMEM, 0, 1),
            0);
  const show_answer l = show(HOSTOS_SYSDB_SHOW_LIST, "remote_interfaces");
  EXPECT_EQ(l.rc, ENOMEM);
  EXPECT_TRUE(l.entries.empty());
  EXPECT_TRUE(printed("dpa_qosea_if_tree_walk() failed."));
}

}  // namespace

}  // namespace remote_show_test
