// Box formatter, decode-text display and the link partner's page decoders of the autonegotiation display.
#include <stdio.h>
#include <string.h>

#include "glue/debug.h"
#include "core/internal.h"

namespace VEGA_NS {
namespace {

constexpr int box_inner = 107;  // fill characters between "[" and "]"
constexpr size_t text_piece = 128;  // one read of the decode text: up to 127 characters and the NUL

// A border or blank line, one print per character: a host's log callback sees every character on its own.
void box_line(char fill) {
  ZERUD_PRINTF("zerud_dbg_display_format", "%c", '[');
  for (int i = 0; i < box_inner; ++i) ZERUD_PRINTF("zerud_dbg_display_format", "%c", fill);
  ZERUD_PRINTF("zerud_dbg_display_format", "%c", ']');
  ZERUD_PRINTF("zerud_dbg_display_format", "%c", '\n');
}

// One field of a page word: the word (LO, MID, HI), its bits and its label.
struct PageField {
  int word;
  unsigned shift;
  uint16_t mask;  // after the shift
  const char *label;
};

void decode_page(const char *name, uint32_t die, int channel, int word, int side, uint32_t ltx_base,
                 uint32_t lrx_base, const PageField *fields, size_t n) {
  const int selected = word == page_word_lo || word == page_word_mid ? word : page_word_hi;
  const uint32_t addr = page_addr(ltx_base, lrx_base, selected, side);
  for (size_t i = 0; i < n; ++i) {
    if (fields[i].word != selected) continue;
    // Each line reads afresh; a failed read shows 0 (the register layer's value then).
    const uint16_t v = vega_reg_channel_read(die, static_cast<uint32_t>(channel), addr);
    ZERUD_PRINTF(name, " %s : <%d> \n", fields[i].label, (v >> fields[i].shift) & fields[i].mask);
  }
}

constexpr PageField link_cw_fields[] = {
    {page_word_lo, 15, 0x1, "NEXT_PAGE"},           {page_word_lo, 14, 0x1, "ACK"},
    {page_word_lo, 13, 0x1, "REMOTE_FAULT"},        {page_word_lo, 10, 0x3, "PAUSE_CAPABILITY"},
    {page_word_lo, 5, 0x1f, "ECHOED_NONCE"},        {page_word_lo, 0, 0x1f, "SELECTOR"},
    {page_word_mid, 5, 0x7ff, "TECH_ABILITY_LO"},   {page_word_mid, 0, 0x1f, "TX_NONCE"},
    {page_word_hi, 12, 0xf, "TECH_ABILITY_HI"},
};

// The HI word prints under OUI_HI like the MID word.
constexpr PageField np_message_fields[] = {
    {page_word_lo, 15, 0x1, "NEXT_PAGE"},    {page_word_lo, 14, 0x1, "ACK"},
    {page_word_lo, 13, 0x1, "MESSAGE_PAGE"}, {page_word_lo, 12, 0x1, "ACK2"},
    {page_word_lo, 11, 0x1, "TOGGLE"},       {page_word_lo, 0, 0x7ff, "MESSAGE_CODE"},
    {page_word_mid, 0, 0x7ff, "OUI_HI"},     {page_word_hi, 0, 0x7ff, "OUI_HI"},
};

constexpr PageField np_ext_fields[] = {
    {page_word_lo, 15, 0x1, "NEXT_PAGE"},    {page_word_lo, 14, 0x1, "ACK"},
    {page_word_lo, 13, 0x1, "MESSAGE_PAGE"}, {page_word_lo, 12, 0x1, "ACK2"},
    {page_word_lo, 11, 0x1, "TOGGLE"},       {page_word_lo, 9, 0x3, "OUI_LO"},
    {page_word_lo, 0, 0x3, "EXT_TECH_ABILITY"},
    {page_word_mid, 9, 0x1, "50GBASE_CR2"},  {page_word_mid, 8, 0x1, "50GBASE_KR2"},
    {page_word_mid, 5, 0x1, "25GBASE_CR1"},  {page_word_mid, 4, 0x1, "25GBASE_KR1"},
    {page_word_hi, 8, 0xf, "FEC_CONTROL"},
};

template <size_t N>
constexpr size_t count(const PageField (&)[N]) {
  return N;
}

}  // namespace

void zerud_dbg_display_format(const char *text, int mode) {
  if (mode & box_open) {
    ZERUD_PRINTF("zerud_dbg_display_format", "%c", '\n');
    box_line('-');
    box_line(' ');
    box_line(' ');
    if (text) ZERUD_PRINTF("zerud_dbg_display_format", "[%-106s ]\n", text);
  }
  if (mode & box_close) {
    box_line(' ');
    box_line('-');
    ZERUD_PRINTF("zerud_dbg_display_format", "%c", '\n');
  }
}

void zerud_parse_and_display_xml(const char *keyword) {
  FILE *f = zerud_device_ctx()->xml_file;
  if (!f) return;
  rewind(f);
  char piece[text_piece];
  bool found = false;
  while (!found && fgets(piece, sizeof piece, f)) found = strstr(piece, keyword) != nullptr;
  if (!found) {
    ZERUD_PRINTF("zerud_parse_and_display_xml", "XML parser error \n");
    return;
  }
  // A read error ends the section like the end of the stream.
  while (fgets(piece, sizeof piece, f)) {
    if (strstr(piece, keyword)) {
      ZERUD_PRINTF("zerud_parse_and_display_xml", " Parser End \n %s \n", piece);
      return;
    }
    ZERUD_PRINTF("zerud_parse_and_display_xml", " %s \n", piece);
  }
}

void zerud_dbg_display_lp_link_cw(uint32_t die, int channel, int word, int side) {
  decode_page("zerud_dbg_display_lp_link_cw", die, channel, word, side, anreg::ltx_link_cw, anreg::lrx_link_cw,
              link_cw_fields, count(link_cw_fields));
}

void zerud_dbg_display_lp_np_message(uint32_t die, int channel, int word, int side) {
  decode_page("zerud_dbg_display_lp_np_message", die, channel, word, side, anreg::ltx_np_message,
              anreg::lrx_np_message, np_message_fields, count(np_message_fields));
}

void zerud_dbg_display_lp_np_ext(uint32_t die, int channel, int word, int side) {
  decode_page("zerud_dbg_display_lp_np_ext", die, channel, word, side, anreg::ltx_np_ext, anreg::lrx_np_ext,
              np_ext_fields, count(np_ext_fields));
}

}  // namespace VEGA_NS
