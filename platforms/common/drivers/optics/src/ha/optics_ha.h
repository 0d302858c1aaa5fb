/* What the HA part offers the others: the checkpoint tables, their writes and their restore; the standby's rack
 * client to the active instance; the standby's vectors. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "hostos/chkpt/chkpt.h"
#include "hostos/optics_srv/optics_srv.h"
#include "optics_core.h"

/* The optics manager's checkpoint tables: "HA" mirrors port, controller and platform-layer state to the standby
 * manager, "Restart" keeps the fault flags and restart data the manager needs after a process restart.
 *
 * Records are persisted state: the layouts below are binding byte for byte (little-endian, packed). Writers
 * return 0 or the checkpoint service's code (22 for bad input); a writer of a table that is not registered, or an
 * HA writer while the manager is not active, writes nothing and returns 0. Readers return 22 when the table is
 * not registered or the record was never written. */
#ifdef __cplusplus
extern "C" {
#endif

struct optics_ctx;
struct Optics_Ctrl_ctx;
struct optics_card_ctx;
struct optics_pfm_alarm_flag;

/* Table numbers. */
#define OPTICS_CHKPT_TBL_RESTART 1
#define OPTICS_CHKPT_TBL_HA 2
/* Size values handed to the service at registration. */
#define OPTICS_CHKPT_RESTART_SIZE_VALUE 6172
#define OPTICS_CHKPT_HA_SIZE_VALUE 417

/* Retry interval of handler registration while the service is not ready. */
#define OPTICS_CHKPT_RETRY_MS 500

/* HA record types. */
enum optics_chkpt_ha_type {
  HA_TYPE_CTRLR = 0,
  HA_TYPE_PORT = 1,
  HA_TYPE_PORT_HW_STS = 2,
  HA_TYPE_SUBPORT = 3,
  HA_TYPE_DSP_CFG = 4,
  HA_TYPE_COH_CFG = 5,
  HA_TYPE_PORT_PRESENCE = 6,
  HA_TYPE_FEC_ENABLED = 7,
  HA_TYPE_PD_DATA = 8,
  HA_TYPE_MAX = 8
};

/* Restart record types. */
enum optics_chkpt_restart_type {
  RESTART_TYPE_PFM_ALARM = 0,
  RESTART_TYPE_PFM_PHY_ALARM = 1,
  RESTART_TYPE_SHMEM_DATA = 2,
  RESTART_TYPE_CARD_DATA = 3,
  RESTART_TYPE_MAX = 3
};

/* Record sizes, header included. */
#define OPTICS_CHKPT_HA_HDR_SZ 16
#define OPTICS_CHKPT_HA_CTRLR_SZ 18
#define OPTICS_CHKPT_HA_PORT_SZ 746
#define OPTICS_CHKPT_HA_PORT_HW_STS_SZ 2168
#define OPTICS_CHKPT_HA_SUBPORT_SZ 16
#define OPTICS_CHKPT_HA_DSP_CFG_SZ 364
#define OPTICS_CHKPT_HA_COH_CFG_SZ 204
#define OPTICS_CHKPT_HA_PORT_PRESENCE_SZ 48
#define OPTICS_CHKPT_HA_FEC_ENABLED_SZ 41
#define OPTICS_CHKPT_HA_PD_DATA_SZ 4068
#define OPTICS_CHKPT_RESTART_HDR_SZ 22
#define OPTICS_CHKPT_RESTART_PFM_ALARM_SZ 31
#define OPTICS_CHKPT_RESTART_PFM_PHY_ALARM_SZ 31
#define OPTICS_CHKPT_RESTART_SHMEM_DATA_SZ 288
#define OPTICS_CHKPT_RESTART_CARD_DATA_SZ 27

/* One chunk of the platform layer's shared data buffer per PD DATA record; the chunk index is 8 bits. */
#define PD_DATA_SZ 4052
#define OPTICS_CHKPT_PD_MAX_CHUNKS 256
#define OPTICS_CHKPT_PD_MAX_BYTES (PD_DATA_SZ * OPTICS_CHKPT_PD_MAX_CHUNKS)

#define OPTICS_CHKPT_MAX_SUBPORT 8
#define OPTICS_CHKPT_HW_STS_SZ 2152
#define OPTICS_CHKPT_DSP_CFG_SZ 160
#define OPTICS_CHKPT_COH_BLOCK_SZ 188
#define OPTICS_CHKPT_COH_CFG_SZ 188
#define OPTICS_CHKPT_FEC_DATA_SZ 24
#define OPTICS_CHKPT_SHMEM_DATA_SZ 256

#pragma pack(push, 1)

typedef struct optics_chkpt_ha_hdr {
  uint32_t type;
  uint8_t idx;      /* card index; PD DATA: chunk index */
  uint8_t ctrl;
  uint8_t port;
  uint8_t subport;  /* FEC ENABLED only */
  uint64_t objid;
} optics_chkpt_ha_hdr;

typedef struct optics_chkpt_ha_ctrl_rec {
  optics_chkpt_ha_hdr hdr;
  uint8_t init_done;
  uint8_t present;
} optics_chkpt_ha_ctrl_rec;

typedef struct optics_chkpt_ha_port_rec {
  optics_chkpt_ha_hdr hdr;
  uint32_t state;
  uint32_t speed;
  uint32_t bo_type;
  uint32_t optics_type;
  uint32_t optics_type_word;
  char optics_type_str[64];
  uint32_t if_speed;
  uint32_t is_coherent_optics;
  uint32_t ifhandles[9];
  uint8_t ifh_count;
  uint32_t inuse_speed;
  uint32_t optics_type_ext;
  uint32_t speed_override_valid;
  uint32_t speed_override;
  uint32_t port_mode;
  uint32_t media_type;
  uint32_t media_type_word;
  uint64_t media_type_sysdb_batch;  /* meaningful only in the writing process */
  uint32_t fw_download_state;
  uint8_t hw_info[272];
  uint8_t hw_info2[272];
  uint32_t pd_optics_speed;   /* port operation 13 */
  uint32_t pd_default_speed;  /* port operation 12 */
  uint32_t op_type;
  uint32_t breakout_in_progress;
  uint8_t unknown_type;
} optics_chkpt_ha_port_rec;

typedef struct optics_chkpt_ha_hw_sts_rec {
  optics_chkpt_ha_hdr hdr;
  uint8_t hw_status[OPTICS_CHKPT_HW_STS_SZ];
} optics_chkpt_ha_hw_sts_rec;

typedef struct optics_chkpt_ha_dsp_cfg_rec {
  optics_chkpt_ha_hdr hdr;
  uint8_t dsp_cfg[OPTICS_CHKPT_DSP_CFG_SZ];  /* bytes 152..159: the writer's block pointer, a marker only */
  uint8_t coh_block[OPTICS_CHKPT_COH_BLOCK_SZ];
} optics_chkpt_ha_dsp_cfg_rec;

typedef struct optics_chkpt_ha_coh_cfg_rec {
  optics_chkpt_ha_hdr hdr;
  uint8_t coh_cfg[OPTICS_CHKPT_COH_CFG_SZ];
} optics_chkpt_ha_coh_cfg_rec;

typedef struct optics_chkpt_ha_presence_rec {
  optics_chkpt_ha_hdr hdr;
  uint64_t presence[3];
  uint8_t reserved[8];
} optics_chkpt_ha_presence_rec;

typedef struct optics_chkpt_ha_fec_rec {
  optics_chkpt_ha_hdr hdr;
  uint8_t fec_enabled;
  uint8_t fec_data[OPTICS_CHKPT_FEC_DATA_SZ];
} optics_chkpt_ha_fec_rec;

typedef struct optics_chkpt_ha_pd_data_rec {
  optics_chkpt_ha_hdr hdr;
  uint8_t data[PD_DATA_SZ];
} optics_chkpt_ha_pd_data_rec;

typedef struct optics_chkpt_restart_hdr {
  uint32_t type;
  uint8_t idx;
  uint8_t ctrl;
  uint32_t inst;   /* port number, or PHY index */
  uint32_t alarm;
  uint64_t objid;
} optics_chkpt_restart_hdr;

typedef struct optics_chkpt_restart_alarm_rec {
  optics_chkpt_restart_hdr hdr;
  uint8_t declared;
  uint64_t timestamp;
} optics_chkpt_restart_alarm_rec;

typedef struct optics_chkpt_restart_shmem_rec {
  optics_chkpt_restart_hdr hdr;
  uint8_t shmem_data[OPTICS_CHKPT_SHMEM_DATA_SZ];
  uint8_t transceiver_disable;
  uint32_t old_speed;
  uint32_t new_speed;
  uint8_t power_budget_granted;
} optics_chkpt_restart_shmem_rec;

typedef struct optics_chkpt_restart_card_rec {
  optics_chkpt_restart_hdr hdr;
  uint8_t fips_post_config_applied;
  uint32_t default_phy_mode;
} optics_chkpt_restart_card_rec;

#pragma pack(pop)

/* Table handles (0: not registered) and whether the active registration has completed. */
extern chkpt_handle_t chkpt_restart_tbl;
extern chkpt_handle_t chkpt_ha_tbl;
extern int chkpt_init_done;

/* Keys. HA: type << 24 | card << 19 | controller << 15 | port << 8 | subport << 4; PD DATA: 8 << 24 | chunk.
 * Restart: type << 25 | card << 20 | controller << 16 | instance << 9 | alarm. */
uint32_t optics_chkpt_ha_key(uint32_t type, uint32_t card, uint32_t ctrl, uint32_t port, uint32_t subport);
uint32_t optics_chkpt_pd_key(uint32_t chunk);
uint32_t optics_chkpt_restart_key(uint32_t type, uint32_t card, uint32_t ctrl, uint32_t inst, uint32_t alarm);

/* Trace names of the types ("INVALID HA TYPE", "INVALID RESTART TYPE" out of range) and record sizes (0 out of
 * range). */
const char *optics_chkpt_ha_type_str(uint32_t type);
const char *optics_chkpt_restart_type_str(uint32_t type);
uint32_t optics_chkpt_ha_rec_size(uint32_t type);
uint32_t optics_chkpt_restart_rec_size(uint32_t type);

/* Registration of both tables (active) or of their handlers (standby); see the source for the steps. */
int optics_chkpt_init(void);
int optics_chkpt_register_table(uint32_t table, uint32_t size_value, chkpt_handle_t *handle);
/* Releases both tables. */
int optics_chkpt_unregister(void);

/* Common writers: rec starts with its header, its size is its type's. */
int optics_chkpt_ha_save(void *rec, int by_key);
int optics_chkpt_restart_save(void *rec);

/* HA writers. */
int optics_chkpt_save_ctrl(struct Optics_Ctrl_ctx *ctrl);
/* Inside a port batch on its thread: the port is only marked (0), and written once at the batch's end. */
int optics_chkpt_save_port(struct optics_ctx *port);
/* A port batch on the calling thread (they nest): an operation that saves its ports, often the same port
 * several times, writes each port's record once, with what the port holds when the outermost batch ends. Each
 * record is still written whole (a crash leaves the record before or after, never a mix); what a crash in the
 * middle of the operation loses is the operation's own saves not yet written. */
void optics_chkpt_port_batch_begin(void);
void optics_chkpt_port_batch_end(void);
int optics_chkpt_save_port_hw_sts(struct optics_ctx *port, const void *hw_status /* 2,152 bytes */);
int optics_chkpt_save_coh_cfg(struct optics_ctx *port);
int optics_chkpt_save_dsp_cfg(struct optics_ctx *port);
int optics_chkpt_save_port_presence(struct Optics_Ctrl_ctx *ctrl, const uint64_t presence[3]);
int optics_chkpt_save_fec_enabled(struct optics_ctx *port, uint8_t subport, uint8_t fec_enabled,
                                  const void *fec_data /* 24 bytes */);
/* The platform layer's shared data buffer, in PD_DATA_SZ chunks (the platform-layer callback at input offset
 * 80). A buffer of more than OPTICS_CHKPT_PD_MAX_CHUNKS chunks is refused with 22 and nothing is written. */
int optics_chkpt_save_pd_data(void);

/* Restart writers. */
int optics_chkpt_save_pfm_alarm(uint8_t card, uint8_t ctrl, uint32_t inst, uint32_t alarm,
                                struct optics_pfm_alarm_flag *flag, int port_alarm);
int optics_chkpt_save_port_restart_data(struct optics_ctx *port);
/* Stores the power-budget grant in the port's restart record and checkpoints it. */
void optics_set_port_power_granted(struct optics_ctx *port, uint8_t granted);
int optics_chkpt_save_card_data(struct optics_card_ctx *card);
int optics_chkpt_restart_delete(uint64_t objid);

/* Readers for the standby port operations. port_addr: low 32 bits card index, high 32 bits controller index. The
 * buffer holds the whole record of its type. */
int optics_chkpt_get_port_hw_sts(uint64_t port_addr, uint32_t port, void *buf /* 2,168 bytes */);
int optics_chkpt_get_port(uint64_t port_addr, uint32_t port, void *buf /* 746 bytes */);
int optics_chkpt_get_port_presence(uint64_t port_addr, uint32_t unused, void *buf /* 48 bytes */);
int optics_chkpt_get_fec_enabled(uint64_t port_addr, uint32_t port, uint8_t subport, void *buf /* 41 bytes */);

/* Reading the tables back (initial and new data on the standby, restore after a restart). */
int optics_chkpt_idt_cb(uint32_t table, uint32_t value, chkpt_handle_t handle);
int optics_chkpt_ndt_cb(chkpt_ndt_info_t *info);
int optics_chkpt_restore_table(chkpt_handle_t *handle);
/* One record back: key checked against the records' limits (22), object id to its owner; copy: its data too. */
int optics_chkpt_ha_restore(uint32_t key, uint64_t objid, const void *data, int copy);
int optics_chkpt_restart_restore(uint32_t key, uint64_t objid, const void *data, int copy);

/* Raises STANDBY_DATA_SYNC with the error code and its text (a failed initial transfer). */
void optics_chkpt_sync_failed(int code, const char *text);

/* Forgets the handles and the init flag (tests start again in the same process). */
void optics_chkpt_reset(void);

#ifdef __cplusplus
}

