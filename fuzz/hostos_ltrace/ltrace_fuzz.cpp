// The trace-buffer reader over arbitrary file bytes: every record it hands out must be safe to read, texts
// included, and nothing may be read outside the input.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "hostos/ltrace/buffer_format.h"
#include "hostos/ltrace/ltrace_ctl.h"

namespace fmt = hostos::ltrace;

namespace {

volatile size_t g_sink;

int touch(const ltrace_show_record *r, void *) {
  if (r->nwords > LTRACE_MAX_WORDS || (r->strmask >> r->nwords) != 0) abort();
  // The decoders trust the id: every word below its count that it marks is a text, and no other word is one.
  const unsigned counted = LTRACE_ID_COUNT(r->id) < LTRACE_MAX_WORDS ? LTRACE_ID_COUNT(r->id) : LTRACE_MAX_WORDS;
  size_t n = 0;
  for (unsigned k = 0; k < LTRACE_MAX_WORDS; ++k) {
    const bool marked = k < counted && ((LTRACE_ID_STRMASK(r->id) >> k) & 1) != 0;
    const bool text = k < r->nwords && ((r->strmask >> k) & 1) != 0;
    if (marked != text) abort();
    if (text) n += strlen(reinterpret_cast<const char *>((uintptr_t)r->words[k]));
  }
  g_sink = g_sink + n + (size_t)r->id;
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  size_t damaged = 0;
  ltrace_ctl_parse(data, size, touch, nullptr, &damaged);
  if (size >= fmt::kHeaderSize) {
    std::vector<unsigned char> b(data, data + size);
    fmt::reseal(b.data(), b.size());
    ltrace_ctl_parse(b.data(), b.size(), touch, nullptr, &damaged);
  }
  return 0;
}
