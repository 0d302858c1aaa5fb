// The per-NPU attach and detach steps the interface attach and the bundle code share, and the join and release of a
// sub-interface's shared policy instance.
#pragma once

#include <stdint.h>

#include "qosea_core.h"

struct if_qos;
struct npu_ctx;
struct qos_client_target;

// The per-NPU attach of one interface, or of one bundle member (ul_ifh, EA type BundleMemberIf): refuses parent and
// sub-interface conflicts, keeps a record that survived a restart sane, else builds the record, verifies and programs
// the policy. init_data: the 176-byte caps init data. On success *rec holds the record when it was null.
uint32_t dpa_qosea_caps_add_cmn(uint32_t ifh, uint32_t cem_ifh, uint32_t ul_ifh, const void *init_data,
                                qos_client_target *target, uint64_t pmaphd, uint64_t pdatahd, const uint8_t *checksum,
                                npu_ctx *ctx, uint32_t ea_intf_type, uint64_t kbps, uint32_t direction, if_qos **rec,
                                uint32_t walk_flags, dpa_qosea_pol_type_info *pti, dpa_qosea_ifh_core_npu *per_core,
                                uint64_t spi_id, uint32_t first_instance);
// The same over the interface's view from the front door (view.ifh is the interface).
uint32_t dpa_qosea_caps_add_cmn_view(const dpa_qosea_intf_view &view, uint32_t cem_ifh, uint32_t ul_ifh,
                                     const void *init_data, qos_client_target *target, uint64_t pmaphd,
                                     uint64_t pdatahd, const uint8_t *checksum, npu_ctx *ctx, uint32_t ea_intf_type,
                                     uint64_t kbps, uint32_t direction, if_qos **rec, uint32_t walk_flags,
                                     dpa_qosea_pol_type_info *pti, dpa_qosea_ifh_core_npu *per_core, uint64_t spi_id,
                                     uint32_t first_instance);
// Joins a sub-interface to the shared policy instance its init data names (offset 96); *spi_id 0 when not shared.
uint32_t dpa_qosea_caps_add_process_spi(uint32_t parent_ifh, uint32_t ea_intf_type, uint32_t direction,
                                        const void *init_data, uint64_t pdatahd, uint64_t *spi_id,
                                        uint32_t *first_instance);

// The per-NPU detach step: by value, the policy kind, the shared instance and the last-instance flag.
struct dpa_qosea_caps_rem_ctx {
  dpa_qosea_pol_type_info *pti;
  uint64_t spi_id;
  uint32_t last_instance;
};
uint32_t dpa_qosea_caps_remove_cmn(npu_ctx *ctx, uint32_t ifh, uint32_t cem_ifh, uint32_t ul_ifh, uint32_t direction,
                                   uint32_t *pp_index, dpa_qosea_caps_rem_ctx rctx);
// Releases an interface's reference on its shared policy instance.
uint32_t dpa_qosea_caps_remove_process_spi(uint32_t parent_ifh, uint64_t spi_id, uint32_t direction, uint32_t zero,
                                           uint32_t *last_instance);
