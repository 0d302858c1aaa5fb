/* Optics platform-dependent layer: the card-specific library the optics manager links.
 *
 * The optics manager hands this layer a 112-byte input record of callbacks and gets back one 897,264-byte output
 * record that describes the card: its controllers, their ports and PHYs, and the operation tables the manager
 * calls through. Every record here crosses a library boundary, so each has a fixed size and fixed member offsets
 * (pinned below). All integers are little-endian and unsigned.
 *
 * PD key (`optics_pd_ctrl_id`): controller index in the upper 32 bits, card slot in the lower 32 bits.
 * Operations may be NULL (callers test each slot before calling); 95 means "not supported", 22 a key, port or
 * PHY that is not on the card or a NULL output, 19 an operation that needs a module on an empty cage.
 *
 * Threads: the entry points and the operations are synchronous and run on the caller's thread. The callbacks of
 * the input record are called on the thread of the input record's event manager, never inside an entry point;
 * other callbacks run where their record says. */
#ifndef HOSTOS_OPTICS_PD_H
#define HOSTOS_OPTICS_PD_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/common/export.h"

HOSTOS_BEGIN_DECLS

typedef uint64_t optics_pd_ctrl_id;

#define OPTICS_PD_KEY(ctrl, slot) ((((uint64_t)(uint32_t)(ctrl)) << 32) | (uint64_t)(uint32_t)(slot))
#define OPTICS_PD_KEY_CTRL(key) ((uint32_t)((uint64_t)(key) >> 32))
#define OPTICS_PD_KEY_SLOT(key) ((uint32_t)((uint64_t)(key)&0xffffffffu))

#define OPTICS_PD_MAX_CTRLS 16
#define OPTICS_PD_MAX_PORTS 104
#define OPTICS_PD_MAX_PHYS 32
#define OPTICS_PD_PORT_OPS 56
#define OPTICS_PD_PORT_EXT_OPS 4
#define OPTICS_PD_CTRL_OPS 10
#define OPTICS_PD_PHY_OPS 7
#define OPTICS_PD_NOT_SUPPORTED 95
#define OPTICS_PD_HW_STATUS_SIZE 2152
/* The 32-bit alarm words of the 2,152-byte status record that simulated alarms raise (byte offsets; the driver's
 * record names them module_alarms, opt_alarms, ntwk_alarms and pcs_alarm_bmap[0]). */
/* The module's monitoring in the status record: eight lanes of 32-bit floats or flags each. */
#define OPTICS_PD_HWS_RX_POWER 0
#define OPTICS_PD_HWS_TX_POWER 32
#define OPTICS_PD_HWS_TX_BIAS 64
#define OPTICS_PD_HWS_VCC 132
#define OPTICS_PD_HWS_TEMPERATURE 136
#define OPTICS_PD_HWS_READINGS 140 /* the twenty readings: the threshold block */
#define OPTICS_PD_HWS_RX_LOS 220
#define OPTICS_PD_HWS_TX_LOS 252
#define OPTICS_PD_HWS_TX_FAULT 284
#define OPTICS_PD_HWS_RX_LOL 316
#define OPTICS_PD_HWS_TX_LOL 348
#define OPTICS_PD_HWS_NTWK_ALARMS 2072
#define OPTICS_PD_HWS_PCS_ALARMS0 2076
#define OPTICS_PD_HWS_OPT_ALARMS 2124
#define OPTICS_PD_HWS_MODULE_ALARMS 2128
#define OPTICS_PD_HW_INFO_SIZE 272
/* Identity texts of a 272-byte hardware-information block (byte offset, field size; NUL-terminated within it). */
#define OPTICS_PD_HWI_VENDOR 0
#define OPTICS_PD_HWI_VENDOR_SIZE 21
#define OPTICS_PD_HWI_REVISION 21
#define OPTICS_PD_HWI_REVISION_SIZE 7
#define OPTICS_PD_HWI_PID 37
#define OPTICS_PD_HWI_PID_SIZE 25
#define OPTICS_PD_HWI_PART 129
#define OPTICS_PD_HWI_PART_SIZE 21
#define OPTICS_PD_HWI_SERIAL 150
#define OPTICS_PD_HWI_SERIAL_SIZE 58
#define OPTICS_PD_DOM_SIZE 16384

/* The untyped form of an operation slot. A slot with a known shape is read through its accessor (the slot tables
 * below); a slot without one is only carried along. */
typedef void (*optics_pd_any_fn)(void);

/* ---------------------------------------------------------------------------------------------------------------
 * Callbacks the manager hands in (input record)
 * ------------------------------------------------------------------------------------------------------------- */

typedef int (*optics_pd_oir_cb_fn)(optics_pd_ctrl_id key, uint32_t port, uint32_t inserted);
typedef int (*optics_pd_module_event_cb_fn)(optics_pd_ctrl_id key, uint32_t port, int event, uint8_t *raised);
typedef int (*optics_pd_retimer_isr_cb_fn)(optics_pd_ctrl_id key, uint32_t phy, int event, uint8_t *raised);
/* Unregisters the inventory entries of every port of the key's controller; 0 or an error code. */
typedef int (*optics_pd_fru_unregister_all_fn)(optics_pd_ctrl_id key, uint32_t port);
/* Writes breakout and port mode of the port; leaves both alone for a slot no card has. */
typedef void (*optics_pd_port_bo_and_mode_fn)(optics_pd_ctrl_id key, uint32_t port, uint32_t *bo_type,
                                              uint32_t *port_mode);
typedef int (*optics_pd_npu_port_notify_cb_fn)(optics_pd_ctrl_id key, uint32_t port, uint32_t code);
typedef int (*optics_pd_hi_ber_cb_fn)(optics_pd_ctrl_id key, uint32_t port);
typedef int (*optics_pd_syslog_cb_fn)(const char *text);
typedef int (*optics_pd_link_state_cb_fn)(optics_pd_ctrl_id key, uint32_t port, uint8_t link_state, uint32_t reason);
/* 10,000,000 or 25,000,000 kbit/s; 22 for an unknown slot. */
typedef uint32_t (*optics_pd_quad_port_speed_fn)(optics_pd_ctrl_id key, uint32_t port, uint32_t quad);
typedef int (*optics_pd_chkpt_save_pd_data_fn)(void);

/* Board record: what the command line of the manager gave, for the layer only. */
typedef struct optics_pd_board_rec {
  uint32_t instance;
  uint32_t reserved0;
  uint32_t opt_c;
  uint32_t opt_Mm; /* -M << 16 | -m */
  uint64_t opt_p;
} optics_pd_board_rec;

typedef struct optics_pd_init_input {
  optics_pd_oir_cb_fn oir_cb;
  optics_pd_module_event_cb_fn module_event_cb;
  optics_pd_retimer_isr_cb_fn retimer_isr_cb;
  optics_pd_fru_unregister_all_fn fru_unregister_all;
  optics_pd_port_bo_and_mode_fn get_port_bo_and_mode;
  optics_pd_npu_port_notify_cb_fn npu_port_notify_cb;
  optics_pd_hi_ber_cb_fn hi_ber_cb;
  optics_pd_syslog_cb_fn syslog_notify_cb;
  optics_pd_link_state_cb_fn link_state_cb;
  optics_pd_quad_port_speed_fn get_quad_port_speed;
  optics_pd_chkpt_save_pd_data_fn chkpt_save_pd_data;
  optics_pd_syslog_cb_fn syslog_error_cb;
  void *evm;                      /* the manager's main event manager: callbacks are delivered on it */
  optics_pd_board_rec *board;     /* NULL when the program name gave no instance */
} optics_pd_init_input;

/* ---------------------------------------------------------------------------------------------------------------
 * Port operations: 56 positions
 * ------------------------------------------------------------------------------------------------------------- */

typedef int (*optics_pd_module_reg_read_fn)(optics_pd_ctrl_id, uint32_t port, uint32_t offset, uint32_t page,
                                            uint32_t count, uint8_t *buf, uint32_t flag);
typedef int (*optics_pd_module_reg_write_fn)(optics_pd_ctrl_id, uint32_t port, uint32_t offset, uint32_t page,
                                             uint32_t count, const uint8_t *data, uint32_t flag);
/* area: the port's autonegotiation / hardware-status area, as the caller keeps it. 95: module not supported. */
typedef int (*optics_pd_oir_init_fn)(optics_pd_ctrl_id, uint32_t port, void *area);
typedef int (*optics_pd_port_fn)(optics_pd_ctrl_id, uint32_t port);
/* type_ext, the second type word: not 0 marks a module from the system's own maker (first party). */
typedef int (*optics_pd_type_fn)(optics_pd_ctrl_id, uint32_t port, uint32_t *type, char *name, uint32_t name_max,
                                 uint32_t *type_ext, uint32_t *unknown_type);
typedef int (*optics_pd_dom_read_fn)(optics_pd_ctrl_id, uint32_t port, uint8_t *buf, uint64_t request, uint32_t size,
                                     uint32_t flag);
typedef int (*optics_pd_hw_status_get_fn)(optics_pd_ctrl_id, uint32_t port, void *status /* 2,152 B */,
                                          uint32_t flag);
/* The module's twenty readings R[0]..R[19] as 32-bit floats (the status record's bytes 140..219). */
#define OPTICS_PD_HW_READINGS 20
typedef int (*optics_pd_hw_status_read_fn)(optics_pd_ctrl_id, uint32_t port, float readings[OPTICS_PD_HW_READINGS]);
typedef int (*optics_pd_hw_info_fn)(optics_pd_ctrl_id, uint32_t port, void *block_a /* 272 B */,
                                    void *block_b /* 272 B */, uint32_t flag);
typedef int (*optics_pd_admin_state_fn)(optics_pd_ctrl_id, uint32_t port, uint32_t pre_admin, uint32_t admin_state,
                                        uint8_t lane, uint32_t sub_port, uint32_t bo_type, uint32_t port_mode);
typedef int (*optics_pd_admin_state_by_ifname_fn)(optics_pd_ctrl_id, uint32_t port, uint32_t pre_admin,
                                                  uint32_t admin_state, uint8_t lane, uint32_t bo_type);
typedef int (*optics_pd_tx_disable_fn)(optics_pd_ctrl_id, uint32_t port, uint32_t pre_admin, uint32_t state,
                                       uint32_t lane_mask);
