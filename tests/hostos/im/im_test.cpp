// The interface-manager stand-in: one table answering the database calls, per-kind visibility, failure
// injection and what it hands out.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "hostos/evm/evm.h"
#include "hostos/im/im.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos_test.h"

namespace {

// Holds no connection of its own: a test binds what it needs and the reset drops whatever is left.
// The static helpers build a table row and read one type through the bulk call.
class Im : public lctest::HostosTest {
 protected:
  void SetUp() override {
    HostosTest::SetUp();
    hostos_im_ctl_reset();
  }
  void TearDown() override {
    hostos_im_ctl_reset();
    HostosTest::TearDown();
  }
  // Rows are visible on every database kind unless a test passes a narrower dbs mask, as the
  // visibility tests do with HOSTOS_IM_DB_8.
  static hostos_im_intf intf(uint32_t ifh, const char *name, uint16_t type, uint32_t parent = 0,
                             uint32_t dbs = HOSTOS_IM_DB_ALL) {
    hostos_im_intf i{};
    i.ifh = ifh;
    std::strncpy(i.name, name, sizeof i.name - 1);
    i.im_type = type;
    i.parent = parent;
    i.dbs = dbs;
    return i;
  }
  // Takes the connection through the record's out pointer and leaves the third argument null. A
  // failed bind marks the test as failed and returns null.
  imc_conn *bind(uint32_t kind) {
    imc_conn *c = nullptr;
    const imc_db_bind_info info{IMC_DB_SELECTOR, &c};
    EXPECT_EQ(0, imc_db_bind(&info, kind, nullptr));
    return c;
  }
  // Asks the bulk call about one handle. The answer starts as 0xeeee, so a type of 0 means that
  // the call wrote it. Pass rc to see the call's own result; otherwise it is dropped.
  static uint16_t type(imc_conn *c, uint32_t ifh, int *rc = nullptr) {
    uint16_t t = 0xeeee;
    uint32_t scratch = 0;
    const imc_ifh_key key{&ifh};
    imc_type_result res{&scratch, &t};
    const int r = imc_interface_get_type(c, 1, &key, 0, &res);
    if (rc != nullptr) *rc = r;
    return t;
  }
};

// Tries a wrong selector, a wrong kind and a null record before the one good bind, so the counters
// can show what they include.
TEST_F(Im, BindCountsAndRefusesBadRecords) {
  imc_conn *out = nullptr;
  const imc_db_bind_info wrong{7, &out};
  EXPECT_EQ(IMC_ERR_BAD_ARG, imc_db_bind(&wrong, IMC_DB_KIND_4, nullptr));
  const imc_db_bind_info right{IMC_DB_SELECTOR, &out};
  EXPECT_EQ(IMC_ERR_BAD_ARG, imc_db_bind(&right, 5, nullptr));
  EXPECT_EQ(IMC_ERR_BAD_ARG, imc_db_bind(nullptr, IMC_DB_KIND_4, &out));
  imc_conn *also = nullptr;
  // The connection can be returned in two places at once, through the record and through the third
  // argument; both then hold the same pointer, and it counts as one live connection.
  ASSERT_EQ(0, imc_db_bind(&right, IMC_DB_KIND_8, &also));
  EXPECT_EQ(out, also);
  EXPECT_EQ(1u, hostos_im_binds(IMC_DB_KIND_8));
  EXPECT_EQ(0u, hostos_im_binds(IMC_DB_KIND_4));
  EXPECT_EQ(1u, hostos_im_live_connections());
  EXPECT_EQ(0, imc_db_unbind(out, 0));
  EXPECT_EQ(0u, hostos_im_live_connections());
  // The pointer value is only looked up, and since it is no longer on the list of live
  // connections, the second unbind is refused.
  EXPECT_EQ(IMC_ERR_NOT_BOUND, imc_db_unbind(out, 0));
  // The three refused binds and the good one make 4 calls, while the per-kind bind counts above
  // hold successes only.
  EXPECT_EQ(4u, hostos_im_ctl_calls(HOSTOS_IM_CALL_DB_BIND));
}

TEST_F(Im, TypesParentsAndVisibilityPerKind) {
  const auto port = intf(0x100, "HundredGigE0_2_0_7", HOSTOS_IM_TYPE_BUNDLE);
  ASSERT_EQ(0, hostos_im_add(&port));
  const auto sub = intf(0x101, "HundredGigE0_2_0_7.5", HOSTOS_IM_TYPE_SUBINTF, 0x100);
  ASSERT_EQ(0, hostos_im_add(&sub));
  const auto only8 = intf(0x200, "x", 30, 0, HOSTOS_IM_DB_8);
  ASSERT_EQ(0, hostos_im_add(&only8));
  imc_conn *c4 = bind(IMC_DB_KIND_4), *c8 = bind(IMC_DB_KIND_8);
  EXPECT_EQ(HOSTOS_IM_TYPE_BUNDLE, type(c4, 0x100));
  // The bulk call answers type 0 for a handle it cannot show, whether hidden from this kind or in
  // no table at all. The single-handle query reports IMC_ERR_ABSENT instead.
  EXPECT_EQ(0, type(c4, 0x200));  // not visible on kind 4
  EXPECT_EQ(30, type(c8, 0x200));
  EXPECT_EQ(0, type(c4, 0x999));  // unknown anywhere
  uint32_t ifh = 0x101, parent = 0, scratch = 0;
  imc_ifh_key key{&ifh};
  imc_parent_result res{&scratch, &parent};
  EXPECT_EQ(0, imc_control_parent_interface_lookup(c4, 1, &key, 2, &res));
  EXPECT_EQ(0x100u, parent);
  ifh = 0x100;
  // The row exists but has no parent, which is reported as absent and not as parent 0.
  EXPECT_EQ(IMC_ERR_ABSENT, imc_control_parent_interface_lookup(c4, 1, &key, 2, &res));
  // A released connection is refused.
  EXPECT_EQ(0, imc_db_unbind(c4, 0));
  int rc = 0;
  // Only the result code counts here, so the returned type is ignored.
  type(c4, 0x100, &rc);
  EXPECT_EQ(IMC_ERR_NOT_BOUND, rc);
}

TEST_F(Im, ParentAttributeLookupWalksUpAndStopsAtLoops) {
  // Handles 0x10 and 0x11 name each other as parent, and 0x12 sits under 0x11. A row may name a
  // parent that is not in the table yet, as the first add does.
  auto a = intf(0x10, "a", 28, 0x11), b = intf(0x11, "b", 30, 0x10), c = intf(0x12, "c", 25, 0x11);
  ASSERT_EQ(0, hostos_im_add(&a));
  ASSERT_EQ(0, hostos_im_add(&b));
  ASSERT_EQ(0, hostos_im_add(&c));
  imc_conn *conn = bind(IMC_DB_KIND_4);
  uint8_t buf[4] = {};
  imc_attr_lookup req{0x12, HOSTOS_IM_ATTR_ETM, buf, sizeof buf, nullptr, 0};
  // Nobody on the way has it, and a and b are each other's parents: no value, no hang.
  EXPECT_EQ(0, imc_control_parent_attr_lookup(conn, 6, &req));
  EXPECT_EQ(nullptr, req.value);
  const uint8_t v[6] = {1, 2, 3, 4, 5, 6};
  // Now the walk from 0x12 through 0x11 to 0x10 finds a value two levels up.
  ASSERT_EQ(0, hostos_im_set_attr(0x10, HOSTOS_IM_ATTR_ETM, v, sizeof v));
  EXPECT_EQ(0, imc_control_parent_attr_lookup(conn, 6, &req));
  ASSERT_EQ(buf, req.value);
  // The 6-byte value is cut to the 4-byte buffer, and value_len gives the copied length, not the
  // stored one; buf[3] is the fourth byte, 4.
  EXPECT_EQ(4u, req.value_len);  // cut to the buffer
  EXPECT_EQ(4, buf[3]);
}

TEST_F(Im, AttributeQueryEntriesAndStraightValues) {
  auto p = intf(0x10, "p", 28), q = intf(0x11, "q", 28);
  p.pic_node = 0x0102;
  ASSERT_EQ(0, hostos_im_add(&p));
  ASSERT_EQ(0, hostos_im_add(&q));
  ASSERT_EQ(0, hostos_im_set_pic(0x10, 0xa000000000000001ull));
  ASSERT_EQ(0, hostos_im_set_bandwidth(0x10, 100000000ull));
  imc_conn *conn = bind(IMC_DB_KIND_4);
  const uint32_t ifhs[2] = {0x10, 0x11};
  imc_attr_entry entries[2];
  // Starts at 7, which is neither success nor the expected error, so both statuses must really be
  // written.
  int32_t st[2] = {7, 7};
  const imc_attr_req req{ifhs, HOSTOS_IM_ATTR_PIC, 0};
  imc_attr_result res{entries, st, 0};
  // The call as a whole succeeds although 0x11 has no PIC; a handle without the value shows only
  // in its own status.
  ASSERT_EQ(0, imc_attr_query(conn, 2, &req, 1, &res));
  EXPECT_EQ(0, st[0]);
  EXPECT_EQ(IMC_ERR_ABSENT, st[1]);
  uint32_t node = 0;
  imc_pic_desc d{};
  ASSERT_EQ(0, imc_pic_get_node(&entries[0], 0, &node, &d));
  ASSERT_TRUE(d.present);
  EXPECT_EQ(0xa000000000000001ull, *d.pic);
  EXPECT_EQ(0x0102u, node);
  // The absent entry passes its state on: asking it for a PIC gives the same IMC_ERR_ABSENT, and
  // its block is null, so only entry 0 has something to give back.
  EXPECT_EQ(IMC_ERR_ABSENT, imc_pic_get_node(&entries[1], 0, &node, &d));
  EXPECT_EQ(nullptr, entries[1].block);
  imc_attr_value_free(entries[0].block);
  // Flag 0: the value straight into the caller's buffer; both bandwidth attributes carry it.
  uint64_t bw = 0;
  const imc_attr_req bwreq{ifhs, HOSTOS_IM_ATTR_BW, 0};
  // In this form the result's first field is the destination buffer and the last one its size,
  // where the entry form passes an array and 0.
  imc_attr_result bwres{&bw, nullptr, sizeof bw};
  ASSERT_EQ(0, imc_attr_query(conn, 1, &bwreq, 0, &bwres));
  EXPECT_EQ(100000000ull, bw);
  uint32_t kbps = 0;
  // The return value is the number of bytes copied, here the 4 of the 32-bit attribute.
  EXPECT_EQ(4, hostos_im_get_attr(0x10, HOSTOS_IM_ATTR_BW_KBPS, &kbps, sizeof kbps));
  EXPECT_EQ(100000000u, kbps);
  const imc_attr_req absent{&ifhs[1], HOSTOS_IM_ATTR_BW, 0};
  // With a single flat value there is no entry to carry a status, so the absence becomes the
  // result of the call.
  EXPECT_EQ(IMC_ERR_ABSENT, imc_attr_query(conn, 1, &absent, 0, &bwres));
  // Bandwidth beyond 32 bits saturates the notified attribute.
  ASSERT_EQ(0, hostos_im_set_bandwidth(0x11, 1ull << 40));
  EXPECT_EQ(4, hostos_im_get_attr(0x11, HOSTOS_IM_ATTR_BW_KBPS, &kbps, sizeof kbps));
  EXPECT_EQ(UINT32_MAX, kbps);
}

TEST_F(Im, FailuresPerCallAndPerKey) {
  auto p = intf(0x10, "p", 28), q = intf(0x11, "q", 28);
  p.has_cid = q.has_cid = 1;
  p.cid = 0x305;
  ASSERT_EQ(0, hostos_im_add(&p));
  ASSERT_EQ(0, hostos_im_add(&q));
  ASSERT_EQ(0, hostos_im_set_pic(0x10, 1));
  ASSERT_EQ(0, hostos_im_set_pic(0x11, 2));
  uint32_t cid = 0;
  // The last argument is how often the failure strikes. It is counted down by calls for 0x10 only,
  // so the call for 0x11 in between uses none of the two.
  ASSERT_EQ(0, hostos_im_ctl_fail(HOSTOS_IM_CALL_TO_CID, 0x10, 0x1234, 0, 2));
  EXPECT_EQ(0x1234, imc_ifhandle_to_cid(0x10, &cid));
  EXPECT_EQ(0, imc_ifhandle_to_cid(0x11, &cid));  // another key is untouched
  EXPECT_EQ(0x1234, imc_ifhandle_to_cid(0x10, &cid));
  EXPECT_EQ(0, imc_ifhandle_to_cid(0x10, &cid));  // used up
  EXPECT_EQ(0x305u, cid);
  EXPECT_EQ(IMC_ERR_ABSENT, imc_ifhandle_to_cid(0x77, &cid));
  // One handle of a multi-handle PIC query fails alone.
  imc_conn *conn = bind(IMC_DB_KIND_4);
  // A count of -1 does not run out, so this failure is still in place when the failure for any
  // handle is added below.
  ASSERT_EQ(0, hostos_im_ctl_fail(HOSTOS_IM_CALL_ATTR_QUERY, 0x11, 0x99, 0, -1));
  const uint32_t ifhs[2] = {0x10, 0x11};
  imc_attr_entry entries[2];
  int32_t st[2] = {};
  const imc_attr_req req{ifhs, HOSTOS_IM_ATTR_PIC, 0};
  imc_attr_result res{entries, st, 0};
  ASSERT_EQ(0, imc_attr_query(conn, 2, &req, 1, &res));
  EXPECT_EQ(0, st[0]);
  EXPECT_EQ(0x99, st[1]);
  imc_attr_value_free(entries[0].block);
  // Any key: the whole query.
  ASSERT_EQ(0, hostos_im_ctl_fail(HOSTOS_IM_CALL_ATTR_QUERY, HOSTOS_CTL_ANY, 0x98, 0, 1));
  EXPECT_EQ(0x98, imc_attr_query(conn, 2, &req, 1, &res));
  // Code 0 with count 0 clears. The next query shows that the entry for 0x11 went as well, since
  // st[1] is 0 again.
  hostos_im_ctl_fail(HOSTOS_IM_CALL_ATTR_QUERY, HOSTOS_CTL_ANY, 0, 0, 0);  // clears every key of the call
  ASSERT_EQ(0, imc_attr_query(conn, 2, &req, 1, &res));
  EXPECT_EQ(0, st[1]);
  imc_attr_value_free(entries[0].block);
  imc_attr_value_free(entries[1].block);
  // HOSTOS_IM_CALL_COUNT_ is past the last valid call. The line after it asks for one failure with
  // code 0, which is refused because 0 would mean success.
  EXPECT_EQ(EINVAL, hostos_im_ctl_fail(HOSTOS_IM_CALL_COUNT_, 0, 1, 0, 1));
  EXPECT_EQ(EINVAL, hostos_im_ctl_fail(HOSTOS_IM_CALL_TO_CID, 0, 0, 0, 1));
}

TEST_F(Im, FormatNameAndTableHousekeeping) {
  imc_ifh_format f{};
  ASSERT_EQ(0, imc_ifhandle_get_format(&f));
  EXPECT_EQ(24, f.rack_shift);
  // The numbers come as width and shift. In `wide`, 8 bits at shift 30 would reach bit 38 of a
  // 32-bit handle; in `good`, 4 bits at 28, 8 at 20 and 4 at 16 fit without overlap. `bad` starts
  // with a width of 0.
  const imc_ifh_format bad{0, 0, 8, 16, 4, 12}, wide{8, 30, 8, 16, 4, 12}, good{4, 28, 8, 20, 4, 16};
  EXPECT_EQ(EINVAL, hostos_im_set_format(&bad));
  EXPECT_EQ(EINVAL, hostos_im_set_format(&wide));
  ASSERT_EQ(0, hostos_im_set_format(&good));
  ASSERT_EQ(0, imc_ifhandle_get_format(&f));
  EXPECT_EQ(28, f.rack_shift);
  auto b = intf(0x20, "Bundle-Ether5", HOSTOS_IM_TYPE_BUNDLE), m1 = intf(0x21, "m1", 28), m2 = intf(0x22, "m2", 28);
  ASSERT_EQ(0, hostos_im_add(&b));
  ASSERT_EQ(0, hostos_im_add(&m1));
  ASSERT_EQ(0, hostos_im_add(&m2));
  const auto zero = intf(0, "z", 1);
  // Handle 0 is refused as a row, which lets other answers use 0 for "none".
  EXPECT_EQ(EINVAL, hostos_im_add(&zero));
  ASSERT_EQ(0, hostos_im_bundle_add_member(0x20, 0x21, 3));
  ASSERT_EQ(0, hostos_im_bundle_add_member(0x20, 0x22, 1));
  ASSERT_EQ(0, hostos_im_bundle_add_member(0x20, 0x22, 3));  // state update, not a second entry
  EXPECT_EQ(ENOENT, hostos_im_bundle_add_member(0x20, 0x55, 3));
  uint32_t members[4] = {};
  uint8_t states[4] = {};
  // Members come back in the order they were added, so 0x22 is at index 1 and keeps that place
  // when its state goes from 1 to 3.
  ASSERT_EQ(2, hostos_im_bundle_members(0x20, members, states, 4));
  EXPECT_EQ(0x22u, members[1]);
  EXPECT_EQ(3, states[1]);
  // Removing a member interface takes it out of its bundle.
  ASSERT_EQ(0, hostos_im_remove(0x21));
  EXPECT_EQ(1, hostos_im_bundle_members(0x20, members, states, 4));
  imc_conn *conn = bind(IMC_DB_KIND_8);
  char name[IMC_IFNAME_SIZE];
  ASSERT_EQ(0, imc_s_interface_name(conn, 0x20, 0, name));
  EXPECT_STREQ("Bundle-Ether5", name);
  EXPECT_EQ(IMC_ERR_ABSENT, imc_s_interface_name(conn, 0x21, 0, name));
  // The bundle and m2 are left; m1 was removed and the row with handle 0 was never accepted.
  EXPECT_EQ(2u, hostos_im_count());
  // The reset also drops the connection bound above, so conn must not be used after this line.
  hostos_im_ctl_reset();
  EXPECT_EQ(0u, hostos_im_count());
  EXPECT_EQ(0u, hostos_im_live_connections());
  EXPECT_EQ(0u, hostos_im_ctl_calls(HOSTOS_IM_CALL_IFNAME));
}

// A name is a type word followed by rack, slot, instance and port, with an optional fifth number,
// separated by underscores or slashes. A name without any location parses too and yields -1
// throughout.
TEST_F(Im, InterfaceNamesParseIntoLocationAndSubPort) {
  struct Case {
    const char *name;
    int rc;
    // The zeros only fill the rows that expect an error; those rows leave the loop before the
    // numbers are compared.
    int32_t rack = 0, slot = 0, inst = 0, port = 0, sub = 0;
  } cases[] = {
      {"Optics0_3_0_5", 0, 0, 3, 0, 5, -1},
      {"Optics0/1/2/103/3", 0, 0, 1, 2, 103, 3},
      {"Null0", 0, -1, -1, -1, -1, -1},  // virtual: no location
      {"Optics0_3_0", IMC_ERR_BAD_ARG},
      {"Optics0_3_0_5_1_2", IMC_ERR_BAD_ARG},
      {"Optics0_3_0_", IMC_ERR_BAD_ARG},
      {"Optics0_3_x_5", IMC_ERR_BAD_ARG},
      {"0_3_0_5", IMC_ERR_BAD_ARG},
      {"Optics99999_0_0_0", IMC_ERR_BAD_ARG},
      {"", IMC_ERR_BAD_ARG},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    imc_ifname_parsed p{};
    ASSERT_EQ(c.rc, imc_ifname_parse(c.name, 0, &p));
    // After a refusal the contents of p are not checked, so this test says nothing about what a
    // failed parse leaves there.
    if (c.rc != 0) continue;
    EXPECT_EQ(c.rack, p.rack);
    EXPECT_EQ(c.slot, p.slot);
    EXPECT_EQ(c.inst, p.instance);
    EXPECT_EQ(c.port, p.port);
    EXPECT_EQ(c.sub, p.subport);
  }
  // Well formed up to the last number but longer than a name may be, so it is the length or the
  // huge number, not the shape, that is refused.
  const std::string long_name = "Optics0_0_0_" + std::string(IMC_IFNAME_SIZE, '1');
  imc_ifname_parsed p{};
  EXPECT_EQ(IMC_ERR_BAD_ARG, imc_ifname_parse(long_name.c_str(), 0, &p));
  EXPECT_EQ(IMC_ERR_BAD_ARG, imc_ifname_parse(nullptr, 0, &p));
}

// The whole table for a control-server connection, and names by handle; a database connection or an unbound one
// is refused, and a refused or failed call hands nothing out.
TEST_F(Im, ListAllAndNamesByHandle) {
  imc_conn *server = nullptr;
  const imc_server_bind_info info{IMC_SERVER_SELECTOR_OWNER, 0};
  ASSERT_EQ(0, imc_control_server_bind(&info, IMC_BIND_TYPE_LOCAL, &server));
  imc_intf_list *list = nullptr;
  ASSERT_EQ(0, imc_interface_list_all(server, 0xffff, 0x300, &list));
  ASSERT_NE(nullptr, list);
  // An empty table still hands out a list, with count 0, and the caller has to free it like any
  // other.
  EXPECT_EQ(0u, list->count) << "an empty table";
  free(list);

  for (const hostos_im_intf &i : {intf(0x30, "Null0", 1), intf(0x10, "HundredGigE0_3_0_1", 2),
                                  intf(0x20, "Bundle-Ether7", HOSTOS_IM_TYPE_BUNDLE)})
    ASSERT_EQ(0, hostos_im_add(&i));
  ASSERT_EQ(0, imc_interface_list_all(server, 0xffff, 0x300, &list));
  ASSERT_EQ(3u, list->count);
  // The rows went in as 0x30, 0x10, 0x20 and come back in ascending handle order.
  EXPECT_EQ(0x10u, list->handles[0]);
  EXPECT_EQ(0x20u, list->handles[1]);
  EXPECT_EQ(0x30u, list->handles[2]);
  free(list);
  EXPECT_STREQ("Bundle-Ether7", interface_name(0x20, 1));
  EXPECT_EQ(nullptr, interface_name(0x99, 1));

  imc_intf_list *none = nullptr;
  imc_conn *db = bind(4);
  // The connection is live but comes from a database bind, and for this call that counts as not
  // bound.
  EXPECT_EQ(IMC_ERR_NOT_BOUND, imc_interface_list_all(db, 0xffff, 0x300, &none));
  EXPECT_EQ(IMC_ERR_BAD_ARG, imc_interface_list_all(server, 0xffff, 0x300, nullptr));
  ASSERT_EQ(0, hostos_im_ctl_fail(HOSTOS_IM_CALL_LIST_ALL, HOSTOS_CTL_ANY, IMC_ERR_NO_MEMORY, 0, 1));
  EXPECT_EQ(IMC_ERR_NO_MEMORY, imc_interface_list_all(server, 0xffff, 0x300, &none));
  ASSERT_EQ(0, hostos_im_ctl_fail(HOSTOS_IM_CALL_INTERFACE_NAME, 0x10, IMC_ERR_ABSENT, 0, 1));
  // interface_name returns only a pointer, so an injected failure looks the same as an unknown
  // handle. The failure is set for one call, and the next one answers again.
  EXPECT_EQ(nullptr, interface_name(0x10, 1));
  EXPECT_STREQ("HundredGigE0_3_0_1", interface_name(0x10, 1));
  ASSERT_EQ(0, imc_control_server_unbind(&server, 0));
  EXPECT_EQ(IMC_ERR_NOT_BOUND, imc_interface_list_all(server, 0xffff, 0x300, &none));
  // `none` was passed to the refused, failed and unbound calls alike and is still null, so there
  // is nothing to free.
  EXPECT_EQ(nullptr, none);
}

}  // namespace

