// Checkpoint service stand-in: the table operations and their errors, active -> standby replication (initial data,
// then one notification per change), switch-over, failure injection, and tables that survive a process restart.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "hostos/cerr/cerr.h"
#include "hostos/chkpt/chkpt.h"
#include "hostos/chkpt/chkpt_ctl.h"
#include "hostos/evm/evm.h"
#include "hostos/rundir/rundir.h"
#include "hostos_test.h"

namespace chkpt_test {

namespace {

// What the standby's callbacks saw, in order.
struct Seen {
  // True for a call of idt_cb, false for one of ndt_cb. Initial-data calls leave op, objid, key
  // and data at zero or empty.
  bool idt;
  uint32_t op;
  uint32_t table;
  uint32_t value;
  chkpt_handle_t handle;
  uint64_t objid;
  uint32_t key;
  // Kept apart from data because a null pointer and an empty record would both give an empty
  // vector.
  bool has_data;
  std::vector<uint8_t> data;
  // At an initial-data call: the table's records as the standby could read them through the handle.
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> table_view;
};
// Global because the callbacks get no context pointer. It has no lock, so callbacks must run on
// the thread that reads it; even the test with writer threads delivers from its main thread.
std::vector<Seen> g_seen;

// Walks a table through the public iterator and returns key and bytes of each record. A handle
// that cannot be iterated gives an empty list.
std::vector<std::pair<uint32_t, std::vector<uint8_t>>> read_all(chkpt_handle_t h) {
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> out;
  chkpt_iter_t it = 0;
  if (chkpt_iterate_start(h, &it) != 0) return out;
  for (;;) {
    uint8_t buf[512];
    uint32_t key = 0;
    uint64_t objid = 0;
    // In and out value: the room in buf before the call, the record's size after it, so it has to
    // be set anew on each pass.
    uint16_t len = sizeof buf;
    // The end of the table is a successful call with object id 0, not an error.
    if (chkpt_iterate_next(it, &key, &objid, buf, &len) != 0 || objid == 0) break;
    // A record above 512 bytes reports its size but does not fit buf, so its key is kept with no
    // bytes.
    out.emplace_back(key, std::vector<uint8_t>(buf, buf + (len <= sizeof buf ? len : 0)));
  }
  chkpt_iterate_end(it);
  return out;
}

int idt_cb(uint32_t table, uint32_t value, chkpt_handle_t handle) {
  Seen s{};
  s.idt = true;
  s.table = table;
  s.value = value;
  s.handle = handle;
  // The completion call has handle 0 and nothing to read. For the others the table is read now,
  // since a later notification can change it: the record 0x11 of one test is deleted after its
  // initial data was seen.
  if (handle) s.table_view = read_all(handle);
  g_seen.push_back(std::move(s));
  return 0;
}

// Copies the notification with its bytes, so the tests can check them after the callback has
// returned.
int ndt_cb(chkpt_ndt_info_t *info) {
  Seen s{};
  s.idt = false;
  s.op = info->op;
  s.table = info->table;
  s.value = info->value;
  s.handle = info->handle;
  s.objid = info->objid;
  s.key = info->key;
  s.has_data = info->data != nullptr;
  if (info->data) s.data.assign((uint8_t *)info->data, (uint8_t *)info->data + info->len);
  g_seen.push_back(std::move(s));
  return 0;
}

std::vector<uint8_t> bytes(std::initializer_list<int> l) {
  std::vector<uint8_t> v;
  for (int b : l) v.push_back((uint8_t)b);
  return v;
}

// Both instances live in this one process. chkpt_ctl_select decides which of them the following
// init, role and registration calls act on, and the choice lasts until the next select.
class ChkptTest : public lctest::HostosTest {
 protected:
  void SetUp() override {
    HostosTest::SetUp();
    hostos_chkpt_ctl_reset();
    g_seen.clear();
  }
  void TearDown() override {
    // Reverse order of SetUp: the service is reset while the base fixture's environment still
    // stands.
    hostos_chkpt_ctl_reset();
    HostosTest::TearDown();
  }

  static void init(int instance, const char *app = "optics_driver_0") {
    // A failing ASSERT leaves this helper but not the test that called it. The instance stays
    // selected on return, which active() and standby() build on.
    ASSERT_EQ(chkpt_ctl_select(instance), 0);
    chkpt_appdesc_t d;
    chkpt_appdesc_init(&d);
    snprintf(d.app_name, sizeof d.app_name, "%s", app);
    d.idt_cb = idt_cb;
    d.ndt_cb = ndt_cb;
    ASSERT_EQ(chkpt_init(0, &d), 0u);
  }

  // Registers a table on the selected instance and returns its handle. Through existing_out a
  // caller learns whether records of an earlier process were found. The checks are EXPECT because
  // ASSERT cannot be used in a function that returns a value.
  static chkpt_handle_t reg(uint32_t table, uint32_t max = 4068, int *existing_out = nullptr) {
    chkpt_tbldesc_t t;
    chkpt_tbldesc_init(&t);
    t.table = table;
    t.max_record_size = max;
    int existing = -1;
    chkpt_handle_t h = 0;
    EXPECT_EQ(chkpt_register(&t, 417, &existing, &h), 0u);
    if (existing_out) *existing_out = existing;
    return h;
  }

