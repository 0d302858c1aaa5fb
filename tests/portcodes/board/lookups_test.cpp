// SFP ports and their sub-ports, channelized ports, sub-port limits, delays, timestamp adjust, serdes and the
// dying-gasp port, per board.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "board_fixture.h"
#include "hostos/platform/platform_ctl.h"
#include "model.h"
#include "settings.h"
#include "portcodes/portcodes.h"

namespace {

using boardtest::Card;
// Sub-port 0 is a valid answer, so "no sub-port" needs its own value; the tables below depend on
// the two never being mixed up.
constexpr uint32_t none = VELKOR_FWDLIB_NO_SUBPORT;

// Fixture for lookups that take the card's own board from the port model rather than from an
// argument. Tests either write that board straight into the model with own(), or set it on the
// simulated platform with board() where the query goes to the platform itself.
class Lookups : public Card {
 protected:
  // The card's own board as start-up would record it.
  void own(uint32_t type, uint32_t revision = 1) {
    // Only the type and revision are written. No start-up runs and no port tables are built, so a
    // lookup tested through own() must not need them.
    portcodes::model::card().board_type = type;
    portcodes::model::card().board_revision = revision;
  }
};

// Turns a board type into its catalogue name for failure traces; no expectation depends on it.
const char *name(uint32_t t) { return portcodes::catalogue::of(t).name; }

// Most rows sit on either side of a range edge. BAY_1 in bay 0 has SFP ports up to 23 and again
// from 32, so 24 and 31 must answer 0. The A01 rows at port 0 vary the other arguments: the port
// counts as SFP only at speed 2 without breakout, and changing either one alone gives 0.
TEST_F(Lookups, SfpPortsByRule) {
  const struct {
    uint32_t type;
    uint16_t port, bay;
    uint8_t speed, breakout;
    int sfp;
  } cases[] = {
      {VELKOR_BOARD_BAY_1, 23, 0, 6, 0, 1},  {VELKOR_BOARD_BAY_1, 24, 0, 6, 0, 0}, {VELKOR_BOARD_BAY_1, 31, 0, 6, 0, 0},
      {VELKOR_BOARD_BAY_1, 32, 0, 6, 0, 1},  {VELKOR_BOARD_BAY_1, 0, 1, 6, 0, 0},  {VELKOR_BOARD_BAY_2, 28, 0, 2, 0, 1},
      {VELKOR_BOARD_BAY_2, 27, 0, 2, 0, 0},  {VELKOR_BOARD_P10, 7, 0, 1, 0, 1},    {VELKOR_BOARD_P10, 8, 0, 1, 0, 0},
      {VELKOR_BOARD_PPA_3, 7, 0, 1, 1, 1},   {VELKOR_BOARD_A11, 11, 2, 6, 0, 1},   {VELKOR_BOARD_A12, 12, 0, 6, 0, 0},
      {VELKOR_BOARD_PPB_2, 19, 0, 3, 0, 1},  {VELKOR_BOARD_PPA_2, 24, 0, 3, 0, 0}, {VELKOR_BOARD_C10, 23, 0, 3, 0, 1},
      {VELKOR_BOARD_C14, 25, 0, 3, 0, 1},    {VELKOR_BOARD_C06, 28, 0, 3, 0, 0},   {VELKOR_BOARD_C12, 31, 0, 3, 0, 1},
      {VELKOR_BOARD_B18, 32, 0, 3, 0, 0},    {VELKOR_BOARD_B10, 39, 0, 3, 0, 1},   {VELKOR_BOARD_B20, 47, 0, 3, 0, 1},
      {VELKOR_BOARD_B11, 48, 0, 3, 0, 0},    {VELKOR_BOARD_P34, 1, 0, 2, 0, 0},    {VELKOR_BOARD_P34, 2, 0, 2, 0, 1},
      {VELKOR_BOARD_P34, 33, 0, 2, 0, 1},    {VELKOR_BOARD_P34, 34, 0, 2, 0, 0},   {VELKOR_BOARD_P54, 5, 0, 2, 0, 0},
      {VELKOR_BOARD_P54, 53, 0, 2, 0, 1},    {VELKOR_PA_12A, 40, 3, 6, 1, 1},      {VELKOR_PA_12B, 0, 1, 7, 0, 1},
      {VELKOR_BOARD_A01, 35, 0, 2, 0, 1},    {VELKOR_BOARD_A01, 36, 0, 2, 0, 0},   {VELKOR_BOARD_A01, 0, 0, 3, 0, 0},
      {VELKOR_BOARD_A01, 0, 0, 2, 1, 0},     {VELKOR_BOARD_A02, 5, 0, 1, 0, 1},    {VELKOR_BOARD_A02, 6, 0, 1, 0, 0},
      {VELKOR_BOARD_A04, 35, 0, 1, 0, 1},    {VELKOR_BOARD_B03, 47, 0, 1, 0, 1},   {VELKOR_BOARD_PAIRLANE, 24, 0, 1, 0, 0},
      {VELKOR_BOARD_P9, 35, 0, 2, 0, 1},     {VELKOR_BOARD_A07, 0, 0, 2, 0, 0},    {VELKOR_BOARD_J2_1, 0, 0, 2, 0, 0},
      {VELKOR_BOARD_UNKNOWN, 0, 0, 2, 0, 0}, {VELKOR_PA_Q1, 0, 1, 2, 0, 0},
  };
  // The trace shows neither speed nor breakout, so the two A01 rows for port 0 print the same text
  // when they fail; tell them apart by their order in the table.
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(name(c.type)) + " port " + std::to_string(c.port) + " bay " + std::to_string(c.bay));
    EXPECT_EQ(c.sfp, velkor_fwdlib_is_sfp_port(c.type, c.port, c.bay, c.speed, c.breakout));
  }
}

