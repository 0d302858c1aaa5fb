// The interface-manager notification handler over arbitrary bytes: state records walked inside the given
// length, a restart notice, anything else traced. Collected handles go to a callback table that checks them.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "optics_driver_lib.h"
#include "optics_im.h"

namespace {

void state_update(uint32_t *ifhs, uint32_t count) {
  // Every handle handed over must be readable.
  uint32_t sum = 0;
  for (uint32_t i = 0; i < count; i++) sum += ifhs[i];
  asm volatile("" : : "r"(sum));
}
int replay() { return 0; }

optics_driver_lib_callbacks make_table() {
  optics_driver_lib_callbacks t{};
  t.controller_state_update = state_update;
  t.replay_interfaces = replay;
  return t;
}
optics_driver_lib_callbacks g_table = make_table();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  g_callbacks = &g_table;
  if (size > UINT32_MAX) return 0;
  // An exact-size copy, so any read past the notification is caught.
  auto *copy = static_cast<uint8_t *>(std::malloc(size == 0 ? 1 : size));
  if (copy == nullptr) return 0;
  if (size != 0) std::memcpy(copy, data, size);
  optics_im_notification_hdlr(nullptr, copy, static_cast<uint32_t>(size));
  std::free(copy);
  return 0;
}
