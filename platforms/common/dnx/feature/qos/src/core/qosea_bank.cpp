// The policer and statistics resource bank (see qosea_bank.h). Runs on the event thread only; no lock.
#include "qosea_bank.h"

#include "hostos/qosclient/qosclient.h"
#include "hostos/syspro/syspro.h"
#include "qosea_codes.h"
#include "qosea_log.h"
#include "qosea_shm.h"
#include "qosea_tm.h"
#include "qosea_tp.h"

extern "C" {
// Stays null until the bank is set up, and pool_of() then refuses every request. Pools 0 and 1
// belong to the two cores, pool 2 is shared between them.
dpa_qosea_res_bank *res_bank;
uint32_t is_peering_enabled;
uint32_t max_classes_per_policy;
}

namespace {

constexpr uint32_t kSizes[QOSEA_BANK_SIZES] = {2, 4, 8, 16, 32};
constexpr uint32_t kEnhancedMode = 0x2;  // counter-mode bit that selects the enhanced QoS resource counts

uint32_t slot_of_type(uint32_t t) { return t == 5 ? 0 : t; }  // type codes 1..4 are sizes 4..32, 5 is size 2
uint32_t size_of_type(uint32_t t) { return t >= 1 && t <= 5 ? kSizes[slot_of_type(t)] : 0; }
// An unsupported size gives QOSEA_BANK_SIZES, one past the last slot, so callers must test for it
// before indexing head, count or kSizes.
uint32_t slot_of_size(uint32_t size) {
  for (uint32_t s = 0; s < QOSEA_BANK_SIZES; ++s)
    if (kSizes[s] == size) return s;
  return QOSEA_BANK_SIZES;
}
// is_peering_enabled is the peering-ACL answer read at start-up.
uint32_t peering_factor() { return is_peering_enabled == 1 ? 4 : 2; }

// Packs one entry: bit 0 head, bits 1-3 type, bit 4 reserved, bits 8-23 next, bits 32-47 prev.
// Links are 16-bit indexes into the same pool's array, with QOSEA_BANK_END for no neighbour.
uint64_t make_entry(bool head, uint32_t type, bool reserved, uint16_t next, uint16_t prev) {
  return (head ? 1ull : 0) | (uint64_t(type & 7u) << 1) | (reserved ? 0x10ull : 0) | (uint64_t(next) << 8) |
         (uint64_t(prev) << 32);
}
void set_next(uint64_t &e, uint16_t n) { e = (e & ~(0xFFFFull << 8)) | (uint64_t(n) << 8); }
void set_prev(uint64_t &e, uint16_t p) { e = (e & ~(0xFFFFull << 32)) | (uint64_t(p) << 32); }
const uint64_t kClear = make_entry(false, 0, false, QOSEA_BANK_END, QOSEA_BANK_END);

dpa_qosea_res_pool *pool_of(uint8_t npu, uint8_t pool) {
  if (res_bank == nullptr || npu >= QOSEA_BANK_NPUS || pool >= QOSEA_BANK_POOLS) return nullptr;
  return &res_bank->pool[npu][pool];
}

// Unlinks the entry from the free list of its type and clears it.
void stats_block_free_list_remove(dpa_qosea_res_pool *p, uint32_t idx) {
  uint64_t &e = p->entries[idx];
  const uint32_t t = qosea_bank_type(e);
  if (t >= 1 && t <= 5) {
    const uint32_t s = slot_of_type(t);
    const uint16_t next = qosea_bank_next(e), prev = qosea_bank_prev(e);
    if (p->head[s] == idx) {
      p->head[s] = next;
      if (next != QOSEA_BANK_END) set_prev(p->entries[next], QOSEA_BANK_END);
    } else {
      if (prev != QOSEA_BANK_END) set_next(p->entries[prev], next);
      if (next != QOSEA_BANK_END) set_prev(p->entries[next], prev);
    }
    if (p->count[s] > 0) --p->count[s];
  }
  // Clearing drops the head bit and the type, so the index can no longer pass as a merge partner
  // or as a block to free.
  e = kClear;
}

uint32_t stats_find_merge_partner(dpa_qosea_res_pool *p, uint32_t idx);

// Puts a block on the front of its list; with to_shared a block now free on both cores goes back to pool 2.
void stats_block_free_list_add(dpa_qosea_res_pool *p, uint32_t idx, uint32_t t, bool to_shared) {
  if (!(idx == 0 && to_shared)) {  // the dummy block at index 0 stays reserved
    uint64_t &e = p->entries[idx];
    if (t >= 1 && t <= 5) {
      const uint32_t s = slot_of_type(t);
      // The new entry takes the old head as its next and has no prev; the old head must then point
      // back, or a later unlink from the middle would break the chain.
      e = make_entry(true, t, false, p->head[s], QOSEA_BANK_END);
      if (p->head[s] != QOSEA_BANK_END) set_prev(p->entries[p->head[s]], static_cast<uint16_t>(idx));
      p->head[s] = static_cast<uint16_t>(idx);
      ++p->count[s];
    } else {
      e = (e | 1u) & ~0x10ull;
    }
  }
  // Sharing applies to core pools only; a block in pool 2 is already where it would go.
  if (!to_shared || p->pool == 2) return;
  dpa_qosea_res_pool *core[2] = {&res_bank->pool[p->npu_id][0], &res_bank->pool[p->npu_id][1]};
  // The same index must be a free head of the same type in both cores. If one core still uses it,
  // or holds it split or merged to another size, the block stays where it is.
  for (dpa_qosea_res_pool *c : core) {
    const uint64_t ce = c->entries[idx];
    if (!qosea_bank_is_head(ce) || qosea_bank_is_reserved(ce) || qosea_bank_type(ce) != t) return;
  }
  // Both core copies are unlinked before the shared one is linked, so a block is never on offer in
  // a core and in pool 2 at once. Passing false below ends the recursion after one level.
  for (dpa_qosea_res_pool *c : core) stats_block_free_list_remove(c, idx);
  dpa_qosea_res_pool *shared = &res_bank->pool[p->npu_id][2];
  stats_block_free_list_add(shared, idx, t, false);
  if (is_peering_enabled) stats_find_merge_partner(shared, idx);
}

// Joins a free block with its free buddy of equal size, again and again, and returns the index
// where the final block starts. Callers run it only with peering on, where one index stands for
// size 4 and a size 32 block spans 8 indexes.
uint32_t stats_find_merge_partner(dpa_qosea_res_pool *p, uint32_t idx) {
  const uint32_t factor = peering_factor();
  for (;;) {
    const uint32_t t = qosea_bank_type(p->entries[idx]);
    if (t < 1 || t > 3) break;
    // With factor 4 the masks test whether idx is the upper half of a pair. For type 2, index 2
    // gives x = 8, which hits 0xE, so the partner is 0; index 4 gives 16, which misses it, so the
    // partner is 6.
    const uint32_t x = factor * idx;
    uint32_t partner;
    if (t == 3) partner = (x & 0x1E) ? idx - 4 : idx + 4;
    else if (t == 2) partner = (x & 0xE) ? idx - 2 : idx + 2;
    else partner = (x & 0x6) ? idx - 1 : idx + 1;
    // The lower half at the end of the array may have its buddy outside it.
    if (partner >= p->entry_count) break;
    const uint64_t pe = p->entries[partner];
    if (!qosea_bank_is_head(pe) || qosea_bank_is_reserved(pe) || qosea_bank_type(pe) != t) {
      QOSEA_DBG(ACTION, __LINE__, "Merge NOT possible at id %d\n", idx);
      break;
    }
    QOSEA_DBG(ACTION, __LINE__, "Merging %d and %d for new block_type %d\n", idx, partner, t + 1);
    // Both halves leave their lists before the lower index is linked again as the head of the
    // doubled block. The type can go up by one because codes 1 to 4 follow the doubling sizes.
    stats_block_free_list_remove(p, idx);
    stats_block_free_list_remove(p, partner);
    idx = idx < partner ? idx : partner;
    stats_block_free_list_add(p, idx, t + 1, false);
  }
  return idx;
}

// Takes the head of list k for a request of size r and gives the rest of the block back as smaller blocks.
void stats_block_reserve(dpa_qosea_res_pool *p, uint32_t r, uint32_t *idx_out, uint32_t k) {
  const uint32_t ks = slot_of_size(k);
  uint32_t idx = *idx_out;
  // With an empty list the index already in idx_out is used as it stands; the create path avoids
  // this by passing a list that first_list() found filled.
  if (ks < QOSEA_BANK_SIZES && p->head[ks] != QOSEA_BANK_END) {
    idx = p->head[ks];
    const uint16_t next = qosea_bank_next(p->entries[idx]);
    p->head[ks] = next;
    if (next != QOSEA_BANK_END) set_prev(p->entries[next], QOSEA_BANK_END);
    if (p->count[ks] > 0) --p->count[ks];
  }
  const uint32_t rt = qosea_bank_type_of_size(r);
  // The entry records the size asked for, not the size of the list it came from, so a later free
  // returns just this part.
  p->entries[idx] = make_entry(true, rt ? rt : 4, true, QOSEA_BANK_END, QOSEA_BANK_END);
  // Buddies of the split, smallest first: +1 size 4, +2 size 8, +4 size 16.
  static constexpr struct { uint32_t off, size; } kRest[] = {{1, 4}, {2, 8}, {4, 16}};
  const uint32_t from = r < 4 ? 4 : r;
  // The parts go back with sharing on: when both cores have split the same block, parts free in
  // both return to pool 2.
  for (const auto &rest : kRest)
    if (rest.size >= from && rest.size < k) stats_block_free_list_add(p, idx + rest.off, qosea_bank_type_of_size(rest.size), true);
  QOSEA_DBG(ACTION, __LINE__, "Reserved index = %d\n", idx);
  *idx_out = idx;
}

// First list of the size or larger that holds a block; QOSEA_BANK_SIZES when none.
uint32_t first_list(const dpa_qosea_res_pool *p, uint32_t size) {
  for (uint32_t s = slot_of_size(size); s < QOSEA_BANK_SIZES; ++s)
    if (p->head[s] != QOSEA_BANK_END) return s;
  return QOSEA_BANK_SIZES;
}

// Moves one block of the size or larger from pool 2 to both core pools.
uint32_t dpa_qosea_res_release_from_core_all(uint8_t npu, uint32_t size) {
  dpa_qosea_res_pool *shared = &res_bank->pool[npu][2];
  const uint32_t s = first_list(shared, size);
  if (s == QOSEA_BANK_SIZES) return QOSEA_BANK_NO_BLOCK;
  const uint32_t idx = shared->head[s];
  stats_block_free_list_remove(shared, idx);
  QOSEA_DBG(ACTION, __LINE__, "size %u: moving block %u of list %u to the cores\n", size, idx, kSizes[s]);
  for (uint8_t c = 0; c < 2; ++c) {
    dpa_qosea_res_pool *core = &res_bank->pool[npu][c];
    stats_block_free_list_add(core, idx, qosea_bank_type_of_size(kSizes[s]), false);
    // Merging may give the block a lower start index in one core than in the other, so each core
    // works from the original idx.
    if (is_peering_enabled) stats_find_merge_partner(core, idx);
  }
  return 0;
}

uint32_t entry_count(void) {
  const bool enhanced = (dpa_qosea_get_counter_mode() & kEnhancedMode) != 0;
  uint32_t count;
  if (is_peering_enabled) {
    count = enhanced ? syspro_qosea_get_num_policer_stat_resources_enhan_qos_mode()
                     : syspro_qosea_get_num_policer_stat_resources_default_qos_mode();
  } else {
    // Without peering one index covers two statistics ids, so half the scale is enough entries.
    count = (enhanced ? dpa_qosea_get_qos_policer_scale_enhanced() : dpa_qosea_get_qos_policer_scale_default()) / 2;
  }
  // Links hold an index in 16 bits, so the array needs a ceiling. A larger count is traced and
  // cut, and start-up goes on.
  if (count > QOSEA_BANK_MAX_COUNT) {
    QOSEA_TRC_ERR(qosea::tp::util_err_bank_count_capped, count, QOSEA_BANK_MAX_COUNT);
    count = QOSEA_BANK_MAX_COUNT;
  }
  return count;
}

}  // namespace

