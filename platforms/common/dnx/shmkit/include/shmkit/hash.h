// The chained hash table of a window. A table kept in a window outlives the process, so the table block and its
// entries are a stored format. The callbacks stored in the block are kept for the layout only: the table code
// calls the ones this process registered for the table's address (hash_new, hash_table_cb_reinit), never a
// function address read from shared memory.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "hostos/queue/queue.h"

extern "C" {

typedef uint32_t (*shm_hash_fn)(const void *key, uint32_t length, uint32_t mask);
typedef int (*shm_key_compare_fn)(const void *key, const void *stored, uint32_t length);
typedef void (*shm_key_copy_fn)(void *dst, const void *src, uint32_t length);
typedef int (*shm_mem_alloc_fn)(void **out, size_t size);
typedef void (*shm_mem_free_fn)(void *block);
typedef int (*shm_hash_walk_fn)(void *data, void *user);

typedef struct shm_htable {
  shm_hash_fn hash;
  shm_key_compare_fn compare_key;
  shm_key_copy_fn copy_key;
  shm_mem_alloc_fn mem_alloc;
  shm_mem_free_fn mem_free;
  uint32_t num_entries;
  uint32_t size;  // buckets
  uint32_t mask;  // size - 1
  uint32_t dirty; // 1 while an insert or remove changes a bucket
  queue_type buckets[];
} shm_htable;

typedef struct shm_hash_entry {
  queue_link link;
  void *data;
  uint16_t key_len;
  uint8_t key[];
} shm_hash_entry;

}  // extern "C"

static_assert(offsetof(shm_htable, hash) == 0 && offsetof(shm_htable, compare_key) == 8 &&
                  offsetof(shm_htable, copy_key) == 16 && offsetof(shm_htable, mem_alloc) == 24 &&
                  offsetof(shm_htable, mem_free) == 32 && offsetof(shm_htable, num_entries) == 40 &&
                  offsetof(shm_htable, size) == 44 && offsetof(shm_htable, mask) == 48 &&
                  offsetof(shm_htable, dirty) == 52 && offsetof(shm_htable, buckets) == 56 &&
                  sizeof(shm_htable) == 56 && sizeof(queue_type) == 24,
              "hash table block: 56 bytes, then 24 per bucket");
static_assert(offsetof(shm_hash_entry, link) == 0 && offsetof(shm_hash_entry, data) == 8 &&
                  offsetof(shm_hash_entry, key_len) == 16 && offsetof(shm_hash_entry, key) == 18 &&
                  sizeof(shm_hash_entry) == 24,
              "hash entry: 24 bytes (key from byte 18), the key's bytes added to the block");

namespace shmkit {

// Bytes of a table block of `size` buckets and of an entry with a key of `length` bytes (cut to 16 bits).
constexpr size_t htable_bytes(uint32_t size) { return 56 + 24 * static_cast<size_t>(size); }
constexpr size_t hash_entry_bytes(uint32_t length) { return 24 + (length & 0xFFFFu); }

// How the agent hears of a refused call: its own codes, prints and trace points. `line` is where the kit
// refused. A count that would wrap is stored state the agent cannot trust: count_fault does not return.
struct hash_report {
  int invalid_input;  // bad arguments, or a table this process never registered
  int index_range;    // the hash callback answered a bucket past the table
  void (*unregistered)(const shm_htable *table);
  void (*bad_index)(int line, uint32_t index, uint32_t size);
  void (*bad_lookup)(int line, const shm_htable *table, const void *key, void *const *data);
  // table: the out pointer of a new table, or the table to re-register; fns: hash, compare, copy, alloc, free.
  void (*bad_callbacks)(int line, const void *table, const void *const fns[5]);
  void (*no_buckets)(int line);
  void (*bad_insert)(const shm_htable *table, const void *key, const void *data);
  void (*bad_bucket)(const shm_htable *table, const queue_type *bucket, shm_hash_entry *const *entry);
  void (*no_table)(int line);
  void (*count_fault)(bool overflow, const shm_htable *table);  // never returns (clang takes no noreturn here)
};

int hash_new(const hash_report &r, uint32_t size, shm_hash_fn hash, shm_key_compare_fn compare_key,
             shm_key_copy_fn copy_key, shm_mem_alloc_fn mem_alloc, shm_mem_free_fn mem_free, shm_htable **table);
// A table found in the window: this process's callbacks for it.
int hash_table_cb_reinit(const hash_report &r, shm_htable *table, shm_hash_fn hash, shm_key_compare_fn compare_key,
                         shm_key_copy_fn copy_key, shm_mem_alloc_fn mem_alloc, shm_mem_free_fn mem_free);
int hash_insert(const hash_report &r, shm_htable *table, const void *key, uint32_t length, void *data);
// *data is cleared first; 0 with *data null on a miss.
int hash_search(const hash_report &r, shm_htable *table, const void *key, uint32_t length, void **data);
// 0 with the first matching entry of the bucket, else 1 with *entry null (also for null arguments).
int hash_search_internal(const hash_report &r, shm_htable *table, queue_type *bucket, const void *key,
                         uint32_t length, shm_hash_entry **entry);
int hash_remove(const hash_report &r, shm_htable *table, const void *key, uint32_t length, void **data);
// Stops at the first non-zero answer of the callback, which may remove the entry it is given.
int hash_walk(const hash_report &r, shm_htable *table, shm_hash_walk_fn callback, void *user);
uint32_t hash_num_entries_get(const shm_htable *table);
int hash_delete(const hash_report &r, shm_htable *table, int free_data);
void hash_table_print(const shm_htable *table);
// One-at-a-time hash over signed bytes; 0 for a length of 0 or less.
uint32_t hash_calculate(const void *bytes, int length);

}  // namespace shmkit