namespace {

// Single attribute reads: the plain space (group 0) and a group of its own, cut and padded to the asked size.
TEST_F(Im, SingleAttributeQueryByGroup) {
  const hostos_im_intf sub = intf(0x41, "HundredGigE0_3_0_1.100", 3);
  ASSERT_EQ(0, hostos_im_add(&sub));
  const uint32_t mtu = 9000, l2 = 1;
  ASSERT_EQ(0, hostos_im_set_attr(0x41, 2, &mtu, 4));
  // Attribute 58 is stored in group 30 only. The rows below ask for it in group 0, and for
  // attribute 2 in group 30, to show that the two spaces do not mix.
  ASSERT_EQ(0, hostos_im_set_group_attr(0x41, 30, 58, &l2, 4));
  uint8_t bvi[32] = {};
  bvi[4] = 7;
  bvi[28] = 9;
  ASSERT_EQ(0, hostos_im_set_attr(0x41, 4133, bvi, sizeof bvi));
  imc_conn *c = bind(4);

  struct Row {
    uint32_t group, attr, size;
    int rc;
    uint64_t want;  // the 8 bytes after the call
  };
  // The buffer starts with all bits set, so the expected value shows which bytes were written.
  // 9000 is 0x2328: size 4 leaves the upper half as ones, size 8 clears it with padding, and size
  // 1 writes only the 0x28. An absent attribute leaves all 8 bytes alone.
  const Row rows[] = {
      {0, 2, 4, 0, 0xffffffff00002328ull},  // the MTU; nothing past the 4 bytes
      {30, 58, 4, 0, 0xffffffff00000001ull},  // the L2 flag of group 30
      {0, 58, 4, IMC_ERR_ABSENT, ~0ull},  // the same id in the plain space is another attribute
      {30, 2, 4, IMC_ERR_ABSENT, ~0ull},
      {0, 2, 8, 0, 9000},                // padded with zeros
      {0, 2, 1, 0, 0xffffffffffffff28ull},  // cut to one byte: 9000 & 0xff, the rest untouched
  };
  for (const Row &r : rows) {
    uint64_t v = ~0ull;
    EXPECT_EQ(r.rc, imc_s_attr_query(c, 0x41, r.group, r.attr, 1, r.size, &v)) << r.group << "/" << r.attr;
    EXPECT_EQ(r.want, v) << r.group << "/" << r.attr << " size " << r.size;
  }
  // A 32-byte value read at its full size comes back unchanged, with neither cut nor padding.
  uint8_t got[32] = {};
  ASSERT_EQ(0, imc_s_attr_query(c, 0x41, 0, 4133, 1, sizeof got, got));
  EXPECT_EQ(0, std::memcmp(bvi, got, sizeof got));

  uint32_t v = 0;
  EXPECT_EQ(IMC_ERR_ABSENT, imc_s_attr_query(c, 0x99, 0, 2, 1, 4, &v));
  EXPECT_EQ(IMC_ERR_BAD_ARG, imc_s_attr_query(c, 0x41, 0, 2, 1, 4, nullptr));
  EXPECT_EQ(IMC_ERR_BAD_ARG, imc_s_attr_query(c, 0x41, 0, 2, 0, 4, &v));
  EXPECT_EQ(IMC_ERR_NOT_BOUND, imc_s_attr_query(nullptr, 0x41, 0, 2, 1, 4, &v));
  ASSERT_EQ(0, hostos_im_ctl_fail(HOSTOS_IM_CALL_S_ATTR_QUERY, 0x41, IMC_ERR_NO_MEMORY, 0, 1));
  EXPECT_EQ(IMC_ERR_NO_MEMORY, imc_s_attr_query(c, 0x41, 0, 2, 1, 4, &v));
  // An empty value is refused for a row that exists; the next line has a good value but no row.
  EXPECT_EQ(EINVAL, hostos_im_set_group_attr(0x41, 30, 58, &l2, 0));
  EXPECT_EQ(ENOENT, hostos_im_set_group_attr(0x99, 30, 58, &l2, 4));
}

// Answer bytes a test chooses stand in for the table's value in each attribute query, by handle and attribute,
// whatever their length; without one, or once used up or cleared, the table answers.
TEST_F(Im, ChosenAnswerBytesStandInForTheTablesValue) {
  auto p = intf(0x10, "p", 28);
  p.pic_node = 0x0102;
  ASSERT_EQ(0, hostos_im_add(&p));
  const uint32_t mtu = 9000;
  ASSERT_EQ(0, hostos_im_set_attr(0x10, HOSTOS_IM_ATTR_MTU, &mtu, 4));
  imc_conn *c = bind(IMC_DB_KIND_4);
  std::vector<uint8_t> big(HOSTOS_IM_ANSWER_MAX);
  // A repeating pattern rather than one constant byte, so a shifted or cut copy would not compare
  // equal.
  for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<uint8_t>(i * 7);
  const uint8_t two[2] = {0xab, 0xcd};

  // The block of a flag-1 entry holds exactly the chosen bytes: none, short, or longer than the table allows.
  const uint32_t ifhs[2] = {0x10, 0x77};  // a row and a handle the table does not hold
  const struct {
    const uint8_t *bytes;
    size_t len;
  } values[] = {{nullptr, 0}, {two, sizeof two}, {big.data(), big.size()}};
  for (const auto &v : values) {
    // Set for any handle until cleared. The next round replaces it, because it names the same
    // call, handle and attribute.
    ASSERT_EQ(0, hostos_im_ctl_answer(HOSTOS_IM_CALL_ATTR_QUERY, HOSTOS_CTL_ANY, HOSTOS_IM_ATTR_MTU, v.bytes, v.len,
                                      HOSTOS_CTL_UNTIL_CLEARED));
    imc_attr_entry e[2];
    int32_t st[2] = {7, 7};
    const imc_attr_req req{ifhs, HOSTOS_IM_ATTR_MTU, 0};
    imc_attr_result res{e, st, 0};
    ASSERT_EQ(0, imc_attr_query(c, 2, &req, 1, &res)) << v.len;
    for (int i = 0; i < 2; i++) {
      // Both handles succeed, 0x77 included, although it has no row: the chosen answer is used
      // before the table is asked.
      EXPECT_EQ(0, st[i]) << v.len;
      uint64_t len = 99;
      const void *got = imc_attr_entry_value(&e[i], &len);
      // Even a chosen value of no bytes has a non-null pointer with length 0, which keeps an empty
      // value apart from an absent one.
      ASSERT_NE(nullptr, got);
      ASSERT_EQ(v.len, len);
      if (v.len > 0) {
        EXPECT_EQ(0, std::memcmp(v.bytes, got, v.len));
      }
      imc_attr_value_free(e[i].block);
    }
    // Only the value bytes are replaced. The node still comes from the row, and a handle without a
    // row has node 0.
    EXPECT_EQ(0x0102u, e[0].node);
    EXPECT_EQ(0u, e[1].node);
  }
  EXPECT_EQ(0u, hostos_im_attr_values_held());

  // The exact handle before any handle, the exact attribute before any; the other queries cut or pad as they do
  // with the table's value.
  const uint8_t one[1] = {0x5a}, five[5] = {1, 2, 3, 4, 5};
  // Three answers now overlap for handle 0x10. Attribute 58 takes `one`, its other attributes take
  // `two`, and the remaining handles take `five`.
  ASSERT_EQ(0, hostos_im_ctl_answer(HOSTOS_IM_CALL_S_ATTR_QUERY, HOSTOS_CTL_ANY, HOSTOS_IM_ANY_ATTR, five, 5, -1));
  ASSERT_EQ(0, hostos_im_ctl_answer(HOSTOS_IM_CALL_S_ATTR_QUERY, 0x10, HOSTOS_IM_ANY_ATTR, two, 2, -1));
  ASSERT_EQ(0, hostos_im_ctl_answer(HOSTOS_IM_CALL_S_ATTR_QUERY, 0x10, 58, one, 1, -1));
  uint64_t v = ~0ull;
  ASSERT_EQ(0, imc_s_attr_query(c, 0x10, 30, 58, 1, 8, &v));
  EXPECT_EQ(0x5aull, v);
  ASSERT_EQ(0, imc_s_attr_query(c, 0x10, 0, 2, 1, 8, &v));
  // The bytes 0xab, 0xcd read as a little-endian number give 0xcdab, and the six bytes after them
  // are padded with zeros.
  EXPECT_EQ(0xcdabull, v);
  ASSERT_EQ(0, imc_s_attr_query(c, 0x99, 0, 2, 1, 4, &v));  // cut to 4
  // Only 4 of the 8 bytes are written here. The comparison works because the read before it had
  // already zeroed the upper half of v.
  EXPECT_EQ(0x04030201ull, v);
  uint8_t buf[3] = {};
  imc_attr_lookup lk{0x10, HOSTOS_IM_ATTR_ETM, buf, sizeof buf, nullptr, 0};
  // A count of 1 makes this answer good for a single lookup, so the second lookup below falls back
  // to the table.
  ASSERT_EQ(0, hostos_im_ctl_answer(HOSTOS_IM_CALL_PARENT_ATTR_LOOKUP, 0x10, HOSTOS_IM_ATTR_ETM, five, 5, 1));
  ASSERT_EQ(0, imc_control_parent_attr_lookup(c, 6, &lk));
  ASSERT_EQ(buf, lk.value);
  EXPECT_EQ(3u, lk.value_len);
  EXPECT_EQ(3, buf[2]);
  // Used up: the table answers again (no ETM value anywhere up the parents).
  ASSERT_EQ(0, imc_control_parent_attr_lookup(c, 6, &lk));
  EXPECT_EQ(nullptr, lk.value);

  // An injected failure comes first; clearing and the reset give the table back.
  ASSERT_EQ(0, hostos_im_ctl_fail(HOSTOS_IM_CALL_S_ATTR_QUERY, 0x10, IMC_ERR_NO_MEMORY, 0, 1));
  EXPECT_EQ(IMC_ERR_NO_MEMORY, imc_s_attr_query(c, 0x10, 0, 2, 1, 8, &v));
  // No bytes and a count of 0 remove the answer for this handle. The one for any handle takes
  // over, and its 5 bytes are padded to 8.
  ASSERT_EQ(0, hostos_im_ctl_answer(HOSTOS_IM_CALL_S_ATTR_QUERY, 0x10, HOSTOS_IM_ANY_ATTR, nullptr, 0, 0));
  ASSERT_EQ(0, imc_s_attr_query(c, 0x10, 0, 2, 1, 8, &v));
  EXPECT_EQ(0x0000000504030201ull, v);  // the answer for any handle is left
  // Clearing with any handle goes further than clearing with one: it drops each answer set for
  // this call, whatever its handle or attribute.
  ASSERT_EQ(0, hostos_im_ctl_answer(HOSTOS_IM_CALL_S_ATTR_QUERY, HOSTOS_CTL_ANY, HOSTOS_IM_ANY_ATTR, nullptr, 0, 0));
  EXPECT_EQ(IMC_ERR_ABSENT, imc_s_attr_query(c, 0x10, 30, 58, 1, 8, &v));  // every answer of the op went
  ASSERT_EQ(0, imc_s_attr_query(c, 0x10, 0, 2, 1, 8, &v));
  EXPECT_EQ(9000u, v);
  ASSERT_EQ(0, hostos_im_ctl_answer(HOSTOS_IM_CALL_ATTR_QUERY, 0x10, HOSTOS_IM_ANY_ATTR, two, 2, -1));
  hostos_im_ctl_reset();
  // The reset emptied the table and released c, so the row and the connection are made anew. The
  // MTU is not set again, so IMC_ERR_ABSENT below shows that neither the chosen answer nor the old
  // attribute survived.
  ASSERT_EQ(0, hostos_im_add(&p));
  c = bind(IMC_DB_KIND_4);
  uint32_t flat = 0;
  const imc_attr_req one_req{ifhs, HOSTOS_IM_ATTR_MTU, 0};
  imc_attr_result flat_res{&flat, nullptr, sizeof flat};
  EXPECT_EQ(IMC_ERR_ABSENT, imc_attr_query(c, 1, &one_req, 0, &flat_res));

  // Four refusals: a call that serves no attribute values, a length without bytes, one byte more
  // than HOSTOS_IM_ANSWER_MAX, and a count below -1.
  EXPECT_EQ(EINVAL, hostos_im_ctl_answer(HOSTOS_IM_CALL_S_GET_TYPE, 0x10, 0, two, 2, -1));
  EXPECT_EQ(EINVAL, hostos_im_ctl_answer(HOSTOS_IM_CALL_ATTR_QUERY, 0x10, 0, nullptr, 2, -1));
  EXPECT_EQ(EINVAL, hostos_im_ctl_answer(HOSTOS_IM_CALL_ATTR_QUERY, 0x10, 0, big.data(), big.size() + 1, -1));
  EXPECT_EQ(EINVAL, hostos_im_ctl_answer(HOSTOS_IM_CALL_ATTR_QUERY, 0x10, 0, two, 2, -2));
}

// The debug name and its external form, as the agents' name lookups chain them, and the name's handle.
TEST_F(Im, DebugNameAndExternalForm) {
  const hostos_im_intf sub = intf(0x41, "HundredGigE0_3_0_1.100", 3);
  ASSERT_EQ(0, hostos_im_add(&sub));
  imc_conn *server = nullptr;
  const imc_server_bind_info info{10, 0};
  ASSERT_EQ(0, imc_control_server_bind(&info, IMC_BIND_TYPE_LOCAL, &server));
  char name[IMC_IFNAME_SIZE] = {};
  ASSERT_EQ(0, imc_i_debug_if_name(server, 0x41, name, 1));
  EXPECT_STREQ("HundredGigE0_3_0_1.100", name);
  // The one-name lookup goes the other way.
  uint32_t ifh = 7;
  EXPECT_EQ(0, imc_s_interface_find(server, "HundredGigE0_3_0_1.100", &ifh));
  EXPECT_EQ(0x41u, ifh);
  EXPECT_EQ(IMC_ERR_ABSENT, imc_s_interface_find(server, "HundredGigE0_3_0_9", &ifh));
  EXPECT_EQ(0u, ifh);
  EXPECT_EQ(IMC_ERR_BAD_ARG, imc_s_interface_find(server, nullptr, &ifh));
  EXPECT_EQ(IMC_ERR_ABSENT, imc_i_debug_if_name(server, 0x99, name, 1));
  EXPECT_EQ(IMC_ERR_BAD_ARG, imc_i_debug_if_name(server, 0x41, nullptr, 1));
  ASSERT_EQ(0, imc_control_server_unbind(&server, 0));
  EXPECT_EQ(IMC_ERR_NOT_BOUND, imc_i_debug_if_name(server, 0x41, name, 1));
  EXPECT_EQ(IMC_ERR_NOT_BOUND, imc_s_interface_find(server, "HundredGigE0_3_0_1.100", &ifh));
  EXPECT_EQ(0u, ifh);

  char ext[IMC_IFNAME_SIZE] = {};
  // `name` still holds the string of the first lookup. The three failing calls in between were
  // given a bad handle, a null buffer and a released connection, and this step relies on their
  // leaving it alone.
  ASSERT_EQ(0, interface_to_external_name(name, ext, sizeof ext));
  EXPECT_STREQ("HundredGigE0/3/0/1.100", ext);
  char small[8];
  // The name needs 23 bytes with its terminator. This function refuses a buffer that is too small
  // instead of cutting the name, while "Null0" with its 6 bytes fits in 8.
  EXPECT_EQ(EINVAL, interface_to_external_name(name, small, sizeof small));
  EXPECT_EQ(0, interface_to_external_name("Null0", small, sizeof small));
  EXPECT_STREQ("Null0", small);
  EXPECT_EQ(EINVAL, interface_to_external_name(nullptr, ext, sizeof ext));
}

}  // namespace

