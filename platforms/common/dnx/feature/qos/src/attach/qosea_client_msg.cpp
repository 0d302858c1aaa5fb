// The QoS client message handlers. Requests come from other processes, so every count and name is checked
// against the bytes actually received before an entry is touched.
#include "qosea_client_msg.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "hostos/peer_policy/peer_policy.h"
#include "hostos/qosclient/qosclient.h"
#include "qosea_core.h"
#include "qosea_hw.h"
#include "qosea_im.h"
#include "qosea_tp.h"

namespace {

// Serves requests that other processes send over the host message layer: client registration, and
// batches that create or delete queues, destination maps and LAG ports. dpa_qosea_dispatcher_init
// attaches the handlers, and each of them goes through the same steps: ask the peer policy, read
// the whole request, check that its contents fit, do the work, reply. The helpers that refuse a
// request also answer it, so a handler returns without a second reply once one of them reports
// failure. The one state kept between requests is g_vether_registered, which decides how the
// bundle client is answered.
constexpr const char *kService = "dpa_qosea";
constexpr const char *kVetherName = "dnx_vether_ea";
constexpr const char *kBundleAdjName = "Bdl_Adj";
// Serves both as the return of a failed attach and as the per-entry code for an unknown
// destination type.
constexpr uint32_t kBadArgument = 22;
// Units 0 to 63 fit a 64-bit mask; 64 and above are refused before any shift could use them.
constexpr uint32_t kNpuMaskBits = 64;

// Goes to 1 when the virtual-Ethernet client has registered and its start succeeded. An unregister
// request does not clear it; only the test hook does.
int g_vether_registered;

// The handlers in the order they are attached.
struct handler_row {
  uint32_t id;
  event_msg_handler_t fn;
};
const handler_row kHandlers[] = {
    {DPA_QOSEA_MSG_REGISTER, dpa_qosea_dispatch_register},
    {DPA_QOSEA_MSG_UNREGISTER, dpa_qosea_dispatch_unregister},
    {DPA_QOSEA_MSG_BULK_INTF_CREATE, dpa_qosea_dispatch_bulk_interface_create},
    {DPA_QOSEA_MSG_BULK_INTF_DELETE, dpa_qosea_dispatch_bulk_interface_delete},
    {DPA_QOSEA_MSG_BULK_DESTMAP_CREATE, dpa_qosea_dispatch_bulk_destmap_create},
    {DPA_QOSEA_MSG_BULK_DESTMAP_DELETE, dpa_qosea_dispatch_bulk_destmap_delete},
    {DPA_QOSEA_MSG_BULK_DESTINATION, dpa_qosea_dispatch_bulk_destination},
};

// A failed send is only logged and traced, because the handler has nobody else to tell and the
// work already done stays done.
void reply(event_msg_t *msg, int32_t status, const void *body, size_t len) {
  if (msg_reply(msg->clinfo, status, body, len) != 0) {
    // errno is saved first, since the logging call may change it before the trace uses it.
    const int e = errno;
    QOSEA_DBG(ERR, __LINE__, "msg_reply to intf-ea failed rc: %d", e);
    QOSEA_TRC_ERR(qosea::tp::lwm_err_reply_failed, msg->type, e);
  }
}

// Whether the sender may ask for this class of request; a refusal is answered here.
bool peer_allowed(event_msg_t *msg, uint32_t req_class) {
  peer_identity_t peer{PEER_LOCAL, static_cast<uint32_t>(msg->uid), static_cast<int32_t>(msg->pid), 0};
  peer_request_t req{kService, req_class, nullptr, 0, 0};
  if (peer_policy_check(&peer, &req) == PEER_POLICY_ALLOWED) return true;
  QOSEA_DBG(ERR, __LINE__, "request 0x%x from uid %u pid %d refused", msg->type, peer.uid, peer.pid);
  // The uid goes in the upper 32 bits and the pid in the lower: uid 1000 with pid 7 traces as
  // 0x000003E800000007. The pid is cast to unsigned first so that a negative one cannot
  // sign-extend over the uid.
  QOSEA_TRC_ERR(qosea::tp::lwm_err_request_refused, msg->type, kQoseaMsgRefused,
                (static_cast<uint64_t>(peer.uid) << 32) | static_cast<uint32_t>(peer.pid));
  reply(msg, kQoseaMsgRefused, nullptr, 0);
  return false;
}

// A request read whole, freed when it goes out of scope.
struct request {
  uint8_t *data = nullptr;
  size_t len = 0;
  int copied = 0;
  explicit request(event_msg_t *msg) { data = dpa_qosea_lwm_read_msg_buffer(msg, &copied, &len); }
  ~request() {
    if (copied) free(data);
  }
  request(const request &) = delete;
  request &operator=(const request &) = delete;
};

// The client name of a register or unregister request: it must end inside the request and within 64 bytes.
const char *client_name(const request &req) {
  // A body of zero bytes is refused here, which also keeps the subtraction on the next line from
  // wrapping around.
  if (req.len <= kQoseaMsgBody) return nullptr;
  // Searches for the terminator in the smaller of what was received and 64 bytes. A 50-byte
  // request leaves 10 bytes to search; a 200-byte one leaves 160, cut to 64.
  const size_t room = req.len - kQoseaMsgBody < kQoseaMsgNameMax ? req.len - kQoseaMsgBody : kQoseaMsgNameMax;
  const char *name = reinterpret_cast<const char *>(req.data + kQoseaMsgBody);
  return memchr(name, '\0', room) != nullptr ? name : nullptr;
}

// The detail is whatever number gave the request away: the received length when it is too short or
// its name does not end, the entry count when the entries do not fit.
void bad_request(event_msg_t *msg, uint64_t detail) {
  QOSEA_DBG(ERR, __LINE__, "request 0x%x does not hold what it carries (%llu)", msg->type,
            static_cast<unsigned long long>(detail));
  QOSEA_TRC_ERR(qosea::tp::lwm_err_request_refused, msg->type, kQoseaMsgBadRequest, detail);
  reply(msg, kQoseaMsgBadRequest, nullptr, 0);
}

// Answers with the no-memory status for every way the read can fail, since
// dpa_qosea_lwm_read_msg_buffer returns null without saying which.
void unreadable(event_msg_t *msg) {
  QOSEA_DBG(ERR, __LINE__, "LWM Error: request from client is NULL");
  QOSEA_TRC_ERR(qosea::tp::lwm_err_request_null);
  reply(msg, kQoseaMsgNoMemory, nullptr, 0);
}

// The client name of a register or unregister request, or null once the request has been answered.
const char *checked_name(event_msg_t *msg, const request &req) {
  if (req.data == nullptr) {
    unreadable(msg);
    return nullptr;
  }
  const char *name = client_name(req);
  if (name == nullptr) bad_request(msg, req.len);
  return name;
}

// A bulk request, read and checked: its entry count and entries fit in what was received, and room for its
// reply. Any failure is answered here and leaves ok false.
struct bulk {
  request req;
  uint32_t n = 0;
  const uint8_t *entries = nullptr;
  uint8_t *rsp = nullptr;
  size_t rsp_len = 0;
  bool ok = false;

