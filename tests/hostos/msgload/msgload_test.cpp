// The message layer keeps serving well-behaved clients while others hold it: clients that ask for large answers
// and never read them, many connections with unfinished requests, and a server out of descriptors. Bounded in
// time and count; it asserts a fixed latency bound for the well-behaved clients (generous: a loaded two-core
// machine, the sanitizer build) and that the server's memory comes back to its baseline. The figures (requests per
// second, worst latency, memory before, during and after) are printed for the record; speed itself is measured
// by the benchmarks, not here.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "hostos/clock/clock.h"
#include "hostos/evm/evm.h"
#include "hostos/msg/msg.h"
#include "hostos/msg/msg_internal.h"
#include "hostos/rundir/rundir.h"
#include "tests/support/hostos_test.h"

namespace msgload_test {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char kChannel[] = "/dev/msgload";
constexpr uint32_t kEcho = 0x4001;
constexpr uint32_t kBig = 0x4002;
constexpr uint32_t kHold = 0x4003;  // never answered: what a client sends after it waits
constexpr size_t kDocumentedCapKb = 64 * 1024;  // what received requests may cost the server in all
constexpr size_t kBigReply = 256u * 1024u;
constexpr int kWaitMs = 20000;  // a call that takes this long has failed outright

// The load.
constexpr int kGoodClients = 4;
constexpr int kCallsPerClient = 1500;
constexpr int kSlowReaders = 8;
constexpr int kBigAsksPerSlowReader = 16;
constexpr int kHalfOpenSmall = 150;   // a few header bytes each
constexpr int kHalfOpenLarge = 40;    // 2 MiB of an announced 8 MiB frame each: more than the server keeps
constexpr size_t kLargePart = 2u * 1024u * 1024u;
constexpr rlim_t kServerFdLimit = 1024;

// The bounds asserted. A call of a well-behaved client never waits for another client: the worst one stays far
// below the seconds a blocking write to one slow reader used to cost everyone.
constexpr auto kLatencyBound = std::chrono::milliseconds(1500);
constexpr long kMemorySlackKb = 24 * 1024;  // bounded logs and allocator slack

// ---- the server, in a child process ----

volatile sig_atomic_t g_stop = 0, g_exhaust = 0, g_release = 0;

int echo_handler(event_msg_t *m, void *) {
  msg_reply(m->clinfo, 0, static_cast<uint8_t *>(m->data) + MSG_HDR_SIZE,
            m->len > MSG_HDR_SIZE ? std::min<size_t>(m->len - MSG_HDR_SIZE, 256) : 0);
  return 0;
}

int hold_handler(event_msg_t *, void *) { return 0; }

int big_handler(event_msg_t *m, void *) {
  static const std::vector<uint8_t> big(kBigReply, 0x5a);
  msg_reply(m->clinfo, 0, big.data(), big.size());
  return 0;
}

[[noreturn]] void serve() {
  hostos_clock_set_virtual(0);
  struct rlimit rl = {kServerFdLimit, kServerFdLimit};
  setrlimit(RLIMIT_NOFILE, &rl);
  signal(SIGTERM, [](int) { g_stop = 1; });
  signal(SIGUSR1, [](int) { g_exhaust = 1; });
  signal(SIGUSR2, [](int) { g_release = 1; });
  void *evm = hostos_evm_new(kChannel);
  if (evm == nullptr || event_message_attach(evm, kEcho, echo_handler, nullptr) != 0 ||
      event_message_attach(evm, kBig, big_handler, nullptr) != 0 ||
      event_message_attach(evm, kHold, hold_handler, nullptr) != 0)
    _exit(3);
  std::vector<int> fillers;
  while (!g_stop) {
    if (g_exhaust) {
      g_exhaust = 0;
      for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);
    }
    if (g_release) {
      g_release = 0;
      for (int fd : fillers) close(fd);
      fillers.clear();
    }
    // Idle: hand freed memory back, so what the process holds is what the layer holds.
    if (hostos_evm_run_one(evm, 50) == 0) malloc_trim(0);
  }
  _exit(0);
}

LC_CHILD(msgload_server) { serve(); }