namespace {

// The agents' single-handle queries on the one table: types and parents per kind, the created-as-L2 answer and
// the name cut to the caller's buffer; each fails per handle or for every handle through the kit.
TEST_F(Im, CapabilityStatesAndBundleOfAMember) {
  // Three bare rows: 0x10 gets a capability state, 0x20 becomes a bundle, and 0x11 serves as the
  // handle without a state and later as the member.
  for (uint32_t ifh : {0x10u, 0x11u, 0x20u}) {
    hostos_im_intf r{};
    r.ifh = ifh;
    ASSERT_EQ(0, hostos_im_add(&r));
  }
  ASSERT_EQ(0, hostos_im_set_caps_state(0x10, 0xb00028, 3));
  EXPECT_EQ(ENOENT, hostos_im_set_caps_state(0x99, 1, 1));
  imc_conn *c = bind(IMC_DB_KIND_4);
  const imc_state_query_rec recs[] = {{0x10, 0xb00028}, {0x11, 0xb00028}, {0x99, 0xb00028}};
  uint32_t states[3] = {};
  int32_t codes[3] = {};
  // The call answers 0 even though two of three records fail. A row without this state and a
  // handle without a row both give IMC_ERR_ABSENT in their own code.
  ASSERT_EQ(0, imc_state_query(c, recs, 3, states, codes));
  EXPECT_EQ(3u, states[0]);
  EXPECT_EQ((std::vector<int32_t>{0, IMC_ERR_ABSENT, IMC_ERR_ABSENT}), std::vector<int32_t>(codes, codes + 3));
  EXPECT_EQ(IMC_ERR_BAD_ARG, imc_state_query(c, recs, 0, states, codes));
  uint32_t out = 0;
  // The single query also names the state it expects: asking for 3 finds it, while asking for 4 is
  // absent although the capability is there in state 3.
  EXPECT_EQ(0, imc_s_state_query(c, 0x10, 0xb00028, 3, 0, &out));
  EXPECT_EQ(3u, out);
  EXPECT_EQ(IMC_ERR_ABSENT, imc_s_state_query(c, 0x10, 0xb00028, 4, 0, &out));
  ASSERT_EQ(0, hostos_im_clear_caps_state(0x10, 0xb00028));
  EXPECT_EQ(IMC_ERR_ABSENT, imc_s_state_query(c, 0x10, 0xb00028, 3, 0, &out));

  ASSERT_EQ(0, hostos_im_bundle_add_member(0x20, 0x11, 3));
  uint32_t bundle = 0, slot = 9;
  ASSERT_EQ(0, hostos_im_bundle_of(0x11, &bundle, &slot));
  EXPECT_EQ(0x20u, bundle);
  // The slot is the member's index in the bundle's list, 0 for the first member added. It started
  // at 9 so that the write can be seen.
  EXPECT_EQ(0u, slot);
  EXPECT_EQ(ENOENT, hostos_im_bundle_of(0x10, &bundle, &slot));
}

TEST_F(Im, SingleHandleQueries) {
  auto bundle = intf(0x100, "Bundle-Ether7", HOSTOS_IM_TYPE_BUNDLE);
  auto sub = intf(0x101, "Bundle-Ether7.5", HOSTOS_IM_TYPE_SUBINTF, 0x100);
  sub.created_as_l2 = 1;
  sub.flags = 0x1000000u;
  // Visible on kind 8 only, so the kind 4 connection used throughout this test must treat it as
  // absent, except in the name lookup further down.
  auto only8 = intf(0x200, "CemoHundredGigE0_1_0_3", 30, 0, HOSTOS_IM_DB_8);
  for (const auto *i : {&bundle, &sub, &only8}) ASSERT_EQ(0, hostos_im_add(i));
  imc_conn *c4 = bind(IMC_DB_KIND_4);

  struct Row {
    uint32_t ifh;
    int type_rc;
    uint32_t type;
    int parent_rc;
    uint32_t parent;
  };
  // 0xeeee is the value both outputs start with, so a row that expects it says that the failed
  // call wrote nothing.
  const Row rows[] = {
      {0x100, 0, HOSTOS_IM_TYPE_BUNDLE, IMC_ERR_ABSENT, 0xeeee},  // no parent: nothing written
      {0x101, 0, HOSTOS_IM_TYPE_SUBINTF, 0, 0x100},
      {0x200, IMC_ERR_ABSENT, 0xeeee, IMC_ERR_ABSENT, 0xeeee},    // not on kind 4
      {0x999, IMC_ERR_ABSENT, 0xeeee, IMC_ERR_ABSENT, 0xeeee},
  };
  for (const Row &r : rows) {
    uint32_t type = 0xeeee, parent = 0xeeee;
    EXPECT_EQ(r.type_rc, imc_s_interface_get_type(c4, r.ifh, &type)) << std::hex << r.ifh;
    EXPECT_EQ(r.type, type) << std::hex << r.ifh;
    EXPECT_EQ(r.parent_rc, imc_s_control_parent_interface_lookup(c4, r.ifh, &parent)) << std::hex << r.ifh;
    EXPECT_EQ(r.parent, parent) << std::hex << r.ifh;
  }
  EXPECT_EQ(IMC_ERR_BAD_ARG, imc_s_interface_get_type(c4, 0x100, nullptr));
  // The flag word, as the connection sees the handle.
  uint32_t flags = 0xeeee;
  ASSERT_EQ(0, imc_s_interface_get_flags(c4, 0x101, &flags));
  EXPECT_EQ(0x1000000u, flags);
  flags = 0xeeee;
  EXPECT_EQ(IMC_ERR_ABSENT, imc_s_interface_get_flags(c4, 0x200, &flags));
  EXPECT_EQ(0xeeeeu, flags);
  EXPECT_EQ(IMC_ERR_BAD_ARG, imc_s_interface_get_flags(c4, 0x101, nullptr));
  // A name over a control-server connection only, cut to the caller's size.
  const imc_server_bind_info info{10, 0};
  imc_conn *server = nullptr;
  // This lookup wants a control-server connection, and the database connection c4 is refused just
  // before the good call.
  ASSERT_EQ(0, imc_control_server_bind(&info, 257, &server));
  char cname[IMC_IFNAME_SIZE] = "x";
  EXPECT_EQ(IMC_ERR_NOT_BOUND, imc_interface_name(c4, 0x101, cname, sizeof cname));
  ASSERT_EQ(0, imc_interface_name(server, 0x101, cname, sizeof cname));
  EXPECT_STREQ("Bundle-Ether7.5", cname);
  char cut[7];
  ASSERT_EQ(0, imc_interface_name(server, 0x101, cut, sizeof cut));
  // Seven bytes hold six characters and the terminator, so "Bundle-Ether7.5" is cut after "Bundle"
  // and the call still succeeds.
  EXPECT_STREQ("Bundle", cut);
  EXPECT_EQ(IMC_ERR_ABSENT, imc_interface_name(server, 0x999, cname, sizeof cname));
  EXPECT_EQ(IMC_ERR_BAD_ARG, imc_interface_name(server, 0x101, cname, 0));
  ASSERT_EQ(0, imc_control_server_unbind(&server, 0));
  EXPECT_EQ(IMC_ERR_BAD_ARG, imc_s_control_parent_interface_lookup(c4, 0x101, nullptr));

  uint8_t l2 = 7;
  ASSERT_EQ(0, imc_ifhandle_created_as_l2(0x101, &l2));
  EXPECT_EQ(1, l2);
  ASSERT_EQ(0, imc_ifhandle_created_as_l2(0x100, &l2));
  EXPECT_EQ(0, l2);
  EXPECT_EQ(IMC_ERR_ABSENT, imc_ifhandle_created_as_l2(0x999, &l2));
  EXPECT_EQ(IMC_ERR_BAD_ARG, imc_ifhandle_created_as_l2(0x100, nullptr));

  // Names are served on every kind, cut to the caller's size and always terminated.
  char name[IMC_IFNAME_SIZE];
  ASSERT_EQ(0, imc_i_interface_name(c4, 0x200, name, sizeof name));
  EXPECT_STREQ("CemoHundredGigE0_1_0_3", name);
  char four[5] = "xxxx";
  // The name of 0x200 is served here although its type is hidden from kind 4. Five bytes give four
  // characters and the terminator, "Cemo".
  ASSERT_EQ(0, imc_i_interface_name(c4, 0x200, four, sizeof four));
  EXPECT_STREQ("Cemo", four);
  // A known text goes in first, so the next checks can show that a failed lookup leaves the
  // caller's buffer as it was.
  std::strcpy(four, "kept");
  EXPECT_EQ(IMC_ERR_ABSENT, imc_i_interface_name(c4, 0x999, four, sizeof four));
  EXPECT_STREQ("kept", four);
  EXPECT_EQ(IMC_ERR_BAD_ARG, imc_i_interface_name(c4, 0x200, four, 0));

  // Failures: one handle alone, then every handle once.
  ASSERT_EQ(0, hostos_im_ctl_fail(HOSTOS_IM_CALL_S_GET_TYPE, 0x101, 0x1234, 0, 1));
  uint32_t type = 0;
  EXPECT_EQ(0, imc_s_interface_get_type(c4, 0x100, &type));
  EXPECT_EQ(0x1234, imc_s_interface_get_type(c4, 0x101, &type));
  EXPECT_EQ(0, imc_s_interface_get_type(c4, 0x101, &type));
  // One failure for any handle is set on each of three calls. Each call fails once below, and the
  // parent lookup that follows succeeds again.
  for (int op : {HOSTOS_IM_CALL_S_PARENT_LOOKUP, HOSTOS_IM_CALL_CREATED_AS_L2, HOSTOS_IM_CALL_I_INTERFACE_NAME})
    ASSERT_EQ(0, hostos_im_ctl_fail(op, HOSTOS_CTL_ANY, IMC_ERR_NO_MEMORY, 0, 1));
  uint32_t parent = 0;
  EXPECT_EQ(IMC_ERR_NO_MEMORY, imc_s_control_parent_interface_lookup(c4, 0x101, &parent));
  EXPECT_EQ(IMC_ERR_NO_MEMORY, imc_ifhandle_created_as_l2(0x101, &l2));
  EXPECT_EQ(IMC_ERR_NO_MEMORY, imc_i_interface_name(c4, 0x101, name, sizeof name));
  EXPECT_EQ(0, imc_s_control_parent_interface_lookup(c4, 0x101, &parent));
  // Four calls from the loop, one with a null output and three around the injected failure make 8.
  // The counter is read before the unbind, as the refused call after it would add another.
  EXPECT_EQ(8u, hostos_im_ctl_calls(HOSTOS_IM_CALL_S_GET_TYPE));  // every call, refused ones too

  EXPECT_EQ(0, imc_db_unbind(c4, 0));
  EXPECT_EQ(IMC_ERR_NOT_BOUND, imc_s_interface_get_type(c4, 0x100, &type));
  EXPECT_EQ(IMC_ERR_NOT_BOUND, imc_i_interface_name(c4, 0x100, name, sizeof name));
  EXPECT_EQ(0, imc_ifhandle_created_as_l2(0x101, &l2));  // no connection needed
}

// The agents' bind record is the selector word alone; its connection sees every kind.
// Whether a handle is virtual, from its row, without a connection.
TEST_F(Im, VirtualHandlesAnswerFromTheirRow) {
  // Both rows have the same interface type, so the different answers can only come from the
  // is_virtual field and not from the type or the name.
  auto loop = intf(0x300, "Loopback1", HOSTOS_IM_TYPE_SUBINTF);
  loop.is_virtual = 1;
  const auto port = intf(0x301, "HundredGigE0_0_0_1", HOSTOS_IM_TYPE_SUBINTF);
  ASSERT_EQ(0, hostos_im_add(&loop));
  ASSERT_EQ(0, hostos_im_add(&port));
  uint8_t v = 7;
  ASSERT_EQ(0, imc_ifhandle_is_virtual(0x300, &v));
  EXPECT_EQ(1, v);
  ASSERT_EQ(0, imc_ifhandle_is_virtual(0x301, &v));
  EXPECT_EQ(0, v);
  // Put back to 7 so that the check after the unknown handle can tell "not written" from an answer
  // of 0.
  v = 7;
  EXPECT_EQ(IMC_ERR_ABSENT, imc_ifhandle_is_virtual(0x999, &v));
  EXPECT_EQ(7, v);
  EXPECT_EQ(IMC_ERR_BAD_ARG, imc_ifhandle_is_virtual(0x300, nullptr));
  ASSERT_EQ(0, hostos_im_ctl_fail(HOSTOS_IM_CALL_IS_VIRTUAL, 0x300, IMC_ERR_NO_MEMORY, 0, 1));
  EXPECT_EQ(IMC_ERR_NO_MEMORY, imc_ifhandle_is_virtual(0x300, &v));
  // The failure was set for 0x300 alone, so the other handle answers as before.
  EXPECT_EQ(0, imc_ifhandle_is_virtual(0x301, &v));
}

TEST_F(Im, AgentBindReadsOnlyTheSelectorWord) {
  // A row limited to kind 8, bound below through kind 4. With the other selector a kind 4
  // connection does not show such a row, so reading its type proves the agent's wider view.
  auto only8 = intf(0x200, "x", 30, 0, HOSTOS_IM_DB_8);
  ASSERT_EQ(0, hostos_im_add(&only8));
  // Four bytes on their own allocation: ASan sees any read past them.
  auto *param = static_cast<uint32_t *>(std::malloc(sizeof(uint32_t)));
  ASSERT_NE(nullptr, param);
  *param = IMC_DB_SELECTOR_AGENT;
  const auto *rec = reinterpret_cast<const imc_db_bind_info *>(param);
  // The agent's record has no room for an out pointer, so the third argument is the only way to
  // return the connection and a null there is refused.
  EXPECT_EQ(IMC_ERR_BAD_ARG, imc_db_bind(rec, IMC_DB_KIND_4, nullptr));
  imc_conn *conn = nullptr;
  ASSERT_EQ(0, imc_db_bind(rec, IMC_DB_KIND_4, &conn));
  // Freed before the connection is used, so the connection cannot depend on the record.
  std::free(param);
  uint32_t type = 0;
  ASSERT_EQ(0, imc_s_interface_get_type(conn, 0x200, &type));
  EXPECT_EQ(30u, type);
  EXPECT_EQ(1u, hostos_im_binds(IMC_DB_KIND_4));
  EXPECT_EQ(0, imc_db_unbind(conn, 0));

  // The control-server bind of the name lookups reads its selector word only, too.
  param = static_cast<uint32_t *>(std::malloc(sizeof(uint32_t)));
  ASSERT_NE(nullptr, param);
  *param = 10;
  imc_conn *server = nullptr;
  ASSERT_EQ(0, imc_control_server_bind(reinterpret_cast<const imc_server_bind_info *>(param), 257, &server));
  std::free(param);
  // Server binds are counted by their type argument, 257 here, apart from the database binds
  // counted above.
  EXPECT_EQ(1u, hostos_im_server_binds(257));
  EXPECT_EQ(0, imc_control_server_unbind(&server, 0));
  // Unbinding takes the address of the caller's pointer and sets it to null.
  EXPECT_EQ(nullptr, server);
}

// Bulk reads as the VLAN agent makes them: a code per handle, values the service allocates and takes back,
// allocation failures per value, and the count of values never given back.
TEST_F(Im, BulkValuesAreHandedOutAndCountedUntilGivenBack) {
  auto a = intf(0x10, "a", 28), b = intf(0x11, "b", 28), c = intf(0x12, "c", 28);
  for (const auto *i : {&a, &b, &c}) ASSERT_EQ(0, hostos_im_add(i));
  const uint8_t mac[6] = {0, 0x11, 0x22, 0x33, 0x44, 0x55};
  ASSERT_EQ(0, hostos_im_set_attr(0x10, HOSTOS_IM_ATTR_MAC, mac, sizeof mac));
  ASSERT_EQ(0, hostos_im_set_attr(0x12, HOSTOS_IM_ATTR_MAC, mac, sizeof mac));
  uint8_t bvi[32] = {};
  bvi[4] = 0x21;   // BD id
  bvi[8] = 0x42;   // interface id
  bvi[28] = 0x63;  // FGID
  ASSERT_EQ(0, hostos_im_set_attr(0x11, 4133, bvi, sizeof bvi));
  imc_conn *conn = bind(IMC_DB_KIND_4);
  const uint32_t ifhs[3] = {0x10, 0x11, 0x12};
  imc_attr_entry e[3];
  // Not initialised, because the query has to fill a code and an entry for each handle, the failed
  // ones included.
  int32_t codes[3];
  imc_attr_result res{e, codes, 0};

  // The MAC: handle 0x11 has none; the third value's allocation fails.
  ASSERT_EQ(0, hostos_im_ctl_fail(HOSTOS_IM_CALL_ATTR_VALUE_ALLOC, 0x12, IMC_ERR_NO_MEMORY, 0, 1));
  const imc_attr_req macs{ifhs, HOSTOS_IM_ATTR_MAC, 0};
  // One call shows three outcomes: 0x10 gets its value, 0x11 has no MAC, and 0x12 has one but its
  // allocation fails. The call itself still answers 0.
  ASSERT_EQ(0, imc_attr_query(conn, 3, &macs, 1, &res));
  EXPECT_EQ(0, codes[0]);
  EXPECT_EQ(IMC_ERR_ABSENT, codes[1]);
  EXPECT_EQ(IMC_ERR_NO_MEMORY, codes[2]);
  // The entry repeats the code from the codes array, so a caller that passes no array can still
  // see why there is no block.
  EXPECT_EQ(IMC_ERR_NO_MEMORY, e[2].status);
  EXPECT_EQ(nullptr, e[2].block);
  uint64_t len = 0;
  const void *v = imc_attr_entry_value(&e[0], &len);
  ASSERT_NE(nullptr, v);
  ASSERT_EQ(6u, len);
  EXPECT_EQ(0, std::memcmp(mac, v, 6));
  EXPECT_EQ(nullptr, imc_attr_entry_value(&e[1], &len));
  EXPECT_EQ(0u, len);
  // Only the value of 0x10 is held; the absent one and the failed one handed out nothing to give
  // back.
  EXPECT_EQ(1u, hostos_im_attr_values_held());

  // The BVI data; the held count covers both queries until each value is given back once.
  const imc_attr_req bd{&ifhs[1], 4133, 0};
  imc_attr_entry bde;
  imc_attr_result bdres{&bde, nullptr, 0};
  ASSERT_EQ(0, imc_attr_query(conn, 1, &bd, 1, &bdres));
  const auto *bv = static_cast<const uint8_t *>(imc_attr_entry_value(&bde, &len));
  ASSERT_NE(nullptr, bv);
  ASSERT_EQ(32u, len);
  EXPECT_EQ(0x21, bv[4]);
  EXPECT_EQ(0x42, bv[8]);
  EXPECT_EQ(0x63, bv[28]);
  EXPECT_EQ(2u, hostos_im_attr_values_held());
  imc_attr_value_free(e[0].block);
  EXPECT_EQ(1u, hostos_im_attr_values_held());
  imc_attr_value_free(e[0].block);  // twice: ignored and counted, not freed again
  int not_ours = 0;
  // The address of a local variable stands for a pointer the service never handed out. Together
  // with the second return of e[0] it makes 2 bad frees.
  imc_attr_value_free(&not_ours);
  EXPECT_EQ(2u, hostos_im_attr_bad_frees());
  // Null is accepted and counts as neither a returned value nor a bad free, so the count stays at
  // 2.
  imc_attr_value_free(nullptr);
  imc_attr_value_free(bde.block);
  EXPECT_EQ(0u, hostos_im_attr_values_held());
  EXPECT_EQ(2u, hostos_im_attr_bad_frees());
  // Allocations were tried for 0x10, for 0x12, where it failed, and for the BVI data. The absent
  // MAC of 0x11 never got that far.
  EXPECT_EQ(3u, hostos_im_ctl_calls(HOSTOS_IM_CALL_ATTR_VALUE_ALLOC));  // one per value about to be allocated
}

}  // namespace

