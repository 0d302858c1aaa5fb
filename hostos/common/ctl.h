/* The control kit every stand-in's test control is built on.
 *
 * Each stand-in `<service>` offers the same three calls in its `<service>_ctl.h`:
 *
 *   int      hostos_<service>_ctl_fail(int op, uint64_t key, int err, int skip, int count);
 *   uint64_t hostos_<service>_ctl_calls(int op);
 *   void     hostos_<service>_ctl_reset(void);
 *
 * ctl_fail: calls of `op` whose key matches `key` fail with `err`: the first `skip` matching calls go through,
 * then the next `count` fail (count HOSTOS_CTL_UNTIL_CLEARED, -1: every one until cleared or reset). A failing
 * call reports err the way that call reports errors and changes nothing else. A later injection for the same op
 * and key replaces the earlier one; count 0 clears it (key HOSTOS_CTL_ANY with count 0 clears every injection of
 * the op). When several injections match one call, the one for exactly its key is consulted first, then the
 * others in the order they were made; each consulted injection that is still skipping counts the call as one it
 * let through. The meaning of `key` is documented per op (a handle, an instance, a name through
 * hostos_ctl_key_name, ...); ops without a key match only HOSTOS_CTL_ANY. Returns 0, or EINVAL for an op the
 * stand-in does not have or a negative skip or count other than -1.
 *
 * ctl_calls: calls of op since the reset, failed ones included.
 *
 * ctl_reset: back to the state of a fresh process (injections, logs, the stand-in's own state). Every stand-in
 * registers its reset with HOSTOS_CTL_REGISTER (ctl_kit.h); hostos_ctl_reset_all runs them all, so the test
 * fixture never lists services by hand. */
#ifndef HOSTOS_COMMON_CTL_H
#define HOSTOS_COMMON_CTL_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/common/export.h"

HOSTOS_BEGIN_DECLS

/* The wildcard key: matches every call of the op. */
#define HOSTOS_CTL_ANY UINT64_MAX
/* count: fail every matching call until cleared or reset. */
#define HOSTOS_CTL_UNTIL_CLEARED (-1)

/* The key of a name (channel, buffer, path, getter, ...): a 64-bit hash, never HOSTOS_CTL_ANY. NULL stands for a
 * call made without a name and has a key of its own (the same as ""). */
HOSTOS_API uint64_t hostos_ctl_key_name(const char *name);

typedef void (*hostos_ctl_reset_fn)(void);
/* Registers a stand-in's reset under its service name (done once per stand-in at load). A second registration
 * of the same name replaces the first. 0, or EINVAL for a NULL name or function. */
HOSTOS_API int hostos_ctl_register(const char *service, hostos_ctl_reset_fn reset);
/* Runs every registered reset, in the order of the service names. */
HOSTOS_API void hostos_ctl_reset_all(void);
/* Names of the registered services in that order: copies up to max, returns how many there are. */
HOSTOS_API size_t hostos_ctl_services(const char **names, size_t max);

HOSTOS_END_DECLS

#endif
