/* Feature manager: compiles an agent's classes into policy maps and attaches them to interfaces with one result
 * entry per class.
 *
 * A policy is compiled from the classes added for its name (the policy name inside each match record) since its
 * last compile: dpa_fm_add_class per class, then dpa_fm_compile_policymap, which gives the map a non-zero 16-bit
 * handle (a recompile keeps it and replaces the classes). Attachments are keyed by (interface, second interface,
 * NPU, direction, handle, ETM flag, PLE flag); a map's reference count is its number of attachments, and a map
 * still attached cannot be deleted. Every call is synchronous and may be made from any thread. The state survives a
 * restart of the process that made it (it is kept under the run directory, FEATMGR_STATE_PATH). */
#ifndef HOSTOS_FEATMGR_H
#define HOSTOS_FEATMGR_H

#include <assert.h>
#include <stddef.h>
#include <stdint.h>

#include "hostos/common/export.h"

HOSTOS_BEGIN_DECLS

#define FEATMGR_STATE_PATH "/var/run/featmgr/state"

/* Codes of ours (the callers only test for non-zero). */
#define DPA_FM_RC_UNKNOWN_MAP 0x4f90f002u      /* no map with that handle (or name and handle) */
#define DPA_FM_RC_IN_USE 0x4f90f003u           /* delete of a map that is still attached */
#define DPA_FM_RC_ATTACHED 0x4f90f004u         /* attach where the map is attached already */
#define DPA_FM_RC_NOT_ATTACHED 0x4f90f005u     /* detach where it is not */
#define DPA_FM_RC_BRACKET 0x4f90f007u          /* modify start inside a bracket, or done outside one */
#define DPA_FM_RC_FULL 0x4f90f008u             /* no free handle, or more classes than the init record allows */
#define DPA_FM_RC_COUNT 0x4f90f009u            /* attach results whose count is not the map's class count */

#define DPA_FM_MAX_MATCHES 8
#define DPA_FM_MATCH_ENTRY_SIZE 104
#define DPA_FM_RESULT_ENTRY_SIZE 40

/* The initialisation record (72 bytes). */
typedef struct dpa_fm_init_params {
  uint16_t max_classes_per_policy;
  uint16_t max_intfs_with_policy;
  uint32_t word0; /* 0 */
  uint32_t word1; /* 1 */
  uint8_t reserved[60];
} dpa_fm_init_params;
static_assert(sizeof(dpa_fm_init_params) == 72, "dpa_fm_init_params is 72 bytes");

/* A lookup type's options (24 bytes; the callers set the fifth word to 1 for types 7 to 10). */
typedef struct dpa_fm_lookup_opts {
  uint32_t word[6];
} dpa_fm_lookup_opts;
static_assert(sizeof(dpa_fm_lookup_opts) == 24, "dpa_fm_lookup_opts is 24 bytes");

/* One class's match criteria (1080 bytes, kept byte for byte). */
typedef struct dpa_fm_match_data {
  char policy_name[64];
  char class_name[64];
  uint8_t unused128;
  uint8_t level;
  uint8_t unused130[2];
  uint32_t leaf;
  uint32_t is_default;
  uint32_t cmap_mode;
  uint8_t entry[DPA_FM_MAX_MATCHES][DPA_FM_MATCH_ENTRY_SIZE];
  uint32_t match_type[DPA_FM_MAX_MATCHES];
  uint32_t match_flags[DPA_FM_MAX_MATCHES];
  uint32_t nested[DPA_FM_MAX_MATCHES];
  uint32_t mpls_disp;
  uint32_t etm;
} dpa_fm_match_data;
static_assert(sizeof(dpa_fm_match_data) == 1080, "dpa_fm_match_data is 1080 bytes");
static_assert(offsetof(dpa_fm_match_data, class_name) == 64, "class name at 64");
static_assert(offsetof(dpa_fm_match_data, level) == 129, "level at 129");
static_assert(offsetof(dpa_fm_match_data, leaf) == 132, "leaf at 132");
static_assert(offsetof(dpa_fm_match_data, is_default) == 136, "default at 136");
static_assert(offsetof(dpa_fm_match_data, cmap_mode) == 140, "mode at 140");
static_assert(offsetof(dpa_fm_match_data, entry) == 144, "entries at 144");
static_assert(offsetof(dpa_fm_match_data, match_type) == 976, "types at 976");
static_assert(offsetof(dpa_fm_match_data, match_flags) == 1008, "flags at 1008");
static_assert(offsetof(dpa_fm_match_data, nested) == 1040, "nested markers at 1040");
static_assert(offsetof(dpa_fm_match_data, mpls_disp) == 1072, "MPLS disposition at 1072");
static_assert(offsetof(dpa_fm_match_data, etm) == 1076, "ETM flag at 1076");

