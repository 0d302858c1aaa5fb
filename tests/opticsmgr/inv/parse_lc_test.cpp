// Line-card description parsing through optics_driver_parse_lc_xml_file against the simulated description parser:
// name mode, positional mode, PHY sensors, cages, LEDs, the FPD step, the open request and the handle's life.
#include <gtest/gtest.h>
#include <string.h>

#include "hostos/platform/platform_ctl.h"
#include "inv_fixture.h"
#include "optics_inventory.h"

namespace {

using invtest::line;
using invtest::Tag;
using invtest::tag_of;
using invtest::tagged;
using invtest::traced;
using invtest::traced_count;

// The first two values of a port query; the third one selects the speed, so (4, 10, 0x09) asks for
// the 100G list and (4, 10, 0x0b) for the 10G list.
constexpr uint32_t kPortType = 4, kPortSub = 10;

// The tests build description text with line(), register it with describe(), run
// optics_driver_parse_lc_xml_file and then look at the records of card 0. tagged() puts a
// recognisable pair into an id's levels and tag_of() reads it back, so a test can tell which list
// entry ended up in which slot.
class ParseLcTest : public invtest::InvTest {
 protected:
  // Every entity-id slot of every port of controller 0 that holds something.
  std::vector<std::pair<uint32_t, uint32_t>> filled_slots() {
    // Pairs of port and slot, in rising order of port and then slot.
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (uint32_t j = 0; j < OPTICS_MAX_PORTS; ++j)
      for (uint32_t k = 0; k < OPTICS_INV_PORT_EIDS; ++k) {
        const inv_eid *e = optics_port_eid(&ctrl_->optics[j], k);
        static const inv_eid zero{};
        // A comparison of all bytes, so an id with only its rack or slot written counts as filled
        // too.
        if (memcmp(e, &zero, sizeof zero) != 0) out.emplace_back(j, k);
      }
    return out;
  }
};

// ---- Name mode ----

TEST_F(ParseLcTest, NameModePlacesEachNamedIdOrRefusesItWithItsTrace) {
  // A row with port -1 expects its trace and no id in any slot; the other rows expect exactly one
  // id, at the given port and slot.
  struct Row {
    const char *what;
    uint8_t third;
    std::string name;
    std::string levels;
    int port;  // -1: nothing placed
    uint32_t slot;
    const char *trace;
  };
  // The third value fixes the speed and the name must agree with it. "25GE Breakout Port7/3" under
  // 0x28 goes to port 7, slot OPTICS_EID_BO_25G + 3. Limits are tested on both sides: port 103 is
  // placed and 104 refused, and subport 7 is accepted for 100G while 2 is refused for 50G, whose
  // largest is 1.
  const Row rows[] = {
      {"main port", 0x09, "100GE Port3", tagged(0x101, 1), 3, OPTICS_EID_100G, nullptr},
      {"breakout", 0x28, "25GE Breakout Port7/3", tagged(0x101, 2), 7, OPTICS_EID_BO_25G + 3, nullptr},
      {"largest 100G subport", 0x09, "100GE Breakout Port2/7", tagged(0x101, 3), 2, OPTICS_EID_BO_100G + 7, nullptr},
      {"port index not offset by the first port", 0x0d, "1GE Port103", tagged(0x101, 4), 103, OPTICS_EID_1G,
       nullptr},
      {"port 104", 0x09, "100GE Port104", tagged(0x101, 5), -1, 0,
       "100GE Name 100GE Port104: Port(104) >= Max Port(104). Skip"},
      {"subport beyond the speed's", 0x27, "50GE Breakout Port3/2", tagged(0x101, 6), -1, 0,
       "50GE Name 50GE Breakout Port3/2: subtype 0x27 Speed 50000000. Subport 2 is invalid.  Max subport 1"},
      {"breakout of 40G", 0x0e, "40GE Breakout Port3/0", tagged(0x101, 7), -1, 0,
       "40GE Name 40GE Breakout Port3/0: subtype 0xe BO Speed 40000000 is invalid"},
      {"another speed's name", 0x2a, "100GE Port3", tagged(0x101, 8), -1, 0,
       "400GE Name 100GE Port3: Speed 400000000 from subtype 0x2a does not match the parsed speed 100"},
      {"breakout without subport", 0x09, "100GE Breakout Port5", tagged(0x101, 9), -1, 0,
       "100GE Name 100GE Breakout Port5: Breakout: Failed to scan for speed, port, subport"},
      {"negative port", 0x0b, "10GE Port-1", tagged(0x101, 10), -1, 0,
       "10GE Name 10GE Port-1: Port(-1) >= Max Port(104). Skip"},
      {"huge speed", 0x0b, "99999999GE Port1", tagged(0x101, 11), -1, 0, "does not match the parsed speed"},
      {"negative subport", 0x0b, "10GE Breakout Port1/-1", tagged(0x101, 12), -1, 0, "Subport -1 is invalid"},
      {"no numbers", 0x0b, "TenGigE0/0/0/1", tagged(0x101, 13), -1, 0,
       "10GE Name TenGigE0/0/0/1: Failed to scan for speed, port"},
      {"no levels", 0x0b, "10GE Port1", "", -1, 0, "EID tsi_count 0."},
  };
  // Selects name mode; with it unset, the tests further down get their ids by list position.
  ctx_->lc_eid_by_name = 1;
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    hostos_ctl_reset_all();
    // Empties the slots, or an id placed by an earlier row would be counted by filled_slots(). The
    // single memset relies on a port's slots lying next to each other from slot 0 on.
    for (optics_ctx &p : ctrl_->optics) memset(optics_port_eid(&p, 0), 0, OPTICS_INV_PORT_EIDS * sizeof(inv_eid));
    describe(line(kPortType, kPortSub, r.third, r.name, 0, 0, r.levels));
    // A refused name is only traced; the status stays 0 in all rows.
    EXPECT_EQ(0, optics_driver_parse_lc_xml_file(0, 0));
    const auto filled = filled_slots();
    if (r.port < 0) {
      EXPECT_TRUE(filled.empty());
      EXPECT_TRUE(traced("optics_inv_err", r.trace)) << r.trace;
      continue;
    }
    // An ASSERT because filled[0] is read next and an empty list has no such element.
    ASSERT_EQ(1u, filled.size());
    EXPECT_EQ((uint32_t)r.port, filled[0].first);
    EXPECT_EQ(r.slot, filled[0].second);
    const inv_eid *e = optics_port_eid(&ctrl_->optics[r.port], r.slot);
    EXPECT_EQ(2, e->rack) << "the controller's rack";
    EXPECT_EQ(1, e->slot) << "and slot";
  }
}

