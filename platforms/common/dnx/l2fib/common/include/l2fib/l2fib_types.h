// What the four L2 libraries share with the core: object types, actions and their names, and the L2 error codes.
#pragma once

#include <cstdint>
#include <iterator>

namespace l2fib {

// The core's object types; the numbers pass in every handler call and accessor.
enum obj_type : uint32_t {
  // The values count up from 0 with no gaps, so OBJ_AC is 2, OBJ_MCAST_LEAF is 18 and
  // OBJ_TYPE_COUNT is 44. A type inserted in the middle renumbers those after it, which breaks
  // whoever exchanges these numbers with the core; a new one belongs just before OBJ_TYPE_COUNT,
  // with its name at the same place in kObjTypeNames.
  OBJ_NONE = 0, OBJ_ALL, OBJ_AC, OBJ_ATOM, OBJ_PBB_PORT, OBJ_VNI, OBJ_NHOP, OBJ_RSRC_MON, OBJ_L2TP, OBJ_L2TP_SESSION,
  OBJ_VFI, OBJ_BRIDGE, OBJ_BRIDGE_SHG, OBJ_BRIDGE_PORT, OBJ_BRIDGE_MAC, OBJ_MSTI_MAIN_PORT, OBJ_BRIDGE_MAIN_PORT,
  OBJ_MCAST_TABLE, OBJ_MCAST_LEAF, OBJ_MCAST_XID, OBJ_PBB_BMAC_SA, OBJ_DHCP, OBJ_MCAST_XID_LIST, OBJ_SPAN,
  OBJ_G8032_RING, OBJ_G8032_RING_INST, OBJ_GLOBAL, OBJ_EVPN_MCAST_LEAF, OBJ_EVPN_MCAST_OLE, OBJ_PWHE_MP,
  OBJ_P2MP_PTREE, OBJ_P2MP_PTREE_LABEL, OBJ_PWGROUP, OBJ_EVPN, OBJ_EVPN_SHG, OBJ_EVPN_IPV4_MAC, OBJ_EVPN_IPV6_MAC,
  OBJ_COLLABORATOR, OBJ_L2RIB_CACHE, OBJ_BATCHING, OBJ_L3_SYNC_INTF, OBJ_MSTI_MAIN_PORT_MAC_FLOOD_END,
  OBJ_AC_BACKUP, OBJ_NOTIF_BATCH,
  OBJ_TYPE_COUNT
};

// l2fib_action_type: the core's actions.
enum l2fib_action_type : uint32_t {
  // Numbered without gaps as well: ACT_CREATE is 0, ACT_DELETE is 2, ACT_BATCH_CANCEL is 18 and
  // ACT_COUNT is 19. The order must match kActionNames, which is indexed by these values.
  ACT_CREATE = 0, ACT_MODIFY, ACT_DELETE, ACT_BIND, ACT_UNBIND, ACT_PARENT_CHANGE, ACT_MAC_FLUSH,
  ACT_MAC_FLUSH_FLOOD, ACT_MAC_LEARN_RESTART, ACT_MAC_INFO, ACT_MAC_COUNT, ACT_MAC_TBL_REFRESH, ACT_MAC_TBL_REPLAY,
  ACT_ISSU_START, ACT_ISSU_EOD, ACT_ISSU_DONE, ACT_BATCH_START, ACT_BATCH_END, ACT_BATCH_CANCEL,
  ACT_COUNT
};

// Indexed directly by obj_type, so the entries must stand in enum order. The extra last entry, at
// index 44, is the text for a number outside the enum.
inline constexpr const char *kObjTypeNames[] = {
    "NONE", "ALL", "AC", "ATOM", "PBB PORT", "VNI", "NHOP", "RSRC MON", "L2TP", "L2TP SESSION", "VFI", "BRIDGE",
    "BRIDGE SHG", "BRIDGE PORT", "BRIDGE MAC", "MSTI MAIN PORT", "BRIDGE MAIN PORT", "MCAST TABLE", "MCAST LEAF",
    "MCAST XID", "PBB BMAC SA", "DHCP", "MCAST XID LIST", "SPAN", "G8032 RING", "G8032 RING INST", "GLOBAL",
    "EVPN MCAST LEAF", "EVPN MCAST OLE", "PWHE MP", "P2MP PTREE", "P2MP PTREE LABEL", "PWGROUP", "EVPN", "EVPN SHG",
    "EVPN IPv4/MAC", "EVPN IPv6/MAC", "COLLABORATOR", "L2RIB CACHE", "BATCHING", "L3 SYNC INTF",
    "MSTI MAIN PORT MAC FLOOD END", "AC BACKUP", "NOTIF BATCH", "UNKNOWN"};
// The + 1 accounts for the closing "UNKNOWN". The check stops the build when a name is missing or
// surplus, but it cannot notice two names that are swapped.
static_assert(std::size(kObjTypeNames) == OBJ_TYPE_COUNT + 1);

// The action table ends in "UNKNOWN" as its entry 19, which every action from 19 up prints.
inline constexpr const char *kActionNames[] = {
    "CREATE", "MODIFY", "DELETE", "BIND", "UNBIND", "PARENT CHANGE", "MAC FLUSH", "MAC FLUSH-FLOOD",
    "MAC LEARN RESTART", "MAC INFO", "MAC COUNT", "MAC TBL REFRESH", "MAC TBL REPLAY", "ISSU START", "ISSU EOD",
    "ISSU DONE", "BATCH START", "BATCH END", "BATCH CANCEL", "UNKNOWN"};
// Same check as for the object types: 19 actions and the fallback make 20 entries. Order is again
// left to whoever edits the lists.
static_assert(std::size(kActionNames) == ACT_COUNT + 1);

// Takes a raw number, so a value from outside the enum cannot index past the table: 43 gives
// "NOTIF BATCH", while 44 and above give "UNKNOWN". The result is a static string, so it is not
// null and needs no freeing.
constexpr const char *obj_type_name(uint32_t type) {
  return type < OBJ_TYPE_COUNT ? kObjTypeNames[type] : kObjTypeNames[OBJ_TYPE_COUNT];
}
// Bounded in the same way: 18 gives "BATCH CANCEL", and 19 or more gives the fallback text.
constexpr const char *action_name(uint32_t action) {
  return action < ACT_COUNT ? kActionNames[action] : kActionNames[ACT_COUNT];
}

// The L2 libraries' own codes of the platform's error-number scheme, with the texts cerr_strerror gives them.
#define L2FIB_PLAT_CODES(X)                                                                  \
  X(ERR_ARG_OR_STATE, 0x4b628800u, "argument or walk record missing; unexpected in state") \
  X(ERR_TIMER, 0x4b628a00u, "a timer cannot be attached, created or armed") \
  X(ERR_TYPE_VALUE, 0x4b628c00u, "type or tag value not accepted") \
  X(ERR_NO_COMMON_CTX, 0x4b628e00u, "no common context, event manager or platform info") \
  X(ERR_NOT_HANDLED, 0x4b629200u, "action or segment type not handled; bridge id moved") \
  X(ERR_RANGE, 0x4b629400u, "value out of its range") \
  X(ERR_NO_AC_CTX, 0x4b62aa00u, "AC platform context missing") \
  X(ERR_NO_SEG_CTX, 0x4b62ae00u, "attachment or PW platform context missing") \
  X(ERR_NO_NHOP, 0x4b62b000u, "nexthop parent cannot be found or read") \
  X(ERR_PI_FIELD, 0x4b62b200u, "a PI field cannot be read") \
  X(ERR_NO_PARENT, 0x4b62b400u, "the expected parent cannot be found") \
  X(ERR_NO_BPORT_CTX, 0x4b62b600u, "bridge-port platform context missing") \
  X(ERR_NO_BRIDGE_CTX, 0x4b62b800u, "bridge platform context or BVI information missing") \
  X(ERR_NO_STP_CTX, 0x4b62ba00u, "main port's spanning-tree context not there yet") \
  X(ERR_NO_FLOOD_GROUP, 0x4b62c000u, "a bridge's flood-group data missing") \
  X(ERR_SPAN_FIELD, 0x4b62c200u, "a SPAN segment field cannot be read") \
  X(ERR_XID_INVALID, 0x4b62c400u, "XID not valid on this card") \
  X(ERR_DEP_NOT_CREATED, 0x4b62d600u, "an object the request depends on is not created") \
  X(ERR_CEM_CB_NOT_CODE, 0x4b62e400u, "the platform's CEM callback is no code of this process")

// Expands one row of the list into a constant and drops the text, so name, value and text are
// maintained in a single place. The list macro stays defined after this, so another expansion can
// pick up the texts.
#define L2FIB_PLAT_CODE_(name, value, text) inline constexpr uint32_t name = value;
L2FIB_PLAT_CODES(L2FIB_PLAT_CODE_)
#undef L2FIB_PLAT_CODE_
inline constexpr uint32_t ERR_SUCCESS = 0;

}  // namespace l2fib
