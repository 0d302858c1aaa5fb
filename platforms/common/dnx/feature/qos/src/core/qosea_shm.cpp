// The agent's shared-memory window: the kit's window engine (shmkit/window.h) with the agent's header, its prints,
// traces and records, and the check and ready hooks of the region the window itself keeps (the header and the
// per-NPU contexts: their build and restore, which fill the records' tables, are qosea_shm_npu.cpp); every other
// region is its domain's, registered in start-up's table.
#include "qosea_codes.h"
#include "qosea_shm.h"
#include "qosea.h"

#include <assert.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "hostos/cerr/cerr.h"
#include "hostos/shm/shm.h"
#include "qosea_bw.h"
#include "qosea_ctx.h"
#include "qosea_hash.h"
#include "qosea_ifqos.h"
#include "qosea_lock.h"
#include "qosea_log.h"
#include "qosea_tp.h"
#include "shmkit/window.h"

extern "C" {
// Set through bind() by the window engine. The accessors below take null to mean that no window is
// open.
dpa_qosea_shmwin_hdr *shmwin_ctx;
}

namespace {

// Serves both as the default period and as the amount each dpa_qosea_get_stats_poll_info call adds
// to the elapsed counters, so a period left at this value is due at every call.
constexpr uint32_t kPollPeriod = 30;

// Any non-zero word counts as built here; header_check is stricter and accepts only the 1 that
// mark_built writes.
bool is_built(const void *hdr) { return static_cast<const dpa_qosea_shmwin_hdr *>(hdr)->initialized != 0; }

void mark_built(void *hdr) { static_cast<dpa_qosea_shmwin_hdr *>(hdr)->initialized = 1; }

void bind(void *hdr) { shmwin_ctx = static_cast<dpa_qosea_shmwin_hdr *>(hdr); }

// Turns the engine's steps into the agent's prints, traces and syslog. What a and b hold depends
// on the step: a is an error code, an address or the window id, and for the unlock and close
// failures b carries the error.
void step(shmkit::window_step s, uint64_t a, uint64_t b) {
  using shmkit::window_step;
  switch (s) {
    case window_step::platform_info_failed:
      QOSEA_DBG(ERR, __LINE__, "shmwin_platform_info() failed with Err=%d", (int)a);
      QOSEA_TRC_ERR(qosea::tp::int_err_dpa_qosea_shmwin_context_alloc_f, a);
      break;
    case window_step::mapping:
      QOSEA_TRC_EVT(qosea::tp::int_dpa_qosea_shmwin_context_alloc_22, reinterpret_cast<void *>(a), b);
      break;
    case window_step::open_failed:
      QOSEA_DBG(ERR, __LINE__, "shmwin_open_win() failed with Err=%d", (int)a);
      QOSEA_TRC_ERR(qosea::tp::int_err_dpa_qosea_shmwin_context_alloc_10, a);
      break;
    case window_step::lock_failed:
      QOSEA_TRC_ERR(qosea::tp::int_err_dpa_qosea_shmwin_context_alloc_12, a);
      break;
    case window_step::building:
      QOSEA_TRC_EVT(qosea::tp::int_dpa_qosea_shmwin_integrity_check_19);
      break;
    case window_step::reset_failed:
      QOSEA_DBG(ERR, __LINE__, "shmwin (id=%u): Unable to reset shmwin", (unsigned)a);
      break;
    // The only step that goes to syslog; the helper prints the code in a both as hex and as text.
    case window_step::build_failed:
      qosea_syslog_init_error("Failed to allocate and initialize QoS EA database", static_cast<uint32_t>(a));
      break;
    case window_step::unlock_failed:
      QOSEA_DBG(ERR, __LINE__, "Unable to unlock shmwin (id=%u). Err=%s", (unsigned)a,
                cerr_strerror(static_cast<uint32_t>(b)));
      break;
    case window_step::close_failed:
      QOSEA_DBG(ERR, __LINE__, "Unable to close shmwin (id=%u). Err=%s", (unsigned)a,
                cerr_strerror(static_cast<uint32_t>(b)));
      break;
    case window_step::started:
      QOSEA_TRC_EVT(qosea::tp::int_dpa_qosea_shmwin_context_alloc_23, a);
      break;
  }
}

void record(int kind, const char *text) { qosea_fault_record(static_cast<dnx_qosea_fault_en>(kind), text); }

void not_owner(const char *text) { QOSEA_SYSLOG(shmwin_error, text); }

// Filled by position, so the entries must keep the order of the fields of shmkit::window_spec. It
// has to stay above g_window, which is constructed from it: objects of one source file are
// initialised in the order of their definition.
const shmkit::window_spec kSpec{QOSEA_SHMWIN_NAME, "dpa_qosea",      sizeof(dpa_qosea_shmwin_hdr),
                                is_built,          mark_built,       bind,
                                step,              record,           not_owner,
                                DNX_QOSEA_FAULT_ERROR, QOSEA_SHMWIN_NO_HEADER};
shmkit::window g_window(kSpec);

// main_waiting is a plain word in a stored record, so atomic access goes through atomic_ref, as it
// does in the hand-off's own read of the flag.
std::atomic_ref<uint32_t> main_waiting_ref(npu_ctx *ctx) { return std::atomic_ref<uint32_t>(ctx->main_waiting); }

// Every address of an NPU context that the re-attach follows.
const char *npu_ctx_fault(const npu_ctx *c) {
  if (!dpa_qosea_shmwin_stored_table(c->if_qos_hash_table) || !dpa_qosea_shmwin_stored_table(c->stats_hash_table)) return "hash table";
  if (!dpa_qosea_shmwin_stored_block(c->intf_default_qids, 1, true)) return "default queue ids";
  // The count may not exceed the stored length, and a null array passes only when that length is
  // 0. A count of 9 with a length of 8 is refused before the address is even looked at.
  if (c->par_child_info_count > c->pcinfo_len ||
      !dpa_qosea_shmwin_stored_block(c->par_child_info_array, (size_t)c->pcinfo_len * sizeof(par_child_info), c->pcinfo_len == 0))
    return "parent/child table";
  return nullptr;
}

// What the re-attach reads of the header and the NPU contexts before it follows any stored address: identity,
// the configuration the contexts were built for, and every address they hold.
uint32_t header_check(void) {
  const dpa_qosea_shmwin_hdr *h = shmwin_ctx;
  const uint32_t id = g_window.id();
  QOSEA_TRC_EVT(qosea::tp::int_dpa_qosea_shmwin_integrity_check_18, h->initialized);
  // The checks build on each other and the first failure returns: identity and version come before
  // the count, the count before the array, and the array before the addresses inside each context.
  if (h->magic_head != QOSEA_SHMWIN_MAGIC_HEAD || h->magic_tail != QOSEA_SHMWIN_MAGIC_TAIL)
    return g_window.damaged(
        QOSEA_SHMWIN_DAMAGED, DNX_QOSEA_FAULT_CRITICAL,
        "shmwin (id=%u) is corrupted. magic_head 0x%x expected 0x%x magic_tail 0x%x expected 0x%x", id,
        h->magic_head, QOSEA_SHMWIN_MAGIC_HEAD, h->magic_tail, QOSEA_SHMWIN_MAGIC_TAIL);
  if (h->id != id)
    return g_window.damaged(QOSEA_SHMWIN_DAMAGED, DNX_QOSEA_FAULT_ERROR,
                            "shmwin after restart (id=%u) is not matching the id before the restart (id=%u)", id,
                            h->id);
  // Built is 1; any other word there is a header no start wrote.
  if (h->initialized != 1)
    return g_window.damaged(QOSEA_SHMWIN_DAMAGED, DNX_QOSEA_FAULT_ERROR,
                            "shmwin (id=%u) is corrupted. Its built mark is 0x%x", id, h->initialized);
  // Another version may lay the header out differently, so this is settled before the NPU count
  // and the array address are used.
  if (h->version != QOSEA_SHMWIN_VERSION)
    return g_window.damaged(QOSEA_SHMWIN_DAMAGED, DNX_QOSEA_FAULT_ERROR,
                            "shmwin (id=%u) version 0x%x unsupported, expected version 0x%x ", id, h->version,
                            QOSEA_SHMWIN_VERSION);
  // Contexts built for 2 NPUs do not serve a process that runs 1. The match also makes npu_count a
  // sound bound for the loop below.
  if (h->npu_count != oper_ctx.num_oper_npu_ctx || h->npu_ctx_array == nullptr)
    return g_window.damaged(QOSEA_SHMWIN_DAMAGED, DNX_QOSEA_FAULT_ERROR,
                            "shmwin (id=%u) is corrupted. Shared memory NPU context count is %u.  Operational NPU "
                            "context count is %u. ",
                            id, h->npu_count, oper_ctx.num_oper_npu_ctx);
  // The block must hold the whole array, not just its first context, because the loop then reads
  // every entry.
  if (!dpa_qosea_shmwin_stored_block(h->npu_ctx_array, (size_t)h->npu_count * sizeof(npu_ctx), false))
    return dpa_qosea_shmwin_stored_fault("NPU context array");
  for (uint32_t i = 0; i < h->npu_count; ++i) {
    // Every key of the context's tables carries its NPU id: another id would miss every record kept.
    if (h->npu_ctx_array[i].npu_id != i)
      return g_window.damaged(QOSEA_SHMWIN_DAMAGED, DNX_QOSEA_FAULT_DB_CORRUPTED,
                              "shmwin (id=%u): NPU context %u is stored as NPU %u", id, i,
                              h->npu_ctx_array[i].npu_id);
    if (const char *what = npu_ctx_fault(&h->npu_ctx_array[i])) return dpa_qosea_shmwin_stored_fault(what);
  }
  return 0;
}

}  // namespace

