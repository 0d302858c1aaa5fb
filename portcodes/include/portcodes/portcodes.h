/*
 * libportcodes: the card's forwarding identifiers.
 *
 * Port information codes (PICs), system-port and local-port ids, front-panel interface names, the board port
 * model and its queries, P2MP and FRR helpers. Every NPU-side library compiles against this header.
 *
 * Two layers are exported: the front names (dpa_fwdlib_, dnx_fwdlib_, durmox_fwdlib_) that the other libraries
 * link against, and the line-card layer (velkor_fwdlib_) to which most fronts forward.
 *
 * Statuses are 32-bit: 0 success, 11 library not started, 12 no memory, 22 bad argument or value not available,
 * 95 not supported on this platform; interface-manager and platform errors pass through unchanged.
 * Outputs are written through caller pointers and only on success, unless a function says otherwise.
 */
#ifndef PORTCODES_PORTCODES_H
#define PORTCODES_PORTCODES_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include "hostos/optics_dispatch/optics_dispatch.h"

#define PORTCODES_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------------------------------------------ */
/* Board catalogue                                                                                                */
/* ------------------------------------------------------------------------------------------------------------ */

/*
 * The 32-bit hardware board and port-adapter card types, by catalogue name. These are the values the platform
 * reports: 0 is an unknown board, then every catalogue name in catalogue order. VELKOR_BOARD_DATA_DRIVEN is a
 * board that only the line-card system definitions describe.
 */
typedef enum velkor_fwdlib_board_type {
  VELKOR_BOARD_UNKNOWN = 0,
  VELKOR_BOARD_A01, VELKOR_BOARD_A02, VELKOR_BOARD_A03, VELKOR_BOARD_A04, VELKOR_BOARD_A05, VELKOR_BOARD_A06,
  VELKOR_BOARD_A07, VELKOR_BOARD_A08, VELKOR_BOARD_A09, VELKOR_BOARD_A10, VELKOR_BOARD_A11, VELKOR_BOARD_A12,
  VELKOR_BOARD_A13, VELKOR_BOARD_A14, VELKOR_BOARD_A15, VELKOR_BOARD_A16, VELKOR_BOARD_A17, VELKOR_BOARD_A18,
  VELKOR_BOARD_B01, VELKOR_BOARD_B02, VELKOR_BOARD_B03, VELKOR_BOARD_B04, VELKOR_BOARD_B05, VELKOR_BOARD_B06,
  VELKOR_BOARD_B07, VELKOR_BOARD_B08, VELKOR_BOARD_B09, VELKOR_BOARD_B10, VELKOR_BOARD_B11, VELKOR_BOARD_B12,
  VELKOR_BOARD_B13, VELKOR_BOARD_B14, VELKOR_BOARD_B15, VELKOR_BOARD_B16, VELKOR_BOARD_B17, VELKOR_BOARD_B18,
  VELKOR_BOARD_B19, VELKOR_BOARD_B20,
  VELKOR_BOARD_C01, VELKOR_BOARD_C02, VELKOR_BOARD_C03, VELKOR_BOARD_C04, VELKOR_BOARD_C05, VELKOR_BOARD_C06,
  VELKOR_BOARD_C07, VELKOR_BOARD_C08, VELKOR_BOARD_C09, VELKOR_BOARD_C10, VELKOR_BOARD_C11, VELKOR_BOARD_C12,
  VELKOR_BOARD_C13, VELKOR_BOARD_C14, VELKOR_BOARD_C15, VELKOR_BOARD_C16,
  VELKOR_BOARD_R01, VELKOR_BOARD_R02,
  VELKOR_BOARD_J2_1, VELKOR_BOARD_J2_2, VELKOR_BOARD_J2_3, VELKOR_BOARD_J2_4, VELKOR_BOARD_J2_5,
  VELKOR_BOARD_J2_6, VELKOR_BOARD_J2_7, VELKOR_BOARD_J2_8, VELKOR_BOARD_J2_9,
  VELKOR_BOARD_P9, VELKOR_BOARD_P10, VELKOR_BOARD_P34, VELKOR_BOARD_P54, VELKOR_BOARD_P66,
  VELKOR_BOARD_PARITY, VELKOR_BOARD_PAIRLANE, VELKOR_BOARD_CONFIGURABLE,
  VELKOR_BOARD_BAY_1, VELKOR_BOARD_BAY_2,
  VELKOR_BOARD_PPA_1, VELKOR_BOARD_PPA_2, VELKOR_BOARD_PPA_3,
  VELKOR_BOARD_PPB_1, VELKOR_BOARD_PPB_2,
  VELKOR_PA_12A, VELKOR_PA_12B, VELKOR_PA_Q1, VELKOR_PA_Q2, VELKOR_PA_Q3, VELKOR_PA_Q4, VELKOR_PA_Q5,
  VELKOR_PA_Q6, VELKOR_PA_Q7, VELKOR_PA_8, VELKOR_PA_2,
  VELKOR_BOARD_D01, VELKOR_BOARD_D02, VELKOR_BOARD_D03, VELKOR_BOARD_D04, VELKOR_BOARD_D05,
  VELKOR_BOARD_DATA_DRIVEN,
  VELKOR_BOARD_CATALOGUE_SIZE /* not a board: the number of values above */
} velkor_fwdlib_board_type;