namespace {

// Counts calls in the int behind ctx and ignores the message, so that int must live until the
// manager has run for the last time.
int count_notif(void *ctx, const uint8_t *, uint32_t) {
  ++*static_cast<int *>(ctx);
  return IMC_NOTIF_CONSUMED;
}

TEST_F(Im, ChannelRegistrationsKeepClassFlagsAndModes) {
  void *evm = hostos_evm_new("im_channels");
  const imc_server_bind_info info{IMC_DB_SELECTOR_AGENT, 0};
  imc_conn *caps = nullptr;
  imc_conn *pic = nullptr;
  ASSERT_EQ(0, imc_control_server_bind(&info, 4, &caps));
  ASSERT_EQ(0, imc_control_server_bind(&info, 8, &pic));
  int caps_seen = 0;
  int pic_seen = 0;
  const imc_callback_reg caps_reg{evm, "caps", count_notif, &caps_seen, {4, 10, 31}};
  const imc_callback_reg pic_reg{evm, "pic", count_notif, &pic_seen, {}};
  uint32_t caps_cb = 0;
  uint32_t pic_cb = 0;
  ASSERT_EQ(0, imc_register_callback(caps, &caps_reg, 0, &caps_cb));
  ASSERT_EQ(0, imc_register_callback(pic, &pic_reg, 0x44, &pic_cb));

  hostos_im_registration r[2];
  // Registrations are listed in the order they were made, so r[0] is the capability callback and
  // r[1] the PIC one.
  ASSERT_EQ(2u, hostos_im_registrations(r, 2));
  EXPECT_EQ(r[0].msg_class[0], 4u);
  EXPECT_EQ(r[0].msg_class[1], 10u);
  EXPECT_EQ(r[0].msg_class[2], 31u);
  EXPECT_EQ(r[0].bind_type, 4u);
  // -1 means that the handler has not answered yet. The value is replaced after the first delivery
  // below.
  EXPECT_EQ(r[0].last_rc, -1);
  EXPECT_EQ(r[1].flags, 0x44u);
  EXPECT_EQ(r[1].bind_type, 8u);
  EXPECT_EQ(r[1].msg_class[0], 0u);

  // Per-entry statuses: the second entry is failed, the call still answers 0 and keeps the others.
  const imc_attr_reg on[] = {{caps_cb, {28, 0xff}, 82, 0}, {caps_cb, {25, 0xff}, 70, 0x1000},
                             {caps_cb, {25, 0xff}, 4, 0x1000}};
  int32_t st[3] = {-1, -1, -1};
  // For this call the key is the attribute, not a handle, so only the entry for attribute 70
  // fails.
  ASSERT_EQ(0, hostos_im_ctl_fail(HOSTOS_IM_CALL_ATTR_ENTRY, 70, IMC_ERR_ABSENT, 0, 1));
  ASSERT_EQ(0, imc_attr_register(caps, 3, on, IMC_ATTR_MODE_ON, st));
  EXPECT_EQ(st[0], 0);
  EXPECT_EQ(st[1], IMC_ERR_ABSENT);
  EXPECT_EQ(st[2], 0);
  const imc_attr_reg p{pic_cb, {15, 0xff}, 60, 0};
  ASSERT_EQ(0, imc_attr_register(pic, 1, &p, IMC_ATTR_MODE_PIC, nullptr));
  // An unknown mode refuses the whole call, so the entry is not added a second time.
  EXPECT_EQ(IMC_ERR_BAD_ARG, imc_attr_register(pic, 1, &p, 5, nullptr));

  hostos_im_attr_registration a[4];
  // Three and not four: the entry for attribute 70 failed and is not kept. The others stand in
  // registration order, 82, 4 and 60.
  ASSERT_EQ(3u, hostos_im_attr_registrations_ex(a, 4));
  EXPECT_EQ(a[0].reg.attr, 82u);
  EXPECT_EQ(a[0].mode, IMC_ATTR_MODE_ON);
  EXPECT_EQ(a[0].bind_type, 4u);
  EXPECT_EQ(a[1].reg.attr, 4u);
  EXPECT_EQ(a[1].reg.parent_ifh, 0x1000u);
  EXPECT_EQ(a[2].mode, IMC_ATTR_MODE_PIC);
  EXPECT_EQ(a[2].bind_type, 8u);

  // Mode off removes only the entry that matches callback, type, attribute and parent.
  const imc_attr_reg off{caps_cb, {25, 0xff}, 4, 0x2000};
  ASSERT_EQ(0, imc_attr_register(caps, 1, &off, IMC_ATTR_MODE_OFF, nullptr));
  EXPECT_EQ(3u, hostos_im_attr_registrations_ex(nullptr, 0));
  ASSERT_EQ(0, imc_attr_register(caps, 1, &on[2], IMC_ATTR_MODE_OFF, nullptr));
  ASSERT_EQ(2u, hostos_im_attr_registrations_ex(a, 4));
  EXPECT_EQ(a[1].reg.attr, 60u);

  // Delivery by channel kind, on the manager, never inside the call; the handler's answer is kept.
  const uint8_t msg[16] = {16, 0, 0, 0, 9};
  EXPECT_EQ(1u, hostos_im_notify_kind(8, msg, sizeof msg));
  // Still 0, because the notification only waits on the manager; the run below is what calls the
  // handler.
  EXPECT_EQ(pic_seen, 0);
  hostos_evm_run_until_idle(evm);
  EXPECT_EQ(pic_seen, 1);
  EXPECT_EQ(caps_seen, 0);
  ASSERT_EQ(2u, hostos_im_registrations(r, 2));
  EXPECT_EQ(r[1].last_rc, IMC_NOTIF_CONSUMED);
  EXPECT_EQ(r[1].handled, 1u);
  EXPECT_EQ(r[0].handled, 0u);

  // Unregistering names the channel kind; the wrong kind is refused and keeps the callback.
  EXPECT_EQ(IMC_ERR_BAD_ARG, imc_unregister_callback(pic, pic_cb, 4));
  EXPECT_EQ(0, imc_unregister_callback(pic, pic_cb, 8));
  // Kind 0 is accepted here, while the wrong kind was refused for the PIC callback.
  EXPECT_EQ(0, imc_unregister_callback(caps, caps_cb, 0));
  EXPECT_EQ(0u, hostos_im_registrations(nullptr, 0));
  // Unregistering a callback takes its attribute registrations along: 82 and 60 were still there
  // before.
  EXPECT_EQ(0u, hostos_im_attr_registrations(nullptr, 0));
  EXPECT_EQ(0, imc_control_server_unbind(&caps, 0));
  EXPECT_EQ(0, imc_control_server_unbind(&pic, 0));
}

}  // namespace