// Two boards matter here: the type that owns the port, passed as an argument, and the host it is
// plugged into, read from the model. A port that fails the SFP rule gets no sub-port at all, which
// is different from sub-port 0. The A11 pair asks for the same port 1 and differs only in
// revision: 3 gives sub-port 1 and 4 gives sub-port 2.
TEST_F(Lookups, SubPortOfAnSfpPort) {
  const struct {
    uint32_t type;
    uint32_t host;  // the card's own board
    uint32_t revision;
    uint16_t port, bay;
    uint8_t speed, breakout;
    uint32_t sub;
  } cases[] = {
      // Not an SFP port: none.
      {VELKOR_BOARD_A01, VELKOR_BOARD_A01, 1, 3, 0, 3, 0, none},
      {VELKOR_BOARD_A01, VELKOR_BOARD_A01, 1, 3, 0, 2, 1, none},
      {VELKOR_BOARD_A07, VELKOR_BOARD_A07, 1, 0, 0, 2, 0, none},
      // Single-lane rule.
      {VELKOR_BOARD_A01, VELKOR_BOARD_A01, 1, 3, 0, 2, 0, 0},
      // Always 0.
      {VELKOR_BOARD_P54, VELKOR_BOARD_P54, 1, 30, 0, 4, 1, 0},
      {VELKOR_BOARD_P34, VELKOR_BOARD_P34, 1, 2, 0, 6, 0, 0},
      // A byte per port; A11 changes table from revision 4 on.
      {VELKOR_BOARD_A11, VELKOR_BOARD_A11, 3, 1, 0, 2, 0, 1},
      {VELKOR_BOARD_A11, VELKOR_BOARD_A11, 4, 1, 0, 2, 0, 2},
      {VELKOR_BOARD_C01, VELKOR_BOARD_C01, 1, 27, 0, 2, 0, 3},
      {VELKOR_BOARD_BAY_1, VELKOR_BOARD_BAY_1, 1, 50, 0, 2, 0, 2},
      // 12-port adapter A: by (bay, port) on a bay board, 0 on P10, its own table elsewhere.
      {VELKOR_PA_12A, VELKOR_BOARD_BAY_1, 1, 5, 2, 2, 0, 1},
      {VELKOR_PA_12A, VELKOR_BOARD_BAY_2, 1, 11, 3, 2, 0, 3},
      {VELKOR_PA_12A, VELKOR_BOARD_BAY_1, 1, 0, 0, 2, 0, none},
      {VELKOR_PA_12A, VELKOR_BOARD_BAY_1, 1, 0, 4, 2, 0, none},
      {VELKOR_PA_12A, VELKOR_BOARD_BAY_1, 1, 12, 1, 2, 0, none},
      {VELKOR_PA_12A, VELKOR_BOARD_P10, 1, 9, 1, 2, 0, 0},
      {VELKOR_PA_12A, VELKOR_BOARD_A01, 1, 9, 1, 2, 0, 1},
      {VELKOR_PA_12A, VELKOR_BOARD_A01, 1, 12, 1, 2, 0, none},
      // 12-port adapter B: by the hardware board.
      {VELKOR_PA_12B, VELKOR_BOARD_A11, 1, 1, 1, 6, 0, 2},
      {VELKOR_PA_12B, VELKOR_BOARD_D03, 1, 7, 1, 6, 0, 3},
      {VELKOR_PA_12B, VELKOR_BOARD_P10, 1, 7, 1, 6, 0, 0},
      {VELKOR_PA_12B, VELKOR_BOARD_BAY_2, 1, 7, 1, 6, 0, 2},
      {VELKOR_PA_12B, VELKOR_BOARD_A01, 1, 7, 1, 2, 0, 0},
      {VELKOR_PA_12B, VELKOR_BOARD_A01, 1, 7, 1, 3, 0, none},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(name(c.type)) + " on " + name(c.host) + " port " + std::to_string(c.port) + " bay " +
                 std::to_string(c.bay));
    // This must come before the lookup, as the host and revision are not arguments. Port 7 of
    // PA_12B at speed 6 shows the effect: 3 on D03, 0 on P10 and 2 on BAY_2.
    own(c.host, c.revision);
    EXPECT_EQ(c.sub, velkor_fwdlib_port_to_subport(c.type, c.port, c.bay, c.speed, c.breakout));
  }
}

