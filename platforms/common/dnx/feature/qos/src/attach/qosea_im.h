// The interface-manager client: the event connection, the capability and PIC channels with their
// registrations, and the dispatch of the manager's capability messages. Everything runs on the host's event
// thread.
#pragma once

#include <stdint.h>

#include "hostos/im/im.h"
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
// PIC notifications of the PIC channel: remote interfaces' TM objects from their PICs. Always 0.
int dpa_qosea_im_pic_handler(void *octx, const uint8_t *notif, uint32_t len);
}

// The PIC to act on among the PICs of an attribute-60 value: the first that decodes and is not a type-1 PIC
// without VOQ base or connection map; else the last one read, with that read's code. 0x4f9aa600 for a value
// without PICs.
uint32_t dpa_qosea_ifh_pic_details_extract(const imc_attr_entry *value, uint64_t *pic, uint32_t *node,
                                           uint32_t *present);

// ---- Interface queries on the capability channel ----
// The control parent of sub_ifh; the lookup's code.
int dpa_qosea_im_get_main_ifh(imc_conn *chan, uint32_t sub_ifh, uint32_t *parent);
// The interface manager's type of ifh, 0 when the lookup fails.
uint32_t dnx_qosea_get_intf_type(uint32_t ifh);
// The control parent of ifh (0 when there is none or the lookup fails), and its type when parent_type is given.
uint32_t dnx_qosea_get_parent_ifh(uint32_t ifh, uint32_t *parent_type);
// The members of the bundle of ifh (its local parent, or itself), decoded into *members (given back with
// imc_attr_vimi_decode_cleanup). A failing query is returned; a list that does not decode is replaced by an empty
// list (0), 0x4f9b9600 when even that cannot be made.
int dpa_qosea_bndl_mbrs_state_query(uint32_t ifh, imc_vimi_list **members);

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

// Starts the interface-manager connection and the node group, each at most once per process; a start that
// failed is tried again by the next call. 0 when both are up, else the failing start's code.
uint32_t dpa_qosea_im_distrib_init(void);
// Test hook: both starts forgotten (a new process).
void qosea_im_distrib_reset_for_test(void);
