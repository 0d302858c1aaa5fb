// The print sink's buffer mode for one debug command; the sink itself is the porting layer's print entry.
#pragma once

#include <stdarg.h>
#include <stddef.h>

#include "core/internal.h"

namespace VEGA_NS {

// The buffer sink of one debug command: attach sets buffer, size and a zero count and makes the calling thread
// the only one whose prints go into it (others reach the log callback); detach clears the buffer and returns the
// count. Both serialise with every print into a buffer. A text the attached buffer cannot take is not reported
// by itself: detach gives in *needed the size that would have held every text of the command (with the
// terminator), 0 when all fitted.
void print_attach(zerud_sdk_ctx *ctx, char *buf, uint32_t size);
uint32_t print_detach(zerud_sdk_ctx *ctx, uint64_t *needed = nullptr);

// The older build's register-dump mirror (its own folder, older/dump_mirror.cpp); the current build has none and
// never calls it.
// Appends the formatted text, whole, to the dump file when the platform setting asks for it (off by default).
// The file goes through the platform's path rules (no links, owned by this user, 0600) and never grows past
// dump_log_cap; a refused open is reported once per process under name and the print goes on. The file stays
// open while the setting is on (one write a text) and is closed when it goes off; a file removed or given a
// second name is found at the next check and the path opened afresh.
// text/text_len: the formatted text when the caller has it whole, else NULL and it is formatted from fmt and ap.
void mirror_print(const char *name, const char *text, size_t text_len, const char *fmt, va_list ap);
// The next mirrored text first checks that the open file is still the path's (the shell calls it per command).
void mirror_recheck();

}  // namespace VEGA_NS
