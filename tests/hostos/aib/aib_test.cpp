// The adjacency-base stand-in: tables and their mapping, lookups by key and state, bridge-port updates and their
// answers, client registration lost and regained, forced re-downloads, the bundle library's injection data.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "hostos/sim/aib/aib_ctl.h"
#include "hostos_test.h"

namespace {

// Exercises a simulated adjacency base from two sides: the hostos_aib calls seed, remove and
// inspect entries or script a failure, while the aib and dnx_aib calls are the client interface
// whose answers are checked. A typical test makes a table available, seeds an adjacency, looks it
// up by key and then passes the entry on to an update or an injection query. All of this works on
// shared state, so the order of calls inside a test matters. hostos_ctl_reset_all drops tables,
// entries, registrations and the forced-update log, and some tests call it midway to start over.
constexpr uint32_t kBvi = 0x2a00;
constexpr uint8_t kV4[4] = {10, 1, 2, 3};
constexpr uint8_t kV6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x42};

// The address sits at the front, padded with zeros, and its length in the byte at AIB_ADDR_MAX.
// For kV4 that is 10, 1, 2, 3, zeros, and then 4 at that index. len must not exceed AIB_ADDR_MAX,
// or the copy would run into the length byte.
std::vector<uint8_t> aib_key(const uint8_t *addr, uint8_t len) {
  std::vector<uint8_t> k(AIB_KEY_LEN, 0);
  std::memcpy(k.data(), addr, len);
  k[AIB_ADDR_MAX] = len;
  return k;
}

class AibStandIn : public lctest::HostosTest {
 protected:
  // Mapping has to come first, as the table pointer is null until then. EXPECT is used because the
  // ASSERT macros return without a value and do not compile in a function that returns one.
  aib_shm_table *mapped() {
    EXPECT_EQ(0, aib_map_table(AIB_TABLE_CLIENT));
    return aib_get_shm_table(AIB_TABLE_CLIENT);
  }
};

TEST_F(AibStandIn, TablesAppearOnlyOnceMappedOrInitialised) {
  EXPECT_EQ(nullptr, aib_get_shm_table(AIB_TABLE_CLIENT));
  EXPECT_EQ(nullptr, aib_get_shm_table(AIB_TABLE_BUNDLE));
  // The bundle table cannot be had by mapping; it appears through dnx_aib_api_bundle_init, which
  // here accepts 1 and refuses 2.
  EXPECT_EQ(EINVAL, aib_map_table(AIB_TABLE_BUNDLE));
  ASSERT_EQ(0, aib_map_table(AIB_TABLE_CLIENT));
  aib_shm_table *client = aib_get_shm_table(AIB_TABLE_CLIENT);
  ASSERT_NE(nullptr, client);
  // Mapping the client table does not bring up the bundle table.
  EXPECT_EQ(nullptr, aib_get_shm_table(AIB_TABLE_BUNDLE));
  EXPECT_EQ(EINVAL, dnx_aib_api_bundle_init(2));
  ASSERT_EQ(0, dnx_aib_api_bundle_init(1));
  aib_shm_table *bundle = aib_get_shm_table(AIB_TABLE_BUNDLE);
  ASSERT_NE(nullptr, bundle);
  EXPECT_NE(client, bundle);
  // Both tables show the one store.
  ASSERT_EQ(0, hostos_aib_adj_add(kBvi, AIB_PROTO_IPV4, kV4, 4, 0x99));
  const auto key = aib_key(kV4, 4);
  // Compares entry addresses, not contents: a lookup through either table has to lead to the same
  // object.
  EXPECT_EQ(aib_client_adj_tbl_lookup(client, kBvi, key.data(), AIB_PROTO_IPV4, 0),
            aib_client_adj_tbl_lookup(bundle, kBvi, key.data(), AIB_PROTO_IPV4, 0));
  // A table that is there can still be refused once.
  ASSERT_EQ(0, hostos_aib_ctl_fail(HOSTOS_AIB_OP_GET_SHM_TABLE, AIB_TABLE_CLIENT, EIO, 0, 1));
  // The scripted failure is used up by this call, and the next one returns the same pointer as
  // before, so the mapping itself was not touched.
  EXPECT_EQ(nullptr, aib_get_shm_table(AIB_TABLE_CLIENT));
  EXPECT_EQ(client, aib_get_shm_table(AIB_TABLE_CLIENT));
  hostos_ctl_reset_all();
  // A reset undoes the mapping and the bundle initialisation alike.
  EXPECT_EQ(nullptr, aib_get_shm_table(AIB_TABLE_CLIENT));
  EXPECT_EQ(nullptr, aib_get_shm_table(AIB_TABLE_BUNDLE));
}

