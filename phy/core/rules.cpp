// The interface rules record: defaults, setters, the FEC text parser and the 1.25 Gb/s check.
#include <string.h>

#include <initializer_list>

#include "core/fields.h"
#include "core/internal.h"
#include "core/rules_variant.h"

namespace VEGA_NS {
namespace {

// Sets some members and leaves the rest, such as the inversion map, to the memset in
// vega_interface_rules_set_default, so call it on a cleared record.
void rx_defaults(vega_interface_rx_rules_t &rx) {
  rx.signalling = VEGA_SIGNAL_MODE_PAM;
  rx.dsp_mode = VEGA_DSP_MODE_SLC1;
  rx.gray_mapping = true;
  rx.vga_tracking_en = true;
  rx.fec.mode = VEGA_FEC_MODE_BYPASS;
  rx.fec.type = VEGA_FEC_TYPE_RS544;
}

// Like rx_defaults it expects a cleared record: pre_tap and post_tap are not set here and keep
// their 0.
void tx_defaults(vega_interface_tx_rules_t &tx) {
  tx.signalling = VEGA_SIGNAL_MODE_PAM;
  tx.lut_mode = VEGA_TX_LUT_3TAP;
  tx.gray_mapping = true;
  for (int c = 0; c < 8; ++c) {
    tx.swing[c] = 4;
    tx.main_tap[c] = 1000;
    tx.inner_eye1[c] = 1000;
    tx.inner_eye2[c] = 2000;
  }
  tx.fec.mode = VEGA_FEC_MODE_BYPASS;
  tx.fec.type = VEGA_FEC_TYPE_RS544;
}

}  // namespace
}  // namespace VEGA_NS

using namespace VEGA_NS;

