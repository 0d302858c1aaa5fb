// Software MAC learning end to end: frames sent on one end of a veth pair reach the OLP interface, the reader thread,
// the pipe, the processing thread, the Jericho2 parser and the learn handler over a lookup table of 100,000 ACs,
// until the core has heard of every record. Its peer, on the same interface: a thread that waits for the socket
// and receives as the reader does (recvmmsg of up to 6,000 frames), and only counts. Both are timed by the wall
// clock from the first frame sent to the last one counted, so the figure is frames per second through each.
// The program runs in a network namespace of its own (entered before any thread exists).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "hostos/l2fib/l2fib.h"
#include "hostos/platform/platform_ctl.h"
#include "hostos/settings/settings_ctl.h"
#include "hostos/sim/l2fib/l2fib_ctl.h"
#include "hostos/sim/syspro/syspro_ctl.h"
#include "l2fib/l2fib_ctx.h"
#include "olp_bits.h"
#include "tests/support/netns.h"

namespace {

namespace l2 = hostos::l2fib;
using clock_type = std::chrono::steady_clock;

constexpr const char *kOlpIf = "olpb0";
constexpr const char *kPeerIf = "olpb1";
constexpr uint8_t kOlpSrc[6] = {0x02, 0x00, 0x00, 0x00, 0x0A, 0x01};
constexpr uint32_t kAcs = 100000;
// Frames a timed burst: well inside the receive buffer the kernel grants, so nothing is dropped on the way.
constexpr uint32_t kBurst = 2048;
constexpr uint32_t kDistinctFrames = 512;
constexpr uint32_t kRecordBytes = 23;
constexpr uint32_t kNativeBytes = 7;
constexpr unsigned kSlotBytes = 230;
constexpr unsigned kBatchFrames = 6000;
constexpr int kRcvBuf = 201326592;
constexpr auto kGiveUp = std::chrono::seconds(10);

bool g_netns = false;
std::string g_netns_why;

// The destination an AC of the table is learnt by (19 bits, spread over the table's keys).
uint32_t ac_key(uint32_t i) { return 0x100 + i * 5; }

// Frames of `records` learns each, for ACs picked at random from the whole table.
std::vector<std::vector<uint8_t>> make_frames(uint32_t olp_offset, uint32_t records) {
  std::vector<std::vector<uint8_t>> out;
  uint64_t x = 0x9E3779B97F4A7C15ull;
  uint64_t mac = 0x02AA00000000ull;
  const uint32_t header = olp_offset + kNativeBytes;
  for (uint32_t f = 0; f < kDistinctFrames; ++f) {
    std::vector<uint8_t> frame(header + 2 + records * kRecordBytes, 0);
    std::memcpy(frame.data() + 6, kOlpSrc, sizeof kOlpSrc);
    frame[header] = 0xAB;
    for (uint32_t r = 0; r < records; ++r) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      const uint32_t ac = static_cast<uint32_t>(x % kAcs);
      olp_bench::put_jer2_ac_learn(frame.data() + header + 2 + r * kRecordBytes, ac_key(ac), 0x100 + (ac & 0xFFF),
                                   mac++);
    }
    out.push_back(std::move(frame));
  }
  return out;
}

