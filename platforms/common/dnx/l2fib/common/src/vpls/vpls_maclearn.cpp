// Software MAC learning, receiving end: the reader thread drains the OLP interface's raw socket in batches into a
// ring of slots (or heap batches when the next slot is still busy) and hands them through a pipe to the processing
// thread, which runs the NPU generation's frame parser on every frame.
#include <arpa/inet.h>
#include <linux/filter.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "hostos/clock/clock.h"
#include "hostos/common/c_entry.h"
#include "hostos/evm/evm_loop.h"
#include "hostos/platform/platform.h"
#include "hostos/settings/settings.h"
#include "hostos/syslog/syslog.h"
#include "hostos/syspro/syspro.h"
#include "hostos/thread/thread.h"
#include "portcodes/portcodes.h"
#include "vpls_internal.h"
#include "vpls_msgs.h"

namespace tp = l2fib::tp;

namespace {

constexpr uint32_t kSlots = 32;
constexpr uint32_t kBatchFrames = 6000;
constexpr int32_t kHeapMarker = 32;
constexpr uint64_t kHeapHighWater = 1280;
constexpr uint8_t kFrameSizeJ2 = 230;
constexpr uint8_t kFrameSizeJ1 = 200;
constexpr int kRcvBuf = 201326592;
constexpr int kPriority = 7;
constexpr uint32_t kNativeHeader = 7;
constexpr uint64_t kDefaultMaxFramesPerSec = 200000;
constexpr const char *kSrcMacKey = "tarvo.eqo.kq.platform.olp_src_mac";
constexpr const char *kRateKey = "tarvo.eqo.kq.platform.olp_max_frames_per_sec";

// Why the reader gave up, in its trace record.
enum reader_step : uint32_t { STEP_SOCKET = 1, STEP_IFINDEX, STEP_BIND, STEP_FILTER, STEP_ATTACH };
// The action word of a trace row the threads fill: no action ("UNKNOWN").
constexpr uint32_t kNoAction = l2fib::ACT_COUNT;
// Which pipe message a failed write carried.
enum pipe_msg : uint32_t { MSG_SLOT = 0, MSG_HEAP };

}  // namespace

// The batch record: the slots of the ring and the heap batches of the overflow path.
struct main_buf_info {
  uint32_t count;
  uint8_t lengths[kBatchFrames];
  uint8_t *main_buf;
  uint32_t busy;
  pthread_mutex_t lock;
};

#pragma GCC visibility push(default)
extern "C" {
uint8_t olp_pkt_size = kFrameSizeJ1;
int loop = 0;
uint64_t queued_olp_count = 0;
pthread_mutex_t dnx_l2fib_mutex_for_not_processed_counter;
pthread_cond_t dnx_l2fib_cond_for_not_processed_counter = PTHREAD_COND_INITIALIZER;
void *evm_mac_learn = nullptr;
// The engine library's.
extern uint32_t G_pw_lif_start;
extern uint32_t G_pw_lif_end;
uint32_t dnx_l2fib_mac_learning_distr_init(void *evm, uint32_t flag);
uint32_t dnx_l2fib_mac_learn_olp_frame_parser(const uint8_t *frame, uint32_t len);
uint32_t dnx_l2fib_mac_learn_olp_frame_parser_j2(const uint8_t *frame, uint32_t len, int native);
uint32_t dnx_l2fib_mac_learn_olp_header_offset(void);

void *dnx_l2fib_hal_vpls_mac_learn_thread_init(void *evm);
void *dnx_l2fib_olp_frame_processing(void *);
void dnx_l2fib_hal_handle_socket_pulse(const event_file_event_t *ev);
void dnx_l2fib_hal_vpls_mac_cache_check_pkts(int fd);
int dnx_l2fib_hal_vpls_reading_olp_from_socket(int fd, main_buf_info *batch);
void dnx_l2fib_hal_vpls_mac_learn_cleanup(uint32_t count);
}
#pragma GCC visibility pop

