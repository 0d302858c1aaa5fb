// Queue library: plain pointers only, so queues in a window mapped at its fixed address survive the process.
#include "hostos/queue/queue.h"

extern "C" {

// Links caller-owned elements into singly linked queues and circular doubly linked rings,
// allocating nothing. The queue calls keep head and tail both null or both set, with count in
// step. Ring calls follow neighbours without null checks, so a ring's first node must go through
// dlqueue_init beforehand.
void queue_init(queue_type *q, uint32_t maximum) {
  if (q == nullptr) return;
  q->head = nullptr;
  q->tail = nullptr;
  q->count = 0;
  q->maximum = maximum;
}

int queue_enqueue(queue_type *q, void *element) {
  if (q == nullptr || element == nullptr) return -1;
  auto *e = static_cast<queue_link *>(element);
  e->next = nullptr;
  if (q->tail == nullptr) {
    q->head = e;
  } else {
    q->tail->next = e;
  }
  q->tail = e;
  ++q->count;
  return 0;
}

void *queue_dequeue(queue_type *q) {
  if (q == nullptr || q->head == nullptr) return nullptr;
  queue_link *e = q->head;
  q->head = e->next;
  // Without this, the next enqueue would link behind the element just taken and leave head null.
  if (q->head == nullptr) q->tail = nullptr;
  e->next = nullptr;
  --q->count;
  return e;
}

void *queue_unqueue(queue_type *q, void *element) {
  if (q == nullptr || element == nullptr) return nullptr;
  queue_link *prev = nullptr;
  for (queue_link *cur = q->head; cur != nullptr; prev = cur, cur = cur->next) {
    if (cur != element) continue;
    if (prev == nullptr) {
      q->head = cur->next;
    } else {
      prev->next = cur->next;
    }
    // Removing B from A, B makes A the tail; removing a lone element leaves prev null, so tail
    // empties with head.
    if (q->tail == cur) q->tail = prev;
    cur->next = nullptr;
    --q->count;
    return cur;
  }
  return nullptr;
}

void *queue_remqueue(queue_type *q, void *element) { return queue_unqueue(q, element); }

void *queue_get_next(const queue_type *q, const void *element) {
  if (q == nullptr) return nullptr;
  if (element == nullptr) return q->head;
  return static_cast<const queue_link *>(element)->next;
}

void dlqueue_init(dlqueue_node *node, void *data) {
  if (node == nullptr) return;
  node->next = node;
  node->prev = node;
  node->data = data;
}

void dlqueue_insert(dlqueue_node *node, dlqueue_node *head) {
  if (node == nullptr || head == nullptr || node == head) return;
  node->next = head;
  node->prev = head->prev;
  // Must precede the next line: head->prev still names the old last node here.
  head->prev->next = node;
  head->prev = node;
}

void dlqueue_remove(dlqueue_node *node) {
  if (node == nullptr) return;
  // A node alone is its own neighbour, so these writes change nothing.
  node->prev->next = node->next;
  node->next->prev = node->prev;
  node->next = node;
  node->prev = node;
}

}  // extern "C"
