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
#include "hostos/platform/platform_ctl.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/l2fib/l2fib_ctl.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "l2fib/l2fib_ctx.h"
#include "l2fib/l2fib_engine.h"
#include "l2fib/l2fib_types.h"
#include "tests/support/hostos_test.h"

namespace engine_test {

namespace l2 = hostos::l2fib;

#define ENGINE_CHECK(cond)                                                      \
  do {                                                                          \
    if (!(cond)) {                                                              \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      return __LINE__;                                                          \
    }                                                                           \
  } while (0)

constexpr uint32_t kInjected = 0x4b62f000u;

bool start() {
  std::string why;
  l2::init_results r;
  if (l2::driver_start(L2FIB_LIB_DIR, &r, &why) != 0) {
    std::fprintf(stderr, "driver: %s\n", why.c_str());
    return false;
  }
  return true;
}

template <class F>
F sym(const char *name) {
  return reinterpret_cast<F>(l2::driver_symbol(name));
}

struct rec {
  uint64_t id;
  std::vector<uint64_t> words;
};
std::vector<rec> trace_of(const char *buffer) {
  std::vector<rec> out;
  ltrace_ctl_records(
      buffer,
      [](const ltrace_show_record *r, void *ctx) {
        static_cast<std::vector<rec> *>(ctx)->push_back({r->id, std::vector<uint64_t>(r->words, r->words + r->nwords)});
        return 0;
      },
      &out);
  return out;
}
// The records of one point (id without its word count).
std::vector<rec> points(const char *buffer, uint32_t point) {
  std::vector<rec> out;
  for (const rec &r : trace_of(buffer))
    if (static_cast<uint32_t>(r.id) == point) out.push_back(r);
  return out;
}

uint32_t table(const char *name) { return hostos_npuobj_ctl_table_id(name); }
template <class K, class V>
int put(const char *t, const K &key, const char *field, const V &v, uint32_t slot = 0) {
  return hostos_npuobj_ctl_put(table(t), &key, sizeof key, field, slot, &v, sizeof v);
}
template <class K>
uint64_t field(const char *t, const K &key, const char *f, uint32_t slot = 0) {
  uint64_t v = ~0ull;
  if (hostos_npuobj_ctl_get(table(t), &key, sizeof key, f, slot, 0, &v) != 0) return ~0ull;
  return v;
}

// ---- Context, modes, MAC refresh ----

LC_CHILD(engine_ctx_modes) {
  ENGINE_CHECK(start());
  auto *ctx = *sym<dnx_l2fib_common_ctx_type **>("global_ctx_ptr");
  auto *block = *sym<uint8_t **>("shm_platf_ctx_ptr");
  ENGINE_CHECK(ctx == &dnx_l2fib_global_ctx);
  ENGINE_CHECK(block != nullptr && block == dnx_l2fib_global_ctx.platf_ctx);
  ENGINE_CHECK(*sym<uint8_t **>("dnx_shm") == block + 3276956);
  ENGINE_CHECK(sym<uint16_t (*)()>("dnx_all_np_mask")() == 1);

  auto op_mode = sym<uint8_t (*)(uint32_t)>("dnx_l2fib_get_bvi_op_mode");
  auto mcast = sym<uint8_t (*)()>("dnx_l2fib_get_bvi_mcast_op_mode");
  const uint32_t key = 0, zero = 0, two = 2, one = 1;
  ENGINE_CHECK(put("global", key, "bvi_egress_1_pass", zero) == 0 && put("global", key, "bvi_ingress_1_pass", zero) == 0);
  // A failed first read answers 0 and leaves the cache: the next call reads again.
  hostos_npuobj_ctl_fail(HOSTOS_NPUOBJ_OP(table("global"), HOSTOS_NPUOBJ_GET), HOSTOS_CTL_ANY, kInjected, 0, 1);
  ENGINE_CHECK(op_mode(0) == 0);
  ENGINE_CHECK(op_mode(0) == 1 && op_mode(1) == 1);  // the NPU's 0 is one pass
  ENGINE_CHECK(put("global", key, "bvi_ingress_1_pass", two) == 0);
  ENGINE_CHECK(op_mode(1) == 1);  // cached after the first good read
  // The multicast mode is read every time.
  ENGINE_CHECK(put("global", key, "bvi_mcast_l3l2_2_pass", one) == 0 && mcast() == 1);
  ENGINE_CHECK(put("global", key, "bvi_mcast_l3l2_2_pass", two) == 0 && mcast() == 0);
  ENGINE_CHECK(put("global", key, "bvi_mcast_l3l2_2_pass", one) == 0);
  hostos_npuobj_ctl_fail(HOSTOS_NPUOBJ_OP(table("global"), HOSTOS_NPUOBJ_GET), HOSTOS_CTL_ANY, kInjected, 0, 1);
  ENGINE_CHECK(mcast() == 0);

  auto refresh = sym<uint32_t (*)(l2fib::dnx_l2fib_brg_ctx_type *, uint8_t)>("dnx_l2fib_hw_vpls_config_mac_refresh");
  l2fib::dnx_l2fib_brg_ctx_type bridge{};
  bridge.bridge_id = 77;
  ENGINE_CHECK(refresh(&bridge, 1) == 0);
  auto no_handle = points("dnx-l2fib/common/errors", 749);
  ENGINE_CHECK(no_handle.size() == 1 && no_handle[0].words == std::vector<uint64_t>{77});
  const uint32_t bkey = 5;
  const uint8_t off = 0;
  ENGINE_CHECK(put("l2bridge", bkey, "refresh", off) == 0);
  ENGINE_CHECK(hostos_npuobj_ctl_set_handle(table("l2bridge"), &bkey, sizeof bkey, 0x9001) == 0);
  bridge.npu_bridge = reinterpret_cast<void *>(uintptr_t{0x9001});
  ENGINE_CHECK(refresh(&bridge, 1) == 0);
  ENGINE_CHECK(field("l2bridge", bkey, "refresh") == 1);
  auto done = points("dnx-l2fib/common/events", 751);
  ENGINE_CHECK(done.size() == 1 && done[0].words.size() == 3 && done[0].words[0] == 77 && done[0].words[2] == 0);
  hostos_npuobj_ctl_fail(HOSTOS_NPUOBJ_OP(table("l2bridge"), HOSTOS_NPUOBJ_UPDATE), HOSTOS_CTL_ANY, kInjected, 0, 1);
  ENGINE_CHECK(refresh(&bridge, 0) == kInjected);
  auto failed = points("dnx-l2fib/common/errors", 750);
  ENGINE_CHECK(failed.size() == 1 && failed[0].words == (std::vector<uint64_t>{77, kInjected}));
  ENGINE_CHECK(points("dnx-l2fib/common/events", 751).size() == 2);
  ENGINE_CHECK(field("l2bridge", bkey, "refresh") == 1);
  l2::driver_stop();
  return 0;
}

// ---- CEM programming ----

struct cem_call {
  void *data;
  l2fib::dnx_l2fib_cem_prog_req req;
  std::string name;
};
std::vector<cem_call> g_cem_calls;
uint32_t g_cem_answer = 0;
int g_cem_data;
uint32_t cem_callback(void *data, const void *request) {
  const auto *r = static_cast<const l2fib::dnx_l2fib_cem_prog_req *>(request);
  g_cem_calls.push_back({data, *r, r->ifname != nullptr ? r->ifname : ""});
  return g_cem_answer;
}

constexpr uint32_t kCemIfh = 0x00001200u, kPeer = 0x3400u;

int add_intf(uint32_t ifh, const char *name, uint32_t parent = 0, uint16_t type = 0) {
  hostos_im_intf i{};
  i.ifh = ifh;
  std::snprintf(i.name, sizeof i.name, "%s", name);
  i.parent = parent;
  i.im_type = type;
  return hostos_im_add(&i);
}

LC_CHILD(engine_cem) {
  ENGINE_CHECK(start());
  auto cem = sym<uint32_t (*)(l2fib::dnx_l2fib_ac_ctx_type *, uint32_t, uint32_t)>("dnx_l2fib_atom_cem_prog");
  auto *block = *sym<dnx_l2fib_shm_platf_ctx_type **>("shm_platf_ctx_ptr");
  ENGINE_CHECK(block != nullptr);
  ENGINE_CHECK(add_intf(kCemIfh, "CemoHun0_0_1_2") == 0);
  l2fib::dnx_l2fib_ac_ctx_type ac{};
  ac.ac_ifh = kCemIfh;

  // Nothing is called while the platform has not enabled it, has no callback, or for a bind already done.
  block->cem_cb = cem_callback;
  block->cem_data = &g_cem_data;
  block->flags = 0;
  ENGINE_CHECK(cem(&ac, kPeer, 1) == 0);
  block->flags = l2fib::kPlatfCemEnabled;
  block->cem_cb = nullptr;
  ENGINE_CHECK(cem(&ac, kPeer, 1) == 0);
  block->cem_cb = cem_callback;
  ac.cem_programmed = 1;
  ENGINE_CHECK(cem(&ac, kPeer, 1) == 0);
  ENGINE_CHECK(g_cem_calls.empty());

  // Unbind always calls, with peer 0; bind calls with the peer and the name decoded.
  ENGINE_CHECK(cem(&ac, kPeer, 0) == 0);
  ENGINE_CHECK(ac.cem_programmed == 0);
  ENGINE_CHECK(cem(&ac, kPeer, 1) == 0);
  ENGINE_CHECK(ac.cem_programmed == 1);
  ENGINE_CHECK(g_cem_calls.size() == 2);
  for (const cem_call &c : g_cem_calls) {
    ENGINE_CHECK(c.data == &g_cem_data);
    ENGINE_CHECK(c.req.rack == 0 && c.req.slot == 0 && c.req.instance == 1 && c.req.port == 2);
    ENGINE_CHECK(c.req.ac_ifh == kCemIfh && c.name == "CemoHun0_0_1_2");
  }
  ENGINE_CHECK(g_cem_calls[0].req.peer_ifh == 0 && g_cem_calls[1].req.peer_ifh == kPeer);
  // The control-server connection was bound and let go each time.
  ENGINE_CHECK(hostos_im_ctl_calls(HOSTOS_IM_CALL_IMC_INTERFACE_NAME) == 2 && hostos_im_server_connections() == 0);

  // A refused call leaves the byte as it was and answers the platform's code.
  g_cem_answer = 5;
  ENGINE_CHECK(cem(&ac, kPeer, 0) == 5 && ac.cem_programmed == 1);
  g_cem_answer = 0;

  // Without a name (no such interface, or an empty one) nothing is called.
  g_cem_calls.clear();
  l2fib::dnx_l2fib_ac_ctx_type nameless{};
  nameless.ac_ifh = 0x00001300u;
  ENGINE_CHECK(cem(&nameless, kPeer, 1) == 0x4b628a00u);
  ENGINE_CHECK(add_intf(0x00001300u, "") == 0);
  ENGINE_CHECK(cem(&nameless, kPeer, 1) == 0x4b628a00u);
  // A name the decoder refuses answers its code.
  ENGINE_CHECK(add_intf(0x00001400u, "CemoHun0") == 0);
  nameless.ac_ifh = 0x00001400u;
  ENGINE_CHECK(cem(&nameless, kPeer, 1) == 22);
  ENGINE_CHECK(g_cem_calls.empty());

  // What the shared block holds is called only when it is code this process loaded.
  static uint8_t not_code[64];
  for (uintptr_t bad : {reinterpret_cast<uintptr_t>(not_code), uintptr_t{0x5a5a5a5a5a5au}, uintptr_t{0x1000}}) {
    block->cem_cb = reinterpret_cast<l2fib_cem_cb_fn>(bad);
    ENGINE_CHECK(cem(&ac, kPeer, 0) == l2fib::ERR_CEM_CB_NOT_CODE);
  }
  ENGINE_CHECK(points("dnx-l2fib/common/errors", 1160).size() == 3);
  block->cem_cb = cem_callback;
  ENGINE_CHECK(cem(&ac, kPeer, 0) == 0 && g_cem_calls.size() == 1);
  l2::driver_stop();
  return 0;
}

// ---- PLE AC callback ----

LC_CHILD(engine_ple) {
  ENGINE_CHECK(start());
  auto ple = sym<uint32_t (*)(uint32_t, void *, uint32_t, uint32_t *)>("dnx_l2fib_p2p_ple_hw_ac_prog_cb");
  auto *block = *sym<dnx_l2fib_shm_platf_ctx_type **>("shm_platf_ctx_ptr");
  block->cem_cb = cem_callback;
  block->cem_data = &g_cem_data;
  block->flags = l2fib::kPlatfCemEnabled;
  ENGINE_CHECK(add_intf(kCemIfh, "CemoHun0_0_1_2") == 0);

  void *xc = l2::builder::object(l2fib::OBJ_ATOM, 1);
  void *ac_obj = l2::builder::object(l2fib::OBJ_AC, 2);
  l2::builder::parent(ac_obj, xc);
  l2::builder::set32(ac_obj, 5, 24);
  l2::builder::set32(ac_obj, 237, 1);
  l2::builder::set32(ac_obj, 2, 0x100);
  const uint32_t lb[5] = {0, 0, 0, 0, kPeer};
  l2::builder::set_block(xc, 185, lb, sizeof lb);
  l2fib::dnx_l2fib_ac_ctx_type *ac = nullptr;
  l2fib::dnx_l2fib_pw_ctx_type *xpd = nullptr;
  ENGINE_CHECK(l2fib_access_field(l2fib::OBJ_AC, ac_obj, 0, &ac) == 0 && ac != nullptr);
  ENGINE_CHECK(l2fib_access_field(l2fib::OBJ_ATOM, xc, 0, &xpd) == 0 && xpd != nullptr);
  ac->ac_ifh = kCemIfh;

  // Only a bound PLE AC under a bound cross-connect is programmed.
  struct row {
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
    uint32_t result = 99;
    ENGINE_CHECK(ple(l2fib::OBJ_AC, ac_obj, 0, &result) == 0 && result == 0);
    ENGINE_CHECK(g_cem_calls.size() == (r.called ? 1u : 0u));
    if (r.called) ENGINE_CHECK(g_cem_calls[0].req.peer_ifh == kPeer && ac->cem_programmed == 1);
  }
  // A parent that is no cross-connect.
  void *bridge_ac = l2::builder::object(l2fib::OBJ_AC, 3);
  l2::builder::parent(bridge_ac, l2::builder::object(l2fib::OBJ_BRIDGE, 4));
  l2::builder::set32(bridge_ac, 5, 24);
  l2::builder::set32(bridge_ac, 237, 1);
  l2::builder::set32(bridge_ac, 2, 0x100);
  l2fib::dnx_l2fib_ac_ctx_type *bac = nullptr;
  ENGINE_CHECK(l2fib_access_field(l2fib::OBJ_AC, bridge_ac, 0, &bac) == 0);
  bac->state = 2;
  uint32_t result = 0;
  ENGINE_CHECK(ple(l2fib::OBJ_AC, bridge_ac, 0, &result) == l2fib::ERR_NO_PARENT);
  // A field the core cannot read is returned.
  hostos_l2fib_ctl_fail(HOSTOS_L2FIB_OP_FIELD, (uint64_t{l2fib::OBJ_AC} << 32) | 237, kInjected, 0, 1);
  l2::builder::set32(ac_obj, 5, 24);
  ENGINE_CHECK(ple(l2fib::OBJ_AC, ac_obj, 0, &result) == kInjected);
  l2::driver_stop();
  return 0;
}

class L2Engine : public lctest::HostosTest {};

TEST_F(L2Engine, ContextModesAndMacRefresh) { EXPECT_EQ(0, lctest::run_child("engine_ctx_modes")); }
TEST_F(L2Engine, CemProgrammingCallsOnlyLoadedCode) { EXPECT_EQ(0, lctest::run_child("engine_cem")); }
TEST_F(L2Engine, PleProgramsOnlyWhenBothSidesAreBound) { EXPECT_EQ(0, lctest::run_child("engine_ple")); }

}  // namespace engine_test
