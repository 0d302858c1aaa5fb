// Lane assignment rules, lane offsets and the core of a NIF.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>

#include "alloc_fail.h"
#include "board_fixture.h"
#include "catalogue.h"
#include "lanes.h"
#include "model.h"
#include "portcodes/portcodes.h"
#include "settings.h"

namespace {

using portcodes::lanes::input;
using portcodes::lanes::output;

// Sentinels for outputs a rule leaves alone. Expecting one of them in a check means that the field
// must not have been written.
constexpr uint16_t kPp = 0xeeee;
constexpr uint8_t kByte = 0xee;
constexpr uint32_t kMap = 0xeeeeeeee;

output fresh() { return {kPp, kByte, kByte, kByte, kMap, 0xeeee}; }

// Starts from a board without a separate adapter: card equals board, and the j2 and ext_nif flags
// come from the catalogue. Tests then override single fields, so fields they do not set keep the
// defaults of input.
input at(uint32_t board, uint8_t speed, uint16_t port, uint8_t nif, uint32_t sub_index = 0) {
  input in;
  in.board = board;
  in.card = board;
  in.speed = speed;
  in.port = port;
  in.nif = nif;
  in.sub_index = sub_index;
  in.j2 = portcodes::catalogue::of(board).cls == portcodes::catalogue::board_class::j2;
  in.ext_nif = portcodes::catalogue::of(board).ext_nif;
  return in;
}

// Field order matters, since the cases fill it by position: pp port, NIF, NIF type, lane count,
// lane bitmap.
struct expect {
  uint16_t pp;
  uint8_t nif, nt, ln;
  uint32_t lb;
};

void check(const char *what, const input &in, const expect &e) {
  SCOPED_TRACE(what);
  // A fresh output per call keeps values of an earlier case from passing as written.
  output o = fresh();
  portcodes::lanes::assign(in, o);
  EXPECT_EQ(e.pp, o.pp_port);
  EXPECT_EQ(e.nif, o.nif);
  EXPECT_EQ(e.nt, o.nif_type);
  EXPECT_EQ(e.ln, o.lanes);
  EXPECT_EQ(e.lb, o.bitmap);
}

class Lanes : public boardtest::Card {
 protected:
  // Sets the type of the card the library believes it runs on, which is separate from the board
  // passed in an input.
  void own(uint32_t type) { portcodes::model::card().board_type = type; }
};

TEST_F(Lanes, GenericBoards) {
  // At 10G the lane is 4 * 5 + 1 = 21; the pp port is one higher, and both the NIF output and the
  // bitmap use the lane itself.
  input in = at(VELKOR_BOARD_A01, 2, 0, 5, 1);
  check("10G, M 60, N 5, S 1", in, {22, 21, 2, 1, 1u << 21});
  in = at(VELKOR_BOARD_A01, 3, 0, 16, 0);
  // The extended mask matters here: 4 * 16 = 64 survives 252 but would become 0 under 60. Lane 64
  // has no bit in a 32-bit map, so the bitmap is 0 instead of an oversized shift.
  in.ext_nif = true;
  check("25G, M 252, N 16: the lane is past the bitmap", in, {65, 64, 3, 1, 0});
  in = at(VELKOR_BOARD_A01, 1, 0, 2, 3);
  // An adjust of 2 adds 4 * 2 = 8 to the pp port, giving 20, and 2 to the NIF output, giving 13.
  // The bitmap stays on the unadjusted lane 11.
  in.adjust = 2;
  check("1G with an adjust", in, {2 * 4 + 3 + 8 + 1, 11 + 2, 8, 1, 1u << 11});
  check("40G", at(VELKOR_BOARD_A01, 4, 0, 6), {25, 6, 6, 4, 0xfu << 2});
  check("50G", at(VELKOR_BOARD_A01, 5, 0, 1, 2), {7, 6, 4, 1, 1u << 6});
  check("100G", at(VELKOR_BOARD_A01, 6, 0, 3, 1), {14, 3, 1, 4, 0xfu << 3});
  // Without the extended mask 4 * 40 = 160 is cut to 32, so the pp port is 33, while the NIF
  // output keeps 40 and the bitmap is empty.
  check("100G, N 40", at(VELKOR_BOARD_A01, 6, 0, 40, 0), {(60 & 160) + 1, 40, 1, 4, 0});
  check("200G writes nothing", at(VELKOR_BOARD_A01, 7, 0, 3), {kPp, kByte, kByte, kByte, kMap});
  check("400G writes nothing", at(VELKOR_BOARD_A01, 8, 0, 3), {kPp, kByte, kByte, kByte, kMap});
  check("unknown speed writes nothing", at(VELKOR_BOARD_A01, 9, 0, 3), {kPp, kByte, kByte, kByte, kMap});
  // Same NIF and sub-index as the A01 case above, but the sub-index is left out of the pp port: 12
  // + 1 = 13 instead of 14.
  check("PARITY 100G starts at the group", at(VELKOR_BOARD_PARITY, 6, 0, 3, 1), {13, 3, 1, 4, 0x78});
  in = at(VELKOR_BOARD_P9, 6, 0, 3, 1);
  // 12 + 1 + 8 + 1 = 22, with the NIF raised from 3 to 5; the bitmap is the same 0x78 as without
  // an adjust.
  in.adjust = 2;
  check("P9 100G adds the adjust", in, {22, 5, 1, 4, 0x78});
  // Each sub-index is a pair of lanes: 8 + 2 * 1 + 1 = 11 and 3 << 2 = 0xc. The lane-table board
  // in the next case ignores the sub-index and stays at 9.
  check("PAIRLANE 50G", at(VELKOR_BOARD_PAIRLANE, 5, 0, 2, 1), {11, 2, 7, 2, 0xc});
  check("lane-table board 50G", at(VELKOR_BOARD_A11, 5, 0, 2, 1), {9, 2, 7, 2, 3});
  input k = at(VELKOR_BOARD_A01, 2, 7, 3, 0);
  k.card = VELKOR_PA_12B;
  check("12-port adapter B on a board without lane table", k, {4 * 3 + 6 + 1, 3, 2, 1, 1u << 6});
  // The board, not the adapter, decides the lane of port 7: it was 6 on A01 and becomes 3 on A11,
  // so the pp port drops from 19 to 16.
  k.board = VELKOR_BOARD_A11;
  check("12-port adapter B on a lane-table board", k, {4 * 3 + 3 + 1, 3, 2, 1, 1u << 3});
}

TEST_F(Lanes, BayBoards) {
  input in = at(VELKOR_BOARD_BAY_1, 2, 3, 1);
  in.bay = 2;
  in.card = VELKOR_PA_12A;
  check("bay 2, odd port, 12A, 10G", in, {9, 1, 9, 1, 1});
  // Just the speed changes, yet the port moves four lanes up: 8 + 4 + 1 = 13, with bit 4 in place
  // of bit 0.
  in.speed = 3;
  check("same port at 25G", in, {13, 1, 9, 1, 1u << 4});
  in = at(VELKOR_BOARD_BAY_1, 1, 51, 2, 1);
  // The lane offset 7 of port 51 goes into the pp port, 17 + 7 + 1 = 25, but not into the bitmap,
  // which shows just sub-index 1 as bit 1.
  check("bay 0 1G takes the lane offset", in, {17 + 7 + 1, 2, 9, 1, 2});
  in.bay = 2;
  check("1G in bay 2 writes nothing", in, {kPp, kByte, kByte, kByte, kMap});
  in = at(VELKOR_BOARD_BAY_2, 4, 0, 5);
  check("40G bay 0", in, {37, 5, 9, 4, 0xf});
  in.bay = 1;
  in.card = VELKOR_PA_Q3;
  // With Q3 the NIF type stays unwritten. Sub 1 adds one to the base of 37 in bay 1; in bay 2 it
  // is dropped for port 0, while port 2 gets 37 + 4 + 1 = 42 and the upper four lanes.
  in.sub = 1;
  check("Q3 bay 1", in, {38, 5, kByte, 4, 0xf});
  in.bay = 2;
  check("Q3 bay 2 port 0 sub 1 does not exist", in, {37, 5, kByte, 4, 0xf});
  in.port = 2;
  check("Q3 bay 2 port 2 sub 1", in, {42, 5, kByte, 4, 0xf0});
  in = at(VELKOR_BOARD_BAY_1, 6, 1, 0);
  in.bay = 3;
  in.card = VELKOR_PA_Q7;
  // The odd port starts at lane 4 and sub 1 adds a pair, so the two lanes begin at 6. Without
  // breakout the port takes all four lanes from 4, and the NIF type is no longer written.
  in.breakout = true;
  in.port_mode = 3;
  in.sub = 1;
  check("Q7 100G breakout", in, {1 + 6, 0, 9, 2, 3u << 6});
  in.breakout = false;
  check("Q7 100G odd port in bay 3", in, {5, 0, kByte, 4, 0xf0});
  in = at(VELKOR_BOARD_BAY_1, 8, 0, 2);
  in.bay = 1;
  in.card = VELKOR_PA_2;
  check("400G with adapter 2", in, {17, 2, 9, 8, 0xff});
  in.card = VELKOR_PA_Q1;
  check("400G with adapter Q1 writes nothing", in, {kPp, kByte, kByte, kByte, kMap});
  in = at(VELKOR_BOARD_BAY_1, 5, 1, 1, 1);
  // Here the sub-index moves a two-lane port by one lane, not by a pair: 8 + 1 + 1 = 10 and 3 << 1
  // = 6.
  in.bay = 1;
  check("50G bay 1", in, {10, 1, 7, 2, 6});
  in.bay = 7;
  in.speed = 4;
  check("an adapter bay past 3 writes nothing", in, {kPp, kByte, kByte, kByte, kMap});
}

TEST_F(Lanes, J2Boards) {
  // Port 5 with sub-index 1 lands on lane 3 of NIF 2: 16 + 3 + 1 = 20 and 1 << 3 = 8.
  check("J2_6 10G", at(VELKOR_BOARD_J2_6, 2, 5, 2, 1), {20, 2, 9, 1, 8});
  check("J2_6 40G port 24", at(VELKOR_BOARD_J2_6, 4, 24, 2), {17, 2, 9, 4, 0xf});
  // Port 24 above takes four lanes from lane 0, whereas port 5 takes two from lane 2, hence 19 and
  // 0xc.
  check("J2_6 40G port 5", at(VELKOR_BOARD_J2_6, 4, 5, 2), {19, 2, 9, 2, 0xc});
  check("J2_8 40G", at(VELKOR_BOARD_J2_8, 4, 1, 1), {11, 1, 9, 2, 0xc});
  input in = at(VELKOR_BOARD_J2_4, 6, 20, 2);
  // For port 20 breakout type 8 gives sub 1 a full group of four lanes: 16 + 4 + 1 = 21. Ports 5
  // and 4 below keep the same type but get two lanes per sub.
  in.breakout = true;
  in.breakout_type = 8;
  in.sub = 1;
  check("J2_4 100G port 20 BT 8", in, {21, 2, 9, 4, 0xf0});
  in.port = 5;
  check("J2_4 100G odd port, sub 1", in, {19, 2, 9, 2, 0xc});
  // The even port starts at lane 4 and the odd one at lane 0; sub 1 adds two, so this is lane 6:
  // 16 + 6 + 1 = 23 and 3 << 6 = 0xc0.
  in.port = 4;
  check("J2_4 100G even port, sub 1", in, {23, 2, 9, 2, 0xc0});
  // A sub past the pair still writes NIF, NIF type and lane count, but neither pp port nor bitmap,
  // so callers cannot take a written lane count as proof of a valid port.
  in.sub = 2;
  check("J2_4 100G, sub 2: lanes only", in, {kPp, 2, 9, 2, kMap});
  in = at(VELKOR_BOARD_J2_3, 6, 0, 1);
  check("J2_3 100G writes nothing", in, {kPp, kByte, kByte, kByte, kMap});
  in = at(VELKOR_BOARD_P10, 6, 2, 1);
  in.breakout = true;
  in.breakout_type = 7;
  in.sub = 1;
  check("P10 100G breakout from the table", in, {9 + 2, 1, 9, 2, 3u << 2});
  // Past the table the lane is computed as 2 * 5 = 10, giving 8 + 10 + 1 = 19.
  in.sub = 5;
  check("P10 100G sub 5 past the table", in, {8 + 10 + 1, 1, 9, 2, 3u << 10});
  in = at(VELKOR_BOARD_P10, 5, 3, 1, 1);
  // Lane offset 3 and sub-index 1 add up to lane 4, which sets both the pp port, 13, and the
  // bitmap bit.
  check("P10 50G", in, {8 + 3 + 1 + 1, 1, 9, 1, 1u << 4});
  in = at(VELKOR_BOARD_P10, 7, 3, 2);
  check("P10 200G", in, {9, 2, 9, 4, 0xf});
  in = at(VELKOR_BOARD_J2_9, 8, 3, 2);
  check("J2 400G", in, {17, 2, 9, 8, 0xff});
}

TEST_F(Lanes, ConfigurableBoardWithAsic0x100) {
  input in = at(VELKOR_BOARD_CONFIGURABLE, 2, 3, 2, 1);
  in.cfg_asic_0x100 = true;
  // Lane 5 is 4 for the odd port plus sub-index 1, on top of 8 * 2 = 16 for the NIF.
  in.lanes_per_quad = 8;
  check("10G odd port", in, {16 + 5 + 1, 2, 9, 1, 1u << 5});
  in.speed = 4;
  in.port = 21;
  check("40G port 21", in, {19, 2, 9, 2, 0xc});
  // Port 45 gets a pp port and a lane count but no bitmap, so the sentinel is what must come back.
  in.port = 45;
  check("40G port 45 keeps the bitmap", in, {17, 2, 9, 2, kMap});
  in.speed = 8;
  check("400G", in, {17, 2, 9, 8, 0xff});
}

TEST_F(Lanes, OwnBoardRules) {
  input in = at(VELKOR_BOARD_P54, 6, 30, 5, 1);
  // The rule replaces the NIF it is given: 5 goes in and 3 comes out, or 4 once the breakout type
  // is cleared below.
  in.breakout = true;
  in.breakout_type = 8;
  check("P54 100G, N 5, S 1, BT 8", in, {29, 3, 9, 4, 0xf});
  in.breakout_type = 0;
  check("P54 100G, N 5, S 1", in, {33, 4, 9, 4, 0xf});
  in = at(VELKOR_BOARD_P54, 1, 24, 2);
  // The pp port uses the whole offset, 16 + 10 + 1 = 27, whereas the bitmap has bit 3 rather than
  // bit 10.
  check("P54 1G, lane offset 10 takes lane 3", in, {16 + 10 + 1, 2, 9, 1, 8});
  in = at(VELKOR_BOARD_P34, 5, 3, 4);
  // Ports 3 and 4 fall on two sides of a split. Port 3 moves to NIF 1 with a single lane, 8 + 7 +
  // 1 = 16; port 4 stays on NIF 4 with a pair of lanes.
  check("P34 50G port 3", in, {16, 1, 9, 1, 1u << 7});
  in = at(VELKOR_BOARD_P34, 5, 4, 4);
  check("P34 50G port 4", in, {25 + 2, 4, 9, 2, 3u << 2});
  in = at(VELKOR_BOARD_P66, 2, 65, 2, 1);
  // Port 65 is odd but has lane offset 0, so sub-index 1 gives lane 1 and pp port 18. Port 63 has
  // offset 4 and reaches lane 5.
  check("P66 port 65 sits on lane 0", in, {18, 2, 9, 1, 2});
  in.port = 63;
  check("P66 port 63", in, {22, 2, 9, 1, 1u << 5});
  in = at(VELKOR_BOARD_P66, 1, 37, 2);
  check("P66 1G: NIF only", in, {kPp, 2, 9, kByte, kMap});
  in = at(VELKOR_BOARD_P66, 7, 41, 2, 1);
  check("P66 200G second half", in, {213, 2, 9, 4, 0xf0});
}

// Plays the platform's lookup and fills just pp port and lane count, so the NIF seen in the check
// must come from the rule itself.
void lookup_a(const input &in, output &out) {
  out.pp_port = static_cast<uint16_t>(in.port + 100);
  out.lanes = 1;
}

TEST_F(Lanes, PlatformLookupBoards) {
  input in = at(VELKOR_BOARD_PPA_1, 2, 7, 3);
  in.lookup_a = lookup_a;
  check("lookup A", in, {107, 3, kByte, 1, kMap});
  in = at(VELKOR_BOARD_PPB_1, 1, 7, 3);
  // No lookup is supplied, so the NIF is still written and the rest stays untouched.
  check("lookup B absent", in, {kPp, 3, kByte, kByte, kMap});
}

// Every board, speed and NIF id up to 63 with a spread of ports, bays, sub-ports and adapters: no shift of 32 or
// more (the sanitizer build checks), lane counts the rules know, and never more lanes in the bitmap than taken.
TEST_F(Lanes, EveryBoardSpeedAndNifRunsClean) {
  static constexpr uint32_t adapters[] = {VELKOR_PA_12A, VELKOR_PA_12B, VELKOR_PA_Q1,      VELKOR_PA_Q3,
                                          VELKOR_PA_Q7,  VELKOR_PA_2,   VELKOR_PA_8,       VELKOR_BOARD_J2_6,
                                          VELKOR_BOARD_J2_7, VELKOR_PA_Q2};
  static constexpr uint16_t ports[] = {0, 1, 2, 3, 5, 9, 14, 20, 23, 24, 31, 40, 45, 53, 63, 64, 65, 300};
  static constexpr uint32_t bts[] = {0, 6, 7, 8, 9, 11, 12, 13};
  static constexpr uint32_t pms[] = {0, 3, 4, 8, 10};
  // A fixed seed gives the same inputs on every run of a build, so a failure can be repeated. An
  // added or removed next() call shifts all draws after it.
  uint64_t seed = 12345;
  auto next = [&](uint32_t n) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    // Takes the upper bits, because the low bits of a generator that wraps at a power of two
    // repeat quickly.
    return static_cast<uint32_t>((seed >> 33) % n);
  };
  size_t runs = 0;
  for (const auto &r : portcodes::catalogue::all()) {
    own(r.type);
    for (uint8_t speed = 0; speed <= 9; ++speed) {
      for (uint32_t nif = 0; nif <= 63; ++nif) {
        for (int k = 0; k < 12; ++k) {
          input in = at(r.type, speed, ports[next(std::size(ports))], static_cast<uint8_t>(nif), next(9));
          in.bay = next(6);
          // Half the draws keep the board as its own card; the others plug in an adapter, whether
          // or not that pairing exists.
          in.card = next(2) ? r.type : adapters[next(std::size(adapters))];
          in.breakout = next(2);
          in.breakout_type = bts[next(std::size(bts))];
          in.port_mode = pms[next(std::size(pms))];
          // One draw in four uses 70000, which does not fit in 16 bits, to push lane sums and
          // shifts far out of range.
          in.sub = next(4) == 0 ? 70000 : next(3);
          in.adjust = next(4);
          in.ext_nif = next(2);
          in.cfg_asic_0x100 = r.type == VELKOR_BOARD_CONFIGURABLE && next(2);
          in.lanes_per_quad = next(2) ? 8 : 4;
          // 5 and 100 lie on different sides of the revision change that LaneOffsets shows for
          // J2_4 between 99 and 100.
          in.revision = next(2) ? 100 : 5;
          output o = fresh();
          portcodes::lanes::assign(in, o);
          ++runs;
          // No lane count was written, so this combination has no rule for lanes and nothing is
          // left to compare.
          if (o.lanes == kByte) continue;
          ASSERT_TRUE(o.lanes == 1 || o.lanes == 2 || o.lanes == 4 || o.lanes == 8)
              << r.name << " speed " << int(speed) << " lanes " << int(o.lanes);
          if (o.bitmap != kMap) {
            // At most, not exactly: lanes past bit 31 are left out, as with lane 64 in
            // GenericBoards, where one lane goes with an empty bitmap.
            EXPECT_LE(std::popcount(o.bitmap), o.lanes) << r.name << " speed " << int(speed);
          }
        }
      }
    }
  }
  // Runs are counted before the early continue, so combinations without a rule are included.
  EXPECT_EQ(portcodes::catalogue::all().size() * 10 * 64 * 12, runs);
}

