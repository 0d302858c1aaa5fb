// Port-number reduction of the interface-name encoder by the card's board type.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "boards.h"
#include "env.h"
#include "ifname.h"
#include "portcodes/portcodes.h"

namespace {

using namespace portcodes;

// Names are encoded under a chosen board type and compared with the expected text. The board type
// is process-wide state: encode sets it before calling the encoder, and TearDown puts it back to 0
// so that no later test inherits a board. Rack 0, slot 3 and speed 6 are fixed, so only instance,
// port and sub-port vary.
class OnBoard : public ::testing::Test {
 protected:
  void TearDown() override { env::set_card_board_type(0); }
  // Sub-port 255 means none, and the name then ends with the port.
  static std::string encode(uint32_t board, uint8_t inst, uint8_t port, uint8_t sub = 255) {
    env::set_card_board_type(board);
    char name[DPA_FWDLIB_IFNAME_SIZE] = {};
    EXPECT_EQ(0, velkor_fwdlib_encode_port_ifname(name, 0, 3, inst, port, sub, 0, 6));
    return name;
  }
};

TEST_F(OnBoard, FixedBoardsWriteInstanceZeroAndFoldThePort) {
  const struct {
    uint32_t board;
    int modulo;
  } rows[] = {
      {VELKOR_BOARD_A11, 12}, {VELKOR_BOARD_A12, 12}, {VELKOR_BOARD_B07, 48}, {VELKOR_BOARD_B11, 48},
      {VELKOR_BOARD_B12, 48}, {VELKOR_BOARD_B19, 48}, {VELKOR_BOARD_B20, 48}, {VELKOR_BOARD_B10, 40},
      {VELKOR_BOARD_B15, 32}, {VELKOR_BOARD_B18, 32}, {VELKOR_BOARD_C07, 32}, {VELKOR_BOARD_C12, 32},
      {VELKOR_BOARD_C01, 28}, {VELKOR_BOARD_C06, 28}, {VELKOR_BOARD_PPA_1, 26}, {VELKOR_BOARD_C14, 26},
      {VELKOR_BOARD_PPA_2, 24}, {VELKOR_BOARD_C09, 24}, {VELKOR_BOARD_PPB_1, 20}, {VELKOR_BOARD_PPB_2, 20},
      {VELKOR_BOARD_PPA_3, 8},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.board);
    EXPECT_EQ(r.modulo, ifname::reduction_of(r.board));
    // Ports 0 and 5 lie below every modulo in the table, the larger ones fold, and 255 is the
    // highest a uint8_t holds. Instance 2 is passed in, yet 0 must be written.
    for (unsigned port : {0u, 5u, 45u, 200u, 255u})
      EXPECT_EQ("HundredGigE0_3_0_" + std::to_string(port % r.modulo),
                encode(r.board, 2, static_cast<uint8_t>(port)));
  }
  EXPECT_EQ("HundredGigE0_3_0_5", encode(VELKOR_BOARD_B10, 1, 45));
  EXPECT_EQ("HundredGigE0_3_0_5_1", encode(VELKOR_BOARD_B10, 1, 45, 1));
}

TEST_F(OnBoard, OtherBoardsWriteInstanceAndPortUnchanged) {
  for (uint32_t board : {0u, uint32_t{VELKOR_BOARD_A01}, uint32_t{VELKOR_BOARD_BAY_1}, uint32_t{VELKOR_BOARD_J2_4},
                         uint32_t{VELKOR_BOARD_C15}}) {
    // A reduction of 0 means the port is not folded, so it must not be used as a divisor.
    EXPECT_EQ(0, ifname::reduction_of(board));
    EXPECT_EQ("HundredGigE0_3_1_45", encode(board, 1, 45));
  }
}

TEST_F(OnBoard, ConfigurableBoardWithoutSfpPortsKeepsThePort) {
  // Here -1 says that the board type alone does not settle the modulo. The port stays 45, but the
  // instance is still written as 0.
  EXPECT_EQ(-1, ifname::reduction_of(VELKOR_BOARD_CONFIGURABLE));
  EXPECT_EQ("HundredGigE0_3_0_45", encode(VELKOR_BOARD_CONFIGURABLE, 1, 45));
}

}  // namespace
