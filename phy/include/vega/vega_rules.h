/* The interface rules record: everything an interface is brought up with, its defaults, setters, the 1.25 Gb/s
 * check and the text dump.
 *
 * Layout: members in declaration order, booleans one byte, enumerations 32-bit, natural alignment. The host glue
 * compares two records byte for byte, so every initialiser clears the whole record (padding included) first. */
#ifndef VEGA_RULES_H
#define VEGA_RULES_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "vega/vega_api.h"
#include "vega/vega_enums.h"

VEGA_BEGIN_DECLS


/* FEC of one side. */
typedef struct {
  VEGA_FEC_MODE mode;
  VEGA_FEC_TYPE type;
} vega_fec_rules_t;


/* Source channel of each transmit channel; 0xff: none. */
typedef struct {
  uint8_t htx[8];
  uint8_t ltx[8];
  uint8_t htx_lpbk[8];
  uint8_t ltx_lpbk[8];
} vega_xbar_rules_t;

typedef struct {
  VEGA_GEARBOX mode;
} vega_gearbox_rules_t;

/* Channel bitmaps of the interface per side. */
typedef struct {
  uint8_t lrx;
  uint8_t ltx;
  uint8_t hrx;
  uint8_t htx;
} vega_channels_t;


/* One FEC entry of an AN technology, indexed by VEGA_FEC_TYPE. */
typedef struct {
  bool capable;
  bool request;
  bool passthroughs;
} vega_kran_an_fec_ability_t;

typedef struct {
  bool advertize;
  vega_kran_an_fec_ability_t fec[3];
} vega_kran_an_capability_t;


typedef struct {
  uint32_t lrx_timeout;
  uint16_t lrx_threshold;
  bool tia_opt_dis;
  uint32_t reserved1;
  uint32_t reserved2;
} vega_advanced_rules_t;

#include "vega/variant/vega_rules.h"

/* Pinned layout: the glue compares records byte for byte. */
VEGA_STATIC_ASSERT(sizeof(vega_fec_rules_t) == 8, "fec rules size");
VEGA_STATIC_ASSERT(offsetof(vega_fec_rules_t, type) == 4, "fec rules layout");

VEGA_STATIC_ASSERT(sizeof(vega_xbar_rules_t) == 32, "xbar size");
VEGA_STATIC_ASSERT(offsetof(vega_xbar_rules_t, ltx) == 8, "xbar layout");
VEGA_STATIC_ASSERT(offsetof(vega_xbar_rules_t, htx_lpbk) == 16, "xbar layout");
VEGA_STATIC_ASSERT(offsetof(vega_xbar_rules_t, ltx_lpbk) == 24, "xbar layout");
VEGA_STATIC_ASSERT(sizeof(vega_gearbox_rules_t) == 4, "gearbox size");
VEGA_STATIC_ASSERT(sizeof(vega_channels_t) == 4, "channels size");
VEGA_STATIC_ASSERT(offsetof(vega_channels_t, ltx) == 1, "channels layout");
VEGA_STATIC_ASSERT(offsetof(vega_channels_t, hrx) == 2, "channels layout");
VEGA_STATIC_ASSERT(offsetof(vega_channels_t, htx) == 3, "channels layout");

VEGA_STATIC_ASSERT(offsetof(vega_hmux_rules_t, default_position) == 4, "hmux rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_hmux_rules_t, broadcast_enable) == 8, "hmux rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_hmux_rules_t, pattern_sel) == 12, "hmux rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_hmux_rules_t, timer) == 16, "hmux rules layout");

VEGA_STATIC_ASSERT(sizeof(vega_kran_an_fec_ability_t) == 3, "an fec size");
VEGA_STATIC_ASSERT(sizeof(vega_kran_an_capability_t) == 10, "an capability size");
VEGA_STATIC_ASSERT(offsetof(vega_kran_an_capability_t, fec) == 1, "an capability layout");

VEGA_STATIC_ASSERT(sizeof(vega_advanced_rules_t) == 16, "advanced size");
VEGA_STATIC_ASSERT(offsetof(vega_advanced_rules_t, lrx_threshold) == 4, "advanced layout");
VEGA_STATIC_ASSERT(offsetof(vega_advanced_rules_t, tia_opt_dis) == 6, "advanced layout");
VEGA_STATIC_ASSERT(offsetof(vega_advanced_rules_t, reserved1) == 8, "advanced layout");
VEGA_STATIC_ASSERT(offsetof(vega_advanced_rules_t, reserved2) == 12, "advanced layout");


/* Clears the whole record, then sets every default and operational_mode = mode (the same defaults for every
 * mode). die is not used. 0; -1 with a report for a NULL record. */
VEGA_API int vega_interface_rules_set_default(uint32_t die, vega_operational_mode mode, vega_rules *rules);
/* channels.hrx, .ltx, .lrx, .htx (argument order). */
VEGA_API void vega_interface_rules_set_channels(vega_rules *rules, uint8_t hrx, uint8_t ltx, uint8_t lrx, uint8_t htx);
/* invert_chan of hrx, ltx, lrx, htx (argument order). */
VEGA_API void vega_interface_rules_set_inversions(vega_rules *rules, uint8_t hrx, uint8_t ltx, uint8_t lrx,
                                                  uint8_t htx);
VEGA_API void vega_interface_rules_set_xbar(vega_rules *rules, const uint8_t htx[8], const uint8_t ltx[8]);
VEGA_API void vega_interface_rules_set_loopback_xbar(vega_rules *rules, const uint8_t htx_lpbk[8],
                                                     const uint8_t ltx_lpbk[8]);
/* Host value to hrx and htx, line value to lrx and ltx; gray mapping on unless the side is NRZ. */
VEGA_API void vega_interface_rules_set_signalling(vega_rules *rules, VEGA_SIGNAL_MODE host, VEGA_SIGNAL_MODE line);
/* hmux.default_position = TO_PATTERN, hmux.pattern_sel = pattern. */
VEGA_API void vega_interface_rules_set_gen_pattern(vega_rules *rules, VEGA_HMUX_PATTERN pattern);
/* Parses "B", "P", "E+544", "D+528", "E+FC" style texts for hrx, ltx, lrx, htx in that order. 0; -1 with a
 * report on NULL (nothing changed), on a parse failure or a mode or type text over 7 characters (the sides
 * already handled keep their new values). */
VEGA_API int vega_interface_rules_set_fec(vega_rules *rules, const char *hrx, const char *ltx, const char *lrx,
                                          const char *htx);
/* pre, main and post taps of all eight channels of htx and ltx. */
VEGA_API void vega_interface_rules_set_default_taps(vega_rules *rules, int16_t pre, int16_t main_tap, int16_t post);
/* Prints the record with the package, versions, clock sources and the AN master's training algorithm bits. */
VEGA_API void vega_interface_rules_dump(uint32_t die, const vega_rules *rules);


VEGA_END_DECLS

#endif
