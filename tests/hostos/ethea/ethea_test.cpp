// The Ethernet EA host stand-in: the encoded policy decodes into the 376-byte record at its offsets, the
// comparer reports the groups that differ, and the interface database keeps records, children and contexts.
#include <cstring>
#include <vector>

#include "hostos/sim/ethea/ethea_ctl.h"
#include "hostos_test.h"

namespace {

using hostos::ethea::encode;
using hostos::ethea::policy_desc;

// Checks that an encoded Ethernet policy decodes into a record with each value at a fixed byte
// offset, that two encoded policies compare to a mask of differing groups, and that an interface
// database tracks records and their contexts. The policy tests start from one fully filled
// description, encode it, and either read the decoded bytes or change one field and compare.
// Decoded range pointers refer into the encoded policy, so that must outlive the record. The
// database test follows one parent record from its creation to its removal.
class Ethea : public lctest::HostosTest {};

// Fills the description with values that are mostly distinct, so that a value decoded to the wrong
// offset shows up. The valid mask 0xefffd has all of its low 20 bits set except bits 1 and 16.
policy_desc full() {
  policy_desc d;
  d.valid = 0xefffd;
  d.intf_type = 2;
  d.flags = 0x6;
  d.mac = {1, 2, 3, 4, 5, 6};
  d.xconnect_id = 0x11223344;
  d.l2_proto = 0x5;
  d.encap = 0x21;
  d.tag_count = 2;
  d.pops = 1;
  d.pushes = 2;
  d.outer = {0x8100, 100};
  d.inner = {0x88a8, 200};
  d.push1 = {0x9100, 300};
  d.push2 = {0, 400};
  d.outer_ranges = {{10, 20}, {30, 40}};
  d.inner_ranges = {{50, 60}};
  d.parent = 0x1000;
  d.admin_up = 1;
  d.tunnel_etype = 0x88a8;
  d.l3_mtu = 1514;
  return d;
}

// Reads by byte offset and not by member name, so the tests pin the layout itself. Copying the
// bytes also avoids any alignment demand on the offset.
template <class T>
T at(const eth_intf_policy_ext_type &r, size_t off) {
  T v;
  std::memcpy(&v, reinterpret_cast<const uint8_t *>(&r) + off, sizeof v);
  return v;
}

TEST_F(Ethea, DecodeWritesTheRecordAtItsOffsetsAndPointsIntoThePolicy) {
  const auto enc = encode(full());
  eth_intf_policy_ext_type r;
  // The filler keeps bytes that the decode did not write from passing as zero or as a decoded
  // value.
  std::memset(&r, 0xcc, sizeof r);
  ASSERT_EQ(0, eth_if_plcy_decode(enc.policy(), 0xefffd, &r, nullptr));
  EXPECT_EQ(0xefffdu, at<uint32_t>(r, 0));
  EXPECT_EQ(2u, at<uint32_t>(r, 4));
  EXPECT_EQ(0x6, at<uint8_t>(r, 8));
  // The last of the six address bytes, which places the address at offsets 9 to 14.
  EXPECT_EQ(6, at<uint8_t>(r, 14));
  EXPECT_EQ(0x11223344u, at<uint32_t>(r, 16));
  EXPECT_EQ(0x5, at<uint8_t>(r, 28));
  EXPECT_EQ(0x21, at<uint8_t>(r, 32));
  EXPECT_EQ(2, at<uint8_t>(r, 33));
  EXPECT_EQ(1, at<uint8_t>(r, 34));
  EXPECT_EQ(2, at<uint8_t>(r, 35));
  // The tags sit side by side from here, 4 bytes each with the type before the VLAN: outer at 42,
  // inner at 46, first push at 50, second push at 54.
  EXPECT_EQ(0x8100, at<uint16_t>(r, 42));
  EXPECT_EQ(100, at<uint16_t>(r, 44));
  EXPECT_EQ(0x88a8, at<uint16_t>(r, 46));
  EXPECT_EQ(200, at<uint16_t>(r, 48));
  EXPECT_EQ(0x9100, at<uint16_t>(r, 50));
  EXPECT_EQ(300, at<uint16_t>(r, 52));
  EXPECT_EQ(400, at<uint16_t>(r, 56));
  // The number of outer and inner ranges; the pointers to them are read from 336 and 344 below.
  EXPECT_EQ(2, at<uint16_t>(r, 328));
  EXPECT_EQ(1, at<uint16_t>(r, 330));
  EXPECT_EQ(0x1000u, at<uint32_t>(r, 352));
  EXPECT_EQ(1, at<uint8_t>(r, 356));
  EXPECT_EQ(0x88a8, at<uint16_t>(r, 360));
  EXPECT_EQ(1514, at<uint16_t>(r, 364));
  // The ranges live in the encoded policy.
  const auto *base = reinterpret_cast<const uint8_t *>(enc.policy());
  const auto *outer = at<const eth_vlan_range_type *>(r, 336);
  const auto *inner = at<const eth_vlan_range_type *>(r, 344);
  // The outer ranges start right behind the encoding's head and the 376-byte record, so the
  // pointer leads into the policy and not to a copy.
  EXPECT_EQ(base + sizeof(hostos_ethea_enc_head) + 376, reinterpret_cast<const uint8_t *>(outer));
  EXPECT_EQ(30, outer[1].low);
  EXPECT_EQ(40, outer[1].high);
  EXPECT_EQ(50, inner[0].low);
  EXPECT_EQ(60, inner[0].high);

  // The valid mask is the policy's within the mask asked for; every mask is recorded.
  ASSERT_EQ(0, eth_if_plcy_decode(enc.policy(), 0x20, &r, nullptr));
  EXPECT_EQ(0x20u, r.valid_mask);
  uint32_t masks[4];
  // Both decodes are listed in call order with the mask that was asked for, not the one that
  // resulted.
  ASSERT_EQ(2u, hostos_ethea_decode_masks(masks, 4));
  EXPECT_EQ(0xefffdu, masks[0]);
  EXPECT_EQ(0x20u, masks[1]);

  // No ranges: null pointers.
  const auto plain = encode(policy_desc{});
  ASSERT_EQ(0, eth_if_plcy_decode(plain.policy(), 0xefffd, &r, nullptr));
  EXPECT_EQ(nullptr, r.outer_ranges);
  EXPECT_EQ(nullptr, r.inner_ranges);
}

TEST_F(Ethea, DecodeRefusesWhatItCannotReadAndFailsPerPolicyOnDemand) {
  eth_intf_policy_ext_type r;
  EXPECT_EQ(EINVAL, eth_if_plcy_decode(nullptr, 0xefffd, &r, nullptr));
  // Two encodings of the same content at different addresses. The fault below is keyed by address,
  // so it can tell them apart.
  const auto a = encode(full()), b = encode(full());
  EXPECT_EQ(EINVAL, eth_if_plcy_decode(a.policy(), 0xefffd, nullptr, nullptr));
  // Zeroed memory has no valid encoding in it; the decode must refuse it and not answer an empty
  // record.
  const uint64_t junk[64] = {};
  EXPECT_EQ(EINVAL, eth_if_plcy_decode(reinterpret_cast<const eth_if_plcy_enc_type *>(junk), 0xefffd, &r, nullptr));
  // Skips none and fails once. The decode of the other policy in between does not use the fault
  // up, and the second decode of this one succeeds.
  ASSERT_EQ(0, hostos_ethea_ctl_fail(HOSTOS_ETHEA_OP_DECODE, reinterpret_cast<uintptr_t>(b.policy()), 0x4c210400,
                                     0, 1));
  EXPECT_EQ(0, eth_if_plcy_decode(a.policy(), 0xefffd, &r, nullptr));
  std::memset(&r, 0x5a, sizeof r);
  EXPECT_EQ(0x4c210400, eth_if_plcy_decode(b.policy(), 0xefffd, &r, nullptr));
  EXPECT_EQ(0x5a5a5a5au, r.valid_mask);  // nothing written
  EXPECT_EQ(0, eth_if_plcy_decode(b.policy(), 0xefffd, &r, nullptr));
}

TEST_F(Ethea, CompareSetsTheBitOfEachGroupThatDiffers) {
  // Each row changes one thing in a full description and names the group bit that must come back,
  // or 0 where the field belongs to no group.
  struct row {
    const char *what;
    void (*change)(policy_desc &);
    uint32_t bit;
  };
  const row rows[] = {
      {"flags", [](policy_desc &d) { d.flags ^= 2; }, 0x4},
      {"cross-connect", [](policy_desc &d) { d.xconnect_id++; }, 0x4},
      {"l2 proto", [](policy_desc &d) { d.l2_proto = 1; }, 0x10},
      {"mac", [](policy_desc &d) { d.mac[5]++; }, 0x20},
      {"encap byte", [](policy_desc &d) { d.encap ^= 1; }, 0x80},
      {"tag count", [](policy_desc &d) { d.tag_count = 1; }, 0x80},
      {"outer vlan", [](policy_desc &d) { d.outer.vlan++; }, 0x80},
      {"inner tpid", [](policy_desc &d) { d.inner.tpid = 0x8100; }, 0x80},
      {"a range", [](policy_desc &d) { d.inner_ranges[0].high++; }, 0x80},
      {"range count", [](policy_desc &d) { d.outer_ranges.pop_back(); }, 0x80},
      {"pops", [](policy_desc &d) { d.pops = 0; }, 0x100},
      {"push tag 2", [](policy_desc &d) { d.push2.vlan++; }, 0x100},
      {"admin", [](policy_desc &d) { d.admin_up = 0; }, 0x200},
      {"tunnel etype", [](policy_desc &d) { d.tunnel_etype = 0x8100; }, 0x800},
      {"l3 mtu", [](policy_desc &d) { d.l3_mtu = 9000; }, 0x40000},
      {"parent is in no group", [](policy_desc &d) { d.parent++; }, 0},
      {"a group no longer valid", [](policy_desc &d) { d.valid &= ~0x200u; }, 0x200},
  };
  // The unchanged side of each comparison. It goes second, as the old policy, and comparing it
  // with itself must report nothing.
  const auto old_plcy = encode(full());
  EXPECT_EQ(0u, eth_if_plcy_compare(old_plcy.policy(), old_plcy.policy(), 0xefffd, 0));
  for (const row &r : rows) {
    policy_desc d = full();
    r.change(d);
    const auto new_plcy = encode(d);
    EXPECT_EQ(r.bit, eth_if_plcy_compare(new_plcy.policy(), old_plcy.policy(), 0xefffd, 0)) << r.what;
    // With the group's bit taken out of the mask, the same difference must go unreported. For the
    // row with bit 0 the mask stays whole and the answer is 0 either way.
    EXPECT_EQ(0u, eth_if_plcy_compare(new_plcy.policy(), old_plcy.policy(), 0xefffd & ~r.bit, 0)) << r.what;
  }
  // Against no policy every valid group differs.
  EXPECT_EQ(0x40bb4u, eth_if_plcy_compare(old_plcy.policy(), nullptr, 0xefffd, 0));
  // The side that is missing makes no difference. 0x40bb4 is the sum of the bits in the table
  // above: 0x4, 0x10, 0x20, 0x80, 0x100, 0x200, 0x800 and 0x40000. The other bits of 0xefffd are
  // never reported.
  EXPECT_EQ(0x40bb4u, eth_if_plcy_compare(nullptr, old_plcy.policy(), 0xefffd, 0));
}

// Visitor for the child walk: the context is the vector that gathers the handles in the order
// visited.
int collect(eth_ea_idb_h_type child, void *ctx) {
  static_cast<std::vector<uint32_t> *>(ctx)->push_back(eth_ea_db_get_if_handle(child));
  return 0;
}

TEST_F(Ethea, InterfaceDatabaseKeepsRecordsChildrenAndContexts) {
  eth_ea_idb_h_type port = hostos_ethea_db_add(0x100, 1, nullptr);
  ASSERT_NE(nullptr, port);
  // 0x102 is added before 0x101 on purpose, so the two walks below can show different orders.
  ASSERT_NE(nullptr, hostos_ethea_db_add(0x102, 2, port));
  ASSERT_NE(nullptr, hostos_ethea_db_add(0x101, 3, port));
  // A handle that is already in the database is refused with a null result.
  EXPECT_EQ(nullptr, hostos_ethea_db_add(0x100, 1, nullptr));
  uint32_t n = 0;
  ASSERT_EQ(0, eth_ea_db_count_children(port, &n));
  EXPECT_EQ(2u, n);
  std::vector<uint32_t> seen;
  ASSERT_EQ(0, eth_ea_db_iterate_children(port, collect, &seen, 1));
  // Children come in the order they were added, while the walk over the whole database below goes
  // by ascending handle.
  EXPECT_EQ((std::vector<uint32_t>{0x102, 0x101}), seen);

  std::vector<uint32_t> all;
  // Null starts the walk at the first record, and a null result ends it.
  for (eth_ea_idb_h_type r = eth_ea_db_get_next(nullptr); r != nullptr; r = eth_ea_db_get_next(r))
    all.push_back(eth_ea_db_get_if_handle(r));
  EXPECT_EQ((std::vector<uint32_t>{0x100, 0x101, 0x102}), all);

  // The test owns this memory. The database holds just the pointer and does not free it when the
  // record goes, hence the delete at the end.
  uint8_t *ctx = new uint8_t[4]{1, 0, 0, 0};
  // Points at itself so that it is not null beforehand; the null read back must then have been
  // written by the call.
  void *got = &got;
  ASSERT_EQ(0, eth_ea_db_get_plat_ctx_ptr(port, &got));
  EXPECT_EQ(nullptr, got);
  ASSERT_EQ(0, eth_ea_db_set_plat_ctx_ptr(port, ctx));
  ASSERT_EQ(0, eth_ea_db_get_plat_ctx_ptr(port, &got));
  EXPECT_EQ(ctx, got);
  uint8_t bytes[4] = {};
  // Answers the stored pointer and also copies the context's bytes out when given a place for
  // them; null is accepted where the bytes are not wanted.
  EXPECT_EQ(ctx, hostos_ethea_db_ctx(port, bytes));
  EXPECT_EQ(1, bytes[0]);
  EXPECT_EQ(1u, hostos_ethea_db_ctx_held());

  ASSERT_EQ(0, hostos_ethea_ctl_fail(HOSTOS_ETHEA_OP_DB_SET_CTX, 0x100, 12, 0, 1));
  // The fault is keyed by the port's handle 0x100. A failed set must leave the earlier context in
  // place, which the next check confirms.
  EXPECT_EQ(12, eth_ea_db_set_plat_ctx_ptr(port, nullptr));
  EXPECT_EQ(ctx, hostos_ethea_db_ctx(port, nullptr));
  EXPECT_EQ(EINVAL, eth_ea_db_get_plat_ctx_ptr(nullptr, &got));

  // Dropping a record that still holds its context counts an orphan; its children lose their parent.
  ASSERT_EQ(0, hostos_ethea_db_remove(port));
  EXPECT_EQ(1u, hostos_ethea_db_ctx_orphaned());
  // The dropped context moves from the held count to the orphaned count, so it is not counted in
  // both.
  EXPECT_EQ(0u, hostos_ethea_db_ctx_held());
  EXPECT_EQ(nullptr, hostos_ethea_db_find(0x100));
  // Removing the parent does not remove its children; they can still be found by handle.
  EXPECT_NE(nullptr, hostos_ethea_db_find(0x101));
  delete[] ctx;
}

}  // namespace
