// The "ether_stats" window: built once, found again by the next life at the same address, attached by another
// process, checked when found, and every record operation's failures with their texts.
#include <cstring>

#include "hostos/avl/avl.h"
#include "portstats_fixture.h"

namespace {

using pstest::PortstatsTest;
using pstest::window_records;

class Window : public PortstatsTest {};

bool has(const std::vector<eth_stats_shm_info_type> &recs, uint32_t ifh, uint32_t pending) {
  for (const auto &r : recs)
    if (r.ifh == ifh && r.pending_reg_type == pending) return true;
  return false;
}

// The first life: builds the window and leaves three records.
LC_CHILD(ps_window_first_life) {
  hostos_procmgr_ctl_set_respawn_count(1);
  if (velkor_eth_stats_db_init() != 0) return 10;
  for (const eth_stats_shm_info_type rec : {eth_stats_shm_info_type{0x300, 2}, eth_stats_shm_info_type{0x100, 1},
                                            eth_stats_shm_info_type{0x200, 0}}) {
    eth_stats_shm_info_type *out = nullptr;
    if (velkor_eth_stats_insert_info(&rec, &out) != 0 || out == nullptr || out->ifh != rec.ifh) return 11;
  }
  void *base = nullptr;
  shmwin_platform_info("ether_stats", &base, nullptr);
  // The header sits at the table's address plus the service's own header, in every process.
  const auto offset = reinterpret_cast<uintptr_t>(velkor_eth_stats_shm_ctx) - reinterpret_cast<uintptr_t>(base);
  return offset < 4096 ? 0 : 12;
}

// Another process attaches: it sees the records and builds nothing.
LC_CHILD(ps_window_client) {
  const uint64_t mallocs = hostos_shm_ctl_calls(SHMWIN_FAULT_MALLOC);
  if (velkor_eth_stats_client_shm_open() != 0) return 20;
  const auto recs = window_records();
  if (recs.size() != 3 || recs[0].ifh != 0x100 || recs[2].ifh != 0x300) return 21;
  eth_stats_shm_info_type *rec = nullptr;
  if (velkor_eth_stats_get_info_data(0x200, &rec) != 0 || rec->pending_reg_type != 0) return 22;
  return hostos_shm_ctl_calls(SHMWIN_FAULT_MALLOC) == mallocs ? 0 : 23;
}

TEST_F(Window, BuiltOnceFoundAgainByTheNextLifeAndAttachedByAnother) {
  ASSERT_EQ(0, lctest::run_child("ps_window_first_life"));
  // Between the lives: size overwritten, boot_mark changed; the second life rewrites one and leaves the other.
  ASSERT_EQ(0, velkor_eth_stats_client_shm_open());
  eth_stats_shm_hdr_type *hdr = velkor_eth_stats_shm_ctx;
  EXPECT_EQ(16u, hdr->size);
  EXPECT_EQ(ETH_STATS_SHM_INIT_MARKER, hdr->init_marker);
  ASSERT_NE(nullptr, hdr->root);
  EXPECT_EQ(ETH_STATS_SHM_BOOT_MARK, hdr->root->boot_mark);
  hdr->size = 999;
  hdr->root->boot_mark = 0x1234;
  eth_stats_shm_root_type *root = hdr->root;
  portstats::reset_window_for_tests();

  hostos_procmgr_ctl_set_respawn_count(2);
  const size_t used = pstest::window_used_blocks();
  ASSERT_EQ(0, velkor_eth_stats_db_init());
  EXPECT_EQ(2, respawn_count);
  EXPECT_EQ(hdr, velkor_eth_stats_shm_ctx) << "same address in every life";
  EXPECT_EQ(root, hdr->root);
  EXPECT_EQ(16u, hdr->size);
  EXPECT_EQ(0x1234u, hdr->root->boot_mark);
  EXPECT_EQ(used, pstest::window_used_blocks()) << "the second life allocates nothing";
  const auto recs = window_records();
  ASSERT_EQ(3u, recs.size());
  EXPECT_TRUE(has(recs, 0x100, 1) && has(recs, 0x200, 0) && has(recs, 0x300, 2));

  EXPECT_EQ(0, lctest::run_child("ps_window_client"));
}

// A build cut short (root block or tree refused) fails the init and leaves the window unbuilt and closed (every
// record operation answers 22); the next init empties it and builds it whole.
TEST_F(Window, ABuildCutShortIsBuiltAgainByTheNextInit) {
  struct Row {
    int skip;  // window allocations before the one that fails
    const char *text;
  } rows[] = {{0, "shmem malloc failed rc: 0xc"}, {1, "failed to init shm tree, rc: 0x44020400"}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.text);
    fresh_window();
    ASSERT_EQ(0, hostos_shm_ctl_fail(SHMWIN_FAULT_MALLOC, HOSTOS_CTL_ANY, 12, r.skip, 1));
    EXPECT_NE(0u, velkor_eth_stats_db_init());
    EXPECT_TRUE(printed(r.text));
    EXPECT_TRUE(printed("velkor_eth_stats_shm_init failed"));
    EXPECT_EQ(nullptr, velkor_eth_stats_shm_ctx);
    const eth_stats_shm_info_type rec{0x42, 0};
    EXPECT_EQ(22u, velkor_eth_stats_insert_info(&rec, nullptr));
    ASSERT_EQ(0, velkor_eth_stats_db_init());
    EXPECT_EQ(ETH_STATS_SHM_INIT_MARKER, velkor_eth_stats_shm_ctx->init_marker);
    EXPECT_EQ(2u, pstest::window_used_blocks()) << "a root block and a tree header, nothing of the failed attempt";
    EXPECT_EQ(0u, velkor_eth_stats_insert_info(&rec, nullptr));
  }
}

