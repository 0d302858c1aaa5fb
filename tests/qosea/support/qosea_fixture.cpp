#include "qosea_fixture.h"

#include "hostos/platform/platform_ctl.h"
#include "hostos/sim/syspro/syspro_ctl.h"
#include "portcodes/portcodes.h"

namespace qoseatest {

const unsigned kBoardType = VELKOR_BOARD_J2_1;
const unsigned kBoardMaxPort = 97;

void use_card(const char *syspro_profile) {
  ASSERT_EQ(hostos_platform_set("board_type", std::to_string(kBoardType).c_str()), 0);
  ASSERT_EQ(hostos_syspro_use_profile(syspro_profile), 0) << syspro_profile;
}

void QoseaTest::SetUp() {
  lctest::HostosTest::SetUp();
  use_card(syspro_profile());
}

}  // namespace qoseatest
