/* Test control of the platform settings.
 *
 * File format of "/etc/hostos/settings", the card profile and the platform data files (strict: a text that breaks
 * a rule is refused whole, with the line number and the reason):
 *   - lines end with "\n" ("\r\n" also taken); at most 4096 bytes per line; printable ASCII and tabs only;
 *   - blank lines and lines whose first non-blank character is "#" are ignored;
 *   - every other line is `key = value`; the key is 1-128 characters of [A-Za-z0-9_.-]; the value is the rest of
 *     the line without surrounding blanks (it may be empty);
 *   - a key appears at most once. */
#ifndef HOSTOS_SETTINGS_CTL_H
#define HOSTOS_SETTINGS_CTL_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/common/export.h"

HOSTOS_BEGIN_DECLS

/* The settings file, as a platform path. */
#define HOSTOS_SETTINGS_FILE "/etc/hostos/settings"

/* Sets (value non-NULL) or removes (NULL) one key in the settings file of the current run directory.
 * 0, or an errno value (EINVAL for a key or value the format cannot hold, or when the file does not parse). */
HOSTOS_API int hostos_settings_set(const char *key, const char *value);

/* Why the settings file was refused at the last read ("" when it parsed or is absent). Copies into buf. */
HOSTOS_API void hostos_settings_error(char *buf, size_t len);

/* Checks a text in the file format. 0 when it parses, else EINVAL with the reason in err (when given). */
HOSTOS_API int hostos_settings_check_text(const char *text, size_t len, char *err, size_t errlen);

/* kq_sysctl_getf_bulk on a text in memory instead of a file (same rules and results). */
HOSTOS_API int hostos_settings_bulk_from_text(const char *text, size_t len, const char *key, uint32_t rows,
                                              uint32_t cols, int base, void *out);

HOSTOS_END_DECLS

#endif
