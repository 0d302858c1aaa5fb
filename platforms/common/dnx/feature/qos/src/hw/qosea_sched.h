// The scheduling hierarchy of an interface's TM port: eight class schedulers (dpa_tmcos, one per COS), the
// optional parent scheduler (dpa_schedtree) and the removal of the TM port object itself; and the inverse ratios
// the hardware takes for bandwidth-remaining weights and minimum bandwidths. The records (dpa_qosea_sched_params,
// dpa_qosea_parent_sched_params) are in qosea.h, the show code reads them.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "hostos/npuobj/npuobj.h"
#include "qosea.h"

// The key of every TM object of an interface (24 bytes). With a shared policy instance the objects live under the
// instance's interface and carry no aggregate. The TM port and the parent scheduler take the recycle byte right
// after spi_id (their dpa_tmport_key); only the class schedulers carry a COS.
struct dpa_qosea_tm_key {
  uint32_t intf;
  uint32_t aggr_intf;
  uint64_t spi_id;
  uint32_t cos;
  uint8_t for_etm_rcy;
  uint8_t pad21[3];
};
static_assert(sizeof(dpa_qosea_tm_key) == 24 && offsetof(dpa_qosea_tm_key, spi_id) == 8 &&
                  offsetof(dpa_qosea_tm_key, cos) == 16 && offsetof(dpa_qosea_tm_key, for_etm_rcy) == 20,
              "tm key");
static_assert(sizeof(dpa_tmport_key) == 24 && offsetof(dpa_tmport_key, for_etm_rcy) == 16,
              "TM port and parent scheduler keys carry the recycle byte right after spi_id");

// Zero-filled key: intf = spi_ifh and no aggregate with an spi_id, else (ifh, aggr_intf).
dpa_qosea_tm_key dpa_qosea_tm_key_build(uint32_t ifh, uint32_t aggr_intf, uint64_t spi_id, uint32_t spi_ifh,
                                        uint32_t cos, uint8_t for_etm_rcy);
dpa_tmport_key dpa_qosea_tm_port_key(const dpa_qosea_tm_key &k);
dpa_tmcos_key dpa_qosea_tm_cos_key(const dpa_qosea_tm_key &k);

constexpr uint32_t QOSEA_COS_COUNT = 8;
// 17: the object (the TM port, or the last class scheduler) was there already.
constexpr uint32_t QOSEA_TM_EXISTS = 17;

// Clears the record, then every COS: max_bw = rate, weight 1; COS 6 priority level 2, COS 7 level 1.
void dpa_qosea_port_default_scheduler_init(dpa_qosea_sched_params *p, uint32_t rate);
void dpa_qosea_policy_scheduler_init(dpa_qosea_sched_params *p, uint32_t rate);

// Inverse weights into p: non-zero weights become lcm / w (zero: DNX_QOSEA_MAX_WEIGHT_RATIO R), scaled below R when
// the largest exceeds it. is_8p_mode 1 sets R to 256 for good. An lcm beyond 64 bits switches to the proportional
// ratios (largest / w) under the same scaling and clamps, in exact integer arithmetic.
void dpa_qosea_calculate_weight(dpa_qosea_sched_params *p, int32_t is_8p_mode);
// Inverse minimum-bandwidth ratios into p (clamped to 1..R-1 for every class), the same way.
void dpa_qosea_calculate_min_bw_ratio(dpa_qosea_sched_params *p);

// Creates the parent scheduler (when wanted) and the eight class schedulers. 0, 17 (the parent scheduler existed:
// nothing else done; or the last class scheduler existed), 0x4f9b9600 or the failing code (the class schedulers
// are removed again).
uint32_t dpa_qosea_tm_scheduler_create(uint32_t npu_id, uint32_t ifh, uint32_t aggr_intf, uint32_t parent_ifh,
                                       uint16_t pp_port, dpa_qosea_sched_params *p, uint8_t is_sub_intf,
                                       uint64_t spi_id, uint32_t spi_ifh);
// Computes the inverse ratios into p and updates the eight class schedulers; the first failing update ends it.
uint32_t dpa_qosea_tm_scheduler_update(uint32_t ifh, uint32_t aggr_intf, uint32_t parent_aggr_ifh, uint64_t spi_id,
                                       uint32_t spi_ifh, dpa_qosea_sched_params *p, int32_t is_8p_mode);
// Deletes the eight class schedulers (the recycle byte only for a main interface). 0, or 0x4f9b9600.
uint32_t dpa_qosea_tm_scheduler_delete(uint32_t ifh, uint32_t aggr_intf, uint64_t spi_id, uint32_t spi_ifh,
                                       int32_t for_etm_rcy);
uint32_t dpa_qosea_tm_parent_scheduler_update(uint32_t ifh, uint32_t aggr_intf, uint64_t spi_id, uint32_t spi_ifh,
                                              const dpa_qosea_parent_sched_params *pp, int32_t set_gp,
                                              int32_t set_bw);
// 0 always; failures are traced and printed.
uint32_t dpa_qosea_tm_parent_scheduler_delete(uint32_t ifh, uint32_t aggr_intf, uint64_t spi_id, uint32_t spi_ifh,
                                              uint8_t for_etm_rcy);
// Deletes the TM port object; ifh 0 is skipped. 0 always.
uint32_t dpa_qosea_tm_intf_delete(uint32_t ifh, uint32_t aggr_intf, uint64_t spi_id, uint32_t spi_ifh,
                                  uint8_t for_etm_rcy);
