// Fixture of the optics manager suites: a fresh run directory and virtual clock (HostosTest), empty driver
// records, neighbour stand-ins and checkpoint state, and the main and error trace buffers open as start-up opens
// them.
#pragma once

#include <string>
#include <vector>

#include "optics_core.h"
#include "tests/support/hostos_test.h"

namespace optest {

// A build's trace-format identifier: 32 hexadecimal digits.
inline constexpr char kTraceFmt[] = "0123456789abcdef0123456789abcdef";

class OpticsMgrTest : public lctest::HostosTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  optics_driver_ctx *ctx_ = nullptr;
};

// The rendered lines of a trace buffer ("optics", "optics_err", ...), oldest first.
std::vector<std::string> trace_lines(const char *buf);
bool has_trace_line(const char *buf, const std::string &text);

}  // namespace optest