// The stored window as a later life may find it, one damage per row.
TEST_F(Window, ADamagedWindowIsFoundAtTheNextStart) {
  enum class Damage { NoMarker, NullRoot, Size, TornTree };
  struct Row {
    Damage damage;
    bool records_kept;
    const char *why;  // what the start says before it builds afresh
  } rows[] = {{Damage::NoMarker, false, nullptr},
              {Damage::NullRoot, false, "shm root block damaged: (nil)"},
              {Damage::Size, true, nullptr},
              {Damage::TornTree, false, "shm tree damaged, rc: 0x44024a00"}};
  for (const Row &r : rows) {
    SCOPED_TRACE(static_cast<int>(r.damage));
    fresh_window();
    ASSERT_EQ(0, velkor_eth_stats_db_init());
    for (uint32_t ifh : {0x10u, 0x20u, 0x30u}) {
      const eth_stats_shm_info_type rec{ifh, 1};
      ASSERT_EQ(0u, velkor_eth_stats_insert_info(&rec, nullptr));
    }
    eth_stats_shm_hdr_type *hdr = velkor_eth_stats_shm_ctx;
    eth_stats_shm_info_type *victim = nullptr;
    ASSERT_EQ(0u, velkor_eth_stats_get_info_data(0x20, &victim));
    switch (r.damage) {
      case Damage::NoMarker: hdr->init_marker = 0x5555; break;
      case Damage::NullRoot: hdr->root = nullptr; break;
      case Damage::Size: hdr->size = 7; break;
      case Damage::TornTree: victim->ifh = 0x99; break;  // out of order: the tree is no longer whole
    }
    portstats::reset_window_for_tests();
    ASSERT_EQ(0, velkor_eth_stats_db_init());
    EXPECT_EQ(16u, hdr->size);
    EXPECT_EQ(ETH_STATS_SHM_INIT_MARKER, hdr->init_marker);
    if (r.why != nullptr) {
      // Moved aside loudly, then a fresh window.
      EXPECT_TRUE(printed_containing(std::string("ether_stats cannot be used (") + r.why + "); moved aside to "));
    }
    EXPECT_EQ(r.records_kept ? 3u : 0u, window_records().size());
    const eth_stats_shm_info_type rec{0x40, 0};
    EXPECT_EQ(0u, velkor_eth_stats_insert_info(&rec, nullptr));
    EXPECT_EQ(0, avl_tree_check_shm_sanity(hdr->root->tree));
  }
}

