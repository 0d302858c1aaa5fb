// The collector's three handlers on a card's statistics manager (a simulation platform: the test runs the manager
// the collector posts to): periodic and on-demand answers and pushes read back from the collector stand-in, with
// the counters worked out from known hardware and NetIO records; the cached block's life, allocation failures,
// failed reads and pushes, and the last push at termination.
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "hostos/clock/clock.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/platform/platform_ctl.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "hostos/sim/stats/stats_ctl.h"
#include "hostos/sim/vether/vether_ctl.h"
#include "portstats_blocks.h"
#include "portstats_fixture.h"

namespace blocks_test {

using pstest::PortstatsTest;

constexpr uint32_t kDet = 0x4321;  // the id the collector gives "Ether"/"Detailed"
constexpr uint32_t kX = 0x1100, kY = 0x1200, kZ = 0x1300;
constexpr uint32_t kRaw = 162;  // raw counters of the NPU: enough to reach word 162 of the hardware record

// Word n of every interface's hardware record, and word k of its NetIO record: both halves differ per word, so a
// 32-bit field read from the wrong half or word shows.
uint64_t hw_word(uint32_t n) { return (uint64_t{n} + 1) << 32 | (1000 + n); }
uint64_t netio_word(uint32_t k) { return (uint64_t{k} + 1) << 32 | (500 + k); }
constexpr uint32_t kCarrier = 3;

uint64_t stats_key(uint32_t ifh) { return static_cast<uint64_t>(ifh) | (uint64_t{30} << 32); }

struct entry {
  uint32_t type, id_type, id, attached;
  bool operator<(const entry &o) const {
    return std::tie(type, id_type, id, attached) < std::tie(o.type, o.id_type, o.id, o.attached);
  }
  bool operator==(const entry &o) const = default;
};

class Blocks : public PortstatsTest {
 protected:
  void SetUp() override {
    PortstatsTest::SetUp();
    hostos_clock_advance_ms(5000);  // the counters' stamps are not 0
    ASSERT_EQ(0, hostos_platform_use_profile("sim"));
    hostos_stats_set_generic_num_counters(30, kRaw);
    hostos_scol_types_hold(1);
    ASSERT_EQ(0u, vether_plat_stats_init(1));
    ed_ctl_set_printing(&portstats::debug, 1);
    ctx_ = velkor_eth_stat_ctx;
    run();  // NetIO binds
  }
  void TearDown() override {
    portstats::block_alloc = real_alloc_;
    PortstatsTest::TearDown();
  }
  void run() { hostos_evm_run_until_idle(ctx_->evm); }
  void answer(uint32_t id) {
    scol_stats_type t{};
    memcpy(t.daemon, "Ether", 5);
    memcpy(t.type, "Detailed", 8);
    t.id = id;
    if (hostos_scol_types_pending() == 0) {
      ASSERT_EQ(0, scol_register_stats_type(ctx_->scol_hdl, 1, &t, vether_stats_type_register_handler, nullptr, 0));
    }
    ASSERT_EQ(0, hostos_scol_types_deliver(1, &t));
    run();
  }
  // An interface with its NPU statistics object and the known counters in the store.
  uint64_t add(uint32_t ifh) {
    dpa_l1portstats *o = dpa_l1portstats_ctor();
    dpa_l1portstats_set_key(o, stats_key(ifh));
    dpa_l1portstats_set_npu_id(o, 0);
    dpa_l1portstats_set_carrier_transition_count(o, kCarrier);
    EXPECT_EQ(0, dpa_l1portstats_create(o));
    dpa_l1portstats_dtor(o);
    uint64_t hdl = 0;
    uint32_t uses = 0;
    const uint64_t key = stats_key(ifh);
    EXPECT_EQ(0, hostos_npuobj_ctl_object(hostos_npuobj_ctl_table_id("l1portstats"), &key, sizeof key, &hdl, &uses));
    for (uint32_t n = 0; n < ETH_HW_STATS_SIZE / 8; n++)
      if (const int raw = hostos_vether_rmon_raw(n); raw >= 0 && static_cast<uint32_t>(raw) < kRaw) {
        EXPECT_EQ(0, hostos_stats_counter_set(30, 0, hdl, static_cast<uint32_t>(raw), hw_word(n)));
      }
    for (uint32_t k = 0; k < 22; k++) EXPECT_EQ(0, hostos_stats_counter_set(HOSTOS_STATS_NETIO, 0, ifh, k, netio_word(k)));
    vether_stat_handle_t out = 0;
    EXPECT_EQ(0u, vether_plat_intf_stats_create(1, &ifh, nullptr, nullptr, &out, nullptr));
    return hdl;
  }
  void remove(uint32_t ifh) { EXPECT_EQ(0u, vether_plat_intf_stats_delete(1, &ifh, nullptr)); }