TEST_F(ParseLcTest, NameModeGivesOpticalChannelsToThe400GAnd800GPortsInOrder) {
  ctx_->lc_eid_by_name = 1;
  // Ports 0, 2 and 4 qualify by speed and port 3 by its port type, while port 1 is passed over.
  // With three entries in the list, ports 0, 2 and 3 take numbers 0, 1 and 2, and port 4 goes
  // without.
  const uint32_t defaults[8] = {400000000, 100000000, 800000000, 100000000, 400000000, 0, 0, 0};
  for (uint32_t j = 0; j < 8; ++j) ctrl_->optics[j].default_speed = defaults[j];
  ctrl_->optics[3].pd_port_type = 7;  // a 400G-capable port at 100G counts as 400G
  std::string text;
  for (uint32_t n = 0; n < 3; ++n) text += line(kPortType, 9, 0x44, "OC" + std::to_string(n), 0, 0, tagged(0x44, n));
  describe(text);
  EXPECT_EQ(0, optics_driver_parse_lc_xml_file(0, 0));
  EXPECT_EQ((Tag{0x44, 0}), tag_of(ctrl_->optics[0].eid_optical_channel));
  EXPECT_EQ((Tag{0x44, 1}), tag_of(ctrl_->optics[2].eid_optical_channel));
  EXPECT_EQ((Tag{0x44, 2}), tag_of(ctrl_->optics[3].eid_optical_channel));
  EXPECT_EQ((Tag{0, 0}), tag_of(ctrl_->optics[4].eid_optical_channel)) << "entries ran out";
  EXPECT_EQ((Tag{0, 0}), tag_of(ctrl_->optics[1].eid_optical_channel));
  // Port 3 received entry number 2, so the index in this trace is already one further.
  EXPECT_TRUE(traced("optics_inv", "port - 3 index - 3"));
}

// ---- Positional mode ----

int four_lanes_on_port0(optics_pd_ctrl_id, uint8_t port, optics_pd_port_cap *cap) {
  // Refuses every other kind of question with an error. For the four-lane kind only port 0 answers
  // yes, which lets the test below compare it with port 1, a 400G port without four lanes.
  if (cap->kind != OPTICS_PD_CAP_KIND_4X100) return 22;
  cap->answer = port == 0;
  cap->speed = 100000000;
  return 0;
}

