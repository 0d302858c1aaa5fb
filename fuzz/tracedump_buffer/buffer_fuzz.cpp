// Arbitrary bytes as a trace buffer file, read by the trace-show library's parser (as they stand and with their
// check words resealed, so the field checks behind them are reached); every record it hands out goes through
// every decoder family, filter included, at several sizes, each into a heap buffer of exactly that size.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "hostos/common/ctl.h"
#include "hostos/ltrace/buffer_format.h"
#include "hostos/ltrace/ltrace_ctl.h"
#include "tracedump_families.h"

namespace {

bool untouched(const char *out, int size) {
  for (int i = 0; i < size; ++i)
    if (out[i] != '\x01') return false;
  return true;
}

int decode_all(const ltrace_show_record *r, void *) {
  for (const tracedump::families::family &f : tracedump::families::all()) {
    if (f.filter) f.filter(r);
    for (int size : {1, 10, 64, 4096}) {
      std::unique_ptr<char[]> out(new char[size]);
      std::memset(out.get(), 1, size);
      const int rc = f.decode(r, nullptr, out.get(), size);
      // -1 leaves the buffer as it was; a line written is ended within the size (a row may print nothing).
      if (rc == -1 ? !untouched(out.get(), size)
                   : rc != 0 || (!std::memchr(out.get(), '\0', size) && !untouched(out.get(), size)))
        abort();
    }
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  hostos_ctl_reset_all();
  size_t damaged = 0;
  ltrace_ctl_parse(data, size, decode_all, nullptr, &damaged);
  std::vector<unsigned char> b(data, data + size);
  hostos::ltrace::reseal(b.data(), b.size());
  ltrace_ctl_parse(b.data(), b.size(), decode_all, nullptr, &damaged);
  return 0;
}