  bulk(event_msg_t *msg, size_t first, size_t entry_size, size_t slot_size) : req(msg) {
    if (req.data == nullptr) {
      unreadable(msg);
      return;
    }
    // The count itself must have arrived before it is read: with the body at 40 and a 4-byte
    // count, at least 44 bytes are needed.
    if (req.len < kQoseaMsgBody + sizeof n) {
      bad_request(msg, req.len);
      return;
    }
    // Copied out bytewise because nothing guarantees that the received buffer is aligned for a
    // 32-bit read.
    memcpy(&n, req.data + kQoseaMsgBody, sizeof n);
    // The sum is done in 64 bits so that a huge count cannot wrap to a small size. Three 4-byte
    // handles starting at 44 need 56 bytes; a count of 0xFFFFFFFF needs over 17 billion and is
    // refused. Bytes beyond the need are ignored.
    const uint64_t need = static_cast<uint64_t>(first) + static_cast<uint64_t>(n) * entry_size;
    if (need > req.len) {
      bad_request(msg, n);
      return;
    }
    entries = req.data + first;
    rsp_len = static_cast<size_t>(static_cast<uint64_t>(n) * slot_size);
    // An empty batch still allocates one byte, so a null result can only mean failure. The zero
    // fill means that untouched slots and outputs reach the client as zeros, not as old heap
    // contents.
    rsp = static_cast<uint8_t *>(calloc(rsp_len != 0 ? rsp_len : 1, 1));
    if (rsp == nullptr) {
      QOSEA_DBG(ERR, __LINE__, "calloc of rsp message of size %d failed", static_cast<int>(rsp_len));
      reply(msg, kQoseaMsgNoMemory, nullptr, 0);
      return;
    }
    ok = true;
  }
  ~bulk() { free(rsp); }
  bulk(const bulk &) = delete;
  bulk &operator=(const bulk &) = delete;
};

// Returns a copy because the packed entries may be unaligned. There is no bounds check here: i
// must be below the count that bulk accepted, with T the type whose size bulk was given.
template <class T>
T entry_at(const uint8_t *entries, uint32_t i) {
  T e;
  memcpy(&e, entries + static_cast<size_t>(i) * sizeof(T), sizeof(T));
  return e;
}

// A slot is 12 bytes, a 4-byte code followed by up to 8 bytes of output, so entry 2 has its code
// at 24 and its output at 28. out_len must not exceed 8, or the next slot is overwritten.
void slot_put(uint8_t *rsp, uint32_t i, int32_t code, const void *out, size_t out_len) {
  uint8_t *slot = rsp + static_cast<size_t>(i) * 12;
  memcpy(slot, &code, 4);
  if (out != nullptr) memcpy(slot + 4, out, out_len);
}

// The status is 0 even when entries failed, because their own codes travel in the slots. An empty
// batch is answered with an empty body.
void bulk_done(event_msg_t *msg, const bulk &b, uint32_t processed) {
  reply(msg, 0, b.rsp, b.rsp_len);
  QOSEA_TRC_EVT(qosea::tp::lwm_bulk_done, msg->type, b.n, processed);
}

// A delete-type batch: each entry in order, the first failure ends it and becomes the status.
template <class Entry, class Fn>
void delete_batch(event_msg_t *msg, size_t first, Fn del) {
  if (!peer_allowed(msg, PEER_CLASS_PORT_CONTROL)) return;
  // Slots here hold just a 4-byte code and stay zero, since a batch that reaches its end had no
  // failures.
  bulk b(msg, first, sizeof(Entry), 4);
  if (!b.ok) return;
  for (uint32_t i = 0; i < b.n; ++i) {
    Entry e = entry_at<Entry>(b.entries, i);
    const uint32_t rc = del(e);
    // Entries deleted before the failing one are not restored, and the client gets the failing
    // code as status without a body or an index. If entry 2 of 5 fails, 0 and 1 are gone, and 3
    // and 4 were not tried.
    if (rc != 0) {
      QOSEA_TRC_ERR(qosea::tp::lwm_err_entry_failed, i, rc);
      reply(msg, static_cast<int32_t>(rc), nullptr, 0);
      return;
    }
  }
  bulk_done(msg, b, b.n);
}

}  // namespace

