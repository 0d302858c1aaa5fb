// A bridge port's PI record and its copy into the bridge-port context, on objects the core stand-in holds. Until
// the bridge handler fills a bridge's context, a scenario writes the members it would (bridge id, mode, stored
// feature flags) into the bridge's PD block by hand.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hostos/im/im.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/l2fib/l2fib_ctl.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/sim/l2hal/l2hal_ctl.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "hostos/sim/syspro/syspro_ctl.h"
#include "hostos/syslog/syslog_ctl.h"
#include "l2fib/l2fib_ctx.h"
#include "l2fib/l2fib_engine.h"
#include "l2fib/l2fib_types.h"
#include "l2fib_child.h"
#include "tests/support/hostos_test.h"

namespace vpls_bport_test {

namespace l2 = hostos::l2fib;
namespace hal = hostos::l2hal;
using namespace l2fib;
using l2test::sym;
using l2test::syslogs;

constexpr uint32_t kInjected = 0x4b62f200u;
constexpr uint64_t B(unsigned n) { return 1ull << n; }

using get_pi_fn = uint32_t (*)(uint32_t, uint32_t, void *, l2fib_bridge_port *, uint32_t, uint32_t);
using set_ctx_fn = uint32_t (*)(uint32_t, dnx_l2fib_bport_ctx_type *, void *, l2fib_bridge_port *);
using efp_ctx_fn = uint32_t (*)(dnx_l2fib_bport_ctx_type *, void *, dnx_l2fib_ac_ctx_type **,
                                dnx_l2fib_pw_ctx_type **, uint32_t);

bool start() {
  std::string why;
  l2::init_results r;
  if (l2::driver_start(L2FIB_LIB_DIR, &r, &why) != 0 || r.vpls != 0) {
    std::fprintf(stderr, "driver: %s (vpls init 0x%x)\n", why.c_str(), r.vpls);
    return false;
  }
  return true;
}

template <class T>
T *pd(uint32_t type, void *obj) {
  T *p = nullptr;
  if (l2fib_access_field(type, obj, 0, &p) != 0) return nullptr;
  return p;
}

size_t count(const char *buffer, uint32_t point) { return l2test::points(buffer, point).size(); }
constexpr const char *kErrors = "dnx-l2fib/vpls/errors";
constexpr const char *kEvents = "dnx-l2fib/vpls/events";

int add_intf(uint32_t ifh, uint16_t type) {
  hostos_im_intf i{};
  i.ifh = ifh;
  std::snprintf(i.name, sizeof i.name, "if%x", ifh);
  i.im_type = type;
  return hostos_im_add(&i);
}

// One bridge with one port, its attachment (AC or PW) and, for an AC, its spanning-tree main port; every PI field
// the record reads is set to a value of its own.
struct world {
  void *bridge, *bport, *seg, *mport = nullptr;
  dnx_l2fib_brg_ctx_type *brg;
  dnx_l2fib_bport_ctx_type *bp;
  dnx_l2fib_mport_ctx_type *mp = nullptr;
  feature_block feature{}, bridge_feature{};
  uint32_t bvi[4] = {0x3000, 0, 0, 0};
  l2fib_bport_lif_rec lifs{0x4001, 0x4002, 0x4003};
  l2fib_ac_bkup_info bkup{};

