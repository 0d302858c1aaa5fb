// The AC handler's small rules (the global LIF, the AC's interface by segment type) and its exported routines.
#pragma once

#include <cstdint>

#include "hostos/l2fib/l2fib.h"
#include "l2fib/l2fib_ctx.h"

namespace vpls {

struct global_lif {
  uint32_t lif;
  uint32_t rack;  // bits 28-29 of the XID (not for a virtual interface)
  bool is_virtual;
};
// A virtual interface's LIF is the XID plus 0x7fff; another's the XID's low 19 bits (0x600ff added above 0x7f00)
// with bits 29 and 30 set.
global_lif global_lif_of(uint32_t xid, uint32_t ifh);

struct seg_choice {
  bool ok;
  uint32_t ifh;
  bool pwhe_main;
};
// Segment types 1, 3, 4 and 21 take the sub-interface, 2 the main interface, 22 the sub-interface of a PW-headend
// main port; any other is refused.
seg_choice ac_interface_of(uint32_t seg_type, uint32_t main_ifh, uint32_t sub_ifh);

}  // namespace vpls

// Exported (libl2vplsplat.exports); the library builds with hidden visibility.
#pragma GCC visibility push(default)
extern "C" {
uint32_t dnx_l2fib_vpls_retrieve_pi_pd_bport_ctx(uint32_t type, uint32_t action, void *obj,
                                                 l2fib::dnx_l2fib_ac_ctx_type *ac, void **bp_obj,
                                                 l2fib::dnx_l2fib_bport_ctx_type **bp,
                                                 l2fib::dnx_l2fib_brg_ctx_type **brg, void **brg_obj);
uint32_t dnx_l2fib_vpls_storm_control_bundle_modify(dnx_l2fib_common_ctx_type *ctx, uint32_t type, uint32_t action,
                                                    void *obj, l2fib::dnx_l2fib_ac_ctx_type *ac);
uint32_t dnx_l2fib_vpls_ac_update_bundle_lb(void *obj, l2fib::dnx_l2fib_ac_ctx_type *ac);
}
#pragma GCC visibility pop
