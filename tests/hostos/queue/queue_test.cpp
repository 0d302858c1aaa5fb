// The queue library: insertion order under unlinks from any place, the head's counters, and queues kept in a
// shared-memory window used again by a second process.
#include <gtest/gtest.h>

#include <vector>

#include "hostos/queue/queue.h"
#include "hostos/shm/shm.h"
#include "hostos_test.h"

namespace {

struct Elem {
  queue_link link;
  int value;
};

std::vector<int> values_of(const queue_type &q) {
  std::vector<int> out;
  for (void *e = queue_get_next(&q, nullptr); e != nullptr; e = queue_get_next(&q, e)) {
    out.push_back(static_cast<Elem *>(e)->value);
  }
  return out;
}

class QueueTest : public lctest::HostosTest {
 protected:
  void SetUp() override {
    lctest::HostosTest::SetUp();
    queue_init(&q, 3);
    for (int i = 0; i < 5; ++i) {
      elems[i].value = i;
      ASSERT_EQ(queue_enqueue(&q, &elems[i]), 0);
    }
  }
  queue_type q{};
  Elem elems[5]{};
};

TEST_F(QueueTest, KeepsInsertionOrderAndRecordsTheMaximumWithoutEnforcingIt) {
  EXPECT_EQ(values_of(q), (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(q.count, 5u);  // beyond the maximum of 3: recorded, not enforced
  EXPECT_EQ(q.maximum, 3u);
  EXPECT_EQ(q.head, &elems[0].link);
  EXPECT_EQ(q.tail, &elems[4].link);
}

TEST_F(QueueTest, UnqueueFromAnyPlaceKeepsTheRestInOrder) {
  struct Case {
    int victim;
    std::vector<int> left;
  };
  const Case cases[] = {{2, {0, 1, 3, 4}}, {0, {1, 3, 4}}, {4, {1, 3}}, {3, {1}}, {1, {}}};
  for (const Case &c : cases) {
    // Both names unlink the same way.
    void *got = c.victim % 2 == 0 ? queue_unqueue(&q, &elems[c.victim]) : queue_remqueue(&q, &elems[c.victim]);
    EXPECT_EQ(got, &elems[c.victim]) << c.victim;
    EXPECT_EQ(values_of(q), c.left) << c.victim;
    EXPECT_EQ(q.count, c.left.size());
  }
  EXPECT_EQ(q.head, nullptr);
  EXPECT_EQ(q.tail, nullptr);
  // The tail was fixed on the way: a new element lands alone, not behind a stale tail.
  ASSERT_EQ(queue_enqueue(&q, &elems[2]), 0);
  EXPECT_EQ(values_of(q), (std::vector<int>{2}));
  EXPECT_EQ(q.tail, &elems[2].link);
}

TEST_F(QueueTest, UnqueueOfAStrangerAndNullArgumentsChangeNothing) {
  Elem stranger{{nullptr}, 9};
  EXPECT_EQ(queue_unqueue(&q, &stranger), nullptr);
  EXPECT_EQ(queue_unqueue(&q, nullptr), nullptr);
  EXPECT_EQ(queue_unqueue(nullptr, &elems[0]), nullptr);
  EXPECT_EQ(queue_remqueue(&q, &stranger), nullptr);
  EXPECT_EQ(queue_enqueue(nullptr, &stranger), -1);
  EXPECT_EQ(queue_enqueue(&q, nullptr), -1);
  EXPECT_EQ(queue_dequeue(nullptr), nullptr);
  EXPECT_EQ(queue_get_next(nullptr, nullptr), nullptr);
  EXPECT_EQ(values_of(q), (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(q.count, 5u);
}

TEST_F(QueueTest, DequeueTakesTheHeadUntilEmptyAndTheQueueIsUsableAgain) {
  for (int i = 0; i < 5; ++i) EXPECT_EQ(queue_dequeue(&q), &elems[i]);
  EXPECT_EQ(queue_dequeue(&q), nullptr);
  EXPECT_EQ(q.count, 0u);
  EXPECT_EQ(q.tail, nullptr);
  ASSERT_EQ(queue_enqueue(&q, &elems[3]), 0);
  ASSERT_EQ(queue_enqueue(&q, &elems[1]), 0);
  EXPECT_EQ(values_of(q), (std::vector<int>{3, 1}));
}

// The queue head and its elements in a window: a second process maps the window and walks the same queue.
struct WinQueue {
  queue_type head;
  Elem elems[4];
};

int open_test_window(WinQueue **out) {
  void *base = nullptr;
  size_t max = 0;
  if (shmwin_platform_info("hostos_test_b", &base, &max) != 0) return -1;
  void *hdr = nullptr;
  if (shmwin_open_win("hostos_test_b", SHMWIN_OPT_SHARED, base, max, sizeof(WinQueue), &hdr, nullptr) != 0) {
    return -1;
  }
  *out = static_cast<WinQueue *>(hdr);
  return 0;
}

LC_CHILD(queue_second_life) {
  WinQueue *w = nullptr;
  if (open_test_window(&w) != 0) return 10;
  if (values_of(w->head) != std::vector<int>{10, 30, 40}) return 11;
  if (queue_dequeue(&w->head) != &w->elems[0]) return 12;
  return w->head.count == 2 ? 0 : 13;
}

TEST_F(QueueTest, AQueueInAWindowIsUsableByTheNextProcess) {
  WinQueue *w = nullptr;
  ASSERT_EQ(open_test_window(&w), 0);
  queue_init(&w->head, 4);
  for (int i = 0; i < 4; ++i) {
    w->elems[i].value = (i + 1) * 10;
    ASSERT_EQ(queue_enqueue(&w->head, &w->elems[i]), 0);
  }
  ASSERT_EQ(queue_unqueue(&w->head, &w->elems[1]), &w->elems[1]);
  EXPECT_EQ(lctest::run_child("queue_second_life"), 0);
  EXPECT_EQ(values_of(w->head), (std::vector<int>{30, 40}));  // the child's dequeue is seen here
}

// The ring: insertion before the head keeps insertion order from the head; a removal closes the gap from either
// side and leaves the node a ring of its own.
std::vector<int> ring_from(const dlqueue_node *head) {
  std::vector<int> out;
  const dlqueue_node *n = head;
  do {
    out.push_back(*static_cast<const int *>(n->data));
    if (n->next->prev != n) return {};  // broken links
    n = n->next;
  } while (n != head && out.size() < 16);
  return out;
}

TEST(DlqueueTest, InsertBeforeTheHeadAndRemoveFromAnyPlace) {
  int v[4] = {1, 2, 3, 4};
  dlqueue_node n[4];
  for (int i = 0; i < 4; ++i) dlqueue_init(&n[i], &v[i]);
  EXPECT_EQ(ring_from(&n[0]), std::vector<int>{1});
  for (int i = 1; i < 4; ++i) dlqueue_insert(&n[i], &n[0]);
  EXPECT_EQ(ring_from(&n[0]), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(ring_from(&n[2]), (std::vector<int>{3, 4, 1, 2}));
  dlqueue_remove(&n[0]);  // the head
  EXPECT_EQ(ring_from(&n[1]), (std::vector<int>{2, 3, 4}));
  EXPECT_TRUE(n[0].next == &n[0] && n[0].prev == &n[0]);
  dlqueue_remove(&n[3]);  // the last
  dlqueue_remove(&n[2]);
  EXPECT_EQ(ring_from(&n[1]), std::vector<int>{2});
  dlqueue_insert(&n[1], &n[1]);  // itself: nothing
  dlqueue_insert(nullptr, &n[1]);
  dlqueue_remove(nullptr);
  EXPECT_EQ(ring_from(&n[1]), std::vector<int>{2});
}

}  // namespace
