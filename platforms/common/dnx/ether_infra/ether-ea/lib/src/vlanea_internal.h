// Internal routines and state of the VLAN Ethernet agent plug-in, shared between its sources (and the white-box
// tests), one header per part. Exported names keep C linkage; everything else is hidden by the version script.
#pragma once

#include <cstdint>

#include "vlanea_entry.h"
#include "vlanea_trace.h"
#include "vlanea_bind.h"
#include "vlanea_stats.h"
#include "vlanea_query.h"
#include "vlanea_lookup.h"
#include "vlanea_cfm.h"
#include "vlanea_pm.h"
#include "vlanea_field.h"
#include "vlanea_l2intf.h"
#include "vlanea_extlif.h"
#include "vlanea_create.h"
#include "vlanea_delete.h"
#include "vlanea_member.h"
#include "vlanea_vrrp.h"
#include "vlanea_update.h"
#include "vlanea_replay.h"
#include "vlanea_debug.h"

namespace vlanea {

// Interface policy flags: L2 (bridged) and cross-connect.
inline constexpr uint32_t kFlagL2 = 0x2, kFlagXconnect = 0x4;
// Phases of the per-table time statistics.
inline constexpr uint32_t kTableSlotExtlif = 0, kTableSlotDest = 1, kTableSlotL2intf = 2, kTableSlotL3intf = 3,
                          kTableSlotL2port = 4, kTableSlotLagport = 5, kTableSlotFhrp = 6;
// Tag protocol ids; kTpidDefault is a policy's mark for a default (untyped) tag.
inline constexpr uint16_t kTpidDefault = 1, kTpidDot1q = 0x8100, kTpidDot1ad = 0x88a8;
// A gport LIF left unset.
inline constexpr uint32_t kNoGportLif = 0xffffffff;
// The L2 LIF of an interface that has none.
inline constexpr uint32_t kNoLif = 0xffffffff;

// The transaction id of an object (0 for none).
template <class T>
inline uint64_t trans_of(const T *obj, int (*get)(const T *, uint64_t *)) {
  uint64_t id = 0;
  if (obj) get(obj, &id);
  return id;
}

// -1: no platform context; else bit 0 of the context (the interface was made L2).
inline int plat_ctx_l2(eth_ea_idb_h_type idb) {
  void *ctx = nullptr;
  if (idb == nullptr || eth_ea_db_get_plat_ctx_ptr(idb, &ctx) != 0 || ctx == nullptr) return -1;
  return static_cast<const uint8_t *>(ctx)[0] & 1;
}

// The key of an interface's TM port (etm: the port is the ETM recycle one).
inline dpa_tmport_key tm_key(uint32_t ifh, uint32_t etm) {
  dpa_tmport_key k{};
  k.intf = ifh;
  k.for_etm_rcy = static_cast<uint8_t>(etm);
  return k;
}

}  // namespace vlanea
