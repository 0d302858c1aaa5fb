// The L2 core stand-in: the object graph read back through the core's accessors, walks, PD blocks, the platform
// shared memory across a restart, trace buffers and debug categories per module, the bundle database and the small
// services whose answers the libraries rely on.
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "hostos/cerr/cerr.h"
#include "hostos/debug/debug_ctl.h"
#include "hostos/ltrace/ltrace_ctl.h"
#include "hostos/shm/shm.h"
#include "hostos/sim/l2fib/l2fib_ctl.h"
#include "tests/support/hostos_test.h"

namespace {

namespace l2 = hostos::l2fib;
using l2::builder;

// Object type numbers, which the accessors take next to the handle. They also serve as keys when a
// test makes the walks or field reads of one type fail.
constexpr uint32_t kAc = 2, kAtom = 3, kNhop = 6, kBridge = 11, kShg = 12, kBport = 13, kMac = 14, kMcastTable = 17;

class L2fibCore : public lctest::HostosTest {};

// A bridge with a split-horizon group, a bridge port on both with an AC as its attachment, and a PW under a nexthop.
struct graph {
  void *bridge = builder::object(kBridge, 100);
  void *shg = builder::object(kShg, 1);
  void *bport = builder::object(kBport, 0x2001);
  void *ac = builder::object(kAc, 0x3001);
  void *nhop = builder::object(kNhop, 9);
  void *pw = builder::object(kAtom, 0x4001);
  // Field 170 of the AC gets the address of this array, not a copy made here. The graph must
  // therefore stay alive while a test asks whether the adjacency is remote.
  uint32_t adjacency[2] = {1, 0};
  uint8_t feature[56];
  graph() {
    // Each of the 56 bytes gets a different value, the last being 165, so a shifted or shortened
    // copy cannot compare equal.
    for (size_t i = 0; i < sizeof feature; i++) feature[i] = static_cast<uint8_t>(i * 3);
    // The bridge is added before the group on purpose: l2fib_get_parent with index 0 is expected
    // to return the bridge.
    builder::parent(bport, bridge);
    builder::parent(bport, shg);
    builder::parent(ac, bport);
    builder::seg1(bport, ac);
    builder::subifh(bport, 0x5001);
    builder::parent(pw, nhop);
    // A field is read back through an untyped pointer with the width it was set with: 4 bytes for
    // 111, 8 for 114 and 56 for 140. The reader has to provide that much room.
    builder::set32(bport, 111, 0x2001);
    builder::set64(bport, 114, 0x1122334455667788ull);
    builder::set_block(bport, 140, feature, sizeof feature);
    builder::set32(ac, 4, 0x3001);
    builder::set_pointer(ac, 170, adjacency);
  }
};

TEST_F(L2fibCore, GraphReadsBackThroughEveryAccessor) {
  graph g;
  uint32_t w = 0;
  uint64_t q = 0;
  uint8_t block[56] = {};
  EXPECT_EQ(0u, l2fib_access_field(kBport, g.bport, 111, &w));
  EXPECT_EQ(0x2001u, w);
  EXPECT_EQ(0u, l2fib_access_field(kBport, g.bport, 114, &q));
  EXPECT_EQ(0x1122334455667788ull, q);
  EXPECT_EQ(0u, l2fib_access_field(kBport, g.bport, 140, block));
  EXPECT_EQ(0, std::memcmp(block, g.feature, sizeof block));
  EXPECT_EQ(L2FIB_ERR_NOT_FOUND, l2fib_access_field(kBport, g.bport, 999, &w));

  void *p = nullptr;
  uint32_t t = 0;
  EXPECT_EQ(0u, l2fib_get_parent_by_type(kAc, g.ac, kBport, &p));
  EXPECT_EQ(g.bport, p);
  EXPECT_EQ(0u, l2fib_get_parent_by_type(kBport, g.bport, kShg, &p));
  EXPECT_EQ(g.shg, p);
  // Only direct parents count. The bridge is two steps above the AC, through the bridge port, so
  // it is not found from here.
  EXPECT_EQ(L2FIB_ERR_NOT_FOUND, l2fib_get_parent_by_type(kAc, g.ac, kBridge, &p));
  EXPECT_EQ(0u, l2fib_get_parent(kBport, g.bport, 0, &t, &p));
  EXPECT_EQ(kBridge, t);
  EXPECT_EQ(g.bridge, p);
  EXPECT_EQ(0u, l2fib_get_seg1_by_seg2(kBport, g.bport, &t, &p));
  EXPECT_EQ(kAc, t);
  EXPECT_EQ(g.ac, p);
  EXPECT_EQ(L2FIB_ERR_NOT_FOUND, l2fib_get_seg1_by_seg2(kBport, g.bridge, &t, &p));

  void *pd = nullptr;
  // Field 0 yields the address of the object's PD block. Looking up the same port by its id or by
  // its subifh must give that very address.
  ASSERT_EQ(0u, l2fib_access_field(kBport, g.bport, 0, &pd));
  EXPECT_EQ(pd, l2fib_get_plat_ctx_by_id(kBport, 0x2001));
  EXPECT_EQ(pd, l2fib_get_plat_bridge_port_by_subifh_ctx(0x5001));
  EXPECT_EQ(nullptr, l2fib_get_plat_ctx_by_id(kBport, 0x2002));
  EXPECT_EQ(nullptr, l2fib_get_plat_bridge_port_by_subifh_ctx(0x5002));

  // Starts with a value that is neither answer, so the check below shows that the call wrote it.
  uint32_t remote = 7;
  EXPECT_EQ(0u, dnx_l2fib_get_is_adj_remote(g.ac, &remote));
  EXPECT_EQ(1u, remote);
}

TEST_F(L2fibCore, PiTableFillsTheRecordAndNamesTheFieldThatFailed) {
  graph g;
  struct rec {
    void *ctx;
    uint32_t xid;
    uint32_t pad;
    uint64_t frr;
    uint8_t feature[56];
  } r{};
  // Each row pairs a field number with the offset in the record where its value goes. The width
  // comes from the field, so the member at that offset must be large enough.
  const l2fib_field_place table[] = {{0, offsetof(rec, ctx)},
                                     {111, offsetof(rec, xid)},
                                     {114, offsetof(rec, frr)},
                                     {140, offsetof(rec, feature)}};
  uint32_t failed = 0;
  ASSERT_EQ(0u, dnx_l2fib_get_pi_data(kBport, 0, g.bport, table, &r, 4, &failed));
  void *pd = nullptr;
  l2fib_access_field(kBport, g.bport, 0, &pd);
  EXPECT_EQ(pd, r.ctx);
  EXPECT_EQ(0x2001u, r.xid);
  EXPECT_EQ(0x1122334455667788ull, r.frr);
  EXPECT_EQ(0, std::memcmp(r.feature, g.feature, 56));

  // A read injected to fail for (type, field): its error, the field named, and only that type's reads hit.
  ASSERT_EQ(0, hostos_l2fib_ctl_fail(HOSTOS_L2FIB_OP_FIELD, (uint64_t{kBport} << 32) | 114, CERR_POSIX_EIO, 0, 1));
  uint32_t w = 0;
  // The injection is keyed by type in the upper 32 bits and field in the lower ones. An AC read
  // does not match the key, so it succeeds and leaves the single injection for the bridge port.
  EXPECT_EQ(0u, l2fib_access_field(kAc, g.ac, 4, &w));
  EXPECT_EQ(static_cast<uint32_t>(CERR_POSIX_EIO), dnx_l2fib_get_pi_data(kBport, 0, g.bport, table, &r, 4, &failed));
  EXPECT_EQ(114u, failed);
  // A field the object does not have.
  const l2fib_field_place missing[] = {{111, 0}, {123, 4}};
  // Field 111 exists and is read first, so the reported number must be that of the failing row and
  // not simply that of the first.
  EXPECT_EQ(L2FIB_ERR_NOT_FOUND, dnx_l2fib_get_pi_data(kBport, 0, g.bport, missing, &r, 2, &failed));
  EXPECT_EQ(123u, failed);
}

// Answers 0, 2, 1, 0 on successive visits. The length of the vector is the position in that list,
// so tests clear it before a walk that visits anything. The return value 0 reports the callback's
// own success; only the answer steers the walk, where 1 stops it and 2 does not.
uint32_t answer_in_turn(uint32_t type, void *child, void *data, uint32_t *answer) {
  auto *seen = static_cast<std::vector<std::pair<uint32_t, void *>> *>(data);
  static const uint32_t kAnswers[] = {0, 2, 1, 0};
  *answer = kAnswers[seen->size()];
  seen->emplace_back(type, child);
  return 0;
}

TEST_F(L2fibCore, WalksStopAtOneAndRecordTheOtherAnswers) {
  void *bridge = builder::object(kBridge, 1);
  void *ports[4];
  for (uint32_t i = 0; i < 4; i++) {
    ports[i] = builder::object(kBport, 10 + i);
    builder::parent(ports[i], bridge);
  }
  void *mac = builder::object(kMac, 1);
  builder::parent(mac, bridge);
  std::vector<std::pair<uint32_t, void *>> seen;
  ASSERT_EQ(0u, l2fib_walk_children_by_type(kBridge, kBport, bridge, answer_in_turn, &seen));
  ASSERT_EQ(3u, seen.size());  // the third answered 1
  EXPECT_EQ(ports[2], seen[2].second);
  EXPECT_EQ((std::vector<uint32_t>{0, 2, 1}), l2::walk_answers());

  // Every child, in the order they were made.
  seen.clear();
  // Two ports and the MAC remain. The MAC was made last, so it is the third visit and receives the
  // answer 1.
  builder::remove(ports[0]);
  builder::remove(ports[1]);
  ASSERT_EQ(0u, l2fib_walk_children(kBridge, bridge, answer_in_turn, &seen));
  ASSERT_EQ(3u, seen.size());
  EXPECT_EQ(kMac, seen[2].first);

  // A walk for type ALL (1) visits children of every type, in the order they were added; a removed object is no
  // handle any more.
  seen.clear();
  ASSERT_EQ(0u, l2fib_walk_children_by_type(kBridge, 1, bridge, answer_in_turn, &seen));
  ASSERT_EQ(3u, seen.size());
  EXPECT_EQ(ports[2], seen[0].second);
  EXPECT_EQ(kMac, seen[2].first);
  uint32_t w = 0;
  EXPECT_EQ(L2FIB_ERR_INVALID, l2fib_walk_children_by_type(kBport, 1, ports[0], answer_in_turn, &seen));
  EXPECT_NE(0u, l2fib_access_field(kBport, ports[1], 0, &w));

  // The flexible cross-connect ACs of a PW: the ACs whose field 16 names it, in the order they were made; a child
  // AC that names no PW, an AC of another PW and a MAC naming it are not visited.
  void *pw = builder::object(kAtom, 5);
  void *pw2 = builder::object(kAtom, 6);
  void *ac = builder::object(kAc, 5);
  void *child = builder::object(kAc, 6);
  void *other_pw = builder::object(kAc, 7);
  void *ac2 = builder::object(kAc, 8);
  void *mac2 = builder::object(kMac, 2);
  // The fields are set on ac2 before ac, the reverse of their creation. The expected order ac, ac2
  // can then only come from when the objects were made.
  builder::set_pointer(ac2, 16, pw);
  builder::set_pointer(ac, 16, pw);
  builder::set_pointer(other_pw, 16, pw2);
  builder::set_pointer(mac2, 16, pw);
  builder::parent(child, pw);
  seen.clear();
  ASSERT_EQ(0u, l2fib_walk_fxs_acs_from_pw(pw, answer_in_turn, &seen));
  ASSERT_EQ(2u, seen.size());
  EXPECT_EQ(ac, seen[0].second);
  EXPECT_EQ(ac2, seen[1].second);
  EXPECT_EQ(static_cast<uint32_t>(kAc), seen[0].first);
  // This walk is keyed by the type it visits, the AC. The failure comes before any visit, so the
  // vector needs no clearing.
  ASSERT_EQ(0, hostos_l2fib_ctl_fail(HOSTOS_L2FIB_OP_WALK, kAc, CERR_POSIX_EAGAIN, 0, 1));
  EXPECT_EQ(static_cast<uint32_t>(CERR_POSIX_EAGAIN), l2fib_walk_fxs_acs_from_pw(pw, answer_in_turn, &seen));
  // The walk starts from a PW, so the handle of an existing object of another type is refused too.
  EXPECT_EQ(static_cast<uint32_t>(L2FIB_ERR_INVALID), l2fib_walk_fxs_acs_from_pw(ac, answer_in_turn, &seen));

  // Every object of a type wherever it hangs, in the order they were made, stopping at an answer of 1.
  void *other = builder::object(kBridge, 2);
  seen.clear();
  ASSERT_EQ(0u, l2fib_walk_all_objects_by_type(kBridge, answer_in_turn, &seen));
  ASSERT_EQ(2u, seen.size());
  EXPECT_EQ(bridge, seen[0].second);
  EXPECT_EQ(other, seen[1].second);
  seen.clear();
  ASSERT_EQ(0u, l2fib_walk_all_objects_by_type(kBport, answer_in_turn, &seen));
  EXPECT_EQ(2u, seen.size());  // the two ports left
  ASSERT_EQ(0, hostos_l2fib_ctl_fail(HOSTOS_L2FIB_OP_WALK, kBridge, CERR_POSIX_EAGAIN, 0, 1));
  EXPECT_EQ(static_cast<uint32_t>(CERR_POSIX_EAGAIN), l2fib_walk_all_objects_by_type(kBridge, answer_in_turn, &seen));

  // For a walk over children the key is the type of the children asked for, not that of the
  // parent.
  ASSERT_EQ(0, hostos_l2fib_ctl_fail(HOSTOS_L2FIB_OP_WALK, kBport, CERR_POSIX_EAGAIN, 0, 1));
  EXPECT_EQ(static_cast<uint32_t>(CERR_POSIX_EAGAIN),
            l2fib_walk_children_by_type(kBridge, kBport, bridge, answer_in_turn, &seen));
}

// Takes the place of the service's own size callback. It gives a size to one type only and answers
// 0, meaning no block, for the others.
uint32_t snoop_sizes(void *, uint32_t type, void *, uint32_t *size) {
  *size = type == kMcastTable ? 44 : 0;
  return 0;
}

TEST_F(L2fibCore, PdBlocksAreSizedPerTypeZeroedAndKept) {
  struct row {
    uint32_t type;
    uint32_t size;
  };
  const row kRows[] = {{kAc, 1024}, {kAtom, 1024}, {kBridge, 1024}, {kBport, 1024}, {kMac, 80}, {kNhop, 680}};
  for (const row &r : kRows) {
    void *o = builder::object(r.type, 77);
    uint8_t *pd = nullptr;
    ASSERT_EQ(0u, l2fib_access_field(r.type, o, 0, &pd)) << r.type;
    const void *start = nullptr;
    size_t size = 0;
    // Asks with the address of the last byte. Any address inside a block leads back to its start
    // and full size, while the address one past the end, tried further down, belongs to none.
    ASSERT_EQ(0u, hostos_l2fib_pd_block_of(pd + r.size - 1, &start, &size));
    EXPECT_EQ(pd, start);
    EXPECT_EQ(r.size, size) << r.type;
    EXPECT_EQ(r.size, dnx_l2fib_get_obj_data_size(r.type, 0));
    for (uint32_t i = 0; i < r.size; i++) ASSERT_EQ(0, pd[i]) << r.type << " byte " << i;
    // Leaves a mark and reads field 0 again: the second read must return the same block with its
    // contents, not a fresh zeroed one.
    pd[5] = 0x5a;
    uint8_t *again = nullptr;
    l2fib_access_field(r.type, o, 0, &again);
    EXPECT_EQ(pd, again);
    EXPECT_EQ(0x5a, again[5]);
  }
  // A pointer past a block's end, or into the block of an object since removed, is in no block.
  void *gone = builder::object(kAc, 78);
  uint8_t *gone_pd = nullptr;
  ASSERT_EQ(0u, l2fib_access_field(kAc, gone, 0, &gone_pd));
  EXPECT_EQ(L2FIB_ERR_NOT_FOUND, hostos_l2fib_pd_block_of(gone_pd + 1024, nullptr, nullptr));
  // Keeps the address as a number, so that no pointer into the removed object's block has to be
  // used after the removal.
  const auto gone_at = reinterpret_cast<uintptr_t>(gone_pd);
  builder::remove(gone);
  EXPECT_EQ(L2FIB_ERR_NOT_FOUND, hostos_l2fib_pd_block_of(reinterpret_cast<const void *>(gone_at), nullptr, nullptr));
  // The snooping service sizes its own types through its slot 44; a test may override a size.
  EXPECT_EQ(0u, dnx_l2fib_get_obj_data_size(kMcastTable, 0));
  // The size is asked for through the service's slot at the time of the query, so setting the slot
  // changes the answer from 0 to 44 at once.
  l2fib_set_slot_pd_size(l2fib_service_record(&dnx_l2fib_global_ctx, L2FIB_SVC_SNOOP), snoop_sizes);
  EXPECT_EQ(44u, dnx_l2fib_get_obj_data_size(kMcastTable, 0));
  builder::pd_size(kMac, 96);
  EXPECT_EQ(96u, dnx_l2fib_get_obj_data_size(kMac, 0));
  EXPECT_EQ(0u, dnx_l2fib_get_obj_data_size(44, 0));
}

TEST_F(L2fibCore, BuilderRefusesMalformedInput) {
  void *b = builder::object(kBridge, 1);
  void *bp = builder::object(kBport, 1);
  // Type 44 is not a known object type; the line after it repeats the type and id of the bridge
  // made above.
  EXPECT_THROW(builder::object(44, 1), std::invalid_argument);
  EXPECT_THROW(builder::object(kBridge, 1), std::invalid_argument);
  // Field 0 is kept for the PD block, so a test cannot overwrite it with a value.
  EXPECT_THROW(builder::set32(b, 0, 1), std::invalid_argument);
  EXPECT_THROW(builder::set32(reinterpret_cast<void *>(0x1234), 1, 1), std::invalid_argument);
  EXPECT_THROW(builder::set_block(b, 140, nullptr, 0), std::invalid_argument);
  builder::parent(bp, b);
  // A port may have parents of different types, such as a bridge and a group, but not two bridges.
  // Otherwise a lookup of the parent by type would have no single answer.
  EXPECT_THROW(builder::parent(bp, builder::object(kBridge, 2)), std::invalid_argument);
  EXPECT_THROW(builder::seg1(b, bp), std::invalid_argument);
  builder::subifh(bp, 9);
  // A subifh names one port only, since the platform looks ports up by it.
  EXPECT_THROW(builder::subifh(builder::object(kBport, 2), 9), std::invalid_argument);
  // The builder throws on misuse by a test, whereas the accessors report an unknown handle as an
  // error code, as their callers expect. Nothing is written through the null output here.
  EXPECT_EQ(L2FIB_ERR_INVALID, l2fib_access_field(kBridge, reinterpret_cast<void *>(0x1234), 1, nullptr));
}

// ---- Platform shared memory ----

struct chain {
  // A list node placed in shared memory. Its next pointer is a plain address, so it holds in
  // another process only if that process maps the memory at the same place.
  uint64_t value;
  chain *next;
};

// Runs as a separate process. It receives the addresses of the platform block and of the first
// node as decimal text and returns a different code for each group of checks, so a failure tells
// which one broke.
LC_CHILD(l2fib_shm_second_life) {
  dnx_l2fib_shm_platf_ctx_type *b = l2fib_shm_get_platform_info();
  // The block must come back at the same address and not just with the same contents, because the
  // desc pointer and the chain hold raw addresses.
  if (b == nullptr || std::to_string(reinterpret_cast<uintptr_t>(b)) != args.at(0)) return 1;
  auto *first = static_cast<chain *>(b->desc);
  if (std::to_string(reinterpret_cast<uintptr_t>(first)) != args.at(1)) return 2;
  if (first->value != 0x1111 || first->next->value != 0x2222 || b->lb_option != 3) return 3;
  uint32_t st = 0, type = 0, notif = 0;
  void *summary = nullptr;
  // 102399 is the last valid index and 102400 the first one past the pool, so both sides of the
  // bound are tried.
  if (dnx_l2fib_get_shm_entry_info(102399, &st, &type, &notif, &summary) != 0) return 4;
  if (st != 1 || type != 7 || notif != 42 || summary != first->next) return 5;
  if (dnx_l2fib_get_shm_entry_info(102400, &st, &type, &notif, &summary) != L2FIB_ERR_INVALID) return 6;
  return 0;
}

TEST_F(L2fibCore, PlatformBlockAndArenaSurviveARestart) {
  // The second life is a process of its own on the same run directory: it finds both where this one left them.
  dnx_l2fib_shm_platf_ctx_type *b = l2fib_shm_get_platform_info();
  ASSERT_NE(nullptr, b);
  void *base = nullptr;
  size_t max = 0;
  ASSERT_EQ(0, shmwin_platform_info(L2FIB_SHM_WINDOW, &base, &max));
  // Together with the next check this places the whole block, not just its first byte, inside the
  // window.
  EXPECT_GE(reinterpret_cast<uintptr_t>(b), reinterpret_cast<uintptr_t>(base));
  EXPECT_LT(reinterpret_cast<uintptr_t>(b) + sizeof *b, reinterpret_cast<uintptr_t>(base) + max);
  auto *first = static_cast<chain *>(l2fib_shm_alloc(sizeof(chain)));
  auto *second = static_cast<chain *>(l2fib_shm_alloc(sizeof(chain)));
  ASSERT_NE(nullptr, first);
  *first = {0x1111, second};
  *second = {0x2222, nullptr};
  b->desc = first;
  b->lb_option = 3;
  // The entry as the snooping service lays it out: summary at 4 (unaligned), state 12, type 16, number 20.
  dnx_l2fib_shm_entry &e = b->pool[102399];
  // Clears the entry before filling it, so the fields not set below are zero and not left over.
  e = {};
  // Copied as bytes because offset 4 is not aligned for an eight-byte pointer, and a direct store
  // could fault on some machines.
  std::memcpy(e.summary, &second, sizeof second);
  e.state = 1;
  e.msg_type = 7;
  e.notif_num = 42;
  EXPECT_EQ(0, lctest::run_child("l2fib_shm_second_life", {std::to_string(reinterpret_cast<uintptr_t>(b)),
                                                          std::to_string(reinterpret_cast<uintptr_t>(first))}));
  // Allocation failures reach the caller as no block.
  ASSERT_EQ(0, hostos_l2fib_ctl_fail(HOSTOS_L2FIB_OP_SHM_ALLOC, HOSTOS_CTL_ANY, CERR_POSIX_ENOMEM, 0, 1));
  EXPECT_EQ(nullptr, l2fib_shm_alloc(16));
  // The injection covered one call, so the next allocation succeeds. A failure leaves the arena
  // usable.
  void *p = l2fib_shm_alloc(16);
  EXPECT_NE(nullptr, p);
  l2fib_shm_free(p);
}

// ---- Core services ----

TEST_F(L2fibCore, TraceInitOpensTheFourBuffersOfEachModule) {
  // The numbers have gaps: 7 is not in the table, and the test uses it below as the module to be
  // refused.
  const std::pair<uint32_t, const char *> kModules[] = {{1, "common"}, {2, "nhop"},       {3, "atom"},
                                                        {4, "local-sw"}, {5, "vpls"},       {6, "l2mc-snoop"},
                                                        {9, "l2tp"},     {10, "vpls_mac"}};
  for (const auto &[module, prefix] : kModules) {
    ltrace_handle_t h[4] = {};
    ASSERT_EQ(0u, dnx_l2fib_ltrace_init(module, &h[0], &h[1], &h[2], &h[3])) << prefix;
    int i = 0;
    for (const char *kind : {"errors", "events", "detail", "critical"}) {
      const std::string name = std::string("dnx-l2fib/") + prefix + "/" + kind;
      ltrace_handle_t again = nullptr;
      // Opening a buffer by its full name returns the existing handle. That proves both the name
      // each buffer was given and the order of the four output arguments.
      ASSERT_EQ(0, ltrace_init2(name.c_str(), 0, 0, 0, 0, 0, &again));
      EXPECT_EQ(h[i++], again) << name;  // the same name opened again is the same buffer
    }
  }
  ltrace_handle_t h[4] = {};
  EXPECT_EQ(static_cast<uint32_t>(CERR_POSIX_EINVAL), dnx_l2fib_ltrace_init(7, &h[0], &h[1], &h[2], &h[3]));
  // Module 5 is valid, so the null output pointer alone is the reason for this refusal.
  EXPECT_EQ(static_cast<uint32_t>(CERR_POSIX_EINVAL), dnx_l2fib_ltrace_init(5, &h[0], nullptr, &h[2], &h[3]));
}

TEST_F(L2fibCore, DebugInitGivesFiveCategoryHandles) {
  // Room for five records of 192 bytes, 960 in all. It is static because the debug service keeps
  // the address of the table, as the check below shows, and aligned because the bytes are read as
  // records.
  alignas(8) static uint8_t array[960];
  // An invented address that only has to be non-null. A null one is refused at the end of the
  // test.
  void *evm = reinterpret_cast<void *>(0x8000);
  ASSERT_EQ(0u, dnx_l2fib_debug_init(evm, "vpls/", array));
  EXPECT_EQ(array, debug_ctl_table("vpls/"));
  for (int i = 0; i < 5; i++) {
    const auto *rec = reinterpret_cast<const debug_event_rec *>(array + 192 * i);
    EXPECT_NE(nullptr, rec->name);
    EXPECT_EQ(0u, rec->enabled);  // off until an operator turns it on
  }
  ASSERT_EQ(0, debug_ctl_set_category("vpls/", 3, 1));
  // Category 3 is the record at byte 576. Switching it on through the control interface must
  // change the array passed at init, since that is where the code looks.
  EXPECT_NE(0u, reinterpret_cast<const debug_event_rec *>(array + 192 * 3)->enabled);
  EXPECT_EQ(static_cast<uint32_t>(CERR_POSIX_EINVAL), dnx_l2fib_debug_init(nullptr, "vpls/", array));
  debug_cleanup("vpls/");
}

TEST_F(L2fibCore, BundleMemberOfAHash) {
  l2fib_bundle *b = nullptr;
  uint32_t id = 0;
  // With no bundle added there is no database at all, which is a different error from asking an
  // existing database for an unknown bundle.
  EXPECT_EQ(L2FIB_ERR_NO_BUNDLE_DB, dnx_l2fib_bundle_get(0x900, &b, &id));
  // Each member is its ifhandle, its npu and whether it is local. The remote one sits in the
  // middle, so a choice among local members differs from a choice among all of them.
  l2::add_bundle(0x900, 12, {{0x901, 0, true}, {0x902, 1, false}, {0x903, 1, true}});
  ASSERT_EQ(0u, dnx_l2fib_bundle_get(0x900, &b, &id));
  EXPECT_EQ(12u, id);
  EXPECT_EQ(3u, reinterpret_cast<const uint32_t *>(b)[2]);  // member count at byte 8
  EXPECT_EQ(L2FIB_ERR_NOT_FOUND, dnx_l2fib_bundle_get(0x905, &b, &id));
  // Fetched again because the failed lookup just before was given the same two outputs.
  ASSERT_EQ(0u, dnx_l2fib_bundle_get(0x900, &b, &id));
  // The outputs start at 9, a value no member has, so the checks on them prove that they were
  // written.
  uint32_t m = 0, npu = 9, local = 9, count = 0;
  // Local members 0x901, 0x903: hash 4 -> 4 % 2 = 0 -> 0x901; hash 5 -> 0x903.
  EXPECT_EQ(0u, dnx_l2fib_bundle_get_hash_member_ifhandle(b, 4, &m, &npu, &local));
  EXPECT_EQ(0x901u, m);
  EXPECT_EQ(0u, dnx_l2fib_bundle_get_hash_member_ifhandle(b, 5, &m, &npu, &local));
  EXPECT_EQ(0x903u, m);
  EXPECT_EQ(1u, npu);
  // All three: hash 4 -> 4 % 3 = 1 -> 0x902, remote.
  EXPECT_EQ(0u, dnx_l2fib_bundle_get_hash_member_info_include_all_mbrs(b, 4, &m, &npu, &local));
  EXPECT_EQ(0x902u, m);
  EXPECT_EQ(0u, local);
  EXPECT_EQ(0u, dnx_l2fib_bundle_get_local_member_cnt(b, &count));
  EXPECT_EQ(2u, count);
  EXPECT_EQ(1u, dnx_l2fib_bundle_member_present(b, 0x902));
  EXPECT_EQ(0u, dnx_l2fib_bundle_member_present(b, 0x904));
  // The last member leaves: the record stays with no member to hash to.
  l2::set_bundle_members(0x900, {});
  ASSERT_EQ(0u, dnx_l2fib_bundle_get(0x900, &b, &id));
  EXPECT_EQ(0u, b->member_count);
  // With no members a modulo by the count would divide by zero, so the lookup has to answer before
  // it gets that far.
  EXPECT_EQ(L2FIB_ERR_NOT_FOUND, dnx_l2fib_bundle_get_hash_member_ifhandle(b, 4, &m, &npu, &local));
}

TEST_F(L2fibCore, SmallServicesAnswerByTheirRules) {
  // FNV-1a of "a" is 0xe40c292c; folded: 0xe40c ^ 0x292c.
  EXPECT_EQ(0xcd20u, dnx_l2fib_lb_hash("a", 1));
  // The three numbers are packed as 2 << 32, 0x32 << 16 and 7.
  EXPECT_EQ(0x200320007ull, l2fib_legacy_trace_id(2, 0x32, 7));
  const uint32_t key[2] = {0x0a000001, 0x10};
  // The first word of the key becomes the upper half, whatever the byte order of the machine.
  EXPECT_EQ(0x0a00000100000010ull, l2fib_mplsnh_key_to_uint64(key));
  // The slot is taken from the second byte of the node id: 0x0731 gives 7.
  l2::set_node_id(0x0731);
  EXPECT_EQ(7u, dnx_l2fib_get_my_slot_number());

  uint8_t ev[48];
  for (int i = 0; i < 48; i++) ev[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(0u, l2fib_hw_event_update_send(ev));
  uint8_t mr[32] = {9};
  EXPECT_EQ(0u, l2fib_notify_mroute_flood_data(mr));
  EXPECT_EQ(0u, dnx_l2fib_hw_update_mac_aging_time(300));
  const l2::captured c = l2::recorded();
  ASSERT_EQ(1u, c.hw_events.size());
  EXPECT_EQ(std::vector<uint8_t>(ev, ev + 48), c.hw_events[0]);
  ASSERT_EQ(1u, c.mroute.size());
  EXPECT_EQ(9, c.mroute[0][0]);
  EXPECT_EQ(300u, c.aging.at(0));
  // Taken events leave the record; the count follows.
  EXPECT_EQ(0u, l2fib_hw_event_update_send(ev));
  // Reading the record does not consume it, so the first event is still there and the count is 2.
  // Only the call below that takes the events empties it.
  EXPECT_EQ(2u, l2::hw_event_count());
  const auto taken = l2::take_hw_events();
  ASSERT_EQ(2u, taken.size());
  EXPECT_EQ(std::vector<uint8_t>(ev, ev + 48), taken[1]);
  EXPECT_EQ(0u, l2::hw_event_count());
  EXPECT_TRUE(l2::recorded().hw_events.empty());

  // Static because the lambda must convert to a plain function pointer and so cannot capture a
  // local variable.
  static uint32_t throttled = 0;
  const l2fib_mac_learning_distr_info info{reinterpret_cast<void *>(0x8000), 1, [](uint32_t on) { throttled = on; }};
  EXPECT_EQ(0u, l2fib_mac_learning_distr_init_3(&info));
  l2::mac_distr_throttle()(1);
  EXPECT_EQ(1u, throttled);

  // The flush list, taken as the core's thread takes it.
  for (uint8_t tag : {1, 2}) {
    auto *m = static_cast<dnx_l2fib_flush_msg *>(std::calloc(1, sizeof(dnx_l2fib_flush_msg)));
    m->body[0] = tag;
    // The new message is linked to the old head before it becomes the head, all under the lock, so
    // a thread draining the list never sees it half linked. The wake-up follows after the unlock,
    // and from then on the message belongs to the queue; the test does not free it.
    pthread_mutex_lock(&dnx_l2fib_flush_msg_mutex);
    m->next = dnx_l2fib_msg_queue;
    dnx_l2fib_msg_queue = m;
    pthread_mutex_unlock(&dnx_l2fib_flush_msg_mutex);
    dnx_l2fib_wake_up_msg_flush_thread();
  }
  EXPECT_EQ(2u, hostos_l2fib_ctl_calls(HOSTOS_L2FIB_OP_WAKE_FLUSH));
  const auto msgs = l2::drain_flush_messages();
  ASSERT_EQ(2u, msgs.size());
  EXPECT_EQ(2, msgs[0][0]);  // the list is a stack: the newest first
  EXPECT_EQ(nullptr, dnx_l2fib_msg_queue);

  const eqo_msg_rec_type *r = eqo_msg_rec_plat_l2fib_fxs_second_tag_any_normalization_vlan_err_getfn();
  EXPECT_EQ(r, eqo_msg_rec_plat_l2fib_fxs_second_tag_any_normalization_vlan_err_getfn());
  EXPECT_STREQ("FXS_SECOND_TAG_ANY_NORMALIZATION_VLAN_ERR", r->mnemonic);
}


// Every name the four libraries bind to in the core: accessors, walks, shared memory, services, bundles, variables.
TEST_F(L2fibCore, EveryNameTheLibrariesBindToIsExported) {
  // Looks each name up at run time in everything the process has loaded. A name that is absent,
  // not exported or mangled by C++ comes back null, and variables are found in the same way as
  // functions.
  for (const char *name :
       {"l2fib_access_field", "dnx_l2fib_get_pi_data", "l2fib_get_parent", "l2fib_get_parent_by_type",
        "l2fib_get_seg1_by_seg2", "l2fib_walk_children_by_type", "l2fib_walk_children", "l2fib_walk_fxs_acs_from_pw",
        "l2fib_walk_all_objects_by_type", "l2fib_get_plat_ctx_by_id", "l2fib_get_plat_bridge_port_by_subifh_ctx",
        "dnx_l2fib_get_obj_data_size",
        "l2fib_shm_get_platform_info", "l2fib_shm_set_platform_info", "l2fib_shm_alloc", "l2fib_shm_free",
        "dnx_l2fib_get_shm_entry_info", "dnx_l2fib_imc_init", "dnx_l2fib_imc_cleanup",
        "dnx_l2fib_store_my_slot_num_and_chassis_type", "dnx_l2fib_get_my_slot_number", "dnx_l2fib_default_terminate",
        "dnx_l2fib_vpls_vni_handler", "dnx_l2fib_default_show_handler", "dnx_l2fib_vpls_exports_init",
        "dnx_l2fib_ltrace_init", "dnx_l2fib_debug_init", "dnx_l2fib_wake_up_msg_flush_thread",
        "dnx_l2fib_pulse_mac_table", "dnx_l2fib_hw_update_mac_aging_time", "l2fib_hw_event_update_send",
        "l2fib_mac_learning_distr_init_3", "dnx_efp_sec_validate_notify_to_pi", "dnx_efp_sec_notify_pi",
        "l2fib_notify_mroute_data", "l2fib_notify_mroute_flood_data", "l2fib_my_nodeid", "dnx_l2fib_lb_hash",
        "dnx_l2fib_msti_mport_children_walker", "dnx_l2fib_shg_msti_walk_update", "dnx_l2fib_get_is_adj_remote",
        "l2fib_mplsnh_key_to_uint64", "l2fib_legacy_trace_id",
        "eqo_msg_rec_plat_l2fib_fxs_second_tag_any_normalization_vlan_err_getfn", "dnx_l2fib_bundle_get",
        "dnx_l2fib_bundle_get_hash_member_ifhandle", "dnx_l2fib_bundle_get_hash_member_info_include_all_mbrs",
        "dnx_l2fib_bundle_member_present", "dnx_l2fib_bundle_get_local_member_cnt", "dnx_l2fib_global_ctx", "platf_ctx",
        "is_npu_j2_comp_mode", "is_npu_j2_family", "is_npu_native_mode", "mac_event_log_debugging",
        "dnx_l2fib_msg_queue", "dnx_l2fib_flush_msg_mutex", "dnx_l2fib_mac_event_logger_queue",
        "dnx_l2fib_im_conn_gdp", "dnx_l2fib_im_db_conn_ldp"})
    EXPECT_NE(nullptr, dlsym(RTLD_DEFAULT, name)) << name;
}

// The main port's instance walk and the SHG walk update are recorded with what they were given; the SHG
// information record carries the group's own PD block at 24 (none while the core has made none).
TEST_F(L2fibCore, EvpnWalksAreRecordedAndTheShgRecordCarriesItsPd) {
  void *mp = builder::object(16, 1);
  void *msti = builder::object(15, 2);
  builder::parent(msti, mp);
  int pd_word = 0;
  // The record carries the action, here 1, and the main port's PD pointer. The walk passes it to
  // the callback as opaque data.
  dnx_l2fib_mport_walk_rec walk{1, 0, &pd_word};
  EXPECT_EQ(0u, l2fib_walk_children_by_type(16, 15, mp, dnx_l2fib_msti_mport_children_walker, &walk));
  uint32_t answer = 7;
  // Called directly without its record, the walker refuses, but it still sets the answer to 0. The
  // refused call leaves no trace either: one recorded walk is expected below.
  EXPECT_EQ(L2FIB_ERR_INVALID, dnx_l2fib_msti_mport_children_walker(15, msti, nullptr, &answer));
  EXPECT_EQ(0u, answer);
  EXPECT_EQ(0u, dnx_l2fib_shg_msti_walk_update(mp, &pd_word, 2, 0));
  const l2::captured c = l2::recorded();
  ASSERT_EQ(1u, c.msti_walks.size());
  EXPECT_EQ(msti, c.msti_walks[0].child);
  EXPECT_EQ(1u, c.msti_walks[0].action);
  EXPECT_EQ(&pd_word, c.msti_walks[0].mport_pd);
  ASSERT_EQ(1u, c.shg_walks.size());
  EXPECT_EQ(mp, c.shg_walks[0].parent);
  EXPECT_EQ(&pd_word, c.shg_walks[0].shg_pd);
  EXPECT_EQ(2u, c.shg_walks[0].action);

  void *shg = builder::object(34, 3);
  uint8_t info[32];
  // Fills all 32 bytes, including the last eight that the core replaces with the PD pointer on
  // reading. A pointer of 0x5a bytes would mean that the replacement did not happen.
  std::memset(info, 0x5a, sizeof info);
  builder::set_block(shg, 234, info, sizeof info);
  uint8_t out[32] = {};
  ASSERT_EQ(0u, l2fib_access_field(34, shg, 234, out));
  void *pd = nullptr, *carried = nullptr;
  ASSERT_EQ(0u, l2fib_access_field(34, shg, 0, &pd));
  // Bytes 24 to 31 hold the pointer. It is copied out because a byte array has no guaranteed
  // alignment for one.
  std::memcpy(&carried, out + 24, sizeof carried);
  EXPECT_NE(nullptr, pd);
  EXPECT_EQ(pd, carried);
  EXPECT_EQ(0x5a, out[0]);
  // The last byte before the pointer keeps the value set by the test, so the core changes nothing
  // ahead of offset 24.
  EXPECT_EQ(0x5a, out[23]);
  builder::empty_pd(shg);
  // Reads into the same buffer as before, so the old pointer must be overwritten with null and not
  // just left alone.
  ASSERT_EQ(0u, l2fib_access_field(34, shg, 234, out));
  std::memcpy(&carried, out + 24, sizeof carried);
  EXPECT_EQ(nullptr, carried);
}

}  // namespace
