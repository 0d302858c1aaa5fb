/* The PTAH alarm library: alarm ports per interface handle with their alarm bitmaps, threshold-crossing (TCA)
 * thresholds and admin states; it polls every registered Optics interface by calling back into its client.
 *
 * Threads: every entry is synchronous and may be called from any thread. The poll callback runs only on the event
 * manager given to ptah_al_module_init, one call per registered handle and poll. Results are 0 or the library's
 * error code (22 for a bad argument, 2 for an unknown handle, 17 for a handle that already has a port). */
#ifndef HOSTOS_PTAH_H
#define HOSTOS_PTAH_H

#include <stdint.h>

#include "hostos/common/export.h"

HOSTOS_BEGIN_DECLS

/* An alarm bitmap: the client puts its bitmap in word 0 and leaves word 1 zero. */
typedef struct ptah_bmap {
  uint64_t word[2];
} ptah_bmap;

typedef void (*ptah_poll_cb_fn)(uint32_t ifhandle);

/* Last argument of ptah_al_module_init. */
typedef struct ptah_al_init_info {
  const char *client_name;
  uint32_t numbered;  /* the client runs as a numbered instance */
  uint32_t instance;
  uint32_t one;       /* always 1 */
} ptah_al_init_info;

/* A TCA threshold set: 32-bit signed words; the library's own defaults fill what a client leaves alone. */
#define PTAH_TCA_WORDS 16
typedef struct ptah_tca_thresholds {
  int32_t word[PTAH_TCA_WORDS];
} ptah_tca_thresholds;

/* Current values for the threshold-crossing check (108 bytes; the words a client fills are its own). */
#define PTAH_TCA_VALS_SIZE 108

/* Interface kinds of alarm ports. */
#define PTAH_INTF_OPTICS 122
#define PTAH_INTF_COH_DSP 186
/* Counter areas the library hands back with a port's bitmap (ptah_al_get_all_from_ptah). */
#define PTAH_OPTICS_AREA_SIZE 332 /* 83 32-bit per-lane counters */
#define PTAH_DSP_AREA_SIZE 76     /* 72 bytes of FEC counters and one 32-bit word */

/* The alarm service takes this process over as active. Synchronous, from any thread; 0 or the alarm service's
 * error code. */
HOSTOS_API int ptah_al_standby_go_active(void);

/* Registers a client: its event manager, node id, poll period (ms) and port capacity, whether the client restarted,
 * runs numbered, runs as standby (role 2), its poll callback and its init information. */
HOSTOS_API int ptah_al_module_init(void *evm, const uint32_t *nodeid, uint32_t period_ms, uint32_t capacity,
                                   uint32_t restart, uint32_t numbered, uint32_t standby, ptah_poll_cb_fn poll_cb,
                                   const ptah_al_init_info *info);
/* A port of interface type 122 or 186; out (8 bytes, may be NULL) receives the library's port id. */
HOSTOS_API int ptah_al_port_create(uint32_t intf_type, uint32_t ifhandle, const char *name, uint32_t value,
                                   uint8_t admin_state, uint64_t *out);
HOSTOS_API int ptah_al_port_delete(uint32_t ifhandle);
HOSTOS_API int ptah_al_port_update(uint32_t ifhandle, uint8_t admin_state);
HOSTOS_API int ptah_al_port_clear_stats(uint32_t ifhandle, uint32_t arg1, uint32_t arg2);
/* Stores the bitmap the client computed (flag 1: whole bitmap); send publishes the stored one. */
HOSTOS_API int ptah_al_store_bmap(uint32_t ifhandle, const ptah_bmap *bmap, uint32_t flag);
HOSTOS_API int ptah_al_send_bmap_counter(uint32_t ifhandle);
/* The library's own bitmap of a port, by kind (1 and 6). */
HOSTOS_API int ptah_al_get_bmap(uint32_t ifhandle, ptah_bmap *out, uint32_t kind);
/* ORs src into dst. */
HOSTOS_API void ptah_al_merge_bmap(ptah_bmap *dst, const ptah_bmap *src);
/* The port's sent bitmap and its counter area (PTAH_OPTICS_AREA_SIZE or PTAH_DSP_AREA_SIZE bytes by the port's
 * type); the four trailing arguments are 0. */
HOSTOS_API int ptah_al_get_all_from_ptah(uint32_t ifhandle, ptah_bmap *out, void *area, uint32_t a0, uint32_t a1,
                                         uint32_t a2, uint32_t a3);
HOSTOS_API int ptah_al_declare_resync_complete(void);
HOSTOS_API int ptah_al_get_tca_thresholds(uint32_t ifhandle, ptah_tca_thresholds *out);
HOSTOS_API void ptah_al_init_tca_threshold_struct(ptah_tca_thresholds *t);
HOSTOS_API int ptah_al_register_tca_thresholds(uint32_t ifhandle, const ptah_tca_thresholds *t);
HOSTOS_API int ptah_al_process_cur_tca_vals(uint32_t ifhandle, const void *vals /* PTAH_TCA_VALS_SIZE */);
/* 1 when bit n (0 = least significant of word 0) is set, else 0. */
HOSTOS_API int ptah_is_alarm_bit_set(const ptah_bmap *bmap, uint32_t bit);

HOSTOS_END_DECLS

#endif
