// Batches of the QoS client utility service: the statistics (type 0) and the clear (type 1) of a list of
// interfaces, each entry answered in the request's status array.
#include <stdlib.h>
#include <string.h>

#include "hostos/cerr/cerr.h"
#include "hostos/qosclient/qosclient.h"
#include "qosea_core.h"
#include "qosea_dpc.h"
#include "qosea_stats_fill.h"
#include "qosea_tp.h"

namespace {

// Registers two callbacks and answers whole batches with them. Each callback refuses a batch with
// missing arrays, turns the request's ma_caps into one direction, and then handles the interfaces
// one by one. An entry's failure goes into its own status slot and the loop goes on, so a non-zero
// return means the batch as a whole was not processed. The statistics callback also hangs two
// arrays on the request, which hold the result bags and their sizes.
constexpr size_t kNameLen = 64;

const qos_client_util_entry kUtilTable[2] = {{0, 0, dpa_qosea_voq_stats_req_cb, 0},
                                             {1, 0, dpa_qosea_voq_stats_clear_req_cb, 0}};

// Every array an entry reads must be there: a batch with one missing is refused before anything is allocated.
bool batch_ok(const qos_client_util_req *req, bool stats) {
  // pname_arr is not tested because a batch may come without names, and ul_ifh_arr counts for
  // statistics only, as the clear does not read it.
  return req->util_batch_size != 0 && req->util_ifh_arr != nullptr && req->util_status_array != nullptr &&
         req->cmd_codes != nullptr && (!stats || req->ul_ifh_arr != nullptr);
}

// Works on a half-made request too: the null test in the loop condition covers a failed first
// allocation, and unfilled slots are null from calloc. The pointers are reset so that the request
// keeps no freed memory.
void free_results(qos_client_util_req *req) {
  for (uint32_t i = 0; req->util_result != nullptr && i < req->util_batch_size; i++) free(req->util_result[i]);
  free(req->util_result);
  free(req->util_result_size);
  req->util_result = nullptr;
  req->util_result_size = nullptr;
}

}  // namespace

uint32_t dpa_qosea_qclient_util_register(void *evm) {
  return static_cast<uint32_t>(qos_client_util_reg(evm, kUtilTable, 2));
}

int dpa_qosea_voq_stats_req_cb(qos_client_util_req *req) {
  QOSEA_DBG(STATS, __LINE__, "REMOTE_STATS CB RX");
  if (req == nullptr) {
    QOSEA_DBG(ERR, 1561, "Input msg is NULL");
    QOSEA_TRC_ERR(qosea::tp::stats_err_util_null);
    return static_cast<int>(QOSEA_INVALID_INPUT);
  }
  if (!batch_ok(req, true)) {
    QOSEA_DBG(ERR, 1575, "Invalid input: util_batch_size %u util_ifh_arr %p util_status_array %p",
              req->util_batch_size, (void *)req->util_ifh_arr, (void *)req->util_status_array);
    QOSEA_TRC_ERR(qosea::tp::stats_err_util_bad_batch, req->util_batch_size, req->util_ifh_arr,
                  req->util_status_array);
    return static_cast<int>(QOSEA_INVALID_INPUT);
  }
  uint32_t direction = 0;
  uint32_t err = dpa_qosea_ma_caps_type_2_dir(req->ma_caps, &direction);
  if (err != 0) return static_cast<int>(err);
  const uint32_t n = req->util_batch_size;
  // Zeroed memory matters here, since an entry that is skipped or fails must show a null result
  // and a size of 0.
  req->util_result = static_cast<void **>(calloc(n, sizeof(void *)));
  req->util_result_size = static_cast<uint32_t *>(calloc(n, sizeof(uint32_t)));
  if (req->util_result == nullptr || req->util_result_size == nullptr) {
    QOSEA_DBG(ERR, 1607, "Unable to allocate memory for array(s)");
    QOSEA_TRC_ERR(qosea::tp::stats_err_util_alloc, 1607);
    free_results(req);
    return static_cast<int>(QOSEA_NO_MEMORY);
  }
  for (uint32_t i = 0; i < n; i++) {
    const uint32_t ifh = req->util_ifh_arr[i], ul_ifh = req->ul_ifh_arr[i];
    // The status array is input as well as output: an entry that arrives with an error is passed
    // over and keeps its code.
    if (req->util_status_array[i] != 0) {
      QOSEA_DBG(STATS, __LINE__, "Skipping entry msg->util_ifh_arr[%u]=0x%x which has a bad existing rc of : %s", i,
                ifh, cerr_strerror(static_cast<uint32_t>(req->util_status_array[i])));
      continue;
    }
    uint32_t local = 0;
    // A member link, when given, decides whether the entry is local; with ul_ifh 0 the interface
    // itself does.
    err = dpa_qosea_ifh_is_local_interface(ul_ifh != 0 ? ul_ifh : ifh, &local);
    if (err != 0) {
      QOSEA_DBG(ERR, 1637, "ifh 0x%x ul_ifh 0x%x: ifh_is_local_interface() failed : err=%s ", ifh, ul_ifh,
                cerr_strerror(err));
      QOSEA_TRC_ERR(qosea::tp::stats_err_util_is_local, ifh, ul_ifh, err);
      req->util_status_array[i] = static_cast<int32_t>(err);
      continue;
    }
    // The caller's names need not end inside their 64 bytes.
    char name[kNameLen + 1];
    const char *pname = nullptr;
    if (req->pname_arr != nullptr) {
      memcpy(name, req->pname_arr[i], kNameLen);
      // A name that fills all 64 bytes is ended at name[64].
      name[kNameLen] = '\0';
      pname = name;
    }
    void *bag = nullptr;
    uint32_t size = 0;
    // Raw records are the collector's; an entry is answered with a bag only.
    if (req->cmd_codes[i] == QOSEA_STATS_CMD_RAW) {
      req->util_status_array[i] = static_cast<int32_t>(QOSEA_UNSUPPORTED_REQ);
      continue;
    }
    // The flag before the name is the inverse of counter_set: 0 passes 1, and any other value
    // passes 0.
    err = dpa_qosea_common_fill_stats(ifh, 0, ul_ifh, direction, req->cmd_codes[i], local, &size, &bag,
                                      req->counter_set == 0 ? 1 : 0, pname);
    req->util_status_array[i] = static_cast<int32_t>(err);
    if (err != 0) continue;
    // The bag stays with the request after the return; this callback does not free it once the
    // batch is answered.
    req->util_result[i] = bag;
    req->util_result_size[i] = size;
    QOSEA_DBG(STATS, __LINE__, "Completed filling stats. bag_size %u ", size);
  }
  QOSEA_DBG(STATS, __LINE__, "REMOTE_STATS CB processing Completed");
  // Single entries may still have failed, so the caller has to read the status array.
  return 0;
}

