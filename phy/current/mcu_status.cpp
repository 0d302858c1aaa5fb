// The current build's MCU status calls: the query with or without the loop measurement, and the dump by itself.
#include "core/mcu_status.h"

using namespace VEGA_NS;

extern "C" {

int vega_mcu_status_query_ex(uint32_t die, uint8_t measure, vega_mcu_status_t *st) {
  if (!st) return -1;
  const int rc = read_mcu_status(die, measure != 0, *st);
  st->loop_measured = measure;
  return rc;
}

int vega_mcu_status_query(uint32_t die, vega_mcu_status_t *st) { return vega_mcu_status_query_ex(die, 1, st); }

int vega_mcu_status_dump(uint32_t die, const vega_mcu_status_t *st) {
  if (!st) return -1;
  print_mcu_status("vega_mcu_status_dump", die, *st, st->loop_measured != 0);
  return 0;
}

int vega_mcu_status_query_dump(uint32_t die) {
  vega_mcu_status_t st{};
  const int rc = vega_mcu_status_query_ex(die, 1, &st);
  vega_mcu_status_dump(die, &st);
  return rc;
}

}  // extern "C"
