// Interface-manager client: connection, channels, registrations and the dispatch of capability messages.
#include "qosea_im.h"

#include "qosea.h"

#include <stdlib.h>
#include <string.h>

#include <new>
#include <vector>

#include "hostos/cerr/cerr.h"
#include "hostos/clock/clock.h"
#include "hostos/im/im.h"
#include "hostos/msg/msg.h"
#include "hostos/pidb/pidb.h"
#include "hostos/qosclient/qosclient.h"
#include "hostos/syspro/syspro.h"
#include "qosea_bndl_mbr.h"
#include "qosea_core.h"
#include "qosea_distrib.h"
#include "qosea_im_wire.h"
#include "qosea_caps.h"
#include "qosea_modify.h"
#include "qosea_stats.h"
#include "qosea_tp.h"

namespace {

// Used to bind the channel, and again as the kind when its callback is unregistered; kChanPic
// works the same way.
constexpr uint32_t kChanCaps = 4;
constexpr uint32_t kChanPic = 8;
constexpr uint32_t kBindSelector = 10;
constexpr uint32_t kPicFlags = 0x44;
constexpr uint32_t kEventConnFlags = 6;
constexpr uint32_t kConnEvents = EVENT_CONN_EV_UP | EVENT_CONN_EV_DOWN | EVENT_CONN_EV_ERROR;
constexpr uint16_t kTypeBundle = 28;
constexpr uint32_t kResyncRetrySeconds = 10;

using qosea_im_wire::get16;
using qosea_im_wire::get32;
using qosea_im_wire::kMsgHeaderLen;
using qosea_im_wire::kMsgTypeAt;
using qosea_im_wire::kPicTypes;
using qosea_im_wire::kTypeSubIntf;
using qosea_im_wire::kMsgCountAt;

// Returns a reference to the context's own field, so the bind and unbind calls can write the
// channel pointer straight into the context.
imc_conn *&caps_chan(dpa_qosea_oper_ctx *o) { return reinterpret_cast<imc_conn *&>(o->caps_chan); }
imc_conn *&pic_chan(dpa_qosea_oper_ctx *o) { return reinterpret_cast<imc_conn *&>(o->pic_chan); }

// Releases whatever channels are bound; both callback ids go with them.
void release_channels(dpa_qosea_oper_ctx *o) {
  if (caps_chan(o) != nullptr) imc_control_server_unbind(&caps_chan(o), 0);
  if (pic_chan(o) != nullptr) imc_control_server_unbind(&pic_chan(o), 0);
  caps_chan(o) = nullptr;
  pic_chan(o) = nullptr;
  o->caps_cb_id = 0;
  o->pic_cb_id = 0;
}

// Registers entries on a channel in one mode; the call's failure, else the first failing entry's status.
int attr_register(imc_conn *chan, const imc_attr_reg *regs, uint32_t count, uint32_t mode, int *call_rc) {
  // Sized by kPicTypes, the longest list registered through here, so count must not exceed that
  // number of entries.
  int32_t statuses[sizeof kPicTypes / sizeof kPicTypes[0]] = {};
  *call_rc = imc_attr_register(chan, count, regs, mode, statuses);
  if (*call_rc != 0) return *call_rc;
  for (uint32_t i = 0; i < count; i++)
    if (statuses[i] != 0) return statuses[i];
  return 0;
}

// The callback id is copied into the entry, so the callback must be registered on the channel
// before an entry is built for it.
imc_attr_reg attr_entry(uint32_t cb, uint16_t type, uint16_t attr) {
  imc_attr_reg r{};
  r.cb_handle = cb;
  r.key.intf_type = type;
  r.key.match = 0xff;
  r.attr = attr;
  return r;
}

// Steps 1 to 9 of the open: 0, or -1 after logging what failed (the caller releases).
int connect_steps(dpa_qosea_oper_ctx *o, int *connid) {
  const imc_server_bind_info bind{kBindSelector, 0};
  int rc = imc_control_server_bind(&bind, kChanCaps, &caps_chan(o));
  if (rc != 0) {
    QOSEA_DBG(ERR, __LINE__, "Unable to connect to IMC server connection context %p. Err=%s", (void *)o,
              cerr_strerror(rc));
    QOSEA_TRC_ERR(qosea::tp::int_err_im_connect_104);
    return -1;
  }
  // The connection id comes from the capability channel alone, and it is what the connect callback
  // finally returns.
  rc = imc_conn_ctx_to_connid(caps_chan(o), connid);
  if (rc != 0) {
    QOSEA_DBG(ERR, __LINE__, "Unable to map IMC context to connection ID. Err=%s", cerr_strerror(rc));
    QOSEA_TRC_ERR(qosea::tp::int_err_im_connect_105, rc);
    return -1;
  }
  imc_callback_reg reg{o->evm, "dpa_qosea", dpa_qosea_im_msg_handler, o, {4, 10, 31}};
  rc = imc_register_callback(caps_chan(o), &reg, 0, &o->caps_cb_id);
  if (rc != 0) {
    QOSEA_DBG(ERR, __LINE__, "Unable to register callback handler. Err=%s", cerr_strerror(rc));
    QOSEA_TRC_ERR(qosea::tp::int_err_im_connect_106, rc, o->caps_cb_id);
    return -1;
  }
  int call_rc = 0;
  // Limited to the bundle type, while the bandwidth entry below is registered for any interface
  // type.
  const imc_attr_reg members = attr_entry(o->caps_cb_id, kTypeBundle, IMC_ATTR_BUNDLE_MEMBERS);
  rc = attr_register(caps_chan(o), &members, 1, IMC_ATTR_MODE_ON, &call_rc);
  if (rc != 0) {
    QOSEA_DBG(ERR, __LINE__, "imc_attr_register failed.  rc=%s, Err=%s", cerr_strerror(call_rc), cerr_strerror(rc));
    QOSEA_TRC_ERR(qosea::tp::int_err_im_connect_107, rc);
    return -1;
  }
  const imc_attr_reg bw = attr_entry(o->caps_cb_id, IMC_ATTR_ANY_TYPE, IMC_ATTR_BANDWIDTH);
  rc = attr_register(caps_chan(o), &bw, 1, IMC_ATTR_MODE_ON, &call_rc);
  if (rc != 0) {
    QOSEA_DBG(ERR, __LINE__, "imc_attr_register for BW changes failed.  rc=%s,Err=%s", cerr_strerror(call_rc),
              cerr_strerror(rc));
    QOSEA_TRC_ERR(qosea::tp::int_err_im_connect_107, rc);
    return -1;
  }
  QOSEA_DBG(INT, __LINE__, "Connecting to IM for PIC");
  rc = imc_control_server_bind(&bind, kChanPic, &pic_chan(o));
  if (rc != 0) {
    QOSEA_DBG(ERR, __LINE__, "Unable to connect to IMC server for PIC: Err=%s", cerr_strerror(rc));
    QOSEA_TRC_ERR(qosea::tp::int_err_im_connect_11e, rc);
    return -1;
  }
  imc_callback_reg pic_reg{o->evm, "dpa_qosea_pic", dpa_qosea_im_pic_handler, o, {0, 0, 0}};
  rc = imc_register_callback(pic_chan(o), &pic_reg, kPicFlags, &o->pic_cb_id);
  if (rc != 0) {
    QOSEA_DBG(ERR, __LINE__, "Unable to register callback handler for PIC. Err=%s", cerr_strerror(rc));
    QOSEA_TRC_ERR(qosea::tp::int_err_im_connect_11f, rc);
    return -1;
  }
  QOSEA_TRC_EVT(qosea::tp::int_im_connect_117);
  constexpr uint32_t n = sizeof kPicTypes / sizeof kPicTypes[0];
  imc_attr_reg pics[n];
  // All PIC types go in one call, so a single refused entry fails the whole open.
  for (uint32_t i = 0; i < n; i++) pics[i] = attr_entry(o->pic_cb_id, kPicTypes[i], IMC_ATTR_PIC);
  rc = attr_register(pic_chan(o), pics, n, IMC_ATTR_MODE_PIC, &call_rc);
  if (rc != 0) {
    if (call_rc != 0)
      QOSEA_DBG(ERR, __LINE__, "Error registering with IM server for attr. Err=%s.", cerr_strerror(rc));
    else
      QOSEA_DBG(ERR, __LINE__, "Problem registering with IM server for attr. Err=%s.", cerr_strerror(rc));
    QOSEA_TRC_ERR(qosea::tp::int_err_im_connect_207, rc, call_rc);
    return -1;
  }
  const imc_attr_reg sub = attr_entry(o->pic_cb_id, kTypeSubIntf, IMC_ATTR_PIC);
  rc = attr_register(pic_chan(o), &sub, 1, IMC_ATTR_MODE_PIC, &call_rc);
  if (rc != 0) {
    if (call_rc != 0)
      QOSEA_DBG(ERR, __LINE__, "Error registering with IM server for sub-interface attr. Err=%s.", cerr_strerror(rc));
    else
      QOSEA_DBG(ERR, __LINE__, "Problem registering with IM server for sub-interface attr. Err=%s.",
                cerr_strerror(rc));
    QOSEA_TRC_ERR(qosea::tp::int_err_im_connect_207, rc, call_rc);
    return -1;
  }
  return 0;
}

// Drops one channel's callback and binding.
void release_channel(imc_conn *&chan, uint32_t &cb_id, uint32_t kind) {
  if (chan == nullptr) return;
  if (const int rc = imc_unregister_callback(chan, cb_id, kind)) {
    if (kind == kChanPic)
      QOSEA_DBG(ERR, __LINE__, "imc_unregister_callback (global) failed with Err=%s", cerr_strerror(rc));
    else
      QOSEA_DBG(ERR, __LINE__, "imc_unregister_callback failed with Err=%s", cerr_strerror(rc));
    QOSEA_TRC_ERR(qosea::tp::int_err_im_conn_event_handler_10b, rc);
  }
  imc_control_server_unbind(&chan, 0);
  chan = nullptr;
  cb_id = 0;
}

// Ends the manager's replay. If an error was noted during it, the connection is reset to get a new
// replay, and the end is not reported. Otherwise the received flag is set before the end handler
// runs.
void resync_end(dpa_qosea_oper_ctx *o) {
  QOSEA_DBG(INT, __LINE__, "Rx: owned resource end message");
  if (o->im_resync_retry == 1) {
    QOSEA_DBG(ERR, __LINE__,
              "Error(s) during caps resync with IM, will reset connection with IM after %u seconds to force IM to "
              "re-download all caps again",
              kResyncRetrySeconds);
    QOSEA_TRC_EVT(qosea::tp::int_im_msg_handler_105);
    // Blocks the event thread on purpose: the manager must replay everything after the reset.
    hostos_sleep_ms(kResyncRetrySeconds * 1000ULL);
    // Reports an error on the event connection to force the reopen. A pending result is the normal
    // retry case and not a failure.
    const int rc = event_conn_error(static_cast<event_conn_t *>(o->im_evt_conn));
    if (rc == static_cast<int>(EVENT_CONN_OPEN_PENDING))
      QOSEA_DBG(INT, __LINE__, "ECM will retry connection with IM");
    else if (rc != 0)
      QOSEA_DBG(ERR, __LINE__, "event_conn_error failed: %s", cerr_strerror(rc));
    return;
  }
  o->resync_end_received = 1;
  dpa_qosea_resync_end_handler();
}

// The encoded member list at offset `at` of a record, inside the record; null when absent or out of bounds.
const void *list_at(const uint8_t *rec, uint32_t rec_len, uint32_t at, uint32_t min_at, uint32_t *len) {
  // The at > rec_len test comes before the subtraction, which would otherwise wrap. With rec_len
  // 100, an offset of 97 leaves 3 bytes and is refused, while 96 leaves 4 and passes. The lower
  // bound min_at keeps the list from overlapping the attribute table.
  if (at < min_at || at > rec_len || rec_len - at < 4) return nullptr;
  *len = rec_len - at;
  return rec + at;
}

// Applies the member changes of a bundle: active local members added, members gone or no longer active removed.
void bndl_membership_notif(uint32_t bundle, const uint8_t *rec, uint32_t rec_len, const imc_attr_notif_attr &a,
                           uint32_t idx) {
  QOSEA_DBG(INT, __LINE__, "Rx: Bundle membership info");
  QOSEA_TRC_EVT(qosea::tp::int_bndl_membership_notif_205, bundle);
  // First byte after the attribute table. The product cannot run past the record, because the
  // caller has already checked the count against the record length.
  const uint32_t min_at = IMC_ATTR_NOTIF_REC_HDR + get32(rec + 8) * sizeof(imc_attr_notif_attr);
  uint32_t len = 0;
  const void *nv = list_at(rec, rec_len, a.value, min_at, &len);
  imc_vimi_list *now = nullptr;
  imc_vimi_list *before = nullptr;
  imc_vimi_change *changes = nullptr;
  uint32_t count = 0;
  int rc = nv != nullptr ? imc_attr_vimi_decode(nv, len, IMC_VIMI_FORM, &now) : IMC_ERR_BAD_ARG;
  if (rc != 0) {
    QOSEA_DBG(ERR, __LINE__, "Failed to decode member list of ifh 0x%x attr idx %u: %s", bundle, idx,
              cerr_strerror(rc));
    QOSEA_TRC_ERR(qosea::tp::int_err_bndl_membership_notif_206, bundle, idx, rc, 0);
    return;
  }
  // Without an old list every member of the new one is new.
  imc_vimi_list empty{};
  // Points at an empty list on this stack, so the comparison has a valid old side when the
  // notification carries none.
  const imc_vimi_list *old_list = &empty;
  if (a.old_value != 0) {
    const void *ov = list_at(rec, rec_len, a.old_value, min_at, &len);
    rc = ov != nullptr ? imc_attr_vimi_decode(ov, len, IMC_VIMI_FORM, &before) : IMC_ERR_BAD_ARG;
    // This is null if the old list was absent or failed to decode, but rc is then nonzero and the
    // comparison is not reached.
    old_list = before;
  }
  if (rc == 0) rc = imc_attr_vimi_compare_ul_intfs(now, old_list, &count, &changes);
  if (rc != 0) {
    QOSEA_DBG(ERR, __LINE__, "Failed to decode or compare member lists of ifh 0x%x: %s", bundle, cerr_strerror(rc));
    QOSEA_TRC_ERR(qosea::tp::int_err_bndl_membership_notif_206, bundle, idx, rc, 1);
  }
  std::vector<uint32_t> add;
  std::vector<uint32_t> del;
  // A nonzero rc skips the loop, so both lists stay empty, nothing is applied, and control still
  // reaches the cleanup at the end.
  for (uint32_t i = 0; rc == 0 && i < count; i++) {
    const imc_vimi_change &c = changes[i];
    uint32_t local = 0;
    // If the locality of one member cannot be determined, only that member is passed over; the
    // rest of the change is still applied.
    if (const int lrc = ifh_is_local_interface(c.ifh, &local)) {
      QOSEA_DBG(ERR, __LINE__, "ifh_is_local_interface failed for ifh 0x%x: %s", c.ifh, cerr_strerror(lrc));
      continue;
    }
    if (local == 0) {
      QOSEA_DBG(INT, 362, "bndl_mbr->data->ifhandle 0x%x is not local, skip it. ", c.ifh);
      continue;
    }
    // Only crossing the active boundary matters for an update. Inactive to active is an add,
    // active to inactive is a removal, and a change between two inactive states does nothing.
    const bool was = c.old_state == IMC_VIMI_STATE_ACTIVE;
    const bool is = c.new_state == IMC_VIMI_STATE_ACTIVE;
    switch (c.op) {
      case IMC_VIMI_OP_ADD:
        // A member that joins while inactive is left out here; a later update to active will add
        // it.
        if (is) add.push_back(c.ifh);
        break;
      case IMC_VIMI_OP_UPDATED:
        if (!was && is) {
          QOSEA_DBG(INT, __LINE__,
                    "Member old_state is non-ACTIVE and new_state is ACTIVE. Calling member ADD- ifh 0x%x", c.ifh);
          add.push_back(c.ifh);
        } else if (was && !is) {
          del.push_back(c.ifh);
        }
        break;
      case IMC_VIMI_OP_DELETE:
        // Removed whatever its old state was, so the receiver can be told to remove a member that
        // was never active.
        del.push_back(c.ifh);
        break;
      default:
        QOSEA_DBG(INT, __LINE__, "Recvd operation %d for ifh 0x%x from bundle main 0x%x", (int)c.op, c.ifh, bundle);
        break;
    }
  }
  // With dual policies each list is applied per policy kind, marking first.
  auto apply = [bundle](uint32_t op, const std::vector<uint32_t> &list) {
    // No call is made for an empty list, so a change that only adds members sends no removal.
    if (list.empty()) return;
    const uint32_t n = static_cast<uint32_t>(list.size());
    if (syspro_qosea_get_is_dual_policy_supported()) {
      // Each policy kind gets its own call with the same member list and with dual_policy set;
      // without dual policies a single call carries an all-zero selector.
      dpa_qosea_pol_type_info marking{};
      marking.marking = 1;
      marking.dual_policy = 1;
      dpa_qosea_process_ul_active_intf_notif(bundle, op, &marking, list.data(), n);
      dpa_qosea_pol_type_info queueing{};
      queueing.queueing = 1;
      queueing.dual_policy = 1;
      dpa_qosea_process_ul_active_intf_notif(bundle, op, &queueing, list.data(), n);
    } else {
      const dpa_qosea_pol_type_info none{};
      dpa_qosea_process_ul_active_intf_notif(bundle, op, &none, list.data(), n);
    }
  };
  // Op 1 adds and op 0 removes. Additions go first.
  apply(1, add);
  apply(0, del);
  free(changes);
  imc_attr_vimi_decode_cleanup(before);
  imc_attr_vimi_decode_cleanup(now);
}

// Attribute notification records: {length u32, interface handle u32, attribute count u32, then count attributes
// of hostos/im's imc_attr_notif_attr layout}; see im.h.
void handle_attr_event(const uint8_t *notif, uint32_t len) {
  uint32_t off = kMsgHeaderLen;
  // The subtraction cannot wrap: the message handler has checked that len covers the header, and
  // each step moves off by no more than what is left. A tail shorter than a record header is
  // ignored.
  while (len - off >= IMC_ATTR_NOTIF_REC_HDR) {
    const uint8_t *rec = notif + off;
    const uint32_t rec_len = get32(rec);
    // The lower limit also guarantees progress, since a record length of 0 would otherwise loop
    // forever on the same offset.
    if (rec_len < IMC_ATTR_NOTIF_REC_HDR || rec_len > len - off) {
      QOSEA_DBG(ERR, __LINE__, "Bad attribute record length %u at %u of %u", rec_len, off, len);
      QOSEA_TRC_ERR(qosea::tp::int_err_handle_attr_event_118, rec_len);
      return;
    }
    const uint32_t ifh = get32(rec + 4);
    const uint32_t count = get32(rec + 8);
    // Dividing the room by the entry size avoids the overflow that multiplying a huge count by it
    // could cause.
    if (count > (rec_len - IMC_ATTR_NOTIF_REC_HDR) / sizeof(imc_attr_notif_attr)) {
      QOSEA_DBG(ERR, __LINE__, "Attribute count %u does not fit its record of %u bytes", count, rec_len);
      QOSEA_TRC_ERR(qosea::tp::int_err_handle_attr_event_118, count);
      return;
    }
    for (uint32_t i = 0; i < count; i++) {
      imc_attr_notif_attr a;
      // Copied out because the record sits at an arbitrary byte offset and may not be aligned for
      // the struct.
      memcpy(&a, rec + IMC_ATTR_NOTIF_REC_HDR + i * sizeof a, sizeof a);
      if (a.attr == IMC_ATTR_BANDWIDTH) {
        if (a.value == 0) {
          QOSEA_DBG(INT, __LINE__, "skip if port bandwith is zero");
          continue;
        }
        // An unchanged value needs no reprogramming, so only entries flagged as changed go on.
        if (a.changed != 0) dpa_qosea_hndl_bw_change(ifh, a.value);
      } else if (a.attr == IMC_ATTR_BUNDLE_MEMBERS) {
        uint32_t t = 0;
        // The type is checked again here, so a membership list is applied only to an L3 or L2
        // bundle main interface.
        if (dpa_qosea_ifh_2_ea_intf_type(ifh, &t) != 0 ||
            (t != DNX_QOSEA_BUNDLE_IF && t != DNX_QOSEA_L2_BUNDLE_IF)) {
          QOSEA_DBG(INT, __LINE__, "Rx Bundle membership msg for non bundle main ifh type %u", t);
          QOSEA_TRC_EVT(qosea::tp::int_handle_attr_event_10b, ifh, t, 0, 0, 0, 0);
        } else {
          bndl_membership_notif(ifh, rec, rec_len, a, i);
        }
      } else {
        QOSEA_DBG(ERR, __LINE__, "Ignoring attribute notification for attribute (%u) that we're not interested in",
                  a.attr);
      }
    }
    off += rec_len;
  }
}

// Batches whose handlers walk their entries within the notification's length, with the row each writes.
struct sized_batch_route {
  uint16_t type;
  qosea::trace_point<1> trace;
  void (*handle)(void *batch, uint32_t len);
};
// Both UL rows call the same function, which receives just the batch and its length, so it has to
// tell add from remove by the message itself. Capability add and remove have separate handlers.
constexpr sized_batch_route kSizedBatchRoutes[] = {
    {QOSEA_IM_MSG_CAPS_ADD, qosea::tp::int_im_msg_handler_100, dpa_qosea_process_caps_add},
    {QOSEA_IM_MSG_CAPS_REMOVE, qosea::tp::int_im_msg_handler_101, dpa_qosea_process_caps_remove},
    {QOSEA_IM_MSG_UL_ADD, qosea::tp::int_im_msg_handler_102,
     [](void *batch, uint32_t len) { dpa_qosea_process_ul_intf_notif(batch, len); }},
    {QOSEA_IM_MSG_UL_REMOVE, qosea::tp::int_im_msg_handler_103,
     [](void *batch, uint32_t len) { dpa_qosea_process_ul_intf_notif(batch, len); }},
};

}  // namespace

