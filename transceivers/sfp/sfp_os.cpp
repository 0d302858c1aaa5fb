// Trace buffers and run-directory files of the SFP library.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "hostos/ctrace/ctrace.h"
#include "hostos/evm/evm.h"
#include "hostos/rundir/rundir.h"
#include "sfp_priv.h"

namespace sfp {

namespace {
// Opens and enables the library's trace buffers, picks the buffer for a port's messages, and
// writes decoded module fields to a file. Library start opens both buffers before enabling them,
// and port messages are then routed with the library-wide handles supplied beside the port's own.
constexpr size_t kBufSize = 0x10000;
constexpr uint32_t kFlags = 0x10e;
constexpr const char *kTraceDir = "sfp_ctrace_dir";
// This build's trace-format identifier.
constexpr const char *kFormatId = "53465044525601000000000000000001";
// Diagnostic files stay small: a decoded record line is at most ~260 bytes.
constexpr uint64_t kFileCap = 64 * 1024;
}  // namespace

void *trace_open(const char *name) {
  ctrace_handle_t h = nullptr;
  if (ctrace_open_internal(&h, name, kBufSize, kFlags, kTraceDir, kFormatId, 0) != 0) return nullptr;
  return h;
}

int trace_enable(void *handle, void *evm) {
  return ctrace_enable_configuration(static_cast<ctrace_handle_t>(handle), event_manager_levm_get(evm));
}

void *err_of(const sfp_port_ctx *p) { return xcvr::trace_buf_of(p, &sfp_port_ctx::trc_err, sfp_get_ctx()->trc_err); }
void *evt_of(const sfp_port_ctx *p) { return xcvr::trace_buf_of(p, &sfp_port_ctx::trc_evt, sfp_get_ctx()->trc_evt); }

int write_records_file(const char *platform_path, const xcvr_decoded_field *r, size_t n) {
  int fd = hostos_open_file(platform_path, O_WRONLY | O_CREAT | O_TRUNC);
  // The fallback 5 keeps a failure from being returned as 0 when errno is not set.
  if (fd < 0) return errno ? errno : 5;
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    // One byte more than each field, so a field filled to its end without a terminator is kept
    // whole.
    char name[sizeof r[i].name + 1], raw[sizeof r[i].raw + 1], value[sizeof r[i].value + 1];
    // Records come from decoders of outside bytes: never trust their terminators.
    snprintf(name, sizeof name, "%.*s", static_cast<int>(sizeof r[i].name), r[i].name);
    snprintf(raw, sizeof raw, "%.*s", static_cast<int>(sizeof r[i].raw), r[i].raw);
    snprintf(value, sizeof value, "%.*s", static_cast<int>(sizeof r[i].value), r[i].value);
    out += name;
    out += ':';
    out += raw;
    out += ':';
    out += value;
    out += '\n';
  }
  ssize_t w = hostos_write_capped(fd, out.data(), out.size(), kFileCap);
  // The code is taken before close, which may change errno.
  int rc = w < 0 ? (errno ? errno : 5) : 0;
  close(fd);
  return rc;
}

}  // namespace sfp
