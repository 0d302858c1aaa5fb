// The bridge-port slot through the core driver: a bridge made by the bridge slot, an AC made by the AC slot, a PW
// context as its handler leaves it, and each bridge-port action's hardware calls, flush messages, flood list and
// states. One process per scenario.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hostos/im/im.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/l2fib/l2fib_ctl.h"
#include "hostos/sim/l2hal/l2hal_ctl.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "hostos/sim/pidb/pidb_ctl.h"
#include "hostos/syslog/syslog_ctl.h"
#include "l2fib/l2fib_bridge.h"
#include "l2fib/l2fib_ctx.h"
#include "l2fib/l2fib_types.h"
#include "l2fib_child.h"
#include "tests/support/hostos_test.h"

namespace vpls_bport_handler_test {

namespace l2 = hostos::l2fib;
namespace hal = hostos::l2hal;
using namespace l2fib;

constexpr unsigned kAcSlot = 4, kBridgeSlot = 6, kPortSlot = 7;
constexpr uint32_t kInjected = 0x4b62f300u;
constexpr const char *kErrors = "dnx-l2fib/vpls/errors";
constexpr const char *kEvents = "dnx-l2fib/vpls/events";
constexpr uint32_t kBd = 7, kAcXid = 0x10001234, kPwXid = 0x20005678, kMainIfh = 0x2000, kSubIfh = 0x2001;

bool start() { return l2test::start_driver(); }

template <class T>
T *pd(uint32_t type, void *obj) {
  return l2test::pd_of<T>(type, obj);
}

int add_intf(uint32_t ifh, uint16_t type) {
  hostos_im_intf i{};
  i.ifh = ifh;
  std::snprintf(i.name, sizeof i.name, "if%x", ifh);
  i.im_type = type;
  return hostos_im_add(&i);
}

size_t n(const char *name) { return hal::calls(name).size(); }
size_t points(const char *buffer, uint32_t point) { return l2test::points(buffer, point).size(); }
std::vector<uint64_t> last_words(const char *buffer, uint32_t point) {
  const auto r = l2test::points(buffer, point);
  return r.empty() ? std::vector<uint64_t>{} : r.back().words;
}

// The names of the hardware calls made since `from`, among `wanted`.
std::vector<std::string> calls_since(size_t from, const std::vector<std::string> &wanted) {
  std::vector<std::string> out;
  const auto log = hal::log();
  for (size_t i = from; i < log.size(); i++)
    for (const auto &w : wanted)
      if (log[i].name == w) out.push_back(w);
  return out;
}

struct flush {
  uint32_t op, second, bridge, key;
};
std::vector<flush> flushes() {
  std::vector<flush> out;
  for (const auto &m : l2::drain_flush_messages()) {
    flush_msg f{};
    // The body, without the queue link.
    std::memcpy(reinterpret_cast<uint8_t *>(&f) + 8, m.data(), std::min(m.size(), sizeof f - 8));
    out.push_back({f.op, f.second, f.bridge, f.key});
  }
  return out;
}

// A bridge made by the bridge slot, with one bridge port of `kind` under it: an AC (made by the AC slot, on its
// spanning-tree main port) or a PW whose context stands as its own handler leaves it.
struct road {
  void *bridge, *bport, *seg = nullptr, *mport = nullptr;
  dnx_l2fib_brg_ctx_type *brg = nullptr;
  dnx_l2fib_bport_ctx_type *bp = nullptr;
  dnx_l2fib_ac_ctx_type *ac = nullptr;
  dnx_l2fib_pw_ctx_type *pw = nullptr;
  dnx_l2fib_mport_ctx_type *mp = nullptr;
  flood_group_rec fg{0, 0, 0x707, {71, 72, 73, 74, 75}};
  flood_group_data fgd{&fg, sizeof fg};
  bvi_info bvi{0, 0, 0};
  feature_block bridge_fb{}, port_fb{};
  l2fib_bport_lif_rec lifs{0, 0, 0};
  l2fib_ac_bkup_info bkup{};
  uint32_t ac_info[2] = {0, 0};
  uint32_t kind;