extern "C" {

// Creates the event connection and opens it. The channels are not bound here but in
// dpa_qosea_im_connect, which is handed over as the connect callback. A pending open counts as
// success, so a return of 0 does not mean the manager is reachable yet.
uint32_t dpa_qosea_im_init(dpa_qosea_oper_ctx *o) {
  if (o == nullptr) {
    QOSEA_TRC_ERR(qosea::tp::int_err_im_init_10d);
    return QOSEA_NULL_POINTER;
  }
  event_conn_t *conn = nullptr;
  int rc = event_conn_create(&conn, o->evm, dpa_qosea_im_connect, o, kEventConnFlags);
  if (rc != 0) {
    QOSEA_DBG(ERR, __LINE__, "Unable to setup event connection to IM. Err=%s", cerr_strerror(rc));
    QOSEA_TRC_ERR(qosea::tp::int_err_im_init_10e, rc);
    return static_cast<uint32_t>(rc);
  }
  // Stored before the open, since the resync handling needs it to reset the connection.
  o->im_evt_conn = conn;
  // Registered before the open, so that up, down and error events are covered from the first
  // attempt.
  rc = event_conn_notify(conn, kConnEvents, dpa_qosea_im_conn_event_handler);
  if (rc != 0) {
    QOSEA_DBG(ERR, __LINE__, "Unable to initialize event handler for IM disconnects. Err=%s", cerr_strerror(rc));
    QOSEA_TRC_ERR(qosea::tp::int_err_im_init_10f, rc);
    return static_cast<uint32_t>(rc);
  }
  rc = event_conn_open(conn);
  if (rc != 0 && rc != static_cast<int>(EVENT_CONN_OPEN_PENDING)) {
    QOSEA_DBG(ERR, __LINE__, "Unable to open event connection. Err=%s", cerr_strerror(rc));
    QOSEA_TRC_ERR(qosea::tp::int_err_im_init_110, rc);
    return static_cast<uint32_t>(rc);
  }
  QOSEA_TRC_EVT(qosea::tp::int_im_init_done_107);
  return 0;
}

// Connect callback of the event connection. It returns the connection id, or -1 after releasing
// whatever the failed steps had bound, so a retry never starts with half-open channels.
int dpa_qosea_im_connect(void *ctx) {
  auto *o = static_cast<dpa_qosea_oper_ctx *>(ctx);
  if (o == nullptr) return -1;
  int connid = -1;
  if (connect_steps(o, &connid) != 0) {
    release_channels(o);
    return -1;
  }
  // A new connection brings a new replay, so the end marker and the error mark of the previous one
  // must not carry over.
  o->resync_end_received = 0;
  o->im_resync_retry = 0;
  QOSEA_DBG(INT, __LINE__, "IM connect done successfully. ");
  QOSEA_TRC_EVT(qosea::tp::int_im_connect_done_106);
  return connid;
}

// Keeps the context in step with the connection: up prepares the policy counts for the replay, and
// down or error drops both channels. It returns 0 in every case, including a null context.
int dpa_qosea_im_conn_event_handler(event_conn_t *, uint32_t event, void *ctx) {
  auto *o = static_cast<dpa_qosea_oper_ctx *>(ctx);
  if (o == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "Input ap is NULL.  Unable to bind to IM server");
    QOSEA_TRC_ERR(qosea::tp::int_err_im_conn_event_handler_109);
    return 0;
  }
  switch (event) {
    case EVENT_CONN_EV_UP:
      QOSEA_DBG(INT, __LINE__, "Received IM connect event");
      // With both counts at zero there is nothing to compare against. With 5 in and 2 out, those
      // are saved, the live counts restart at 0, and the comparison is switched on.
      if (o->num_policies_in != 0 || o->num_policies_out != 0) {
        // The replay that follows counts them again; the add path compares against these.
        o->saved_num_policies_in = o->num_policies_in;
        o->saved_num_policies_out = o->num_policies_out;
        o->compare_counts = 1;
        o->num_policies_in = 0;
        o->num_policies_out = 0;
      }
      break;
    case EVENT_CONN_EV_DOWN:
    case EVENT_CONN_EV_ERROR:
      QOSEA_DBG(ERR, __LINE__, "Received IM disconnect/error event=0x%x", event);
      QOSEA_TRC_ERR(qosea::tp::int_err_im_conn_event_handler_10a, event);
      release_channel(caps_chan(o), o->caps_cb_id, kChanCaps);
      release_channel(pic_chan(o), o->pic_cb_id, kChanPic);
      break;
    default:
      QOSEA_DBG(ERR, __LINE__, "Received unsupported IM event=0x%x (not handled) ", event);
      break;
  }
  return 0;
}

