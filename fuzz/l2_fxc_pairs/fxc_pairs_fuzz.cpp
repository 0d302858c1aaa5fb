// Flexible cross-connects on the core stand-in, as the core calls them through the cross-connect service's slots:
// up to four flexible ACs and two pseudowires over two nexthops, with remote-AC links (itself, a pair, a third AC,
// a cycle, an AC without a record), any tag count and VLANs, any segment type, PW fields 49 and 50, nexthop states,
// scripted layer failures (by call, by order or by AC record) and field reads that fail. After every call: an AC
// whose record says its cross-connect is programmed (offset 28 = 2) has one in the recorder and one that says not
// (3) has none, and an AC switched locally (offset 24 = 2) has a local-switching entry toward the AC whose XID is at
// offset 100.
//
// Input: a header byte, four AC blocks, two PW blocks, two nexthop blocks, the failures, then one byte per operation
// (bit 7: a PW, else an AC; bits 4-6: which; low 3 bits: the action, 7 meaning a change of configuration).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_reader.h"
#include "fuzz/l2_fuzz_rig.h"
#include "hostos/common/ctl.h"
#include "hostos/l2fib/l2fib.h"
#include "hostos/platform/platform_ctl.h"
#include "hostos/sim/l2fib/l2fib_ctl.h"
#include "hostos/sim/l2hal/l2hal_ctl.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "hostos/syslog/syslog_ctl.h"
#include "l2fib/l2fib_ctx.h"
#include "l2fib/l2fib_engine.h"
#include "l2fib/l2fib_types.h"

