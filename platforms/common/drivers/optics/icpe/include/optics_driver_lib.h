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

#define OPTICS_HW_INFO_LANES 8
#define OPTICS_HW_INFO_TEXT_SIZE 512

/* One lane entry of the hardware-information record (60 bytes). The readings of a plain module are scaled by 100;
 * the coherent code fills the rest of the entry for a coherent module. */
typedef struct optics_hw_info_lane {
  int32_t tx_bias_x100;      /*  0 */
  int32_t coh_laser_bias;    /*  4: coherent laser bias / 5 */
  int32_t rx_power_x100;     /*  8 */
  int32_t tx_power_x100;     /* 12 */
  uint32_t lane;             /* 16 */
  uint32_t coh_power[2];     /* 20: coherent receive/transmit power pair, halves as the platform swaps them */
  uint32_t coh_rx_sig_pow;   /* 28 */
  uint32_t coh_low_sig_freq_off; /* 32 */
  int32_t coh_value_x100;    /* 36 */
  float coh_laser_bias_pc;   /* 40 */
  char coh_dac_rate[12];     /* 44 */
  float coh_value2052;       /* 56 */
} optics_hw_info_lane;

/* The coherent Optics-layer values of a coherent module (the coherent code fills them). */
typedef struct optics_hw_info_coh {
  uint8_t lane_present[OPTICS_HW_INFO_LANES][4]; /* three presence marks per lane entry */
  float lane_value[OPTICS_HW_INFO_LANES];
  uint32_t marker, code773, value1168;
  int32_t value136_x100, value132_x100;
  uint32_t code83, mode, mode_marker, value800;
  float value2052, value2056, value2060;
  /* PM-derived values: 0 while Optics PM is off. */
  uint32_t osnr_x10, dgd, pdl_x10, pcr_x100000, snr_x10;
  float cd, sopmd;
} optics_hw_info_coh;

/* The CoherentDSP controller's values (the CoherentDSP record a client gets, 504 bytes). */
typedef struct optics_hw_info_dsp {
  uint32_t dsp_fec;
  uint32_t reserved4;
  uint64_t alarm_flags;
  uint32_t fec_counters[19];
  uint32_t reserved92;
  uint64_t post_fec_ber, pre_fec_ber; /* x 10^15 */
  uint32_t q_factor_x10, q_margin_x10;
  struct {
    uint32_t raised, counter;
  } alarms[4];                        /* alarm-flag bits 0x2000, 0x4000, 0x1, 0x1000 */
  uint8_t reserved152[504 - 152];
} optics_hw_info_dsp;

/* The 8,064-byte hardware-information record: one per interface handle in a hardware-information request and
 * reply. The manager fills the status members, the library the identity and reply words. Texts are
 * NUL-terminated within their size. */
