// FEC/PCS status and alignment: the FEC state texts, alignment interrupts and the loss-of-alignment check, the
// status of an interface, its table and the die-wide status table.
#include <stdio.h>
#include <string.h>

#include <initializer_list>

#include "core/internal.h"
#include "vega/vega_enums.h"
#include "vega/vega_fpcs.h"
#include "vega/vega_hmux.h"
#include "vega/vega_interface.h"

namespace VEGA_NS {
namespace {

// The older firmware also names state 7 (FEC/PCS off); 5 and 6 have no name.
constexpr const char *older_fec_state_texts[] = {"Bypass", "PCS", "Firecode", "RS528", "RS544", "", "", "Off"};
// The index is the state value, so the order of the texts is fixed. The older table carries empty
// entries at 5 and 6 only to keep "Off" at index 7.
constexpr const char *fec_state_texts[] = {"Bypass", "PCS", "Firecode", "RS528", "RS544"};

// The latched alignment registers clear by writing 1 (lane bits 0-7 and 8-15); bit 1 of the HRX word is the
// hitless mux enabled.
constexpr uint32_t channels = 8;
// Together with state 0 this makes vega_interface_fpcs_get_status leave an interface marked as not
// active.
constexpr uint32_t state_inactive = 7;
constexpr uint32_t state_no_stats = 15;
// The lane ID field is five bits wide, so 31 is its highest value and stands for an empty server
// slot.
constexpr uint32_t server_unused = 31;

// One character, so the cell fits the narrow flag columns of the tables.
const char *flag(bool v) { return v ? "Y" : "."; }

// Bit of an ingress lane in the block registers; lanes past the table have none.
uint32_t ingress_bit(uint32_t lane) { return lane < channels ? 1u << order[lane] : 0; }

// Decides whether vega_interface_fpcs_get_status takes a snapshot and queries the counters of a
// direction. States 0 and 15 skip both calls, and the statistics stay zero.
bool stats_wanted(uint32_t state) { return state != 0 && state != state_no_stats; }

// The dash groups match the cell widths of the row format in table_row, for example nine dashes
// for the four receive flags. Change a column in both places, and in the heading text as well.
constexpr const char *older_status_rule =
    "----+-----------+---+---------+-------+---------+-------+-----------+---------+-----+--------+---+--\n";
constexpr const char *older_egress_heading = "Egress (Host RX  ---> Line TX)\n";
constexpr const char *older_ingress_heading = "Ingress (Line RX ---> Host TX)\n";
constexpr const char *current_status_rule =
    "----+-----------+---+---------+-------+---------+-------+-----------+---------+-----+--------+---+---+--------"
    "--+----------+-----+\n";
constexpr const char *current_egress_heading = "Egress (Host RX  ---> Line TX) + AN-LT @ Line Side\n";
constexpr const char *current_ingress_heading = "Ingress (Line RX ---> Host TX) + AN-LT @ Host Side\n";
// The terminology under the status table; the current table adds the AN and LT line before the last.
constexpr const char *terminology_head =
    "Terminology:\n  ENCD = Encoding (PAM vs NRZ)    ALGN = Alignment\n"
    "  SDET = Signal Detect            LNUP = Lane Up Interrupt\n"
    "  DSP  = DSP Ready                LNDN = Lane Down Interrupt\n"
    "  PLL  = PLL Lock                 NUM  = Server Lane Instance\n"
    "  FWLK = Firmware Lock            ID   = Service Lane Identification Number\n"
    "  FWST = Firmware State           AML  = Alignment Marker Lock\n"
    "  SQLH = TX Squelch               BKL  = Block Lock\n"
    "  HMUX = Hitless Mux              POS  = HMUX Position\n";
constexpr const char *terminology_an_lt = per_build("  AN   = Auto-Negotiation         LT   = Link Training\n", "");
constexpr const char *terminology_tail = "  PTN  = Hitless Mux Pattern (if in pattern generation mode)\n\n";
// The older table has no AN-LT columns.
constexpr const char *status_rule = per_build(current_status_rule, older_status_rule);
constexpr const char *egress_heading = per_build(current_egress_heading, older_egress_heading);
constexpr const char *ingress_heading = per_build(current_ingress_heading, older_ingress_heading);

// Prints the title and the column heads. They are literal text, so they must follow the cells of
// table_row by hand; the current variant adds the AN, LT and master columns at the right.
void print_status_head(const char *name, uint32_t die) {
  if constexpr (older_build) {
    ZERUD_PRINTF(name,
                 "\nFEC/PCS Status (die=0x%x)\n=================================================================="
                 "==================================\nCh# | Operation | RX PMD              | FEC/PCS                 "
                 "              | TX PMD\n    | Mode      +---+---------+-------+---------+-------+-----------+------"
                 "---+-----+--------+---+--\n    |           | E | S D P F |F/W    | Mode    | A L L | Lane Lock | HM"
                 "UX    | P F |F/W     | E | S\n    |           | N | D S L W |State  |         | L N N | N  I  A B | "
                 "P   P   | L W |State   | N | Q\n    |           | C | E P L L |       |         | G U D | U  D  M K "
                 "| O   A   | L L |        | C | L\n    |           | D | T     K |       |         | N P N | M     L "
                 "L | S   T   |   K |        | D | H\n",
                 die);
  } else {
    ZERUD_PRINTF(name,
                 "\nFEC/PCS Status (die=0x%x)\n=================================================================="
                 "================================================================\nCh# | Operation | RX PMD           "
                 "   | FEC/PCS                               | TX PMD               | AN-LT                     |\n    | "
                 "Mode      +---+---------+-------+---------+-------+-----------+---------+-----+--------+---+---+-------"
                 "---+----------|-----|\n    |           | E | S D P F |F/W    | Mode    | A L L | Lane Lock | HMUX    "
                 "| P F |F/W     | E | S |AN        |LT        |AN   |\n    |           | N | D S L W |State  |       "
                 "  | L N N | N  I  A B | P   P   | L W |State   | N | Q |FW        |FW        |Mstr |\n    |           "
                 "| C | E P L L |       |         | G U D | U  D  M K | O   A   | L L |        | C | L |State     |State "
                 "    |     |\n    |           | D | T     K |       |         | N P N | M     L L | S   T   |   K |    "
                 "    | D | H |          |          |     |\n",
                 die);
  }
}

// One line of the interface table. The idle error count is printed whether or not the monitor is
// on, so a number after "off" says nothing about a running check.
void status_row(const char *name, int32_t lane, const char *dir, uint32_t position, uint32_t mode,
                const vega_fpcs_fec_stats_t &s) {
  ZERUD_PRINTF(name, "  %3d | %7s | %6s | %6s | %5s | %9d | %9d | %11d | %4s %4d\n", lane, dir,
               vega_dbg_translate_hmux_position(static_cast<int32_t>(position)), vega_dbg_translate_fec_state(mode),
               s.aligned ? "yes" : "..", static_cast<int>(s.codewords), static_cast<int>(s.corrected),
               static_cast<int>(s.uncorrected), s.idle_on ? "on" : "off", static_cast<int>(s.idle_err));
}

// A text of a firmware state, or "????" past the table.
const char *state_text(const char *(*fn)(int32_t), uint32_t v, uint32_t last) {
  return v > last ? "????" : fn(static_cast<int32_t>(v));
}

// The registers of one row of the die-wide table, read afresh for channel n of a direction (n + 8 for egress).
struct RowWords {
  uint16_t lanes_irq, fw, sdet, dsp, rx_pll, rx_mode, s0, s2, s4;
  bool aligned;
  uint16_t tx_pll, tx, tx_enc, squelch, status, status2, source;
};

// Collects the registers of a row before anything is printed. hmux_cells, server_rows and
// table_row then decode this copy and do not read these registers again.
RowWords read_row(uint32_t die, uint32_t n, bool egress) {
  // Egress rows use the upper half of the channel numbers with the same register names: egress
  // channel 3 reads channel 11, ingress channel 3 reads channel 3.
  const uint32_t g = egress ? n + 8 : n;
  RowWords w{};
  // One register for the whole die, hence the read without a channel. table_row picks the bits of
  // its lane out of it.
  w.lanes_irq = vega_reg_read(die, reg::host_fec_align_latched);
  w.fw = vega_reg_channel_read(die, g, reg::lrx_word);
  w.sdet = vega_reg_channel_read(die, g, reg::lrx_signal);
  w.dsp = vega_reg_channel_read(die, g, reg::lrx_dsp_status);
  w.rx_pll = vega_reg_channel_read(die, g, reg::lrx_pll_lock);
  w.rx_mode = vega_reg_channel_read(die, g, reg::lrx_mode);
  w.s0 = vega_reg_channel_read(die, g, reg::fec_server0);
  w.s2 = vega_reg_channel_read(die, g, reg::fec_server2);
  w.s4 = vega_reg_channel_read(die, g, reg::fec_server4);
  // Bit 15 of the select word decides where the alignment flag lives: set, it is bit 0 of the 1g25
  // register; clear, it is bit 15 of server word 0.
  const bool alt = bit(vega_reg_channel_read(die, g, reg::fec_align_select), 15);
  w.aligned = alt ? bit(vega_reg_channel_read(die, g, reg::fec_aligned_1g25), 0) : bit(w.s0, 15);
  w.tx_pll = vega_reg_channel_read(die, g, reg::htx_pll_lock);
  w.tx = vega_reg_channel_read(die, g, reg::htx_word);
  w.tx_enc = vega_reg_channel_read(die, g, reg::htx_encoding);
  w.squelch = vega_reg_channel_read(die, g, reg::htx_squelch);
  w.status = vega_reg_channel_read(die, g, reg::ingress_status);
  // A second read of the same register. hmux_cells takes the mux position from the first value and
  // the pattern from this one.
  w.status2 = vega_reg_channel_read(die, g, reg::ingress_status);
  // Here the direction is chosen by the base address and n is added to it, so the offset stays 0-7
  // and g must not be used.
  w.source = vega_reg_read(die, (egress ? reg::egress_source : reg::ingress_source) + n);
  return w;
}

// Position and pattern cells: the mux word's in the egress pass, "." in the ingress pass.
void hmux_cells(const RowWords &w, bool egress, const char *&pos, const char *&pat) {
  static const char *const patterns[] = {"Idl", "Cst", "LF", "RF"};
  pos = ".";
  pat = ".";
  // Ingress rows keep the two dots set above.
  if (!egress) return;
  // Bits 8-9 hold the position: 0 is master, 1 is slave, 2 and 3 both mean pattern. Bits 10-11
  // select the pattern text. A word of 0x0A00 gives position 2 and pattern index 2, so the cells
  // read "Pat" and "LF".
  const uint32_t p = (w.status >> 8) & 3u;
  pos = p == 0 ? "Mst" : p == 1 ? "Slv" : "Pat";
  if (p >= 2) pat = patterns[(w.status2 >> 10) & 3u];
}

// Server lanes 1-4 of a row, each on a line of its own unless its ID is 31 (no lane): ID, AML and BKL.
void server_rows(const char *name, const RowWords &w) {
  // Two server lanes share a word, one in each byte. Lane 0 is the low byte of s0 and is printed
  // by table_row on the main row, so this list starts with the high byte of s0.
  const struct {
    uint16_t word;
    uint32_t shift;
  } servers[] = {{w.s0, 8}, {w.s2, 0}, {w.s2, 8}, {w.s4, 0}};
  for (uint32_t k = 1; k <= 4; ++k) {
    // With shift 0 the upper byte is still present in v, so every use below masks or picks a bit
    // of the low byte. For s2 = 0x1F42, lane 2 has ID 2, AML set and BKL clear, while lane 3 has
    // ID 31 and is skipped.
    const uint32_t v = servers[k - 1].word >> servers[k - 1].shift;
    if ((v & 0x1fu) == server_unused) continue;
    ZERUD_PRINTF(name,
                 "    |           |   |         |       |         |       | %2d %2x %s %s |         |     |        |   "
                 "|  \n",
                 k, v & 0x1fu, flag(bit(v, 6)), flag(bit(v, 5)));
  }
}

// One row of the die-wide table for channel n of a direction, with its server-lane continuation rows. Returns the
// result of the rules query of interface n (the older table reads no rules: 0).
int table_row(const char *name, uint32_t die, uint32_t n, bool egress) {
  const RowWords w = read_row(die, n, egress);
  int rc = 0;
  const char *pos, *pat;
  hmux_cells(w, egress, pos, pat);
  // The state sits in bits 8-14 and bit 15 above it is the firmware lock flag, so the mask is
  // 0x7f. A word of 0x8A00 gives state 0xA with the lock set.
  const uint32_t rx_state = (w.fw >> 8) & 0x7fu, tx_state = (w.tx >> 8) & 0x7fu;
  const uint32_t tx_hi = w.tx_enc >> 8;
  // The latched interrupt word is in block lane order, not channel order. The lane-up flag is at
  // this bit and the lane-down flag 8 bits higher.
  const uint32_t lane_bit = g_vega_ingress_order[n];
  const char *op = vega_dbg_translate_operational_mode_compact(static_cast<int32_t>((w.fw >> 2) & 0xfu));
  // The transmit side is NRZ when the high byte of the encoding word is 0xf0 or 0x0f; other values
  // are shown as PAM. vega_diag_chk_encoding applies the same rule.
  const char *tx_encoding = tx_hi != 0xf0 && tx_hi != 0x0f ? "PAM" : "NRZ";
  // The columns both builds print; the current build adds its AN, LT and master cells in the same call, so a log
  // callback still gets the row whole.
  char common[256];
  // The precisions in the format cut long texts so that the columns stay in line. The literal 0 is
  // the number of server lane 0, whose ID, AML and BKL come from the low byte of s0. A PLL counts
  // as locked at exactly 7.
  snprintf(common, sizeof common,
           "%3d | %9.9s |%3s| %s %s %s %s |%x(%4.4s)| %7s | %s %s %s | %2d %2x %s %s | %3s %3s | %s %s | "
           "%x(%4.4s)|%3s| %s",
           n, op, bit(w.rx_mode, 10) ? "NRZ" : "PAM", flag(bit(w.sdet, 3)), flag(bit(w.dsp, 1)), flag(w.rx_pll == 7),
           flag(bit(w.fw, 15)), rx_state, state_text(vega_dbg_translate_rx_pmd_state, rx_state, 15),
           vega_dbg_translate_fec_state((w.source >> 8) & 0xfu), flag(w.aligned), flag(bit(w.lanes_irq, lane_bit)),
           flag(bit(w.lanes_irq, lane_bit + 8)), 0, w.s0 & 0x1fu, flag(bit(w.s0, 6)), flag(bit(w.s0, 5)), pos, pat,
           flag(w.tx_pll == 7), flag(bit(w.tx, 15)), tx_state, state_text(vega_dbg_translate_tx_pmd_state, tx_state, 15),
           tx_encoding, flag(w.squelch == 1));
  if constexpr (older_build) {
    ZERUD_PRINTF(name, "%s\n", common);
    server_rows(name, w);
    return rc;
  }
  vega_rules rules;
  // Zeroed first so that the master cell is computed from defined values even if the query fails
  // without filling the struct. The row is printed in that case too, and the failure travels on in
  // rc.
  memset(&rules, 0, sizeof rules);
  rc = vega_interface_rules_query(die, n, &rules);
  // These registers take the plain channel n, not n + 8. The direction picks the register instead:
  // the line side for egress rows and the host side for ingress rows, as the headings say.
  const uint16_t an = vega_reg_channel_read(die, n, egress ? reg::line_an_state : reg::host_an_state);
  const uint16_t lt = vega_reg_channel_read(die, n, egress ? reg::line_lt_state : reg::host_lt_state);
  const uint32_t mstr = egress ? rules.kran.line.an.master : rules.kran.host.an.master;
  ZERUD_PRINTF(name, "%s |%x(%7.7s)|%x(%7.7s)|%5s|\n", common, an, state_text(vega_dbg_translate_an_state, an, 20), lt,
               state_text(vega_dbg_translate_lt_state, lt, 11), flag(n == mstr));
  server_rows(name, w);
  return rc;
}

}  // namespace
}  // namespace VEGA_NS