typedef int (*optics_pd_port_u32_out_fn)(optics_pd_ctrl_id, uint32_t port, uint32_t *out);
typedef int (*optics_pd_phydebug_fn)(uint32_t slot, uint32_t port, const char *path, uint32_t side, uint32_t command,
                                     uint32_t v1, uint32_t v2, uint32_t v3, uint32_t v4, uint32_t v5, uint32_t v6,
                                     uint32_t v7, char *buf, uint32_t buf_size);
typedef int (*optics_pd_lineside_autoneg_fn)(uint32_t slot, uint32_t port, uint32_t port2, uint32_t optics_type,
                                             uint32_t autoneg);
typedef int (*optics_pd_qsa_sfp_status_fn)(uint32_t slot, uint32_t port, uint8_t *state);
typedef int (*optics_pd_reset_fn)(optics_pd_ctrl_id, uint32_t port, uint32_t flag);
typedef int (*optics_pd_update_fec_fn)(optics_pd_ctrl_id, uint32_t port, uint32_t fec_mode, uint8_t lane,
                                       uint32_t p1, uint32_t p2, uint32_t p3);
typedef int (*optics_pd_set_phy_speed_fn)(optics_pd_ctrl_id, uint32_t port, uint32_t optics_type, uint32_t speed,
                                          uint32_t autoneg, uint32_t *unsupported);
typedef int (*optics_pd_kestrum_reg_access_fn)(optics_pd_ctrl_id, uint32_t port, uint32_t reg, uint16_t *value,
                                               uint32_t is_read, uint32_t flag);
typedef int (*optics_pd_port_mode_config_fn)(optics_pd_ctrl_id, uint32_t port, uint32_t bo_type, void *card);
/* The operation allocates *buf (malloc); the caller frees it. */
typedef int (*optics_pd_read_alloc_fn)(optics_pd_ctrl_id, uint32_t port, uint8_t **buf, uint32_t *len,
                                       uint32_t flag);
typedef int (*optics_pd_set_synce_fn)(optics_pd_ctrl_id, uint32_t port, uint8_t a, uint8_t b);
typedef int (*optics_pd_get_synce_fn)(optics_pd_ctrl_id, uint32_t port, uint8_t *a, uint8_t *b, uint32_t *word);
typedef int (*optics_pd_lane_attr_fn)(optics_pd_ctrl_id, uint32_t port, uint8_t *out);
typedef int (*optics_pd_set_phy_mode_fn)(optics_pd_ctrl_id, uint32_t port, uint8_t sub_port, uint32_t bo_type,
                                         uint32_t phy_mode);
typedef int (*optics_pd_default_fec_enabled_fn)(optics_pd_ctrl_id, uint32_t port, uint32_t fec_mode, uint32_t *out);
typedef int (*optics_pd_get_phy_rmon_stats_fn)(optics_pd_ctrl_id, uint32_t port, uint8_t sub_port, uint32_t bo_type,
                                               void *record);
typedef int (*optics_pd_clear_phy_rmon_stats_fn)(optics_pd_ctrl_id, uint32_t port, uint8_t sub_port,
                                                 uint32_t bo_type);
/* speed in kbit/s or 0xFFFFFFFF to clear; 0: the module must be re-initialised for the new speed. */
typedef int (*optics_pd_set_speed_fn)(optics_pd_ctrl_id, uint32_t port, uint32_t speed, void *cfg_item);
typedef int (*optics_pd_debug_dump_fn)(optics_pd_ctrl_id, uint32_t port, const char *arg, char *buf, uint32_t *len);
typedef int (*optics_pd_cdb_cmd_fn)(optics_pd_ctrl_id, uint32_t port, void *cdb_rec);
/* Module firmware progress (port op 33): download, run and commit percent; each output may be NULL. */
typedef int (*optics_pd_fw_progress_fn)(optics_pd_ctrl_id, uint32_t port, uint32_t *download, uint32_t *run,
                                        uint32_t *commit);
/* Module management bus (port op 43): take (1) or release (0); *granted 1 once the bus is the caller's. EBUSY
 * while another user holds it. */
typedef int (*optics_pd_mgmt_bus_fn)(optics_pd_ctrl_id, uint32_t port, uint32_t take, uint32_t *granted);
typedef int (*optics_pd_lane_fec_fn)(optics_pd_ctrl_id, uint32_t port, uint32_t lane, uint32_t *fec,
                                     uint8_t scratch[24]);
typedef int (*optics_pd_port_u32_in_fn)(optics_pd_ctrl_id, uint32_t port, uint32_t value);
/* Channel number and transmit power of a tunable module (the last argument is 0); 0 on success. */
typedef int (*optics_pd_update_hw_info_fn)(optics_pd_ctrl_id, uint32_t port, uint16_t channel, uint32_t channel_valid,
                                           uint32_t tx_power, uint32_t power_valid, uint32_t zero);
/* *flag nonzero when the inserted module accepts the port's configured breakout; 0 or an error code. */
typedef int (*optics_pd_port_u8_out_fn)(optics_pd_ctrl_id, uint32_t port, uint8_t *flag);
/* 1 when a module of optics_speed may run the configured speed (kbit/s both); anything else is "no". */
typedef int (*optics_pd_speed_compatible_fn)(optics_pd_ctrl_id, uint32_t port, uint32_t optics_speed,
                                             uint32_t config_speed);
typedef int (*optics_pd_set_power_mode_fn)(optics_pd_ctrl_id, uint32_t port, uint32_t mode, uint32_t slot);
/* The operation allocates *list (malloc); the caller frees it. */
typedef int (*optics_pd_serdes_sharing_ports_fn)(optics_pd_ctrl_id, uint32_t port, uint32_t **list,
                                                 uint32_t *count);
typedef int (*optics_pd_presence_rsip_fn)(optics_pd_ctrl_id, uint32_t port, uint32_t present, const char *pid);
typedef int (*optics_pd_get_an_fn)(optics_pd_ctrl_id, uint32_t port, void *an_info /* 16 B */);

/* 0 and *poll = 1 when the environment poller is to read the port now. */
typedef int (*optics_pd_dom_poll_gate_fn)(optics_pd_ctrl_id, uint32_t port, uint32_t *poll);

/* The 56-position port operation vector. Positions without a known name are carried as `opNN`. */
typedef struct optics_pd_port_ops {
  optics_pd_module_reg_read_fn optics_module_reg_read;           /*  0 */
  optics_pd_module_reg_write_fn optics_module_reg_write;         /*  1 */
  optics_pd_oir_init_fn optics_oir_init;                         /*  2 port_init */
  optics_pd_port_fn optics_delete;                               /*  3 port_uninit */
  optics_pd_type_fn optics_type;                                 /*  4 get_optics_type */
  optics_pd_dom_read_fn optics_dom_read;                         /*  5 */
  optics_pd_hw_status_get_fn optics_hw_status_get;               /*  6 get_hw_status */
  optics_pd_hw_status_read_fn optics_hw_status_read;             /*  7 the twenty readings */
  optics_pd_hw_info_fn optics_hw_info;                           /*  8 get_hw_info */
  optics_pd_admin_state_fn optics_admin_state;                   /*  9 */
  optics_pd_admin_state_by_ifname_fn optics_admin_state_by_ifname; /* 10 */
  optics_pd_tx_disable_fn optics_tx_disable;                     /* 11 */
  optics_pd_port_u32_out_fn get_default_speed;                   /* 12 */
  optics_pd_port_u32_out_fn optics_speed;                        /* 13 get_optics_speed */
  optics_pd_phydebug_fn _phydebug;                               /* 14 */
  optics_pd_lineside_autoneg_fn optics_lineside_autoneg;         /* 15 */
  optics_pd_hw_status_get_fn optics_alarms_pm_get;               /* 16 read alarms and PM counters */
  optics_pd_qsa_sfp_status_fn optics_qsa_sfp_status;             /* 17 */
  optics_pd_reset_fn optics_reset;                               /* 18 */
  optics_pd_dom_poll_gate_fn dom_poll_gate;                      /* 19 */
  optics_pd_update_fec_fn _op_update_fec;                        /* 20 */
  optics_pd_set_phy_speed_fn optics_set_phy_speed;               /* 21 */
  optics_pd_kestrum_reg_access_fn optics_kestrum_reg_access;     /* 22 */
  optics_pd_port_mode_config_fn optics_port_mode_config;         /* 23 */
  optics_pd_read_alloc_fn optics_read_reg;                       /* 24 */
  optics_pd_read_alloc_fn optics_read_eeprom;                    /* 25 */
  optics_pd_set_synce_fn optics_set_synce;                       /* 26 */
  optics_pd_get_synce_fn optics_get_synce;                       /* 27 */
  optics_pd_lane_attr_fn optics_lane_attr;                       /* 28 */
  optics_pd_set_phy_mode_fn _set_phy_mode;                       /* 29 */
  optics_pd_default_fec_enabled_fn optics_default_fec_enabled;   /* 30 */
  optics_pd_get_phy_rmon_stats_fn _get_phy_rmon_stats;           /* 31 */
  optics_pd_clear_phy_rmon_stats_fn _clear_phy_rmon_stats;       /* 32 */
  optics_pd_any_fn op33;                                         /* 33 */
  optics_pd_set_speed_fn optics_set_speed;                       /* 34 set_speed */
  optics_pd_update_hw_info_fn update_hw_info;                    /* 35 */
  optics_pd_debug_dump_fn optics_debug_dump;                     /* 36 */
  optics_pd_cdb_cmd_fn optics_cdb_cmd;                           /* 37 */
  optics_pd_lane_fec_fn optics_lane_fec;                         /* 38 get_fec */
  optics_pd_port_u32_in_fn set_media_type;                       /* 39 */
  optics_pd_port_fn _port_link_monitor;                          /* 40 */
  optics_pd_port_fn fec_report_check;                            /* 41: 0 = the port has no FEC report */
  optics_pd_port_fn periodic_op;                                 /* 42: when the port block's enable word is set */
  optics_pd_any_fn op43;                                         /* 43 */
  optics_pd_set_power_mode_fn set_power_mode;                    /* 44 */
  optics_pd_serdes_sharing_ports_fn optics_serdes_sharing_ports; /* 45 */
  optics_pd_port_u32_out_fn _get_default_port_mode;              /* 46: the port's mode without configuration */
  optics_pd_port_fn _port_phy_disable;                           /* 47: disables the port's PHY side */
  optics_pd_port_u32_out_fn _get_breakout_type;                  /* 48 */
  optics_pd_port_u32_out_fn _is_port_mode_cfg_valid;             /* 49 */
  optics_pd_port_u32_out_fn get_max_allowed_speed;               /* 50 */
  optics_pd_port_u8_out_fn is_breakout_cfg_spprtd;               /* 51 */
  optics_pd_presence_rsip_fn simulate_optics_presence_rsip;      /* 52 */
  optics_pd_port_fn optics_speed_hw_limited;                     /* 53: nonzero = no speed configuration (25G limit) */
  optics_pd_get_an_fn optics_get_an;                             /* 54 get_autoneg */
  optics_pd_speed_compatible_fn speed_compatible;                /* 55 */
} optics_pd_port_ops;

