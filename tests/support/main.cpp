#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace lctest {
bool maybe_run_child(int argc, char **argv, int *rc);
}

int main(int argc, char **argv) {
  int rc = 0;
  if (lctest::maybe_run_child(argc, argv, &rc)) return rc;
  // Death tests fork per case; "threadsafe" re-executes the program so threads of the parent do not matter.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ::testing::InitGoogleMock(&argc, argv);
  // Cases outside the fresh-root fixture (and their children) get a run directory of this program's own, never the
  // machine-wide default another program or checkout may have left in another state.
  std::string own_root;
  if (getenv("HOSTOS_ROOT") == nullptr) {
    char tmpl[] = "/tmp/lctest-prog-XXXXXX";
    if (mkdtemp(tmpl) != nullptr) {
      own_root = tmpl;
      setenv("HOSTOS_ROOT", tmpl, 1);
    }
  }
  rc = RUN_ALL_TESTS();
  if (!own_root.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(own_root, ec);
  }
  return rc;
}
