// The text dump of an interface rules record, section by section. It reads the record, the package, the versions,
// the two training clock sources and the AN master channel's training algorithm bits; the sections that differ
// between the builds come from each build's folder (diag/rules_dump.h).
#include "core/fields.h"
#include "diag/rules_dump.h"

namespace VEGA_NS {
namespace {

// Prints an interface rules record as a run of text tables, each piece going out through
// ZERUD_PRINTF under one shared name. vega_interface_rules_dump sets the order: the build's head,
// binding and hitless mux, FEC and crossbar, then the build's own sections for the two sides. The
// AN and TX tables are reached through the header instead, for the sections after the crossbar.
// Rows are put together from fragments, and several are left without a closing newline for the
// next label or heading to supply, so moving a section changes the line breaks around it.
const char *const name = rules_dump_name;

// Bit c of the bitmap is column c, so 0x05 prints Y under 0 and 2 and a dash elsewhere. The row is
// left open: the next label has to start with a newline.
void channel_row(const char *label, uint8_t bitmap) {
  ZERUD_PRINTF(name, "%s", label);
  for (int c = 0; c < 8; ++c) ZERUD_PRINTF(name, "| %c ", (bitmap >> c) & 1 ? 'Y' : '-');
}

void binding_and_hmux(const vega_rules &r) {
  ZERUD_PRINTF(name,
               "\nInterface Initialization Rules\n  Operational mode:         %s\n  Ref clock:                %d kHz\n"
               "  Data rate:                %d kHz\n  IEEE Demap:               %d\n",
               vega_dbg_translate_operational_mode(raw(r.operational_mode)), static_cast<int>(r.ref_clk),
               static_cast<int>(r.data_rate), flag(r.ieee_demap) ? 1 : 0);
  ZERUD_PRINTF(name, "\nChannel Binding\n");
  ZERUD_PRINTF(name, "  -----+---+---+---+---+---+---+---+---\n");
  ZERUD_PRINTF(name, "  Intf | 0 | 1 | 2 | 3 | 4 | 5 | 6 | 7\n");
  ZERUD_PRINTF(name, "  -----+---+---+---+---+---+---+---+---\n");
  channel_row("  HRX  ", r.channels.hrx);
  channel_row("\n  HTX  ", r.channels.htx);
  channel_row("\n  LRX  ", r.channels.lrx);
  channel_row("\n  LTX  ", r.channels.ltx);

  const vega_hmux_rules_t &h = r.hmux;
  // The first newline ends the LTX row that channel_row left open; the second makes the blank
  // line.
  ZERUD_PRINTF(name, "\n\nHitless Mux:\n");
  ZERUD_PRINTF(name, "  Mode:           %s\n", vega_dbg_translate_hmux_mode(raw(h.mode)));
  ZERUD_PRINTF(name, "  Default:        %s\n", vega_dbg_translate_hmux_position(raw(h.default_position)));
  // This function is no template, so the branch not taken is still compiled: broadcast_enable has
  // to exist in the record of both builds, although only the older dump prints it.
  if constexpr (older_build) ZERUD_PRINTF(name, "  Broadcast:      %s\n", tf(flag(h.broadcast_enable)));
  ZERUD_PRINTF(name, "  Pattern Select: %s\n", vega_dbg_translate_hmux_pattern(raw(h.pattern_sel)));
  ZERUD_PRINTF(name, "  Timer\n");
  ZERUD_PRINTF(name, "    enable:               %s\n", tf(flag(h.timer.enable)));
  ZERUD_PRINTF(name, "    interrupt on timeout: %s\n", tf(flag(h.timer.interrupt_on_timeout)));
  rules_dump_hmux_timer(h.timer);
}

// One crossbar row. The map is borrowed from the record and must hold eight entries; the label
// carries the newline that ends the row before it.
struct XbarRow {
  const char *label;
  const uint8_t *map;
};

// Prints n rows of eight cells and leaves the last one open, as channel_row does.
void xbar_rows(const XbarRow *rows, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    ZERUD_PRINTF(name, "%s", rows[i].label);
    for (int c = 0; c < 8; ++c) {
      // 0xff stands for a channel with no source and shows as dashes. Other entries are printed in
      // hex, two characters wide in both builds: 3 comes out blank-padded in the older dump and as
      // 03 in the current one.
      if (rows[i].map[c] == 0xff)
        ZERUD_PRINTF(name, "| -- ");
      else if constexpr (older_build)
        ZERUD_PRINTF(name, "| %2x ", rows[i].map[c]);
      else
        ZERUD_PRINTF(name, "| %02x ", rows[i].map[c]);
    }
  }
}

void fec_xbar_invert(const vega_rules &r) {
  ZERUD_PRINTF(name, "\nFEC Configuration:\n");
  // The columns go by direction, not by side: LRX and HTX under Ingress, HRX and LTX under Egress.
  // The arguments follow that order twice, first the four modes and then the four types, so a
  // change to the columns must be made in both groups.
  ZERUD_PRINTF(name,
               "  -----+---------------------+---------------------\n       | Ingress             | Egress\n"
               "  -----+----------+----------+----------+----------\n       | LRX      | HTX      | HRX      | LTX\n"
               "  -----+----------+----------+----------+----------\n  Mode | %8s | %8s | %8s | %8s\n"
               "  Type | %8s | %8s | %8s | %8s\n  -----+----------+----------+----------+----------\n",
               vega_dbg_translate_fec_mode(raw(r.lrx.fec.mode)), vega_dbg_translate_fec_mode(raw(r.htx.fec.mode)),
               vega_dbg_translate_fec_mode(raw(r.hrx.fec.mode)), vega_dbg_translate_fec_mode(raw(r.ltx.fec.mode)),
               vega_dbg_translate_fec_type(raw(r.lrx.fec.type)), vega_dbg_translate_fec_type(raw(r.htx.fec.type)),
               vega_dbg_translate_fec_type(raw(r.hrx.fec.type)), vega_dbg_translate_fec_type(raw(r.ltx.fec.type)));
  ZERUD_PRINTF(name, "\n");

  ZERUD_PRINTF(name, "TX Crossbar Mapping\n");
  if constexpr (older_build) {
    // The older dump shows the two main maps only.
    ZERUD_PRINTF(name, "     Ch # |  0 |  1 |  2 |  3 |  4 |  5 |  6 |  7\n");
    ZERUD_PRINTF(name, "  --------+----+----+----+----+----+----+----+----\n");
    const XbarRow rows[] = {{"  Host TX ", r.xbar.htx}, {"\n  Line TX ", r.xbar.ltx}};
    xbar_rows(rows, 2);
    // The older dump stops here with its Line TX row still open, and prints neither the loopback
    // maps nor the invert table.
    return;
  }
  ZERUD_PRINTF(name, "     Ch #      |  0 |  1 |  2 |  3 |  4 |  5 |  6 |  7\n");
  ZERUD_PRINTF(name, "  -------------+----+----+----+----+----+----+----+----\n");
  const XbarRow rows[] = {{"  Host TX      ", r.xbar.htx},
                          {"\n  Host TX Lpbk ", r.xbar.htx_lpbk},
                          {"\n  Line TX      ", r.xbar.ltx},
                          {"\n  Line TX Lpbk ", r.xbar.ltx_lpbk}};
  xbar_rows(rows, 4);

  // The first of the three newlines ends the last crossbar row; the other two leave blank lines.
  ZERUD_PRINTF(name, "\n\n\nInvert Channel Configurations\n");
  ZERUD_PRINTF(name, "     LTX    |   LRX    |   HTX    |   HRX    |\n");
  ZERUD_PRINTF(name, "  ----------+----------+----------+----------+\n");
  // Each value is a bitmap with one bit per channel, the same one rules_dump_tx_table takes apart:
  // 0x05 means channels 0 and 2 are inverted.
  ZERUD_PRINTF(name, "     0x%02x   |   0x%02x   |   0x%02x   |   0x%02x   |\n", r.ltx.invert_chan, r.lrx.invert_chan,
               r.htx.invert_chan, r.hrx.invert_chan);
}

// The older record has no restart, probe, link time or split-die rules, prints the FEC pass-through flags and the
// pause and fault abilities, and titles the table "KR Rules".
template <class An>
void an_table(const An &h, const An &l) {
  const char *const name = rules_dump_name;
  if constexpr (older_build)
    ZERUD_PRINTF(name, "\nKR Rules\n");
  else
    ZERUD_PRINTF(name, "\nAN-LT Rules\n");
  ZERUD_PRINTF(name,
               "  =========================================\n  Auto Negotiation\n"
               "  ----------------+------------+-----------\n");
  ZERUD_PRINTF(name, "                  |     Host   |     Line\n  ----------------+------------+-----------\n");
  // Being inside a template matters here: a discarded branch that uses h or l is not instantiated,
  // so these fields may be absent from the older record. In a plain function the same code would
  // have to compile for both builds.
  if constexpr (!older_build)
    ZERUD_PRINTF(name, "  HMUX restart    | %10s | %10s\n", yn(flag(h.hmux_rstrt_linkdn)),
                 yn(flag(l.hmux_rstrt_linkdn)));
  ZERUD_PRINTF(name, "  Enable          | %10s | %10s\n", yn(flag(h.enable)), yn(flag(l.enable)));
  if constexpr (!older_build) {
    ZERUD_PRINTF(name, "  Probe           | %10s | %10s\n", yn(flag(h.probe)), yn(flag(l.probe)));
    ZERUD_PRINTF(name, "  Link_time_budget| %10x | %10x\n", h.link_time_budget, l.link_time_budget);
    ZERUD_PRINTF(name, "  ANLT Split Die  | %10s | %10s\n", yn(flag(h.split_die)), yn(flag(l.split_die)));
  }
  // With autonegotiation off on both sides the table ends after the enable rows. One enabled side
  // is enough to print the rest, and then the disabled side's column is filled from its record
  // too.
  if (!flag(h.enable) && !flag(l.enable)) return;
  ZERUD_PRINTF(name, "  Master (RX)     | %10x | %10x\n", h.master, l.master);
  ZERUD_PRINTF(name, "  Retry Threshold | %10d | %10d\n", h.retry_threshold, l.retry_threshold);
  ZERUD_PRINTF(name, "  AN Mode         | %10s | %10s\n", vega_dbg_translate_an_mode(raw(h.mode)),
               vega_dbg_translate_an_mode(raw(l.mode)));
  ZERUD_PRINTF(name, "  Capabilities:   |            |\n");
  // Each row pairs a label with a pointer to the flag it shows, so one loop can print the same
  // flag for three FEC kinds on two sides.
  const struct {
    const char *label;
    bool vega_kran_an_fec_ability_t::*member;
  } fec_rows[] = {{"          capable |", &vega_kran_an_fec_ability_t::capable},
                  {"          request |", &vega_kran_an_fec_ability_t::request},
                  {"          passthru|", &vega_kran_an_fec_ability_t::passthroughs}};
  // The pass-through row has to stay last: a count of 2 cuts it off for the current build, while
  // the older one prints all 3.
  constexpr int fec_row_count = per_build(2, 3);
  // The slot is a position in the build's dump order, not an index into the record. an_technology
  // and an_technology_texts must agree on that order, and the texts need at least
  // an_technology_count entries.
  for (int t = 0; t < an_technology_count; ++t) {
    const vega_kran_an_capability_t &a = an_technology(h, t), &b = an_technology(l, t);
    ZERUD_PRINTF(name, "    %s\n", an_technology_texts[t]);
    ZERUD_PRINTF(name, "        advertize | %10s | %10s\n", yn(flag(a.advertize)), yn(flag(b.advertize)));
    ZERUD_PRINTF(name, "        FEC       | FC 528 544 | FC 528 544\n");
    for (int k = 0; k < fec_row_count; ++k) {
      const auto m = fec_rows[k].member;
      // Entries 0, 1 and 2 of fec fill the FC, 528 and 544 columns, host first and then line.
      ZERUD_PRINTF(name, "%s %2s %3s %3s | %2s %3s %3s\n", fec_rows[k].label, yn(flag(a.fec[0].*m)),
                   yn(flag(a.fec[1].*m)), yn(flag(a.fec[2].*m)), yn(flag(b.fec[0].*m)), yn(flag(b.fec[1].*m)),
                   yn(flag(b.fec[2].*m)));
    }
  }
  ZERUD_PRINTF(name, "  Other:          |            |\n");
  if constexpr (older_build) {
    ZERUD_PRINTF(name, "        pause     | %10x | %10x\n", h.an_pause_ability, l.an_pause_ability);
    ZERUD_PRINTF(name, "        fault     | %10x | %10x\n", h.an_remote_fault, l.an_remote_fault);
  }
}

}  // namespace

