/* The optics manager's records: the driver context with its cards, controllers, ports and PHYs, the restart data
 * block, the per-port operation queue entry, the vocabularies stored in them and the small lookups over them.
 *
 * Records are plain C so that the platform layer's callbacks and the checkpoint code can take them as they are.
 * Card index 0..7, controller index 0..15, port number 0..103, PHY 0..31; records are never freed. */
#ifndef OPTICS_CORE_H
#define OPTICS_CORE_H

#include <pthread.h>
#include <stddef.h>
#include <errno.h>
#include <stdint.h>

#include "hostos/cerr/cerr.h"
#include "hostos/common/trace_text.h"
#include "hostos/ctrace/ctrace.h"
#include "hostos/evm/evm.h"
#include "hostos/invutil/invutil.h"
#include "hostos/optics_pd/optics_pd.h"
#include "xcvr/xcvr_module_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Limits ---- */

#define OPTICS_MAX_CARDS 8
#define OPTICS_MAX_CTRL 16
#define OPTICS_MAX_PORTS 104
#define OPTICS_MAX_PHYS 32
#define OPTICS_MAX_IFH 9
#define OPTICS_MAX_FAULTS 407
#define OPTICS_MAX_PHY_FAULTS 4
#define OPTICS_MAX_QUADS 15
#define OPTICS_EA_SHMEM_SIZE 128
#define OPTICS_NUM_TRACE 8

#define OPTICS_NUM_PORT_OPS OPTICS_PD_PORT_OPS
#define OPTICS_NUM_PORT_EXT_OPS OPTICS_PD_PORT_EXT_OPS
#define OPTICS_NUM_CTRL_OPS OPTICS_PD_CTRL_OPS
#define OPTICS_NUM_PHY_OPS OPTICS_PD_PHY_OPS
#define OPTICS_NUM_CARD_OPS 25   /* card operations 1..25 in the card record */
#define OPTICS_NUM_CARD_OPS2 2   /* card operations 26 and 27 */

/* Result codes of the manager: errno values by their CERR_POSIX_* names (CERR_POSIX_ESHUTDOWN once the main
 * event thread stopped taking work), and these. */
#define OPTICS_OK 0
#define OPTICS_BATCH_SUSPENDED CERR_SYSDB_BATCH_SUSPENDED

/* Every PD operation slot is kept untyped, in the platform layer's position order; callers read a slot through
 * its typed accessor (optics_pd_port_op_<name>, optics_pd_ctrl_op_<name>, ... in the platform layer's header).
 * A null slot is absent. */
typedef optics_pd_any_fn optics_pd_fn;

/* ---- Vocabularies ---- */

/* Card driver state; optics_driver_state_str() gives the text. */
typedef enum optics_driver_state {
  OPTICS_DRIVER_STATE_UNKNOWN = 0,
  OPTICS_DRIVER_STATE_INIT_IN_PROG = 1,
  OPTICS_DRIVER_STATE_INIT_SUCCESS = 2,
  OPTICS_DRIVER_STATE_INIT_FAILURE = 3,
  OPTICS_DRIVER_STATE_UNINIT_IN_PROG = 4,
  OPTICS_DRIVER_STATE_UNINIT_SUCCESS = 5,
  OPTICS_DRIVER_STATE_UNINIT_FAILURE = 6,
  OPTICS_DRIVER_STATE_INTF_OPER_IN_PROG = 7,
  OPTICS_DRIVER_STATE_MAX = 8
} optics_driver_state;

/* Port state: "present" is state 2 or 3. */
typedef enum optics_port_state {
  OPTICS_STATE_NO_MODULE = 0,
  OPTICS_STATE_XCVR_DISABLED = 1,
  OPTICS_STATE_PRESENT = 2,
  OPTICS_STATE_PRESENT_INIT = 3
} optics_port_state;
#define OPTICS_STATE_IS_PRESENT(s) ((s) == OPTICS_STATE_PRESENT || (s) == OPTICS_STATE_PRESENT_INIT)
#define OPTICS_PORT_STATE_COUNT 4

/* What happens to a port's module; port_event() turns each into the port's next state (optics_port_state.cpp
 * holds the table). */
typedef enum optics_port_event {
  OPTICS_PORT_EV_INSERT = 0,        /* a module is there, its power not yet granted: present */
  OPTICS_PORT_EV_INIT = 1,          /* the module initialises (power granted, high power): present, initialising */
  OPTICS_PORT_EV_REMOVE = 2,        /* the module was removed: no module */
  OPTICS_PORT_EV_CLEAR = 3,         /* the port's interfaces are torn down (card or board removal, start-up): no module */
  OPTICS_PORT_EV_DISABLE = 4,       /* a present module is disabled by configuration: disabled */
  OPTICS_PORT_EV_INSERT_DISABLED = 5, /* a module found on a port configured disabled: disabled */
  OPTICS_PORT_EV_ENABLE = 6,        /* a module enabled again gets its power: present, initialising */
  OPTICS_PORT_EV_REINIT = 7,        /* the port is initialised again at a new port mode: present, initialising */
  OPTICS_PORT_EV_MEDIA_CHANGE = 8,  /* a media type change tears the module state down: no module */
  OPTICS_PORT_EV_FW_RESET = 9,      /* a module reset after its firmware upgrade leaves it disabled: disabled */
  OPTICS_PORT_EV_RESTORE_NO_MODULE = 10, /* the state the checkpoint or the active manager holds */
  OPTICS_PORT_EV_RESTORE_DISABLED = 11,
  OPTICS_PORT_EV_RESTORE_PRESENT = 12,
  OPTICS_PORT_EV_RESTORE_INIT = 13,
  OPTICS_PORT_EV_COUNT = 14
} optics_port_event;

/* Breakout type (values fixed by the platform layer's breakout verification). */
typedef enum optics_bo_type {
  OPTICS_BO_NONE = 0,
  OPTICS_BO_4X10 = 3,
  OPTICS_BO_4X25 = 5,
  OPTICS_BO_2X50 = 6,
  OPTICS_BO_GAUI_2X100 = 7,
  OPTICS_BO_2X100 = 8,
  OPTICS_BO_4X100 = 9,
  OPTICS_BO_8X50 = 10,
  OPTICS_BO_1X100 = 11,
  OPTICS_BO_3X100 = 12,
  OPTICS_BO_8X100 = 13,
  OPTICS_BO_CFG_ONLY = 14, /* a configuration-only breakout without a verification name */
  OPTICS_BO_2X200 = 15,
  OPTICS_BO_INVALID = 255
} optics_bo_type;

/* Port modes named by their number; 0 allows any breakout. */
#define OPTICS_PORT_MODE_NONE 0
#define OPTICS_PORT_MODE_MAX 15

/* Operation types of a queued request. */
typedef enum optics_op_type {
  OP_TYPE_NONE = 0,
  OP_TYPE_OIR = 1,
  OP_TYPE_BREAKOUT = 2,
  OP_TYPE_ROLLBACK = 3,
  OP_TYPE_CARD_DELETE = 4,
  OP_TYPE_QUAD_RECONFIG = 5,
  OP_TYPE_PORT_MODE_CHG = 6,
  OP_TYPE_DELETE_ASSO_PORT = 7,
  OP_TYPE_SPEED_CHG = 8,
  OP_TYPE_MEDIA_TYPE_CHG = 9
} optics_op_type;

