// Shared-memory windows: fixed placement across processes with raw pointers inside, loud collisions, the
// allocator, the cross-process lock, reset, and the faults callers' integrity checks must survive.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hostos/ltrace/ltrace.h"
#include "shm_fixture.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char *kWin = "hostos_test_a";
constexpr const char *kText = "written by the first life";

// Lives in the window's heap and links by raw pointer. That works in another process only because
// the window is mapped at the same address there.
struct Node {
  uint64_t value;
  Node *next;
};
// The caller's header at the start of the window's user area. A new window has it zeroed, so head
// starts as an empty list and stored_id as 0.
struct Root {
  uint32_t stored_id;
  uint32_t pad;
  Node *head;
  char text[32];
};

// Service header fields, by offset from the window's base.
constexpr size_t kOffMagic = 0, kOffVersion = 4, kOffId = 8, kOffGen = 12, kOffBase = 16, kOffSize = 24,
                 kOffUserOff = 32, kOffUserSize = 40, kOffHeapOff = 48, kOffHeapEnd = 56, kOffFreeHead = 64,
                 kOffName = 72;
// The two locks after the name: the user lock, then the heap lock; in each, the word naming the holder comes first
// and the kind word 16 bytes in.
constexpr size_t kOffUserLock = 104, kOffHeapLock = 144, kLockKind = 16;

// rc is 0 or an error number returned directly, not through errno. The other two keep null and 0
// when the window was not opened.
struct Opened {
  int rc;
  void *hdr;
  uint32_t id;
};

// Looks up the table's base and size first and hands the same values to the open, which refuses
// any others. An unknown name ends at the lookup with its error, and the open is not tried.
Opened open_win(const char *name, size_t header_size) {
  Opened o{-1, nullptr, 0};
  void *base = nullptr;
  size_t max = 0;
  o.rc = shmwin_platform_info(name, &base, &max);
  if (o.rc == 0) o.rc = shmwin_open_win(name, SHMWIN_OPT_SHARED, base, max, header_size, &o.hdr, &o.id);
  return o;
}

// Tests subtract this from a pointer to get the offset that shmwin_ctl_poke takes, which also
// works while the window is closed.
char *base_of(const char *name) {
  void *b = nullptr;
  shmwin_platform_info(name, &b, nullptr);
  return static_cast<char *>(b);
}

// The range is half open: the base belongs to the window, base + n does not. The name must be in
// the table, because b and n have no value until the lookup sets them.
bool in_window(const void *p, const char *name) {
  void *b;
  size_t n;
  shmwin_platform_info(name, &b, &n);
  return p >= b && static_cast<const char *>(p) < static_cast<char *>(b) + n;
}

class ShmwinTest : public ShmFixture {};

TEST_F(ShmwinTest, TableGivesEveryWindowItsOwnSlot) {
  std::map<uint64_t, uint64_t> ranges;
  for (const char *name :
       {"dpa_qosea_shm", "ether_stats", "l2fib_brg_shm", "hostos_test_a", "hostos_test_b", "hostos_test_small"}) {
    void *base = nullptr;
    size_t max = 0;
    ASSERT_EQ(shmwin_platform_info(name, &base, &max), 0) << name;
    // Bases that are multiples of 1 GiB, sizes of at most 1 GiB and six different bases together
    // mean that no two windows can overlap. The map is keyed by base, so a shared one would leave
    // fewer than six entries.
    EXPECT_EQ(reinterpret_cast<uint64_t>(base) % (1ULL << 30), 0u) << name;
    EXPECT_GT(max, 0u);
    EXPECT_LE(max, 1ULL << 30) << name << " must fit its slot";
    ranges[reinterpret_cast<uint64_t>(base)] = max;
  }
  EXPECT_EQ(ranges.size(), 6u) << "two windows share a base";
  EXPECT_EQ(shmwin_platform_info("dpa_qosea_shm", nullptr, nullptr), 0);
  EXPECT_EQ(shmwin_platform_info("no_such_window", nullptr, nullptr), ENOENT);
  EXPECT_EQ(shmwin_platform_info(nullptr, nullptr, nullptr), EINVAL);
}

TEST_F(ShmwinTest, FirstOpenCreatesAZeroedHeaderAtTheFixedAddress) {
  Opened o = open_win("dpa_qosea_shm", 328);
  ASSERT_EQ(o.rc, 0);
  EXPECT_TRUE(in_window(o.hdr, "dpa_qosea_shm"));
  std::vector<unsigned char> zero(328, 0);
  EXPECT_EQ(memcmp(o.hdr, zero.data(), zero.size()), 0);
  // Same window, same id and header on a second open in this process and after a full close.
  Opened again = open_win("dpa_qosea_shm", 328);
  ASSERT_EQ(again.rc, 0);
  EXPECT_EQ(again.hdr, o.hdr);
  EXPECT_EQ(again.id, o.id);
  // Opens are counted: two opens take two closes, and the third close finds nothing open. The
  // header address and id after that still match, since they belong to the window and not to one
  // mapping of it.
  EXPECT_EQ(shmwin_close(o.id, 0), 0);
  EXPECT_EQ(shmwin_close(o.id, 0), 0);
  EXPECT_EQ(shmwin_close(o.id, 0), ENOENT);
  Opened later = open_win("dpa_qosea_shm", 328);
  ASSERT_EQ(later.rc, 0);
  EXPECT_EQ(later.hdr, o.hdr);
  EXPECT_EQ(later.id, o.id);
  // Ids differ between windows.
  Opened other = open_win("ether_stats", 24);
  ASSERT_EQ(other.rc, 0);
  EXPECT_NE(other.id, o.id);
  // The five-argument form of the callers that only read a window.
  void *base;
  size_t max;
  ASSERT_EQ(shmwin_platform_info("l2fib_brg_shm", &base, &max), 0);
  EXPECT_EQ(shmwin_open_win("l2fib_brg_shm", 16, base, max, 584, nullptr, nullptr), 0);
}

// Second life of the process: the window is where the first left it, pointers and all.
LC_CHILD(reattach_window) {
  // Each step ends with its own exit code from 10 to 19, so the value the parent's check prints
  // tells which one failed. The parent passes the header's address and the id as decimal text.
  void *base = nullptr;
  size_t max = 0;
  if (shmwin_platform_info(kWin, &base, &max) != 0) return 10;
  void *hdr = nullptr;
  uint32_t id = 0;
  if (shmwin_open_persist(kWin, 0, base, max, sizeof(Root), &hdr, &id) != 0) return 11;
  if (std::to_string(reinterpret_cast<uintptr_t>(hdr)) != args.at(0)) return 12;
  if (std::to_string(id) != args.at(1)) return 13;
  auto *root = static_cast<Root *>(hdr);
  if (root->stored_id != id) return 14;
  if (strcmp(root->text, kText) != 0) return 15;
  uint64_t sum = 0;
  int n = 0;
  // The pointer is tested against the window before it is followed, and the bound on n ends a list
  // that loops, so a bad link gives code 16 and not a crash or a hang.
  for (Node *p = root->head; p; p = p->next, ++n) {
    if (!in_window(p, kWin) || n > 3) return 16;
    sum += p->value;
  }
  if (n != 3 || sum != 6) return 17;
  void *mem = nullptr;
  if (shmwin_malloc(id, sizeof(Node), &mem) != 0) return 18;
  // The new node goes in front of the old list, so the parent must read 40, 1, 2, 3 afterwards.
  // Both the node and the link to it are in the window, not in this process's own memory.
  root->head = new (mem) Node{40, root->head};
  return shmwin_close(id, 0) == 0 ? 0 : 19;
}

TEST_F(ShmwinTest, ASecondProcessReattachesAtTheSameAddressAndFollowsStoredPointers) {
  Opened o = open_win(kWin, sizeof(Root));
  ASSERT_EQ(o.rc, 0);
  auto *root = static_cast<Root *>(o.hdr);
  root->stored_id = o.id;
  snprintf(root->text, sizeof root->text, "%s", kText);
  // Each node is pushed at the front, so adding 3, 2, 1 leaves the list reading 1, 2, 3, with the
  // sum 6 that the child checks.
  for (uint64_t v : {3, 2, 1}) {
    void *mem = nullptr;
    ASSERT_EQ(shmwin_malloc(o.id, sizeof(Node), &mem), 0);
    root->head = new (mem) Node{v, root->head};
  }
  ASSERT_EQ(shmwin_close(o.id, 0), 0);  // unmapped here: the child cannot be reading our mapping

  EXPECT_EQ(
      lctest::run_child("reattach_window", {std::to_string(reinterpret_cast<uintptr_t>(o.hdr)), std::to_string(o.id)}),
      0);

  Opened back = open_win(kWin, sizeof(Root));
  ASSERT_EQ(back.rc, 0);
  root = static_cast<Root *>(back.hdr);
  std::vector<uint64_t> values;
  for (Node *p = root->head; p; p = p->next) values.push_back(p->value);
  EXPECT_EQ(values, (std::vector<uint64_t>{40, 1, 2, 3})) << "the child's allocation and link are ours now";
  shmwin_heap_info info;
  // Three blocks come from this process and one from the child, so the heap's bookkeeping must
  // have carried over as well as the data.
  ASSERT_EQ(shmwin_ctl_heap_check(back.id, &info), 0);
  EXPECT_EQ(info.used_blocks, 4u);
}