struct Server {
  pid_t pid = -1;
  Server() {
    pid = fork();
    if (pid == 0) {
      // A fresh process of this program; under the address sanitizer without its quarantine and with freed memory
      // handed back soon, so that its size shows what the layer holds.
      std::string asan = getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "";
      asan += ":quarantine_size_mb=0:allocator_release_to_os_interval_ms=50";
      setenv("ASAN_OPTIONS", asan.c_str(), 1);
      char a0[] = "lc-child", a1[] = "--lc-child=msgload_server";
      char *argv[] = {a0, a1, nullptr};
      execv("/proc/self/exe", argv);
      _exit(127);
    }
  }
  ~Server() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      int st;
      waitpid(pid, &st, 0);
    }
  }
  long rss_kb() const {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
      if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
  }
  // Memory once the server has been idle for a moment (it trims when idle).
  long settled_rss_kb() const {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    return rss_kb();
  }
  // The least memory seen while the server lets go of what it held, up to `limit_kb` or 10 s: on a loaded machine
  // the closes, the trim and the sanitizer's hand-back take their time.
  long released_rss_kb(long limit_kb) const {
    long least = settled_rss_kb();
    for (int i = 0; i < 48 && least > limit_kb; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      least = std::min(least, rss_kb());
    }
    return least;
  }
};

// ---- clients ----

