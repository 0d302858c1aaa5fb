// The platform hook of the quorvel boards, present in this program: it reads the description in place of the
// generic parse, and its code is the status.
#include <gtest/gtest.h>

#include "inv_fixture.h"

namespace {
uint32_t g_card = 99, g_ctrl = 99, g_calls = 0;
int g_rc = 0;
}  // namespace

extern "C" int optics_driver_parse_lc_xml_file_quorvel(uint32_t card_idx, uint32_t ctrl_idx) {
  g_card = card_idx;
  g_ctrl = ctrl_idx;
  g_calls++;
  return g_rc;
}

namespace {

using ParseHookTest = invtest::InvTest;

TEST_F(ParseHookTest, TheHookReadsAHookBoardsDescriptionAndItsCodeIsTheStatus) {
  card_->board_type = 0x7a01;
  g_rc = 5;
  EXPECT_EQ(5, optics_driver_parse_lc_xml_file(0, 1));
  EXPECT_EQ(1u, g_calls);
  EXPECT_EQ(0u, g_card);
  EXPECT_EQ(1u, g_ctrl);
  EXPECT_EQ(0u, hostos_invparser_ctl_calls(HOSTOS_INVPARSER_OP_OPEN)) << "no generic parse";
  EXPECT_TRUE(invtest::traced("optics_inv_err", "Optics driver parse lc xml failed"));
  EXPECT_FALSE(invtest::traced("optics_inv", "No QV parse lc xml func"));

  card_->board_type = 0x3e8;  // any other board takes the generic parse
  g_rc = 0;
  EXPECT_EQ(CERR_POSIX_EINVAL, optics_driver_parse_lc_xml_file(0, 1)) << "no description registered";
  EXPECT_EQ(1u, g_calls);
  EXPECT_EQ(1u, hostos_invparser_ctl_calls(HOSTOS_INVPARSER_OP_OPEN));
}

}  // namespace
