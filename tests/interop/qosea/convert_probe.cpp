// Prints the agent's conversion of each argument quintuple "value unit ref_value ref_unit out_unit" as
// "code value unit", one line each.
#include <stdio.h>
#include <stdlib.h>

#include "qosea_resolve.h"

int main(int argc, char **argv) {
  if ((argc - 1) % 5 != 0) {
    fprintf(stderr, "usage: %s (value unit ref_value ref_unit out_unit)...\n", argv[0]);
    return 2;
  }
  for (int i = 1; i + 4 < argc; i += 5) {
    const uint32_t v = strtoul(argv[i], nullptr, 0), u = strtoul(argv[i + 1], nullptr, 0);
    const uint32_t rv = strtoul(argv[i + 2], nullptr, 0), ru = strtoul(argv[i + 3], nullptr, 0);
    plwkr_param_t out{0, static_cast<uint32_t>(strtoul(argv[i + 4], nullptr, 0))};
    const uint32_t code = dpa_qosea_params_convert(PLWKR_PARAM_PACK(v, u), PLWKR_PARAM_PACK(rv, ru), &out, 0);
    printf("0x%x %u %u\n", code, out.value, out.unit);
  }
  return 0;
}
