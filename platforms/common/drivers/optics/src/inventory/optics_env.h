/* Environment monitoring: the per-card environment context with its controller and per-port sensor records, the
 * timer tree whose DOM ticks poll one port at a time and report every port's LED, the per-port poller (also run by
 * the alarm poll thread), and the module's sensor entities with their registration and bulk notifications. */
#ifndef OPTICS_ENV_H
#define OPTICS_ENV_H

#include <stdint.h>

#include "hostos/cpmi/cpmi.h"
#include "optics_core.h"
#include "optics_hw_status_alarms.h"

#ifdef __cplusplus
extern "C" {
#endif

#define OPTICS_ENV_LANES 8          /* lanes a sensor record reports */
#define OPTICS_ENV_LANE_EIDS 16     /* bias ids; power ids are transmit then receive lanes */
#define OPTICS_ENV_EXT_PARAMS 22
#define OPTICS_ENV_FIRST_POLL_S 30  /* delay of the first DOM tick */
#define OPTICS_ENV_TICK_NS 500000000ull
#define OPTICS_ENV_LEAF_DOM 1
#define OPTICS_ENV_LEAF_LED 2

/* Sensor status codes, from the module's flags (the first set flag wins in this order: high alarm, high warning,
 * low alarm, low warning). */
#define OPTICS_ENV_ST_NONE 0
#define OPTICS_ENV_ST_LOW_WARN 1
#define OPTICS_ENV_ST_HIGH_WARN 2
#define OPTICS_ENV_ST_LOW_ALARM 3
#define OPTICS_ENV_ST_HIGH_ALARM 4

/* One port's sensor record (2,616 bytes). Its ids and statuses are shared by the inventory thread (setters,
 * unregistration) and the pollers (main and alarm poll threads): both sides hold the port's DOM mutex. */
typedef struct optics_env_port_ctx {
  uint32_t bias_status[OPTICS_ENV_LANES];   /*    0 */
  uint32_t rx_status[OPTICS_ENV_LANES];     /*   32 */
  uint32_t tx_status[OPTICS_ENV_LANES];     /*   64 */
  uint32_t temp_status;                     /*   96 */
  uint32_t volt_status;                     /*  100 */
  uint32_t ext_status[OPTICS_ENV_EXT_PARAMS]; /* 104 */
  uint32_t port;                            /*  192 */
  uint32_t lane_count;                      /*  196: of the last DOM read, at most 8 */
  uint32_t ext_count;                       /*  200: non-zero: the extended parameters are present */
  float temp_ref;                           /*  204: never set by the system */
  morl_eid voltage_eid;                     /*  208 */
  morl_eid temp_eid;                        /*  248 */
  morl_eid bias_eid[OPTICS_ENV_LANE_EIDS];  /*  288 */
  morl_eid power_eid[OPTICS_ENV_LANE_EIDS]; /*  928: receive lane l at lane_count + l */
  morl_eid ext_eid[OPTICS_ENV_EXT_PARAMS];  /* 1568 */
  uint32_t oper_state;                      /* 2448: never set by the system */
  uint32_t ids_known;                       /* 2452 */
  uint32_t registered;                      /* 2456 */
  uint32_t temp_offset_enabled;             /* 2460 */
  uint8_t temp_offset;                      /* 2464 */
  uint8_t reserved2465[3];
  float test_val;                           /* 2468: debug value added to the temperature */
  uint8_t reserved2472[2616 - 2472];
} optics_env_port_ctx;

typedef struct optics_env_ctrl_ctx {
  uint32_t slot;
  uint32_t port_count; /* sensor records */
  morl_eid led_eid[OPTICS_MAX_PORTS];
  optics_env_port_ctx *ports;
  int32_t cursor; /* round-robin port index, -1 before the first */
} optics_env_ctrl_ctx;

typedef struct optics_env_ctx {
  uint32_t first_poll_s;
  void *tree;
  void *dom_leaf;
  uint32_t dom_leaf_started;
  uint32_t cur_ctrl;
  uint64_t cpmi_handle;
  optics_env_ctrl_ctx *ctrl; /* 16 */
} optics_env_ctx;

/* Key of optics_env_port_ctx_get. */
typedef struct optics_env_port_key {
  uint32_t port;
  uint16_t lanes; /* the DOM read's lane count */
  uint8_t ctrl;
  uint8_t card;
} optics_env_port_key;

#ifdef __cplusplus
static_assert(sizeof(optics_env_port_ctx) == 2616, "sensor record");
static_assert(offsetof(optics_env_port_ctx, port) == 192 && offsetof(optics_env_port_ctx, voltage_eid) == 208 &&
                  offsetof(optics_env_port_ctx, ext_eid) == 1568 && offsetof(optics_env_port_ctx, ids_known) == 2452 &&
                  offsetof(optics_env_port_ctx, test_val) == 2468,
              "sensor record fields");
#endif

/* ---- Context and timers ---- */

/* The card's context (NULL before its first initialisation or for a card outside 0..7). */
optics_env_ctx *optics_env_ctx_of(uint32_t card);
/* Per controller of a present card: the context and, on success, the card's timer tree. */
void optics_env_init(uint32_t card, uint32_t ctrl);
/* 0, or 12 (allocation). */
int optics_env_lib_init(uint32_t card, uint32_t ctrl, uint32_t port_count, uint32_t first_port,
                        uint32_t first_poll_s);
/* The card's timer tree, once: 0 or 12. */
int optics_lib_snmp_timer_init(uint32_t card);
/* The card's DOM leaf, once: 0, 2 without a context, 12. */
int optics_env_port_timer_start(uint32_t card);
/* The LED leaf, once per process: 0, 12, or 22 without the card's tree. */
int optics_env_led_timer_start(uint32_t card);
/* The tree's expiry handler (context: the card record). */
int optics_env_poll_timer_hdlr(void *evm, void *card_rec, int code, int value);
/* One port's DOM read and notifications; a port index at or beyond the sensor records is refused. */
void optics_lib_env_inv_poller(uint32_t card, uint32_t ctrl, uint32_t port);
/* Releases the controller's sensor records: 0. */
int optics_env_port_buf_free(uint32_t card, uint32_t ctrl);
/* Debug: the port's test value (added to the reported temperature): 0, or 22 without a context, sensor records or
 * a record for the port. */
int optics_env_set_test_val(uint32_t card, uint32_t port, uint32_t ctrl, uint32_t value);
/* Forgets every context and the LED leaf (tests start again in the same process). */
void optics_env_reset(void);

/* ---- Sensor entities (inventory thread: setters, release; pollers: the rest) ---- */

/* 0, or 2 without a context, without sensor records or for a port beyond them. */
int optics_env_set_voltage_eid(const morl_eid *id, uint32_t card, uint32_t ctrl, uint32_t port);
int optics_env_set_temp_eid(const morl_eid *id, uint32_t card, uint32_t ctrl, uint32_t port);
int optics_env_set_bias_eids(const morl_eid *ids, uint32_t card, uint32_t ctrl, uint32_t port);  /* 16 */
int optics_env_set_power_eids(const morl_eid *ids, uint32_t card, uint32_t ctrl, uint32_t port); /* 16 */
int optics_env_set_ext_eids(const morl_eid *ids, uint32_t card, uint32_t ctrl, uint32_t port);   /* 22 */
int optics_env_set_cpmi_handle(uint32_t card, uint64_t handle);
int optics_env_set_port_num(uint32_t card, uint32_t ctrl, uint32_t port);
int optics_env_set_led_eid(const morl_eid *id, uint32_t card, uint32_t ctrl, uint32_t port);
/* 2 without a context, else 0 (the unregistration's result is only traced). */
int optics_env_port_release(void *cpmi_handle, uint32_t card, uint32_t ctrl, uint32_t port);
int optics_env_port_unregister(void *cpmi_handle, uint32_t card, uint32_t ctrl, uint32_t port);
/* The port's sensor record in *out, registering its sensors on first use: 0, 2, 22 or the registration's result. */
int optics_env_port_ctx_get(const optics_env_port_key *key, uint32_t ext_count, uint8_t lanes,
                            optics_env_port_ctx **out);
int optics_env_register_sensor_eids(const optics_env_port_key *key, void *cpmi_handle, const morl_eid *voltage_eid,
                                    uint32_t ext_count, uint8_t lanes);
int optics_env_unregister_sensor_eids(void *cpmi_handle, optics_env_port_ctx *rec);
int optics_env_notify_bulk(void *cpmi_handle, optics_env_port_ctx *rec, const optics_hw_status_alarms *dom,
                           void *unused, uint32_t some_lane_valid, uint32_t lanes);
int optics_env_build_bulk(void *cpmi_handle, optics_env_port_ctx *rec, const optics_hw_status_alarms *dom,
                          uint32_t some_lane_valid, uint32_t lanes);
int optics_env_notify_led(uint32_t card, void *cpmi_handle, optics_env_ctrl_ctx *ctrl, uint32_t port,
                          uint32_t led_state);
int optics_env_notify_entity_oper(void *cpmi_handle, uint32_t oper_state, morl_eid id);
/* Sends one entity's oper state as it stands, in its timed record {record, 1, 0xff}; the id stays the caller's. */
int optics_env_send_oper_state(void *cpmi_handle, const morl_eid *eid, uint32_t oper_state);

#ifdef __cplusplus
}
#endif

#endif