namespace {

template <uint64_t Id, class... A>
void trace(A... a) {
  vpls::trace<Id>(static_cast<uint64_t>(a)...);
}

// Locks as the mutex monitor expects: a busy lock is announced before the thread blocks on it.
void monitored_lock(pthread_mutex_t *m, const char *fn, int line) {
  if (pthread_mutex_trylock(m) == 0) return;
  ptd_set_mutex_block(m, fn, line);
  pthread_mutex_lock(m);
  ptd_unset_mutex_block();
}

int errorcheck_mutex_init(pthread_mutex_t *m) {
  pthread_mutexattr_t a;
  int rc = pthread_mutexattr_init(&a);
  if (rc != 0) return rc;
  rc = pthread_mutexattr_settype(&a, PTHREAD_MUTEX_ERRORCHECK);
  if (rc == 0) rc = pthread_mutex_init(m, &a);
  pthread_mutexattr_destroy(&a);
  return rc;
}

size_t batch_bytes(uint32_t frames) { return static_cast<size_t>(frames) * olp_pkt_size; }

// What the reader keeps across socket events: the receive headers and the spare batch for a busy slot.
struct reader_state {
  int fd = -1;
  std::vector<mmsghdr> msgs;
  std::vector<iovec> iovs;
  main_buf_info *spare = nullptr;
  uint8_t *spare_buf = nullptr;
  uint64_t max_per_sec = kDefaultMaxFramesPerSec;
  bool window_open = false;
  uint64_t window_start_ns = 0;
  uint64_t window_frames = 0;
  uint64_t dropped = 0;
};

// Everything the set-up makes; the cleanup takes it apart again once both threads are joined.
struct learn_state {
  main_buf_info ring[kSlots];
  bool slot_ready[kSlots];
  int pipe_rd = -1;
  int pipe_wr = -1;
  bool counter_ready = false;
  pthread_t proc_thread{};
  bool proc_started = false;
  std::atomic<bool> stopping{false};
  reader_state reader;
};

// Not static objects: the unload hook may run at exit after static destructors have.
std::mutex g_start_mu;
learn_state *g_state = nullptr;
hostos::agent_thread *g_reader = nullptr;

void release_slots(learn_state &s, uint32_t count) {
  for (uint32_t n = 0; n < count && n < kSlots; n++) {
    std::free(s.ring[n].main_buf);
    s.ring[n].main_buf = nullptr;
    if (s.slot_ready[n]) pthread_mutex_destroy(&s.ring[n].lock);
    s.slot_ready[n] = false;
  }
}

// Writes the whole message; a short write is continued, so the message never arrives cut.
bool pipe_write_all(int fd, const void *buf, size_t len, ssize_t *written) {
  const auto *p = static_cast<const uint8_t *>(buf);
  size_t done = 0;
  while (done < len) {
    const ssize_t n = kq_write(fd, p + done, len - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    *written = static_cast<ssize_t>(done);
    return false;
  }
  *written = static_cast<ssize_t>(done);
  return true;
}

// 0 at end of file, len when all arrived, else what arrived before a failure.
ssize_t pipe_read_all(int fd, void *buf, size_t len) {
  auto *p = static_cast<uint8_t *>(buf);
  size_t done = 0;
  while (done < len) {
    const ssize_t n = kq_read(fd, p + done, len - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  return static_cast<ssize_t>(done);
}

// ---- the processing thread ----

void free_heap_batch(main_buf_info *b) {
  std::free(b->main_buf);
  std::free(b);
}

void heap_batch_taken() {
  monitored_lock(&dnx_l2fib_mutex_for_not_processed_counter, __func__, __LINE__);
  queued_olp_count--;
  if (queued_olp_count <= kHeapHighWater) pthread_cond_signal(&dnx_l2fib_cond_for_not_processed_counter);
  pthread_mutex_unlock(&dnx_l2fib_mutex_for_not_processed_counter);
}

// The next batch from the pipe: a slot, a heap batch (*heap set), or null (nothing usable; *eof at end of file).
main_buf_info *next_batch(learn_state &s, bool *heap, bool *eof) {
  *heap = false;
  int32_t index = 0;
  const ssize_t got = pipe_read_all(s.pipe_rd, &index, sizeof index);
  if (got != static_cast<ssize_t>(sizeof index)) {
    const int err = errno;
    *eof = got == 0;
    if (!*eof) trace<tp::vpls_olp_proc_short_index>(kNoAction, got, err, err, 0, 0);
    return nullptr;
  }
  if (index == kHeapMarker) {
    main_buf_info *b = nullptr;
    const ssize_t n = pipe_read_all(s.pipe_rd, &b, sizeof b);
    if (n != static_cast<ssize_t>(sizeof b)) {
      const int err = errno;
      *eof = n == 0;
      trace<tp::vpls_olp_proc_short_pointer>(n, err, err, 0);
      return nullptr;
    }
    *heap = true;
    return b;
  }
  if (index < 0 || index >= static_cast<int32_t>(kSlots)) {
    trace<tp::vpls_olp_proc_bad_index>(static_cast<uint32_t>(index), 0, 0, 0);
    return nullptr;
  }
  return &s.ring[index];
}

void parse_frames(const uint8_t *work, const uint8_t *lengths, uint32_t count) {
  const bool j2 = is_npu_j2_family != 0;
  for (uint32_t i = 0; i < count; i++) {
    const uint8_t *frame = work + batch_bytes(i);
    if (j2)
      (void)dnx_l2fib_mac_learn_olp_frame_parser_j2(frame, lengths[i], static_cast<int>(is_npu_native_mode));
    else
      (void)dnx_l2fib_mac_learn_olp_frame_parser(frame, lengths[i]);
  }
}

void *processing_main(learn_state &s, uint8_t *work) {
  uint8_t lengths[kBatchFrames];
  for (;;) {
    bool heap = false;
    bool eof = false;
    main_buf_info *b = next_batch(s, &heap, &eof);
    if (b == nullptr) {
      if (eof) break;  // the cleanup closed the pipe: every batch before it was taken
      continue;
    }
    uint32_t count = b->count;
    if (count >= 1 && count <= kBatchFrames) {
      std::memcpy(work, b->main_buf, batch_bytes(count));
      std::memcpy(lengths, b->lengths, count);
    } else {
      trace<tp::vpls_olp_proc_bad_count>(count);
      count = 0;
    }
    if (heap) {
      free_heap_batch(b);
      heap_batch_taken();
    } else {
      monitored_lock(&b->lock, __func__, __LINE__);
      b->busy = 0;
      pthread_mutex_unlock(&b->lock);
    }
    if (!s.stopping.load(std::memory_order_acquire)) parse_frames(work, lengths, count);
  }
  return nullptr;
}

// ---- the reader: one batch ----

// Frames this second may still take; the rest of a batch is dropped, counted and traced.
uint32_t rate_limit(reader_state &r, uint32_t n) {
  const uint64_t now = hostos_clock_mono_ns();
  if (!r.window_open || now - r.window_start_ns >= 1000000000ull) {
    r.window_open = true;
    r.window_start_ns = now;
    r.window_frames = 0;
  }
  const uint64_t room = r.max_per_sec > r.window_frames ? r.max_per_sec - r.window_frames : 0;
  const uint32_t keep = room < n ? static_cast<uint32_t>(room) : n;
  r.window_frames += keep;
  if (keep < n) {
    r.dropped += n - keep;
    trace<tp::vpls_olp_rate_dropped>(n - keep, r.dropped);
  }
  return keep;
}

// Waits while too many heap batches are pending; false when the cleanup ends the wait.
bool wait_for_room(learn_state &s) {
  bool go = true;
  monitored_lock(&dnx_l2fib_mutex_for_not_processed_counter, __func__, __LINE__);
  while (queued_olp_count > kHeapHighWater && !s.stopping.load(std::memory_order_acquire)) {
    trace<tp::vpls_olp_backpressure_wait>(queued_olp_count);
    ptd_set_syscall_block_internal(6, &dnx_l2fib_cond_for_not_processed_counter, 0, 0);
    pthread_cond_wait(&dnx_l2fib_cond_for_not_processed_counter, &dnx_l2fib_mutex_for_not_processed_counter);
    ptd_set_syscall_unblock();
  }
  if (s.stopping.load(std::memory_order_acquire)) go = false;
  pthread_mutex_unlock(&dnx_l2fib_mutex_for_not_processed_counter);
  return go;
}

// Spins over the ring until a slot lock is free; answers the slot's index and whether it is busy.
uint32_t claim_slot(learn_state &s, bool *busy) {
  for (;;) {
    main_buf_info &slot = s.ring[loop];
    if (pthread_mutex_trylock(&slot.lock) == 0) {
      *busy = slot.busy != 0;
      pthread_mutex_unlock(&slot.lock);
      return static_cast<uint32_t>(loop);
    }
    loop = (loop + 1) % static_cast<int>(kSlots);
  }
}

void queue_slot(learn_state &s, uint32_t n) {
  main_buf_info &slot = s.ring[n];
  monitored_lock(&slot.lock, __func__, __LINE__);
  slot.busy = 1;
  pthread_mutex_unlock(&slot.lock);
  const int32_t index = static_cast<int32_t>(n);
  ssize_t written = 0;
  if (!pipe_write_all(s.pipe_wr, &index, sizeof index, &written)) {
    // Nobody will take the slot: give it back to the reader.
    const int err = errno;
    trace<tp::vpls_olp_pipe_index_short>(n, written, err);
    trace<tp::vpls_olp_pipe_write_failed>(MSG_SLOT, n, err);
    monitored_lock(&slot.lock, __func__, __LINE__);
    slot.busy = 0;
    pthread_mutex_unlock(&slot.lock);
    return;
  }
  loop = (loop + 1) % static_cast<int>(kSlots);
}

// The batch read into the spare record goes to the heap; false when it could not be allocated.
bool queue_heap(learn_state &s, const main_buf_info &spare) {
  auto *b = static_cast<main_buf_info *>(std::calloc(1, sizeof(main_buf_info)));
  if (b == nullptr) {
    trace<tp::vpls_olp_heap_rec_no_memory>(l2fib::OBJ_NONE, ENOMEM);
    return false;
  }
  b->main_buf = static_cast<uint8_t *>(std::malloc(batch_bytes(spare.count)));
  if (b->main_buf == nullptr) {
    trace<tp::vpls_olp_heap_buf_no_memory>(spare.count, 0, 0, ENOMEM, ENOMEM, 0, 0);
    std::free(b);
    return false;
  }
  std::memcpy(b->main_buf, spare.main_buf, batch_bytes(spare.count));
  std::memcpy(b->lengths, spare.lengths, spare.count);
  b->count = spare.count;
  // Marker and pointer in one write: the pipe never holds the one without the other.
  uint8_t msg[sizeof(int32_t) + sizeof(main_buf_info *)];
  std::memcpy(msg, &kHeapMarker, sizeof(int32_t));
  std::memcpy(msg + sizeof(int32_t), &b, sizeof b);
  // Counted first: the processing thread may take the batch as soon as the pointer is written.
  monitored_lock(&dnx_l2fib_mutex_for_not_processed_counter, __func__, __LINE__);
  queued_olp_count++;
  pthread_mutex_unlock(&dnx_l2fib_mutex_for_not_processed_counter);
  ssize_t written = 0;
  if (!pipe_write_all(s.pipe_wr, msg, sizeof msg, &written)) {
    const int err = errno;
    if (written < static_cast<ssize_t>(sizeof(int32_t)))
      trace<tp::vpls_olp_pipe_marker_short>(written, 0, 0, err, err, 0);
    else
      trace<tp::vpls_olp_pipe_pointer_short>(written, 0, 0, err, err, 0);
    trace<tp::vpls_olp_pipe_write_failed>(MSG_HEAP, kHeapMarker, err);
    free_heap_batch(b);
    heap_batch_taken();
  }
  return true;
}

void check_pkts(learn_state &s, int fd) {
  if (!wait_for_room(s)) return;
  for (;;) {
    bool busy = false;
    const uint32_t n = claim_slot(s, &busy);
    main_buf_info *into = busy ? s.reader.spare : &s.ring[n];
    if (busy) {
      std::memset(s.reader.spare_buf, 0, batch_bytes(kBatchFrames));
      std::memset(s.reader.spare->lengths, 0, sizeof s.reader.spare->lengths);
    }
    const int got = dnx_l2fib_hal_vpls_reading_olp_from_socket(fd, into);
    if (got < 1) {
      const int err = got < 0 ? errno : 0;
      trace<tp::vpls_olp_recv_none>(got, err, err, 0);
      return;
    }
    into->count = rate_limit(s.reader, static_cast<uint32_t>(got));
    if (into->count == 0) return;
    if (!busy) {
      queue_slot(s, n);
      return;
    }
    if (queue_heap(s, *into)) return;
    // Not allocated: the frames just read are lost; try the ring again with the next frames.
  }
}

// ---- the reader: set-up ----

// Accepts only frames with the OLP header bytes at their place and, when one is configured, the OLP's source MAC.
int attach_filter(int fd) {
  const uint32_t native = is_npu_j2_family != 0 && is_npu_native_mode != 0 ? kNativeHeader : 0;
  const uint32_t at = dnx_l2fib_mac_learn_olp_header_offset() + native;
  uint8_t mac[6];
  const char *text = kq_sysctl_get_str(kSrcMacKey, "");
  const bool by_mac = text[0] != '\0' && std::sscanf(text, "%hhx:%hhx:%hhx:%hhx:%hhx:%hhx", &mac[0], &mac[1], &mac[2],
                                                     &mac[3], &mac[4], &mac[5]) == 6;
  const uint32_t mac_hi = static_cast<uint32_t>(mac[0]) << 24 | mac[1] << 16 | mac[2] << 8 | mac[3];
  const uint32_t mac_lo = static_cast<uint32_t>(mac[4]) << 8 | mac[5];
  std::vector<sock_filter> prog{
      BPF_STMT(BPF_LD | BPF_H | BPF_ABS, at),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0xAB00, 0, 0),  // false target patched below
  };
  if (by_mac) {
    prog.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, 6));
    prog.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, mac_hi, 0, 0));
    prog.push_back(BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 10));
    prog.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, mac_lo, 0, 0));
  }
  prog.push_back(BPF_STMT(BPF_RET | BPF_K, 0xFFFF));
  prog.push_back(BPF_STMT(BPF_RET | BPF_K, 0));
  const size_t drop = prog.size() - 1;
  for (size_t i = 0; i < prog.size(); i++)
    if (BPF_CLASS(prog[i].code) == BPF_JMP) prog[i].jf = static_cast<uint8_t>(drop - i - 1);
  const sock_fprog fprog{static_cast<unsigned short>(prog.size()), prog.data()};
  return setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &fprog, sizeof fprog);
}

