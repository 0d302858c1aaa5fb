/* Test control of the system resource profile (hostos/syspro/syspro.h).
 *
 * Answers come from a named profile: "distributed" (the default), "centralized", "hqos", "8p", "peering",
 * "rm_in_sdk", "tcam", "gen2", "router17". Each starts from the distributed values and changes the switches its
 * name says (the tables are in syspro.cpp; the values are ours, chosen to look like a mid-size line card and to
 * keep the QoS agent's window within its table size). A per-name override replaces one query's answer for every
 * argument until it is removed or the stand-in is reset; choosing a profile keeps the overrides.
 *
 * Names are the query's name with or without the "syspro_" prefix ("qosea_get_max_cir" or
 * "syspro_qosea_get_max_cir"). Ops of the control kit: one per query, HOSTOS_SYSPRO_OP_<name> (the catalogue
 * order); key: the id argument of the RACK_ID queries, the first unit of config_get_tm_port, none for the others.
 * A failed query answers 0 with errno set to err.
 *
 * The state is per process: a second process of a restart test chooses its profile again. */
#ifndef HOSTOS_SIM_SYSPRO_CTL_H
#define HOSTOS_SIM_SYSPRO_CTL_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/common/ctl.h"
#include "hostos/common/export.h"
#include "hostos/syspro/syspro.h"

HOSTOS_BEGIN_DECLS

enum hostos_syspro_op {
#define HOSTOS_SYSPRO_OP_ENUM(name, type, shape) HOSTOS_SYSPRO_OP_##name,
  SYSPRO_CATALOGUE(HOSTOS_SYSPRO_OP_ENUM)
#undef HOSTOS_SYSPRO_OP_ENUM
  HOSTOS_SYSPRO_OP_COUNT
};

/* Chooses a named profile. 0, or EINVAL for an unknown name (the profile in use stays). */
HOSTOS_API int hostos_syspro_use_profile(const char *profile);
/* The profile in use. */
HOSTOS_API const char *hostos_syspro_profile(void);
/* Named profiles: how many, and the name at an index (NULL past the end). */
HOSTOS_API int hostos_syspro_profile_count(void);
HOSTOS_API const char *hostos_syspro_profile_name(int index);

/* The op of a query name; -1 for a name that is not in the catalogue. */
HOSTOS_API int hostos_syspro_op(const char *name);
/* The query name of an op (without the prefix); NULL out of range. */
HOSTOS_API const char *hostos_syspro_op_name(int op);
/* What a profile answers for a query, overrides not applied (NULL profile: the one in use). 0, or EINVAL for an
 * unknown profile or name or a null out. */
HOSTOS_API int hostos_syspro_profile_value(const char *profile, const char *name, uint64_t *out);

/* Per-name override: the query answers `value` (cut to its result type) until unset. 0, or EINVAL for an unknown
 * name. */
HOSTOS_API int hostos_syspro_set(const char *name, uint64_t value);
HOSTOS_API int hostos_syspro_unset(const char *name);

/* VLAN rewrites (config_get_is_rw_supported): the answer for exactly these six arguments; other arguments answer
 * as the profile (supported) or its override. Kept until the reset. */
HOSTOS_API int hostos_syspro_set_rw(uint32_t tags, uint32_t push, uint32_t pop, uint32_t tunnel_tpid, uint32_t tpid,
                                    uint32_t exact, int supported);

HOSTOS_API int hostos_syspro_ctl_fail(int op, uint64_t key, int err, int skip, int count);
HOSTOS_API uint64_t hostos_syspro_ctl_calls(int op);
/* Back to the distributed profile without overrides, injections or counts. */
HOSTOS_API void hostos_syspro_ctl_reset(void);

HOSTOS_END_DECLS

#endif
