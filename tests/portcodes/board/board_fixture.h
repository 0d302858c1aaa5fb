// A fresh card per test: the library's start-up, card record and setting caches are forgotten between tests.
#pragma once

#include <cstdint>
#include <string>

#include "hostos_test.h"

namespace boardtest {

class Card : public lctest::HostosTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The card's board type and NPU count (D = NPUs on boards the catalogue describes).
  void board(uint32_t type, int npus = 1, uint32_t revision = 1);
  void profile(const char *key, const char *value);
  void setting(const char *key, const char *value);
  // Writes the platform data file with the given text.
  void data_file(const std::string &text);
  int start();
};

}  // namespace boardtest
