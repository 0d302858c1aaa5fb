// Platform identity out of memory: a getter answers as for any failure and reads the profile again whole on the
// next call (once read, a getter allocates nothing); a recorded answer or profile change is made whole or not at
// all.
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "all_or_nothing.h"
#include "hostos/platform/platform.h"
#include "hostos/platform/platform_ctl.h"
#include "hostos/rundir/rundir.h"
#include "hostos_test.h"

namespace {

std::string profile_file() {
  char path[4096];
  if (hostos_path(HOSTOS_PLATFORM_PROFILE_FILE, path, sizeof path) != 0) return "?";
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

using PlatformOutOfMemory = lctest::HostosTest;

TEST_F(PlatformOutOfMemory, GettersFailAsAnyFailureAndRecordsAreWholeOrNothing) {
  ASSERT_EQ(0, hostos_platform_set("slot", "3"));
  // The profile is read on the getter's first call (its built-in base is parsed too: many allocations): each
  // failure leaves it unread, and the call that works reads it whole (slot 3 in the node id).
  uint32_t id = 0;
  lctest::expect_all_or_nothing([&] { return platform_get_my_nodeid(&id); }, [&] { return id; }, ENOMEM, 0, 4096);
  EXPECT_EQ(nodeid_create(0, 3, 0), id);

  const auto recorded = [] {
    return std::to_string(hostos_platform_bay_card_type(3)) + " " + std::to_string(hostos_platform_card_type_updates());
  };
  lctest::expect_all_or_nothing([] { return velkor_update_card_type_in_slot(3, 0x55, 0); }, recorded, ENOMEM, 0);
  EXPECT_EQ(0x55, hostos_platform_bay_card_type(3));

  lctest::expect_all_or_nothing([] { return hostos_platform_set("rack", "1"); }, profile_file, ENOMEM, 0);
  EXPECT_EQ(0, platform_get_my_nodeid(&id));
  EXPECT_EQ(nodeid_create(1, 3, 0), id);
}

}  // namespace