namespace {

TEST_F(Im, MemberListsDecodeAndCompare) {
  // From old to new, 0x10 leaves, 0x40 joins, and 0x20 and 0x30 stay but swap states, so each kind
  // of change occurs at least once.
  const uint32_t old_h[] = {0x10, 0x20, 0x30};
  const uint8_t old_s[] = {3, 3, 1};
  const uint32_t new_h[] = {0x20, 0x30, 0x40};
  const uint8_t new_s[] = {1, 3, 3};
  uint8_t ob[64], nb[64];
  const size_t ol = hostos_im_encode_members(old_h, old_s, 3, ob, sizeof ob);
  const size_t nl = hostos_im_encode_members(new_h, new_s, 3, nb, sizeof nb);
  // A 4-byte count and three members of 8 bytes each: 4 + 3 * 8 = 28.
  ASSERT_EQ(ol, 28u);
  imc_vimi_list *o = nullptr;
  imc_vimi_list *n = nullptr;
  ASSERT_EQ(0, imc_attr_vimi_decode(ob, static_cast<uint32_t>(ol), IMC_VIMI_FORM, &o));
  ASSERT_EQ(0, imc_attr_vimi_decode(nb, static_cast<uint32_t>(nl), IMC_VIMI_FORM, &n));
  ASSERT_EQ(o->count, 3u);
  EXPECT_EQ(o->members[2].ifh, 0x30u);
  EXPECT_EQ(o->members[2].state, 1u);
  uint32_t count = 0;
  imc_vimi_change *ch = nullptr;
  // The new list comes first and the old one second. Swapping them would turn additions into
  // removals.
  ASSERT_EQ(0, imc_attr_vimi_compare_ul_intfs(n, o, &count, &ch));
  struct want {
    uint32_t op, ifh;
    uint8_t from, to;
  };
  // Changes follow the new list first and then the members found only in the old one, which is why
  // 0x10 comes last. Op 1 is an addition, 2 a changed state and 3 a removal; the side on which a
  // member does not exist has state 0.
  const want w[] = {{2, 0x20, 3, 1}, {2, 0x30, 1, 3}, {1, 0x40, 0, 3}, {3, 0x10, 3, 0}};
  ASSERT_EQ(count, 4u);
  for (uint32_t i = 0; i < count; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ch[i].op, w[i].op);
    EXPECT_EQ(ch[i].ifh, w[i].ifh);
    EXPECT_EQ(ch[i].old_state, w[i].from);
    EXPECT_EQ(ch[i].new_state, w[i].to);
  }
  free(ch);
  // The change array is freed separately with free, and both decoded lists stay held until each
  // has its own cleanup.
  EXPECT_EQ(hostos_im_vimi_lists_held(), 2u);
  imc_attr_vimi_decode_cleanup(o);
  imc_attr_vimi_decode_cleanup(n);
  EXPECT_EQ(hostos_im_vimi_lists_held(), 0u);
  // A count the value cannot hold, a short value, another form, an injected failure.
  imc_vimi_list *bad = nullptr;
  // The count says 3, but 27 bytes cannot hold three members. The next call is given 3 bytes,
  // fewer than the count itself takes.
  EXPECT_EQ(IMC_ERR_BAD_ARG, imc_attr_vimi_decode(ob, static_cast<uint32_t>(ol - 1), IMC_VIMI_FORM, &bad));
  EXPECT_EQ(IMC_ERR_BAD_ARG, imc_attr_vimi_decode(ob, 3, IMC_VIMI_FORM, &bad));
  EXPECT_EQ(IMC_ERR_BAD_ARG, imc_attr_vimi_decode(ob, static_cast<uint32_t>(ol), 1, &bad));
  ASSERT_EQ(0, hostos_im_ctl_fail(HOSTOS_IM_CALL_VIMI_DECODE, HOSTOS_CTL_ANY, IMC_ERR_NO_MEMORY, 0, 1));
  EXPECT_EQ(IMC_ERR_NO_MEMORY, imc_attr_vimi_decode(ob, static_cast<uint32_t>(ol), IMC_VIMI_FORM, &bad));
  // No failing decode wrote the output pointer, so nothing has to be cleaned up and the held count
  // stays at 0.
  EXPECT_EQ(bad, nullptr);
  EXPECT_EQ(hostos_im_vimi_lists_held(), 0u);
}

