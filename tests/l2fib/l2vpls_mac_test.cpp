// Bridge MACs through the bridging service's MAC slot as the core calls it: the MAC context after each action,
// the hardware calls with their working records, the MAC event log, the replay and its refresh timer on the
// virtual clock, and the walk callbacks.
#include <time.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hostos/clock/clock.h"
#include "hostos/platform/platform_ctl.h"
#include "hostos/procmgr/procmgr_ctl.h"
#include "hostos/sim/l2fib/l2fib_ctl.h"
#include "hostos/sim/l2hal/l2hal_ctl.h"
#include "l2fib/l2fib_ctx.h"
#include "l2fib/l2fib_engine.h"
#include "l2fib/l2fib_mac.h"
#include "l2fib/l2fib_types.h"
#include "l2fib_child.h"
#include "l2vpls_support.h"
#include "tests/support/hostos_test.h"

namespace vpls_mac_test {

namespace l2 = hostos::l2fib;
namespace hal = hostos::l2hal;
using namespace l2fib;
using l2test::sym;

constexpr uint32_t kMacFail = 0x4b62f000u, kMacSlot = 8, kBd = 7, kMacXid = 0x2345, kBpPort = 0x124;
constexpr uint8_t kAddr[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

using l2vpls::start;

// One MAC of bridge 7 behind a bridge port of the given kind.
struct mac_world {
  void *brg, *bp_obj, *seg, *mac, *nh_obj;
  dnx_l2fib_brg_ctx_type *bridge;
  dnx_l2fib_bport_ctx_type *bp;
  dnx_l2fib_mac_ctx_type *ctx;
  mac_info_rec info;
};

void set_info(mac_world &w) { l2::builder::set_block(w.mac, 192, &w.info, sizeof w.info); }

mac_world make_mac(uint32_t base, uint32_t kind, uint32_t mac_flags, uint32_t static_cfg) {
  mac_world w{};
  w.brg = l2::builder::object(OBJ_BRIDGE, base);
  w.bridge = l2vpls::pd<dnx_l2fib_brg_ctx_type>(OBJ_BRIDGE, w.brg);
  w.bridge->bridge_id = kBd;
  w.bp_obj = l2::builder::object(OBJ_BRIDGE_PORT, base + 1);
  l2::builder::parent(w.bp_obj, w.brg);
  w.seg = l2::builder::object(kind == 2 ? OBJ_ATOM : OBJ_AC, base + 2);
  l2::builder::seg1(w.bp_obj, w.seg);
  w.bp = l2vpls::pd<dnx_l2fib_bport_ctx_type>(OBJ_BRIDGE_PORT, w.bp_obj);
  w.bp->state = 2;
  l2::builder::set32(w.bp_obj, 124, kBpPort);
  l2::builder::set32(w.bp_obj, 121, kind);
  w.nh_obj = l2::builder::object(OBJ_NHOP, base + 3);
  w.mac = l2::builder::object(OBJ_BRIDGE_MAC, base + 4);
  l2::builder::parent(w.mac, w.brg);
  l2::builder::parent(w.mac, w.bp_obj);
  for (uint32_t f : {173u, 131u, 137u, 175u, 176u}) l2::builder::set32(w.mac, f, 0);
  l2::builder::set32(w.mac, 129, kMacXid);
  l2::builder::set32(w.mac, 130, kBd);
  l2::builder::set32(w.mac, 133, 1);
  l2::builder::set32(w.mac, 134, static_cfg);
  l2::builder::set_block(w.mac, 128, kAddr, 6);
  w.info.flags = mac_flags;
  w.info.port = 0x640;
  w.info.label = 0x7201;
  w.info.nhop = w.nh_obj;
  set_info(w);
  w.ctx = l2vpls::pd<dnx_l2fib_mac_ctx_type>(OBJ_BRIDGE_MAC, w.mac);
  return w;
}

uint32_t mac(uint32_t action, void *o) {
  return l2::driver_call(L2FIB_SVC_VPLS, kMacSlot, OBJ_BRIDGE_MAC, action, o);
}

// CREATE by bridge-port kind, MAC flags, static_cfg and node role: the answer, the create flag handed to the layer
// and the MAC context after it.
LC_CHILD(vpls_mac_create_table) {
  CHILD_CHECK(start());
  struct row {
    const char *what;
    uint32_t kind, flags, static_cfg;
    bool rp_dp;
    uint32_t rc, create;
    uint8_t dest;
    uint32_t port;
  };
  const uint32_t b6 = MAC_F_BIT6, b7 = MAC_F_BIT7, b8 = MAC_F_LOCAL;
  const row rows[] = {
      {"AC bit 7", 1, b7, 0, false, 0, 1, 0, 0x640},
      {"AC static", 1, b7, 1, false, 0, 1, 0, kBpPort},
      {"AC bit 6 on an RP with data path", 1, b6, 1, true, 0, 1, 0, 0x640},
      {"AC bit 6 elsewhere, local", 1, b6 | b8, 0, false, 0, 0, MAC_DEST_LOCAL, 0x640},
      {"PW bits 6 and 7", 2, b6 | b7, 0, false, 0, 1, 0, 0},
      {"PW bit 6 elsewhere", 2, b6, 0, false, 0, 0, 0, 0},
      {"EVPN local port", 4, b8, 0, false, 0, 0, MAC_DEST_LOCAL, 0x640},
      {"EVPN static", 5, b8, 1, false, ERR_ARG_OR_STATE, 0, 0, 0},
      {"EVPN without destination", 5, 0, 0, false, 22, 0, 0, 0},
      {"other kind", 3, b7, 0, false, ERR_NOT_HANDLED, 0, 0, 0},
  };
  uint32_t base = 100;
  for (const row &r : rows) {
    hostos_l2hal_ctl_reset();
    hostos_platform_set("rp_dp", r.rp_dp ? "1" : "0");
    mac_world w = make_mac(base, r.kind, r.flags, r.static_cfg);
    base += 10;
    const uint32_t rc = mac(ACT_CREATE, w.mac);
    if (rc != r.rc) std::fprintf(stderr, "%s: 0x%x\n", r.what, rc);
    CHILD_CHECK(rc == r.rc);
    const auto creates = hal::calls("dnx_l2fib_hal_vpls_mac_create");
    if (r.rc != 0) {
      CHILD_CHECK(creates.empty() && (w.ctx->flags & MACC_STATE) == 0);
      continue;
    }
    CHILD_CHECK(creates.size() == 1 && creates[0].args[5].value == r.create);
    const l2fib_bridge_mac sent = [&] {
      l2fib_bridge_mac m{};
      std::memcpy(&m, creates[0].args[3].snapshot.data(), sizeof m);
      return m;
    }();
    CHILD_CHECK(sent.xid == kMacXid && sent.bd_id == kBd && std::memcmp(sent.mac, kAddr, 6) == 0 &&
                sent.bp_kind == r.kind && sent.bp_port == kBpPort && sent.bridge == w.bridge && sent.bport == w.bp &&
                sent.seg != nullptr && sent.pd == w.ctx);
    CHILD_CHECK(mac_state(w.ctx->flags) == MACC_PROGRAMMED && (w.ctx->flags & MACC_IN_USE) == 1 &&
                ((w.ctx->flags & MACC_KIND) >> 9) == r.kind &&
                ((w.ctx->flags & MACC_STATIC) != 0) == (r.static_cfg != 0) && w.ctx->bd_word == kBd);
    CHILD_CHECK(w.ctx->dest_type == r.dest && w.ctx->port == r.port);
  }
  hostos_platform_set("rp_dp", "0");
  l2::driver_stop();
  return 0;
}

// Nothing to program, a PW not bound, BVI MACs, the EVPN label and LDI, info and count.
LC_CHILD(vpls_mac_special_cases) {
  CHILD_CHECK(start());
  mac_world w = make_mac(100, 1, MAC_F_BIT7, 0);
  l2::builder::set32(w.mac, 133, 0);
  const uint32_t counter = dnx_l2fib_global_ctx.trans_id;
  CHILD_CHECK(mac(ACT_CREATE, w.mac) == 0);
  const dnx_l2fib_mac_ctx_type zero{};
  CHILD_CHECK(std::memcmp(w.ctx, &zero, sizeof zero) == 0 && dnx_l2fib_global_ctx.trans_id == counter);

  mac_world p = make_mac(200, 2, MAC_F_BIT7, 0);
  p.bp->state = 1;
  CHILD_CHECK(mac(ACT_CREATE, p.mac) == 11 && (p.ctx->flags & MACC_STATE) == 0);
  CHILD_CHECK(hal::calls("dnx_l2fib_hal_vpls_mac_create").empty());

  mac_world b = make_mac(300, 1, MAC_F_BIT7, 0);
  l2::builder::set32(b.mac, 176, 1);
  CHILD_CHECK(mac(ACT_CREATE, b.mac) == ERR_NO_PARENT);
  b.bridge->flags |= 1u << 25;
  CHILD_CHECK(mac(ACT_CREATE, b.mac) == 0);
  CHILD_CHECK(hal::calls("dnx_l2fib_hal_vpls_mac_create").back().args[5].value == 0);
  l2::builder::set32(b.mac, 175, 1);
  CHILD_CHECK(mac(ACT_MODIFY, b.mac) == 0);
  const auto bvi = hal::calls("dnx_l2fib_hal_update_bvi_mac");
  CHILD_CHECK(bvi.size() == 1 && bvi[0].args[0].block == b.bridge && bvi[0].args[2].value == ACT_MODIFY &&
              std::memcmp(bvi[0].args[1].snapshot.data(), kAddr, 6) == 0);

  // EVPN remote by port value: the label, then the nexthop's keys; not bound: zero keys.
  mac_world e = make_mac(400, 5, MAC_F_SRV6, 0);
  e.info.word0 = MAC_INFO_REMOTE_PORT;
  set_info(e);
  auto *nh = l2vpls::pd<dnx_l2fib_nhop_ctx_type>(OBJ_NHOP, e.nh_obj);
  nh->state = 2;
  nh->num_paths = 0x203;
  nh->ipv4_addr = 0x0b000001;
  std::memset(nh->ecd_hfec_key.bytes, 0xec, 12);
  CHILD_CHECK(mac(ACT_CREATE, e.mac) == 0);
  uint8_t ecd[12];
  std::memset(ecd, 0xec, 12);
  CHILD_CHECK(e.ctx->dest_type == MAC_DEST_EVPN_REMOTE && std::memcmp(e.ctx->fec_key, ecd, 12) == 0 &&
              (e.ctx->ecd & 1) == 1 && e.ctx->paths == 0x03 && e.ctx->ipv4 == 0x0b000001 &&
              (e.ctx->flags & MACC_SRV6) != 0);
  // SRv6 without an ECD key: the IPv6 key, bit 0 of byte 76 cleared.
  std::memset(nh->ecd_hfec_key.bytes, 0, 12);
  std::memset(nh->ipv6_fec_key.bytes, 0x66, 12);
  CHILD_CHECK(mac(ACT_MODIFY, e.mac) == 0);
  CHILD_CHECK(e.ctx->ipv6_fec_key[0] == 0x66 && (e.ctx->ecd & 1) == 0);
  nh->state = 1;
  CHILD_CHECK(mac(ACT_MODIFY, e.mac) == 0);
  CHILD_CHECK(e.ctx->ipv6_fec_key[0] == 0 && e.ctx->fec_key[0] == 0);

  CHILD_CHECK(mac(ACT_MAC_INFO, w.mac) == 0);
  hal::script("dnx_l2fib_hal_vpls_mac_count", 42);
  CHILD_CHECK(mac(ACT_MAC_COUNT, w.mac) == 42);
  char text[16];
  sym<void (*)(const uint8_t *, char *)>("dnx_l2fib_macstring")(kAddr, text);
  CHILD_CHECK(std::string(text) == "0011.2233.4455");
  l2::driver_stop();
  return 0;
}

// MODIFY of a static MAC that became dynamic: delete first, re-create, no move; DELETE refused keeps state 1; the
// event log hears create (8), modify (9) and delete (10).
LC_CHILD(vpls_mac_modify_delete) {
  CHILD_CHECK(start());
  mac_event_log_debugging = 1;
  mac_world w = make_mac(100, 1, MAC_F_BIT7, 1);
  CHILD_CHECK(mac(ACT_CREATE, w.mac) == 0 && (w.ctx->flags & MACC_STATIC) != 0);
  l2::builder::set32(w.mac, 134, 0);
  CHILD_CHECK(mac(ACT_MODIFY, w.mac) == 0);
  const auto log = hal::log();
  std::vector<std::string> order;
  for (const auto &c : log)
    if (c.name.find("vpls_mac") != std::string::npos) order.push_back(c.name);
  CHILD_CHECK((order == std::vector<std::string>{"dnx_l2fib_hal_vpls_mac_create", "dnx_l2fib_hal_vpls_mac_delete",
                                                 "dnx_l2fib_hal_vpls_mac_create"}));
  CHILD_CHECK(hal::calls("dnx_l2fib_hal_vpls_mac_delete")[0].args[0].value == ACT_MODIFY);
  CHILD_CHECK((w.ctx->flags & MACC_STATIC) == 0 && mac_state(w.ctx->flags) == MACC_PROGRAMMED);
  CHILD_CHECK(w.ctx->port == 0x640);
  // Dynamic before: the move follows.
  CHILD_CHECK(mac(ACT_MODIFY, w.mac) == 0 && hal::calls("dnx_l2fib_hal_vpls_mac_move_modify").size() == 1);
  hal::script("dnx_l2fib_hal_vpls_mac_delete", kMacFail);
  CHILD_CHECK(mac(ACT_DELETE, w.mac) == kMacFail && mac_state(w.ctx->flags) == MACC_PROGRAMMED);
  hal::script("dnx_l2fib_hal_vpls_mac_delete", 0);
  CHILD_CHECK(mac(ACT_DELETE, w.mac) == 0 && mac_state(w.ctx->flags) == MACC_DELETED);
  // Each call's row: the MAC in three groups, the previous and the new transaction id.
  const auto rcvd = l2test::points("dnx-l2fib/vpls/events", 575);
  CHILD_CHECK(rcvd.size() == 5 && rcvd[0].words[5] == 0);
  CHILD_CHECK(rcvd[4].words == (std::vector<uint64_t>{OBJ_BRIDGE_MAC, ACT_DELETE, 0x0011, 0x2233, 0x4455,
                                                      rcvd[3].words[6], w.ctx->trans_id}));
  const auto events = l2::drain_mac_events();
  std::vector<std::pair<uint32_t, uint32_t>> seen;  // type, result
  for (const auto &e : events) {
    mac_log_rec r{};
    std::memcpy(&r, e.data(), sizeof r);
    CHILD_CHECK(std::memcmp(r.mac, kAddr, 6) == 0 && r.entry.xcid == kBd && r.entry.vsi == (kMacXid & 0xffff) &&
                r.entry.is_pw == 0);
    seen.emplace_back(r.entry.event, r.entry.result);
  }
  CHILD_CHECK((seen == std::vector<std::pair<uint32_t, uint32_t>>{{8, 0}, {9, 0}, {9, 0}, {10, kMacFail}, {10, 0}}));
  mac_event_log_debugging = 0;
  l2::driver_stop();
  return 0;
}

uint32_t word_at(const std::vector<uint8_t> &bytes, size_t off) {
  uint32_t v = 0;
  std::memcpy(&v, bytes.data() + off, 4);
  return v;
}

// Replay-end messages (23) queued for the PI side: second argument 1, no bridge, no key, no MAC.
uint32_t replay_end_msgs() {
  uint32_t n = 0;
  const uint8_t zero[6] = {};
  for (const auto &m : l2::drain_flush_messages()) {
    if (word_at(m, 4) != 23) continue;
    if (word_at(m, 28) != 1 || word_at(m, 24) != 0 || word_at(m, 40) != 0 || std::memcmp(m.data() + 8, zero, 6) != 0)
      return 99;
    n++;
  }
  return n;
}

// Reasons of the bridge resyncs that reached bridge 7.
std::vector<uint64_t> resync_reasons() {
  std::vector<uint64_t> out;
  for (const auto &r : l2test::points("dnx-l2fib/vpls/events", 451))
    if (r.words.size() >= 2 && r.words[0] == kBd) out.push_back(r.words[1]);
  return out;
}

uint32_t replay_ends() {
  uint32_t n = 0;
  for (const auto &e : l2::drain_mac_events()) {
    mac_log_rec r{};
    std::memcpy(&r, e.data(), sizeof r);
    if (r.entry.event == 22 && r.entry.flags == 1) n++;
  }
  return n;
}

// The replay: at once on a first start; after a respawn from the refresh timer, 360 s later on the virtual clock.
LC_CHILD(vpls_mac_replay) {
  hostos_clock_set_virtual(1);
  CHILD_CHECK(start());
  mac_event_log_debugging = 1;
  mac_world w = make_mac(100, 1, MAC_F_BIT7, 0);
  l2::drain_flush_messages();
  hostos_procmgr_ctl_set_respawn_count(1);
  // The PI side hears 23; the log has the queue's record of it and the replay end's own.
  CHILD_CHECK(mac(ACT_MAC_TBL_REPLAY, w.mac) == 0 && replay_ends() == 2 && replay_end_msgs() == 1);
  CHILD_CHECK(resync_reasons().empty());
  hostos_procmgr_ctl_set_respawn_count(2);
  // Without an event manager the timer cannot be attached: refused, no replay end.
  void *evm = dnx_l2fib_global_ctx.evm;
  dnx_l2fib_global_ctx.evm = nullptr;
  const uint32_t no_timer = mac(ACT_MAC_TBL_REPLAY, w.mac);
  dnx_l2fib_global_ctx.evm = evm;
  CHILD_CHECK(no_timer == ERR_TIMER && replay_ends() == 0);
  CHILD_CHECK(mac(ACT_MAC_TBL_REPLAY, w.mac) == 0 && replay_ends() == 0 && replay_end_msgs() == 0);
  CHILD_CHECK(resync_reasons() == std::vector<uint64_t>{2});
  hostos_clock_advance_ms(359000);
  l2::driver_run([] {});
  CHILD_CHECK(replay_ends() == 0 && replay_end_msgs() == 0);
  hostos_clock_advance_ms(1000);
  // The pulse reaches the core's manager on its own thread: wait for it a bounded while.
  uint32_t ends = 0;
  for (int i = 0; i < 200 && ends < 2; i++) {
    l2::driver_run([] {});
    ends += replay_ends();
    if (ends < 2) {
      const timespec pause{0, 5000000};
      nanosleep(&pause, nullptr);
    }
  }
  CHILD_CHECK(ends == 2 && replay_end_msgs() == 1);
  CHILD_CHECK((resync_reasons() == std::vector<uint64_t>{2, 3}));
  l2::driver_stop();
  mac_event_log_debugging = 0;
  hostos_clock_set_virtual(0);
  return 0;
}

// The PI side hears 18 for a programmed MAC and 19 for a delete, refused or not, only on an RP with data path and
// only for MACs whose flags bits 6-7 are 01: bridge 7, the MAC, second argument 1, no key.
LC_CHILD(vpls_mac_pi_messages) {
  CHILD_CHECK(start());
  struct row {
    const char *what;
    bool rp_dp;
    uint32_t flags;
    bool heard;
  };
  const row rows[] = {
      {"bit 6 on an RP with data path", true, MAC_F_BIT6, true},
      {"bits 6 and 7 on an RP with data path", true, MAC_F_BIT6 | MAC_F_BIT7, false},
      {"bit 6 elsewhere", false, MAC_F_BIT6, false},
  };
  uint32_t base = 100;
  for (const row &r : rows) {
    hostos_l2hal_ctl_reset();
    hostos_platform_set("rp_dp", r.rp_dp ? "1" : "0");
    mac_world w = make_mac(base, 1, r.flags, 1);
    base += 10;
    l2::drain_flush_messages();
    CHILD_CHECK(mac(ACT_CREATE, w.mac) == 0);
    hal::script("dnx_l2fib_hal_vpls_mac_delete", kMacFail);
    CHILD_CHECK(mac(ACT_DELETE, w.mac) == kMacFail);
    hal::script("dnx_l2fib_hal_vpls_mac_delete", 0);
    CHILD_CHECK(mac(ACT_DELETE, w.mac) == 0);
    std::vector<uint32_t> ops;
    for (const auto &m : l2::drain_flush_messages()) {
      CHILD_CHECK(word_at(m, 24) == kBd && word_at(m, 28) == 1 && word_at(m, 40) == 0 &&
                  std::memcmp(m.data() + 8, kAddr, 6) == 0);
      ops.push_back(word_at(m, 4));
    }
    if (ops != (r.heard ? std::vector<uint32_t>{18, 19, 19} : std::vector<uint32_t>{}))
      std::fprintf(stderr, "%s: %zu messages\n", r.what, ops.size());
    CHILD_CHECK(ops == (r.heard ? std::vector<uint32_t>{18, 19, 19} : std::vector<uint32_t>{}));
  }
  l2::driver_stop();
  return 0;
}

// Walks: the nexthop walk re-runs MODIFY for programmed MACs and stores a failure; the L2FRR walk stops at an
// EVPN MAC pointing at a local port.
LC_CHILD(vpls_mac_walks) {
  CHILD_CHECK(start());
  using walk_fn = uint32_t (*)(uint32_t, void *, void *, uint32_t *);
  auto nhop_walk = sym<walk_fn>("dnx_l2fib_nhop_mac_walk_cb");
  auto l2frr_walk = sym<walk_fn>("dnx_l2fib_l2frr_mac_walk_cb");
  mac_world w = make_mac(100, 1, MAC_F_BIT7, 0);
  struct {
    uint8_t rsv[40];
    uint32_t failure;
    uint32_t pad;
  } data{};
  uint32_t answer = 9;
  uint32_t rc = 1;
  l2::driver_run([&] { rc = nhop_walk(OBJ_BRIDGE_MAC, w.mac, &data, &answer); });
  CHILD_CHECK(rc == 0 && hal::calls("dnx_l2fib_hal_vpls_mac_create").empty());
  CHILD_CHECK(mac(ACT_CREATE, w.mac) == 0);
  l2::driver_run([&] { rc = nhop_walk(OBJ_BRIDGE_MAC, w.mac, &data, &answer); });
  CHILD_CHECK(rc == 0 && hal::calls("dnx_l2fib_hal_vpls_mac_create").size() == 2);
  CHILD_CHECK(hal::calls("dnx_l2fib_hal_vpls_mac_create")[1].args[0].value == ACT_MODIFY);
  hal::script("dnx_l2fib_hal_vpls_mac_create", kMacFail);
  l2::driver_run([&] { rc = nhop_walk(OBJ_BRIDGE_MAC, w.mac, &data, &answer); });
  CHILD_CHECK(rc == kMacFail && data.failure == kMacFail && answer == 1);
  l2::driver_run([&] { rc = nhop_walk(OBJ_BRIDGE_MAC, w.mac, nullptr, &answer); });
  CHILD_CHECK(rc == ERR_ARG_OR_STATE);

  answer = 9;
  l2::driver_run([&] { rc = l2frr_walk(OBJ_BRIDGE_MAC, w.mac, nullptr, &answer); });
  CHILD_CHECK(rc == 0 && answer == 0);
  w.info.flags = MAC_F_LOCAL;
  set_info(w);
  l2::driver_run([&] { rc = l2frr_walk(OBJ_BRIDGE_MAC, w.mac, nullptr, &answer); });
  CHILD_CHECK(rc == 0 && answer == 2);
  l2::driver_stop();
  return 0;
}

}  // namespace vpls_mac_test

class L2VplsMac : public lctest::HostosTest {};
TEST_F(L2VplsMac, CreateByPortKindFlagsAndRole) { EXPECT_EQ(0, lctest::run_child("vpls_mac_create_table")); }
TEST_F(L2VplsMac, NothingToProgramBviEvpnInfoCount) { EXPECT_EQ(0, lctest::run_child("vpls_mac_special_cases")); }
TEST_F(L2VplsMac, StaticBecomesDynamicAndDeletes) { EXPECT_EQ(0, lctest::run_child("vpls_mac_modify_delete")); }
TEST_F(L2VplsMac, ReplayEndsAtOnceOrFromTheTimer) { EXPECT_EQ(0, lctest::run_child("vpls_mac_replay")); }
TEST_F(L2VplsMac, PiSideHearsUpdatesAndDeletes) { EXPECT_EQ(0, lctest::run_child("vpls_mac_pi_messages")); }
TEST_F(L2VplsMac, NexthopAndL2frrWalks) { EXPECT_EQ(0, lctest::run_child("vpls_mac_walks")); }