int open_olp_socket(uint32_t *step) {
  // No protocol until bound: no frame is queued before the filter is in place.
  const int fd = socket(AF_PACKET, SOCK_RAW, 0);
  if (fd < 0) {
    std::perror("socket create failed");
    *step = STEP_SOCKET;
    return -1;
  }
  ifreq req{};
  std::snprintf(req.ifr_name, sizeof req.ifr_name, "%s", dpa_fwdlib_get_olp_intf());
  if (kq_ioctl(fd, SIOCGIFINDEX, &req) != 0) {
    *step = STEP_IFINDEX;
  } else if (attach_filter(fd) != 0) {
    *step = STEP_FILTER;
  } else {
    sockaddr_ll addr{};
    addr.sll_family = AF_PACKET;
    addr.sll_protocol = htons(ETH_P_ALL);
    addr.sll_ifindex = req.ifr_ifindex;
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) return fd;
    std::perror(" raw socket bind");
    *step = STEP_BIND;
  }
  const int err = errno;
  kq_close(fd);
  errno = err;
  return -1;
}

void tune_socket(int fd) {
  int size = kRcvBuf;
  if (setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) != 0) trace<tp::vpls_olp_rcvbuf_failed>();
  socklen_t len = sizeof size;
  size = 0;
  (void)getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, &len);
  trace<tp::vpls_olp_rcvbuf_value>(static_cast<uint32_t>(size));
  int prio = kPriority;
  if (setsockopt(fd, SOL_SOCKET, SO_PRIORITY, &prio, sizeof prio) != 0)
    trace<tp::vpls_olp_priority_failed>(kNoAction, errno, 0, 0);
}

