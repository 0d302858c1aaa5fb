/*
 * Connects a debug-data provider to SysDB and offers helpers for its answers. Starting drops an
 * earlier binding, checks that the client library is readable, binds, registers the EDM handlers
 * and finally the bags; releasing unbinds. Requests pass through a wrapper that narrows the
 * backend's codes, while records are encoded into a bag reply. The text sinks append to a caller's
 * buffer, sharing one length through a pointer and keeping the text terminated.
 */
#include "eakit/debug_service.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "hostos/cerr/cerr.h"
#include "hostos/rundir/rundir.h"

namespace eakit {

bool debug_provider::lib_present() {
  if (lib_seen_) return true;
  char path[4096];
  if (hostos_path(SYSDB_CLIENT_LIB_PATH, path, sizeof path) != 0) return false;
  // Only a hit is remembered: after a miss the next call looks again, so a library that appears
  // later is noticed.
  lib_seen_ = access(path, R_OK) == 0;
  return lib_seen_;
}

int debug_provider::start(void *evm) {
  release();
  if (!lib_present()) return static_cast<int>(CERR_SYSDB_LIB_NOT_PRESENT);
  if (const int rc = _sysdb_bind(&binding_, spec_.path, spec_.bind_flags)) {
    binding_ = nullptr;
    return rc;
  }
  (void)sysdb_register_edm(binding_, "", spec_.handlers, evm, 0, 0, 0, spec_.register_flags, &reg_);
  return register_bags(spec_.bags);
}

void debug_provider::release() {
  if (binding_ != nullptr) (void)_sysdb_unbind(binding_);
  binding_ = nullptr;
}

int register_bags(std::span<const bag_desc_t *const> bags) {
  bag_registration_t *reg = nullptr;
  if (const int rc = bag_register_start(&reg)) return rc;
  // One refused bag aborts the shared registration, and the refusal's code is what the caller
  // gets.
  for (const bag_desc_t *d : bags)
    if (const int rc = bag_register(reg, d)) {
      (void)bag_register_abort(reg);
      return rc;
    }
  return bag_register_end(reg);
}

int provider_get(const sysdb_edm_desc_t *desc, sysdb_edm_reply_t *reply, const sysdb_edm_request_t *request) {
  const int rc = backend_edm_get(desc, reply, request);
  switch (static_cast<uint32_t>(rc)) {
    case 0:
    case CERR_EDM_NO_DATA:
    case CERR_SYSDB_BATCH_SUSPENDED: return rc;
    default: return static_cast<int>(CERR_EDM_INTERNAL_ERROR);
  }
}

int answer_bag(sysdb_edm_reply_t *reply, const void *record, const bag_desc_t *desc) {
  void *buf = nullptr;
  uint32_t len = 0;
  const int rc = bag_encode(&buf, &len, record, desc);
  if (rc != 0) return rc;
  reply->kind = SYSDB_EDM_VALUE_BAG;
  reply->buffer = buf;
  reply->length = len;
  return 0;
}

void text_sink::put(const char *text) const {
  if (*len + 1 >= cap) return;
  // One byte is held back for the terminator: cap 8 with 5 used leaves room for 2, and longer text
  // is cut.
  const size_t room = cap - 1 - *len;
  const size_t n = strnlen(text, room);
  std::memcpy(buf + *len, text, n);
  *len += n;
  buf[*len] = '\0';
}

void text_sink::putf(const char *fmt, ...) const {
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(line, line_cap, fmt, ap);
  va_end(ap);
  put(line);
}

// Text already in buf is kept and appended to. cap must be at least 1, since cap - 1 would wrap at
// 0.
small_text::small_text(char *buf, size_t cap, char *line, size_t line_cap)
    : len(strnlen(buf, cap - 1)), s{buf, cap, &len, line, line_cap} {
  buf[len] = '\0';
}

}  // namespace eakit