  // Under `shared`, a bridge another road made, or under a bridge of its own.
  explicit road(uint32_t k, void *shared = nullptr) : kind(k) {
    static uint32_t next = 0;
    const uint32_t id = next += 100;
    bridge = shared != nullptr ? shared : l2::builder::object(OBJ_BRIDGE, id + 1);
    if (shared == nullptr) put_bridge();
    bport = l2::builder::object(OBJ_BRIDGE_PORT, id + 10);
    rest(k, id);
  }
  void put_bridge() {
    const uint32_t bf[][2] = {{1, 1}, {94, kBd}, {95, 0}, {96, 0}, {97, 1}, {98, 0}, {99, 0}, {100, 0}, {103, 0},
                              {143, 0}, {107, 0}};
    for (const auto &f : bf) l2::builder::set32(bridge, f[0], f[1]);
    l2::builder::set_block(bridge, 140, &bridge_fb, sizeof bridge_fb);
    l2::builder::set_pointer(bridge, 104, &fgd);
    l2::builder::set_pointer(bridge, kBridgeBviField, &bvi);
    // No snooping tables (the snooping service reads them on an XID update).
    for (uint32_t f : {167u, 168u, 169u}) l2::builder::set_pointer(bridge, f, nullptr);
  }
  void rest(uint32_t k, uint32_t id) {
    l2::builder::parent(bport, bridge);
    seg = l2::builder::object(k == 1 ? OBJ_AC : OBJ_ATOM, id + 11);
    l2::builder::seg1(bport, seg);
    bp = pd<dnx_l2fib_bport_ctx_type>(OBJ_BRIDGE_PORT, bport);
    const uint32_t xid = k == 2 ? kPwXid : kAcXid;
    const uint32_t pf[][2] = {{1, 1},   {111, xid}, {123, 0}, {124, kSubIfh}, {144, 0}, {112, kBd}, {113, 1},
                              {121, k}, {127, 0},   {115, 0}, {173, 0},       {116, 0}, {114, 0},   {117, 0},
                              {118, 0}, {119, 0}};
    for (const auto &f : pf) l2::builder::set32(bport, f[0], f[1]);
    l2::builder::set_pointer(bport, 221, &lifs);
    l2::builder::set_block(bport, 140, &port_fb, sizeof port_fb);
    if (k == 1) {
      mport = l2::builder::object(OBJ_MSTI_MAIN_PORT, id + 12);
      l2::builder::parent(bport, mport);
      mp = pd<dnx_l2fib_mport_ctx_type>(OBJ_MSTI_MAIN_PORT, mport);
      const uint32_t af[][2] = {{1, 1},  {2, kMainIfh}, {3, kSubIfh}, {4, kAcXid}, {5, 1},  {8, 0},
                                {9, 0},  {171, 0},      {14, 0},      {15, 0},     {17, 1}, {18, 0}};
      for (const auto &f : af) l2::builder::set32(seg, f[0], f[1]);
      l2::builder::set_pointer(seg, 170, ac_info);
      l2::builder::set_pointer(seg, 223, &bkup);
      l2::builder::parent(seg, bport);
      l2::builder::parent(seg, bridge);
      ac = pd<dnx_l2fib_ac_ctx_type>(OBJ_AC, seg);
    } else if (k == 2) {
      l2::builder::parent(seg, l2::builder::object(OBJ_NHOP, id + 13));
      pw = pd<dnx_l2fib_pw_ctx_type>(OBJ_ATOM, seg);
      pw->in_use = 1;
      pw->kind = 2;
      pw->state = 2;
      pw->xid = kPwXid;
    }
  }
  // The bridge and (for an AC) the AC made by their own slots.
  bool made() {
    brg = pd<dnx_l2fib_brg_ctx_type>(OBJ_BRIDGE, bridge);
    if (brg == nullptr) return false;
    if (brg->state != 1 && l2::driver_call(L2FIB_SVC_VPLS, kBridgeSlot, OBJ_BRIDGE, ACT_CREATE, bridge) != 0)
      return false;
    if (kind == 1 && l2::driver_call(L2FIB_SVC_VPLS, kAcSlot, OBJ_AC, ACT_CREATE, seg) != 0) return false;
    return brg != nullptr && brg->state == 1;
  }
  uint32_t call(uint32_t action) {
    l2::builder::set_block(bport, 140, &port_fb, sizeof port_fb);
    return l2::driver_call(L2FIB_SVC_VPLS, kPortSlot, OBJ_BRIDGE_PORT, action, bport);
  }
};

// The layer fills in the interface type of an AC it creates.
bool setup() {
  if (!start()) return false;
  if (add_intf(kMainIfh, 25) != 0 || add_intf(kSubIfh, 25) != 0) return false;
  // The AC's record in the interface database, which the engine's AC hardware record reads.
  hostos_pidb_entry e{};
  e.info.ifh = kSubIfh;
  e.info.lif = 0x111;
  e.info.l2_encap = 0x222;
  e.info.gport = 0x333;
  e.info.npu_mask = 1;
  hostos_pidb_put(&e);
  hal::effect("dnx_l2fib_hal_vpls_ac_create", [](const std::vector<uint64_t> &a) {
    reinterpret_cast<dnx_l2fib_ac_ctx_type *>(static_cast<uintptr_t>(a[0]))->if_type = 25;
  });
  return true;
}

// ---- An AC port's main road ----

LC_CHILD(vpls_bph_ac_road) {
  CHILD_CHECK(setup());
  road w(1);
  CHILD_CHECK(w.made());
  w.mp->flags = MP_F_L2FRR_CAPABLE;
  const std::vector<std::string> hw = {"dnx_l2fib_hal_bport_create",       "dnx_l2fib_hal_vpls_phy_set_properties",
                                       "dnx_l2fib_hal_bport_ac_create",    "dnx_l2fib_hal_bport_ac_modify",
                                       "dnx_l2fib_hal_evpn_bport_delete_encap", "dnx_l2fib_hal_bport_ac_delete",
                                       "dnx_l2fib_l2frr_delete_label_encap", "dnx_l2fib_hal_evpn_bport_create_encap",
                                       "dnx_l2fib_l2frr_create_update_label_encap"};

  // CREATE: the port in hardware, its copy (a local port's properties), the AC in the bridge; state 1.
  size_t mark = hal::log().size();
  CHILD_CHECK(w.call(ACT_CREATE) == 0);
  CHILD_CHECK(calls_since(mark, hw) == (std::vector<std::string>{"dnx_l2fib_hal_bport_create",
                                                                 "dnx_l2fib_hal_vpls_phy_set_properties",
                                                                 "dnx_l2fib_hal_bport_ac_create"}));
  CHILD_CHECK(w.bp->valid == 1 && w.bp->state == 1 && w.ac->bridge == w.brg);
  CHILD_CHECK((w.bp->flags & (BP_F_LOCAL_PHY | BP_F_IN_FLOOD_BITMASK)) == (BP_F_LOCAL_PHY | BP_F_IN_FLOOD_BITMASK));
  // No backup word on the main port: not protected, and no encapsulation.
  CHILD_CHECK((w.bp->flags & (BP_F_L2FRR_PROTECTED | BP_F_L2FRR_ENCAP)) == 0);
  const hal::call made = hal::calls("dnx_l2fib_hal_bport_ac_create").back();
  CHILD_CHECK(made.args[0].value == ACT_CREATE && made.args[4].value == w.bp->trans_id);
  const uint32_t create_id = w.bp->trans_id;
  CHILD_CHECK(last_words(kErrors, 420).at(2) == 0 && last_words(kErrors, 420).at(4) == create_id);
  CHILD_CHECK(last_words(kEvents, 450).at(0) == kAcXid && last_words(kEvents, 450).at(6) == create_id);
  const uint64_t stamp = w.bp->stamp;
  CHILD_CHECK(stamp != 0);

  // BIND before its main port has its context: refused untouched, with no trace and no time stamp.
  road v(1);
  CHILD_CHECK(v.made() && v.call(ACT_CREATE) == 0);
  l2::builder::empty_pd(v.mport);
  const uint64_t v_stamp = v.bp->stamp;
  const size_t ends = points(kEvents, 450) + points(kEvents, 449);
  CHILD_CHECK(v.call(ACT_BIND) == ERR_NO_STP_CTX);
  CHILD_CHECK(v.bp->state == 1 && v.bp->stamp == v_stamp && points(kEvents, 450) + points(kEvents, 449) == ends);

  const uint32_t refused_id = w.bp->trans_id;
  // BIND: the AC's bridge-port modify with action 3, state 2.
  CHILD_CHECK(w.call(ACT_BIND) == 0);
  // The port's previous id is shown with the new one.
  CHILD_CHECK(w.bp->state == 2 && last_words(kErrors, 420).at(2) == refused_id);
  const uint32_t bind_id = w.bp->trans_id;
  CHILD_CHECK(hal::calls("dnx_l2fib_hal_bport_ac_modify").back().args[0].value == ACT_BIND);
  // Bound with a non-zero new NPU flood mask: a second BIND is refused (438) and changes nothing.
  w.bp->new_npu_mask = 1;
  const size_t modifies = n("dnx_l2fib_hal_bport_ac_modify");
  CHILD_CHECK(w.call(ACT_BIND) == ERR_ARG_OR_STATE && points(kErrors, 438) == 1 && w.bp->state == 2);
  CHILD_CHECK(n("dnx_l2fib_hal_bport_ac_modify") == modifies && last_words(kEvents, 449).at(1) == ERR_ARG_OR_STATE);
  // ... with a zero mask it is programmed again.
  w.bp->new_npu_mask = 0;
  CHILD_CHECK(w.call(ACT_BIND) == 0 && n("dnx_l2fib_hal_bport_ac_modify") == modifies + 1 && w.bp->state == 2);

  // MODIFY: the AC's bridge-port modify, no state change; two calls in a row carry consecutive ids.
  CHILD_CHECK(w.call(ACT_MODIFY) == 0 && w.bp->state == 2);
  const uint32_t modify_id = w.bp->trans_id;
  CHILD_CHECK(modify_id == bind_id + 3 && last_words(kErrors, 420).at(2) == bind_id + 2);
  CHILD_CHECK(hal::calls("dnx_l2fib_hal_bport_ac_modify").back().args[0].value == ACT_MODIFY);

  // UNBIND: the AC's flush by XID for every bridge, its flush counter, state 3.
  (void)flushes();
  const uint8_t counter = w.ac->flush_counter;
  CHILD_CHECK(w.call(ACT_UNBIND) == 0 && w.bp->state == 3 && w.ac->flush_counter == counter + 1);
  auto f = flushes();
  CHILD_CHECK(f.size() == 1 && f[0].op == FLUSH_BY_XID && f[0].second == 1 && f[0].bridge == 0xffffffffu &&
              f[0].key == kAcXid);
  CHILD_CHECK(hal::calls("dnx_l2fib_hal_bport_ac_modify").back().args[0].value == ACT_UNBIND);
  // A second UNBIND changes nothing and answers 0 (442 with the state).
  CHILD_CHECK(w.call(ACT_UNBIND) == 0 && w.bp->state == 3 && flushes().empty() && last_words(kErrors, 442).at(1) == 3);

  // DELETE: the EVPN encapsulation and the AC leave the hardware once; labels cleared; state 4.
  w.bp->evi_label = 0x55;
  mark = hal::log().size();
  CHILD_CHECK(w.call(ACT_DELETE) == 0 && w.bp->state == 4 && w.bp->evi_label == 0);
  CHILD_CHECK(calls_since(mark, hw) == (std::vector<std::string>{"dnx_l2fib_hal_vpls_phy_set_properties",
                                                                 "dnx_l2fib_hal_evpn_bport_delete_encap",
                                                                 "dnx_l2fib_hal_bport_ac_delete",
                                                                 "dnx_l2fib_l2frr_delete_label_encap"}));
  const hal::call del = hal::calls("dnx_l2fib_hal_bport_ac_delete").back();
  CHILD_CHECK(del.args[0].value == 2 && del.args[1].block == w.bp && del.args[2].block == w.ac &&
              del.args[3].block == w.brg && del.args[4].value == 1);
  CHILD_CHECK((w.bp->flags & BP_F_IN_FLOOD_BITMASK) == 0);
  l2::driver_stop();
  return 0;
}

// CREATE's protection: the main port's backup word protects the port; UNBIND then keeps its MACs (no flush)
// unless the stored flags A bit 20 asks for it; MAC FLUSH of a protected AC flushes nothing.
LC_CHILD(vpls_bph_ac_protection) {
  CHILD_CHECK(setup());
  road w(1);
  CHILD_CHECK(w.made());
  w.mp->flags = MP_F_L2FRR_CAPABLE;
  w.mp->backup = 1;
  CHILD_CHECK(w.call(ACT_CREATE) == 0 && (w.bp->flags & BP_F_L2FRR_PROTECTED) != 0);
  CHILD_CHECK(w.call(ACT_BIND) == 0);
  (void)flushes();
  CHILD_CHECK(w.call(ACT_MAC_FLUSH) == 0 && flushes().empty() && n("dnx_l2fib_hal_bport_mac_flush") == 0);
  CHILD_CHECK(w.call(ACT_UNBIND) == 0 && flushes().empty() && w.ac->flush_counter == 0);
  w.port_fb.head.flags_a = 1u << 20;
  CHILD_CHECK(w.call(ACT_BIND) == 0 && w.call(ACT_UNBIND) == 0);
  CHILD_CHECK(flushes().size() == 1 && w.ac->flush_counter == 1);

  // Without the protection a MAC FLUSH queues the flush by interface (no wake-up) and flushes in hardware.
  road u(1);
  CHILD_CHECK(u.made() && u.call(ACT_CREATE) == 0);
  const uint64_t wakes = hostos_l2fib_ctl_calls(HOSTOS_L2FIB_OP_WAKE_FLUSH);
  CHILD_CHECK(u.call(ACT_MAC_FLUSH) == 0 && n("dnx_l2fib_hal_bport_mac_flush") == 1);
  CHILD_CHECK(hostos_l2fib_ctl_calls(HOSTOS_L2FIB_OP_WAKE_FLUSH) == wakes);
  const auto f = flushes();
  CHILD_CHECK(f.size() == 1 && f[0].op == FLUSH_BY_PORT && f[0].bridge == kBd && f[0].key == u.ac->ac_ifh);
  const hal::call mf = hal::calls("dnx_l2fib_hal_bport_mac_flush").back();
  CHILD_CHECK(mf.args[0].value == 6 && mf.args[1].block == u.bp && mf.args[3].block == u.ac);
  // A failing hardware flush is the answer, through the common end.
  hal::script("dnx_l2fib_hal_bport_mac_flush", kInjected);
  CHILD_CHECK(u.call(ACT_MAC_FLUSH) == kInjected && last_words(kEvents, 449).at(1) == kInjected);
  l2::driver_stop();
  return 0;
}

// CREATE failures stop at the first error; a failed hardware create leaves the context valid in state 0.
LC_CHILD(vpls_bph_create_failures) {
  CHILD_CHECK(setup());
  road w(1);
  CHILD_CHECK(w.made());
  hal::script_nth("dnx_l2fib_hal_bport_create", 1, kInjected);
  CHILD_CHECK(w.call(ACT_CREATE) == kInjected && w.bp->valid == 1 && w.bp->state == 0);
  CHILD_CHECK(points(kEvents, 421) == 1 && n("dnx_l2fib_hal_bport_ac_create") == 0);
  hal::script_nth("dnx_l2fib_hal_bport_ac_create", 1, kInjected);
  CHILD_CHECK(w.call(ACT_CREATE) == kInjected && w.bp->state == 0 && points(kErrors, 427) == 1);
  CHILD_CHECK(w.call(ACT_CREATE) == 0 && w.bp->state == 1);
  // An XID not on this card, and a port without its context.
  hal::script("dnx_l2fib_hal_is_xid_valid", 0);
  CHILD_CHECK(w.call(ACT_MODIFY) == ERR_XID_INVALID && points(kErrors, 418) == 1);
  hal::script("dnx_l2fib_hal_is_xid_valid", 1);
  l2::builder::empty_pd(w.bport);
  CHILD_CHECK(w.call(ACT_MODIFY) == ERR_NO_BPORT_CTX && points(kEvents, 419) == 1);
  l2::driver_stop();
  return 0;
}

// A port unbound under another split-horizon group: its new masks cleared and the change kept for the next BIND,
// which updates the multicast XID and clears it.
LC_CHILD(vpls_bph_shg_change) {
  CHILD_CHECK(setup());
  road w(1);
  CHILD_CHECK(w.made() && w.call(ACT_CREATE) == 0 && w.call(ACT_BIND) == 0 && w.bp->shg == 1);
  w.bp->new_npu_mask = 3;
  w.bp->new_slots[0] = 0x10;
  // Same group: the masks stay.
  CHILD_CHECK(w.call(ACT_UNBIND) == 0 && (w.bp->flags & BP_F_SHG_CHANGED) == 0 && w.bp->new_slots[0] == 0x10);
  CHILD_CHECK(w.call(ACT_BIND) == 0);
  w.bp->new_npu_mask = 3;
  w.bp->new_slots[0] = 0x10;
  l2::builder::set32(w.bport, 113, 2);
  CHILD_CHECK(w.call(ACT_UNBIND) == 0 && (w.bp->flags & BP_F_SHG_CHANGED) != 0);
  CHILD_CHECK(w.bp->new_npu_mask == 0 && w.bp->new_slots[0] == 0 && w.bp->new_slots[1] == 0);
  CHILD_CHECK(w.call(ACT_BIND) == 0 && (w.bp->flags & BP_F_SHG_CHANGED) == 0 && w.bp->shg == 2);
  l2::driver_stop();
  return 0;
}

// ---- A PW port ----

LC_CHILD(vpls_bph_pw_road) {
  CHILD_CHECK(setup());
  road w(2);
  CHILD_CHECK(w.made());
  // CREATE programs nothing of the PW: it waits for BIND.
  CHILD_CHECK(w.call(ACT_CREATE) == 0 && w.bp->state == 1 && (w.bp->flags & BP_F_PW) != 0);
  CHILD_CHECK(n("dnx_l2fib_hal_vpls_pw_bind") == 0 && n("dnx_l2fib_hal_bport_ac_create") == 0);
  // MODIFY of a port not bound: 431 and the multicast step only.
  CHILD_CHECK(w.call(ACT_MODIFY) == 0 && points(kEvents, 431) == 1 && n("dnx_l2fib_hal_vpls_pw_modify") == 0);
  CHILD_CHECK(w.call(ACT_BIND) == 0 && w.bp->state == 2 && n("dnx_l2fib_hal_vpls_pw_bind") == 1);
  CHILD_CHECK(w.pw->bridge == w.brg);
  // Bound: MODIFY re-programs the PW in its bridge; a re-programming request is cleared at the end.
  w.bp->flags |= BP_F_PW_REPROGRAM;
  CHILD_CHECK(w.call(ACT_MODIFY) == 0 && (w.bp->flags & BP_F_PW_REPROGRAM) == 0);
  // MAC FLUSH: the hardware flush and the PW's flush message.
  (void)flushes();
  CHILD_CHECK(w.call(ACT_MAC_FLUSH) == 0 && n("dnx_l2fib_hal_bport_pw_mac_flush") == 1);
  auto f = flushes();
  CHILD_CHECK(f.size() == 1 && f[0].op == FLUSH_BY_XID && f[0].bridge == kBd && f[0].key == kPwXid);
  hal::script("dnx_l2fib_hal_bport_pw_mac_flush", kInjected);
  CHILD_CHECK(w.call(ACT_MAC_FLUSH) == kInjected && points(kEvents, 445) == 1 && flushes().size() == 1);
  hal::script("dnx_l2fib_hal_bport_pw_mac_flush", 0);
  // UNBIND: the PW leaves the bridge in hardware, its flush message with 444; state 3.
  CHILD_CHECK(w.call(ACT_UNBIND) == 0 && w.bp->state == 3 && n("dnx_l2fib_hal_vpls_pw_unbind") == 1);
  f = flushes();
  CHILD_CHECK(f.size() == 1 && f[0].op == FLUSH_BY_XID && f[0].bridge == kBd && f[0].key == kPwXid);
  CHILD_CHECK(points(kErrors, 444) == 1);
  // A failing hardware unbind is kept (443) and not returned.
  CHILD_CHECK(w.call(ACT_BIND) == 0);
  hal::script("dnx_l2fib_hal_vpls_pw_unbind", kInjected);
  CHILD_CHECK(w.call(ACT_UNBIND) == 0 && w.bp->state == 3 && last_words(kErrors, 443).at(3) == kInjected);
  CHILD_CHECK(w.call(ACT_DELETE) == 0 && w.bp->state == 4 && n("dnx_l2fib_hal_bport_ac_delete") == 0);
  l2::driver_stop();
  return 0;
}

// ---- Actions out of order ----

// Any action in any state: the answer and state after each step, and the hardware never asked to delete or
// modify what it was not given. Kinds: AC, PW, ignored.
LC_CHILD(vpls_bph_out_of_order) {
  CHILD_CHECK(setup());
  struct step {
    uint32_t action, rc, state;
  };
  struct scenario {
    const char *name;
    std::vector<step> steps;
  };
  const uint32_t E = ERR_ARG_OR_STATE;
  const scenario rows[] = {
      {"bind before create", {{ACT_BIND, E, 0}, {ACT_CREATE, 0, 1}, {ACT_BIND, 0, 2}}},
      {"second delete", {{ACT_CREATE, 0, 1}, {ACT_DELETE, 0, 4}, {ACT_DELETE, 0, 4}}},
      {"modify after delete", {{ACT_CREATE, 0, 1}, {ACT_DELETE, 0, 4}, {ACT_MODIFY, E, 4}, {ACT_BIND, E, 4}}},
      {"unbind of unbound", {{ACT_CREATE, 0, 1}, {ACT_UNBIND, 0, 1}, {ACT_BIND, 0, 2}, {ACT_UNBIND, 0, 3},
                             {ACT_UNBIND, 0, 3}, {ACT_DELETE, 0, 4}}},
      {"delete before create", {{ACT_DELETE, 0, 4}, {ACT_MODIFY, E, 4}}},
  };
  for (uint32_t kind : {1u, 2u, 4u}) {
    for (const scenario &sc : rows) {
      road w(kind);
      CHILD_CHECK(w.made());
      const size_t creates = n("dnx_l2fib_hal_bport_create"), deletes = n("dnx_l2fib_hal_bport_ac_delete");
      const size_t unbinds = n("dnx_l2fib_hal_vpls_pw_unbind"), binds = n("dnx_l2fib_hal_vpls_pw_bind");
      for (const step &st : sc.steps) {
        const uint32_t rc = w.call(st.action);
        const uint32_t want_rc = kind == 4 ? 0 : st.rc, want_state = kind == 4 ? 0 : st.state;
        if (rc != want_rc || w.bp->state != want_state) {
          std::fprintf(stderr, "kind %u, %s, action %u: rc 0x%x state %u\n", kind, sc.name, st.action, rc,
                       w.bp->state);
          return 1;
        }
      }
      // Each AC deleted in hardware at most once, and only after it was made; a PW unbound only once bound.
      const size_t made = n("dnx_l2fib_hal_bport_create") - creates;
      CHILD_CHECK(n("dnx_l2fib_hal_bport_ac_delete") - deletes <= (kind == 1 ? made : 0));
      CHILD_CHECK(n("dnx_l2fib_hal_vpls_pw_unbind") - unbinds <= n("dnx_l2fib_hal_vpls_pw_bind") - binds);
      if (kind == 4) CHILD_CHECK(made == 0 && w.bp->trans_id == 0);
    }
  }
  l2::driver_stop();
  return 0;
}

// ---- The whole road ----

// A bridge and an AC and a PW port through every action, then the bridge deleted: every context deleted, and the
// bridge's flood list and object store entries gone.
LC_CHILD(vpls_bph_end_to_end) {
  CHILD_CHECK(setup());
  const int before = hostos_npuobj_ctl_snapshot();
  road a(1);
  CHILD_CHECK(a.made());
  // The PW port joins the same bridge.
  road p(2, a.bridge);
  CHILD_CHECK(p.made());
  CHILD_CHECK(a.call(ACT_CREATE) == 0 && p.call(ACT_CREATE) == 0);
  CHILD_CHECK(a.call(ACT_BIND) == 0 && p.call(ACT_BIND) == 0);
  CHILD_CHECK(a.brg->state == 1 && a.bp->state == 2 && p.bp->state == 2);
  CHILD_CHECK(a.call(ACT_MODIFY) == 0 && p.call(ACT_MODIFY) == 0);
  CHILD_CHECK(a.call(ACT_UNBIND) == 0 && p.call(ACT_UNBIND) == 0);
  CHILD_CHECK(a.call(ACT_DELETE) == 0 && p.call(ACT_DELETE) == 0);
  CHILD_CHECK(a.bp->state == 4 && p.bp->state == 4);
  CHILD_CHECK(l2::driver_call(L2FIB_SVC_VPLS, kAcSlot, OBJ_AC, ACT_DELETE, a.seg) == 0);
  CHILD_CHECK(l2::driver_call(L2FIB_SVC_VPLS, kBridgeSlot, OBJ_BRIDGE, ACT_DELETE, a.bridge) == 0);
  char diff[4096] = {};
  const int changed = hostos_npuobj_ctl_diff(before, diff, sizeof diff);
  if (changed != 0) std::fprintf(stderr, "left in the store (%d):\n%s\n", changed, diff);
  CHILD_CHECK(changed == 0);
  CHILD_CHECK(a.brg->state == 4 && a.brg->flood.count == 0 && a.brg->pool_allocated == 0);
  // Each port made once and deleted once in hardware; the PW bound once and unbound once.
  CHILD_CHECK(n("dnx_l2fib_hal_bport_create") == 2 && n("dnx_l2fib_hal_bport_ac_delete") == 1);
  CHILD_CHECK(n("dnx_l2fib_hal_vpls_pw_bind") == 1 && n("dnx_l2fib_hal_vpls_pw_unbind") == 1);
  l2::driver_stop();
  return 0;
}

// ---- Kind 4, other actions and the walk ----

LC_CHILD(vpls_bph_kind4_and_others) {
  CHILD_CHECK(setup());
  road w(4);
  CHILD_CHECK(w.made());
  for (uint32_t a : {uint32_t{ACT_CREATE}, uint32_t{ACT_MODIFY}, uint32_t{ACT_BIND}, uint32_t{ACT_UNBIND},
                     uint32_t{ACT_DELETE}, uint32_t{ACT_MAC_FLUSH}, 5u, 9u}) {
    CHILD_CHECK(w.call(a) == 0 && w.bp->trans_id == 0 && w.bp->state == 0);
  }
  CHILD_CHECK(n("dnx_l2fib_hal_bport_create") == 0);
  // PARENT CHANGE and unknown actions: 446 and the common end with 0.
  road p(2);
  CHILD_CHECK(p.made() && p.call(ACT_CREATE) == 0);
  CHILD_CHECK(p.call(5) == 0 && p.call(7) == 0 && points(kEvents, 446) == 2 && p.bp->state == 1);
  CHILD_CHECK(last_words(kEvents, 446).at(0) == 7);
  l2::driver_stop();
  return 0;
}

// The bridge's walk over its ports: reason 6 answers 2; no context answers 0 with its code.
LC_CHILD(vpls_bph_walk) {
  CHILD_CHECK(start());
  using walk_fn = uint32_t (*)(uint32_t, void *, void *, uint32_t *);
  const auto walk = l2test::sym<walk_fn>("dnx_l2fib_bport_walk");
  void *port = l2::builder::object(OBJ_BRIDGE_PORT, 50);
  l2fib_walk_data d{0, OBJ_BRIDGE_PORT, WALK_BRIDGE_MODIFY, 0};
  uint32_t answer = 9;
  CHILD_CHECK(walk(OBJ_BRIDGE_PORT, port, &d, &answer) == 0 && answer == 2);
  d.reason = WALK_XID;
  answer = 9;
  CHILD_CHECK(walk(OBJ_BRIDGE_PORT, port, &d, &answer) == 0 && answer == 9);
  answer = 9;
  CHILD_CHECK(walk(OBJ_BRIDGE_PORT, nullptr, &d, &answer) == ERR_ARG_OR_STATE && answer == 1);
  CHILD_CHECK(walk(OBJ_BRIDGE_PORT, port, &d, nullptr) == ERR_ARG_OR_STATE);
  l2::builder::empty_pd(port);
  CHILD_CHECK(walk(OBJ_BRIDGE_PORT, port, &d, &answer) == ERR_NO_BPORT_CTX && answer == 0);
  l2::driver_stop();
  return 0;
}

}  // namespace vpls_bport_handler_test

