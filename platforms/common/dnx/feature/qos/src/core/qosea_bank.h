// The policer and statistics resource bank: blocks of consecutive policer and statistics ids per NPU and core,
// a buddy allocator kept in the window (header word res_bank) so reservations survive a restart.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "qosea.h"

#define QOSEA_BANK_NPUS 32
#define QOSEA_BANK_POOLS 3   // 0 core 0, 1 core 1, 2 free on both cores
#define QOSEA_BANK_SIZES 5   // list slots for block sizes 2, 4, 8, 16, 32
#define QOSEA_BANK_END 0xFFFFu
#define QOSEA_BANK_MAX_COUNT 0xFFFEu  // 0xFFFF ends the u16 lists, so no index may reach it

// One pool of one NPU (168 bytes). The first word of the unused area keeps the entry count the arrays were made
// with, so a restarted process never trusts a profile that may have changed.
struct dpa_qosea_res_pool {
  uint32_t entry_count;                  // 0
  uint8_t unused[132];
  uint8_t npu_id;                        // 136
  uint8_t pool;                          // 137
  uint16_t head[QOSEA_BANK_SIZES];       // 138: by size 2, 4, 8, 16, 32
  uint16_t count[QOSEA_BANK_SIZES];      // 148
  uint8_t pad[2];
  uint64_t *entries;                     // 160
};
static_assert(sizeof(dpa_qosea_res_pool) == 168 && offsetof(dpa_qosea_res_pool, npu_id) == 136 &&
                  offsetof(dpa_qosea_res_pool, head) == 138 && offsetof(dpa_qosea_res_pool, count) == 148 &&
                  offsetof(dpa_qosea_res_pool, entries) == 160,
              "resource bank pool record");

struct dpa_qosea_res_bank {
  dpa_qosea_res_pool pool[QOSEA_BANK_NPUS][QOSEA_BANK_POOLS];
};
static_assert(sizeof(dpa_qosea_res_bank) == 16128, "resource bank");

// Entry bits: bit 0 block head, bits 1..3 type code, bit 4 reserved, bits 8..23 next, bytes 4..5 previous.
inline bool qosea_bank_is_head(uint64_t e) { return (e & 1u) != 0; }
inline uint32_t qosea_bank_type(uint64_t e) { return static_cast<uint32_t>((e >> 1) & 7u); }
inline bool qosea_bank_is_reserved(uint64_t e) { return (e & 0x10u) != 0; }
inline uint16_t qosea_bank_next(uint64_t e) { return static_cast<uint16_t>(e >> 8); }
inline uint16_t qosea_bank_prev(uint64_t e) { return static_cast<uint16_t>(e >> 32); }

// Type code of a block size (5 for 2, 1 for 4, ... 4 for 32), 0 for any other size.
uint32_t qosea_bank_type_of_size(uint32_t size);

// res_bank, is_peering_enabled and max_classes_per_policy are exported (qosea.h).

uint32_t dpa_qosea_res_bank_init(void);
// The bank's region of the window (start-up's table of regions): its stored address checked; bound (and built
// when absent) at every start unless the SDK manages the ids.
uint32_t dpa_qosea_res_bank_region_check(void);
uint32_t dpa_qosea_res_bank_region_ready(void);
void dpa_qosea_res_bank_per_npu_init(uint32_t npu, uint32_t count);
uint32_t dpa_qosea_policer_stats_id_create(uint8_t npu, uint8_t pool, uint32_t size, uint32_t *stats_id,
                                           uint32_t *policer_id);
uint32_t dpa_qosea_policer_stats_id_free(uint8_t npu, uint8_t pool, uint32_t stats_id);
// Full (not halved) resource counts of the enhanced and default QoS modes for the current policer scale.
uint32_t dpa_qosea_get_qos_policer_scale_enhanced(void);
uint32_t dpa_qosea_get_qos_policer_scale_default(void);