// The configurable board reads its table from the platform data file, and reads again while it cannot.
TEST_F(Lookups, ConfigurableSubPortsComeFromTheDataFile) {
  own(VELKOR_BOARD_CONFIGURABLE);
  const uint32_t t = VELKOR_BOARD_CONFIGURABLE;
  EXPECT_EQ(0, velkor_fwdlib_is_sfp_port(t, 0, 0, 2, 0));  // no SFP ports configured
  EXPECT_EQ(none, velkor_fwdlib_port_to_subport(t, 0, 0, 2, 0));

  // Settings are kept once read, and the two calls above have already read the missing port count.
  // Without this reset the value 4 set next would not be seen.
  portcodes::settings::reset_for_tests();
  setting("tarvo.eqo.kq.portmap.nsfpports", "4");
  // A count of 4 makes ports 0 to 3 SFP ports, so 3 is the last one and 4, asked further down, is
  // the first outside.
  EXPECT_EQ(1, velkor_fwdlib_is_sfp_port(t, 3, 0, 2, 0));
  EXPECT_EQ(none, velkor_fwdlib_port_to_subport(t, 1, 0, 2, 0));  // no file
  // The table needs one value for each configured SFP port, here 4. A rejected table is not kept,
  // which is why each new file below is seen by the very next lookup without another reset.
  data_file("tarvo.eqo.kq.portmap.sfp_port_subport = 3 2\n");      // too few rows
  EXPECT_EQ(none, velkor_fwdlib_port_to_subport(t, 1, 0, 2, 0));
  // Port 1 has a readable value, 2, yet the lookup still answers none: one bad entry rejects the
  // whole table, not just its own port.
  data_file("tarvo.eqo.kq.portmap.sfp_port_subport = 3 2 x 0\n");  // not a number
  EXPECT_EQ(none, velkor_fwdlib_port_to_subport(t, 1, 0, 2, 0));
  // Commas separate values as well as spaces do. The entry 65537 is 0x10001, and keeping its low
  // 16 bits leaves 1 for port 2.
  data_file("tarvo.eqo.kq.portmap.sfp_port_subport = 3,2,65537,0\n");
  EXPECT_EQ(2u, velkor_fwdlib_port_to_subport(t, 1, 0, 2, 0));
  EXPECT_EQ(1u, velkor_fwdlib_port_to_subport(t, 2, 0, 2, 0));  // low 16 bits
  // Port 4 lies past the SFP port count, so it has no sub-port even though a good table is now
  // loaded.
  EXPECT_EQ(none, velkor_fwdlib_port_to_subport(t, 4, 0, 2, 0));
  // Kept once read.
  data_file("tarvo.eqo.kq.portmap.sfp_port_subport = 0 0 0 0\n");
  // The new file says 0 for port 0, but the answer is still the 3 from the comma-separated file.
  // Once a table has been accepted, the file is not consulted again.
  EXPECT_EQ(3u, velkor_fwdlib_port_to_subport(t, 0, 0, 2, 0));
}

