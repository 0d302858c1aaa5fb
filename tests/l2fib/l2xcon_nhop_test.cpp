// The nexthop handler as the core calls it (slot 17 of the cross-connect record): the common start, the record
// from the FIB's data by key type, create, bind and unbind with the local-label encapsulation, and the multi-homed
// roads. One process per scenario.
#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "hostos/clock/clock.h"
#include "hostos/debug/debug_ctl.h"
#include "l2fib_child.h"
#include "l2xcon_nhop_support.h"
#include "l2xcon_support.h"
#include "tests/support/hostos_test.h"

namespace xcon_nhop_test {

using namespace l2nh;
using namespace l2fib;
namespace hal = hostos::l2hal;

constexpr uint32_t kFail = 0x4b62f000u;
constexpr uint32_t kEinval = 22;

uint64_t field_key(uint32_t field) { return (uint64_t{OBJ_NHOP} << 32) | field; }

// The new record's flags as the MODIFY print shows them ("l2nhop flags:0x..."), or ~0 when no print has them.
uint32_t printed_new_flags(size_t from) {
  char buf[1024];
  for (size_t i = debug_ctl_output_count(); i-- > from;) {
    if (debug_ctl_output(i, buf, sizeof buf) < 0) continue;
    const char *p = std::strstr(buf, "common: NHOP: ip_addr: ");
    const char *f = p != nullptr ? std::strstr(p, "l2nhop flags:0x") : nullptr;
    unsigned v = 0;
    if (f != nullptr && std::sscanf(f, "l2nhop flags:0x%x", &v) == 1) return v;
  }
  return ~0u;
}

void enable_common_prints() {
  auto **records = l2test::sym<void **>("dnx_l2fib_debug");
  debug_ctl_set_entry(records[0], 1);
}

LC_CHILD(xcon_nhop_common_start) {
  CHILD_CHECK(l2xc::start());
  const dnx_l2fib_nhop_ctx_type e = base_ecd();

  // Field 228 set: nothing is done, not even a transaction id.
  void *skip = make_nh(700, 1, kAddr, e);
  l2::builder::set32(skip, 228, 1);
  uint32_t t = l2xc::counter();
  CHILD_CHECK(nh_call(ACT_CREATE, skip) == 0 && nh_pd(skip)->in_use == 0 && l2xc::counter() == t);

  // No PD record yet: 0.
  void *none = make_nh(701, 1, kAddr, e);
  l2::builder::empty_pd(none);
  CHILD_CHECK(nh_call(ACT_CREATE, none) == 0 && l2xc::counter() == t);

  // A field that cannot be read ends the call with its code, the record untouched.
  void *nh = make_nh(702, 1, kAddr, e);
  struct read_row {
    uint32_t field;
    const char *buffer;
    uint32_t point;
  };
  const read_row reads[] = {{173, kNhEvents, 305}, {228, kNhErrors, 306}, {0, kNhErrors, 307}};
  for (const read_row &r : reads) {
    const size_t before = count_points(r.buffer, r.point);
    hostos_l2fib_ctl_fail(HOSTOS_L2FIB_OP_FIELD, field_key(r.field), static_cast<int>(kFail), 0, 1);
    CHILD_CHECK(nh_call(ACT_CREATE, nh) == kFail);
    CHILD_CHECK(nh_pd(nh)->state == 0 && count_points(r.buffer, r.point) == before + 1);
  }

  // Key type 7 fails every action, before the action is looked at.
  void *k7 = make_nh(703, 7, 0, e);
  l2::builder::set32(k7, 222, 9);
  for (uint32_t action : {ACT_CREATE, ACT_MODIFY, ACT_DELETE, ACT_BIND, ACT_UNBIND}) {
    CHILD_CHECK(nh_call(action, k7) == kEinval);
    CHILD_CHECK(nh_pd(k7)->state == 0 && nh_pd(k7)->in_use == 0);
  }
  CHILD_CHECK(count_points(kNhEvents, 303) == 5);

  // An action above 4: refused, but the completion step runs (time and point 321).
  hostos_clock_set_virtual(1);
  hostos_clock_set_wall_ns(1700000000ull * 1000000000ull + 600000000ull);
  hostos_clock_advance_ms(7300);  // the monotonic stamp and its seconds cancel out
  CHILD_CHECK(nh_call(ACT_CREATE, nh) == 0);
  const size_t done = count_points(kNhEvents, 321);
  t = l2xc::counter();
  CHILD_CHECK(nh_call(ACT_PARENT_CHANGE, nh) == ERR_NOT_HANDLED);
  CHILD_CHECK(nh_pd(nh)->stamp == hostos_clock_wall_ns() / 1000000000ull && nh_pd(nh)->stamp == 1700000007ull);
  CHILD_CHECK(nh_pd(nh)->trans_id == t && nh_pd(nh)->state == 1);
  const auto p321 = l2test::points(kNhEvents, 321);
  CHILD_CHECK(p321.size() == done + 1 && p321.back().words[0] == ACT_PARENT_CHANGE &&
              p321.back().words[4] == ERR_NOT_HANDLED && p321.back().words[6] == t);
  CHILD_CHECK(count_points(kNhEvents, 320) == 1);
  return finish();
}

// The new record from the FIB's fields: one row per key type, what the PD record shows after BIND and after a
// MODIFY that copies it, and the flags the MODIFY print shows of the new record.
struct key_row {
  uint32_t key_type, key;
  uint32_t point;       // traced when the key field cannot be read
  const char *buffer;
  uint32_t pd_offset;   // where BIND or the copy puts the key (0: nowhere)
  uint16_t pd_flag;     // flag the PD record carries after BIND
  uint16_t new_flag;    // flag of the new record
};

LC_CHILD(xcon_nhop_context_update) {
  CHILD_CHECK(l2xc::start());
  enable_common_prints();
  const dnx_l2fib_nhop_ctx_type e = base_ecd();
  const key_row rows[] = {
      {1, kAddr, 296, kNhEvents, 184, 0, 0},
      {2, 0x4321, 297, kNhEvents, 32, NH_F_MULTI_HOMED | NH_F_ECD_VALID, NH_F_MULTI_HOMED},
      {3, 5, 298, kNhEvents, 0, 0, NH_F_FIELD229},
      {4, 0x5432, 299, kNhEvents, 32, 0, NH_F_LABEL_KEYED},
      {5, 0x59, 300, kNhEvents, 36, NH_F_KEY_TYPE_5, NH_F_KEY_TYPE_5},
      {6, 0x58, 301, kNhEvents, 188, 0, 0},
      {8, 0x222, 302, kNhErrors, 40, NH_F_SRV6_CORE, NH_F_SRV6_CORE},
  };
  uint32_t id = 710;
  for (const key_row &r : rows) {
    void *nh = make_nh(id++, r.key_type, r.key, e);
    CHILD_CHECK(nh_call(ACT_CREATE, nh) == 0);
    CHILD_CHECK(nh_call(ACT_BIND, nh) == 0);
    dnx_l2fib_nhop_ctx_type *pd = nh_pd(nh);
    CHILD_CHECK(pd->state == 2 && (pd->flags & r.pd_flag) == r.pd_flag);
    CHILD_CHECK(pd->te_ifh == e.te_ifh && std::memcmp(pd->fec_key.bytes, e.fec_key.bytes, 12) == 0);
    // A MODIFY with a new TE handle copies the new record in.
    dnx_l2fib_nhop_ctx_type e2 = e;
    e2.te_ifh = 0x3001;
    set_ecd(nh, e2);
    const size_t mark = debug_ctl_output_count();
    CHILD_CHECK(nh_call(ACT_MODIFY, nh) == 0);
    CHILD_CHECK(pd->te_ifh == 0x3001);
    if (r.pd_offset != 0) {
      uint32_t stored = 0;
      std::memcpy(&stored, reinterpret_cast<const uint8_t *>(pd) + r.pd_offset, 4);
      CHILD_CHECK(stored == r.key);
    }
    const uint32_t shown = printed_new_flags(mark);
    CHILD_CHECK(shown != ~0u && (shown & r.new_flag) == r.new_flag);
    constexpr uint16_t kKeyFlags = NH_F_MULTI_HOMED | NH_F_LABEL_KEYED | NH_F_KEY_TYPE_5 | NH_F_SRV6_CORE |
                                   NH_F_FIELD229;
    CHILD_CHECK((shown & kKeyFlags) == r.new_flag);
    // The key field that cannot be read: its code, traced.
    const size_t before = count_points(r.buffer, r.point);
    hostos_l2fib_ctl_fail(HOSTOS_L2FIB_OP_FIELD, field_key(key_field(r.key_type)), static_cast<int>(kFail), 0, 1);
    CHILD_CHECK(nh_call(ACT_MODIFY, nh) == kFail && count_points(r.buffer, r.point) == before + 1);
  }
  // Field 229 of 0 sets nothing.
  void *z = make_nh(id++, 3, 0, e);
  CHILD_CHECK(nh_call(ACT_CREATE, z) == 0 && nh_call(ACT_BIND, z) == 0);
  set_ecd(z, e);
  size_t mark = debug_ctl_output_count();
  CHILD_CHECK(nh_call(ACT_MODIFY, z) == 0 && (printed_new_flags(mark) & NH_F_FIELD229) == 0);
  return finish();
}

// The ECD record is taken only at exactly 136 bytes and the layer's size; the layer's bytes go nowhere.
LC_CHILD(xcon_nhop_ecd_length) {
  CHILD_CHECK(l2xc::start());
  const dnx_l2fib_nhop_ctx_type e = base_ecd();
  for (uint32_t size : {0u, 24u}) {
    hal::script("dnx_l2fib_hal_query_nhop_data_size", size);
    void *nh = make_nh(720 + size, 1, kAddr, e);
    set_ecd(nh, e, size);
    CHILD_CHECK(nh_call(ACT_CREATE, nh) == 0 && nh_call(ACT_BIND, nh) == 0);
    dnx_l2fib_nhop_ctx_type *pd = nh_pd(nh);
    CHILD_CHECK(pd->te_ifh == e.te_ifh && pd->local_label == kLocalLabel && pd->parent_push_label == 16011);
    CHILD_CHECK(pd->ipv4_addr == kAddr && pd->field58 == 0 && pd->rec.num_primary == 0);
    // One byte more or fewer, or a record without the layer's part: not valid, traced, never copied.
    for (int delta : {1, -1, -static_cast<int>(size) - 8}) {
      if (size + delta == size) continue;
      dnx_l2fib_nhop_ctx_type e2 = e;
      e2.te_ifh = 0x7777;
      set_ecd(nh, e2, size, delta);
      const size_t before = count_points(kNhErrors, 295);
      CHILD_CHECK(nh_call(ACT_MODIFY, nh) == ERR_ARG_OR_STATE);
      CHILD_CHECK(count_points(kNhErrors, 295) == before + 1 && pd->te_ifh == e.te_ifh);
    }
  }
  return finish();
}

LC_CHILD(xcon_nhop_ip_lifecycle) {
  CHILD_CHECK(l2xc::start());
  const dnx_l2fib_nhop_ctx_type e = base_ecd();
  void *nh = make_nh(730, 1, kAddr, e);
  dnx_l2fib_nhop_ctx_type *pd = nh_pd(nh);
  std::memset(pd, 0xee, sizeof *pd);

  // CREATE: a fresh record with the call's transaction id.
  uint32_t t = l2xc::counter();
  CHILD_CHECK(nh_call(ACT_CREATE, nh) == 0);
  CHILD_CHECK(pd->in_use == 1 && pd->state == 1 && pd->trans_id == t && pd->flags == 0 && pd->ipv4_addr == 0);
  CHILD_CHECK(pd->local_label_encap_key == 0 && l2xc::counter() == t + 1);

  // BIND: the address, the ECD block and one local-label encapsulation.
  const uint64_t key = 0x00B123450A000001ull;
  CHILD_CHECK(encaps() == 0);
  CHILD_CHECK(nh_call(ACT_BIND, nh) == 0);
  CHILD_CHECK(pd->state == 2 && pd->ipv4_addr == kAddr && pd->local_label_encap_key == key);
  CHILD_CHECK((pd->flags & NH_F_HW_UPDATE_PENDING) == 0 && live_objects() == 0);
  CHILD_CHECK(encaps() == 1 && encap_exists(key));
  const std::pair<const char *, uint64_t> settings[] = {{"is_pkt_recycle", 1}, {"global_encap", 1}, {"action", 1},
                                                        {"alloc_sz", 1},      {"num_labels", 1},   {"create_opt", 1},
                                                        {"ipvrf_next_obj_ipvrf_refkey", 0}};
  for (auto [f, v] : settings) CHILD_CHECK(encap_field(key, f) == v);
  dpa_mplsnh *o = dpa_mplsnh_ctor();
  uint8_t labels[80];
  std::memset(labels, 0xff, sizeof labels);
  CHILD_CHECK(o != nullptr && dpa_mplsnh_set_key(o, key) == 0 && dpa_mplsnh_get(o) == 0 &&
              dpa_mplsnh_get_label_array(o, labels, sizeof labels) == 0);
  dpa_mplsnh_dtor(o);
  uint32_t words[20];
  std::memcpy(words, labels, sizeof words);
  CHILD_CHECK(words[0] == kLocalLabel && words[1] == 255);
  for (int i = 2; i < 20; i++) CHILD_CHECK(words[i] == 0);

  // UNBIND: the encapsulation goes, the ECD block is emptied, the address stays.
  CHILD_CHECK(nh_call(ACT_UNBIND, nh) == 0);
  CHILD_CHECK(pd->state == 3 && pd->ipv4_addr == kAddr && pd->local_label_encap_key == 0 && pd->te_ifh == 0);
  CHILD_CHECK(pd->local_label == 0 && encaps() == 0);
  // A MODIFY of an unbound nexthop does nothing.
  CHILD_CHECK(nh_call(ACT_MODIFY, nh) == 0 && pd->te_ifh == 0 && count_points(kNhEvents, 310) == 1);
  // BIND again makes it again.
  CHILD_CHECK(nh_call(ACT_BIND, nh) == 0 && encap_exists(key) && pd->local_label_encap_key == key);

  // A refused local-label create: its code, key 0, the record not bound, no completion.
  void *nh2 = make_nh(731, 1, kAddr + 1, e);
  CHILD_CHECK(nh_call(ACT_CREATE, nh2) == 0);
  const uint64_t key2 = key + 1;
  hostos_npuobj_ctl_fail(HOSTOS_NPUOBJ_OP(table("mplsnh"), HOSTOS_NPUOBJ_CREATE),
                         hostos_npuobj_ctl_key(table("mplsnh"), &key2, sizeof key2), 0x4f908044, 0, 1);
  const size_t completed = count_points(kNhEvents, 321);
  CHILD_CHECK(nh_call(ACT_BIND, nh2) == 0x4f908044u);
  CHILD_CHECK(nh_pd(nh2)->state == 1 && nh_pd(nh2)->local_label_encap_key == 0 && !encap_exists(key2));
  CHILD_CHECK(count_points(kNhEvents, 321) == completed && count_points(kNhEvents, 318) == 1);

  // DELETE: state 4.
  t = l2xc::counter();
  CHILD_CHECK(nh_call(ACT_DELETE, nh2) == 0 && nh_pd(nh2)->state == 4 && nh_pd(nh2)->trans_id == t);
  CHILD_CHECK(live_objects() == 0);
  return finish();
}

// Multi-homed nexthops: the label and ECD checks, the first dependant's kind and the re-run of a flexible
// cross-connect's dependants only when the FEC changed.
LC_CHILD(xcon_nhop_multihomed) {
  CHILD_CHECK(l2xc::start());
  const dnx_l2fib_nhop_ctx_type e = base_ecd();
  for (uint32_t label : {0u, 0x100000u}) {
    void *bad = make_nh(740 + label % 7, 2, label, e);
    CHILD_CHECK(nh_call(ACT_CREATE, bad) == 0 && nh_call(ACT_BIND, bad) == kEinval);
    CHILD_CHECK(nh_pd(bad)->state == 1 && (nh_pd(bad)->flags & NH_F_MULTI_HOMED) == 0);
  }
  void *noecd = make_nh(742, 2, 0x4321, e);
  set_ecd(noecd, e, 0, -1);
  CHILD_CHECK(nh_call(ACT_CREATE, noecd) == 0 && nh_call(ACT_BIND, noecd) == kEinval && nh_pd(noecd)->state == 1);

  // A flexible cross-connect behind the nexthop: AC (first, switching type 20), a PW of type 5 and a MAC.
  void *nh = make_nh(743, 2, 0x4321, e);
  void *ac_obj = l2xc::make_fx_ac(744, l2xc::fx_cfg{});
  l2::builder::set32(ac_obj, 26, 0x2626);
  l2xc::pw_cfg pwc;
  void *pw_obj = l2xc::make_pw(745, pwc);
  l2::builder::set32(pw_obj, 49, 0x4949);
  void *mac = l2::builder::object(OBJ_BRIDGE_MAC, 746);
  for (void *c : {ac_obj, pw_obj, mac}) l2::builder::parent(c, nh);
  CHILD_CHECK(l2xc::pw_call(ACT_CREATE, pw_obj) == 0);
  CHILD_CHECK(l2xc::ac_call(ACT_CREATE, ac_obj) == 0);
  auto *ac_pd = l2test::pd_of<dnx_l2fib_ac_ctx_type>(OBJ_AC, ac_obj);
  dnx_l2fib_nhop_ctx_type *pd = nh_pd(nh);
  CHILD_CHECK(nh_call(ACT_CREATE, nh) == 0);

  // FEC-changed clear: nothing is run again.
  size_t validations = l2xc::n_calls("dnx_l2fib_hal_atom_pw_validation");
  CHILD_CHECK(nh_call(ACT_BIND, nh) == 0);
  CHILD_CHECK(pd->state == 2 && pd->internal_label == 0x4321 && pd->first_sw_type == 20);
  CHILD_CHECK((pd->flags & (NH_F_MULTI_HOMED | NH_F_ECD_VALID)) == (NH_F_MULTI_HOMED | NH_F_ECD_VALID));
  CHILD_CHECK(pd->local_label_encap_key == 0 && encaps() == 0);
  CHILD_CHECK(l2xc::n_calls("dnx_l2fib_hal_atom_pw_validation") == validations);
  auto p253 = l2test::points(kNhEvents, 253);
  CHILD_CHECK(!p253.empty() && p253.back().words == (std::vector<uint64_t>{1, 1, 1}));
  CHILD_CHECK(l2test::points(kNhEvents, 254).back().words[0] == 0);

  // FEC-changed set: the PW is run again with MODIFY, with the hardware update pending meanwhile; a failing MAC
  // is counted and traced, the flexible AC runs again through the flexible handler, and BIND answers 0.
  pd->flags |= NH_F_FEC_CHANGED;
  uint16_t seen = 0;
  hal::effect("dnx_l2fib_hal_atom_pw_validation", [&](const std::vector<uint64_t> &) { seen = pd->flags; });
  validations = l2xc::n_calls("dnx_l2fib_hal_atom_pw_validation");
  const uint32_t ac_trans = ac_pd->trans_id;
  CHILD_CHECK(nh_call(ACT_BIND, nh) == 0);
  CHILD_CHECK(ac_pd->trans_id != ac_trans);
  const auto v = hal::calls("dnx_l2fib_hal_atom_pw_validation");
  CHILD_CHECK(v.size() == validations + 1 && v.back().args[2].value == ACT_MODIFY);
  CHILD_CHECK((seen & NH_F_HW_UPDATE_PENDING) != 0 && (pd->flags & NH_F_HW_UPDATE_PENDING) == 0);
  p253 = l2test::points(kNhEvents, 253);
  const auto p254 = l2test::points(kNhEvents, 254), p255 = l2test::points(kNhErrors, 255);
  CHILD_CHECK(p253.back().words == (std::vector<uint64_t>{1, 1, 1}));
  CHILD_CHECK(p254.back().words[0] == 1 && p254.back().words[1] == 1 && p254.back().words[2] == 1);
  CHILD_CHECK(p255.back().words[0] == 0 && p255.back().words[1] == 0 && p255.back().words[2] == 1);
  CHILD_CHECK(count_points(kNhErrors, 304) == 1);

  // MODIFY with a new internal label: the first dependant is asked again, the PW re-run; the failing MAC makes
  // the walk's own result (0) the answer, without completion, the update left pending.
  set_ecd(nh, e);
  l2::builder::set32(nh, 57, 0x4322);
  const size_t completed = count_points(kNhEvents, 321);
  CHILD_CHECK(nh_call(ACT_MODIFY, nh) == 0);
  CHILD_CHECK(pd->internal_label == 0x4322 && (pd->flags & NH_F_HW_UPDATE_PENDING) != 0);
  CHILD_CHECK(count_points(kNhEvents, 321) == completed && count_points(kNhErrors, 314) == 1);
  CHILD_CHECK(hal::calls("dnx_l2fib_hal_atom_pw_validation").size() == validations + 2);
  // The walk answers: 1 after the first child, then 0 (AC), 0 (PW), 2 (MAC failed).
  const auto answers = l2::walk_answers();
  CHILD_CHECK(answers.size() >= 4);
  CHILD_CHECK((std::vector<uint32_t>(answers.end() - 4, answers.end()) == std::vector<uint32_t>{1, 0, 0, 2}));
  // An internal label that no longer fits: 22 before anything is copied.
  l2::builder::set32(nh, 57, 0x100000);
  CHILD_CHECK(nh_call(ACT_MODIFY, nh) == kEinval && pd->internal_label == 0x4322);

  // UNBIND clears the multi-homed keys.
  CHILD_CHECK(nh_call(ACT_UNBIND, nh) == 0);
  CHILD_CHECK(pd->state == 3 && pd->internal_label == 0 && (pd->flags & (NH_F_MULTI_HOMED | NH_F_ECD_VALID)) == 0);
  return finish();
}

// A flexible PW (switching type 20) behind a multi-homed nexthop, with its flexible AC: the FEC change re-runs both
// through the flexible handlers, which keep the AC programmed toward the PW.
LC_CHILD(xcon_nhop_multihomed_flexible) {
  CHILD_CHECK(l2xc::start());
  const dnx_l2fib_nhop_ctx_type e = base_ecd();
  void *nh = make_nh(760, 2, 0x4321, e);
  l2xc::pw_cfg pwc;
  pwc.sw = 20;
  pwc.xid = 0x80012345u;
  void *pw_obj = l2xc::make_pw(761, pwc);
  l2::builder::set32(pw_obj, 49, 0);
  l2::builder::set32(pw_obj, 50, 1);
  l2::builder::parent(pw_obj, nh);
  void *ac_obj = l2xc::make_fx_ac(762, l2xc::fx_cfg{});
  l2::builder::set_pointer(ac_obj, 16, pw_obj);
  l2::builder::parent(ac_obj, nh);
  CHILD_CHECK(l2xc::ac_call(ACT_CREATE, ac_obj) == 0 && l2xc::pw_call(ACT_CREATE, pw_obj) == 0);
  CHILD_CHECK(nh_call(ACT_CREATE, nh) == 0 && nh_call(ACT_BIND, nh) == 0);
  dnx_l2fib_nhop_ctx_type *pd = nh_pd(nh);
  CHILD_CHECK((pd->flags & NH_F_MULTI_HOMED) != 0 && pd->first_sw_type == 20);
  CHILD_CHECK(l2xc::pw_call(ACT_BIND, pw_obj) == 0 && l2xc::ac_call(ACT_BIND, ac_obj) == 0);
  auto *ac_pd = l2test::pd_of<dnx_l2fib_ac_ctx_type>(OBJ_AC, ac_obj);
  auto *pw_pd = l2test::pd_of<dnx_l2fib_pw_ctx_type>(OBJ_ATOM, pw_obj);
  hostos::l2hal::xc_entry xc{};
  CHILD_CHECK(ac_pd->hw_xc_state == 2 && hostos::l2hal::xc_of(ac_pd, &xc) && xc.pw == pw_pd);

  const uint32_t ac_trans = ac_pd->trans_id, pw_trans = pw_pd->trans_id;
  pd->flags |= NH_F_FEC_CHANGED;
  CHILD_CHECK(nh_call(ACT_BIND, nh) == 0);
  CHILD_CHECK(ac_pd->trans_id != ac_trans && pw_pd->trans_id != pw_trans);
  const auto p254 = l2test::points(kNhEvents, 254), p255 = l2test::points(kNhErrors, 255);
  // Multi-homed AC and ATOM: one callback, one run each, no error.
  CHILD_CHECK(p254.back().words[0] == 1 && p254.back().words[1] == 1);
  CHILD_CHECK(p255.back().words[0] == 0 && p255.back().words[1] == 0);
  CHILD_CHECK(ac_pd->hw_xc_state == 2 && hostos::l2hal::xc_of(ac_pd, &xc) && xc.pw == pw_pd);
  return finish();
}

class L2XconNhop : public lctest::HostosTest {};

TEST_F(L2XconNhop, CommonStart) { EXPECT_EQ(0, lctest::run_child("xcon_nhop_common_start")); }
TEST_F(L2XconNhop, ContextByKeyType) { EXPECT_EQ(0, lctest::run_child("xcon_nhop_context_update")); }
TEST_F(L2XconNhop, EcdRecordLength) { EXPECT_EQ(0, lctest::run_child("xcon_nhop_ecd_length")); }
TEST_F(L2XconNhop, IpLifecycleAndLocalLabel) { EXPECT_EQ(0, lctest::run_child("xcon_nhop_ip_lifecycle")); }
TEST_F(L2XconNhop, MultiHomed) { EXPECT_EQ(0, lctest::run_child("xcon_nhop_multihomed")); }
TEST_F(L2XconNhop, MultiHomedFlexible) { EXPECT_EQ(0, lctest::run_child("xcon_nhop_multihomed_flexible")); }

}  // namespace xcon_nhop_test
