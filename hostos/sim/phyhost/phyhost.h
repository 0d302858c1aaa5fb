/* The host side of the PHY library, as a test hands it over: per-die lock hooks, the read-modify-write hook
 * and a log callback. In-process, no threads of its own.
 *
 * The lock is a counted recursive lock per die word exactly as passed (bits 4-7 included): the owning thread
 * may take it again, each unlock releases one level, other threads block. It is not tied to one call. */
#ifndef HOSTOS_SIM_PHYHOST_H
#define HOSTOS_SIM_PHYHOST_H

#include <stdint.h>

#include "hostos/common/export.h"

HOSTOS_BEGIN_DECLS

/* Lock hook: takes one level of die's lock, blocking while another thread holds it. 0, or the injected code. */
HOSTOS_API int hostos_phyhost_lock(uint32_t die);
/* Unlock hook: releases one level. 0; the injected code; or 1 when the calling thread does not hold the lock
 * (recorded as an underflow; the count is left as it was). */
HOSTOS_API int hostos_phyhost_unlock(uint32_t die);
/* Read-modify-write hook: records the call and merges (value & mask) | (old & ~mask) in the low 16 bits through
 * the simulated retimer's register callbacks (die bits 4-7 cleared), so hook mode still changes the chip. */
HOSTOS_API void hostos_phyhost_rmw(uint32_t die, uint32_t addr, uint32_t value, uint32_t mask);
/* Log callback of the library's type: formats the text and records (name, text); text includes the "name: "
 * prefix the format asks for. Returns the text length. */
HOSTOS_API int hostos_phyhost_log(const char *fmt, const char *name, ...);
/* Per-port log callback of the library's type: the port operations' formats begin "%s: EVT Inst %d, Port %d:";
 * records (name, instance, port, text) with text formatted whole, prefix included. A format without that
 * prefix is recorded with instance and port -1. Returns the text length. */
HOSTOS_API int hostos_phyhost_port_log(const char *fmt, const char *name, ...);

HOSTOS_END_DECLS

#endif
