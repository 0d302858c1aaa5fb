// Prints the library's UTC and PTP offsets for the seconds given on the command line: "<sec> <utc> <ptp>".
#include <cstdio>
#include <cstdlib>

#include "punthdr/punthdr.h"

int main(int argc, char **argv) {
  for (int i = 1; i < argc; i++) {
    const uint32_t sec = uint32_t(std::strtoul(argv[i], nullptr, 10));
    std::printf("%u %u %u\n", sec, dnx_utc_get_platform_utc_offset(sec), dnx_ptp_get_platform_utc_offset(sec));
  }
  return 0;
}
