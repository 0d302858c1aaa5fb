/* Queue library: intrusive singly linked queues on a 24-byte head {head, tail, count, maximum}.
 *
 * Elements begin with their link word (owned by the library while queued). Only plain pointers are stored, so
 * heads and elements may live in a shared-memory window mapped at a fixed address and be used again by the next
 * process that maps it. The maximum given to queue_init is recorded, not enforced: an enqueue always succeeds. */
#ifndef HOSTOS_QUEUE_H
#define HOSTOS_QUEUE_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/common/export.h"

HOSTOS_BEGIN_DECLS

/* The first word of every element. */
typedef struct queue_link {
    struct queue_link *next;
} queue_link;

typedef struct queue_type {
    queue_link *head;   /* first element, NULL when empty */
    queue_link *tail;   /* last element, NULL when empty */
    uint32_t count;     /* elements queued (callers read it directly) */
    uint32_t maximum;   /* recorded by queue_init */
} queue_type;

#ifdef __cplusplus
static_assert(sizeof(queue_type) == 24 && offsetof(queue_type, tail) == 8 && offsetof(queue_type, count) == 16 &&
                  offsetof(queue_type, maximum) == 20,
              "queue head layout");
#else
_Static_assert(sizeof(queue_type) == 24 && offsetof(queue_type, tail) == 8 && offsetof(queue_type, count) == 16 &&
                   offsetof(queue_type, maximum) == 20,
               "queue head layout");
#endif

/* Empties the head and records `maximum`. A null head is ignored. */
HOSTOS_API void queue_init(queue_type *q, uint32_t maximum);

/* Appends `element` at the tail (its link word is overwritten). Returns 0; -1 for a null head or element. */
HOSTOS_API int queue_enqueue(queue_type *q, void *element);

/* Takes the head element off the queue; NULL when empty or for a null head. */
HOSTOS_API void *queue_dequeue(queue_type *q);

/* Unlinks `element` wherever it sits, keeping the others' order. Returns `element`, or NULL when it is not on
 * the queue (nothing changes) or for a null argument. */
HOSTOS_API void *queue_unqueue(queue_type *q, void *element);
/* The platform's other name for queue_unqueue: the same call. */
HOSTOS_API void *queue_remqueue(queue_type *q, void *element);

/* The element after `element`, or the head element when `element` is NULL; NULL at the end or for a null head. */
HOSTOS_API void *queue_get_next(const queue_type *q, const void *element);

/* ---- Doubly linked rings ----
 * A ring node is 24 bytes {next, prev, data}, at the start of the caller's element or on its own; a ring has no
 * separate head record: any node names it. Plain pointers only, as above. */
typedef struct dlqueue_node {
    struct dlqueue_node *next;
    struct dlqueue_node *prev;
    void *data;
} dlqueue_node;

#ifdef __cplusplus
static_assert(sizeof(dlqueue_node) == 24 && offsetof(dlqueue_node, data) == 16, "ring node layout");
#endif

/* Makes `node` a ring of its own carrying `data`. A null node is ignored. */
HOSTOS_API void dlqueue_init(dlqueue_node *node, void *data);

/* Links `node` (a ring of its own) into the ring of `head`, just before `head`: walking from `head` by `next`,
 * nodes come in the order they were inserted. A null argument or node == head is ignored. */
HOSTOS_API void dlqueue_insert(dlqueue_node *node, dlqueue_node *head);

/* Unlinks `node` from its ring, which closes over the gap; `node` is left a ring of its own. A null node is
 * ignored. */
HOSTOS_API void dlqueue_remove(dlqueue_node *node);

HOSTOS_END_DECLS

#endif