uint32_t dpa_qosea_shmwin_region_check(void) { return header_check(); }

// Overwrites whatever polling state the window held: polling allowed, both periods at 30 and both
// elapsed counters at 0.
uint32_t dpa_qosea_shmwin_region_ready(void) {
  shmwin_ctx->stop_stats_polling = 0;
  shmwin_ctx->stats_poll_period_1 = kPollPeriod;
  shmwin_ctx->stats_poll_period_2 = kPollPeriod;
  shmwin_ctx->stats_poll_elapsed_1 = 0;
  shmwin_ctx->stats_poll_elapsed_2 = 0;
  return 0;
}

// What the engine found decides, not the caller's is_restart, which only feeds the mismatch print.
// With is_restart 1 and a window built afresh, oper_ctx.is_restart becomes 0. On failure it keeps
// its earlier value.
uint32_t dpa_qosea_shmwin_start(const shmkit::region *rows, size_t count, uint32_t is_restart) {
  bool reattached = false;
  const uint32_t err = g_window.start(rows, count, &reattached);
  if (err != 0) return err;
  if (reattached != (is_restart != 0))
    QOSEA_DBG(INT, __LINE__, "The respawn count says %s; the window found was %s", is_restart ? "restart" : "first start",
              reattached ? "re-attached" : "built afresh");
  oper_ctx.is_restart = reattached ? 1 : 0;
  return 0;
}

