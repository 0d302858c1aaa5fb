// The trace-show library's command line, as a trace tool hands it over: any arguments and any own letters get an
// answer (a show, or a refusal on standard error), never a crash, a block or a read outside the strings. The
// input is NUL-separated fields: the caller's own letters, then the arguments.
#include <stdio.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "hostos/common/ctl.h"
#include "hostos/ltrace/ltrace.h"
#include "hostos/ltrace/ltrace_ctl.h"

namespace {

int decode_any(const ltrace_show_record *r, void *ctx, char *out, int size) {
  snprintf(out, (size_t)size, "%s %llx", static_cast<const char *>(ctx), (unsigned long long)r->id);
  return 0;
}

// One buffer with a text record and a number record, written once for the whole run.
ltrace_handle_t open_buffer() {
  ltrace_handle_t h = nullptr;
  if (ltrace_init2("fz/cmd", 0, 0, 16, 0, 0, &h) == 0) {
    _lstrace(h, (1ull << 40) | (1ull << 32) | 1, "text");
    _ltrace_1(h, (1ull << 32) | 2, 3);
  }
  return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static FILE *const sink = fopen("/dev/null", "w");
  static const ltrace_handle_t buffer = open_buffer();
  (void)buffer;
  hostos_ctl_reset_all();
  std::vector<std::string> fields(1);
  for (size_t i = 0; i < size && fields.size() <= 128; ++i) {
    if (data[i] == 0)
      fields.emplace_back();
    else
      fields.back() += static_cast<char>(data[i]);
  }
  std::vector<char *> argv{const_cast<char *>("tracedump")};
  for (size_t i = 1; i < fields.size(); ++i) argv.push_back(fields[i].data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(argv.size()) - 1;
  const char *names[] = {"fz/cmd", nullptr};

  ltrace_ctl_set_output(sink);
  ltrace_show(argc, argv.data(), fields[0].c_str(), nullptr, decode_any, names);
  ltrace_ctl_set_output(nullptr);
  // The platform's parser over the same line, as the callers run it before the show.
  optind = 1;
  opterr = 0;
  while (_getopt(argc, argv.data(), fields[0].c_str()) != -1) {
  }
  hostos_ctl_reset_all();
  return 0;
}