using namespace VEGA_NS;

extern "C" {

// LRX and HTX are the two ends of the ingress path. HRX, LTX and unknown values give false.
bool vega_is_ingress(uint32_t intf) { return intf == VEGA_INTF_LRX || intf == VEGA_INTF_HTX; }

// Callers may pass a raw 4-bit field, so values past the table are expected and give an empty
// string, not a null pointer. State 7 reads "Off" on the older build and is empty on the current
// one.
const char *vega_dbg_translate_fec_state(uint32_t state) {
  if constexpr (older_build)
    return state < sizeof(older_fec_state_texts) / sizeof(older_fec_state_texts[0]) ? older_fec_state_texts[state] : "";
  return state < sizeof(fec_state_texts) / sizeof(fec_state_texts[0]) ? fec_state_texts[state] : "";
}

// Clears the lane in both halves of the latched register with one write. It takes no die lock
// itself and returns 0 in every case.
int vega_fpcs_clear_alignment_interrupt(uint32_t die, uint32_t lane, uint32_t intf) {
  // HRX names the bit by the lane itself; the others through the ingress order. Lanes without a bit clear none.
  uint32_t mask;
  if (intf == VEGA_INTF_HRX) mask = lane < 8 ? 1u << lane : 0;
  else mask = ingress_bit(lane);
  // HRX lane 2 gives mask 0x04 and writes 0x0404. A mask of 0 writes 0, which clears nothing.
  vega_reg_write(die, reg::fec_align_latched, mask | mask << 8);
  return 0;
}

// Clears the latched bits of the channels that belong to one interface. The rules query runs under
// the die lock and tells which channels those are; if it fails, nothing is written.
int vega_interface_fpcs_clear_alignment_interrupts(uint32_t die, uint32_t hrx_channel) {
  DieLock lock(die);
  if (!lock.held()) return -1;
  vega_rules r;
  if (vega_interface_rules_query(die, hrx_channel, &r)) {
    lock.release();
    return -1;
  }
  uint32_t in = 0, eg = 0;
  for (uint32_t n = 0; n < channels; ++n) {
    // Line channels go through the ingress order, host channels below are used as they are. Host
    // channels 0 and 1 build the value 0x0303.
    if (bit(r.channels.lrx, n)) in |= ingress_bit(n) | ingress_bit(n) << 8;
    if (bit(r.channels.hrx, n)) eg |= 1u << n | 1u << (n + 8);
  }
  // The bits of other interfaces are written as 0 and so keep their latched state.
  vega_reg_write(die, reg::fec_align_latched, in);
  vega_reg_write(die, reg::host_fec_align_latched, eg);
  // A failed release is reported as -1 although the registers have been written by then.
  return lock.release() ? -1 : 0;
}

// Returns 1 for a loss and also when the lock, the rules query or the release fails, so 0 means
// that the check ran and found nothing. It does not clear the latches: a past loss is reported
// again until vega_interface_fpcs_clear_alignment_interrupts is called.
uint8_t vega_interface_fpcs_check_for_loss_of_alignment(uint32_t die, uint32_t hrx_channel) {
  DieLock lock(die);
  if (!lock.held()) return 1;
  vega_rules r;
  if (vega_interface_rules_query(die, hrx_channel, &r)) {
    lock.release();
    return 1;
  }
  // The shift leaves the upper half, which latches lane down. The lane-up half is not looked at.
  const uint32_t a = vega_reg_read(die, reg::fec_align_latched) >> 8;
  const uint32_t b = vega_reg_read(die, reg::host_fec_align_latched) >> 8;
  uint8_t lost = 0;
  for (uint32_t n = 0; n < channels; ++n) {
    // The line side is tested before the mux conditions below, which excuse the host side alone.
    if (bit(r.channels.lrx, n) && bit(a, order[n])) lost = 1;
    // An interface whose default position is the pattern generator is not held to host-side
    // alignment.
    if (static_cast<uint32_t>(r.hmux.default_position) == VEGA_HMUX_SWITCH_TO_PATTERN) continue;
    if (static_cast<uint32_t>(r.hmux.mode) != VEGA_HMUX_DISABLED) {
      const uint32_t p = vega_hmux_query_position(die, n, VEGA_INTF_LRX);
      // With the mux enabled, the host channels on the side not selected may be down without harm.
      // Position 0 checks channels 0-3 and skips 4-7, position 1 does the reverse, and position 2
      // skips both groups.
      if (p == 2 || (n >= 4 && p == 0) || (n < 4 && p == 1)) continue;
    }
    if (bit(r.channels.hrx, n) && bit(b, n)) lost = 1;
  }
  if (lock.release()) return 1;
  return lost;
}

// Fills st from the source words of the interface and adds the statistics of both directions. It
// returns 0 in every case, so a caller tells an interface that is down by the active field.
int vega_interface_fpcs_get_status(uint32_t die, uint32_t hrx_channel, vega_fpcs_status_t *st) {
  // Fields not set below stay zero; for an inactive interface that includes both lane numbers.
  memset(st, 0, sizeof *st);
  const uint32_t c = hrx_channel;
  st->hmux_enabled = bit(vega_reg_channel_read(die, c, reg::hrx_word), 1);
  const uint16_t src = vega_reg_channel_read(die, c, reg::egress_source);
  // The source word holds the master in bits 0-3, the partner in bits 4-7 and the mode in bits
  // 8-11. 0x0340 means master 0, partner 4 and mode 3, which is "RS528".
  const uint32_t m = src & 0xfu, p = (src >> 4) & 0xfu;
  st->egress_mode = (src >> 8) & 0xfu;
  // The ingress mode is read at the partner channel, so the egress word has to be decoded first.
  st->ingress_mode = (vega_reg_channel_read(die, p, reg::ingress_source) >> 8) & 0xfu;
  st->ingress_partner = p;
  st->egress_master = m;
  if (st->egress_mode != 0 && st->egress_mode != state_inactive) {
    st->active = 1;
    const int32_t mi = static_cast<int32_t>(m), pi = static_cast<int32_t>(p);
    st->egress_lane = mi;
    // -1 means that there is no second lane. It has to be set explicitly because 0 is a valid
    // lane.
    st->egress_other_lane = -1;
    st->ingress_lane = pi;
    st->ingress_other_lane = -1;
    if (st->hmux_enabled) {
      // The second leg of the hitless mux lies four channels above the first.
      st->egress_master_alt = m + 4;
      st->ingress_partner_alt = p + 4;
      const uint32_t pos = (vega_reg_channel_read(die, c, reg::egress_status) >> 8) & 3u;
      // The field has two bits, and both 2 and 3 mean pattern; they are folded to 2 here.
      st->hmux_position = pos >= 2 ? 2 : pos;
      // Master 1 with partner 2 gives egress lanes 1 and 5 in positions 0 and 1. The ingress lane
      // is 6 with 2 as the other in position 0, and 2 with 6 as the other in position 1.
      if (pos == 0) {
        st->egress_other_lane = mi + 4;
        st->ingress_lane = pi + 4;
        st->ingress_other_lane = pi;
      } else if (pos == 1) {
        st->egress_other_lane = mi + 4;
        st->ingress_other_lane = pi + 4;
      } else {
        // In pattern mode the ingress lane is the master's number, and both other lanes stay -1.
        st->ingress_lane = mi;
      }
    }
  }
  const bool in = stats_wanted(st->ingress_mode), eg = stats_wanted(st->egress_mode);
  const uint32_t il = static_cast<uint32_t>(st->ingress_lane), el = static_cast<uint32_t>(st->egress_lane);
  // Both directions are captured before either is read out, which keeps the two sets of counters
  // close in time. A query must follow the snapshot of its own lane.
  if (in) vega_fpcs_stats_snapshot(die, il, VEGA_INTF_LRX);
  if (eg) vega_fpcs_stats_snapshot(die, el, VEGA_INTF_HRX);
  if (in) vega_fpcs_fec_stats_query(die, il, VEGA_INTF_LRX, &st->ingress_stats);
  if (eg) vega_fpcs_fec_stats_query(die, el, VEGA_INTF_HRX, &st->egress_stats);
  return 0;
}

// st is an output: it is filled anew here before printing, and earlier contents are lost.
int vega_interface_fpcs_status_dump(uint32_t die, uint32_t hrx_channel, vega_fpcs_status_t *st) {
  static const char name[] = "vega_interface_fpcs_status_dump";
  vega_interface_fpcs_get_status(die, hrx_channel, st);
  ZERUD_PRINTF(name,
               "Interface FEC Status (die=%x, hrx_channel=%x)\n======================================================"
               "========================================\n  Ch# | Dir     | HMUX   | Mode   | Align | Codewords | "
               "Corrected | Uncorrected | Idle Monitor\n  ----+---------+--------+--------+-------+-----------+-------"
               "----+-------------+-------------\n",
               die, hrx_channel);
  // Both rows show the same mux position, as the status holds one per interface.
  status_row(name, st->egress_lane, "Egress", st->hmux_position, st->egress_mode, st->egress_stats);
  status_row(name, st->ingress_lane, "Ingress", st->hmux_position, st->ingress_mode, st->ingress_stats);
  ZERUD_PRINTF(name, "\n");
  return 0;
}

int vega_interface_fpcs_status_query_dump(uint32_t die, uint32_t hrx_channel) {
  vega_fpcs_status_t st;
  vega_interface_fpcs_get_status(die, hrx_channel, &st);
  return vega_interface_fpcs_status_dump(die, hrx_channel, &st);
}

// Prints eight egress rows and then eight ingress rows. A failing rules query does not stop the
// table; the results are ORed together, so a nonzero return says that at least one failed but not
// which.
int vega_fpcs_status_query_dump(uint32_t die) {
  static const char name[] = "vega_fpcs_status_query_dump";
  print_status_head(name, die);
  int rc = 0;
  for (const bool egress : {true, false}) {
    ZERUD_PRINTF(name, "%s", status_rule);
    ZERUD_PRINTF(name, "%s", egress ? egress_heading : ingress_heading);
    ZERUD_PRINTF(name, "%s", status_rule);
    for (uint32_t n = 0; n < channels; ++n) rc |= table_row(name, die, n, egress);
  }
  ZERUD_PRINTF(name, "%s\n", status_rule);
  ZERUD_PRINTF(name, "%s%s%s", terminology_head, terminology_an_lt, terminology_tail);
  return rc;
}

void vega_fpcs_reset_assert(uint32_t, uint32_t, uint32_t) {}
void vega_fpcs_reset_deassert(uint32_t, uint32_t, uint32_t) {}

// These four getters decode the low byte of a source word: master in bits 0-3, partner in bits
// 4-7. A word of 0x0352 gives master 2 and partner 5. The efp pair reads the egress word, the ifp
// pair the ingress word.
uint8_t vega_efp_status2_get_master_channel(uint32_t die, uint32_t channel) {
  return vega_reg_channel_read(die, channel, reg::egress_source) & 0xfu;
}
uint8_t vega_efp_status2_get_partner_channel(uint32_t die, uint32_t channel) {
  return (vega_reg_channel_read(die, channel, reg::egress_source) >> 4) & 0xfu;
}
uint8_t vega_ifp_status2_get_master_channel(uint32_t die, uint32_t channel) {
  return vega_reg_channel_read(die, channel, reg::ingress_source) & 0xfu;
}
uint8_t vega_ifp_status2_get_partner_channel(uint32_t die, uint32_t channel) {
  return (vega_reg_channel_read(die, channel, reg::ingress_source) >> 4) & 0xfu;
}

}  // extern "C"