// Offsets depend on type, port, sometimes revision, and for adapters on the host card: port 2 of
// PA_12A gets 5 in a P10 but 0 in a BAY_1. Port 1 of J2_4 gets 4 at revision 99 and 0 at 100.
// 0x10064 is 65636, with 100 in its low 16 bits, and still gives port 1 of J2_5 the 4.
TEST_F(Lanes, LaneOffsets) {
  const struct {
    uint32_t type;
    uint32_t revision;
    uint16_t port;
    uint32_t host;
    uint8_t offset;
  } cases[] = {
      {VELKOR_BOARD_J2_4, 100, 1, 0, 0},      {VELKOR_BOARD_J2_4, 99, 1, 0, 4},     {VELKOR_BOARD_J2_5, 199, 0, 0, 4},
      {VELKOR_BOARD_J2_5, 0x10064, 1, 0, 4},  {VELKOR_BOARD_J2_4, 1, 20, 0, 0},     {VELKOR_BOARD_J2_4, 1, 30, 0, 0},
      {VELKOR_BOARD_J2_6, 1, 7, 0, 6},        {VELKOR_BOARD_J2_6, 1, 25, 0, 4},     {VELKOR_BOARD_J2_7, 1, 35, 0, 6},
      {VELKOR_BOARD_J2_3, 1, 26, 0, 0},       {VELKOR_BOARD_J2_8, 1, 6, 0, 4},      {VELKOR_BOARD_J2_9, 1, 29, 0, 0},
      {VELKOR_BOARD_P10, 1, 7, 0, 7},         {VELKOR_BOARD_P10, 1, 9, 0, 0},       {VELKOR_BOARD_BAY_1, 1, 51, 0, 7},
      {VELKOR_BOARD_BAY_2, 1, 47, 0, 7},      {VELKOR_BOARD_BAY_2, 1, 51, 0, 0},    {VELKOR_BOARD_P34, 1, 1, 0, 0},
      {VELKOR_BOARD_P34, 1, 5, 0, 3},         {VELKOR_BOARD_P54, 1, 24, 0, 10},     {VELKOR_BOARD_P54, 1, 22, 0, 1},
      {VELKOR_BOARD_P54, 1, 25, 0, 2},        {VELKOR_BOARD_P54, 1, 9, 0, 2},       {VELKOR_BOARD_P54, 1, 6, 0, 0},
      {VELKOR_BOARD_P66, 1, 5, 0, 4},         {VELKOR_BOARD_P66, 1, 65, 0, 0},      {VELKOR_PA_Q2, 1, 1, 0, 4},
      {VELKOR_PA_Q7, 1, 4, 0, 0},             {VELKOR_PA_12A, 1, 2, VELKOR_BOARD_P10, 5},
      {VELKOR_PA_12A, 1, 2, VELKOR_BOARD_BAY_1, 0}, {VELKOR_PA_12B, 1, 1, VELKOR_BOARD_A11, 2},
      {VELKOR_PA_12B, 1, 1, VELKOR_BOARD_A01, 0},   {VELKOR_PA_12B, 1, 12, VELKOR_BOARD_A01, 0},
      {VELKOR_BOARD_A01, 1, 3, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(portcodes::catalogue::of(c.type).name) + " port " + std::to_string(c.port) + " rev " +
                 std::to_string(c.revision));
    // Must precede the query, which takes no host argument and finds it in the card record. Host 0
    // is the unknown board.
    own(c.host);
    EXPECT_EQ(c.offset, velkor_fwdlib_lane_offset(c.type, c.revision, c.port));
  }
}

