// Per-board lookups: SFP ports and their sub-ports, channelized ports, timing and serdes, the dying-gasp port.
#include "lookups.h"

#include "catalogue.h"
#include "env.h"
#include "model.h"
#include "settings.h"
#include "status.h"
#include "trace.h"

namespace portcodes::lookups {

namespace {

using namespace catalogue;

// Stands both for "no sub-port" and for a refused table index, so a caller can't tell the two
// apart; only the trace records a refusal.
constexpr uint32_t none = VELKOR_FWDLIB_NO_SUBPORT;

bool single_lane_port(uint8_t speed, bool breakout) { return !breakout && (speed == 1 || speed == 2); }

// An index at or past the end is traced and refused, so an empty table refuses every index.
uint32_t byte_at(std::span<const uint8_t> t, uint32_t index) {
  if (index >= t.size()) {
    trace::write<trace::index_refused>(trace::refused_subport_table, index, t.size());
    return none;
  }
  return t[index];
}

// Byte (bay - 1) x 12 + port of a 36-entry adapter table; bays 1 to 3 and ports 0 to 11 only.
uint32_t bay_byte(std::span<const uint8_t> t, uint32_t bay, uint32_t port) {
  // The port check can't be left to byte_at: bay 1 with port 12 would give index 12, which is the
  // byte of bay 2, port 0. Bay 0 would wrap the unsigned subtraction.
  if (bay < 1 || bay > 3 || port >= 12) {
    trace::write<trace::index_refused>(trace::refused_subport_table, bay, port);
    return none;
  }
  // Bay 2, port 5 reads byte 17.
  return byte_at(t, (bay - 1) * 12 + port);
}

// Both ends are included; a range with lo above hi matches nothing.
bool in(uint32_t v, uint32_t lo, uint32_t hi) { return v >= lo && v <= hi; }

}  // namespace

// Ranges are tried in order, so the first wins where they overlap, and base answers for ports
// outside both. The serdes kind asks about the running card's board, not the board the cell came
// from. The media kind separates media 1 from all others, and only on ports 0 to 3.
int32_t delay_value(const delay_cell &c, uint16_t bay, uint16_t port, uint32_t media) {
  switch (c.kind) {
    case delay_kind::fixed: return c.base;
    case delay_kind::serdes: return velkor_fwdlib_is_falcon_1g_10g_serdes(bay, port) ? c.v1 : c.base;
    case delay_kind::ranges:
      if (in(port, c.lo1, c.hi1)) return c.v1;
      if (in(port, c.lo2, c.hi2)) return c.v2;
      return c.base;
    case delay_kind::media:
      if (port > 3) return c.base;
      return media == 1 ? c.v1 : c.v2;
  }
  return 0;
}

bool sfp_port(uint32_t type, uint16_t port, uint16_t bay, uint8_t speed, bool breakout) {
  const row &r = of(type);
  switch (r.sfp.rule) {
    case sfp_rule::none: return false;
    case sfp_rule::below: return port < r.sfp.a;
    case sfp_rule::range: return in(port, r.sfp.a, r.sfp.b);
    // Ports a to b are the excluded ones here, and no port of another bay qualifies.
    case sfp_rule::bay0_except: return bay == 0 && !in(port, r.sfp.a, r.sfp.b);
    case sfp_rule::every: return true;
    case sfp_rule::configured: return port < settings::nsfpports();
    case sfp_rule::single_lane:
      // The limit is a product of two columns: with a = 2 and a unit divisor of 12, ports 0 to 23
      // can qualify.
      return single_lane_port(speed, breakout) && port < uint32_t{r.sfp.a} * r.unit.divisor;
  }
  return false;
}

uint32_t subport(uint32_t type, uint16_t port, uint16_t bay, uint8_t speed, bool breakout) {
  // Tables are consulted only for SFP ports, so a table byte for another port is never returned.
  if (!sfp_port(type, port, bay, speed, breakout)) return none;
  const row &r = of(type);
  // The type passed in picks the rule, while the running card's board picks the table within the
  // two adapter rules.
  const uint32_t host = model::card().board_type;
  const row &h = of(host);
  switch (r.subport.rule) {
    case subport_rule::none: return none;
    case subport_rule::zero: return 0;
    case subport_rule::single_lane: return single_lane_port(speed, breakout) ? 0 : none;
    case subport_rule::per_port: {
      // From revision 4 the second table applies, but only if the row has one; otherwise the base
      // table serves all revisions.
      bool rev4 = env::card_board_revision() >= 4 && !r.subport.table_rev4.empty();
      return byte_at(rev4 ? r.subport.table_rev4 : r.subport.table, port);
    }
    case subport_rule::pa_12a:
      if (h.cls == board_class::bay) return bay_byte(pa_12a_bay_subports(), bay, port);
      if (host == VELKOR_BOARD_P10) return 0;
      return byte_at(pa_12a_subport_table(), port);
    case subport_rule::pa_12b:
      // The order matters: a board with the lane-table mark takes this table even when its class
      // is bay.
      if (h.lane_table_board) return byte_at(pa_12b_lane_table(true), port);
      if (host == VELKOR_BOARD_P10) return port < 12 ? 0 : none;
      if (h.cls == board_class::bay) return bay_byte(pa_12b_bay_subports(), bay, port);
      return single_lane_port(speed, breakout) ? 0 : none;
    case subport_rule::data_file: {
      uint32_t v = 0;
      // An unavailable table is traced; a port outside it is an ordinary "no sub-port" and stays
      // silent.
      switch (settings::sfp_port_subport(port, &v)) {
        case settings::table_answer::value: return v & 0xffffu;
        case settings::table_answer::unavailable:
          trace::write<trace::data_file_unread>(1);
          return none;
        case settings::table_answer::out_of_range: return none;
      }
      return none;
    }
  }
  return none;
}

}  // namespace portcodes::lookups