/* Position numbers, for tables, failure injection and the call log. */
enum optics_pd_port_op_pos {
  OPTICS_PD_OP_MODULE_REG_READ = 0,
  OPTICS_PD_OP_MODULE_REG_WRITE = 1,
  OPTICS_PD_OP_OIR_INIT = 2,
  OPTICS_PD_OP_DELETE = 3,
  OPTICS_PD_OP_TYPE = 4,
  OPTICS_PD_OP_DOM_READ = 5,
  OPTICS_PD_OP_HW_STATUS_GET = 6,
  OPTICS_PD_OP_HW_STATUS_READ = 7,
  OPTICS_PD_OP_HW_INFO = 8,
  OPTICS_PD_OP_ADMIN_STATE = 9,
  OPTICS_PD_OP_ADMIN_STATE_BY_IFNAME = 10,
  OPTICS_PD_OP_TX_DISABLE = 11,
  OPTICS_PD_OP_GET_DEFAULT_SPEED = 12,
  OPTICS_PD_OP_SPEED = 13,
  OPTICS_PD_OP_PHYDEBUG = 14,
  OPTICS_PD_OP_LINESIDE_AUTONEG = 15,
  OPTICS_PD_OP_ALARMS_PM_GET = 16,
  OPTICS_PD_OP_QSA_SFP_STATUS = 17,
  OPTICS_PD_OP_RESET = 18,
  OPTICS_PD_OP_DOM_POLL_GATE = 19,
  OPTICS_PD_OP_UPDATE_FEC = 20,
  OPTICS_PD_OP_SET_PHY_SPEED = 21,
  OPTICS_PD_OP_KESTRUM_REG_ACCESS = 22,
  OPTICS_PD_OP_PORT_MODE_CONFIG = 23,
  OPTICS_PD_OP_READ_REG = 24,
  OPTICS_PD_OP_READ_EEPROM = 25,
  OPTICS_PD_OP_SET_SYNCE = 26,
  OPTICS_PD_OP_GET_SYNCE = 27,
  OPTICS_PD_OP_LANE_ATTR = 28,
  OPTICS_PD_OP_SET_PHY_MODE = 29,
  OPTICS_PD_OP_DEFAULT_FEC_ENABLED = 30,
  OPTICS_PD_OP_GET_PHY_RMON_STATS = 31,
  OPTICS_PD_OP_CLEAR_PHY_RMON_STATS = 32,
  OPTICS_PD_OP_SET_SPEED = 34,
  OPTICS_PD_OP_UPDATE_HW_INFO = 35,
  OPTICS_PD_OP_DEBUG_DUMP = 36,
  OPTICS_PD_OP_FW_PROGRESS = 33,
  OPTICS_PD_OP_CDB_CMD = 37,
  OPTICS_PD_OP_MGMT_BUS = 43,
  OPTICS_PD_OP_LANE_FEC = 38,
  OPTICS_PD_OP_SET_MEDIA_TYPE = 39,
  OPTICS_PD_OP_PORT_LINK_MONITOR = 40,
  OPTICS_PD_OP_FEC_REPORT_CHECK = 41,
  OPTICS_PD_OP_PERIODIC = 42,
  OPTICS_PD_OP_SET_POWER_MODE = 44,
  OPTICS_PD_OP_SERDES_SHARING_PORTS = 45,
  OPTICS_PD_OP_GET_DEFAULT_PORT_MODE = 46,
  OPTICS_PD_OP_PORT_PHY_DISABLE = 47,
  OPTICS_PD_OP_GET_BREAKOUT_TYPE = 48,
  OPTICS_PD_OP_IS_PORT_MODE_CFG_VALID = 49,
  OPTICS_PD_OP_GET_MAX_ALLOWED_SPEED = 50,
  OPTICS_PD_OP_IS_BREAKOUT_CFG_SPPRTD = 51,
  OPTICS_PD_OP_SIMULATE_PRESENCE_RSIP = 52,
  OPTICS_PD_OP_SPEED_HW_LIMITED = 53,
  OPTICS_PD_OP_GET_AN = 54,
  OPTICS_PD_OP_SPEED_COMPATIBLE = 55
};

typedef struct optics_pd_port_ext_ops {
  optics_pd_any_fn op[OPTICS_PD_PORT_EXT_OPS];
} optics_pd_port_ext_ops;

/* Further port operations by position (coherent ports only). */
enum optics_pd_port_ext_op_pos {
  OPTICS_PD_EXT_OP_WRITE_HW_INFO = 0,  /* (key, port, 32-byte hardware-info record): the fields its mask marks */
  OPTICS_PD_EXT_OP_TRAFFIC_SETUP = 1,  /* (key, port, 32-byte traffic record, controller record) */
  OPTICS_PD_EXT_OP_SET_SIM_ALARMS = 2 /* (key, port, 2,152-byte alarm record): pushes simulated alarms; port op 16
                                       * answers their alarm words from then on */
};
typedef int (*optics_pd_write_hw_info_fn)(optics_pd_ctrl_id, uint32_t port, const void *rec /* 32 B */);
typedef int (*optics_pd_traffic_setup_fn)(optics_pd_ctrl_id, uint32_t port, const void *rec /* 32 B */, void *ctrl);
static inline optics_pd_write_hw_info_fn optics_pd_port_ext_op_write_hw_info(const optics_pd_any_fn *ext) {
  return (optics_pd_write_hw_info_fn)ext[OPTICS_PD_EXT_OP_WRITE_HW_INFO];
}
static inline optics_pd_traffic_setup_fn optics_pd_port_ext_op_traffic_setup(const optics_pd_any_fn *ext) {
  return (optics_pd_traffic_setup_fn)ext[OPTICS_PD_EXT_OP_TRAFFIC_SETUP];
}
typedef int (*optics_pd_set_sim_alarms_fn)(optics_pd_ctrl_id, uint32_t port, const void *alarms);
static inline optics_pd_set_sim_alarms_fn optics_pd_port_ext_op_set_sim_alarms(const optics_pd_any_fn *ext) {
  return (optics_pd_set_sim_alarms_fn)ext[OPTICS_PD_EXT_OP_SET_SIM_ALARMS];
}

/* ---------------------------------------------------------------------------------------------------------------
 * Controller, PHY and card operations
 * ------------------------------------------------------------------------------------------------------------- */

typedef int (*optics_pd_presence_get_fn)(optics_pd_ctrl_id, uint32_t port, uint64_t bitmap[3]);
/* out: {ignored, controller, port} */
typedef int (*optics_pd_translate_slot_port_fn)(optics_pd_ctrl_id, uint32_t port, uint32_t out[3]);
/* out: {ignored, front-panel instance, front-panel port} */
typedef int (*optics_pd_port_location_get_fn)(optics_pd_ctrl_id, uint32_t port, uint32_t out[3]);
typedef int (*optics_pd_repeater_init_fn)(optics_pd_ctrl_id, uint32_t port, uint32_t txrx, uint32_t slot);
typedef int (*optics_pd_ctrl_init_fn)(optics_pd_ctrl_id, uint32_t zero, uint32_t default_phy_mode, void *pd_shmem,
                                      uint32_t pd_shmem_size);
typedef int (*optics_pd_ctrl_zero_fn)(optics_pd_ctrl_id, uint32_t zero);
typedef int (*optics_pd_set_led_status_fn)(uint32_t slot, uint32_t port, uint32_t state);
typedef int (*optics_pd_led_state_get_fn)(optics_pd_ctrl_id, uint32_t port, uint32_t *state);

typedef struct optics_pd_ctrl_ops {
  optics_pd_presence_get_fn presence_get;               /* 0 optics_presence */
  optics_pd_translate_slot_port_fn translate_slot_port; /* 1 */
  optics_pd_port_location_get_fn port_location_get;     /* 2 optics_port_location */
  optics_pd_repeater_init_fn optics_repeater_init;      /* 3 */
  optics_pd_led_state_get_fn led_state_get;            /* 4: 0 and the port's LED state */
  optics_pd_ctrl_init_fn ctrl_init;                     /* 5 */
  optics_pd_ctrl_zero_fn ctrl_uninit;                   /* 6 */
  optics_pd_ctrl_zero_fn oir_detect_enable;             /* 7 */
  optics_pd_set_led_status_fn set_led_status;           /* 8 */
  optics_pd_ctrl_zero_fn event_notif_register;          /* 9 */
} optics_pd_ctrl_ops;

/* PHY registers are 32-bit words at (page, offset); a read fills count words (4 * count bytes) from offset on. */
typedef int (*optics_pd_phy_reg_read_fn)(optics_pd_ctrl_id, uint32_t phy, uint32_t offset, uint32_t page,
                                         uint32_t count, uint8_t *buf, uint32_t flag);
typedef int (*optics_pd_phy_reg_write_fn)(optics_pd_ctrl_id, uint32_t phy, uint32_t offset, uint32_t page,
                                          uint32_t count, const uint32_t *value, uint32_t flag);
typedef int (*optics_pd_phy_fn)(optics_pd_ctrl_id, uint32_t phy);
/* size: buffer size in, output length out */
typedef int (*optics_pd_phy_debug_fn)(optics_pd_ctrl_id, uint32_t phy, const uint8_t *args, char *buf,
                                      uint32_t *size);
/* (card slot, PHY, capacity, ports out, count out) */
typedef int (*optics_pd_phy_affected_ports_fn)(uint32_t slot, uint32_t phy, uint32_t capacity, uint32_t *ports,
                                               uint32_t *count);