bool dpa_qosea_shmwin_stored_block(const void *p, size_t need, bool nullable) {
  return shmkit::window::stored_block(p, need, nullable);
}

// Works in two steps, because the size is itself stored data: the fixed part must lie in a block
// before size is read, and then the length that size implies is checked. A null table passes, a
// table of size 0 does not.
bool dpa_qosea_shmwin_stored_table(const dpa_qosea_htable *t) {
  return t == nullptr || (dpa_qosea_shmwin_stored_block(t, dpa_qosea_htable_bytes(0), false) && t->size != 0 &&
                          dpa_qosea_shmwin_stored_block(t, dpa_qosea_htable_bytes(t->size), false));
}

// Returns the engine's damage code, so a check can hand it straight back as its own result.
uint32_t dpa_qosea_shmwin_stored_fault(const char *what) {
  return g_window.damaged(QOSEA_SHMWIN_DAMAGED, DNX_QOSEA_FAULT_DB_CORRUPTED,
                          "shmwin (id=%u): stored %s address is not a block of the window", g_window.id(), what);
}

// The text is passed as an argument and not as the format, so a percent sign in it is printed as
// it stands.
uint32_t dpa_qosea_shmwin_damaged(dnx_qosea_fault_en kind, const char *text) {
  return g_window.damaged(QOSEA_SHMWIN_DAMAGED, kind, "%s", text != nullptr ? text : "");
}

