// Prints the library's binomial coefficients and Q-function values for the interop check against Python.
#include <stdio.h>

#include <initializer_list>

#include "vega/vega_postfec.h"

int main() {
  for (int n : {528, 544})
    for (int k = 0; k <= 20; ++k) printf("comb %d %d %.21Lg\n", n, k, vega_nchoosek(n, k));
  for (int i = -40; i <= 120; ++i) {
    const double x = i / 10.0;
    printf("q %.17g %.17g\n", x, vega_qfunc(x));
  }
  return 0;
}