static_assert(sizeof(optics_chkpt_ha_hdr) == OPTICS_CHKPT_HA_HDR_SZ, "HA header");
static_assert(sizeof(optics_chkpt_ha_ctrl_rec) == OPTICS_CHKPT_HA_CTRLR_SZ, "HA CTRLR");
static_assert(sizeof(optics_chkpt_ha_port_rec) == OPTICS_CHKPT_HA_PORT_SZ, "HA PORT");
static_assert(offsetof(optics_chkpt_ha_port_rec, optics_type_str) == 36, "HA PORT");
static_assert(offsetof(optics_chkpt_ha_port_rec, ifhandles) == 108, "HA PORT");
static_assert(offsetof(optics_chkpt_ha_port_rec, ifh_count) == 144, "HA PORT");
static_assert(offsetof(optics_chkpt_ha_port_rec, inuse_speed) == 145, "HA PORT");
static_assert(offsetof(optics_chkpt_ha_port_rec, port_mode) == 161, "HA PORT");
static_assert(offsetof(optics_chkpt_ha_port_rec, media_type) == 165, "HA PORT");
static_assert(offsetof(optics_chkpt_ha_port_rec, fw_download_state) == 181, "HA PORT");
static_assert(offsetof(optics_chkpt_ha_port_rec, hw_info) == 185, "HA PORT");
static_assert(offsetof(optics_chkpt_ha_port_rec, hw_info2) == 457, "HA PORT");
static_assert(offsetof(optics_chkpt_ha_port_rec, pd_optics_speed) == 729, "HA PORT");
static_assert(offsetof(optics_chkpt_ha_port_rec, pd_default_speed) == 733, "HA PORT");
static_assert(offsetof(optics_chkpt_ha_port_rec, op_type) == 737, "HA PORT");
static_assert(offsetof(optics_chkpt_ha_port_rec, breakout_in_progress) == 741, "HA PORT");
static_assert(offsetof(optics_chkpt_ha_port_rec, unknown_type) == 745, "HA PORT");
static_assert(sizeof(optics_chkpt_ha_hw_sts_rec) == OPTICS_CHKPT_HA_PORT_HW_STS_SZ, "HA PORT HW STS");
static_assert(sizeof(optics_chkpt_ha_dsp_cfg_rec) == OPTICS_CHKPT_HA_DSP_CFG_SZ, "HA DSP CFG");
static_assert(offsetof(optics_chkpt_ha_dsp_cfg_rec, coh_block) == 176, "HA DSP CFG");
static_assert(sizeof(optics_chkpt_ha_coh_cfg_rec) == OPTICS_CHKPT_HA_COH_CFG_SZ, "HA COH CFG");
static_assert(sizeof(optics_chkpt_ha_presence_rec) == OPTICS_CHKPT_HA_PORT_PRESENCE_SZ, "HA PORT PRESENCE");
namespace optics {
// A port batch for the scope.
struct ChkptPortBatch {
  ChkptPortBatch() { optics_chkpt_port_batch_begin(); }
  ~ChkptPortBatch() { optics_chkpt_port_batch_end(); }
  ChkptPortBatch(const ChkptPortBatch &) = delete;
  ChkptPortBatch &operator=(const ChkptPortBatch &) = delete;
};
}  // namespace optics