// Returns 0 for a size that is no block size, which callers use as the test for support.
uint32_t qosea_bank_type_of_size(uint32_t size) {
  switch (size) {
    case 2: return 5;
    case 4: return 1;
    case 8: return 2;
    case 16: return 3;
    case 32: return 4;
    default: return 0;
  }
}

uint32_t dpa_qosea_get_qos_policer_scale_enhanced(void) {
  switch (dpa_qosea_get_max_qos_policer_scale()) {
    case 64000: return syspro_qosea_get_num_policer_stat_resources_enhan_qos_mode_64k();
    case 48000: return syspro_qosea_get_num_policer_stat_resources_enhan_qos_mode_48k();
    default: return syspro_qosea_get_num_policer_stat_resources_enhan_qos_mode();
  }
}

uint32_t dpa_qosea_get_qos_policer_scale_default(void) {
  switch (dpa_qosea_get_max_qos_policer_scale()) {
    case 64000: return syspro_qosea_get_num_policer_stat_resources_default_qos_mode_64k();
    case 48000: return syspro_qosea_get_num_policer_stat_resources_default_qos_mode_48k();
    default: return syspro_qosea_get_num_policer_stat_resources_default_qos_mode();
  }
}

void dpa_qosea_res_bank_per_npu_init(uint32_t npu, uint32_t count) {
  const uint32_t b = dpa_qosea_get_max_classmaps_per_policy(0);
  // Without peering a block of b classes spans b / 2 indexes: b = 8 puts heads at 0, 4, 8 and so
  // on. For b of 0 or 1 half is 0, but btype is 0 too and is tested before the modulo.
  const uint32_t half = b / 2;
  const uint32_t btype = qosea_bank_type_of_size(b);
  if (!is_peering_enabled && btype == 0)  // pool 2 stays empty: every reservation is refused
    QOSEA_TRC_ERR(qosea::tp::util_err_bank_block_size, npu, b);
  for (uint8_t pl = 0; pl < QOSEA_BANK_POOLS; ++pl) {
    dpa_qosea_res_pool *p = &res_bank->pool[npu][pl];
    p->entry_count = count;
    p->npu_id = static_cast<uint8_t>(npu);
    p->pool = pl;
    for (uint32_t s = 0; s < QOSEA_BANK_SIZES; ++s) p->head[s] = QOSEA_BANK_END, p->count[s] = 0;
    // Counting down pushes the lowest block last, so index 0 ends up at the front of the list and
    // the dummy reservation below gets it. The core pools start empty and fill from pool 2 on
    // demand.
    for (uint32_t i = count; i-- > 0;) {
      p->entries[i] = kClear;
      if (pl != 2) continue;
      // No block whose span would reach past the array.
      if (is_peering_enabled && i % 8 == 0 && i + 8 <= count)
        stats_block_free_list_add(p, i, 4, false);
      else if (!is_peering_enabled && btype != 0 && i % half == 0 && i + half <= count)
        stats_block_free_list_add(p, i, btype, false);
    }
  }
  uint32_t stats = 0, pol = 0;
  // Takes index 0 out of circulation, so no later caller is given id 0; the free path refuses that
  // index as well.
  dpa_qosea_policer_stats_id_create(static_cast<uint8_t>(npu), 2, is_peering_enabled ? 1 : b, &stats, &pol);
  QOSEA_DBG(ACTION, __LINE__, "Reserverd dummy_stats(should be 0) for npu %d is %d\n", npu, stats);
}

