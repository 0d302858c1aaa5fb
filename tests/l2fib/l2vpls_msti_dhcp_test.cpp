// Spanning-tree instances and DHCP bindings through the bridging service's slots, as the core calls them, with the
// hardware-abstraction recorder answering as the real layer does unless a case scripts a refusal.
#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hostos/debug/debug_ctl.h"
#include "hostos/platform/platform_ctl.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/l2fib/l2fib_ctl.h"
#include "hostos/sim/l2hal/l2hal_ctl.h"
#include "hostos/syslog/syslog_ctl.h"
#include "l2fib/l2fib_ctx.h"
#include "l2fib/l2fib_msti_dhcp.h"
#include "l2fib/l2fib_types.h"
#include "l2fib_child.h"
#include "l2vpls_support.h"
#include "tests/support/hostos_test.h"

namespace vpls_msti_dhcp_test {

namespace l2 = hostos::l2fib;
namespace hal = hostos::l2hal;
using namespace l2fib;
using l2test::sym;

constexpr const char *kEvents = "dnx-l2fib/vpls/events", *kErrors = "dnx-l2fib/vpls/errors";
// The expected debug texts spell this value out as rc:0x4b62f000(, so changing it means changing
// those strings too.
constexpr uint32_t kRefused = 0x4b62f000u;
constexpr unsigned kMstiSlot = 13, kDhcpSlot = 20, kDhcpShowSlot = 32;

using l2vpls::prints_with;
using l2vpls::start;

// The recorder keeps its calls for the whole case and counts refused ones as well, so expected
// numbers are totals up to that point.
size_t n_calls(const char *name) { return hal::calls(name).size(); }

// Copies the recorded bytes into a zeroed T. A snapshot shorter than T leaves the tail zero and a
// longer one is cut off, so a size mismatch passes silently here; callers that care compare
// snapshot.size() themselves. T must be trivially copyable.
template <class T>
T rec_of(const hal::arg &a) {
  T t{};
  std::memcpy(&t, a.snapshot.data(), std::min(sizeof t, a.snapshot.size()));
  return t;
}

// Counts over everything logged so far, not just since the last look; a caller interested in one
// step takes the difference of two counts.
size_t syslogs(const char *mnemonic, int severity) {
  size_t n = 0;
  for (size_t i = 0; i < syslog_ctl_count(); i++) {
    syslog_ctl_msg m{};
    if (syslog_ctl_get(i, &m) == 0 && std::strcmp(m.mnemonic, mnemonic) == 0 && m.severity == severity) n++;
  }
  return n;
}

// ---- Spanning-tree instances ----

constexpr uint32_t kMainIfh = 0x1a0, kMstiId = 9;

// Most fields carry their own number as value (148 holds 0x148), so a field landing in the wrong
// place of the record shows at once. Field 224 has bits in both 32-bit halves, 0x22400 and 0x224,
// so losing either half shows too.
void *make_msti(uint32_t id, uint32_t ifh, uint32_t flags) {
  void *o = l2::builder::object(OBJ_MSTI_MAIN_PORT, id);
  l2::builder::set32(o, 148, 0x148);
  l2::builder::set32(o, 149, 0x149);
  l2::builder::set32(o, 150, kMstiId);
  l2::builder::set32(o, 151, 0x151);
  l2::builder::set32(o, 152, flags);
  l2::builder::set32(o, 153, ifh);
  l2::builder::set64(o, 224, 0x2240000000224ull);
  l2::builder::set32(o, 231, 0x231);
  l2::builder::set32(o, 232, 0x232);
  return o;
}

// Points into the live block, not a copy: a pointer taken before a call shows the state and
// trans_id that the call left behind.
msti_pd_rec *msti_pd(void *o) { return l2vpls::pd<msti_pd_rec>(OBJ_MSTI_MAIN_PORT, o); }

uint32_t msti(uint32_t action, void *o) {
  return l2::driver_call(L2FIB_SVC_VPLS, kMstiSlot, OBJ_MSTI_MAIN_PORT, action, o);
}

// A refused create leaves an instance the layer never made: only the learn restart reaches the layer after it.
LC_CHILD(vpls_msti_refused_create) {
  CHILD_CHECK(start());
  void *o = make_msti(1, kMainIfh, 0);
  msti_pd_rec *pd = msti_pd(o);
  // The count starts at 1 and runs per function, so this hits the very first create.
  hal::script_nth("dnx_l2fib_hal_vpls_msti_create", 1, kRefused);
  CHILD_CHECK(msti(ACT_CREATE, o) == kRefused);
  // State 0 is what keeps the later modify and flushes away from the layer.
  CHILD_CHECK(pd->state == 0);
  const hal::call c = hal::calls("dnx_l2fib_hal_vpls_msti_create").at(0);
  // Every field lands at its place of the 56-byte record; the record's PD word and the context are the PD block.
  const msti_pi_rec r = rec_of<msti_pi_rec>(c.args[1]);
  // The size is checked apart from the fields because rec_of would hide a shorter or longer
  // record.
  CHILD_CHECK(c.args[1].snapshot.size() == 56 && c.args[0].value == reinterpret_cast<uint64_t>(o));
  CHILD_CHECK(r.pd == pd && r.word148 == 0x148 && r.word149 == 0x149 && r.msti_id == kMstiId &&
              r.word151 == 0x151 && r.flags == 0 && r.main_port_ifh == kMainIfh &&
              r.value224 == 0x2240000000224ull && r.word231 == 0x231 && r.word232 == 0x232);
  CHILD_CHECK(c.args[2].block == pd && c.args[3].value == ACT_CREATE);
  // The ids below are compared relative to this one, so the case does not depend on how many were
  // drawn before it.
  const uint32_t first = pd->trans_id;

  // All three answer 0 although nothing was done: to the core, an instance that was never created
  // is no failure.
  for (uint32_t a : {ACT_MODIFY, ACT_MAC_FLUSH, ACT_MAC_FLUSH_FLOOD}) CHILD_CHECK(msti(a, o) == 0);
  CHILD_CHECK(n_calls("dnx_l2fib_hal_vpls_msti_modify") == 0 && n_calls("dnx_l2fib_hal_vpls_msti_flush") == 0 &&
              n_calls("dnx_l2fib_hal_evpn_sfa_mac_flushflood") == 0);
  // The learn restart goes out whatever the state, and its answer is not ours to return.
  hal::script("dnx_l2fib_hal_mac_learn_reenable", kRefused);
  CHILD_CHECK(msti(ACT_MAC_LEARN_RESTART, o) == 0 && n_calls("dnx_l2fib_hal_mac_learn_reenable") == 1);

  // Each call took the next id and traced the one before it (a create shows 0).
  const auto t620 = l2test::points(kErrors, 620);  // the row keeps it with the errors
  // One row for each of the five calls, including the three that were skipped before the layer.
  CHILD_CHECK(t620.size() == 5);
  // Row layout: action, main port, instance id, previous transaction id, new transaction id.
  CHILD_CHECK(t620[0].words == (std::vector<uint64_t>{ACT_CREATE, kMainIfh, kMstiId, 0, first}));
  CHILD_CHECK(t620[1].words == (std::vector<uint64_t>{ACT_MODIFY, kMainIfh, kMstiId, first, first + 1}));
  // The skipped calls draw ids as well. With first = 10, modify takes 11, the flushes 12 and 13,
  // and the restart shows 13 as previous and takes 14.
  CHILD_CHECK(t620[4].words[0] == ACT_MAC_LEARN_RESTART && t620[4].words[3] == first + 3);
  CHILD_CHECK(pd->trans_id == first + 4);
  l2::driver_stop();
  return 0;
}

// A created instance: modify and flushes reach the layer with its answers; a delete leaves state 4 even refused;
// an action the handler does not know is refused without a hardware call.
LC_CHILD(vpls_msti_lifecycle) {
  CHILD_CHECK(start());
  void *o = make_msti(1, kMainIfh, 0);
  msti_pd_rec *pd = msti_pd(o);
  CHILD_CHECK(msti(ACT_CREATE, o) == 0 && pd->state == MSTI_CREATED);
  struct row {
    uint32_t action;
    const char *call;
  };
  const row rows[] = {{ACT_MODIFY, "dnx_l2fib_hal_vpls_msti_modify"},
                      {ACT_MAC_FLUSH, "dnx_l2fib_hal_vpls_msti_flush"},
                      {ACT_MAC_FLUSH_FLOOD, "dnx_l2fib_hal_evpn_sfa_mac_flushflood"}};
  // Each action runs twice, once accepted and once refused, to show that the layer's answer comes
  // back unchanged both ways.
  for (const row &r : rows) {
    CHILD_CHECK(msti(r.action, o) == 0);
    // Call 1 was the accepted one just above, so only the second is refused.
    hal::script_nth(r.call, 2, kRefused);
    CHILD_CHECK(msti(r.action, o) == kRefused);
    const auto calls = hal::calls(r.call);
    CHILD_CHECK(calls.size() == 2 && calls[1].args[3].value == r.action && calls[1].args[2].block == pd);
    CHILD_CHECK(rec_of<msti_pi_rec>(calls[1].args[1]).msti_id == kMstiId);
    // A refusal must not move the state, or the next row's action would be skipped instead of
    // reaching the layer.
    CHILD_CHECK(pd->state == MSTI_CREATED);
  }
  CHILD_CHECK(msti(ACT_BIND, o) == ERR_NOT_HANDLED);
  const auto t622 = l2test::points(kErrors, 622);
  // The row ends with the id of the call that failed. It has to be compared before the delete
  // below, which may move pd->trans_id on.
  CHILD_CHECK(t622.size() == 1 && t622[0].words == (std::vector<uint64_t>{kMainIfh, ERR_NOT_HANDLED, pd->trans_id}));
  // Unlike a refused create, which leaves state 0, a refused delete still moves the state on,
  // while its code goes back to the core.
  hal::script("dnx_l2fib_hal_vpls_msti_delete", kRefused);
  CHILD_CHECK(msti(ACT_DELETE, o) == kRefused && pd->state == MSTI_DELETED);
  // Deleted, the instance is no longer modified.
  CHILD_CHECK(msti(ACT_MODIFY, o) == 0 && n_calls("dnx_l2fib_hal_vpls_msti_modify") == 2);
  l2::driver_stop();
  return 0;
}

// A missing PD block or an unreadable field: the handler's code, nothing programmed.
LC_CHILD(vpls_msti_bad_records) {
  CHILD_CHECK(start());
  void *o = make_msti(1, kMainIfh, 0);
  // Takes the PD block away from an otherwise complete instance, so the missing context is the
  // only thing that can fail.
  l2::builder::empty_pd(o);
  CHILD_CHECK(msti(ACT_CREATE, o) == ERR_NO_AC_CTX);
  const auto t621 = l2test::points(kErrors, 621);
  CHILD_CHECK(t621.size() == 1 && t621[0].id >> 40 == 0x2);

  void *p = make_msti(2, kMainIfh, 0);
  // The key packs the object type into the upper 32 bits and the field number into the lower; 152
  // is the flags field.
  hostos_l2fib_ctl_fail(HOSTOS_L2FIB_OP_FIELD, (uint64_t{OBJ_MSTI_MAIN_PORT} << 32) | 152, static_cast<int>(kRefused),
                        0, 1);
  CHILD_CHECK(msti(ACT_CREATE, p) == kRefused);
  CHILD_CHECK(l2test::points(kErrors, 623).size() == 1);
  // The field failure strikes before a transaction id is drawn, so the block is untouched: both
  // values are still 0.
  CHILD_CHECK(msti_pd(p)->state == 0 && msti_pd(p)->trans_id == 0);
  CHILD_CHECK(n_calls("dnx_l2fib_hal_vpls_msti_create") == 0);
  l2::driver_stop();
  return 0;
}

// G.8032 rings: refused on a second-generation NPU, with the message only where the ring touches this card.
LC_CHILD(vpls_msti_g8032) {
  CHILD_CHECK(start());
  // The same message is expected from two rows in quick succession, so rate limiting must not
  // swallow the second.
  syslog_ctl_set_rate_limit(0);
  constexpr uint32_t kBundleLocal = 0x3000, kBundleRemote = 0x3100, kLocalPort = 0x1c0, kRemotePort = 0x1e0;
  for (uint32_t b : {kBundleLocal, kBundleRemote}) {
    hostos_im_intf i{};
    i.ifh = b;
    // %u prints the handle in decimal: 0x3000 becomes Bundle-Ether12288 and 0x3100 becomes
    // Bundle-Ether12544.
    std::snprintf(i.name, sizeof i.name, "Bundle-Ether%u", b);
    i.im_type = HOSTOS_IM_TYPE_BUNDLE;
    i.is_virtual = 1;
    CHILD_CHECK(hostos_im_add(&i) == 0);
  }
  // The first bundle has one member flagged true and one flagged false, the second only a false
  // one. One flagged member is enough for the message.
  l2::add_bundle(kBundleLocal, 1, {{0x500, 0, false}, {0x540, 0, true}});
  l2::add_bundle(kBundleRemote, 2, {{0x580, 0, false}});
  hostos_platform_set_ifh_local(kLocalPort, 1);
  hostos_platform_set_ifh_local(kRemotePort, 0);
  struct row {
    uint32_t ifh;
    size_t messages;
  };
  // Bundles and plain ports are judged differently, by members and by the port's own locality, so
  // each kind gets a row with the message and one without.
  const row rows[] = {{kBundleLocal, 1}, {kBundleRemote, 0}, {kLocalPort, 1}, {kRemotePort, 0}};
  hostos_platform_set("gen2", "1");
  uint32_t id = 10;
  for (const row &r : rows) {
    const size_t before = syslogs("G8032_J2_CONFIG_ERR", 3);
    void *o = make_msti(id++, r.ifh, MSTI_F_G8032);
    // The refusal is not returned: the core gets 0, and only the untouched PD block, the absent
    // hardware call and perhaps the message tell it from success.
    CHILD_CHECK(msti(ACT_CREATE, o) == 0);
    CHILD_CHECK(syslogs("G8032_J2_CONFIG_ERR", 3) - before == r.messages);
    CHILD_CHECK(msti_pd(o)->state == 0 && msti_pd(o)->trans_id == 0);
  }
  // Must stay ahead of the two creates below, which do reach the layer and would add to this
  // total.
  CHILD_CHECK(n_calls("dnx_l2fib_hal_vpls_msti_create") == 0);
  // A plain spanning-tree instance on the same NPU, and a ring on a first-generation one, are programmed.
  CHILD_CHECK(msti(ACT_CREATE, make_msti(id++, kLocalPort, 0)) == 0);
  hostos_platform_set("gen2", "0");
  CHILD_CHECK(msti(ACT_CREATE, make_msti(id++, kLocalPort, MSTI_F_G8032)) == 0);
  // The two messages are those of the loop's local rows; neither of the last two creates added
  // one.
  CHILD_CHECK(n_calls("dnx_l2fib_hal_vpls_msti_create") == 2 && syslogs("G8032_J2_CONFIG_ERR", 3) == 2);
  l2::driver_stop();
  return 0;
}

// ---- DHCP bindings ----

constexpr uint32_t kXid = 0x1234, kBridgeId = 7;
constexpr uint8_t kMac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

// Field 178 is the XID by which the handler finds the bridge port, so the caller decides here
// whether the binding has one.
void *make_binding(uint32_t id, uint32_t xid) {
  void *o = l2::builder::object(OBJ_DHCP, id);
  l2::builder::set32(o, 177, 3);
  l2::builder::set32(o, 178, xid);
  l2::builder::set32(o, 179, htonl(0x0a000001));
  l2::builder::set_block(o, 180, kMac, sizeof kMac);
  return o;
}

// Fills in the port's context directly through the PD pointer that field 0 yields. The bridge id
// set here is the one the failure texts print as bridge_id:7. Returns null if the block cannot be
// had.
dnx_l2fib_bport_ctx_type *make_bport(uint32_t xid) {
  void *o = l2::builder::object(OBJ_BRIDGE_PORT, xid);
  dnx_l2fib_bport_ctx_type *bp = nullptr;
  if (l2fib_access_field(OBJ_BRIDGE_PORT, o, 0, &bp) != 0) return nullptr;
  bp->bridge_id = kBridgeId;
  bp->xid = xid;
  return bp;
}

// The symbol is a table of record pointers, one per category. All are switched on because the
// cases look for DBG-SEC texts, which are debug prints.
void sec_debug_on() {
  auto **records = sym<void **>("dnx_l2fib_vpls_sec_debug");
  for (int i = 0; i < L2FIB_DEBUG_CATEGORIES; i++) debug_ctl_set_entry(records[i], 1);
}

uint32_t dhcp(uint32_t action, void *o) { return l2::driver_call(L2FIB_SVC_VPLS, kDhcpSlot, OBJ_DHCP, action, o); }

// Add and delete of a binding behind a bridge port, refused by the layer or not; BIND is no binding action.
LC_CHILD(vpls_dhcp_bindings) {
  CHILD_CHECK(start());
  sec_debug_on();
  // The port has to exist before the first create, or the handler would stop at the bridge-port
  // lookup and never call the layer.
  dnx_l2fib_bport_ctx_type *bp = make_bport(kXid);
  CHILD_CHECK(bp != nullptr);
  void *o = make_binding(1, kXid);
  CHILD_CHECK(dhcp(ACT_CREATE, o) == 0);
  CHILD_CHECK(prints_with("DBG-SEC: DHCP handler rcvd DHCP object update. Action:CREATE type:3 id:0x00001234 "
                          "ip:10.0.0.1 mac:0x001122334455") == 1);
  const hal::call add = hal::calls("dnx_l2fib_hal_vpls_dhcp_add").at(0);
  const dhcp_pi_rec r = rec_of<dhcp_pi_rec>(add.args[0]);
  void *pd = nullptr;
  CHILD_CHECK(l2fib_access_field(OBJ_DHCP, o, 0, &pd) == 0);
  // The record's PD word must be the binding's own block, fetched above through field 0.
  CHILD_CHECK(add.args[0].snapshot.size() == 32 && r.type == 3 && r.xid == kXid && r.pd == pd &&
              r.ipv4 == htonl(0x0a000001) && std::memcmp(r.mac, kMac, 6) == 0);
  // The layer is handed the port's context itself, found from nothing but the XID in the binding.
  CHILD_CHECK(add.args[1].block == bp);

  hal::script("dnx_l2fib_hal_vpls_dhcp_add", kRefused);
  CHILD_CHECK(dhcp(ACT_CREATE, o) == kRefused);
  // The pattern ends at the opening bracket, leaving the wording of the error open.
  CHILD_CHECK(prints_with("DBG-SEC: dhcp handler failed to add binding. bridge_id:7 XID:0x1234 ip:10.0.0.1 "
                          "MAC:0x001122334455 rc:0x4b62f000(") == 1);
  const auto t507 = l2test::points(kErrors, 507);
  // The MAC is split into its first two bytes and last four: 00:11:22:33:44:55 gives 0x0011 and
  // 0x22334455.
  CHILD_CHECK(t507.size() == 1 && t507[0].words == (std::vector<uint64_t>{ACT_CREATE, kXid, htonl(0x0a000001), 0x0011,
                                                                          0x22334455, kRefused, kRefused}));
  // A refused delete is reported, and the core forgets the binding all the same.
  hal::script("dnx_l2fib_hal_vpls_dhcp_del", kRefused);
  // A refused create returned the layer's code, but a refused delete answers 0; the print and the
  // trace row are its only signs.
  CHILD_CHECK(dhcp(ACT_DELETE, o) == 0 && n_calls("dnx_l2fib_hal_vpls_dhcp_del") == 1);
  CHILD_CHECK(prints_with("DBG-SEC: dhcp handler failed to delete binding. bridge_id:7") == 1);
  CHILD_CHECK(prints_with(")d") == 1 && l2test::points(kErrors, 507).size() == 2);

  // Two by now, the accepted and the refused create; BIND must leave the number as it is.
  const size_t adds = n_calls("dnx_l2fib_hal_vpls_dhcp_add");
  CHILD_CHECK(dhcp(ACT_BIND, o) == ERR_DHCP_REFUSED);
  CHILD_CHECK(n_calls("dnx_l2fib_hal_vpls_dhcp_add") == adds && n_calls("dnx_l2fib_hal_vpls_dhcp_del") == 1);
  l2::driver_stop();
  return 0;
}

// A binding whose XID names no bridge port, and one whose fields cannot be read: nothing reaches the layer.
LC_CHILD(vpls_dhcp_unknown_port) {
  CHILD_CHECK(start());
  sec_debug_on();
  void *o = make_binding(1, 0x9999);
  CHILD_CHECK(dhcp(ACT_CREATE, o) == 0 && dhcp(ACT_DELETE, o) == 0);
  // Both actions fail the lookup, but the text names CREATE, hence one match. The rc is 0 because
  // finding no port is not reported as an error, in line with the 0 both calls return.
  CHILD_CHECK(prints_with("DBG-SEC: dhcp handler failed to get PI bport ctx. Action:CREATE XID:0x9999 ip:10.0.0.1 "
                          "MAC:0x001122334455 rc:0x0(") == 1);
  const auto t504 = l2test::points(kErrors, 504);
  CHILD_CHECK(t504.size() == 2 && t504[1].words == (std::vector<uint64_t>{ACT_DELETE, 0x9999, htonl(0x0a000001),
                                                                          0x0011, 0x22334455, 0}));
  // Now the XID does name a port, so the failure that follows can come only from reading the
  // field.
  make_bport(kXid);
  void *p = make_binding(2, kXid);
  // Field 179 is the IP address; the same key layout as for the instances, object type above and
  // field number below.
  hostos_l2fib_ctl_fail(HOSTOS_L2FIB_OP_FIELD, (uint64_t{OBJ_DHCP} << 32) | 179, static_cast<int>(kRefused), 0, 1);
  CHILD_CHECK(dhcp(ACT_CREATE, p) == kRefused);
  CHILD_CHECK(prints_with("DBG-SEC: dhcp handler rcvd DHCP object update (fail to read fieldtype 179). "
                          "Action:CREATE rc:0x4b62f000(") == 1);
  CHILD_CHECK(l2test::points(kErrors, 505).size() == 1);
  // Totals for the whole case, so they cover the two calls with the unknown XID as well as the
  // failed read.
  CHILD_CHECK(n_calls("dnx_l2fib_hal_vpls_dhcp_add") == 0 && n_calls("dnx_l2fib_hal_vpls_dhcp_del") == 0);
  l2::driver_stop();
  return 0;
}

// The show goes to the layer with the binding's PD block; any failure, or a binding without one, is refused.
LC_CHILD(vpls_dhcp_show) {
  CHILD_CHECK(start());
  sec_debug_on();
  void *o = make_binding(1, kXid);
  void *pd = nullptr;
  CHILD_CHECK(l2fib_access_field(OBJ_DHCP, o, 0, &pd) == 0);
  // Each show passes a different number (5, 6, 7), so that a trace row can be tied to its call.
  CHILD_CHECK(l2::driver_show(L2FIB_SVC_VPLS, kDhcpShowSlot, OBJ_DHCP, o, 5, nullptr) == 0);
  const hal::call c = hal::calls("dnx_l2fib_hal_vpls_dhcp_show_handler").at(0);
  CHILD_CHECK(c.args[0].block == pd && c.args[2].value != 0);
  hal::script("dnx_l2fib_hal_vpls_dhcp_show_handler", kRefused);
  // The layer's own code is not passed on: any value it refuses with turns into ERR_DHCP_REFUSED.
  CHILD_CHECK(l2::driver_show(L2FIB_SVC_VPLS, kDhcpShowSlot, OBJ_DHCP, o, 6, nullptr) == ERR_DHCP_REFUSED);
  void *bare = make_binding(2, kXid);
  l2::builder::empty_pd(bare);
  CHILD_CHECK(l2::driver_show(L2FIB_SVC_VPLS, kDhcpShowSlot, OBJ_DHCP, bare, 7, nullptr) == ERR_DHCP_REFUSED);
  CHILD_CHECK(prints_with("DBG-SEC: dhcp show handler fail to collect show data (no ctx). common-ctx:0x") == 1);
  // The accepted and the refused show; the one for the bare binding ended before the layer.
  CHILD_CHECK(n_calls("dnx_l2fib_hal_vpls_dhcp_show_handler") == 2);
  const auto t508 = l2test::points(kErrors, 508);
  // The last word, 7, marks the row as the bare binding's. As it is the only one, the layer's
  // refusal in show 6 left no row here.
  CHILD_CHECK(t508.size() == 1 && t508[0].words[0] == OBJ_DHCP && t508[0].words[3] == ERR_DHCP_REFUSED &&
              t508[0].words[6] == 7);
  l2::driver_stop();
  return 0;
}

}  // namespace vpls_msti_dhcp_test