/* Named port fault indexes that the core and the configuration and event handlers raise and clear (the fault
 * table is in optics_faults.h). */
#define OPTICS_FM_FAULT_TYPE 2
#define OPTICS_FM_FAULT_UNSUPPORTED 4
#define OPTICS_FM_FAULT_FIXED_AMP_AND_EQ_SETTING 229
#define OPTICS_FM_FAULT_SPEED_CFG_UNSUP 230
#define OPTICS_FM_FAULT_PORT_SPEED_UNSUP 231
#define OPTICS_FM_FAULT_PORT_MODE_MISMATCH 232
#define OPTICS_FM_FAULT_HI_BER 233
#define OPTICS_FM_FAULT_UNKNOWN_TYPE 406

/* Module type codes the core tells apart. */
#define OPTICS_TYPE_IS_COHERENT(t) \
  ((t) == QSFP_TYPE_DD_400G_ZR_S || (t) == QSFP_TYPE_DD_400G_ZRP || (t) == QSFP_TYPE_DD_400G_KRV_ZRP)
#define OPTICS_TYPE_DEFAULT_2X100(t) ((t) >= QSFP_TYPE_DD_2X100G_SR4 && (t) <= QSFP_TYPE_DD_2X100G_LR4)
#define OPTICS_TYPE_DEFAULT_2X200(t) ((t) == QSFP_TYPE_DD_PLATFORM_212 || (t) == QSFP_TYPE_DD_PLATFORM_213)

/* HA roles. */
#define OPTICS_HA_ROLE_ACTIVE 1
#define OPTICS_HA_ROLE_STANDBY 2

/* Quad speed codes of a controller's quad_speed. */
#define OPTICS_QUAD_SPEED_25G 1
#define OPTICS_QUAD_SPEED_10G 2

/* Trace buffers, in the order they are opened. */
typedef enum optics_trace_buf {
  OPTICS_TRACE_MAIN = 0,     /* "optics" */
  OPTICS_TRACE_ERR = 1,      /* "optics_err" */
  OPTICS_TRACE_INV = 2,      /* "optics_inv" */
  OPTICS_TRACE_INV_ERR = 3,  /* "optics_inv_err" */
  OPTICS_TRACE_ENV = 4,      /* "optics_env" */
  OPTICS_TRACE_ENV_ERR = 5,  /* "optics_env_err" */
  OPTICS_TRACE_PERIODIC = 6, /* "optics_periodic" */
  OPTICS_TRACE_ALARMS_PM = 7 /* "optics_alarms_pm" */
} optics_trace_buf;

/* ---- Operation slot positions ---- */

/* Port operations the core calls, by position in pd_port_ops (the platform layer's positions; shapes in its slot
 * table). */
enum optics_port_op_pos {
  OPTICS_PORT_OP_MODULE_REG_READ = OPTICS_PD_OP_MODULE_REG_READ,
  OPTICS_PORT_OP_MODULE_REG_WRITE = OPTICS_PD_OP_MODULE_REG_WRITE,
  OPTICS_PORT_OP_PORT_INIT = OPTICS_PD_OP_OIR_INIT,
  OPTICS_PORT_OP_PORT_UNINIT = OPTICS_PD_OP_DELETE,
  OPTICS_PORT_OP_GET_OPTICS_TYPE = OPTICS_PD_OP_TYPE,
  OPTICS_PORT_OP_DOM_READ = OPTICS_PD_OP_DOM_READ,
  OPTICS_PORT_OP_GET_HW_STATUS = OPTICS_PD_OP_HW_STATUS_GET,
  OPTICS_PORT_OP_HW_STATUS_READ = OPTICS_PD_OP_HW_STATUS_READ, /* the twenty readings */
  OPTICS_PORT_OP_GET_HW_INFO = OPTICS_PD_OP_HW_INFO,
  OPTICS_PORT_OP_ADMIN_STATE = OPTICS_PD_OP_ADMIN_STATE,
  OPTICS_PORT_OP_ADMIN_STATE_BY_IFNAME = OPTICS_PD_OP_ADMIN_STATE_BY_IFNAME,
  OPTICS_PORT_OP_TX_DISABLE = OPTICS_PD_OP_TX_DISABLE,
  OPTICS_PORT_OP_GET_DEFAULT_SPEED = OPTICS_PD_OP_GET_DEFAULT_SPEED,
  OPTICS_PORT_OP_GET_OPTICS_SPEED = OPTICS_PD_OP_SPEED,
  OPTICS_PORT_OP_GET_ALARMS_PM = OPTICS_PD_OP_ALARMS_PM_GET, /* (key, port, 2,152-byte record out, 0) */
  OPTICS_PORT_OP_DOM_POLL_GATE = OPTICS_PD_OP_DOM_POLL_GATE,
  OPTICS_PORT_OP_PERIODIC = OPTICS_PD_OP_PERIODIC,
  OPTICS_PORT_OP_RESET = OPTICS_PD_OP_RESET,
  OPTICS_PORT_OP_PORT_MODE_CONFIG = OPTICS_PD_OP_PORT_MODE_CONFIG,
  OPTICS_PORT_OP_SET_SPEED = OPTICS_PD_OP_SET_SPEED,
  OPTICS_PORT_OP_SET_MEDIA_TYPE = OPTICS_PD_OP_SET_MEDIA_TYPE,
  OPTICS_PORT_OP_SET_POWER_MODE = OPTICS_PD_OP_SET_POWER_MODE,
  OPTICS_PORT_OP_GET_MAX_ALLOWED_SPEED = OPTICS_PD_OP_GET_MAX_ALLOWED_SPEED,
  OPTICS_PORT_OP_IS_BREAKOUT_CFG_SPPRTD = OPTICS_PD_OP_IS_BREAKOUT_CFG_SPPRTD,
  OPTICS_PORT_OP_GET_AUTONEG = OPTICS_PD_OP_GET_AN,
  OPTICS_PORT_OP_SPEED_COMPATIBLE = OPTICS_PD_OP_SPEED_COMPATIBLE,
  /* The status display's operations (positions the standby answers alike): FEC of a subport, the FEC report
   * check and the channel / transmit power update of a tunable module. */
  OPTICS_PORT_OP_GET_FEC = OPTICS_PD_OP_LANE_FEC,
  OPTICS_PORT_OP_UPDATE_HW_INFO = OPTICS_PD_OP_UPDATE_HW_INFO,
  OPTICS_PORT_OP_FEC_REPORT_CHECK = OPTICS_PD_OP_FEC_REPORT_CHECK,
  /* Positions the configuration code gives the port operations it names. */
  OPTICS_PORT_OP_OPTICS_DEFAULT_SPEED = OPTICS_PD_OP_GET_DEFAULT_SPEED,
  OPTICS_PORT_OP_GET_DEFAULT_PORT_MODE = 46,
  OPTICS_PORT_OP_PORT_PHY_DISABLE = 47,
  OPTICS_PORT_OP_ALLOWED_SPEED = 50,
  OPTICS_PORT_OP_SPEED_HW_LIMITED = 53 /* (key, port): the card operation that does not fit the card slots */
};
#ifdef __cplusplus
static_assert(OPTICS_PORT_OP_SPEED_HW_LIMITED < OPTICS_NUM_PORT_OPS, "port operation 53 has a slot");
static_assert(OPTICS_PORT_OP_GET_FEC == 38 && OPTICS_PORT_OP_UPDATE_HW_INFO == 35 &&
                  OPTICS_PORT_OP_FEC_REPORT_CHECK == 41,
              "status display operations");