// Entry point for messages on the capability channel. Table routes are tried first and the switch
// takes the other types. Unknown or short messages are logged and still reported as consumed.
int dpa_qosea_im_msg_handler(void *ctx, const uint8_t *notif, uint32_t len) {
  auto *o = static_cast<dpa_qosea_oper_ctx *>(ctx);
  if (o == nullptr || notif == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "Input ctx (%p) and/or notify_hdr (%p) is NULL.  Unable to bind to IM server",
              (void *)o, (const void *)notif);
    QOSEA_TRC_ERR(qosea::tp::int_err_im_msg_handler_100, ctx, notif);
    return 0;
  }
  // The type and count fields are read from the header right after this, and handle_attr_event
  // also depends on this minimum length.
  if (len < kMsgHeaderLen) {
    QOSEA_DBG(ERR, __LINE__, "IM message of %u bytes is shorter than its header", len);
    QOSEA_TRC_ERR(qosea::tp::int_err_im_msg_handler_103, len);
    return IMC_NOTIF_CONSUMED;
  }
  void *batch = const_cast<uint8_t *>(notif);
  const uint16_t type = get16(notif + kMsgTypeAt);
  // Used only for the trace rows here. The handlers get the byte length as their limit.
  const uint32_t count = get32(notif + kMsgCountAt);
  for (const sized_batch_route &r : kSizedBatchRoutes) {
    if (r.type != type) continue;
    qosea::trace_rows::write(r.trace, count);
    r.handle(batch, len);
    return IMC_NOTIF_CONSUMED;
  }
  switch (type) {
    case QOSEA_IM_MSG_RESYNC_END:
      resync_end(o);
      break;
    case QOSEA_IM_MSG_ATTR:
      handle_attr_event(notif, len);
      break;
    case QOSEA_IM_MSG_ATTR_3RD_PARTY_END:
      QOSEA_DBG(INT, __LINE__, "Received 3rd party end attribute ntfn");
      break;
    case QOSEA_IM_MSG_DPC:
      // In the push model the statistics come without being asked.
      if (o->qos_stats_model != 1) {
        QOSEA_TRC_EVT(qosea::tp::int_im_msg_handler_104, count);
        dpa_qosea_process_dpc(batch, len);
      }
      break;
    case QOSEA_IM_MSG_INIT_DATA_UPDATE:
      dpa_qosea_process_init_data_update(batch, len);
      break;
    default:
      QOSEA_DBG(ERR, __LINE__, "INVALID CAPS message received from IM: 0x%x", type);
      QOSEA_TRC_ERR(qosea::tp::int_err_im_msg_handler_103, type);
      break;
  }
  return IMC_NOTIF_CONSUMED;
}

