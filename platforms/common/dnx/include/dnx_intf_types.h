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


#ifdef __cplusplus
}
#endif

#endif /* DNX_INTF_TYPES_H */
