// The VOQ group: membership, the send with its retries, and the receive handler that hands messages to the
// consumer and membership events to the replay and the stale-entry handling.
#include "qosea_distrib.h"

#include <string.h>

#include "hostos/cerr/cerr.h"
#include "hostos/clock/clock.h"
#include "hostos/group/group.h"
#include "portcodes/portcodes.h"
#include "qosea_core.h"
#include "qosea_iftree.h"
#include "qosea_pfcwd.h"
#include "qosea_tp.h"

namespace {

// Message types the group layer delivers VOQ messages with.
bool is_voq_msg_type(uint32_t type) { return (type >= 1 && type <= 4) || type == 95; }

// Ties one group event to its name for the debug log and to the reaction handle_notification runs
// for it.
struct notif_action {
  uint32_t event;
  const char *name;
  enum { REPLAY_MEMBER, MARK_MEMBER, NODE_DOWN, REPLAY_NODE } action;
};
// Matched by equality, not as bits, so an event value that combines two of these finds no row. An
// event without a row is only logged and traced. The rows with an empty name share one reaction, a
// replay to the node in the notification.
constexpr notif_action kNotifActions[] = {
    {GROUP_EV_NEW_MBR, "NEW_MBR", notif_action::REPLAY_MEMBER},
    {GROUP_EV_DEL_MBR, "DEL_MBR", notif_action::MARK_MEMBER},
    {GROUP_EV_NODE_DN, "NODE_DN", notif_action::NODE_DOWN},
    {GROUP_EV_0x200, "", notif_action::REPLAY_NODE},
    {GROUP_EV_0x400, "", notif_action::REPLAY_NODE},
    {GROUP_EV_0x4000, "", notif_action::REPLAY_NODE},
    {GROUP_EV_0x8000, "", notif_action::REPLAY_NODE},
    {GROUP_EV_0x10000, "", notif_action::REPLAY_NODE},
};

// Which node field is read depends on the event: member_node when a member joins or leaves,
// down_node when a node goes down, node for the replay rows. A new row has to pick the action that
// reads the field its event fills in.
void handle_notification(const group_notification *n) {
  for (const notif_action &a : kNotifActions) {
    if (a.event != n->event) continue;
    QOSEA_DBG(DISTRIB, __LINE__, "Rx GSP Notification %s (0x%x)", a.name, n->event);
    QOSEA_TRC_EVT(qosea::tp::distrib_rx_notification, n->event, n->member_node, n->node);
    switch (a.action) {
      case notif_action::REPLAY_MEMBER:
        QOSEA_TRC_EVT(qosea::tp::distrib_new_member, n->member_node);
        dpa_qosea_distrib_producer_replay(n->member_node);
        break;
      // A member that left only has its entries marked, while a node that went down has them
      // removed at once in the case below.
      case notif_action::MARK_MEMBER:
        QOSEA_DBG(DISTRIB, __LINE__, "Mark all entries in this node as dirty");
        QOSEA_TRC_EVT(qosea::tp::distrib_member_left, n->member_node);
        dpa_qosea_distrib_consumer_mark_entries(QOSEA_IF_TREE_REMOTE, n->member_node);
        break;
      case notif_action::NODE_DOWN:
        QOSEA_TRC_EVT(qosea::tp::distrib_node_down, n->down_node);
        dpa_qosea_distrib_consumer_remove_entries(QOSEA_IF_TREE_REMOTE, n->down_node, 0);
        dnx_qosea_pfcwd_send_stats_msg(nullptr, 0, n->node, 3);
        break;
      case notif_action::REPLAY_NODE:
        QOSEA_TRC_EVT(qosea::tp::distrib_node_event_replay, n->node);
        dpa_qosea_distrib_producer_replay(n->node);
        break;
    }
    return;
  }
  QOSEA_DBG(DISTRIB, __LINE__, "Rx GSP Notification with nmsg->event 0x%x :Nothing to handle", n->event);
  QOSEA_TRC_EVT(qosea::tp::distrib_notification_ignored, n->event);
}

}  // namespace

// Creates the group, subscribes to its events and reads the own member id, in that order because
// the last two steps need the group id. The first failing step ends the start and its code is
// returned. A failure after group_create leaves voq_group_id set.
uint32_t dpa_qosea_distrib_init(void) {
  // Cleared first, so a failed group_create leaves both ids at 0.
  oper_ctx.voq_group_id = 0;
  oper_ctx.voq_member_id = 0;
  const uint32_t attr = QOSEA_VOQ_GROUP_ATTR;
  uint32_t gid = 0;
  // A failed step is traced as itself and as the failed start of the group.
  const auto failed = [](qosea::trace_point<1> step, const char *what, int rc) {
    QOSEA_DBG_AS(ERR, "dpa_qosea_distrib_init", __LINE__, "%s() failed . Error - %s.", what, cerr_strerror(rc));
    qosea::trace_rows::write(step, rc);
    QOSEA_TRC_ERR(qosea::tp::distrib_err_init, rc);
    return static_cast<uint32_t>(rc);
  };
  int rc = group_create(QOSEA_VOQ_GROUP_NAME, 0, &attr, dpa_qosea_distrib_gsp_msg_handler, oper_ctx.evm, &gid, 0);
  if (rc != 0) return failed(qosea::tp::distrib_err_group_create, "group_create", rc);
  oper_ctx.voq_group_id = static_cast<uint16_t>(gid);
  rc = group_set_notify(oper_ctx.voq_group_id, QOSEA_VOQ_GROUP_NOTIFY);
  if (rc != 0) return failed(qosea::tp::distrib_err_group_notify, "group_set_notify", rc);
  rc = group_get_memberid(oper_ctx.voq_group_id, &oper_ctx.voq_member_id);
  if (rc != 0) return failed(qosea::tp::distrib_err_group_member, "group_get_memberid", rc);
  QOSEA_DBG(DISTRIB, __LINE__, "QoS GSP producer/consumer initialized OK!");
  QOSEA_TRC_EVT(qosea::tp::distrib_init_ok);
  return 0;
}

// Voq message types go to the consumer, membership events to handle_notification, and other types
// are dropped after the trace.
void dpa_qosea_distrib_gsp_msg_handler(void *msg, uint32_t type, uint32_t len, uint32_t group, uint32_t flags,
                                       uint32_t tag, uint32_t sender) {
  if (msg == nullptr) return;
  QOSEA_TRC_EVT(qosea::tp::distrib_rx_group_msg, type, len, group, flags, tag, sender);
  if (is_voq_msg_type(type)) {
    // The sending node is the upper half of the sender id: 0x01020007 gives node 0x0102, which is
    // rack 1, slot 2 in the (rack << 8) | slot form that the consumer compares owners with.
    dpa_qosea_distrib_consumer_process_msg(len, msg, static_cast<uint16_t>(sender >> 16));
    return;
  }
  if (type == GROUP_MSG_MEMBERSHIP) {
    // A membership message carries a pointer to the notification, not the notification itself,
    // hence the double indirection and the second null check.
    const group_notification *n = *static_cast<group_notification *const *>(msg);
    if (n != nullptr) handle_notification(n);
  }
}

