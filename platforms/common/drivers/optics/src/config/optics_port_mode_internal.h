// What the port-mode configuration and the port-mode change share: the request's origin (configuration item or
// port-mode record), the place of a group on the records and the handles the requests carry.
#pragma once

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "optics_config.h"
#include "optics_queue.h"

namespace optics_pm {

// Who asked: a configuration item (it becomes the requests' verify_info) or a port-mode record (their
// sysdb_info). The event and options come from the item when there is one.
struct Origin {
  sysdb_vrfn_item_t *item = nullptr;
  optics_port_mode_info *rec = nullptr;

  uint32_t event() const { return item != nullptr ? item->whichevent : rec != nullptr ? rec->event : 0; }
  uint8_t options() const { return item != nullptr ? item->options : rec != nullptr ? rec->options : 0; }
  bool as_insertion() const { return (options() & SYSDB_ITEM_OPT_INSERTION) != 0; }
  uint32_t rollback() const { return (options() & SYSDB_ITEM_OPT_ROLLBACK) != 0 ? 1u : 0u; }
  bool holds() const { return item != nullptr || rec != nullptr; }
};

// A controller of a present card, checked against the records.
struct Group {
  int k = -1;
  optics_card_ctx *card = nullptr;
  Optics_Ctrl_ctx *ctrl = nullptr;
  uint32_t c = 0;
  optics_pd_ctrl_id key = 0;

  // False for a card index or controller outside the records.
  bool open(uint32_t card_idx, uint32_t ctrl_idx);
  // Whether the port lies in the controller's port range (and in the records).
  bool in_range(uint64_t port) const;
  optics_ctx *port(uint32_t p) const { return &ctrl->optics[p]; }
};

// The port-adapter case: a controller other than 0 whose port adapter is absent.
inline bool adapter_absent(const Group &g) { return g.c != 0 && g.ctrl->present == 0; }

}  // namespace optics_pm