TEST_F(ShmwinTest, ATakenAddressFailsLoudlyAndNothingIsMappedOverIt) {
  void *base;
  size_t max;
  ASSERT_EQ(shmwin_platform_info("hostos_test_b", &base, &max), 0);
  const long page = sysconf(_SC_PAGESIZE);
  // An obstacle of one page is placed at the first page, in the middle and at the last page. An
  // open that tested only the base address would miss the other two.
  for (size_t off : {size_t{0}, max / 2, max - page}) {
    SCOPED_TRACE(off);
    char *want = static_cast<char *>(base) + off;
    // MAP_FIXED_NOREPLACE puts the page exactly at the wanted address or fails. It never replaces
    // an existing mapping, so the test cannot damage anything of its own here.
    void *p = mmap(want, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    ASSERT_EQ(p, want);
    memset(p, 0xa5, page);
    testing::internal::CaptureStderr();
    // The outputs start with values the service would not produce, 1 and 77, so that a write to
    // them by the failed open can be seen. The 0xa5 pattern does the same for the page.
    void *hdr = reinterpret_cast<void *>(1);
    uint32_t id = 77;
    int rc = shmwin_open_win("hostos_test_b", 0, base, max, 64, &hdr, &id);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, EEXIST);
    EXPECT_THAT(err, HasSubstr("hostos_test_b"));
    EXPECT_THAT(err, HasSubstr("already in use"));
    EXPECT_EQ(hdr, reinterpret_cast<void *>(1));
    EXPECT_EQ(id, 77u);
    for (long i = 0; i < page; ++i) ASSERT_EQ(static_cast<unsigned char *>(p)[i], 0xa5);
    ASSERT_EQ(munmap(p, page), 0);
  }
  Opened o = open_win("hostos_test_b", 64);
  EXPECT_EQ(o.rc, 0) << "the range is free again";
}

TEST_F(ShmwinTest, OpenArgumentsMustMatchTheTable) {
  void *base;
  size_t max;
  ASSERT_EQ(shmwin_platform_info(kWin, &base, &max), 0);
  // Each call has one argument wrong and the rest right, so the refusal can only come from that
  // one. The base is moved by a whole 4096 bytes, which keeps it aligned to a 4 KiB page.
  char *wrong_base = static_cast<char *>(base) + 4096;
  EXPECT_EQ(shmwin_open_win(kWin, 0, wrong_base, max, 64, nullptr, nullptr), EINVAL);
  EXPECT_EQ(shmwin_open_win(kWin, 0, base, max + 1, 64, nullptr, nullptr), EINVAL);
  EXPECT_EQ(shmwin_open_win(kWin, 0x1, base, max, 64, nullptr, nullptr), EINVAL);
  EXPECT_EQ(shmwin_open_win(kWin, 0, base, max, max, nullptr, nullptr), EINVAL) << "header larger than the window";
  EXPECT_EQ(shmwin_open_win("not_in_table", 0, base, max, 64, nullptr, nullptr), ENOENT);
  EXPECT_EQ(shmwin_open_win(nullptr, 0, base, max, 64, nullptr, nullptr), EINVAL);
  // base null and size 0 mean the table's values
  uint32_t id;
  ASSERT_EQ(shmwin_open_win(kWin, 0, nullptr, 0, 64, nullptr, &id), 0);
  EXPECT_EQ(shmwin_open_win(kWin, 0, nullptr, 0, 65, nullptr, nullptr), EINVAL) << "header size is fixed";
  // With the window closed, the next open has no live mapping to compare with and must read the
  // header size 64 from the file to refuse 65.
  ASSERT_EQ(shmwin_close(id, 0), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(shmwin_open_win(kWin, 0, nullptr, 0, 65, nullptr, nullptr), EINVAL) << "also from the stored header";
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("header size"));
}

TEST_F(ShmwinTest, AllocatorReusesFreedBlocksAndMergesNeighbours) {
  Opened o = open_win(kWin, 64);
  ASSERT_EQ(o.rc, 0);
  shmwin_heap_info fresh;
  ASSERT_EQ(shmwin_ctl_heap_check(o.id, &fresh), 0);
  EXPECT_EQ(fresh.free_blocks, 1u);
  // In a fresh heap one free block covers everything. largest_free counts the block with its tags,
  // which is why it can equal heap_bytes, and the last lines of the test expect the same state
  // again.
  EXPECT_EQ(fresh.largest_free, fresh.heap_bytes);

  void *a, *b, *c;
  ASSERT_EQ(shmwin_malloc(o.id, 100, &a), 0);
  ASSERT_EQ(shmwin_malloc(o.id, 100, &b), 0);
  ASSERT_EQ(shmwin_malloc(o.id, 100, &c), 0);
  for (void *p : {a, b, c}) {
    EXPECT_TRUE(in_window(p, kWin));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    EXPECT_GT(static_cast<char *>(p), static_cast<char *>(o.hdr) + 64) << "blocks start after the header";
  }
  EXPECT_GE(static_cast<char *>(b) - static_cast<char *>(a), 100);
  EXPECT_GE(static_cast<char *>(c) - static_cast<char *>(b), 100);

  ASSERT_EQ(shmwin_free(b), 0);
  void *again;
  // Asking for 90 bytes fits the hole left by the 100-byte block. The large free rest of the heap
  // would serve too, so getting b's address back shows that the freed block is preferred.
  ASSERT_EQ(shmwin_malloc(o.id, 90, &again), 0);
  EXPECT_EQ(again, b) << "a freed block is found again";
  // Freed in the order middle, first, last: freeing a joins it with the hole behind it, and
  // freeing c joins the hole before it with the free rest after it. One block is left only if
  // merging works in both directions.
  ASSERT_EQ(shmwin_free(again), 0);
  ASSERT_EQ(shmwin_free(a), 0);
  ASSERT_EQ(shmwin_free(c), 0);
  shmwin_heap_info after;
  ASSERT_EQ(shmwin_ctl_heap_check(o.id, &after), 0);
  EXPECT_EQ(after.used_blocks, 0u);
  EXPECT_EQ(after.free_blocks, 1u) << "neighbours merged back into one block";
  EXPECT_EQ(after.largest_free, after.heap_bytes);
}

TEST_F(ShmwinTest, AllocatorRefusesBadRequestsAndBadFrees) {
  Opened o = open_win(kWin, 64);
  ASSERT_EQ(o.rc, 0);
  void *p = nullptr;
  EXPECT_EQ(shmwin_malloc(o.id, 0, &p), EINVAL);
  EXPECT_EQ(shmwin_malloc(o.id, 16, nullptr), EINVAL);
  EXPECT_EQ(shmwin_malloc(o.id + 1, 16, &p), ENOENT);
  // Rounding such sizes up would wrap around: SIZE_MAX - 8 + 15 is 6 in 64 bits, which rounds down
  // to 0. The request must be refused before that sum can turn it into a tiny block.
  EXPECT_EQ(shmwin_malloc(o.id, SIZE_MAX, &p), ENOMEM);
  EXPECT_EQ(shmwin_malloc(o.id, SIZE_MAX - 8, &p), ENOMEM);

  ASSERT_EQ(shmwin_malloc(o.id, 64, &p), 0);
  int local = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(shmwin_free(nullptr), EINVAL);
  EXPECT_EQ(shmwin_free(&local), EINVAL) << "not in any window";
  // 16 bytes into the 64-byte payload is still aligned to 16, so alignment alone cannot reject
  // this pointer. The service has to see that no block starts there.
  EXPECT_EQ(shmwin_free(static_cast<char *>(p) + 16), EINVAL) << "inside a block";
  EXPECT_EQ(shmwin_free(o.hdr), EINVAL) << "the header is not a block";
  EXPECT_EQ(shmwin_free(p), 0);
  EXPECT_EQ(shmwin_free(p), EINVAL) << "double free";
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(shmwin_ctl_heap_check(o.id, nullptr), 0) << "refused frees left the heap intact";
}

