#include "qosea_fixture.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "hostos/ltrace/ltrace_ctl.h"
#include "hostos/platform/platform_ctl.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/syspro/syspro_ctl.h"
#include "portcodes/portcodes.h"

namespace qoseatest {

const unsigned kBoardType = VELKOR_BOARD_J2_1;
const unsigned kBoardMaxPort = 97;

void use_card(const char *syspro_profile) {
  ASSERT_EQ(hostos_platform_set("board_type", std::to_string(kBoardType).c_str()), 0);
  ASSERT_EQ(hostos_syspro_use_profile(syspro_profile), 0) << syspro_profile;
}

uint32_t add_interface(const interface_spec &spec) {
  hostos_im_intf row{};
  row.ifh = spec.ifh;
  snprintf(row.name, sizeof row.name, "%s", spec.name);
  row.im_type = spec.im_type;
  row.parent = spec.parent;
  row.npu = spec.npu;
  row.core = spec.core;
  row.created_as_l2 = spec.created_as_l2 ? 1 : 0;
  EXPECT_EQ(hostos_im_add(&row), 0) << spec.name;
  return spec.ifh;
}

std::vector<uint64_t> trace_ids(const char *buffer) {
  std::vector<uint64_t> ids;
  ltrace_ctl_records(
      buffer,
      [](const ltrace_show_record *r, void *ctx) {
        static_cast<std::vector<uint64_t> *>(ctx)->push_back(r->id);
        return 0;
      },
      &ids);
  return ids;
}

int run_child_apart(const std::string &name, const std::vector<std::string> &args) {
  const char *root = getenv("HOSTOS_ROOT");
  if (root == nullptr) return -1;
  const std::string mine = root, apart = mine + "/apart";
  mkdir(apart.c_str(), 0700);
  setenv("HOSTOS_ROOT", apart.c_str(), 1);
  const int rc = lctest::run_child(name, args);
  setenv("HOSTOS_ROOT", mine.c_str(), 1);
  return rc;
}

void QoseaTest::SetUp() {
  lctest::HostosTest::SetUp();
  use_card(syspro_profile());
}

}  // namespace qoseatest
