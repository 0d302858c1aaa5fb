/* Hitless mux: rules exchanged with the firmware through indirect registers 2 and 3 and request 0x2e, the
 * per-channel status words, switching and pattern selection, and three dumps.
 *
 * ch is a channel 0-7 (an HRX channel where an interface is meant). The rules operations work on revision B
 * (chip id 0x76500210) only: elsewhere they return -1 without a report. */
#ifndef VEGA_HMUX_H
#define VEGA_HMUX_H

#include <stdint.h>

#include "vega/vega_api.h"
#include "vega/vega_rules.h"

VEGA_BEGIN_DECLS

/* Position 0 master, 1 slave, 2 pattern from bits 8-9 of the channel's status word (3 reads as master). A lock
 * failure is reported and the read goes on (no unlock follows it). */
VEGA_API uint32_t vega_hmux_query_position(uint32_t die, uint32_t ch, vega_intf_t intf);
VEGA_API uint32_t vega_interface_hmux_query_position(uint32_t die, uint32_t ch);
/* Pattern 0 idles, 2 local fault, 3 remote fault from bits 10-11 (1 reads as idles); locking as the position. */
VEGA_API uint32_t vega_hmux_query_pattern(uint32_t die, uint32_t ch, vega_intf_t intf);
/* Bits 12-13 of the egress (0x1ee08a) or ingress (0x1ee07a) status word of ch; no lock. */
VEGA_API uint32_t vega_hmux_get_egress_type(uint32_t die, uint32_t ch);
VEGA_API uint32_t vega_hmux_get_ingress_type(uint32_t die, uint32_t ch);
/* 4 when the egress type is 3 (mux disabled), 5 on a chip other than revision B, else bits 2-3 of the state
 * machine register of HRX channel ch. No lock. */
VEGA_API uint32_t vega_interface_hmux_query_fsm(uint32_t die, uint32_t ch);
/* Asks the firmware for the rules it holds (command 4) and unpacks registers 2 (and 3 from level 10). The
 * request's result (the record is unpacked whatever it was); -1 off revision B, for ch above 7 (reported) or on
 * a lock failure. */
VEGA_API int vega_interface_hmux_rules_query(uint32_t die, uint32_t ch, vega_hmux_rules_t *rules);
/* Packs the rules into registers 2 (and 3 from level 10) and tells the firmware to take them (command 3).
 * Results as the query. */
VEGA_API int vega_interface_hmux_rules_update(uint32_t die, uint32_t ch, const vega_hmux_rules_t *rules);
#include "vega/variant/vega_hmux.h"
/* Reads the firmware's rules, changes default_position (switch) or pattern_sel, writes them back, all under one
 * lock. The OR of both results; -1 on a lock failure. The forms with intf refuse anything but HRX untouched. */
VEGA_API int vega_interface_hmux_switch(uint32_t die, uint32_t ch, VEGA_HMUX_SWITCH position);
VEGA_API int vega_hmux_switch(uint32_t die, uint32_t ch, vega_intf_t intf, VEGA_HMUX_SWITCH position);
VEGA_API int vega_interface_hmux_pattern_select(uint32_t die, uint32_t ch, VEGA_HMUX_PATTERN pattern);
VEGA_API int vega_hmux_pattern_select(uint32_t die, uint32_t ch, vega_intf_t intf, VEGA_HMUX_PATTERN pattern);
/* Prints the mux status of one interface (and its LF timer on revision B). The rules query's result; -1 for ch
 * above 7 or a lock failure. */
VEGA_API int vega_interface_hmux_status_query_dump(uint32_t die, uint32_t ch);
/* Queries and prints the firmware's rules. The query's result; -1 off revision B with nothing printed. */
VEGA_API int vega_interface_hmux_rules_query_dump(uint32_t die, uint32_t ch);

VEGA_END_DECLS

#endif
