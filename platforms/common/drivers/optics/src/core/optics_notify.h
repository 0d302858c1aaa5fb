/* What the manager tells the world outside it: events to the dispatcher's registered local clients, a port's
 * state and operation type to the standby, a card's driver state and the answer of a card-down command.
 *
 * Every part calls these; the connections they go out on are the servers'. Start-up's wiring hands the servers'
 * senders down (optics_wire_parts). Until a sender is set its event goes nowhere and answers what an empty client
 * table answers.
 *
 * Client event value (32-bit): bits 0-3 event type, 8-11 first flag, 12-15 second flag, 16-19 controller, 20-27
 * port, 28-31 slot (each field's low bits). The dying-gasp value is ((opcode & 0xff) << 4 | (index & 0xff) << 8)
 * + (VRF id << 16) + 3. The client walks take the client table's lock, so any thread may send. */
#ifndef OPTICS_NOTIFY_H
#define OPTICS_NOTIFY_H

#include <stdint.h>

#include "optics_core.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Event types of the client event value. */
enum optics_client_event {
  OPTICS_CLIENT_EV_OIR = 0,
  OPTICS_CLIENT_EV_CARD_OIR = 1,
  OPTICS_CLIENT_EV_SPEED_CHANGE = 2,
  OPTICS_CLIENT_EV_MEDIA_TYPE = 4,
  OPTICS_CLIENT_EV_NPU_PORT = 5,
  OPTICS_CLIENT_EV_LINK_STATE = 6
};

/* The names of the two clients that get events of their own. */
#define OPTICS_PORTMODE_CLIENT_NAME "portmode"
#define OPTICS_DYING_GASP_CLIENT_NAME "vether_giport"

uint32_t optics_client_event_value(uint32_t slot, uint32_t port, uint32_t ctrl_idx, uint32_t second_flag,
                                   uint32_t first_flag, uint32_t type);
uint32_t optics_dying_gasp_event_value(uint32_t opcode, uint32_t index, uint32_t vrf_id);

/* Sends the event to every registered client (with a name filter, only to those whose name contains it), in slot
 * order; the first failed send ends the walk. For type 0 with every send made, the standby is told too. 0 or the
 * failed send's errno. */
int optics_notify_clients(uint8_t slot, uint8_t port, uint8_t ctrl_idx, uint32_t speed_chg, uint32_t inserted,
                          uint32_t msg_type, const char *name);
void optics_notify_clients_type6(uint8_t slot, uint8_t port, uint8_t ctrl_idx, uint32_t link_state,
                                 uint32_t reason);
/* Event 0 with the is_create flag to the client named "portmode" only. */
void optics_notify_portmode_client(uint32_t slot, uint32_t port, uint32_t instance, uint32_t is_create);
/* The dying-gasp value to the client named "vether_giport": 0, 11 without one, or the failed send's errno. */
int optics_notify_dying_gasp_client(uint32_t opcode, uint32_t index, uint32_t vrf_id);
void optics_notify_clients_media_type(uint32_t slot, uint32_t port, uint32_t ctrl_idx, uint32_t flag);
void optics_notify_clients_speed_change(uint32_t slot, uint32_t port, uint32_t ctrl_idx, uint8_t flag,
                                        uint8_t inserted);
void optics_notify_clients_card_oir(uint32_t slot, uint32_t ctrl_idx, uint32_t inserted);

/* A port's insertion/removal state (and its module information when present) to the standby. */
void optics_notify_standby_oir(uint32_t card_idx, uint32_t port, uint32_t ctrl_idx, uint32_t speed_chg,
                               uint32_t notify);
/* A port's operation type to the standby. */
void optics_notify_standby_op_type(uint32_t port, uint32_t ctrl_idx, uint32_t op_type, uint32_t bo_type,
                                   uint32_t ifh_count, uint32_t bo_in_progress);
/* Stores the card's state and tells the driver-state clients only when it changed. */
void optics_set_driver_state(optics_card_ctx *card, uint32_t state);
/* A shutdown has ended: the pending card-down requests get their answer. */
void optics_notify_card_down_done(void);

/* The dispatcher's walks over its client table. clients: the value to every client whose name contains filter
 * (every client for NULL), first failed send ends it; the other fields are for its traces. */
typedef struct optics_client_senders {
  int (*clients)(uint32_t value, uint32_t slot, uint32_t port, uint32_t ctrl_idx, uint32_t speed_chg,
                 uint32_t inserted, uint32_t type, const char *filter);
  void (*portmode)(uint32_t slot, uint32_t port, uint32_t instance, uint32_t is_create);
  int (*dying_gasp)(uint32_t opcode, uint32_t index, uint32_t vrf_id);
} optics_client_senders;

/* The request server's sends: to the standby's rack clients, to the driver-state clients, the card-down answer. */
typedef struct optics_server_senders {
  void (*standby_oir)(uint32_t card_idx, uint32_t port, uint32_t ctrl_idx, uint32_t speed_chg, uint32_t notify);
  void (*standby_op_type)(uint32_t port, uint32_t ctrl_idx, uint32_t op_type, uint32_t bo_type, uint32_t ifh_count,
                          uint32_t bo_in_progress);
  void (*driver_state)(uint32_t state);
  void (*card_down_done)(void);
} optics_server_senders;

/* Registration of the senders (a record that lives as long as the process; NULL takes them back). */
void optics_notify_set_client_senders(const optics_client_senders *senders);
void optics_notify_set_server_senders(const optics_server_senders *senders);
/* The hook as set now (NULL before start-up's wiring). */
const optics_client_senders *optics_notify_get_client_senders(void);
const optics_server_senders *optics_notify_get_server_senders(void);

#ifdef __cplusplus
}
#endif

#endif
