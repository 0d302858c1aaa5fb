/*
 * Sends messages to the VOQ group and works out from the node's role whether this node takes part
 * in it. The role is read again on every call and the send itself does not look at it, so a caller
 * bound by the role has to ask dpa_qosea_distrib_sender_disabled first. A send that fails blocks
 * its caller through the pauses between attempts.
 */
#include "qosea_group.h"

#include <string.h>

#include "hostos/cerr/cerr.h"
#include "hostos/clock/clock.h"
#include "hostos/group/group.h"
#include "hostos/platform/platform.h"
#include "hostos/procmgr/procmgr.h"
#include "qosea_ctx.h"
#include "qosea_log.h"
#include "qosea_tp.h"

namespace {
// Counts the retries after the first attempt: a send that keeps failing makes six attempts with
// five pauses between them.
constexpr uint32_t kSendRetries = 5;
}  // namespace

dpa_qosea_distrib_role dpa_qosea_distrib_node_role(void) {
  if (platform_am_i_rp_plus_datapath() == 0) return dpa_qosea_distrib_role::takes_part;
  int role = 0;
  if (const int rc = sysmgr_get_node_role(&role); rc != 0) {
    QOSEA_TRC_ERR(qosea::tp::distrib_err_node_role, rc);
    return dpa_qosea_distrib_role::unknown;
  }
  return role == 2 ? dpa_qosea_distrib_role::role2 : dpa_qosea_distrib_role::takes_part;
}

bool dpa_qosea_distrib_sender_disabled(uint32_t voq_oper) {
  const dpa_qosea_distrib_role r = dpa_qosea_distrib_node_role();
  if (r == dpa_qosea_distrib_role::role2) QOSEA_TRC_EVT(qosea::tp::distrib_replicate_role2, voq_oper);
  return r != dpa_qosea_distrib_role::takes_part;
}

uint32_t dpa_qosea_distrib_send(uint16_t dest, uint32_t size, const void *data) {
  const bool one_node = dest != QOSEA_DISTRIB_ALL_NODES;
  group_node_vector vec;
  memset(&vec, 0, sizeof vec);
  if (one_node) {
    // A node that cannot be added ends the send here, with no attempt and no retry.
    const int rc = gsp_snv_add_node(dest, &vec, 9);
    if (rc != 0) {
      QOSEA_TRC_ERR(qosea::tp::distrib_err_send_node, rc);
      return static_cast<uint32_t>(rc);
    }
  }
  QOSEA_TRC_EVT(qosea::tp::distrib_send, size, dest);
  uint32_t retries = 0;
  int rc = 0;
  for (;;) {
    rc = one_node ? group_send_nodeset(oper_ctx.voq_group_id, &vec, data, size, 1, 0)
                  : group_send(oper_ctx.voq_group_id, 0, 0, data, size, 3);
    // The count is tested before the pause, so the sixth failure returns without another second of
    // sleep.
    if (rc == 0 || retries == kSendRetries) break;
    QOSEA_DBG(DISTRIB, __LINE__, "group send failed (will retry) : %d bytes dest=%d, retries remaining %u ERR=%s",
              static_cast<int>(size), dest, kSendRetries - retries, cerr_strerror(rc));
    QOSEA_TRC_ERR(qosea::tp::distrib_err_send_retry, size, dest, kSendRetries - retries, rc);
    hostos_sleep_ms(1000);
    ++retries;
  }
  // Runs after success and failure alike, so it has to stay ahead of the error return.
  if (one_node) grp_snv_clear(&vec);
  if (rc != 0) {
    QOSEA_DBG(ERR, __LINE__, "group send failed : total retries attempted %u %d bytes dest=%d, ERR=%s", kSendRetries,
              static_cast<int>(size), dest, cerr_strerror(rc));
    QOSEA_TRC_ERR(qosea::tp::distrib_err_send_failed, kSendRetries, size, dest, rc);
    return static_cast<uint32_t>(rc);
  }
  QOSEA_DBG(DISTRIB, __LINE__, "group send OK after %u retries : %d bytes dest=%d ", retries, static_cast<int>(size),
            dest);
  QOSEA_TRC_EVT(qosea::tp::distrib_send_ok, retries, size, dest);
  return 0;
}
