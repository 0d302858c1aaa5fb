// The agent's chained hash tables (see qosea_hash.h): the kit's table with the agent's refusals.
#include "qosea_codes.h"
#include "qosea_hash.h"

#include <stdio.h>
#include <string.h>

#include "qosea_debug.h"
#include "qosea_syslog.h"
#include "qosea_tp.h"

namespace {

// Turns a pointer into an integer so that the trace calls can record it as a plain number.
uintptr_t word(const void *p) { return reinterpret_cast<uintptr_t>(p); }

void unregistered(const shm_htable *table) {
  QOSEA_DBG(ERR, __LINE__, "hash table %p has no callbacks in this process", static_cast<const void *>(table));
  QOSEA_TRC_ERR(qosea::tp::util_err_hash_unregistered, word(table));
}

// The caller's line goes to the trace alone; the debug text carries a fixed number in its place.
void bad_index(int line, uint32_t i, uint32_t size) {
  QOSEA_DBG(ERR, 63, "hash = 0x%x is >= table size = 0x%x", i, size);
  QOSEA_TRC_ERR(qosea::tp::util_err_hash_index, line, i, size);
}

void bad_lookup(int line, const shm_htable *table, const void *key, void *const *data) {
  QOSEA_DBG(ERR, 51, "invalid input pointers htable %p key %p p_data %p", static_cast<const void *>(table), key,
            static_cast<const void *>(data));
  QOSEA_TRC_ERR(qosea::tp::util_err_hash_lookup_input, line, word(table), word(key), word(data));
}

// The array holds the callbacks in the order hash, compare, copy, alloc, free; both outputs index
// it by that order, so a caller that fills it differently would have the wrong callback named as
// null.
void bad_callbacks(int line, const void *table, const void *const fns[5]) {
  QOSEA_DBG(ERR, __LINE__, "invalid input table %p hash %p cmp %p copy %p alloc %p free %p", table, fns[0], fns[1],
            fns[2], fns[3], fns[4]);
  QOSEA_TRC_ERR(qosea::tp::util_err_hash_null_callback, line, word(table), word(fns[0]), word(fns[1]), word(fns[2]),
                word(fns[3]), word(fns[4]));
}

void no_buckets(int line) {
  QOSEA_DBG(ERR, __LINE__, "invalid input: table of 0 buckets");
  QOSEA_TRC_ERR(qosea::tp::util_err_hash_no_buckets, line);
}

void bad_insert(const shm_htable *table, const void *key, const void *data) {
  QOSEA_DBG(ERR, __LINE__, "invalid input htable %p key %p data %p", static_cast<const void *>(table), key, data);
  QOSEA_TRC_ERR(qosea::tp::util_err_hash_insert_input, word(table), word(key), word(data));
}

void bad_bucket(const shm_htable *table, const queue_type *bucket, shm_hash_entry *const *entry) {
  QOSEA_DBG(ERR, __LINE__, "invalid input htable %p bucket %p entry %p", static_cast<const void *>(table),
            static_cast<const void *>(bucket), static_cast<const void *>(entry));
  QOSEA_TRC_ERR(qosea::tp::util_err_hash_bucket_input, word(table), word(bucket), word(entry));
}

void no_table(int line) {
  QOSEA_DBG(ERR, __LINE__, "invalid input htable %p", nullptr);
  QOSEA_TRC_ERR(qosea::tp::util_err_hash_null_table, line);
}

// A count that would wrap: the stored table cannot be trusted.
[[noreturn]] void count_fault(bool overflow, const shm_htable *table) {
  // The text lives on this stack frame, which stays valid because control does not come back from
  // the fault handler.
  char text[256];
  if (overflow) {
    QOSEA_TRC_ERR(qosea::tp::util_err_hash_overflow, table->num_entries);
    snprintf(text, sizeof text, "The number of entries in the hash table at address %p has overflown",
             static_cast<const void *>(table));
  } else {
    QOSEA_TRC_ERR(qosea::tp::util_err_hash_underflow, word(table));
    snprintf(text, sizeof text, "Cannot decrement the number of entries (0) in the hash table at address %p",
             static_cast<const void *>(table));
  }
  dpa_qosea_fault_handler(DNX_QOSEA_FAULT_DB_CORRUPTED, text);
  // Promises the compiler that the fault handler does not return; if it ever did, the behaviour
  // from here on would be undefined.
  __builtin_unreachable();
}

// The entries are matched to the kit's report by position. no_buckets and no_table have the same
// signature, so swapping them would still compile and report the wrong refusal.
const shmkit::hash_report kReport{static_cast<int>(QOSEA_INVALID_INPUT),
                                  static_cast<int>(QOSEA_INDEX_RANGE),
                                  unregistered,
                                  bad_index,
                                  bad_lookup,
                                  bad_callbacks,
                                  no_buckets,
                                  bad_insert,
                                  bad_bucket,
                                  no_table,
                                  count_fault};

}  // namespace

