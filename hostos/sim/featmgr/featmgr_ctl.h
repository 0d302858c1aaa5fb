/* Test control of the feature manager (hostos/featmgr/featmgr.h).
 *
 * Ops of the control kit and their keys: INIT (none), ENABLE_LOOKUP (the position of the call since the reset, 0 for
 * the first), ADD_CLASS, COMPILE, DELETE, MODIFY_START, MODIFY_DONE (hostos_ctl_key_name of the policy name),
 * ATTACH, DETACH, SET_TC, SET_DROP (the handle). A failed call answers err and changes nothing. Handles are the
 * lowest free number from 1. */
#ifndef HOSTOS_SIM_FEATMGR_CTL_H
#define HOSTOS_SIM_FEATMGR_CTL_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/common/ctl.h"
#include "hostos/common/export.h"
#include "hostos/featmgr/featmgr.h"

HOSTOS_BEGIN_DECLS

enum hostos_featmgr_op {
  HOSTOS_FEATMGR_INIT,
  HOSTOS_FEATMGR_ENABLE_LOOKUP,
  HOSTOS_FEATMGR_ADD_CLASS,
  HOSTOS_FEATMGR_COMPILE,
  HOSTOS_FEATMGR_ATTACH,
  HOSTOS_FEATMGR_DETACH,
  HOSTOS_FEATMGR_SET_TC,
  HOSTOS_FEATMGR_SET_DROP,
  HOSTOS_FEATMGR_DELETE,
  HOSTOS_FEATMGR_MODIFY_START,
  HOSTOS_FEATMGR_MODIFY_DONE,
  HOSTOS_FEATMGR_OP_COUNT
};

HOSTOS_API int hostos_featmgr_ctl_fail(int op, uint64_t key, int err, int skip, int count);
HOSTOS_API uint64_t hostos_featmgr_ctl_calls(int op);
/* Forgets everything, the kept state included. */
HOSTOS_API void hostos_featmgr_ctl_reset(void);
/* A new process: forgets what is in memory; the next call reads the kept state. */
HOSTOS_API void hostos_featmgr_ctl_restart(void);

/* The init call: 1 when made, with its client, name (up to size bytes) and record (each output may be NULL). */
HOSTOS_API int hostos_featmgr_ctl_init(uint32_t *client, char *name, size_t size, dpa_fm_init_params *params);
/* Lookup types enabled, in call order; type and options of entry i (0 or ENOENT). */
HOSTOS_API size_t hostos_featmgr_ctl_lookups(void);
HOSTOS_API int hostos_featmgr_ctl_lookup(size_t i, uint32_t *type, dpa_fm_lookup_opts *opts);

/* A compiled map by handle: its name, direction, walk flags, tc and drop flags (outputs may be NULL). 0 or ENOENT. */
HOSTOS_API int hostos_featmgr_ctl_map(uint16_t handle, char *name, size_t size, uint32_t *dir, uint32_t *walk_flags,
                                      int *tc_flag, int *drop_flag);
/* Classes of a map, and class i's record and walk flags (0 or ENOENT). */
HOSTOS_API size_t hostos_featmgr_ctl_classes(uint16_t handle);
HOSTOS_API int hostos_featmgr_ctl_class(uint16_t handle, size_t i, dpa_fm_match_data *md, uint32_t *walk_flags);
/* Classes added for a name and not yet compiled. */
HOSTOS_API size_t hostos_featmgr_ctl_pending(const char *name);

/* An attachment by its whole key: results (max hierarchy, entry count), policer and statistics bases, misc word,
 * feature name, whether it was made inside a modify bracket (outputs may be NULL). 0 or ENOENT. */
typedef struct hostos_featmgr_attachment {
  uint8_t max_hierarchy;
  uint32_t entries;
  uint32_t policer_base;
  uint32_t stats_base;
  uint32_t misc;
  char feature_name[64];
  int in_modify;
} hostos_featmgr_attachment;
HOSTOS_API int hostos_featmgr_ctl_attachment(uint32_t intf, uint32_t intf2, uint8_t npu, uint32_t dir, uint16_t handle,
                                             uint32_t etm, uint32_t ple, hostos_featmgr_attachment *out);
/* Result entry i (40 bytes) of that attachment. 0 or ENOENT. */
HOSTOS_API int hostos_featmgr_ctl_result(uint32_t intf, uint32_t intf2, uint8_t npu, uint32_t dir, uint16_t handle,
                                         uint32_t etm, uint32_t ple, size_t i, uint8_t entry[DPA_FM_RESULT_ENTRY_SIZE]);
/* 1 while name is inside a modify bracket. */
HOSTOS_API int hostos_featmgr_ctl_in_modify(const char *name);
/* Detaches and attaches made inside modify brackets since the reset. */
HOSTOS_API uint64_t hostos_featmgr_ctl_modify_changes(void);

HOSTOS_END_DECLS

#endif
