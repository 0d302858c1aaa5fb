/* What the inventory part offers the others: the inventory thread and its registrations, the environment
 * sensors and their poll, the FPD devices and their upgrades, module firmware upgrades, the SPI flash and the card
 * descriptions. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "hostos/cpmi/cpmi.h"
#include "hostos/invutil/invutil.h"
#include "hostos/optics_pd/optics_pd.h"
#include "hostos/optics_srv/optics_srv.h" /* optics_srv_upgrade_device_done: progress and final replies */
#include "optics_core.h"
#include "optics_hw_status_alarms.h"
#include "vexl_srvmsg.h"

/* FPD devices of the card: the fixed device map, the device records built from the line-card description and the
 * platform's flash maps, the FPGA instance records, their inventory entity ids and versions, and their
 * registration with the FPD driver service. Every hardware access goes through the platform's two FPD operation
 * sets (the FPGA set 0 for device codes 0..3 and 40, the module set 1 for 4..39). */
struct optics_ctx;

#ifdef __cplusplus
extern "C" {
#endif

#define OPTICS_FPD_MAX_DEVICES 40 /* device records of a card */
#define OPTICS_FPD_MAP_SIZE 38    /* device map entries; also the FPGA instance numbering */
#define OPTICS_FPD_NAME_SIZE 24
#define OPTICS_FPD_PATH_SIZE 256
#define OPTICS_FPD_BACKUP_TEXT_SIZE 128

/* Device types: 0 main FPGA, 2 daughter-card FPGA, 1 and 3 their backup images, 4..39 the module firmware of
 * ports 0..35, 40 no device. */
#define OPTICS_FPD_DEV_MAIN_FPGA 0
#define OPTICS_FPD_DEV_DC_FPGA 2
#define OPTICS_FPD_DEV_FIRST_MODULE 4
#define OPTICS_FPD_DEV_LAST_MODULE 39
#define OPTICS_FPD_DEV_NONE 40

/* Attribute flags. */
#define OPTICS_FPD_ATTR_SECURE 0x2
#define OPTICS_FPD_ATTR_PROTECTED 0x4
#define OPTICS_FPD_ATTR_HIDDEN 0x8
#define OPTICS_FPD_ATTR_GOLDEN 0x10

/* Init states. */
#define OPTICS_FPD_INIT_NOT_READY 0
#define OPTICS_FPD_INIT_READY 1 /* the inventory acknowledged the device's data */
#define OPTICS_FPD_INIT_DONE 2  /* registered with the FPD driver service */

#define OPTICS_FPD_VERSION_UNREAD 0xffffeeeeu
#define OPTICS_FPD_VERSION_UNKNOWN 0xffffffffu

/* One FPD device, in the order the records are found. */
typedef struct optics_fpd_data {
  inv_eid eid;                       /* first two 16-bit words: the card's rack and slot */
  uint32_t rereg_count;              /* registration retries of the entity id */
  char name[OPTICS_FPD_NAME_SIZE];
  uint8_t name_len;
  char image_path[OPTICS_FPD_PATH_SIZE];
  uint32_t req_version[2];           /* major, minor of the last download request */
  uint64_t drv_handle;               /* FPD driver service handle, 0 while not registered */
  void *status_cb;
  uint32_t fpd_state;
  uint8_t attr_flags;                /* OPTICS_FPD_ATTR_* */
  uint32_t init_state;               /* OPTICS_FPD_INIT_* */
  uint32_t hw_version[2];            /* major, minor */
  uint32_t running_version[2];       /* major, minor; OPTICS_FPD_VERSION_UNKNOWN = unknown */
  uint32_t installed_version[2];     /* major, minor of the flash image */
  uint32_t reported_values[2];       /* reported to the inventory with the device data */
  uint32_t upgrade_timeout;          /* seconds */
  uint32_t download_value;
  uint32_t reported_flag;            /* 1 for every record built from the description */
  uint32_t progress;                 /* percent */
  uint32_t dev_type;
  uint32_t backup_loaded;
  uint32_t upgrade_seq;
  uint32_t cold_reset_needed;
  uint32_t signature_failed;
  uint32_t pending_cold_reset;
} optics_fpd_data;

/* One FPGA instance, indexed like the device map. */
typedef struct optics_fpga_inst_info {
  uint32_t running_major;
  uint32_t running_minor;
  uint32_t backup;                   /* 1: the instance runs its backup image */
  char backup_text[OPTICS_FPD_BACKUP_TEXT_SIZE];
  uint8_t flash_mfg_id;
  uint8_t flash_dev_type;
  uint32_t flash_size;               /* bytes */
  uint32_t initialised;
  uint32_t present;                  /* the FPGA's flash answered, or a coherent module is in the port */
} optics_fpga_inst_info;

/* The two records of the platform FPD initialisation output. */
#define OPTICS_FPD_OPS_SIZE 184
typedef struct optics_fpd_ops {
  optics_pd_any_fn ops[OPTICS_FPD_OPS_SIZE / sizeof(optics_pd_any_fn)];
} optics_fpd_ops;

/* The card's FPD devices, owned by the FPD code: the platform's two operation sets, the device records and the
 * FPGA instance records. Start-up fills the operation sets; a reset of the records empties it. */
typedef struct optics_fpd_devices {
  optics_fpd_ops fpd_info[2];
  optics_fpd_data fpd_data[OPTICS_FPD_MAX_DEVICES];
  uint32_t fpd_count;
  optics_fpga_inst_info fpga_inst[OPTICS_FPD_MAP_SIZE];
} optics_fpd_devices;

optics_fpd_devices *optics_fpd_devs(void);
/* Empties the record, as at process start. */
void optics_fpd_devs_reset(void);

struct optics_driver_ctx;

/* One entry of the device map (32 bytes). */
typedef struct optics_fpd_map_entry {
  uint32_t index;
  char name[16]; /* NUL-padded */
  uint32_t ctrl;
  uint32_t port;
  uint32_t dev_type;
} optics_fpd_map_entry;

/* The 38-entry device map: "MIFPGA" (port 38, type 0), "DC_MIFPGA" (39, type 2), "QDD_FW_C0_P00".."P35" (ports
 * 0..35, types 4..39), all on controller 0. */
const optics_fpd_map_entry *optics_fpd_map(void);

/* Control block of one flash operation (360 bytes; also the message of the FPD upgrade queue). */
#define OPTICS_FLASH_CB_SIZE 360
#define OPTICS_FLASH_OP_PROGRAM 2
#define OPTICS_FLASH_FLAG_FORCE 0x1
#define OPTICS_FLASH_FLAG_VERBOSE 0x2
#define OPTICS_FLASH_FLAG_VERIFY 0x4
#define OPTICS_FLASH_FLAG_FPD 0x8
#define OPTICS_FLASH_FLAG_QUIET 0x10
/* FPD-service requests verify but are not forced: the platform's image checks apply to them. */
#define OPTICS_FLASH_FPD_FLAGS (OPTICS_FLASH_FLAG_VERIFY | OPTICS_FLASH_FLAG_FPD)
typedef struct flash_cb {
  uint32_t fpd_request;         /*   0: 1 from the FPD driver service, 0 from the request server */
  void *client;                 /*   8 */
  uint32_t request_id;          /*  16 */
  uint32_t op;                  /*  20: 0 = idle */
  uint32_t flags;               /*  24 */
  uint32_t dev;                 /*  28: device code */
  uint32_t slot;                /*  32 */
  const void *region;           /*  40: the platform's region descriptor */
  const char *image_path;       /*  48 */
  uint32_t tmp_file;            /*  56 */
  char *tmp_path;               /*  64 */
  optics_fpd_data *fpd;         /*  72 */
  uint8_t erase_pct;            /*  80 */
  uint8_t program_pct;
  uint8_t read_pct;
  uint32_t req_num;             /*  84 */
  char path[OPTICS_FPD_PATH_SIZE]; /* 88 */
  uint8_t reserved344[16];
} flash_cb;
#ifdef __cplusplus
static_assert(sizeof(flash_cb) == OPTICS_FLASH_CB_SIZE && offsetof(flash_cb, op) == 20 &&
                  offsetof(flash_cb, fpd) == 72 && offsetof(flash_cb, req_num) == 84 && offsetof(flash_cb, path) == 88,
              "flash control block");
#endif

/* The flash control block of a device code, NULL for a code of 40 or more (the slot is not used). */
flash_cb *optics_fpga_inst_get(uint32_t slot, uint32_t dev);
/* 1 when any block has an operation or a client other than the given one, or the code is 40 or more; else 0. */
int optics_fpga_flash_busy(uint32_t slot, uint32_t dev, void *client);
/* A bare image name of the image directory: not empty, no "/" and not "." or "..". */
int optics_fpd_bare_name_ok(const char *name);
/* A bare name (above) that is not a symlink in the image directory: 1, else 0. A missing file passes. */
int optics_fpd_image_name_ok(const char *name);

/* ---- Lookups ---- */

/* The driver context; NULL (traced) for a NULL entity id. */
struct optics_driver_ctx *optics_get_optics_ctx_by_inv_eid(const inv_eid *eid);
/* The device record whose entity id equals the id (record order), NULL when none or without records. */
optics_fpd_data *optics_get_fpd_data_by_inv_eid(const inv_eid *eid);
/* The node's location name, "unknown location" without a context; the argument is ignored. */
const char *optics_get_node_location(uint32_t unused);
/* The first device record of the type (the slot is not used); NULL (traced) when none. */
optics_fpd_data *optics_get_fpd_data_by_slot_devtype(uint32_t slot, uint32_t dev_type);
/* Device type of the map entry with that controller and port, 40 when none. */
uint32_t optics_fpd_devtype_by_port(uint32_t ctrl, uint32_t port);
/* Map index of a device type, -1 when none. */
int optics_fpd_map_index_by_devtype(uint32_t dev_type);
/* 1 for the module devices 4..39 (they use operation set 1), else 0. */
int optics_fpd_flash_cb_set(uint32_t dev_type);

/* ---- Inventory and start-up ---- */

/* Builds the device records from the line-card description and the flash maps: 0, or 22 with the text in err
 * (err_size bytes, always terminated) and no records. */
int optics_fpd_eids_from_xml(struct optics_driver_ctx *ctx, char *err, size_t err_size);
/* Registers every device's entity id, from the highest upgrade sequence down (controller 0's registration). */
int optics_fpd_register_eids(struct optics_driver_ctx *ctx);
/* Registers one device's entity id with the inventory: 0, the service's error, or -1 when not connected. */
int optics_inv_register_fpd_eid(optics_fpd_data *fpd, const char *name);
/* Backup-image state of every FPGA instance, then the versions of every device (once at start). */
void optics_fpd_backup_image_check(struct optics_driver_ctx *ctx);
/* Running and installed versions of one device: 0, or the metadata check's code. */
int optics_fpd_version_get(optics_fpd_data *fpd, struct optics_driver_ctx *ctx);
/* Reads the installed version from the image metadata (six tries): 0, 18 without a region, or the failing
 * status (15 when the platform gave none), with the text in err. */
int optics_fpd_metadata_crc_check(struct optics_driver_ctx *ctx, optics_fpd_data *fpd, char *err, size_t err_size);
/* Registers the READY devices with the FPD driver service (after an accepted data report). */
void optics_fpd_card_init(struct optics_driver_ctx *ctx);
/* Module inserted into / removed from a port (port record's first byte is the port number): the result of the
 * device's data report, or nothing to do. */
int optics_fpd_port_enable(uint32_t ctrl, struct optics_ctx *port);
int optics_fpd_port_disable(uint32_t ctrl, struct optics_ctx *port);
/* FPGA instance records at start: flash identification, module presence, running versions. */
void optics_fpga_instances_init(struct optics_driver_ctx *ctx);
/* SPI flash identification of a device's chip: 0, 16 (identification) or 28 (status register), text in err.
 * Any output may be NULL. */
int optics_spi_flash_id_get(uint32_t slot, uint32_t dev, uint8_t *mfg, uint8_t *type, uint32_t *size,
                            uint8_t *status_reg, uint8_t *protection, uint8_t *mask, char *err, size_t err_size);

/* ---- FPD driver service ---- */

/* Registers one device with the FPD driver service on the event manager: 0 or the service's code. */
int optics_fpd_drv_init(optics_fpd_data *fpd, struct optics_driver_ctx *ctx, void *evm);
/* Name of an FPD state code (its low 16 bits), "UNKNOWN" beyond the table. */
const char *optics_fpd_state_name(uint32_t state);
/* The platform's port-information callback: two words of the map entry's port record (module identity word and
 * the word after it); the result is the second. */
int optics_fpd_port_info_cb(uint32_t map_index, uint32_t *first, uint32_t *second);
/* The FPD event manager the devices are registered on (NULL until the FPD threads made it), and the upgrade
 * queue the download callback sends to (-1 until made); set by the FPD threads' start. */
void *optics_fpd_evm(void);
void optics_fpd_set_evm(void *evm);
void optics_fpd_set_queue(int queue);

#ifdef __cplusplus
}
#endif