// Two kinds of missing core are kept apart. A NIF the table knows but assigns to no core succeeds
// with 255, such as NIF 5 on A14; an index outside the table, such as NIF 20 there or unit 2 on
// B07, answers 22 and leaves the output at 0xee. BAY_1 has no such limit and accepts NIF 200.
TEST_F(Lanes, CoreOfANif) {
  const struct {
    uint32_t board;
    uint8_t unit, nif;
    int rc;
    uint8_t core;
  } cases[] = {
      {VELKOR_BOARD_A11, 0, 7, 0, 1},   {VELKOR_BOARD_B12, 0, 8, 0, 0},   {VELKOR_BOARD_J2_1, 0, 6, 0, 1},
      {VELKOR_BOARD_P10, 0, 5, 0, 0},   {VELKOR_BOARD_P66, 0, 9, 0, 1},   {VELKOR_BOARD_P66, 0, 8, 0, 0},
      {VELKOR_BOARD_B10, 0, 3, 0, 1},   {VELKOR_BOARD_B10, 0, 4, 0, 0},   {VELKOR_BOARD_B11, 0, 5, 0, 1},
      {VELKOR_BOARD_BAY_1, 0, 200, 0, 0}, {VELKOR_BOARD_P54, 0, 3, 0, 0},
      {VELKOR_BOARD_A14, 0, 5, 0, 255}, {VELKOR_BOARD_A15, 0, 19, 0, 0},  {VELKOR_BOARD_A14, 0, 20, 22, 0xee},
      {VELKOR_BOARD_PPA_2, 0, 6, 0, 255}, {VELKOR_BOARD_PPA_2, 0, 9, 0, 1},
      {VELKOR_BOARD_B07, 1, 5, 0, 1},   {VELKOR_BOARD_B07, 0, 6, 0, 255}, {VELKOR_BOARD_B07, 2, 0, 22, 0xee},
      {VELKOR_BOARD_B13, 3, 4, 0, 1},   {VELKOR_BOARD_B14, 1, 1, 0, 0},   {VELKOR_BOARD_B13, 4, 0, 22, 0xee},
      {VELKOR_BOARD_B13, 0, 18, 22, 0xee}, {VELKOR_BOARD_B13, 2, 17, 0, 1},
      {VELKOR_BOARD_A01, 0, 3, 0, 1},   {VELKOR_BOARD_R02, 0, 11, 0, 1},  {VELKOR_BOARD_A01, 0, 12, 22, 0xee},
      {VELKOR_BOARD_UNKNOWN, 0, 6, 0, 0}, {VELKOR_BOARD_C01, 0, 9, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(portcodes::catalogue::of(c.board).name) + " unit " + std::to_string(c.unit) + " nif " +
                 std::to_string(c.nif));
    // A neutral host, because a PPA_2 card changes the answer for several boards, as the loop
    // further down shows.
    own(VELKOR_BOARD_A01);
    uint8_t core = 0xee;
    EXPECT_EQ(c.rc, velkor_fwdlib_nif_to_core(c.unit, c.nif, &core, c.board));
    EXPECT_EQ(c.core, core);
  }
  uint8_t core = 0;
  EXPECT_EQ(22, velkor_fwdlib_nif_to_core(0, 0, nullptr, VELKOR_BOARD_A01));
  // On a PPA_2 card the C boards, P34 and the platform-lookup boards follow the PPA_2 table.
  own(VELKOR_BOARD_PPA_2);
  for (uint32_t b : {VELKOR_BOARD_C01, VELKOR_BOARD_C16, VELKOR_BOARD_P34, VELKOR_BOARD_PPA_1, VELKOR_BOARD_PPB_2}) {
    SCOPED_TRACE(portcodes::catalogue::of(b).name);
    // The expected cores switch between 1 and 255 from call to call, so a call that left the old
    // value in place would fail.
    EXPECT_EQ(0, velkor_fwdlib_nif_to_core(0, 9, &core, b));
    EXPECT_EQ(1, core);
    EXPECT_EQ(0, velkor_fwdlib_nif_to_core(0, 7, &core, b));
    EXPECT_EQ(255, core);
    EXPECT_EQ(22, velkor_fwdlib_nif_to_core(0, 20, &core, b));
  }
  // BAY_2 is outside that group and keeps core 0 for NIF 9 even on a PPA_2 card.
  EXPECT_EQ(0, velkor_fwdlib_nif_to_core(0, 9, &core, VELKOR_BOARD_BAY_2));
  EXPECT_EQ(0, core);
}