uint32_t dpa_qosea_res_bank_init(void) {
  // Must be read first: the entry count, block layout and id factor all depend on it.
  is_peering_enabled = dpa_qosea_is_peering_acl_enabled();
  dpa_qosea_shmwin_hdr *h = dpa_qosea_shmwin_context_get();
  if (h == nullptr) return QOSEA_SHMWIN_NOT_OPEN;
  // After a restart the stored bank is adopted with its lists and reservations untouched. The
  // stored pointers are used directly as addresses, without any adjustment.
  if (h->res_bank != nullptr) {
    res_bank = static_cast<dpa_qosea_res_bank *>(h->res_bank);
    QOSEA_DBG(ACTION, __LINE__, "restart case : rese_bank %x \n", (unsigned)(uintptr_t)res_bank);
  } else {
    void *mem = nullptr;
    uint32_t err = dpa_qosea_shmwin_alloc(&mem, sizeof(dpa_qosea_res_bank));
    if (err != 0) return err;
    const uint32_t count = entry_count();
    for (uint32_t n = 0; n < QOSEA_BANK_NPUS; ++n)
      for (uint32_t pl = 0; pl < QOSEA_BANK_POOLS; ++pl) {
        void *arr = nullptr;
        err = dpa_qosea_shmwin_alloc(&arr, (size_t)count * 8 + 8);  // never a zero-byte array
        if (err != 0) return err;
        static_cast<dpa_qosea_res_bank *>(mem)->pool[n][pl].entries = static_cast<uint64_t *>(arr);
      }
    // Set before the loop because the per-NPU set-up reaches its pools through this global.
    res_bank = static_cast<dpa_qosea_res_bank *>(mem);
    for (uint32_t n = 0; n < QOSEA_BANK_NPUS; ++n) dpa_qosea_res_bank_per_npu_init(n, count);
    h->res_bank = mem;  // published only once complete, so a restart never finds half a bank
  }
  // Computed on both paths, since the value is kept outside the bank and does not come back with
  // it.
  max_classes_per_policy = syspro_qosea_get_max_classes_per_policy() - 1;
  return 0;
}

