// The board catalogue as data. Rows are grouped by what boards share: a group is a row without a name, and
// each named row copies its group and may change a column.
#include "catalogue.h"

#include <array>

namespace portcodes::catalogue {

namespace {

using sysport::block_class;

// ---- Byte tables ----

template <size_t N, class F>
constexpr std::array<uint8_t, N> bytes(F f) {
  // Value-initialising the array gives every element a defined value before the loop. The index
  // reaches f as uint32_t, so the table lambdas compute in unsigned arithmetic, and each result is
  // then narrowed to a byte.
  std::array<uint8_t, N> a{};
  for (size_t i = 0; i < N; ++i) a[i] = static_cast<uint8_t>(f(static_cast<uint32_t>(i)));
  return a;
}

// Synthetic sub-port tables: each port's position in its quad, and past port 31 in its group of eight. The
// revision-4 variant reverses the quad (boards re-wired from that revision on).
template <size_t N>
constexpr std::array<uint8_t, N> quad_subports = bytes<N>([](uint32_t p) { return p < 32 ? p % 4 : p % 8; });
// Ports 0 to 3 give 3, 2, 1, 0. Unlike quad_subports there is no switch to groups of eight past
// port 31, and the only length used here is 12.
template <size_t N>
constexpr std::array<uint8_t, N> quad_subports_rev4 = bytes<N>([](uint32_t p) { return 3 - p % 4; });
// An all-zero table lets a row keep the per_port rule and still give sub-port 0 for each port, as
// P10 and PPA_3 do.
template <size_t N>
constexpr std::array<uint8_t, N> zero_subports{};

// Lane offsets.
constexpr auto lo_j2_4 = bytes<30>([](uint32_t p) { return p >= 18 && p <= 24 ? 0 : 4 * (p & 1); });
// Ports below 24 cycle through 0, 2, 4, 6, and from 24 on they alternate 0 and 4. Port 23 gives 6,
// port 24 gives 0 and port 25 gives 4.
constexpr auto lo_j2_6 = bytes<36>([](uint32_t p) { return p < 24 ? 2 * (p % 4) : 4 * (p & 1); });
constexpr auto lo_j2_7 = bytes<36>([](uint32_t p) { return 2 * (p % 4); });
// The length follows the 30 ports of J2_8. J2_3 points at the same table with only 12 ports per
// unit, so an edit to the first 12 entries changes both boards.
constexpr auto lo_j2_8 = bytes<30>([](uint32_t p) { return p < 24 ? 2 * (p % 4) : 0; });
constexpr auto lo_j2_9 = bytes<29>([](uint32_t p) { return p < 24 ? 2 * (p % 4) : 0; });
constexpr auto lo_p10 = bytes<10>([](uint32_t p) { return p < 8 ? p : 0; });
// Port 51 alone has a non-zero offset. The table has 56 entries to match the per_d value that
// BAY_1 passes to g_bay; lo_bay_2 does the same with 52 entries and port 47.
constexpr auto lo_bay_1 = bytes<56>([](uint32_t p) { return p == 51 ? 7 : 0; });
constexpr auto lo_bay_2 = bytes<52>([](uint32_t p) { return p == 47 ? 7 : 0; });
// The test for p < 2 has to come first: p is unsigned, so p - 2 would wrap for ports 0 and 1, and
// port 0 would give 2 instead of 0. Port 2 gives 0, port 5 gives 3 and port 6 starts the cycle
// again.
constexpr auto lo_p34 = bytes<34>([](uint32_t p) { return p < 2 ? 0 : (p - 2) % 4; });
constexpr std::array<uint8_t, 12> lo_pa_12a = {4, 0, 5, 1, 6, 2, 7, 3, 0, 1, 2, 3};
constexpr std::array<uint8_t, 4> lo_pa_quad = {0, 4, 0, 4};
// The return type is spelled out because the branches return int and uint8_t, which a lambda
// cannot deduce to one type. Ports 0 to 6 give 0, and ports 7 to 21 give 2 when odd and 0 when
// even.
constexpr auto lo_p54 = bytes<54>([](uint32_t p) -> uint32_t {
  if (p < 7) return 0;
  if (p < 22) return (p & 1) ? 2 : 0;
  // This test must stand before the cycle, which would give port 24 the value cycle[2] = 3. The
  // ports around it follow the cycle: 22 gives 1, 23 gives 0, 25 gives 2 and 26 gives 1 again.
  if (p == 24) return 10;
  constexpr uint8_t cycle[4] = {1, 0, 3, 2};
  return cycle[(p - 22) % 4];
});
// The first 64 ports repeat 0, 4, 2, 6 in groups of four; ports 64 and 65 fall outside the cycle
// and give 0.
constexpr auto lo_p66 = bytes<66>([](uint32_t p) -> uint32_t {
  constexpr uint8_t cycle[4] = {0, 4, 2, 6};
  return p < 64 ? cycle[p % 4] : 0;
});

// Core tables (-1: the NIF is not on that unit).
constexpr std::array<int8_t, 20> core_a14 = {0, 0, 1, 1, 1, -1, 0, 0, 0, 0, -1, 1, 1, 1, 0, 0, 1, 1, 0, 0};
constexpr std::array<int8_t, 20> core_ppa_2 = {0, 0, 0, 0, 0, 0, -1, -1, 0, 1, 1, 0, 1, 1, 1, 1, 1, 1, 0, 0};
// Two lines of 18 entries with equal contents, one per unit. The 18 passed beside this table in
// the B07 row must stay equal to the line width.
constexpr std::array<int8_t, 36> core_b07 = {0, 0, 0, 0, 0, 1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 1, 1, 1,
                                             0, 0, 0, 0, 0, 1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 1, 1, 1};
// Four lines of 18 entries, matching the four units and the width 18 in g_b13. Lines one and three
// are equal while two and four differ from them, so they cannot be folded into one. Entries 6 to
// 14 of each line are -1.
constexpr std::array<int8_t, 72> core_b13 = {
    1, 1, 0, 0, 0, 0, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 1, 1,  //
    1, 0, 1, 0, 0, 0, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 1, 1,  //
    1, 1, 0, 0, 0, 0, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 1, 1,  //
    0, 0, 1, 0, 1, 0, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 1, 1};

// ---- Delay rows (speed codes 1 to 6) ----

constexpr delay_cell v(int16_t x) { return {.base = x}; }
// The parameters come in the opposite order to the fields: off lands in base and on in v1.
// serdes(-55, 85) therefore stores base = 85 and v1 = -55.
constexpr delay_cell serdes(int16_t on, int16_t off) { return {.kind = delay_kind::serdes, .base = off, .v1 = on}; }
// base holds the value for ports outside the range and v1 the value for lo to hi. ports(32, 36,
// 48, 53) means 36 on ports 48 to 53 and 32 elsewhere.
constexpr delay_cell ports(int16_t other, int16_t x, uint8_t lo, uint8_t hi) {
  return {.kind = delay_kind::ranges, .base = other, .v1 = x, .lo1 = lo, .hi1 = hi};
}
// Two ranges with one fallback. d_c03 has 349 on port 0 alone, written as the range 0 to 0, then
// 382 on ports 1 to 3 and 232 for the rest; a single port written this way relies on both bounds
// being inclusive.
constexpr delay_cell ports2(int16_t other, int16_t x, uint8_t lo, uint8_t hi, int16_t y, uint8_t lo2, uint8_t hi2) {
  return {.kind = delay_kind::ranges, .base = other, .v1 = x, .lo1 = lo, .hi1 = hi, .v2 = y, .lo2 = lo2, .hi2 = hi2};
}

// Cells are positional, the first for speed code 1 and the last for code 6, so here code 4 has 90.
// Catalogue rows hold the address of a delay row, which is why these are namespace-scope constants
// and not temporaries.
constexpr delay_row d_a11 = {{serdes(-55, 85), serdes(15, 0), v(0), v(90), v(0), v(0)}};
// The only delay row that sets the second member; the others leave it at its default.
constexpr delay_row d_p9 = {{v(-40), v(-40), v(-40), v(-40), v(-40), v(-40)}, true};
constexpr delay_row d_b04 = {{serdes(-24, 156), v(50), v(0), v(50), v(0), v(100)}};
constexpr delay_row d_b06 = {{serdes(0, 120), v(50), v(0), v(50), v(0), v(100)}};
constexpr delay_row d_b07 = {{v(-80), v(30), ports(32, 36, 48, 53), v(20), v(0), v(10)}};
constexpr delay_row d_b10 = {{v(240), v(140), v(0), v(60), v(0), v(100)}};
constexpr delay_row d_b13 = {{v(0), v(-96), v(196), v(60), v(0), v(-60)}};
constexpr delay_row d_pairlane = {{v(0), v(-10), v(0), v(60), v(0), v(-60)}};
// The range 24 to 31 is the same one g_b15 gives its serdes column, so the two should be changed
// together.
constexpr delay_row d_b15 = {{ports(162, -80, 24, 31), v(50), v(50), v(50), v(0), v(50)}};
constexpr delay_row d_b19 = {{ports(-80, 120, 0, 23), v(30), ports(32, 124, 48, 53), v(10), v(0), v(10)}};
constexpr delay_row d_b20 = {{ports(-80, 150, 0, 23), v(30), v(290), v(20), v(0), v(10)}};
constexpr delay_row d_c01 = {{v(183), v(75), v(0), v(0), v(0), v(73)}};
constexpr delay_row d_c03 = {{ports2(232, 349, 0, 0, 382, 1, 3), v(121), v(121), v(0), v(0), v(119)}};
constexpr delay_row d_c05 = {{ports2(174, 277, 0, 0, 314, 1, 3), v(79), v(0), v(0), v(0), v(0)}};
constexpr delay_row d_c07 = {{v(183), v(75), v(0), v(0), v(0), v(0)}};
constexpr delay_row d_c09 = {{ports(-141, 205, 18, 23), v(99), v(0), v(0), v(0), v(0)}};
constexpr delay_row d_c11 = {{ports(-118, -50, 0, 3), v(123), v(0), v(0), v(0), v(0)}};
constexpr delay_row d_c13 = {{ports(-120, -10, 0, 3), v(123), v(0), v(0), v(0), v(0)}};
constexpr delay_row d_ppb = {
    {{.kind = delay_kind::media, .base = -118, .v1 = -30, .v2 = -140}, ports(76, 216, 14, 15), v(144), v(0), v(0),
     v(0)}};

// ---- Groups ----

constexpr row named(row r, uint32_t type, const char *name) {
  // r is a by-value copy, so the group stays untouched and can back several names. Only the
  // pointer to the name is stored, which works because the callers pass string literals.
  r.type = type;
  r.name = name;
  return r;
}
// Works on its own copy of r and returns it, so an edit never reaches the group it started from.
// Calls can be nested: g_c03 edits g_c01, which edits g_c, which edits fixed, which edits base. A
// later step wins over an earlier one.
template <class F>
constexpr row with(row r, F f) {
  f(r);
  return r;
}

constexpr row base{};  // any other board: one bay, single 12 else 6 x D, 6 ports per unit, divide by 6

// One port count fills three columns: entries per D, ports per unit and the unit divisor. The
// calls here keep single at twice that count and max at four times it plus one, for example 9, 18
// and 37.
constexpr row single_lane(uint8_t units, uint16_t ports_per_unit, uint16_t single, uint16_t max) {
  return with(base, [&](row &r) {
    r.entries = {.single = single, .per_d = ports_per_unit};
    r.ports.all = ports_per_unit;
    r.max_port = {max_port_kind::fixed, max};
    r.unit.divisor = static_cast<uint8_t>(ports_per_unit);
    // The unit count is stored only here, as the value beside the SFP rule.
    r.sfp = {sfp_rule::single_lane, units};
    r.subport.rule = subport_rule::single_lane;
  });
}

constexpr row g_a01(uint8_t units) { return single_lane(units, 6, 12, 25); }

// The common starting point for boards with plain numbers. max is an int so that -1 can mean "no
// fixed maximum", as in g_c15 and g_pa.
constexpr row fixed(uint8_t bays, uint16_t single, uint16_t per_d, uint16_t ports, int max, uint8_t divisor) {
  return with(base, [&](row &r) {
    r.bays = bays;
    r.entries = {.single = single, .per_d = per_d};
    r.ports.all = ports;
    // A negative max leaves a default column instead of being cast, which would turn -1 into
    // 65535.
    r.max_port = max < 0 ? max_port_col{} : max_port_col{max_port_kind::fixed, static_cast<uint16_t>(max)};
    r.unit.divisor = divisor;
  });
}

// The column keeps a view of the table, not a copy, so t must outlive the row. The arguments here
// are namespace-scope tables, which last for the whole program.
template <size_t N>
constexpr subport_col per_port(const std::array<uint8_t, N> &t) {
  return {.rule = subport_rule::per_port, .table = t, .synthetic = true};
}
// The bound is exclusive. Where a row pairs it with a per-port table, the table has exactly that
// many entries (below(12) with quad_subports<12>), so raising the bound means lengthening the
// table too.
constexpr sfp_col below(uint16_t bound) { return {sfp_rule::below, bound}; }

constexpr row g_a11 = with(fixed(4, 28, 14, 14, 53, 14), [](row &r) {
  r.ext_nif = true;
  r.sfp = below(12);
  // The one group with a second table for revision 4: port 0 is sub-port 0 in the first table and
  // 3 in the other. per_port() fills only one table, so the column is written out in full.
  r.subport = {.rule = subport_rule::per_port,
               .table = quad_subports<12>,
               .table_rev4 = quad_subports_rev4<12>,
               .synthetic = true};
  r.delay = &d_a11;
  r.ts_adjust = true;
  r.serdes = {serdes_rule::bays_1_2};
  r.lane_table_board = true;
  r.core.rule = core_rule::parity;
  // Rows that set a positive modulo use the same number as their SFP bound, here 12.
  r.ifname_modulo = 12;
});

// The port count is held per unit rather than in ports.all, hence the 0 passed to fixed. offsets
// is kept as a view, and {} gives an empty one, as for J2_1 and J2_2.
constexpr row g_j2(uint16_t single, uint16_t per_d, uint16_t unit0, uint8_t divisor,
                   std::span<const uint8_t> offsets) {
  return with(fixed(1, single, per_d, 0, 97, divisor), [&](row &r) {
    r.cls = board_class::j2;
    // Assigning the whole column resets members not listed to their defaults. A row that replaces
    // ports again, such as J2_4, must therefore repeat what it wants to keep.
    r.ports = {.all = 0, .units = 1, .unit_ports = {unit0, 0}};
    r.lane_offsets.table = offsets;
    r.core.rule = core_rule::above_5;
  });
}

// The boards of this group differ only in the first delay cell, so the delay row is the single
// parameter.
constexpr row g_b04(const delay_row *delay) {
  return with(fixed(4, 0, 40, 40, 73, 40), [&](row &r) {
    r.ext_nif = true;
    r.sfp = below(40);
    r.subport = per_port(quad_subports<40>);
    r.delay = delay;
    r.ts_adjust = true;
    r.serdes = {serdes_rule::above_23_or_bay};
    r.lane_table_board = true;
    r.core.rule = core_rule::parity;
  });
}

constexpr row g_b07 = with(fixed(1, 54, 27, 27, 37, 24), [](row &r) {
  // The two divisors add up to the ports per unit: 24 + 3 = 27. g_b19 follows the same pattern
  // with 48 + 6 = 54, so a change to one of the three numbers affects the others.
  r.unit = {.rule = unit_rule::bay_split, .divisor = 24, .bay_divisor = 3};
  r.sysport = block_class::block_300;
  r.ext_nif = true;
  r.sfp = below(48);
  r.subport = per_port(quad_subports<48>);
  r.ifname_modulo = 48;
});

constexpr row g_b13 = with(single_lane(4, 9, 18, 37), [](row &r) {
  r.ext_nif = true;
  r.delay = &d_b13;
  // The third value is the line width of core_b13: 72 entries are 4 units of 18.
  r.core = {core_rule::unit_nif_table, core_b13, 18};
});

constexpr row g_b15 = with(fixed(1, 0, 34, 34, 41, 34), [](row &r) {
  r.sysport_247_fixed = true;
  r.sfp = below(32);
  r.subport = per_port(quad_subports<32>);
  r.delay = &d_b15;
  r.ts_adjust = true;
  r.serdes = {serdes_rule::range, 24, 31};
  r.dying_gasp = {true, 46};
  r.core.rule = core_rule::zero;
  r.ifname_modulo = 32;
});

constexpr row g_b19(const delay_row *delay) {
  return with(fixed(1, 108, 54, 54, 73, 48), [&](row &r) {
    r.unit = {.rule = unit_rule::bay_split, .divisor = 48, .bay_divisor = 6};
    r.sysport = block_class::block_300;
    r.ext_nif = true;
    r.sfp = below(48);
    r.subport = per_port(quad_subports<48>);
    r.delay = delay;
    r.ts_adjust = true;
    r.serdes = {serdes_rule::above_23_or_bay};
    r.core.rule = core_rule::parity;
    r.ifname_modulo = 48;
  });
}

// The C boards: the core is 0 unless the card itself is PPA_2.
constexpr row g_c(uint16_t per_d, uint16_t ports, int max, uint8_t divisor) {
  // max may be -1 here too, since it goes straight through to fixed.
  return with(fixed(1, 0, per_d, ports, max, divisor), [](row &r) {
    r.core.rule = core_rule::zero_or_card_ppa2;
    r.sysport_247_fixed = true;
  });
}

constexpr row g_c01 = with(g_c(32, 44, 45, 32), [](row &r) {
  r.sfp = below(28);
  r.subport = per_port(quad_subports<28>);
  r.delay = &d_c01;
  r.ts_adjust = true;
  r.serdes = {serdes_rule::range, 28, 31};
  r.dying_gasp = {true, 44};
  r.ifname_modulo = 28;
});
constexpr row g_c03 = with(g_c01, [](row &r) {
  r.entries.per_d = 30;
  r.ports.all = 36;
  r.max_port.value = 37;
  r.unit.divisor = 30;
  r.delay = &d_c03;
});
constexpr row g_c05 = with(g_c01, [](row &r) {
  r.entries.per_d = 28;
  r.ports.all = 28;
  r.max_port.value = 29;
  r.unit.divisor = 28;
  r.delay = &d_c05;
});
constexpr row g_c07 = with(g_c(32, 32, 33, 32), [](row &r) {
  r.sfp = below(32);
  r.subport = per_port(quad_subports<32>);
  r.delay = &d_c07;
  r.ts_adjust = true;
  r.serdes = {serdes_rule::range, 28, 31};
  r.dying_gasp = {true, 4};
  r.ifname_modulo = 32;
});
constexpr row g_c09 = with(g_c(24, 24, 25, 24), [](row &r) {
  r.sfp = below(24);
  r.subport = per_port(quad_subports<24>);
  r.delay = &d_c09;
  r.dying_gasp = {true, 18};
  r.ifname_modulo = 24;
});
constexpr row g_c11 = with(g_c(32, 32, 33, 32), [](row &r) {
  r.sfp = below(32);
  r.subport = per_port(quad_subports<32>);
  r.delay = &d_c11;
  r.dying_gasp = {true, 18};
  r.ifname_modulo = 32;
});
constexpr row g_c13 = with(g_c(26, 26, 27, 26), [](row &r) {
  r.sfp = below(26);
  r.subport = per_port(quad_subports<26>);
  r.delay = &d_c13;
  r.dying_gasp = {true, 18};
  r.ifname_modulo = 26;
});
constexpr row g_c15 = g_c(6, 6, -1, 6);

// The tables come in as views because a function parameter cannot serve as a template argument, so
// quad_subports<per_d> could not be written here. The caller must pass tables whose length matches
// per_d, 56 or 52.
constexpr row g_bay(uint16_t single, uint16_t per_d, uint8_t divisor, uint16_t except_last,
                    std::span<const uint8_t> subports, std::span<const uint8_t> offsets) {
  return with(fixed(4, single, per_d, 6, 65, divisor), [&](row &r) {
    r.cls = board_class::bay;
    r.sysport = block_class::block_192;
    r.ext_nif = true;
    // The excepted ports run from 24 to except_last: 24 to 31 for BAY_1 and 24 to 27 for BAY_2,
    // which has four ports fewer.
    r.sfp = {sfp_rule::bay0_except, 24, except_last};
    r.subport = {.rule = subport_rule::per_port, .table = subports, .synthetic = true};
    r.lane_offsets.table = offsets;
    r.core.rule = core_rule::zero;
  });
}

// per fills both entries per D and ports per unit, and sfp gives both the SFP bound and the name
// modulo. The sub-port table is left to the named rows, because its length must be a compile-time
// constant and sfp is a parameter.
constexpr row g_ppa(uint16_t per, uint8_t divisor, uint16_t sfp, uint16_t chan, uint8_t gasp) {
  return with(g_c(per, per, 45, divisor), [&](row &r) {
    r.cls = board_class::pp_a;
    r.sfp = below(sfp);
    r.channelized = {chan_rule::below, chan};
    r.ts_adjust = true;
    r.dying_gasp = {true, gasp};
    r.ifname_modulo = static_cast<int16_t>(sfp);
  });
}

constexpr row g_ppb = with(g_c(20, 20, 21, 20), [](row &r) {
  r.cls = board_class::pp_b;
  r.sfp = below(20);
  r.subport = per_port(quad_subports<20>);
  // Channelized ports are given as a range, the last four of the 20, where g_ppa gives an upper
  // bound.
  r.channelized = {chan_rule::range, 16, 19};
  r.delay = &d_ppb;
  r.dying_gasp = {true, 18};
  r.ifname_modulo = 20;
});

// Ports per unit stays 6 whatever per_d is, and -1 leaves the maximum at its default.
constexpr row g_pa(uint16_t single, uint16_t per_d, uint8_t divisor, bool ext) {
  return with(fixed(1, single, per_d, 6, -1, divisor), [&](row &r) { r.ext_nif = ext; });
}
constexpr row g_pa_quad(std::span<const uint8_t> offsets) {
  return with(g_pa(8, 4, 4, true), [&](row &r) { r.lane_offsets.table = offsets; });
}

// Sub-port tables of the 12-port adapters in bays 1 to 3, indexed (bay - 1) x 12 + port.
constexpr auto bay_pa_12a = quad_subports<36>;
// Each run of three ports shares one number, and i % 12 drops the bay. Bay 2, port 7 is index 19,
// and 19 % 12 = 7, 7 / 3 = 2.
constexpr auto bay_pa_12b = bytes<36>([](uint32_t i) { return (i % 12) / 3; });
// The first eight ports share numbers in pairs, while the last four have 0 to 3 to themselves:
// ports 2 and 3 both give 1, and port 9 gives 1 as well.
constexpr std::array<uint8_t, 12> pa_12a_subports = {0, 0, 1, 1, 2, 2, 3, 3, 0, 1, 2, 3};
constexpr std::array<uint8_t, 12> pa_12b_t_lanes = {0, 2, 0, 2, 0, 1, 2, 3, 0, 1, 2, 3};
// Neighbouring ports are swapped and the numbering restarts at port 8: port 4 gives 5, port 5
// gives 4 and port 8 gives 1.
constexpr std::array<uint8_t, 12> pa_12b_other = {1, 0, 3, 2, 5, 4, 7, 6, 1, 0, 3, 2};

constexpr row cfm_hw = with(base, [](row &r) { r.cfm = cfm_answer::hardware; });
constexpr row cfm_sw = with(base, [](row &r) { r.cfm = cfm_answer::software; });

constexpr row g_d = with(base, [](row &r) { r.lane_table_board = true; });

constexpr row g_a14 = with(fixed(1, 104, 52, 52, 65, 52), [](row &r) {
  r.ext_nif = true;
  r.sfp = below(48);
  r.subport = per_port(quad_subports<48>);
  r.core = {core_rule::nif_table, core_a14};
});

// Sets the four columns in which B07 and B12 differ. B12 passes a null delay row and an empty
// serdes column, so code reading r.delay has to allow for null.
constexpr row g_b07_named(const delay_row *delay, bool ts, serdes_col serdes, core_col core) {
  return with(g_b07, [&](row &r) {
    r.delay = delay;
    r.ts_adjust = ts;
    r.serdes = serdes;
    r.core = core;
  });
}

// ---- The catalogue, in enumeration order ----

constexpr std::array<row, VELKOR_BOARD_CATALOGUE_SIZE> rows = {{
    named(base, VELKOR_BOARD_UNKNOWN, "UNKNOWN"),
    named(g_a01(6), VELKOR_BOARD_A01, "A01"),
    named(g_a01(1), VELKOR_BOARD_A02, "A02"),
    named(g_a01(2), VELKOR_BOARD_A03, "A03"),
    named(single_lane(3, 12, 24, 49), VELKOR_BOARD_A04, "A04"),
    named(g_a01(4), VELKOR_BOARD_A05, "A05"),
    named(g_a01(3), VELKOR_BOARD_A06, "A06"),
    named(fixed(1, 12, 6, 6, 25, 6), VELKOR_BOARD_A07, "A07"),
    named(single_lane(4, 9, 18, 37), VELKOR_BOARD_A08, "A08"),
    named(g_a01(6), VELKOR_BOARD_A09, "A09"),
    named(cfm_hw, VELKOR_BOARD_A10, "A10"),
    named(g_a11, VELKOR_BOARD_A11, "A11"),
    named(g_a11, VELKOR_BOARD_A12, "A12"),
    named(cfm_hw, VELKOR_BOARD_A13, "A13"),
    named(g_a14, VELKOR_BOARD_A14, "A14"),
    named(g_a14, VELKOR_BOARD_A15, "A15"),
    named(with(fixed(4, 12, 6, 6, -1, 6), [](row &r) {
                 r.sysport = block_class::block_192;
                 r.cfm = cfm_answer::hardware;
               }),
          VELKOR_BOARD_A16,
          "A16"),
    named(fixed(1, 100, 50, 6, -1, 50), VELKOR_BOARD_A17, "A17"),
    named(fixed(1, 100, 50, 6, -1, 50), VELKOR_BOARD_A18, "A18"),
    named(g_a01(8), VELKOR_BOARD_B01, "B01"),
    named(with(fixed(1, 12, 6, 6, 25, 6),
               [](row &r) {
                 r.entries.extra = 18;
                 r.unit.rule = unit_rule::minus_three;
               }),
          VELKOR_BOARD_B02, "B02"),
    named(g_a01(8), VELKOR_BOARD_B03, "B03"),
    named(g_b04(&d_b04), VELKOR_BOARD_B04, "B04"),
    named(g_b04(&d_b04), VELKOR_BOARD_B05, "B05"),
    named(g_b04(&d_b06), VELKOR_BOARD_B06, "B06"),
    named(g_b07_named(&d_b07, true, {serdes_rule::every}, {core_rule::unit_nif_table, core_b07, 18}),
          VELKOR_BOARD_B07, "B07"),
    named(g_b04(&d_b06), VELKOR_BOARD_B08, "B08"),
    named(g_b04(&d_b04), VELKOR_BOARD_B09, "B09"),
    named(with(fixed(1, 0, 44, 44, 57, 44),
               [](row &r) {
                 r.sysport = block_class::block_300;
                 r.ext_nif = true;
                 r.sfp = below(40);
                 r.subport = per_port(quad_subports<40>);
                 r.delay = &d_b10;
                 r.ts_adjust = true;
                 r.serdes = {serdes_rule::range, 8, 15};
                 r.core.rule = core_rule::below_4;
                 r.ifname_modulo = 40;
               }),
          VELKOR_BOARD_B10, "B10"),
    named(with(fixed(1, 0, 54, 54, 73, 54),
               [](row &r) {
                 r.sysport = block_class::block_300;
                 r.ext_nif = true;
                 r.sfp = below(48);
                 r.subport = per_port(quad_subports<48>);
                 r.core.rule = core_rule::below_6;
                 r.ifname_modulo = 48;
               }),
          VELKOR_BOARD_B11, "B11"),
    named(g_b07_named(nullptr, false, {}, {core_rule::parity}), VELKOR_BOARD_B12, "B12"),
    named(g_b13, VELKOR_BOARD_B13, "B13"),
    named(g_b13, VELKOR_BOARD_B14, "B14"),
    named(g_b15, VELKOR_BOARD_B15, "B15"),
    named(g_b15, VELKOR_BOARD_B16, "B16"),
    named(g_b15, VELKOR_BOARD_B17, "B17"),
    named(g_b15, VELKOR_BOARD_B18, "B18"),
    named(g_b19(&d_b19), VELKOR_BOARD_B19, "B19"),
    named(g_b19(&d_b20), VELKOR_BOARD_B20, "B20"),
    named(g_c01, VELKOR_BOARD_C01, "C01"),
    named(g_c01, VELKOR_BOARD_C02, "C02"),
    named(g_c03, VELKOR_BOARD_C03, "C03"),
    named(g_c03, VELKOR_BOARD_C04, "C04"),
    named(g_c05, VELKOR_BOARD_C05, "C05"),
    named(g_c05, VELKOR_BOARD_C06, "C06"),
    named(g_c07, VELKOR_BOARD_C07, "C07"),
    named(g_c07, VELKOR_BOARD_C08, "C08"),
    named(g_c09, VELKOR_BOARD_C09, "C09"),
    named(g_c09, VELKOR_BOARD_C10, "C10"),
    named(g_c11, VELKOR_BOARD_C11, "C11"),
    named(g_c11, VELKOR_BOARD_C12, "C12"),
    named(g_c13, VELKOR_BOARD_C13, "C13"),
    named(with(g_c13, [](row &r) { r.dying_gasp = {}; }), VELKOR_BOARD_C14, "C14"),
    named(g_c15, VELKOR_BOARD_C15, "C15"),
    named(g_c15, VELKOR_BOARD_C16, "C16"),
    named(cfm_sw, VELKOR_BOARD_R01, "R01"),
    named(cfm_sw, VELKOR_BOARD_R02, "R02"),
    named(g_j2(24, 12, 12, 12, {}), VELKOR_BOARD_J2_1, "J2_1"),
    named(g_j2(24, 12, 12, 12, {}), VELKOR_BOARD_J2_2, "J2_2"),
    named(g_j2(24, 12, 12, 12, lo_j2_8), VELKOR_BOARD_J2_3, "J2_3"),
    named(with(g_j2(36, 18, 18, 18, lo_j2_4),
               [](row &r) {
                 // Replaces the one-unit column from g_j2 with two units of 18 and 12 ports. Their
                 // sum, 30, is the length of lo_j2_4.
                 r.ports = {.all = 0, .units = 2, .unit_ports = {18, 12}, .zero_missing = true};
                 r.unit.rule = unit_rule::upper_range;
                 r.lane_offsets.rule = lane_offset_rule::j2_revision;
               }),
          VELKOR_BOARD_J2_4, "J2_4"),
    named(with(g_j2(36, 18, 18, 18, lo_j2_4),
               [](row &r) {
                 // J2_5 carries the same columns as J2_4, written out twice, so a change meant for
                 // both must be made in both places.
                 r.ports = {.all = 0, .units = 2, .unit_ports = {18, 12}, .zero_missing = true};
                 r.unit.rule = unit_rule::upper_range;
                 r.lane_offsets.rule = lane_offset_rule::j2_revision;
               }),
          VELKOR_BOARD_J2_5, "J2_5"),
    named(g_j2(72, 36, 36, 36, lo_j2_6), VELKOR_BOARD_J2_6, "J2_6"),
    named(g_j2(72, 36, 36, 36, lo_j2_7), VELKOR_BOARD_J2_7, "J2_7"),
    named(g_j2(0, 30, 30, 30, lo_j2_8), VELKOR_BOARD_J2_8, "J2_8"),
    named(g_j2(0, 29, 29, 29, lo_j2_9), VELKOR_BOARD_J2_9, "J2_9"),
    named(with(single_lane(4, 9, 18, 37), [](row &r) { r.delay = &d_p9; }), VELKOR_BOARD_P9, "P9"),
    named(with(g_j2(20, 10, 10, 10, lo_p10),
               [](row &r) {
                 // g_j2 builds on a one-bay row, so the four bays have to be set afterwards.
                 r.bays = 4;
                 r.sfp = below(8);
                 r.subport = per_port(zero_subports<8>);
               }),
          VELKOR_BOARD_P10, "P10"),
    named(with(g_c(34, 34, 35, 34),
               [](row &r) {
                 r.cls = board_class::p34;
                 // The range starts at port 2, where the cycle in lo_p34 starts, and covers 32
                 // ports.
                 r.sfp = {sfp_rule::range, 2, 33};
                 r.subport.rule = subport_rule::zero;
                 r.ts_adjust = true;
                 r.dying_gasp = {true, 16, 9};
                 r.lane_offsets.table = lo_p34;
               }),
          VELKOR_BOARD_P34, "P34"),
    named(with(fixed(1, 0, 54, 54, 128, 54),
               [](row &r) {
                 r.cls = board_class::p54;
                 r.sysport = block_class::block_192;
                 r.sfp = {sfp_rule::range, 6, 53};
                 r.subport.rule = subport_rule::zero;
                 r.lane_offsets.table = lo_p54;
                 r.core.rule = core_rule::zero;
               }),
          VELKOR_BOARD_P54, "P54"),
    named(with(fixed(1, 0, 66, 0, 67, 66),
               [](row &r) {
                 r.cls = board_class::p66;
                 r.ports = {.all = 0, .units = 1, .unit_ports = {66, 0}};
                 r.sysport = block_class::block_192;
                 r.lane_offsets.table = lo_p66;
                 r.core.rule = core_rule::above_8;
               }),
          VELKOR_BOARD_P66, "P66"),
    named(with(g_a01(2), [](row &r) { r.unit.rule = unit_rule::subport_parity; }), VELKOR_BOARD_PARITY, "PARITY"),
    named(with(single_lane(2, 12, 24, 49),
               [](row &r) {
                 r.ext_nif = true;
                 r.delay = &d_pairlane;
                 r.core.rule = core_rule::parity;
               }),
          VELKOR_BOARD_PAIRLANE, "PAIRLANE"),
    named(with(base,
               [](row &r) {
                 r.cls = board_class::configurable;
                 // The fixed numbers are zeroed and the configurable flag is set, so a reader must
                 // test the flag before using the counts. The same holds for the ports column
                 // below.
                 r.entries = {.single = 0, .per_d = 0, .configurable = true};
                 r.ports = {.all = 0, .configurable = true};
                 r.max_port.kind = max_port_kind::configurable;
                 r.unit.configurable = true;
                 r.sysport = block_class::configurable;
                 r.ext_nif_configurable = true;
                 r.sfp.rule = sfp_rule::configured;
                 r.subport.rule = subport_rule::data_file;
                 r.core.rule = core_rule::configured;
                 // The only negative modulo in the catalogue; it must be told apart from a real
                 // divisor before use.
                 r.ifname_modulo = -1;
               }),
          VELKOR_BOARD_CONFIGURABLE, "CONFIGURABLE"),
    named(g_bay(112, 56, 56, 31, quad_subports<56>, lo_bay_1), VELKOR_BOARD_BAY_1, "BAY_1"),
    named(g_bay(104, 52, 52, 27, quad_subports<52>, lo_bay_2), VELKOR_BOARD_BAY_2, "BAY_2"),
    named(with(g_ppa(28, 28, 26, 14, 28),
               [](row &r) {
                 r.subport = per_port(quad_subports<26>);
                 r.serdes = {serdes_rule::range, 22, 27};
               }),
          VELKOR_BOARD_PPA_1, "PPA_1"),
    named(with(g_ppa(28, 28, 24, 24, 33),
               [](row &r) {
                 r.ext_nif = true;
                 r.subport = per_port(quad_subports<24>);
                 // Replaces the whole core column, and with it the zero_or_card_ppa2 rule that the
                 // row inherited from g_c through g_ppa.
                 r.core = {core_rule::nif_table, core_ppa_2};
               }),
          VELKOR_BOARD_PPA_2, "PPA_2"),
    named(with(g_ppa(8, 8, 8, 8, 28), [](row &r) { r.subport = per_port(zero_subports<8>); }), VELKOR_BOARD_PPA_3,
          "PPA_3"),
    named(g_ppb, VELKOR_BOARD_PPB_1, "PPB_1"),
    named(g_ppb, VELKOR_BOARD_PPB_2, "PPB_2"),
    named(with(g_pa(24, 12, 12, true),
               [](row &r) {
                 r.sfp.rule = sfp_rule::every;
                 r.subport.rule = subport_rule::pa_12a;
                 r.lane_offsets = {lo_pa_12a, lane_offset_rule::on_p10_only};
               }),
          VELKOR_PA_12A, "PA_12A"),
    named(with(g_pa(24, 12, 12, true),
               [](row &r) {
                 r.sfp.rule = sfp_rule::every;
                 r.subport.rule = subport_rule::pa_12b;
                 // The row holds the same table that pa_12b_lane_table returns for a lane-table
                 // board; the alternative for other boards is reachable only through that
                 // function.
                 r.lane_offsets = {pa_12b_t_lanes, lane_offset_rule::pa_12b};
               }),
          VELKOR_PA_12B, "PA_12B"),
    named(g_pa(8, 4, 4, true), VELKOR_PA_Q1, "PA_Q1"),
    named(g_pa_quad(lo_pa_quad), VELKOR_PA_Q2, "PA_Q2"),
    named(g_pa_quad(lo_pa_quad), VELKOR_PA_Q3, "PA_Q3"),
    named(g_pa_quad(lo_pa_quad), VELKOR_PA_Q4, "PA_Q4"),
    named(g_pa(8, 4, 4, true), VELKOR_PA_Q5, "PA_Q5"),
    named(g_pa_quad(lo_pa_quad), VELKOR_PA_Q6, "PA_Q6"),
    named(g_pa_quad(lo_pa_quad), VELKOR_PA_Q7, "PA_Q7"),
    named(g_pa(16, 8, 8, true), VELKOR_PA_8, "PA_8"),
    named(g_pa(4, 2, 2, false), VELKOR_PA_2, "PA_2"),
    named(g_d, VELKOR_BOARD_D01, "D01"),
    named(g_d, VELKOR_BOARD_D02, "D02"),
    named(g_d, VELKOR_BOARD_D03, "D03"),
    named(g_d, VELKOR_BOARD_D04, "D04"),
    named(g_d, VELKOR_BOARD_D05, "D05"),
    named(base, VELKOR_BOARD_DATA_DRIVEN, "DATA_DRIVEN"),
}};

// Compares each row's type with its own index. A row added, dropped or swapped in the middle of
// the list shifts its neighbours and makes this false.
constexpr bool in_order() {
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i].type != i) return false;
  return true;
}
// of() indexes directly by type, so a misplaced row would hand out another board's data. Checking
// here turns that into a build error.
static_assert(in_order(), "catalogue rows follow the enumeration");

}  // namespace

