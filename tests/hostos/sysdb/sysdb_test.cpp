// The configuration-database stand-in: commits through registrations (order, numbering, refusal, held items,
// abandonment and time-outs), replay, notifications, listing, the backend dispatch and the library's absence.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "hostos/cerr/cerr.h"
#include "hostos/clock/clock.h"
#include "hostos/evm/evm.h"
#include "hostos/sim/sysdb/sysdb_ctl.h"
#include "hostos/sysdb/sysdb.h"
#include "hostos_test.h"

namespace sysdb_test {

namespace {

// What the handlers saw, in order: "<kind> <path> <item>/<batch> seq".
std::vector<std::string> g_seen;
int g_apply_rc = 0;           // every apply answers this unless the path names a code
const char *g_refuse = nullptr;  // a verify of this path refuses
std::vector<sysdb_vrfn_item_t *> g_items;

// The handlers branch on the last path part. A name without a slash comes back whole, since rfind
// then gives npos and adding one wraps to 0.
std::string tail_of(const sysdb_vrfn_item_t *item) {
  const std::string n = item->name;
  return n.substr(n.rfind('/') + 1);
}

// A refusal is reported in three places: the return code 22, the cleared accepted flag and a text.
// The refusal test finds the code and the text again in the commit's info.
int verify(void *, sysdb_vrfn_item_t *item, char **msg, uint32_t *accepted) {
  // The entry is written before the verdict, so a refused item is still seen. "V a 1/2 1" reads as
  // item a, first of a batch of two, in batch number 1 of its registration.
  g_seen.push_back("V " + tail_of(item) + " " + std::to_string(item->item_num) + "/" +
                   std::to_string(item->batch_size) + " " + std::to_string(item->sequence_num));
  if (g_refuse != nullptr && tail_of(item) == g_refuse) {
    *msg = strdup("refused here");
    *accepted = 0;
    return 22;
  }
  *accepted = 1;
  return 0;
}
// The last path part picks the outcome: "hold" suspends the batch, "bad" fails with code 5,
// anything else returns g_apply_rc. Both records are made first, so a held or failing item is
// listed too.
int apply(void *, sysdb_vrfn_item_t *item) {
  g_seen.push_back("A " + tail_of(item));
  g_items.push_back(item);
  if (tail_of(item) == "hold") return static_cast<int>(CERR_SYSDB_BATCH_SUSPENDED);
  if (tail_of(item) == "bad") return 5;
  return g_apply_rc;
}
// Gets no context argument and returns nothing, so an abort shows up in the tests only through its
// "X" entry.
void abort_fn(sysdb_vrfn_item_t *item) { g_seen.push_back("X " + tail_of(item)); }

class SysdbTest : public lctest::HostosTest {
 protected:
  // The handlers are plain functions and keep their records in globals, which outlive a test.
  // Without this clearing, the exact comparisons of g_seen would include entries of the test
  // before.
  void SetUp() override {
    HostosTest::SetUp();
    g_seen.clear();
    g_items.clear();
    g_apply_rc = 0;
    g_refuse = nullptr;
    evm_ = hostos_evm_new("sysdb-test");
    ASSERT_NE(nullptr, evm_);
  }
  void TearDown() override {
    hostos_sysdb_ctl_reset();
    event_manager_destroy(evm_);
    HostosTest::TearDown();
  }
  sysdb_binding_t *bind(const char *path) {
    sysdb_binding_t *b = nullptr;
    EXPECT_EQ(0, _sysdb_bind(&b, path, 0));
    return b;
  }
  // Registers one path pattern with the recording handlers, to run on evm_. With with_abort false
  // the abort handler is never set, which the abandonment test uses to show that such a
  // registration gets no "X" entries. The null context is what verify and apply ignore as their
  // first argument.
  uint32_t reg(sysdb_binding_t *b, const char *path, bool with_abort = true) {
    sysdb_vrfn_fns_t f;
    EXPECT_EQ(0, sysdb_vrfn_fns_init(&f));
    EXPECT_EQ(0, sysdb_vrfn_fns_verify_init(&f, verify));
    EXPECT_EQ(0, sysdb_vrfn_fns_apply_init(&f, apply));
    if (with_abort) {
      EXPECT_EQ(0, sysdb_vrfn_fns_abort_init(&f, abort_fn));
    }
    const char *paths[1] = {path};
    uint32_t id = 0;
    EXPECT_EQ(0, sysdb_register_verification4(b, paths, 1, 7, &f, evm_, nullptr, 11000, 20, &id));
    return id;
  }
  // Builds a set of a 4-byte unsigned value. The item points into keep, and a deque leaves
  // existing elements in place on push_back, so several items built for one commit all keep valid
  // value pointers. A vector could move them when it grows.
  static hostos_sysdb_commit_item set(const char *path, uint32_t v = 1) {
    static std::deque<uint32_t> keep;  // the commit copies the value; it only has to outlive the call
    keep.push_back(v);
    hostos_sysdb_commit_item i{};
    i.path = path;
    i.event = SYSDB_EVENT_SET;
    i.new_v = {SYSDB_DATATYPE_UINT32, &keep.back(), 4};
    return i;
  }
  // The list is copied to a vector to get the contiguous array the call takes. The returned id is
  // what info expects.
  uint64_t commit(std::initializer_list<hostos_sysdb_commit_item> items) {
    const std::vector<hostos_sysdb_commit_item> v(items);
    return hostos_sysdb_ctl_commit(v.data(), v.size());
  }
  // Handlers run inside this call, on the calling thread. A commit makes no visible progress
  // between two runs, so tests can check the state in between.
  void run() { hostos_evm_run_until_idle(evm_); }
  // If the lookup fails, the expectation reports it and the caller gets a zeroed record.
  static hostos_sysdb_commit_info info(uint64_t id) {
    hostos_sysdb_commit_info i{};
    EXPECT_EQ(0, hostos_sysdb_ctl_commit_info(id, &i));
    return i;
  }
  // Asks twice: with no buffer for the number of entries, then with a buffer of that size. The
  // final resize keeps as many entries as the second call reported.
  static std::vector<hostos_sysdb_call> calls() {
    std::vector<hostos_sysdb_call> v(hostos_sysdb_ctl_call_log(nullptr, 0));
    v.resize(hostos_sysdb_ctl_call_log(v.data(), v.size()));
    return v;
  }

