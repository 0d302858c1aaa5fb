// Flexible cross-connects: many ACs, each normalized to one or two VLAN tags, share one pseudowire; two of their
// ACs may also be switched locally. Names shared by the AC road, the local-switching pair and the PW road.
#pragma once

#include <cstdint>

#include "xcon_internal.h"

// Exported (libl2xconplat.exports).
#pragma GCC visibility push(default)
extern "C" {
uint32_t dnx_l2fib_fxs_locsw_ac_bind_handler(l2fib::dnx_l2fib_ac_ctx_type *ac, l2fib::dnx_l2fib_pw_ctx_type *pw,
                                             l2fib::dnx_l2fib_ac_ctx_type *remote,
                                             l2fib::dnx_l2fib_pw_ctx_type *remote_pw,
                                             l2fib::dnx_l2fib_nhop_ctx_type *nh,
                                             l2fib::dnx_l2fib_nhop_ctx_type *remote_nh);
uint32_t dnx_l2fib_fxs_locsw_ac_modify_handler(uint32_t capable, l2fib::dnx_l2fib_ac_ctx_type *ac,
                                               l2fib::dnx_l2fib_pw_ctx_type *pw, l2fib::dnx_l2fib_ac_ctx_type *remote,
                                               l2fib::dnx_l2fib_pw_ctx_type *remote_pw,
                                               l2fib::dnx_l2fib_nhop_ctx_type *nh,
                                               l2fib::dnx_l2fib_nhop_ctx_type *remote_nh);
uint32_t dnx_l2fib_fxs_locsw_ac_unbind_handler(uint32_t capable, l2fib::dnx_l2fib_ac_ctx_type *ac,
                                               l2fib::dnx_l2fib_pw_ctx_type *pw, l2fib::dnx_l2fib_ac_ctx_type *remote,
                                               l2fib::dnx_l2fib_pw_ctx_type *remote_pw, void *unused,
                                               l2fib::dnx_l2fib_nhop_ctx_type *remote_nh);
// Walk callbacks of l2fib_walk_fxs_acs_from_pw: data is the PW's transaction id.
uint32_t dnx_l2fib_fxs_pw_ac_bind_hdlr(uint32_t type, void *child, void *data, uint32_t *control);
uint32_t dnx_l2fib_fxs_pw_ac_unbind_hdlr(uint32_t type, void *child, void *data, uint32_t *control);
uint32_t dnx_l2fib_fxs_pw_ac_modify_hdlr(uint32_t type, void *child, void *data, uint32_t *control);
}
#pragma GCC visibility pop

namespace xcon {

// Hardware cross-connect state (AC offset 28) and local-switching state (offset 24).
inline constexpr uint32_t kXcProgrammed = 2, kXcNotProgrammed = 3;
inline constexpr uint32_t kLsPaired = 2, kLsNone = 3;
inline constexpr uint32_t kXcObjType = l2fib::OBJ_AC;

// The remote AC of a capable AC, with what its own roads need.
struct fxs_peer {
  dnx_l2fib_ac_ctx_type *ac = nullptr;
  dnx_l2fib_pw_ctx_type *pw = nullptr;
  dnx_l2fib_nhop_ctx_type *nh = nullptr;
};

uint32_t dnx_l2fib_fxs_get_pw_ctx(uint32_t type, void *ac_obj, dnx_l2fib_pw_ctx_type **out);
uint32_t dnx_l2fib_fxs_get_nhop_ctx(uint32_t type, void *ac_obj, dnx_l2fib_nhop_ctx_type **out);
uint32_t dnx_l2fib_fxs_ac_pw_bind(uint32_t ls, dnx_l2fib_ac_ctx_type *ac, dnx_l2fib_pw_ctx_type *pw,
                                  dnx_l2fib_nhop_ctx_type *nh);
uint32_t dnx_l2fib_fxs_ac_pw_unbind(dnx_l2fib_ac_ctx_type *ac, dnx_l2fib_pw_ctx_type *pw);
uint32_t dnx_l2fib_fxs_ac_xc_update(uint32_t ls, dnx_l2fib_ac_ctx_type *ac, dnx_l2fib_pw_ctx_type *pw,
                                    dnx_l2fib_nhop_ctx_type *nh, uint32_t trans);
uint32_t dnx_l2fib_ac_modify_pw_to_ls_handler(dnx_l2fib_ac_ctx_type *ac, dnx_l2fib_pw_ctx_type *pw,
                                              dnx_l2fib_ac_ctx_type *remote, dnx_l2fib_pw_ctx_type *remote_pw,
                                              dnx_l2fib_nhop_ctx_type *nh, dnx_l2fib_nhop_ctx_type *remote_nh);

// A multi-homed pseudowire is programmed only over a bound nexthop.
bool fxs_waits_for_nhop(const dnx_l2fib_pw_ctx_type *pw, const dnx_l2fib_nhop_ctx_type *nh);
// INTERNAL_ERROR "ac xid:0x%x bound in hw".
void fxs_bound_in_hw(const dnx_l2fib_ac_ctx_type *ac);

}  // namespace xcon