void rules_dump_an_table(const AnRules &host, const AnRules &line) { an_table(host, line); }

// Prints one side's TX settings, a row for each channel set in the bitmap. Signalling, Gray
// mapping, precoder and LUT mode are held once for the side and repeat on each row; inversion,
// taps, inner eye and swing are the channel's own. An empty bitmap leaves just the heading.
void rules_dump_tx_table(const vega_interface_tx_rules_t &tx, uint8_t bitmap) {
  if constexpr (older_build)
    ZERUD_PRINTF(name,
                 "     |         |          |        |          |           | Taps              |             |     "
                 "    \n  Ch | NRZ/PAM | Gray Map | Invert | Precoder | LUT Mode  | Pre | Main | Post | Inner Eye   "
                 "| Tx Swing\n  ---+---------+----------+--------+----------+-----------+-----+------+------+---------"
                 "----+---------\n");
  else
    ZERUD_PRINTF(name,
                 "     |         |          |        |          |           | Taps               |             |     "
                 "    \n  Ch | NRZ/PAM | Gray Map | Invert | Precoder | LUT Mode  | Pre  | Main | Post | Inner Eye   "
                 "| Tx Swing\n  ---+---------+----------+--------+----------+-----------+------+------+------+---------"
                 "----+---------\n");
  for (int c = 0; c < 8; ++c) {
    // The channel number is the bit position, so 0xf0 prints rows 4 to 7, and the tap arrays are
    // indexed with that same number rather than by row.
    if (!((bitmap >> c) & 1)) continue;
    // The inner eye takes two of the twelve values, which is why a row has one more separator than
    // the heading above it.
    ZERUD_PRINTF(name, "  %2d | %7s | %8s | %6s | %8s | %8s | %3d | %4d | %4d | %4d | %4d | %8s\n", c,
                 vega_dbg_translate_signalling(raw(tx.signalling)), tf_cap(flag(tx.gray_mapping)),
                 tf_cap((tx.invert_chan >> c) & 1), tf_cap(flag(tx.precoder_en)),
                 vega_dbg_translate_lut_mode(raw(tx.lut_mode)), tx.pre_tap[c], tx.main_tap[c], tx.post_tap[c],
                 tx.inner_eye1[c], tx.inner_eye2[c], vega_dbg_translate_tx_swing(tx.swing[c]));
  }
}

}  // namespace VEGA_NS

using namespace VEGA_NS;

// Entry point of the dump. A null record prints nothing, not even the head. The die is handed to
// the build's head and side sections, while the shared sections here work from the record alone.
extern "C" void vega_interface_rules_dump(uint32_t die, const vega_rules *rules) {
  if (!rules) return;
  const vega_rules &r = *rules;
  rules_dump_head(die);
  binding_and_hmux(r);
  fec_xbar_invert(r);
  rules_dump_sides(die, r);
}
