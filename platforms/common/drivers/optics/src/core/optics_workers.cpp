// The manager's one pool of workers for jobs that block for long: a queue in posting order and at most
// OPTICS_WORKERS_MAX threads, started as jobs need them and kept, idle, for the manager's life: a card posts a job
// per module, and a thread start per job would cost more than the job. Every worker is joined at the stop, before
// the records its jobs read go away.
#include <pthread.h>

#include <deque>
#include <vector>

#include "hostos/thread/thread.h"
#include "optics_core.h"

namespace {

struct Job {
  void (*fn)(void *);
  void *arg;
  optics_work_ticket *ticket;  // a job its starter waits for (fn is then null), or null
};

// A ticket's stages; only the pool's lock guards them.
enum : uint32_t { kQueued = 1, kRunning = 2, kDone = 3 };

struct Pool;
void stop(Pool &pool);

struct Pool {
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t work = PTHREAD_COND_INITIALIZER;  // signalled when a job is queued, and at the stop
  pthread_cond_t idle = PTHREAD_COND_INITIALIZER;  // signalled when a worker ends
  pthread_cond_t done = PTHREAD_COND_INITIALIZER;  // signalled when a ticket's job has run
  std::deque<Job> queue;
  std::vector<pthread_t> workers;  // every worker started since the last stop, joined by the next
  uint32_t running = 0;            // workers started and not yet ended
  uint32_t busy = 0;               // workers inside a job
  bool stopping = false;           // workers end once the queue is empty
  // A process that exits without the manager's stop still waits for its workers and joins them: none may run
  // on while the records it reads are destroyed.
  ~Pool() { stop(*this); }
};
Pool g_pool;

void run(const Job &job) {
  if (job.ticket != nullptr)
    job.ticket->fn(job.ticket->arg);
  else
    job.fn(job.arg);
}

// How a job is queued: behind the others with a worker started where none is free and fewer than the most run
// (`kPost`: a failed start refuses the job only when no worker runs; `kStrict`: always; `kDevice`: as strict, with
// the wider bound of jobs that mostly wait on a module), or ahead of them with a worker of its own, up to twice the
// most (`kNow`).
enum class Queue { kPost, kStrict, kDevice, kNow };
// Called with the lock held; answers 0, or the thread start's code and then the job is not queued.
int enqueue(const Job &job, Queue how);

void *worker(void *) {
  pthread_mutex_lock(&g_pool.lock);
  for (;;) {
    while (g_pool.queue.empty() && !g_pool.stopping) pthread_cond_wait(&g_pool.work, &g_pool.lock);
    if (g_pool.queue.empty()) break;  // stopping, and nothing is left to run
    const Job job = g_pool.queue.front();
    g_pool.queue.pop_front();
    if (job.ticket != nullptr) job.ticket->stage = kRunning;
    ++g_pool.busy;
    pthread_mutex_unlock(&g_pool.lock);
    run(job);
    pthread_mutex_lock(&g_pool.lock);
    --g_pool.busy;
    if (job.ticket != nullptr) {
      job.ticket->stage = kDone;  // the ticket is its starter's again: not touched after this
      pthread_cond_broadcast(&g_pool.done);
    }
  }
  --g_pool.running;
  pthread_cond_broadcast(&g_pool.idle);
  pthread_mutex_unlock(&g_pool.lock);
  return nullptr;
}

// Runs every queued job, ends every worker and joins it; the pool starts workers again on the next job.
void stop(Pool &pool) {
  pthread_mutex_lock(&pool.lock);
  pool.stopping = true;
  pthread_cond_broadcast(&pool.work);
  while (pool.running != 0) pthread_cond_wait(&pool.idle, &pool.lock);
  std::vector<pthread_t> ended;
  ended.swap(pool.workers);
  pool.stopping = false;
  pthread_mutex_unlock(&pool.lock);
  for (pthread_t t : ended) pthread_join(t, nullptr);
}

int enqueue(const Job &job, Queue how) {
  const bool now = how == Queue::kNow;
  const uint32_t most = now                     ? 2 * OPTICS_WORKERS_MAX
                        : how == Queue::kDevice ? OPTICS_DEVICE_WORKERS_MAX
                                                : OPTICS_WORKERS_MAX;
  if (now)
    g_pool.queue.push_front(job);
  else
    g_pool.queue.push_back(job);
  // Each free worker takes one of the queued jobs; a job beyond them needs a worker of its own.
  if (g_pool.queue.size() <= g_pool.running - g_pool.busy) {
    pthread_cond_signal(&g_pool.work);
    return 0;
  }
  int rc = CERR_POSIX_EAGAIN;
  if (g_pool.running < most) {
    pthread_t t;
    rc = osag_pthread_create(&t, nullptr, worker, nullptr);
    if (rc == 0) {
      ++g_pool.running;
      g_pool.workers.push_back(t);
      return 0;
    }
    if (how == Queue::kPost && g_pool.running != 0) return 0;
  } else if (!now) {
    return 0;  // a running worker takes it after its current job
  }
  // The caller handles the refusal.
  if (now)
    g_pool.queue.pop_front();
  else
    g_pool.queue.pop_back();
  return rc;
}

}  // namespace