// Carries a new port rate to the scheduler first and then to the policies on the interface. A
// failed scheduler update stops the rest. Bundle types are left out here; a member port passes its
// change on to its bundle instead.
void dpa_qosea_hndl_bw_change(uint32_t ifh, uint32_t new_bw) {
  uint32_t t = 0;
  if (dpa_qosea_ifh_2_ea_intf_type(ifh, &t) != 0) return;
  if (t == DNX_QOSEA_BUNDLE_IF || t == DNX_QOSEA_BUNDLE_SUB_IF || t == DNX_QOSEA_L2_BUNDLE_SUB_IF ||
      t == DNX_QOSEA_L2_BUNDLE_IF)
    return;
  const bool main_if = t == DNX_QOSEA_L3_MAIN_IF || t == DNX_QOSEA_L2_MAIN_IF;
  // The last argument is 0 for a main interface and 1 for others. A main interface without a
  // queueing policy gets a second call with 1 further down.
  uint32_t rc = dpa_qosea_tm_intf_update(0, ifh, new_bw, main_if ? 0 : 1);
  if (rc != 0) {
    QOSEA_DBG(ERR, __LINE__, "dpa_qosea_hndl_bw_change:dpa_qosea_tm_intf_update failed Err:%s", cerr_strerror(rc));
    return;
  }
  uint32_t member = 0;
  // A failed membership lookup is treated as not being a member. A member whose bundle parent
  // cannot be found is logged and handled below like a standalone port.
  if (ifh_is_bundle_member(ifh, &member) == 0 && member != 0) {
    uint32_t bundle = 0;
    if (ifh_2_bundle_parent(ifh, &bundle) == 0) {
      dpa_qosea_hndl_bndl_mbr_bw_change(bundle, ifh, new_bw);
      return;
    }
    QOSEA_DBG(ERR, __LINE__, "No bundle parent for member ifh 0x%x", ifh);
  }
  uint8_t npu_id = 0;
  npu_ctx *nctx = nullptr;
  if (dpa_qosea_ifh_2_npu_id_and_npu_ctx(ifh, &npu_id, &nctx) != 0 || nctx == nullptr) return;
  dpa_qosea_pol_type_info pti{};
  pti.queueing = 1;
  if_qos *rec = nullptr;
  // A failed search is treated the same as no policy, so a stale pointer is never used.
  if (dpa_qosea_if_qos_search(nctx, ifh, 0, 0, 1, &rec, &pti) != 0) rec = nullptr;
  if (rec == nullptr) {
    if (main_if) {
      rc = dpa_qosea_tm_intf_update(0, ifh, new_bw, 1);
      if (rc != 0) {
        QOSEA_DBG(ERR, __LINE__, "dpa_qosea_tm_intf_update failed Err:%s", cerr_strerror(rc));
        return;
      }
    }
  } else {
    QOSEA_DBG(INT, __LINE__, "Queueing PM present, name:%s old_bw:%d new_bw:%d", rec->policy_name,
              (int)rec->intf_kbps, (int)new_bw);
    rec->instance_pol_mod_count = 0;
    dpa_qosea_policy_bw_modify(rec, 0, npu_id, new_bw, &pti);
  }
  const dpa_qosea_pol_type_info none{};
  if_qos *in = nullptr;
  if (dpa_qosea_if_qos_search(nctx, ifh, 0, 0, 0, &in, &none) != 0) in = nullptr;
  // Ingress is touched only when the rate really differs and the policy has policers, because
  // otherwise nothing depends on the interface rate.
  if (in != nullptr && in->intf_kbps != new_bw && in->policer_base != 0) {
    QOSEA_DBG(INT, __LINE__, "Ingress PM present, name:%s old_bw:%d new_bw:%d policer_base:%d", in->policy_name,
              (int)in->intf_kbps, (int)new_bw, (int)in->policer_base);
    dpa_qosea_policy_bw_modify(in, 0, npu_id, new_bw, &none);
  }
}

