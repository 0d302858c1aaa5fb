// The interface manager's statistics requests end to end: DPC messages built by the interface manager's
// stand-in, delivered to the agent's handler, answered through imc_ea_dpc.
#include "statsreq_support.h"

namespace statsreq {
namespace {

// Attaches the policy "eq" to the egress of kMain and gives each class its own counter values.
// kMain2 keeps no egress policy, which the clear test relies on.
class Dpc : public StatsReq {
 protected:
  void SetUp() override {
    StatsReq::SetUp();
    ASSERT_EQ(attach(kMain, 1, "eq"), 0u);
    rec_ = rec_of(kMain, 1);
    ASSERT_NE(rec_, nullptr);
    uint64_t v = 10;
    // The seeds are 20, 30 and 40 in list order. A class's since-clear packets equal its seed and
    // its cumulative packets are 1000 more.
    for (class_info *c : classes(rec_)) seed(c, v += 10);
  }
  // Searches the error trace for one id. The tables below ask after their loops, so a hit means
  // that some row traced the error, not which one.
  bool traced(uint64_t id) {
    for (uint64_t t : trace_ids("qos_ea/errors"))
      if (t == id) return true;
    return false;
  }
  // Borrowed from the agent, which owns the record; the fixture does not free it.
  if_qos *rec_ = nullptr;
};

TEST_F(Dpc, AGetIsAnsweredWithTheGatheredBagInItsResponse) {
  struct row {
    const char *name;
    // Selects which of a class's two counter blocks is reported: 0 gives the cumulative one, 3 the
    // one counted since the last clear.
    uint32_t counter_set;
    uint64_t base;
  } rows[] = {{"cumulative counters", 0, 1000}, {"counters since the clear", 3, 0}};
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    hostos_im_dpc_cmd c = get_cmd(kMain, 1, 0, 0x1234);
    c.counter_set = r.counter_set;
    auto replies = deliver(hostos_im_ea_dpc_cmds(&c, 1));
    ASSERT_EQ(replies.size(), 1u);
    const hostos_im_dpc_reply &p = replies[0];
    EXPECT_EQ(p.count, 1u);
    EXPECT_EQ(p.reg_id, oper_ctx.caps_cb_id);
    EXPECT_EQ(p.ifh, kMain);
    EXPECT_EQ(p.w16, 0);
    EXPECT_EQ(p.tag, 0x1234);
    EXPECT_EQ(p.kind, 0u);
    ASSERT_TRUE(p.has_result);
    EXPECT_EQ(p.result, 0u);
    ASSERT_TRUE(p.has_data);
    EXPECT_EQ(p.flags, 6);
    ASSERT_TRUE(p.has_len && p.has_ptr);
    bag_fields b = response_bag(0);
    EXPECT_EQ(p.data_len, hostos_im_dpc_reply_data(0, nullptr, 0));
    ASSERT_EQ(num(b, "Classes.count"), 3u);
    const std::vector<class_info *> cs = classes(rec_);
    for (int i = 0; i < 3; i++) {
      SCOPED_TRACE(cs[i]->class_name);
      EXPECT_STREQ(b[cls(i, "ClassName")].text, cs[i]->class_name);
      // The bag keeps the order of the class list. The first class reads 1020 cumulative and 20
      // since the clear, the third 1040 and 40.
      EXPECT_EQ(num(b, cls(i, "General.TxPkts")), r.base + 20 + 10 * i);
      EXPECT_EQ(num(b, cls(i, "Queue.count")), 1u);
    }
  }
}

// Each row spoils one property of an otherwise valid command, so the result can be put down to
// that property. A bad capability type gives kBadInput, the other cases kUnsupported.
TEST_F(Dpc, RequestsWithoutUsableParametersAreRefusedWithOneReplyEach) {
  struct row {
    const char *name;
    hostos_im_dpc_cmd cmd;
    uint32_t result;
  };
  hostos_im_dpc_cmd none = get_cmd(kMain, 1);
  none.with_params = 0;
  hostos_im_dpc_cmd clear_none = clear_cmd(kMain, 1);
  clear_none.with_params = 0;
  hostos_im_dpc_cmd short8 = get_cmd(kMain, 1);
  short8.param_len = 8;
  hostos_im_dpc_cmd type2 = get_cmd(kMain, 1);
  type2.intf_type = 2;
  hostos_im_dpc_cmd caps2 = get_cmd(kMain, 2);
  hostos_im_dpc_cmd clear_caps2 = clear_cmd(kMain, 2);
  hostos_im_dpc_cmd code3 = get_cmd(kMain, 1, 3);
  const row rows[] = {{"get without parameters", none, kUnsupported},
                      {"clear without parameters", clear_none, kUnsupported},
                      {"parameters of 8 bytes", short8, kUnsupported},
                      {"interface type not the default", type2, kUnsupported},
                      {"capability type 2", caps2, kBadInput},
                      {"clear with capability type 2", clear_caps2, kBadInput},
                      {"command code 3", code3, kUnsupported}};
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    auto replies = deliver(hostos_im_ea_dpc_cmds(&r.cmd, 1));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].result, r.result);
    EXPECT_EQ(replies[0].kind, r.cmd.type);
    // A refused get still carries the data part, but with flags 0 and neither length nor pointer,
    // whereas an answered get has flags 6 and both. A clear carries no data part.
    EXPECT_EQ(replies[0].has_data, r.cmd.type == 0);
    EXPECT_EQ(replies[0].flags, 0);
    EXPECT_FALSE(replies[0].has_len);
    EXPECT_FALSE(replies[0].has_ptr);
  }
  EXPECT_TRUE(traced(qosea::tp::stats_err_dpc_no_params));
  EXPECT_TRUE(traced(qosea::tp::stats_err_dpc_intf_type));
  EXPECT_TRUE(traced(qosea::tp::stats_err_dpc_caps));
}

