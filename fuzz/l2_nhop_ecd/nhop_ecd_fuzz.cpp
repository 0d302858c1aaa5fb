// The nexthop handler on the core stand-in, as the core calls it through slot 17, over what the FIB and the NPU hand
// it: any key type and key, an ECD record of a length around 136 plus the layer's size with free content, a
// resolved group of any path counts, labels and versions, dependants whose handlers fail, and any sequence of
// actions. The record's state stays in 0-4, its flags word holds only the documented bits, the recursive block
// never counts more paths than it holds, and no client object is left constructed.
//
// Input: the fields in the order read below, then one byte per action (low 3 bits: the action, bit 3: the FIB's
// block changes, bit 4: the group's version goes up).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_reader.h"
#include "fuzz/l2_fuzz_rig.h"
#include "hostos/common/ctl.h"
#include "hostos/l2fib/l2fib.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/sim/l2fib/l2fib_ctl.h"
#include "hostos/sim/l2hal/l2hal_ctl.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "hostos/sim/syspro/syspro_ctl.h"
#include "l2fib/l2fib_ctx.h"
#include "l2fib/l2fib_engine.h"
#include "l2fib/l2fib_types.h"

namespace {

namespace l2 = hostos::l2fib;
using namespace l2fib;

#define CHECK(ok) fuzzsupport::check((ok), "l2_nhop_ecd_fuzz", __LINE__)

constexpr size_t kMaxOps = 32;
constexpr uint32_t kMaxPathsSeeded = 16;
constexpr uint16_t kDocumentedFlags = 0x3FFB;  // bits 0, 1 and 3 to 13
constexpr uint32_t kInjected = 0x4b62f000u;

struct ecd_ptr {
  const uint8_t *data;
  uint32_t len;
  uint32_t pad;
};

template <class T>
T *pd(uint32_t type, void *obj) {
  T *p = nullptr;
  return l2fib_access_field(type, obj, 0, &p) == 0 ? p : nullptr;
}

uint32_t table(const char *name) { return hostos_npuobj_ctl_table_id(name); }

// The FIB's ECD block from the input: the members the handler compares, the rest a pattern.
dnx_l2fib_nhop_ctx_type read_block(fuzzsupport::reader &r) {
  dnx_l2fib_nhop_ctx_type e{};
  std::memset(&e.te_ifh, r.u8(), 136);
  e.te_ifh = r.u8();
  e.ecd_flags = r.u8();
  e.num_paths = r.u8();
  e.local_label = r.u32();
  e.fib_trans_id = r.u8() % 4u;
  const uint8_t kinds = r.u8();
  e.is_flex_or_tp = kinds & 1;
  e.is_ldi_hfec = (kinds >> 1) & 1;
  e.is_ecd_hfec = (kinds >> 2) & 1;
  e.parent_push_label_valid = (kinds >> 3) & 1;
  std::memset(e.fec_key.bytes, 0, 12);
  e.fec_key.bytes[0] = r.u8() & 3;
  e.ecd_hfec_key.bytes[0] = r.u8();
  e.ldi_hfec_key.bytes[0] = r.u8();
  e.ipv6_fec_key.bytes[0] = r.u8();
  e.parent_push_label = r.u32();
  return e;
}

// Field 61: the block, the layer's part, and a length the input picks around their sum.
void set_ecd(void *nh, std::vector<uint8_t> &bytes, const dnx_l2fib_nhop_ctx_type &e, uint32_t layer, uint8_t pick) {
  const int deltas[] = {0, 0, 0, 1, -1, -136};
  const int len = static_cast<int>(136 + layer) + deltas[pick % 6];
  bytes.assign(static_cast<size_t>(len), 0xa5);
  if (!bytes.empty()) std::memcpy(bytes.data(), &e.te_ifh, std::min<size_t>(136, bytes.size()));
  const ecd_ptr p{bytes.empty() ? nullptr : bytes.data(), static_cast<uint32_t>(len), 0};
  l2::builder::set_block(nh, 61, &p, sizeof p);
}

dpa_ipnhgroup_key group_key(const dnx_l2fib_nhop_ctx_type &e) {
  dpa_ipnhgroup_key k{};
  std::memcpy(&k.key, e.fec_key.bytes, 8);
  std::memcpy(&k.part, e.fec_key.bytes + 8, 4);
  return k;
}

void seed_group(fuzzsupport::reader &r, const dnx_l2fib_nhop_ctx_type &e, uint64_t trans) {
  const uint32_t t = table("ipnhgroup");
  const dpa_ipnhgroup_key k = group_key(e);
  const uint32_t primary = r.u8() % (kMaxPathsSeeded + 1), backup = r.u8() % 4u;
  hostos_npuobj_ctl_put(t, &k, sizeof k, "num_primary_paths", 0, &primary, 4);
  hostos_npuobj_ctl_put(t, &k, sizeof k, "num_bkup_paths", 0, &backup, 4);
  for (uint32_t i = 0; i < std::min(primary + backup, kMaxPathsSeeded); i++) {
    const uint8_t how = r.u8();
    const uint64_t label = r.u32() >> (how >> 4);
    if (how & 1) hostos_npuobj_ctl_put(t, &k, sizeof k, "eei_mpls_push_label", i, &label, 8);
    const uint8_t use = (how >> 1) & 1;
    hostos_npuobj_ctl_put(t, &k, sizeof k, "use_mpls_encap", i, &use, 1);
    const uint64_t encap = 0xE000 + i;
    hostos_npuobj_ctl_put(t, &k, sizeof k, "mplsnh_refkey", i, &encap, 8);
    if (how & 4) {
      uint8_t labels[80] = {};
      std::memcpy(labels, &label, 4);
      hostos_npuobj_ctl_put(table("mplsnh"), &encap, sizeof encap, "label_array", 0, labels, sizeof labels);
    }
  }
  hostos_npuobj_ctl_set_trans_id(t, &k, sizeof k, trans);
}

// A dependant of the nexthop: its kind from the input, its PI fields few, so that its handler may fail.
void *dependant(fuzzsupport::reader &r, uint32_t id, std::vector<void *> *made) {
  const uint8_t kind = r.u8();
  const uint32_t types[] = {OBJ_AC, OBJ_ATOM, OBJ_ATOM, OBJ_BRIDGE_MAC, OBJ_EVPN_MCAST_OLE, OBJ_AC_BACKUP};
  const uint32_t type = types[kind % 6];
  void *o = l2::builder::object(type, id);
  made->push_back(o);
  if (type == OBJ_AC || type == OBJ_ATOM) {
    const uint32_t sws[] = {5, 11, 20, 1};
    l2::builder::set32(o, 1, sws[(kind >> 3) % 4]);
    l2::builder::set32(o, type == OBJ_AC ? 26 : 49, r.u8());
  }
  if ((kind % 6) == 2) {  // a VPLS pseudowire with its bridge port and a MAC behind it
    l2::builder::set32(o, 1, 11);
    void *bp = l2::builder::object(OBJ_BRIDGE_PORT, id + 1000);
    made->push_back(bp);
    l2::builder::parent(o, bp);
    if (kind & 0x40) l2::builder::seg1(bp, o);
    if (auto *b = pd<dnx_l2fib_bport_ctx_type>(OBJ_BRIDGE_PORT, bp)) b->state = r.u8() % 5u;
    void *mac = l2::builder::object(OBJ_BRIDGE_MAC, id + 2000);
    made->push_back(mac);
    l2::builder::parent(mac, bp);
  }
  return o;
}

void check_record(const dnx_l2fib_nhop_ctx_type *n) {
  if (n == nullptr) return;
  CHECK(n->state <= 4);
  CHECK((n->flags & ~kDocumentedFlags) == 0);
  CHECK(n->rec.num_primary + n->rec.num_backup <= kRecMaxPaths);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzzsupport::reader r{data, size};
  // Each input starts from reset stand-ins and removes its objects.
  l2fuzz::start_once();
  hostos_l2hal_ctl_reset();
  hostos_npuobj_ctl_reset();
  hostos_syspro_set("grid_get_max_ecmp_path_num", 1 + r.u8() % 64u);

  const uint32_t key_type = r.u8() % 10u;
  const uint32_t key = r.u32();
  const uint32_t layer[] = {0, 8, 24};
  const uint32_t layer_size = layer[r.u8() % 3];
  hostos::l2hal::script("dnx_l2fib_hal_query_nhop_data_size", layer_size);
  const uint8_t modes = r.u8();
  is_npu_j2_comp_mode = modes & 1;
  dnx_l2fib_global_ctx.rfec_disable = (modes >> 1) & 1;

  void *nh = l2::builder::object(OBJ_NHOP, 1);
  std::vector<void *> made{nh};
  l2::builder::set32(nh, 173, 0);
  l2::builder::set32(nh, 228, (modes >> 2) & 1 ? r.u8() & 1 : 0);
  l2::builder::set32(nh, 55, key_type);
  for (uint32_t f : {56u, 57u, 58u, 59u, 222u, 229u}) l2::builder::set32(nh, f, key ^ f);
  std::vector<uint8_t> bytes;
  dnx_l2fib_nhop_ctx_type e = read_block(r);
  set_ecd(nh, bytes, e, layer_size, r.u8());
  uint64_t group_trans = r.u8() % 6u;
  seed_group(r, e, group_trans);

  const uint32_t deps = r.u8() % 6u;
  for (uint32_t i = 0; i < deps; i++) l2::builder::parent(dependant(r, 10 + i, &made), nh);
  const uint8_t fails = r.u8();
  if (fails & 1) hostos::l2hal::script("dnx_l2fib_hal_atom_pw_validation", kInjected);
  if (fails & 2) hostos::l2hal::script("dnx_l2fib_hal_is_xid_valid", 0);
  if (fails & 4) {
    const int op = HOSTOS_NPUOBJ_OP(table("mplsnh"), HOSTOS_NPUOBJ_CREATE);
    hostos_npuobj_ctl_fail(op, HOSTOS_CTL_ANY, static_cast<int>(kInjected), fails >> 4, 1);
  }

  for (size_t i = 0; i < kMaxOps && r.pos < r.n; i++) {
    const uint8_t op = r.u8();
    if (op & 8) {
      e.fec_key.bytes[1] ^= r.u8();
      e.local_label ^= r.u8() & 3u;
      e.num_paths = r.u8();
      set_ecd(nh, bytes, e, layer_size, r.u8());
    }
    if (op & 16) {
      const dpa_ipnhgroup_key k = group_key(e);
      hostos_npuobj_ctl_set_trans_id(table("ipnhgroup"), &k, sizeof k, ++group_trans);
    }
    l2::driver_call(L2FIB_SVC_ATOM, L2FIB_SLOT_nhop, OBJ_NHOP, op & 7u, nh);
    check_record(pd<dnx_l2fib_nhop_ctx_type>(OBJ_NHOP, nh));
    CHECK(hostos_npuobj_ctl_live_clients(0) == 0);
  }
  is_npu_j2_comp_mode = 0;
  dnx_l2fib_global_ctx.rfec_disable = 0;
  // Dependants first: the nexthop holds the links to them.
  for (auto it = made.rbegin(); it != made.rend(); ++it) l2::builder::remove(*it);
  return 0;
}
