// The agent's chained hash table. The if_qos and statistics tables live in the window and outlive the process, so
// the table block and its entries are a stored format. The callbacks stored in the block are kept for the layout
// only: the table code calls the ones this process registered for the table's address (dpa_qosea_hash_new,
// dpa_qosea_hash_table_cb_reinit), never a function address read from shared memory.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "hostos/queue/queue.h"
#include "qosea_codes.h"

extern "C" {

typedef uint32_t (*dpa_qosea_hash_fn)(const void *key, uint32_t length, uint32_t mask);
typedef int (*dpa_qosea_key_compare_fn)(const void *key, const void *stored, uint32_t length);
typedef void (*dpa_qosea_key_copy_fn)(void *dst, const void *src, uint32_t length);
typedef int (*dpa_qosea_mem_alloc_fn)(void **out, size_t size);
typedef void (*dpa_qosea_mem_free_fn)(void *block);
typedef int (*dpa_qosea_hash_walk_fn)(void *data, void *user);

typedef struct dpa_qosea_htable {
  dpa_qosea_hash_fn hash;
  dpa_qosea_key_compare_fn compare_key;
  dpa_qosea_key_copy_fn copy_key;
  dpa_qosea_mem_alloc_fn mem_alloc;
  dpa_qosea_mem_free_fn mem_free;
  uint32_t num_entries;
  uint32_t size;  // buckets
  uint32_t mask;  // size - 1
  uint32_t dirty; // 1 while an insert or remove changes a bucket
  queue_type buckets[];
} dpa_qosea_htable;

typedef struct dpa_qosea_hash_entry {
  queue_link link;
  void *data;
  uint16_t key_len;
  uint8_t key[];
} dpa_qosea_hash_entry;

}  // extern "C"

static_assert(offsetof(dpa_qosea_htable, hash) == 0 && offsetof(dpa_qosea_htable, compare_key) == 8 &&
                  offsetof(dpa_qosea_htable, copy_key) == 16 && offsetof(dpa_qosea_htable, mem_alloc) == 24 &&
                  offsetof(dpa_qosea_htable, mem_free) == 32 && offsetof(dpa_qosea_htable, num_entries) == 40 &&
                  offsetof(dpa_qosea_htable, size) == 44 && offsetof(dpa_qosea_htable, mask) == 48 &&
                  offsetof(dpa_qosea_htable, dirty) == 52 && offsetof(dpa_qosea_htable, buckets) == 56 &&
                  sizeof(dpa_qosea_htable) == 56 && sizeof(queue_type) == 24,
              "hash table block: 56 bytes, then 24 per bucket");
static_assert(offsetof(dpa_qosea_hash_entry, link) == 0 && offsetof(dpa_qosea_hash_entry, data) == 8 &&
                  offsetof(dpa_qosea_hash_entry, key_len) == 16 && offsetof(dpa_qosea_hash_entry, key) == 18 &&
                  sizeof(dpa_qosea_hash_entry) == 24,
              "hash entry: 24 bytes (key from byte 18), the key's bytes added to the block");

// Bytes of a table block of `size` buckets and of an entry with a key of `length` bytes (cut to 16 bits).
constexpr size_t dpa_qosea_htable_bytes(uint32_t size) { return 56 + 24 * static_cast<size_t>(size); }
constexpr size_t dpa_qosea_hash_entry_bytes(uint32_t length) { return 24 + (length & 0xFFFFu); }

extern "C" {

int dpa_qosea_hash_new(uint32_t size, dpa_qosea_hash_fn hash, dpa_qosea_key_compare_fn compare_key,
                       dpa_qosea_key_copy_fn copy_key, dpa_qosea_mem_alloc_fn mem_alloc,
                       dpa_qosea_mem_free_fn mem_free, dpa_qosea_htable **table);
int dpa_qosea_hash_table_cb_reinit(dpa_qosea_htable *table, dpa_qosea_hash_fn hash,
                                   dpa_qosea_key_compare_fn compare_key, dpa_qosea_key_copy_fn copy_key,
                                   dpa_qosea_mem_alloc_fn mem_alloc, dpa_qosea_mem_free_fn mem_free);
int dpa_qosea_hash_insert(dpa_qosea_htable *table, const void *key, uint32_t length, void *data);
int dpa_qosea_hash_search(dpa_qosea_htable *table, const void *key, uint32_t length, void **data);
// 0 with the first matching entry of the bucket, else 1 with *entry null (also for null arguments).
int dpa_qosea_hash_search_internal(dpa_qosea_htable *table, queue_type *bucket, const void *key, uint32_t length,
                                   dpa_qosea_hash_entry **entry);
int dpa_qosea_hash_remove(dpa_qosea_htable *table, const void *key, uint32_t length, void **data);
int dpa_qosea_hash_walk(dpa_qosea_htable *table, dpa_qosea_hash_walk_fn callback, void *user);
uint32_t dpa_qosea_hash_num_entries_get(const dpa_qosea_htable *table);
int dpa_qosea_hash_delete(dpa_qosea_htable *table, int free_data);
void dpa_qosea_hash_table_print(const dpa_qosea_htable *table);
// One-at-a-time hash over signed bytes; 0 for a length of 0 or less.
uint32_t dpa_qosea_hash_calculate(const void *bytes, int length);

// The bucket rule of every table the agent sizes by a count (the if_qos tables for their interfaces, the statistics
// tables for two records per interface): ceil(2 * n / 4), or ceil(3 * n / 4) with dual policies (two records per
// interface and direction), worked out in 64 bits. 0 when the count would need more buckets than a table's 32-bit
// size holds; no table is made with 0 buckets. The index is hash & (buckets - 1), so a count that is not a power of
// two leaves the buckets whose index has a bit outside the mask empty; the rule stays as it is because the tables
// persist in the window.
uint32_t dpa_qosea_hash_table_buckets(uint64_t n, int dual_policy);
// The largest n the rule gives a bucket count for.
uint64_t dpa_qosea_hash_table_max_count(int dual_policy);

// The if_qos table's key callbacks.
uint32_t dpa_qosea_if_qos_hash_fn(const void *key, uint32_t length, uint32_t mask);
int dpa_qosea_if_qos_key_compare(const void *a, const void *b, uint32_t length);
void dpa_qosea_if_qos_key_copy(void *dst, const void *src, uint32_t length);

}  // extern "C"
