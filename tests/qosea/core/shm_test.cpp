// The window: build, allocator, polling, a second life after a restart, recovery of a broken index and the stops.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "hostos/common/ctl.h"
#include "hostos/procmgr/procmgr_ctl.h"
#include "hostos/shm/shm.h"
#include "hostos/shm/shm_ctl.h"
#include "hostos/syslog/syslog_ctl.h"
#include "portcodes/portcodes.h"
#include "qosea_fixture.h"
#include "qosea_hash.h"
#include "qosea_spi.h"
#include "qosea_world.h"

namespace shm_test {

namespace {

using namespace qoseatest;
using ::testing::HasSubstr;
using ::testing::Not;

// Takes the shared memory window through successive starts of the agent. A first life, mostly in a
// child process, builds the window, attaches records on these three ports and may leave a named
// corruption behind. A later start, in another child or in this process, finds the same backing
// file and re-attaches, repairs an index, or moves the window aside and builds a fresh one. An
// attached record sits in two indexes of its NPU, a hash table and a linked list, and one can be
// rebuilt from the other. The starts written out here make the contexts before the window.
constexpr uint32_t kPort0 = 0x1000, kPort1 = 0x2000, kPort2 = 0x3000;

// Interfaces of the restart scenarios: two on NPU 0, one on NPU 1.
void shm_interfaces() {
  world_intf(kPort0, "HundredGigE0/0/0/0", 1, 0);
  world_intf(kPort1, "HundredGigE0/0/0/1", 1, 0);
  world_intf(kPort2, "HundredGigE0/0/1/0", 1, 1);
}

// A record in both indexes of its NPU, as an attach leaves it.
if_qos *shm_attach(uint32_t ifh, uint32_t dir, uint8_t npu) {
  if_qos *rec = world_record(ifh, dir, npu, DNX_QOSEA_L3_MAIN_IF);
  npu_ctx *ctx = world_npu(npu);
  EXPECT_EQ(dpa_qosea_if_qos_insert_to_db(ctx, rec), 0u);
  EXPECT_EQ(dpa_qosea_insert_if_qos_to_list_by_npu_ctx(rec, ctx), 0u);
  return rec;
}

// Looks only in the hash table, so the list has to be checked on its own. A miss still returns 0
// and is told by the null result.
if_qos *shm_find(uint32_t ifh, uint32_t dir, uint8_t npu) {
  if_qos *rec = nullptr;
  EXPECT_EQ(dpa_qosea_if_qos_search(world_npu(npu), ifh, 0, 0, dir, &rec, nullptr), 0u);
  return rec;
}

// The corruptions a first life leaves behind, by name.
void shm_corrupt(const std::string &what) {
  // Writes straight into the live window. A name that matches nothing, such as the empty string,
  // leaves it sound.
  dpa_qosea_shmwin_hdr *h = dpa_qosea_shmwin_context_get();
  npu_ctx *n0 = world_npu(0), *n1 = world_npu(1);
  if (what == "magic_tail") h->magic_tail = 0xdeadbeef;
  if (what == "magic_head") h->magic_head = 0x1;
  if (what == "id") h->id ^= 0x5a5a;
  if (what == "version") h->version = 2;
  if (what == "npu_count") h->npu_count = 2;
  if (what == "remote_tree") h->if_tree.update_in_progress = 1;
  // With both indexes of one NPU marked, neither is left as a source to rebuild the other from.
  if (what == "both_dirty") {
    n1->if_qos_hash_table->dirty = 1;
    n1->stats_ll_dirty = 1;
  }
  if (what == "table_dirty") n0->if_qos_hash_table->dirty = 1;
  if (what == "table_null") n0->if_qos_hash_table = nullptr;
  if (what == "list_dirty") {
    // The list is emptied as well as marked, so its two records can come back only from the hash
    // table.
    n0->stats_ll_dirty = 1;
    n0->stats_ll_head = n0->stats_ll_tail = nullptr;  // an append died half way
    n0->stats_ll_count = 0;
  }
  if (what == "built_mark") h->initialized = 0x35000001;
  if (what == "npu_id") n1->npu_id = 0;
  if (what == "table_entry_outside") {
    dpa_qosea_htable *t = n0->if_qos_hash_table;
    // Redirects the first entry found in the table to an address outside the window. The dirty
    // mark stays clear, so only a look at the addresses can reveal it.
    for (uint32_t i = 0; i < t->size; ++i)
      if (t->buckets[i].head != nullptr) {
        reinterpret_cast<dpa_qosea_hash_entry *>(t->buckets[i].head)->data = reinterpret_cast<void *>(0x1000);
        break;
      }
  }
  if (what == "unfinished") h->initialized = 0;
  if (what == "garbage") memset(static_cast<void *>(h), 0xa5, sizeof *h);
  // Lies within the window, so a range check would pass it; what gives it away is that no block
  // starts there.
  if (what == "inside_address") h->spi_table1 = reinterpret_cast<char *>(h) + 0x1234;
  if (what == "outside_address") h->npu_ctx_array = reinterpret_cast<npu_ctx *>(0x1000);
}

// First life: build, attach three records, leave the named corruption, exit.
LC_CHILD(qosea_first_life) {
  use_card();
  if (world_up() != 0) return 10;
  shm_interfaces();
  shm_attach(kPort0, 0, 0);
  shm_attach(kPort1, 1, 0);
  shm_attach(kPort2, 1, 1);
  // Last, because the attaches above still need the pointers that some corruptions overwrite.
  if (!args.empty()) shm_corrupt(args[0]);
  // Leaves without world_down(), so the window stays behind as a stopped agent would leave it.
  return 0;
}

// Second life, started with respawn count 2: re-attach and check what the first life left.
LC_CHILD(qosea_second_life) {
  use_card();
  shm_interfaces();
  // Each check has its own exit code, so the parent sees which one failed. The contexts come
  // first, as the window found is checked against them.
  if (world_contexts() != 0 || oper_ctx.is_restart != 1) return 10;
  if (world_window() != 0) return 11;
  void *base = nullptr;
  size_t size = 0;
  shmwin_platform_info("dpa_qosea_shm", &base, &size);
  const uintptr_t at = reinterpret_cast<uintptr_t>(dpa_qosea_shmwin_context_get());
  // The header must lie inside the mapping, which shows that the stored window is used in place
  // and not a copy.
  if (at < reinterpret_cast<uintptr_t>(base) || at >= reinterpret_cast<uintptr_t>(base) + size) return 12;
  for (auto [ifh, dir, npu] : {std::tuple{kPort0, 0u, 0}, {kPort1, 1u, 0}, {kPort2, 1u, 1}}) {
    if_qos *rec = shm_find(ifh, dir, static_cast<uint8_t>(npu));
    if (rec == nullptr) return 13;
    // Compared with the full mask, so that each of its bits must be set, not just one.
    if ((rec->misc_status_flags & QOSEA_MISC_OUT_OF_SYNC) != QOSEA_MISC_OUT_OF_SYNC) return 14;
    if ((rec->misc_status_flags & (QOSEA_MISC_IN_STATS_LL | QOSEA_MISC_IN_HASH)) !=
        (QOSEA_MISC_IN_STATS_LL | QOSEA_MISC_IN_HASH))
      return 15;
  }
  // The lookups above went through the hash table; the counts speak for the list. Ports 0 and 1
  // are on NPU 0, port 2 on NPU 1.
  if (world_npu(0)->stats_ll_count != 2 || world_npu(1)->stats_ll_count != 1) return 16;
  if (dpa_qosea_npu_ctx_main_waiting(world_npu(0)) != 0) return 17;
  // The re-installed table works for a new record too.
  world_intf(0x4000, "HundredGigE0/0/0/2", 1, 0);
  if (shm_attach(0x4000, 0, 0) != shm_find(0x4000, 0, 0)) return 18;
  // An EXPECT that failed in a helper does not stop this process, so it is turned into an exit
  // code here.
  return ::testing::Test::HasFailure() ? 19 : 0;
}

class QoseaShm : public QoseaTest {
 protected:
  void TearDown() override {
    world_down();
    // The variable would otherwise be inherited by children of later tests and make them look like
    // restarts.
    unsetenv("HOSTOS_RESPAWN_COUNT");
    QoseaTest::TearDown();
  }
  int second_life() {
    // A child process takes its respawn count from the environment, while reattach_here() sets it
    // directly.
    setenv("HOSTOS_RESPAWN_COUNT", "2", 1);
    return lctest::run_child("qosea_second_life");
  }
  // The second life in this process (after the first life in its own), for the recovery and death cases.
  uint32_t reattach_here() {
    hostos_procmgr_ctl_set_respawn_count(2);
    shm_interfaces();
    uint32_t err = world_contexts();
    return err != 0 ? err : world_window();
  }
};

TEST_F(QoseaShm, AFreshWindowIsBuiltWithEveryDatabase) {
  ASSERT_EQ(world_up(), 0u);
  const dpa_qosea_shmwin_hdr *h = dpa_qosea_shmwin_context_get();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h, shmwin_ctx);
  EXPECT_EQ(h->magic_head, 0xace00fdbu);
  EXPECT_EQ(h->magic_tail, 0x13578642u);
  EXPECT_EQ(h->version, 1u);
  EXPECT_EQ(h->initialized, 1u);
  EXPECT_EQ(h->npu_count, 8u);
  EXPECT_EQ(h->max_bundles, oper_ctx.max_bundles_per_lc);
  EXPECT_NE(h->bundle_array, nullptr);
  EXPECT_NE(h->bundle_array1, nullptr);
  EXPECT_NE(h->spi_table1, nullptr);
  EXPECT_NE(h->spi_table2, nullptr);
  EXPECT_NE(h->spi_id_list, nullptr);
  EXPECT_EQ(h->stats_poll_period_1, 30u);
  EXPECT_EQ(h->stats_poll_period_2, 30u);
  for (uint8_t npu = 0; npu < 8; ++npu) {
    const npu_ctx *c = world_npu(npu);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->npu_id, npu);
    EXPECT_NE(c->if_qos_hash_table, nullptr);
    EXPECT_NE(c->intf_default_qids, nullptr);
    EXPECT_NE(c->par_child_info_array, nullptr);
    EXPECT_EQ(c->pcinfo_len, kBoardMaxPort);
    EXPECT_EQ(c->par_child_info_count, 0u);
    EXPECT_EQ(c->stats_ll_count, 0u);
  }
}

