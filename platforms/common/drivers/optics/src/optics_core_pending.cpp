// STAND-IN for the core services that start-up calls and that are built with the controller, queue and HA code:
// controller initialisation, the process-manager connection of the reload path
// and the card insertion/removal handler. Each is replaced by its own source when that code lands.
#include "optics_core.h"

extern "C" {

void optics_card_controllers_init(uint32_t card_idx) {
  optics_card_ctx *card = optics_card_by_idx((int)card_idx);
  if (card == nullptr || !card->present) return;
  OPTICS_TRACE("Card %u: %u controller(s) await initialisation\n", card_idx, card->num_controllers);
}

int optics_pm_connect(optics_driver_ctx *ctx) { return ctx != nullptr ? 0 : OPTICS_EINVAL; }

int optics_card_oir_handler(optics_pd_ctrl_id key, uint32_t port, uint32_t event, uint32_t board_type) {
  const int k = optics_get_card_idx_by_slot(key);
  const uint32_t ctrl = OPTICS_PD_KEY_CTRL(key);
  optics_card_ctx *card = optics_card_by_idx(k);
  if (card == nullptr || ctrl < 1 || ctrl >= OPTICS_MAX_CTRL || event > 1) return OPTICS_EINVAL;
  OPTICS_TRACE("Card %d controller %u port %u board 0x%x %s\n", k, ctrl, port, board_type,
               event == 0 ? "inserted" : "removed");
  return 0;
}

}  // extern "C"
