/* Pluggable boards (port adapters): each is one more controller of a card. The controller layer reports their
 * insertion and removal; an insertion builds the controller from the platform layer's description and initialises
 * it like start-up does, a removal deletes its interfaces through the operation queue and forgets the controller's
 * checkpointed per-port state.
 *
 * Main event thread only. The controller id, port and event come from the platform layer and are checked before
 * use; so is the platform layer's description of the new controller. */
#ifndef OPTICS_BOARD_OIR_H
#define OPTICS_BOARD_OIR_H

#include <stdint.h>

#include "optics_core.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The record handed to the platform layer in the input's board member at an insertion. */
typedef struct optics_board_oir_rec {
  uint32_t slot;
  uint32_t ctrl;
  uint32_t board_type;
} optics_board_oir_rec;

/* Board events of the controller layer. */
#define OPTICS_BOARD_INSERTED 0u
#define OPTICS_BOARD_REMOVED 1u
/* Boards sit in controller positions 1 to 15; position 0 is the card's own controller. */
#define OPTICS_BOARD_FIRST_CTRL 1u

/* Card insertion (event 0) and removal (1) from the controller layer: 0, or 22 for an unknown card, a controller
 * index outside 1..15, an insertion of a board already present or a removal of a board not present. Any other
 * event is ignored with 0. */
int optics_card_oir_handler(optics_pd_ctrl_id key, uint32_t port, uint32_t event, uint32_t board_type);

/* Queues the delete of every interface of the controller's ports (operation type 4) and marks the controller not
 * present: 0, 22 for a card or controller outside the records, or 12 when the delete request cannot be
 * allocated. */
int optics_card_remove_intfs(uint32_t card_idx, uint32_t ctrl_idx);

#ifdef __cplusplus
}
static_assert(sizeof(optics_board_oir_rec) == 12, "board record at an insertion: slot, controller, board type");
#endif

#endif
