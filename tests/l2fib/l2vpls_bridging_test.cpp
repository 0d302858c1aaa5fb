// The bridging library's building blocks on contexts the core stand-in holds: flood membership per line card,
// BVI FECs, storm control, the flood list and XID updates. The libraries are loaded and initialised by the core
// driver; each scenario runs in a process of its own (the engine's BVI mode is cached for the process).
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hostos/debug/debug_ctl.h"
#include "hostos/platform/platform_ctl.h"
#include "hostos/sim/l2fib/l2fib_ctl.h"
#include "hostos/sim/l2hal/l2hal_ctl.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "hostos/sim/portmapper/portmapper_ctl.h"
#include "hostos/syslog/syslog_ctl.h"
#include "l2fib/l2fib_ctx.h"
#include "l2fib/l2fib_snoop.h"
#include "l2fib/l2fib_types.h"
#include "l2fib_child.h"
#include "l2vpls_support.h"
#include "tests/support/hostos_test.h"
#include "tests/support/run_program.h"

namespace vpls_bridging_test {

namespace l2 = hostos::l2fib;
namespace hal = hostos::l2hal;
using namespace l2fib;

constexpr uint32_t kInjected = 0x4b62f000u;
constexpr const char *kEvents = "dnx-l2fib/vpls/events", *kErrors = "dnx-l2fib/vpls/errors";

using l2test::sym;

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

// A bridge and its ports as the core holds them: objects with PD blocks the libraries fill.
struct bridge {
  void *obj;
  dnx_l2fib_brg_ctx_type *ctx;
};
inline bridge make_bridge(uint32_t id, uint32_t bd) {
  void *o = l2::builder::object(OBJ_BRIDGE, id);
  auto *c = pd<dnx_l2fib_brg_ctx_type>(OBJ_BRIDGE, o);
  c->bridge_id = bd;
  queue_init(&c->flood, 100);
  return {o, c};
}

struct port {
  void *obj;
  dnx_l2fib_bport_ctx_type *ctx;
  void *seg;  // the AC or PW object
};
inline port make_port(const bridge &b, uint32_t id, uint32_t xid, uint32_t seg_type = OBJ_AC) {
  void *o = l2::builder::object(OBJ_BRIDGE_PORT, id);
  l2::builder::parent(o, b.obj);
  void *seg = l2::builder::object(seg_type, id + 5000);
  l2::builder::seg1(o, seg);
  auto *c = pd<dnx_l2fib_bport_ctx_type>(OBJ_BRIDGE_PORT, o);
  c->xid = xid;
  c->bridge_id = b.ctx->bridge_id;
  c->kind = seg_type == OBJ_AC ? 1 : 2;
  return {o, c, seg};
}

size_t n_calls(const char *name) { return hal::calls(name).size(); }
hal::call last_call(const char *name) { return hal::calls(name).back(); }

// The debug prints captured since `from` that contain `text`.
size_t prints_with(const std::string &text, size_t from = 0) {
  size_t n = 0;
  char buf[1024];
  for (size_t i = from; i < debug_ctl_output_count(); i++)
    if (debug_ctl_output(i, buf, sizeof buf) >= 0 && std::strstr(buf, text.c_str()) != nullptr) n++;
  return n;
}
void debug_on() {
  auto **records = sym<void **>("dnx_l2fib_vpls_debug");
  for (int i = 0; i < L2FIB_DEBUG_CATEGORIES; i++) debug_ctl_set_entry(records[i], 1);
}

// ---- Flood membership per line card ----

using fgid_fn = uint32_t (*)(void *, uint32_t, dnx_l2fib_bport_ctx_type *, dnx_l2fib_brg_ctx_type *);

LC_CHILD(vpls_lc_members) {
  CHILD_CHECK(start());
  debug_on();
  auto add = sym<fgid_fn>("dnx_l2fib_vpls_bport_add_to_fgid");
  auto del = sym<fgid_fn>("dnx_l2fib_vpls_bport_delete_from_fgid");
  auto change = sym<uint32_t (*)(const dnx_l2fib_bport_ctx_type *, uint32_t *, uint32_t *, uint32_t *)>(
      "dnx_l2fib_vpls_bport_get_slot_mask_change");
  bridge b = make_bridge(1, 7);
  const lc_member_counts &c = b.ctx->lc_members;

  // The comparison per rack: changed, added, deleted.
  port p = make_port(b, 10, 0x1010);
  p.ctx->old_slots[0] = 0b0110;
  p.ctx->new_slots[0] = 0b1100;
  p.ctx->old_slots[1] = 0x80000000u;
  p.ctx->new_slots[1] = 0x1;
  uint32_t ch[2], ad[2], de[2];
  CHILD_CHECK(change(p.ctx, ch, ad, de) == 0);
  CHILD_CHECK(ch[0] == 0b1010 && ad[0] == 0b1000 && de[0] == 0b0010);
  CHILD_CHECK(ch[1] == 0x80000001u && ad[1] == 0x1 && de[1] == 0x80000000u);
  CHILD_CHECK(change(p.ctx, ch, nullptr, de) == ERR_ARG_OR_STATE);

  // A MODIFY that moves a port from slot 3 to slot 5 of rack 0: counted on the new card before the old one lets go.
  p.ctx->shg = 1;
  p.ctx->old_slots[0] = 0;
  p.ctx->old_slots[1] = 0;
  p.ctx->new_slots[0] = 1u << 3;
  p.ctx->new_slots[1] = 0;
  CHILD_CHECK(add(nullptr, ACT_BIND, p.ctx, b.ctx) == 0);
  CHILD_CHECK(c.total[0][3] == 1 && c.shg[0][3][1] == 1);
  p.ctx->old_slots[0] = 1u << 3;
  p.ctx->new_slots[0] = 1u << 5;
  CHILD_CHECK(add(nullptr, ACT_MODIFY, p.ctx, b.ctx) == 0);
  CHILD_CHECK(c.total[0][3] == 1 && c.total[0][5] == 1 && c.shg[0][5][1] == 1);
  CHILD_CHECK(del(nullptr, ACT_MODIFY, p.ctx, b.ctx) == 0);
  CHILD_CHECK(c.total[0][3] == 0 && c.shg[0][3][1] == 0 && c.total[0][5] == 1);
  // The delete print keeps its blank after "add:".
  CHILD_CHECK(prints_with("slot_mask add: [R0]0x20 delete:[R0]0x8") == 1);
  CHILD_CHECK(prints_with("slot_mask add:[R0]0x20 delete:[R0]0x8") == 1);

  // Equal masks count nothing and say so; a decrement on a card counted 0 changes nothing.
  const lc_member_counts before = c;
  p.ctx->old_slots[0] = p.ctx->new_slots[0];
  size_t mark = debug_ctl_output_count();
  CHILD_CHECK(add(nullptr, ACT_MODIFY, p.ctx, b.ctx) == 0 && del(nullptr, ACT_MODIFY, p.ctx, b.ctx) == 0);
  CHILD_CHECK(prints_with("ignored BP add XID (0x1010) Action MODIFY Objtype BRIDGE PORT", mark) == 1);
  CHILD_CHECK(prints_with("ignored BP delete XID (0x1010)", mark) == 1);
  port q = make_port(b, 11, 0x1011);
  q.ctx->old_slots[0] = 1u << 9;
  CHILD_CHECK(del(nullptr, ACT_UNBIND, q.ctx, b.ctx) == 0);
  CHILD_CHECK(std::memcmp(&before, &c, sizeof c) == 0);

  // A port on rack 1 only counts in rack 1.
  q.ctx->old_slots[0] = 0;
  q.ctx->new_slots[1] = 1u << 5;
  CHILD_CHECK(add(nullptr, ACT_BIND, q.ctx, b.ctx) == 0);
  CHILD_CHECK(c.total[1][5] == 1 && c.shg[1][5][0] == 1 && c.total[0][5] == 1);
  l2::driver_stop();
  return 0;
}

// Every slot of both racks in every group, and a group past the three: each count stands alone.
LC_CHILD(vpls_lc_members_all_slots) {
  CHILD_CHECK(start());
  auto add = sym<fgid_fn>("dnx_l2fib_vpls_bport_add_to_fgid");
  auto del = sym<fgid_fn>("dnx_l2fib_vpls_bport_delete_from_fgid");
  bridge b = make_bridge(1, 8);
  const lc_member_counts &c = b.ctx->lc_members;
  port p = make_port(b, 10, 0x2000);
  // Group g joins slot s of rack r (g + 1) times.
  for (uint32_t r = 0; r < kRacks; r++)
    for (uint32_t s = 0; s < kSlotsPerRack; s++)
      for (uint8_t g = 0; g < kShgs; g++)
        for (int k = 0; k <= g; k++) {
          *p.ctx = {};
          p.ctx->shg = g;
          p.ctx->new_slots[r] = 1u << s;
          CHILD_CHECK(add(nullptr, ACT_BIND, p.ctx, b.ctx) == 0);
        }
  for (uint32_t r = 0; r < kRacks; r++)
    for (uint32_t s = 0; s < kSlotsPerRack; s++) {
      CHILD_CHECK(c.total[r][s] == 6);
      for (uint32_t g = 0; g < kShgs; g++) CHILD_CHECK(c.shg[r][s][g] == g + 1);
    }
  // One port of group 2 leaves every card of rack 1 at once.
  *p.ctx = {};
  p.ctx->shg = 2;
  p.ctx->old_slots[1] = 0xffffffffu;
  CHILD_CHECK(del(nullptr, ACT_UNBIND, p.ctx, b.ctx) == 0);
  for (uint32_t s = 0; s < kSlotsPerRack; s++) {
    CHILD_CHECK(c.total[1][s] == 5 && c.shg[1][s][2] == 2 && c.shg[1][s][1] == 2);
    CHILD_CHECK(c.total[0][s] == 6 && c.shg[0][s][2] == 3);
  }
  // A group the counts do not keep: the totals only, traced.
  *p.ctx = {};
  p.ctx->xid = 0x2001;
  p.ctx->shg = 7;
  p.ctx->new_slots[0] = 1u << 31;
  CHILD_CHECK(add(nullptr, ACT_BIND, p.ctx, b.ctx) == 0);
  CHILD_CHECK(c.total[0][31] == 7 && c.shg[0][31][0] == 1 && c.shg[0][31][1] == 2 && c.shg[0][31][2] == 3);
  const auto tr = l2test::points("dnx-l2fib/vpls/errors", 1230);
  CHILD_CHECK(tr.size() == 1 && tr[0].words == (std::vector<uint64_t>{0x2001, 7, 8}));
  // The four counters the bridge context keeps at 168 are never written.
  CHILD_CHECK(b.ctx->lc_bp_count[0] == 0 && b.ctx->lc_bp_count[3] == 0);
  const size_t logged = hal::log().size();
  CHILD_CHECK(sym<uint32_t (*)(uint32_t, dnx_l2fib_brg_ctx_type *, uint32_t)>("dnx_l2fib_update_fgid_bitmask")(
                  0x1234, b.ctx, 1) == 0 &&
              hal::log().size() == logged);
  l2::driver_stop();
  return 0;
}

// ---- BVI FECs ----

using fecs_fn = uint32_t (*)(uint32_t, dnx_l2fib_brg_ctx_type *, dnx_l2fib_ac_ctx_type *, dnx_l2fib_bport_ctx_type *,
                             void *, dnx_l2fib_mport_ctx_type *, void *);

// The arguments of a FEC create: record, main port, BVI, flood word, system port, protected, changed, created before,
// id; of a delete: record, BVI, protected, protected before, re-create, id.
std::vector<uint64_t> values(const hal::call &c) {
  std::vector<uint64_t> v;
  for (const auto &a : c.args) v.push_back(a.value);
  return v;
}

using l2vpls::put_global;

// A bridge with its BVI (flood word 0xf1, VSI 0x1009) and an AC port on it (XID 0x3000, interface 0x4001 under
// 0x4000, transaction 55).
struct bvi_bridge {
  bridge b;
  port p;
};
bvi_bridge make_bvi_bridge(uint32_t bd) {
  bridge b = make_bridge(1, bd);
  b.ctx->bvi_ifh = 0xb1;
  b.ctx->fg1 = 0xf1;
  b.ctx->vsi = 0x1009;
  port p = make_port(b, 10, 0x3000);
  p.ctx->ac_ifh = 0x4001;
  p.ctx->parent_ifh = 0x4000;
  p.ctx->trans_id = 55;
  return {b, p};
}

LC_CHILD(vpls_bvi_fecs) {
  CHILD_CHECK(start());
  auto fecs = sym<fecs_fn>("dnx_l2fib_vpls_bport_af_fecs");
  auto [b, p] = make_bvi_bridge(9);
  p.ctx->v4_lif = 0x11;
  // An EVPN IPv4/MAC route under the port: the walk after a protection change visits it.
  void *ipmac = l2::builder::object(OBJ_EVPN_IPV4_MAC, 900);
  l2::builder::parent(ipmac, p.obj);
  void *mp_obj = l2::builder::object(OBJ_MSTI_MAIN_PORT, 901);
  auto *mp = pd<dnx_l2fib_mport_ctx_type>(OBJ_MSTI_MAIN_PORT, mp_obj);
  auto *ac = pd<dnx_l2fib_ac_ctx_type>(OBJ_AC, p.seg);
  int rec = 0;
  const uint64_t R = reinterpret_cast<uint64_t>(&rec), M = reinterpret_cast<uint64_t>(mp);
  const char *c4 = "dnx_l2fib_hal_bvi_bport_v4_fec_create", *d4 = "dnx_l2fib_hal_bvi_bport_v4_fec_delete";
  const char *c6 = "dnx_l2fib_hal_bvi_bport_v6_fec_create", *d6 = "dnx_l2fib_hal_bvi_bport_v6_fec_delete";

  // CREATE: both families (the BVI is there), system port 0.
  CHILD_CHECK(fecs(ACT_CREATE, b.ctx, ac, p.ctx, &rec, mp, p.obj) == 0);
  CHILD_CHECK(values(last_call(c4)) == (std::vector<uint64_t>{R, M, 0xb1, 0xf1, 0, 0, 0, 0, 55}));
  CHILD_CHECK(values(last_call(c6)) == (std::vector<uint64_t>{R, M, 0xb1, 0xf1, 0, 0, 0, 0, 55}));
  CHILD_CHECK(p.ctx->fec_flags == 0x3);

  // BIND: the AC's hardware record of its unit gives the system port; the FECs existed before.
  ac->hw_info = 1;
  ac->unit = 1;
  ac->hw[1].sys_port_id = 0x777;
  CHILD_CHECK(fecs(ACT_BIND, b.ctx, ac, p.ctx, &rec, mp, p.obj) == 0);
  CHILD_CHECK(values(last_call(c4)) == (std::vector<uint64_t>{R, M, 0xb1, 0xf1, 0x777, 0, 0, 1, 55}));
  // Without it, the mapper's gport id (bit 25 set on the second generation when the flag word is non-zero).
  struct map_row {
    uint32_t gport;
    uint16_t flag;
    bool gen2;
    uint32_t want;
  };
  const map_row rows[] = {{0x123, 0, true, 0x123},
                          {0x123, 1, true, 0x2000123},
                          {0x2000123, 1, false, 0x123},
                          {0x2000123, 0, false, 0x2000123}};
  ac->hw_info = 0;
  for (const map_row &r : rows) {
    dpa_pm_ifh_rec m{};
    m.port_key = 0x4001;
    m.words[2] = r.gport;
    m.remote_bundle = r.flag;
    CHILD_CHECK(hostos_portmapper_set(0x4001, &m) == 0);
    hostos_platform_set("gen2", r.gen2 ? "1" : "0");
    CHILD_CHECK(fecs(ACT_BIND, b.ctx, ac, p.ctx, &rec, mp, p.obj) == 0);
    CHILD_CHECK(last_call(c4).args[4].value == r.want && last_call(c6).args[4].value == r.want);
  }
  // An unmapped interface: its mapper failure traced and system port 0.
  CHILD_CHECK(hostos_portmapper_remove(0x4001) == 0);
  CHILD_CHECK(fecs(ACT_BIND, b.ctx, ac, p.ctx, &rec, mp, p.obj) == 0 && last_call(c4).args[4].value == 0);
  const auto unmapped = l2test::points(kErrors, 1235);
  CHILD_CHECK(unmapped.size() == 1 && unmapped[0].words[0] == 0x3000 && unmapped[0].words[1] == 0x4001);
  // UNBIND and a MODIFY of a port not bound: system port 0 again.
  ac->hw_info = 1;
  CHILD_CHECK(fecs(ACT_UNBIND, b.ctx, ac, p.ctx, &rec, mp, p.obj) == 0 && last_call(c4).args[4].value == 0);
  CHILD_CHECK(fecs(ACT_MODIFY, b.ctx, ac, p.ctx, &rec, mp, p.obj) == 0 && last_call(c4).args[4].value == 0);
  p.ctx->state = 2;
  CHILD_CHECK(fecs(ACT_MODIFY, b.ctx, ac, p.ctx, &rec, mp, p.obj) == 0 && last_call(c4).args[4].value == 0x777);
  CHILD_CHECK(n_calls(d4) == 0 && l2::walk_answers().empty());

  // The main port becomes protected on MODIFY: delete with re-create, create protected, walk the IP/MAC routes.
  mp->flags = MP_F_L2FRR_CAPABLE;
  mp->backup = 5;
  CHILD_CHECK(fecs(ACT_MODIFY, b.ctx, ac, p.ctx, &rec, mp, p.obj) == 0);
  CHILD_CHECK(values(last_call(d4)) == (std::vector<uint64_t>{R, 0xb1, 1, 0, 1, 55}));
  CHILD_CHECK(values(last_call(c4)) == (std::vector<uint64_t>{R, M, 0xb1, 0xf1, 0x777, 1, 1, 1, 55}));
  CHILD_CHECK(n_calls(d6) == 1 && p.ctx->fec_flags == 0xf);
  CHILD_CHECK(l2::walk_answers().size() == 1);  // the IPv4 route; the port has no IPv6 one
  // Each family is done with the port's handle or interfaces; the whole step with its action and VSI.
  const uint64_t handle = reinterpret_cast<uint64_t>(p.obj);
  CHILD_CHECK(l2test::points(kEvents, 414).back().words == (std::vector<uint64_t>{handle, 55}));
  CHILD_CHECK(l2test::points(kEvents, 415).back().words == (std::vector<uint64_t>{0x4000, 0x4001, 55}));
  CHILD_CHECK(l2test::points(kEvents, 416).back().words == (std::vector<uint64_t>{ACT_MODIFY, 0, 0x1009, 0, 55}));
  // Protected through bit 5 as well: no change, no rebuild.
  mp->flags |= MP_F_PROTECTED;
  CHILD_CHECK(fecs(ACT_MODIFY, b.ctx, ac, p.ctx, &rec, mp, p.obj) == 0 && n_calls(d4) == 1);
  // Unprotected in mode 2 with its word 1: the FEC points at no system port.
  *mp = {};
  mp->mode = 2;
  mp->mode2_word = 1;
  CHILD_CHECK(fecs(ACT_MODIFY, b.ctx, ac, p.ctx, &rec, mp, p.obj) == 0);
  CHILD_CHECK(values(last_call(c4)) == (std::vector<uint64_t>{R, M, 0xb1, 0xf1, 0, 0, 1, 1, 55}));
  CHILD_CHECK(p.ctx->fec_flags == 0x3 && n_calls(d4) == 2);

  // A failing create is returned and leaves its bits; the IPv6 family is not tried, and nothing says done.
  const size_t v6_before = n_calls(c6), done4 = l2test::points(kEvents, 414).size();
  const size_t all_done = l2test::points(kEvents, 416).size();
  hal::script_nth(c4, n_calls(c4) + 1, kInjected);
  p.ctx->fec_flags = 0;
  CHILD_CHECK(fecs(ACT_MODIFY, b.ctx, ac, p.ctx, &rec, mp, p.obj) == kInjected);
  CHILD_CHECK(p.ctx->fec_flags == 0 && n_calls(c6) == v6_before);
  CHILD_CHECK(l2test::points(kEvents, 414).size() == done4 && l2test::points(kEvents, 416).size() == all_done);

  // No BVI and no LIFs: an existing FEC is deleted (re-create 0), a missing one left alone.
  p.ctx->fec_flags = 0x1;
  b.ctx->bvi_ifh = 0;
  p.ctx->v4_lif = 0;
  const size_t creates = n_calls(c4) + n_calls(c6), v6_deletes = n_calls(d6);
  CHILD_CHECK(fecs(ACT_MODIFY, b.ctx, ac, p.ctx, &rec, mp, p.obj) == 0);
  CHILD_CHECK(values(last_call(d4)) == (std::vector<uint64_t>{R, 0, 0, 0, 0, 55}));
  CHILD_CHECK(p.ctx->fec_flags == 0 && n_calls(c4) + n_calls(c6) == creates && n_calls(d6) == v6_deletes);
  // DELETE removes both families whatever they hold; a PW bridge port has none.
  p.ctx->trans_id = 56;
  CHILD_CHECK(fecs(ACT_DELETE, b.ctx, ac, p.ctx, &rec, mp, p.obj) == 0 && n_calls(d6) == v6_deletes + 1);
  CHILD_CHECK(l2test::points(kEvents, 416).back().words == (std::vector<uint64_t>{ACT_DELETE, 0, 0x1009, 0, 56}));
  port pw = make_port(b, 20, 0x3001, OBJ_ATOM);
  const size_t logged = hal::log().size();
  CHILD_CHECK(fecs(ACT_CREATE, b.ctx, nullptr, pw.ctx, &rec, nullptr, pw.obj) == 0 && hal::log().size() == logged);
  l2::driver_stop();
  return 0;
}

// BVI mode 2: no FEC for any action.
LC_CHILD(vpls_bvi_fecs_mode2) {
  CHILD_CHECK(start());
  CHILD_CHECK(put_global("bvi_egress_1_pass", 2) == 0);
  auto fecs = sym<fecs_fn>("dnx_l2fib_vpls_bport_af_fecs");
  bridge b = make_bridge(1, 9);
  b.ctx->bvi_ifh = 0xb1;
  port p = make_port(b, 10, 0x3000);
  p.ctx->fec_flags = 0x3;
  const size_t logged = hal::log().size();
  for (uint32_t a : {ACT_CREATE, ACT_MODIFY, ACT_DELETE, ACT_BIND, ACT_UNBIND})
    CHILD_CHECK(fecs(a, b.ctx, nullptr, p.ctx, nullptr, nullptr, p.obj) == 0);
  CHILD_CHECK(hal::log().size() == logged && p.ctx->fec_flags == 0x3);
  CHILD_CHECK(l2test::points(kEvents, 414).empty() && l2test::points(kEvents, 416).empty());
  l2::driver_stop();
  return 0;
}

// ---- Storm control ----

using sc_port_fn = uint32_t (*)(void *, const feature_block *, dnx_l2fib_bport_ctx_type *, void *,
                                dnx_l2fib_brg_ctx_type *, uint32_t, dnx_l2fib_ac_ctx_type *, uint32_t);
using sc_bridge_fn = uint32_t (*)(void *, const feature_block *, dnx_l2fib_brg_ctx_type *, void *, uint32_t);
using walker_fn = uint32_t (*)(uint32_t, void *, void *, uint32_t *);

// A feature block: flags B bits, then unicast, broadcast and multicast rates (the high words are no part of them).
feature_block sc_block(uint64_t flags_b, uint32_t uc, uint32_t bc, uint32_t mc) {
  feature_block fb{};
  fb.head.flags_b = flags_b;
  fb.uc_rate = (uint64_t{0xdead} << 32) | uc;
  fb.bc_rate = bc;
  fb.mc_rate = mc;
  return fb;
}
constexpr uint64_t B(unsigned bit) { return uint64_t{1} << bit; }

std::vector<uint8_t> profile_bytes(uint32_t uc, uint32_t bc, uint32_t mc, uint32_t mask) {
  const uint32_t w[4] = {uc, bc, mc, mask};
  const auto *b = reinterpret_cast<const uint8_t *>(w);
  return {b, b + sizeof w};
}

LC_CHILD(vpls_sc_port) {
  CHILD_CHECK(start());
  auto sc = sym<sc_port_fn>("dnx_l2fib_storm_control_handler");
  const char *hw = "dnx_l2fib_storm_control_program_hw";
  bridge b = make_bridge(1, 12);
  port p = make_port(b, 10, 0x4000);
  auto *ac = pd<dnx_l2fib_ac_ctx_type>(OBJ_AC, p.seg);
  p.ctx->ac_ifh = 0x4001;
  p.ctx->flags = BP_F_LOCAL_PHY;

  // Each PI flag lands on its own mask bit.
  const std::pair<unsigned, uint32_t> kBits[] = {{2, SC_MC_ON},  {39, SC_MC_KBPS}, {1, SC_BC_ON},
                                                 {38, SC_BC_KBPS}, {0, SC_UC_ON},  {37, SC_UC_KBPS}};
  for (const auto &[flag, mask] : kBits) {
    p.ctx->sc = {};
    const feature_block fb = sc_block(B(flag) | B(0), 10, 20, 30);
    CHILD_CHECK(sc(nullptr, &fb, p.ctx, nullptr, b.ctx, ACT_CREATE, ac, 3) == 0);
    CHILD_CHECK(p.ctx->sc.mask == (mask | SC_UC_ON) && p.ctx->sc.uc_rate == 10 && p.ctx->sc.mc_rate == 30);
  }

  // The decision table: stored and wanted profiles, the port's flags, the action; what is programmed.
  struct row {
    const char *what;
    sc_profile stored;
    feature_block want;
    uint64_t flags;
    uint32_t action;
    uint32_t programmed;  // 0: nothing
    uint32_t rc;
  };
  const sc_profile none{}, uc100{100, 0, 0, SC_UC_ON}, uc100bc{100, 50, 0, SC_UC_ON | SC_BC_ON};
  const row rows[] = {
      {"both empty", none, sc_block(0, 5, 5, 5), BP_F_LOCAL_PHY, ACT_MODIFY, 0, 0},
      {"only wanted", none, sc_block(B(0), 100, 0, 0), BP_F_LOCAL_PHY, ACT_CREATE, 1, 0},
      {"only stored", uc100, sc_block(0, 0, 0, 0), BP_F_LOCAL_PHY, ACT_MODIFY, 3, 0},
      {"same", uc100, sc_block(B(0), 100, 0, 0), BP_F_LOCAL_PHY, ACT_MODIFY, 0, 0},
      {"same, bundle", uc100, sc_block(B(0), 100, 0, 0), BP_F_BUNDLE, ACT_BIND, 2, 0},
      {"rate", uc100, sc_block(B(0), 101, 0, 0), BP_F_LOCAL_PHY, ACT_MODIFY, 2, 0},
      {"broadcast unit", uc100bc, sc_block(B(0) | B(1) | B(38), 100, 50, 0), BP_F_LOCAL_PHY, ACT_MODIFY, 2, 0},
      {"a type more at the same rates", uc100, sc_block(B(0) | B(2), 100, 0, 0), BP_F_LOCAL_PHY, ACT_MODIFY, 2, 0},
      {"delete", uc100, feature_block{}, BP_F_LOCAL_PHY, ACT_DELETE, 3, 0},
      {"neither physical nor bundle", none, sc_block(B(0), 100, 0, 0), 0, ACT_CREATE, 0, ERR_NOT_HANDLED},
  };
  for (const row &r : rows) {
    p.ctx->sc = r.stored;
    p.ctx->flags = r.flags;
    const size_t before = n_calls(hw);
    const uint32_t rc = sc(nullptr, &r.want, p.ctx, nullptr, b.ctx, r.action, ac, 77);
    if (rc != r.rc) std::fprintf(stderr, "%s: 0x%x\n", r.what, rc);
    CHILD_CHECK(rc == r.rc);
    CHILD_CHECK(n_calls(hw) == before + (r.programmed != 0 ? 1 : 0));
    const sc_profile want{static_cast<uint32_t>(r.want.uc_rate), static_cast<uint32_t>(r.want.bc_rate),
                          static_cast<uint32_t>(r.want.mc_rate), 0};
    if (r.programmed == 0) {
      CHILD_CHECK(std::memcmp(&p.ctx->sc, &r.stored, sizeof r.stored) == 0);
      continue;
    }
    // The new profile is stored, and handed over as it stands.
    CHILD_CHECK(p.ctx->sc.uc_rate == want.uc_rate && p.ctx->sc.bc_rate == want.bc_rate);
    const auto c = last_call(hw);
    CHILD_CHECK(c.args[0].value == 1 && c.args[1].value == r.programmed &&
                c.args[2].value == reinterpret_cast<uint64_t>(p.ctx) && c.args[3].value == 0);
    CHILD_CHECK(c.args[4].snapshot ==
                profile_bytes(p.ctx->sc.uc_rate, p.ctx->sc.bc_rate, p.ctx->sc.mc_rate, p.ctx->sc.mask));
    CHILD_CHECK(c.args[5].value == ((r.flags & BP_F_BUNDLE) != 0 ? 1u : 0u) && c.args[6].value == 77);
  }
  // Removing the last enabled type keeps the new, disabled values.
  p.ctx->flags = BP_F_LOCAL_PHY;
  p.ctx->sc = uc100;
  const feature_block off = sc_block(B(37), 9, 8, 7);
  CHILD_CHECK(sc(nullptr, &off, p.ctx, nullptr, b.ctx, ACT_MODIFY, ac, 1) == 0);
  CHILD_CHECK(last_call(hw).args[1].value == 3 &&
              std::memcmp(&p.ctx->sc, profile_bytes(9, 8, 7, SC_UC_KBPS).data(), 16) == 0);

  // A remote AC: CREATE, MODIFY and BIND leave it; DELETE removes its profile.
  ac->flags = AC_F_REMOTE;
  p.ctx->sc = uc100;
  const feature_block more = sc_block(B(0), 500, 0, 0);
  size_t before = n_calls(hw);
  for (uint32_t a : {ACT_CREATE, ACT_MODIFY, ACT_BIND})
    CHILD_CHECK(sc(nullptr, &more, p.ctx, nullptr, b.ctx, a, ac, 1) == 0);
  CHILD_CHECK(n_calls(hw) == before && p.ctx->sc.uc_rate == 100);
  const feature_block zero{};
  CHILD_CHECK(sc(nullptr, &zero, p.ctx, nullptr, b.ctx, ACT_DELETE, ac, 1) == 0 && last_call(hw).args[1].value == 3);
  ac->flags = 0;

  // A hardware failure: its code, and no stored profile.
  p.ctx->sc = {};
  hal::script_nth(hw, n_calls(hw) + 1, kInjected);
  CHILD_CHECK(sc(nullptr, &more, p.ctx, nullptr, b.ctx, ACT_CREATE, ac, 1) == kInjected);
  CHILD_CHECK(std::memcmp(&p.ctx->sc, profile_bytes(0, 0, 0, 0).data(), 16) == 0);
  const auto hw_failed = l2test::points(kErrors, 1250);
  CHILD_CHECK(hw_failed.size() == 1 &&
              hw_failed[0].words == (std::vector<uint64_t>{12, 0x4000, 1, kInjected, kInjected, 1}));
  // A port without its AC interface is left alone.
  p.ctx->ac_ifh = 0;
  before = n_calls(hw);
  CHILD_CHECK(sc(nullptr, &more, p.ctx, nullptr, b.ctx, ACT_CREATE, ac, 1) == 0 && n_calls(hw) == before);
  l2::driver_stop();
  return 0;
}

LC_CHILD(vpls_sc_bridge) {
  CHILD_CHECK(start());
  auto sc = sym<sc_bridge_fn>("dnx_l2fib_storm_control_bridge_handler");
  const char *hw = "dnx_l2fib_storm_control_program_hw", *push = "dnx_l2fib_propagate_bridge_sc_to_bp";
  bridge b = make_bridge(1, 13);
  b.ctx->trans_id = 41;
  b.ctx->sc_profile_word = 0x5;
  // Two AC ports without their own storm control, one with it, and a PW port.
  port a1 = make_port(b, 10, 0x5001), a2 = make_port(b, 11, 0x5002), own = make_port(b, 12, 0x5003);
  own.ctx->feature.flags_b = 0x2;
  make_port(b, 13, 0x5004, OBJ_ATOM);
  int first = 0;

  // Without its bridge context or feature block: refused, the context (or none) traced.
  const feature_block fb = sc_block(B(1), 0, 300, 0);
  CHILD_CHECK(sc(&first, &fb, nullptr, b.obj, ACT_CREATE) == ERR_ARG_OR_STATE);
  CHILD_CHECK(sc(&first, nullptr, b.ctx, b.obj, ACT_CREATE) == ERR_ARG_OR_STATE);
  const uint64_t refused = ERR_ARG_OR_STATE, ctx = reinterpret_cast<uint64_t>(b.ctx);
  const auto t500 = l2test::points(kErrors, 500);
  CHILD_CHECK(t500.size() == 2 && t500[0].words == (std::vector<uint64_t>{0, refused, refused, 0}) &&
              t500[1].words == (std::vector<uint64_t>{ctx, refused, refused, 41}));
  // DELETE with nothing stored: nothing programmed, nothing done.
  CHILD_CHECK(sc(&first, &fb, b.ctx, b.obj, ACT_DELETE) == 0 && n_calls(hw) == 0);
  CHILD_CHECK(l2test::points(kEvents, 502).empty());
  // Add: programmed, then pushed to the two AC ports; done with the bridge's action.
  CHILD_CHECK(sc(&first, &fb, b.ctx, b.obj, ACT_CREATE) == 0);
  CHILD_CHECK(l2test::points(kEvents, 502).back().words == (std::vector<uint64_t>{13, ACT_CREATE, 41}));
  auto log = hal::log();
  std::vector<std::string> names;
  for (const auto &c : log)
    if (c.name == hw || c.name == push) names.push_back(c.name);
  CHILD_CHECK(names == (std::vector<std::string>{hw, push, push}));
  auto c = last_call(hw);
  CHILD_CHECK(c.args[0].value == 2 && c.args[1].value == 1 && c.args[2].value == 0 &&
              c.args[3].value == reinterpret_cast<uint64_t>(b.ctx) && c.args[5].value == 0 && c.args[6].value == 41);
  CHILD_CHECK(c.args[4].snapshot == profile_bytes(0, 300, 0, SC_BC_ON));
  const auto pushes = hal::calls(push);
  CHILD_CHECK(pushes[0].args[1].value == reinterpret_cast<uint64_t>(a1.ctx) &&
              pushes[1].args[1].value == reinterpret_cast<uint64_t>(a2.ctx));
  CHILD_CHECK(pushes[0].args[0].value == reinterpret_cast<uint64_t>(b.ctx) &&
              pushes[0].args[2].value == reinterpret_cast<uint64_t>(a1.obj) && pushes[0].args[3].value == 1 &&
              pushes[0].args[4].value == 41);
  // The same again: nothing; another rate: modify, the ports untouched.
  CHILD_CHECK(sc(&first, &fb, b.ctx, b.obj, ACT_MODIFY) == 0 && n_calls(hw) == 1);
  const feature_block faster = sc_block(B(1), 0, 400, 0);
  CHILD_CHECK(sc(&first, &faster, b.ctx, b.obj, ACT_MODIFY) == 0);
  CHILD_CHECK(n_calls(hw) == 2 && last_call(hw).args[1].value == 2 && n_calls(push) == 2);
  CHILD_CHECK(l2test::points(kEvents, 502).back().words == (std::vector<uint64_t>{13, ACT_MODIFY, 41}));
  CHILD_CHECK(l2test::points(kEvents, 496).empty());
  // Remove: the ports first, then the bridge, and the profile word says none.
  hal::script_nth(hw, 3, kInjected);
  CHILD_CHECK(sc(&first, &faster, b.ctx, b.obj, ACT_DELETE) == kInjected);
  names.clear();
  for (const auto &x : hal::log())
    if (x.name == hw || x.name == push) names.push_back(x.name);
  CHILD_CHECK(names == (std::vector<std::string>{hw, push, push, hw, push, push, hw}));
  CHILD_CHECK(hal::calls(push)[2].args[3].value == 3 && last_call(push).args[3].value == 3);
  CHILD_CHECK(last_call(hw).args[1].value == 3 && last_call(hw).args[3].value == reinterpret_cast<uint64_t>(b.ctx));
  CHILD_CHECK(b.ctx->sc_profile_word == 0xffffffffu);
  // Each AC port without its own storm control said it gave the bridge's up; the failure is no "done".
  CHILD_CHECK(l2test::points(kEvents, 496).size() == 2 && l2test::points(kEvents, 502).size() == 2);
  const auto failed = l2test::points(kEvents, 1241);
  CHILD_CHECK(failed.size() == 1 && failed[0].words == (std::vector<uint64_t>{13, 3, kInjected, kInjected, 41}));
  l2::driver_stop();
  return 0;
}

// The walk record as the walker reads it.
struct walk_rec {
  uint8_t rsv0[8];
  void *first;
  uint8_t rsv16[8];
  dnx_l2fib_brg_ctx_type *bridge;
  void *bridge_obj;
  uint32_t action, rsv44;
};

// The walker's answers: a record without its bridge stops the walk, other failures end it for the port.
LC_CHILD(vpls_sc_walker) {
  CHILD_CHECK(start());
  auto walker = sym<walker_fn>("dnx_l2fib_vpls_bp_sc_walker");
  auto to_ac = sym<uint32_t (*)(uint32_t, void *, dnx_l2fib_ac_ctx_type **, void *)>("dnx_l2fib_ctxp_to_ac_ctx");
  const char *push = "dnx_l2fib_propagate_bridge_sc_to_bp";
  bridge b = make_bridge(1, 14);
  b.ctx->trans_id = 61;
  port p = make_port(b, 10, 0x6001);
  walk_rec w{};
  w.bridge_obj = b.obj;
  w.action = 1;
  uint32_t answer = 9;
  CHILD_CHECK(walker(OBJ_BRIDGE_PORT, p.obj, &w, &answer) == ERR_NO_COMMON_CTX && answer == 1);
  w.bridge = b.ctx;
  hal::script(push, kInjected);
  CHILD_CHECK(walker(OBJ_BRIDGE_PORT, p.obj, &w, &answer) == 0 && answer == 2 && n_calls(push) == 1);
  hal::script(push, 0);
  void *empty = l2::builder::object(OBJ_BRIDGE_PORT, 30);
  l2::builder::seg1(empty, l2::builder::object(OBJ_AC, 31));
  l2::builder::empty_pd(empty);
  l2::builder::set32(empty, 111, 0x6003);
  CHILD_CHECK(walker(OBJ_BRIDGE_PORT, empty, &w, &answer) == 0 && answer == 2);
  // Another child type, a port without its segment, an action the walk does not know: skipped with answer 0.
  void *bare = l2::builder::object(OBJ_BRIDGE_PORT, 32);
  l2::builder::set32(bare, 111, 0x6002);
  CHILD_CHECK(walker(OBJ_AC, p.obj, &w, &answer) == 0 && answer == 0);
  CHILD_CHECK(walker(OBJ_BRIDGE_PORT, bare, &w, &answer) == 0 && answer == 0);
  // The two failed ports by XID, under the bridge-port update walk (4) and the bridge's transaction.
  const uint64_t no_ctx = ERR_NO_BPORT_CTX, no_seg = L2FIB_ERR_NOT_FOUND;
  const auto t498 = l2test::points(kErrors, 498);
  CHILD_CHECK(t498.size() == 2 && t498[0].words == (std::vector<uint64_t>{4, 0x6003, no_ctx, no_ctx, 61}) &&
              t498[1].words == (std::vector<uint64_t>{4, 0x6002, no_seg, no_seg, 61}));
  w.action = 7;
  CHILD_CHECK(walker(OBJ_BRIDGE_PORT, p.obj, &w, &answer) == 0 && answer == 0 && n_calls(push) == 1);

  // The AC context of a bridge port.
  dnx_l2fib_ac_ctx_type *ac = reinterpret_cast<dnx_l2fib_ac_ctx_type *>(&w);
  CHILD_CHECK(to_ac(OBJ_BRIDGE_PORT, p.obj, &ac, nullptr) == 0 && ac == pd<dnx_l2fib_ac_ctx_type>(OBJ_AC, p.seg));
  CHILD_CHECK(to_ac(OBJ_BRIDGE_PORT, nullptr, &ac, nullptr) == ERR_ARG_OR_STATE);
  CHILD_CHECK(to_ac(OBJ_BRIDGE_PORT, p.obj, nullptr, nullptr) == ERR_ARG_OR_STATE);
  CHILD_CHECK(to_ac(OBJ_BRIDGE_PORT, bare, &ac, nullptr) == ERR_ARG_OR_STATE && ac == nullptr);
  const auto t660 = l2test::points("dnx-l2fib/vpls/errors", 660);
  CHILD_CHECK(t660.size() == 1 && t660[0].words == (std::vector<uint64_t>{ACT_BIND, OBJ_BRIDGE_PORT, 0x6002, 3,
                                                                         L2FIB_ERR_NOT_FOUND, L2FIB_ERR_NOT_FOUND}));
  l2::driver_stop();
  return 0;
}

// ---- The flood list ----

using update_fn = uint32_t (*)(dnx_l2fib_brg_ctx_type *, dnx_l2fib_ac_ctx_type *, dnx_l2fib_pw_ctx_type *,
                               dnx_l2fib_bport_ctx_type *, uint32_t, uint32_t);
using ole_fn = uint32_t (*)(dnx_l2fib_brg_ctx_type *, dnx_l2fib_bport_ctx_type *, uint32_t, uint32_t, uint32_t,
                            uint32_t, dpa_pm_ifh_rec, uint32_t);

// A flood entry as the bridge code copies it: the 32-bit words at 8 (interface), 12 (bundle parent), 16 (unit word),
// 28 (l2intf key), 32 (l2port key), 40 (PW XID), 44 (PW encap id).
struct entry_view {
  uint32_t ifh, parent, unit, l2intf, l2port, xid, encap;
  bool operator==(const entry_view &) const = default;
};
std::vector<entry_view> listed(const dnx_l2fib_brg_ctx_type *brg) {
  std::vector<entry_view> out;
  for (const void *e = queue_get_next(&brg->flood, nullptr); e != nullptr; e = queue_get_next(&brg->flood, e)) {
    auto w = [e](size_t off) {
      uint32_t v;
      std::memcpy(&v, static_cast<const uint8_t *>(e) + off, 4);
      return v;
    };
    out.push_back({w(8), w(12), w(16), w(28), w(32), w(40), w(44)});
  }
  if (out.size() != brg->flood.count) out.push_back({~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u});  // a broken count
  return out;
}
// Empties a list as the bridge code does when the bridge goes.
void drain(dnx_l2fib_brg_ctx_type *brg) {
  while (void *e = queue_dequeue(&brg->flood)) std::free(e);
}

dpa_pm_ifh_rec mapped(uint32_t port, uint32_t sub, uint32_t bundle, uint32_t node, uint8_t unit) {
  dpa_pm_ifh_rec m{};
  m.port_key = port;
  m.sub_ifh = sub;
  m.bundle_ifh = bundle;
  m.node_id = node;
  m.unit = unit;
  return m;
}

// The core's load-balance hash: FNV-1a over the key's bytes, folded to 16 bits.
uint32_t lb_hash(const uint32_t (&key)[3]) {
  uint32_t h = 2166136261u;
  const auto *b = reinterpret_cast<const uint8_t *>(key);
  for (size_t i = 0; i < sizeof key; i++) h = (h ^ b[i]) * 16777619u;
  return (h >> 16) ^ (h & 0xffff);
}

constexpr uint32_t kPwEntry = (1u << 19) | (1u << 20);  // is_pw_ole, pw_type 1
constexpr uint32_t kIsBundle = 1u << 16;

LC_CHILD(vpls_flood_acs) {
  CHILD_CHECK(start());
  auto update = sym<update_fn>("dnx_l2fib_vpls_mcast_update_ac_handler");
  bridge b = make_bridge(1, 21);
  port p = make_port(b, 10, 0x7010);
  auto *ac = pd<dnx_l2fib_ac_ctx_type>(OBJ_AC, p.seg);
  ac->ac_ifh = 0x7001;
  const uint32_t me = l2fib_my_nodeid();
  dpa_pm_ifh_rec m = mapped(0x7000, 0x7001, 0, me, 3);
  CHILD_CHECK(hostos_portmapper_set(0x7001, &m) == 0);
  const entry_view local{0x7001, 0, 3, 0x7001, 0x7000, 0, 0};

  // An AC of this node: listed with the mapper's fields. A second BIND lists it twice; MODIFY finds it there.
  CHILD_CHECK(update(b.ctx, ac, nullptr, p.ctx, ACT_BIND, 31) == 0);
  CHILD_CHECK(listed(b.ctx) == (std::vector<entry_view>{local}));
  CHILD_CHECK(update(b.ctx, ac, nullptr, p.ctx, ACT_BIND, 32) == 0 && listed(b.ctx).size() == 2);
  CHILD_CHECK(update(b.ctx, ac, nullptr, p.ctx, ACT_MODIFY, 1) == 0 && listed(b.ctx).size() == 2);
  // CREATE adds nothing; DELETE and UNBIND each take one entry of the port.
  CHILD_CHECK(update(b.ctx, ac, nullptr, p.ctx, ACT_CREATE, 1) == 0 && listed(b.ctx).size() == 2);
  CHILD_CHECK(update(b.ctx, ac, nullptr, p.ctx, ACT_DELETE, 1) == 0 && listed(b.ctx).size() == 1);
  CHILD_CHECK(update(b.ctx, ac, nullptr, p.ctx, ACT_UNBIND, 1) == 0 && listed(b.ctx).empty());
  const auto updates = l2test::points(kEvents, 1242);
  CHILD_CHECK(updates.size() == 6 && updates.back().words == (std::vector<uint64_t>{ACT_UNBIND, 0x7001, 0, 0x7010,
                                                                                     b.ctx->pool_index, 0}));
  // Only the two adds created an entry, each with its transaction.
  const auto created = l2test::points(kEvents, 619);
  CHILD_CHECK(created.size() == 2 && created[0].words == (std::vector<uint64_t>{0, 31}) &&
              created[1].words == (std::vector<uint64_t>{0, 32}));
  // A port interface mapped without a sub-interface: its own handle is the l2port key.
  m = mapped(0x7000, 0, 0, me, 1);
  CHILD_CHECK(hostos_portmapper_set(0x7001, &m) == 0);
  CHILD_CHECK(update(b.ctx, ac, nullptr, p.ctx, ACT_BIND, 1) == 0);
  CHILD_CHECK(listed(b.ctx) == (std::vector<entry_view>{{0x7001, 0, 1, 0x7001, 0x7001, 0, 0}}));
  drain(b.ctx);
  // An AC of another node, and one the mapper does not know: nothing.
  m = mapped(0x7000, 0x7001, 0, me + 0x100, 3);
  CHILD_CHECK(hostos_portmapper_set(0x7001, &m) == 0);
  CHILD_CHECK(update(b.ctx, ac, nullptr, p.ctx, ACT_BIND, 1) == 0 && listed(b.ctx).empty());
  ac->ac_ifh = 0x7999;
  CHILD_CHECK(update(b.ctx, ac, nullptr, p.ctx, ACT_BIND, 1) == 0 && listed(b.ctx).empty());

  // A bundle AC: the member its hash picks, with the member's NPU; the bundle's handle keys the entry.
  ac->ac_ifh = 0x8001;
  m = mapped(0x8000, 0x8001, 0x8000, me + 0x100, 0);
  CHILD_CHECK(hostos_portmapper_set(0x8001, &m) == 0);
  l2::add_bundle(0x8000, 1, {{0x81a1, 5, true}, {0x81a2, 6, true}, {0x81a3, 7, false}});
  const uint32_t hash = lb_hash({21, 0x7010, 0x8001});
  const uint32_t member = hash % 2 == 0 ? 0x81a1 : 0x81a2, npu = hash % 2 == 0 ? 5 : 6;
  CHILD_CHECK(update(b.ctx, ac, nullptr, p.ctx, ACT_BIND, 1) == 0);
  const entry_view bundled{member, 0, npu | kIsBundle, 0x8001, member, 0, 0};
  CHILD_CHECK(listed(b.ctx) == (std::vector<entry_view>{bundled}));
  // MODIFY replaces it; UNBIND removes it.
  CHILD_CHECK(update(b.ctx, ac, nullptr, p.ctx, ACT_MODIFY, 1) == 0);
  CHILD_CHECK(listed(b.ctx) == (std::vector<entry_view>{bundled}));
  CHILD_CHECK(update(b.ctx, ac, nullptr, p.ctx, ACT_UNBIND, 1) == 0 && listed(b.ctx).empty());
  // A bundle without a member on this card lists nothing and says why.
  l2::set_bundle_members(0x8000, {{0x81a3, 7, false}});
  CHILD_CHECK(update(b.ctx, ac, nullptr, p.ctx, ACT_BIND, 1) == L2FIB_ERR_NOT_FOUND && listed(b.ctx).empty());

  // Without a bridge context: refused, traced.
  CHILD_CHECK(update(nullptr, ac, nullptr, p.ctx, ACT_BIND, 1) == ERR_ARG_OR_STATE);
  CHILD_CHECK(l2test::points("dnx-l2fib/vpls/errors", 1232).size() == 1);
  CHILD_CHECK(update(b.ctx, nullptr, nullptr, p.ctx, ACT_BIND, 1) == 0 && listed(b.ctx).empty());
  l2::driver_stop();
  return 0;
}

LC_CHILD(vpls_flood_pws) {
  CHILD_CHECK(start());
  syslog_ctl_set_rate_limit(0);
  auto update = sym<update_fn>("dnx_l2fib_vpls_mcast_update_ac_handler");
  auto ole = sym<ole_fn>("dnx_l2fib_vpls_mcast_ole_handler");
  auto remove_pw = sym<void (*)(dnx_l2fib_brg_ctx_type *, uint32_t, uint32_t)>("dnx_l2fib_vpls_mcast_remove_pw");
  bridge b = make_bridge(1, 22);
  port p = make_port(b, 10, 0x7020, OBJ_ATOM);
  auto *pw = pd<dnx_l2fib_pw_ctx_type>(OBJ_ATOM, p.seg);
  pw->xid = 0x80001234;
  const entry_view pw_entry{0, 0, kPwEntry, 0, 0, 0x80001234, 0};
  CHILD_CHECK(put_global("bvi_mcast_l3l2_2_pass", 1) == 0);

  // Listed only with a BVI, no snooping and two-pass BVI multicast.
  CHILD_CHECK(update(b.ctx, nullptr, pw, p.ctx, ACT_BIND, 1) == 0 && listed(b.ctx).empty());
  b.ctx->feature.head.flags_b = B(25);
  CHILD_CHECK(put_global("bvi_mcast_l3l2_2_pass", 2) == 0);
  CHILD_CHECK(update(b.ctx, nullptr, pw, p.ctx, ACT_BIND, 1) == 0 && listed(b.ctx).empty());
  CHILD_CHECK(put_global("bvi_mcast_l3l2_2_pass", 1) == 0);
  CHILD_CHECK(update(b.ctx, nullptr, pw, p.ctx, ACT_CREATE, 1) == 0);
  CHILD_CHECK(listed(b.ctx) == (std::vector<entry_view>{pw_entry}));
  // Listed once however often it comes; MODIFY replaces its entry.
  CHILD_CHECK(update(b.ctx, nullptr, pw, p.ctx, ACT_BIND, 1) == 0 && listed(b.ctx).size() == 1);
  CHILD_CHECK(update(b.ctx, nullptr, pw, p.ctx, ACT_MODIFY, 1) == 0);
  CHILD_CHECK(listed(b.ctx) == (std::vector<entry_view>{pw_entry}));

  // With snooping (bit 12 or 17): the message on every call, the list untouched, even by DELETE.
  for (unsigned bit : {12u, 17u}) {
    b.ctx->feature.head.flags_b = B(25) | B(bit);
    syslog_ctl_clear();
    CHILD_CHECK(update(b.ctx, nullptr, pw, p.ctx, ACT_MODIFY, 1) == 0);
    CHILD_CHECK(update(b.ctx, nullptr, pw, p.ctx, ACT_DELETE, 1) == 0);
    CHILD_CHECK(listed(b.ctx) == (std::vector<entry_view>{pw_entry}));
    CHILD_CHECK(syslog_ctl_count() == 2);
    syslog_ctl_msg msg{};
    CHILD_CHECK(syslog_ctl_get(1, &msg) == 0 && std::strcmp(msg.mnemonic, "IRB_PW_MCAST_UNSUPPORTED_CASES") == 0);
    CHILD_CHECK(msg.severity == 6 && std::string(msg.text).find("BD-ID:[22], PW-XID:(80001234), VPLS IRB PW") == 0);
  }
  b.ctx->feature.head.flags_b = B(25);
  CHILD_CHECK(update(b.ctx, nullptr, pw, p.ctx, ACT_DELETE, 1) == 0 && listed(b.ctx).empty());

  // A PW listed twice (through a bundle's member) goes with one removal; other entries stay.
  l2::add_bundle(0x9000, 1, {{0x91a1, 2, true}});
  const dpa_pm_ifh_rec bundle_map = mapped(0x9000, 0x9001, 0x9000, 0, 0);
  CHILD_CHECK(ole(b.ctx, p.ctx, ACT_BIND, 0x9001, 1, 0, bundle_map, 0) == 0);
  CHILD_CHECK(ole(b.ctx, p.ctx, ACT_BIND, 0x9001, 2, 0x55, bundle_map, 9) == 0);
  CHILD_CHECK(ole(b.ctx, p.ctx, ACT_BIND, 0x9001, 2, 0x55, bundle_map, 9) == 0);
  const entry_view bundle_pw{0x91a1, 0, 2 | kIsBundle | kPwEntry, 0x9001, 0x91a1, 0x55, 9};
  CHILD_CHECK(listed(b.ctx) ==
              (std::vector<entry_view>{{0x91a1, 0, 2 | kIsBundle, 0x9001, 0x91a1, 0, 0}, bundle_pw, bundle_pw}));
  remove_pw(b.ctx, 1, 0x55);
  CHILD_CHECK(listed(b.ctx) == (std::vector<entry_view>{{0x91a1, 0, 2 | kIsBundle, 0x9001, 0x91a1, 0, 0}}));
  drain(b.ctx);

  // The list holds 100 entries: the 101st is refused, traced, and the list stays.
  const dpa_pm_ifh_rec here = mapped(0xa000, 0, 0, l2fib_my_nodeid(), 0);
  for (uint32_t i = 0; i < 100; i++) CHILD_CHECK(ole(b.ctx, p.ctx, ACT_BIND, 0xa000 + i, 1, 0, here, 0) == 0);
  CHILD_CHECK(ole(b.ctx, p.ctx, ACT_BIND, 0xa100, 1, 0, here, 0) == ERR_RANGE);
  CHILD_CHECK(ole(b.ctx, p.ctx, ACT_BIND, 0xa101, 2, 0x66, here, 0) == ERR_RANGE);
  const auto all = listed(b.ctx);
  CHILD_CHECK(all.size() == 100 && all.front().ifh == 0xa000 && all.back().ifh == 0xa063);
  const auto full = l2test::points("dnx-l2fib/vpls/errors", 1231);
  CHILD_CHECK(full.size() == 2 && full[0].words == (std::vector<uint64_t>{22, 0xa100, 0, 100}));
  drain(b.ctx);
  l2::driver_stop();
  return 0;
}

// ---- XID updates ----

using xid_fn = uint32_t (*)(void *, dnx_l2fib_common_ctx_type *, uint32_t, dnx_l2fib_bport_ctx_type *, void **,
                            void **);

struct slot_hit {
  char slot;
  uint32_t type, action;
  std::vector<uint8_t> record;
};
std::vector<slot_hit> g_hits;
uint32_t g_slot_rc = 0;
uint32_t record_ac(void *, dnx_l2fib_common_ctx_type *, uint32_t type, uint32_t action, void *rec) {
  const auto *b = static_cast<const uint8_t *>(rec);
  g_hits.push_back({'a', type, action, {b, b + 64}});
  return g_slot_rc;
}
uint32_t record_pw(void *, dnx_l2fib_common_ctx_type *, uint32_t type, uint32_t action, void *rec) {
  const auto *b = static_cast<const uint8_t *>(rec);
  g_hits.push_back({'p', type, action, {b, b + 64}});
  return g_slot_rc;
}

LC_CHILD(vpls_xid_updates) {
  CHILD_CHECK(start());
  auto upd = sym<xid_fn>("dnx_l2fib_vpls_update_l2mc_xid");
  dnx_l2fib_common_ctx_type *ctx = &dnx_l2fib_global_ctx;
  l2fib_slot_fn *snoop = l2fib_service_record(ctx, L2FIB_SVC_SNOOP);
  const l2fib_handler_fn real_ac = l2fib_slot_ac_handler(snoop), real_pw = l2fib_slot_pw_handler(snoop);
  CHILD_CHECK(real_ac != nullptr && real_pw != nullptr);
  bridge b = make_bridge(1, 23);
  port p = make_port(b, 10, 0x7030);
  dnx_l2fib_bport_ctx_type &bp = *p.ctx;
  bp.shg = 2;
  bp.new_npu_mask = 0x3;
  bp.old_npu_mask = 0x1;
  bp.new_slots[0] = 0x11;
  bp.new_slots[1] = 0x22;
  bp.old_slots[0] = 0x33;
  bp.old_slots[1] = 0x44;
  bp.lb_option = 4;
  bp.trans_id = 71;
  void *bp_obj = p.obj, *brg_obj = b.obj;

  // A missing argument: refused, with the action and the port's XID and transaction.
  CHILD_CHECK(upd(nullptr, ctx, ACT_MODIFY, &bp, nullptr, &brg_obj) == ERR_ARG_OR_STATE);
  CHILD_CHECK(upd(nullptr, ctx, ACT_BIND, nullptr, &bp_obj, &brg_obj) == ERR_ARG_OR_STATE);
  const uint64_t refused = ERR_ARG_OR_STATE;
  const auto t629 = l2test::points(kErrors, 629);
  CHILD_CHECK(t629.size() == 2 &&
              t629[0].words == (std::vector<uint64_t>{ACT_MODIFY, 0, 0x7030, refused, refused, 0, 71}) &&
              t629[1].words == (std::vector<uint64_t>{ACT_BIND, 0, 0, refused, refused, 0, 0}));
  // No parent interface: nothing to tell.
  bp.flags = BP_F_PW;
  CHILD_CHECK(upd(nullptr, ctx, ACT_MODIFY, &bp, &bp_obj, &brg_obj) == 0);
  bp.parent_ifh = 0xc000;

  // The real slot of the snooping service takes the record: it reads the bridge through the handle it carries.
  const feature_block none{};
  const struct {
    void *data;
    uint32_t len, pad;
  } desc{nullptr, 0, 0};
  l2::builder::set32(b.obj, 94, 0);
  l2::builder::set_block(b.obj, 104, &desc, sizeof desc);
  l2::builder::set_block(b.obj, 140, &none, sizeof none);
  for (uint32_t f = 167; f < 170; f++) l2::builder::set_pointer(b.obj, f, nullptr);
  CHILD_CHECK(upd(nullptr, ctx, ACT_MODIFY, &bp, &bp_obj, &brg_obj) == 0);
  void *bare = l2::builder::object(OBJ_BRIDGE, 2);
  CHILD_CHECK(upd(nullptr, ctx, ACT_MODIFY, &bp, &bp_obj, &bare) == L2FIB_ERR_NOT_FOUND);
  const auto slot_failed = l2test::points(kErrors, 1248);
  CHILD_CHECK(slot_failed.size() == 1 &&
              slot_failed[0].words ==
                  (std::vector<uint64_t>{0x7030, ACT_MODIFY, L2FIB_ERR_NOT_FOUND, L2FIB_ERR_NOT_FOUND}));

  // Which slot each kind of port reaches, and the record byte for byte.
  l2fib_set_slot_ac_handler(snoop, record_ac);
  l2fib_set_slot_pw_handler(snoop, record_pw);
  std::vector<uint8_t> want(64, 0);
  const uint32_t head[] = {1, 1, 0x7030, 23, 2};
  std::memcpy(want.data(), head, sizeof head);
  const uint16_t npus[] = {0x3, 0x1};
  std::memcpy(want.data() + 20, npus, sizeof npus);
  const uint32_t slots[] = {0x11, 0x22, 0x33, 0x44, 4};
  std::memcpy(want.data() + 24, slots, sizeof slots);
  std::memcpy(want.data() + 48, &brg_obj, 8);
  std::memcpy(want.data() + 56, &bp_obj, 8);
  // Without any bundle the bundle database is absent: a bundle port tells nothing.
  bp.flags = BP_F_BUNDLE;
  CHILD_CHECK(upd(nullptr, ctx, ACT_BIND, &bp, &bp_obj, &brg_obj) == 0 && g_hits.empty());
  CHILD_CHECK(l2test::points("dnx-l2fib/vpls/events", 1245).size() == 1);
  // A bundle whose last member left tells nothing either.
  l2::add_bundle(0xc000, 1, {{0xc101, 0, true}});
  l2::set_bundle_members(0xc000, {});
  CHILD_CHECK(upd(nullptr, ctx, ACT_BIND, &bp, &bp_obj, &brg_obj) == 0 && g_hits.empty());
  l2::set_bundle_members(0xc000, {{0xc101, 0, true}});
  const struct {
    uint64_t flags;
    char slot;
  } rows[] = {{BP_F_PW, 'p'},       {BP_F_PW | BP_F_BUNDLE, 'p'}, {BP_F_BUNDLE, 'a'},
              {BP_F_SHG_CHANGED, 'a'}, {BP_F_PWHE, 'a'},            {BP_F_LOCAL_PHY, 0}};
  for (const auto &r : rows) {
    g_hits.clear();
    bp.flags = r.flags;
    CHILD_CHECK(upd(nullptr, ctx, ACT_UNBIND, &bp, &bp_obj, &brg_obj) == 0);
    if (r.slot == 0) {
      CHILD_CHECK(g_hits.empty());
      continue;
    }
    CHILD_CHECK(g_hits.size() == 1 && g_hits[0].slot == r.slot && g_hits[0].type == OBJ_BRIDGE_PORT &&
                g_hits[0].action == ACT_UNBIND && g_hits[0].record == want);
  }
  // A bundle port whose bundle is unknown: the code; a slot's failure: returned; an empty slot: refused.
  bp.flags = BP_F_BUNDLE;
  bp.parent_ifh = 0xc999;
  CHILD_CHECK(upd(nullptr, ctx, ACT_BIND, &bp, &bp_obj, &brg_obj) == L2FIB_ERR_NOT_FOUND);
  bp.parent_ifh = 0xc000;
  g_slot_rc = kInjected;
  CHILD_CHECK(upd(nullptr, ctx, ACT_BIND, &bp, &bp_obj, &brg_obj) == kInjected);
  l2fib_set_slot_ac_handler(snoop, nullptr);
  CHILD_CHECK(upd(nullptr, ctx, ACT_BIND, &bp, &bp_obj, &brg_obj) == ERR_ARG_OR_STATE);
  CHILD_CHECK(l2test::points("dnx-l2fib/vpls/errors", 1247).size() == 1);
  l2fib_set_slot_ac_handler(snoop, real_ac);
  l2fib_set_slot_pw_handler(snoop, real_pw);

  // The point-to-multipoint tree entries do nothing, whatever they are given.
  const size_t logged = hal::log().size();
  for (const char *name : {"dnx_l2fib_vpls_l2mcast_ptree_nhop_notify", "dnx_l2fib_vpls_l2mcast_ptree_label_notify",
                           "dnx_l2fib_vpls_l2mcast_ptree_nhop_query", "dnx_l2fib_vpls_l2mcast_ptree_query"}) {
    auto fn = sym<l2fib_handler_fn>(name);
    CHILD_CHECK(fn(nullptr, nullptr, 0, 0, nullptr) == 0 && fn(&bp, ctx, OBJ_P2MP_PTREE, 99, b.obj) == 0);
  }
  CHILD_CHECK(hal::log().size() == logged);
  l2::driver_stop();
  return 0;
}

// ---- The rows as the trace show program prints them ----

// A BIND's FECs, a storm-control walk over a port without its context, a bridge profile added and removed, an AC
// listed, refusals of a storm-control call and an XID update: the lines read as worked out from the inputs.
LC_CHILD(vpls_rows_show_decoded) {
  CHILD_CHECK(start());
  auto [b, p] = make_bvi_bridge(31);
  b.ctx->trans_id = 41;
  auto *ac = pd<dnx_l2fib_ac_ctx_type>(OBJ_AC, p.seg);
  ac->ac_ifh = 0x4001;
  ac->hw_info = 1;
  ac->hw[0].sys_port_id = 0x777;
  int rec = 0;
  CHILD_CHECK(sym<fecs_fn>("dnx_l2fib_vpls_bport_af_fecs")(ACT_BIND, b.ctx, ac, p.ctx, &rec, nullptr, p.obj) == 0);

  void *empty = l2::builder::object(OBJ_BRIDGE_PORT, 30);
  l2::builder::seg1(empty, l2::builder::object(OBJ_AC, 31));
  l2::builder::empty_pd(empty);
  l2::builder::set32(empty, 111, 0x6003);
  walk_rec w{};
  w.bridge = b.ctx;
  w.action = 3;
  uint32_t answer = 0;
  auto walker = sym<walker_fn>("dnx_l2fib_vpls_bp_sc_walker");
  CHILD_CHECK(walker(OBJ_BRIDGE_PORT, empty, &w, &answer) == 0 && answer == 2);

  auto sc = sym<sc_bridge_fn>("dnx_l2fib_storm_control_bridge_handler");
  const feature_block fb = sc_block(B(1), 0, 300, 0);
  CHILD_CHECK(sc(nullptr, &fb, b.ctx, b.obj, ACT_CREATE) == 0 && sc(nullptr, &fb, b.ctx, b.obj, ACT_DELETE) == 0);
  CHILD_CHECK(sc(nullptr, nullptr, b.ctx, b.obj, ACT_MODIFY) == ERR_ARG_OR_STATE);

  dpa_pm_ifh_rec m = mapped(0x4000, 0x4001, 0, l2fib_my_nodeid(), 1);
  CHILD_CHECK(hostos_portmapper_set(0x4001, &m) == 0);
  CHILD_CHECK(sym<update_fn>("dnx_l2fib_vpls_mcast_update_ac_handler")(b.ctx, ac, nullptr, p.ctx, ACT_BIND, 57) == 0);
  void *brg_obj = b.obj;
  CHILD_CHECK(sym<xid_fn>("dnx_l2fib_vpls_update_l2mc_xid")(nullptr, &dnx_l2fib_global_ctx, ACT_MODIFY, p.ctx,
                                                             nullptr, &brg_obj) == ERR_ARG_OR_STATE);
  drain(b.ctx);
  l2::driver_stop();

  const lctest::ProgramRun run =
      lctest::run_program(L2TRACEDUMP_PATH, {"-i", "0/0/CPU0", "-3", "-R", "-E", "-T", "-C"});
  CHILD_CHECK(run.status == 0 && run.err.empty());
  char handle[160], ctx[160];
  std::snprintf(handle, sizeof handle, "TP414,vpls_bport_af_fec_ipv4,done,handle,0x%zx,trans_id,55\n",
                static_cast<size_t>(reinterpret_cast<uintptr_t>(p.obj)));
  // The platform's codes of the L2 libraries have no text in the show program.
  std::snprintf(ctx, sizeof ctx,
                "TP500,storm_control_bridge_action,error,ctx not found,ctx,%p,rc,%d,unknown error 0x%x,trans_id,41,\n",
                static_cast<void *>(b.ctx), static_cast<int>(ERR_ARG_OR_STATE), ERR_ARG_OR_STATE);
  const std::string want[] = {
      handle,
      "TP415,vpls_bport_af_fec_ipv6,done,parent_ifh,0x4000,bp_ifh,0x4001,trans_id,55\n",
      "TP416,vpls_bport_vpls_bport_af_fecs,programmed,prev_action,BIND,msti_id,0,vsi,4105,dpa_trans_id,0,"
      "trans_id,55\n",
      "TP498,vpls_bp_sc_walker,walk callback failed,dnx_l2fib_vpls_upd_bp_walker,xid,0x6003,rc,1264760320,unknown "
      "error 0x4b62b600,trans_id,41\n",
      "TP502,storm_control_bridge_action done,bd_id,31,action,CREATE,trans_id,41\n",
      "TP496,vpls_bp_sc_walker,delete\n",
      "TP502,storm_control_bridge_action done,bd_id,31,action,DELETE,trans_id,41\n",
      ctx,
      "TP619,vpls_mcast_update_ac_handler,create,dpa_trans_id,0,trans_id,57\n",
      "TP629,vpls_update_l2mc_xid,error,null pd context,prev_action,MODIFY,pw_xid,0x0,xid,0x3000,rc,1264748544,"
      "unknown error 0x4b628800,dpa_trans_id,0,trans_id,55\n",
  };
  for (const std::string &line : want) {
    if (run.out.find(line) == std::string::npos)
      std::fprintf(stderr, "missing: %s\nout:\n%s", line.c_str(), run.out.c_str());
    CHILD_CHECK(run.out.find(line) != std::string::npos);
  }
  // Raw lines are the writer-only points' alone: past the decoder's last row (1138), such as the reader thread's
  // give-up when the card has no OLP interface.
  for (size_t at = run.out.find(": id 0x"); at != std::string::npos; at = run.out.find(": id 0x", at + 1))
    CHILD_CHECK((std::stoull(run.out.substr(at + 5, 18), nullptr, 16) & 0xffffffffu) > 1138);
  return 0;
}

}  // namespace vpls_bridging_test

