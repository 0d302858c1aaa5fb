// The phy-IDB tree (create, duplicates, a failed second allocation, finds, walks, iteration) and the lock primitive:
// owner-died recovery by a thread and by a killed process, the monitor around a contended wait, and the
// assertions of the library's own invariants.
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "hostos/thread/thread_ctl.h"
#include "portstats_fixture.h"

namespace {

using pstest::PortstatsTest;

// Exercises the record tree and the lock directly. The tree tests use a context of their own that
// starts zeroed, so its rebuild flag and tree root show what each call did. Records enter through
// create or add, are found by handle or visited by the walks, and leave through delete; teardown
// empties the tree. The lock tests need no context: a thread or a child process ends while holding
// the mutex, and the next caller must get it. The last test reads the log of a contended wait.
class PhyIdb : public PortstatsTest {
 protected:
  eth_stats_ctx_t ctx_{};
  void TearDown() override {
    eth_db_delete_walk_phy_idbs(
        &ctx_, [](eth_phy_idb_type *idb, void *c) { eth_db_phy_idb_delete(static_cast<eth_stats_ctx_t *>(c), idb); return 0; },
        &ctx_);
    // The allocator hook outlives the fixture, so a failing one left in place would reach the
    // tests that follow.
    portstats::ext_stats_alloc = saved_alloc_;
    PortstatsTest::TearDown();
  }
  void *(*saved_alloc_)(size_t) = portstats::ext_stats_alloc;
};

TEST_F(PhyIdb, CreateFillsTheDescriptorsAndRefusesADuplicate) {
  eth_phy_idb_type *idb = nullptr;
  ASSERT_EQ(0u, eth_db_phy_idb_create(&ctx_, 0x1234, &idb));
  ASSERT_NE(nullptr, idb);
  EXPECT_EQ(0x1234u, idb->ifh);
  EXPECT_EQ(1u, idb->idb_type);
  EXPECT_EQ(1u, ctx_.esb_rebuild);
  EXPECT_EQ(3u, idb->generic_desc.block_type);
  EXPECT_EQ(1u, idb->generic_desc.count);
  EXPECT_EQ(static_cast<void *>(&idb->generic), idb->generic_desc.data);
  EXPECT_EQ(2u, idb->detailed_desc.block_type);
  EXPECT_EQ(27u, idb->detailed_desc.count);
  EXPECT_EQ(static_cast<void *>(idb->detailed), idb->detailed_desc.data);
  ASSERT_NE(nullptr, idb->ext_stats);
  // The block is read as raw bytes to pin its layout: kind at 0, count at 4, the counters' address
  // at 8, the counters themselves from 16. With 114 counters of 8 bytes that makes 16 + 912 = 928
  // bytes, the size named when this allocation fails.
  const auto *ext = reinterpret_cast<const unsigned char *>(idb->ext_stats);
  uint32_t kind = 0, count = 0;
  uint64_t addr = 0;
  memcpy(&kind, ext, 4);
  memcpy(&count, ext + 4, 4);
  memcpy(&addr, ext + 8, 8);
  EXPECT_EQ(2u, kind);
  EXPECT_EQ(114u, count);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(ext + 16), addr);

  // Creation left the flag at 1; it is cleared so that a refused duplicate raising it again would
  // show.
  ctx_.esb_rebuild = 0;
  // A non-null marker that is never dereferenced; starting from null, the check that add clears it
  // would prove nothing.
  eth_phy_idb_type *again = reinterpret_cast<eth_phy_idb_type *>(0x8);
  EXPECT_EQ(17u, eth_db_phy_idb_create(&ctx_, 0x1234, &again));
  EXPECT_EQ(0u, ctx_.esb_rebuild) << "a refused duplicate changes nothing";
  EXPECT_TRUE(printed("Failed to insert stats obj into IDB,ifh,0x1234,type,1"));
  EXPECT_EQ(17u, eth_db_phy_idb_add(&ctx_, 0x1234, &again));
  EXPECT_EQ(nullptr, again) << "add clears the caller's address";
  EXPECT_TRUE(printed("DB: FAILED to add a phy-IDB for 0x1234, err: 0x11"));
  EXPECT_EQ(idb, eth_db_phy_idb_find(&ctx_, 0x1234));
}

// The replaced hook refuses only the counter block, so the record is already in the tree when the
// failure comes. Undoing the insertion leaves the rebuild flag at 1 although the tree is empty
// again.
TEST_F(PhyIdb, AFailedSecondAllocationTakesTheRecordOutAgain) {
  portstats::ext_stats_alloc = [](size_t) -> void * { return nullptr; };
  eth_phy_idb_type *idb = reinterpret_cast<eth_phy_idb_type *>(0x8);
  EXPECT_EQ(12u, eth_db_phy_idb_add(&ctx_, 0x77, &idb));
  EXPECT_EQ(nullptr, idb);
  EXPECT_EQ(1u, ctx_.esb_rebuild);
  EXPECT_EQ(nullptr, ctx_.phy_idb_tree) << "the record is out of the tree";
  EXPECT_TRUE(printed("Mem alloc of 928 bytes failed "));
}