TEST_F(AibStandIn, LookupMatchesInterfaceProtocolAddressAndLength) {
  aib_shm_table *t = mapped();
  ASSERT_EQ(0, hostos_aib_adj_add(kBvi, AIB_PROTO_IPV4, kV4, 4, 0));
  ASSERT_EQ(0, hostos_aib_adj_add(kBvi, AIB_PROTO_IPV6, kV6, 16, 0));
  // The same interface, protocol and address may be seeded only once while the entry is in place.
  EXPECT_EQ(EEXIST, hostos_aib_adj_add(kBvi, AIB_PROTO_IPV4, kV4, 4, 0));
  // kV6 has just 16 bytes, so a length of 17 must be refused before the address is copied.
  EXPECT_EQ(EINVAL, hostos_aib_adj_add(kBvi, AIB_PROTO_IPV4, kV6, 17, 0));
  const auto v4 = aib_key(kV4, 4);
  const auto v6 = aib_key(kV6, 16);
  auto v4_long = v4;
  v4_long[AIB_ADDR_MAX] = 16;  // the same bytes read as a 16-byte address
  auto v4_trail = v4;
  v4_trail[5] = 7;  // a byte past the length does not take part
  auto oversize = v4;
  oversize[AIB_ADDR_MAX] = 17;
  // Each row differs from a matching lookup in one respect, so a wrong result points at the part
  // of the key that was misjudged; what names the row in the failure message.
  struct Case {
    const char *what;
    aib_shm_table *table;
    uint32_t ifh;
    const std::vector<uint8_t> *key;
    uint32_t proto;
    uint32_t flags;
    bool found;
  } cases[] = {
      {"IPv4 route", t, kBvi, &v4, AIB_PROTO_IPV4, 0, true},
      {"IPv6 route", t, kBvi, &v6, AIB_PROTO_IPV6, 0, true},
      {"bytes past the length", t, kBvi, &v4_trail, AIB_PROTO_IPV4, 0, true},
      {"any-state flag", t, kBvi, &v4, AIB_PROTO_IPV4, AIB_LOOKUP_ANY_STATE, true},
      {"other interface", t, kBvi + 1, &v4, AIB_PROTO_IPV4, 0, false},
      {"other protocol", t, kBvi, &v4, AIB_PROTO_IPV6, 0, false},
      {"other length", t, kBvi, &v4_long, AIB_PROTO_IPV4, 0, false},
      {"length past 16", t, kBvi, &oversize, AIB_PROTO_IPV4, 0, false},
      {"unknown flag", t, kBvi, &v4, AIB_PROTO_IPV4, 1, false},
      {"no table", nullptr, kBvi, &v4, AIB_PROTO_IPV4, 0, false},
  };
  for (const Case &c : cases) {
    aib_adj *a = aib_client_adj_tbl_lookup(c.table, c.ifh, c.key->data(), c.proto, c.flags);
    EXPECT_EQ(c.found, a != nullptr) << c.what;
    // A match must also be the right entry, so its own interface and protocol are compared with
    // those asked for.
    if (a != nullptr) {
      EXPECT_EQ(kBvi, a->ifh) << c.what;
      EXPECT_EQ(c.proto, a->protocol) << c.what;
    }
  }
  EXPECT_EQ(nullptr, aib_client_adj_tbl_lookup(t, kBvi, nullptr, AIB_PROTO_IPV4, 0));
  // Made only to leave known arguments for hostos_aib_last_lookup, which reports the most recent
  // lookup.
  ASSERT_NE(nullptr, aib_client_adj_tbl_lookup(t, kBvi, v4.data(), AIB_PROTO_IPV4, 0));
  // flags starts at 9 so that the zero expected below must have been written by the call.
  uint32_t ifh = 0, proto = 0, flags = 9;
  uint8_t key[AIB_KEY_LEN];
  ASSERT_EQ(0, hostos_aib_last_lookup(&ifh, key, &proto, &flags));
  EXPECT_EQ(kBvi, ifh);
  EXPECT_EQ(0, std::memcmp(key, v4.data(), AIB_KEY_LEN));
  EXPECT_EQ(AIB_PROTO_IPV4, proto);
  EXPECT_EQ(0u, flags);
  // Scripted for this interface and for one lookup; the second lookup below finds the entry again.
  ASSERT_EQ(0, hostos_aib_ctl_fail(HOSTOS_AIB_OP_LOOKUP, kBvi, EIO, 0, 1));
  EXPECT_EQ(nullptr, aib_client_adj_tbl_lookup(t, kBvi, v4.data(), AIB_PROTO_IPV4, 0));
  EXPECT_NE(nullptr, aib_client_adj_tbl_lookup(t, kBvi, v4.data(), AIB_PROTO_IPV4, 0));
}

