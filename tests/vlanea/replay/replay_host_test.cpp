// Replay end to end: libvlanea.so loaded by the host harness creates interfaces through slot 4, the plug-in is
// loaded anew as after a restart of its host (or after it was killed), and the host replays part of its
// configuration between the start and the end it announces through slot 2. What it did not send again is gone from
// the NPU and announced to the port mapper; what it sent again keeps its objects, and its VLAN ranges follow the
// record it was sent with.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "hostos/npuobj/npuobj.h"
#include "hostos/portmapper/portmapper.h"
#include "hostos/sim/ethea/ethea_ctl.h"
#include "hostos/sim/fwd/fwd_ctl.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "hostos/sim/pidb/pidb_ctl.h"
#include "hostos/sim/portmapper/portmapper_ctl.h"
#include "tests/vlanea/slots_fixture.h"

namespace replay_host_cases {

constexpr uint32_t kPort = 0x01000100, kSubA = 0x01000101, kSubB = 0x01000102, kL3Port = 0x01000200;

class ReplayHost : public vlanea_slots::Slots {
 protected:
  void restart() {
    forget_contexts();
    unload();
    hostos_fwd_ctl_reset();  // the forwarder forgets the dead instance's registration
    load();
  }
  // The agent killed: no unbind, its memory gone with it; the NPU keeps what it was given. Then its second life.
  void kill_and_restart() {
    forget_contexts();
    ops_ = nullptr;
    hostos_ethea_unload(0);
    hostos_fwd_ctl_reset();
    load();
  }
  // The agent's second life and the host's replay of `port` and `subs` through slot 2, start to end.
  void replay_after(bool killed, uint32_t port, const std::vector<std::pair<uint32_t, hostos::ethea::policy_desc>> &subs) {
    if (killed)
      kill_and_restart();
    else
      restart();
    EXPECT_EQ(0u, replay(HOSTOS_ETHEA_REPLAY_START));
    create(1, {{port, port_desc()}});
    create(2, subs);
    EXPECT_EQ(0u, replay(HOSTOS_ETHEA_REPLAY_END));
  }
  static hostos::ethea::policy_desc port_desc() { return vlanea_world::main_record(1, false); }
  static hostos::ethea::policy_desc sub_desc(uint16_t vlan) { return vlanea_world::sub_record(2, kPort, vlan); }
  static hostos::ethea::policy_desc ranged(uint16_t vlan, std::vector<eth_vlan_range_type> ranges) {
    hostos::ethea::policy_desc d = sub_desc(vlan);
    d.outer_ranges = std::move(ranges);
    return d;
  }
  // Slot 4 (create) or 6 with one batch of one type; every entry must succeed.
  void create(uint32_t type, const std::vector<std::pair<uint32_t, hostos::ethea::policy_desc>> &rows) {
    call(type, rows, true);
  }
  void remove(uint32_t type, const std::vector<std::pair<uint32_t, hostos::ethea::policy_desc>> &rows) {
    call(type, rows, false);
  }
  void call(uint32_t type, const std::vector<std::pair<uint32_t, hostos::ethea::policy_desc>> &rows, bool make_it) {
    batch b = make(type, rows);
    ASSERT_EQ(0u, make_it ? Slots::create(b) : Slots::remove(b));
    EXPECT_EQ(std::vector<uint32_t>(rows.size(), 0), b.status) << (make_it ? "create" : "delete");
  }
  uint32_t replay(uint32_t flags) {
    uint32_t rc = 0xdead;
    EXPECT_EQ(0, hostos_ethea_replay_notif(conn_, flags, 0, &rc));
    return rc;
  }
  // The card before the restart: an L3 port, a port with two L2 sub-interfaces.
  void card() {
    ASSERT_EQ(0, vlanea_world::port(kL3Port, 0, 2, 0x1));
    ASSERT_EQ(0, vlanea_world::port(kPort, 0, 1, 0x1));
    create(1, {{kL3Port, port_desc()}, {kPort, port_desc()}});
    ASSERT_EQ(0, vlanea_world::child(kSubA, kPort));
    ASSERT_EQ(0, vlanea_world::child(kSubB, kPort));
    create(2, {{kSubA, sub_desc(10)}, {kSubB, sub_desc(20)}});
  }
  static bool has(uint32_t table, uint32_t ifh) { return vlanea_world::has_object(table, ifh); }
  static bool in_pidb(uint32_t ifh) {
    hostos_pidb_entry e{};
    return hostos_pidb_get(ifh, &e) == 0;
  }
  // Replay windows logged since `from`, as table id and 1 for an opening, 0 for a closing.
  static std::vector<std::pair<uint32_t, int>> windows(size_t from) {
    std::vector<std::pair<uint32_t, int>> out;
    for (size_t i = from; i < hostos_npuobj_ctl_log_size(); i++) {
      hostos_npuobj_call c{};
      if (hostos_npuobj_ctl_log_entry(i, &c) != 0) break;
      if (c.oper == HOSTOS_NPUOBJ_REPLAY_START || c.oper == HOSTOS_NPUOBJ_REPLAY_END)
        out.emplace_back(c.table_id, c.oper == HOSTOS_NPUOBJ_REPLAY_START ? 1 : 0);
    }
    return out;
  }
  static std::vector<std::pair<uint32_t, int>> both_windows() {
    std::vector<std::pair<uint32_t, int>> out;
    for (int open : {1, 0})
      for (uint32_t t : {DPA_TABLE_ID_EXTLIF, DPA_TABLE_ID_L2PORT, DPA_TABLE_ID_L2INTF, DPA_TABLE_ID_L3INTF,
                         DPA_TABLE_ID_FHRP})
        out.emplace_back(t, open);
    return out;
  }

