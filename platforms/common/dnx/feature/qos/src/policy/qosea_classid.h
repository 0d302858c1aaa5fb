// The policy-class id tree: per NPU, the class id the resolution walk gave each policy-class handle of the walker.
// A process-local AVL tree; its owner keeps the record.
#pragma once

#include <stdint.h>

#include "qosea.h"
#include "qosea_core.h"

struct avl_tree;


struct dnx_qosea_pcid_tree {
  avl_tree *tree;                  // first: avl_tree_init writes the handle here
  struct dnx_qosea_pcid_node *key;  // a node of the tree reused as every lookup's key
  uint8_t npu_id;
  uint32_t size;                   // nodes inserted
};

// A node (16 bytes), ordered by the handle's address value.
struct dnx_qosea_pcid_node {
  void *pclass_hd;
  uint32_t class_id;
};
static_assert(sizeof(dnx_qosea_pcid_node) == 16, "class-id node");
