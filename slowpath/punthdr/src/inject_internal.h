// Helpers the injection header builders share.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "hostos/syslog/syslog.h"
#include "punthdr/punthdr.h"
#include "punthdr_internal.h"

namespace punthdr::inject {

inline constexpr int kNullArg = 22;
inline constexpr int kSyslogErr = 3;  // kq_syslog severity of the builders' messages

// Buffer-header field ids the builders read.
enum field_id : uint32_t {
  kFieldPktType = 0,
  kFieldNextHopFlags = 3,
  kFieldMcast = 7,
  kFieldEgressIfh = 8,
  kFieldIfh = 9,
  kFieldNextHop4 = 10,
  kFieldNextHop6 = 11,
  kFieldCpuAttr = 18,
  kFieldDstMac = 14,
  kFieldMcastGroup = 20,
  kFieldDstNode = 21,
  kFieldDirection = 25,
  kFieldMcastKind = 32,
  kFieldDest = 33,
  kFieldDest2 = 34,
  kFieldFwdOffset = 35,
  kFieldSteer = 39,
  kFieldSteerPort = 40,
  kFieldItmhVersion = 41,
  kFieldSteerRecycle = 43,
  kFieldOamTsVariant = 47,
  kFieldOamTs = 48,
  kFieldOamOffset = 49,
};

// A field's value, or fallback when the header cannot give it (a missing field).
template <class T>
T field_or(const dnx_buffhdr *hdr, field_id id, T fallback) {
  T v{};
  static_assert(sizeof v <= 6, "scalar or MAC fields only");
  return dnx_buffhdr_get_field(hdr, id, &v) == 0 ? v : fallback;
}

// Writes v, cut to the field, at wire bits first to last.
inline void put(uint8_t *h, unsigned first, unsigned last, uint64_t v) {
  dnx_hdr_set_bits(h, first, last - first + 1, v);
}

// Clears n bytes of out. False (the builder answers kNullArg) when out, or the input the builder reads, is missing.
inline bool start(void *out, size_t n) {
  if (out == nullptr) return false;
  std::memset(out, 0, n);
  return true;
}
inline bool start(void *out, size_t n, const void *input) { return start(out, n) && input != nullptr; }

// Sets each listed wire bit.
inline void bits_on(uint8_t *h, std::initializer_list<unsigned> bits) {
  for (unsigned b : bits) dnx_hdr_set_bits(h, b, 1, 1);
}

// Stores the low n bytes of v, least significant first.
inline void put_host(uint8_t *out, uint64_t v, unsigned n) {
  for (unsigned i = 0; i < n; i++) out[i] = uint8_t(v >> (8 * i));
}

// Clears a 4-byte ITMH or extension and runs v1() or v2() by the header's version (field 41, 0 taken as 2). A
// failed read returns its status; another version is logged under name and leaves the cleared bytes.
template <class V1, class V2>
int by_version(const dnx_buffhdr *hdr, uint8_t *out, const char *name, V1 v1, V2 v2) {
  if (!start(out, 4, hdr)) return kNullArg;
  uint8_t version = 0;
  if (int rc = dnx_buffhdr_get_field(hdr, kFieldItmhVersion, &version)) return rc;
  if (version == 0) version = 2;
  if (version == 2) return v2();
  if (version == 1) return v1();
  kq_syslog(kSyslogErr, "%s Incorrect ITMH version  %d \n", name, int(version));
  return 0;
}

// Forwarding codes of the Jericho PPH by packet type; -1 for a type it does not carry.
inline int jericho_fwd_code(uint32_t pkt_type) {
  switch (pkt_type) {
    case 1:
    case 12:
      return 1;
    case 2:
    case 13:
      return 3;
    case 3:
    case 14:
      return 5;
    case 17:
      return 0;
    default:
      return -1;
  }
}

// The PTCH-2 wire image of the header sets: first holds the top bits, port goes to bits 6-15.
inline void put_ptch2(uint8_t *h, uint8_t first, uint32_t port) {
  h[0] = first;
  put(h, 6, 15, port);
}

inline void put_be32(uint8_t *h, uint32_t v) { put(h, 0, 31, v); }

// The UDH setting (1: a 5-byte Jericho UDH), read once.
bool udh_configured();

// The packet's front moves, its offsets kept: a prepend of n bytes through the host's insert (offsets grow by n)
// or a strip of n (offsets shrink by n, those below n become 0; a strip of the whole packet empties it).
int ctx_prepend(spp_ctx *ctx, const void *bytes, uint32_t n);
void ctx_strip(spp_ctx *ctx, uint32_t n);

}  // namespace punthdr::inject
