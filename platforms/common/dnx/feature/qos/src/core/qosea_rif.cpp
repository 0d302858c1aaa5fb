// The remote-interface tree's look-ups and its process-local recursive mutex.
#include "qosea_rif.h"

#include "hostos/avl/avl.h"
#include "hostos/cerr/cerr.h"
#include "qosea_codes.h"
#include "qosea_ctx.h"
#include "qosea_lock.h"
#include "qosea_log.h"
#include "qosea_tp.h"

// The control block sits inside the window header, so its address is taken afresh at each call.
// The null it gives without a window becomes QOSEA_INVALID_INPUT in the internal look-up.
dpa_qosea_if_tree_rec *dpa_qosea_if_tree_ctl(void) {
  dpa_qosea_shmwin_hdr *h = dpa_qosea_shmwin_context_get();
  return h != nullptr ? &h->if_tree : nullptr;
}

uint32_t dpa_qosea_if_tree_mutex_lock(void) {
  return static_cast<uint32_t>(dpa_qosea_pthread_mutex_lock(&oper_ctx.if_tree_mutex));
}
uint32_t dpa_qosea_if_tree_mutex_unlock(void) {
  return static_cast<uint32_t>(dpa_qosea_pthread_mutex_unlock(&oper_ctx.if_tree_mutex));
}

uint32_t dpa_qosea_if_tree_interface_lookup_internal_by_ifh(uint32_t ifh, uint32_t aggr_ifh,
                                                            dpa_qosea_if_tree_rec *ctl, if_info **out) {
  if (ctl == nullptr || out == nullptr || ifh == 0 || ctl->if_tree == nullptr) {
    QOSEA_TRC_ERR(qosea::tp::iftree_err_lookup_input, ifh, ctl, out);
    return QOSEA_INVALID_INPUT;
  }
  *out = nullptr;
  // The probe is a whole node on the stack; only the two key fields are filled and the rest stays
  // zero.
  if_info key{};
  key.ifh = ifh;
  key.aggr_ifh = aggr_ifh;
  void *found = nullptr;
  const int rc = avl_tree_search(ctl->if_tree, AVL_SEARCH_EXACT, &key, &found, nullptr);
  // An absent interface is an ordinary answer, traced as an event and not as an error, so a caller
  // has to test the pointer as well as the code.
  if (rc == static_cast<int>(CERR_AVL_NOT_FOUND)) {
    QOSEA_TRC_EVT(qosea::tp::iftree_lookup_not_found, ifh, aggr_ifh);
    return 0;
  }
  if (rc != 0) {
    QOSEA_TRC_ERR(qosea::tp::iftree_err_search, ifh, ctl->if_tree, ctl->tree_type, rc);
    return static_cast<uint32_t>(rc);
  }
  *out = static_cast<if_info *>(found);
  return 0;
}

// The mutex covers only the search and is released before the return. A caller that needs the node
// to stay put while it works takes the mutex itself and uses the internal look-up.
uint32_t dpa_qosea_if_tree_interface_lookup(uint32_t ifh, uint32_t aggr_ifh, uint32_t, void **out) {
  if (out == nullptr) return QOSEA_INVALID_INPUT;
  *out = nullptr;
  uint32_t err = dpa_qosea_if_tree_mutex_lock();
  if (err != 0) return err;
  if_info *node = nullptr;
  err = dpa_qosea_if_tree_interface_lookup_internal_by_ifh(ifh, aggr_ifh, dpa_qosea_if_tree_ctl(), &node);
  *out = node;
  dpa_qosea_if_tree_mutex_unlock();
  return err;
}