TEST_F(QoseaShm, AllocatorRefusesBadInputAndAClosedWindow) {
  void *p = reinterpret_cast<void *>(0x1234);
  EXPECT_EQ(dpa_qosea_shmwin_alloc(&p, 16), QOSEA_SHMWIN_NOT_OPEN);
  ASSERT_EQ(world_up(), 0u);
  EXPECT_EQ(dpa_qosea_shmwin_alloc(&p, 0), QOSEA_INVALID_INPUT);
  EXPECT_EQ(p, reinterpret_cast<void *>(0x1234));
  EXPECT_EQ(dpa_qosea_shmwin_alloc(nullptr, 16), QOSEA_INVALID_INPUT);
  // As large as the whole window, which also has to hold its header and the databases, so it can
  // never fit.
  EXPECT_EQ(dpa_qosea_shmwin_alloc(&p, 512ull << 20), QOSEA_SHMWIN_ALLOC_FAILED);
  ASSERT_EQ(dpa_qosea_shmwin_alloc(&p, 64), 0u);
  // The last byte of the 64, to show that the block is cleared up to its end.
  EXPECT_EQ(static_cast<uint8_t *>(p)[63], 0);
  dpa_qosea_shmwin_free(p);
  dpa_qosea_shmwin_free(nullptr);
}

