/* Interface-type vocabularies shared by the NPU-side agents: the interface manager's types as the agents read
 * them, the QoS agent's EA interface types and the Ethernet agent's interface types, with the maps between them.
 * One header, so that two agents never hold two copies of one map. */
#ifndef DNX_INTF_TYPES_H
#define DNX_INTF_TYPES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Interface-manager types and the QoS agent's EA interface types ---- */


/* ---- The Ethernet agent's interface types and their maps ---- */

/* The VLAN Ethernet agent's interface type (32-bit); the values between are not used. */
typedef enum ether_intf_type {
  ETHER_INTF_TYPE_PHYSICAL = 1,
  ETHER_INTF_TYPE_L2_SUBIF_PHYSICAL = 2,
  ETHER_INTF_TYPE_L3_SUBIF_PHYSICAL = 3,
  ETHER_INTF_TYPE_BUNDLE = 4,
  ETHER_INTF_TYPE_L2_SUBIF_BUNDLE = 5,
  ETHER_INTF_TYPE_L3_SUBIF_BUNDLE = 6,
  ETHER_INTF_TYPE_INTERFLEX = 7,
  ETHER_INTF_TYPE_BVI = 10,
  ETHER_INTF_TYPE_PWHE = 11,
  ETHER_INTF_TYPE_L2_SUBIF_PWHE = 14,
  ETHER_INTF_TYPE_L3_SUBIF_PWHE = 15,
  ETHER_INTF_TYPE_SAT_ETHER = 16,
  ETHER_INTF_TYPE_L2_SUBIF_SAT_ETHER = 17,
  ETHER_INTF_TYPE_L3_SUBIF_SAT_ETHER = 18,
  ETHER_INTF_TYPE_MGMT_ETHER = 20,
  ETHER_INTF_TYPE_CPRIOE = 25,
  ETHER_INTF_TYPE_CEMO_HUNDRED_GIGE = 26,
  ETHER_INTF_TYPE_MAX = 26
} ether_intf_type;

/* The NPU object client's interface type of an Ethernet agent type (0: none). */
static inline uint32_t dnx_ether_to_bcmdpa_intf_type(uint32_t type) {
  switch (type) {
    case ETHER_INTF_TYPE_PHYSICAL: return 1;
    case ETHER_INTF_TYPE_L2_SUBIF_PHYSICAL: return 10;
    case ETHER_INTF_TYPE_L3_SUBIF_PHYSICAL: return 7;
    case ETHER_INTF_TYPE_BUNDLE: return 2;
    case ETHER_INTF_TYPE_L2_SUBIF_BUNDLE: return 11;
    case ETHER_INTF_TYPE_L3_SUBIF_BUNDLE: return 8;
    case ETHER_INTF_TYPE_BVI: return 3;
    case ETHER_INTF_TYPE_PWHE: return 16;
    case ETHER_INTF_TYPE_CPRIOE: return 14;
    case ETHER_INTF_TYPE_CEMO_HUNDRED_GIGE: return 15;
    default: return 0;
  }
}

/* The l3intf object's interface type of an Ethernet agent type (0: none). */
static inline uint32_t dnx_eth_ea_get_l3intf_intf_type_bcmdpa(uint32_t type) {
  switch (type) {
    case ETHER_INTF_TYPE_BUNDLE:
    case ETHER_INTF_TYPE_L2_SUBIF_BUNDLE:
    case ETHER_INTF_TYPE_L3_SUBIF_BUNDLE: return 1;
    case ETHER_INTF_TYPE_BVI: return 2;
    case ETHER_INTF_TYPE_PWHE: return 4;
    default: return 0;
  }
}


#ifdef __cplusplus
}
#endif

#endif /* DNX_INTF_TYPES_H */
