#include "qostracefmt.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qosea_decoder.h"
#include "tracedump_format.h"

namespace qostracefmt {

constinit option_calloc_fn option_calloc = std::calloc;

namespace {

// The plug-in's only state: what the last entry call asked to show.
constinit bool events = false;
constinit bool errors = false;

constexpr char kOwnOptions[] = "AEI";
// Bit c set: category c is an event (even) or an error (odd) category; 20, 21, 24, 25, 34 and 35 are in neither.
constexpr uint64_t kEventMask = 0x555154455555ull;
constexpr uint64_t kErrorMask = 0xaaa2a88aaaaaull;

constexpr bool unassigned(uint8_t c) { return !((kEventMask | kErrorMask) >> c & 1u); }

}  // namespace

bool show_events() { return events; }
bool show_errors() { return errors; }

}  // namespace qostracefmt

using qostracefmt::kErrorMask;
using qostracefmt::kEventMask;

int dpa_qosea_trace_filter(const ltrace_show_record *rec) {
  const uint8_t c = dpa_qosea_trace_id::category(rec->id);
  if (c >= dpa_qosea_trace_id::kCategories) return -1;
  if (kEventMask >> c & 1u) return qostracefmt::events ? 0 : -1;
  if (kErrorMask >> c & 1u) return qostracefmt::errors ? 0 : -1;
  return -1;
}

int dpa_qosea_ltrace_decode_int_err(const ltrace_show_record *rec, char *out, int size) {
  if (dpa_qosea_trace_id::category(rec->id) != 1) return -1;
  return tracedump::decode_record(qosea::tp::decoder::find(rec->id), rec, out, size);
}

int dpa_qosea_ltrace_decode(const ltrace_show_record *rec, void *, char *out, int size) {
  const uint8_t c = dpa_qosea_trace_id::category(rec->id);
  if (c >= dpa_qosea_trace_id::kCategories || qostracefmt::unassigned(c)) return -1;
  // Categories 16 and 17 are known and print nothing.
  if (c == 16 || c == 17) return 0;
  if (c == 1) return dpa_qosea_ltrace_decode_int_err(rec, out, size);
  // A row matches the whole id: a record written with another count or mask has no row.
  return tracedump::decode_record(qosea::tp::decoder::find(rec->id), rec, out, size);
}

int dpa_qosea_show_ltrace_main(int argc, char **argv) {
  qostracefmt::events = qostracefmt::errors = false;

  // Common letters first, then ours; the joined string only drives our own parse.
  const char *common = ltrace_options();
  const size_t n = (common ? std::strlen(common) : 0) + std::strlen(qostracefmt::kOwnOptions) + 1;
  char *opts = static_cast<char *>(qostracefmt::option_calloc(n, 1));
  if (opts == nullptr) {
    std::fputs("Could not allocate memory for ltrace options\n", stderr);
    return 0;
  }
  if (common)
    std::snprintf(opts, n, "%s%s", common, qostracefmt::kOwnOptions);
  else
    std::memcpy(opts, qostracefmt::kOwnOptions, sizeof qostracefmt::kOwnOptions);

  qostracefmt::events = qostracefmt::errors = false;
  optind = 1;
  for (int c; (c = _getopt(argc, argv, opts)) != -1;) {
    if (c == 'A') qostracefmt::events = qostracefmt::errors = true;
    if (c == 'E') qostracefmt::errors = true;
    if (c == 'I') qostracefmt::events = true;
  }
  if (!qostracefmt::events && !qostracefmt::errors) {
    std::fputs("Unknown ltrace display option.\n", stderr);
    std::free(opts);
    return 0;
  }

  // Both buffers always: the filter picks the categories.
  static constexpr const char *kBuffers[] = {"qos_ea/errors", "qos_ea/int_evts", nullptr};
  const int rc = ltrace_show(argc, argv, qostracefmt::kOwnOptions, dpa_qosea_trace_filter, dpa_qosea_ltrace_decode,
                             kBuffers);
  if (rc != 0) std::fprintf(stderr, "ltrace_show() failed with error: %d\n", rc);
  std::free(opts);
  return rc;
}
