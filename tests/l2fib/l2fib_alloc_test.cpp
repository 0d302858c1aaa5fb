// The show handlers when their record cannot be allocated: the show fails with 12 and hands the core nothing, and
// the process goes on (plain builds only: the program replaces calloc).
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "hostos/portmapper/portmapper.h"
#include "hostos/sim/l2fib/l2fib_ctl.h"
#include "l2fib/l2fib_ctx.h"
#include "l2fib/l2fib_types.h"
#include "tests/support/calloc_fail.h"
#include "tests/support/hostos_test.h"

namespace {

namespace l2 = hostos::l2fib;

class L2EngineAlloc : public lctest::HostosTest {
 protected:
  void SetUp() override {
    lctest::HostosTest::SetUp();
    std::string why;
    l2::init_results inits;
    ASSERT_EQ(0, l2::driver_start(L2FIB_LIB_DIR, &inits, &why)) << why;
  }
  void TearDown() override {
    l2::driver_stop();
    lctest::HostosTest::TearDown();
  }
};

TEST_F(L2EngineAlloc, AShowWithoutItsRecordAnswers12AndHandsNothing) {
  struct show {
    unsigned slot;
    uint32_t type;
    size_t size;
  };
  const show kShows[] = {{27, l2fib::OBJ_AC, 5240}, {30, l2fib::OBJ_ATOM, 544}, {28, l2fib::OBJ_BRIDGE, 232}};
  for (const auto &[slot, type, size] : kShows) {
    void *obj = l2::builder::object(type, slot);
    std::string bytes = "untouched";
    // The shows run on the core's thread: the failure is armed and read back there.
    l2::driver_run([] { calloc_fail_after(0); });
    EXPECT_EQ(12u, l2::driver_show(L2FIB_SVC_VPLS, slot, type, obj, 1, &bytes)) << slot;
    bool pending = true;
    l2::driver_run([&pending] {
      pending = calloc_fail_pending() != 0;
      calloc_fail_after(-1);
    });
    EXPECT_FALSE(pending) << slot;
    EXPECT_EQ("untouched", bytes) << slot;
    // The next show has its record again.
    EXPECT_EQ(0u, l2::driver_show(L2FIB_SVC_VPLS, slot, type, obj, 1, &bytes)) << slot;
    EXPECT_EQ(size, bytes.size());
  }
}

// A flood-list entry that cannot be had: 12, and the list as it was.
TEST_F(L2EngineAlloc, AFloodEntryWithoutMemoryAnswers12AndLeavesTheList) {
  using ole_fn = uint32_t (*)(l2fib::dnx_l2fib_brg_ctx_type *, l2fib::dnx_l2fib_bport_ctx_type *, uint32_t, uint32_t,
                              uint32_t, uint32_t, dpa_pm_ifh_rec, uint32_t);
  auto ole = reinterpret_cast<ole_fn>(l2::driver_symbol("dnx_l2fib_vpls_mcast_ole_handler"));
  ASSERT_NE(nullptr, ole);
  l2fib::dnx_l2fib_brg_ctx_type brg{};
  l2fib::dnx_l2fib_bport_ctx_type bp{};
  queue_init(&brg.flood, 100);
  dpa_pm_ifh_rec map{};
  ASSERT_EQ(0u, ole(&brg, &bp, l2fib::ACT_BIND, 0x100, 1, 0, map, 0));
  for (uint32_t kind : {1u, 2u}) {
    calloc_fail_after(0);
    EXPECT_EQ(12u, ole(&brg, &bp, l2fib::ACT_BIND, 0x200, kind, 0x77, map, 0)) << kind;
    EXPECT_FALSE(calloc_fail_pending()) << kind;
    calloc_fail_after(-1);
    ASSERT_EQ(1u, brg.flood.count) << kind;
    uint32_t ifh = 0;
    std::memcpy(&ifh, static_cast<const uint8_t *>(queue_get_next(&brg.flood, nullptr)) + 8, 4);
    EXPECT_EQ(0x100u, ifh) << kind;
  }
  std::free(queue_dequeue(&brg.flood));
}

// A flush message that cannot be had is dropped: nothing queued, the flush thread not woken.
TEST_F(L2EngineAlloc, AFlushMessageWithoutMemoryIsDropped) {
  using enqueue_fn = void (*)(uint32_t, uint32_t, uint32_t, uint32_t, const uint8_t *, uint32_t, uint32_t);
  auto enqueue = reinterpret_cast<enqueue_fn>(l2::driver_symbol("dnx_l2fib_enqueue_mac_msg_to_pi"));
  ASSERT_NE(nullptr, enqueue);
  l2::drain_flush_messages();
  const uint64_t wakes = hostos_l2fib_ctl_calls(HOSTOS_L2FIB_OP_WAKE_FLUSH);
  calloc_fail_after(0);
  enqueue(22, 1, 7, 0, nullptr, 19, 0);
  EXPECT_FALSE(calloc_fail_pending());
  calloc_fail_after(-1);
  EXPECT_TRUE(l2::drain_flush_messages().empty());
  EXPECT_EQ(wakes, hostos_l2fib_ctl_calls(HOSTOS_L2FIB_OP_WAKE_FLUSH));
  enqueue(22, 1, 7, 0, nullptr, 19, 0);
  EXPECT_EQ(1u, l2::drain_flush_messages().size());
}

}  // namespace
