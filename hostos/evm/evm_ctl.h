/* Test control of the event managers: fault injection and inspection. Not for product code. */
#ifndef HOSTOS_EVM_CTL_H
#define HOSTOS_EVM_CTL_H

#include <stdint.h>

#include "hostos/common/ctl.h"
#include "hostos/common/export.h"

HOSTOS_BEGIN_DECLS

/* Failure injection and call counts with the meaning of ctl.h. A failing call returns its failure (-1 or NULL)
 * with errno = err (0 allowed: a failure that says nothing) and creates or dispatches nothing. */
enum hostos_evm_op {
  HOSTOS_EVM_OP_CREATE, /* every way of creating a manager; key: hostos_ctl_key_name(name), NULL for anonymous */
  HOSTOS_EVM_OP_BLOCK,  /* event_block; key: the manager, (uintptr_t)evm (EINVAL for one that does not exist) */
  HOSTOS_EVM_OP_TIMER_ATTACH, /* event_timer_attach; key: the manager, (uintptr_t)evm */
  HOSTOS_EVM_OP_TIMER_TREE,   /* mgd_timer_tree_new; key: the manager its trigger pulses (0 for none) */
  HOSTOS_EVM_OP_COUNT
};
HOSTOS_API int hostos_evm_ctl_fail(int op, uint64_t key, int err, int skip, int count);
HOSTOS_API uint64_t hostos_evm_ctl_calls(int op);
/* Clears injections and counts; the managers stay (their owners destroy them). */
HOSTOS_API void hostos_evm_ctl_reset(void);
/* Sends the tree's expiry pulse although no leaf has expired ("tree not expired" for its handler). */
HOSTOS_API int hostos_evm_ctl_pulse_tree(void *tree);
/* Adds an already expired leaf of any type to the tree and pulses it (e.g. a leaf of a type the handler does not
 * expect). Returns the leaf (freed with mgd_timer_leaf_free) or NULL. */
HOSTOS_API void *hostos_evm_ctl_inject_leaf(void *tree, int type, void *context);

typedef struct hostos_evm_leaf_info {
  void *leaf;
  void *tree;
  int type;
  int expired; /* 1: expired and not yet stopped; 0: armed */
  void *context;
  uint64_t due_ns; /* on the one clock's monotonic scale */
} hostos_evm_leaf_info_t;
/* The manager's armed and expired leaves, earliest first; fills at most max and returns how many there are. */
HOSTOS_API int hostos_evm_ctl_leaves(void *evm, hostos_evm_leaf_info_t *out, int max);
/* Unbinds the manager from its dispatching thread, so that another thread may take it over. */
HOSTOS_API int hostos_evm_ctl_release(void *evm);
/* Stops the manager (as hostos_evm_stop) and waits, at most timeout_ms of real time, until a dispatch call has
 * answered ESHUTDOWN and none holds the manager any more: a thread that ends on ESHUTDOWN then reads it no more, so
 * its owner may destroy it. 0, ETIMEDOUT, EINVAL (no such manager). */
HOSTOS_API int hostos_evm_ctl_stop_and_wait(void *evm, int timeout_ms);
/* Events queued and not yet dispatched. */
HOSTOS_API int hostos_evm_ctl_pending(void *evm);
/* The creation flags the manager was made with (event_manager_create, event_create_manager; 0 for the others).
 * 0, or EINVAL for no such manager. */
HOSTOS_API int hostos_evm_ctl_create_flags(void *evm, uint32_t *flags);
/* Destroys the manager and frees the timer trees (with their leaves) and event queues that deliver to it. A plain
 * destroy leaves them inert but allocated, so that handles a product still holds stay valid; this is for a harness
 * that makes a product's timers and queues anew on each input and holds none of them any more (their handles then
 * answer EINVAL). 0, or -1 with EINVAL for something that is not a manager. */
HOSTOS_API int hostos_evm_ctl_destroy_with_sources(void *evm);

HOSTOS_END_DECLS

#endif