typedef struct optics_hw_info_rec {
  uint8_t reserved0[52];
  uint32_t led_valid;              /*   52 */
  uint32_t reserved56;
  uint32_t tx_disabled;            /*   60 */
  uint8_t reserved64[96 - 64];
  uint32_t port_identity[4];       /*   96: the requester's port words, copied back */
  uint32_t identity112;            /*  112 */
  uint32_t reply_kind;             /*  116 */
  uint32_t identity120;            /*  120 */
  uint8_t reserved124[164 - 124];
  uint32_t module_state_byte;      /*  164 */
  int32_t voltage_x100;            /*  168 */
  char intf_name[64];              /*  172: the requester's interface name, copied back */
  uint8_t reserved236[252 - 236];
  uint8_t lane_count;              /*  252 */
  uint8_t reserved253[3];
  optics_hw_info_lane lanes[OPTICS_HW_INFO_LANES]; /* 256 */
  uint8_t reserved736[856 - 736];
  uint32_t identity856;            /*  856 */
  uint32_t status;                 /*  860: 0, or the node-not-answering status */
  uint64_t alarm_bmap;             /*  864 */
  uint64_t alarm_bmap_hi;          /*  872 */
  uint8_t coh_counters[21][16];    /*  880: coherent per-lane counter groups */
  uint8_t reserved1216[4];
  uint32_t lane_tx_disable[OPTICS_HW_INFO_LANES]; /* 1220 */
  uint8_t reserved1252[8];
  int32_t module_value_x100;       /* 1260 */
  int32_t temperature_x100;        /* 1264 */
  uint32_t led_status;             /* 1268 */
  char vendor_info_text[OPTICS_HW_INFO_TEXT_SIZE];     /* 1272 */
  char qsa_vendor_info_text[OPTICS_HW_INFO_TEXT_SIZE]; /* 1784 */
  char serial_number[OPTICS_HW_INFO_TEXT_SIZE];        /* 2296 */
  char revision[OPTICS_HW_INFO_TEXT_SIZE];             /* 2808 */
  char part_number[OPTICS_HW_INFO_TEXT_SIZE];          /* 3320 */
  char adapter_type[OPTICS_HW_INFO_TEXT_SIZE];         /* 3832 */
  char vendor_name[OPTICS_HW_INFO_TEXT_SIZE];          /* 4344 */
  char vendor_oui[OPTICS_HW_INFO_TEXT_SIZE];           /* 4856 */
  char pid[OPTICS_HW_INFO_TEXT_SIZE];                  /* 5368 */
  char vid[OPTICS_HW_INFO_TEXT_SIZE];                  /* 5880 */
  char date_code[8];               /* 6392 */
  uint8_t reserved6400[12];
  uint32_t ext_mon_valid;          /* 6412 */
  /* Extended monitoring block: readings x 100, error ratios x 10,000,000, raw groups as reported. */
  int32_t ext_mon_a[2];            /* 6416 */
  uint8_t ext_mon_raw_a[16];       /* 6424 */
  int64_t ext_mon_ber_a[2];        /* 6440 */
  int32_t ext_mon_b[4];            /* 6456 */
  int32_t ext_mon_c[2];            /* 6472 */
  int64_t ext_mon_ber_b[8];        /* 6480 */
  int32_t ext_mon_d[4];            /* 6544 */
  uint8_t ext_mon_raw_b[16];       /* 6560 */
  uint8_t ext_mon_raw_c[16];       /* 6576 */
  int64_t ext_mon_ber_c[8];        /* 6592 */
  int32_t ext_mon_e[12];           /* 6656 */
  int64_t ext_mon_ber_d[32];       /* 6704 */
  uint64_t ext_mon_flags;          /* 6960 */
  uint32_t fec_state;              /* 6968: 16 FEC enabled, 32 disabled, 0 unknown */
  uint8_t port_flags_byte;         /* 6972 */
  uint8_t reserved6973[3];
  uint32_t optics_type_valid;      /* 6976 */
  char optics_type_str[64];        /* 6980 */
  uint8_t reserved7044[7136 - 7044];
  optics_hw_info_dsp dsp;          /* 7136 */
  optics_hw_info_coh coh;          /* 7640 */
  uint8_t reserved_coh_end[8060 - 7640 - sizeof(optics_hw_info_coh)];
  uint32_t action_type;            /* 8060: the hardware action a request asks for */
} optics_hw_info_rec;

