/* Test control of the fault manager stand-in: what was registered, the local fault ids, soak times and resync
 * marks, the owner object id last set, the current fault set and a log of declarations; failure injection. */
#ifndef HOSTOS_SIM_FM_CTL_H
#define HOSTOS_SIM_FM_CTL_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/common/ctl.h"
#include "hostos/common/export.h"
#include "hostos/fm/fm.h"

HOSTOS_BEGIN_DECLS

/* ops of hostos_fm_ctl_fail / _calls. Key: HOSTOS_FM_KEY(type, tag) for CREATE_LOCAL_FAULT_ID and DECLARE (the
 * pair behind the local id), HOSTOS_CTL_ANY for the others. An injected CREATE_LOCAL_FAULT_ID answers 0 (err is
 * not used); the others answer err. */
enum hostos_fm_op {
  HOSTOS_FM_OP_INIT,
  HOSTOS_FM_OP_REGISTER,
  HOSTOS_FM_OP_SET_LOCATION,
  HOSTOS_FM_OP_VM_IP,
  HOSTOS_FM_OP_HA_ROLE,
  HOSTOS_FM_OP_REG_COMPLETE,
  HOSTOS_FM_OP_CREATE_LOCAL_FAULT_ID,
  HOSTOS_FM_OP_SET_FAULT_TIME,
  HOSTOS_FM_OP_RESYNC,
  HOSTOS_FM_OP_SET_OWNER,
  HOSTOS_FM_OP_DECLARE,
  HOSTOS_FM_OP_GET_FAULT_TAG,
  HOSTOS_FM_OP_COUNT
};
#define HOSTOS_FM_KEY(type, tag) (((uint64_t)(type) << 32) | (uint64_t)(uint32_t)(tag))

HOSTOS_API int hostos_fm_ctl_fail(int op, uint64_t key, int err, int skip, int count);
HOSTOS_API uint64_t hostos_fm_ctl_calls(int op);
HOSTOS_API void hostos_fm_ctl_reset(void);
/* Non-zero: calls that take a handle refuse a null one with 22 (default: accepted). */
HOSTOS_API void hostos_fm_ctl_refuse_null_handle(int on);

typedef struct hostos_fm_registration {
  char def_file[64];
  char short_name[FM_SHORT_NAME_SIZE];
  char location[64];
  uint32_t vm_ip;
  int ha_role;
  uint8_t instance;
  void *levm;
  void *evm;
  fm_fault_tag_cb_t tag_cb;
  fm_handle_t handle;
} hostos_fm_registration;
/* Registrations, oldest first: copies registration i; 0, or 2 when there is none. The location, address and
 * role are the last ones set (they belong to the process). */
HOSTOS_API size_t hostos_fm_registration_count(void);
HOSTOS_API int hostos_fm_registration_get(size_t i, hostos_fm_registration *out);

/* Local id of (type, tag), 0 when none was created. */
HOSTOS_API uint32_t hostos_fm_local_id(uint32_t fault_type, uint64_t fault_tag);
/* Soak times set for a local id: 0, or 2 when none. */
HOSTOS_API int hostos_fm_soak_get(uint32_t local_id, uint32_t *set_ms, uint32_t *clear_ms, uint32_t *mode);
HOSTOS_API size_t hostos_fm_soak_count(void);
/* Resync marks in order: copies up to max, returns how many. */
HOSTOS_API size_t hostos_fm_resync_marks(int *marks, size_t max);

/* One declaration as the fault manager took it. */
typedef struct hostos_fm_fault {
  uint32_t local_id;
  uint32_t fault_type;
  uint64_t fault_tag;
  int raised;                 /* 1 raised, 0 cleared */
  uint64_t time;
  uint16_t level;
  uint32_t qualification;
  uint16_t obj_kind;
  uint32_t obj_num;
  uint32_t platform_value;
  char long_name[256];
  char short_name[32];
  char location[64];
  char component[32];
  morl_eid owner;             /* elem points at owner_elem */
  morl_eid_elem owner_elem;
  morl_eid entity;            /* elem points at entity_elem[] */
  morl_eid_elem entity_elem[INV_EID_MAX_LEVELS];
  fm_handle_t handle;
} hostos_fm_fault;
/* Accepted declarations, oldest first (bounded to the last 4096). */
HOSTOS_API size_t hostos_fm_declared_count(void);
HOSTOS_API int hostos_fm_declared_get(size_t i, hostos_fm_fault *out);
/* Forgets the declaration log only (the fault set stays). */
HOSTOS_API void hostos_fm_declared_clear(void);
/* Current state of a fault, by its pair and the owner's tail element (index and type): 1 raised, 0 cleared,
 * -1 never declared; *out gets the last declaration when not NULL. */
HOSTOS_API int hostos_fm_fault_state(uint32_t fault_type, uint64_t fault_tag, uint32_t owner_rack,
                                     uint32_t owner_slot, uint32_t elem_type, uint32_t elem_index,
                                     hostos_fm_fault *out);
/* Faults currently raised. */
HOSTOS_API size_t hostos_fm_raised_count(void);
/* The owner object id last set: 0 and a copy (tail element in *elem when it has one), or 2 before any. */
HOSTOS_API int hostos_fm_owner_last(morl_eid *owner, morl_eid_elem *elem);

/* Runs the tag callback of the last registration on its lightweight event manager with these arguments; the
 * callback's result lands in *result once that manager has run it. 0 posted, 2 no registration, else the post's
 * error. */
HOSTOS_API int hostos_fm_call_tag_cb(void *a1, void *a2, void *a3, void *a4, void *a5, void *a6, uint64_t *result);

HOSTOS_END_DECLS

#endif
