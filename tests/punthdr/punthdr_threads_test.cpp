// Two packet threads parse their first packets at once: the one-time caches fill once and both threads see them.
#include "punthdr_world.h"

#include <thread>

namespace punthdr_test {
namespace {

class FirstParse : public PuntWorld {};

TEST_F(FirstParse, TwoThreadsFillTheCachesOnce) {
  punthdr::reset_state();
  j2_frame f;
  f.after = {0x00, 0x00, 0x12, 0x34, 0x56, 0x78, 0, 0, 0};
  const auto e = eth_ipv4();
  f.after.insert(f.after.end(), e.begin(), e.end());
  const auto frame = f.build();
  ctx_box a(frame), b(frame);
  dnx_fwd_punt_info ra{}, rb{};
  int rca = 0, rcb = 0;
  {
    std::thread ta([&] {
      for (int i = 0; i < 200; i++) rca |= dnx_fwd_parse_punt_bcm_system_header_iov(a.ctx, &ra, nullptr);
    });
    std::thread tb([&] {
      for (int i = 0; i < 200; i++) rcb |= dnx_fwd_parse_punt_bcm_system_header_iov(b.ctx, &rb, nullptr);
    });
    ta.join();
    tb.join();
  }  // both joined before their contexts go
  EXPECT_EQ(0, rca);
  EXPECT_EQ(0, rcb);
  EXPECT_EQ(34, ra.hdr_len);
  EXPECT_EQ(0, memcmp(&ra, &rb, sizeof ra));
  EXPECT_EQ(1, G_dnx_fwd_info.native_mode);
  EXPECT_EQ(1, dnx_fwd_is_terminator_inlif(kTermMax));
}

}  // namespace
}  // namespace punthdr_test