/* ------------------------------------------------------------------------------------------------------------ */
/* Port information code                                                                                          */
/* ------------------------------------------------------------------------------------------------------------ */

/* Bits 0-2 of every PIC. Type 5 decodes like type 3; 0, 6 and 7 are not valid codes. */
typedef enum dpa_fwdlib_pic_type {
  DPA_FWDLIB_PIC_PORT = 1,
  DPA_FWDLIB_PIC_MGMT = 2,
  DPA_FWDLIB_PIC_LB = 3,
  DPA_FWDLIB_PIC_SUB_INTF = 4
} dpa_fwdlib_pic_type;

/* Speed codes, shared by the PIC speed field and the interface-name prefixes. */
typedef enum dpa_fwdlib_port_speed {
  DPA_FWDLIB_PORT_SPEED_INVALID = 0, /* "Invalid" */
  DPA_FWDLIB_PORT_SPEED_1G = 1,      /* "GigabitEthernet" */
  DPA_FWDLIB_PORT_SPEED_10G = 2,     /* "TenGigE" */
  DPA_FWDLIB_PORT_SPEED_25G = 3,     /* "TwentyFiveGigE" */
  DPA_FWDLIB_PORT_SPEED_40G = 4,     /* "FortyGigE" */
  DPA_FWDLIB_PORT_SPEED_50G = 5,     /* "FiftyGigE" */
  DPA_FWDLIB_PORT_SPEED_100G = 6,    /* "HundredGigE" */
  DPA_FWDLIB_PORT_SPEED_200G = 7,    /* "TwoHundredGigE" */
  DPA_FWDLIB_PORT_SPEED_400G = 8     /* "FourHundredGigE" */
} dpa_fwdlib_port_speed;

/*
 * Layout of types 1 (port) and 4 (sub-interface):
 *   0-2 type, 3-5 speed, 6-20 sysport, 21-28 pp_port, 29-32 npu, 33-46 voq_base / 8, 47-58 conn_map_index,
 *   59 core, 60 remote_credit (type 1 only), 61-62 etm_mode (bit 61 is the ETM flag), 63 always 0.
 * Speed code 8 does not fit the three-bit field: it is stored as field value 0 (never produced otherwise, since
 * speed 0 is refused) and every decoder returns 8 for field value 0.
 * Layout of type 3 (LB; type 5 decodes alike): 0-2 type, 3-12 lb_index, 13-16 npu, 61 flag.
 */

PORTCODES_API int velkor_fwdlib_construct_port_pic(uint64_t *pic, uint32_t speed, uint32_t sysport,
                                                   uint32_t voq_base, uint32_t conn_map_index, uint16_t pp_port,
                                                   uint8_t core, uint8_t npu, uint32_t remote_credit);
PORTCODES_API int velkor_fwdlib_construct_sub_intf_pic(uint64_t *pic, uint32_t speed, uint32_t sysport,
                                                       uint16_t pp_port, uint8_t core, uint8_t npu,
                                                       uint32_t voq_base, uint32_t conn_map_index);
PORTCODES_API int velkor_fwdlib_construct_lb_pic(uint64_t *pic, uint16_t lb_index, uint16_t npu, uint32_t flag);
PORTCODES_API int velkor_fwdlib_construct_mgmt_pic(uint64_t *pic);
/* Not supported on this platform: 95. */
PORTCODES_API int velkor_fwdlib_construct_physical_pic(void);

/* Never fails; null outputs are skipped, outputs the code's type does not carry keep their contents. */
PORTCODES_API int velkor_fwdlib_get_port_from_pic(uint64_t pic, int32_t *type, int32_t *speed, uint8_t *npu,
                                                  uint8_t *core, uint16_t *sysport, uint16_t *local_port_id,
                                                  uint16_t *pp_port, int32_t *voq_base, int32_t *conn_map_index,
                                                  uint16_t *lb_index, int32_t *etm);
PORTCODES_API int velkor_fwdlib_get_voq_from_pic(uint64_t pic, int32_t *voq_base);
PORTCODES_API int velkor_fwdlib_get_port_speed_from_pic(uint64_t pic, int32_t *speed);
/* Not supported on this platform: 95. */
PORTCODES_API int velkor_fwdlib_get_voq_base_format_from_pic(void);
/* The caller passes a port code and a valid pointer: neither is checked. */
PORTCODES_API int dnx_fwdlib_get_remote_credit_size_from_pic(uint64_t pic, int32_t *flag);
PORTCODES_API int dpa_fwdlib_is_mgmt_pic(uint64_t pic, int32_t *is_mgmt);