TEST_F(AibStandIn, RemovedEntryIsIncompleteAndAnswersRemoved) {
  aib_shm_table *t = mapped();
  ASSERT_EQ(0, hostos_aib_adj_add(kBvi, AIB_PROTO_IPV4, kV4, 4, 0x77));
  const auto key = aib_key(kV4, 4);
  // This pointer is kept across the removal and the new seeding. The checks below depend on the
  // entry staying at its address instead of being freed.
  aib_adj *held = aib_client_adj_tbl_lookup(t, kBvi, key.data(), AIB_PROTO_IPV4, 0);
  ASSERT_NE(nullptr, held);
  EXPECT_EQ(0u, held->flags & AIB_ADJ_F_INCOMPLETE);
  ASSERT_EQ(0, hostos_aib_adj_remove(kBvi, AIB_PROTO_IPV4, kV4, 4));
  // The protocol is part of the identity, so the same bytes under IPv6 name no entry.
  EXPECT_EQ(ENOENT, hostos_aib_adj_remove(kBvi, AIB_PROTO_IPV6, kV4, 4));
  // Without flags a lookup passes over incomplete entries; AIB_LOOKUP_ANY_STATE in the next one
  // finds them.
  EXPECT_EQ(nullptr, aib_client_adj_tbl_lookup(t, kBvi, key.data(), AIB_PROTO_IPV4, 0));
  aib_adj *any = aib_client_adj_tbl_lookup(t, kBvi, key.data(), AIB_PROTO_IPV4, AIB_LOOKUP_ANY_STATE);
  ASSERT_EQ(held, any);
  EXPECT_EQ(AIB_ADJ_F_INCOMPLETE, any->flags & AIB_ADJ_F_INCOMPLETE);
  // A client that still holds a removed entry learns of it from the answer, both here and in the
  // injection query below.
  EXPECT_EQ(static_cast<int>(AIB_ENTRY_REMOVED), dnx_aib_upd_self_ppinfo_bport(0x51, held, 1));
  // Without this the injection query would answer EAGAIN and not AIB_ENTRY_REMOVED.
  ASSERT_EQ(0, dnx_aib_api_bundle_init(1));
  aib_intf_inj_info info{};
  EXPECT_EQ(static_cast<int>(AIB_ENTRY_REMOVED), dnx_aib_get_intf_inj_info(nullptr, 1, &info, held));
  // Seeding it again completes the same entry.
  ASSERT_EQ(0, hostos_aib_adj_add(kBvi, AIB_PROTO_IPV4, kV4, 4, 0x78));
  EXPECT_EQ(held, aib_client_adj_tbl_lookup(t, kBvi, key.data(), AIB_PROTO_IPV4, 0));
  EXPECT_EQ(0, dnx_aib_get_intf_inj_info(nullptr, 1, &info, held));
  // The second seeding also replaces the injection interface, 0x77 before and 0x78 now.
  EXPECT_EQ(0x78u, info.inject_ifh);
}