class L2VplsBridging : public lctest::HostosTest {};
TEST_F(L2VplsBridging, FloodMembershipPerLineCard) { EXPECT_EQ(0, lctest::run_child("vpls_lc_members")); }
TEST_F(L2VplsBridging, FloodMembershipEverySlotAndGroup) {
  EXPECT_EQ(0, lctest::run_child("vpls_lc_members_all_slots"));
}
TEST_F(L2VplsBridging, BviFecsByActionProtectionAndSystemPort) { EXPECT_EQ(0, lctest::run_child("vpls_bvi_fecs")); }
TEST_F(L2VplsBridging, BviModeTwoLeavesFecsAlone) { EXPECT_EQ(0, lctest::run_child("vpls_bvi_fecs_mode2")); }
TEST_F(L2VplsBridging, PortStormControlDecisionTable) { EXPECT_EQ(0, lctest::run_child("vpls_sc_port")); }
TEST_F(L2VplsBridging, BridgeStormControlAndItsPorts) { EXPECT_EQ(0, lctest::run_child("vpls_sc_bridge")); }
TEST_F(L2VplsBridging, StormControlWalkerAndAcLookup) { EXPECT_EQ(0, lctest::run_child("vpls_sc_walker")); }
TEST_F(L2VplsBridging, FloodListOfAttachmentCircuits) { EXPECT_EQ(0, lctest::run_child("vpls_flood_acs")); }
TEST_F(L2VplsBridging, FloodListOfPseudowiresAndItsLimit) { EXPECT_EQ(0, lctest::run_child("vpls_flood_pws")); }
TEST_F(L2VplsBridging, XidUpdatesToTheSnoopingSlots) { EXPECT_EQ(0, lctest::run_child("vpls_xid_updates")); }
TEST_F(L2VplsBridging, RowsShowInTheDecodersWords) { EXPECT_EQ(0, lctest::run_child("vpls_rows_show_decoded")); }
