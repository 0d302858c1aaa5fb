// Start-up of the agent inside its host, and the small start-up-time helpers: board limits, the LAG profile, the
// policy lookup the QoS client library calls, the fabric-policy callback and the CEM driver client.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "qosea_core.h"

// One entry of the lookup callback's answer (the QoS client library reads 136-byte entries).
struct dpa_qosea_pmap_entry {
  char name[64];      // policy-map name, NUL-terminated
  uint8_t rsvd[64];
  uint64_t pmaphd;    // @128
};
static_assert(sizeof(dpa_qosea_pmap_entry) == 136 && offsetof(dpa_qosea_pmap_entry, pmaphd) == 128,
              "policy lookup entry");

// Where the CEM driver QoS client library is installed (a platform path, resolved under the run directory).
#define DPA_QOSEA_CEM_CLIENT_PATH "/pkg/lib/qos/libqos_cem_client.so"

// The LAG profile's marker once it is filled.
inline constexpr uint32_t kQoseaLagProfileMarker = 0xd69b6776u;

extern "C" {
uint32_t dpa_qosea_init(void *evm);
}

// Owns, opens and checks the window at start: a sound built window is re-attached, any other (unbuilt, damaged,
// or a file the window service refuses) moved aside where needed and built afresh, whatever the respawn count
// (is_restart) says; oper_ctx.is_restart then says whether the window was re-attached. A window another instance
// owns fails the start (EBUSY) with the holder named. The regions are this file's table, in its order.
uint32_t dpa_qosea_shmwin_context_alloc(void *evm, uint32_t is_restart);

void dpa_qosea_board_based_info_get(board_based_info *info);
// 0, or 22 when the global object cannot be read, lacks the trunk count or has an unknown one (profile untouched).
uint32_t dpa_qosea_set_bm_profile(dnx_bm_profile_t *profile);
int dpa_qosea_lookup_policy(uint32_t ifh, uint32_t main_ifh, uint32_t caps, uint32_t *num_out, void **pmap_arr_out);
int dpa_qosea_fab_pol_cb(void *arg, char *text);
// Loads the CEM driver client (once) and runs its start slot. 0, or 15 for a library without its entry point.
uint32_t dpa_qosea_cem_driver_client_init(void);

// Test hooks of the white-box tests: forget the process-wide state of this file (the loaded CEM library is
// closed), and the handle of the loaded CEM library (null when none).
void qosea_init_reset_for_test(void);
void *qosea_init_cem_library(void);
