/* NPU trap API: the trap code behind an FHEI trap id, and a trap code's name.
 *
 * Calls are synchronous, lock-free and callable from any packet thread; neither fails. */
#ifndef HOSTOS_TRAP_H
#define HOSTOS_TRAP_H

#include <stdint.h>

#include "hostos/common/export.h"

HOSTOS_BEGIN_DECLS

/* Trap codes run 0 to DNX_TRAP_CODE_MAX. */
#define DNX_TRAP_CODE_MAX 256

/* The trap code (0 to DNX_TRAP_CODE_MAX) of an 8-bit trap id in the normal (alt_space 0) or the alternative
 * (alt_space non-zero) trap-id space. */
HOSTOS_API int dnx_trap_id_to_trap_code(uint32_t trap_id, uint32_t alt_space);
/* A constant name of a trap code; "" past DNX_TRAP_CODE_MAX. */
HOSTOS_API const char *dnx_trap_code_str(uint32_t trap_code);

HOSTOS_END_DECLS

#endif
