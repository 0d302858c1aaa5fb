// The cross-connect library's private names: its exported data, trace writer, debug prints, PI working records and
// the routines the AC and PW roads share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hostos/cerr/cerr.h"
#include "hostos/debug/debug.h"
#include "hostos/l2fib/l2fib.h"
#include "hostos/ltrace/trace_rows.h"
#include "l2fib/l2fib_ctx.h"
#include "l2fib/l2fib_engine.h"
#include "l2fib/l2fib_types.h"
#include "l2fib_tp.h"

inline constexpr size_t kAtomDebugEntries = 60;
inline constexpr size_t kAtomDebugEntrySize = 16;

// Exported (libl2xconplat.exports); the library builds with hidden visibility.
#pragma GCC visibility push(default)
extern "C" {
extern ltrace_handle_t dnx_l2fib_atom_err_ltrace;
extern ltrace_handle_t dnx_l2fib_atom_evt_ltrace;
extern ltrace_handle_t dnx_l2fib_atom_det_ltrace;
extern ltrace_handle_t dnx_l2fib_atom_cri_ltrace;
extern void *dnx_l2fib_atom_debug[L2FIB_DEBUG_CATEGORIES];
extern uint8_t dnx_l2fib_atom_debug_array[kAtomDebugEntries * kAtomDebugEntrySize];
uint32_t dnx_l2fib_atom_init(dnx_l2fib_common_ctx_type *ctx);
uint32_t dnx_l2fib_atom_grp_handler(void);
void dnx_l2fib_atom_dll_init(void);
void dnx_l2fib_atom_dll_fini(void);
}
#pragma GCC visibility pop

namespace xcon {

using l2fib::dnx_l2fib_ac_ctx_type;
using l2fib::dnx_l2fib_nhop_ctx_type;
using l2fib::dnx_l2fib_pw_ctx_type;

inline constexpr hostos::trace_rows::buffer kTraceBuffers[] = {
    {"dnx-l2fib/atom/errors", &dnx_l2fib_atom_err_ltrace},
    {"dnx-l2fib/atom/events", &dnx_l2fib_atom_evt_ltrace},
    {"dnx-l2fib/atom/detail", &dnx_l2fib_atom_det_ltrace},
    {"dnx-l2fib/atom/critical", &dnx_l2fib_atom_cri_ltrace},
};
using rows = hostos::trace_rows::writer<l2fib::tp::trace_catalogue, kTraceBuffers>;
template <uint64_t Id, class... A>
void trace(A... a) {
  rows::write<Id>(a...);
}

// The five categories of "atom/", in the order the core fills them.
enum debug_category : unsigned { DBG_ENTRY = 0, DBG_ERROR, DBG_ACTION, DBG_DETAIL, DBG_TRACE };

// Every print begins "atom: "; buginf itself refuses a handle below 4096 or a disabled category.
#define ATOM_DEBUG(cat, fmt, ...) buginf(dnx_l2fib_atom_debug[(cat)], 0, 1, "atom: " fmt, ##__VA_ARGS__)

// An AC's PI working record: 14 fields.
struct ac_pi {
  dnx_l2fib_ac_ctx_type *ctx;  // 0: field 0
  uint32_t sw_type;            // 8: field 1 (the switching type is read again on its own)
  uint32_t main_ifh;           // 12: field 2
  uint32_t sub_ifh;            // 16: field 3
  uint32_t xid;                // 20: field 4
  uint32_t seg_type;           // 24: field 5
  uint8_t rsv28[4];
  uint8_t adj[24];             // 32: field 170, the adjacency record
  uint32_t iw_type;            // 56: field 8 (2: IP interworking)
  uint32_t field9;             // 60: field 9
  uint32_t local_intf;         // 64: field 17, bit 0
  uint32_t lag;                // 68: field 18, bit 0
  uint32_t ple;                // 72: field 237
  uint16_t field19;            // 76: field 19
  uint8_t rsv78[2];
  uint8_t bundle_lb[2];        // 80: field 11
  uint8_t rsv82[6];
};
static_assert(sizeof(ac_pi) == 88);
static_assert(offsetof(ac_pi, sw_type) == 8 && offsetof(ac_pi, main_ifh) == 12 && offsetof(ac_pi, sub_ifh) == 16 &&
              offsetof(ac_pi, xid) == 20 && offsetof(ac_pi, seg_type) == 24 && offsetof(ac_pi, adj) == 32 &&
              offsetof(ac_pi, iw_type) == 56 && offsetof(ac_pi, field9) == 60 && offsetof(ac_pi, local_intf) == 64 &&
              offsetof(ac_pi, lag) == 68 && offsetof(ac_pi, ple) == 72 && offsetof(ac_pi, field19) == 76 &&
              offsetof(ac_pi, bundle_lb) == 80);

inline constexpr l2fib_field_place kAcPiFields[] = {
    {0, 0}, {1, 8}, {2, 12}, {3, 16}, {4, 20}, {5, 24}, {170, 32},
    {8, 56}, {9, 60}, {17, 64}, {18, 68}, {237, 72}, {19, 76}, {11, 80},
};
static_assert(std::size(kAcPiFields) == 14);

// A PW's PI working record: 11 fields (the XID pair is listed twice).
struct pw_pi {
  dnx_l2fib_pw_ctx_type *ctx;  // 0: field 0
  uint32_t xid;                // 8: field 32
  uint32_t imp_label;          // 12: field 30
  uint32_t disp_label;         // 16: field 31
  uint32_t cw36, cw37, cw35, cw38;  // 20-32: control-word sources
  uint32_t field39;            // 36
  uint32_t field42;            // 40
  uint8_t rsv44[4];
};
static_assert(sizeof(pw_pi) == 48);
static_assert(offsetof(pw_pi, xid) == 8 && offsetof(pw_pi, imp_label) == 12 && offsetof(pw_pi, disp_label) == 16 &&
              offsetof(pw_pi, cw36) == 20 && offsetof(pw_pi, cw37) == 24 && offsetof(pw_pi, cw35) == 28 &&
              offsetof(pw_pi, cw38) == 32 && offsetof(pw_pi, field39) == 36 && offsetof(pw_pi, field42) == 40);

inline constexpr l2fib_field_place kPwPiFields[] = {
    {0, 0}, {32, 8}, {32, 8}, {30, 12}, {31, 16}, {36, 20}, {37, 24}, {35, 28}, {38, 32}, {39, 36}, {42, 40},
};
static_assert(std::size(kPwPiFields) == 11);

// PW field 185: load-balancing option, flow-label word, PLE label at byte 16.
struct lb_label_rec {
  uint32_t lb_option;
  uint32_t flow_label;
  uint8_t rsv8[8];
  uint32_t ple_label;
};
static_assert(sizeof(lb_label_rec) == 20 && offsetof(lb_label_rec, ple_label) == 16);

// AC field 7: the IP-interworking MAC string.
struct mac_str_rec {
  const uint8_t *data;
  uint32_t len;
};

inline constexpr uint32_t kSwTypeFlexible = 20;
inline constexpr uint32_t kSegTypePle = 24;
inline constexpr uint32_t kSegTypeSpan = l2fib::OBJ_SPAN;
inline constexpr uint32_t kMaxLabel = 0xFFFFFu;
inline constexpr uint32_t kStateCreated = 1, kStateBound = 2, kStateUnbound = 3, kStateDeleted = 4;

dnx_l2fib_common_ctx_type *common_ctx();

// Routines the AC and PW roads share.
uint32_t get_pw_ctx(uint32_t type, uint32_t action, void *ac_obj, dnx_l2fib_ac_ctx_type *ac, const ac_pi &pi,
                    dnx_l2fib_pw_ctx_type **out);
uint32_t get_ac_ctx(uint32_t type, uint32_t action, void *pw_obj, dnx_l2fib_ac_ctx_type **out, uint32_t trans);
uint32_t ple_pw_handler(uint32_t type, uint32_t action, void *pw_obj);
uint32_t update_pw_ctx(uint32_t type, uint32_t action, void *pw_obj, const pw_pi &pi, dnx_l2fib_pw_ctx_type *pw,
                       uint8_t *modify_required);
uint32_t pw_port_create(dnx_l2fib_pw_ctx_type *pw, uint32_t trans);
uint32_t pw_port_delete(dnx_l2fib_pw_ctx_type *pw);
void update_bundle_lb(dnx_l2fib_ac_ctx_type *ac, const ac_pi &pi);
uint32_t set_ipiw_mac(void *ac_obj, dnx_l2fib_ac_ctx_type *ac);

}  // namespace xcon