/* Inventory: the inventory thread with its command queue and service connection, the service's callbacks, and
 * the registration of a controller's entity ids, containers and FRUs. */
#ifdef __cplusplus
extern "C" {
#endif

/* Commands of the inventory queue: the port was created / deleted (both set the port's entity names). */
#define OPTICS_INV_CMD_PORT_CREATED 1
#define OPTICS_INV_CMD_PORT_DELETED 2

/* Command message (allocated by the sender with malloc, released by the inventory thread). */
typedef struct optics_inv_cmd_msg {
  uint64_t arg; /* an optics_inv_port_req pointer */
  uint32_t command;
} optics_inv_cmd_msg;

/* Port request (allocated by the sender with malloc; the inventory thread releases it after use, whatever the
 * command; the sender releases it when the command was not queued). */
typedef struct optics_inv_port_req {
  uint32_t ctrl;
  uint32_t port;
  optics_ctx *optics;
} optics_inv_port_req;

/* Key of a container or FRU request: card index, controller number, port number (allocated per request, released
 * by the answer, or at once when no request goes out). */
typedef struct optics_inv_key {
  uint8_t card;
  uint8_t ctrl;
  uint8_t port;
} optics_inv_key;

#ifdef __cplusplus
static_assert(sizeof(optics_inv_cmd_msg) == 16, "inventory command message");
static_assert(sizeof(optics_inv_key) == 3, "inventory request key");
#endif

/* ---- Thread, queue, connection ---- */

/* Thread body (argument: the CITC handle): creates its event manager and service handle (failure ends the process
 * with status 1), registers the callbacks, starts the connection, publishes the queue and dispatches until its
 * manager ends. Returns NULL. */
void *optics_inv_cpmi_init(void *citc_handle);
/* Queues a command for the inventory thread (event thread): 0; 22 before the queue is published or without
 * memory; else citc_put's error. */
int optics_inv_send_cmd(uint32_t command, uint64_t arg);
/* Queue handler on the inventory thread. */
void optics_inv_rcv_command(void *citc_handle, void *ctx);
/* Forgets the published queue (tests start again in the same process). */
void optics_inv_thread_reset(void);

/* The service's callbacks, in their registration order. */
void optics_inv_cpmi_connect_cb(void *handle, int status);
void optics_inv_cpmi_disconnect_cb(void *handle, int status);
void optics_inv_cpmi_error_cb(void *handle, int error);
void optics_inv_cpmi_ds_endpoint_filter_cb(void *handle, const cpmi_ds_info *list, int count);
void optics_inv_cpmi_resp_register_eid_cb(void *handle, const cpmi_answer *ans, uint32_t flags, int rc, void *cookie);
void optics_inv_cpmi_resp_register_container_eid_cb(void *handle, const cpmi_answer *ans, uint32_t flags, int rc,
                                                    void *key);
void optics_inv_cpmi_resp_register_fru_type_cb(void *handle, const cpmi_answer *ans, uint32_t flags, int rc,
                                               void *key);
void optics_inv_cpmi_resp_unregister_fru_type_cb(void *handle, const cpmi_answer *ans, uint32_t flags, int rc,
                                                 void *key);
void optics_inv_cpmi_resp_update_entity_oper_state_cb(void *handle, const cpmi_answer *ans, uint32_t flags, int rc,
                                                      void *cookie);
void optics_inv_cpmi_get_fpga_data_cb(void *handle, const morl_eid *eid, uint32_t request_id);
void optics_inv_cpmi_resp_report_fpga_data_cb(void *handle, const cpmi_answer *ans, uint32_t flags, int rc,
                                              void *cookie);
void optics_inv_cpmi_resp_update_entity_admin_state_cb(void *handle, const cpmi_answer *ans, uint32_t flags, int rc,
                                                       void *cookie);
void optics_inv_cpmi_resp_update_client_data_cb(void *handle, const cpmi_answer *ans, uint32_t flags, int rc,
                                                void *cookie);
void optics_inv_cpmi_resp_report_eeprom_data_cb(void *handle, const cpmi_answer *ans, uint32_t flags, int rc,
                                                void *port);
void optics_inv_cpmi_resp_update_fru_prefix_cb(void *handle, const cpmi_answer *ans, uint32_t flags, int rc,
                                               void *port);
void optics_inv_cpmi_resp_update_eid_oid_cb(void *handle, const cpmi_answer *ans, uint32_t flags, int rc,
                                            void *cookie);
void optics_inv_cpmi_resp_report_led_status_data_cb(void *handle, const cpmi_answer *ans, uint32_t flags, int rc,
                                                    void *cookie);

/* ---- Registration ---- */

/* Registers every entity id of one controller (ports, containers, LEDs; FPD devices on controller 0) and removes
 * the FRUs of empty cages. Controllers numbered 4 or more get nothing. */
void optics_inv_register_all_eids(uint32_t card_idx, uint8_t ctrl);
/* Registers the container of one port, or of every port of the controller for port 0xff. */
void optics_inv_register_container_eid(uint32_t card_idx, uint8_t ctrl, uint8_t port);
/* Registers / removes the FRU of a port's module. */
void optics_inv_register_fru(uint8_t ctrl, optics_ctx *port);
void optics_inv_unregister_fru(uint8_t ctrl, optics_ctx *port);
/* Platform-layer callback: removes the FRUs of every port of the key's controller (port is only traced). 0, or 22
 * for a slot no present card has. */
int optics_inv_unregister_fru_all(optics_pd_ctrl_id key, uint32_t port);

/* Re-registration of refused entity ids: the list (malloc'ed, count ids) is registered again id by id 5 seconds
 * later on the main event manager; the record owns the list. 0, or 22 for an empty list. */
int optics_inv_register_eid_retry_start(inv_eid *list, void *handle, uint32_t count);
void optics_inv_register_eid_retry_timer_cb(void *leaf, void *record);
/* Answers that left ids to retry since the last all-accepted answer (at most 100), and its reset for tests. */
uint32_t optics_inv_eid_retry_count(void);
void optics_inv_eid_retry_reset(void);

/* The port record a cookie or key names, or NULL when it names none of the records. */
optics_ctx *optics_inv_port_of_cookie(const void *cookie);
optics_ctx *optics_inv_port_of_key(const optics_inv_key *key);
/* Releases the port's module, IDPROM and sensor ids (58). */
void optics_inv_release_module_eids(optics_ctx *port);

/* ---- Reports that complete a module's entry, FPD data ---- */

/* Reports the EEPROM data of a port's module (its IDPROM entity registered first). */
void optics_inv_report_eeprom(void *handle, optics_ctx *port);
/* After each poll of a port (environment poller): reports the EEPROM data again when the polled version word is
 * valid and differs from the one the identity block in use holds, which then takes it. */
void optics_inv_eeprom_changed(optics_ctx *port, const optics_hw_status_alarms *rec);
/* Reports one FPD device: 0, the service's or the conversion's error, -1 when not connected, 22 for NULLs. */
int optics_inv_cpmi_report_fpd_data(void *handle, optics_driver_ctx *ctx, optics_fpd_data *fpd);
/* The FPD devices among an accepted entity-id answer's ids (part of optics_inv_cpmi_resp_register_eid_cb). */
void optics_inv_fpd_eid_answer(void *handle, const cpmi_answer *ans);

/* Model-to-OID table: rows until the first with an empty PID. */
typedef struct optics_inv_oid_row {
  const char *pid;
  const char *oid;
} optics_inv_oid_row;
extern const optics_inv_oid_row optics_inv_oid_table[];
/* Sends the port's entity OID from the table (the FRU answer uses optics_inv_oid_table): the first row whose PID
 * equals the first block's PID, or, when the second block is in use, is a prefix of its PID; an empty table sends
 * no OID; no matching row sends nothing. */
void optics_inv_update_oid(void *handle, optics_ctx *port, const optics_inv_oid_row *table);
/* ---- Port entities: names and visibility (inventory thread) ---- */

/* Names the port's entities (once per inventory connection) and shows those of its in-use speed and breakout,
 * hiding the rest: 0, 22 for a missing port record, an unsupported speed or breakout or no entity for the speed,
 * else the failing inventory or conversion code. ctrl: the controller index of the PD calls. */
uint32_t set_port_params(uint8_t ctrl, uint8_t port, optics_ctx *optics);
/* Names one populated entity (an absent or unpopulated one is skipped): fmt takes rack, slot, controller and port,
 * and the subport unless it is 0xffffffff. Failures are traced only. */
void optics_inv_set_eid_name(const char *fmt, uint32_t rack, uint32_t slot, uint32_t ctrl, uint32_t port,
                             uint32_t subport, const inv_eid *eid);
/* Hides (1) or shows (0) one entity: the service's answer (0 sent), or the conversion's code when it failed. */
uint32_t optics_inv_set_eid_hidden(const inv_eid *eid, uint8_t hide);
/* The entity of the port's inuse_speed and eid_breakout_type: the main entity (*count 0) or the first of *count
 * subport entities; NULL when the speed has none (and for a NULL port, which leaves *count alone). */
inv_eid *optics_inv_get_inuse_eid(optics_ctx *port, uint8_t *count);

#ifdef __cplusplus
}
#endif