// The lookups by key (a member's bundle, the rows under a parent, a row by name) answer what a walk of the whole
// table answers, through a long mix of adds, replacements, removals and membership changes.
TEST_F(Im, KeyedLookupsAnswerWhatAWalkOfTheTableFinds) {
  // Few handles and only five names, so that 600 steps run into replacements, shared names, nested
  // parents and members in several bundles again and again.
  constexpr uint32_t kHandles = 24;
  const char *const names[] = {"Gi0/0/0/0", "Gi0/0/0/1", "Bundle-Ether1", "Bundle-Ether2", "Gi0/0/0/0.10"};
  imc_conn *conn = bind(IMC_DB_KIND_4);
  // The fixed seed makes the same build repeat the same run, so a failing step number can be
  // reached again.
  std::mt19937 rng(112);
  auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  // Asks for the current handles. The vector is sized by the row count and then shrunk to what the
  // table returned; the checks below depend on this order.
  auto handles = [] {
    std::vector<uint32_t> all(hostos_im_count());
    all.resize(hostos_im_handles(all.data(), all.size()));
    return all;
  };
  for (int step = 0; step < 600; ++step) {
    // From 1 to 24 and never 0, because 0 is no valid handle and is used as "none" in the checks.
    const uint32_t a = 1 + pick(kHandles), b = 1 + pick(kHandles);
    switch (pick(5)) {
      case 0:
      case 1: {
        // About two in three rows get a parent. It may be a handle without a row or the row
        // itself, since the lookup by parent has to cope with both.
        const auto r = intf(a, names[pick(5)], static_cast<uint16_t>(pick(2) ? HOSTOS_IM_TYPE_SUBINTF : 1),
                            pick(3) ? 1 + pick(kHandles) : 0);
        ASSERT_EQ(0, hostos_im_add(&r));
        break;
      }
      // The results of the removals and membership changes are ignored, because the random handle
      // often has no row or is no member. What counts is that lookup and walk agree afterwards.
      case 2:
        (void)hostos_im_remove(a);
        break;
      case 3:
        (void)hostos_im_bundle_add_member(a, b, 3);
        break;
      default:
        (void)hostos_im_bundle_remove_member(a, b);
        break;
    }
    const std::vector<uint32_t> all = handles();
    // Goes through all 24 handles, not just those with a row, so it also covers a handle that was
    // removed while others still name it as parent or member.
    for (uint32_t k = 1; k <= kHandles; ++k) {
      SCOPED_TRACE(testing::Message() << "step " << step << " handle " << k);
      // The first bundle in handle order whose members hold k, and k's slot there.
      uint32_t want_bundle = 0, want_slot = 0;
      std::vector<uint32_t> want_children;
      for (uint32_t h : all) {
        uint32_t members[HOSTOS_IM_MAX_MEMBERS];
        const int n = hostos_im_bundle_members(h, members, nullptr, HOSTOS_IM_MAX_MEMBERS);
        // Stops at the first match, so when k is in several bundles the one with the lowest handle
        // is expected.
        for (int i = 0; i < n && want_bundle == 0; ++i)
          if (members[i] == k) want_bundle = h, want_slot = static_cast<uint32_t>(i);
        hostos_im_intf r{};
        ASSERT_EQ(0, hostos_im_get(h, &r));
        if (r.parent == k) want_children.push_back(h);
      }
      uint32_t bundle = 0, slot = 0;
      // The walk decides the expected code as well: ENOENT if no bundle holds k, and only
      // otherwise are bundle and slot compared.
      ASSERT_EQ(want_bundle != 0 ? 0 : ENOENT, hostos_im_bundle_of(k, &bundle, &slot));
      if (want_bundle != 0) {
        EXPECT_EQ(want_bundle, bundle);
        EXPECT_EQ(want_slot, slot);
      }
      // Room for kHandles is enough, as the table can never hold more rows than there are handles
      // to pick from.
      std::vector<uint32_t> children(kHandles);
      children.resize(hostos_im_children(k, children.data(), children.size()));
      EXPECT_EQ(want_children, children);
    }
    for (const char *name : names) {
      uint32_t want = 0;
      for (uint32_t h : all) {
        hostos_im_intf r{};
        ASSERT_EQ(0, hostos_im_get(h, &r));
        // Several rows may share a name. The first in handle order wins, so `want` is not changed
        // once it is set.
        if (want == 0 && std::strcmp(r.name, name) == 0) want = h;
      }
      int32_t err = 0;
      uint32_t got = 0;
      // The call itself answers 0 even for an unknown name; the miss is in err, and the handle is
      // then 0.
      ASSERT_EQ(0, imc_interface_find(conn, 1, &name, &err, &got));
      EXPECT_EQ(want != 0 ? 0 : IMC_ERR_ABSENT, err) << name;
      EXPECT_EQ(want, got) << name;
    }
  }
  EXPECT_EQ(0u, hostos_im_children(0, nullptr, 0)) << "no row is under parent 0";
}

}  // namespace

