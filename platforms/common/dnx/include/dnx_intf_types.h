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

/* The interface manager's types that the QoS agent tests. */
enum {
  DNX_IM_TYPE_BUNDLE_CHILD = 25, /* resolved through its control parent */
  DNX_IM_TYPE_BUNDLE = 28,
  DNX_IFH_TYPE_VIRTUAL = 0x4e /* ifh_2_interface_type of an interface present on every NPU */
};

/* The QoS agent's own classification of an interface (`ea_intf_type` of its records). BundleMemberIf and FabIf
 * are given by callers, never derived from a handle. */
typedef enum dnx_qosea_ea_intf_type {
  DNX_QOSEA_L3_MAIN_IF = 0,
  DNX_QOSEA_L3_SUB_IF = 1,
  DNX_QOSEA_BUNDLE_IF = 2,
  DNX_QOSEA_BUNDLE_SUB_IF = 3,
  DNX_QOSEA_BUNDLE_MEMBER_IF = 4,
  DNX_QOSEA_FAB_IF = 5,
  DNX_QOSEA_L2_MAIN_IF = 6,
  DNX_QOSEA_L2_SUB_IF = 7,
  DNX_QOSEA_L2_BUNDLE_SUB_IF = 8,
  DNX_QOSEA_L2_BUNDLE_IF = 9,
  DNX_QOSEA_EA_INTF_TYPE_MAX = 9
} dnx_qosea_ea_intf_type_t;

/* The type sets, as bit masks over the EA types. */
#define DNX_QOSEA_TYPE_BIT(t) (1u << (t))
#define DNX_QOSEA_BUNDLE_TYPES                                                               \
  (DNX_QOSEA_TYPE_BIT(DNX_QOSEA_BUNDLE_IF) | DNX_QOSEA_TYPE_BIT(DNX_QOSEA_BUNDLE_SUB_IF) | \
   DNX_QOSEA_TYPE_BIT(DNX_QOSEA_L2_BUNDLE_SUB_IF) | DNX_QOSEA_TYPE_BIT(DNX_QOSEA_L2_BUNDLE_IF))
#define DNX_QOSEA_SUBIF_TYPES                                                                \
  (DNX_QOSEA_TYPE_BIT(DNX_QOSEA_L3_SUB_IF) | DNX_QOSEA_TYPE_BIT(DNX_QOSEA_BUNDLE_SUB_IF) | \
   DNX_QOSEA_TYPE_BIT(DNX_QOSEA_L2_SUB_IF) | DNX_QOSEA_TYPE_BIT(DNX_QOSEA_L2_BUNDLE_SUB_IF))
#define DNX_QOSEA_PLAIN_SUBIF_TYPES (DNX_QOSEA_TYPE_BIT(DNX_QOSEA_L3_SUB_IF) | DNX_QOSEA_TYPE_BIT(DNX_QOSEA_L2_SUB_IF))

static inline int dnx_qosea_type_in(uint32_t ea_type, uint32_t set) {
  return ea_type <= DNX_QOSEA_EA_INTF_TYPE_MAX && (set & DNX_QOSEA_TYPE_BIT(ea_type)) != 0;
}
static inline int dnx_qosea_is_bundle_type(uint32_t t) { return dnx_qosea_type_in(t, DNX_QOSEA_BUNDLE_TYPES); }
static inline int dnx_qosea_is_subif_type(uint32_t t) { return dnx_qosea_type_in(t, DNX_QOSEA_SUBIF_TYPES); }
static inline int dnx_qosea_is_plain_subif_type(uint32_t t) {
  return dnx_qosea_type_in(t, DNX_QOSEA_PLAIN_SUBIF_TYPES);
}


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