/* Environment monitoring: the per-card environment context with its controller and per-port sensor records, the
 * timer tree whose DOM ticks poll one port at a time and report every port's LED, the per-port poller (also run by
 * the alarm poll thread), and the module's sensor entities with their registration and bulk notifications. */
#ifdef __cplusplus
extern "C" {
#endif

#define OPTICS_ENV_LANES 8          /* lanes a sensor record reports */
#define OPTICS_ENV_LANE_EIDS 16     /* bias ids; power ids are transmit then receive lanes */
#define OPTICS_ENV_EXT_PARAMS 22
#define OPTICS_ENV_FIRST_POLL_S 30  /* delay of the first DOM tick */
#define OPTICS_ENV_TICK_NS 500000000ull
#define OPTICS_ENV_LEAF_DOM 1
#define OPTICS_ENV_LEAF_LED 2

/* Sensor status codes, from the module's flags (the first set flag wins in this order: high alarm, high warning,
 * low alarm, low warning). */
#define OPTICS_ENV_ST_NONE 0
#define OPTICS_ENV_ST_LOW_WARN 1
#define OPTICS_ENV_ST_HIGH_WARN 2
#define OPTICS_ENV_ST_LOW_ALARM 3
#define OPTICS_ENV_ST_HIGH_ALARM 4

/* One port's sensor record (2,616 bytes). Its ids and statuses are shared by the inventory thread (setters,
 * unregistration) and the pollers (main and alarm poll threads): both sides hold the port's DOM mutex. */
typedef struct optics_env_port_ctx {
  uint32_t bias_status[OPTICS_ENV_LANES];   /*    0 */
  uint32_t rx_status[OPTICS_ENV_LANES];     /*   32 */
  uint32_t tx_status[OPTICS_ENV_LANES];     /*   64 */
  uint32_t temp_status;                     /*   96 */
  uint32_t volt_status;                     /*  100 */
  uint32_t ext_status[OPTICS_ENV_EXT_PARAMS]; /* 104 */
  uint32_t port;                            /*  192 */
  uint32_t lane_count;                      /*  196: of the last DOM read, at most 8 */
  uint32_t ext_count;                       /*  200: non-zero: the extended parameters are present */
  float temp_ref;                           /*  204: never set by the system */
  morl_eid voltage_eid;                     /*  208 */
  morl_eid temp_eid;                        /*  248 */
  morl_eid bias_eid[OPTICS_ENV_LANE_EIDS];  /*  288 */
  morl_eid power_eid[OPTICS_ENV_LANE_EIDS]; /*  928: receive lane l at lane_count + l */
  morl_eid ext_eid[OPTICS_ENV_EXT_PARAMS];  /* 1568 */
  uint32_t oper_state;                      /* 2448: never set by the system */
  uint32_t ids_known;                       /* 2452 */
  uint32_t registered;                      /* 2456 */
  uint32_t temp_offset_enabled;             /* 2460 */
  uint8_t temp_offset;                      /* 2464 */
  uint8_t reserved2465[3];
  float test_val;                           /* 2468: debug value added to the temperature */
  uint8_t reserved2472[2616 - 2472];
} optics_env_port_ctx;

typedef struct optics_env_ctrl_ctx {
  uint32_t slot;
  uint32_t port_count; /* sensor records */
  morl_eid led_eid[OPTICS_MAX_PORTS];
  optics_env_port_ctx *ports;
  int32_t cursor; /* round-robin port index, -1 before the first */
} optics_env_ctrl_ctx;

typedef struct optics_env_ctx {
  uint32_t first_poll_s;
  void *tree;
  void *dom_leaf;
  uint32_t dom_leaf_started;
  uint32_t cur_ctrl;
  uint64_t cpmi_handle;
  optics_env_ctrl_ctx *ctrl; /* 16 */
} optics_env_ctx;

/* Key of optics_env_port_ctx_get. */
typedef struct optics_env_port_key {
  uint32_t port;
  uint16_t lanes; /* the DOM read's lane count */
  uint8_t ctrl;
  uint8_t card;
} optics_env_port_key;

#ifdef __cplusplus
static_assert(sizeof(optics_env_port_ctx) == 2616, "sensor record");
static_assert(offsetof(optics_env_port_ctx, port) == 192 && offsetof(optics_env_port_ctx, voltage_eid) == 208 &&
                  offsetof(optics_env_port_ctx, ext_eid) == 1568 && offsetof(optics_env_port_ctx, ids_known) == 2452 &&
                  offsetof(optics_env_port_ctx, test_val) == 2468,
              "sensor record fields");
#endif

/* ---- Context and timers ---- */

/* The card's context (NULL before its first initialisation or for a card outside 0..7). */
optics_env_ctx *optics_env_ctx_of(uint32_t card);
/* Per controller of a present card: the context and, on success, the card's timer tree. */
void optics_env_init(uint32_t card, uint32_t ctrl);
/* 0, or 12 (allocation). */
int optics_env_lib_init(uint32_t card, uint32_t ctrl, uint32_t port_count, uint32_t first_port,
                        uint32_t first_poll_s);
/* The card's timer tree, once: 0 or 12. */
int optics_lib_snmp_timer_init(uint32_t card);
/* The card's DOM leaf, once: 0, 2 without a context, 12. */
int optics_env_port_timer_start(uint32_t card);
/* The LED leaf, once per process: 0, 12, or 22 without the card's tree. */
int optics_env_led_timer_start(uint32_t card);
/* The tree's expiry handler (context: the card record). */
int optics_env_poll_timer_hdlr(void *evm, void *card_rec, int code, int value);
/* One port's DOM read and notifications; a port index at or beyond the sensor records is refused. */
void optics_lib_env_inv_poller(uint32_t card, uint32_t ctrl, uint32_t port);
/* Releases the controller's sensor records: 0. */
int optics_env_port_buf_free(uint32_t card, uint32_t ctrl);
/* Debug: the port's test value (added to the reported temperature): 0, or 22 without a context, sensor records or
 * a record for the port. */
int optics_env_set_test_val(uint32_t card, uint32_t port, uint32_t ctrl, uint32_t value);
/* Forgets every context and the LED leaf (tests start again in the same process). */
void optics_env_reset(void);

/* ---- Sensor entities (inventory thread: setters, release; pollers: the rest) ---- */

/* 0, or 2 without a context, without sensor records or for a port beyond them. */
int optics_env_set_voltage_eid(const morl_eid *id, uint32_t card, uint32_t ctrl, uint32_t port);
int optics_env_set_temp_eid(const morl_eid *id, uint32_t card, uint32_t ctrl, uint32_t port);
int optics_env_set_bias_eids(const morl_eid *ids, uint32_t card, uint32_t ctrl, uint32_t port);  /* 16 */
int optics_env_set_power_eids(const morl_eid *ids, uint32_t card, uint32_t ctrl, uint32_t port); /* 16 */
int optics_env_set_ext_eids(const morl_eid *ids, uint32_t card, uint32_t ctrl, uint32_t port);   /* 22 */
int optics_env_set_cpmi_handle(uint32_t card, uint64_t handle);
int optics_env_set_port_num(uint32_t card, uint32_t ctrl, uint32_t port);
int optics_env_set_led_eid(const morl_eid *id, uint32_t card, uint32_t ctrl, uint32_t port);
/* 2 without a context, else 0 (the unregistration's result is only traced). */
int optics_env_port_release(void *cpmi_handle, uint32_t card, uint32_t ctrl, uint32_t port);
int optics_env_port_unregister(void *cpmi_handle, uint32_t card, uint32_t ctrl, uint32_t port);
/* The port's sensor record in *out, registering its sensors on first use: 0, 2, 22 or the registration's result. */
int optics_env_port_ctx_get(const optics_env_port_key *key, uint32_t ext_count, uint8_t lanes,
                            optics_env_port_ctx **out);
int optics_env_register_sensor_eids(const optics_env_port_key *key, void *cpmi_handle, const morl_eid *voltage_eid,
                                    uint32_t ext_count, uint8_t lanes);
int optics_env_unregister_sensor_eids(void *cpmi_handle, optics_env_port_ctx *rec);
int optics_env_notify_bulk(void *cpmi_handle, optics_env_port_ctx *rec, const optics_hw_status_alarms *dom,
                           void *unused, uint32_t some_lane_valid, uint32_t lanes);
int optics_env_build_bulk(void *cpmi_handle, optics_env_port_ctx *rec, const optics_hw_status_alarms *dom,
                          uint32_t some_lane_valid, uint32_t lanes);
int optics_env_notify_led(uint32_t card, void *cpmi_handle, optics_env_ctrl_ctx *ctrl, uint32_t port,
                          uint32_t led_state);
int optics_env_notify_entity_oper(void *cpmi_handle, uint32_t oper_state, morl_eid id);
/* Sends one entity's oper state as it stands, in its timed record {record, 1, 0xff}; the id stays the caller's. */
int optics_env_send_oper_state(void *cpmi_handle, const morl_eid *eid, uint32_t oper_state);

#ifdef __cplusplus
}
#endif

