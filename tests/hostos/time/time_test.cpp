#include <arpa/inet.h>
#include <errno.h>

#include <cstring>
#include <random>
#include <string>

#include "hostos/clock/clock.h"
#include "hostos/time/hostos_time.h"
#include "hostos/time/time_ctl.h"
#include "hostos_test.h"

namespace {

class TimeTest : public lctest::HostosTest {};

constexpr uint64_t kNs = 1000000000ull;

TEST_F(TimeTest, StampsFollowTheVirtualMonotonicClock) {
  uint64_t s0 = fts_get_stamp_fast();
  struct timespec p0, p1;
  ASSERT_EQ(ptimer_gettime(&p0), 0);
  hostos_clock_advance_ms(1200 * 1000);
  // 1,200,000 ms is 1.2e12 ns, which does not fit in 32 bits; kNs is unsigned long long, so the
  // product is worked out in 64. The equality holds only if the clock stands still between the two
  // reads.
  EXPECT_EQ(fts_get_stamp_fast() - s0, 1200 * kNs);
  ASSERT_EQ(ptimer_gettime(&p1), 0);
  EXPECT_EQ(p1.tv_sec - p0.tv_sec, 1200);
  EXPECT_EQ(p1.tv_nsec, p0.tv_nsec);
  // The stamp and the timer read one clock: the last-update arithmetic of their callers cancels out.
  EXPECT_EQ((uint64_t)p1.tv_sec * kNs + (uint64_t)p1.tv_nsec, fts_get_stamp_fast());
  EXPECT_EQ(ptimer_gettime(nullptr), EINVAL);
}

TEST_F(TimeTest, TimeOfDayReadsTheSettableWallClock) {
  hostos_clock_set_wall_ns(1700000000ull * kNs + 250);
  struct timespec ts;
  ASSERT_EQ(nano_clock_gettime(&ts), 0);
  EXPECT_EQ(ts.tv_sec, 1700000000);
  EXPECT_EQ(ts.tv_nsec, 250);
  hostos_clock_advance_ms(1500);
  ASSERT_EQ(nano_clock_gettime(&ts), 0);
  // The wall clock moves with the virtual clock: 1700000000 s and 250 ns plus 1.5 s is 1700000001
  // s and 500000250 ns.
  EXPECT_EQ(ts.tv_sec, 1700000001);
  EXPECT_EQ(ts.tv_nsec, 500000250);
  EXPECT_EQ(nano_clock_gettime(nullptr), EINVAL);
}

TEST(NtpTimestamp, KnownConversions) {
  struct {
    time_t sec;
    long nsec;
    uint32_t want_sec, want_frac;
  } cases[] = {
      {0, 0, 2208988800u, 0},
      {0, 500000000, 2208988800u, 0x80000000u},
      {0, 250000000, 2208988800u, 0x40000000u},
      {1, 999999999, 2208988801u, 0xFFFFFFFBu},  // floor(999999999 * 2^32 / 10^9)
      {0, 1, 2208988800u, 4u},
      {1700000000, 0, 3908988800u, 0},
      {2085978496, 0, 0u, 0},  // the NTP era rolls over in February 2036
  };
  for (const auto &c : cases) {
    struct timespec ts = {c.sec, c.nsec};
    // Starts at 1 so that an expected 0 proves the word was written.
    uint32_t out[2] = {1, 1};
    ASSERT_EQ(kos_time_timespec_to_ntp_ts(&ts, out), 0);
    EXPECT_EQ(out[0], c.want_sec) << c.sec;
    EXPECT_EQ(out[1], c.want_frac) << c.nsec;
  }
  uint32_t out[2] = {7, 7};
  // The two values lie just outside the valid nanosecond range of 0 to 999999999. Each refusal
  // must also leave the 7 in out untouched.
  struct timespec bad_neg = {1, -1}, bad_big = {1, 1000000000};
  EXPECT_EQ(kos_time_timespec_to_ntp_ts(nullptr, out), 22);
  EXPECT_EQ(kos_time_timespec_to_ntp_ts(&bad_neg, nullptr), 22);
  EXPECT_EQ(kos_time_timespec_to_ntp_ts(&bad_neg, out), 22);
  EXPECT_EQ(kos_time_timespec_to_ntp_ts(&bad_big, out), 22);
  EXPECT_EQ(out[0], 7u);
}

TEST_F(TimeTest, PtpTimeOfDayStartsSetsRunsAndStops) {
  uint32_t sec = 9, nsec = 9;
  ASSERT_EQ(spio_pd_hal_ptp_get_1558_tod(&sec, &nsec), 0);
  EXPECT_EQ(sec, 0u);  // not started: the unit reads zero
  EXPECT_EQ(nsec, 0u);

  // Start-up takes its first value from the wall clock, so the wall time has to be set before the
  // init call.
  hostos_clock_set_wall_ns(1600000000ull * kNs + 42);
  ASSERT_EQ(spio_pd_hal_ptp_1588_tod_init(), 0);
  ASSERT_EQ(spio_pd_hal_ptp_get_1558_tod(&sec, &nsec), 0);
  EXPECT_EQ(sec, 1600000000u);
  EXPECT_EQ(nsec, 42u);

  // The nanoseconds must carry: 999999000 + 500000000 is 1499999000, so 1000 s plus 1 s plus the
  // carried second reads 1002 s and 499999000 ns.
  ASSERT_EQ(hostos_ptp_set_tod(1000, 999999000), 0);
  hostos_clock_advance_ms(1500);
  ASSERT_EQ(spio_pd_hal_ptp_get_1558_tod(&sec, &nsec), 0);
  EXPECT_EQ(sec, 1002u);
  EXPECT_EQ(nsec, 499999000u);
  hostos_clock_set_wall_ns(5 * kNs);  // a wall-clock step does not move a set time of day
  ASSERT_EQ(spio_pd_hal_ptp_get_1558_tod(&sec, &nsec), 0);
  EXPECT_EQ(sec, 1002u);

  hostos_ptp_stop_tod();
  ASSERT_EQ(spio_pd_hal_ptp_get_1558_tod(&sec, &nsec), 0);
  EXPECT_EQ(sec + nsec, 0u);
  EXPECT_EQ(hostos_ptp_set_tod(1, 1000000000), EINVAL);
  EXPECT_EQ(spio_pd_hal_ptp_get_1558_tod(nullptr, &nsec), EINVAL);
}

TEST_F(TimeTest, PtpFailuresAreInjectable) {
  hostos_time_ctl_fail(HOSTOS_TIME_OP_PTP_INIT, HOSTOS_CTL_ANY, EIO, 0, HOSTOS_CTL_UNTIL_CLEARED);
  EXPECT_EQ(spio_pd_hal_ptp_1588_tod_init(), EIO);
  uint32_t sec = 9, nsec = 9;
  ASSERT_EQ(spio_pd_hal_ptp_get_1558_tod(&sec, &nsec), 0);
  EXPECT_EQ(sec + nsec, 0u);  // a failed start-up leaves the unit stopped
  // An error of 0 with a zero count removes the failure set above, and the next init succeeds.
  hostos_time_ctl_fail(HOSTOS_TIME_OP_PTP_INIT, HOSTOS_CTL_ANY, 0, 0, 0);
  EXPECT_EQ(spio_pd_hal_ptp_1588_tod_init(), 0);
  hostos_time_ctl_fail(HOSTOS_TIME_OP_PTP_READ, HOSTOS_CTL_ANY, EBUSY, 0, HOSTOS_CTL_UNTIL_CLEARED);
  // Reseeded because the earlier read wrote zeros; the 9 that survives shows a failed read leaves
  // the caller's seconds alone.
  sec = nsec = 9;
  EXPECT_EQ(spio_pd_hal_ptp_get_1558_tod(&sec, &nsec), EBUSY);
  EXPECT_EQ(sec, 9u);
  // Clears the read failure and also stops the unit that the successful init had started, hence
  // zeros instead of a running time.
  hostos_time_ctl_reset();
  ASSERT_EQ(spio_pd_hal_ptp_get_1558_tod(&sec, &nsec), 0);
  EXPECT_EQ(sec + nsec, 0u);  // reset = not started
}

TEST(InetNtoaR, MatchesTheSystemConversion) {
  const char *texts[] = {"0.0.0.0", "255.255.255.255", "192.0.2.1", "10.0.0.255", "127.0.0.1", "1.2.3.4"};
  for (const char *t : texts) {
    struct in_addr a;
    ASSERT_EQ(inet_pton(AF_INET, t, &a), 1);
    char buf[16];
    EXPECT_EQ(inet_ntoa_r(a, buf, sizeof buf), buf);
    EXPECT_STREQ(buf, t);
  }
  // The fixed seed gives the same 1000 addresses on each run, so a mismatch can be reproduced.
  // Byte order does not matter here, since both converters get the same in_addr.
  std::mt19937 rng(7);
  for (int i = 0; i < 1000; ++i) {
    struct in_addr a;
    a.s_addr = rng();
    char mine[16], sys[16];
    ASSERT_NE(inet_ntoa_r(a, mine, sizeof mine), nullptr);
    ASSERT_NE(inet_ntop(AF_INET, &a, sys, sizeof sys), nullptr);
    ASSERT_STREQ(mine, sys);
  }
}

// Each result lives in the buffer its caller passed, so the second conversion must not change the
// first string, as it would with the static buffer of plain inet_ntoa.
TEST(InetNtoaR, TwoResultsLiveAtOnceAndSmallBuffersAreRefused) {
  struct in_addr a, b;
  a.s_addr = htonl(0xC0000201);  // 192.0.2.1
  b.s_addr = htonl(0xC6336405);  // 198.51.100.5
  char ba[16], bb[16];
  const char *ra = inet_ntoa_r(a, ba, sizeof ba);
  const char *rb = inet_ntoa_r(b, bb, sizeof bb);
  EXPECT_STREQ(ra, "192.0.2.1");
  EXPECT_STREQ(rb, "198.51.100.5");

  struct in_addr c;
  c.s_addr = htonl(0x01020304);
  // The text needs 8 bytes with its NUL. Seven would hold the digits and dots but not the
  // terminator, and the call must then refuse without writing a partial string over "keep".
  char exact[8], tight[7] = "keep";
  EXPECT_EQ(inet_ntoa_r(c, exact, sizeof exact), exact);  // "1.2.3.4" and its NUL
  EXPECT_EQ(inet_ntoa_r(c, tight, sizeof tight), nullptr);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_STREQ(tight, "keep");
  EXPECT_EQ(inet_ntoa_r(c, nullptr, 16), nullptr);
}

// The families are passed as the plain numbers 2 and 10, which are AF_INET and AF_INET6 on Linux.
// The IPv6 address has two zero runs of equal length, 2001:db8:0:0:1:0:0:1, and only the first is
// shortened.
TEST(KqInetNtop, BothFamiliesAsTheCallersSizeThem) {
  uint8_t v4[4] = {203, 0, 113, 9};
  char t4[16];
  EXPECT_STREQ(kq_inet_ntop(2, v4, t4, 16), "203.0.113.9");
  struct in6_addr v6;
  ASSERT_EQ(inet_pton(AF_INET6, "2001:db8::1:0:0:1", &v6), 1);
  char t6[46];
  EXPECT_STREQ(kq_inet_ntop(10, &v6, t6, 46), "2001:db8::1:0:0:1");
  EXPECT_EQ(kq_inet_ntop(2, v4, t4, 4), nullptr);
  EXPECT_EQ(kq_inet_ntop(2, nullptr, t4, 16), nullptr);
  EXPECT_EQ(kq_inet_ntop(99, v4, t4, 16), nullptr);
}

TEST(InfraFastIpcrc, OnesComplementSumOfKnownBuffers) {
  // RFC 1071 section 3 example.
  const uint8_t rfc[] = {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
  // The big-endian words add up to 0x2ddf0, and folding the carry gives 0xddf0 + 2 = 0xddf2. The
  // function returns this sum without complementing it, so the header check below applies ~
  // itself.
  EXPECT_EQ(infra_fast_ipcrc(rfc, sizeof rfc), 0xddf2);
  // An IPv4 header whose checksum is 0xb861: the sum without it complements to it, with it sums to 0xffff.
  uint8_t hdr[] = {0x45, 0x00, 0x00, 0x73, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11,
                   0x00, 0x00, 0xc0, 0xa8, 0x00, 0x01, 0xc0, 0xa8, 0x00, 0xc7};
  EXPECT_EQ((uint16_t)~infra_fast_ipcrc(hdr, sizeof hdr), 0xb861);
  hdr[10] = 0xb8;
  hdr[11] = 0x61;
  EXPECT_EQ(infra_fast_ipcrc(hdr, sizeof hdr), 0xffff);
  // A last odd byte counts as the high half of a word padded with zero, 0x5600 here.
  const uint8_t odd[] = {0x12, 0x34, 0x56};
  EXPECT_EQ(infra_fast_ipcrc(odd, sizeof odd), 0x1234 + 0x5600);
  const uint8_t carry[] = {0xff, 0xff, 0xff, 0xff, 0x00, 0x02};
  EXPECT_EQ(infra_fast_ipcrc(carry, sizeof carry), 0x0002);  // 0x20000 folds to 0x0002
  EXPECT_EQ(infra_fast_ipcrc(rfc, 0), 0);
  EXPECT_EQ(infra_fast_ipcrc(nullptr, 8), 0);
}

TEST(Vrf, DefaultVrfId) { EXPECT_EQ(rsi_c_vrf_id_dflt(), 0x60000000u); }

}  // namespace
