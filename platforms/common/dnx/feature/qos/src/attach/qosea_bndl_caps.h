// Capability add and remove on bundle interfaces, and the re-resolution of a bundle interface's policy when its
// bandwidth on an NPU changes.
#pragma once

#include <stdint.h>

#include "dnx_intf_types.h"
#include "qosea_core.h"

struct if_qos;
struct npu_ctx;
struct qos_client_target;

// Offsets in the 176-byte caps init data of the interface manager.
constexpr size_t QOSEA_INIT_DATA_SIZE = 176;
constexpr size_t QOSEA_INIT_DATA_POLICY_NAME = 32;
constexpr size_t QOSEA_INIT_DATA_SPI_NAME = 96;

uint32_t dpa_qosea_caps_add_bndl(uint32_t ifh, mbr_info *info, const void *init_data, qos_client_target *target,
                                 uint64_t pmaphd, uint64_t pdatahd, const uint8_t *checksum, uint32_t ea_intf_type,
                                 uint32_t direction, uint32_t walk_flags, dpa_qosea_pol_type_info *pti);
// The same over the bundle's view from the front door (view.ifh is the bundle interface).
uint32_t dpa_qosea_caps_add_bndl_view(const dpa_qosea_intf_view &view, mbr_info *info, const void *init_data,
                                      qos_client_target *target, uint64_t pmaphd, uint64_t pdatahd,
                                      const uint8_t *checksum, uint32_t ea_intf_type, uint32_t direction,
                                      uint32_t walk_flags, dpa_qosea_pol_type_info *pti);
uint32_t dpa_qosea_bndl_caps_add_per_npu(uint32_t ifh, dpa_qosea_bndl_ctx *ctx, mbr_info *info, uint8_t npu,
                                         const void *init_data, qos_client_target *target, uint64_t pmaphd,
                                         uint64_t pdatahd, const uint8_t *checksum, uint32_t direction,
                                         uint32_t ea_intf_type, uint32_t walk_flags, uint32_t new_members,
                                         dpa_qosea_pol_type_info *pti, uint64_t spi_id);
uint32_t dpa_qosea_bndl_caps_add_per_npu_view(const dpa_qosea_intf_view &view, dpa_qosea_bndl_ctx *ctx,
                                              mbr_info *info, uint8_t npu, const void *init_data,
                                              qos_client_target *target, uint64_t pmaphd, uint64_t pdatahd,
                                              const uint8_t *checksum, uint32_t direction, uint32_t ea_intf_type,
                                              uint32_t walk_flags, uint32_t new_members, dpa_qosea_pol_type_info *pti,
                                              uint64_t spi_id);
uint32_t dpa_qosea_caps_remove_bndl(uint32_t ifh, uint64_t spi_id, uint32_t direction, dpa_qosea_pol_type_info *pti);
// kbps: the bundle's bandwidth on the NPU, saturated to 32 bits by the caller.
uint32_t dpa_qosea_bndl_main_caps_update(if_qos *rec, npu_ctx *ctx, uint32_t kbps, uint32_t walk_flags);