uint8_t *dpa_qosea_lwm_read_msg_buffer(event_msg_t *msg, int *copied, size_t *len) {
  if (msg == nullptr || copied == nullptr || len == nullptr) return nullptr;
  *copied = 0;
  *len = 0;
  // Asks for the full length of the sent message, which can exceed what the first receive placed
  // in msg->data.
  const int full = msg_get_clinfo_m_srcmsglen(msg->clinfo);
  if (full < 0) {
    QOSEA_DBG(ERR, __LINE__, "msg_get_clinfo_m_srcmsglen failed %d:%s", errno, strerror(errno));
    QOSEA_TRC_ERR(qosea::tp::lwm_err_srcmsglen, errno);
    return nullptr;
  }
  const size_t want = static_cast<size_t>(full);
  if (msg->data != nullptr && msg->len >= want) {
    *len = want;
    return static_cast<uint8_t *>(msg->data);
  }
  // One byte is allocated for an empty message, so that it returns non-null with length 0 and is
  // answered as a bad request, not as unreadable.
  auto *buf = static_cast<uint8_t *>(calloc(want != 0 ? want : 1, 1));
  if (buf == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "calloc of readbuf of size %d failed", full);
    QOSEA_TRC_ERR(qosea::tp::lwm_err_readbuf_alloc, full);
    return nullptr;
  }
  const int got = msg_read(msg->clinfo, buf, want, 0);
  // A short read counts as failure, because callers trust the returned length when they check
  // counts and names. copied is still 0 here, so the caller will not free the buffer released
  // below.
  if (got < 0 || static_cast<size_t>(got) != want) {
    QOSEA_DBG(ERR, __LINE__, "msg_read failed");
    QOSEA_TRC_ERR(qosea::tp::lwm_err_msg_read);
    free(buf);
    return nullptr;
  }
  QOSEA_TRC_EVT(qosea::tp::lwm_read_copied, full);
  *copied = 1;
  *len = want;
  return buf;
}