class L2VplsBridgePortHandler : public lctest::HostosTest {};
TEST_F(L2VplsBridgePortHandler, AcCreateBindModifyUnbindDelete) { EXPECT_EQ(0, lctest::run_child("vpls_bph_ac_road")); }
TEST_F(L2VplsBridgePortHandler, AcProtectionFlushAndMacFlush) {
  EXPECT_EQ(0, lctest::run_child("vpls_bph_ac_protection"));
}
TEST_F(L2VplsBridgePortHandler, CreateFailuresAndEntryChecks) {
  EXPECT_EQ(0, lctest::run_child("vpls_bph_create_failures"));
}
TEST_F(L2VplsBridgePortHandler, UnbindUnderAnotherShg) { EXPECT_EQ(0, lctest::run_child("vpls_bph_shg_change")); }
TEST_F(L2VplsBridgePortHandler, PwBindModifyFlushUnbind) { EXPECT_EQ(0, lctest::run_child("vpls_bph_pw_road")); }
TEST_F(L2VplsBridgePortHandler, IgnoredKindAndOtherActions) {
  EXPECT_EQ(0, lctest::run_child("vpls_bph_kind4_and_others"));
}
TEST_F(L2VplsBridgePortHandler, ActionsOutOfOrder) { EXPECT_EQ(0, lctest::run_child("vpls_bph_out_of_order")); }
TEST_F(L2VplsBridgePortHandler, EndToEndRoad) { EXPECT_EQ(0, lctest::run_child("vpls_bph_end_to_end")); }
TEST_F(L2VplsBridgePortHandler, BridgeWalkAnswers) { EXPECT_EQ(0, lctest::run_child("vpls_bph_walk")); }