#endif

/* Further port operations, by position in pd_port_ext_ops. */
enum optics_port_ext_op_pos {
  OPTICS_PORT_EXT_OP_WRITE_HW_INFO = OPTICS_PD_EXT_OP_WRITE_HW_INFO,
  OPTICS_PORT_EXT_OP_TRAFFIC_SETUP = OPTICS_PD_EXT_OP_TRAFFIC_SETUP,
  OPTICS_PORT_EXT_OP_SET_SIM_ALARMS = OPTICS_PD_EXT_OP_SET_SIM_ALARMS
};
#ifdef __cplusplus
static_assert(OPTICS_PORT_EXT_OP_SET_SIM_ALARMS == 2, "set simulated alarms: further port operation 2");
static_assert(OPTICS_PORT_OP_GET_ALARMS_PM == 16, "read alarms and PM counters: port operation 16");
#endif

/* Controller operations, by position in pd_ctrl_ops. */
enum optics_ctrl_op_pos {
  OPTICS_CTRL_OP_PRESENCE_GET = 0,        /* (key, 0, u64[3]) */
  OPTICS_CTRL_OP_TRANSLATE_SLOT_PORT = 1, /* (key, port, u32[3] {_, ctrl, port}) */
  OPTICS_CTRL_OP_PORT_LOCATION_GET = 2,   /* (key, port, u32[3]): [1] instance, [2] port */
  OPTICS_CTRL_OP_REPEATER_INIT = 3,
  OPTICS_CTRL_OP_LED_STATE_GET = 4,       /* (key, port, u32 state out) */
  OPTICS_CTRL_OP_CTRL_INIT = 5,           /* (key, 0, default PHY mode, pd_shmem, pd_shmem_size) */
  OPTICS_CTRL_OP_CTRL_UNINIT = 6,         /* (key, 0) */
  OPTICS_CTRL_OP_OIR_DETECT_ENABLE = 7,   /* (key, 0) */
  OPTICS_CTRL_OP_SET_LED_STATUS = 8,      /* (slot, port, 0) */
  OPTICS_CTRL_OP_EVENT_NOTIF_REGISTER = 9 /* (key, 0) */
};

/* PHY operations, by position in pd_phy_ops. */
enum optics_phy_op_pos {
  OPTICS_PHY_OP_REG_READ = 0,
  OPTICS_PHY_OP_REG_WRITE = 1,
  OPTICS_PHY_OP_INIT = 2,
  OPTICS_PHY_OP_DELETE = 3,
  OPTICS_PHY_OP_DEBUG = 4
};

/* Card operations: number n (1..25) is card_ops[n - 1]; 26 and 27 are card_ops2[0] and [1]. */
enum optics_card_op_num {
  OPTICS_CARD_OP_SPEED_SUPPORTED = 1,      /* (key, port, kbps): nonzero = supported */
  OPTICS_CARD_OP_SPEED_SUPPORTED2 = 3,     /* (key, port, kbps) */
  OPTICS_CARD_OP_PORT_QUAD = 4,            /* (key, port) -> quad index */
  /* The configuration code's names of the numbered slots (the same operations where a number has two names). */
  OPTICS_CARD_OP_OPTICS_SPEED_SUPPORTED = 1,
  OPTICS_CARD_OP_RETIMER_BREAKOUT_CONFIG = 2,
  OPTICS_CARD_OP_SPEED_SUPPORTED_ALT = 3,
  OPTICS_CARD_OP_QUAD_INDEX = 4,
  OPTICS_CARD_OP_SKIP_MIRROR_PORT = 5,
  OPTICS_CARD_OP_MEDIA_TYPE_SUPPORTED = 6, /* (key, port): 0 = the port takes no media-type configuration */
  OPTICS_CARD_OP_PORT_CONFIG_MODE = 7,
  OPTICS_CARD_OP_EMP_DATA_UPDATE = 8,
  OPTICS_CARD_OP_PORT_MODE_END_PORT = 9,
  OPTICS_CARD_OP_QUAD_LAST_PORT = 10,
  OPTICS_CARD_OP_PD_PORT_MODE_CHECK = 11,
  OPTICS_CARD_OP_PORT_MODE_SKIP_CHECK = 12,
  OPTICS_CARD_OP_QUAD_COUNT = 13,
  OPTICS_CARD_OP_QUAD_FIRST_PORT = 14,
  OPTICS_CARD_OP_PORTS_IN_MODE = 15,
  OPTICS_CARD_OP_SET_PORT_MODE = 16,
  OPTICS_CARD_OP_2X_HANDLING_NEEDED = 19,
  OPTICS_CARD_OP_PORT_DELETED_IN_MODE = 12,/* (key, port, board type, port mode) */
  OPTICS_CARD_OP_PORT_MODE_PORT_COUNT = 15,
  OPTICS_CARD_OP_PORT_MODE_BO_CHECK = 17,  /* (key, port, board type, port mode) */
  OPTICS_CARD_OP_2X100_MODE = 18,
  OPTICS_CARD_OP_VERIFY_BREAKOUT = 20,
  OPTICS_CARD_OP_VERIFY_BREAKOUT_V2 = 21,
  OPTICS_CARD_OP_BREAKOUT_APPLY = 22,      /* (key, port, bo_type) */
  OPTICS_CARD_OP_PORT_MODE_INIT = 23,      /* (key, port, port mode, driver ctx) */
  OPTICS_CARD_OP_QUAD_SPEED = 24,         /* (key, port, speed out): 0 on success */
  OPTICS_CARD_OP_SWITCHOVER = 25,          /* (instance, 0) */
  OPTICS_CARD_OP_26 = 26,
  OPTICS_CARD_OP_27 = 27
};

/* ---- Restart data block ---- */

typedef struct optics_pfm_alarm_flag {
  uint8_t declared;
  uint8_t reserved[7];
  uint64_t timestamp;
  uint64_t chkpt_objid;
} optics_pfm_alarm_flag;

/* The coherent part of a port's restart record (its first 256 bytes), kept in the platform layer's shared area.
 * Each group carries a change mask in which bit 1 and up mark the fields that hold a value. The traffic and
 * hardware-info groups are also the two 32-byte records handed to the platform layer. */
typedef struct optics_coh_traffic_rec {
  uint32_t item0;       /*  0: 0x2 */
  uint32_t item4;       /*  4: 0x4 */
  uint32_t client_mode; /*  8: 0x8 */
  uint32_t fec;         /* 12: 0x10 */
  uint32_t item16;      /* 16: 0x20 */
  uint32_t modulation;  /* 20: 0x40 */
  uint32_t dac_rate;    /* 24: 0x80 */
  uint32_t flags;       /* 28: change mask */
} optics_coh_traffic_rec;

typedef struct optics_coh_hwinfo_rec {
  int32_t tx_power;          /* 32: 0x8 */
  int32_t cd_min;            /* 36: 0x2 */
  int32_t cd_max;            /* 40: 0x4 */
  uint32_t frequency;        /* 44: 0x10 */
  uint8_t lb_optics_internal; /* 48: 0x20 */
  uint8_t lb_optics_line;    /* 49: 0x40 */
  uint8_t lb_dsp_internal;   /* 50: 0x80 */
  uint8_t lb_dsp_line;       /* 51: 0x100 */
  uint8_t laser_enable;      /* 52: 0x200, only in records sent to the platform */
  uint8_t reserved53[3];
  uint32_t item56;           /* 56: 0x400 */
  uint32_t cfg_flags;        /* 60: change mask */
} optics_coh_hwinfo_rec;

