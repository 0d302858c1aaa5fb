// The card profile, settings and platform data file texts come from outside the program: whatever they hold,
// the parsers answer with a verdict and never read or write out of bounds.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "hostos/platform/platform_ctl.h"
#include "hostos/settings/settings_ctl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const char *text = reinterpret_cast<const char *>(data);
  if (!text) text = "";
  char err[128];
  hostos_platform_check_profile_text(text, size, err, sizeof err);
  if (strnlen(err, sizeof err) == sizeof err) __builtin_trap();  // the reason is always terminated
  hostos_settings_check_text(text, size, err, sizeof err);

  // Tables as the forwarding library asks for them, plus a small one with a guard after it.
  uint32_t nif[4][18 + 1];
  nif[3][18] = 0x5AFE5AFE;
  hostos_settings_bulk_from_text(text, size, "tarvo.eqo.kq.portmap.nif_to_core_unit", 4, 18, 10, nif);
  uint32_t sub[3 + 1];
  sub[3] = 0x5AFE5AFE;
  hostos_settings_bulk_from_text(text, size, "t", 3, 1, 0, sub);
  if (nif[3][18] != 0x5AFE5AFE || sub[3] != 0x5AFE5AFE) __builtin_trap();
  return 0;
}