// Rows come in pairs around the edge of each range. PPA_1, PPA_2, PPA_3 and PPB_2 have channelized
// ports below a limit, while PPB_1 is the other way round: 15 is refused and 16 accepted. A01 and
// C01 stand for boards where even port 0 is not channelized.
TEST_F(Lookups, ChannelizedPorts) {
  const struct {
    uint32_t type;
    uint16_t port;
    int yes;
  } cases[] = {{VELKOR_BOARD_PPA_1, 13, 1}, {VELKOR_BOARD_PPA_1, 14, 0}, {VELKOR_BOARD_PPA_2, 23, 1},
               {VELKOR_BOARD_PPA_2, 24, 0}, {VELKOR_BOARD_PPA_3, 7, 1},  {VELKOR_BOARD_PPA_3, 8, 0},
               {VELKOR_BOARD_PPB_1, 15, 0}, {VELKOR_BOARD_PPB_1, 16, 1}, {VELKOR_BOARD_PPB_2, 19, 1},
               {VELKOR_BOARD_PPB_2, 20, 0}, {VELKOR_BOARD_A01, 0, 0},    {VELKOR_BOARD_C01, 0, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(name(c.type)) + " port " + std::to_string(c.port));
    EXPECT_EQ(c.yes, velkor_fwdlib_is_channelized_port(c.type, c.port, 0));
  }
}

// The limit depends on the pair of board and card, not on either alone. P10 accepts index 7 by
// itself and with PA_12B, but refuses 4 with PA_12A. PA_12B in turn allows 7 on BAY_1 and not even
// 4 on A01. Index 65535 checks that the largest 16-bit value is refused rather than wrapping round
// to a small one.
TEST_F(Lookups, LargestSubPort) {
  const struct {
    uint32_t board, card;
    uint16_t index;
    int valid;
  } cases[] = {
      {VELKOR_BOARD_BAY_1, VELKOR_PA_12B, 7, 1}, {VELKOR_BOARD_BAY_1, VELKOR_PA_12B, 8, 0},
      {VELKOR_BOARD_BAY_2, VELKOR_PA_12A, 7, 1}, {VELKOR_BOARD_BAY_2, VELKOR_PA_Q7, 4, 0},
      {VELKOR_BOARD_P10, VELKOR_BOARD_P10, 7, 1}, {VELKOR_BOARD_P10, VELKOR_PA_12B, 7, 1},
      {VELKOR_BOARD_P10, VELKOR_PA_12A, 4, 0},   {VELKOR_BOARD_A01, VELKOR_BOARD_A01, 3, 1},
      {VELKOR_BOARD_A01, VELKOR_PA_12B, 4, 0},   {VELKOR_BOARD_A01, VELKOR_BOARD_A01, 65535, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(name(c.board)) + "/" + name(c.card) + " index " + std::to_string(c.index));
    // The third argument is 5 in every row, so this table shows nothing about its influence.
    EXPECT_EQ(c.valid, velkor_is_valid_subport(c.board, c.card, 5, c.index));
  }
}

