// The hand-off between the host's message thread and its packet thread: both run freely while messages pour in,
// and every context ends either sent on by the node or freed as congestion, none twice and none lost.
#include <vector>

#include "sppplat_world.h"

namespace {

using sppplat_test::World;
using HandOff = World;

TEST_F(HandOff, EveryContextHandledOrCountedAsCongestion) {
  registered();
  ASSERT_EQ(0, hostos_spp_threads_start(1));
  constexpr uint32_t kMessages = 2000;
  uint64_t posted = 0;
  for (uint32_t m = 0; m < kMessages; m++) {
    const uint32_t n = m % 7 + 1;
    std::vector<spp_ctx *> ctxs;
    for (uint32_t i = 0; i < n; i++) {
      spp_ctx *c = hostos_spp_ctx_new(nullptr, 0, 0);
      ASSERT_NE(nullptr, c);
      c->punt_decode_key = 0x08000000;
      ctxs.push_back(c);
    }
    ASSERT_EQ(0, hostos_spp_post(6, ctxs.data(), n));
    posted += n;
  }
  hostos_spp_threads_stop();
  const uint64_t sent = hostos_spp_sink_count("socket/tx");
  const uint64_t congested = hostos_spp_counter("client/inject", "congestion drop");
  EXPECT_EQ(posted, sent + congested);
  EXPECT_EQ(congested, hostos_spp_ctxs_freed());
  EXPECT_EQ(sent, hostos_spp_counter("client/inject", "pkts injected into spp"));
  EXPECT_EQ(sent, hostos_spp_counter("client/inject", "NetIO->MGMT injected into spp"));
  EXPECT_EQ(posted, gen()->total_injects);
  EXPECT_EQ(0u, hostos_spp_vectors_live()) << "every vector freed once";
  EXPECT_EQ(SPP_VECTOR_EMPTY, hostos_spp_node("client/inject")->pending);
}

}  // namespace
