// Fault declaration, registration with the fault manager, and the replay of stored flags, checked against the
// fault-manager simulator's state and the checkpoint simulator.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "faults_fixture.h"
#include "hostos/clock/clock.h"
#include "hostos/platform/platform.h"

namespace faults_test {
namespace {

// Drives fault declaration, registration and replay, then compares what reached the fault manager,
// the flags, the restart records and the traces. A declaration sets the flag, goes to the fault
// manager and is checkpointed once accepted; registration sets up soak times and replays flags
// that are already set. The tests therefore choose whether to call optics_pfm_alarm_init before or
// after declaring, because a refused declaration is treated differently on either side of it.
// Failures are injected per simulator operation, and the helpers below rebuild record keys and
// read record fields.
uint32_t restart_key(uint32_t type, uint32_t card, uint32_t ctrl, uint32_t num, uint32_t index) {
  // The index takes bits 0 to 8, the port or PHY number bits 9 to 15, the controller bits 16 to
  // 19, the card bits 20 to 24 and the type the bits from 25 up. Port fault 21 on card 0,
  // controller 1, port 5 gives 21 + 2560 + 65536 = 68117.
  return (index & 511) | (num & 127) << 9 | (ctrl & 15) << 16 | (card & 31) << 20 | type << 25;
}

// Returns an empty vector when no record has the key, so a caller can test for absence; reading a
// byte by position needs a record that exists.
std::vector<uint8_t> restart_record(uint32_t key) {
  std::vector<uint8_t> buf(64);
  size_t len = buf.size();
  uint64_t objid = 0;
  if (chkpt_ctl_record_bykey(0, 1, key, &objid, buf.data(), &len) != 0) return {};
  buf.resize(len);
  return buf;
}

template <class T>
T at(const std::vector<uint8_t> &b, size_t off) {
  T v;
  // Record fields are packed, for example a 64-bit time at offset 23, so the value is copied out
  // instead of being read through a misaligned pointer. The offset must leave room for the whole
  // type.
  memcpy(&v, b.data() + off, sizeof v);
  return v;
}

int translate(optics_pd_ctrl_id key, uint32_t port, uint32_t out[3]) {
  // The upper half of the key carries the controller number, so controller 1 becomes instance 11.
  // out[0] is left as the caller set it.
  out[1] = (uint32_t)(key >> 32) + 10;  // instance
  out[2] = port + 100;
  return 0;
}

// The platform operation is a plain function with no context argument, so its answers and the
// capacity it receives pass through this global. The field order matters to the braced
// initialisation in the PHY test.
struct PhyPorts {
  uint32_t count = 0;
  uint32_t first = 0;
  int rc = 0;
  uint32_t capacity_seen = 0;
} g_phy;

int affected_ports(uint32_t slot, uint32_t phy, uint32_t capacity, uint32_t *ports, uint32_t *count) {
  (void)slot;
  (void)phy;
  g_phy.capacity_seen = capacity;
  // The whole capacity is filled whatever count is reported, so a test can report 1000 ports
  // without writing past the caller's array.
  for (uint32_t i = 0; i < capacity; ++i) ports[i] = g_phy.first + i;
  *count = g_phy.count;
  return g_phy.rc;
}

// The owner object id's tail element: (type, byte 36, byte 40, byte 52, number, byte 60).
struct Tail {
  // Field order follows the dotted form in the trace: {10, 0, 19, 0x200, 5, 5} is printed as
  // 10.0.19.200.5.5, with the attribute in hexadecimal.
  uint32_t type, sub_type, sub_index;
  uint16_t attr;
  uint32_t index;
  uint8_t flags;
};
void expect_tail(const morl_eid_elem &e, const Tail &t) {
  EXPECT_EQ(t.type, e.type);
  EXPECT_EQ(t.sub_type, e.sub_type);
  EXPECT_EQ(t.sub_index, e.sub_index);
  EXPECT_EQ(t.attr, e.attr);
  EXPECT_EQ(t.index, e.index);
  EXPECT_EQ(t.flags, e.flags);
}

using DeclareTest = FaultsTest;

// Follows one port fault through raise and clear and checks the places where it leaves a mark: the
// fault manager, the flag, the restart record and the trace.
TEST_F(DeclareTest, PortRaiseCarriesTheFaultDataOwnerIdAndNames) {
  ASSERT_EQ(0, optics_pfm_alarm_init(0, evm_));
  // The clock is set in nanoseconds, while the fault, the flag and the record hold whole seconds,
  // hence 1700000000 below.
  hostos_clock_set_wall_ns(1700000000ull * 1000000000ull);
  ASSERT_EQ(0, optics_pfm_declare_fault(0, 1, 21, "RAISE", 1, 5));

  hostos_fm_fault f{};
  ASSERT_EQ(1, fm_port_state(21, 5, kSlot, &f));
  EXPECT_EQ(21u, f.fault_tag);
  EXPECT_EQ(50u, f.fault_type);
  EXPECT_EQ(4, f.level);
  EXPECT_EQ(1700000000u, f.time);
  EXPECT_EQ(4, f.obj_kind);
  EXPECT_EQ(1u, f.obj_num) << "the controller at bytes 24/26";
  EXPECT_EQ(kPlatformFault, f.platform_value);
  EXPECT_STREQ("hw_optics", f.component);
  EXPECT_STREQ(optics_pfm_location, f.location);
  EXPECT_STREQ(" Optics0/3/1/5", f.short_name) << "no translation: the controller is the instance";
  EXPECT_STREQ(" Optics0/3/1/5", f.long_name);
  EXPECT_EQ(1u, f.qualification) << "container id not valid: the library's default";
  // Owner object id and its tail element.
  EXPECT_EQ(1u, f.owner.lead);
  EXPECT_EQ(0u, f.owner.rack);
  EXPECT_EQ(kSlot, f.owner.slot);
  // The owner id keeps 0 here even though the fault is on controller 1; the controller number
  // travels in obj_num instead.
  EXPECT_EQ(0u, f.owner.controller);
  EXPECT_EQ(0u, f.owner.word16);
  EXPECT_EQ(1u, f.owner.elem_count);
  EXPECT_EQ(0x2f, f.owner.present);
  expect_tail(f.owner_elem, Tail{10, 0, 19, 0x200, 5, 5});
  // The entity is a copy of the owner object id.
  ASSERT_EQ(1u, f.entity.elem_count);
  EXPECT_EQ(0, memcmp(&f.owner_elem, &f.entity_elem[0], sizeof f.owner_elem));
  EXPECT_EQ(1u, f.entity.lead);
  EXPECT_EQ(kSlot, f.entity.slot);

  EXPECT_EQ(1, flag(1, 5, 21).declared);
  EXPECT_EQ(1700000000u, flag(1, 5, 21).timestamp);
  // The Restart record follows the flag.
  const std::vector<uint8_t> rec = restart_record(restart_key(0, 0, 1, 5, 21));
  // The 31 bytes are type (4), two single bytes (the second is the controller), port (4), index
  // (4), object id (8), declared flag (1) and time (8). That puts the flag at offset 22 and the
  // time at 23.
  ASSERT_EQ(31u, rec.size());
  EXPECT_EQ(0u, at<uint32_t>(rec, 0));
  EXPECT_EQ(0, rec[4]);
  EXPECT_EQ(1, rec[5]);
  EXPECT_EQ(5u, at<uint32_t>(rec, 6));
  EXPECT_EQ(21u, at<uint32_t>(rec, 10));
  EXPECT_EQ(flag(1, 5, 21).chkpt_objid, at<uint64_t>(rec, 14));
  EXPECT_EQ(1, rec[22]);
  EXPECT_EQ(1700000000u, at<uint64_t>(rec, 23));
  EXPECT_TRUE(traced(
      "optics", " Optics0/3/1/5: Card Container EID Valid 0 EID type: PQ EID: 1/0/3/0/10.0.19.200.5.5 Tag 21 Type 50 "
                "RAISE TIMESTAMP: 1700000000\n"));

  ASSERT_EQ(0, optics_pfm_declare_fault(0, 1, 21, "CLEAR", 0, 5));
  EXPECT_EQ(0, fm_port_state(21, 5));
  EXPECT_EQ(0, flag(1, 5, 21).declared);
  // A clear rewrites the existing record with flag 0 and does not delete it, so the lookup still
  // finds one.
  EXPECT_EQ(0, restart_record(restart_key(0, 0, 1, 5, 21))[22]);
}

TEST_F(DeclareTest, NamesComeFromTheFirstControllersTranslation) {
  // The operation is installed on controller 0 although the fault is raised on controller 1. The
  // name still becomes 11/105 (1 + 10 and 5 + 100), which shows that controller 0's operation
  // serves the whole card.
  ctx_->card[0].controller[0].pd_ctrl_ops[OPTICS_CTRL_OP_TRANSLATE_SLOT_PORT] =
      reinterpret_cast<optics_pd_fn>(translate);
  ASSERT_EQ(0, optics_pfm_declare_fault(0, 1, 30, "RAISE", 1, 5));
  hostos_fm_fault f{};
  ASSERT_EQ(1, fm_port_state(30, 5, kSlot, &f));
  EXPECT_STREQ(" Optics0/3/11/105", f.short_name);
  EXPECT_EQ(5u, f.owner_elem.index) << "the tail carries the port itself";
}

TEST_F(DeclareTest, EqualPortsOnTwoControllersKeepDistinctNamesAndControllerValues) {
  ASSERT_EQ(0, optics_pfm_declare_fault(0, 0, 30, "RAISE", 1, 5));
  ASSERT_EQ(0, optics_pfm_declare_fault(0, 1, 30, "RAISE", 1, 5));
  ASSERT_EQ(2u, hostos_fm_declared_count());
  EXPECT_STREQ(" Optics0/3/0/5", declared(0).short_name);
  EXPECT_STREQ(" Optics0/3/1/5", declared(1).short_name);
  // The owner ids of the two faults carry the same port number, so the controller value and the
  // name are what separate them.
  EXPECT_EQ(0u, declared(0).obj_num);
  EXPECT_EQ(1u, declared(1).obj_num);
}

// Covers how the entity id is chosen once the card has a valid container id: container levels
// followed by the owner's, the container alone, or the owner id when a merge is impossible.
TEST_F(DeclareTest, ContainerEntityIdMergeConversionAndFallBack) {
  optics_card_ctx &card = ctx_->card[0];
  card.card_container_eid_valid = 1;
  // The owner id's tail element in inventory form (see the level packing of invutil.h).
  morl_eid owner{};
  morl_eid_elem tail{};
  tail.type = 10;
  tail.sub_index = 19;
  tail.attr = 0x200;
  tail.index = 5;
  tail.flags = 5;
  owner.rack = 0;
  owner.slot = kSlot;
  owner.elem = &tail;
  owner.elem_count = 1;
  inv_eid owner_inv{};
  // The owner id is converted with the library's own function so that one case can plant exactly
  // the owner's level in the container.
  ASSERT_EQ(INV_UTIL_OK, inv_util_convert_morl_eid_to_eid(&owner, &owner_inv));

  struct Case {
    const char *what;
    uint8_t levels;
    bool owner_first;  // the container's first level is the owner's
    // Two container levels plus the owner's one give 3 elements. Sixteen plus one would be 17,
    // over the limit of sixteen, so that case falls back to the owner's single element.
    uint32_t want_elems;
    uint8_t want_present;  // 0x0f: converted from inventory form; 0x2f: the owner id itself
    const char *trace_prefix;
  } cases[] = {
      {"container is a different id: merged", 2, false, 3, 0x0f, nullptr},
      {"the owner's id starts with the container's levels: the container itself", 1, true, 1, 0x0f, nullptr},
      {"malformed container: owner as entity", 0, false, 1, 0x2f, "Cannot merge: cont="},
      {"merge beyond sixteen levels: owner as entity", 16, false, 1, 0x2f, "Cannot merge: cont="},
  };
  for (const Case &c : cases) {
    // Emptying the declared list makes declared(0) the fault of the current case.
    hostos_fm_declared_clear();
    card.card_container_eid = inv_eid{};
    card.card_container_eid.slot = kSlot;
    card.card_container_eid.level_count = c.levels;
    // Numbering the last byte from 0x40 keeps the container's levels different from one another.
    for (uint8_t l = 0; l < c.levels; ++l) card.card_container_eid.level[l][3] = (uint8_t)(0x40 + l);
    // Overwriting level 0 makes the container begin with the owner's own level, so there is
    // nothing left to append.
    if (c.owner_first) memcpy(card.card_container_eid.level[0], owner_inv.level[0], 4);
    ASSERT_EQ(0, optics_pfm_declare_fault(0, 1, 40, "RAISE", 1, 5)) << c.what;
    const hostos_fm_fault f = declared(0);
    EXPECT_EQ(0u, f.qualification) << c.what << ": fully qualified whenever the container id is valid";
    EXPECT_EQ(c.want_present, f.entity.present) << c.what;
    EXPECT_EQ(c.want_elems, f.entity.elem_count) << c.what;
    if (c.want_elems == 3) {
      // The owner's tail comes last, after the two container levels, and must survive the
      // conversion to inventory form and back unchanged.
      EXPECT_EQ(0, memcmp(&tail, &f.entity_elem[2], sizeof tail)) << c.what;
    }
    if (c.trace_prefix != nullptr) {
      bool found = false;
      for (const std::string &l : optest::trace_lines("optics_err")) found |= l.rfind(c.trace_prefix, 0) == 0;
      EXPECT_TRUE(found) << c.what;
    }
    std::string summary;
    // Earlier cases leave their summary lines in the buffer, so the loop keeps the last match,
    // which belongs to this case.
    for (const std::string &l : optest::trace_lines("optics"))
      if (l.find("Card Container EID Valid") != std::string::npos) summary = l;
    EXPECT_NE(std::string::npos, summary.find("Valid 1 EID type: FQ")) << c.what << ": " << summary;
    // Clearing the fault lets the next case start from an unset flag.
    optics_pfm_declare_fault(0, 1, 40, "CLEAR", 0, 5);
  }
}

// A PHY fault's long name lists the ports it affects, as reported by a platform operation. The
// test varies that answer from none to far too many and also makes it fail.
TEST_F(DeclareTest, PhyFaultIdentityNamesAndRecord) {
  Optics_Ctrl_ctx &first = ctx_->card[0].controller[0];
  // The operation is set on controller 0's PHY 1 while the fault is declared on controller 1, and
  // the listed ports accordingly read Optics0/3/0/4 and 0/5.
  first.phy[1].pd_phy_ops[6] = reinterpret_cast<optics_pd_fn>(affected_ports);
  struct Case {
    const char *what;
    uint32_t count;
    int rc;
    const char *long_name;  // nullptr: checked by length
  } cases[] = {
      {"no ports", 0, 0, " PHY #1"},
      {"operation fails", 2, 5, " PHY #1"},
      {"two ports", 2, 0, " PHY #1, Affected ports: Optics0/3/0/4, Optics0/3/0/5"},
      {"many ports: cut at 224 bytes", 40, 0, nullptr},
      {"count beyond the capacity is clamped", 1000, 0, nullptr},
  };
  for (const Case &c : cases) {
    hostos_fm_declared_clear();
    // The ports start at 4, so a count of 2 names ports 4 and 5. With return code 5 the count is
    // ignored and the name stays bare.
    g_phy = PhyPorts{c.count, 4, c.rc, 0};
    ASSERT_EQ(0, optics_pfm_phy_declare_fault(0, 1, 2, "RAISE", 1, 1)) << c.what;
    const hostos_fm_fault f = declared(0);
    EXPECT_EQ(238u, f.fault_tag);
    EXPECT_EQ(3, f.level);
    EXPECT_STREQ(" PHY #1", f.short_name);
    if (c.long_name != nullptr) {
      EXPECT_STREQ(c.long_name, f.long_name) << c.what;
    } else {
      // 223 characters and the terminating zero fill the 224 bytes.
      EXPECT_EQ(223u, strlen(f.long_name)) << c.what;
    }
    expect_tail(f.owner_elem, Tail{9, 56, 0, 0x100, 1, 5});
    if (c.count > 0 && c.rc == 0) {
      // The operation is told it may write 80 ports. A reported count of 1000 is cut to that
      // figure, so the name is never built from entries past the array.
      EXPECT_EQ(80u, g_phy.capacity_seen) << "the capacity handed over";
    }
  }
  EXPECT_TRUE(traced("optics_err", "PHY 1 affected ports count 1000 clamped to 80\n"));
  EXPECT_EQ(1, phy_flag(1, 1, 2).declared);
  // Type 1 in the key and in the record's first word keeps PHY records apart from port records,
  // which use type 0.
  const std::vector<uint8_t> rec = restart_record(restart_key(1, 0, 1, 1, 2));
  ASSERT_EQ(31u, rec.size());
  EXPECT_EQ(1u, at<uint32_t>(rec, 0));
  for (uint32_t bad : {0u, 4u}) {
    EXPECT_EQ(14, optics_pfm_phy_declare_fault(0, 1, bad, "RAISE", 1, 1)) << bad;
  }
  // The refused index 0 must not have set entry 0 of the flag array.
  EXPECT_EQ(0, phy_flag(1, 1, 0).declared);
}

// Code 22 stands for a bad card, controller, port, PHY or action, and 14 for an index the fault
// table does not know. Neither kind may reach the flag, the fault manager or the checkpoint.
TEST_F(DeclareTest, OutOfRangeArgumentsAreRefusedBeforeAnythingIsWritten) {
  // The count is taken beforehand, so the check does not depend on how many records the fixture's
  // setup created.
  const uint64_t creates = hostos_chkpt_ctl_calls(CHKPT_CTL_OP_CREATE);
  struct Case {
    bool phy;
    uint32_t card, ctrl, index;
    const char *action;
    uint16_t num;
    int want;
  } cases[] = {
      {false, 8, 1, 21, "RAISE", 5, 22},  {false, 0, 16, 21, "RAISE", 5, 22}, {false, 0, 1, 21, "RAISE", 104, 22},
      {false, 0, 1, 21, nullptr, 5, 22},  {false, 0, 1, 0, "RAISE", 5, 14},   {false, 0, 1, 407, "RAISE", 5, 14},
      {true, 8, 1, 1, "RAISE", 1, 22},    {true, 0, 16, 1, "RAISE", 1, 22},   {true, 0, 1, 1, "RAISE", 32, 22},
      {true, 0, 1, 1, nullptr, 1, 22},
  };
  for (const Case &c : cases) {
    const int rc = c.phy ? optics_pfm_phy_declare_fault(c.card, c.ctrl, c.index, c.action, 1, c.num)
                         : optics_pfm_declare_fault(c.card, c.ctrl, c.index, c.action, 1, c.num);
    EXPECT_EQ(c.want, rc) << c.phy << " " << c.card << "/" << c.ctrl << "/" << c.num << " " << c.index;
  }
  EXPECT_EQ(0u, hostos_fm_ctl_calls(HOSTOS_FM_OP_DECLARE));
  EXPECT_EQ(creates, hostos_chkpt_ctl_calls(CHKPT_CTL_OP_CREATE));
  EXPECT_EQ(0, flag(1, 5, 21).declared);
}

// A refusal has two outcomes. Before registration the new flag is kept, because the replay will
// declare it later; after registration the old flag and time return, so the flag again matches
// what the fault manager holds.
TEST_F(DeclareTest, RefusedDeclarationPutsTheFlagBackOnceRegistered) {
  // Before any registration the new state stays, so that the registration's replay declares it.
  hostos_fm_ctl_fail(HOSTOS_FM_OP_DECLARE, HOSTOS_CTL_ANY, 0x40001, 0, 1);
  EXPECT_EQ(0x40001, optics_pfm_declare_fault(0, 1, 50, "RAISE", 1, 5));
  EXPECT_EQ(1, flag(1, 5, 50).declared);
  // The checkpoint is written after the fault manager accepts the fault, so a refused raise leaves
  // no record.
  EXPECT_TRUE(restart_record(restart_key(0, 0, 1, 5, 50)).empty()) << "not checkpointed";

  ASSERT_EQ(0, optics_pfm_alarm_init(0, evm_));
  EXPECT_EQ(1, fm_port_state(50, 5)) << "the replay declared it";
  // The raise happens at 500 s and the refused clears at 900 s, so a time that was not put back
  // would read 900 instead of 500.
  hostos_clock_set_wall_ns(500ull * 1000000000ull);
  ASSERT_EQ(0, optics_pfm_declare_fault(0, 1, 51, "RAISE", 1, 5));
  const uint64_t t = flag(1, 5, 51).timestamp;
  hostos_clock_set_wall_ns(900ull * 1000000000ull);
  // Refused twice: the flag and time go back each time, the checkpoint keeps the raised state.
  hostos_fm_ctl_fail(HOSTOS_FM_OP_DECLARE, HOSTOS_FM_KEY(50, 51), 0x40002, 0, 2);
  EXPECT_EQ(0x40002, optics_pfm_declare_fault(0, 1, 51, "CLEAR", 0, 5));
  EXPECT_EQ(1, flag(1, 5, 51).declared);
  EXPECT_EQ(t, flag(1, 5, 51).timestamp);
  EXPECT_EQ(0x40002, optics_pfm_declare_fault(0, 1, 51, "CLEAR", 0, 5));
  // The record still says raised, in line with the restored flag, so a restart at this point would
  // replay the fault.
  EXPECT_EQ(1, restart_record(restart_key(0, 0, 1, 5, 51))[22]);
  EXPECT_EQ(0, optics_pfm_declare_fault(0, 1, 51, "CLEAR", 0, 5));
  EXPECT_EQ(0, fm_port_state(51, 5));
  EXPECT_EQ(0, restart_record(restart_key(0, 0, 1, 5, 51))[22]);
}

// The rows run in order on the same port and build on each other: the first raises 21, the second
// repeats it without a change, and the third clears it. Indexes 22, 238 and 406 lie just outside
// the soak list and so leave no trace line.
TEST_F(DeclareTest, SoakTraceOnlyOnAChangeOfASoakFault) {
  struct Case {
    uint32_t index;
    int raise;
    bool traced;
  } cases[] = {
      {21, 1, true},  {21, 1, false}, {21, 0, true}, {239, 1, true}, {405, 1, true},
      {22, 1, false}, {238, 1, false}, {406, 1, false},
  };
  for (const Case &c : cases) {
    const size_t before = optest::trace_lines("optics_alarms_pm").size();
    // The list is emptied per row so that a count of 1 proves this call declared the fault, even
    // when the flag did not change.
    hostos_fm_declared_clear();
    ASSERT_EQ(0, optics_pfm_declare_fault(0, 1, c.index, c.raise ? "RAISE" : "CLEAR", c.raise, 5));
    EXPECT_EQ(1u, hostos_fm_declared_count()) << "declared on every call";
    const auto lines = optest::trace_lines("optics_alarms_pm");
    EXPECT_EQ(before + (c.traced ? 1 : 0), lines.size()) << c.index;
    if (c.traced) {
      EXPECT_EQ("Port 5 instance 1 Alarm fault_id " + std::to_string(c.index) + (c.raise ? " Raise" : " Clear"),
                lines.back());
    }
  }
}

// A repeated raise is not swallowed: it goes to the fault manager again, and the flag and the
// record both move from 100 s to 200 s.
TEST_F(DeclareTest, RepeatedStateDeclaresAgainWithTheNewTime) {
  hostos_clock_set_wall_ns(100ull * 1000000000ull);
  ASSERT_EQ(0, optics_pfm_declare_fault(0, 1, 60, "RAISE", 1, 5));
  hostos_clock_set_wall_ns(200ull * 1000000000ull);
  ASSERT_EQ(0, optics_pfm_declare_fault(0, 1, 60, "RAISE", 1, 5));
  ASSERT_EQ(2u, hostos_fm_declared_count());
  EXPECT_EQ(200u, declared(1).time);
  EXPECT_EQ(200u, flag(1, 5, 60).timestamp);
  EXPECT_EQ(200u, at<uint64_t>(restart_record(restart_key(0, 0, 1, 5, 60)), 23));
}

// Without a local fault id the function returns 38 before it reaches the declare call.
TEST_F(DeclareTest, NoLocalFaultIdIsThirtyEight) {
  hostos_fm_ctl_fail(HOSTOS_FM_OP_CREATE_LOCAL_FAULT_ID, HOSTOS_FM_KEY(50, 70), 1, 0, 1);
  EXPECT_EQ(38, optics_pfm_declare_fault(0, 1, 70, "RAISE", 1, 5));
  EXPECT_EQ(0u, hostos_fm_ctl_calls(HOSTOS_FM_OP_DECLARE));
}

using RegisterTest = FaultsTest;

TEST_F(RegisterTest, StepsAndWhatTheFaultManagerHolds) {
  // The instance counts only when instance_valid is set. 0x105 then passes its low byte 0x05 and
  // selects optics_fm_rs.xml; in the second row the 7 is ignored and the byte is 0.
  struct Case {
    uint32_t instance_valid, instance;
    int role;
    const char *file;
    uint8_t byte;
    int want_role;
  } cases[] = {
      {1, 0x105, OPTICS_HA_ROLE_ACTIVE, "optics_fm_rs.xml", 0x05, 1},
      {0, 7, OPTICS_HA_ROLE_STANDBY, "optics_fm.xml", 0, 2},
  };
  for (const Case &c : cases) {
    // Resetting the simulator drops the previous registration, so entry 0 below is the one made in
    // this pass.
    hostos_fm_ctl_reset();
    ctx_->instance_valid = c.instance_valid;
    ctx_->instance = c.instance;
    ctx_->ha_role = (uint32_t)c.role;
    ASSERT_EQ(0, optics_pfm_alarm_init(0, evm_)) << c.file;
    hostos_fm_registration r{};
    ASSERT_EQ(0, hostos_fm_registration_get(0, &r));
    EXPECT_STREQ(c.file, r.def_file);
    EXPECT_EQ(c.byte, r.instance);
    EXPECT_EQ(c.want_role, r.ha_role);
    EXPECT_EQ(event_manager_levm_get(evm_), r.levm);
    EXPECT_EQ(evm_, r.evm);
    // The callbacks are compared as plain addresses.
    EXPECT_EQ(reinterpret_cast<void *>(optics_pfm_fault_tag_cb), reinterpret_cast<void *>(r.tag_cb));
    EXPECT_EQ(r.handle, optics_pfm_fm_handle);
    char loc[32] = {};
    ASSERT_EQ(0, nodeid_to_str_external(kNodeId, loc, sizeof loc));
    EXPECT_STREQ(loc, r.location);
    uint32_t ip = 0;
    ASSERT_EQ(0, nodeid_to_InternalEtherIPAddr(kNodeId, &ip));
    EXPECT_EQ(ip, r.vm_ip);
    EXPECT_STREQ("hw_optics", optics_pfm_component);
    EXPECT_EQ(168u, hostos_fm_soak_count());
    for (uint32_t index : optics_pfm_soak_faults) {
      uint32_t type = 0, set = 0, clear = 0, mode = 0;
      uint64_t tag = 0;
      uint16_t level = 0;
      ASSERT_EQ(0, optics_pfm_fault_info_get(index, &type, &tag, &level));
      // Soak times are stored under the local id built from type and tag, not under the index, so
      // index 405 has to be looked up by tag 406.
      ASSERT_EQ(0, hostos_fm_soak_get(hostos_fm_local_id(type, tag), &set, &clear, &mode)) << index;
      EXPECT_EQ(2500u, set);
      EXPECT_EQ(10000u, clear);
      EXPECT_EQ(1u, mode);
    }
    int marks[4] = {};
    // Both marks are sent even though no flag is set here and there is nothing to replay.
    ASSERT_EQ(2u, hostos_fm_resync_marks(marks, 4));
    EXPECT_EQ(1, marks[0]);
    EXPECT_EQ(2, marks[1]);
    EXPECT_EQ(1u, hostos_fm_ctl_calls(HOSTOS_FM_OP_REG_COMPLETE));
  }
}

// Each row makes one step fail once. The code must come back unchanged, and neither the resync nor
// the completion call may follow, so the fault manager never sees a half-made registration as
// complete.
TEST_F(RegisterTest, AFailingStepStopsTheRegistrationWithItsCode) {
  struct Case {
    int op;
    int err;
  } cases[] = {{HOSTOS_FM_OP_INIT, 0x1001},     {HOSTOS_FM_OP_REGISTER, 0x1002}, {HOSTOS_FM_OP_SET_LOCATION, 0x1003},
               {HOSTOS_FM_OP_VM_IP, 0x1004},    {HOSTOS_FM_OP_HA_ROLE, 0x1005}};
  for (const Case &c : cases) {
    hostos_fm_ctl_reset();
    hostos_fm_ctl_fail(c.op, HOSTOS_CTL_ANY, c.err, 0, 1);
    EXPECT_EQ(c.err, optics_pfm_alarm_init(0, evm_)) << c.op;
    EXPECT_EQ(0u, hostos_fm_ctl_calls(HOSTOS_FM_OP_REG_COMPLETE)) << c.op;
    EXPECT_EQ(0u, hostos_fm_ctl_calls(HOSTOS_FM_OP_RESYNC)) << c.op;
  }
  hostos_fm_ctl_reset();
  // The missing event manager is noticed before the first call to the fault manager, so the INIT
  // count stays 0.
  EXPECT_EQ(22, optics_pfm_alarm_init(0, nullptr)) << "no lightweight event manager";
  EXPECT_EQ(0u, hostos_fm_ctl_calls(HOSTOS_FM_OP_INIT));
}

// Soak setup is best effort: a fault whose soak time cannot be set is traced, and registration
// still returns 0.
TEST_F(RegisterTest, SoakFailuresAreTracedAndSkipped) {
  hostos_fm_ctl_fail(HOSTOS_FM_OP_CREATE_LOCAL_FAULT_ID, HOSTOS_FM_KEY(50, 21), 1, 0, 1);  // index 21: no id
  // Index 21 comes first in the list but gets no id and so never asks for a time. The first time
  // request is therefore for 239, and that one fails.
  hostos_fm_ctl_fail(HOSTOS_FM_OP_SET_FAULT_TIME, HOSTOS_CTL_ANY, 0x77, 0, 1);           // so index 239 fails
  ASSERT_EQ(0, optics_pfm_alarm_init(0, evm_));
  EXPECT_TRUE(traced("optics_err", "Fault type 50 fault tag 21 \n"));
  EXPECT_TRUE(traced("optics_err", "Setting soak time failed for fault 239\n"));
  // 168 entries less the one without an id make 167 requests, and one refused request leaves 166
  // stored.
  EXPECT_EQ(167u, hostos_fm_ctl_calls(HOSTOS_FM_OP_SET_FAULT_TIME)) << "every other index is tried";
  EXPECT_EQ(166u, hostos_fm_soak_count());
}

// A role change before registration makes no call; registration passes on the role itself. Later
// changes go straight through, with standby sent as 2 and active as 1.
TEST_F(RegisterTest, HaRoleIsPassedOnOnlyOnceRegistered) {
  optics_pfm_set_ha_role(OPTICS_HA_ROLE_STANDBY);
  EXPECT_EQ(0u, hostos_fm_ctl_calls(HOSTOS_FM_OP_HA_ROLE));
  ASSERT_EQ(0, optics_pfm_alarm_init(0, evm_));
  optics_pfm_set_ha_role(OPTICS_HA_ROLE_STANDBY);
  hostos_fm_registration r{};
  ASSERT_EQ(0, hostos_fm_registration_get(0, &r));
  EXPECT_EQ(2, r.ha_role);
  EXPECT_TRUE(traced("optics", "Set FM to STANDBY\n"));
  optics_pfm_set_ha_role(OPTICS_HA_ROLE_ACTIVE);
  ASSERT_EQ(0, hostos_fm_registration_get(0, &r));
  EXPECT_EQ(1, r.ha_role);
  EXPECT_TRUE(traced("optics", "Set FM to ACTIVE\n"));
}

TEST_F(RegisterTest, TagCallbackRunsOnTheRegistrationsManager) {
  int a = 0;
  void *p = &a;
  // The second argument alone may be null. A null in another position yields the bad-argument
  // value without a tag request.
  struct Case {
    void *args[6];
    uint64_t want;
  } cases[] = {
      {{p, p, p, p, p, p}, 0},
      {{p, nullptr, p, p, p, p}, 0},
      {{nullptr, p, p, p, p, p}, OPTICS_PFM_TAG_CB_BAD_ARG},
      {{p, p, nullptr, p, p, p}, OPTICS_PFM_TAG_CB_BAD_ARG},
      {{p, p, p, nullptr, p, p}, OPTICS_PFM_TAG_CB_BAD_ARG},
      {{p, p, p, p, nullptr, p}, OPTICS_PFM_TAG_CB_BAD_ARG},
      {{p, p, p, p, p, nullptr}, OPTICS_PFM_TAG_CB_BAD_ARG},
  };
  ASSERT_EQ(0, optics_pfm_alarm_init(0, evm_));
  uint64_t asked = 0;
  for (const Case &c : cases) {
    // 12345 is neither expected result, so it shows whether the callback has run yet.
    uint64_t result = 12345;
    ASSERT_EQ(0, hostos_fm_call_tag_cb(c.args[0], c.args[1], c.args[2], c.args[3], c.args[4], c.args[5], &result));
    EXPECT_EQ(12345u, result) << "nothing runs on the test thread";
    // The callback is queued on the event manager given at registration, and the result is written
    // when that manager runs.
    hostos_evm_run_until_idle(evm_);
    EXPECT_EQ(c.want, result);
    asked += c.want == 0 ? 1 : 0;
  }
  // Two rows expect 0, so exactly two tag requests must have reached the fault manager.
  EXPECT_EQ(asked, hostos_fm_ctl_calls(HOSTOS_FM_OP_GET_FAULT_TAG));
}

using ReplayTest = FaultsTest;

TEST_F(ReplayTest, RestoredFlagsOfEveryPresentCardAreDeclaredWithTheirTimes) {
  // A second card (index 5, slot 6) whose controller 1 has no ports.
  auto slice2 = std::make_unique<optics_restart_card_slice>();
  memset(static_cast<void *>(slice2.get()), 0, sizeof *slice2);
  add_card(5, 6, slice2.get());
  // The PHY count stays at 2, so this controller's PHY flag is still replayed while a port flag on
  // it is not.
  ctx_->card[5].controller[1].num_ports = 0;
  // The flags as the restore writes them after a restart: set byte, time and object id.
  flag(1, 3, 50) = optics_pfm_alarm_flag{1, {}, 1111, 77};
  flag(0, 7, 406) = optics_pfm_alarm_flag{1, {}, 2222, 78};
  flag(0, 7, 405) = optics_pfm_alarm_flag{0, {}, 3333, 79};  // cleared: not replayed
  phy_flag(1, 1, 3) = optics_pfm_alarm_flag{1, {}, 4444, 80};
  slice2->phy_alarm_flags[1][0][1] = optics_pfm_alarm_flag{1, {}, 5555, 81};
  slice2->port_alarm_flags[1][2][10] = optics_pfm_alarm_flag{1, {}, 6666, 82};  // beyond the ports: not replayed
  // Saves and creates are added together, so a checkpoint written either way during the replay
  // would change the sum.
  const uint64_t saves = hostos_chkpt_ctl_calls(CHKPT_CTL_OP_SAVE) + hostos_chkpt_ctl_calls(CHKPT_CTL_OP_CREATE);

  ASSERT_EQ(0, optics_pfm_alarm_init(0, evm_));
  ASSERT_EQ(4u, hostos_fm_declared_count());
  // The expected order goes by card, then controller, then ports before PHYs. Index 406 on
  // controller 0 therefore comes first, with its tag 409, and card 5's PHY fault comes last.
  struct Want {
    uint64_t tag;
    uint32_t slot;
    uint32_t elem_type;
    uint32_t num;
    uint64_t time;
  } want[] = {{409, kSlot, 10, 7, 2222}, {50, kSlot, 10, 3, 1111}, {239, kSlot, 9, 1, 4444}, {237, 6, 9, 0, 5555}};
  for (size_t i = 0; i < 4; ++i) {
    const hostos_fm_fault f = declared(i);
    EXPECT_EQ(want[i].tag, f.fault_tag) << i;
    EXPECT_EQ(want[i].slot, f.owner.slot) << i;
    EXPECT_EQ(want[i].elem_type, f.owner_elem.type) << i;
    EXPECT_EQ(want[i].num, f.owner_elem.index) << i;
    // The time is the one stored in the flag, not the time of the replay, so a fault keeps its
    // original time across a restart.
    EXPECT_EQ(want[i].time, f.time) << i;
    EXPECT_EQ(1, f.raised);
  }
  EXPECT_TRUE(traced("optics", "Card 0 Ctrl 1 Port 3 Alarm 50 is set 1. REPLAY\n"));
  EXPECT_TRUE(traced("optics", "Card 5 Ctrl 1 PHY 0 Alarm 1 is set 1. REPLAY\n"));
  EXPECT_EQ(saves, hostos_chkpt_ctl_calls(CHKPT_CTL_OP_SAVE) + hostos_chkpt_ctl_calls(CHKPT_CTL_OP_CREATE))
      << "the replay checkpoints nothing";
  int marks[4] = {};
  ASSERT_EQ(2u, hostos_fm_resync_marks(marks, 4));
  EXPECT_EQ(1, marks[0]);
  EXPECT_EQ(2, marks[1]);
}

// Entry 0 of a flag array belongs to no fault, so a set entry 0 is refused with 14. The replay
// carries on after a refusal and reports it at the end.
TEST_F(ReplayTest, SetEntryZeroAndRefusalsFailTheReplayButNotTheOthers) {
  flag(0, 1, 0).declared = 1;
  phy_flag(0, 0, 0).declared = 1;
  flag(0, 2, 30).declared = 1;
  flag(0, 2, 31).declared = 1;
  hostos_fm_ctl_fail(HOSTOS_FM_OP_DECLARE, HOSTOS_FM_KEY(50, 31), 0x100, 0, 1);
  // The return codes are combined bit by bit: 14 from the zero entries and 0x100 from fault 31
  // give 0x10e, or 270. The trace lines show the single codes, 14 and 256.
  EXPECT_EQ(14 | 0x100, optics_pfm_alarm_init(0, evm_));
  EXPECT_TRUE(traced("optics_err", "Card 0 Ctrl 0 Port 1 Alarm 0 is set 1. REPLAY FAILED: rc 14\n"));
  EXPECT_TRUE(traced("optics_err", "Card 0 Ctrl 0 PHY 0 Alarm 0 is set 1. REPLAY FAILED: rc 14\n"));
  EXPECT_TRUE(
      traced("optics_err", "Card 0 Ctrl 0 Port 2 Alarm 31 is set 1. REPLAY FAILED: rc 256\n"));
  EXPECT_EQ(1, fm_port_state(30, 2)) << "the rest is replayed";
}

// A missing flag array is traced but does not count as a failure, so registration still returns 0.
TEST_F(ReplayTest, PortWithoutFlagsIsTracedAndSkipped) {
  ctx_->card[0].controller[0].optics[4].alarm_flags = nullptr;
  ctx_->card[0].controller[0].phy[1].alarm_flags = nullptr;
  // Port 5 comes after the port without flags, so its replay shows that the loop went on.
  flag(0, 5, 30).declared = 1;
  ASSERT_EQ(0, optics_pfm_alarm_init(0, evm_));
  EXPECT_TRUE(traced("optics_err",
                                     "Card 0 Ctrl 0 Port 4 PFM alarm flags ptr is NULL. Can't resync\n"));
  EXPECT_TRUE(traced("optics_err", "Card 0 Ctrl 0 PHY 1 PFM alarm flags ptr is NULL. Can't resync\n"));
  EXPECT_EQ(1, fm_port_state(30, 5));
}

}  // namespace
}  // namespace faults_test
