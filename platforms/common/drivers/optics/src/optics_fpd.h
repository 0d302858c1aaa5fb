/* FPD devices of the card: the device records built from the line-card description and the FPGA instance
 * records, both kept in the driver context, and the lookups over them that the inventory code uses.
 *
 * STAND-IN: the lookups, the entity-id registration of one device and the card init declared at the end are
 * served by optics_neighbour_inv.cpp until the FPD code lands; the records are final. */
#ifndef OPTICS_FPD_H
#define OPTICS_FPD_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/invutil/invutil.h"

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

struct optics_driver_ctx;

/* ---- Served by the stand-in until the FPD code lands ---- */

/* The device record whose entity id equals the id, NULL when none or without records. */
optics_fpd_data *optics_get_fpd_data_by_inv_eid(const inv_eid *eid);
/* Map index of a device type, -1 when none. */
int optics_fpd_map_index_by_devtype(uint32_t dev_type);
/* Registers one device's entity id with the inventory: 0, the service's error, or -1 when not connected. */
int optics_inv_register_fpd_eid(optics_fpd_data *fpd, const char *name);
/* Registers the READY devices with the FPD driver service (after an accepted data report). */
void optics_fpd_card_init(struct optics_driver_ctx *ctx);

#ifdef __cplusplus
}
#endif

#endif