TEST_F(AibStandIn, BridgePortUpdateSetsDataAndAnswersNoChange) {
  aib_shm_table *t = mapped();
  ASSERT_EQ(0, hostos_aib_adj_add(kBvi, AIB_PROTO_IPV6, kV6, 16, 0));
  const auto key = aib_key(kV6, 16);
  aib_adj *a = aib_client_adj_tbl_lookup(t, kBvi, key.data(), AIB_PROTO_IPV6, 0);
  ASSERT_NE(nullptr, a);
  // The rows run in order against one entry, so want depends on the row before. The third keeps
  // port 0x1234 but drops the protection and still counts as a change, so both values are
  // compared. The fourth clears the port, and repeating it gives AIB_NO_CHANGE.
  struct Step {
    uint32_t bport;
    uint32_t prot;
    int want;
  } steps[] = {
      {0x1234, 1, 0},
      {0x1234, 1, static_cast<int>(AIB_NO_CHANGE)},
      {0x1234, 0, 0},
      {0, 0, 0},
      {0, 0, static_cast<int>(AIB_NO_CHANGE)},
      {0x5678, 1, 0},
  };
  for (const Step &s : steps) {
    EXPECT_EQ(s.want, dnx_aib_upd_self_ppinfo_bport(s.bport, a, s.prot)) << s.bport << "/" << s.prot;
    aib_adj copy{};
    // Reads the entry back through the control side, so that the stored state is checked and not
    // just the answer. After a no-change answer the values must still be those of the row.
    ASSERT_EQ(0, hostos_aib_adj_get(kBvi, AIB_PROTO_IPV6, kV6, 16, &copy, nullptr));
    EXPECT_EQ(s.bport, copy.bport_ifh);
    EXPECT_EQ(s.prot, copy.bport_protected);
  }
  EXPECT_EQ(EINVAL, dnx_aib_upd_self_ppinfo_bport(1, nullptr, 0));
  // A scripted answer changes nothing.
  ASSERT_EQ(0, hostos_aib_ctl_fail(HOSTOS_AIB_OP_UPD_BPORT, kBvi, static_cast<int>(AIB_ENTRY_REMOVED), 0, 1));
  EXPECT_EQ(static_cast<int>(AIB_ENTRY_REMOVED), dnx_aib_upd_self_ppinfo_bport(0x9, a, 0));
  // Port 0x9 from the scripted call was not stored; the last row's 0x5678 remains.
  EXPECT_EQ(0x5678u, a->bport_ifh);
  // Six rows, the call with a null entry and the scripted one make 8, so refused calls are counted
  // too.
  EXPECT_EQ(8u, hostos_aib_ctl_calls(HOSTOS_AIB_OP_UPD_BPORT));
}