// The board comes from the model, while bay, port, speed and media are arguments. Delays are
// signed, and one port can move the result: B07 at speed 3 gives 32 on port 47 and 36 on port 48.
// The last B15 rows use speed codes 0 and 9, which answer a delay of 0 instead of an error.
TEST_F(Lookups, IngressDelayRows) {
  const struct {
    uint32_t board;
    uint16_t bay, port;
    uint8_t speed;
    uint32_t media;
    int32_t delay;
  } cases[] = {
      {VELKOR_BOARD_PPB_1, 0, 2, 1, 1, -30},  {VELKOR_BOARD_PPB_2, 0, 2, 1, 0, -140}, {VELKOR_BOARD_PPB_1, 0, 4, 1, 1, -118},
      {VELKOR_BOARD_PPB_1, 0, 14, 2, 0, 216}, {VELKOR_BOARD_PPB_1, 0, 13, 2, 0, 76},  {VELKOR_BOARD_PPB_1, 0, 0, 3, 0, 144},
      {VELKOR_BOARD_P9, 0, 0, 8, 0, -40},     {VELKOR_BOARD_P9, 0, 0, 7, 0, -40},     {VELKOR_BOARD_B10, 0, 0, 8, 0, 0},
      {VELKOR_BOARD_B10, 0, 0, 1, 0, 240},    {VELKOR_BOARD_A11, 1, 0, 1, 0, -55},    {VELKOR_BOARD_A11, 0, 0, 1, 0, 85},
      {VELKOR_BOARD_A12, 2, 0, 2, 0, 15},     {VELKOR_BOARD_A12, 3, 0, 2, 0, 0},      {VELKOR_BOARD_A11, 0, 0, 4, 0, 90},
      {VELKOR_BOARD_B04, 0, 24, 1, 0, -24},   {VELKOR_BOARD_B09, 0, 23, 1, 0, 156},   {VELKOR_BOARD_B06, 1, 0, 1, 0, 0},
      {VELKOR_BOARD_B08, 0, 0, 1, 0, 120},    {VELKOR_BOARD_B07, 0, 48, 3, 0, 36},    {VELKOR_BOARD_B07, 0, 47, 3, 0, 32},
      {VELKOR_BOARD_B13, 0, 0, 3, 0, 196},    {VELKOR_BOARD_PAIRLANE, 0, 0, 2, 0, -10}, {VELKOR_BOARD_B16, 0, 24, 1, 0, -80},
      {VELKOR_BOARD_B16, 0, 32, 1, 0, 162},   {VELKOR_BOARD_B19, 0, 23, 1, 0, 120},   {VELKOR_BOARD_B19, 0, 24, 1, 0, -80},
      {VELKOR_BOARD_B19, 0, 53, 3, 0, 124},   {VELKOR_BOARD_B20, 0, 0, 1, 0, 150},    {VELKOR_BOARD_B20, 0, 0, 3, 0, 290},
      {VELKOR_BOARD_C02, 0, 0, 6, 0, 73},     {VELKOR_BOARD_C03, 0, 0, 1, 0, 349},    {VELKOR_BOARD_C04, 0, 3, 1, 0, 382},
      {VELKOR_BOARD_C04, 0, 4, 1, 0, 232},    {VELKOR_BOARD_C05, 0, 1, 1, 0, 314},    {VELKOR_BOARD_C06, 0, 9, 1, 0, 174},
      {VELKOR_BOARD_C08, 0, 0, 2, 0, 75},     {VELKOR_BOARD_C09, 0, 18, 1, 0, 205},   {VELKOR_BOARD_C10, 0, 17, 1, 0, -141},
      {VELKOR_BOARD_C11, 0, 3, 1, 0, -50},    {VELKOR_BOARD_C12, 0, 4, 1, 0, -118},   {VELKOR_BOARD_C13, 0, 0, 1, 0, -10},
      {VELKOR_BOARD_C14, 0, 9, 2, 0, 123},    {VELKOR_BOARD_A01, 0, 0, 1, 0, 0},      {VELKOR_BOARD_B15, 0, 0, 0, 0, 0},
      {VELKOR_BOARD_B15, 0, 0, 9, 0, 0},
  };
  for (const auto &c : cases) {
    // Bay and media are left out of the trace. For rows such as A12 at speed 2, where only the bay
    // differs, the expected delay tells them apart.
    SCOPED_TRACE(std::string(name(c.board)) + " port " + std::to_string(c.port) + " speed " +
                 std::to_string(c.speed));
    own(c.board);
    EXPECT_EQ(c.delay, velkor_fwdlib_get_bcm_ingressp2p_delay(c.bay, c.port, c.speed, c.media));
  }
}

// Walks the whole catalogue instead of a fixed list, so a board added there is checked here at
// once. It relies on no system definitions being set: with them, the data-driven board answers its
// own delay at speed 8, as a later test shows.
TEST_F(Lookups, SpeedCodeEightHasNoDelayButOnP9) {
  for (const auto &r : portcodes::catalogue::all()) {
    SCOPED_TRACE(r.name);
    own(r.type);
    for (uint16_t port : {0, 3, 24, 48})
      EXPECT_EQ(r.type == VELKOR_BOARD_P9 ? -40 : 0, velkor_fwdlib_get_bcm_ingressp2p_delay(0, port, 8, 1));
  }
}