bool reader_buffers(reader_state &r) {
  r.msgs.assign(kBatchFrames, mmsghdr{});
  r.iovs.assign(kBatchFrames, iovec{});
  r.spare = static_cast<main_buf_info *>(std::calloc(1, sizeof(main_buf_info)));
  r.spare_buf = static_cast<uint8_t *>(std::calloc(kBatchFrames, olp_pkt_size));
  if (r.spare == nullptr || r.spare_buf == nullptr) {
    trace<tp::vpls_olp_check_no_memory>(l2fib::OBJ_NONE, 0, ENOMEM, ENOMEM, 0);
    return false;
  }
  r.spare->main_buf = r.spare_buf;
  r.max_per_sec = kq_sysctl_get_uint64(kRateKey, kDefaultMaxFramesPerSec);
  return true;
}

void reader_buffers_free(reader_state &r) {
  std::free(r.spare_buf);
  std::free(r.spare);
  r.spare_buf = nullptr;
  r.spare = nullptr;
  r.msgs.clear();
  r.msgs.shrink_to_fit();
  r.iovs.clear();
  r.iovs.shrink_to_fit();
}

// The reader gives up: the ring goes (no batch can be in flight yet).
int reader_gives_up(learn_state &s, uint32_t step, int err) {
  trace<tp::vpls_olp_reader_gave_up>(step, err);
  release_slots(s, kSlots);
  return -1;
}

