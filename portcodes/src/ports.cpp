// Front ports: construction, the local-port and group-id calculations, and the optics manager's insertion and
// removal events that refresh the ports' properties.
#include <atomic>
#include <cstring>

#include "catalogue.h"
#include "env.h"
#include "hostos/optics_dispatch/optics_dispatch.h"
#include "hostos/platform/platform.h"
#include "hostos/syslog/syslog.h"
#include "lanes.h"
#include "model.h"
#include "ports.h"
#include "portcodes/portcodes.h"
#include "status.h"
#include "sysport.h"
#include "trace.h"

namespace portcodes::ports {
namespace {

using catalogue::board_class;

// Trace points of this file (declared in portcodes.tracepoints).
using trace::register_failed, trace::props_failed, trace::card_type_failed, trace::subport_range_bad,
    trace::construct_start, trace::construct_nif, trace::construct_lanes, trace::construct_ids,
    trace::local_port_done, trace::group_id_done, trace::group_inputs, trace::oir_event;

// Turns a front port's bay, port, sub-port and speed into its ids and lane settings, and refreshes
// its properties when modules come and go. Construction and the local-port calculation bind to the
// dispatch library, convert to optics numbering, find the port's table entry, and only then fetch
// properties and card type to derive NIF, sub-port and lanes. Construction leaves the unit, speed,
// sub-port numbers and callback in that entry, and later optics events read them to notify the
// callback. Both calls need the model to be started first. The group-id calculation works from a
// board type given by the caller instead.
constexpr uint32_t asic_default = 0x2001;
constexpr uint32_t asic_0x100 = 0x100;

// Cleared by the connection-state callback from the dispatch library's thread.
std::atomic<uint8_t> bound{0};
optics_dispatch_ctx dispatch_ctx[OPTICS_DISPATCH_INSTANCES];

// Tries the instances in order and stops at the first that registers, since the loop tests bound
// again each time. While bound is 1 a call does nothing, so its evm, client and handler are not
// used until the connection-state callback clears the flag. last_error receives the code of the
// latest failure and is left alone when there was none.
void bind_dispatch(void *evm, const char *client, optics_dispatch_event_cb handler, int *last_error) {
  model::card_info &c = model::card();
  for (uint32_t i = 0; i < OPTICS_DISPATCH_INSTANCES && bound.load() == 0; i++) {
    optics_dispatch_dll_init(&dispatch_ctx[i], i);
    // An instance whose library offers no register function is passed over without a trace, and
    // the next one is tried.
    if (dispatch_ctx[i].register_fn == nullptr) continue;
    const int rc = dispatch_ctx[i].register_fn(evm, client, velkor_fwdlib_optics_conn_state_cb, 7, handler,
                                              &c.dispatch[i], &c.registration[i], 1);
    if (rc == 0) {
      bound.store(1);
    } else {
      trace::write<register_failed>(static_cast<uint32_t>(rc));
      if (last_error != nullptr) *last_error = rc;
    }
  }
}

// A null handle is answered here with bad_argument, so queries made before a registration fail
// cleanly and the callers fall back to their defaults.
int dispatch(void *request, uint32_t op) {
  void *handle = model::card().dispatch[0];
  if (handle == nullptr) return bad_argument;
  return optics_dispatch_op(handle, request, op);
}

// Port properties of (port, bay) in optics numbering into out; out is untouched on failure.
int fetch_props(uint16_t port, uint16_t bay, velkor_fwdlib_port_props *out) {
  // The request points at this frame's key and at the caller's reply buffer, one of each, which is
  // what the count of 1 states.
  velkor_fwdlib_port_key key{port, bay};
  velkor_fwdlib_port_props_req req{};
  req.count = 1;
  req.keys = &key;
  req.replies = out;
  return dispatch(&req, VELKOR_FWDLIB_DISPATCH_PORT_PROPS);
}

// The bay is cut to 8 bits for the request. The answer arrives through the pointer, so callers
// start from 0 and do not use the value after a failure.
int fetch_card_type(uint16_t bay, uint32_t *card_type) {
  velkor_fwdlib_card_type_req req{};
  req.bay = static_cast<uint8_t>(bay);
  req.card_type = card_type;
  return dispatch(&req, VELKOR_FWDLIB_DISPATCH_CARD_TYPE);
}

// Rewrites port, sub-port and bay in place, so callers pass copies when they still need the
// interface-name values. The order here is port first and bay last, while model::entry takes the
// bay first.
void to_optics(uint32_t board, uint16_t *port, uint16_t *sub, uint16_t *bay) {
  velkor_fwdlib_ifname_port_to_optics_port(board, port, sub, bay);
}

// Card type of a bay: fetched, stored in the bay's record and reported to the platform on boards with adapters;
// the board's own type elsewhere. bay is a checked index of the port tables.
uint32_t refresh_card_type(uint32_t board, uint16_t bay) {
  if (!is_card_type_fetch_required(board)) return board;
  uint32_t k = 0;
  if (const int rc = fetch_card_type(bay, &k)) {
    trace::write<card_type_failed>(bay, static_cast<uint32_t>(rc));
    // Whatever a failed fetch left in k is dropped. The 0 is still stored and reported below, so
    // the bay does not keep the type of an earlier card.
    k = 0;
  }
  model::card().slot_ports[bay].bay_type = k;
  velkor_update_card_type_in_slot(bay, k, board);
  return k;
}

// Sub-port index S of a port and its check against the board's limit; false (22) when it is out of range.
bool subport_index(uint32_t board, uint32_t card, uint16_t port, uint16_t bay, uint8_t speed, bool breakout,
                   uint32_t sub, uint32_t *index) {
  uint32_t s = sub;
  // On SFP ports the sub-port follows from the port number and replaces the one the caller named.
  if (velkor_fwdlib_is_sfp_port(card, port, bay, speed, breakout ? 1 : 0))
    s = velkor_fwdlib_port_to_subport(card, port, bay, speed, breakout ? 1 : 0);
  // The port entry holds eight sub-ports; an index beyond 16 bits must not pass as a small one.
  if (s >= 8) {
    // The answer is not used, as an index of 8 or more is refused either way.
    if (s <= 0xffff) velkor_is_valid_subport(board, card, port, static_cast<uint16_t>(s));
    return false;
  }
  // Indexes 0 to 3 pass without a question to the board; 4 to 7 pass only if the board accepts
  // them.
  if (s > 3 && !velkor_is_valid_subport(board, card, port, static_cast<uint16_t>(s))) return false;
  *index = s;
  return true;
}

// The class is that of the card in the bay, not the board, and the platform is asked for the ASIC
// type only once the class matches.
bool cfg_0x100(uint32_t card, uint8_t unit) {
  return catalogue::of(card).cls == board_class::configurable &&
         platform_lib_get_asic_type_from_npu_id(unit) == asic_0x100;
}

// The two lookups give lanes::assign one common signature over platform calls that order their
// arguments differently. In the second one channel follows bitmap and speed comes last, so the
// argument lists must not be copied from one to the other.
void pp_lookup_a(const lanes::input &in, lanes::output &out) {
  platform_pp_port_lookup_a(in.board, in.port, in.sub_index, in.speed, &out.pp_port, &out.channel, &out.nif,
                            &out.lanes, &out.nif_type, &out.bitmap);
}
void pp_lookup_b(const lanes::input &in, lanes::output &out) {
  platform_pp_port_lookup_b(in.board, in.port, in.sub_index, &out.pp_port, &out.nif, &out.lanes, &out.nif_type,
                            &out.bitmap, &out.channel, in.speed);
}

lanes::input lane_input(uint32_t board, uint32_t card, uint16_t port, uint16_t bay, uint32_t s, uint8_t nif,
                        uint32_t adjust, bool breakout, const velkor_fwdlib_port_props &props, uint32_t sub,
                        uint8_t speed, uint8_t unit) {
  lanes::input in;
  in.board = board;
  // Needs in.board, set just above. Assignments after this call win over anything it put in the
  // same fields, so moving it lower could overwrite the per-port values.
  lanes::board_inputs(in);
  in.port = port;
  in.bay = bay;
  in.sub_index = s;
  in.nif = nif;
  in.adjust = adjust;
  in.card = card;
  in.revision = env::card_board_revision();
  in.breakout = breakout;
  in.breakout_type = props.breakout_type;
  in.port_mode = props.port_mode;
  in.sub = sub;
  in.speed = speed;
  in.cfg_asic_0x100 = cfg_0x100(card, unit);
  in.lookup_a = pp_lookup_a;
  in.lookup_b = pp_lookup_b;
  return in;
}

// Sub-port range of a refreshed port; false when the refresh stops.
bool refresh_range(const model::port_entry &e, uint32_t card, uint16_t port, uint16_t bay,
                   const velkor_fwdlib_port_props &rec, uint32_t *first, uint32_t *last) {
  const uint8_t speed = static_cast<uint8_t>(e.speed);
  const bool breakout = e.breakout != 0;
  // Sets both ends to the one sub-port an SFP port stands for. For other ports it returns false
  // and leaves the range at 0..0.
  auto sfp = [&](uint32_t *f, uint32_t *l) {
    if (!velkor_fwdlib_is_sfp_port(card, port, bay, speed, breakout ? 1 : 0)) return false;
    *f = *l = velkor_fwdlib_port_to_subport(card, port, bay, speed, breakout ? 1 : 0);
    return true;
  };
  *first = *last = 0;
  // The speed decides how many sub-ports get the refresh: 40G, 200G and 400G keep the single
  // sub-port 0, and 50G on a non-SFP port covers 0..1.
  switch (e.speed) {
    case DPA_FWDLIB_PORT_SPEED_1G:
      if (sfp(first, last)) return true;
      if (velkor_fwdlib_is_channelized_port(card, port, bay)) return true;
      kq_syslog(3, "Port DNX_PORT_SPEED_1G not supported on non SFP port %d", port);
      return false;
    case DPA_FWDLIB_PORT_SPEED_10G:
    case DPA_FWDLIB_PORT_SPEED_25G:
      if (sfp(first, last)) return true;
      // A channelized port keeps 0..0; a plain one covers its four sub-ports, 0..3.
      if (!velkor_fwdlib_is_channelized_port(card, port, bay)) *last = 3;
      return true;
    case DPA_FWDLIB_PORT_SPEED_40G:
    case DPA_FWDLIB_PORT_SPEED_200G:
    case DPA_FWDLIB_PORT_SPEED_400G:
      return true;
    case DPA_FWDLIB_PORT_SPEED_50G:
      if (!sfp(first, last)) *last = 1;
      return true;
    case DPA_FWDLIB_PORT_SPEED_100G: {
      // The first match wins, and either the port mode or the breakout type is enough. Mode 9
      // alone gives 0..2, but mode 9 with breakout type 7 gives 0..1; with no match the range
      // stays 0..0.
      const uint32_t pm = rec.port_mode, bt = rec.breakout_type;
      if (pm == 3 || pm == 4 || bt == 7 || bt == 8)
        *last = 1;
      else if (pm == 9 || bt == 12)
        *last = 2;
      else if (pm == 10 || bt == 9)
        *last = 3;
      return true;
    }
    default:
      kq_syslog(3, "Port %d speed %d undefined", port, static_cast<int>(e.speed));
      return false;
  }
}

}  // namespace

uint8_t dispatch_bound() { return bound.load(); }
// Clears only what this namespace holds; the handles and registrations in the card record are left
// to the model.
void reset_for_tests() {
  bound.store(0);
  for (auto &c : dispatch_ctx) c = optics_dispatch_ctx{};
}

}  // namespace portcodes::ports