#define OPTICS_COH_CLIENTS 9
typedef struct optics_shmem_data {
  optics_coh_traffic_rec traffic; /*   0 */
  optics_coh_hwinfo_rec hw;       /*  32 */
  int32_t rx_power_th;            /*  64: 0x2 */
  int32_t rx_max_power_th;        /*  68: 0x4 */
  int32_t tx_power_th;            /*  72: 0x8 */
  int32_t tx_high_power_th;       /*  76: 0x10 */
  uint32_t lbc_th;                /*  80: 0x20 */
  int32_t cd_low_th;              /*  84: 0x40 */
  int32_t cd_high_th;             /*  88: 0x80 */
  int32_t osnr_low_th;            /*  92: 0x100 */
  int32_t dgd_high_th;            /*  96: 0x200 */
  uint32_t th_flags;              /* 100 */
  uint8_t pm_item104;             /* 104: 0x2 */
  uint8_t optics_pm_enable;       /* 105: 0x4 */
  uint8_t pm_item106;             /* 106: 0x8 */
  uint8_t dsp_pm_enable;          /* 107: 0x10 */
  uint32_t pm_flags;              /* 108 */
  /* The two alarm bitmaps are written by the alarm poll thread and by the transceiver-disable handling on the
   * main thread: touch them only through optics_coh_bmp_load/store. */
  uint64_t coh_dsp_alarm_bmp;     /* 112 */
  uint64_t optics_alarm_bmp;      /* 120: bit 0 is the improper-removal alarm */
  uint32_t is_valid_optics_laser_state;                    /* 128 */
  uint32_t optics_laser_state;                             /* 132 */
  uint32_t is_valid_client_admin_state[OPTICS_COH_CLIENTS]; /* 136 */
  uint32_t client_admin_state[OPTICS_COH_CLIENTS];          /* 172 */
  uint8_t reserved208[244 - 208];
  uint8_t optics_tas_state;       /* 244: 0x2 */
  uint8_t otu_tas_state;          /* 245: 0x4 */
  uint8_t reserved246[2];
  uint32_t tas_recovery_pending;  /* 248 */
  uint32_t tas_flags;             /* 252 */
} optics_shmem_data;

#define OPTICS_TAS_FLAG_OPTICS 0x2u
#define OPTICS_TAS_FLAG_OTU 0x4u
#define OPTICS_HWINFO_LASER 0x200u

typedef struct optics_port_restart_rec {
  union {
    uint8_t shmem_data[256];
    optics_shmem_data coh;
  };
  uint8_t transceiver_disable;
  uint8_t reserved1[3];
  uint32_t old_speed;
  uint32_t new_speed;
  uint8_t power_budget_granted;
  uint8_t reserved2[3];
  uint64_t chkpt_objid;
} optics_port_restart_rec;

typedef struct optics_card_restart_rec {
  uint8_t fips_post_config_applied;
  uint8_t reserved[3];
  uint32_t default_phy_mode;
  uint64_t chkpt_objid;
} optics_card_restart_rec;

typedef struct optics_restart_card_slice {
  optics_pfm_alarm_flag port_alarm_flags[OPTICS_MAX_CTRL][OPTICS_MAX_PORTS][OPTICS_MAX_FAULTS];
  optics_pfm_alarm_flag phy_alarm_flags[OPTICS_MAX_CTRL][OPTICS_MAX_PHYS][OPTICS_MAX_PHY_FAULTS];
  optics_port_restart_rec port_restart[OPTICS_MAX_CTRL][OPTICS_MAX_PORTS];
  optics_card_restart_rec card_restart;
} optics_restart_card_slice;

typedef struct optics_restart_data {
  uint8_t head[8];
  optics_restart_card_slice card[OPTICS_MAX_CARDS];
} optics_restart_data;


#ifdef __cplusplus
static_assert(sizeof(optics_coh_traffic_rec) == 32 && sizeof(optics_coh_hwinfo_rec) == 32, "platform records");
#define OPTICS_SHMEM_CHECK_(f, off) static_assert(offsetof(optics_shmem_data, f) == (off), #f)
OPTICS_SHMEM_CHECK_(traffic.client_mode, 8);
OPTICS_SHMEM_CHECK_(traffic.fec, 12);
OPTICS_SHMEM_CHECK_(traffic.modulation, 20);
OPTICS_SHMEM_CHECK_(traffic.dac_rate, 24);
OPTICS_SHMEM_CHECK_(traffic.flags, 0x1c);
OPTICS_SHMEM_CHECK_(hw.tx_power, 32);
OPTICS_SHMEM_CHECK_(hw.cd_min, 36);
OPTICS_SHMEM_CHECK_(hw.frequency, 44);
OPTICS_SHMEM_CHECK_(hw.lb_dsp_line, 51);
OPTICS_SHMEM_CHECK_(hw.laser_enable, 52);
OPTICS_SHMEM_CHECK_(hw.item56, 56);
OPTICS_SHMEM_CHECK_(hw.cfg_flags, 0x3c);
OPTICS_SHMEM_CHECK_(rx_power_th, 64);
OPTICS_SHMEM_CHECK_(lbc_th, 80);
OPTICS_SHMEM_CHECK_(dgd_high_th, 96);
OPTICS_SHMEM_CHECK_(th_flags, 0x64);
OPTICS_SHMEM_CHECK_(optics_pm_enable, 105);
OPTICS_SHMEM_CHECK_(dsp_pm_enable, 107);
OPTICS_SHMEM_CHECK_(pm_flags, 0x6c);
OPTICS_SHMEM_CHECK_(coh_dsp_alarm_bmp, 112);
OPTICS_SHMEM_CHECK_(optics_alarm_bmp, 120);
OPTICS_SHMEM_CHECK_(is_valid_optics_laser_state, 128);
OPTICS_SHMEM_CHECK_(optics_laser_state, 132);
OPTICS_SHMEM_CHECK_(is_valid_client_admin_state, 136);
OPTICS_SHMEM_CHECK_(client_admin_state, 172);
OPTICS_SHMEM_CHECK_(optics_tas_state, 244);
OPTICS_SHMEM_CHECK_(otu_tas_state, 245);
OPTICS_SHMEM_CHECK_(tas_recovery_pending, 248);
OPTICS_SHMEM_CHECK_(tas_flags, 0xfc);
#undef OPTICS_SHMEM_CHECK_
static_assert(sizeof(optics_shmem_data) == 256, "coherent part of the restart record");
static_assert(sizeof(optics_pfm_alarm_flag) == 24, "fault flag");
static_assert(sizeof(optics_port_restart_rec) == 280, "port restart record");
static_assert(offsetof(optics_port_restart_rec, transceiver_disable) == 256, "port restart record");
static_assert(offsetof(optics_port_restart_rec, old_speed) == 260, "port restart record");
static_assert(offsetof(optics_port_restart_rec, power_budget_granted) == 268, "port restart record");
static_assert(offsetof(optics_port_restart_rec, chkpt_objid) == 272, "port restart record");
static_assert(sizeof(optics_card_restart_rec) == 16, "card restart record");
#endif

/* ---- Per-port operation queue entry ---- */

struct optics_driver_controller_create_type;
struct optics_driver_controller_delete_type;
struct optics_driver_controller_update_type;