TEST_F(ShmwinTest, ExhaustionFailsCleanlyAndFreeingRestoresRoom) {
  Opened o = open_win("hostos_test_small", 32);
  ASSERT_EQ(o.rc, 0);
  std::vector<void *> blocks;
  void *p;
  int rc;
  // A 1000-byte request becomes 1008 bytes of payload and 32 of tags, 1040 in all, and 65536 /
  // 1040 is about 63. The limit of 100 stops the loop if the allocator never reports that it is
  // full.
  while ((rc = shmwin_malloc(o.id, 1000, &p)) == 0) {
    memset(p, 0x5c, 1000);
    blocks.push_back(p);
    ASSERT_LT(blocks.size(), 100u);
  }
  EXPECT_EQ(rc, ENOMEM);
  EXPECT_GE(blocks.size(), 60u) << "64 KiB holds about 63 blocks of 1 KiB";
  EXPECT_EQ(std::set<void *>(blocks.begin(), blocks.end()).size(), blocks.size());
  for (void *b : blocks) ASSERT_EQ(shmwin_free(b), 0);
  shmwin_heap_info info;
  ASSERT_EQ(shmwin_ctl_heap_check(o.id, &info), 0);
  // The 32 bytes taken off are the block's two 16-byte tags, so this request uses the heap to its
  // last byte and succeeds only if every freed block was merged.
  EXPECT_EQ(shmwin_malloc(o.id, info.heap_bytes - 32, &p), 0) << "the whole heap is one block again";
}

TEST_F(ShmwinTest, RandomAllocationsNeverOverlap) {
  Opened o = open_win(kWin, 64);
  ASSERT_EQ(o.rc, 0);
  // A fixed seed repeats the same sequence on each run of a build, so a failure at some step can
  // be reproduced.
  std::mt19937 rng(12345);
  struct Live {
    unsigned char *p;
    size_t n;
    unsigned char fill;
  };
  std::vector<Live> live;
  for (int step = 0; step < 4000; ++step) {
    // A little over half of the steps allocate, so the number of live blocks tends to grow while
    // frees keep opening holes between them.
    bool alloc = live.empty() || rng() % 100 < 55;
    if (alloc) {
      // About one request in eight can be as large as 20000 bytes and the others stay at 300 or
      // less, which mixes large and small holes.
      size_t n = 1 + rng() % (rng() % 8 == 0 ? 20000 : 300);
      void *p;
      int rc = shmwin_malloc(o.id, n, &p);
      if (rc == ENOMEM) continue;
      ASSERT_EQ(rc, 0);
      // The fill is the step number modulo 256, so blocks made near each other in time carry
      // different bytes, and an overlap shows up when either one is read back.
      auto fill = static_cast<unsigned char>(step);
      memset(p, fill, n);
      live.push_back({static_cast<unsigned char *>(p), n, fill});
    } else {
      size_t i = rng() % live.size();
      // The content is compared before the free, because from then on the block belongs to the
      // allocator, which may write into it.
      for (size_t k = 0; k < live[i].n; ++k) ASSERT_EQ(live[i].p[k], live[i].fill) << "block overwritten";
      ASSERT_EQ(shmwin_free(live[i].p), 0);
      live[i] = live.back();
      live.pop_back();
    }
    // The byte comparison covers only payloads. This walk checks the tags between them, which a
    // block's owner never looks at.
    if (step % 500 == 0) {
      ASSERT_EQ(shmwin_ctl_heap_check(o.id, nullptr), 0) << "step " << step;
    }
  }
  for (auto &l : live) {
    for (size_t k = 0; k < l.n; ++k) ASSERT_EQ(l.p[k], l.fill);
    ASSERT_EQ(shmwin_free(l.p), 0);
  }
  shmwin_heap_info info;
  ASSERT_EQ(shmwin_ctl_heap_check(o.id, &info), 0);
  EXPECT_EQ(info.free_blocks, 1u);
}

// Exit code 1 means the lock was held elsewhere and 0 that it was free. In the second case it is
// given back, so the probe leaves the lock as it found it.
LC_CHILD(trylock_window) {
  Opened o = open_win(kWin, 64);
  if (o.rc != 0) return 10;
  int rc = shmwin_ctl_trylock(o.id);
  if (rc == 0) shmwin_unlock(o.id);
  return rc == EBUSY ? 1 : rc == 0 ? 0 : 11;
}

LC_CHILD(die_holding_lock) {
  Opened o = open_win(kWin, 64);
  if (o.rc != 0 || shmwin_lock(o.id) != 0) return 10;
  return 0;  // exits with the lock held
}

TEST_F(ShmwinTest, LockExcludesOtherProcessesAndSurvivesADeadHolder) {
  Opened o = open_win(kWin, 64);
  ASSERT_EQ(o.rc, 0);
  // The lock does not nest: a second take by the same thread returns EDEADLK at once and does not
  // wait, and an unlock without holding it returns EPERM.
  ASSERT_EQ(shmwin_lock(o.id), 0);
  EXPECT_EQ(shmwin_lock(o.id), EDEADLK);
  EXPECT_EQ(lctest::run_child("trylock_window"), 1) << "another process sees the lock held";
  ASSERT_EQ(shmwin_unlock(o.id), 0);
  EXPECT_EQ(shmwin_unlock(o.id), EPERM);
  EXPECT_EQ(lctest::run_child("trylock_window"), 0);

  // This process keeps the window open throughout, so the dead child's name is still in the shared
  // lock word when the next lock call meets it.
  EXPECT_EQ(lctest::run_child("die_holding_lock"), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(shmwin_lock(o.id), 0) << "the dead holder's lock is taken over";
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("died"));
  EXPECT_EQ(shmwin_unlock(o.id), 0);
  EXPECT_EQ(shmwin_ctl_trylock(o.id), 0) << "and works normally afterwards";
  EXPECT_EQ(shmwin_unlock(o.id), 0);
  EXPECT_EQ(shmwin_lock(o.id + 1), ENOENT);
}

// Writes a 32-bit lock word into a window's file (and so into a live mapping of it), byte by byte.
void poke_word(size_t off, uint32_t value) {
  // The lowest byte goes first, as a little-endian machine stores the word: 0x600 is written as 00
  // 06 00 00.
  for (size_t i = 0; i < 4; ++i) ASSERT_EQ(shmwin_ctl_poke(kWin, off + i, (uint8_t)(value >> (8 * i))), 0);
}

// A thread of this process that stays alive, never touching the lock, until the object goes.
struct IdleThread {
  std::atomic<pid_t> tid{0};
  std::atomic<bool> stop{false};
  // This member must stay last. Members are built in declaration order and the thread uses tid and
  // stop as soon as it starts.
  std::thread t{[this] {
    tid = gettid();
    while (!stop) usleep(1000);
  }};
  // Waits until the thread has published its id, since 0 means it has not run yet.
  pid_t id() {
    while (tid == 0) usleep(1000);
    return tid;
  }
  // stop is set before the join, otherwise the loop would not end and the join would wait forever.
  ~IdleThread() {
    stop = true;
    t.join();
  }
};

// The child is reaped before its number is returned. Until then it would remain as a zombie, and
// the number would still name an existing process.
pid_t exited_process() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

// A lock word no lock can have written (a stray write, a crash mid-copy) names no holder that will ever release it:
// waiting for it would hang every later start. It is refused as damage, by the lock (or the heap call that takes it)
// after one wait and by the next open at once.
TEST_F(ShmwinTest, ALockWordNoHolderCanHaveWrittenIsDamageNotAWait) {
  IdleThread idle;
  // The value is a function and not a number, so the process or thread it names is looked up when
  // its case runs. heap_call_reason stays null in the user lock's rows, where it is not read.
  struct Case {
    const char *what;
    size_t off;
    std::function<uint32_t()> value;
    const char *refusal;
    const char *heap_call_reason = nullptr;  // what a heap call reports while the window is open
  };
  const Case cases[] = {
      {"a process that has exited", kOffUserLock, [] { return (uint32_t)exited_process(); }, "lock damaged"},
      {"a live process without the window", kOffUserLock, [] { return (uint32_t)getppid(); }, "lock damaged"},
      {"this thread, which never took it", kOffUserLock, [] { return (uint32_t)gettid(); }, "lock damaged"},
      {"another thread here that never took it", kOffUserLock, [&] { return (uint32_t)idle.id(); },
       "lock damaged"},
      {"the fuzzed byte: thread 0x600", kOffUserLock, [] { return 0x600u; }, "lock damaged"},
      {"a kind no lock has", kOffUserLock + kLockKind, [] { return 0x7fu; }, "lock damaged (kind"},
      {"the heap lock naming an exited process", kOffHeapLock, [] { return (uint32_t)exited_process(); },
       "heap lock damaged", "no live user of the window"},
      // Only a heap call takes the heap lock: a thread here outside one holds it for nobody (an open waited 2 s).
      {"the heap lock naming another thread here, in no heap call", kOffHeapLock, [&] { return (uint32_t)idle.id(); },
       "heap lock damaged", "neither holds nor waits for it"},
      {"the heap lock naming this thread, in no heap call", kOffHeapLock, [] { return (uint32_t)gettid(); },
       "heap lock damaged", "word names this thread, which does not hold it"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const uint32_t value = c.value();
    // 0x600 is 6 * 256 = 1536. If this process happens to have a thread with that number, the word
    // would name a real thread and the case would test something else.
    if (value == 0x600u && access("/proc/self/task/1536", F_OK) == 0) continue;  // a thread here: covered above
    Opened o = open_win(kWin, 64);
    ASSERT_EQ(o.rc, 0);
    poke_word(c.off, value);
    testing::internal::CaptureStderr();
    // The two locks are reached by different calls: shmwin_lock takes the user lock, and an
    // allocation takes the heap lock inside the service. The poke went into the live mapping, so
    // both meet the damage at once.
    if (c.off == kOffHeapLock) {
      void *p = nullptr;
      EXPECT_EQ(shmwin_malloc(o.id, 64, &p), EINVAL) << "damage found while the window is open";
      EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr(c.heap_call_reason));
    } else {
      EXPECT_EQ(shmwin_lock(o.id), EINVAL) << "damage found while the window is open";
      EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr(c.refusal));
      EXPECT_THAT(shmwin_last_refusal(), HasSubstr(c.refusal));
    }
    ASSERT_EQ(shmwin_close(o.id, 0), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(open_win(kWin, 64).rc, EINVAL) << "and by the next open, which maps the file anew";
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr(c.refusal));
    EXPECT_THAT(shmwin_last_refusal(), HasSubstr(c.refusal));
    // The damaged file is still there after the refusal, so it is removed to give the next case a
    // new window.
    ASSERT_EQ(shmwin_ctl_remove(kWin), 0);
  }
}

