// The interface-manager layer of the optics client library.
#include "optics_im.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "hostos/cerr/cerr.h"
#include "hostos/common/c_entry.h"
#include "hostos/platform/platform.h"
#include "hostos/optics_pd/optics_pd.h"
#include "optics_driver_req.h"
#include "optics_im_internal.h"
#include "optics_lib_trace.h"

// Keeps the library's connections to the interface manager and carries interface requests, lookups
// and state notifications over them. optics_im_init stores the parameters and opens an event
// connection whose open handler binds an owner and a local connection, registers the notification
// callback and replays the interfaces if a replay is marked. Sends use the owner connection and
// lookups use the local one, so both need a successful open first. When the connection goes down
// or an open fails, the active flag drops and a replay is marked, which the next successful open
// carries out.
event_conn_t *optics_owner_chan_im_event_conn = nullptr;
imc_conn *optics_im_conn_ctx = nullptr;
// Bound separately from the owner connection and used only for name and handle lookups. A down
// event leaves it bound; the next open replaces it.
imc_conn *optics_im_conn_ctx_local = nullptr;
// Filled in by imc_register_callback on each open, then passed with the attribute registration and
// with every send.
uint32_t optics_im_cb_h = 0;
// Gate for the two request entry points: while it is 0 they return EINVAL without encoding or
// sending.
uint32_t is_im_active = 0;