/* Fronts. The ninth argument of the port constructor and the last two of the sub-interface one are not read. */
PORTCODES_API int dpa_fwdlib_construct_port_pic(uint64_t *pic, uint32_t speed, uint32_t sysport, uint32_t voq_base,
                                                uint32_t conn_map_index, uint16_t pp_port, uint8_t core,
                                                uint8_t npu, uint32_t single_core, uint32_t remote_credit);
PORTCODES_API int dpa_fwdlib_construct_sub_intf_pic(uint64_t *pic, uint32_t speed, uint32_t sysport,
                                                    uint16_t pp_port, uint8_t core, uint8_t npu, uint32_t voq_base,
                                                    uint32_t conn_map_index, uint32_t unused1, uint32_t unused2);
PORTCODES_API int dpa_fwdlib_construct_lb_pic(uint64_t *pic, uint16_t lb_index, uint16_t npu, uint32_t flag);
PORTCODES_API int dnx_fwdlib_construct_mgmt_pic(uint64_t *pic);
PORTCODES_API int durmox_fwdlib_construct_mgmt_pic(uint64_t *pic);
PORTCODES_API int dpa_fwdlib_construct_physical_pic(void);
PORTCODES_API int dpa_fwdlib_get_port_from_pic(uint64_t pic, int32_t *type, int32_t *speed, uint8_t *npu,
                                               uint8_t *core, uint16_t *sysport, uint16_t *local_port_id,
                                               uint16_t *pp_port, int32_t *voq_base, int32_t *conn_map_index,
                                               uint16_t *lb_index);
PORTCODES_API int dpa_fwdlib_get_etm_mode(uint64_t pic, int32_t *etm);
PORTCODES_API int dpa_fwdlib_get_npu_id_from_pic(uint64_t pic, uint8_t *npu);
PORTCODES_API int dpa_fwdlib_get_lb_npu_id_from_pic(uint64_t pic, uint8_t *npu);
PORTCODES_API int dpa_fwdlib_get_voq_from_pic(uint64_t pic, int32_t *voq_base);

/* ------------------------------------------------------------------------------------------------------------ */
/* System-port and local-port ids                                                                                 */
/* ------------------------------------------------------------------------------------------------------------ */

/* Special kinds of dpa_fwdlib_construct_sysport_id; any other kind must be a recycle PP port. */
#define DPA_FWDLIB_SYSPORT_KIND_255 255
#define DPA_FWDLIB_SYSPORT_KIND_246 246
#define DPA_FWDLIB_SYSPORT_KIND_247 247
#define DPA_FWDLIB_SYSPORT_KIND_208 208
#define DPA_FWDLIB_SYSPORT_KIND_240 240
#define DPA_FWDLIB_SYSPORT_KIND_OAM 232
#define DPA_FWDLIB_SYSPORT_KIND_235 235

/* Local port id: bits 8-10 NPU unit, bits 0-7 PP port. */
typedef struct dnx_fwdlib_local_port_fmt {
  uint8_t unit_shift;  /* 8 */
  uint16_t unit_mask;  /* 0x700 */
  uint8_t port_shift;  /* 0 */
  uint16_t port_mask;  /* 0xff */
} dnx_fwdlib_local_port_fmt;

PORTCODES_API int dpa_fwdlib_construct_sysport_id(uint8_t rack, uint8_t slot, uint8_t unit, uint16_t kind,
                                                  uint16_t *sysport);
/* The first argument is not read. */
PORTCODES_API int dpa_fwdlib_get_oam_sysport(uint32_t unused, uint8_t unit, uint16_t *sysport);
PORTCODES_API int dpa_fwdlib_sysport_rcy(uint16_t pp_port, uint16_t *sysport);
PORTCODES_API int dpa_fwdlib_is_rcy_pp_port(uint16_t pp_port);
PORTCODES_API int dpa_fwdlib_get_unused_sysport_id(int32_t count, uint16_t *ids);
/* The argument is a hardware board or port-adapter type, not a system port id. */
PORTCODES_API int dpa_fwdlib_is_ext_nif_system_portid(uint32_t board_type);
/* kind 'N' and '%' give given + 2048; every other kind (unit & 7) << 8 | pp_port. */
PORTCODES_API int dpa_fwdlib_construct_local_port_id(uint16_t kind, uint8_t unit, uint8_t pp_port, uint16_t given,
                                                     uint16_t *local_port_id);
