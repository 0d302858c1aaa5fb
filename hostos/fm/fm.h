/* Fault manager client library: a process registers with a fault-definition file, sets its location, address
 * and HA role, creates local fault ids for (fault type, fault tag) pairs and declares faults (raise or clear)
 * against an owner object id and a fault entity.
 *
 * Calls are synchronous from any thread; the fault-tag callback of a registration runs on the registration's
 * lightweight event manager. Results: 0 on success, else the fault manager's code. */
#ifndef HOSTOS_FM_H
#define HOSTOS_FM_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/common/export.h"
#include "hostos/invutil/invutil.h"

HOSTOS_BEGIN_DECLS

typedef void *fm_handle_t;

/* Fault-tag callback of a registration: six arguments given by the fault manager. */
typedef uint64_t (*fm_fault_tag_cb_t)(void *a1, void *a2, void *a3, void *a4, void *a5, void *a6);

#define FM_SHORT_NAME_SIZE 16

/* Registration information, prepared by fm_lib_init_info_init. */
typedef struct fm_lib_init_info {
    void *levm;                            /* 0: lightweight event manager of the callbacks */
    void *evm;                             /* 8 */
    uint32_t word16;                       /* 16 */
    uint32_t reserved20;
    char short_name[FM_SHORT_NAME_SIZE];   /* 24 */
    uint64_t word40;                       /* 40 */
    fm_fault_tag_cb_t tag_cb;              /* 48 */
    uint8_t reserved56[24];                /* 56..79 */
    uint64_t reserved80;
    uint8_t instance;                      /* 88: low byte of a numbered instance, else 0 */
    uint8_t reserved89[7];
} fm_lib_init_info;

/* Fault actions and entity qualification. */
#define FM_FAULT_RAISE 1
#define FM_FAULT_CLEAR 2
#define FM_QUAL_FULL 0          /* the entity is fully qualified */
#define FM_QUAL_DEFAULT 1       /* what fm_lib_fault_data_init leaves: partly qualified */

/* Fault data of one declaration, prepared by fm_lib_fault_data_init. */
typedef struct fm_fault_data {
    morl_eid *entity;             /* 0 */
    uint32_t action;              /* 8: FM_FAULT_RAISE / FM_FAULT_CLEAR */
    uint32_t qualification;       /* 12 */
    uint32_t reserved16;
    uint16_t level;               /* 20 */
    uint16_t reserved22;
    uint16_t obj_kind;            /* 24 */
    uint8_t obj_num[4];           /* 26: 32-bit, unaligned (fm_fault_data_obj_num) */
    uint8_t reserved30[2088 - 30];
    const char *long_name;        /* 2088 */
    uint32_t platform_value;      /* 2096 */
    uint32_t reserved2100;
    const char *location;         /* 2104 */
    uint64_t reserved2112;
    const char *component;        /* 2120 */
    uint8_t reserved2128[40];
    uint64_t time;                /* 2168: seconds */
    const char *short_name;       /* 2176 */
    uint64_t reserved2184;
} fm_fault_data;

#ifdef __cplusplus
static_assert(offsetof(fm_lib_init_info, evm) == 8 && offsetof(fm_lib_init_info, word16) == 16 &&
                  offsetof(fm_lib_init_info, short_name) == 24 && offsetof(fm_lib_init_info, word40) == 40 &&
                  offsetof(fm_lib_init_info, tag_cb) == 48 && offsetof(fm_lib_init_info, reserved56) == 56 &&
                  offsetof(fm_lib_init_info, instance) == 88,
              "fm_lib_init_info layout");
static_assert(offsetof(fm_fault_data, action) == 8 && offsetof(fm_fault_data, qualification) == 12 &&
                  offsetof(fm_fault_data, level) == 20 && offsetof(fm_fault_data, obj_kind) == 24 &&
                  offsetof(fm_fault_data, obj_num) == 26 && offsetof(fm_fault_data, long_name) == 2088 &&
                  offsetof(fm_fault_data, platform_value) == 2096 && offsetof(fm_fault_data, location) == 2104 &&
                  offsetof(fm_fault_data, component) == 2120 && offsetof(fm_fault_data, time) == 2168 &&
                  offsetof(fm_fault_data, short_name) == 2176,
              "fm_fault_data layout");
#endif

HOSTOS_API int fm_lib_init(const char *short_name);
HOSTOS_API void fm_lib_init_info_init(fm_lib_init_info *info);
/* Registers with the definition file; stores the handle in *handle. */
HOSTOS_API int fm_lib_register(const char *def_file, const fm_lib_init_info *info, fm_handle_t *handle);
HOSTOS_API int fm_lib_set_my_location(fm_handle_t handle, const char *location);
HOSTOS_API int fm_lib_local_vm_ip_update(uint32_t ip);
/* role: 1 active, 2 standby. */
HOSTOS_API int fm_lib_set_owner_comp_ha_role(fm_handle_t handle, int role);
HOSTOS_API int fm_lib_registerations_complete(const char *short_name);
/* A non-zero local fault id for (type, tag); 0 on failure. The same pair gives the same id. */
HOSTOS_API uint32_t fm_lib_create_local_fault_id(uint32_t fault_type, uint64_t fault_tag);
/* Soak times of a fault (set, clear in ms, and a mode word). */
HOSTOS_API int fm_lib_set_fault_time(fm_handle_t handle, uint32_t local_id, uint32_t set_ms, uint32_t clear_ms,
                                     uint32_t mode);
/* mark 1: a resync starts; 2: it is complete. */
HOSTOS_API int fm_lib_fault_report_resync(fm_handle_t handle, int mark);
/* Fills the defaults (qualification FM_QUAL_DEFAULT); the object kind and number at bytes 24..29 are kept. */
HOSTOS_API void fm_lib_fault_data_init(fm_fault_data *data);
/* The owner object id of the next declarations (copied, tail included). */
HOSTOS_API int fm_lib_set_owner_comp_object_id(fm_handle_t handle, const morl_eid *owner);
HOSTOS_API int fm_lib_fault_declare(fm_handle_t handle, uint32_t local_id, const fm_fault_data *data);
HOSTOS_API uint64_t fm_lib_get_fault_tag(void *a1, void *a2, void *a3, void *a4, void *a5, void *a6);

HOSTOS_END_DECLS

#endif