/* The FPD client and upgrade threads, the upgrade queue, and the progress that flash operations report: to the
 * request server's client as progress messages, and to the FPD driver service as percent and time-out
 * extensions. */
#ifdef __cplusplus
extern "C" {
#endif

#define OPTICS_FPD_QUEUE_NAME "/optics_fpd_upg"
#define OPTICS_FPD_QUEUE_DEPTH 38
#define OPTICS_FPD_LEVM_NAME "optics-fpd-levm"
#define OPTICS_FPD_NOFILE_SOFT 4096
/* The buffer of an FPD-started module firmware upgrade. */
#define OPTICS_FPD_FW_BUFFER (5u * 1024u * 1024u)

/* Raises the open-file limit, recreates the upgrade queue empty, makes the FPD event manager and starts the FPD
 * client and upgrade threads; without the queue or the event manager no thread is started. */
void optics_fpd_threads_start(void);
void *optics_fpd_client_thread(void *arg);
void *optics_fpd_upgrade_thread(void *arg);
/* The platform's progress callback of program (phase 0), erase (1) and read (2): done of total bytes. */
void optics_fpd_flash_progress_cb(void *flash_cb, uint32_t phase, uint32_t done, uint32_t total);
/* A progress message to the request server's client of the block (never for FPD requests or with flag bit 4). */
void optics_fpd_capi_progress(flash_cb *cb, const char *text, int verbose, int newline);
/* Asks the FPD driver service for the record's time-out again (FPD requests only). */
void optics_fpd_extend_timeout(flash_cb *cb);
/* Copies a queued request into the table block of its device code. */
void copy_flash_cb(flash_cb *dst, const flash_cb *src);
/* Names the calling thread (at most 15 characters; the trace name has '-' for blanks). */
void optics_set_thread_name(const char *name);
/* Thread name given to the trace library for the calling thread ("" before optics_set_thread_name). */
const char *optics_fpd_trace_thread_name(void);

#ifdef __cplusplus
}
#endif