typedef struct port_op_req {
  struct optics_driver_controller_create_type *create_req;
  struct optics_driver_controller_delete_type *delete_req;
  struct optics_driver_controller_update_type *update_req;
  uint32_t create;
  uint32_t op_started;
  struct port_op_req *prev;
  struct port_op_req *next;
  struct port_op_req *reference;
  void *op_timer; /* managed-timer leaf */
  uint64_t asso_port_bm[2];
  uint32_t breakout_type;
  /* Liveness marks of the queue (not part of the entry's traced members). */
  uint64_t req_id;    /* shared by the copies one enqueue made of one request */
  uint8_t running;    /* the request went out while this entry was its port's head: its completion retires it */
  uint8_t sent_ahead; /* the request went out while this entry waited: it is dropped when it becomes the head */
  uint8_t sender;     /* the request was sent from this entry: its completion settles the batch handles */
  uint8_t waiting;    /* op_timer is the wait of a head that cannot start yet: its expiry starts or fails it */
  /* The bulk request this entry's create_req, delete_req or update_req reads its arrays from, shared by the copies
   * one enqueue made (the entry owns only the request's head record); NULL: the entry owns the whole request. */
  struct optics_op_share *share;
} port_op_req;

/* ---- Driver records ---- */

struct optics_driver_ctx;
struct optics_card_ctx;
struct Optics_Ctrl_ctx;
struct sysdb_binding; /* hostos/sysdb/sysdb.h */

typedef struct optics_phy_ctx {
  uint8_t idx;
  optics_pd_fn pd_phy_ops[OPTICS_NUM_PHY_OPS];
  optics_pd_fn pd_phy_ops_saved[OPTICS_NUM_PHY_OPS];
  struct Optics_Ctrl_ctx *controller;
  optics_pfm_alarm_flag *alarm_flags; /* 4 entries in the restart data block */
} optics_phy_ctx;

#define OPTICS_HW_INFO_SIZE 272
#define OPTICS_INV_LANE_EIDS 16
#define OPTICS_INV_EXT_EIDS 22
#define OPTICS_INV_PORT_EIDS 32 /* eid_400g .. eid_optical_channel */
#define OPTICS_INV_PHY_NAME_SIZE 128

/* The module identity block (hw_info, hw_info2 of the port record: 272 bytes each, filled by the platform's
 * hardware-information operation). The block in use is the second when its kind word is 3. Texts start at their
 * offset and end at a NUL or at the block's end. The byte arrays of the port record are read into this record
 * with memcpy (optics_port_hw_id_block). */
/* The status display reads the same block field by field: a text may fill its space up to the next field it
 * knows (the packed views name those fields inside the inventory's wider texts). */
typedef struct hw_id_block {
  char manufacturer[21]; /* 0: vendor name */
  char revision[7];      /* 21 */
  char vid[9];           /* 28 */
  char pid[25];          /* 37: "BASIC..." marks a module whose product id is basic_pid */
  union {
    char text62[67];     /* 62: passed on unchanged by the EEPROM report */
    struct __attribute__((packed)) {
      uint8_t reserved62[18];
      uint32_t type_valid;   /* 80: the module type is known */
      char adapter_type[45]; /* 84 */
    };
  };
  char part_number[21];  /* 129 */
  union {
    char serial[58];     /* 150 */
    struct __attribute__((packed)) {
      char reserved150[21];
      uint8_t fec_cache[8];  /* 171: FEC enabled per subport */
      char basic_pid[25];    /* 179 */
      uint8_t oui[3];        /* 204 */
      uint8_t reserved207;
    };
  };
  uint32_t hw_version;   /* 208 */
  uint32_t vendor_data_present; /* 212: the vendor text is shown, else the firmware text */
  char date_code[8];     /* 216 */
  uint8_t reserved224[8];
  uint32_t version;      /* 232: one value, or a low byte and a second byte; the module firmware version */
  uint8_t reserved236[12];
  uint32_t format;       /* 248: not 0 when the version word is one value */
  uint8_t reserved252[4];
  uint32_t kind;         /* 256: 3 in the second block selects it */
  uint8_t reserved260[4];
  uint8_t code;          /* 264: chooses among hardware types */
  uint8_t reserved265[3];
  float max_power;       /* 268: what the module may draw (the power budget) */
} hw_id_block;
#ifdef __cplusplus
#define OPTICS_HWID_ASSERT(field, off) static_assert(offsetof(hw_id_block, field) == (off), #field)
OPTICS_HWID_ASSERT(revision, 0x15);
OPTICS_HWID_ASSERT(vid, 0x1c);
OPTICS_HWID_ASSERT(pid, 0x25);
OPTICS_HWID_ASSERT(type_valid, 0x50);
OPTICS_HWID_ASSERT(adapter_type, 0x54);
OPTICS_HWID_ASSERT(part_number, 0x81);
OPTICS_HWID_ASSERT(serial, 0x96);
OPTICS_HWID_ASSERT(fec_cache, 0xab);
OPTICS_HWID_ASSERT(basic_pid, 0xb3);
OPTICS_HWID_ASSERT(oui, 0xcc);
OPTICS_HWID_ASSERT(vendor_data_present, 0xd4);
OPTICS_HWID_ASSERT(date_code, 0xd8);
OPTICS_HWID_ASSERT(version, 0xe8);
OPTICS_HWID_ASSERT(kind, 0x100);
OPTICS_HWID_ASSERT(max_power, 0x10c);
#undef OPTICS_HWID_ASSERT
#endif
#define OPTICS_HW_ID_KIND_SECOND 3

/* A PHY temperature sensor named by the line-card description, indexed by PHY number. */
typedef struct optics_phy_temp_sensor {
  char name[OPTICS_INV_PHY_NAME_SIZE];
  uint32_t phy;
  morl_eid eid;
  uint32_t valid;
  uint8_t reserved[12];
} optics_phy_temp_sensor;
/* A port's lane serdes and FEC settings (64 bytes). */
typedef struct optics_lane_settings {
  uint32_t pre, main, post, driver, pre2, post2, post3, dfe, lp_dfe, br_dfe;
  uint32_t reserved[6];
} optics_lane_settings;

#define OPTICS_AN_INFO_SIZE 16
#define OPTICS_TYPE_STR_SIZE 64
#define OPTICS_FW_ERR_STR_SIZE 500 /* the longest platform CDB text kept for a progress query */