dpa_qosea_shmwin_hdr *dpa_qosea_shmwin_context_get(void) { return shmwin_ctx; }

uint32_t dpa_qosea_shmwin_id(void) { return g_window.id(); }

// On success the block is zeroed; on failure *ptr_out is left untouched. The errors are QOSEA
// codes cast to int, so compare the result with 0 and do not test for a negative value.
int dpa_qosea_shmwin_alloc(void **ptr_out, size_t size) {
  if (ptr_out == nullptr || size == 0) {
    QOSEA_DBG(ERR, 83, "Invalid input: ptr %p size 0x%zx.", (void *)ptr_out, size);
    return static_cast<int>(QOSEA_INVALID_INPUT);
  }
  if (shmwin_ctx == nullptr) return static_cast<int>(QOSEA_SHMWIN_NOT_OPEN);
  void *p = nullptr;
  int rc = g_window.malloc(size, &p);
  // A null block counts as a failure even when the engine reports 0. The engine's own code is only
  // printed; the caller gets QOSEA_SHMWIN_ALLOC_FAILED in both cases.
  if (rc != 0 || p == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "shmwin_malloc of 0x%zx bytes failed. Err=%s", size, cerr_strerror(rc));
    return static_cast<int>(QOSEA_SHMWIN_ALLOC_FAILED);
  }
  memset(p, 0, size);
  *ptr_out = p;
  return 0;
}

// Does nothing for null or while no window is open. A failed free is only printed, as there is no
// result to carry it.
void dpa_qosea_shmwin_free(void *ptr) {
  if (ptr == nullptr || shmwin_ctx == nullptr) return;
  int rc = g_window.free(ptr);
  if (rc != 0) QOSEA_DBG(ERR, __LINE__, "shmwin_free(%p) failed. Err=%s", ptr, cerr_strerror(rc));
}

// Two kinds of refusal: an id beyond the operational NPUs is the caller's error (with 2 NPUs, id 2
// gives QOSEA_INVALID_INPUT), while a window that is absent, not marked built or short of that
// context gives QOSEA_INCONSISTENT_DB. *out is written only on success.
uint32_t dpa_qosea_npu_context_get(uint8_t npu_id, npu_ctx **out) {
  if (out == nullptr || npu_id >= oper_ctx.num_oper_npu_ctx) return QOSEA_INVALID_INPUT;
  dpa_qosea_shmwin_hdr *h = shmwin_ctx;
  if (h != nullptr && h->initialized && npu_id < h->npu_count && h->npu_ctx_array != nullptr) {
    *out = &h->npu_ctx_array[npu_id];
    return 0;
  }
  // Whatever the caller's variable held is not a context of this window.
  QOSEA_DBG(ERR, __LINE__, "Unable to find npu_ctx for npu %d.", npu_id);
  return QOSEA_INCONSISTENT_DB;
}

// Only resets the list's fields; nodes that were linked are neither visited nor freed.
void dpa_qosea_stats_ll_init(npu_ctx *ctx) {
  if (ctx == nullptr) return;
  ctx->stats_ll_dirty = 0;
  ctx->stats_ll_head = nullptr;
  ctx->stats_ll_tail = nullptr;
  ctx->stats_ll_cursor = nullptr;
  ctx->stats_ll_count = 0;
}