TEST_F(AibStandIn, ForcedUpdateNeedsARegisteredClient) {
  ASSERT_EQ(0, hostos_aib_adj_add(kBvi, AIB_PROTO_IPV4, kV4, 4, 0));
  aib_force_upd_entry e{};
  e.ifh = kBvi;
  std::memcpy(e.addr, kV4, 4);
  e.len = 4;
  // Cleared first, so that the EINVAL read below can only come from this call.
  errno = 0;
  EXPECT_EQ(-1, aib_register(nullptr));
  EXPECT_EQ(EINVAL, errno);
  EXPECT_EQ(-1, aib_register(""));
  const int id = aib_register("dnx-l2fib");
  // Zero is a valid id; only negative values mean failure.
  ASSERT_GE(id, 0);
  EXPECT_EQ(id, hostos_aib_client_id("dnx-l2fib"));
  ASSERT_EQ(0, aib_adj_bulk_force_upd(id, 1, &e));
  uint32_t forced = 0;
  aib_adj copy{};
  ASSERT_EQ(0, hostos_aib_adj_get(kBvi, AIB_PROTO_IPV4, kV4, 4, &copy, &forced));
  // The entry keeps its own count of forced updates, next to the global log read below.
  EXPECT_EQ(1u, forced);
  ASSERT_EQ(1u, hostos_aib_forced_count());
  int who = -1;
  aib_force_upd_entry logged{};
  ASSERT_EQ(0, hostos_aib_forced_at(0, &who, &logged));
  EXPECT_EQ(id, who);
  // Compares the whole structure, which works because e was zeroed before its fields were set: the
  // unused address bytes match as well.
  EXPECT_EQ(0, std::memcmp(&e, &logged, sizeof e));
  // One update was logged, so index 1 is already past the end.
  EXPECT_EQ(ENOENT, hostos_aib_forced_at(1, &who, &logged));

  // The AIB restarts: the held id is refused until the client registers again, under a new id.
  hostos_aib_forget_clients();
  EXPECT_EQ(-1, hostos_aib_client_id("dnx-l2fib"));
  EXPECT_EQ(ENOENT, aib_adj_bulk_force_upd(id, 1, &e));
  const int again = aib_register("dnx-l2fib");
  ASSERT_GE(again, 0);
  EXPECT_NE(id, again);
  // Registering again does not bring the old id back to life; a client has to switch to the new
  // one.
  EXPECT_EQ(ENOENT, aib_adj_bulk_force_upd(id, 1, &e));
  EXPECT_EQ(0, aib_adj_bulk_force_upd(again, 1, &e));

  // Two altered copies of a good request: bad has a length past 16, gone names an interface
  // without an entry. The first is an invalid argument, the second is answered like a removed
  // entry.
  aib_force_upd_entry bad = e;
  bad.len = 17;
  aib_force_upd_entry gone = e;
  gone.ifh = kBvi + 1;
  EXPECT_EQ(EINVAL, aib_adj_bulk_force_upd(again, 0, &e));
  EXPECT_EQ(EINVAL, aib_adj_bulk_force_upd(again, 1, nullptr));
  EXPECT_EQ(EINVAL, aib_adj_bulk_force_upd(again, 1, &bad));
  EXPECT_EQ(static_cast<int>(AIB_ENTRY_REMOVED), aib_adj_bulk_force_upd(again, 1, &gone));
  ASSERT_EQ(0, hostos_aib_adj_remove(kBvi, AIB_PROTO_IPV4, kV4, 4));
  // The entry still exists but is incomplete since the removal, and that is answered in the same
  // way as one that was never there.
  EXPECT_EQ(static_cast<int>(AIB_ENTRY_REMOVED), aib_adj_bulk_force_upd(again, 1, &e));
  // Only the two accepted updates are logged, one under each id; the refused ones leave no trace.
  EXPECT_EQ(2u, hostos_aib_forced_count());

  // Keyed by client name, so the failure hits this client's next registration only.
  ASSERT_EQ(0, hostos_aib_ctl_fail(HOSTOS_AIB_OP_REGISTER, hostos_ctl_key_name("dnx-l2fib"), EAGAIN, 0, 1));
  errno = 0;
  EXPECT_EQ(-1, aib_register("dnx-l2fib"));
  EXPECT_EQ(EAGAIN, errno);
  // A failed registration leaves the id from the earlier one in force.
  EXPECT_EQ(again, hostos_aib_client_id("dnx-l2fib"));
  // Ids are never handed out twice, not even across a reset.
  hostos_ctl_reset_all();
  EXPECT_EQ(-1, hostos_aib_client_id("dnx-l2fib"));
  const int after = aib_register("dnx-l2fib");
  // Strictly greater, not just different: the id counter carries on although the reset has dropped
  // the client and the log.
  EXPECT_GT(after, again);
  EXPECT_EQ(0u, hostos_aib_forced_count());
}

TEST_F(AibStandIn, IpAddressRecordByFamily) {
  struct Case {
    uint32_t family;
    int want;
    uint32_t len;
  } cases[] = {{AIB_AF_INET, 0, 4}, {AIB_AF_INET6, 0, 16}, {0, EINVAL, 0}, {6, EINVAL, 0}};
  for (const Case &c : cases) {
    aib_ip_addr ip;
    // Filled with 0xee so that the zeros expected behind a short address must have been written by
    // the call.
    std::memset(&ip, 0xee, sizeof ip);
    // kV6 serves as the source for both families. The IPv4 row takes just its first 4 bytes, and
    // the bytes from 4 up to AIB_ADDR_MAX must then be zero.
    EXPECT_EQ(c.want, ip_addr_set(&ip, c.family, kV6)) << c.family;
    if (c.want != 0) continue;
    EXPECT_EQ(c.family, ip.family);
    EXPECT_EQ(c.len, ip.len);
    EXPECT_EQ(0, std::memcmp(ip.addr, kV6, c.len));
    for (uint32_t i = c.len; i < AIB_ADDR_MAX; i++) EXPECT_EQ(0, ip.addr[i]) << i;
  }
  aib_ip_addr ip{};
  EXPECT_EQ(EINVAL, ip_addr_set(nullptr, AIB_AF_INET, kV4));
  EXPECT_EQ(EINVAL, ip_addr_set(&ip, AIB_AF_INET, nullptr));
}

