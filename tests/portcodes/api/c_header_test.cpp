// The header seen from C gives the same codes and layouts as from C++.
#include <gtest/gtest.h>

#include "portcodes/portcodes.h"

extern "C" uint64_t c_caller_port_pic(void);
extern "C" size_t c_caller_sizes(void);
extern "C" int c_caller_board(void);

namespace {

TEST(CHeader, SameCodesAndLayoutsFromC) {
  uint64_t pic = 0;
  ASSERT_EQ(0, dpa_fwdlib_construct_port_pic(&pic, 8, 0x1234, 0x10009, 5, 17, 1, 2, 0, 1));
  EXPECT_EQ(pic, c_caller_port_pic());
  EXPECT_EQ(192u + 32u + 8u, c_caller_sizes());
  EXPECT_EQ(static_cast<int>(VELKOR_BOARD_CONFIGURABLE), c_caller_board());
}

}  // namespace