/* The second argument is not read. */
PORTCODES_API int dpa_fwdlib_decode_local_port_id(uint16_t local_port_id, uint32_t unused, uint16_t *pp_port,
                                                  uint8_t *unit);
PORTCODES_API int dnx_fwdlib_local_port_format(dnx_fwdlib_local_port_fmt *fmt);
/* Not supported on this platform: 95. */
PORTCODES_API int dpa_fwdlib_construct_rcy_sysport_id(void);
PORTCODES_API int dpa_fwdlib_decode_sysport_id(void);
PORTCODES_API int dpa_fwdlib_extract_sysport_from_ifhandle(void);

/* ------------------------------------------------------------------------------------------------------------ */
/* Interface names                                                                                                */
/* ------------------------------------------------------------------------------------------------------------ */

/* Size of every interface-name buffer: at most 63 characters and the NUL. */
#define DPA_FWDLIB_IFNAME_SIZE 64
/* A sub-port of 255 means the name has none. */
#define DPA_FWDLIB_NO_SUBPORT 255

/* Writes "<prefix><rack>_<slot>_<instance>_<port>[_<subport>]" into name; the seventh argument is not read. */
PORTCODES_API int velkor_fwdlib_encode_port_ifname(char name[DPA_FWDLIB_IFNAME_SIZE], uint8_t rack, uint8_t slot,
                                                   uint8_t instance, uint8_t port, uint8_t subport,
                                                   uint32_t unused, uint8_t speed);
PORTCODES_API int dpa_fwdlib_encode_port_ifname(char name[DPA_FWDLIB_IFNAME_SIZE], uint8_t rack, uint8_t slot,
                                                uint8_t instance, uint8_t port, uint8_t subport, uint32_t unused,
                                                uint8_t speed);
/*
 * Reads at most DPA_FWDLIB_IFNAME_SIZE bytes of name. Every output may be null; has_subport and subport are
 * handled only when both are given. The two void pointers are not read.
 */
PORTCODES_API int velkor_fwdlib_decode_port_ifname(const char *name, uint8_t *rack, uint8_t *slot,
                                                   uint8_t *instance, uint8_t *port, uint8_t *has_subport,
                                                   uint16_t *subport, void *unused1, void *unused2, uint8_t *speed);
PORTCODES_API int dpa_fwdlib_decode_port_ifname(const char *name, uint8_t *rack, uint8_t *slot, uint8_t *instance,
                                                uint8_t *port, uint8_t *has_subport, uint16_t *subport,
                                                void *unused1, void *unused2, uint8_t *speed);
/* The generic name codec is not used on this platform: both do nothing and return 0. */
PORTCODES_API int dpa_fwdlib_encode_ifname(void);
PORTCODES_API int dpa_fwdlib_decode_ifname(void);

/* ------------------------------------------------------------------------------------------------------------ */
/* Library start-up and board port model                                                                          */
/* ------------------------------------------------------------------------------------------------------------ */

/* Debug flag records, filled by the platform's debug service and registered under "/debug/fwdlib/api/"
 * (events 0 "events", 1 "error", 2 "init"). A flag is on when the second word is non-zero. */
typedef struct velkor_fwdlib_debug_flag {
  uint64_t words[3];
} velkor_fwdlib_debug_flag;
#ifdef __cplusplus
static_assert(sizeof(velkor_fwdlib_debug_flag) == 24, "debug flag records are 24 bytes");
#else
_Static_assert(sizeof(velkor_fwdlib_debug_flag) == 24, "debug flag records are 24 bytes");
#endif
PORTCODES_API extern velkor_fwdlib_debug_flag _fwdlib_events;
PORTCODES_API extern velkor_fwdlib_debug_flag _fwdlib_errors;
PORTCODES_API extern velkor_fwdlib_debug_flag _fwdlib_init;