TEST_F(QoseaShm, NpuContextIsAnsweredOnlyWhenItExists) {
  ASSERT_EQ(world_contexts(), 0u);
  // A stale pointer in the caller's variable is no context: the window is not open.
  npu_ctx *stale = reinterpret_cast<npu_ctx *>(0x1000);
  EXPECT_EQ(dpa_qosea_npu_context_get(0, &stale), QOSEA_INCONSISTENT_DB);
  // The window is still closed here, yet the answer is invalid input: the arguments are checked
  // before the window.
  EXPECT_EQ(dpa_qosea_npu_context_get(8, &stale), QOSEA_INVALID_INPUT);
  EXPECT_EQ(dpa_qosea_npu_context_get(0, nullptr), QOSEA_INVALID_INPUT);
  ASSERT_EQ(world_window(), 0u);
  npu_ctx *c = nullptr;
  EXPECT_EQ(dpa_qosea_npu_context_get(7, &c), 0u);
  EXPECT_EQ(c, &shmwin_ctx->npu_ctx_array[7]);
}

TEST_F(QoseaShm, BothPollingReadsAreDueEveryThirtySeconds) {
  ASSERT_EQ(world_up(), 0u);
  // Each call counts as one 30-second tick, so with both periods at 30 both reads are due every
  // time.
  for (int i = 0; i < 3; ++i) {
    uint32_t d1 = 0, d2 = 0;
    dpa_qosea_get_stats_poll_info(&d1, &d2);
    EXPECT_EQ(d1, 1u);
    EXPECT_EQ(d2, 1u);
  }
  // 90 / 30 = 3, so the second read becomes due on the third call only.
  shmwin_ctx->stats_poll_period_2 = 90;
  uint32_t due[3] = {};
  for (auto &d : due) {
    uint32_t d1 = 0;
    dpa_qosea_get_stats_poll_info(&d1, &d);
  }
  EXPECT_EQ(due[0] + due[1] + due[2], 1u);
  EXPECT_EQ(due[2], 1u);
  EXPECT_EQ(dpa_qosea_main_stop_stats_polling(), 0);
  shmwin_ctx->stop_stats_polling = 1;
  EXPECT_EQ(dpa_qosea_main_stop_stats_polling(), 1);
}