extern "C" {

int optics_work_post(void (*fn)(void *arg), void *arg) {
  if (fn == nullptr) return CERR_POSIX_EINVAL;
  pthread_mutex_lock(&g_pool.lock);
  const int rc = enqueue(Job{fn, arg, nullptr}, Queue::kPost);
  pthread_mutex_unlock(&g_pool.lock);
  return rc;
}

namespace {

int start(optics_work_ticket *ticket, void *(*fn)(void *arg), void *arg, Queue how) {
  if (ticket == nullptr || fn == nullptr) return CERR_POSIX_EINVAL;
  pthread_mutex_lock(&g_pool.lock);
  ticket->fn = fn;
  ticket->arg = arg;
  ticket->stage = kQueued;
  const int rc = enqueue(Job{nullptr, nullptr, ticket}, how);
  if (rc != 0) ticket->stage = 0;
  pthread_mutex_unlock(&g_pool.lock);
  return rc;
}

}  // namespace

int optics_work_start(optics_work_ticket *ticket, void *(*fn)(void *arg), void *arg) {
  return start(ticket, fn, arg, Queue::kStrict);
}

int optics_work_start_now(optics_work_ticket *ticket, void *(*fn)(void *arg), void *arg) {
  return start(ticket, fn, arg, Queue::kNow);
}

int optics_work_start_device(optics_work_ticket *ticket, void *(*fn)(void *arg), void *arg) {
  return start(ticket, fn, arg, Queue::kDevice);
}

void optics_work_wait(optics_work_ticket *ticket) {
  if (ticket == nullptr) return;
  pthread_mutex_lock(&g_pool.lock);
  if (ticket->stage == kQueued) {
    // No worker took it yet: the waiter runs it itself rather than wait behind other jobs.
    for (auto it = g_pool.queue.begin(); it != g_pool.queue.end(); ++it)
      if (it->ticket == ticket) {
        g_pool.queue.erase(it);
        break;
      }
    ticket->stage = kRunning;
    pthread_mutex_unlock(&g_pool.lock);
    ticket->fn(ticket->arg);
    pthread_mutex_lock(&g_pool.lock);
    ticket->stage = kDone;
  }
  while (ticket->stage == kRunning) pthread_cond_wait(&g_pool.done, &g_pool.lock);
  pthread_mutex_unlock(&g_pool.lock);
}

void optics_workers_stop(void) { stop(g_pool); }

uint32_t optics_workers_running(void) {
  pthread_mutex_lock(&g_pool.lock);
  const uint32_t n = g_pool.running;
  pthread_mutex_unlock(&g_pool.lock);
  return n;
}

}  // extern "C"