hostos_msg_client_t *open_client() {
  for (int i = 0; i < 200; ++i) {  // the server may still be binding its channel
    if (hostos_msg_client_t *c = hostos_msg_client_open(kChannel, nullptr, kWaitMs)) return c;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return nullptr;
}

// A raw connection to the channel (no open answer awaited): what a misbehaving client holds.
int raw_connect() {
  char path[4096];
  if (hostos_path(kChannel, path, sizeof path) != 0) return -1;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  if (fd < 0 || strlen(path) >= sizeof sa.sun_path) return -1;
  memcpy(sa.sun_path, path, strlen(path) + 1);
  if (connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

struct Figures {
  double per_second = 0;
  std::chrono::microseconds worst{0};
  int failed = 0;
};

// kGoodClients threads, each kCallsPerClient echo calls on its own connection.
Figures well_behaved_load(std::vector<hostos_msg_client_t *> &clients) {
  std::vector<std::chrono::microseconds> worst(clients.size());
  std::atomic<int> failed{0};
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (size_t t = 0; t < clients.size(); ++t) {
    threads.emplace_back([&, t] {
      uint8_t body[64], out[256];
      memset(body, (int)t, sizeof body);
      for (int i = 0; i < kCallsPerClient; ++i) {
        int32_t status = -1;
        size_t len = 0;
        const auto t0 = Clock::now();
        const int rc = hostos_msg_client_call(clients[t], kEcho, body, sizeof body, &status, out, sizeof out, &len,
                                              kWaitMs);
        const auto took = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0);
        worst[t] = std::max(worst[t], took);
        if (rc != 0 || status != 0 || len != sizeof body || memcmp(out, body, len) != 0) ++failed;
      }
    });
  }
  for (auto &th : threads) th.join();
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  Figures f;
  f.per_second = (double)clients.size() * kCallsPerClient / secs;
  f.worst = *std::max_element(worst.begin(), worst.end());
  f.failed = failed;
  return f;
}

class MsgLoadTest : public lctest::HostosTest {
 protected:
  void SetUp() override {
    HostosTest::SetUp();
    hostos_clock_set_virtual(0);  // the clients' waits are real
  }
};

TEST_F(MsgLoadTest, WellBehavedClientsAreServedWhileOthersHoldTheServerAndMemoryComesBack) {
  Server server;
  ASSERT_GT(server.pid, 0);
  std::vector<hostos_msg_client_t *> good;
  for (int i = 0; i < kGoodClients; ++i) {
    good.push_back(open_client());
    ASSERT_NE(nullptr, good.back());
  }
  well_behaved_load(good);  // warm-up: the layer's bounded logs and the allocator reach their working size
  const long before_kb = server.settled_rss_kb();

  const Figures calm = well_behaved_load(good);
  EXPECT_EQ(0, calm.failed);
  EXPECT_LT(calm.worst, kLatencyBound);

  // Slow readers: each asks for many large answers and reads none.
  std::vector<hostos_msg_client_t *> slow;
  for (int i = 0; i < kSlowReaders; ++i) {
    slow.push_back(open_client());
    ASSERT_NE(nullptr, slow.back());
    for (int k = 0; k < kBigAsksPerSlowReader; ++k)
      if (hostos_msg_client_send(slow.back(), kBig, nullptr, 0) != 0) break;  // cut off already
  }
  // Half-open connections: a few bytes of a header, or a large part of a frame that never completes.
  std::vector<int> half_open;
  for (int i = 0; i < kHalfOpenSmall; ++i) {
    const int fd = raw_connect();
    ASSERT_GE(fd, 0) << strerror(errno);
    const uint8_t part[7] = {1, 0x40, 0, 0, 0, 0, 0x80};
    send(fd, part, sizeof part, MSG_NOSIGNAL);
    half_open.push_back(fd);
  }
  std::vector<uint8_t> large(kLargePart, 0xa5);
  hostos::msg::put_hdr(large.data(), hostos::msg::Hdr{kEcho, 8u * 1024u * 1024u, hostos::msg::kRequest, 1, 0});
  for (int i = 0; i < kHalfOpenLarge; ++i) {
    const int fd = raw_connect();
    ASSERT_GE(fd, 0) << strerror(errno);
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);  // a server that closed it, or stopped reading, must not hold us
    size_t off = 0;
    for (int spins = 0; off < large.size() && spins < 2000; ++spins) {
      const ssize_t n = send(fd, large.data() + off, large.size() - off, MSG_NOSIGNAL);
      if (n > 0) off += (size_t)n;
      else if (errno == EAGAIN) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      else break;
    }
    half_open.push_back(fd);
  }
  const Figures held = well_behaved_load(good);
  const long during_kb = server.rss_kb();
  EXPECT_EQ(0, held.failed);
  EXPECT_LT(held.worst, kLatencyBound);
  // A slow reader is cut off, not waited for: its connection ends with what it was owed unread.
  for (hostos_msg_client_t *c : slow) {
    int32_t st;
    size_t len;
    std::vector<uint8_t> buf(kBigReply);
    int answers = 0;
    while (hostos_msg_client_wait_reply(c, &st, buf.data(), buf.size(), &len, kWaitMs) == 0) ++answers;
    EXPECT_LT(answers, kBigAsksPerSlowReader);
  }

  // Out of descriptors: clients already connected are served, a new one is turned away at once (not left to
  // time out), and once descriptors come back new clients get in again.
  kill(server.pid, SIGUSR1);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  {
    int32_t st = -1;
    uint8_t b[8] = {7}, out[8];
    size_t len = 0;
    EXPECT_EQ(0, hostos_msg_client_call(good[0], kEcho, b, sizeof b, &st, out, sizeof out, &len, kWaitMs));
    const auto t0 = Clock::now();
    hostos_msg_client_t *refused = hostos_msg_client_open(kChannel, nullptr, kWaitMs);
    EXPECT_EQ(nullptr, refused);
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(kWaitMs / 2)) << "turned away, not left waiting";
    if (refused) hostos_msg_client_close(refused);
  }
  kill(server.pid, SIGUSR2);
  hostos_msg_client_t *later = open_client();
  ASSERT_NE(nullptr, later);
  {
    int32_t st = -1;
    uint8_t b[8] = {9}, out[8];
    size_t len = 0;
    EXPECT_EQ(0, hostos_msg_client_call(later, kEcho, b, sizeof b, &st, out, sizeof out, &len, kWaitMs));
  }
  hostos_msg_client_close(later);

  for (hostos_msg_client_t *c : slow) hostos_msg_client_close(c);
  for (int fd : half_open) close(fd);
  well_behaved_load(good);  // the same work as before the baseline, so the logs are in the same state
  const long after_kb = server.released_rss_kb(before_kb + kMemorySlackKb);
  EXPECT_LE(after_kb, before_kb + kMemorySlackKb) << "before " << before_kb << " kB, after " << after_kb << " kB";
  for (hostos_msg_client_t *c : good) hostos_msg_client_close(c);

  printf("[ figures ] well-behaved clients (%d x %d calls): %.0f requests/s, worst %.1f ms; with %d slow readers and "
         "%d half-open connections: %.0f requests/s, worst %.1f ms; server memory %ld kB before, %ld kB during, "
         "%ld kB after\n",
         kGoodClients, kCallsPerClient, calm.per_second, calm.worst.count() / 1000.0, kSlowReaders,
         kHalfOpenSmall + kHalfOpenLarge, held.per_second, held.worst.count() / 1000.0, before_kb, during_kb,
         after_kb);
}

