// The board catalogue: one row per board and port-adapter name, every board-dependent rule of the library as a
// column. Rules read the row; no rule names a board in code.
#ifndef PORTCODES_SRC_CATALOGUE_H
#define PORTCODES_SRC_CATALOGUE_H

#include <cstdint>
#include <span>

#include "portcodes/portcodes.h"
#include "sysport.h"

namespace portcodes::catalogue {

enum class board_class : uint8_t { generic, j2, bay, configurable, pp_a, pp_b, p66, p34, p54 };

// Port-table entries per bay: `single` when D = 1 (0: the product applies), else extra + per_d x D;
// `configurable` takes the "nports" setting as per_d.
struct entries_col {
  uint16_t single = 12;
  uint16_t per_d = 6;
  uint16_t extra = 0;
  bool configurable = false;
};

// Ports per unit: `all` for every unit, or per-unit values for the first `units` units only.
struct ports_col {
  uint16_t all = 6;
  uint8_t units = 0;  // 0: every unit takes `all`
  uint16_t unit_ports[2] = {0, 0};
  bool zero_missing = false;  // a missing unit still writes count 0
  bool configurable = false;  // "nports"
};

enum class max_port_kind : uint8_t { none, fixed, configurable };
struct max_port_col {
  max_port_kind kind = max_port_kind::none;
  uint16_t value = 0;
};

enum class unit_rule : uint8_t { divide, subport_parity, bay_split, upper_range, minus_three };
struct unit_col {
  unit_rule rule = unit_rule::divide;
  uint8_t divisor = 6;      // bay split: divisor in bay 0
  uint8_t bay_divisor = 0;  // bay split: divisor in other bays
  bool configurable = false;
};

enum class sfp_rule : uint8_t { none, below, range, bay0_except, every, configured, single_lane };
struct sfp_col {
  sfp_rule rule = sfp_rule::none;
  uint16_t a = 0;  // below: bound; range/bay0_except: first port; single_lane: units per slot
  uint16_t b = 0;  // range/bay0_except: last port
};

enum class subport_rule : uint8_t { none, per_port, pa_12a, pa_12b, data_file, single_lane, zero };
struct subport_col {
  subport_rule rule = subport_rule::none;
  std::span<const uint8_t> table{};       // per_port: byte per port
  std::span<const uint8_t> table_rev4{};  // per_port: the table from board revision 4 on (empty: same table)
  bool synthetic = false;                 // bytes made up for the model, not taken from a board
};

enum class chan_rule : uint8_t { none, below, range };
struct chan_col {
  chan_rule rule = chan_rule::none;
  uint16_t a = 0, b = 0;
};

// One cell of a delay row.
enum class delay_kind : uint8_t { fixed, serdes, ranges, media };
struct delay_cell {
  delay_kind kind = delay_kind::fixed;
  int16_t base = 0;
  int16_t v1 = 0;  // serdes: on a serdes port; ranges: ports lo1..hi1; media: media type 1 on ports up to 3
  uint8_t lo1 = 0, hi1 = 0;
  int16_t v2 = 0;  // ranges: ports lo2..hi2; media: other media on ports up to 3
  uint8_t lo2 = 1, hi2 = 0;
};
struct delay_row {
  delay_cell speed[6];      // speed codes 1 to 6
  bool high_speeds = false;  // speed codes 7 and 8 take the cell of code 6
};

enum class serdes_rule : uint8_t { none, range, above_23_or_bay, every, bays_1_2 };
struct serdes_col {
  serdes_rule rule = serdes_rule::none;
  uint8_t lo = 0, hi = 0;
};

struct dying_gasp_col {
  bool supported = false;
  uint8_t port = 0;
  uint8_t o4 = 8;
};

enum class lane_offset_rule : uint8_t { table, j2_revision, on_p10_only, pa_12b };
struct lane_offsets_col {
  std::span<const uint8_t> table{};  // a byte per port up to its size; empty: none
  lane_offset_rule rule = lane_offset_rule::table;
};

enum class core_rule : uint8_t {
  defaults, parity, above_5, above_8, below_4, below_6, zero, zero_or_card_ppa2, nif_table, unit_nif_table, configured
};
struct core_col {
  core_rule rule = core_rule::defaults;
  std::span<const int8_t> table{};  // nif_table: a byte per NIF; unit_nif_table: rows of `cols` bytes
  uint8_t cols = 0;
};

// What a route processor of this board type says of CFM delay-measurement software timestamps.
enum class cfm_answer : uint8_t { probe, hardware, software };

struct row {
  uint32_t type = VELKOR_BOARD_UNKNOWN;
  const char *name = "";
  board_class cls = board_class::generic;
  uint8_t bays = 1;
  entries_col entries;
  ports_col ports;
  max_port_col max_port;
  unit_col unit;
  sysport::block_class sysport = sysport::block_class::block_140;
  bool ext_nif = false;
  bool ext_nif_configurable = false;
  bool sysport_247_fixed = false;  // kind 247 takes the fixed index of the 140-id block
  sfp_col sfp;
  subport_col subport;
  chan_col channelized;
  const delay_row *delay = nullptr;
  bool ts_adjust = false;
  serdes_col serdes;
  dying_gasp_col dying_gasp;
  bool lane_table_board = false;
  lane_offsets_col lane_offsets;
  core_col core;
  cfm_answer cfm = cfm_answer::probe;
  // Interface-name port reduction modulo (0: none, -1: the "nsfpports" setting).
  int16_t ifname_modulo = 0;
};

// The row of a board or card type; types the catalogue does not know get the default row.
const row &of(uint32_t type);
// Every row, in catalogue order (index = type).
std::span<const row> all();
bool known(uint32_t type);

// Adapter tables that depend on the board holding the adapter. The bay tables are synthetic.
std::span<const uint8_t> pa_12a_bay_subports();   // 36 bytes, (bay - 1) x 12 + port
std::span<const uint8_t> pa_12b_bay_subports();   // 36 bytes
std::span<const uint8_t> pa_12a_subport_table();  // 12 bytes, boards without bays
// T(P): the lane table of PA_12B, by whether the hardware board is a lane-table board.
std::span<const uint8_t> pa_12b_lane_table(bool lane_table_board);

}  // namespace portcodes::catalogue

#endif