#define OPTICS_HW_FEC_ENABLED 16u
#define OPTICS_HW_FEC_DISABLED 32u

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
#define OPTICS_HWI_ASSERT(field, off) static_assert(offsetof(optics_hw_info_rec, field) == (off), #field)
OPTICS_HWI_ASSERT(led_valid, 52);
OPTICS_HWI_ASSERT(tx_disabled, 60);
OPTICS_HWI_ASSERT(port_identity, 96);
OPTICS_HWI_ASSERT(identity112, 112);
OPTICS_HWI_ASSERT(reply_kind, 116);
OPTICS_HWI_ASSERT(identity120, 120);
OPTICS_HWI_ASSERT(module_state_byte, 164);
OPTICS_HWI_ASSERT(voltage_x100, 168);
OPTICS_HWI_ASSERT(intf_name, 172);
OPTICS_HWI_ASSERT(lane_count, 252);
OPTICS_HWI_ASSERT(lanes, 256);
OPTICS_HWI_ASSERT(lanes[1], 316);
OPTICS_HWI_ASSERT(lanes[0].rx_power_x100, 264);
OPTICS_HWI_ASSERT(lanes[0].tx_power_x100, 268);
OPTICS_HWI_ASSERT(lanes[0].lane, 272);
OPTICS_HWI_ASSERT(identity856, 856);
OPTICS_HWI_ASSERT(status, 860);
OPTICS_HWI_ASSERT(alarm_bmap, 864);
OPTICS_HWI_ASSERT(alarm_bmap_hi, 872);
OPTICS_HWI_ASSERT(coh_counters, 880);
OPTICS_HWI_ASSERT(lane_tx_disable, 1220);
OPTICS_HWI_ASSERT(module_value_x100, 1260);
OPTICS_HWI_ASSERT(temperature_x100, 1264);
OPTICS_HWI_ASSERT(led_status, 1268);
OPTICS_HWI_ASSERT(vendor_info_text, 1272);
OPTICS_HWI_ASSERT(qsa_vendor_info_text, 1784);
OPTICS_HWI_ASSERT(serial_number, 2296);
OPTICS_HWI_ASSERT(revision, 2808);
OPTICS_HWI_ASSERT(part_number, 3320);
OPTICS_HWI_ASSERT(adapter_type, 3832);
OPTICS_HWI_ASSERT(vendor_name, 4344);
OPTICS_HWI_ASSERT(vendor_oui, 4856);
OPTICS_HWI_ASSERT(pid, 5368);
OPTICS_HWI_ASSERT(vid, 5880);
OPTICS_HWI_ASSERT(date_code, 6392);
OPTICS_HWI_ASSERT(ext_mon_valid, 6412);
OPTICS_HWI_ASSERT(ext_mon_a, 6416);
OPTICS_HWI_ASSERT(ext_mon_raw_a, 6424);
OPTICS_HWI_ASSERT(ext_mon_ber_a, 6440);
OPTICS_HWI_ASSERT(ext_mon_b, 6456);
OPTICS_HWI_ASSERT(ext_mon_c, 6472);
OPTICS_HWI_ASSERT(ext_mon_ber_b, 6480);
OPTICS_HWI_ASSERT(ext_mon_d, 6544);
OPTICS_HWI_ASSERT(ext_mon_raw_b, 6560);
OPTICS_HWI_ASSERT(ext_mon_raw_c, 6576);
OPTICS_HWI_ASSERT(ext_mon_ber_c, 6592);
OPTICS_HWI_ASSERT(ext_mon_e, 6656);
OPTICS_HWI_ASSERT(ext_mon_ber_d, 6704);
OPTICS_HWI_ASSERT(ext_mon_flags, 6960);
OPTICS_HWI_ASSERT(fec_state, 6968);
OPTICS_HWI_ASSERT(port_flags_byte, 6972);
OPTICS_HWI_ASSERT(optics_type_valid, 6976);
OPTICS_HWI_ASSERT(optics_type_str, 6980);
OPTICS_HWI_ASSERT(dsp, 7136);
OPTICS_HWI_ASSERT(coh, 7640);
OPTICS_HWI_ASSERT(action_type, 8060);
#undef OPTICS_HWI_ASSERT
static_assert(sizeof(optics_hw_info_lane) == 60, "lane entry");
static_assert(sizeof(optics_hw_info_dsp) == 504, "CoherentDSP record");
static_assert(sizeof(optics_hw_info_rec) == OPTICS_HW_INFO_RECORD_SIZE, "the 8,064-byte hardware-information record");
#endif

#endif
