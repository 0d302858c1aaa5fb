/* Test control of the simulated inventory description parser (hostos/invparser/invparser.h).
 *
 * Descriptions are small text files of our own, registered under the open request that selects them. One entity
 * per line, fields separated by '|', '#' starts a comment line, blank lines are ignored:
 *
 *   type subtype third | name | description | owner | max_bw | oper_bw | port index | levels [| rack | slot]
 *
 * Numbers are decimal or 0x hex. `levels` is a comma-separated list of at most 16 32-bit level words (each stored
 * big-endian, the packing of hostos/invutil/invutil.h), optionally followed by "/N" to write N (0..255) into the
 * id's level-count byte whatever the list holds (a malformed id). Rack and slot default to 0. A bad line refuses
 * the whole description with "line N: reason".
 *
 * Selection: the first registered description whose PI and PD hardware types equal the request's and whose PID is
 * the request's (a description registered with a NULL PID matches any); versions and slot are only recorded. */
#ifndef HOSTOS_SIM_INVPARSER_CTL_H
#define HOSTOS_SIM_INVPARSER_CTL_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/common/ctl.h"
#include "hostos/common/export.h"
#include "hostos/invparser/invparser.h"

HOSTOS_BEGIN_DECLS

/* Registers a description: 0, or EINVAL with "line N: reason" in err (always terminated when errlen > 0). */
HOSTOS_API int hostos_invparser_add_text(uint32_t pi_hw_type, uint32_t pd_hw_type, const char *pid, const char *text,
                                         size_t len, char *err, size_t errlen);
/* Same from a file (at most 4 MiB); ENOENT when it cannot be read. */
HOSTOS_API int hostos_invparser_add_file(uint32_t pi_hw_type, uint32_t pd_hw_type, const char *pid, const char *path,
                                         char *err, size_t errlen);
/* Only checks a description. */
HOSTOS_API int hostos_invparser_check_text(const char *text, size_t len, char *err, size_t errlen);

/* Handles open now (opened and not closed). */
HOSTOS_API size_t hostos_invparser_open_handles(void);
/* The last open request, whether it found a description or not: 0, or -1 before any. */
HOSTOS_API int hostos_invparser_last_open(inv_parser_open_req *out);
/* The lightweight event manager of the last inv_parser_hal_init (NULL before any). */
HOSTOS_API void *hostos_invparser_init_levm(void);

/* Ops of the control kit. Keys: OPEN the PID's hostos_ctl_key_name; QUERY HOSTOS_INVPARSER_QUERY_KEY; DATA the
 * entity name's hostos_ctl_key_name; INIT and CLOSE none. A failed open returns NULL (err is not reported); the
 * others return err. */
enum hostos_invparser_op {
  HOSTOS_INVPARSER_OP_INIT,
  HOSTOS_INVPARSER_OP_OPEN,
  HOSTOS_INVPARSER_OP_QUERY,
  HOSTOS_INVPARSER_OP_DATA,
  HOSTOS_INVPARSER_OP_CLOSE,
  HOSTOS_INVPARSER_OP_COUNT
};
#define HOSTOS_INVPARSER_QUERY_KEY(type, subtype, third) \
  ((uint64_t)(uint32_t)(type) << 40 | (uint64_t)((subtype)&0xffu) << 32 | (uint32_t)(third))

HOSTOS_API int hostos_invparser_ctl_fail(int op, uint64_t key, int err, int skip, int count);
HOSTOS_API uint64_t hostos_invparser_ctl_calls(int op);
/* Forgets the descriptions, closes every handle, clears injections and counts. */
HOSTOS_API void hostos_invparser_ctl_reset(void);

HOSTOS_END_DECLS

#endif