  hostos_scol_poll_rec last_poll() {
    std::vector<hostos_scol_poll_rec> p(hostos_scol_polls(nullptr, 0));
    EXPECT_FALSE(p.empty());
    if (p.empty()) return {};
    hostos_scol_polls(p.data(), p.size());
    return p.back();
  }
  hostos_scol_poll_rec poll() {
    EXPECT_EQ(0, hostos_scol_poll(ctx_->scol_cb_hdl, 0, 4096));
    run();
    return last_poll();
  }
  hostos_scol_poll_rec ask(const std::vector<stats_type_td> &req) {
    EXPECT_EQ(0, hostos_scol_poll_request(ctx_->scol_cb_hdl, static_cast<uint32_t>(req.size()), req.data()));
    run();
    return last_poll();
  }
  // The entries of the answers (source 0) or pushes (1) since the records were last cleared, in order.
  static std::vector<entry> entries(int source) {
    std::vector<hostos_scol_entry> all(hostos_scol_entries(nullptr, 0));
    hostos_scol_entries(all.data(), all.size());
    std::vector<entry> out;
    for (const auto &e : all)
      if (e.source == source) out.push_back({e.stats_type, e.id_type, e.id, e.nblocks});
    return out;
  }
  static std::vector<entry> sorted(std::vector<entry> v) {
    std::sort(v.begin(), v.end());
    return v;
  }
  // The counters decoded for (source, type, interface): the 64-bit array, or the 22 words of the generic record.
  static std::vector<uint64_t> counters(int source, uint32_t type, uint32_t ifh) {
    std::vector<hostos_scol_record> recs(hostos_scol_records(nullptr, 0));
    hostos_scol_records(recs.data(), recs.size());
    std::vector<uint64_t> out;
    for (const auto &r : recs) {
      if (r.source != source || r.stats_type != type || r.id != ifh) continue;
      if (r.block_type == STATS_BLOCK_GENERIC) out.assign(std::begin(r.raw), std::end(r.raw));
      if (r.block_type == STATS_BLOCK_U64) out.push_back(r.v[0]);
    }
    return out;
  }
  static stats_type_td req(uint32_t type, uint32_t ifh, uint32_t kind = 1) { return {type, kind, ifh, 7, 7, 7, nullptr}; }
  eth_stats_block *cached() const { return static_cast<eth_stats_block *>(ctx_->bulk_esb); }
  static uint32_t u32_of(const std::vector<uint64_t> &words, size_t byte) {
    uint32_t v;
    memcpy(&v, reinterpret_cast<const uint8_t *>(words.data()) + byte, 4);
    return v;
  }