static_assert(sizeof(optics_chkpt_ha_fec_rec) == OPTICS_CHKPT_HA_FEC_ENABLED_SZ, "HA FEC ENABLED");
static_assert(sizeof(optics_chkpt_ha_pd_data_rec) == OPTICS_CHKPT_HA_PD_DATA_SZ, "HA PD DATA");
static_assert(sizeof(optics_chkpt_restart_hdr) == OPTICS_CHKPT_RESTART_HDR_SZ, "Restart header");
static_assert(offsetof(optics_chkpt_restart_hdr, objid) == 14, "Restart header");
static_assert(sizeof(optics_chkpt_restart_alarm_rec) == OPTICS_CHKPT_RESTART_PFM_ALARM_SZ, "PFM ALARM");
static_assert(sizeof(optics_chkpt_restart_shmem_rec) == OPTICS_CHKPT_RESTART_SHMEM_DATA_SZ, "SHMEM DATA");
static_assert(offsetof(optics_chkpt_restart_shmem_rec, old_speed) == 279, "SHMEM DATA");
static_assert(offsetof(optics_chkpt_restart_shmem_rec, power_budget_granted) == 287, "SHMEM DATA");
static_assert(sizeof(optics_chkpt_restart_card_rec) == OPTICS_CHKPT_RESTART_CARD_DATA_SZ, "CARD DATA");
#endif

