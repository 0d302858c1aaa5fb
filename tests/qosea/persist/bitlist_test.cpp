// The bit list: layout of a fresh list, the cursor's cyclic search and its end, state changes that must not
// happen, a model check against std::set, and the list found again by a second process.
#include <stdlib.h>

#include <random>
#include <set>
#include <vector>

#include "qosea_bitlist.h"
#include "qosea_fixture.h"
#include "qosea_world.h"

namespace bitlist_test {

namespace {

using namespace qoseatest;

// A list on the heap with exactly the bytes its map needs, so a read past the map is a sanitizer report.
struct heap_list {
  explicit heap_list(uint32_t nbits, int32_t base = 0)
      : mem(static_cast<bitlist *>(malloc(offsetof(bitlist, map) + 4 * ((nbits + 31) / 32)))) {
    bitlist_setall(mem, nbits, base);
  }
  ~heap_list() { free(mem); }
  heap_list(const heap_list &) = delete;
  heap_list &operator=(const heap_list &) = delete;
  bitlist *operator->() const { return mem; }
  bitlist *mem;
};

std::vector<int32_t> drain_next(bitlist *bl, size_t limit = 1000) {
  std::vector<int32_t> out;
  for (int32_t id; out.size() < limit && (id = bitlist_find_next(bl)) != -1;) out.push_back(id);
  return out;
}

std::vector<int32_t> range(int32_t from, int32_t to) {
  std::vector<int32_t> v;
  for (int32_t i = from; i < to; i++) v.push_back(i);
  return v;
}

TEST(QoseaBitlist, SetallLaysOutWordsAndNeverHandsOutIdsPastTheEnd) {
  struct row {
    uint32_t nbits;
    int32_t base;
    uint32_t words;
    uint32_t last_word;
  } rows[] = {
      {40, 0, 2, 0xFFu},          // ids 40..63 are in the map but never free
      {32, 0, 1, 0xFFFFFFFFu},
      {1, 0, 1, 0x1u},
      {65, 100, 3, 0x1u},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.nbits);
    heap_list bl(r.nbits, r.base);
    EXPECT_EQ(bl->max_elems, r.words);
    EXPECT_EQ(bl->max_bits, r.nbits);
    EXPECT_EQ(bl->base, r.base);
    EXPECT_EQ(bl->filled, 0u);
    EXPECT_EQ(bl->map[r.words - 1], r.last_word);
    EXPECT_EQ(bitlist_find_first(bl.mem), r.base);
    // From the first id on, next walks every other id once and then ends.
    EXPECT_EQ(drain_next(bl.mem), range(r.base + 1, r.base + static_cast<int32_t>(r.nbits)));
    EXPECT_EQ(bitlist_find_next(bl.mem), -1);
  }
}

TEST(QoseaBitlist, FreshListHandsOutFromBasePlusOneAndStaysEmptyUntilTheCursorMoves) {
  heap_list bl(40);
  EXPECT_EQ(drain_next(bl.mem), range(1, 40));
  EXPECT_EQ(bitlist_find_next(bl.mem), -1);
  EXPECT_EQ(bitlist_find_next(bl.mem), -1) << "the end holds";
  EXPECT_EQ(bitlist_find_first(bl.mem), 0) << "find_first starts over from word 0";
  EXPECT_EQ(bitlist_find_next(bl.mem), 1);
  // The finders do not take ids: only clear does.
  EXPECT_EQ(bl->filled, 0u);
}

TEST(QoseaBitlist, RestoreTakesTheIdAndMovesTheCursorPastIt) {
  heap_list bl(100);
  bitlist_restore_elem(bl.mem, 37);
  EXPECT_EQ(bitlist_is_set(bl.mem, 37), 0);
  EXPECT_EQ(bl->filled, 1u);
  EXPECT_EQ(bl->last_elem, 1u);
  EXPECT_EQ(bl->last_bit, 5u);
  EXPECT_EQ(bitlist_find_next(bl.mem), 38);
  // Restoring an id at the last bit of a word moves the search to the next word.
  bitlist_restore_elem(bl.mem, 63);
  EXPECT_EQ(bitlist_find_next(bl.mem), 64);
  // A taken id in the way is skipped.
  bitlist_clear(bl.mem, 65);
  EXPECT_EQ(bitlist_find_next(bl.mem), 66);
}

TEST(QoseaBitlist, ClearAndSetChangeOnlyIdsInTheOtherState) {
  heap_list bl(40, 10);
  bitlist_clear(bl.mem, 12);
  struct row {
    const char *what;
    void (*op)(bitlist *, int32_t);
    int32_t id;
  } rows[] = {
      {"clear an id in use", bitlist_clear, 12}, {"clear below base", bitlist_clear, 9},
      {"clear at max_bits", bitlist_clear, 50},  {"clear in the padding", bitlist_clear, 60},
      {"set a free id", bitlist_set, 13},        {"set below base", bitlist_set, 9},
      {"set at max_bits", bitlist_set, 50},      {"set in the padding", bitlist_set, 60},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    const uint32_t w0 = bl->map[0], w1 = bl->map[1], filled = bl->filled;
    r.op(bl.mem, r.id);
    EXPECT_EQ(bl->map[0], w0);
    EXPECT_EQ(bl->map[1], w1);
    EXPECT_EQ(bl->filled, filled);
  }
  bitlist_set(bl.mem, 12);
  EXPECT_EQ(bl->filled, 0u);
  EXPECT_EQ(bitlist_is_set(bl.mem, 12), 1);
  // validbit takes a bit position, not an id.
  EXPECT_EQ(bitlist_validbit(bl.mem, 0), 1);
  EXPECT_EQ(bitlist_validbit(bl.mem, 39), 1);
  EXPECT_EQ(bitlist_validbit(bl.mem, 40), 0);
  EXPECT_EQ(bitlist_validbit(bl.mem, -1), 0);
}

TEST(QoseaBitlist, OutOfRangeIdsAreNotFreeAndTheLastWordEndsTheSearch) {
  // 64 ids fill both words exactly: an unchecked read at max_bits or after the last word leaves the allocation.
  heap_list bl(64);
  for (int32_t id : {64, 65, 1000, -1, INT32_MIN, INT32_MAX}) EXPECT_EQ(bitlist_is_set(bl.mem, id), 0) << id;
  EXPECT_EQ(bitlist_is_set(bl.mem, 63), 1);
  bl->last_elem = 1;
  bl->last_bit = 31;
  EXPECT_EQ(bitlist_find_next(bl.mem), -1);
  bl->last_elem = 1;
  bl->last_bit = 30;
  EXPECT_EQ(bitlist_find_next(bl.mem), 63);
}

TEST(QoseaBitlist, RandomOperationsAgreeWithASetModel) {
  for (uint32_t seed : {1u, 7u, 42u, 1234u, 99991u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    const uint32_t nbits = 1 + rng() % 150;
    const int32_t base = static_cast<int32_t>(rng() % 50);
    heap_list bl(nbits, base);
    std::set<int32_t> used;
    auto next_free_after = [&](int64_t pos) -> int32_t {  // the model of the cursor search, by position
      for (int64_t p = pos; p < nbits; p++)
        if (!used.count(base + static_cast<int32_t>(p))) return base + static_cast<int32_t>(p);
      return -1;
    };
    for (int step = 0; step < 3000; step++) {
      const int32_t id = base - 3 + static_cast<int32_t>(rng() % (nbits + 6));
      switch (rng() % 5) {
        case 0:
          bitlist_clear(bl.mem, id);
          if (id >= base && id < base + static_cast<int32_t>(nbits)) used.insert(id);
          break;
        case 1:
          bitlist_set(bl.mem, id);
          used.erase(id);
          break;
        case 2: {
          const int32_t want = next_free_after(0);
          ASSERT_EQ(bitlist_find_first(bl.mem), want);
          break;
        }
        case 3: {
          const bool parked = bl->last_elem >= bl->max_elems;
          const int64_t from = 32ll * bl->last_elem + bl->last_bit + 1;
          const int32_t got = bitlist_find_next(bl.mem);
          ASSERT_EQ(got, parked ? -1 : next_free_after(from));
          break;
        }
        default:
          ASSERT_EQ(bitlist_is_set(bl.mem, id),
                    id >= base && id < base + static_cast<int32_t>(nbits) && !used.count(id) ? 1 : 0);
      }
      ASSERT_EQ(bl->filled, used.size());
    }
  }
}

// The list in the window, found again after a restart with its ids and its cursor. The test parks the list's
// address in the header word the instance manager keeps it in.
LC_CHILD(qosea_bitlist_first_life) {
  use_card();
  if (world_up() != 0) return 10;
  bitlist *bl = bitlist_alloc(65536, 0);
  if (bl == nullptr) return 11;
  if (bl->max_elems != 2048) return 12;
  for (int i = 0; i < 5; i++) bitlist_clear(bl, bitlist_find_next(bl));  // takes 1..5
  dpa_qosea_shmwin_context_get()->spi_id_list = bl;
  return 0;
}

LC_CHILD(qosea_bitlist_second_life) {
  use_card();
  if (world_contexts() != 0 || oper_ctx.is_restart != 1) return 10;
  if (world_window() != 0) return 11;
  auto *bl = static_cast<bitlist *>(dpa_qosea_shmwin_context_get()->spi_id_list);
  if (bl == nullptr || bl->max_bits != 65536 || bl->filled != 5) return 12;
  for (int32_t id = 1; id <= 5; id++)
    if (bitlist_is_set(bl, id) != 0) return 13;
  if (bitlist_find_next(bl) != 6) return 14;  // the cursor continues where the first life stopped
  bitlist_free(bl);
  return 0;
}

class QoseaBitlistWindow : public QoseaTest {
 protected:
  void TearDown() override {
    world_down();
    unsetenv("HOSTOS_RESPAWN_COUNT");
    QoseaTest::TearDown();
  }
};

TEST_F(QoseaBitlistWindow, AListInTheWindowKeepsItsIdsAndCursorAcrossARestart) {
  ASSERT_EQ(lctest::run_child("qosea_bitlist_first_life"), 0);
  setenv("HOSTOS_RESPAWN_COUNT", "2", 1);
  EXPECT_EQ(lctest::run_child("qosea_bitlist_second_life"), 0);
}

}  // namespace

}  // namespace bitlist_test
