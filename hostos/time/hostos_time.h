/* Time readings, the PTP (1588) time of day, and network helpers the platform library provides.
 * Every reading goes through the one clock (hostos/clock/clock.h), so tests see virtual time. */
#ifndef HOSTOS_TIME_H
#define HOSTOS_TIME_H

#include <netinet/in.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>
#include <time.h>

#include "hostos/common/export.h"

HOSTOS_BEGIN_DECLS

/* Fast time stamp: monotonic nanoseconds. */
HOSTOS_API uint64_t fts_get_stamp_fast(void);
/* Monotonic time (the base of the fast stamp). 0, or EINVAL for a NULL ts. */
HOSTOS_API int ptimer_gettime(struct timespec *ts);
/* Time of day. 0, or EINVAL for a NULL ts. */
HOSTOS_API int nano_clock_gettime(struct timespec *ts);
/* out[0] = seconds + 2208988800 (mod 2^32), out[1] = nanoseconds x 2^32 / 10^9 (the NTP fraction).
 * 0, or 22 for a NULL pointer or nanoseconds outside 0..999,999,999. */
HOSTOS_API int kos_time_timespec_to_ntp_ts(const struct timespec *ts, uint32_t out[2]);

/* Starts the 1588 time-of-day unit. 0 or an errno value. */
HOSTOS_API int spio_pd_hal_ptp_1588_tod_init(void);
/* Reads the 1588 time of day (seconds, nanoseconds); both 0 while the unit is not started or not running.
 * 0, or EINVAL for a NULL output. ("1558" is the platform's spelling.) */
HOSTOS_API int spio_pd_hal_ptp_get_1558_tod(uint32_t *sec, uint32_t *nsec);

/* Dotted text of an IPv4 address in network byte order, into buf of size bytes (16 always suffice).
 * Returns buf, or NULL (errno ENOSPC or EINVAL) with buf untouched. */
HOSTOS_API char *inet_ntoa_r(struct in_addr in, char *buf, socklen_t size);
/* inet_ntop with the platform's name (family 2 = AF_INET, 10 = AF_INET6). */
HOSTOS_API const char *kq_inet_ntop(int af, const void *src, char *dst, socklen_t size);
/* One's-complement sum of len bytes taken as big-endian 16-bit words (an odd last byte padded with zero),
 * folded to 16 bits and not complemented, as a host-order number. */
HOSTOS_API uint16_t infra_fast_ipcrc(const void *buf, size_t len);
/* The default VRF id. */
#define RSI_VRF_ID_DEFAULT 0x60000000u
HOSTOS_API uint32_t rsi_c_vrf_id_dflt(void);
/* The table id of a VSI's VRF table: family 2 (IPv4) or 10 (IPv6), kind 1 the VRF table. Our encoding:
 * 0xE0000000 | (kind & 0xF) << 24 | (family 10 ? 1 : 0) << 20 | (vsi & 0xFFFFF), so each (family, kind, VSI) has
 * its own id and an IPv4 id never equals an IPv6 one. */
#define RSI_TBL_ID_BASE 0xE0000000u
HOSTOS_API uint32_t rsi_c_tbl_id_encode2(uint32_t family, uint32_t kind, uint32_t vsi);

HOSTOS_END_DECLS

#endif
