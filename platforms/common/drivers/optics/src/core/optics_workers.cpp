// The manager's one pool of workers for jobs that block for long: a queue in posting order and at most
// OPTICS_WORKERS_MAX threads, each joined before the records its jobs read go away.
#include <pthread.h>

#include <deque>
#include <vector>

#include "hostos/thread/thread.h"
#include "optics_core.h"

namespace {

struct Job {
  void (*fn)(void *);
  void *arg;
};

struct Pool;
void drain(Pool &pool);

struct Pool {
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t idle = PTHREAD_COND_INITIALIZER;  // signalled when a worker ends
  std::deque<Job> queue;
  std::vector<pthread_t> ended;  // workers that ended and wait for their join
  uint32_t running = 0;          // workers started and not yet ended
  // A process that exits without the manager's stop still waits for its workers and joins them: none may run
  // on while the records it reads are destroyed.
  ~Pool() { drain(*this); }
};
Pool g_pool;

void *worker(void *) {
  pthread_mutex_lock(&g_pool.lock);
  while (!g_pool.queue.empty()) {
    const Job job = g_pool.queue.front();
    g_pool.queue.pop_front();
    pthread_mutex_unlock(&g_pool.lock);
    job.fn(job.arg);
    pthread_mutex_lock(&g_pool.lock);
  }
  // Nothing queued: the worker ends; the next post or the stop joins it.
  g_pool.ended.push_back(pthread_self());
  --g_pool.running;
  pthread_cond_broadcast(&g_pool.idle);
  pthread_mutex_unlock(&g_pool.lock);
  return nullptr;
}

// Joins the workers that ended; called without the lock.
void join_ended(std::vector<pthread_t> &ended) {
  for (pthread_t t : ended) pthread_join(t, nullptr);
  ended.clear();
}

// Waits until no worker runs, then joins every worker that ended.
void drain(Pool &pool) {
  pthread_mutex_lock(&pool.lock);
  while (pool.running != 0) pthread_cond_wait(&pool.idle, &pool.lock);
  std::vector<pthread_t> ended;
  ended.swap(pool.ended);
  pthread_mutex_unlock(&pool.lock);
  join_ended(ended);
}

}  // namespace

extern "C" {

int optics_work_post(void (*fn)(void *arg), void *arg) {
  if (fn == nullptr) return OPTICS_EINVAL;
  std::vector<pthread_t> ended;
  pthread_mutex_lock(&g_pool.lock);
  ended.swap(g_pool.ended);
  int rc = 0;
  g_pool.queue.push_back(Job{fn, arg});
  if (g_pool.running < OPTICS_WORKERS_MAX) {
    pthread_t t;
    rc = osag_pthread_create(&t, nullptr, worker, nullptr);
    if (rc == 0) {
      ++g_pool.running;
    } else if (g_pool.running == 0) {
      g_pool.queue.pop_back();  // no worker would ever take it: the caller handles the refusal
    } else {
      rc = 0;  // a running worker takes it after its current job
    }
  }
  pthread_mutex_unlock(&g_pool.lock);
  join_ended(ended);
  return rc;
}

void optics_workers_stop(void) { drain(g_pool); }

uint32_t optics_workers_running(void) {
  pthread_mutex_lock(&g_pool.lock);
  const uint32_t n = g_pool.running;
  pthread_mutex_unlock(&g_pool.lock);
  return n;
}

}  // extern "C"
