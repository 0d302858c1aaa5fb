/* Operational data of the optics manager: the PHY provider under "/oper/optics_driver_phy/" and the internal
 * counters provider under "/oper/optics_internal_show/", their item handlers and their show-data records.
 *
 * Everything here runs on the main event manager's thread (the database calls the providers there). */
#ifndef OPTICS_EDM_H
#define OPTICS_EDM_H

#include <stdint.h>

#include "hostos/sysdb/sysdb.h"
#include "optics_core.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Database codes of the item handlers. */
#define OPTICS_EDM_BAD_REQUEST 0x40828800u /* malformed name, no context, no such port, platform failure, a
                                              record that does not encode */
#define OPTICS_EDM_NO_DATA 0x40828400u     /* no operation, not supported (95), virtual interface, no lane data, an
                                              instance that is not a controller of the card */

#define OPTICS_EDM_PHY_PATH "/oper/optics_driver_phy/&&/"
#define OPTICS_EDM_PHY_BO_PATH "/oper/optics_driver_phy/gl/"
#define OPTICS_EDM_INTERNAL_PATH "/oper/optics_internal_show/&&/"

/* Show-data record of the breakout item. */
typedef struct optics_driver_ztp_auto_breakout_info_t {
  uint32_t is_port_mode_cfg_valid; /* 0: boolean */
  uint32_t breakout_type;          /* 4: optics_bo_type */
} optics_driver_ztp_auto_breakout_info_t;

#define OPTICS_EDM_HOST_LANES 8
/* Show-data record of the internal counters item. */
typedef struct information_counters_t {
  uint32_t *AcquisitionCounter;                      /*   0: NULL when the module's count is not valid */
  uint64_t FddCounter[OPTICS_EDM_HOST_LANES];        /*   8 */
  uint64_t FedCounter[OPTICS_EDM_HOST_LANES];        /*  72 */
  uint64_t HostBerCounter[OPTICS_EDM_HOST_LANES];    /* 136: BER x 10^15 */
  uint64_t HostFercCounter[OPTICS_EDM_HOST_LANES];   /* 200: FERC x 10^15 */
  uint32_t ValidIntfCounter;                         /* 264 */
} information_counters_t;

/* Their descriptors. */
extern const bag_desc_t optics_driver_ztp_auto_breakout_info_t_bag;
extern const bag_desc_t information_counters_t_bag;

/* Event-connection callbacks: bind and register, return the binding's connection id, or -1 after undoing. */
int optics_phy_edm_conn_cb(void *evm);
int optics_internal_show_edm_conn_cb(void *evm);
/* Undo the registrations: 0 or the failing code. */
int optics_phy_edm_unregister(void);
int optics_internal_show_edm_unregister(void);

/* Registered entry points: the backend's answer for the provider's data tree. */
int optics_phy_edm_get(sysdb_edm_reply_t *reply, const sysdb_edm_request_t *request);
int optics_phy_edm_list(sysdb_edm_reply_t *reply, const sysdb_edm_request_t *request);
int optics_phy_edm_datalist(sysdb_edm_reply_t *reply, const sysdb_edm_request_t *request);
int optics_internal_show_edm_get(sysdb_edm_reply_t *reply, const sysdb_edm_request_t *request);
int optics_internal_show_edm_list(sysdb_edm_reply_t *reply, const sysdb_edm_request_t *request);
int optics_internal_show_edm_datalist(sysdb_edm_reply_t *reply, const sysdb_edm_request_t *request);

/* Item handlers (terminal handlers of the data trees); key 0 is the interface name. */
int optics_edm_im_intf_list(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *request);
int optics_edm_rmon_stats_get(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *request);
int optics_edm_rmon_stats_clear(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *request);
int optics_edm_breakout_info(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *request);
int optics_edm_internal_info(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *request);

/* "<type><rack>_<slot>_<instance>_<port>[_<sub-port>]": 0, or 22 for a name without them (the rack is read but
 * not returned). sub_port and sub_port_present may be NULL (then no sub-port is read). */
int optics_edm_ifname_to_port(const char *name, uint32_t *slot, uint32_t *instance, uint32_t *port,
                              uint32_t *sub_port, uint32_t *sub_port_present);

/* Inventory card-down hook: does nothing. */
void optics_inv_card_down(optics_driver_ctx *ctx);

/* The data-tree descriptions handed to the backend. */
extern const sysdb_edm_desc_t optics_phy_edm_bgen_data;
extern const sysdb_edm_desc_t optics_internal_show_edm_bgen_data;

/* Provider start-up: 0 or an error code; the internal-show provider answers EVENT_CONN_OPEN_PENDING itself when
 * its connection is not up yet. */
int optics_phy_edm_init(void *evm);
int optics_internal_show_edm_init(void *evm);
/* Inventory connection hook: empty, always 22. */
int optics_inv_connect(void *levm);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(sizeof(optics_driver_ztp_auto_breakout_info_t) == 8, "breakout information record");
static_assert(sizeof(information_counters_t) == 272 && offsetof(information_counters_t, FddCounter) == 8 &&
                  offsetof(information_counters_t, FedCounter) == 72 &&
                  offsetof(information_counters_t, HostBerCounter) == 136 &&
                  offsetof(information_counters_t, HostFercCounter) == 200 &&
                  offsetof(information_counters_t, ValidIntfCounter) == 264,
              "internal counters record");
#endif

#endif
