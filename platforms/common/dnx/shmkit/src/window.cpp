// The restart-safe window engine (see shmkit/window.h).
#include "shmkit/window.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "hostos/cerr/cerr.h"
#include "hostos/shm/shm.h"

namespace shmkit {

bool window::stored_block(const void *p, size_t need, bool nullable) {
  if (p == nullptr) return nullable;
  size_t have = 0;
  return shmwin_block_size(p, &have) == 0 && have >= need;
}

int window::malloc(size_t size, void **out) const { return shmwin_malloc(id_, size, out); }

int window::free(void *block) const { return shmwin_free(block); }

uint32_t window::damaged(uint32_t code, int kind, const char *fmt, ...) {
  if (!fault_.set) {
    fault_.set = true;
    fault_.kind = kind;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(fault_.text, sizeof fault_.text, fmt, ap);
    va_end(ap);
  }
  return code;
}

// Unlocks and closes the window; the owner lock stays with the start that goes on.
void window::close() {
  int rc = shmwin_unlock(id_);
  if (rc != 0) spec_.step(window_step::unlock_failed, id_, static_cast<uint64_t>(rc));
  rc = shmwin_close(id_, 0);
  if (rc != 0) spec_.step(window_step::close_failed, id_, static_cast<uint64_t>(rc));
  header_ = nullptr;
  id_ = 0;
  spec_.bind(nullptr);
}

uint32_t window::fail(uint32_t err) {
  if (header_ != nullptr) close();  // an open that failed left nothing to unlock or close
  shmwin_disown(spec_.name);
  return err;
}

void window::forget() {
  if (header_ != nullptr) shmwin_close(id_, 0);
  shmwin_disown(spec_.name);
  header_ = nullptr;
  id_ = 0;
  spec_.bind(nullptr);
}

// A window that cannot be used goes aside, loudly, for the next open to make a fresh one. 0 or why it could not.
uint32_t window::set_aside(int kind, const char *why) {
  char moved[1024] = "";
  const int rc = shmwin_move_aside(spec_.name, moved, sizeof moved);
  char text[1536];
  if (rc != 0 && rc != ENOENT) {
    snprintf(text, sizeof text, "%s cannot be used (%s) and cannot be moved aside: %s", spec_.name, why,
             shmwin_last_refusal());
    fprintf(stderr, "%s: shared memory window %s\n", spec_.agent, text);
    spec_.record(kind, text);
    return static_cast<uint32_t>(rc);
  }
  snprintf(text, sizeof text, "%s cannot be used (%s); moved aside to %s, starting on a fresh window", spec_.name,
           why, moved[0] != '\0' ? moved : "nowhere (removed)");
  fprintf(stderr, "%s: shared memory window %s\n", spec_.agent, text);
  spec_.record(kind, text);
  return 0;
}

namespace {

int open_at_table_address(const window_spec &spec, void **hdr, uint32_t *id) {
  void *base = nullptr;
  size_t max_size = 0;
  int rc = shmwin_platform_info(spec.name, &base, &max_size);
  if (rc != 0) {
    spec.step(window_step::platform_info_failed, static_cast<uint64_t>(rc), 0);
    return rc;
  }
  spec.step(window_step::mapping, reinterpret_cast<uintptr_t>(base), max_size);
  return shmwin_open_win(spec.name, SHMWIN_OPT_SHARED, base, max_size, spec.header_size, hdr, id);
}

}  // namespace

// Opens and locks the window; a file the service refuses to map as a window (damaged, or not a private regular
// file of ours) is moved aside and a fresh window made.
uint32_t window::open() {
  void *hdr = nullptr;
  uint32_t id = 0;
  int rc = open_at_table_address(spec_, &hdr, &id);
  if (rc == EINVAL || rc == EPERM) {
    char why[256];
    snprintf(why, sizeof why, "%s", shmwin_last_refusal());
    if (uint32_t err = set_aside(spec_.refused_kind, why)) return err;
    rc = open_at_table_address(spec_, &hdr, &id);
  }
  if (rc != 0) {
    spec_.step(window_step::open_failed, static_cast<uint64_t>(rc), 0);
    return static_cast<uint32_t>(rc);
  }
  if (hdr == nullptr) {
    shmwin_close(id, 0);
    return spec_.no_header;
  }
  header_ = hdr;
  id_ = id;
  spec_.bind(hdr);
  rc = shmwin_lock(id);
  if (rc != 0) {
    spec_.step(window_step::lock_failed, static_cast<uint64_t>(rc), 0);
    shmwin_close(id, 0);
    header_ = nullptr;
    id_ = 0;
    spec_.bind(nullptr);
    return static_cast<uint32_t>(rc);
  }
  return 0;
}

// Every check before any restore: a restore may follow what any check proved.
uint32_t window::reattach(const region *rows, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (rows[i].check != nullptr)
      if (uint32_t err = rows[i].check()) return err;
  for (size_t i = 0; i < count; ++i)
    if (rows[i].restore != nullptr)
      if (uint32_t err = rows[i].restore()) return err;
  return 0;
}

uint32_t window::build(const region *rows, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (rows[i].build != nullptr)
      if (uint32_t err = rows[i].build()) return err;
  spec_.mark_built(header_);
  return 0;
}

// A built window is checked and re-attached; one that fails is moved aside. An unbuilt or fresh window is emptied
// and built.
uint32_t window::attach(const region *rows, size_t count, bool *reattached) {
  fault_ = fault{};
  if (spec_.is_built(header_)) {
    uint32_t err = reattach(rows, count);
    if (err == 0) {
      *reattached = true;
      return 0;
    }
    if (!fault_.set) damaged(err, spec_.refused_kind, "re-attach failed: %s", cerr_strerror(err));
    close();
    if ((err = set_aside(fault_.kind, fault_.text)) != 0 || (err = open()) != 0) return err;
  }
  spec_.step(window_step::building, 0, 0);
  const int rc = shmwin_reset(id_);
  if (rc != 0) {
    spec_.step(window_step::reset_failed, id_, 0);
    return static_cast<uint32_t>(rc);
  }
  const uint32_t err = build(rows, count);
  if (err != 0) spec_.step(window_step::build_failed, err, 0);
  return err;
}

uint32_t window::start(const region *rows, size_t count, bool *reattached) {
  *reattached = false;
  // One instance per window: a second one stops here, before it reads or writes a byte of the first one's.
  int rc = shmwin_own(spec_.name);
  if (rc != 0) {
    char text[320];
    snprintf(text, sizeof text, "%s: %s; this instance does not start", spec_.name, shmwin_last_refusal());
    fprintf(stderr, "%s: shared memory window %s\n", spec_.agent, text);
    spec_.not_owner(text);
    return static_cast<uint32_t>(rc);
  }
  uint32_t err = open();
  if (err != 0) return fail(err);
  // Whatever the respawn count says, the window found decides: a sound one is re-attached, any other rebuilt.
  err = attach(rows, count, reattached);
  if (err != 0) return fail(err);
  for (size_t i = 0; i < count; ++i)
    if (rows[i].ready != nullptr)
      if ((err = rows[i].ready()) != 0) return fail(err);
  const uint32_t id = id_;
  rc = shmwin_unlock(id);
  if (rc != 0) {
    spec_.step(window_step::unlock_failed, id, static_cast<uint64_t>(rc));
    return fail(static_cast<uint32_t>(rc));
  }
  spec_.step(window_step::started, id, 0);
  return 0;
}

}  // namespace shmkit
