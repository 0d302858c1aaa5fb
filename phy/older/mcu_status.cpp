// The older build's MCU status calls: the query always measures the loops; the dump queries first.
#include "core/mcu_status.h"

using namespace VEGA_NS;

extern "C" {

int vega_mcu_status_query(uint32_t die, vega_mcu_status_t *st) {
  if (!st) return -1;
  return read_mcu_status(die, true, *st);
}

int vega_mcu_status_query_dump(uint32_t die) {
  vega_mcu_status_t st{};
  vega_mcu_status_query(die, &st);
  print_mcu_status("vega_mcu_status_query_dump", die, st, true);
  return 0;
}

}  // extern "C"