typedef struct optics_pd_phy_ops {
  optics_pd_phy_reg_read_fn optics_phy_reg_read;     /* 0 */
  optics_pd_phy_reg_write_fn optics_phy_reg_write;   /* 1 */
  optics_pd_phy_fn optics_phy_init;                  /* 2 */
  optics_pd_phy_fn optics_phy_delete;                /* 3 */
  optics_pd_phy_debug_fn optics_phy_debug;           /* 4 */
  optics_pd_any_fn op5;                              /* 5 */
  optics_pd_phy_affected_ports_fn phy_affected_ports; /* 6 */
} optics_pd_phy_ops;

/* Card operations, numbered 1-27 by the manager's card record order. */
typedef int (*optics_pd_speed_supported_fn)(optics_pd_ctrl_id, uint32_t port, uint32_t speed, uint32_t slot);
typedef int (*optics_pd_port_quad_fn)(optics_pd_ctrl_id, uint32_t port);
/* Port deleted in a mode / breakout allowed in a mode: nonzero = yes. */
typedef int (*optics_pd_port_in_mode_fn)(optics_pd_ctrl_id, uint32_t port, uint32_t board_type, uint32_t port_mode);
/* (key, port, module present, breakout name, reason out, port mode, pass-through).
 * verify_breakout always answers 0 and puts its verdict in the reason: 0 the breakout may be created, 2 the
 * hardware refuses, 255 the module refuses. verify_breakout_v2 answers 0 (may be created) or 1 (refused, reason
 * 1 for the hardware, 255 for the module). */
typedef int (*optics_pd_verify_breakout_fn)(optics_pd_ctrl_id, uint32_t port, uint32_t present, const char *bo_name,
                                            uint32_t *reason, uint32_t port_mode, uint32_t arg);
typedef int (*optics_pd_breakout_apply_fn)(optics_pd_ctrl_id, uint32_t port, uint32_t bo_type);
typedef int (*optics_pd_port_mode_init_fn)(optics_pd_ctrl_id, uint32_t port, uint32_t port_mode, void *driver_ctx);
typedef int (*optics_pd_switchover_fn)(uint32_t instance, uint32_t zero);
/* Card operation 24: the speed (kbit/s) of the port's 25G quad; 0 on success. */
typedef int (*optics_pd_quad_speed_fn)(optics_pd_ctrl_id, uint32_t port, uint32_t *speed);
/* Card operation 6: 0 when the port cannot take a media-type configuration, else nonzero. */
typedef int (*optics_pd_media_type_supported_fn)(optics_pd_ctrl_id, uint32_t port);
/* Nonzero when the port runs its 2x100 mode. */
typedef int (*optics_pd_port_2x100_mode_fn)(optics_pd_ctrl_id, uint32_t port);
/* Card operation 15: the number of ports a port-mode group of the port spans in that mode and breakout. */
typedef uint32_t (*optics_pd_port_mode_port_count_fn)(optics_pd_ctrl_id, uint32_t port, uint32_t port_mode,
                                                      uint32_t bo_type);

/* Card operation 7: 1 when the port's operating mode is configured as a port mode, else 0. */
typedef int (*optics_pd_port_config_mode_fn)(optics_pd_ctrl_id, uint32_t port);
/* Card operation 8: refreshes the port's hardware-status area after a port-mode change; 0 or an error code. */
typedef int (*optics_pd_emp_data_update_fn)(optics_pd_ctrl_id, uint32_t port, void *area);
/* Card operation 9: the end port of the port-mode group that starts at the port, in that mode. */
typedef uint32_t (*optics_pd_port_mode_end_port_fn)(optics_pd_ctrl_id, uint32_t start_port, uint32_t port_mode);
/* Card operations 10 and 14: the last / first port of the quad (quad number, key, 0); the last may answer 0. */
typedef uint32_t (*optics_pd_quad_port_fn)(uint32_t quad, optics_pd_ctrl_id, uint32_t zero);
/* Card operation 11: nonzero when the platform accepts the port-mode change of start..end from old to new mode;
 * zero with its reason written into msg (room msg_len bytes, always terminated). */
typedef int (*optics_pd_port_mode_check_fn)(optics_pd_ctrl_id, uint32_t zero, uint32_t start_port, uint32_t end_port,
                                            uint32_t new_mode, uint32_t old_mode, char *msg, uint32_t msg_len,
                                            uint32_t ctrl);
/* Card operation 13: the quad count of the controller (key: controller << 32, no slot half; the card answers for
 * its own slot); 0 when the controller has no quads. Quad numbers up to the count minus 2 are valid. */
typedef uint32_t (*optics_pd_quad_count_fn)(optics_pd_ctrl_id, uint32_t zero);
/* Card operation 16: records the port's mode in the platform; 0 or an error code. */
typedef int (*optics_pd_set_port_mode_fn)(optics_pd_ctrl_id, uint32_t port, uint32_t port_mode);

/* Card operations 20, 21, 1, 2, 3, 22, 4-9, 23, 10-19, as the output record holds them (184 bytes). */
typedef struct optics_pd_card_ops_a {
  optics_pd_verify_breakout_fn verify_breakout;      /* 20 */
  optics_pd_verify_breakout_fn verify_breakout_v2;   /* 21 */
  optics_pd_speed_supported_fn speed_supported;      /*  1 */
  optics_pd_any_fn card_op2;                         /*  2 */
  optics_pd_speed_supported_fn speed_supported2;     /*  3 */
  optics_pd_breakout_apply_fn breakout_apply;        /* 22 */
  optics_pd_port_quad_fn port_quad;                  /*  4 */
  optics_pd_any_fn card_op5;                         /*  5 */
  optics_pd_media_type_supported_fn media_type_supported; /*  6 */
  optics_pd_port_config_mode_fn port_config_mode;    /*  7 */
  optics_pd_emp_data_update_fn emp_data_update;     /*  8 */
  optics_pd_port_mode_end_port_fn port_mode_end_port; /*  9 */
  optics_pd_port_mode_init_fn port_mode_init;        /* 23 */
  optics_pd_quad_port_fn quad_last_port;             /* 10 */
  optics_pd_port_mode_check_fn pd_port_mode_check;  /* 11 */
  optics_pd_port_in_mode_fn port_deleted_in_mode;    /* 12 */
  optics_pd_quad_count_fn quad_count;                /* 13 */
  optics_pd_quad_port_fn quad_first_port;            /* 14 */
  optics_pd_port_mode_port_count_fn port_mode_port_count; /* 15 */
  optics_pd_set_port_mode_fn set_port_mode;          /* 16 */
  optics_pd_port_in_mode_fn port_mode_bo_check;      /* 17 */
  optics_pd_port_2x100_mode_fn port_2x100_mode;      /* 18 */
  optics_pd_any_fn card_op19;                        /* 19 */
} optics_pd_card_ops_a;

/* ---------------------------------------------------------------------------------------------------------------
 * Output record
 * ------------------------------------------------------------------------------------------------------------- */

typedef struct optics_pd_port_block {
  optics_pd_port_ops ops;         /*   0 */
  optics_pd_port_ext_ops ext_ops; /* 448: taken only when both coherent support flags are set */
  uint32_t position;              /* 480 */
  uint32_t pd_port_word;          /* 484 */
  uint32_t nominal_speed;         /* 488, kbit/s */
  uint32_t port_mode;             /* 492 */
  uint32_t pd_port_type;          /* 496: 11 = not registered with inventory */
  uint8_t skip_intf_create;       /* 500 */
  uint8_t skip_intf_create2;      /* 501 */
  uint8_t default_autoneg;        /* 502 */
  uint8_t hw_info_path;           /* 503: non-zero: the laser state goes through write-hardware-info (coherent) */
  uint32_t coherent_word;         /* 504: taken only with both coherent flags */
  uint32_t default_bo_type;       /* 508 */
  uint8_t pd_skip_port;           /* 512 */
  uint8_t reserved513[3];
  uint32_t periodic_enable;       /* 516: non-zero: the periodic operation runs on every environment tick */
} optics_pd_port_block;

typedef struct optics_pd_ctrl_block {
  uint8_t num_ports;                                   /*      0 */
  uint8_t num_phys;                                    /*      1 */
  uint8_t start_port;                                  /*      2 */
  uint8_t reserved3;
  uint32_t ctrl_word;                                  /*      4: the controller's PD hardware type */
  optics_pd_ctrl_ops ops;                              /*      8 */
  optics_pd_port_block port[OPTICS_PD_MAX_PORTS];      /*     88, indexed by port number */
  optics_pd_phy_ops phy[OPTICS_PD_MAX_PHYS];           /* 54,168 */
  uint8_t an_info[16];                                 /* 55,960 */
  uint32_t fec_enable;                                 /* 55,976 */
  uint32_t reserved55980;
  uint32_t lane_words[3];                              /* 55,984 */
  uint8_t reserved55996[12];
  uint32_t more_lane_words[3];                         /* 56,008 */
  uint32_t reserved56020;
  uint32_t use_port_threads;                           /* 56,024 */
  uint32_t early_port_cfg;                             /* 56,028 */
  uint8_t has_sfp_plus;                                /* 56,032 */
  uint8_t has_sfp_28;
  uint8_t has_sfp_56;
  uint8_t has_qsfp_28;
  uint8_t has_qsfp_dd;
  uint8_t reserved56037[3];
  uint32_t ctrl_word2;                                 /* 56,040: the controller's PI hardware type */
  uint32_t power_budget_feature_enabled;               /* 56,044 */
  uint8_t pol_factor;                                  /* 56,048 */
  uint8_t reserved56049[3];
  uint32_t flex_config_supported;                      /* 56,052 */
} optics_pd_ctrl_block;