  void *evm_ = nullptr;
};

// Verifies follow the order of the items in the commit, across registrations, while applies are
// grouped by registration. For a, b, a the verifies come as a, b, a and the applies as a, a, b.
// Item numbers and batch sizes count within one registration, so the two a items are 1/2 and 2/2
// and b is 1/1.
TEST_F(SysdbTest, CommitsVerifyAllThenApplyPerRegistrationWithItsOwnNumbering) {
  sysdb_binding_t *b = bind("/cfg/if/act/");
  reg(b, "Optics.*/A/a");
  reg(b, "Optics.*/B/b");
  // The cases share the bindings and registrations made above, so their order matters. The second
  // case expects sequence number 2 for b because the first case already gave that registration its
  // batch 1.
  struct Case {
    const char *what;
    std::vector<const char *> paths;
    std::vector<std::string> seen;
  } cases[] = {
      {"two registrations interleaved",
       {"/cfg/if/act/Optics0_0_0_1/A/a", "/cfg/if/act/Optics0_0_0_1/B/b", "/cfg/if/act/Optics0_0_0_2/A/a"},
       {"V a 1/2 1", "V b 1/1 1", "V a 2/2 1", "A a", "A a", "A b"}},
      {"items nobody registered are only stored",
       {"/cfg/if/act/Other0/A/a", "/cfg/if/act/Optics0_0_0_3/B/b"},
       {"V b 1/1 2", "A b"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    g_seen.clear();
    std::vector<hostos_sysdb_commit_item> items;
    for (const char *p : c.paths) items.push_back(set(p));
    const uint64_t id = hostos_sysdb_ctl_commit(items.data(), items.size());
    ASSERT_NE(0u, id);
    // The commit call only queues the work; the handlers wait for run.
    EXPECT_TRUE(g_seen.empty()) << "nothing runs inside the commit call";
    run();
    EXPECT_EQ(c.seen, g_seen);
    EXPECT_EQ(HOSTOS_SYSDB_COMMIT_DONE, info(id).state);
    // This includes Other0, which no pattern matches: it reaches no handler, yet its value is
    // stored once the commit is done.
    for (const char *p : c.paths) EXPECT_EQ(1, hostos_sysdb_ctl_item_value(p, nullptr, 0, nullptr)) << p;
  }
  for (const hostos_sysdb_call &c : calls()) {
    if (c.kind == HOSTOS_SYSDB_CALL_VERIFY) {
      EXPECT_FALSE(c.no_verdict);
    }
  }
}

// Item a is accepted and b is refused. All verdicts are collected before the first apply, so
// g_seen holds two "V" entries and no "A".
TEST_F(SysdbTest, ARefusalRejectsTheCommitBeforeAnyApplyAndKeepsItsText) {
  sysdb_binding_t *b = bind("/cfg/if/act/");
  reg(b, "Optics.*/A/a");
  reg(b, "Optics.*/B/b");
  g_refuse = "b";
  const uint64_t id = commit({set("/cfg/if/act/Optics0_0_0_1/A/a"), set("/cfg/if/act/Optics0_0_0_1/B/b")});
  run();
  const hostos_sysdb_commit_info i = info(id);
  EXPECT_EQ(HOSTOS_SYSDB_COMMIT_REJECTED, i.state);
  EXPECT_EQ(22u, i.code);
  EXPECT_STREQ("refused here", i.text);
  EXPECT_EQ((std::vector<std::string>{"V a 1/1 1", "V b 1/1 1"}), g_seen);
  // The accepted item is not stored either: a commit takes effect as a whole or not at all.
  EXPECT_EQ(0, hostos_sysdb_ctl_item_value("/cfg/if/act/Optics0_0_0_1/A/a", nullptr, 0, nullptr));
}

// Both items match the one pattern and form a batch of two. The first suspends in apply, so the
// second is verified but must not be applied before the resume.
TEST_F(SysdbTest, AHeldItemStopsTheCommitUntilItsResumeAndASecondResumeIsRefused) {
  sysdb_binding_t *b = bind("/cfg/if/act/");
  reg(b, "Optics.*/G/.*");
  reg(b, "Optics.*/G/.*");  // a second registration of the same path takes nothing
  const uint64_t id = commit({set("/cfg/if/act/Optics0_0_0_1/G/hold"), set("/cfg/if/act/Optics0_0_0_1/G/after")});
  run();
  EXPECT_EQ(HOSTOS_SYSDB_COMMIT_HELD, info(id).state);
  // The held item is the first of the commit and reads 0 here, although its item_num in the "V"
  // entry is 1.
  EXPECT_EQ(0, info(id).held_item);
  EXPECT_EQ((std::vector<std::string>{"V hold 1/2 1", "V after 2/2 1", "A hold"}), g_seen);
  sysdb_vrfn_item_t *held = info(id).held;
  ASSERT_NE(nullptr, held);
  EXPECT_EQ(1u, held->delete_resume) << "set on every applied item";

  // At this point one apply has run, so g_items has a single entry and the argument is a null
  // pointer.
  EXPECT_NE(0, sysdb_resume_apply(g_items.size() > 1 ? g_items[1] : nullptr, 0)) << "not the held item";
  // The resume is accepted at once, but "after" is applied by the manager, hence the run that
  // follows.
  EXPECT_EQ(0, sysdb_resume_apply(held, 0));
  run();
  EXPECT_EQ("A after", g_seen.back());
  EXPECT_EQ(HOSTOS_SYSDB_COMMIT_DONE, info(id).state);
  EXPECT_NE(0, sysdb_resume_apply(held, 0)) << "a second resume";
  // Three resumes were called: the null one, the good one and the repeated one. One was accepted
  // and two were refused, and the log counts both kinds.
  EXPECT_EQ(1u, hostos_sysdb_ctl_resumes(1));
  EXPECT_EQ(2u, hostos_sysdb_ctl_resumes(0));
}

// Code 5 from "bad" stops the applies, so "other" of the second registration is verified but never
// applied. The abort then goes to both items of the first registration, including "one", whose
// apply had succeeded.
TEST_F(SysdbTest, AnApplyErrorAbandonsTheCommitAndEveryItemOfAnAbortingRegistrationIsAborted) {
  sysdb_binding_t *b = bind("/cfg/if/act/");
  reg(b, "Optics.*/A/.*");
  reg(b, "Optics.*/N/.*", false);
  const uint64_t id = commit({set("/cfg/if/act/Optics0_0_0_1/A/one"), set("/cfg/if/act/Optics0_0_0_1/A/bad"),
                              set("/cfg/if/act/Optics0_0_0_1/N/other")});
  run();
  EXPECT_EQ(HOSTOS_SYSDB_COMMIT_ABANDONED, info(id).state);
  EXPECT_EQ(5u, info(id).code);
  // The run leaves seven entries, three verifies first, so the last four are the applies and the
  // aborts.
  const std::vector<std::string> tail(g_seen.end() - 4, g_seen.end());
  EXPECT_EQ((std::vector<std::string>{"A one", "A bad", "X one", "X bad"}), tail)
      << "the applies stop at the error; the registration without an abort handler gets none";
  // g_items[0] is "one", which was applied without being held.
  EXPECT_NE(0, sysdb_resume_apply(g_items[0], 0)) << "nothing of an abandoned commit resumes";
}

// The restart counts 1220 s from the moment it is called, not from the start of the hold. The
// clock is moved by hand and the time-out takes effect when the manager runs.
TEST_F(SysdbTest, AHeldItemTimesOutOnTheClockAndARestartMovesTheTimeOut) {
  sysdb_binding_t *b = bind("/cfg/if/act/");
  reg(b, "Optics.*/G/.*");
  const uint64_t id = commit({set("/cfg/if/act/Optics0_0_0_1/G/hold")});
  run();
  sysdb_vrfn_item_t *held = info(id).held;
  ASSERT_NE(nullptr, held);
  // Stops ten seconds short of the default time-out, so the item is still held when the restart
  // arrives. The ull factor makes the milliseconds a 64-bit product.
  hostos_clock_advance_ms((HOSTOS_SYSDB_HOLD_TIMEOUT_S - 10) * 1000ull);
  EXPECT_EQ(0, sysdb_restart_timeout_apply2(held, 1220));
  // Now 1190 s past the default time-out but 20 s short of the new one, so a restart without
  // effect would show as an abandoned commit.
  hostos_clock_advance_ms(1200 * 1000ull);
  run();
  EXPECT_EQ(HOSTOS_SYSDB_COMMIT_HELD, info(id).state) << "1220 s from the restart have not passed";
  // 1200 + 21 = 1221 s since the restart, one more than the 1220 asked for.
  hostos_clock_advance_ms(21 * 1000ull);
  run();
  EXPECT_EQ(HOSTOS_SYSDB_COMMIT_ABANDONED, info(id).state);
  EXPECT_EQ("X hold", g_seen.back());
  bool restart_logged = false;
  for (const hostos_sysdb_call &c : calls())
    restart_logged |= c.kind == HOSTOS_SYSDB_CALL_RESTART_TIMEOUT && c.item == held && c.value == 1220 && c.rc == 0;
  EXPECT_TRUE(restart_logged);
  EXPECT_NE(0, sysdb_restart_timeout_apply2(held, 1220)) << "no longer held";
}

// Both items are stored before the registration exists. Only the one below port_config/ is
// replayed, and it passes through verify and apply like a committed batch of one.
TEST_F(SysdbTest, ARegistrationReplaysTheItemsBelowItsPathAndNotificationsFireWhenACommitIsDone) {
  ASSERT_EQ(0, hostos_sysdb_ctl_item_set("/cfg/node/act/0_1_CPU0/port_config/1/2/3/mode/speed", 1, "\1\0\0\0", 4));
  ASSERT_EQ(0, hostos_sysdb_ctl_item_set("/cfg/node/act/0_1_CPU0/other", 1, "\1\0\0\0", 4));
  sysdb_binding_t *b = bind("/cfg/node/act/0_1_CPU0/");
  reg(b, "port_config/");
  run();
  EXPECT_EQ((std::vector<std::string>{"V speed 1/1 1", "A speed"}), g_seen);

  // Static because the callback is a lambda without captures, which is what converts to a plain
  // function pointer. It is cleared since it would keep its entries if the test ran again in the
  // same process.
  static std::vector<std::string> notes;
  notes.clear();
  uint32_t nid = 0;
  ASSERT_EQ(0, _sysdb_register_notification(
                   b, "other", 3, 1,
                   [](const sysdb_notification_t *n, void *) {
                     uint32_t v = 0;
                     // Copies at most the four bytes of v; a shorter value leaves the remaining
                     // bytes zero.
                     memcpy(&v, n->value, n->length < 4 ? n->length : 4);
                     notes.push_back(std::string(n->item) + " " + std::to_string(n->event) + " " + std::to_string(v));
                   },
                   evm_, 0, evm_, 4, &nid));
  const uint64_t id = commit({set("/cfg/node/act/0_1_CPU0/other", 7)});
  EXPECT_TRUE(notes.empty());
  run();
  EXPECT_EQ(HOSTOS_SYSDB_COMMIT_DONE, info(id).state);
  // The three fields are the item name relative to the binding, the event number and the committed
  // value 7.
  EXPECT_EQ((std::vector<std::string>{"other 2 7"}), notes);
  // No run happens between this change and the unregistration, so its notification is still
  // pending when the registration ends. The last check therefore covers both a pending
  // notification and a change made afterwards.
  EXPECT_EQ(0, hostos_sysdb_ctl_item_change("/cfg/node/act/0_1_CPU0/other", 1, "\2\0\0\0", 4));
  EXPECT_EQ(0, sysdb_notification_unregister(b, nid));
  EXPECT_EQ(0, hostos_sysdb_ctl_item_change("/cfg/node/act/0_1_CPU0/other", 1, "\3\0\0\0", 4));
  run();
  EXPECT_EQ((std::vector<std::string>{"other 2 7"}), notes) << "an unregistered notification gets nothing";
}

// The listing is restricted to port_config/, so quad_config stays out, and the names are relative
// to the binding rather than to the path searched.
TEST_F(SysdbTest, FindListsTheNamesBelowThePathAndItemGetReadsWithinTheRoom) {
  for (const char *p : {"/cfg/node/act/n/port_config/1/mode/speed", "/cfg/node/act/n/port_config/2/mode/speed",
                        "/cfg/node/act/n/quad_config/1"})
    ASSERT_EQ(0, hostos_sysdb_ctl_item_set(p, 2, "40-100", 6));
  sysdb_binding_t *b = bind("/cfg/node/act/n/");
  uint32_t count = 0;
  sysdb_list_t *list = nullptr;
  ASSERT_EQ(0, sysdb_find(b, "port_config/", "", &count, &list, 0, 0));
  ASSERT_EQ(2u, count);
  ASSERT_EQ(0, sysdb_list_start(list));
  std::vector<std::string> names;
  const char *name = nullptr;
  // attr starts at 1 so that the 0 checked below must have been written by the list.
  uint32_t type = 0, attr = 1;
  while (sysdb_list_next(list, &name, &type, &attr) == 0) names.emplace_back(name);
  EXPECT_EQ((std::vector<std::string>{"port_config/1/mode/speed", "port_config/2/mode/speed"}), names);
  EXPECT_EQ(2u, type);
  EXPECT_EQ(0u, attr);
  // Asking again after the end gives the same answer as reaching it.
  EXPECT_EQ(static_cast<int>(CERR_SYSDB_NOT_FOUND), sysdb_list_next(list, &name, &type, &attr));
  sysdb_list_free(list);

  // The buffer has three bytes but only two are offered, so the third shows whether the read keeps
  // to its limit.
  char small[3] = {'x', 'x', 'x'};
  uint32_t len = 2;
  ASSERT_EQ(0, sysdb_item_get(b, "quad_config/1", small, &len, &type, 0));
  // len goes in as the room and comes back as the full stored length, 6 for "40-100", which tells
  // a caller that the value was cut.
  EXPECT_EQ(6u, len);
  EXPECT_EQ('x', small[2]) << "nothing past the room given";
  EXPECT_EQ(static_cast<int>(CERR_SYSDB_NOT_FOUND), sysdb_item_get(b, "none", small, &len, &type, 0));
}

// The backend walks the path below the binding through a descriptor and hands the leaf its keys.
int g_leaf_keys[3];
std::string g_leaf_ifname;
// The keys arrive in path order and untyped, so the casts must match the descriptor below: an
// interface name, a 32-bit key and an 8-bit key. They are copied to globals for the test to
// compare.
int leaf_verify(sysdb_vrfn_item_t *, char **, uint32_t *accepted, void *, void **keys) {
  g_leaf_ifname = static_cast<const sysdb_backend_ifname_t *>(keys[0])->name;
  g_leaf_keys[0] = *static_cast<uint32_t *>(keys[1]);
  g_leaf_keys[1] = *static_cast<uint8_t *>(keys[2]);
  *accepted = 1;
  return 0;
}
int leaf_apply(sysdb_vrfn_item_t *, void *, void **) { return 0; }

TEST_F(SysdbTest, TheBackendWalksTheDescriptorAndRefusesAPathItDoesNotDescribe) {
  // The elements form a chain in which the first three give the index of the element below them,
  // and the literal at the end selects handler 0. The tables are static because the registration
  // keeps using them through its context pointer after this point.
  static const sysdb_backend_elem_t elems[] = {
      {SYSDB_ELEM_IFNAME, nullptr, 1, SYSDB_ELEM_NONE, SYSDB_ELEM_NONE},
      {SYSDB_ELEM_KEY32, nullptr, 2, SYSDB_ELEM_NONE, SYSDB_ELEM_NONE},
      {SYSDB_ELEM_KEY8, nullptr, 3, SYSDB_ELEM_NONE, SYSDB_ELEM_NONE},
      {SYSDB_ELEM_LITERAL, "leaf", SYSDB_ELEM_NONE, SYSDB_ELEM_NONE, 0},
  };
  static const sysdb_backend_handler_t handlers[] = {{3, leaf_verify, leaf_apply}};
  static const sysdb_backend_desc_t desc = {elems, 4, handlers, 1};
  sysdb_binding_t *b = bind("/cfg/if/act/");
  sysdb_vrfn_fns_t f;
  ASSERT_EQ(0, sysdb_vrfn_fns_init(&f));
  ASSERT_EQ(0, sysdb_vrfn_fns_verify_init(&f, backend_vrfn_verify));
  ASSERT_EQ(0, sysdb_vrfn_fns_apply_init(&f, backend_vrfn_apply));
  uint32_t id = 0;
  ASSERT_EQ(0, sysdb_register_verification3(b, "Optics.*/", 7, &f, evm_, &desc, 11001, 20, &id));
  // Keys are read as hexadecimal with or without a 0x prefix: "1f" is 31 and "0xff" is 255, the
  // largest 8-bit key. "100" is therefore 256 and too large, though it would fit if read as
  // decimal.
  struct Case {
    const char *path;
    int state;
  } cases[] = {
      {"/cfg/if/act/Optics0_0_0_1/1f/0xff/leaf", HOSTOS_SYSDB_COMMIT_DONE},
      {"/cfg/if/act/Optics0_0_0_1/1f/100/leaf", HOSTOS_SYSDB_COMMIT_REJECTED},  // 8-bit key too large
      {"/cfg/if/act/Optics0_0_0_1/zz/1/leaf", HOSTOS_SYSDB_COMMIT_REJECTED},
      {"/cfg/if/act/Optics0_0_0_1/1/1/other", HOSTOS_SYSDB_COMMIT_REJECTED},
      {"/cfg/if/act/Optics0_0_0_1/1/1", HOSTOS_SYSDB_COMMIT_REJECTED},  // not a leaf
      {"/cfg/if/act/Optics0_0_0_1/1/1/leaf/more", HOSTOS_SYSDB_COMMIT_REJECTED},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    const uint64_t cid = commit({set(c.path)});
    run();
    EXPECT_EQ(c.state, info(cid).state);
    if (c.state == HOSTOS_SYSDB_COMMIT_REJECTED) {
      EXPECT_EQ(22u, info(cid).code);
    }
  }
  // These are still the keys of the first path. Had a rejected path reached leaf_verify, "1/1"
  // would have replaced them with 1 and 1.
  EXPECT_EQ("Optics0_0_0_1", g_leaf_ifname);
  EXPECT_EQ(0x1f, g_leaf_keys[0]);
  EXPECT_EQ(0xff, g_leaf_keys[1]);
}

// Covers both ways a binding can be missing: the library was absent when it was asked for, or it
// has already been ended.
TEST_F(SysdbTest, WithoutTheClientLibraryEveryBindFails) {
  ASSERT_EQ(0, hostos_sysdb_ctl_set_lib_present(0));
  sysdb_binding_t *b = nullptr;
  EXPECT_EQ(static_cast<int>(CERR_SYSDB_LIB_NOT_PRESENT), _sysdb_bind(&b, "/cfg/if/act/", 0));
  EXPECT_EQ(0u, hostos_sysdb_ctl_bindings(nullptr, 0));
  hostos_sysdb_ctl_reset();
  EXPECT_EQ(0, _sysdb_bind(&b, "/cfg/if/act/", 0)) << "the reset lays the library out again";
  EXPECT_EQ(0, _sysdb_unbind(b));
  EXPECT_NE(0, _sysdb_unbind(b)) << "an ended binding";
}

// The commit comes from a second thread and the manager runs on this one, so the thread ids in the
// call log tell which of them executed the handlers.
TEST_F(SysdbTest, HandlersRunOnTheRegistrationsManagerNotOnTheCommittingThread) {
  sysdb_binding_t *b = bind("/cfg/if/act/");
  reg(b, "Optics.*/A/a");
  uint64_t committer = 0;
  uint64_t id = 0;
  std::thread t([&] {
    committer = static_cast<uint64_t>(syscall(SYS_gettid));
    id = commit({set("/cfg/if/act/Optics0_0_0_1/A/a")});
  });
  // The join comes first so that id and committer are written before this thread reads them.
  t.join();
  run();
  EXPECT_EQ(HOSTOS_SYSDB_COMMIT_DONE, info(id).state);
  const uint64_t self = static_cast<uint64_t>(syscall(SYS_gettid));
  size_t handlers = 0;
  for (const hostos_sysdb_call &c : calls()) {
    if (c.kind != HOSTOS_SYSDB_CALL_VERIFY && c.kind != HOSTOS_SYSDB_CALL_APPLY) continue;
    handlers++;
    EXPECT_NE(committer, c.thread);
    EXPECT_EQ(self, c.thread) << "the thread that runs the manager";
  }
  // One verify and one apply. Without this count the loop would also pass on a log with no handler
  // calls.
  EXPECT_EQ(2u, handlers);
}

}  // namespace

}  // namespace sysdb_test