/* The results handed to an attach: count entries of entry_size (40) bytes, one per class of the map (class id - 1). */
typedef struct dpa_fm_results {
  uint8_t max_hierarchy;
  uint8_t reserved[3];
  uint32_t count; /* entries the caller's buffer holds */
  uint64_t entry_size;
  const void *entries;
} dpa_fm_results;
static_assert(offsetof(dpa_fm_results, count) == 4, "entry count at 4");
static_assert(offsetof(dpa_fm_results, entry_size) == 8, "entry size at 8");
static_assert(offsetof(dpa_fm_results, entries) == 16, "entries at 16");

#define DPA_FM_MISC_FLAG 0x100u /* the misc bit the callers pass on */

/* 0, or EINVAL (NULL name or record). Kept: client, name, event manager, record. A second init replaces the first. */
HOSTOS_API int dpa_fm_init(uint32_t client, const char *name, void *evm, const dpa_fm_init_params *params);
/* Appends the type with its options (call order kept). 0 or EINVAL (NULL options). */
HOSTOS_API int dpa_fm_enable_lookup_type(uint32_t type, const dpa_fm_lookup_opts *opts);
/* Adds a class to the policy named in the record. 0, EINVAL (NULL record, empty or unterminated policy name), or
 * DPA_FM_RC_FULL (more classes than the init record's maximum per policy, when one was given). */
HOSTOS_API int dpa_fm_add_class(const dpa_fm_match_data *md, uint32_t walk_flags);
/* Compiles the classes added for name (direction 0 ingress, 1 egress, 2 both); the handle out. 0, EINVAL (NULL name
 * or handle, direction above 2), DPA_FM_RC_FULL (no free handle). */
HOSTOS_API int dpa_fm_compile_policymap(const char *name, uint32_t dir, uint32_t walk_flags, uint16_t *handle);
/* The map's handle; 0 for an unknown name or NULL. */
HOSTOS_API uint16_t dpa_fm_get_policymap_handle(const char *name, uint32_t flags);
/* 1 when the map is attached on (interface, NPU, direction, ETM flag) with any second interface and PLE flag. */
HOSTOS_API int dpa_fm_is_policymap_attached(uint32_t intf, uint8_t npu, uint32_t dir, uint16_t handle, uint32_t etm);
/* Attaches with a copy of the results (one entry per class of the map; never more than the results' count is read).
 * 0, EINVAL (NULL results or entries with classes, entry size other than 40, direction above 2), DPA_FM_RC_COUNT
 * (a map with classes and a count that is not its class count; a map without classes takes no entries),
 * DPA_FM_RC_UNKNOWN_MAP, DPA_FM_RC_ATTACHED. */
HOSTOS_API int dpa_fm_attach_policymap(uint32_t intf, uint32_t intf2, uint8_t npu, uint32_t dir, uint16_t handle,
                                       uint32_t misc, const dpa_fm_results *results, uint32_t policer_base,
                                       uint32_t stats_base, const char *feature_name, uint32_t etm, uint32_t ple);
/* 0, DPA_FM_RC_NOT_ATTACHED. */
HOSTOS_API int dpa_fm_detach_policymap(uint32_t intf, uint32_t intf2, uint8_t npu, uint32_t dir, uint16_t handle,
                                       const char *feature_name, uint32_t etm, uint32_t ple);
/* 0, DPA_FM_RC_UNKNOWN_MAP. */
HOSTOS_API int dpa_fm_set_policymap_tc_flag(uint16_t handle);
HOSTOS_API int dpa_fm_set_policymap_drop_flag(uint16_t handle);
/* Attachments of the map (0 for an unknown handle). */
HOSTOS_API uint32_t dpa_fm_get_policymap_ref_count(uint16_t handle);
/* 0, EINVAL (NULL name), DPA_FM_RC_UNKNOWN_MAP (no such name with that handle), DPA_FM_RC_IN_USE (attached). */
HOSTOS_API int dpa_fm_delete_policymap(const char *name, uint16_t handle);
/* A modify bracket of name. 0, EINVAL (NULL name), DPA_FM_RC_BRACKET (start inside a bracket, done outside). */
HOSTOS_API int dpa_fm_policymap_modify_start(const char *name);
HOSTOS_API int dpa_fm_policymap_modify_done(const char *name);

HOSTOS_END_DECLS

#endif