// Reserves from the given pool and, if a core pool has nothing large enough, first pulls a block
// from pool 2. With peering on the size is multiplied by 4, so 2 becomes 8, while 3 becomes 12 and
// is refused as no block size.
uint32_t dpa_qosea_policer_stats_id_create(uint8_t npu, uint8_t pool, uint32_t size, uint32_t *stats_id,
                                           uint32_t *policer_id) {
  if (stats_id == nullptr) {
    QOSEA_DBG(ACTION, __LINE__, "Bad Request with NULL pointer in stats_id");
    return 22;
  }
  dpa_qosea_res_pool *p = pool_of(npu, pool);
  if (p == nullptr) return QOSEA_INVALID_INPUT;
  if (is_peering_enabled) size *= peering_factor();
  if (slot_of_size(size) == QOSEA_BANK_SIZES) return QOSEA_BANK_NO_BLOCK;
  uint32_t s = first_list(p, size);
  if (s == QOSEA_BANK_SIZES) {
    // Pool 2 has no pool behind it, so an empty result there is final.
    if (pool == 2 || dpa_qosea_res_release_from_core_all(npu, size) != 0) return QOSEA_BANK_NO_BLOCK;
    // Searched again because the moved block may be larger than asked for, or have merged, and so
    // sit on another list.
    s = first_list(p, size);
    if (s == QOSEA_BANK_SIZES) return QOSEA_BANK_NO_BLOCK;
  }
  QOSEA_DBG(ACTION, __LINE__, "size %u reserved from the list of size %u\n", size, kSizes[s]);
  uint32_t idx = 0;
  stats_block_reserve(p, size, &idx, kSizes[s]);
  if (is_peering_enabled) {
    *stats_id = idx;
    if (policer_id != nullptr) *policer_id = idx;
  } else {
    *stats_id = peering_factor() * idx;
    if (policer_id != nullptr) *policer_id = max_classes_per_policy * idx;
  }
  QOSEA_DBG(ACTION, __LINE__, "Reserved stats_id = %d, policer_id = %d", *stats_id,
            policer_id != nullptr ? *policer_id : 0);
  return 0;
}

