/* Dying-gasp service: the trap packets the card still sends when it loses power. A management client writes up to
 * five packets (IPv4 or IPv6 over UDP, each in a VRF) through the platform's dying-gasp service, served on the
 * thread "dying gasp"; the forwarding client ("vether_giport") is told to prepare the VRF and reports back through
 * the dispatcher (optics_dg_vrf_complete, main event thread), which builds the Ethernet frame into the platform's
 * packet store and answers the waiting request.
 *
 * One lock guards the five slots and the frame buffer (the write callbacks run on the dying-gasp thread, the
 * completion on the main thread). Writers are authorised by the peer policy (service "dying_gasp", port control);
 * a slot belongs to the client that wrote it, and another connected client may not overwrite it. */
#ifndef OPTICS_DYING_GASP_H
#define OPTICS_DYING_GASP_H

#include <stdint.h>

#include "hostos/dying_gasp/dying_gasp.h"

#ifdef __cplusplus
extern "C" {
#endif

#define OPTICS_DG_SLOTS 5
#define OPTICS_DG_FRAME_SIZE 512
#define OPTICS_DG_PAYLOAD_SIZE 512
/* Payload room of a frame: the 512-byte buffer less the Ethernet, VLAN, IP and UDP headers. */
#define OPTICS_DG_V4_MAX_PAYLOAD 466
#define OPTICS_DG_V6_MAX_PAYLOAD 446

/* One packet slot. */
typedef struct optics_dg_slot {
  uint8_t family; /* 0 IPv4, 1 IPv6 */
  uint32_t sip;   /* IPv4, in the request's byte order */
  uint32_t dip;
  uint8_t sip6[16];
  uint8_t dip6[16];
  uint32_t sport;
  uint32_t dport;
  uint32_t vrf_id; /* masked */
  uint32_t index;
  uint32_t payload_length;
  uint32_t req_id;
  uint8_t stored;
  uint8_t opcode;
  dying_gasp_client_handle_t *client; /* the pending request's client; NULL once answered */
  dying_gasp_client_handle_t *owner;  /* the client that wrote the slot; NULL after its clean disconnection */
  uint8_t payload[OPTICS_DG_PAYLOAD_SIZE];
} optics_dg_slot;

/* The thread body: its own event manager, the service, then the manager's loop. */
void *optics_dying_gasp_thread(void *driver_ctx);
/* Creates and activates the service on the lightweight event manager: 0, or 22. */
int optics_dg_capi_server_init(void *levm);
/* The service callbacks. */
void optics_dg_connect_cb(dying_gasp_client_handle_t *client, dying_gasp_server_handle_t *server, int error);
void optics_dg_disconnect_cb(dying_gasp_client_handle_t *client, int error);
void optics_dg_error_cb(dying_gasp_client_handle_t *client, dying_gasp_server_handle_t *server, int error);
void optics_dg_write_reg_cb(dying_gasp_client_handle_t *client, const dying_gasp_dg_write_reg *req, uint32_t req_id);
void optics_dg_write_v6_reg_cb(dying_gasp_client_handle_t *client, const dying_gasp_dg_write_v6_reg *req,
                               uint32_t req_id);
/* Builds the slot's frame into the frame buffer: its length, 0 when the slot is not stored or the index is out of
 * range. */
uint32_t optics_dg_build_v4_frame(uint32_t index);
uint32_t optics_dg_build_v6_frame(uint32_t index);
/* The UDP checksum of an IPv6 slot over the UDP header and payload with the pseudo header (0 sent as 0xFFFF), in
 * host order; 0 for an index out of range or without memory. */
uint16_t optics_dg_v6_udp_checksum(uint32_t index, const uint8_t *udp_hdr, const uint8_t *ipv6_hdr);
/* Copies the frame buffer (OPTICS_DG_FRAME_SIZE bytes) and a slot (for tests and show code). */
void optics_dg_frame_copy(uint8_t *out);
int optics_dg_slot_copy(uint32_t index, optics_dg_slot *out);
/* The dying-gasp thread's lightweight event manager once it runs, else NULL. */
void *optics_dg_levm(void);
/* Forgets the slots, owners and connected clients (tests). */
void optics_dg_reset(void);

/* The forwarding client finished the VRF step of a dying-gasp packet (dispatcher request 19). */
void optics_dg_vrf_complete(uint32_t result, uint8_t index, uint8_t opcode);

#ifdef __cplusplus
}
#endif

#endif
