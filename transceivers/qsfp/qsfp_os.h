// The platform services the QSFP library uses (trace buffers, managed timers, the mutex monitor), behind one
// small seam so the driver code does not depend on how each service is reached.
#pragma once

#include <pthread.h>

#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

namespace qsfp::os {

enum TraceBuf { kErr = 0, kEvt, kPeriodic, kAlpm, kPortPeriodic, kBufCount };

// Opens the library's trace buffer `which`; null on failure.
void *trace_open(TraceBuf which);
int trace_enable(void *handle, void *evm);
void vtrace(void *handle, const char *fmt, va_list ap);
// Tests: keep a copy of the lines written from now on, per buffer (off: nothing kept).
void trace_mirror(bool on);
std::vector<std::string> trace_lines(TraceBuf which);
void trace_clear();

// Managed timers: a tree whose expired leaves the tree handler takes one by one.
void *timer_tree_new();
int timer_tree_attach(void *evm, void *tree, void (*handler)(void *tree));
void *timer_leaf_new(void *tree, int type, void *context);
void timer_leaf_start(void *leaf, uint64_t sec, uint64_t nsec);
void timer_leaf_stop(void *leaf);
bool timer_leaf_running(void *leaf);
void timer_leaf_free(void *leaf);
void *timer_first_expired(void *tree);
void *timer_leaf_context(void *leaf);
int timer_leaf_type(void *leaf);

// Mutex-monitor announcements around a blocking lock.
void mutex_block(pthread_mutex_t *m, const char *name, int number);
void mutex_unblock(pthread_mutex_t *m);

}  // namespace qsfp::os