void dpa_qosea_im_subid_process(void) {}

// Turns two sub-interface attributes on or off for a list of main interfaces. The statuses array
// is both input and output: entries already nonzero are skipped, and the others receive the
// server's answer. ok_count tells how many were still good on entry.
int dpa_qosea_im_subid_register(uint32_t count, const uint32_t *main_ifhs, int32_t *statuses, uint32_t ok_count,
                                int enable) {
  if (count == 0 || main_ifhs == nullptr || statuses == nullptr) return static_cast<int>(QOSEA_INVALID_INPUT);
  std::vector<imc_attr_reg> regs;
  // Needed because skipped entries make the two indexes differ. With statuses 0, 5, 0 the request
  // holds entries 0 and 2, so the second answer belongs to statuses[2].
  std::vector<uint32_t> owner;  // the main interface index of each entry
  std::vector<int32_t> kept;    // what the statuses were when some had failed already
  try {
    regs.reserve(count);
    owner.reserve(count);
    // Taken before the loop, as the loop overwrites the statuses.
    if (count != ok_count) kept.assign(statuses, statuses + count);
  } catch (const std::bad_alloc &) {
    QOSEA_DBG(ERR, __LINE__, "Unable to allocate memory for node_info (%zd bytes) ",
              (ssize_t)(count * sizeof(imc_attr_reg)));
    QOSEA_TRC_ERR(qosea::tp::int_err_dpa_qosea_im_subid_register_111, count);
    return static_cast<int>(QOSEA_NO_MEMORY);
  }
  const char *op = enable != 0 ? "enable" : "disable";
  const uint32_t mode = enable != 0 ? IMC_ATTR_MODE_ON : IMC_ATTR_MODE_OFF;
  int rc = 0;
  // The statuses written for the first attribute filter the second, so an interface refused for 70
  // is not tried for 4.
  for (const uint16_t attr : {uint16_t{70}, uint16_t{4}}) {
    regs.clear();
    owner.clear();
    for (uint32_t i = 0; i < count; i++) {
      if (statuses[i] != 0) continue;
      // The callback id and channel come from the global context, so the capability channel must
      // already be connected.
      imc_attr_reg r = attr_entry(oper_ctx.caps_cb_id, kTypeSubIntf, attr);
      r.parent_ifh = main_ifhs[i];
      regs.push_back(r);
      owner.push_back(i);
    }
    // Happens when every interface has already failed; there is nothing to send for this attribute
    // or the next.
    if (regs.empty()) break;
    std::vector<int32_t> st(regs.size(), 0);
    rc = imc_attr_register(caps_chan(&oper_ctx), static_cast<uint32_t>(regs.size()), regs.data(), mode, st.data());
    const char *what = attr == 70 ? "Ether Encap" : "IM Control parent";
    if (rc != 0) {
      // The server gave no usable answers, so the statuses stay as they were and the loop moves to
      // the next attribute.
      QOSEA_DBG(ERR, __LINE__, "Failed %s register for %s attribute notifications: %s", op, what, cerr_strerror(rc));
      continue;
    }
    uint32_t failed = 0;
    for (size_t k = 0; k < regs.size(); k++) {
      const uint32_t i = owner[k];
      statuses[i] = st[k];
      const bool was_good = count == ok_count || kept[i] == 0;
      if (st[k] != 0 && was_good) {
        QOSEA_DBG(ERR, __LINE__, "Registration for %s %s attribute failed for main_ifh: 0x%x, rc: %s", op, what,
                  main_ifhs[i], cerr_strerror(st[k]));
        failed++;
      }
    }
    if (failed != 0) QOSEA_TRC_ERR(qosea::tp::int_err_dpa_qosea_im_subid_register_111, failed);
    QOSEA_DBG(INT, __LINE__, "%s %s attribute registration of %zu sub-interface groups, %u failed", op, what,
              regs.size(), failed);
  }
  return rc;
}

}  // extern "C"