int dpa_qosea_voq_stats_clear_req_cb(qos_client_util_req *req) {
  QOSEA_DBG(STATS, __LINE__, "REMOTE_STATS CLEAR CB RX");
  if (req == nullptr) {
    QOSEA_DBG(ERR, 1719, "Input msg is NULL");
    QOSEA_TRC_ERR(qosea::tp::stats_err_util_null);
    return static_cast<int>(QOSEA_INVALID_INPUT);
  }
  if (!batch_ok(req, false)) {
    QOSEA_DBG(ERR, 1733, "Invalid input: util_batch_size %u util_ifh_arr %p util_status_array %p",
              req->util_batch_size, (void *)req->util_ifh_arr, (void *)req->util_status_array);
    QOSEA_TRC_ERR(qosea::tp::stats_err_util_clear_bad_batch, req->util_batch_size, req->util_ifh_arr,
                  req->util_status_array);
    return static_cast<int>(QOSEA_INVALID_INPUT);
  }
  uint32_t direction = 0;
  uint32_t err = dpa_qosea_ma_caps_type_2_dir(req->ma_caps, &direction);
  if (err != 0) return static_cast<int>(err);
  for (uint32_t i = 0; i < req->util_batch_size; i++) {
    const uint32_t ifh = req->util_ifh_arr[i];
    uint32_t local = 0;
    err = dpa_qosea_ifh_is_local_interface(ifh, &local);
    // Unlike the statistics callback, this one ignores a status the entry came with and overwrites
    // it, first with the lookup's result and then with the clear's.
    req->util_status_array[i] = static_cast<int32_t>(err);
    if (err != 0) {
      QOSEA_DBG(ERR, 1772, "ifh 0x%x : ifh_is_local_interface() failed : err=%s ", ifh, cerr_strerror(err));
      QOSEA_TRC_ERR(qosea::tp::stats_err_util_clear_is_local, ifh, err);
      continue;
    }
    err = dpa_qosea_common_process_clear_stats_req(ifh, direction, req->cmd_codes[i], local);
    req->util_status_array[i] = static_cast<int32_t>(err);
    QOSEA_DBG(STATS, __LINE__, "Completed clearing voq stats. rc=%s", cerr_strerror(err));
  }
  return 0;
}
