// POSIX message queues in process memory: the platform's queue sizes exceed what the kernel grants an
// unprivileged process, and its queues only ever join threads of one process.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <string.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hostos/common/c_entry.h"
#include "hostos/thread/thread.h"
#include "hostos/thread/thread_ctl.h"
#include "hostos/thread/thread_internal.h"

namespace {

// Descriptors come from a range no kernel descriptor reaches, so a queue handle passed to a file call fails.
constexpr int kDescBase = 0x4d510000;
// Most descriptors open at once; valid handles therefore run from kDescBase to kDescBase + 1023.
constexpr size_t kDescMax = 1024;
// Upper bounds on the attributes a creator may ask for: 65536 messages of at most 1048576 bytes (1
// << 20) each. The lower bound of both is 1.
constexpr long kMaxMsgLimit = 65536;
constexpr long kMsgSizeLimit = 1L << 20;

// The sizes are set before the queue is published in g_queues and never change, so they are read
// without a lock. The messages and the waiter count are guarded by mu.
struct Queue {
  long maxmsg;
  long msgsize;
  std::mutex mu;
  std::condition_variable not_empty;
  std::condition_variable not_full;
  std::multimap<unsigned, std::string, std::greater<unsigned>> msgs;  // equal keys keep arrival order
  // Threads blocked in send and in receive, counted together.
  int waiters = 0;
};

// One open handle. Several can share a queue, each with its own access mode and O_NONBLOCK, and
// each keeps the queue alive even after its name is unlinked.
struct Desc {
  std::shared_ptr<Queue> q;
  int flags = 0;
};

// Guards both tables below. It is released before a queue's own mutex is taken, so a thread
// blocked on one queue does not hold up opens, closes or lookups.
std::mutex g_mu;
std::map<std::string, std::shared_ptr<Queue>> g_queues;
std::vector<Desc> g_descs;  // a null queue marks a free slot

// Returns the value that the int calls and, converted to mqd_t, osag_mq_open give on failure, so
// callers can write "return fail(e)".
int fail(int err) {
  errno = err;
  return -1;
}

// Error number to fail this operation with, or 0 to carry on. Callers ask before checking their
// arguments, so an injected error wins over EINVAL or EBADF.
int fault_take(int op) { return hostos_thread::ctl().enter(op).value_or(0); }

// Accepts one leading slash followed by a non-empty part without further slashes: "/a" passes,
// while "a", "/" and "/a/b" give EINVAL. The length limit does not count the leading slash.
int check_name(const char *name) {
  if (!name || name[0] != '/' || name[1] == '\0' || strchr(name + 1, '/')) return EINVAL;
  if (strlen(name + 1) > NAME_MAX) return ENAMETOOLONG;
  return 0;
}

// Copies the descriptor out instead of pointing into g_descs, since another thread may grow or
// clear the vector once g_mu is released. The copy's shared_ptr also keeps the queue alive for the
// whole call, even if the handle is closed meanwhile. Handle kDescBase + 3 is slot 3; -1 gives a
// negative index and is refused.
bool lookup(mqd_t mqd, Desc *out) {
  std::lock_guard<std::mutex> lock(g_mu);
  long i = (long)mqd - kDescBase;
  if (i < 0 || (size_t)i >= g_descs.size() || !g_descs[i].q) return false;
  *out = g_descs[i];
  return true;
}

}  // namespace