TEST_F(QoseaShm, ASecondLifeReattachesAndMarksEveryRecordOutOfSync) {
  // Both lives run in processes of their own, so only what is stored in the window carries over.
  ASSERT_EQ(lctest::run_child("qosea_first_life"), 0);
  EXPECT_EQ(second_life(), 0);
}

TEST_F(QoseaShm, AWindowLeftUnfinishedIsResetAndBuiltAgain) {
  ASSERT_EQ(lctest::run_child("qosea_first_life", {"unfinished"}), 0);
  ASSERT_EQ(reattach_here(), 0u);
  EXPECT_EQ(shmwin_ctx->initialized, 1u);
  EXPECT_EQ(world_npu(0)->stats_ll_count, 0u);
  // The record went with the unfinished window: a build that did not complete is not searched for
  // anything to keep.
  EXPECT_EQ(shm_find(kPort0, 0, 0), nullptr);
}

// A broken index is rebuilt from the other one; a missing table too.
class QoseaShmRecover : public QoseaShm, public ::testing::WithParamInterface<const char *> {};

TEST_P(QoseaShmRecover, ABrokenIndexIsRebuiltFromTheOther) {
  ASSERT_EQ(lctest::run_child("qosea_first_life", {GetParam()}), 0);
  ASSERT_EQ(reattach_here(), 0u);
  npu_ctx *c = world_npu(0);
  ASSERT_NE(c->if_qos_hash_table, nullptr);
  EXPECT_EQ(c->if_qos_hash_table->dirty, 0u);
  EXPECT_EQ(c->stats_ll_dirty, 0u);
  EXPECT_EQ(c->stats_ll_count, 2u);
  if_qos *a = shm_find(kPort0, 0, 0), *b = shm_find(kPort1, 1, 0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->misc_status_flags & QOSEA_MISC_OUT_OF_SYNC, QOSEA_MISC_OUT_OF_SYNC);
  int listed = 0;
  // Counts the nodes that are the very objects the hash table returned, so both indexes must share
  // the records and not hold copies.
  for (if_qos *r = c->stats_ll_head; r != nullptr; r = r->ll_next) listed += (r == a || r == b);
  EXPECT_EQ(listed, 2);
  EXPECT_EQ(shm_find(kPort2, 1, 1)->ifh, kPort2);
}

INSTANTIATE_TEST_SUITE_P(Indexes, QoseaShmRecover, ::testing::Values("table_dirty", "table_null", "list_dirty"));

// ---- every start checks the window it finds ----

std::string window_path(const std::string &root) { return root + "/dev/shmwin/dpa_qosea_shm"; }

// unlink() refuses a directory, which is what one of the planted cases leaves behind, so rmdir()
// is tried next. A missing entry is no error.
void remove_entry(const std::string &path) {
  if (unlink(path.c_str()) != 0) rmdir(path.c_str());
}