typedef struct optics_ctx {
  uint8_t port;
  uint32_t state;
  uint32_t speed;
  uint32_t bo_type;
  uint32_t breakout_in_progress; /* mirrored in ea_shmem[port] */
  uint32_t optics_type;
  uint32_t optics_type_word;
  char optics_type_str[OPTICS_TYPE_STR_SIZE];
  uint32_t position;
  uint32_t if_speed;
  optics_pd_fn pd_port_ops[OPTICS_NUM_PORT_OPS];
  optics_pd_fn pd_port_ops_saved[OPTICS_NUM_PORT_OPS];
  uint32_t is_coherent_optics;
  optics_pd_fn pd_port_ext_ops[OPTICS_NUM_PORT_EXT_OPS];
  optics_pd_fn pd_port_ext_ops_saved[OPTICS_NUM_PORT_EXT_OPS];
  uint32_t ifhandles[OPTICS_MAX_IFH];
  uint8_t ifh_count;
  uint32_t pd_port_word;        /* port block word at 484 */
  uint32_t nominal_speed;
  uint32_t default_bo_type;
  uint32_t inuse_speed;
  uint8_t hw_info[OPTICS_HW_INFO_SIZE];
  uint8_t hw_info2[OPTICS_HW_INFO_SIZE];
  uint8_t an_info[OPTICS_AN_INFO_SIZE];
  uint32_t fec_enable;
  uint32_t lane_words[3];
  uint32_t fec_supported;
  uint32_t fec_type;
  uint32_t more_lane_words[3];
  struct Optics_Ctrl_ctx *controller;
  port_op_req *op_list;
  optics_pfm_alarm_flag *alarm_flags; /* 407 entries in the restart data block */
  uint32_t fw_upgrade_in_progress;
  uint32_t optics_type_ext;
  uint8_t hw_info_flag;         /* 1 at start */
  uint32_t speed_override_valid;
  uint32_t speed_override;
  uint32_t port_mode;
  optics_port_restart_rec *restart_rec;
  struct optics_coh_cfg *coh_cfg; /* coherent records (optics_coh_records.h) */
  struct optics_dsp_cfg *dsp_cfg;
  uint32_t pd_port_type;
  uint8_t skip_intf_create;
  uint8_t skip_intf_create2;
  uint32_t config_speed;
  uint32_t is_speed_changed;
  uint32_t hw_info_applied;     /* 1 at start */
  uint8_t default_autoneg;
  uint32_t media_type;
  uint32_t media_type_word;
  void *media_type_sysdb_batch;
  struct optics_hw_status *hw_status;
  uint32_t fw_download_state;
  uint64_t fw_thread_id;
  uint32_t port_mode_recreate_bo;
  char fw_err_str[OPTICS_FW_ERR_STR_SIZE];
  uint32_t xcvr_disable_pending;
  uint64_t chkpt_port_objid;
  uint64_t chkpt_hw_sts_objid;
  uint64_t chkpt_dsp_cfg_objid;
  uint64_t chkpt_coh_cfg_objid;
  uint64_t chkpt_fec_objid[8];
  uint32_t port_mode_skip_intf;
  uint32_t coherent_word;
  uint32_t fan_ctrl_temp;
  uint8_t fan_ctrl_value;
  uint32_t op_type;
  uint32_t display_power_mw;
  uint32_t pd_global_word;      /* output word at 897,176 */
  pthread_mutex_t hw_status_lock; /* error-checking; guards hw_status */
  uint8_t pd_skip_port;
  uint32_t unknown_type;
  float hw_readings[OPTICS_PD_HW_READINGS]; /* the last twenty readings the capability block was filled from */
  uint32_t dsp_present;          /* the port carries a coherent DSP layer */
  uint32_t is_host_pm_supported; /* the PCS-client alarm words are mapped to faults */
  /* ---- Inventory: entity ids from the line-card and module descriptions, registration state ---- */
  inv_eid eid_400g;
  inv_eid eid_800g;
  inv_eid eid_200g;
  inv_eid eid_100g;
  inv_eid eid_40g;
  inv_eid eid_10g;
  inv_eid eid_25g;
  inv_eid eid_50g;
  inv_eid bo_eid_10g[4];
  inv_eid bo_eid_25g[4];
  inv_eid bo_eid_50g[2];
  inv_eid bo_eid_100g[8];
  inv_eid bo_eid_200g[2];
  inv_eid bo_eid_400g[2];
  inv_eid eid_1g;
  inv_eid eid_optical_channel;
  uint32_t default_speed;        /* kbit/s, the platform's default speed of the port */
  uint32_t logical_slot;
  morl_eid container_eid;        /* the cage */
  uint32_t container_registered; /* the inventory accepted the cage */
  morl_eid module_eid;
  morl_eid idprom_eid;
  morl_eid voltage_eid;
  morl_eid temp_eid;
  morl_eid bias_eid[OPTICS_INV_LANE_EIDS];
  morl_eid power_eid[OPTICS_INV_LANE_EIDS];
  morl_eid ext_param_eid[OPTICS_INV_EXT_EIDS];
  uint32_t first_party;          /* the module comes from the system's own maker */
  uint8_t speed_cap;
  uint32_t eid_names_set;
  uint8_t hw_rev_minor;          /* module hardware revision */
  uint8_t hw_rev_major;
  uint32_t eid_breakout_type;    /* breakout under which the entity names were last set */
  uint8_t fips;                  /* written by the configuration code; its completion handler clears it */
  uint32_t ptah_poll_count;      /* good alarm polls since the last environment poll */
  uint8_t hw_info_path;          /* the laser goes through the write-hardware-info operation */
  /* ---- Environment poller ---- */
  pthread_mutex_t dom_lock;      /* the sensor record and the EEPROM check; zeroed memory is a ready mutex */
  uint32_t lane_mode_override;   /* 0: the lane-mode byte decides the sensor lane count */
  uint8_t lane_mode;
  uint32_t temp_offset_enable;   /* the reported temperature carries a fan threshold */
  uint8_t temp_offset;
  uint32_t periodic_enable;      /* port block word at 516 */
  /* ---- Configuration: breakout, speed and port-mode bookkeeping; platform values the start-up leaves 0 ---- */
  uint32_t prev_bo_type;
  uint32_t bo_cli_type;          /* 0 none, 1 the "breakout" leaf, 2 "Xponder/xponder" */
  uint8_t speed_applied;
  uint8_t end_of_group;
  uint8_t deleted_in_mode;
  uint8_t not_in_service;
  uint8_t reinit_before_bo;
  uint8_t sim_speed_chg;
  uint32_t sim_speed;
  uint32_t prev_optics_type;
  uint32_t cap_400g_800g;        /* the port has the capabilities of a 400G or 800G default speed */
  uint8_t oir_disabled;
  uint8_t oir_dirty;
  uint8_t lane_attr[8];
  uint8_t lane_attr_default;
  uint8_t lane_fec[8];
  optics_lane_settings lane_settings;
  uint32_t line_fec;
  uint32_t fec_kind;
  uint32_t cr_mode;
  uint8_t cr_mode_override;
  uint8_t an_enable;
  uint32_t speed_query_flags;    /* nonzero allows the speed query of the port properties */
  uint32_t host_lane_data;       /* 0: the port has no host-lane data */
  uint32_t npu_host_tx_reset_retry;
  /* ---- Module firmware upgrade ---- */
  uint64_t fw_poll_thread_id;    /* the download poller of the running upgrade */
  uint32_t fw_poll_stop;         /* the upgrade thread asks its poller to end (it then joins it) */
  uint32_t fw_upgrade_by_fpd;    /* the FPD upgrade started the running upgrade: report its outcome there */
} optics_ctx;