int reader_setup(void *ctx_evm, void *evm, event_context_t &) {
  learn_state &s = *g_state;
  G_pw_lif_start = syspro_grid_get_inlif_res_pool_bank_19_min();
  G_pw_lif_end = syspro_grid_get_inlif_res_pool_bank_19_max();
  if (const uint32_t rc = dnx_l2fib_mac_learning_distr_init(ctx_evm, 1); rc != 0) {
    trace<tp::vpls_olp_distr_init_failed>(0, 0, 0, rc, rc, 0);
    release_slots(s, kSlots);
    return -1;
  }
  uint32_t step = 0;
  const int fd = open_olp_socket(&step);
  if (fd < 0) return reader_gives_up(s, step, errno);
  s.reader.fd = fd;
  tune_socket(fd);
  if (!reader_buffers(s.reader)) return reader_gives_up(s, STEP_ATTACH, ENOMEM);
  evm_mac_learn = evm;
  if (event_file_attach(evm, fd, EVENT_FILE_READ | EVENT_FILE_EXCEPT, dnx_l2fib_hal_handle_socket_pulse,
                        reinterpret_cast<void *>(static_cast<intptr_t>(fd))) != 0)
    return reader_gives_up(s, STEP_ATTACH, errno);
  return 0;
}

void reader_teardown(void *, void *) {
  learn_state &s = *g_state;
  evm_mac_learn = nullptr;
  if (s.reader.fd >= 0) kq_close(s.reader.fd);
  s.reader.fd = -1;
  reader_buffers_free(s.reader);
}

