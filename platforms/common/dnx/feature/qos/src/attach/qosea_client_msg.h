// The QoS client messages of the Ethernet agents: one handler per message identifier on the host's event
// manager. Each request is checked (who sent it, that its body fits what it carries) before anything is done,
// handled entry by entry, and answered exactly once.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "hostos/msg/msg.h"

// Reply statuses of the handlers.
inline constexpr int32_t kQoseaMsgRefused = 1;      // the sender may not ask this
inline constexpr int32_t kQoseaMsgRetryLater = 11;  // "Bdl_Adj" before the virtual-Ethernet agent
inline constexpr int32_t kQoseaMsgNoMemory = 12;    // unreadable request or no room for the reply
inline constexpr int32_t kQoseaMsgBadRequest = 22;  // the body does not hold what it says
// Where the body starts (after the message layer's and the client library's headers), and the entries.
inline constexpr size_t kQoseaMsgBody = 40;
inline constexpr size_t kQoseaMsgIntfEntries = 44;
inline constexpr size_t kQoseaMsgDestEntries = 48;
// A client name, terminator included, is at most this long.
inline constexpr size_t kQoseaMsgNameMax = 64;

extern "C" {
uint32_t dpa_qosea_dispatcher_init(void *evm);
int dpa_qosea_dispatch_register(event_msg_t *msg, void *ctx);
int dpa_qosea_dispatch_unregister(event_msg_t *msg, void *ctx);
int dpa_qosea_dispatch_bulk_interface_create(event_msg_t *msg, void *ctx);
int dpa_qosea_dispatch_bulk_interface_delete(event_msg_t *msg, void *ctx);
int dpa_qosea_dispatch_bulk_destmap_create(event_msg_t *msg, void *ctx);
int dpa_qosea_dispatch_bulk_destmap_delete(event_msg_t *msg, void *ctx);
int dpa_qosea_dispatch_bulk_destination(event_msg_t *msg, void *ctx);
}

// The whole request: in place (*copied 0) when the first receive holds it, else a zeroed copy the caller frees
// (*copied 1); *len its length. Null when it cannot be read.
uint8_t *dpa_qosea_lwm_read_msg_buffer(event_msg_t *msg, int *copied, size_t *len);

// 1 once the virtual-Ethernet agent has registered (and its starts succeeded).
int dpa_qosea_vether_registered(void);
// Test hook: forget the registration.
void qosea_client_msg_reset_for_test(void);