  const eth_ea_plat_ops_type *ops_ = nullptr;
  eth_ea_plat_conn_h_type conn_ = nullptr;
};

TEST_F(ReplayHost, WhatTheHostSendsAgainStaysAndTheRestIsSwept) {
  card();
  restart();
  const size_t log = hostos_npuobj_ctl_log_size();
  EXPECT_EQ(0u, replay(HOSTOS_ETHEA_REPLAY_START));
  const auto *flag = static_cast<const uint32_t *>(hostos_ethea_sym("REPLAY_FLAG"));
  ASSERT_NE(nullptr, flag);
  EXPECT_EQ(1u, *flag);
  // The host sends the port and one of its sub-interfaces again; the L3 port and the other one it no longer has.
  create(1, {{kPort, port_desc()}});
  create(2, {{kSubA, sub_desc(10)}});
  const size_t pm = hostos_portmapper_sent();
  EXPECT_EQ(0u, replay(HOSTOS_ETHEA_REPLAY_END));
  EXPECT_EQ(0u, *flag);

  EXPECT_EQ((std::vector<std::pair<uint8_t, uint32_t>>{{15, kSubB}, {12, kL3Port}}), vlanea_world::pm_records_since(pm))
      << "stale interfaces in handle order";
  EXPECT_FALSE(has(DPA_TABLE_ID_L2INTF, kSubB));
  EXPECT_FALSE(in_pidb(kSubB));
  EXPECT_FALSE(has(DPA_TABLE_ID_L2PORT, kL3Port));
  EXPECT_FALSE(has(DPA_TABLE_ID_L3INTF, kL3Port));
  EXPECT_TRUE(has(DPA_TABLE_ID_L2INTF, kSubA));
  EXPECT_TRUE(in_pidb(kSubA));
  EXPECT_TRUE(has(DPA_TABLE_ID_L2PORT, kPort));
  EXPECT_TRUE(has(DPA_TABLE_ID_L3INTF, kPort));
  EXPECT_EQ(both_windows(), windows(log));
}

TEST_F(ReplayHost, StartAndEndInOneNotificationSweepsEverythingNotReplayedBefore) {
  const int before = hostos_npuobj_ctl_snapshot();
  card();
  restart();
  const size_t log = hostos_npuobj_ctl_log_size();
  const size_t pm = hostos_portmapper_sent();
  EXPECT_EQ(0u, replay(HOSTOS_ETHEA_REPLAY_START | HOSTOS_ETHEA_REPLAY_END_ALT));
  auto sent = vlanea_world::pm_records_since(pm);
  std::sort(sent.begin(), sent.end());
  EXPECT_EQ((std::vector<std::pair<uint8_t, uint32_t>>{{12, kPort}, {12, kL3Port}, {15, kSubA}, {15, kSubB}}), sent);
  for (uint32_t ifh : {kSubA, kSubB}) EXPECT_FALSE(has(DPA_TABLE_ID_L2INTF, ifh)) << std::hex << ifh;
  for (uint32_t ifh : {kPort, kL3Port}) EXPECT_FALSE(has(DPA_TABLE_ID_L2PORT, ifh)) << std::hex << ifh;
  EXPECT_EQ(both_windows(), windows(log));
  // Nothing any of them owned stays behind (extended LIFs included).
  EXPECT_EQ("", vlanea_world::store_diff(before));
}

TEST_F(ReplayHost, EndWithoutStartTouchesNothing) {
  card();
  const int snap = hostos_npuobj_ctl_snapshot();
  const size_t pm = hostos_portmapper_sent(), log = hostos_npuobj_ctl_log_size();
  EXPECT_EQ(0u, replay(HOSTOS_ETHEA_REPLAY_END));
  std::vector<char> diff(4096);
  EXPECT_EQ(0, hostos_npuobj_ctl_diff(snap, diff.data(), diff.size()));
  EXPECT_STREQ("", diff.data());
  EXPECT_TRUE(vlanea_world::pm_records_since(pm).empty());
  const auto all = both_windows();
  const std::vector<std::pair<uint32_t, int>> closed(all.begin() + 5, all.end());
  EXPECT_EQ(closed, windows(log));
}

// A sub-interface the host no longer has goes with every VLAN range it made, after a killed agent's second life
// as after an orderly restart.
TEST_F(ReplayHost, ASweptSubInterfaceTakesItsRangesAlong) {
  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "killed" : "restarted");
    const int snap = hostos_npuobj_ctl_snapshot();
    const uint32_t port = killed ? kL3Port : kPort, a = port + 1, b = port + 2;
    ASSERT_EQ(0, vlanea_world::port(port, 0, killed ? 2 : 1, 0x1));
    create(1, {{port, port_desc()}});
    ASSERT_EQ(0, vlanea_world::child(a, port));
    ASSERT_EQ(0, vlanea_world::child(b, port));
    auto da = ranged(10, {{100, 200}}), db = ranged(20, {{300, 400}, {500, 600}});
    da.parent = db.parent = port;
    create(2, {{a, da}, {b, db}});
    ASSERT_EQ(3u, vlanea_world::range_objects().size());
    replay_after(killed, port, {{a, da}});
    EXPECT_FALSE(has(DPA_TABLE_ID_L2INTF, b));
    EXPECT_EQ((std::vector<vlanea_world::range_obj>{{port, 100, 200, 0, a}}), vlanea_world::range_objects());
    // What is left is exactly what the port and its one sub-interface hold.
    remove(2, {{a, da}});
    remove(1, {{port, port_desc()}});
    EXPECT_EQ("", vlanea_world::store_diff(snap));
  }
}

