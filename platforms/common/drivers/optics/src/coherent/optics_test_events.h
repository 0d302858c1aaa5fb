/* Test events for alarm and PM simulation: a suite of four tests that a harness fires with an input text naming
 * a coherent port ("<anything>#Optics<r>_<s>_<inst>_<port>#<alarm id or PM type, hex>#<status, hex>").
 *
 * The suite is registered only when the platform setting "tarvo.eqo.kq.platform.optics.test_events" is true
 * (default false): the events push simulated alarms into the platform layer, so production has no such door. */
#ifndef OPTICS_TEST_EVENTS_H
#define OPTICS_TEST_EVENTS_H

#include <stddef.h>
#include <stdint.h>

#include "optics_core.h"

#ifdef __cplusplus
extern "C" {
#endif

#define OPTICS_TEST_EVENTS_SETTING "tarvo.eqo.kq.platform.optics.test_events"
#define OPTICS_TEST_SUITES 4
#define OPTICS_TEST_SIM_RACKS 1
#define OPTICS_TEST_SIM_SLOTS 5
#define OPTICS_TEST_SIM_INSTANCES 9
#define OPTICS_TEST_SIM_PORTS 104
#define OPTICS_TEST_NAME_SIZE 96

/* The simulated values of the Optics PM record, at that record's offsets (436 bytes). */
typedef struct optics_pm_sim_image {
  uint32_t tx_power;         /* 0 */
  uint32_t rx_power;         /* 4 */
  uint8_t reserved8[8];
  uint16_t laser_bias_pc;    /* 16 */
  uint8_t reserved18[10];
  int32_t cd;                /* 28 */
  uint16_t dgd;              /* 32 */
  uint16_t sopmd;            /* 34 */
  uint16_t osnr;             /* 36 */
  uint16_t pdl;              /* 38 */
  uint32_t pcr;              /* 40 */
  uint16_t reserved44;
  uint16_t rx_sig_pow;       /* 46 */
  int32_t low_sig_freq_off;  /* 48 */
  uint8_t reserved52[184 - 52];
  uint16_t snr;              /* 184 */
  uint8_t reserved186[436 - 186];
} optics_pm_sim_image;

/* One simulation record (460 bytes). */
typedef struct optics_test_sim_rec {
  uint32_t optics_test_alarms; /* bits 1..22 */
  uint32_t otu_test_alarms;    /* bits 1..8 */
  uint32_t fec_uncor_words;
  uint32_t fec_cor_bits;
  uint32_t q_factor;
  uint32_t q_margin;
  optics_pm_sim_image optics_pm;
} optics_test_sim_rec;

#ifdef __cplusplus
static_assert(sizeof(optics_pm_sim_image) == 436 && offsetof(optics_pm_sim_image, laser_bias_pc) == 16 &&
                  offsetof(optics_pm_sim_image, cd) == 28 && offsetof(optics_pm_sim_image, pcr) == 40 &&
                  offsetof(optics_pm_sim_image, rx_sig_pow) == 46 &&
                  offsetof(optics_pm_sim_image, low_sig_freq_off) == 48 && offsetof(optics_pm_sim_image, snr) == 184,
              "Optics PM record layout");
static_assert(sizeof(optics_test_sim_rec) == 460, "simulation record");
#endif

/* Registers suite `suite_index` on the PM engine's event manager when the setting allows it; a suite already
 * registered is left as it is (its simulation table too). 0; 22 for an index of 4 or more. */
int optics_test_events_init(void *pm_evm, uint32_t suite_index);
/* Closes suite `suite_index`: 0, 22 for an index of 4 or more, else the library's result. */
int optics_test_events_close(uint32_t suite_index);

/* Handlers of tests 1 to 4 (on the PM engine's thread). */
void optics_test_alarms_cb(uint32_t test_id, char *input);
void optics_test_otu_alarms_cb(uint32_t test_id, char *input);
void optics_test_otu_pm_cb(uint32_t test_id, char *input);
void optics_test_pm_sim_cb(uint32_t test_id, char *input);
/* Optics/OTU alarm simulation (tests 1, 2) and OTU PM simulation (test 3): 0, or 22 for a refused input. */
int optics_test_alarms_sim(uint32_t test_id, const char *input);

/* Parses an input text: 0 with the outputs, or 22 (no "Optics"/"CoherentDSP" name, or a name of 96 bytes or
 * more). Rack and slot are always 0. */
int optics_test_parse_intf(const char *input, uint32_t *alarm_id, uint32_t *status, uint32_t *rack, uint32_t *slot,
                           uint32_t *instance, uint32_t *port);

/* Forgets which suites are registered and zeroes the table, as at process start (for tests that start again). */
void optics_test_events_reset(void);

/* The simulation record of a port (rack 0, slot 0..4, instance 0..8, port 0..103), or NULL; the PM counter
 * conversion reads the simulated values from it. */
const optics_test_sim_rec *optics_test_sim_rec_get(uint32_t rack, uint32_t slot, uint32_t instance, uint32_t port);

#ifdef __cplusplus
}
#endif

#endif
