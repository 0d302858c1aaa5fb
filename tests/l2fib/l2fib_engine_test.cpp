// The engine library as the core loads it: the context hand-over, BVI modes, MAC refresh and CEM programming. Each
// scenario runs in a process of its own (the library's caches live as long as it).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hostos/im/im.h"
#include "hostos/ltrace/ltrace_ctl.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/npuobj/npuobj_kit.h"
#include "hostos/sim/syspro/syspro_ctl.h"
#include "hostos/platform/platform_ctl.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/l2fib/l2fib_ctl.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "hostos/sim/pidb/pidb_ctl.h"
#include "hostos/sim/portmapper/portmapper_ctl.h"
#include "l2fib/l2fib_ctx.h"
#include "l2fib/l2fib_engine.h"
#include "l2fib/l2fib_types.h"
#include "tests/support/hostos_test.h"
#include "l2fib_child.h"

namespace engine_test {

namespace l2 = hostos::l2fib;

// The scenarios drive the engine library through its exported functions and compare what it leaves
// behind. Each one starts the driver, fetches functions or variables by symbol name, seeds
// simulated tables and records, makes calls, then checks contexts, table fields, trace points or
// the log of NPU operations. Steps within a scenario build on one another: trace counts add up,
// planted failures are used up by the next matching call, and settings stay until put back. A
// failed check ends the child with a non-zero status, which the fixtures at the end compare with
// 0. kInjected is the planted code, so finding it again proves that an error was passed on
// unchanged.
constexpr uint32_t kInjected = 0x4b62f000u;

// Succeeds on the driver's own start code alone; the library init results gathered in r are not
// examined, unlike in l2test::start_driver.
bool start() {
  std::string why;
  l2::init_results r;
  if (l2::driver_start(L2FIB_LIB_DIR, &r, &why) != 0) {
    std::fprintf(stderr, "driver: %s\n", why.c_str());
    return false;
  }
  return true;
}

using l2test::sym;

using l2test::points;
using l2test::rec;
using l2test::trace_of;

uint32_t table(const char *name) { return hostos_npuobj_ctl_table_id(name); }
// The lengths handed over come from the C++ types of key and v, so a caller picks the field width
// by spelling the type: uint8_t{1} goes as one byte, while a bare 1 would go as a four-byte int.
// The key is matched as raw bytes, so it must have the exact type used for the table elsewhere.
template <class K, class V>
int put(const char *t, const K &key, const char *field, const V &v, uint32_t slot = 0) {
  return hostos_npuobj_ctl_put(table(t), &key, sizeof key, field, slot, &v, sizeof v);
}
// Answers all ones when the read fails, so a missing object cannot pass for one whose field is 0.
// The statistics scenario relies on this to see that an object has been deleted.
template <class K>
uint64_t field(const char *t, const K &key, const char *f, uint32_t slot = 0) {
  uint64_t v = ~0ull;
  if (hostos_npuobj_ctl_get(table(t), &key, sizeof key, f, slot, 0, &v) != 0) return ~0ull;
  return v;
}

// ---- Context, modes, MAC refresh ----

LC_CHILD(engine_ctx_modes) {
  CHILD_CHECK(start());
  // The symbol names a pointer variable, so the lookup yields the variable's address and one
  // dereference yields the pointer it holds after the start.
  auto *ctx = *sym<dnx_l2fib_common_ctx_type **>("global_ctx_ptr");
  auto *block = *sym<uint8_t **>("shm_platf_ctx_ptr");
  // The library and this program must share one global context object. The scenarios write
  // switches such as rfec_disable straight into it, which would have no effect on a private copy.
  CHILD_CHECK(ctx == &dnx_l2fib_global_ctx);
  CHILD_CHECK(block != nullptr && block == dnx_l2fib_global_ctx.platf_ctx);
  // block is a byte pointer, so 3276956 is a byte offset into the shared block. A change of the
  // block's layout ahead of that point shows up here.
  CHILD_CHECK(*sym<uint8_t **>("dnx_shm") == block + 3276956);
  CHILD_CHECK(sym<uint16_t (*)()>("dnx_all_np_mask")() == 1);

  auto op_mode = sym<uint8_t (*)(uint32_t)>("dnx_l2fib_get_bvi_op_mode");
  auto mcast = sym<uint8_t (*)()>("dnx_l2fib_get_bvi_mcast_op_mode");
  const uint32_t key = 0, zero = 0, two = 2, one = 1;
  CHILD_CHECK(put("global", key, "bvi_egress_1_pass", zero) == 0 && put("global", key, "bvi_ingress_1_pass", zero) == 0);
  // A failed first read answers 0 and leaves the cache: the next call reads again.
  hostos_npuobj_ctl_fail(HOSTOS_NPUOBJ_OP(table("global"), HOSTOS_NPUOBJ_GET), HOSTOS_CTL_ANY, kInjected, 0, 1);
  // The stored value is 0, for which a good read answers 1. The 0 seen here can therefore come
  // only from the failed read.
  CHILD_CHECK(op_mode(0) == 0);
  CHILD_CHECK(op_mode(0) == 1 && op_mode(1) == 1);  // the NPU's 0 is one pass
  CHILD_CHECK(put("global", key, "bvi_ingress_1_pass", two) == 0);
  CHILD_CHECK(op_mode(1) == 1);  // cached after the first good read
  // The multicast mode is read every time.
  CHILD_CHECK(put("global", key, "bvi_mcast_l3l2_2_pass", one) == 0 && mcast() == 1);
  // With 2 stored the answer is 0, so the multicast mode tests for the value 1 and not for any
  // non-zero value.
  CHILD_CHECK(put("global", key, "bvi_mcast_l3l2_2_pass", two) == 0 && mcast() == 0);
  // Stored as 1 again before the failure is planted: a good read would answer 1, so the 0 that
  // follows is the failure's answer.
  CHILD_CHECK(put("global", key, "bvi_mcast_l3l2_2_pass", one) == 0);
  hostos_npuobj_ctl_fail(HOSTOS_NPUOBJ_OP(table("global"), HOSTOS_NPUOBJ_GET), HOSTOS_CTL_ANY, kInjected, 0, 1);
  CHILD_CHECK(mcast() == 0);

  auto refresh = sym<uint32_t (*)(l2fib::dnx_l2fib_brg_ctx_type *, uint8_t)>("dnx_l2fib_hw_vpls_config_mac_refresh");
  l2fib::dnx_l2fib_brg_ctx_type bridge{};
  bridge.bridge_id = 77;
  // The context has no NPU handle yet. That is not an error to the caller: the answer is 0 and the
  // sole evidence is trace point 749 with the bridge id.
  CHILD_CHECK(refresh(&bridge, 1) == 0);
  auto no_handle = points("dnx-l2fib/common/errors", 749);
  CHILD_CHECK(no_handle.size() == 1 && no_handle[0].words == std::vector<uint64_t>{77});
  // The object's key is 5 while the bridge id is 77. The update can reach it only through the
  // handle 0x9001 tied to it below, which shows that the bridge id plays no part in finding the
  // object.
  const uint32_t bkey = 5;
  const uint8_t off = 0;
  CHILD_CHECK(put("l2bridge", bkey, "refresh", off) == 0);
  CHILD_CHECK(hostos_npuobj_ctl_set_handle(table("l2bridge"), &bkey, sizeof bkey, 0x9001) == 0);
  bridge.npu_bridge = reinterpret_cast<void *>(uintptr_t{0x9001});
  CHILD_CHECK(refresh(&bridge, 1) == 0);
  CHILD_CHECK(field("l2bridge", bkey, "refresh") == 1);
  auto done = points("dnx-l2fib/common/events", 751);
  CHILD_CHECK(done.size() == 1 && done[0].words.size() == 3 && done[0].words[0] == 77 && done[0].words[2] == 0);
  hostos_npuobj_ctl_fail(HOSTOS_NPUOBJ_OP(table("l2bridge"), HOSTOS_NPUOBJ_UPDATE), HOSTOS_CTL_ANY, kInjected, 0, 1);
  CHILD_CHECK(refresh(&bridge, 0) == kInjected);
  auto failed = points("dnx-l2fib/common/errors", 750);
  CHILD_CHECK(failed.size() == 1 && failed[0].words == (std::vector<uint64_t>{77, kInjected}));
  // Point 751 is recorded for the failed update as well as for the good one, hence two records;
  // point 750 is what tells the failure apart.
  CHILD_CHECK(points("dnx-l2fib/common/events", 751).size() == 2);
  // The refused call asked for 0, so the 1 still stored is the value of the earlier good update.
  CHILD_CHECK(field("l2bridge", bkey, "refresh") == 1);
  l2::driver_stop();
  return 0;
}

// ---- CEM programming ----

struct cem_call {
  void *data;
  l2fib::dnx_l2fib_cem_prog_req req;
  // Copied while the callback runs. The request holds only a pointer to the name, which need not
  // outlive the call, so later checks must use this string and leave req.ifname alone.
  std::string name;
};
std::vector<cem_call> g_cem_calls;
// What cem_callback returns. A scenario that sets it to refuse has to put it back to 0 before it
// expects success again.
uint32_t g_cem_answer = 0;
// Its content is unused; its address is stored as the callback's data and must come back unchanged
// with each call.
int g_cem_data;
// Stands in for the platform's callback. It records the call before answering, so a refused call
// counts in g_cem_calls too, and a null name is stored as an empty string.
uint32_t cem_callback(void *data, const void *request) {
  const auto *r = static_cast<const l2fib::dnx_l2fib_cem_prog_req *>(request);
  g_cem_calls.push_back({data, *r, r->ifname != nullptr ? r->ifname : ""});
  return g_cem_answer;
}

constexpr uint32_t kCemIfh = 0x00001200u, kPeer = 0x3400u;

// Parent and type default to 0, which is enough for the CEM cases, where the name is what matters.
// An empty name is accepted here and used to build the nameless interface.
int add_intf(uint32_t ifh, const char *name, uint32_t parent = 0, uint16_t type = 0) {
  hostos_im_intf i{};
  i.ifh = ifh;
  std::snprintf(i.name, sizeof i.name, "%s", name);
  i.parent = parent;
  i.im_type = type;
  return hostos_im_add(&i);
}

LC_CHILD(engine_cem) {
  CHILD_CHECK(start());
  auto cem = sym<uint32_t (*)(l2fib::dnx_l2fib_ac_ctx_type *, uint32_t, uint32_t)>("dnx_l2fib_atom_cem_prog");
  // This points at the live shared block, so writing its callback, data or flags changes what the
  // library finds on its next call.
  auto *block = *sym<dnx_l2fib_shm_platf_ctx_type **>("shm_platf_ctx_ptr");
  CHILD_CHECK(block != nullptr);
  CHILD_CHECK(add_intf(kCemIfh, "CemoHun0_0_1_2") == 0);
  l2fib::dnx_l2fib_ac_ctx_type ac{};
  ac.ac_ifh = kCemIfh;

  // Nothing is called while the platform has not enabled it, has no callback, or for a bind already done.
  block->cem_cb = cem_callback;
  block->cem_data = &g_cem_data;
  // The three cases each close one gate and keep the other two open: no enable flag, then no
  // callback, then cem_programmed already 1. All three answer 0, so the empty call list after them
  // is the real proof that nothing was called.
  block->flags = 0;
  CHILD_CHECK(cem(&ac, kPeer, 1) == 0);
  block->flags = l2fib::kPlatfCemEnabled;
  block->cem_cb = nullptr;
  CHILD_CHECK(cem(&ac, kPeer, 1) == 0);
  block->cem_cb = cem_callback;
  ac.cem_programmed = 1;
  CHILD_CHECK(cem(&ac, kPeer, 1) == 0);
  CHILD_CHECK(g_cem_calls.empty());

  // Unbind always calls, with peer 0; bind calls with the peer and the name decoded.
  CHILD_CHECK(cem(&ac, kPeer, 0) == 0);
  // The unbind has to clear the byte, or the bind that follows would be taken for one already done
  // and skipped.
  CHILD_CHECK(ac.cem_programmed == 0);
  CHILD_CHECK(cem(&ac, kPeer, 1) == 0);
  CHILD_CHECK(ac.cem_programmed == 1);
  CHILD_CHECK(g_cem_calls.size() == 2);
  for (const cem_call &c : g_cem_calls) {
    CHILD_CHECK(c.data == &g_cem_data);
    // The name is split at its numbers: CemoHun0_0_1_2 gives rack 0, slot 0, instance 1 and port
    // 2.
    CHILD_CHECK(c.req.rack == 0 && c.req.slot == 0 && c.req.instance == 1 && c.req.port == 2);
    CHILD_CHECK(c.req.ac_ifh == kCemIfh && c.name == "CemoHun0_0_1_2");
  }
  CHILD_CHECK(g_cem_calls[0].req.peer_ifh == 0 && g_cem_calls[1].req.peer_ifh == kPeer);
  // The control-server connection was bound and let go each time.
  CHILD_CHECK(hostos_im_ctl_calls(HOSTOS_IM_CALL_IMC_INTERFACE_NAME) == 2 && hostos_im_server_connections() == 0);

  // A refused call leaves the byte as it was and answers the platform's code.
  g_cem_answer = 5;
  CHILD_CHECK(cem(&ac, kPeer, 0) == 5 && ac.cem_programmed == 1);
  g_cem_answer = 0;

  // Without a name (no such interface, or an empty one) nothing is called.
  g_cem_calls.clear();
  l2fib::dnx_l2fib_ac_ctx_type nameless{};
  nameless.ac_ifh = 0x00001300u;
  CHILD_CHECK(cem(&nameless, kPeer, 1) == 0x4b628a00u);
  CHILD_CHECK(add_intf(0x00001300u, "") == 0);
  CHILD_CHECK(cem(&nameless, kPeer, 1) == 0x4b628a00u);
  // A name the decoder refuses answers its code.
  CHILD_CHECK(add_intf(0x00001400u, "CemoHun0") == 0);
  nameless.ac_ifh = 0x00001400u;
  // The name was found this time, so the answer is the decoder's 22 and not the 0x4b628a00 of the
  // two nameless cases.
  CHILD_CHECK(cem(&nameless, kPeer, 1) == 22);
  CHILD_CHECK(g_cem_calls.empty());

  // What the shared block holds is called only when it is code this process loaded.
  static uint8_t not_code[64];
  // The first address is readable data of this very process, so a test for mapped memory alone
  // would accept it. The other two are plain numbers. Jumping to one of them could end the child,
  // so the check has to come before the call.
  for (uintptr_t bad : {reinterpret_cast<uintptr_t>(not_code), uintptr_t{0x5a5a5a5a5a5au}, uintptr_t{0x1000}}) {
    block->cem_cb = reinterpret_cast<l2fib_cem_cb_fn>(bad);
    CHILD_CHECK(cem(&ac, kPeer, 0) == l2fib::ERR_CEM_CB_NOT_CODE);
  }
  CHILD_CHECK(points("dnx-l2fib/common/errors", 1160).size() == 3);
  // The request and its outcome in the older id form of module 18.
  const auto requests = points("dnx-l2fib/common/events", (18u << 16) | 1);
  // The 3 agrees with the three words compared next. points() matches the low 32 bits of an id
  // only, so the full id is checked here separately.
  CHILD_CHECK(!requests.empty() && requests[0].id == l2fib_legacy_trace_id(3, 18, 1));
  CHILD_CHECK(requests[0].words == (std::vector<uint64_t>{kCemIfh, kPeer, 1}));
  CHILD_CHECK(points("dnx-l2fib/common/events", (18u << 16) | 7).size() == 2);
  // With the good pointer back the same unbind goes through, so the refusals above left nothing
  // behind that blocks later calls.
  block->cem_cb = cem_callback;
  CHILD_CHECK(cem(&ac, kPeer, 0) == 0 && g_cem_calls.size() == 1);
  l2::driver_stop();
  return 0;
}

// ---- PLE AC callback ----

LC_CHILD(engine_ple) {
  CHILD_CHECK(start());
  auto ple = sym<uint32_t (*)(uint32_t, void *, uint32_t, uint32_t *)>("dnx_l2fib_p2p_ple_hw_ac_prog_cb");
  auto *block = *sym<dnx_l2fib_shm_platf_ctx_type **>("shm_platf_ctx_ptr");
  block->cem_cb = cem_callback;
  block->cem_data = &g_cem_data;
  block->flags = l2fib::kPlatfCemEnabled;
  CHILD_CHECK(add_intf(kCemIfh, "CemoHun0_0_1_2") == 0);

  void *xc = l2::builder::object(l2fib::OBJ_ATOM, 1);
  void *ac_obj = l2::builder::object(l2fib::OBJ_AC, 2);
  // The callback is handed only the AC object and finds the cross-connect as its parent, so this
  // link must exist before the call.
  l2::builder::parent(ac_obj, xc);
  // Fields 5 and 237 are the two the table below varies as seg_type and ple; 24 and 1 are the
  // values that let programming go ahead.
  l2::builder::set32(ac_obj, 5, 24);
  l2::builder::set32(ac_obj, 237, 1);
  l2::builder::set32(ac_obj, 2, 0x100);
  // Only the fifth word is set. It must come out as peer_ifh in the recorded request, which shows
  // where in field 185 the peer is read from.
  const uint32_t lb[5] = {0, 0, 0, 0, kPeer};
  l2::builder::set_block(xc, 185, lb, sizeof lb);
  l2fib::dnx_l2fib_ac_ctx_type *ac = nullptr;
  l2fib::dnx_l2fib_pw_ctx_type *xpd = nullptr;
  // Field 0 yields a pointer to the object's platform context, so the states written through ac
  // and xpd are those the callback sees.
  CHILD_CHECK(l2fib_access_field(l2fib::OBJ_AC, ac_obj, 0, &ac) == 0 && ac != nullptr);
  CHILD_CHECK(l2fib_access_field(l2fib::OBJ_ATOM, xc, 0, &xpd) == 0 && xpd != nullptr);
  ac->ac_ifh = kCemIfh;

  // Only a bound PLE AC under a bound cross-connect is programmed.
  struct row {
    // Programming needs segment type 24, ple 1 and state 2 on both the AC and the cross-connect.
    // Each of the first four rows breaks one of these and keeps the rest, so a dropped condition
    // fails its own row.
    uint32_t seg_type, ple, ac_state, xc_state;
    bool called;
  } const kRows[] = {{23, 1, 2, 2, false}, {24, 0, 2, 2, false}, {24, 1, 1, 2, false},
                     {24, 1, 2, 3, false}, {24, 1, 2, 2, true}};
  for (const row &r : kRows) {
    g_cem_calls.clear();
    l2::builder::set32(ac_obj, 5, r.seg_type);
    l2::builder::set32(ac_obj, 237, r.ple);
    ac->state = r.ac_state;
    ac->cem_programmed = 1;  // the callback programs afresh
    xpd->state = r.xc_state;
    // Starts at a value the callback does not produce here, so the 0 checked next must have been
    // written, even in the rows where nothing is programmed.
    uint32_t result = 99;
    CHILD_CHECK(ple(l2fib::OBJ_AC, ac_obj, 0, &result) == 0 && result == 0);
    CHILD_CHECK(g_cem_calls.size() == (r.called ? 1u : 0u));
    if (r.called) CHILD_CHECK(g_cem_calls[0].req.peer_ifh == kPeer && ac->cem_programmed == 1);
  }
  // A parent that is no cross-connect.
  void *bridge_ac = l2::builder::object(l2fib::OBJ_AC, 3);
  // Everything but the parent meets the conditions (type 24, ple 1, state 2), so the error can
  // only come from the parent being a bridge.
  l2::builder::parent(bridge_ac, l2::builder::object(l2fib::OBJ_BRIDGE, 4));
  l2::builder::set32(bridge_ac, 5, 24);
  l2::builder::set32(bridge_ac, 237, 1);
  l2::builder::set32(bridge_ac, 2, 0x100);
  l2fib::dnx_l2fib_ac_ctx_type *bac = nullptr;
  CHILD_CHECK(l2fib_access_field(l2fib::OBJ_AC, bridge_ac, 0, &bac) == 0);
  bac->state = 2;
  uint32_t result = 0;
  CHILD_CHECK(ple(l2fib::OBJ_AC, bridge_ac, 0, &result) == l2fib::ERR_NO_PARENT);
  // A field the core cannot read is returned.
  hostos_l2fib_ctl_fail(HOSTOS_L2FIB_OP_FIELD, (uint64_t{l2fib::OBJ_AC} << 32) | 237, kInjected, 0, 1);
  l2::builder::set32(ac_obj, 5, 24);
  // The planted failure is keyed by object type in the upper 32 bits and field number in the
  // lower, so it hits the AC's field 237 alone, and its code must come back as the return value.
  CHILD_CHECK(ple(l2fib::OBJ_AC, ac_obj, 0, &result) == kInjected);
  l2::driver_stop();
  return 0;
}

// ---- AC hardware information ----

constexpr uint32_t kAcIfh = 0x00010101u, kPortIfh = 0x00010100u, kBundle = 0x00020000u, kXid = 0x40001;

// Each hardware field gets a value of its own (0x111, 0x222, 0x333, 0x55), so a value copied into
// the wrong field is noticed.
void pidb_record(uint32_t ifh, uint64_t npu_mask) {
  hostos_pidb_entry e{};
  e.info.ifh = ifh;
  e.info.lif = 0x111;
  e.info.l2_encap = 0x222;
  e.info.gport = 0x333;
  e.info.npu_mask = npu_mask;
  dpa_ifinfo_set_sys_port_id(&e.info, 0x55);
  hostos_pidb_put(&e);
}

// Uses lif 0x444 where the PIDB record has 0x111, so a check of lif alone tells which source an
// update took. encap and gport are parameters because a 0 in either is a case of its own.
void mapper_record(uint32_t ifh, uint32_t encap, uint32_t gport, uint16_t remote_bundle = 0) {
  dpa_pm_ifh_rec r{};
  r.port_key = ifh;
  r.sub_ifh = ifh;  // valid
  r.lif = 0x444;
  r.words[1] = encap;
  r.words[2] = gport;
  r.pad81[1] = 3;   // slot
  r.remote_bundle = remote_bundle;
  hostos_portmapper_set(ifh, &r);
}

using update_fn = uint32_t (*)(l2fib::dnx_l2fib_ac_ctx_type *, uint32_t, uint32_t);

// The AC's hardware fields after the update; the rest of the context must not move.
l2fib::dnx_l2fib_ac_ctx_type fresh_ac(uint32_t flags, uint32_t main_ifh) {
  l2fib::dnx_l2fib_ac_ctx_type ac{};
  ac.ac_ifh = kAcIfh;
  ac.xid = kXid;
  ac.flags = flags;
  ac.main_ifh = main_ifh;
  // The unit, mask and info hold values no update should produce, to show whether they were
  // written. Bit 7 of hw_info must survive: an update sets bit 0, so 0x80 becomes 0x81.
  ac.hw_info = 0x80;
  ac.unit = 7;
  ac.npu_mask = 0xdead;
  return ac;
}

LC_CHILD(engine_ac_found) {
  CHILD_CHECK(start());
  auto update = sym<update_fn>("dnx_l2fib_hw_update_ac_info");
  // The AC stands for a port of its control parent (flag bit 24, type 25): the parent's unit, PP port and core.
  hostos_im_intf port{};
  port.ifh = kPortIfh;
  std::snprintf(port.name, sizeof port.name, "HundredGigE0_1_0_5");
  port.has_cid = 1;
  // The number holds 1 from bit 8 up and 5 below it, the same values the update must give as the
  // AC's unit and PP port.
  port.cid = (1u << 8) | 5;
  CHILD_CHECK(hostos_im_add(&port) == 0);
  CHILD_CHECK(hostos_im_set_pic(kPortIfh, 1ull << 59) == 0);
  hostos_im_intf sub{};
  sub.ifh = kAcIfh;
  std::snprintf(sub.name, sizeof sub.name, "HundredGigE0_1_0_5.7");
  sub.im_type = 25;
  sub.parent = kPortIfh;
  sub.flags = 0x1000000u;
  sub.created_as_l2 = 1;
  CHILD_CHECK(hostos_im_add(&sub) == 0);
  pidb_record(kAcIfh, 0x3);

  // Starts with the not-in-PIDB and no-local-member bits set, as after an earlier remote update,
  // so that finding the record has stale bits to clear.
  l2fib::dnx_l2fib_ac_ctx_type ac = fresh_ac(l2fib::AC_F_PARENT_BUNDLE | l2fib::AC_F_BUNDLE_NO_LOCAL |
                                                 l2fib::AC_F_NOT_IN_PIDB, kBundle);
  CHILD_CHECK(update(&ac, 0, 1) == 0);
  CHILD_CHECK(ac.unit == 1 && ac.npu_mask == 0x3 && ac.hw_info == 0x81);
  // The details go into the hw entry of the AC's unit, here index 1, while the remote updates in
  // engine_ac_absent fill entry 0.
  CHILD_CHECK(ac.hw[1].pp_port == 5 && ac.hw[1].lif == 0x111 && ac.hw[1].l2_encap_id == 0x222 &&
               ac.hw[1].gport_id == 0x333 && ac.hw[1].sys_port_id == 0x55);
  CHILD_CHECK(ac.flags == l2fib::AC_F_PARENT_BUNDLE);  // the bundle has become local

  // Neither an L2 interface nor created as one: the hardware fields stay.
  sub.created_as_l2 = 0;
  // Removing and adding the interface hands the changed record to the simulated interface manager.
  CHILD_CHECK(hostos_im_remove(kAcIfh) == 0 && hostos_im_add(&sub) == 0);
  l2fib::dnx_l2fib_ac_ctx_type plain = fresh_ac(0, kPortIfh);
  const l2fib::dnx_l2fib_ac_ctx_type before = plain;
  // The whole context is compared byte by byte: the update answers 0 and may not touch a single
  // field.
  CHILD_CHECK(update(&plain, 0, 1) == 0 && std::memcmp(&plain, &before, sizeof plain) == 0);
  // The L2 attribute answers: a value makes it an L2 interface, another failure is returned.
  const uint32_t l2 = 1;
  // The interface is still not created as L2, so it is this attribute alone that lets the same
  // context be updated now.
  CHILD_CHECK(hostos_im_set_group_attr(kAcIfh, 30, 58, &l2, sizeof l2) == 0);
  CHILD_CHECK(update(&plain, 0, 1) == 0 && plain.hw_info == 0x81);
  hostos_im_ctl_fail(HOSTOS_IM_CALL_S_ATTR_QUERY, kAcIfh, 5, 0, 1);
  CHILD_CHECK(update(&plain, 0, 1) == 5);
  // Without the interface manager's flags the update stops there.
  hostos_im_ctl_fail(HOSTOS_IM_CALL_S_GET_FLAGS, kAcIfh, 6, 0, 1);
  CHILD_CHECK(update(&plain, 0, 1) == 6);

  // The query: found clears the not-local bits and gives the PIDB's mask.
  auto query = sym<uint32_t (*)(const l2fib::dnx_l2fib_ac_ctx_type *, l2fib::ac_hw_query *, uint32_t)>(
      "dnx_l2fib_get_ac_hw_info");
  l2fib::ac_hw_query q{0, 0xff};
  // The query starts from 0xff and clears the low two bits, giving 0xfc: bit 0 means not in the
  // PIDB, bit 1 a bundle without local members. The rows of engine_ac_absent expect 1 and 3 built
  // from the same bits.
  CHILD_CHECK(query(&ac, &q, 1) == 0 && q.npu_mask == 0x3 && q.flags == 0xfc);
  l2::driver_stop();
  return 0;
}

// Not in the local PIDB, one row per case of the local-presence rule.
struct absent_row {
  const char *name;
  uint32_t flags;
  uint32_t main_ifh;
  // Passed as the update's second argument: 0 in the create row, 3 in the bind row, 1 elsewhere.
  // It matters for a bundle on an RP with a data path, where 3 is refused with 11 and 0 goes
  // through.
  uint32_t op;
  bool rp_dp, gen2, mapped;
  uint32_t rc;
  uint32_t flags_after;   // bits set on top of the given ones
  uint32_t gport_after;   // 0: the hardware fields untouched
  uint8_t query_flags;    // what the query answers (0xff: its code)
};

LC_CHILD(engine_ac_absent) {
  CHILD_CHECK(start());
  auto update = sym<update_fn>("dnx_l2fib_hw_update_ac_info");
  auto query = sym<uint32_t (*)(const l2fib::dnx_l2fib_ac_ctx_type *, l2fib::ac_hw_query *, uint32_t)>(
      "dnx_l2fib_get_ac_hw_info");
  constexpr uint32_t kLocalBundle = 0x00030000u;
  // The two bundles differ in the last value of their member: true gives the bundle a local
  // member, false leaves it with none, and the rows refer to them in that sense.
  l2::add_bundle(kLocalBundle, 1, {{0x00030001u, 0, true}});
  l2::add_bundle(kBundle, 2, {{0x00040001u, 0, false}});
  // G is g with bit 25 set (0x666 becomes 0x2000666). Mapped rows are seeded with G, so a result
  // of g shows that the bit was cleared, as for a bundle AC without gen2.
  constexpr uint32_t B = l2fib::AC_F_PARENT_BUNDLE, L = l2fib::AC_F_LOCAL_INTF, R = l2fib::AC_F_NOT_IN_PIDB,
                     N = l2fib::AC_F_BUNDLE_NO_LOCAL, G = 0x2000666u, g = 0x666u;
  // The mapper's gport has bit 25 set: a bundle AC's follows the NPU family, any other AC's stays.
  const absent_row kRows[] = {
      {"bundle with local members", B, kLocalBundle, 1, false, false, true, PIDB_ERR_NOT_FOUND, 0, 0, 0xff},
      {"local non-bundle handle", L, kPortIfh, 1, false, false, true, PIDB_ERR_NOT_FOUND, 0, 0, 0xff},
      {"remote AC", 0, kPortIfh, 1, false, false, true, 0, R, G, 1},
      {"remote AC on gen2", 0, kPortIfh, 1, false, true, true, 0, R, G, 1},
      {"bundle without local members, gen2", B, kBundle, 1, false, true, true, 0, R | N, G, 3},
      {"bundle without local members", B, kBundle, 1, false, false, true, 0, R | N, g, 3},
      {"mapper miss of a bundle", B, kBundle, 1, false, false, false, 0, R | N, 0, 3},
      {"mapper miss", 0, kPortIfh, 1, false, false, false, PM_ERR_UNKNOWN, R, 0, 1},
      {"RP with data path", 0, kPortIfh, 1, true, false, true, 11, 0, 0, 1},
      {"RP with data path, bind of a bundle", B, kBundle, 3, true, false, true, 11, 0, 0, 3},
      {"RP with data path, create of a bundle", B, kBundle, 0, true, false, true, 0, R | N, g, 3},
  };
  for (const absent_row &row : kRows) {
    hostos_platform_set("rp_dp", row.rp_dp ? "1" : "0");
    hostos_platform_set("gen2", row.gen2 ? "1" : "0");
    // The previous row's record is removed first; otherwise a mapper-miss row would still find it.
    hostos_portmapper_remove(kAcIfh);
    if (row.mapped) mapper_record(kAcIfh, 0x555, G);
    l2fib::dnx_l2fib_ac_ctx_type ac = fresh_ac(row.flags, row.main_ifh);
    const l2fib::dnx_l2fib_ac_ctx_type before = ac;
    const uint32_t rc = update(&ac, row.op, 1);
    bool ok = rc == row.rc && ac.flags == (row.flags | row.flags_after);
    // A row with no new gport must leave unit, mask and info at the values fresh_ac gave them. The
    // other rows take the mapper's record: unit and mask become 0, hw_info goes from 0x80 to 0x81
    // and entry 0 is filled.
    if (row.gport_after == 0)
      ok = ok && ac.unit == before.unit && ac.npu_mask == before.npu_mask && ac.hw_info == before.hw_info &&
           ac.hw[0].gport_id == 0 && ac.hw[0].lif == 0;
    else
      ok = ok && ac.hw[0].gport_id == row.gport_after && ac.unit == 0 && ac.npu_mask == 0 && ac.hw_info == 0x81 &&
           ac.hw[0].lif == 0x444 && ac.hw[0].l2_encap_id == 0x555;
    l2fib::ac_hw_query q{0x77, 0};
    // Asked with the copy taken before the update, so the answer rests on the row's own flags and
    // not on those the update has just set.
    const uint32_t qrc = query(&before, &q, 1);
    ok = ok && (row.query_flags == 0xff ? qrc == PIDB_ERR_NOT_FOUND && q.flags == 0
                                        : qrc == 0 && q.flags == row.query_flags);
    if (!ok) {
      std::fprintf(stderr, "%s: rc %#x flags %#x gport %#x unit %u info %#x query %#x/%#x\n", row.name, rc, ac.flags,
                   ac.hw[0].gport_id, ac.unit, ac.hw_info, qrc, q.flags);
      return __LINE__;
    }
  }
  // The last row leaves the RP data path switched on, and the setting would carry over into the
  // remote updates below.
  hostos_platform_set("rp_dp", "0");

  // The remote update takes the mapper's record once it has its data.
  auto remote = sym<uint32_t (*)(l2fib::dnx_l2fib_ac_ctx_type *)>("dnx_l2fib_hw_update_remote_ac_info");
  struct remote_row {
    // A record without an encapsulation or without a gport is refused with 22. For a remote bundle
    // bit 25 follows the family: on gen2 0x666 becomes 0x2000666, elsewhere 0x2000666 becomes
    // 0x666. When remote_bundle is 0 the gport is taken as it stands.
    uint32_t encap, gport;
    uint16_t remote_bundle;
    bool gen2;
    uint32_t rc, gport_after;
  } const kRemote[] = {{0, 0x666, 0, false, 22, 0},           {0x555, 0, 0, false, 22, 0},
                       {0x555, 0x666, 0, true, 0, 0x666},      {0x555, 0x666, 1, true, 0, 0x2000666},
                       {0x555, 0x2000666, 1, false, 0, 0x666}, {0x555, 0x2000666, 0, false, 0, 0x2000666}};
  for (const remote_row &r : kRemote) {
    hostos_platform_set("gen2", r.gen2 ? "1" : "0");
    mapper_record(kAcIfh, r.encap, r.gport, r.remote_bundle);
    l2fib::dnx_l2fib_ac_ctx_type ac = fresh_ac(0, kPortIfh);
    CHILD_CHECK(remote(&ac) == r.rc);
    CHILD_CHECK(ac.hw[0].gport_id == r.gport_after);
    if (r.rc == 0) CHILD_CHECK(ac.hw_info == 0x81 && ac.unit == 0 && ac.hw[0].lif == 0x444);
  }
  hostos_portmapper_remove(kAcIfh);
  l2fib::dnx_l2fib_ac_ctx_type ac = fresh_ac(0, kPortIfh);
  // With no mapper record the remote update itself answers 22, whereas the full update above
  // answers PM_ERR_UNKNOWN for a non-bundle AC that misses.
  CHILD_CHECK(remote(&ac) == 22);
  l2::driver_stop();
  return 0;
}

// ---- AC statistics objects ----

struct tx_key {
  uint64_t w0, w1;
};
// The handle sits in the upper half: for 0x00010101 the key is 0x0001010100000013, where the low
// 0x13 is the constant 19.
uint64_t rx_key(uint32_t ifh) { return (uint64_t{ifh} << 32) | 19; }
// The second word carries the NPU above the handle, so NPU 1 with handle 0x00010101 gives
// 0x0000000100010101. stats_writes takes the NPU number back out of that upper half.
tx_key tx_of(uint32_t npu, uint32_t ifh) { return {0x1400000000ull, (uint64_t{npu} << 32) | ifh}; }

// The statistics writes that took, in order: "rx+", "rx-", "tx0+", "tx1-", "vpn", "vpn-".
std::vector<std::string> stats_writes(size_t from) {
  std::vector<std::string> out;
  const uint32_t rx = table("l2intfrxstats"), tx = table("l2intftxstats"), vpn = table("l2vpnstats");
  for (size_t i = from; i < hostos_npuobj_ctl_log_size(); i++) {
    hostos_npuobj_call c{};
    // Entries made by the tests' own seeding, failed calls and reads are passed over, so the list
    // holds just the library's writes that succeeded.
    if (hostos_npuobj_ctl_log_entry(i, &c) != 0 || std::strcmp(c.client, "seed") == 0 || c.rc != 0) continue;
    if (c.oper != HOSTOS_NPUOBJ_UPDATE && c.oper != HOSTOS_NPUOBJ_CREATE && c.oper != HOSTOS_NPUOBJ_DELETE) continue;
    uint64_t attach = 0;
    if (c.table_id == rx) {
      // Whether a write attached or detached is read from the table as it is now, not from the
      // log. The sign therefore shows the object's state at the time of this call, and the list
      // has to be built before the object is changed again.
      hostos_npuobj_ctl_get(rx, c.key, c.key_len, "is_ac", 0, 0, &attach);
      out.push_back(attach ? "rx+" : "rx-");
    } else if (c.table_id == tx) {
      tx_key k;
      std::memcpy(&k, c.key, sizeof k);
      hostos_npuobj_ctl_get(tx, c.key, c.key_len, "is_ac", 0, 0, &attach);
      out.push_back("tx" + std::to_string(k.w1 >> 32) + (attach ? "+" : "-"));
    } else if (c.table_id == vpn) {
      out.push_back(c.oper == HOSTOS_NPUOBJ_DELETE ? "vpn-" : "vpn");
    }
  }
  return out;
}

struct stats_row {
  const char *name;
  uint64_t old_mask;   // the L2VPN object's before (0: none)
  int64_t new_mask;    // the PIDB's mask; -1: not in the PIDB (remote)
  uint32_t ac_flags;
  std::vector<std::string> writes;
  uint64_t vpn_mask;
};

LC_CHILD(engine_ac_stats) {
  CHILD_CHECK(start());
  auto update = sym<uint32_t (*)(l2fib::dnx_l2fib_ac_ctx_type *, uint32_t)>("dnx_l2fib_hal_l2vpn_ac_stats_update");
  auto create = sym<uint32_t (*)(l2fib::dnx_l2fib_ac_ctx_type *)>("dnx_l2fib_hal_l2vpn_ac_stats_create");
  // When the mask changes, only the difference is written: {0} to {0,1} attaches NPU 1, and {0,1}
  // to {1} detaches NPU 0. An unchanged mask attaches everything again. An AC gone from the PIDB
  // is detached everywhere with mask 0, unless its not-in-PIDB bit is already set, in which case
  // nothing is written.
  const stats_row kRows[] = {
      {"{0} to {0,1}", 0x1, 0x3, 0, {"rx+", "tx1+", "vpn"}, 0x3},
      {"{0,1} to {1}", 0x3, 0x2, 0, {"tx0-", "vpn"}, 0x2},
      {"unchanged", 0x3, 0x3, 0, {"rx+", "tx0+", "tx1+", "vpn"}, 0x3},
      {"new AC", 0, 0x1, 0, {"rx+", "tx0+", "vpn"}, 0x1},
      {"remote AC without bit 1", 0x3, -1, 0, {"rx-", "tx0-", "tx1-", "vpn"}, 0},
      {"remote AC with bit 1", 0x3, -1, l2fib::AC_F_NOT_IN_PIDB, {}, 0x3},
  };
  uint32_t xid = kXid;
  for (const stats_row &row : kRows) {
    // A new xid per row gives each its own L2VPN object, so a row with old_mask 0 really starts
    // without one.
    xid++;
    l2fib::dnx_l2fib_ac_ctx_type ac = fresh_ac(row.ac_flags, kPortIfh);
    ac.xid = xid;
    ac.xc_type = 9;
    hostos_pidb_remove(kAcIfh);
    if (row.new_mask >= 0) pidb_record(kAcIfh, static_cast<uint64_t>(row.new_mask));
    // The statistics objects exist (their owners made them); the L2VPN object as the last update left it.
    const uint8_t attached = 1;
    // Seeded again for each row, since an earlier row may have left these shared objects detached.
    put("l2intfrxstats", rx_key(kAcIfh), "is_ac", attached);
    for (uint32_t npu : {0u, 1u}) put("l2intftxstats", tx_of(npu, kAcIfh), "is_ac", attached);
    if (row.old_mask != 0) put("l2vpnstats", xid, "npu_mask", row.old_mask);
    // Taken after the seeding and just before the update, so the list starts with the update's own
    // operations.
    const size_t from = hostos_npuobj_ctl_log_size();
    const uint32_t rc = update(&ac, 7);
    const auto writes = stats_writes(from);
    if (rc != 0 || writes != row.writes || field("l2vpnstats", xid, "npu_mask") != row.vpn_mask) {
      std::string got;
      for (const auto &w : writes) got += w + " ";
      std::fprintf(stderr, "%s: rc %#x writes %s mask %#llx\n", row.name, rc, got.c_str(),
                   static_cast<unsigned long long>(field("l2vpnstats", xid, "npu_mask")));
      return __LINE__;
    }
    // A row without writes still has its L2VPN object as seeded, with the mask alone, so there are
    // no stamped fields to compare.
    if (!row.writes.empty()) {
      CHILD_CHECK(field("l2vpnstats", xid, "xc_type") == 9 && field("l2vpnstats", xid, "ac_ifh") == kAcIfh);
      CHILD_CHECK(field("l2vpnstats", xid, "is_ac_seg") == 1 && field("l2vpnstats", xid, "orphan_flag") == 1 &&
                   field("l2vpnstats", xid, "create_opt") == 1);
    }
    if (row.writes.size() > 1 && row.writes[0] == "rx+") CHILD_CHECK(field("l2intfrxstats", rx_key(kAcIfh), "ac_xid") == xid);
  }

  // A create of a remote AC does nothing; a detach of an object that is not there counts as done; a failed
  // attach is only reported and the L2VPN object's code is the answer.
  l2fib::dnx_l2fib_ac_ctx_type ac = fresh_ac(0, kPortIfh);
  ac.xid = ++xid;
  hostos_pidb_remove(kAcIfh);
  size_t from = hostos_npuobj_ctl_log_size();
  CHILD_CHECK(create(&ac) == 0 && stats_writes(from).empty());
  pidb_record(kAcIfh, 0x1);
  // The object says NPUs 0 and 1 while the PIDB now says NPU 0, so the update must detach NPU 1;
  // that is the write answered with not-found.
  put("l2vpnstats", xid, "npu_mask", uint64_t{0x3});
  hostos_npuobj_ctl_fail(HOSTOS_NPUOBJ_OP(table("l2intftxstats"), HOSTOS_NPUOBJ_UPDATE), HOSTOS_CTL_ANY,
                         DPA_RC_NOT_FOUND, 0, 1);
  CHILD_CHECK(update(&ac, 7) == 0 && field("l2vpnstats", xid, "npu_mask") == 0x1);
  hostos_npuobj_ctl_fail(HOSTOS_NPUOBJ_OP(table("l2intfrxstats"), HOSTOS_NPUOBJ_UPDATE), HOSTOS_CTL_ANY, kInjected,
                         0, 1);
  from = hostos_npuobj_ctl_log_size();
  // The mask is unchanged at 0x1, so a normal run would write rx+, tx0+ and vpn. The failed rx
  // attach is left out of the list and no tx attach follows it, yet the L2VPN object is still
  // written and its code 0 is the answer.
  CHILD_CHECK(update(&ac, 7) == 0 && stats_writes(from) == std::vector<std::string>{"vpn"});
  auto summary = points("dnx-l2fib/common/events", 796);
  // Word 5 of the summary carries the attach's code, which the return value hides, and word 6 the
  // 7 passed as second argument.
  CHILD_CHECK(!summary.empty() && summary.back().words[5] == kInjected && summary.back().words[6] == 7);
  hostos_npuobj_ctl_fail(HOSTOS_NPUOBJ_OP(table("l2vpnstats"), HOSTOS_NPUOBJ_CREATE), HOSTOS_CTL_ANY, kInjected, 0, 1);
  CHILD_CHECK(update(&ac, 7) == kInjected);
  CHILD_CHECK(points("dnx-l2fib/common/errors", 798).size() == 1);

  // The delete: the interface objects first, then the L2VPN object; a remote AC's missing object is done.
  auto del = sym<uint32_t (*)(l2fib::dnx_l2fib_ac_ctx_type *, uint32_t)>("dnx_l2fib_hal_l2vpn_ac_stats_delete");
  from = hostos_npuobj_ctl_log_size();
  CHILD_CHECK(del(&ac, 7) == 0);
  // Only tx0 is detached, because the object's mask was 0x1 after the last update that succeeded.
  CHILD_CHECK(stats_writes(from) == (std::vector<std::string>{"rx-", "tx0-", "vpn-"}));
  // All ones from field() means this object is gone, while the count shows that the table still
  // holds the objects of the earlier rows.
  CHILD_CHECK(hostos_npuobj_ctl_count(table("l2vpnstats")) > 0 && field("l2vpnstats", xid, "npu_mask") == ~0ull);
  for (uint32_t flags : {0u, uint32_t{l2fib::AC_F_NOT_IN_PIDB}}) {
    hostos_npuobj_ctl_fail(HOSTOS_NPUOBJ_OP(table("l2vpnstats"), HOSTOS_NPUOBJ_DELETE), HOSTOS_CTL_ANY,
                           DPA_RC_NOT_FOUND, 0, 1);
    ac.flags = flags;
    // Both calls meet the same not-found answer. Without the not-in-PIDB bit it is returned to the
    // caller and leaves error point 800; with the bit it becomes 0.
    CHILD_CHECK(del(&ac, 7) == (flags != 0 ? 0 : DPA_RC_NOT_FOUND));
  }
  CHILD_CHECK(points("dnx-l2fib/common/events", 801).size() == 2);
  CHILD_CHECK(points("dnx-l2fib/common/errors", 800).size() == 1);
  l2::driver_stop();
  return 0;
}

// ---- PW FECs over recursive nexthops ----

constexpr uint32_t kSvcLabel = 0x812345u, kPwXid = 0x7001;

// A PW joined to a recursive nexthop, with values that differ by path index so a swapped path
// shows up. pw.rec_nhop points at the nhop member of the same object, so a fixture must not be
// copied or moved: the copy would still refer to the original's nexthop.
struct rec_fixture {
  l2fib::dnx_l2fib_nhop_ctx_type nhop{};
  l2fib::dnx_l2fib_pw_ctx_type pw{};

