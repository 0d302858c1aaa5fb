/* Ethernet global PFC services: the platform's delivery of the global PFC watchdog configuration (state, interval
 * and multipliers under the Ethernet global configuration) and of the operator's PFC actions to the agent that
 * keeps the NPU's PFC watchdog.
 *
 * One registration of each kind per process; a second call replaces the first. Callbacks run on the event manager
 * given at registration, one at a time. Results: 0 or the service's error code. */
#ifndef HOSTOS_ETHPFC_H
#define HOSTOS_ETHPFC_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/common/export.h"

HOSTOS_BEGIN_DECLS

/* Global watchdog state values of the configuration and of the NPU watchdog object. */
#define ETHER_PFC_WD_NOT_CFG 0u
#define ETHER_PFC_WD_OFF 1u
#define ETHER_PFC_WD_ON 2u

/* Bits of change_mask: which settings the delivery changes. */
#define ETHER_PFC_GL_CHG_STATE 0x10000ull
#define ETHER_PFC_GL_CHG_INTERVAL 0x20000ull
#define ETHER_PFC_GL_CHG_SHUT_MULT 0x40000ull
#define ETHER_PFC_GL_CHG_AUTO_MULT 0x80000ull
#define ETHER_PFC_GL_CHG_FIXED_MULT 0x100000ull

/* The global configuration record a delivery carries (the service's record; the fields the agent reads are named,
 * the rest is the service's own). */
typedef struct ether_gl_pfc_cfg {
  uint8_t reserved0[68];
  uint32_t wd_state;      /* ETHER_PFC_WD_* */
  uint32_t wd_interval;
  uint32_t wd_shut_mult;
  uint32_t wd_auto_mult;
  uint32_t wd_fixed_mult;
  uint8_t reserved1[136];
  uint64_t change_mask;   /* ETHER_PFC_GL_CHG_* */
} ether_gl_pfc_cfg;

/* Global configuration callback: the record is valid during the call only. */
typedef void (*ether_gl_pfc_cfg_handler)(const ether_gl_pfc_cfg *cfg);
/* Operator action: (the service's context, interface handle, traffic class: 0-7, or 255 for all). */
typedef void (*ether_gl_pfc_action_fn)(void *ctx, uint32_t ifh, uint32_t tc);

/* Registers the global configuration callback on evm. 0, EINVAL (no manager or handler), or an injected code. */
HOSTOS_API int ethernet_gl_pfc_cfg_init(void *evm, ether_gl_pfc_cfg_handler handler);
/* Registers the three operator actions on evm: reset a stopped queue, clear an interface's PFC statistics, clear
 * the watchdog statistics. 0, EINVAL (no manager or a missing action), or an injected code. */
HOSTOS_API int ethernet_gl_pfc_edm_action_init(void *evm, ether_gl_pfc_action_fn reset_queue,
                                               ether_gl_pfc_action_fn clear_if_stats,
                                               ether_gl_pfc_action_fn clear_wd_stats);

HOSTOS_END_DECLS

#ifdef __cplusplus
static_assert(offsetof(ether_gl_pfc_cfg, wd_state) == 68, "global PFC record: state at 68");
static_assert(offsetof(ether_gl_pfc_cfg, wd_interval) == 72, "global PFC record: interval at 72");
static_assert(offsetof(ether_gl_pfc_cfg, wd_shut_mult) == 76, "global PFC record: shut multiplier at 76");
static_assert(offsetof(ether_gl_pfc_cfg, wd_auto_mult) == 80, "global PFC record: auto multiplier at 80");
static_assert(offsetof(ether_gl_pfc_cfg, wd_fixed_mult) == 84, "global PFC record: fixed multiplier at 84");
static_assert(offsetof(ether_gl_pfc_cfg, change_mask) == 224, "global PFC record: change mask at 224");
static_assert(sizeof(ether_gl_pfc_cfg) == 232, "global PFC record: 232 bytes");
#endif

#endif