// Inserts, finds, the duplicate the tree refuses (its code, the new record released, the others kept), a delete,
// and a walk that goes on whatever the callback answers.
TEST_F(Window, RecordOperations) {
  ASSERT_EQ(0, velkor_eth_stats_db_init());
  for (uint32_t ifh : {0x7u, 0x3u, 0xffffffffu}) {
    const eth_stats_shm_info_type rec{ifh, ifh == 3 ? 2u : 0u};
    eth_stats_shm_info_type *out = nullptr;
    ASSERT_EQ(0u, velkor_eth_stats_insert_info(&rec, &out));
  }
  const size_t used = pstest::window_used_blocks();
  const eth_stats_shm_info_type dup{0x3, 1};
  eth_stats_shm_info_type *untouched = reinterpret_cast<eth_stats_shm_info_type *>(0x10);
  EXPECT_EQ(CERR_AVL_EXISTS, velkor_eth_stats_insert_info(&dup, &untouched));
  EXPECT_EQ(reinterpret_cast<eth_stats_shm_info_type *>(0x10), untouched);
  EXPECT_EQ(used, pstest::window_used_blocks()) << "the refused record went back to the window";
  eth_stats_shm_info_type *rec = nullptr;
  ASSERT_EQ(0u, velkor_eth_stats_get_info_data(0x3, &rec));
  EXPECT_EQ(2u, rec->pending_reg_type) << "the first record stays";
  EXPECT_EQ(CERR_AVL_NOT_FOUND, velkor_eth_stats_get_info_data(0x4, &untouched));
  EXPECT_EQ(reinterpret_cast<eth_stats_shm_info_type *>(0x10), untouched) << "a miss writes no record";

  int calls = 0;
  eth_stats_shm_walk_arg walk{[](eth_stats_shm_info_type *, void *u) { return ++*static_cast<int *>(u); }, &calls};
  EXPECT_EQ(0u, velkor_eth_stats_walk_shm_db(&walk));
  EXPECT_EQ(3, calls) << "a non-zero answer never stops the walk";

  ASSERT_EQ(0u, velkor_eth_stats_entry_delete(rec));
  const auto recs = window_records();
  ASSERT_EQ(2u, recs.size());
  EXPECT_EQ(0x7u, recs[0].ifh);
  EXPECT_EQ(0xffffffffu, recs[1].ifh) << "handles order as unsigned numbers";
  for (uint32_t ifh : {0x7u, 0xffffffffu}) {
    ASSERT_EQ(0u, velkor_eth_stats_get_info_data(ifh, &rec));
    ASSERT_EQ(0u, velkor_eth_stats_entry_delete(rec));
  }
  calls = 0;
  EXPECT_EQ(0u, velkor_eth_stats_walk_shm_db(&walk));
  EXPECT_EQ(0, calls) << "an empty tree calls nothing";

  // The self-test leaves its five handles but the fourth.
  EXPECT_EQ(0, velkor_eth_stats_test_insert_n_read());
  std::vector<uint32_t> handles;
  for (const auto &r : window_records()) handles.push_back(r.ifh);
  EXPECT_EQ((std::vector<uint32_t>{0xFFFF1111u, 0xFFFF1112u, 0xFFFF1113u, 0xFFFF1115u}), handles);
  EXPECT_EQ(0, velkor_eth_stats_test_db_read());
}

// Before the window is open every record operation answers 22 with its own text (the texts as the library has
// always printed them); the placement failures of the init and of the attach each have theirs.
TEST_F(Window, FailureTexts) {
  const eth_stats_shm_info_type rec{1, 0};
  eth_stats_shm_info_type *out = nullptr;
  eth_stats_shm_walk_arg walk{nullptr, nullptr};
  struct Row {
    cerrno rc;
    const char *text;
  } rows[] = {
      {velkor_eth_stats_insert_info(nullptr, &out), "input data is null"},
      {velkor_eth_stats_insert_info(&rec, &out), "Shmem is uninitialized"},
      {velkor_eth_stats_get_info_data(1, &out), "shmem is uninitialized"},
      {velkor_eth_stats_entry_delete(&out[0]), "Shmem base or stat obj is NULL"},
      {velkor_eth_stats_walk_shm_db(&walk), "shmem not initialized"},
  };
  const auto texts = prints();
  ASSERT_EQ(std::size(rows), texts.size());
  for (size_t i = 0; i < std::size(rows); i++) {
    EXPECT_EQ(22u, rows[i].rc) << rows[i].text;
    EXPECT_EQ(rows[i].text, texts[i]);
  }

  debug_ctl_output_clear();
  ASSERT_EQ(0, velkor_eth_stats_db_init());
  ASSERT_EQ(0u, velkor_eth_stats_insert_info(&rec, &out));
  EXPECT_EQ(22u, velkor_eth_stats_entry_delete(nullptr));
  ASSERT_EQ(0u, velkor_eth_stats_entry_delete(out));
  EXPECT_EQ(CERR_AVL_NOT_FOUND, velkor_eth_stats_get_info_data(1, &out));
  EXPECT_TRUE(printed("shm_avl_tree_search is not successful"));

  // A window that will not map: the init's and the attach's texts.
  portstats::reset_window_for_tests();
  hostos_ctl_reset_all();
  debug_ctl_output_clear();
  ASSERT_EQ(0, hostos_shm_ctl_fail(SHMWIN_FAULT_MMAP, HOSTOS_CTL_ANY, 5, 0, 2));
  EXPECT_EQ(5u, velkor_eth_stats_db_init());
  EXPECT_EQ(5u, velkor_eth_stats_client_shm_open());
  for (const char *text : {"shmwin_open_persist failed rc 0x5", "velkor_eth_stats_shm_init failed",
                           "shmwin_open_persist failed rc: 0x5"})
    EXPECT_TRUE(printed(text)) << text;
  // Nothing was opened, so nothing is unlocked or closed.
  for (const std::string &t : prints()) EXPECT_EQ(std::string::npos, t.find("shm window step")) << t;
}

}  // namespace
