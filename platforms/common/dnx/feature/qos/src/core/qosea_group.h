// What every sender to the VOQ group shares: the message head, the operations, and the send with its retries.
// The group's membership and receive side stay with the distribution; the PFC watchdog sends through here too.
#pragma once

#include <stddef.h>
#include <stdint.h>

inline constexpr uint16_t QOSEA_DISTRIB_ALL_NODES = 0xFFFF;

enum dpa_qosea_voq_oper : uint32_t {
  VOQ_PROG = 1,
  VOQ_MOD = 2,
  VOQ_REPLAY = 3,
  VOQ_RESET = 4,
  VOQ_PFC_PROG = 5,
  VOQ_PFC_DROPSTATS = 6,
};

// Message: voq_oper, then n entries of the operation's record back to back from offset 4 (so entries are not
// aligned in the message: read them through a copy).
struct dpa_qosea_distrib_msg_st {
  uint32_t voq_oper;
};
inline constexpr size_t QOSEA_DISTRIB_HDR = 4;

// dest: a node id, or 0xFFFF for all. 0 or the last attempt's error; up to five 1-second pauses between attempts.
uint32_t dpa_qosea_distrib_send(uint16_t dest, uint32_t size, const void *data);
// Whether this node takes part in the VOQ group: a route processor with data path of node role 2 neither sends nor
// consumes, nor does one whose role cannot be read (traced).
enum class dpa_qosea_distrib_role { takes_part, role2, unknown };
dpa_qosea_distrib_role dpa_qosea_distrib_node_role(void);
// True where this node must send nothing; voq_oper is traced on a node of role 2.
bool dpa_qosea_distrib_sender_disabled(uint32_t voq_oper);
