// ITMH builders of both NPU generations: the destination forms by type, from the buffer header, from the
// injection info or from raw values.
#include <atomic>
#include <mutex>

#include "hostos/platform/platform.h"
#include "inject_internal.h"

using namespace punthdr::inject;

namespace {

// Bit 0 is the top bit of the first byte throughout, so the Jericho form spans bits 0-31 and the
// Jericho2 form bits 0-39. put() takes the first and last bit of a field.
constexpr size_t kItmhLen = 4;
constexpr size_t kItmhJ2Len = 5;

uint32_t dest_of(const dnx_buffhdr *hdr) { return field_or<uint32_t>(hdr, kFieldDest, 0); }

// An unknown type is logged but not returned: the by-info builders that call this still end with
// 0.
void bad_type(uint32_t type) { kq_syslog(kSyslogErr, "Bad destination port enum type: %d", int(type)); }

// The OAM-TS bit: with bit 1 it makes the PPH type of bits 0-1 "OAM TS" or "PPH Base & OAM TS".
void oam_ts_bit(uint8_t *out, const dnx_fwd_inj_info *info) {
  if (info->oam_ts != 0) bits_on(out, {0});
}

// The ERP system port of this node: kept once known; a failure is logged, returned and asked again next time.
constexpr uint32_t kErpKnown = 1u << 16;
// The port sits in the low 16 bits with kErpKnown above them, so one load gives both and a port of
// 0 still counts as known. Port 0x1234 is kept as 0x11234.
std::atomic<uint32_t> g_erp{0};
std::mutex g_erp_fill;

int erp_sysport(uint16_t *port, const char *caller) {
  uint32_t v = g_erp.load(std::memory_order_acquire);
  if ((v & kErpKnown) == 0) {
    std::lock_guard l(g_erp_fill);
    // Another thread may have filled the word while this one waited, hence the second look. The
    // mutex already gives the ordering, so a relaxed load is enough.
    v = g_erp.load(std::memory_order_relaxed);
    if ((v & kErpKnown) == 0) {
      uint32_t me = 0, kind = 0, rack = 0, cpu = 0, slot = 0, inst = 0;
      if (int rc = platform_get_my_nodeid(&me)) {
        kq_syslog(kSyslogErr, "%s Error getting nodeid \n", caller);
        return rc;
      }
      if (int rc = nodeid_extract_fields2(me, &kind, &rack, &cpu, &slot, &inst)) {
        kq_syslog(kSyslogErr, "%s Error extracting nodeid %d \n", caller, rc);
        return rc;
      }
      uint16_t sysport = 0;
      if (int rc = dpa_fwdlib_construct_sysport_id(uint8_t(rack), uint8_t(slot), 0, DPA_FWDLIB_SYSPORT_KIND_255,
                                                   &sysport)) {
        kq_syslog(kSyslogErr, "%s Error getting ERP sysport %d \n", caller, rc);
        return rc;
      }
      v = kErpKnown | sysport;
      // Stored only after both lookups and the port construction have succeeded, so a failed try
      // leaves the word at 0. The release pairs with the acquire load above.
      g_erp.store(v, std::memory_order_release);
    }
  }
  *port = uint16_t(v);
  return 0;
}

}  // namespace

namespace punthdr {
void reset_inject_state() {
  {
    // Taking the fill lock lets a lookup in progress store first and be wiped after, instead of
    // bringing an old port back. The scope ends before the other resets, so this lock is not held
    // while reset_repunt_state takes its own.
    std::lock_guard l(g_erp_fill);
    g_erp.store(0, std::memory_order_release);
  }
  reset_edit_state();
  reset_repunt_state();
}
}  // namespace punthdr

