/* Syslog: catalogue messages (`eqo_errmsg`) and plain text (`kq_syslog`).
 *
 * Messages go to the log file "/var/log/messages" under the run directory (capped) as
 *   <time> <program>[<pid>]: %<category>-<facility>-<severity>-<mnemonic> : <text>
 * and to a recorder that tests query (syslog_ctl.h). */
#ifndef HOSTOS_SYSLOG_H
#define HOSTOS_SYSLOG_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "hostos/common/export.h"

HOSTOS_BEGIN_DECLS

/* Rate-limit record of a catalogue message, owned (and writable) by the catalogue. The first 32-bit word is the
 * least number of seconds between two copies of the message (0: one second); the rest is the service's state
 * and starts zeroed. */
typedef struct eqo_msg_limit_type {
    uint32_t interval_s;
    uint32_t state;        /* bit 0: sent at least once */
    uint64_t last_ns;      /* monotonic time of the last copy sent */
    uint64_t suppressed;   /* copies dropped since */
    uint64_t reserved;
} eqo_msg_limit_type;

/* A catalogue message record: nine 64-bit words. */
typedef struct eqo_msg_rec_type {
    uint64_t reserved0;
    const char *format;           /* printf conventions */
    eqo_msg_limit_type *limit;    /* NULL: never limited */
    const char *facility;         /* "OPTICS" */
    const char *category;         /* "L2" */
    const char *mnemonic;         /* "INIT_FAILED" */
    uint64_t severity;            /* level << 16 | flags */
    uint64_t reserved1;
    uint64_t id;                  /* 0x188a0006 */
} eqo_msg_rec_type;

#define EQO_MSG_SEVERITY(rec) ((int)(((rec)->severity >> 16) & 0xffff))

#ifdef __cplusplus
static_assert(sizeof(eqo_msg_limit_type) == 32, "eqo_msg_limit_type layout");
static_assert(sizeof(eqo_msg_rec_type) == 72, "eqo_msg_rec_type layout");
static_assert(offsetof(eqo_msg_rec_type, format) == 8 && offsetof(eqo_msg_rec_type, limit) == 16 &&
                  offsetof(eqo_msg_rec_type, facility) == 24 && offsetof(eqo_msg_rec_type, category) == 32 &&
                  offsetof(eqo_msg_rec_type, mnemonic) == 40 && offsetof(eqo_msg_rec_type, severity) == 48 &&
                  offsetof(eqo_msg_rec_type, id) == 64,
              "eqo_msg_rec_type field offsets");
#else
_Static_assert(sizeof(eqo_msg_limit_type) == 32, "eqo_msg_limit_type layout");
_Static_assert(sizeof(eqo_msg_rec_type) == 72, "eqo_msg_rec_type layout");
_Static_assert(offsetof(eqo_msg_rec_type, format) == 8 && offsetof(eqo_msg_rec_type, limit) == 16 &&
                   offsetof(eqo_msg_rec_type, facility) == 24 && offsetof(eqo_msg_rec_type, category) == 32 &&
                   offsetof(eqo_msg_rec_type, mnemonic) == 40 && offsetof(eqo_msg_rec_type, severity) == 48 &&
                   offsetof(eqo_msg_rec_type, id) == 64,
               "eqo_msg_rec_type field offsets");
#endif

/* Raises the message of `rec` with its format's arguments at `severity` (0-7; another value takes the record's
 * own). Returns 0 when sent, 1 when the rate limit dropped it, -1 for a null record or when memory runs out. */
HOSTOS_API int eqo_errmsg(const eqo_msg_rec_type *rec, int severity, ...);
HOSTOS_API int eqo_verrmsg(const eqo_msg_rec_type *rec, int severity, va_list ap);

/* Plain text at priority `prio` (its low three bits are the severity). Returns 0, -1 for a null format or when
 * memory runs out. */
HOSTOS_API int kq_syslog(int prio, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

HOSTOS_END_DECLS

#endif
