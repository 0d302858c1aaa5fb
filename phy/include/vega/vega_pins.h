/* Chip-top pins: the three clock outputs (GPIO4, GPIO5 and the differential pair DIFFPN) and the ten GPIO pins.
 *
 * Clock outputs by number: 0 GPIO4, 2 DIFFPN, any other number GPIO5. GPIO pins 0-6, 8 (INTRN) and 9 (LOLN); pin
 * 7 is not reported. The older build numbers the status pins the other way round: 8 LOLN (mode 0x101) and 9 INTRN
 * (mode 0x102); its configure takes the mode's low byte as the output code, and its GPIO squelch answers 0 when the
 * output's set-up bit is clear. */
#ifndef VEGA_PINS_H
#define VEGA_PINS_H

#include <stdbool.h>
#include <stdint.h>

#include "vega/vega_api.h"

VEGA_BEGIN_DECLS

typedef struct {
  bool enable;
  uint32_t monclk_div; /* DIFFPN: divide by twice the value, 0 = by 1 (10 bits) */
  uint32_t monclk_src; /* DIFFPN: monitor-clock source (7 bits) */
  uint32_t gpio_src;   /* GPIO4/5: clock source (6 bits) */
  uint32_t div;        /* divide by 2^div (3 bits); read only for DIFFPN */
  bool squelch_if_no_pll;
  bool squelch_if_no_sdt;
  bool squelch_if_no_dsp;
} vega_clkout_config_t;

/* 0; -1 for a NULL record or a lock failure. */
VEGA_API int vega_clkout_configure(uint32_t die, uint32_t output, const vega_clkout_config_t *cfg);
VEGA_API int vega_clkout_query(uint32_t die, uint32_t output, vega_clkout_config_t *cfg);
/* 0; -1 for a GPIO output whose clock gate is off (nothing written) or a lock failure. */
VEGA_API int vega_clkout_squelch(uint32_t die, uint32_t output, bool squelch);
/* Texts of the divider, GPIO clock source and monitor-clock source codes; "???" beyond the tables. */
VEGA_API const char *vega_dbg_translate_clkout_div(uint32_t code);
VEGA_API const char *vega_dbg_translate_clkout_gpio_src(uint32_t code);
VEGA_API const char *vega_dbg_translate_clkmon_src(uint32_t code);
/* Queries the three outputs and prints them. 0, or the failure of a query (nothing printed then). */
VEGA_API int vega_clkout_query_dump(uint32_t die);

/* Mode 1 hitless-mux select, 2 statistics snapshot, 3-6 MCU inputs 0-3 (the pin becomes an input); 256 + code
 * (0-15) an output driven by the source code. 0; -1 with nothing written for a pin other than 0-6, 8, 9, an
 * input mode without a function or an output code above 15. */
VEGA_API int vega_gpio_configure(uint32_t die, uint32_t pin, uint32_t mode);
/* Pin 8 the interrupt output, pin 9 the loss-of-lock output, pins 0-6 inputs, pin 6 the hitless-mux select. 0,
 * or -1 when a step failed. The older build: its interrupt and loss-of-lock pins, 0x1e0017 cleared, always 0. */
VEGA_API int vega_gpio_set_defaults(uint32_t die);
/* Output level of pin := value & 1. 0; -1 for a pin above 9 (nothing written). */
VEGA_API int vega_gpio_set(uint32_t die, uint32_t pin, uint32_t value);
/* Current level of the pin; 0 for a pin above 9. */
VEGA_API uint32_t vega_gpio_get(uint32_t die, uint32_t pin);
/* Raises an input event on the pin; pins above 9 are ignored. */
VEGA_API void vega_gpio_trigger_input_event(uint32_t die, uint32_t pin);
VEGA_API void vega_gpio_query_dump(uint32_t die);

VEGA_END_DECLS

#endif
