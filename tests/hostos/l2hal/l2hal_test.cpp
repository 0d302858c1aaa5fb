// The L2 hardware-abstraction recorder: a call's log holds the contexts as they stood, scripted results and outputs
// come back exactly where asked, and an installed effect changes the context as the real layer would.
#include <cstring>

#include <gtest/gtest.h>

#include "hostos/l2hal/l2hal.h"
#include "hostos/sim/l2fib/l2fib_ctl.h"
#include "hostos/sim/l2hal/l2hal_ctl.h"
#include "tests/support/hostos_test.h"

namespace {

namespace hal = hostos::l2hal;
using hostos::l2fib::builder;

class L2halRecorder : public lctest::HostosTest {
 protected:
  uint8_t *pd_of(uint32_t type, uint32_t id) {
    void *o = builder::object(type, id);
    uint8_t *pd = nullptr;
    EXPECT_EQ(0u, l2fib_access_field(type, o, 0, &pd));
    return pd;
  }
};

TEST_F(L2halRecorder, LogHoldsTheContextAsItWasAtTheCall) {
  uint8_t *brg = pd_of(11, 1);
  brg[20] = 0x2a;  // the bridge id's low byte
  void *obj = reinterpret_cast<void *>(0x77);
  EXPECT_EQ(0u, dnx_l2fib_hal_vpls_brg_create(brg, obj));
  brg[20] = 0x2b;  // changed after the call: the log keeps what the layer saw
  const auto calls = hal::calls("dnx_l2fib_hal_vpls_brg_create");
  ASSERT_EQ(1u, calls.size());
  ASSERT_EQ(2u, calls[0].args.size());
  EXPECT_EQ(brg, calls[0].args[0].block);
  ASSERT_EQ(1024u, calls[0].args[0].snapshot.size());
  EXPECT_EQ(0x2a, calls[0].args[0].snapshot[20]);
  EXPECT_EQ(0x77u, calls[0].args[1].value);
  // A pointer inside the block snapshots the whole block it lies in.
  EXPECT_EQ(0u, dnx_l2fib_hal_vpls_brg_delete(brg + 100));
  EXPECT_EQ(brg, hal::calls("dnx_l2fib_hal_vpls_brg_delete").at(0).args[0].block);
  // A record of a given size.
  void *handles[5] = {reinterpret_cast<void *>(0x1000), nullptr, nullptr, nullptr, reinterpret_cast<void *>(0x5000)};
  EXPECT_EQ(0u, dnx_l2fib_hal_vpls_debug_init(handles));
  const auto dbg = hal::calls("dnx_l2fib_hal_vpls_debug_init");
  ASSERT_EQ(40u, dbg.at(0).args[0].snapshot.size());
  EXPECT_EQ(0, std::memcmp(handles, dbg[0].args[0].snapshot.data(), 40));
}

TEST_F(L2halRecorder, ScriptedResultsComeBackWhereAsked) {
  uint8_t *a = pd_of(11, 1);
  uint8_t *b = pd_of(11, 2);
  hal::script("dnx_l2fib_hal_vpls_brg_modify", 5);
  hal::script_nth("dnx_l2fib_hal_vpls_brg_modify", 2, 6);
  hal::script_key("dnx_l2fib_hal_vpls_brg_modify", b, 7);
  EXPECT_EQ(5u, dnx_l2fib_hal_vpls_brg_modify(a, nullptr));
  EXPECT_EQ(6u, dnx_l2fib_hal_vpls_brg_modify(a, nullptr));  // the second call
  EXPECT_EQ(7u, dnx_l2fib_hal_vpls_brg_modify(b, nullptr));  // the key wins over the default
  EXPECT_EQ(5u, dnx_l2fib_hal_vpls_brg_modify(a, nullptr));
  EXPECT_EQ(0u, dnx_l2fib_hal_vpls_brg_create(a, nullptr));  // another call keeps its own default

  // Answers by default: an XID belongs to this card, a type is supported.
  EXPECT_EQ(1u, dnx_l2fib_hal_is_xid_valid(0x1234));
  EXPECT_EQ(1u, dnx_l2fib_hal_object_type_supported(33));
  hal::script_nth("dnx_l2fib_hal_is_xid_valid", 2, 0);
  EXPECT_EQ(0u, dnx_l2fib_hal_is_xid_valid(0x1234));
  EXPECT_EQ(1u, dnx_l2fib_hal_is_xid_valid(0x1234));

  uint8_t *pw = pd_of(3, 1);
  uint8_t flag = 0;
  EXPECT_EQ(0u, dnx_l2fib_is_hal_atom_pw_modify_required(3, 1, nullptr, pw, &flag));
  EXPECT_EQ(0, flag);  // nothing scripted: untouched
  hal::script_output("dnx_l2fib_is_hal_atom_pw_modify_required", 1);
  EXPECT_EQ(0u, dnx_l2fib_is_hal_atom_pw_modify_required(3, 1, nullptr, pw, &flag));
  EXPECT_EQ(1, flag);
}

TEST_F(L2halRecorder, EffectChangesTheContextAsTheLayerWould) {
  uint8_t *ac = pd_of(2, 1);
  hal::effect("dnx_l2fib_hal_vpls_ac_create", [](const std::vector<uint64_t> &args) {
    auto *flags = reinterpret_cast<uint32_t *>(static_cast<uintptr_t>(args[0]) + 92);
    *flags |= 1u << 24;
  });
  EXPECT_EQ(0u, dnx_l2fib_hal_vpls_ac_create(ac));
  uint32_t flags = 0;
  std::memcpy(&flags, ac + 92, 4);
  EXPECT_EQ(1u << 24, flags);
  // The snapshot is taken before the effect.
  EXPECT_EQ(0, hal::calls("dnx_l2fib_hal_vpls_ac_create").at(0).args[0].snapshot[95]);
  hostos_l2hal_ctl_reset();
  EXPECT_TRUE(hal::log().empty());
  EXPECT_EQ(0u, dnx_l2fib_hal_vpls_ac_create(ac));
  std::memcpy(&flags, ac + 92, 4);
  EXPECT_EQ(1u << 24, flags);  // no effect after the reset: the bit stays as the first call left it
}

}  // namespace