// The cross-connect handlers the slots hold.
extern "C" {
uint32_t dnx_l2fib_atom_ac_handler(void *platf, dnx_l2fib_common_ctx_type *ctx, uint32_t type, uint32_t action,
                                   void *obj);
uint32_t dnx_l2fib_atom_pw_handler(void *platf, dnx_l2fib_common_ctx_type *ctx, uint32_t type, uint32_t action,
                                   void *obj);
uint32_t dnx_l2fib_common_nhop_handler(void *platf, dnx_l2fib_common_ctx_type *ctx, uint32_t type, uint32_t action,
                                       void *obj);
uint32_t dnx_l2fib_fxs_ac_handler(uint32_t type, uint32_t action, void *obj, void *pd, xcon::ac_pi pi);
uint32_t dnx_l2fib_fxs_pw_handler(uint32_t type, uint32_t action, void *obj, void *pd, void *pi);
}

// The engine library's routines these handlers call, and its show handlers the slots hold.
extern "C" {
uint32_t dnx_l2fib_hal_l2vpn_ac_stats_update(l2fib::dnx_l2fib_ac_ctx_type *ac, uint32_t trans);
uint32_t dnx_l2fib_get_fec(l2fib::dnx_l2fib_pw_ctx_type *pw, uint32_t trans);
uint32_t dnx_l2fib_free_fec(l2fib::dnx_l2fib_pw_ctx_type *pw, uint32_t trans);
uint32_t dnx_l2fib_ac_show_handler(void *arg, uint32_t type, void *obj, void *unused, l2fib_show_reply *reply,
                                   uint32_t trans);
uint32_t dnx_l2fib_pw_show_handler(void *arg, uint32_t type, void *obj, void *unused, l2fib_show_reply *reply,
                                   uint32_t trans);
}
