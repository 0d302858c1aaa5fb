// Pseudowires that are bridge ports of a VPLS bridge: the PW context is filled from the PW's PI fields, its bridge
// port and its nexthop, then handed to the hardware layer; a bind or unbind also updates the bridge's flood list.
#include <cstring>

#include "hostos/common/c_entry.h"
#include "hostos/l2hal/l2hal.h"
#include "l2fib/l2fib_engine.h"
#include "l2fib/l2fib_trans.h"
#include "vpls_bport.h"
#include "vpls_bridge.h"
#include "vpls_bridging.h"
#include "vpls_handlers.h"
#include "vpls_internal.h"

namespace {

using namespace l2fib;

// Takes one pseudowire through create, modify, bind, unbind and delete, updating its context and
// calling the hardware layer. pw_handler reads the PI fields into a pw_pi_rec, finds the bridge
// port and bridge, takes a trans id and passes the action to create or apply; a bind also pulls in
// the nexthop, and a successful apply is followed by after. The state in the PW context decides
// whether a modify has work to do, and the bridge port's state decides whether bind and unbind
// program the port. Later steps use pointers without testing them, relying on the earlier checks.
struct pw_pi_rec {
  dnx_l2fib_pw_ctx_type *pw;  //  0: field 0
  uint32_t field1;            //  8
  uint32_t xid;               // 12: field 29
  uint32_t imp_label;         // 16: field 30
  uint32_t disp_label;        // 20: field 31
  uint16_t field41, field42;  // 24, 26
  uint32_t cw[3];             // 28: fields 35-37
  uint32_t field40, field213;  // 40, 44
};
// The members add up to 48 bytes with no padding: 8 for the pointer, 16 for four words, 4 for two
// half-words, 12 for cw and 8 for the last two words.
static_assert(sizeof(pw_pi_rec) == 48 && offsetof(pw_pi_rec, xid) == 12 && offsetof(pw_pi_rec, cw) == 28 &&
              offsetof(pw_pi_rec, field40) == 40);

// Each row pairs a PI field number with the byte offset its value is stored at. The number of rows
// is taken with std::size, so a new field needs only a member and a row here.
constexpr l2fib_field_place kPwFields[] = {
    {0, offsetof(pw_pi_rec, pw)},         {1, offsetof(pw_pi_rec, field1)},
    {29, offsetof(pw_pi_rec, xid)},       {30, offsetof(pw_pi_rec, imp_label)},
    {31, offsetof(pw_pi_rec, disp_label)}, {41, offsetof(pw_pi_rec, field41)},
    {42, offsetof(pw_pi_rec, field42)},   {35, offsetof(pw_pi_rec, cw[0])},
    {36, offsetof(pw_pi_rec, cw[1])},     {37, offsetof(pw_pi_rec, cw[2])},
    {40, offsetof(pw_pi_rec, field40)},   {213, offsetof(pw_pi_rec, field213)},
};

// PW field 185.
struct pw_lb_rec {
  // The value 3 selects load balancing set by the PW; with another value the bind takes the
  // platform's option instead.
  uint32_t option;
  uint32_t flow_label;  // bit 0
  uint8_t rsv[12];
};
// The field is read straight into this record by address, so its size has to stay at 4 + 4 + 12
// bytes.
static_assert(sizeof(pw_lb_rec) == 20);

// kLabelMax is the largest 20-bit label, 1048575. kXid19 keeps the low 19 bits of an XID, so
// 0x180005 becomes 0x5.
constexpr uint32_t kLbOptionPw = 3, kLabelMax = 0xfffffu, kXid19 = 0x7ffffu;
// A nexthop in another state fails the bind, while a bridge port in another state only postpones
// the hardware programming.
constexpr uint32_t kNhopBound = 2, kBportBound = 2;
// PW_BOUND is the one value tested here: a modify in any other state is answered with 0 and
// changes no forwarding data.
enum pw_state : uint32_t { PW_CREATED = 1, PW_BOUND = 2, PW_UNBOUND = 3, PW_DELETED = 4 };
enum pw_flag : uint32_t {
  PW_F_CW = 1u << 0, PW_F_ALWAYS = (1u << 2) | (1u << 3), PW_F_FLOW_LABEL = 1u << 5, PW_F_LB_PW = 1u << 19,
  // Bits the bind derives from the bridge port; the rest keep their value.
  PW_F_FROM_BPORT = 0xff00u | (1u << 17) | (1u << 18),  // bits 8-15, 17, 18
};
// Bytes of the PW context the struct keeps reserved: the nexthop's half-word at 20 goes to 80, its byte at 58 to
// 119; the ECD HFEC key's copy is at 106.
constexpr size_t kPwNhHalf = 80, kPwNhByte = 119, kPwHfecCopy = 106, kNhHalf = 20, kNhByte = 58;

// The bridge port's bits of the flags word.
uint32_t bport_flags(const dnx_l2fib_bport_ctx_type &bp) {
  // The result stays inside PW_F_FROM_BPORT, which the bind clears before merging it; a bit added
  // here must be added to that mask too, or it would stay set once its source is cleared.
  uint32_t f = 0;
  // Moves a single bit from one position to another: flags_b of 0x7 lands in bits 12, 13 and 14,
  // giving 0x7000.
  auto bit = [](uint64_t word, unsigned from, unsigned to) { return static_cast<uint32_t>((word >> from) & 1u) << to; };
  f |= bit(bp.flags, 5, 8);
  // Mode 2 sets both bits 9 and 10, mode 1 only bit 9, and other modes leave both clear.
  if (bp.mac_limit_mode == 2) f |= (1u << 9) | (1u << 10);
  if (bp.mac_limit_mode == 1) f |= 1u << 9;
  f |= bit(bp.feature.flags_a, 11, 11);
  f |= bit(bp.feature.flags_b, 1, 12) | bit(bp.feature.flags_b, 2, 13) | bit(bp.feature.flags_b, 0, 14);
  f |= bit(bp.flags, 9, 15);
  f |= bit(bp.feature.flags_b, 3, 17) | bit(bp.feature.flags_b, 4, 18);
  return f;
}

// What the bind needs beside the PW's own record.
struct parents {
  // All four pointers are set when find_parents answers 0; after a failure some may still be null.
  void *bp_obj = nullptr, *brg_obj = nullptr;
  dnx_l2fib_bport_ctx_type *bp = nullptr;
  dnx_l2fib_brg_ctx_type *brg = nullptr;
};

// Climbs from the PW to its bridge port and from there to the bridge, reading the context at each
// stop. The empty branches keep the preset ERR_NO_PARENT, and every failure leaves through the one
// trace at the end.
uint32_t find_parents(void *obj, const pw_pi_rec &pi, parents *p) {
  uint32_t rc = ERR_NO_PARENT;
  if (l2fib_get_parent_by_type(OBJ_ATOM, obj, OBJ_BRIDGE_PORT, &p->bp_obj) != 0 || p->bp_obj == nullptr) {
  } else if (l2fib_access_field(OBJ_BRIDGE_PORT, p->bp_obj, 0, &p->bp) != 0 || p->bp == nullptr) {
    rc = ERR_NO_BPORT_CTX;
  } else if (l2fib_get_parent_by_type(OBJ_BRIDGE_PORT, p->bp_obj, OBJ_BRIDGE, &p->brg_obj) != 0 ||
             p->brg_obj == nullptr) {
  } else if (l2fib_access_field(OBJ_BRIDGE, p->brg_obj, 0, &p->brg) != 0 || p->brg == nullptr) {
    rc = ERR_NO_BRIDGE_CTX;
  } else {
    return 0;
  }
  vpls::trace<tp::vpls_pw_handler_656>(uint64_t{0}, uint64_t{0}, uint64_t{0}, uint64_t{pi.xid}, uint64_t{rc},
                                       uint64_t{rc}, uint64_t{0});
  return rc;
}

// Requires a parent of type OBJ_BRIDGE_SHG as well as a nexthop, although only the nexthop is
// handed back. The nexthop must already be bound, since copy_nhop takes its labels and keys as
// they are at that moment.
uint32_t find_nhop(void *obj, const dnx_l2fib_pw_ctx_type &pw, dnx_l2fib_nhop_ctx_type **out) {
  void *shg = nullptr, *nh_obj = nullptr;
  uint32_t rc = 0;
  if (l2fib_get_parent_by_type(OBJ_ATOM, obj, OBJ_BRIDGE_SHG, &shg) != 0 || shg == nullptr) {
    rc = ERR_NO_PARENT;
  } else if (l2fib_get_parent_by_type(OBJ_ATOM, obj, OBJ_NHOP, &nh_obj) != 0 || nh_obj == nullptr) {
    rc = ERR_NO_NHOP;
  } else if (uint32_t r = l2fib_access_field(OBJ_NHOP, nh_obj, 0, out)) {
    rc = r;
  } else if (*out == nullptr || (*out)->state != kNhopBound) {
    rc = ERR_DEP_NOT_CREATED;
  }
  if (rc != 0)
    vpls::trace<tp::vpls_pw_handler_656>(uint64_t{0}, reinterpret_cast<uint64_t>(nh_obj), uint64_t{0},
                                         uint64_t{pw.xid}, uint64_t{rc}, uint64_t{rc}, uint64_t{pw.trans_id});
  return rc;
}

// Mixes copies with a reference: the PW keeps a pointer to the nexthop context and also its own
// copies of the label, key and path data. The copies do not follow later changes of the nexthop;
// another bind or a modify of a bound PW refreshes them.
void copy_nhop(dnx_l2fib_pw_ctx_type *pw, dnx_l2fib_nhop_ctx_type *nh) {
  auto *raw = reinterpret_cast<uint8_t *>(pw);
  const auto *nraw = reinterpret_cast<const uint8_t *>(nh);
  pw->nhop = nh;
  pw->span_local_label = nh->local_label;
  std::memcpy(raw + kPwNhHalf, nraw + kNhHalf, 2);
  // The two kinds of nexthop hold their key in different members. The ECD HFEC key is stored twice
  // in the PW, and only that kind can bring a push label; clearing the label otherwise removes one
  // left by an earlier bind.
  if (nh->is_ecd_hfec == 0) {
    std::memcpy(pw->igp_fec_key, &nh->fec_key, sizeof pw->igp_fec_key);
    pw->push_label = 0;
  } else {
    std::memcpy(pw->igp_fec_key, &nh->ecd_hfec_key, sizeof pw->igp_fec_key);
    std::memcpy(raw + kPwHfecCopy, &nh->ecd_hfec_key, sizeof pw->igp_fec_key);
    pw->push_label = nh->parent_push_label_valid != 0 ? nh->parent_push_label : 0;
  }
  pw->is_ldi_hfec = nh->is_ldi_hfec;
  pw->nh_paths = static_cast<uint8_t>(nh->num_paths);
  raw[kPwNhByte] = nraw[kNhByte];
  pw->is_flex_or_tp = nh->is_flex_or_tp;
  pw->nh_ipv4 = nh->ipv4_addr;
}

// Serves both bind and modify. The flags are built in a local and stored only after the nexthop is
// found, so a missing nexthop leaves the old flags word in place, though the bridge pointer and
// the port's lb_option are already updated.
uint32_t bind(void *platf, void *obj, uint32_t action, const pw_pi_rec &pi, const parents &p) {
  dnx_l2fib_pw_ctx_type *pw = pi.pw;
  pw->bridge = p.brg;
  // Labels are checked only when srv6_core is 0: 1048575 passes and 1048576 is refused with
  // ERR_RANGE.
  if (pw->srv6_core == 0 && (pi.imp_label > kLabelMax || pi.disp_label > kLabelMax)) {
    vpls::trace<tp::vpls_pw_handler_646>(uint64_t{action}, uint64_t{0}, uint64_t{pi.imp_label},
                                         uint64_t{pi.disp_label}, uint64_t{ERR_RANGE}, uint64_t{ERR_RANGE},
                                         uint64_t{pw->trans_id});
    return ERR_RANGE;
  }
  pw_lb_rec lb{};
  // A failed read counts as an empty record, so the bind goes on with the platform's option and no
  // flow label.
  if (l2fib_access_field(OBJ_ATOM, obj, 185, &lb) != 0) lb = {};
  uint32_t flags = pw->flags;
  if (lb.option == kLbOptionPw) {
    p.bp->lb_option = kLbOptionPw;
    flags |= PW_F_LB_PW;
  } else {
    flags &= ~PW_F_LB_PW;
    const auto *shm = static_cast<const dnx_l2fib_shm_platf_ctx_type *>(platf);
    // With no platform context the option falls back to 0.
    p.bp->lb_option = shm != nullptr ? shm->lb_option : 0;
  }
  // One non-zero word of the three is enough to turn the control-word flag on.
  const bool cw = pi.cw[0] != 0 || pi.cw[1] != 0 || pi.cw[2] != 0;
  // Old values are cleared first so that a feature switched off disappears, while bits outside the
  // masks survive. For example 0x10000 with cw set, no flow label and only port bit 12 becomes
  // 0x10000 + 0x1000 + 0xc + 0x1 = 0x1100d.
  flags = (flags & ~(PW_F_CW | PW_F_FLOW_LABEL | PW_F_FROM_BPORT)) | PW_F_ALWAYS | (cw ? PW_F_CW : 0u) |
          ((lb.flow_label & 1u) != 0 ? PW_F_FLOW_LABEL : 0u) | bport_flags(*p.bp);
  vpls::trace<tp::vpls_pw_handler_652>(uint64_t{pi.xid}, uint64_t{lb.flow_label & 1u}, uint64_t{cw ? 1u : 0u});
  dnx_l2fib_nhop_ctx_type *nh = nullptr;
  if (uint32_t rc = find_nhop(obj, *pw, &nh)) return rc;
  copy_nhop(pw, nh);
  pw->bridge_id = p.bp->bridge_id;
  pw->field115 = p.bp->field115;
  pw->shg = p.bp->shg;
  pw->flags = flags;
  pw->xid19 = pi.xid & kXid19;
  pw->imp_label = pi.imp_label;
  pw->disp_label = pi.disp_label;
  // Only a port bound before is programmed here; the bridge port's own bind programs the others.
  if (p.bp->state == kBportBound) {
    const uint32_t rc = dnx_l2fib_vpls_bport_set_hw(dnx_l2fib_vpls_global_ctx, action, obj, nullptr, p.bp, p.brg_obj,
                                                    p.brg, nullptr, pw, pw->trans_id);
    if (rc != 0) {
      vpls::trace<tp::vpls_pw_handler_644>(uint64_t{OBJ_ATOM}, uint64_t{action}, reinterpret_cast<uint64_t>(obj),
                                           uint64_t{rc}, uint64_t{rc}, uint64_t{pw->trans_id});
      return rc;
    }
  }
  // Reached also when the port was not bound and nothing was programmed; the context is then
  // complete for the port's own bind.
  pw->state = PW_BOUND;
  return 0;
}

// For callers that need only the new id and not the previous one.
uint32_t next_id(dnx_l2fib_pw_ctx_type *pw, uint32_t action) {
  return take_trans_id(dnx_l2fib_vpls_global_ctx, &pw->trans_id, action).id;
}

// Starts the context from zeros, so everything written by an earlier life of the PW is gone. The
// trans id has to be taken before the call and passed in, because the memset wipes the stored one.
uint32_t create(const pw_pi_rec &pi, uint32_t id) {
  dnx_l2fib_pw_ctx_type *pw = pi.pw;
  // The size comes from the library's object size, which also covers context bytes the struct does
  // not name.
  std::memset(pw, 0, dnx_l2fib_get_obj_data_size(OBJ_ATOM, 0));
  pw->in_use = 1;
  pw->kind = 2;
  pw->xid = pi.xid;
  pw->xid19 = pi.xid & kXid19;
  pw->trans_id = id;
  const uint32_t rc = dnx_l2fib_hal_vpls_pw_create(pw);
  pw->state = PW_CREATED;
  if (rc != 0)
    vpls::trace<tp::vpls_pw_handler_639>(uint64_t{OBJ_BRIDGE_PORT}, uint64_t{OBJ_ATOM}, uint64_t{pi.xid},
                                         uint64_t{rc}, uint64_t{rc}, uint64_t{id});
  return rc;
}

// Expects p filled for the actions it handles, since they use p.bp without a test. An action with
// no case answers ERR_NOT_HANDLED.
uint32_t apply(void *platf, void *obj, uint32_t action, const pw_pi_rec &pi, const parents &p) {
  dnx_l2fib_pw_ctx_type *pw = pi.pw;
  switch (action) {
    case ACT_MODIFY:
    case ACT_BIND:
      return bind(platf, obj, action, pi, p);
    case ACT_DELETE: {
      const uint32_t id = next_id(pw, action);
      const uint32_t rc = dnx_l2fib_hal_vpls_pw_delete(pw, p.bp);
      pw->state = PW_DELETED;
      if (rc != 0)
        vpls::trace<tp::vpls_pw_handler_645>(uint64_t{0}, uint64_t{pw->imp_label}, uint64_t{0},
                                             reinterpret_cast<uint64_t>(pw), uint64_t{rc}, uint64_t{rc}, uint64_t{id});
      return rc;
    }
    case ACT_UNBIND: {
      const uint32_t id = next_id(pw, action);
      pw->shg = 0;
      // A port that is not bound skips the hardware call, and the PW still moves to PW_UNBOUND.
      // When the call fails, the state is left as it was.
      if (p.bp->state == kBportBound) {
        if (uint32_t rc = dnx_l2fib_vpls_bport_unset_hw(nullptr, nullptr, p.bp, p.brg_obj, p.brg, pw, nullptr, id)) {
          vpls::trace<tp::vpls_pw_handler_644>(uint64_t{OBJ_ATOM}, uint64_t{action}, reinterpret_cast<uint64_t>(obj),
                                               uint64_t{rc}, uint64_t{rc}, uint64_t{id});
          return rc;
        }
      }
      pw->state = PW_UNBOUND;
      return 0;
    }
    default:
      return ERR_NOT_HANDLED;
  }
}

// The flood list and the BVI's flood data follow every change of a bridge port.
uint32_t after(uint32_t action, const parents &p, dnx_l2fib_pw_ctx_type *pw) {
  // A flood list failure is traced but answered with 0, and the BVI is then not notified; a failed
  // BVI notification is passed back to the caller.
  const uint32_t id = pw->trans_id;
  if (uint32_t rc = dnx_l2fib_vpls_mcast_update_ac_handler(p.brg, nullptr, pw, p.bp, action, id)) {
    vpls::trace<tp::vpls_pw_handler_640>(uint64_t{p.brg->bridge_id}, uint64_t{pw->xid}, uint64_t{rc}, uint64_t{rc},
                                         uint64_t{0}, uint64_t{id});
    return 0;
  }
  if (uint32_t rc = dnx_l2fib_vpls_bvi_notify_flood_data(nullptr, p.brg, p.brg_obj)) {
    vpls::trace<tp::vpls_pw_handler_642>(uint64_t{pw->xid}, uint64_t{p.brg->bridge_id}, uint64_t{action},
                                         uint64_t{p.brg->fg_id[0]}, uint64_t{p.brg->fg_id[1]},
                                         uint64_t{p.bp->new_npu_mask}, uint64_t{rc});
    return rc;
  }
  return 0;
}

uint32_t pw_handler(void *platf, uint32_t action, void *obj) {
  pw_pi_rec pi{};
  uint32_t failed = 0;
  // The PW context pointer is itself one of the fields read here, so nothing of the PW can be
  // touched before this succeeds.
  if (uint32_t rc = dnx_l2fib_get_pi_data(OBJ_ATOM, action, obj, kPwFields, &pi, std::size(kPwFields), &failed)) {
    vpls::trace<tp::vpls_pw_handler_655>(uint64_t{OBJ_ATOM}, uint64_t{failed}, uint64_t{rc}, uint64_t{rc},
                                         uint64_t{0});
    return rc;
  }
  uint32_t refused = 0;
  // The XID is tested first, so a bad XID together with a missing context reports ERR_XID_INVALID.
  if (dnx_l2fib_hal_is_xid_valid(pi.xid) == 0)
    refused = ERR_XID_INVALID;
  else if (pi.pw == nullptr)
    refused = ERR_NO_SEG_CTX;
  if (refused != 0) {
    vpls::trace<tp::vpls_pw_handler_638>(uint64_t{pi.xid}, uint64_t{refused}, uint64_t{refused}, uint64_t{0});
    return refused;
  }
  parents p;
  if (action >= ACT_MODIFY && action <= ACT_UNBIND)
    if (uint32_t rc = find_parents(obj, pi, &p)) return rc;
  // Must follow the null check above, as it works on the trans_id inside the PW context.
  const trans_ids t = take_trans_id(dnx_l2fib_vpls_global_ctx, &pi.pw->trans_id, action);
  vpls::trace<tp::vpls_pw_handler_636>(uint64_t{action}, uint64_t{pi.xid}, uint64_t{pi.pw->xid19}, uint64_t{t.prev},
                                       uint64_t{t.id});
  if (action == ACT_CREATE) return create(pi, t.id);
  // Nothing is lost by skipping a PW that is not bound: its later bind reads the PI fields afresh.
  if (action == ACT_MODIFY && pi.pw->state != PW_BOUND) {
    vpls::trace<tp::vpls_pw_handler_651>();
    return 0;
  }
  if (action > ACT_UNBIND) {
    vpls::trace<tp::vpls_pw_handler_654>(uint64_t{action}, reinterpret_cast<uint64_t>(obj), uint64_t{ERR_NOT_HANDLED},
                                         uint64_t{ERR_NOT_HANDLED}, uint64_t{t.prev}, uint64_t{t.id});
    return ERR_NOT_HANDLED;
  }
  // The flood list is touched only when the action itself succeeded.
  if (uint32_t rc = apply(platf, obj, action, pi, p)) return rc;
  return after(action, p, pi.pw);
}

}  // namespace

extern "C" uint32_t dnx_l2fib_vpls_pw_handler(void *platf, dnx_l2fib_common_ctx_type *, uint32_t, uint32_t action,
                                              void *obj) {
  return hostos::c_entry([&]() -> uint32_t { return pw_handler(platf, action, obj); });
}