  // Active instance 0 with tables 1 and 2.
  void active(chkpt_handle_t *t1, chkpt_handle_t *t2) {
    init(0);
    // Has to follow init, since an instance that was not initialised answers 11, and comes before
    // the tables are registered.
    ASSERT_EQ(chkpt_go_primary_active(), 0u);
    *t1 = reg(1);
    *t2 = reg(2);
  }

  // Standby instance 1 with handlers of both tables.
  void standby() {
    // Leaves instance 1 selected, so a test that goes on with the active selects 0 again. The
    // instance never takes the active role here, as handlers are refused on the active.
    init(1);
    ASSERT_EQ(chkpt_register_tbl_handlers(1, 2, idt_cb, ndt_cb), 0u);
    ASSERT_EQ(chkpt_register_tbl_handlers(2, 2, idt_cb, ndt_cb), 0u);
  }

  // Makes two changes, a create and then a save, so a standby gets two notifications for each put.
  static uint64_t put(chkpt_handle_t h, uint32_t key, const std::vector<uint8_t> &data) {
    uint64_t id = 0;
    EXPECT_EQ(chkpt_create(h, key, &id), 0u);
    EXPECT_EQ(chkpt_save(h, id, data.data(), (uint32_t)data.size()), 0u);
    return id;
  }
};

TEST_F(ChkptTest, RecordsAreStoredByObjectIdAndKey) {
  chkpt_handle_t h1, h2;
  active(&h1, &h2);
  uint64_t a = put(h1, 0x100, bytes({1, 2, 3}));
  uint64_t b = put(h1, 0x200, bytes({9}));
  // Id 0 is never a record, because iteration uses it to mark the end.
  EXPECT_NE(a, 0u);
  EXPECT_NE(a, b);

  uint16_t size = 0;
  EXPECT_EQ(chkpt_getsize_bykey(h1, 0x100, &size), 0u);
  EXPECT_EQ(size, 3);
  const uint8_t newer[] = {7, 7, 7, 7};
  // A save replaces the record with its length: three bytes become four, and reading by object id
  // shows what was saved by key.
  EXPECT_EQ(chkpt_save_bykey(h1, 0x100, newer, 4), 0u);
  uint8_t buf[16] = {};
  uint16_t len = sizeof buf;
  EXPECT_EQ(chkpt_get(h1, a, 0, buf, &len), 0u);
  EXPECT_EQ(len, 4);
  EXPECT_EQ(memcmp(buf, newer, 4), 0);
  // Same key in another table is another record.
  uint64_t other = put(h2, 0x100, bytes({5}));
  EXPECT_EQ(chkpt_ctl_records(0, 1), 2u);
  EXPECT_EQ(chkpt_ctl_records(0, 2), 1u);
  EXPECT_EQ(chkpt_delete(h1, a), 0u);
  EXPECT_EQ(chkpt_getsize_bykey(h1, 0x100, &size), CERR_CHKPT_NO_RECORD);
  // The earlier get wrote 4 into len, so the room has to be given again.
  len = sizeof buf;
  EXPECT_EQ(chkpt_get(h2, other, 0, buf, &len), 0u);
  EXPECT_EQ(buf[0], 5);
}

TEST_F(ChkptTest, BadCallsAreRefusedAndChangeNothing) {
  chkpt_handle_t h1, h2;
  active(&h1, &h2);
  uint64_t id = put(h1, 0x10, bytes({1, 2, 3, 4, 5}));
  uint8_t big[5000] = {};
  uint8_t buf[4] = {};
  uint16_t len = sizeof buf;
  uint64_t out = 0;
  uint16_t size = 0;
  // The calls run while this array is filled, from top to bottom, and their results are compared
  // afterwards. What they leave in len and in the table is therefore complete before the first
  // check.
  struct Case {
    const char *what;
    uint32_t got;
    // The plain numbers are errno values: 1 is EPERM, 11 EAGAIN, 17 EEXIST and 22 EINVAL.
    uint32_t want;
  } cases[] = {
      {"save of an unknown object", chkpt_save(h1, id + 100, big, 4), CERR_CHKPT_NO_RECORD},
      {"save by an unknown key", chkpt_save_bykey(h1, 0x99, big, 4), CERR_CHKPT_NO_RECORD},
      {"size of an unknown key", chkpt_getsize_bykey(h1, 0x99, &size), CERR_CHKPT_NO_RECORD},
      {"save above the table's record size", chkpt_save(h1, id, big, 4069), 22},
      {"empty save", chkpt_save(h1, id, big, 0), 22},
      {"second create of a key", chkpt_create(h1, 0x10, &out), 17},
      {"stale handle", chkpt_save(h1 + 1, id, big, 4), 22},
      {"get into a small buffer", chkpt_get(h1, id, 0, buf, &len), 22},
      {"get of an unknown object", chkpt_get(h1, id + 100, 0, buf, &size), CERR_CHKPT_NO_RECORD},
      {"delete of an unknown object", chkpt_delete(h1, id + 100), CERR_CHKPT_NO_RECORD},
      {"table 0", chkpt_register_tbl_handlers(0, 2, idt_cb, ndt_cb), 22},
      {"handlers on the active", chkpt_register_tbl_handlers(1, 2, idt_cb, ndt_cb), 1},
  };
  for (const Case &c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  EXPECT_EQ(len, 5) << "the record's size comes back";
  size_t dlen = 16;
  uint8_t whole[16];
  // The record still has its five bytes after the refused saves, and the refused second create
  // added none.
  ASSERT_EQ(chkpt_ctl_record_bykey(0, 1, 0x10, &out, whole, &dlen), 0);
  EXPECT_EQ(dlen, 5u);
  EXPECT_EQ(whole[4], 5);
  EXPECT_EQ(chkpt_ctl_records(0, 1), 1u);
  // A table registered twice, and calls before init on the other instance.
  chkpt_tbldesc_t t;
  chkpt_tbldesc_init(&t);
  t.table = 1;
  int existing = 0;
  chkpt_handle_t h = 0;
  EXPECT_EQ(chkpt_register(&t, 0, &existing, &h), 17u);
  ASSERT_EQ(chkpt_ctl_select(1), 0);
  // Instance 1 was never initialised, and both calls say so with 11.
  EXPECT_EQ(chkpt_register(&t, 0, &existing, &h), 11u);
  EXPECT_EQ(chkpt_go_primary_active(), 11u);
}

TEST_F(ChkptTest, SecondInitSaysAlreadyInitialisedAndDescriptorsAreKept) {
  init(0, "optics_driver_3");
  chkpt_appdesc_t d;
  chkpt_appdesc_init(&d);
  snprintf(d.app_name, sizeof d.app_name, "optics_driver_3");
  // The second init is refused even with the same name, and the first descriptor stays in force.
  EXPECT_EQ(chkpt_init(0, &d), CERR_CHKPT_ALREADY_INITIALISED);
  chkpt_appdesc_t seen;
  ASSERT_EQ(chkpt_ctl_appdesc(0, &seen), 0);
  EXPECT_STREQ(seen.app_name, "optics_driver_3");
  EXPECT_EQ(seen.idt_cb, idt_cb);
  // A name that is not a plain word is refused.
  ASSERT_EQ(chkpt_ctl_select(1), 0);
  // The name becomes a directory in the run directory, as in /var/chkpt/optics_driver_0, so
  // separators and parent steps must not get in.
  for (const char *bad : {"", "../x", "a/b", "name with space"}) {
    snprintf(d.app_name, sizeof d.app_name, "%s", bad);
    EXPECT_EQ(chkpt_init(0, &d), 22u) << bad;
  }
  EXPECT_EQ(chkpt_ctl_role_of(1), CHKPT_CTL_ROLE_NONE);
}

TEST_F(ChkptTest, StandbyGetsEachTableThenCompletionThenOneNotificationPerChange) {
  chkpt_handle_t h1, h2;
  active(&h1, &h2);
  uint64_t early = put(h1, 0x11, bytes({1, 1}));  // before the standby exists
  standby();
  // One call for each of the two tables and one for completion. The early record brings no
  // notification of its own; it travels inside the initial data of table 1.
  EXPECT_EQ(chkpt_ctl_pending(), 3u);
  // With -1 everything waiting is delivered, and the number of callbacks comes back.
  ASSERT_EQ(chkpt_ctl_deliver(-1), 3);
  ASSERT_EQ(chkpt_ctl_select(0), 0);
  uint64_t id = put(h2, 0x22, bytes({2, 2, 2}));
  ASSERT_EQ(chkpt_delete(h1, early), 0u);

  // The put counts as two changes and the delete as one.
  EXPECT_EQ(chkpt_ctl_deliver(-1), 3);
  ASSERT_EQ(g_seen.size(), 6u);
  chkpt_handle_t sb1 = chkpt_ctl_handle(1, 1), sb2 = chkpt_ctl_handle(1, 2);
  EXPECT_NE(sb1, 0u);
  EXPECT_NE(sb1, h1) << "the standby reads its own copy";
  // Initial data of table 1 shows the record saved before the standby came.
  EXPECT_TRUE(g_seen[0].idt);
  EXPECT_EQ(g_seen[0].table, 1u);
  EXPECT_EQ(g_seen[0].handle, sb1);
  ASSERT_EQ(g_seen[0].table_view.size(), 1u);
  EXPECT_EQ(g_seen[0].table_view[0].first, 0x11u);
  EXPECT_EQ(g_seen[0].table_view[0].second, bytes({1, 1}));
  EXPECT_TRUE(g_seen[1].idt);
  EXPECT_EQ(g_seen[1].table, 2u);
  EXPECT_EQ(g_seen[1].handle, sb2);
  EXPECT_TRUE(g_seen[2].idt);
  // The AND is all ones only if both fields are, which together with handle 0 marks the completion
  // call.
  EXPECT_EQ(g_seen[2].table & g_seen[2].value, 0xffffffffu);
  EXPECT_EQ(g_seen[2].handle, 0u);

  // The create is reported without data, the save with the new bytes, and the delete with the
  // bytes the record had last.
  struct Want {
    uint32_t op, table, key;
    uint64_t objid;
    std::vector<uint8_t> data;
    bool has_data;
  } want[] = {
      {CHKPT_NDT_OP_OTHER, 2, 0x22, id, {}, false},
      {CHKPT_NDT_OP_SAVE, 2, 0x22, id, bytes({2, 2, 2}), true},
      {CHKPT_NDT_OP_DELETE, 1, 0x11, early, bytes({1, 1}), true},
  };
  for (size_t i = 0; i < 3; i++) {
    // Entries 0 to 2 are the initial-data calls, so the changes start at 3.
    const Seen &s = g_seen[3 + i];
    EXPECT_FALSE(s.idt);
    EXPECT_EQ(s.op, want[i].op) << i;
    EXPECT_EQ(s.table, want[i].table) << i;
    EXPECT_EQ(s.key, want[i].key) << i;
    EXPECT_EQ(s.objid, want[i].objid) << i;
    EXPECT_EQ(s.has_data, want[i].has_data) << i;
    EXPECT_EQ(s.data, want[i].data) << i;
    EXPECT_EQ(s.handle, want[i].table == 1 ? sb1 : sb2) << i;
  }
  EXPECT_TRUE(chkpt_ctl_tables_equal(1));
  EXPECT_TRUE(chkpt_ctl_tables_equal(2));
  EXPECT_EQ(chkpt_ctl_idt_count(), 3u);
  EXPECT_EQ(chkpt_ctl_ndt_count(), 3u);
  // Dump of the standby's copy: object id, key, size, bytes.
  char dump[256];
  chkpt_ctl_dump(1, 2, dump, sizeof dump);
  EXPECT_EQ(std::string(dump), std::to_string(id) + " 0x00000022 3 020202\n");
}

TEST_F(ChkptTest, HandlersBeforeTheActiveRegistersGetTheTableWhenItIsRegistered) {
  standby();
  // Nothing can be sent yet, as no active has registered a table.
  EXPECT_EQ(chkpt_ctl_pending(), 0u);
  init(0);
  ASSERT_EQ(chkpt_go_primary_active(), 0u);
  chkpt_handle_t h1 = reg(1);
  // The completion call is held back until table 2 is there as well.
  EXPECT_EQ(chkpt_ctl_pending(), 1u) << "table 1 only";
  reg(2);
  put(h1, 0x5, bytes({5}));
  chkpt_ctl_deliver(-1);
  // A lower bound, because the test fixes the order of the first three calls and leaves open what
  // follows from the put.
  ASSERT_GE(g_seen.size(), 3u);
  EXPECT_EQ(g_seen[0].table, 1u);
  EXPECT_EQ(g_seen[1].table, 2u);
  EXPECT_EQ(g_seen[2].table, 0xffffffffu);
  EXPECT_TRUE(chkpt_ctl_tables_equal(1));
}

TEST_F(ChkptTest, NewDataCanArriveBeforeTheInitialData) {
  chkpt_handle_t h1, h2;
  active(&h1, &h2);
  // Set before the standby registers, because its three initial-data calls must already be held
  // when the put comes. The create then overtakes them and the save follows behind, five callbacks
  // in all.
  chkpt_ctl_ndt_before_idt(1);
  standby();
  EXPECT_EQ(chkpt_ctl_pending(), 3u) << "held, not lost";
  ASSERT_EQ(chkpt_ctl_select(0), 0);
  uint64_t id = put(h1, 0x33, bytes({3}));
  chkpt_ctl_deliver(-1);
  ASSERT_EQ(g_seen.size(), 5u);
  EXPECT_FALSE(g_seen[0].idt);
  EXPECT_EQ(g_seen[0].op, (uint32_t)CHKPT_NDT_OP_OTHER);
  EXPECT_EQ(g_seen[0].objid, id);
  EXPECT_EQ(g_seen[0].handle, chkpt_ctl_handle(1, 1)) << "usable as the initial transfer's handle";
  EXPECT_TRUE(g_seen[1].idt);
  EXPECT_TRUE(g_seen[2].idt);
  EXPECT_TRUE(g_seen[3].idt);
  EXPECT_FALSE(g_seen[4].idt);
  EXPECT_EQ(g_seen[4].op, (uint32_t)CHKPT_NDT_OP_SAVE);
}

TEST_F(ChkptTest, InjectedFailuresCountSkipAndClear) {
  init(1);
  // The last two numbers say how many calls pass first and how many fail after that: 0 and 2 fail
  // the first two calls and let the third through.
  hostos_chkpt_ctl_fail(CHKPT_CTL_OP_REGISTER_HANDLERS, HOSTOS_CTL_ANY, CERR_CHKPT_NOT_READY, 0, 2);
  EXPECT_EQ(chkpt_register_tbl_handlers(1, 2, idt_cb, ndt_cb), CERR_CHKPT_NOT_READY);
  EXPECT_EQ(chkpt_register_tbl_handlers(1, 2, idt_cb, ndt_cb), CERR_CHKPT_NOT_READY);
  EXPECT_EQ(chkpt_register_tbl_handlers(1, 2, idt_cb, ndt_cb), 0u);
  // Failed calls are counted too.
  EXPECT_EQ(hostos_chkpt_ctl_calls(CHKPT_CTL_OP_REGISTER_HANDLERS), 3u);

  chkpt_handle_t h1, h2;
  active(&h1, &h2);
  // The save inside put runs before the failure below is set, so it does not use up the one call
  // that may pass.
  uint64_t id = put(h1, 1, bytes({1}));
  // Second save fails, the first and third go through; a failed save leaves the record as it was.
  hostos_chkpt_ctl_fail(CHKPT_CTL_OP_SAVE, HOSTOS_CTL_ANY, 0x1234, 1, 1);
  uint8_t v[] = {2};
  EXPECT_EQ(chkpt_save(h1, id, v, 1), 0u);
  v[0] = 3;
  EXPECT_EQ(chkpt_save(h1, id, v, 1), 0x1234u);
  uint8_t got = 0;
  size_t len = 1;
  ASSERT_EQ(chkpt_ctl_record_bykey(0, 1, 1, nullptr, &got, &len), 0);
  EXPECT_EQ(got, 2);
  EXPECT_EQ(chkpt_save(h1, id, v, 1), 0u);
  // A count of -1 keeps failing until the rule is cleared, which the later call with code 0 and
  // count 0 does.
  hostos_chkpt_ctl_fail(CHKPT_CTL_OP_GETSIZE_BYKEY, HOSTOS_CTL_ANY, CERR_CHKPT_NO_RECORD, 0, -1);
  uint16_t size;
  for (int i = 0; i < 3; i++) EXPECT_EQ(chkpt_getsize_bykey(h1, 1, &size), CERR_CHKPT_NO_RECORD);
  hostos_chkpt_ctl_fail(CHKPT_CTL_OP_GETSIZE_BYKEY, HOSTOS_CTL_ANY, 0, 0, 0);
  EXPECT_EQ(chkpt_getsize_bykey(h1, 1, &size), 0u);
}

TEST_F(ChkptTest, IterationSkipsNothingAndReportsOversizeRecordsWithoutCopying) {
  chkpt_handle_t h1, h2;
  active(&h1, &h2);
  uint64_t a = put(h1, 0xa, bytes({1}));
  std::vector<uint8_t> huge(6000, 0xee);
  // The control call takes 6000 bytes although the table's limit is 4068 and chkpt_save would
  // refuse them.
  ASSERT_EQ(chkpt_ctl_put(0, 1, 0xb, 0, huge.data(), huge.size()), 0);
  uint64_t c = put(h1, 0xc, bytes({3, 3}));
  chkpt_iter_t it = 0;
  ASSERT_EQ(chkpt_iterate_start(h1, &it), 0u);
  uint8_t buf[288];
  // A known pattern makes a stray write into the buffer visible.
  memset(buf, 0x55, sizeof buf);
  uint32_t key;
  uint64_t objid;
  uint16_t len = sizeof buf;
  ASSERT_EQ(chkpt_iterate_next(it, &key, &objid, buf, &len), 0u);
  EXPECT_EQ(objid, a);
  EXPECT_EQ(len, 1);
  len = sizeof buf;
  ASSERT_EQ(chkpt_iterate_next(it, &key, &objid, buf, &len), 0u);
  EXPECT_EQ(key, 0xbu);
  EXPECT_EQ(len, 6000) << "the caller sees it does not fit";
  // Byte 1 is checked because byte 0 was already overwritten by the first record.
  EXPECT_EQ(buf[1], 0x55) << "nothing copied past the buffer";
  EXPECT_EQ(chkpt_delete(h1, c), 0u);  // gone before the walk reaches it
  len = sizeof buf;
  ASSERT_EQ(chkpt_iterate_next(it, &key, &objid, buf, &len), 0u);
  EXPECT_EQ(objid, 0u);
  EXPECT_EQ(chkpt_iterate_end(it), 0u);
  // An ended iterator is no longer valid, neither for a second end nor for another step.
  EXPECT_EQ(chkpt_iterate_end(it), 22u);
  EXPECT_EQ(chkpt_iterate_next(it, &key, &objid, buf, &len), 22u);
}

TEST_F(ChkptTest, SwitchOverKeepsTheStandbysTablesAndWritesGoOnFromThere) {
  chkpt_handle_t h1, h2;
  active(&h1, &h2);
  uint64_t id = put(h1, 0x1, bytes({1}));
  standby();
  chkpt_ctl_deliver(-1);
  // This handle stays good across the switch-over; the same save is refused with EPERM before it
  // and accepted after it.
  chkpt_handle_t sb1 = chkpt_ctl_handle(1, 1);
  uint8_t v[] = {9};
  EXPECT_EQ(chkpt_save(sb1, id, v, 1), 1u) << "the standby does not write";
  // Acts on instance 1, which standby() left selected, and takes the active role away from
  // instance 0.
  ASSERT_EQ(chkpt_go_primary_active(), 0u);
  EXPECT_EQ(chkpt_ctl_role_of(1), CHKPT_CTL_ROLE_ACTIVE);
  EXPECT_EQ(chkpt_ctl_role_of(0), CHKPT_CTL_ROLE_INIT);
  EXPECT_EQ(chkpt_save(sb1, id, v, 1), 0u);
  uint64_t fresh = 0;
  ASSERT_EQ(chkpt_create(sb1, 0x2, &fresh), 0u);
  EXPECT_GT(fresh, id) << "new ids never reuse the replicated ones";
  size_t before = g_seen.size();
  EXPECT_EQ(chkpt_ctl_deliver(-1), 0);
  EXPECT_EQ(g_seen.size(), before) << "nobody is standby now";
}

TEST_F(ChkptTest, CallbacksRunOnTheChosenEventManager) {
  void *evm = hostos_evm_new("chkpt_test");
  ASSERT_NE(evm, nullptr);
  chkpt_handle_t h1, h2;
  active(&h1, &h2);
  // Chosen before the standby registers, so that its three initial-data calls go to this event
  // manager and wait there until its loop runs.
  chkpt_ctl_set_evm(evm);
  standby();
  EXPECT_TRUE(g_seen.empty());
  EXPECT_EQ(hostos_evm_run_until_idle(evm), 3);
  EXPECT_EQ(g_seen.size(), 3u);
  // Detached before the event manager is destroyed, so that no callback can still be sent to it.
  chkpt_ctl_set_evm(nullptr);
  event_manager_destroy(evm);
}

TEST_F(ChkptTest, TablesSurviveAProcessRestart) {
  chkpt_handle_t h1, h2;
  active(&h1, &h2);
  uint64_t a = put(h1, 0x41, bytes({4, 1}));
  uint64_t b = put(h1, 0x42, bytes({4, 2}));
  // The deleted record held the highest id. The create at the end must still go above it, so the
  // highest id has to outlive its record.
  ASSERT_EQ(chkpt_delete(h1, b), 0u);
  hostos_chkpt_ctl_reset();  // the process ends; the run directory stays

  init(0);
  ASSERT_EQ(chkpt_go_primary_active(), 0u);
  int existing = 0;
  chkpt_handle_t n1 = reg(1, 4068, &existing);
  EXPECT_NE(existing, 0);
  int existing2 = 1;
  reg(2, 4068, &existing2);
  // Table 2 was registered in the earlier run but never held a record, so it does not count as
  // existing.
  EXPECT_EQ(existing2, 0);
  ASSERT_EQ(chkpt_ctl_records(0, 1), 1u);
  uint8_t buf[8];
  uint16_t len = sizeof buf;
  ASSERT_EQ(chkpt_get(n1, a, 0, buf, &len), 0u);
  EXPECT_EQ(len, 2);
  EXPECT_EQ(buf[1], 1);
  uint64_t c = 0;
  ASSERT_EQ(chkpt_create(n1, 0x43, &c), 0u);
  EXPECT_GT(c, b) << "ids of the earlier process are not handed out again";
}

// The bytes of a table's log as they stand in the run directory (with the unused room after its entries).
std::vector<uint8_t> log_bytes(const char *name) {
  std::vector<uint8_t> out;
  int fd = hostos_open_file(name, O_RDONLY);
  // An unreadable file gives an empty vector, which the callers notice by its size.
  if (fd < 0) return out;
  uint8_t buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.insert(out.end(), buf, buf + n);
  close(fd);
  return out;
}

TEST_F(ChkptTest, ACutEntryAndStrangersInTheRunDirectoryAreLeftOut) {
  chkpt_handle_t h1, h2;
  active(&h1, &h2);
  uint64_t a = put(h1, 0x51, bytes({5, 1}));
  uint64_t b = put(h1, 0x52, bytes({5, 2}));
  hostos_chkpt_ctl_reset();
  // Cut the log inside its last entry (b's save), as a crash while it was written would leave it, and drop a
  // stranger beside it.
  const char *log = "/var/chkpt/optics_driver_0/0/1/log";
  std::vector<uint8_t> bytes_now = log_bytes(log);
  // Steps back over the zeros of the unused room to the end of the last entry. This works because
  // b's last byte is 2; a record ending in zero would be cut short.
  size_t last = bytes_now.size();
  while (last > 0 && bytes_now[last - 1] == 0) last--;
  ASSERT_GT(last, 0u);
  EXPECT_EQ(bytes_now[last - 1], 2) << "b's bytes end the log";
  int fd = hostos_open_file(log, O_WRONLY);
  ASSERT_GE(fd, 0);
  // Takes away just the final byte, so the last entry is there but incomplete.
  ASSERT_EQ(ftruncate(fd, (off_t)(last - 1)), 0);
  close(fd);
  fd = hostos_open_file("/var/chkpt/optics_driver_0/0/1/junk", O_WRONLY | O_CREAT);
  ASSERT_GE(fd, 0);
  close(fd);

  init(0);
  ASSERT_EQ(chkpt_go_primary_active(), 0u);
  chkpt_handle_t n1 = reg(1);
  // The create of b was a whole entry of its own and survives; the cut save and the stranger are
  // the two rejects.
  EXPECT_EQ(chkpt_ctl_records(0, 1), 2u);
  EXPECT_EQ(chkpt_ctl_load_rejects(), 2u);
  uint64_t objid = 0;
  size_t len = 0;
  // With no buffer the call fails, yet it fills in the id and the size needed.
  EXPECT_EQ(chkpt_ctl_record(0, 1, 0, nullptr, &objid, nullptr, &len), 22) << "a 2-byte record needs a buffer";
  EXPECT_EQ(objid, a);
  EXPECT_EQ(len, 2u);
  // Succeeds without a buffer because the record is empty.
  EXPECT_EQ(chkpt_ctl_record(0, 1, 1, nullptr, &objid, nullptr, &len), 0) << "b as it was before the cut save";
  EXPECT_EQ(objid, b);
  EXPECT_EQ(len, 0u);

  // Writing on from there leaves a log the next process reads whole.
  const std::vector<uint8_t> again = bytes({5, 3});
  // Must go in where the last whole entry ends. If the cut piece stayed in front of it, the next
  // load would stumble over it, and the reject count below would not be 1.
  ASSERT_EQ(chkpt_save(n1, b, again.data(), (uint32_t)again.size()), 0u);
  hostos_chkpt_ctl_reset();
  init(0);
  ASSERT_EQ(chkpt_go_primary_active(), 0u);
  reg(1);
  EXPECT_EQ(chkpt_ctl_load_rejects(), 1u) << "only the stranger";
  uint8_t rec[2] = {};
  len = sizeof rec;
  ASSERT_EQ(chkpt_ctl_record_bykey(0, 1, 0x52, &objid, rec, &len), 0);
  EXPECT_EQ(rec[1], 3);
}

TEST_F(ChkptTest, ATableLargerThanItsLogGrowsAndComesBackWhole) {
  chkpt_handle_t h1, h2;
  active(&h1, &h2);
  std::vector<uint8_t> rec(1000);
  // 300 records of 1000 bytes come to 300000 bytes. The number is split over the first and last
  // byte, so 299 is 0x2b and 0x01, and checking both ends shows that a record came back in full
  // length.
  for (uint32_t k = 0; k < 300; k++) {
    rec[0] = (uint8_t)k;
    rec[999] = (uint8_t)(k >> 8);
    put(h1, 0x1000 + k, rec);
  }
  hostos_chkpt_ctl_reset();
  init(0);
  ASSERT_EQ(chkpt_go_primary_active(), 0u);
  reg(1);
  EXPECT_EQ(chkpt_ctl_load_rejects(), 0u);
  ASSERT_EQ(chkpt_ctl_records(0, 1), 300u);
  for (uint32_t k = 0; k < 300; k += 37) {
    std::vector<uint8_t> got(1000);
    size_t len = got.size();
    ASSERT_EQ(chkpt_ctl_record_bykey(0, 1, 0x1000 + k, nullptr, got.data(), &len), 0) << k;
    EXPECT_EQ(got[0], (uint8_t)k);
    EXPECT_EQ(got[999], (uint8_t)(k >> 8));
  }
}

TEST_F(ChkptTest, LogsStayBoundedAndKeepTheLatestBytes) {
  chkpt_handle_t h1, h2;
  active(&h1, &h2);
  std::vector<uint8_t> rec(1000);
  uint64_t id = put(h1, 0x61, rec);
  put(h1, 0x62, bytes({6, 2}));
  // The saves add up to 2000000 bytes for one record, far above the size allowed below, so the log
  // cannot just be appended to. The record 0x62, written once, must come through each rewriting.
  for (int i = 0; i < 2000; i++) {
    rec[0] = (uint8_t)i;
    rec[999] = (uint8_t)(i >> 8);
    ASSERT_EQ(chkpt_save(h1, id, rec.data(), (uint32_t)rec.size()), 0u);
  }
  hostos_chkpt_ctl_reset();
  EXPECT_LT(log_bytes("/var/chkpt/optics_driver_0/0/1/log").size(), 256u * 1024) << "written afresh when full";
  init(0);
  ASSERT_EQ(chkpt_go_primary_active(), 0u);
  reg(1);
  EXPECT_EQ(chkpt_ctl_load_rejects(), 0u);
  ASSERT_EQ(chkpt_ctl_records(0, 1), 2u);
  std::vector<uint8_t> got(1000);
  size_t len = got.size();
  ASSERT_EQ(chkpt_ctl_record_bykey(0, 1, 0x61, nullptr, got.data(), &len), 0);
  // 1999 is 0x7cf, so the last save left 0xcf in front and 0x07 at the end.
  EXPECT_EQ(got[0], (uint8_t)1999);
  EXPECT_EQ(got[999], (uint8_t)(1999 >> 8));
}

TEST_F(ChkptTest, ConcurrentWritersEachKeepTheirOwnRecords) {
  chkpt_handle_t h1, h2;
  active(&h1, &h2);
  standby();
  chkpt_ctl_deliver(-1);
  // Drops the initial-data calls, so that the count at the end covers the writers' changes alone.
  g_seen.clear();
  constexpr int kThreads = 4, kRecords = 25;
  std::atomic<int> finished{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++)
    threads.emplace_back([t, h2, &finished] {
      for (int i = 0; i < kRecords; i++) {
        // The thread number sits above the low byte and i stays below 25, so no two threads share
        // a key: thread 2 with record 5 gives 0x205.
        uint32_t key = (uint32_t)(t << 8 | i);
        uint64_t id = 0;
        if (chkpt_create(h2, key, &id) != 0) break;
        uint8_t rec[3] = {(uint8_t)t, (uint8_t)i, 0x5a};
        chkpt_save(h2, id, rec, sizeof rec);
      }
      // Reached even when a create failed, since the break leaves the inner loop only; otherwise
      // the delivery loop would never end.
      finished++;
    });
  // The standby's callbacks run here while the writers go on.
  while (finished.load() < kThreads || chkpt_ctl_pending() > 0) chkpt_ctl_deliver(-1);
  for (auto &th : threads) th.join();
  EXPECT_EQ(chkpt_ctl_records(0, 2), (size_t)kThreads * kRecords);
  EXPECT_TRUE(chkpt_ctl_tables_equal(2));
  for (int t = 0; t < kThreads; t++)
    for (int i = 0; i < kRecords; i++) {
      uint8_t rec[3] = {};
      size_t len = sizeof rec;
      // Reads from instance 1, the standby's copy.
      ASSERT_EQ(chkpt_ctl_record_bykey(1, 2, (uint32_t)(t << 8 | i), nullptr, rec, &len), 0);
      EXPECT_EQ(rec[0], t);
      EXPECT_EQ(rec[1], i);
    }
  // A create and a save for each of the 100 records make 200 notifications, none merged or lost.
  EXPECT_EQ(g_seen.size(), 2u * kThreads * kRecords);
}

// Body of a separate process that run_child starts. It returns a different number for each step
// that can fail, so the parent's check shows where it stopped.
LC_CHILD(chkpt_writer) {
  hostos_chkpt_ctl_reset();
  chkpt_appdesc_t d;
  chkpt_appdesc_init(&d);
  snprintf(d.app_name, sizeof d.app_name, "optics_driver_0");
  if (chkpt_init(0, &d) != 0 || chkpt_go_primary_active() != 0) return 2;
  chkpt_tbldesc_t t;
  chkpt_tbldesc_init(&t);
  t.table = 1;
  int existing = 0;
  chkpt_handle_t h = 0;
  if (chkpt_register(&t, 6172, &existing, &h) != 0) return 3;
  if (args.at(0) == "write" || args.at(0) == "crash") {
    uint64_t id = 0;
    // sizeof counts the closing zero, which makes the 14 letters 15 bytes; the reading side
    // expects 15 and can use strcmp.
    const char rec[] = "restart-record";
    if (chkpt_create(h, 0x7, &id) != 0 || chkpt_save(h, id, rec, sizeof rec) != 0) return 4;
    if (args.at(0) == "crash") raise(SIGKILL);  // nothing of the process runs after the save
    // The writer must start on an empty table, so finding an existing one is an error here and a
    // requirement when reading.
    return existing ? 5 : 0;
  }
  char buf[32] = {};
  uint16_t len = 0;
  if (!existing || chkpt_getsize_bykey(h, 0x7, &len) != 0 || len != 15) return 6;
  uint64_t id = 0;
  size_t dlen = sizeof buf;
  if (chkpt_ctl_record_bykey(0, 1, 0x7, &id, buf, &dlen) != 0 || strcmp(buf, "restart-record") != 0) return 7;
  return 0;
}

TEST_F(ChkptTest, ARestartedProcessFindsItsRecords) {
  EXPECT_EQ(lctest::run_child("chkpt_writer", {"write"}), 0);
  // Depends on the run directory the first child left behind, so the order of the two calls
  // matters.
  EXPECT_EQ(lctest::run_child("chkpt_writer", {"read"}), 0);
}

TEST_F(ChkptTest, AProcessKilledRightAfterASaveLeavesItsRecords) {
  // A child ended by a signal has no exit code and comes back as -1, so this also proves that it
  // got as far as the save.
  EXPECT_EQ(lctest::run_child("chkpt_writer", {"crash"}), -1) << "killed";
  EXPECT_EQ(lctest::run_child("chkpt_writer", {"read"}), 0);
}

}  // namespace

}  // namespace chkpt_test