extern "C" {

uint32_t dpa_qosea_dispatcher_init(void *evm) {
  static constexpr uint32_t kFirst = DPA_QOSEA_MSG_REGISTER;
  for (const handler_row &h : kHandlers) {
    // Stops at the first failure; handlers attached in earlier rounds stay attached.
    if (event_message_attach(evm, h.id, h.fn, nullptr) == -1) {
      const int e = errno;
      QOSEA_STRC_ERR(qosea::tp::lwm_err_attach, static_cast<uint64_t>(h.id - kFirst),
                     strerror(e));
      QOSEA_DBG(ERR, __LINE__, "LWM msg attach for code %u failed rc:%s", h.id - kFirst, strerror(e));
      return kBadArgument;
    }
  }
  return 0;
}

int dpa_qosea_dispatch_register(event_msg_t *msg, void *) {
  if (!peer_allowed(msg, PEER_CLASS_CARD)) return 0;
  request req(msg);
  const char *name = checked_name(msg, req);
  if (name == nullptr) return 0;
  QOSEA_DBG(INT, __LINE__, "Rx registration msg from client %s", name);
  QOSEA_STRC_EVT(qosea::tp::lwm_dispatch_register, name);
  // The bundle client is told to retry (11) in the reply body while the message status stays 0.
  // Once the virtual-Ethernet client is registered, the same request is answered 0.
  const int32_t answer = (strcmp(name, kBundleAdjName) == 0 && !g_vether_registered) ? kQoseaMsgRetryLater : 0;
  // The answer goes out before the start below, so the client does not wait for it and does not
  // learn whether it succeeded.
  reply(msg, 0, &answer, sizeof answer);
  if (strcmp(name, kVetherName) == 0 && !g_vether_registered) {
    // A failed start leaves the flag clear so that the agent's next registration tries it again.
    if (dpa_qosea_im_distrib_init() == 0) g_vether_registered = 1;
  }
  return 0;
}

int dpa_qosea_dispatch_unregister(event_msg_t *msg, void *) {
  if (!peer_allowed(msg, PEER_CLASS_CARD)) return 0;
  request req(msg);
  const char *name = checked_name(msg, req);
  if (name == nullptr) return 0;
  QOSEA_DBG(INT, __LINE__, "Received Unregistration msg from client: %s", name);
  QOSEA_STRC_EVT(qosea::tp::lwm_dispatch_unregister, name);
  // Unregistering changes no state here; the client is just acknowledged.
  const int32_t answer = 0;
  reply(msg, 0, &answer, sizeof answer);
  return 0;
}

int dpa_qosea_dispatch_bulk_interface_create(event_msg_t *msg, void *) {
  if (!peer_allowed(msg, PEER_CLASS_PORT_CONTROL)) return 0;
  bulk b(msg, kQoseaMsgIntfEntries, sizeof(dpa_qosea_voq_create_req), 12);
  if (!b.ok) return 0;
  for (uint32_t i = 0; i < b.n; ++i) {
    dpa_qosea_voq_create_req e = entry_at<dpa_qosea_voq_create_req>(b.entries, i);
    uint32_t out[2] = {0, 0};
    // The unit becomes a bit of an NPU mask further down: one no mask can hold is refused here.
    const uint32_t rc = e.npu < kNpuMaskBits ? dpa_qosea_default_queue_create(&e, &out[0], &out[1], 0, 1)
                                             : QOSEA_INVALID_INPUT;
    // A failed entry does not stop the batch: its code goes in its own slot and the next entry is
    // tried, unlike in delete_batch.
    slot_put(b.rsp, i, static_cast<int32_t>(rc), out, sizeof out);
  }
  bulk_done(msg, b, b.n);
  return 0;
}

int dpa_qosea_dispatch_bulk_interface_delete(event_msg_t *msg, void *) {
  delete_batch<uint32_t>(msg, kQoseaMsgIntfEntries,
                         [](uint32_t ifh) { return dpa_qosea_default_queue_del(ifh, 0, 0, 0, 1); });
  return 0;
}

int dpa_qosea_dispatch_bulk_destmap_create(event_msg_t *msg, void *) {
  if (!peer_allowed(msg, PEER_CLASS_PORT_CONTROL)) return 0;
  bulk b(msg, kQoseaMsgDestEntries, sizeof(dpa_qosea_destmap_entry), 12);
  if (!b.ok) return 0;
  for (uint32_t i = 0; i < b.n; ++i) {
    dpa_qosea_destmap_entry e = entry_at<dpa_qosea_destmap_entry>(b.entries, i);
    uint8_t out[8] = {};
    const uint32_t rc = dpa_qosea_destmap_create(&e, out, 0);
    slot_put(b.rsp, i, static_cast<int32_t>(rc), out, sizeof out);
  }
  bulk_done(msg, b, b.n);
  return 0;
}

int dpa_qosea_dispatch_bulk_destmap_delete(event_msg_t *msg, void *) {
  delete_batch<dpa_qosea_destmap_del_entry>(msg, kQoseaMsgDestEntries, [](dpa_qosea_destmap_del_entry &e) {
    return dpa_qosea_destmap_delete(&e);
  });
  return 0;
}

int dpa_qosea_dispatch_bulk_destination(event_msg_t *msg, void *) {
  if (!peer_allowed(msg, PEER_CLASS_PORT_CONTROL)) return 0;
  bulk b(msg, kQoseaMsgDestEntries, sizeof(dpa_qosea_bulk_dest_entry), 12);
  if (!b.ok) return 0;
  // Only the first entry is looked at to recognise an update. The same type later in a mixed batch
  // reaches the default case below and gets code 22.
  if (b.n > 0 && entry_at<dpa_qosea_bulk_dest_entry>(b.entries, 0).type == QOSEA_BULK_LAGPORT_UPDATE) {
    // The whole batch is one LAG port update: the bundle first, then its members. The entries are handed on
    // as one array, so they need their own alignment.
    auto *all = static_cast<dpa_qosea_bulk_dest_entry *>(malloc(static_cast<size_t>(b.n) * sizeof(dpa_qosea_bulk_dest_entry)));
    if (all == nullptr) {
      reply(msg, kQoseaMsgNoMemory, nullptr, 0);
      return 0;
    }
    memcpy(all, b.entries, static_cast<size_t>(b.n) * sizeof(dpa_qosea_bulk_dest_entry));
    const uint32_t rc = dpa_qosea_lagport_update(all, b.n, b.rsp);
    free(all);
    int32_t code = static_cast<int32_t>(rc);
    // The result of the whole update overwrites the code of slot 0; the other slots keep what
    // dpa_qosea_lagport_update left in them. The first entry was read above, so the reply has at
    // least one slot.
    memcpy(b.rsp, &code, 4);
    bulk_done(msg, b, b.n);
    return 0;
  }
  for (uint32_t i = 0; i < b.n; ++i) {
    dpa_qosea_bulk_dest_entry e = entry_at<dpa_qosea_bulk_dest_entry>(b.entries, i);
    uint8_t *slot = b.rsp + static_cast<size_t>(i) * 12;
    uint32_t rc = 0;
    switch (e.type) {
      case QOSEA_BULK_DESTMAP_CREATE: {
        dpa_qosea_destmap_entry dm{e.ifh, e.aggr_intf, e.ifh, 0, 0};
        // Output is written straight into the slot after the code, where the client finds it just
        // as in a destination map create batch.
        rc = dpa_qosea_destmap_create(&dm, slot + 4, 0);
        break;
      }
      case QOSEA_BULK_DESTMAP_DELETE: {
        dpa_qosea_destmap_del_entry del{e.ifh, e.aggr_intf, e.spi_id};
        rc = dpa_qosea_destmap_delete(&del);
        break;
      }
      case QOSEA_BULK_LAGPORT_CREATE:
        // This call is handed the whole slot, unlike the create above; the first four bytes are
        // then overwritten with the code after the switch.
        rc = dpa_qosea_lagport_create_update(&e, 1, 0, slot);
        break;
      case QOSEA_BULK_LAGPORT_DELETE:
        rc = dpa_qosea_lagport_delete(&e, 0);
        break;
      case QOSEA_BULK_LAGPORT_DELETE_DESTMAPS:
        rc = dpa_qosea_lagport_delete(&e, 1);
        break;
      default:
        rc = kBadArgument;
        break;
    }
    const int32_t code = static_cast<int32_t>(rc);
    memcpy(slot, &code, 4);
  }
  bulk_done(msg, b, b.n);
  return 0;
}

}  // extern "C"

int dpa_qosea_vether_registered(void) { return g_vether_registered; }

void qosea_client_msg_reset_for_test(void) { g_vether_registered = 0; }
