// The small injection headers: PTCH-2 (host words and the raw wire form), the PPHs and the OAM-TS host images.
#include "inject_internal.h"

using namespace punthdr::inject;

namespace {

// Builds the small headers of injected packets by packing values into bit fields. The PTCH-2 word
// and OAM-TS builders compute a host integer and store it least significant byte first, whereas
// the PPH builders clear a byte array and set wire bits in it. Inputs wider than their field are
// cut rather than rejected, and a null output gives kNullArg.
constexpr uint32_t kPortMask = 0x3FF;
constexpr unsigned kPortShift = 6;
constexpr uint8_t kPtch2RawFirst = 0x80;
constexpr int kUnsupported = 95;

// PTCH-2 word: port in bits 6-15; bit 0 set when the packet is not flagged.
uint32_t ptch2_word(int flag, uint32_t port) { return (port & kPortMask) << kPortShift | (flag == 0 ? 1u : 0u); }

int store_ptch2(uint32_t v, uint16_t *out) {
  if (out == nullptr) return kNullArg;
  put_host(reinterpret_cast<uint8_t *>(out), v, sizeof *out);
  return 0;
}


int store_oam_ts(DnxFwdOamTs *out, uint64_t v) {
  if (out == nullptr) return kNullArg;
  put_host(out->bytes, v, sizeof out->bytes);
  return 0;
}

// OAM-TS host value: type in bits 0-1, subtype 2-4, flag 5, offset 40-47.
uint64_t oam_ts_value(uint32_t type, uint32_t subtype, bool flag, uint8_t offset) {
  return (type & 3u) | (subtype & 7u) << 2 | uint64_t(flag) << 5 | uint64_t(offset) << 40;
}

}  // namespace

extern "C" {

/* ---- PTCH-2 ---- */

int dnx_fwd_ptch2_init(int flag, uint32_t port, uint16_t *out) { return store_ptch2(ptch2_word(flag, port), out); }

// Same word with bit 2 set as well: port 5 and flag 0 give 0x145.
int dnx_fwd_ptch2_init_j2(int flag, uint32_t port, uint16_t *out) {
  return store_ptch2(ptch2_word(flag, port) | 1u << 2, out);
}

// The low three bits of attrs land in bits 1 to 3, clear of the flag bit and the port: port 5,
// flag 0 and attrs 3 give 0x147.
int dnx_fwd_ptch2_init_v2(int flag, uint32_t port, uint8_t attrs, uint16_t *out) {
  return store_ptch2(ptch2_word(flag, port) | (attrs & 7u) << 1, out);
}

// Takes the port from the CPU port setting, ignores its first parameter and leaves bit 0 clear.
int dnx_fwd_ptch2_hdr_init(uint32_t, uint16_t *out) {
  return store_ptch2((get_dnx_fwd_cpu_port() & kPortMask) << kPortShift, out);
}

int dnx_fwd_ptch2_raw_init(uint8_t out[2], uint8_t port, int flag) {
  if (out == nullptr) return kNullArg;
  if (flag == 0) out[0] = kPtch2RawFirst;
  out[1] = port;
  return 0;
}

/* ---- PPH ---- */

int dnx_spio_pph_hdr_init(uint32_t pkt_type, uint8_t fwd_offset, uint8_t out[8]) {
  if (!start(out, 8)) return kNullArg;
  const int code = jericho_fwd_code(pkt_type);
  // The output has already been cleared, so an unsupported type leaves eight zero bytes along with
  // the error.
  if (code < 0) return kUnsupported;
  put(out, 4, 7, uint32_t(code));
  // The offset has 7 bits, with bit 15 set after it. Packet type 2 with offset 14 starts with
  // bytes 03 1D.
  put(out, 8, 14, fwd_offset);
  bits_on(out, {15});
  return 0;
}

int dnx_spio_pph_hdr_init_j2(uint32_t pkt_type, uint32_t, uint8_t out[12]) {
  if (!start(out, 12)) return kNullArg;
  if (pkt_type != 1 && pkt_type != 2) {
    kq_syslog(kSyslogErr, "%s: Unsupported pi pkt type %d while initializing pph j2 hdr", __func__, int(pkt_type));
    return kUnsupported;
  }
  put(out, 6, 9, 7);
  put(out, 61, 63, 6);
  put(out, 69, 76, 0xFF);
  // With bit 95 set below, the last byte is 05 for packet type 1 and 07 for type 2.
  put(out, 90, 94, pkt_type == 1 ? 2 : 3);
  bits_on(out, {95});
  return 0;
}

/* ---- OAM-TS ---- */

int dnx_fwd_oam_ts_init(DnxFwdOamTs *out, uint8_t offset, uint32_t kind, uint32_t flag) {
  // flag matters for kinds 53 and 58 only. Kind 20 differs from 21 and 22 just in bit 5, giving a
  // low byte of 0x25 instead of 0x05.
  switch (kind) {
    case 21:
    case 22:
      return store_oam_ts(out, oam_ts_value(1, 1, false, offset));
    case 20:
      return store_oam_ts(out, oam_ts_value(1, 1, true, offset));
    case 53:
    case 58:
      return store_oam_ts(out, oam_ts_value(0, flag == 0 ? 3 : 2, false, offset));
    default:
      return store_oam_ts(out, oam_ts_value(0, 2, false, offset));
  }
}

int dnx_fwd_oam_ts_init_v2(DnxFwdOamTs *out, uint32_t type, uint32_t flag, uint32_t subtype, uint8_t offset) {
  return store_oam_ts(out, oam_ts_value(type, subtype, flag != 0, offset));
}

int dnx_fwd_oam_ts_init_j2(DnxFwdOamTs *out, uint32_t ase_type, uint32_t flag, uint32_t subtype, uint8_t offset) {
  // This layout differs from oam_ts_value: subtype takes 4 bits, the flag is bit 4, and the offset
  // starts at bit 39 to leave bit 47 for the type. Subtype 2, flag 1, offset 10 and type 1 give
  // byte 0 as 0x12 and byte 5 as 0x85.
  const uint64_t v = (subtype & 15u) | uint64_t(flag != 0) << 4 | uint64_t(offset) << 39 | uint64_t(ase_type & 1) << 47;
  return store_oam_ts(out, v);
}

}  // extern "C"