extern "C" {

/* ---- Jericho ---- */

int dnx_fwd_itmh_hdr_init_v1(const dnx_buffhdr *hdr, uint32_t type, uint32_t pph, uint8_t out[4]) {
  if (!start(out, kItmhLen, hdr)) return kNullArg;
  switch (type) {
    case 0:
      // Bits 7-9 are where the by-info form puts the class, so this form sends class 7; it sets
      // nothing in the dp bits 10-11.
      bits_on(out, {7, 8, 9, 12, 13, 14});
      put(out, 15, 31, dest_of(hdr));
      break;
    case 1:
      put(out, 13, 31, field_or<uint32_t>(hdr, kFieldMcastGroup, 0));
      break;
    case 2:
      bits_on(out, {8, 9, 12, 14});
      put(out, 16, 31, dest_of(hdr));
      break;
    case 3:
      bits_on(out, {8, 9, 12});
      // Type 3 alone uses pph in this builder; the other types ignore the argument.
      put(out, 0, 1, pph);
      put(out, 15, 31, field_or<uint32_t>(hdr, kFieldDest2, 0));
      break;
    default:
      break;
  }
  return 0;
}

// In this version the class is in bits 28-30 and the PPH type in bits 0-1, and each known type
// takes pph. An unknown type returns 0 before pph is written.
int dnx_fwd_itmh_hdr_init_v2(const dnx_buffhdr *hdr, uint32_t type, uint32_t pph, uint8_t out[4]) {
  if (!start(out, kItmhLen, hdr)) return kNullArg;
  const uint32_t dest = dest_of(hdr);
  switch (type) {
    case 0:
      bits_on(out, {5, 6, 28, 29, 30});
      put(out, 7, 23, dest);
      break;
    case 1:
      bits_on(out, {5});
      put(out, 7, 23, dest);
      break;
    case 2:
      bits_on(out, {5, 28, 29, 30});
      // The destination starts at bit 8 and has 16 bits, against 17 from bit 7 in the other types.
      put(out, 8, 23, dest);
      break;
    case 3:
      bits_on(out, {5, 6, 28, 29, 30, 31});
      put(out, 7, 23, dest);
      break;
    default:
      return 0;
  }
  put(out, 0, 1, pph);
  return 0;
}

int dnx_fwd_itmh_hdr_init(const dnx_buffhdr *hdr, uint32_t type, uint32_t pph, uint8_t out[4]) {
  return by_version(
      hdr, out, __func__, [&] { return dnx_fwd_itmh_hdr_init_v1(hdr, type, pph, out); },
      [&] { return dnx_fwd_itmh_hdr_init_v2(hdr, type, pph, out); });
}

int dnx_fwd_itmh_hdr_init_by_info_v1(const dnx_fwd_inj_info *info, uint32_t type, uint8_t out[4]) {
  if (!start(out, kItmhLen, info)) return kNullArg;
  switch (type) {
    case 0:
      oam_ts_bit(out, info);
      bits_on(out, {12, 13, 14});
      put(out, 7, 9, info->tc);
      put(out, 10, 11, info->dp);
      put(out, 15, 31, info->dest);
      break;
    case 1:
      put(out, 13, 31, info->dest);
      break;
    case 2:
      // The class field is one bit shorter than in type 0, so class 7 goes out as 3 and class 5 as
      // 1.
      bits_on(out, {12, 14});
      put(out, 8, 9, info->tc);  // the low two bits of the class only
      put(out, 10, 11, info->dp);
      put(out, 16, 31, info->dest);
      break;
    default:
      bad_type(type);
      break;
  }
  return 0;
}

// Types 0, 2 and 4 break out to the common dp and class lines at the end, while type 1 and an
// unknown type return before them.
int dnx_fwd_itmh_hdr_init_by_info_v2(const dnx_fwd_inj_info *info, uint32_t type, uint8_t out[4]) {
  if (!start(out, kItmhLen, info)) return kNullArg;
  switch (type) {
    case 0:
      oam_ts_bit(out, info);
      bits_on(out, {5, 6});
      put(out, 7, 23, info->dest);
      break;
    case 1:
      bits_on(out, {5});
      put(out, 7, 23, info->dest);
      return 0;
    case 2:
      bits_on(out, {7});
      put(out, 8, 23, info->dest);
      break;
    case 4:
      oam_ts_bit(out, info);
      // Bit 1 is on in any case, so the PPH type in bits 0-1 is 3 with oam_ts and 1 without it.
      // The destination comes from dest16, not dest.
      bits_on(out, {1, 7, 31});
      put(out, 8, 23, info->dest16);
      break;
    default:
      bad_type(type);
      return 0;
  }
  put(out, 3, 4, info->dp);
  // Class 7 gives 0x0E in the last byte; type 4 has bit 31 on as well, which makes it 0x0F.
  put(out, 28, 30, info->tc);
  return 0;
}

int dnx_fwd_itmh_hdr_init_by_info(const dnx_fwd_inj_info *info, uint32_t type, uint8_t out[4]) {
  // Has to come before the version is read from info; the chosen builder then makes the same check
  // again.
  if (!start(out, kItmhLen, info)) return kNullArg;
  if (info->itmh_version == 2) return dnx_fwd_itmh_hdr_init_by_info_v2(info, type, out);
  if (info->itmh_version == 1) return dnx_fwd_itmh_hdr_init_by_info_v1(info, type, out);
  kq_syslog(kSyslogErr, "Incorrect ITMH version  %d", int(info->itmh_version));
  return 0;
}

// A zero flag selects the 17-bit destination, any other value the 16-bit one. Over cleared bytes,
// flag 1 with pph 1, dest 0x1234 and tc 7 gives 41 12 34 0E.
int dnx_fwd_itmh_hdr_raw_init(int flag, uint32_t pph, uint32_t dest, uint8_t out[4], uint32_t tc) {
  if (!start(out, kItmhLen)) return kNullArg;
  put(out, 0, 1, pph);
  if (flag == 0) {
    bits_on(out, {5, 6});
    put(out, 7, 23, dest);
  } else {
    bits_on(out, {7});
    put(out, 8, 23, dest);
  }
  put(out, 28, 30, tc);
  return 0;
}

/* ---- Jericho2 ---- */

int dnx_fwd_itmh_hdr_init_j2(const dnx_buffhdr *hdr, uint32_t type, uint32_t pph, uint32_t mark, uint8_t out[5]) {
  if (!start(out, kItmhJ2Len, hdr)) return kNullArg;
  const uint32_t dest = dest_of(hdr);
  switch (type) {
    case 0:
      bits_on(out, {10, 36, 37, 38});
      put(out, 12, 30, dest);
      break;
    case 1:
      // On such an ASIC a multicast packet goes to this node's own ERP system port in the 16-bit
      // form, and the header's destination is not used.
      if (is_asic_q2a != 0 && field_or<uint8_t>(hdr, kFieldMcast, 0) != 0) {
        uint16_t erp = 0;
        // A failed lookup leaves the header without a destination, so the code must reach the
        // caller; the set builders then take the five bytes back off their length.
        if (int rc = erp_sysport(&erp, __func__)) return rc;
        bits_on(out, {11, 12, 39});
        put(out, 15, 30, erp);
      } else {
        bits_on(out, {10, 11});
        put(out, 12, 30, dest);
      }
      break;
    case 2:
      bits_on(out, {11, 36, 37, 38});
      put(out, 15, 30, dest);
      break;
    case 3:
      bits_on(out, {10, 36, 37, 38, 39});
      // Only this type writes mark; the others drop it.
      put(out, 4, 4, mark);
      put(out, 12, 30, dest);
      break;
    case 4:
      bits_on(out, {11, 36, 37, 38, 39});
      put(out, 15, 30, dest);
      break;
    default:
      return 0;
  }
  put(out, 5, 6, pph);
  return 0;
}

int dnx_fwd_itmh_hdr_init_by_info_j2(const dnx_fwd_inj_info *info, uint32_t type, uint8_t out[5]) {
  if (!start(out, kItmhJ2Len, info)) return kNullArg;
  // For these kinds oam_ts turns on bit 4 but not bit 5 of the PPH type. The test matters to type
  // 0 alone: type 4 sets both bits whatever the kind.
  const bool oam_kind_mark_only = info->oam_kind == 1 || info->oam_kind == 53 || info->oam_kind == 58;
  switch (type) {
    case 0:
      bits_on(out, {10});
      if (info->oam_ts != 0) bits_on(out, {4});
      if (info->oam_ts != 0 && !oam_kind_mark_only) bits_on(out, {5});
      put(out, 12, 30, info->dest);
      break;
    case 1:
      bits_on(out, {10, 11});
      put(out, 12, 30, info->dest);
      return 0;
    case 2:
      bits_on(out, {11});
      put(out, 15, 30, info->dest);
      break;
    case 4:
      bits_on(out, {6, 11, 12, 39});
      if (info->oam_ts != 0) bits_on(out, {4, 5});
      put(out, 15, 30, info->dest16);
      break;
    default:
      bad_type(type);
      return 0;
  }
  put(out, 8, 9, info->dp);
  put(out, 36, 38, info->tc);
  return 0;
}

// Modes 0 and 2 pick the 19-bit and 16-bit destination; another mode returns 0 with no field
// written. Over cleared bytes, mode 2 with pph 1, dest 0x1234, tc 7 and mark 0 gives 02 10 24 68
// 0E, the destination shifted by one because it ends at bit 30.
int dnx_fwd_itmh_hdr_raw_init_j2(uint32_t mode, uint32_t pph, uint32_t dest, uint8_t out[5], uint32_t tc,
                                 uint32_t mark) {
  if (!start(out, kItmhJ2Len)) return kNullArg;
  if (mode == 0) {
    bits_on(out, {10});
    put(out, 12, 30, dest);
  } else if (mode == 2) {
    bits_on(out, {11});
    put(out, 15, 30, dest);
  } else {
    return 0;
  }
  put(out, 4, 4, mark);
  put(out, 5, 6, pph);
  put(out, 36, 38, tc);
  return 0;
}

}  // extern "C"
