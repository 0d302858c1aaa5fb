// The policy-class id tree. Failures are printed in the error category; creation and re-creation in the rate one.
#include "qosea_classid.h"

#include <stdlib.h>
#include <string.h>

#include "hostos/avl/avl.h"
#include "hostos/cerr/cerr.h"
#include "qosea_core.h"
#include "qosea_tp.h"

// Maps policy-class handles to class ids in one AVL tree per NPU record, sorted by this
// comparison. Init builds the tree and one spare node that serves as search key; add allocates a
// node from the tree and inserts it; lookup writes the wanted handle into the spare node and
// searches with it. Destroy and re-init tears a filled tree down and runs init again on the same
// record. Init must succeed before the other calls, and since lookup writes to the shared key and
// nothing here locks, calls on one record must not overlap.
int dpa_qosea_pcid_avl_compare_fn(const void *node1, const void *node2) {
  if (node1 == nullptr || node2 == nullptr) {
    // The tree never hands us a null node: one here means the tree itself is broken.
    QOSEA_DBG(ERR, __LINE__, "assertion failed: node1 != NULL && node2 != NULL");
    abort();
  }
  // Compared as integers because C++ does not define an order for unrelated pointers under < and
  // >.
  const auto a = reinterpret_cast<uintptr_t>(static_cast<const dnx_qosea_pcid_node *>(node1)->pclass_hd);
  const auto b = reinterpret_cast<uintptr_t>(static_cast<const dnx_qosea_pcid_node *>(node2)->pclass_hd);
  return a == b ? AVL_CMP_EQUAL : a > b ? AVL_CMP_GREATER : AVL_CMP_LESS;
}

// Returns 0, QOSEA_INVALID_INPUT or the AVL library's own error. It overwrites the record without
// releasing anything, so it must not be run on one that still holds a live tree.
uint32_t dpa_qosea_pcid_tree_init(dnx_qosea_pcid_tree *pcid_tree, uint8_t npu_id) {
  if (pcid_tree == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "Invalid input : pcid_tree is NULL ");
    return QOSEA_INVALID_INPUT;
  }
  pcid_tree->npu_id = npu_id;
  pcid_tree->size = 0;
  int err = avl_tree_init(dpa_qosea_pcid_avl_compare_fn, nullptr, &pcid_tree->tree);
  if (err != 0) {
    QOSEA_DBG(ERR, __LINE__, "Failed tree init: npu_id %u err=%s", npu_id, cerr_strerror(err));
    QOSEA_TRC_ERR(qosea::tp::rate_err_pcid_tree_init, npu_id, err);
    return static_cast<uint32_t>(err);
  }
  void *key = nullptr;
  // The key comes from the tree's allocator but is never inserted, so size does not count it. Its
  // class_id is left unset, which is harmless because the comparison reads only pclass_hd.
  err = avl_tree_allocate_object(pcid_tree->tree, &key, sizeof(dnx_qosea_pcid_node));
  if (err != 0) {
    QOSEA_DBG(ERR, __LINE__, "avl_tree_allocate_object() failed. Err=%s", cerr_strerror(err));
    QOSEA_TRC_ERR(qosea::tp::rate_err_pcid_tree_init, npu_id, err);
    // Without a key the tree is of no use: do not leave it behind.
    avl_tree_shutdown(pcid_tree->tree);
    pcid_tree->tree = nullptr;
    return static_cast<uint32_t>(err);
  }
  pcid_tree->key = static_cast<dnx_qosea_pcid_node *>(key);
  QOSEA_DBG(RATE, __LINE__, "npu_id %u pcid tree %p created", npu_id, static_cast<void *>(pcid_tree->tree));
  QOSEA_TRC_EVT(qosea::tp::rate_pcid_tree_init, npu_id, pcid_tree->tree);
  return 0;
}

// Only a null handle is refused; any class_id is accepted, 0 included. The size grows only after a
// successful insert.
uint32_t dpa_qosea_pcid_add_to_tree(dnx_qosea_pcid_tree *pcid_tree, void *pclass_hd, uint32_t class_id) {
  if (pcid_tree == nullptr || pclass_hd == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "Invalid input : pcid_tree %p pclass_hd %p ", static_cast<void *>(pcid_tree), pclass_hd);
    QOSEA_TRC_ERR(qosea::tp::rate_err_pcid_add_input, pcid_tree, pclass_hd);
    return QOSEA_INVALID_INPUT;
  }
  void *mem = nullptr;
  int err = avl_tree_allocate_object(pcid_tree->tree, &mem, sizeof(dnx_qosea_pcid_node));
  if (err != 0) {
    QOSEA_DBG(ERR, __LINE__, "avl_tree_allocate_object() failed. Err=%s", cerr_strerror(err));
    QOSEA_TRC_ERR(qosea::tp::rate_err_pcid_add_alloc, pcid_tree->npu_id, pclass_hd, err);
    return static_cast<uint32_t>(err);
  }
  auto *node = static_cast<dnx_qosea_pcid_node *>(mem);
  // Clears the whole node, including the padding after class_id, before the two fields are filled.
  memset(node, 0, sizeof(*node));
  node->pclass_hd = pclass_hd;
  node->class_id = class_id;
  err = avl_tree_insert(pcid_tree->tree, node, 0);
  if (err != 0) {
    QOSEA_DBG(ERR, __LINE__, "npu_id %u pclass_hd %p class_id %u: Failed to add to pcid tree %p - err=%s",
              pcid_tree->npu_id, pclass_hd, class_id, static_cast<void *>(pcid_tree->tree), cerr_strerror(err));
    QOSEA_TRC_ERR(qosea::tp::rate_err_pcid_add_insert, pcid_tree->npu_id, pclass_hd, class_id, err);
    // The node never entered the tree, so it has to be given back here or it would be leaked.
    avl_tree_free_object(pcid_tree->tree, node);
    return static_cast<uint32_t>(err);
  }
  pcid_tree->size++;
  return 0;
}