// What a first life leaves, what the next start is told by the respawn count, and what that start must do: re-attach
// (no record) or move the window aside with the record and text named and start fresh.
struct FoundWindow {
  const char *name;
  const char *corruption;                     // left by the first life ("" none)
  void (*plant)(const std::string &path);     // done to the file afterwards, or null
  int respawn;
  const char *record;  // "" re-attached
  // Looked for both in standard error and in the logged record.
  const char *text;
};

void cut(const std::string &p, off_t size) { ASSERT_EQ(truncate(p.c_str(), size), 0); }
void replace_with(const std::string &p, int kind) {
  // The name has to be free first, as mkfifo(), mkdir() and symlink() fail on an existing path.
  ASSERT_EQ(unlink(p.c_str()), 0);
  if (kind == S_IFIFO) {
    ASSERT_EQ(mkfifo(p.c_str(), 0600), 0);
  }
  if (kind == S_IFDIR) {
    ASSERT_EQ(mkdir(p.c_str(), 0700), 0);
  }
  if (kind == S_IFLNK) {
    ASSERT_EQ(symlink("/etc/hostname", p.c_str()), 0);
  }
}
// Reaches the window by name, so the path is unused; the parameter is there to fit the plant
// pointer.
void poke_first_tag(const std::string &) { ASSERT_EQ(shmwin_ctl_poke("dpa_qosea_shm", 512 + 384 + 5, 0x3c), 0); }

// Each row is a window to be found and the outcome expected. Where a garbage header breaks several
// fields at once, the text shows that the magic words are judged first. A sound size is 512 << 20
// = 536870912; the grown file adds 4096 and gives 536875008, and the cut one is 128 << 20 =
// 134217728. The row with another owner needs the right to change a file's owner, which normally
// means running as root.
const FoundWindow kFound[] = {
    {"sound, after a restart", "", nullptr, 2, "", ""},
    {"sound, left over at a first start", "", nullptr, 1, "", ""},
    {"magic_tail", "magic_tail", nullptr, 2, "%QOS-DPA_QOSEA-2-SHMWIN_CRITICAL_ERROR",
     "magic_head 0xace00fdb expected 0xace00fdb magic_tail 0xdeadbeef expected 0x13578642"},
    {"magic_head", "magic_head", nullptr, 2, "%QOS-DPA_QOSEA-2-SHMWIN_CRITICAL_ERROR",
     "magic_head 0x1 expected 0xace00fdb magic_tail 0x13578642 expected 0x13578642"},
    {"magic at a first start", "magic_head", nullptr, 1, "%QOS-DPA_QOSEA-2-SHMWIN_CRITICAL_ERROR",
     "magic_head 0x1 expected 0xace00fdb"},
    {"id", "id", nullptr, 2, "%QOS-DPA_QOSEA-3-SHMWIN_ERROR", "is not matching the id before the restart"},
    {"version", "version", nullptr, 2, "%QOS-DPA_QOSEA-3-SHMWIN_ERROR", "version 0x2 unsupported, expected version 0x1"},
    {"npu_count", "npu_count", nullptr, 2, "%QOS-DPA_QOSEA-3-SHMWIN_ERROR",
     "Shared memory NPU context count is 2.  Operational NPU context count is 8."},
    {"remote_tree", "remote_tree", nullptr, 2, "%QOS-DPA_QOSEA-3-DATABASE_CORRUPTED",
     "The remote interface AVL tree is corrupted"},
    {"both_dirty", "both_dirty", nullptr, 2, "%QOS-DPA_QOSEA-2-SHMWIN_CRITICAL_ERROR", "Data base for NPU 1 is corrupted."},
    {"garbage header at a first start", "garbage", nullptr, 1, "%QOS-DPA_QOSEA-2-SHMWIN_CRITICAL_ERROR",
     "magic_head 0xa5a5a5a5 expected 0xace00fdb"},
    {"garbage header after a restart", "garbage", nullptr, 2, "%QOS-DPA_QOSEA-2-SHMWIN_CRITICAL_ERROR",
     "magic_head 0xa5a5a5a5"},
    {"address inside the window", "inside_address", nullptr, 1, "%QOS-DPA_QOSEA-3-DATABASE_CORRUPTED",
     "stored shared policy instances address is not a block of the window"},
    {"address outside the window", "outside_address", nullptr, 2, "%QOS-DPA_QOSEA-3-DATABASE_CORRUPTED",
     "stored NPU context array address is not a block of the window"},
    {"built mark neither 0 nor 1", "built_mark", nullptr, 2, "%QOS-DPA_QOSEA-3-SHMWIN_ERROR",
     "Its built mark is 0x35000001"},
    {"NPU context stored as another NPU", "npu_id", nullptr, 2, "%QOS-DPA_QOSEA-3-DATABASE_CORRUPTED",
     "NPU context 1 is stored as NPU 0"},
    // A table whose entry leads outside the window is rebuilt from the list, which holds the same records.
    {"table entry outside the window", "table_entry_outside", nullptr, 2, "", ""},
    {"empty file", "", [](const std::string &p) { cut(p, 0); }, 2, "%QOS-DPA_QOSEA-3-SHMWIN_ERROR",
     "backing file size 0, expected 536870912"},
    {"half a file", "", [](const std::string &p) { cut(p, 128 << 20); }, 1, "%QOS-DPA_QOSEA-3-SHMWIN_ERROR",
     "backing file size 134217728"},
    {"grown file", "", [](const std::string &p) { cut(p, (512 << 20) + 4096); }, 2, "%QOS-DPA_QOSEA-3-SHMWIN_ERROR",
     "backing file size 536875008"},
    {"another user's file", "", [](const std::string &p) { ASSERT_EQ(chown(p.c_str(), 12345, 12345), 0); }, 2,
     "%QOS-DPA_QOSEA-3-SHMWIN_ERROR", "another user's file"},
    {"FIFO", "", [](const std::string &p) { replace_with(p, S_IFIFO); }, 2, "%QOS-DPA_QOSEA-3-SHMWIN_ERROR", "a FIFO"},
    {"symbolic link", "", [](const std::string &p) { replace_with(p, S_IFLNK); }, 1, "%QOS-DPA_QOSEA-3-SHMWIN_ERROR",
     "a symbolic link"},
    {"directory", "", [](const std::string &p) { replace_with(p, S_IFDIR); }, 2, "%QOS-DPA_QOSEA-3-SHMWIN_ERROR",
     "a directory"},
    {"damaged heap", "", poke_first_tag, 2, "%QOS-DPA_QOSEA-3-SHMWIN_ERROR", "heap damaged (bad block tag"},
};