// A holder in another process: a fork of this one takes the lock, says so, and lets go when told.
class ForkedHolder {
 public:
  // Only the parent returns from this constructor. The child reports 'L' on the first pipe once it
  // has the lock, then blocks on the second until told to let go, and ends with _exit so that it
  // never runs the rest of the test.
  explicit ForkedHolder(uint32_t id) {
    if (pipe(up_) != 0 || pipe(down_) != 0) return;
    pid_ = fork();
    if (pid_ != 0) return;
    char b = shmwin_lock(id) == 0 ? 'L' : 'x';
    if (write(up_[1], &b, 1) != 1 || read(down_[0], &b, 1) != 1) _exit(2);
    _exit(shmwin_unlock(id) == 0 ? 0 : 3);
  }
  // Blocks until the child has reported, which makes the lock surely held when this returns true.
  // It uses up the child's only byte, so call it once. A failed pipe or fork leaves pid_ negative
  // and gives false without reading.
  bool holding() {
    char b = 0;
    return pid_ > 0 && read(up_[0], &b, 1) == 1 && b == 'L';
  }
  // Returns the child's exit code: 0 after a good unlock, 3 if the unlock failed, -1 if the child
  // did not exit normally. pid_ becomes 0 so that the destructor does not signal a number that is
  // already reaped.
  int release() {
    int status = -1;
    if (write(down_[1], "u", 1) != 1) return -1;
    waitpid(pid_, &status, 0);
    pid_ = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  ~ForkedHolder() {
    // Closing the pipes would not end a waiting child: it has its own copy of the write end and
    // would never see the end of the stream. It has to be killed and reaped.
    if (pid_ > 0) kill(pid_, SIGKILL), waitpid(pid_, nullptr, 0);
    for (int fd : {up_[0], up_[1], down_[0], down_[1]}) close(fd);
  }

 private:
  pid_t pid_ = -1;
  int up_[2] = {-1, -1}, down_[2] = {-1, -1};
};

// A rightful holder is never cut short: a waiter waits through many of its checks until the holder lets go, and a
// new process opens the window meanwhile.
TEST_F(ShmwinTest, ALiveHolderKeepsTheLockAsLongAsItHoldsIt) {
  Opened o = open_win(kWin, 64);
  ASSERT_EQ(o.rc, 0);
  for (bool other_process : {true, false}) {
    SCOPED_TRACE(other_process ? "held by another process" : "held by another thread of this process");
    std::unique_ptr<ForkedHolder> child;
    if (other_process) {
      child = std::make_unique<ForkedHolder>(o.id);
      ASSERT_TRUE(child->holding());
    } else {
      ASSERT_EQ(shmwin_lock(o.id), 0);
    }
    EXPECT_EQ(lctest::run_child("trylock_window"), 1) << "a new process opens it and finds it held";
    // -1 stands for a lock call that has not returned. Any other value before the release means
    // that the waiter got the lock or was refused while the holder still had it.
    std::atomic<int> got{-1};
    std::thread waiter([&] {
      got = shmwin_lock(o.id);
      if (got == 0) shmwin_unlock(o.id);
    });
    usleep(800 * 1000);  // several of the waiter's checks of the holder
    EXPECT_EQ(got.load(), -1) << "the waiter still waits";
    // The release has to come before the join, since the waiter cannot finish until the holder
    // lets go.
    if (other_process) {
      EXPECT_EQ(child->release(), 0);
    } else {
      EXPECT_EQ(shmwin_unlock(o.id), 0);
    }
    waiter.join();
    EXPECT_EQ(got.load(), 0) << "and takes the lock once the holder lets go";
  }
  EXPECT_EQ(shmwin_ctl_trylock(o.id), 0);
  EXPECT_EQ(shmwin_unlock(o.id), 0);
}

// A forked child names its own threads as the lock's takers, whatever the parent's thread called itself before the
// fork: the child's other threads find its holder rightful and wait for it.
TEST_F(ShmwinTest, AForkedChildsHolderIsRightfulToItsOtherThreads) {
  Opened o = open_win(kWin, 64);
  ASSERT_EQ(o.rc, 0);
  ASSERT_EQ(shmwin_lock(o.id), 0);  // this thread has named itself once
  ASSERT_EQ(shmwin_unlock(o.id), 0);
  const pid_t pid = fork();
  // Only the thread that called fork exists in the child, so the waiter is started afresh here.
  // The child leaves through _exit, without going on into the test framework's own run.
  if (pid == 0) {
    if (shmwin_lock(o.id) != 0) _exit(2);
    std::atomic<int> got{-1};
    std::thread waiter([&] {
      got = shmwin_lock(o.id);
      if (got == 0) shmwin_unlock(o.id);
    });
    usleep(350 * 1000);  // several of the waiter's checks of the holder
    // Read while the lock is still held. After the unlock the waiter may finish at any moment, and
    // the value would no longer tell whether it had waited.
    const int early = got.load();
    const int unlocked = shmwin_unlock(o.id);
    waiter.join();
    // The codes are tested in the order of events, so the first thing that went wrong is the one
    // reported: 3 for an early return, 4 for the unlock, 5 for the waiter's own lock.
    _exit(early != -1 ? 3 : unlocked != 0 ? 4 : got != 0 ? 5 : 0);
  }
  ASSERT_GT(pid, 0);
  int status = -1;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "3: the waiter was refused while the child's main thread held the lock";
}

TEST_F(ShmwinTest, ResetLeavesAFreshUnbuiltWindow) {
  Opened o = open_win(kWin, sizeof(Root));
  ASSERT_EQ(o.rc, 0);
  auto *root = static_cast<Root *>(o.hdr);
  void *a, *b;
  ASSERT_EQ(shmwin_malloc(o.id, 64, &a), 0);
  ASSERT_EQ(shmwin_malloc(o.id, 64, &b), 0);
  root->head = static_cast<Node *>(a);
  root->stored_id = o.id;
  // The reset is made under the user lock, and the unlock after it still succeeds, so a reset
  // clears the user header and the heap but leaves the lock with its holder.
  ASSERT_EQ(shmwin_lock(o.id), 0);
  ASSERT_EQ(shmwin_reset(o.id), 0);
  ASSERT_EQ(shmwin_unlock(o.id), 0);
  EXPECT_EQ(root->head, nullptr);
  EXPECT_EQ(root->stored_id, 0u);
  shmwin_heap_info info;
  ASSERT_EQ(shmwin_ctl_heap_check(o.id, &info), 0);
  EXPECT_EQ(info.used_blocks, 0u);
  EXPECT_EQ(info.free_blocks, 1u);
  testing::internal::CaptureStderr();
  // Address b now lies inside the single free block of the new heap. Whatever the old block left
  // in memory there must not be taken for a live tag.
  EXPECT_EQ(shmwin_free(b), EINVAL) << "blocks from before the reset are gone";
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(shmwin_ctl_heap_check(o.id, nullptr), 0);
  EXPECT_EQ(shmwin_reset(o.id + 1), ENOENT);
}

TEST_F(ShmwinTest, CloseWithRemoveStartsTheNextOpenAfresh) {
  Opened o = open_win(kWin, 64);
  ASSERT_EQ(o.rc, 0);
  memset(o.hdr, 0x11, 64);
  // An unknown flag is refused before anything is closed, which is why the proper close on the
  // next line still finds the window open.
  EXPECT_EQ(shmwin_close(o.id, 0x80), EINVAL);
  ASSERT_EQ(shmwin_close(o.id, SHMWIN_CLOSE_REMOVE), 0);
  Opened again = open_win(kWin, 64);
  ASSERT_EQ(again.rc, 0);
  EXPECT_EQ(again.id, o.id);
  EXPECT_EQ(static_cast<unsigned char *>(again.hdr)[0], 0) << "a new window has a zeroed header";
}

// A rig that starts many times from one window holds it: the mapping and what it holds outlive closes and resets,
// a reopen is not checked again (the holder's own walk finds the damage), and the release unmaps it.
TEST_F(ShmwinTest, AHeldWindowStaysMappedThroughResetsUntilReleased) {
  EXPECT_EQ(shmwin_ctl_hold(kWin, 1), ENOENT) << "only a window open here can be held";
  Opened o = open_win(kWin, 64);
  ASSERT_EQ(o.rc, 0);
  strcpy(static_cast<char *>(o.hdr), kText);
  void *a = nullptr, *b = nullptr;
  ASSERT_EQ(shmwin_malloc(o.id, 64, &a), 0);
  ASSERT_EQ(shmwin_malloc(o.id, 64, &b), 0);
  ASSERT_EQ(shmwin_ctl_hold(kWin, 1), 0);
  ASSERT_EQ(shmwin_ctl_hold(kWin, 1), 0) << "holding twice is one hold";
  ASSERT_EQ(shmwin_close(o.id, 0), 0);
  // The close has given back this test's own open, so the hold alone keeps the mapping through the
  // reset. Without it the heap check two lines below would find no window.
  hostos_shm_ctl_reset();
  EXPECT_EQ(shmwin_close(o.id, 0), ENOENT) << "the hold's open is nobody's to close";
  ASSERT_EQ(shmwin_ctl_heap_check(o.id, nullptr), 0) << "still mapped after the reset";

  // Damage made while held: the reopen takes the mapping as it is; the holder's walk refuses it.
  const size_t tag = static_cast<size_t>(static_cast<char *>(a) - base_of(kWin)) - 16;
  // The head tag begins 16 bytes before the payload, so tag + 3 falls into the size word of block
  // a. The poke reaches the live mapping, and nothing notices until somebody walks the heap.
  ASSERT_EQ(shmwin_ctl_poke(kWin, tag + 3, 0x99), 0);
  Opened again = open_win(kWin, 64);
  ASSERT_EQ(again.rc, 0);
  EXPECT_EQ(again.hdr, o.hdr);
  EXPECT_STREQ(static_cast<const char *>(again.hdr), kText);
  testing::internal::CaptureStderr();
  EXPECT_EQ(shmwin_ctl_heap_check(again.id, nullptr), EINVAL);
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(shmwin_close(again.id, 0), 0);

  // Released: unmapped with its last open, so the next open maps the file again and checks it.
  ASSERT_EQ(shmwin_ctl_hold(kWin, 0), 0);
  // The earlier close took back the last ordinary open, so dropping the hold unmaps the window and
  // its id is no longer known. The open that follows has to read the damaged file.
  EXPECT_EQ(shmwin_ctl_heap_check(o.id, nullptr), ENOENT);
  EXPECT_EQ(shmwin_ctl_hold(kWin, 0), ENOENT);
  testing::internal::CaptureStderr();
  EXPECT_EQ(open_win(kWin, 64).rc, EINVAL);
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("heap damaged"));
}

