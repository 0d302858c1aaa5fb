// NEIGHBOUR STAND-INS of the later QoS code (see qosea_nb_policy.h). Replace entries, do not work around them.
#include "qosea_nb_policy.h"

#include <string.h>

#include <mutex>
#include <utility>

#include "hostos/im/im.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/pidb/pidb.h"
#include "hostos/policy/policy.h"
#include "qosea_classify.h"
#include "qosea_hash.h"
#include "qosea_ifqos.h"
#include "qosea_iftree.h"
#include "qosea_ctx.h"
#include "qosea_lock.h"
#include "qosea_log.h"
#include "qosea_resolve.h"
#include "qosea_shm.h"
#include "qosea_class.h"
#include "qosea_ifqos.h"
#include "qosea_bndl.h"
#include "qosea_bw.h"


// Looks up the shared policy instance an interface uses under an aggregate, and keeps a
// mutex-guarded log of calls for tests. A local interface is answered from its bundle
// sub-interface record; a failed or negative locality check leads to the interface tree instead. A
// lookup that finds nothing leaves the id 0 and still succeeds.
uint32_t dpa_qosea_get_spi_id_from_interface(uint32_t ifh, uint32_t aggr_intf, uint64_t *spi_id) {
  if (spi_id == nullptr) return 22;
  *spi_id = 0;
  uint32_t local = 0;
  if (ifh_is_local_interface(ifh, &local) == 0 && local != 0) {
    if_qos *rec = nullptr;
    if (dpa_qosea_bndl_subif_if_qos_get(ifh, aggr_intf, 1, &rec) == 0 && rec != nullptr) *spi_id = rec->spi_id;
    return 0;
  }
  // A remote interface's instance is in its remote-interface entry.
  if (ifh == 0 || dpa_qosea_if_tree_mutex_lock() != 0) return 0;
  void *node = nullptr;
  // The id is copied out while the tree lock is held, so the node is not touched after the unlock.
  if (dpa_qosea_if_tree_interface_lookup(ifh, aggr_intf, 0, &node) == 0 && node != nullptr)
    *spi_id = static_cast<if_info *>(node)->spi_id;
  dpa_qosea_if_tree_mutex_unlock();
  return 0;
}


namespace {
std::mutex nb_calls_mu;
std::vector<dpa_qosea_nb_call> nb_calls;
}  // namespace

void dpa_qosea_nb_record(dpa_qosea_nb_call call) {
  std::lock_guard lock(nb_calls_mu);
  nb_calls.push_back(std::move(call));
}

std::vector<dpa_qosea_nb_call> dpa_qosea_nb_calls(void) {
  std::lock_guard lock(nb_calls_mu);
  // The copy is made before the guard releases the mutex, so callers can go through it without
  // locking.
  return nb_calls;
}

void dpa_qosea_nb_calls_clear(void) {
  std::lock_guard lock(nb_calls_mu);
  nb_calls.clear();
}

