/* Helpers the request server shares between its port requests (optics_srv.cpp) and its debug, firmware and card
 * commands (optics_srv_cmd.cpp). Main event thread only. */
#ifndef OPTICS_SRV_INTERNAL_H
#define OPTICS_SRV_INTERNAL_H

#include <stdint.h>

#include "optics_core.h"
#include "optics_servers.h"

#ifdef __cplusplus
namespace optics_srv_int {

/* True when the client may make a request of the peer class (PEER_CLASS_*); a refusal is traced with the
 * requester, and so is every accepted request that is not a read (port control, firmware, card). */
bool allowed(optics_srv_client_handle_t *client, uint32_t cls, const char *what);

/* The card a request addresses: its card field when present, else card 0; NULL with *rc 14 (traced) for 8 or
 * more. The driver context must exist. */
optics_card_ctx *card_of(bool present, uint32_t card_num, uint32_t *rc);

}  // namespace optics_srv_int
#endif

#endif
