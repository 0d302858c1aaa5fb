// Two packet threads run the classify node at once: the once-per-process settings (mapper initialisation, IRB
// modes) are set once, every packet reaches exactly one next node, and the threads are joined before the host's
// records and contexts are freed.
#include "hostos/sim/sysdb/sysdb_ctl.h"
#include "sppplat_classify_world.h"

namespace sppplat_test {
namespace {

using TwoThreads = Classify;

TEST_F(TwoThreads, OnceFlagsAndEveryPacketHandledOnce) {
  const uint32_t two = 2;
  ASSERT_EQ(0, hostos_sysdb_ctl_item_set("/cfg/gl/early/hw-module/irb/l2_l3/mode", SYSDB_DATATYPE_UINT32, &two, 4));
  registered();
  seed(0x2000);
  // L2 snooping (packet type 17) reads the IRB modes; ARP and IFIB packets look up the port.
  j2_frame snoop = trapped(16), arp = trapped(15, 5, 0x0806), ifib = trapped(27);
  for (j2_frame *f : {&snoop, &arp, &ifib}) f->after.insert(f->after.begin(), 9, 0);
  const std::vector<uint8_t> frames[] = {snoop.build(), arp.build(), ifib.build()};
  ASSERT_EQ(0, hostos_spp_threads_start(2));
  constexpr uint32_t kFrames = 40, kPerFrame = 30;
  for (uint32_t i = 0; i < kFrames; i++) {
    std::vector<spp_ctx *> ctxs;
    for (uint32_t k = 0; k < kPerFrame; k++) {
      const auto &b = frames[k % 3];
      ctxs.push_back(hostos_spp_ctx_new(b.data(), uint32_t(b.size()), 64));
    }
    ASSERT_EQ(0, hostos_spp_frame_in(i % 2, kClassify, ctxs.data(), kPerFrame));
  }
  hostos_spp_threads_stop();
  size_t got = 0;
  for (const char *n : kNexts) got += hostos_spp_sink_count(n);
  EXPECT_EQ(size_t{kFrames} * kPerFrame, got);
  EXPECT_EQ(hostos_spp_sink_count("copp_sampler"), size_t{kFrames} * kPerFrame / 3);
  EXPECT_EQ(0u, hostos_spp_sink_count("drop"));
  EXPECT_EQ(1u, hostos_portmapper_ctl_calls(HOSTOS_PORTMAPPER_OP_INIT_MAPPER));
  EXPECT_EQ(2, *static_cast<int *>(hostos_spp_sym("ing_bvi_op_mode")));
  // Counters are plain (unlocked) increments: under contention a count may be lost, never invented.
  EXPECT_LE(counter(34 + 5), uint64_t{kFrames} * kPerFrame / 3);
  EXPECT_GT(counter(34 + 5), 0u);
}

}  // namespace
}  // namespace sppplat_test