extern "C" {

mqd_t osag_mq_open(const char *name, int oflag, ...) {
  mode_t mode = 0;
  struct mq_attr *attr = nullptr;
  // The extra arguments may be read only when O_CREAT says the caller passed them; reading them
  // otherwise is undefined. With O_CREAT both must be passed, though attr may be null.
  if (oflag & O_CREAT) {
    va_list ap;
    va_start(ap, oflag);
    mode = (mode_t)va_arg(ap, int);
    attr = va_arg(ap, struct mq_attr *);
    va_end(ap);
  }
  (void)mode;  // the queue is private to the process
  if (int e = fault_take(HOSTOS_THREAD_OP_MQ_OPEN)) return fail(e);
  if (int e = check_name(name)) return fail(e);
  // The access mode is a field to compare as a whole, not a set of bits: O_RDONLY is 0 on Linux,
  // so testing it with & would never match.
  int acc = oflag & O_ACCMODE;
  if (acc != O_RDONLY && acc != O_WRONLY && acc != O_RDWR) return fail(EINVAL);
  // Sizes for a queue created without attributes. When the name already exists, the queue keeps
  // the sizes it was made with; the attributes passed are still range-checked but otherwise
  // ignored.
  long maxmsg = 10, msgsize = 8192;
  if ((oflag & O_CREAT) && attr) {
    if (attr->mq_maxmsg < 1 || attr->mq_maxmsg > kMaxMsgLimit || attr->mq_msgsize < 1 ||
        attr->mq_msgsize > kMsgSizeLimit)
      return fail(EINVAL);
    maxmsg = attr->mq_maxmsg;
    msgsize = attr->mq_msgsize;
  }
  // Out of memory -1/ENOMEM, nothing made: a new queue, its name's entry and the descriptor's slot come first.
  return hostos::c_entry_errno((mqd_t)-1, [&]() -> mqd_t {
    // Held from the search to the insertion, so two threads creating the same name cannot both
    // make a queue, and with O_EXCL only one succeeds.
    std::lock_guard<std::mutex> lock(g_mu);
    auto it = g_queues.find(name);
    std::shared_ptr<Queue> q;
    // Stays empty when the queue already exists, which is how the insertion below knows whether
    // there is a name to add.
    decltype(g_queues)::node_type entry;
    if (it != g_queues.end()) {
      if ((oflag & O_CREAT) && (oflag & O_EXCL)) return fail(EEXIST);
      q = it->second;
    } else {
      if (!(oflag & O_CREAT)) return fail(ENOENT);
      q = std::make_shared<Queue>();
      q->maxmsg = maxmsg;
      q->msgsize = msgsize;
      entry = hostos::c_entry_node<decltype(g_queues)>(name, q);
    }
    // Takes the lowest free slot, so the number of a closed handle is reused: with slots 0 and 2
    // open, the next handle is kDescBase + 1.
    size_t slot = 0;
    while (slot < g_descs.size() && g_descs[slot].q) ++slot;
    if (slot == kDescMax) return fail(EMFILE);
    // The last step that can run out of memory. Storing the descriptor and linking the ready-made
    // map node allocate nothing, so a failure here leaves no name without a handle.
    if (slot == g_descs.size()) g_descs.emplace_back();
    // Keeps only the flags later calls consult; creation flags such as O_CREAT and O_EXCL have
    // done their work.
    g_descs[slot] = {q, oflag & (O_ACCMODE | O_NONBLOCK)};
    if (entry) g_queues.insert(std::move(entry));
    return (mqd_t)(kDescBase + (int)slot);
  });
}

int osag_mq_close(mqd_t mqd) {
  std::lock_guard<std::mutex> lock(g_mu);
  long i = (long)mqd - kDescBase;
  if (i < 0 || (size_t)i >= g_descs.size() || !g_descs[i].q) return fail(EBADF);
  // Drops this handle's reference only. The queue and its messages last while its name, another
  // handle or a call in progress still refers to it.
  g_descs[i] = {};
  return 0;
}

int osag_mq_unlink(const char *name) {
  if (int e = fault_take(HOSTOS_THREAD_OP_MQ_UNLINK)) return fail(e);
  if (int e = check_name(name)) return fail(e);
  return hostos::c_entry_errno(-1, [&] {  // the name's key is a string
    std::lock_guard<std::mutex> lock(g_mu);
    // Removes the name, not the queue: open handles go on working, and a later open with O_CREAT
    // makes a separate queue under the same name.
    return g_queues.erase(name) ? 0 : fail(ENOENT);
  });
}

int osag_mq_send(mqd_t mqd, const char *msg, size_t len, unsigned int prio) {
  if (int e = fault_take(HOSTOS_THREAD_OP_MQ_SEND)) return fail(e);
  Desc d;
  if (!lookup(mqd, &d) || (d.flags & O_ACCMODE) == O_RDONLY) return fail(EBADF);
  // A null message is accepted when its length is 0 and is queued as an empty message.
  if ((!msg && len) || prio >= MQ_PRIO_MAX) return fail(EINVAL);
  Queue &q = *d.q;
  if (len > (size_t)q.msgsize) return fail(EMSGSIZE);
  // Out of memory -1/ENOMEM and nothing queued: the message is copied before it is queued in one step.
  return hostos::c_entry_errno(-1, [&] {
    std::string copy(msg ? msg : "", len);
    std::unique_lock<std::mutex> lock(q.mu);
    // Checked again after every wake-up, because the wait may return spuriously or another sender
    // may have taken the freed place first.
    while ((long)q.msgs.size() >= q.maxmsg) {
      if (d.flags & O_NONBLOCK) return fail(EAGAIN);
      // Counted under the queue's mutex, which the wait releases only as the thread blocks. A
      // reader of the count that holds the mutex therefore never sees a sender that has yet to
      // start waiting.
      ++q.waiters;
      q.not_full.wait(lock);
      --q.waiters;
    }
    q.msgs.emplace(prio, std::move(copy));
    q.not_empty.notify_one();
    return 0;
  });
}

ssize_t osag_mq_receive(mqd_t mqd, char *buf, size_t len, unsigned int *prio) {  // allocates nothing
  if (int e = fault_take(HOSTOS_THREAD_OP_MQ_RECEIVE)) return fail(e);
  Desc d;
  if (!lookup(mqd, &d) || (d.flags & O_ACCMODE) == O_WRONLY) return fail(EBADF);
  Queue &q = *d.q;
  // The buffer must fit the largest message the queue allows, not just the next one: at the
  // default 8192, a 4096-byte buffer is refused even for a 10-byte message. This is what bounds
  // the copy below.
  if (!buf || len < (size_t)q.msgsize) return fail(EMSGSIZE);
  std::unique_lock<std::mutex> lock(q.mu);
  while (q.msgs.empty()) {
    if (d.flags & O_NONBLOCK) return fail(EAGAIN);
    ++q.waiters;
    q.not_empty.wait(lock);
    --q.waiters;
  }
  // The map sorts by descending priority, so the first entry is the oldest of the most urgent: of
  // messages sent with priorities 1, 5 and 5, the first 5 comes out. Text and priority are read
  // before the erase invalidates the iterator.
  auto first = q.msgs.begin();
  size_t n = first->second.size();
  memcpy(buf, first->second.data(), n);
  if (prio) *prio = first->first;
  q.msgs.erase(first);
  // One message taken frees one place, so waking one sender is enough.
  q.not_full.notify_one();
  return (ssize_t)n;
}

int osag_mq_getattr(mqd_t mqd, struct mq_attr *attr) {
  Desc d;
  if (!lookup(mqd, &d)) return fail(EBADF);
  if (!attr) return fail(EINVAL);
  std::lock_guard<std::mutex> lock(d.q->mu);
  memset(attr, 0, sizeof *attr);
  // The flag belongs to this handle; the sizes and the message count are shared by every handle of
  // the queue.
  attr->mq_flags = d.flags & O_NONBLOCK;
  attr->mq_maxmsg = d.q->maxmsg;
  attr->mq_msgsize = d.q->msgsize;
  attr->mq_curmsgs = (long)d.q->msgs.size();
  return 0;
}

// Lets a caller find out that threads have blocked on a queue. Returns -1 for a null or unknown
// name, including one already unlinked, even if threads still wait on that queue.
int hostos_mq_waiters(const char *name) {
  return hostos::c_entry_or(-1, -1, [&] {
    std::shared_ptr<Queue> q;
    {
      // The inner scope releases g_mu before the queue's mutex is taken; the shared_ptr keeps the
      // queue valid in between.
      std::lock_guard<std::mutex> lock(g_mu);
      auto it = name ? g_queues.find(name) : g_queues.end();
      if (it == g_queues.end()) return -1;
      q = it->second;
    }
    std::lock_guard<std::mutex> lock(q->mu);
    return q->waiters;
  });
}

}  // extern "C"

// Forgets all names and handles, so old handles give EBADF until their numbers are issued again,
// starting from kDescBase. A call already in progress still holds its queue through its own copy
// of the descriptor.
void hostos_thread::mq_reset() {
  std::lock_guard<std::mutex> lock(g_mu);
  g_queues.clear();
  g_descs.clear();
}