/* Firmware upgrade of pluggable modules over their command data block (CDB): per port at most one upgrade
 * thread runs the download, run and commit steps with a poller watching the download start, keeps the port's
 * firmware state and error text, raises the firmware syslog messages, resets the module afterwards and reports
 * the outcome to the FPD driver service when the FPD upgrade started it. */
#ifdef __cplusplus
extern "C" {
#endif

/* Request operations and CDB command codes. */
enum optics_fw_op {
  OPTICS_FW_OP_QUERY = 0,
  OPTICS_FW_OP_DOWNLOAD = 400,
  OPTICS_FW_OP_RUN = 402,
  OPTICS_FW_OP_COMMIT = 403,
  OPTICS_FW_OP_ALL = 406 /* download, run, commit */
};

/* Port firmware states. */
enum optics_fw_state {
  OPTICS_FW_IDLE = 0,
  OPTICS_FW_QUEUED = 1,
  OPTICS_FW_DL_RUNNING = 2,
  OPTICS_FW_DL_FAILED = 3,
  OPTICS_FW_DL_DONE = 4,
  OPTICS_FW_RUN_RUNNING = 5,
  OPTICS_FW_RUN_FAILED = 6,
  OPTICS_FW_RUN_DONE = 7,
  OPTICS_FW_CMT_RUNNING = 8,
  OPTICS_FW_CMT_FAILED = 9,
  OPTICS_FW_CMT_DONE = 10
};

#define OPTICS_FW_MSG_SIZE 500000
#define OPTICS_FW_IMAGE_NAME_SIZE 351

/* The CDB command record handed to the port's CDB operation (the module drivers' cdb_cmd_info layout). */
typedef struct optics_fw_cdb_cmd {
  uint32_t op;            /*  0 */
  uint8_t zero4[12];      /*  4: 8 zero bytes and padding */
  const char *image_name; /* 16 */
  char *msg;              /* 24 */
  uint32_t msg_size;      /* 32: OPTICS_FW_MSG_SIZE */
  uint32_t reserved36;
  uint32_t *msg_len;      /* 40: set by the platform */
} optics_fw_cdb_cmd;

/* One request, owned by the upgrade thread once it started. */
typedef struct optics_fw_upgrade_req {
  optics_ctx *port;
  optics_fw_cdb_cmd cdb;
  char image_name[OPTICS_FW_IMAGE_NAME_SIZE];
  char *msg;        /* OPTICS_FW_MSG_SIZE bytes */
  uint32_t msg_len;
} optics_fw_upgrade_req;

#ifdef __cplusplus
static_assert(sizeof(optics_fw_cdb_cmd) == 48 && offsetof(optics_fw_cdb_cmd, image_name) == 16 &&
                  offsetof(optics_fw_cdb_cmd, msg) == 24 && offsetof(optics_fw_cdb_cmd, msg_size) == 32 &&
                  offsetof(optics_fw_cdb_cmd, msg_len) == 40,
              "CDB command record");
#endif

/* Query (synchronous: the platform's result, its message copied into out) or start an upgrade thread: 0, 12, 16
 * (an upgrade runs), 22 (no module, no CDB operation), or the thread start's error. out may be NULL. */
int optics_fw_upgrade_request(optics_ctx *port, uint32_t op, const char *image, char *out, uint32_t out_size,
                              uint32_t *out_len);
/* The same request for the FPD upgrade: the port is marked as the FPD's before its thread starts, so the thread
 * tells the FPD driver service that it started and how it ended, whatever its speed. */
int optics_fw_upgrade_request_by_fpd(optics_ctx *port, uint32_t op, const char *image);
/* Download, run and commit progress (each may be NULL): 0, 14 (the error text holds the last failure), 16 (bus
 * busy: queued), 22 (not running or not capable), or the platform's failure. */
int optics_fw_upgrade_progress(optics_ctx *port, uint32_t *download, uint32_t *run, uint32_t *commit);
void *optics_fw_upgrade_thread(void *req);
void *optics_fw_download_poll_thread(void *port);
/* One CDB step (400, 402, 403) of the request: the platform's result; 22 for another operation. */
int optics_fw_upgrade_state_report(optics_fw_upgrade_req *req, uint32_t op);
/* Removal and insertion of the port's module (and a transceiver disable after them when asked). */
void optics_fw_upgrade_module_reset(optics_ctx *port, int disable);
/* The removal (inserted 0) or insertion (1) of the port's module that a reset drives, through the port's
 * OIR-disabled gate; from_config: as a configured transceiver disable. Start-up's wiring sets the insertion
 * code's; none: the reset only waits. */
typedef int (*optics_fw_module_event_fn)(uint32_t card_idx, uint32_t ctrl_idx, uint32_t port, int inserted,
                                         int from_config);
void optics_fw_set_module_event(optics_fw_module_event_fn fn);
/* The hook as set now (NULL before start-up's wiring). */
optics_fw_module_event_fn optics_fw_get_module_event(void);
/* The port's firmware error text, copied whole under the lock its writers hold (out always terminated): what
 * replies and dumps read while an upgrade thread may be writing it (its download state: optics_core.h). */
void optics_fw_err_copy(const optics_ctx *port, char *out, size_t size);

#ifdef __cplusplus
}
#endif