namespace {

// Which of the two registration-time starts are up; each runs at most once per process.
bool g_im_started;
bool g_group_started;

// Logs the failure, reports it to syslog, and hands the code back so the caller can return it in
// the same statement.
uint32_t start_failed(const char *text, uint32_t code) {
  QOSEA_DBG(ERR, __LINE__, "%s: %s", text, cerr_strerror(code));
  qosea_syslog_init_error(text, code);
  return code;
}

}  // namespace

// Starts the manager connection, then the producer/consumer group, and may be called again after a
// failure. Each flag is set only on success, so if the group start fails, the next call leaves the
// connection alone and retries just the group.
uint32_t dpa_qosea_im_distrib_init(void) {
  if (!g_im_started) {
    const uint32_t rc = dpa_qosea_im_init(&oper_ctx);
    if (rc != 0) {
      QOSEA_TRC_ERR(qosea::tp::int_err_im_distrib_init, 1, rc, __LINE__);
      return start_failed("Failed to connect with Interface Manager", rc);
    }
    g_im_started = true;
    QOSEA_TRC_EVT(qosea::tp::int_im_connect_started);
  }
  if (!g_group_started) {
    const uint32_t rc = dpa_qosea_distrib_init();
    if (rc != 0) {
      QOSEA_TRC_ERR(qosea::tp::int_err_im_distrib_init, 2, rc, __LINE__);
      return start_failed("QoS Producer/Consumer init failed", rc);
    }
    g_group_started = true;
  }
  return 0;
}

// Clears the flags only. The connection and the group are not torn down, so the next init call
// runs both starts again.
void qosea_im_distrib_reset_for_test(void) {
  g_im_started = false;
  g_group_started = false;
}
