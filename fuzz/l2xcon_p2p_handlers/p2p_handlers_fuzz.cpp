// The point-to-point AC and PW handlers on the core stand-in, as the core calls them through the service's slots,
// over PI fields, a nexthop record and layer answers that the input chooses: any segment and switching type (not
// the flexible one), labels of any width, a MAC string of 0 to 70 bytes, any field-185 record, an AC or a SPAN
// first segment, a nexthop in any state. Every state stays in 0-4 and every context handed to the layer is a live
// block of the core.
//
// Input: the fields in the order read below, then one byte per operation (bit 7: the PW handler, low 3 bits: the
// action).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_reader.h"
#include "fuzz/l2_fuzz_rig.h"
#include "hostos/common/ctl.h"
#include "hostos/l2fib/l2fib.h"
#include "hostos/sim/l2fib/l2fib_ctl.h"
#include "hostos/sim/l2hal/l2hal_ctl.h"
#include "hostos/sim/l2hal/l2hal_engine.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "l2fib/l2fib_ctx.h"
#include "l2fib/l2fib_engine.h"
#include "l2fib/l2fib_types.h"

namespace {

namespace l2 = hostos::l2fib;
using namespace l2fib;

#define CHECK(ok) fuzzsupport::check((ok), "l2xcon_p2p_handlers_fuzz", __LINE__)

constexpr uint32_t kInjected = 0x4b62f000u;
constexpr size_t kMaxOps = 64;

// The layer calls the input may fail, one bit each.
const char *const kFailable[] = {
    "dnx_l2fib_hal_l2xc_atom_create",     "dnx_l2fib_hal_l2xc_atom_modify",     "dnx_l2fib_hal_l2xc_atom_delete",
    "dnx_l2fib_hal_ple_bind",             "dnx_l2fib_hal_ple_unbind",           "dnx_l2fib_hal_atom_pw_validation",
    "dnx_l2fib_hal_atom_pwe_port_create", "dnx_l2fib_hal_atom_pwe_port_modify", "dnx_l2fib_hal_atom_pwe_port_destroy",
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

// Every context argument the layer was handed lies in a PD block the core holds.
void contexts_live() {
  for (const hostos::l2hal::call &c : hostos::l2hal::log())
    for (const hostos::l2hal::arg &a : c.args)
      if (a.kind == HOSTOS_L2HAL_ARG_PD && a.value != 0) CHECK(a.block != nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzzsupport::reader r{data, size};
  // The libraries stay loaded for the whole run (the fuzzer keeps their coverage counters, so they are never
  // unloaded): each input starts from an empty recorder and store, and removes the objects it made.
  l2fuzz::start_once();
  hostos_l2hal_ctl_reset();
  hostos_npuobj_ctl_reset();

  // The AC.
  void *ac = l2::builder::object(OBJ_AC, 1);
  uint32_t sw = r.u8();
  if (sw == 20) sw = 21;  // the flexible road belongs to another handler
  const uint32_t fields[][2] = {{1, sw},          {2, r.u32()},        {3, r.u32()},     {4, r.u32()},
                                {5, r.u8() % 27u}, {8, r.u8() % 4u},   {9, 0},           {17, r.u8() & 1u},
                                {18, r.u8() & 1u}, {19, r.u8()},       {237, r.u8() & 1u}};
  for (const auto &f : fields) l2::builder::set32(ac, f[0], f[1]);
  const uint8_t lb[2] = {r.u8(), r.u8()};
  l2::builder::set_block(ac, 11, lb, sizeof lb);
  static const uint32_t adj[6] = {1};
  static const uint32_t adj_local[6] = {0};
  l2::builder::set_pointer(ac, 170, (r.u8() & 1) ? adj : adj_local);
  // The MAC string: exactly as long as it says, so a read past it is caught.
  const uint32_t mac_len = r.u8() % 71u;
  std::vector<uint8_t> mac(mac_len);
  for (uint8_t &b : mac) b = r.u8();
  struct {
    const uint8_t *data;
    uint32_t len;
  } mac_rec{mac.empty() ? nullptr : mac.data(), mac_len};
  l2::builder::set_block(ac, 7, &mac_rec, sizeof mac_rec);

  // The PW.
  void *pw = l2::builder::object(OBJ_ATOM, 2);
  const uint32_t pw_fields[][2] = {{1, sw}, {32, r.u32()}, {30, r.u32()}, {31, r.u32()}, {35, r.u8()},
                                   {36, r.u8()}, {37, r.u8()}, {38, r.u8()}, {39, 0}, {42, 0}};
  for (const auto &f : pw_fields) l2::builder::set32(pw, f[0], f[1]);
  const lb_rec lbr{r.u8() % 5u, r.u8(), {}, r.u32()};
  l2::builder::set_block(pw, 185, &lbr, sizeof lbr);

  // The nexthop.
  void *nh = l2::builder::object(OBJ_NHOP, 3);
  auto *n = pd<dnx_l2fib_nhop_ctx_type>(OBJ_NHOP, nh);
  CHECK(n != nullptr);
  n->state = r.u8() % 5u;
  n->flags = static_cast<uint16_t>(r.u32());
  n->is_ecd_hfec = r.u8() & 1;
  n->is_ldi_hfec = r.u8() & 1;
  n->parent_push_label_valid = r.u8() & 1;
  n->num_paths = r.u8();
  n->fec_key.bytes[0] = r.u8();
  n->ecd_hfec_key.bytes[0] = r.u8();

  // Links: the AC under the PW, the PW under the nexthop (or another object), the first segment an AC or SPAN.
  const uint8_t links = r.u8();
  void *bridge = (links & 1) ? l2::builder::object(OBJ_BRIDGE, 4) : nullptr;
  l2::builder::parent(ac, bridge != nullptr ? bridge : pw);
  if (!(links & 2)) l2::builder::parent(pw, nh);
  void *span = nullptr;
  if (links & 4) {
    span = l2::builder::object(OBJ_SPAN, 5);
    l2::builder::set32(span, 28, (links & 8) ? 0xFFFFFFFFu : r.u32());
    l2::builder::seg1(pw, span);
  } else {
    l2::builder::seg1(pw, ac);
  }
  if (links & 16) l2::builder::empty_pd(pw);

  // The layer's answers.
  const uint32_t fails_lo = r.u8();
  const uint32_t fails = fails_lo | (uint32_t{r.u8()} << 8);
  for (size_t i = 0; i < std::size(kFailable); i++)
    if (fails & (1u << i)) hostos::l2hal::script(kFailable[i], kInjected);
  if (fails & (1u << 9)) hostos::l2hal::script("dnx_l2fib_hal_is_xid_valid", 0);
  if (fails & (1u << 10))
    hostos::l2hal::effect("dnx_l2fib_is_hal_atom_pw_modify_required",
                          [](const std::vector<uint64_t> &a) { *reinterpret_cast<uint8_t *>(a[4]) = 1; });

  for (size_t i = 0; i < kMaxOps && r.pos < r.n; i++) {
    const uint8_t op = r.u8();
    const uint32_t action = op & 7u;
    if (op & 0x80)
      l2::driver_call(L2FIB_SVC_ATOM, L2FIB_SLOT_pw, OBJ_ATOM, action, pw);
    else
      l2::driver_call(L2FIB_SVC_ATOM, L2FIB_SLOT_ac, OBJ_AC, action, ac);
    if (auto *a = pd<dnx_l2fib_ac_ctx_type>(OBJ_AC, ac)) CHECK(a->state <= 4);
    if (!(links & 16)) {
      if (auto *p = pd<dnx_l2fib_pw_ctx_type>(OBJ_ATOM, pw)) CHECK(p->state <= 4);
    }
    if (span != nullptr) {
      if (auto *s = pd<dnx_l2fib_ac_ctx_type>(OBJ_SPAN, span)) CHECK(s->state <= 4);
    }
  }
  contexts_live();
  // The PW first: it holds the links to the others.
  for (void *o : {pw, ac, span, bridge, nh})
    if (o != nullptr) l2::builder::remove(o);
  return 0;
}
