// Private to libqsfpdrv: the CMIS driver's state in the port and the tables the CMIS files share.
#pragma once

#include <cstdint>

#include "qsfp/qsfp_cmis.h"
#include "qsfp_priv.h"
#include "xcvr/cmis_map.h"

// The CMIS memory map by name.
namespace cm = xcvr::cmis;

namespace qsfp::cmis {

// The port's CMIS block (kept in qsfp_port_ctx::cmis_state; bytes only, so any placement fits).
struct State {
  uint8_t media_type;      // lower 85
  uint8_t apps[8][4];      // host code, media code, lane counts (host 7-4, media 3-0), host lane options
  uint8_t active_app;
  uint8_t dp_deinit_code, dp_init_code;
  uint8_t pwr_up_code, pwr_down_code;
  uint8_t si_impl[2];      // page 01h 161-162
  uint8_t revision;        // lower 1
  uint8_t cdb_busy;        // a CDB sequence is running on the port
};
static_assert(sizeof(State) <= sizeof(qsfp_cmis_state), "CMIS state must fit the port block");

inline State &st(qsfp_port_ctx *c) { return *reinterpret_cast<State *>(c->cmis_state.bytes); }

struct TypeRow {
  uint32_t type;
  const char *text;
  uint8_t copper, passive;
  uint32_t default_mode;
  const char *pid;  // product id ("%s" takes the cable length for cables)
};
// Row of a type code; null when the code has none.
const TypeRow *type_row(uint32_t type);

struct Timing {
  uint32_t initial_ms, interval_ms, polls;
};
// Wait of a CMIS maximum-duration code (codes above 13 get 1 s, 1 s, 60 polls); `known` false for those.
Timing duration(uint8_t code, bool *known = nullptr);

constexpr uint8_t kCtlPage = cm::kPage10, kStsPage = cm::kPage11;

uint8_t host_lanes(const uint8_t *app);
uint8_t media_lanes(const uint8_t *app);

}  // namespace qsfp::cmis