typedef struct optics_pd_init_output {
  uint32_t card_cfg_valid;                     /*       0: 0 = no card is built */
  uint32_t lc_eid_by_name;                     /*       4: line-card entity ids are matched by name */
  uint32_t card_nodeid;                        /*       8: 0 = the process node id */
  uint32_t board_type;                         /*      12: 0 = asked from the platform */
  uint32_t port_speed_cap;                     /*      16: port speeds capped at the default speed */
  uint32_t lane_mode_per_port;                 /*      20: ports report their lane modes */
  uint32_t board_rev;                          /*      24: 0 = asked from the platform */
  uint8_t num_controllers;                     /*      28 */
  uint8_t reserved29[3];
  optics_pd_ctrl_block ctrl[OPTICS_PD_MAX_CTRLS]; /*    32 */
  optics_pd_card_ops_a card_ops;               /* 896,928 */
  uint32_t card_words[3];                      /* 897,112 */
  uint32_t reserved897124;
  optics_pd_any_fn card_op24;                  /* 897,128: quad speed */
  optics_pd_switchover_fn switchover;          /* 897,136: card op 25 */
  uint32_t bandwidth_check;                    /* 897,144: nonzero = check port bandwidth */
  uint32_t pd_reload;                          /* 897,148 */
  uint64_t dom_tick[2];                        /* 897,152: environment tick interval, seconds and nanoseconds */
  uint32_t coherent_support1;                  /* 897,168 */
  uint32_t coherent_support2;                  /* 897,172 */
  uint32_t pd_global_word;                     /* 897,176: copied to every port record */
  uint32_t serdes_sharing;                     /* 897,180: ports share SerDes lanes */
  uint32_t xcvr_disable_supported;             /* 897,184 */
  uint32_t no_default_2x100;                   /* 897,188 */
  uint32_t qdd_fw_upgrade_support;             /* 897,192 */
  uint32_t non_strict_400g;                    /* 897,196: 400G port rules not strict */
  uint8_t delete_coalescing;                   /* 897,200 */
  uint8_t reserved897201[7];
  optics_pd_any_fn card_op26;                  /* 897,208 */
  optics_pd_any_fn card_op27;                  /* 897,216 */
  uint32_t pd_shmem_size;                      /* 897,224 */
  uint32_t pending_breakout;                   /* 897,228 */
  uint32_t defer_ctrl_init;                    /* 897,232 */
  uint32_t port_mode_sync_wait;                /* 897,236 */
  uint32_t platform_fault;                     /* 897,240: the platform's fault value */
  uint32_t fan_ctrl_temp;                      /* 897,244 */
  uint8_t fan_ctrl_value;                      /* 897,248 */
  uint8_t reserved897249[3];
  uint32_t hw_type_gen;                        /* 897,252 */
  uint32_t display_power_mw;                   /* 897,256 */
  uint32_t reserved897260;
} optics_pd_init_output;

/* Card operation 26: the port's running speed in kbit/s (0 when unknown). */
typedef uint32_t (*optics_pd_port_speed_get_fn)(optics_pd_ctrl_id, uint8_t port);
/* Card operation 27: fills answer and speed for the query kind the caller set (3, 5 or 9); 0, or 22 for a port
 * that is not on the card or a NULL record. Kind 9 with a non-zero answer and speed 100,000,000: four 100G lanes. */
typedef struct optics_pd_port_cap {
  uint32_t answer;
  uint32_t speed; /* kbit/s */
  uint32_t kind;  /* set by the caller */
} optics_pd_port_cap;
typedef int (*optics_pd_port_cap_get_fn)(optics_pd_ctrl_id, uint8_t port, optics_pd_port_cap *cap);
#define OPTICS_PD_CAP_KIND_3 3
#define OPTICS_PD_CAP_KIND_5 5
#define OPTICS_PD_CAP_KIND_4X100 9

/* Card operation n (1-27) of an output record, wherever the record keeps it; NULL for any other n. */
static inline optics_pd_any_fn optics_pd_card_op(const optics_pd_init_output *o, unsigned n) {
  /* Slot of operations 1-23 in the 23-entry block: 20, 21, 1, 2, 3, 22, 4-9, 23, 10-19. */
  static const signed char kSlot[24] = {-1, 2,  3,  4,  6,  7,  8,  9,  10, 11, 13, 14,
                                        15, 16, 17, 18, 19, 20, 21, 22, 0,  1,  5,  12};
  if (o == NULL) return NULL;
  if (n >= 1 && n <= 23) return ((const optics_pd_any_fn *)(const void *)&o->card_ops)[kSlot[n]];
  if (n == 24) return o->card_op24;
  if (n == 25) return (optics_pd_any_fn)o->switchover;
  if (n == 26) return o->card_op26;
  if (n == 27) return o->card_op27;
  return NULL;
}

/* ---------------------------------------------------------------------------------------------------------------
 * Operation slots with a known shape
 *
 * One row per slot: its position (card operations: their number), the member that holds it, the name of its
 * accessor and its function type. Callers read a slot only through the accessor made from its row, so a slot's
 * shape is written once; the member check at the end of this header keeps the rows and the records in step.
 * Accessors take the slots as an untyped array in position order (card operations 1-25 in number order,
 * operation n at [n - 1]) and answer NULL for an empty slot.
 * ------------------------------------------------------------------------------------------------------------- */

/* X(position, member of optics_pd_port_ops, accessor name, function type) */
#define OPTICS_PD_PORT_OP_SLOTS(X)                                                               \
  X(0, optics_module_reg_read, module_reg_read, optics_pd_module_reg_read_fn)                    \
  X(1, optics_module_reg_write, module_reg_write, optics_pd_module_reg_write_fn)                 \
  X(2, optics_oir_init, port_init, optics_pd_oir_init_fn)                                        \
  X(3, optics_delete, port_uninit, optics_pd_port_fn)                                            \
  X(4, optics_type, get_optics_type, optics_pd_type_fn)                                          \
  X(5, optics_dom_read, dom_read, optics_pd_dom_read_fn)                                         \
  X(6, optics_hw_status_get, get_hw_status, optics_pd_hw_status_get_fn)                          \
  X(7, optics_hw_status_read, read_hw_status, optics_pd_hw_status_read_fn)                      \
  X(8, optics_hw_info, get_hw_info, optics_pd_hw_info_fn)                                        \
  X(9, optics_admin_state, admin_state, optics_pd_admin_state_fn)                                \
  X(10, optics_admin_state_by_ifname, admin_state_by_ifname, optics_pd_admin_state_by_ifname_fn) \
  X(11, optics_tx_disable, tx_disable, optics_pd_tx_disable_fn)                                  \
  X(12, get_default_speed, get_default_speed, optics_pd_port_u32_out_fn)                         \
  X(13, optics_speed, get_optics_speed, optics_pd_port_u32_out_fn)                               \
  X(14, _phydebug, phydebug, optics_pd_phydebug_fn)                                              \
  X(15, optics_lineside_autoneg, lineside_autoneg, optics_pd_lineside_autoneg_fn)                \
  X(16, optics_alarms_pm_get, get_alarms_pm, optics_pd_hw_status_get_fn)                        \
  X(17, optics_qsa_sfp_status, qsa_sfp_status, optics_pd_qsa_sfp_status_fn)                      \
  X(18, optics_reset, reset, optics_pd_reset_fn)                                                 \
  X(20, _op_update_fec, update_fec, optics_pd_update_fec_fn)                                     \
  X(21, optics_set_phy_speed, set_phy_speed, optics_pd_set_phy_speed_fn)                         \
  X(22, optics_kestrum_reg_access, kestrum_reg_access, optics_pd_kestrum_reg_access_fn)          \
  X(23, optics_port_mode_config, port_mode_config, optics_pd_port_mode_config_fn)                \
  X(24, optics_read_reg, read_reg, optics_pd_read_alloc_fn)                                      \
  X(25, optics_read_eeprom, read_eeprom, optics_pd_read_alloc_fn)                                \
  X(26, optics_set_synce, set_synce, optics_pd_set_synce_fn)                                     \
  X(27, optics_get_synce, get_synce, optics_pd_get_synce_fn)                                     \
  X(28, optics_lane_attr, lane_attr, optics_pd_lane_attr_fn)                                     \
  X(29, _set_phy_mode, set_phy_mode, optics_pd_set_phy_mode_fn)                                  \
  X(30, optics_default_fec_enabled, default_fec_enabled, optics_pd_default_fec_enabled_fn)       \
  X(31, _get_phy_rmon_stats, get_phy_rmon_stats, optics_pd_get_phy_rmon_stats_fn)                \
  X(32, _clear_phy_rmon_stats, clear_phy_rmon_stats, optics_pd_clear_phy_rmon_stats_fn)          \
  X(34, optics_set_speed, set_speed, optics_pd_set_speed_fn)                                     \
  X(35, update_hw_info, update_hw_info, optics_pd_update_hw_info_fn)                             \
  X(36, optics_debug_dump, debug_dump, optics_pd_debug_dump_fn)                                  \
  X(37, optics_cdb_cmd, cdb_cmd, optics_pd_cdb_cmd_fn)                                           \
  X(38, optics_lane_fec, lane_fec, optics_pd_lane_fec_fn)                                        \
  X(39, set_media_type, set_media_type, optics_pd_port_u32_in_fn)                                \
  X(40, _port_link_monitor, port_link_monitor, optics_pd_port_fn)                                \
  X(41, fec_report_check, fec_report_check, optics_pd_port_fn)                                   \
  X(44, set_power_mode, set_power_mode, optics_pd_set_power_mode_fn)                             \
  X(45, optics_serdes_sharing_ports, serdes_sharing_ports, optics_pd_serdes_sharing_ports_fn)    \
  X(46, _get_default_port_mode, get_default_port_mode, optics_pd_port_u32_out_fn)                \
  X(47, _port_phy_disable, port_phy_disable, optics_pd_port_fn)                                  \
  X(48, _get_breakout_type, get_breakout_type, optics_pd_port_u32_out_fn)                        \
  X(49, _is_port_mode_cfg_valid, is_port_mode_cfg_valid, optics_pd_port_u32_out_fn)              \
  X(50, get_max_allowed_speed, get_max_allowed_speed, optics_pd_port_u32_out_fn)                 \
  X(51, is_breakout_cfg_spprtd, is_breakout_cfg_spprtd, optics_pd_port_u8_out_fn)                \
  X(52, simulate_optics_presence_rsip, simulate_presence_rsip, optics_pd_presence_rsip_fn)       \
  X(53, optics_speed_hw_limited, speed_hw_limited, optics_pd_port_fn)                            \
  X(54, optics_get_an, get_autoneg, optics_pd_get_an_fn)                                         \
  X(55, speed_compatible, speed_compatible, optics_pd_speed_compatible_fn)                         

