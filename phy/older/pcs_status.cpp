// The RX PCS status tables of a port's die, for the older debug shell's "pcs" command.
#include <initializer_list>

#include "core/internal.h"
#include "older/pcs_status.h"

namespace VEGA_NS {
namespace {

constexpr const char *name = "za115050_pcs_status";
// Both tables use FEC server 0 registers: the host one for HRX, the other for LRX. These are base
// addresses, which print_row turns into each channel's own.
constexpr uint32_t hrx_pcs_status = reg::host_fec_server0;
constexpr uint32_t lrx_pcs_status = reg::fec_server0;
constexpr uint32_t channels = 8;
constexpr const char *border = "+-----------------------------------------------------------+\n";

// Two PCS lanes per channel: the second in bits 8-15, the first in bits 0-7 (bit 7 unused); bit 15 alignment.
constexpr uint16_t aligned = 1u << 15;
// Worked value: 0xe361 has alignment set, the second lane valid, locked and numbered 3, and the
// first lane valid, locked and numbered 1.
constexpr uint16_t second_valid = 1u << 14, second_lock = 1u << 13;
constexpr uint16_t first_valid = 1u << 6, first_lock = 1u << 5;
uint32_t second_lane(uint16_t v) { return (v >> 8) & 0x1fu; }
uint32_t first_lane(uint16_t v) { return v & 0x1fu; }
char yes(bool b) { return b ? 'Y' : '.'; }

// The values index the labels in print_row, so both lists must keep the same order.
enum class Row { lanes, lock, alignment };

// One row: every cell reads its channel's register afresh.
void print_row(uint32_t die, uint32_t addr, Row row) {
  static const char *const labels[] = {"|  PCS Lanes        ", "|  Block Lock       ", "|  Alignment        "};
  ZERUD_PRINTF(name, "%s", labels[static_cast<int>(row)]);
  for (uint32_t ch = 0; ch < channels; ++ch) {
    // A channel's three cells come from three separate reads, so they can disagree if the status
    // changes while the table prints.
    const uint16_t v = vega_reg_read(die, vega_reg_channel_addr(die, ch, addr));
    switch (row) {
      case Row::lanes:
        // The dot keeps "no valid lane" apart from lane number 0. With one-digit numbers each cell
        // is five characters wide, matching the channel header's spacing.
        if (v & first_valid)
          ZERUD_PRINTF(name, "%i ", static_cast<int>(first_lane(v)));
        else
          ZERUD_PRINTF(name, ". ");
        if (v & second_valid)
          ZERUD_PRINTF(name, "%i  ", static_cast<int>(second_lane(v)));
        else
          ZERUD_PRINTF(name, ".  ");
        break;
      // The lock bits are shown as read, even for a lane whose valid bit is clear.
      case Row::lock: ZERUD_PRINTF(name, "%c %c  ", yes(v & first_lock), yes(v & second_lock)); break;
      case Row::alignment: ZERUD_PRINTF(name, "%c    ", yes(v & aligned)); break;
    }
  }
  ZERUD_PRINTF(name, "|\n");
}

void print_table(uint32_t die, const char *title, uint32_t addr) {
  ZERUD_PRINTF(name, "%s", title);
  ZERUD_PRINTF(name, "|  Channel           0    1    2    3    4    5    6    7   |\n");
  ZERUD_PRINTF(name, "|                   --------------------------------------- |\n");
  for (Row row : {Row::lanes, Row::lock, Row::alignment}) print_row(die, addr, row);
  // Only the closing border is printed here; it also serves as the top of the next table, so the
  // caller prints the first one.
  ZERUD_PRINTF(name, "%s", border);
}

}  // namespace

void za115050_pcs_status(const zerud_phy_port *port) {
  if (!port) return;
  // The port only selects the die: all eight channels of that die are shown, not just the port's
  // own.
  const uint32_t die = za115050_generate_die(port->instance, port->port);
  ZERUD_PRINTF(name, "\nRX PCS Status for ZA115050 inst %i, die %i\n", static_cast<int>(port->instance),
               static_cast<int>(die));
  ZERUD_PRINTF(name, "%s", border);
  print_table(die, "|  HRX PCS Status (STS1)                                    |\n", hrx_pcs_status);
  print_table(die, "|  LRX PCS Status (STS1)                                    |\n", lrx_pcs_status);
}

}  // namespace VEGA_NS