void reader_no_manager(void *, int err) {
  trace<tp::vpls_olp_evm_failed>(0, 0, 0, 0, err, err, 0);
  release_slots(*g_state, kSlots);
}

constexpr hostos::agent_thread::spec kReader{
    "mac_learn_socket_read", 0, "/dev/dnx_l2fib_mac_event", 0,
    {reader_setup, nullptr, reader_teardown, reader_no_manager}};

void *reader_entry(void *evm) { return dnx_l2fib_hal_vpls_mac_learn_thread_init(evm); }

// ---- set-up and cleanup ----

bool prepare_ring(learn_state &s) {
  for (uint32_t n = 0; n < kSlots; n++) {
    s.ring[n].main_buf = static_cast<uint8_t *>(std::calloc(kBatchFrames, olp_pkt_size));
    if (s.ring[n].main_buf == nullptr) {
      trace<tp::vpls_olp_slot_no_memory>(kNoAction, n, ENOMEM, ENOMEM, 0, 0);
      release_slots(s, n);
      return false;
    }
    if (const int rc = errorcheck_mutex_init(&s.ring[n].lock); rc != 0) {
      trace<tp::vpls_olp_slot_mutex_failed>(n, rc, 0);
      release_slots(s, n + 1);
      return false;
    }
    s.slot_ready[n] = true;
    s.ring[n].busy = 0;
  }
  return true;
}