using namespace portcodes;
using namespace portcodes::ports;

extern "C" {

// Outputs are filled in as they become known, so a failing call may already have changed some of
// them, such as props, channel or core. The port's table entry is written only at the end, though
// the bay's card type is refreshed earlier. pp_port, nif, nif_type, the lane count and the lane
// bitmap are also inputs: their old values seed the result.
int velkor_fwdlib_construct_port_id(uint16_t *sysport, uint16_t *local_port_id, uint16_t *pp_port, uint8_t *core,
                                    uint64_t *npu_bitmap, uint8_t *nif, uint8_t *nif_type, uint16_t *channel,
                                    uint8_t *lanes_out, uint32_t *lane_bitmap, velkor_fwdlib_port_props *props,
                                    velkor_fwdlib_port_props_cb props_cb, void *evm, uint8_t rack, uint8_t slot,
                                    uint8_t bay, uint8_t port, uint8_t has_subport, const uint16_t *subport,
                                    uint8_t speed) {
  if (sysport == nullptr || local_port_id == nullptr || pp_port == nullptr || core == nullptr ||
      npu_bitmap == nullptr || nif == nullptr || nif_type == nullptr || channel == nullptr || lanes_out == nullptr ||
      lane_bitmap == nullptr || props == nullptr || subport == nullptr)
    return bad_argument;
  if (!model::started()) return not_started;
  const uint32_t board = env::card_board_type();

  // Must precede the property and card-type queries, which go through the handle obtained here. A
  // failed registration is only traced, and construction goes on.
  bind_dispatch(evm, "velkor_fwdlib", velkor_fwdlib_oir_handler, nullptr);

  velkor_fwdlib_port_props local{};
  const uint16_t sub = *subport;
  // Uses bay and port as the caller gave them, before the conversion below; of the sub-port only
  // the low 8 bits count, so 0x101 is taken as 1.
  const uint8_t unit = model::unit_of(bay, port, static_cast<uint8_t>(sub & 0xffu));
  uint16_t p = port, b = bay, sub_copy = sub;
  to_optics(board, &p, &sub_copy, &b);
  // The port must exist in the tables before anything is sent for it or written.
  model::port_entry *e = nullptr;
  if (const int rc = model::entry(b, p, &e)) return rc;

  if (const int rc = fetch_props(p, b, &local); rc == 0) {
    std::memcpy(props, &local, sizeof local);
  } else {
    // A failed query does not stop construction. Only the first 8 bytes of props are zeroed; the
    // rest keeps what the caller passed in, apart from the delay, timestamp and flag fields set
    // further down.
    trace::write<props_failed>(p, b, static_cast<uint32_t>(rc));
    std::memset(props, 0, 8);
  }
  const bool breakout = has_subport != 0;
  // Indexes the port tables by b, so it has to stay after the model::entry check.
  const uint32_t card = refresh_card_type(board, b);
  trace::write<construct_start>(slot, bay, port, sub, unit, speed);
  *channel = 0;
  // The bitmap is a 32-bit NPU mask in a 64-bit word: a unit beyond it has no bit.
  if (unit >= 32) {
    *npu_bitmap = 0;
    return bad_argument;
  }
  *npu_bitmap = uint64_t{1} << unit;

  // Depends on the card type and port mode obtained above, and takes the original sub rather than
  // the converted copy. The result is cut to 8 bits.
  const uint8_t nif_id = static_cast<uint8_t>(
      velkor_get_nif_from_ifname(b, p, sub, card, env::card_board_revision(), props->port_mode) & 0xffu);
  uint32_t s = 0;
  if (!subport_index(board, card, p, b, speed, breakout, sub, &s)) return bad_argument;
  uint8_t core_id = 0;
  if (const int rc = velkor_fwdlib_nif_to_core(unit, nif_id, &core_id, board)) return rc;
  *core = core_id;
  const uint32_t adjust = get_physical_nif_pp_port_adjust(board, nif_id);
  trace::write<construct_nif>(board, card, props->port_mode, props->breakout_type, core_id, nif_id);

  lanes::output out;
  // Starting from the caller's values means a speed outside 1G to 400G, which runs no lane
  // assignment on an ordinary board, hands them back unchanged. The channel starts from the 0 set
  // earlier.
  out.pp_port = *pp_port;
  out.nif = *nif;
  out.nif_type = *nif_type;
  out.lanes = *lanes_out;
  out.bitmap = *lane_bitmap;
  out.channel = *channel;
  if (env::is_automated_platform(card)) {
    // Receives the group id, for which this call has no output. The channel is not part of this
    // lookup and stays 0.
    uint32_t scratch = 0;
    fwdlib_sysdef_get_port_details(b, p, speed, props->breakout_type, s, &out.pp_port, &out.nif, &scratch,
                                   &out.nif_type, &out.lanes, &out.bitmap);
  } else if (speed >= DPA_FWDLIB_PORT_SPEED_1G && speed <= DPA_FWDLIB_PORT_SPEED_400G) {
    lanes::assign(lane_input(board, card, p, b, s, nif_id, adjust, breakout, *props, sub, speed, unit), out);
  }
  *pp_port = out.pp_port;
  *nif = out.nif;
  *nif_type = out.nif_type;
  *lanes_out = out.lanes;
  *lane_bitmap = out.bitmap;
  *channel = out.channel;
  // The record holds the five words its id gives; the auxiliary lane word, always 0 here, is left out.
  trace::write<construct_lanes>(out.pp_port, out.lanes, out.nif_type, adjust, out.bitmap);

  // The media type is read from local, not props: after a failed query local still holds its
  // zeros, while props may hold old caller data.
  props->ingress_p2p_delay = velkor_fwdlib_get_bcm_ingressp2p_delay(b, p, speed, local.media_type);
  props->ts_adjust = velkor_fwdlib_get_bcm_timestamp_adjust(b, p, speed);
  // Built from nothing, so flags that came with the fetched properties are replaced, not merged.
  uint32_t flags = 0;
  if (props->ingress_p2p_delay != 0) flags |= VELKOR_FWDLIB_PROP_P2P_DELAY;
  if (props->ts_adjust != 0) flags |= VELKOR_FWDLIB_PROP_TS_ADJUST;
  if (velkor_fwdlib_is_channelized_port(board, p, b)) flags |= VELKOR_FWDLIB_PROP_CHANNELIZED;
  props->flags = flags;

  *local_port_id = static_cast<uint16_t>(((unit & 7u) << 8) | (*pp_port & 0xffu));
  // The local id above packs three bits of unit over eight of pp_port: unit 2 with pp_port 17
  // gives 529. The system port adds the full pp_port to the base of this rack, slot and unit, cut
  // to 16 bits.
  const uint32_t base = sysport::block_base(sysport::space_for(board), rack, slot, unit);
  *sysport = static_cast<uint16_t>(base + *pp_port);
  trace::write<construct_ids>(*pp_port, *local_port_id, *sysport);

  // Every check has passed: the entry is written in one go.
  e->breakout = breakout ? 1 : 0;
  // A null callback keeps the one stored by an earlier construction, so events go on reaching it.
  if (props_cb != nullptr) e->props_cb = props_cb;
  e->unit = unit;
  e->speed = speed;
  // subport_index has limited s to 0..7, the size of this array. Sub-ports of one port each keep
  // their own number here but share unit, speed, breakout and flags, where the latest construction
  // wins.
  e->pp_port[s] = *pp_port;
  e->flags = flags;
  return ok;
}

int dpa_fwdlib_construct_port_id(uint16_t *sysport, uint16_t *local_port_id, uint16_t *pp_port, uint8_t *core,
                                 uint64_t *npu_bitmap, uint8_t *nif, uint8_t *nif_type, uint16_t *channel,
                                 uint8_t *lanes, uint32_t *lane_bitmap, velkor_fwdlib_port_props *props,
                                 velkor_fwdlib_port_props_cb props_cb, void *evm, uint8_t rack, uint8_t slot,
                                 uint8_t bay, uint8_t port, uint8_t has_subport, const uint16_t *subport,
                                 uint8_t speed) {
  return velkor_fwdlib_construct_port_id(sysport, local_port_id, pp_port, core, npu_bitmap, nif, nif_type, channel,
                                         lanes, lane_bitmap, props, props_cb, evm, rack, slot, bay, port,
                                         has_subport, subport, speed);
}

// Takes interface-name numbering and converts its own copies of port and bay. On failure it zeroes
// the first 8 bytes of out and returns the query's code, which is how a caller tells cleared
// fields from a real answer.
int velkor_get_port_properties(uint16_t port, uint16_t bay, velkor_fwdlib_port_props *out) {
  return hostos::c_entry([&]() -> int {
    if (out == nullptr) return bad_argument;
    uint16_t sub = 0;
    to_optics(env::card_board_type(), &port, &sub, &bay);
    velkor_fwdlib_port_props local{};
    const int rc = fetch_props(port, bay, &local);
    if (rc == 0) {
      std::memcpy(out, &local, sizeof local);
    } else {
      trace::write<props_failed>(port, bay, static_cast<uint32_t>(rc));
      std::memset(out, 0, 8);
    }
    return rc;
  });
}

// Derives the id much as construction does, but in the table entry it updates only breakout; the
// bay's card type is refreshed too. Speed, unit and sub-port numbers already stored for events
// stay as they are.
int velkor_fwdlib_calc_local_port_id(void *evm, uint16_t *local_port_id, uint8_t, uint8_t slot, uint8_t bay,
                                     uint8_t port, uint8_t has_subport, const uint16_t *subport, uint8_t speed) {
  if (local_port_id == nullptr || subport == nullptr) return bad_argument;
  if (speed == 0) return bad_argument;
  if (!model::started()) return not_started;
  const uint32_t board = env::card_board_type();
  int reg_error = 0;
  bind_dispatch(evm, "velkor_fwdlib_ifh_cid", nullptr, &reg_error);
  const uint16_t sub = *subport;
  const uint8_t unit = model::unit_of(bay, port, static_cast<uint8_t>(sub & 0xffu));
  uint16_t p = port, b = bay, sub_copy = sub;
  to_optics(board, &p, &sub_copy, &b);
  model::port_entry *e = nullptr;
  if (const int rc = model::entry(b, p, &e)) return rc;
  const bool breakout = has_subport != 0;
  const uint32_t card = refresh_card_type(board, b);
  velkor_fwdlib_port_props rec{};
  // Both are optics numbers already; the query's own conversion leaves them as they are.
  velkor_get_port_properties(p, b, &rec);
  const uint8_t nif_id = static_cast<uint8_t>(
      velkor_get_nif_from_ifname(b, p, sub & 0xffu, card, env::card_board_revision(), rec.port_mode) & 0xffu);
  uint32_t s = 0;
  if (!subport_index(board, card, p, b, speed, breakout, sub, &s)) return bad_argument;
  e->breakout = breakout ? 1 : 0;
  const uint32_t adjust = get_physical_nif_pp_port_adjust(board, nif_id);
  const board_class cls = catalogue::of(board).cls;
  uint16_t pp = 0;
  if (speed == DPA_FWDLIB_PORT_SPEED_1G && cls == board_class::bay && b >= 2) {
    // Logged but not refused: pp stays 0, so on unit 1 the call returns ok with local id 256.
    kq_syslog(0, "Fwdlib: Invalid instance type %d for 1G", b);
  } else if (speed == DPA_FWDLIB_PORT_SPEED_400G && cls == board_class::bay) {
    // Eight numbers per NIF, counted from 1: NIF 3 gives 25. No lane assignment is run for this
    // case.
    pp = static_cast<uint16_t>(8u * nif_id + 1u);
  } else {
    if (speed == DPA_FWDLIB_PORT_SPEED_100G && catalogue::of(board).cls == board_class::j2) {
      velkor_fwdlib_port_props again{};
      // The earlier query could fail and leave cleared properties, but here a failure ends the
      // call before the local id is written. Only a fresh answer replaces rec.
      if (const int rc = fetch_props(p, b, &again)) {
        trace::write<props_failed>(p, b, static_cast<uint32_t>(rc));
        return rc;
      }
      rec = again;
    }
    // Starts from the structure's defaults, unlike construction, since this call has no lane
    // outputs that could seed it.
    lanes::output out;
    if (env::is_automated_platform(board)) {
      uint32_t scratch = 0;
      fwdlib_sysdef_get_port_details(b, p, speed, rec.breakout_type, s, &out.pp_port, &out.nif, &scratch,
                                     &out.nif_type, &out.lanes, &out.bitmap);
    } else if (speed <= DPA_FWDLIB_PORT_SPEED_400G) {
      lanes::input in = lane_input(board, card, p, b, s, nif_id, adjust, breakout, rec, sub, speed, unit);
      // This calculation does not ask the second platform lookup: those boards take the generic rows.
      in.use_lookup_b = false;
      lanes::assign(in, out);
      // 10G on the 0x100 configurable board has lanes for ports 0-19 only; the others take lane 0.
      if (speed == DPA_FWDLIB_PORT_SPEED_10G && in.cfg_asic_0x100 && p >= 20) {
        if (p <= 39) kq_syslog(3, "Invalid port configuraiton detected");
        // With four lanes per quad, NIF 6 gives 25. Ports 20 to 39 also log the error, while ports
        // from 40 up take this number without one.
        out.pp_port = static_cast<uint16_t>(in.lanes_per_quad * nif_id + 1u);
      }
    }
    pp = out.pp_port;
  }
  *local_port_id = static_cast<uint16_t>(((unit & 7u) << 8) | (pp & 0xffu));
  trace::write<local_port_done>(slot, bay, port, s, speed, pp, *local_port_id);
  return ok;
}

int dnx_fwdlib_calc_local_port_id(void *evm, uint16_t *local_port_id, uint8_t rack, uint8_t slot, uint8_t bay,
                                  uint8_t port, uint8_t has_subport, const uint16_t *subport, uint32_t,
                                  uint8_t speed) {
  return velkor_fwdlib_calc_local_port_id(evm, local_port_id, rack, slot, bay, port, has_subport, subport, speed);
}

int velkor_fwdlib_construct_group_id(uint32_t board_type, uint32_t board_revision, uint8_t, uint8_t, uint8_t bay,
                                     uint8_t port, uint8_t has_subport, const uint16_t *subport, uint8_t *lanes_out,
                                     uint8_t speed, uint32_t *group_id) {
  if (subport == nullptr || lanes_out == nullptr || group_id == nullptr) return bad_argument;
  // The question is about the given board: the card's own model is not touched.
  const int npus = platform_get_num_npus_bytype(board_type);
  const catalogue::row &h = catalogue::of(board_type);
  const uint16_t sub = *subport;
  uint8_t unit = 0;
  {
    const catalogue::unit_col &u = h.unit;
    uint32_t v = 0;
    // With fewer than two NPUs the unit is 0 whatever the rule says. The rules work on the
    // interface-name port and bay, before the conversion to optics numbering.
    if (npus >= 2) {
      switch (u.rule) {
        case catalogue::unit_rule::subport_parity: v = sub & 1u; break;
        case catalogue::unit_rule::bay_split: {
          const uint32_t d = bay == 0 ? u.divisor : u.bay_divisor;
          // Bay 0 has its own divisor. A divisor of 0 puts the port on unit 0 instead of dividing
          // by zero.
          v = d == 0 ? 0 : port / d;
          break;
        }
        default: {
          // Signed, so that a zero or negative limit from the system definition falls through to
          // unit 0. With a limit of 24, port 30 lands on unit 1.
          int64_t d = u.divisor;
          if (env::is_automated_platform(board_type)) d = env::sysdef_max_ports_per_unit();
          v = d > 0 ? static_cast<uint32_t>(port / d) : 0;
          break;
        }
      }
      // This rule and the next also pass through the default branch above. Here its quotient is
      // replaced: ports 14 to 25 are unit 1, the others unit 0.
      if (u.rule == catalogue::unit_rule::upper_range) v = port >= 14 && port <= 25 ? 1 : 0;
      // Adjusts the quotient rather than replacing it: 4 becomes unit 1.
      if (u.rule == catalogue::unit_rule::minus_three) v -= 3;
    }
    unit = static_cast<uint8_t>(v);
  }
  uint16_t p = port, b = bay, sub_copy = sub;
  to_optics(board_type, &p, &sub_copy, &b);
  // These two classes are settled before any query is sent: the first has no group id, and for the
  // second the id is the unit itself. Neither writes the lane count.
  if (h.cls == board_class::pp_a) return not_supported;
  if (h.cls == board_class::p34) {
    *group_id = unit;
    return ok;
  }
  uint32_t card = board_type;
  // This function does not bind to the library itself, so it asks only when a handle exists.
  // Without one, or after a failed fetch, the board type stands in for the card, where
  // refresh_card_type would use 0.
  if (is_card_type_fetch_required(board_type) && model::card().dispatch[0] != nullptr) {
    uint32_t k = 0;
    if (const int rc = fetch_card_type(b, &k))
      trace::write<card_type_failed>(b, static_cast<uint32_t>(rc));
    else
      card = k;
  }
  velkor_fwdlib_port_props rec{};
  // The result may be ignored because rec starts zeroed: a failed query simply means port mode 0
  // and breakout type 0.
  velkor_get_port_properties(p, b, &rec);
  const uint8_t nif_id =
      static_cast<uint8_t>(velkor_get_nif_from_ifname(b, p, sub, card, board_revision, rec.port_mode) & 0xffu);
  const bool breakout = has_subport != 0;
  uint32_t s = 0;
  if (!subport_index(board_type, card, p, b, speed, breakout, sub, &s)) return bad_argument;
  uint8_t core = 0;
  if (const int rc = velkor_fwdlib_nif_to_core(unit, nif_id, &core, board_type)) {
    kq_syslog(3, "NIF id %d is not in the expected range", nif_id);
    return rc;
  }
  const uint32_t a = get_physical_nif_pp_port_adjust(board_type, nif_id);
  // The id is the bare NIF number, with no unit or core in it. It comes after the core lookup, so
  // a NIF out of range still fails.
  if (h.cls == board_class::p54) {
    *group_id = nif_id;
    return ok;
  }
  // Core and unit share one word (bits 16-23 and 24-31): the record holds the five words its id gives.
  trace::write<group_inputs>(card, nif_id, uint32_t{core} << 16 | uint32_t{unit} << 24, a, b);
  if (env::is_automated_platform(board_type)) {
    uint16_t pp = 0;
    uint8_t n = 0, nt = 0;
    uint32_t lb = 0;
    // Group id and lane count go straight to the caller; the port number, NIF, NIF type and lane
    // bitmap are discarded.
    fwdlib_sysdef_get_port_details(b, p, speed, rec.breakout_type, s, &pp, &n, group_id, &nt, lanes_out, &lb);
    return ok;
  }
  // Unit sits in bits 24 to 31 and core in bits 16 to 23, above a NIF-based number: unit 1, core 1
  // and number 5 make 0x01010005.
  const uint32_t U = uint32_t{unit} << 24, CO = uint32_t{core} << 16;
  const uint32_t m = dpa_fwdlib_is_ext_nif_system_portid(board_type) ? 63 : 15;
  const bool j2 = h.cls == board_class::j2 || (env::is_automated_platform(board_type) && env::sysdef_is_j2());
  const bool bayb = h.cls == board_class::bay;
  const bool cfg = h.cls == board_class::configurable && platform_lib_get_asic_type_from_npu_id(unit) == asic_0x100;
  // The mask wraps the NIF id before the adjustment is added: with an adjustment of 16, NIF 20
  // gives 16 + 4 = 20 under mask 15, and 36 under mask 63.
  const uint32_t masked = U | CO | (a + (nif_id & m));
  uint32_t g = 0;
  uint8_t ln = 0;
  bool write_lanes = true;
  switch (speed) {
    case DPA_FWDLIB_PORT_SPEED_1G:
      g = bayb ? (U | nif_id) : masked;
      ln = 1;
      break;
    case DPA_FWDLIB_PORT_SPEED_10G:
      g = (j2 || bayb || cfg) ? (U | nif_id) : masked;
      ln = 1;
      break;
    case DPA_FWDLIB_PORT_SPEED_25G:
      g = (j2 || bayb) ? (U | nif_id) : masked;
      ln = 1;
      break;
    case DPA_FWDLIB_PORT_SPEED_40G:
      if (j2 || bayb) {
        g = U | nif_id;
        // Lane counts depend on the exact board. On VELKOR_BOARD_J2_6 they change at port 24,
        // counted in interface-name numbering, not in the converted p.
        if (board_type == VELKOR_BOARD_J2_7 || board_type == VELKOR_BOARD_J2_8 || board_type == VELKOR_BOARD_J2_9)
          ln = 2;
        else if (board_type == VELKOR_BOARD_J2_6)
          ln = port < 24 ? 2 : 4;
        else
          ln = 4;
      } else if (cfg) {
        g = U | nif_id;
        ln = 2;
      } else {
        g = U | CO | (a + nif_id);
        ln = 4;
      }
      break;
    case DPA_FWDLIB_PORT_SPEED_50G:
      // Tested ahead of the single-board cases, so a board with a lane table gets two lanes and
      // the masked id whichever board it is. A bay-class board gets this in bay 1 only and one
      // lane elsewhere.
      if (h.lane_table_board || (bayb && b == 1)) {
        g = masked;
        ln = 2;
      } else if (board_type == VELKOR_BOARD_PAIRLANE) {
        g = U | CO | nif_id;
        ln = 2;
      } else if (board_type == VELKOR_BOARD_P10) {
        g = U | nif_id;
        ln = 1;
      } else {
        g = masked;
        ln = 1;
      }
      break;
    case DPA_FWDLIB_PORT_SPEED_100G:
      if (j2) {
        g = U | nif_id;
        // Compares the card in the bay, not the board; it matters only on VELKOR_BOARD_P10, where
        // these cards give an unbroken port four lanes. A broken-out port gets two.
        const bool quad_card = card == VELKOR_PA_Q2 || card == VELKOR_PA_Q3 || card == VELKOR_PA_Q4 ||
                               card == VELKOR_PA_Q6 || card == VELKOR_PA_Q7 || card == VELKOR_PA_2;
        ln = ((board_type == VELKOR_BOARD_J2_6 && port >= 24 && port <= 35 && !breakout) ||
              (board_type == VELKOR_BOARD_P10 && quad_card && !breakout))
                 ? 4
                 : 2;
      } else if (cfg) {
        g = U | nif_id;
        ln = 2;
      } else if (bayb) {
        g = U | nif_id;
        // Bays 0 and 1 have four lanes even when broken out; from bay 2 on, a breakout has two.
        ln = b <= 1 ? 4 : (breakout ? 2 : 4);
      } else if (board_type == VELKOR_BOARD_P9) {
        g = U | CO | (a + nif_id);
        ln = 2;
      } else {
        g = U | CO | nif_id;
        ln = 2;
      }
      break;
    case DPA_FWDLIB_PORT_SPEED_200G:
      if (board_type != VELKOR_BOARD_P10) return not_supported;
      g = U | nif_id;
      // The caller's lane count is left as it was: for 200G this function gives only the id.
      write_lanes = false;
      break;
    case DPA_FWDLIB_PORT_SPEED_400G:
      if (!(j2 || cfg || bayb)) return not_supported;
      g = U | nif_id;
      ln = 8;
      break;
    default:
      // Reached before either output is written, so both keep the caller's values.
      return not_supported;
  }
  *group_id = g;
  if (write_lanes) *lanes_out = ln;
  return ok;
}

int dnx_fwdlib_calc_front_port_group_id(uint32_t *group_id, uint8_t rack, uint8_t slot, uint8_t bay, uint8_t port,
                                        uint8_t has_subport, const uint16_t *subport, uint8_t *lanes,
                                        uint32_t board_type, uint32_t board_revision, uint8_t speed) {
  const int rc = velkor_fwdlib_construct_group_id(board_type, board_revision, rack, slot, bay, port, has_subport,
                                                  subport, lanes, speed, group_id);
  // Traced for failures too, when the group id shown is whatever the caller's variable held. The
  // null tests are needed because the call above returns bad_argument for null pointers instead of
  // stopping the trace.
  trace::write<group_id_done>(slot, bay, port, subport != nullptr ? *subport : 0u, speed, board_type,
                              group_id != nullptr ? *group_id : 0u);
  return rc;
}

// bay and port arrive in optics numbering and go to the tables unconverted. Without a started
// model, a valid entry or a stored callback, the event ends here quietly.
void velkor_fwdlib_optics_oir_handler(uint8_t port, uint8_t bay, uint8_t, uint8_t present) {
  hostos::c_entry([&] {
    if (!model::started()) return;
    model::port_entry *e = nullptr;
    // Also protects the slot_ports index below, so it must come first.
    if (model::entry(bay, port, &e) != 0) return;
    const uint32_t card = model::card().slot_ports[bay].bay_type;
    if (e->props_cb == nullptr) return;
    velkor_fwdlib_port_props rec{};
    if (const int rc = fetch_props(port, bay, &rec)) {
      trace::write<props_failed>(port, bay, static_cast<uint32_t>(rc));
      std::memset(&rec, 0, 8);
    }
    // The flags worked out at construction take the place of the fetched ones, before the removal
    // and insertion cases adjust the record.
    rec.flags = e->flags;
    if (present == 0) {
      // A removed module: only the port's configuration survives.
      const uint32_t bt = rec.breakout_type, pm = rec.port_mode;
      rec = velkor_fwdlib_port_props{};
      rec.breakout_type = bt;
      rec.port_mode = pm;
      rec.flags = e->flags;
    } else {
      rec.ingress_p2p_delay =
          velkor_fwdlib_get_bcm_ingressp2p_delay(bay, port, static_cast<uint8_t>(e->speed), rec.media_type);
      if (rec.ingress_p2p_delay != 0) rec.flags |= VELKOR_FWDLIB_PROP_P2P_DELAY;
    }
    rec.inserted = present;
    uint32_t first = 0, last = 0;
    if (env::is_automated_platform(env::card_board_type())) {
      // Without an answer the range stays 0..0: the port's first sub-port.
      fwdlib_sysdef_get_max_min_subports(bay, port, e->speed, &first, &last);
    } else if (!refresh_range(*e, card, port, bay, rec, &first, &last)) {
      return;
    }
    const uint32_t board = env::card_board_type();
    // Both ends are checked before the first callback, so a bad range notifies no sub-port at all.
    // Values of 8 and up would run past the eight numbers in the entry.
    for (uint32_t v : {first, last}) {
      if (v >= 4 && (v >= 8 || !velkor_is_valid_subport(board, card, port, static_cast<uint16_t>(v)))) {
        trace::write<subport_range_bad>(first, last);
        return;
      }
    }
    // Each sub-port gets the same record with its own stored number, so this relies on
    // construction having filled pp_port for the range.
    for (uint32_t s = first; s <= last; s++)
      e->props_cb(static_cast<uint8_t>(e->unit), static_cast<uint16_t>(e->pp_port[s]), rec);
  });
}

// A removal skips the query and records type 0, as does a failed one. The table is updated only
// for a known bay of a started model, but the platform is told in every case, and its code is
// returned.
int velkor_fwdlib_card_oir_handler(uint8_t bay, uint8_t present) {
  return hostos::c_entry([&]() -> int {
    uint32_t k = 0;
    if (present != 0) {
      if (const int rc = fetch_card_type(bay, &k)) {
        trace::write<card_type_failed>(bay, static_cast<uint32_t>(rc));
        k = 0;
      }
    }
    if (model::started() && bay < model::bay_count()) model::card().slot_ports[bay].bay_type = k;
    return velkor_update_card_type_in_slot(bay, k, env::card_board_type());
  });
}

void velkor_fwdlib_oir_handler(uint32_t word1, uint32_t port, uint32_t bay, uint32_t word4, uint32_t present,
                               uint32_t event_type) {
  hostos::c_entry([&] {
    trace::write<oir_event>(word1, port, bay, word4, present, event_type);
    // Cut to 8 bits after the trace, which shows the full words as received.
    const auto p = static_cast<uint8_t>(port), b = static_cast<uint8_t>(bay), pr = static_cast<uint8_t>(present);
    switch (event_type) {
      case 0: velkor_fwdlib_optics_oir_handler(p, b, 0, pr); break;
      case 4: {
        velkor_fwdlib_optics_oir_handler(p, b, 0, pr);
        velkor_fwdlib_oir_ack_req ack{};
        ack.port = p;
        ack.bay = b;
        ack.present = pr;
        // Sent after the refresh, and also when the handler returned early, so this event type is
        // acknowledged either way. The result is not checked.
        dispatch(&ack, VELKOR_FWDLIB_DISPATCH_OIR_ACK);
        break;
      }
      case 1: velkor_fwdlib_card_oir_handler(b, pr); break;
      // Other event types leave nothing but the trace above.
      default: break;
    }
  });
}

uint32_t velkor_fwdlib_optics_conn_state_cb(void *, const uint32_t *state, void *) {
  if (state == nullptr) return 0;
  // In these two states the binding is given up, so the next construction or local-port
  // calculation registers again. Handles in the card record are not cleared here.
  if (*state == 2 || *state == 4) bound.store(0);
  return *state;
}

}  // extern "C"