namespace {

namespace l2 = hostos::l2fib;
using namespace l2fib;

#define CHECK(ok) fuzzsupport::check((ok), "l2_fxc_pairs_fuzz", __LINE__)

constexpr uint32_t kInjected = 0x4b62f000u;
constexpr size_t kMaxOps = 48;
constexpr uint32_t kAcs = 4, kPws = 2, kNhops = 2;
constexpr uint32_t kSegTypes[] = {1, 2, 3, 4, 21, 22, 24, 25};
constexpr uint32_t kAcFields[] = {20, 22, 23, 24, 25, 4, 16, 21};

const char *const kFailable[] = {
    "dnx_l2fib_hal_l2xc_atom_create",     "dnx_l2fib_hal_l2xc_atom_modify",      "dnx_l2fib_hal_l2xc_atom_delete",
    "dnx_l2fib_hal_fxs_locsw_bind",       "dnx_l2fib_hal_fxs_locsw_modify",      "dnx_l2fib_hal_fxs_locsw_unbind",
    "dnx_l2fib_hal_atom_pwe_port_create", "dnx_l2fib_hal_atom_pwe_port_destroy", "dnx_l2fib_hal_atom_pwe_port_modify",
};

struct lb_rec {
  uint32_t option, flow;
  uint8_t rsv[8];
  uint32_t ple_label;
};

template <class T>
T *pd(uint32_t type, void *obj) {
  T *p = nullptr;
  return l2fib_access_field(type, obj, 0, &p) == 0 ? p : nullptr;
}

struct world {
  void *ac[kAcs] = {};
  void *pw[kPws] = {};
  void *nh[kNhops] = {};
  dnx_l2fib_ac_ctx_type *acr[kAcs] = {};
  bool live[kAcs] = {};  // created and not deleted since
  uint32_t n_ac = 0;
};

// A link byte names one of the ACs, else nothing.
void link(void *obj, uint32_t field, void *const *to, uint32_t n, uint8_t sel) {
  if (sel < n) l2::builder::set_pointer(obj, field, to[sel]);
}

void make_acs(fuzzsupport::reader &r, world &w) {
  for (uint32_t i = 0; i < w.n_ac; i++) {
    void *o = l2::builder::object(OBJ_AC, 10 + i);
    const uint8_t flags = r.u8();
    const uint32_t fields[][2] = {{1, 20},          {2, 0x1000 + i}, {3, 0x2000 + i},  {4, r.u8()},
                                  {5, kSegTypes[flags & 7]}, {8, (flags >> 3) & 3u}, {9, 0}, {17, (flags >> 5) & 1u},
                                  {18, (flags >> 6) & 1u},   {19, i},                {237, 0}, {20, r.u32()}};
    for (const auto &f : fields) l2::builder::set32(o, f[0], f[1]);
    const uint8_t tags = r.u8() % 4u;
    l2::builder::set_block(o, 22, &tags, 1);
    const uint16_t outer = static_cast<uint16_t>(r.u32());
    const uint16_t inner = (flags & 0x80) ? 0xFFF : static_cast<uint16_t>(r.u32());
    l2::builder::set_block(o, 23, &outer, 2);
    l2::builder::set_block(o, 24, &inner, 2);
    const uint8_t lb[2] = {r.u8(), r.u8()};
    l2::builder::set_block(o, 11, lb, sizeof lb);
    static const uint32_t adj_local[6] = {0};
    l2::builder::set_pointer(o, 170, adj_local);
    w.ac[i] = o;
  }
  for (uint32_t i = 0; i < w.n_ac; i++) {
    const uint8_t links = r.u8();
    link(w.ac[i], 25, w.ac, w.n_ac, links & 7);
    link(w.ac[i], 16, w.pw, kPws, (links >> 3) & 3);
    link(w.ac[i], 21, w.nh, kNhops, (links >> 5) & 3);
    if (links & 0x80) l2::builder::empty_pd(w.ac[i]);
    w.acr[i] = pd<dnx_l2fib_ac_ctx_type>(OBJ_AC, w.ac[i]);
  }
}

void make_pws(fuzzsupport::reader &r, world &w) {
  for (uint32_t i = 0; i < kNhops; i++) {
    w.nh[i] = l2::builder::object(OBJ_NHOP, 30 + i);
    auto *n = pd<dnx_l2fib_nhop_ctx_type>(OBJ_NHOP, w.nh[i]);
    CHECK(n != nullptr);
    const uint8_t b = r.u8();
    n->state = b % 5u;
    n->flags = (b & 0x08) ? NH_F_MULTI_HOMED : 0;
    n->is_ecd_hfec = (b >> 4) & 1;
    n->fec_key.bytes[0] = r.u8();
    n->ecd_hfec_key.bytes[0] = r.u8();
  }
  for (uint32_t i = 0; i < kPws; i++) {
    void *o = l2::builder::object(OBJ_ATOM, 20 + i);
    const uint8_t b = r.u8();
    const uint32_t disp = (b & 0x10) ? 0x100000 : 4000 + i;
    const uint32_t fields[][2] = {{1, 20},  {32, 0x80000000u | r.u8()}, {30, 3000}, {31, disp}, {35, 0}, {36, 0},
                                  {37, 0},  {38, 0},  {39, 0},  {42, 0},  {49, b & 1u}, {50, (b >> 1) & 1u}};
    for (const auto &f : fields) l2::builder::set32(o, f[0], f[1]);
    const lb_rec lbr{1, 0, {}, 0};
    l2::builder::set_block(o, 185, &lbr, sizeof lbr);
    const uint32_t parent = (b >> 2) & 3u;  // 1 or 2: that nexthop, else none
    if (parent == 1 || parent == 2) l2::builder::parent(o, w.nh[parent - 1]);
    w.pw[i] = o;
  }
}

// Failures by call name: each set bit reads a byte, a keyed one (bit 7) fails that AC record's calls, else the
// nth call.
void script_failures(fuzzsupport::reader &r, const world &w) {
  const uint32_t fails = r.u8() | (uint32_t{r.u8()} << 8);
  for (size_t i = 0; i < std::size(kFailable); i++) {
    if (!(fails & (1u << i))) continue;
    const uint8_t k = r.u8();
    dnx_l2fib_ac_ctx_type *key = w.acr[k % w.n_ac];
    if ((k & 0x80) && key != nullptr)
      hostos::l2hal::script_key(kFailable[i], key, kInjected);
    else
      hostos::l2hal::script_nth(kFailable[i], 1 + (k & 0x3f), kInjected);
  }
  if (fails & (1u << 9)) {
    const uint8_t k = r.u8();
    hostos_l2fib_ctl_fail(HOSTOS_L2FIB_OP_FIELD, (2ull << 32) | kAcFields[k & 7], static_cast<int>(kInjected),
                          (k >> 3) & 15, 1);
  }
  if (fails & (1u << 10)) {
    const uint8_t k = r.u8();
    hostos_l2fib_ctl_fail(HOSTOS_L2FIB_OP_FIELD, (3ull << 32) | (49u + (k & 1)), static_cast<int>(kInjected),
                          (k >> 1) & 15, 1);
  }
  if (fails & (1u << 11)) hostos_l2fib_ctl_fail(HOSTOS_L2FIB_OP_WALK, OBJ_AC, static_cast<int>(kInjected), r.u8() & 7, 1);
  if (fails & (1u << 12)) {
    const uint32_t stats = hostos_npuobj_ctl_table_id("l2vpnstats");
    hostos_npuobj_ctl_fail(HOSTOS_NPUOBJ_OP(stats, HOSTOS_NPUOBJ_CREATE), HOSTOS_CTL_ANY, static_cast<int>(kInjected),
                           r.u8() & 7, 1);
  }
}

// What the records say against what the layer holds.
void records_agree(const world &w) {
  for (uint32_t i = 0; i < w.n_ac; i++) {
    const dnx_l2fib_ac_ctx_type *ac = w.acr[i];
    if (ac == nullptr || !w.live[i]) continue;
    CHECK(ac->state <= 4);
    if (ac->hw_xc_state == 2) CHECK(hostos::l2hal::xc_of(ac, nullptr));
    if (ac->hw_xc_state == 3) CHECK(!hostos::l2hal::xc_of(ac, nullptr));
    if (ac->ls_state != 2) continue;
    const void *peer = hostos::l2hal::locsw_peer_of(ac);
    CHECK(peer != nullptr);
    bool found = false;
    for (uint32_t j = 0; j < w.n_ac; j++)
      if (w.acr[j] == peer) found = w.acr[j]->glif == ac->ls_xid;
    CHECK(found);
  }
}

// Action 7: the configuration changes under the handlers (an AC's remote, a nexthop's state).
void reconfigure(fuzzsupport::reader &r, world &w, bool pw, uint32_t idx) {
  const uint8_t b = r.u8();
  if (pw) {
    if (auto *n = pd<dnx_l2fib_nhop_ctx_type>(OBJ_NHOP, w.nh[idx % kNhops])) n->state = b % 5u;
  } else {
    link(w.ac[idx], 25, w.ac, w.n_ac, b & 7);
  }
}

void run_ops(fuzzsupport::reader &r, world &w) {
  for (size_t i = 0; i < kMaxOps && r.pos < r.n; i++) {
    const uint8_t op = r.u8();
    const bool pw = (op & 0x80) != 0;
    const uint32_t action = op & 7u;
    const uint32_t idx = ((op >> 4) & 7u) % (pw ? kPws : w.n_ac);
    if (action == 7) {
      reconfigure(r, w, pw, idx);
      continue;
    }
    if (pw) {
      l2::driver_call(L2FIB_SVC_ATOM, L2FIB_SLOT_pw, OBJ_ATOM, action, w.pw[idx]);
    } else {
      // As the core does: an AC is created once, handled while it lives, and its record freed at DELETE; an XID
      // never changes under a peer that named it.
      if (w.live[idx] == (action == ACT_CREATE)) continue;
      const uint32_t rc = l2::driver_call(L2FIB_SVC_ATOM, L2FIB_SLOT_ac, OBJ_AC, action, w.ac[idx]);
      if (action == ACT_CREATE) w.live[idx] = rc == 0;
      if (action == ACT_DELETE) w.live[idx] = false;
    }
    records_agree(w);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzzsupport::reader r{data, size};
  // Every input leaves the stand-ins as it found them.
  l2fuzz::start_once();

  world w;
  const uint8_t head = r.u8();
  w.n_ac = 1 + (head & 3u);
  const bool gen2 = (head & 4) != 0;
  if (gen2) hostos_platform_set("gen2", "1");
  make_pws(r, w);
  make_acs(r, w);
  script_failures(r, w);
  run_ops(r, w);

  for (void *o : w.ac)
    if (o != nullptr) l2::builder::remove(o);
  for (void *o : w.pw) l2::builder::remove(o);
  for (void *o : w.nh) l2::builder::remove(o);
  if (gen2) hostos_platform_set("gen2", "0");
  for (int op = 0; op < HOSTOS_L2FIB_OP_COUNT; op++) hostos_l2fib_ctl_fail(op, HOSTOS_CTL_ANY, 1, 0, 0);
  l2::clear_walk_answers();
  hostos_l2hal_ctl_reset();
  hostos_npuobj_ctl_reset();
  hostos_syslog_ctl_reset();
  return 0;
}