// The records a start reports at error severity or above, as "%QOS-DPA_QOSEA-<severity>-<mnemonic> : <text>".
std::vector<std::string> window_records() {
  std::vector<std::string> out;
  for (size_t i = 0; i < syslog_ctl_count(); ++i) {
    // Lower numbers are graver, so 3 keeps errors and critical records and leaves out warnings and
    // notices. A message that cannot be read is skipped.
    syslog_ctl_msg m{};
    if (syslog_ctl_get(i, &m) == 0 && m.severity <= 3)
      out.push_back(std::string("%") + m.category + "-" + m.facility + "-" + std::to_string(m.severity) + "-" +
                    m.mnemonic + " : " + m.text);
  }
  return out;
}

class QoseaShmFound : public QoseaShm {
 protected:
  // A start in this process on whatever the run directory holds; its standard error into *err.
  uint32_t start(int respawn, std::string *err) {
    world_down();
    hostos_ctl_reset_all();
    use_card();
    fwdlib_imc_attr_conn = nullptr;  // the stand-ins were reset under the forwarding library's connection
    // No limit, since the test counts records and a suppressed one would spoil the count.
    syslog_ctl_set_rate_limit(0);
    hostos_procmgr_ctl_set_respawn_count(respawn);
    shm_interfaces();
    // Captures from here on, so err holds the messages of the start and not of the setup.
    testing::internal::CaptureStderr();
    uint32_t rc = world_contexts();
    if (rc == 0) rc = world_window();
    // What start-up does next with the stored instance tables: never on a header it did not check.
    if (rc == 0) rc = qos_ea_instance_manager_init_globals();
    *err = testing::internal::GetCapturedStderr();
    return rc;
  }
};

