// ITMH extension builders: the second destination value by type, from the buffer header or the injection info.
#include "inject_internal.h"

using namespace punthdr::inject;

namespace {

// Builds the 4-byte ITMH extension, with one builder per header version for each of two sources:
// the buffer header and the injection info. The unsuffixed entry points pick v1 or v2 by the
// version they find, while callers reach the j2 forms directly. Builders clear the output first,
// so a type that needs no extension yields four zero bytes and status 0.
constexpr size_t kExtLen = 4;
constexpr uint32_t kRifOrVsiMask = 0x3FFFF;

// A RIF or VSI number fits the ITMH itself; only a value above the platform's highest one needs the extension.
void rif_or_vsi_ext(const dnx_buffhdr *hdr, uint8_t *out) {
  dnx_fwd_pkt_npu_mode_check();
  const uint32_t v = field_or<uint32_t>(hdr, kFieldDest2, 0) & kRifOrVsiMask;
  if (v > G_dnx_fwd_netio_max_rif_or_vsi) put(out, 6, 23, v);
}

void bad_utype(const char *caller, uint32_t type) {
  kq_syslog(kSyslogErr, "%s: Unsupported utype %d", caller, int(type));
}

}  // namespace

extern "C" {

int dnx_fwd_itmh_ext_hdr_init_v1(const dnx_buffhdr *hdr, uint32_t type, uint8_t out[4]) {
  if (!start(out, kExtLen, hdr)) return kNullArg;
  const uint32_t dest = field_or<uint32_t>(hdr, kFieldDest, 0);
  // Type 3 splits the destination: bit 16 goes to wire bit 7 and the low 13 bits to wire bits 11
  // to 23. For 0x10345 the bytes are 01 23 45 00.
  if (type == 3) {
    put(out, 8, 10, 1);
    put(out, 7, 7, dest >> 16);
    put(out, 11, 23, dest);
  } else if (type == 4) {
    // Type 4 has a 2-bit marker and 14 destination bits, so 0x345 gives 00 43 45 00.
    put(out, 8, 9, 1);
    put(out, 10, 23, dest);
  }
  return 0;
}

int dnx_fwd_itmh_ext_hdr_init_v2(const dnx_buffhdr *hdr, uint32_t type, uint8_t out[4]) {
  if (!start(out, kExtLen, hdr)) return kNullArg;
  if (type == 3 || type == 4) rif_or_vsi_ext(hdr, out);
  return 0;
}

int dnx_fwd_itmh_ext_hdr_init_j2(const dnx_buffhdr *hdr, uint32_t type, uint8_t out[4]) {
  if (!start(out, kExtLen, hdr)) return kNullArg;
  if (type == 3 || type == 4) {
    rif_or_vsi_ext(hdr, out);
  } else if (type == 1) {
    // Type 1 exists in this form only: wire bit 1 marks it, and the destination is cut to 19 bits.
    bits_on(out, {1});
    put(out, 5, 23, field_or<uint32_t>(hdr, kFieldDest, 0));
  }
  return 0;
}

int dnx_fwd_itmh_ext_hdr_init(const dnx_buffhdr *hdr, uint32_t type, uint8_t out[4]) {
  return by_version(
      hdr, out, __func__, [&] { return dnx_fwd_itmh_ext_hdr_init_v1(hdr, type, out); },
      [&] { return dnx_fwd_itmh_ext_hdr_init_v2(hdr, type, out); });
}

int dnx_fwd_itmh_ext_hdr_init_by_info_v1(const dnx_fwd_inj_info *info, uint32_t, uint8_t out[4]) {
  if (!start(out, kExtLen, info)) return kNullArg;
  return 0;
}

// A type other than 4 is logged but still returns 0, with the extension left zero.
int dnx_fwd_itmh_ext_hdr_init_by_info_v2(const dnx_fwd_inj_info *info, uint32_t type, uint8_t out[4]) {
  if (!start(out, kExtLen, info)) return kNullArg;
  if (type == 4) put(out, 6, 23, info->ext_value);
  else bad_utype(__func__, type);
  return 0;
}

int dnx_fwd_itmh_ext_hdr_init_by_info_j2(const dnx_fwd_inj_info *info, uint32_t type, uint8_t out[4]) {
  if (!start(out, kExtLen, info)) return kNullArg;
  // The value gets 22 bits here, against 18 in the v2 form.
  if (type == 4) put(out, 2, 23, info->ext_value);
  else bad_utype(__func__, type);
  return 0;
}

// Version 0 is not taken as 2 here, unlike in by_version: it is logged and leaves a zero
// extension.
int dnx_fwd_itmh_ext_hdr_init_by_info(const dnx_fwd_inj_info *info, uint32_t type, uint8_t out[4]) {
  if (!start(out, kExtLen, info)) return kNullArg;
  if (info->itmh_version == 2) return dnx_fwd_itmh_ext_hdr_init_by_info_v2(info, type, out);
  if (info->itmh_version == 1) return dnx_fwd_itmh_ext_hdr_init_by_info_v1(info, type, out);
  kq_syslog(kSyslogErr, "%s Incorrect ITMH version  %d \n", __func__, int(info->itmh_version));
  return 0;
}

}  // extern "C"
