/* Optics dispatch library: the client side of the optics manager's request protocol as the forwarding library
 * reaches it.
 *
 * Operations the clients send and the manager's local request codes they are mapped onto:
 *   2  port properties   -> request 0, count 1, entry {port, instance = bay, slot = own card slot}
 *   12 card type of a bay -> request 11, {instance = bay, slot}
 *   21 acknowledgement    -> request 21, {port, instance = bay, slot, done = present} (media-type change ack)
 * Manager events reach the client's event handler as (0, port, bay = controller index, 0, present = first
 * flag, event type = bits 0-3 of the event value). Ports and bays are in optics numbering.
 *
 * Calls are synchronous and may be made from any thread; results are 0 or an errno value. The connection-state
 * callback and the event handler run on the thread of the event manager given at registration. */
#ifndef HOSTOS_OPTICS_DISPATCH_H
#define HOSTOS_OPTICS_DISPATCH_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/common/export.h"

HOSTOS_BEGIN_DECLS

#define OPTICS_DISPATCH_INSTANCES 3u
#define OPTICS_DISPATCH_PROPS_SIZE 192u
#define OPTICS_PORT_PROP_TYPE_STR 64

/* A port's properties, one record per entry of a port-properties request (192 bytes, little-endian). The optics
 * manager fills it; the forwarding library completes bytes 56-59, 68-71 and 76-79 (the manager sends 0 there) and
 * hands the whole record on to the ports' users. */
typedef struct optics_port_prop {
  uint32_t optics_type;        /*   0: module type */
  uint32_t npu_position;       /*   4 */
  uint8_t inserted;            /*   8: module present */
  uint8_t reserved9[3];
  uint32_t pre;                /*  12 */
  uint32_t main;               /*  16 */
  uint32_t post;               /*  20 */
  uint32_t driver;             /*  24 */
  uint32_t fec_enable;         /*  28 */
  uint32_t fec_line_side;      /*  32: non-zero keeps the port's FEC across a module change */
  uint32_t dfe;                /*  36 */
  uint32_t lp_dfe;             /*  40 */
  uint32_t br_dfe;             /*  44 */
  uint32_t cr_mode;            /*  48 */
  uint8_t fec_supported;       /*  52: non-zero keeps the port's FEC across a module change */
  uint8_t reserved53[3];
  /* 56: the forwarding library's port flags (VELKOR_FWDLIB_PROP_*). Its low 16 bits are the port value the
   * internal flow-control query takes: the 16-bit word at byte 56 of a little-endian record. */
  uint32_t flags;
  uint32_t fec_type;           /*  60 */
  uint32_t reserved64;
  int32_t ingress_p2p_delay;   /*  68: the forwarding library's */
  uint32_t carrier_delay;      /*  72 */
  int32_t ts_adjust;           /*  76: the forwarding library's */
  uint32_t quad_speed;         /*  80 */
  uint8_t need_phy_init_sync;  /*  84 */
  uint8_t reserved85[3];
  uint32_t pre2;               /*  88 */
  uint32_t post2;              /*  92 */
  uint32_t post3;              /*  96 */
  uint32_t breakout_type;      /* 100 */
  uint32_t card_type;          /* 104 */
  uint32_t port_mode;          /* 108 */
  uint8_t skip_mirror_port;    /* 112 */
  uint8_t is_coherent_optics;  /* 113 */
  uint8_t fips;                /* 114 */
  uint8_t reserved115;
  uint32_t media_type;         /* 116 */
  uint8_t is_power_budget_granted; /* 120 */
  char type_str[OPTICS_PORT_PROP_TYPE_STR]; /* 121 */
  uint8_t reserved185[3];
  uint32_t autoneg;            /* 188 */
} optics_port_prop;

#ifdef __cplusplus
#define OPTICS_PROP_AT(f, off) static_assert(offsetof(optics_port_prop, f) == (off), #f " offset");
#else
#define OPTICS_PROP_AT(f, off) _Static_assert(offsetof(optics_port_prop, f) == (off), #f " offset");
#endif
OPTICS_PROP_AT(npu_position, 4)
OPTICS_PROP_AT(inserted, 8)
OPTICS_PROP_AT(pre, 12)
OPTICS_PROP_AT(fec_enable, 28)
OPTICS_PROP_AT(fec_line_side, 32)
OPTICS_PROP_AT(lp_dfe, 40)
OPTICS_PROP_AT(cr_mode, 48)
OPTICS_PROP_AT(fec_supported, 52)
OPTICS_PROP_AT(flags, 56)
OPTICS_PROP_AT(fec_type, 60)
OPTICS_PROP_AT(ingress_p2p_delay, 68)
OPTICS_PROP_AT(carrier_delay, 72)
OPTICS_PROP_AT(ts_adjust, 76)
OPTICS_PROP_AT(quad_speed, 80)
OPTICS_PROP_AT(need_phy_init_sync, 84)
OPTICS_PROP_AT(pre2, 88)
OPTICS_PROP_AT(post3, 96)
OPTICS_PROP_AT(breakout_type, 100)
OPTICS_PROP_AT(card_type, 104)
OPTICS_PROP_AT(port_mode, 108)
OPTICS_PROP_AT(skip_mirror_port, 112)
OPTICS_PROP_AT(is_coherent_optics, 113)
OPTICS_PROP_AT(fips, 114)
OPTICS_PROP_AT(media_type, 116)
OPTICS_PROP_AT(is_power_budget_granted, 120)
OPTICS_PROP_AT(type_str, 121)
OPTICS_PROP_AT(autoneg, 188)
#undef OPTICS_PROP_AT
#ifdef __cplusplus
static_assert(sizeof(optics_port_prop) == OPTICS_DISPATCH_PROPS_SIZE, "port properties record");
#else
_Static_assert(sizeof(optics_port_prop) == OPTICS_DISPATCH_PROPS_SIZE, "port properties record");
#endif

/* Connection-state callback: (context, pointer to the state, unused) -> the state. States 2 and 4: link lost. */
typedef uint32_t (*optics_dispatch_conn_cb)(void *ctx, const uint32_t *state, void *unused);
/* Event handler: (word, port, bay, word, present, event type). */
typedef void (*optics_dispatch_event_cb)(uint32_t w1, uint32_t port, uint32_t bay, uint32_t w4, uint32_t present,
                                         uint32_t type);
/* Registration: (event manager, client name, connection callback, 7, event handler or NULL, handle out, result
 * out, 1) -> 0 or an error (12 out of memory: nothing registered). */
typedef int (*optics_dispatch_register_fn)(void *evm, const char *client, optics_dispatch_conn_cb conn_cb,
                                           uint32_t c7, optics_dispatch_event_cb event_cb, void **handle,
                                           int64_t *result, uint32_t c1);

typedef struct optics_dispatch_ctx {
  optics_dispatch_register_fn register_fn; /* NULL: the instance is absent */
  void *reserved[3];
} optics_dispatch_ctx;

/* Fills ctx for driver instance 0..2. 0, or 22 for a bad argument. */
HOSTOS_API int optics_dispatch_dll_init(optics_dispatch_ctx *ctx, uint32_t instance);
/* One operation on a registered handle; the reply lands in the buffers the request points to. 0, 22 (bad
 * handle, request or operation, count other than 1), 12 (out of memory: nothing answered), or the manager's
 * error. */
HOSTOS_API int optics_dispatch_op(void *handle, void *request, uint32_t op);

HOSTOS_END_DECLS

#endif
