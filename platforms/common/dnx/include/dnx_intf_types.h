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


#ifdef __cplusplus
}
#endif

#endif /* DNX_INTF_TYPES_H */
