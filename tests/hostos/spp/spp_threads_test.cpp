// The packet-path host's own threads: messages delivered on the message thread, nodes it makes runnable run on a
// packet thread, and the stop waits for both to finish everything before joining them.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "hostos/sim/spp/spp_ctl.h"
#include "hostos_test.h"

namespace {

// Runs the host's real threads from posted message to freed context. The handler parks a message's
// vector in the node's single pending slot, or frees it when the slot is taken, and the node
// empties the slot on a packet thread. That slot is the handover point between the two threads, so
// the order of its stores matters. Counters and thread ids are compared after the stop.
class SppHostThreads : public lctest::HostosTest {};

std::atomic<uint64_t> g_msg_ctxs{0};
std::atomic<uint64_t> g_node_ctxs{0};
// Plain ids without a lock: the host's threads write them and the test reads them after the stop
// has joined those threads.
std::thread::id g_msg_thread, g_pkt_thread;
spp_node *g_node;

template <class Fn>
Fn host_entry(const char *name) {
  return reinterpret_cast<Fn>(hostos_spp_lookup(name));
}

// Hands every message's contexts to the node when its slot is empty, else frees them.
void on_msg(spp_msg *m) {
  g_msg_thread = std::this_thread::get_id();
  g_msg_ctxs += m->count;
  if (__atomic_load_n(&g_node->pending, __ATOMIC_ACQUIRE) == SPP_VECTOR_EMPTY) {
    // The count is written before the release store of the vector, so a thread that acquires the
    // vector also sees its count.
    g_node->pending_count = static_cast<uint16_t>(m->count);
    __atomic_store_n(&g_node->pending, static_cast<void *>(m->vector), __ATOMIC_RELEASE);
  } else {
    // Contexts first, then the vector that lists them; the other way round the list would be read
    // after its free.
    host_entry<spp_ctx_free_chain_fn>("spp_ctx_free_chain")(m->vector, m->count);
    host_entry<spp_sf_free_fn>("spp_sf_free")(m->vector);
  }
  host_entry<spp_dispatch_make_node_runnable_fn>("spp_dispatch_make_node_runnable")(g_node);
  host_entry<spp_dispatch_fn>("spp_dispatch")();
}

int eat(spp_node *node, spp_ctx **frame, uint32_t count, spp_node_main *) {
  g_pkt_thread = std::this_thread::get_id();
  g_node_ctxs += count;
  host_entry<spp_ctx_free_chain_fn>("spp_ctx_free_chain")(frame, count);
  host_entry<spp_sf_free_fn>("spp_sf_free")(frame);
  // Cleared before the slot is released. Once the slot reads empty, on_msg may store a new count,
  // which a later clear would wipe out.
  node->pending_count = 0;
  __atomic_store_n(&node->pending, SPP_VECTOR_EMPTY, __ATOMIC_RELEASE);
  return 0;
}

TEST_F(SppHostThreads, MessagesAndRoundsRunOnTheHostsThreadsAndStopFinishesThem) {
  const uint32_t idx = host_entry<spp_create_node_fn>("spp_create_node")("eat", &eat, 0, nullptr, nullptr);
  ASSERT_NE(SPP_NODE_INVALID, idx);
  g_node = host_entry<spp_get_nodes_fn>("spp_get_nodes")()[idx];
  ASSERT_EQ(0, host_entry<spp_msg_api_set_handler_fn>("spp_msg_api_set_handler")(3, &on_msg));
  ASSERT_EQ(0, hostos_spp_threads_start(2));
  EXPECT_EQ(EBUSY, hostos_spp_threads_start(1));
  uint64_t posted = 0;
  for (uint32_t m = 0; m < 200; m++) {
    spp_ctx *c[3];
    for (spp_ctx *&x : c) x = hostos_spp_ctx_new(nullptr, 0, 0);
    ASSERT_EQ(0, hostos_spp_post(3, c, m % 3 + 1));
    // Message sizes cycle through 1, 2 and 3, so 200 messages post 66 * 6 + 1 + 2 = 399 contexts.
    // The contexts not posted still belong to the test.
    for (uint32_t i = m % 3 + 1; i < 3; i++) hostos_spp_ctx_free(c[i]);
    posted += m % 3 + 1;
  }
  EXPECT_EQ(0u, hostos_spp_deliver()) << "the message thread delivers while it runs";
  hostos_spp_threads_stop();
  EXPECT_EQ(posted, g_msg_ctxs.load());
  EXPECT_EQ(posted, hostos_spp_ctxs_freed()) << "every context freed once, by the node or as surplus";
  // How the contexts split between node and surplus depends on timing, so no exact number can be
  // expected here.
  EXPECT_GT(g_node_ctxs.load(), 0u);
  EXPECT_EQ(0u, hostos_spp_vectors_live());
  EXPECT_NE(std::this_thread::get_id(), g_msg_thread);
  EXPECT_NE(std::this_thread::get_id(), g_pkt_thread);
  EXPECT_NE(g_msg_thread, g_pkt_thread);
}

}  // namespace
