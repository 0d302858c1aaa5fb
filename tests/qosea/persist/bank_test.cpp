// The policer and statistics resource bank: the block layouts of both models, reservation until exhaustion, free
// and reuse, the refused frees that would corrupt the lists, and reservations kept across a restart. The agent's
// state is process-wide, so every scenario runs in a child of its own and answers the first step that failed.
#include <stdio.h>
#include <stdlib.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "hostos/sim/qosclient/qosclient_ctl.h"
#include "qosea_bank.h"
#include "qosea_codes.h"
#include "qosea_fixture.h"
#include "qosea_world.h"

namespace bank_test {

namespace {

using namespace qoseatest;

constexpr uint32_t kNoBlock = 0x4F9BFE00u;
constexpr uint32_t kRefused = 0x4f9b8200u;

// Bank of NPU 0 with the non-peering block size b (the policy's class-map maximum).
uint32_t bank_world(uint32_t b) {
  use_card();
  if (hostos_qosclient_ctl_set_feature("dpa_qosea_get_max_classmaps_per_policy", b) != 0) return 1;
  return world_up();
}

// NPU 0 laid out again in the peering model, as a start-up with the peering ACL on does.
void bank_peering() {
  is_peering_enabled = 1;
  dpa_qosea_res_bank_per_npu_init(0, res_bank->pool[0][0].entry_count);
}

// Pool records and entries of NPU 0, to prove that a refused call changed nothing.
std::vector<uint8_t> bank_snapshot() {
  std::vector<uint8_t> out;
  for (const dpa_qosea_res_pool &p : res_bank->pool[0]) {
    auto *rec = reinterpret_cast<const uint8_t *>(&p);
    out.insert(out.end(), rec, rec + sizeof p);
    auto *ent = reinterpret_cast<const uint8_t *>(p.entries);
    out.insert(out.end(), ent, ent + 8ull * p.entry_count);
  }
  return out;
}

// The blocks of NPU 0 without the order of the free lists (a buddy allocator does not restore it), after checking
// that every list walks from its head through consistent links and holds as many blocks as its count says.
std::vector<uint64_t> bank_blocks() {
  std::vector<uint64_t> out;
  for (const dpa_qosea_res_pool &p : res_bank->pool[0]) {
    for (uint32_t s = 0; s < QOSEA_BANK_SIZES; ++s) {
      uint32_t n = 0;
      uint16_t prev = QOSEA_BANK_END;
      for (uint16_t i = p.head[s]; i != QOSEA_BANK_END && n <= p.entry_count; i = qosea_bank_next(p.entries[i]), ++n)
        if (i >= p.entry_count || qosea_bank_prev(p.entries[i]) != prev || qosea_bank_is_reserved(p.entries[i]))
          return {};
        else
          prev = i;
      if (n != p.count[s]) return {};
      out.push_back(p.count[s]);
    }
    for (uint32_t i = 0; i < p.entry_count; ++i) out.push_back(p.entries[i] & 0x1F);
  }
  return out;
}

bool bank_free_block(uint8_t pool, uint32_t idx, uint32_t size) {
  const uint64_t e = res_bank->pool[0][pool].entries[idx];
  return qosea_bank_is_head(e) && !qosea_bank_is_reserved(e) && qosea_bank_type(e) == qosea_bank_type_of_size(size);
}

// Non-peering, b = 8: blocks 4 indexes apart in pool 2, the dummy at index 0, ids of index 4; the refusals.
LC_CHILD(qosea_bank_non_peering) {
  if (bank_world(8) != 0) return 1;
  if (res_bank == nullptr || res_bank != dpa_qosea_shmwin_context_get()->res_bank) return 2;
  if (is_peering_enabled != 0 || max_classes_per_policy != syspro_qosea_get_max_classes_per_policy() - 1) return 3;
  const dpa_qosea_res_pool &shared = res_bank->pool[0][2];
  if (shared.head[2] != 4 || !qosea_bank_is_reserved(shared.entries[0])) return 4;
  uint32_t stats = 0, pol = 0;
  if (dpa_qosea_policer_stats_id_create(0, 2, 8, &stats, &pol) != 0 || stats != 8 || pol != 4 * max_classes_per_policy)
    return 5;
  if (dpa_qosea_policer_stats_id_create(0, 2, 12, &stats, &pol) != kNoBlock) return 6;
  if (dpa_qosea_policer_stats_id_create(0, 2, 8, nullptr, &pol) != 22) return 7;
  // A core takes the next shared block; it is free on the other core until that core reserves it too.
  uint32_t s0 = 0, s1 = 0;
  if (dpa_qosea_policer_stats_id_create(0, 0, 8, &s0, &pol) != 0 || s0 != 16) return 8;
  if (!bank_free_block(1, 8, 8) || qosea_bank_is_head(shared.entries[8])) return 9;
  if (dpa_qosea_policer_stats_id_create(0, 1, 8, &s1, &pol) != 0 || s1 != 16) return 10;
  // Freed on one core only: stays with the cores; freed on both: back in pool 2.
  if (dpa_qosea_policer_stats_id_free(0, 0, 16) != 0 || !bank_free_block(0, 8, 8)) return 11;
  if (qosea_bank_is_head(shared.entries[8])) return 12;
  if (dpa_qosea_policer_stats_id_free(0, 1, 16) != 0 || !bank_free_block(2, 8, 8)) return 13;
  if (qosea_bank_is_head(res_bank->pool[0][0].entries[8]) || qosea_bank_is_head(res_bank->pool[0][1].entries[8]))
    return 14;
  // Frees that would corrupt the lists are refused and change nothing.
  const std::vector<uint8_t> before = bank_snapshot();
  const uint32_t bad[][2] = {{0, 16},                                     // double free
                             {2, 16},                                     // free block, never reserved
                             {2, 0},                                      // the dummy
                             {2, 9},                                      // not a multiple of the factor
                             {2, 10},                                     // inside a block, not its head
                             {2, 2 * res_bank->pool[0][2].entry_count}};  // past the array
  for (const auto &b : bad)
    if (dpa_qosea_policer_stats_id_free(0, static_cast<uint8_t>(b[0]), b[1]) != kRefused) return 20;
  if (dpa_qosea_policer_stats_id_free(32, 2, 8) != kRefused || dpa_qosea_policer_stats_id_free(0, 3, 8) != kRefused)
    return 21;
  if (bank_snapshot() != before) return 22;
  if (dpa_qosea_policer_stats_id_free(0, 2, 8) != 0 || dpa_qosea_policer_stats_id_free(0, 2, 8) != kRefused) return 23;
  return 0;
}

// A block size outside the five leaves pool 2 empty: every reservation is refused, on every pool.
LC_CHILD(qosea_bank_odd_block_size) {
  const char *b = getenv("QOSEA_BANK_B");
  if (b == nullptr || bank_world(static_cast<uint32_t>(atoi(b))) != 0) return 1;
  for (uint32_t s = 0; s < QOSEA_BANK_SIZES; ++s)
    if (res_bank->pool[0][2].head[s] != QOSEA_BANK_END) return 2;
  uint32_t stats = 0, pol = 0;
  for (uint8_t pool = 0; pool < 3; ++pool)
    for (uint32_t size : {2u, 4u, 8u, 16u, 32u, 12u})
      if (dpa_qosea_policer_stats_id_create(0, pool, size, &stats, &pol) != kNoBlock) return 3;
  return 0;
}

// Non-peering, b = 32: pool 2 hands out every block once, distinct and inside the array, then refuses; a freed
// block is handed out again.
LC_CHILD(qosea_bank_exhaustion) {
  if (bank_world(32) != 0) return 1;
  const uint32_t count = res_bank->pool[0][2].entry_count;
  std::set<uint32_t> ids;
  uint32_t stats = 0, pol = 0, err = 0;
  while ((err = dpa_qosea_policer_stats_id_create(0, 2, 32, &stats, &pol)) == 0) {
    if (stats % 32 != 0 || stats / 2 + 16 > count || !ids.insert(stats).second) return 2;
  }
  if (err != kNoBlock || ids.size() != count / 16 - 1) return 3;  // every block but the dummy
  if (dpa_qosea_policer_stats_id_free(0, 2, 64) != 0) return 4;
  if (dpa_qosea_policer_stats_id_create(0, 2, 32, &stats, &pol) != 0 || stats != 64) return 5;
  if (dpa_qosea_policer_stats_id_create(1, 2, 32, &stats, &pol) != 0 || stats != 32) return 6;  // NPUs are apart
  return 0;
}

// Peering: the fresh layout, the first one-class reservation of a core, its free without a merge, the refusals,
// and a core that finds pool 2 empty although the other core holds free blocks.
LC_CHILD(qosea_bank_peering) {
  if (bank_world(32) != 0) return 1;
  bank_peering();
  const dpa_qosea_res_pool &shared = res_bank->pool[0][2];
  const uint64_t dummy = shared.entries[0];
  if (!qosea_bank_is_head(dummy) || !qosea_bank_is_reserved(dummy) || qosea_bank_type(dummy) != 1) return 2;
  if (!bank_free_block(2, 1, 4) || !bank_free_block(2, 2, 8) || !bank_free_block(2, 4, 16) || !bank_free_block(2, 8, 32))
    return 3;
  uint32_t stats = 0, pol = 0;
  if (dpa_qosea_policer_stats_id_create(0, 0, 1, &stats, &pol) != 0 || stats != 1 || pol != 1) return 4;
  if (qosea_bank_is_head(shared.entries[1]) || !bank_free_block(1, 1, 4)) return 5;
  const uint64_t mine = res_bank->pool[0][0].entries[1];
  if (!qosea_bank_is_reserved(mine) || qosea_bank_type(mine) != 1) return 6;
  if (dpa_qosea_policer_stats_id_free(0, 0, 1) != 0) return 7;
  if (!bank_free_block(2, 1, 4) || qosea_bank_is_head(res_bank->pool[0][0].entries[1])) return 8;
  if (!qosea_bank_is_reserved(shared.entries[0])) return 9;  // the partner of index 1: no merge
  if (dpa_qosea_policer_stats_id_create(0, 0, 3, &stats, &pol) != kNoBlock) return 10;
  // Core 0 takes a block for one class (core 1 keeps it whole), core 1 uses it up, then pool 2 runs dry.
  if (dpa_qosea_policer_stats_id_create(0, 0, 8, &stats, &pol) != 0) return 11;  // 32 ids: a whole block
  const uint32_t core0 = stats;
  if (dpa_qosea_policer_stats_id_create(0, 1, 8, &stats, &pol) != 0 || stats != core0) return 12;
  while (dpa_qosea_policer_stats_id_create(0, 2, 1, &stats, &pol) == 0) {
  }
  if (dpa_qosea_policer_stats_id_free(0, 0, core0) != 0) return 13;  // free on core 0 only
  if (dpa_qosea_policer_stats_id_create(0, 1, 1, &stats, &pol) != kNoBlock) return 14;
  if (dpa_qosea_policer_stats_id_create(0, 0, 1, &stats, &pol) != 0 || stats != core0) return 15;
  return 0;
}

// Random reserve/free sequences against a model of the outstanding ranges, with a restart in the middle: no two
// reservations overlap, every one can be freed (after the restart too), and freeing all gives back the fresh bank.
std::string bank_state_file() { return std::string(getenv("QOSEA_BANK_STATE")); }

struct bank_held {
  uint32_t pool, id, span;
};

uint32_t bank_random_ops(std::mt19937 &rng, std::vector<bank_held> &held, int steps) {
  const uint32_t factor = 4;
  for (int i = 0; i < steps; ++i) {
    if (!held.empty() && rng() % 3 == 0) {
      const size_t k = rng() % held.size();
      if (dpa_qosea_policer_stats_id_free(0, static_cast<uint8_t>(held[k].pool), held[k].id) != 0) return 1;
      if (dpa_qosea_policer_stats_id_free(0, static_cast<uint8_t>(held[k].pool), held[k].id) != kRefused) return 2;
      held.erase(held.begin() + static_cast<long>(k));
      continue;
    }
    const uint32_t pool = rng() % 3, classes = 1u << (rng() % 4);
    uint32_t stats = 0, pol = 0;
    const uint32_t err = dpa_qosea_policer_stats_id_create(0, static_cast<uint8_t>(pool), classes, &stats, &pol);
    if (err == kNoBlock) continue;
    if (err != 0 || stats == 0) return 3;
    const bank_held h{pool, stats, classes * factor / 4};  // in indexes
    for (const bank_held &o : held) {
      const bool same_core = o.pool == h.pool || o.pool == 2 || h.pool == 2;
      if (same_core && h.id < o.id + o.span && o.id < h.id + h.span) return 4;
    }
    held.push_back(h);
  }
  return bank_blocks().empty() ? 5 : 0;
}

LC_CHILD(qosea_bank_model_first_life) {
  if (bank_world(32) != 0) return 1;
  bank_peering();
  FILE *f = fopen(bank_state_file().c_str(), "wb");
  if (f == nullptr) return 2;
  const std::vector<uint64_t> fresh = bank_blocks();
  if (fresh.empty()) return 5;
  fwrite(fresh.data(), 8, fresh.size(), f);
  fclose(f);
  std::mt19937 rng(static_cast<uint32_t>(atoi(getenv("QOSEA_BANK_SEED"))));
  std::vector<bank_held> held;
  if (uint32_t r = bank_random_ops(rng, held, 400); r != 0) return 10 + r;
  f = fopen((bank_state_file() + ".held").c_str(), "wb");
  if (f == nullptr) return 3;
  fwrite(held.data(), sizeof(bank_held), held.size(), f);
  fclose(f);
  return held.empty() ? 4 : 0;
}

LC_CHILD(qosea_bank_model_second_life) {
  use_card();
  if (hostos_qosclient_ctl_set_feature("dpa_qosea_get_max_classmaps_per_policy", 32) != 0) return 1;
  if (world_contexts() != 0 || oper_ctx.is_restart != 1 || world_window() != 0) return 2;
  if (res_bank == nullptr || res_bank != dpa_qosea_shmwin_context_get()->res_bank) return 3;
  is_peering_enabled = 1;  // the peering answer the first life ran with
  std::vector<bank_held> held;
  FILE *f = fopen((bank_state_file() + ".held").c_str(), "rb");
  if (f == nullptr) return 4;
  for (bank_held h; fread(&h, sizeof h, 1, f) == 1;) held.push_back(h);
  fclose(f);
  std::mt19937 rng(static_cast<uint32_t>(atoi(getenv("QOSEA_BANK_SEED"))) + 1);
  if (uint32_t r = bank_random_ops(rng, held, 400); r != 0) return 10 + r;
  for (const bank_held &h : held)
    if (dpa_qosea_policer_stats_id_free(0, static_cast<uint8_t>(h.pool), h.id) != 0) return 5;
  const std::vector<uint64_t> now = bank_blocks();
  std::vector<uint64_t> fresh(now.size());
  f = fopen(bank_state_file().c_str(), "rb");
  if (now.empty() || f == nullptr || fread(fresh.data(), 8, fresh.size(), f) != fresh.size()) return 6;
  fclose(f);
  return now == fresh ? 0 : 7;
}

class QoseaBank : public QoseaTest {
 protected:
  void TearDown() override {
    world_down();
    unsetenv("HOSTOS_RESPAWN_COUNT");
    QoseaTest::TearDown();
  }
};

TEST_F(QoseaBank, NonPeeringBlocksReservationsCoresAndRefusedFrees) {
  EXPECT_EQ(lctest::run_child("qosea_bank_non_peering"), 0);
}

TEST_F(QoseaBank, BlockSizeOutsideTheFiveLeavesNothingToReserve) {
  for (const char *b : {"12", "1", "0", "64"}) {
    SCOPED_TRACE(b);
    setenv("QOSEA_BANK_B", b, 1);
    EXPECT_EQ(lctest::run_child("qosea_bank_odd_block_size"), 0);
  }
  unsetenv("QOSEA_BANK_B");
}

TEST_F(QoseaBank, PoolTwoRunsDryAndAFreedBlockIsHandedOutAgain) {
  EXPECT_EQ(lctest::run_child("qosea_bank_exhaustion"), 0);
}

TEST_F(QoseaBank, PeeringLayoutSplitReturnAndAnEmptySharedPool) {
  EXPECT_EQ(lctest::run_child("qosea_bank_peering"), 0);
}

TEST_F(QoseaBank, RandomSequencesMatchTheModelAcrossARestart) {
  const std::string state = std::string(testing::TempDir()) + "qosea_bank_state";
  setenv("QOSEA_BANK_STATE", state.c_str(), 1);
  for (const char *seed : {"1", "7", "42"}) {
    SCOPED_TRACE(seed);
    setenv("QOSEA_BANK_SEED", seed, 1);
    unsetenv("HOSTOS_RESPAWN_COUNT");
    world_down();
    ASSERT_EQ(lctest::run_child("qosea_bank_model_first_life"), 0);
    setenv("HOSTOS_RESPAWN_COUNT", "2", 1);
    EXPECT_EQ(lctest::run_child("qosea_bank_model_second_life"), 0);
  }
  remove(state.c_str());
  remove((state + ".held").c_str());
}

}  // namespace

}  // namespace bank_test