using namespace portcodes;
using namespace portcodes::catalogue;

extern "C" {

// Boards described by the system definitions are answered there and never reach the catalogue.
// Those calls take bay before port, the reverse of this signature.
int velkor_fwdlib_is_sfp_port(uint32_t type, uint16_t port, uint16_t bay, uint8_t speed, uint8_t breakout) {
  if (env::is_automated_platform(type)) return env::sysdef_is_sfp_port(bay, port, speed) ? 1 : 0;
  return lookups::sfp_port(type, port, bay, speed, breakout != 0) ? 1 : 0;
}

uint32_t velkor_fwdlib_port_to_subport(uint32_t type, uint16_t port, uint16_t bay, uint8_t speed, uint8_t breakout) {
  if (env::is_automated_platform(type)) return env::sysdef_sfp_subport(bay, port, speed);
  return lookups::subport(type, port, bay, speed, breakout != 0);
}

// The catalogue rules look at the port alone; bay matters only to the system definitions.
int velkor_fwdlib_is_channelized_port(uint32_t type, uint16_t port, uint16_t bay) {
  if (env::is_automated_platform(type)) return env::sysdef_is_channelized_port(bay, port) ? 1 : 0;
  const chan_col &c = of(type).channelized;
  switch (c.rule) {
    case chan_rule::none: return 0;
    case chan_rule::below: return port < c.a ? 1 : 0;
    case chan_rule::range: return port >= c.a && port <= c.b ? 1 : 0;
  }
  return 0;
}

// The limit is exclusive: index 5 is refused at limit 4 and accepted at 8. A bay-class board needs
// one of the two adapters to get 8, while P10 gets it for PA_12B or when the card type is the
// board itself.
int velkor_is_valid_subport(uint32_t board_type, uint32_t card_type, uint16_t port, uint16_t subport_index) {
  const bool twelve_port = card_type == VELKOR_PA_12A || card_type == VELKOR_PA_12B;
  uint32_t limit = 4;
  if (of(board_type).cls == board_class::bay && twelve_port) limit = 8;
  if (board_type == VELKOR_BOARD_P10 && (card_type == VELKOR_PA_12B || card_type == board_type)) limit = 8;
  if (subport_index < limit) return 1;
  trace::write<trace::subport_limit>(subport_index, limit, port);
  return 0;
}

int32_t velkor_fwdlib_get_bcm_ingressp2p_delay(uint16_t bay, uint16_t port, uint8_t speed, uint32_t media_type) {
  const uint32_t type = model::card().board_type;
  if (env::is_automated_platform(type)) return env::sysdef_ingressp2p_delay(bay, port, speed);
  const delay_row *d = of(type).delay;
  // Speed 0 must stop here because the cell index is speed - 1.
  if (d == nullptr || speed == 0 || speed > 8) return 0;
  if (speed > 6) {
    if (!d->high_speeds) return 0;
    // Speeds 7 and 8 share the cell of speed 6, which keeps the index within 0 to 5.
    speed = 6;
  }
  return lookups::delay_value(d->speed[speed - 1], bay, port, media_type);
}

int velkor_fwdlib_get_bcm_timestamp_adjust(uint16_t bay, uint16_t port, uint8_t speed) {
  const uint32_t type = model::card().board_type;
  if (env::is_automated_platform(type)) return env::sysdef_timestamp_adjust(bay, port, speed) ? 1 : 0;
  // Only speeds 1 and 2 can need the adjustment, and then the serdes lookup decides.
  if (!of(type).ts_adjust || (speed != 1 && speed != 2)) return 0;
  return velkor_fwdlib_is_falcon_1g_10g_serdes(bay, port);
}

// Uses the board type stored at start-up. Both the delay and the timestamp lookups depend on this
// answer, so a changed rule moves them too.
int velkor_fwdlib_is_falcon_1g_10g_serdes(uint16_t bay, uint16_t port) {
  const serdes_col &s = of(model::card().board_type).serdes;
  switch (s.rule) {
    case serdes_rule::none: return 0;
    case serdes_rule::range: return port >= s.lo && port <= s.hi ? 1 : 0;
    case serdes_rule::above_23_or_bay: return port > 23 || bay != 0 ? 1 : 0;
    case serdes_rule::every: return 1;
    case serdes_rule::bays_1_2: return bay == 1 || bay == 2 ? 1 : 0;
  }
  return 0;
}

// All six pointers are required, even for a selector that is then refused. The fixed values are
// written before board support is known, so outputs may have changed when not_supported comes
// back.
int velkor_fwdlib_giport_dying_gasp_port_get_asic_info(uint8_t selector, uint32_t *o1, uint8_t *o2, uint8_t *o3,
                                                       uint8_t *o4, uint8_t *o5, uint32_t *o6) {
  if (o1 == nullptr || o2 == nullptr || o3 == nullptr || o4 == nullptr || o5 == nullptr || o6 == nullptr)
    return bad_argument;
  uint32_t type = 0;
  if (int rc = env::hw_board_type(&type); rc != 0) return rc;
  if (selector != 0) return not_supported;
  *o1 = 254;
  *o3 = 0;
  *o4 = 8;
  *o5 = 1;
  *o6 = 0;
  // Only o2 and o4 are handed on; the other four keep the fixed values set above.
  if (env::is_automated_platform(type)) return env::sysdef_dying_gasp(o2, o4);
  const dying_gasp_col &g = of(type).dying_gasp;
  if (!g.supported) return not_supported;
  *o2 = g.port;
  *o4 = g.o4;
  return ok;
}

int velkor_fwdlib_construct_giport_dying_gasp_port_id(uint8_t selector, uint32_t *o1, uint8_t *o2, uint8_t *o3,
                                                      uint8_t *o4, uint8_t *o5, uint32_t *o6) {
  return velkor_fwdlib_giport_dying_gasp_port_get_asic_info(selector, o1, o2, o3, o4, o5, o6);
}
int dnx_fwdlib_construct_giport_dying_gasp_port_id(uint8_t selector, uint32_t *o1, uint8_t *o2, uint8_t *o3,
                                                   uint8_t *o4, uint8_t *o5, uint32_t *o6) {
  return velkor_fwdlib_construct_giport_dying_gasp_port_id(selector, o1, o2, o3, o4, o5, o6);
}

// No input succeeds: the call fails each time, and 255 is stored when there is somewhere to put
// it.
int velkor_fwdlib_p2mp_get_npu_id(uint32_t, uint32_t, uint8_t *npu_id) {
  if (npu_id != nullptr) *npu_id = 255;
  return bad_argument;
}
int dpa_fwdlib_p2mp_get_npu_id(uint32_t a, uint32_t b, uint8_t *npu_id) {
  return velkor_fwdlib_p2mp_get_npu_id(a, b, npu_id);
}

}  // extern "C"