// The configurable board's table is read from the data file; while it cannot be read the core is 255.
TEST_F(Lanes, ConfigurableCoresComeFromTheDataFile) {
  const uint32_t t = VELKOR_BOARD_CONFIGURABLE;
  uint8_t core = 0;
  EXPECT_EQ(0, velkor_fwdlib_nif_to_core(0, 3, &core, t));
  EXPECT_EQ(255, core);
  setting("tarvo.eqo.kq.portmap.max_units_per_slot", "2");
  // The call above may already have read the unit count, so the cache is dropped for the new value
  // 2 to be seen.
  portcodes::settings::reset_for_tests();
  std::string row0 = "0 0 0 1 1 1 0 1 0 1 0 1 0 0 1 1 0 0";
  std::string row1 = "1 1 1 0 0 0 1 0 1 0 1 0 1 1 0 0 1 -1";
  // Two units need 2 * 18 = 36 values and the file has 18; unit 1, NIF 0 would be entry 18, the
  // first one absent.
  data_file("tarvo.eqo.kq.portmap.nif_to_core_unit = " + row0 + "\n");  // one row short
  EXPECT_EQ(0, velkor_fwdlib_nif_to_core(1, 0, &core, t));
  EXPECT_EQ(255, core);
  data_file("tarvo.eqo.kq.portmap.nif_to_core_unit = " + row0 + " " + row1 + "\n");
  // No reset is needed after rewriting the file: the failed read was not remembered. Entry 18 is
  // now the leading 1 of row1.
  EXPECT_EQ(0, velkor_fwdlib_nif_to_core(1, 0, &core, t));
  EXPECT_EQ(1, core);
  EXPECT_EQ(0, velkor_fwdlib_nif_to_core(0, 3, &core, t));
  EXPECT_EQ(1, core);
  // The last value of row1 is -1, which comes back as 255 with success, unlike the out-of-range
  // unit and NIF below.
  EXPECT_EQ(0, velkor_fwdlib_nif_to_core(1, 17, &core, t));
  EXPECT_EQ(255, core);
  core = 0xee;
  EXPECT_EQ(22, velkor_fwdlib_nif_to_core(2, 0, &core, t));
  EXPECT_EQ(22, velkor_fwdlib_nif_to_core(0, 18, &core, t));
  EXPECT_EQ(0xee, core);
}

