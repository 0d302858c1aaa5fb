/* The request server's debug, firmware and card commands: the PHY and optics debug commands, the furia debug
 * command, the FPGA flash request and the card commands of a centralized instance, with the two answers that come
 * later (a card's shutdown finished, a proxied port-mode change completed).
 *
 * Everything runs on the manager's main event thread; the FPGA flash thread alone runs detached and answers its
 * client itself. File names from clients are bare names of one fixed directory each (no "/", no "..", not empty,
 * not a symlink); nothing is given to a shell. */
#ifndef OPTICS_SRV_CMD_H
#define OPTICS_SRV_CMD_H

#include <stddef.h>
#include <stdint.h>

#include "optics_core.h"
#include "optics_port_mode.h"
#include "optics_srv.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Card commands (`vexl_card_cmd_msg` field 1). */
#define OPTICS_CARD_CMD_CARD_DOWN 0u
#define OPTICS_CARD_CMD_PORT_MODE_VERIFY 1u
#define OPTICS_CARD_CMD_PORT_MODE_APPLY 2u
#define OPTICS_CARD_CMD_PORT_MODE_SYNC_END 3u
#define OPTICS_CARD_CMD_PORT_MODE_VERIFY_QUERY 4u

/* Buffers of the debug commands. */
#define OPTICS_SRV_DEBUG_BUF_SIZE 0x1400000u /* PHY and optics "debug" (20 MiB) */
#define OPTICS_SRV_FW_BUF_SIZE 0x500000u     /* CDB and FPD-firmware commands (5 MiB) */
#define OPTICS_SRV_FURIA_BUF_SIZE 0x100000u  /* furia debug (1 MiB) ... */
#define OPTICS_SRV_FURIA_SMALL_BUF_SIZE 4096u /* ... or this when 1 MiB cannot be had */
#define OPTICS_SRV_TEXT_PAD 200u             /* zero bytes after a short answer text */
/* Answer of a port-mode apply the verification refused. */
#define OPTICS_SRV_PORT_MODE_REFUSED CERR_EDM_NO_DATA
/* Longest FPGA image name kept in the flash control block. */
#define OPTICS_SRV_FLASH_NAME_MAX 254u

/* The proxy record of one PORT MODE APPLY in progress: the port-mode change's record (it is the requests'
 * `sysdb_info`) followed by who to answer. Made and owned here; optics_srv_resume_proxy_sysdb answers and frees
 * it. */
typedef struct optics_srv_proxy_rec {
  optics_port_mode_info info; /* must stay first: the core reads the record as optics_port_mode_info */
  optics_srv_client_handle_t *client;
  uint32_t req_id;
  uint32_t start_port;
  uint32_t end_port;
  uint32_t ctrl;
} optics_srv_proxy_rec;
#ifdef __cplusplus
static_assert(offsetof(optics_srv_proxy_rec, info) == 0, "the proxy record begins with the port-mode record");
#endif

/* A proxy record for the client's request (texts copied; NULL texts stay NULL), or NULL without memory. */
optics_srv_proxy_rec *optics_srv_proxy_new(optics_srv_client_handle_t *client, uint32_t req_id, uint32_t event,
                                           uint8_t options, const char *del_value, const char *old_value,
                                           const char *new_value, uint32_t start_port, uint32_t end_port,
                                           uint32_t ctrl);

/* The inventory's card-down hook (operational data code): does nothing. */
void optics_inv_card_down(optics_driver_ctx *ctx);

/* Answers the proxied card command of the record (NULL: nothing) and releases it; the caller clears its pointer. */
void optics_srv_resume_proxy_sysdb(optics_sysdb_info *rec);
/* Ends a shutdown: uninitialises the client library and answers every pending card-down request. */
void optics_srv_card_down_reply(void);
/* The same with the answer's status (ETIMEDOUT for a shutdown that ended on its time-out). */
void optics_srv_card_down_reply_rc(uint32_t rc);

/* Start-up services the card commands run: the card's shutdown (keep as optics_driver_uninit takes it) at a card
 * down, and the configuration registrations and operational data when a port-mode sync ends on the active manager.
 * The start-up registers each as the process starts; one not registered is skipped with a trace. */
typedef void (*optics_srv_uninit_fn)(uint32_t keep);
typedef void (*optics_srv_cfg_init_fn)(void);
void optics_srv_set_uninit(optics_srv_uninit_fn fn);
void optics_srv_set_cfg_init(optics_srv_cfg_init_fn fn);

#ifdef __cplusplus
}
#endif

#endif
