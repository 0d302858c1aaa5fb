// The port-mapper stand-in: producer records feed the one 320-byte mapper record that the QoS and the L2 readers
// both read, punt lookups, captured messages and the producer's resend request.
#include <algorithm>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "hostos/evm/evm.h"
#include "hostos/portmapper/portmapper.h"
#include "hostos/sim/portmapper/portmapper_ctl.h"
#include "hostos_test.h"

namespace {

// records() stamps this node id into each record it builds, and the reader test expects it back in
// word 15 (byte 60) of the mapper record.
constexpr uint32_t kNode = 0x01000300;

// One row of a producer message. A handle left at 0 is one the row does not name; a row with all
// three at 0 is refused by the mapper.
struct ProducerRec {
  uint8_t oper;
  uint32_t port, sub, bundle;
  uint8_t unit;
  bool l2;
};

// Copies in host byte order and without a bounds check, so the caller must already have sized b to
// at least off + 4 bytes.
void put_u32(std::vector<uint8_t> &b, size_t off, uint32_t v) { std::memcpy(b.data() + off, &v, 4); }

// Builds a message by laying fixed-size records end to end in a buffer that starts zeroed, so
// bytes not set below reach the mapper as 0. One row gives the 272 bytes that the tests pass as a
// literal length, two rows give 544.
std::vector<uint8_t> records(std::initializer_list<ProducerRec> rows) {
  std::vector<uint8_t> b(rows.size() * PM_PRODUCER_REC_SIZE);
  size_t off = 0;
  for (const ProducerRec &r : rows) {
    b[off + PM_PRODUCER_OFF_OPER] = r.oper;
    // A record with 0 here makes the mapper refuse the whole message;
    // RecordsAreCheckedMembersListedAndOwnFieldsKept clears this byte to show it.
    b[off + PM_PRODUCER_OFF_FLAGS] = 1;
    put_u32(b, off + PM_PRODUCER_OFF_PORT_IFH, r.port);
    put_u32(b, off + PM_PRODUCER_OFF_SUB_IFH, r.sub);
    put_u32(b, off + PM_PRODUCER_OFF_BUNDLE_IFH, r.bundle);
    put_u32(b, off + PM_PRODUCER_OFF_NODEID, kNode);
    b[off + PM_PRODUCER_OFF_UNIT] = r.unit;
    b[off + PM_PRODUCER_OFF_ENCAP] = r.l2 ? 1 : 0;
    off += PM_PRODUCER_REC_SIZE;
  }
  return b;
}

// Keeps the count of resend callbacks and the arguments of the latest one, so a test can tell a
// callback that has not run from one that ran with zeros.
struct Resend {
  int calls = 0;
  uint16_t dest = 0;
  uint64_t mask = 0;
  // Static so that it fits the plain function pointer in the producer info; ctx is the &resend_
  // that SetUp registered with it.
  static void cb(uint16_t dest, uint64_t mask, void *ctx) {
    auto *r = static_cast<Resend *>(ctx);
    r->calls++;
    r->dest = dest;
    r->mask = mask;
  }
};

// Gives each test a registered producer on its own event manager. No thread dispatches that
// manager, so a callback runs only when the test calls hostos_evm_run_until_idle.
class PortMapper : public lctest::HostosTest {
 protected:
  void SetUp() override {
    HostosTest::SetUp();
    evm_ = hostos_evm_new("pm_test");
    const dpa_port_mapper_producer_info info{"dnx_vlan_ea", evm_, &Resend::cb, &resend_};
    // Registration has to precede a send: without a producer, dpa_port_mapper_producer_send
    // answers PM_ERR_NO_PRODUCER.
    ASSERT_EQ(0, dpa_port_mapper_producer_init(&info));
  }
  void TearDown() override {
    // The reset comes before the manager is destroyed, because the producer registration from
    // SetUp refers to evm_.
    hostos_ctl_reset_all();
    event_manager_destroy(evm_);
    HostosTest::TearDown();
  }
  void *evm_ = nullptr;
  Resend resend_;
};

// One table: each kind of interface, sent by the producer, read by both readers' rules.
TEST_F(PortMapper, OneRecordSatisfiesBothReaders) {
  // One handle for each kind of interface: a port, a sub-interface on it, a bundle, a member port
  // of that bundle and a sub-interface on the bundle. The last has no port of its own, so its row
  // leaves port at 0.
  constexpr uint32_t port = 0x100, sub = 0x101, bundle = 0x200, member = 0x110, bsub = 0x201;
  const auto msg = records({{1, port, 0, 0, 1, false},
                            {4, port, sub, 0, 1, true},
                            {2, 0, 0, bundle, 2, false},
                            {5, member, 0, bundle, 2, false},
                            {4, 0, bsub, bundle, 2, true}});
  // The records are sent before the reader side is initialised, and the lookups below must still
  // find them.
  ASSERT_EQ(0, dpa_port_mapper_producer_send(0xffff, static_cast<uint32_t>(msg.size()), msg.data()));
  ASSERT_EQ(0, dpa_init_mapper(evm_));

  // Expected values for one lookup. port_key is the parent for a sub-interface: 0x101 gives 0x100,
  // and 0x201 on the bundle gives 0x200. For the other kinds it is the handle itself, with
  // PM_REC_MAPPED in word 1.
  struct Want {
    uint32_t ifh, port_key, word1, bundle;
    uint8_t unit, member;
    uint16_t l2;
  };
  const Want rows[] = {
      {port, port, PM_REC_MAPPED, 0, 1, 0, 0},
      {sub, port, sub, 0, 1, 0, 1},
      {bundle, bundle, PM_REC_MAPPED, bundle, 2, 0, 0},
      {member, member, PM_REC_MAPPED, bundle, 2, 1, 0},
      {bsub, bundle, bsub, bundle, 2, 0, 1},
  };
  for (const Want &w : rows) {
    // A failure inside the loop names the handle in decimal, for example 257 for 0x101.
    SCOPED_TRACE(w.ifh);
    uint8_t raw[320];
    // The filler makes an unwritten word visible: the expected 0 in word 2 of the plain port can
    // only come from the lookup, since a leftover would read 0xeeeeeeee.
    std::memset(raw, 0xee, sizeof raw);
    ASSERT_EQ(0, dpa_ifh_mapper(w.ifh, reinterpret_cast<dpa_pm_ifh_rec *>(raw)));
    uint32_t w0, w1, w2, w15;
    uint16_t l2;
    // Fields are fetched by byte offset and not through the struct, so a changed layout fails here
    // even if the struct's own members still agree with each other.
    std::memcpy(&w0, raw, 4);
    std::memcpy(&w1, raw + 4, 4);
    std::memcpy(&w2, raw + 8, 4);
    std::memcpy(&w15, raw + 60, 4);
    std::memcpy(&l2, raw + 90, 2);
    // L2 readers: word 1 non-zero = valid, word 0 port key, word 2 bundle, word 15 node, byte 80 NPU.
    EXPECT_NE(0u, w1);
    EXPECT_EQ(w.port_key, w0);
    EXPECT_EQ(w.bundle, w2);
    EXPECT_EQ(kNode, w15);
    EXPECT_EQ(w.unit, raw[80]);
    // QoS reader: @4 equals the handle only for a sub-interface; @8 the bundle; byte 92 member; @90 bit 0 L2.
    EXPECT_EQ(w.word1 == w.ifh, w1 == w.ifh);
    EXPECT_EQ(w.member, raw[92]);
    // Only bit 0 is compared; the other bits of this halfword are left open.
    EXPECT_EQ(w.l2, l2 & 1);
  }

  // Unknown: the code, and a zeroed record (word 1 = 0: not valid). A bundle known only through its members' records
  // answers that it is a bundle.
  dpa_pm_ifh_rec rec;
  std::memset(&rec, 0xee, sizeof rec);
  EXPECT_EQ(static_cast<int>(PM_ERR_UNKNOWN), dpa_ifh_mapper(0x999, &rec));
  EXPECT_EQ(0u, rec.sub_ifh);
  dpa_pm_ifh_rec own{};
  // The bundle's own record is saved so that it can be put back after the removal; the member
  // count and delete checks below need it in place.
  ASSERT_EQ(0, hostos_portmapper_get(bundle, &own));
  ASSERT_EQ(0, hostos_portmapper_remove(bundle));
  std::memset(&rec, 0xee, sizeof rec);
  EXPECT_EQ(static_cast<int>(PM_ERR_IS_BUNDLE), dpa_ifh_mapper(bundle, &rec));
  // The filler was 0xee, so a 0 here shows that the record is cleared for this error code too, not
  // just for an unknown handle.
  EXPECT_EQ(0u, rec.bundle_ifh);
  ASSERT_EQ(0, hostos_portmapper_set(bundle, &own));
  EXPECT_EQ(PM_ERR_BAD_ARG, dpa_ifh_mapper(port, nullptr));

  // Two other records carry bundle 0x200, the member 0x110 and the sub-interface 0x201, but only
  // the first counts as a member, hence 1.
  uint32_t members = 0;
  EXPECT_EQ(0, dpa_pmdb_get_num_members(bundle, &members));
  EXPECT_EQ(1u, members);

  // A member delete takes it out of its bundle; a delete removes the record.
  const auto del = records({{7, member, 0, bundle, 2, false}, {15, port, sub, 0, 1, false}});
  ASSERT_EQ(0, dpa_port_mapper_producer_send(3, static_cast<uint32_t>(del.size()), del.data()));
  // The member delete cuts only the link: 0x110 is still mapped and answers 0, while the
  // sub-interface deleted in the same message is now unknown.
  ASSERT_EQ(0, dpa_ifh_mapper(member, &rec));
  EXPECT_EQ(0u, rec.bundle_ifh);
  EXPECT_EQ(0, rec.is_member);
  EXPECT_EQ(static_cast<int>(PM_ERR_UNKNOWN), dpa_ifh_mapper(sub, &rec));
  EXPECT_EQ(0, dpa_pmdb_get_num_members(bundle, &members));
  EXPECT_EQ(0u, members);

  // Both messages captured whole with their destinations.
  ASSERT_EQ(2u, hostos_portmapper_sent());
  std::vector<uint8_t> got(msg.size());
  uint16_t dest = 0;
  EXPECT_EQ(static_cast<int64_t>(msg.size()), hostos_portmapper_sent_get(0, &dest, got.data(), got.size()));
  EXPECT_EQ(0xffff, dest);
  EXPECT_EQ(msg, got);
  // With a null buffer and length 0 the call still returns the message size and fills in the
  // destination, so a size can be asked for first.
  EXPECT_EQ(static_cast<int64_t>(del.size()), hostos_portmapper_sent_get(1, &dest, nullptr, 0));
  EXPECT_EQ(3, dest);
}

// Refused and injected sends must leave neither a record nor a captured message behind, and the
// same message must then go through once nothing stands in its way.
TEST_F(PortMapper, MalformedSendsAndInjectionChangeNothing) {
  const auto one = records({{1, 0x100, 0, 0, 1, false}});
  // 271 is one byte short of a whole record; the next two lines try an empty message and a null
  // pointer with a valid length.
  EXPECT_EQ(PM_ERR_BAD_ARG, dpa_port_mapper_producer_send(1, 271, one.data()));
  EXPECT_EQ(PM_ERR_BAD_ARG, dpa_port_mapper_producer_send(1, 0, one.data()));
  EXPECT_EQ(PM_ERR_BAD_ARG, dpa_port_mapper_producer_send(1, 272, nullptr));
  // The last two arguments say how many matching calls pass first and how many then fail. With 0
  // and 1 the next send to destination 7 fails, and the one after it succeeds.
  ASSERT_EQ(0, hostos_portmapper_ctl_fail(HOSTOS_PORTMAPPER_OP_PRODUCER_SEND, 7, 0x4f000001, 0, 1));
  EXPECT_EQ(0x4f000001, dpa_port_mapper_producer_send(7, 272, one.data()));
  EXPECT_EQ(0u, hostos_portmapper_count());
  EXPECT_EQ(0u, hostos_portmapper_sent());
  EXPECT_EQ(0, dpa_port_mapper_producer_send(7, 272, one.data()));
  EXPECT_EQ(1u, hostos_portmapper_count());
  // Refused calls are counted as well: three bad arguments, one injected failure and one accepted
  // send make 5.
  EXPECT_EQ(5u, hostos_portmapper_ctl_calls(HOSTOS_PORTMAPPER_OP_PRODUCER_SEND));

  // The reset also forgets the producer registered in SetUp, which is why the valid message is now
  // answered with PM_ERR_NO_PRODUCER.
  hostos_portmapper_ctl_reset();
  EXPECT_EQ(static_cast<int>(PM_ERR_NO_PRODUCER), dpa_port_mapper_producer_send(7, 272, one.data()));
  const dpa_port_mapper_producer_info no_cb{"dnx_vlan_ea", evm_, nullptr, nullptr};
  EXPECT_EQ(PM_ERR_BAD_ARG, dpa_port_mapper_producer_init(&no_cb));
  EXPECT_EQ(PM_ERR_BAD_ARG, dpa_port_mapper_producer_init(nullptr));
}

// A message with one record the mapper cannot take is refused whole; members join and leave their bundle's list;
// the mapper's own fields stay while the interface stays mapped.
TEST_F(PortMapper, RecordsAreCheckedMembersListedAndOwnFieldsKept) {
  auto msg = records({{1, 0x100, 0, 0, 1, false}, {1, 0x110, 0, 0, 1, false}});
  // Both offsets lie in the second record, leaving the first one valid. If records were stored as
  // they are checked, 0x100 would already be mapped and the count would be 1 instead of 0.
  for (const auto &[at, value] : {std::pair{PM_PRODUCER_REC_SIZE + PM_PRODUCER_OFF_FLAGS, 0},
                                  std::pair{PM_PRODUCER_REC_SIZE + PM_PRODUCER_OFF_OPER, 6}}) {
    // Each case changes a fresh copy, so only one byte is wrong at a time.
    auto bad = msg;
    bad[at] = static_cast<uint8_t>(value);
    EXPECT_EQ(PM_ERR_BAD_ARG, dpa_port_mapper_producer_send(0xffff, static_cast<uint32_t>(bad.size()), bad.data()));
    EXPECT_EQ(0u, hostos_portmapper_count());
  }
  auto nameless = records({{1, 0, 0, 0, 1, false}});
  EXPECT_EQ(PM_ERR_BAD_ARG, dpa_port_mapper_producer_send(0xffff, 272, nameless.data()));

  constexpr uint32_t bundle = 0x200;
  const auto members = records({{5, 0x110, 0, bundle, 2, false}, {5, 0x120, 0, bundle, 2, false}});
  ASSERT_EQ(0, dpa_port_mapper_producer_send(0xffff, static_cast<uint32_t>(members.size()), members.data()));
  uint32_t listed[4] = {};
  // The return value is the number of members, and the last argument is the room in listed.
  ASSERT_EQ(2u, hostos_portmapper_members(bundle, listed, 4));
  EXPECT_EQ(0x110u, listed[0]);
  EXPECT_EQ(0x120u, listed[1]);
  const auto leave = records({{PM_OPER_MEMBER_DELETE, 0x110, 0, bundle, 2, false}});
  ASSERT_EQ(0, dpa_port_mapper_producer_send(0xffff, 272, leave.data()));
  ASSERT_EQ(1u, hostos_portmapper_members(bundle, listed, 4));
  // The remaining member moves to the front: the list goes from 0x110, 0x120 to 0x120 alone.
  EXPECT_EQ(0x120u, listed[0]);

  // Producer bytes 8-271 land at 0-263 (rewrite at 104 -> 96), the sub-interface word at 264; own fields stay.
  auto sub = records({{4, 0x100, 0x101, 0, 1, true}});
  const uint32_t rewrite = 0x12345678;
  memcpy(&sub[104], &rewrite, 4);
  sub[100] = 0x51;
  ASSERT_EQ(0, dpa_port_mapper_producer_send(0xffff, 272, sub.data()));
  dpa_pm_ifh_rec rec{};
  ASSERT_EQ(0, hostos_portmapper_get(0x101, &rec));
  // Stands for state the mapper holds itself. It is written through get, change and set, and must
  // survive when the producer sends the same interface again below.
  rec.oor_state = 2;
  ASSERT_EQ(0, hostos_portmapper_set(0x101, &rec));
  // The remote-bundle flag word (@94) is the mapper's own: the producer's bytes there (its padding at 102) never
  // reach it.
  ASSERT_EQ(0, hostos_portmapper_set_remote_bundle(0x101, 1));
  EXPECT_EQ(2, hostos_portmapper_set_remote_bundle(0x999, 1));
  // Producer byte 102 less the shift of 8 is mapper byte 94, so a straight copy of these two bytes
  // would overwrite the flag that was just set to 1.
  sub[102] = 0xaa;
  sub[103] = 0xbb;
  ASSERT_EQ(0, dpa_port_mapper_producer_send(0xffff, 272, sub.data()));
  ASSERT_EQ(0, dpa_ifh_mapper(0x101, &rec));
  uint32_t got = 0;
  memcpy(&got, reinterpret_cast<const uint8_t *>(&rec) + PM_REC_FROM_PRODUCER(104), 4);
  EXPECT_EQ(rewrite, got);
  EXPECT_EQ(0x51, rec.sub_word);
  EXPECT_EQ(2u, rec.oor_state);
  EXPECT_EQ(1u, rec.remote_bundle);

  // The recycle flag and the free bytes around it (mapper 100-135) are seeded, never the producer's (its padding
  // at 108-143): a producer record full of bytes there leaves the seeded values.
  rec.recycle = 1;
  // pad101 starts at byte 101, so index 34 is byte 135, the last of the seeded range. The final
  // check reads the same byte as PM_REC_OFF_RECYCLE + 35.
  rec.pad101[34] = 0x5a;
  ASSERT_EQ(0, hostos_portmapper_set(0x101, &rec));
  // The end is exclusive: producer bytes 108 to 143 are filled, which less 8 are mapper bytes 100
  // to 135.
  std::fill(sub.begin() + 108, sub.begin() + 144, uint8_t{0xee});
  ASSERT_EQ(0, dpa_port_mapper_producer_send(0xffff, 272, sub.data()));
  ASSERT_EQ(0, dpa_ifh_mapper(0x101, &rec));
  EXPECT_EQ(1u, rec.recycle);
  EXPECT_EQ(0x5a, rec.pad101[34]);
  EXPECT_EQ(0, rec.pad101[0]);
  EXPECT_EQ(0x5a, reinterpret_cast<const uint8_t *>(&rec)[PM_REC_OFF_RECYCLE + 35]);
}

// The resend request reaches the producer's callback on its manager, never inside the request.
TEST_F(PortMapper, ResendRequestRunsOnTheProducersManager) {
  char name[32] = {};
  void *evm = nullptr;
  ASSERT_EQ(0, hostos_portmapper_producer(name, sizeof name, &evm));
  EXPECT_STREQ("dnx_vlan_ea", name);
  EXPECT_EQ(evm_, evm);
  ASSERT_EQ(0, hostos_portmapper_request_resend(5, 0x6));
  // The request has only been queued on the producer's manager; the callback runs in the dispatch
  // on the next line.
  EXPECT_EQ(0, resend_.calls);
  hostos_evm_run_until_idle(evm_);
  EXPECT_EQ(1, resend_.calls);
  EXPECT_EQ(5, resend_.dest);
  EXPECT_EQ(0x6u, resend_.mask);
  // A request left pending over a reset is dropped.
  ASSERT_EQ(0, hostos_portmapper_request_resend(6, 0));
  hostos_portmapper_ctl_reset();
  hostos_evm_run_until_idle(evm_);
  // Still 1 from the first request. The reset dropped the producer too, so a new request finds
  // nobody to ask and gives ENOENT.
  EXPECT_EQ(1, resend_.calls);
  EXPECT_EQ(ENOENT, hostos_portmapper_request_resend(6, 0));
}

TEST_F(PortMapper, PuntLookups) {
  dpa_pmdb_punt_entry e{};
  // The key starts with slot 3, sysport 0x40 and lif 0x11, while dpa_punt_mapper takes sysport,
  // lif, rif, packet type and then slot.
  e.key = {3, 0x40, 0x11, 0, 0};
  e.result.ifh_a = 0x101;
  e.result.kind = 57;
  ASSERT_EQ(0, hostos_portmapper_punt_add(&e));
  dpa_pmdb_punt_entry port{};
  port.key = {3, 0x40, 0, 0, 0};
  port.result.ifh_a = 0x100;
  ASSERT_EQ(0, hostos_portmapper_punt_add(&port));
  dpa_pmdb_punt_entry twox = e;
  // This entry differs from e only in the double-header part of the key, so kinds 57 and 78 tell
  // which of the two a lookup matched.
  twox.key.double_header = 1;
  twox.result.kind = 78;
  ASSERT_EQ(0, hostos_portmapper_punt_add(&twox));

  dpa_punt_map_result r{};
  EXPECT_EQ(0, dpa_punt_mapper(0x40, 0x11, 0, 6, 3, &r));
  EXPECT_EQ(0x101u, r.ifh_a);
  EXPECT_EQ(57, r.kind);
  EXPECT_EQ(0, dpa_punt_mapper(0x40, 0, 0, 0, 3, &r));
  EXPECT_EQ(0x100u, r.ifh_a);
  // There is no fallback to the port entry: lif 0x12 is not found although an entry with lif 0
  // exists for the same slot and sysport.
  EXPECT_EQ(static_cast<int>(PM_ERR_NOT_FOUND), dpa_punt_mapper(0x40, 0x12, 0, 6, 3, &r));
  EXPECT_EQ(static_cast<int>(PM_ERR_NOT_FOUND), dpa_punt_mapper(0x40, 0x11, 0, 6, 4, &r));
  EXPECT_EQ(0, dpa_2x_punt_mapper(0x40, 0x11, 0, 6, 3, 1, &r));
  EXPECT_EQ(78, r.kind);
  // Without a double header the 2x lookup finds the same entry as the plain one.
  EXPECT_EQ(0, dpa_2x_punt_mapper(0x40, 0x11, 0, 6, 3, 0, &r));
  EXPECT_EQ(57, r.kind);
  EXPECT_EQ(PM_ERR_BAD_ARG, dpa_punt_mapper(0x40, 0x11, 0, 6, 3, nullptr));

  dpa_punt_map_result oam{};
  oam.ifh_a = 0x300;
  ASSERT_EQ(0, hostos_portmapper_oam_add(3, 1, 0x22, &oam));
  EXPECT_EQ(0, dpa_punt_mapper_oam(3, 1, 0x22, 0, 0, &r));
  EXPECT_EQ(0x300u, r.ifh_a);
  EXPECT_EQ(static_cast<int>(PM_ERR_NOT_FOUND), dpa_punt_mapper_oam(3, 0, 0x22, 0, 0, &r));

  dpa_pmdb_punt_entry list[4];
  // n is the room in list on the way in and the number of matches on the way out. Two entries, e
  // and twox, have 0x101 as ifh_a.
  uint32_t n = 4;
  EXPECT_EQ(0, dpa_pmdb_get_sub_punt_entries(0x101, list, &n));
  EXPECT_EQ(2u, n);
  n = 4;
  EXPECT_EQ(0, dpa_pmdb_get_port_punt_entries(0x100, list, &n));
  ASSERT_EQ(1u, n);
  EXPECT_EQ(0x40u, list[0].key.sysport);
  n = 1;
  // Room for one entry when two match is an error, yet n still comes back as 2, the size a caller
  // needs to try again.
  EXPECT_EQ(PM_ERR_BAD_ARG, dpa_pmdb_get_sub_punt_entries(0x101, list, &n));
  EXPECT_EQ(2u, n);
  dpa_pmdb_punt_entry one{};
  EXPECT_EQ(0, dpa_pmdb_get_punt_entry_by_key(&e.key, &one));
  EXPECT_EQ(0x101u, one.result.ifh_a);

  // Keyed on sysport 0x40 with one call let through and one failed, so the three lookups give
  // success, the code, success.
  ASSERT_EQ(0, hostos_portmapper_ctl_fail(HOSTOS_PORTMAPPER_OP_PUNT, 0x40, 0x4f000002, 1, 1));
  EXPECT_EQ(0, dpa_punt_mapper(0x40, 0x11, 0, 6, 3, &r));
  EXPECT_EQ(0x4f000002, dpa_punt_mapper(0x40, 0x11, 0, 6, 3, &r));
  EXPECT_EQ(0, dpa_punt_mapper(0x40, 0x11, 0, 6, 3, &r));
}

// Nothing is seeded, so each lookup misses; the log must hold the arguments regardless of the
// result.
TEST_F(PortMapper, PuntLookupsAreLoggedWithTheirArguments) {
  dpa_punt_map_result res{};
  EXPECT_EQ(int(PM_ERR_NOT_FOUND), dpa_punt_mapper(0x123, 0x77, 0x55, 1, 2, &res));
  EXPECT_EQ(int(PM_ERR_NOT_FOUND), dpa_2x_punt_mapper(0x124, 0x78, 0x56, 6, 3, 1, &res));
  EXPECT_EQ(int(PM_ERR_NOT_FOUND), dpa_punt_mapper_oam(255, 4, 0x79, 1, 0, &res));
  ASSERT_EQ(3u, hostos_portmapper_lookups());
  hostos_pm_lookup l{};
  ASSERT_EQ(0, hostos_portmapper_lookup_at(0, &l));
  EXPECT_EQ(HOSTOS_PORTMAPPER_OP_PUNT, l.op);
  EXPECT_EQ(2u, l.slot);
  EXPECT_EQ(0x123u, l.sysport);
  EXPECT_EQ(0x77, l.lif);
  EXPECT_EQ(0x55, l.rif);
  EXPECT_EQ(1u, l.pkt_type);
  ASSERT_EQ(0, hostos_portmapper_lookup_at(1, &l));
  EXPECT_EQ(HOSTOS_PORTMAPPER_OP_PUNT_2X, l.op);
  EXPECT_EQ(1u, l.double_header);
  EXPECT_EQ(6u, l.pkt_type);
  ASSERT_EQ(0, hostos_portmapper_lookup_at(2, &l));
  EXPECT_EQ(HOSTOS_PORTMAPPER_OP_PUNT_OAM, l.op);
  EXPECT_EQ(255u, l.slot);
  EXPECT_EQ(4u, l.unit);
  EXPECT_EQ(0x79, l.lif);
  EXPECT_EQ(1u, l.a);
  EXPECT_EQ(ENOENT, hostos_portmapper_lookup_at(3, &l));
  // A failing lookup is logged too; the log stops growing at its bound while the count goes on.
  ASSERT_EQ(0, hostos_portmapper_ctl_fail(HOSTOS_PORTMAPPER_OP_PUNT, HOSTOS_CTL_ANY, 5, 0, 1));
  EXPECT_EQ(5, dpa_punt_mapper(1, 0, 0, 0, 0, &res));
  for (uint32_t i = 0; i < HOSTOS_PM_LOOKUP_LOG_MAX; i++) dpa_punt_mapper(i, 0, 0, 0, 0, &res);
  // Three misses, one injected failure and the loop make 4 + HOSTOS_PM_LOOKUP_LOG_MAX calls, while
  // the last readable index stays at HOSTOS_PM_LOOKUP_LOG_MAX - 1.
  EXPECT_EQ(4u + HOSTOS_PM_LOOKUP_LOG_MAX, hostos_portmapper_lookups());
  EXPECT_EQ(0, hostos_portmapper_lookup_at(HOSTOS_PM_LOOKUP_LOG_MAX - 1, &l));
  EXPECT_EQ(ENOENT, hostos_portmapper_lookup_at(HOSTOS_PM_LOOKUP_LOG_MAX, &l));
  hostos_portmapper_ctl_reset();
  EXPECT_EQ(0u, hostos_portmapper_lookups());
}

// One interface description seeds the punt entry and the mapper record: both readers see the same interface, and
// the mapper record carries the interface values where the injection side reads them.
TEST_F(PortMapper, OneDescriptionSeedsBothReaders) {
  hostos_pm_intf d{};
  d.ifh = 0x2001;
  d.port_ifh = 0x2000;
  d.key = {4, 0x51, 0x33, 0, 0};
  d.kind = 57;
  d.vlan = 12;
  // Nineteen one bits, one more than the punt result keeps: it comes back as 0x3FFFF, the low 18
  // bits.
  d.fwd_domain = 0x7FFFF;
  d.lif = 0x33;
  d.src_sys_port = 0x1234;
  d.pp_port = 0x45;
  d.itmh_version = 2;
  d.voq = 0x8000;
  const uint8_t mac[6] = {0, 1, 2, 3, 4, 5};
  memcpy(d.unit_mac, mac, 6);
  d.unit = 1;
  d.rack = 0;
  d.slot = 4;
  d.recycle = 1;
  ASSERT_EQ(0, hostos_portmapper_seed_intf(&d));
  dpa_punt_map_result res{};
  ASSERT_EQ(0, dpa_punt_mapper(0x51, 0x33, 0, 1, 4, &res));
  // For a sub-interface the punt result has the parent port in ifh_a and the interface's own
  // handle in ifh_c.
  EXPECT_EQ(0x2000u, res.ifh_a);
  EXPECT_EQ(0u, res.ifh_b);
  EXPECT_EQ(0x2001u, res.ifh_c);
  EXPECT_EQ(0x3FFFFu, res.fwd_domain);
  dpa_pm_ifh_rec rec{};
  ASSERT_EQ(0, dpa_ifh_mapper(0x2001, &rec));
  const auto *raw = reinterpret_cast<const uint8_t *>(&rec);
  uint16_t w16 = 0;
  memcpy(&w16, raw + 40, 2);
  EXPECT_EQ(0x1234, w16);
  memcpy(&w16, raw + 46, 2);
  EXPECT_EQ(0x45, w16);
  EXPECT_EQ(2, raw[54]);
  uint32_t voq = 0;
  memcpy(&voq, raw + 64, 4);
  EXPECT_EQ(0x8000u, voq);
  // The six address bytes fill 74 to 79 and end right before the unit, rack and slot bytes at 80,
  // 81 and 82.
  EXPECT_EQ(0, memcmp(raw + 74, mac, 6));
  EXPECT_EQ(1, raw[80]);
  EXPECT_EQ(0, raw[81]);
  EXPECT_EQ(4, raw[82]);
  EXPECT_EQ(1, raw[PM_REC_OFF_RECYCLE]);
  EXPECT_EQ(0x2000u, rec.port_key);
  EXPECT_EQ(0x2001u, rec.sub_ifh);
  EXPECT_EQ(0x33u, rec.lif);
  EXPECT_EQ(EINVAL, hostos_portmapper_seed_intf(nullptr));
}

}  // namespace