TEST_F(ShmwinTest, InjectedOpenFaultsFailTheOpenAndLeaveTheWindowUsable) {
  Opened o = open_win(kWin, 64);
  ASSERT_EQ(o.rc, 0);
  memset(o.hdr, 0x42, 64);
  ASSERT_EQ(shmwin_close(o.id, 0), 0);
  struct Case {
    // expect differs from err for the size fault: that call succeeds with a wrong size, and it is
    // the open that judges the size and returns EINVAL.
    hostos_shm_fault fault;
    int err;
    int expect;
  } cases[] = {
      {SHMWIN_FAULT_FSTAT, EIO, EIO},
      {SHMWIN_FAULT_SIZE, 0, EINVAL},
      {SHMWIN_FAULT_MMAP, ENOMEM, ENOMEM},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.fault);
    hostos_shm_ctl_fail(c.fault, HOSTOS_CTL_ANY, c.err, 0, 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(open_win(kWin, 64).rc, c.expect);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr(kWin));
    Opened back = open_win(kWin, 64);
    ASSERT_EQ(back.rc, 0);
    EXPECT_EQ(static_cast<unsigned char *>(back.hdr)[63], 0x42) << "the window itself was not touched";
    // Closed on each pass so that the next open has to map the file again, where the injected
    // faults apply.
    ASSERT_EQ(shmwin_close(back.id, 0), 0);
  }
}

TEST_F(ShmwinTest, AWrongSizedBackingFileIsRefusedAndKept) {
  Opened o = open_win(kWin, 64);
  ASSERT_EQ(o.rc, 0);
  ASSERT_EQ(shmwin_close(o.id, 0), 0);
  std::string path = root() + "/dev/shmwin/" + kWin;
  // The file is cut while nothing has it mapped, so the size is the only thing wrong when the next
  // open looks at it.
  ASSERT_EQ(truncate(path.c_str(), 8192), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(open_win(kWin, 64).rc, EINVAL);
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("size"));
  EXPECT_EQ(access(path.c_str(), F_OK), 0);
}

TEST_F(ShmwinTest, InjectedAllocationFailureIsReturned) {
  Opened o = open_win(kWin, 64);
  ASSERT_EQ(o.rc, 0);
  // A non-null start value shows whether the failed call wrote to the output. The fault fires
  // once, so the same request then succeeds.
  void *p = reinterpret_cast<void *>(1);
  hostos_shm_ctl_fail(SHMWIN_FAULT_MALLOC, HOSTOS_CTL_ANY, ENOMEM, 0, 1);
  EXPECT_EQ(shmwin_malloc(o.id, 32, &p), ENOMEM);
  EXPECT_EQ(p, reinterpret_cast<void *>(1)) << "the output is left alone";
  EXPECT_EQ(shmwin_malloc(o.id, 32, &p), 0);
}

TEST_F(ShmwinTest, AChangedIdOnReopenIsVisibleToTheCallersCheck) {
  Opened o = open_win(kWin, sizeof(Root));
  ASSERT_EQ(o.rc, 0);
  static_cast<Root *>(o.hdr)->stored_id = o.id;
  ASSERT_EQ(shmwin_close(o.id, 0), 0);
  // The XOR mask is not zero, so the new id differs from the stored one whatever that is. The open
  // itself does not object; comparing the two is left to the caller. An override of 0, further
  // down, removes it.
  shmwin_ctl_override_id(kWin, o.id ^ 0x5a5a);
  Opened again = open_win(kWin, sizeof(Root));
  ASSERT_EQ(again.rc, 0);
  EXPECT_EQ(again.id, o.id ^ 0x5a5a);
  EXPECT_NE(static_cast<Root *>(again.hdr)->stored_id, again.id);
  void *p;
  EXPECT_EQ(shmwin_malloc(again.id, 16, &p), 0) << "the window works under the id it was given";
  ASSERT_EQ(shmwin_close(again.id, 0), 0);
  shmwin_ctl_override_id(kWin, 0);
  EXPECT_EQ(open_win(kWin, sizeof(Root)).id, o.id);
}

TEST_F(ShmwinTest, ACorruptServiceHeaderIsRefused) {
  for (size_t off : {kOffMagic, kOffVersion, kOffId, kOffBase, kOffSize, kOffBase + 5, kOffUserOff, kOffUserSize,
                     kOffHeapOff, kOffHeapEnd, kOffFreeHead + 6, kOffName}) {
    SCOPED_TRACE(off);
    Opened o = open_win(kWin, 64);
    ASSERT_EQ(o.rc, 0);
    // The window must be closed before the poke, because the header is checked when the file is
    // mapped. Some offsets aim at upper bytes of 8-byte fields, so a check of the low half alone
    // would miss them. The generation word is not in this list; the next test damages it.
    ASSERT_EQ(shmwin_close(o.id, 0), 0);
    ASSERT_EQ(shmwin_ctl_poke(kWin, off, 0x7f), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(open_win(kWin, 64).rc, EINVAL);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("refused"));
    ASSERT_EQ(shmwin_ctl_remove(kWin), 0);
  }
}