/* The standby's client of the active manager's rack-scope optics service: it finds the active's endpoint in the
 * service directory, connects to it, applies the op-type and module insertion/removal updates the active pushes
 * to its own port records, tells its local clients of insertions and removals, and acknowledges each update.
 *
 * Only the active peer is trusted: the client connects once, to the endpoint on the partner node, and applies
 * updates only from that connection after checking every field; a refused update changes nothing and is
 * acknowledged with 22. Callbacks run on the main event thread; no lock is taken. */
#ifdef __cplusplus
extern "C" {
#endif

/* The client handle, NULL when there is none; set only after a successful connect. */
extern optics_srv_handle_t *rack_srv_handle;

/* Creates the client, sets its callbacks and starts the directory lookup (failures are traced). An existing
 * client is kept. */
void optics_rack_client_open(void);
/* Disconnects and destroys the client, if any. */
void optics_rack_client_close(void);

void optics_rack_srv_connect_cb(optics_srv_handle_t *h, int status);
void optics_rack_srv_disconnect_cb(optics_srv_handle_t *h, int status);
void optics_rack_srv_error_cb(optics_srv_handle_t *h, int error);
void optics_rack_srv_endpoint_filter_cb(optics_srv_handle_t *h, const optics_srv_ds_entry *list, int count);
void optics_rack_srv_op_type_cb(optics_srv_handle_t *h, const vexl_op_type *msg, void *req_ctx);
void optics_rack_srv_oir_event_cb(optics_srv_handle_t *h, const vexl_optics_oir_event *msg, void *req_ctx);

/* Forgets the handle and the chosen peer (tests start again in the same process). */
void optics_rack_client_reset(void);

#ifdef __cplusplus
}
#endif

