// Debug instances: a point's text through buginf, its record into the instance's binary trace buffer.
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "hostos/debug/debug.h"
#include "hostos/debug/debug_ctl.h"
#include "hostos/ltrace/ltrace.h"
#include "hostos/ltrace/ltrace_ctl.h"

namespace {

constexpr int kWords = 7;

// The format's arguments as trace words, one per conversion, in order; what is past the seventh is left unread.
void words_of(const char *fmt, va_list ap, uint64_t (&w)[kWords]) {
  int n = 0;
  for (const char *p = fmt; *p != '\0' && n < kWords; p++) {
    if (*p != '%') continue;
    if (*++p == '%') continue;
    // '*' is not in this set, so "%*d" reaches the default case and ends the walk.
    p += strspn(p, "#0- +'123456789.");
    int longs = 0;
    bool size = false;
    // h and hh change nothing, because such arguments are promoted to int; the other modifiers
    // select a 64-bit read.
    for (; *p == 'l' || *p == 'h' || *p == 'z' || *p == 'j' || *p == 't' || *p == 'q'; p++) {
      if (*p == 'l' || *p == 'q') longs++;
      if (*p == 'z' || *p == 'j' || *p == 't') size = true;
    }
    switch (*p) {
      case 's':
      case 'p':
        w[n++] = reinterpret_cast<uintptr_t>(va_arg(ap, void *));
        break;
      case 'f': case 'e': case 'g': case 'a': case 'F': case 'E': case 'G': case 'A': {
        const double d = va_arg(ap, double);
        // Keeps the bit pattern instead of converting to an integer: 1.0 becomes
        // 0x3FF0000000000000.
        memcpy(&w[n++], &d, sizeof d);
        break;
      }
      case 'd': case 'i': case 'c':
        // Sign-extends, so an int of -1 fills the word with ones, while the unsigned case below
        // widens with zeros.
        w[n++] = longs || size ? static_cast<uint64_t>(va_arg(ap, long long)) : static_cast<uint64_t>(va_arg(ap, int));
        break;
      case 'u': case 'x': case 'X': case 'o':
        w[n++] = longs || size ? va_arg(ap, unsigned long long) : va_arg(ap, unsigned);
        break;
      default:
        return;  // an unknown conversion: the words after it cannot be told apart
    }
    if (*p == '\0') break;
  }
}

void point(ed_instance *inst, int buffer, const ed_point *pt, const char *fmt, va_list ap) {
  if (inst == nullptr || pt == nullptr || fmt == nullptr) return;
  bool printed = false;
  if (pt->print != 0 && inst->sw.enabled != 0) {
    char text[2048];
    va_list copy;
    // The arguments are walked twice, for the text and for the words, so each pass uses its own
    // copy.
    va_copy(copy, ap);
    vsnprintf(text, sizeof text, fmt, copy);
    va_end(copy);
    // Passing the finished text through "%s" keeps percent signs in it from being read as
    // conversions. An empty text returns 0 and so counts as not printed.
    printed = buginf(&inst->sw, 0, 1, "%s", text) > 0;
  }
  if (pt->trace_only_when_printed != 0 && !printed) return;
  uint64_t w[kWords] = {};
  va_list copy;
  va_copy(copy, ap);
  words_of(fmt, copy, w);
  va_end(copy);
  // Module 3, point 5 gives id 0x781800005. The whole point number is OR-ed in, so one of 2^23 or
  // more would alter the module bits.
  _ltrace_7(static_cast<ltrace_handle_t>(inst->buf[buffer].handle), ED_TRACE_ID(inst->module, pt->point), w[0], w[1],
            w[2], w[3], w[4], w[5], w[6]);
}

struct point_query {
  uint64_t id;
  uint64_t *words;
  size_t max;
  size_t found;
};

int collect(const ltrace_show_record *rec, void *ctx) {
  auto *q = static_cast<point_query *>(ctx);
  if (rec->id != q->id) return 0;
  if (q->found < q->max) memcpy(q->words + q->found * kWords, rec->words, sizeof(uint64_t) * kWords);
  // Counts past max too: with max 2 and five matches, two are copied and found ends at 5.
  q->found++;
  return 0;
}

}  // namespace

extern "C" {

int ed_init(ed_instance *inst) {
  if (inst == nullptr || inst->name == nullptr) return EINVAL;
  for (ed_trace_buf_desc &b : inst->buf) {
    ltrace_handle_t h = nullptr;
    if (b.name != nullptr && ltrace_init2(b.name, 0, 0, b.entries, b.size, 0, &h) != 0) h = nullptr;
    b.handle = h;
  }
  // The switch is its own base as event 0, so debug_ctl_set_category can reach it by path. Its
  // enable word is cleared, so printing starts off.
  if (const int rc = debug_init_event(&inst->sw, &inst->sw, 0, 7, inst->name, 0)) return rc;
  const std::string path = "/debug/" + std::string(inst->name) + "/";
  // debug_register takes at most 255 characters; the prefix and final slash use 8, leaving 247 for
  // the name.
  return debug_register(path.c_str(), &inst->sw, nullptr, 0, 0, 0, 0);
}

void ed_print_debug(ed_instance *inst, const ed_point *pt, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  point(inst, 0, pt, fmt, ap);
  va_end(ap);
}

void ed_slow_debugs(ed_instance *inst, const ed_point *pt, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  point(inst, 1, pt, fmt, ap);
  va_end(ap);
}

void ed_ctl_set_printing(ed_instance *inst, int on) {
  if (inst != nullptr) debug_ctl_set_entry(&inst->sw, on);
}

size_t ed_ctl_point_records(const ed_instance *inst, int buffer, uint32_t pt, uint64_t *words, size_t max) {
  if (inst == nullptr || buffer < 0 || buffer > 1 || inst->buf[buffer].handle == nullptr) return 0;
  // A null words pointer turns the call into a pure count.
  point_query q{ED_TRACE_ID(inst->module, pt), words, words ? max : 0, 0};
  if (ltrace_ctl_records(inst->buf[buffer].name, collect, &q) != 0) return 0;
  return q.found;
}

}  // extern "C"