TEST_F(ShmwinTest, CorruptHeapTagsAreDetectedNotFollowed) {
  Opened o = open_win(kWin, 64);
  ASSERT_EQ(o.rc, 0);
  void *a, *b;
  ASSERT_EQ(shmwin_malloc(o.id, 64, &a), 0);
  ASSERT_EQ(shmwin_malloc(o.id, 64, &b), 0);
  size_t tag = static_cast<size_t>(static_cast<char *>(a) - base_of(kWin)) - 16;
  // Hits the size word in the head tag of block a. Freeing a must stop at the bad tag, while b,
  // whose own tags are intact, can still be freed.
  ASSERT_EQ(shmwin_ctl_poke(kWin, tag + 3, 0x99), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(shmwin_free(a), EINVAL);
  EXPECT_EQ(shmwin_ctl_heap_check(o.id, nullptr), EINVAL);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(shmwin_free(b), 0) << "other blocks stay usable";

  // A damaged generation word invalidates every tag: allocation refuses to walk the heap.
  ASSERT_EQ(shmwin_ctl_poke(kWin, kOffGen, 0x33), 0);
  // p starts as null and must still be null after the refusal, so a caller cannot mistake a failed
  // allocation for a block.
  void *p = nullptr;
  testing::internal::CaptureStderr();
  EXPECT_EQ(shmwin_malloc(o.id, 16, &p), EINVAL);
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("heap damaged"));
  EXPECT_EQ(p, nullptr);
}

// The check walks the whole heap: a stray write into either tag of any later block, used or free, is found there
// and named by that block's offset.
TEST_F(ShmwinTest, TheHeapCheckFindsDamageInEveryTagOfEveryBlock) {
  // From the second block's start: a 64-byte payload makes a 96-byte block, its head tag (size word, check word)
  // at 0 and its tail tag at 80; the free rest of the heap follows at 96.
  const struct {
    const char *what;
    // Both are counted from the second block's start: at is the byte to damage, block the start of
    // the block the message must name. For the free block's check, 96 + 12 = 108 lies in the
    // second half of its head tag, and the message names offset 96.
    size_t at, block;
  } kCases[] = {
      {"used block's size", 1, 0},        {"used block's check", 9, 0},
      {"used block's tail size", 81, 0},  {"used block's tail check", 95, 0},
      {"free block's size", 96 + 2, 96},  {"free block's check", 96 + 12, 96},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.what);
    Opened o = open_win(kWin, 64);
    ASSERT_EQ(o.rc, 0);
    void *a = nullptr, *b = nullptr;
    ASSERT_EQ(shmwin_malloc(o.id, 64, &a), 0);
    ASSERT_EQ(shmwin_malloc(o.id, 64, &b), 0);
    // Step back 16 bytes from the payload to the head tag. The damage goes to the second block or
    // later, so a check that looked only at the first block would pass it by.
    const size_t second = static_cast<size_t>(static_cast<char *>(b) - base_of(kWin)) - 16;
    ASSERT_EQ(shmwin_ctl_heap_check(o.id, nullptr), 0);
    ASSERT_EQ(shmwin_ctl_poke(kWin, second + c.at, 0x5a), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(shmwin_ctl_heap_check(o.id, nullptr), EINVAL);
    char where[64];
    snprintf(where, sizeof where, "bad block tag at offset %#zx", second + c.block);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr(where));
    ASSERT_EQ(shmwin_close(o.id, 0), 0);
    ASSERT_EQ(shmwin_ctl_remove(kWin), 0);
  }
}

TEST_F(ShmwinTest, UserHeaderBytesAreTheCallersToJudge) {
  Opened o = open_win(kWin, 64);
  ASSERT_EQ(o.rc, 0);
  // The service guards its own header and tags, but not the contents of the user header: the
  // changed byte comes through a close and reopen without a complaint.
  size_t user = static_cast<size_t>(static_cast<char *>(o.hdr) - base_of(kWin));
  ASSERT_EQ(shmwin_ctl_poke(kWin, user + 5, 0xee), 0);
  EXPECT_EQ(static_cast<unsigned char *>(o.hdr)[5], 0xee) << "pokes reach a live mapping";
  ASSERT_EQ(shmwin_close(o.id, 0), 0);
  Opened again = open_win(kWin, 64);
  ASSERT_EQ(again.rc, 0);
  EXPECT_EQ(static_cast<unsigned char *>(again.hdr)[5], 0xee);
  // 1 << 40 lies far beyond the largest window, which is at most 1 GiB, so the offset is refused
  // before anything is written.
  EXPECT_EQ(shmwin_ctl_poke(kWin, 1ULL << 40, 0), EINVAL);
  EXPECT_EQ(shmwin_ctl_poke("nope", 0, 0), ENOENT);
}

// ---- a heap change killed at every step ----

// What a life acknowledged before the change: six blocks, each filled with a byte of its own, listed in the user
// header. Blocks 1 and 3 are freed again, so that freeing block 2 merges with both neighbours, allocating 16 bytes
// splits block 3's free block and allocating 64 takes it whole.
struct Acked {
  // A count of 6 marks a header that was filled in, and 0 one that a reset has cleared. A null
  // entry in block means the block was freed before the change began.
  uint32_t count;
  uint32_t pad;
  unsigned char *block[6];
  uint32_t size[6];
};
// Block 3 takes 16 + 64 + 16 = 96 bytes in the heap. A 16-byte request needs 48 of them and leaves
// 48 over, while a 64-byte request needs all 96.
constexpr uint32_t kAckSizes[6] = {200, 96, 1000, 64, 400, 48};

// Only the child installs the hook that counts, so each child starts from zero and this process's
// copies stay unused.
unsigned g_kill_at, g_steps;

// Steps count from 1. SIGKILL cannot be caught, so no cleanup of the process runs, and the window
// file keeps exactly what had been written by then.
void kill_at_step() {
  if (++g_steps == g_kill_at) raise(SIGKILL);
}

// Any other name than the first three means a reset, which is made with the user lock held. The
// address of an allocated block is dropped on purpose: a killed caller would not have learned it
// either.
int heap_change(const std::string &op, uint32_t id, Acked *a) {
  void *p = nullptr;
  if (op == "free_merge") return shmwin_free(a->block[2]);
  if (op == "alloc_split") return shmwin_malloc(id, 16, &p);
  if (op == "alloc_whole") return shmwin_malloc(id, 64, &p);
  int rc = shmwin_lock(id);
  return rc != 0 ? rc : shmwin_reset(id);
}

LC_CHILD(heap_change_killed) {
  // Clears away the window of the previous round. The result is ignored, since in the first round
  // there is nothing to remove.
  shmwin_ctl_remove(kWin);
  Opened o = open_win(kWin, sizeof(Acked));
  if (o.rc != 0) return 10;
  auto *a = static_cast<Acked *>(o.hdr);
  for (int i = 0; i < 6; ++i) {
    void *p = nullptr;
    if (shmwin_malloc(o.id, kAckSizes[i], &p) != 0) return 11;
    memset(p, i + 1, kAckSizes[i]);
    a->block[i] = static_cast<unsigned char *>(p);
    a->size[i] = kAckSizes[i];
  }
  a->count = 6;
  for (int i : {1, 3}) {
    if (shmwin_free(a->block[i]) != 0) return 12;
    a->block[i] = nullptr;
  }
  g_kill_at = (unsigned)std::stoul(args.at(1));
  // Installed only after the setup, so the steps counted belong to the change under test and not
  // to the allocations and frees before it.
  shmwin_ctl_step_hook(kill_at_step);
  const int rc = heap_change(args.at(0), o.id, a);
  shmwin_ctl_step_hook(nullptr);
  return rc == 0 ? 0 : 13;  // not killed: the change has fewer steps
}

