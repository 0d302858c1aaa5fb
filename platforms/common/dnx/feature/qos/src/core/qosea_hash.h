// The agent's chained hash tables (the if_qos, statistics and shared-instance tables of the window): the window
// kit's table (shmkit/hash.h) under the agent's names, its refusals reported in the agent's codes and traces.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "qosea_codes.h"

#include "shmkit/hash.h"

// The agent's names of the kit's table records and callbacks (stored formats: shmkit/hash.h).
extern "C" {
typedef shm_hash_fn dpa_qosea_hash_fn;
typedef shm_key_compare_fn dpa_qosea_key_compare_fn;
typedef shm_key_copy_fn dpa_qosea_key_copy_fn;
typedef shm_mem_alloc_fn dpa_qosea_mem_alloc_fn;
typedef shm_mem_free_fn dpa_qosea_mem_free_fn;
typedef shm_hash_walk_fn dpa_qosea_hash_walk_fn;
typedef shm_htable dpa_qosea_htable;
typedef shm_hash_entry dpa_qosea_hash_entry;
}  // extern "C"

constexpr size_t dpa_qosea_htable_bytes(uint32_t size) { return shmkit::htable_bytes(size); }
constexpr size_t dpa_qosea_hash_entry_bytes(uint32_t length) { return shmkit::hash_entry_bytes(length); }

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
