// PIDB entries of new sub-interfaces and BVIs (their bulk records byte for byte), QoS destination maps and
// destinations, and the sub-interfaces' PICs.
#include "builders_fixture.h"
#include "hostos/sim/qosclient/qosclient_ctl.h"

namespace subif_pidb_cases {

using vlanea_test::BuildersTest;
using vlanea_test::records_of;

// The numbering puts sub-interfaces near their parent, but the tests never derive one from the
// other: the parent always goes in explicitly, through sub(), record() or r.parent.
constexpr uint32_t kPort = 0x01000100, kSubA = 0x01000101, kSubB = 0x01000102;
constexpr uint32_t kBundle = 0x02000100, kBSub = 0x02000101;

// Bulk records hold absolute pointers into their own buffer, which differ on every run. The
// helpers here make such a record comparable with a hand-written image.
class SubifPidb : public BuildersTest {
 protected:
  // The bytes a record should hold: pointers as offsets from the record's start.
  struct image {
    std::vector<uint8_t> b;
    // Starts as all zeros, so a byte that a test does not set is a claim that the record holds
    // zero there. The vector comparison covers the length as well.
    explicit image(size_t n) : b(n, 0) {}
    template <class T>
    void at(size_t off, T v) {
      // T fixes how many bytes are written, which is why callers spell it out: a bare literal
      // would be stored as an int. off plus the size of T must stay within the image.
      memcpy(&b[off], &v, sizeof v);
    }
  };
  // Needs the very vector the builder filled, since the pointers refer to that buffer and a copy
  // has another base. A pointer to base + 96 turns into 96.
  static std::vector<uint8_t> relative(const std::vector<uint8_t> &rec, std::initializer_list<size_t> pointers) {
    const auto base = reinterpret_cast<uintptr_t>(rec.data());
    std::vector<uint8_t> out = rec;
    for (size_t off : pointers) {
      uintptr_t p = 0;
      memcpy(&p, &rec[off], sizeof p);
      // A null pointer does not pass as offset 0: the subtraction wraps to a huge value, and the
      // comparison with the image fails.
      const uint64_t rel = p - base;
      memcpy(&out[off], &rel, 8);
    }
    return out;
  }
};

TEST_F(SubifPidb, SubInterfaceRecordsByteForByte) {
  const auto l2 = sub(2, kPort, 1, 1, 0);      // default encapsulation, outer VLAN 0
  // The inner tag's 0x8100 has no counterpart in the expected entry below; only the outer 0x88a8
  // is carried, along with both VLAN ids.
  const auto l3 = sub(6, kBundle, 2, 0x88a8, 30, 0x8100, 40);
  const struct {
    const char *name;
    uint32_t type;
    eth_intf_policy_ext_type p;
    uint32_t ifh;
    // Receives the image and the offset of the entry, so each case states only the fields that
    // depend on its encapsulation and parent. The lambdas capture nothing and so convert to this
    // plain pointer.
    void (*entry)(image &, size_t);
  } cases[] = {
      {"L2, one default tag", 2, l2, kSubA,
       [](image &m, size_t e) {
         m.at<uint32_t>(e, 25);
         // Set for the L2 case only; the L3 case leaves this byte at zero.
         m.at<uint8_t>(e + 4, 1);
         // VLAN 0 looks the same here as no VLAN at all, so the word at e + 52 has to tell the two
         // apart.
         m.at<uint16_t>(e + 12, 0);
         m.at<uint16_t>(e + 16, 1);
         m.at<uint32_t>(e + 48, 1);  // default
         m.at<uint32_t>(e + 52, 1);  // outer VLAN 0
       }},
      {"L3 over a bundle, two tags", 6, l3, kBSub,
       [](image &m, size_t e) {
         m.at<uint32_t>(e, 25);
         m.at<uint16_t>(e + 12, 30);
         m.at<uint16_t>(e + 14, 40);
         m.at<uint16_t>(e + 16, 0x88a8);
         m.at<uint32_t>(e + 40, 1);  // bundle
       }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> rec;
    ASSERT_TRUE(sub_intf_pidb_bulk_record(c.type, 1, &c.ifh, &c.p, rec));
    // The header takes 100 bytes, and one interface adds 76: handle 4, zero words 8, result 4,
    // parent 4 and entry 56. The sections therefore start at 100, 104, 112, 116 and 120, and the
    // record ends at 176.
    image m(100 + 76);
    m.at<uint32_t>(0, 2);
    m.at<uint64_t>(8, 100);   // ifhs
    m.at<uint64_t>(16, 104);  // zero words
    m.at<uint64_t>(24, 112);  // results
    m.at<uint32_t>(32, 1);
    m.at<uint64_t>(40, 96);   // the zero word ending the header
    // The same value opens the entry itself, at offset 120.
    m.at<uint32_t>(64, 25);
    m.at<uint32_t>(68, 1);
    m.at<uint64_t>(72, 116);  // parents
    m.at<uint64_t>(88, 120);  // entries
    m.at<uint32_t>(100, c.ifh);
    m.at<uint32_t>(116, c.p.parent);
    c.entry(m, 120);
    // The list must name every pointer field of the record, because one left out would keep its
    // run-dependent address and never match.
    EXPECT_EQ(m.b, relative(rec, {8, 16, 24, 40, 72, 88}));
  }
}

// Two interfaces show how the sections grow: each section holds the values of all interfaces
// before the next one starts.
TEST_F(SubifPidb, BviRecordByteForByte) {
  ASSERT_EQ(0, hostos_syspro_set("config_get_avail_npu_mask", 0x3));
  eth_intf_policy_ext_type p[2] = {};
  // Bit 0x20 decides whether the MAC is taken. Only the first interface has it, while the second
  // still gets MAC bytes, so copying without looking at the bit would show up.
  p[0].valid_mask = 0x20;
  // The length is given because the address begins with a zero byte, where a string copy would
  // stop.
  memcpy(p[0].mac, "\x00\x11\x22\x33\x44\x55", 6);
  memcpy(p[1].mac, "\x66\x77\x88\x99\xaa\xbb", 6);  // not valid: zeros
  const uint32_t ifhs[] = {0x05000100, 0x05000200};
  std::vector<uint8_t> rec;
  ASSERT_TRUE(bvi_pidb_bulk_record(2, ifhs, p, rec));
  // Each interface adds 68 bytes, 48 of them its entry. For two interfaces the handles start at
  // 84, the zero words at 92, the results at 108 and the entries at 124 and 172, ending at 220.
  // Bytes 116 to 123 stay zero.
  image m(84 + 2 * 68);
  m.at<uint32_t>(0, 4);
  m.at<uint64_t>(8, 84);
  m.at<uint64_t>(16, 92);
  m.at<uint64_t>(24, 108);
  m.at<uint32_t>(32, 2);
  m.at<uint64_t>(40, 80);
  m.at<uint32_t>(64, 0x4e);
  // The NPU mask set through the system property, present once here and again in each entry at +
  // 36.
  m.at<uint16_t>(68, 0x3);
  m.at<uint64_t>(72, 124);
  m.at<uint32_t>(84, ifhs[0]);
  m.at<uint32_t>(88, ifhs[1]);
  for (size_t e : {124u, 172u}) {
    m.at<uint32_t>(e, 0x4e);
    m.at<uint16_t>(e + 36, 0x3);
  }
  // Only the first entry gets a MAC; the six bytes at 172 + 38 stay zero.
  memcpy(&m.b[124 + 38], "\x00\x11\x22\x33\x44\x55", 6);
  EXPECT_EQ(m.b, relative(rec, {8, 16, 24, 40, 72}));
}

// Separates the two ways of failing: one refused entry shows in its status while the call returns
// 0, whereas a refused call shows in the return value.
TEST_F(SubifPidb, BulkAddResults) {
  port(kPort, 0, 1, 0, 0x1);
  const eth_intf_policy_ext_type p[] = {sub(2, kPort, 0), sub(2, kPort, 1, 0x8100, 20)};
  const uint32_t ifhs[] = {kSubA, kSubB};
  for (uint32_t ifh : ifhs) {
    hostos_im_intf r{};
    r.ifh = ifh;
    r.parent = kPort;
    ASSERT_EQ(0, hostos_im_add(&r));
  }
  // The final 2 lets the failure strike twice, once in the first add and once more in the replay
  // below.
  ASSERT_EQ(0, hostos_pidb_ctl_fail(HOSTOS_PIDB_OP_BULK_ADD_ENTRY, kSubB, static_cast<int>(PIDB_ERR_EXISTS), 0, 2));
  uint32_t status[] = {0, 0};
  ASSERT_EQ(0u, sub_intf_pidb_bulk_add(2, 2, ifhs, p, status));
  EXPECT_EQ(0u, status[0]);
  EXPECT_EQ(PIDB_ERR_EXISTS, status[1]);
  hostos_pidb_entry e{};
  ASSERT_EQ(0, hostos_pidb_get(kSubA, &e));
  EXPECT_EQ(kPort, e.info.parent_ifh);
  // kSubA was built with no tags, hence the untagged flag, and with type 2, hence L2.
  EXPECT_NE(0u, e.info.flags & PIDB_IF_UNTAGGED);
  EXPECT_NE(0u, e.info.flags & PIDB_IF_L2);
  EXPECT_EQ(0, e.outer_vlan0);
  const auto tp = records_of("ether_ea/error", vlanea::tp::pidb_subif_entry_failed);
  ASSERT_EQ(1u, tp.size());
  EXPECT_EQ((std::vector<uint64_t>{kSubB, PIDB_ERR_EXISTS}), tp[0].words);

  // During a replay the record that is already there is no failure.
  REPLAY_FLAG = 1;
  // The first call left PIDB_ERR_EXISTS here, which would fail the check that follows.
  status[1] = 0;
  ASSERT_EQ(0u, sub_intf_pidb_bulk_add(2, 1, &ifhs[1], &p[1], &status[1]));
  EXPECT_EQ(0u, status[1]);

  // The call failing as a whole is the caller's.
  ASSERT_EQ(0, hostos_pidb_ctl_fail(HOSTOS_PIDB_OP_BULK_ADD, HOSTOS_CTL_ANY, 22, 0, 1));
  EXPECT_EQ(22u, sub_intf_pidb_bulk_add(2, 1, ifhs, p, status));
  EXPECT_EQ(1u, records_of("ether_ea/error", vlanea::tp::pidb_subif_bulk_failed).size());
}

TEST_F(SubifPidb, BviEntriesInThePidb) {
  ASSERT_EQ(0, hostos_syspro_set("config_get_avail_npu_mask", 0x5));
  eth_intf_policy_ext_type p[2] = {};
  p[0].valid_mask = 0x20;
  memcpy(p[0].mac, "\x00\x11\x22\x33\x44\x55", 6);
  const uint32_t ifhs[] = {0x05000100, 0x05000200};
  for (uint32_t ifh : ifhs) {
    hostos_im_intf r{};
    r.ifh = ifh;
    ASSERT_EQ(0, hostos_im_add(&r));
  }
  // Only the second handle is refused, and its code 17 must arrive unchanged in both the status
  // and the trace record.
  ASSERT_EQ(0, hostos_pidb_ctl_fail(HOSTOS_PIDB_OP_BULK_ADD_ENTRY, ifhs[1], 17, 0, 1));
  uint32_t status[] = {0, 0};
  ASSERT_EQ(0u, bvi_pidb_bulk_add(2, ifhs, p, status));
  EXPECT_EQ((std::vector<uint32_t>{0, 17}), std::vector<uint32_t>(status, status + 2));
  hostos_pidb_entry e{};
  ASSERT_EQ(0, hostos_pidb_get(ifhs[0], &e));
  EXPECT_EQ(PIDB_INTF_BVI, e.info.intf_type);
  EXPECT_EQ(0x5u, e.info.npu_mask);
  EXPECT_EQ(0, memcmp(e.bvi_mac, "\x00\x11\x22\x33\x44\x55", 6));
  const auto tp = records_of("ether_ea/error", vlanea::tp::pidb_bvi_entry_failed);
  ASSERT_EQ(1u, tp.size());
  EXPECT_EQ((std::vector<uint64_t>{ifhs[1], 17}), tp[0].words);
}

TEST_F(SubifPidb, OuterVlanZeroReachesThePidb) {
  port(kPort, 0, 1, 0, 0x1);
  hostos_im_intf r{};
  r.ifh = kSubA;
  r.parent = kPort;
  ASSERT_EQ(0, hostos_im_add(&r));
  // One tag whose VLAN is 0, unlike the untagged kSubA in BulkAddResults, where outer_vlan0 stays
  // 0. Type 3 also leaves the L2 flag clear.
  const eth_intf_policy_ext_type p[] = {sub(3, kPort, 1, 0x8100, 0)};
  uint32_t status[] = {0};
  ASSERT_EQ(0u, sub_intf_pidb_bulk_add(3, 1, &kSubA, p, status));
  hostos_pidb_entry e{};
  ASSERT_EQ(0, hostos_pidb_get(kSubA, &e));
  EXPECT_EQ(1, e.outer_vlan0);
  EXPECT_EQ(0u, e.info.flags & PIDB_IF_L2);
  EXPECT_EQ(0x8100, e.info.etype);
}

// No profile is selected here, so both functions succeed without a single request to the QoS
// client. The tests that follow select "hqos" first.
TEST_F(SubifPidb, NoDestinationsWithoutHqos) {
  const eth_intf_policy_ext_type p[] = {sub(2, kPort, 1), sub(5, kBundle, 1)};
  const uint32_t ifhs[] = {kSubA, kBSub};
  uint32_t status[] = {0, 0};
  ASSERT_EQ(0u, sub_intf_destmap_create(1, ifhs, p, status));
  ASSERT_EQ(0u, sub_intf_destination_create(1, &ifhs[1], &p[1], &status[1]));
  EXPECT_EQ(0u, hostos_qosclient_ctl_calls(HOSTOS_QOSCLIENT_OP_DESTMAP_CREATE));
  EXPECT_EQ(0u, hostos_qosclient_ctl_calls(HOSTOS_QOSCLIENT_OP_DESTINATION));
  EXPECT_EQ(0u, status[0]);
  EXPECT_EQ(0u, status[1]);
}

TEST_F(SubifPidb, DestinationMapsOfPhysicalSubInterfaces) {
  ASSERT_EQ(0, hostos_qosclient_ctl_use_profile("hqos"));
  // The PIDB entries must exist beforehand, as the port id that the QoS client answers is stored
  // into them.
  for (uint32_t ifh : {kSubA, kSubB}) record(ifh, 0x1, 0, 0, kPort);
  ASSERT_EQ(0, hostos_qosclient_ctl_set_result(HOSTOS_QOSCLIENT_OP_DESTMAP_CREATE, kSubA, 0, 0x321, 0));
  ASSERT_EQ(0, hostos_qosclient_ctl_set_result(HOSTOS_QOSCLIENT_OP_DESTMAP_CREATE, kSubB, 0x4f9c2400, 0, 0));
  const eth_intf_policy_ext_type p[] = {sub(2, kPort, 1), sub(2, kPort, 1), sub(2, kPort, 1)};
  const uint32_t ifhs[] = {kSubA, kSubB, 0x01000103};
  uint32_t status[] = {0, 0, 7};  // the third already failed: no request
  ASSERT_EQ(0u, sub_intf_destmap_create(3, ifhs, p, status));
  EXPECT_EQ((std::vector<uint32_t>{0, 0x4f9c2400, 7}), std::vector<uint32_t>(status, status + 3));
  // Room for three, so that a request for the entry that had already failed would show in the
  // returned size.
  dpa_qosea_destmap_req reqs[3] = {};
  EXPECT_EQ(2 * sizeof(dpa_qosea_destmap_req),
            hostos_qosclient_ctl_last_request(HOSTOS_QOSCLIENT_OP_DESTMAP_CREATE, reqs, sizeof reqs));
  EXPECT_EQ(kSubA, reqs[0].ifh);
  EXPECT_EQ(kPort, reqs[0].parent_ifh);
  hostos_pidb_entry e{};
  ASSERT_EQ(0, hostos_pidb_get(kSubA, &e));
  EXPECT_EQ(0x321u, dpa_ifinfo_sys_port_id(&e.info));
  // Only kSubB leaves a record; the entry that came in with status 7 is not reported again.
  EXPECT_EQ(1u, records_of("ether_ea/error", vlanea::tp::destmap_entry_failed).size());
}

TEST_F(SubifPidb, DestinationsOfBundleSubInterfaces) {
  ASSERT_EQ(0, hostos_qosclient_ctl_use_profile("hqos"));
  record(kBSub, 0x1, 0, 0, kBundle);
  // The two values answered end up in different fields of the PIDB entry: 0x2a5 as the SPA id,
  // 0x0c0002a5 as the gport.
  ASSERT_EQ(0, hostos_qosclient_ctl_set_result(HOSTOS_QOSCLIENT_OP_DESTINATION, kBSub, 0, 0x2a5, 0x0c0002a5));
  const eth_intf_policy_ext_type p[] = {sub(5, kBundle, 1)};
  const uint32_t ifhs[] = {kBSub};
  uint32_t status[] = {0};
  ASSERT_EQ(0u, sub_intf_destination_create(1, ifhs, p, status));  // first generation: LAG id 0
  EXPECT_EQ(0u, status[0]);
  dpa_qosea_destination_req req{};
  ASSERT_EQ(sizeof req, hostos_qosclient_ctl_last_request(HOSTOS_QOSCLIENT_OP_DESTINATION, &req, sizeof req));
  EXPECT_EQ(kBSub, req.ifh);
  EXPECT_EQ(kBundle, req.parent_ifh);
  EXPECT_EQ(3u, req.op);
  EXPECT_EQ(0u, req.lag_id);
  hostos_pidb_entry e{};
  ASSERT_EQ(0, hostos_pidb_get(kBSub, &e));
  EXPECT_EQ(0x2a5u, dpa_ifinfo_spa_id(&e.info));
  EXPECT_EQ(0x0c0002a5u, e.info.gport);

  // Second generation: the LAG id of the bundle; a sub-interface without one fails alone and is not asked for.
  ASSERT_EQ(0, hostos_platform_set("gen2", "1"));
  status[0] = 0;
  ASSERT_EQ(0u, sub_intf_destination_create(1, ifhs, p, status));
  EXPECT_NE(0u, status[0]);
  // Still the one request from the first generation call, so the missing LAG id was noticed before
  // the client was asked.
  EXPECT_EQ(1u, hostos_qosclient_ctl_calls(HOSTOS_QOSCLIENT_OP_DESTINATION));
}

TEST_F(SubifPidb, BundleSubInterfacePics) {
  const struct {
    uint64_t mask;
    uint32_t rc, count;
  } cases[] = {{0x25, 0, 3}, {0x1ffff, 22, 16}, {0, 0, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mask);
    uint64_t pics[16] = {};
    // Starts at 99 so that an empty mask must actively write the count 0.
    uint32_t n = 99;
    EXPECT_EQ(c.rc, dnx_ether_ea_bundle_sub_update_pic(pics, &n, 0x2a, c.mask));
    EXPECT_EQ(c.count, n);
    uint32_t k = 0;
    // PICs are packed in ascending NPU order without gaps: for 0x25, NPU 5 lands at index 2.
    // Stopping at n keeps the 17-bit case inside the array.
    for (uint32_t npu = 0; npu < 64 && k < n; npu++) {
      if (((c.mask >> npu) & 1) == 0) continue;
      uint64_t want = 0;
      ASSERT_EQ(0, dpa_fwdlib_construct_lb_pic(&want, 0x2a, static_cast<uint16_t>(npu), 0));
      EXPECT_EQ(want, pics[k++]) << "npu " << npu;
    }
  }
  EXPECT_EQ(22u, dnx_ether_ea_bundle_sub_update_pic(nullptr, nullptr, 1, 1));
}

// Covers three parents in one call: a physical port gives one PIC, a bundle gives one for each NPU
// in its mask, and a port that cannot be resolved fails without disturbing the others.
TEST_F(SubifPidb, PopulatePics) {
  port(kPort, 1, 9, 1, 0x2);
  record(kSubA, 0x2, 0, 0x155, kPort);
  hostos_pidb_entry e{};
  ASSERT_EQ(0, hostos_pidb_get(kSubA, &e));
  dpa_ifinfo_set_voq(&e.info, 0x408);
  ASSERT_EQ(0, hostos_pidb_put(&e));
  record(kBSub, 0x25, 0, 0, kBundle);
  ASSERT_EQ(0, hostos_pidb_get(kBSub, &e));
  dpa_ifinfo_set_spa_id(&e.info, 0x2a);
  ASSERT_EQ(0, hostos_pidb_put(&e));
  const uint32_t orphan_parent = 0x01000900;
  record(kSubB, 0x1, 0, 0, orphan_parent);
  hostos_im_intf r{};
  r.ifh = orphan_parent;
  r.has_cid = 1;
  r.cid = 0x105;
  ASSERT_EQ(0, hostos_im_add(&r));  // a port id, but no PIC

  const eth_intf_policy_ext_type p[] = {sub(2, kPort, 1), sub(5, kBundle, 1), sub(3, orphan_parent, 1)};
  const uint32_t ifhs[] = {kSubA, kBSub, kSubB};
  // Each interface gets room for VLANEA_MAX_PICS PICs, since a bundle sub-interface may fill
  // several.
  std::vector<uint64_t> pics(3 * VLANEA_MAX_PICS);
  uint32_t counts[3] = {}, status[3] = {};
  sub_intf_populate_pic(3, ifhs, p, pics.data(), counts, status);

  uint8_t speed = 0;
  ASSERT_EQ(0, dpa_fwdlib_get_rack_slot_port_subport_from_ifh(kPort, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                               nullptr, nullptr, &speed));
  uint64_t want = 0;
  // Rebuilt from the inputs above: 9 comes from port(), 0x155 from record(), and 0x408 is the VOQ
  // stored in the entry.
  ASSERT_EQ(0, dpa_fwdlib_construct_sub_intf_pic(&want, speed, 0x155, 9, 1, 1, 0x408, 0, 0, 0));
  EXPECT_EQ(0u, status[0]);
  EXPECT_EQ(1u, counts[0]);
  EXPECT_EQ(want, pics[0]);
  EXPECT_EQ(0u, status[1]);
  EXPECT_EQ(3u, counts[1]);
  EXPECT_EQ(22u, status[2]);  // the core query's code
  const auto tp = records_of("ether_ea/error", vlanea::tp::sub_pic_core_failed);
  ASSERT_EQ(1u, tp.size());
  EXPECT_EQ((std::vector<uint64_t>{kSubB, 22}), tp[0].words);
  EXPECT_EQ(1u, records_of("ether_ea/error", vlanea::tp::populate_pic_failed).size());
}

// The first non-empty array is kept. A later call with other PICs returns 0 yet changes neither
// pointer, count nor contents.
TEST_F(SubifPidb, PicArrayOfTheHost) {
  eth_ea_pic_list_type list{};
  const uint64_t first[] = {1, 2}, second[] = {3};
  EXPECT_EQ(0u, dnx_ether_ea_update_pic_array(&list, first, 0));  // nothing to keep
  EXPECT_EQ(nullptr, list.pics);
  ASSERT_EQ(0u, dnx_ether_ea_update_pic_array(&list, first, 2));
  uint64_t *kept = list.pics;
  ASSERT_NE(nullptr, kept);
  EXPECT_EQ(0u, dnx_ether_ea_update_pic_array(&list, second, 1));
  EXPECT_EQ(kept, list.pics);
  EXPECT_EQ(2u, list.count);
  EXPECT_EQ((std::vector<uint64_t>{1, 2}), std::vector<uint64_t>(list.pics, list.pics + 2));
  EXPECT_EQ(22u, dnx_ether_ea_update_pic_array(nullptr, first, 1));
  // The null source is refused even though the list is already filled, so the arguments are
  // checked before that shortcut.
  EXPECT_EQ(22u, dnx_ether_ea_update_pic_array(&list, nullptr, 1));
  // The array belongs to the holder of the list, which releases it with free().
  free(list.pics);
}

TEST_F(SubifPidb, ReservedVlan) {
  // Only the exact value 4095 counts. 0x10fff has 0xfff in its low 12 bits and must still give 0,
  // which rules out masking or cutting the argument to 16 bits.
  for (const auto &[vlan, want] : std::initializer_list<std::pair<uint32_t, uint32_t>>{
           {4095, 1}, {4094, 0}, {0, 0}, {0x2001, 0}, {0x10fff, 0}})
    EXPECT_EQ(want, dnx_ether_ea_is_reserved_vlan(vlan)) << vlan;
}

}  // namespace subif_pidb_cases
