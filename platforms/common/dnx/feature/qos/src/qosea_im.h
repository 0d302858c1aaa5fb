// The interface-manager client: the event connection, the capability and PIC channels with their
// registrations, and the dispatch of the manager's capability messages. Everything runs on the host's event
// thread.
#pragma once

#include <stdint.h>

#include "hostos/msg/msg.h"

struct dpa_qosea_oper_ctx;

extern "C" {
uint32_t dpa_qosea_im_init(dpa_qosea_oper_ctx *octx);
int dpa_qosea_im_connect(void *octx);
int dpa_qosea_im_conn_event_handler(event_conn_t *conn, uint32_t event, void *octx);
int dpa_qosea_im_msg_handler(void *octx, const uint8_t *notif, uint32_t len);
void dpa_qosea_hndl_bw_change(uint32_t ifh, uint32_t new_bw);
int dpa_qosea_is_supported_pic_intf_type(uint32_t intf_type);
void dpa_qosea_im_subid_process(void);
}

// Interface bandwidth in kbps of a PIC speed code; an unknown code is taken as 100G.
uint64_t dpa_qosea_pic_speed_kbps(uint32_t speed_code);

// Message types of the capability channel (the 16-bit word at byte 4 of the first entry).
enum : uint16_t {
  QOSEA_IM_MSG_RESYNC_END = 9,
  QOSEA_IM_MSG_ATTR = 20,
  QOSEA_IM_MSG_ATTR_3RD_PARTY_END = 21,
  QOSEA_IM_MSG_CAPS_ADD = 26,
  QOSEA_IM_MSG_CAPS_REMOVE = 27,
  QOSEA_IM_MSG_UL_ADD = 28,
  QOSEA_IM_MSG_UL_REMOVE = 29,
  QOSEA_IM_MSG_DPC = 31,
  QOSEA_IM_MSG_INIT_DATA_UPDATE = 32,
};