// A length that cannot be right ends the walk, because the next record is found through it and a
// length of 0 would never move on. An unsupported type leaves the length usable, so that command
// is skipped without a reply and the next one is handled.
TEST_F(Dpc, TheWalkStopsAtTheMessagesEndAndGoesOnAfterAnUnsupportedType) {
  const hostos_im_dpc_cmd three[3] = {get_cmd(kMain, 1, 0, 1), clear_cmd(kMain, 1, 0, 2), get_cmd(kMain, 1, 0, 3)};
  struct row {
    const char *name;
    // Overwrites a field of the built message by record index and byte offset: 0 is the record's
    // length, 12 the command count, 492 the type and 496 the parameter length.
    void (*edit)(hostos_im_ea *);
    std::vector<uint16_t> tags;  // of the replies, in order
  } rows[] = {
      {"as built", [](hostos_im_ea *) {}, {1, 2, 3}},
      {"a first record counting 0 commands", [](hostos_im_ea *m) { hostos_im_ea_put32(m, 0, 12, 0); }, {}},
      {"an unsupported type in the middle", [](hostos_im_ea *m) { hostos_im_ea_put32(m, 1, 492, 3); }, {1, 3}},
      {"a record of length 0", [](hostos_im_ea *m) { hostos_im_ea_put32(m, 1, 0, 0); }, {1}},
      {"a record shorter than a command", [](hostos_im_ea *m) { hostos_im_ea_put32(m, 1, 0, 100); }, {1}},
      {"a record running past the end", [](hostos_im_ea *m) { hostos_im_ea_put32(m, 2, 0, 513); }, {1, 2}},
      {"a count beyond what the message holds", [](hostos_im_ea *m) { hostos_im_ea_put32(m, 0, 12, 1000000); },
       {1, 2, 3}},
      {"a parameter length of 8", [](hostos_im_ea *m) { hostos_im_ea_put64(m, 0, 496, 8); }, {1, 2, 3}},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    // Built anew for each row, so that one row's damage does not carry over into the next.
    hostos_im_ea *m = hostos_im_ea_dpc_cmds(three, 3);
    r.edit(m);
    auto replies = deliver(m);
    // Stops the test on a mismatch, since the loop below uses the reply index on the expected
    // tags.
    ASSERT_EQ(replies.size(), r.tags.size());
    for (size_t i = 0; i < replies.size(); i++) EXPECT_EQ(replies[i].tag, r.tags[i]) << i;
  }
  EXPECT_TRUE(traced(qosea::tp::stats_err_dpc_bad_record));
  EXPECT_TRUE(traced(qosea::tp::stats_err_dpc_type));
}