// A sub-interface sent again with other ranges than it had keeps only those it now asks for: the same ranges stay,
// changed ones are replaced, dropped ones go, and its later delete with the new record leaves none behind.
TEST_F(ReplayHost, ReplayedRangesFollowTheNewRecord) {
  struct row {
    const char *what;
    std::vector<eth_vlan_range_type> before, after;
  };
  const row rows[] = {
      {"the same ranges", {{100, 200}}, {{100, 200}}},
      {"another range", {{300, 400}}, {{450, 460}}},
      {"no range any more", {{500, 600}}, {}},
      {"one kept, one replaced", {{700, 800}, {900, 1000}}, {{700, 800}, {1100, 1200}}},
      {"a range where there was none", {}, {{1300, 1400}}},
  };
  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "killed" : "restarted");
    const int snap = hostos_npuobj_ctl_snapshot();
    const uint32_t port = killed ? kL3Port : kPort;
    ASSERT_EQ(0, vlanea_world::port(port, 0, killed ? 2 : 1, 0x1));
    create(1, {{port, port_desc()}});
    std::vector<std::pair<uint32_t, hostos::ethea::policy_desc>> before, after;
    std::vector<vlanea_world::range_obj> wanted;
    uint32_t sub = port;
    for (const row &r : rows) {
      sub++;
      ASSERT_EQ(0, vlanea_world::child(sub, port));
      auto b = ranged(static_cast<uint16_t>(sub & 0xff), r.before), a = ranged(static_cast<uint16_t>(sub & 0xff), r.after);
      b.parent = a.parent = port;
      before.emplace_back(sub, b);
      after.emplace_back(sub, a);
      for (const eth_vlan_range_type &v : r.after) wanted.push_back({port, v.low, v.high, 0, sub});
    }
    create(2, before);
    replay_after(killed, port, after);
    auto got = vlanea_world::range_objects();
    const auto order = [](const vlanea_world::range_obj &x, const vlanea_world::range_obj &y) {
      return x.low < y.low;
    };
    std::sort(got.begin(), got.end(), order);
    std::sort(wanted.begin(), wanted.end(), order);
    EXPECT_EQ(wanted, got);
    remove(2, after);
    remove(1, {{port, port_desc()}});
    EXPECT_TRUE(vlanea_world::range_objects().empty());
    EXPECT_EQ("", vlanea_world::store_diff(snap));
  }
}

}  // namespace replay_host_cases
