// The statistics-request world: an agent connected to the interface manager with policies attached through its
// own attach (egress queueing and ingress policing on a main port), counters seeded into the classes' blocks,
// DPC messages delivered through the interface manager's stand-in, and the bags decoded field by field.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "../policy/policy_world.h"
#include "hostos/common/ctl.h"
#include "hostos/evm/evm.h"
#include "hostos/sim/portmapper/portmapper_ctl.h"
#include "hostos/sim/qosclient/qosclient_ctl.h"
#include "hostos/sim/stats/stats_ctl.h"
#include "hostos/sim/sysdb/sysdb_ctl.h"
#include "qosea_bndl_caps.h"
#include "qosea_caps.h"
#include "qosea_dpc.h"
#include "qosea_im.h"
#include "qosea_stats_fill.h"
#include "qosea_tp.h"

namespace statsreq {

using namespace policytest;

// Puts an agent with its own event manager on top of PolicyWorld, so that a test can attach
// policies, plant known counters, send commands and read the replies as named fields. SetUp
// defines the policies "eq" and "ip" but attaches neither, so a test calls attach before it looks
// up a record with rec_of and seeds its classes. deliver runs the event manager until it is idle,
// and response_bag then reads a reply by index. Those replies last only until the next deliver,
// which clears them.
constexpr uint32_t kUnsupported = 0x4f9b5400u, kBadInput = 0x4f9b8200u, kNotFound = 0x4f9b9e00u;
constexpr uint32_t kNoPolicy = 0x4f9b9c00u, kOutOfSync = 0x4f9b9800u, kNoPmap = 0x4f9b4600u;

// A decoded bag: field name -> field.
using bag_fields = std::map<std::string, hostos_sysdb_bag_field>;

// A negative result fails the expectation and skips the loop, so the caller gets an empty map. If
// a name occurs twice, the later field replaces the earlier one.
inline bag_fields decode_bag(const void *buf, uint32_t len) {
  std::vector<hostos_sysdb_bag_field> f(4096);
  const long n = hostos_qosclient_ctl_stats_bag_decode(buf, len, f.data(), f.size());
  EXPECT_GE(n, 0) << "bag does not decode";
  bag_fields out;
  for (long i = 0; i < n; i++) out[f[i].name] = f[i];
  return out;
}

// A missing field is a non-fatal failure that returns all ones, so the end iterator is never
// dereferenced and the caller's own comparison normally fails too.
inline uint64_t num(const bag_fields &b, const std::string &name) {
  auto it = b.find(name);
  EXPECT_NE(it, b.end()) << name;
  return it == b.end() ? ~0ull : it->second.value;
}

// Builds the decoder's name for a per-class field: cls(0, "General.TxPkts") gives
// "Classes[0].General.TxPkts".
inline std::string cls(int i, const std::string &field) { return "Classes[" + std::to_string(i) + "]." + field; }

class StatsReq : public PolicyWorld {
 protected:
  void SetUp() override {
    PolicyWorld::SetUp();
    evm_ = hostos_evm_new("qosea_statsreq");
    // The connect call receives only oper_ctx, so the event manager has to be stored there first.
    oper_ctx.evm = evm_;
    ASSERT_GE(dpa_qosea_im_connect(&oper_ctx), 0);
    ASSERT_EQ(dpa_qosea_ltrace_init(), 0);
    // Plain ports to the port mapper: an interface it does not know counts as a bundle.
    for (uint32_t ifh : {kMain, kMain2}) {
      dpa_pm_ifh_rec pm{};
      pm.port_key = ifh;
      pm.sub_ifh = PM_REC_MAPPED;
      ASSERT_EQ(hostos_portmapper_set(ifh, &pm), 0);
    }
    default_queues(kMain);
    default_queues(kMain2);
    for (uint32_t ifh : {kMain, kMain2}) ASSERT_EQ(hostos_im_set_bandwidth(ifh, 100000000), 0);
    ASSERT_EQ(hostos_syspro_set("qosea_get_max_intfs_per_lc_with_ing_policies", 100), 0);
    ASSERT_EQ(hostos_syspro_set("qosea_get_max_intfs_per_lc_with_eg_policies", 100), 0);
    // attach finds a policy's handle by name, so both definitions must exist before a test
    // attaches them.
    ASSERT_EQ(hostos_policy::define(queues("eq")), 0);
    ASSERT_EQ(hostos_policy::define(policing("ip")), 0);
  }
  // Egress queueing of traffic classes 1 and 2 and the class-default.
  static PolicyMapDef queues(const std::string &name) {
    std::vector<ClassDef> cs;
    for (int i = 1; i < 3; ++i) {
      ClassDef c = klass("q" + std::to_string(i), {hostos_policy::action_bw_remaining(pct(10))});
      // Each range holds a single value: q1 matches traffic class 1 only and q2 traffic class 2
      // only.
      c.matches = {hostos_policy::match_u8_ranges(PLWKR_MATCH_TRAFFIC_CLASS,
                                                  {{static_cast<uint8_t>(i), static_cast<uint8_t>(i)}})};
      cs.push_back(c);
    }
    // The class-default goes last and brings the policy to three classes, the count that tests
    // expect in a decoded bag.
    cs.push_back(cdef());
    return pmap(name, cs);
  }
  // Ingress policing of DSCP 1 and 2 and the class-default.
  static PolicyMapDef policing(const std::string &name) {
    std::vector<ClassDef> cs;
    for (int i = 1; i < 3; ++i) {
      // The rate and the traffic class both follow i: p1 polices at 1000000 kbps and sets class 1,
      // p2 polices at 2000000 kbps and sets class 2.
      ClassDef c = klass("p" + std::to_string(i), {police(kbps(1000000 * i)), tc(static_cast<uint16_t>(i))});
      c.matches = {hostos_policy::match_u8_ranges(kMatchDscp, {{static_cast<uint8_t>(i), static_cast<uint8_t>(i)}})};
      cs.push_back(c);
    }
    cs.push_back(cdef({police(kbps(500000)), tc(0)}));
    return pmap(name, cs);
  }
  void TearDown() override {
    PolicyWorld::TearDown();
    hostos_ctl_reset_all();
    event_manager_destroy(evm_);
  }