// After a kill: 1 when the change is whole, 0 when nothing of it is there, -1 (and a failure) otherwise.
int heap_change_outcome(const std::string &op, uint32_t id, Acked *a) {
  shmwin_heap_info info{};
  EXPECT_EQ(shmwin_ctl_heap_check(id, &info), 0) << "the heap walks clean";
  // A reset is finished when count has gone from 6 to 0. Everything else must then be gone too: a
  // header half cleared would fail the comparison with zeros.
  if (op == "reset" && a->count == 0) {
    std::vector<unsigned char> zero(sizeof(Acked), 0);
    EXPECT_EQ(memcmp(a, zero.data(), zero.size()), 0) << "a finished reset zeroed the header";
    EXPECT_EQ(info.used_blocks, 0u);
    EXPECT_EQ(info.free_blocks, 1u);
    return 1;
  }
  EXPECT_EQ(a->count, 6u);
  size_t found = 0;
  for (int i = 0; i < 6; ++i) {
    // Blocks 1 and 3 are null. Block 2 is left out for free_merge because it may rightly be live
    // or freed at this point; it is judged separately below.
    if (a->block[i] == nullptr || (op == "free_merge" && i == 2)) continue;
    size_t usable = 0;
    EXPECT_EQ(shmwin_block_size(a->block[i], &usable), 0) << "acknowledged block " << i << " is live";
    EXPECT_GE(usable, a->size[i]);
    for (uint32_t k = 0; k < a->size[i]; ++k)
      if (a->block[i][k] != i + 1) return ADD_FAILURE() << "block " << i << " overwritten at " << k, -1;
    ++found;
  }
  // Six blocks less the two freed in the setup leave four, and free_merge also leaves out block 2,
  // which makes three.
  EXPECT_EQ(found, op == "free_merge" ? 3u : 4u);
  if (op == "free_merge") {
    const bool freed = shmwin_block_size(a->block[2], nullptr) != 0;
    // Before the free, blocks 0, 2, 4 and 5 are used, and blocks 1, 3 and the rest of the heap are
    // free: 4 used, 3 free. Joining 1, 2 and 3 into one gives 3 used and 2 free. Any other pair of
    // counts is a half-done merge.
    EXPECT_EQ(info.used_blocks, freed ? 3u : 4u);
    EXPECT_EQ(info.free_blocks, freed ? 2u : 3u) << "a finished free merged both neighbours";
    return freed ? 1 : 0;
  }
  if (op == "reset") return info.used_blocks == 4 ? 0 : (ADD_FAILURE() << info.used_blocks, -1);
  EXPECT_TRUE(info.used_blocks == 4 || info.used_blocks == 5) << info.used_blocks;
  return info.used_blocks == 5 ? 1 : 0;  // a finished allocation the killed caller never got stays allocated
}

TEST_F(ShmwinTest, AKillAtEveryStepOfAHeapChangeLeavesItWholeOrUndone) {
  for (const char *op : {"alloc_split", "alloc_whole", "free_merge", "reset"}) {
    SCOPED_TRACE(op);
    std::set<int> outcomes;
    unsigned k = 1;
    // Each round kills a new child one step later. The loop ends when the child is no longer
    // killed, because k has passed the change's last step.
    for (; lctest::run_child("heap_change_killed", {op, std::to_string(k)}) == -1; ++k) {
      SCOPED_TRACE(k);
      ASSERT_LT(k, 200u);
      testing::internal::CaptureStderr();
      Opened o = open_win(kWin, sizeof(Acked));
      const std::string err = testing::internal::GetCapturedStderr();
      ASSERT_EQ(o.rc, 0) << "the next open finishes or drops the change: " << err;
      auto *a = static_cast<Acked *>(o.hdr);
      const int outcome = heap_change_outcome(op, o.id, a);
      outcomes.insert(outcome);
      // Everything acknowledged is freed, and the room is there again.
      for (int i = 0; i < 6; ++i)
        if (a->block[i] != nullptr && shmwin_block_size(a->block[i], nullptr) == 0) {
          ASSERT_EQ(shmwin_free(a->block[i]), 0) << i;
        }
      shmwin_heap_info info{};
      ASSERT_EQ(shmwin_ctl_heap_check(o.id, &info), 0);
      void *p = nullptr;
      // The request is the largest free block less its 32 bytes of tags, so it fits only if that
      // block is really usable to its full size.
      EXPECT_EQ(shmwin_malloc(o.id, info.largest_free - 32, &p), 0) << "no room is lost";
      ASSERT_EQ(shmwin_close(o.id, 0), 0);
      // Stops at the first bad kill point, since the later ones would probably repeat the same
      // failure.
      if (HasFailure()) return;
    }
    EXPECT_GT(k, 1u) << "the change was never killed";
    // Both results must occur over all the rounds. If only 0 or only 1 turned up, no kill had
    // fallen on the other side of the commit; a -1 also breaks the comparison.
    EXPECT_EQ(outcomes, (std::set<int>{0, 1})) << "kills before and after the change's commit";
  }
}

// ---- files that cannot be a window ----

struct Planted {
  const char *what;
  // Receives the window file's path and that of a file outside it, and runs while the window is
  // closed. reason is a part of the message the open must give, rc its result.
  std::function<void(const std::string &path, const std::string &outside)> plant;
  int rc;
  const char *reason;
  mode_t kind;  // what the entry moved aside is
};

// Sets an exact size and can also lengthen the file, as the "grown" row does. It returns nothing
// because a fatal assertion may only be used in a function returning void.
void cut_to(const std::string &path, off_t size) { ASSERT_EQ(truncate(path.c_str(), size), 0); }

// The window is 4 MiB: 2 << 20 is 2097152, half of it, and (4 << 20) + 4096 is 4198400. Giving the
// file to another user takes privileges, so that row passes only where the test process may call
// chown that way.
const Planted kPlanted[] = {
    {"empty", [](const std::string &p, const std::string &) { cut_to(p, 0); }, EINVAL, "size 0, expected", S_IFREG},
    {"half", [](const std::string &p, const std::string &) { cut_to(p, 2 << 20); }, EINVAL, "size 2097152", S_IFREG},
    {"grown", [](const std::string &p, const std::string &) { cut_to(p, (4 << 20) + 4096); }, EINVAL,
     "size 4198400", S_IFREG},
    {"another user's",
     [](const std::string &p, const std::string &) { ASSERT_EQ(chown(p.c_str(), 12345, 12345), 0); }, EPERM,
     "another user's file", S_IFREG},
    {"writable by others", [](const std::string &p, const std::string &) { ASSERT_EQ(chmod(p.c_str(), 0666), 0); },
     EPERM, "writable by others", S_IFREG},
    {"second link",
     [](const std::string &p, const std::string &o) { ASSERT_EQ(link(p.c_str(), (o + ".link").c_str()), 0); }, EPERM,
     "second link", S_IFREG},
    {"FIFO",
     [](const std::string &p, const std::string &) {
       ASSERT_EQ(unlink(p.c_str()), 0);
       ASSERT_EQ(mkfifo(p.c_str(), 0600), 0);
     },
     EPERM, "a FIFO", S_IFIFO},
    {"symbolic link",
     [](const std::string &p, const std::string &o) {
       ASSERT_EQ(unlink(p.c_str()), 0);
       ASSERT_EQ(symlink(o.c_str(), p.c_str()), 0);
     },
     EPERM, "a symbolic link", S_IFLNK},
    {"directory",
     [](const std::string &p, const std::string &) {
       ASSERT_EQ(unlink(p.c_str()), 0);
       ASSERT_EQ(mkdir(p.c_str(), 0700), 0);
     },
     EPERM, "a directory", S_IFDIR},
    {"heap tag",
     [](const std::string &, const std::string &) { ASSERT_EQ(shmwin_ctl_poke(kWin, 512 + 64 + 3, 0x99), 0); },
     EINVAL, "heap damaged (bad block tag", S_IFREG},
};

TEST_F(ShmwinTest, AFileThatCannotBeAWindowIsRefusedWithItsReasonNeverFollowedAndMovedAside) {
  const std::string path = root() + "/dev/shmwin/" + kWin, outside = root() + "/outside";
  for (const Planted &c : kPlanted) {
    SCOPED_TRACE(c.what);
    {
      std::ofstream(outside) << "not a window";
    }
    Opened o = open_win(kWin, 64);
    ASSERT_EQ(o.rc, 0);
    void *p = nullptr;
    ASSERT_EQ(shmwin_malloc(o.id, 100, &p), 0);
    // A non-zero header lets the check further down tell a new window, which starts with 0, from
    // the old one.
    memset(o.hdr, 0x42, 64);
    ASSERT_EQ(shmwin_close(o.id, 0), 0);
    c.plant(path, outside);
    testing::internal::CaptureStderr();
    EXPECT_EQ(open_win(kWin, 64).rc, c.rc);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr(c.reason));
    EXPECT_THAT(shmwin_last_refusal(), HasSubstr(c.reason));
    // The second try shows that the first refusal changed nothing in the file that would make it
    // acceptable.
    EXPECT_EQ(open_win(kWin, 64).rc, c.rc) << "refused again, never repaired in place";

    char moved[4096] = "x";
    // Every pass moves to the same name, where the entry of the pass before still lies, perhaps of
    // another kind such as a directory. The move has to succeed all the same.
    ASSERT_EQ(shmwin_move_aside(kWin, moved, sizeof moved), 0);
    EXPECT_EQ(std::string(moved), path + ".damaged");
    struct stat st {};
    // lstat reports the moved entry itself. stat would follow the symbolic link and report the
    // regular file behind it.
    ASSERT_EQ(lstat(moved, &st), 0);
    EXPECT_EQ(st.st_mode & S_IFMT, c.kind) << "moved as it was: never followed";
    std::ifstream in(outside);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "not a window") << "what a link points at is untouched";

    Opened fresh = open_win(kWin, 64);
    ASSERT_EQ(fresh.rc, 0);
    EXPECT_EQ(static_cast<unsigned char *>(fresh.hdr)[0], 0) << "the next open makes a fresh window";
    shmwin_heap_info info{};
    ASSERT_EQ(shmwin_ctl_heap_check(fresh.id, &info), 0);
    EXPECT_EQ(info.used_blocks, 0u);
    ASSERT_EQ(shmwin_close(fresh.id, 0), 0);
    // Only one row makes this extra hard link, so for the others the unlink fails and its result
    // is ignored.
    unlink((outside + ".link").c_str());
  }
  EXPECT_EQ(shmwin_move_aside("not_in_table", nullptr, 0), ENOENT);
  ASSERT_EQ(shmwin_ctl_remove(kWin), 0);
  EXPECT_EQ(shmwin_move_aside(kWin, nullptr, 0), ENOENT) << "nothing there";
  Opened o = open_win(kWin, 64);
  ASSERT_EQ(o.rc, 0);
  EXPECT_EQ(shmwin_move_aside(kWin, nullptr, 0), EBUSY) << "not while open here";
}