/* Line-card and optics module descriptions: the entity ids of a controller's ports, cages, LEDs and PHY sensors,
 * and of a module and its sensors, read through the inventory description parser into the driver records. */
#ifdef __cplusplus
extern "C" {
#endif

/* Reads the line-card description of one controller of a card (start-up: controller 0 of every present card;
 * board insertion: every controller brought up). 0, or the code of a failed step: 22 description not opened (or
 * no such card or controller), the platform hook's code, the PHY step's code, the FPD step's code. The description
 * stays open in the controller for the later queries; a second parse of the controller closes the first. */
int optics_driver_parse_lc_xml_file(uint32_t card_idx, uint32_t ctrl_idx);

/* Name mode: assigns the ids of one port-speed query (third value) by their entity names ("%dGE Port%d",
 * "%dGE Breakout Port%d/%d"); rack_slot holds the rack in the low and the slot in the high 16 bits. A name that does
 * not scan, names another speed, a port outside 0..103 or a subport beyond the speed's is traced and skipped. */
void optics_parse_lc_eid_names(Optics_Ctrl_ctx *ctrl, uint32_t rack_slot, const inv_eid *list, uint16_t count,
                               uint8_t third);

/* Reads the cages of one kind (third value 14, 28, 31, 21 or 30) into the ports' container ids: 0, or 11 when the
 * query fails (22 for a card or controller outside the records). */
int optics_parse_container_eids(uint8_t third, uint32_t card_idx, uint32_t ctrl_idx);

/* Platform hook of the quorvel boards, bound weakly: absent unless a library provides it. */
int optics_driver_parse_lc_xml_file_quorvel(uint32_t card_idx, uint32_t ctrl_idx) __attribute__((weak));

/* Reads a module's description into the port's module, IDPROM and sensor ids. 0; 22 when the description cannot
 * be opened, the module or IDPROM query fails, or the port has no controller or card; 14 after a failed
 * conversion; during the voltage and temperature steps the result of each data lookup. The description is closed
 * on every path after a successful open. */
int optics_driver_parse_optics_xml_file(uint32_t pi_hw_type, uint32_t pd_hw_type, uint8_t subtype, const char *pid,
                                        optics_ctx *port);

/* Index of a port entity id in the port's 32-entry table (eid_400g first). */
enum optics_port_eid_idx {
  OPTICS_EID_400G = 0,
  OPTICS_EID_800G = 1,
  OPTICS_EID_200G = 2,
  OPTICS_EID_100G = 3,
  OPTICS_EID_40G = 4,
  OPTICS_EID_10G = 5,
  OPTICS_EID_25G = 6,
  OPTICS_EID_50G = 7,
  OPTICS_EID_BO_10G = 8,   /* 4 */
  OPTICS_EID_BO_25G = 12,  /* 4 */
  OPTICS_EID_BO_50G = 16,  /* 2 */
  OPTICS_EID_BO_100G = 18, /* 8 */
  OPTICS_EID_BO_200G = 26, /* 2 */
  OPTICS_EID_BO_400G = 28, /* 2 */
  OPTICS_EID_1G = 30,
  OPTICS_EID_OPTICAL_CHANNEL = 31
};
/* Entry idx (0..31) of the port's entity-id table; NULL for an index outside it. */
inv_eid *optics_port_eid(optics_ctx *port, uint32_t idx);

#ifdef __cplusplus
}
#endif