  explicit world(uint32_t kind, uint32_t main_ifh = 0x2000) {
    // Object ids are registered per type: each world takes its own.
    static uint32_t next_id = 0;
    const uint32_t id = next_id += 100;
    bridge = l2::builder::object(OBJ_BRIDGE, id + 1);
    brg = pd<dnx_l2fib_brg_ctx_type>(OBJ_BRIDGE, bridge);
    brg->bridge_id = 7;
    brg->mode = 1;
    queue_init(&brg->flood, 100);
    bport = l2::builder::object(OBJ_BRIDGE_PORT, id + 10);
    l2::builder::parent(bport, bridge);
    seg = l2::builder::object(kind == 1 ? OBJ_AC : OBJ_ATOM, id + 11);
    l2::builder::seg1(bport, seg);
    bp = pd<dnx_l2fib_bport_ctx_type>(OBJ_BRIDGE_PORT, bport);
    const uint32_t fields[][2] = {{1, 0x101},   {111, 0x80001234}, {123, 0x123}, {124, 0x1100}, {144, 0x144},
                                  {112, 7},     {113, 2},          {121, kind},  {127, 0x127},  {115, 0x115},
                                  {173, 0x173}, {116, 0},          {114, 0},     {117, 0x117},  {118, 0},
                                  {119, 0x119}};
    for (const auto &f : fields) l2::builder::set32(bport, f[0], f[1]);
    l2::builder::set_pointer(bport, 221, &lifs);
    l2::builder::set_pointer(bridge, 174, bvi);
    l2::builder::set32(seg, 2, main_ifh);
    l2::builder::set_pointer(seg, 223, &bkup);
    if (kind == 1) {
      mport = l2::builder::object(OBJ_MSTI_MAIN_PORT, id + 12);
      l2::builder::parent(bport, mport);
      mp = pd<dnx_l2fib_mport_ctx_type>(OBJ_MSTI_MAIN_PORT, mport);
    }
    blocks();
  }
  // The AC as the core files it under its bridge port and bridge (the AC slot searches its parents).
  void ac_under_port() {
    l2::builder::parent(seg, bport);
    l2::builder::parent(seg, bridge);
  }
  // Writes the feature blocks as they stand now.
  void blocks() {
    l2::builder::set_block(bport, 140, &feature, sizeof feature);
    l2::builder::set_block(bridge, 140, &bridge_feature, sizeof bridge_feature);
  }
};

uint32_t read(world &w, uint32_t action, l2fib_bridge_port *rec, uint32_t select = BP_SEL_ALL) {
  *rec = l2fib_bridge_port{};
  return sym<get_pi_fn>("dnx_l2fib_vpls_bport_get_pi_data")(OBJ_BRIDGE_PORT, action, w.bport, rec, select, 9);
}

// ---- The PI record ----

LC_CHILD(vpls_bport_pi_read) {
  CHILD_CHECK(start());
  world w(1);
  w.feature.head.flags_a = 0x55;
  w.bridge_feature.head.word[2] = 300;
  w.blocks();
  dnx_l2fib_ac_ctx_type *ac = pd<dnx_l2fib_ac_ctx_type>(OBJ_AC, w.seg);

  // Every part read: the port's own fields, the bridge's, the main port's and the attachment's contexts.
  l2fib_bridge_port rec{};
  CHILD_CHECK(read(w, ACT_CREATE, &rec) == 0);
  CHILD_CHECK(rec.ctx == w.bp && rec.seg_ctx == ac && rec.bridge_ctx == w.brg && rec.mainport_ctx == w.mp);
  CHILD_CHECK(rec.field1 == 0x101 && rec.xid == 0x80001234 && rec.field123 == 0x123 && rec.ifh == 0x1100);
  CHILD_CHECK(rec.field144 == 0x144 && rec.bridge_id == 7 && rec.shg == 2 && rec.kind == 1);
  CHILD_CHECK(rec.field127 == 0x127 && rec.field115 == 0x115 && rec.field173 == 0x173 && rec.field117 == 0x117);
  CHILD_CHECK(rec.field119 == 0x119 && rec.lifs == &w.lifs && rec.bvi_info == w.bvi);
  CHILD_CHECK(rec.feature.head.flags_a == 0x55 && rec.bridge_feature.head.word[2] == 300);
  CHILD_CHECK(rec.field235 == 0 && rec.changes == 0);

  // Only the parts asked for.
  CHILD_CHECK(read(w, ACT_MODIFY, &rec, BP_SEL_OWN) == 0);
  CHILD_CHECK(rec.xid == 0x80001234 && rec.bridge_ctx == nullptr && rec.seg_ctx == nullptr && rec.mainport_ctx == nullptr);
  CHILD_CHECK(read(w, ACT_MODIFY, &rec, BP_SEL_OWN | BP_SEL_SEGMENT) == 0);
  CHILD_CHECK(rec.seg_ctx == ac && rec.bridge_ctx == nullptr);

  // Field 235 only with feature flags B bit 47.
  l2::builder::set32(w.bport, 235, 0x235);
  CHILD_CHECK(read(w, ACT_MODIFY, &rec) == 0 && rec.field235 == 0);
  w.feature.head.flags_b = B(47);
  w.blocks();
  CHILD_CHECK(read(w, ACT_MODIFY, &rec) == 0 && rec.field235 == 0x235);
  // ... and a failure to read it is traced while the reading goes on.
  hostos_l2fib_ctl_fail(HOSTOS_L2FIB_OP_FIELD, (uint64_t{OBJ_BRIDGE_PORT} << 32) | 235, static_cast<int>(kInjected), 0, 1);
  CHILD_CHECK(read(w, ACT_MODIFY, &rec) == 0 && rec.field235 == 0 && rec.seg_ctx == ac && rec.mainport_ctx == w.mp);
  CHILD_CHECK(count(kErrors, 374) == 1);

  // DELETE never reads the main port's context.
  CHILD_CHECK(read(w, ACT_DELETE, &rec) == 0 && rec.mainport_ctx == nullptr && rec.seg_ctx == ac);
  CHILD_CHECK(count(kEvents, 378) == 0);

  // A main port without its context yet: an event, no context, and the attachment is still read.
  l2::builder::empty_pd(w.mport);
  CHILD_CHECK(read(w, ACT_MODIFY, &rec) == 0 && rec.mainport_ctx == nullptr && rec.seg_ctx == ac);
  CHILD_CHECK(count(kEvents, 378) == 1);

  // A failed read of the port or of its bridge returns the core's code with its point.
  hostos_l2fib_ctl_fail(HOSTOS_L2FIB_OP_GET_PI, OBJ_BRIDGE_PORT, static_cast<int>(kInjected), 0, 1);
  CHILD_CHECK(read(w, ACT_MODIFY, &rec) == kInjected && count(kErrors, 373) == 0 && count(kEvents, 373) == 1);
  hostos_l2fib_ctl_fail(HOSTOS_L2FIB_OP_GET_PI, OBJ_BRIDGE, static_cast<int>(kInjected), 0, 1);
  CHILD_CHECK(read(w, ACT_MODIFY, &rec) == kInjected && count(kEvents, 376) == 1);
  hostos_l2fib_ctl_fail(HOSTOS_L2FIB_OP_PARENT, OBJ_BRIDGE, static_cast<int>(kInjected), 0, 1);
  CHILD_CHECK(read(w, ACT_MODIFY, &rec) == kInjected && count(kEvents, 375) == 1);
  hostos_l2fib_ctl_fail(HOSTOS_L2FIB_OP_PARENT, OBJ_MSTI_MAIN_PORT, static_cast<int>(kInjected), 0, 1);
  CHILD_CHECK(read(w, ACT_MODIFY, &rec) == kInjected && count(kErrors, 377) == 1);
  hostos_l2fib_ctl_fail(HOSTOS_L2FIB_OP_SEG1, HOSTOS_CTL_ANY, static_cast<int>(kInjected), 0, 1);
  CHILD_CHECK(read(w, ACT_MODIFY, &rec) == kInjected && count(kErrors, 379) == 1);
  hostos_l2fib_ctl_fail(HOSTOS_L2FIB_OP_FIELD, uint64_t{OBJ_AC} << 32, static_cast<int>(kInjected), 0, 1);
  CHILD_CHECK(read(w, ACT_MODIFY, &rec) == kInjected && count(kErrors, 380) == 1);
  l2::driver_stop();
  return 0;
}

// The backup-configured bit: from feature flags B bit 43 of the bridge or of the port, a change reported once.
LC_CHILD(vpls_bport_pi_backup_configured) {
  CHILD_CHECK(start());
  world w(1);
  l2fib_bridge_port rec{};
  CHILD_CHECK(read(w, ACT_CREATE, &rec) == 0 && rec.changes == 0 && (w.bp->flags & BP_F_BACKUP_CONFIGURED) == 0);
  w.bridge_feature.head.flags_b = B(43);
  w.blocks();
  CHILD_CHECK(read(w, ACT_MODIFY, &rec) == 0 && rec.changes == BP_CH_BACKUP_CONFIGURED);
  CHILD_CHECK((w.bp->flags & BP_F_BACKUP_CONFIGURED) != 0);
  CHILD_CHECK(read(w, ACT_MODIFY, &rec) == 0 && rec.changes == 0);
  w.bridge_feature.head.flags_b = 0;
  w.feature.head.flags_b = B(43);
  w.blocks();
  CHILD_CHECK(read(w, ACT_MODIFY, &rec) == 0 && rec.changes == 0);
  w.feature.head.flags_b = 0;
  w.blocks();
  // A MAC flush leaves the bit alone.
  CHILD_CHECK(read(w, ACT_MAC_FLUSH, &rec) == 0 && rec.changes == 0 && (w.bp->flags & BP_F_BACKUP_CONFIGURED) != 0);
  CHILD_CHECK(read(w, ACT_MODIFY, &rec) == 0 && rec.changes == BP_CH_BACKUP_CONFIGURED);
  CHILD_CHECK((w.bp->flags & BP_F_BACKUP_CONFIGURED) == 0);
  l2::driver_stop();
  return 0;
}

// An AC's EVPN backup: the labels of a bound backup nexthop, by the main port's L2FRR capability.
LC_CHILD(vpls_bport_pi_evpn_backup) {
  CHILD_CHECK(start());
  world w(1);
  w.feature.head.flags_b = B(33);
  w.blocks();
  void *nh = l2::builder::object(OBJ_NHOP, 20);
  auto *nhc = pd<dnx_l2fib_nhop_ctx_type>(OBJ_NHOP, nh);
  nhc->state = 2;
  nhc->local_label = 77;
  nhc->local_label_encap_key = 0xabc0000000000077ull;
  w.bkup = {1, 5000, nh};
  l2fib_bridge_port rec{};

  // Not L2FRR-capable: the EVI label and the nexthop's local label go to the context; what changed is reported.
  w.bp->evi_label = 5000;
  w.bp->nh_local_label = 70;
  CHILD_CHECK(read(w, ACT_MODIFY, &rec) == 0);
  CHILD_CHECK(rec.changes == (BP_CH_NH_LABEL | BP_CH_EVPN_BACKUP) && (w.bp->flags & BP_F_EVPN_BACKUP) != 0);
  CHILD_CHECK(w.bp->evi_label == 5000 && w.bp->nh_local_label == 77 && rec.backup_nh_encap == 0xabc0000000000077ull);
  CHILD_CHECK(count(kErrors, 371) == 1 && count(kErrors, 372) == 1);
  // The same again: nothing changed.
  CHILD_CHECK(read(w, ACT_MODIFY, &rec) == 0 && rec.changes == 0);
  w.bkup.frr_label = 6000;
  CHILD_CHECK(read(w, ACT_MODIFY, &rec) == 0 && rec.changes == BP_CH_EVI_LABEL && w.bp->evi_label == 6000);

  // The nexthop no longer bound: the backup goes, and says so once.
  nhc->state = 1;
  CHILD_CHECK(read(w, ACT_MODIFY, &rec) == 0 && rec.changes == BP_CH_EVPN_BACKUP);
  CHILD_CHECK((w.bp->flags & BP_F_EVPN_BACKUP) == 0 && w.bp->evi_label == 6000);
  CHILD_CHECK(read(w, ACT_MODIFY, &rec) == 0 && rec.changes == 0);

  // L2FRR-capable main port: the labels go to the record with the backup valid; a set EVPN backup is cleared.
  nhc->state = 2;
  w.mp->flags = MP_F_L2FRR_CAPABLE;
  w.bp->flags |= BP_F_EVPN_BACKUP;
  CHILD_CHECK(read(w, ACT_MODIFY, &rec) == 0);
  CHILD_CHECK(rec.backup_valid == 1 && rec.backup_frr_label == 6000 && rec.backup_local_label == 77);
  CHILD_CHECK(rec.changes == BP_CH_EVPN_BACKUP && (w.bp->flags & BP_F_EVPN_BACKUP) == 0);
  w.bkup.valid = 0;
  CHILD_CHECK(read(w, ACT_MODIFY, &rec) == 0 && rec.backup_valid == 0 && rec.changes == 0);

  // A nexthop without its context, or no backup information at all: L2FRR encapsulated and backup valid cleared.
  w.bkup.valid = 1;
  l2::builder::empty_pd(nh);
  w.bp->flags |= BP_F_L2FRR_ENCAP;
  CHILD_CHECK(read(w, ACT_MODIFY, &rec) != 0 && (w.bp->flags & BP_F_L2FRR_ENCAP) == 0 && rec.backup_valid == 0);
  w.bp->flags |= BP_F_L2FRR_ENCAP;
  hostos_l2fib_ctl_fail(HOSTOS_L2FIB_OP_FIELD, (uint64_t{OBJ_AC} << 32) | 223, static_cast<int>(kInjected), 0, 1);
  CHILD_CHECK(read(w, ACT_MODIFY, &rec) == kInjected && (w.bp->flags & BP_F_L2FRR_ENCAP) == 0);

  // An AC without bit 33 whose context still has an EVPN backup: reported, cleared, labels dropped.
  w.feature.head.flags_b = 0;
  w.blocks();
  w.bp->flags |= BP_F_EVPN_BACKUP;
  w.bp->evi_label = 5;
  w.bp->nh_local_label = 6;
  CHILD_CHECK(read(w, ACT_MODIFY, &rec) == 0 && rec.changes == BP_CH_EVPN_BACKUP);
  CHILD_CHECK((w.bp->flags & BP_F_EVPN_BACKUP) == 0 && w.bp->evi_label == 0 && w.bp->nh_local_label == 0);
  l2::driver_stop();
  return 0;
}


// ---- The copy into the bridge-port context ----

uint32_t copy(world &w, uint32_t action, l2fib_bridge_port *rec) {
  if (uint32_t rc = read(w, action, rec)) return rc;
  return sym<set_ctx_fn>("dnx_l2fib_vpls_bport_set_ctx")(action, w.bp, w.bport, rec);
}

// An AC port's class from the interface type of its main interface, its load-balance option and properties.
LC_CHILD(vpls_bport_ctx_ac_class) {
  CHILD_CHECK(start());
  l2fib_shm_get_platform_info()->lb_option = 5;
  struct row {
    uint16_t if_type;
    uint64_t cls;
    uint32_t lb, ac_ifh, parent;
    const char *hal;
  };
  const row rows[] = {
      {28, BP_F_BUNDLE, 5, 0x1100, 0x2000, nullptr},
      {82, BP_F_PWHE, 3, 0, 0, "dnx_l2fib_hal_vpls_pwhe_set_properties"},
      {25, BP_F_LOCAL_PHY, 9, 0x1100, 0x2000, "dnx_l2fib_hal_vpls_phy_set_properties"},
  };
  uint32_t ifh = 0x2000;
  for (const row &r : rows) {
    hostos_l2hal_ctl_reset();
    CHILD_CHECK(add_intf(ifh, r.if_type) == 0);
    world w(1, ifh);
    w.bp->flags = BP_F_BUNDLE | BP_F_PWHE | BP_F_LOCAL_PHY;
    w.bp->lb_option = 9;
    w.bp->state = 2;
    w.bp->new_npu_mask = 3;
    w.bp->new_slots[0] = 0x10;
    w.bp->new_slots[1] = 0x20;
    w.brg->flags = BRG_F_AC_PROPS_PENDING;
    l2fib_bridge_port rec{};
    CHILD_CHECK(copy(w, ACT_MODIFY, &rec) == 0);
    CHILD_CHECK((w.bp->flags & (BP_F_BUNDLE | BP_F_PWHE | BP_F_LOCAL_PHY)) == r.cls);
    CHILD_CHECK(w.bp->lb_option == r.lb && w.bp->ac_ifh == (r.ac_ifh != 0 ? r.ac_ifh : 0));
    CHILD_CHECK(r.parent == 0 || w.bp->parent_ifh == ifh);
    CHILD_CHECK(w.bp->old_npu_mask == 3 && w.bp->old_slots[0] == 0x10 && w.bp->old_slots[1] == 0x20);
    CHILD_CHECK((w.brg->flags & BRG_F_AC_PROPS_PENDING) == 0);
    const size_t phy = hal::calls("dnx_l2fib_hal_vpls_phy_set_properties").size();
    const size_t pwhe = hal::calls("dnx_l2fib_hal_vpls_pwhe_set_properties").size();
    CHILD_CHECK(phy + pwhe == (r.hal != nullptr ? 1u : 0u));
    if (r.hal != nullptr) {
      const hal::call c = hal::calls(r.hal).back();
      CHILD_CHECK(c.args[0].value == ACT_MODIFY && c.args[1].value == reinterpret_cast<uintptr_t>(w.bp));
    }
    // A BIND starts the membership afresh.
    CHILD_CHECK(copy(w, ACT_BIND, &rec) == 0 && w.bp->old_npu_mask == 0 && w.bp->old_slots[0] == 0);
    // A refused property call is the copy's result.
    if (r.hal != nullptr) {
      hal::script(r.hal, kInjected);
      CHILD_CHECK(copy(w, ACT_MODIFY, &rec) == kInjected);
    }
    ifh += 0x100;
  }

  // The interface type cannot be had: its code with point 388. A bound port whose AC has no context: 389.
  hostos_l2hal_ctl_reset();
  world w(1, 0x2400);
  l2fib_bridge_port rec{};
  CHILD_CHECK(add_intf(0x2400, 25) == 0);
  hostos_im_ctl_fail(HOSTOS_IM_CALL_GET_TYPE, 0x2400, static_cast<int>(kInjected), 0, 1);
  CHILD_CHECK(copy(w, ACT_MODIFY, &rec) == kInjected && count(kErrors, 388) == 1);
  // ... or the manager answers the call but not for this interface: its status is the copy's result.
  hostos_im_intf bad{};
  CHILD_CHECK(hostos_im_get(0x2400, &bad) == 0 && hostos_im_remove(0x2400) == 0);
  bad.type_status = 0x2c1a;
  CHILD_CHECK(hostos_im_add(&bad) == 0);
  CHILD_CHECK(copy(w, ACT_MODIFY, &rec) == 0x2c1a && count(kErrors, 388) == 2);
  bad.type_status = 0;
  CHILD_CHECK(hostos_im_remove(0x2400) == 0 && hostos_im_add(&bad) == 0);
  w.bp->state = 2;
  l2::builder::empty_pd(w.seg);
  CHILD_CHECK(copy(w, ACT_MODIFY, &rec) == ERR_NO_AC_CTX && count(kEvents, 389) == 1);
  // ... which a CREATE does not look at.
  CHILD_CHECK(copy(w, ACT_CREATE, &rec) == 0);
  l2::driver_stop();
  return 0;
}

// Kinds other than AC and PW, and a PW port's load-balance option.
LC_CHILD(vpls_bport_ctx_kinds_and_pw) {
  CHILD_CHECK(start());
  l2fib_shm_get_platform_info()->lb_option = 5;
  l2fib_bridge_port rec{};
  {
    world w(5);
    CHILD_CHECK(copy(w, ACT_CREATE, &rec) == 0 && w.brg->bp5_xid == 0x80001234 && w.bp->kind == 5);
  }
  {
    world w(4);
    CHILD_CHECK(copy(w, ACT_CREATE, &rec) == ERR_ARG_OR_STATE && count(kErrors, 395) == 1);
  }
  world w(2);
  void *nh = l2::builder::object(OBJ_NHOP, 30);
  auto *pw = pd<dnx_l2fib_pw_ctx_type>(OBJ_ATOM, w.seg);
  w.bp->lb_option = 9;
  // CREATE, and MODIFY of a created port, leave the option alone (no nexthop needed yet).
  CHILD_CHECK(copy(w, ACT_CREATE, &rec) == 0 && w.bp->lb_option == 9 && (w.bp->flags & BP_F_PW) != 0);
  w.bp->state = 1;
  CHILD_CHECK(copy(w, ACT_MODIFY, &rec) == 0 && w.bp->lb_option == 9);
  // Bound port without its nexthop parent.
  w.bp->state = 2;
  CHILD_CHECK(copy(w, ACT_MODIFY, &rec) == ERR_NO_NHOP && count(kEvents, 391) == 1);
  l2::builder::parent(w.seg, nh);
  // A bound PW with the flow label takes 3; otherwise the platform's option.
  pw->state = 2;
  pw->flags = PW_F_FLOW_LABEL;
  CHILD_CHECK(copy(w, ACT_MODIFY, &rec) == 0 && w.bp->lb_option == 3);
  pw->state = 1;
  CHILD_CHECK(copy(w, ACT_BIND, &rec) == 0 && w.bp->lb_option == 5);
  pw->state = 2;
  pw->flags = 0;
  w.bp->lb_option = 9;
  CHILD_CHECK(copy(w, ACT_MODIFY, &rec) == 0 && w.bp->lb_option == 5);
  l2::builder::empty_pd(w.seg);
  CHILD_CHECK(copy(w, ACT_MODIFY, &rec) == ERR_NO_SEG_CTX && count(kErrors, 394) == 1);
  l2::driver_stop();
  return 0;
}

// A PW port with a MAC-limit configuration under a bridge of mode 0 is refused in the log on every copy.
LC_CHILD(vpls_bport_ctx_pw_mac_limit) {
  CHILD_CHECK(start());
  world w(2);
  l2fib_bridge_port rec{};
  w.brg->mode = 0;
  CHILD_CHECK(copy(w, ACT_CREATE, &rec) == 0 && syslogs("MAC_CFG_PW_CONFIG_ERR") == 0);
  l2::builder::set32(w.bport, 116, 1);
  CHILD_CHECK(copy(w, ACT_CREATE, &rec) == 0 && copy(w, ACT_CREATE, &rec) == 0);
  CHILD_CHECK(syslogs("MAC_CFG_PW_CONFIG_ERR") == 2);
  syslog_ctl_msg m{};
  CHILD_CHECK(syslog_ctl_get(syslog_ctl_count() - 1, &m) == 0 && m.severity == 3);
  CHILD_CHECK(std::string(m.text) == "mac limit/action configuration not supported on pw, revert the configuration");
  w.brg->mode = 2;
  CHILD_CHECK(copy(w, ACT_CREATE, &rec) == 0 && syslogs("MAC_CFG_PW_CONFIG_ERR") == 2);
  l2::driver_stop();
  return 0;
}

// Bridge-port flags copied from the port's feature flags, one source bit at a time.
LC_CHILD(vpls_bport_ctx_flag_copies) {
  CHILD_CHECK(start());
  CHILD_CHECK(add_intf(0x2000, 25) == 0);
  world w(1);
  struct row {
    bool b;
    unsigned src, dst;
    uint16_t change;
  };
  const row rows[] = {
      {false, 2, 5, 0},  {true, 30, 20, 0},  {false, 4, 6, BP_CH_FLAG6}, {true, 47, 36, 0},  {false, 11, 7, 0},
      {false, 12, 11, 0}, {false, 0, 8, 0},  {false, 15, 33, 0},         {false, 16, 34, 0}, {false, 17, 35, 0},
  };
  uint64_t all = 0;
  for (const row &r : rows) all |= B(r.dst);
  l2fib_bridge_port rec{};
  for (const row &r : rows) {
    w.feature.head = {};
    w.blocks();
    CHILD_CHECK(copy(w, ACT_CREATE, &rec) == 0 && (w.bp->flags & all) == 0);
    w.feature.head.flags_a = r.b ? 0 : static_cast<uint32_t>(B(r.src));
    w.feature.head.flags_b = r.b ? B(r.src) : 0;
    w.blocks();
    CHILD_CHECK(copy(w, ACT_CREATE, &rec) == 0 && (w.bp->flags & all) == B(r.dst));
    CHILD_CHECK((rec.changes & BP_CH_FLAG6) == r.change);
    CHILD_CHECK(w.bp->feature.flags_a == w.feature.head.flags_a && w.bp->feature.flags_b == w.feature.head.flags_b);
    CHILD_CHECK(copy(w, ACT_CREATE, &rec) == 0 && (rec.changes & BP_CH_FLAG6) == 0);
  }
  // Field 114 sets L2FRR configured; the port's own values are stored.
  l2::builder::set32(w.bport, 114, 1);
  CHILD_CHECK(copy(w, ACT_CREATE, &rec) == 0 && (w.bp->flags & BP_F_L2FRR_CONFIGURED) != 0);
  CHILD_CHECK(w.bp->xid == 0x80001234 && w.bp->bridge_id == 7 && w.bp->kind == 1 && w.bp->field115 == 0x115);
  CHILD_CHECK(w.bp->v4_lif == 0x4001 && w.bp->v6_lif == 0x4002);
  l2::driver_stop();
  return 0;
}

// MAC limit, the learning-disable action, the bridge-dependent learning bit, the main port and the SHG.
LC_CHILD(vpls_bport_ctx_learning_and_mainport) {
  CHILD_CHECK(start());
  CHILD_CHECK(add_intf(0x2000, 25) == 0);
  world w(1);
  l2fib_bridge_port rec{};
  const uint8_t k118 = 1u << 3;
  CHILD_CHECK(copy(w, ACT_CREATE, &rec) == 0 && rec.changes == BP_CH_SHG && w.bp->shg == 2);

  // Mode 2 with the learning-disable action: learning off by the MAC limit, field 118's bit gone.
  l2::builder::set32(w.bport, 116, 2);
  w.feature.head.flags_a = static_cast<uint32_t>(B(9));
  w.blocks();
  CHILD_CHECK(copy(w, ACT_MODIFY, &rec) == 0);
  CHILD_CHECK(rec.changes == (BP_CH_LEARN_DISABLE | BP_CH_FLAG31) && w.bp->mac_limit_mode == 2);
  CHILD_CHECK((w.bp->flags & (BP_F_LEARN_DISABLE_ACTION | BP_F_MAC_LIMIT_LEARN_DISABLED)) ==
              (BP_F_LEARN_DISABLE_ACTION | BP_F_MAC_LIMIT_LEARN_DISABLED));
  CHILD_CHECK((w.bp->byte_flags & k118) == 0);
  // Mode 1: learning back on.
  l2::builder::set32(w.bport, 116, 1);
  CHILD_CHECK(copy(w, ACT_MODIFY, &rec) == 0 && rec.changes == BP_CH_FLAG31);
  CHILD_CHECK((w.bp->flags & BP_F_MAC_LIMIT_LEARN_DISABLED) == 0);
  // The action withdrawn: field 118's bit back.
  w.feature.head.flags_a = 0;
  w.blocks();
  CHILD_CHECK(copy(w, ACT_MODIFY, &rec) == 0 && rec.changes == BP_CH_LEARN_DISABLE && (w.bp->byte_flags & k118) != 0);
  l2::builder::set32(w.bport, 118, 0);
  CHILD_CHECK(copy(w, ACT_MODIFY, &rec) == 0 && rec.changes == BP_CH_FIELD118 && (w.bp->byte_flags & k118) == 0);

  // Bit 32: the bridge's stored flags A bit 14 without 19, and the port's bits 16-17 of 1 or 3.
  struct row {
    uint32_t bridge_a, port_a;
    bool on;
  };
  const row rows[] = {{B(14), B(16), true},         {B(14), B(16) | B(17), true}, {B(14), B(17), false},
                      {B(14) | B(19), B(16), false}, {0, B(16), false}};
  bool was = false;
  for (const row &r : rows) {
    w.brg->feature.head.flags_a = r.bridge_a;
    w.feature.head.flags_a = r.port_a;
    w.blocks();
    CHILD_CHECK(copy(w, ACT_MODIFY, &rec) == 0 && ((w.bp->flags & BP_F_BRIDGE_LEARN) != 0) == r.on);
    CHILD_CHECK(((rec.changes & BP_CH_FLAG32) != 0) == (r.on != was));
    was = r.on;
  }

  // The main port's values; mode 5 is kept as 2 under feature flags B bit 47.
  w.mp->word[0] = 0xa1;
  w.mp->mode = 5;
  w.mp->group = 4;
  w.mp->flags = MP_F_BIT4;
  CHILD_CHECK(copy(w, ACT_MODIFY, &rec) == 0);
  CHILD_CHECK(w.bp->mainport_word == 0xa1 && w.bp->mainport_mode == 5 && w.bp->mainport_group == 4);
  CHILD_CHECK(rec.changes == (BP_CH_MAINPORT_GROUP | BP_CH_MAINPORT_BIT) && (w.bp->flags & BP_F_MAINPORT_4) != 0);
  w.feature.head.flags_b = B(47);
  w.blocks();
  w.mp->flags = 0;
  CHILD_CHECK(copy(w, ACT_MODIFY, &rec) == 0 && w.bp->mainport_mode == 2 && rec.changes == BP_CH_MAINPORT_BIT);
  l2::builder::set32(w.bport, 113, 1);
  CHILD_CHECK(copy(w, ACT_MODIFY, &rec) == 0 && rec.changes == BP_CH_SHG && w.bp->shg == 1);
  l2::driver_stop();
  return 0;
}

// The attachment's context of a port.
LC_CHILD(vpls_bport_efp_ctx) {
  CHILD_CHECK(start());
  auto get = sym<efp_ctx_fn>("dnx_l2fib_vpls_bport_get_efp_ctx");
  dnx_l2fib_ac_ctx_type *ac = nullptr;
  dnx_l2fib_pw_ctx_type *pw = nullptr;
  world a(1);
  CHILD_CHECK(get(a.bp, a.bport, &ac, &pw, 1) == 0 && ac == pd<dnx_l2fib_ac_ctx_type>(OBJ_AC, a.seg) && pw == nullptr);
  world p(2);
  p.bp->flags = BP_F_PW;
  CHILD_CHECK(get(p.bp, p.bport, &ac, &pw, 1) == 0 && ac == nullptr && pw == pd<dnx_l2fib_pw_ctx_type>(OBJ_ATOM, p.seg));
  l2::builder::empty_pd(p.seg);
  CHILD_CHECK(get(p.bp, p.bport, &ac, &pw, 1) == ERR_NO_SEG_CTX && count(kEvents, 398) == 1);
  l2::builder::empty_pd(a.seg);
  CHILD_CHECK(get(a.bp, a.bport, &ac, &pw, 1) == ERR_NO_AC_CTX && count(kErrors, 400) == 1 && ac == nullptr);
  hostos_l2fib_ctl_fail(HOSTOS_L2FIB_OP_SEG1, HOSTOS_CTL_ANY, static_cast<int>(kInjected), 0, 1);
  CHILD_CHECK(get(a.bp, a.bport, &ac, &pw, 1) == kInjected && count(kEvents, 396) == 1);
  // An EVPN attachment has no context of the port's kind.
  world e(1);
  void *evpn = l2::builder::object(OBJ_EVPN, 40);
  l2::builder::seg1(e.bport, evpn);
  CHILD_CHECK(get(e.bp, e.bport, &ac, &pw, 1) == 0 && ac == nullptr && pw == nullptr);
  l2::driver_stop();
  return 0;
}


// ---- Hardware programming and the L2 interface ----

using l2intf_fn = void (*)(uint32_t, l2fib_bridge_port *, uint32_t);

struct intf_state {
  uint32_t bvi, v4, v6, frr, vsi;
};
intf_state intf_of(uint32_t key) {
  intf_state st{};
  dpa_l2intf *o = dpa_l2intf_ctor();
  dpa_l2intf_set_key(o, key);
  if (dpa_l2intf_get(o) == 0) {
    dpa_l2intf_get_bvi_intf(o, &st.bvi);
    dpa_l2intf_get_gport_id_lif_v4uc(o, &st.v4);
    dpa_l2intf_get_gport_id_lif_v6uc(o, &st.v6);
    dpa_l2intf_get_gport_id_lif_l2frr(o, &st.frr);
    dpa_l2intf_get_vsi(o, &st.vsi);
  }
  dpa_l2intf_dtor(o);
  return st;
}

// The L2 interface of an AC port as a table over the port's position, its bridge's BVI, its LIFs, its main port,
// what is programmed already and the action: the operation chosen, what the store holds after, the flags after.
LC_CHILD(vpls_bport_l2intf_table) {
  CHILD_CHECK(start());
  auto l2intf = sym<l2intf_fn>("dnx_l2fib_vpls_bport_l2intf");
  constexpr uint32_t kIfh = 0x1100, kBvi = 0x3000;
  constexpr uint64_t kF1 = BP_F_L2FRR_LIF, kF24 = BP_F_BVI_LIFS, kF26 = BP_F_VSI_PROGRAMMED;
  struct row {
    const char *what;
    bool remote, bvi_on, both_lifs, frr_port, frr_lif;
    uint64_t flags;  // 1, 24, 26 before
    uint16_t hold;
    uint32_t action;
    uint32_t op;        // 0: no call
    uint64_t after;     // flags 1, 24, 26 after
    intf_state store;   // the interface after (it starts with BVI 0x2999, LIFs 0x99, 0x98, 0x97 and VSI 3)
  };
  const intf_state kStart{0x2999, 0x99, 0x98, 0x97, 3};
  const row rows[] = {
      {"local, BVI, both LIFs, L2FRR port: all set", false, true, true, true, true, 0, 0, ACT_BIND,
       0x200 | 0x8000 | 0x1000, kF1 | kF24 | kF26, {kBvi, 0x4001, 0x4002, 0x4003, 9}},
      {"only the v4 LIF: no BVI", false, true, false, false, false, 0, 0, ACT_BIND, 0x1000, kF26,
       {0x2999, 0x99, 0x98, 0x97, 9}},
      {"BVI off the bridge: removed", false, false, true, false, false, kF24 | kF26, 1, ACT_MODIFY, 0x400, kF26,
       {0, 0, 0, 0x97, 3}},
      {"remote AC: BVI and L2FRR removed, VSI held", true, true, true, true, true, kF1 | kF24 | kF26, 1, ACT_MODIFY,
       0x400 | 0x10000, kF26, {0, 0, 0, 0, 3}},
      {"remote AC, nothing held: VSI removed", true, true, true, true, true, kF26, 0, ACT_MODIFY, 0x1000, 0,
       {0x2999, 0x99, 0x98, 0x97, 0}},
      {"DELETE removes all", false, true, true, true, true, kF1 | kF24 | kF26, 1, ACT_DELETE,
       0x400 | 0x10000 | 0x1000, 0, {0, 0, 0, 0, 0}},
      {"all in place: no call", false, true, true, true, true, kF1 | kF24 | kF26, 1, ACT_MODIFY, 0,
       kF1 | kF24 | kF26, kStart},
      {"L2FRR port without a LIF: L2FRR removed", false, true, true, true, false, kF1 | kF24 | kF26, 1,
       ACT_MODIFY, 0x10000, kF24 | kF26, {0x2999, 0x99, 0x98, 0, 3}},
      {"L2FRR LIF without an L2FRR port: not set", false, false, false, false, true, kF26, 1, ACT_MODIFY, 0, kF26,
       kStart},
  };
  uint32_t key = kIfh;
  for (const row &r : rows) {
    world w(1);
    w.brg->vsi = 9;
    l2::builder::set32(w.bport, 124, key);
    w.bridge_feature.head.flags_b = r.bvi_on ? B(25) : 0;
    w.blocks();
    w.lifs = {0x4001, r.both_lifs ? 0x4002u : 0u, r.frr_lif ? 0x4003u : 0u};
    w.mp->flags = r.frr_port ? uint64_t{MP_F_L2FRR_CAPABLE} : 0;
    auto *ac = pd<dnx_l2fib_ac_ctx_type>(OBJ_AC, w.seg);
    ac->flags = r.remote ? uint64_t{AC_F_REMOTE} : 0;
    w.bp->flags = r.flags;
    w.bp->vsi_hold = r.hold;
    w.bp->xid = 0x80001234;
    // The VLAN agent's interface as it stands.
    dpa_l2intf *o = dpa_l2intf_ctor();
    dpa_l2intf_set_key(o, key);
    dpa_l2intf_set_bvi_intf(o, kStart.bvi);
    dpa_l2intf_set_gport_id_lif_v4uc(o, kStart.v4);
    dpa_l2intf_set_gport_id_lif_v6uc(o, kStart.v6);
    dpa_l2intf_set_gport_id_lif_l2frr(o, kStart.frr);
    dpa_l2intf_set_vsi(o, kStart.vsi);
    CHILD_CHECK(dpa_l2intf_create(o) == 0);
    dpa_l2intf_dtor(o);
    l2fib_bridge_port rec{};
    CHILD_CHECK(read(w, r.action, &rec) == 0);
    const uint64_t updates = hostos_npuobj_ctl_calls(HOSTOS_NPUOBJ_OP(DPA_TABLE_ID_L2INTF, HOSTOS_NPUOBJ_UPDATE));
    const size_t events = count(kEvents, 405);
    l2intf(r.action, &rec, 5);
    const uint64_t calls =
        hostos_npuobj_ctl_calls(HOSTOS_NPUOBJ_OP(DPA_TABLE_ID_L2INTF, HOSTOS_NPUOBJ_UPDATE)) - updates;
    if (calls != (r.op != 0 ? 1u : 0u) || (w.bp->flags & (kF1 | kF24 | kF26)) != r.after) {
      std::fprintf(stderr, "%s: calls %llu flags %llx\n", r.what, static_cast<unsigned long long>(calls),
                   static_cast<unsigned long long>(w.bp->flags));
      return 1;
    }
    const intf_state st = intf_of(key);
    if (st.bvi != r.store.bvi || st.v4 != r.store.v4 || st.v6 != r.store.v6 || st.frr != r.store.frr ||
        st.vsi != r.store.vsi) {
      std::fprintf(stderr, "%s: store %x %x %x %x %x\n", r.what, st.bvi, st.v4, st.v6, st.frr, st.vsi);
      return 2;
    }
    if (r.op != 0) {
      const auto rec405 = l2test::points(kEvents, 405);
      CHILD_CHECK(rec405.size() == events + 1 && rec405.back().words[0] == 0x80001234 && rec405.back().words[1] == key);
      CHILD_CHECK(rec405.back().words[4] == r.op && rec405.back().words[5] == 5);
    }
    key++;
  }
  l2::driver_stop();
  return 0;
}

// A failed update keeps flags 1 and 24 as they were (flag 26 was changed before the call); a removal the NPU
// answers with "not there" counts as done; a PW port has no L2 interface.
LC_CHILD(vpls_bport_l2intf_failures) {
  CHILD_CHECK(start());
  auto l2intf = sym<l2intf_fn>("dnx_l2fib_vpls_bport_l2intf");
  world w(1);
  w.bridge_feature.head.flags_b = B(25);
  w.blocks();
  w.mp->flags = MP_F_L2FRR_CAPABLE;
  l2fib_bridge_port rec{};
  CHILD_CHECK(read(w, ACT_BIND, &rec) == 0);
  // No interface in the store: the update fails, the BVI and L2FRR flags stay clear, the VSI flag is set.
  l2intf(ACT_BIND, &rec, 5);
  CHILD_CHECK((w.bp->flags & (BP_F_BVI_LIFS | BP_F_L2FRR_LIF)) == 0 && (w.bp->flags & BP_F_VSI_PROGRAMMED) != 0);
  CHILD_CHECK(count(kErrors, 404) == 1);
  // Removing a BVI and an L2FRR LIF the NPU does not hold: answered "not there", counted as done.
  dpa_l2intf *o = dpa_l2intf_ctor();
  dpa_l2intf_set_key(o, 0x1100);
  CHILD_CHECK(dpa_l2intf_create(o) == 0);
  dpa_l2intf_dtor(o);
  w.bp->flags |= BP_F_BVI_LIFS | BP_F_L2FRR_LIF;
  w.bp->vsi_hold = 1;
  CHILD_CHECK(read(w, ACT_MODIFY, &rec) == 0);
  rec.bridge_feature.head.flags_b = 0;
  rec.lifs = nullptr;
  l2intf(ACT_MODIFY, &rec, 6);
  CHILD_CHECK((w.bp->flags & (BP_F_BVI_LIFS | BP_F_L2FRR_LIF)) == 0 && count(kErrors, 404) == 1);
  // Any other failure of a removal keeps the flags.
  w.bp->flags |= BP_F_BVI_LIFS;
  hostos_npuobj_ctl_fail(HOSTOS_NPUOBJ_OP(DPA_TABLE_ID_L2INTF, HOSTOS_NPUOBJ_UPDATE), HOSTOS_CTL_ANY,
                         static_cast<int>(kInjected), 0, 1);
  l2intf(ACT_MODIFY, &rec, 7);
  CHILD_CHECK((w.bp->flags & BP_F_BVI_LIFS) != 0 && count(kErrors, 404) == 2);
  // A PW port: nothing.
  const uint64_t updates = hostos_npuobj_ctl_calls(HOSTOS_NPUOBJ_OP(DPA_TABLE_ID_L2INTF, HOSTOS_NPUOBJ_UPDATE));
  rec.kind = 2;
  l2intf(ACT_DELETE, &rec, 8);
  CHILD_CHECK(hostos_npuobj_ctl_calls(HOSTOS_NPUOBJ_OP(DPA_TABLE_ID_L2INTF, HOSTOS_NPUOBJ_UPDATE)) == updates);
  l2::driver_stop();
  return 0;
}

// The port's settings copied into the AC and PW contexts, one source bit at a time, and the MAC-limit bits.
LC_CHILD(vpls_bport_copy_to_ac_pw) {
  CHILD_CHECK(start());
  auto to_ac = sym<void (*)(dnx_l2fib_bport_ctx_type *, dnx_l2fib_ac_ctx_type *, dnx_l2fib_brg_ctx_type *)>(
      "dnx_l2fib_vpls_copy_bport_to_ac_ctx");
  auto to_pw = sym<void (*)(dnx_l2fib_bport_ctx_type *, dnx_l2fib_pw_ctx_type *)>("dnx_l2fib_vpls_copy_bport_to_pw_ctx");
  enum { A, PB, BB, F };  // port flags A, port flags B, bridge flags B, bridge-port flags
  struct row {
    int word;
    unsigned src, dst;
  };
  const row ac_rows[] = {{PB, 3, 5},   {PB, 4, 6},   {A, 4, 7},    {A, 2, 8},    {BB, 12, 11}, {BB, 17, 12},
                         {PB, 16, 13}, {PB, 21, 14}, {PB, 1, 15},  {PB, 2, 16},  {PB, 0, 17},  {A, 11, 18},
                         {F, 9, 19}};
  const row pw_rows[] = {{A, 2, 8},  {A, 11, 11}, {PB, 1, 12}, {PB, 2, 13},
                         {PB, 0, 14}, {F, 9, 15},  {PB, 3, 17}, {PB, 4, 18}};
  auto source = [](const row &r, dnx_l2fib_bport_ctx_type &bp, dnx_l2fib_brg_ctx_type &brg) {
    bp = {};
    brg = {};
    if (r.word == A) bp.feature.flags_a = static_cast<uint32_t>(B(r.src));
    if (r.word == PB) bp.feature.flags_b = B(r.src);
    if (r.word == BB) brg.feature.head.flags_b = B(r.src);
    if (r.word == F) bp.flags = B(r.src);
  };
  dnx_l2fib_bport_ctx_type bp{};
  dnx_l2fib_brg_ctx_type brg{};
  // The AC's own bits (0 remote, 9 bundle parent, 22 unbound) stay as they are.
  const uint32_t own = AC_F_REMOTE | AC_F_PARENT_BUNDLE | AC_F_UNBOUND_DROP;
  for (const row &r : ac_rows) {
    source(r, bp, brg);
    bp.shg = 2;
    dnx_l2fib_ac_ctx_type ac{};
    ac.flags = own | 0x3ff9e0u;  // every copied bit (5-8, 11-21) set before: the copy clears what has no source
    to_ac(&bp, &ac, &brg);
    CHILD_CHECK(ac.flags == (own | (1u << r.dst)) && ac.shg == 2);
  }
  for (const row &r : pw_rows) {
    source(r, bp, brg);
    dnx_l2fib_pw_ctx_type pw{};
    pw.flags = PW_F_FLOW_LABEL | 0x6ff00u;  // bits 8-18 but 16, which has no source
    to_pw(&bp, &pw);
    CHILD_CHECK(pw.flags == (PW_F_FLOW_LABEL | (1u << r.dst)));
  }
  // MAC-limit mode: 1 the first bit, 2 and 3 both, others none (AC bits 20-21, PW bits 9-10).
  const uint32_t modes[][3] = {{0, 0, 0}, {1, 1u << 20, 1u << 9}, {2, 3u << 20, 3u << 9}, {3, 3u << 20, 3u << 9},
                               {4, 0, 0}};
  for (const auto &m : modes) {
    bp = {};
    bp.mac_limit_mode = m[0];
    dnx_l2fib_ac_ctx_type ac{};
    dnx_l2fib_pw_ctx_type pw{};
    to_ac(&bp, &ac, nullptr);
    to_pw(&bp, &pw);
    CHILD_CHECK(ac.flags == m[1] && pw.flags == m[2]);
  }
  l2::driver_stop();
  return 0;
}

using set_hw_fn = uint32_t (*)(void *, uint32_t, void *, l2fib_bridge_port *, dnx_l2fib_bport_ctx_type *, void *,
                               dnx_l2fib_brg_ctx_type *, dnx_l2fib_ac_ctx_type *, dnx_l2fib_pw_ctx_type *, uint32_t);
using unset_hw_fn = uint32_t (*)(void *, l2fib_bridge_port *, dnx_l2fib_bport_ctx_type *, void *,
                                 dnx_l2fib_brg_ctx_type *, dnx_l2fib_pw_ctx_type *, void *, uint32_t);

// Adding a port to its bridge in hardware and taking a PW out again.
LC_CHILD(vpls_bport_set_unset_hw) {
  CHILD_CHECK(start());
  auto set_hw = sym<set_hw_fn>("dnx_l2fib_vpls_bport_set_hw");
  auto unset_hw = sym<unset_hw_fn>("dnx_l2fib_vpls_bport_unset_hw");
  world w(1);
  l2fib_bridge_port rec{};
  CHILD_CHECK(read(w, ACT_BIND, &rec) == 0);
  auto *ac = pd<dnx_l2fib_ac_ctx_type>(OBJ_AC, w.seg);
  w.bp->new_slots[0] = 1u << 4;
  w.bp->shg = 1;
  w.bp->feature.flags_a = static_cast<uint32_t>(B(2));
  // An AC: copied, created in the bridge with the action, then counted on its card.
  CHILD_CHECK(set_hw(nullptr, ACT_BIND, w.bport, &rec, w.bp, nullptr, w.brg, ac, nullptr, 3) == 0);
  const hal::call c = hal::calls("dnx_l2fib_hal_bport_ac_create").back();
  CHILD_CHECK(c.args[0].value == ACT_BIND && c.args[3].value == reinterpret_cast<uintptr_t>(ac) && c.args[4].value == 3);
  CHILD_CHECK((ac->flags & AC_F_BP_8) != 0 && w.brg->lc_members.total[0][4] == 1);
  hal::script("dnx_l2fib_hal_bport_ac_create", kInjected);
  CHILD_CHECK(set_hw(nullptr, ACT_BIND, w.bport, &rec, w.bp, nullptr, w.brg, ac, nullptr, 3) == kInjected);
  CHILD_CHECK(count(kEvents, 410) == 1 && w.brg->lc_members.total[0][4] == 1);
  // No AC and no bound PW: nothing to program.
  const size_t logged = hal::log().size();
  dnx_l2fib_pw_ctx_type pw{};
  pw.state = 1;
  CHILD_CHECK(set_hw(nullptr, ACT_BIND, w.bport, &rec, w.bp, nullptr, w.brg, nullptr, &pw, 3) == 0);
  CHILD_CHECK(hal::log().size() == logged && pw.flags == 0);
  // A bound PW: copied, then modified on MODIFY and bound otherwise.
  pw.state = 2;
  CHILD_CHECK(set_hw(nullptr, ACT_MODIFY, w.bport, &rec, w.bp, nullptr, w.brg, nullptr, &pw, 3) == 0);
  CHILD_CHECK(hal::calls("dnx_l2fib_hal_vpls_pw_modify").size() == 1 && hal::calls("dnx_l2fib_hal_vpls_pw_bind").empty());
  CHILD_CHECK(hal::calls("dnx_l2fib_hal_vpls_pw_modify").back().args[2].value == 1 && (pw.flags & (1u << 8)) != 0);
  CHILD_CHECK(set_hw(nullptr, ACT_BIND, w.bport, &rec, w.bp, nullptr, w.brg, nullptr, &pw, 3) == 0);
  CHILD_CHECK(hal::calls("dnx_l2fib_hal_vpls_pw_bind").size() == 1);
  hal::script("dnx_l2fib_hal_vpls_pw_modify", kInjected);
  hal::script("dnx_l2fib_hal_vpls_pw_bind", kInjected + 1);
  CHILD_CHECK(set_hw(nullptr, ACT_MODIFY, w.bport, &rec, w.bp, nullptr, w.brg, nullptr, &pw, 3) == kInjected);
  CHILD_CHECK(set_hw(nullptr, ACT_BIND, w.bport, &rec, w.bp, nullptr, w.brg, nullptr, &pw, 3) == kInjected + 1);
  CHILD_CHECK(count(kErrors, 408) == 1 && count(kErrors, 409) == 1);
  // Unset: a bound PW is unbound; anything else is only traced.
  CHILD_CHECK(unset_hw(nullptr, &rec, w.bp, nullptr, w.brg, &pw, nullptr, 4) == 0);
  CHILD_CHECK(hal::calls("dnx_l2fib_hal_vpls_pw_unbind").size() == 1);
  hal::script("dnx_l2fib_hal_vpls_pw_unbind", kInjected);
  CHILD_CHECK(unset_hw(nullptr, &rec, w.bp, nullptr, w.brg, &pw, nullptr, 4) == kInjected && count(kEvents, 411) == 1);
  pw.state = 3;
  CHILD_CHECK(unset_hw(nullptr, &rec, w.bp, nullptr, w.brg, &pw, nullptr, 4) == 0);
  const auto r413 = l2test::points(kEvents, 413);
  CHILD_CHECK(r413.size() == 1 && r413[0].words[0] == 0xffff && r413[0].words[1] == 34);
  CHILD_CHECK(hal::calls("dnx_l2fib_hal_vpls_pw_unbind").size() == 2);
  l2::driver_stop();
  return 0;
}

// The bundle member a bundle port is pinned to.
LC_CHILD(vpls_bport_pindown) {
  CHILD_CHECK(start());
  auto pin = sym<uint32_t (*)(dnx_l2fib_ac_ctx_type *, dnx_l2fib_bport_ctx_type *, uint32_t *, uint32_t)>(
      "dnx_l2fib_vpls_bort_set_bundle_pindown_member");
  l2::add_bundle(0x5000, 1, {{0x5101, 0, true}, {0x5102, 1, false}, {0x5103, 0, true}});
  dnx_l2fib_ac_ctx_type ac{};
  ac.main_ifh = 0x5000;
  dnx_l2fib_bport_ctx_type bp{};
  bp.bridge_id = 7;
  bp.xid = 0x80001234;
  // The member the core's hash of {bridge id, XID, 0} picks among all members.
  const uint32_t key[3] = {7, 0x80001234, 0};
  const uint32_t members[] = {0x5101, 0x5102, 0x5103};
  const uint32_t want = members[dnx_l2fib_lb_hash(key, sizeof key) % 3];
  uint32_t changed = 9;
  CHILD_CHECK(hostos_syspro_set("config_get_is_single_lc_datapath", 0) == 0);
  CHILD_CHECK(pin(&ac, &bp, &changed, 1) == 0 && bp.pin_member == want && changed == 1);
  CHILD_CHECK(pin(&ac, &bp, &changed, 1) == 0 && bp.pin_member == want && changed == 0);
  // Another member stored: chosen again unless this is a single-card data path and it is still a member.
  const uint32_t other = want == 0x5101 ? 0x5103 : 0x5101;
  bp.pin_member = other;
  CHILD_CHECK(pin(&ac, &bp, &changed, 1) == 0 && bp.pin_member == want && changed == 1);
  CHILD_CHECK(hostos_syspro_set("config_get_is_single_lc_datapath", 1) == 0);
  bp.pin_member = other;
  CHILD_CHECK(pin(&ac, &bp, &changed, 1) == 0 && bp.pin_member == other && changed == 0);
  bp.pin_member = 0x5999;  // gone from the bundle
  CHILD_CHECK(pin(&ac, &bp, &changed, 1) == 0 && bp.pin_member == want && changed == 1);
  // The bundle cannot be read: its code with point 417.
  ac.main_ifh = 0x6000;
  CHILD_CHECK(pin(&ac, &bp, &changed, 7) != 0 && count(kErrors, 417) == 1 && bp.pin_member == want);
  l2::driver_stop();
  return 0;
}


using modify_ac_bp_fn = uint32_t (*)(void *, void *, uint32_t, void *, dnx_l2fib_ac_ctx_type *, l2fib_bridge_port *,
                                     uint32_t);

// An AC port modified in hardware: the EVPN backup encapsulation steps by the change bits, then the AC itself.
LC_CHILD(vpls_bport_modify_ac) {
  CHILD_CHECK(start());
  auto modify = sym<modify_ac_bp_fn>("dnx_l2fib_vpls_modify_ac_bp");
  world w(1);
  auto *ac = pd<dnx_l2fib_ac_ctx_type>(OBJ_AC, w.seg);
  l2fib_bridge_port rec{};
  CHILD_CHECK(read(w, ACT_MODIFY, &rec) == 0);
  const char *del = "dnx_l2fib_hal_evpn_bport_delete_encap", *make = "dnx_l2fib_hal_evpn_bport_create_encap";
  struct row {
    bool backup;
    uint16_t changes;
    size_t deletes, creates;
    uint16_t left;
  };
  const row rows[] = {
      {true, BP_CH_NH_LABEL, 1, 1, 0},
      {true, BP_CH_EVI_LABEL | BP_CH_SHG, 0, 1, BP_CH_SHG},
      {true, BP_CH_BACKUP_CONFIGURED, 0, 1, 0},
      {true, BP_CH_EVPN_BACKUP, 0, 1, 0},
      {true, 0, 0, 0, 0},
      {false, BP_CH_EVPN_BACKUP | BP_CH_EVI_LABEL, 1, 0, BP_CH_EVI_LABEL},
      {false, BP_CH_NH_LABEL, 0, 0, BP_CH_NH_LABEL},
  };
  for (const row &r : rows) {
    hostos_l2hal_ctl_reset();
    w.bp->flags = r.backup ? uint64_t{BP_F_EVPN_BACKUP} : 0;
    rec.changes = r.changes;
    CHILD_CHECK(modify(nullptr, nullptr, ACT_MODIFY, w.bport, ac, &rec, 4) == 0);
    CHILD_CHECK(hal::calls(del).size() == r.deletes && hal::calls(make).size() == r.creates && rec.changes == r.left);
    CHILD_CHECK(hal::calls("dnx_l2fib_hal_bport_ac_modify").size() == 1);
  }
  // The AC's field bits come back into the port; the modify carries the action.
  hostos_l2hal_ctl_reset();
  ac->flags = AC_F_FIELD15 | AC_F_FIELD14;
  w.bp->feature.flags_a = static_cast<uint32_t>(B(4));
  CHILD_CHECK(modify(nullptr, nullptr, ACT_BIND, w.bport, ac, &rec, 4) == 0);
  CHILD_CHECK((w.bp->flags & (BP_F_AC_FLAG_26 | BP_F_AC_FLAG_27)) == (BP_F_AC_FLAG_26 | BP_F_AC_FLAG_27));
  CHILD_CHECK((ac->flags & AC_F_BP_7) != 0 && hal::calls("dnx_l2fib_hal_bport_ac_modify").back().args[0].value == ACT_BIND);
  // Failures: the encapsulation's create (point 407) and the AC's modify are returned.
  w.bp->flags = BP_F_EVPN_BACKUP;
  rec.changes = BP_CH_EVI_LABEL;
  hal::script(make, kInjected);
  CHILD_CHECK(modify(nullptr, nullptr, ACT_MODIFY, w.bport, ac, &rec, 4) == kInjected && count(kErrors, 407) == 1);
  CHILD_CHECK(hal::calls("dnx_l2fib_hal_bport_ac_modify").size() == 1 && rec.changes == BP_CH_EVI_LABEL);
  hal::script(make, 0);
  hal::script("dnx_l2fib_hal_bport_ac_modify", kInjected + 1);
  CHILD_CHECK(modify(nullptr, nullptr, ACT_MODIFY, w.bport, ac, &rec, 4) == kInjected + 1);
  l2::driver_stop();
  return 0;
}

using modify_pw_bp_fn = uint32_t (*)(void *, dnx_l2fib_common_ctx_type *, uint32_t, void *, dnx_l2fib_bport_ctx_type *,
                                     dnx_l2fib_pw_ctx_type *);

// A PW port re-evaluated: the XID update is asked only when the masks changed, flag 19 is set or the option is 2.
// (Its update is called with no common context here, so a call shows as that update's refusal.)
LC_CHILD(vpls_bport_modify_pw) {
  CHILD_CHECK(start());
  auto modify = sym<modify_pw_bp_fn>("dnx_l2fib_vpls_modify_pw_bp");
  world w(2);
  auto *pw = pd<dnx_l2fib_pw_ctx_type>(OBJ_ATOM, w.seg);
  struct row {
    uint32_t new_r1, old_r1;
    uint16_t new_npu, old_npu;
    uint64_t flags;
    uint32_t lb;
    bool update;
  };
  const row rows[] = {
      {0x2, 0x2, 1, 1, 0, 0, false}, {0x2, 0x4, 1, 1, 0, 0, true},  {0x2, 0x2, 3, 1, 0, 0, true},
      {0x2, 0x2, 1, 1, BP_F_PW_REPROGRAM, 0, true}, {0x2, 0x2, 1, 1, 0, 2, true}, {0x2, 0x2, 1, 1, 0, 3, false},
  };
  for (const row &r : rows) {
    w.bp->new_slots[1] = r.new_r1;
    w.bp->old_slots[1] = r.old_r1;
    w.bp->new_npu_mask = r.new_npu;
    w.bp->old_npu_mask = r.old_npu;
    w.bp->flags = r.flags;
    w.bp->lb_option = r.lb;
    w.bp->shg = 1;
    CHILD_CHECK(modify(nullptr, nullptr, ACT_MODIFY, w.bport, w.bp, pw) == (r.update ? ERR_ARG_OR_STATE : 0));
    CHILD_CHECK(pw->shg == 1);
  }
  // The bridge: no context (point 403), or no bridge at all (point 401).
  l2::builder::empty_pd(w.bridge);
  CHILD_CHECK(modify(nullptr, nullptr, ACT_MODIFY, w.bport, w.bp, pw) == ERR_NO_BRIDGE_CTX && count(kErrors, 403) == 1);
  hostos_l2fib_ctl_fail(HOSTOS_L2FIB_OP_PARENT, OBJ_BRIDGE, static_cast<int>(kInjected), 0, 1);
  CHILD_CHECK(modify(nullptr, nullptr, ACT_MODIFY, w.bport, w.bp, pw) == kInjected && count(kErrors, 401) == 1);
  l2::driver_stop();
  return 0;
}


// ---- The AC slot ----

// An AC's PI fields as the core holds them.
struct ac_fields {
  uint32_t main_ifh = 0x2000, sub_ifh = 0x2001, xid = 0x10001234, seg = 1;
  uint32_t info[2] = {0, 0};  // word 0 bit 0: remote
  void set(void *ac) {
    const uint32_t f[][2] = {{1, 1},   {2, main_ifh}, {3, sub_ifh}, {4, xid}, {5, seg}, {8, 0},
                             {9, 0},   {171, 0},      {14, 0},      {15, 0},  {17, 1},  {18, 0}};
    for (const auto &v : f) l2::builder::set32(ac, v[0], v[1]);
    l2::builder::set_pointer(ac, 170, info);
  }
};

uint32_t ac_slot(uint32_t action, void *ac) { return l2::driver_call(L2FIB_SVC_VPLS, 4, OBJ_AC, action, ac); }

// The layer fills in the interface type of an AC it creates.
void layer_sets_type(uint16_t type) {
  hal::effect("dnx_l2fib_hal_vpls_ac_create", [type](const std::vector<uint64_t> &a) {
    reinterpret_cast<dnx_l2fib_ac_ctx_type *>(static_cast<uintptr_t>(a[0]))->if_type = type;
  });
}

// CREATE: the AC's interface by segment type, its global LIF, local ACs made in hardware, remote and virtual ones
// typed by the interface manager.
LC_CHILD(vpls_ac_create) {
  CHILD_CHECK(start());
  CHILD_CHECK(add_intf(0x2000, 25) == 0 && add_intf(0x2001, 25) == 0 && add_intf(0x3000, 28) == 0);
  hostos_im_intf v{};
  v.ifh = 0x3001;
  std::snprintf(v.name, sizeof v.name, "bundle.1");
  v.im_type = 25;
  v.is_virtual = 1;
  CHILD_CHECK(hostos_im_add(&v) == 0);
  layer_sets_type(25);
  uint32_t id = 100;
  // Segment types (type 22's flag 28 is set again by the bound path: CREATE clears the context after choosing).
  struct seg_row {
    uint32_t seg;
    uint32_t rc, ifh;
    bool pwhe;
  };
  const seg_row segs[] = {{1, 0, 0x2001, false}, {2, 0, 0x2000, false}, {3, 0, 0x2001, false},
                          {4, 0, 0x2001, false}, {21, 0, 0x2001, false}, {22, 0, 0x2001, false},
                          {0, ERR_NOT_HANDLED, 0, false}, {23, ERR_NOT_HANDLED, 0, false},
                          {25, ERR_NOT_HANDLED, 0, false}, {5, ERR_NOT_HANDLED, 0, false}};
  for (const seg_row &r : segs) {
    void *o = l2::builder::object(OBJ_AC, id++);
    ac_fields f;
    f.seg = r.seg;
    f.set(o);
    CHILD_CHECK(ac_slot(ACT_CREATE, o) == r.rc);
    auto *ac = pd<dnx_l2fib_ac_ctx_type>(OBJ_AC, o);
    if (r.rc != 0) {
      CHILD_CHECK(ac->state == 0);
      continue;
    }
    CHILD_CHECK(ac->state == 1 && ac->in_use == 1 && ac->kind == 2 && ac->ac_ifh == r.ifh && ac->main_ifh == 0x2000);
    CHILD_CHECK(((ac->flags & AC_F_PWHE_MAIN) != 0) == r.pwhe && ac->xid == 0x10001234 && ac->if_type == 25);
  }
  CHILD_CHECK(count(kEvents, 352) == 4);

  // Global LIFs: the low 19 bits up to 0x7f00 as they are, above it 0x600ff added; bits 29-30 set; rack and slot.
  struct lif_row {
    uint32_t xid, sub, lif, rack, slot;
  };
  const lif_row lifs[] = {{0x10007f00, 0x2001, 0x60007f00, 1, 1},
                          {0x00007f01, 0x2001, 0x60068000, 0, 1},
                          {0x2007ffff, 0x2001, 0x600e00fe, 2, 1},
                          {0x10000005, 0x3001, 0x10000005 + 0x7fff, 0, 0}};
  for (const lif_row &r : lifs) {
    void *o = l2::builder::object(OBJ_AC, id++);
    ac_fields f;
    f.xid = r.xid;
    f.sub_ifh = r.sub;
    f.set(o);
    CHILD_CHECK(ac_slot(ACT_CREATE, o) == 0);
    auto *ac = pd<dnx_l2fib_ac_ctx_type>(OBJ_AC, o);
    if (ac->glif != r.lif || ac->rack != r.rack || ac->slot != r.slot) {
      std::fprintf(stderr, "xid %x: lif %x rack %u slot %u\n", r.xid, ac->glif, ac->rack, ac->slot);
      return 1;
    }
  }
  // The virtual AC was typed by the interface manager, not created in hardware.
  const size_t creates = hal::calls("dnx_l2fib_hal_vpls_ac_create").size();
  CHILD_CHECK(creates == 6 + 3);

  // A remote AC: never created in hardware, its main interface typed by the manager (a bundle).
  void *r = l2::builder::object(OBJ_AC, id++);
  ac_fields rf;
  rf.main_ifh = 0x3000;
  rf.info[0] = 1;
  rf.set(r);
  CHILD_CHECK(ac_slot(ACT_CREATE, r) == 0);
  auto *rac = pd<dnx_l2fib_ac_ctx_type>(OBJ_AC, r);
  CHILD_CHECK(rac->if_type == 28 && (rac->flags & AC_F_REMOTE) != 0 && rac->state == 1);
  CHILD_CHECK(hal::calls("dnx_l2fib_hal_vpls_ac_create").size() == creates);

  // A type still 0 after the create, or no main interface: refused, state left 0, point 355 says which kind.
  layer_sets_type(0);
  void *z = l2::builder::object(OBJ_AC, id++);
  ac_fields zf;
  zf.set(z);
  CHILD_CHECK(ac_slot(ACT_CREATE, z) == ERR_ARG_OR_STATE && pd<dnx_l2fib_ac_ctx_type>(OBJ_AC, z)->state == 0);
  const auto p355 = l2test::points(kErrors, 355);
  CHILD_CHECK(p355.size() == 1);
  layer_sets_type(25);
  void *m = l2::builder::object(OBJ_AC, id++);
  ac_fields mf;
  mf.main_ifh = 0;
  mf.set(m);
  CHILD_CHECK(ac_slot(ACT_CREATE, m) == ERR_ARG_OR_STATE && count(kErrors, 355) == 2);

  // Failures before the action: an XID of another card, a create refused by the layer.
  hal::script("dnx_l2fib_hal_is_xid_valid", 0);
  CHILD_CHECK(ac_slot(ACT_CREATE, m) == ERR_XID_INVALID && count(kErrors, 349) == 1);
  hal::script("dnx_l2fib_hal_is_xid_valid", 1);
  hal::script("dnx_l2fib_hal_vpls_ac_create", kInjected);
  void *k = l2::builder::object(OBJ_AC, id++);
  ac_fields kf;
  kf.set(k);
  CHILD_CHECK(ac_slot(ACT_CREATE, k) == kInjected && count(kErrors, 354) == 1);
  CHILD_CHECK(ac_slot(7, k) == ERR_NOT_HANDLED && count(kErrors, 368) == 1);
  l2::driver_stop();
  return 0;
}

// An AC bound into its bridge port's bridge, modified, unbound after it became remote, and deleted.
LC_CHILD(vpls_ac_lifecycle) {
  CHILD_CHECK(start());
  CHILD_CHECK(add_intf(0x2000, 25) == 0 && add_intf(0x2001, 25) == 0);
  layer_sets_type(25);
  world w(1);
  w.ac_under_port();
  ac_fields f;
  f.set(w.seg);
  auto *ac = pd<dnx_l2fib_ac_ctx_type>(OBJ_AC, w.seg);
  // An unbound AC without its bridge port yet: a MODIFY changes nothing further.
  void *lone = l2::builder::object(OBJ_AC, 9000);
  f.set(lone);
  CHILD_CHECK(ac_slot(ACT_CREATE, lone) == 0 && ac_slot(ACT_MODIFY, lone) == 0);
  CHILD_CHECK(pd<dnx_l2fib_ac_ctx_type>(OBJ_AC, lone)->state == 1 && hal::calls("dnx_l2fib_hal_bport_ac_modify").empty());
  // ... and a BIND fails with the search's code.
  CHILD_CHECK(ac_slot(ACT_BIND, lone) == ERR_NO_PARENT && count(kErrors, 338) == 2);

  CHILD_CHECK(ac_slot(ACT_CREATE, w.seg) == 0);
  w.bp->state = 2;
  w.bp->flags = BP_F_LOCAL_PHY;
  w.bp->parent_ifh = 0x2000;
  w.bp->new_npu_mask = 1;
  w.brg->flags = BRG_F_AC_PROPS_PENDING;
  CHILD_CHECK(ac_slot(ACT_BIND, w.seg) == 0);
  CHILD_CHECK(ac->state == 2 && ac->bridge_id == 7 && ac->shg == 2 && (ac->flags & AC_F_UNBOUND_DROP) == 0);
  CHILD_CHECK((w.bp->flags & BP_F_IN_FLOOD_BITMASK) != 0 && (w.brg->flags & BRG_F_AC_PROPS_PENDING) == 0);
  CHILD_CHECK(w.bp->old_npu_mask == 0);
  const hal::call bind = hal::calls("dnx_l2fib_hal_vpls_ac_bind").back();
  CHILD_CHECK(bind.args[0].value == reinterpret_cast<uintptr_t>(ac) && bind.args[3].value == ACT_BIND);
  CHILD_CHECK(hal::calls("dnx_l2fib_hal_bport_ac_modify").back().args[0].value == ACT_BIND);
  CHILD_CHECK(hal::calls("dnx_l2fib_hal_vpls_phy_set_properties").back().args[0].value == ACT_BIND);
  CHILD_CHECK(hal::calls("dnx_l2fib_hal_bud_ptree_update_ac").empty());
  // A second BIND changes nothing.
  CHILD_CHECK(ac_slot(ACT_BIND, w.seg) == 0 && count(kErrors, 357) == 1 && hal::calls("dnx_l2fib_hal_vpls_ac_bind").size() == 1);
  // MODIFY of the bound AC runs the bound path; a bud node updates its ptree.
  w.brg->flags |= BRG_F_P2MP_PTREE;
  CHILD_CHECK(ac_slot(ACT_MODIFY, w.seg) == 0 && hal::calls("dnx_l2fib_hal_vpls_ac_bind").back().args[3].value == ACT_MODIFY);
  CHILD_CHECK(hal::calls("dnx_l2fib_hal_bud_ptree_update_ac").size() == 1 && w.bp->old_npu_mask == 1);

  // It becomes remote, then is unbound: its storm control is removed and its port modified, then it drops.
  f.info[0] = 1;
  w.bp->sc = {100, 0, 0, SC_UC_ON};
  w.bp->ac_ifh = 0x2001;
  const size_t sc_calls = hal::calls("dnx_l2fib_storm_control_program_hw").size();
  const size_t modifies = hal::calls("dnx_l2fib_hal_bport_ac_modify").size();
  CHILD_CHECK(ac_slot(ACT_UNBIND, w.seg) == 0);
  CHILD_CHECK(ac->state == 3 && (ac->flags & (AC_F_UNBOUND_DROP | AC_F_REMOTE | AC_F_REMOTE_CHANGED)) ==
                                    (AC_F_UNBOUND_DROP | AC_F_REMOTE | AC_F_REMOTE_CHANGED));
  CHILD_CHECK(hal::calls("dnx_l2fib_hal_bport_ac_modify").size() == modifies + 1);
  CHILD_CHECK(hal::calls("dnx_l2fib_hal_bport_ac_modify").back().args[0].value == ACT_UNBIND);
  const auto sc = hal::calls("dnx_l2fib_storm_control_program_hw");
  CHILD_CHECK(sc.size() == sc_calls + 1 && sc.back().args[1].value == 3 && (w.bp->sc.mask & SC_ENABLED) == 0);
  // Unbound again while staying remote: no second modify.
  CHILD_CHECK(ac_slot(ACT_UNBIND, w.seg) == 0 && hal::calls("dnx_l2fib_hal_bport_ac_modify").size() == modifies + 1);

  // DELETE; a refused delete is returned with its point, the state moves on all the same.
  CHILD_CHECK(ac_slot(ACT_DELETE, w.seg) == 0 && ac->state == 4);
  hal::script("dnx_l2fib_hal_vpls_ac_delete", kInjected);
  ac->state = 3;
  CHILD_CHECK(ac_slot(ACT_DELETE, w.seg) == kInjected && ac->state == 4 && count(kEvents, 366) == 1);
  l2::driver_stop();
  return 0;
}


// A bundle AC bound: its load-balance attribute, its pin-down member in the flood bitmask, no port properties.
LC_CHILD(vpls_ac_bundle_bind) {
  CHILD_CHECK(start());
  CHILD_CHECK(add_intf(0x3000, 28) == 0 && add_intf(0x3001, 25) == 0);
  layer_sets_type(28);
  l2::add_bundle(0x3000, 1, {{0x3101, 0, true}, {0x3102, 0, true}});
  world w(1, 0x3000);
  w.ac_under_port();
  ac_fields f;
  f.main_ifh = 0x3000;
  f.sub_ifh = 0x3001;
  f.set(w.seg);
  const uint8_t lb[2] = {4, 9};
  l2::builder::set_block(w.seg, 11, lb, sizeof lb);
  auto *ac = pd<dnx_l2fib_ac_ctx_type>(OBJ_AC, w.seg);
  CHILD_CHECK(ac_slot(ACT_CREATE, w.seg) == 0 && ac->if_type == 28);
  w.bp->state = 2;
  w.bp->flags = BP_F_BUNDLE;
  w.bp->xid = 0x80001234;
  w.bp->bridge_id = 7;
  CHILD_CHECK(ac_slot(ACT_BIND, w.seg) == 0 && ac->state == 2);
  CHILD_CHECK(ac->lb_type == 4 && ac->lb_value == 9);
  const uint32_t key[3] = {7, 0x80001234, 0};
  CHILD_CHECK(w.bp->pin_member == (dnx_l2fib_lb_hash(key, sizeof key) % 2 == 0 ? 0x3101u : 0x3102u));
  CHILD_CHECK((w.bp->flags & BP_F_IN_FLOOD_BITMASK) != 0);
  CHILD_CHECK(hal::calls("dnx_l2fib_hal_vpls_phy_set_properties").empty() &&
              hal::calls("dnx_l2fib_hal_vpls_pwhe_set_properties").empty());
  // The attribute cannot be read: the bound path stops with its code (point 337).
  hostos_l2fib_ctl_fail(HOSTOS_L2FIB_OP_FIELD, (uint64_t{OBJ_AC} << 32) | 11, static_cast<int>(kInjected), 0, 1);
  CHILD_CHECK(ac_slot(ACT_MODIFY, w.seg) == kInjected && count(kErrors, 337) == 1);
  l2::driver_stop();
  return 0;
}

// A PW-headend main-port AC (segment 22) binds with its main port's context.
LC_CHILD(vpls_ac_pwhe_bind) {
  CHILD_CHECK(start());
  CHILD_CHECK(add_intf(0x2000, 82) == 0 && add_intf(0x2001, 25) == 0);
  layer_sets_type(82);
  world w(1);
  w.ac_under_port();
  ac_fields f;
  f.seg = 22;
  f.set(w.seg);
  auto *ac = pd<dnx_l2fib_ac_ctx_type>(OBJ_AC, w.seg);
  CHILD_CHECK(ac_slot(ACT_CREATE, w.seg) == 0);
  w.bp->state = 2;
  w.bp->flags = BP_F_PWHE;
  // No main port yet: the field's failure and its points.
  CHILD_CHECK(ac_slot(ACT_BIND, w.seg) != 0 && count(kErrors, 359) == 1 && count(kEvents, 360) == 1);
  CHILD_CHECK(ac->state == 1);
  void *mp = l2::builder::object(OBJ_PWHE_MP, 77);
  l2::builder::set_pointer(w.seg, 199, mp);
  void *mp_ctx = pd<void>(OBJ_PWHE_MP, mp);
  CHILD_CHECK(ac_slot(ACT_BIND, w.seg) == 0 && ac->state == 2 && (ac->flags & AC_F_PWHE_MAIN) != 0);
  CHILD_CHECK(hal::calls("dnx_l2fib_hal_vpls_ac_bind").back().args[2].value == reinterpret_cast<uintptr_t>(mp_ctx));
  CHILD_CHECK(hal::calls("dnx_l2fib_hal_vpls_pwhe_set_properties").size() == 1 &&
              hal::calls("dnx_l2fib_hal_vpls_phy_set_properties").empty());
  l2::driver_stop();
  return 0;
}

}  // namespace vpls_bport_test