TEST_F(PhyIdb, FindsWalksAndIteration) {
  eth_db_idb_iter it{};
  EXPECT_EQ(nullptr, eth_db_idb_get_first(&ctx_, nullptr, &it));
  EXPECT_EQ(nullptr, eth_db_idb_get_next(&it)) << "an empty tree";

  eth_phy_idb_type *idb = nullptr;
  // The handles go in unsorted so that ordered iteration is tested. 0xf0000000 has its top bit
  // set: a signed comparison would put it first instead of last.
  for (uint32_t ifh : {0x30u, 0x10u, 0xf0000000u, 0x20u}) ASSERT_EQ(0u, eth_db_phy_idb_create(&ctx_, ifh, &idb));
  debug_ctl_output_clear();
  EXPECT_EQ(nullptr, eth_db_idb_find(&ctx_, 0));
  EXPECT_EQ(nullptr, eth_db_phy_idb_find(&ctx_, 0));
  EXPECT_TRUE(prints().empty()) << "handle 0 is not searched";
  EXPECT_EQ(nullptr, eth_db_idb_find(&ctx_, 0x40));
  EXPECT_TRUE(printed("idb not found, handle: 0x40, type: 0"));

  eth_phy_idb_type *other = eth_db_idb_find(&ctx_, 0x20);
  ASSERT_NE(nullptr, other);
  // The type is changed in place while the record stays in the tree, so a find by handle alone
  // still returns it and the typed find refuses it.
  other->idb_type = 2;
  EXPECT_EQ(nullptr, eth_db_phy_idb_find(&ctx_, 0x20));
  EXPECT_TRUE(printed("idb type mismatch, ifh: 0x20, type: 1, idb_type: 2"));
  EXPECT_EQ(other, eth_db_idb_find(&ctx_, 0x20)) << "any type";

  std::vector<uint32_t> order;
  for (eth_phy_idb_type *p = eth_db_idb_get_first(&ctx_, nullptr, &it); p != nullptr; p = eth_db_idb_get_next(&it))
    order.push_back(p->ifh);
  EXPECT_EQ((std::vector<uint32_t>{0x10, 0x20, 0x30, 0xf0000000u}), order);
  EXPECT_EQ(other, eth_db_idb_get_first(&ctx_, other, &it)) << "a start record";
  EXPECT_EQ(0x30u, eth_db_idb_get_next(&it)->ifh);

  // The walk visits every type-1 record even when the callback answers 1.
  std::vector<uint32_t> walked;
  // The callback's 1 neither stops the walk nor becomes its result, which stays 0.
  EXPECT_EQ(0, eth_db_walk_phy_idbs(
                   &ctx_,
                   [](eth_phy_idb_type *p, void *u) {
                     static_cast<std::vector<uint32_t> *>(u)->push_back(p->ifh);
                     return 1;
                   },
                   &walked));
  // 0x20 is absent because its type is still 2.
  EXPECT_EQ((std::vector<uint32_t>{0x10, 0x30, 0xf0000000u}), walked);

  // A delete walk whose callback deletes what it is given visits each type-1 record once.
  other->idb_type = 1;
  ctx_.esb_rebuild = 0;
  struct del {
    eth_stats_ctx_t *ctx;
    std::vector<uint32_t> seen;
  } d{&ctx_, {}};
  eth_db_delete_walk_phy_idbs(
      &ctx_,
      [](eth_phy_idb_type *p, void *u) {
        auto *dd = static_cast<del *>(u);
        // The handle is noted before the delete, since the record must not be touched afterwards.
        dd->seen.push_back(p->ifh);
        eth_db_phy_idb_delete(dd->ctx, p);
        return 0;
      },
      &d);
  EXPECT_EQ((std::vector<uint32_t>{0x10, 0x20, 0x30, 0xf0000000u}), d.seen);
  EXPECT_EQ(nullptr, ctx_.phy_idb_tree);
  // Four deletes leave 1, so this is a flag and not a count.
  EXPECT_EQ(1u, ctx_.esb_rebuild);
}

using PhyIdbDeathTest = PhyIdb;

