// The NPU statistics objects on the object store (match, policer and VOQ statistics) and the policer statistics
// key of a class, on the agent's contexts and window with interface and class records of its own constructors.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "hostos/sim/qosclient/qosclient_ctl.h"
#include "hostos/sim/syspro/syspro_ctl.h"
#include "qosea_class.h"
#include "qosea_fixture.h"
#include "qosea_stats_common.h"
#include "qosea_world.h"

namespace stats_objects_test {

namespace {

using namespace qoseatest;

// The one interface handle shared by the fixture's record, the match keys and the policer keys. A
// test that built its key from another handle would seed an object that the code under test does
// not look up.
constexpr uint32_t kObjIfh = 0x1000;
// Two distinct answers: kNoMemory when a statistics object cannot be constructed, kNullArg when an
// argument is null or the class has no policer statistics record.
constexpr uint32_t kNoMemory = 0x4f9b9600, kNullArg = 0x4f9ba000;

// Gives each test a running world with one interface and one main-interface record on NPU 0. Tests
// hang their classes on that record through add_class and reach the object store through the
// npuobj control calls.
class QoseaStatsObjects : public QoseaTest {
 protected:
  void SetUp() override {
    QoseaTest::SetUp();
    ASSERT_EQ(world_up(), 0u);
    world_intf(kObjIfh, "HundredGigE0/0/0/0", 1, 0);
    rec_ = world_record(kObjIfh, 0, 0, DNX_QOSEA_L3_MAIN_IF);
    // The tests and add_class dereference rec_ without checking it, so a missing record has to
    // stop the test here.
    ASSERT_NE(rec_, nullptr);
  }
  void TearDown() override {
    // The world goes down before the base fixture, the reverse of SetUp, because it was brought up
    // on top of it.
    world_down();
    QoseaTest::TearDown();
  }
  // A class of the record at a counter offset; policed classes get their policer statistics record.
  class_info *add_class(uint32_t id, uint8_t offset, bool policed, class_info *parent = nullptr) {
    class_info *c = nullptr;
    EXPECT_EQ(dpa_qosea_class_info_alloc(&c, 0), 0u);
    snprintf(c->class_name, sizeof c->class_name, "c%u", id);
    c->class_id = id;
    // The offset, not the class id, ties a class to its counters: it is the element index in the
    // match statistics arrays and the offset member of the policer statistics key. Tests give the
    // two different values so that a mix-up shows.
    c->meter_offset = offset;
    c->parent = parent;
    // The child list must be ready before this class can be passed as the parent of a later one,
    // since that call enqueues straight into it.
    queue_init(&c->child_list, 16);
    if (policed) {
      c->mqc_action |= 0x20;
      // The slot points at the class's own policer_id, so changing that field later also changes
      // what is read through the slot. Without a slot, the key functions answer kNullArg and the
      // policer reading leaves the class alone.
      c->policer_id_slot = &c->policer_id;
    }
    // A child goes on its parent's list only and is reached through the parent; a top-level class
    // goes on the record's list.
    EXPECT_EQ(queue_enqueue(parent ? &parent->child_list : &rec_->class_list, c), 0);
    // Counts children as well as top-level classes. Ids handed out from 1 therefore stay within
    // the policy's class count, which the policer reading checks before it touches a class's
    // blocks.
    rec_->num_classes++;
    return c;
  }
  if_qos *rec_ = nullptr;
};

// Packs the NPU into the upper 32 bits above the interface handle: NPU 0 with 0x1000 gives 0x1000,
// NPU 1 would give 0x100001000. The cast must come before the shift, as shifting a promoted
// uint8_t by 32 is undefined. The key is handed to the store as raw bytes, so it starts out
// zeroed.
dpa_qosmatchstats_key match_key(uint8_t npu, uint32_t ifh, uint32_t dir) {
  dpa_qosmatchstats_key k{};
  k.npu_ifh = (static_cast<uint64_t>(npu) << 32) | ifh;
  k.direction = dir;
  return k;
}

// Seeds one element of a match statistics array; the element index is the class's counter offset.
// The value takes packets first, unlike the policer value, which takes bytes first. A failed
// ASSERT here returns from the helper only, and the calling test runs on, already marked as
// failed.
void put_match(const dpa_qosmatchstats_key &k, const char *field, uint32_t offset, uint64_t pkts, uint64_t bytes) {
  const matchstats_val v{pkts, bytes};
  ASSERT_EQ(0, hostos_npuobj_ctl_put(DPA_TABLE_ID_QOSMATCHSTATS, &k, sizeof k, field, offset, &v, sizeof v));
}

// Seeds a scalar 64-bit field, which the store addresses as element 0.
void put_u64(uint32_t table, const void *key, size_t len, const char *field, uint64_t v) {
  ASSERT_EQ(0, hostos_npuobj_ctl_put(table, key, len, field, 0, &v, sizeof v));
}

TEST_F(QoseaStatsObjects, PolicerStatisticsKeyByNpuKind) {
  struct row {
    const char *what;
    int tcam;
    uint32_t max_classmaps, ul_ifh;
    uint64_t spi_id;
    uint32_t policer_id, policer_index, stats_base;
    uint32_t tgt_ifh, counter_id;
  };
  // Without TCAM the counter id is the policer index shifted left by 12, or'ed with the statistics
  // base: 3 and 0x40 give 0x3040. With TCAM it is the policer id modulo the class-map maximum: 70
  // % 32 = 6 and 300 % 255 = 45. An underlying interface replaces the record's own handle as
  // target, and a nonzero spi_id forces the target to 0 even when an underlying interface is set,
  // as the last row does.
  const row rows[] = {
      {"non-TCAM: index and base", 0, 32, 0, 0, 70, 3, 0x40, kObjIfh, (3u << 12) | 0x40},
      {"non-TCAM on an underlying interface", 0, 32, 0x2000, 0, 70, 5, 0x7, 0x2000, (5u << 12) | 0x7},
      {"TCAM: policer id modulo the class-map maximum", 1, 32, 0, 0, 70, 3, 0x40, kObjIfh, 6},
      {"TCAM with 255 class maps", 1, 255, 0, 0, 300, 3, 0x40, kObjIfh, 45},
      {"shared policy instance: no target interface", 0, 32, 0x2000, 0x55, 70, 1, 0x2, 0, (1u << 12) | 0x2},
  };
  class_info *c = add_class(1, 0, true);
  // A nonzero NPU id, so that the key's npu_id cannot match merely because the key was cleared.
  rec_->npu_id = 3;
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_EQ(hostos_qosclient_ctl_set_feature("dpa_qosea_is_tcam_based_npu", r.tcam), 0);
    ASSERT_EQ(hostos_qosclient_ctl_set_feature("dpa_qosea_get_max_classmaps_per_policy", r.max_classmaps), 0);
    rec_->ul_ifh = r.ul_ifh;
    rec_->spi_id = r.spi_id;
    rec_->stats_base = r.stats_base;
    c->policer_id = r.policer_id;
    c->policer_index = r.policer_index;
    // Fills the key with junk before each row. A member that the function neither sets nor clears
    // would keep 0xee bytes, which is what the pad4 check looks for.
    memset(&c->pol_stats_key, 0xee, sizeof c->pol_stats_key);
    ASSERT_EQ(dpa_qosea_fill_policer_stats_key(rec_, c), 0u);
    const srm_policer_stats_key &k = c->pol_stats_key;
    EXPECT_EQ(k.tgt_ifh, r.tgt_ifh);
    EXPECT_EQ(k.spi_id, r.spi_id);
    EXPECT_EQ(k.npu_id, 3);
    EXPECT_EQ(k.stats_type, 27u);
    EXPECT_EQ(k.counter_id, r.counter_id);
    EXPECT_EQ(k.pad4, 0u) << "the whole key is cleared first";
  }
  // The unset twin zeroes the key; neither touches a class without a policer statistics record.
  ASSERT_EQ(dpa_qosea_unset_policer_stats_key(rec_, c), 0u);
  const srm_policer_stats_key zero{};
  EXPECT_EQ(memcmp(&c->pol_stats_key, &zero, sizeof zero), 0);
  class_info *plain = add_class(2, 1, false);
  EXPECT_EQ(dpa_qosea_fill_policer_stats_key(rec_, plain), kNullArg);
  EXPECT_EQ(dpa_qosea_unset_policer_stats_key(rec_, plain), kNullArg);
  EXPECT_EQ(dpa_qosea_fill_policer_stats_key(nullptr, c), kNullArg);
  EXPECT_EQ(dpa_qosea_unset_policer_stats_key(rec_, nullptr), kNullArg);
}

TEST_F(QoseaStatsObjects, MatchStatisticsSinceClearIsLiveMinusBaseline) {
  // The class under test sits at offset 2 although it was added first, so a read by list position
  // or class id would pick the wrong element.
  class_info *c = add_class(1, 2, false);
  add_class(2, 0, false);
  add_class(3, 1, false);
  // The last member is the number of classes, here 3, so that the created object has elements 0 to
  // 2 and covers offset 2.
  const dpa_qosea_match_stats_req req{kObjIfh, 0, 0, 3};
  ASSERT_EQ(dpa_qosea_match_stats_create(&req), 0u);
  const dpa_qosmatchstats_key k = match_key(0, kObjIfh, 0);
  uint64_t v = 0;
  ASSERT_EQ(0, hostos_npuobj_ctl_get(DPA_TABLE_ID_QOSMATCHSTATS, &k, sizeof k, "npu_mask", 0, 0, &v));
  EXPECT_EQ(v, 1u);
  ASSERT_EQ(0, hostos_npuobj_ctl_get(DPA_TABLE_ID_QOSMATCHSTATS, &k, sizeof k, "ifh", 0, 0, &v));
  EXPECT_EQ(v, kObjIfh);

  // The clear takes the hardware's 40 packets as the baseline; the database then sees 100.
  put_match(k, "matchstats_val_sdk", 2, 40, 4000);
  ASSERT_EQ(dpa_qosea_ofa_match_stats_clear(rec_), 0u);
  // Overwrites the live element after the clear has stored 40 packets and 4000 bytes as baseline.
  // Since-clear becomes 100 - 40 = 60 packets and 10000 - 4000 = 6000 bytes, while the cumulative
  // block keeps the full 100 and 10000.
  put_match(k, "matchstats_val_sdk", 2, 100, 10000);
  put_u64(DPA_TABLE_ID_QOSMATCHSTATS, &k, sizeof k, "timestamp", 500);
  uint64_t ts = 0;
  ASSERT_EQ(dpa_qosea_ofa_class_match_stats_read(rec_, c, &ts), 0u);
  class_info_stats *since = nullptr, *cum = nullptr;
  // The blocks belong to the class and stay in place across reads, so these pointers are fetched
  // once and show the result of the second read too.
  ASSERT_EQ(dpa_qosea_class_stats_blocks(c, &since, &cum), 0u);
  EXPECT_EQ(since->tx_pkts, 60u);
  EXPECT_EQ(since->tx_bytes, 6000u);
  EXPECT_EQ(cum->tx_pkts, 100u);
  EXPECT_EQ(cum->tx_bytes, 10000u);
  EXPECT_EQ(ts, 500u);
  EXPECT_EQ(cum->queue_ts, 500u);
  EXPECT_EQ(since->queue_ts, 500u);
  // An earlier time: the cumulative timestamp is zeroed, the since-clear one kept.
  put_u64(DPA_TABLE_ID_QOSMATCHSTATS, &k, sizeof k, "timestamp", 400);
  // The timestamp output is optional. The object's time has stepped back from 500 to 400, which
  // the two blocks treat differently.
  ASSERT_EQ(dpa_qosea_ofa_class_match_stats_read(rec_, c, nullptr), 0u);
  EXPECT_EQ(cum->queue_ts, 0u);
  EXPECT_EQ(since->queue_ts, 500u);

  ASSERT_EQ(dpa_qosea_match_stats_delete(&req), 0u);
  EXPECT_EQ(hostos_npuobj_ctl_count(DPA_TABLE_ID_QOSMATCHSTATS), 0u);
  // Deleting twice is reported rather than ignored, and reading a deleted object gives the
  // not-found answer instead of zero counts.
  EXPECT_EQ(dpa_qosea_match_stats_delete(&req), DPA_RC_DEL_NOT_FOUND);
  EXPECT_EQ(dpa_qosea_ofa_class_match_stats_read(rec_, c, nullptr), DPA_RC_NOT_FOUND);
  EXPECT_EQ(dpa_qosea_match_stats_create(nullptr), kNullArg);
}

TEST_F(QoseaStatsObjects, MatchClearRefreshesReadsAndWritesTheBaselineInOrder) {
  add_class(1, 0, false);
  add_class(2, 1, false);
  const dpa_qosea_match_stats_req req{kObjIfh, 0, 0, 2};
  ASSERT_EQ(dpa_qosea_match_stats_create(&req), 0u);
  const dpa_qosmatchstats_key k = match_key(0, kObjIfh, 0);
  // Only the hardware moved: the clear's refresh brings the counts into the database before they become the baseline.
  const matchstats_val hw{70, 7000};
  ASSERT_EQ(0, hostos_npuobj_ctl_set_hw(DPA_TABLE_ID_QOSMATCHSTATS, &k, sizeof k, "matchstats_val_sdk", 1, &hw,
                                        sizeof hw));
  // Remembers the log position so that the calls made by the create above are not counted as part
  // of the clear.
  const size_t from = hostos_npuobj_ctl_log_size();
  ASSERT_EQ(dpa_qosea_ofa_match_stats_clear(rec_), 0u);
  std::vector<std::string> calls;
  for (size_t i = from; i < hostos_npuobj_ctl_log_size(); i++) {
    hostos_npuobj_call e{};
    ASSERT_EQ(hostos_npuobj_ctl_log_entry(i, &e), 0);
    if (e.table_id != DPA_TABLE_ID_QOSMATCHSTATS) continue;
    calls.push_back(std::to_string(e.oper) + ":" + e.fields);
  }
  // Each entry is the operation number, a colon and the list of fields set. The order matters: the
  // refresh pulls hardware counts into the database, the get reads them, and only then are both
  // baseline elements written. A get before the refresh would store the old zeros as baseline
  // instead of 70 packets.
  const std::vector<std::string> want = {std::to_string(HOSTOS_NPUOBJ_UPDATE) + ":hw_update",
                                         std::to_string(HOSTOS_NPUOBJ_GET) + ":",
                                         std::to_string(HOSTOS_NPUOBJ_UPDATE) +
                                             ":matchstats_val_kq[0],matchstats_val_kq[1],hw_update"};
  EXPECT_EQ(calls, want);
  // Reads the baseline back through the object interface, sized for the two classes. Element 1 is
  // the one whose hardware counter moved.
  dpa_qosmatchstats *o = dpa_qosmatchstats_ctor(2);
  ASSERT_NE(o, nullptr);
  dpa_qosmatchstats_set_key(o, k);
  dpa_qosmatchstats_set_db_oper(o, DPA_DB_OPER_DB);
  ASSERT_EQ(dpa_qosmatchstats_get(o), 0);
  matchstats_val base{};
  ASSERT_EQ(dpa_qosmatchstats_get_matchstats_val_kq(o, 1, &base), 0);
  dpa_qosmatchstats_dtor(o);
  EXPECT_EQ(base.packets, 70u);
  EXPECT_EQ(base.bytes, 7000u);
  // A failed refresh is the clear's answer and writes no baseline.
  ASSERT_EQ(0, hostos_npuobj_ctl_fail(HOSTOS_NPUOBJ_OP(DPA_TABLE_ID_QOSMATCHSTATS, HOSTOS_NPUOBJ_UPDATE),
                                      HOSTOS_CTL_ANY, 0x4f000044, 0, 1));
  EXPECT_EQ(dpa_qosea_ofa_match_stats_clear(rec_), 0x4f000044u);
}

TEST_F(QoseaStatsObjects, ObjectsThatCannotBeMadeAnswerOutOfMemory) {
  class_info *c = add_class(1, 0, true);
  const dpa_qosea_match_stats_req req{kObjIfh, 0, 0, 1};
  struct row {
    const char *what;
    uint32_t table;
    // One signature for all rows lets a plain function pointer hold them; the lambdas capture
    // nothing, so they convert to it, and each uses only the arguments its call needs.
    uint32_t (*call)(if_qos *, class_info *, const dpa_qosea_match_stats_req *);
  };
  const row rows[] = {
      {"match create", DPA_TABLE_ID_QOSMATCHSTATS,
       [](if_qos *, class_info *, const dpa_qosea_match_stats_req *q) { return dpa_qosea_match_stats_create(q); }},
      {"match delete", DPA_TABLE_ID_QOSMATCHSTATS,
       [](if_qos *, class_info *, const dpa_qosea_match_stats_req *q) { return dpa_qosea_match_stats_delete(q); }},
      {"match clear", DPA_TABLE_ID_QOSMATCHSTATS,
       [](if_qos *r, class_info *, const dpa_qosea_match_stats_req *) { return dpa_qosea_ofa_match_stats_clear(r); }},
      {"class match read", DPA_TABLE_ID_QOSMATCHSTATS,
       [](if_qos *r, class_info *k, const dpa_qosea_match_stats_req *) {
         return dpa_qosea_ofa_class_match_stats_read(r, k, nullptr);
       }},
      {"class policer read", DPA_TABLE_ID_POLICERSTATS,
       [](if_qos *r, class_info *k, const dpa_qosea_match_stats_req *) {
         return dpa_qosea_ofa_class_policer_stats_read(r, k, nullptr, nullptr, 0);
       }},
      {"VOQ read", DPA_TABLE_ID_TMPORTSTATS,
       [](if_qos *, class_info *, const dpa_qosea_match_stats_req *) {
         return dpa_qosea_ofa_voq_stats_read(0x100, 0, 0, nullptr, 0, 0, nullptr);
       }},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    // Makes the next construction on the row's table fail with EINVAL. The callers must not pass
    // that code on: a missing object is reported as kNoMemory. The failure is armed for one call,
    // so each row arms its own.
    ASSERT_EQ(0, hostos_npuobj_ctl_fail(HOSTOS_NPUOBJ_OP(r.table, HOSTOS_NPUOBJ_CTOR), HOSTOS_CTL_ANY, EINVAL, 0, 1));
    EXPECT_EQ(r.call(rec_, c, &req), kNoMemory);
    // Nothing may be left in the store when the object could not be made.
    EXPECT_EQ(hostos_npuobj_ctl_count(r.table), 0u);
  }
  // The store's own refusal comes back as it is.
  ASSERT_EQ(0, hostos_npuobj_ctl_fail(HOSTOS_NPUOBJ_OP(DPA_TABLE_ID_QOSMATCHSTATS, HOSTOS_NPUOBJ_CREATE),
                                      HOSTOS_CTL_ANY, 0x4f000055, 0, 1));
  // Here construction succeeds and the create operation itself is refused, so the store's code is
  // returned unchanged and not turned into kNoMemory.
  EXPECT_EQ(dpa_qosea_match_stats_create(&req), 0x4f000055u);
}

// Builds the key under which the class reading looks up its object: interface handle, NPU,
// statistics type 27 and the class's counter offset. The type is the same 27 that the filled
// policer key carries.
dpa_policerstats_key policer_key(uint64_t id, uint8_t npu, uint32_t offset) {
  dpa_policerstats_key k{};
  k.id = id;
  k.npu = npu;
  k.stats_type = 27;
  k.offset = offset;
  return k;
}

// The value holds three colour pairs in the order green, yellow, red, each as bytes and then
// packets. {500, 5, 300, 3, 80, 1} is 500 bytes in 5 packets of green, and so on.
void put_policer(const dpa_policerstats_key &k, const char *field, const policerstats_val &v) {
  ASSERT_EQ(0, hostos_npuobj_ctl_put(DPA_TABLE_ID_POLICERSTATS, &k, sizeof k, field, 0, &v, sizeof v));
}

TEST_F(QoseaStatsObjects, PolicerReadingIsLiveMinusBaselineAndAClearMakesItZero) {
  class_info *c = add_class(1, 4, true);
  const dpa_policerstats_key k = policer_key(kObjIfh, 0, 4);
  put_policer(k, "stats_val_sdk", {500, 5, 300, 3, 80, 1});
  // Yellow's baseline is above its live count: it reads 0.
  put_policer(k, "stats_val_kq", {100, 1, 400, 4, 0, 0});
  put_u64(DPA_TABLE_ID_POLICERSTATS, &k, sizeof k, "timestamp", 1234);
  uint64_t reading[8];
  // The marker shows which words are written: a reading fills the first six, and the last two must
  // still hold 0xabcd.
  for (uint64_t &w : reading) w = 0xabcd;
  uint64_t ts = 0;
  ASSERT_EQ(dpa_qosea_ofa_class_policer_stats_read(rec_, c, reading, &ts, 0), 0u);
  // Live minus baseline, word by word: 500 - 100 = 400 and 5 - 1 = 4 for green; yellow's 300 - 400
  // and 3 - 4 are held at 0 instead of wrapping round; red has a zero baseline and stays 80 and 1.
  const uint64_t want[8] = {400, 4, 0, 0, 80, 1, 0xabcd, 0xabcd};
  for (int i = 0; i < 8; i++) EXPECT_EQ(reading[i], want[i]) << "word " << i;
  EXPECT_EQ(ts, 1234u);
  // A read with clear reports what it found and sets the baseline to it: the next read is 0.
  ASSERT_EQ(dpa_qosea_ofa_class_policer_stats_read(rec_, c, reading, nullptr, 1), 0u);
  EXPECT_EQ(reading[0], 400u);
  ASSERT_EQ(dpa_qosea_ofa_class_policer_stats_read(rec_, c, reading, nullptr, 0), 0u);
  for (int i = 0; i < 6; i++) EXPECT_EQ(reading[i], 0u) << "word " << i;
  // The hardware moves on: the reading follows the live counters, the baseline stays in the database.
  const policerstats_val hw{900, 9, 300, 3, 80, 1};
  ASSERT_EQ(0, hostos_npuobj_ctl_set_hw(DPA_TABLE_ID_POLICERSTATS, &k, sizeof k, "stats_val_sdk", 0, &hw, sizeof hw));
  ASSERT_EQ(dpa_qosea_ofa_class_policer_stats_read(rec_, c, reading, nullptr, 0), 0u);
  // The clear moved the baseline from 100 to 500 bytes and from 1 to 5 packets, so the new
  // hardware counts give 900 - 500 = 400 and 9 - 5 = 4. That these equal the first reading is a
  // coincidence of the chosen numbers.
  EXPECT_EQ(reading[0], 400u);
  EXPECT_EQ(reading[1], 4u);
  // A failed clear update is the answer.
  ASSERT_EQ(0, hostos_npuobj_ctl_fail(HOSTOS_NPUOBJ_OP(DPA_TABLE_ID_POLICERSTATS, HOSTOS_NPUOBJ_UPDATE),
                                      HOSTOS_CTL_ANY, 0x4f000066, 0, 1));
  EXPECT_EQ(dpa_qosea_ofa_class_policer_stats_read(rec_, c, nullptr, nullptr, 1), 0x4f000066u);
}

TEST_F(QoseaStatsObjects, SdkPolicerReadingFillsTheClassBlocksByColourAndAction) {
  class_info *parent = add_class(1, 0, true);
  class_info *leaf = add_class(2, 3, true, parent);
  leaf->rates.policer_type = 1;  // two rates: exceed is yellow, violate red
  leaf->police_blk[0].count = 1;
  leaf->police_blk[0].act[0].type = 1;  // conform transmits
  leaf->police_blk[1].count = 1;
  leaf->police_blk[1].act[0].type = 3;  // exceed marks and transmits
  leaf->police_blk[2].count = 1;
  leaf->police_blk[2].act[0].type = 2;  // violate drops
  parent->rates.policer_type = 0;       // one rate: red is its exceed
  parent->police_blk[0].count = 1;
  parent->police_blk[0].act[0].type = 1;
  const dpa_policerstats_key k = policer_key(kObjIfh, 0, 3);
  put_policer(k, "stats_val_sdk", {1000, 10, 200, 2, 50, 1});
  put_u64(DPA_TABLE_ID_POLICERSTATS, &k, sizeof k, "timestamp", 77);
  // The parent's blocks are supplied by the caller, while the leaf's are its own and are looked up
  // afterwards. One reading of the leaf's object fills both pairs.
  class_info_stats psince{}, pcum{};
  dpa_qosea_ofa_policer_stats_read(rec_, leaf, &psince, &pcum);
  class_info_stats *since = nullptr, *cum = nullptr;
  ASSERT_EQ(dpa_qosea_class_stats_blocks(leaf, &since, &cum), 0u);
  EXPECT_EQ(since->conform_bytes, 1000u);
  EXPECT_EQ(since->exceed_pkts, 2u);
  EXPECT_EQ(since->violate_bytes, 50u);
  // Transmitted is the sum of the colours whose action lets the packet pass: conform 1000 plus
  // exceed 200 bytes, 10 plus 2 packets. The dropped violate packet counts only in police_drop.
  EXPECT_EQ(since->tx_bytes, 1200u);
  EXPECT_EQ(since->tx_pkts, 12u);
  EXPECT_EQ(since->police_drop_pkts, 1u);
  EXPECT_EQ(cum->tx_bytes, 1200u);
  EXPECT_EQ(since->policer_ts, 77u);
  EXPECT_EQ(cum->policer_ts, 77u);
  // The parent: red is its exceed colour, and its actions drop all but conform.
  EXPECT_EQ(psince.conform_pkts, 10u);
  EXPECT_EQ(psince.exceed_bytes, 50u);
  EXPECT_EQ(psince.tx_pkts, 10u);
  EXPECT_EQ(psince.police_drop_bytes, 50u);
  EXPECT_EQ(psince.policer_ts, 77u);

  // More traffic: the since-clear block is rebuilt, the cumulative one grows by the change.
  const policerstats_val more{3000, 30, 200, 2, 150, 3};
  ASSERT_EQ(0, hostos_npuobj_ctl_set_hw(DPA_TABLE_ID_POLICERSTATS, &k, sizeof k, "stats_val_sdk", 0, &more,
                                        sizeof more));
  // Fresh zeroed blocks for the parent, so its figures from the first reading do not carry over.
  class_info_stats ps2{}, pc2{};
  dpa_qosea_ofa_policer_stats_read(rec_, leaf, &ps2, &pc2);
  EXPECT_EQ(since->conform_bytes, 3000u);
  EXPECT_EQ(since->violate_pkts, 3u);
  // The cumulative block adds only the change, 1000 + (3000 - 1000) = 3000; adding the whole new
  // reading would give 4000. Likewise transmitted bytes go from 1200 to 3200 and dropped packets
  // from 1 to 3.
  EXPECT_EQ(cum->conform_bytes, 3000u);
  EXPECT_EQ(cum->tx_bytes, 3200u);
  EXPECT_EQ(cum->police_drop_pkts, 3u);

  // A class id beyond the policy's classes ends the reading before its blocks change.
  leaf->class_id = 40;
  const class_info_stats before = *since;
  const policerstats_val later{9000, 90, 0, 0, 0, 0};
  ASSERT_EQ(0, hostos_npuobj_ctl_set_hw(DPA_TABLE_ID_POLICERSTATS, &k, sizeof k, "stats_val_sdk", 0, &later,
                                        sizeof later));
  dpa_qosea_ofa_policer_stats_read(rec_, leaf, &ps2, &pc2);
  // Compares QOSEA_STATS_COUNTERS 64-bit words beginning at tx_pkts, which relies on the counters
  // lying next to each other from that member on.
  EXPECT_EQ(memcmp(&before.tx_pkts, &since->tx_pkts, QOSEA_STATS_COUNTERS * 8), 0);
}

TEST_F(QoseaStatsObjects, FailedPolicerGetKeepsTheCountersAndTimestamps) {
  class_info *leaf = add_class(1, 2, true);
  leaf->rates.policer_type = 1;
  const dpa_policerstats_key k = policer_key(kObjIfh, 0, 2);
  put_policer(k, "stats_val_sdk", {1000, 10, 200, 2, 50, 1});
  put_u64(DPA_TABLE_ID_POLICERSTATS, &k, sizeof k, "timestamp", 77);
  class_info_stats ps{}, pc{};
  dpa_qosea_ofa_policer_stats_read(rec_, leaf, &ps, &pc);
  class_info_stats *since = nullptr, *cum = nullptr;
  ASSERT_EQ(dpa_qosea_class_stats_blocks(leaf, &since, &cum), 0u);
  ASSERT_EQ(since->conform_bytes, 1000u);
  // Copies are needed because since and cum point into the class's live blocks, which the next
  // reading could change.
  const class_info_stats since_before = *since, cum_before = *cum;

  // Moves the stored time from 77 to 99, so a failed reading that still took over the timestamp
  // would be noticed.
  put_u64(DPA_TABLE_ID_POLICERSTATS, &k, sizeof k, "timestamp", 99);
  // Armed for two gets, one for each of the two reading functions called below.
  ASSERT_EQ(0, hostos_npuobj_ctl_fail(HOSTOS_NPUOBJ_OP(DPA_TABLE_ID_POLICERSTATS, HOSTOS_NPUOBJ_GET), HOSTOS_CTL_ANY,
                                      0x4f000077, 0, 2));
  // Nonzero start values show that a failed get leaves the caller's outputs untouched rather than
  // zeroing them.
  uint64_t reading[6] = {1, 2, 3, 4, 5, 6}, ts = 5;
  EXPECT_EQ(dpa_qosea_ofa_class_policer_stats_read(rec_, leaf, reading, &ts, 0), 0x4f000077u);
  EXPECT_EQ(reading[0], 1u);
  EXPECT_EQ(ts, 5u);
  dpa_qosea_ofa_policer_stats_read(rec_, leaf, &ps, &pc);
  EXPECT_EQ(memcmp(since, &since_before, sizeof since_before), 0);
  EXPECT_EQ(memcmp(cum, &cum_before, sizeof cum_before), 0);
  EXPECT_EQ(since->policer_ts, 77u);
  // A class without its policer statistics record reads nothing.
  class_info *plain = add_class(2, 0, false);
  dpa_qosea_ofa_policer_stats_read(rec_, plain, &ps, &pc);
  // The reading stops before it allocates blocks for such a class.
  EXPECT_EQ(plain->stats_blocks, nullptr);
}

// ---- VOQ statistics ----

constexpr uint32_t kVoq = 0x100;

dpa_tmportstats_key voq_key(uint32_t npu) { return dpa_tmportstats_key{kVoq, 28, npu, 0}; }

// The counters form one flat array with 12 per queue: queue 2, counter 0 is element 24, the index
// used when the baseline is read back.
void put_voq(uint32_t npu, const char *field, uint32_t queue, uint32_t counter, uint64_t v) {
  const dpa_tmportstats_key k = voq_key(npu);
  ASSERT_EQ(0, hostos_npuobj_ctl_put(DPA_TABLE_ID_TMPORTSTATS, &k, sizeof k, field, queue * 12 + counter, &v, sizeof v));
}

TEST_F(QoseaStatsObjects, VoqReadOverEveryNpuAddsTheirCountsUpAndAClearWritesTheBaseline) {
  ASSERT_EQ(hostos_syspro_set("config_get_max_num_npus", 2), 0);
  for (uint32_t q = 0; q < 8; q++)
    for (uint32_t c = 0; c < 4; c++) {
      // Each queue, counter and NPU gets its own value, so a swapped index changes the sum. Only
      // NPU 1 has a baseline; NPU 0 is reported in full.
      put_voq(0, "stats_val_sdk", q, c, 100 * (q + 1) + c);
      put_voq(1, "stats_val_sdk", q, c, 1000 * (q + 1) + c);
      put_voq(1, "stats_val_kq_ea", q, c, 10);
    }
  // Queue 2 of NPU 1: live below the baseline reads the live value.
  put_voq(1, "stats_val_kq_ea", 2, 0, 999999);
  // One entry more than the eight queues; the ninth must stay zero.
  dpa_qosea_voq_raw_stats r[9] = {};
  // NPU 9 lies outside the two configured NPUs, and the read then sums over both of them. Passing
  // 0, as further down, reads NPU 0 alone.
  ASSERT_EQ(dpa_qosea_ofa_voq_stats_read(kVoq, 9, 5, r, 0, 0, nullptr), 0u);
  for (uint32_t q = 0; q < 8; q++) {
    // The baseline is taken off per NPU before adding up. Queue 0 gives 100 + (1000 - 10) = 1090.
    // For queue 2 the baseline 999999 exceeds the live 3000, so that NPU counts its full 3000 and
    // the sum is 3300. This differs from the policer reading, which gives 0 in that case.
    const uint64_t tx_bytes = q == 2 ? 300 + 3000 : 100 * (q + 1) + 1000 * (q + 1) - 10;
    EXPECT_EQ(r[q].tx_bytes, tx_bytes) << "queue " << q;
    EXPECT_EQ(r[q].drop_pkts, 100 * (q + 1) + 3 + 1000 * (q + 1) + 3 - 10) << "queue " << q;
    EXPECT_EQ(r[q].dp1_tx_bytes, 0u) << "only the first four counters";
  }
  EXPECT_EQ(r[8].tx_bytes, 0u);
  // Without the clear the reset baseline is not kept.
  uint64_t base = 0;
  const dpa_tmportstats_key k1 = voq_key(1);
  ASSERT_EQ(0, hostos_npuobj_ctl_get(DPA_TABLE_ID_TMPORTSTATS, &k1, sizeof k1, "stats_val_kq_ea", 24, 0, &base));
  EXPECT_EQ(base, 999999u);

  // Read and clear: the next read finds nothing new.
  ASSERT_EQ(dpa_qosea_ofa_voq_stats_read(kVoq, 9, 0, nullptr, 1, 0, nullptr), 0u);
  ASSERT_EQ(0, hostos_npuobj_ctl_get(DPA_TABLE_ID_TMPORTSTATS, &k1, sizeof k1, "stats_val_kq_ea", 24, 0, &base));
  EXPECT_EQ(base, 3000u);
  dpa_qosea_voq_raw_stats again[8] = {};
  ASSERT_EQ(dpa_qosea_ofa_voq_stats_read(kVoq, 9, 0, again, 0, 0, nullptr), 0u);
  for (uint32_t q = 0; q < 8; q++) EXPECT_EQ(again[q].tx_bytes, 0u) << "queue " << q;

  // Refreshed from the hardware: counters that moved only there are read too.
  const dpa_tmportstats_key k0 = voq_key(0);
  // 100 is the live value that the clear has just taken as baseline, so exactly 55 bytes are new.
  const uint64_t hw = 100 + 55;
  ASSERT_EQ(0, hostos_npuobj_ctl_set_hw(DPA_TABLE_ID_TMPORTSTATS, &k0, sizeof k0, "stats_val_sdk", 0, &hw, sizeof hw));
  dpa_qosea_voq_raw_stats fresh[8] = {};
  ASSERT_EQ(dpa_qosea_ofa_voq_stats_read(kVoq, 0, 0, fresh, 0, 0, nullptr), 0u);
  EXPECT_EQ(fresh[0].tx_bytes, 0u) << "the database copy has not seen it";
  // The sixth argument asks for a refresh from the hardware before the read; the call above,
  // without it, works from the database copy only.
  ASSERT_EQ(dpa_qosea_ofa_voq_stats_read(kVoq, 0, 0, fresh, 0, 1, nullptr), 0u);
  EXPECT_EQ(fresh[0].tx_bytes, 55u);
}

TEST_F(QoseaStatsObjects, VoqReadKeepsToTheEightSetsWhateverThePlatformSays) {
  struct row {
    const char *what;
    uint32_t queues, grp;
    uint64_t tx_bytes[8];  // per entry: the live set credited to it (set n counts n + 1)
  };
  // The live sets count 1 to 8, so each expected number names the set it came from. In the last
  // row set 0 goes to entry 0 and sets 1 to 3, counting 2 to 4, go to entries 5 to 7; entries 1 to
  // 4 stay empty and sets 4 to 7 are credited nowhere.
  const row rows[] = {
      {"group size 0 counts as 1", 8, 0, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"16 queues per interface: only set 0 has an entry", 16, 1, {1, 0, 0, 0, 0, 0, 0, 0}},
      {"4 queues in groups of 1: sets 1 to 3 after the queues", 4, 1, {1, 0, 0, 0, 0, 2, 3, 4}},
  };
  // Puts the last reserved VOQ at 0xff, so kVoq is the first one after the reserved range.
  ASSERT_EQ(hostos_qosclient_ctl_set_feature("dpa_qosea_get_last_rsvd_voq", kVoq - 1), 0);
  for (uint32_t q = 0; q < 8; q++) put_voq(0, "stats_val_sdk", q, 0, q + 1);
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_EQ(hostos_qosclient_ctl_set_feature("dpa_qosea_get_queues_per_intf", r.queues), 0);
    ASSERT_EQ(hostos_qosclient_ctl_set_feature("dpa_qosea_get_counter_grp_size", r.grp), 0);
    dpa_qosea_voq_raw_stats sets[9] = {};
    // Reads without clearing, so each row works on the same live counts whatever the order of the
    // rows.
    ASSERT_EQ(dpa_qosea_ofa_voq_stats_read(kVoq, 0, 0, sets, 0, 0, nullptr), 0u);
    for (uint32_t q = 0; q < 8; q++) EXPECT_EQ(sets[q].tx_bytes, r.tx_bytes[q]) << "entry " << q;
    EXPECT_EQ(sets[8].tx_bytes, 0u) << "never past the eighth set";
  }
}

}  // namespace

}  // namespace stats_objects_test
