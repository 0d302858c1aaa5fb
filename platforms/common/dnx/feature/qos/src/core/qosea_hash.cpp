// The agent's chained hash table (see qosea_hash.h).
#include "qosea_hash.h"

#include <stdio.h>
#include <string.h>

#include <map>
#include <mutex>

#include "qosea_debug.h"
#include "qosea_syslog.h"
#include "qosea_tp.h"

namespace {

struct callbacks {
  dpa_qosea_hash_fn hash;
  dpa_qosea_key_compare_fn compare_key;
  dpa_qosea_key_copy_fn copy_key;
  dpa_qosea_mem_alloc_fn mem_alloc;
  dpa_qosea_mem_free_fn mem_free;
};

// The callbacks of this process per table address. A table in the window keeps its stored callback words for
// the layout, but the addresses in them are another process's: only this registry is called.
struct registry {
  std::mutex mu;
  std::map<const void *, callbacks> tables;
};

registry &reg() {
  static registry r;
  return r;
}

void register_table(const void *table, const callbacks &cb) {
  std::lock_guard lock(reg().mu);
  reg().tables[table] = cb;
}

bool registered(const void *table, callbacks *out) {
  std::lock_guard lock(reg().mu);
  auto it = reg().tables.find(table);
  if (it == reg().tables.end()) return false;
  *out = it->second;
  return true;
}

void forget_table(const void *table) {
  std::lock_guard lock(reg().mu);
  reg().tables.erase(table);
}

bool all_set(const callbacks &cb) { return cb.hash && cb.compare_key && cb.copy_key && cb.mem_alloc && cb.mem_free; }

// Callbacks of a table, or 0x4f9b8200 when this process never registered them.
int table_callbacks(const dpa_qosea_htable *table, callbacks *cb) {
  if (registered(table, cb)) return 0;
  QOSEA_DBG(ERR, __LINE__, "hash table %p has no callbacks in this process", static_cast<const void *>(table));
  QOSEA_TRC_ERR(qosea::tp::util_err_hash_unregistered, reinterpret_cast<uintptr_t>(table));
  return QOSEA_INVALID_INPUT;
}

// The bucket of a key, or 0x4f9b9400 when the hash callback answers an index past the table.
int bucket_of(const dpa_qosea_htable *table, const callbacks &cb, const void *key, uint32_t length, int line,
              uint32_t *index) {
  const uint32_t i = cb.hash(key, length & 0xFFFFu, table->mask);
  if (i >= table->size) {
    QOSEA_DBG(ERR, 63, "hash = 0x%x is >= table size = 0x%x", i, table->size);
    QOSEA_TRC_ERR(qosea::tp::util_err_hash_index, line, i, table->size);
    return QOSEA_INDEX_RANGE;
  }
  *index = i;
  return 0;
}

[[noreturn]] void count_fault(const char *fmt, const void *table) {
  char text[256];
  snprintf(text, sizeof text, fmt, table);
  dpa_qosea_fault_handler(DNX_QOSEA_FAULT_DB_CORRUPTED, text);
  __builtin_unreachable();
}

bool bad_lookup_args(const dpa_qosea_htable *table, const void *key, void **data, int line) {
  if (table && key && data) return false;
  QOSEA_DBG(ERR, 51, "invalid input pointers htable %p key %p p_data %p", static_cast<const void *>(table), key,
            static_cast<void *>(data));
  QOSEA_TRC_ERR(qosea::tp::util_err_hash_lookup_input, line, reinterpret_cast<uintptr_t>(table),
                reinterpret_cast<uintptr_t>(key), reinterpret_cast<uintptr_t>(data));
  return true;
}

}  // namespace