// A miss returns QOSEA_PCID_NOT_FOUND, and *found is written only on success. The node handed out
// still belongs to the tree.
uint32_t dpa_qosea_pcid_lookup(dnx_qosea_pcid_tree *pcid_tree, void *pclass_hd, dnx_qosea_pcid_node **found) {
  if (pcid_tree == nullptr || pclass_hd == nullptr || found == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "Invalid input : pcid_tree %p pclass_hd %p found %p", static_cast<void *>(pcid_tree),
              pclass_hd, static_cast<void *>(found));
    QOSEA_TRC_ERR(qosea::tp::rate_err_pcid_lookup_input, pcid_tree, pclass_hd, found);
    return QOSEA_INVALID_INPUT;
  }
  pcid_tree->key->pclass_hd = pclass_hd;
  void *node = nullptr;
  const int err = avl_tree_search(pcid_tree->tree, AVL_SEARCH_EXACT, pcid_tree->key, &node, nullptr);
  // CERR_AVL_NOT_FOUND with a null node is an ordinary miss and falls through to the next check;
  // every other error is returned as it came.
  if (err != 0 && !(static_cast<uint32_t>(err) == CERR_AVL_NOT_FOUND && node == nullptr)) {
    QOSEA_DBG(ERR, __LINE__, "npu_id %u pclass_hd %p avl_tree_search failed: err=%s", pcid_tree->npu_id, pclass_hd,
              cerr_strerror(err));
    QOSEA_TRC_ERR(qosea::tp::rate_err_pcid_lookup_search, pcid_tree->npu_id, pclass_hd, pcid_tree->tree, err);
    return static_cast<uint32_t>(err);
  }
  // Reached by an ordinary miss and also by a search that reported success without giving a node.
  if (node == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "npu_id %u pclass_hd %p tree %p avl_tree_search returned NULL ptr", pcid_tree->npu_id,
              pclass_hd, static_cast<void *>(pcid_tree->tree));
    QOSEA_TRC_ERR(qosea::tp::rate_err_pcid_lookup_null, pcid_tree->npu_id, pclass_hd, pcid_tree->tree);
    return QOSEA_PCID_NOT_FOUND;
  }
  *found = static_cast<dnx_qosea_pcid_node *>(node);
  return 0;
}

// Node pointers obtained from lookup must not be kept across this call, since the tree they were
// allocated from is shut down.
uint32_t dpa_qosea_pcid_tree_destroy_n_reinit(dnx_qosea_pcid_tree *pcid_tree) {
  if (pcid_tree == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "Invalid input : pcid_tree is NULL ");
    QOSEA_TRC_ERR(qosea::tp::rate_err_pcid_reinit_input, pcid_tree, __LINE__);
    return QOSEA_INVALID_INPUT;
  }
  int empty = 0;
  int err = avl_tree_is_empty(pcid_tree->tree, &empty);
  if (err != 0) {
    QOSEA_DBG(ERR, __LINE__, "npu_id %u avl_tree_is_empty failed: err=%s", pcid_tree->npu_id, cerr_strerror(err));
    QOSEA_TRC_ERR(qosea::tp::rate_err_pcid_reinit_empty, pcid_tree->npu_id, pcid_tree->tree, err);
    return static_cast<uint32_t>(err);
  }
  // An empty tree is already in the wanted state, so its handle and search key stay in use.
  if (empty) {
    QOSEA_DBG(RATE, __LINE__, "The tree is empty");
    QOSEA_TRC_EVT(qosea::tp::rate_pcid_tree_empty, pcid_tree->npu_id);
    return 0;
  }
  // Saved first, because the memset below wipes the record and the id is still needed for the
  // traces and for init.
  const uint8_t npu_id = pcid_tree->npu_id;
  // The key has to go back while the tree exists, as freeing needs the tree's handle. A failure
  // here or in the shutdown is logged but does not stop the rebuild.
  err = avl_tree_free_object(pcid_tree->tree, pcid_tree->key);
  if (err != 0) {
    QOSEA_DBG(ERR, __LINE__, "npu_id %u freeing the search key failed: err=%s", npu_id, cerr_strerror(err));
    QOSEA_TRC_ERR(qosea::tp::rate_err_pcid_reinit_key, npu_id, pcid_tree->key, err);
  }
  err = avl_tree_shutdown(pcid_tree->tree);
  if (err != 0) {
    QOSEA_DBG(ERR, __LINE__, "npu_id %u avl_tree_shutdown failed: err=%s", npu_id, cerr_strerror(err));
    QOSEA_TRC_ERR(qosea::tp::rate_err_pcid_reinit_shutdown, npu_id, pcid_tree->tree, err);
  }
  // Drops the old tree and key pointers, so none is left behind should init fail early.
  memset(pcid_tree, 0, sizeof(*pcid_tree));
  QOSEA_DBG(RATE, __LINE__, "npu_id %u pcid tree re-created", npu_id);
  QOSEA_TRC_EVT(qosea::tp::rate_pcid_tree_reinit, npu_id);
  // The caller sees only init's result, not the failures logged above.
  return dpa_qosea_pcid_tree_init(pcid_tree, npu_id);
}
