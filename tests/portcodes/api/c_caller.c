/* A C caller of the library header: the header must compile as C11 and mean the same there. */
#include "portcodes/portcodes.h"

uint64_t c_caller_port_pic(void) {
  uint64_t pic = 0;
  if (dpa_fwdlib_construct_port_pic(&pic, DPA_FWDLIB_PORT_SPEED_400G, 0x1234, 0x10009, 5, 17, 1, 2, 0, 1) != 0)
    return 0;
  return pic;
}

size_t c_caller_sizes(void) {
  return sizeof(velkor_fwdlib_port_props) + sizeof(dpa_fwdlib_p2mp_ifc_entry) + sizeof(dnx_fwdlib_local_port_fmt);
}

int c_caller_board(void) { return VELKOR_BOARD_CONFIGURABLE; }
