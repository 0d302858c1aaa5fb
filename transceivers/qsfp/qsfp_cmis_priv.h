// Private to libqsfpdrv: the CMIS driver's state in the port and the tables the CMIS files share.
#pragma once

#include <cstdint>
#include <span>

#include "qsfp/qsfp_cmis.h"
#include "qsfp_priv.h"
#include "xcvr/cmis_map.h"
#include "xcvr_module_catalogue.h"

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
  uint8_t bias_mult;       // page 01h 160 bits 4-3 as a factor (1, 2, 4); 0 before the read
  uint8_t media_tech;      // upper page 00h 212
};
static_assert(sizeof(State) <= sizeof(qsfp_cmis_state), "CMIS state must fit the port block");

inline State &st(qsfp_port_ctx *c) { return *reinterpret_cast<State *>(c->cmis_state.bytes); }

// The catalogue's QSFP-DD type rows (product ids are the maker's; "%s" takes a cable's length text).
using TypeRow = xcvr::catalogue::QsfpDdRow;
// Row of a type code; null when the code has none.
const TypeRow *type_row(uint32_t type);

struct Timing {
  uint32_t initial_ms, interval_ms, polls;
};
// Wait of a CMIS maximum-duration code (codes above 13 get 1 s, 1 s, 60 polls); `known` false for those.
Timing duration(uint8_t code, bool *known = nullptr);

constexpr uint8_t kCtlPage = cm::kPage10, kStsPage = cm::kPage11;

// The application table that types a module from what it advertises. A row matches an application (host code,
// media code, lane counts) of a module when the media type (lower byte 85), the codes, the lane counts and the
// class of the media technology (byte 212) agree; kAnyHost and kAnyMedia leave a code out. No two rows match one
// application, so the order of the rows decides nothing.
enum class media_class : uint8_t { any, optical, copper };
enum app_flag : uint8_t {
  kAnyHost = 1 << 0,
  kAnyMedia = 1 << 1,
  kCoherentZr = 1 << 2,      // a 400ZR module: its coherent type is refined from the module
  kZrPlus = 1 << 3,          // a ZR+ application: a coherent module that advertises one is a ZR+ module
  kSmfLengthPicks = 1 << 4,  // DR4 parts: the SMF length byte picks the 4x100G FR or LR type
};
struct AppRow {
  uint32_t type;
  uint8_t media_type, host, media, lanes;
  media_class tech;
  uint8_t flags;
};
extern const std::span<const AppRow> kApps;
bool app_matches(const AppRow &row, uint8_t media_type, const uint8_t *app, uint8_t media_tech);

uint8_t host_lanes(const uint8_t *app);
uint8_t media_lanes(const uint8_t *app);

// Bring-up of a CMIS module (slot 0 of the QSFP-DD table): one state after the other, each doing its register
// work and naming the next; `done` and `failed` end it.
enum class init_state : uint8_t {
  read_image,    // lower page and upper page 00h; a failed read ends the bring-up
  early_map,     // revisions 0.7, 0.4 and 0.3 copper: their own maps, the bring-up ends here
  identify,      // flat memory, CLEI, inventory, quirks, type; unknown types and loopback plugs end here
  dom_support,   // which monitors the module has; a failed read ends the bring-up
  thresholds,    // page 02h thresholds and the wavelength; a failed read ends the bring-up
  coherent,      // coherent types: the coherent table takes over and its bring-up's answer ends this one
  alpha_sample,  // an alpha sample waits, deinitialises its data paths and ends here
  durations,     // data-path and module durations, SI controls implemented; a failed read ends the bring-up
  warm_start,    // without hardware init: one valid application active on every lane ends the bring-up
  power_up,      // revision 4: data paths deinitialised, low power released, ModuleReady awaited
  deactivate,    // the port's mode configured with the data paths left off
  done,
  failed,
};
const char *init_state_name(init_state s);

// The bring-up's fixed waits, each with its reason (the module-advertised ones come from `duration`).
enum init_wait { kWaitAlphaSample, kWaitUnknownDuration, kInitWaitCount };
extern const bringup_timing kInitTimings[kInitWaitCount];
constexpr uint32_t kUnknownDurationPolls = 60;

struct init_run {
  qsfp_port_ctx *c;
  uint32_t hw_init;
  int rc;            // the answer of a bring-up that ended, failed or not
  unsigned quirks;   // the module's rows of the quirk table
  uint8_t img[256];  // lower page, then upper page 00h
};
// Runs state s and returns the next one.
init_state init_step(init_run &r, init_state s);

}  // namespace qsfp::cmis