extern "C" {

uint32_t dpa_qosea_hash_calculate(const void *bytes, int length) { return shmkit::hash_calculate(bytes, length); }

// The length is cut to its low 16 bits before hashing, as in the compare and copy callbacks, so
// the three agree on how many bytes make up a key: 0x10018 counts as 0x18 in each.
uint32_t dpa_qosea_if_qos_hash_fn(const void *key, uint32_t length, uint32_t mask) {
  return dpa_qosea_hash_calculate(key, static_cast<int>(length & 0xFFFFu)) & mask;
}

// Compares raw bytes, padding included, so a key has to be zeroed before its fields are set or
// equal keys could differ.
int dpa_qosea_if_qos_key_compare(const void *a, const void *b, uint32_t length) {
  return memcmp(a, b, length & 0xFFFFu);
}

// The destination needs room for the cut length, and the two areas must not overlap.
void dpa_qosea_if_qos_key_copy(void *dst, const void *src, uint32_t length) { memcpy(dst, src, length & 0xFFFFu); }

// With dual policies the limit is 17179869180 / 3 = 5726623060, without them 8589934590.
uint64_t dpa_qosea_hash_table_max_count(int dual_policy) {
  // (n * k + 3) / 4 <= UINT32_MAX  <=>  n * k <= 4 * UINT32_MAX
  return 4ull * UINT32_MAX / (dual_policy ? 3u : 2u);
}

// The limit is checked before the multiplication, so the product cannot wrap in 64 bits. Adding 3
// rounds the division up: 5 gives (10 + 3) / 4 = 3 buckets, or (15 + 3) / 4 = 4 with dual
// policies. A count of 0 gives 0 buckets.
uint32_t dpa_qosea_hash_table_buckets(uint64_t n, int dual_policy) {
  if (n > dpa_qosea_hash_table_max_count(dual_policy)) return 0;
  return static_cast<uint32_t>((n * (dual_policy ? 3u : 2u) + 3) / 4);
}

int dpa_qosea_hash_new(uint32_t size, dpa_qosea_hash_fn hash, dpa_qosea_key_compare_fn compare_key,
                       dpa_qosea_key_copy_fn copy_key, dpa_qosea_mem_alloc_fn mem_alloc,
                       dpa_qosea_mem_free_fn mem_free, dpa_qosea_htable **table) {
  return shmkit::hash_new(kReport, size, hash, compare_key, copy_key, mem_alloc, mem_free, table);
}

// Callbacks are addresses of one process while the table outlives it in the window, so a restarted
// process has to register them again before it uses a stored table.
int dpa_qosea_hash_table_cb_reinit(dpa_qosea_htable *table, dpa_qosea_hash_fn hash,
                                   dpa_qosea_key_compare_fn compare_key, dpa_qosea_key_copy_fn copy_key,
                                   dpa_qosea_mem_alloc_fn mem_alloc, dpa_qosea_mem_free_fn mem_free) {
  return shmkit::hash_table_cb_reinit(kReport, table, hash, compare_key, copy_key, mem_alloc, mem_free);
}

int dpa_qosea_hash_insert(dpa_qosea_htable *table, const void *key, uint32_t length, void *data) {
  return shmkit::hash_insert(kReport, table, key, length, data);
}

int dpa_qosea_hash_search_internal(dpa_qosea_htable *table, queue_type *bucket, const void *key, uint32_t length,
                                   dpa_qosea_hash_entry **entry) {
  return shmkit::hash_search_internal(kReport, table, bucket, key, length, entry);
}

// Callers such as dpa_qosea_if_qos_search_view read a return of 0 with null data as "no such key",
// so they test both the code and the pointer.
int dpa_qosea_hash_search(dpa_qosea_htable *table, const void *key, uint32_t length, void **data) {
  return shmkit::hash_search(kReport, table, key, length, data);
}

int dpa_qosea_hash_remove(dpa_qosea_htable *table, const void *key, uint32_t length, void **data) {
  return shmkit::hash_remove(kReport, table, key, length, data);
}

int dpa_qosea_hash_walk(dpa_qosea_htable *table, dpa_qosea_hash_walk_fn callback, void *user) {
  return shmkit::hash_walk(kReport, table, callback, user);
}

// Takes no report, unlike most calls here, so the agent's refusals and traces play no part in it.
uint32_t dpa_qosea_hash_num_entries_get(const dpa_qosea_htable *table) { return shmkit::hash_num_entries_get(table); }

int dpa_qosea_hash_delete(dpa_qosea_htable *table, int free_data) {
  return shmkit::hash_delete(kReport, table, free_data);
}

void dpa_qosea_hash_table_print(const dpa_qosea_htable *table) { shmkit::hash_table_print(table); }

}  // extern "C"
