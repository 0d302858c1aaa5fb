// The chained hash table of a window (see shmkit/hash.h).
#include "shmkit/hash.h"

#include <stdio.h>
#include <string.h>

#include <map>
#include <mutex>

namespace shmkit {
namespace {

// hash_new and hash_table_cb_reinit fill this by position, so the order of the fields must match
// their brace lists.
struct callbacks {
  shm_hash_fn hash;
  shm_key_compare_fn compare_key;
  shm_key_copy_fn copy_key;
  shm_mem_alloc_fn mem_alloc;
  shm_mem_free_fn mem_free;
};

// The callbacks of this process per table address. A table in the window keeps its stored callback words for
// the layout, but the addresses in them are another process's: only this registry is called.
struct registry {
  // Guards the map only. The contents of a table are not locked here, so callers must serialise
  // their own access to it.
  std::mutex mu;
  std::map<const void *, callbacks> tables;
};

// Built on first use, so a table can be registered from another file's static initialiser.
registry &reg() {
  static registry r;
  return r;
}

void register_table(const void *table, const callbacks &cb) {
  std::lock_guard lock(reg().mu);
  // Assignment replaces an existing entry, which is what lets a table be registered again at the
  // same address.
  reg().tables[table] = cb;
}

// Hands out a copy, so the lock is released before any callback runs. A callback may therefore use
// this module itself without deadlocking on the mutex, which is not recursive.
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

// `table` is what the caller gave: the out pointer of a new table, or the table to re-register.
bool bad_callbacks(const hash_report &r, int line, const void *table, const callbacks &cb) {
  if (table && all_set(cb)) return false;
  const void *fns[5] = {reinterpret_cast<const void *>(cb.hash), reinterpret_cast<const void *>(cb.compare_key),
                        reinterpret_cast<const void *>(cb.copy_key), reinterpret_cast<const void *>(cb.mem_alloc),
                        reinterpret_cast<const void *>(cb.mem_free)};
  r.bad_callbacks(line, table, fns);
  return true;
}

// The gate for insert, search, remove and delete: a table without an entry in the registry is
// refused, even though its block holds callback words.
int table_callbacks(const hash_report &r, const shm_htable *table, callbacks *cb) {
  if (registered(table, cb)) return 0;
  r.unregistered(table);
  return r.invalid_input;
}

int bucket_of(const hash_report &r, const shm_htable *table, const callbacks &cb, const void *key, uint32_t length,
              int line, uint32_t *index) {
  // The callback gets the mask and must reduce the hash itself: with 8 buckets the mask is 7, and
  // a hash of 13 becomes bucket 5.
  const uint32_t i = cb.hash(key, length & 0xFFFFu, table->mask);
  // The answer is used directly as an index into buckets, so one that ignored the mask would reach
  // past the block.
  if (i >= table->size) {
    r.bad_index(line, i, table->size);
    return r.index_range;
  }
  *index = i;
  return 0;
}

// The common path of search and remove: arguments, callbacks, bucket and the first matching entry (null on a
// miss). *data is cleared first.
int lookup(const hash_report &r, shm_htable *table, const void *key, uint32_t length, void **data, int line,
           callbacks *cb, uint32_t *index, shm_hash_entry **entry) {
  if (!table || !key || !data) {
    r.bad_lookup(line, table, key, data);
    return r.invalid_input;
  }
  *data = nullptr;
  if (int rc = table_callbacks(r, table, cb)) return rc;
  if (int rc = bucket_of(r, table, *cb, key, length, line, index)) return rc;
  // The result is dropped on purpose: a miss leaves the entry null, and neither search nor remove
  // treats that as an error.
  hash_search_internal(r, table, &table->buckets[*index], key, length, entry);
  return 0;
}

}  // namespace

// The result spans all 32 bits and is not reduced to a table's mask; a hash callback built on it
// has to do that.
uint32_t hash_calculate(const void *bytes, int length) {
  if (length <= 0 || !bytes) return 0;
  const auto *p = static_cast<const signed char *>(bytes);
  uint32_t h = 0;
  for (int i = 0; i < length; i++) {
    // The sign is part of the stored format: byte 0xFF adds 0xFFFFFFFF, which is minus one.
    // Reading bytes as unsigned would send keys of 0x80 and above to other buckets than those
    // already in a window.
    h += static_cast<uint32_t>(static_cast<int32_t>(p[i]));
    h += h << 10;
    h ^= h >> 6;
  }
  h += h << 3;
  h ^= h >> 11;
  h += h << 15;
  return h;
}

int hash_new(const hash_report &r, uint32_t size, shm_hash_fn hash, shm_key_compare_fn compare_key,
             shm_key_copy_fn copy_key, shm_mem_alloc_fn mem_alloc, shm_mem_free_fn mem_free, shm_htable **table) {
  const callbacks cb{hash, compare_key, copy_key, mem_alloc, mem_free};
  if (bad_callbacks(r, __LINE__, table, cb)) return r.invalid_input;
  // Without a bucket the mask would be all ones and every key would index past the table.
  if (size == 0) {
    r.no_buckets(__LINE__);
    return r.invalid_input;
  }
  void *block = nullptr;
  const int rc = mem_alloc(&block, htable_bytes(size));
  if (rc != 0) return rc;
  // An allocator may answer 0 without a block. *table is not written then, so a caller that wants
  // to notice must set it to null beforehand.
  if (!block) return 0;
  auto *t = static_cast<shm_htable *>(block);
  t->hash = hash;
  t->compare_key = compare_key;
  t->copy_key = copy_key;
  t->mem_alloc = mem_alloc;
  t->mem_free = mem_free;
  t->size = size;
  // Works as a mask over all buckets only for a power of two. Size 8 gives 7 and reaches every
  // bucket; size 6 gives 5, and h & 5 yields just 0, 1, 4 and 5.
  t->mask = size - 1;
  t->num_entries = 0;
  for (uint32_t i = 0; i < size; i++) queue_init(&t->buckets[i], size);
  t->dirty = 0;
  // Registered before the pointer is handed out, so the table can be used as soon as the caller
  // has it.
  register_table(t, cb);
  *table = t;
  return 0;
}

int hash_table_cb_reinit(const hash_report &r, shm_htable *table, shm_hash_fn hash, shm_key_compare_fn compare_key,
                         shm_key_copy_fn copy_key, shm_mem_alloc_fn mem_alloc, shm_mem_free_fn mem_free) {
  const callbacks cb{hash, compare_key, copy_key, mem_alloc, mem_free};
  if (bad_callbacks(r, __LINE__, table, cb)) return r.invalid_input;
  // Only the callback words are rewritten; entries, counters and the dirty mark stay as found. The
  // calls themselves go through the registration below.
  table->hash = hash;
  table->compare_key = compare_key;
  table->copy_key = copy_key;
  table->mem_alloc = mem_alloc;
  table->mem_free = mem_free;
  register_table(table, cb);
  return 0;
}

// Does not look for an existing key. Inserting the same key twice makes two entries; search then
// finds the one its bucket lists first, and each remove takes out one.
int hash_insert(const hash_report &r, shm_htable *table, const void *key, uint32_t length, void *data) {
  if (!table || !key) {
    r.bad_insert(table, key, data);
    return r.invalid_input;
  }
  callbacks cb;
  if (int rc = table_callbacks(r, table, &cb)) return rc;
  // Keys are hashed, copied and compared with the cut length: 65537 becomes 1. Callers must keep
  // keys below 65536 bytes for them to stay distinct.
  const uint16_t len = static_cast<uint16_t>(length & 0xFFFFu);
  uint32_t index = 0;
  if (int rc = bucket_of(r, table, cb, key, len, __LINE__, &index)) return rc;
  void *block = nullptr;
  // Allocated before the dirty mark is set, so a refusal leaves the table untouched.
  if (int rc = cb.mem_alloc(&block, hash_entry_bytes(len))) return rc;
  if (!block) return 0;
  auto *e = static_cast<shm_hash_entry *>(block);
  e->link.next = nullptr;
  e->data = data;
  e->key_len = len;
  cb.copy_key(e->key, key, len);
  // The entry is complete before it is linked. The mark spans both the link and the count, so a
  // process killed between them leaves 1 in the window as a sign that they may disagree.
  table->dirty = 1;
  queue_enqueue(&table->buckets[index], e);
  if (table->num_entries == 0xFFFFFFFFu) r.count_fault(true, table);
  table->num_entries++;
  table->dirty = 0;
  return 0;
}

int hash_search_internal(const hash_report &r, shm_htable *table, queue_type *bucket, const void *key,
                         uint32_t length, shm_hash_entry **entry) {
  callbacks cb;
  // The registration is needed here too, since matching goes through this process's compare
  // callback.
  if (!table || !bucket || !entry || !key || !registered(table, &cb)) {
    r.bad_bucket(table, bucket, entry);
    if (entry) *entry = nullptr;
    return 1;
  }
  const uint16_t len = static_cast<uint16_t>(length & 0xFFFFu);
  for (void *p = queue_get_next(bucket, nullptr); p; p = queue_get_next(bucket, p)) {
    auto *e = static_cast<shm_hash_entry *>(p);
    // Lengths are compared first, so compare_key only ever sees two keys of equal length.
    if (e->key_len == len && cb.compare_key(key, e->key, len) == 0) {
      *entry = e;
      return 0;
    }
  }
  *entry = nullptr;
  return 1;
}

int hash_search(const hash_report &r, shm_htable *table, const void *key, uint32_t length, void **data) {
  callbacks cb;
  uint32_t index = 0;
  shm_hash_entry *e = nullptr;
  if (int rc = lookup(r, table, key, length, data, __LINE__, &cb, &index, &e)) return rc;
  // An entry stored with null data looks the same to the caller as a miss: 0 with *data null.
  if (e) *data = e->data;
  return 0;
}

int hash_remove(const hash_report &r, shm_htable *table, const void *key, uint32_t length, void **data) {
  callbacks cb;
  uint32_t index = 0;
  shm_hash_entry *e = nullptr;
  if (int rc = lookup(r, table, key, length, data, __LINE__, &cb, &index, &e)) return rc;
  // A miss is a success with *data null, and the table is not marked dirty.
  if (!e) return 0;
  table->dirty = 1;
  *data = e->data;
  // Unlinked before it is freed, because the queue link lives inside the entry. The data pointer
  // goes back to the caller and is not freed.
  queue_unqueue(&table->buckets[index], e);
  cb.mem_free(e);
  if (table->num_entries == 0) r.count_fault(false, table);
  table->num_entries--;
  table->dirty = 0;
  return 0;
}

// Needs no registered callbacks, as it neither hashes nor compares. The callback sees the data
// pointer, not the key.
int hash_walk(const hash_report &r, shm_htable *table, shm_hash_walk_fn callback, void *user) {
  if (!table || !callback) {
    r.no_table(__LINE__);
    return r.invalid_input;
  }
  for (uint32_t i = 0; i < table->size; i++) {
    queue_type *bucket = &table->buckets[i];
    void *p = queue_get_next(bucket, nullptr);
    while (p) {
      // Fetched first: the callback may remove the entry it is given.
      void *next = queue_get_next(bucket, p);
      // The callback's answer is passed on unchanged. It may remove its own entry but not the
      // following one, whose address is already held in next.
      if (int rc = callback(static_cast<shm_hash_entry *>(p)->data, user)) return rc;
      p = next;
    }
  }
  return 0;
}

uint32_t hash_num_entries_get(const shm_htable *table) { return table ? table->num_entries : 0; }

int hash_delete(const hash_report &r, shm_htable *table, int free_data) {
  if (!table) {
    r.no_table(__LINE__);
    return r.invalid_input;
  }
  callbacks cb;
  if (int rc = table_callbacks(r, table, &cb)) return rc;
  for (uint32_t i = 0; i < table->size; i++) {
    while (void *p = queue_dequeue(&table->buckets[i])) {
      auto *e = static_cast<shm_hash_entry *>(p);
      // Data is released with the table's own free callback, so free_data may be set only if the
      // data came from the matching allocator.
      if (free_data && e->data) cb.mem_free(e->data);
      cb.mem_free(e);
    }
  }
  // Forgotten before the block is freed: afterwards the allocator could give the same address to a
  // new table, and this would erase that table's registration.
  forget_table(table);
  cb.mem_free(table);
  return 0;
}

void hash_table_print(const shm_htable *table) {
  if (!table) return;
  // One line per bucket with its chain length, which shows how evenly the keys spread.
  for (uint32_t i = 0; i < table->size; i++) printf("table idx %d, size %d\n", i, table->buckets[i].count);
}

}  // namespace shmkit