/* Standby platform-operation vectors: on a centralized system the standby manager must not drive the hardware the
 * active owns, yet the rest of the manager keeps calling the platform operations. Becoming standby saves every
 * live vector of the manager's card and installs the standby template; becoming active puts the saved vectors
 * back. The standby operations do nothing, refuse, or answer from the checkpoint records the active wrote and
 * from the port record.
 *
 * A standby operation takes the low half of the platform address as the card's slot (as every live caller passes
 * it) and finds the card by that slot; the checkpoint readers get the card index that lookup gives. */
#ifdef __cplusplus
extern "C" {
#endif

#define OPTICS_STANDBY_FVT_SLOTS (OPTICS_NUM_CTRL_OPS + OPTICS_NUM_PORT_OPS + OPTICS_NUM_PORT_EXT_OPS)

/* The template: 10 controller, 56 port and 4 further port operations, in that order; and the PHY template. A
 * NULL slot is empty; port slots 28, 30 and 45 are NULL here because they keep their live operation. */
extern optics_pd_fn optics_standby_fvt[OPTICS_STANDBY_FVT_SLOTS];
extern optics_pd_fn optics_standby_phy_fvt[OPTICS_NUM_PHY_OPS];

/* role 2 installs the standby vectors (only when they are not installed already, so a repeated standby
 * notification keeps the saved live operations); any other role puts the saved vectors back (only when
 * installed). Nothing changes on a manager that is not a numbered instance. */
void optics_install_standby_fvt(uint32_t role);

/* Whether the standby vectors are installed. */
int optics_standby_fvt_installed(void);
/* Forgets the installed mark (tests start again in the same process). */
void optics_standby_fvt_reset(void);

#ifdef __cplusplus
}
#endif

/* Start-up's wiring (optics_wire_parts) calls this once: it hands the core's faults the checkpoint's writer of a
 * fault flag's change. */
#ifdef __cplusplus
extern "C" {
#endif
void optics_chkpt_wire_hooks(void);
#ifdef __cplusplus
}
#endif