/* 0 on the line-card path; on other nodes the status of the debug registration. Later calls return 0. */
PORTCODES_API int dpa_fwdlib_init(void);
PORTCODES_API int velkor_fwdlib_init(void);
PORTCODES_API int dpa_fwdlib_wait_for_slice_ready(void);
PORTCODES_API int velkor_fwdlib_wait_for_slice_ready(void);
PORTCODES_API int velkor_fwdlib_client_debug_init(void);
PORTCODES_API int velkor_fwdlib_client_debug_cleanup(void);
PORTCODES_API int dpa_fwdlib_get_num_local_npus(uint8_t *count);
PORTCODES_API int velkor_fwdlib_get_num_local_npus(uint8_t *count);
PORTCODES_API int velkor_fwdlib_get_num_local_slices(uint8_t *count);
PORTCODES_API int dpa_fwdlib_get_num_port_per_npu(uint8_t unit, uint16_t *count);
PORTCODES_API int velkor_fwdlib_get_num_ports(uint8_t unit, uint16_t *count);
/* The first argument is not read. */
PORTCODES_API int dpa_fwdlib_get_max_port_per_npu(uint8_t unused, uint16_t *max_port);
PORTCODES_API int dpa_fwdlib_get_absolute_npu_id(uint8_t slot, uint8_t unit, uint8_t *id);
PORTCODES_API int velkor_fwdlib_get_absolute_npu_id(uint8_t slot, uint8_t unit, uint8_t *id);
PORTCODES_API int dpa_fwdlib_cfm_dm_sw_ts_reqd(int32_t *required);
/* Name of the card's OLP interface. */
PORTCODES_API const char *dpa_fwdlib_get_olp_intf(void);
/* Name of the card's BFD interface. */
PORTCODES_API const char *dnx_fwdlib_get_bfd_intf(void);
PORTCODES_API int dpa_fwdlib_pthread_mutexattr_setrobust(pthread_mutexattr_t *attr);
PORTCODES_API int dpa_fwdlib_get_npu_num_bmt_idx(uint8_t *value);
PORTCODES_API void dpa_fwdlib_get_lc_trap_npu_mask(uint64_t *mask);
PORTCODES_API int dpa_fwdlib_port_init(void *evm);
PORTCODES_API int dpa_fwdlib_port_delete(uint32_t ifh, uint8_t rack, uint8_t slot, uint8_t port);
PORTCODES_API int dnx_fwdlib_is_internal_fc_supported_port(const char *name, uint32_t *queue, uint16_t port);
PORTCODES_API int velkor_fwdlib_is_internal_fc_supported_port(const char *name, uint32_t *queue, uint16_t port);
/* Not supported on this platform: 95. */
PORTCODES_API int dpa_fwdlib_get_cardtype(void);
PORTCODES_API int dnx_fwdlib_get_bp_port(void);
PORTCODES_API int dpa_fwdlib_get_num_local_fabricq_per_port(void);
PORTCODES_API int velkor_fwdlib_get_num_fabricq_per_port(void);
PORTCODES_API int dpa_fwdlib_get_slice_breakout_info(void);
PORTCODES_API int velkor_fwdlib_get_breakout_info(void);
/* Releases the ETM interface-manager connections; does not undo the start-up. */
PORTCODES_API void dpa_fwdlib_deinit(void);

/* ------------------------------------------------------------------------------------------------------------ */
/* Interface-handle queries                                                                                       */
/* ------------------------------------------------------------------------------------------------------------ */

/* Caller-owned arrays, one element per handle. */
typedef struct dpa_fwdlib_unit_pp_bulk {
  uint8_t *units;
  uint16_t *pp_ports;
  int32_t *rcs;
} dpa_fwdlib_unit_pp_bulk;

typedef struct dpa_fwdlib_core_bulk {
  uint8_t *cores;
  int32_t *rcs;
} dpa_fwdlib_core_bulk;

/* The interface-manager database connection (kind 4) of the name, core and bandwidth queries; bound by the first
 * of them. */
PORTCODES_API extern void *fwdlib_imc_attr_conn;

/* conn is an interface-manager database connection. */
PORTCODES_API int dpa_fwdlib_get_phy_pic_from_im(void *conn, uint32_t count, const uint32_t *ifhs, uint64_t *pics,
                                                 uint32_t *nodes, int32_t *rcs);
PORTCODES_API int dpa_fwdlib_get_etm_from_ifh(uint32_t ifh, int32_t *etm);
PORTCODES_API int dpa_fwdlib_get_global_etm_from_ifh(uint32_t ifh, int32_t *etm);
PORTCODES_API int dpa_fwdlib_get_bundle_ifh_etm_mode(uint32_t ifh, uint8_t *mode);
PORTCODES_API int dpa_fwdlib_get_rack_slot_from_ifh(uint32_t ifh, uint8_t *rack, uint8_t *slot, uint8_t *slot_copy,
                                                    uint8_t *instance);
PORTCODES_API int velkor_fwdlib_get_rack_slot_from_ifh(uint32_t ifh, uint8_t *rack, uint8_t *slot,
                                                       uint8_t *slot_copy, uint8_t *instance);
PORTCODES_API int dpa_fwdlib_get_rack_slot_port_subport_from_ifh(uint32_t ifh, uint8_t *rack, uint8_t *slot,
                                                                 uint8_t *instance, uint8_t *port, uint8_t *subport,
                                                                 int32_t *has_subport,
                                                                 char name[DPA_FWDLIB_IFNAME_SIZE], uint8_t *speed);
PORTCODES_API int velkor_fwdlib_get_rack_slot_port_subport_from_ifh(uint32_t ifh, uint8_t *rack, uint8_t *slot,
                                                                    uint8_t *instance, uint8_t *port,
                                                                    uint8_t *subport, int32_t *has_subport,
                                                                    char name[DPA_FWDLIB_IFNAME_SIZE],
                                                                    uint8_t *speed);