extern "C" {

uint32_t dpa_qosea_hash_calculate(const void *bytes, int length) {
  if (length <= 0 || !bytes) return 0;
  const auto *p = static_cast<const signed char *>(bytes);
  uint32_t h = 0;
  for (int i = 0; i < length; i++) {
    h += static_cast<uint32_t>(static_cast<int32_t>(p[i]));
    h += h << 10;
    h ^= h >> 6;
  }
  h += h << 3;
  h ^= h >> 11;
  h += h << 15;
  return h;
}

uint32_t dpa_qosea_if_qos_hash_fn(const void *key, uint32_t length, uint32_t mask) {
  return dpa_qosea_hash_calculate(key, static_cast<int>(length & 0xFFFFu)) & mask;
}

int dpa_qosea_if_qos_key_compare(const void *a, const void *b, uint32_t length) {
  return memcmp(a, b, length & 0xFFFFu);
}

void dpa_qosea_if_qos_key_copy(void *dst, const void *src, uint32_t length) { memcpy(dst, src, length & 0xFFFFu); }

uint64_t dpa_qosea_hash_table_max_count(int dual_policy) {
  // (n * k + 3) / 4 <= UINT32_MAX  <=>  n * k <= 4 * UINT32_MAX
  return 4ull * UINT32_MAX / (dual_policy ? 3u : 2u);
}

uint32_t dpa_qosea_hash_table_buckets(uint64_t n, int dual_policy) {
  if (n > dpa_qosea_hash_table_max_count(dual_policy)) return 0;
  return static_cast<uint32_t>((n * (dual_policy ? 3u : 2u) + 3) / 4);
}

int dpa_qosea_hash_new(uint32_t size, dpa_qosea_hash_fn hash, dpa_qosea_key_compare_fn compare_key,
                       dpa_qosea_key_copy_fn copy_key, dpa_qosea_mem_alloc_fn mem_alloc,
                       dpa_qosea_mem_free_fn mem_free, dpa_qosea_htable **table) {
  const callbacks cb{hash, compare_key, copy_key, mem_alloc, mem_free};
  if (!table || !all_set(cb)) {
    QOSEA_DBG(ERR, __LINE__, "invalid input table %p hash %p cmp %p copy %p alloc %p free %p",
              static_cast<void *>(table), reinterpret_cast<void *>(hash), reinterpret_cast<void *>(compare_key),
              reinterpret_cast<void *>(copy_key), reinterpret_cast<void *>(mem_alloc),
              reinterpret_cast<void *>(mem_free));
    QOSEA_TRC_ERR(qosea::tp::util_err_hash_null_callback, __LINE__, reinterpret_cast<uintptr_t>(table),
                  reinterpret_cast<uintptr_t>(hash), reinterpret_cast<uintptr_t>(compare_key),
                  reinterpret_cast<uintptr_t>(copy_key), reinterpret_cast<uintptr_t>(mem_alloc),
                  reinterpret_cast<uintptr_t>(mem_free));
    return QOSEA_INVALID_INPUT;
  }
  // Without a bucket the mask would be all ones and every key would index past the table.
  if (size == 0) {
    QOSEA_DBG(ERR, __LINE__, "invalid input: table of 0 buckets");
    QOSEA_TRC_ERR(qosea::tp::util_err_hash_no_buckets, __LINE__);
    return QOSEA_INVALID_INPUT;
  }
  void *block = nullptr;
  const int rc = mem_alloc(&block, dpa_qosea_htable_bytes(size));
  if (rc != 0) return rc;
  if (!block) return 0;
  auto *t = static_cast<dpa_qosea_htable *>(block);
  t->hash = hash;
  t->compare_key = compare_key;
  t->copy_key = copy_key;
  t->mem_alloc = mem_alloc;
  t->mem_free = mem_free;
  t->size = size;
  t->mask = size - 1;
  t->num_entries = 0;
  for (uint32_t i = 0; i < size; i++) queue_init(&t->buckets[i], size);
  t->dirty = 0;
  register_table(t, cb);
  *table = t;
  return 0;
}

int dpa_qosea_hash_table_cb_reinit(dpa_qosea_htable *table, dpa_qosea_hash_fn hash,
                                   dpa_qosea_key_compare_fn compare_key, dpa_qosea_key_copy_fn copy_key,
                                   dpa_qosea_mem_alloc_fn mem_alloc, dpa_qosea_mem_free_fn mem_free) {
  const callbacks cb{hash, compare_key, copy_key, mem_alloc, mem_free};
  if (!table || !all_set(cb)) {
    QOSEA_DBG(ERR, __LINE__, "invalid input htable %p", static_cast<void *>(table));
    QOSEA_TRC_ERR(qosea::tp::util_err_hash_null_callback, __LINE__, reinterpret_cast<uintptr_t>(table),
                  reinterpret_cast<uintptr_t>(hash), reinterpret_cast<uintptr_t>(compare_key),
                  reinterpret_cast<uintptr_t>(copy_key), reinterpret_cast<uintptr_t>(mem_alloc),
                  reinterpret_cast<uintptr_t>(mem_free));
    return QOSEA_INVALID_INPUT;
  }
  table->hash = hash;
  table->compare_key = compare_key;
  table->copy_key = copy_key;
  table->mem_alloc = mem_alloc;
  table->mem_free = mem_free;
  register_table(table, cb);
  return 0;
}

int dpa_qosea_hash_insert(dpa_qosea_htable *table, const void *key, uint32_t length, void *data) {
  if (!table || !key) {
    QOSEA_DBG(ERR, __LINE__, "invalid input htable %p key %p data %p", static_cast<void *>(table), key, data);
    QOSEA_TRC_ERR(qosea::tp::util_err_hash_insert_input, reinterpret_cast<uintptr_t>(table),
                  reinterpret_cast<uintptr_t>(key), reinterpret_cast<uintptr_t>(data));
    return QOSEA_INVALID_INPUT;
  }
  callbacks cb;
  if (int rc = table_callbacks(table, &cb)) return rc;
  const uint16_t len = static_cast<uint16_t>(length & 0xFFFFu);
  uint32_t index = 0;
  if (int rc = bucket_of(table, cb, key, len, __LINE__, &index)) return rc;
  void *block = nullptr;
  if (int rc = cb.mem_alloc(&block, dpa_qosea_hash_entry_bytes(len))) return rc;
  if (!block) return 0;
  auto *e = static_cast<dpa_qosea_hash_entry *>(block);
  e->link.next = nullptr;
  e->data = data;
  e->key_len = len;
  cb.copy_key(e->key, key, len);
  table->dirty = 1;
  queue_enqueue(&table->buckets[index], e);
  if (table->num_entries == 0xFFFFFFFFu) {
    QOSEA_TRC_ERR(qosea::tp::util_err_hash_overflow, table->num_entries);
    count_fault("The number of entries in the hash table at address %p has overflown", table);
  }
  table->num_entries++;
  table->dirty = 0;
  return 0;
}

int dpa_qosea_hash_search_internal(dpa_qosea_htable *table, queue_type *bucket, const void *key, uint32_t length,
                                   dpa_qosea_hash_entry **entry) {
  callbacks cb;
  if (!table || !bucket || !entry || !key || !registered(table, &cb)) {
    QOSEA_DBG(ERR, __LINE__, "invalid input htable %p bucket %p entry %p", static_cast<void *>(table),
              static_cast<void *>(bucket), static_cast<void *>(entry));
    QOSEA_TRC_ERR(qosea::tp::util_err_hash_bucket_input, reinterpret_cast<uintptr_t>(table),
                  reinterpret_cast<uintptr_t>(bucket), reinterpret_cast<uintptr_t>(entry));
    if (entry) *entry = nullptr;
    return 1;
  }
  const uint16_t len = static_cast<uint16_t>(length & 0xFFFFu);
  for (void *p = queue_get_next(bucket, nullptr); p; p = queue_get_next(bucket, p)) {
    auto *e = static_cast<dpa_qosea_hash_entry *>(p);
    if (e->key_len == len && cb.compare_key(key, e->key, len) == 0) {
      *entry = e;
      return 0;
    }
  }
  *entry = nullptr;
  return 1;
}

// The common path of search and remove: arguments, callbacks, bucket and the first matching entry (null on a
// miss). *data is cleared first.
static int lookup(dpa_qosea_htable *table, const void *key, uint32_t length, void **data, int line, callbacks *cb,
           uint32_t *index, dpa_qosea_hash_entry **entry) {
  if (bad_lookup_args(table, key, data, line)) return QOSEA_INVALID_INPUT;
  *data = nullptr;
  if (int rc = table_callbacks(table, cb)) return rc;
  if (int rc = bucket_of(table, *cb, key, length, line, index)) return rc;
  dpa_qosea_hash_search_internal(table, &table->buckets[*index], key, length, entry);
  return 0;
}

int dpa_qosea_hash_search(dpa_qosea_htable *table, const void *key, uint32_t length, void **data) {
  callbacks cb;
  uint32_t index = 0;
  dpa_qosea_hash_entry *e = nullptr;
  if (int rc = lookup(table, key, length, data, __LINE__, &cb, &index, &e)) return rc;
  if (e) *data = e->data;
  return 0;
}

int dpa_qosea_hash_remove(dpa_qosea_htable *table, const void *key, uint32_t length, void **data) {
  callbacks cb;
  uint32_t index = 0;
  dpa_qosea_hash_entry *e = nullptr;
  if (int rc = lookup(table, key, length, data, __LINE__, &cb, &index, &e)) return rc;
  if (!e) return 0;
  table->dirty = 1;
  *data = e->data;
  queue_unqueue(&table->buckets[index], e);
  cb.mem_free(e);
  if (table->num_entries == 0) {
    QOSEA_TRC_ERR(qosea::tp::util_err_hash_underflow, reinterpret_cast<uintptr_t>(table));
    count_fault("Cannot decrement the number of entries (0) in the hash table at address %p", table);
  }
  table->num_entries--;
  table->dirty = 0;
  return 0;
}

int dpa_qosea_hash_walk(dpa_qosea_htable *table, dpa_qosea_hash_walk_fn callback, void *user) {
  if (!table || !callback) {
    QOSEA_DBG(ERR, __LINE__, "invalid input htable %p", static_cast<void *>(table));
    QOSEA_TRC_ERR(qosea::tp::util_err_hash_null_table, __LINE__);
    return QOSEA_INVALID_INPUT;
  }
  for (uint32_t i = 0; i < table->size; i++) {
    queue_type *bucket = &table->buckets[i];
    void *p = queue_get_next(bucket, nullptr);
    while (p) {
      // Fetched first: the callback may remove the entry it is given.
      void *next = queue_get_next(bucket, p);
      if (int rc = callback(static_cast<dpa_qosea_hash_entry *>(p)->data, user)) return rc;
      p = next;
    }
  }
  return 0;
}

uint32_t dpa_qosea_hash_num_entries_get(const dpa_qosea_htable *table) { return table ? table->num_entries : 0; }

int dpa_qosea_hash_delete(dpa_qosea_htable *table, int free_data) {
  if (!table) {
    QOSEA_DBG(ERR, __LINE__, "invalid input htable %p", static_cast<void *>(table));
    QOSEA_TRC_ERR(qosea::tp::util_err_hash_null_table, __LINE__);
    return QOSEA_INVALID_INPUT;
  }
  callbacks cb;
  if (int rc = table_callbacks(table, &cb)) return rc;
  for (uint32_t i = 0; i < table->size; i++) {
    while (void *p = queue_dequeue(&table->buckets[i])) {
      auto *e = static_cast<dpa_qosea_hash_entry *>(p);
      if (free_data && e->data) cb.mem_free(e->data);
      cb.mem_free(e);
    }
  }
  forget_table(table);
  cb.mem_free(table);
  return 0;
}

void dpa_qosea_hash_table_print(const dpa_qosea_htable *table) {
  if (!table) return;
  for (uint32_t i = 0; i < table->size; i++) printf("table idx %d, size %d\n", i, table->buckets[i].count);
}

}  // extern "C"
