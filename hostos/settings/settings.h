/* Platform key/value settings ("tarvo.eqo.kq.portmap.*", "tarvo.eqo.kq.platform.*", ...) and the platform data
 * file reader.
 *
 * The settings live in the run directory's "/etc/hostos/settings", one `key = value` per line ("#" starts a
 * comment line; see settings_ctl.h for the exact format). Each getter takes the key and the value to use when the
 * key is absent or its value does not read as the getter's type; a settings file that does not parse counts as
 * holding no keys, and hostos_settings_status says so (a program checks it at start and refuses to run on a
 * damaged file: a security setting must never fall back to its default silently). The file is re-read when it
 * changes, so callers that cache see the value of their first read. */
#ifndef HOSTOS_SETTINGS_H
#define HOSTOS_SETTINGS_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "hostos/common/export.h"

HOSTOS_BEGIN_DECLS

/* The getters answer dflt for a key that is not set, a value of the wrong form, and when memory runs out. */

/* Decimal or 0x-hex, optionally negative, within int64. */
HOSTOS_API int64_t kq_sysctl_get_int64(const char *key, int64_t dflt);
/* Decimal or 0x-hex within uint64 (no sign). */
HOSTOS_API uint64_t kq_sysctl_get_uint64(const char *key, uint64_t dflt);
/* "1", "true", "0", "false". */
HOSTOS_API bool kq_sysctl_get_bool(const char *key, bool dflt);
/* The value's text. The pointer stays valid for the life of the process (the same text gives the same pointer);
 * dflt is returned as given. */
HOSTOS_API const char *kq_sysctl_get_str(const char *key, const char *dflt);

/* 0 when the settings file is absent or read whole; otherwise EINVAL (a line that does not parse, a file that
 * cannot be read) with why = "/etc/hostos/settings: line N: <reason>" (or ": cannot read: <error>"), at most
 * len - 1 characters. ENOMEM when memory runs out. */
HOSTOS_API int hostos_settings_status(char *why, size_t len);

/* Reads a table from a platform data file (a platform path such as "/pkg/data/platform/prm_np_map.cfg", in the
 * same `key = value` format): the value of key holds at least rows x cols numbers separated by blanks or commas,
 * row after row; the first rows x cols are stored into out as 32-bit entries (values from -2^31 to 2^32-1, in
 * the given base: 2..36, or 0 for the C rules: decimal, 0x-hex, leading-0 octal). out is written only on success.
 * Returns 0, or ENOENT (no file or no key), EINVAL (bad arguments, a file that does not parse, a bad number or
 * too few), ERANGE (a number out of range), EFBIG (file over 1 MiB), ENOMEM. */
HOSTOS_API int kq_sysctl_getf_bulk(const char *file, const char *key, uint32_t rows, uint32_t cols, int base,
                                   void *out);

HOSTOS_END_DECLS

#endif