PORTCODES_API int dpa_fwdlib_get_unit_pp_port_id_from_ifh(uint32_t ifh, uint8_t *unit, uint16_t *pp_port);
PORTCODES_API int velkor_fwdlib_get_unit_pp_port_id_from_ifh(uint32_t ifh, uint8_t *unit, uint16_t *pp_port);
PORTCODES_API int dpa_fwdlib_get_unit_pp_port_id_from_ifh_bulk(uint32_t count, const uint32_t *ifhs,
                                                               dpa_fwdlib_unit_pp_bulk *out);
PORTCODES_API int velkor_fwdlib_get_unit_pp_port_id_from_ifh_bulk(uint32_t count, const uint32_t *ifhs,
                                                                  dpa_fwdlib_unit_pp_bulk *out);
PORTCODES_API int dpa_fwdlib_get_core_from_ifh(uint32_t ifh, uint8_t *core);
PORTCODES_API int velkor_fwdlib_get_core_from_ifh(uint32_t ifh, uint8_t *core);
PORTCODES_API int dpa_fwdlib_get_core_from_ifh_bulk(uint32_t count, const uint32_t *ifhs, dpa_fwdlib_core_bulk *out);
PORTCODES_API int velkor_fwdlib_get_core_from_ifh_bulk(uint32_t count, const uint32_t *ifhs,
                                                       dpa_fwdlib_core_bulk *out);
PORTCODES_API int dpa_fwdlib_get_bw_from_ifh(uint32_t ifh, uint64_t *bandwidth);
PORTCODES_API int velkor_fwdlib_get_bw_from_ifh(uint32_t ifh, uint64_t *bandwidth);

/* ------------------------------------------------------------------------------------------------------------ */
/* Port construction, local-port and group-id calculations, insertion hooks                                       */
/* ------------------------------------------------------------------------------------------------------------ */

/* The optics manager's port-properties record, completed here (port flags, P2P delay, timestamp adjust). */
typedef optics_port_prop velkor_fwdlib_port_props;
/* Port flags of velkor_fwdlib_port_props.flags. */
#define VELKOR_FWDLIB_PROP_CHANNELIZED 2u
#define VELKOR_FWDLIB_PROP_P2P_DELAY 4u
#define VELKOR_FWDLIB_PROP_TS_ADJUST 16u

/* Called with the port's unit, the PP port of one sub-port and the properties; the result is not used. */
typedef int (*velkor_fwdlib_port_props_cb)(uint8_t unit, uint16_t pp_port, velkor_fwdlib_port_props props);

/* Operations sent to the optics dispatch library. Ports and bays are in optics numbering. */
typedef enum velkor_fwdlib_dispatch_op {
  VELKOR_FWDLIB_DISPATCH_PORT_PROPS = 2,
  VELKOR_FWDLIB_DISPATCH_CARD_TYPE = 12,
  VELKOR_FWDLIB_DISPATCH_OIR_ACK = 21
} velkor_fwdlib_dispatch_op;

typedef struct velkor_fwdlib_port_key {
  uint16_t port;
  uint16_t bay;
} velkor_fwdlib_port_key;

typedef struct velkor_fwdlib_port_props_req {
  uint32_t count;
  uint8_t reserved_4[4];
  velkor_fwdlib_port_key *keys;
  velkor_fwdlib_port_props *replies;
} velkor_fwdlib_port_props_req;

typedef struct velkor_fwdlib_card_type_req {
  uint8_t reserved_0;
  uint8_t bay;
  uint8_t reserved_2[6];
  uint32_t *card_type;
} velkor_fwdlib_card_type_req;

typedef struct velkor_fwdlib_oir_ack_req {
  uint8_t reserved_0;
  uint8_t port;
  uint8_t bay;
  uint8_t present;
} velkor_fwdlib_oir_ack_req;

/* Outputs 1-10, properties, callback, event manager, then the interface-name position and the speed code. */
PORTCODES_API int velkor_fwdlib_construct_port_id(uint16_t *sysport, uint16_t *local_port_id, uint16_t *pp_port,
                                                  uint8_t *core, uint64_t *npu_bitmap, uint8_t *nif,
                                                  uint8_t *nif_type, uint16_t *channel, uint8_t *lanes,
                                                  uint32_t *lane_bitmap, velkor_fwdlib_port_props *props,
                                                  velkor_fwdlib_port_props_cb props_cb, void *evm, uint8_t rack,
                                                  uint8_t slot, uint8_t bay, uint8_t port, uint8_t has_subport,
                                                  const uint16_t *subport, uint8_t speed);
