// Any test-event input text through the parser and the four handlers: names of any length, missing or extra
// '#', non-hex numbers, numbers out of range, embedded NULs. Nothing may crash; an accepted input names rack 0,
// slot 0, and every handler leaves the simulation table inside its bounds.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "optics_coherent.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);  // embedded NULs end the C text early
  uint32_t alarm = 0, status = 0, rack = 7, slot = 7, inst = 0, port = 0;
  if (optics_test_parse_intf(text.c_str(), &alarm, &status, &rack, &slot, &inst, &port) == 0 &&
      (rack != 0 || slot != 0))
    abort();
  optics_test_alarms_cb(1, text.data());
  optics_test_otu_alarms_cb(2, text.data());
  optics_test_otu_pm_cb(3, text.data());
  optics_test_pm_sim_cb(4, text.data());
  return 0;
}
