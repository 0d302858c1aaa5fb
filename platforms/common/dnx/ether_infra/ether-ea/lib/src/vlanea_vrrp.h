// VRRP and HSRP virtual-MAC database and the interface MAC update.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "dnx_intf_types.h"
#include "hostos/ethea/ethea.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/pidb/pidb.h"
#include "vlanea_bind.h"

// A virtual MAC as the host hands it: the address and its permit flag (0 reserved, else permitted).
struct fhrp_mac_entry {
  uint8_t mac[6];
  uint8_t permit;
};
static_assert(sizeof(fhrp_mac_entry) == 7, "virtual-MAC entry is 7 bytes");
// IPv4 or IPv6 VRID record of a VRID table (the reserved record uses the bitmap only): a bit per internal VRID,
// then the FHRP type flags of each.
struct fhrp_vrid_rec {
  uint8_t bmap[32];
  uint8_t type[256];
};
static_assert(sizeof(fhrp_vrid_rec) == 288 && offsetof(fhrp_vrid_rec, type) == 32, "VRID record");
// The configured VRID of each internal VRID (0xffff free) and two family bits per internal VRID (2k IPv4,
// 2k + 1 IPv6).
struct fhrp_vrid_array {
  uint16_t cfg_vrid[256];
  uint8_t family[64];
};
static_assert(sizeof(fhrp_vrid_array) == 576 && offsetof(fhrp_vrid_array, family) == 512, "VRID array");
inline constexpr uint16_t FHRP_VRID_FREE = 0xffff;
inline constexpr uint32_t FHRP_MAX_CFG_VRID = 4096;
inline constexpr uint32_t FHRP_MAX_GLOBAL_VRIDS = 255;
inline constexpr uint8_t FHRP_TYPE_VRRP = 0x20, FHRP_TYPE_HSRP = 0x10;
inline constexpr uint8_t FHRP_IP_V4 = 1, FHRP_IP_V6 = 2;
inline constexpr uint8_t FHRP_HSRP_V1 = 4, FHRP_HSRP_V2 = 8;
enum fhrp_change : uint32_t {
  FHRP_OFF_TO_RSVD = 0,
  FHRP_RSVD_TO_PERMIT = 1,
  FHRP_OFF_TO_PERMIT = 2,
  FHRP_PERMIT_TO_OFF = 3,
  FHRP_PERMIT_TO_RSVD = 4,
  FHRP_RSVD_TO_OFF = 5,
};
enum vrrp_mode : uint8_t { VRRP_MODE_RSVD = 0, VRRP_MODE_PERMIT = 1, VRRP_MODE_OFF = 2 };
struct vrrp_vrid_entry {
  uint16_t permit_cnt;
  uint16_t rsvd_cnt;
  uint8_t mode;
};
static_assert(sizeof(vrrp_vrid_entry) == 6, "VRID entry is 6 bytes");
// One NPU's view of the configured VRIDs (in the array bind allocates, VLANEA_VRRP_CTX_SIZE bytes each).
struct vrrp_npu_ctx {
  uint16_t rsvd_permit_cnt;
  uint32_t rsvd_permit_bmap[FHRP_MAX_CFG_VRID / 32];
  vrrp_vrid_entry entry[FHRP_MAX_CFG_VRID];
};
static_assert(sizeof(vrrp_npu_ctx) == VLANEA_VRRP_CTX_SIZE && offsetof(vrrp_npu_ctx, rsvd_permit_bmap) == 4 &&
                  offsetof(vrrp_npu_ctx, entry) == 516,
              "per-NPU VRRP context");
// The card-wide use of configured VRIDs: a bit each, the number of NPUs holding it, and the bits set.
struct vrrp_global_tbl {
  uint8_t bmap[FHRP_MAX_CFG_VRID / 8];
  uint8_t ref[FHRP_MAX_CFG_VRID];
  uint8_t global_cnt;
};
extern vrrp_global_tbl dnx_vrrp_global;
// NPU n's context (null when the database is not set up or n is beyond the NPUs of the card).
vrrp_npu_ctx *dnx_vrrp_npu(uint32_t npu);
// Forgets the card-wide table and the kept VRRP scale setting (a new library life).
void dnx_vrrp_forget(void);

int dnx_fhrp_mac_type(const uint8_t *mac, uint8_t *fhrp_type, uint8_t *ip_type, uint8_t *proto_ver);
// The configured VRID a virtual MAC stands for.
uint32_t dnx_fhrp_cfg_vrid(const uint8_t *mac, uint8_t proto_ver);
uint32_t dnx_eth_ea_fhrp_wrapper(uint32_t change, const fhrp_mac_entry *new_entry, const fhrp_mac_entry *old_entry,
                                 uint32_t ifh, uint64_t npu_mask, uint8_t *is_v4, fhrp_vrid_rec *v4,
                                 uint8_t *is_v6, fhrp_vrid_rec *v6, uint8_t *is_prgm_hw, fhrp_vrid_rec *rsvd,
                                 uint8_t *rsvd_changed, uint8_t *array_changed, fhrp_vrid_array *array,
                                 uint16_t *ref_cnt);
void dnx_vrrp_update_global_vrid_cnt(uint32_t npu, uint32_t cfg_vrid, uint32_t is_add);
uint32_t dnx_vrrp_update_bndl(uint32_t ifh, uint32_t new_mask, uint32_t old_mask, const fhrp_vrid_rec *v4,
                              const fhrp_vrid_rec *v6, const fhrp_vrid_rec *rsvd, const fhrp_vrid_array *array);
bool dnx_ether_ea_vrrp_scale_is_enable(void);
// The database's invariants (bits against counts, card-wide references against NPUs); an empty string when they
// hold, else the first broken one. Debug builds assert it after every change.
std::string dnx_vrrp_db_check(void);
// An interface's VRID array against its reference count (empty when they agree).
std::string dnx_vrrp_array_check(const fhrp_vrid_array &array, uint16_t ref_cnt);

// Slot 17 and its steps.
uint32_t dnx_eth_ea_intf_mac_update(eth_ea_plat_conn_h_type conn, uint32_t intf_type, uint32_t batch_size,
                                    uint32_t *status_array, uint32_t *status_ok_count, const uint32_t *handle_array,
                                    eth_ea_idb_h_type *idb_ptr_array, const uint32_t *new_counts,
                                    const uint8_t *const *new_lists, const uint32_t *old_counts,
                                    const uint8_t *const *old_lists, uint32_t best_effort);
uint32_t dnx_eth_ucast_macs_compare(uint32_t ifh, uint64_t npu_mask, const fhrp_mac_entry *new_list,
                                    uint32_t new_count, const fhrp_mac_entry *old_list, uint32_t old_count,
                                    uint8_t *is_v4, fhrp_vrid_rec *v4, uint8_t *is_v6, fhrp_vrid_rec *v6,
                                    uint8_t *is_prgm_hw, fhrp_vrid_rec *rsvd, uint8_t *rsvd_changed,
                                    uint8_t *array_changed, fhrp_vrid_array *array, uint16_t *ref_cnt);
uint32_t dnx_ether_ea_l3_sub_intf_fhrp_update(uint32_t count, const uint32_t *ifhs, const dpa_fhrp *src,
                                              uint8_t update_flag, uint32_t *status);