TEST_F(AibStandIn, InjectionInfoOfAnAdjacency) {
  constexpr uint32_t kAc = 0x3100;
  // A layer 2 adjacency has no address: it is seeded with null and length 0, and the all-zero key
  // below matches it because its length byte is 0 too.
  ASSERT_EQ(0, hostos_aib_adj_add(kAc, AIB_PROTO_L2, nullptr, 0, 0x4400));
  ASSERT_EQ(0, dnx_aib_api_bundle_init(1));
  aib_shm_table *t = aib_get_shm_table(AIB_TABLE_BUNDLE);
  ASSERT_NE(nullptr, t);
  const std::vector<uint8_t> empty(AIB_KEY_LEN, 0);
  aib_adj *a = aib_client_adj_tbl_lookup(t, kAc, empty.data(), AIB_PROTO_L2, AIB_LOOKUP_ANY_STATE);
  ASSERT_NE(nullptr, a);
  aib_intf_inj_info info{};
  int ctx = 0;
  ASSERT_EQ(0, dnx_aib_get_intf_inj_info(&ctx, 1, &info, a));
  // The two results differ in origin: inject_ifh is the value given when seeding, adj_ifh the
  // interface of the entry itself.
  EXPECT_EQ(0x4400u, info.inject_ifh);
  EXPECT_EQ(kAc, info.adj_ifh);
  EXPECT_EQ(EINVAL, dnx_aib_get_intf_inj_info(&ctx, 2, &info, a));
  EXPECT_EQ(EINVAL, dnx_aib_get_intf_inj_info(&ctx, 1, nullptr, a));
  EXPECT_EQ(EINVAL, dnx_aib_get_intf_inj_info(&ctx, 1, &info, nullptr));
  // An entry object that is not from the store gets the same answer as a removed one, not EINVAL.
  aib_adj stranger{};
  EXPECT_EQ(static_cast<int>(AIB_ENTRY_REMOVED), dnx_aib_get_intf_inj_info(&ctx, 1, &info, &stranger));
  ASSERT_EQ(0, hostos_aib_ctl_fail(HOSTOS_AIB_OP_GET_INJ_INFO, HOSTOS_CTL_ANY, EIO, 0, 1));
  EXPECT_EQ(EIO, dnx_aib_get_intf_inj_info(&ctx, 1, &info, a));
  ASSERT_EQ(0, hostos_aib_ctl_fail(HOSTOS_AIB_OP_BUNDLE_INIT, HOSTOS_CTL_ANY, EIO, 0, 1));
  EXPECT_EQ(EIO, dnx_aib_api_bundle_init(1));
  // Before the bundle library is initialised there is no answer to give.
  hostos_ctl_reset_all();
  // The reset has taken the entry and the tables with it, so both are set up again. The client
  // table is used because the bundle table would need the very initialisation that has to be
  // absent here.
  ASSERT_EQ(0, hostos_aib_adj_add(kAc, AIB_PROTO_L2, nullptr, 0, 0x4400));
  ASSERT_EQ(0, aib_map_table(AIB_TABLE_CLIENT));
  a = aib_client_adj_tbl_lookup(aib_get_shm_table(AIB_TABLE_CLIENT), kAc, empty.data(), AIB_PROTO_L2, 0);
  ASSERT_NE(nullptr, a);
  // Entry and arguments are good, so EAGAIN comes from the absent initialisation alone.
  EXPECT_EQ(EAGAIN, dnx_aib_get_intf_inj_info(&ctx, 1, &info, a));
}

}  // namespace