/* X(position, member of optics_pd_ctrl_ops, accessor name, function type) */
#define OPTICS_PD_CTRL_OP_SLOTS(X)                                                 \
  X(0, presence_get, presence_get, optics_pd_presence_get_fn)                      \
  X(1, translate_slot_port, translate_slot_port, optics_pd_translate_slot_port_fn) \
  X(2, port_location_get, port_location_get, optics_pd_port_location_get_fn)       \
  X(3, optics_repeater_init, repeater_init, optics_pd_repeater_init_fn)            \
  X(4, led_state_get, led_state_get, optics_pd_led_state_get_fn)                   \
  X(5, ctrl_init, ctrl_init, optics_pd_ctrl_init_fn)                               \
  X(6, ctrl_uninit, ctrl_uninit, optics_pd_ctrl_zero_fn)                           \
  X(7, oir_detect_enable, oir_detect_enable, optics_pd_ctrl_zero_fn)               \
  X(8, set_led_status, set_led_status, optics_pd_set_led_status_fn)                \
  X(9, event_notif_register, event_notif_register, optics_pd_ctrl_zero_fn)        

/* X(position, member of optics_pd_phy_ops, accessor name, function type) */
#define OPTICS_PD_PHY_OP_SLOTS(X)                                           \
  X(0, optics_phy_reg_read, reg_read, optics_pd_phy_reg_read_fn)            \
  X(1, optics_phy_reg_write, reg_write, optics_pd_phy_reg_write_fn)         \
  X(2, optics_phy_init, init, optics_pd_phy_fn)                             \
  X(3, optics_phy_delete, delete, optics_pd_phy_fn)                         \
  X(4, optics_phy_debug, debug, optics_pd_phy_debug_fn)                     \
  X(6, phy_affected_ports, affected_ports, optics_pd_phy_affected_ports_fn)

/* X(number, member of optics_pd_card_ops_a and accessor name, function type) */
#define OPTICS_PD_CARD_OP_SLOTS(X)                        \
  X(1, speed_supported, optics_pd_speed_supported_fn)     \
  X(3, speed_supported2, optics_pd_speed_supported_fn)    \
  X(4, port_quad, optics_pd_port_quad_fn)                 \
  X(6, media_type_supported, optics_pd_media_type_supported_fn) \
  X(7, port_config_mode, optics_pd_port_config_mode_fn)   \
  X(8, emp_data_update, optics_pd_emp_data_update_fn)     \
  X(9, port_mode_end_port, optics_pd_port_mode_end_port_fn) \
  X(10, quad_last_port, optics_pd_quad_port_fn)           \
  X(11, pd_port_mode_check, optics_pd_port_mode_check_fn) \
  X(12, port_deleted_in_mode, optics_pd_port_in_mode_fn)  \
  X(13, quad_count, optics_pd_quad_count_fn)              \
  X(14, quad_first_port, optics_pd_quad_port_fn)          \
  X(15, port_mode_port_count, optics_pd_port_mode_port_count_fn) \
  X(16, set_port_mode, optics_pd_set_port_mode_fn)        \
  X(17, port_mode_bo_check, optics_pd_port_in_mode_fn)    \
  X(18, port_2x100_mode, optics_pd_port_2x100_mode_fn)    \
  X(20, verify_breakout, optics_pd_verify_breakout_fn)    \
  X(21, verify_breakout_v2, optics_pd_verify_breakout_fn) \
  X(22, breakout_apply, optics_pd_breakout_apply_fn)      \
  X(23, port_mode_init, optics_pd_port_mode_init_fn)     

/* Card operations kept outside the 23-entry block: X(number, accessor name, function type); the output record's
 * member for each is checked below. */
#define OPTICS_PD_CARD_OP_OUT_SLOTS(X) X(24, quad_speed, optics_pd_quad_speed_fn)

/* Untyped members of the 23-entry block read through their typed accessor below. */
/* 2: applies the port's breakout to the retimer; 0 or an error code. */
typedef int (*optics_pd_retimer_breakout_config_fn)(optics_pd_ctrl_id key, uint32_t port, uint32_t bo_type);
/* 5: the port's skip-mirror byte (port properties) for the controller's card type. */
typedef uint8_t (*optics_pd_skip_mirror_port_fn)(uint32_t card_type, optics_pd_ctrl_id key, uint32_t port);
/* 19: 0 when the port needs no two-way breakout handling; `with_mode` 1 asks for the port-mode-1 answer. */
typedef int (*optics_pd_2x_handling_needed_fn)(optics_pd_ctrl_id key, uint32_t port, uint32_t board_type,
                                               uint32_t with_mode);
#define OPTICS_PD_CARD_OP_UNTYPED_SLOTS(X)                                  \
  X(2, retimer_breakout_config, optics_pd_retimer_breakout_config_fn)      \
  X(5, skip_mirror_port, optics_pd_skip_mirror_port_fn)                    \
  X(19, twox_handling_needed, optics_pd_2x_handling_needed_fn)

#define OPTICS_PD_SLOT_ACCESSOR_(kind, index, name, type) \
  static inline type optics_pd_##kind##_op_##name(const optics_pd_any_fn *slots) { return (type)slots[index]; }
#define OPTICS_PD_PORT_ACCESSOR_(pos, member, name, type) OPTICS_PD_SLOT_ACCESSOR_(port, pos, name, type)
#define OPTICS_PD_CTRL_ACCESSOR_(pos, member, name, type) OPTICS_PD_SLOT_ACCESSOR_(ctrl, pos, name, type)
#define OPTICS_PD_PHY_ACCESSOR_(pos, member, name, type) OPTICS_PD_SLOT_ACCESSOR_(phy, pos, name, type)
#define OPTICS_PD_CARD_ACCESSOR_(num, name, type) OPTICS_PD_SLOT_ACCESSOR_(card, (num)-1, name, type)
/* optics_pd_port_op_<name>(port slots), optics_pd_ctrl_op_<name>(controller slots), optics_pd_phy_op_<name>(PHY
 * slots), optics_pd_card_op_<name>(card operations 1-25). */
OPTICS_PD_PORT_OP_SLOTS(OPTICS_PD_PORT_ACCESSOR_)
OPTICS_PD_CTRL_OP_SLOTS(OPTICS_PD_CTRL_ACCESSOR_)
OPTICS_PD_PHY_OP_SLOTS(OPTICS_PD_PHY_ACCESSOR_)
OPTICS_PD_CARD_OP_SLOTS(OPTICS_PD_CARD_ACCESSOR_)
OPTICS_PD_CARD_OP_OUT_SLOTS(OPTICS_PD_CARD_ACCESSOR_)
OPTICS_PD_CARD_OP_UNTYPED_SLOTS(OPTICS_PD_CARD_ACCESSOR_)
#undef OPTICS_PD_PORT_ACCESSOR_
#undef OPTICS_PD_CTRL_ACCESSOR_
#undef OPTICS_PD_PHY_ACCESSOR_
#undef OPTICS_PD_CARD_ACCESSOR_
#undef OPTICS_PD_SLOT_ACCESSOR_

/* ---------------------------------------------------------------------------------------------------------------
 * Other start-up records
 * ------------------------------------------------------------------------------------------------------------- */

/* FPD: progress(flash_cb, phase 0/1/2, done, total) runs on the flash thread. */
typedef void (*optics_pd_fpd_progress_fn)(void *flash_cb, uint32_t phase, uint32_t done, uint32_t total);
typedef struct optics_pd_fpd_input {
  optics_pd_fpd_progress_fn progress_cb;
  optics_pd_any_fn port_info_cb;
  void *evm;
} optics_pd_fpd_input;

/* 23 operations per device family. No FPD when flash_program (offset 32) is NULL in both sets. */
typedef struct optics_pd_fpd_ops {
  optics_pd_any_fn get_flash_id;         /*   0 */
  optics_pd_any_fn get_status_reg;       /*   8 */
  optics_pd_any_fn flash_read;           /*  16 */
  optics_pd_any_fn flash_verify;         /*  24 */
  optics_pd_any_fn flash_program;        /*  32 */
  optics_pd_any_fn flash_erase;          /*  40 */
  optics_pd_any_fn get_backup_status;    /*  48 */
  optics_pd_any_fn check_image_crc;      /*  56 */
  optics_pd_any_fn check_image;          /*  64 */
  optics_pd_any_fn get_cold_reset;       /*  72 */
  optics_pd_any_fn get_metadata;         /*  80 */
  optics_pd_any_fn get_image_version;    /*  88 */
  optics_pd_any_fn get_running_version;  /*  96 */
  optics_pd_any_fn get_region;           /* 104 */
  optics_pd_any_fn get_flash_map;        /* 112 */
  optics_pd_any_fn get_instance;         /* 120 */
  optics_pd_any_fn get_instance_count;   /* 128 */
  optics_pd_any_fn get_location_id;      /* 136 */
  optics_pd_any_fn get_protected_region; /* 144 */
  optics_pd_any_fn get_dip_switch;       /* 152 */
  optics_pd_any_fn unused21;             /* 160 */
  optics_pd_any_fn oir_upgrade_supported; /* 168 */
  optics_pd_any_fn device_action;        /* 176 */
} optics_pd_fpd_ops;

/* What the FPD operations take and give (slot numbers of optics_pd_fpd_ops counted from 1). Texts are written
 * into the caller's buffer of the size given, always terminated; results are 0 or an error code. */
/* Flash identification (slot 1): manufacturer id, device type, capacity exponent (size = 2^exp), CFD length. */
typedef struct optics_pd_flash_id {
  uint8_t manufacturer_id;
  uint8_t device_type;
  uint8_t capacity_exp;
  uint8_t cfd_length;
} optics_pd_flash_id;
/* A device's image area (slot 14). */
typedef struct optics_pd_flash_region {
  const char *name;
  uint64_t unused;
  uint32_t start;
  uint32_t size;
} optics_pd_flash_region;
/* One entry of a flash map (slot 15), 56 bytes: the manager reads the device type, name and upgrade sequence. */
typedef struct optics_pd_flash_map_entry {
  uint8_t reserved0[12];
  uint32_t dev_type; /* 12 */
  uint8_t reserved16[24];
  const char *name;  /* 40 */
  uint32_t seq;      /* 48 */
  uint32_t reserved52;
} optics_pd_flash_map_entry;
typedef int (*optics_pd_fpd_get_flash_id_fn)(uint32_t dev, optics_pd_flash_id *id, char *err, uint32_t err_size);
typedef int (*optics_pd_fpd_get_status_reg_fn)(uint32_t dev, uint8_t *status_reg, uint8_t *bp_mask, char *err,
                                               uint32_t err_size);
/* *len: bytes wanted in, bytes read out; the progress callback runs in chunks with phase 2. */
typedef int (*optics_pd_fpd_flash_read_fn)(uint32_t dev, void *flash_cb, uint32_t start, uint8_t *buf,
                                           uint32_t *len, char *err, uint32_t err_size, int *status);
