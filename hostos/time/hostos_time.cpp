/*
 * Answers time readings from the shared clock, keeps a 1588 time of day that can be set or
 * stopped, and formats addresses, checksums and table ids. The clock readings and the network
 * helpers keep no state. The time-of-day calls and their test controls share one mutex-guarded
 * record: each takes the lock, lets the record follow the current run directory, and only then
 * reads or changes it. That order matters, because a changed directory wipes the record and would
 * otherwise wipe what the call had just stored.
 */
#include "hostos/time/hostos_time.h"

#include <arpa/inet.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <mutex>
#include <new>
#include <string>

#include "hostos/clock/clock.h"
#include "hostos/common/c_entry.h"
#include "hostos/common/ctl_kit.h"
#include "hostos/rundir/rundir.h"
#include "hostos/time/time_ctl.h"

namespace {

constexpr uint64_t kNs = 1000000000ull;
constexpr uint32_t kNtpEpochOffset = 2208988800u;  // 1900-01-01 to 1970-01-01

enum class Tod { kWall, kSet, kStopped };

struct Ptp {
  std::mutex mu;
  std::string root;
  bool started = false;
  Tod mode = Tod::kWall;
  uint64_t set_ns = 0;   // time of day given by the test
  uint64_t set_mono = 0;  // monotonic time when it was given
  hostos::ctl::control ctl{HOSTOS_TIME_OP_COUNT};

  // Caller holds mu. A new run directory is a new test. Only a change allocates (the new root is copied before
  // anything is cleared).
  void follow_root() {
    // Cleared first, so that an ENOMEM left by an earlier call is not taken for this one's.
    errno = 0;
    const char *now = hostos_root();
    if (!now && errno == ENOMEM) throw std::bad_alloc();  // not "no run directory"
    if (root == (now ? now : "")) return;
    std::string r = now ? now : "";
    root.swap(r);
    clear();
  }
  // Leaves root alone, so the next call does not see a directory change.
  void clear() {
    started = false;
    mode = Tod::kWall;
    set_ns = set_mono = 0;
    ctl.reset();
  }
};

Ptp &ptp() {
  static Ptp p;
  return p;
}

}  // namespace

