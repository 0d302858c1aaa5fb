// Helpers shared by the inventory sources: where a port record sits, its module's identity blocks, and the
// speed that chooses a FRU's hardware type and its name prefix.
#pragma once

#include <stdint.h>
#include <string.h>

#include "optics_core.h"
#include "optics_inventory.h"

namespace optics_inv {

#define INV_TRACE(...) optics_trace(OPTICS_TRACE_INV, __VA_ARGS__)
#define INV_ERR(...) optics_trace(OPTICS_TRACE_INV_ERR, __VA_ARGS__)

// Port speeds in kbit/s.
namespace speeds {
inline constexpr uint32_t k1G = 1000000, k10G = 10000000, k25G = 25000000, k40G = 40000000, k50G = 50000000,
                          k100G = 100000000, k200G = 200000000, k400G = 400000000, k800G = 800000000;
}  // namespace speeds

inline bool module_present(const optics_ctx &p) { return (p.state & ~1u) == OPTICS_STATE_PRESENT; }

inline void *handle() { return reinterpret_cast<void *>((uintptr_t)optics_get_driver_ctx()->cpmi_handle); }

// The card, controller and card index of a port record.
struct PortPlace {
  optics_card_ctx *card = nullptr;
  Optics_Ctrl_ctx *ctrl = nullptr;
  uint32_t card_idx = 0;
};
inline PortPlace place_of(optics_ctx *p) {
  PortPlace out;
  if (p == nullptr || p->controller == nullptr || p->controller->card == nullptr) return out;
  out.ctrl = p->controller;
  out.card = p->controller->card;
  out.card_idx = (uint32_t)(out.card - optics_get_driver_ctx()->card);
  return out;
}

// The identity block in use: the second when its kind word is 3.
inline hw_id_block block_in_use(const optics_ctx &p) {
  hw_id_block b{};
  memcpy(&b, p.hw_info2, sizeof b);
  if (b.kind != OPTICS_HW_ID_KIND_SECOND) memcpy(&b, p.hw_info, sizeof b);
  return b;
}
inline hw_id_block first_block(const optics_ctx &p) {
  hw_id_block b{};
  memcpy(&b, p.hw_info, sizeof b);
  return b;
}

// A text of an identity block: from its offset to a NUL or the block's end, never beyond.
inline void block_text(const hw_id_block &blk, size_t off, char *out, size_t cap) {
  const char *base = reinterpret_cast<const char *>(&blk);
  const size_t len = strnlen(base + off, OPTICS_HW_INFO_SIZE - off);
  const size_t n = len < cap - 1 ? len : cap - 1;
  memcpy(out, base + off, n);
  out[n] = '\0';
}

// The speed a FRU registers with (also its name prefix): the port's speed, else the module's when the port has
// none (or no default), asked once more when the port is deleted in its port mode. The registration traces it.
uint32_t fru_speed(const PortPlace &at, uint8_t ctrl_no, optics_ctx &p, bool trace);

// An entity of the port's module (module_eid, idprom_eid) with the port's logical slot as its slot number; empty
// when it does not convert. The caller releases its tail (inv_util_free_morl_tsi).
morl_eid port_entity(const morl_eid &id, uint32_t logical_slot);

}  // namespace optics_inv