// The far end of the pair: what is written there arrives on the OLP interface.
class peer_end {
 public:
  bool open() {
    fd_ = socket(AF_PACKET, SOCK_RAW, 0);
    to_.sll_family = AF_PACKET;
    to_.sll_ifindex = static_cast<int>(if_nametoindex(kPeerIf));
    to_.sll_halen = 6;
    return fd_ >= 0 && to_.sll_ifindex > 0;
  }
  // Sends n frames, going round `frames` from *next; false when the kernel took fewer.
  bool send(const std::vector<std::vector<uint8_t>> &frames, uint32_t n, size_t *next) {
    constexpr uint32_t kPerCall = 64;
    mmsghdr msgs[kPerCall];
    iovec iovs[kPerCall];
    while (n > 0) {
      const uint32_t k = n < kPerCall ? n : kPerCall;
      for (uint32_t i = 0; i < k; ++i) {
        const auto &f = frames[(*next)++ % frames.size()];
        iovs[i] = {const_cast<uint8_t *>(f.data()), f.size()};
        msgs[i] = {};
        msgs[i].msg_hdr.msg_name = &to_;
        msgs[i].msg_hdr.msg_namelen = sizeof to_;
        msgs[i].msg_hdr.msg_iov = &iovs[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
      }
      if (sendmmsg(fd_, msgs, k, 0) != static_cast<int>(k)) return false;
      n -= k;
    }
    return true;
  }
  ~peer_end() {
    if (fd_ >= 0) close(fd_);
  }

 private:
  int fd_ = -1;
  sockaddr_ll to_{};
};

// Polls `count` until it reaches `want`; false after kGiveUp (frames lost on the way).
template <class Count>
bool wait_count(Count count, uint64_t want) {
  const auto deadline = clock_type::now() + kGiveUp;
  while (static_cast<uint64_t>(count()) < want) {
    if (clock_type::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(20));
  }
  return true;
}

// ---- the peer: receive and count ----

class bare_loop {
 public:
  bool start() {
    fd_ = socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL));
    if (fd_ < 0) return false;
    int size = kRcvBuf;
    (void)setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_ll addr{};
    addr.sll_family = AF_PACKET;
    addr.sll_protocol = htons(ETH_P_ALL);
    addr.sll_ifindex = static_cast<int>(if_nametoindex(kOlpIf));
    if (bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) return false;
    thread_ = std::thread([this] { run(); });
    return true;
  }
  uint64_t frames() const { return frames_.load(std::memory_order_acquire); }
  ~bare_loop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }

 private:
  void run() {
    std::vector<uint8_t> buf(static_cast<size_t>(kBatchFrames) * kSlotBytes);
    std::vector<mmsghdr> msgs(kBatchFrames);
    std::vector<iovec> iovs(kBatchFrames);
    pollfd p{fd_, POLLIN, 0};
    while (!stop_.load(std::memory_order_relaxed)) {
      if (poll(&p, 1, 20) <= 0) continue;
      for (unsigned i = 0; i < kBatchFrames; ++i) {
        iovs[i] = {buf.data() + static_cast<size_t>(i) * kSlotBytes, kSlotBytes};
        msgs[i] = {};
        msgs[i].msg_hdr.msg_iov = &iovs[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
      }
      const int n = recvmmsg(fd_, msgs.data(), kBatchFrames, MSG_DONTWAIT, nullptr);
      // The new interfaces' own traffic (neighbour discovery) is not counted.
      uint64_t ours = 0;
      for (int i = 0; i < n; ++i)
        ours += msgs[i].msg_len >= 12 && std::memcmp(static_cast<uint8_t *>(iovs[i].iov_base) + 6, kOlpSrc, 6) == 0 ? 1 : 0;
      if (ours > 0) frames_.fetch_add(ours, std::memory_order_release);
    }
  }

  int fd_ = -1;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> frames_{0};
};

// ---- the pipeline: the L2 libraries as the core loads them ----

template <class F>
F sym(const char *name) {
  return reinterpret_cast<F>(l2::driver_symbol(name));
}

class pipeline {
 public:
  // Once per program: the libraries, both threads, the full table, and the reader's socket taking frames.
  bool ensure(std::string *why) {
    if (state_ != 0) return state_ == 1;
    state_ = start(why) ? 1 : -1;
    if (state_ == -1) why_ = *why;
    return state_ == 1;
  }
  bool running() const { return state_ == 1; }
  const std::string &why() const { return why_; }
  uint32_t olp_offset() const { return offset_; }
  // Ends both threads before the process takes the libraries apart.
  void stop() {
    if (state_ != 1) return;
    sym<void (*)(uint32_t)>("dnx_l2fib_hal_vpls_mac_learn_cleanup")(32);
    l2::driver_stop();
    state_ = 0;
  }

 private:
  bool start(std::string *why) {
    // The per-second limit is a policy, not a cost: out of the way, so the path's own rate is what is measured.
    if (hostos_platform_set("gen2", "1") != 0 || hostos_platform_set("olp_intf", kOlpIf) != 0 ||
        hostos_settings_set("tarvo.eqo.kq.platform.olp_src_mac", "02:00:00:00:0a:01") != 0 ||
        hostos_settings_set("tarvo.eqo.kq.platform.olp_max_frames_per_sec", "1000000000") != 0 ||
        hostos_syspro_set("scale_l2vpn_cap_get_max_ac_system", 2 * kAcs) != 0) {
      *why = "stand-in settings refused";
      return false;
    }
    is_npu_j2_family = 1;
    is_npu_native_mode = 1;
    l2::init_results inits;
    if (l2::driver_start(L2FIB_LIB_DIR, &inits, why) != 0) return false;
    if (inits.vpls != 0) {
      *why = "bridging init failed";
      return false;
    }
    // The reader makes the table before it opens its socket.
    if (!wait_count([] { return l2::mac_distr_throttle() != nullptr ? 1 : 0; }, 1)) {
      *why = "the reader made no table";
      return false;
    }
    offset_ = sym<uint32_t (*)()>("dnx_l2fib_mac_learn_olp_header_offset")();
    fill_table();
    if (learnt_ != kAcs) {
      *why = "the table took " + std::to_string(learnt_) + " ACs";
      return false;
    }
    return reader_takes_frames(why);
  }