TEST_F(QoseaShmFound, EveryStartReattachesASoundWindowOrMovesABadOneAsideAndStartsFresh) {
  const std::string path = window_path(root());
  for (const FoundWindow &f : kFound) {
    SCOPED_TRACE(f.name);
    // This process has to let go of the window before the child builds its own, or the child would
    // be refused as a second instance.
    world_down();
    shmwin_ctl_remove("dpa_qosea_shm");
    // A file left by the row before would otherwise pass for the one this row should move aside.
    remove_entry(path + ".damaged");
    ASSERT_EQ(lctest::run_child("qosea_first_life", {f.corruption}), 0);
    // Done once the child has exited, so the damage meets a window no agent is using.
    if (f.plant) f.plant(path);
    std::string err;
    ASSERT_EQ(start(f.respawn, &err), 0u) << err;
    const bool reattach = f.record[0] == '\0';
    EXPECT_EQ(oper_ctx.is_restart, reattach ? 1u : 0u) << "the window found decides, not the respawn count";
    EXPECT_EQ(shmwin_ctx->initialized, 1u);
    shmwin_heap_info heap{};
    EXPECT_EQ(shmwin_ctl_heap_check(shmwin_ctx->id, &heap), 0);
    if (reattach) {
      EXPECT_THAT(err, Not(HasSubstr("moved aside")));
      for (auto [ifh, dir, npu] : {std::tuple{kPort0, 0u, 0}, {kPort1, 1u, 0}, {kPort2, 1u, 1}})
        EXPECT_NE(shm_find(ifh, dir, static_cast<uint8_t>(npu)), nullptr) << std::hex << ifh;
      world_intf(0x4000, "HundredGigE0/0/0/2", 1, 0);
      if_qos *added = shm_attach(0x4000, 0, 0);
      EXPECT_EQ(shm_find(0x4000, 0, 0), added) << "adds work on the re-attached window";
    } else {
      EXPECT_THAT(err, HasSubstr("moved aside to " + path + ".damaged, starting on a fresh window"));
      EXPECT_THAT(err, HasSubstr(f.text));
      const std::vector<std::string> records = window_records();
      ASSERT_EQ(records.size(), 1u) << ::testing::PrintToString(records);
      EXPECT_THAT(records[0], HasSubstr(std::string(f.record) + " : "));
      EXPECT_THAT(records[0], HasSubstr(f.text));
      EXPECT_THAT(records[0], HasSubstr("moved aside"));
      struct stat st {};
      // lstat() and not stat(), so that a moved symbolic link is judged itself and not its target.
      EXPECT_EQ(lstat((path + ".damaged").c_str(), &st), 0) << "kept for diagnosis";
      EXPECT_EQ(shm_find(kPort0, 0, 0), nullptr) << "a fresh window";
      EXPECT_EQ(world_npu(0)->stats_ll_count, 0u);
    }
    // None wedges: the next start re-attaches what this one left.
    ASSERT_EQ(start(2, &err), 0u) << err;
    EXPECT_EQ(oper_ctx.is_restart, 1u);
    EXPECT_THAT(err, Not(HasSubstr("moved aside")));
    // start() reset the log, so a record here would come from the second start.
    EXPECT_TRUE(window_records().empty()) << ::testing::PrintToString(window_records());
    // A failed EXPECT does not leave the loop, so it is stopped here before the next row replaces
    // the files on disk.
    if (HasFailure()) return;
  }
}

// The agent at work when its window's file is cut short under it; standard error to args[0].
LC_CHILD(qosea_window_cut_short) {
  // Standard error goes to a file because this process is expected to die before it could hand
  // over captured text.
  const int fd = open(args.at(0).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0 || dup2(fd, STDERR_FILENO) < 0) return 10;
  use_card();
  if (world_up() != 0) return 11;
  shm_interfaces();
  shm_attach(kPort0, 0, 0);
  // The mapping keeps its full length, but pages past the new end of the file can no longer be
  // reached.
  if (truncate(window_path(args.at(1)).c_str(), 4096) != 0) return 12;
  // 256 further attaches make the agent touch the window beyond the 4096 bytes that are left.
  for (uint32_t ifh = 0x5000; ifh < 0x5100; ++ifh) {
    world_intf(ifh, ("HundredGigE0/0/0/" + std::to_string(ifh)).c_str(), 1, 0);
    shm_attach(ifh, 0, 0);
  }
  // Reached only if none of the attaches ended the process.
  return 13;
}