PORTCODES_API int dpa_fwdlib_construct_port_id(uint16_t *sysport, uint16_t *local_port_id, uint16_t *pp_port,
                                               uint8_t *core, uint64_t *npu_bitmap, uint8_t *nif, uint8_t *nif_type,
                                               uint16_t *channel, uint8_t *lanes, uint32_t *lane_bitmap,
                                               velkor_fwdlib_port_props *props, velkor_fwdlib_port_props_cb props_cb,
                                               void *evm, uint8_t rack, uint8_t slot, uint8_t bay, uint8_t port,
                                               uint8_t has_subport, const uint16_t *subport, uint8_t speed);
/* The slot is not read. */
PORTCODES_API int velkor_fwdlib_get_unit(uint8_t slot, uint8_t bay, uint8_t port, uint8_t subport, uint8_t *unit);
PORTCODES_API int dpa_fwdlib_get_unit(uint8_t slot, uint8_t bay, uint8_t port, uint8_t subport, uint8_t *unit);

/* The rack and the ninth argument are not read; the slot is traced only. */
PORTCODES_API int dnx_fwdlib_calc_local_port_id(void *evm, uint16_t *local_port_id, uint8_t rack, uint8_t slot,
                                                uint8_t bay, uint8_t port, uint8_t has_subport,
                                                const uint16_t *subport, uint32_t unused, uint8_t speed);
PORTCODES_API int velkor_fwdlib_calc_local_port_id(void *evm, uint16_t *local_port_id, uint8_t rack, uint8_t slot,
                                                   uint8_t bay, uint8_t port, uint8_t has_subport,
                                                   const uint16_t *subport, uint8_t speed);
/* Group id: bits 24-31 unit, 16-23 core, 0-15 NIF group value. */
PORTCODES_API int dnx_fwdlib_calc_front_port_group_id(uint32_t *group_id, uint8_t rack, uint8_t slot, uint8_t bay,
                                                      uint8_t port, uint8_t has_subport, const uint16_t *subport,
                                                      uint8_t *lanes, uint32_t board_type, uint32_t board_revision,
                                                      uint8_t speed);
PORTCODES_API int velkor_fwdlib_construct_group_id(uint32_t board_type, uint32_t board_revision, uint8_t rack,
                                                   uint8_t slot, uint8_t bay, uint8_t port, uint8_t has_subport,
                                                   const uint16_t *subport, uint8_t *lanes, uint8_t speed,
                                                   uint32_t *group_id);

/* Optics events, registered with the optics dispatch library. */
PORTCODES_API void velkor_fwdlib_oir_handler(uint32_t word1, uint32_t port, uint32_t bay, uint32_t word4,
                                             uint32_t present, uint32_t event_type);
PORTCODES_API void velkor_fwdlib_optics_oir_handler(uint8_t port, uint8_t bay, uint8_t unused, uint8_t present);
PORTCODES_API int velkor_fwdlib_card_oir_handler(uint8_t bay, uint8_t present);
PORTCODES_API uint32_t velkor_fwdlib_optics_conn_state_cb(void *ctx, const uint32_t *state, void *unused);
/* port and bay in interface-name numbering. */
PORTCODES_API int velkor_get_port_properties(uint16_t port, uint16_t bay, velkor_fwdlib_port_props *out);

/* ------------------------------------------------------------------------------------------------------------ */
/* Sub-port mapping, timing, serdes and lane lookups                                                              */
/* ------------------------------------------------------------------------------------------------------------ */

#define VELKOR_FWDLIB_NO_SUBPORT 0xffffffffu

PORTCODES_API int velkor_fwdlib_is_sfp_port(uint32_t type, uint16_t port, uint16_t bay, uint8_t speed,
                                            uint8_t breakout);
PORTCODES_API uint32_t velkor_fwdlib_port_to_subport(uint32_t type, uint16_t port, uint16_t bay, uint8_t speed,
                                                     uint8_t breakout);
PORTCODES_API int velkor_fwdlib_is_channelized_port(uint32_t type, uint16_t port, uint16_t bay);
PORTCODES_API int velkor_is_valid_subport(uint32_t board_type, uint32_t card_type, uint16_t port,
                                          uint16_t subport_index);
PORTCODES_API int32_t velkor_fwdlib_get_bcm_ingressp2p_delay(uint16_t bay, uint16_t port, uint8_t speed,
                                                             uint32_t media_type);
PORTCODES_API int velkor_fwdlib_get_bcm_timestamp_adjust(uint16_t bay, uint16_t port, uint8_t speed);
PORTCODES_API int velkor_fwdlib_is_falcon_1g_10g_serdes(uint16_t bay, uint16_t port);
PORTCODES_API int dnx_fwdlib_construct_giport_dying_gasp_port_id(uint8_t selector, uint32_t *o1, uint8_t *o2,
                                                                 uint8_t *o3, uint8_t *o4, uint8_t *o5,
                                                                 uint32_t *o6);