typedef int (*optics_pd_fpd_flash_verify_fn)(uint32_t dev, void *flash_cb, uint32_t start, char *err,
                                             uint32_t err_size, int *status);
/* Progress phase 0. */
typedef int (*optics_pd_fpd_flash_program_fn)(uint32_t dev, void *flash_cb, uint32_t start, const uint8_t *data,
                                              uint32_t size, char *err, uint32_t err_size, int *status);
/* Progress phase 1. */
typedef int (*optics_pd_fpd_flash_erase_fn)(uint32_t dev, void *flash_cb, uint32_t start, uint32_t size, char *err,
                                            uint32_t err_size, int *status);
typedef int (*optics_pd_fpd_get_backup_status_fn)(uint32_t inst, uint32_t *backup, char *text, uint32_t text_size);
/* The mapped image file and its length; a non-zero *status is a refusal. */
typedef int (*optics_pd_fpd_check_image_fn)(uint32_t dev, const uint8_t *image, uint64_t len, char *err,
                                            uint32_t err_size, int *status);
typedef int (*optics_pd_fpd_get_cold_reset_fn)(uint32_t dev, uint32_t *needed);
typedef int (*optics_pd_fpd_get_metadata_fn)(uint32_t dev, uint32_t *v1, uint32_t *v2, uint32_t *v3,
                                             uint32_t *flag, char *text, uint32_t text_size, char *err,
                                             uint32_t err_size, int *status);
typedef int (*optics_pd_fpd_get_version_fn)(uint32_t dev_or_inst, uint32_t *minor, uint32_t *major, int *status);
typedef const optics_pd_flash_region *(*optics_pd_fpd_get_region_fn)(uint32_t dev);
typedef const optics_pd_flash_map_entry *(*optics_pd_fpd_get_flash_map_fn)(uint32_t kind, uint32_t *count,
                                                                          uint32_t *unused, uint32_t *expected);
typedef int (*optics_pd_fpd_get_instance_fn)(uint32_t dev);
typedef int (*optics_pd_fpd_get_instance_count_fn)(uint32_t board_type);
typedef uint32_t (*optics_pd_fpd_get_location_id_fn)(uint32_t nodeid);
typedef const char *(*optics_pd_fpd_get_protected_region_fn)(uint32_t dev);
/* *position non-zero: open; *error 0: the position is valid. */
typedef void (*optics_pd_fpd_get_dip_switch_fn)(uint32_t dev, uint32_t *position, uint32_t *error);
typedef int (*optics_pd_fpd_oir_upgrade_supported_fn)(void);
typedef int (*optics_pd_fpd_device_action_fn)(uint32_t dev);

typedef struct optics_pd_fpd_output {
  uint64_t reserved0;
  optics_pd_fpd_ops fpga;   /*   8: FPGA device types 0-3 and 40 */
  optics_pd_fpd_ops module; /* 192: module device types 4-39 */
} optics_pd_fpd_output;

/* Controller layer: card insertion/removal handler (key, port, event 0 insert / 1 remove, board type). */
typedef int (*optics_card_oir_handler_fn)(optics_pd_ctrl_id key, uint32_t port, uint32_t event,
                                          uint32_t board_type);
typedef int (*optics_im_resync_end_fn)(void);
typedef struct optics_controller_hal_rec {
  optics_card_oir_handler_fn card_oir_handler;
  void *empty;
  optics_im_resync_end_fn resync_end_cb;
  void *evm;
} optics_controller_hal_rec;

/* Timing library: the callback gets a descriptor whose second word is the port, fourth the state. */
typedef struct optics_phy_timing_desc {
  uint32_t word0;
  uint32_t port;
  uint32_t word2;
  uint32_t state;
} optics_phy_timing_desc;
typedef int (*optics_phy_timing_cb_fn)(optics_phy_timing_desc *desc, uint32_t value);
typedef struct phy_tmg_lib_rec {
  void *evm;                        /*  0 */
  uint32_t kind;                    /*  8: 2 */
  uint32_t reserved12;
  optics_phy_timing_cb_fn timing_cb; /* 16 */
  uint8_t reserved24[40];
} phy_tmg_lib_rec;

/* SecY driver initialisation, passed by value. */
typedef struct optics_secy_init_rec {
  uint32_t instance_valid;   /*  0 */
  uint32_t instance;         /*  4 */
  uint8_t num_controllers;   /*  8 */
  uint8_t num_ports[23];     /*  9: one byte per controller */
  uint64_t zero;             /* 32 */
} optics_secy_init_rec;

/* One port's record in the layer's shared buffer; checkpointed as the port's restart record. */
typedef struct shmem_data {
  uint8_t coherent[256];        /*   0 */
  uint8_t transceiver_disable;  /* 256 */
  uint8_t reserved257[3];
  uint32_t old_speed;           /* 260 */
  uint32_t new_speed;           /* 264 */
  uint8_t power_budget_granted; /* 268 */
  uint8_t reserved269[3];
  uint64_t chkpt_objid;         /* 272 */
} shmem_data;

/* ---------------------------------------------------------------------------------------------------------------
 * Entry points
 * ------------------------------------------------------------------------------------------------------------- */

/* Entry points are synchronous and run on the caller's thread; results are 0 or one of the codes above.
 *
 * Nonzero: the manager runs its admin-state thread on its own event manager. */
HOSTOS_API int optics_driver_pd_get_admin_evm_thread(void);
/* Fills *output (zeroed by the caller) from the selected card. Keeps the input's callbacks and event manager for
 * later events. 0, or 22 for a NULL record, or the code of an unusable card description. */
HOSTOS_API int optics_driver_pd_init(const optics_pd_init_input *input, optics_pd_init_output *output);
/* Same records, at a board insertion: fills the output for the card again. Same results. */
HOSTOS_API int optics_driver_controller_pd_init(const optics_pd_init_input *input, optics_pd_init_output *output);
/* Fills the two FPD operation sets; the progress callback runs on the flash thread. 0, or 22 for a NULL record. */
HOSTOS_API int optics_driver_pd_fpd_init(const optics_pd_fpd_input *input, optics_pd_fpd_output *output);
/* *present = bit (port % 64) of words[port / 64]; 22 for a port outside the words. */
HOSTOS_API int optics_driver_pd_chk_optics_present(optics_pd_ctrl_id key, uint32_t port, uint32_t *present,
                                                   const uint64_t words[3]);
/* The platform may move an interface to another slot or instance before it is named (some speeds live on a
 * companion card). Rewrites the two bytes in place; leaves them alone when the card has no rule for the speed. */
HOSTOS_API void optics_driver_pd_overwrite_slot_inst(uint32_t speed, uint8_t *slot, uint8_t *instance);
/* Writes the lane-display flag; 0. */
HOSTOS_API int optics_driver_lane_display_not_legacy(uint32_t *flag);
/* The controller layer keeps the record; its insertion handler and resync-end callback run on rec->evm's thread.
 * 0, or 22 for a NULL record. */
HOSTOS_API int optics_driver_controller_hal_init(const optics_controller_hal_rec *rec);
/* SecY driver set-up for the given controllers and ports; 0 or the driver's code. */
HOSTOS_API int optics_driver_secy_init(optics_secy_init_rec rec);
/* frame NULL clears the packet slot; opcode 1 or 3. 0, or 22 for a bad index, opcode or length. */
HOSTOS_API int optics_driver_dgasp_write(const uint8_t *frame, uint32_t index, uint32_t opcode, uint32_t length);
/* Timing library; its callback runs on rec->evm's thread. 0, 22 for a NULL argument, or the library's code. */
HOSTOS_API int phy_tmg_lib_init(const phy_tmg_lib_rec *rec, uint32_t *out);

HOSTOS_END_DECLS

#ifdef __cplusplus
#define OPTICS_PD_STATIC_ASSERT static_assert
#else
#define OPTICS_PD_STATIC_ASSERT _Static_assert
#endif

OPTICS_PD_STATIC_ASSERT(sizeof(optics_pd_board_rec) == 24, "board record");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_board_rec, opt_c) == 8, "board -c");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_board_rec, opt_Mm) == 12, "board -M/-m");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_board_rec, opt_p) == 16, "board -p");

OPTICS_PD_STATIC_ASSERT(sizeof(optics_pd_init_input) == 112, "input record");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_init_input, module_event_cb) == 8, "input 8");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_init_input, retimer_isr_cb) == 16, "input 16");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_init_input, fru_unregister_all) == 24, "input 24");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_init_input, get_port_bo_and_mode) == 32, "input 32");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_init_input, npu_port_notify_cb) == 40, "input 40");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_init_input, hi_ber_cb) == 48, "input 48");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_init_input, syslog_notify_cb) == 56, "input 56");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_init_input, link_state_cb) == 64, "input 64");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_init_input, get_quad_port_speed) == 72, "input 72");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_init_input, chkpt_save_pd_data) == 80, "input 80");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_init_input, syslog_error_cb) == 88, "input 88");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_init_input, evm) == 96, "input 96");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_init_input, board) == 104, "input 104");

OPTICS_PD_STATIC_ASSERT(sizeof(optics_pd_port_ops) == 448, "56 port operations");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_port_ops, optics_oir_init) == 2 * 8, "port op 2");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_port_ops, optics_hw_status_read) == 7 * 8, "port op 7");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_port_ops, optics_hw_info) == 8 * 8, "port op 8");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_port_ops, optics_speed) == 13 * 8, "port op 13");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_port_ops, optics_reset) == 18 * 8, "port op 18");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_port_ops, optics_port_mode_config) == 23 * 8, "port op 23");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_port_ops, optics_set_speed) == 34 * 8, "port op 34");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_port_ops, set_media_type) == 39 * 8, "port op 39");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_port_ops, set_power_mode) == 44 * 8, "port op 44");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_port_ops, optics_serdes_sharing_ports) == 45 * 8, "port op 45");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_port_ops, _get_breakout_type) == 48 * 8, "port op 48");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_port_ops, get_max_allowed_speed) == 50 * 8, "port op 50");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_port_ops, is_breakout_cfg_spprtd) == 51 * 8, "port op 51");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_port_ops, optics_get_an) == 54 * 8, "port op 54");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_port_ops, speed_compatible) == 55 * 8, "port op 55");