  rec_fixture(uint16_t primary, uint16_t backup, uint8_t flags = 0) {
    auto &b = nhop.rec;
    b.num_primary = primary;
    b.num_backup = backup;
    b.flags = flags;
    const uint8_t ldi[12] = {0x11, 0, 0, 0, 0, 0, 0, 0, 0x22};
    std::memcpy(b.ldi_hfec_key.bytes, ldi, sizeof ldi);
    for (uint32_t i = 0; i < l2fib::kRecMaxPaths; i++) {
      b.paths[i].bgp_label = 0x600 + i;
      b.paths[i].port = 0x40 + i;
      b.paths[i].protect_hdl = 0x9000 + i;
      b.encap_keys[i] = 0xF1A0000000000000ull | i;
    }
    pw.xid = kPwXid;
    pw.imp_label = kSvcLabel;
    pw.shg = 2;
    pw.flags = l2fib::PW_F_CONTROL_WORD;
    const uint8_t igp[12] = {0xAB, 0xCD, 0, 0, 0, 0, 0, 0, 0x01};
    std::memcpy(pw.igp_fec_key, igp, sizeof igp);
    pw.has_rec_nhop = 1;
    pw.rec_nhop = &nhop;
  }
};

// Splits the context's 12 key bytes into the NPU key's 8-byte and 4-byte parts, so the FEC built
// under a PW's key can be looked up with field() and put().
dpa_ipnhgroup_key npu_key(const uint8_t *bytes) {
  dpa_ipnhgroup_key k{};
  std::memcpy(&k.key, bytes, 8);
  std::memcpy(&k.part, bytes + 8, 4);
  return k;
}
// Packs a distinguishing number d, 20 bits of the service label and 20 bits of the BGP label. With
// d 0 and label 0x600 the service label 0x812345 shrinks to 0x12345 and the key is
// 0xF1B0001234500600; d 1 makes it 0xF1B0011234500600.
uint64_t encap_key(uint32_t d, uint32_t bgp) {
  return 0xF1B0000000000000ull | (uint64_t{d} << 40) | (uint64_t{kSvcLabel & 0xFFFFF} << 20) | (bgp & 0xFFFFF);
}

using fec_fn = uint32_t (*)(l2fib::dnx_l2fib_pw_ctx_type *, uint32_t);

LC_CHILD(engine_fec) {
  CHILD_CHECK(start());
  auto get = sym<fec_fn>("dnx_l2fib_get_fec");
  auto free_fec = sym<fec_fn>("dnx_l2fib_free_fec");
  const uint32_t mplsnh = table("mplsnh"), fecs = table("ipnhgroup");

  // Without two-level load balancing, with bit 20 or with the core's switch the PW uses the IGP FEC.
  {
    rec_fixture f(1, 0);
    // The bit is set beforehand as if a recursive FEC were in use; the PW must fall back to the
    // IGP key all the same.
    f.pw.flags |= l2fib::PW_F_REC_FEC;
    CHILD_CHECK(get(&f.pw, 1) == 0 && std::memcmp(f.pw.fec_key_in_use, f.pw.igp_fec_key, 12) == 0);
    CHILD_CHECK(hostos_npuobj_ctl_count(mplsnh) == 0 && hostos_npuobj_ctl_count(fecs) == 0);
  }
  // Two-level load balancing stays on from here, so the next two cases test the PW's own bit and
  // the global switch rather than this setting.
  CHILD_CHECK(hostos_syspro_set("config_get_two_level_lb", 1) == 0);
  for (int way : {0, 1}) {
    rec_fixture f(1, 0);
    f.pw.flags |= l2fib::PW_F_REC_FEC | (way == 0 ? l2fib::PW_F_NO_REC_RESOLUTION : 0u);
    dnx_l2fib_global_ctx.rfec_disable = way;
    CHILD_CHECK(get(&f.pw, 1) == 0 && std::memcmp(f.pw.fec_key_in_use, f.pw.igp_fec_key, 12) == 0);
    CHILD_CHECK(!(f.pw.flags & l2fib::PW_F_REC_FEC) && hostos_npuobj_ctl_count(fecs) == 0);
  }
  // The last pass left the switch at 1, which would keep the PWs below on the IGP FEC.
  dnx_l2fib_global_ctx.rfec_disable = 0;

  // One primary path, no backup: two encapsulation-bearing paths, the second the first's backup copy.
  rec_fixture a(1, 0);
  CHILD_CHECK(get(&a.pw, 5) == 0);
  const uint64_t k0 = encap_key(0, 0x600);
  // Only the first path owns an encapsulation. The backup copy has key 0 in the context, and its
  // FEC slot refers to k0 like the first.
  CHILD_CHECK(a.pw.rec_fec.encap_keys[0] == k0 && a.pw.rec_fec.encap_keys[1] == 0);
  uint64_t labels[10] = {};
  CHILD_CHECK(hostos_npuobj_ctl_count(mplsnh) == 1);
  {
    ofa::object<dpa_mplsnh> m;
    dpa_mplsnh_set_key(m.get(), k0);
    CHILD_CHECK(dpa_mplsnh_get(m.get()) == 0);
    dpa_mplsnh_get_label_array(m.get(), reinterpret_cast<uint8_t *>(labels), sizeof labels);
  }
  // The label entry keeps the whole service label, 0xFF00812345, while the object's key uses only
  // its low 20 bits. The path's BGP label follows, and 0 ends the list.
  CHILD_CHECK(labels[0] == (0xFF00000000ull | kSvcLabel) && labels[1] == 0x600 && labels[2] == 0);
  CHILD_CHECK(field("mplsnh", k0, "num_labels") == 2 && field("mplsnh", k0, "create_opt") == 3 &&
               field("mplsnh", k0, "shg_id") == 1 && field("mplsnh", k0, "pwe_params") == l2fib::PW_F_CONTROL_WORD &&
               field("mplsnh", k0, "action") == 1 && field("mplsnh", k0, "global_encap") == 1);
  // The first word is the top bit plus the label's low 20 bits, 0x80012345, and the second is the
  // PW's xid, so PWs that share a label still get FEC keys of their own.
  const uint32_t want_key[3] = {0x80000000u | (kSvcLabel & 0xFFFFF), kPwXid, 0};
  CHILD_CHECK(std::memcmp(a.pw.fec_key_in_use, want_key, 12) == 0 && (a.pw.flags & l2fib::PW_F_REC_FEC));
  const dpa_ipnhgroup_key fk = npu_key(a.pw.fec_key_in_use);
  // The NPU object counts one primary and one backup, though the nexthop has no backup. The
  // context keeps the nexthop's own counts, 1 and 0, as checked below.
  CHILD_CHECK(field("ipnhgroup", fk, "num_primary_paths") == 1 && field("ipnhgroup", fk, "num_bkup_paths") == 1);
  CHILD_CHECK(field("ipnhgroup", fk, "is_l2_fec") == 1 && field("ipnhgroup", fk, "fec_level") == 2 &&
               field("ipnhgroup", fk, "create_opt") == 1);
  for (uint32_t slot : {0u, 1u}) {
    CHILD_CHECK(field("ipnhgroup", fk, "mplsnh_refkey", slot) == k0);
    CHILD_CHECK(field("ipnhgroup", fk, "use_mpls_encap", slot) == 1 && field("ipnhgroup", fk, "port", slot) == 0x40);
    CHILD_CHECK(field("ipnhgroup", fk, "nhprotect_refhdl", slot) == 0);
  }
  CHILD_CHECK(a.pw.rec_fec.num_primary == 1 && a.pw.rec_fec.num_backup == 0 && a.pw.rec_fec.flags == 0);

  // Rebuilt with the path unchanged: its encapsulation stays, the FEC is made again under the same key.
  CHILD_CHECK(get(&a.pw, 6) == 0 && a.pw.rec_fec.encap_keys[0] == k0 && a.pw.rec_fec.flags == 4);
  // Had the rebuild made objects under new keys without removing the old, these counts would have
  // grown.
  CHILD_CHECK(hostos_npuobj_ctl_count(mplsnh) == 1 && hostos_npuobj_ctl_count(fecs) == 1);

  // A second PW with the same labels gets its own encapsulation; freeing the first keeps the second's.
  rec_fixture b(1, 0);
  b.pw.xid = kPwXid + 1;
  // Labels 0x12345 and 0x600 with number 0 belong to the first PW, so the second gets number 1 in
  // its key.
  CHILD_CHECK(get(&b.pw, 7) == 0 && b.pw.rec_fec.encap_keys[0] == encap_key(1, 0x600));
  CHILD_CHECK(hostos_npuobj_ctl_count(mplsnh) == 2 && hostos_npuobj_ctl_count(fecs) == 2);
  CHILD_CHECK(free_fec(&a.pw, 8) == 0);
  CHILD_CHECK(hostos_npuobj_ctl_count(mplsnh) == 1 && field("mplsnh", encap_key(1, 0x600), "num_labels") == 2);
  // A zero first key word marks a PW without a recursive FEC. The free further down finds the same
  // mark after a failed create and makes no NPU call.
  CHILD_CHECK(hostos_npuobj_ctl_count(fecs) == 1 && a.pw.rec_fec.key[0] == 0 && a.pw.rec_fec.encap_keys[0] == 0);

  // The several-primary-paths bit changes the key: the old FEC goes before the new one is made.
  b.nhop.rec.num_primary = 2;
  b.nhop.rec.flags = l2fib::REC_F_MULTI_PRIMARY;
  // Marks the log so that only the FEC operations of this one rebuild are put in order below.
  const size_t from = hostos_npuobj_ctl_log_size();
  CHILD_CHECK(get(&b.pw, 9) == 0 && hostos_npuobj_ctl_count(fecs) == 1);
  std::vector<int> order;
  for (size_t i = from; i < hostos_npuobj_ctl_log_size(); i++) {
    hostos_npuobj_call c{};
    if (hostos_npuobj_ctl_log_entry(i, &c) == 0 && c.table_id == fecs) order.push_back(c.oper);
  }
  CHILD_CHECK(order == (std::vector<int>{HOSTOS_NPUOBJ_DELETE, HOSTOS_NPUOBJ_CREATE}));
  uint32_t bk[3];
  std::memcpy(bk, b.pw.fec_key_in_use, sizeof bk);
  // The several-paths bit is bit 24 of the first key word, which turns 0x80012345 into 0x81012345.
  CHILD_CHECK(bk[0] == (0x81000000u | (kSvcLabel & 0xFFFFF)) && b.pw.rec_fec.flags == l2fib::REC_F_MULTI_PRIMARY);
  // Path 0 kept its key, path 1 got one; nothing is left of the PW's earlier objects.
  CHILD_CHECK(b.pw.rec_fec.encap_keys[0] == encap_key(1, 0x600) && b.pw.rec_fec.encap_keys[1] == encap_key(0, 0x601));
  CHILD_CHECK(hostos_npuobj_ctl_count(mplsnh) == 2);

  // A failed FEC create leaves key 0 and returns its code; a free after it returns at once.
  rec_fixture c(2, 0);
  c.pw.xid = kPwXid + 2;
  hostos_npuobj_ctl_fail(HOSTOS_NPUOBJ_OP(fecs, HOSTOS_NPUOBJ_CREATE), HOSTOS_CTL_ANY, kInjected, 0, 1);
  CHILD_CHECK(get(&c.pw, 10) == kInjected && c.pw.rec_fec.key[0] == 0 && !(c.pw.flags & l2fib::PW_F_REC_FEC));
  const size_t before_free = hostos_npuobj_ctl_log_size();
  CHILD_CHECK(free_fec(&c.pw, 11) == 0 && hostos_npuobj_ctl_log_size() == before_free);

  // No recursive nexthop record, or one without paths.
  rec_fixture z(0, 0);
  CHILD_CHECK(get(&z.pw, 12) == 0x4b628800u);
  CHILD_CHECK(points("dnx-l2fib/common/errors", 819).size() == 1);
  z.pw.rec_nhop = nullptr;
  CHILD_CHECK(get(&z.pw, 12) == 0x4b628800u);
  CHILD_CHECK(points("dnx-l2fib/common/errors", 820).size() == 3);  // with the failed create above

  // A PW whose nexthop stopped being recursive frees its FEC and goes back to the IGP key.
  b.pw.has_rec_nhop = 0;
  b.pw.rec_fec_allocated = 1;
  CHILD_CHECK(get(&b.pw, 13) == 0 && std::memcmp(b.pw.fec_key_in_use, b.pw.igp_fec_key, 12) == 0);
  CHILD_CHECK(hostos_npuobj_ctl_count(fecs) == 0 && hostos_npuobj_ctl_count(mplsnh) == 0 + c.pw.rec_fec.num_primary);
  l2::driver_stop();
  return 0;
}

// At most eight paths are used whatever the block's counts say; the chain form pushes one label.
LC_CHILD(engine_fec_counts) {
  CHILD_CHECK(start());
  auto get = sym<fec_fn>("dnx_l2fib_get_fec");
  CHILD_CHECK(hostos_syspro_set("config_get_two_level_lb", 1) == 0);
  struct row {
    uint16_t primary, backup;
    // Eight is the limit for primaries and backups together: 9 primaries become 8, and 255 with
    // 255 gives 8 primaries and leaves no room for a backup. No paths at all is refused.
    uint32_t rc, fec_primary, fec_backup;
  } const kRows[] = {{0, 0, 0x4b628800u, 0, 0}, {1, 1, 0, 1, 1}, {8, 0, 0, 8, 0}, {9, 0, 0, 8, 0}, {255, 255, 0, 8, 0}};
  uint32_t xid = 0x100;
  for (const row &r : kRows) {
    rec_fixture f(r.primary, r.backup);
    // A fresh xid per row gives each row its own FEC key, so the counts read back cannot belong to
    // an earlier row.
    f.pw.xid = ++xid;
    CHILD_CHECK(get(&f.pw, 1) == r.rc);
    // A refused row made no FEC, so there is no key to look up.
    if (r.rc != 0) continue;
    const dpa_ipnhgroup_key fk = npu_key(f.pw.fec_key_in_use);
    CHILD_CHECK(field("ipnhgroup", fk, "num_primary_paths") == r.fec_primary);
    CHILD_CHECK(field("ipnhgroup", fk, "num_bkup_paths") == r.fec_backup);
    const uint32_t n = r.fec_primary + r.fec_backup;
    for (uint32_t i = 0; i < n; i++) {
      CHILD_CHECK(field("ipnhgroup", fk, "use_mpls_encap", i) == 1);
      // A protected FEC carries each path's protection handle.
      CHILD_CHECK(field("ipnhgroup", fk, "nhprotect_refhdl", i) == (r.fec_backup != 0 ? 0x9000u + i : 0u));
    }
  }
  // The chained form: one label, and a reference to the nexthop's own encapsulation of the path.
  is_npu_j2_comp_mode = 1;
  rec_fixture f(1, 1);
  f.pw.xid = 0x200;
  CHILD_CHECK(get(&f.pw, 1) == 0);
  const uint64_t k = f.pw.rec_fec.encap_keys[0];
  CHILD_CHECK(field("mplsnh", k, "num_labels") == 1 && field("mplsnh", k, "use_chain_encap") == 1);
  // The expected value is encap_keys[0] of the fixture's nexthop, so the path's own label is
  // pushed by that object instead of being a second entry here.
  CHILD_CHECK(field("mplsnh", k, "ipvrf_next_obj_ipvrf_refkey") == 0xF1A0000000000000ull);
  is_npu_j2_comp_mode = 0;

  auto shg = sym<uint8_t (*)(uint32_t)>("dnx_l2fib_util_get_dpa_shg_id_from_pi_shg_id");
  // 2 maps to 1, 0 stays 0, and any other value tried maps to 2, up to the largest. This is why
  // the fixture's PW with shg 2 showed shg_id 1 in engine_fec.
  const std::pair<uint32_t, uint8_t> kShg[] = {{2, 1}, {0, 0}, {1, 2}, {3, 2}, {0xffffffffu, 2}};
  for (const auto &[pi, dpa] : kShg) CHILD_CHECK(shg(pi) == dpa);
  l2::driver_stop();
  return 0;
}

// ---- Shows ----

constexpr unsigned kAcShowSlot = 27, kPwShowSlot = 30;

// Copies at most the record's size, so a short show leaves the rest zero and a long one cannot run
// past it. Copying also avoids reading the string's bytes through a pointer that may not be
// aligned for Rec.
template <class Rec>
Rec as_record(const std::string &bytes) {
  Rec r{};
  std::memcpy(&r, bytes.data(), std::min(bytes.size(), sizeof r));
  return r;
}

void l1port(uint32_t ifh, uint32_t intf, const char *name) {
  // The name field goes over at its full 65 bytes, zero-filled after the text, and not at the
  // length of the string.
  uint8_t n[65] = {};
  std::snprintf(reinterpret_cast<char *>(n), sizeof n, "%s", name);
  hostos_npuobj_ctl_put(table("l1port"), &ifh, sizeof ifh, "intf_name", 0, n, sizeof n);
  put("l1port", ifh, "intf", intf);
}

LC_CHILD(engine_ac_show) {
  CHILD_CHECK(start());
  std::string bytes;
  // Null arguments, a PD block that cannot be read.
  CHILD_CHECK(l2::driver_show(L2FIB_SVC_VPLS, kAcShowSlot, l2fib::OBJ_AC, nullptr, 1, &bytes) == 0x4b628e00u);
  void *obj = l2::builder::object(l2fib::OBJ_AC, 1);
  // The lower half of the failure key is 0, which picks field 0, the platform context, so the show
  // fails before it has any record to hand over.
  hostos_l2fib_ctl_fail(HOSTOS_L2FIB_OP_FIELD, uint64_t{l2fib::OBJ_AC} << 32, kInjected, 0, 1);
  CHILD_CHECK(l2::driver_show(L2FIB_SVC_VPLS, kAcShowSlot, l2fib::OBJ_AC, obj, 1, &bytes) == kInjected &&
               bytes.empty());
  // An object the core has no block for yet: nothing to show, and nothing handed.
  void *bare = l2::builder::object(l2fib::OBJ_AC, 2);
  l2::builder::empty_pd(bare);
  CHILD_CHECK(l2::driver_show(L2FIB_SVC_VPLS, kAcShowSlot, l2fib::OBJ_AC, bare, 1, &bytes) == 0 && bytes.empty());

  // A plain AC with a bridge port and a cross-connect: entry 0 only.
  l2fib::dnx_l2fib_ac_ctx_type *ac = nullptr;
  CHILD_CHECK(l2fib_access_field(l2fib::OBJ_AC, obj, 0, &ac) == 0 && ac != nullptr);
  ac->ac_ifh = kAcIfh;
  // The cross-connect object is keyed by this value: the entry put below under 0x5151 is where the
  // show gets the FEC id 0x99.
  ac->glif = 0x5151;
  // Type 1 makes the show fill a single member entry; the same AC is later switched to type 2,
  // which makes it fill 64.
  put("l2intf", kAcIfh, "l2_intf_type", uint32_t{1});
  put("l2intf", kAcIfh, "phy_gport_id", uint32_t{0x44000001});
  put("l2intf", kAcIfh, "sys_port_id", uint32_t{0x1234});
  put("l2intf", kAcIfh, "npu_mask", uint64_t{0x3});
  put("l2intf", kAcIfh, "vsi", uint32_t{0x77});
  put("l2intf", kAcIfh, "efp_present", uint8_t{1});
  put("l2intf", kAcIfh, "gport_id_lif", uint32_t{0x200010});
  put("l2bridgeport", kAcIfh, "msti_id", uint32_t{4});
  put("l2bridgeport", kAcIfh, "l2_fwd_proto", uint16_t{6});
  put("l2bridgeport", kAcIfh, "fgid_data", uint64_t{0x1122334455667788});
  // Leads from the bridge port to the L1 port seeded under this handle, whose name and interface
  // must then appear in member 0.
  put("l2bridgeport", kAcIfh, "intf_h", kPortIfh);
  put("l2bridgeport", kAcIfh, "pp_port_array", uint32_t{21});
  put("l2bridgeport", kAcIfh, "bm_state", uint8_t{3});
  l1port(kPortIfh, kPortIfh, "HundredGigE0_1_0_5");
  put("l2xc", uint32_t{0x5151}, "mh_vlan_aware_fec_id", uint32_t{0x99});
  CHILD_CHECK(l2::driver_show(L2FIB_SVC_VPLS, kAcShowSlot, l2fib::OBJ_AC, obj, 1, &bytes) == 0);
  CHILD_CHECK(bytes.size() == 5240);
  auto r = as_record<l2fib::ac_show_rec>(bytes);
  CHILD_CHECK(r.phy_gport_id == 0x44000001 && r.sys_port_id == 0x1234 && r.l2intf_npu_mask == 3 && r.vsi == 0x77);
  CHILD_CHECK(r.efp_present == 1 && r.gport_id_lif == 0x200010 && r.msti_id == 4 && r.l2_fwd_proto == 6);
  uint64_t fgid;
  std::memcpy(&fgid, r.fgid_data, 8);
  CHILD_CHECK(fgid == 0x1122334455667788ull && r.mh_vlan_aware_fec_id == 0x99);
  CHILD_CHECK(r.flags == l2fib::AC_SHOW_L2INTF_VALID && r.member_capacity == 1);
  CHILD_CHECK(r.members[0].pp_port == 21 && r.members[0].bm_state == 3 && r.members[0].valid == 1);
  CHILD_CHECK(r.members[0].l1_intf == kPortIfh && std::string(r.members[0].intf_name) == "HundredGigE0_1_0_5");
  CHILD_CHECK(r.members[1].valid == 0 && r.members[1].pp_port == 0);
  CHILD_CHECK(r.l2intf_create_trans_id == r.l2intf_trans_id);  // seeded once, never written again

  // A LAG: the PP port and state of all 64 entries, the L1 port of each member the LAG names.
  put("l2intf", kAcIfh, "l2_intf_type", uint32_t{2});
  // PP port and state are given for all 64 slots, but only three get a LAG member below. This
  // separates the fields read per slot from the L1 port details, which need a member.
  for (uint32_t i = 0; i < 64; i++) {
    put("l2bridgeport", kAcIfh, "pp_port_array", 100 + i, i);
    put("l2bridgeport", kAcIfh, "bm_state", uint8_t(i & 1), i);
  }
  for (uint32_t i = 0; i < 3; i++) {
    put("lagport", kAcIfh, "mifh", 0x00050000u + i, i);
    l1port(0x00050000u + i, 0x00050000u + i, ("HundredGigE0_2_0_" + std::to_string(i)).c_str());
  }
  CHILD_CHECK(l2::driver_show(L2FIB_SVC_VPLS, kAcShowSlot, l2fib::OBJ_AC, obj, 1, &bytes) == 0);
  r = as_record<l2fib::ac_show_rec>(bytes);
  CHILD_CHECK(r.flags == (l2fib::AC_SHOW_LAG | l2fib::AC_SHOW_L2INTF_VALID) && r.member_capacity == 64);
  for (uint32_t i = 0; i < 64; i++) {
    CHILD_CHECK(r.members[i].pp_port == 100 + i && r.members[i].bm_state == (i & 1));
    CHILD_CHECK(r.members[i].valid == (i < 3 ? 1 : 0));
  }
  CHILD_CHECK(std::string(r.members[2].intf_name) == "HundredGigE0_2_0_2");

  // Without a bridge port: the L2 interface and cross-connect fields only.
  put("l2intf", kAcIfh, "l2_intf_type", uint32_t{1});
  {
    // The seeding helper used here only writes, so the bridge port is removed through the table's
    // own object interface, sized for its 64 slots.
    ofa::object<dpa_l2bridgeport> bp(64);
    dpa_l2bridgeport_set_key(bp.get(), kAcIfh);
    CHILD_CHECK(dpa_l2bridgeport_delete(bp.get()) == 0);
  }
  CHILD_CHECK(l2::driver_show(L2FIB_SVC_VPLS, kAcShowSlot, l2fib::OBJ_AC, obj, 1, &bytes) == 0);
  r = as_record<l2fib::ac_show_rec>(bytes);
  // The L2 interface was read, since its gport is there, yet the valid bit is clear: in these
  // shows it comes only with the bridge port.
  CHILD_CHECK(r.flags == 0 && r.phy_gport_id == 0x44000001 && r.mh_vlan_aware_fec_id == 0x99 && r.msti_id == 0);
  CHILD_CHECK(r.members[0].pp_port == 0 && r.members[0].valid == 0);
  l2::driver_stop();
  return 0;
}

LC_CHILD(engine_pw_show) {
  CHILD_CHECK(start());
  std::string bytes;
  CHILD_CHECK(l2::driver_show(L2FIB_SVC_VPLS, kPwShowSlot, l2fib::OBJ_ATOM, nullptr, 1, &bytes) == 0x4b628e00u);
  void *bare = l2::builder::object(l2fib::OBJ_ATOM, 2);
  l2::builder::empty_pd(bare);
  CHILD_CHECK(l2::driver_show(L2FIB_SVC_VPLS, kPwShowSlot, l2fib::OBJ_ATOM, bare, 1, &bytes) == 0 && bytes.empty());
  void *obj = l2::builder::object(l2fib::OBJ_ATOM, 1);
  l2fib::dnx_l2fib_pw_ctx_type *pw = nullptr;
  CHILD_CHECK(l2fib_access_field(l2fib::OBJ_ATOM, obj, 0, &pw) == 0 && pw != nullptr);
  const uint32_t fec_key[3] = {0x80012345u, 0x7001, 0};
  // The show finds the FEC by the key in use, so this must be the key under which the objects
  // below are stored.
  std::memcpy(pw->fec_key_in_use, fec_key, sizeof fec_key);
  const dpa_ipnhgroup_key fk = npu_key(pw->fec_key_in_use);
  put("ipnhgroup", fk, "fec_id", uint32_t{0x2001});
  for (uint32_t i = 0; i < 2; i++) {
    put("ipnhgroup", fk, "ldi_fec_id", 0x3000u + i, i);
    put("ipnhgroup", fk, "dest_fec_id", 0x4000u + i, i);
    put("ipnhgroup", fk, "failover_id", 0x5000u + i, i);
    put("ipnhgroup", fk, "nhprotect_refhdl", uint64_t{0x6000} + i, i);
  }
  // Path 0 pushes through an encapsulation chained to another: that one's first label goes second.
  const uint64_t m0 = 0xF1B0000000000001ull, next = 0xF1A0000000000007ull;
  put("ipnhgroup", fk, "mplsnh_refkey", m0, 0);
  // The label entry carries 0xFF above the label; the show must give 0x12345 alone. The 0x777
  // belongs to the chained object and must come out as the second label.
  const uint64_t l0[10] = {0xFF00012345ull}, l1[10] = {0x777};
  hostos_npuobj_ctl_put(table("mplsnh"), &m0, sizeof m0, "label_array", 0, l0, sizeof l0);
  put("mplsnh", m0, "encap_id", uint32_t{0x300001});
  put("mplsnh", m0, "ipvrf_next_obj_ipvrf_refkey", next);
  hostos_npuobj_ctl_put(table("mplsnh"), &next, sizeof next, "label_array", 0, l1, sizeof l1);

  // A PW on an IGP nexthop shows one path.
  CHILD_CHECK(l2::driver_show(L2FIB_SVC_VPLS, kPwShowSlot, l2fib::OBJ_ATOM, obj, 1, &bytes) == 0);
  CHILD_CHECK(bytes.size() == 544);
  auto r = as_record<l2fib::pw_show_rec>(bytes);
  // Captures r by reference, so it reads whichever record was assigned last. Entries are found by
  // their fixed stride and copied out, not cast in place.
  auto path = [&](unsigned i) {
    l2fib::pw_show_path p;
    std::memcpy(&p, r.paths + i * l2fib::kPwShowPathStride, sizeof p);
    return p;
  };
  CHILD_CHECK(r.num_paths == 1 && r.fec_id == 0x2001 && std::memcmp(r.fec_key.bytes, fec_key, 12) == 0);
  const l2fib::pw_show_path p0 = path(0);
  uint64_t hdl, mk;
  std::memcpy(&hdl, p0.protect_hdl, 8);
  std::memcpy(&mk, p0.mplsnh_key, 8);
  CHILD_CHECK(p0.ldi_fec_id == 0x3000 && p0.dest_fec_id == 0x4000 && p0.failover_id == 0x5000 && hdl == 0x6000);
  CHILD_CHECK(mk == m0 && p0.mpls_encap_id == 0x300001 && p0.label1 == 0x12345 && p0.label2 == 0x777);
  // Slot 1 was seeded with 0x3001, so the 0 here shows that a PW without a recursive nexthop stops
  // after the first path.
  CHILD_CHECK(path(1).ldi_fec_id == 0);

  // A recursive PW with one primary path shows two.
  l2fib::dnx_l2fib_nhop_ctx_type nh{};
  // One primary without a backup counts as two paths, matching the FEC that dnx_l2fib_get_fec
  // builds with a backup copy of the path.
  nh.rec.num_primary = 1;
  pw->has_rec_nhop = 1;
  pw->rec_nhop = &nh;
  CHILD_CHECK(l2::driver_show(L2FIB_SVC_VPLS, kPwShowSlot, l2fib::OBJ_ATOM, obj, 1, &bytes) == 0);
  r = as_record<l2fib::pw_show_rec>(bytes);
  // Slot 1 has no encapsulation key seeded, so its FEC ids appear while its label stays 0.
  CHILD_CHECK(r.num_paths == 2 && path(1).ldi_fec_id == 0x3001 && path(1).label1 == 0);
  // No paths: the key only.
  nh.rec.num_primary = 0;
  CHILD_CHECK(l2::driver_show(L2FIB_SVC_VPLS, kPwShowSlot, l2fib::OBJ_ATOM, obj, 1, &bytes) == 0);
  r = as_record<l2fib::pw_show_rec>(bytes);
  // The FEC object still exists with id 0x2001; with no paths to show, it is not read and fec_id
  // stays 0.
  CHILD_CHECK(r.num_paths == 0 && r.fec_id == 0 && std::memcmp(r.fec_key.bytes, fec_key, 12) == 0);
  // Eight paths: the last entry ends inside the record.
  nh.rec.num_primary = 200;
  CHILD_CHECK(l2::driver_show(L2FIB_SVC_VPLS, kPwShowSlot, l2fib::OBJ_ATOM, obj, 1, &bytes) == 0);
  r = as_record<l2fib::pw_show_rec>(bytes);
  CHILD_CHECK(r.num_paths == 8 && bytes.size() == 544);
  // nh lives on this function's stack while the context belongs to the driver's object, so the
  // pointer is dropped before the driver shuts down.
  pw->rec_nhop = nullptr;
  l2::driver_stop();
  return 0;
}

// Each test runs its scenario in a child process, so the library's caches, the tables and the
// trace counts start fresh and no test depends on the order of the others.
class L2Engine : public lctest::HostosTest {};

TEST_F(L2Engine, ContextModesAndMacRefresh) { EXPECT_EQ(0, lctest::run_child("engine_ctx_modes")); }
TEST_F(L2Engine, CemProgrammingCallsOnlyLoadedCode) { EXPECT_EQ(0, lctest::run_child("engine_cem")); }
TEST_F(L2Engine, PleProgramsOnlyWhenBothSidesAreBound) { EXPECT_EQ(0, lctest::run_child("engine_ple")); }
TEST_F(L2Engine, AcFoundInThePidbTakesItsUnitsRecord) { EXPECT_EQ(0, lctest::run_child("engine_ac_found")); }
TEST_F(L2Engine, AcNotInThePidbFollowsTheLocalPresenceRule) { EXPECT_EQ(0, lctest::run_child("engine_ac_absent")); }
TEST_F(L2Engine, StatisticsFollowTheAcsNpus) { EXPECT_EQ(0, lctest::run_child("engine_ac_stats")); }
TEST_F(L2Engine, PwFecOverRecursiveNexthop) { EXPECT_EQ(0, lctest::run_child("engine_fec")); }
TEST_F(L2Engine, PwFecUsesAtMostEightPaths) { EXPECT_EQ(0, lctest::run_child("engine_fec_counts")); }
TEST_F(L2Engine, AcShowReadsTheNpuObjects) { EXPECT_EQ(0, lctest::run_child("engine_ac_show")); }
TEST_F(L2Engine, PwShowReadsTheFecAndItsEncapsulations) { EXPECT_EQ(0, lctest::run_child("engine_pw_show")); }

}  // namespace engine_test
