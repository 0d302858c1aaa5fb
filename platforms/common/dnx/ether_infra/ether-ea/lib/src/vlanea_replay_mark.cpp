// Replay state the roads read. Placeholder until the replay lands: no replay ever runs, so the flag stays 0 and
// there are no marks to clear.
#include "vlanea_internal.h"

extern "C" {

uint32_t REPLAY_FLAG = 0;

void dnx_ether_ea_clear_mark(uint32_t count, const uint32_t *ifhs) {
  (void)count;
  (void)ifhs;
}

}  // extern "C"
