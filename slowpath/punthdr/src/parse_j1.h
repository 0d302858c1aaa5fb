// The Jericho header helpers shared by the packet-view parse, the buffer form and the PPH-lite extract.
#pragma once

#include <cstdint>

#include "parse_shared.h"

namespace punthdr {

inline constexpr int32_t kFtmhJ1Block = 14;
inline constexpr int32_t kFtmhJ1Base = 9;
inline constexpr int32_t kPphJ1Len = 7;

struct ftmh_j1 {
  int32_t len = 0;
  int kind = 0;  // 14 no PPH, 2 OAM-TS then PPH, 3 PPH
  uint32_t pph_type = 0;
  uint32_t pp_dest = 0;
};

struct pph_j1 {
  int kind = 17;  // FHEI kind: 11-13 a trap FHEI
  int fhei_code = 0;
  uint32_t fwd_code = 0;
  uint32_t fwd_offset = 0;
  bool eei = false, learn = false;
  // FHEI, EEI and learn extension bytes after the PPH.
  int32_t after_len() const { return kFheiLen[fhei_code] + (eei ? 3 : 0) + (learn ? 5 : 0); }
};

struct oam_ts_j1 {
  uint32_t type = 0, subtype = 0, flag = 0, sec_bits = 0, ns = 0, offset = 0;
};

// FTMH at frame offset at (its 14-byte block); false when a byte it reads lies past the packet.
bool dnx_fwd_parse_ftmh_j1(const frame &f, int32_t at, dnx_fwd_punt_info *rec, ftmh_j1 *out);
// A PPH's own fields, the record untouched (kind left at 17).
pph_j1 read_pph_j1(const uint8_t *h);
// PPH of 7 bytes into the record.
pph_j1 dnx_fwd_parse_pph_j1(const uint8_t *h, dnx_fwd_punt_info *rec);
// Trap FHEI of kind 11, 12 or 13; false for a trap code the record cannot hold.
bool dnx_fwd_parse_fhei_j1(const uint8_t *h, int kind, dnx_fwd_punt_info *rec);
oam_ts_j1 read_oam_ts_j1(const uint8_t *h);
// Type 0 sets the packet timestamp; another type stores the header's image in the context.
oam_ts_j1 dnx_fwd_parse_oam_ts_j1(const uint8_t *h, spp_ctx *ctx);
// The 5-byte Jericho UDH into the record.
void jericho_udh(const uint8_t *h, dnx_fwd_punt_info *rec);
void reset_lite_state();

}  // namespace punthdr