namespace {

// The first array of handles mixes two mapped ones with one that has no pair, so a single call
// shows both kinds of answer in their own places.
TEST_F(Im, IssuMapAnswersPerEntry) {
  imc_conn *c = bind(IMC_DB_KIND_4);
  hostos_im_set_issu_map(0x1100, 0x2200);
  hostos_im_set_issu_map(0x3300, 0x4400);
  const uint32_t in[3] = {0x1100, 0x5500, 0x3300};
  uint32_t out[3] = {};
  int32_t status[3] = {-1, -1, -1};
  ASSERT_EQ(0, imc_issu_map_ifh_v2_to_v1(c, 3, in, out, status));
  EXPECT_EQ(0x2200u, out[0]);
  EXPECT_EQ(0x5500u, out[1]);  // no older form: itself
  EXPECT_EQ(0x4400u, out[2]);
  // The OR of the three codes is 0 only if each of them is 0, so the handle without a pair counts
  // as a success too.
  EXPECT_EQ(0, status[0] | status[1] | status[2]);
  // One entry failing keeps its handle and says so; the others map.
  ASSERT_EQ(0, hostos_im_ctl_fail(HOSTOS_IM_CALL_ISSU_MAP_ENTRY, 0x3300, 7, 0, 1));
  ASSERT_EQ(0, imc_issu_map_ifh_v2_to_v1(c, 3, in, out, status));
  EXPECT_EQ(0x2200u, out[0]);
  // The failed entry hands back 0x3300, the handle it was asked about, instead of its pair 0x4400.
  // Status 7 is the only sign that this is not a real answer.
  EXPECT_EQ(0x3300u, out[2]);
  EXPECT_EQ(0, status[0]);
  EXPECT_EQ(7, status[2]);
  // The whole call: its failure, a bad argument, a connection that is gone; nothing written.
  out[0] = 0xEEEE;
  // A separate call id from the one used above: this one fails the whole call and not a single
  // entry.
  ASSERT_EQ(0, hostos_im_ctl_fail(HOSTOS_IM_CALL_ISSU_MAP, HOSTOS_CTL_ANY, 9, 0, 1));
  EXPECT_EQ(9, imc_issu_map_ifh_v2_to_v1(c, 1, in, out, status));
  EXPECT_EQ(IMC_ERR_BAD_ARG, imc_issu_map_ifh_v2_to_v1(c, 0, in, out, status));
  EXPECT_EQ(IMC_ERR_BAD_ARG, imc_issu_map_ifh_v2_to_v1(c, 1, in, out, nullptr));
  // Mapping a handle to itself removes its pair, so the next call returns 0x1100 unchanged.
  hostos_im_set_issu_map(0x1100, 0x1100);  // forgotten
  ASSERT_EQ(0, imc_issu_map_ifh_v2_to_v1(c, 1, in, out, status));
  EXPECT_EQ(0x1100u, out[0]);
  ASSERT_EQ(0, imc_db_unbind(c, 0));
  EXPECT_EQ(IMC_ERR_NOT_BOUND, imc_issu_map_ifh_v2_to_v1(c, 1, in, out, status));
}

}  // namespace