typedef struct Optics_Ctrl_ctx {
  uint8_t idx;
  uint8_t num_phys;
  optics_pd_fn pd_ctrl_ops[OPTICS_NUM_CTRL_OPS];
  optics_pd_fn pd_ctrl_ops_saved[OPTICS_NUM_CTRL_OPS];
  uint8_t num_ports;
  uint8_t start_port;
  uint32_t ctrl_word;           /* controller block word at 4 */
  optics_ctx optics[OPTICS_MAX_PORTS];
  optics_phy_ctx phy[OPTICS_MAX_PHYS];
  struct optics_card_ctx *card;
  uint32_t use_port_threads;
  uint32_t early_port_cfg;
  uint32_t present;
  uint32_t init_done;
  uint32_t board_type;
  uint8_t has_sfp_plus;
  uint8_t has_sfp_28;
  uint8_t has_sfp_56;
  uint8_t has_qsfp_28;
  uint8_t has_qsfp_dd;
  uint32_t ctrl_word2;          /* controller block word at 56,040 */
  uint32_t qdd_fw_upgrade_support;
  uint64_t chkpt_ctrl_objid;
  uint64_t chkpt_presence_objid;
  uint32_t power_budget_feature_enabled;
  uint32_t quad_speed[OPTICS_MAX_QUADS];
  uint8_t pol_factor;
  uint64_t op_pending[3];
  uint32_t flex_config_supported;
  /* ---- Inventory ---- */
  uint32_t pi_hw_type;
  uint32_t pd_hw_type;
  void *inv_parser_handle; /* the open line-card description, kept for the later queries */
  uint32_t num_led_eids;
  morl_eid led_eid[OPTICS_MAX_PORTS];
  optics_phy_temp_sensor phy_temp_sensor[OPTICS_MAX_PHYS];
  /* ---- Pluggable boards ---- */
  uint32_t pm_engine_started; /* the board's insertion started a PM engine (and its test events) for it */
} Optics_Ctrl_ctx;

#define OPTICS_CARD_NAME_SIZE 21

typedef struct optics_card_ctx {
  uint32_t idx;
  uint32_t present;
  uint32_t rack;
  uint32_t slot;
  uint32_t nodeid;
  uint32_t board_type;
  char card_name[OPTICS_CARD_NAME_SIZE];
  uint32_t board_rev;
  uint8_t num_controllers;
  Optics_Ctrl_ctx controller[OPTICS_MAX_CTRL];
  uint8_t ctrl_order[OPTICS_MAX_CTRL];
  struct optics_driver_ctx *driver_ctx;
  optics_pd_fn card_ops[OPTICS_NUM_CARD_OPS]; /* card operation n at [n - 1] */
  uint32_t card_words[3];
  optics_restart_card_slice *restart_slice;
  uint32_t driver_state;
  optics_pd_fn card_ops2[OPTICS_NUM_CARD_OPS2]; /* card operations 26, 27 */
  uint32_t alarm_pm_ready;
  uint32_t pending_cfg_count;
  void (*deferred_init)(uint32_t card_idx); /* optics_card_controllers_init, when deferred */
  inv_eid card_container_eid;        /* the card's container entity id, for fault entities */
  uint32_t card_container_eid_valid; /* non-zero: card_container_eid is used */
  void *lc_desc_handle; /* the card's line-card description handle (board_rev is the revision word) */
  void *ptah_evm; /* the alarm library's and the PM engine's event managers of this card, each run by its thread */
  void *pm_evm;
  struct sysdb_binding *quad_bind; /* configuration bindings of the card's quad and flex-group items */
  struct sysdb_binding *flex_bind;
} optics_card_ctx;

/* The card revision word: hardware minor version in the low half, major in the high half. */
#define OPTICS_CARD_HW_MINOR(card) ((uint32_t)((card)->board_rev & 0xffffu))
#define OPTICS_CARD_HW_MAJOR(card) ((uint32_t)((card)->board_rev >> 16))

#define OPTICS_NODE_NAME_SIZE 32

typedef struct optics_driver_ctx {
  uint8_t num_cards;
  optics_card_ctx card[OPTICS_MAX_CARDS];
  uint32_t initialized;
  ctrace_handle_t trace[OPTICS_NUM_TRACE];
  void *evh;
  event_context_t main_evblock;
  void *admin_state_evh;
  event_context_t admin_evblock;
  uint32_t nodeid;
  char node_name[OPTICS_NODE_NAME_SIZE];
  uint32_t rack;
  uint32_t slot;
  uint32_t instance_valid;
  uint32_t instance;
  uint32_t opt_c;
  uint16_t opt_M;
  uint16_t opt_m;
  uint64_t opt_p;
  /* Platform words of the output record read by the configuration, inventory and sensor code (same names as
   * there). */
  uint32_t bandwidth_check;
  uint32_t serdes_sharing;
  uint32_t xcvr_disable_supported;
  uint32_t non_strict_400g;
  uint32_t pending_breakout;
  uint32_t port_mode_sync_wait;
  uint32_t platform_fault;
  uint32_t hw_type_gen;
  uint64_t dom_tick[2];         /* output at 897,152: environment tick, seconds and nanoseconds (0, 0: default) */
  uint32_t coh_support[2];      /* output at 897,168 and 897,172 */
  void *inv_area;               /* inventory state of its own code (the FPD devices are the FPD code's: optics_fpd.h) */
  uint32_t pd_reload;
  uint32_t use_admin_evm;
  uint32_t restart_flag;
  uint32_t ctrl_init_pending;
  optics_restart_data *restart_data;
  uint32_t no_default_2x100;
  uint32_t ha_old_role;
  uint32_t ha_role;
  uint8_t delete_coalescing;
  uint32_t pd_shmem_size;
  void *pd_shmem;
  uint32_t defer_ctrl_init;
  uint32_t post_fo_pending;
  uint32_t breakout_bulk_cfg_in_progress;
  uint8_t *ea_shmem; /* 128 bytes: breakout-in-progress flag per port number */
  /* ---- Inventory ---- */
  uint64_t cpmi_handle;     /* written once by the inventory thread */
  uint8_t cpmi_connected;   /* written only on the inventory thread */
  uint32_t lc_eid_by_name;  /* line-card entity ids are matched by their names */
  uint32_t port_speed_cap;  /* port speeds are capped at the default speed */
  /* ---- Environment ---- */
  uint32_t lane_mode_per_port; /* output word 20: ports report their lane modes */
  /* ---- Configuration ---- */
  void *cfg_evm;                     /* where the configuration database calls the handlers */
  struct sysdb_binding *sysdb_if_bind; /* the interface binding and its last registration */
  uint32_t sysdb_if_reg_id;
  uint32_t fan_ctrl_offset;          /* subtracted from a module's temperature excess by the sensor reports */
} optics_driver_ctx;

#ifdef __cplusplus
static_assert(sizeof(hw_id_block) == OPTICS_HW_INFO_SIZE && offsetof(hw_id_block, revision) == 21 &&
                  offsetof(hw_id_block, vid) == 28 && offsetof(hw_id_block, pid) == 37 &&
                  offsetof(hw_id_block, text62) == 62 && offsetof(hw_id_block, part_number) == 129 &&
                  offsetof(hw_id_block, serial) == 150 && offsetof(hw_id_block, hw_version) == 208 &&
                  offsetof(hw_id_block, version) == 232 && offsetof(hw_id_block, format) == 248 &&
                  offsetof(hw_id_block, kind) == 256 && offsetof(hw_id_block, code) == 264,
              "module identity block");
static_assert(sizeof(optics_phy_temp_sensor) == 192 && offsetof(optics_phy_temp_sensor, phy) == 128 &&
                  offsetof(optics_phy_temp_sensor, eid) == 136 && offsetof(optics_phy_temp_sensor, valid) == 176,
              "PHY temperature sensor record");
static_assert(offsetof(optics_ctx, eid_optical_channel) - offsetof(optics_ctx, eid_400g) ==
                  (OPTICS_INV_PORT_EIDS - 1) * sizeof(inv_eid),
              "the port's entity-id table is 32 consecutive ids");
#endif

