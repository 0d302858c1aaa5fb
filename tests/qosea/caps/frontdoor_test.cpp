// Policies attached and removed through the front door: the interface manager's capability messages delivered to
// the agent's own channel handler, as the product receives them, with the sender freeing each message at once. What
// reaches the NPU object store is checked with numbers worked out from each policy's configuration, and a remove
// gives the store back as it was before the attach.
#include <string.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "../policy/policy_world.h"
#include "hostos/common/ctl.h"
#include "hostos/evm/evm.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/pidb/pidb_ctl.h"
#include "hostos/sim/qosclient/qosclient_ctl.h"
#include "qosea_caps.h"
#include "qosea_distrib.h"
#include "qosea_im.h"
#include "qosea_rate_profile.h"

namespace frontdoor_test {

namespace {

using namespace policytest;
using hostos_policy::QueueLimitDef;

constexpr uint32_t kEgressCapsId = 166, kIngressCapsId = 165;
constexpr uint64_t kPortKbps = 100000000;  // 100 Gbps
constexpr uint32_t kAcct = 4;              // the accounting value of the init data

// Every object of the store as text, one line each, table by table; the update-operation words of the L2 objects
// are commands to the SDK, not state, and are left out.
std::string store_text() {
  static const char *const kTables[] = {"tmport",       "tmcos",   "schedtree",  "destmap",       "lagport",
                                        "tmremotecredit", "tmportstats", "global", "npu",    "tmrateprofile",
                                        "policer",      "l3if",    "l2port",     "l2intf",        "extlif",
                                        "qosmatchstats", "policerstats", "ecntxstats"};
  std::string all;
  for (const char *t : kTables) {
    const uint32_t id = hostos_npuobj_ctl_table_id(t);
    if (id == 0) continue;
    std::string buf(1 << 20, '\0');
    const int n = hostos_npuobj_ctl_dump_table(id, buf.data(), buf.size());
    if (n < 0) continue;
    buf.resize(static_cast<size_t>(std::min<int>(n, static_cast<int>(buf.size()))));
    std::istringstream in(buf);
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream words(line);
      std::string w, kept;
      while (words >> w)
        if (w.rfind("l2_port_update_op=", 0) != 0 && w.rfind("l2_intf_update_op=", 0) != 0) kept += w + " ";
      all += kept + "\n";
    }
  }
  return all;
}

// The lines of a that b lacks, for a readable failure.
std::string missing_from(const std::string &a, const std::string &b) {
  std::istringstream in(a);
  std::string line, out;
  while (std::getline(in, line))
    if (b.find(line + "\n") == std::string::npos) out += line + "\n";
  return out;
}

// The rate profile behind one queue of a port, and a word of one of its class schedulers.
dpa_tmrateprofile_key queue_profile(uint32_t port, uint32_t q) {
  static const char *const kRef[8] = {"tmrateprofile_refhdl1", "tmrateprofile_refhdl2", "tmrateprofile_refhdl3",
                                      "tmrateprofile_refhdl4", "tmrateprofile_refhdl5", "tmrateprofile_refhdl6",
                                      "tmrateprofile_refhdl7", "tmrateprofile_refhdl8"};
  return profile_key(tm_field("tmport", port_key(port), kRef[q]));
}
uint64_t cos(uint32_t port, uint32_t q, const char *field) { return tm_field("tmcos", cos_key(port, q), field); }

// One capability message (26 add, 27 remove) of the entries through the interface manager's delivery; the sender
// frees it before the agent runs. The statuses of the reply, entry by entry.
std::vector<int32_t> send_caps(void *evm, uint16_t type, std::vector<hostos_im_ea_entry> &v) {
  hostos_im_ea *m = type == 26 ? hostos_im_ea_caps_add(v.data(), static_cast<uint32_t>(v.size()))
                               : hostos_im_ea_caps_remove(v.data(), static_cast<uint32_t>(v.size()));
  hostos_im_ea_replies_clear();
  EXPECT_EQ(hostos_im_ea_deliver(m), 1u);
  hostos_im_ea_free(m);
  hostos_evm_run_until_idle(evm);
  std::vector<int32_t> s;
  const size_t n = hostos_im_ea_replies();
  if (n == 0) return s;
  hostos_im_ea_reply r{};
  EXPECT_EQ(hostos_im_ea_reply_get(n - 1, &r), 0);
  EXPECT_EQ(r.type, type);
  for (uint32_t i = 0; i < r.count; ++i) {
    uint32_t ifh = 0, mc = 0;
    int32_t st = -1;
    EXPECT_EQ(hostos_im_ea_reply_entry(n - 1, i, &ifh, &st, nullptr, 0, &mc), 0);
    s.push_back(st);
  }
  return s;
}

class FrontDoor : public PolicyWorld {
 protected:
  void SetUp() override {
    PolicyWorld::SetUp();
    evm_ = hostos_evm_new("qosea_frontdoor");
    oper_ctx.evm = evm_;
    // The agent's two connections as start-up opens them: the interface manager's channels and the node group.
    ASSERT_GE(dpa_qosea_im_connect(&oper_ctx), 0);
    ASSERT_EQ(dpa_qosea_distrib_init(), 0u);
    ASSERT_EQ(hostos_syspro_set("qosea_get_max_intfs_per_lc_with_ing_policies", 100), 0);
    ASSERT_EQ(hostos_syspro_set("qosea_get_max_intfs_per_lc_with_eg_policies", 100), 0);
    default_queues(kMain);
    ASSERT_EQ(hostos_im_set_bandwidth(kMain, kPortKbps), 0);
    hostos_im_ea_replies_clear();
  }
  void TearDown() override {
    PolicyWorld::TearDown();
    hostos_ctl_reset_all();
    event_manager_destroy(evm_);
  }