// The table is built on first use inside the exported call: out of memory it is unavailable this once (core 255,
// nothing thrown at the caller) and read on the next call.
TEST_F(Lanes, ConfigurableCoresOutOfMemoryAreUnavailableAndReadAgain) {
  const uint32_t t = VELKOR_BOARD_CONFIGURABLE;
  setting("tarvo.eqo.kq.portmap.max_units_per_slot", "2");
  portcodes::settings::reset_for_tests();
  uint8_t core = 0;
  EXPECT_EQ(0, velkor_fwdlib_nif_to_core(1, 0, &core, t));  // reads the unit count; no table yet
  EXPECT_EQ(255, core);
  // Written after the first call, so the unit count is already cached and the armed allocations
  // fall in the reading of the table.
  data_file("tarvo.eqo.kq.portmap.nif_to_core_unit = 0 0 0 1 1 1 0 1 0 1 0 1 0 0 1 1 0 0 "
            "1 1 1 0 0 0 1 0 1 0 1 0 1 1 0 0 1 1\n");
  const int allocations = lctest::fail_each_allocation(
      [&] {
        // Cleared for each attempt, so that a 255 or a 1 has to come from this very call.
        core = 0;
        return velkor_fwdlib_nif_to_core(1, 0, &core, t);
      },
      [&](int rc) {
        EXPECT_EQ(0, rc);
        EXPECT_EQ(255, core);
      });
  EXPECT_GT(allocations, 0);
  EXPECT_EQ(1, core) << "read by the call that reached no armed allocation";
}

}  // namespace