namespace {

// Uses the setter of the other direction, so one stored pair has to serve both lookups.
TEST_F(Im, IssuMapToTheNewerFormAnswersTheSamePairsReversed) {
  imc_conn *c = bind(IMC_DB_KIND_4);
  hostos_im_set_issu_map(0x1100, 0x2200);  // v2 0x1100 is v1 0x2200
  const uint32_t in[2] = {0x2200, 0x5500};
  uint32_t out[2] = {};
  int32_t status[2] = {-1, -1};
  ASSERT_EQ(0, imc_issu_map_ifh_v1_to_v2(c, 2, in, out, status));
  EXPECT_EQ(0x1100u, out[0]);
  EXPECT_EQ(0x5500u, out[1]);  // no newer form: itself
  EXPECT_EQ(0, status[0] | status[1]);
  // The key is the handle as passed in, 0x2200, and not the one it maps to. This direction has its
  // own ids for failures, per entry and for the whole call.
  ASSERT_EQ(0, hostos_im_ctl_fail(HOSTOS_IM_CALL_ISSU_MAP_V2_ENTRY, 0x2200, 7, 0, 1));
  ASSERT_EQ(0, imc_issu_map_ifh_v1_to_v2(c, 2, in, out, status));
  EXPECT_EQ(0x2200u, out[0]) << "a failing entry keeps its handle";
  EXPECT_EQ(7, status[0]);
  ASSERT_EQ(0, hostos_im_ctl_fail(HOSTOS_IM_CALL_ISSU_MAP_V2, HOSTOS_CTL_ANY, 9, 0, 1));
  // The failure covers any handle and is used up by this call, so the null output below is refused
  // for its own reason.
  EXPECT_EQ(9, imc_issu_map_ifh_v1_to_v2(c, 1, in, out, status));
  EXPECT_EQ(IMC_ERR_BAD_ARG, imc_issu_map_ifh_v1_to_v2(c, 1, in, nullptr, status));
  ASSERT_EQ(0, imc_db_unbind(c, 0));
  EXPECT_EQ(IMC_ERR_NOT_BOUND, imc_issu_map_ifh_v1_to_v2(c, 1, in, out, status));
}

}  // namespace