TEST_F(ParseLcTest, PositionalModeFillsEachPortsSlotsFromTheListsInOrder) {
  // Lists: tag = third value of the query, n = position in its list.
  const uint8_t thirds[] = {0x36, 0x2a, 0x2b, 0x09, 0x27, 0x28, 0x0e, 0x0b, 0x0d};
  // Each list has 24 entries, more than the ports use up: the highest one checked is number 20 of
  // the 10G list.
  std::string text;
  for (uint8_t t : thirds)
    for (uint32_t n = 0; n < 24; ++n) text += line(kPortType, kPortSub, t, "e", 0, 0, tagged(t, n));
  for (uint32_t n = 0; n < 4; ++n) text += line(kPortType, 9, 0x44, "oc", 0, 0, tagged(0x44, n));
  describe(text);
  const uint32_t defaults[6] = {400000000, 100000000, 100000000, 40000000, 800000000, 10000000};
  ctrl_->num_ports = 6;
  for (uint32_t j = 0; j < 6; ++j) ctrl_->optics[j].default_speed = defaults[j];
  ctrl_->optics[1].pd_port_type = 7;
  // The table holds one generic function type, so the cast is needed; the caller has to turn the
  // entry back into this function's real signature.
  card_->card_ops2[1] = reinterpret_cast<optics_pd_fn>(four_lanes_on_port0);

  EXPECT_EQ(0, optics_driver_parse_lc_xml_file(0, 0));
  const optics_ctx *p = ctrl_->optics;
  struct Want {
    uint32_t port, slot;
    Tag tag;
  };
  // Each list has its own running position across the ports. In the 10G list a port with breakouts
  // takes five entries, one for itself and four for breakouts: port 0 has 0 to 4, port 3 ends at
  // 19, and port 5 gets 20. In the 100G list port 0 takes 0 to 4, port 1 only 5 as it has no four
  // lanes, and port 2 takes 6.
  const Want want[] = {
      {0, OPTICS_EID_400G, {0x2a, 0}},        {0, OPTICS_EID_OPTICAL_CHANNEL, {0x44, 0}},
      {0, OPTICS_EID_200G, {0x2b, 0}},        {0, OPTICS_EID_BO_200G + 1, {0x2b, 2}},
      {0, OPTICS_EID_100G, {0x09, 0}},        {0, OPTICS_EID_BO_100G + 3, {0x09, 4}},
      {0, OPTICS_EID_BO_50G + 1, {0x27, 1}},  {0, OPTICS_EID_25G, {0x28, 0}},
      {0, OPTICS_EID_BO_25G + 3, {0x28, 4}},  {0, OPTICS_EID_40G, {0x0e, 0}},
      {0, OPTICS_EID_10G, {0x0b, 0}},         {0, OPTICS_EID_BO_10G + 3, {0x0b, 4}},
      // port type 7 at 100G runs as 400G, without four lanes: its 100G id is the next one
      {1, OPTICS_EID_400G, {0x2a, 1}},        {1, OPTICS_EID_100G, {0x09, 5}},
      {1, OPTICS_EID_BO_100G + 0, {0, 0}},    {1, OPTICS_EID_OPTICAL_CHANNEL, {0x44, 1}},
      {2, OPTICS_EID_100G, {0x09, 6}},        {2, OPTICS_EID_BO_50G + 0, {0x27, 4}},
      {2, OPTICS_EID_400G, {0, 0}},           {3, OPTICS_EID_40G, {0x0e, 3}},
      {3, OPTICS_EID_BO_10G + 3, {0x0b, 19}}, {3, OPTICS_EID_1G, {0, 0}},
      {5, OPTICS_EID_10G, {0x0b, 20}},        {5, OPTICS_EID_1G, {0x0d, 0}},
  };
  for (const Want &w : want) {
    SCOPED_TRACE("port " + std::to_string(w.port) + " slot " + std::to_string(w.slot));
    // The cast only satisfies the accessor's parameter type; nothing is written through it.
    EXPECT_EQ(w.tag, tag_of(*optics_port_eid(const_cast<optics_ctx *>(&p[w.port]), w.slot)));
  }
  // The 800G port also uses up no entries: port 5 gets 10G entry 20, directly after port 3's last
  // one, 19.
  for (uint32_t k = 0; k < OPTICS_INV_PORT_EIDS; ++k)
    EXPECT_EQ((Tag{0, 0}), tag_of(*optics_port_eid(&ctrl_->optics[4], k))) << "an 800G port gets nothing";
  EXPECT_EQ((Tag{0, 0}), tag_of(p[0].eid_800g)) << "the 800G list is not used";
  EXPECT_TRUE(traced("optics_inv_err", "Unknown port speed, default speed - 800000000, port speed - 800000000, port - 4"));
  // Ports 0, 1 and 2 each take one 25G id for the port and four for breakouts, hence 3 and 12.
  EXPECT_EQ(3u, traced_count("optics_inv", "Parsing 25G qsa"));
  EXPECT_EQ(12u, traced_count("optics_inv", "Parsing 25G bo"));
  EXPECT_EQ(2, p[0].eid_400g.rack);
  EXPECT_EQ(1, p[0].eid_400g.slot);
}

