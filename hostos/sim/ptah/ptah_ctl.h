/* Test control of the PTAH alarm library stand-in: its inits, ports, bitmaps, thresholds and polls.
 *
 * Failure injection and call counts with the meaning of ctl.h; the key is the interface handle of a port call
 * (HOSTOS_CTL_ANY for every handle and for the calls without one). A failed call returns err and changes
 * nothing. */
#ifndef HOSTOS_SIM_PTAH_CTL_H
#define HOSTOS_SIM_PTAH_CTL_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/common/ctl.h"
#include "hostos/common/export.h"
#include "hostos/sim/ptah/ptah.h"

HOSTOS_BEGIN_DECLS

/* Forgets every call, injection, init and port. */
HOSTOS_API void hostos_ptah_ctl_reset(void);
enum hostos_ptah_op {
  HOSTOS_PTAH_OP_GO_ACTIVE,   /* ptah_al_standby_go_active */
  HOSTOS_PTAH_OP_MODULE_INIT, /* ptah_al_module_init */
  HOSTOS_PTAH_OP_PORT_CREATE,
  HOSTOS_PTAH_OP_PORT_DELETE,
  HOSTOS_PTAH_OP_PORT_UPDATE,
  HOSTOS_PTAH_OP_CLEAR_STATS,
  HOSTOS_PTAH_OP_STORE_BMAP,
  HOSTOS_PTAH_OP_SEND_BMAP,
  HOSTOS_PTAH_OP_GET_BMAP,
  HOSTOS_PTAH_OP_GET_ALL,
  HOSTOS_PTAH_OP_RESYNC_COMPLETE,
  HOSTOS_PTAH_OP_GET_TCA,
  HOSTOS_PTAH_OP_REGISTER_TCA,
  HOSTOS_PTAH_OP_CUR_TCA_VALS,
  HOSTOS_PTAH_OP_COUNT
};
HOSTOS_API int hostos_ptah_ctl_fail(int op, uint64_t key, int err, int skip, int count);
HOSTOS_API uint64_t hostos_ptah_ctl_calls(int op);
/* The one clock's monotonic time (ns) of the last switch-over call, 0 before any. */
HOSTOS_API uint64_t hostos_ptah_go_active_last_ns(void);

/* One ptah_al_module_init as the library received it. */
typedef struct hostos_ptah_init {
  void *evm;
  uint32_t nodeid, period_ms, capacity, restart, numbered, standby;
  ptah_poll_cb_fn poll_cb;
  char client_name[32];
  uint32_t info_numbered, info_instance, info_one;
} hostos_ptah_init;
/* Number of inits; init i (0 = first): 0, or -1 past the end. */
HOSTOS_API size_t hostos_ptah_inits(void);
HOSTOS_API int hostos_ptah_init_get(size_t i, hostos_ptah_init *out);

/* One port. sends counts ptah_al_send_bmap_counter; sent is the stored bitmap at the last send. */
typedef struct hostos_ptah_port {
  uint32_t intf_type;
  char name[80];
  uint32_t value;
  uint8_t admin_state;
  uint32_t stats_clears;
  ptah_bmap stored, sent;
  uint32_t sends;
} hostos_ptah_port;
/* 0, or -1 when no port has the handle. */
HOSTOS_API int hostos_ptah_port_get(uint32_t ifhandle, hostos_ptah_port *out);
HOSTOS_API size_t hostos_ptah_ports(void);
/* The library's own bitmap of a handle by kind (1 or 6) and its counter area (up to PTAH_OPTICS_AREA_SIZE
 * bytes), as ptah_al_get_bmap and ptah_al_get_all_from_ptah answer them; kept across port deletes. */
HOSTOS_API void hostos_ptah_set_lib_bmap(uint32_t ifhandle, uint32_t kind, const ptah_bmap *bmap);
HOSTOS_API void hostos_ptah_set_area(uint32_t ifhandle, const void *area, size_t len);
/* The threshold set ptah_al_get_tca_thresholds answers for a handle (the library's defaults until set). */
HOSTOS_API void hostos_ptah_set_tca_readback(uint32_t ifhandle, const ptah_tca_thresholds *t);
/* The last registered threshold set of a handle and the count of registrations: count, 0 when none. */
HOSTOS_API uint32_t hostos_ptah_tca_last(uint32_t ifhandle, ptah_tca_thresholds *out);
/* The last current-values record of a handle and the count of records: count, 0 when none. */
HOSTOS_API uint32_t hostos_ptah_cur_vals_last(uint32_t ifhandle, uint8_t out[PTAH_TCA_VALS_SIZE]);
HOSTOS_API uint32_t hostos_ptah_resyncs(void);
/* The default every ptah_al_init_tca_threshold_struct writes into word i. */
#define HOSTOS_PTAH_TCA_DEFAULT(i) (1000 + (int32_t)(i))

/* Polls: posts the poll callback of the init owning evm for the handle onto evm: 0, or -1 when no init has it.
 * poll_all posts, per init, one poll of every port handle of type 122; returns the number posted. */
HOSTOS_API int hostos_ptah_poll(void *evm, uint32_t ifhandle);
HOSTOS_API int hostos_ptah_poll_all(void);

HOSTOS_END_DECLS

#endif