namespace {

using namespace optics_lib;

// The layer's copy of the connection parameters (the event connection's context) and the replay mark.
optics_im_conn_params g_params;
// Set by a failed open, a down or error event, or a restart notification; cleared once
// conn_up_hdlr has replayed.
uint32_t replay_pending = 0;

constexpr uint32_t k_conn_events = EVENT_CONN_EV_DOWN | EVENT_CONN_EV_ERROR;  // 0x6000
constexpr uint32_t k_register_flags = 0x2040;
constexpr uint32_t k_owner_attr = 33;

// Copies instead of casting, because records in a notification may start at unaligned addresses.
// The word is read in host byte order.
uint32_t rd32(const uint8_t *p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Replays at most once per mark. The mark is cleared only after the replay returns, so a caller
// that wants a replay must set replay_pending before calling.
void conn_up_hdlr(int up) {
  if (!up || replay_pending == 0) return;
  im_trace<tp::im_replay>();
  optics_driver_replay_interfaces();
  replay_pending = 0;
}

// The pointer is cleared even when the unbind fails, so the same context is never unbound twice
// and a failure is only traced. Calling it with nothing bound does nothing.
void unbind_owner() {
  if (optics_im_conn_ctx == nullptr) return;
  if (const int rc = imc_control_server_unbind(&optics_im_conn_ctx, 0)) im_trace<tp::im_bind_fail>(rc, 1);
  optics_im_conn_ctx = nullptr;
}

// Common exit for a failed open: drops the active flag, releases the owner connection and marks a
// replay, because the interfaces have to be announced again on the next open that works.
int open_fail() {
  is_im_active = 0;
  unbind_owner();
  replay_pending = 1;
  return -1;
}

// Open handler of the event connection. The order matters: the connection id, the callback and the
// attribute registration all need the owner context, and the attribute registration also needs the
// callback handle. Returns the owner connection's id on success and -1 when a step fails.
int conn_open_hdlr(void *ctx) {
  if (ctx == nullptr) return CERR_POSIX_EINVAL;
  // A connection left bound by an earlier failed attempt is let go first, so every reopen holds one of each.
  unbind_owner();
  if (optics_im_conn_ctx_local != nullptr) {
    imc_control_server_unbind(&optics_im_conn_ctx_local, 0);
    optics_im_conn_ctx_local = nullptr;
  }
  const imc_server_bind_info bind{IMC_SERVER_SELECTOR_OWNER, 0};
  const uint32_t type = platform_is_physical_interfaces_cfged_as_virtual(0) ? IMC_BIND_TYPE_VIRTUAL : IMC_BIND_TYPE_OWNER;
  if (const int rc = imc_control_server_bind(&bind, type, &optics_im_conn_ctx)) {
    im_trace<tp::im_bind_fail>(static_cast<uint32_t>(rc), type);
    optics_im_conn_ctx = nullptr;
    return open_fail();
  }
  int connid = -1;
  if (const int rc = imc_conn_ctx_to_connid(optics_im_conn_ctx, &connid)) {
    im_trace<tp::im_conn_fail>(static_cast<uint32_t>(rc));
    return open_fail();
  }
  const imc_callback_reg reg{g_params.evm, g_params.client_name, optics_im_notification_hdlr, &g_params, {}};
  if (const int rc = imc_register_callback(optics_im_conn_ctx, &reg, k_register_flags, &optics_im_cb_h)) {
    im_trace<tp::im_register_fail>(static_cast<uint32_t>(rc));
    return open_fail();
  }
  if (const int rc = imc_control_server_bind(&bind, IMC_BIND_TYPE_LOCAL, &optics_im_conn_ctx_local)) {
    im_trace<tp::im_bind_fail>(static_cast<uint32_t>(rc), IMC_BIND_TYPE_LOCAL);
    // Unlike open_fail, this exit leaves the owner connection bound; the unbind at the top of the
    // next open releases it.
    optics_im_conn_ctx_local = nullptr;
    is_im_active = 0;
    replay_pending = 1;
    return -1;
  }
  // Raised before the replay, since requests made through the send entry points during it would
  // otherwise be refused.
  is_im_active = 1;
  // Traced before conn_up_hdlr, which clears replay_pending, so the record still shows whether a
  // replay was due.
  im_trace<tp::im_open>(static_cast<uint64_t>(connid), replay_pending);
  conn_up_hdlr(1);
  const imc_attr_reg attr{optics_im_cb_h, {OPTICS_INTF_TYPE_OPTICS, 0xff}, k_owner_attr, 0};
  if (const int rc = imc_attr_register(optics_im_conn_ctx, 1, &attr, 0, nullptr)) {
    im_trace<tp::im_attr_fail>(static_cast<uint32_t>(rc));
    // The replay may already have run and cleared its mark; open_fail sets it again, so the next
    // open repeats the replay.
    return open_fail();
  }
  return connid;
}

// Handles loss of the connection. Dropping the flag stops new requests, and the mark makes the
// next open replay the interfaces. Other events are ignored.
int conn_notify_hdlr(event_conn_t *, uint32_t event, void *) {
  if (event != EVENT_CONN_EV_DOWN && event != EVENT_CONN_EV_ERROR) return 0;
  im_trace<tp::im_down>(event);
  is_im_active = 0;
  replay_pending = 1;
  unbind_owner();
  return 0;
}

// Per-interface arrays of one send, freed together.
struct send_arrays {
  std::vector<int32_t> status;
  std::vector<uint16_t> types;
  std::vector<uint32_t> lengths;
  // Owns malloc'ed buffers, one per interface. Entries not yet encoded stay null, which free
  // accepts, so an early return halfway through encoding leaks nothing.
  std::vector<uint8_t *> data;
  ~send_arrays() {
    for (uint8_t *p : data) std::free(p);
  }
  // Sizes every array for count interfaces; running out of memory ends the entry point with ENOMEM.
  void size_for(uint32_t count, uint16_t intf_type) {
    status.assign(count, 0);
    types.assign(count, intf_type);
    lengths.assign(count, 0);
    // Call size_for once per object: a second assign would overwrite these pointers without
    // freeing their buffers.
    data.assign(count, nullptr);
  }
};

// Measures, allocates and encodes one record; false when the allocation fails or the sizes differ.
template <typename T, typename Enc>
int encode_one(const T &rec, Enc enc, uint8_t *&out, uint32_t &len) {
  // First pass with no buffer, which only yields the encoded size; the second pass below writes
  // into a buffer of exactly that size.
  const uint64_t need = enc(&rec, nullptr, 0, nullptr, nullptr, 0);
  // Lengths are handed on as 32-bit words, so a larger size would be cut by the cast below.
  if (need > UINT32_MAX) return CERR_POSIX_EINVAL;
  // malloc(0) may return null, which would look like running out of memory, so an empty encoding
  // still gets one byte. The buffer is stored in the caller's array at once, so it is freed there
  // even if the second pass fails.
  out = static_cast<uint8_t *>(std::malloc(need == 0 ? 1 : need));
  if (out == nullptr) return CERR_POSIX_ENOMEM;
  const uint64_t got = enc(&rec, out, need, nullptr, nullptr, 0);
  if (got != need) {
    im_trace<tp::im_encode_fail>(need, got);
    return CERR_POSIX_EINVAL;
  }
  len = static_cast<uint32_t>(need);
  return 0;
}

}  // namespace

namespace optics_lib {

bool im_state_walk(const uint8_t *notif, uint32_t len, uint32_t *out, uint32_t cap, uint32_t *found) {
  *found = 0;
  // The count word occupies bytes 12 to 15, so 16 bytes are the least that can be read.
  if (notif == nullptr || len < 16) return false;
  const uint32_t count = rd32(notif + 12);
  // Offsets count from the start of the notification, so the first record's range also covers the
  // type and count words.
  uint32_t off = 0;
  for (uint32_t i = 0; i < count; i++) {
    // Cannot wrap: each accepted record length is at most what remained, so off never passes len.
    const uint32_t remaining = len - off;
    if (remaining < 4) return false;
    const uint32_t rl = rd32(notif + off);
    // The minimum of 52 keeps the reads below, up to byte 51, inside the record and also ensures
    // the walk advances. With len 112 and a first record of 60, 52 bytes remain and a second
    // record of 52 just fits; with len 111 it is rejected.
    if (rl < OPTICS_IM_NOTIF_REC_MIN || rl > remaining) return false;
    const uint8_t *r = notif + off;
    // Byte 48 holds the error word, byte 28 the state and byte 20 the handle. Records with an
    // error or a zero state are skipped without ending the walk.
    if (rd32(r + 48) == 0 && rd32(r + 28) != 0) {
      // Handles already written stay valid when the walk stops here or at a malformed record;
      // found tells how many there are.
      if (*found >= cap) return false;
      out[(*found)++] = rd32(r + 20);
    }
    off += rl;
  }
  return true;
}

}  // namespace optics_lib

extern "C" {

int optics_im_init(const optics_im_conn_params *params) {
  return hostos::c_entry([&]() -> int {
    if (params == nullptr || params->evm == nullptr) return CERR_POSIX_EINVAL;
    // Kept in a copy with static lifetime because every later reopen reads the event manager and
    // client name again, long after this call has returned.
    g_params.evm = params->evm;
    std::memcpy(g_params.client_name, params->client_name, sizeof g_params.client_name);
    // A name that fills the whole array is cut by one character so that it is always terminated.
    g_params.client_name[sizeof g_params.client_name - 1] = '\0';
    // A fresh start has nothing to replay; only a failed open or a later loss sets the mark.
    replay_pending = 0;
    if (const int rc = optics_ltrace_init(OPTICS_LTRACE_SET_IM)) return rc;
    // A connection of an earlier start (before a fail-over) is replaced.
    if (optics_owner_chan_im_event_conn != nullptr) {
      event_conn_destroy(optics_owner_chan_im_event_conn);
      optics_owner_chan_im_event_conn = nullptr;
    }
    // The last word of the failure traces, 1 to 3, tells which step failed: create, notify or
    // open.
    if (const int rc = event_conn_create(&optics_owner_chan_im_event_conn, g_params.evm, conn_open_hdlr, &g_params, 6)) {
      im_trace<tp::im_conn_fail>(static_cast<uint32_t>(rc), 1);
      optics_owner_chan_im_event_conn = nullptr;
      return rc;
    }
    // Registered before the open, so that a down or error event has its handler from the start.
    if (const int rc = event_conn_notify(optics_owner_chan_im_event_conn, k_conn_events, conn_notify_hdlr)) {
      im_trace<tp::im_conn_fail>(static_cast<uint32_t>(rc), 2);
      event_conn_destroy(optics_owner_chan_im_event_conn);
      optics_owner_chan_im_event_conn = nullptr;
      return rc;
    }
    const int rc = event_conn_open(optics_owner_chan_im_event_conn);
    // A pending open counts as success. On a real failure the connection is destroyed and the
    // pointer cleared, so a later init does not destroy it again.
    if (rc != 0 && static_cast<uint32_t>(rc) != EVENT_CONN_OPEN_PENDING) {
      im_trace<tp::im_conn_fail>(static_cast<uint32_t>(rc), 3);
      event_conn_destroy(optics_owner_chan_im_event_conn);
      optics_owner_chan_im_event_conn = nullptr;
      return rc;
    }
    im_trace<tp::im_init>(static_cast<uint32_t>(rc));
    return 0;
  });
}

int optics_im_uninit(void) {
  return hostos::c_entry([&]() -> int {
    if (optics_im_conn_ctx != nullptr) {
      // Must come before the unbind, since it needs the owner context. A failure is traced and the
      // teardown goes on.
      if (const int rc = imc_unregister_callback(optics_im_conn_ctx, optics_im_cb_h, 0))
        im_trace<tp::im_uninit_fail>(static_cast<uint32_t>(rc), 1);
    }
    unbind_owner();
    is_im_active = 0;
    return 0;
  });
}

// Sends one request for count named interfaces. Only create, and delete with a non-zero
// total_size, read envelopes, as an array of the matching record type; any other request goes out
// without per-interface data. If one record fails to encode, nothing is sent.
int optics_im_req_by_name(char **names, uint32_t intf_type, void *envelopes, size_t total_size, uint32_t attr,
                          void *ctx, uint32_t count, optics_im_complete_resp_cb cb) {
  return hostos::c_entry([&]() -> int {
    if (is_im_active == 0) return CERR_POSIX_EINVAL;
    if (names == nullptr) return CERR_POSIX_EINVAL;
    send_arrays a;
    a.size_for(count, static_cast<uint16_t>(intf_type));
    const bool create = attr == OPTICS_IM_ATTR_CREATE;
    const bool del = attr == OPTICS_IM_ATTR_DELETE && total_size != 0;
    if ((create || del) && envelopes == nullptr && count != 0) return CERR_POSIX_EINVAL;
    for (uint32_t i = 0; i < count && (create || del); i++) {
      int rc;
      if (create)
        rc = encode_one(static_cast<vexl_icpe_ext_intf_create_data *>(envelopes)[i],
                        vexl_icpe_ext_intf_create_data_encode_ext, a.data[i], a.lengths[i]);
      else
        rc = encode_one(static_cast<vexl_icpe_ext_intf_delete_data *>(envelopes)[i],
                        vexl_icpe_ext_intf_delete_data_encode_ext, a.data[i], a.lengths[i]);
      if (rc != 0) return rc;
    }
    imca_send_info info{};
    info.cb_handle = optics_im_cb_h;
    info.attr = attr;
    // Without a callback from the caller, replies go to the handler that only traces them.
    info.reply_handler = cb != nullptr ? cb : optics_im_default_resp_cb;
    info.reply_ctx = ctx;
    info.names = names;
    info.intf_types = a.types.data();
    if (create || del) info.per_intf_data = imca_per_intf_data{a.lengths.data(), a.data.data()};
    info.status = a.status.data();
    const int rc = imca_owner_chan_send_by_name_nb(optics_im_conn_ctx, count, &info);
    if (rc != 0) im_trace<tp::im_send_fail>(static_cast<uint32_t>(rc), attr, count);
    return rc;
  });
}

// Like the by-name request, but addressed by handle and with an update record encoded for every
// interface whatever attr is. The unnamed parameters are ignored.
int optics_im_update_req_by_ifhandle(uint32_t *ifhandles, uint32_t, vexl_icpe_ext_intf_update_nfn_data *records,
                                     size_t, uint32_t attr, void *ctx, uint32_t count, optics_im_complete_resp_cb cb) {
  return hostos::c_entry([&]() -> int {
    if (is_im_active == 0) return CERR_POSIX_EINVAL;
    if (ifhandles == nullptr || (records == nullptr && count != 0)) return CERR_POSIX_EINVAL;
    send_arrays a;
    a.size_for(count, 0);
    for (uint32_t i = 0; i < count; i++)
      if (const int rc = encode_one(records[i], vexl_icpe_ext_intf_update_nfn_data_encode_ext, a.data[i], a.lengths[i]))
        return rc;
    imca_send_info info{};
    info.cb_handle = optics_im_cb_h;
    info.attr = attr;
    info.reply_handler = cb != nullptr ? cb : optics_im_default_resp_cb;
    info.reply_ctx = ctx;
    info.ifhandles = ifhandles;
    info.per_intf_data = imca_per_intf_data{a.lengths.data(), a.data.data()};
    info.status = a.status.data();
    const int rc = imca_owner_chan_send_nb(optics_im_conn_ctx, count, &info);
    if (rc != 0) im_trace<tp::im_send_fail>(static_cast<uint32_t>(rc), attr, count);
    return rc;
  });
}

int optics_im_server_resync_op(uint32_t op) {
  return hostos::c_entry([&]() -> int {
    imca_send_info info{};
    info.cb_handle = optics_im_cb_h;
    info.op = op;
    info.reply_handler = optics_im_default_resp_cb;
    const int rc = imca_owner_chan_send_nb(optics_im_conn_ctx, 0, &info);
    if (rc != 0) im_trace<tp::im_send_fail>(static_cast<uint32_t>(rc), 0, op);
    return rc;
  });
}

void optics_im_default_resp_cb(imca_reply_info_type *reply, void *ctx) {
  hostos::c_entry([&] {
    if (ctx == nullptr || reply == nullptr) return;
    if (reply->kind == IMCA_REPLY_KIND_SEND || reply->kind == IMCA_REPLY_KIND_RESYNC)
      im_trace<tp::im_reply>(reply->kind, reply->count, static_cast<uint32_t>(reply->error));
  });
}

// Returns 0 for malformed notifications as well; they are only traced. Six bytes are needed
// because the 16-bit type sits at byte 4.
int optics_im_notification_hdlr(void *, const uint8_t *notif, uint32_t len) {
  return hostos::c_entry([&]() -> int {
    if (notif == nullptr || len < 6) {
      im_trace<tp::im_notif_bad>(len);
      return 0;
    }
    uint16_t type;
    std::memcpy(&type, notif + 4, sizeof type);
    im_trace<tp::im_notif>(type, len);
    if (type == OPTICS_IM_NOTIF_STATE) {
      if (len < 16) {
        im_trace<tp::im_notif_bad>(len, type);
        return 0;
      }
      // No more records than the notification can hold, whatever its count says.
      const uint32_t count = rd32(notif + 12);
      // Bounds the allocation by the real length: a count of 1000 in 104 bytes gives room for 104
      // / 52 = 2 handles. As no accepted record is shorter than 52 bytes, the walk cannot find
      // more than this.
      const uint32_t cap = std::min(count, len / OPTICS_IM_NOTIF_REC_MIN);
      if (cap == 0) return 0;
      std::unique_ptr<uint32_t[], decltype(&std::free)> handles(
          static_cast<uint32_t *>(std::calloc(cap, sizeof(uint32_t))), &std::free);
      if (!handles) return 0;
      uint32_t found = 0;
      if (!im_state_walk(notif, len, handles.get(), cap, &found)) im_trace<tp::im_notif_bad>(len, count, found);
      // Handles found before a malformed record are still delivered, even though the walk reported
      // failure.
      if (found > 0) optics_driver_controller_state_update(handles.get(), found);
    } else if (type == OPTICS_IM_NOTIF_RESTART) {
      // conn_up_hdlr does nothing without the mark, so setting it first forces an immediate replay
      // on the existing connection.
      replay_pending = 1;
      conn_up_hdlr(1);
    }
    return 0;
  });
}

int optics_interface_find(char (*names)[OPTICS_IFNAME_SIZE], uint8_t *results, uint32_t count) {
  return hostos::c_entry([&]() -> int {
    if (count == 0) return 0;
    if (names == nullptr || results == nullptr) return CERR_POSIX_EINVAL;
    // Cleared before the lookup, so a failed call leaves every interface reported as not found.
    std::memset(results, 0, count);
    std::vector<const char *> ptrs(count);
    std::vector<int32_t> errors(count);
    std::vector<uint32_t> handles(count);
    for (uint32_t i = 0; i < count; i++) ptrs[i] = names[i];
    if (const int rc = imc_interface_find(optics_im_conn_ctx_local, count, ptrs.data(), errors.data(), handles.data())) {
      im_trace<tp::im_find_fail>(static_cast<uint32_t>(rc), count);
      return rc;
    }
    for (uint32_t i = 0; i < count; i++) {
      // An interface counts as found only with no error and a non-zero handle. Missing ones do not
      // change the return value, so callers must read results.
      results[i] = errors[i] == 0 && handles[i] != 0;
      if (!results[i]) im_trace<tp::im_find_fail>(static_cast<uint32_t>(errors[i]), i);
    }
    return 0;
  });
}

// The caller's buffer must hold OPTICS_IFNAME_SIZE bytes; the array size in the parameter is not
// enforced by the language.
int optics_get_ifname(uint32_t ifh, char name[OPTICS_IFNAME_SIZE]) {
  return hostos::c_entry([&]() -> int {
    const int rc = imc_s_interface_name(optics_im_conn_ctx_local, ifh, 0, name);
    if (rc != 0) im_trace<tp::im_ifname_fail>(static_cast<uint32_t>(rc), ifh);
    return rc;
  });
}

int optics_im_is_initialized(void) { return 1; }

// Returns 1 only if every interface of every entry is found, and records each answer in the
// entries. An empty request counts as verified; bad arguments, lack of memory or a failed lookup
// give 0 and leave the entries' flags untouched.
int optics_verify_if_in_im(optics_driver_intf_attr_type *entries, uint32_t count) {
  return hostos::c_entry([&]() -> int {
    if (count == 0) return 1;
    if (entries == nullptr) return 0;
    uint64_t total = 0;
    for (uint32_t i = 0; i < count; i++) total += entry_intf_count(entries[i]);
    if (total == 0) return 1;
    std::unique_ptr<char[][OPTICS_IFNAME_SIZE], decltype(&std::free)> names(
        static_cast<char(*)[OPTICS_IFNAME_SIZE]>(std::calloc(total, OPTICS_IFNAME_SIZE)), &std::free);
    std::unique_ptr<uint8_t[], decltype(&std::free)> found(static_cast<uint8_t *>(std::calloc(total, 1)), &std::free);
    if (!names || !found) return 0;
    size_t k = 0;
    for (uint32_t i = 0; i < count; i++) {
      // Named as the create path names them: the platform may move the interface to another slot or instance.
      // The caller's entry is left as it is.
      optics_driver_intf_attr_type e = entries[i];
      optics_driver_pd_overwrite_slot_inst(static_cast<uint32_t>(e.speed), &e.slot, &e.instance);
      if (is_lane_breakout(e))
        for (int j = 0; j < e.subport_count; j++) format_ifname(names[k++], "Optics", e, j);
      else
        format_ifname(names[k++], "Optics", e, -1);
    }
    if (optics_interface_find(names.get(), found.get(), static_cast<uint32_t>(total)) != 0) return 0;
    int all = 1;
    // Results are matched to entries by position alone, so this loop must visit them exactly as
    // the naming loop did. A breakout entry with four subports followed by a plain one uses
    // results 0 to 3, then 4.
    k = 0;
    for (uint32_t i = 0; i < count; i++) {
      optics_driver_intf_attr_type &e = entries[i];
      if (is_lane_breakout(e)) {
        for (int j = 0; j < e.subport_count; j++, k++) {
          // The per-subport array is optional; without it the result still counts towards the
          // return value.
          if (e.subif_in_im_array != nullptr) e.subif_in_im_array[j] = found[k];
          all &= found[k];
        }
      } else {
        e.in_im = found[k];
        all &= found[k++];
      }
    }
    return all;
  });
}

}  // extern "C"