// Answers 10G only if the key carries slot 1, so the test below also checks that the key is built
// from the right slot.
uint32_t card_says_10g(optics_pd_ctrl_id key, uint8_t) { return OPTICS_PD_KEY_SLOT(key) == 1 ? 10000000 : 0; }

TEST_F(ParseLcTest, PositionalModeAsksTheCardForTheSpeedExceptOnA400GCapablePort) {
  std::string text = line(kPortType, kPortSub, 0x0b, "e", 0, 0, tagged(0x0b, 0)) +
                     line(kPortType, kPortSub, 0x2a, "e", 0, 0, tagged(0x2a, 0));
  describe(text);
  ctrl_->num_ports = 2;
  // Both ports default to 100G and the card would say 10G for either. Port 0 follows the card and
  // takes the 10G id; port 1 has port type 7 and takes the 400G id in spite of that answer.
  ctrl_->optics[0].default_speed = 100000000;
  ctrl_->optics[1].default_speed = 100000000;
  ctrl_->optics[1].pd_port_type = 7;
  card_->card_ops2[0] = reinterpret_cast<optics_pd_fn>(card_says_10g);
  EXPECT_EQ(0, optics_driver_parse_lc_xml_file(0, 0));
  EXPECT_EQ((Tag{0x0b, 0}), tag_of(ctrl_->optics[0].eid_10g));
  EXPECT_EQ((Tag{0x2a, 0}), tag_of(ctrl_->optics[1].eid_400g));
}

// ---- PHY temperature sensors ----

TEST_F(ParseLcTest, PhySensorNamesFollowTheTokenRules) {
  // The accepted rows show that the second token may be TEMP or TEMPERATURE, the third PHY or
  // PHYSICAL, and that the fourth must be a plain number, with further tokens allowed after it.
  struct Row {
    const char *name;
    uint32_t owner;
    uint8_t num_phys;
    int phy;  // -1: refused
  };
  // PHY 32 is refused although it equals that row's count, as PHY 2 does in an accepted row, so
  // the count is not the only limit. The last name has 69 characters and is refused for a number
  // that an ordinary name could carry.
  const Row rows[] = {
      {"LC_TEMP_PHY_0", 8, 2, 0},
      {"LC_TEMPERATURE_PHYSICAL_1_X", 8, 2, 1},
      {"LC_TEMP_PHY_2", 8, 2, 2},  // equal to the PHY count: accepted
      {"LC_TEMP_PHY_3", 8, 2, -1},
      {"LC_TEMP_PHY_32", 8, 32, -1},
      {"LC_TMP_PHY_1", 8, 2, -1},
      {"LC_TEMP_PHY", 8, 2, -1},
      {"LC_TEMP_PHY_1x", 8, 2, -1},
      {"LC_TEMP_PHY_-1", 8, 2, -1},
      {"LC_TEMP_PHY_1", 7, 2, -1},  // another owner
      {"LC_TEMP_PHY_1_PADDED_TO_MORE_THAN_SIXTY_THREE_CHARACTERS_OF_NAME_XXXX", 8, 2, -1},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    hostos_ctl_reset_all();
    for (optics_phy_temp_sensor &s : ctrl_->phy_temp_sensor) {
      // The sensor's id owns memory, so it must be released before the record is overwritten and
      // the pointer to it lost.
      inv_util_free_morl_tsi(&s.eid);
      s = optics_phy_temp_sensor{};
    }
    ctrl_->num_phys = r.num_phys;
    describe(line(8, 8, 0x19, r.name, r.owner, 0, tagged(0x19, 1)));
    EXPECT_EQ(0, optics_driver_parse_lc_xml_file(0, 0));
    uint32_t valid = 0;
    // The sum over all records shows that an accepted name marks one sensor and no second one.
    for (const optics_phy_temp_sensor &s : ctrl_->phy_temp_sensor) valid += s.valid;
    if (r.phy < 0) {
      EXPECT_EQ(0u, valid);
      continue;
    }
    ASSERT_EQ(1u, valid);
    // The record is found by the PHY number from the name, not by the order of the entries: a sole
    // entry for PHY 1 sits at index 1.
    const optics_phy_temp_sensor &s = ctrl_->phy_temp_sensor[r.phy];
    EXPECT_EQ(1u, s.valid);
    EXPECT_EQ((uint32_t)r.phy, s.phy);
    EXPECT_STREQ(r.name, s.name);
    EXPECT_EQ(2u, s.eid.rack) << "the card's rack and slot";
    EXPECT_EQ(1u, s.eid.slot);
    // The mask limits the check to the rack and slot bits, leaving the other presence bits open.
    EXPECT_EQ(MORL_EID_HAS_RACK | MORL_EID_HAS_SLOT, s.eid.present & (MORL_EID_HAS_RACK | MORL_EID_HAS_SLOT));
    EXPECT_EQ(2u, s.eid.elem_count);
  }
}