struct sched_attr {
  pthread_attr_t attr;
  sched_attr() {
    pthread_attr_init(&attr);
    pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
    pthread_attr_setscope(&attr, PTHREAD_SCOPE_SYSTEM);
  }
  ~sched_attr() { pthread_attr_destroy(&attr); }
};

void close_pipe(learn_state &s) {
  if (s.pipe_wr >= 0) kq_close(s.pipe_wr);
  if (s.pipe_rd >= 0) kq_close(s.pipe_rd);
  s.pipe_wr = s.pipe_rd = -1;
}

// Frees what the set-up made; both threads are gone.
void free_state(learn_state *s, uint32_t count) {
  release_slots(*s, count);
  release_slots(*s, kSlots);  // the record goes: slots past count would be lost
  close_pipe(*s);
  if (s->counter_ready) pthread_mutex_destroy(&dnx_l2fib_mutex_for_not_processed_counter);
  reader_buffers_free(s->reader);
  delete s;
}

void thread_start(void *evm) {
  std::lock_guard<std::mutex> guard(g_start_mu);
  if (g_state != nullptr) return;  // once: the threads run until the cleanup
  olp_pkt_size = platform_lib_is_asic_family_gen2(0) != 0 ? kFrameSizeJ2 : kFrameSizeJ1;
  auto *s = new learn_state{};
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    const int err = errno;
    trace<tp::vpls_olp_pipe_failed>(0, err, err, 0);
    delete s;
    return;
  }
  s->pipe_rd = fds[0];
  s->pipe_wr = fds[1];
  if (const int rc = errorcheck_mutex_init(&dnx_l2fib_mutex_for_not_processed_counter); rc != 0) {
    trace<tp::vpls_olp_counter_mutex_failed>(0, 0, rc, rc, 0, 0);
    free_state(s, 0);
    return;
  }
  s->counter_ready = true;
  queued_olp_count = 0;
  loop = 0;
  if (!prepare_ring(*s)) {
    free_state(s, 0);
    return;
  }
  g_state = s;
  sched_attr attr;
  if (const int rc = hostos_thread_create_masked(&s->proc_thread, &attr.attr, dnx_l2fib_olp_frame_processing, s);
      rc != 0) {
    trace<tp::vpls_olp_proc_thread_failed>(l2fib::OBJ_NONE, rc);
    g_state = nullptr;
    free_state(s, kSlots);
    return;
  }
  (void)set_thread_name(s->proc_thread, "olp_processing");
  s->proc_started = true;
  g_reader = new hostos::agent_thread(kReader);
  const int rc = g_reader->start_by(
      [&](pthread_t *t) { return hostos_thread_create_masked(t, &attr.attr, reader_entry, evm); }, evm);
  if (rc != 0) {
    trace<tp::vpls_olp_reader_thread_failed>(0, 0, 0, rc, rc, 0);
    release_slots(*s, kSlots);
  }
}

// Stops the reader (its loop and any back-pressure wait), then the processing thread once the pipe is drained.
void stop_threads(learn_state &s) {
  s.stopping.store(true, std::memory_order_release);
  if (s.counter_ready) {
    pthread_mutex_lock(&dnx_l2fib_mutex_for_not_processed_counter);
    pthread_cond_broadcast(&dnx_l2fib_cond_for_not_processed_counter);
    pthread_mutex_unlock(&dnx_l2fib_mutex_for_not_processed_counter);
  }
  delete g_reader;  // stops and joins
  g_reader = nullptr;
  if (s.pipe_wr >= 0) kq_close(s.pipe_wr);
  s.pipe_wr = -1;
  if (s.proc_started) pthread_join(s.proc_thread, nullptr);
  s.proc_started = false;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) uint32_t dnx_l2fib_hal_vpls_mac_learn_thread_start(void *evm) {
  return hostos::c_entry([&]() -> uint32_t {
    thread_start(evm);
    return 0;
  });
}

