/* Test control of syslog: the recorder of sent messages and the rate-limit switch. */
#ifndef HOSTOS_SYSLOG_CTL_H
#define HOSTOS_SYSLOG_CTL_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/common/export.h"
#include "hostos/syslog/syslog.h"

HOSTOS_BEGIN_DECLS

typedef struct syslog_ctl_msg {
    uint64_t id;            /* 0 for kq_syslog */
    int severity;
    char facility[32];      /* "" for kq_syslog */
    char category[32];
    char mnemonic[96];
    char text[1024];        /* rendered */
} syslog_ctl_msg;

/* Messages recorded since the last clear (the most recent 10000 are kept), oldest first. */
HOSTOS_API size_t syslog_ctl_count(void);
/* Copies message `index`. 0, or -1 when there is none. */
HOSTOS_API int syslog_ctl_get(size_t index, syslog_ctl_msg *out);
HOSTOS_API void syslog_ctl_clear(void);

/* Forgets every recorded message and count and turns rate limiting back on. */
HOSTOS_API void hostos_syslog_ctl_reset(void);

/* Rate limiting on (default) or off. Off, every message is sent and limit records are left untouched. */
HOSTOS_API void syslog_ctl_set_rate_limit(int on);
/* Messages dropped by rate limiting since the last clear. */
HOSTOS_API uint64_t syslog_ctl_suppressed(void);

HOSTOS_END_DECLS

#endif