TEST_F(QoseaShmFound, AWindowFileCutShortUnderTheAgentEndsItClearlyAndTheNextStartIsFresh) {
  const std::string log = root() + "/agent.err";
  const int rc = lctest::run_child("qosea_window_cut_short", {log, root()});
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(rc, SHMWIN_EXIT_CUT_SHORT) << text.str();
  EXPECT_THAT(text.str(), HasSubstr("window 'dpa_qosea_shm': its backing file was cut short under this process"));
  std::string err;
  ASSERT_EQ(start(2, &err), 0u) << err;
  EXPECT_THAT(err, HasSubstr("backing file size 4096, expected 536870912"));
  EXPECT_THAT(err, HasSubstr("moved aside"));
  // Respawn count 2 was given, yet a fresh window was built, so this is no restart.
  EXPECT_EQ(oper_ctx.is_restart, 0u);
}

// A second instance, started while this process runs the agent on the window.
LC_CHILD(qosea_second_instance) {
  use_card();
  shm_interfaces();
  syslog_ctl_set_rate_limit(0);
  testing::internal::CaptureStderr();
  const uint32_t contexts = world_contexts();
  const uint32_t rc = contexts != 0 ? contexts : world_window();
  const std::string err = testing::internal::GetCapturedStderr();
  fprintf(stderr, "%s", err.c_str());
  if (rc != EBUSY) return 10;
  if (dpa_qosea_shmwin_context_get() != nullptr) return 11;
  const std::string named = "owned by process " + args.at(0);
  if (err.find(named) == std::string::npos || err.find("this instance does not start") == std::string::npos)
    return 12;
  const std::vector<std::string> records = window_records();
  if (records.size() != 1 || records[0].find("SHMWIN_ERROR : Shared memory window error: dpa_qosea_shm: " + named) == std::string::npos) return 13;
  return 0;
}

TEST_F(QoseaShm, ASecondInstanceOnALiveWindowStopsNamingTheHolderAndTouchesNothing) {
  ASSERT_EQ(world_up(), 0u);
  shm_interfaces();
  if_qos *recs[] = {shm_attach(kPort0, 0, 0), shm_attach(kPort1, 1, 0), shm_attach(kPort2, 1, 1)};
  const dpa_qosea_shmwin_hdr before = *shmwin_ctx;
  std::vector<uint32_t> flags;
  for (if_qos *r : recs) flags.push_back(r->misc_status_flags);
  shmwin_heap_info heap_before{};
  ASSERT_EQ(shmwin_ctl_heap_check(shmwin_ctx->id, &heap_before), 0);

  // The child runs while this process holds the window, and gets this process id as the holder it
  // must name.
  EXPECT_EQ(lctest::run_child("qosea_second_instance", {std::to_string(getpid())}), 0);

  EXPECT_EQ(memcmp(&before, shmwin_ctx, sizeof before), 0) << "the header is as this instance left it";
  for (size_t i = 0; i < std::size(recs); ++i) {
    EXPECT_EQ(recs[i]->misc_status_flags, flags[i]) << "no restart pass marked it";
    EXPECT_EQ(shm_find(recs[i]->ifh, recs[i]->direction, recs[i]->npu_id), recs[i]);
  }
  shmwin_heap_info heap_after{};
  ASSERT_EQ(shmwin_ctl_heap_check(shmwin_ctx->id, &heap_after), 0);
  // Equal figures mean that the second instance left no block allocated or freed in the window.
  EXPECT_EQ(heap_after.used_blocks, heap_before.used_blocks);
  EXPECT_EQ(heap_after.free_bytes, heap_before.free_bytes);
  EXPECT_EQ(dpa_qosea_npu_ctx_lock(world_npu(0)), 0u) << "its mutexes were not made again under it";
  EXPECT_EQ(dpa_qosea_npu_ctx_unlock(world_npu(0)), 0u);
}

}  // namespace

}  // namespace shm_test