TEST_F(ParseLcTest, PositionalStatusIsThePhyStepsLastOutcomeElseTheCardPidLookup) {
  // Every row has pid_fails set only where there are no sensors, so the lookup's code cannot be
  // mistaken for that of the sensor step.
  struct Row {
    const char *what;
    std::string text;
    bool pid_fails;
    int status;
  };
  // The "/17" suffix gives the id a level count that does not convert, which yields 14. When a
  // good entry follows, its 0 replaces the 14, so an earlier failure is lost from the status. With
  // no sensor at all, the result of the card PID lookup remains.
  const Row rows[] = {
      {"sensor converted", line(8, 8, 0x19, "A_TEMP_PHY_0", 8, 0, tagged(1, 1)), false, 0},
      {"sensor id does not convert", line(8, 8, 0x19, "A_TEMP_PHY_0", 8, 0, tagged(1, 1) + "/17"), false, 14},
      {"conversion failed, then a good entry",
       line(8, 8, 0x19, "A_TEMP_PHY_0", 8, 0, tagged(1, 1) + "/17") + line(8, 8, 0x19, "A_TEMP_PHY_1", 8, 0, tagged(1, 2)),
       false, 0},
      {"no sensors, card PID lookup failed", "", true, ENOENT},
  };
  ctrl_->num_phys = 2;
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    hostos_ctl_reset_all();
    describe(r.text);
    if (r.pid_fails) {
      ASSERT_EQ(0, hostos_platform_ctl_fail(hostos_platform_ctl_op("platform_get_my_card_pid"), HOSTOS_CTL_ANY,
                                            ENOENT, 0, 1));
    }
    EXPECT_EQ(r.status, optics_driver_parse_lc_xml_file(0, 0));
    // The failure trace must appear exactly when the status is non-zero, so both directions are
    // checked.
    EXPECT_EQ(r.status != 0, traced("optics_inv_err", "Optics driver parse lc xml failed"));
  }
}

// ---- Cages, LEDs, FPD ----

TEST_F(ParseLcTest, CagesOfTheFlaggedKindsGiveThePortsTheirContainerIds) {
  // Each flag lets one kind of cage be read: 21 for QSFP28, 30 for QSFPDD and 31 for the 50G or
  // 25G kind. Kind 14 is in the description too, but its flag is not set.
  ctrl_->has_qsfp_28 = 1;
  ctrl_->has_qsfp_dd = 1;
  ctrl_->has_sfp_56 = 1;
  // The last number before the levels is the port. Number 104 is one past the last port record,
  // 103, and must not be written.
  describe(line(4, 5, 21, "cage0", 0, 0, tagged(21, 0)) + line(4, 5, 21, "cage1", 0, 1, tagged(21, 1)) +
           line(4, 5, 30, "cage5", 0, 5, tagged(30, 5)) + line(4, 5, 30, "cage104", 0, 104, tagged(30, 104)) +
           line(4, 5, 14, "not flagged", 0, 6, tagged(14, 6)));
  // Makes the query for kind 31 fail; the status stays 0 and the other kinds are still built, so a
  // failing kind costs only its own ids.
  ASSERT_EQ(0, hostos_invparser_ctl_fail(HOSTOS_INVPARSER_OP_QUERY, HOSTOS_INVPARSER_QUERY_KEY(4, 5, 31), 5, 0, 1));
  EXPECT_EQ(0, optics_driver_parse_lc_xml_file(0, 0));
  for (uint32_t j : {0u, 1u, 5u}) {
    SCOPED_TRACE(j);
    const morl_eid &c = ctrl_->optics[j].container_eid;
    EXPECT_EQ(2u, c.elem_count);
    EXPECT_EQ(2u, c.rack);
    EXPECT_EQ(1u, c.slot);
    EXPECT_EQ(0u, c.controller);
    // All three presence bits must be set, the controller's included: its value here is 0, which
    // could not be told from an absent field otherwise.
    const uint8_t bits = MORL_EID_HAS_RACK | MORL_EID_HAS_SLOT | MORL_EID_HAS_CTRL;
    EXPECT_EQ(bits, c.present & bits);
  }
  EXPECT_EQ(0u, ctrl_->optics[6].container_eid.elem_count) << "SFP+ cages are not read";
  EXPECT_TRUE(traced("optics", "Card 0 Ctrl 0: Not building SFP+ EIDs"));
  EXPECT_TRUE(traced("optics", "Card 0 Ctrl 0: Built QSFP28 EIDs"));
  EXPECT_TRUE(traced("optics", "Card 0 Ctrl 0: Built QSFPDD EIDs"));
  EXPECT_TRUE(traced("optics_err", "Card 0 Ctrl 0: Optics 50g or 25g driver build optics eid failed"));
  // Called directly, the cage step does report an error, whereas the parse above traces its
  // failure and returns 0.
  EXPECT_EQ(11, optics_parse_container_eids(31, 0, 5)) << "no description on controller 5";
}

