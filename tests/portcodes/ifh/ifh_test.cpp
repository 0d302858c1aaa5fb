// Interface-handle queries: ETM answers per interface type, position from the handle format and the name, unit
// and PP port from the CID, core and bandwidth, and the connections behind them.
#include <gtest/gtest.h>

#include <cstring>
#include <latch>
#include <thread>
#include <vector>

#include "hostos/im/im.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/syslog/syslog_ctl.h"
#include "hostos_test.h"
#include "portcodes/portcodes.h"

namespace {

// Queries on interface handles are run against a simulated interface manager. A test registers
// interfaces with add, gives them a PIC, CID, attribute or bandwidth, asks the library, and then
// checks the return code, the output and how many binds the manager counted. The library keeps its
// connections between calls, so fresh() clears both sides before and after a test, and in mid-test
// where a new bind is wanted. Outputs are preset to values no answer uses, which tells an
// untouched output from a written one.
constexpr uint64_t bit(int n) { return 1ull << n; }

class Ifh : public lctest::HostosTest {
 protected:
  // The reset runs after the base SetUp and, in TearDown, before the base one, so the simulated
  // host is up both times.
  void SetUp() override {
    HostosTest::SetUp();
    fresh();
  }
  void TearDown() override {
    fresh();
    HostosTest::TearDown();
  }
  // The library's connections are forgotten together with the manager's.
  static void fresh() {
    // Deinit comes before the manager's reset, so the connections are released while the manager
    // still knows them.
    dpa_fwdlib_deinit();
    // Deinit leaves the attribute connection bound, so its pointer is dropped by hand. Kept, it
    // would make the next query use a connection that the reset below has forgotten, and bind
    // counts would come out too low.
    fwdlib_imc_attr_conn = nullptr;
    hostos_im_ctl_reset();
    syslog_ctl_clear();
  }
  // Parent 0 stands for no parent, and dbs selects the database kinds that know the interface. A
  // failed ASSERT in these helpers leaves only the helper; the test body runs on.
  static void add(uint32_t ifh, uint16_t type, uint32_t parent = 0, uint32_t dbs = HOSTOS_IM_DB_ALL,
                  const char *name = "") {
    hostos_im_intf i{};
    i.ifh = ifh;
    i.im_type = type;
    i.parent = parent;
    i.dbs = dbs;
    // The copy stops one byte short of the field, and the record was zeroed above, so even a name
    // that fills it stays terminated.
    std::strncpy(i.name, name, sizeof i.name - 1);
    ASSERT_EQ(0, hostos_im_add(&i));
  }
  // Reads the record back, changes only the CID fields and stores it again, so the handle must
  // have been added before.
  static void cid(uint32_t ifh, uint32_t value) {
    hostos_im_intf i{};
    ASSERT_EQ(0, hostos_im_get(ifh, &i));
    i.has_cid = 1;
    i.cid = value;
    ASSERT_EQ(0, hostos_im_add(&i));
  }
  static void etm_attr(uint32_t ifh, uint8_t v) { ASSERT_EQ(0, hostos_im_set_attr(ifh, 131, &v, 1)); }
};

// A port (28) answers from bit 61 of its PIC and a sub-interface (25) from its parent, whatever
// the parent's type. Types 30 and 15 answer from bit 0 of attribute 131.
TEST_F(Ifh, EtmByInterfaceType) {
  add(0x100, 28);                    // port, ETM bit in its PIC
  add(0x101, 25, 0x100);             // its sub-interface
  add(0x102, 28);                    // port without the bit
  add(0x103, 25, 0x102);
  add(0x200, 26);                    // a type with no ETM answer
  add(0x300, 30, 0, HOSTOS_IM_DB_8);  // known to the kind-8 database only
  add(0x301, 15);
  add(0x400, 25, 0x300, HOSTOS_IM_DB_8);
  // Bit 0 is set in both PICs and bit 61 in this one only, so the differing answers can come only
  // from bit 61.
  ASSERT_EQ(0, hostos_im_set_pic(0x100, bit(61) | 1));
  ASSERT_EQ(0, hostos_im_set_pic(0x102, 1));
  etm_attr(0x300, 1);
  etm_attr(0x301, 2);  // bit 0 clear
  const struct {
    uint32_t ifh;
    int32_t etm;
  } cases[] = {{0x100, 1}, {0x101, 1}, {0x102, 0}, {0x103, 0}, {0x200, 77}, {0x300, 1}, {0x301, 0}, {0x400, 1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.ifh);
    // 77 is no possible answer. For 0x200 it has to survive, which shows that the query succeeds
    // there without writing the output.
    int32_t etm = 77;
    EXPECT_EQ(0, dpa_fwdlib_get_etm_from_ifh(c.ifh, &etm));
    EXPECT_EQ(c.etm, etm);
  }
  // Eight questions cost one bind per kind because the connections are kept. The attribute
  // connection is also of kind 4, so a count of 1 shows that these queries did not open it.
  EXPECT_EQ(1u, hostos_im_binds(IMC_DB_KIND_4));
  EXPECT_EQ(1u, hostos_im_binds(IMC_DB_KIND_8));
}

// The sub-interface 0x101 takes its answer from the PIC of its parent 0x100. The bundle mode is
// bits 61 and 62 read as a two-bit number: both set give 3, bit 61 alone gives 1.
TEST_F(Ifh, GlobalEtmAndBundleModeUseTheKind8Database) {
  add(0x100, 28, 0, HOSTOS_IM_DB_8);
  add(0x101, 25, 0x100, HOSTOS_IM_DB_8);
  add(0x102, 28, 0, HOSTOS_IM_DB_4);
  ASSERT_EQ(0, hostos_im_set_pic(0x100, bit(61) | bit(62) | 3));
  ASSERT_EQ(0, hostos_im_set_pic(0x102, bit(61)));
  int32_t etm = 9;
  EXPECT_EQ(0, dpa_fwdlib_get_global_etm_from_ifh(0x101, &etm));
  EXPECT_EQ(1, etm);
  uint8_t mode = 9;
  EXPECT_EQ(0, dpa_fwdlib_get_bundle_ifh_etm_mode(0x100, &mode));
  EXPECT_EQ(3, mode);
  EXPECT_EQ(0, dpa_fwdlib_get_bundle_ifh_etm_mode(0x102, &mode));
  EXPECT_EQ(1, mode);
  add(0x103, 28);
  EXPECT_EQ(0, dpa_fwdlib_get_bundle_ifh_etm_mode(0x103, &mode));  // no PIC: mode 0
  // The call before left 1 in mode, so the 0 here was written by the query and is not a leftover.
  EXPECT_EQ(0, mode);
  EXPECT_EQ(0u, hostos_im_binds(IMC_DB_KIND_4));
}

TEST_F(Ifh, EtmFailuresAreReturnedAndBindFailuresLogged) {
  add(0x100, 25);  // a sub-interface without parent
  int32_t etm = 0;
  EXPECT_EQ(IMC_ERR_ABSENT, dpa_fwdlib_get_etm_from_ifh(0x100, &etm));
  // Arms one failure of the type lookup for this handle; the query must hand the manager's code
  // back unchanged.
  ASSERT_EQ(0, hostos_im_ctl_fail(HOSTOS_IM_CALL_GET_TYPE, 0x100, 0x5151, 0, 1));
  EXPECT_EQ(0x5151, dpa_fwdlib_get_etm_from_ifh(0x100, &etm));
  // The queries above have bound both kinds. Without this reset the next one would reuse the
  // connections and not run into the bind failure armed below.
  fresh();
  add(0x100, 25);
  ASSERT_EQ(0, hostos_im_ctl_fail(HOSTOS_IM_CALL_DB_BIND, IMC_DB_KIND_8, 0x4242, 0, 1));
  EXPECT_EQ(0x4242, dpa_fwdlib_get_etm_from_ifh(0x100, &etm));
  ASSERT_EQ(1u, syslog_ctl_count());
  syslog_ctl_msg m{};
  ASSERT_EQ(0, syslog_ctl_get(0, &m));
  EXPECT_STREQ("FWDLIB: IM bind failure", m.text);
  EXPECT_EQ(6, m.severity);
  // The failed kind is bound on the next question; the bound one is kept.
  EXPECT_EQ(IMC_ERR_ABSENT, dpa_fwdlib_get_etm_from_ifh(0x100, &etm));
  // Only successful binds are counted: kind 8 was tried twice and counts once, while kind 4 was
  // bound by the failing query and then reused.
  EXPECT_EQ(1u, hostos_im_binds(IMC_DB_KIND_4));
  EXPECT_EQ(1u, hostos_im_binds(IMC_DB_KIND_8));
}

// Connections fall into two groups: the ETM queries hold one of each kind, which deinit releases,
// and the attribute connection behind the name query outlives it.
TEST_F(Ifh, DeinitReleasesTheEtmConnectionsOnly) {
  add(0x100, 28, 0, HOSTOS_IM_DB_ALL, "TenGigE0_1_0_3");
  int32_t etm = 0;
  ASSERT_EQ(0, dpa_fwdlib_get_etm_from_ifh(0x100, &etm));
  char name[DPA_FWDLIB_IFNAME_SIZE];
  // Only the name is wanted; the other outputs may be null. The call is here to open the attribute
  // connection.
  ASSERT_EQ(0, dpa_fwdlib_get_rack_slot_port_subport_from_ifh(0x100, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                              nullptr, name, nullptr));
  // Two ETM connections, kinds 4 and 8, plus the attribute connection.
  EXPECT_EQ(3u, hostos_im_live_connections());
  dpa_fwdlib_deinit();
  EXPECT_EQ(1u, hostos_im_live_connections());
  EXPECT_NE(nullptr, fwdlib_imc_attr_conn);
  // Asking after deinit is allowed: the ETM connections are simply bound again.
  ASSERT_EQ(0, dpa_fwdlib_get_etm_from_ifh(0x100, &etm));
  EXPECT_EQ(3u, hostos_im_binds(IMC_DB_KIND_4));  // the ETM connection twice, the attribute connection once
}

// This query works on a connection the caller passes in. Failures of single handles go to rcs
// while the call itself returns 0; a failure of the whole request is returned and also written to
// each entry of rcs.
TEST_F(Ifh, PhysicalPicQuery) {
  add(0x10, 28);
  add(0x11, 28);
  ASSERT_EQ(0, hostos_im_set_pic(0x10, 0x1234));
  hostos_im_intf i{};
  ASSERT_EQ(0, hostos_im_get(0x10, &i));
  i.pic_node = 0x010203;
  ASSERT_EQ(0, hostos_im_add(&i));
  // The PIC is set once more after the record was rewritten, so the check below does not depend on
  // what rewriting does to it.
  ASSERT_EQ(0, hostos_im_set_pic(0x10, 0x1234));
  imc_conn *conn = nullptr;
  const imc_db_bind_info info{IMC_DB_SELECTOR, &conn};
  ASSERT_EQ(0, imc_db_bind(&info, IMC_DB_KIND_4, nullptr));
  const uint32_t ifhs[2] = {0x10, 0x11};
  uint64_t pics[2] = {0, 0x5555};
  uint32_t nodes[2] = {};
  int32_t rcs[2] = {};
  EXPECT_EQ(0, dpa_fwdlib_get_phy_pic_from_im(conn, 2, ifhs, pics, nodes, rcs));
  EXPECT_EQ(0x1234u, pics[0]);
  EXPECT_EQ(0x010203u, nodes[0]);
  EXPECT_EQ(0, rcs[0]);
  EXPECT_EQ(0x5555u, pics[1]);  // no PIC: left as the caller set it
  EXPECT_EQ(IMC_ERR_ABSENT, rcs[1]);
  // The value block goes back to the manager that handed it out.
  EXPECT_EQ(0u, hostos_im_attr_values_held());
  EXPECT_EQ(0u, hostos_im_attr_bad_frees());
  // The request as a whole fails here, so handle 0x11 gets 0x777 as well, not its own absent code.
  ASSERT_EQ(0, hostos_im_ctl_fail(HOSTOS_IM_CALL_ATTR_QUERY, HOSTOS_CTL_ANY, 0x777, 0, 1));
  EXPECT_EQ(0x777, dpa_fwdlib_get_phy_pic_from_im(conn, 2, ifhs, pics, nodes, rcs));
  EXPECT_EQ(0x777, rcs[0]);
  EXPECT_EQ(0x777, rcs[1]);
  EXPECT_EQ(22, dpa_fwdlib_get_phy_pic_from_im(conn, 2, nullptr, pics, nodes, rcs));
  // More handles than memory: the allocation failure, nothing written.
  EXPECT_EQ(static_cast<int>(0xc09a0200u),
            dpa_fwdlib_get_phy_pic_from_im(conn, 0xffffffffu, ifhs, pics, nodes, rcs));
}

TEST_F(Ifh, RackSlotInstanceFromTheHandleFormat) {
  // Width and shift pairs for rack, slot and instance. For 0x3a5b1234 the top 4 bits give rack 3,
  // the 8 bits from bit 20 give slot 0xa5 and the 4 bits from bit 16 give instance 0xb.
  const imc_ifh_format f{4, 28, 8, 20, 4, 16};
  ASSERT_EQ(0, hostos_im_set_format(&f));
  uint8_t rack = 0, slot = 0, copy = 0xee, inst = 0;
  EXPECT_EQ(0, dpa_fwdlib_get_rack_slot_from_ifh(0x3a5b1234u, &rack, &slot, &copy, &inst));
  EXPECT_EQ(3, rack);
  EXPECT_EQ(0xa5, slot);
  EXPECT_EQ(0xa5, copy);
  EXPECT_EQ(0xb, inst);
  copy = 0xee;
  EXPECT_EQ(0, dpa_fwdlib_get_rack_slot_from_ifh(0x3a5b1234u, &rack, nullptr, &copy, nullptr));
  EXPECT_EQ(0xee, copy);  // the copy only with the slot
  // Two calls have succeeded by now and the failure still gets through, so the format is asked for
  // on each call and not remembered.
  ASSERT_EQ(0, hostos_im_ctl_fail(HOSTOS_IM_CALL_GET_FORMAT, HOSTOS_CTL_ANY, 0x31, 0, 1));
  EXPECT_EQ(0x31, dpa_fwdlib_get_rack_slot_from_ifh(1, &rack, &slot, &copy, &inst));
}

// The numbers in the name are rack, slot, instance, port and an optional sub-port, and the word
// before them decides the speed code: HundredGigE gives 6 and TenGigE 2.
TEST_F(Ifh, PositionFromTheInterfaceName) {
  add(0x100, 28, 0, HOSTOS_IM_DB_ALL, "HundredGigE0_2_0_7_1");
  add(0x101, 28, 0, HOSTOS_IM_DB_ALL, "TenGigE1_3_2_9");
  add(0x102, 28, 0, HOSTOS_IM_DB_ALL, "Bundle-Ether7");
  uint8_t rack = 9, slot = 9, inst = 9, port = 9, sub = 9, speed = 9;
  int32_t has = 9;
  char name[DPA_FWDLIB_IFNAME_SIZE] = {};
  ASSERT_EQ(0, dpa_fwdlib_get_rack_slot_port_subport_from_ifh(0x100, &rack, &slot, &inst, &port, &sub, &has, name,
                                                              &speed));
  EXPECT_EQ((std::vector<int>{0, 2, 0, 7, 1, 1, 6}), (std::vector<int>{rack, slot, inst, port, sub, has, speed}));
  EXPECT_STREQ("HundredGigE0_2_0_7_1", name);
  // A name without a fifth number must reset sub and has to 0; both still hold 1 from the call
  // before.
  ASSERT_EQ(0, dpa_fwdlib_get_rack_slot_port_subport_from_ifh(0x101, &rack, &slot, &inst, &port, &sub, &has,
                                                              nullptr, &speed));
  EXPECT_EQ((std::vector<int>{1, 3, 2, 9, 0, 0, 2}), (std::vector<int>{rack, slot, inst, port, sub, has, speed}));
  // A bundle name carries no position, so the query fails although the interface exists.
  EXPECT_NE(0, dpa_fwdlib_get_rack_slot_port_subport_from_ifh(0x102, &rack, nullptr, nullptr, nullptr, nullptr,
                                                              nullptr, nullptr, nullptr));
  // Handle 0 is refused with 22, whereas an unknown handle gets the manager's absent code, as the
  // next check shows.
  EXPECT_EQ(22, dpa_fwdlib_get_rack_slot_port_subport_from_ifh(0, &rack, nullptr, nullptr, nullptr, nullptr,
                                                               nullptr, nullptr, nullptr));
  EXPECT_EQ(IMC_ERR_ABSENT, dpa_fwdlib_get_rack_slot_port_subport_from_ifh(0x999, &rack, nullptr, nullptr, nullptr,
                                                                           nullptr, nullptr, nullptr, nullptr));
}

TEST_F(Ifh, UnitAndPpPortFromTheCid) {
  add(0x100, 28);
  // Bits above the unit field are set on purpose: 0xf6 masked to three bits is 6, so a missing
  // mask would show up as a wrong unit.
  cid(0x100, 0x0000f6a5);  // unit bits 8-10 = 6, PP port 0xa5
  add(0x101, 28);          // no CID
  uint8_t unit = 0xee;
  uint16_t pp = 0xeeee;
  ASSERT_EQ(0, dpa_fwdlib_get_unit_pp_port_id_from_ifh(0x100, &unit, &pp));
  EXPECT_EQ(6, unit);
  EXPECT_EQ(0xa5, pp);
  // A handle the manager cannot convert is an error, not unit 0 and PP port 0.
  unit = 0xee;
  EXPECT_EQ(IMC_ERR_ABSENT, dpa_fwdlib_get_unit_pp_port_id_from_ifh(0x101, &unit, &pp));
  ASSERT_EQ(0, hostos_im_ctl_fail(HOSTOS_IM_CALL_TO_CID, 0x100, 0x7007, 0, 1));
  EXPECT_EQ(0x7007, dpa_fwdlib_get_unit_pp_port_id_from_ifh(0x100, &unit, &pp));
  // Both failed calls must have left the preset in place.
  EXPECT_EQ(0xee, unit);
  EXPECT_EQ(22, dpa_fwdlib_get_unit_pp_port_id_from_ifh(0, &unit, &pp));

  // One good handle, the invalid 0 and one without a CID: a bad entry in the middle must not stop
  // those after it, and the call as a whole still returns 0.
  const uint32_t ifhs[3] = {0x100, 0, 0x101};
  uint8_t units[3] = {0xee, 0xee, 0xee};
  uint16_t pps[3] = {0xeeee, 0xeeee, 0xeeee};
  // Since a success does not write its entry, a caller has to preset rcs to tell successes from
  // failures.
  int32_t rcs[3] = {5, 5, 5};
  dpa_fwdlib_unit_pp_bulk out{units, pps, rcs};
  ASSERT_EQ(0, dpa_fwdlib_get_unit_pp_port_id_from_ifh_bulk(3, ifhs, &out));
  EXPECT_EQ(6, units[0]);
  EXPECT_EQ(0xa5, pps[0]);
  EXPECT_EQ(5, rcs[0]);  // a success leaves the caller's value
  EXPECT_EQ(22, rcs[1]);
  EXPECT_EQ(0xee, units[1]);
  EXPECT_EQ(IMC_ERR_ABSENT, rcs[2]);
  EXPECT_EQ(0xee, units[2]);
  EXPECT_EQ(22, dpa_fwdlib_get_unit_pp_port_id_from_ifh_bulk(3, nullptr, &out));
  EXPECT_EQ(22, dpa_fwdlib_get_unit_pp_port_id_from_ifh_bulk(3, ifhs, nullptr));
}

// The core is bit 59 of the PIC. A missing PIC and a PIC of 0 are both refused with 22, so neither
// passes for core 0.
TEST_F(Ifh, CoreFromThePic) {
  add(0x100, 28);
  add(0x101, 28);
  add(0x102, 28);
  ASSERT_EQ(0, hostos_im_set_pic(0x100, bit(59) | 1));
  ASSERT_EQ(0, hostos_im_set_pic(0x102, 0));
  uint8_t core = 0xee;
  ASSERT_EQ(0, dpa_fwdlib_get_core_from_ifh(0x100, &core));
  EXPECT_EQ(1, core);
  EXPECT_EQ(22, dpa_fwdlib_get_core_from_ifh(0x101, &core));  // no PIC
  EXPECT_EQ(22, dpa_fwdlib_get_core_from_ifh(0x102, &core));  // PIC 0
  EXPECT_EQ(22, dpa_fwdlib_get_core_from_ifh(0, &core));
  // A failed attribute query keeps its own code and is not turned into the 22 of a missing PIC.
  ASSERT_EQ(0, hostos_im_ctl_fail(HOSTOS_IM_CALL_ATTR_QUERY, HOSTOS_CTL_ANY, 0x606, 0, 1));
  EXPECT_EQ(0x606, dpa_fwdlib_get_core_from_ifh(0x100, &core));

  const uint32_t ifhs[3] = {0x100, 0x101, 0x102};
  uint8_t cores[3] = {0xee, 0xee, 0xee};
  int32_t rcs[3] = {0, 0, 0};
  dpa_fwdlib_core_bulk out{cores, rcs};
  ASSERT_EQ(0, dpa_fwdlib_get_core_from_ifh_bulk(3, ifhs, &out));
  EXPECT_EQ(1, cores[0]);
  EXPECT_EQ(0, rcs[0]);
  EXPECT_EQ(22, rcs[1]);
  EXPECT_EQ(22, rcs[2]);
  EXPECT_EQ(0xee, cores[1]);
  // A failure of the whole request is the return value here, unlike the per-handle errors above,
  // which go to rcs.
  ASSERT_EQ(0, hostos_im_ctl_fail(HOSTOS_IM_CALL_ATTR_QUERY, HOSTOS_CTL_ANY, 0x607, 0, 1));
  EXPECT_EQ(0x607, dpa_fwdlib_get_core_from_ifh_bulk(3, ifhs, &out));
  EXPECT_EQ(22, dpa_fwdlib_get_core_from_ifh_bulk(3, nullptr, &out));
  // The array has just three entries, so the call has to give up before reading handles. The code
  // is 12 here, while the PIC query answers the same count with 0xc09a0200.
  EXPECT_EQ(12, dpa_fwdlib_get_core_from_ifh_bulk(0xffffffffu, ifhs, &out));
}

TEST_F(Ifh, Bandwidth) {
  add(0x100, 28);
  add(0x101, 28);
  ASSERT_EQ(0, hostos_im_set_bandwidth(0x100, 400000000ull));
  uint64_t bw = 0;
  ASSERT_EQ(0, dpa_fwdlib_get_bw_from_ifh(0x100, &bw));
  EXPECT_EQ(400000000ull, bw);
  EXPECT_EQ(IMC_ERR_ABSENT, dpa_fwdlib_get_bw_from_ifh(0x101, &bw));
  EXPECT_EQ(22, dpa_fwdlib_get_bw_from_ifh(0, &bw));
  // Forgets the connection the queries above have bound, so that the next one must bind and meets
  // the armed failure.
  fresh();
  add(0x100, 28);
  ASSERT_EQ(0, hostos_im_ctl_fail(HOSTOS_IM_CALL_DB_BIND, IMC_DB_KIND_4, 0x888, 0, 1));
  EXPECT_EQ(0x888, dpa_fwdlib_get_bw_from_ifh(0x100, &bw));
  EXPECT_EQ(0u, syslog_ctl_count());  // only the ETM queries log a bind failure
}

// The QoS event thread and the PFC watchdog thread ask their first questions at once: one bind.
TEST_F(Ifh, FirstQueriesOfTwoThreadsBindOnce) {
  add(0x100, 28);
  add(0x101, 25, 0x100);
  ASSERT_EQ(0, hostos_im_set_bandwidth(0x100, 10));
  ASSERT_EQ(0, hostos_im_set_pic(0x100, bit(61) | bit(59)));
  // Whether two first binds collide depends on timing, so the race is run twenty times, each round
  // from an unbound state.
  for (int round = 0; round < 20; round++) {
    fresh();
    add(0x100, 28);
    add(0x101, 25, 0x100);
    ASSERT_EQ(0, hostos_im_set_bandwidth(0x100, 10));
    // Bit 61 gives the ETM answer through the parent and bit 59 the core, so both threads expect
    // 1.
    ASSERT_EQ(0, hostos_im_set_pic(0x100, bit(61) | bit(59)));
    // Holds both threads until the second arrives, so their first questions overlap instead of
    // running one after the other.
    std::latch go(2);
    int rc[2] = {-1, -1};
    int32_t etm[2] = {0, 0};
    uint64_t bw = 0;
    uint8_t core = 0;
    std::thread a([&] {
      go.arrive_and_wait();
      // The two codes are joined with OR, so rc is 0 only if both calls succeeded. Each thread
      // uses the ETM connections first and then the attribute connection, which puts both kinds of
      // first bind under contention.
      rc[0] = dpa_fwdlib_get_etm_from_ifh(0x101, &etm[0]) | dpa_fwdlib_get_bw_from_ifh(0x100, &bw);
    });
    std::thread b([&] {
      go.arrive_and_wait();
      rc[1] = dpa_fwdlib_get_etm_from_ifh(0x101, &etm[1]) | dpa_fwdlib_get_core_from_ifh(0x100, &core);
    });
    // The results are plain variables written by the threads and may be read only after both
    // joins.
    a.join();
    b.join();
    EXPECT_EQ(0, rc[0]);
    EXPECT_EQ(0, rc[1]);
    EXPECT_EQ(1, etm[0]);
    EXPECT_EQ(1, etm[1]);
    EXPECT_EQ(1, core);
    // Kind 4: the ETM connection and the attribute connection, each once.
    EXPECT_EQ(2u, hostos_im_binds(IMC_DB_KIND_4));
    EXPECT_EQ(1u, hostos_im_binds(IMC_DB_KIND_8));
  }
}

}  // namespace