  eth_stats_ctx_t *ctx_ = nullptr;
  void *(*real_alloc_)(size_t) = portstats::block_alloc;
};

// The 176-byte generic record after n reads of the known records (timestamp ts), field by field; the rest is 0.
// The carrier transitions count only at the first read of an interface.
std::vector<uint64_t> generic_after(uint32_t n, uint64_t ts, bool with_netio = true, uint32_t carrier = kCarrier) {
  std::vector<uint64_t> w(22, 0);
  auto *b = reinterpret_cast<uint8_t *>(w.data());
  auto put32 = [&](size_t at, uint32_t v) { memcpy(b + at, &v, 4); };
  const auto lo = [](uint64_t v) { return static_cast<uint32_t>(v); };
  const auto hi = [](uint64_t v) { return static_cast<uint32_t>(v >> 32); };
  const uint32_t io = with_netio ? 1 : 0;
  w[0] = n * (hw_word(0) + hw_word(46));
  for (uint32_t k = 1; k <= 7; k++) w[k] = n * hw_word(k);
  put32(64, n * (lo(hw_word(8)) + io * lo(netio_word(8))));
  put32(72, n * (lo(hw_word(9)) + io * lo(netio_word(9))));
  put32(80, n * lo(hw_word(10)));
  put32(84, n * hi(hw_word(10)));
  put32(96, n * io * lo(netio_word(12)));
  put32(100, n * (hi(hw_word(12)) + io * hi(netio_word(12))));
  put32(104, n * lo(hw_word(13)));
  put32(108, n * hi(hw_word(13)));
  put32(124, n * (hi(hw_word(15)) + io * hi(netio_word(15))));
  put32(128, n * lo(hw_word(16)));
  put32(148, carrier);
  w[20] = w[21] = ts;
  return w;
}

std::vector<uint64_t> detailed_after(uint32_t n) {
  std::vector<uint64_t> c(27, 0);
  for (uint32_t i = 0; i < 26; i++) c[i] = n * hw_word(22 + i);
  return c;
}

// The stats-type-4 counters as the card's map gives them: counter, then the hardware words it adds.
std::vector<uint64_t> ext_after(uint32_t n) {
  const std::map<uint32_t, std::vector<uint32_t>> map = {
      {55, {1}},   {56, {1}},       {57, {0, 46}}, {59, {46}},  {60, {45}},   {61, {110}}, {62, {111}}, {63, {112}},
      {64, {113}}, {65, {114}},     {66, {115}},   {67, {116}}, {68, {0}},    {69, {118}}, {70, {4}},   {71, {5}},
      {79, {136}}, {80, {28}},      {81, {31}},    {82, {30}},  {83, {27}},   {84, {32, 133}},          {85, {44}},
      {87, {136}}, {88, {31}},      {89, {27}},    {91, {3}},   {92, {3}},    {93, {2}},   {95, {47}},  {96, {145}},
      {97, {146}}, {98, {147}},     {99, {148}},   {100, {149}}, {101, {150}}, {102, {151}}, {103, {2}},
      {104, {153}}, {105, {6}},     {106, {0, 46}}, {110, {159}}};
  std::vector<uint64_t> c(114, 0);
  for (const auto &[k, words] : map)
    for (uint32_t w : words) c[k] += n * hw_word(w);
  c[113] = 4;  // set at every read
  return c;
}

uint64_t stamp_of(uint64_t hdl) {
  uint64_t ts = 0;
  hostos_stats_counter_get(30, 0, hdl, 0, &ts);
  return ts;
}

TEST_F(Blocks, APeriodicAnswerCarriesEveryCounterAsTheMapsGiveIt) {
  answer(kDet);
  const uint64_t hdl = add(kX);
  const hostos_scol_poll_rec p = poll();
  EXPECT_EQ(0, p.rc);
  EXPECT_EQ(0, p.decode_errors);
  EXPECT_EQ(1, p.free_called);
  EXPECT_EQ((std::vector<entry>{{2, 1, kX, 1}, {kDet, 1, kX, 1}, {4, 1, kX, 1}}), entries(0));
  const uint64_t ts = stamp_of(hdl);
  ASSERT_NE(0u, ts);
  EXPECT_EQ(generic_after(1, ts), counters(0, 2, kX));
  EXPECT_EQ(detailed_after(1), counters(0, kDet, kX));
  EXPECT_EQ(ext_after(1), counters(0, 4, kX));
  EXPECT_TRUE(entries(1).empty()) << "a periodic answer pushes nothing";

  // The release zeroed what was handed over; the next answer reads the same again, not twice as much.
  eth_phy_idb_type *idb = eth_db_phy_idb_find(ctx_, kX);
  ASSERT_NE(nullptr, idb);
  const stats_ifstats_generic zero{};
  EXPECT_EQ(0, memcmp(&zero, &idb->generic, sizeof zero));
  EXPECT_EQ(std::vector<uint64_t>(27, 0), std::vector<uint64_t>(idb->detailed, idb->detailed + 27));
  EXPECT_EQ(std::vector<uint64_t>(114, 0), std::vector<uint64_t>(idb->ext_stats->counters, idb->ext_stats->counters + 114));
  hostos_scol_records_clear();
  poll();
  EXPECT_EQ(ext_after(1), counters(0, 4, kX));
}

TEST_F(Blocks, TheCachedBlockIsBuiltOnceAndRebuiltOnlyForAChange) {
  answer(kDet);
  // No phy-IDB: no entries, an empty block kept.
  EXPECT_EQ(0u, poll().count);
  ASSERT_NE(nullptr, cached());
  EXPECT_EQ(0u, cached()->ret_count);

  const uint64_t hdl = add(kX);
  EXPECT_EQ(1u, ctx_->esb_rebuild);
  EXPECT_EQ(3u, poll().count);
  EXPECT_EQ(0u, ctx_->esb_rebuild);
  const eth_stats_block *first = cached();
  const stats_type_td *array = first->ret_entries;

  // No change: the same block and entry array, with fresh counters (word 22 is detailed counter 0).
  ASSERT_EQ(0, hostos_stats_counter_set(30, 0, hdl, static_cast<uint32_t>(hostos_vether_rmon_raw(22)), 77));
  hostos_scol_records_clear();
  EXPECT_EQ(3u, poll().count);
  EXPECT_EQ(first, cached());
  EXPECT_EQ(array, cached()->ret_entries);
  std::vector<uint64_t> fresh = detailed_after(1);
  fresh[0] = 77;
  EXPECT_EQ(fresh, counters(0, kDet, kX));

  // A new id for "Ether"/"Detailed" rebuilds with it.
  answer(kDet + 1);
  EXPECT_EQ(1u, ctx_->esb_rebuild);
  hostos_scol_records_clear();
  poll();
  EXPECT_EQ((std::vector<entry>{{2, 1, kX, 1}, {kDet + 1, 1, kX, 1}, {4, 1, kX, 1}}), entries(0));
}

TEST_F(Blocks, WithoutTheDetailedIdNoDetailedEntryIsReturnedOrPushed) {
  add(kX);  // the collector has not answered: detailed_type_id is 0
  ASSERT_EQ(0u, ctx_->detailed_type_id);
  poll();
  EXPECT_EQ((std::vector<entry>{{2, 1, kX, 1}, {4, 1, kX, 1}}), entries(0));
  hostos_scol_records_clear();
  ask({req(2, kX)});
  EXPECT_EQ((std::vector<entry>{{2, 1, kX, 1}}), entries(0));
  EXPECT_EQ((std::vector<entry>{{4, 1, kX, 1}}), entries(1));
}

// Each row: the requests of one on-demand call, the answer's slots, and what goes to the push.
TEST_F(Blocks, OnDemandRequestsAreAnsweredInPlaceAndTheRestIsPushed) {
  answer(kDet);
  add(kX);
  add(kZ);
  const uint32_t kNoIdb = kY;
  struct Row {
    const char *what;
    std::vector<stats_type_td> requests;
    std::vector<entry> answer;
    std::vector<entry> pushed;
  } rows[] = {
      {"type 2", {req(2, kX)}, {{2, 1, kX, 1}}, {{kDet, 1, kX, 1}, {4, 1, kX, 1}}},
      {"then type 4 of the same", {req(2, kX), req(4, kX)}, {{2, 1, kX, 1}}, {{kDet, 1, kX, 1}, {4, 1, kX, 1}}},
      {"detailed", {req(kDet, kX)}, {{kDet, 1, kX, 1}}, {{2, 1, kX, 1}, {4, 1, kX, 1}}},
      {"type 4", {req(4, kX)}, {{4, 1, kX, 1}}, {{kDet, 1, kX, 1}, {2, 1, kX, 1}}},
      {"no phy-IDB", {req(2, kNoIdb)}, {{2, 1, kNoIdb, 0}}, {}},
      {"key kind 2", {req(2, kX, 2)}, {{2, 2, kX, 0}}, {}},
      {"unknown type", {req(7, kX)}, {{7, 1, kX, 0}}, {}},
      {"type 0", {req(0, kX)}, {{0, 1, kX, 0}}, {}},
      {"a vacated slot names its own request",
       {req(2, kX), req(4, kX), req(2, kNoIdb), req(2, kZ)},
       {{2, 1, kX, 1}, {2, 1, kNoIdb, 0}, {2, 1, kZ, 1}},
       {{kDet, 1, kX, 1}, {4, 1, kX, 1}, {kDet, 1, kZ, 1}, {4, 1, kZ, 1}}},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    hostos_scol_records_clear();
    const hostos_scol_poll_rec p = ask(r.requests);
    EXPECT_EQ(0, p.rc);
    EXPECT_EQ(1, p.free_called);
    EXPECT_EQ(r.answer, entries(0));
    EXPECT_EQ(sorted(r.pushed), sorted(entries(1)));
  }
  // The answer and the push carry the counters; both were handed over, so the records read 0 again.
  hostos_scol_records_clear();
  ask({req(2, kZ)});
  EXPECT_EQ(generic_after(1, counters(0, 2, kZ)[20], true, 0), counters(0, 2, kZ));
  EXPECT_EQ(detailed_after(1), counters(1, kDet, kZ));
  EXPECT_EQ(ext_after(1), counters(1, 4, kZ));
  const eth_phy_idb_type *z = eth_db_phy_idb_find(ctx_, kZ);
  EXPECT_EQ(std::vector<uint64_t>(27, 0), std::vector<uint64_t>(z->detailed, z->detailed + 27));
  EXPECT_EQ(0u, z->ext_stats->counters[57]);
}

TEST_F(Blocks, AFailedPushKeepsItsCountersForTheNextHandOver) {
  answer(kDet);
  const uint64_t hdl = add(kX);
  ASSERT_EQ(0, hostos_stats_ctl_fail(HOSTOS_STATS_OP_SCOL_UPDATE, HOSTOS_CTL_ANY, 5, 0, 1));
  // The handler called as the collector does, so the block can be looked at before its release.
  stats_type_td one[] = {req(2, kX)};
  uint32_t count = 1;
  void *data = one;
  scol_free_fn free_fn = nullptr;
  void *cookie = nullptr;
  ASSERT_EQ(0, eth_stats_handler(nullptr, nullptr, nullptr, &count, &data, &free_fn, &cookie));
  EXPECT_TRUE(printed("Failed to push stats, attempted: 2, rc: 0x5"));
  auto *b = static_cast<eth_stats_block *>(cookie);
  EXPECT_EQ(0u, b->push_count);
  EXPECT_EQ(nullptr, b->push_idbs);
  EXPECT_EQ(nullptr, b->push_entries);
  EXPECT_EQ(0u, b->pushed);
  free_fn(cookie, count, data);
  const eth_phy_idb_type *x = eth_db_phy_idb_find(ctx_, kX);
  EXPECT_EQ(detailed_after(1), std::vector<uint64_t>(x->detailed, x->detailed + 27));

  // The next push adds a second read and hands both over.
  hostos_scol_records_clear();
  ask({req(2, kX)});
  EXPECT_EQ(detailed_after(2), counters(1, kDet, kX));
  EXPECT_EQ(ext_after(2), counters(1, 4, kX));
  EXPECT_EQ(std::vector<uint64_t>(27, 0), std::vector<uint64_t>(x->detailed, x->detailed + 27));

  // A generic record pushed and refused goes with the next periodic answer: two reads added, the stamp set.
  ASSERT_EQ(0, hostos_stats_ctl_fail(HOSTOS_STATS_OP_SCOL_UPDATE, HOSTOS_CTL_ANY, 5, 0, 1));
  ask({req(4, kX)});
  hostos_scol_records_clear();
  poll();
  EXPECT_EQ(generic_after(2, stamp_of(hdl), true, 0), counters(0, 2, kX));
}

// Each allocation of a call failing in turn: the call fails with 12 and the lock free (the collector's probe checks
// it), or, for the NetIO read's arrays, answers without the NetIO counters.
TEST_F(Blocks, AnAllocationFailureFailsTheCallAndGivesEverythingBack) {
  answer(kDet);
  add(kX);
  static int fail_at, seen;
  portstats::block_alloc = [](size_t size) -> void * { return ++seen == fail_at ? nullptr : calloc(1, size); };
  struct Row {
    int ondemand;
    int fail_at;
    int rc;
    const char *text;
  } rows[] = {
      // on demand: block, request pointers, returned, hardware, NetIO and push lists, push entries; NetIO arrays
      {1, 1, 12, "Stats handler failed, req idbs: 1, rc: 0xc"},
      {1, 2, 12, "Stats handler failed, req idbs: 1, rc: 0xc"},
      {1, 5, 12, "Stats handler failed, req idbs: 1, rc: 0xc"},
      {1, 7, 12, "Stats handler failed, req idbs: 1, rc: 0xc"},
      {1, 8, 0, "failed to update sw stats for 1 intfs, rc: 0xc"},
      {1, 9, 0, "failed to update sw stats for 1 intfs, rc: 0xc"},
      // periodic, nothing cached yet: block, returned pointers and entries, hardware and NetIO lists
      {0, 1, 12, "No periodic stats collection is possible, rc: 0xc"},
      {0, 3, 12, "No periodic stats collection is possible, rc: 0xc"},
      {0, 5, 12, "Stats bulk handler failed, ERR: 0xc"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(std::string(r.ondemand ? "on demand, " : "periodic, ") + std::to_string(r.fail_at));
    debug_ctl_output_clear();
    seen = 0;
    fail_at = r.fail_at;
    const hostos_scol_poll_rec p = r.ondemand ? ask({req(2, kX)}) : poll();
    EXPECT_EQ(r.rc, p.rc);
    EXPECT_EQ(r.rc == 0 ? 1 : 0, p.free_called);
    EXPECT_TRUE(printed_containing("Mem alloc of ")) << "bytes failed";
    EXPECT_TRUE(printed(r.text));
    EXPECT_EQ(1, pstest::stats_lock_free(nullptr));
    EXPECT_EQ(nullptr, ctx_->bulk_esb);
  }
  fail_at = 0;
  // With a block cached, a rebuild that fails falls back to it.
  EXPECT_EQ(3u, poll().count);
  add(kY);
  seen = 0;
  fail_at = 1;
  debug_ctl_output_clear();
  EXPECT_EQ(3u, poll().count);
  EXPECT_TRUE(printed("Only partial periodic stats is possible, ERR: 0xc"));
  EXPECT_EQ(1u, ctx_->esb_rebuild);
  fail_at = 0;
  EXPECT_EQ(6u, poll().count);
}

// A phy-IDB deleted takes the cached block with it: a rebuild that fails then has nothing stale to fall back to.
TEST_F(Blocks, ADeleteDropsTheCachedBlock) {
  answer(kDet);
  add(kX);
  add(kY);
  add(kZ);
  EXPECT_EQ(9u, poll().count);
  remove(kY);
  EXPECT_EQ(nullptr, ctx_->bulk_esb);
  portstats::block_alloc = [](size_t) -> void * { return nullptr; };
  EXPECT_EQ(12, poll().rc);
  EXPECT_TRUE(printed("No periodic stats collection is possible, rc: 0xc"));
  portstats::block_alloc = real_alloc_;
  hostos_scol_records_clear();
  EXPECT_EQ(6u, poll().count);
  for (const entry &e : entries(0)) EXPECT_NE(kY, e.id);
}

TEST_F(Blocks, FailedReadsAddWhatTheyLeft) {
  answer(kDet);
  const uint64_t hx = add(kX);
  add(kY);
  // X's hardware read fails: X gets its NetIO fields only, Y everything, the stamp from Y's read.
  ASSERT_EQ(0, hostos_stats_ctl_fail(HOSTOS_STATS_OP_SRM_READ, hx, 5, 0, 1));
  poll();
  std::vector<uint64_t> x = generic_after(0, 0);
  {
    std::vector<uint64_t> io = generic_after(1, 0), hw_only = generic_after(1, 0, false);
    for (size_t i = 0; i < x.size(); i++) x[i] = io[i] - hw_only[i];
  }
  EXPECT_EQ(x, counters(0, 2, kX));
  std::vector<uint64_t> ext_x(114, 0);
  ext_x[113] = 4;
  EXPECT_EQ(ext_x, counters(0, 4, kX));
  const uint64_t ts = counters(0, 2, kY)[20];
  EXPECT_EQ(generic_after(1, ts), counters(0, 2, kY));
  EXPECT_TRUE(printed("hw stats of 0x1100: read failed: 0x5"));

  // NetIO fails: no interface gets its NetIO fields, and both texts say so.
  ASSERT_EQ(0, hostos_stats_ctl_fail(HOSTOS_STATS_OP_NETIO_GENERIC, HOSTOS_CTL_ANY, 5, 0, 1));
  hostos_scol_records_clear();
  poll();
  EXPECT_EQ(generic_after(1, ts, false), counters(0, 2, kX));
  EXPECT_EQ(generic_after(1, ts, false, 0), counters(0, 2, kY));
  EXPECT_TRUE(printed("Failed to read S/W error counters for 2 interfaces, rc: 0x5"));
  EXPECT_TRUE(printed("failed to update sw stats for 2 intfs, rc: 0x5"));

  eth_stats_handler_free(nullptr, 3, nullptr);
  EXPECT_TRUE(printed("esb null, count: 3"));
}

TEST_F(Blocks, TerminationPushesEveryInterfaceOnceAndUnbinds) {
  answer(kDet);
  add(kX);
  add(kY);
  hostos_scol_records_clear();
  ethernet_statsd_term();
  EXPECT_EQ(sorted({{2, 1, kX, 1}, {kDet, 1, kX, 1}, {4, 1, kX, 1}, {2, 1, kY, 1}, {kDet, 1, kY, 1}, {4, 1, kY, 1}}),
            sorted(entries(1)));
  EXPECT_EQ(ext_after(1), counters(1, 4, kY));
  EXPECT_TRUE(printed("Stats updated and pushed req idbs: 2, pushed idbs: 6"));
  EXPECT_EQ(nullptr, ctx_->scol_hdl);
  EXPECT_EQ(0u, hostos_scol_bindings());
}

}  // namespace blocks_test