TEST_F(ParseLcTest, OnlyMarkedLedIdsOfTwoTo16LevelsAreTakenAtMost104) {
  // Only the first line meets both rules, a last level ending in 0x2d and a level count from 2 to
  // 16; the others each break one of them.
  std::string text = line(6, 8, 0x13, "led", 0, 0, "0x10,0x2d") +                // taken
                     line(6, 8, 0x13, "one level", 0, 0, "0x2d") +                // one level
                     line(6, 8, 0x13, "not marked", 0, 0, "0x10,0x2c") +          // marker missing
                     line(6, 8, 0x13, "17 levels", 0, 0, "0x10,0x2d/17") +       // level count past the id
                     line(6, 8, 0x13, "255 levels", 0, 0, "0x10,0x2d/255");
  describe(text);
  EXPECT_EQ(0, optics_driver_parse_lc_xml_file(0, 0));
  EXPECT_EQ(1u, ctrl_->num_led_eids);
  EXPECT_EQ(2u, ctrl_->led_eid[0].elem_count);
  EXPECT_EQ(2u, ctrl_->led_eid[0].rack);
  EXPECT_EQ(1u, ctrl_->led_eid[0].slot);

  hostos_ctl_reset_all();
  std::string many;
  // The shift binds tighter than the bitwise or, so n = 1 gives 0x12d, written in decimal as 301.
  // The ids differ from each other, yet each ends in the byte 0x2d, which shows that only the low
  // byte of the level is compared.
  for (uint32_t n = 0; n < 105; ++n) many += line(6, 8, 0x13, "led", 0, 0, "0x10," + std::to_string(n << 8 | 0x2d));
  describe(many);
  EXPECT_EQ(0, optics_driver_parse_lc_xml_file(0, 0));
  // 105 matching ids were offered and the last one is dropped without an error.
  EXPECT_EQ(104u, ctrl_->num_led_eids);

  hostos_ctl_reset_all();
  describe(text);
  ASSERT_EQ(0, hostos_invparser_ctl_fail(HOSTOS_INVPARSER_OP_QUERY, HOSTOS_INVPARSER_QUERY_KEY(6, 8, 0x13), 7, 0, 1));
  EXPECT_EQ(0, optics_driver_parse_lc_xml_file(0, 0));
  // The count was 104 after the parse before, so 0 shows that a failing query does not leave the
  // old ids counted.
  EXPECT_EQ(0u, ctrl_->num_led_eids);
  EXPECT_TRUE(traced("optics_inv_err", "Failed to get eids for led, error: 7"));
}

// Only its address is used here: the tests need a flash_program entry that is not null.
void flash_program_stub(void) {}