class L2VplsBridgePort : public lctest::HostosTest {};
TEST_F(L2VplsBridgePort, PiRecordPartsAndFailures) { EXPECT_EQ(0, lctest::run_child("vpls_bport_pi_read")); }
TEST_F(L2VplsBridgePort, PiRecordBackupConfigured) {
  EXPECT_EQ(0, lctest::run_child("vpls_bport_pi_backup_configured"));
}
TEST_F(L2VplsBridgePort, PiRecordEvpnAcBackup) { EXPECT_EQ(0, lctest::run_child("vpls_bport_pi_evpn_backup")); }
TEST_F(L2VplsBridgePort, CopyAcPortClassAndProperties) { EXPECT_EQ(0, lctest::run_child("vpls_bport_ctx_ac_class")); }
TEST_F(L2VplsBridgePort, CopyKindsAndPwLoadBalance) { EXPECT_EQ(0, lctest::run_child("vpls_bport_ctx_kinds_and_pw")); }
TEST_F(L2VplsBridgePort, CopyPwMacLimitRefused) { EXPECT_EQ(0, lctest::run_child("vpls_bport_ctx_pw_mac_limit")); }
TEST_F(L2VplsBridgePort, CopyFeatureFlagBits) { EXPECT_EQ(0, lctest::run_child("vpls_bport_ctx_flag_copies")); }
TEST_F(L2VplsBridgePort, CopyLearningMainPortAndShg) {
  EXPECT_EQ(0, lctest::run_child("vpls_bport_ctx_learning_and_mainport"));
}
TEST_F(L2VplsBridgePort, AttachmentContext) { EXPECT_EQ(0, lctest::run_child("vpls_bport_efp_ctx")); }
TEST_F(L2VplsBridgePort, L2InterfaceOperationTable) { EXPECT_EQ(0, lctest::run_child("vpls_bport_l2intf_table")); }
TEST_F(L2VplsBridgePort, L2InterfaceFailures) { EXPECT_EQ(0, lctest::run_child("vpls_bport_l2intf_failures")); }
TEST_F(L2VplsBridgePort, CopyToAcAndPwContexts) { EXPECT_EQ(0, lctest::run_child("vpls_bport_copy_to_ac_pw")); }
TEST_F(L2VplsBridgePort, SetAndUnsetHardware) { EXPECT_EQ(0, lctest::run_child("vpls_bport_set_unset_hw")); }
TEST_F(L2VplsBridgePort, BundlePinDownMember) { EXPECT_EQ(0, lctest::run_child("vpls_bport_pindown")); }
TEST_F(L2VplsBridgePort, ModifyAcBackupEncapsulationSteps) { EXPECT_EQ(0, lctest::run_child("vpls_bport_modify_ac")); }
TEST_F(L2VplsBridgePort, ModifyPwXidUpdateConditions) { EXPECT_EQ(0, lctest::run_child("vpls_bport_modify_pw")); }
TEST_F(L2VplsBridgePort, AcCreateSegmentsLifsAndPosition) { EXPECT_EQ(0, lctest::run_child("vpls_ac_create")); }
TEST_F(L2VplsBridgePort, AcBindModifyUnbindDelete) { EXPECT_EQ(0, lctest::run_child("vpls_ac_lifecycle")); }
TEST_F(L2VplsBridgePort, AcBundleBind) { EXPECT_EQ(0, lctest::run_child("vpls_ac_bundle_bind")); }
TEST_F(L2VplsBridgePort, AcPwheMainPortBind) { EXPECT_EQ(0, lctest::run_child("vpls_ac_pwhe_bind")); }