  // Direction 1 is egress and marks the policy as queueing; ingress passes 0. The agent's own
  // result comes back unchecked, so callers compare it with 0 themselves.
  static uint32_t attach(uint32_t ifh, uint32_t dir, const char *policy) {
    std::vector<uint8_t> d(QOSEA_INIT_DATA_SIZE, 0);
    // The buffer starts zeroed and at most 63 characters are copied, so even a truncated name ends
    // in a NUL.
    strncpy(reinterpret_cast<char *>(&d[QOSEA_INIT_DATA_POLICY_NAME]), policy, 63);
    memcpy(&d[4], &ifh, 4);
    qos_client_target t{};
    t.ifh = ifh;
    t.ma_caps = dir;
    dpa_qosea_pol_type_info pti{};
    pti.queueing = dir == 1 ? 1 : 0;
    return dpa_qosea_caps_add(ifh, 0, DNX_QOSEA_L3_MAIN_IF, dir, d.data(), &t,
                              reinterpret_cast<uint64_t>(hostos_policy::policy_handle(policy)), nullptr, &pti);
  }
  // Only the egress search is given a policy type; ingress passes null. The expectation is
  // non-fatal, so a caller should check the returned pointer before using it.
  static if_qos *rec_of(uint32_t ifh, uint32_t dir) {
    dpa_qosea_pol_type_info pti{};
    pti.queueing = dir == 1 ? 1 : 0;
    if_qos *r = nullptr;
    EXPECT_EQ(dpa_qosea_if_qos_search(world_npu(0), ifh, 0, 0, dir, &r, dir == 1 ? &pti : nullptr), 0u);
    return r;
  }
  // Seeds a class's since-clear (tx = v) and cumulative (tx = 1000 + v) blocks.
  static void seed(class_info *c, uint64_t v) {
    class_info_stats *since = nullptr, *cum = nullptr;
    ASSERT_EQ(dpa_qosea_class_stats_blocks(c, &since, &cum), 0u);
    // The numbers differ between fields and blocks so that a mix-up shows. With v = 10 the
    // since-clear block holds 10 packets, 100 bytes, 11 matched and 12 policer drops, while the
    // cumulative block holds 1010 packets and 10010 bytes.
    since->tx_pkts = v;
    since->tx_bytes = 10 * v;
    since->match_pkts = v + 1;
    since->police_drop_pkts = v + 2;
    cum->tx_pkts = 1000 + v;
    cum->tx_bytes = 10000 + v;
  }
  // Returns the class's block itself and not a copy, so a test that calls this after a clear sees
  // what the clear did.
  static class_info_stats *since_of(class_info *c) {
    class_info_stats *since = nullptr, *cum = nullptr;
    EXPECT_EQ(dpa_qosea_class_stats_blocks(c, &since, &cum), 0u);
    return since;
  }

