/* Boot-time progress lines of the manager's start-up and its servers. */
#ifndef OPTICS_BOOT_TRACE_H
#define OPTICS_BOOT_TRACE_H

#ifdef __cplusplus
namespace optics {
/* The platform's boot-time trace (channels 1 and 4) of fmt with two numbers, at most 63 characters; the console of
 * whoever started the manager shows it too. */
void boot_trace(const char *fmt, int a, int b);
}  // namespace optics
#endif

#endif
