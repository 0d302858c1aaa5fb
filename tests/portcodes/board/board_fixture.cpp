/*
 * Gives each test a clean card and the means to describe it: board profile, settings and a data
 * file, all written through the host platform layer. The library caches its card record and
 * settings, so both are reset on the way in and again on the way out. A test therefore describes
 * its card first and calls start() afterwards.
 */
#include "board_fixture.h"

#include <fcntl.h>
#include <unistd.h>

#include "env.h"
#include "hostos/platform/platform_ctl.h"
#include "hostos/rundir/rundir.h"
#include "hostos/settings/settings_ctl.h"
#include "model.h"
#include "portcodes/portcodes.h"
#include "settings.h"

namespace boardtest {

void Card::SetUp() {
  // The host environment comes up before the caches are cleared and, in TearDown, goes down after
  // them.
  lctest::HostosTest::SetUp();
  portcodes::model::reset_for_tests();
  portcodes::settings::reset_for_tests();
}

void Card::TearDown() {
  portcodes::model::reset_for_tests();
  portcodes::settings::reset_for_tests();
  lctest::HostosTest::TearDown();
}

void Card::board(uint32_t type, int npus, uint32_t revision) {
  profile("board_type", std::to_string(type).c_str());
  profile("npus", std::to_string(npus).c_str());
  profile("board_revision", std::to_string(revision).c_str());
}

void Card::profile(const char *key, const char *value) { ASSERT_EQ(0, hostos_platform_set(key, value)) << key; }
void Card::setting(const char *key, const char *value) { ASSERT_EQ(0, hostos_settings_set(key, value)) << key; }

void Card::data_file(const std::string &text) {
  char path[4096];
  ASSERT_EQ(0, hostos_path_mkparents(portcodes::settings::data_file, path, sizeof path));
  // Truncating lets a test replace an earlier, longer file without leaving its tail behind.
  int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(static_cast<ssize_t>(text.size()), ::write(fd, text.data(), text.size()));
  ::close(fd);
}

int Card::start() { return dpa_fwdlib_init(); }

}  // namespace boardtest