// Requests of a bare header cost the server several times their bytes (a record, its buffer, a queue slot): a
// client that sends them faster than they are answered is cut off once what they really cost reaches its cap,
// never after the server has grown to several times the documented 64 MiB.
TEST_F(MsgLoadTest, AFloodOfTinyRequestsIsCutOffWithinTheDocumentedCap) {
  Server server;
  ASSERT_GT(server.pid, 0);
  hostos_msg_client_t *probe = open_client();  // the server is up
  ASSERT_NE(nullptr, probe);
  const long before_kb = server.settled_rss_kb();
  const int fd = raw_connect();
  ASSERT_GE(fd, 0) << strerror(errno);
  constexpr size_t kFrames = 4096;
  std::vector<uint8_t> frames(kFrames * MSG_HDR_SIZE);
  for (size_t i = 0; i < kFrames; ++i)
    hostos::msg::put_hdr(frames.data() + i * MSG_HDR_SIZE,
                         hostos::msg::Hdr{kHold, MSG_HDR_SIZE, hostos::msg::kRequest, (uint32_t)i + 1, 0});
  // 48 MiB of headers: past the connection's cap however it is counted.
  long peak_kb = before_kb;
  size_t sent = 0;
  bool cut_off = false;
  while (sent < (48u << 20)) {
    const ssize_t n = send(fd, frames.data(), frames.size(), MSG_NOSIGNAL);
    if (n <= 0) {
      cut_off = true;
      break;
    }
    sent += (size_t)n;
    if (sent % (2u << 20) < frames.size()) peak_kb = std::max(peak_kb, server.rss_kb());
  }
  peak_kb = std::max(peak_kb, server.rss_kb());
  close(fd);
  EXPECT_TRUE(cut_off) << sent << " bytes sent";
  EXPECT_LT(peak_kb - before_kb, (long)kDocumentedCapKb + kMemorySlackKb)
      << "before " << before_kb << " kB, peak " << peak_kb << " kB after " << sent << " bytes";
  int32_t st = -1;
  uint8_t b[8] = {3}, out[8];
  size_t len = 0;
  EXPECT_EQ(0, hostos_msg_client_call(probe, kEcho, b, sizeof b, &st, out, sizeof out, &len, kWaitMs))
      << "the others are served on";
  hostos_msg_client_close(probe);
  printf("[ figures ] tiny-request flood: cut off after %zu bytes; server memory %ld kB before, peak %ld kB\n", sent,
         before_kb, peak_kb);
}

// Answers queued for clients that never read them count in the same 64 MiB: each connection may leave 1 MiB
// unread, but many such connections together are cut off once what is queued reaches the total, never after the
// server has grown to several times it.
TEST_F(MsgLoadTest, AnswersLeftUnreadByManyClientsStayWithinTheDocumentedCap) {
  constexpr int kReaders = 160;      // 160 x some 800 KiB queued: well past the total
  constexpr int kAsksPerReader = 4;  // 4 x 256 KiB, less the socket's buffer: within what one connection may queue
  Server server;
  ASSERT_GT(server.pid, 0);
  hostos_msg_client_t *probe = open_client();
  ASSERT_NE(nullptr, probe);
  const long before_kb = server.settled_rss_kb();
  std::vector<hostos_msg_client_t *> readers;
  long peak_kb = before_kb;
  for (int i = 0; i < kReaders; ++i) {
    readers.push_back(open_client());
    ASSERT_NE(nullptr, readers.back()) << i;
    for (int k = 0; k < kAsksPerReader; ++k)
      if (hostos_msg_client_send(readers.back(), kBig, nullptr, 0) != 0) break;  // cut off already
    if (i % 16 == 15) {
      // The server answers in its own time: let it, then look at what it holds.
      int32_t st = -1;
      uint8_t b[8] = {5}, out[8];
      size_t len = 0;
      EXPECT_EQ(0, hostos_msg_client_call(probe, kEcho, b, sizeof b, &st, out, sizeof out, &len, kWaitMs));
      peak_kb = std::max(peak_kb, server.rss_kb());
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  peak_kb = std::max(peak_kb, server.rss_kb());
  int32_t st = -1;
  uint8_t b[8] = {6}, out[8];
  size_t len = 0;
  EXPECT_EQ(0, hostos_msg_client_call(probe, kEcho, b, sizeof b, &st, out, sizeof out, &len, kWaitMs))
      << "the others are served on";
  EXPECT_LT(peak_kb - before_kb, (long)kDocumentedCapKb + kMemorySlackKb)
      << "before " << before_kb << " kB, peak " << peak_kb << " kB";
  for (hostos_msg_client_t *c : readers) hostos_msg_client_close(c);
  const long after_kb = server.released_rss_kb(before_kb + kMemorySlackKb);
  EXPECT_LE(after_kb, before_kb + kMemorySlackKb) << "what was queued for them is let go";
  hostos_msg_client_close(probe);
  printf("[ figures ] %d clients leaving %d large answers each unread: server memory %ld kB before, peak %ld kB, "
         "%ld kB after\n",
         kReaders, kAsksPerReader, before_kb, peak_kb, after_kb);
}

}  // namespace

}  // namespace msgload_test
