// The debug shell's own pieces: the parameter parser, the programmed-rules report, the autonegotiation and
// link-training displays, the box formatter, the decode-text display and the link partner's page decoders. Only
// the shell calls them; none is exported.
#pragma once

#include <stdint.h>

#include "core/internal.h"

namespace VEGA_NS {

// The number after the first occurrence of name anywhere in text (white space allowed in between), in unsigned
// 32-bit arithmetic; default_value when name is missing or no digit follows (with a message for the first case
// and for a name followed by neither white space nor a digit).
uint32_t za115050_parse_number_after_flag(const char *text, const char *name, uint32_t default_value);

// Prints the programmed record against the read-back record, field by field; nothing for a NULL programmed one.
void za115050_programmed_rules(const vega_rules *programmed, const vega_rules *readback);

// Eight boxed tables of the line side's AN and LT registers, channels 0 to 7 next to each other.
void za115050_internal_status(uint32_t die);
// The AN and LT registers and the link partner's pages of one channel, raw and decoded, each with its decode text.
void zerud_display_autoneg_state(uint32_t die, int channel);
// The AN status register of one channel, field by field.
void zerud_dbg_display_an_status(uint32_t die, int channel);
// One autonegotiation ability entry (ten flags) as programmed against as read back; side 0 host, 1 line.
void za115050_dbg_dump_kran_capabilities(int side, const char *name, const uint8_t *programmed,
                                         const uint8_t *readback);

// Box modes of zerud_dbg_display_format: open (border, blanks, the text line), close, or both.
inline constexpr int box_open = 1;
inline constexpr int box_close = 2;
inline constexpr int box_full = box_open | box_close;
void zerud_dbg_display_format(const char *text, int mode);
// The lines between the first line of the decode-text stream that holds keyword and the next one that does.
void zerud_parse_and_display_xml(const char *keyword);

// Words and copies of the page decoders: word 1 LO, 2 MID, anything else HI; side 2 LTX, anything else LRX.
inline constexpr int page_word_lo = 1;
inline constexpr int page_word_mid = 2;
inline constexpr int page_word_hi = 3;
inline constexpr int page_side_lrx = 1;
inline constexpr int page_side_ltx = 2;
void zerud_dbg_display_lp_link_cw(uint32_t die, int channel, int word, int side);
void zerud_dbg_display_lp_np_message(uint32_t die, int channel, int word, int side);
void zerud_dbg_display_lp_np_ext(uint32_t die, int channel, int word, int side);

// AN and LT registers of the line side (channel-0 addresses; the register layer maps the channel).
namespace anreg {
inline constexpr uint32_t an_fsm = reg::line_an_state;
inline constexpr uint32_t an_status = reg::line_an_status;
inline constexpr uint32_t lt_status = reg::line_lt_status;
inline constexpr uint32_t lt_fsm = reg::line_lt_state;
inline constexpr uint32_t lt_tap_cm2 = reg::lt_tap_cm2;
inline constexpr uint32_t lt_tap_cm1 = reg::lt_tap_cm1;
inline constexpr uint32_t lt_tap_cp0 = reg::lt_tap_cp0;
inline constexpr uint32_t lt_tap_cp1 = reg::lt_tap_cp1;
// LO word of each page copy; MID and HI follow it.
inline constexpr uint32_t ltx_link_cw = reg::line_tx_page;
inline constexpr uint32_t lrx_link_cw = reg::line_rx_page;
inline constexpr uint32_t ltx_np_message = reg::line_tx_np_message;
inline constexpr uint32_t lrx_np_message = reg::line_rx_np_message;
inline constexpr uint32_t ltx_np_ext = reg::line_tx_np_ext;
inline constexpr uint32_t lrx_np_ext = reg::line_rx_np_ext;
}  // namespace anreg

// Register address of a page word: base is the LO word of the copy.
inline uint32_t page_addr(uint32_t ltx_base, uint32_t lrx_base, int word, int side) {
  const uint32_t base = side == page_side_ltx ? ltx_base : lrx_base;
  return base + (word == page_word_lo ? 0u : word == page_word_mid ? 1u : 2u);
}

}  // namespace VEGA_NS
