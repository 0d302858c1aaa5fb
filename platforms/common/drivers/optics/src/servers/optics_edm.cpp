// Operational data providers: registration with the database, the data trees, and the item handlers that
// answer show commands from the ports' platform operations and hardware status.
#include "optics_servers.h"

#include <pthread.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hostos/cerr/cerr.h"
#include "hostos/im/im.h"
#include "hostos/msg/msg.h"
#include "hostos/platform/platform.h"
#include "hostos/rundir/rundir.h"
#include "optics_coh_records.h"
#include "optics_coherent.h"
#include "optics_hw_status_alarms.h"

namespace {

constexpr uint32_t kConnFlags = 2;
constexpr uint32_t kImBindType = 4;
constexpr uint32_t kListFilter = 0xffff;
constexpr uint32_t kListFlags = 0x300;
constexpr uint32_t kFullName = 1;

// One database binding with the provider registration made on it.
struct binding {
  // Null means not bound: drop and the connection callbacks test this pointer to decide whether
  // there is anything to release.
  sysdb_binding_t *bind = nullptr;
  // Written by register_on and handed back to sysdb_edm_unregister; meaningful only while
  // registered is true.
  uint32_t reg = 0;
  bool registered = false;
};

// A provider's process-wide state; the client library's presence, once found, is kept until it unregisters.
struct provider {
  // Created by the provider's init. Unregistering leaves it in place, and the next init destroys
  // it before creating another.
  event_conn_t *conn = nullptr;
  // The PHY provider uses both bindings, one per database path; the internal-show provider uses
  // main alone and its bo stays empty.
  binding main, bo;
  bool lib_seen = false;
};

provider g_phy;
provider g_internal;

// Only a positive answer is cached. While the library is not found, each call builds the path and
// probes the file again, so a library that appears later is picked up without a restart.
bool lib_present(provider &p) {
  if (p.lib_seen) return true;
  char path[4096];
  if (hostos_path(SYSDB_CLIENT_LIB_PATH, path, sizeof path) != 0) return false;
  p.lib_seen = access(path, R_OK) == 0;
  return p.lib_seen;
}

// Fills b.bind only; the registration fields are set afterwards by register_on. Both bind and
// unbind first check for the client library, so its absence comes back as an error code instead of
// a call into it.
int bind(provider &p, binding &b, const char *path, uint32_t flags) {
  if (!lib_present(p)) return static_cast<int>(CERR_SYSDB_LIB_NOT_PRESENT);
  return _sysdb_bind(&b.bind, path, flags);
}

// On success the whole binding is reset, which clears the registration id and flag together with
// the pointer. On failure it is left as it was, so the caller still holds what it needs to try
// again.
int unbind(provider &p, binding &b) {
  if (!lib_present(p)) return static_cast<int>(CERR_SYSDB_LIB_NOT_PRESENT);
  const int rc = _sysdb_unbind(b.bind);
  if (rc == 0) b = binding{};
  return rc;
}

// One table serves both PHY bindings, so a request arriving on either path is answered from the
// same data tree.
const sysdb_edm_handlers_t kPhyHandlers = {nullptr, optics_phy_edm_get, {}, optics_phy_edm_list,
                                           optics_phy_edm_datalist};
const sysdb_edm_handlers_t kInternalHandlers = {nullptr, optics_internal_show_edm_get, {},
                                                optics_internal_show_edm_list, optics_internal_show_edm_datalist};

// The flag records the outcome for drop: a binding whose registration failed is later unbound
// without an unregister call for an id that was never granted.
int register_on(binding &b, const sysdb_edm_handlers_t &h, void *evm, uint32_t flags) {
  const int rc = sysdb_register_edm(b.bind, "", &h, evm, 0, 0, 0, flags, &b.reg);
  b.registered = rc == 0;
  return rc;
}

// Texts of one binding's unregistration.
struct unreg_texts {
  // The first text is printed as a plain string. The other two are used as format strings and must
  // hold exactly one %d, which receives the return code.
  const char *none, *unregister, *unbind;
};

// Unregisters and unbinds one binding; the binding stays as it was when either fails.
int drop(provider &p, binding &b, const unreg_texts &t) {
  // An empty binding counts as success, so unregistering may be repeated and may follow a callback
  // that failed before it had bound anything.
  if (b.bind == nullptr) {
    OPTICS_TRACE("%s", t.none);
    return 0;
  }
  // A registration that never succeeded has nothing to undo; its binding still goes.
  if (b.registered) {
    if (const int rc = sysdb_edm_unregister(b.bind, b.reg)) {
      OPTICS_TRACE_ERROR(t.unregister, rc);
      return rc;
    }
    // Cleared before the unbind is tried: if that fails, a second call goes straight to the unbind
    // and does not unregister the same id twice.
    b.registered = false;
  }
  if (const int rc = unbind(p, b)) {
    OPTICS_TRACE_ERROR(t.unbind, rc);
    return rc;
  }
  return 0;
}

// Shared by the main bindings of both providers, so these trace lines alone do not tell which of
// the two was being released.
const unreg_texts kMainTexts{"edm_connid is NULL\n", "edm unregister failed, rc:%d\n", "sysdb unbind failed, rc:%d\n"};
const unreg_texts kBoTexts{"auto bo edm_connid is NULL\n", "auto bo edm unregister failed, rc:%d\n",
                           "auto bo sysdb unbind failed, rc:%d\n"};

// ---- Data trees ----

constexpr int32_t kNone = SYSDB_EDM_NONE;

// Tree nodes point to each other by array index: child is the next path element, sibling an
// alternative at the same level, term an index into the matching term table, and kNone ends a
// chain. For "intf-stats"/name/"clear_stats" the walk is node 2, its child 3, its child 4, whose
// term 2 is the third entry of kPhyTerms. Inserting a node or a term shifts the indexes after it,
// so the numbers in the tables must be changed with it.
constexpr sysdb_edm_parse_t lit(const char *name, int32_t child, int32_t sibling, int32_t term, uint32_t sep) {
  return {name, 0, SYSDB_EDM_KIND_LITERAL, child, sibling, term, 0, sep, {}};
}
// Matches an interface name instead of fixed text, hence the null name. It takes no sibling
// argument, so a key node is the sole choice at its level.
constexpr sysdb_edm_parse_t ifname_key(int32_t child, int32_t term, uint32_t sep) {
  return {nullptr, 0, SYSDB_EDM_KIND_IFNAME, child, kNone, term, 0, sep, {}};
}

// "im-intf-list"/key; "intf-stats"/name and "intf-stats"/name/"clear_stats"; "breakout-info"/name.
const sysdb_edm_parse_t kPhyParse[] = {
    lit("im-intf-list", 1, 2, kNone, SYSDB_EDM_SEP_ELEM),         // 0
    ifname_key(kNone, 0, SYSDB_EDM_SEP_NONE),                      // 1
    lit("intf-stats", 3, 5, kNone, SYSDB_EDM_SEP_ELEM),           // 2
    ifname_key(4, 1, SYSDB_EDM_SEP_ELEM),                          // 3
    lit("clear_stats", kNone, kNone, 2, SYSDB_EDM_SEP_NONE),      // 4
    lit("breakout-info", 6, kNone, kNone, SYSDB_EDM_SEP_ELEM),    // 5
    ifname_key(kNone, 3, SYSDB_EDM_SEP_NONE),                      // 6
};

// The two helpers differ in the slot they fill: the second member for an item that is read, the
// fourth for one that lists its children.
constexpr sysdb_edm_term_t get_term(sysdb_edm_term_fn fn) { return {{}, fn, {}, nullptr, nullptr}; }
constexpr sysdb_edm_term_t list_term(sysdb_edm_term_fn fn) { return {{}, nullptr, {}, fn, nullptr}; }

// The order is part of the data: entries 0 to 3 are what the term numbers in kPhyParse refer to.
const sysdb_edm_term_t kPhyTerms[] = {
    list_term(optics_edm_im_intf_list),
    get_term(optics_edm_rmon_stats_get),
    get_term(optics_edm_rmon_stats_clear),
    get_term(optics_edm_breakout_info),
};

// "intf-internal"/name.
const sysdb_edm_parse_t kInternalParse[] = {
    lit("intf-internal", 1, kNone, kNone, SYSDB_EDM_SEP_ELEM),
    ifname_key(kNone, 0, SYSDB_EDM_SEP_NONE),
};
// Index 0 is the term named by the key node of kInternalParse.
const sysdb_edm_term_t kInternalTerms[] = {get_term(optics_edm_internal_info)};

// ---- Show-data records ----

constexpr uint32_t kBagGroup = 1;       // this manager's one group of show-data records
constexpr uint32_t kBagGroupFlag = 1;
constexpr const char *kBagLibrary = "/pkg/lib/bag_descriptors/libopticsmgr_edm_bag.so";

// The offsets stand in the same order as the fields in the descriptor's format text further down.
// A field added or moved in one place needs the same change in the other.
const uint64_t kBreakoutOffsets[] = {offsetof(optics_driver_ztp_auto_breakout_info_t, is_port_mode_cfg_valid),
                                     offsetof(optics_driver_ztp_auto_breakout_info_t, breakout_type)};
const bag_layout_t kBreakoutLayout = {0, sizeof(optics_driver_ztp_auto_breakout_info_t), kBreakoutOffsets};

// Same rule as for the breakout record: six offsets in the order of the six fields in the text of
// information_counters_t_bag.
const uint64_t kCountersOffsets[] = {
    offsetof(information_counters_t, AcquisitionCounter), offsetof(information_counters_t, FddCounter),
    offsetof(information_counters_t, FedCounter),         offsetof(information_counters_t, HostBerCounter),
    offsetof(information_counters_t, HostFercCounter),    offsetof(information_counters_t, ValidIntfCounter)};
const bag_layout_t kCountersLayout = {0, sizeof(information_counters_t), kCountersOffsets};

// ---- Item helpers ----

// The port an interface name names, checked against the driver context's cards and controllers.
struct port_ref {
  // A name parser fills these five. find_port reads slot, inst and port to do its lookup; the
  // sub-port is not checked there and is passed on as parsed.
  uint32_t slot = 0, inst = 0, port = 0, sub = 0, sub_present = 0;
  // This pointer and the next stay null until find_port returns 0, so they may be used only after
  // that.
  optics_card_ctx *card = nullptr;
  optics_ctx *p = nullptr;
};

// Texts of one handler's lookups.
struct lookup_texts {
  // no_ctx is printed as it stands. no_slot is a format taking the slot and the port; no_port
  // takes six values, from the card index to the requested port, and may be null, in which case
  // no_slot is used for a port miss too.
  const char *no_ctx, *no_slot, *no_port;
};

// The controllers a card has are those of its order list (start-up's, then inserted boards).
bool card_has_controller(const optics_card_ctx &card, uint32_t inst) {
  // The stored count is capped so that the walk covers at most OPTICS_MAX_CTRL entries whatever it
  // holds.
  const uint32_t n = card.num_controllers < OPTICS_MAX_CTRL ? card.num_controllers : OPTICS_MAX_CTRL;
  // A match alone is not enough: the number found is used next as an index into card.controller,
  // so it must also lie below OPTICS_MAX_CTRL.
  for (uint32_t i = 0; i < n; ++i)
    if (card.ctrl_order[i] == inst) return inst < OPTICS_MAX_CTRL;
  return false;
}

// Narrows down in four steps: driver context, card by slot, controller by instance, port by range.
// A controller the card lacks gives OPTICS_EDM_NO_DATA, the other misses OPTICS_EDM_BAD_REQUEST.
// Every error return leaves r.card and r.p null, since they are set together at the end.
int find_port(port_ref &r, const lookup_texts &t) {
  optics_driver_ctx *ctx = optics_get_driver_ctx();
  if (ctx == nullptr) {
    OPTICS_TRACE_ERROR("%s", t.no_ctx);
    return static_cast<int>(OPTICS_EDM_BAD_REQUEST);
  }
  // The slot number is a value stored in the card, not its array position, so the cards are
  // searched. Entries not marked present are passed over even if their slot field matches.
  int ii = -1;
  for (int i = 0; i < OPTICS_MAX_CARDS; ++i)
    if (ctx->card[i].present && ctx->card[i].slot == r.slot) {
      ii = i;
      break;
    }
  if (ii < 0) {
    OPTICS_TRACE_ERROR(t.no_slot, r.slot, r.port);
    return static_cast<int>(OPTICS_EDM_BAD_REQUEST);
  }
  optics_card_ctx &card = ctx->card[ii];
  // The instance comes from an operator's key: a controller the card does not have holds no data, and is never
  // indexed.
  if (!card_has_controller(card, r.inst)) {
    OPTICS_TRACE_ERROR("Instance %u is not a controller of slot %u\n", r.inst, r.slot);
    return static_cast<int>(OPTICS_EDM_NO_DATA);
  }
  Optics_Ctrl_ctx &ctrl = card.controller[r.inst];
  // The range is half open: with start_port 4 and num_ports 4, ports 4 to 7 pass and 8 is refused.
  // The last test is separate because the range comes from stored values, while the array below is
  // bounded by OPTICS_MAX_PORTS.
  if (r.port < ctrl.start_port || r.port >= static_cast<uint32_t>(ctrl.start_port) + ctrl.num_ports ||
      r.port >= OPTICS_MAX_PORTS) {
    if (t.no_port != nullptr)
      OPTICS_TRACE_ERROR(t.no_port, ii, card.slot, ctrl.start_port, ctrl.num_ports, r.slot, r.port);
    else
      OPTICS_TRACE_ERROR(t.no_slot, r.slot, r.port);
    return static_cast<int>(OPTICS_EDM_BAD_REQUEST);
  }
  r.card = &card;
  // Indexed by the port number itself, not by its distance from start_port; port 5 of a controller
  // starting at 4 is entry 5.
  r.p = &ctrl.optics[r.port];
  return 0;
}

// Bit 0 of absent belongs to the first key. The pointer returned is the request's own key, not a
// copy, so it must not be used after the request is gone. Null covers a missing request, no keys
// and an absent first key alike.
const char *key_name(const sysdb_edm_parsed_t *req) {
  if (req == nullptr || req->num_keys == 0 || (req->absent & 1u) != 0) return nullptr;
  return static_cast<const char *>(req->keys[0]);
}

// Works on the text of the name alone, without asking the interface manager; internal_name_to_port
// is the counterpart that does ask it.
int parse_key(const sysdb_edm_parsed_t *req, port_ref &r) {
  const char *name = key_name(req);
  if (name == nullptr) return CERR_POSIX_EINVAL;
  return optics_edm_ifname_to_port(name, &r.slot, &r.inst, &r.port, &r.sub, &r.sub_present);
}

// Meant for a nonzero code only: 0 would also come out as OPTICS_EDM_BAD_REQUEST, so callers test
// for success first. An unsupported operation becomes "no data", any other failure a bad request.
int pd_code(int rc) {
  return static_cast<int>(rc == CERR_POSIX_EOPNOTSUPP ? OPTICS_EDM_NO_DATA : OPTICS_EDM_BAD_REQUEST);
}

// Reads an unsigned decimal number at *p (which must start with a digit); false on overflow.
bool read_number(const char *&p, uint32_t *out) {
  // Held in 64 bits so that the overflow can be seen after the fact: before each step v is at most
  // UINT32_MAX, so v * 10 + 9 still fits. 4294967295 is accepted, and 4294967296 is refused at its
  // last digit.
  uint64_t v = 0;
  if (*p < '0' || *p > '9') return false;
  while (*p >= '0' && *p <= '9') {
    v = v * 10 + static_cast<uint64_t>(*p++ - '0');
    if (v > UINT32_MAX) return false;
  }
  *out = static_cast<uint32_t>(v);
  return true;
}

// Steps over everything that is not a digit, underscores included, and fails when the text ends
// first. On success p stands on a digit, which is what read_number requires.
bool skip_to_digit(const char *&p) {
  while (*p != '\0' && (*p < '0' || *p > '9')) ++p;
  return *p != '\0';
}

// x 10^15 in double precision into an unsigned 64-bit value; out-of-range values saturate instead of being
// undefined (NaN and negatives give 0).
uint64_t scaled_counter(float v) {
  // Widened to double before the multiplication, so the product is not rounded to float precision:
  // 0.5 gives 500000000000000.
  const double d = static_cast<double>(v) * 1e15;
  // Written as a negation on purpose: every comparison with NaN is false, so NaN takes this
  // return, which a plain d <= 0.0 would let through to the cast.
  if (!(d > 0.0)) return 0;
  // The constant is 2^64, the first value that does not fit. UINT64_MAX itself has no exact
  // double, so it cannot serve as the limit. An input of 20000 gives 2e19 and saturates here.
  if (d >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<uint64_t>(d);
}

// Compares prefixes without regard to case, so names such as "MgmtEth0" and "NULL0" are both left
// out of the interface list.
bool skipped_name(const char *name) {
  return strncasecmp(name, "Unknown", 7) == 0 || strncasecmp(name, "Mgmt", 4) == 0 ||
         strncasecmp(name, "Null", 4) == 0;
}

// Interface handles from the interface manager's control server; the list is freed by the caller.
int im_interfaces(imc_intf_list **list) {
  imc_conn *conn = nullptr;
  const imc_server_bind_info info{IMC_SERVER_SELECTOR_OWNER, 0};
  int rc = imc_control_server_bind(&info, kImBindType, &conn);
  if (rc != 0) {
    OPTICS_TRACE_ERROR("imc_control_server_bind failed, err : %d\n", rc);
    return rc;
  }
  rc = imc_interface_list_all(conn, kListFilter, kListFlags, list);
  // The count is read only on success. The connection is released on both outcomes, and the caller
  // goes on using the list after that.
  if (rc != 0)
    OPTICS_TRACE_ERROR("imc_interface_list_all returned error, imc_rc : %d\n", rc);
  else
    OPTICS_TRACE("imc_interface_list_all returned %d interfaces\n", (*list)->count);
  (void)imc_control_server_unbind(&conn, 0);
  return rc;
}

// The reply is touched only when encoding succeeded, so after a failure it is as the caller passed
// it. The encoded buffer is handed over through the reply and is not freed here.
int encode_into(sysdb_edm_reply_t *reply, const void *record, const bag_desc_t *desc) {
  void *buf = nullptr;
  uint32_t len = 0;
  const int rc = bag_encode(&buf, &len, record, desc);
  if (rc == 0) {
    reply->kind = SYSDB_EDM_VALUE_BAG;
    reply->buffer = buf;
    reply->length = len;
  }
  return rc;
}

// The rack, slot, instance, port and sub-port of a name through the interface manager's parser.
int internal_name_to_port(const char *name, port_ref &r) {
  imc_conn *conn = nullptr;
  const imc_server_bind_info info{IMC_SERVER_SELECTOR_OWNER, 0};
  int rc = imc_control_server_bind(&info, kImBindType, &conn);
  if (rc != 0) {
    OPTICS_TRACE_ERROR("IM BIND ERROR %d\n", rc);
    return rc;
  }
  imc_ifname_parsed parsed{};
  // A missing name is turned into an error code here, after the bind, so that it shares the parse
  // failure's path and the connection is released.
  rc = name == nullptr ? CERR_POSIX_EINVAL : imc_ifname_parse(name, 0, &parsed);
  if (rc != 0) {
    (void)imc_control_server_unbind(&conn, 0);
    OPTICS_TRACE_ERROR("IFNAME parse ERROR %d\n", rc);
    return rc;
  }
  // A component of -1 was not present in the name. The sub-port is left out of the test because a
  // physical port may lack one. The code returned here is what pd_code later maps to
  // OPTICS_EDM_NO_DATA.
  if (parsed.rack == -1 || parsed.slot == -1 || parsed.instance == -1 || parsed.port == -1) {
    (void)imc_control_server_unbind(&conn, 0);
    OPTICS_TRACE("IF is virtual\n");
    return CERR_POSIX_EOPNOTSUPP;
  }
  // Needed as an output by the extraction call, but not used afterwards: ports are looked up by
  // slot, instance and port.
  uint32_t rack = 0;
  rc = nodeid_extract_slot_fields(static_cast<uint32_t>(parsed.rack), static_cast<uint32_t>(parsed.slot), &rack,
                                  &r.slot);
  if (rc != 0) {
    (void)imc_control_server_unbind(&conn, 0);
    OPTICS_TRACE_ERROR("Error in slot extraction rc: %d\n", rc);
    return rc;
  }
  rc = nodeid_extract_inst_fields(static_cast<uint32_t>(parsed.instance), &r.inst);
  (void)imc_control_server_unbind(&conn, 0);
  // The connection has already been released above for both outcomes, so this return needs no
  // unbind of its own.
  if (rc != 0) {
    OPTICS_TRACE_ERROR("Nodeid extract failed, rc:%d\n", rc);
    return rc;
  }
  r.port = static_cast<uint32_t>(parsed.port);
  // A sub value of 0 may mean sub-port 0 or none at all; sub_present tells the two apart.
  r.sub_present = parsed.subport >= 0 ? 1 : 0;
  r.sub = parsed.subport >= 0 ? static_cast<uint32_t>(parsed.subport) : 0;
  return 0;
}

// Fills the counters record from the port's hardware status; the acquisition count goes to *acq.
void fill_counters(optics_ctx &p, const port_ref &r, information_counters_t &rec, uint32_t *acq) {
  // A port without a restart record is treated as having client mode 0.
  const uint32_t mode = p.restart_rec != nullptr ? p.restart_rec->coh.traffic.client_mode : 0;
  // The number of client interfaces the trunk carries: a trunk rate four times the client rate
  // gives 4. This needs no hardware status, so it is filled in even when there is none.
  rec.ValidIntfCounter = optics_coh_trunk_rate_get(mode) / optics_coh_client_rate_get(mode);
  // The lock covers fetching the status pointer as well as reading through it. Everything needed
  // later is copied into rec and *acq before the unlock, and the traces below use those copies.
  pthread_mutex_lock(&p.hw_status_lock);
  const optics_hw_status *hs = p.hw_status;
  const auto *st = hs != nullptr ? reinterpret_cast<const optics_hw_status_alarms *>(hs->status) : nullptr;
  // The field is optional: it points at the copied count when the status marks the count valid and
  // otherwise keeps the null the caller set. It points at the copy, not into the status, because
  // the record is encoded after the lock is released.
  if (st != nullptr && st->acquisition_cnt_valid) {
    *acq = st->acquisition_cnt;
    rec.AcquisitionCounter = acq;
  }
  // Without a hardware status the loop does not run, and the lane values stay at the zeros of the
  // caller's fresh record.
  for (uint32_t l = 0; hs != nullptr && l < OPTICS_EDM_HOST_LANES; ++l) {
    rec.FddCounter[l] = hs->host_fdd_counter[l];
    rec.FedCounter[l] = hs->host_fed_counter[l];
    // The two rates are floating-point while the record holds unsigned integers, so they are
    // stored multiplied by 10^15.
    rec.HostBerCounter[l] = scaled_counter(st->host_pm[l].ber_cur);
    rec.HostFercCounter[l] = scaled_counter(st->host_pm[l].ferc_cur);
  }
  pthread_mutex_unlock(&p.hw_status_lock);
  // In this trace 0xffffffff stands for a missing acquisition count, so that it is not mistaken
  // for a count of 0.
  OPTICS_TRACE("Controller %d Port %d subport %d acquisition_cnt: %u lanes_enabled: %u\n", r.inst, r.port, r.sub,
               rec.AcquisitionCounter != nullptr ? *acq : 0xffffffffu, rec.ValidIntfCounter);
  for (uint32_t l = 0; l < OPTICS_EDM_HOST_LANES; ++l)
    OPTICS_TRACE("Controller %d Port %d subport %d lane: %u fdd_counter: %lu fed_counter: %lu host_ber_cnt: %lu "
                 "host_ferc_cnt: %lu \n",
                 r.inst, r.port, r.sub, l, static_cast<unsigned long>(rec.FddCounter[l]),
                 static_cast<unsigned long>(rec.FedCounter[l]), static_cast<unsigned long>(rec.HostBerCounter[l]),
                 static_cast<unsigned long>(rec.HostFercCounter[l]));
}

}  // namespace

extern "C" {

// The term count is computed from the array, so a new term needs only its entry and a node that
// refers to it.
const sysdb_edm_desc_t optics_phy_edm_bgen_data = {kPhyParse, kPhyTerms, sizeof kPhyTerms / sizeof kPhyTerms[0],
                                                   0};
const sysdb_edm_desc_t optics_internal_show_edm_bgen_data = {
    kInternalParse, kInternalTerms, sizeof kInternalTerms / sizeof kInternalTerms[0], 0};

// The first format text names the fields; the second is the same layout with the names removed.
// Both must change together, along with the offsets and the structure.
const bag_desc_t optics_driver_ztp_auto_breakout_info_t_bag = {
    1,
    "optics_driver_ztp_auto_breakout_info_t",
    kBagGroup,
    kBagGroupFlag,
    kBagLibrary,
    &kBreakoutLayout,
    "$1={is_port_mode_cfg_valid}b{breakout_type}[optics_bo_type]e;",
    "$1=b[optics_bo_type]e;"};

// AcquisitionCounter is the one field held through a pointer; the others lie in the record itself.
// That pointer must therefore be null or point to live storage while the record is encoded.
const bag_desc_t information_counters_t_bag = {
    1,
    "information_counters_t",
    kBagGroup,
    kBagGroupFlag,
    kBagLibrary,
    &kCountersLayout,
    "$1={AcquisitionCounter}p(D){FddCounter}8A(H){FedCounter}8A(H){HostBerCounter}8A(H){HostFercCounter}8A(H)"
    "{ValidIntfCounter}D;",
    "$1=p(D)8A(H)8A(H)8A(H)8A(H)D;"};

// ---- PHY provider ----

int optics_phy_edm_init(void *evm) {
  if (g_phy.conn != nullptr) {  // becoming active again: one connection only
    (void)event_conn_destroy(g_phy.conn);
    g_phy.conn = nullptr;
  }
  // No binding is made here. The callback passed in does that and receives the same evm to
  // register the handlers on.
  int rc = event_conn_create(&g_phy.conn, evm, optics_phy_edm_conn_cb, evm, kConnFlags);
  if (rc != 0) {
    OPTICS_TRACE_ERROR("conn create failed, rc:%d\n", rc);
    return rc;
  }
  rc = event_conn_open(g_phy.conn);
  // A pending open is not an error: setup goes on, and the callback takes care of the bindings.
  if (rc != 0 && static_cast<uint32_t>(rc) != EVENT_CONN_OPEN_PENDING) {
    OPTICS_TRACE_ERROR("conn open failed, rc:%d\n", rc);
    return optics_phy_edm_unregister();
  }
  // Registration is a bracket: start, register, then end to complete it or abort to give it up.
  // When registering fails, its own code is the one kept and traced, not the result of the abort.
  bag_registration_t *reg = nullptr;
  rc = bag_register_start(&reg);
  if (rc == 0) {
    rc = bag_register(reg, &optics_driver_ztp_auto_breakout_info_t_bag);
    if (rc != 0)
      (void)bag_register_abort(reg);
    else
      rc = bag_register_end(reg);
  }
  if (rc != 0) {
    OPTICS_TRACE_ERROR("bag register failed, rc:%d\n", rc);
    return optics_phy_edm_unregister();
  }
  return 0;
}

// A ladder in which each step runs only if those before it succeeded, and rc holds the code of the
// step that stopped it. Any failure falls through to the common exit, which releases whatever was
// set up so far.
int optics_phy_edm_conn_cb(void *evm) {
  int rc = 0;
  int coid = -1;
  // Bindings left from an earlier connection are released before new ones are made, because bind
  // stores into the same fields and would overwrite the old pointers.
  if (g_phy.main.bind != nullptr && (rc = unbind(g_phy, g_phy.main)) != 0) {
    OPTICS_TRACE_ERROR("sysdb_unbind failed, rc:%d\n", rc);
  } else if (g_phy.bo.bind != nullptr && (rc = unbind(g_phy, g_phy.bo)) != 0) {
    OPTICS_TRACE_ERROR("auto bo sysdb_unbind failed, rc:%d\n", rc);
  } else if ((rc = bind(g_phy, g_phy.main, OPTICS_EDM_PHY_PATH, SYSDB_BIND_OPER)) != 0) {
    OPTICS_TRACE_ERROR("sysdb_bind failed, rc:%d\n", rc);
  } else if ((rc = register_on(g_phy.main, kPhyHandlers, evm, 1)) != 0) {
    OPTICS_TRACE_ERROR("edm register failed, rc:%d\n", rc);
  } else if ((rc = bind(g_phy, g_phy.bo, OPTICS_EDM_PHY_BO_PATH, 0)) != 0) {
    OPTICS_TRACE_ERROR("auto bo sysdb_bind failed, rc:%d\n", rc);
  } else if ((rc = register_on(g_phy.bo, kPhyHandlers, evm, 1)) != 0) {
    OPTICS_TRACE_ERROR("auto bo edm register failed, rc:%d\n", rc);
  } else if ((coid = sysdb_conn_to_coid(g_phy.main.bind)) < 0) {
    OPTICS_TRACE_ERROR("conn to coid failed, rc:%d\n", coid);
  } else {
    // The id returned is that of the main binding; the second binding's is not reported.
    return coid;
  }
  (void)optics_phy_edm_unregister();
  // The code of the failing step appears only in the trace; the caller sees -1 for each of them.
  return -1;
}

// The main binding goes first, and if it cannot be released the second is not tried. Calling again
// resumes the work, since a binding already dropped counts as done. lib_seen may be cleared only
// after both, because unbind consults it.
int optics_phy_edm_unregister(void) {
  if (const int rc = drop(g_phy, g_phy.main, kMainTexts)) return rc;
  const int rc = drop(g_phy, g_phy.bo, kBoTexts);
  // A provider registered again after its unregistration looks for the client library again.
  if (rc == 0) g_phy.lib_seen = false;
  return rc;
}

// The three entry points pass the request to the common backend together with the PHY tables; the
// item handlers further down are reached through kPhyTerms.
int optics_phy_edm_get(sysdb_edm_reply_t *reply, const sysdb_edm_request_t *request) {
  return backend_edm_get(&optics_phy_edm_bgen_data, reply, request);
}
int optics_phy_edm_list(sysdb_edm_reply_t *reply, const sysdb_edm_request_t *request) {
  return backend_edm_list(&optics_phy_edm_bgen_data, reply, request);
}
int optics_phy_edm_datalist(sysdb_edm_reply_t *reply, const sysdb_edm_request_t *request) {
  return backend_edm_datalist(&optics_phy_edm_bgen_data, reply, request);
}

// ---- Internal-show provider ----

int optics_internal_show_edm_init(void *evm) {
  if (g_internal.conn != nullptr) {
    (void)event_conn_destroy(g_internal.conn);
    g_internal.conn = nullptr;
  }
  int rc = event_conn_create(&g_internal.conn, evm, optics_internal_show_edm_conn_cb, evm, kConnFlags);
  if (rc != 0) {
    OPTICS_TRACE_ERROR("conn create failed, rc:%d\n", rc);
    return rc;
  }
  rc = event_conn_open(g_internal.conn);
  // A pending open is passed back as it is, so a nonzero result from this init is not necessarily
  // a failure. The PHY init differs: it returns 0 in that case once its records are registered.
  if (rc == 0 || static_cast<uint32_t>(rc) == EVENT_CONN_OPEN_PENDING) return rc;
  OPTICS_TRACE_ERROR("conn open failed, rc:%d\n", rc);
  return optics_internal_show_edm_unregister();
}

// The same ladder as the PHY callback with a single binding, so it ends in either the connection
// id of that binding or -1 after a clean-up.
int optics_internal_show_edm_conn_cb(void *evm) {
  int rc = 0;
  int coid = -1;
  if (g_internal.main.bind != nullptr && (rc = unbind(g_internal, g_internal.main)) != 0) {
    OPTICS_TRACE_ERROR("sysdb_unbind failed, rc:%d\n", rc);
  } else if ((rc = bind(g_internal, g_internal.main, OPTICS_EDM_INTERNAL_PATH, SYSDB_BIND_OPER)) != 0) {
    OPTICS_TRACE_ERROR("sysdb_bind failed, rc:%d\n", rc);
  } else if ((rc = register_on(g_internal.main, kInternalHandlers, evm, 0)) != 0) {
    OPTICS_TRACE_ERROR("edm register failed, rc:%d\n", rc);
  } else if ((coid = sysdb_conn_to_coid(g_internal.main.bind)) < 0) {
    OPTICS_TRACE_ERROR("conn to coid failed, rc:%d\n", coid);
  } else {
    return coid;
  }
  (void)optics_internal_show_edm_unregister();
  return -1;
}

int optics_internal_show_edm_unregister(void) {
  // As in the PHY provider, the library flag is reset only once the binding is gone, since
  // releasing it still relies on that flag.
  const int rc = drop(g_internal, g_internal.main, kMainTexts);
  if (rc == 0) g_internal.lib_seen = false;
  return rc;
}

int optics_internal_show_edm_get(sysdb_edm_reply_t *reply, const sysdb_edm_request_t *request) {
  return backend_edm_get(&optics_internal_show_edm_bgen_data, reply, request);
}
int optics_internal_show_edm_list(sysdb_edm_reply_t *reply, const sysdb_edm_request_t *request) {
  return backend_edm_list(&optics_internal_show_edm_bgen_data, reply, request);
}
int optics_internal_show_edm_datalist(sysdb_edm_reply_t *reply, const sysdb_edm_request_t *request) {
  return backend_edm_datalist(&optics_internal_show_edm_bgen_data, reply, request);
}

// ---- Item handlers ----

int optics_edm_ifname_to_port(const char *name, uint32_t *slot, uint32_t *instance, uint32_t *port,
                              uint32_t *sub_port, uint32_t *sub_port_present) {
  // Slot, instance and port are required outputs; the two sub-port outputs may be null.
  if (name == nullptr || slot == nullptr || instance == nullptr || port == nullptr) return CERR_POSIX_EINVAL;
  const char *p = name;
  // Results are gathered in locals and stored at the end, so a name that fails half-way leaves the
  // caller's values unchanged. The rack must be present but is not returned. "GigE0_2_CPU1_5_1"
  // gives rack 0, slot 2, instance 1, port 5 and sub-port 1: the letters before the 1 of "CPU1"
  // are stepped over.
  uint32_t rack = 0, s = 0, inst = 0, prt = 0;
  // Each number after the rack follows a '_' and whatever comes before its first digit.
  if (!skip_to_digit(p) || !read_number(p, &rack) || *p != '_') return CERR_POSIX_EINVAL;
  if (!skip_to_digit(p) || !read_number(p, &s) || *p != '_') return CERR_POSIX_EINVAL;
  if (!skip_to_digit(p) || !read_number(p, &inst) || *p != '_') return CERR_POSIX_EINVAL;
  if (!skip_to_digit(p) || !read_number(p, &prt)) return CERR_POSIX_EINVAL;
  uint32_t sub = 0, present = 0;
  // A sub-port is looked for only if the caller wants one. An underscore after the port then
  // promises a number, and its absence is an error, while any other trailing text is ignored.
  if (sub_port != nullptr && *p == '_') {
    if (!skip_to_digit(p) || !read_number(p, &sub)) return CERR_POSIX_EINVAL;
    present = 1;
  }
  *slot = s;
  *instance = inst;
  *port = prt;
  if (sub_port != nullptr) *sub_port = sub;
  if (sub_port_present != nullptr) *sub_port_present = present;
  return 0;
}

// Takes every handle the interface manager reports, turns it into a name and adds those that
// skipped_name does not exclude. The reply gets the list only after the last add succeeded; until
// then each error path frees it here.
int optics_edm_im_intf_list(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *request) {
  (void)request;
  OPTICS_TRACE("called");
  sysdb_edm_list_t *list = nullptr;
  int rc = sysdb_edm_list_create(&list);
  if (rc != 0) {
    OPTICS_TRACE_ERROR("Sysdb EDM List Create Failed, rc:%d\n", rc);
    return rc;
  }
  imc_intf_list *ifs = nullptr;
  rc = im_interfaces(&ifs);
  if (rc != 0) {
    OPTICS_TRACE_ERROR("Failed to get interface list from IM, rc:%d\n", rc);
    sysdb_edm_list_free(list);
    return rc;
  }
  uint32_t added = 0;
  for (uint32_t i = 0; i < ifs->count; ++i) {
    const char *n = interface_name(ifs->handles[i], kFullName);
    if (n == nullptr) continue;
    char name[IMC_IFNAME_SIZE + 1];
    // Names longer than 64 characters are cut by the format, and snprintf keeps the copy within
    // the buffer and terminated.
    snprintf(name, sizeof name, "%.64s", n);
    if (skipped_name(name)) continue;
    rc = sysdb_edm_list_add(list, name, 3, 0);
    if (rc != 0) {
      OPTICS_TRACE_ERROR("Sysdb EDM List Add Failed for ifh:0x%x rc:%d\n", ifs->handles[i], rc);
      free(ifs);
      sysdb_edm_list_free(list);
      return rc;
    }
    // Counts the names really added, not the handles received: five interfaces of which one is
    // "MgmtEth0" and one "Null0" give 3.
    ++added;
  }
  free(ifs);
  // From here on the list belongs to the reply and is not freed in this function.
  reply->list = list;
  reply->count = added;
  return 0;
}

int optics_edm_rmon_stats_get(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *request) {
  OPTICS_TRACE("called \n");
  port_ref r;
  if (const int rc = parse_key(request, r)) {
    OPTICS_TRACE_ERROR("Failed to get port from ifname rc:%d\n", rc);
    return static_cast<int>(OPTICS_EDM_BAD_REQUEST);
  }
  OPTICS_TRACE("getting stats for ifname %s slot:%d inst:%d port:%d subport:%d subport_exists: %d\n",
               key_name(request), r.slot, r.inst, r.port, r.sub, r.sub_present);
  if (const int rc = find_port(r, {"Invalid context in get rmon stats\n", "Invalid slot %d port %d in get rmon stats\n",
                                   "ii %d ctx->card[ii].slot %d start_port %d num optics  %d Invalid slot %d port %d "
                                   "in get rmon stats\n"}))
    return rc;
  // A platform that does not offer the operation yields a null function, which is answered as "no
  // data" and not as an error in the request.
  const auto fn = optics_pd_port_op_get_phy_rmon_stats(r.p->pd_port_ops);
  if (fn == nullptr) return static_cast<int>(OPTICS_EDM_NO_DATA);
  OPTICS_TRACE("Ctrl %d Port %d subport %d breakout_type %d invoking PD _get_phy_rmon_stats\n", r.inst, r.port, r.sub,
               r.p->bo_type);
  // The operation writes its answer into the reply directly, so nothing is encoded here. A name
  // without a sub-port passes 0, with no sign that it was absent.
  const int rc = fn(optics_pd_key(r.card, r.inst), r.port, static_cast<uint8_t>(r.sub), r.p->bo_type, reply);
  if (rc != 0) return pd_code(rc);
  OPTICS_TRACE("Success in getting stats for inst:%d port:%d subport:%d subport_exists: %d\n", r.inst, r.port, r.sub,
               r.sub_present);
  return 0;
}

// Registered as a read item, so the act of reading "clear_stats" performs the clear. The reply is
// left untouched, and success is told by the return code alone.
int optics_edm_rmon_stats_clear(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *request) {
  (void)reply;
  port_ref r;
  if (const int rc = parse_key(request, r)) {
    OPTICS_TRACE_ERROR("Failed to get port from ifname rc:%d\n", rc);
    return static_cast<int>(OPTICS_EDM_BAD_REQUEST);
  }
  OPTICS_TRACE("Clearing stats for slot: %d inst: %d port:%d subport:%d subport_exists: %d\n", r.slot, r.inst, r.port,
               r.sub, r.sub_present);
  if (const int rc = find_port(r, {"Invalid context in get rmon stats\n", "Invalid slot %d port %d in get rmon stats\n",
                                   "ii %d ctx->card[ii].slot %d start_port %d num optics  %d Invalid slot %d port %d "
                                   "in get rmon stats\n"}))
    return rc;
  const auto fn = optics_pd_port_op_clear_phy_rmon_stats(r.p->pd_port_ops);
  if (fn == nullptr) return static_cast<int>(OPTICS_EDM_NO_DATA);
  OPTICS_TRACE("Ctrl %d Port %d subport %d breakout_type %d invoking PD _clear_phy_rmon_stats \n", r.inst, r.port,
               r.sub, r.p->bo_type);
  const int rc = fn(optics_pd_key(r.card, r.inst), r.port, static_cast<uint8_t>(r.sub), r.p->bo_type);
  if (rc != 0) {
    OPTICS_TRACE_ERROR("Ctrl %d Port %d subport %d breakout_type %d _clear_phy_rmon_stats failed rc %d\n", r.inst,
                       r.port, r.sub, r.p->bo_type, rc);
    return pd_code(rc);
  }
  OPTICS_TRACE("Success in clearing stats for inst:%d port:%d subport:%d subport_exists:%d\n", r.inst, r.port, r.sub,
               r.sub_present);
  return 0;
}

int optics_edm_breakout_info(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *request) {
  OPTICS_TRACE("called \n");
  port_ref r;
  if (const int rc = parse_key(request, r)) {
    OPTICS_TRACE_ERROR("Failed to get port number from ifh rc:%d\n", rc);
    return static_cast<int>(OPTICS_EDM_BAD_REQUEST);
  }
  OPTICS_TRACE(" Getting BO type for slot: %d inst: %d port:%d subport:%d subport_exists: %d\n", r.slot, r.inst,
               r.port, r.sub, r.sub_present);
  // With no separate text for a port miss, find_port reports it with the slot text.
  if (const int rc = find_port(r, {"Invalid context in get bo type\n", "Invalid slot %d port %d in get bo type\n",
                                   nullptr}))
    return rc;
  // Zeroed because both operations below are optional: one the platform lacks leaves its field at
  // 0 and the answer is still sent. One that exists but fails ends the request with no record.
  optics_driver_ztp_auto_breakout_info_t rec{};
  const optics_pd_ctrl_id key = optics_pd_key(r.card, r.inst);
  if (const auto fn = optics_pd_port_op_get_breakout_type(r.p->pd_port_ops)) {
    OPTICS_TRACE("Ctrl %d slot %d Port %d  subport %d invoking PD _get_breakout_type \n", r.inst, r.slot, r.port,
                 r.sub);
    if (const int rc = fn(key, r.port, &rec.breakout_type)) {
      OPTICS_TRACE_ERROR("Ctrl %d Slot %d Port %d  subport %d _get_breakout_type failed rc %d\n", r.inst, r.slot,
                         r.port, r.sub, rc);
      return pd_code(rc);
    }
  }
  if (const auto fn = optics_pd_port_op_is_port_mode_cfg_valid(r.p->pd_port_ops)) {
    OPTICS_TRACE("Ctrl %d Slot %d Port %d  subport %d invoking PD _is_port_mode_cfg_valid \n", r.inst, r.slot, r.port,
                 r.sub);
    if (const int rc = fn(key, r.port, &rec.is_port_mode_cfg_valid)) {
      OPTICS_TRACE_ERROR("Ctrl %d Slot %d Port %d  subport %d _is_port_mode_cfg_valid failed rc %d\n", r.inst, r.slot,
                         r.port, r.sub, rc);
      return pd_code(rc);
    }
  }
  OPTICS_TRACE("Success in getting bo_type and pm cfg  for slot:%d port:%d inst:%d subport:%d subport_exists:%d "
               "breakout_type: %d, is_port_mode_cfg_valid: %d \n",
               r.slot, r.port, r.inst, r.sub, r.sub_present, rec.breakout_type, rec.is_port_mode_cfg_valid);
  // Without a reply the operations have still been run and traced; there is just nowhere to put
  // the record.
  if (reply == nullptr) return 0;
  if (const int rc = encode_into(reply, &rec, &optics_driver_ztp_auto_breakout_info_t_bag)) {
    OPTICS_TRACE_ERROR("Ctrl %d Slot %d Port %d  subport %d bag encode failed rc %d\n", r.inst, r.slot, r.port, r.sub,
                       rc);
    return static_cast<int>(OPTICS_EDM_BAD_REQUEST);
  }
  return 0;
}

int optics_edm_internal_info(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *request) {
  OPTICS_TRACE("Entry  \n");
  port_ref r;
  if (const int rc = internal_name_to_port(key_name(request), r)) {
    // The parser's code is kept apart by pd_code: a virtual interface gives OPTICS_EDM_NO_DATA,
    // other failures a bad request. The PHY handlers answer every name failure as a bad request.
    OPTICS_TRACE_ERROR("Failed to get port from ifname rc:%d\n", rc);
    return pd_code(rc);
  }
  OPTICS_TRACE("getting data for slot: %d inst:%d port:%d subport:%d subport_exists: %d\n", r.slot, r.inst, r.port,
               r.sub, r.sub_present);
  if (const int rc = find_port(r, {"Invalid context in get internal show data\n",
                                   "Invalid slot %d port %d in get internal show\n",
                                   "ii %d ctx->card[ii].slot %d start_port %d num optics  %d Invalid slot %d port %d "
                                   "in get internal show \n"}))
    return rc;
  // Tested before the reply, so a port with no host lane data is answered as "no data" even when
  // the reply is null.
  if (r.p->host_lane_data == 0) return static_cast<int>(OPTICS_EDM_NO_DATA);
  if (reply == nullptr) {
    OPTICS_TRACE_ERROR("sysdb info in NULL\n");
    OPTICS_TRACE_ERROR("Ctrl %d Port %d subport %d breakout_type %d internal_show_data failed rc %d\n", r.inst, r.port,
                       r.sub, r.p->bo_type, CERR_POSIX_EINVAL);
    return static_cast<int>(OPTICS_EDM_BAD_REQUEST);
  }
  OPTICS_TRACE("Controller %d Port %d subport %d breakout_type %d\n", r.inst, r.port, r.sub, r.p->bo_type);
  // Starts at zero because fill_counters writes only what it has: missing lanes stay 0 and a
  // missing acquisition count stays a null pointer.
  information_counters_t rec{};
  uint32_t acq = 0;  // the acquisition count's copy, pointed to while present
  // The count is stored in this function's own variable, which is still alive when the record
  // pointing at it is encoded below.
  fill_counters(*r.p, r, rec, &acq);
  // An answer without its record would read as a port with nothing to show.
  if (const int rc = encode_into(reply, &rec, &information_counters_t_bag)) {
    OPTICS_TRACE_ERROR("Ctrl %d Port %d subport %d breakout_type %d internal_show_data bag encode failed rc %d\n",
                       r.inst, r.port, r.sub, r.p->bo_type, rc);
    return static_cast<int>(OPTICS_EDM_BAD_REQUEST);
  }
  OPTICS_TRACE("Success in getting internal show data for inst:%d port:%d subport:%d subport_exists: %d\n", r.inst,
               r.port, r.sub, r.sub_present);
  return 0;
}

// ---- Inventory hooks ----

int optics_inv_connect(void *levm) {
  (void)levm;
  // No connection is made; each call is refused with the same code whatever it is given.
  return CERR_POSIX_EINVAL;
}

// The code here keeps no card pointer between requests: find_port searches the cards anew each
// time, so there is nothing to drop when one goes down.
void optics_inv_card_down(optics_driver_ctx *ctx) { (void)ctx; }

}  // extern "C"
