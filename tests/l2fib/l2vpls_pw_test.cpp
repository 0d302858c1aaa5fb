// Pseudowires of VPLS bridges through the bridging service's PW slot, as the core calls it: the PW context after
// each action, what the hardware layer is handed, and the refusals.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hostos/sim/l2fib/l2fib_ctl.h"
#include "hostos/sim/l2hal/l2hal_ctl.h"
#include "l2fib/l2fib_ctx.h"
#include "l2fib/l2fib_engine.h"
#include "l2fib/l2fib_types.h"
#include "l2fib_child.h"
#include "l2vpls_support.h"
#include "tests/support/hostos_test.h"

namespace vpls_pw_test {

namespace l2 = hostos::l2fib;
namespace hal = hostos::l2hal;
using namespace l2fib;

// Drives one pseudowire handler through its create, bind, modify, unbind and delete actions and
// checks the return code, the PW record and the calls recorded at the hardware layer. Each
// scenario builds a world of linked objects, writes parent state straight into their PD blocks
// instead of running the parents' own handlers, then sends actions through pw(). Results are read
// from three places: the PD block afterwards, the recorder's arguments and snapshots, and the
// trace points. Order matters within a scenario, since each action starts from the state the
// previous one left. The gtest cases at the end run each scenario as a named child and expect 0.
constexpr const char *kPwEvents = "dnx-l2fib/vpls/events", *kPwErrors = "dnx-l2fib/vpls/errors";
// kXid has bit 19 set on purpose of the check on xid19: 0xa1234 & 0x7ffff is 0x21234, so a copy
// that was not cut to 19 bits would show.
constexpr uint32_t kFail = 0x4b62f000u, kPwSlot = 5, kXid = 0xa1234;

using l2vpls::pd;
using l2vpls::start;

// Layout of the 20-byte block stored as field 185: two 32-bit words, then 12 bytes that set_lb
// leaves zero. The size and order must stay as the handler reads them.
struct pw_lb {
  uint32_t option, flow_label;
  uint8_t rsv[12];
};

// A PW bridge port of bridge 7 over a bound nexthop whose keys come from its ECD HFEC record.
struct world {
  // The void pointers are the core's objects, used for parent links and as the action's argument;
  // the typed ones point at the PD blocks of the same objects. The struct owns none of them, and a
  // spoiler that empties a PD leaves the typed pointer here unchanged.
  void *brg, *bp_obj, *shg, *nh_obj, *pw_obj;
  dnx_l2fib_brg_ctx_type *bridge;
  dnx_l2fib_bport_ctx_type *bp;
  dnx_l2fib_nhop_ctx_type *nh;
  dnx_l2fib_pw_ctx_type *pw;
};

// Fields 30 and 31 end up as imp_label and disp_label on BIND, which refuses values above 20 bits
// unless the PW is marked srv6_core.
void set_labels(void *o, uint32_t imp, uint32_t disp) {
  l2::builder::set32(o, 30, imp);
  l2::builder::set32(o, 31, disp);
}

void set_lb(void *o, uint32_t option, uint32_t flow) {
  const pw_lb lb{option, flow, {}};
  l2::builder::set_block(o, 185, &lb, sizeof lb);
}

// Uses the five ids base to base + 4, so two worlds in one process need bases at least 5 apart.
// The PW is left without a CREATE; the caller issues it.
world make_world(uint32_t base) {
  world w{};
  w.brg = l2::builder::object(OBJ_BRIDGE, base);
  w.bridge = pd<dnx_l2fib_brg_ctx_type>(OBJ_BRIDGE, w.brg);
  w.bridge->bridge_id = 7;
  queue_init(&w.bridge->flood, 100);
  w.bp_obj = l2::builder::object(OBJ_BRIDGE_PORT, base + 1);
  l2::builder::parent(w.bp_obj, w.brg);
  w.bp = pd<dnx_l2fib_bport_ctx_type>(OBJ_BRIDGE_PORT, w.bp_obj);
  w.bp->bridge_id = 7;
  w.bp->xid = kXid;
  w.bp->kind = 2;
  // State 1 is a bridge port that is not bound, which keeps BIND and MODIFY away from the hardware
  // layer until a test raises it to 2.
  w.bp->state = 1;
  w.bp->shg = 2;
  w.bp->field115 = 0x115;
  w.bp->flags = (1u << 5) | (1u << 9);
  w.bp->mac_limit_mode = 2;
  w.bp->feature.flags_a = 1u << 11;
  w.bp->feature.flags_b = 0x1f;
  w.shg = l2::builder::object(OBJ_BRIDGE_SHG, base + 2);
  w.nh_obj = l2::builder::object(OBJ_NHOP, base + 3);
  w.nh = pd<dnx_l2fib_nhop_ctx_type>(OBJ_NHOP, w.nh_obj);
  // The nexthop must be in state 2 for BIND to go through; with state 1 it answers
  // ERR_DEP_NOT_CREATED.
  w.nh->state = 2;
  w.nh->local_label = 24005;
  // Wider than a byte on purpose: the PW keeps only the low byte, so 0x102 becomes nh_paths 0x02.
  w.nh->num_paths = 0x102;
  w.nh->is_flex_or_tp = 1;
  w.nh->is_ldi_hfec = 1;
  w.nh->is_ecd_hfec = 1;
  w.nh->parent_push_label_valid = 1;
  w.nh->parent_push_label = 16001;
  // The two keys get different fill bytes so a test can tell which one was copied: 0xec while
  // is_ecd_hfec is set, 0x11 once it is cleared.
  std::memset(w.nh->fec_key.bytes, 0x11, 12);
  std::memset(w.nh->ecd_hfec_key.bytes, 0xec, 12);
  w.nh->ipv4_addr = 0x0a0a0a01;
  // Bytes written by offset: 20 and 21 reappear at PW offsets 80 and 81, and 58 at 119. A change
  // to either record's layout breaks these pairs.
  reinterpret_cast<uint8_t *>(w.nh)[20] = 0x34;
  reinterpret_cast<uint8_t *>(w.nh)[21] = 0x12;
  reinterpret_cast<uint8_t *>(w.nh)[58] = 0x58;
  w.pw_obj = l2::builder::object(OBJ_ATOM, base + 4);
  for (void *p : {w.bp_obj, w.shg, w.nh_obj}) l2::builder::parent(w.pw_obj, p);
  for (uint32_t f : {1u, 35u, 36u, 37u, 40u, 213u}) l2::builder::set32(w.pw_obj, f, 0);
  const uint16_t half = 0;
  // These two fields are two bytes wide, so they go in as blocks and not through set32.
  l2::builder::set_block(w.pw_obj, 41, &half, 2);
  l2::builder::set_block(w.pw_obj, 42, &half, 2);
  l2::builder::set32(w.pw_obj, 29, kXid);
  set_labels(w.pw_obj, 0x10010, 0x20020);
  set_lb(w.pw_obj, 3, 1);
  w.pw = pd<dnx_l2fib_pw_ctx_type>(OBJ_ATOM, w.pw_obj);
  return w;
}

uint32_t pw(uint32_t action, void *o) { return l2::driver_call(L2FIB_SVC_VPLS, kPwSlot, OBJ_ATOM, action, o); }

LC_CHILD(vpls_pw_lifecycle) {
  CHILD_CHECK(start());
  world w = make_world(100);
  l2::builder::set32(w.pw_obj, 36, 1);  // control word
  // CREATE: the record is made afresh and the state is 1 even when the layer refuses.
  w.pw->flags = 0xdead;
  // Only the first create call fails.
  hal::script_nth("dnx_l2fib_hal_vpls_pw_create", 1, kFail);
  CHILD_CHECK(pw(ACT_CREATE, w.pw_obj) == kFail);
  // The snapshot holds the record as it was during the call. The live block cannot serve here,
  // because its state moves from 0 to 1 after the layer has answered.
  const auto created = hal::calls("dnx_l2fib_hal_vpls_pw_create").at(0).args[0].snapshot;
  dnx_l2fib_pw_ctx_type seen{};
  std::memcpy(&seen, created.data(), sizeof seen);
  CHILD_CHECK(seen.in_use == 1 && seen.kind == 2 && seen.xid == kXid && seen.xid19 == (kXid & 0x7ffff) &&
              seen.flags == 0 && seen.state == 0);
  CHILD_CHECK(w.pw->state == 1 && w.pw->trans_id == seen.trans_id);
  const uint32_t id0 = w.pw->trans_id;

  // MODIFY of a PW not bound: its transaction id and nothing else.
  dnx_l2fib_pw_ctx_type before = *w.pw;
  CHILD_CHECK(pw(ACT_MODIFY, w.pw_obj) == 0);
  CHILD_CHECK(w.pw->trans_id == id0 + 1);
  // Levels the one field allowed to differ, so the memcmp covers every other byte of the record.
  before.trans_id = w.pw->trans_id;
  CHILD_CHECK(std::memcmp(&before, w.pw, sizeof before) == 0);
  CHILD_CHECK(l2test::points(kPwEvents, 651).size() == 1);

  // BIND: bridge port, nexthop and flag bits worked out from the fixture.
  CHILD_CHECK(pw(ACT_BIND, w.pw_obj) == 0);
  const dnx_l2fib_pw_ctx_type &c = *w.pw;
  // Adds up to 0xeff2d. The pair 3 << 9 comes from MAC-limit mode 2; bits 5 and 19 go off further
  // down, when the load-balancing block and the ECD HFEC mark are changed.
  const uint32_t want_flags = 0x1u | 0xcu | 0x20u | (1u << 8) | (3u << 9) | (1u << 11) | (1u << 12) | (1u << 13) |
                              (1u << 14) | (1u << 15) | (1u << 17) | (1u << 18) | (1u << 19);
  CHILD_CHECK(c.state == 2 && c.flags == want_flags && c.bridge == w.bridge && c.nhop == w.nh);
  CHILD_CHECK(c.bridge_id == 7 && c.field115 == 0x115 && c.shg == 2 && c.imp_label == 0x10010 &&
              c.disp_label == 0x20020 && c.xid19 == (kXid & 0x7ffff));
  const auto *raw = reinterpret_cast<const uint8_t *>(w.pw);
  uint8_t ecd[12];
  std::memset(ecd, 0xec, 12);
  CHILD_CHECK(std::memcmp(c.igp_fec_key, ecd, 12) == 0 && std::memcmp(raw + 106, ecd, 12) == 0);
  CHILD_CHECK(c.push_label == 16001 && c.span_local_label == 24005 && c.nh_paths == 0x02 && raw[119] == 0x58 &&
              raw[80] == 0x34 && raw[81] == 0x12 && c.is_flex_or_tp == 1 && c.is_ldi_hfec == 1 &&
              c.nh_ipv4 == 0x0a0a0a01);
  // The option from field 185 lands on the bridge port's record, not on the PW's.
  CHILD_CHECK(w.bp->lb_option == 3);

  // A bound MODIFY under another option and MAC-limit mode: the platform's option, bit 19 off; the plain FEC key.
  dnx_l2fib_shm_platf_ctx_type *shm = l2fib_shm_get_platform_info();
  CHILD_CHECK(shm != nullptr);
  shm->lb_option = 5;
  set_lb(w.pw_obj, 1, 0);
  // Besides switching the key to fec_key, this makes the push label 0 instead of 16001.
  w.nh->is_ecd_hfec = 0;
  struct row {
    uint32_t mode, bits;
  };
  // The order shows that old bits are cleared: mode 1 must drop bit 10 left by BIND (0x600 to
  // 0x200), mode 3 must drop bit 9, and mode 2 last must set both again from 0.
  for (const row r : {row{1, 1u << 9}, row{3, 0}, row{0, 0}, row{2, 3u << 9}}) {
    w.bp->mac_limit_mode = r.mode;
    CHILD_CHECK(pw(ACT_MODIFY, w.pw_obj) == 0);
    CHILD_CHECK((w.pw->flags & (3u << 9)) == r.bits && (w.pw->flags & (1u << 19)) == 0 &&
                (w.pw->flags & (1u << 5)) == 0);
  }
  CHILD_CHECK(w.bp->lb_option == 5 && w.pw->push_label == 0 && w.pw->igp_fec_key[0] == 0x11);

  // UNBIND and DELETE take two ids each; a refused delete still deletes.
  const uint32_t id1 = w.pw->trans_id;
  CHILD_CHECK(pw(ACT_UNBIND, w.pw_obj) == 0);
  CHILD_CHECK(w.pw->state == 3 && w.pw->shg == 0 && w.pw->trans_id == id1 + 2);
  // Unlike script_nth, this answer holds for later calls too, until it is scripted again.
  hal::script("dnx_l2fib_hal_vpls_pw_delete", kFail);
  CHILD_CHECK(pw(ACT_DELETE, w.pw_obj) == kFail);
  CHILD_CHECK(w.pw->state == 4 && w.pw->trans_id == id1 + 4);
  const auto del = hal::calls("dnx_l2fib_hal_vpls_pw_delete").at(0);
  CHILD_CHECK(del.args[0].block == w.pw && del.args[1].block == w.bp);
  l2::driver_stop();
  return 0;
}

// Refusals of BIND, each on a fresh world: labels, nexthop, parents, XID, context, action.
LC_CHILD(vpls_pw_refusals) {
  CHILD_CHECK(start());
  // spoil damages the world after a good CREATE, so the row's own action is the one that meets the
  // damage.
  struct row {
    const char *what;
    void (*spoil)(world &);
    uint32_t action, rc;
  };
  // The label rows sit on both sides of the limit: 0xfffff is the largest 20-bit value and binds,
  // 0x100000 is one more and is refused, for either label alone.
  const row rows[] = {
      {"label above 20 bits", [](world &w) { set_labels(w.pw_obj, 0x100000, 5); }, ACT_BIND, ERR_RANGE},
      {"disposition above 20 bits", [](world &w) { set_labels(w.pw_obj, 5, 0x100000); }, ACT_BIND, ERR_RANGE},
      {"largest label", [](world &w) { set_labels(w.pw_obj, 0xfffff, 0xfffff); }, ACT_BIND, 0},
      {"SRv6 core takes any label",
       [](world &w) {
         // The srv6_core mark has to be set after CREATE, which starts the record afresh and would
         // wipe it.
         set_labels(w.pw_obj, 0x100000, 0x100000);
         w.pw->srv6_core = 1;
       },
       ACT_BIND, 0},
      {"nexthop not bound", [](world &w) { w.nh->state = 1; }, ACT_BIND, ERR_DEP_NOT_CREATED},
      {"nexthop without PD", [](world &w) { l2::builder::empty_pd(w.nh_obj); }, ACT_BIND, ERR_DEP_NOT_CREATED},
      {"no nexthop", [](world &w) { l2::builder::remove(w.nh_obj); }, ACT_BIND, ERR_NO_NHOP},
      {"no split-horizon group", [](world &w) { l2::builder::remove(w.shg); }, ACT_BIND, ERR_NO_PARENT},
      {"bridge port without PD", [](world &w) { l2::builder::empty_pd(w.bp_obj); }, ACT_UNBIND, ERR_NO_BPORT_CTX},
      {"bridge without PD", [](world &w) { l2::builder::empty_pd(w.brg); }, ACT_DELETE, ERR_NO_BRIDGE_CTX},
      {"no bridge", [](world &w) { l2::builder::remove(w.brg); }, ACT_MODIFY, ERR_NO_PARENT},
      {"no bridge port", [](world &w) { l2::builder::remove(w.bp_obj); }, ACT_BIND, ERR_NO_PARENT},
      {"XID refused", [](world &) { hal::script("dnx_l2fib_hal_is_xid_valid", 0); }, ACT_BIND, ERR_XID_INVALID},
      {"no PW context", [](world &w) { l2::builder::empty_pd(w.pw_obj); }, ACT_CREATE, ERR_NO_SEG_CTX},
      {"parent change", [](world &) {}, ACT_PARENT_CHANGE, ERR_NOT_HANDLED},
  };
  uint32_t base = 1000;
  for (const row &r : rows) {
    // Drops answers scripted by an earlier row; the refused XID would otherwise still be in force
    // for the rows after it.
    hostos_l2hal_ctl_reset();
    world w = make_world(base);
    base += 10;
    CHILD_CHECK(pw(ACT_CREATE, w.pw_obj) == 0 || r.rc == ERR_NO_SEG_CTX);
    r.spoil(w);
    const uint32_t rc = pw(r.action, w.pw_obj);
    // Names the row before the check ends the child, since the check itself does not say which row
    // it was on.
    if (rc != r.rc) std::fprintf(stderr, "%s: 0x%x\n", r.what, rc);
    CHILD_CHECK(rc == r.rc);
    // A refused bind leaves the PW created, not bound.
    if (r.rc != 0 && r.action == ACT_BIND && r.rc != ERR_NO_SEG_CTX) CHILD_CHECK(w.pw->state == 1);
    if (r.rc == 0) CHILD_CHECK(w.pw->state == 2);
  }
  // Counted once over the whole table, so a new row that raises either point changes the expected
  // 2.
  CHILD_CHECK(l2test::points(kPwErrors, 646).size() == 2 && l2test::points(kPwErrors, 638).size() == 2);
  l2::driver_stop();
  return 0;
}

// The bridge port's hardware is reached only for a bound bridge port, and then for a bound PW only: MODIFY goes to
// the layer's PW modify with the flag 1, UNBIND to its unbind; a refused modify is returned with the state kept.
LC_CHILD(vpls_pw_bound_port) {
  CHILD_CHECK(start());
  world w = make_world(100);
  CHILD_CHECK(pw(ACT_CREATE, w.pw_obj) == 0);
  // A bridge port not bound: nothing for the hardware on BIND or MODIFY.
  CHILD_CHECK(pw(ACT_BIND, w.pw_obj) == 0 && pw(ACT_MODIFY, w.pw_obj) == 0 && w.pw->state == 2);
  for (const char *n : {"dnx_l2fib_hal_vpls_pw_modify", "dnx_l2fib_hal_vpls_pw_bind", "dnx_l2fib_hal_vpls_pw_unbind"})
    CHILD_CHECK(hal::calls(n).empty());
  // Written straight into the record to stand for a bound bridge port; from here on MODIFY and
  // UNBIND reach the layer.
  w.bp->state = 2;
  CHILD_CHECK(pw(ACT_MODIFY, w.pw_obj) == 0);
  const auto mod = hal::calls("dnx_l2fib_hal_vpls_pw_modify");
  // The id handed to the layer equals the one in the record afterwards, so it was taken before the
  // call.
  CHILD_CHECK(mod.size() == 1 && mod[0].args[0].block == w.pw && mod[0].args[1].block == w.bp &&
              mod[0].args[2].value == 1 && mod[0].args[3].value == w.pw->trans_id);
  hal::script("dnx_l2fib_hal_vpls_pw_modify", kFail);
  CHILD_CHECK(pw(ACT_MODIFY, w.pw_obj) == kFail && w.pw->state == 2);
  hal::script("dnx_l2fib_hal_vpls_pw_modify", 0);
  hal::script("dnx_l2fib_hal_vpls_pw_unbind", kFail);
  // A refused unbind keeps state 2, which lets the same action be repeated below; that is why two
  // unbind calls are recorded.
  CHILD_CHECK(pw(ACT_UNBIND, w.pw_obj) == kFail && w.pw->state == 2);
  hal::script("dnx_l2fib_hal_vpls_pw_unbind", 0);
  CHILD_CHECK(pw(ACT_UNBIND, w.pw_obj) == 0 && w.pw->state == 3);
  const auto unb = hal::calls("dnx_l2fib_hal_vpls_pw_unbind");
  CHILD_CHECK(unb.size() == 2 && unb[1].args[0].block == w.pw && unb[1].args[1].block == w.bp &&
              unb[1].args[2].value == w.pw->trans_id);
  // The one BIND here ran while the bridge port was still unbound, so no hardware bind is
  // expected.
  CHILD_CHECK(hal::calls("dnx_l2fib_hal_vpls_pw_bind").empty());
  l2::driver_stop();
  return 0;
}

// A BVI bridge whose flood data cannot reach the PI side: the bind is answered with that failure.
LC_CHILD(vpls_pw_bvi_flood_failure) {
  CHILD_CHECK(start());
  world w = make_world(100);
  w.bridge->feature.head.flags_b = FB_BVI;
  // Looked up by name at run time, so the compiler cannot check the signature in the cast against
  // the library's function.
  auto alloc = l2test::sym<uint32_t (*)(uint32_t, void *, uint32_t)>("dnx_l2fib_allocate_shm_entry_index");
  CHILD_CHECK(alloc(OBJ_BRIDGE, w.bridge, 0) == 0);
  CHILD_CHECK(pw(ACT_CREATE, w.pw_obj) == 0 && pw(ACT_BIND, w.pw_obj) == 0);
  // The last two arguments let no call through first and fail one. Arming it after BIND makes the
  // next MODIFY meet the failure, and the MODIFY after that succeeds again.
  CHILD_CHECK(hostos_l2fib_ctl_fail(HOSTOS_L2FIB_OP_MROUTE, HOSTOS_CTL_ANY, static_cast<int>(kFail), 0, 1) == 0);
  CHILD_CHECK(pw(ACT_MODIFY, w.pw_obj) == kFail);
  const auto r = l2test::points(kPwEvents, 642);
  CHILD_CHECK(r.size() == 1 && r[0].words.size() == 7 && r[0].words[0] == kXid && r[0].words[1] == 7 &&
              r[0].words[2] == ACT_MODIFY && r[0].words[6] == kFail);
  CHILD_CHECK(pw(ACT_MODIFY, w.pw_obj) == 0);
  l2::driver_stop();
  return 0;
}

}  // namespace vpls_pw_test

// Each case runs in its own child, so records, scripted answers and trace points do not carry from
// one to another. The string passed to run_child must match the LC_CHILD name exactly.
class L2VplsPw : public lctest::HostosTest {};
TEST_F(L2VplsPw, CreateBindModifyUnbindDelete) { EXPECT_EQ(0, lctest::run_child("vpls_pw_lifecycle")); }
TEST_F(L2VplsPw, HardwareOnlyForABoundBridgePort) { EXPECT_EQ(0, lctest::run_child("vpls_pw_bound_port")); }
TEST_F(L2VplsPw, BviFloodFailureAnswersTheBind) { EXPECT_EQ(0, lctest::run_child("vpls_pw_bvi_flood_failure")); }
TEST_F(L2VplsPw, RefusalsOfEachDependency) { EXPECT_EQ(0, lctest::run_child("vpls_pw_refusals")); }
