// The statistics stand-in: the collector's type ids and polls on the bound manager with the free-exactly-once
// rule, the counter store behind the resource manager (scripted increments on the virtual clock, clears, read
// failures) and NetIO's generic counters.
#include <gtest/gtest.h>

#include <poll.h>

#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hostos/clock/clock.h"
#include "hostos/evm/evm.h"
#include "hostos/sim/stats/stats_ctl.h"
#include "hostos/stats/stats.h"
#include "hostos_test.h"

namespace {

// Tests the statistics collector, the counter store and NetIO against one event manager that the
// fixture creates and binds. Registrations and polls queue work on that manager, and the callbacks
// run when the test itself runs it until idle, so results are checked after that call and on the
// test's own thread. Producers lend their entries to the collector until their free function is
// called, and the collector keeps logs of polls, records, rows and violations that the tests read
// back. The counter tests use the store directly and move the clock by hand to make scripted
// increments due.
class Stats : public lctest::HostosTest {
 protected:
  void SetUp() override {
    HostosTest::SetUp();
    evm_ = hostos_evm_new("stats_test");
    const scol_bind_info bind{2, 0, evm_};
    ASSERT_EQ(0, scol_bind(&bind, 0, &h_));
  }
  void TearDown() override {
    // Injected failures and other controls are dropped while the manager still exists, so they do
    // not reach into the next test.
    hostos_ctl_reset_all();
    event_manager_destroy(evm_);
    HostosTest::TearDown();
  }
  void *evm_ = nullptr;
  scol_handle *h_ = nullptr;
};

struct TypeAnswer {
  int calls = 0;
  std::thread::id thread;
  std::vector<scol_stats_type> types;
  static void cb(void *ctx, uint32_t count, scol_stats_type *types) {
    auto *a = static_cast<TypeAnswer *>(ctx);
    a->calls++;
    a->thread = std::this_thread::get_id();
    // Copies the entries instead of keeping the pointer, so the test can look at them after the
    // callback has returned.
    a->types.assign(types, types + count);
  }
};

TEST_F(Stats, TypeIdsComeBackOnTheBoundManager) {
  scol_stats_type types[2]{};
  std::strcpy(types[0].daemon, "qos_statsd");
  std::strcpy(types[0].type, "qos_stats_ingress");
  std::strcpy(types[1].daemon, "qos_statsd");
  std::strcpy(types[1].type, "qos_stats_egr_voq");
  TypeAnswer answer;
  ASSERT_EQ(0, scol_register_stats_type(h_, 2, types, &TypeAnswer::cb, &answer, 0));
  EXPECT_EQ(0, answer.calls);  // never inside the call
  EXPECT_EQ(0u, types[0].id);  // the caller's array is not written
  hostos_evm_run_until_idle(evm_);
  ASSERT_EQ(1, answer.calls);
  EXPECT_EQ(std::this_thread::get_id(), answer.thread);
  ASSERT_EQ(2u, answer.types.size());
  uint32_t id0, id1;
  // Reads the id at byte 68 rather than through the field, which pins the structure's layout as
  // well as the value.
  std::memcpy(&id0, reinterpret_cast<const uint8_t *>(&answer.types[0]) + 68, 4);
  std::memcpy(&id1, reinterpret_cast<const uint8_t *>(&answer.types[1]) + 68, 4);
  EXPECT_NE(0u, id0);
  EXPECT_NE(id0, id1);
  EXPECT_STREQ("qos_stats_egr_voq", answer.types[1].type);
  // With no buffer and a capacity of 0 the call still reports how many types are known.
  EXPECT_EQ(2u, hostos_scol_types(nullptr, 0));

  EXPECT_EQ(SCOL_ERR_BAD_ARG, scol_register_stats_type(h_, 0, types, &TypeAnswer::cb, &answer, 0));
  EXPECT_EQ(SCOL_ERR_BAD_ARG, scol_register_stats_type(h_, 2, nullptr, &TypeAnswer::cb, &answer, 0));
  EXPECT_EQ(SCOL_ERR_BAD_ARG, scol_register_stats_type(nullptr, 2, types, &TypeAnswer::cb, &answer, 0));
  ASSERT_EQ(0, scol_unbind(h_, 0));
  // The same arguments that worked before are refused once the handle is unbound.
  EXPECT_EQ(SCOL_ERR_BAD_ARG, scol_register_stats_type(h_, 2, types, &TypeAnswer::cb, &answer, 0));
}

// A producer's handler: hands out one generic and one basic entry, and logs handler and free calls with their
// threads, so the order and thread of the free call show.
struct Producer {
  // One letter per call: 'H' when the handler runs, 'F' when the entries are released. "HF" is
  // thus one complete poll.
  std::string log;
  std::vector<std::thread::id> threads;
  // Makes just the next handler call fail; the handler clears it itself.
  int fail_next = 0;
  // Entries, blocks and records are members because the answer points at them and the collector
  // reads them after the handler has returned. The producer must therefore outlive its polls.
  stats_type_td td[2]{};
  stats_block_td blk[2]{};
  uint8_t generic[STATS_GENERIC_SIZE]{};
  uint8_t basic[STATS_BASIC_SIZE]{};
  // Answers with at most two entries and no more than asked for: a limit of 16 gives 2, a limit of
  // 1 gives 1. On failure it returns before touching the output arguments, so no free function is
  // handed over.
  static int handler(void *ctx, void *, uint32_t *options, uint32_t *count, void **data, scol_free_fn *free_fn,
                     void **free_ctx) {
    auto *p = static_cast<Producer *>(ctx);
    p->log += 'H';
    p->threads.push_back(std::this_thread::get_id());
    if (p->fail_next) {
      p->fail_next = 0;
      return 0x4f9b9600;
    }
    const uint32_t out_drop = 7, in_drop = 9, l2_in = 11, l2_out = 13;
    std::memcpy(p->generic + 64, &out_drop, 4);
    std::memcpy(p->generic + 72, &in_drop, 4);
    std::memcpy(p->basic + 32, &l2_in, 4);
    std::memcpy(p->basic + 48, &l2_out, 4);
    p->blk[0] = {STATS_BLOCK_GENERIC, 1, p->generic};
    p->blk[1] = {STATS_BLOCK_BASIC, 1, p->basic};
    // An entry names its statistics type and id, then the number of blocks and where they are.
    // Both entries carry one block, each of a different kind.
    p->td[0] = {2, 1, 0x100, 1, 100, 0, &p->blk[0]};
    p->td[1] = {6, 1, 0x200, 1, 100, 0, &p->blk[1]};
    *options = 0;
    *count = std::min<uint32_t>(*count, 2);
    *data = p->td;
    *free_fn = &Producer::release;
    *free_ctx = p;
    return 0;
  }
  static void release(void *ctx, uint32_t, void *) {
    auto *p = static_cast<Producer *>(ctx);
    p->log += 'F';
    p->threads.push_back(std::this_thread::get_id());
  }
};

TEST_F(Stats, PollsReachTheHandlerAndFreeExactlyOnce) {
  Producer prod;
  // The periodic handler and its context come first, then the on-demand pair, then the period in
  // seconds. Here both pairs lead to the same producer.
  const scol_callback_info info{&Producer::handler, 0, &prod, &Producer::handler, 0, &prod, 30, 0};
  scol_cb_handle *cbh = nullptr;
  ASSERT_EQ(0, scol_specify_callback(h_, &info, 0x40, &cbh));
  uint32_t option = 0;
  ASSERT_EQ(0, hostos_scol_callback_info(cbh, nullptr, &option));
  EXPECT_EQ(0x40u, option);

  ASSERT_EQ(0, hostos_scol_poll(cbh, 0, 16));
  ASSERT_EQ(0, hostos_scol_poll(cbh, 1, 1));  // on demand, one entry at most
  // Polls are only queued so far; the handler runs once the manager does.
  EXPECT_EQ("", prod.log);
  hostos_evm_run_until_idle(evm_);
  const std::thread::id dispatcher = std::this_thread::get_id();
  // Set after the first two polls have run, so it hits the third one.
  prod.fail_next = 1;
  ASSERT_EQ(0, hostos_scol_poll(cbh, 1, 4));  // a failed call gets no free call
  ASSERT_EQ(0, hostos_scol_poll(cbh, 0, 4));
  hostos_evm_run_until_idle(evm_);
  // Two complete polls, then the failed one as a lone 'H', then a complete one.
  EXPECT_EQ("HFHFHHF", prod.log);
  for (const std::thread::id &t : prod.threads) EXPECT_EQ(dispatcher, t);

  hostos_scol_poll_rec polls[4];
  ASSERT_EQ(4u, hostos_scol_polls(polls, 4));
  EXPECT_EQ(2u, polls[0].count);
  EXPECT_EQ(1, polls[0].free_called);
  EXPECT_EQ(1u, polls[1].count);
  EXPECT_EQ(1, polls[1].ondemand);
  EXPECT_EQ(0x4f9b9600, polls[2].rc);
  EXPECT_EQ(0, polls[2].free_called);

  // Decoded: generic (out drops @64, in drops @72) and basic (in @32, out @48).
  hostos_scol_record recs[8];
  // The four polls gave 2, 1, 0 and 2 entries with one block each, which makes five records.
  ASSERT_EQ(5u, hostos_scol_records(recs, 8));
  EXPECT_EQ(STATS_BLOCK_GENERIC, recs[0].block_type);
  EXPECT_EQ(0x100u, recs[0].id);
  EXPECT_EQ(7u, recs[0].v[0]);
  EXPECT_EQ(9u, recs[0].v[1]);
  EXPECT_EQ(STATS_BLOCK_BASIC, recs[1].block_type);
  EXPECT_EQ(11u, recs[1].v[0]);
  EXPECT_EQ(13u, recs[1].v[1]);

  // Unregistered: no more polls.
  ASSERT_EQ(0, scol_unspecify_callback(h_, cbh, 0));
  EXPECT_EQ(EINVAL, hostos_scol_poll(cbh, 0, 4));
}

TEST_F(Stats, TheCollectorPollsEachRegistrationOnItsPeriodOfTheClock) {
  // Switched on before the registrations, so their periods are counted on the clock the test
  // advances.
  hostos_clock_set_virtual(1);
  Producer every30, every10;
  const scol_callback_info a{&Producer::handler, 0, &every30, nullptr, 0, nullptr, 30, 0};
  const scol_callback_info b{&Producer::handler, 0, &every10, nullptr, 0, nullptr, 10, 0};
  // On demand only, or no period: never polled by the collector itself.
  Producer never;
  const scol_callback_info c{nullptr, 0, nullptr, &Producer::handler, 0, &never, 30, 0};
  const scol_callback_info d{&Producer::handler, 0, &never, nullptr, 0, nullptr, 0, 0};
  scol_cb_handle *ha = nullptr, *hb = nullptr, *hc = nullptr, *hd = nullptr;
  ASSERT_EQ(0, scol_specify_callback(h_, &a, 0, &ha));
  ASSERT_EQ(0, scol_specify_callback(h_, &b, 0, &hb));
  ASSERT_EQ(0, scol_specify_callback(h_, &c, 0, &hc));
  ASSERT_EQ(0, scol_specify_callback(h_, &d, 0, &hd));
  struct step {
    uint64_t advance_s;
    const char *log30, *log10;
  };
  // Each poll is "HF" (handler, then the free); a jump over three periods of b gives it one poll.
  const step steps[] = {
      {9, "", ""}, {1, "", "HF"}, {19, "", "HFHF"}, {1, "HF", "HFHFHF"}, {35, "HFHF", "HFHFHFHF"}};
  // The clock stands at 9, 10, 29, 30 and 65 s after the steps. The 10 s registration is polled at
  // 10, 29, 30 and 65, the 30 s one at 30 and 65. From 30 to 65 the shorter period falls due at
  // 40, 50 and 60 but yields a single poll, because the manager runs only after the whole jump.
  for (const step &st : steps) {
    hostos_clock_advance_ns(st.advance_s * 1000000000ull);
    hostos_evm_run_until_idle(evm_);
    EXPECT_EQ(st.log30, every30.log) << st.advance_s;
    EXPECT_EQ(st.log10, every10.log) << st.advance_s;
  }
  EXPECT_EQ("", never.log);
  hostos_scol_poll_rec polls[8]{};
  // Four polls of the 10 s registration and two of the 30 s one; the other two registrations add
  // none.
  ASSERT_EQ(6u, hostos_scol_polls(polls, 8));
  for (size_t i = 0; i < 6; i++) {
    EXPECT_TRUE(polls[i].cbh == ha || polls[i].cbh == hb);
    EXPECT_EQ(0, polls[i].ondemand);
    EXPECT_EQ(1, polls[i].free_called);
  }
  // An ended registration is polled no more.
  ASSERT_EQ(0, scol_unspecify_callback(h_, hb, 0));
  hostos_clock_advance_ns(30ull * 1000000000ull);
  hostos_evm_run_until_idle(evm_);
  EXPECT_EQ("HFHFHFHF", every10.log);
  // The clock is at 95 s now, past the 30 s registration's due time at 90, so it gained one poll
  // while the ended one gained none.
  EXPECT_EQ("HFHFHF", every30.log);
  hostos_clock_set_virtual(0);
}

// An on-demand producer that fills the collector's request entries in place: the first as generic, the last as
// basic, the middle one left as given.
struct Filler {
  stats_block_td blk[2]{};
  stats_ifstats_generic gen{};
  stats_ifstats_basic basic{};
  int frees = 0;
  uint32_t freed_count = 0;
  void *freed_entries = nullptr;
  static int handler(void *ctx, void *, uint32_t *options, uint32_t *count, void **data, scol_free_fn *free_fn,
                     void **free_ctx) {
    auto *f = static_cast<Filler *>(ctx);
    auto *req = static_cast<stats_type_td *>(*data);
    // The request arrives through the same arguments that carry the answer: data points at the
    // collector's entries and count says how many. Anything but three entries is refused with 22.
    if (*count != 3 || req == nullptr) return 22;
    f->gen.out_drops = 7;
    f->gen.in_drops = 9;
    f->basic.in_drops = 11;
    f->basic.out_drops = 13;
    f->blk[0] = {STATS_BLOCK_GENERIC, 1, &f->gen};
    f->blk[1] = {STATS_BLOCK_BASIC, 1, &f->basic};
    req[0].nblocks = 1;
    req[0].blocks = &f->blk[0];
    // Changes the entry's type in place from 2 to 6. Since data and count are left as they came,
    // the answer is the collector's own array with all three entries.
    req[2].stats_type = 6;
    req[2].nblocks = 1;
    req[2].blocks = &f->blk[1];
    *options = 0;
    *free_fn = &Filler::release;
    *free_ctx = f;
    return 0;
  }
  // Records what is handed back, so the test can check that the count is the full 3 and not just
  // the entries that were filled.
  static void release(void *ctx, uint32_t count, void *entries) {
    auto *f = static_cast<Filler *>(ctx);
    f->frees++;
    f->freed_count = count;
    f->freed_entries = entries;
  }
};

TEST_F(Stats, OnDemandRequestsAreFilledInPlaceAndReadBackAsRows) {
  Filler f;
  const scol_callback_info info{&Filler::handler, 0, &f, &Filler::handler, 0, &f, 30, 0};
  scol_cb_handle *cbh = nullptr;
  ASSERT_EQ(0, scol_specify_callback(h_, &info, 0, &cbh));
  // The requests name type and id but carry no blocks; supplying those is the handler's part.
  stats_type_td req[3] = {{2, 1, 0x100, 0, 0, 0, nullptr}, {2, 1, 0x200, 0, 0, 0, nullptr},
                          {2, 1, 0x300, 0, 0, 0, nullptr}};
  EXPECT_EQ(EINVAL, hostos_scol_poll_request(cbh, 0, req));
  EXPECT_EQ(EINVAL, hostos_scol_poll_request(cbh, 3, nullptr));
  ASSERT_EQ(0, hostos_scol_poll_request(cbh, 3, req));
  hostos_evm_run_until_idle(evm_);
  EXPECT_EQ(nullptr, req[0].blocks);  // the collector's copy was filled, not the caller's array
  hostos_scol_row rows[4];
  // Three entries give two rows: the middle one still has zero blocks and so nothing to decode.
  ASSERT_EQ(2u, hostos_scol_rows(rows, 4));
  EXPECT_EQ(2u, rows[0].stats_type);
  EXPECT_EQ(0x100u, rows[0].ifh);
  // The row has the input side first, so the generic record's in_drops of 9 lands here and its
  // out_drops of 7 in out_delta.
  EXPECT_EQ(9u, rows[0].in_delta);
  EXPECT_EQ(7u, rows[0].out_delta);
  EXPECT_EQ(6u, rows[1].stats_type);
  EXPECT_EQ(0x300u, rows[1].ifh);
  EXPECT_EQ(11u, rows[1].in_delta);
  EXPECT_EQ(13u, rows[1].out_delta);
  // Freed once, with the count and the array of the answer.
  EXPECT_EQ(1, f.frees);
  EXPECT_EQ(3u, f.freed_count);
  EXPECT_NE(nullptr, f.freed_entries);
  hostos_scol_poll_rec poll{};
  ASSERT_EQ(1u, hostos_scol_polls(&poll, 1));
  EXPECT_EQ(0, poll.decode_errors);
  EXPECT_EQ(1, poll.free_called);
}

TEST_F(Stats, PushModelAndIdRegistrations) {
  Producer prod;
  const scol_callback_info info{&Producer::handler, 0, &prod, nullptr, 0, nullptr, 30, 0};
  scol_cb_handle *cbh = nullptr;
  ASSERT_EQ(0, scol_specify_callback(h_, &info, 52, &cbh));
  // The registration has a periodic handler but no on-demand one, so an on-demand poll has nothing
  // to call.
  EXPECT_EQ(EINVAL, hostos_scol_poll(cbh, 1, 4));  // no on-demand handler

  const uint32_t types[2] = {1001, 1002}, ids[2] = {0x100, 0x200};
  ASSERT_EQ(0, scol_register_id(h_, cbh, 2, types, 1, 0, nullptr, 9));
  // Operation 1 adds both ids, but for one type only, which is why 1002 does not know 0x200
  // afterwards.
  ASSERT_EQ(0, scol_register_id(h_, cbh, 1, types, 1, 2, ids, 1));
  EXPECT_EQ(1, hostos_scol_id_registered(cbh, 1001, 0x200));
  EXPECT_EQ(0, hostos_scol_id_registered(cbh, 1002, 0x200));
  ASSERT_EQ(0, scol_register_id(h_, cbh, 1, types, 1, 1, ids, 0x402));
  // Operation 0x402 took 0x100 away again.
  EXPECT_EQ(0, hostos_scol_id_registered(cbh, 1001, 0x100));
  EXPECT_EQ(SCOL_ERR_BAD_ARG, scol_register_id(h_, cbh, 1, types, 1, 1, ids, 5));
  // Key kind 4 takes the operation + 0x100; the plain operations are refused under it and 0x101 under kind 1.
  ASSERT_EQ(0, scol_register_id(h_, cbh, 1, &types[1], 4, 1, &ids[1], 0x101));
  EXPECT_EQ(1, hostos_scol_id_registered(cbh, 1002, 0x200));
  EXPECT_EQ(SCOL_ERR_BAD_ARG, scol_register_id(h_, cbh, 1, &types[1], 4, 1, &ids[1], 2));
  EXPECT_EQ(SCOL_ERR_BAD_ARG, scol_register_id(h_, cbh, 1, &types[1], 1, 1, &ids[1], 0x101));
  // The two refused calls left the registration as it was. Under key kind 4, removing takes 0x102.
  EXPECT_EQ(1, hostos_scol_id_registered(cbh, 1002, 0x200));
  ASSERT_EQ(0, scol_register_id(h_, cbh, 1, &types[1], 4, 1, &ids[1], 0x102));
  EXPECT_EQ(0, hostos_scol_id_registered(cbh, 1002, 0x200));

  uint64_t ts = 123456789;
  stats_counter_entry ce[2]{};
  // The low byte holds 40 (0x28) and the next byte 0xf, so the word reads back as 0xf28. The mask
  // 0xf goes with four values, the 0x3 of the second entry with two.
  ce[0] = {{1, 2, 3, 4}, 40u | (0xfu << 8), 0};
  ce[1] = {{5, 6, 0, 0}, 51u | (0x3u << 8), 0};
  stats_block_td blk[2] = {{STATS_BLOCK_TIMESTAMP, 1, &ts}, {STATS_BLOCK_COUNTERS, 2, ce}};
  const stats_type_td td{1001, 1, 0x100, 2, 100, 0, blk};
  ASSERT_EQ(0, scol_update_stats(h_, cbh, 0, 1, &td));
  hostos_scol_record recs[4];
  // The timestamp block gives one record and the counter block one for each of its two entries, in
  // block order.
  ASSERT_EQ(3u, hostos_scol_records(recs, 4));
  EXPECT_EQ(1, recs[0].source);
  EXPECT_EQ(123456789u, recs[0].v[0]);
  EXPECT_EQ(4u, recs[1].v[3]);
  EXPECT_EQ(0xf28u, recs[1].word);
  EXPECT_EQ(1u, recs[2].index);
  EXPECT_EQ(6u, recs[2].v[1]);

  // Malformed pushes are refused, not read past.
  stats_block_td bad_blk{STATS_BLOCK_COUNTERS, 3, nullptr};
  const stats_type_td bad{1001, 1, 0x100, 1, 100, 0, &bad_blk};
  EXPECT_EQ(SCOL_ERR_BAD_ARG, scol_update_stats(h_, cbh, 0, 1, &bad));
  const stats_type_td too_many{1001, 1, 0x100, 99, 100, 0, blk};
  EXPECT_EQ(SCOL_ERR_BAD_ARG, scol_update_stats(h_, cbh, 0, 1, &too_many));
  EXPECT_EQ(SCOL_ERR_BAD_ARG, scol_update_stats(h_, cbh, 0, 1, nullptr));
}

// Counter arrays (block 2) read one row per counter, a generic record whole, and the entries kept as handed over.
TEST_F(Stats, CounterArraysAndWholeGenericRecordsAreReadBack) {
  Producer prod;
  const scol_callback_info info{&Producer::handler, 0, &prod, nullptr, 0, nullptr, 30, 0};
  scol_cb_handle *cbh = nullptr;
  ASSERT_EQ(0, scol_specify_callback(h_, &info, 52, &cbh));
  // The zero still has to produce a row, and 1 << 40 would show any cut to 32 bits.
  uint64_t arr[3] = {7, 0, 1ull << 40};
  uint64_t gen[22];
  // Gives each of the 22 words its own value, so a shifted copy shows. Word 8 lies at byte 64 and
  // holds 0x108, the value expected for output drops.
  for (uint32_t k = 0; k < 22; k++) gen[k] = 0x100 + k;
  stats_block_td blocks[2] = {{STATS_BLOCK_U64, 3, arr}, {STATS_BLOCK_GENERIC, 1, gen}};
  const stats_type_td td[2] = {{1001, 1, 0x300, 1, 100, 0, &blocks[0]}, {2, 1, 0x300, 1, 100, 0, &blocks[1]}};
  ASSERT_EQ(0, scol_update_stats(h_, cbh, 0, 2, td));
  std::vector<hostos_scol_record> recs(8);
  ASSERT_EQ(4u, hostos_scol_records(recs.data(), recs.size()));
  for (uint32_t i = 0; i < 3; i++) {
    EXPECT_EQ(STATS_BLOCK_U64, recs[i].block_type);
    EXPECT_EQ(i, recs[i].index);
    EXPECT_EQ(arr[i], recs[i].v[0]);
  }
  EXPECT_EQ(0, memcmp(gen, recs[3].raw, sizeof gen));
  EXPECT_EQ(0x108u, recs[3].v[0]) << "output drops @64";
  hostos_scol_entry e[4]{};
  // Entries are logged apart from the decoded records: the push had two entries, though it decoded
  // to four records. Slot 1 is the second entry of the push.
  ASSERT_EQ(2u, hostos_scol_entries(e, 4));
  EXPECT_EQ(1, e[1].source);
  EXPECT_EQ(1u, e[1].slot);
  EXPECT_EQ(2u, e[1].stats_type);
  EXPECT_EQ(0x300u, e[1].id);
  EXPECT_EQ(1u, e[1].nblocks);
  EXPECT_EQ(100u, e[1].word16);
}

// What a producer's answer can break, as the collector records it; the lock probe runs on another thread.
struct Breaker {
  int mode = 0;  // 0: answer with a free function, 1: answer without, 2: fail with the lock held, 3: fail freed
  // Stays locked after a call in mode 2, because the handler takes it and returns its error
  // without letting go. The test unlocks it later.
  std::mutex lock;
  std::thread::id probe_thread;
  static int handler(void *ctx, void *, uint32_t *, uint32_t *count, void **data, scol_free_fn *free_fn,
                     void **free_ctx) {
    auto *b = static_cast<Breaker *>(ctx);
    *count = 0;
    *data = nullptr;
    *free_fn = b->mode == 0 ? &Breaker::release : nullptr;
    *free_ctx = b;
    if (b->mode == 2) b->lock.lock();
    return b->mode >= 2 ? 5 : 0;
  }
  static void release(void *, uint32_t, void *) {}
  // Returns 1 when the lock was free and 0 when it was held. It has to run on a thread other than
  // the handler's, since try_lock on a std::mutex the caller already owns is undefined.
  static int probe(void *arg) {
    auto *b = static_cast<Breaker *>(arg);
    b->probe_thread = std::this_thread::get_id();
    if (!b->lock.try_lock()) return 0;
    b->lock.unlock();
    return 1;
  }
};

TEST_F(Stats, AnswersThatBreakTheContractAreRecorded) {
  Breaker b;
  // Set before the first poll, so that the collector can test the lock after a handler has failed.
  hostos_scol_ctl_lock_probe(&Breaker::probe, &b);
  const scol_callback_info info{&Breaker::handler, 0, &b, nullptr, 0, nullptr, 30, 0};
  scol_cb_handle *cbh = nullptr;
  ASSERT_EQ(0, scol_specify_callback(h_, &info, 52, &cbh));
  struct Row {
    int mode;
    int kind;  // 0: none
  } rows[] = {{0, 0}, {3, 0}, {1, HOSTOS_SCOL_V_NO_FREE}, {2, HOSTOS_SCOL_V_HELD_ON_FAILURE}};
  // Violations add up over the rows, so each row compares with the previous total: 0, 0, 1 and
  // then 2.
  size_t seen = 0;
  for (const Row &r : rows) {
    SCOPED_TRACE(r.mode);
    b.mode = r.mode;
    ASSERT_EQ(0, hostos_scol_poll(cbh, 0, 4));
    hostos_evm_run_until_idle(evm_);
    hostos_scol_violation v[4]{};
    const size_t n = hostos_scol_violations(v, 4);
    ASSERT_EQ(seen + (r.kind != 0 ? 1 : 0), n);
    if (r.kind != 0) {
      EXPECT_EQ(r.kind, v[n - 1].kind);
    }
    seen = n;
  }
  EXPECT_NE(std::this_thread::get_id(), b.probe_thread);
  // The handler ran on this thread while the manager was running, so this thread owns the lock and
  // may release it.
  b.lock.unlock();

  // A poll while an earlier answer is still out.
  b.mode = 0;
  // Holds back the free call of an answered poll, so the second poll starts while the first answer
  // is still out.
  hostos_scol_release_hold(1);
  ASSERT_EQ(0, hostos_scol_poll(cbh, 0, 4));
  ASSERT_EQ(0, hostos_scol_poll(cbh, 0, 4));
  hostos_evm_run_until_idle(evm_);
  hostos_scol_violation v[4]{};
  // The rows above left two violations; the early poll adds the third, found at index seen.
  ASSERT_EQ(seen + 1, hostos_scol_violations(v, 4));
  EXPECT_EQ(HOSTOS_SCOL_V_BEFORE_FREE, v[seen].kind);
  ASSERT_EQ(0, hostos_scol_release_now());
  hostos_evm_run_until_idle(evm_);
  // The probe's argument is a local of this test, so it is taken out before that object goes away.
  hostos_scol_ctl_lock_probe(nullptr, nullptr);
}

TEST_F(Stats, ScriptedCountersComeBackWithTheirTimestamps) {
  const uint64_t t0 = hostos_clock_mono_ns();
  // A policer key: green bytes +1000 every second, three times.
  srm_policer_stats_key pk{};
  pk.tgt_ifh = 0x55;
  pk.npu_id = 1;
  pk.stats_type = SRM_TYPE_POLICER;
  pk.counter_id = 3;
  // The key structure is passed by address to the reads, while the store's script takes the handle
  // derived from it.
  const srm_policer_stats_key *key = &pk;
  ASSERT_EQ(0, hostos_stats_script(SRM_TYPE_POLICER, 1, hostos_stats_key_of(SRM_TYPE_POLICER, key), 0, 1000,
                                   1000000000ull, 3));
  uint64_t buf[8], ts = 0;
  ASSERT_EQ(0, srm_dpa_dpc_stats_read_by_keys_with_ts(SRM_TYPE_POLICER, 1, key, buf, 0, 0, &ts));
  EXPECT_EQ(0u, buf[0]);
  // Increments are due at 1, 2 and 3 s. At 2.5 s two of them have happened, so the read gives 2000
  // and the stamp of the second, not the time of reading.
  hostos_clock_advance_ms(2500);
  ASSERT_EQ(0, srm_dpa_dpc_stats_read_by_keys_with_ts(SRM_TYPE_POLICER, 1, key, buf, 0, 0, &ts));
  EXPECT_EQ(2000u, buf[0]);
  EXPECT_EQ(t0 + 2000000000ull, ts);  // stamped when the second increment was due
  hostos_clock_advance_ms(5000);
  // The 1 after the buffer asks for a clear after the read. At 7.5 s the script has long ended, so
  // the value stays at 3 * 1000 with the stamp of the last increment.
  ASSERT_EQ(0, srm_dpa_dpc_stats_read_by_keys_with_ts(SRM_TYPE_POLICER, 1, key, buf, 1, 0, &ts));
  EXPECT_EQ(3000u, buf[0]);
  EXPECT_EQ(t0 + 3000000000ull, ts);
  ASSERT_EQ(0, srm_dpa_dpc_stats_read_by_keys_with_ts(SRM_TYPE_POLICER, 1, key, buf, 0, 0, &ts));
  EXPECT_EQ(0u, buf[0]);  // cleared after the read

  // Pairs of bytes and packets; an injected read failure comes back and a clear empties the handle.
  ASSERT_EQ(0, hostos_stats_counter_set(SRM_TYPE_ECN, 0, 7, 0, 640));
  ASSERT_EQ(0, hostos_stats_counter_set(SRM_TYPE_ECN, 0, 7, 1, 10));
  uint64_t pair[2];
  // Fails one read of handle 7 and skips none, so the next identical read succeeds and shows that
  // the failure left the counters alone.
  ASSERT_EQ(0, hostos_stats_ctl_fail(HOSTOS_STATS_OP_SRM_READ, 7, 0x4f000011, 0, 1));
  EXPECT_EQ(0x4f000011, srm_dpa_dpc_stats_read(SRM_TYPE_ECN, 0, 7, pair, 0, 1));
  ASSERT_EQ(0, srm_dpa_dpc_stats_read(SRM_TYPE_ECN, 0, 7, pair, 0, 1));
  EXPECT_EQ(640u, pair[0]);
  EXPECT_EQ(10u, pair[1]);
  ASSERT_EQ(0, srm_dpa_dpc_stats_clear(SRM_TYPE_ECN, 0, 7, 0));
  ASSERT_EQ(0, srm_dpa_dpc_stats_read(SRM_TYPE_ECN, 0, 7, pair, 0, 1));
  EXPECT_EQ(0u, pair[0]);
  // Explicit clears are counted per type, unit and handle.
  EXPECT_EQ(1u, hostos_stats_clears(SRM_TYPE_ECN, 0, 7));
  EXPECT_EQ(SRM_ERR_BAD_ARG, srm_dpa_dpc_stats_read(SRM_TYPE_ECN, 0, 7, nullptr, 0, 1));
  EXPECT_EQ(SRM_ERR_BAD_ARG, srm_dpa_dpc_stats_read(SRM_TYPE_ECN, 0, 7, pair, 0, 1000));

  // Generic counters with their stamp.
  hostos_stats_set_generic_num_counters(SRM_TYPE_GENERIC, 27);
  EXPECT_EQ(27u, srm_dpa_get_generic_num_counters(SRM_TYPE_GENERIC));
  ASSERT_EQ(0, hostos_stats_counter_add(SRM_TYPE_GENERIC, 2, 0x9, 26, 5));
  std::vector<uint64_t> raw(27);
  ASSERT_EQ(0, srm_dpa_dpc_stats_read_with_ts(SRM_TYPE_GENERIC, 2, 0x9, raw.data(), 1, 0, &ts));
  EXPECT_EQ(5u, raw[26]);
  EXPECT_EQ(hostos_clock_mono_ns(), ts);
}

TEST_F(Stats, VoqClearsShowAndRatesWrap) {
  // The same VOQ on two cores holds different values, so a read or clear that mixed up the cores
  // would show.
  ASSERT_EQ(0, hostos_stats_counter_set(SRM_TYPE_VOQ, 1, HOSTOS_STATS_VOQ_KEY(0, 0x103), 0, 4096));
  ASSERT_EQ(0, hostos_stats_counter_set(SRM_TYPE_VOQ, 1, HOSTOS_STATS_VOQ_KEY(1, 0x103), 0, 77));
  std::vector<uint64_t> e(SRM_VOQ_QUEUES * SRM_VOQ_COUNTERS);
  uint64_t ts = 0;
  ASSERT_EQ(0, srm_dpa_dpc_voq_stats_read_with_ts(0x100, 1, 0, e.data(), 0, 0, &ts));
  // A read returns all queues from the base on, one group of counters per queue. VOQ 0x103 is
  // queue 3 from base 0x100, so its first counter is at 3 * SRM_VOQ_COUNTERS.
  EXPECT_EQ(4096u, e[3 * SRM_VOQ_COUNTERS]);
  ASSERT_EQ(0, srm_dpa_dpc_voq_stats_clear(0x100, 1, 0, 0));
  ASSERT_EQ(0, srm_dpa_dpc_voq_stats_clear(0x200, 3, 1, 0));
  hostos_stats_voq_clear clears[4];
  // Both clears are logged in call order, including the one on a base that held no counters.
  ASSERT_EQ(2u, hostos_stats_voq_clears(clears, 4));
  EXPECT_EQ(0x100u, clears[0].voq_base);
  EXPECT_EQ(1u, clears[0].npu);
  EXPECT_EQ(0u, clears[0].core);
  EXPECT_EQ(0x200u, clears[1].voq_base);
  EXPECT_EQ(1u, clears[1].core);
  ASSERT_EQ(0, srm_dpa_dpc_voq_stats_read_with_ts(0x100, 1, 0, e.data(), 0, 0, &ts));
  EXPECT_EQ(0u, e[3 * SRM_VOQ_COUNTERS]);
  // The clear named core 0 only, so the value on core 1 is still there.
  EXPECT_EQ(77u, hostos_stats_counter_get(SRM_TYPE_VOQ, 1, HOSTOS_STATS_VOQ_KEY(1, 0x103), 0, nullptr));

  // Capabilities, and their injected failure answering 0.
  EXPECT_NE(0, srm_dpa_is_supported(SRM_TYPE_POLICER, 0));
  hostos_stats_set_supported(SRM_TYPE_POLICER, 1, 0);
  EXPECT_EQ(0, srm_dpa_is_supported(SRM_TYPE_POLICER, 1));
  hostos_stats_set_num_counters(SRM_TYPE_VOQ, 0, 32768);
  EXPECT_EQ(32768u, srm_dpa_get_num_counters(SRM_TYPE_VOQ, 0));
  // For this operation the failure is keyed by the type in the upper 32 bits. The caller sees 0
  // instead of an error, although 32768 is configured.
  ASSERT_EQ(0, hostos_stats_ctl_fail(HOSTOS_STATS_OP_SRM_NUM_COUNTERS, uint64_t{SRM_TYPE_VOQ} << 32, 1, 0, 1));
  EXPECT_EQ(0u, srm_dpa_get_num_counters(SRM_TYPE_VOQ, 0));

  struct RateRow {
    uint64_t cur, last, elapsed_ns;
    uint32_t last_rate, want;
  };
  // Rates are in bits per second. In the wrap row 500 - (2^64 - 500) is 1000 in unsigned
  // arithmetic, so 8000 bits in one second. The previous rate is the answer only when no time has
  // passed: the 9 in the first row has no effect, the 42 in the third comes back.
  const RateRow rows[] = {
      {1250, 0, 1000000000ull, 9, 10000},                  // 1250 bytes in 1 s: 10 kbit/s
      {500, UINT64_MAX - 499, 1000000000ull, 0, 8000},     // the counter wrapped
      {100, 0, 0, 42, 42},                                 // no time passed
      {UINT64_MAX, 0, 1, 0, 0xffffffffu},                  // saturated
  };
  for (const RateRow &r : rows)
    EXPECT_EQ(r.want, srm_dpa_compute_data_rate(0, r.cur, r.last, r.last_rate, 30, r.elapsed_ns));
}

TEST_F(Stats, NetioGenericCounters) {
  const netio_bind_info info{1, 0, "vether_stats", evm_};
  netio_handle *nh = nullptr;
  ASSERT_EQ(0, netio_bind(&info, 0, &nh));
  int fd = -1;
  ASSERT_EQ(0, netio_get_conn_fd(nh, &fd));
  // Polled with a zero timeout, so the test sees the descriptor's state at once: quiet after the
  // bind, readable after the notification.
  pollfd p{fd, POLLIN, 0};
  EXPECT_EQ(0, poll(&p, 1, 0));
  ASSERT_EQ(0, hostos_netio_notify(nh));
  EXPECT_EQ(1, poll(&p, 1, 0));

  // Counter 8 of eight bytes each is the word at byte 64 of the record, which is where it is read
  // back.
  ASSERT_EQ(0, hostos_stats_counter_set(HOSTOS_STATS_NETIO, 0, 0x300, 8, 99));
  const uint32_t ifhs[2] = {0x300, 0x301};
  // Filled with 0xee so that the 0 found for interface 0x301, which has no counters set, proves
  // its record was written.
  std::vector<uint8_t> recs(2 * STATS_GENERIC_SIZE, 0xee);
  const netio_ifh_list list{ifhs, 0};
  netio_results out{recs.data()};
  ASSERT_EQ(0, netio_api_get_generic_stats(nh, 2, &list, 3, &out));
  uint64_t v;
  std::memcpy(&v, recs.data() + 64, 8);
  EXPECT_EQ(99u, v);
  std::memcpy(&v, recs.data() + STATS_GENERIC_SIZE + 64, 8);
  EXPECT_EQ(0u, v);
  // The same call with 4 in place of 3 is refused, and so is a missing interface list.
  EXPECT_EQ(NETIO_ERR_BAD_ARG, netio_api_get_generic_stats(nh, 2, &list, 4, &out));
  EXPECT_EQ(NETIO_ERR_BAD_ARG, netio_api_get_generic_stats(nh, 2, nullptr, 3, &out));
  ASSERT_EQ(0, netio_unbind(nh, 0));
  EXPECT_EQ(NETIO_ERR_BAD_ARG, netio_get_conn_fd(nh, &fd));
  // Unbinding leaves no binding behind, besides making the old handle unusable.
  EXPECT_EQ(0u, hostos_netio_bindings());
}

// The read hook runs inside the chosen reads only, after the skipped ones, on the reading thread, and a read it
// holds answers what the store holds once the hook returns.
TEST_F(Stats, TheReadHookRunsInsideTheChosenReads) {
  struct seen {
    int calls = 0;
    std::thread::id thread;
    static void fn(void *p) {
      auto *s = static_cast<seen *>(p);
      s->calls++;
      s->thread = std::this_thread::get_id();
      // What the hook changes is what the held read gives.
      ASSERT_EQ(0, hostos_stats_counter_set(SRM_TYPE_VOQ, 1, HOSTOS_STATS_VOQ_KEY(0, 0x200), 0, 4242));
    }
  } s;
  std::vector<uint64_t> e(SRM_VOQ_QUEUES * SRM_VOQ_COUNTERS);
  uint64_t ts = 0;
  EXPECT_EQ(EINVAL, hostos_stats_ctl_read_hook(HOSTOS_STATS_OP_SRM_CLEAR, 0x200, 0, 1, seen::fn, &s));
  // Keyed by VOQ base 0x200 with skip 1 and count 1: reads of other bases do not use up the skip,
  // the first matching read passes and the second runs the hook.
  ASSERT_EQ(0, hostos_stats_ctl_read_hook(HOSTOS_STATS_OP_SRM_VOQ_READ, 0x200, 1, 1, seen::fn, &s));
  ASSERT_EQ(0, srm_dpa_dpc_voq_stats_read_with_ts(0x100, 1, 0, e.data(), 0, 0, &ts));  // another VOQ base
  ASSERT_EQ(0, srm_dpa_dpc_voq_stats_read_with_ts(0x200, 1, 0, e.data(), 0, 0, &ts));  // skipped
  EXPECT_EQ(0, s.calls);
  EXPECT_EQ(0u, e[0]);
  std::thread reader([&] { ASSERT_EQ(0, srm_dpa_dpc_voq_stats_read_with_ts(0x200, 1, 0, e.data(), 0, 0, &ts)); });
  // Taken before the join, because a joined std::thread no longer has the id.
  const std::thread::id reader_id = reader.get_id();
  reader.join();
  EXPECT_EQ(1, s.calls);
  EXPECT_EQ(reader_id, s.thread);
  // The value was set by the hook during this very read, so the store is read after the hook
  // returns.
  EXPECT_EQ(4242u, e[0]);
  ASSERT_EQ(0, srm_dpa_dpc_voq_stats_read_with_ts(0x200, 1, 0, e.data(), 0, 0, &ts));  // count used up
  EXPECT_EQ(1, s.calls);
  // Every read until removed, and the reset removes it.
  ASSERT_EQ(0, hostos_stats_ctl_read_hook(HOSTOS_STATS_OP_SRM_VOQ_READ, HOSTOS_CTL_ANY, 0, 0, seen::fn, &s));
  for (int i = 0; i < 3; ++i) ASSERT_EQ(0, srm_dpa_dpc_voq_stats_read_with_ts(0x300, 1, 0, e.data(), 0, 0, &ts));
  // One call from the first hook plus three from this one, whose count of 0 sets no limit.
  EXPECT_EQ(4, s.calls);
  hostos_stats_ctl_reset();
  ASSERT_EQ(0, srm_dpa_dpc_voq_stats_read_with_ts(0x300, 1, 0, e.data(), 0, 0, &ts));
  EXPECT_EQ(4, s.calls);
}

}  // namespace
