/* Line-card and optics module descriptions: the entity ids of a controller's ports, cages, LEDs and PHY sensors,
 * and of a module and its sensors, read through the inventory description parser into the driver records. */
#ifndef OPTICS_PARSE_XML_H
#define OPTICS_PARSE_XML_H

#include <stdint.h>

#include "optics_core.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Reads the line-card description of one controller of a card (start-up: controller 0 of every present card;
 * board insertion: every controller brought up). 0, or the code of a failed step: 22 description not opened (or
 * no such card or controller), the platform hook's code, the PHY step's code, the FPD step's code. The description
 * stays open in the controller for the later queries; a second parse of the controller closes the first. */
int optics_driver_parse_lc_xml_file(uint32_t card_idx, uint32_t ctrl_idx);

/* Name mode: assigns the ids of one port-speed query (third value) by their entity names ("%dGE Port%d",
 * "%dGE Breakout Port%d/%d"); rack_slot holds the rack in the low and the slot in the high 16 bits. A name that does
 * not scan, names another speed, a port outside 0..103 or a subport beyond the speed's is traced and skipped. */
void optics_parse_lc_eid_names(Optics_Ctrl_ctx *ctrl, uint32_t rack_slot, const inv_eid *list, uint16_t count,
                               uint8_t third);

/* Reads the cages of one kind (third value 14, 28, 31, 21 or 30) into the ports' container ids: 0, or 11 when the
 * query fails (22 for a card or controller outside the records). */
int optics_parse_container_eids(uint8_t third, uint32_t card_idx, uint32_t ctrl_idx);

/* Platform hook of the quorvel boards, bound weakly: absent unless a library provides it. */
int optics_driver_parse_lc_xml_file_quorvel(uint32_t card_idx, uint32_t ctrl_idx) __attribute__((weak));

/* Reads a module's description into the port's module, IDPROM and sensor ids. 0; 22 when the description cannot
 * be opened, the module or IDPROM query fails, or the port has no controller or card; 14 after a failed
 * conversion; during the voltage and temperature steps the result of each data lookup. The description is closed
 * on every path after a successful open. */
int optics_driver_parse_optics_xml_file(uint32_t pi_hw_type, uint32_t pd_hw_type, uint8_t subtype, const char *pid,
                                        optics_ctx *port);

/* Index of a port entity id in the port's 32-entry table (eid_400g first). */
enum optics_port_eid_idx {
  OPTICS_EID_400G = 0,
  OPTICS_EID_800G = 1,
  OPTICS_EID_200G = 2,
  OPTICS_EID_100G = 3,
  OPTICS_EID_40G = 4,
  OPTICS_EID_10G = 5,
  OPTICS_EID_25G = 6,
  OPTICS_EID_50G = 7,
  OPTICS_EID_BO_10G = 8,   /* 4 */
  OPTICS_EID_BO_25G = 12,  /* 4 */
  OPTICS_EID_BO_50G = 16,  /* 2 */
  OPTICS_EID_BO_100G = 18, /* 8 */
  OPTICS_EID_BO_200G = 26, /* 2 */
  OPTICS_EID_BO_400G = 28, /* 2 */
  OPTICS_EID_1G = 30,
  OPTICS_EID_OPTICAL_CHANNEL = 31
};
/* Entry idx (0..31) of the port's entity-id table; NULL for an index outside it. */
inv_eid *optics_port_eid(optics_ctx *port, uint32_t idx);

#ifdef __cplusplus
}
#endif

#endif