/* SPI flash operations on the card's FPGA images: one operation per flash control block, run on a short-lived
 * thread, with the image file handling (bare names in the image directory, gzip images decompressed in-process
 * into a private temporary file), and the result reported to the FPD driver service or the request server's
 * client. */
#ifdef __cplusplus
extern "C" {
#endif

/* Images are read only from here and dumps written only there, both under the run directory, by bare name. The
 * image directory is the module drivers' one. */
#define OPTICS_FW_IMAGE_DIR "/misc/disk1/optics_fw"
#define OPTICS_FW_DUMP_DIR "/misc/disk1/optics_dump"
/* Private directory (0700) of the decompressed temporary images. */
#define OPTICS_FPD_TMP_DIR "/tmp/optics_fpd"
/* Uncompressed images are capped at the device's flash size, or this without one. */
#define OPTICS_FPD_MAX_IMAGE (256ull << 20)
#define OPTICS_FPD_ERR_SIZE 512

/* Flash operation codes. */
enum optics_flash_op {
  OPTICS_FLASH_OP_GET_METADATA = 1,
  OPTICS_FLASH_OP_VERIFY = 3,
  OPTICS_FLASH_OP_COMPARE = 4,
  OPTICS_FLASH_OP_SHOW_INFO = 5,
  OPTICS_FLASH_OP_DUMP = 7,
  OPTICS_FLASH_OP_DUMP_ALL = 8,
  OPTICS_FLASH_OP_WRITE_ALL = 10,
  OPTICS_FLASH_OP_ERASE = 11,
  OPTICS_FLASH_OP_COMPARE_WP = 12,
  OPTICS_FLASH_OP_DEVICE_ACTION = 13
};

/* Thread body of one flash operation (the argument is the block); always ends the thread. */
void *optics_spi_flash_thread(void *flash_cb);
/* Opens the block's image: 0 with the descriptor, a read-only mapping and its length; 22 for a name that is not
 * a bare file name (nothing opened); 5 when it cannot be opened, examined, mapped or decompressed (temporary file
 * removed). err: OPTICS_FPD_ERR_SIZE bytes. */
int optics_fpd_image_open(flash_cb *cb, int *fd, const uint8_t **map, uint64_t *len, char *err);
/* Compares size bytes of the image (already offset to the region) with the device's region: 0, 1 mismatch, 3, 4
 * size mismatch, 11 read failure. */
int optics_fpd_image_compare(flash_cb *cb, uint32_t size, const uint8_t *image, char *err);
/* Compares the block's image file with the region; with dip_check a backup-image failure behind an open DIP
 * switch gives 37. */
int optics_fpd_flash_compare(flash_cb *cb, char *err, int dip_check);
/* Reads the device's region: 0 with a buffer the caller frees and its length, 3 or 11. */
int optics_spi_flash_read(flash_cb *cb, uint8_t **buf, uint32_t *len, char *err);
/* Removes the block's temporary uncompressed image, if any. */
void optics_fpd_tmp_file_remove(flash_cb *cb);
/* The device's region name, or "(Unknown Device %d)"; a buffer of the calling thread. */
const char *optics_fpd_dev_name(uint32_t slot, uint32_t dev);
/* Name of a flash operation code ("unknown command" outside 1..12). */
const char *optics_fpga_op_name(uint32_t op);

#ifdef __cplusplus
}
#endif

/* Start-up's wiring (optics_wire_parts) calls this once: it hands the alarm poll thread the environment's DOM
 * poller. */
#ifdef __cplusplus
extern "C" {
#endif
void optics_env_wire_hooks(void);
#ifdef __cplusplus
}
#endif
