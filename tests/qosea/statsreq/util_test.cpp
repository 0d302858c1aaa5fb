// The QoS client utility's batches: registered with the utility service, invoked by a requester the peer policy
// decides on, run on the agent's event manager.
#include "../remotestats/remote_support.h"
#include "statsreq_support.h"

namespace statsreq {
namespace {

// Runs statistics batches (type 0) and clear batches (type 1) through the utility service and
// checks the batch result, the status of each entry and the counters behind them. batch() points
// the request at vectors held by the fixture, a test may then edit the request, and run() issues
// it and returns the callback's result. A statistics batch leaves allocated results in the
// request. They must be released with free_results before batch() is called again, because batch()
// starts from a blank request.
constexpr uint32_t kRemoteIfh = 0x3040;

class Util : public StatsReq {
 protected:
  void SetUp() override {
    StatsReq::SetUp();
    // Registration needs the event manager that the base SetUp creates.
    ASSERT_EQ(dpa_qosea_qclient_util_register(evm_), 0u);
    // Only kMain gets the egress policy; kMain2 stays without one, so tests use it as the entry
    // that fails.
    ASSERT_EQ(attach(kMain, 1, "eq"), 0u);
    rec_ = rec_of(kMain, 1);
    ASSERT_NE(rec_, nullptr);
    uint64_t v = 0;
    // v grows before each call, so the classes are seeded with 10, 20, 30 in list order.
    for (class_info *c : classes(rec_)) seed(c, v += 10);
  }
  void TearDown() override {
    free_results();
    StatsReq::TearDown();
  }
  // A batch of the given handles (status, command codes, underlying handles and names sized to it).
  void batch(std::vector<uint32_t> ifhs, uint32_t caps = 1) {
    ifhs_ = std::move(ifhs);
    status_.assign(ifhs_.size(), 0);
    codes_.assign(ifhs_.size(), 0);
    ul_.assign(ifhs_.size(), 0);
    // Resets the counter set, the policy names and the result pointers too, so nothing carries
    // over from an earlier batch, and results not yet freed would be lost.
    req_ = qos_client_util_req{};
    req_.util_ifh_arr = ifhs_.data();
    req_.util_batch_size = static_cast<uint32_t>(ifhs_.size());
    req_.util_status_array = status_.data();
    req_.ma_caps = caps;
    req_.cmd_codes = codes_.data();
    req_.ul_ifh_arr = ul_.data();
  }
  // Runs one request of type as the test's own user; the callback's result.
  int run(uint32_t type) {
    // The effective user id of the test process is what lets the peer policy accept this
    // requester.
    const peer_identity_t me{PEER_LOCAL, static_cast<uint32_t>(geteuid()), 1, 0};
    EXPECT_EQ(hostos_qosclient_ctl_util_call_as(type, &req_, &me), 0);
    hostos_evm_run_until_idle(evm_);
    int rc = -1;
    // The value 1 shows that the callback has run; without it rc would still be -1 and say nothing
    // about the batch.
    EXPECT_EQ(hostos_qosclient_ctl_util_result(type, &rc), 1);
    return rc;
  }
  void free_results() {
    // Entries that gathered nothing are null, which free accepts. The pointers are cleared
    // afterwards, so the call from TearDown is harmless when a test has already freed its results.
    for (uint32_t i = 0; req_.util_result != nullptr && i < req_.util_batch_size; i++) free(req_.util_result[i]);
    free(req_.util_result);
    free(req_.util_result_size);
    req_.util_result = nullptr;
    req_.util_result_size = nullptr;
  }
  if_qos *rec_ = nullptr;
  std::vector<uint32_t> ifhs_, codes_, ul_;
  std::vector<int32_t> status_;
  qos_client_util_req req_{};
};

TEST_F(Util, AStatisticsBatchFillsEachGoodEntryAndSkipsAPreFailedOne) {
  batch({kMain, kMain, kMain2});
  // A non-zero status set before the run marks the entry as already failed; the batch must leave
  // it alone and gather nothing for it.
  status_[0] = 0x4f9b1111;
  ASSERT_EQ(run(0), 0);
  EXPECT_EQ(status_[0], 0x4f9b1111) << "kept";
  EXPECT_EQ(status_[1], 0);
  EXPECT_EQ(static_cast<uint32_t>(status_[2]), kNotFound) << "no egress policy there";
  ASSERT_NE(req_.util_result, nullptr);
  ASSERT_NE(req_.util_result_size, nullptr);
  EXPECT_EQ(req_.util_result[0], nullptr);
  EXPECT_EQ(req_.util_result[2], nullptr);
  ASSERT_NE(req_.util_result[1], nullptr);
  bag_fields b = decode_bag(req_.util_result[1], req_.util_result_size[1]);
  ASSERT_EQ(num(b, "Classes.count"), 3u);
  // The counter-set word 0: cumulative counters.
  EXPECT_EQ(num(b, cls(0, "General.TxPkts")), 1010u);
}

TEST_F(Util, RawRecordsAreNotABagAndAreRefusedPerEntry) {
  batch({kMain, kMain});
  // Command code 15 asks for raw records. Only this entry is refused: the batch as a whole still
  // returns 0 and its neighbour is gathered.
  codes_[0] = 15;
  ASSERT_EQ(run(0), 0);
  EXPECT_EQ(static_cast<uint32_t>(status_[0]), kUnsupported);
  EXPECT_EQ(req_.util_result[0], nullptr);
  EXPECT_EQ(status_[1], 0);
  EXPECT_NE(req_.util_result[1], nullptr);
}

TEST_F(Util, PolicyNamesFilterOnlyWhenGivenAndEndInsideTheirBytes) {
  batch({kMain, kMain});
  req_.counter_set = 1;  // since the clear: the names are compared
  std::vector<char[64]> names(2);
  memset(names[0], 0, 64);
  strcpy(names[0], "eq");
  // This is the last element of the vector, so a comparison that ran on past the 64 bytes would
  // leave the allocation.
  memset(names[1], 'x', 64);  // no NUL inside its 64 bytes
  req_.pname_arr = names.data();
  ASSERT_EQ(run(0), 0);
  EXPECT_EQ(status_[0], 0);
  EXPECT_EQ(static_cast<uint32_t>(status_[1]), kNoPmap) << "another policy: nothing gathered";
  // The second batch() overwrites the result pointers, so the first results have to be freed now.
  free_results();
  // Without names every entry is gathered.
  batch({kMain, kMain});
  req_.counter_set = 1;
  ASSERT_EQ(run(0), 0);
  EXPECT_EQ(status_[0], 0);
  EXPECT_EQ(status_[1], 0);
  bag_fields b = decode_bag(req_.util_result[1], req_.util_result_size[1]);
  // The since-clear block of the first class holds 10, where the cumulative one holds 1010.
  EXPECT_EQ(num(b, cls(0, "General.TxPkts")), 10u) << "since the clear";
}

TEST_F(Util, MalformedBatchesAreRefusedWithNothingAllocated) {
  struct row {
    const char *name;
    uint32_t type;
    void (*edit)(qos_client_util_req &);
    uint32_t rc;
  } rows[] = {
      {"size 0", 0, [](qos_client_util_req &r) { r.util_batch_size = 0; }, kBadInput},
      {"no handles", 0, [](qos_client_util_req &r) { r.util_ifh_arr = nullptr; }, kBadInput},
      {"no status array", 0, [](qos_client_util_req &r) { r.util_status_array = nullptr; }, kBadInput},
      {"no command codes", 0, [](qos_client_util_req &r) { r.cmd_codes = nullptr; }, kBadInput},
      {"no underlying handles", 0, [](qos_client_util_req &r) { r.ul_ifh_arr = nullptr; }, kBadInput},
      {"capability type 2", 0, [](qos_client_util_req &r) { r.ma_caps = 2; }, kBadInput},
      {"clear of size 0", 1, [](qos_client_util_req &r) { r.util_batch_size = 0; }, kBadInput},
      {"clear without command codes", 1, [](qos_client_util_req &r) { r.cmd_codes = nullptr; }, kBadInput},
      {"clear without status array", 1, [](qos_client_util_req &r) { r.util_status_array = nullptr; }, kBadInput},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    batch({kMain});
    // Each row starts from a valid one-entry batch and spoils one thing, so the refusal can only
    // come from that edit.
    r.edit(req_);
    EXPECT_EQ(static_cast<uint32_t>(run(r.type)), r.rc);
    EXPECT_EQ(req_.util_result, nullptr);
    EXPECT_EQ(req_.util_result_size, nullptr);
    // A refused batch reports through its return code alone and leaves the status of its entries
    // untouched.
    EXPECT_EQ(status_[0], 0);
  }
  // A clear batch needs no underlying handles.
  batch({kMain});
  req_.ul_ifh_arr = nullptr;
  EXPECT_EQ(run(1), 0);
  bool traced = false;
  // The flag is accumulated over all trace ids, so the error may sit anywhere among the others.
  for (uint64_t t : trace_ids("qos_ea/errors")) traced |= t == qosea::tp::stats_err_util_bad_batch;
  EXPECT_TRUE(traced);
}

TEST_F(Util, AClearBatchHandlesEveryEntryEvenAPreFailedOne) {
  batch({kMain, kMain2});
  // The same preset makes a statistics batch skip the entry; a clear handles it anyway and
  // overwrites the status with 0.
  status_[0] = 0x4f9b1111;
  ASSERT_EQ(run(1), 0);
  EXPECT_EQ(status_[0], 0);
  // An interface without an egress policy gives a different code here than in a statistics batch,
  // which reports kNotFound.
  EXPECT_EQ(static_cast<uint32_t>(status_[1]), kNoPolicy);
  for (class_info *c : classes(rec_)) EXPECT_EQ(since_of(c)->tx_pkts, 0u) << c->class_name;
}

TEST_F(Util, ARemoteEntryIsGatheredFromAndClearedInTheRemoteTreeOnly) {
  hostos_policy::PolicyMapDef rp{"rpol", {hostos_policy::ClassDef{"r1", false, 0, 0, {}, {}}}, {}};
  ASSERT_EQ(hostos_policy::define(rp), 0);
  world_intf(kRemoteIfh, "HundredGigE0/1/0/0", 1, 0);
  hostos_im_intf row{};
  ASSERT_EQ(hostos_im_get(kRemoteIfh, &row), 0);
  // The interface's row is read back, flagged as remote, then removed and added again, so its
  // other fields stay as world_intf set them.
  row.remote = 1;
  ASSERT_EQ(hostos_im_remove(kRemoteIfh), 0);
  ASSERT_EQ(hostos_im_add(&row), 0);
  dpa_pm_ifh_rec pm{};
  pm.port_key = kRemoteIfh;
  pm.sub_ifh = PM_REC_MAPPED;
  ASSERT_EQ(hostos_portmapper_set(kRemoteIfh, &pm), 0);
  if_info *node = qoseatest::add_node({kRemoteIfh, 0, {{1, 1, 2}}, 0, 0, 6, "rpol"});
  ASSERT_NE(node, nullptr);
  // The two counters differ, so the value in the bag tells which one was read: 4242 is cumulative
  // and 42 is since the clear.
  qoseatest::slot_stats(node, 1).cumulative.tx_pkts = 4242;
  qoseatest::slot_stats(node, 1).since_clear.tx_pkts = 42;
  batch({kRemoteIfh});
  ASSERT_EQ(run(0), 0);
  ASSERT_EQ(status_[0], 0);
  bag_fields b = decode_bag(req_.util_result[0], req_.util_result_size[0]);
  ASSERT_EQ(num(b, "Classes.count"), 1u);
  // The counter set is 0 in a fresh batch, hence the cumulative 4242.
  EXPECT_EQ(num(b, cls(0, "General.TxPkts")), 4242u);
  free_results();
  std::vector<hostos_stats_voq_clear> vc(8);
  // Counts the VOQ clears made so far, so that the check below sees only what this batch adds.
  const size_t before = hostos_stats_voq_clears(vc.data(), vc.size());
  batch({kRemoteIfh});
  ASSERT_EQ(run(1), 0);
  EXPECT_EQ(status_[0], 0);
  EXPECT_EQ(qoseatest::slot_stats(node, 1).since_clear.tx_pkts, 0u);
  EXPECT_EQ(hostos_stats_voq_clears(vc.data(), vc.size()), before + 1);
  // The classes on kMain were seeded with non-zero counts, so a zero here would mean the remote
  // clear had reached the local records.
  for (class_info *c : classes(rec_)) EXPECT_NE(since_of(c)->tx_pkts, 0u) << "the local records stay";
}

TEST_F(Util, ARequesterThePeerPolicyRefusesGetsEpermAndTheAgentIsNotCalled) {
  batch({kMain});
  // Differs from the accepted requester only in its user id, so the refusal must rest on that.
  const peer_identity_t stranger{PEER_LOCAL, static_cast<uint32_t>(geteuid()) + 4242, 1, 0};
  for (uint32_t type : {0u, 1u}) {
    // The refusal comes back from the call itself, before any event runs.
    EXPECT_EQ(hostos_qosclient_ctl_util_call_as(type, &req_, &stranger), EPERM);
    hostos_evm_run_until_idle(evm_);
    // The result 0 after the event manager has gone idle shows that no callback was made for this
    // type.
    EXPECT_EQ(hostos_qosclient_ctl_util_result(type, nullptr), 0);
  }
  EXPECT_EQ(req_.util_result, nullptr);
  // The clear request was refused as well, so the seeded counts must still be there.
  for (class_info *c : classes(rec_)) EXPECT_NE(since_of(c)->tx_pkts, 0u);
}

}  // namespace
}  // namespace statsreq