// Ties two queries together: in each row the timestamp adjust at speeds 1 and 2 equals the serdes
// answer for the same bay and port, and at speed 3 it is 0 whatever the serdes. A change to the
// serdes ranges must therefore keep both columns in step.
TEST_F(Lookups, SerdesAndTimestampAdjust) {
  const struct {
    uint32_t board;
    uint16_t bay, port;
    int serdes;
    int adjust_1g;  // timestamp adjust at speed code 1
  } cases[] = {
      {VELKOR_BOARD_C01, 0, 28, 1, 1},   {VELKOR_BOARD_C08, 0, 27, 0, 0},  {VELKOR_BOARD_PPA_1, 0, 22, 1, 1},
      {VELKOR_BOARD_PPA_1, 0, 28, 0, 0}, {VELKOR_BOARD_PPA_2, 0, 22, 0, 0}, {VELKOR_BOARD_B15, 0, 31, 1, 1},
      {VELKOR_BOARD_B04, 0, 23, 0, 0},   {VELKOR_BOARD_B05, 0, 24, 1, 1},  {VELKOR_BOARD_B09, 1, 0, 1, 1},
      {VELKOR_BOARD_B19, 0, 24, 1, 1},   {VELKOR_BOARD_B10, 0, 8, 1, 1},   {VELKOR_BOARD_B10, 0, 16, 0, 0},
      {VELKOR_BOARD_B07, 0, 0, 1, 1},    {VELKOR_BOARD_A11, 2, 0, 1, 1},   {VELKOR_BOARD_A12, 3, 0, 0, 0},
      {VELKOR_BOARD_P34, 0, 5, 0, 0},    {VELKOR_BOARD_A01, 0, 30, 0, 0},  {VELKOR_BOARD_B11, 0, 30, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(name(c.board)) + " bay " + std::to_string(c.bay) + " port " + std::to_string(c.port));
    own(c.board);
    EXPECT_EQ(c.serdes, velkor_fwdlib_is_falcon_1g_10g_serdes(c.bay, c.port));
    EXPECT_EQ(c.adjust_1g, velkor_fwdlib_get_bcm_timestamp_adjust(c.bay, c.port, 1));
    EXPECT_EQ(c.adjust_1g, velkor_fwdlib_get_bcm_timestamp_adjust(c.bay, c.port, 2));
    EXPECT_EQ(0, velkor_fwdlib_get_bcm_timestamp_adjust(c.bay, c.port, 3));
  }
  // Counts the catalogue rows that carry a timestamp adjust. It guards against a flag being lost
  // or added by accident, so a deliberate change to that column has to update the 27 as well.
  int yes = 0;
  for (const auto &r : portcodes::catalogue::all()) yes += r.ts_adjust ? 1 : 0;
  EXPECT_EQ(27, yes);
}

// A board without a dying-gasp port answers 95, yet the other five outputs are still filled in;
// only the port keeps its preset 0xee. Callers must go by the return code, not by whether the
// outputs changed.
TEST_F(Lookups, DyingGaspPort) {
  const struct {
    uint32_t board;
    int rc;
    uint8_t port, o4;
  } cases[] = {
      {VELKOR_BOARD_B15, 0, 46, 8},  {VELKOR_BOARD_B18, 0, 46, 8}, {VELKOR_BOARD_C01, 0, 44, 8},
      {VELKOR_BOARD_C06, 0, 44, 8},  {VELKOR_BOARD_C07, 0, 4, 8},  {VELKOR_BOARD_PPA_1, 0, 28, 8},
      {VELKOR_BOARD_PPA_3, 0, 28, 8}, {VELKOR_BOARD_PPA_2, 0, 33, 8}, {VELKOR_BOARD_PPB_2, 0, 18, 8},
      {VELKOR_BOARD_C13, 0, 18, 8},  {VELKOR_BOARD_P34, 0, 16, 9}, {VELKOR_BOARD_C14, 95, 0xee, 8},
      {VELKOR_BOARD_A01, 95, 0xee, 8},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(name(c.board));
    // The query asks the platform for the board type, so writing the model with own() would not be
    // enough here.
    board(c.board);
    // Each output starts at a value it is not expected to end with, except the port in the 95
    // rows. A field the function forgot to write would then show up.
    uint32_t o1 = 0, o6 = 7;
    uint8_t o2 = 0xee, o3 = 0xee, o4 = 0xee, o5 = 0xee;
    EXPECT_EQ(c.rc, dnx_fwdlib_construct_giport_dying_gasp_port_id(0, &o1, &o2, &o3, &o4, &o5, &o6));
    EXPECT_EQ(254u, o1);
    EXPECT_EQ(c.port, o2);
    EXPECT_EQ(0, o3);
    EXPECT_EQ(c.o4, o4);
    EXPECT_EQ(1, o5);
    EXPECT_EQ(0u, o6);
  }
  // B15 does have a dying-gasp port, so the 95 below can only come from the selector 1. The loop
  // ended on A01, which answers 95 by itself and would hide that.
  board(VELKOR_BOARD_B15);
  uint32_t o1 = 0, o6 = 7;
  uint8_t o2 = 0, o3 = 0, o4 = 0, o5 = 0;
  EXPECT_EQ(95, velkor_fwdlib_giport_dying_gasp_port_get_asic_info(1, &o1, &o2, &o3, &o4, &o5, &o6));
  EXPECT_EQ(0u, o1);  // nothing written for another selector
  // The failure is armed for one call only. It is used up by the next query, so the null-pointer
  // check after it runs against a working platform.
  ASSERT_EQ(0, hostos_platform_ctl_fail(hostos_platform_ctl_op("platform_get_hw_board_type_revision"), HOSTOS_CTL_ANY,
                                        EIO, 0, 1));
  EXPECT_EQ(EIO, velkor_fwdlib_giport_dying_gasp_port_get_asic_info(0, &o1, &o2, &o3, &o4, &o5, &o6));
  EXPECT_EQ(22, velkor_fwdlib_giport_dying_gasp_port_get_asic_info(0, nullptr, &o2, &o3, &o4, &o5, &o6));
}

