// Result codes of the agent's three families (0x4f9b..00, 0x4f9a..00, 0x4f84..00) that its code names; their
// texts are registered with the error service at start (dpa_qosea_error_texts_register).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "qosea_resolve_codes.h"
#include "qosea_verify_codes.h"
#include "qosea_walk_codes.h"

/* clang-format off */
#define QOSEA_CODES(X)                                                                         \
  QOSEA_RESOLVE_CODES(X)                                                                       \
  QOSEA_VERIFY_CODES(X)                                                                        \
  QOSEA_WALK_CODES(X)                                                                          \
  X(QOSEA_BUNDLE_NO_CTX,       0x4f9b5600u, "no bundle context for the interface")        \
  X(QOSEA_BUNDLE_NO_SLOT,      0x4f9b5800u, "no free bundle context slot")                \
  X(QOSEA_NO_IF_QOS,           0x4f9b5c00u, "no QoS record for the interface")            \
  X(QOSEA_WALK_STOP,      0x4f9b6a00u, "class list walk stopped")                    \
  X(QOSEA_INVALID_INPUT,       0x4f9b8200u, "invalid input")                              \
  X(QOSEA_BNDL_MAX_MISMATCH,  0x4f9b8400u, "stored bundle database does not match")      \
  X(QOSEA_SHMWIN_NO_HEADER,   0x4f9b8800u, "shared memory window not closed")            \
  X(QOSEA_SHMWIN_NOT_OPEN,     0x4f9b8c00u, "shared memory window not open")              \
  X(QOSEA_SHMWIN_ALLOC_FAILED,        0x4f9b8e00u, "shared memory window allocation failed")     \
  X(QOSEA_SHMWIN_DAMAGED,     0x4f9b9000u, "shared memory window damaged")               \
  X(QOSEA_SHMWIN_RESET,      0x4f9b9200u, "shared memory window found unbuilt")         \
  X(QOSEA_INDEX_RANGE,         0x4f9b9400u, "index out of range")                         \
  X(QOSEA_NO_MEMORY,           0x4f9b9600u, "out of memory")                              \
  X(QOSEA_INCONSISTENT_DB,     0x4f9b9800u, "inconsistent database or NPU context not found") \
  X(QOSEA_NO_MBR_IF_QOS,    0x4f9b9e00u, "QoS record not found")                       \
  X(QOSEA_NULL_POINTER,        0x4f9ba000u, "null pointer or capacity exhausted")         \
  X(QOSEA_NPU_NOT_FOUND,       0x4f9ba200u, "NPU of the interface not found")             \
  X(QOSEA_BANK_NO_BLOCK,       0x4f9bfe00u, "no policer and statistics id block of the size")   \
  X(QOSEA_PCID_NOT_FOUND,      0x4f9a8a00u, "no policy-class id for the handle")          \
  X(QOSEA_NO_LOCAL_PIC,        0x4f9aa600u, "no local PIC")                               \
  X(QOSEA_SPI_NO_FREE_ID,      0x4f84b000u, "no free shared policy instance id")          \
  X(QOSEA_SPI_NO_DIR_IF_QOS,   0x4f84b200u, "shared policy instance has no record for the direction") \
  X(QOSEA_SPI_NO_RECORD,       0x4f84b400u, "shared policy instance id without a record")  \
  X(QOSEA_SPI_NAME_UNKNOWN,    0x4f84b600u, "shared policy instance name not registered")  \
  X(QOSEA_SPI_OTHER_DIR,       0x4f84b800u, "shared policy instance found in the other direction only") \
  X(QOSEA_CEM_EXP_MAPPED,      0x4f84e400u, "EXP already mapped to another traffic class on a CEM interface") \
  X(QOSEA_POL_OPER_INVALID,    0x4f9b4400u, "invalid policy operation")                   \
  X(QOSEA_SHPOL_NO_MEMORY,     0x4f9b6e00u, "no memory for the shared policer classes")        \
  X(QOSEA_MBR_INFO_NO_MEMORY,  0x4f9b6600u, "no memory for the member information")            \
  X(QOSEA_NO_MEMBERS,          0x4f9b6800u, "no members in the bundle message")                \
  X(QOSEA_IF_TREE_EXISTS,      0x4f9ab200u, "remote interface already recorded")               \
  X(QOSEA_VOQ_MSG_INVALID,     0x4f9ab600u, "VOQ message corrupted or invalid")                \
  X(QOSEA_ETM_QUEUE_PARAMS,    0x4f84cc00u, "classes sharing an ETM queue differ in queueing") \
  X(QOSEA_PARENT_POLICER,      0x4f9ba800u, "an egress parent class cannot police")            \
  X(QOSEA_PORT_SHAPER_FAILED,  0x4f84c800u, "port shaper update failed")                       \
  X(QOSEA_POLICY_ADD_RSRC,     0x4f9ae000u, "policy resources could not be programmed")   \
  X(QOSEA_UL_OPCODE_INVALID,   0x4f9b5e00u, "invalid bundle member message type")         \
  X(QOSEA_MOD_NO_BNDL_IF_QOS,  0x4f9aa200u, "no QoS record of the bundle on this NPU")          \
  X(QOSEA_MOD_NO_POLICY_DATA,  0x4f9ba400u, "the policy client has no data for the policy")     \
  X(QOSEA_MOD_MARK_AND_QUEUE,  0x4f9af000u, "egress policy both marks and queues")   \
  X(QOSEA_REMOTE_IS_LOCAL,     0x4f9acc00u, "the interface belongs to this node, not a remote one") \
  X(QOSEA_SCOL_NO_NODE,        0x4f9b5200u, "no statistics-collection node for the interface") \
  X(QOSEA_STATS_NO_PMAP,       0x4f9b4600u, "no policy-map data for the statistics request")  \
  X(QOSEA_UNSUPPORTED_REQ,     0x4f9b5400u, "unsupported request or command code")        \
  X(QOSEA_NO_POLICY,           0x4f9b9c00u, "no policy, or not the policy named")      \
  X(QOSEA_POLICY_LIMIT,        0x4f9b9a00u, "the card's policy limit for the direction is reached") \
  X(QOSEA_SUBIF_UNSUPPORTED,   0x4f9a9a00u, "sub-interface policies not supported on this platform") \
  X(QOSEA_CEM_EGRESS,          0x4f84e800u, "egress policy not supported on a CEM interface")  \
  X(QOSEA_MOD_SAME_KIND,       0x4f9af200u, "both egress policies of the same kind")            \
  X(QOSEA_SPI_POLICY_MISMATCH, 0x4f84be00u, "shared policy instance carries another policy")    \
  X(QOSEA_SPI_MAIN_IF,         0x4f84ba00u, "shared policy instance not supported on a main interface") \
  X(QOSEA_TMPORT_CREATE_REFUSED, 0x4f9af600u, "no room in the hardware for the TM port")       \
  X(QOSEA_RATE_PROF_REFUSED,   0x4f9af400u, "no room in the hardware for the rate profile")     \
  X(QOSEA_TC_MATCH_REFUSED,    0x4f9aea00u, "traffic-class match refused for the TM port")
/* clang-format on */

#define QOSEA_CODE_DEFINE(name, value, text) inline constexpr uint32_t name = value;
// Expands each row of the list, including the rows of the three nested lists, into one typed
// constant; the text argument is dropped here. For example, the row for QOSEA_NO_MEMORY becomes
// `inline constexpr uint32_t QOSEA_NO_MEMORY = 0x4f9b9600u;`. The semicolon comes from the helper
// macro, so none follows the call. A name used in two rows stops the build as a redefinition, but
// two names with the same value compile silently, so check a new value against all four lists.
// QOSEA_CODES stays defined afterwards, so another expansion can pair the same values with their
// texts.
QOSEA_CODES(QOSEA_CODE_DEFINE)
#undef QOSEA_CODE_DEFINE

extern "C" {
// Registers the texts of QOSEA_CODES with the error service: cerr_strerror names them from then on.
int dpa_qosea_error_texts_register(void);
}
