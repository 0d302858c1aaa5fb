/* Test control of the PHY host stub: lock inspection, failure injection, the rmw and log records. */
#ifndef HOSTOS_SIM_PHYHOST_CTL_H
#define HOSTOS_SIM_PHYHOST_CTL_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/common/ctl.h"
#include "hostos/common/export.h"
#include "hostos/sim/phyhost/phyhost.h"

HOSTOS_BEGIN_DECLS

/* Ops of hostos_phyhost_ctl_fail; the key is the die word (HOSTOS_CTL_ANY: any die). A failing lock takes
 * nothing; a failing unlock releases nothing. An injected err of 0 lets the call through. */
enum { HOSTOS_PHYHOST_OP_LOCK = 1, HOSTOS_PHYHOST_OP_UNLOCK = 2 };
#define HOSTOS_PHYHOST_ANY_DIE HOSTOS_CTL_ANY

/* Current depth of die's lock (0 = free), the deepest it has been, and the lock hook's calls for die. */
HOSTOS_API int hostos_phyhost_lock_depth(uint32_t die);
HOSTOS_API int hostos_phyhost_max_depth(uint32_t die);
HOSTOS_API uint64_t hostos_phyhost_lock_calls(uint32_t die);
/* Levels held over every die (0 when no lock is held anywhere). */
HOSTOS_API int hostos_phyhost_total_depth(void);
/* Unlocks refused because the caller held no level (any die). */
HOSTOS_API uint64_t hostos_phyhost_underflows(void);
/* The control kit's three calls (hostos/common/ctl.h). ctl_calls counts the lock or unlock hook's calls over
 * every die; ctl_reset forgets every lock, injection, count and record: call it only while no thread holds or
 * waits for a lock. */
HOSTOS_API int hostos_phyhost_ctl_fail(int op, uint64_t key, int err, int skip, int count);
HOSTOS_API uint64_t hostos_phyhost_ctl_calls(int op);
HOSTOS_API void hostos_phyhost_ctl_reset(void);
/* Calls of the rmw hook. */
HOSTOS_API uint64_t hostos_phyhost_rmw_calls(void);
/* Recorded log lines: count, line i (name and text copied, cut and terminated), clear. 0, or -1 when i is out of
 * range. */
HOSTOS_API size_t hostos_phyhost_log_count(void);
HOSTOS_API int hostos_phyhost_log_get(size_t i, char *name, size_t name_len, char *text, size_t text_len);
HOSTOS_API void hostos_phyhost_log_clear(void);
/* Lines of hostos_phyhost_port_log: count, line i (name and text copied, cut and terminated; instance and port
 * when the pointers are given), clear. 0, or -1 when i is out of range. */
HOSTOS_API size_t hostos_phyhost_port_log_count(void);
HOSTOS_API int hostos_phyhost_port_log_get(size_t i, char *name, size_t name_len, int *instance, int *port, char *text,
                                           size_t text_len);
HOSTOS_API void hostos_phyhost_port_log_clear(void);
HOSTOS_END_DECLS

#endif