TEST_F(ParseLcTest, TheFpdStepRunsOnControllerZeroWithFlashProgramAndItsCodeIsTheStatus) {
  const std::string kFpdStep = "Building FPD devices for card";
  // Only a fixed part of the trace is matched, since the text goes on with the card.
  describe("");
  EXPECT_EQ(0, optics_driver_parse_lc_xml_file(0, 0));
  EXPECT_EQ(0u, invtest::traced_count("optics_inv", kFpdStep)) << "no flash_program";
  // Turns the member's byte offset into an index of the ops array, which holds for a structure
  // made of equally sized function pointers: an offset of 24 with 8-byte pointers would be index
  // 3.
  constexpr size_t kFlashProgram = offsetof(optics_pd_fpd_ops, flash_program) / sizeof(optics_pd_fn);
  optics_fpd_devs()->fpd_info[0].ops[kFlashProgram] = flash_program_stub;
  // The entry is set by now, so it is the controller number alone that keeps the step from
  // running.
  EXPECT_EQ(0, optics_driver_parse_lc_xml_file(0, 1));
  EXPECT_EQ(0u, invtest::traced_count("optics_inv", kFpdStep)) << "controller 1";
  // An FPD entity id but no flash map of the platform: the FPD step fails and its code is the status.
  hostos_ctl_reset_all();
  describe(line(6, 9, 0x23, "MIFPGA", 0, 0, tagged(0x77, 1)));
  EXPECT_EQ(CERR_POSIX_EINVAL, optics_driver_parse_lc_xml_file(0, 0));
  EXPECT_TRUE(traced("optics_inv_err", "Optics driver build fpd eid failed : Failed adding FPD EID count 0 for"));
  // A later good FPD step clears an earlier failure of the generic parse.
  hostos_ctl_reset_all();
  describe("");
  // The traces are compared with a count taken beforehand, so steps traced earlier in this test do
  // not matter.
  const size_t steps = invtest::traced_count("optics_inv", kFpdStep);
  // By itself this failure would make the status ENOENT, as the status test above shows; here the
  // FPD step runs afterwards and its 0 takes over.
  ASSERT_EQ(0, hostos_platform_ctl_fail(hostos_platform_ctl_op("platform_get_my_card_pid"), HOSTOS_CTL_ANY, ENOENT,
                                        0, 1));
  EXPECT_EQ(0, optics_driver_parse_lc_xml_file(0, 0));
  EXPECT_EQ(steps + 1, invtest::traced_count("optics_inv", kFpdStep));
}

// ---- Open request, handle, failures ----

TEST_F(ParseLcTest, TheOpenRequestCarriesTypesVersionsCardPidAndSlot) {
  describe("");
  ASSERT_EQ(0, hostos_platform_set("card_pid", "SIM-LC-36H"));
  ASSERT_EQ(0, hostos_platform_set("pd_slot", "6"));
  EXPECT_EQ(0, optics_driver_parse_lc_xml_file(0, 0));
  inv_parser_open_req req;
  ASSERT_EQ(0, hostos_invparser_last_open(&req));
  // The request is read as raw bytes to pin its layout: four 32-bit values up to offset 15, the
  // card PID from 16, the slot at 56 and zeros from 60 to 71. Moving a member would fail here even
  // if the code still compiled.
  const uint8_t *b = reinterpret_cast<const uint8_t *>(&req);
  auto u32 = [&](size_t at) {
    uint32_t v;
    // Copies the bytes instead of casting the pointer, which avoids alignment and aliasing
    // trouble.
    memcpy(&v, b + at, 4);
    return v;
  };
  EXPECT_EQ(invtest::kPi, u32(0));
  EXPECT_EQ(invtest::kPd, u32(4));
  EXPECT_EQ(3u, u32(8)) << "major";
  EXPECT_EQ(4u, u32(12)) << "minor";
  EXPECT_STREQ("SIM-LC-36H", reinterpret_cast<const char *>(b + 16));
  EXPECT_EQ(6u, u32(56)) << "the platform's slot";
  for (size_t i = 60; i < 72; ++i) EXPECT_EQ(0, b[i]);
  EXPECT_TRUE(traced("optics", "Card pid: SIM-LC-36H len: 10 idx: 0"));

  // With a valid instance number 3, the slot in the request becomes 3, although the platform still
  // says 6.
  ctx_->instance_valid = 1;
  ctx_->instance = 3;
  EXPECT_EQ(0, optics_driver_parse_lc_xml_file(0, 0));
  ASSERT_EQ(0, hostos_invparser_last_open(&req));
  EXPECT_EQ(3u, req.slot) << "a numbered instance opens its instance's description";
}

TEST_F(ParseLcTest, ReparsingAControllerKeepsOneOpenDescription) {
  describe(line(4, 5, 21, "cage0", 0, 0, tagged(21, 0)));
  ctrl_->has_qsfp_28 = 1;
  for (int i = 0; i < 10; ++i) EXPECT_EQ(0, optics_driver_parse_lc_xml_file(0, 0));
  // Ten opens and one handle left mean that each parse gives up the handle of the one before;
  // otherwise there would be ten.
  EXPECT_EQ(1u, hostos_invparser_open_handles());
  EXPECT_EQ(10u, hostos_invparser_ctl_calls(HOSTOS_INVPARSER_OP_OPEN));
  // Still the two levels of one id, so repeated parsing replaces the container id and does not add
  // to it.
  EXPECT_EQ(2u, ctrl_->optics[0].container_eid.elem_count);
}

