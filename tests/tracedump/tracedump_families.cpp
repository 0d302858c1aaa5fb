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

constexpr family kFamilies[] = {
    {"fixture", fixture_decode, nullptr, tdfix::tp::decoder::rows, tdfix::tp::decoder::reference},
    {"vlan", ether_ea_ltrace_decode, nullptr, vlanea::tp::decoder::rows, vlanea::tp::decoder::reference},
    {"l2", l2fib_trace_decode_callback, nullptr, l2fib::tp::decoder::rows, l2fib::tp::decoder::reference},
    {"qos", dpa_qosea_ltrace_decode, dpa_qosea_trace_filter, qosea::tp::decoder::rows,
     qosea::tp::decoder::reference},
};

}  // namespace

std::span<const family> all() { return kFamilies; }

}  // namespace tracedump::families