// The tests below hold no checks of their own: each passes when the named child returns 0. The
// string has to match an LC_CHILD name, so a case renamed above must be renamed here too.
class L2VplsMstiDhcp : public lctest::HostosTest {};
TEST_F(L2VplsMstiDhcp, RefusedCreateLeavesOnlyLearnRestart) {
  EXPECT_EQ(0, lctest::run_child("vpls_msti_refused_create"));
}
TEST_F(L2VplsMstiDhcp, CreatedInstanceLifecycle) { EXPECT_EQ(0, lctest::run_child("vpls_msti_lifecycle")); }
TEST_F(L2VplsMstiDhcp, MissingContextOrField) { EXPECT_EQ(0, lctest::run_child("vpls_msti_bad_records")); }
TEST_F(L2VplsMstiDhcp, RingsOnSecondGenerationNpus) { EXPECT_EQ(0, lctest::run_child("vpls_msti_g8032")); }
TEST_F(L2VplsMstiDhcp, BindingsAddDeleteAndRefusals) { EXPECT_EQ(0, lctest::run_child("vpls_dhcp_bindings")); }
TEST_F(L2VplsMstiDhcp, BindingWithoutBridgePortOrFields) {
  EXPECT_EQ(0, lctest::run_child("vpls_dhcp_unknown_port"));
}
TEST_F(L2VplsMstiDhcp, ShowHandsThePdBlockToTheLayer) { EXPECT_EQ(0, lctest::run_child("vpls_dhcp_show")); }
