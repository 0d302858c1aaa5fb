#include "tracedump_families.h"

#include "ethtracedump.h"
#include "l2tracedump.h"
#include "qosea_decoder.h"
#include "qostracefmt.h"
#include "tdfix_decoder.h"
#include "vlanea_decoder.h"

namespace tracedump::families {
namespace {

int fixture_decode(const ltrace_show_record *rec, void *, char *out, int size) {
  return decode_record(tdfix::tp::decoder::find(rec->id), rec, out, size);
}

// The QoS decoder's categories 16 and 17 are known and print nothing by the family's rule, not by a row; the
// reference follows it so that such a record compares equal.
int qos_reference(uint64_t id, const uint64_t words[7], char *out, int size) {
  const uint8_t c = dpa_qosea_trace_id::category(id);
  return c == 16 || c == 17 ? 0 : qosea::tp::decoder::reference(id, words, out, size);
}

constexpr family kFamilies[] = {
    {"fixture", fixture_decode, nullptr, tdfix::tp::decoder::rows, tdfix::tp::decoder::reference},
    {"vlan", ether_ea_ltrace_decode, nullptr, vlanea::tp::decoder::rows, vlanea::tp::decoder::reference},
    {"l2", l2fib_trace_decode_callback, nullptr, l2fib::tp::decoder::rows, l2fib::tp::decoder::reference},
    {"qos", dpa_qosea_ltrace_decode, dpa_qosea_trace_filter, qosea::tp::decoder::rows, qos_reference},
};

}  // namespace

std::span<const family> all() { return kFamilies; }

}  // namespace tracedump::families
