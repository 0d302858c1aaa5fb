/* Optics client library (libopticsclient): the optics manager's road to the interface manager.
 *
 * The manager hands the library bulk controller requests (create, update, delete). The library works on a deep
 * copy, sends one encoded envelope per interface in one owner-channel send, re-sends on errors, batches Optics
 * deletes over a 15-second window, and reports every request exactly once through the manager's callback table,
 * on the event thread given to optics_driver_lib_init. It also serves the hardware-information, hardware-action
 * and skip-creation requests of the optics message server.
 *
 * Ownership: the caller keeps every request it passes. A done callback receives the library's copy and owns it
 * from then on (it frees the per-lane arrays of every create entry, then the entry, controller and breakout
 * arrays and the record; every array of a delete or update, then the record).
 *
 * Results: 0, 22 (bad input, nothing bound), 12 (allocation), 11 (nothing to do), 14 (an unexpected failure
 * inside the library), or the interface-manager client's own code. */
#ifndef OPTICS_DRIVER_LIB_H
#define OPTICS_DRIVER_LIB_H

#include <stddef.h>
#include <stdint.h>

#include "vexl_envelope.h"
#include "vexl_optics.h"

#ifdef __cplusplus
extern "C" {
#endif

#define OPTICS_LIB_API __attribute__((visibility("default")))

/* Interface types. */
#define OPTICS_INTF_TYPE_OPTICS 122u
#define OPTICS_INTF_TYPE_COH_DSP 186u

/* Attributes of the owner-channel sends. */
#define OPTICS_IM_ATTR_CREATE 0x80000004u
#define OPTICS_IM_ATTR_DELETE 0x80000005u
#define OPTICS_IM_ATTR_UPDATE 0x80000006u

/* Interface names are built in buffers of this size (at most 63 characters). */
#define OPTICS_IFNAME_SIZE 64

/* Re-send limits. */
#define OPTICS_CREATE_RETRY_MAX 1000u
#define OPTICS_DELETE_RETRY_MAX 10u
#define OPTICS_UPDATE_RETRY_MAX 10u
/* Delete coalescing window, seconds. */
#define OPTICS_DELETE_WINDOW_SEC 15u

/* ---- Controller request records ---- */

/* One create entry: one port (or, for a lane breakout, one interface per lane). */
typedef struct optics_driver_intf_attr_type {
  uint8_t flag;          /* 1 one interface; 2 breakout */
  uint8_t rack;
  uint8_t slot;          /* may be rewritten by the platform-dependent layer in the library's copy */
  uint8_t instance;      /* likewise */
  uint8_t port;
  uint8_t subport_count; /* lanes */
  uint8_t *subport_array;            /* subport_count lane numbers */
  int32_t speed;                     /* kbit/s (per lane for a breakout) */
  uint32_t ifh;                      /* out: handle of the interface */
  uint32_t ifspeed;                  /* out: second value of the create reply */
  uint32_t *subport_ifh_array;       /* out: subport_count lane handles */
  uint32_t *subport_ifspeed_array;   /* out: subport_count lane second values */
  vexl_optics_icpe_intf_capabilities_data capabilities; /* capability block */
  vexl_optics_icpe_intf_init_data init_data;            /* init block: fields 5-8 used */
  uint32_t parent_ifh;               /* CoherentDSP: the optics interface it sits on */
  uint8_t *subif_in_im_array;        /* out of optics_verify_if_in_im, subport_count bytes */
  uint8_t in_im;                     /* out of optics_verify_if_in_im */
} optics_driver_intf_attr_type;

typedef struct optics_driver_controller_create_type {
  uint32_t *contr_array;                        /* bulk_count controller numbers */
  uint32_t intf_type;                           /* 122 or 186 */
  int32_t bulk_count;
  optics_driver_intf_attr_type *intf_attr_array; /* bulk_count entries */
  uint32_t op_type;
  uint32_t is_resync;
  uint32_t rollback_flag;
  uint8_t resync_end_send; /* a CoherentDSP create follows: no resync end after this one */
  uint32_t wrapper_bw;
  uint32_t payload_bw;
  void *verify_info;
  uint32_t *breakout_array; /* bulk_count breakout types */
  void *sysdb_info;
} optics_driver_controller_create_type;

typedef struct optics_driver_controller_delete_type {
  int32_t bulk_count;
  uint32_t *ifhandle_array;
  uint32_t *slot_num_optics_delete_type;
  uint32_t *controller_num_optics_delete_type;
  uint32_t *optics_num_optics_delete_type;
  uint32_t *brkt_delete_type;
  uint32_t op_type;
  uint32_t rollback_flag;
  void *verify_info;
  uint32_t extra_arg1;
  uint32_t is_port_mode_chg;
  uint32_t intf_type;
  void *sysdb_info;
} optics_driver_controller_delete_type;

typedef struct optics_driver_controller_update_type {
  int32_t bulk_count;
  uint32_t *ifhandle_array; /* required */
  uint32_t *controller_state_array;
  vexl_optics_icpe_intf_capabilities_data *capabilities_array;
  uint32_t state_valid;
  uint32_t capabilities_valid;
  uint32_t wrapper_bw_valid;
  uint32_t rollback_flag;
  uint32_t intf_type;
  uint32_t *slot_num_optics_update_type;
  uint32_t *controller_num_optics_update_type;
  uint32_t *optics_num_optics_update_type;
  uint32_t *wrapper_bw; /* only when wrapper_bw_valid */
  uint32_t extra_arg1;
  uint32_t op_type;
  void *verify_info;
  uint32_t speed_chg;
  uint32_t media_type_chg;
  uint32_t is_port_mode_chg;
  void *sysdb_info;
} optics_driver_controller_update_type;

/* ---- Callback table (fourteen slots, in this order; a NULL slot is skipped) ---- */

typedef struct optics_driver_lib_callbacks {
  /* 0: the request copy, now the manager's */
  void (*create_done)(optics_driver_controller_create_type *req);
  /* 1 */
  void (*delete_done)(optics_driver_controller_delete_type *req);
  /* 2 */
  void (*update_done)(optics_driver_controller_update_type *req);
  /* 3: passed through by optics_driver_set_hw_info */
  int (*set_hw_info)(uint32_t count, uint32_t *ifhandles, void *settings, uint64_t *masks);
  /* 4: fill record i (8,064 bytes) for handle i */
  void (*get_hw_info)(uint32_t count, uint32_t *ifhandles, void *records);
  /* 5: passed through; the manager leaves it NULL */
  int (*update_rx_line_state)(uintptr_t a1, uintptr_t a2, uintptr_t a3, uintptr_t a4, uintptr_t a5,
                              uintptr_t a6);
  /* 6: used by neither side */
  void *reserved6;
  /* 7: passed through */
  int (*update_ready)(uint32_t value);
  /* 8: the manager replays every controller as creates */
  int (*replay_interfaces)(void);
  /* 9: the manager answers with an update carrying those interfaces' controller state */
  void (*controller_state_update)(uint32_t *ifhandles, uint32_t count);
  /* 10: slot, port, instance (low bytes of the requester's record words) */
  void (*skip_intf_creation_done)(uint32_t slot, uint32_t port, uint32_t instance);
  /* 11: passed through */
  int (*set_controller_ready_info)(uint32_t count, uint32_t *ifhandles, char (*names)[OPTICS_IFNAME_SIZE]);
  /* 12: passed through */
  int (*controller_delete_from_ea)(uintptr_t a1, uintptr_t a2, uintptr_t a3, uintptr_t a4, uintptr_t a5,
                                   uintptr_t a6);
  /* 13: the hardware action (statistics clear) on those interfaces */
  void (*trig_hw_action)(uint32_t count, uint32_t *ifhandles, uint32_t count2);
} optics_driver_lib_callbacks;

/* The manager's table; it stays owned by the manager. */
extern OPTICS_LIB_API optics_driver_lib_callbacks *g_callbacks;

/* ---- Library ---- */

OPTICS_LIB_API int optics_driver_lib_init(void *evm, optics_driver_lib_callbacks *callbacks, uint8_t instance,
                                          uint8_t delete_coalescing, uint8_t restart);
OPTICS_LIB_API int optics_driver_lib_init_post_fo(void *evm, uint8_t instance);
OPTICS_LIB_API int optics_driver_lib_uninit(void);

OPTICS_LIB_API int optics_driver_controller_create(const optics_driver_controller_create_type *req);
OPTICS_LIB_API int optics_driver_controller_delete(const optics_driver_controller_delete_type *req);
OPTICS_LIB_API int optics_driver_controller_update(const optics_driver_controller_update_type *req);

OPTICS_LIB_API void optics_driver_mark_coh_dsp_sync(uint8_t pending);
OPTICS_LIB_API int optics_driver_trigger_im_resync_end(void);
OPTICS_LIB_API int optics_driver_replay_interfaces(void);
OPTICS_LIB_API void optics_driver_controller_state_update(uint32_t *ifhandles, uint32_t count);

/* Forwarders to slots 3, 5, 7, 11 and 12: the slot's result, or 0 when the slot is NULL. */
OPTICS_LIB_API int optics_driver_set_hw_info(uint32_t count, uint32_t *ifhandles, void *settings, uint64_t *masks);
OPTICS_LIB_API int optics_driver_update_rx_line_state(uintptr_t a1, uintptr_t a2, uintptr_t a3, uintptr_t a4,
                                                      uintptr_t a5, uintptr_t a6);
OPTICS_LIB_API int optics_driver_update_ready(uint32_t value);
OPTICS_LIB_API int optics_driver_set_controller_ready_info(uint32_t count, uint32_t *ifhandles,
                                                           char (*names)[OPTICS_IFNAME_SIZE]);
OPTICS_LIB_API int optics_driver_controller_delete_from_ea(uintptr_t a1, uintptr_t a2, uintptr_t a3, uintptr_t a4,
                                                           uintptr_t a5, uintptr_t a6);

/* ---- Request records: deep copies (NULL on allocation failure, nothing left allocated) ---- */

OPTICS_LIB_API optics_driver_controller_create_type *optics_copy_controller_create(
    const optics_driver_controller_create_type *req);
OPTICS_LIB_API optics_driver_controller_delete_type *optics_copy_controller_delete(
    const optics_driver_controller_delete_type *req);
OPTICS_LIB_API optics_driver_controller_update_type *optics_copy_controller_update(
    const optics_driver_controller_update_type *req);

/* ---- Hardware-information requests of the optics message server, module-type map ---- */

/* Hardware-information reply: 24-byte header, count 8,064-byte records, 8,064 bytes more. */
#define OPTICS_HW_INFO_HDR_SIZE 24u
#define OPTICS_HW_INFO_RECORD_SIZE 8064u
/* Reply status of a node that does not answer. */
#define OPTICS_HW_INFO_NOT_ANSWERING 0x4c457000u

OPTICS_LIB_API int optics_driver_get_hw_info(uint32_t *ifhandles, void *request);
OPTICS_LIB_API int optics_driver_trig_hw_action(uint32_t *ifhandles, void *request);
OPTICS_LIB_API void optics_driver_get_client_type(uint32_t requester_type, uint32_t *client1, uint32_t *client2);
OPTICS_LIB_API int optics_driver_skip_intf_creation_done(void *request);
OPTICS_LIB_API void *optics_driver_copy_hw_info(uint32_t kind, const void *hw_info, void *dest);
OPTICS_LIB_API int optics_driver_map_qsfp_type_to_vexl(uint32_t code, int32_t *first, int32_t *second);

#ifdef __cplusplus
}  // extern "C"
#endif

#ifdef __cplusplus
static_assert(sizeof(optics_driver_intf_attr_type) == 2856, "create entry layout");
static_assert(offsetof(optics_driver_intf_attr_type, capabilities) == 48, "capability block position");
#endif

#endif
