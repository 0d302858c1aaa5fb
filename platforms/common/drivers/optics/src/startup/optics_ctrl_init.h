/* Controller initialisation: every controller of a card brought up through the platform layer, its module
 * presence read, its ports initialised (serially or one worker thread per port) and one bulk create queued for the
 * Optics interfaces of its ports.
 *
 * Main event thread only. The per-port workers touch only their own port record and argument and are joined, in
 * port order, before their results are read. */
#ifndef OPTICS_CTRL_INIT_H
#define OPTICS_CTRL_INIT_H

#include <stdint.h>

#include "optics_core.h"
#include "optics_driver_lib.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One port's worker: the port, the worker's result and whether the port is deleted in its port mode. */
typedef struct optics_port_init_arg {
  optics_ctx *port;
  int32_t rc;
  uint32_t deleted;
} optics_port_init_arg;

/* Initialises a card's controllers (also stored in deferred_init when deferred). */
void optics_card_controllers_init(uint32_t card_idx);

/* Initialises controllers 0 .. num_controllers-1 of the card: the OR of their results (22 for a card index
 * outside the records). The card's driver state goes to 1 first and to 3 when any controller failed;
 * ctrl_init_pending is cleared. */
int optics_card_init_controllers(uint32_t card_idx);
/* Initialises one controller of a built card: 0, 12 when memory ran short (nothing left allocated), 22 for a
 * record that is not a built card's controller, or the code of the platform's ctrl_init or of the controller's
 * checkpoint. The controller is marked present and initialised on every path except a failing ctrl_init and an
 * allocation failure. */
int optics_controllers_init(Optics_Ctrl_ctx *ctrl);
/* Worker body: initialises the argument's port (and applies its port mode early when the controller asks for
 * it), leaving the result in the argument. Returns NULL. */
void *optics_port_init_thread(void *arg);

#ifdef __cplusplus
}

#include "optics_boot_trace.h"

namespace optics {

/* What a walk over a controller's ports applies on top of the common entry rules. */
struct EntryRules {
  bool odd_mode7_skipped;  /* a port in port mode 7 whose number is odd gets no entry */
  bool skip_flags;         /* pd_skip_port and port_mode_skip_intf suppress the entries */
  bool trace_main;         /* a port that gets its main entry is traced with its speed */
  bool trace_deleted_skip; /* a deleted port that gets no entry is traced */
  void (*after_main)(optics_ctx *port); /* runs between the main and the breakout entry (may be NULL) */
};

/* Whether a walk gives the port any entry (the skips of add_port_entries). */
bool gets_entries(const optics_ctx *port, bool deleted, const EntryRules &rules);
/* Appends the entries of one port to req at *n: nothing for a port deleted in a mode that keeps no interface,
 * only the main entry for a deleted port in a mode that keeps it, else the main entry and, when the breakout is
 * valid for its port mode and verified by the card, the breakout entry. 0, or 12/22 from filling an entry (the
 * entries filled so far stay in req). */
int add_port_entries(optics_driver_controller_create_type *req, uint32_t *n, optics_ctx *port, uint32_t ctrl_idx,
                     bool deleted, const EntryRules &rules, uint32_t speed = 0);


}  // namespace optics
#endif

#endif