// Out-of-range values get the UNKNOWN row, so the call always returns a usable reference, and one
// that stays valid because the array is static. The result alone does not show that the type was
// invalid; known() does.
const row &of(uint32_t type) { return type < rows.size() ? rows[type] : rows[VELKOR_BOARD_UNKNOWN]; }
std::span<const row> all() { return rows; }
// False both for UNKNOWN itself and for values past the end, the two cases in which of() returns
// the UNKNOWN row.
bool known(uint32_t type) { return type != VELKOR_BOARD_UNKNOWN && type < rows.size(); }

// The caller computes the index as (bay - 1) x 12 + port and must keep bay within 1 to 3, since
// the span does no bounds check. Bay 3, port 11 is index 35, the last entry, and gives 35 % 8 = 3.
std::span<const uint8_t> pa_12a_bay_subports() { return bay_pa_12a; }
std::span<const uint8_t> pa_12b_bay_subports() { return bay_pa_12b; }
std::span<const uint8_t> pa_12a_subport_table() { return pa_12a_subports; }
// Both tables have 12 entries, so callers can index by port without knowing which one they got.
// Port 1 gives 2 on a lane-table board and 0 on any other.
std::span<const uint8_t> pa_12b_lane_table(bool lane_table_board) {
  return lane_table_board ? std::span<const uint8_t>(pa_12b_t_lanes) : std::span<const uint8_t>(pa_12b_other);
}

}  // namespace portcodes::catalogue