// ---- the owner lock ----

// Takes the owner lock (args[0] "own") or moves the window aside ("move"); prints the refusal.
LC_CHILD(owner_try) {
  // Exit code 1 needs both EBUSY and a message that names the owner's process number. A refusal
  // without the right number counts as 2, like any other error.
  const int rc = args.at(0) == "own" ? shmwin_own(kWin) : shmwin_move_aside(kWin, nullptr, 0);
  if (rc == 0) return 0;
  const std::string named = "owned by process " + args.at(1);
  return rc == EBUSY && std::string(shmwin_last_refusal()).find(named) != std::string::npos ? 1 : 2;
}

LC_CHILD(owner_dies) {
  return shmwin_own(kWin) == 0 ? 0 : 10;  // ends with the lock held
}

TEST_F(ShmwinTest, OneProcessOwnsAWindowAndASecondIsToldWhich) {
  const std::string me = std::to_string(getpid());
  Opened o = open_win(kWin, 64);
  ASSERT_EQ(o.rc, 0);
  ASSERT_EQ(shmwin_close(o.id, 0), 0);
  // The window is closed at this point, so ownership does not depend on having it open, and the
  // child's failed move below is due to the owner alone.
  ASSERT_EQ(shmwin_own(kWin), 0);
  EXPECT_EQ(shmwin_own(kWin), 0) << "again in the owning process";
  EXPECT_EQ(lctest::run_child("owner_try", {"own", me}), 1) << "refused, the owner named";
  EXPECT_EQ(lctest::run_child("owner_try", {"move", me}), 1) << "nor moved aside under its owner";
  EXPECT_EQ(access((root() + "/dev/shmwin/" + kWin).c_str(), F_OK), 0);
  ASSERT_EQ(shmwin_disown(kWin), 0);
  EXPECT_EQ(shmwin_disown(kWin), ENOENT);
  EXPECT_EQ(lctest::run_child("owner_try", {"own", me}), 0) << "free again";
  EXPECT_EQ(lctest::run_child("owner_dies"), 0);
  EXPECT_EQ(shmwin_own(kWin), 0) << "an owner's end frees the lock";
  EXPECT_EQ(shmwin_own("not_in_table"), ENOENT);
  EXPECT_EQ(shmwin_own(nullptr), EINVAL);
}

// ---- a window file cut short under the process ----

// Touches the window past the end its file was cut to; stderr goes to args[0].
LC_CHILD(window_cut_short) {
  const int fd = open(args.at(0).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The process is expected to end inside a fault, so its standard error goes to a file that the
  // parent can read afterwards.
  if (fd < 0 || dup2(fd, STDERR_FILENO) < 0) return 10;
  ltrace_handle_t trace = nullptr;
  // The trace buffer is set up before the window, so that both services watch for faults in one
  // process and the window's is the later one.
  if (args.at(1) == "trace_then_window" && ltrace_init2("shmcut/buf", 0, 0, 64, 0, 0, &trace) != 0) return 17;
  Opened o = open_win(kWin, 64);
  if (o.rc != 0) return 11;
  if (trace != nullptr) {
    // A trace buffer cut short first: its writer goes on, and the window is still guarded after it.
    if (truncate(args.at(3).c_str(), 0) != 0) return 18;
    for (uint64_t i = 0; i < 64; ++i) _ltrace_1(trace, (1ull << 32) | 1, i);
  }
  if (args.at(1) != "other") {
    // Only the first 4096 bytes remain, and the store goes 2 MiB beyond the header: still inside
    // the mapping, but past the end of the file, which raises SIGBUS. volatile keeps the store
    // from being dropped. Code 13 is reached only if no fault came.
    if (truncate(args.at(2).c_str(), 4096) != 0) return 12;
    static_cast<volatile char *>(o.hdr)[2 << 20] = 1;
    return 13;
  }
  // A mapping of another file: its fault is not the window service's to handle.
  const int other = open(args.at(2).c_str(), O_RDWR | O_CREAT, 0600);
  if (other < 0 || ftruncate(other, 1 << 16) != 0) return 14;
  void *m = mmap(nullptr, 1 << 16, PROT_READ | PROT_WRITE, MAP_SHARED, other, 0);
  // The mapping is 65536 bytes long and its file is cut to nothing, so the store at 8192 faults
  // just as in the window, but at an address outside it.
  if (m == MAP_FAILED || ftruncate(other, 0) != 0) return 15;
  static_cast<volatile char *>(m)[8192] = 1;
  return 16;
}

TEST_F(ShmwinTest, AWindowFileCutShortEndsItsWriterWithAClearErrorNotSigbus) {
  const std::string log = root() + "/child.err", path = root() + "/dev/shmwin/" + kWin;
  const int rc = lctest::run_child("window_cut_short", {log, "window", path});
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(rc, SHMWIN_EXIT_CUT_SHORT) << text.str();
  EXPECT_THAT(text.str(), HasSubstr("window 'hostos_test_a': its backing file was cut short under this process"));
  // With a trace buffer mapped before the window and cut short first, the window's fault still ends its writer.
  ASSERT_EQ(shmwin_ctl_remove(kWin), 0);
  const std::string both_log = root() + "/both.err";
  const int both = lctest::run_child("window_cut_short",
                                     {both_log, "trace_then_window", path, root() + "/tmp/ltrace/shmcut/buf"});
  std::ifstream both_in(both_log);
  std::stringstream both_text;
  both_text << both_in.rdbuf();
  EXPECT_EQ(both, SHMWIN_EXIT_CUT_SHORT) << both_text.str();
  EXPECT_THAT(both_text.str(), HasSubstr("ltrace: /tmp/ltrace/shmcut/buf: file cut short under the writer"));
  EXPECT_THAT(both_text.str(), HasSubstr("window 'hostos_test_a': its backing file was cut short under this process"));
  // Another mapping's fault is not the window service's: it goes to the handler that was there before (the default
  // action kills the process with SIGBUS; a sanitizer reports the bus error itself).
  ASSERT_EQ(shmwin_ctl_remove(kWin), 0);
  const std::string other_log = root() + "/other.err";
  const int other = lctest::run_child("window_cut_short", {other_log, "other", root() + "/plain"});
  std::ifstream other_in(other_log);
  std::stringstream other_text;
  other_text << other_in.rdbuf();
  EXPECT_THAT(other_text.str(), Not(HasSubstr("cut short")));
  // -1 is a child killed by a signal. The other branch accepts an exit code of a sanitizer's
  // choosing, as long as it is not the window service's own and the report mentions the bus error.
  EXPECT_TRUE(other == -1 || (other != SHMWIN_EXIT_CUT_SHORT && other_text.str().find("BUS") != std::string::npos))
      << other << ": " << other_text.str();
}

TEST_F(ShmwinTest, BlockSizeAnswersOnlyForALiveBlockStart) {
  Opened o = open_win(kWin, 64);
  ASSERT_EQ(o.rc, 0);
  void *p = nullptr;
  ASSERT_EQ(shmwin_malloc(o.id, 100, &p), 0);
  size_t n = 0;
  ASSERT_EQ(shmwin_block_size(p, &n), 0);
  EXPECT_EQ(n, 112u) << "100 rounded up to the block's 16";
  int local = 0;
  // Four pointers that start no block: one inside the live payload, the user header, a variable on
  // the stack and null.
  for (const void *bad : {static_cast<const void *>(static_cast<char *>(p) + 16), static_cast<const void *>(o.hdr),
                          static_cast<const void *>(&local), static_cast<const void *>(nullptr)})
    EXPECT_EQ(shmwin_block_size(bad, &n), EINVAL);
  ASSERT_EQ(shmwin_free(p), 0);
  EXPECT_EQ(shmwin_block_size(p, &n), EINVAL) << "freed";
}

}  // namespace