/* ---- Lookups over the records ---- */

/* Room of the program's short name, its terminating zero included. */
#define OPTICS_PROG_NAME_MAX 64
/* The program's short name (after the last '/'), as the command line gave it: it names the fault manager's client,
 * the traces and the coherent libraries' clients; "opticsmgr" until the command line is read. */
const char *optics_prog_short_name(void);
/* Keeps the name, cut to OPTICS_PROG_NAME_MAX - 1 characters (the command line refuses longer ones first). */
void optics_prog_short_name_set(const char *name);

optics_driver_ctx *optics_get_driver_ctx(void);
/* The same record; the argument is ignored (inventory and FPD code call this one). */
optics_driver_ctx *optics_get_driver_ctx_arg(uint32_t unused);

/* Index of the first present card (0..7) whose slot is the key's slot half, or -1. */
int optics_get_card_idx_by_slot(optics_pd_ctrl_id key);

/* PD callback: writes the port's bo_type and port_mode; leaves them alone for an unknown slot or a controller or
 * port outside the records. */
void optics_get_port_bo_and_mode(optics_pd_ctrl_id key, uint32_t port, uint32_t *bo_type, uint32_t *port_mode);

/* PD callback: 10,000,000 when the quad's code is 2, 25,000,000 otherwise (kbit/s); 22 for an unknown slot or a
 * controller or quad outside the records. */
uint32_t optics_get_quad_port_speed(optics_pd_ctrl_id key, uint32_t port, uint32_t quad);

/* True when the port is not registered with inventory (pd_port_type 11). */
int optics_port_skip_inv_registration(const optics_ctx *port);

/* Text of a driver state ("UNKNOWN" for a value out of range). */
const char *optics_driver_state_str(uint32_t state);
/* Verification name of a breakout type, or NULL when it has none. */
const char *optics_bo_type_verify_name(uint32_t bo_type);

/* A port's module firmware download state, which an upgrade's worker writes while others read it (atomic); 0 for
 * NULL. */
uint32_t optics_fw_download_state_get(const optics_ctx *port);

/* Records by index: NULL for an index outside the records. */
optics_card_ctx *optics_card_by_idx(int card_idx);
Optics_Ctrl_ctx *optics_ctrl_by_idx(int card_idx, uint32_t ctrl_idx);
optics_ctx *optics_port_by_idx(int card_idx, uint32_t ctrl_idx, uint32_t port);

/* The port's module state machine: the only writer of `state`. Takes the event's transition when the table allows
 * it from the port's state (one trace line) and answers 0; a refused event changes nothing and answers 22. */
int port_event(optics_ctx *port, optics_port_event event);
/* The restore event that brings a port to `state` (a state a checkpoint record or the active manager sends);
 * OPTICS_PORT_EV_COUNT for a value that is no state. */
optics_port_event optics_port_restore_event(uint32_t state);
/* Names of states and events ("UNKNOWN" out of range). */
const char *optics_port_state_name(uint32_t state);
const char *optics_port_event_name(uint32_t event);

/* The PD key of a controller of a card. */
optics_pd_ctrl_id optics_pd_key(const optics_card_ctx *card, uint32_t ctrl_idx);

/* Trace into one of the eight buffers (a buffer not yet open is skipped). */
void optics_trace(optics_trace_buf buf, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
#define OPTICS_TRACE(...) \
  hostos::trace_text(optics_get_driver_ctx()->trace[OPTICS_TRACE_MAIN], OPTICS_TRACE_MAIN, __VA_ARGS__)
#define OPTICS_TRACE_ERROR(...) \
  hostos::trace_text(optics_get_driver_ctx()->trace[OPTICS_TRACE_ERR], OPTICS_TRACE_ERR, __VA_ARGS__)

/* ---- Restart shared memory ---- */

/* Restart marker value ("SCITPO" little-endian). */
#define OPTICS_RESTART_MAGIC 0x4f5054494353ULL
#define OPTICS_SHMEM_NAME_FMT "/dev/optics_%d_shmem"
#define OPTICS_EA_SHMEM_NAME_FMT "/dev/optics_%d_ea_shmem"

int optics_shmem_open_or_create(const char *name, size_t length, int *fd_out, void **map_out, int *created_out);
int optics_shmem_init(void);
void optics_shmem_delete(void);
/* 1 when optics_shmem_init found a segment of ours damaged (empty, of the wrong size, unmappable, a header that
 * is not this layout's or fails its check, or a marker holding neither 0 nor the marker): moved aside as
 * "<segment>.damaged" (else removed) or overwritten, made afresh, and the start counted a first start; 0
 * otherwise. */
int optics_shmem_damaged(void);
/* A clean stop's removal of the EA segment: unmapped and removed by name (the marker goes with
 * optics_shmem_delete). */
void optics_shmem_remove_ea(void);
/* Unmaps both segments, closes the marker's descriptor and releases the restart data block; the segments stay. */
void optics_shmem_release_local(void);
/* Zeroes the driver records as at process start (nothing is freed). */
void optics_driver_ctx_reset_records(void);

/* ---- Workers ---- */

/* One pool of workers for the jobs that block for long (module firmware upgrades, SPI flash operations), instead
 * of a thread per job: jobs run in posting order on at most OPTICS_WORKERS_MAX workers; a worker starts when a job
 * finds none free and fewer running, and then stays, idle between jobs, until the stop. optics_work_post answers 0,
 * or the thread start's code when no worker runs and none could be started (the job is dropped; the caller handles
 * it as not started). optics_workers_stop waits for every queued and running job and ends and joins every worker
 * (the next job starts them again): run it after optics_main_thread_stop, so that no job waits for the main thread.
 * optics_workers_running counts the workers alive, busy or idle. */
#define OPTICS_WORKERS_MAX 4
int optics_work_post(void (*fn)(void *arg), void *arg);
/* A job its starter waits for, in place of a thread it would join: optics_work_start queues it and answers 0, or
 * the thread start's code when it needed a worker and none could be started (nothing is queued: the caller runs
 * or refuses the job as it would a thread that did not start). optics_work_wait returns once the job has run; a
 * job no worker has taken yet runs on the waiter's thread. Every started ticket is waited for before its storage
 * goes. */
typedef struct optics_work_ticket {
  void *(*fn)(void *arg);
  void *arg;
  uint32_t stage; /* the pool's: queued, running, done */
} optics_work_ticket;
int optics_work_start(optics_work_ticket *ticket, void *(*fn)(void *arg), void *arg);
/* The same for a job that must run alongside its starter (the poller of the starter's own long call): it goes
 * ahead of the queue with a worker of its own, up to 2 x OPTICS_WORKERS_MAX workers; refused (EAGAIN beyond that,
 * or the thread start's code) otherwise. */
int optics_work_start_now(optics_work_ticket *ticket, void *(*fn)(void *arg), void *arg);
/* The same for a job that spends its time waiting on a module (a status read that polls for an admin
 * notification): such jobs overlap up to OPTICS_DEVICE_WORKERS_MAX workers, because their waits cost no CPU; the
 * bound keeps a full card from becoming a thread per port. */
#define OPTICS_DEVICE_WORKERS_MAX 512
int optics_work_start_device(optics_work_ticket *ticket, void *(*fn)(void *arg), void *arg);
void optics_work_wait(optics_work_ticket *ticket);
void optics_workers_stop(void);
uint32_t optics_workers_running(void);

#ifdef __cplusplus
}
#endif

#endif
