// The bridge handler through the core driver's BRIDGE and bridge-show slots, with the building blocks, snooping
// and engine libraries behind it: contexts, hardware calls, pool entries, flush messages, the card-wide ageing
// time and its pulse timer on the virtual clock, and the resync walks. One process per scenario.
#include <pthread.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "hostos/clock/clock.h"
#include "hostos/platform/platform_ctl.h"
#include "hostos/procmgr/procmgr_ctl.h"
#include "hostos/sim/l2fib/l2fib_ctl.h"
#include "hostos/sim/l2hal/l2hal_ctl.h"
#include "hostos/syslog/syslog_ctl.h"
#include "l2fib/l2fib_bridge.h"
#include "l2fib/l2fib_ctx.h"
#include "l2fib/l2fib_types.h"
#include "l2fib_child.h"
#include "tests/support/hostos_test.h"

namespace vpls_bridge_test {

namespace l2 = hostos::l2fib;
namespace hal = hostos::l2hal;
using namespace l2fib;
using l2test::sym;

constexpr uint32_t kInjected = 0x4b62f000u;
constexpr unsigned kBridgeSlot = 6, kBridgeShowSlot = 28;
const char *const kEvents = "dnx-l2fib/vpls/events";
const char *const kErrors = "dnx-l2fib/vpls/errors";

bool start() { return l2test::start_driver(); }

// A bridge as the core holds it: its PI fields and the records they point to, kept alive by the test.
struct pi_bridge {
  void *obj = nullptr;
  uint32_t bd = 0;
  uint32_t mode = 0;
  uint32_t field95 = 0;
  flood_group_rec fg{};
  flood_group_data fgd{&fg, sizeof(flood_group_rec)};
  bvi_info bvi{0xb100, 0x40, 7};
  feature_block fb{};
  void put() const {
    l2::builder::set32(obj, 1, 1);
    l2::builder::set32(obj, 94, bd);
    l2::builder::set32(obj, 95, field95);
    l2::builder::set32(obj, 96, 0x96);
    l2::builder::set32(obj, 97, mode);
    for (uint32_t f : {98u, 99u, 100u, 103u, 143u, 107u}) l2::builder::set32(obj, f, f);
    l2::builder::set_block(obj, 140, &fb, sizeof fb);
    l2::builder::set_pointer(obj, 104, &fgd);
    l2::builder::set_pointer(obj, kBridgeBviField, &bvi);
  }
  dnx_l2fib_brg_ctx_type *ctx() const {
    dnx_l2fib_brg_ctx_type *c = nullptr;
    return l2fib_access_field(OBJ_BRIDGE, obj, 0, &c) == 0 ? c : nullptr;
  }
  uint32_t call(uint32_t action) const {
    put();
    return l2::driver_call(L2FIB_SVC_VPLS, kBridgeSlot, OBJ_BRIDGE, action, obj);
  }
};

std::unique_ptr<pi_bridge> make_bridge(uint32_t id, uint32_t bd, uint32_t aging, uint64_t flags_b = 0,
                                       uint32_t flags_a = 0) {
  auto b = std::make_unique<pi_bridge>();
  b->obj = l2::builder::object(OBJ_BRIDGE, id);
  b->bd = bd;
  b->fg = {0, 0, 0x700 + bd, {bd * 10 + 1, bd * 10 + 2, bd * 10 + 3, bd * 10 + 4, bd * 10 + 5}};
  b->fb.head.word[2] = aging;
  b->fb.head.flags_a = flags_a;
  b->fb.head.flags_b = flags_b;
  return b;
}

size_t n_calls(const char *name) { return hal::calls(name).size(); }
uint32_t word_at(const std::vector<uint8_t> &bytes, size_t off) {
  uint32_t v = 0;
  std::memcpy(&v, bytes.data() + off, 4);
  return v;
}
std::vector<uint64_t> last_words(const char *buffer, uint32_t point) {
  const auto r = l2test::points(buffer, point);
  return r.empty() ? std::vector<uint64_t>{} : r.back().words;
}

// ---- CREATE ----

LC_CHILD(vpls_brg_create) {
  CHILD_CHECK(start());
  auto b = make_bridge(1, 7, 300, FB_BVI | FB_EVPN_UU_DISABLED | FB_BIT43, FA_BIT2 | FA_UU_FLOOD_DISABLED | FA_BIT19);
  b->mode = 2;
  CHILD_CHECK(b->call(ACT_CREATE) == 0);
  const dnx_l2fib_brg_ctx_type &c = *b->ctx();
  CHILD_CHECK(c.valid == 1 && c.state == kStateCreated && c.bridge_id == 7 && c.vsi == 0x707);
  CHILD_CHECK(c.fg1 == 71 && c.fg2 == 72 && c.fg3 == 73 && c.fg4 == 74 && c.fg5 == 75 && c.flood_mode == 0);
  CHILD_CHECK(c.sc_profile_word == 0xffffffffu && c.spare == 0 && c.aging16 == 300 && c.field96 == 0x96);
  CHILD_CHECK(c.bvi_ifh == 0xb100 && c.bvi_lif == 0x40 && c.bvi_word == 7 && c.bvi_glif == 0x40 + 0x7fff);
  // Flags B 42 and 43, A 2 and 19 copied; flooding disabled stores both of A's bits; EVPN flooding is off (B 35).
  const uint32_t want = BRG_F_EVPN_UU_DISABLED | BRG_F_FEAT_B_43 | BRG_F_FEAT_A_2_3 | BRG_F_FLOOD_DISABLED |
                        BRG_F_FEAT_A_19 | BRG_F_EVPN_FLOOD_DISABLED | BRG_F_MODE_9 | BRG_F_MODE_10;
  CHILD_CHECK(c.flags == want);
  CHILD_CHECK((c.feature.head.flags_a & FA_FLOOD_DISABLED) == FA_FLOOD_DISABLED);
  CHILD_CHECK(n_calls("dnx_l2fib_hal_vpls_brg_create") == 1);
  CHILD_CHECK(c.pool_allocated == 1 && c.pool_index != 0 && c.flood.count == 0);
  CHILD_CHECK(last_words(kEvents, 476) ==
              (std::vector<uint64_t>{OBJ_BRIDGE, 7, c.pool_index, 1, 71, c.trans_id}));
  CHILD_CHECK(last_words(kErrors, 494) == (std::vector<uint64_t>{c.pool_index, 7, 1, ACT_CREATE, c.trans_id}));
  // EVPN unknown unicast also from A 9 with mode 2, never with mode 1.
  for (uint32_t mode : {1u, 2u}) {
    auto m = make_bridge(10 + mode, 20 + mode, 0, 0, FA_MAC_LIMIT_LEARN_DISABLE);
    m->mode = mode;
    CHILD_CHECK(m->call(ACT_CREATE) == 0);
    CHILD_CHECK(((m->ctx()->flags & BRG_F_EVPN_UU_DISABLED) != 0) == (mode == 2));
    CHILD_CHECK((m->ctx()->flags & BRG_F_MAC_LIMIT_LEARN_DISABLE) != 0);
  }
  l2::driver_stop();
  return 0;
}

// Each way a CREATE ends early, and what it leaves.
LC_CHILD(vpls_brg_create_failures) {
  CHILD_CHECK(start());
  // A PI field that cannot be read.
  auto a = make_bridge(1, 1, 0);
  a->put();
  CHILD_CHECK(hostos_l2fib_ctl_fail(HOSTOS_L2FIB_OP_FIELD, (uint64_t{OBJ_BRIDGE} << 32) | 143, kInjected, 0, 1) == 0);
  CHILD_CHECK(a->call(ACT_CREATE) == kInjected);
  CHILD_CHECK(last_words(kErrors, 468).at(0) == 143 && a->ctx()->valid == 0);
  // No context yet.
  auto n = make_bridge(2, 2, 0);
  l2::builder::empty_pd(n->obj);
  CHILD_CHECK(n->call(ACT_CREATE) == ERR_NO_BRIDGE_CTX && l2test::points(kErrors, 469).size() == 1);
  // No flood-group data: no descriptor, or one without a record.
  auto f = make_bridge(3, 3, 0);
  f->put();
  l2::builder::set_pointer(f->obj, 104, nullptr);
  CHILD_CHECK(l2::driver_call(L2FIB_SVC_VPLS, kBridgeSlot, OBJ_BRIDGE, ACT_CREATE, f->obj) == ERR_NO_FLOOD_GROUP);
  f->fgd.rec = nullptr;
  CHILD_CHECK(f->call(ACT_CREATE) == ERR_NO_FLOOD_GROUP);
  CHILD_CHECK(last_words(kEvents, 470) ==
              (std::vector<uint64_t>{ACT_CREATE, 3, reinterpret_cast<uint64_t>(&f->fgd), 0, sizeof(flood_group_rec),
                                     0}));
  CHILD_CHECK(f->ctx()->valid == 0);
  // The hardware refuses: valid, not created, nothing after it.
  auto h = make_bridge(4, 4, 0);
  h->put();
  hal::script_key("dnx_l2fib_hal_vpls_brg_create", h->ctx(), kInjected);
  CHILD_CHECK(h->call(ACT_CREATE) == kInjected);
  CHILD_CHECK(h->ctx()->valid == 1 && h->ctx()->state == kStateNone && h->ctx()->pool_allocated == 0);
  // The pool has no room for the OLE summary: the bridge stays created and the pool's error is the answer.
  auto p = make_bridge(5, 5, 0);
  CHILD_CHECK(hostos_l2fib_ctl_fail(HOSTOS_L2FIB_OP_SHM_ALLOC, HOSTOS_CTL_ANY, ENOMEM, 0, 1) == 0);
  const uint32_t rc = p->call(ACT_CREATE);
  const auto t475 = last_words(kEvents, 475);
  CHILD_CHECK(rc != 0 && t475.size() == 3 && t475[2] == rc && t475[1] == 5);
  CHILD_CHECK(p->ctx()->state == kStateCreated && p->ctx()->pool_allocated == 0);
  CHILD_CHECK(n_calls("dnx_l2fib_hal_vpls_brg_create") == 2);
  l2::driver_stop();
  return 0;
}

// ---- MODIFY ----

LC_CHILD(vpls_brg_modify) {
  CHILD_CHECK(start());
  auto b = make_bridge(1, 8, 0);
  CHILD_CHECK(b->call(ACT_CREATE) == 0);
  dnx_l2fib_brg_ctx_type &c = *b->ctx();
  // Another bridge id: only the feature block and the transaction id change.
  dnx_l2fib_brg_ctx_type before = c;
  b->bd = 9;
  b->fb.head.word[2] = 77;
  CHILD_CHECK(b->call(ACT_MODIFY) == ERR_NOT_HANDLED);
  before.feature = c.feature;
  before.trans_id = c.trans_id;
  CHILD_CHECK(std::memcmp(&before, &c, sizeof c) == 0 && c.feature.head.word[2] == 77);
  CHILD_CHECK(last_words(kErrors, 477).at(1) == 9);
  b->bd = 8;

  // Flood mode 0 -> 1: two hardware modifies, the second with the egress flood group.
  b->fg.flood_mode = 1;
  b->fg.fg[4] = 0x55;
  size_t n = n_calls("dnx_l2fib_hal_vpls_brg_modify");
  CHILD_CHECK(b->call(ACT_MODIFY) == 0);
  auto mods = hal::calls("dnx_l2fib_hal_vpls_brg_modify");
  CHILD_CHECK(mods.size() == n + 2);
  CHILD_CHECK(word_at(mods[n].args[0].snapshot, 300) == 85 && word_at(mods[n + 1].args[0].snapshot, 300) == 0x55);
  CHILD_CHECK(c.flood_mode == 1 && (c.flags & BRG_F_FLOOD_MODE_CHANGED) != 0);
  // 1 -> 0: one modify that already carries the egress group.
  b->fg.flood_mode = 0;
  b->fg.fg[4] = 0x66;
  n = n_calls("dnx_l2fib_hal_vpls_brg_modify");
  CHILD_CHECK(b->call(ACT_MODIFY) == 0);
  mods = hal::calls("dnx_l2fib_hal_vpls_brg_modify");
  CHILD_CHECK(mods.size() == n + 1 && word_at(mods[n].args[0].snapshot, 300) == 0x66 && c.flood_mode == 0);

  // A refused modify rolls back the BVI bit, the flood mode and the field-95 flag.
  c.flags &= ~BRG_F_FLOOD_MODE_CHANGED;
  b->fb.head.flags_b = FB_BVI;
  b->fg.flood_mode = 1;
  b->field95 = 1;
  hal::script("dnx_l2fib_hal_vpls_brg_modify", kInjected);
  CHILD_CHECK(b->call(ACT_MODIFY) == kInjected);
  hal::script("dnx_l2fib_hal_vpls_brg_modify", 0);
  CHILD_CHECK((c.feature.head.flags_b & FB_BVI) == 0 && c.flood_mode == 0);
  CHILD_CHECK((c.flags & (BRG_F_FLOOD_MODE_CHANGED | BRG_F_FIELD95)) == 0);
  CHILD_CHECK(last_words(kErrors, 484).at(1) == kInjected);

  // A BVI appearing walks the bridge ports (reason 6); a walk that fails rolls back too.
  void *port = l2::builder::object(OBJ_BRIDGE_PORT, 100);
  l2::builder::parent(port, b->obj);
  b->fg.flood_mode = 0;
  const size_t answers = l2::walk_answers().size();
  CHILD_CHECK(b->call(ACT_MODIFY) == 0);
  CHILD_CHECK(l2::walk_answers().size() == answers + 1 && l2::walk_answers().back() == 2 && c.bvi_ifh == 0xb100);
  b->fb.head.flags_b = 0;
  CHILD_CHECK(hostos_l2fib_ctl_fail(HOSTOS_L2FIB_OP_WALK, OBJ_BRIDGE_PORT, kInjected, 0, 1) == 0);
  CHILD_CHECK(b->call(ACT_MODIFY) == kInjected && l2test::points(kEvents, 487).size() == 1);
  CHILD_CHECK((c.feature.head.flags_b & FB_BVI) != 0);
  // Without the BVI the handle and LIF go.
  CHILD_CHECK(b->call(ACT_MODIFY) == 0 && c.bvi_ifh == 0 && c.bvi_lif == 0);
  l2::driver_stop();
  return 0;
}

// The EVPN flooding change walks the OLEs of the bridge's EVPN leaf; each OLE answers as it stands.
LC_CHILD(vpls_brg_evpn_ole_walk) {
  CHILD_CHECK(start());
  auto b = make_bridge(1, 12, 0, FB_EVPN_FLOOD);
  CHILD_CHECK(b->call(ACT_CREATE) == 0);
  void *leaf = l2::builder::object(OBJ_EVPN_MCAST_LEAF, 1);
  l2::builder::set_pointer(b->obj, kEvpnLeafField, leaf);
  struct row {
    uint32_t ole_state;  // 0: no OLE context in the information
    uint32_t rc, point, answer;
  };
  const row rows[] = {
      {1, ERR_DEP_NOT_CREATED, 456, 1},  // created, but no leaf of it is found
      {2, 0, 454, 0},                    // not created: skipped
      {0, ERR_PI_FIELD, 453, 1},
  };
  uint32_t id = 0;
  for (const row &r : rows) {
    void *ole = l2::builder::object(OBJ_EVPN_MCAST_OLE, ++id);
    l2::builder::parent(ole, leaf);
    evpn_ctx_head head{};
    head.state = r.ole_state;
    evpn_ole_info info{};
    info.iml = 0x1234;
    info.ole_ctx = r.ole_state != 0 ? &head : nullptr;
    l2::builder::set_block(ole, kEvpnOleInfoField, &info, sizeof info);
    const size_t hits = l2test::points(r.point == 454 ? kErrors : kEvents, r.point).size() +
                        l2test::points(r.point == 454 ? kEvents : kErrors, r.point).size();
    b->fb.head.flags_b ^= FB_EVPN_FLOOD;  // flooding flips each round
    CHILD_CHECK(b->call(ACT_MODIFY) == r.rc);
    CHILD_CHECK(l2::walk_answers().back() == r.answer);
    CHILD_CHECK(l2test::points(kErrors, r.point).size() + l2test::points(kEvents, r.point).size() == hits + 1);
    l2::builder::remove(ole);
  }
  CHILD_CHECK(n_calls("dnx_l2fib_hal_evpn_ole_upd") == 0);
  l2::driver_stop();
  return 0;
}

// ---- DELETE, MAC FLUSH, other actions ----

LC_CHILD(vpls_brg_delete_flush) {
  CHILD_CHECK(start());
  auto b = make_bridge(1, 9, 0, FB_BVI);
  CHILD_CHECK(b->call(ACT_CREATE) == 0);
  dnx_l2fib_brg_ctx_type &c = *b->ctx();
  const uint32_t index = c.pool_index;
  for (int i = 0; i < 2; i++) queue_enqueue(&c.flood, std::calloc(1, 56));
  l2::drain_flush_messages();
  // A MAC FLUSH queues the bridge message without waking the flush thread, and answers the hardware flush.
  const uint64_t wakes = hostos_l2fib_ctl_calls(HOSTOS_L2FIB_OP_WAKE_FLUSH);
  hal::script("dnx_l2fib_hal_bridge_flush", kInjected);
  CHILD_CHECK(b->call(ACT_MAC_FLUSH) == kInjected);
  CHILD_CHECK(hostos_l2fib_ctl_calls(HOSTOS_L2FIB_OP_WAKE_FLUSH) == wakes);
  CHILD_CHECK(last_words(kEvents, 459) == (std::vector<uint64_t>{OBJ_BRIDGE, ACT_MAC_FLUSH, 9, index, 0, c.trans_id}));
  auto msgs = l2::drain_flush_messages();
  // Bodies start at byte 8 of the message.
  CHILD_CHECK(msgs.size() == 1 && word_at(msgs[0], 4) == FLUSH_BRIDGE && word_at(msgs[0], 24) == 9 &&
              word_at(msgs[0], 28) == 1 && word_at(msgs[0], 40) == 0);
  // Any other action.
  CHILD_CHECK(b->call(ACT_BIND) == ERR_NOT_HANDLED && l2test::points(kEvents, 493).size() == 1);
  // DELETE under another bridge id.
  b->bd = 10;
  CHILD_CHECK(b->call(ACT_DELETE) == ERR_NOT_HANDLED && l2test::points(kEvents, 488).size() == 1);
  b->bd = 9;
  // DELETE: BVI re-read, hardware delete, the flush message with a wake-up, the pool entry and list gone.
  b->bvi = {0xb200, 0x41, 8};
  const uint32_t ids_before = dnx_l2fib_global_ctx.trans_id;
  CHILD_CHECK(b->call(ACT_DELETE) == 0);
  CHILD_CHECK(dnx_l2fib_global_ctx.trans_id == ids_before + 2);
  CHILD_CHECK(c.state == kStateDeleted && c.bvi_ifh == 0xb200 && c.bvi_lif == 0x41 && c.bvi_word == 8);
  CHILD_CHECK(n_calls("dnx_l2fib_hal_vpls_brg_delete") == 1 && c.pool_allocated == 0 && c.flood.count == 0);
  CHILD_CHECK(hostos_l2fib_ctl_calls(HOSTOS_L2FIB_OP_WAKE_FLUSH) == wakes + 1);
  msgs = l2::drain_flush_messages();
  CHILD_CHECK(msgs.size() == 1 && word_at(msgs[0], 4) == FLUSH_BRIDGE && word_at(msgs[0], 24) == 9);
  CHILD_CHECK(l2test::points(kErrors, 491).size() == 1 && l2test::points(kEvents, 492).size() == 1);
  uint32_t state = 9, type = 0, notif = 0;
  void *summary = nullptr;
  CHILD_CHECK(dnx_l2fib_get_shm_entry_info(index, &state, &type, &notif, &summary) == 0 && state == 0);
  // The exported flush without its arguments.
  auto flush = sym<uint32_t (*)(dnx_l2fib_brg_ctx_type *, void *)>("dnx_l2fib_bridge_flush");
  CHILD_CHECK(flush(nullptr, b->obj) == ERR_ARG_OR_STATE && flush(&c, nullptr) == ERR_ARG_OR_STATE);
  l2::driver_stop();
  return 0;
}

// ---- Ageing ----

std::vector<std::string> aging_syslogs() {
  std::vector<std::string> out;
  for (size_t i = 0; i < syslog_ctl_count(); i++) {
    syslog_ctl_msg m{};
    if (syslog_ctl_get(i, &m) == 0 && std::strcmp(m.mnemonic, "AGE_TIMER_INFO") == 0) out.push_back(m.text);
  }
  return out;
}

// Lets the core's manager run what the clock posted until the pulse count reaches `want` (or time runs out).
uint64_t pulses_reaching(uint64_t want) {
  for (int i = 0; i < 200 && hostos_l2fib_ctl_calls(HOSTOS_L2FIB_OP_PULSE_MAC) < want; i++) {
    l2::driver_run([] {});
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return hostos_l2fib_ctl_calls(HOSTOS_L2FIB_OP_PULSE_MAC);
}

LC_CHILD(vpls_brg_aging) {
  hostos_clock_set_virtual(1);
  CHILD_CHECK(start());
  auto ager = sym<uint32_t *>("dnx_l2fib_vpls_mac_ager_value");
  auto a = make_bridge(1, 1, 600);
  auto b = make_bridge(2, 2, 400);
  auto c = make_bridge(3, 3, 200);
  struct step {
    pi_bridge *bridge;
    uint32_t action, aging;
    uint32_t card;  // the card-wide value after it
    bool programmed;
  };
  const step steps[] = {
      {a.get(), ACT_CREATE, 600, 600, true},   // above the card-wide 0: at once
      {b.get(), ACT_CREATE, 400, 600, false},  // below it: nothing
      {c.get(), ACT_CREATE, 200, 600, false},
      {b.get(), ACT_MODIFY, 300, 600, false},  // lowering a bridge that did not set the value
      {a.get(), ACT_MODIFY, 500, 500, true},   // lowering the one that did: the largest of all, its own new 500
      {a.get(), ACT_MODIFY, 250, 300, true},   // the largest is now b's 300
      {b.get(), ACT_MODIFY, 100, 300, false},  // card-wide 300: lowering never re-evaluates
      {b.get(), ACT_MODIFY, 900, 900, true},
      {b.get(), ACT_DELETE, 900, 250, true},   // the largest goes: the largest remaining (a's 250)
  };
  size_t programmed = 0;
  for (const step &s : steps) {
    s.bridge->fb.head.word[2] = s.aging;
    CHILD_CHECK(s.bridge->call(s.action) == 0);
    CHILD_CHECK(*ager == s.card);
    if (s.programmed) programmed++;
    const auto rec = l2::recorded().aging;
    CHILD_CHECK(rec.size() == programmed && (programmed == 0 || rec.back() == s.card));
  }
  const auto logs = aging_syslogs();
  CHILD_CHECK(logs.size() == programmed && logs.back() == "MAC aging time set to 250 seconds");
  // The pulse: one sixth of 250 seconds is 41.
  const uint64_t p0 = hostos_l2fib_ctl_calls(HOSTOS_L2FIB_OP_PULSE_MAC);
  hostos_clock_advance_ms(41000);
  CHILD_CHECK(pulses_reaching(p0 + 1) == p0 + 1);
  hostos_clock_advance_ms(41000);
  CHILD_CHECK(pulses_reaching(p0 + 2) == p0 + 2);
  // A deleted bridge is skipped; with none left above 300 the last one takes the card to 0, which stops the pulse.
  auto d = make_bridge(4, 4, 700);
  CHILD_CHECK(d->call(ACT_CREATE) == 0 && *ager == 700);
  CHILD_CHECK(a->call(ACT_DELETE) == 0 && c->call(ACT_DELETE) == 0 && *ager == 700);
  CHILD_CHECK(d->call(ACT_DELETE) == 0 && *ager == 0 && l2::recorded().aging.back() == 0);
  const uint64_t p1 = pulses_reaching(0);
  hostos_clock_advance_ms(3600 * 1000);
  CHILD_CHECK(pulses_reaching(p1 + 1) == p1);
  timer_t id = *sym<timer_t *>("dnx_l2fib_vpls_mac_timerid");
  CHILD_CHECK(hostos_timer_delete(id) == 0);
  l2::driver_stop();
  hostos_clock_set_virtual(0);
  return 0;
}

// After a respawn the MAC replay's refresh timer has its own id: the ager pulse timer of a first-generation card
// keeps its id and goes on pulsing every 100 s (a sixth of 600) while the replay waits its 360 s for the end.
LC_CHILD(vpls_brg_ager_after_respawn) {
  hostos_clock_set_virtual(1);
  CHILD_CHECK(start());
  auto a = make_bridge(1, 1, 600);
  CHILD_CHECK(a->call(ACT_CREATE) == 0 && *sym<uint32_t *>("dnx_l2fib_vpls_mac_ager_value") == 600);
  const timer_t pulse_id = *sym<timer_t *>("dnx_l2fib_vpls_mac_timerid");
  hostos_procmgr_ctl_set_respawn_count(2);
  l2::drain_flush_messages();
  const uint64_t p0 = hostos_l2fib_ctl_calls(HOSTOS_L2FIB_OP_PULSE_MAC);
  CHILD_CHECK(l2::driver_call(L2FIB_SVC_VPLS, 8, OBJ_BRIDGE_MAC, ACT_MAC_TBL_REPLAY, a->obj) == 0);
  CHILD_CHECK(*sym<timer_t *>("dnx_l2fib_vpls_mac_timerid") == pulse_id);
  for (uint64_t n = 1; n <= 3; n++) {
    hostos_clock_advance_ms(100000);
    CHILD_CHECK(pulses_reaching(p0 + n) == p0 + n);
  }
  CHILD_CHECK(l2::drain_flush_messages().empty());
  // 360 s: the replay ends (message 23) and the pulse goes on.
  hostos_clock_advance_ms(60000);
  std::vector<uint32_t> ops;
  for (int i = 0; i < 200 && ops.empty(); i++) {
    l2::driver_run([] {});
    for (const auto &m : l2::drain_flush_messages()) ops.push_back(word_at(m, 4));
    if (ops.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  CHILD_CHECK(ops == std::vector<uint32_t>{23});
  hostos_clock_advance_ms(40000);
  CHILD_CHECK(pulses_reaching(p0 + 4) == p0 + 4);
  CHILD_CHECK(hostos_timer_delete(pulse_id) == 0);
  l2::driver_stop();
  hostos_clock_set_virtual(0);
  return 0;
}

// A second-generation card ages in hardware: the card-wide value never moves.
LC_CHILD(vpls_brg_aging_gen2) {
  CHILD_CHECK(hostos_platform_set("gen2", "1") == 0);
  CHILD_CHECK(start());
  auto a = make_bridge(1, 1, 600);
  CHILD_CHECK(a->call(ACT_CREATE) == 0);
  a->fb.head.word[2] = 100;
  CHILD_CHECK(a->call(ACT_MODIFY) == 0 && a->call(ACT_DELETE) == 0);
  CHILD_CHECK(*sym<uint32_t *>("dnx_l2fib_vpls_mac_ager_value") == 0 && l2::recorded().aging.empty());
  CHILD_CHECK(aging_syslogs().empty());
  // No pulse timer was made: arming it is refused (point 461), and one cannot be made without a manager.
  auto arm = sym<uint32_t (*)()>("dnx_l2fib_vpls_mac_ager_pulse_start_timer");
  auto make = sym<uint32_t (*)(void *, dnx_l2fib_common_ctx_type *)>("dnx_l2fib_vpls_mac_ager_pulse_init_timer");
  uint32_t armed = 0, made = 0;
  l2::driver_run([&] {
    armed = arm();
    made = make(nullptr, &dnx_l2fib_global_ctx);
  });
  CHILD_CHECK(armed == ERR_TIMER && made == ERR_TIMER && l2test::points(kErrors, 461).size() == 1);
  l2::driver_stop();
  return 0;
}

// ---- Flood data and the show ----

LC_CHILD(vpls_brg_flood_data_and_show) {
  CHILD_CHECK(start());
  auto notify = sym<uint32_t (*)(void *, dnx_l2fib_brg_ctx_type *, void *)>("dnx_l2fib_vpls_bvi_notify_flood_data");
  auto plain = make_bridge(1, 30, 0);
  auto bvi = make_bridge(2, 31, 0, FB_BVI);
  CHILD_CHECK(plain->call(ACT_CREATE) == 0 && bvi->call(ACT_CREATE) == 0);
  // Three listed entries go to the pool in queue order; without a BVI no IRB notification.
  for (pi_bridge *p : {plain.get(), bvi.get()}) {
    for (uint32_t k = 1; k <= 3; k++) {
      auto *e = static_cast<uint8_t *>(std::calloc(1, 56));
      const uint32_t ifh = 0x100 * k;
      std::memcpy(e + 8, &ifh, 4);
      queue_enqueue(&p->ctx()->flood, e);
    }
  }
  const size_t mroutes = l2::recorded().mroute.size();
  CHILD_CHECK(notify(nullptr, plain->ctx(), plain->obj) == 0 && l2::recorded().mroute.size() == mroutes);
  uint32_t state = 0, type = 0, notif = 0;
  void *summary = nullptr;
  CHILD_CHECK(dnx_l2fib_get_shm_entry_info(plain->ctx()->pool_index, &state, &type, &notif, &summary) == 0);
  const auto *entry = &platf_ctx->pool[plain->ctx()->pool_index];
  CHILD_CHECK(entry->counts[1] == 3);
  // With a BVI and the two-pass multicast mode off the whole list goes too, then the IRB side hears of it.
  CHILD_CHECK(notify(nullptr, bvi->ctx(), bvi->obj) == 0 && l2::recorded().mroute.size() == mroutes + 1);
  CHILD_CHECK(platf_ctx->pool[bvi->ctx()->pool_index].counts[1] == 3);

  // The show: null arguments, no context, then the record with the entry and its block summary.
  std::string bytes;
  CHILD_CHECK(l2::driver_show(L2FIB_SVC_VPLS, kBridgeShowSlot, OBJ_BRIDGE, nullptr, 1, &bytes) == ERR_NO_COMMON_CTX);
  void *bare = l2::builder::object(OBJ_BRIDGE, 9);
  l2::builder::empty_pd(bare);
  CHILD_CHECK(l2::driver_show(L2FIB_SVC_VPLS, kBridgeShowSlot, OBJ_BRIDGE, bare, 1, &bytes) == 0);
  CHILD_CHECK(l2test::points(kErrors, 495).size() == 1);
  CHILD_CHECK(l2::driver_show(L2FIB_SVC_VPLS, kBridgeShowSlot, OBJ_BRIDGE, bvi->obj, 1, &bytes) == 0);
  CHILD_CHECK(bytes.size() == sizeof(brg_show_rec));
  brg_show_rec rec{};
  std::memcpy(&rec, bytes.data(), sizeof rec);
  CHILD_CHECK(dnx_l2fib_get_shm_entry_info(bvi->ctx()->pool_index, &state, &type, &notif, &summary) == 0);
  CHILD_CHECK(rec.pool_allocated == 1 && rec.pool_index == bvi->ctx()->pool_index && rec.entry_b == state &&
              rec.entry_a == type && rec.entry_c == notif && rec.ole_block == summary && summary != nullptr);
  CHILD_CHECK(rec.summary.block[0] != nullptr && rec.summary.used[0] == 3);
  // Without a BVI only the pool words.
  CHILD_CHECK(l2::driver_show(L2FIB_SVC_VPLS, kBridgeShowSlot, OBJ_BRIDGE, plain->obj, 1, &bytes) == 0);
  std::memcpy(&rec, bytes.data(), sizeof rec);
  CHILD_CHECK(rec.pool_allocated == 1 && rec.ole_block == nullptr && rec.entry_b == 0);
  for (pi_bridge *p : {plain.get(), bvi.get()}) CHILD_CHECK(p->call(ACT_DELETE) == 0);
  l2::driver_stop();
  return 0;
}

// ---- Flush messages ----

using enqueue_fn = void (*)(uint32_t, uint32_t, uint32_t, uint32_t, const uint8_t *, uint32_t, uint32_t);

LC_CHILD(vpls_flush_messages) {
  CHILD_CHECK(start());
  auto enqueue = sym<enqueue_fn>("dnx_l2fib_enqueue_mac_msg_to_pi");
  mac_event_log_debugging = 1;
  const uint8_t mac[6] = {0, 1, 2, 3, 4, 5};
  struct row {
    uint32_t op, second, bridge, key;
    const uint8_t *mac;
    uint32_t sixth, no_wake;
    // Words of the 48-byte body (offsets from byte 8 of the message).
    uint32_t w24, w28, w32, w36, w48;
  };
  const row rows[] = {
      {22, 1, 9, 0, nullptr, 19, 1, 0, 0, 9, 1, 0},               // a bridge flush, no wake-up
      {21, 1, 0xffffffffu, 0x77, nullptr, 19, 0, 0, 0, 0xffffffffu, 1, 0x77},  // an AC's XID
      {20, 1, 5, 0xa000, nullptr, 19, 1, 0, 0, 5, 1, 0xa000},     // an AC interface
      {18, 3, 6, 0x5, mac, 0, 0, 0, 0, 6, 3, 0x5},                 // a MAC update with its address
      {24, 2, 7, 0x99, mac, 0x66, 0, 7, 0x66, 2, 0, 0},            // the own layout: no key, no second at 36
  };
  l2::drain_mac_events();
  const uint64_t wakes = hostos_l2fib_ctl_calls(HOSTOS_L2FIB_OP_WAKE_FLUSH);
  uint64_t want_wakes = wakes;
  for (const row &r : rows) {
    l2::driver_run([&] { enqueue(r.op, r.second, r.bridge, r.key, r.mac, r.sixth, r.no_wake); });
    if (r.no_wake == 0) want_wakes++;
    CHILD_CHECK(hostos_l2fib_ctl_calls(HOSTOS_L2FIB_OP_WAKE_FLUSH) == want_wakes);
  }
  const auto msgs = l2::drain_flush_messages();
  CHILD_CHECK(msgs.size() == std::size(rows));
  for (size_t i = 0; i < msgs.size(); i++) {
    const row &r = rows[i];
    const auto &m = msgs[i];
    CHILD_CHECK(word_at(m, 0) == 0 && word_at(m, 4) == r.op);
    CHILD_CHECK(std::memcmp(m.data() + 8, r.mac != nullptr ? r.mac : std::array<uint8_t, 6>{}.data(), 6) == 0);
    CHILD_CHECK(word_at(m, 16) == r.w24 && word_at(m, 20) == r.w28 && word_at(m, 24) == r.w32 &&
                word_at(m, 28) == r.w36 && word_at(m, 40) == r.w48);
    CHILD_CHECK(word_at(m, 32) == 0 && word_at(m, 36) == 0 && word_at(m, 44) == 0);
  }
  // The log hears each one: the MAC at 8, bridge id as XCID at 32, second as flags at 36, event op - 1 at 52.
  const auto events = l2::drain_mac_events();
  CHILD_CHECK(events.size() == std::size(rows));
  for (size_t i = 0; i < events.size(); i++) {
    const row &r = rows[i];
    CHILD_CHECK(word_at(events[i], 32) == r.bridge && word_at(events[i], 36) == r.second);
    CHILD_CHECK(word_at(events[i], 52) == (r.op <= 23 ? r.op - 1 : word_at(events[i], 52)) &&
                word_at(events[i], 56) == 0);
    CHILD_CHECK(r.mac == nullptr || std::memcmp(events[i].data() + 8, r.mac, 6) == 0);
  }
  // With logging off no record is queued.
  mac_event_log_debugging = 0;
  l2::driver_run([&] { enqueue(22, 1, 1, 0, nullptr, 19, 1); });
  CHILD_CHECK(l2::drain_flush_messages().size() == 1 && l2::drain_mac_events().empty());
  // The lock the init made is error-checking: a second lock by its holder is refused.
  CHILD_CHECK(pthread_mutex_lock(&dnx_l2fib_flush_msg_mutex) == 0);
  CHILD_CHECK(pthread_mutex_lock(&dnx_l2fib_flush_msg_mutex) == EDEADLK);
  CHILD_CHECK(pthread_mutex_unlock(&dnx_l2fib_flush_msg_mutex) == 0);
  l2::driver_stop();
  return 0;
}

// The core's flush thread drains while the handlers' thread queues: every message arrives once, in order.
LC_CHILD(vpls_flush_messages_threaded) {
  CHILD_CHECK(start());
  auto enqueue = sym<enqueue_fn>("dnx_l2fib_enqueue_mac_msg_to_pi");
  constexpr uint32_t kMessages = 2000;
  std::atomic<bool> done{false};
  std::vector<uint32_t> seen;
  std::thread flush_thread([&] {
    for (;;) {
      const bool last = done.load();
      for (const auto &m : l2::drain_flush_messages()) seen.push_back(word_at(m, 24));
      if (last) break;
      std::this_thread::yield();
    }
  });
  l2::driver_run([&] {
    for (uint32_t i = 0; i < kMessages; i++) enqueue(22, 1, i, 0, nullptr, 19, 1);
  });
  done = true;
  flush_thread.join();
  CHILD_CHECK(seen.size() == kMessages);
  for (uint32_t i = 0; i < kMessages; i++) CHILD_CHECK(seen[i] == i);
  l2::driver_stop();
  return 0;
}

// ---- Resync walks ----

LC_CHILD(vpls_brg_resync) {
  CHILD_CHECK(start());
  auto all = sym<uint32_t (*)(void *, l2fib_walk_data *)>("dnx_l2fib_vpls_all_bridge_resync");
  auto port_resync = sym<uint32_t (*)(uint32_t, void *, void *, uint32_t *)>("dnx_l2fib_vpls_bridge_port_resync");
  auto new_value = sym<uint32_t *>("dnx_l2fib_vpls_new_mac_ager_value");
  auto a = make_bridge(1, 1, 0);
  auto b = make_bridge(2, 2, 0);
  CHILD_CHECK(a->call(ACT_CREATE) == 0 && b->call(ACT_CREATE) == 0);
  a->ctx()->feature.head.word[2] = 450;
  b->ctx()->feature.head.word[2] = 800;
  b->ctx()->state = kStateDeleted;
  // Reason 7: the largest ageing time of the bridges not deleted.
  l2fib_walk_data walk{0, OBJ_BRIDGE, WALK_AGING, 0};
  *new_value = 100;
  uint32_t rc = 1;
  l2::driver_run([&] { rc = all(nullptr, &walk); });
  CHILD_CHECK(rc == 0 && *new_value == 450 && l2test::points(kEvents, 452).size() == 1);
  CHILD_CHECK(last_words(kEvents, 451) == (std::vector<uint64_t>{2, WALK_AGING, 0, b->ctx()->trans_id}));
  b->ctx()->state = kStateCreated;
  // Reason 3 refreshes each bridge's MAC table (no NPU bridge here: the engine says so and answers 0).
  walk.reason = WALK_MAC_REFRESH;
  const size_t refreshes = l2test::points("dnx-l2fib/common/errors", 749).size();
  l2::driver_run([&] { rc = all(nullptr, &walk); });
  CHILD_CHECK(rc == 0 && l2test::points("dnx-l2fib/common/errors", 749).size() == refreshes + 2);
  // Reasons 2 and 1 over a bridge's ports: an AC port, a PW port, and a child that is no bridge port.
  void *ac_port = l2::builder::object(OBJ_BRIDGE_PORT, 10);
  void *ac = l2::builder::object(OBJ_AC, 11);
  l2::builder::parent(ac_port, a->obj);
  l2::builder::seg1(ac_port, ac);
  void *pw_port = l2::builder::object(OBJ_BRIDGE_PORT, 12);
  l2::builder::parent(pw_port, a->obj);
  l2::builder::seg1(pw_port, l2::builder::object(OBJ_ATOM, 13));
  dnx_l2fib_bport_ctx_type *acp = nullptr;
  CHILD_CHECK(l2fib_access_field(OBJ_BRIDGE_PORT, ac_port, 0, &acp) == 0 && acp != nullptr);
  acp->xid = 0x1010;
  acp->bridge_id = 1;
  // Replay: both ports traced, only the AC goes to the engine's MAC-learn table (made by the reader thread the
  // bridging init starts, so waited for), and each bridge's table is refreshed with replay.
  walk.reason = WALK_REPLAY;
  for (int i = 0; i < 1000 && l2::mac_distr_throttle() == nullptr; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  CHILD_CHECK(l2::mac_distr_throttle() != nullptr);
  const size_t inserts = l2test::points("dnx-l2fib/vpls_mac/events", 763).size();
  l2::driver_run([&] { rc = all(nullptr, &walk); });
  CHILD_CHECK(rc == 0 && l2test::points(kEvents, 385).size() == 2);
  CHILD_CHECK(l2test::points(kEvents, 385).front().words == (std::vector<uint64_t>{0x1010, 1}));
  CHILD_CHECK(l2test::points("dnx-l2fib/vpls_mac/events", 763).size() == inserts + 1);
  CHILD_CHECK(l2test::points("dnx-l2fib/vpls_mac/events", 763).back().words.at(1) == 0x1010);  // the port's XID
  CHILD_CHECK(l2test::points("dnx-l2fib/common/errors", 749).size() == refreshes + 4);
  walk.reason = WALK_XID;
  const size_t answers = l2::walk_answers().size();
  l2::driver_run([&] { rc = all(nullptr, &walk); });
  const auto ans = l2::walk_answers();
  // a's two ports answer 2, then a answers 0; b has no ports and answers 0.
  CHILD_CHECK(rc == 0 && std::vector<uint32_t>(ans.begin() + answers, ans.end()) ==
                             (std::vector<uint32_t>{2, 2, 0, 0}));
  // Without walk data: answer 1 and the code; a child that is no bridge port is skipped.
  uint32_t answer = 0;
  l2::driver_run([&] { rc = port_resync(OBJ_BRIDGE_PORT, ac_port, nullptr, &answer); });
  CHILD_CHECK(rc == ERR_NO_COMMON_CTX && answer == 1 && last_words(kErrors, 381) == (std::vector<uint64_t>{5, 1}));
  l2::driver_run([&] { rc = port_resync(OBJ_AC, ac, &walk, &answer); });
  CHILD_CHECK(rc == 0 && answer == 0);
  for (pi_bridge *p : {a.get(), b.get()}) CHILD_CHECK(p->call(ACT_DELETE) == 0);
  l2::driver_stop();
  return 0;
}

class L2VplsBridge : public lctest::HostosTest {};
TEST_F(L2VplsBridge, CreateFillsTheContextAndTakesAPoolEntry) { EXPECT_EQ(0, lctest::run_child("vpls_brg_create")); }
TEST_F(L2VplsBridge, CreateFailuresLeaveWhatTheyShould) {
  EXPECT_EQ(0, lctest::run_child("vpls_brg_create_failures"));
}
TEST_F(L2VplsBridge, ModifyFloodModeRollBackAndPortWalk) { EXPECT_EQ(0, lctest::run_child("vpls_brg_modify")); }
TEST_F(L2VplsBridge, ModifyWalksTheEvpnOles) { EXPECT_EQ(0, lctest::run_child("vpls_brg_evpn_ole_walk")); }
TEST_F(L2VplsBridge, DeleteMacFlushAndOtherActions) { EXPECT_EQ(0, lctest::run_child("vpls_brg_delete_flush")); }
TEST_F(L2VplsBridge, CardWideAgingAndThePulseTimer) { EXPECT_EQ(0, lctest::run_child("vpls_brg_aging")); }
TEST_F(L2VplsBridge, AgerPulsesOnAfterARespawn) { EXPECT_EQ(0, lctest::run_child("vpls_brg_ager_after_respawn")); }
TEST_F(L2VplsBridge, SecondGenerationLeavesAgingAlone) { EXPECT_EQ(0, lctest::run_child("vpls_brg_aging_gen2")); }
TEST_F(L2VplsBridge, FloodDataAndTheBridgeShow) { EXPECT_EQ(0, lctest::run_child("vpls_brg_flood_data_and_show")); }
TEST_F(L2VplsBridge, FlushMessagesAndTheirLog) { EXPECT_EQ(0, lctest::run_child("vpls_flush_messages")); }
TEST_F(L2VplsBridge, FlushQueueDrainedConcurrently) {
  EXPECT_EQ(0, lctest::run_child("vpls_flush_messages_threaded"));
}
TEST_F(L2VplsBridge, ResyncWalksByReason) { EXPECT_EQ(0, lctest::run_child("vpls_brg_resync")); }

}  // namespace vpls_bridge_test