  // A DPC message delivered to the agent; the replies it sent.
  std::vector<hostos_im_dpc_reply> deliver(hostos_im_ea *m) {
    // Earlier replies are dropped first, so index 0 is the first reply to this message.
    hostos_im_dpc_replies_clear();
    EXPECT_EQ(hostos_im_ea_deliver(m), 1u);
    hostos_evm_run_until_idle(evm_);
    // The message is freed here, so the caller hands it over and must not use it again.
    hostos_im_ea_free(m);
    // The reply count sizes the vector, then each slot is filled by index.
    std::vector<hostos_im_dpc_reply> out(hostos_im_dpc_replies());
    for (size_t i = 0; i < out.size(); i++) EXPECT_EQ(hostos_im_dpc_reply_get(i, &out[i]), 0);
    return out;
  }
  // Type 0 makes this a statistics request. The default tag differs from the one in clear_cmd, so
  // the two kinds can be told apart.
  static hostos_im_dpc_cmd get_cmd(uint32_t ifh, uint32_t caps, uint32_t code = 0, uint16_t tag = 7) {
    hostos_im_dpc_cmd c{};
    c.ifh = ifh;
    c.tag = tag;
    c.type = 0;
    c.with_params = 1;
    c.intf_type = 1;
    c.ma_caps = caps;
    c.cmd_code = code;
    c.spi_name = "spi";
    return c;
  }
  static hostos_im_dpc_cmd clear_cmd(uint32_t ifh, uint32_t caps, uint32_t code = 0, uint16_t tag = 8) {
    hostos_im_dpc_cmd c = get_cmd(ifh, caps, code, tag);
    c.type = 1;
    return c;
  }
  // The bag inside the response of reply index, checked against the response's header.
  static bag_fields response_bag(size_t index) {
    // The call with a null buffer only yields the length, which sizes the vector for the second
    // call.
    std::vector<uint8_t> d(hostos_im_dpc_reply_data(index, nullptr, 0));
    hostos_im_dpc_reply_data(index, d.data(), d.size());
    EXPECT_GE(d.size(), 16u);
    // EXPECT_GE does not stop the function, so this return keeps a short reply from being read
    // past its end and the subtraction of 16 from wrapping.
    if (d.size() < 16) return {};
    uint32_t words[3];
    memcpy(words, d.data(), sizeof words);
    EXPECT_EQ(ntohl(words[0]), 0u);
    EXPECT_EQ(ntohl(words[1]), d.size() - 16) << "bag length in network order";
    EXPECT_EQ(ntohl(words[2]), 0u);
    // The bag starts after three 32-bit words, and the reply is 16 bytes longer than the bag. A
    // 100-byte reply therefore announces 84 and carries its bag in bytes 12 to 95, with four bytes
    // after it.
    return decode_bag(d.data() + 12, static_cast<uint32_t>(d.size() - 16));
  }

  void *evm_ = nullptr;
};

}  // namespace statsreq