TEST_F(PhyIdbDeathTest, TheLibrarysOwnInvariantsEndTheProcess) {
  // In this style each death statement runs in a child that executes the test again from its
  // start, instead of continuing from a bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  osag_mutex_type lock;
  ASSERT_EQ(0, vether_stats_lock_init(&lock));
  EXPECT_DEATH(
      {
        vether_stats_lock(&lock);
        vether_stats_lock(&lock);
      },
      "vether_stats_db: assertion \"rc == EOK\" failed");
  // The locking above happened in the child only, so here the mutex is free and unlocking it is
  // what fails.
  EXPECT_DEATH(vether_stats_unlock(&lock), "assertion \"rc == EOK\" failed");
  // This record was never inserted, so the delete finds no node for handle 5 in the empty tree.
  eth_phy_idb_type stranger{};
  stranger.ifh = 5;
  EXPECT_DEATH(eth_db_phy_idb_delete(&ctx_, &stranger), "assertion \"delnode != NULL\" failed");
}

class StatsLock : public PortstatsTest {};

// A thread that ends holding the lock leaves it to the next caller, who takes it through owner-died; the mutex is
// the same one and goes on working.
TEST_F(StatsLock, AHolderThatDiedLeavesTheLockToTheNextCaller) {
  osag_mutex_type lock;
  ASSERT_EQ(0, vether_stats_lock_init(&lock));
  // The join guarantees that the holder has ended before the next lock call.
  std::thread([&] { EXPECT_EQ(0, vether_stats_lock(&lock)); }).join();
  EXPECT_EQ(0, vether_stats_lock(&lock));
  EXPECT_TRUE(printed("stats lock holder died, recovering: " + std::string([&] {
                        char b[32];
                        snprintf(b, sizeof b, "%p", static_cast<void *>(&lock));
                        return std::string(b);
                      }())));
  vether_stats_unlock(&lock);
  // A robust mutex unlocked without being marked consistent can never be locked again, so this
  // second round shows that the recovery repaired it.
  EXPECT_EQ(0, vether_stats_lock(&lock));
  vether_stats_unlock(&lock);
}

// The same through a process: a process-shared copy of the lock, its holder killed.
TEST_F(StatsLock, AHolderProcessKilledLeavesTheLockToTheNextCaller) {
  // The mapping is shared so that parent and child use one mutex after the fork; private memory
  // would give the child its own copy.
  auto *lock = static_cast<osag_mutex_type *>(
      mmap(nullptr, sizeof(osag_mutex_type), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(MAP_FAILED, static_cast<void *>(lock));
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
  // Without the robust attribute the parent would block forever on a mutex whose owner is dead.
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  ASSERT_EQ(0, pthread_mutex_init(&lock->mutex, &attr));
  pthread_mutexattr_destroy(&attr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    pthread_mutex_lock(&lock->mutex);
    // SIGKILL cannot be caught, so nothing in the child gets to release the mutex.
    raise(SIGKILL);
    _exit(1);
  }
  int status = 0;
  // Waiting for the child first ensures that the parent meets a dead owner, not a live one.
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(0, vether_stats_lock(lock));
  vether_stats_unlock(lock);
  EXPECT_EQ(0, vether_stats_lock(lock)) << "consistent again, not destroyed";
  vether_stats_unlock(lock);
  pthread_mutex_destroy(&lock->mutex);
  munmap(lock, sizeof(osag_mutex_type));
}

// The monitor hears of a wait only when the lock was busy.
TEST_F(StatsLock, TheMonitorIsToldOnlyOfAContendedWait) {
  osag_mutex_type lock;
  ASSERT_EQ(0, vether_stats_lock_init(&lock));
  hostos_ptd_log_clear();
  ASSERT_EQ(0, vether_stats_lock(&lock));
  EXPECT_EQ(0u, hostos_ptd_log(nullptr, 0));
  std::atomic<bool> waiting{false};
  std::thread other([&] {
    // This is set before the lock call, so it does not prove that the thread is blocked; the main
    // thread therefore also polls for an open wait. That poll is bounded, and if it runs out the
    // record count below fails instead of the test hanging.
    waiting = true;
    EXPECT_EQ(0, vether_stats_lock(&lock));
    vether_stats_unlock(&lock);
  });
  while (!waiting) std::this_thread::yield();
  // Released once the other thread announced its wait.
  for (int i = 0; i < 100000 && hostos_ptd_open_blocks() == 0; i++) std::this_thread::yield();
  vether_stats_unlock(&lock);
  other.join();
  hostos_ptd_record recs[4];
  // One contended wait leaves a pair of records, one set and one unset.
  ASSERT_EQ(2u, hostos_ptd_log(recs, 4));
  EXPECT_EQ(HOSTOS_PTD_MUTEX_SET, recs[0].kind);
  EXPECT_STREQ("vether_stats_lock", recs[0].fn);
  EXPECT_EQ(454, recs[0].line);
  EXPECT_EQ(&lock.mutex, recs[0].object);
  EXPECT_EQ(HOSTOS_PTD_MUTEX_UNSET, recs[1].kind);
  EXPECT_EQ(0, hostos_ptd_unbalanced());
}

}  // namespace