  void fill_table() {
    using insert_fn = void (*)(l2fib::dnx_l2fib_ac_ctx_type *, l2fib::dnx_l2fib_bport_ctx_type *, uint32_t);
    const auto insert = sym<insert_fn>("dnx_l2fib_mac_learn_insert_entry");
    acs_.assign(kAcs, l2fib::dnx_l2fib_ac_ctx_type{});
    bps_.assign(kAcs, l2fib::dnx_l2fib_bport_ctx_type{});
    for (uint32_t i = 0; i < kAcs; ++i) {
      acs_[i].state = 2;  // bound: learns are sent
      acs_[i].glif = 0x100 + i;
      acs_[i].bridge = &bridge_;
      bps_[i].lif = ac_key(i);
      bps_[i].xid = 0x1000 + i;
      insert(&acs_[i], &bps_[i], 1);
      learnt_ += acs_[i].learn_flag == 1 ? 1 : 0;
    }
  }

  // The socket is bound some time after the table exists: learns are sent until one arrives.
  bool reader_takes_frames(std::string *why) {
    peer_end peer;
    if (!peer.open()) {
      *why = "no peer socket";
      return false;
    }
    const auto frames = make_frames(offset_, 1);
    size_t next = 0;
    const auto deadline = clock_type::now() + kGiveUp;
    while (l2::hw_event_count() == 0) {
      if (clock_type::now() > deadline || !peer.send(frames, 1, &next)) {
        *why = "no learn reached the core";
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    (void)l2::take_hw_events();
    return true;
  }

  int state_ = 0;  // 0 not started, 1 running, -1 failed
  std::string why_;
  uint32_t offset_ = 0;
  uint32_t learnt_ = 0;
  l2fib::dnx_l2fib_brg_ctx_type bridge_{};
  std::vector<l2fib::dnx_l2fib_ac_ctx_type> acs_;
  std::vector<l2fib::dnx_l2fib_bport_ctx_type> bps_;
};

pipeline g_pipeline;

// Times bursts of kBurst frames from the first sent until `counted` reaches what they carry.
template <class Counted>
void time_bursts(benchmark::State &state, const std::vector<std::vector<uint8_t>> &frames, uint64_t per_frame,
                 Counted counted, void (*after_burst)()) {
  peer_end peer;
  if (!peer.open()) return state.SkipWithError("no peer socket");
  size_t next = 0;
  for (auto _ : state) {
    const uint64_t want = counted() + kBurst * per_frame;
    const auto t0 = clock_type::now();
    if (!peer.send(frames, kBurst, &next)) return state.SkipWithError("the peer end refused a frame");
    if (!wait_count(counted, want)) return state.SkipWithError("frames lost on the way");
    state.SetIterationTime(std::chrono::duration<double>(clock_type::now() - t0).count());
    if (after_burst != nullptr) after_burst();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBurst);
}

// The peer: the same frames, received and counted. Registered first: it must run before the pipeline's socket
// exists, which would take a copy of every frame too.
void BM_BareRecvmmsg(benchmark::State &state) {
  if (!g_netns) return state.SkipWithError(("no network namespace: " + g_netns_why).c_str());
  if (g_pipeline.running()) return state.SkipWithError("the pipeline's socket is open on the interface");
  bare_loop bare;
  if (!bare.start()) return state.SkipWithError("no receiving socket");
  // The offset the pipeline will use: any frame will do for a loop that only counts.
  const auto frames = make_frames(33, static_cast<uint32_t>(state.range(0)));
  time_bursts(state, frames, 1, [&bare] { return bare.frames(); }, nullptr);
}
BENCHMARK(BM_BareRecvmmsg)->ArgName("records")->Arg(1)->Arg(8)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_Pipeline(benchmark::State &state) {
  if (!g_netns) return state.SkipWithError(("no network namespace: " + g_netns_why).c_str());
  std::string why;
  if (!g_pipeline.ensure(&why)) return state.SkipWithError(("pipeline: " + g_pipeline.why()).c_str());
  const auto records = static_cast<uint32_t>(state.range(0));
  const auto frames = make_frames(g_pipeline.olp_offset(), records);
  // Every record is a learn of a bound AC: the core hears of each.
  time_bursts(state, frames, records, [] { return static_cast<uint64_t>(l2::hw_event_count()); },
              [] { (void)l2::take_hw_events(); });
}
BENCHMARK(BM_Pipeline)->ArgName("records")->Arg(1)->Arg(8)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Resident memory of the process, in MB.
double rss_mb() {
  long pages = 0, resident = 0;
  if (FILE *f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1e6;
}

uint64_t heap_batches() {
  auto *mu = sym<pthread_mutex_t *>("dnx_l2fib_mutex_for_not_processed_counter");
  pthread_mutex_lock(mu);
  const uint64_t n = *sym<uint64_t *>("queued_olp_count");
  pthread_mutex_unlock(mu);
  return n;
}

// A sustained burst while the processing thread is held (as a stalled core would hold it): the ring fills, then
// heap batches pile up until the reader waits at its limit, and the kernel drops what the socket cannot hold. Then
// the thread goes on and everything pending drains. Counters: the peak of pending heap batches (the limit is 1,280,
// one more may be in flight), the growth of resident memory over the burst, and the share of the frames learnt. A
// batch holds what one socket event read (up to 6,000 frames), so the limit bounds memory at about 1,280 x 1.4 MB.
void BM_PipelineSustained(benchmark::State &state) {
  if (!g_netns) return state.SkipWithError(("no network namespace: " + g_netns_why).c_str());
  std::string why;
  if (!g_pipeline.ensure(&why)) return state.SkipWithError(("pipeline: " + g_pipeline.why()).c_str());
  constexpr uint64_t kMaxFrames = 300000, kLimit = 1280;
  constexpr uint32_t kChunk = 64;
  const auto frames = make_frames(g_pipeline.olp_offset(), 1);
  peer_end peer;
  if (!peer.open()) return state.SkipWithError("no peer socket");
  // The learn handler takes the table's lock: holding it holds the processing thread inside its batch.
  auto *table_mu = sym<pthread_mutex_t *>("port_lkup_tbl_mutex");
  uint64_t peak = 0, sent = 0, learnt = 0;
  double rss_peak = 0, rss_start = 0;
  for (auto _ : state) {
    rss_start = rss_peak = rss_mb();
    const auto t0 = clock_type::now();
    size_t next = 0;
    pthread_mutex_lock(table_mu);
    for (; sent < kMaxFrames && peak <= kLimit; sent += kChunk) {
      (void)peer.send(frames, kChunk, &next);
      peak = std::max(peak, heap_batches());
      if (sent % 4096 == 0) rss_peak = std::max(rss_peak, rss_mb());
    }
    // The reader waits now; more frames only fill the socket until the kernel drops them.
    for (int i = 0; i < 64; ++i, sent += kChunk) (void)peer.send(frames, kChunk, &next);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    peak = std::max(peak, heap_batches());
    rss_peak = std::max(rss_peak, rss_mb());
    pthread_mutex_unlock(table_mu);
    // Drained: nothing pending and no event for 100 ms. The core's events are taken as they come, so that the
    // memory measured is the pipeline's own.
    for (auto still = clock_type::now(); clock_type::now() - still < std::chrono::milliseconds(100);) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      const size_t taken = l2::take_hw_events().size();
      learnt += taken;
      if (taken != 0 || heap_batches() != 0) still = clock_type::now();
    }
    state.SetIterationTime(std::chrono::duration<double>(clock_type::now() - t0).count());
  }
  state.counters["peak_heap_batches"] = static_cast<double>(peak);
  state.counters["rss_growth_MB"] = rss_peak - rss_start;
  state.counters["learnt_pct"] = sent != 0 ? 100.0 * static_cast<double>(learnt) / static_cast<double>(sent) : 0;
}
BENCHMARK(BM_PipelineSustained)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  g_netns = lctest::enter_network_namespace(&g_netns_why) && lctest::make_veth_pair(kOlpIf, kPeerIf, &g_netns_why);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  g_pipeline.stop();
  benchmark::Shutdown();
  return 0;
}