uint32_t dpa_qosea_policer_stats_id_free(uint8_t npu, uint8_t pool, uint32_t stats_id) {
  dpa_qosea_res_pool *p = pool_of(npu, pool);
  if (p == nullptr) return QOSEA_INVALID_INPUT;
  const uint32_t factor = is_peering_enabled ? 1 : peering_factor();
  // Undoes the scaling of the create call: without peering, stats id 8 is index 4 and an odd id is
  // rejected below.
  const uint32_t idx = stats_id / factor;
  // Only a reserved block head that the bank handed out: a double free or a foreign id would corrupt the lists.
  if (stats_id % factor != 0 || idx == 0 || idx >= p->entry_count || !qosea_bank_is_head(p->entries[idx]) ||
      !qosea_bank_is_reserved(p->entries[idx]) || size_of_type(qosea_bank_type(p->entries[idx])) == 0) {
    QOSEA_TRC_ERR(qosea::tp::util_err_bank_bad_free, npu, pool, stats_id);
    return QOSEA_INVALID_INPUT;
  }
  uint32_t t = qosea_bank_type(p->entries[idx]);
  uint32_t at = idx;
  // Linked without sharing first, so that merging can finish before the block is compared with the
  // other core.
  stats_block_free_list_add(p, at, t, false);
  if (is_peering_enabled) {
    // Merging can change both start and type: freeing index 3 beside a free 2, both size 4, leaves
    // a size 8 block at 2.
    at = stats_find_merge_partner(p, at);
    t = qosea_bank_type(p->entries[at]);
  }
  // Unlinked and added again so that the whole merged block is offered to pool 2; adding it while
  // still listed would link it twice.
  stats_block_free_list_remove(p, at);
  stats_block_free_list_add(p, at, t, true);
  return 0;
}

uint32_t dpa_qosea_res_bank_region_check(void) {
  // Needs the shared window open already, because the header is read without a null test.
  if (!dpa_qosea_shmwin_stored_block(dpa_qosea_shmwin_context_get()->res_bank, 1, true))
    return dpa_qosea_shmwin_stored_fault("resource bank");
  return 0;
}

uint32_t dpa_qosea_res_bank_region_ready(void) {
  // The SDK's resource manager keeps the ids itself.
  if (syspro_qosea_get_is_rm_in_sdk()) return 0;
  const uint32_t err = dpa_qosea_res_bank_init();
  // The failure is logged and traced here, and still returned so that the caller can act on it.
  if (err != 0) {
    QOSEA_DBG(ERR, __LINE__, "Unable to init res_bank. Err=%s", cerr_strerror(err));
    QOSEA_TRC_ERR(qosea::tp::int_err_dpa_qosea_shmwin_context_alloc_35, err);
  }
  return err;
}
