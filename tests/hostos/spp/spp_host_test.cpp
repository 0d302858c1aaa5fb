// The packet-path host stand-in's own side: its lookup and stubs, node registration with next nodes made sinks,
// dispatch rounds, the show formatter and the command parser's keyword, number and alternative links.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hostos/sim/spp/spp_ctl.h"
#include "hostos_test.h"

namespace {

// Drives a simulated packet-path host through entries resolved by name, with direct hostos_spp_
// calls to set up input and inspect results. A node function receives a frame of contexts, copies
// them into a next node's frame in the runtime and queues that node's index on the ring; a
// dispatch round then runs what is queued, and sinks keep what reached them for the tests to read.
// The parser test links static nodes into a command tree whose actions report through g_which,
// g_args and the host's output slot, so those globals are reset before each command line.
class SppHostSide : public lctest::HostosTest {};

// The cast is unchecked: Fn has to match the entry's real signature, and a name that resolves to
// null gives a null function pointer.
template <class Fn>
Fn entry(const char *name) {
  return reinterpret_cast<Fn>(hostos_spp_lookup(name));
}

TEST_F(SppHostSide, LookupAnswersEveryTableNameStubsCountAndMissingNamesAreNull) {
  // Pins the table's size. The lookup totals at the end of the test build on the same 155, so a
  // name added to the table changes all three places.
  ASSERT_EQ(155u, hostos_spp_host_names());
  for (size_t i = 0; i < hostos_spp_host_names(); i++) EXPECT_NE(nullptr, hostos_spp_lookup(hostos_spp_host_name(i)));
  EXPECT_EQ(nullptr, hostos_spp_lookup("spp_no_such_entry"));
  EXPECT_EQ(nullptr, hostos_spp_lookup(nullptr));
  auto stub = entry<long (*)()>("spp_queue_add");
  EXPECT_EQ(-ENOSYS, stub());
  EXPECT_EQ(-ENOSYS, stub());
  EXPECT_EQ(2u, hostos_spp_stub_calls("spp_queue_add"));
  EXPECT_EQ(0u, hostos_spp_stub_calls("spp_queue_sub"));
  EXPECT_NE(hostos_spp_lookup("spp_queue_add"), hostos_spp_lookup("spp_queue_sub")) << "a stub per name";
  hostos_spp_set_missing("spp_dispatch");
  EXPECT_EQ(nullptr, hostos_spp_lookup("spp_dispatch"));
  // Counts lookups that found nothing as well: 155 in the loop, then the unknown name, the null
  // name, spp_queue_add twice, spp_queue_sub and spp_dispatch make 6. The log is zero-based, so
  // the last one sits at 155 + 5.
  EXPECT_EQ(155u + 6, hostos_spp_lookups());
  EXPECT_STREQ("spp_dispatch", hostos_spp_lookup_at(155u + 5));
}

// Passes its whole frame to next[1], so it can run only in a node created with at least two next
// names.
int count_node(spp_node *node, spp_ctx **frame, uint32_t count, spp_node_main *rt) {
  node->counters[0] += count;
  spp_frame &f = rt->frames[node->next[1]];
  for (uint32_t i = 0; i < count; i++) f.ctx[f.count++] = frame[i];
  rt->ring[rt->ring_tail] = node->next[1];
  rt->ring_tail = (rt->ring_tail + 1) % SPP_NODES_MAX;
  // The vector goes back only after its pointers were copied out; the contexts themselves live on
  // in the next node's frame.
  entry<spp_sf_free_fn>("spp_sf_free")(frame);
  node->pending_count = 0;
  node->pending = SPP_VECTOR_EMPTY;
  return 0;
}

TEST_F(SppHostSide, NodesSinksAndADispatchRound) {
  const char *next[] = {"a/sink", "b/sink", nullptr};
  const char *counters[] = {"seen", "other", nullptr};
  auto create = entry<spp_create_node_fn>("spp_create_node");
  const uint32_t idx = create("test/node", &count_node, 0, next, counters);
  ASSERT_NE(SPP_NODE_INVALID, idx);
  EXPECT_EQ(SPP_NODE_INVALID, create("test/node", &count_node, 0, next, counters)) << "a name is one node";
  spp_node *n = entry<spp_get_nodes_fn>("spp_get_nodes")()[idx];
  EXPECT_EQ(hostos_spp_node("test/node"), n);
  EXPECT_EQ(2u, n->n_next);
  // Next names become indices in the order given, so "b/sink" is next[1], the slot count_node
  // feeds. A name that was no node yet gets one without a function.
  EXPECT_EQ(hostos_spp_node("b/sink")->index, n->next[1]);
  EXPECT_EQ(nullptr, hostos_spp_node("b/sink")->fn);
  EXPECT_EQ(0u, hostos_spp_counter("test/node", "other"));
  EXPECT_EQ(UINT64_MAX, hostos_spp_counter("test/node", "none"));

  spp_ctx *c1 = hostos_spp_ctx_new(nullptr, 0, 0), *c2 = hostos_spp_ctx_new(nullptr, 0, 0);
  spp_ctx **v = hostos_spp_vector_new();
  v[0] = c1;
  v[1] = c2;
  // Input is queued by hand: vector and count go in first, then the node is made runnable, so the
  // round finds a complete frame.
  n->pending = v;
  n->pending_count = 2;
  entry<spp_dispatch_make_node_runnable_fn>("spp_dispatch_make_node_runnable")(n);
  EXPECT_EQ(2u, hostos_spp_dispatch_round()) << "the node, then the sink it fed in the same round";
  EXPECT_EQ(2u, hostos_spp_counter("test/node", "seen"));
  ASSERT_EQ(2u, hostos_spp_sink_count("b/sink"));
  EXPECT_EQ(c2, hostos_spp_sink_ctx("b/sink", 1));
  EXPECT_EQ(0u, hostos_spp_vectors_live());
  EXPECT_EQ(0u, hostos_spp_dispatch_round()) << "nothing runnable";
  // A sink's name may later become a real node.
  EXPECT_EQ(hostos_spp_node("a/sink")->index, create("a/sink", &count_node, 0, nullptr, nullptr));
}

// Takes at most two contexts a call and leaves the rest at the front, as a node short of room does.
int two_at_a_time(spp_node *node, spp_ctx **frame, uint32_t count, spp_node_main *rt) {
  // With five contexts the calls take 2, 2 and 1. Unlike count_node, this neither frees the frame
  // nor empties the pending slot.
  const uint32_t n = count < 2 ? count : 2;
  spp_frame &f = rt->frames[node->next[0]];
  for (uint32_t i = 0; i < n; i++) f.ctx[f.count++] = frame[i];
  rt->ring[rt->ring_tail] = node->next[0];
  rt->ring_tail = (rt->ring_tail + 1) % SPP_NODES_MAX;
  rt->deferred += count - n;
  // Closes the gap in ascending order, so the overlapping move is sound and the remaining contexts
  // keep their order for the next call.
  for (uint32_t i = n; i < count; i++) frame[i - n] = frame[i];
  // A return of 1 says contexts are left at the front of the frame; 0 says all were taken.
  return n < count ? 1 : 0;
}

TEST_F(SppHostSide, FramesHandedInPerPacketThreadRunUntilTaken) {
  const char *next[] = {"c/sink", nullptr};
  auto create = entry<spp_create_node_fn>("spp_create_node");
  ASSERT_NE(SPP_NODE_INVALID, create("test/pairs", &two_at_a_time, 0, next, nullptr));
  spp_ctx *c[5];
  for (auto &x : c) x = hostos_spp_ctx_new(nullptr, 0, 0);
  ASSERT_EQ(0, hostos_spp_frame_in(1, "test/pairs", c, 5));
  EXPECT_EQ(0u, hostos_spp_dispatch_round()) << "thread 0 has nothing";
  hostos_spp_dispatch_round_on(1);
  EXPECT_EQ(2u, hostos_spp_sink_count("c/sink"));
  EXPECT_EQ(3u, hostos_spp_runtime(1)->deferred);
  hostos_spp_dispatch_round_on(1);
  hostos_spp_dispatch_round_on(1);
  ASSERT_EQ(5u, hostos_spp_sink_count("c/sink"));
  for (size_t i = 0; i < 5; i++) EXPECT_EQ(c[i], hostos_spp_sink_ctx("c/sink", i)) << "in order";
  EXPECT_EQ(EINVAL, hostos_spp_frame_in(0, "c/sink", c, 1)) << "a sink takes no frames";
  EXPECT_EQ(EINVAL, hostos_spp_frame_in(SPP_THREADS_MAX, "test/pairs", c, 1));
  EXPECT_NE(nullptr, static_cast<spp_main *>(hostos_spp_lookup("spp_mains"))[1].mapper) << "a mapper handle";
}

TEST_F(SppHostSide, FormatGrowsAndKeepsEverything) {
  char *s = nullptr;
  std::string want;
  // Each piece is 17 characters, so the string reaches 8500. The result is reassigned every time
  // because growing may move it.
  for (int i = 0; i < 500; i++) {
    s = format(s, "[%3d] %-10s|", i, "x");
    char one[64];
    snprintf(one, sizeof one, "[%3d] %-10s|", i, "x");
    want += one;
  }
  ASSERT_NE(nullptr, s);
  EXPECT_EQ(want, s);
  // Handed to the host as a handler does, and read back as a command's output.
  entry<plugin_set_spp_ui_retval_fn>("plugin_set_spp_ui_retval")(s);
  EXPECT_EQ(s, entry<plugin_get_spp_ui_retval_fn>("plugin_get_spp_ui_retval")());
  entry<plugin_set_spp_ui_retval_fn>("plugin_set_spp_ui_retval")(nullptr);
  // The allocation starts two size_t before the characters, so that address is what free needs.
  // The host's slot was cleared first and keeps no dangling pointer.
  free(reinterpret_cast<size_t *>(s) - 2);
}

spp_parse_args g_args;
int g_which;
void act_a(spp_parse_args *a) {
  g_which = 1;
  g_args = *a;
}
void act_b(spp_parse_args *a) {
  g_which = 2;
  g_args = *a;
  // Appends to whatever output is already there and stores the result again, since format may
  // return another address.
  char *out = entry<plugin_get_spp_ui_retval_fn>("plugin_get_spp_ui_retval")();
  entry<plugin_set_spp_ui_retval_fn>("plugin_set_spp_ui_retval")(format(out, "b %lu\n", (unsigned long)a->args[0]));
}

TEST_F(SppHostSide, ParserWalksKeywordsNumbersAndAlternatives) {
  // show { N -> b | (end) -> a }
  static const spp_parse_node a{SPP_PARSE_ACTION, 0, nullptr, &act_a, nullptr, nullptr};
  static const spp_parse_node b{SPP_PARSE_ACTION, 0, nullptr, &act_b, nullptr, nullptr};
  // A number leads to b; without one the alternative a is tried. The nodes are built leaves first
  // because each holds the address of the next.
  static const spp_parse_node num{SPP_PARSE_NUMBER, 0, "n(id)", nullptr, &b, &a};
  static const spp_parse_node show{SPP_PARSE_KEYWORD, 0, "show", nullptr, &num, nullptr};
  ASSERT_EQ(0, entry<parser_add_top_level_cmd_fn>("parser_add_top_level_cmd")(&show));
  struct row {
    const char *line;
    const char *out;  // NULL: no command
    int which;
    uint64_t arg;
  };
  const row rows[] = {
      {"show", "", 1, 0},           {"show 7", "b 7\n", 2, 7},        {"  show   0x10 ", "b 16\n", 2, 16},
      {"show 4294967295", "b 4294967295\n", 2, 4294967295u},          {"show 4294967296", nullptr, 0, 0},
      {"show x", nullptr, 0, 0},    {"show 1 2", nullptr, 0, 0},      {"sho", nullptr, 0, 0},
      {"", nullptr, 0, 0},
  };
  for (const row &r : rows) {
    // Cleared per line, so a refused line cannot pass or fail on what the previous action left
    // behind.
    g_which = 0;
    g_args = {};
    char *out = hostos_spp_command(r.line);
    if (r.out == nullptr) {
      EXPECT_EQ(nullptr, out) << r.line;
      EXPECT_EQ(0, g_which) << r.line;
      continue;
    }
    ASSERT_NE(nullptr, out) << r.line;
    EXPECT_STREQ(r.out, out) << r.line;
    EXPECT_EQ(r.which, g_which) << r.line;
    EXPECT_EQ(r.which == 2 ? 1u : 0u, g_args.n_args) << r.line;
    EXPECT_EQ(r.arg, g_args.args[0]) << r.line;
    free(out);
  }
}

}  // namespace
