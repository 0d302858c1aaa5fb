// Names of the mapper records' out-of-resource states, for the readers that print them.
#include "hostos/portmapper/portmapper.h"

extern "C" const char *im_hw_oor_state_to_string(uint32_t state) {
  switch (state) {
    case IM_HW_OOR_GREEN: return "Green";
    case IM_HW_OOR_YELLOW: return "Yellow";
    case IM_HW_OOR_RED: return "Red";
    default: return "Unknown";
  }
}