namespace {

// One input is reused throughout, so the function has to clear flags as well as set them: j2 goes
// from true to false and ext_nif changes both ways.
TEST_F(Lanes, BoardInputsFollowTheHardwareBoard) {
  input in;
  in.board = VELKOR_BOARD_J2_7;
  portcodes::lanes::board_inputs(in);
  EXPECT_TRUE(in.j2);
  EXPECT_FALSE(in.ext_nif);
  EXPECT_EQ(4u, in.lanes_per_quad);
  in.board = VELKOR_BOARD_BAY_2;
  portcodes::lanes::board_inputs(in);
  EXPECT_FALSE(in.j2);
  EXPECT_TRUE(in.ext_nif);
  in.board = VELKOR_BOARD_CONFIGURABLE;
  portcodes::lanes::board_inputs(in);
  EXPECT_EQ(8u, in.lanes_per_quad);
  EXPECT_FALSE(in.ext_nif);
  // Drops the cached defaults of 8 lanes and no extended NIFs; without this the two settings below
  // would go unseen.
  portcodes::settings::reset_for_tests();
  setting("tarvo.eqo.kq.portmap.lanes_per_quad", "2");
  setting("tarvo.eqo.kq.portmap.extended_nif_enabled", "1");
  portcodes::lanes::board_inputs(in);
  EXPECT_EQ(2u, in.lanes_per_quad);
  EXPECT_TRUE(in.ext_nif);
  // A data-driven board is J2 when its system definitions say so.
  board(VELKOR_BOARD_DATA_DRIVEN);
  // System definitions alone do not make the board J2. Adding sysdef_j2 turns the flag on in the
  // next call without any reset, so this answer must not be cached.
  profile("sysdef", "1");
  in.board = VELKOR_BOARD_DATA_DRIVEN;
  portcodes::lanes::board_inputs(in);
  EXPECT_FALSE(in.j2);
  profile("sysdef_j2", "1");
  portcodes::lanes::board_inputs(in);
  EXPECT_TRUE(in.j2);
}

}  // namespace