TEST_F(ParseLcTest, AnUnopenableDescriptionGives22AndTheTailUsesTheHandleHeldBefore) {
  // No handle is held from before in this first case, unlike in the second one below.
  EXPECT_EQ(CERR_POSIX_EINVAL, optics_driver_parse_lc_xml_file(0, 0)) << "nothing registered";
  EXPECT_TRUE(traced("optics_inv_err", "Inv parser open xml failed for PI 0x11, PD 0x22, Slot:"));
  EXPECT_TRUE(traced("optics_inv_err", "Optics driver parse lc xml failed"));

  describe(line(4, 5, 21, "cage0", 0, 0, tagged(21, 0)));
  ctrl_->has_qsfp_28 = 1;
  EXPECT_EQ(0, optics_driver_parse_lc_xml_file(0, 0));
  // The container id from the good parse is released and zeroed, so that finding two levels again
  // later can only come from the failing parse.
  inv_util_free_morl_tsi(&ctrl_->optics[0].container_eid);
  ctrl_->optics[0].container_eid = morl_eid{};
  // Now the open fails while the earlier handle is still held. The status is the error, but the
  // cages are read all the same, and the old handle must therefore not be closed before a new one
  // is there.
  ASSERT_EQ(0, hostos_invparser_ctl_fail(HOSTOS_INVPARSER_OP_OPEN, HOSTOS_CTL_ANY, 1, 0, 1));
  EXPECT_EQ(CERR_POSIX_EINVAL, optics_driver_parse_lc_xml_file(0, 0));
  EXPECT_EQ(2u, ctrl_->optics[0].container_eid.elem_count) << "cages read through the earlier description";
  EXPECT_EQ(1u, hostos_invparser_open_handles());
}

TEST_F(ParseLcTest, AFailingSpeedQueryIsTracedAndTheOthersStillRun) {
  ctx_->lc_eid_by_name = 1;
  describe(line(kPortType, kPortSub, 0x09, "100GE Port1", 0, 0, tagged(9, 1)) +
           line(kPortType, kPortSub, 0x0b, "10GE Port2", 0, 0, tagged(0xb, 2)));
  // Fails the 100G query alone. The status stays 0, port 1 gets no id, and the 10G entry still
  // reaches port 2.
  ASSERT_EQ(0, hostos_invparser_ctl_fail(HOSTOS_INVPARSER_OP_QUERY, HOSTOS_INVPARSER_QUERY_KEY(4, 10, 0x09), 5, 0, 1));
  EXPECT_EQ(0, optics_driver_parse_lc_xml_file(0, 0));
  EXPECT_TRUE(traced("optics_inv_err", std::string("Inv parser for 100G ether failed, err ") + cerr_strerror(5)));
  EXPECT_EQ((Tag{0, 0}), tag_of(ctrl_->optics[1].eid_100g));
  EXPECT_EQ((Tag{0xb, 2}), tag_of(ctrl_->optics[2].eid_10g));
}

TEST_F(ParseLcTest, AHookBoardWithoutTheHookReadsNoPortIdsButStillRunsTheTail) {
  // This board type calls for the platform hook, which this program does not define, so the parse
  // traces that and goes on.
  card_->board_type = 0x7a01;
  constexpr size_t kFlashProgram = offsetof(optics_pd_fpd_ops, flash_program) / sizeof(optics_pd_fn);
  optics_fpd_devs()->fpd_info[0].ops[kFlashProgram] = flash_program_stub;
  describe(line(kPortType, kPortSub, 0x09, "e", 0, 0, tagged(9, 0)));
  EXPECT_EQ(0, optics_driver_parse_lc_xml_file(0, 0));
  EXPECT_TRUE(traced("optics_inv", "No QV parse lc xml func"));
  // Nothing was opened, so the LED step finds no description and traces its failure, while the FPD
  // step still runs on controller 0. None of this changes the status from 0.
  EXPECT_EQ(0u, hostos_invparser_ctl_calls(HOSTOS_INVPARSER_OP_OPEN));
  EXPECT_EQ((Tag{0, 0}), tag_of(ctrl_->optics[0].eid_100g));
  EXPECT_EQ(1u, invtest::traced_count("optics_inv", "Building FPD devices for card"));
  EXPECT_TRUE(traced("optics_inv_err", "Failed to get eids for led"));
}

TEST_F(ParseLcTest, CardsAndControllersOutsideTheRecordsAreRefused) {
  // Card 8 and controller 16 are the values tried just outside the records; they have to be
  // refused before they are used as an index.
  EXPECT_EQ(CERR_POSIX_EINVAL, optics_driver_parse_lc_xml_file(8, 0));
  EXPECT_EQ(CERR_POSIX_EINVAL, optics_driver_parse_lc_xml_file(0, 16));
  EXPECT_EQ(CERR_POSIX_EINVAL, optics_parse_container_eids(21, 0, 16));
  optics_parse_lc_eid_names(nullptr, 0, nullptr, 3, 0x09);  // nothing to do, nothing read
}

}  // namespace
