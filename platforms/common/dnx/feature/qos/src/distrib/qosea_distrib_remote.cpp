// What every side of the distribution asks of a remote interface: its node, its egress target, the names of the
// VOQ operations, and its policy's shape taken from and given back to the policy client.
#include <stdio.h>
#include <string.h>

#include "hostos/cerr/cerr.h"
#include "hostos/policy/policy.h"
#include "portcodes/portcodes.h"
#include "qosea_core.h"
#include "qosea_distrib.h"
#include "qosea_iftree.h"
#include "qosea_policy.h"
#include "qosea_tp.h"

// Small helpers shared by the distribution code: an interface handle becomes a node number or a
// policy-client target, and a VOQ operation becomes text. Reading a policy's shape fetches it by
// name under the egress target and stores its class and level counts in the interface's record.
// Giving it back uses the same name and a target built the same way, so the record must outlive
// that call.
const char *dpa_qosea_distrib_voq_oper_2_str(uint32_t oper) {
  switch (oper) {
    case VOQ_PROG: return "VOQ_PROG";
    case VOQ_MOD: return "VOQ_MOD";
    case VOQ_REPLAY: return "VOQ_REPLAY";
    case VOQ_RESET: return "VOQ_RESET";
    default: return "Invalid VOQ Operation";
  }
}

// Packs the rack into the high byte and the slot into the low one: rack 1, slot 2 gives 0x0102.
// Handle 0 or a failed lookup returns false and leaves *node unwritten.
bool dpa_qosea_distrib_ifh_node(uint32_t ifh, uint16_t *node) {
  uint8_t rack = 0, slot = 0;
  if (ifh == 0 || dpa_fwdlib_get_rack_slot_from_ifh(ifh, &rack, &slot, nullptr, nullptr) != 0) return false;
  *node = static_cast<uint16_t>(rack << 8 | slot);
  return true;
}

qos_client_target dpa_qosea_distrib_egress_target(uint32_t ifh) {
  qos_client_target t;
  memset(&t, 0, sizeof t);
  t.target_type = 0;
  t.ifh = ifh;
  t.ma_caps = 1;
  return t;
}

uint32_t dpa_qosea_distrib_consumer_get_pmap_info(uint32_t ifh, if_info *node) {
  qos_client_target t = dpa_qosea_distrib_egress_target(ifh);
  char err_str[256] = {};
  void *hd = nullptr;
  char name[64];
  snprintf(name, sizeof name, "%.63s", node->u.remote_info.policy_name);
  const int rc = qos_client_get_policy(name, &t, 0, err_str, &hd);
  if (rc != 0) {
    QOSEA_DBG(ERR, __LINE__, "ifh 0x%x : policy_name %s: qos_client_get_policy() failed. err_str=%s : Err=%s", ifh, name,
              err_str, cerr_strerror(rc));
    QOSEA_STRC_ERR(qosea::tp::distrib_err_get_policy, ifh, static_cast<const char *>(name),
                   static_cast<const char *>(err_str), rc);
    // Leaves before the counts are written, so the record keeps its earlier num_classes and
    // max_levels.
    return static_cast<uint32_t>(rc);
  }
  node->u.remote_info.num_classes = plwkr_pmap_get_total_num_classes2(hd, 0);
  node->u.remote_info.max_levels = plwkr_pmap_get_max_hierarchy(qos_client_get_policy_data(hd), 0);
  QOSEA_TRC_EVT(qosea::tp::distrib_pmap_classes, ifh, node->u.remote_info.num_classes);
  QOSEA_STRC_EVT(qosea::tp::distrib_pmap_levels, static_cast<const char *>(name), node->u.remote_info.max_levels);
  return 0;
}

void dpa_qosea_distrib_consumer_free_policy(const char *policy_name, qos_client_target *target) {
  char err_str[256] = {};
  char name[64];
  // A null name becomes the empty string, and a long one is cut to 63 characters exactly as in the
  // fetch, so both calls name the same policy.
  snprintf(name, sizeof name, "%.63s", policy_name != nullptr ? policy_name : "");
  const int rc = qos_client_free_policy(name, target, err_str);
  if (rc != 0) {
    const uint32_t ifh = target != nullptr ? target->ifh : 0;
    QOSEA_DBG(ERR, __LINE__, "ifh 0x%x: Unable to free policy %s. err_str=%s Err=%s", ifh, name, err_str,
              cerr_strerror(rc));
    QOSEA_STRC_ERR(qosea::tp::distrib_err_free_policy, ifh, static_cast<const char *>(name),
                   static_cast<const char *>(err_str), rc);
    return;
  }
  // The trace reads the target's fields, so it is skipped for a null target.
  if (target != nullptr)
    QOSEA_STRC_EVT(qosea::tp::distrib_policy_freed, static_cast<const char *>(name), target->ifh, target->ma_caps,
                   target->target_type);
}
