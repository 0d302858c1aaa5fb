#include "ethtracedump.h"
#include "tracedump_format.h"
#include "vlanea_decoder.h"

int ether_ea_ltrace_format(const ltrace_show_record *rec, char *out, int size) {
  const uint32_t tp = ether_ea_trace_id::tp(rec->id);
  // Out of range is refused before any lookup: the writer-only points above 808 print raw.
  if (tp == 0 || tp > ether_ea_trace_id::kLastTp) return -1;
  return tracedump::decode_record(vlanea::tp::decoder::find(rec->id), rec, out, size);
}

int ether_ea_ltrace_decode(const ltrace_show_record *rec, void *, char *out, int size) {
  return ether_ea_ltrace_format(rec, out, size);
}
