#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace lctest {
bool maybe_run_child(int argc, char **argv, int *rc);
}

int main(int argc, char **argv) {
  int rc = 0;
  if (lctest::maybe_run_child(argc, argv, &rc)) return rc;
  // Death tests fork per case; "threadsafe" re-executes the program so threads of the parent do not matter.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