void *dnx_l2fib_hal_vpls_mac_learn_thread_init(void *evm) {
  if (g_reader != nullptr) g_reader->run(evm);
  return nullptr;
}

void *dnx_l2fib_olp_frame_processing(void *arg) {
  auto *s = static_cast<learn_state *>(arg);
  auto *work = static_cast<uint8_t *>(std::calloc(kBatchFrames, olp_pkt_size));
  if (work == nullptr) {
    trace<tp::vpls_olp_proc_no_memory>(ENOMEM, 0, 0);
    return nullptr;
  }
  (void)set_thread_name(pthread_self(), "olp_processing");
  processing_main(*s, work);
  std::free(work);
  return nullptr;
}

void dnx_l2fib_hal_handle_socket_pulse(const event_file_event_t *ev) {
  const int fd = static_cast<int>(reinterpret_cast<intptr_t>(ev->cookie));
  if ((ev->mask & EVENT_FILE_READ) != 0) dnx_l2fib_hal_vpls_mac_cache_check_pkts(fd);
  if ((ev->mask & EVENT_FILE_EXCEPT) == 0) return;
  trace<tp::vpls_olp_socket_exception>(l2fib::OBJ_NONE, kNoAction, fd, ev->mask, 0, 0, 0);
  if ((ev->mask & EVENT_FILE_READ) == 0)
    eqo_errmsg(eqo_msg_rec_plat_l2fib_vpls_olp_port_flap_software_mac_learning_err_getfn(), 1);
  // Taking the pending error ends the exception; left pending it would fire again at once.
  int err = 0;
  socklen_t len = sizeof err;
  (void)getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
  if (event_file_attach(evm_mac_learn, fd, EVENT_FILE_READ | EVENT_FILE_EXCEPT, dnx_l2fib_hal_handle_socket_pulse,
                        ev->cookie) == -1) {
    const int err = errno;
    trace<tp::vpls_olp_reattach_failed>(fd, 0, 0, err, err, 0, 0);
  }
}

void dnx_l2fib_hal_vpls_mac_cache_check_pkts(int fd) {
  if (g_state != nullptr) check_pkts(*g_state, fd);
}

int dnx_l2fib_hal_vpls_reading_olp_from_socket(int fd, main_buf_info *batch) {
  if (g_state == nullptr || batch == nullptr) return -1;
  reader_state &r = g_state->reader;
  for (uint32_t i = 0; i < kBatchFrames; i++) {
    r.iovs[i] = {batch->main_buf + batch_bytes(i), olp_pkt_size};
    r.msgs[i] = {};
    r.msgs[i].msg_hdr.msg_iov = &r.iovs[i];
    r.msgs[i].msg_hdr.msg_iovlen = 1;
  }
  const int n = recvmmsg(fd, r.msgs.data(), kBatchFrames, MSG_DONTWAIT, nullptr);
  if (n == -1) {
    const int err = errno;
    trace<tp::vpls_olp_recv_failed>(kNoAction, err, 0, 0);
    errno = err;  // the caller traces it too
    return -1;
  }
  if (n > 0) {
    batch->count = static_cast<uint32_t>(n);
    for (int i = 0; i < n; i++) batch->lengths[i] = static_cast<uint8_t>(r.msgs[i].msg_len);
  }
  return n;
}

void dnx_l2fib_hal_vpls_mac_learn_cleanup(uint32_t count) {
  hostos::c_entry([&] {
    std::lock_guard<std::mutex> guard(g_start_mu);
    learn_state *s = g_state;
    if (s == nullptr) return;
    stop_threads(*s);
    g_state = nullptr;
    free_state(s, count);
  });
}

}  // extern "C"

// The threads run code of this library: they end before it is unmapped.
__attribute__((destructor)) static void dnx_l2fib_vpls_mac_learn_unload(void) {
  dnx_l2fib_hal_vpls_mac_learn_cleanup(kSlots);
}
