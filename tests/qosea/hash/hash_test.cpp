// The agent's hash table on a heap allocator that records its block sizes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "qosea_fixture.h"
#include "qosea_hash.h"
#include "qosea_world.h"

namespace hash_test {

namespace {

// Drives the agent's hash table through its C interface, mostly on a heap allocator that logs each
// requested size and counts each free, so that block layout and ownership can be checked from
// outside. The fixture clears those two globals before a test and deletes whatever table the test
// left in table_ afterwards. Most tests build a table with make(), then insert, search, remove or
// walk and compare result codes. The later ones overwrite the callback words kept in the table
// block, or corrupt the entry count in a child process and read back its log.
std::vector<size_t> g_alloc_sizes;
int g_free_count = 0;

// The size is logged before the allocation, so even a failed request leaves its trace. The block
// comes back zeroed, and a failure is reported as 12.
int heap_alloc(void **out, size_t size) {
  g_alloc_sizes.push_back(size);
  *out = calloc(1, size);
  return *out ? 0 : 12;
}
// Counts calls, not blocks: a null pointer handed in would raise the count too, which the delete
// test relies on.
void heap_free(void *block) {
  g_free_count++;
  free(block);
}
// Fails without touching the out pointer; dpa_qosea_hash_new is expected to hand this same code
// back to its caller.
int refusing_alloc(void **, size_t) { return 0x4f9b8e00; }
// Claims success yet supplies no block, so the caller can notice only by looking at the pointer
// itself.
int empty_alloc(void **, size_t) { return 0; }

// Callbacks of another process: any call of them is a fault.
uint32_t stale_hash(const void *, uint32_t, uint32_t) {
  // ADD_FAILURE marks the test failed but lets it run on, so a value must still be returned; 0 is
  // a valid bucket index in any table that has buckets.
  ADD_FAILURE() << "stored hash callback called";
  return 0;
}
int stale_compare(const void *, const void *, uint32_t) {
  ADD_FAILURE() << "stored compare callback called";
  return 1;
}

class QoseaHashTest : public qoseatest::QoseaTest {
 protected:
  void SetUp() override {
    qoseatest::QoseaTest::SetUp();
    // The two globals outlive a test within one process, so sizes or frees of an earlier test
    // would otherwise show up in this one's expectations.
    g_alloc_sizes.clear();
    g_free_count = 0;
  }
  void TearDown() override {
    // The 0 leaves the stored data pointers alone. Many tests store addresses of their own locals,
    // which no longer exist here and never came from the heap. A test that deletes its table
    // itself must set table_ to null first.
    if (table_) dpa_qosea_hash_delete(table_, 0);
    qoseatest::QoseaTest::TearDown();
  }
  // A failed ASSERT_EQ returns from this helper only, not from the test that called it.
  void make(uint32_t size = 16) {
    ASSERT_EQ(dpa_qosea_hash_new(size, dpa_qosea_if_qos_hash_fn, dpa_qosea_if_qos_key_compare,
                                 dpa_qosea_if_qos_key_copy, heap_alloc, heap_free, &table_),
              0);
  }
  // Reads the log afresh on each call; if the file does not exist the result is an empty string.
  std::string log_text() const {
    std::ifstream f(root() + "/var/log/messages");
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  dpa_qosea_htable *table_ = nullptr;
};

// The bytes are added as signed values, which only inputs from 0x80 up reveal. For the single byte
// 0x80 the sum starts at 0xFFFFFF80, the shift-and-add steps give 0xFC02087E, and the final mixing
// gives 0xC31D4E27. Adding 0x80 unsigned would give another hash, and tables filled with one form
// could not be searched with the other. A length of zero or less hashes to 0 without reading the
// key.
TEST_F(QoseaHashTest, SignedByteOneAtATimeVectors) {
  struct row {
    std::vector<uint8_t> bytes;
    int length;
    uint32_t hash;
  };
  const row rows[] = {
      {{'a', 'b', 'c'}, 3, 0xed131f5bu}, {{0x80}, 1, 0xc31d4e27u}, {{0xFF}, 1, 0xae65a494u},
      {{'a'}, 0, 0u},                    {{'a'}, -1, 0u},
  };
  for (const row &r : rows) EXPECT_EQ(dpa_qosea_hash_calculate(r.bytes.data(), r.length), r.hash) << r.length;
  const uint8_t b = 0x80;
  // The third argument is a mask applied to the full hash, here leaving 0x27.
  EXPECT_EQ(dpa_qosea_if_qos_hash_fn(&b, 1, 0xff), 0xc31d4e27u & 0xff);
}

TEST_F(QoseaHashTest, BucketCountFollowsTheRuleWithAndWithoutDualPoliciesUpToThe32BitSize) {
  struct row {
    uint64_t count;
    int dual;
    uint32_t buckets;
  };
  // ceil(2n/4) and ceil(3n/4); the largest counts a 32-bit size holds are 2 * (2^32 - 1) and 4 * (2^32 - 1) / 3,
  // and one more is no table at all.
  const row rows[] = {{8192, 0, 4096},          {8192, 1, 6144},           {1, 0, 1},
                      {1, 1, 1},                {5, 0, 3},                 {5, 1, 4},
                      {3000000000u, 1, 2250000000u},
                      {1ull << 31, 0, 1u << 30}, {1ull << 31, 1, 1610612736u},
                      {1ull << 32, 0, 1u << 31}, {1ull << 32, 1, 3221225472u},
                      {8589934590ull, 0, 4294967295u}, {8589934591ull, 0, 0},
                      {5726623060ull, 1, 4294967295u}, {5726623061ull, 1, 0}};
  // Five records need ceil(10/4) = 3 buckets, or ceil(15/4) = 4 with dual policies. The large rows
  // need 64-bit arithmetic: 2 * 2^31 is already 2^32 and would wrap to 0 in 32 bits. At 8589934591
  // the rule gives ceil(17179869182/4) = 2^32, one more than a 32-bit size holds, hence 0.
  for (const row &r : rows)
    EXPECT_EQ(dpa_qosea_hash_table_buckets(r.count, r.dual), r.buckets) << r.count << " " << r.dual;
  // These limits must agree with the last accepted row for each flag above, since a caller may
  // check a count against them before asking for buckets.
  EXPECT_EQ(dpa_qosea_hash_table_max_count(0), 8589934590ull);
  EXPECT_EQ(dpa_qosea_hash_table_max_count(1), 5726623060ull);
}

TEST_F(QoseaHashTest, NewLaysOutTheBlockAndRefusesMissingCallbacks) {
  make(16);
  // Header and buckets share one allocation: 56 bytes plus 24 for each of 16 buckets, 440 in all.
  // A change to either structure's size shows here.
  ASSERT_EQ(g_alloc_sizes, std::vector<size_t>{56 + 24 * 16});
  EXPECT_EQ(table_->size, 16u);
  EXPECT_EQ(table_->mask, 15u);
  EXPECT_EQ(table_->num_entries, 0u);
  EXPECT_EQ(table_->dirty, 0u);
  EXPECT_EQ(table_->mem_alloc, &heap_alloc);
  // The allocator returns zeroed memory, so this value has to be written by the constructor; it
  // equals the table size, not 0.
  for (uint32_t i = 0; i < 16; i++) EXPECT_EQ(table_->buckets[i].maximum, 16u);

  // A marker that is never dereferenced. It shows that neither the refused calls nor the empty
  // success below write to the result.
  dpa_qosea_htable *t = reinterpret_cast<dpa_qosea_htable *>(0x1234);
  EXPECT_EQ(dpa_qosea_hash_new(4, nullptr, dpa_qosea_if_qos_key_compare, dpa_qosea_if_qos_key_copy, heap_alloc,
                               heap_free, &t),
            0x4f9b8200);
  EXPECT_EQ(dpa_qosea_hash_new(4, dpa_qosea_if_qos_hash_fn, dpa_qosea_if_qos_key_compare, dpa_qosea_if_qos_key_copy,
                               heap_alloc, heap_free, nullptr),
            0x4f9b8200);
  EXPECT_EQ(dpa_qosea_hash_new(4, dpa_qosea_if_qos_hash_fn, dpa_qosea_if_qos_key_compare, dpa_qosea_if_qos_key_copy,
                               refusing_alloc, heap_free, &t),
            0x4f9b8e00);
  EXPECT_EQ(dpa_qosea_hash_new(4, dpa_qosea_if_qos_hash_fn, dpa_qosea_if_qos_key_compare, dpa_qosea_if_qos_key_copy,
                               empty_alloc, heap_free, &t),
            0);
  EXPECT_EQ(t, reinterpret_cast<dpa_qosea_htable *>(0x1234)) << "a success without a block leaves the result";
  // No bucket: the mask would be all ones and every key would index past the table.
  g_alloc_sizes.clear();
  EXPECT_EQ(dpa_qosea_hash_new(0, dpa_qosea_if_qos_hash_fn, dpa_qosea_if_qos_key_compare, dpa_qosea_if_qos_key_copy,
                               heap_alloc, heap_free, &t),
            0x4f9b8200);
  // The zero size is refused before the allocator is asked, so there is no block to give back.
  EXPECT_TRUE(g_alloc_sizes.empty());
  EXPECT_EQ(t, reinterpret_cast<dpa_qosea_htable *>(0x1234));
}

TEST_F(QoseaHashTest, DuplicatesAreKeptAndTheOlderIsFoundFirst) {
  make();
  int a = 1, b = 2;
  // sizeof counts the terminating zero, so the key is 10 bytes long, and the shorter search
  // further down drops just that byte.
  const char key[] = "Gi0_0_0_1";
  ASSERT_EQ(dpa_qosea_hash_insert(table_, key, sizeof key, &a), 0);
  ASSERT_EQ(dpa_qosea_hash_insert(table_, key, sizeof key, &b), 0);
  EXPECT_EQ(dpa_qosea_hash_num_entries_get(table_), 2u);
  // An entry is a 24-byte header with the key bytes stored behind it, here 34 bytes.
  EXPECT_EQ(g_alloc_sizes.back(), 24 + sizeof key);
  void *data = nullptr;
  ASSERT_EQ(dpa_qosea_hash_search(table_, key, sizeof key, &data), 0);
  EXPECT_EQ(data, &a);
  // Removal takes one entry, the same one a search would return, and hands its data back to the
  // caller; the newer duplicate then becomes visible.
  ASSERT_EQ(dpa_qosea_hash_remove(table_, key, sizeof key, &data), 0);
  EXPECT_EQ(data, &a);
  ASSERT_EQ(dpa_qosea_hash_search(table_, key, sizeof key, &data), 0);
  EXPECT_EQ(data, &b);
  EXPECT_EQ(dpa_qosea_hash_num_entries_get(table_), 1u);
  // A key that is a prefix of a stored one is another key.
  ASSERT_EQ(dpa_qosea_hash_search(table_, key, sizeof key - 1, &data), 0);
  // A miss still returns 0. Callers must test the data pointer, not the result code, to learn
  // whether the key was there.
  EXPECT_EQ(data, nullptr);
  // Made non-null again, so that the null expected below can only have been written by the failed
  // removal.
  data = &a;
  ASSERT_EQ(dpa_qosea_hash_remove(table_, "absent", 6, &data), 0);
  EXPECT_EQ(data, nullptr);
  // A null table counts as empty here, whereas the calls that return a result code refuse it.
  EXPECT_EQ(dpa_qosea_hash_num_entries_get(nullptr), 0u);
}

TEST_F(QoseaHashTest, LengthsAreCutToSixteenBitsEverywhere) {
  make();
  std::vector<uint8_t> big(65536, 0x5a);
  int a = 1;
  ASSERT_EQ(dpa_qosea_hash_insert(table_, big.data(), 65536, &a), 0);
  EXPECT_EQ(g_alloc_sizes.back(), 24u) << "the entry holds a key of length 0";
  void *data = nullptr;
  // 65536 cut to 16 bits is 0, so the entry has an empty key, and an empty search key matches it.
  ASSERT_EQ(dpa_qosea_hash_search(table_, "", 0, &data), 0);
  EXPECT_EQ(data, &a);
  // 65537 bytes asked for act as the first byte only.
  int b = 2;
  ASSERT_EQ(dpa_qosea_hash_insert(table_, big.data(), 65537, &b), 0);
  // 65537 cut to 16 bits is 1: the 24-byte header plus one key byte.
  EXPECT_EQ(g_alloc_sizes.back(), 25u);
  ASSERT_EQ(dpa_qosea_hash_search(table_, big.data(), 1, &data), 0);
  EXPECT_EQ(data, &b);
}

TEST_F(QoseaHashTest, BadArgumentsAreRefused) {
  make();
  void *data = nullptr;
  int a = 0;
  EXPECT_EQ(dpa_qosea_hash_insert(nullptr, "k", 1, &a), 0x4f9b8200);
  EXPECT_EQ(dpa_qosea_hash_insert(table_, nullptr, 1, &a), 0x4f9b8200);
  EXPECT_EQ(dpa_qosea_hash_search(table_, "k", 1, nullptr), 0x4f9b8200);
  EXPECT_EQ(dpa_qosea_hash_remove(nullptr, "k", 1, &data), 0x4f9b8200);
  EXPECT_EQ(dpa_qosea_hash_walk(nullptr, [](void *, void *) { return 0; }, nullptr), 0x4f9b8200);
  EXPECT_EQ(dpa_qosea_hash_delete(nullptr, 0), 0x4f9b8200);
  // Another marker: the internal search must clear it even when it refuses its arguments, and it
  // answers 1 rather than an error code.
  dpa_qosea_hash_entry *e = reinterpret_cast<dpa_qosea_hash_entry *>(0x10);
  EXPECT_EQ(dpa_qosea_hash_search_internal(table_, nullptr, "k", 1, &e), 1);
  EXPECT_EQ(e, nullptr);
  EXPECT_EQ(dpa_qosea_hash_table_cb_reinit(table_, dpa_qosea_if_qos_hash_fn, nullptr, dpa_qosea_if_qos_key_copy,
                                           heap_alloc, heap_free),
            0x4f9b8200);
  // A hash callback answering past the table.
  ASSERT_EQ(dpa_qosea_hash_table_cb_reinit(
                table_, [](const void *, uint32_t, uint32_t) -> uint32_t { return 16; }, dpa_qosea_if_qos_key_compare,
                dpa_qosea_if_qos_key_copy, heap_alloc, heap_free),
            0);
  // The callback now answers 16 while the buckets run from 0 to 15. Noting the count here proves
  // that the insert checks the index before it allocates an entry, so the refusal leaks nothing.
  const size_t allocs = g_alloc_sizes.size();
  EXPECT_EQ(dpa_qosea_hash_insert(table_, "k", 1, &a), 0x4f9b9400);
  EXPECT_EQ(dpa_qosea_hash_search(table_, "k", 1, &data), 0x4f9b9400);
  EXPECT_EQ(dpa_qosea_hash_remove(table_, "k", 1, &data), 0x4f9b9400);
  EXPECT_EQ(g_alloc_sizes.size(), allocs);
  EXPECT_EQ(table_->num_entries, 0u);
}

// Passed to the walk callbacks through their user pointer: remove_self uses the table, stop uses
// stop_at.
struct walk_state {
  dpa_qosea_htable *table;
  std::vector<int> seen;
  int stop_at = -1;
};

TEST_F(QoseaHashTest, WalkSurvivesRemovalOfTheVisitedEntryAndStopsOnAResult) {
  make(4);  // few buckets: chains of several entries
  static int values[12];
  for (int i = 0; i < 12; i++) {
    values[i] = i;
    // The key bytes are the integer that the data points to, so a callback that receives only the
    // data can rebuild the key.
    ASSERT_EQ(dpa_qosea_hash_insert(table_, &values[i], sizeof(int), &values[i]), 0);
  }
  walk_state st{table_, {}, -1};
  // Removes the entry being visited, which frees it, so the walk must have fetched the next one
  // beforehand. Comparing out with data confirms that the removed entry is the visited one; a -1
  // would end the walk and fail the check on its result.
  auto remove_self = [](void *data, void *user) {
    auto *s = static_cast<walk_state *>(user);
    const int v = *static_cast<int *>(data);
    s->seen.push_back(v);
    void *out = nullptr;
    return dpa_qosea_hash_remove(s->table, &v, sizeof v, &out) == 0 && out == data ? 0 : -1;
  };
  ASSERT_EQ(dpa_qosea_hash_walk(table_, remove_self, &st), 0);
  EXPECT_EQ(std::set<int>(st.seen.begin(), st.seen.end()).size(), 12u);
  EXPECT_EQ(dpa_qosea_hash_num_entries_get(table_), 0u);

  for (int i = 0; i < 12; i++) ASSERT_EQ(dpa_qosea_hash_insert(table_, &values[i], sizeof(int), &values[i]), 0);
  walk_state st2{table_, {}, 3};
  auto stop = [](void *, void *user) {
    auto *s = static_cast<walk_state *>(user);
    s->seen.push_back(0);
    // Returns 77 on the third visit. The walk must stop at the first non-zero result and pass it
    // back unchanged, so exactly three visits are recorded.
    return s->seen.size() == static_cast<size_t>(s->stop_at) ? 77 : 0;
  };
  EXPECT_EQ(dpa_qosea_hash_walk(table_, stop, &st2), 77);
  EXPECT_EQ(st2.seen.size(), 3u);
}

TEST_F(QoseaHashTest, StoredCallbackWordsAreNeverCalled) {
  make();
  int a = 1;
  // Another process's addresses in the stored words: the registry's callbacks are called, not these.
  table_->hash = stale_hash;
  table_->compare_key = stale_compare;
  table_->copy_key = nullptr;
  table_->mem_alloc = nullptr;
  table_->mem_free = nullptr;
  // Allocation and key copy both work although their stored words are null.
  ASSERT_EQ(dpa_qosea_hash_insert(table_, "if_qos", 6, &a), 0);
  void *data = nullptr;
  ASSERT_EQ(dpa_qosea_hash_search(table_, "if_qos", 6, &data), 0);
  EXPECT_EQ(data, &a);
  ASSERT_EQ(dpa_qosea_hash_remove(table_, "if_qos", 6, &data), 0);
  // One free, for the entry alone: the data is the address of a local and stays with the caller.
  // It also shows that heap_free was reached despite the null stored word.
  EXPECT_EQ(g_free_count, 1);
}

TEST_F(QoseaHashTest, ATableThisProcessNeverRegisteredIsRefusedUntilItsCallbacksAreReinstalled) {
  make(4);
  int a = 1;
  ASSERT_EQ(dpa_qosea_hash_insert(table_, "x", 1, &a), 0);
  // The same block seen at another address (as a window re-mapped by a new process would be, here a copy).
  const size_t bytes = 56 + 24 * 4;
  auto *copy = static_cast<dpa_qosea_htable *>(calloc(1, bytes));
  // The bucket pointers are copied too, so both blocks lead to the same entry.
  memcpy(copy, table_, bytes);
  void *data = nullptr;
  // Callbacks are looked up by the table's address. The copy holds identical bytes but its address
  // is unknown, so it is refused before its stored words could be used.
  EXPECT_EQ(dpa_qosea_hash_search(copy, "x", 1, &data), 0x4f9b8200);
  EXPECT_EQ(dpa_qosea_hash_insert(copy, "y", 1, &a), 0x4f9b8200);
  ASSERT_EQ(dpa_qosea_hash_table_cb_reinit(copy, dpa_qosea_if_qos_hash_fn, dpa_qosea_if_qos_key_compare,
                                           dpa_qosea_if_qos_key_copy, heap_alloc, heap_free),
            0);
  // Reinstalling also rewrites the words in the block, besides making the address known.
  EXPECT_EQ(copy->hash, &dpa_qosea_if_qos_hash_fn);
  ASSERT_EQ(dpa_qosea_hash_search(copy, "x", 1, &data), 0);
  EXPECT_EQ(data, &a);
  // The copy shares the original's entries: drop it without freeing them.
  free(copy);
}

TEST_F(QoseaHashTest, DeleteFreesDataWhenAskedThenEntriesThenTheBlock) {
  make(4);
  for (int i = 0; i < 3; i++) {
    void *data = malloc(8);
    // The table keeps its own copy of the key, which is why the loop variable can serve as the key
    // for all three entries.
    ASSERT_EQ(dpa_qosea_hash_insert(table_, &i, sizeof i, data), 0);
  }
  ASSERT_EQ(dpa_qosea_hash_insert(table_, "null-data", 9, nullptr), 0);
  ASSERT_EQ(dpa_qosea_hash_delete(table_, 1), 0);
  table_ = nullptr;
  // Three data blocks, four entries and the table block make 8. The null data must not reach the
  // free callback, or the count would be 9.
  EXPECT_EQ(g_free_count, 3 + 4 + 1);
}

// An NPU's interface table in the window with another process's addresses in its callback words: the agent still
// finds its records through this process's callbacks.
TEST_F(QoseaHashTest, WindowTableWithOverwrittenCallbackWordsStillWorks) {
  // Takes the world down when the test body ends, including an early return from a failed ASSERT.
  struct down {
    ~down() { qoseatest::world_down(); }
  } world_guard;
  qoseatest::world_intf(0x1000, "HundredGigE0_0_0_0", 1, 0);
  ASSERT_EQ(qoseatest::world_up(), 0u);
  npu_ctx *ctx = qoseatest::world_npu(0);
  if_qos *rec = qoseatest::world_record(0x1000, 1, 0, DNX_QOSEA_L3_MAIN_IF);
  ASSERT_NE(rec, nullptr);
  ASSERT_EQ(dpa_qosea_if_qos_insert_to_db(ctx, rec), 0u);
  dpa_qosea_htable *t = ctx->if_qos_hash_table;
  t->hash = stale_hash;
  t->compare_key = stale_compare;
  // Addresses that are not code: calling through them would most likely crash the test, while the
  // two stale functions above report a failure.
  t->copy_key = reinterpret_cast<dpa_qosea_key_copy_fn>(0x10);
  t->mem_alloc = reinterpret_cast<dpa_qosea_mem_alloc_fn>(0x20);
  t->mem_free = reinterpret_cast<dpa_qosea_mem_free_fn>(0x30);
  if_qos *found = nullptr;
  EXPECT_EQ(dpa_qosea_if_qos_search(ctx, 0x1000, 0, 0, 1, &found, nullptr), 0u);
  EXPECT_EQ(found, rec);
}

// The count stops run in a process of their own: the stop ends it, and its syslog line stays in the run
// directory's log for the test to read.
int stop_scenario(bool overflow) {
  qoseatest::use_card();
  dpa_qosea_htable *t = nullptr;
  if (dpa_qosea_hash_new(8, dpa_qosea_if_qos_hash_fn, dpa_qosea_if_qos_key_compare, dpa_qosea_if_qos_key_copy,
                         heap_alloc, heap_free, &t) != 0)
    return 1;
  int a = 0;
  void *data = nullptr;
  // One real entry is needed first, so that the removal in the underflow case finds its key and
  // gets as far as decrementing the count.
  if (dpa_qosea_hash_insert(t, "k", 1, &a) != 0) return 2;
  // Written before the stop because nothing runs after it. The temporary stream closes at the end
  // of the statement, so the address is in the file by the time the process dies.
  std::ofstream(std::string(getenv("HOSTOS_ROOT")) + "/table_address") << static_cast<void *>(t);
  if (overflow) {
    // The largest 32-bit count; one more insert would wrap it to 0.
    t->num_entries = 0xFFFFFFFFu;
    dpa_qosea_hash_insert(t, "k", 1, &a);
  } else {
    // The count says 0 while an entry is still linked, so removing it would wrap the count to
    // 0xFFFFFFFF.
    t->num_entries = 0;
    dpa_qosea_hash_remove(t, "k", 1, &data);
  }
  return 3;  // not stopped
}

// The names are those the parent passes to run_child. Results 1 and 2 mean that the setup failed
// and 3 that the process survived, so none can be mistaken for the expected -1.
LC_CHILD(qosea_hash_overflow) { return stop_scenario(true); }
LC_CHILD(qosea_hash_underflow) { return stop_scenario(false); }

TEST_F(QoseaHashTest, EntryCountOverflowAndUnderflowStopTheProcessWithTheirRecord) {
  struct row {
    const char *child;
    const char *text;
  };
  const row rows[] = {
      {"qosea_hash_overflow", "The number of entries in the hash table at address %s has overflown"},
      {"qosea_hash_underflow", "Cannot decrement the number of entries (0) in the hash table at address %s"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.child);
    EXPECT_EQ(lctest::run_child(r.child), -1) << "died by its stop";
    std::string address;
    // Read back as text, in the form the child's stream gave the pointer, to be placed in the
    // expected message. Each child overwrites the file, so it must be read before the next one
    // runs.
    std::ifstream(root() + "/table_address") >> address;
    char text[200];
    snprintf(text, sizeof text, r.text, address.c_str());
    const std::string want = std::string("%QOS-DPA_QOSEA-3-DATABASE_CORRUPTED : Internal database corruption error: ") + text;
    // A substring search, because the log line may carry other text around the message.
    EXPECT_NE(log_text().find(want), std::string::npos) << log_text();
  }
}

}  // namespace

}  // namespace hash_test
