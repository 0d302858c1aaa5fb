// What the cross-connect suites share: the core's objects of one point-to-point pair, built field by field as the
// core would hold them, and the handler calls through the service's slots.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "hostos/l2fib/l2fib.h"
#include "hostos/sim/l2fib/l2fib_ctl.h"
#include "hostos/sim/l2hal/l2hal_ctl.h"
#include "l2fib/l2fib_ctx.h"
#include "l2fib/l2fib_engine.h"
#include "l2fib/l2fib_types.h"

namespace l2xc {

namespace l2 = hostos::l2fib;
using l2fib::dnx_l2fib_ac_ctx_type;
using l2fib::dnx_l2fib_nhop_ctx_type;
using l2fib::dnx_l2fib_pw_ctx_type;

// Two results have to be good: the driver start itself and the atom init code it reports in r. A
// nonzero value in either prints both to stderr and gives false, so a scenario can stop before its
// first handler call.
inline bool start() {
  std::string why;
  l2::init_results r;
  if (l2::driver_start(L2FIB_LIB_DIR, &r, &why) != 0 || r.atom != 0) {
    std::fprintf(stderr, "driver: %s (atom init 0x%x)\n", why.c_str(), r.atom);
    return false;
  }
  return true;
}

// The return value is the handler's own code as driver_call passes it on. The object arrives as
// void *, so the compiler cannot catch a PW given here; it must come from make_ac or make_fx_ac.
inline uint32_t ac_call(uint32_t action, void *obj) {
  return l2::driver_call(L2FIB_SVC_ATOM, L2FIB_SLOT_ac, l2fib::OBJ_AC, action, obj);
}
inline uint32_t pw_call(uint32_t action, void *obj) {
  return l2::driver_call(L2FIB_SVC_ATOM, L2FIB_SLOT_pw, l2fib::OBJ_ATOM, action, obj);
}

// T is the caller's promise: nothing here checks that it is the record type belonging to the
// object type. Field 0 gives the record's address, so writes through the result change the object
// itself.
template <class T>
T *pd(uint32_t type, void *obj) {
  T *p = nullptr;
  if (l2fib_access_field(type, obj, 0, &p) != 0) return nullptr;
  return p;
}

// An AC's PI fields.
struct ac_cfg {
  uint32_t seg = 1, sw = 5, xid = 0x2345, main_ifh = 0x1000, sub_ifh = 0x1001, iw = 0, lag = 0, local = 0, ple = 0;
  uint32_t field19 = 0x77;
  uint8_t lb[2] = {0x11, 0x22};
};

// Adjacency records (field 170): word 0 bit 0 says remote.
inline const uint32_t kAdjLocal[6] = {0};
// Aggregate initialization sets only word 0; the other five words are zero. Both arrays have
// static storage, so the pointer put in field 170 outlives make_ac.
inline const uint32_t kAdjRemote[6] = {1};

// Field 9 is zero whatever the configuration says, and the adjacency depends on the remote
// argument alone, not on c.local.
inline void *make_ac(uint32_t id, const ac_cfg &c, bool remote = false) {
  void *o = l2::builder::object(l2fib::OBJ_AC, id);
  const std::pair<uint32_t, uint32_t> fields[] = {{1, c.sw},       {2, c.main_ifh}, {3, c.sub_ifh}, {4, c.xid},
                                                  {5, c.seg},      {8, c.iw},       {9, 0},         {17, c.local},
                                                  {18, c.lag},     {19, c.field19}, {237, c.ple}};
  for (auto [f, v] : fields) l2::builder::set32(o, f, v);
  l2::builder::set_block(o, 11, c.lb, sizeof c.lb);
  l2::builder::set_pointer(o, 170, remote ? kAdjRemote : kAdjLocal);
  return o;
}

// A flexible AC's PI fields: the point-to-point ones with switching type 20, and its tags.
struct fx_cfg {
  uint32_t seg = 1, xid = 0x2345, main_ifh = 0x1000, sub_ifh = 0x1001, field20 = 0x55;
  uint8_t tags = 1;
  uint16_t outer = 100, inner = 0;
};

// What fx_cfg does not carry (iw, ple, field19, lb) comes from ac_cfg's defaults, and the
// adjacency is the local one. A change to those defaults therefore reaches flexible ACs too.
inline void *make_fx_ac(uint32_t id, const fx_cfg &c) {
  ac_cfg a;
  a.sw = 20;
  a.seg = c.seg;
  a.xid = c.xid;
  a.main_ifh = c.main_ifh;
  a.sub_ifh = c.sub_ifh;
  a.lag = 1;
  a.local = 1;
  void *o = make_ac(id, a);
  l2::builder::set32(o, 20, c.field20);
  // The block lengths must match the members' widths: one byte for the tag count, two for each
  // tag.
  l2::builder::set_block(o, 22, &c.tags, 1);
  l2::builder::set_block(o, 23, &c.outer, 2);
  l2::builder::set_block(o, 24, &c.inner, 2);
  return o;
}

// A PW's PI fields and its field-185 record.
struct pw_cfg {
  uint32_t xid = 0x80012345, imp = 3000, disp = 4000, sw = 5;
  uint32_t cw[4] = {0, 0, 0, 0};  // fields 35-38
  uint32_t lb_option = 1, flow = 1, ple_label = 0;
};

struct lb_rec {
  uint32_t option, flow;
  uint8_t rsv[8];
  uint32_t ple_label;
};
// set_185 hands over the struct as raw bytes, so its layout is the record's: flow at byte 4,
// ple_label at byte 16 after the eight reserved bytes, 20 in total.
static_assert(sizeof(lb_rec) == 20);

inline void set_185(void *pw, uint32_t option, uint32_t flow, uint32_t ple_label) {
  const lb_rec r{option, flow, {}, ple_label};
  l2::builder::set_block(pw, 185, &r, sizeof r);
}

inline void *make_pw(uint32_t id, const pw_cfg &c) {
  void *o = l2::builder::object(l2fib::OBJ_ATOM, id);
  const std::pair<uint32_t, uint32_t> fields[] = {{1, c.sw},     {32, c.xid},   {30, c.imp},   {31, c.disp},
                                                  {35, c.cw[0]}, {36, c.cw[1]}, {37, c.cw[2]}, {38, c.cw[3]},
                                                  {39, 0},       {42, 0}};
  for (auto [f, v] : fields) l2::builder::set32(o, f, v);
  set_185(o, c.lb_option, c.flow, c.ple_label);
  return o;
}

// The value fills the first eight bytes in host order and the rest become zero, so keys compared
// over their full length differ only by v.
inline void set_key(l2fib::fec_key_rec &k, uint64_t v) {
  std::memset(k.bytes, 0, sizeof k.bytes);
  std::memcpy(k.bytes, &v, sizeof v);
}

// A bound nexthop whose record the test fills as the nexthop handler would.
inline void *make_nhop(uint32_t id, dnx_l2fib_nhop_ctx_type **rec) {
  void *o = l2::builder::object(l2fib::OBJ_NHOP, id);
  dnx_l2fib_nhop_ctx_type *n = pd<dnx_l2fib_nhop_ctx_type>(l2fib::OBJ_NHOP, o);
  n->in_use = 1;
  // A successful BIND leaves this same state in the record, so the nexthop counts as bound without
  // its handler having run.
  n->state = 2;
  n->internal_label = 24001;
  n->local_label = 24002;
  n->ipv4_addr = 0x0a000001;
  n->num_paths = 0x102;
  n->is_flex_or_tp = 1;
  n->is_ldi_hfec = 0;
  n->te_ifh = 0x3000;
  // The three keys differ, as do the labels above, so a test can tell which one was used.
  set_key(n->fec_key, 0xf100000000000011ull);
  set_key(n->ecd_hfec_key, 0xf200000000000022ull);
  set_key(n->ipv6_fec_key, 0xf300000000000033ull);
  n->parent_push_label = 16011;
  *rec = n;
  return o;
}

// The pair AC -> PW -> NHOP, with the PW's first segment the AC.
struct pair {
  void *ac, *pw, *nh;
  dnx_l2fib_nhop_ctx_type *nrec;
};
// Takes three consecutive ids: 10 makes AC 10, PW 11 and nexthop 12. The objects come before the
// links, which need their pointers; nrec stays open for a test to adjust before its calls.
inline pair make_pair(uint32_t id, const ac_cfg &a, const pw_cfg &p) {
  pair x{};
  x.ac = make_ac(id, a);
  x.pw = make_pw(id + 1, p);
  x.nh = make_nhop(id + 2, &x.nrec);
  l2::builder::parent(x.ac, x.pw);
  l2::builder::parent(x.pw, x.nh);
  l2::builder::seg1(x.pw, x.ac);
  return x;
}

inline size_t n_calls(const char *name) { return hostos::l2hal::calls(name).size(); }
// Needs at least one recorded call of that name, since back() has no element to give on an empty
// list; check n_calls first.
inline hostos::l2hal::call last_call(const char *name) { return hostos::l2hal::calls(name).back(); }
inline uint32_t counter() { return dnx_l2fib_global_ctx.trans_id; }

}  // namespace l2xc