  struct entry {
    uint32_t ifh;
    uint16_t caps;
    const char *policy;
    uint32_t parent = 0;  // 0: the interface is its own parent
  };
  // One capability message of the entries; the statuses of the reply.
  std::vector<int32_t> deliver(uint16_t type, const std::vector<entry> &es) {
    std::vector<hostos_im_ea_init> inits(es.size());
    std::vector<hostos_im_ea_entry> v(es.size());
    for (size_t i = 0; i < es.size(); ++i) {
      inits[i] = hostos_im_ea_init{es[i].parent != 0 ? es[i].parent : es[i].ifh, 0, 0, 1, kAcct, 0, 1, es[i].policy,
                                   ""};
      v[i].ifh = es[i].ifh;
      v[i].w24 = static_cast<uint16_t>(0x100 + i);
      v[i].caps_id = es[i].caps;
      v[i].init = &inits[i];
    }
    return send_caps(evm_, type, v);
  }
  // The interface's own record on an NPU (a bundle's, not one of its members').
  static if_qos *attached(uint32_t ifh, uint32_t dir, uint8_t npu = 0) {
    for (if_qos *r = world_npu(npu)->stats_ll_head; r != nullptr; r = r->ll_next)
      if (r->ifh == ifh && r->ul_ifh == 0 && r->direction == dir) return r;
    return nullptr;
  }
  void *evm_ = nullptr;
};

// What three_queues() programs on a port of 100 Gbps.
void expect_three_queues(uint32_t port) {
  SCOPED_TRACE(port);
  // Queue sizes: the priority class's 500 us at its shaped 10 Gbps is 625,000 bytes; the data class's 100,000 bytes
  // as given; the class-default's service rate is its 40 percent of the excess (100 - 10 Gbps) = 36 Gbps, held to its
  // 20 Gbps shape, and 1 ms of that is 2,500,000 bytes. Descriptors: a 256th of the bytes, at least 512.
  struct queue_row {
    uint32_t q, max_byte, max_desc;
  };
  for (const queue_row &q : {queue_row{5, 625000, 2441}, queue_row{3, 100000, 512}, queue_row{0, 2500000, 9765}}) {
    const dpa_tmrateprofile_key k = queue_profile(port, q.q);
    EXPECT_EQ(k.max_byte, q.max_byte) << "queue " << q.q;
    EXPECT_EQ(k.max_desc, q.max_desc) << "queue " << q.q;
  }
  // The queues without a class keep the port's default: 10 ms of 100 Gbps.
  for (uint32_t q : {1u, 2u, 4u, 6u}) EXPECT_EQ(queue_profile(port, q).max_byte, 125000000u) << "queue " << q;

  // The schedulers. Weights are the inverse of the shares over their least common multiple 120 (40 -> 3, 60 -> 2,
  // the default queues' share 1 -> 120); the priority queue has no share and takes the largest ratio, 4096. No
  // class has a minimum bandwidth, so every minimum ratio is the largest one less one, 4095.
  struct cos_row {
    uint32_t q;
    uint64_t weight, priority, max_bw, shaper_burst;
  };
  const cos_row rows[] = {
      {0, 3, 0, 20000000, 6000},   {1, 120, 0, kPortKbps, 0}, {2, 120, 0, kPortKbps, 0}, {3, 2, 0, kPortKbps, 0},
      {4, 120, 0, kPortKbps, 0},   {5, 4096, 1, 10000000, 3000}, {6, 120, 2, kPortKbps, 0}, {7, 120, 1, kPortKbps, 0},
  };
  for (const cos_row &c : rows) {
    SCOPED_TRACE(c.q);
    EXPECT_EQ(cos(port, c.q, "weight"), c.weight);
    EXPECT_EQ(cos(port, c.q, "priority_level"), c.priority);
    EXPECT_EQ(cos(port, c.q, "max_bw"), c.max_bw);
    EXPECT_EQ(cos(port, c.q, "min_bw"), 0u);
    EXPECT_EQ(cos(port, c.q, "min_bw_ratio"), 4095u);
    EXPECT_EQ(cos(port, c.q, "shaper_burst"), c.shaper_burst);
  }
}

TEST_F(FrontDoor, AnEgressQueueingPolicyProgramsEachQueueAndItsRemoveGivesTheStoreBack) {
  ASSERT_EQ(hostos_policy::define(three_queues()), 0);
  const std::string before = store_text();
  ASSERT_EQ(deliver(26, {{kMain, kEgressCapsId, "pq3"}}), (std::vector<int32_t>{0}));
  if_qos *r = attached(kMain, 1);
  ASSERT_NE(r, nullptr);

  // Each class on the queue of its traffic class, the class-default on queue 0.
  struct klass_row {
    const char *name;
    uint32_t queue;
  };
  for (const klass_row &k : {klass_row{"voice", 5}, klass_row{"data", 3}, klass_row{"class-default", 0}}) {
    class_info *c = find_class(r, k.name);
    ASSERT_NE(c, nullptr) << k.name;
    EXPECT_EQ(c->queue_id, k.queue) << k.name;
  }

  expect_three_queues(kMain);
  // The port: priority queues 5, 6 and 7; the compensation is the platform's adjustment 24 less the accounting 4.
  EXPECT_EQ(tm_field("tmport", port_key(kMain), "cos_prio_bmap"), 0xE0u);
  EXPECT_EQ(static_cast<int32_t>(tm_field("tmport", port_key(kMain), "voq_compensation")), kAdjust - 4);

  ASSERT_EQ(deliver(27, {{kMain, kEgressCapsId, "pq3"}}), (std::vector<int32_t>{0}));
  EXPECT_EQ(attached(kMain, 1), nullptr);
  const std::string after = store_text();
  EXPECT_EQ(after, before) << "left behind:\n" << missing_from(after, before) << "taken away:\n"
                           << missing_from(before, after);
}

// Ingress policing of four classes: a two-rate policer (2 Gbps with 250,000 bytes, peaking at 4 Gbps with 500,000
// bytes), a shared bucket of 1 Gbps with 125,000 bytes defined by one class and used by another, and a single-rate
// class-default of 500 Mbps with 62,500 bytes. Each class marks the traffic class whose policer it is given.
PolicyMapDef four_policers() {
  auto transmit = [] { return pact(PLWKR_POLICE_TRANSMIT); };
  auto drop = [] { return pact(PLWKR_POLICE_DROP); };
  hostos_policy::PoliceDef two_rate;
  two_rate.conform_rate = kbps(2000000);
  two_rate.conform_burst = bytes(250000);
  two_rate.peak_rate = kbps(4000000);
  two_rate.peak_burst = bytes(500000);
  two_rate.conform = {transmit()};
  two_rate.exceed = {transmit()};
  two_rate.violate = {drop()};
  hostos_policy::PoliceDef defines;
  defines.conform_rate = kbps(1000000);
  defines.conform_burst = bytes(125000);
  defines.conform = {transmit()};
  defines.exceed = {drop()};
  defines.shared_bucket = "shb";
  defines.shared_bucket_type = 2;
  hostos_policy::PoliceDef refers;
  refers.shared_bucket = "shb";
  refers.shared_bucket_type = 1;
  hostos_policy::PoliceDef single;
  single.conform_rate = kbps(500000);
  single.conform_burst = bytes(62500);
  single.conform = {transmit()};
  single.exceed = {drop()};
  auto dscp_class = [](const std::string &name, uint8_t dscp, std::vector<hostos_policy::ActionDef> a) {
    ClassDef c = klass(name, std::move(a));
    c.matches = {hostos_policy::match_u8_ranges(kMatchDscp, {{dscp, dscp}})};
    return c;
  };
  return pmap("ip4", {dscp_class("gold", 46, {hostos_policy::action_police(two_rate), tc(1)}),
                      dscp_class("silver", 26, {hostos_policy::action_police(defines), tc(2)}),
                      dscp_class("bronze", 10, {hostos_policy::action_police(refers), tc(3)}),
                      cdef({hostos_policy::action_police(single), tc(0)})});
}

TEST_F(FrontDoor, AnIngressPolicyRunsOnTheLibrarysPolicersAndItsRemoveGivesTheStoreBack) {
  ASSERT_EQ(hostos_policy::define(four_policers()), 0);
  const std::string before = store_text();
  const size_t policers_before = tm_count("policer");
  ASSERT_EQ(deliver(26, {{kMain, kIngressCapsId, "ip4"}}), (std::vector<int32_t>{0}));
  if_qos *r = attached(kMain, 0);
  ASSERT_NE(r, nullptr);

  // The library made the interface's policers with its cascade entry, and the entry is on the port.
  uint32_t entry = 0;
  ASSERT_EQ(hostos_qosclient_ctl_policer_entry(kMain, 0, r->npu_id, &entry), 0);
  EXPECT_EQ(tm_field("l2port", kMain, "policer_cascade_entry"), entry);
  EXPECT_GT(tm_count("policer"), policers_before);
  // Each class's policer, by the traffic class it marks: rates in kbps, bursts in kbits (bytes / 128).
  struct pol_row {
    const char *cls;
    uint32_t offset;
    uint64_t cir, cir_burst, pir, pir_burst, mode;
  };
  const pol_row rows[] = {
      {"gold", 1, 2000000, 1953, 4000000, 3906, 2},
      {"silver", 2, 1000000, 976, 0, 0, 0},
      {"bronze", 2, 1000000, 976, 0, 0, 0},  // the bucket silver defines
      {"class-default", 0, 500000, 488, 0, 0, 0},
  };
  // The user of the bucket never writes a policer: the one of its own traffic class keeps no rate.
  const dpa_qosea_policer_key bronze_own{kMain, 0, 0, r->npu_id, 3};
  EXPECT_EQ(tm_field("policer", bronze_own, "cir"), 0u);
  for (const pol_row &p : rows) {
    SCOPED_TRACE(p.cls);
    class_info *c = find_class(r, p.cls);
    ASSERT_NE(c, nullptr);
    ASSERT_NE(c->policer_id_slot, nullptr);
    const dpa_qosea_policer_key k{kMain, 0, 0, r->npu_id, p.offset};
    EXPECT_EQ(*c->policer_id_slot, tm_field("policer", k, "policer_id"));
    EXPECT_EQ(tm_field("policer", k, "cir"), p.cir);
    EXPECT_EQ(tm_field("policer", k, "cir_burst"), p.cir_burst);
    EXPECT_EQ(tm_field("policer", k, "pir"), p.pir);
    EXPECT_EQ(tm_field("policer", k, "pir_burst"), p.pir_burst);
    EXPECT_EQ(tm_field("policer", k, "mode"), p.mode);
  }
  EXPECT_EQ(r->has_shared_policer, 1u);

  ASSERT_EQ(deliver(27, {{kMain, kIngressCapsId, "ip4"}}), (std::vector<int32_t>{0}));
  EXPECT_EQ(attached(kMain, 0), nullptr);
  EXPECT_EQ(hostos_qosclient_ctl_policer_entry(kMain, 0, 0, nullptr), ENOENT);
  const std::string after = store_text();
  EXPECT_EQ(after, before) << "left behind:\n" << missing_from(after, before) << "taken away:\n"
                           << missing_from(before, after);
}

// A sub-interface's egress queues: on a platform with hierarchical QoS a sub-interface has queues and schedulers of
// its own. Its policy shapes the whole sub-interface and divides it between two queues.
PolicyMapDef sub_queues() {
  using hostos_policy::action_bw_remaining;
  using hostos_policy::action_queue_limit;
  using hostos_policy::action_service_policy;
  using hostos_policy::action_shape;
  QueueLimitDef data_limit, default_limit;
  data_limit.limit = bytes(100000);
  default_limit.limit = ms(1);
  ClassDef data = klass("data", {action_bw_remaining(pct(60)), action_queue_limit({data_limit})});
  data.matches = {hostos_policy::match_u8_ranges(PLWKR_MATCH_TRAFFIC_CLASS, {{3, 3}})};
  const PolicyMapDef child = pmap("sq-child", {data, cdef({action_bw_remaining(pct(40)), action_queue_limit({default_limit})})});
  return pmap("sq", {cdef({action_shape(kbps(20000000), plwkr_param_t{0, 0}), action_service_policy(child)})});
}

TEST_F(FrontDoor, ASubInterfacesQueuesAndPolicersComeAndGoWithItsPolicies) {
  ASSERT_EQ(hostos_qosclient_ctl_use_profile("hqos"), 0);
  // What the Ethernet agent made of the sub-interface: its interface object and its port-interface records.
  const uint32_t zero = 0;
  ASSERT_EQ(hostos_npuobj_ctl_put(tm_table("l2intf"), &kSub, sizeof kSub, "policer_cascade_entry", 0, &zero, sizeof zero),
            0);
  ASSERT_EQ(hostos_pidb_seed(kMain), 0);
  ASSERT_EQ(hostos_pidb_seed(kSub), 0);
  ASSERT_EQ(hostos_policy::define(sub_queues()), 0);
  ASSERT_EQ(hostos_policy::define(four_policers()), 0);
  const std::string before = store_text();
  ASSERT_EQ(deliver(26, {{kSub, kEgressCapsId, "sq", kMain}, {kSub, kIngressCapsId, "ip4", kMain}}),
            (std::vector<int32_t>{0, 0}));

  // Egress: the sub-interface's own port on the main port, its queues sized from the shaped 20 Gbps: the data class
  // keeps its 100,000 bytes (512 descriptors, the least), the class-default 1 ms of its 40 percent, 8 Gbps, is
  // 1,000,000 bytes; weights 120 / share as on a port.
  if_qos *eg = attached(kSub, 1);
  ASSERT_NE(eg, nullptr);
  const std::vector<class_info *> cs = classes(eg);  // the shaped parent, then its two children
  ASSERT_EQ(cs.size(), 3u);
  EXPECT_EQ(cs[0]->queue_id, 0xFFFFFFFFu) << "the parent has no queue";
  EXPECT_STREQ(cs[1]->class_name, "data");
  EXPECT_EQ(cs[1]->queue_id, 3u);
  EXPECT_EQ(cs[2]->queue_id, 0u);
  EXPECT_EQ(tm_field("tmport", port_key(kSub), "l1port_refkey"), kMain);
  EXPECT_EQ(queue_profile(kSub, 3).max_byte, 100000u);
  EXPECT_EQ(queue_profile(kSub, 3).max_desc, 512u);
  EXPECT_EQ(queue_profile(kSub, 0).max_byte, 1000000u);
  EXPECT_EQ(queue_profile(kSub, 0).max_desc, 3906u);
  EXPECT_EQ(cos(kSub, 0, "weight"), 3u);
  EXPECT_EQ(cos(kSub, 3, "weight"), 2u);
  EXPECT_EQ(cos(kSub, 5, "weight"), 120u);
  // The parent scheduler carries the 20 Gbps shape, below the port's 100 Gbps.
  EXPECT_EQ(tm_field("schedtree", port_key(kSub), "max_bw"), 20000000u);
  EXPECT_EQ(tm_field("schedtree", port_key(kSub), "gp_max_bw"), kPortKbps);
  EXPECT_EQ(static_cast<int32_t>(tm_field("tmport", port_key(kSub), "voq_compensation")), kAdjust - 4);
  // Ingress: the library's policers of the sub-interface, with the rates of its classes.
  if_qos *in = attached(kSub, 0);
  ASSERT_NE(in, nullptr);
  uint32_t entry = 0;
  ASSERT_EQ(hostos_qosclient_ctl_policer_entry(kSub, 0, in->npu_id, &entry), 0);
  EXPECT_EQ(tm_field("l2intf", kSub, "policer_cascade_entry"), entry);
  const dpa_qosea_policer_key gold{kSub, 0, 0, in->npu_id, 1};
  EXPECT_EQ(*find_class(in, "gold")->policer_id_slot, tm_field("policer", gold, "policer_id"));
  EXPECT_EQ(tm_field("policer", gold, "cir"), 2000000u);
  EXPECT_EQ(tm_field("policer", gold, "pir_burst"), 3906u);

  ASSERT_EQ(deliver(27, {{kSub, kEgressCapsId, "sq", kMain}, {kSub, kIngressCapsId, "ip4", kMain}}), (std::vector<int32_t>{0, 0}));
  const std::string after = store_text();
  EXPECT_EQ(after, before) << "left behind:\n" << missing_from(after, before) << "taken away:\n"
                           << missing_from(before, after);
}

// ---- a bundle of two members on two NPUs ----

constexpr uint32_t kBundle = 0x6000, kMbr0 = 0x6100, kMbr1 = 0x6200;

class FrontDoorBundle : public FrontDoor {
 protected:
  void SetUp() override {
    FrontDoor::SetUp();
    ASSERT_GE(oper_ctx.num_oper_npu_ctx, 2u);
    world_intf(kBundle, "Bundle-Ether1", HOSTOS_IM_TYPE_BUNDLE, 0);
    ASSERT_EQ(hostos_im_set_bandwidth(kBundle, 2 * kPortKbps), 0);
    hostos_pidb_entry pe{};
    pe.info.ifh = kBundle;
    pe.info.port_word = (0x99u << 16) | 0x20;
    ASSERT_EQ(hostos_pidb_put(&pe), 0);
    member(kMbr0, 0, 10);
    member(kMbr1, 1, 11);
  }
  // A member port on an NPU as the Ethernet agent leaves it: its local id (the NPU's unit in bits 8-10), its place in
  // the bundle, its port entry and its default queues.
  static void member(uint32_t ifh, uint8_t npu, uint16_t pp_port) {
    world_intf(ifh, ("HundredGigE0/0/" + std::to_string(npu) + "/0").c_str(), 30, npu);
    hostos_im_intf row{};
    ASSERT_EQ(hostos_im_get(ifh, &row), 0);
    row.has_cid = 1;
    row.cid = static_cast<uint32_t>(npu) << 8 | pp_port;
    ASSERT_EQ(hostos_im_remove(ifh), 0);
    ASSERT_EQ(hostos_im_add(&row), 0);
    ASSERT_EQ(hostos_im_set_pic(ifh, 0x10), 0);
    ASSERT_EQ(hostos_im_set_bandwidth(ifh, kPortKbps), 0);
    ASSERT_EQ(hostos_im_bundle_add_member(kBundle, ifh, 3), 0);
    hostos_pidb_entry pe{};
    pe.info.ifh = ifh;
    pe.info.port_word = (static_cast<uint32_t>(0x100 + pp_port) << 16) | pp_port;
    ASSERT_EQ(hostos_pidb_put(&pe), 0);
    dpa_qosea_voq_create_req r{};
    r.ifh = ifh;
    r.npu = npu;
    r.slot = 3;
    r.max_bw_kbps = kPortKbps;
    r.port = pp_port;
    r.sys_port = static_cast<uint16_t>(70 + pp_port);
    r.pp_port = pp_port;
    uint32_t voq = 0, conn = 0;
    ASSERT_EQ(dpa_qosea_default_queue_create(&r, &voq, &conn, 0, 1), 0u);
  }
  std::vector<int32_t> bundle_batch(uint16_t type, const std::vector<std::pair<uint16_t, const char *>> &es) {
    static const uint32_t members[] = {kMbr0, kMbr1};
    std::vector<hostos_im_ea_init> inits(es.size());
    std::vector<hostos_im_ea_entry> v(es.size());
    for (size_t i = 0; i < es.size(); ++i) {
      inits[i] = hostos_im_ea_init{kBundle, 0, 0, 1, kAcct, 0, 1, es[i].second, ""};
      v[i].ifh = kBundle;
      v[i].caps_id = es[i].first;
      v[i].init = &inits[i];
      v[i].replication_type = 1;
      v[i].members = members;
      v[i].member_count = 2;
    }
    return send_caps(evm_, type, v);
  }
};

// Each NPU carries the bundle with its member there (100 Gbps each): the egress queues of each member are those of a
// 100 Gbps port, and each NPU has the bundle's policer group with the classes' rates.
TEST_F(FrontDoorBundle, PoliciesOnABundleReachEachMembersNpuAndGoWithTheirRemove) {
  ASSERT_EQ(hostos_policy::define(three_queues()), 0);
  ASSERT_EQ(hostos_policy::define(four_policers()), 0);
  const std::string before = store_text();
  ASSERT_EQ(bundle_batch(26, {{kEgressCapsId, "pq3"}, {kIngressCapsId, "ip4"}}), (std::vector<int32_t>{0, 0}));
  for (uint32_t m : {kMbr0, kMbr1}) expect_three_queues(m);
  for (uint8_t npu : {0, 1}) {
    SCOPED_TRACE(static_cast<int>(npu));
    uint32_t base = 0, size = 0;
    ASSERT_EQ(hostos_qosclient_ctl_policer_group(kBundle, 0, npu, &base, &size), 0);
    EXPECT_EQ(size, 33u) << "one per class slot and the parent's";
    if_qos *in = attached(kBundle, 0, npu);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->policer_base, base);
    struct pol_row {
      const char *cls;
      uint32_t offset;
      uint64_t cir, pir, mode;
    };
    for (const pol_row &p : {pol_row{"gold", 1, 2000000, 4000000, 2}, pol_row{"silver", 2, 1000000, 0, 0},
                             pol_row{"bronze", 2, 1000000, 0, 0}, pol_row{"class-default", 0, 500000, 0, 0}}) {
      SCOPED_TRACE(p.cls);
      const dpa_qosea_policer_key k{kBundle, 0, 0, npu, p.offset};
      class_info *c = find_class(in, p.cls);
      ASSERT_NE(c, nullptr);
      ASSERT_NE(c->policer_id_slot, nullptr);
      EXPECT_EQ(*c->policer_id_slot, base + p.offset);
      EXPECT_EQ(tm_field("policer", k, "policer_id"), base + p.offset);
      EXPECT_EQ(tm_field("policer", k, "cir"), p.cir);
      EXPECT_EQ(tm_field("policer", k, "pir"), p.pir);
      EXPECT_EQ(tm_field("policer", k, "mode"), p.mode);
    }
  }
  ASSERT_EQ(bundle_batch(27, {{kEgressCapsId, "pq3"}, {kIngressCapsId, "ip4"}}), (std::vector<int32_t>{0, 0}));
  for (uint8_t npu : {0, 1}) EXPECT_EQ(hostos_qosclient_ctl_policer_group(kBundle, 0, npu, nullptr, nullptr), ENOENT);
  const std::string after = store_text();
  EXPECT_EQ(after, before) << "left behind:\n" << missing_from(after, before) << "taken away:\n"
                           << missing_from(before, after);
}

}  // namespace

}  // namespace frontdoor_test