PORTCODES_API int velkor_fwdlib_construct_giport_dying_gasp_port_id(uint8_t selector, uint32_t *o1, uint8_t *o2,
                                                                    uint8_t *o3, uint8_t *o4, uint8_t *o5,
                                                                    uint32_t *o6);
PORTCODES_API int velkor_fwdlib_giport_dying_gasp_port_get_asic_info(uint8_t selector, uint32_t *o1, uint8_t *o2,
                                                                     uint8_t *o3, uint8_t *o4, uint8_t *o5,
                                                                     uint32_t *o6);
/* Not supported on this card: NPU id 255 and 22. The first two arguments are not read. */
PORTCODES_API int dpa_fwdlib_p2mp_get_npu_id(uint32_t unused1, uint32_t unused2, uint8_t *npu_id);
PORTCODES_API int velkor_fwdlib_p2mp_get_npu_id(uint32_t unused1, uint32_t unused2, uint8_t *npu_id);
PORTCODES_API uint8_t velkor_fwdlib_lane_offset(uint32_t type, uint32_t board_revision, uint16_t port);
PORTCODES_API int velkor_fwdlib_nif_to_core(uint8_t unit, uint8_t nif, uint8_t *core, uint32_t board_type);

/* ------------------------------------------------------------------------------------------------------------ */
/* P2MP and FRR                                                                                                   */
/* ------------------------------------------------------------------------------------------------------------ */

/* P2MP interface entry as the FIB stores it: eight 32-bit words in network byte order. */
typedef struct dpa_fwdlib_p2mp_ifc_entry {
  uint32_t fgid;
  uint32_t backup_fgid;
  uint32_t master_lc;
  uint32_t master_np;
  uint32_t mesh_npu_bitmap;
  uint32_t reserved;
  uint32_t tun_rif;
  uint32_t tun_lif;
} dpa_fwdlib_p2mp_ifc_entry;

/* Each getter returns the word in host order (0 for a null entry). */
PORTCODES_API uint32_t velkor_fwdlib_p2mp_get_fgid(const dpa_fwdlib_p2mp_ifc_entry *entry);
PORTCODES_API uint32_t velkor_fwdlib_p2mp_get_backup_fgid(const dpa_fwdlib_p2mp_ifc_entry *entry);
PORTCODES_API uint32_t velkor_fwdlib_p2mp_get_master_lc(const dpa_fwdlib_p2mp_ifc_entry *entry);
PORTCODES_API uint32_t velkor_fwdlib_p2mp_get_master_np(const dpa_fwdlib_p2mp_ifc_entry *entry);
PORTCODES_API uint32_t velkor_fwdlib_p2mp_get_mesh_npu_bitmap(const dpa_fwdlib_p2mp_ifc_entry *entry);
PORTCODES_API uint32_t velkor_fwdlib_p2mp_get_tun_rif(const dpa_fwdlib_p2mp_ifc_entry *entry);
PORTCODES_API uint32_t velkor_fwdlib_p2mp_get_tun_lif(const dpa_fwdlib_p2mp_ifc_entry *entry);
/* Fills every word of out but the reserved one, which keeps its contents. */
PORTCODES_API void dpa_fwdlib_p2mp_get_ifc_entry_data(dpa_fwdlib_p2mp_ifc_entry *out,
                                                      const dpa_fwdlib_p2mp_ifc_entry *in);
PORTCODES_API uint64_t velkor_fwdlib_compute_fib_p2mp_frr_slot_mask(uint32_t x, uint32_t y);
PORTCODES_API uint64_t dpa_fwdlib_compute_fib_p2mp_frr_slot_mask(uint32_t x, uint32_t y);
PORTCODES_API uint64_t velkor_fwdlib_compute_fib_p2mp_frr_slice_mask(uint32_t x, uint32_t y, uint32_t z);
PORTCODES_API uint64_t dpa_fwdlib_compute_fib_p2mp_frr_slice_mask(uint32_t x, uint32_t y, uint32_t z);
/* ORs the slot bit into masks[0] and the slice bit into masks[1]; returns the slice mask. */
PORTCODES_API uint64_t velkor_fwdlib_compute_fib_p2mp_frr_mask(uint32_t x, uint32_t y, uint8_t z, uint64_t masks[2]);
PORTCODES_API uint64_t dpa_fwdlib_compute_fib_p2mp_frr_mask(uint32_t x, uint32_t y, uint8_t z, uint64_t masks[2]);
PORTCODES_API uint32_t dpa_fib_rand_tblid(uint32_t table_id);
PORTCODES_API void dpa_fwdlib_p2mp_set_fabricq(void);
PORTCODES_API void velkor_p2mp_set_fabricq(void);

#ifdef __cplusplus
}
#endif

#endif