// Sets the one bit and keeps the other status flags. A null record is ignored and still gives 0.
uint32_t dpa_qosea_mark_if_qos_out_of_sync(if_qos *rec) {
  if (rec != nullptr) rec->misc_status_flags |= QOSEA_MISC_OUT_OF_SYNC;
  return 0;
}

// Each call itself advances both counters by 30, so it must be made once per polling tick. It only
// ever writes 1 to the outputs, so the caller clears them first. With a period of 60 the first
// call reaches 30 and is not due, the second reaches 60 and is; a period of 45 is first due at 90,
// on the third call.
void dpa_qosea_get_stats_poll_info(uint32_t *due_1, uint32_t *due_2) {
  dpa_qosea_shmwin_hdr *h = shmwin_ctx;
  if (h == nullptr || due_1 == nullptr || due_2 == nullptr) return;
  h->stats_poll_elapsed_1 += kPollPeriod;
  h->stats_poll_elapsed_2 += kPollPeriod;
  // A period of 0 would divide by zero; such a read is never due.
  if (h->stats_poll_period_1 != 0 && h->stats_poll_elapsed_1 % h->stats_poll_period_1 == 0) {
    *due_1 = 1;
    // Starting again from 0 measures the next period, even a changed one, from this due poll.
    h->stats_poll_elapsed_1 = 0;
  }
  // Judged apart from the first timer, so one call can report both as due.
  if (h->stats_poll_period_2 != 0 && h->stats_poll_elapsed_2 % h->stats_poll_period_2 == 0) {
    *due_2 = 1;
    h->stats_poll_elapsed_2 = 0;
  }
}

// Only the exact value 1 stops polling; any other word, or no open window, lets it go on.
int dpa_qosea_main_stop_stats_polling(void) {
  return shmwin_ctx != nullptr && shmwin_ctx->stop_stats_polling == 1 ? 1 : 0;
}

// Tries the mutex first and announces a wait only if that fails. Any trylock failure, not just a
// busy mutex, takes the slow path, and the blocking call there supplies the code returned.
uint32_t dpa_qosea_npu_ctx_lock(npu_ctx *ctx) {
  if (ctx == nullptr) return QOSEA_INVALID_INPUT;
  // Nothing to wait for, so nothing to announce (an announcement here would end another thread's).
  if (pthread_mutex_trylock(&ctx->mutex.m) == 0) return 0;
  // Relaxed is enough because the flag is only a hint to the holder; the mutex itself orders the
  // data it guards.
  main_waiting_ref(ctx).store(1, std::memory_order_relaxed);
  uint32_t err = dpa_qosea_pthread_mutex_lock(&ctx->mutex.m);
  // Cleared even when the lock call failed, so the flag does not stay raised. It must come before
  // the signal: a woken holder reads the flag again, and if it still saw 1 it would go back to
  // sleep. The release store pairs with the acquire load in the hand-off wait.
  main_waiting_ref(ctx).store(0, std::memory_order_release);
  // The statistics pass gave the mutex up for this wait and waits for its turn to take it back.
  dpa_qosea_mutex_handoff_signal(ctx->npu_id);
  return err;
}

// Does not give way to a waiter by itself: a holder that wants to do so calls
// dpa_qosea_mutex_handoff_wait after this, with the NPU id as the slot.
uint32_t dpa_qosea_npu_ctx_unlock(npu_ctx *ctx) {
  if (ctx == nullptr) return QOSEA_INVALID_INPUT;
  return dpa_qosea_pthread_mutex_unlock(&ctx->mutex.m);
}

// A momentary reading that may change at once, good for deciding whether to give the mutex up but
// not for assuming who holds it. The const_cast is there because the atomic_ref is made over a
// non-const word; nothing is written.
uint32_t dpa_qosea_npu_ctx_main_waiting(const npu_ctx *ctx) {
  return std::atomic_ref<uint32_t>(const_cast<npu_ctx *>(ctx)->main_waiting).load(std::memory_order_relaxed);
}

void qosea_shm_reset_for_test(void) { g_window.forget(); }
