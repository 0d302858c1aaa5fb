/* FPD devices of the card: the fixed device map, the device records built from the line-card description and the
 * platform's flash maps, the FPGA instance records, their inventory entity ids and versions, and their
 * registration with the FPD driver service. Every hardware access goes through the platform's two FPD operation
 * sets (the FPGA set 0 for device codes 0..3 and 40, the module set 1 for 4..39). */
#ifndef OPTICS_FPD_H
#define OPTICS_FPD_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/invutil/invutil.h"
#include "hostos/optics_pd/optics_pd.h"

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

#endif