extern "C" {

// The order matters: clear, then the shared defaults, then the build's own. A null record is
// reported and answered with -1. The die argument has no influence on the result.
int vega_interface_rules_set_default(uint32_t, vega_operational_mode mode, vega_rules *rules) {
  if (!rules) {
    ZERUD_LOG("vega_interface_rules_set_default", "%s: [CRITICAL]rules cannot be NULL!\n");
    return -1;
  }
  // Cleared first, padding included: the glue compares records byte for byte.
  memset(rules, 0, sizeof *rules);
  rules->operational_mode = mode;
  rules->ref_clk = 156250;
  rules->data_rate = 26562500;
  rules->fw_dwld_timeout = 5000;
  rules->ieee_demap = true;
  rx_defaults(rules->hrx);
  rx_defaults(rules->lrx);
  tx_defaults(rules->htx);
  tx_defaults(rules->ltx);
  // Identity crossbar: entry c holds c in the four maps, loopback maps included.
  for (uint8_t c = 0; c < 8; ++c)
    rules->xbar.htx[c] = rules->xbar.ltx[c] = rules->xbar.htx_lpbk[c] = rules->xbar.ltx_lpbk[c] = c;
  rules->gearbox.mode = VEGA_GEARBOX_DISABLED;
  // Bit n stands for channel n, so 0xff enables the eight channels of each group.
  rules->channels = vega_channels_t{0xff, 0xff, 0xff, 0xff};
  // Runs last, so the build's values land on top of the shared ones.
  rules_variant_defaults(*rules);
  return 0;
}

// The masks come in the order hrx, ltx, lrx, htx and share one type, so the compiler accepts
// swapped arguments silently. Bit n is channel n: 0x05 selects channels 0 and 2.
void vega_interface_rules_set_channels(vega_rules *rules, uint8_t hrx, uint8_t ltx, uint8_t lrx, uint8_t htx) {
  rules->channels.hrx = hrx;
  rules->channels.ltx = ltx;
  rules->channels.lrx = lrx;
  rules->channels.htx = htx;
}

// Same argument order as vega_interface_rules_set_channels; a set bit n inverts channel n. The old
// map is replaced, not toggled.
void vega_interface_rules_set_inversions(vega_rules *rules, uint8_t hrx, uint8_t ltx, uint8_t lrx, uint8_t htx) {
  rules->hrx.invert_chan = hrx;
  rules->ltx.invert_chan = ltx;
  rules->lrx.invert_chan = lrx;
  rules->htx.invert_chan = htx;
}

// Both arguments must point to eight entries: the array sizes in the signature are not enforced by
// the language. The entries are copied without a range check.
void vega_interface_rules_set_xbar(vega_rules *rules, const uint8_t htx[8], const uint8_t ltx[8]) {
  memcpy(rules->xbar.htx, htx, 8);
  memcpy(rules->xbar.ltx, ltx, 8);
  // In the other build the loopback maps keep what the record held, the identity after the
  // defaults.
  if constexpr (older_build) {
    // The older firmware takes the loopback path's crossbar from the same maps.
    memcpy(rules->xbar.htx_lpbk, htx, 8);
    memcpy(rules->xbar.ltx_lpbk, ltx, 8);
  }
}

void vega_interface_rules_set_signalling(vega_rules *rules, VEGA_SIGNAL_MODE host, VEGA_SIGNAL_MODE line) {
  rules->hrx.signalling = rules->htx.signalling = host;
  rules->lrx.signalling = rules->ltx.signalling = line;
  // Gray mapping follows the signalling: host PAM with line NRZ turns it on for hrx and htx and
  // off for lrx and ltx.
  rules->hrx.gray_mapping = rules->htx.gray_mapping = host != VEGA_SIGNAL_MODE_NRZ;
  rules->lrx.gray_mapping = rules->ltx.gray_mapping = line != VEGA_SIGNAL_MODE_NRZ;
}

// Mode and broadcast flag of the mux stay as they were.
void vega_interface_rules_set_gen_pattern(vega_rules *rules, VEGA_HMUX_PATTERN pattern) {
  rules->hmux.default_position = VEGA_HMUX_SWITCH_TO_PATTERN;
  rules->hmux.pattern_sel = pattern;
}

int vega_interface_rules_set_fec(vega_rules *rules, const char *hrx, const char *ltx, const char *lrx,
                                 const char *htx) {
  if (!rules || !hrx || !ltx || !lrx || !htx) {
    ZERUD_LOG("vega_interface_rules_set_fec", "%s: [CRITICAL]Input arguments cannot be NULL\n");
    return -1;
  }
  const struct {
    const char *text;
    vega_fec_rules_t *fec;
  } sides[] = {{hrx, &rules->hrx.fec}, {ltx, &rules->ltx.fec}, {lrx, &rules->lrx.fec}, {htx, &rules->htx.fec}};
  // Parsing stops at the first text refused, so after -1 the sides before it already hold their
  // new rules.
  for (const auto &s : sides)
    if (parse_fec(s.text, *s.fec)) return -1;
  return 0;
}

// Writes the same three taps to the eight channels of both transmit sides; swing and inner eyes
// are untouched.
void vega_interface_rules_set_default_taps(vega_rules *rules, int16_t pre, int16_t main_tap, int16_t post) {
  for (vega_interface_tx_rules_t *tx : {&rules->htx, &rules->ltx})
    for (int c = 0; c < 8; ++c) {
      tx->pre_tap[c] = pre;
      tx->main_tap[c] = main_tap;
      tx->post_tap[c] = post;
    }
}

int vega_interface_check_rules(uint32_t die, const vega_rules *rules) {
  static const char *const name = "vega_interface_check_rules";
  if (!rules) return -1;
  // Other data rates pass here without a look at the FEC modes or the hardware revision.
  if (rules->data_rate != rate_1g25) return 0;
  // ORing the raw modes tests four sides at once: the result is below 2 exactly when each side is
  // 0 or 1.
  const uint32_t modes =
      raw(rules->hrx.fec.mode) | raw(rules->lrx.fec.mode) | raw(rules->htx.fec.mode) | raw(rules->ltx.fec.mode);
  // Rev B accepts raw modes 0 and 1, other revisions just 0. Sides of 0 and 1 give 1, which passes
  // on Rev B and is refused elsewhere; 1 and 2 give 3, refused on both.
  if (vega_hw_rev(die) == VEGA_CHIP_ID_REV_B) {
    if (modes < 2) return 0;
    ZERUD_LOG(name, "%s: [CRITICAL]1G mode does not support FEC.\n");
    return -1;
  }
  if (modes == 0) return 0;
  ZERUD_LOG(name, "%s: [CRITICAL]1G mode does not support FEC/PCS on the Rev A hardware.\n");
  return -1;
}

}  // extern "C"