OPTICS_PD_STATIC_ASSERT(sizeof(optics_pd_port_block) == 520, "port block");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_port_block, ext_ops) == 448, "port block 448");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_port_block, position) == 480, "port block 480");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_port_block, pd_port_word) == 484, "port block 484");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_port_block, nominal_speed) == 488, "port block 488");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_port_block, port_mode) == 492, "port block 492");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_port_block, pd_port_type) == 496, "port block 496");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_port_block, skip_intf_create) == 500, "port block 500");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_port_block, skip_intf_create2) == 501, "port block 501");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_port_block, default_autoneg) == 502, "port block 502");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_port_block, coherent_word) == 504, "port block 504");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_port_block, default_bo_type) == 508, "port block 508");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_port_block, pd_skip_port) == 512, "port block 512");

OPTICS_PD_STATIC_ASSERT(sizeof(optics_pd_ctrl_ops) == 80, "10 controller operations");
OPTICS_PD_STATIC_ASSERT(sizeof(optics_pd_phy_ops) == 56, "7 PHY operations");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_phy_ops, phy_affected_ports) == 48, "PHY op 6");
OPTICS_PD_STATIC_ASSERT(sizeof(optics_pd_ctrl_block) == 56056, "controller block");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_ctrl_block, num_phys) == 1, "ctrl 1");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_ctrl_block, start_port) == 2, "ctrl 2");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_ctrl_block, ctrl_word) == 4, "ctrl 4");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_ctrl_block, ops) == 8, "ctrl 8");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_ctrl_block, port) == 88, "ctrl 88");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_ctrl_block, phy) == 54168, "ctrl 54168");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_ctrl_block, an_info) == 55960, "ctrl 55960");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_ctrl_block, fec_enable) == 55976, "ctrl 55976");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_ctrl_block, lane_words) == 55984, "ctrl 55984");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_ctrl_block, more_lane_words) == 56008, "ctrl 56008");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_ctrl_block, use_port_threads) == 56024, "ctrl 56024");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_ctrl_block, early_port_cfg) == 56028, "ctrl 56028");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_ctrl_block, has_sfp_plus) == 56032, "ctrl 56032");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_ctrl_block, has_qsfp_dd) == 56036, "ctrl 56036");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_ctrl_block, ctrl_word2) == 56040, "ctrl 56040");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_ctrl_block, power_budget_feature_enabled) == 56044, "ctrl 56044");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_ctrl_block, pol_factor) == 56048, "ctrl 56048");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_ctrl_block, flex_config_supported) == 56052, "ctrl 56052");

OPTICS_PD_STATIC_ASSERT(sizeof(optics_pd_card_ops_a) == 184, "23 card operations");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_card_ops_a, speed_supported) == 16, "card op 1");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_card_ops_a, port_quad) == 48, "card op 4");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_card_ops_a, port_mode_init) == 96, "card op 23");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_card_ops_a, card_op19) == 176, "card op 19");

OPTICS_PD_STATIC_ASSERT(sizeof(optics_pd_init_output) == 897264, "output record");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_init_output, card_nodeid) == 8, "out 8");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_init_output, board_type) == 12, "out 12");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_init_output, board_rev) == 24, "out 24");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_init_output, num_controllers) == 28, "out 28");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_init_output, ctrl) == 32, "out 32");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_init_output, card_ops) == 896928, "out 896928");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_init_output, card_words) == 897112, "out 897112");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_init_output, card_op24) == 897128, "out 897128");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_init_output, switchover) == 897136, "out 897136");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_init_output, bandwidth_check) == 897144, "out 897144");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_init_output, pd_reload) == 897148, "out 897148");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_init_output, dom_tick) == 897152, "out 897152");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_init_output, lane_mode_per_port) == 20, "out 20");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_port_block, periodic_enable) == 516, "port block 516");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_init_output, coherent_support1) == 897168, "out 897168");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_init_output, coherent_support2) == 897172, "out 897172");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_init_output, pd_global_word) == 897176, "out 897176");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_init_output, serdes_sharing) == 897180, "out 897180");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_init_output, xcvr_disable_supported) == 897184, "out 897184");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_init_output, no_default_2x100) == 897188, "out 897188");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_init_output, qdd_fw_upgrade_support) == 897192, "out 897192");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_init_output, non_strict_400g) == 897196, "out 897196");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_init_output, delete_coalescing) == 897200, "out 897200");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_init_output, card_op26) == 897208, "out 897208");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_init_output, pd_shmem_size) == 897224, "out 897224");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_init_output, pending_breakout) == 897228, "out 897228");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_init_output, defer_ctrl_init) == 897232, "out 897232");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_init_output, port_mode_sync_wait) == 897236, "out 897236");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_init_output, platform_fault) == 897240, "out 897240");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_init_output, fan_ctrl_temp) == 897244, "out 897244");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_init_output, fan_ctrl_value) == 897248, "out 897248");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_init_output, hw_type_gen) == 897252, "out 897252");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_init_output, lc_eid_by_name) == 4, "out 4");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_init_output, port_speed_cap) == 16, "out 16");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_init_output, display_power_mw) == 897256, "out 897256");

OPTICS_PD_STATIC_ASSERT(sizeof(optics_pd_fpd_input) == 24, "FPD input");
OPTICS_PD_STATIC_ASSERT(sizeof(optics_pd_fpd_ops) == 184, "FPD op set");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_fpd_ops, flash_program) == 32, "FPD offset 32");
OPTICS_PD_STATIC_ASSERT(sizeof(optics_pd_fpd_output) == 376, "FPD output");
OPTICS_PD_STATIC_ASSERT(sizeof(optics_pd_flash_map_entry) == 56 && offsetof(optics_pd_flash_map_entry, dev_type) == 12 &&
                            offsetof(optics_pd_flash_map_entry, name) == 40 &&
                            offsetof(optics_pd_flash_map_entry, seq) == 48,
                        "flash map entry");
OPTICS_PD_STATIC_ASSERT(sizeof(optics_pd_flash_region) == 24 && offsetof(optics_pd_flash_region, start) == 16,
                        "flash region");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_fpd_output, fpga) == 8, "FPD set 8");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_pd_fpd_output, module) == 192, "FPD set 192");
OPTICS_PD_STATIC_ASSERT(sizeof(optics_controller_hal_rec) == 32, "controller layer record");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_controller_hal_rec, resync_end_cb) == 16, "hal 16");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_controller_hal_rec, evm) == 24, "hal 24");
OPTICS_PD_STATIC_ASSERT(sizeof(phy_tmg_lib_rec) == 64, "timing record");
OPTICS_PD_STATIC_ASSERT(offsetof(phy_tmg_lib_rec, kind) == 8, "timing 8");
OPTICS_PD_STATIC_ASSERT(offsetof(phy_tmg_lib_rec, timing_cb) == 16, "timing 16");
OPTICS_PD_STATIC_ASSERT(sizeof(optics_secy_init_rec) == 40, "SecY record");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_secy_init_rec, num_controllers) == 8, "SecY 8");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_secy_init_rec, num_ports) == 9, "SecY 9");
OPTICS_PD_STATIC_ASSERT(offsetof(optics_secy_init_rec, zero) == 32, "SecY 32");
OPTICS_PD_STATIC_ASSERT(sizeof(shmem_data) == 280, "shmem_data");
OPTICS_PD_STATIC_ASSERT(offsetof(shmem_data, transceiver_disable) == 256, "shmem 256");
OPTICS_PD_STATIC_ASSERT(offsetof(shmem_data, old_speed) == 260, "shmem 260");
OPTICS_PD_STATIC_ASSERT(offsetof(shmem_data, new_speed) == 264, "shmem 264");
OPTICS_PD_STATIC_ASSERT(offsetof(shmem_data, power_budget_granted) == 268, "shmem 268");
OPTICS_PD_STATIC_ASSERT(offsetof(shmem_data, chkpt_objid) == 272, "shmem 272");

#ifdef __cplusplus
/* Every slot row names the member at its position with exactly the row's function type. */
#include <type_traits>
#define OPTICS_PD_CHECK_SLOT_(record, pos, member, name, type)                                                   \
  static_assert(offsetof(record, member) == (pos) * sizeof(optics_pd_any_fn), #member " position");           \
  static_assert(std::is_same<decltype(record::member), type>::value, #member " shape");
#define OPTICS_PD_CHECK_PORT_(pos, member, name, type) \
  OPTICS_PD_CHECK_SLOT_(optics_pd_port_ops, pos, member, name, type)
#define OPTICS_PD_CHECK_CTRL_(pos, member, name, type) \
  OPTICS_PD_CHECK_SLOT_(optics_pd_ctrl_ops, pos, member, name, type)
#define OPTICS_PD_CHECK_PHY_(pos, member, name, type) OPTICS_PD_CHECK_SLOT_(optics_pd_phy_ops, pos, member, name, type)
/* Card operation n's slot in the 23-entry block: 20, 21, 1, 2, 3, 22, 4-9, 23, 10-19. */
#define OPTICS_PD_CARD_BLOCK_SLOT_(n) \
  ((n) == 20 ? 0 : (n) == 21 ? 1 : (n) <= 3 ? (n) + 1 : (n) == 22 ? 5 : (n) <= 9 ? (n) + 2 : (n) == 23 ? 12 : (n) + 3)
#define OPTICS_PD_CHECK_CARD_(num, name, type)                                                                   \
  static_assert(offsetof(optics_pd_card_ops_a, name) == OPTICS_PD_CARD_BLOCK_SLOT_(num) * sizeof(optics_pd_any_fn), \
                #name " position");                                                                              \
  static_assert(std::is_same<decltype(optics_pd_card_ops_a::name), type>::value, #name " shape");
OPTICS_PD_PORT_OP_SLOTS(OPTICS_PD_CHECK_PORT_)
OPTICS_PD_CTRL_OP_SLOTS(OPTICS_PD_CHECK_CTRL_)
OPTICS_PD_PHY_OP_SLOTS(OPTICS_PD_CHECK_PHY_)
OPTICS_PD_CARD_OP_SLOTS(OPTICS_PD_CHECK_CARD_)
#undef OPTICS_PD_CHECK_PORT_
#undef OPTICS_PD_CHECK_CTRL_
#undef OPTICS_PD_CHECK_PHY_
#undef OPTICS_PD_CHECK_CARD_
#undef OPTICS_PD_CARD_BLOCK_SLOT_
#undef OPTICS_PD_CHECK_SLOT_
#endif

#undef OPTICS_PD_STATIC_ASSERT

#endif