extern "C" {

// The time-of-day calls run through hostos::c_entry: out of memory (only when the run directory changed) ENOMEM,
// nothing changed.

uint64_t fts_get_stamp_fast(void) { return hostos_clock_mono_ns(); }

int ptimer_gettime(struct timespec *ts) {
  if (!ts) return EINVAL;
  hostos_clock_mono_ts(ts);
  return 0;
}

int nano_clock_gettime(struct timespec *ts) {
  if (!ts) return EINVAL;
  hostos_clock_wall_ts(ts);
  return 0;
}

int kos_time_timespec_to_ntp_ts(const struct timespec *ts, uint32_t out[2]) {
  if (!ts || !out || ts->tv_nsec < 0 || ts->tv_nsec >= (long)kNs) return EINVAL;
  out[0] = (uint32_t)((uint64_t)ts->tv_sec + kNtpEpochOffset);
  // 2^32 / 10^9 reduces to 2^23 / 5^9, and 5^9 is 1953125. Half a second, 500000000, gives 256 x
  // 2^23 = 0x80000000. The largest input still fits 32 bits.
  out[1] = (uint32_t)(((uint64_t)ts->tv_nsec << 23) / 1953125u);
  return 0;
}

int spio_pd_hal_ptp_1588_tod_init(void) {
  return hostos::c_entry([&]() -> int {
    Ptp &p = ptp();
    std::lock_guard<std::mutex> lock(p.mu);
    p.follow_root();
    if (auto e = p.ctl.enter(HOSTOS_TIME_OP_PTP_INIT)) return *e;
    // The mode is left as it is, so a time set before the start is what the first read sees.
    p.started = true;
    return 0;
  });
}

int spio_pd_hal_ptp_get_1558_tod(uint32_t *sec, uint32_t *nsec) {
  if (!sec || !nsec) return EINVAL;
  return hostos::c_entry([&]() -> int {
    Ptp &p = ptp();
    std::lock_guard<std::mutex> lock(p.mu);
    p.follow_root();
    if (auto e = p.ctl.enter(HOSTOS_TIME_OP_PTP_READ)) return *e;
    // Stays 0 when the unit is not started or is stopped.
    uint64_t now = 0;
    if (p.started && p.mode == Tod::kWall) now = hostos_clock_wall_ns();
    // Set to 10 s when the monotonic clock showed 5 s, it reads 12 s once that clock shows 7 s.
    if (p.started && p.mode == Tod::kSet) now = p.set_ns + (hostos_clock_mono_ns() - p.set_mono);
    *sec = (uint32_t)(now / kNs);
    *nsec = (uint32_t)(now % kNs);
    return 0;
  });
}

int hostos_ptp_set_tod(uint32_t sec, uint32_t nsec) {
  if (nsec >= kNs) return EINVAL;
  return hostos::c_entry([&]() -> int {
    Ptp &p = ptp();
    std::lock_guard<std::mutex> lock(p.mu);
    p.follow_root();
    p.mode = Tod::kSet;
    // Widened before multiplying; even the largest sec stays within 64 bits.
    p.set_ns = (uint64_t)sec * kNs + nsec;
    p.set_mono = hostos_clock_mono_ns();
    return 0;
  });
}

void hostos_ptp_stop_tod(void) {
  hostos::c_entry([&] {
    Ptp &p = ptp();
    std::lock_guard<std::mutex> lock(p.mu);
    p.follow_root();
    p.mode = Tod::kStopped;
  });
}

int hostos_time_ctl_fail(int op, uint64_t key, int err, int skip, int count) {
  if (key != HOSTOS_CTL_ANY) return EINVAL;  // no op of the unit has a key
  return hostos::c_entry([&]() -> int {
    Ptp &p = ptp();
    std::lock_guard<std::mutex> lock(p.mu);
    p.follow_root();
    return p.ctl.faults.arm(op, key, err, skip, count);
  });
}

uint64_t hostos_time_ctl_calls(int op) {
  return hostos::c_entry_or<uint64_t>(0, 0, [&]() -> uint64_t {
    Ptp &p = ptp();
    std::lock_guard<std::mutex> lock(p.mu);
    p.follow_root();
    return p.ctl.calls.calls(op);
  });
}

void hostos_time_ctl_reset(void) {
  hostos::c_entry([&] {
    Ptp &p = ptp();
    std::lock_guard<std::mutex> lock(p.mu);
    p.follow_root();
    p.clear();
  });
}

char *inet_ntoa_r(struct in_addr in, char *buf, socklen_t size) {
  if (!buf) {
    errno = EINVAL;
    return nullptr;
  }
  const uint8_t *b = reinterpret_cast<const uint8_t *>(&in.s_addr);
  // By hand: the trace decoders call this for every address they print.
  char tmp[INET_ADDRSTRLEN];
  size_t n = 0;
  for (int i = 0; i < 4; ++i) {
    const unsigned v = b[i];
    if (v >= 100) tmp[n++] = static_cast<char>('0' + v / 100);
    // Tests v, not the digit, so the inner zero of 105 is kept.
    if (v >= 10) tmp[n++] = static_cast<char>('0' + v / 10 % 10);
    tmp[n++] = static_cast<char>('0' + v % 10);
    tmp[n++] = i < 3 ? '.' : '\0';
  }
  n -= 1;  // the NUL
  if ((socklen_t)n >= size) {
    errno = ENOSPC;
    return nullptr;
  }
  memcpy(buf, tmp, (size_t)n + 1);
  return buf;
}

const char *kq_inet_ntop(int af, const void *src, char *dst, socklen_t size) {
  if (!src || !dst) {
    errno = EINVAL;
    return nullptr;
  }
  return inet_ntop(af, src, dst, size);
}

uint16_t infra_fast_ipcrc(const void *buf, size_t len) {
  if (!buf) return 0;
  const uint8_t *p = static_cast<const uint8_t *>(buf);
  uint64_t sum = 0;
  // Carries gather in the 64-bit sum and are folded back at the end: words FFFF and 0002 sum to
  // 0x10001, which folds to 0x0002.
  for (size_t i = 0; i + 1 < len; i += 2) sum += (uint32_t)p[i] << 8 | p[i + 1];
  if (len & 1) sum += (uint32_t)p[len - 1] << 8;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return (uint16_t)sum;
}

uint32_t rsi_c_vrf_id_dflt(void) { return RSI_VRF_ID_DEFAULT; }

// AF_INET6, kind 1, vsi 5 gives 0xE1100005. Any other family is encoded as IPv4, and vsi bits
// above the low 20 are dropped, so 0x100005 shares the id of 5.
uint32_t rsi_c_tbl_id_encode2(uint32_t family, uint32_t kind, uint32_t vsi) {
  return RSI_TBL_ID_BASE | (kind & 0xFu) << 24 | (family == AF_INET6 ? 1u : 0u) << 20 | (vsi & 0xFFFFFu);
}

}  // extern "C"

HOSTOS_CTL_REGISTER(time, hostos_time_ctl_reset)