TEST_F(Dpc, AFailedReplyIsLoggedAndTracedAndNotRetried) {
  // The first two reply calls fail with code 5 and later ones would succeed. A retry would
  // therefore show twice: as a reply that got through and as a third call in the count.
  ASSERT_EQ(hostos_im_ctl_fail(HOSTOS_IM_CALL_EA_DPC, HOSTOS_CTL_ANY, 5, 0, 2), 0);
  const hostos_im_dpc_cmd two[2] = {get_cmd(kMain, 1), clear_cmd(kMain, 1)};
  EXPECT_TRUE(deliver(hostos_im_ea_dpc_cmds(two, 2)).empty());
  EXPECT_EQ(hostos_im_ctl_calls(HOSTOS_IM_CALL_EA_DPC), 2u);
  EXPECT_TRUE(traced(qosea::tp::stats_err_dpc_reply_stats));
  EXPECT_TRUE(traced(qosea::tp::stats_err_dpc_reply_clear));
}

TEST_F(Dpc, ThePushModelDropsTheMessage) {
  // In this model not even a refusal is sent, which is why the reply calls are counted as well as
  // the replies.
  oper_ctx.qos_stats_model = 1;
  const hostos_im_dpc_cmd c = get_cmd(kMain, 1);
  EXPECT_TRUE(deliver(hostos_im_ea_dpc_cmds(&c, 1)).empty());
  EXPECT_EQ(hostos_im_ctl_calls(HOSTOS_IM_CALL_EA_DPC), 0u);
}

// Both clears travel in one message and each gets its own reply, so the missing policy on the
// second port does not spoil the result of the first.
TEST_F(Dpc, AClearZeroesTheSinceClearCountersAndAnswersWithoutData) {
  const hostos_im_dpc_cmd c[2] = {clear_cmd(kMain, 1, 0, 4), clear_cmd(kMain2, 1, 0, 5)};
  auto replies = deliver(hostos_im_ea_dpc_cmds(c, 2));
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0].kind, 1u);
  EXPECT_EQ(replies[0].result, 0u);
  EXPECT_FALSE(replies[0].has_data);
  for (class_info *k : classes(rec_)) {
    EXPECT_EQ(since_of(k)->tx_pkts, 0u) << k->class_name;
    class_info_stats *s = nullptr, *cum = nullptr;
    // Yields both blocks of the class, the since-clear one first. The lowest cumulative seed is
    // 1020, so a value above 1000 shows that the clear left that block alone.
    ASSERT_EQ(dpa_qosea_class_stats_blocks(k, &s, &cum), 0u);
    EXPECT_GT(cum->tx_pkts, 1000u) << "the cumulative counters stay";
  }
  // No policy on the egress of the second port.
  EXPECT_EQ(replies[1].ifh, kMain2);
  EXPECT_EQ(replies[1].result, kNoPolicy);
}

TEST_F(Dpc, ClearAllSendsNoReplyAndClearsEveryLocalInterface) {
  hostos_im_dpc_cmd c = clear_cmd(kMain, 1);
  // Type 5 needs no parameters, while a get or a single clear without them is refused. As no reply
  // comes back, the counters are the only sign that it worked.
  c.type = 5;
  c.with_params = 0;
  EXPECT_TRUE(deliver(hostos_im_ea_dpc_cmds(&c, 1)).empty());
  for (class_info *k : classes(rec_)) EXPECT_EQ(since_of(k)->tx_pkts, 0u) << k->class_name;
}

}  // namespace
}  // namespace statsreq