// Checks that the profile values, and not a catalogue row, answer for this board. Both board() and
// own() are needed: the dying-gasp query asks the platform, while the delay and timestamp lookups
// read the model.
TEST_F(Lookups, DataDrivenBoardAsksTheSystemDefinitions) {
  const uint32_t t = VELKOR_BOARD_DATA_DRIVEN;
  board(t);
  profile("sysdef", "1");
  profile("sysdef_sfp_ports", "6");
  profile("sysdef_channelized_ports", "2");
  profile("sysdef_p2p_delay", "-77");
  profile("sysdef_ts_adjust", "1");
  profile("sysdef_dying_gasp_port", "21");
  profile("sysdef_dying_gasp_o4", "3");
  own(t);
  // With 6 SFP ports, 5 is the last. Speed 6 with breakout does not matter here, unlike on A01,
  // where only speed 2 without breakout passes.
  EXPECT_EQ(1, velkor_fwdlib_is_sfp_port(t, 5, 0, 6, 1));
  EXPECT_EQ(0, velkor_fwdlib_is_sfp_port(t, 6, 0, 2, 0));
  EXPECT_EQ(1u, velkor_fwdlib_port_to_subport(t, 5, 0, 6, 1));
  EXPECT_EQ(none, velkor_fwdlib_port_to_subport(t, 6, 0, 2, 0));
  EXPECT_EQ(1, velkor_fwdlib_is_channelized_port(t, 1, 0));
  EXPECT_EQ(0, velkor_fwdlib_is_channelized_port(t, 2, 0));
  // Speed code 8 is chosen because catalogue boards other than P9 answer 0 for it, so -77 can only
  // have come from the profile.
  EXPECT_EQ(-77, velkor_fwdlib_get_bcm_ingressp2p_delay(0, 0, 8, 0));
  EXPECT_EQ(1, velkor_fwdlib_get_bcm_timestamp_adjust(0, 0, 1));
  uint32_t o1 = 0, o6 = 0;
  uint8_t o2 = 0, o3 = 0, o4 = 0, o5 = 0;
  EXPECT_EQ(0, velkor_fwdlib_giport_dying_gasp_port_get_asic_info(0, &o1, &o2, &o3, &o4, &o5, &o6));
  EXPECT_EQ(21, o2);
  // Catalogue boards give 8 or 9 in this field, so 3 shows that it too is taken from the profile.
  EXPECT_EQ(3, o4);
  // Another board type on this card is answered from the catalogue.
  EXPECT_EQ(1, velkor_fwdlib_is_sfp_port(VELKOR_BOARD_P10, 0, 0, 6, 1));
}

TEST_F(Lookups, P2mpNpuIsNotSupported) {
  uint8_t id = 0;
  EXPECT_EQ(22, dpa_fwdlib_p2mp_get_npu_id(1, 2, &id));
  // The output is written even though the call is refused: it started at 0 and ends at 255.
  EXPECT_EQ(255, id);
}

}  // namespace
